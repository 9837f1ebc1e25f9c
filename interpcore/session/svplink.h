// The interpreter's identities at the shared variable processor: the user's processor, processor
// 101 (the input stack) and, with a session manager, processor 1.
#pragma once
#include "../base/pmr.h"
#include "../base/sessionstate.h"

namespace kalo {

// Return codes are the processor sign-on's: 0 done, 1 the shared variable processor is not
// available, 4 the same identification is already signed on, others as it gives them.
// The user's processor is signed on as a user processor; a processor number 0 lets the shared
// variable processor choose a free number from 1001 up. Both mask Failed Spec and Failed Ref.
int SvpSignOnUser(PMR* pm, int32_t proc, int32_t parent, int32_t grand, SignOn* out);
int SvpSignOn(PMR* pm, int32_t proc, int32_t parent, int32_t grand, uint32_t nomask, SignOn* out);
// Processor 1 of a session with the session manager (parent: the user's processor).
int SvpSignOnSession(PMR* pm);
void SvpSignOff(PMR* pm, SignOn* s);

}  // namespace kalo
