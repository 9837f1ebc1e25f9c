// The outer product a row at a time through the dyadic scalar kernels. The right argument is
// brought to the computation type once; every row is then one kernel call with a single left
// value, so the values, types and tolerances are those of L g R element by element. Packed
// Boolean rows that do not start on a byte are made aside and shifted into place.
#include "outerrows.h"

#include <fenv.h>

#include <cstring>

#include "../analyser/dispatch.h"
#include "../base/pmr.h"
#include "../heap/arrayview.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../heap/scratch.h"
#include "../names/symtab.h"
#include "operator.h"
#include "scalar.h"
#include "scalar_internal.h"
#include "scalar_kernels.h"

namespace kalo {

namespace {

bool numeric(int t) { return t == XB || t == XI || t == XF || t == XAPV; }

// The functions the kernels give whole rows of, for these argument types.
bool byRows(int g, int lt, int rt) {
  switch (g) {
    case SF_PLUS:
    case SF_MINUS:
    case SF_TIMES:
    case SF_MAX:
    case SF_MIN:
    case SF_RES:
    case SF_DIV: return true;
    case SF_AND:
    case SF_OR:
    case SF_NAND:
    case SF_NOR: return lt == XB && rt == XB;  // other integers take the general path's domain check
    default: return IsComparison(g);
  }
}

// n bits from src (packed from bit 0) to dst from bit `at` on; the bits of dst before `at` stay.
void putBits(uint8_t* dst, int64_t at, uint8_t* src, int64_t n) {
  int64_t nb = (n + 7) / 8;
  if (n & 7) src[nb - 1] &= uint8_t(0xFF << (8 - (n & 7)));
  uint8_t* d = dst + at / 8;
  int s = int(at & 7);
  if (s == 0) {
    memcpy(d, src, size_t(nb));
    return;
  }
  d[0] = uint8_t((d[0] & (0xFF << (8 - s))) | (src[0] >> s));
  for (int64_t k = 1; k < nb; ++k) d[k] = uint8_t((src[k - 1] << (8 - s)) | (src[k] >> s));
  if (s + n > 8 * nb) d[nb] = uint8_t(src[nb - 1] << (8 - s));
}

}  // namespace

int32_t OuterByRows(PMR* pm, Owned& own, int rank, const int32_t* dims, int g, int32_t L, int32_t R) {
  int lt = Blk(RiAddr(pm, L))->type, rt = Blk(RiAddr(pm, R))->type;
  if (!numeric(lt) || !numeric(rt) || !byRows(g, lt, rt)) return 0;
  int64_t nl = Blk(RiAddr(pm, L))->nelm, nr = Blk(RiAddr(pm, R))->nelm;
  if (nl == 0 || nr == 0) return 0;
  int t = std::max(lt == XAPV ? int(XI) : lt, rt == XAPV ? int(XI) : rt);
  uint8_t comp, ztype;
  ScalarTypes(g, t, &comp, &ztype);
  DyKernel k = DyadicKernel(g, comp, 1);
  if (!k || !(comp == XB || comp == XI || comp == XF)) return 0;
  double ct = IsComparison(g) || g == SF_RES ? GetCompTolerance(pm) : 0;
  KernelCtx ctx{pm, ct, ScalarFunctionChar(g)};
  // The right argument in the computation type, unless it is stored so already.
  ScratchVec<uint8_t> row;
  if (rt != comp) {
    row.resize(size_t(ElementOffset(comp, nr)) + 16);
    ConvertRun(pm, R, rt, 0, nr, comp, row.data());
  }
  bool bits = ztype == XB;
  ScratchVec<uint8_t> aside(bits && (nr & 7) ? size_t((nr + 7) / 8) : 0);
  uint8_t* z = NewArray(pm, own, nl * nr, rank, ztype);
  int32_t zr = Owner(z);
  memcpy(Blk(z)->dims(), dims, 4 * size_t(rank));
  feclearexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
  ArrayView l(pm, L);
  for (int64_t i = 0; i < nl; ++i) {
    alignas(16) uint8_t one[16] = {};
    if (comp == XB) one[0] = l.integer(i) ? 0xFF : 0;
    else if (comp == XI) *W32(one, 0) = int32_t(l.integer(i));
    else StoreReal(one, l.real(i));
    // Nothing allocates from here to the kernel's return: the addresses hold for the row.
    const uint8_t* rp = rt == comp ? Blk(RiAddr(pm, R))->data() : row.data();
    uint8_t* zd = Blk(RiAddr(pm, zr))->data();
    int status;
    if (!bits) {
      status = k(one, rp, zd + ElementOffset(ztype, i * nr), nr, ctx);
    } else if (aside.empty()) {
      status = k(one, rp, zd + i * nr / 8, nr, ctx);
    } else {
      status = k(one, rp, aside.data(), nr, ctx);
      if (status == 0) putBits(zd, i * nr, aside.data(), nr);
    }
    if (status != 0) {
      DropResult(pm, own, zr);
      return 0;
    }
    l = ArrayView(pm, L);
    PollWork(pm);
  }
  if (fetestexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID)) {
    feclearexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
    DropResult(pm, own, zr);
    return 0;
  }
  return zr;
}

}  // namespace kalo
