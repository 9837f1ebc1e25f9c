// The interpreter's use of the shared variable processor: signing on as the user, processor 101
// and processor 1, and signing off. Until the shared variable processor is part of the build
// these calls succeed without doing anything (a user number 0 becomes 1001).
#pragma once
#include "ws.h"

namespace kalo {

// Return codes as the processor sign-on gives them: 0 done, 1 unavailable, 4 already signed on.
int SvpSignOnUser(PMR* pm, int32_t proc, int32_t parent, int32_t grand, SignOn* out);
int SvpSignOn(PMR* pm, int32_t proc, int32_t parent, int32_t grand, uint32_t nomask, SignOn* out);
void SvpSignOff(PMR* pm, SignOn* s);

}  // namespace kalo
