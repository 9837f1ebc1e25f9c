// Scalar functions on nested arrays: applied item by item at every depth.
#include <algorithm>

#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../heap/arrayview.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "scalar.h"
#include "scalar_internal.h"
#include "shape_util.h"

namespace kalo {

namespace {

using sx::HeldRef;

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

// The prototype of one side of an empty result, as a structure of Boolean zeros: a simple empty
// side counts as the scalar 0.
int32_t zeroProto(PMR* pm, int32_t ri) {
  uint8_t* b = RiAddr(pm, ri);
  if (Blk(b)->type != XPTR && Blk(b)->nelm == 0) {
    uint8_t* z = AllocArray(pm, 1, 0, XB);
    Blk(z)->data()[0] = 0;
    return Owner(z);
  }
  // Held while the fill is made: WS FULL there gives the item's reference back.
  HeldRef it(pm, ItemOf(pm, ri, 0));
  return Owner(FillLike(pm, it.ri, XB, 0));
}

// An empty result of the shape of shapeRi whose prototype is proto (a counted reference).
int32_t emptyNested(PMR* pm, int32_t shapeRi, int32_t proto) {
  int rank = Blk(RiAddr(pm, shapeRi))->rank;
  uint8_t* z = AllocArray(pm, 0, rank, XPTR);
  int32_t zri = Owner(z);
  memcpy(Blk(z)->dims(), Blk(RiAddr(pm, shapeRi))->dims(), 4 * size_t(rank));
  *W32(Blk(RiAddr(pm, zri))->data(), 0) = proto;
  Normalize(pm, zri);
  return zri;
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
    if (memcmp(l->dims(), r->dims(), 4 * size_t(l->rank)) != 0) SignalError(pm, MSG_LENGTH, 0);
    shapeRi = lri;
  } else if (ls != rs) {
    shapeRi = ls ? rri : lri;
  } else {
    shapeRi = l->rank > r->rank ? lri : rri;
  }
  int64_t n = Blk(RiAddr(pm, shapeRi))->nelm;
  int rank = Blk(RiAddr(pm, shapeRi))->rank;
  if (n == 0) {
    // The prototype is the function's structure over the two prototypes, all zeros.
    HeldRef a(pm, zeroProto(pm, lri));
    HeldRef b(pm, zeroProto(pm, rri));
    HeldRef v(pm, ScalarDyadicValue(pm, SF_PLUS, a.ri, b.ri, keepDone));
    return emptyNested(pm, shapeRi, v.keep());
  }
  uint8_t* z = AllocArray(pm, n, rank, XPTR);
  HeldRef zri(pm, Owner(z));
  memcpy(Blk(z)->dims(), Blk(RiAddr(pm, shapeRi))->dims(), 4 * size_t(rank));
  InterruptPoll poll(pm);
  for (int64_t k = 0; k < n; ++k) {
    poll();
    HeldRef a(pm, ItemOf(pm, lri, ls ? 0 : k));
    HeldRef b(pm, ItemOf(pm, rri, rs ? 0 : k));
    int32_t v = ScalarDyadicValue(pm, fn, a.ri, b.ri, keepDone);
    *W32(Blk(RiAddr(pm, zri.ri))->data(), int(4 * k)) = v;
  }
  return zri.keep();
}

int32_t PervadeMonadic(PMR* pm, int row, int32_t ri) {
  DepthGuard g(pm);
  MEntry* h = Blk(RiAddr(pm, ri));
  int64_t n = h->nelm;
  int rank = h->rank;
  if (n == 0) {
    HeldRef proto(pm, zeroProto(pm, ri));
    return emptyNested(pm, ri, proto.keep());
  }
  uint8_t* z = AllocArray(pm, n, rank, XPTR);
  HeldRef zri(pm, Owner(z));
  memcpy(Blk(z)->dims(), Blk(RiAddr(pm, ri))->dims(), 4 * size_t(rank));
  InterruptPoll poll(pm);
  for (int64_t k = 0; k < n; ++k) {
    poll();
    HeldRef a(pm, ItemOf(pm, ri, k));
    int32_t v = ScalarMonadicValue(pm, row, a.ri);
    *W32(Blk(RiAddr(pm, zri.ri))->data(), int(4 * k)) = v;
  }
  return zri.keep();
}

}  // namespace kalo
