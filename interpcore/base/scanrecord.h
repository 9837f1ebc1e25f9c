// Name scanning and conversion: the extent of the name last scanned and the types a conversion
// works between.
#pragma once
#include <cstdint>

namespace kalo {

struct ScanRecord {
  int32_t scanlen, scanword;
  uint8_t srctype, tgttype;
  uint8_t natchars;  // ⎕AF maps national four-byte codes
};

}  // namespace kalo
