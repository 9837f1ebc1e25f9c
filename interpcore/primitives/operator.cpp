// Operand application for the operators, and the element kernels they share.
#include "operator.h"

#include <cfloat>
#include <cmath>
#include <fenv.h>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/pmr.h"
#include "../base/sysvarcache.h"
#include "../heap/convert.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/symtab.h"
#include "circle.h"
#include "scalar_kernels.h"

namespace kalo {

namespace {

// Each of the 256 one-byte codes is translated to Unicode and looked up in chars; its number is
// the position plus one, so ⍱ gives 1, ⌈ gives 8 and + gives 21. The order of chars must therefore
// match the SF_ numbers, and 0 is left for characters not in the list.
ScalarFunctionCodes buildCodes() {
  ScalarFunctionCodes t{};
  static const char32_t chars[] = U"⍱⍲!○⍟*|⌈⌊÷≥≤><≠∧∨=×-+";
  for (int k = 0; k < 256; ++k) {
    uint32_t u = C1ToUnicode(uint8_t(k));
    // Two lookalike characters are folded onto the forms used in chars, so either spelling gets
    // the same number.
    if (u == U'^') u = U'∧';
    if (u == U'∣') u = U'|';
    for (int f = 0; f < 21; ++f)
      if (u == uint32_t(chars[f])) t.number[k] = uint8_t(f + 1);
  }
  return t;
}

// A real is a Boolean argument when the scalar functions' own conversion takes it as 0 or 1, so
// that a reduction or product agrees with the function applied to the same two items.
bool isBool(double x) {
  // A nonzero return from the conversion means x is not taken as an integer, and v is then not
  // read.
  int32_t v;
  return !RealToInteger(x, &v) && (v == 0 || v == 1);
}

// The Boolean value of an argument that isBool accepted.
bool bit(double x) { return x >= 0.5; }

// The tolerance is relative to the larger magnitude: with ct = 1E¯13, 1 and 1+5E¯14 are equal.
// Opposite signs never match, and with ct below 1 nothing but zero equals zero.
bool tolEq(PMR* pm, double a, double b) {
  if (a == b) return true;
  if ((a < 0) != (b < 0)) return false;
  return std::fabs(a - b) <= pm->sv->ct * std::max(std::fabs(a), std::fabs(b));
}

[[noreturn]] void domain(PMR* pm) { SignalError(pm, MSG_DOMAIN, 0); }

}  // namespace

const ScalarFunctionCodes& ScalarFunctions() {
  static const ScalarFunctionCodes codes = buildCodes();
  return codes;
}

// Comparisons and logical functions return 0 or 1 as a double. Overflow in the arithmetic cases is
// not signalled here; it shows only in the floating-point flags, which CheckFloat reads.
double ScalarReal(PMR* pm, int f, double a, double b) {
  switch (f) {
    case SF_PLUS: return a + b;
    case SF_MINUS: return a - b;
    case SF_TIMES: return a * b;
    case SF_DIV:
      if (b == 0) {
        // 0÷0 is 1 by APL's rule; any other division by zero is a DOMAIN ERROR.
        if (a == 0) return 1;
        domain(pm);
      }
      return a / b;
    case SF_MAX: return std::max(a, b);
    case SF_MIN: return std::min(a, b);
    case SF_RES: return RealResidue(a, b, pm->sv->ct);
    case SF_POW:
    case SF_LOG:
    case SF_CIRCLE:
    case SF_BINOM: return RealThroughComplex(pm, f, a, b);
    case SF_EQ: return tolEq(pm, a, b);
    case SF_NE: return !tolEq(pm, a, b);
    // The strict comparisons exclude tolerantly equal values and ≤ and ≥ include them, so exactly
    // one of <, = and > holds for ordinary numbers.
    case SF_LT: return a < b && !tolEq(pm, a, b);
    case SF_GT: return a > b && !tolEq(pm, a, b);
    case SF_LE: return a <= b || tolEq(pm, a, b);
    case SF_GE: return a >= b || tolEq(pm, a, b);
    case SF_AND:
    case SF_OR:  // Boolean only, as in the scalar functions themselves
      if (!isBool(a) || !isBool(b)) domain(pm);
      return f == SF_AND ? (bit(a) && bit(b)) : (bit(a) || bit(b));
    case SF_NAND:
      if (!isBool(a) || !isBool(b)) domain(pm);
      return !(bit(a) && bit(b));
    case SF_NOR:
      if (!isBool(a) || !isBool(b)) domain(pm);
      return !(bit(a) || bit(b));
    default: SignalError(pm, MSG_SYSTEM_ERROR, 0);
  }
}

// After false the caller must not use *out and has to compute the pair another way. Comparisons
// are exact here, as integers need no tolerance.
bool ScalarInt(PMR* pm, int f, int64_t a, int64_t b, int64_t* out) {
  switch (f) {
    case SF_PLUS: return !__builtin_add_overflow(a, b, out);
    case SF_MINUS: return !__builtin_sub_overflow(a, b, out);
    case SF_TIMES: return !__builtin_mul_overflow(a, b, out);
    case SF_MAX: *out = std::max(a, b); return true;
    case SF_MIN: *out = std::min(a, b); return true;
    case SF_RES:
      if (a == 0) {
        *out = b;
        return true;
      }
      *out = b % a;
      // C++ remainder takes the sign of b, while residue takes that of a: for a = 3 and b = ¯7 the
      // remainder ¯1 becomes 2, and for a = ¯3 and b = 7 the remainder 1 becomes ¯2.
      if (*out != 0 && ((*out < 0) != (a < 0))) *out += a;
      return true;
    case SF_EQ: *out = a == b; return true;
    case SF_NE: *out = a != b; return true;
    case SF_LT: *out = a < b; return true;
    case SF_GT: *out = a > b; return true;
    case SF_LE: *out = a <= b; return true;
    case SF_GE: *out = a >= b; return true;
    case SF_AND:
    case SF_OR:
      if (a < 0 || a > 1 || b < 0 || b > 1) domain(pm);
      *out = f == SF_AND ? (a & b) : (a | b);
      return true;
    case SF_NAND:
    case SF_NOR:
      if (a < 0 || a > 1 || b < 0 || b > 1) domain(pm);
      *out = f == SF_NAND ? !(a & b) : !(a | b);
      return true;
    default: {
      // The remaining functions go through reals and are kept only when whole: 6÷3 gives 2, 1÷2
      // returns false. The bound 9e15 lies below 2^53, where doubles still hold every integer
      // exactly; it also turns away infinities, and NaN fails the first test.
      double r = ScalarReal(pm, f, double(a), double(b));
      if (std::nearbyint(r) != r || std::fabs(r) > 9e15) return false;
      *out = int64_t(r);
      return true;
    }
  }
}

Owned::~Owned() { dropAll(); }

// Gives up ownership without releasing the reference. Only the first match goes, so an index added
// twice is still owned once; an index not held, such as ¯1, changes nothing.
void Owned::forget(int32_t ri) {
  for (int k = 0; k < n; ++k)
    if (first[k] == ri) {
      // The rest move down one, the first of `more` into the last place.
      std::copy(first + k + 1, first + n, first + k);
      if (more.empty()) {
        --n;
      } else {
        // n stays at kInPlace while `more` has entries, which keeps the order: with 8 in place and
        // 2 in `more`, forgetting first[3] moves four down and leaves one in `more`.
        first[kInPlace - 1] = more.front();
        more.erase(more.begin());
      }
      return;
    }
  for (size_t k = 0; k < more.size(); ++k)
    if (more[k] == ri) {
      more.erase(more.begin() + long(k));
      return;
    }
}

void Owned::dropAll() {
  // Released in the order taken, from a copy: the lists are empty before the first drop.
  int32_t held[kInPlace];
  int count = n;
  std::copy(first, first + n, held);
  std::vector<int32_t> rest;
  rest.swap(more);
  n = 0;
  auto drop = [this](int32_t r) {
    // Skips indices outside the reference table and entries whose count is already zero, which
    // must not be dropped again.
    if (r > 0 && r < pm->heap.AREFS && RiEnt(pm, r)->count > 0) RiDrop(pm, r);
  };
  for (int k = 0; k < count; ++k) drop(held[k]);
  for (int32_t r : rest) drop(r);
}

void CheckResultRoom(PMR* pm, int64_t n) {
  if (n > INT32_MAX) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
  // A Boolean takes one bit, so n / 8 bytes is the least the result can need; passing this test
  // does not promise that the final type will fit.
  if (n / 8 > pm->heap.AHM - pm->heap.AM) SignalError(pm, MSG_WS_FULL, 0);
}

uint8_t* NewArray(PMR* pm, Owned& own, int64_t n, int rank, int type) {
  if (n > INT32_MAX) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
  uint8_t* b = AllocArray(pm, n, rank, type);
  if (!b) SignalError(pm, MSG_WS_FULL, 0);
  // The block joins `own` and the marks then move past it, so an error releases it once, through
  // `own`, and not again as a temporary.
  own.add(Owner(b));
  pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
  return b;
}

void KeepItem(PMR* pm, int32_t holder, int64_t k, int32_t item) {
  *W32(Blk(RiAddr(pm, holder))->data(), int(4 * k)) = item;
  pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
}

int32_t NewBoolScalar(PMR* pm, Owned& own, int v) {
  uint8_t* b = NewArray(pm, own, 1, 0, XB);
  // The first bit of a packed Boolean is the highest of its byte, hence 0x80.
  Blk(b)->data()[0] = uint8_t(v ? 0x80 : 0);
  return Owner(b);
}

// Clears as well as sets, so the target may hold old bits. Bit 10 is mask 0x20 of byte 1.
void PutBit(uint8_t* d, int64_t k, int v) {
  uint8_t m = uint8_t(0x80 >> (k & 7));
  if (v) d[k >> 3] |= m;
  else d[k >> 3] &= uint8_t(~m);
}

int32_t TakeItem(PMR* pm, int32_t ri, int64_t k) {
  int32_t r = ItemOf(pm, ri, k);
  pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
  return r;
}

bool IsArrayOperand(PMR* pm, int32_t ri, uint8_t mark) {
  // These marks denote arrays outright; 'x' may be an array or a function, so the block's type
  // decides.
  if (mark == 'w' || mark == 'y' || mark == 'z') return true;
  if (mark == 'x' && ri > 0) return Blk(RiAddr(pm, ri))->type <= XPTR;
  return false;
}

void CheckFloat(PMR* pm) {
  // The flags are sticky, so one call can cover a whole run of elements. They are cleared before
  // the signal, or the next check would report the same exception again.
  if (fetestexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID)) {
    feclearexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
    SignalError(pm, MSG_DOMAIN, 0);
  }
}

