// Shape and structure: ⍴ (shape, reshape), , (ravel, with an axis), ⍳ (interval), ≡ (depth)
// and ↑ (first).
#include <algorithm>
#include <cmath>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../heap/assocsvc.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "selspec.h"
#include "shape_util.h"

namespace kalo {

using namespace sx;

namespace {

// An associated variable's value in its place (counted); otherwise the array with a reference.
int32_t ValueOfArg(PMR* pm, int32_t ri) {
  if (Hdr(pm, ri)->type == XVRA) return GetAssociatedVariable(pm, ri, XVRA);
  RiTake(pm, ri, nullptr);
  return ri;
}

// The same elements under another shape (count unchanged); a progression stays one only as a
// vector.
int32_t Reshaped(PMR* pm, int32_t ri, int rank, const int32_t* dims) {
  int32_t d[64];
  memcpy(d, dims, 4 * size_t(rank));
  MEntry* h = Hdr(pm, ri);
  // A progression asked for as a vector already has that shape, so the same array is shared with
  // one more reference.
  if (h->type == XAPV && rank == 1) {
    RiTake(pm, ri, nullptr);
    return ri;
  }
  HeldRef held(pm, Plain(pm, ri));  // given back also when an error or interrupt leaves
  int32_t src = held.ri;
  h = Hdr(pm, src);
  int type = h->type;
  int64_t n = h->nelm;
  int32_t z = NewArray(pm, n, rank, d, type);
  // An empty nested array still holds one item, its prototype, which has to travel with the new
  // shape; so at least one item is copied and counted.
  int64_t items = type == XPTR ? std::max<int64_t>(n, 1) : n;
  CopyRun(type, Data(pm, z), 0, Data(pm, src), 0, items);
  if (type == XPTR) TakeItems(pm, z, 0, items);
  return z;
}

}  // namespace

PrimResult Shape(PMR* pm, const PrimCall& c) {
  int32_t y = c.right;
  MEntry* h = Hdr(pm, y);
  if (h->type == XVRA && h->rank > 1) {
    int32_t s = AssociatedArrayOperation(pm, y, 2, 0, 0);
    if (s > 0) {
      return PrimValue(s);
    }
  } else if (h->type == XVRA) {
    AssociatedArrayOperation(pm, y, 12, 0, 0);  // the processor brings the count up to date
    h = Hdr(pm, y);
  }
  int rank = h->rank;
  // The shape goes to a local first, because NewArray may move Y's block and its dims.
  int32_t dims[64];
  if (h->type == XVRA) dims[0] = h->nelm;
  else memcpy(dims, h->dims(), 4 * size_t(rank));
  int32_t one = rank;
  int32_t z = NewArray(pm, rank, 1, &one, XI);
  memcpy(Data(pm, z), dims, 4 * size_t(rank));
  return PrimValue(z);
}

// X is checked and its product bounded before anything is allocated. The result is then filled in
// one of three ways: a prototype alone when it is empty, computed values for a progression, or a
// copy of Y repeated until full.
PrimResult Reshape(PMR* pm, const PrimCall& c) {
  int32_t x = c.left, y = c.right;
  MEntry* hx = Hdr(pm, x);
  if (hx->rank > 1) SignalError(pm, MSG_RANK, 0);
  if (hx->nelm > 64) SignalError(pm, MSG_SYSTEM_LIMIT, 8);
  std::vector<int32_t> dims;
  if (!ToInts(pm, x, dims)) SignalError(pm, MSG_DOMAIN, 0);
  int rank = int(dims.size());
  int32_t count;
  int rc = DimensionProduct(pm, rank, dims.data(), &count);
  if (rc < 0) SignalError(pm, MSG_DOMAIN, 0);
  if (rc > 0) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
  MEntry* hy = Hdr(pm, y);
  int64_t ny = hy->nelm;
  if (count > 0 && ny == 0) SignalError(pm, MSG_DOMAIN, 0);
  int type = hy->type == XAPV ? int(XI) : int(hy->type);
  int32_t z = NewArray(pm, count, rank, dims.data(), type);
  hy = Hdr(pm, y);
  if (count == 0) {
    if (type == XPTR) {
      // NestedFill returns a reference already counted, whereas the slot of an empty Y is only
      // read, so that case takes its own count below. Either way the result owns its prototype.
      int32_t p = ny ? NestedFill(pm, y) : reinterpret_cast<int32_t*>(Data(pm, y))[0];
      if (!ny && p > 0) RiTake(pm, p, nullptr);
      reinterpret_cast<int32_t*>(Data(pm, z))[0] = p;
    }
  } else if (hy->type == XAPV) {
    int32_t start = *W32(hy->data(), 0), inc = *W32(hy->data(), 4);
    int32_t* o = reinterpret_cast<int32_t*>(Data(pm, z));
    // j is the position in Y and lives outside the blocks, so the cycle carries on from one to the
    // next: start 1, inc 1, ny 3 and count 7 give 1 2 3 1 2 3 1.
    int64_t j = 0;
    ByBlocks(pm, 0, count, [&](int64_t from, int64_t to) {
      for (int64_t k = from; k < to; ++k, j = j + 1 == ny ? 0 : j + 1) o[k] = int32_t(start + j * inc);
    });
  } else {
    uint8_t* zd = Data(pm, z);
    int64_t first = std::min<int64_t>(count, ny);
    CopyRun(type, zd, 0, Data(pm, y), 0, first);
    // Cycle by doubling the filled part.
    CopyPoll tick(pm, type);
    for (int64_t have = first; have < count;) {
      // No more than is already filled, so source and target do not overlap, as CopyRun requires.
      // With ny 3 and count 10 the filled part grows 3, 6, 10, the last step copying 4.
      int64_t m = std::min(have, count - have);
      tick(m);
      CopyRun(type, zd, have, zd, 0, m);
      have += m;
    }
    if (type == XPTR) TakeItems(pm, z, 0, count);
  }
  if (count < ny) Normalize(pm, z);
  return PrimValue(z);
}

PrimResult Ravel(PMR* pm, const PrimCall& c) {
  int32_t y = c.right;
  MEntry* h = Hdr(pm, y);
  int rank = h->rank;
  std::vector<int32_t> shape = ShapeOf(pm, y);
  if (!c.axisGiven) {
    if (rank == 1) {
      RiTake(pm, y, nullptr);
      return PrimValue(y);
    }
    int32_t n = h->nelm;
    return PrimValue(Reshaped(pm, y, 1, &n));
  }
  int io = GetIndexOrigin(pm);
  int32_t k = c.axisRi;
  MEntry* hk = Hdr(pm, k);
  int64_t nk = hk->nelm;
  if (nk > 64) SignalError(pm, MSG_AXIS, 0);
  // An empty axis appends a last axis of length 1: shape 2 3 becomes 2 3 1.
  if (nk == 0) {
    if (rank + 1 > 64) SignalError(pm, MSG_SYSTEM_LIMIT, 8);
    shape.push_back(1);
    return PrimValue(Reshaped(pm, y, rank + 1, shape.data()));
  }
  if (hk->type == XF) {
    if (nk != 1) SignalError(pm, MSG_AXIS, 0);
    double kv;
    memcpy(&kv, hk->data(), 8);
    // The new axis goes before the next whole axis. With origin 1, axis 1.5 gives ceil 2 and pos
    // 1, so shape 2 3 becomes 2 1 3; pos equal to rank puts it last.
    double pos = std::ceil(kv) - io;
    if (pos < 0 || pos > rank) SignalError(pm, MSG_AXIS, 0);
    if (rank + 1 > 64) SignalError(pm, MSG_SYSTEM_LIMIT, 8);
    shape.insert(shape.begin() + int(pos), 1);
    return PrimValue(Reshaped(pm, y, rank + 1, shape.data()));
  }
  std::vector<int32_t> ax;
  if (!ToInts(pm, k, ax)) SignalError(pm, MSG_AXIS, 0);
  int64_t a0 = int64_t(ax[0]) - io;
  if (a0 < 0 || a0 >= rank) SignalError(pm, MSG_AXIS, 0);
  // Axes to be joined must rise by exactly one, since only neighbouring axes in order can merge
  // without moving elements.
  for (size_t i = 1; i < ax.size(); ++i)
    if (int64_t(ax[i]) != int64_t(ax[i - 1]) + 1 || int64_t(ax[i]) - io >= rank) SignalError(pm, MSG_AXIS, 0);
  if (ax.size() == 1) {
    RiTake(pm, y, nullptr);
    return PrimValue(y);
  }
  int64_t prod = 1;
  // With origin 1, shape 2 3 4 and axes 1 2, a0 is 0 and prod 6, giving the shape 6 4.
  for (size_t i = 0; i < ax.size(); ++i) prod *= shape[size_t(a0) + i];
  std::vector<int32_t> ns(shape.begin(), shape.begin() + a0);
  ns.push_back(int32_t(prod));
  ns.insert(ns.end(), shape.begin() + a0 + int64_t(ax.size()), shape.end());
  return PrimValue(Reshaped(pm, y, int(ns.size()), ns.data()));
}

PrimResult Interval(PMR* pm, const PrimCall& c) {
  int io = GetIndexOrigin(pm);
  int32_t y = c.right;
  MEntry* h = Hdr(pm, y);
  if (h->rank > 1) SignalError(pm, MSG_RANK, 0);
  if (h->nelm != 1) SignalError(pm, MSG_LENGTH, 0);
  std::vector<int32_t> v;
  if (!ToInts(pm, y, v) || v[0] < 0) SignalError(pm, MSG_DOMAIN, 0);
  // The result is a progression: only its start and step are stored, whatever its length. With
  // origin 1, ⍳4 stands for 1 2 3 4 as start 1 and step 1.
  uint8_t* z = AllocArray(pm, v[0], 1, XAPV);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  *W32(Blk(z)->data(), 0) = io;
  *W32(Blk(z)->data(), 4) = 1;
  return PrimValue(Owner(z));
}

namespace {

// Iterative, so that the nesting limit, not the C stack, bounds the walk.
int DepthOf(PMR* pm, int32_t top) {
  struct Frame {
    int32_t ri;
    int64_t k, n;
    int best;
  };
  std::vector<Frame> st;
  // The depth of a simple array, or -1 after pushing a nested one.
  auto enter = [&](int32_t ri) {
    if (st.size() > 180) SignalError(pm, MSG_SYSTEM_LIMIT, 10);
    MEntry* h = Hdr(pm, ri);
    if (h->type != XPTR) return h->rank == 0 ? 0 : 1;
    // An empty nested array gets one visit, to its prototype, which therefore counts towards its
    // depth.
    st.push_back(Frame{ri, 0, std::max<int64_t>(h->nelm, 1), 0});
    return -1;
  };
  int d = enter(top);
  while (!st.empty()) {
    Frame& f = st.back();
    if (f.k < f.n) {
      int32_t it = reinterpret_cast<int32_t*>(Data(pm, f.ri))[f.k++];
      if (it <= 0) continue;
      // A push inside enter may reallocate st, so f is not used after this call.
      int c = enter(it);
      if (c >= 0) st.back().best = std::max(st.back().best, c);
      continue;
    }
    // With its items done, this level is one deeper than its deepest item and passes that to the
    // frame beneath. An array holding a scalar and a simple vector has best 1 and depth 2.
    d = 1 + f.best;
    st.pop_back();
    if (!st.empty()) st.back().best = std::max(st.back().best, d);
  }
  return d;
}

}  // namespace

PrimResult Depth(PMR* pm, const PrimCall& c) {
  int32_t y = ValueOfArg(pm, c.right);
  int d = DepthOf(pm, y);
  RiDrop(pm, y);
  uint8_t* z = MakeIntegerScalar(pm, d);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  return PrimValue(Owner(z));
}

PrimResult First(PMR* pm, const PrimCall& c) {
  if (c.mode == 'R') {
    return PrimValue(SelectiveFirst(pm, c.right));
  }
  HeldRef held(pm, ValueOfArg(pm, c.right));  // given back also when the result finds no room
  int32_t y = held.ri;
  MEntry* h = Hdr(pm, y);
  int32_t z;
  if (h->type == XPTR) {
    // Slot 0 holds the first item or, in an empty array, the prototype, so neither case needs a
    // test. The result takes its own reference because held gives back the array's.
    z = reinterpret_cast<int32_t*>(h->data())[0];
    RiTake(pm, z, nullptr);
  } else {
    int type = h->type == XAPV ? int(XI) : int(h->type);
    int64_t n = h->nelm;
    z = NewArray(pm, 1, 0, nullptr, type);
    h = Hdr(pm, y);
    if (n == 0) FillRun(type, Data(pm, z), 0, 1);
    else if (h->type == XAPV) *W32(Data(pm, z), 0) = *W32(h->data(), 0);
    else CopyOne(type, Data(pm, z), 0, h->data(), 0);
  }
  return PrimValue(z);
}

}  // namespace kalo
