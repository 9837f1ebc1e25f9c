// The outer product of simple numeric arrays a row at a time: each left element against the whole
// right argument through the dyadic scalar kernels, as L g R does with a single left value.
#pragma once
#include "../base/fwd.h"

namespace kalo {

struct Owned;

// L ∘.g R for g a dyadic scalar function number. The result's ri (owned by own, not yet
// normalised), or 0 with nothing kept when the kernels cannot give the result alone: a function
// they do not run row-wise, an integer overflow, a domain error, a floating-point exception. The
// caller then computes the product the general way, which reports what there is to report.
int32_t OuterByRows(PMR* pm, Owned& own, int rank, const int32_t* dims, int g, int32_t L, int32_t R);

}  // namespace kalo