PrimResult FinishNumbers(PMR* pm, Owned& own, int rank, const int32_t* dims, const ScratchVec<int64_t>& out) {
  bool fits = true;
  // One value outside the 32-bit range makes the whole result real: 1 and 2147483648 are both
  // stored as doubles. An empty result stays integer.
  for (int64_t v : out) fits &= v >= INT32_MIN && v <= INT32_MAX;
  uint8_t* z = NewArray(pm, own, int64_t(out.size()), rank, fits ? XI : XF);
  memcpy(Blk(z)->dims(), dims, 4 * size_t(rank));
  uint8_t* zd = Blk(z)->data();
  for (size_t k = 0; k < out.size(); ++k) {
    if (fits) {
      int32_t v = int32_t(out[k]);
      memcpy(zd + 4 * k, &v, 4);
    } else {
      double v = double(out[k]);
      memcpy(zd + 8 * k, &v, 8);
    }
  }
  int32_t zr = Owner(z);
  return FinishNormalized(pm, own, zr);
}

PrimResult FinishNormalized(PMR* pm, Owned& own, int32_t ri) {
  Normalize(pm, ri);
  return FinishOperator(pm, own, ri);
}

void DropResult(PMR* pm, Owned& own, int32_t ri) {
  own.forget(ri);
  RiDrop(pm, ri);
}

