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

}  // namespace kalo
