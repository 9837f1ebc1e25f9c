// Match (X≡Y) and find (X⍷Y), and the tolerant deep comparison beneath them.
#include "match.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/fwd.h"
#include "../heap/arrayview.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../names/symtab.h"
#include "shape_util.h"

namespace kalo {

using namespace sx;

// The tolerance scales with the larger magnitude: at ct 0.01, 100 and 101 are equal, since 1 <=
// 1.01. Zero counts as non-negative and, for ct below 1, equals only zero, because the difference
// is then the other number itself. Numbers of opposite sign never match.
bool TolerantEqualReal(double a, double b, double ct) {
  if ((a < 0) != (b < 0)) return false;
  return std::fabs(a - b) <= ct * std::max(std::fabs(a), std::fabs(b));
}

// Each part is judged against its own magnitude, so a large real part does not excuse a difference
// between small imaginary parts.
bool TolerantEqualComplex(const double* a, const double* b, double ct) {
  return TolerantEqualReal(a[0], b[0], ct) && TolerantEqualReal(a[1], b[1], ct);
}

// The tolerance covers the real part only; an imaginary part other than exact zero makes the two
// unequal, however small it is.
bool TolerantEqualRealComplex(double a, const double* b, double ct) {
  return TolerantEqualReal(a, b[0], ct) && b[1] == 0;
}

namespace {

bool IsChar(int t) { return t == XC || t == XCL; }

// A character's Unicode code (one-byte characters through the code page).
uint32_t CharCode(const ArrayView& v, int64_t i) { return v.type == XC ? C1ToUnicode(v.d[i]) : v.char4(i); }

// Numbers compare exactly when both are integers, else tolerantly.
bool NumEq(const ArrayView& va, int64_t i, const ArrayView& vb, int64_t j, double ct) {
  Cx a = va.complex(i), b = vb.complex(j);
  // Exact even where ct would accept the pair: at ct 0.01 the integers 1000 and 1001 still differ.
  if (va.intlike() && vb.intlike()) return a.re == b.re;
  if (a.im == 0 && b.im == 0) return TolerantEqualReal(a.re, b.re, ct);
  double za[2] = {a.re, a.im}, zb[2] = {b.re, b.im};
  if (a.im == 0) return TolerantEqualRealComplex(a.re, zb, ct);
  if (b.im == 0) return TolerantEqualRealComplex(b.re, za, ct);
  return TolerantEqualComplex(za, zb, ct);
}

// Element i of simple a against element j of simple b (kinds already known to agree or not).
bool SimpleEq(const ArrayView& a, int64_t i, const ArrayView& b, int64_t j, double ct) {
  // Settled before any value is read, so a character never equals a number. Two characters of
  // different widths can still be equal, as both go through CharCode.
  if (a.chars() != b.chars()) return false;
  if (a.chars()) return CharCode(a, i) == CharCode(b, j);
  return NumEq(a, i, b, j, ct);
}

// Declared ahead because ElemEq and Deep call each other: Deep falls back on ElemEq when just one
// side is nested, and ElemEq returns to Deep for two nested items.
bool Deep(PMR* pm, int32_t a, int32_t b, double ct, int level);

// Element i of a against element j of b, either side possibly nested.
bool ElemEq(PMR* pm, int32_t a, int64_t i, int32_t b, int64_t j, double ct, int level) {
  int ta = Hdr(pm, a)->type, tb = Hdr(pm, b)->type;
  if (ta == XPTR && tb == XPTR)
    return Deep(pm, reinterpret_cast<int32_t*>(Data(pm, a))[i], reinterpret_cast<int32_t*>(Data(pm, b))[j], ct,
                level + 1);
  if (ta == XPTR || tb == XPTR) {
    // A nested side's item must be a simple scalar.
    int32_t item = ta == XPTR ? reinterpret_cast<int32_t*>(Data(pm, a))[i] : reinterpret_cast<int32_t*>(Data(pm, b))[j];
    ArrayView h(pm, item);
    // A simple element has no shape or depth of its own, so an item with either cannot equal it.
    if (h.type == XPTR || h.rank != 0) return false;
    if (ta == XPTR) return SimpleEq(h, 0, ArrayView(pm, b), j, ct);
    return SimpleEq(ArrayView(pm, a), i, h, 0, ct);
  }
  return SimpleEq(ArrayView(pm, a), i, ArrayView(pm, b), j, ct);
}

// Compares from cheap to dear: same reference, header, shape, kind, raw bytes where these decide,
// and at last element by element. The level grows by one with each step into nested items.
bool Deep(PMR* pm, int32_t a, int32_t b, double ct, int level) {
  if (a == b) return true;
  // Bounds the recursion, so very deep nesting ends in an APL error instead of exhausting the
  // native stack.
  if (level > 180) SignalError(pm, MSG_SYSTEM_LIMIT, 10);
  MEntry* ha = Hdr(pm, a);
  MEntry* hb = Hdr(pm, b);
  if (ha->nelm != hb->nelm || ha->rank != hb->rank) return false;
  // The element count alone is not enough: shapes 2 3 and 3 2 both hold 6 elements but do not
  // match.
  if (memcmp(ha->dims(), hb->dims(), 4 * size_t(ha->rank)) != 0) return false;
  int ta = ha->type, tb = hb->type;
  int64_t n = ha->nelm;
  if ((ta == XPTR) != (tb == XPTR)) {
    // Canonical values never hold a nested array of simple scalars; an empty one is compared
    // by its prototype against the simple side's fill.
    if (n != 0) {
      for (int64_t k = 0; k < n; ++k)
        if (!ElemEq(pm, a, k, b, k, ct, level)) return false;
      return true;
    }
    // An empty nested array still holds one reference in slot 0, its prototype, so this read is
    // valid though n is 0.
    int32_t nested = ta == XPTR ? a : b;
    int simple = ta == XPTR ? tb : ta;
    MEntry* p = Hdr(pm, reinterpret_cast<int32_t*>(Data(pm, nested))[0]);
    return p->type != XPTR && p->rank == 0 && IsChar(p->type) == IsChar(simple);
  }
  if (ta == XPTR) {
    // With no items to tell them apart, two empty nested arrays match when their prototypes do.
    if (n == 0)
      return Deep(pm, reinterpret_cast<int32_t*>(ha->data())[0], reinterpret_cast<int32_t*>(hb->data())[0], ct,
                  level + 1);
    InterruptPoll poll(pm);
    for (int64_t k = 0; k < n; ++k) {
      poll();
      if (!Deep(pm, reinterpret_cast<int32_t*>(Data(pm, a))[k], reinterpret_cast<int32_t*>(Data(pm, b))[k], ct,
                level + 1))
        return false;
    }
    return true;
  }
  // Comes before the test for empty, so an empty character array does not match an empty numeric
  // one, while empties of different numeric types do match.
  if (IsChar(ta) != IsChar(tb)) return false;
  if (n == 0) return true;
  const uint8_t* da = ha->data();
  const uint8_t* db = hb->data();
  // Equal bytes decide only for these types. Reals are left to the loop below, because unequal
  // bytes may still be within tolerance.
  if (ta == tb && (ta == XC || ta == XI || ta == XCL)) return memcmp(da, db, size_t(n * ElemBytes(ta))) == 0;
  if (ta == XB && tb == XB) {
    if (memcmp(da, db, size_t(n >> 3)) != 0) return false;
    // The last partial byte is compared bit by bit, so bits beyond the last element have no say.
    // For n = 13, one byte goes through memcmp and bits 8 to 12 are tested here.
    for (int64_t k = n & ~int64_t(7); k < n; ++k)
      if (BitAt(da, k) != BitAt(db, k)) return false;
    return true;
  }
  // Two progressions are compared without expanding them; the second field matters only when there
  // is a second element.
  if (ta == XAPV && tb == XAPV)
    return *W32(const_cast<uint8_t*>(da), 0) == *W32(const_cast<uint8_t*>(db), 0) &&
           (n == 1 || *W32(const_cast<uint8_t*>(da), 4) == *W32(const_cast<uint8_t*>(db), 4));
  // What is left is pairs of differing types, such as Boolean with integer, and types that need
  // the tolerance.
  ArrayView va(pm, a), vb(pm, b);
  InterruptPoll poll(pm);
  for (int64_t k = 0; k < n; ++k) {
    poll();
    if (!SimpleEq(va, k, vb, k, ct)) return false;
  }
  return true;
}

}  // namespace

bool DeepEqual(PMR* pm, int32_t a, int32_t b, double ct) { return Deep(pm, a, b, ct, 0); }

PrimResult Match(PMR* pm, const PrimCall& c) {
  double ct = GetCompTolerance(pm);
  bool eq = DeepEqual(pm, c.left, c.right, ct);
  int32_t z = NewArray(pm, 1, 0, nullptr, XB);
  // Bits are packed from the top of the byte, so 0x80 is element 0 set to 1.
  Data(pm, z)[0] = eq ? 0x80 : 0;
  return PrimValue(z);
}

namespace {

// A start is a candidate where the pattern's first and last bytes both match, and only
// candidates are compared whole. Every load stays inside y, as to - 1 + nx <= its length.
void markCandidates(uint64_t m, const uint8_t* y, int64_t b, const uint8_t* x, int64_t nx, uint8_t* z) {
  // Each set bit k stands for the start b + k, and m &= m - 1 clears the lowest one: a mask with
  // bits 2 and 5 set gives k = 2, then 5.
  while (m) {
    int k = __builtin_ctzll(m);
    m &= m - 1;
    // The two end bytes are known to match, so only the nx - 2 between them are compared. The nx
    // <= 2 test also keeps that length from wrapping round when nx is 1.
    if (nx <= 2 || memcmp(y + b + k + 1, x + 1, size_t(nx - 2)) == 0) SetBit(z, b + k, 1);
  }
}

}  // namespace

// Tests the starts from <= b < to. It only sets bits, so z must come in zeroed, and nx must be at
// least 1 because x[nx - 1] is read.
void FindBytesPlain(const uint8_t* y, int64_t from, int64_t to, const uint8_t* x, int64_t nx, uint8_t* z) {
  int64_t b = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(char(x[0])), final = _mm_set1_epi8(char(x[nx - 1]));
  for (; b + 16 <= to; b += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + b));
    // Loaded nx - 1 further on, so lane k holds the byte where a match starting at b + k would
    // end.
    __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + b + nx - 1));
    markCandidates(unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(e, final)))), y, b,
                   x, nx, z);
  }
