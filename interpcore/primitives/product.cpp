// Inner product (L f.g R), outer product (L ∘.g R) and decode (L⊥R).
//
// Scalar operands run on whole rows: outer products of integers or characters with a
// comparison write packed bits; other scalar pairs run in an int64 lane (redone in reals on an
// overflow) or a real lane. +.× has its own kernels: a real product whose sums run in extended
// precision over blocks of columns, an integer product in int64 when no sum can overflow.
#include <cmath>
#include <immintrin.h>
#include <fenv.h>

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
#include "operator.h"
#include "outerrows.h"

namespace kalo {

namespace {

// Both types count as character data. In the scalar lanes such arguments are accepted with = and ≠
// alone; any other g ends in a DOMAIN error or takes the general path.
bool isChar(int t) { return t == XC || t == XCL; }
// XMX is left out on purpose: those elements are read as complex values, so Decode tests for the
// type separately and the product lanes turn it away.
bool simpleNum(int t) { return t == XB || t == XI || t == XF || t == XAPV; }

// Shape of a result. innerShape fills every field, while outerProduct sets rank, dims and n and
// leaves inner, rows and cols at zero.
struct PShape {
  int rank = 0;
  // The first rank entries alone are set. Both builders signal a rank above 64 before writing
  // here, which keeps the copies within bounds.
  int32_t dims[64];
  int64_t n = 1;
  int64_t inner = 0, rows = 0, cols = 0;  // inner length; rows of L and columns of R in the result
};

// Inner shape: L's shape without its last axis, R's without its first.
PShape innerShape(PMR* pm, int32_t L, int32_t R, int64_t* c, int64_t* d, bool general) {
  uint8_t* lb = RiAddr(pm, L);
  uint8_t* rb = RiAddr(pm, R);
  int lr = Blk(lb)->rank, rr = Blk(rb)->rank;
  PShape s;
  // A scalar counts as a one-element vector, so it adds no axis to the result. A 2×3 matrix with a
  // 3×4 one gives (2-1)+(2-1) = 2 axes.
  s.rank = (lr ? lr : 1) - 1 + (rr ? rr : 1) - 1;
  if (s.rank > 64) SignalError(pm, MSG_SYSTEM_LIMIT, 8);
  *c = lr ? Blk(lb)->dims()[lr - 1] : 1;
  *d = rr ? Blk(rb)->dims()[0] : 1;
  int j = 0;
  for (int k = 0; k + 1 < lr; ++k) s.dims[j++] = Blk(lb)->dims()[k];
  for (int k = 1; k < rr; ++k) s.dims[j++] = Blk(rb)->dims()[k];
  for (int k = 0; k < s.rank; ++k) s.n *= s.dims[k];
  // A length of 1 on either side is stretched to the other length. The general path skips this
  // test because g is handed the whole row and column there, not paired elements.
  if (*c != *d && *c != 1 && *d != 1 && !general) SignalError(pm, MSG_LENGTH, 0);
  // With c = 1 and d = 3 the inner length is 3; with c = 1 and d = 0 it is 0, so a unit axis also
  // gives way to an empty one.
  s.inner = *c != 1 ? *c : *d;
  // From the shapes, not the counts: an empty inner axis leaves rows and columns as they are.
  s.cols = 1;
  // All axes of R after the first are run together: an R of shape 3 4 5 has 20 columns. L is
  // treated likewise with its axes before the last.
  for (int k = 1; k < rr; ++k) s.cols *= Blk(rb)->dims()[k];
  s.rows = 1;
  for (int k = 0; k + 1 < lr; ++k) s.rows *= Blk(lb)->dims()[k];
  return s;
}

// Returns the address of the block, not its ri. The address holds until the next allocation, so
// callers that go on allocating take Owner(z) first and look the address up again later. The
// elements are for the caller to fill.
uint8_t* shapedBlock(PMR* pm, Owned& own, const PShape& s, int type) {
  uint8_t* z = NewArray(pm, own, s.n, s.rank, type);
  memcpy(Blk(z)->dims(), s.dims, 4 * size_t(s.rank));
  return z;
}

// The real result of a product lane: the operands' views taken again (the allocation may have
// moved them) and the floating-point flags cleared for CheckFloat.
int32_t realResult(PMR* pm, Owned& own, const PShape& s, int32_t L, int32_t R, ArrayView& l, ArrayView& r) {
  int32_t zr = Owner(shapedBlock(pm, own, s, XF));
  l = ArrayView(pm, L);
  r = ArrayView(pm, R);
  feclearexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
  return zr;
}

// Searches the code page backwards, from Unicode to the one-byte code, by trying all 256 codes. A
// character that is not in the page gives 0.
uint8_t charCode(char32_t u) {
  for (int k = 0; k < 256; ++k)
    if (C1ToUnicode(uint8_t(k)) == uint32_t(u)) return uint8_t(k);
  return 0;
}

// Elementwise g over (left element, whole right) pairs; false on an integer overflow.
bool outerInt(PMR* pm, int g, const ArrayView& l, int64_t nl, const ArrayView& r, int64_t nr,
              ScratchVec<int64_t>& out) {
  // Row i of the result starts at i × nr. After a refusal the vector is partly filled and the
  // caller starts over in reals, so nothing may be read from it when the answer is false.
  out.resize(size_t(nl * nr));
  for (int64_t i = 0; i < nl; ++i) {
    int64_t a = l.integer(i);
    int64_t* o = out.data() + i * nr;
    // No check is needed for this product. For + - × outerProduct comes here after outerInt32 has
    // found a value outside 32 bits, so the wider type is what makes the result fit.
    if (g == SF_TIMES && r.type == XI) {
      ByBlocks(pm, 0, nr, [&](int64_t from, int64_t to) {
        for (int64_t j = from; j < to; ++j) {
          int32_t v;
          memcpy(&v, r.d + 4 * j, 4);
          o[j] = a * v;  // int32 × int32 fits int64
        }
      });
      continue;
    }
    for (int64_t j = 0; j < nr; ++j)
      if (!ScalarInt(pm, g, a, r.integer(j), &o[j])) return false;
    PollWork(pm);
  }
  return true;
}

// The largest magnitude among an integer-like array's elements.
int64_t largestMagnitude(const ArrayView& v) {
  // An upper bound is enough, so the bits are not examined even if all are 0.
  if (v.type == XB) return 1;
  // Values that run evenly from first to last have their largest magnitude at one end: ¯3 ¯1 1
  // gives 3. This reads element 0, so the array must not be empty; outerProduct has dealt with
  // empty arguments before this point.
  if (v.type == XAPV) return std::max(std::abs(v.integer(0)), std::abs(v.integer(v.n - 1)));
  int64_t m = 0;
  for (int64_t i = 0; i < v.n; ++i) m = std::max(m, std::abs(v.integer(i)));
  return m;
}

// L g R for g one of + - × on integer-like arguments, straight into a 32-bit result: its ri, or 0
// (nothing kept) when a value leaves 32 bits. The right argument is read once as a row of
// integers; when the arguments' magnitudes show that no value can leave 32 bits, the rows run
// without the check.
int32_t outerInt32(PMR* pm, Owned& own, const PShape& s, int g, int32_t L, int32_t R) {
  ArrayView l(pm, L), r(pm, R);
  int64_t nl = l.n, nr = r.n;
  ScratchVec<int32_t> row;
  if (r.type != XI) {
    // The converted row lives in scratch storage and is filled before the result is allocated, so
    // it does not depend on where R's block lies afterwards.
    row.resize(size_t(nr));
    for (int64_t j = 0; j < nr; ++j) row[size_t(j)] = int32_t(r.integer(j));
  }
  int64_t lm = largestMagnitude(l), rm = largestMagnitude(r);
  // The sum of magnitudes bounds both a+b and a-b. For ×, 40000 by 50000 gives 2000000000, which
  // is within 2147483647, so the check is dropped; 50000 by 50000 gives 2500000000 and keeps it.
  bool safe = (g == SF_TIMES ? lm * rm : lm + rm) <= INT32_MAX;
  uint8_t* z = shapedBlock(pm, own, s, XI);
  int32_t zr = Owner(z);
  // Allocating the result may have moved the arguments, so both views are taken again before any
  // pointer is drawn from them.
  l = ArrayView(pm, L);
  r = ArrayView(pm, R);
  const int32_t* rp = r.type == XI ? reinterpret_cast<const int32_t*>(r.d) : row.data();
  int32_t* zd = reinterpret_cast<int32_t*>(Blk(z)->data());
  InterruptPoll poll(pm);
  // A generic lambda taking the operation as a parameter gives each of + - × its own inner loop,
  // with no test of g per element. It answers false as soon as one row holds a value that does not
  // fit.
  auto rows = [&](auto op) {
    for (int64_t i = 0; i < nl; ++i) {
      int64_t a = l.integer(i);
      int32_t* o = zd + i * nr;
      poll(nr);
      if (safe) {
        // Unsigned, as the magnitudes rule out a wrap.
        uint32_t ua = uint32_t(a);
        // Arithmetic modulo 2^32 gives the right bits for negative values too: ¯2 is 4294967294,
        // times 3 leaves 4294967290, which converts back to ¯6.
        for (int64_t j = 0; j < nr; ++j) o[j] = int32_t(op(ua, uint32_t(rp[j])));
        continue;
      }
      bool ok = true;
      for (int64_t j = 0; j < nr; ++j) {
        int64_t v = op(a, int64_t(rp[j]));
        // The verdict is gathered over the row and tested once at its end, which keeps branches
        // out of the inner loop. A row that fails has already stored truncated values, so the
        // whole block must be dropped.
        ok &= int32_t(v) == v;
        o[j] = int32_t(v);
      }
      if (!ok) return false;
    }
    return true;
  };
  bool fits = g == SF_PLUS    ? rows([](auto x, auto y) { return x + y; })
              : g == SF_MINUS ? rows([](auto x, auto y) { return x - y; })
                              : rows([](auto x, auto y) { return x * y; });
  if (fits) return zr;
  // The block is released before answering 0, so the caller can start the int64 lane with nothing
  // left over.
  DropResult(pm, own, zr);
  return 0;
}

// Tries the lanes from the most specific to the most general: empty result, characters, whole
// rows, integer comparisons, 32-bit and 64-bit integers, reals, and last g applied pair by pair. A
// lane that gives up leaves no result behind, and the next one starts again from L and R.
PrimResult outerProduct(PMR* pm, Owned& own, int32_t fn, uint8_t mark, int32_t L, int32_t R) {
  uint8_t* lb = RiAddr(pm, L);
  uint8_t* rb = RiAddr(pm, R);
  PShape s;
  s.rank = Blk(lb)->rank + Blk(rb)->rank;
  if (s.rank > 64) SignalError(pm, MSG_SYSTEM_LIMIT, 8);
  // The result's shape is L's shape followed by R's: 2 3 with 4 gives 2 3 4.
  memcpy(s.dims, Blk(lb)->dims(), 4 * size_t(Blk(lb)->rank));
  memcpy(s.dims + Blk(lb)->rank, Blk(rb)->dims(), 4 * size_t(Blk(rb)->rank));
  int64_t nl = Blk(lb)->nelm, nr = Blk(rb)->nelm;
  s.n = nl * nr;
  CheckResultRoom(pm, s.n);
  int lt = Blk(lb)->type, rt = Blk(rb)->type;
  // A mark of 'x' is not looked up as a scalar function; g = 0 keeps it out of all the scalar
  // lanes.
  int g = mark == 'x' ? 0 : ScalarNumber(mark);
  if (s.n == 0) {
    // The fill comes from an empty argument, and from R when both are empty.
    int32_t A = nr == 0 ? R : L;
    // A positive answer is the finished result. Zero asks for g to be applied to the prototypes,
    // and ¯1 for ≠ to be applied to them in its place. If that application yields no array either,
    // the outcome it stored in ended is passed on unchanged.
    int32_t z = EachFill(pm, own, A, R, s.rank, s.dims, mark, fn, true);
    PrimResult ended{0, 0};
    if (z == 0) z = ApplyToPrototypes(pm, own, &ended, s.rank, s.dims, fn, mark, L, R);
    else if (z == -1) z = ApplyToPrototypes(pm, own, &ended, s.rank, s.dims, 0, charCode(U'≠'), L, R);
    if (z == 0) return ended;
    return FinishOperator(pm, own, z);
  }
  if (g && lt != XPTR && rt != XPTR && lt != XMX && rt != XMX) {
    GetCompTolerance(pm);
    bool lc = isChar(lt), rc = isChar(rt);
    if (lc || rc) {
      if (g != SF_EQ && g != SF_NE) SignalError(pm, MSG_DOMAIN, 0);
      uint8_t* z = shapedBlock(pm, own, s, XB);
      uint8_t* zd = Blk(z)->data();
      ArrayView l(pm, L), r(pm, R);
      if (lc != rc) {
        // Mixed characters and numbers need no comparison, as all pairs differ. The fill covers
        // whole bytes: 10 elements round up to 2 bytes.
        memset(zd, g == SF_NE ? 0xFF : 0, size_t((s.n + 7) / 8));
      } else {
        // k is the bit position in ravel order, equal to i × nr + j. Comparing the equality with
        // (g == SF_EQ) inverts it for ≠: an equal pair gives true == false, which is 0.
        int64_t k = 0;
        for (int64_t i = 0; i < nl; ++i)
          for (int64_t j = 0; j < nr; ++j, ++k) PutBit(zd, k, (l.integer(i) == r.integer(j)) == (g == SF_EQ));
      }
      return FinishOperator(pm, own, Owner(z));
    }
    ArrayView l(pm, L), r(pm, R);
    bool intArith = l.intlike() && r.intlike() && (g == SF_PLUS || g == SF_MINUS || g == SF_TIMES);
    // The arithmetic on integers is kept for outerInt32 below. For the rest, a zero from
    // OuterByRows means that it has declined and the following lanes must do the work.
    if (!intArith)
      if (int32_t zr = OuterByRows(pm, own, s.rank, s.dims, g, L, R)) return FinishNormalized(pm, own, zr);
    l = ArrayView(pm, L);
    r = ArrayView(pm, R);
    // Integers are compared exactly, without the comparison tolerance. The last branch of the
    // chain stands for ≥, the one comparison not named before it.
    if (IsComparison(g) && l.intlike() && r.intlike()) {
      uint8_t* z = shapedBlock(pm, own, s, XB);
      uint8_t* zd = Blk(z)->data();
      l = ArrayView(pm, L);
      r = ArrayView(pm, R);
      int64_t k = 0;
      for (int64_t i = 0; i < nl; ++i) {
        int64_t a = l.integer(i);
        for (int64_t j = 0; j < nr; ++j, ++k) {
          int64_t b = r.integer(j);
          bool v = g == SF_EQ   ? a == b
                   : g == SF_NE ? a != b
                   : g == SF_LT ? a < b
                   : g == SF_GT ? a > b
                   : g == SF_LE ? a <= b
                                : a >= b;
          PutBit(zd, k, v);
        }
      }
      return FinishOperator(pm, own, Owner(z));
    }
    if (l.intlike() && r.intlike() && (g == SF_PLUS || g == SF_MINUS || g == SF_TIMES)) {
      if (int32_t zr = outerInt32(pm, own, s, g, L, R)) return FinishNormalized(pm, own, zr);
      l = ArrayView(pm, L);
      r = ArrayView(pm, R);
    }
    // Reached by + - × when a value left 32 bits, and by other integer-closed functions directly.
    // An overflow of int64 drops through to the real lane.
    if (l.intlike() && r.intlike() && IntegerClosed(g)) {
      ScratchVec<int64_t> out;
      if (outerInt(pm, g, l, nl, r, nr, out)) return FinishNumbers(pm, own, s.rank, s.dims, out);
    }
    uint8_t* z = shapedBlock(pm, own, s, XF);
    int32_t zr = Owner(z);
    l = ArrayView(pm, L);
    r = ArrayView(pm, R);
    uint8_t* zd = Blk(RiAddr(pm, zr))->data();
    feclearexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
    // Declared ahead of the loop and asked after it, so that it spans all the ScalarReal calls of
    // this lane.
    ComplexRestart restart;
    for (int64_t i = 0; i < nl; ++i) {
      double a = l.real(i);
      // A real right argument under × is multiplied directly, which saves a ScalarReal call per
      // element.
      if (g == SF_TIMES && r.type == XF) {
        for (int64_t j = 0; j < nr; ++j) {
          double b;
          memcpy(&b, r.d + 8 * j, 8);
          b *= a;
          memcpy(zd + 8 * (i * nr + j), &b, 8);
        }
      } else {
        for (int64_t j = 0; j < nr; ++j) {
          double v = ScalarReal(pm, g, a, r.real(j));
          memcpy(zd + 8 * (i * nr + j), &v, 8);
        }
      }
      // The flags are tested once per row, so an exception ends the work without computing the
      // remaining rows.
      CheckFloat(pm);
      PollWork(pm);
    }
    // A value that left the real domain: the whole product again, pair by pair in complex.
    if (!restart.needed()) return FinishNormalized(pm, own, zr);
    DropResult(pm, own, zr);
  }
  // From here each result element is an item of its own, held as an ri in a 4-byte slot.
  uint8_t* z = shapedBlock(pm, own, s, XPTR);
  int32_t zr = Owner(z);
  if (OperandRunsLines(mark)) return OuterThroughCalls(pm, own, fn, mark, L, R, zr, nl, nr);
  // As with each: no value from the first application means none from any, and no result.
  bool valueless = false;
  for (int64_t i = 0; i < nl; ++i)
    for (int64_t j = 0; j < nr; ++j) {
      PollWork(pm);
      // Both items are registered with own while g runs, so they are still accounted for if g
      // signals. Each is taken off the list before it is dropped, or it would be released twice.
      int32_t l = own.add(TakeItem(pm, L, i));
      int32_t r = own.add(TakeItem(pm, R, j));
      int32_t v = ApplyOperand(pm, fn, mark, l, r);
      if (i == 0 && j == 0 && v < 0) valueless = true;
      // The first pair settles whether g yields values. If a later pair differs, as when the first
      // gives a value and the third none, the result would have holes, so it is a VALUE error. A
      // value in hand is dropped first, since own does not know of it.
      if ((v < 0) != valueless) {
        if (v > 0) RiDrop(pm, v);
        SignalError(pm, MSG_VALUE, 2);
      }
      // With 3 elements in R, pair i = 1, j = 2 goes to slot 5, at byte 20. The block's address is
      // looked up for each store because running g may have moved it.
      if (v > 0) *W32(Blk(RiAddr(pm, zr))->data(), int(4 * (i * nr + j))) = v;
      own.forget(l);
      RiDrop(pm, l);
      own.forget(r);
      RiDrop(pm, r);
    }
  if (valueless) return FinishOperator(pm, own, -1);
  Normalize(pm, zr);
  return FinishOperator(pm, own, zr);
}

// The columns from `from` on, one at a time, then every sum rounded to a double.
void rowTail(const double* a, const double* r, int64_t n, int64_t cols, int64_t from, double* hi, double* lo,
             double* o) {
  for (int64_t k = 0; k < n; ++k) {
    const double* b = r + k * cols;
    for (int64_t j = from; j < cols; ++j) {
      // p is the rounded product and e what the rounding lost; the next lines recover in the same
      // way what the addition loses. With hi = 1e16 and p = 1 the sum stays 1e16 and lo receives
      // 1; adding ¯1e16 next leaves hi = 0 and lo = 1, so the answer is 1 where plain doubles give
      // 0. Compiler options that let floating-point terms be reassociated would cancel these
      // corrections to zero.
      double p = a[k] * b[j];
      double e = std::fma(a[k], b[j], -p);
      double sum = hi[j] + p, z = sum - hi[j];
      lo[j] += ((hi[j] - (sum - z)) + (p - z)) + e;
      hi[j] = sum;
    }
  }
  // Covers all columns, including those a vector kernel has summed before from. With from equal to
  // cols this rounding is all that is left to do.
  for (int64_t j = 0; j < cols; ++j) o[j] = hi[j] + lo[j];
}

// One row of a real matrix product, o[j] = Σk a[k]×r[k;j] over the n×cols matrix r, each sum
// kept as a double-double (exact products by FMA, error-free additions) and rounded once.
__attribute__((target("avx2,fma"))) void RowProductFma(const double* a, const double* r, int64_t n, int64_t cols,
                                                       double* hi, double* lo, double* o) {
  // The caller reuses both buffers for each row of the result, so they must be cleared here.
  std::fill(hi, hi + cols, 0.0);
  std::fill(lo, lo + cols, 0.0);
  // The column count rounded down to a multiple of four: of 10 columns, 8 go through the vectors
  // and the last 2 through rowTail.
  int64_t vend = cols & ~int64_t(3);
  // With k outside and j inside, r is read along its rows in storage order, and each step adds
  // a[k] times one row to all partial sums.
  for (int64_t k = 0; k < n; ++k) {
    const double* b = r + k * cols;
    __m256d x = _mm256_set1_pd(a[k]);
    for (int64_t j = 0; j < vend; j += 4) {
      __m256d bv = _mm256_loadu_pd(b + j), h = _mm256_loadu_pd(hi + j), l = _mm256_loadu_pd(lo + j);
      __m256d p = _mm256_mul_pd(x, bv);
      __m256d e = _mm256_fmsub_pd(x, bv, p);
      __m256d sum = _mm256_add_pd(h, p);
      __m256d z = _mm256_sub_pd(sum, h);
      // The same error-free addition as in rowTail, with the same operations in the same order.
      // Keep the two in step, so that a column's sum does not depend on which of them handled it.
      __m256d t = _mm256_add_pd(_mm256_sub_pd(h, _mm256_sub_pd(sum, z)), _mm256_sub_pd(p, z));
      _mm256_storeu_pd(hi + j, sum);
      _mm256_storeu_pd(lo + j, _mm256_add_pd(l, _mm256_add_pd(t, e)));
    }
  }
  rowTail(a, r, n, cols, vend, hi, lo, o);
}

// The same with eight lanes and two steps of k per pass over the partial sums.
__attribute__((target("avx512f"))) void RowProductFma8(const double* a, const double* r, int64_t n, int64_t cols,
                                                       double* hi, double* lo, double* o) {
  std::fill(hi, hi + cols, 0.0);
  std::fill(lo, lo + cols, 0.0);
  int64_t vend = cols & ~int64_t(7);
// Adds one product to the pair h, l in place, so both must be plain variables. The trailing
// underscores keep the macro's own names apart from its arguments.
#define KALO_DD_STEP(x, bv, h, l)                                                               \
  do {                                                                                          \
    __m512d p_ = _mm512_mul_pd(x, bv);                                                          \
    __m512d e_ = _mm512_fmsub_pd(x, bv, p_);                                                    \
    __m512d s_ = _mm512_add_pd(h, p_);                                                          \
    __m512d z_ = _mm512_sub_pd(s_, h);                                                          \
    __m512d t_ = _mm512_add_pd(_mm512_sub_pd(h, _mm512_sub_pd(s_, z_)), _mm512_sub_pd(p_, z_)); \
    h = s_;                                                                                     \
    l = _mm512_add_pd(l, _mm512_add_pd(t_, e_));                                                \
  } while (0)
  int64_t k = 0;
  // Taking two rows of r per pass halves the loads and stores of hi and lo. The two steps still
  // follow in order of k, so the sums are those of single steps. For n = 5 the pairs are 0-1 and
  // 2-3, and k = 4 is left to the next loop.
  for (; k + 2 <= n; k += 2) {
    const double* b0 = r + k * cols;
    const double* b1 = b0 + cols;
    __m512d x0 = _mm512_set1_pd(a[k]), x1 = _mm512_set1_pd(a[k + 1]);
    for (int64_t j = 0; j < vend; j += 8) {
      __m512d h = _mm512_loadu_pd(hi + j), l = _mm512_loadu_pd(lo + j);
      KALO_DD_STEP(x0, _mm512_loadu_pd(b0 + j), h, l);
      KALO_DD_STEP(x1, _mm512_loadu_pd(b1 + j), h, l);
      _mm512_storeu_pd(hi + j, h);
      _mm512_storeu_pd(lo + j, l);
    }
  }
  for (; k < n; ++k) {
    const double* b = r + k * cols;
    __m512d x = _mm512_set1_pd(a[k]);
    for (int64_t j = 0; j < vend; j += 8) {
      __m512d h = _mm512_loadu_pd(hi + j), l = _mm512_loadu_pd(lo + j);
      KALO_DD_STEP(x, _mm512_loadu_pd(b + j), h, l);
      _mm512_storeu_pd(hi + j, h);
      _mm512_storeu_pd(lo + j, l);
    }
  }
  rowTail(a, r, n, cols, vend, hi, lo, o);
}
#undef KALO_DD_STEP

// The same sums in the x87 extended format, four partial sums at a time, for machines without FMA.
void RowProductExtended(const double* a, const double* r, int64_t n, int64_t cols, double* o) {
  for (int64_t j = 0; j < cols; ++j) {
    long double s[4] = {0, 0, 0, 0};
    // k & 3 deals the products out to four partial sums: with n = 6, s[0] takes k = 0 and 4, s[1]
    // takes 1 and 5, s[2] takes 2 and s[3] takes 3. They are joined in extended precision before
    // the one rounding to double.
    for (int64_t k = 0; k < n; ++k) s[k & 3] += (long double)a[k] * r[k * cols + j];
    o[j] = double((s[0] + s[1]) + (s[2] + s[3]));
  }
}

// L +.× R on simple numbers: real products by rows of the result, integers in int64.
PrimResult matrixProduct(PMR* pm, Owned& own, const PShape& s, int32_t L, int32_t R, int64_t n, int64_t c, int64_t d) {
  // Divides by L's own inner length c, not by n, so that a unit axis that gets stretched still
  // yields the right number of rows. The maximum guards against dividing by zero.
  int64_t rows = s.n == 0 ? 0 : Blk(RiAddr(pm, L))->nelm / std::max<int64_t>(c, 1);
  int64_t cols = Blk(RiAddr(pm, R))->nelm / std::max<int64_t>(d, 1);
  if (Blk(RiAddr(pm, L))->rank == 0) rows = 1;
  ArrayView l(pm, L), r(pm, R);
  // A stride of 0 repeats the same element, or the same row of R, for each k. This is how a unit
  // inner axis is stretched without copying the argument.
  int64_t ls = c == 1 ? 0 : 1, rs = d == 1 ? 0 : cols;
  if (l.intlike() && r.intlike()) {
    int64_t ml = 0, mr = 0;
    ByBlocks(pm, 0, Blk(RiAddr(pm, L))->nelm, [&](int64_t from, int64_t to) {
      for (int64_t k = from; k < to; ++k) ml = std::max(ml, std::abs(l.integer(k)));
    });
    ByBlocks(pm, 0, Blk(RiAddr(pm, R))->nelm, [&](int64_t from, int64_t to) {
      for (int64_t k = from; k < to; ++k) mr = std::max(mr, std::abs(r.integer(k)));
    });
    // No sum can exceed the largest magnitudes multiplied together and by n. The bound is formed
    // in double, as the integer product could itself overflow, and 9.0e18 stays below the int64
    // limit of about 9.22e18. Magnitudes of 1000000 with n = 1000 give 1e15 and pass; two of
    // 2147483647 with n = 2 give about 9.22e18 and go to the real kernel.
    if (double(ml) * double(mr) * double(n) < 9.0e18) {
      ScratchVec<int64_t> out(size_t(rows * cols), 0);
      ScratchVec<int64_t> rv(size_t(n * cols));
      // R is spread out to n full rows of int64, with a unit first axis repeated, so the inner
      // loop below runs over adjacent values.
      for (int64_t k = 0; k < n; ++k)
        for (int64_t j = 0; j < cols; ++j) rv[size_t(k * cols + j)] = r.integer(k * rs + j);
      for (int64_t i = 0; i < rows; ++i) {
        int64_t* o = out.data() + i * cols;
        for (int64_t k = 0; k < n; ++k) {
          int64_t a = l.integer(i * c + k * ls);
          const int64_t* rr = rv.data() + k * cols;
          for (int64_t j = 0; j < cols; ++j) o[j] += a * rr[j];
        }
        PollWork(pm);
      }
      return FinishNumbers(pm, own, s.rank, s.dims, out);
    }
  }
  int32_t zr = realResult(pm, own, s, L, R, l, r);
  // Each sum is carried in more than double precision and rounded once at the end.
  ScratchVec<double> lv(static_cast<size_t>(rows * n)), rv(static_cast<size_t>(n * cols));
  // The kernels have no strides, so both arguments are expanded to full n-long rows and n rows
  // here. Integers that failed the bound above are converted to reals in the same pass.
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t k = 0; k < n; ++k) lv[size_t(i * n + k)] = l.real(i * c + k * ls);
  for (int64_t k = 0; k < n; ++k)
    for (int64_t j = 0; j < cols; ++j) rv[size_t(k * cols + j)] = r.real(k * rs + j);
  ScratchVec<double> hi(static_cast<size_t>(cols)), lo(static_cast<size_t>(cols)), out(static_cast<size_t>(cols));
  // The processor is asked once and the answers kept. A kernel must not run without its
  // instruction set, which is why the extended-precision one remains as the last choice.
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  static const bool wider = __builtin_cpu_supports("avx512f");
  for (int64_t i = 0; i < rows; ++i) {
    if (wider) RowProductFma8(lv.data() + i * n, rv.data(), n, cols, hi.data(), lo.data(), out.data());
    else if (wide) RowProductFma(lv.data() + i * n, rv.data(), n, cols, hi.data(), lo.data(), out.data());
    else RowProductExtended(lv.data() + i * n, rv.data(), n, cols, out.data());
    // A finished row is copied from scratch storage to its place, with the block's address looked
    // up for each row.
    memcpy(Blk(RiAddr(pm, zr))->data() + 8 * i * cols, out.data(), 8 * size_t(cols));
    PollWork(pm);
  }
  CheckFloat(pm);
  Normalize(pm, zr);
  return FinishOperator(pm, own, zr);
}

}  // namespace

