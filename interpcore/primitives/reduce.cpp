// Reduce and scan (f/ f⌿ f\ f⍀), n-wise reduction and the identity elements of empty axes.
//
// Scalar operands run on whole vectors in one of three lanes: Boolean (functions closed over
// 0 and 1), int64 (integer-closed functions; an overflow restarts in the real lane) and real.
// Scans that are linear give the same values as reducing every prefix: the associative
// functions fold once; − alternates its sign; the comparisons and every Boolean-closed
// function on Booleans compose the prefix as a function of {0,1} (four possible maps), so a
// scan with < ≤ = ≥ > ≠ ∧ ∨ ⍲ ⍱ (and ⌈ ⌊ × * ! | on Booleans) is one pass. Only ÷ * ! | ⍟ ○
// on non-Boolean data reduce each prefix. Complex data takes the same one pass for + - × = ≠,
// and so do = ≠ on characters, < ≤ = ≥ > ≠ ∧ ∨ ⍲ ⍱ on characters beside numbers and on nested
// items, ⌈ ⌊ on nested reals and + on nested integers, and ,\ of scalars and vectors catenates
// each item to the prefix before it. Other scans of nested items reduce each prefix.
#include <cfloat>
#include <cmath>
#include <fenv.h>
#include <vector>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/pmr.h"
#include "../heap/arrayview.h"
#include "../heap/descriptor.h"
#include "../heap/assocsvc.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../heap/scratch.h"
#include "../names/symtab.h"
#include "circle.h"
#include "match.h"
#include "operator.h"
#include "scalar.h"

