// Statements of one-element integer arithmetic, assignment to a name and branches, run without
// the analyser (quickline.cpp).
#pragma once
#include "../base/fwd.h"

namespace kalo {

enum : int { QS_NONE = 0, QS_DONE = 1, QS_BRANCH = 2 };

// Runs the statement the analyser is about to start (pm->an.stmtstart to pm->an.tokoff) of a function
// line when it is of that kind: QS_DONE (an assignment made) or QS_BRANCH (the target in *target);
// QS_NONE leaves it untouched.
int QuickStatement(PMR* pm, int32_t* target);

}  // namespace kalo
