// Dyadic format: by width and precision (numeric left argument) and by example (a picture).
#pragma once
#include "../base/fwd.h"

namespace kalo {

// L⍕R on the arrays l and r: the reference index of a new character result.
int32_t FormatDyadicArrays(PMR* pm, int32_t l, int32_t r);
// 'picture'⍕R: the picture is the one-byte text of l.
int32_t FormatByExample(PMR* pm, int32_t l, int32_t r);

// Shared by both: element k of a simple numeric array as a real (DOMAIN ERROR for a complex
// value that is not real).
double NumericElement(PMR* pm, int32_t ri, int64_t k);
bool IsNumericType(uint8_t type);
// A new character array of R's shape (a vector for a scalar) whose last axis is `width`.
int32_t FormatResult(PMR* pm, int32_t r, int64_t width);

}  // namespace kalo
