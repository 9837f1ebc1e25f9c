// The pending interrupt: the session marks it (SF_INTERRUPT), the core polls for it between
// pieces of work and signals INTERRUPT where it finds it. The poll is inline: loops run it often.
#pragma once
#include "pmr.h"

namespace kalo {

// Signals INTERRUPT (clearing the mark) when one is pending.
[[noreturn]] void SignalInterrupt(PMR* pm);
inline void PollInterrupt(PMR* pm) {
  if (pm->sess.pt && (pm->sess.pt->flags & SF_INTERRUPT)) [[unlikely]]
    SignalInterrupt(pm);
}

}  // namespace kalo