PrimResult FinishOperator(PMR*, Owned& own, int32_t ri) {
  // The result must leave `own` first, or dropAll would release it with the partial results.
  own.forget(ri);
  own.dropAll();
  return OperatorValue(ri);
}

int32_t ItemOfReduction(PMR* pm, int32_t red) {
  uint8_t* rb = RiAddr(pm, red);
  if (Blk(rb)->type != XPTR || Blk(rb)->rank != 0) return red;
  int32_t item = *W32(Blk(rb)->data(), 0);
  // The item gets its own reference before the holder is dropped, since that drop may release the
  // holder's reference to it.
  RiTake(pm, item, nullptr);
  RiDrop(pm, red);
  return item;
}

// Element k comes from first + k × stride: in a 3×4 matrix, column 1 is n = 3, first = 1, stride =
// 4, reading 1, 5 and 9. The caller keeps these within X.
int32_t StridedVector(PMR* pm, Owned& own, int32_t X, int64_t n, int64_t first, int64_t stride) {
  // XAPV elements are written out as plain integers, which CopyElem reads through the view's
  // accessor and not from raw bytes.
  int t = Blk(RiAddr(pm, X))->type == XAPV ? int(XI) : Blk(RiAddr(pm, X))->type;
  int32_t v = Owner(NewArray(pm, own, n, 1, t));
  // The view is taken after the allocation, because its address holds only until something
  // allocates.
  ArrayView x(pm, X);
  uint8_t* d = Blk(RiAddr(pm, v))->data();
  for (int64_t k = 0; k < n; ++k) CopyElem(pm, d, t, k, x, X, first + k * stride);
  // An empty nested vector still holds its prototype: that of X.
  if (n == 0 && t == XPTR) {
    *W32(Blk(RiAddr(pm, v))->data(), 0) = MakePrototype(pm, *W32(x.d, 0));
    pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;  // v's owner releases it, not the error unwinding
  }
  Normalize(pm, v);
  return v;
}

// Copies element si of src into slot di of a block of type t (same type family, nested takes a reference).
void CopyElem(PMR* pm, uint8_t* zd, int t, int64_t di, const ArrayView& x, int32_t src, int64_t si) {
  switch (t) {
    case XB: PutBit(zd, di, int(x.integer(si))); break;
    case XI: {
      int32_t v = int32_t(x.integer(si));
      memcpy(zd + 4 * di, &v, 4);
      break;
    }
    case XF: memcpy(zd + 8 * di, x.d + 8 * si, 8); break;
    case XMX: memcpy(zd + 16 * di, x.d + 16 * si, 16); break;
    case XC: zd[di] = x.d[si]; break;
    case XCL: memcpy(zd + 4 * di, x.d + 4 * si, 4); break;
    case XPTR: {
      int32_t it = *W32(x.d, int(4 * si));
      // Source and copy now each hold a reference, so either array can be released without the
      // other.
      RiTake(pm, it, nullptr);
      *W32(zd, int(4 * di)) = it;
      break;
    }
    default: (void)src; SignalError(pm, MSG_SYSTEM_ERROR, 0);
  }
}

}  // namespace kalo
