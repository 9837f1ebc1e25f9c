// The reference table: every object is named by its ri; counts decide when a block is freed,
// and freeing cascades to the objects the freed one refers to.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../base/errorstate.h"
#include "assocsvc.h"
#include "heap.h"
#include "layout.h"
#include "refs.h"
#include "stackelem.h"
#include "elementrefs.h"
#include "staterefs.h"

namespace kalo {

void SyntaxStateRefs(const uint8_t* st, std::vector<int32_t>& out) {
  int32_t refs[7];
  int n = SyntaxStateRefArray(st, refs);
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

namespace {
// References waiting to be released, depth first: on the C++ stack while few (a freed stack
// element holds about ten), in allocated memory when a large nested array is freed.
class RefList {
 public:
  RefList() = default;
  ~RefList() {
    if (data_ != small_) delete[] data_;
  }
  RefList(const RefList&) = delete;
  RefList& operator=(const RefList&) = delete;
  void push(int32_t r) {
    if (n_ == cap_) grow();
    data_[n_++] = r;
  }
  bool empty() const { return n_ == 0; }
  int32_t pop() { return data_[--n_]; }
  int32_t operator[](size_t i) const { return data_[i]; }
  const int32_t* data() const { return data_; }
  size_t size() const { return n_; }
  // Room for k more, so that the pushes that follow need not check.
  void reserve(size_t k) {
    while (n_ + k > cap_) grow();
  }
  void pushReserved(int32_t r) { data_[n_++] = r; }
  // Puts the references pushed since `from` in the opposite order.
  void reverseFrom(size_t from) { std::reverse(data_ + from, data_ + n_); }

 private:
  void grow() {
    size_t cap = 2 * cap_;
    int32_t* d = new int32_t[cap];
    memcpy(d, data_, n_ * sizeof(int32_t));
    if (data_ != small_) delete[] data_;
    data_ = d;
    cap_ = cap;
  }
  int32_t small_[64];
  int32_t* data_ = small_;
  size_t n_ = 0, cap_ = 64;
};
}  // namespace

// Collects the references a freed block holds, in the order they are released.
[[gnu::always_inline]] static inline void heldRefs(PMR* pm, uint8_t* b, RefList& out) {
  MEntry* h = Blk(b);
  auto w = [&](int off) { return *W32(b, off); };
  // A stack element or a derived function: what it owns goes, what an argument header only
  // describes stays.
  auto element = [&] {
    ElementRefs(b, h->size, [&](int32_t r, bool counted) {
      if (counted) out.push(r);
    });
  };
  switch (h->type) {
    case XPTR: {
      int32_t* it = reinterpret_cast<int32_t*>(h->data());
      for (int32_t i = 0, n = std::max(h->nelm, 1); i < n; ++i) out.push(it[i]);
      break;
    }
    case XSYN:
    case XXQ:
    case XXFN:
    case XSPC:
    case XHDR:
    case XERR:
    case XDFD: element(); break;
    case XCDS:
      if (!(h->rank & kCdsNoRelease)) {
        uint8_t* p = b + kCdsTokensAt;
        uint8_t* end = p + h->nelm;
        while (p < end) {
          int k = p[0] & kTokKindMask;
          if (k == kTokComment) break;
          if (k == kTokName || k == kTokConst) {
            if (k == kTokConst && p + kTokValueAt + 4 <= end) {
              int32_t r;
              memcpy(&r, p + kTokValueAt, 4);
              if (r > 0 && r < pm->heap.AREFS && RiEnt(pm, r)->count >= 1) out.push(r);
            }
            p += kTokLong;
          } else {
            p += kTokShort;
          }
        }
      }
      break;
    case XDFS:
      for (int32_t i = 0; i < h->nelm + 2 && kDefnRefsAt + 4 * i + 4 <= int64_t(h->size); ++i)
        out.push(w(kDefnRefsAt + 4 * i));
      break;
    case XFNA:
    case XOPM:
    case XOPD:
    case XVRA:
    case XUNR:
      if (h->size >= uint32_t(kLinkTableAt) + 4) {
        if (w(kLinkAssocAt) != 0) {
          ReleaseProcessor(pm, b, 6);
          LinkWord(b, kLinkAssocAt) = 0;
        }
        for (int k = 0; k < kLinkRefCount; ++k)
          if (w(kLinkRefsAt + 4 * k)) out.push(w(kLinkRefsAt + 4 * k));
        if (w(kLinkTableAt)) out.push(w(kLinkTableAt));
      }
      break;
    case XST:
      NamespaceReleaseSymbols(pm, b);
      NamespaceReleaseChains(pm, b);
      out.push(w(kNsNextAt));
      out.push(w(kNsOwnerAt));
      break;
    default: break;
  }
}

[[gnu::noinline, gnu::cold]] static void traceFree(PMR* pm, int32_t r, uint8_t* b) {
  FreeTrace(pm, "(%i)Free %i for %i", r, int(b - pm->heap.AM), int(Blk(b)->size));
}

// Gives the block of r back to the heap and r to the unused chain.
[[gnu::always_inline]] static inline void freeBlock(PMR* pm, int32_t r, RiEntry* e, uint8_t* b) {
  if (pm->trace & TR_FREE) [[unlikely]]
    traceFree(pm, r, b);
  if (pm->heap.pending == b) pm->heap.pending = nullptr;
  if (Blk(b)->type == XCDS) ++pm->heap.linesfreed;
  e->off = pm->heap.AREFP;
  e->count = 0;
  pm->heap.AREFP = r;
  // Last, so that the rare note of a large hole is the only call left on this path.
  CutOrFree(pm, b, Blk(b)->size);
  HeapStep(pm, "a block freed");
}

// The block of r, whose last reference is going; SYSTEM ERROR when the entry does not own one.
static uint8_t* blockToFree(PMR* pm, int32_t r, RiEntry* e) {
  if (e->count < 0) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  uint8_t* b = pm->heap.AM + e->off;
  if (b < pm->heap.AM || b >= pm->heap.ALM || Blk(b)->owner != r) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  return b;
}

// Frees the block of r (count already 0) and queues what it held, so that the first item is
// released first. A release hook that drops references does so with a list of its own.
static void freeOne(PMR* pm, int32_t r, RefList& work) {
  RiEntry* e = RiEnt(pm, r);
  uint8_t* b = blockToFree(pm, r, e);
  size_t from = work.size();
  heldRefs(pm, b, work);
  freeBlock(pm, r, e, b);
  work.reverseFrom(from);
}

static void drain(PMR* pm, RefList& work) {
  while (!work.empty()) {
    int32_t r = work.pop();
    rangeCheck(pm, r);
    if (r <= 0) continue;
    RiEntry* e = RiEnt(pm, r);
    if (e->count == -1 || --e->count > 0) continue;
    e->count = 0;
    freeOne(pm, r, work);
  }
}

void RiRelease(PMR* pm, int32_t r) {
  RefList work;
  freeOne(pm, r, work);
  drain(pm, work);
}

// The last reference to an object that holds references: the block goes first, then each
// reference it held in item order, a holder among them with the whole of its own cascade before
// the next item (depth first, as drain does it). Apart, so that the drop of a simple array needs
// no list; the references of the block are released here without a work list while they only
// lose a count or free a simple array.
//
// The items of a nested array are read where they lie: freeing writes only a block's header, and
// freeing simple items touches no other memory. Once an item needs the general release, which may
// run code that places blocks, the items still to go are copied out first.
[[gnu::noinline]] static void releaseHolder(PMR* pm, int32_t r) {
  RefList held;
  RiEntry* e = RiEnt(pm, r);
  uint8_t* b = blockToFree(pm, r, e);
  bool inPlace = Blk(b)->type == XPTR;
  if (!inPlace) heldRefs(pm, b, held);
  const int32_t* items = inPlace ? reinterpret_cast<const int32_t*>(Blk(b)->data()) : held.data();
  size_t n = inPlace ? size_t(std::max(Blk(b)->nelm, 1)) : held.size();
  freeBlock(pm, r, e, b);
  for (size_t i = 0; i < n; ++i) {
    int32_t h = items[i];
    rangeCheck(pm, h);
    if (h <= 0) continue;
    e = RiEnt(pm, h);
    if (e->count == -1 || --e->count > 0) continue;
    e->count = 0;
    b = pm->heap.AM + e->off;
    if (b >= pm->heap.AM && b < pm->heap.ALM && Blk(b)->owner == h && Blk(b)->type < XPTR) {
      freeBlock(pm, h, e, b);
      continue;
    }
    if (inPlace) {
      inPlace = false;
      held.reserve(n - i - 1);
      for (size_t k = i + 1; k < n; ++k) held.pushReserved(items[k]);
      items = held.data();
      n = held.size();
      i = size_t(-1);
    }
    RefList work;
    freeOne(pm, h, work);
    drain(pm, work);
  }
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
  releaseHolder(pm, r);
}

void RiDropLast(PMR* pm, int32_t r, RiEntry* e) {
  if (!RiDropSimple(pm, r, e)) RiDropSlow(pm, r);
}

namespace {
constexpr int kTempSlots = int(sizeof(HeapState::temps) / sizeof(int32_t));
// Marks a quarantined entry, so that only entries that are still set aside go back to the free
// list.
constexpr int32_t kQuarantined = 0x51554152;
}  // namespace

void QuarantineFreedIndexes(PMR* pm, int32_t head) {
  HeapState& hs = pm->heap;
  int32_t n = 0;
  for (int32_t r = hs.AREFP; r != head; r = RiEnt(pm, r)->off) {
    // Only a clean run of freed entries down to the old head is taken out.
    if (r <= 0 || r >= hs.AREFS || RiEnt(pm, r)->count != 0 || n >= hs.AREFS) return;
    ++n;
  }
  if (int64_t(hs.quarantined) + n > hs.quarantinecap) {
    int64_t cap = std::max<int64_t>({int64_t(hs.quarantined) + n, 2 * int64_t(hs.quarantinecap), 64});
    if (cap > INT32_MAX) return;  // left in the free list rather than lost
    int32_t* q = new (std::nothrow) int32_t[size_t(cap)];
    if (!q) return;
    if (hs.quarantined) memcpy(q, hs.quarantine, size_t(hs.quarantined) * sizeof(int32_t));
    delete[] hs.quarantine;
    hs.quarantine = q;
    hs.quarantinecap = int32_t(cap);
  }
  for (int32_t r = hs.AREFP; r != head;) {
    RiEntry* e = RiEnt(pm, r);
    e->flags = kQuarantined;
    hs.quarantine[hs.quarantined++] = r;
    r = e->off;
  }
  hs.AREFP = head;
}

void ReleaseErrorQuarantine(PMR* pm, bool reuse) {
  HeapState& hs = pm->heap;
  if (!hs.quarantined) return;
  if (reuse)
    for (int32_t i = hs.quarantined - 1; i >= 0; --i) {
      int32_t r = hs.quarantine[i];
      if (r <= 0 || r >= hs.AREFS || RiEnt(pm, r)->count != 0 || RiEnt(pm, r)->flags != kQuarantined) continue;
      RiEnt(pm, r)->flags = 0;
      RiEnt(pm, r)->off = hs.AREFP;
      hs.AREFP = r;
    }
  hs.quarantined = 0;
}

void ForgetQuarantine(PMR* pm) {
  delete[] pm->heap.quarantine;
  pm->heap.quarantine = nullptr;
  pm->heap.quarantined = pm->heap.quarantinecap = 0;
}

int EXPANDRI(PMR* pm) {
  // A quarter more each time (in whole steps): a table that grows by a fixed step is copied
  // once per step, and a million live objects would copy it a thousand times.
  int32_t grow = std::max(kRiGrowEntries, (pm->heap.AREFS / 4) / kRiGrowEntries * kRiGrowEntries);
  uint32_t bytes = uint32_t(grow) * uint32_t(sizeof(RiEntry));
  // In place over free blocks after the table when they are enough; else copied to the top.
  uint8_t* nb = GrowIntoFree(pm, pm->heap.AREF, bytes);
  if (!nb) {
    int rc = XPND(pm, pm->heap.AREF, &nb, bytes);
    if (rc != 0) {
      if (pm->heap.reservefree) return rc;
      if (pm->heap.quietalloc) {
        pm->heap.quietalloc = false;
        return rc;
      }
      SignalError(pm, rc, 0);
    }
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
  for (int i = 0; i < kTempSlots; ++i)
    if (pm->heap.temps[i] == 0) {
      pm->heap.temps[i] = r;
      return i;
    }
  // All slots taken means a builder lost track of its temporaries.
  SignalError(pm, MSG_SYSTEM_ERROR, 0);
}

void ReleaseTempSlot(PMR* pm, int slot) {
  if (slot >= 0 && slot < kTempSlots) pm->heap.temps[slot] = 0;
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
  // The walk goes in the order the blocks were made, which keeps a holder ahead of its items:
  // a block placed in a hole goes where the top stood when it was placed, so a result placed in
  // a hole and then made an item of a holder made before it goes with that holder.
  uint8_t* mark = pm->heap.tempmark;
  if (pm->heap.tempmark > pm->heap.ALM) pm->heap.tempmark = pm->heap.ALM;
  while (pm->heap.tempmark < pm->heap.ALM) {
    if (ReleaseHoleTemporaries(pm, mark, pm->heap.tempmark - pm->heap.AM + 1)) continue;
    MEntry* h = Blk(pm->heap.tempmark);
    uint32_t sz = h->size;
    if (sz == 0 || sz > uint64_t(pm->heap.ALM - pm->heap.tempmark)) {
      pm->heap.tempmark = pm->heap.ALM;  // the walk cannot go on; leave the mark where it is sound
      SignalError(pm, MSG_SYSTEM_ERROR, 0);
    }
    uint8_t t = h->type;
    // A selective specification's element is numbered among the objects but lives on the stack,
    // whose cut releases it: one pushed in the failing step is not a temporary.
    bool obj = (t <= 15 || (t >= 30 && t <= 79)) && t != XSPC;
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
  ReleaseHoleTemporaries(pm, mark, INT64_MAX);
  HeapStep(pm, "the release of temporaries");
}

void BuildClearHeap(PMR* pm) {
  ReleaseErrorQuarantine(pm, false);
  uint8_t* b = pm->heap.AM;
  uint32_t rtsize = uint32_t(kRiHeader + sizeof(RiEntry) * kClearRiEntries);  // 4,144
  uint32_t stsize = kClearSymSize;
  uint32_t sksize = kStkSlotsAt + 4 * kClearStackSlots;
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
  pm->err->ctxknown = 0;
  *RiEnt(pm, 0) = RiEntry{0, 1, int32_t(rtsize), 0};
  *RiEnt(pm, 1) = RiEntry{int32_t(rtsize), 1, int32_t(stsize), 0};
  *RiEnt(pm, 2) = RiEntry{int32_t(rtsize + stsize), 1, int32_t(sksize), 0};
  for (int32_t r = 3; r < kClearRiEntries; ++r) *RiEnt(pm, r) = RiEntry{r + 1, 0, 0, 0};
  pm->heap.ALM = pm->heap.eolmark = pm->heap.tempmark = b + rtsize + stsize + sksize;
  pm->heap.pending = pm->heap.codeptr = nullptr;
  for (int32_t& t : pm->heap.temps) t = 0;
  ForgetHoles(pm);
  HeapStep(pm, "a clear heap built");
}

}  // namespace kalo
