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

// Buffers this large are kept when given back, up to kKeepBytes in all; smaller ones malloc's
// own free lists reuse already.
constexpr size_t kKeepFrom = size_t(1) << 20;
constexpr size_t kKeepBytes = size_t(128) << 20;

struct Kept {
  void* p = nullptr;
  size_t cap = 0;
};

// The thread's kept buffers, and the capacity of each large buffer in use (a buffer from here
// may be larger than what was asked of it).
struct KeptBuffers {
  Kept idle[4];
  Kept out[16];
  size_t idleBytes = 0;
  KeptBuffers() = default;
  KeptBuffers(const KeptBuffers&) = delete;
  KeptBuffers& operator=(const KeptBuffers&) = delete;
  ~KeptBuffers() {
    for (Kept& k : idle) ::operator delete(k.p);
  }
  void noteOut(void* p, size_t cap) {
    for (Kept& k : out)
      if (!k.p) {
        k = {p, cap};
        return;
      }
  }
  size_t capOf(void* p, size_t bytes) {
    for (Kept& k : out)
      if (k.p == p) {
        k.p = nullptr;
        return k.cap;
      }
    return bytes;
  }
};
thread_local KeptBuffers tlKept;

void giveBack(int64_t& count, int64_t bytes) { count = count > bytes ? count - bytes : 0; }
}  // namespace

void* TakeScratchBytes(size_t bytes) {
  if (bytes < kKeepFrom) return ::operator new(bytes);
  KeptBuffers& kb = tlKept;
  int best = -1;
  for (int k = 0; k < 4; ++k)
    if (kb.idle[k].p && kb.idle[k].cap >= bytes && (best < 0 || kb.idle[k].cap < kb.idle[best].cap)) best = k;
  void* p;
  size_t cap;
  if (best >= 0) {
    p = kb.idle[best].p;
    cap = kb.idle[best].cap;
    kb.idle[best] = {};
    kb.idleBytes -= cap;
  } else {
    p = ::operator new(bytes);
    cap = bytes;
  }
  kb.noteOut(p, cap);
  return p;
}

void GiveScratchBytes(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (bytes < kKeepFrom) {
    ::operator delete(p);
    return;
  }
  KeptBuffers& kb = tlKept;
  size_t cap = kb.capOf(p, bytes);
  if (cap > kKeepBytes) {
    ::operator delete(p);
    return;
  }
  // Room is made by dropping the smallest kept buffers; the largest cost the most to fault in.
  while (true) {
    int small = -1;
    bool free = false;
    for (int k = 0; k < 4; ++k) {
      if (!kb.idle[k].p) {
        free = true;
        continue;
      }
      if (small < 0 || kb.idle[k].cap < kb.idle[small].cap) small = k;
    }
    if (free && kb.idleBytes + cap <= kKeepBytes) break;
    if (small < 0 || kb.idle[small].cap >= cap) {
      ::operator delete(p);
      return;
    }
    ::operator delete(kb.idle[small].p);
    kb.idleBytes -= kb.idle[small].cap;
    kb.idle[small] = {};
  }
  for (Kept& k : kb.idle)
    if (!k.p) {
      k = {p, cap};
      kb.idleBytes += cap;
      return;
    }
}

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
