// The line runner: runs every statement of the current line through the analyser, which recovers
// its own state after an error (analyser/liveops.h). Above the analyser and the defined-function
// caller. ExecuteText, which the system commands call too, is declared with them (system/sysserv.h).
#pragma once
#include <cstdint>

#include "../base/fwd.h"
#include "../system/sysserv.h"

namespace kalo {

// Runs every statement of the current line (the session's path for one line).
void ExecuteLine(PMR* pm);

}  // namespace kalo
