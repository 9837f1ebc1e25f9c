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
  if (n == 0) SignalError(pm, MSG_NONCE, 0);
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
  if (n == 0) SignalError(pm, MSG_NONCE, 0);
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
