// Entries of the dispatch table that are not built yet: each signals NONCE ERROR until the
// primitive that bears its name replaces it (remove the line here when defining the real one).
#include "../base/aplsignal.h"
#include "../base/fwd.h"
#include "../heap/descriptor.h"
#include "dispatch.h"

namespace kalo {

void QuadUCS(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void QuadAF(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void QuadIB(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }

}  // namespace kalo
