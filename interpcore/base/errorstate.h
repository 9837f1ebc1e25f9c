// The last error and the event state behind ⎕ET, ⎕EM and ⎕ES (errors.cpp).
#pragma once
#include <cstdint>

namespace kalo {

enum : uint8_t { ER_HANDLING = 0x01, ER_SUSPENDED = 0x02, ER_ES = 0x04 };

struct ErrorState {
  int32_t errnum, errdetail;
  // the recorded event, its ⎕EM matrix, the ⎕ES text and event type
  int32_t et[2];
  int32_t emri;
  int32_t esri;
  int32_t eset[2];
  uint8_t errflags;                // ER_*
};

}  // namespace kalo
