// Scalar functions on nested arrays: applied item by item at every depth.
#include <algorithm>

#include "names.h"
#include "objects.h"
#include "scalar.h"
#include "scalar_internal.h"

namespace kalo {

namespace {

constexpr int kMaxDepth = 180;
thread_local int gDepth = 0;

struct DepthGuard {
  PMR* pm;
  explicit DepthGuard(PMR* p) : pm(p) {
    if (++gDepth > kMaxDepth) {
      gDepth = 0;
      SignalError(pm, MSG_SYSTEM_LIMIT, 10);
    }
  }
  ~DepthGuard() {
    if (gDepth > 0) --gDepth;
  }
};


// The prototype of an argument's items, counted: a simple argument's is 0 or blank.
int32_t protoOf(PMR* pm, int32_t ri) {
  MEntry* h = Blk(RiAddr(pm, ri));
  if (h->type == XPTR) return MakePrototype(pm, *W32(h->data(), 0));
  bool chr = IsCharType(h->type);
  uint8_t* z = AllocArray(pm, 1, 0, chr ? XC : XB);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  Blk(z)->data()[0] = chr ? ' ' : 0;
  return Owner(z);
}

// An empty nested result of the shape of `shapeRi`, its prototype still to be stored. It is made
// before the prototype so that an error unwinding releases the prototype with it, not twice.
int32_t emptyNested(PMR* pm, int32_t shapeRi) {
  int rank = Blk(RiAddr(pm, shapeRi))->rank;
  uint8_t* z = AllocArray(pm, 0, rank, XPTR);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  memcpy(Blk(z)->dims(), Blk(RiAddr(pm, shapeRi))->dims(), 4 * size_t(rank));
  return Owner(z);
}

}  // namespace

int32_t PervadeDyadic(PMR* pm, int fn, int32_t lri, int32_t rri, bool keepDone) {
  DepthGuard g(pm);
  MEntry* l = Blk(RiAddr(pm, lri));
  MEntry* r = Blk(RiAddr(pm, rri));
  bool ls = l->rank <= 1 && l->nelm == 1, rs = r->rank <= 1 && r->nelm == 1;
  int32_t shapeRi;
  if (!ls && !rs) {
    if (l->rank != r->rank) SignalError(pm, MSG_RANK, 0);
    if (memcmp(l->dims(), r->dims(), 4 * size_t(l->rank))) SignalError(pm, MSG_LENGTH, 0);
    shapeRi = lri;
  } else if (ls != rs) {
    shapeRi = ls ? rri : lri;
  } else {
    shapeRi = l->rank > r->rank ? lri : rri;
  }
  int64_t n = Blk(RiAddr(pm, shapeRi))->nelm;
  int rank = Blk(RiAddr(pm, shapeRi))->rank;
  if (n == 0) {
    // No items: the prototype comes from ≠ on the arguments' prototypes, which checks that they
    // conform and keeps their structure with zeros.
    // (Temporaries made here are released by the error unwinding, like the items' below.)
    int32_t zri = emptyNested(pm, shapeRi);
    int32_t pl = protoOf(pm, lri), pr = protoOf(pm, rri);
    int32_t v = ScalarDyadicValue(pm, SF_NE, pl, pr, false);
    RiDrop(pm, pl);
    RiDrop(pm, pr);
    int32_t zero = Owner(FillLike(pm, v, XB, 0));
    RiDrop(pm, v);
    *W32(Blk(RiAddr(pm, zri))->data(), 0) = zero;
    return zri;
  }
  uint8_t* z = AllocArray(pm, n, rank, XPTR);
  int32_t zri = Owner(z);
  memcpy(Blk(z)->dims(), Blk(RiAddr(pm, shapeRi))->dims(), 4 * size_t(rank));
  for (int64_t k = 0; k < n; ++k) {
    int32_t a = ItemOf(pm, lri, ls ? 0 : k), b = ItemOf(pm, rri, rs ? 0 : k);
    int32_t v = ScalarDyadicValue(pm, fn, a, b, keepDone);
    RiDrop(pm, a);
    RiDrop(pm, b);
    *W32(Blk(RiAddr(pm, zri))->data(), int(4 * k)) = v;
  }
  return zri;
}

int32_t PervadeMonadic(PMR* pm, int row, int32_t ri) {
  DepthGuard g(pm);
  MEntry* h = Blk(RiAddr(pm, ri));
  int64_t n = h->nelm;
  int rank = h->rank;
  if (n == 0) {
    int32_t zri = emptyNested(pm, ri);
    int32_t p = protoOf(pm, ri);
    int32_t zero = Owner(FillLike(pm, p, XB, 0));
    RiDrop(pm, p);
    *W32(Blk(RiAddr(pm, zri))->data(), 0) = zero;
    return zri;
  }
  uint8_t* z = AllocArray(pm, n, rank, XPTR);
  int32_t zri = Owner(z);
  memcpy(Blk(z)->dims(), Blk(RiAddr(pm, ri))->dims(), 4 * size_t(rank));
  for (int64_t k = 0; k < n; ++k) {
    int32_t a = ItemOf(pm, ri, k);
    int32_t v = ScalarMonadicValue(pm, row, a);
    RiDrop(pm, a);
    *W32(Blk(RiAddr(pm, zri))->data(), int(4 * k)) = v;
  }
  return zri;
}

}  // namespace kalo
