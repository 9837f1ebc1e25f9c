// The number scanner of the transfer-form reader: the last number scanned and how it was written.
#pragma once
#include <cstdint>

namespace kalo {

struct TfNumber {
  double numvalue, numvalue2;  // the value (an int32 in its first bytes for an integer); imaginary part
  int32_t numscale, numexp;
  uint8_t numexpseen, numkind, numstatus;
};

}  // namespace kalo
