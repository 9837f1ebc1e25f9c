// The settable system variables as last read, so primitives need not look them up on every call.
#pragma once
#include <cstdint>

namespace kalo {

struct SysVarCache {
  int16_t pw;
  uint8_t pp, io;
  double ct, rl;
  uint8_t fc[6];
};

}  // namespace kalo
