// The pending interrupt: the session marks it (SF_INTERRUPT), the core polls for it between
// pieces of work and signals INTERRUPT where it finds it. The polls are inline: loops run them
// often.
#pragma once
#include "pmr.h"

namespace kalo {

// Signals INTERRUPT (clearing the mark) when one is pending.
[[noreturn]] void SignalInterrupt(PMR* pm);
[[gnu::always_inline]] inline void PollInterrupt(PMR* pm) {
  if (pm->pt && (pm->pt->flags & SF_INTERRUPT)) [[unlikely]]
    SignalInterrupt(pm);
}

// The poll of work over data (a primitive's or system function's loop). Such work has no line
// start to stop before, so an attention stops it as an interrupt does, taking the attention.
[[noreturn]] void SignalWorkInterrupt(PMR* pm);
inline void PollWork(PMR* pm) {
  if (pm->pt && (pm->pt->flags & (SF_INTERRUPT | SF_ATTENTION))) [[unlikely]]
    SignalWorkInterrupt(pm);
}

}  // namespace kalo
