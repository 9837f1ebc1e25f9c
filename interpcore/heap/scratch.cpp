// The scratch count of each instance: what its primitives hold outside the heap, checked
// against the workspace limit at every claim. Buffers made while no instance runs on the thread
// are counted apart and checked against nothing.
#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "heap.h"
#include "scratch.h"

namespace kalo {

namespace {
thread_local int64_t tlUnowned = 0;

void giveBack(int64_t& count, int64_t bytes) { count = count > bytes ? count - bytes : 0; }
}  // namespace

void ClaimScratch(int64_t bytes) {
  PMR* pm = *CurrentInstanceSlot();
  if (!pm) {
    tlUnowned += bytes;
    return;
  }
  if (!pm->heap.AM) {
    pm->heap.scratch += bytes;
    return;
  }
  int64_t used = int64_t(pm->heap.ALM - pm->heap.AM);
  // Freed blocks count as room: a compaction would give them back.
  if (bytes > int64_t(pm->heap.wsmax) - used - pm->heap.scratch) used -= FreeBelowTop(pm);
  if (bytes < 0 || bytes > int64_t(pm->heap.wsmax) - used - pm->heap.scratch) SignalError(pm, MSG_WS_FULL, 0);
  pm->heap.scratch += bytes;
}

void CheckScratchRoom(int64_t bytes) {
  ClaimScratch(bytes);
  ReturnScratch(bytes);
}

void ReturnScratch(int64_t bytes) noexcept {
  PMR* pm = *CurrentInstanceSlot();
  giveBack(pm ? pm->heap.scratch : tlUnowned, bytes);
}

void ForgetScratch() noexcept {
  if (PMR* pm = *CurrentInstanceSlot()) pm->heap.scratch = 0;
  tlUnowned = 0;
}

void ScratchRefused() {
  PMR* pm = *CurrentInstanceSlot();
  if (!pm) throw std::bad_alloc();
  SignalError(pm, MSG_WS_FULL, 0);
}

}  // namespace kalo
