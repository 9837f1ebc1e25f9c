// Matrix inverse and matrix divide.
#pragma once
#include "../base/fwd.h"

namespace kalo {

// A⌹B (a > 0) or ⌹B (a = 0): the reference index of a new real result.
int32_t MatrixDivideArrays(PMR* pm, int32_t a, int32_t b);

// Forward elimination with partial pivoting of the n×n matrix w and the n×k right-hand side x
// (both row-major), then back substitution into x. False when a pivot is below 1E¯16.
bool GaussEliminate(int n, double* w, double* x, int k);

}  // namespace kalo
