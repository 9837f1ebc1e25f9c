// Kernels of the dyadic scalar functions. The inner loops run over blocks of 16 elements with
// restrict-qualified pointers so that the compiler turns them into vector code at -O2; integer
// overflow is gathered over a run in one word of sign bits and tested once at the end.
#include "scalar_kernels.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "../base/aplsignal.h"
#include "../heap/arrayview.h"
#include "../heap/convert.h"
#include "../heap/layout.h"
#include "circle.h"
#include "match.h"
#include "scalar.h"

namespace kalo {
namespace {

constexpr int B = 16;  // elements per block of the inner loops

// ---- integers -------------------------------------------------------------------------------

struct IPlus {
  static int32_t f(int32_t x, int32_t y, uint32_t& ov) {
    uint32_t s = uint32_t(x) + uint32_t(y);
    ov |= (uint32_t(x) ^ s) & (uint32_t(y) ^ s);
    return int32_t(s);
  }
};
struct IMinus {
  static int32_t f(int32_t x, int32_t y, uint32_t& ov) {
    uint32_t d = uint32_t(x) - uint32_t(y);
    ov |= (uint32_t(x) ^ uint32_t(y)) & (uint32_t(x) ^ d);
    return int32_t(d);
  }
};
// A product of exactly -2147483648 counts as an overflow too, so × never yields that integer.
// The product is tested in doubles, exact wherever the test can go either way (|p| < 2^53).
struct ITimes {
  static int32_t f(int32_t x, int32_t y, uint32_t& ov) {
    double p = double(x) * double(y);
    ov |= uint32_t((p > 2147483647.0) | (p < -2147483647.0)) << 31;
    return int32_t(uint32_t(x) * uint32_t(y));
  }
};
struct IMin {
  static int32_t f(int32_t x, int32_t y, uint32_t&) { return x < y ? x : y; }
};
struct IMax {
  static int32_t f(int32_t x, int32_t y, uint32_t&) { return x > y ? x : y; }
};

// The loops live in helpers whose pointer parameters are restrict-qualified: the compiler
// vectorises those where it would not for restrict locals.
template <class Op, int M>
[[gnu::always_inline]] inline uint32_t intRun(const int32_t* __restrict l, const int32_t* __restrict r,
                                              int32_t* __restrict z, int64_t n) {
  const int32_t ls = M == 1 ? l[0] : 0, rs = M == 2 ? r[0] : 0;
  uint32_t ov = 0;
  int64_t i = 0;
  if constexpr (std::is_same_v<Op, ITimes>) {
    // Plain 32-bit products over 64 elements while the largest magnitudes of the two sides say
    // that none can leave the integers; a block where they do not is redone checked.
    auto mag = [](int32_t v) { return v < 0 ? 0u - uint32_t(v) : uint32_t(v); };
    for (; i + 4 * B <= n; i += 4 * B) {
      uint32_t mx = 0, my = 0;
      for (int j = 0; j < 4 * B; ++j) {
        int32_t x = M == 1 ? ls : l[i + j], y = M == 2 ? rs : r[i + j];
        mx = std::max(mx, mag(x));
        my = std::max(my, mag(y));
        z[i + j] = int32_t(uint32_t(x) * uint32_t(y));
      }
      if (uint64_t(mx) * my <= 2147483647u) continue;
      int64_t bad = 0;
      for (int j = 0; j < 4 * B; ++j) {
        int64_t p = int64_t(M == 1 ? ls : l[i + j]) * int64_t(M == 2 ? rs : r[i + j]);
        z[i + j] = int32_t(p);
        bad |= int64_t(p > 2147483647LL) | int64_t(p < -2147483647LL);
      }
      if (bad) return 0x80000000u;
    }
    // Exact 64-bit products, a block at a time; the first block with a product outside the
    // integers ends the run, which is redone wider anyway.
    for (; i + B <= n; i += B) {
      int64_t bad = 0;
      for (int j = 0; j < B; ++j) {
        int64_t p = int64_t(M == 1 ? ls : l[i + j]) * int64_t(M == 2 ? rs : r[i + j]);
        z[i + j] = int32_t(p);
        bad |= int64_t(p > 2147483647LL) | int64_t(p < -2147483647LL);
      }
      if (bad) return 0x80000000u;
    }
  }
  for (; i + B <= n; i += B)
    for (int j = 0; j < B; ++j) z[i + j] = Op::f(M == 1 ? ls : l[i + j], M == 2 ? rs : r[i + j], ov);
  for (; i < n; ++i) z[i] = Op::f(M == 1 ? ls : l[i], M == 2 ? rs : r[i], ov);
  return ov;
}

// The same loops in the wider instruction set, where the processor has it: the 32-bit and
// widening multiplies are single instructions there.
template <class Op, int M>
__attribute__((target("avx2"))) uint32_t intRunWide(const int32_t* __restrict l, const int32_t* __restrict r,
                                                    int32_t* __restrict z, int64_t n) {
  return intRun<Op, M>(l, r, z, n);
}

const bool kWideVectors = __builtin_cpu_supports("avx2");

template <int M, class Op>
int intMap(const uint8_t* lp, const uint8_t* rp, uint8_t* zp, int64_t n, const KernelCtx&) {
  const int32_t* l = reinterpret_cast<const int32_t*>(lp);
  const int32_t* r = reinterpret_cast<const int32_t*>(rp);
  int32_t* z = reinterpret_cast<int32_t*>(zp);
  uint32_t ov = kWideVectors ? intRunWide<Op, M>(l, r, z, n) : intRun<Op, M>(l, r, z, n);
  return int32_t(ov) < 0 ? -1 : 0;
}

// Residue of integers: the result has the sign of the left argument.
int32_t intResidue(int32_t l, int32_t r) {
  if (l == 0) return r;
  if (l == 1 || l == -1) return 0;
  int32_t m = r % l;
  if (m != 0 && ((m < 0) != (l < 0))) m += l;
  return m;
}

template <int M>
int intRes(const uint8_t* lp, const uint8_t* rp, uint8_t* zp, int64_t n, const KernelCtx&) {
  const int32_t* l = reinterpret_cast<const int32_t*>(lp);
  const int32_t* r = reinterpret_cast<const int32_t*>(rp);
  int32_t* z = reinterpret_cast<int32_t*>(zp);
  for (int64_t i = 0; i < n; ++i) z[i] = intResidue(l[M == 1 ? 0 : i], r[M == 2 ? 0 : i]);
  return 0;
}

// ÷ and ⍟ in integers only ever see Boolean arguments.
template <int M>
int intDiv(const uint8_t* lp, const uint8_t* rp, uint8_t* zp, int64_t n, const KernelCtx&) {
  const int32_t* l = reinterpret_cast<const int32_t*>(lp);
  const int32_t* r = reinterpret_cast<const int32_t*>(rp);
  int32_t* z = reinterpret_cast<int32_t*>(zp);
  for (int64_t i = 0; i < n; ++i) {
    int32_t x = l[M == 1 ? 0 : i], y = r[M == 2 ? 0 : i];
    if (x == y) z[i] = 1;
    else if (y == 0) return MSG_DOMAIN;
    else z[i] = x / y;
  }
  return 0;
}
template <int M>
int intLog(const uint8_t* lp, const uint8_t* rp, uint8_t* zp, int64_t n, const KernelCtx&) {
  const int32_t* l = reinterpret_cast<const int32_t*>(lp);
  const int32_t* r = reinterpret_cast<const int32_t*>(rp);
  int32_t* z = reinterpret_cast<int32_t*>(zp);
  for (int64_t i = 0; i < n; ++i) {
    if (l[M == 1 ? 0 : i] != 1 || r[M == 2 ? 0 : i] != 1) return MSG_DOMAIN;
    z[i] = 1;
  }
  return 0;
}

struct CEq {
  template <class T>
  static bool f(T x, T y) {
    return x == y;
  }
};
struct CNe {
  template <class T>
  static bool f(T x, T y) {
    return x != y;
  }
};
struct CLt {
  template <class T>
  static bool f(T x, T y) {
    return x < y;
  }
};
struct CLe {
  template <class T>
  static bool f(T x, T y) {
    return x <= y;
  }
};
struct CGe {
  template <class T>
  static bool f(T x, T y) {
    return x >= y;
  }
};
struct CGt {
  template <class T>
  static bool f(T x, T y) {
    return x > y;
  }
};

// Exact comparison of 32-bit values (integers, four-byte characters), one-byte characters.
template <class Op, int M, class T>
inline void cmpRun(const T* __restrict l, const T* __restrict r, uint8_t* __restrict t, int64_t h) {
  const T ls = M == 1 ? l[0] : T(0), rs = M == 2 ? r[0] : T(0);
  int64_t i = 0;
  for (; i + B <= h; i += B)
    for (int j = 0; j < B; ++j) t[i + j] = Op::f(M == 1 ? ls : l[i + j], M == 2 ? rs : r[i + j]);
  for (; i < h; ++i) t[i] = Op::f(M == 1 ? ls : l[i], M == 2 ? rs : r[i]);
}

template <int M, class Op, class T>
int cmpExact(const uint8_t* lp, const uint8_t* rp, uint8_t* zp, int64_t n, const KernelCtx&) {
  const T* l = reinterpret_cast<const T*>(lp);
  const T* r = reinterpret_cast<const T*>(rp);
  alignas(16) uint8_t t[B * 16];
  for (int64_t at = 0; at < n; at += B * 16) {
    int64_t h = n - at < B * 16 ? n - at : B * 16;
    cmpRun<Op, M, T>(M == 1 ? l : l + at, M == 2 ? r : r + at, t, h);
    PackBits(t, zp + at / 8, h);
  }
  return 0;
}

// ---- reals ----------------------------------------------------------------------------------

struct FPlus {
  static double f(double x, double y) { return x + y; }
};
struct FMinus {
  static double f(double x, double y) { return x - y; }
};
struct FTimes {
  static double f(double x, double y) { return x * y; }
};
struct FMin {
  static double f(double x, double y) { return x < y ? x : y; }
};
struct FMax {
  static double f(double x, double y) { return x > y ? x : y; }
};
// Equal operands give 1, so 0÷0 is 1; a non-zero value over 0 raises the zero-divide status.
struct FDiv {
  static double f(double x, double y) { return x == y ? 1.0 : x / y; }
};

template <class Op, int M>
inline void realRun(const uint8_t* __restrict l, const uint8_t* __restrict r, uint8_t* __restrict z, int64_t n) {
  const double ls = M == 1 ? LoadReal(l) : 0, rs = M == 2 ? LoadReal(r) : 0;
  int64_t i = 0;
  for (; i + B <= n; i += B)
    for (int j = 0; j < B; ++j)
      StoreReal(z + 8 * (i + j),
                Op::f(M == 1 ? ls : LoadReal(l + 8 * (i + j)), M == 2 ? rs : LoadReal(r + 8 * (i + j))));
  for (; i < n; ++i) StoreReal(z + 8 * i, Op::f(M == 1 ? ls : LoadReal(l + 8 * i), M == 2 ? rs : LoadReal(r + 8 * i)));
}

template <int M, class Op>
int realMap(const uint8_t* lp, const uint8_t* rp, uint8_t* zp, int64_t n, const KernelCtx&) {
  realRun<Op, M>(lp, rp, zp, n);
  return 0;
}

// + - × of integers computed in reals (after an integer overflow): the integer array operands
// are read as they stand and widened in the loop instead of being converted into a buffer first.
// A single operand arrives already converted to a real.
template <class Op, int M>
inline void intRealRun(const uint8_t* __restrict l, const uint8_t* __restrict r, uint8_t* __restrict z, int64_t n) {
  const int32_t* li = reinterpret_cast<const int32_t*>(l);
  const int32_t* ri = reinterpret_cast<const int32_t*>(r);
  const double ls = M == 1 ? LoadReal(l) : 0, rs = M == 2 ? LoadReal(r) : 0;
  int64_t i = 0;
  for (; i + B <= n; i += B)
    for (int j = 0; j < B; ++j)
      StoreReal(z + 8 * (i + j), Op::f(M == 1 ? ls : double(li[i + j]), M == 2 ? rs : double(ri[i + j])));
  for (; i < n; ++i) StoreReal(z + 8 * i, Op::f(M == 1 ? ls : double(li[i]), M == 2 ? rs : double(ri[i])));
}

template <int M, class Op>
int intRealMap(const uint8_t* lp, const uint8_t* rp, uint8_t* zp, int64_t n, const KernelCtx&) {
  intRealRun<Op, M>(lp, rp, zp, n);
  return 0;
}

// Tolerant equality without branches: equal, or of the same sign class and close relative to
// the larger magnitude.
inline bool teq(double x, double y, double ct) {
  double ax = std::fabs(x), ay = std::fabs(y);
  double m = ax > ay ? ax : ay;
  return (x == y) | ((std::fabs(x - y) <= ct * m) & ((x < 0) == (y < 0)));
}
struct TEq {
  static double f(double x, double y, double ct) { return teq(x, y, ct) ? 1.0 : 0.0; }
};
struct TNe {
  static double f(double x, double y, double ct) { return teq(x, y, ct) ? 0.0 : 1.0; }
};
struct TLt {
  static double f(double x, double y, double ct) { return ((x < y) & !teq(x, y, ct)) ? 1.0 : 0.0; }
};
struct TGt {
  static double f(double x, double y, double ct) { return ((x > y) & !teq(x, y, ct)) ? 1.0 : 0.0; }
};
struct TLe {
  static double f(double x, double y, double ct) { return (!(x > y) | teq(x, y, ct)) ? 1.0 : 0.0; }
};
struct TGe {
  static double f(double x, double y, double ct) { return (!(x < y) | teq(x, y, ct)) ? 1.0 : 0.0; }
};

// The comparison results go through doubles 1.0 and 0.0, the width of the operands, which the
// compiler vectorises; they are packed into bits afterwards.
template <class Op, int M>
inline void realCmpRun(const uint8_t* __restrict l, const uint8_t* __restrict r, double* __restrict t, int64_t h,
                       double ct) {
  const double ls = M == 1 ? LoadReal(l) : 0, rs = M == 2 ? LoadReal(r) : 0;
  int64_t i = 0;
  for (; i + B <= h; i += B)
    for (int j = 0; j < B; ++j)
      t[i + j] = Op::f(M == 1 ? ls : LoadReal(l + 8 * (i + j)), M == 2 ? rs : LoadReal(r + 8 * (i + j)), ct);
  for (; i < h; ++i) t[i] = Op::f(M == 1 ? ls : LoadReal(l + 8 * i), M == 2 ? rs : LoadReal(r + 8 * i), ct);
}

inline void packReals(const double* t, uint8_t* z, int64_t h) {
  int64_t g = 0;
  for (; 8 * g + 8 <= h; ++g) {
    const double* w = t + 8 * g;
    z[g] = uint8_t((w[0] != 0) << 7 | (w[1] != 0) << 6 | (w[2] != 0) << 5 | (w[3] != 0) << 4 | (w[4] != 0) << 3 |
                   (w[5] != 0) << 2 | (w[6] != 0) << 1 | (w[7] != 0));
  }
  if (8 * g < h) {
    uint8_t b = 0;
    for (int64_t k = 8 * g; k < h; ++k) b = uint8_t(b | ((t[k] != 0) << (7 - (k & 7))));
    z[g] = b;
  }
}

template <int M, class Op>
int realCmp(const uint8_t* lp, const uint8_t* rp, uint8_t* zp, int64_t n, const KernelCtx& c) {
  alignas(16) double t[B * 16];
  for (int64_t at = 0; at < n; at += B * 16) {
    int64_t h = n - at < B * 16 ? n - at : B * 16;
    realCmpRun<Op, M>(M == 1 ? lp : lp + 8 * at, M == 2 ? rp : rp + 8 * at, t, h, c.ct);
    packReals(t, zp + at / 8, h);
  }
  return 0;
}

// Tolerant residue of reals.
double realResidue(double l, double r, double ct) {
  if (l == 0) return r;
  if (r == 0) return 0;
  double q = r / l;
  double w = std::trunc(q), f = q - w;
  double nq = w;
  if (f > 0.5) nq = w + 1;
  else if (f < -0.5) nq = w - 1;
  if (std::fabs(q - nq) <= ct * std::max(std::fabs(q), std::fabs(nq))) return 0;
  double m = r - w * l;
  if (m != 0 && ((m < 0) != (l < 0))) m += l;
  if (std::fabs(m - l) <= ct * std::max(std::fabs(m), std::fabs(l))) return 0;
  return m;
}

template <int M>
int realRes(const uint8_t* l, const uint8_t* r, uint8_t* z, int64_t n, const KernelCtx& c) {
  for (int64_t i = 0; i < n; ++i)
    StoreReal(z + 8 * i, realResidue(LoadReal(l + (M == 1 ? 0 : 8 * i)), LoadReal(r + (M == 2 ? 0 : 8 * i)), c.ct));
  return 0;
}

// * ⍟ ○ ! one element at a time through the numeric methods; a result that is not real asks
// for the restart in complex.
template <int M>
int realNumeric(const uint8_t* l, const uint8_t* r, uint8_t* z, int64_t n, const KernelCtx& c) {
  int fn = ScalarFunctionNumber(c.fnchar);
  for (int64_t i = 0; i < n; ++i) {
    double x = LoadReal(l + (M == 1 ? 0 : 8 * i)), y = LoadReal(r + (M == 2 ? 0 : 8 * i)), v = 0;
    int rc;
    switch (fn) {
      case SF_POW: rc = RealPower(x, y, &v); break;
      case SF_LOG: rc = RealLog(x, y, &v); break;
      case SF_BINOM: rc = Binomial(c.pm, x, y, &v); break;
      default: {
        int32_t k;
        if (RealToInteger(x, &k)) return MSG_DOMAIN;
        if (k < -7 || k > 7) return -1;
        rc = CircleFunction(c.pm, c.fnchar, double(k), y, &v);
      }
    }
    if (rc == -16) return -1;
    if (rc) return rc;
    StoreReal(z + 8 * i, v);
  }
  return 0;
}

// ---- complex --------------------------------------------------------------------------------

template <int M>
int cplx(const uint8_t* l, const uint8_t* r, uint8_t* z, int64_t n, const KernelCtx& c) {
  int fn = ScalarFunctionNumber(c.fnchar);
  for (int64_t i = 0; i < n; ++i) {
    Cx a = Cx::Load(l + (M == 1 ? 0 : 16 * i)), b = Cx::Load(r + (M == 2 ? 0 : 16 * i));
    uint8_t* out = z + 16 * i;
    switch (fn) {
      case SF_PLUS: (a + b).store(out); break;
      case SF_MINUS: (a - b).store(out); break;
      case SF_TIMES: (a * b).store(out); break;
      case SF_DIV: {
        if (a == b) {
          Cx{1, 0}.store(out);
          break;
        }
        // Real items divide as reals: the digits, and whether a tiny divisor is taken as 0, must
        // not depend on a complex neighbour.
        if (a.im == 0 && b.im == 0) {
          if (b.re == 0) return MSG_DOMAIN;
          Cx{a.re / b.re, 0}.store(out);
          break;
        }
        if (b.zero()) return MSG_DOMAIN;
        Divided(a, b).store(out);
        break;
      }
      case SF_RES: {
        // Real items take the real residue, tolerant like it.
        if (a.im == 0 && b.im == 0) {
          Cx{realResidue(a.re, b.re, c.ct), 0}.store(out);
          break;
        }
        if (a.zero()) {
          b.store(out);
          break;
        }
        // b - a×⌊b÷a, the quotient b÷a by the same formula as the division.
        double q[2], f[2];
        Divided(b, a).store(q);
        ComplexFloor(q, 0, f);
        (b - a * Cx::From(f)).store(out);
        break;
      }
      default: {
        double x[2], y[2], v[2];
        a.store(x);
        b.store(y);
        ComplexFunction(c.pm, c.fnchar, x, y, v);
        Cx::From(v).store(out);
      }
    }
  }
  return 0;
}

template <int M, bool Eq>
int cplxEq(const uint8_t* l, const uint8_t* r, uint8_t* z, int64_t n, const KernelCtx& c) {
  alignas(16) uint8_t t[B * 16];
  for (int64_t at = 0; at < n; at += B * 16) {
    int64_t h = n - at < B * 16 ? n - at : B * 16;
    for (int64_t i = 0; i < h; ++i) {
      double a[2], b[2];
      Cx::Load(l + (M == 1 ? 0 : 16 * (at + i))).store(a);
      Cx::Load(r + (M == 2 ? 0 : 16 * (at + i))).store(b);
      t[i] = TolerantEqualComplex(a, b, c.ct) == Eq;
    }
    PackBits(t, z + at / 8, h);
  }
  return 0;
}

// ---- Booleans: 64 elements per word ---------------------------------------------------------

template <int M, int Op>
int boolMap(const uint8_t* lp, const uint8_t* rp, uint8_t* zp, int64_t n, const KernelCtx&) {
  int64_t nb = (n + 7) / 8, i = 0;
  const uint64_t ls = M == 1 ? 0x0101010101010101ull * lp[0] : 0, rs = M == 2 ? 0x0101010101010101ull * rp[0] : 0;
  auto f = [](uint64_t x, uint64_t y) -> uint64_t {
    switch (Op) {
      case 0: return x & y;
      case 1: return x | y;
      case 2: return ~(x & y);
      case 3: return ~(x | y);
      case 4: return ~(x ^ y);
      case 5: return x ^ y;
      case 6: return y & ~x;
      case 7: return x & ~y;
      case 8: return x | ~y;
      default: return y | ~x;
    }
  };
  for (; i + 8 <= nb; i += 8) {
    uint64_t x = ls, y = rs, v;
    if (M != 1) memcpy(&x, lp + i, 8);
    if (M != 2) memcpy(&y, rp + i, 8);
    v = f(x, y);
    memcpy(zp + i, &v, 8);
  }
  for (; i < nb; ++i) zp[i] = uint8_t(f(M == 1 ? ls : lp[i], M == 2 ? rs : rp[i]));
  return 0;
}

int guard(const uint8_t*, const uint8_t*, uint8_t*, int64_t, const KernelCtx&) { return MSG_SYSTEM_ERROR; }

// The kernel of a family for the argument mode (0 both arrays, 1 a scalar left, 2 a scalar
// right), the family's other parameters following the mode.
#define pickKernel(mode, F, ...)                    \
  ((mode) == 0   ? &F<0 __VA_OPT__(, ) __VA_ARGS__> \
   : (mode) == 1 ? &F<1 __VA_OPT__(, ) __VA_ARGS__> \
                 : &F<2 __VA_OPT__(, ) __VA_ARGS__>)

template <class T>
DyKernel compareKernel(int fn, int mode) {
  switch (fn) {
    case SF_EQ: return pickKernel(mode, cmpExact, CEq, T);
    case SF_NE: return pickKernel(mode, cmpExact, CNe, T);
    case SF_LT: return pickKernel(mode, cmpExact, CLt, T);
    case SF_LE: return pickKernel(mode, cmpExact, CLe, T);
    case SF_GE: return pickKernel(mode, cmpExact, CGe, T);
    case SF_GT: return pickKernel(mode, cmpExact, CGt, T);
    default: return nullptr;
  }
}

}  // namespace

double RealResidue(double l, double r, double ct) { return realResidue(l, r, ct); }

DyKernel IntRealKernel(int fn, int mode) {
  switch (fn) {
    case SF_PLUS: return pickKernel(mode, intRealMap, FPlus);
    case SF_MINUS: return pickKernel(mode, intRealMap, FMinus);
    case SF_TIMES: return pickKernel(mode, intRealMap, FTimes);
    default: return nullptr;
  }
}

DyKernel DyadicKernel(int fn, int comp, int mode) {
  switch (comp) {
    case XB:
      switch (fn) {
        case SF_AND:
        case SF_MIN:
        case SF_TIMES: return pickKernel(mode, boolMap, 0);
        case SF_OR:
        case SF_MAX: return pickKernel(mode, boolMap, 1);
        case SF_NAND: return pickKernel(mode, boolMap, 2);
        case SF_NOR: return pickKernel(mode, boolMap, 3);
        case SF_EQ: return pickKernel(mode, boolMap, 4);
        case SF_NE: return pickKernel(mode, boolMap, 5);
        case SF_LT:
        case SF_RES: return pickKernel(mode, boolMap, 6);
        case SF_GT: return pickKernel(mode, boolMap, 7);
        case SF_GE:
        case SF_POW: return pickKernel(mode, boolMap, 8);
        case SF_LE:
        case SF_BINOM: return pickKernel(mode, boolMap, 9);
        default: return guard;
      }
    case XI:
      switch (fn) {
        case SF_PLUS: return pickKernel(mode, intMap, IPlus);
        case SF_MINUS: return pickKernel(mode, intMap, IMinus);
        case SF_TIMES: return pickKernel(mode, intMap, ITimes);
        case SF_MIN: return pickKernel(mode, intMap, IMin);
        case SF_MAX: return pickKernel(mode, intMap, IMax);
        case SF_RES: return pickKernel(mode, intRes);
        case SF_DIV: return pickKernel(mode, intDiv);
        case SF_LOG: return pickKernel(mode, intLog);
        default: {
          DyKernel k = compareKernel<int32_t>(fn, mode);
          return k ? k : guard;
        }
      }
    case XF:
      switch (fn) {
        case SF_PLUS: return pickKernel(mode, realMap, FPlus);
        case SF_MINUS: return pickKernel(mode, realMap, FMinus);
        case SF_TIMES: return pickKernel(mode, realMap, FTimes);
        case SF_MIN: return pickKernel(mode, realMap, FMin);
        case SF_MAX: return pickKernel(mode, realMap, FMax);
        case SF_DIV: return pickKernel(mode, realMap, FDiv);
        case SF_EQ: return pickKernel(mode, realCmp, TEq);
        case SF_NE: return pickKernel(mode, realCmp, TNe);
        case SF_LT: return pickKernel(mode, realCmp, TLt);
        case SF_LE: return pickKernel(mode, realCmp, TLe);
        case SF_GE: return pickKernel(mode, realCmp, TGe);
        case SF_GT: return pickKernel(mode, realCmp, TGt);
        case SF_RES: return pickKernel(mode, realRes);
        case SF_POW:
        case SF_LOG:
        case SF_CIRCLE:
        case SF_BINOM: return pickKernel(mode, realNumeric);
        default: return guard;
      }
    case XMX:
      switch (fn) {
        case SF_EQ: return pickKernel(mode, cplxEq, true);
        case SF_NE: return pickKernel(mode, cplxEq, false);
        case SF_PLUS:
        case SF_MINUS:
        case SF_TIMES:
        case SF_DIV:
        case SF_RES:
        case SF_POW:
        case SF_LOG:
        case SF_CIRCLE:
        case SF_BINOM: return pickKernel(mode, cplx);
        default: return guard;
      }
    case XC:
      if (fn == SF_EQ || fn == SF_NE) return compareKernel<uint8_t>(fn, mode);
      return nullptr;
    case XCL:
      if (fn == SF_EQ || fn == SF_NE) return compareKernel<uint32_t>(fn, mode);
      return nullptr;
    default: return nullptr;
  }
}

}  // namespace kalo
