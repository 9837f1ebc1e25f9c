// The execution stack. Slots hold reference indexes, never addresses: any allocation may move
// the stack and its elements, so every address is re-derived after a call that can allocate.
#include "xstack.h"

#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../heap/blockfit.h"
#include "../heap/descriptor.h"
#include "../base/symlayout.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/nssvc.h"
#include "../heap/elementrefs.h"
#include "../heap/staterefs.h"
#include "livestate.h"

namespace kalo {

namespace {

void ensureIndexes(PMR* pm) {
  if (pm->heap.AREFP > pm->heap.AREFS - 5) {
    int rc = EXPANDRI(pm);
    if (rc) SignalError(pm, rc, 0);
  }
}

// A block for an element of `size` bytes from the top of the heap, when a stack slot is free
// and the top has room: then nothing can fail or move. Null otherwise.
[[gnu::always_inline]] inline uint8_t* topBlock(PMR* pm, uint32_t size) {
  if (pm->heap.stacktop >= Blk(pm->heap.ASTK)->nelm - 1 || !SmallBlockFits(pm, size)) return nullptr;
  return PlaceSmallBlock(pm, SmallBlockSize(size));
}

// Puts the element ri on the stack's next slot (StackRoom made sure there is one).
[[gnu::always_inline]] inline void pushSlot(PMR* pm, int32_t ri) {
  ++pm->heap.stacktop;
  StackSlotWord(pm->heap.ASTK, pm->heap.stacktop) = ri;
}

// Allocates a zeroed element of the given type and size and pushes it.
uint8_t* pushElement(PMR* pm, uint8_t type, uint32_t size) {
  uint8_t* e = topBlock(pm, size);
  if (!e) {
    ensureIndexes(pm);
    StackRoom(pm);
    e = GETSPACE(pm, size);
    if (!e) SignalError(pm, MSG_WS_FULL, 0);
  }
  int32_t ri = Owner(e);
  memset(e + kBlkCountAt, 0, Blk(e)->size - kBlkCountAt);
  Blk(e)->type = type;
  pushSlot(pm, ri);
  return e;
}

// Releases a popped element. The common elements (a syntax state, a function frame, an execute
// context) are freed the way the general release frees them, block first and then what it held
// in order, but without its walk: their few references are known here.
void releaseElement(PMR* pm, int32_t r) {
  if (r <= 0 || r >= pm->heap.AREFS || RiEnt(pm, r)->count != 1) {
    RiDrop(pm, r);
    return;
  }
  uint8_t* e = RiAddr(pm, r);
  uint8_t type = Blk(e)->type;
  bool frame = type == XXFN || type == XXQ;
  if (Blk(e)->owner != r || !((type == XSYN && Blk(e)->nelm == 0) || frame)) {
    RiDrop(pm, r);
    return;
  }
  // A frame whose locals are still shadowed goes the general way (its locals go with it).
  if (type == XXFN && *W32(e, kFrLocals) != 0) {
    RiDrop(pm, r);
    return;
  }
  int32_t held[kElementFixedRefs];
  int n = 0;
  ElementRefs(e, Blk(e)->size, [&](int32_t v, bool) {
    if (n < kElementFixedRefs) held[n++] = v;
  });
  Blk(e)->type = XB;  // nothing left to walk
  RiDrop(pm, r);
  for (int k = 0; k < n; ++k)
    if (held[k] > 0) RiDrop(pm, held[k]);
}

void keepTable(PMR* pm, uint8_t* e, int32_t table) {
  if (table < 1 || table >= pm->heap.AREFS) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  *W32(e, kTableAt) = table;
  RiTake(pm, table, nullptr);
}

// The slots a full stack of cap slots grows by: 128, or an eighth of a stack of 8,192 slots and
// more, since each growth copies the whole stack and a deep recursion would otherwise copy it
// every 128 calls.
int32_t growthOf(int32_t cap) { return cap < 8192 ? 128 : (cap / 8 + 127) / 128 * 128; }

// Gives back 128 slots when more than 255 are unused beyond what the last growth added.
void shrink(PMR* pm) {
  uint8_t* k = pm->heap.ASTK;
  int32_t cap = Blk(k)->nelm;
  if (cap - pm->heap.stacktop <= 127 + growthOf(cap)) return;
  uint32_t size = Blk(k)->size;
  CutOrFree(pm, k + size - 512, 512);
  Blk(k)->size = size - 512;
  Blk(k)->nelm -= 128;
  RiEnt(pm, 2)->size = int32_t(size - 512);
}

}  // namespace

void BadStackSlot(PMR* pm) { SignalError(pm, MSG_SYSTEM_ERROR, 0); }

void StackRoom(PMR* pm) {
  int32_t cap = Blk(pm->heap.ASTK)->nelm;
  if (pm->heap.stacktop < (pm->heap.reservefree ? cap : cap - 1)) return;
  int32_t more = growthOf(cap);
  uint8_t* nb;
  int rc = XPND(pm, pm->heap.ASTK, &nb, uint32_t(4 * more));
  if (rc) {
    if (pm->heap.reservefree) return;
    SignalError(pm, rc, 0);
  }
  pm->heap.ASTK = nb;
  RiEnt(pm, Owner(nb))->off = int32_t(nb - pm->heap.AM);
  RiEnt(pm, Owner(nb))->size = int32_t(Blk(nb)->size);
  Blk(nb)->nelm += more;
}

uint8_t* PushSyn(PMR* pm, const SyntaxState& s, int32_t npos) {
  // A plain state element (the commonest: a parenthesis) taken from the top of the heap: nothing
  // moves, so s is read in place, and only the words the state does not cover are cleared.
  int32_t table = Owner(pm->heap.AST);
  if (table < 1 || table >= pm->heap.AREFS) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  uint8_t* e = npos == 0 ? topBlock(pm, StateElementBytes(0)) : nullptr;
  if (e) {
    static_assert(kStateAt == 32 && kTableAt == kStateAt + sizeof(SyntaxState));
    Blk(e)->type = XSYN;
    memset(e + kElTokoffAt, 0, kStateAt - kElTokoffAt);
    *W32(e, kElTokoffAt) = pm->an.tokoff;
    memcpy(e + kStateAt, &s, sizeof s);
    *W32(e, kTableAt) = table;
    memset(e + kTableAt + 4, 0, SmallBlockSize(StateElementBytes(0)) - kTableAt - 4);
    RiTake(pm, table, nullptr);
    pushSlot(pm, Owner(e));
    return e;
  }
  SyntaxState copy = s;
  e = pushElement(pm, XSYN, StateElementBytes(npos));
  *W32(e, kElTokoffAt) = pm->an.tokoff;
  memcpy(e + kStateAt, &copy, sizeof copy);
  keepTable(pm, e, table);
  return e;
}

uint8_t* PushSpc(PMR* pm, const SyntaxState& s, int kind, int32_t entry, int32_t table) {
  SyntaxState copy = s;
  if (table < 1 || table >= pm->heap.AREFS) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  uint8_t* e = pushElement(pm, XSPC, kTableElementBytes);
  *W32(e, kSpTokoff) = pm->an.tokoff;
  e[kSpKind] = uint8_t(kind);
  *W32(e, kSpEntry) = entry;
  memcpy(e + kStateAt, &copy, sizeof copy);
  keepTable(pm, e, table);
  return e;
}

uint8_t* SelectiveElement(PMR* pm) {
  for (int32_t i = pm->heap.stacktop; i >= 1; --i) {
    uint8_t* e = RiAddr(pm, StackSlot(pm, i));
    if (Blk(e)->type == XSPC) return e;
  }
  SignalError(pm, MSG_SYSTEM_ERROR, 0);
}

uint8_t* PushXq(PMR* pm, const SyntaxState& s) {
  SyntaxState copy = s;
  int32_t table = Owner(pm->heap.AST);
  uint8_t* e = pushElement(pm, XXQ, kXqElementBytes);
  memcpy(e + kStateAt, &copy, sizeof copy);
  keepTable(pm, e, table);
  return e;
}

// Every fixed word of a frame past its block header and outside its saved state.
static void writeHead(uint8_t* e, const FrameHead& h) {
  static_assert(kFrTokoff == 16 && kFrLine == 20 && kFrLineNo == 24 && kFrStmt == 28 && kStateAt == 32);
  static_assert(kTableAt == 84 && kFrFn == 88 && kXqFlags == 92 && kFrFlags == 96 && kFrValence == 97 &&
                kFrLocals == 100 && kFrLocal0 == 104);
  *W32(e, kFrTokoff) = h.tokoff;
  *W32(e, kFrLine) = h.line;
  *W32(e, kFrLineNo) = 0;
  *W32(e, kFrStmt) = h.stmt;
  *W32(e, kTableAt) = 0;
  *W32(e, kFrFn) = h.fn;
  *W32(e, kXqFlags) = 0;
  *W32(e, kFrFlags) = int32_t(h.flags | h.valence << 8);
  *W32(e, kFrLocals) = 0;
}

uint8_t* PushXfn(PMR* pm, const SyntaxState& s, int32_t nlocals, const FrameHead& head) {
  // With a free slot and room at the top nothing moves: s is read in place, and every word is
  // written once. The last 48 bytes reach back past the end of the slots (the block is at most
  // 15 bytes longer than its fields), over the caller's table, ⎕EM and ⎕ET.
  uint32_t size = FrameBytes(nlocals);
  if (uint8_t* e = topBlock(pm, size)) [[likely]] {
    uint32_t c = Blk(e)->size;
    memset(e + c - 48, 0, 48);
    Blk(e)->type = XXFN;
    writeHead(e, head);
    memcpy(e + kStateAt, &s, sizeof s);
    pushSlot(pm, Owner(e));
    return e;
  }
  uint8_t* e = pushElement(pm, XXFN, size);
  writeHead(e, head);
  memcpy(e + kStateAt, &s, sizeof s);
  return e;
}

uint8_t* PushOperatorState(PMR* pm, const SyntaxState& s, uint8_t mode) {
  SyntaxState copy = s;
  int32_t table = Owner(pm->heap.AST);
  uint8_t* e = pushElement(pm, XHDR, uint32_t(kOpLoop + 4 * kOpLoopWords));
  Blk(e)->rank = mode;
  *W32(e, kOpTagAt) = kOpTag;
  memcpy(e + kStateAt, &copy, sizeof copy);
  keepTable(pm, e, table);
  return e;
}

uint8_t* PushErr(PMR* pm, const SyntaxState& s) {
  SyntaxState copy = s;
  if (pm->heap.AREFP >= pm->heap.AREFS - 1) {
    bool q = pm->heap.quietalloc;
    pm->heap.quietalloc = true;
    int rc = EXPANDRI(pm);
    pm->heap.quietalloc = q;
    if (rc || pm->heap.AREFP >= pm->heap.AREFS - 1) return nullptr;
  }
  bool rf = pm->heap.reservefree;
  pm->heap.reservefree = true;
  StackRoom(pm);
  bool q = pm->heap.quietalloc;
  pm->heap.quietalloc = true;
  uint8_t* e = pm->heap.stacktop < Blk(pm->heap.ASTK)->nelm ? GETSPACE(pm, kTableElementBytes) : nullptr;
  pm->heap.quietalloc = q;
  pm->heap.reservefree = rf;
  if (!e) return nullptr;
  int32_t ri = Owner(e);
  memset(e + kBlkCountAt, 0, Blk(e)->size - kBlkCountAt);
  Blk(e)->type = XERR;
  memcpy(e + kStateAt, &copy, sizeof copy);
  pushSlot(pm, ri);
  return e;
}

static int32_t pushResult(PMR* pm, Descriptor* d) {
  ensureIndexes(pm);
  StackRoom(pm);
  uint32_t size = uint32_t(d->stacksize);
  if (size < kArgDimsAt) size = kArgDimsAt;
  if (EnsureSpace(pm, int64_t(size) + (pm->heap.reservefree ? 0 : 256)) != 0) SignalError(pm, MSG_WS_FULL, 0);
  uint8_t* e = pm->heap.ALM;
  pm->heap.pending = e;
  MEntry* h = Blk(e);
  h->owner = -1;
  h->size = round16(size);
  h->nelm = d->nelm;
  bool arr = d->type < 16 || d->type == XVRA;
  h->type = arr ? uint8_t(d->type + kArgTypeBias) : d->type;
  h->rank = d->rank;
  h->flag1 = d->flag[0];
  h->flag2 = d->flag[1];
  *W32(e, kArgHdrSizeAt) = d->hdrsize;
  *W32(e, kArgRunAt) = d->runidx;
  *W32(e, kArgRiAt) = d->ri;
  *W32(e, kArgTagAt) = 0;
  if (size > kArgDimsAt) memcpy(e + kArgDimsAt, d->dims, size - kArgDimsAt);
  pm->heap.ALM += h->size;
  int32_t r = pm->heap.AREFP;
  RiTake(pm, r, e);
  pushSlot(pm, r);
  return r;
}

static int32_t readArg(PMR* pm, Descriptor* d, bool pop) {
  if (pm->heap.stacktop <= 0) {
    d->stacksize = 0;
    return 0;
  }
  int32_t r = StackSlot(pm, pm->heap.stacktop);
  if (r < -1 || r >= pm->heap.AREFS) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  uint8_t* e = RiAddr(pm, r);
  MEntry* h = Blk(e);
  d->stacksize = int32_t(h->size);
  d->nelm = h->nelm;
  if (h->type >= kArgTypeBias) {
    d->hdrsize = *W32(e, kArgHdrSizeAt);
    d->runidx = *W32(e, kArgRunAt);
    d->ri = *W32(e, kArgRiAt);
    d->type = uint8_t(h->type - kArgTypeBias);
    d->flag[0] = h->flag1;
    d->flag[1] = h->flag2;
    if (h->size <= kArgDimsAt) {
      d->rank = Blk(RiAddr(pm, d->ri))->rank;
    } else {
      d->rank = h->rank;
      memcpy(d->dims, e + kArgDimsAt, h->size - kArgDimsAt);
    }
  } else {
    d->type = h->type;
    size_t n = std::min<size_t>(h->size - kBlkRankAt, sizeof(Descriptor) - offsetof(Descriptor, rank));
    memcpy(&d->rank, e + kBlkRankAt, n);
  }
  if (pop) {
    --pm->heap.stacktop;
    StackShrunk(pm);
    if (r > 0) RiDrop(pm, r);
    shrink(pm);
  }
  return r;
}

int32_t PopArg(PMR* pm, Descriptor* d) { return readArg(pm, d, true); }
int32_t PeekArg(PMR* pm, Descriptor* d) { return readArg(pm, d, false); }

uint8_t* StackTop(PMR* pm) {
  if (pm->heap.stacktop <= 0) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  uint8_t* e = TopElement(pm);
  pm->heap.codeptr = e;
  return e;
}

void PopRelease(PMR* pm) {
  StackTop(pm);
  int32_t r = StackSlot(pm, pm->heap.stacktop);
  --pm->heap.stacktop;
  StackShrunk(pm);
  pm->heap.codeptr = nullptr;
  releaseElement(pm, r);
}

static void pop(PMR* pm, SyntaxState* s, bool handover) {
  if (pm->heap.stacktop <= 0) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  int32_t r = StackSlot(pm, pm->heap.stacktop);
  uint8_t* e = RiAddr(pm, r);
  int32_t table = *W32(e, kTableAt);
  if (pm->trace & TR_NAMESPACE)
    TraceNamespaceSwitch(pm, handover ? "SPUSH.598 popsynser " : "SPUSH.569 popsyn ", table, 0);
  if (table < 1 || table >= pm->heap.AREFS) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  pm->heap.AST = RiAddr(pm, table);
  if (handover) {
    memcpy(reinterpret_cast<uint8_t*>(s) + kSsSlotsAt, e + kStateAt + kSsSlotsAt, kSsHandoverBytes);
    memset(e + kStateAt + kSsSlotsAt, 0, kSsHandoverBytes);
  } else if (r > 0 && r < pm->heap.AREFS && Blk(e)->type == XSYN && Blk(e)->owner == r && RiEnt(pm, r)->count == 1) {
    // The state moves out whole and the element is freed at once: it holds only its table.
    memcpy(s, e + kStateAt, sizeof *s);
    Blk(e)->type = XB;
    --pm->heap.stacktop;
    StackShrunk(pm);
    RiDrop(pm, r);
    RiDrop(pm, table);
    return;
  } else {
    memcpy(s, e + kStateAt, sizeof *s);
    // The references now belong to the live state.
    memset(e + kStateAt, 0, sizeof *s);
  }
  Blk(e)->nelm = 0;
  --pm->heap.stacktop;
  StackShrunk(pm);
  releaseElement(pm, r);
}

void popsyn(PMR* pm, SyntaxState* s) {
  // A plain state element that only its slot holds, its table held elsewhere too (a
  // parenthesis, most often): the state moves out whole, the table's count goes down and the
  // element is freed, as pop does it, without its general checks.
  HeapState& hs = pm->heap;
  if (hs.stacktop > 0 && !(pm->trace & TR_NAMESPACE)) {
    int32_t r = StackSlot(pm, hs.stacktop);
    if (r > 0 && r < hs.AREFS) {
      RiEntry* re = RiEnt(pm, r);
      uint8_t* e = hs.AM + re->off;
      int32_t table = *W32(e, kTableAt);
      if (re->count == 1 && Blk(e)->type == XSYN && Blk(e)->owner == r && table > 0 && table < hs.AREFS &&
          RiEnt(pm, table)->count > 1) [[likely]] {
        hs.AST = RiAddr(pm, table);
        memcpy(s, e + kStateAt, sizeof *s);
        Blk(e)->type = XB;
        --hs.stacktop;
        StackShrunk(pm);
        RiDropLast(pm, r, re);
        --RiEnt(pm, table)->count;
        return;
      }
    }
  }
  pop(pm, s, false);
}
void popsynser(PMR* pm, SyntaxState* s) { pop(pm, s, true); }

void ReleaseSyntaxStateRefs(PMR* pm, SyntaxState* s) {
  uint8_t mode = s->mode;
  int32_t refs[7];
  int n = SyntaxStateRefArray(reinterpret_cast<const uint8_t*>(s), refs);
  memset(s, 0, sizeof *s);
  s->mode = mode ? mode : 'V';
  for (int k = 0; k < n; ++k) {
    int32_t r = refs[k];
    if (r > 0 && r < pm->heap.AREFS && RiEnt(pm, r)->count > 0) RiDrop(pm, r);
  }
}

void UnwindStack(PMR* pm, int32_t top) {
  while (pm->heap.stacktop > top) PopRelease(pm);
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  PushResult.fn = pushResult;
  return true;
}();

}  // namespace kalo