// Checks the operands, then sends ∘.g to outerProduct. For f.g it picks the empty-result rules, a
// constant result for characters against numbers, matrixProduct for +.×, an integer lane backed by
// a real one, or calls of g and f/ for each result element.
PrimResult InnerOuterProduct(PMR* pm, const PrimCall& call) {
  Owned own(pm);
  if (call.valence != 2) SignalError(pm, MSG_SYNTAX, 2);
  int32_t f = call.lop, g = call.fn;
  uint8_t fm = call.lopMark, gm = call.fnMark;
  int32_t L = call.left, R = call.right;
  if (!gm || !fm) SignalError(pm, MSG_VALUE, 1);
  // The dispatcher leaves an operator's arguments as they are: an associated variable's value is
  // fetched here.
  for (int32_t* a : {&L, &R})
    if (*a > 0 && Blk(RiAddr(pm, *a))->type == XVRA) *a = own.add(GetAssociatedVariable(pm, *a, XVRA));
  if (IsArrayOperand(pm, g, gm)) SignalError(pm, MSG_DOMAIN, 0);
  // This test comes before f is examined as a function, because ∘ merely marks the outer product
  // and is not applied.
  if (C1ToUnicode(fm) == U'∘') {
    CheckImplicitArgs(pm, gm, 2);
    return outerProduct(pm, own, g, gm, L, R);
  }
  if (IsArrayOperand(pm, f, fm)) SignalError(pm, MSG_DOMAIN, 0);
  CheckImplicitArgs(pm, fm, 2);
  CheckImplicitArgs(pm, gm, 2);
  GetCompTolerance(pm);
  int lt = Blk(RiAddr(pm, L))->type, rt = Blk(RiAddr(pm, R))->type;
  int fs = fm == 'x' ? 0 : ScalarNumber(fm), gs = gm == 'x' ? 0 : ScalarNumber(gm);
  bool eqne = gs == SF_EQ || gs == SF_NE;
  // These cases cannot run element by element in a number lane. Characters with a g other than =
  // or ≠ are sent this way too, so that g itself decides what to do with them.
  bool general =
      lt == XPTR || rt == XPTR || !fs || !gs || lt == XMX || rt == XMX || (!eqne && (isChar(lt) || isChar(rt)));
  int64_t c, d;
  PShape sh = innerShape(pm, L, R, &c, &d, general);
  CheckResultRoom(pm, sh.n);
  int64_t n = sh.inner, cols = sh.cols, rows = sh.rows;
  // An empty result means that L or R is empty. An empty inner axis alone does not lead here:
  // shapes 2 0 and 0 3 give a 2×3 result.
  if (sh.n == 0) {
    int32_t A = Blk(RiAddr(pm, L))->nelm == 0 ? L : R;
    bool simple = lt != XPTR && rt != XPTR;
    if (simple) {
      uint8_t* z = shapedBlock(pm, own, sh, XB);
      return FinishOperator(pm, own, Owner(z));
    }
    int32_t z = EachFill(pm, own, A, R, sh.rank, sh.dims, gm, g, true);
    if (z <= 0 && Blk(RiAddr(pm, A))->type != XPTR) {
      // A simple empty argument has no item to take the prototype from: g on the prototypes
      // gives it, or a defined g without a value leaves a Boolean empty result.
      PrimResult ended{0, 0};
      z = z == 0 ? ApplyToPrototypes(pm, own, &ended, sh.rank, sh.dims, g, gm, L, R)
                 : Owner(shapedBlock(pm, own, sh, XB));
      if (z == 0) return ended;
    }
    // An empty nested array still keeps an item in slot 0 as its prototype. The empty result gets
    // one built from that item.
    if (z <= 0) {
      uint8_t* zb = shapedBlock(pm, own, sh, XPTR);
      int32_t p = *W32(Blk(RiAddr(pm, A))->data(), 0);
      z = Owner(zb);
      KeepItem(pm, z, 0, MakePrototype(pm, p));
    }
    return FinishOperator(pm, own, z);
  }
  // With n = 0 and a result that is not empty, the lanes have no last pair to start from, so the
  // general path leaves the value to f/ on an empty vector.
  if (!general && n > 0) {
    bool lc = isChar(lt), rc = isChar(rt);
    if (lc != rc) {
      // A character never equals a number: every g value is the same.
      double v = gs == SF_NE;
      // Folds n copies of the same value, once for the whole result. For +.≠ with n = 3, acc goes
      // 1, 2, 3, and 3 is then stored in each element.
      double acc = v;
      InterruptPoll poll(pm);
      for (int64_t k = 1; k < n; ++k) {
        poll();
        acc = ScalarReal(pm, fs, v, acc);
      }
      uint8_t* z = shapedBlock(pm, own, sh, XF);
      for (int64_t k = 0; k < sh.n; ++k) memcpy(Blk(z)->data() + 8 * k, &acc, 8);
      int32_t zr = Owner(z);
      Normalize(pm, zr);
      return FinishOperator(pm, own, zr);
    }
    if (fs == SF_PLUS && gs == SF_TIMES && simpleNum(lt) && simpleNum(rt)) {
      // The extended-precision kernel serves matrices and vectors of more than one element;
      // other reals take the plain lane below, integers the exact integer product.
      uint8_t* lb = RiAddr(pm, L);
      uint8_t* rb = RiAddr(pm, R);
      bool matrices = Blk(lb)->rank <= 2 && Blk(rb)->rank <= 2 && Blk(lb)->nelm != 1 && Blk(rb)->nelm != 1;
      if (matrices || (ArrayView(pm, L).intlike() && ArrayView(pm, R).intlike()))
        return matrixProduct(pm, own, sh, L, R, n, c, d);
    }
    ArrayView l(pm, L), r(pm, R);
    int64_t ls = c == 1 ? 0 : 1, rs = d == 1 ? 0 : cols;
    ScratchVec<int64_t> out(size_t(sh.n));
    // Characters may be read as integers here: both arguments are characters if one is, and g is =
    // or ≠, so nothing but equality of their codes is used.
    bool intOk = (l.intlike() || lc) && (r.intlike() || rc) && IntegerClosed(fs) && IntegerClosed(gs);
    InterruptPoll poll(pm);
    if (intOk) {
      for (int64_t i = 0; i < rows && intOk; ++i) {
        for (int64_t j = 0; j < cols && intOk; ++j) {
          int64_t acc = 0;
          // f/ works from right to left, so k runs downwards and the accumulated value is f's
          // right argument. For 1 2 3 -.× 1 1 1, acc is 3, then 2-3 = ¯1, then 1-¯1 = 2.
          for (int64_t k = n - 1; k >= 0 && intOk; --k) {
            poll();
            int64_t p;
            intOk = ScalarInt(pm, gs, l.integer(i * c + k * ls), r.integer(k * rs + j), &p);
            if (!intOk) break;
            // The last pair starts the accumulation, so no identity element of f is needed.
            if (k == n - 1) acc = p;
            else intOk = ScalarInt(pm, fs, p, acc, &acc);
          }
          out[size_t(i * cols + j)] = acc;
        }
        PollWork(pm);
      }
      if (intOk) return FinishNumbers(pm, own, sh.rank, sh.dims, out);
    }
    // Also reached when the integer lane has overflowed. Values already in out are ignored and all
    // sums are computed afresh.
    int32_t zr = realResult(pm, own, sh, L, R, l, r);
    for (int64_t i = 0; i < rows; ++i) {
      for (int64_t j = 0; j < cols; ++j) {
        double acc = 0;
        for (int64_t k = n - 1; k >= 0; --k) {
          poll();
          double p = ScalarReal(pm, gs, l.real(i * c + k * ls), r.real(k * rs + j));
          acc = k == n - 1 ? p : ScalarReal(pm, fs, p, acc);
        }
        memcpy(Blk(RiAddr(pm, zr))->data() + 8 * (i * cols + j), &acc, 8);
      }
      CheckFloat(pm);
      PollWork(pm);
    }
    Normalize(pm, zr);
    return FinishOperator(pm, own, zr);
  }
  // General path: g on a row of L and a column of R, then f/ of that.
  uint8_t* z = shapedBlock(pm, own, sh, XPTR);
  int32_t zr = Owner(z);
  // These are the arguments' own inner lengths, not n. A unit axis is passed on as a one-element
  // vector, and extending it is left to g.
  int64_t lrow = c, rcol = d;
  if (OperandRunsLines(fm) || OperandRunsLines(gm))
    return InnerThroughCalls(pm, own, f, fm, g, gm, L, R, zr, rows, cols, c, d);
  // charCode scans the code page, so the lookup is made once and kept.
  static const uint8_t slash = charCode(U'/');
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) {
      PollWork(pm);
      // A row of L is c adjacent elements from i × c; a column of R is d elements from j in steps
      // of cols. In a 2×3 R, column 1 is made of elements 1 and 4.
      int32_t lvr = StridedVector(pm, own, L, lrow, i * lrow, 1);
      int32_t rvr = StridedVector(pm, own, R, rcol, j, cols);
      int32_t v = ApplyOperand(pm, g, gm, lvr, rvr);
      // Unlike in the outer product, a missing value is an error at once, since f/ needs an
      // argument.
      if (v < 0) SignalError(pm, MSG_VALUE, 2);
      own.add(v);
      int32_t red = ApplyDerivedFn(pm, f, fm, 0, slash, 0, v);
      if (red < 0) SignalError(pm, MSG_VALUE, 2);
      KeepItem(pm, zr, i * cols + j, ItemOfReduction(pm, red));
      // The temporaries of each element are released before the next one, so the storage in use
      // does not grow with the result.
      for (int32_t t : {v, lvr, rvr}) {
        own.forget(t);
        RiDrop(pm, t);
      }
    }
  Normalize(pm, zr);
  return FinishOperator(pm, own, zr);
}

