// Bracket indexing, indexed assignment and ⌷ share one engine.
#pragma once
#include <vector>

#include "../base/fwd.h"

namespace kalo {

// Index positions in axis order: the reference of each index array, or -1 for an elided one.
using IndexList = std::vector<int32_t>;

// A[I;J;…]: a new normalised array (one reference).
int32_t IndexArray(PMR* pm, int32_t a, const IndexList& idx);
// A[I;J;…]←V for the variable at symbol-table entry `entry` of `table`, whose value `a` the
// caller holds one reference of: stores in place when nobody else holds the value.
void IndexAssign(PMR* pm, int32_t entry, int32_t table, int32_t a, const IndexList& idx, int32_t v);

}  // namespace kalo
