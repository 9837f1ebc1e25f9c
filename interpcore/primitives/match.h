// Tolerant equality and the deep comparison of arrays, shared by match, find and the search and
// comparison functions.
#pragma once
#include "../base/fwd.h"

namespace kalo {

bool TolerantEqualReal(double a, double b, double ct);
bool TolerantEqualComplex(const double* a, const double* b, double ct);
bool TolerantEqualRealComplex(double a, const double* b, double ct);
// Compares two arrays (shape, kind and every element, items recursively) with the tolerance.
bool DeepEqual(PMR* pm, int32_t a, int32_t b, double ct);

// Sets bit b of the packed Boolean z (first bit highest) for every start b in [from, to) where
// the nx bytes of x lie in y; y holds at least to - 1 + nx bytes and nx > 0. The plain kernel
// runs anywhere; the others where the processor has their instructions. Find uses kFindBytes,
// the widest this processor runs.
using FindBytesKernel = void (*)(const uint8_t* y, int64_t from, int64_t to, const uint8_t* x, int64_t nx, uint8_t* z);
void FindBytesPlain(const uint8_t* y, int64_t from, int64_t to, const uint8_t* x, int64_t nx, uint8_t* z);
#if defined(__x86_64__)
void FindBytesAvx2(const uint8_t* y, int64_t from, int64_t to, const uint8_t* x, int64_t nx, uint8_t* z);
void FindBytesAvx512(const uint8_t* y, int64_t from, int64_t to, const uint8_t* x, int64_t nx, uint8_t* z);
#endif
extern const FindBytesKernel kFindBytes;

}  // namespace kalo
