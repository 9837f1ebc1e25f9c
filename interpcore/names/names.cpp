// Name resolution, name storage and vector notation.
#include "names.h"

#include <algorithm>
#include <vector>

#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../base/sysvarcache.h"
#include "../base/descslots.h"
#include "../heap/assocsvc.h"
#include "../heap/descriptor.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "nssvc.h"
#include "symtab.h"

namespace kalo {

namespace {

// A table is named by its reference index, which has to lie in 1 to AREFS - 1. The address
// returned holds only until the heap moves blocks, so callers ask again after a call that can
// allocate.
uint8_t* tableOf(PMR* pm, int32_t table) {
  if (table < 1 || table >= pm->heap.AREFS) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  return RiAddr(pm, table);
}

// A vector that vector notation is still adding to keeps its items in reverse order with room to
// spare, so that adding one item on the left costs one store instead of a copy of the vector.
constexpr uint8_t kBuilding = 0x80;

bool building(PMR* pm, int32_t ri) {
  uint8_t* b = RiAddr(pm, ri);
  return Blk(b)->type == XPTR && (Blk(b)->flag2 & kBuilding);
}

int64_t itemCount(PMR* pm, int32_t ri, bool spliced) {
  if (!spliced) return 1;
  uint8_t* b = RiAddr(pm, ri);
  if (Blk(b)->rank == 0) return 1;
  return Blk(b)->nelm;
}

// Appends the items of v (or v itself), last item first, to the reversed vector vec. When the
// analyser's state holds vec (held), each item made for it stops being a temporary of the step as
// it is stored: an error before the next leaves it to vec alone.
void appendReversed(PMR* pm, int32_t vec, int32_t v, bool spliced, bool held) {
  int64_t n = itemCount(pm, v, spliced);
  if (!spliced || Blk(RiAddr(pm, v))->rank == 0) {
    // The vector gets a reference of its own, since BuildStrand drops the slot's reference once
    // the item is stored.
    RiTake(pm, v, nullptr);
    uint8_t* b = RiAddr(pm, vec);
    *W32(b, 20 + 4 * Blk(b)->nelm) = v;
    // The count is kept twice, in nelm and in the length word at offset 16, with the items from
    // offset 20 on. With 3 items the new one goes to offset 32 and both counts become 4.
    ++Blk(b)->nelm;
    *W32(b, 16) = Blk(b)->nelm;
    return;
  }
  // Splicing 1 2 3 stores 3, 2, 1, which the reversal in FinishStrand puts right.
  for (int64_t k = n - 1; k >= 0; --k) {
    // ItemOf can allocate and so move vec, whose address is therefore taken after it.
    int32_t it = ItemOf(pm, v, k);
    uint8_t* b = RiAddr(pm, vec);
    *W32(b, 20 + 4 * Blk(b)->nelm) = it;
    ++Blk(b)->nelm;
    *W32(b, 16) = Blk(b)->nelm;
    if (held) pm->heap.tempmark = pm->heap.ALM;
  }
}

int64_t capacityOf(uint8_t* b) { return (int64_t(Blk(b)->size) - 20) / 4; }

// A new reversed vector with room for at least n items.
int32_t newBuilding(PMR* pm, int64_t n) {
  // At least half the room is left over, so a long strand is copied only now and then as it grows:
  // 3 items get room for 8, and 5 get room for 10.
  int64_t cap = std::max<int64_t>(8, 2 * n);
  uint8_t* b = AllocArray(pm, cap, 1, XPTR);
  Blk(b)->nelm = 0;
  *W32(b, 16) = 0;
  // Released while still empty (no room for its first item), it is an empty vector, whose one
  // item slot is read as its prototype.
  *W32(b, 20) = 0;
  Blk(b)->flag2 |= kBuilding;
  return Owner(b);
}

}  // namespace

int32_t ItemOf(PMR* pm, int32_t ri, int64_t k) {
  uint8_t* b = RiAddr(pm, ri);
  int t = Blk(b)->type;
  if (t == XPTR) {
    int32_t it = *W32(Blk(b)->data(), int(4 * k));
    RiTake(pm, it, nullptr);
    return it;
  }
  int nt = t == XAPV ? XI : t;
  uint8_t* s = AllocArray(pm, 1, 0, nt);
  // The allocation can move the block of ri, so its address is taken again.
  b = RiAddr(pm, ri);
  uint8_t* d = Blk(b)->data();
  uint8_t* o = Blk(s)->data();
  switch (t) {
    // Bits run from the high end of each byte: item 10 is under mask 0x20 of byte 1.
    case XB: o[0] = (d[k / 8] & (0x80 >> (k % 8))) ? 0x80 : 0; break;
    // A progression stores its start and step: start 5, step 3 and k of 4 give 17. The product is
    // formed in 64 bits.
    case XAPV: *W32(o, 0) = int32_t(int64_t(*W32(d, 0)) + k * *W32(d, 4)); break;
    default: {
      int64_t w = ElementOffset(t, 1) - ElementOffset(t, 0);
      memcpy(o, d + ElementOffset(t, k), size_t(w));
    }
  }
  return Owner(s);
}

// The caller's reference to v is used up here. The first item is read without a test, so v must
// not be empty.
void SplitConstant(PMR* pm, int32_t v, int32_t* first, int32_t* rest) {
  int64_t n = Blk(RiAddr(pm, v))->nelm;
  bool nested = Blk(RiAddr(pm, v))->type == XPTR;
  *first = ItemOf(pm, v, 0);
  // With two items the rest is an item too: 5 6 splits into 5 and the scalar 6, but 5 6 7 into 5
  // and the vector 6 7.
  if (n == 2) {
    *rest = ItemOf(pm, v, 1);
  } else if (nested) {
    uint8_t* r = AllocArray(pm, n - 1, 1, XPTR);
    for (int64_t k = 1; k < n; ++k) {
      int32_t it = ItemOf(pm, v, k);
      r = RiAddr(pm, Owner(r));
      *W32(Blk(r)->data(), int(4 * (k - 1))) = it;
    }
    *rest = Owner(r);
  } else {
    int t = Blk(RiAddr(pm, v))->type;
    uint8_t* r = AllocArray(pm, n - 1, 1, t);
    uint8_t* b = RiAddr(pm, v);
    uint8_t* d = Blk(b)->data();
    uint8_t* o = Blk(r)->data();
    if (t == XB) {
      // Each bit moves up one place, so item 8 goes from the top of byte 1 to the lowest bit of
      // byte 0. Zeros are written as well as ones, whatever the new block held.
      for (int64_t k = 1; k < n; ++k)
        if (d[k / 8] & (0x80 >> (k % 8))) o[(k - 1) / 8] |= uint8_t(0x80 >> ((k - 1) % 8));
        else o[(k - 1) / 8] &= uint8_t(~(0x80 >> ((k - 1) % 8)));
    } else {
      int64_t w = ElementOffset(t, 1) - ElementOffset(t, 0);
      memcpy(o, d + w, size_t(w * (n - 1)));
    }
    *rest = Owner(r);
  }
  // v goes last because its items are read up to here. Moving the mark then stops the two results
  // from being temporaries of the step.
  RiDrop(pm, v);
  pm->heap.tempmark = pm->heap.ALM;
}

bool BringInImageValue(PMR* pm, int32_t a, int32_t table) {
  uint8_t* e = tableOf(pm, table) + a;
  if (!EntryImageBound(e) || EntryValue(e) <= 0 || !IsNamespaceFlagged(tableOf(pm, table))) return true;
  int32_t own = table > 0 ? table : Owner(pm->heap.AST);
  int32_t v = CopyNamespaceObject(pm, own, EntryValue(e));
  if (!v) return false;
  // The copy may have moved the table. The entry is marked changed together with its new index,
  // which is the workspace's and no longer the image's.
  e = tableOf(pm, table) + a;
  EntryValue(e) = v;
  EntryFlags(e) |= kSeChanged;
  return true;
}

// Gives 0 with the item filled, or 1 when the links run deeper than kMaxNameLinks. Links are
// followed by recursion, so the item ends up describing the last target.
int NameClassOf(PMR* pm, NameItem& it, int32_t a, int32_t table, int depth) {
  if (depth + 1 > kMaxNameLinks) return 1;
  it.valence = 0;
  // Entries up to 9 are the codes of the computed system variables, not offsets. The value is one
  // less because SysVarValue adds the one back: entry 4 gives 3, which it handles as case 4.
  if (a <= 9) {
    it.value = a - 1;
    it.kind = NC_QUAD_FN;
    return 0;
  }
  if (a < kFixedArea) {
    it.mark = 0;
    it.kind = NC_FUNCTION;
    it.valence = 2;
    return 0;
  }
  // A namespace's value still in its image comes in on its first use and stays.
  if (!BringInImageValue(pm, a, table)) SignalError(pm, MSG_VALUE, 0);
  uint8_t* e = tableOf(pm, table) + a;
  it.value = EntryValue(e);
  uint8_t cls = EntryClass(e);
  it.kind = cls;
  if (cls == NC_EXT_FN) it.kind = NC_FUNCTION;
  else if (cls == NC_EXT_VAR) it.kind = NC_VARIABLE;
  else if (cls == NC_EXT_MONOP || cls == NC_EXT_DYOP) it.kind = NC_OPERATOR;
  else if (cls == NC_EXT_UNRES && it.value > 0) {
    uint8_t* u = RiAddr(pm, it.value);
    // A link with no association is tried again first; if that fails too, there is nothing to
    // follow.
    if (LinkWord(u, kLinkAssocAt) == 0 && ReassociateName(pm, it.value) != 0) SignalError(pm, MSG_SYSTEM_LIMIT, 5);
    u = RiAddr(pm, it.value);
    int32_t obj = it.value;
    int rc = NameClassOf(pm, it, LinkWord(u, kLinkEntryAt), LinkWord(u, kLinkTableAt), depth + 1);
    if (rc || it.kind == NC_SHARED_VAR) return rc;
    // A value is used as found; a function stays the record, which its call follows.
    if (it.kind != NC_VARIABLE && it.kind != NC_LABEL) it.value = obj;
    return 0;
  }
  // The valence comes from wherever the object's type keeps it, such as bits 1 and 2 of rank for
  // XFNA. For a function of a type not named here, a flag1 of 4 gives 2 and one of 2 gives 1.
  if ((it.kind == NC_FUNCTION || it.kind == NC_OPERATOR) && it.value > 0) {
    uint8_t* o = RiAddr(pm, it.value);
    if (Blk(o)->type == XDFD) it.valence = 2;
    else if (Blk(o)->type == XFNA) it.valence = (Blk(o)->rank >> 1) & 3;  // the call flags
    else if (Blk(o)->type == XOPM || Blk(o)->type == XOPD) it.valence = Blk(o)->type == XOPD ? 2 : 1;
    else if (it.kind == NC_FUNCTION) it.valence = (Blk(o)->flag1 >> 1) & 3;
    else it.valence = (Blk(o)->flag1 & 4) ? 2 : 1;
  }
  return 0;
}

// The result carries a new reference that the caller has to drop; 0 stands for a code, a shared
// variable or a name without a value.
int32_t SymbolValue(PMR* pm, int32_t table, int32_t a) {
  if (a < kFixedArea) return 0;
  uint8_t* e = tableOf(pm, table) + a;
  if (EntryClass(e) == NC_SHARED_VAR) return 0;
  int32_t v = EntryValue(e);
  if (v == 0) return 0;
  if (v < 1 || v >= pm->heap.AREFS) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  RiTake(pm, v, nullptr);
  return v;
}

// Walks the links and returns the record whose target lies below kFixedArea, without taking a
// reference to it. 0 means that the chain ends at something else or that a link could not be
// associated.
int32_t SymbolFindFrom(PMR* pm, int32_t table, int32_t a) {
  for (int depth = 0;; ++depth) {
    if (a < kFixedArea) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    if (depth > kMaxNameLinks) SignalError(pm, MSG_SYSTEM_LIMIT, 7);
    int32_t v = EntryValue(tableOf(pm, table) + a);
    if (v == 0 || Blk(RiAddr(pm, v))->type != XUNR) return 0;
    uint8_t* u = RiAddr(pm, v);
    if (LinkWord(u, kLinkAssocAt) == 0 && ReassociateName(pm, v) != 0) return 0;
    u = RiAddr(pm, v);
    if (LinkWord(u, kLinkEntryAt) < kFixedArea) return v;
    table = LinkWord(u, kLinkTableAt);
    a = LinkWord(u, kLinkEntryAt);
  }
}

static void settingsChanged(PMR* pm, int32_t a) {
  if (a == SV_PW || a == SV_PP || a == SV_FC || a == SV_PR) pm->pt->flags |= SF_STATUS;
}

// ⎕PW takes only an integer scalar from 30 to 254; anything else is ignored without an error.
static bool printWidthOk(PMR* pm, int32_t v) {
  uint8_t* b = RiAddr(pm, v);
  if (Blk(b)->rank != 0 || Blk(b)->type != XI) return false;
  int32_t w = *W32(Blk(b)->data(), 0);
  return w >= 30 && w <= 254;
}

void AssignName(PMR* pm, int32_t a, int32_t v, int32_t table) {
  uint8_t* t = tableOf(pm, table);
  uint8_t cls = EntryClass(t + a);
  if (a >= kFirstNameEntry && cls != NC_EXT_UNRES && cls != NC_SESSION_VAR && cls != NC_EXT_VAR) {
    // A name of this table, no system variable and no association: the usual target.
    AssignPlainName(pm, a, v, table);
    return;
  }
  for (int depth = 0; EntryClass(t + a) == NC_EXT_UNRES; ++depth) {
    if (depth > kMaxNameLinks) SignalError(pm, MSG_SYSTEM_LIMIT, 7);
    uint8_t* u = RiAddr(pm, EntryValue(t + a));
    table = LinkWord(u, kLinkTableAt);
    a = LinkWord(u, kLinkEntryAt);
    t = tableOf(pm, table);
  }
  uint8_t* e = t + a;
  if (EntryClass(e) == NC_SESSION_VAR) {
    DescribeRi(pm, pm->desc->work, v);
    SetSessionVariable(pm, a, pm->desc->work);
    return;
  }
  if (EntryClass(e) == NC_EXT_VAR) {
    AssociatedArrayOperation(pm, EntryValue(e), 1, 0, v);
    return;
  }
  if (a == SV_PW) {
    if (!printWidthOk(pm, v)) return;
    static const uint8_t pwname[3] = {0x90, 'P', 'W'};
    // pm->sv->pw is a copy of the print width, left alone while a function on the stack has the
    // name as a local. The entry itself is set below either way.
    if (!IsLocalName(pm, pwname, 3, 1)) pm->sv->pw = int16_t(*W32(Blk(RiAddr(pm, v))->data(), 0));
  }
  settingsChanged(pm, a);
  t = tableOf(pm, table);
  e = t + a;
  // The old value is read first and dropped last, so the entry already names the new value by the
  // time the old one can be freed.
  int32_t old = EntryValue(e);
  RiTake(pm, v, nullptr);
  t = tableOf(pm, table);
  EntryValue(t + a) = v;
  if (IsNamespaceFlagged(t)) EntryFlags(t + a) |= kSeImageBits;
  if (old > 0 && old != v) RiDrop(pm, old);
  pm->an.execflags |= XF_ASSIGNED;
}

// Works on the active table, follows no links and overwrites the entry's old value without
// dropping it, so the caller has to have kept or released that value.
void BindName(PMR* pm, int32_t a, int32_t v) {
  uint8_t* e = pm->heap.AST + a;
  if (EntryClass(e) == NC_SESSION_VAR) {
    DescribeRi(pm, pm->desc->work, v);
    SetSessionVariable(pm, a, pm->desc->work);
    return;
  }
  if (a == SV_PW && !printWidthOk(pm, v)) return;
  settingsChanged(pm, a);
  RiTake(pm, v, nullptr);
  EntryValue(pm->heap.AST + a) = v;
  if (IsNamespaceFlagged(pm->heap.AST)) EntryFlags(pm->heap.AST + a) |= kSeImageBits;
}

// Looks through the function frames of the whole stack, not just the top one. A check of 0 answers
// no at once.
int IsLocalName(PMR* pm, const uint8_t* name, int len, int check) {
  if (!check) return 0;
  for (int32_t i = 1; i <= pm->heap.stacktop; ++i) {
    uint8_t* x = RiAddr(pm, StackSlotWord(pm->heap.ASTK, i));
    if (Blk(x)->type != XXFN) continue;
    int32_t n = FrameWord(x, kFrLocals);
    int32_t tr = FrameWord(x, kTableAt);
    uint8_t* t = tr > 0 ? RiAddr(pm, tr) : pm->heap.AST;
    for (int32_t k = n - 1; k >= 0; --k) {
      uint8_t* e = t + LocalEntry(FrameLocal(x, k));
      if (EntryLength(e) == len && memcmp(EntryName(e), name, size_t(len)) == 0) return 1;
    }
  }
  return 0;
}

// The descriptor serves as a record of the entry rather than of an array: nelm takes the next
// entry's offset, type the class, rank the name length and dims the name's bytes.
void ResolveName(PMR* pm, Descriptor* d, int32_t a, int follow) {
  uint8_t* t = pm->heap.AST;
  if (a < kFixedArea) {
    d->nelm = *W32(t, a);
    return;
  }
  for (int depth = 0; follow && EntryClass(t + a) == NC_EXT_UNRES; ++depth) {
    if (depth > kMaxNameLinks) SignalError(pm, MSG_SYSTEM_LIMIT, 7);
    uint8_t* u = RiAddr(pm, EntryValue(t + a));
    int32_t tr = LinkWord(u, kLinkTableAt);
    if (tr <= 0) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    if (LinkWord(u, kLinkEntryAt) < kFixedArea) {
      d->nelm = *W32(t, a);
      return;
    }
    if (RiAddr(pm, tr) != pm->heap.AST) {
      if (pm->trace & TR_NAMESPACE) TraceNamespaceSwitch(pm, "SPBO.820 resolving xunr ", tr, 1);
      // The offset in a link counts only within the link's own table, so that table becomes the
      // active one, and it stays so on return.
      pm->heap.AST = RiAddr(pm, tr);
    }
    a = LinkWord(u, kLinkEntryAt);
    t = pm->heap.AST;
  }
  uint8_t* e = t + a;
  d->ri = EntryValue(e);
  d->nelm = EntryNext(e);
  d->type = EntryClass(e);
  d->rank = EntryLength(e);
  d->flag[0] = EntryFlags(e);
  memcpy(d->dims, EntryName(e), EntryLength(e));
}

void ResizeSymbolTable(PMR* pm, uint32_t n) {
  uint8_t* t = pm->heap.AST;
  uint32_t size = Blk(t)->size;
  // Taken before the block can move. At the end the reference table's entry for it is brought in
  // line with the block's address and size.
  int32_t r = Owner(t);
  if (n < size) {
    n = round16(n);
    CutOrFree(pm, t + n, size - n);
    if (t + n < pm->heap.ALM) Blk(t + n)->type = 0;
    Blk(t)->size = n;
  } else if (n > size) {
    uint8_t* nb;
    int rc = XPND(pm, t, &nb, n - size);
    if (rc) SignalError(pm, rc, 0);
    pm->heap.AST = nb;
  }
  RiEnt(pm, r)->off = int32_t(pm->heap.AST - pm->heap.AM);
  RiEnt(pm, r)->size = int32_t(Blk(pm->heap.AST)->size);
}

void BuildStrand(PMR* pm, int32_t& right, uint8_t& rightMark, int32_t& strand, uint8_t& strandMark) {
  if (right <= 0 || strand <= 0) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  for (int32_t* slot : {&right, &strand}) {
    if (Blk(RiAddr(pm, *slot))->type == XVRA) {
      int32_t v = GetAssociatedVariable(pm, *slot, XVRA);
      RiDrop(pm, *slot);
      *slot = v;
    }
  }
  // Mark z splices the items of either side, and w those of the right only; with any other mark
  // the value goes in as one item.
  bool spliceStrand = strandMark == 'z';
  bool spliceRight = rightMark == 'w' || rightMark == 'z';
  int32_t vec;
  // A vector already being built is added to where it is. Joining C A B from the right stores B,
  // then A, then C.
  if (rightMark == 'w' && building(pm, right)) {
    vec = right;
  } else {
    // Until the state holds it, the new vector is a temporary of the step, and so are the items
    // made for it: an error releases them together.
    vec = newBuilding(pm, itemCount(pm, right, spliceRight) + itemCount(pm, strand, spliceStrand));
    appendReversed(pm, vec, right, spliceRight, false);
    int32_t old = right;
    right = vec;
    rightMark = 'w';
    RiDrop(pm, old);
    pm->heap.tempmark = pm->heap.ALM;
  }
  // A full vector of 8 that gets one more needs 9, and its replacement has room for 18.
  int64_t need = Blk(RiAddr(pm, vec))->nelm + itemCount(pm, strand, spliceStrand);
  if (need > capacityOf(RiAddr(pm, vec))) {
    int32_t bigger = newBuilding(pm, need);
    uint8_t* from = RiAddr(pm, vec);
    uint8_t* to = RiAddr(pm, bigger);
    int32_t n = Blk(from)->nelm;
    memcpy(to + 20, from + 20, 4 * size_t(n));
    Blk(to)->nelm = n;
    *W32(to, 16) = n;
    // The items moved: the old block must not release them (an empty vector holds one).
    Blk(from)->nelm = 0;
    *W32(from, 20) = 0;
    right = bigger;
    rightMark = 'w';
    RiDrop(pm, vec);
    vec = bigger;
    pm->heap.tempmark = pm->heap.ALM;
  }
  appendReversed(pm, vec, strand, spliceStrand, true);
  int32_t old = strand;
  // The slot is cleared before its reference is dropped, so it does not name a released strand.
  strand = 0;
  strandMark = 0;
  RiDrop(pm, old);
  right = vec;
  rightMark = 'w';
  pm->an.lastmark = 0;
  pm->heap.tempmark = pm->heap.ALM;
}

void FinishStrand(PMR* pm, int32_t ri) {
  if (ri <= 0 || !building(pm, ri)) return;
  uint8_t* b = RiAddr(pm, ri);
  int32_t n = Blk(b)->nelm;
  std::reverse(reinterpret_cast<int32_t*>(b + 20), reinterpret_cast<int32_t*>(b + 20) + n);
  Blk(b)->flag2 &= uint8_t(~kBuilding);
  // An empty vector keeps one slot for its prototype. With 4 items 36 bytes are used, rounded to
  // 48, and what lies beyond is cut off the block.
  uint32_t used = round16(uint32_t(20 + 4 * std::max(n, 1)));
  if (used < Blk(b)->size) {
    CutOrFree(pm, b + used, Blk(b)->size - used);
    Blk(b)->size = used;
    RiEnt(pm, ri)->size = int32_t(used);
  }
  Normalize(pm, ri);
  pm->heap.tempmark = pm->heap.ALM;
}

}  // namespace kalo