#endif
  for (; b < to; ++b)
    if (y[b] == x[0] && memcmp(y + b, x, size_t(nx)) == 0) SetBit(z, b, 1);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void FindBytesAvx2(const uint8_t* y, int64_t from, int64_t to, const uint8_t* x,
                                                   int64_t nx, uint8_t* z) {
  int64_t b = from;
  const __m256i first = _mm256_set1_epi8(char(x[0])), final = _mm256_set1_epi8(char(x[nx - 1]));
  for (; b + 32 <= to; b += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + b));
    __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + b + nx - 1));
    // The mask fills all 32 bits of a signed int. Without the cast to unsigned, a hit in the top
    // lane would be sign-extended to 64 bits and yield false starts 32 to 63.
    markCandidates(
        unsigned(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(e, final)))), y,
        b, x, nx, z);
  }
  FindBytesPlain(y, b, to, x, nx, z);
}

// Two steps of 64 starts in each turn: a text without candidates costs two compares a step and
// one test for both.
__attribute__((target("avx512f,avx512bw"))) void FindBytesAvx512(const uint8_t* y, int64_t from, int64_t to,
                                                                 const uint8_t* x, int64_t nx, uint8_t* z) {
  int64_t b = from;
  const __m512i first = _mm512_set1_epi8(char(x[0])), final = _mm512_set1_epi8(char(x[nx - 1]));
  for (; b + 128 <= to; b += 128) {
    const uint8_t* p = y + b;
    __m512i a0 = _mm512_loadu_si512(p), e0 = _mm512_loadu_si512(p + nx - 1);
    __m512i a1 = _mm512_loadu_si512(p + 64), e1 = _mm512_loadu_si512(p + 63 + nx);
    // The second compare counts only in lanes where the first byte matched, which does the work of
    // the AND in the narrower kernels.
    uint64_t m0 = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(a0, first), e0, final);
    uint64_t m1 = _mm512_mask_cmpeq_epi8_mask(_mm512_cmpeq_epi8_mask(a1, first), e1, final);
    if ((m0 | m1) == 0) continue;
    markCandidates(m0, y, b, x, nx, z);
    markCandidates(m1, y, b + 64, x, nx, z);
  }
  // Fewer than 128 starts remain, and each kernel passes its rest down. Of 200 starts, 128 are
  // done here, 64 in the AVX2 loop and 8 in the plain one.
  FindBytesAvx2(y, b, to, x, nx, z);
}

