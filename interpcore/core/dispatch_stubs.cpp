// Entries of the dispatch table that are not built yet: each signals NONCE ERROR until the
// primitive that bears its name replaces it (remove the line here when defining the real one).
//
// PROVISIONAL: PlusPrimitive,
// MinusPrimitive, TimesPrimitive (integers and Booleans, equal shapes or a scalar on one side)
// exist only so that the analyser can be exercised; the scalar machinery replaces them.
#include <algorithm>
#include <cmath>
#include <vector>

#include "dispatch.h"
#include "objects.h"
#include "symtab.h"

namespace kalo {

void Without(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Roll(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Deal(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Grade(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Encode(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void IndexOf(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Enlist(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Member(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Enclose(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Partition(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Disclose(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Pick(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void Execute(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void QuadUCS(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void QuadAF(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void QuadES(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }
void QuadIB(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_NONCE, 0); }

}  // namespace kalo
