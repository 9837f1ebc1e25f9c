// Selective specification. The target is changed in place only once it is private to the
// specification: a value that anybody else holds is copied first, and every holder the
// specification accounts for (the name's entry or the picked item's slot, and the element's own
// words) is pointed to the copy, so other holders of the old value never see the change.
#include "selspec.h"

#include "../analyser/dispatch.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "../analyser/xstack.h"
#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/symtab.h"
#include "search_util.h"
#include "shape_util.h"

namespace kalo {

namespace {

int32_t* word(uint8_t* e, int off) { return W32(e, off); }
int32_t target(uint8_t* e) { return SavedRight(e); }
int32_t* itemSlot(PMR* pm, int32_t container, int64_t k) {
  return reinterpret_cast<int32_t*>(sx::Data(pm, container)) + k;
}
uint8_t* entryOf(PMR* pm, uint8_t* e) { return RiAddr(pm, *word(e, kTableAt)) + *word(e, kSpEntry); }

// Simple types a store can work in: a progression is stored as integers.
int storeType(int t) { return t == XAPV ? int(XI) : t; }

// Blocks made so far belong to the target or the element now: an error later in the same step
// must not release them as temporaries.
void keepAllocated(PMR* pm) { pm->heap.tempmark = pm->heap.ALM; }

int32_t intScalar(PMR* pm, int32_t v) { return Owner(MakeIntegerScalar(pm, v)); }

// Item k of a private nested array becomes `item` (one reference taken); the old one goes.
void putItem(PMR* pm, int32_t a, int64_t k, int32_t item) {
  RiTake(pm, item, nullptr);
  int32_t* slot = itemSlot(pm, a, k);
  int32_t old = *slot;
  *slot = item;
  if (old > 0) RiDrop(pm, old);
}

// How many references the specification itself accounts for on the current target.
int32_t ownHolders(PMR* pm, uint8_t* e, int32_t t) {
  int32_t n = 1;  // the saved right slot
  if (*word(e, kSpContainer) == t) ++n;
  if (*word(e, kSpRoot) == t) ++n;
  int32_t c = *word(e, kSpContainer);
  if (c > 0) {
    if (*itemSlot(pm, c, *word(e, kSpIndex)) == t) ++n;
  } else if (EntryValue(entryOf(pm, e)) == t) {
    ++n;
  }
  return n;
}

// Points every holder of the current target to `nt` (the caller keeps its own reference).
void replaceTarget(PMR* pm, int32_t nt) {
  uint8_t* e = SelectiveElement(pm);
  int32_t old = target(e);
  int32_t c = *word(e, kSpContainer);
  if (c > 0) {
    int32_t* slot = itemSlot(pm, c, *word(e, kSpIndex));
    if (*slot == old) {
      RiTake(pm, nt, nullptr);
      *slot = nt;
      RiDrop(pm, old);
    }
  } else {
    if (EntryValue(entryOf(pm, e)) == old) AssignName(pm, *word(e, kSpEntry), nt, *word(e, kTableAt));
    e = SelectiveElement(pm);
    if (*word(e, kSpRoot) == old) {
      RiTake(pm, nt, nullptr);
      *word(e, kSpRoot) = nt;
      RiDrop(pm, old);
    }
  }
  e = SelectiveElement(pm);
  RiTake(pm, nt, nullptr);
  SavedRight(e) = nt;
  RiDrop(pm, old);
  keepAllocated(pm);
}

void unshareTarget(PMR* pm) {
  uint8_t* e = SelectiveElement(pm);
  int32_t t = target(e);
  if (RiCount(pm, t) <= ownHolders(pm, e, t)) return;
  int32_t copy = FetchValue(pm, t);
  if (!copy) SignalError(pm, MSG_WS_FULL, 0);
  replaceTarget(pm, copy);
  RiDrop(pm, copy);
}

// Makes every nested item under a private array private too, so that stores reach no one else.
void unshareItems(PMR* pm, int32_t root) {
  std::vector<int32_t> work{root};
  while (!work.empty()) {
    int32_t a = work.back();
    work.pop_back();
    if (sx::Hdr(pm, a)->type != XPTR) continue;
    int64_t n = sx::Hdr(pm, a)->nelm;
    for (int64_t k = 0; k < n; ++k) {
      int32_t it = *itemSlot(pm, a, k);
      if (RiCount(pm, it) > 1) {
        int32_t copy = FetchValue(pm, it);
        if (!copy) SignalError(pm, MSG_WS_FULL, 0);
        *itemSlot(pm, a, k) = copy;
        RiDrop(pm, it);
        it = copy;
        keepAllocated(pm);
      }
      work.push_back(it);
    }
  }
}

// The current target becomes its item k (a pick descending one level).
void descend(PMR* pm, int64_t k) {
  unshareTarget(pm);
  uint8_t* e = SelectiveElement(pm);
  int32_t t = target(e);
  int32_t oldc = *word(e, kSpContainer);
  RiTake(pm, t, nullptr);
  *word(e, kSpContainer) = t;
  *word(e, kSpIndex) = int32_t(k);
  if (oldc > 0) RiDrop(pm, oldc);
  int32_t item = *itemSlot(pm, t, k);
  RiTake(pm, item, nullptr);
  SavedRight(e) = item;
  RiDrop(pm, t);
  unshareTarget(pm);
  keepAllocated(pm);
}

// Positions of a selection result, 0-based (-1: a fill position that selects nothing).
std::vector<int64_t> positionsOf(PMR* pm, int32_t p) {
  std::vector<int32_t> v;
  if (!sx::ToInts(pm, p, v)) SignalError(pm, MSG_INDEX, 0);
  std::vector<int64_t> out(v.size());
  for (size_t k = 0; k < v.size(); ++k) out[k] = int64_t(v[k]) - 1;
  return out;
}

// The value must have the selection's shape once axes of length 1 are passed over on both
// sides; a one-element value goes to every position.
bool conform(PMR* pm, int32_t p, int32_t v) {
  if (sx::Hdr(pm, v)->nelm == 1) return true;
  std::vector<int32_t> sp = sx::ShapeOf(pm, p), sv = sx::ShapeOf(pm, v);
  auto longer = [](const std::vector<int32_t>& s) {
    return std::count_if(s.begin(), s.end(), [](int32_t d) { return d > 1; });
  };
  int i = int(sp.size()) - 1, j = int(sv.size()) - 1;
  while (true) {
    while (i >= 0 && sp[size_t(i)] == 1) --i;
    while (j >= 0 && sv[size_t(j)] == 1) --j;
    if (i < 0 && j < 0) return false;
    if (i < 0 || j < 0) SignalError(pm, MSG_RANK, 0);
    if (sp[size_t(i)] != sv[size_t(j)]) SignalError(pm, longer(sp) == longer(sv) ? MSG_LENGTH : MSG_RANK, 0);
    --i, --j;
  }
}

// Stores the elements of v (or its one element everywhere) at the positions of the target.
void storePositions(PMR* pm, const std::vector<int64_t>& pos, int32_t v, bool extend) {
  if (std::none_of(pos.begin(), pos.end(), [](int64_t p) { return p >= 0; })) return;
  sx::Held held{pm, {}};
  int tt = sx::Hdr(pm, target(SelectiveElement(pm)))->type;
  int nt = ResultTypeOfPair(pm, storeType(tt), storeType(sx::Hdr(pm, v)->type));
  if (nt != tt) {
    int32_t conv = sx::ConvertTo(pm, target(SelectiveElement(pm)), nt);
    held.refs.push_back(conv);
    replaceTarget(pm, conv);
  } else {
    unshareTarget(pm);
  }
  int32_t val = sx::ConvertTo(pm, v, nt);
  held.refs.push_back(val);
  int32_t t = target(SelectiveElement(pm));
  for (size_t k = 0; k < pos.size(); ++k) {
    int64_t p = pos[k];
    if (p < 0) continue;
    int64_t src = extend ? 0 : int64_t(k);
    if (nt == XPTR) {
      putItem(pm, t, p, *itemSlot(pm, val, src));
    } else {
      sx::CopyOne(nt, sx::Data(pm, t), p, sx::Data(pm, val), src);
    }
  }
  // Items made for the value are the target's too now: WS FULL while the target is normalised
  // must leave them to the target rather than free them as temporaries.
  keepAllocated(pm);
  Normalize(pm, t);
}

// Replaces the item at position p of the current target by v whole.
void replaceItem(PMR* pm, int64_t p, int32_t v) {
  if (p < 0) return;
  sx::Held held{pm, {}};
  if (sx::Hdr(pm, target(SelectiveElement(pm)))->type != XPTR) {
    int32_t conv = sx::ConvertTo(pm, target(SelectiveElement(pm)), XPTR);
    held.refs.push_back(conv);
    replaceTarget(pm, conv);
  }
  unshareTarget(pm);
  int32_t t = target(SelectiveElement(pm));
  putItem(pm, t, p, v);
  Normalize(pm, t);
}

// Replaces item k of a private container by v whole.
void replaceContainerItem(PMR* pm, int32_t c, int64_t k, int32_t v) {
  putItem(pm, c, k, v);
  Normalize(pm, c);
}

// One simple array of the enlisted target: where it sits and how many elements it gives.
struct Leaf {
  int32_t container;
  int64_t slot;
  int64_t count;
};

// The simple arrays under a nested array in enlist order (empty arrays give nothing).
void collectLeaves(PMR* pm, int32_t a, std::vector<Leaf>& out) {
  struct F {
    int32_t ri;
    int64_t k, n;
  };
  std::vector<F> st{{a, 0, sx::Hdr(pm, a)->nelm}};
  while (!st.empty()) {
    F& f = st.back();
    if (f.k >= f.n) {
      st.pop_back();
      continue;
    }
    int64_t k = f.k++;
    int32_t parent = f.ri;
    int32_t it = *itemSlot(pm, parent, k);
    MEntry* h = sx::Hdr(pm, it);
    if (h->type == XPTR) {
      if (st.size() > 180) SignalError(pm, MSG_SYSTEM_LIMIT, 10);
      st.push_back({it, 0, h->nelm});
    } else if (h->nelm > 0) {
      out.push_back({parent, k, h->nelm});
    }
  }
}

int64_t enlistCount(PMR* pm, int32_t a) {
  if (sx::Hdr(pm, a)->type != XPTR) return sx::Hdr(pm, a)->nelm;
  std::vector<Leaf> leaves;
  collectLeaves(pm, a, leaves);
  int64_t n = 0;
  for (const Leaf& l : leaves) n += l.count;
  return n;
}

// The store through ∊: each position names an element of the enlisted target. Positions are
// applied in ravel order, so of two equal positions the later one wins, as in every other form.
void specenlist(PMR* pm, int32_t p, int32_t v) {
  uint8_t* e = SelectiveElement(pm);
  if (e[kSpKind] > 1) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  std::vector<int64_t> pos = positionsOf(pm, p);
  bool extend = conform(pm, p, v);
  unshareTarget(pm);
  int32_t t = target(SelectiveElement(pm));
  unshareItems(pm, t);
  std::vector<Leaf> leaves;
  collectLeaves(pm, t, leaves);
  std::vector<int64_t> start(leaves.size() + 1, 0);
  for (size_t k = 0; k < leaves.size(); ++k) start[k + 1] = start[k] + leaves[k].count;
  sx::Held held{pm, {}};
  int vt = storeType(sx::Hdr(pm, v)->type);
  std::vector<int32_t> valueAs(8, 0);  // v converted to each leaf type met
  for (size_t k = 0; k < pos.size(); ++k) {
    int64_t n = pos[k];
    if (n < 0) continue;
    if (n >= start.back()) SignalError(pm, MSG_LENGTH, 0);
    size_t li = size_t(std::upper_bound(start.begin(), start.end(), n) - start.begin() - 1);
    const Leaf& l = leaves[li];
    int64_t j = n - start[li];
    int64_t src = extend ? 0 : int64_t(k);
    int32_t leaf = *itemSlot(pm, l.container, l.slot);
    int lt = sx::Hdr(pm, leaf)->type;
    int nt = ResultTypeOfPair(pm, storeType(lt), vt);
    if (nt != lt) {
      int32_t conv = sx::ConvertTo(pm, leaf, nt);
      *itemSlot(pm, l.container, l.slot) = conv;
      RiDrop(pm, leaf);
      leaf = conv;
      keepAllocated(pm);
    }
    if (!valueAs[size_t(nt)]) {
      valueAs[size_t(nt)] = sx::ConvertTo(pm, v, nt);
      held.refs.push_back(valueAs[size_t(nt)]);
    }
    int32_t val = valueAs[size_t(nt)];
    if (nt == XPTR) {
      putItem(pm, leaf, j, *itemSlot(pm, val, src));
    } else {
      sx::CopyOne(nt, sx::Data(pm, leaf), j, sx::Data(pm, val), src);
    }
  }
  NormalizeDeep(pm, target(SelectiveElement(pm)));
}

// One level of a pick (or first) inside a target at position k of the current target's
// positions; `last` for the final level. Returns what the selection goes on with.
int32_t pickLevel(PMR* pm, int64_t k, bool last) {
  uint8_t* e = SelectiveElement(pm);
  e[kSpKind] = 1;
  bool nested = !e[kSpEnlist] && sx::Hdr(pm, target(e))->type == XPTR;
  if (k < 0 || !nested) {
    // A simple target (or enlist positions): the result is the position itself.
    if (!last) SignalError(pm, k < 0 ? MSG_INDEX : MSG_RANK, 0);
    return intScalar(pm, int32_t(k + 1));
  }
  descend(pm, k);
  e = SelectiveElement(pm);
  if (last) e[kSpKind] = 2;
  return PositionArray(pm, target(e));
}

}  // namespace

static int32_t positionArray(PMR* pm, int32_t v) {
  MEntry* h = sx::Hdr(pm, v);
  int64_t n = h->nelm;
  int rank = h->rank;
  if (rank == 1) {
    uint8_t* z = AllocArray(pm, n, 1, XAPV);
    if (!z) SignalError(pm, MSG_WS_FULL, 0);
    *W32(Blk(z)->data(), 0) = 1;
    *W32(Blk(z)->data(), 4) = 1;
    return Owner(z);
  }
  std::vector<int32_t> dims = sx::ShapeOf(pm, v);
  int32_t z = sx::NewArray(pm, n, rank, dims.data(), XI);
  uint8_t* d = sx::Data(pm, z);
  for (int64_t i = 0; i < n; ++i) {
    int32_t x = int32_t(i + 1);
    memcpy(d + 4 * i, &x, 4);
  }
  return z;
}

static void selectiveStore(PMR* pm, int32_t p, int32_t v) {
  uint8_t* e = TopElement(pm);
  int kind = e[kSpKind];
  bool wholeName = false;
  if (e[kSpEnlist]) {
    specenlist(pm, p, v);
  } else if (kind == 0 || kind == 1) {
    std::vector<int64_t> pos = positionsOf(pm, p);
    int32_t t = target(e);
    bool simpleScalar = sx::Hdr(pm, v)->type != XPTR && sx::Hdr(pm, v)->rank == 0;
    int tt = sx::Hdr(pm, t)->type;
    bool positional = kind == 0 || (simpleScalar && tt != XPTR &&
                                    ResultTypeOfPair(pm, storeType(tt), storeType(sx::Hdr(pm, v)->type)) != XPTR);
    if (positional) {
      bool extend = conform(pm, p, v);
      storePositions(pm, pos, v, extend);
    } else {
      if (pos.size() != 1) SignalError(pm, MSG_SYSTEM_ERROR, 0);
      replaceItem(pm, pos[0], v);
    }
  } else if (kind == 2 || kind == 3) {
    int32_t c = *word(e, kSpContainer);
    if (c > 0) {
      replaceContainerItem(pm, c, *word(e, kSpIndex), v);
    } else if (kind == 3) {
      if (EntryClass(entryOf(pm, e)) == NC_EXT_VAR) SignalError(pm, MSG_DOMAIN, 0);
      AssignName(pm, *word(e, kSpEntry), v, *word(e, kTableAt));
      wholeName = true;
    } else {
      SignalError(pm, MSG_SYSTEM_ERROR, 0);
    }
  } else {
    SignalError(pm, MSG_SYSTEM_ERROR, 0);
  }
  e = TopElement(pm);
  int32_t root = *word(e, kSpRoot);
  if (!wholeName) {
    if (sx::Hdr(pm, root)->type == XPTR) Normalize(pm, root);
    // A name assigned again inside the target still ends with the changed value.
    if (EntryValue(entryOf(pm, e)) != root) AssignName(pm, *word(e, kSpEntry), root, *word(e, kTableAt));
  }
}

int32_t SelectiveFirst(PMR* pm, int32_t y) {
  uint8_t* e = SelectiveElement(pm);
  if (sx::Hdr(pm, y)->nelm == 0) {
    e[kSpKind] = 1;
    return intScalar(pm, 0);
  }
  ArrayView yv(pm, y);
  if (!yv.intlike()) SignalError(pm, MSG_DOMAIN, 0);
  int32_t q = int32_t(yv.integer(0));
  e = SelectiveElement(pm);
  if (e[kSpEnlist]) {
    e[kSpKind] = 1;
    return intScalar(pm, q);
  }
  return pickLevel(pm, int64_t(q) - 1, true);
}

int32_t SelectivePick(PMR* pm, int32_t path, int32_t y) {
  int io = GetIndexOrigin(pm);
  ArrayView x(pm, path);
  if (x.rank > 1) SignalError(pm, MSG_RANK, 0);
  if (x.chars()) SignalError(pm, MSG_DOMAIN, 0);
  if (x.type != XPTR && !x.intlike() && x.n > 512) SignalError(pm, MSG_SYSTEM_LIMIT, 10);
  uint8_t* e = SelectiveElement(pm);
  if (x.n == 0) {
    // An empty path replaces the whole current target.
    if (!e[kSpEnlist]) e[kSpKind] = 3;
    RiTake(pm, y, nullptr);
    return y;
  }
  sx::Held held{pm, {}};
  int32_t c = y;  // positions of the current target
  auto whole = [&](const Elem& el, int err) -> int64_t {
    if (el.kind != 0 || el.im != 0) SignalError(pm, err, 0);
    double r = el.re;
    if (r != std::floor(r) || !(std::fabs(r) < 9.2e18)) SignalError(pm, err, 0);
    return int64_t(r);
  };
  for (int64_t s = 0; s < x.n; ++s) {
    x.refresh();  // the previous level allocated
    ArrayView cv(pm, c);
    if (cv.n > 0 && !cv.intlike()) SignalError(pm, MSG_DOMAIN, 0);
    int64_t pos = 0;
    if (x.type == XPTR) {
      ArrayView iv(pm, x.item(s));
      if (iv.rank > 1 || iv.n != cv.rank) SignalError(pm, MSG_RANK, 0);
      for (int a = 0; a < cv.rank; ++a) {
        int64_t v = whole(ElemAt(iv, a), MSG_DOMAIN) - io;
        if (v < 0 || v >= cv.dims[a]) SignalError(pm, MSG_INDEX, 0);
        pos = pos * cv.dims[a] + v;
      }
    } else {
      if (cv.rank != 1) SignalError(pm, MSG_RANK, 0);
      pos = whole(ElemAt(x, s), MSG_INDEX) - io;
      if (pos < 0 || pos >= cv.n) SignalError(pm, MSG_INDEX, 0);
    }
    // In a target the elements are positions; translate through them.
    int64_t k = int64_t(cv.integer(pos)) - 1;
    if (e = SelectiveElement(pm), e[kSpEnlist]) {
      if (s + 1 < x.n) SignalError(pm, MSG_RANK, 0);
      e[kSpKind] = 1;
      c = intScalar(pm, int32_t(k + 1));
    } else {
      c = pickLevel(pm, k, s + 1 == x.n);
    }
    held.refs.push_back(c);
  }
  held.refs.pop_back();
  return c;
}

int32_t SelectiveEnlist(PMR* pm, int32_t y) {
  uint8_t* e = SelectiveElement(pm);
  int32_t t = target(e);
  if (e[kSpEnlist] || sx::Hdr(pm, t)->type != XPTR) return 0;
  // The positions, in the enlisted target, of the elements under the selected items.
  std::vector<int64_t> items = positionsOf(pm, y);
  int64_t n = sx::Hdr(pm, t)->nelm;
  std::vector<int64_t> start(size_t(n) + 1, 0);
  for (int64_t k = 0; k < n; ++k) start[size_t(k + 1)] = start[size_t(k)] + enlistCount(pm, *itemSlot(pm, t, k));
  std::vector<int32_t> out;
  for (int64_t k : items) {
    if (k < 0) continue;
    for (int64_t j = start[size_t(k)]; j < start[size_t(k + 1)]; ++j) out.push_back(int32_t(j + 1));
  }
  int32_t dim = int32_t(out.size());
  int32_t z = sx::NewArray(pm, int64_t(out.size()), 1, &dim, XI);
  if (!out.empty()) memcpy(sx::Data(pm, z), out.data(), 4 * out.size());
  Normalize(pm, z);
  e = SelectiveElement(pm);
  e[kSpEnlist] = 1;
  return z;
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  PositionArray.fn = positionArray;
  SelectiveStore.fn = selectiveStore;
  return true;
}();

}  // namespace kalo