const FindBytesKernel kFindBytes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                                       ? FindBytesAvx512
                                   : __builtin_cpu_supports("avx2") ? FindBytesAvx2
                                                                    : FindBytesPlain;
#else
const FindBytesKernel kFindBytes = FindBytesPlain;
#endif

// The result has Y's shape and starts as all zeros, so each early return below that sets no bits
// means "found nowhere". One-dimensional simple data takes a direct path; everything else goes
// through the general walk.
PrimResult Find(PMR* pm, const PrimCall& c) {
  double ct = GetCompTolerance(pm);
  int32_t x = c.left, y = c.right;
  std::vector<int32_t> sy = ShapeOf(pm, y), sx = ShapeOf(pm, x);
  int64_t ny = Hdr(pm, y)->nelm, nx = Hdr(pm, x)->nelm;
  int32_t z = NewArray(pm, ny, int(sy.size()), sy.data(), XB);
  FillRun(XB, Data(pm, z), 0, ny);
  if (ny == 0 || sx.size() > std::max<size_t>(sy.size(), 1)) return PrimValue(z);
  if (sy.empty()) sy = {1};
  int r = int(sy.size());
  // Missing leading axes count as length 1: a pattern of shape 3 sought in a 4 5 matrix becomes 1
  // 3.
  sx.insert(sx.begin(), size_t(r) - sx.size(), 1);
  for (int k = 0; k < r; ++k)
    if (sx[size_t(k)] > sy[size_t(k)]) return PrimValue(z);
  int tx = Hdr(pm, x)->type, ty = Hdr(pm, y)->type;
  // Tested before the kinds are compared, so an empty character pattern is found everywhere in
  // numbers too.
  if (nx == 0) {
    // An empty pattern is found everywhere.
    uint8_t* zd = Data(pm, z);
    for (int64_t k = 0; k < ny; ++k) SetBit(zd, k, 1);
    return PrimValue(z);
  }
  bool kindsDiffer = ty != XPTR && tx != XPTR && IsChar(tx) != IsChar(ty);
  if (kindsDiffer || (tx == XPTR && ty != XPTR)) return PrimValue(z);
  if (r == 1 && tx != XPTR && ty != XPTR) {
    // Two simple vectors (or scalars): compare the data directly, without the per-element
    // header lookups and index walk of the general case.
    ArrayView vx(pm, x), vy(pm, y);
    const uint8_t* dx = vx.d;
    const uint8_t* dy = vy.d;
    uint8_t* zd = Data(pm, z);
    // The last start at which the pattern still fits: 10 elements and a pattern of 3 give 7. It is
    // not negative, since longer patterns have already returned.
    int64_t last = ny - nx;
    bool bytes = tx == ty && (tx == XC || tx == XCL || tx == XI);
    size_t w = bytes ? size_t(ElemBytes(tx)) : 0;
    if (bytes && w == 1) {
      // The end bound last + 1 gives to - 1 + nx = ny, which keeps the kernels' loads inside y.
      ByBlocks(pm, 0, last + 1, [&](int64_t from, int64_t to) { kFindBytes(dy, from, to, dx, nx, zd); });
      return PrimValue(z);
    }
    InterruptPoll poll(pm);
    for (int64_t b = 0; b <= last; ++b) {
      // Weighted by the pattern's length, as one start can cost up to nx comparisons.
      poll(nx);
      bool eq;
      if (bytes) {
        eq = memcmp(dy + w * size_t(b), dx, w * size_t(nx)) == 0;
      } else {
        eq = true;
        for (int64_t i = 0; i < nx && eq; ++i) eq = SimpleEq(vx, i, vy, b + i, ct);
      }
      if (eq) SetBit(zd, b, 1);
    }
    return PrimValue(z);
  }
  std::vector<int64_t> ystride(size_t(r), 1), xstride(size_t(r), 1);
  for (int k = r - 2; k >= 0; --k) {
    ystride[size_t(k)] = ystride[size_t(k) + 1] * sy[size_t(k) + 1];
    xstride[size_t(k)] = xstride[size_t(k) + 1] * sx[size_t(k) + 1];
  }
  // Every starting position in row-major order; the pattern compared element by element.
  std::vector<int32_t> start(size_t(r), 0), xp(size_t(r), 0);
  InterruptPoll poll(pm);
  while (true) {
    poll(nx);
    int64_t base = 0;
    for (int k = 0; k < r; ++k) base += start[size_t(k)] * ystride[size_t(k)];
    bool eq = true;
    // Needed for each start, because a mismatch leaves the inner loop with xp part of the way
    // through the pattern.
    std::fill(xp.begin(), xp.end(), 0);
    for (int64_t i = 0; i < nx && eq; ++i) {
      int64_t off = base;
      // The pattern's position is scaled by Y's strides, as its rows lie a full row of Y apart.
      // With Y of shape 4 5, pattern cell 1 2 lies 7 elements after base.
      for (int k = 0; k < r; ++k) off += xp[size_t(k)] * ystride[size_t(k)];
      eq = ElemEq(pm, x, i, y, off, ct, 0);
      for (int k = r - 1; k >= 0; --k) {
        if (++xp[size_t(k)] < sx[size_t(k)]) break;
        xp[size_t(k)] = 0;
      }
    }
    if (eq) SetBit(Data(pm, z), base, 1);
    int k = r - 1;
    for (; k >= 0; --k) {
      // Stops each axis where the pattern would cross Y's edge: a 2 3 pattern in a 4 5 matrix has
      // starts 0 to 2 on both axes, nine in all. Positions beyond keep their zero.
      if (++start[size_t(k)] <= sy[size_t(k)] - sx[size_t(k)]) break;
      start[size_t(k)] = 0;
    }
    // k falls below 0 only when the first axis has wrapped as well, so every start has been tried.
    if (k < 0) break;
  }
  return PrimValue(z);
}

}  // namespace kalo
