// The scratch count of each thread's instance (one instance runs on a thread): what its
// primitives hold outside the heap, checked against the workspace limit at every claim.
#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "scratch.h"

namespace kalo {

namespace {
thread_local int64_t tlScratch = 0;
}

void ClaimScratch(int64_t bytes) {
  PMR* pm = *CurrentInstanceSlot();
  if (!pm || !pm->heap.AM) {
    tlScratch += bytes;
    return;
  }
  int64_t used = int64_t(pm->heap.ALM - pm->heap.AM);
  if (bytes < 0 || bytes > int64_t(pm->heap.wsmax) - used - tlScratch) SignalError(pm, MSG_WS_FULL, 0);
  tlScratch += bytes;
}

void ReturnScratch(int64_t bytes) noexcept { tlScratch = tlScratch > bytes ? tlScratch - bytes : 0; }

void ForgetScratch() noexcept { tlScratch = 0; }

void ScratchRefused() {
  PMR* pm = *CurrentInstanceSlot();
  if (!pm) throw std::bad_alloc();
  SignalError(pm, MSG_WS_FULL, 0);
}

}  // namespace kalo
