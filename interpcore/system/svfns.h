// Shared-variable access that the analyser calls besides the services of services.h.
#pragma once
#include "../primitives/index.h"

namespace kalo {

// A[I;…]←V where A is a shared name at `entry` of `table`: the whole new value, made from the
// value `a` just referenced (the caller holds it), is specified to the partner.
void SvIndexedAccess(PMR* pm, int32_t entry, int32_t table, int32_t a, const IndexList& idx, int32_t v);

// Waits up to ms (negative: without limit) for an event of the user's processor, serving those
// of processor 101 meanwhile: 0 when an event came or the time passed, 1 when attention (or the
// end of the session) ended the wait, a negative shared-variable result on failure.
int SvWait(PMR* pm, int ms);
// The shared variable processor's return code as the system functions map it.
int SvReturnCode(int rc);

}  // namespace kalo
