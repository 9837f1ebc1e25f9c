// What the analyser asks of the layers above about the state indicator and the workspace as a
// whole: resetting it, its text, the consistency check. The bodies are in the system and session
// layers (system/clearws.cpp, system/checkws.cpp, session/sicmds.cpp), joined by the linker.
#pragma once
#include <cstdint>

#include "../base/fwd.h"

namespace kalo {

void ResetState(PMR* pm, int option);
int Checkws(PMR* pm);
// The state-indicator matrix (four-byte characters) of the elements above level; 0 without room.
int32_t StateIndicatorText(PMR* pm, int count, int level, int star, int kind);

}  // namespace kalo