namespace kalo {

namespace {

struct Walk {
  int64_t a = 1, m = 1, b = 1;  // cells before the axis, axis length, stride after it
  int rank = 0, ax = 0;         // ax 0-origin
  int32_t dims[64];
};

Walk layout(PMR* pm, int32_t B, int ax) {
  Walk w;
  uint8_t* blk = RiAddr(pm, B);
  w.rank = Blk(blk)->rank;
  w.ax = ax;
  memcpy(w.dims, Blk(blk)->dims(), 4 * size_t(w.rank));
  for (int k = 0; k < w.rank; ++k) {
    if (k < ax) w.a *= w.dims[k];
    else if (k > ax) w.b *= w.dims[k];
  }
  w.m = w.dims[ax];
  return w;
}

// Result block with B's shape, the axis dropped (reduce) or kept (scan).
uint8_t* shaped(PMR* pm, Owned& own, const Walk& w, bool scan, int type) {
  int64_t n = w.a * w.b * (scan ? w.m : 1);
  uint8_t* z = NewArray(pm, own, n, scan ? w.rank : w.rank - 1, type);
  int32_t* d = Blk(z)->dims();
  for (int k = 0, j = 0; k < w.rank; ++k)
    if (scan || k != w.ax) d[j++] = w.dims[k];
  return z;
}

// Unary Boolean map as two bits: bit 0 the image of 0, bit 1 the image of 1.
inline int compose(int c, int g) {
  int g0 = g & 1, g1 = (g >> 1) & 1;
  return ((c >> g0) & 1) | (((c >> g1) & 1) << 1);
}
inline int mapOf(PMR* pm, int f, double x) {
  return int(ScalarReal(pm, f, x, 0) != 0) | (int(ScalarReal(pm, f, x, 1) != 0) << 1);
}

// Boolean lane (B Boolean, f closed over {0,1}); writes the bits of the result (a*b or a*m*b)
// into zd. Nothing in it allocates.
void boolLane(PMR* pm, int f, const ArrayView& x, const Walk& w, bool scan, uint8_t* zd) {
  int maps[2];
  for (int v = 0; v < 2; ++v) maps[v] = mapOf(pm, f, v);
  InterruptPoll poll(pm);
  for (int64_t i = 0; i < w.a; ++i)
    for (int64_t j = 0; j < w.b; ++j) {
      int64_t base = i * w.m * w.b + j;
      poll(w.m);
      if (scan) {
        int c = 2;  // identity map
        for (int64_t k = 0; k < w.m; ++k) {
          if ((k & (InterruptPoll::kPollEvery - 1)) == 0) PollWork(pm);
          int v = int(x.integer(base + k * w.b));
          PutBit(zd, base + k * w.b, (c >> v) & 1);
          c = compose(c, maps[v]);
        }
      } else {
        int v = int(x.integer(base + (w.m - 1) * w.b));
        for (int64_t k = w.m - 2; k >= 0; --k) {
          if ((k & (InterruptPoll::kPollEvery - 1)) == 0) PollWork(pm);
          v = (maps[x.integer(base + k * w.b)] >> v) & 1;
        }
        PutBit(zd, i * w.b + j, v);
      }
    }
}

// Scan of a comparison or of ∧ ∨ ⍲ ⍱ on any numeric data: the first item stands as it is; every
// longer prefix ends with a Boolean after its last pair. Integers compare exactly, as the integer
// kernels compare them (a Boolean beside an integer too), reals within ⎕CT; ∧ ∨ ⍲ ⍱ take what the
// scalar functions take for a Boolean, and the first pair holding another item is the DOMAIN ERROR
// the reductions meet first. Writes reals into zd; nothing in it allocates.
void compareScan(PMR* pm, int f, const ArrayView& x, const Walk& w, uint8_t* zd) {
  auto put = [&](int64_t k, double v) { memcpy(zd + 8 * k, &v, 8); };
  const bool exact = x.intlike();
  auto cmp = [&](double a, double b) -> int {
    if (!exact || !IsComparison(f)) return ScalarReal(pm, f, a, b) != 0;
    switch (f) {
      case SF_EQ: return a == b;
      case SF_NE: return a != b;
      case SF_LT: return a < b;
      case SF_LE: return a <= b;
      case SF_GE: return a >= b;
      default: return a > b;
    }
  };
  InterruptPoll poll(pm);
  for (int64_t i = 0; i < w.a; ++i)
    for (int64_t j = 0; j < w.b; ++j) {
      int64_t base = i * w.m * w.b + j;
      int c = 2;
      put(base, x.real(base));
      for (int64_t k = 1; k < w.m; ++k) {
        poll();
        double left = x.real(base + (k - 1) * w.b);
        int v = cmp(left, x.real(base + k * w.b));
        put(base + k * w.b, (c >> v) & 1);
        c = compose(c, cmp(left, 0) | (cmp(left, 1) << 1));
      }
    }
}

// = and ≠ scans on complex data: compareScan with the tolerant complex equality the scalar
// functions use (a Boolean beside a complex item compares as a complex number). The first item
// stays complex; writes complex numbers into zd and allocates nothing.
void complexCompareScan(PMR* pm, int f, const ArrayView& x, const Walk& w, double ct, uint8_t* zd) {
  auto at = [&](int64_t k) { return Cx::Load(x.d + 16 * k); };
  auto cmp = [&](const Cx& a, const Cx& b) {
    const double l[2] = {a.re, a.im}, r[2] = {b.re, b.im};
    return int(TolerantEqualComplex(l, r, ct) == (f == SF_EQ));
  };
  auto mapOfItem = [&](const Cx& a) { return cmp(a, Cx{0, 0}) | (cmp(a, Cx{1, 0}) << 1); };
  InterruptPoll poll(pm);
  for (int64_t i = 0; i < w.a; ++i)
    for (int64_t j = 0; j < w.b; ++j) {
      int64_t base = i * w.m * w.b + j;
      int c = 2;
      at(base).store(zd + 16 * base);
      for (int64_t k = 1; k < w.m; ++k) {
        poll();
        Cx left = at(base + (k - 1) * w.b);
        int v = cmp(left, at(base + k * w.b));
        Cx{double((c >> v) & 1), 0}.store(zd + 16 * (base + k * w.b));
        c = compose(c, mapOfItem(left));
      }
    }
}

// = and ≠ scans on characters: after the first item's own character and the Boolean of the
// first pair, every longer prefix compares a character with a Boolean (= is 0, ≠ is 1). The
// result mixes characters and numbers, so its items are scalars, the Booleans shared.
int32_t charCompareScan(PMR* pm, Owned& own, int f, int32_t B, const Walk& w) {
  uint8_t* z = shaped(pm, own, w, true, XPTR);
  int32_t zr = Owner(z);
  int32_t bools[2] = {NewBoolScalar(pm, own, 0), NewBoolScalar(pm, own, 1)};
  int beyond = f == SF_NE;
  InterruptPoll poll(pm);
  for (int64_t i = 0; i < w.a; ++i)
    for (int64_t j = 0; j < w.b; ++j) {
      int64_t base = i * w.m * w.b + j;
      poll(w.m);
      KeepItem(pm, zr, base, TakeItem(pm, B, base));
      ArrayView x(pm, B);
      bool eq = x.integer(base) == x.integer(base + w.b);
      for (int64_t k = 1; k < w.m; ++k) {
        int32_t v = bools[k == 1 ? int(eq == (f == SF_EQ)) : beyond];
        RiTake(pm, v, nullptr);
        KeepItem(pm, zr, base + k * w.b, v);
      }
    }
  return zr;
}

// A simple scalar item of a nested or mixed array, read as the scalar functions compare it: a
// character by its Unicode code (two one-byte characters by their bytes), a number with the
// storage type that picks the kernel.
struct SimpleItem {
  bool simple = false, chr = false;
  uint8_t type = XB, byte = 0;
  uint32_t code = 0;
  Cx v{0, 0};
};

SimpleItem simpleItem(PMR* pm, int32_t ri) {
  SimpleItem s;
  MEntry* h = Blk(RiAddr(pm, ri));
  if (h->rank != 0 || h->nelm != 1) return s;
  const uint8_t* d = h->data();
  switch (h->type) {
    case XB: s.v.re = (d[0] & 0x80) ? 1 : 0; break;
    case XI: {
      int32_t v;
      memcpy(&v, d, 4);
      s.v.re = v;
      break;
    }
    case XF: memcpy(&s.v.re, d, 8); break;
    case XMX: s.v = Cx::Load(d); break;
    case XC:
      s.byte = d[0];
      s.code = C1ToUnicode(d[0]);
      break;
    case XCL: memcpy(&s.code, d, 4); break;
    default: return s;
  }
  s.simple = true;
  s.type = h->type;
  s.chr = h->type == XC || h->type == XCL;
  return s;
}

// a = b for two simple scalars: characters never equal numbers; integers compare exactly, reals
// and complex numbers within ⎕CT, as the kernel of the wider type does.
bool sameItem(const SimpleItem& a, const SimpleItem& b, double ct) {
  if (a.chr || b.chr) {
    if (a.type == XC && b.type == XC) return a.byte == b.byte;
    return a.chr && b.chr && a.code == b.code;
  }
  int t = std::max(a.type, b.type);
  if (t <= XI) return a.v.re == b.v.re;
  if (t == XF) return a.v.re == b.v.re || TolerantEqualReal(a.v.re, b.v.re, ct);
  const double l[2] = {a.v.re, a.v.im}, r[2] = {b.v.re, b.v.im};
  return TolerantEqualComplex(l, r, ct);
}

// Functions whose values are Booleans whatever they are given: on Booleans each is one of the
// four maps of {0,1}, which is what the one-pass scans compose.
bool booleanValued(int f) { return IsComparison(f) || f == SF_AND || f == SF_OR || f == SF_NAND || f == SF_NOR; }

// a f b for two simple scalars and a Boolean-valued f, or -1 where f does not take them as they
// are (a character or complex number beside < ≤ ≥ >, anything but an exact 0 or 1 beside ∧ ∨ ⍲
// ⍱): the scalar function itself then says what it makes of them.
int simplePair(int f, const SimpleItem& a, const SimpleItem& b, double ct) {
  if (f == SF_EQ || f == SF_NE) return int(sameItem(a, b, ct) == (f == SF_EQ));
  if (a.chr || b.chr || a.type == XMX || b.type == XMX) return -1;
  double l = a.v.re, r = b.v.re;
  if (IsComparison(f)) {
    bool same = l == r || (std::max(a.type, b.type) > XI && TolerantEqualReal(l, r, ct));
    switch (f) {
      case SF_LT: return int(l < r && !same);
      case SF_LE: return int(l < r || same);
      case SF_GE: return int(l > r || same);
      default: return int(l > r && !same);
    }
  }
  if ((l != 0 && l != 1) || (r != 0 && r != 1)) return -1;
  bool p = l == 1, q = r == 1;
  switch (f) {
    case SF_AND: return int(p && q);
    case SF_OR: return int(p || q);
    case SF_NAND: return int(!(p && q));
    default: return int(!(p || q));
  }
}

// The map v ↦ x f v of {0,1} (bit v the image of v) for a simple scalar x, or -1 as simplePair.
int itemMap(int f, const SimpleItem& x, double ct) {
  SimpleItem v;
  v.simple = true;
  int g0 = simplePair(f, x, v, ct);
  v.v.re = 1;
  int g1 = simplePair(f, x, v, ct);
  return g0 < 0 || g1 < 0 ? -1 : g0 | (g1 << 1);
}

// Whether f takes every number within an array item as it is and the item holds no empty array at
// any depth, so that f of the item and another such array can fail only as their shapes disagree
// and no prototype comes into it: the comparisons and ⌈ ⌊ take reals, ∧ ∨ ⍲ ⍱ exact 0s and 1s, +
// integers (whose sums it makes exactly); = and ≠ take every item.
bool takesItem(PMR* pm, int f, int32_t ri, int depth = 0) {
  if (f == SF_EQ || f == SF_NE) return true;
  const MEntry* h = Blk(RiAddr(pm, ri));
  if (h->nelm == 0 || depth > 200) return false;
  switch (h->type) {
    case XB: return true;
    case XI:
    case XAPV:
    case XF: {
      if (IsComparison(f) || f == SF_MAX || f == SF_MIN) return true;
      if (f == SF_PLUS) return h->type != XF;
      ArrayView x(pm, ri);
      for (int64_t k = 0; k < h->nelm; ++k)
        if (double v = x.real(k); v != 0 && v != 1) return false;
      return true;
    }
    case XPTR:
      for (int32_t k = 0; k < h->nelm; ++k)
        if (!takesItem(pm, f, *W32(Blk(RiAddr(pm, ri))->data(), 4 * k), depth + 1)) return false;
      return true;
    default: return false;
  }
}

// = and ≠ scans of simple scalars each row of which starts with a number: every item of the
// result is a number, written into zd as a real (complex when `cplx`); compareScan on items that
// may be characters. Allocates nothing.
void simpleCompareScan(PMR* pm, int f, int32_t B, const Walk& w, double ct, bool cplx, uint8_t* zd) {
  const bool eq = f == SF_EQ;
  auto item = [&](int64_t p) { return simpleItem(pm, *W32(Blk(RiAddr(pm, B))->data(), int(4 * p))); };
  auto put = [&](int64_t k, const Cx& v) {
    if (cplx) v.store(zd + 16 * k);
    else memcpy(zd + 8 * k, &v.re, 8);
  };
  InterruptPoll poll(pm);
  for (int64_t i = 0; i < w.a; ++i)
    for (int64_t j = 0; j < w.b; ++j) {
      int64_t base = i * w.m * w.b + j;
      SimpleItem last = item(base);
      put(base, last.v);
      int c = 2;
      for (int64_t k = 1; k < w.m; ++k) {
        poll();
        SimpleItem next = item(base + k * w.b);
        int v = int(sameItem(last, next, ct) == eq);
        put(base + k * w.b, Cx{double((c >> v) & 1), 0});
        c = compose(c, itemMap(f, last, ct));
        last = next;
      }
    }
}

// Whether every item is a simple scalar and every row starts with a number (then `cplx` says
// whether one of those is complex).
bool simpleNumbersFirst(PMR* pm, int32_t B, const Walk& w, bool* cplx) {
  auto item = [&](int64_t p) { return simpleItem(pm, *W32(Blk(RiAddr(pm, B))->data(), int(4 * p))); };
  int64_t n = w.a * w.m * w.b;
  for (int64_t p = 0; p < n; ++p)
    if (!item(p).simple) return false;
  *cplx = false;
  for (int64_t i = 0; i < w.a; ++i)
    for (int64_t j = 0; j < w.b; ++j) {
      SimpleItem s = item(i * w.m * w.b + j);
      if (s.chr) return false;
      *cplx |= s.type == XMX;
    }
  return true;
}

// Every item an array (a nested argument may hold other objects, which take the general path).
bool itemsAreData(PMR* pm, int32_t B) {
  const MEntry* h = Blk(RiAddr(pm, B));
  for (int32_t k = 0; k < h->nelm; ++k)
    if (Blk(RiAddr(pm, *W32(Blk(RiAddr(pm, B))->data(), 4 * k)))->type > XPTR) return false;
  return true;
}

// Whether a scalar function would pair l with r without RANK or LENGTH ERROR: both are singletons
// or of one shape at every level where both are nested (an empty pair by its prototypes). Allocates
// nothing; very deep nesting answers false.
bool conformable(PMR* pm, int32_t l, int32_t r, int depth = 0) {
  MEntry* a = Blk(RiAddr(pm, l));
  MEntry* b = Blk(RiAddr(pm, r));
  bool ls = a->rank <= 1 && a->nelm == 1, rs = b->rank <= 1 && b->nelm == 1;
  if (!ls && !rs && (a->rank != b->rank || memcmp(a->dims(), b->dims(), 4 * size_t(a->rank)) != 0)) return false;
  if (a->type != XPTR || b->type != XPTR) return true;  // simple scalars go into any item
  if (depth > 200) return false;
  int64_t n = !ls ? a->nelm : !rs ? b->nelm : 1;
  for (int64_t k = 0; k < std::max<int64_t>(n, 1); ++k) {
    int32_t li = *W32(Blk(RiAddr(pm, l))->data(), int(4 * (ls ? 0 : k)));
    int32_t ri = *W32(Blk(RiAddr(pm, r))->data(), int(4 * (rs ? 0 : k)));
    if (!conformable(pm, li, ri, depth + 1)) return false;
  }
  return true;
}

// The reduction of the prefix of k+1 items from `base` (items `stride` apart), right to left as
// the reduction runs it: a new reference, or the reduction's own error.
int32_t reducedPrefix(PMR* pm, Owned& own, int f, int32_t B, int64_t base, int64_t stride, int64_t k) {
  auto itemAt = [&](int64_t p) { return *W32(Blk(RiAddr(pm, B))->data(), int(4 * p)); };
  int32_t v = itemAt(base + k * stride);
  RiTake(pm, v, nullptr);
  own.add(v);
  for (int64_t j = k - 1; j >= 0; --j) {
    PollWork(pm);
    int32_t u = own.add(ScalarDyadicValue(pm, f, itemAt(base + j * stride), v, false));
    pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
    own.forget(v);
    RiDrop(pm, v);
    v = u;
  }
  own.forget(v);
  return v;
}

// Scans of Boolean-valued functions on nested arrays and on characters beside numbers. Item k
// (k ≥ 2) of a prefix is F(x[k-1] f x[k]) with F v ↦ x1 f (x2 f … (x[k-2] f v)). The inner value
// is a Boolean, or for nested items an array of Booleans, so F is known by its images of 0 and 1:
// while x1 … x[k-2] are simple scalars a map of {0,1}, applied leaf by leaf to an array; once a
// nested item comes in, two arrays F0 F1, and F A is F0 ≠ A ∧ F0 ≠ F1, whose structure is that of
// x1 f … f A, the scalar functions' conformance being the same whichever order the arguments meet
// in. Pairs of simple scalars allocate nothing; each nested item costs a few scalar functions on
// its own size. From an item f does not take as it is (takesItem) on, a row's prefixes are
// reduced as they are written, which meets the reductions' own errors.
int32_t mixedBooleanScan(PMR* pm, Owned& own, int f, int32_t B, const Walk& w, double ct) {
  uint8_t* z = shaped(pm, own, w, true, XPTR);
  int32_t zr = Owner(z);
  const int32_t bools[2] = {NewBoolScalar(pm, own, 0), NewBoolScalar(pm, own, 1)};
  auto itemAt = [&](int64_t p) { return *W32(Blk(RiAddr(pm, B))->data(), int(4 * p)); };
  // Values made here belong to `own` alone, not to the step's temporaries too (an error would
  // release them twice).
  auto apply = [&](int g, int32_t l, int32_t r) {
    int32_t v = own.add(ScalarDyadicValue(pm, g, l, r, false));
    pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
    return v;
  };
  auto drop = [&](int32_t& r) {
    if (!r) return;
    own.forget(r);
    RiDrop(pm, r);
    r = 0;
  };
  auto share = [&](int32_t r) {
    RiTake(pm, r, nullptr);
    return own.add(r);
  };
  // The prefix function: a map (bit v the image of v) or, once `arrays`, its two images.
  bool arrays = false;
  int c = 2;
  int32_t img[2] = {0, 0}, diff = 0;
  auto imageOf = [&](int v) { return arrays ? img[v] : bools[(c >> v) & 1]; };
  // F of the value A, F holding the `held` items from `first` on: a new reference owned by `own`.
  // Where the images and A do not conform, F is applied item by item (ending in the error the
  // reduction meets first).
  auto imageOfValue = [&](int32_t A, int64_t first, int64_t held) {
    const MEntry* h = Blk(RiAddr(pm, A));
    if (h->rank == 0 && h->type == XB) return share(imageOf(ArrayView(pm, A).bit(0)));
    if (arrays && !conformable(pm, img[0], A)) {
      int32_t v = share(A);
      for (int64_t k = held - 1; k >= 0; --k) {
        int32_t u = apply(f, itemAt(first + k * w.b), v);
        drop(v);
        v = u;
      }
      return v;
    }
    if (!arrays) {
      switch (c) {
        case 2: return share(A);
        case 1: return apply(SF_EQ, bools[0], A);
        case 0: return apply(SF_AND, bools[0], A);
        default: return apply(SF_OR, bools[1], A);
      }
    }
    if (!diff) diff = apply(SF_NE, img[0], img[1]);
    int32_t t = apply(SF_AND, A, diff);
    int32_t r = apply(SF_NE, img[0], t);
    drop(t);
    return r;
  };
  // F (holding `held` items from `first` on) becomes v ↦ F (x f v).
  auto advance = [&](int32_t x, const SimpleItem& s, int64_t first, int64_t held) {
    if (s.simple) {
      int g = itemMap(f, s, ct);
      if (!arrays) {
        c = compose(c, g);
      } else if (g != 2) {
        int32_t n0 = share(img[g & 1]), n1 = share(img[g >> 1]);
        drop(img[0]);
        drop(img[1]);
        if (g != 1) drop(diff);  // a swap keeps F0 ≠ F1
        img[0] = n0;
        img[1] = n1;
      }
      return;
    }
    int32_t a0 = apply(f, x, bools[0]), a1 = apply(f, x, bools[1]);
    int32_t n0 = imageOfValue(a0, first, held), n1 = imageOfValue(a1, first, held);
    drop(a0);
    drop(a1);
    drop(img[0]);
    drop(img[1]);
    drop(diff);
    arrays = true;
    img[0] = n0;
    img[1] = n1;
  };
  InterruptPoll poll(pm);
  for (int64_t i = 0; i < w.a; ++i)
    for (int64_t j = 0; j < w.b; ++j) {
      int64_t base = i * w.m * w.b + j;
      KeepItem(pm, zr, base, TakeItem(pm, B, base));
      arrays = false;
      c = 2;
      const bool all = f == SF_EQ || f == SF_NE;
      auto takes = [&](int64_t p, const SimpleItem& s) {
        return all || (s.simple ? itemMap(f, s, ct) >= 0 : takesItem(pm, f, itemAt(p)));
      };
      SimpleItem before, last = simpleItem(pm, itemAt(base));
      bool reduced = !takes(base, last);
      for (int64_t k = 1; k < w.m; ++k) {
        poll();
        int64_t at = base + k * w.b;
        SimpleItem item = simpleItem(pm, itemAt(at));
        if (reduced || !takes(at, item)) {
          reduced = true;
          KeepItem(pm, zr, at, reducedPrefix(pm, own, f, B, base, w.b, k));
          continue;
        }
        // The last pair first, then the items before it, as the reduction meets them.
        int32_t P = 0;
        int b = -1;
        if (last.simple && item.simple) b = simplePair(f, last, item, ct);
        if (b < 0) P = apply(f, itemAt(at - w.b), itemAt(at));
        if (k >= 2) advance(itemAt(at - 2 * w.b), before, base, k - 2);
        int32_t r;
        if (b >= 0) {
          r = imageOf(b);
          RiTake(pm, r, nullptr);
        } else {
          r = imageOfValue(P, base, k - 1);
          drop(P);
          own.forget(r);
        }
        KeepItem(pm, zr, at, r);
        before = last;
        last = item;
      }
      drop(img[0]);
      drop(img[1]);
      drop(diff);
    }
  return zr;
}

// ⌈ ⌊ + scans of nested items: item k is item k-1 f x[k]. ⌈ and ⌊ are exact, so folding from the
// left gives the values of the reduction from the right; so does + on integers while no sum can
// leave the integers a real holds exactly (the caller sends rows short enough). From an item
// takesItem refuses, or a running value and item that do not conform, a row's prefixes are
// reduced as they are written, which meets the reductions' own errors.
int32_t foldScan(PMR* pm, Owned& own, int f, int32_t B, const Walk& w) {
  uint8_t* z = shaped(pm, own, w, true, XPTR);
  int32_t zr = Owner(z);
  auto itemAt = [&](int32_t A, int64_t p) { return *W32(Blk(RiAddr(pm, A))->data(), int(4 * p)); };
  InterruptPoll poll(pm);
  for (int64_t i = 0; i < w.a; ++i)
    for (int64_t j = 0; j < w.b; ++j) {
      int64_t base = i * w.m * w.b + j;
      KeepItem(pm, zr, base, TakeItem(pm, B, base));
      bool reduced = !takesItem(pm, f, itemAt(B, base));
      for (int64_t k = 1; k < w.m; ++k) {
        poll();
        int64_t at = base + k * w.b;
        int32_t acc = itemAt(zr, at - w.b), x = itemAt(B, at);
        reduced = reduced || !takesItem(pm, f, x) || !conformable(pm, acc, x);
        int32_t r;
        if (reduced) {
          r = reducedPrefix(pm, own, f, B, base, w.b, k);
        } else {
          r = ScalarDyadicValue(pm, f, acc, x, false);
          pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
        }
        KeepItem(pm, zr, at, r);
      }
    }
  return zr;
}

// Integer lane: false on overflow (the caller restarts in reals).
bool intLane(PMR* pm, int f, const ArrayView& x, const Walk& w, bool scan, ScratchVec<int64_t>& out) {
  out.assign(size_t(w.a * w.b * (scan ? w.m : 1)), 0);
  bool linear = f == SF_PLUS || f == SF_MINUS || f == SF_TIMES || f == SF_MAX || f == SF_MIN ||
                ((f == SF_AND || f == SF_OR) && x.type == XB);
  if (!scan && x.type == XAPV && f == SF_PLUS && w.a == 1 && w.b == 1 && w.m > 0) {
    // A progression sums in closed form, n×start + step×n(n-1)/2, when that fits.
    int64_t n = w.m, tri = n * (n - 1) / 2, a, b, sum;
    if (!__builtin_mul_overflow(n, int64_t(x.start), &a) && !__builtin_mul_overflow(tri, int64_t(x.step), &b) &&
        !__builtin_add_overflow(a, b, &sum)) {
      out[0] = sum;
      return true;
    }
  }
  if (!scan && w.b == 1 && x.type == XB && f == SF_PLUS) {
    // Rows of bits counted a word at a time; a row may start anywhere in a byte.
    InterruptPoll poll(pm);
    for (int64_t i = 0; i < w.a; ++i) {
      poll(w.m / 32 + 1);
      out[size_t(i)] = CountBits(x.d, i * w.m, w.m);
    }
    return true;
  }
  if (!scan && w.b == 1 && x.type == XI && (f == SF_PLUS || f == SF_MAX || f == SF_MIN)) {
    for (int64_t i = 0; i < w.a; ++i) {
      const uint8_t* p = x.d + 4 * i * w.m;
      int32_t v0;
      memcpy(&v0, p, 4);
      int64_t acc = v0;
      if (f == SF_PLUS) {
        ByBlocks(pm, 1, w.m, [&](int64_t from, int64_t to) {
          for (int64_t k = from; k < to; ++k) {
            int32_t v;
            memcpy(&v, p + 4 * k, 4);
            acc += v;
          }
        });
      } else if (f == SF_MAX) {
        int32_t m = v0;
        ByBlocks(pm, 1, w.m, [&](int64_t from, int64_t to) {
          for (int64_t k = from; k < to; ++k) {
            int32_t v;
            memcpy(&v, p + 4 * k, 4);
            m = v > m ? v : m;
          }
        });
        acc = m;
      } else {
        int32_t m = v0;
        ByBlocks(pm, 1, w.m, [&](int64_t from, int64_t to) {
          for (int64_t k = from; k < to; ++k) {
            int32_t v;
            memcpy(&v, p + 4 * k, 4);
            m = v < m ? v : m;
          }
        });
        acc = m;
      }
      out[size_t(i)] = acc;
    }
    return true;
  }
  InterruptPoll poll(pm);
  for (int64_t i = 0; i < w.a; ++i) {
    for (int64_t j = 0; j < w.b; ++j) {
      int64_t base = i * w.m * w.b + j;
      if (scan && linear) {
        int64_t acc = x.integer(base);
        out[size_t(base)] = acc;
        for (int64_t k = 1; k < w.m; ++k) {
          poll();
          int64_t v = x.integer(base + k * w.b);
          int g = f;
          if (f == SF_MINUS) g = (k & 1) ? SF_MINUS : SF_PLUS;
          if (!ScalarInt(pm, g, acc, v, &acc)) return false;
          out[size_t(base + k * w.b)] = acc;
        }
      } else if (scan) {
        for (int64_t e = 0; e < w.m; ++e) {
          int64_t acc = x.integer(base + e * w.b);
          poll(e + 1);
          for (int64_t k = e - 1; k >= 0; --k)
            if (!ScalarInt(pm, f, x.integer(base + k * w.b), acc, &acc)) return false;
          out[size_t(base + e * w.b)] = acc;
        }
      } else {
        int64_t acc = x.integer(base + (w.m - 1) * w.b);
        for (int64_t k = w.m - 2; k >= 0; --k) {
          poll();
          if (!ScalarInt(pm, f, x.integer(base + k * w.b), acc, &acc)) return false;
        }
        out[size_t(i * w.b + j)] = acc;
      }
    }
    PollWork(pm);
  }
  return true;
}

// One row of a complex + - × scan (F the function, S the stride in items): the running value is
// written as it goes. Returns whether a value written has an imaginary part.
template <int F, int64_t S>
bool complexScanRow(PMR* pm, const uint8_t* x, uint8_t* z, int64_t m, int64_t stride) {
  const int64_t step = S ? S : stride;
  Cx acc = Cx::Load(x);
  acc.store(z);
  bool imag = acc.im != 0;
  ByBlocks(pm, 1, m, [&](int64_t from, int64_t to) {
    for (int64_t k = from; k < to; ++k) {
      Cx v = Cx::Load(x + 16 * k * step);
      if constexpr (F == SF_PLUS) acc = acc + v;
      else if constexpr (F == SF_TIMES) acc = acc * v;
      else acc = (k & 1) ? acc - v : acc + v;  // − alternates its sign
      acc.store(z + 16 * k * step);
      imag |= acc.im != 0;
    }
  });
  return imag;
}

template <int F>
bool complexScanRow(PMR* pm, const uint8_t* x, uint8_t* z, int64_t m, int64_t stride) {
  return stride == 1 ? complexScanRow<F, 1>(pm, x, z, m, 1) : complexScanRow<F, 0>(pm, x, z, m, stride);
}

// Complex + - ×: the running value is complex throughout. An item or running value without an
// imaginary part gives the same sum, difference and product as its real would, so reducing here
// gives what reducing pair by pair gives; scans are the one pass of the real lane. Returns whether
// a value of the result has an imaginary part, so that a complex result needs no second pass to
// find that it stays complex.
bool complexLane(PMR* pm, int f, const ArrayView& x, const Walk& w, bool scan, uint8_t* zd) {
  auto at = [&](int64_t k) { return Cx::Load(x.d + 16 * k); };
  auto apply = [](int g, const Cx& a, const Cx& b) { return g == SF_PLUS ? a + b : g == SF_MINUS ? a - b : a * b; };
  InterruptPoll poll(pm);
  bool imag = false;
  for (int64_t i = 0; i < w.a; ++i) {
    for (int64_t j = 0; j < w.b; ++j) {
      int64_t base = i * w.m * w.b + j;
      if (scan) {
        const uint8_t* row = x.d + 16 * base;
        uint8_t* out = zd + 16 * base;
        imag |= f == SF_PLUS    ? complexScanRow<SF_PLUS>(pm, row, out, w.m, w.b)
                : f == SF_MINUS ? complexScanRow<SF_MINUS>(pm, row, out, w.m, w.b)
                                : complexScanRow<SF_TIMES>(pm, row, out, w.m, w.b);
        poll(w.m);
      } else {
        Cx acc = at(base + (w.m - 1) * w.b);
        for (int64_t k = w.m - 2; k >= 0; --k) {
          poll();
          acc = apply(f, at(base + k * w.b), acc);
        }
        acc.store(zd + 16 * (i * w.b + j));
        imag |= acc.im != 0;
      }
    }
    CheckFloat(pm);
    PollWork(pm);
  }
  return imag;
}

void realLane(PMR* pm, int f, const ArrayView& x, const Walk& w, bool scan, uint8_t* zd) {
  auto put = [&](int64_t k, double v) { memcpy(zd + 8 * k, &v, 8); };
  if (!scan && w.b == 1 && (f == SF_PLUS || f == SF_MAX || f == SF_MIN || f == SF_TIMES)) {
    // Folded left to right like the row combination below; integers that overflowed into this
    // lane fold in the same order, so that the last digit does not depend on how the same values
    // were stored.
    for (int64_t i = 0; i < w.a; ++i) {
      if (x.type != XF) {
        int64_t base = i * w.m;
        double acc = x.real(base);
        ByBlocks(pm, 1, w.m, [&](int64_t from, int64_t to) {
          for (int64_t k = from; k < to; ++k) acc = ScalarReal(pm, f, acc, x.real(base + k));
        });
        put(i, acc);
        continue;
      }
      const uint8_t* p = x.d + 8 * i * w.m;
      double acc;
      memcpy(&acc, p, 8);
      ByBlocks(pm, 1, w.m, [&](int64_t from, int64_t to) {
        if (f == SF_PLUS) {
          for (int64_t k = from; k < to; ++k) {
            double v;
            memcpy(&v, p + 8 * k, 8);
            acc += v;
          }
        } else if (f == SF_TIMES) {
          for (int64_t k = from; k < to; ++k) {
            double v;
            memcpy(&v, p + 8 * k, 8);
            acc *= v;
          }
        } else if (f == SF_MAX) {
          for (int64_t k = from; k < to; ++k) {
            double v;
            memcpy(&v, p + 8 * k, 8);
            acc = v > acc ? v : acc;
          }
        } else {
          for (int64_t k = from; k < to; ++k) {
            double v;
            memcpy(&v, p + 8 * k, 8);
            acc = v < acc ? v : acc;
          }
        }
      });
      put(i, acc);
    }
    CheckFloat(pm);
    return;
  }
  bool linear = f == SF_PLUS || f == SF_MINUS || f == SF_TIMES || f == SF_MAX || f == SF_MIN;
  bool rows = !scan && linear && f != SF_MINUS && w.b > 1;
  InterruptPoll poll(pm);
  for (int64_t i = 0; i < w.a; ++i) {
    if (rows) {
      // Row combination: the first row, then each further row into the running row.
      int64_t base = i * w.m * w.b, zb = i * w.b;
      for (int64_t j = 0; j < w.b; ++j) put(zb + j, x.real(base + j));
      for (int64_t k = 1; k < w.m; ++k) {
        poll(w.b);
        for (int64_t j = 0; j < w.b; ++j) {
          double acc;
          memcpy(&acc, zd + 8 * (zb + j), 8);
          put(zb + j, ScalarReal(pm, f, acc, x.real(base + k * w.b + j)));
        }
      }
      CheckFloat(pm);
      continue;
    }
    for (int64_t j = 0; j < w.b; ++j) {
      int64_t base = i * w.m * w.b + j;
      if (scan && linear) {
        double acc = x.real(base);
        put(base, acc);
        for (int64_t k = 1; k < w.m; ++k) {
          poll();
          int g = f == SF_MINUS ? ((k & 1) ? SF_MINUS : SF_PLUS) : f;
          acc = ScalarReal(pm, g, acc, x.real(base + k * w.b));
          put(base + k * w.b, acc);
        }
      } else if (scan) {
        for (int64_t e = 0; e < w.m; ++e) {
          double acc = x.real(base + e * w.b);
          poll(e + 1);
          for (int64_t k = e - 1; k >= 0; --k) acc = ScalarReal(pm, f, x.real(base + k * w.b), acc);
          put(base + e * w.b, acc);
        }
      } else {
        double acc = x.real(base + (w.m - 1) * w.b);
        for (int64_t k = w.m - 2; k >= 0; --k) {
          poll();
          acc = ScalarReal(pm, f, x.real(base + k * w.b), acc);
        }
        put(i * w.b + j, acc);
      }
    }
    CheckFloat(pm);
    PollWork(pm);
  }
}

// Boolean vectors: bit counting and byte scanning.
bool boolVector(PMR* pm, Owned& own, int f, int32_t B, int32_t* out) {
  uint8_t* blk = RiAddr(pm, B);
  int64_t n = Blk(blk)->nelm;
  const uint8_t* d = Blk(blk)->data();
  int64_t whole = n / 8;
  int rest = int(n % 8);
  uint8_t last = rest ? uint8_t(d[whole] & uint8_t(0xFF00 >> rest)) : uint8_t(0);
  if (f == SF_PLUS || f == SF_NE) {
    int64_t c = CountBits(d, 0, n);
    if (f == SF_NE) {
      *out = NewBoolScalar(pm, own, int(c & 1));
    } else {
      uint8_t* z = NewArray(pm, own, 1, 0, c > INT32_MAX ? XF : XI);
      if (c > INT32_MAX) {
        double v = double(c);
        memcpy(Blk(z)->data(), &v, 8);
      } else {
        int32_t v = int32_t(c);
        memcpy(Blk(z)->data(), &v, 4);
      }
      *out = Owner(z);
    }
    return true;
  }
  if (f == SF_AND || f == SF_OR) {
    uint64_t want = f == SF_AND ? ~uint64_t(0) : 0;
    int64_t k = 0;
    bool hit = false;
    for (; k + 8 <= whole && !hit; k += 8) {
      uint64_t v;
      memcpy(&v, d + k, 8);
      hit = v != want;
    }
    for (; k < whole && !hit; ++k) hit = d[k] != uint8_t(want);
    if (!hit && rest) hit = last != (f == SF_AND ? uint8_t(0xFF00 >> rest) : 0);
    *out = NewBoolScalar(pm, own, f == SF_AND ? !hit : hit);
    return true;
  }
  return false;
}

// The identity of f, as an array of the shape of the result.
int32_t identity(PMR* pm, Owned& own, uint8_t c, int32_t B, const Walk& w, bool nested) {
  uint32_t u = C1ToUnicode(c);
  int f = ScalarNumber(c);
  int64_t n = w.a * w.b;
  auto shape = [&](uint8_t* z) {
    int32_t* d = Blk(z)->dims();
    for (int k = 0, j = 0; k < w.rank; ++k)
      if (k != w.ax) d[j++] = w.dims[k];
  };
  int one = -1;
  if (f == SF_BINOM || f == SF_POW || f == SF_EQ || f == SF_AND || f == SF_GE || f == SF_LE || f == SF_TIMES ||
      f == SF_DIV || u == U'⌹')
    one = 1;
  if (f == SF_PLUS || f == SF_MINUS || f == SF_LT || f == SF_GT || f == SF_RES || f == SF_OR || f == SF_NE ||
      ((u == U'⌽' || u == U'⊖') && !nested))
    one = 0;
  if (nested && (one >= 0 || f == SF_MAX || f == SF_MIN) && u != U'⌹') {
    int32_t P = *W32(Blk(RiAddr(pm, B))->data(), 0);
    uint8_t* z = NewArray(pm, own, n, w.rank - 1, XPTR);
    shape(z);
    int32_t zr = Owner(z);
    double v = f == SF_MAX ? -DBL_MAX : f == SF_MIN ? DBL_MAX : one;
    if (n == 0) v = 0;
    int type = (f == SF_MAX || f == SF_MIN) && n ? XF : XB;
    for (int64_t k = 0; k < std::max<int64_t>(n, 1); ++k) {
      KeepItem(pm, zr, k, Owner(FillLike(pm, P, type, v)));
    }
    return zr;
  }
  if (nested) {
    int32_t P = *W32(Blk(RiAddr(pm, B))->data(), 0);
    bool empty = n == 0;
    // One identity item for P (counted); null when f has none.
    auto item = [&]() -> int32_t {
      uint8_t* pb = RiAddr(pm, P);
      int pr = Blk(pb)->rank;
      std::vector<int32_t> pd(Blk(pb)->dims(), Blk(pb)->dims() + pr);
      int pt = Blk(pb)->type;
      auto alloc = [&](int64_t cnt, int rank, int type) {
        uint8_t* z = AllocArray(pm, cnt, rank, type);
        if (!z) SignalError(pm, MSG_WS_FULL, 0);
        return z;
      };
      auto bools = [&](int64_t cnt) {
        uint8_t* z = alloc(cnt, 1, XB);
        memset(Blk(z)->data(), 0, size_t((cnt + 7) / 8));
        return Owner(z);
      };
      if (u == U',') {
        int rank = std::max(pr, 1);
        int t = pt == XAPV ? int(XI) : pt;
        uint8_t* z = alloc(0, rank, t);
        for (int k = 0; k < pr; ++k) Blk(z)->dims()[k] = pd[size_t(k)];
        Blk(z)->dims()[rank - 1] = 0;
        int32_t zr = Owner(z);
        if (t == XPTR) {
          int32_t q = *W32(Blk(RiAddr(pm, P))->data(), 0);
          RiTake(pm, q, nullptr);
          *W32(Blk(RiAddr(pm, zr))->data(), 0) = q;
        }
        return zr;
      }
      if (u == U'~' || u == U'⊃') return Owner(alloc(0, 1, XI));
      if (u == U'⌹') {
        int32_t m = pr ? pd[0] : 0;
        uint8_t* z = alloc(int64_t(m) * m, 2, XI);
        Blk(z)->dims()[0] = Blk(z)->dims()[1] = m;
        for (int64_t k = 0; k < int64_t(m) * m; ++k) *W32(Blk(z)->data(), int(4 * k)) = !empty && k % (m + 1) == 0;
        return Owner(z);
      }
      if (u == U'↑' || u == U'⍴') {
        if (empty) return bools(pr);
        uint8_t* z = alloc(pr, 1, XI);
        for (int k = 0; k < pr; ++k) *W32(Blk(z)->data(), 4 * k) = pd[size_t(k)];
        return Owner(z);
      }
      if (u == U'↓') return bools(pr);
      if (u == U'⌽' || u == U'⊖') {
        int rank = std::max(pr - 1, 0);
        int64_t cnt = 1;
        std::vector<int32_t> d;
        for (int k = 0; k < pr; ++k)
          if (k != (u == U'⌽' ? pr - 1 : 0)) d.push_back(pd[size_t(k)]);
        for (int32_t x : d) cnt *= x;
        uint8_t* z = alloc(cnt, rank, XB);
        for (int k = 0; k < rank; ++k) Blk(z)->dims()[k] = d[size_t(k)];
        memset(Blk(z)->data(), 0, size_t((cnt + 7) / 8));
        return Owner(z);
      }
      if (u == U'⍉') {
        if (empty) return bools(pr);
        uint8_t* z = alloc(pr, 1, XAPV);
        *W32(Blk(z)->data(), 0) = 0;
        *W32(Blk(z)->data(), 4) = 1;
        return Owner(z);
      }
      return 0;
    };
    int32_t first = item();
    if (!first) SignalError(pm, MSG_DOMAIN, 0);
    uint8_t* z = NewArray(pm, own, n, w.rank - 1, XPTR);
    shape(z);
    int32_t zr = Owner(z);
    *W32(Blk(RiAddr(pm, zr))->data(), 0) = first;
    for (int64_t k = 1; k < n; ++k) {
      RiTake(pm, first, nullptr);
      *W32(Blk(RiAddr(pm, zr))->data(), int(4 * k)) = first;
    }
    pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
    return zr;
  }
  if (one >= 0) {
    uint8_t* z = NewArray(pm, own, n, w.rank - 1, XB);
    shape(z);
    memset(Blk(z)->data(), one && n ? 0xFF : 0, size_t((n + 7) / 8));
    return Owner(z);
  }
  if (f == SF_MAX || f == SF_MIN) {
    uint8_t* z = NewArray(pm, own, n, w.rank - 1, XF);
    shape(z);
    double v = f == SF_MAX ? -DBL_MAX : DBL_MAX;
    for (int64_t k = 0; k < n; ++k) memcpy(Blk(z)->data() + 8 * k, &v, 8);
    return Owner(z);
  }
  if (u == U',' || u == U'~' || u == U'↑' || u == U'↓' || u == U'⊃' || u == U'⍴' || u == U'⍉') {
    uint8_t* z = NewArray(pm, own, n, w.rank - 1, XPTR);
    shape(z);
    int32_t zr = Owner(z);
    for (int64_t k = 0; k < std::max<int64_t>(n, 1); ++k) {
      uint8_t* e = AllocArray(pm, 0, 1, XI);
      if (!e) SignalError(pm, MSG_WS_FULL, 0);
      KeepItem(pm, zr, k, Owner(e));
    }
    return zr;
  }
  SignalError(pm, MSG_DOMAIN, 0);
}

// Whether the scan is ,\ of items that are scalars or vectors. Catenating those is associative
// (values, the type they share, an empty side adding nothing and the last of empties standing),
// so each prefix is the one before it catenated with its next item: one catenation per item
// instead of one per pair of each prefix.
bool catenatesVectors(PMR* pm, uint8_t mark, int32_t B) {
  if (mark == 'x' || C1ToUnicode(mark) != U',') return false;
  MEntry* h = Blk(RiAddr(pm, B));
  if (h->type != XPTR) return true;  // its items are simple scalars
  for (int32_t k = 0; k < h->nelm; ++k)
    if (Blk(RiAddr(pm, *W32(h->data(), 4 * k)))->rank > 1) return false;
  return true;
}

// ,\ of scalars and vectors (catenatesVectors): item k of a row is item k-1 catenated with x[k].
void catenateScan(PMR* pm, Owned& own, int32_t fn, uint8_t mark, int32_t B, int32_t zr, const Walk& w) {
  for (int64_t i = 0; i < w.a; ++i)
    for (int64_t j = 0; j < w.b; ++j) {
      int64_t base = i * w.m * w.b + j;
      int32_t prev = 0;  // the prefix so far, held by the result
      for (int64_t e = 0; e < w.m; ++e) {
        PollWork(pm);
        int32_t x = own.add(TakeItem(pm, B, base + e * w.b));
        int32_t r = e > 0 ? ApplyOperand(pm, fn, mark, prev, x) : x;
        if (r < 0) SignalError(pm, MSG_VALUE, 2);
        own.forget(x);
        if (e > 0) RiDrop(pm, x);
        KeepItem(pm, zr, base + e * w.b, r);
        prev = r;
      }
    }
}

// General path: the operand applied pair by pair through the operator machinery; ends the call.
PrimResult generalPath(PMR* pm, Owned& own, uint8_t valence, int32_t fn, uint8_t mark, int32_t B, const Walk& w,
                       bool scan) {
  int64_t n = w.a * w.b * (scan ? w.m : 1);
  uint8_t* z = shaped(pm, own, w, scan, XPTR);
  int32_t zr = Owner(z);
  if (n > 0 && OperandRunsLines(mark))
    return ReduceThroughCalls(pm, own, valence, fn, mark, B, zr, w.a, w.m, w.b, scan);
  if (n > 0 && scan && catenatesVectors(pm, mark, B)) {
    catenateScan(pm, own, fn, mark, B, zr, w);
    return FinishNormalized(pm, own, zr);
  }
  for (int64_t i = 0; i < w.a; ++i)
    for (int64_t j = 0; j < w.b; ++j) {
      int64_t base = i * w.m * w.b + j;
      for (int64_t e = scan ? 0 : w.m - 1; e < w.m; ++e) {
        int32_t acc = own.add(TakeItem(pm, B, base + e * w.b));
        for (int64_t k = e - 1; k >= 0; --k) {
          PollWork(pm);
          int32_t l = own.add(TakeItem(pm, B, base + k * w.b));
          int32_t r = ApplyOperand(pm, fn, mark, l, acc);
          if (r < 0) SignalError(pm, MSG_VALUE, 2);
          own.add(r);
          own.forget(l);
          RiDrop(pm, l);
          own.forget(acc);
          RiDrop(pm, acc);
          acc = r;
        }
        own.forget(acc);
        KeepItem(pm, zr, scan ? base + e * w.b : i * w.b + j, acc);
      }
    }
  if (n == 0) {
    uint8_t* e = AllocArray(pm, 0, 1, XB);
    if (!e) SignalError(pm, MSG_WS_FULL, 0);
    KeepItem(pm, zr, 0, Owner(e));
  }
  return FinishNormalized(pm, own, zr);
}

// N-wise: the windows laid out along a new last axis.
int32_t windows(PMR* pm, Owned& own, int32_t B, const Walk& w, int64_t n, bool reversed) {
  if (w.rank + 1 > 64) SignalError(pm, MSG_SYSTEM_LIMIT, 8);
  uint8_t* blk = RiAddr(pm, B);
  int t = Blk(blk)->type == XAPV ? int(XI) : int(Blk(blk)->type);
  int64_t cnt = w.m + 1 - n;
  uint8_t* z = NewArray(pm, own, w.a * cnt * w.b * n, w.rank + 1, t);
  int32_t zr = Owner(z);
  int32_t* d = Blk(z)->dims();
  memcpy(d, w.dims, 4 * size_t(w.rank));
  d[w.ax] = int32_t(cnt);
  d[w.rank] = int32_t(n);
  ArrayView x(pm, B);
  uint8_t* zd = Blk(RiAddr(pm, zr))->data();
  int64_t di = 0;
  InterruptPoll poll(pm);
  for (int64_t i = 0; i < w.a; ++i)
    for (int64_t c = 0; c < cnt; ++c)
      for (int64_t j = 0; j < w.b; ++j)
        for (int64_t k = 0; k < n; ++k) {
          poll();
          int64_t along = c + (reversed ? n - 1 - k : k);
          CopyElem(pm, zd, t, di++, x, B, i * w.m * w.b + along * w.b + j);
        }
  if (di == 0 && t == XPTR) {
    // No windows: the empty result still holds B's prototype. Making it may compact the heap,
    // so the result's data is found again afterwards.
    int32_t p = MakePrototype(pm, *W32(x.d, 0));
    *W32(Blk(RiAddr(pm, zr))->data(), 0) = p;
    pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
  }
  return zr;
}

}  // namespace

PrimResult Reduce(PMR* pm, const PrimCall& call) {
  Owned own(pm);
  uint32_t u = C1ToUnicode(call.opMark);
  bool scan = u == '\\' || u == 0x2340;
  bool first = u == 0x233F || u == 0x2340;
  if (!call.lopMark) SignalError(pm, MSG_SYNTAX, 1);
  if (IsArrayOperand(pm, call.lop, call.lopMark)) return ReplicateExpand(pm, call, !scan, own);
  int32_t fn = call.lop;
  uint8_t mark = call.lopMark;
  int32_t B = call.right;
  // The dispatcher leaves an operator's arguments as they are (the processor replicates an
  // associated variable itself): a reduction fetches the value.
  if (Blk(RiAddr(pm, B))->type == XVRA) B = own.add(GetAssociatedVariable(pm, B, XVRA));
  int rank = Blk(RiAddr(pm, B))->rank;
  int ax = first ? 0 : rank - 1;
  if (call.axisGiven) {
    if (call.axis1 < 1 || call.axis1 > rank) SignalError(pm, MSG_AXIS, 0);
    ax = call.axis1 - 1;
  }
  int f = 0;
  if (mark != 'x') {
    CheckImplicitArgs(pm, mark, 2);
    int row = PrimRow(mark);
    const PrimSlot& e = PrimTable[kPrimRows + row];
    if (row == kNoPrimitive || e.entry == ValenceError || e.entry == NotAFunction) SignalError(pm, MSG_VALENCE, 0);
    if (call.mode == 'R' && !(e.flags & PF_SELECTIVE)) SignalError(pm, MSG_DOMAIN, 0);
    f = ScalarNumber(mark);
  } else {
    uint8_t t = Blk(RiAddr(pm, fn))->type;
    if (t <= XPTR) SignalError(pm, MSG_VALENCE, 0);
  }
  double ct = GetCompTolerance(pm);
  if (call.valence == 2) {
    if (scan) SignalError(pm, MSG_SYNTAX, 2);
    int32_t N = call.left;
    if (Blk(RiAddr(pm, N))->type == XVRA) N = own.add(GetAssociatedVariable(pm, N, XVRA));
    uint8_t* nb = RiAddr(pm, N);
    if (Blk(nb)->rank > 1) SignalError(pm, MSG_RANK, 0);
    if (Blk(nb)->nelm != 1 || Blk(nb)->type > XF) SignalError(pm, MSG_DOMAIN, 0);
    ArrayView nv(pm, N);
    double nr = nv.real(0);
    if (std::nearbyint(nr) != nr && std::fabs(nr - std::nearbyint(nr)) > kWholeTolerance * std::fabs(nr))
      SignalError(pm, MSG_DOMAIN, 0);
    // A window longer than the axis plus one is DOMAIN ERROR; one past any integer is too, before
    // it is made one.
    double an = std::fabs(std::nearbyint(nr));
    if (!(an <= 2147483648.0)) SignalError(pm, MSG_DOMAIN, 0);
    int64_t n = int64_t(an);
    bool madeB = rank == 0;  // B is then a new vector of `own`, not the argument
    if (rank == 0) {
      // A scalar is a one-element vector here.
      uint8_t* v = NewArray(pm, own, 1, 1, Blk(RiAddr(pm, B))->type == XAPV ? int(XI) : int(Blk(RiAddr(pm, B))->type));
      ArrayView x(pm, B);
      CopyElem(pm, Blk(v)->data(), Blk(v)->type, 0, x, B, 0);
      B = Owner(v);
      rank = 1;
      ax = 0;
    }
    Walk w = layout(pm, B, ax);
    if (n == 1) {
      if (!madeB) RiTake(pm, B, nullptr);
      return FinishOperator(pm, own, B);
    }
    if (n > w.m + 1) SignalError(pm, MSG_DOMAIN, 0);
    if (n == 0) {
      // Identities fill a result whose axis has length m + 1: a reduction of an empty new last axis.
      Walk id;
      id.rank = w.rank + 1;
      memcpy(id.dims, w.dims, 4 * size_t(w.rank));
      id.dims[ax] = int32_t(w.m + 1);
      id.dims[w.rank] = 0;
      id.ax = w.rank;
      id.a = w.a * (w.m + 1) * w.b;
      id.b = 1;
      id.m = 0;
      bool nested = Blk(RiAddr(pm, B))->type == XPTR;
      int32_t z = identity(pm, own, mark, B, id, nested);
      Normalize(pm, z);
      return FinishOperator(pm, own, z);
    }
    B = windows(pm, own, B, w, n, nr < 0);
    rank = w.rank + 1;
    ax = rank - 1;
  }
  uint8_t* blk = RiAddr(pm, B);
  int type = Blk(blk)->type;
  if (rank == 0) {
    RiTake(pm, B, nullptr);
    return FinishOperator(pm, own, B);
  }
  Walk w = layout(pm, B, ax);
  if (scan) CheckResultRoom(pm, w.a * w.m * w.b);  // a progression argument is far smaller than its scan
  if (w.m == 1 || (scan && w.a * w.b * w.m == 0)) {
    int t = type == XAPV ? int(XI) : type;
    uint8_t* z = shaped(pm, own, w, scan, t);
    int32_t zr = Owner(z);
    ArrayView x(pm, B);
    uint8_t* zd = Blk(RiAddr(pm, zr))->data();
    for (int64_t k = 0; k < Blk(RiAddr(pm, zr))->nelm; ++k) CopyElem(pm, zd, t, k, x, B, k);
    if (t == XPTR && Blk(RiAddr(pm, zr))->nelm == 0) {
      int32_t p = *W32(x.d, 0);
      RiTake(pm, p, nullptr);
      *W32(zd, 0) = p;
    }
    Normalize(pm, zr);
    return FinishOperator(pm, own, zr);
  }
  if (!scan && (w.m == 0 || w.a * w.b == 0)) {
    int32_t z;
    if (w.m != 0 && type != XPTR) {
      uint8_t* zb = shaped(pm, own, w, false, XB);
      z = Owner(zb);
    } else {
      z = identity(pm, own, mark, B, w, type == XPTR);
    }
    Normalize(pm, z);
    return FinishOperator(pm, own, z);
  }
  if (type == XMX && (f == SF_PLUS || f == SF_MINUS || f == SF_TIMES)) {
    uint8_t* z = shaped(pm, own, w, scan, XMX);
    int32_t zr = Owner(z);
    ArrayView x(pm, B);
    feclearexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
    // Normalizing a result with an imaginary part would only look for it again.
    if (complexLane(pm, f, x, w, scan, Blk(z)->data())) return FinishOperator(pm, own, zr);
    return FinishNormalized(pm, own, zr);
  }
  if (type == XMX && scan && (f == SF_EQ || f == SF_NE)) {
    uint8_t* z = shaped(pm, own, w, true, XMX);
    int32_t zr = Owner(z);
    ArrayView x(pm, B);
    complexCompareScan(pm, f, x, w, ct, Blk(z)->data());
    return FinishNormalized(pm, own, zr);
  }
  // Other complex items go pair by pair through the scalar functions, which know complex
  // arithmetic.
  if (f && type != XPTR && type != XMX) {
    if (type == XC || type == XCL) {
      if (f != SF_EQ && f != SF_NE) SignalError(pm, MSG_DOMAIN, 0);
      if (!scan && w.m > 2) {
        // A character compared with the Boolean to its right is never equal to it.
        uint8_t* zb = shaped(pm, own, w, false, XB);
        memset(Blk(zb)->data(), f == SF_NE ? 0xFF : 0, size_t((Blk(zb)->nelm + 7) / 8));
        return FinishOperator(pm, own, Owner(zb));
      }
      if (!scan) {
        uint8_t* z = shaped(pm, own, w, false, XB);
        int32_t zr = Owner(z);
        ArrayView x(pm, B);
        uint8_t* zd = Blk(RiAddr(pm, zr))->data();
        for (int64_t i = 0; i < w.a; ++i)
          for (int64_t j = 0; j < w.b; ++j) {
            int64_t base = i * 2 * w.b + j;
            bool eq = x.integer(base) == x.integer(base + w.b);
            PutBit(zd, i * w.b + j, f == SF_EQ ? eq : !eq);
          }
        return FinishOperator(pm, own, zr);
      }
      return FinishNormalized(pm, own, charCompareScan(pm, own, f, B, w));
    }
    ArrayView x(pm, B);
    if (type == XB && !scan && w.rank == 1) {  // a scalar result (a 1-row matrix keeps its axis)
      int32_t z;
      if (boolVector(pm, own, f, B, &z)) return FinishOperator(pm, own, z);
    }
    if (type == XB && BooleanClosed(f)) {
      uint8_t* z = shaped(pm, own, w, scan, XB);
      x = ArrayView(pm, B);
      boolLane(pm, f, x, w, scan, Blk(z)->data());
      return FinishOperator(pm, own, Owner(z));
    }
    if (scan && booleanValued(f)) {
      uint8_t* z = shaped(pm, own, w, scan, XF);
      x = ArrayView(pm, B);
      compareScan(pm, f, x, w, Blk(z)->data());
      int32_t zr = Owner(z);
      Normalize(pm, zr);
      return FinishOperator(pm, own, zr);
    }
    if (scan && type == XI && w.b == 1 && (f == SF_PLUS || f == SF_MAX || f == SF_MIN)) {
      // Integer running values written straight into the result; one that leaves the 32-bit
      // range sends the scan to the lanes below (which finish it in reals).
      uint8_t* z = shaped(pm, own, w, true, XI);
      int32_t zr = Owner(z);
      x = ArrayView(pm, B);
      uint8_t* zd = Blk(z)->data();
      bool fits = true;
      for (int64_t i = 0; i < w.a && fits; ++i) {
        const uint8_t* p = x.d + 4 * i * w.m;
        uint8_t* o = zd + 4 * i * w.m;
        int32_t v;
        memcpy(&v, p, 4);
        int64_t acc = v;
        memcpy(o, &v, 4);
        ByBlocks(pm, 1, w.m, [&](int64_t from, int64_t to) {
          for (int64_t k = from; k < to; ++k) {
            memcpy(&v, p + 4 * k, 4);
            acc = f == SF_PLUS ? acc + v : f == SF_MAX ? (v > acc ? v : acc) : (v < acc ? v : acc);
            int32_t r = int32_t(acc);
            fits &= r == acc;
            memcpy(o + 4 * k, &r, 4);
          }
        });
      }
      if (fits) return FinishNormalized(pm, own, zr);
      DropResult(pm, own, zr);
      x = ArrayView(pm, B);
    }
    if (x.intlike() && IntegerClosed(f)) {
      ScratchVec<int64_t> out;
      if (intLane(pm, f, x, w, scan, out)) {
        int32_t dims[64];
        int r = 0;
        for (int k = 0; k < w.rank; ++k)
          if (scan || k != w.ax) dims[r++] = w.dims[k];
        return FinishNumbers(pm, own, r, dims, out);
      }
    }
    uint8_t* z = shaped(pm, own, w, scan, XF);
    int32_t zr = Owner(z);
    x = ArrayView(pm, B);
    feclearexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
    ComplexRestart restart;
    realLane(pm, f, x, w, scan, Blk(RiAddr(pm, zr))->data());
    // A value that left the real domain: the whole reduction again, pair by pair in complex.
    if (!restart.needed()) return FinishNormalized(pm, own, zr);
    DropResult(pm, own, zr);
  }
  if (type == XPTR && scan && booleanValued(f) && itemsAreData(pm, B)) {
    bool cplx = false;
    if ((f != SF_EQ && f != SF_NE) || !simpleNumbersFirst(pm, B, w, &cplx))
      return FinishNormalized(pm, own, mixedBooleanScan(pm, own, f, B, w, ct));
    uint8_t* z = shaped(pm, own, w, true, cplx ? XMX : XF);
    simpleCompareScan(pm, f, B, w, ct, cplx, Blk(z)->data());
    return FinishNormalized(pm, own, Owner(z));
  }
  // Sums of 32-bit integers stay exact in reals over rows shorter than 2^21 items.
  if (type == XPTR && scan && (f == SF_MAX || f == SF_MIN || (f == SF_PLUS && w.m < (int64_t(1) << 21))) &&
      itemsAreData(pm, B))
    return FinishNormalized(pm, own, foldScan(pm, own, f, B, w));
  return generalPath(pm, own, call.valence, fn, mark, B, w, scan);
}

}  // namespace kalo
