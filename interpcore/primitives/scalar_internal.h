// Shared by the scalar drivers (internal).
#pragma once
#include "../base/fwd.h"
#include "../heap/layout.h"

namespace kalo {

inline bool IsCharType(int t) { return t == XC || t == XCL; }

// Converts n elements of the value ri (storage type stype) from element `start` on into out, in
// type tt (Boolean targets are packed from bit 0; start is then a multiple of 8). A value that
// does not convert signals DOMAIN ERROR.
void ConvertRun(PMR* pm, int32_t ri, int stype, int64_t start, int64_t n, int tt, uint8_t* out);
// One element, for single values: a Boolean becomes a byte of all 0s or all 1s.
void ConvertSingle(PMR* pm, int32_t ri, int tt, uint8_t* out);

// The progression path of + - ×: the new value, 0 when the progression does not qualify, or -1
// when the computation is to be done in reals.
int32_t ProgressionPath(PMR* pm, int fn, int32_t left, int32_t right);

// The floating-point overflow or zero-divide status is a DOMAIN ERROR (and is cleared).
void CheckFloatStatus(PMR* pm);

// Applies fn item by item to nested arguments.
int32_t PervadeDyadic(PMR* pm, int fn, int32_t left, int32_t right, bool keepDone);
int32_t PervadeMonadic(PMR* pm, int row, int32_t right);

}  // namespace kalo
