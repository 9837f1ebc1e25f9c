// The argument and result work record of the primitives: an object described by its header
// fields, with its data inline when it fits. Lives only in the process.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kalo {

struct alignas(8) Descriptor {
  int32_t first;
  int32_t stacksize;
  int32_t hdrsize;
  int32_t runidx;  // -1: the inline area holds the whole data
  int32_t ri;
  int32_t nelm;
  uint8_t type;
  uint8_t rank;
  uint8_t flag[2];
  int32_t dims[64];
  int32_t word;
  uint8_t data[32768];
};
static_assert(sizeof(Descriptor) == 33056);
static_assert(offsetof(Descriptor, flag) == 26);

}  // namespace kalo
