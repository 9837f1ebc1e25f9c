// Shared-variable access that the analyser calls besides the services of services.h.
#pragma once
#include "../primitives/index.h"

namespace kalo {

// A[I;…]←V where A is a shared name at `entry` of `table`: the whole new value, made from the
// value `a` just referenced (the caller holds it), is specified to the partner.
void SvIndexedAccess(PMR* pm, int32_t entry, int32_t table, int32_t a, const IndexList& idx, int32_t v);

}  // namespace kalo
