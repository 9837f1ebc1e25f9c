// The reference table: every object is named by its ri; counts decide when a block is freed,
// and freeing cascades to the objects the freed one refers to.
#include <algorithm>
#include <vector>

#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "heap.h"
#include "layout.h"
#include "refs.h"
#include "stackelem.h"

namespace kalo {

void SyntaxStateRefs(const SyntaxState* s, std::vector<int32_t>& out) {
  int32_t refs[7];
  int n = SyntaxStateRefArray(s, refs);
  out.insert(out.end(), refs, refs + n);
}

static void rangeCheck(PMR* pm, int32_t r) {
  if (r >= pm->heap.AREFS || r < -1) SignalError(pm, MSG_SYSTEM_ERROR, 0);
}

int32_t RiTakeSlow(PMR* pm, int32_t r, uint8_t* b) {
  if (r == -1) return 0;
  if (r < 0 || r >= pm->heap.AREFS) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  RiEntry* e = RiEnt(pm, r);
  if (e->count != 0) {
    if (b && b != pm->heap.AM + e->off) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    if (e->count != -1) ++e->count;
    return e->count;
  }
  if (!b || r != pm->heap.AREFP) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  pm->heap.AREFP = e->off;
  e->off = int32_t(b - pm->heap.AM);
  e->size = int32_t(Blk(b)->size);
  e->flags = 0;
  Blk(b)->owner = r;
  e->count = 1;
  if (pm->heap.pending == b) pm->heap.pending = nullptr;
  return 1;
}

int32_t RiCount(PMR* pm, int32_t r) {
  if (r < 0 || r >= pm->heap.AREFS) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  return RiEnt(pm, r)->count;
}

// Collects the references a freed block holds, in the order they are released.
static void heldRefs(PMR* pm, uint8_t* b, std::vector<int32_t>& out) {
  MEntry* h = Blk(b);
  auto w = [&](int off) { return *W32(b, off); };
  switch (h->type) {
    case XPTR: {
      int32_t* it = reinterpret_cast<int32_t*>(h->data());
      for (int32_t i = 0, n = std::max(h->nelm, 1); i < n; ++i) out.push_back(it[i]);
      break;
    }
    case XSYN:
      SyntaxStateRefs(reinterpret_cast<SyntaxState*>(b + kStateAt), out);
      for (int32_t k = 0; k < h->nelm && kIndexAt + 4 * k + 4 <= int64_t(h->size); ++k)
        if (w(kIndexAt + 4 * k) > 0) out.push_back(w(kIndexAt + 4 * k));
      out.push_back(w(kTableAt));
      break;
    case XXQ: case XXFN:
      SyntaxStateRefs(reinterpret_cast<SyntaxState*>(b + kStateAt), out);
      out.push_back(w(kTableAt));
      if (w(88) > 0) out.push_back(w(88));
      if (w(int(h->size) - 12) > 0) out.push_back(w(int(h->size) - 12));   // ⎕EM
      break;
    case XCDS:
      if (!(h->rank & 0x80)) {
        uint8_t* p = b + 16;
        uint8_t* end = p + h->nelm;
        while (p < end) {
          int k = p[0] & 15;
          if (k == 14) break;
          if (k == 2 || k == 4) {
            if (k == 4 && p + 6 <= end) {
              int32_t r;
              memcpy(&r, p + 2, 4);
              if (r > 0 && r < pm->heap.AREFS && RiEnt(pm, r)->count >= 1) out.push_back(r);
            }
            p += 8;
          } else {
            p += 2;
          }
        }
      }
      break;
    case XSPC:
      // The target (saved right slot), the pick container and the name's value.
      SyntaxStateRefs(reinterpret_cast<SyntaxState*>(b + kStateAt), out);
      out.push_back(w(kTableAt));
      if (w(20) > 0) out.push_back(w(20));
      if (w(28) > 0) out.push_back(w(28));
      break;
    case XHDR:
      if (IsOperatorState(b)) {
        SyntaxStateRefs(reinterpret_cast<SyntaxState*>(b + kStateAt), out);
        out.push_back(w(kTableAt));
        for (int k = 0; k < 2; ++k)
          if (w(kOpFn + 4 * k) > 0 && CountedMark(b[kOpMarks + k])) out.push_back(w(kOpFn + 4 * k));
        for (int k = 0; k < kOpRefCount; ++k)
          if (w(kOpRefs + 4 * k) > 0) out.push_back(w(kOpRefs + 4 * k));
      }
      break;
    case XERR:
      // The failing line, unless resuming took it back.
      SyntaxStateRefs(reinterpret_cast<SyntaxState*>(b + kStateAt), out);
      if (w(16) > 0) out.push_back(w(16));
      if (w(20) > 0) out.push_back(w(20));   // ⎕EM
      break;
    case XDFS:
      for (int32_t i = 0; i < h->nelm + 2 && 44 + 4 * i + 4 <= int64_t(h->size); ++i) out.push_back(w(44 + 4 * i));
      break;
    case XDFD: {
      static const int offs[3] = {8, 16, 20};
      uint8_t kinds[3] = {h->rank, h->flag1, h->flag2};
      for (int i = 0; i < 3; ++i)
        if (CountedMark(kinds[i])) out.push_back(w(offs[i]));
      out.push_back(w(24));
      break;
    }
    case XFNA: case XOPM: case XOPD: case XVRA: case XUNR:
      if (h->size >= 180) {
        if (w(56) != 0) {
          gReleaseHooks.releaseProcessor(pm, b, 6);
          *W32(b, 56) = 0;
        }
        for (int off = 20; off <= 40; off += 4)
          if (w(off)) out.push_back(w(off));
        if (w(176)) out.push_back(w(176));
      }
      break;
    case XST:
      gReleaseHooks.releaseSymbols(pm, b);
      gReleaseHooks.releaseChains(pm, b);
      out.push_back(w(20));
      out.push_back(w(52));
      break;
    default: break;
  }
}

// Gives the block of r back to the heap and r to the unused chain.
static void freeBlock(PMR* pm, int32_t r, RiEntry* e, uint8_t* b) {
  if (pm->trace & TR_FREE) FreeTrace(pm, "(%i)Free %i for %i", r, int(b - pm->heap.AM), int(Blk(b)->size));
  CutOrFree(pm, b, Blk(b)->size);
  if (pm->heap.pending == b) pm->heap.pending = nullptr;
  e->off = pm->heap.AREFP;
  e->count = 0;
  pm->heap.AREFP = r;
}

// Frees the block of r (count already 0) and queues what it held.
// A list kept between calls so that a drop does not go to the allocator each time. A drop made
// while the list is out (a release hook dropping references) finds none and makes its own; a
// list grown large by a big nested array goes back to the allocator.
namespace {
class SpareList {
 public:
  explicit SpareList(std::vector<int32_t>& spare) : spare_(spare) {
    v.swap(spare_);
    v.clear();
  }
  ~SpareList() {
    if (v.capacity() <= 4096 && v.capacity() > spare_.capacity()) v.swap(spare_);
  }
  SpareList(const SpareList&) = delete;
  SpareList& operator=(const SpareList&) = delete;
  std::vector<int32_t> v;

