// Statements of one-element integer arithmetic, assignment to a name and branches, run without
// the analyser (quickline.cpp).
#pragma once
#include <cstdint>

#include "../base/fwd.h"

namespace kalo {

enum : int { QS_NONE = 0, QS_DONE = 1, QS_BRANCH = 2 };

// Runs the statements of the current function line (its block: line) from the first while they
// are of that kind: QS_DONE when the line ran to its end, QS_BRANCH with the target in *target;
// QS_NONE with the analyser set up for the first statement left to it, untouched. newRun: the
// first line since the analyser last ran.
int QuickLine(PMR* pm, const uint8_t* line, int32_t* target, bool newRun);
// Frees the instance's kept plans.
void FreeQuickPlans(PMR* pm);

}  // namespace kalo
