// Immediate execution: the session loop. Session output (base/hostserv.h) and ⎕ and ⍞ for the
// analyser (analyser/quadio.h) are declared below the layers that call them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "../analyser/quadio.h"
#include "../base/fwd.h"
#include "hostserv.h"

namespace kalo {

// One turn of the loop: prompt, read, run the line (or the command).
void ExecutionLoop(PMR* pm);

}  // namespace kalo
