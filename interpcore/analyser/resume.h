// An error that ⎕EA, ⎕EC or ⎕ input caught: its line is now the live state, and the analyser,
// where the unwinding reaches it, goes on with the re-entry code the signal carries. Everywhere
// else it is the error it derives from; the code never leaves the analyser.
#pragma once
#include "../base/aplsignal.h"

namespace kalo {

struct ResumeSignal : AplSignal {
  int resume;  // the analyser's re-entry code (syntaxmap.h RE_*)
};

}  // namespace kalo