 private:
  std::vector<int32_t>& spare_;
};
thread_local std::vector<int32_t> tlSpareHeld, tlSpareWork;
}  // namespace

static void freeOne(PMR* pm, int32_t r, std::vector<int32_t>& work) {
  RiEntry* e = RiEnt(pm, r);
  if (e->count < 0) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  uint8_t* b = pm->heap.AM + e->off;
  if (b < pm->heap.AM || b >= pm->heap.ALM || Blk(b)->owner != r) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  SpareList held(tlSpareHeld);
  heldRefs(pm, b, held.v);
  freeBlock(pm, r, e, b);
  // Depth first, in item order: push in reverse so the first item is released first.
  for (auto it = held.v.rbegin(); it != held.v.rend(); ++it) work.push_back(*it);
}

static void drain(PMR* pm, std::vector<int32_t>& work) {
  while (!work.empty()) {
    int32_t r = work.back();
    work.pop_back();
    rangeCheck(pm, r);
    if (r <= 0) continue;
    RiEntry* e = RiEnt(pm, r);
    if (e->count == -1) continue;
    if (--e->count <= 0) {
      e->count = 0;
      freeOne(pm, r, work);
    }
  }
}

void RiRelease(PMR* pm, int32_t r) {
  std::vector<int32_t> work;
  freeOne(pm, r, work);
  drain(pm, work);
}

void RiDropSlow(PMR* pm, int32_t r) {
  // One step of drain done in place, so that a drop that frees nothing needs no work list.
  rangeCheck(pm, r);
  if (r <= 0) return;
  RiEntry* e = RiEnt(pm, r);
  if (e->count == -1 || --e->count > 0) return;
  e->count = 0;
  // A simple array holds no references: nothing to queue.
  uint8_t* b = pm->heap.AM + e->off;
  if (b >= pm->heap.AM && b < pm->heap.ALM && Blk(b)->owner == r && Blk(b)->type < XPTR) {
    freeBlock(pm, r, e, b);
    return;
  }
  SpareList work(tlSpareWork);
  freeOne(pm, r, work.v);
  drain(pm, work.v);
}

namespace {
struct Quarantine {
  PMR* pm = nullptr;
  std::vector<int32_t> refs;
};
thread_local Quarantine tlQuarantine;
// Marks a quarantined entry, so that only entries of this table that are still set aside go
// back to the free list (a later instance may sit at the same address).
constexpr int32_t kQuarantined = 0x51554152;
}  // namespace

void QuarantineFreedIndexes(PMR* pm, int32_t head) {
  Quarantine& q = tlQuarantine;
  if (q.pm != pm) {
    q.refs.clear();
    q.pm = pm;
  }
  std::vector<int32_t> chain;
  for (int32_t r = pm->heap.AREFP; r != head; r = RiEnt(pm, r)->off) {
    // Only a clean run of freed entries down to the old head is taken out.
    if (r <= 0 || r >= pm->heap.AREFS || RiEnt(pm, r)->count != 0 || int64_t(chain.size()) >= pm->heap.AREFS) return;
    chain.push_back(r);
  }
  pm->heap.AREFP = head;
  for (int32_t r : chain) RiEnt(pm, r)->flags = kQuarantined;
  q.refs.insert(q.refs.end(), chain.begin(), chain.end());
}

void ReleaseErrorQuarantine(PMR* pm, bool reuse) {
  Quarantine& q = tlQuarantine;
  if (q.refs.empty()) return;
  if (q.pm == pm && reuse)
    for (auto it = q.refs.rbegin(); it != q.refs.rend(); ++it) {
      int32_t r = *it;
      if (r <= 0 || r >= pm->heap.AREFS || RiEnt(pm, r)->count != 0 || RiEnt(pm, r)->flags != kQuarantined) continue;
      RiEnt(pm, r)->flags = 0;
      RiEnt(pm, r)->off = pm->heap.AREFP;
      pm->heap.AREFP = r;
    }
  q.refs.clear();
}

int EXPANDRI(PMR* pm) {
  // A quarter more each time (in whole steps): a table that grows by a fixed step is copied
  // once per step, and a million live objects would copy it a thousand times.
  int32_t grow = std::max(kRiGrowEntries, (pm->heap.AREFS / 4) / kRiGrowEntries * kRiGrowEntries);
  uint8_t* nb;
  int rc = XPND(pm, pm->heap.AREF, &nb, uint32_t(grow) * 16);
  if (rc != 0) {
    if (pm->heap.reservefree) return rc;
    if (pm->heap.quietalloc) {
      pm->heap.quietalloc = false;
      return rc;
    }
    SignalError(pm, rc, 0);
  }
  pm->heap.AREF = nb;
  if (pm->trace & TR_SERVICE) FreeTrace(pm, "EXPANDRI: SIZE: %i", int(Blk(nb)->size));
  RiEnt(pm, 0)->off = int32_t(nb - pm->heap.AM);
  int32_t old = pm->heap.AREFS;
  for (int32_t r = old; r < old + grow; ++r) *RiEnt(pm, r) = RiEntry{r + 1, 0, 0, 0};
  pm->heap.AREFS = old + grow;
  Blk(nb)->nelm = pm->heap.AREFS;
  return 0;
}

int ExpandRiRc(PMR* pm, int32_t* out) {
  if (!pm->heap.reservefree && pm->heap.AREFP >= pm->heap.AREFS - 1) {
    bool q = pm->heap.quietalloc;
    pm->heap.quietalloc = true;
    int rc = EXPANDRI(pm);
    pm->heap.quietalloc = q;
    if (rc) return rc;
  }
  *out = pm->heap.AREFP;
  return 0;
}

int BindRI(PMR* pm, int32_t r, uint8_t* b) {
  if (r < 0 || r >= pm->heap.AREFS || RiEnt(pm, r)->count != 0 || r != pm->heap.AREFP) return 4;
  RiTake(pm, r, b);
  return 0;
}

void SwapRI(PMR* pm, int32_t a, int32_t b) {
  RiEntry* ea = RiEnt(pm, a);
  RiEntry* eb = RiEnt(pm, b);
  if (pm->trace & TR_FREE) FreeTrace(pm, "(%i)SwapRI(%i) %i <-> %i", a, b, ea->off, eb->off);
  std::swap(Blk(pm->heap.AM + ea->off)->owner, Blk(pm->heap.AM + eb->off)->owner);
  std::swap(ea->off, eb->off);
  std::swap(ea->size, eb->size);
}

int RegisterTemp(PMR* pm, int32_t r) {
  for (int i = 0; i < 8; ++i)
    if (pm->heap.temps[i] == 0) {
      pm->heap.temps[i] = r;
      return i;
    }
  // All slots taken means a builder lost track of its temporaries.
  SignalError(pm, MSG_SYSTEM_ERROR, 0);
}

void ReleaseTempSlot(PMR* pm, int slot) {
  if (slot >= 0 && slot < 8) pm->heap.temps[slot] = 0;
}

void ReleaseTemporaries(PMR* pm) {
  if (!pm->heap.tempmark) return;
  // Objects held in the registry lose their builder's reference; those at or above the mark
  // lose it in the walk below, so each is released once. Clearing every slot keeps an error
  // from leaving the registry full.
  for (int32_t& t : pm->heap.temps) {
    int32_t r = t;
    t = 0;
    uint8_t* b = ObjectByRI(pm, r);
    if (b && b < pm->heap.tempmark) {
      RiDrop(pm, r);
      for (int32_t& h : pm->heap.holeri)
        if (h == r) h = 0;  // released here, not again with the holes
    }
  }
  ReleaseHoleTemporaries(pm);
  if (pm->heap.tempmark > pm->heap.ALM) pm->heap.tempmark = pm->heap.ALM;
  while (pm->heap.tempmark < pm->heap.ALM) {
    MEntry* h = Blk(pm->heap.tempmark);
    uint32_t sz = h->size;
    if (sz == 0 || sz > uint64_t(pm->heap.ALM - pm->heap.tempmark)) {
      pm->heap.tempmark = pm->heap.ALM;  // the walk cannot go on; leave the mark where it is sound
      SignalError(pm, MSG_SYSTEM_ERROR, 0);
    }
    uint8_t t = h->type;
    bool obj = t <= 15 || (t >= 30 && t <= 79);
    if (h->owner > 0 && obj && h->owner != pm->heap.keptri) {
      uint8_t* at = pm->heap.tempmark;
      RiDrop(pm, h->owner);
      // Freeing the top block lowers ALM to (or below) the block itself: the walk is done.
      if (pm->heap.ALM <= at) {
        pm->heap.tempmark = pm->heap.ALM;
        break;
      }
      if (pm->heap.tempmark < at) continue;
    }
    pm->heap.tempmark += sz;
  }
}

void BuildClearHeap(PMR* pm) {
  ReleaseErrorQuarantine(pm, false);
  uint8_t* b = pm->heap.AM;
  uint32_t rtsize = kRiHeader + 16 * kClearRiEntries;  // 4,144
  uint32_t stsize = kClearSymSize;
  uint32_t sksize = 32 + 4 * kClearStackSlots;
  memset(b, 0, rtsize + stsize + sksize);
  *Blk(b) = MEntry{0, rtsize, kClearRiEntries, XRT, 0, 0, 0};
  *Blk(b + rtsize) = MEntry{1, stsize, 0, XST, 0, 0, 0};
  *Blk(b + rtsize + stsize) = MEntry{2, sksize, kClearStackSlots, XSTK, 0, 0, 0};
  pm->heap.AREF = b;
  pm->heap.AST = b + rtsize;
  pm->heap.ASTK = b + rtsize + stsize;
  pm->heap.AREFS = kClearRiEntries;
  pm->heap.AREFP = 3;
  pm->heap.stacktop = 0;
  pm->err.ctxknown = 0;
  *RiEnt(pm, 0) = RiEntry{0, 1, int32_t(rtsize), 0};
  *RiEnt(pm, 1) = RiEntry{int32_t(rtsize), 1, int32_t(stsize), 0};
  *RiEnt(pm, 2) = RiEntry{int32_t(rtsize + stsize), 1, int32_t(sksize), 0};
  for (int32_t r = 3; r < kClearRiEntries; ++r) *RiEnt(pm, r) = RiEntry{r + 1, 0, 0, 0};
  pm->heap.ALM = pm->heap.eolmark = pm->heap.tempmark = b + rtsize + stsize + sksize;
  pm->heap.pending = pm->heap.codeptr = nullptr;
  for (int32_t& t : pm->heap.temps) t = 0;
  ForgetHoles(pm);
}

}  // namespace kalo
