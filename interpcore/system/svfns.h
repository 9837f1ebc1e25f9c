// Shared-variable waits and return codes; the access the analyser calls is in names/nssvc.h.
#pragma once
#include "../names/nssvc.h"
#include "../primitives/index.h"

namespace kalo {

// Waits up to ms (negative: without limit) for an event of the user's processor, serving those
// of processor 101 meanwhile: 0 when an event came or the time passed, 1 when attention (or the
// end of the session) ended the wait, a negative shared-variable result on failure.
int SvWait(PMR* pm, int ms);
// The shared variable processor's return code as the system functions map it.
int SvReturnCode(int rc);

}  // namespace kalo
