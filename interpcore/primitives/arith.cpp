// Dyadic + - ×: integers while every result fits, then reals, keeping the elements already
// computed; progressions stay two numbers when shifted or scaled.
#include <cmath>

#include "../analyser/dispatch.h"
#include "../base/fwd.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "scalar.h"
#include "scalar_internal.h"
#include "scalar_kernels.h"

namespace kalo {

namespace {

// Doubles let sums and products of two int32 values be formed without wrapping, so the range can
// be tested afterwards.
struct Pair {
  double start, inc;
};

// A progression as its first element and increment; a single value as itself and 0.
Pair pairOf(PMR* pm, int32_t ri, bool single) {
  uint8_t* b = RiAddr(pm, ri);
  uint8_t* d = Blk(b)->data();
  if (Blk(b)->type == XAPV) {
    double s = *W32(d, 0), i = *W32(d, 4);
    // The stored increment of a one-element progression is dropped; kept, it would change the step
    // of the other argument in a sum or difference.
    return single ? Pair{s, 0} : Pair{s, i};
  }
  alignas(16) uint8_t v[16];
  ConvertSingle(pm, ri, XF, v);
  return {LoadReal(v), 0};
}

// A NaN fails the first test and an infinity the range tests.
bool fitsInteger(double x) { return x == std::floor(x) && x >= -2147483648.0 && x <= 2147483647.0; }

PrimResult arith(PMR* pm, int fn, const PrimCall& c) {
  int32_t z = ScalarDyadicCall(pm, fn, c, true);
  CheckFloatStatus(pm);
  return PrimValue(z);
}

}  // namespace

// Returns 0 when neither argument qualifies, -1 when the result does not fit an integer
// progression, otherwise the new array's reference.
int32_t ProgressionPath(PMR* pm, int fn, int32_t lri, int32_t rri) {
  MEntry* l = Blk(RiAddr(pm, lri));
  MEntry* r = Blk(RiAddr(pm, rri));
  bool ls = l->rank <= 1 && l->nelm == 1, rs = r->rank <= 1 && r->nelm == 1;
  bool rq = false, lq = false;
  if (r->type == XAPV && l->type != XMX) rq = fn == SF_TIMES ? ls : ls || (l->type == XAPV && l->nelm > 1);
  if (!rq && l->type == XAPV && r->type != XMX && rs) lq = true;
  if (!rq && !lq) return 0;
  int64_t n = !ls ? l->nelm : !rs ? r->nelm : 1;
  Pair a = pairOf(pm, lri, ls), b = pairOf(pm, rri, rs);
  Pair z;
  if (fn == SF_PLUS) {
    z = {a.start + b.start, a.inc + b.inc};
  } else if (fn == SF_MINUS) {
    // A single left argument has increment 0, so 10 minus 1 2 3 gives start 9 and increment -1.
    z = {a.start - b.start, a.inc - b.inc};
  } else {
    double f = rq ? a.start : b.start;
    const Pair& p = rq ? b : a;
    // A zero factor gives n packed Boolean zeros instead of a progression.
    if (f == 0) {
      uint8_t* zb = AllocArray(pm, n, 1, XB);
      memset(Blk(zb)->data(), 0, size_t((n + 7) / 8));
      return Owner(zb);
    }
    z = {p.start * f, p.inc * f};
  }
  // Elements between the first and last lie within their range, so testing the ends suffices:
  // start 2147483000, increment 100, n 10 ends at 2147483900 and returns -1.
  if (!fitsInteger(z.start) || !fitsInteger(z.inc) || !fitsInteger(z.start + double(n - 1) * z.inc)) return -1;
  uint8_t* zb = AllocArray(pm, n, 1, XAPV);
  *W32(Blk(zb)->data(), 0) = int32_t(z.start);
  *W32(Blk(zb)->data(), 4) = int32_t(z.inc);
  return Owner(zb);
}

PrimResult PlusPrimitive(PMR* pm, const PrimCall& c) { return arith(pm, SF_PLUS, c); }
PrimResult MinusPrimitive(PMR* pm, const PrimCall& c) { return arith(pm, SF_MINUS, c); }
PrimResult TimesPrimitive(PMR* pm, const PrimCall& c) { return arith(pm, SF_TIMES, c); }

}  // namespace kalo
