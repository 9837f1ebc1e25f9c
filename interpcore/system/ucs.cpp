// ⎕UCS and ⎕AF (characters to codes and back) and ⎕IB (type code; dyadic through the I-beam).
// The work is done by functions of an argument's reference that return the result's reference
// (one reference, the caller's); the table's entries only fetch the argument and pass it on.
// A character result is one-byte whenever every character has a one-byte code.
#include <cstring>

#include <kalo/charcodes.h>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/pmr.h"
#include "../base/scanrecord.h"
#include "../base/descslots.h"
#include "../heap/assocsvc.h"
#include "../heap/convert.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"

namespace kalo {

namespace {

// An empty result of the argument's shape: one-byte characters (fill blank) or booleans (fill 0).
int32_t emptyLike(PMR* pm, int32_t ri, bool chars) {
  int rank = Blk(RiAddr(pm, ri))->rank;
  uint8_t* z = AllocArray(pm, 1, rank, chars ? XC : XB);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  memcpy(Blk(z)->dims(), Blk(RiAddr(pm, ri))->dims(), 4 * size_t(rank));
  Blk(z)->nelm = 0;
  Blk(z)->data()[0] = chars ? ' ' : 0;
  return Owner(z);
}

// A new array of the argument's shape and n elements of the type.
int32_t shapedLike(PMR* pm, int32_t ri, int64_t n, int type) {
  int rank = Blk(RiAddr(pm, ri))->rank;
  uint8_t* z = AllocArray(pm, n, rank, type);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  memcpy(Blk(z)->dims(), Blk(RiAddr(pm, ri))->dims(), 4 * size_t(rank));
  return Owner(z);
}

}  // namespace

int32_t UcsAf(PMR* pm, int32_t ri, bool af) {
  uint8_t* b = ObjectByRI(pm, ri);
  if (!b) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  int type = Blk(b)->type;
  int64_t n = Blk(b)->nelm;
  if (type > 7) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  if (type == XPTR) SignalError(pm, MSG_DOMAIN, 0);
  bool chars = type == XC || type == XCL;
  if (n == 0) return emptyLike(pm, ri, !chars);
  if (chars) {
    int32_t rr = shapedLike(pm, ri, n, XI);
    const uint8_t* s = Blk(RiAddr(pm, ri))->data();
    uint8_t* d = Blk(RiAddr(pm, rr))->data();
    for (int64_t i = 0; i < n; ++i) {
      uint32_t v;
      if (type == XC) v = af ? s[i] : C1ToUnicode(s[i]);
      else memcpy(&v, s + 4 * i, 4);
      memcpy(d + 4 * i, &v, 4);
    }
    return rr;
  }
  // Numbers: whole and not negative, built as four-byte characters first.
  int32_t rr = shapedLike(pm, ri, n, XCL);
  for (int64_t i = 0; i < n; ++i) {
    uint32_t u = 0;
    double x = 0;
    if (FetchItem(pm, ri, i, XF, &x) != 0 || RealToUnsigned(x, &u) != 0) {
      RiDrop(pm, rr);
      SignalError(pm, MSG_DOMAIN, 0);
    }
    memcpy(Blk(RiAddr(pm, rr))->data() + 4 * i, &u, 4);
  }
  uint8_t* z = RiAddr(pm, rr);
  uint8_t* d = Blk(z)->data();
  bool natural = af && pm->scan->natchars;
  if (natural) M4toC4(reinterpret_cast<uint32_t*>(d), reinterpret_cast<uint32_t*>(d), size_t(n));
  // ⎕AF without national characters narrows by value, the byte being the value itself.
  bool byValue = af && !natural;
  for (int64_t i = 0; i < n; ++i) {
    uint32_t u;
    memcpy(&u, d + 4 * i, 4);
    if (byValue ? u > 255 : !HasOneByteCode(u)) return rr;
  }
  for (int64_t i = 0; i < n; ++i) {
    uint32_t u;
    memcpy(&u, d + 4 * i, 4);
    d[i] = byValue ? uint8_t(u) : CharToCode(u);
  }
  Blk(z)->type = XC;
  TrimBlock(d + n, z, pm);
  return rr;
}

int32_t TypeCodeOf(PMR* pm, int32_t ri) {
  uint8_t* b = ObjectByRI(pm, ri);
  if (!b) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  int t = Blk(b)->type;
  if (t == XVRA) t = AssociatedArrayOperation(pm, ri, 12, 0, 0);
  uint8_t* z = MakeIntegerScalar(pm, t);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  return Owner(z);
}

// ---- the entries ----------------------------------------------------------------------------

PrimResult QuadUCS(PMR* pm, const PrimCall& c) { return PrimValue(UcsAf(pm, c.right, false)); }

PrimResult QuadAF(PMR* pm, const PrimCall& c) { return PrimValue(UcsAf(pm, c.right, true)); }

PrimResult QuadIB(PMR* pm, const PrimCall& c) {
  if (c.valence == 1) return PrimValue(TypeCodeOf(pm, c.right));
  DescribeRi(pm, pm->desc->left, c.left);
  return IBeam(pm, c);
}

}  // namespace kalo
