// What the analyser asks of the layers above about the state indicator and the workspace as a
// whole: resetting it, its text, the consistency check. The bodies are in the system and session
// layers (system/clearws.cpp, system/checkws.cpp, session/sicmds.cpp), which fill these slots as
// the library loads (base/upcall.h).
#pragma once
#include <cstdint>

#include "../base/fwd.h"
#include "../base/upcall.h"

namespace kalo {

extern Upcall<void(PMR* pm, int option)> ResetState;
extern Upcall<int(PMR* pm)> Checkws;
// The state-indicator matrix (four-byte characters) of the elements above level; 0 without room.
extern Upcall<int32_t(PMR* pm, int count, int level, int star, int kind)> StateIndicatorText;

}  // namespace kalo
