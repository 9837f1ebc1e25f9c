// The last error and the event state behind ⎕ET, ⎕EM and ⎕ES (errors.cpp).
#pragma once
#include <cstdint>
#include "upcall.h"

namespace kalo {

struct ContextMemo;
struct PMR;

enum : uint8_t { ER_HANDLING = 0x01, ER_SUSPENDED = 0x02, ER_ES = 0x04 };

struct ErrorState {
  int32_t errnum, errdetail;
  // the recorded event, its ⎕EM matrix, the ⎕ES text and event type
  int32_t et[2];
  int32_t emri;
  int32_t esri;
  int32_t eset[2];
  uint8_t errflags;  // ER_*
  // FindErrorContext's answers for the stack's lower elements 1..ctxknown (errors.cpp), so that
  // a deep stack is not walked again on every call; whatever removes elements lowers ctxknown.
  ContextMemo* ctxmemo;
  int32_t ctxknown;
};

// Frees the memo of error contexts (errors.cpp); the heap calls it when it is rebuilt.
extern Upcall<void(PMR* pm)> FreeContextMemo;
// ⎕ET and ⎕EM as values: new arrays, one reference each (errors.cpp).
extern Upcall<int32_t(PMR* pm)> QuadETValue;
extern Upcall<int32_t(PMR* pm)> QuadEMValue;

}  // namespace kalo