// Evaluates each row of L against each column of R by Horner's rule. The accumulator starts as the
// first digit, so the first radix of a full row has no effect: 24 60 60⊥1 2 3 gives 1, then 1×60+2
// = 62, then 62×60+3 = 3723.
PrimResult Decode(PMR* pm, const PrimCall& call) {
  Owned own(pm);
  int32_t L = call.left, R = call.right;
  int lt = Blk(RiAddr(pm, L))->type, rt = Blk(RiAddr(pm, R))->type;
  if (!simpleNum(lt) && lt != XMX) SignalError(pm, MSG_DOMAIN, 0);
  if (!simpleNum(rt) && rt != XMX) SignalError(pm, MSG_DOMAIN, 0);
  int64_t c, d;
  PShape sh = innerShape(pm, L, R, &c, &d, false);
  int64_t n = sh.inner, cols = sh.cols, rows = sh.rows;
  // With no digits each sum is zero, so a result that has elements is filled with Boolean zeros.
  if (sh.n == 0 || n == 0) {
    uint8_t* z = shapedBlock(pm, own, sh, XB);
    memset(Blk(z)->data(), 0, size_t((sh.n + 7) / 8));
    return FinishOperator(pm, own, Owner(z));
  }
  int64_t ls = c == 1 ? 0 : 1, rs = d == 1 ? 0 : cols;
  if (lt == XMX || rt == XMX) {
    uint8_t* z = shapedBlock(pm, own, sh, XMX);
    int32_t zr = Owner(z);
    ArrayView lv(pm, L), rv(pm, R);  // nothing allocates in the loop
    feclearexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
    InterruptPoll poll(pm);
    for (int64_t i = 0; i < rows; ++i) {
      for (int64_t j = 0; j < cols; ++j) {
        // The same recurrence as in the real lane, in complex arithmetic when either argument is
        // complex. Each result takes 16 bytes.
        Cx acc = rv.complex(j);
        for (int64_t k = 1; k < n; ++k) {
          poll();
          acc = acc * lv.complex(i * c + k * ls) + rv.complex(k * rs + j);
        }
        acc.store(Blk(RiAddr(pm, zr))->data() + 16 * (i * cols + j));
      }
      PollWork(pm);
    }
    CheckFloat(pm);
    Normalize(pm, zr);
    return FinishOperator(pm, own, zr);
  }
  ArrayView l(pm, L), r(pm, R);
  // Boolean digits in base 2 can be shifted together exactly. The limit of 32 digits means that
  // the value cannot outgrow v or lose precision in a double.
  if (sh.n == 1 && rt == XB && n <= 32) {
    bool twos = true;
    for (int64_t k = 0, e = Blk(RiAddr(pm, L))->nelm; k < e && twos; ++k) twos = l.real(k) == 2;
    if (twos) {
      uint64_t v = 0;
      // The digits 1 0 1 1 give 1, 2, 5, 11. A single digit is repeated when R's first axis has
      // length 1.
      for (int64_t k = 0; k < n; ++k) v = (v << 1) | uint64_t(r.integer(d == 1 ? 0 : k));
      // Values up to 2147483647 stay integers; 32 ones give 4294967295, which is stored as a real.
      uint8_t* z = NewArray(pm, own, 1, sh.rank, v > uint64_t(INT32_MAX) ? XF : XI);
      memcpy(Blk(z)->dims(), sh.dims, 4 * size_t(sh.rank));
      if (v > uint64_t(INT32_MAX)) {
        double x = double(v);
        memcpy(Blk(z)->data(), &x, 8);
      } else {
        int32_t x = int32_t(v);
        memcpy(Blk(z)->data(), &x, 4);
      }
      return FinishOperator(pm, own, Owner(z));
    }
  }
  int32_t zr = realResult(pm, own, sh, L, R, l, r);
  InterruptPoll poll(pm);
  for (int64_t i = 0; i < rows; ++i) {
    for (int64_t j = 0; j < cols; ++j) {
      // k = 0 is used up here and the loop starts at 1. When L has a unit last axis, ls is 0 and
      // the one radix serves at each step.
      double acc = r.real(j);
      for (int64_t k = 1; k < n; ++k) {
        poll();
        acc = acc * l.real(i * c + k * ls) + r.real(k * rs + j);
      }
      memcpy(Blk(RiAddr(pm, zr))->data() + 8 * (i * cols + j), &acc, 8);
    }
    PollWork(pm);
  }
  CheckFloat(pm);
  Normalize(pm, zr);
  return FinishOperator(pm, own, zr);
}

}  // namespace kalo
