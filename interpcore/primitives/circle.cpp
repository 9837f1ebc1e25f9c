// Power, logarithm, circle functions, factorial and binomial, real and complex.
#include "../heap/arrayview.h"
#include "circle.h"
#include "scalar.h"

#include <cerrno>
#include <cfenv>
#include <cfloat>
#include <cmath>

#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/fwd.h"
#include "../heap/convert.h"

// Codes of the evaluators below.
namespace {
enum : int { kCodeDone = 0, kCodeDomain = 11, kCodeNotReal = -16 };
}

namespace kalo {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kLn2 = 0.69314718055994531;
constexpr double kThreeHalfPi = 4.71238898038469;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kE = 2.718281828459045;
constexpr double kLog10Of2 = 0.30102999566398119523;
constexpr double kTolerance = 5E-15;
constexpr double kStirlingFrom = 10;
// Below this larger part |z| (at most √2 times it) cannot overflow.
constexpr double kMagnitudeFinite = DBL_MAX / 2;

bool isWhole(double x) { return x == std::floor(x); }

// Whole numbers below 2*1024 in 32-bit limbs, least significant first.
constexpr int kRealLimbs = 32;
// Beyond this many items chosen the binomial is past the largest real: with k at most n - k,
// each factor (n - k + j) ÷ j of n!k is at least 2.
constexpr double kChooseMost = 1100;

// The limbs of h + t for a whole real h ≥ 0 and an integer t far smaller than 2*64, the sum not
// negative: at most kRealLimbs. Returns how many.
int wholeLimbs(double h, int64_t t, uint32_t* out) {
  __extension__ using Wide = __int128;
  int n = 0;
  if (h < 0x1p63) {
    Wide v = Wide(uint64_t(h)) + t;
    for (; v != 0; v >>= 32) out[n++] = uint32_t(v);
    return n;
  }
  int e;
  uint64_t mant = uint64_t(std::ldexp(std::frexp(h, &e), 53));  // h = mant × 2*(e - 53), exactly
  int shift = e - 53, at = shift / 32;
  for (; n < at; ++n) out[n] = 0;
  __extension__ unsigned __int128 top = static_cast<unsigned __int128>(mant) << (shift % 32);
  for (; top != 0; top >>= 32) out[n++] = uint32_t(top);
  // |t| is below the weight of h's lowest bit, so a carry or borrow stays within these limbs.
  Wide carry = t;
  for (int i = 0; i < n && carry != 0; ++i) {
    Wide v = Wide(out[i]) + carry;
    out[i] = uint32_t(v);
    carry = v >> 32;  // arithmetic: a borrow is -1
  }
  while (n > 0 && out[n - 1] == 0) --n;
  return n;
}

// n!k for whole n = h + s (h a whole real ≥ 0, s a small integer) and whole 0 ≤ k ≤ n - k,
// k ≤ kChooseMost: exactly, in limbs, then rounded once to the nearest real. Every step of the
// running product p ← p × (n - k + j) ÷ j is a whole number, so the division is exact. The
// product at least doubles a step, so j stays far below 2*32, and once it passes the largest
// real the result is infinite.
double exactBinomial(double h, int64_t s, int64_t k) {
  __extension__ using Wide = unsigned __int128;
  uint32_t limb[2 * kRealLimbs + 1] = {1}, factor[kRealLimbs];
  int n = 1;
  for (int64_t j = 1; j <= k; ++j) {
    int fn = wholeLimbs(h, s - k + j, factor);
    uint32_t prod[2 * kRealLimbs + 1] = {};
    for (int i = 0; i < n; ++i) {
      uint64_t carry = 0;
      for (int q = 0; q < fn; ++q) {
        uint64_t v = uint64_t(limb[i]) * factor[q] + prod[i + q] + carry;
        prod[i + q] = uint32_t(v);
        carry = v >> 32;
      }
      prod[i + fn] = uint32_t(carry);
    }
    n += fn;
    uint64_t rem = 0;
    for (int i = n - 1; i >= 0; --i) {
      uint64_t part = rem << 32 | prod[i];
      limb[i] = uint32_t(part / uint64_t(j));
      rem = part % uint64_t(j);
    }
    while (n > 1 && limb[n - 1] == 0) --n;
    if (n > kRealLimbs) {
      std::feraiseexcept(FE_OVERFLOW);  // as the real arithmetic would: the callers look for it
      return HUGE_VAL;
    }
  }
  if (n <= 2) return double(n == 2 ? uint64_t(limb[1]) << 32 | limb[0] : limb[0]);
  // The top 64 bits, the lowest of them carrying whether any bit below was set: the conversion
  // then rounds as the whole number would.
  Wide top = Wide(limb[n - 1]) << 64 | Wide(limb[n - 2]) << 32 | limb[n - 3];
  int shift = 32 - __builtin_clz(limb[n - 1]);
  bool sticky = (top & ((Wide(1) << shift) - 1)) != 0;
  for (int i = 0; i < n - 3 && !sticky; ++i) sticky = limb[i] != 0;
  uint64_t bits = uint64_t(top >> shift) | uint64_t(sticky);
  return std::ldexp(double(bits), shift + 32 * (n - 3));
}
bool isNegativeWhole(double x) { return x < 0 && isWhole(x); }

// Γ(t + 2) for 0 <= t < 1 as P(t) ÷ Q(t).
double gammaRatio(double t) {
  static const double P[] = {-6.744950724592529, -50.10869375297095, -439.3304440600257, -2008.527401307279,
                             -8762.710297852149, -20886.86178926989, -42353.68950974409};
  static const double Q[] = {1.0,
                             -23.08155152458012,
                             189.498234157028,
                             -499.028526621439,
                             -1528.607273779522,
                             9940.30741508277,
                             -2980.385330925665,
                             -42353.68950974409};
  double p = 0, q = 0;
  for (double c : P) p = p * t + c;
  for (double c : Q) q = q * t + c;
  return p / q;
}

// ln Γ(x + 1) by the Stirling series.
double stirlingLog(double x) {
  double y = x + 1, h = 1 / (y * y);
  double s = -1 + h * (0.08333333333333333 +
                       h * (-0.002777777777777777 + h * (0.0007936507936507937 + h * -0.0005952380952380952)));
  return (y - 0.5) * std::log(y) + 0.9189385332046727 + y * s;
}

bool nearFactor(double target, double factor) { return std::fabs(1 - target / factor) < kTolerance; }

// y reduced modulo 2π, keeping the sign.
double reduced(double x) { return std::fmod(x, kTwoPi); }

double exactSin(double y) { return y == 0 || y == kPi || y == -kPi ? 0.0 : std::sin(y); }
double exactCos(double y) {
  return y == kHalfPi || y == -kHalfPi || y == kThreeHalfPi || y == -kThreeHalfPi ? 0.0 : std::cos(y);
}

void set(double* out, double re, double im) {
  out[0] = re;
  out[1] = im;
}

// Complex arithmetic on pairs, through the complex value.
void add(const double* a, const double* b, double* out) { (Cx::From(a) + Cx::From(b)).store(out); }
void sub(const double* a, const double* b, double* out) { (Cx::From(a) - Cx::From(b)).store(out); }
void timesI(const double* z, double* out) { Cx::From(z).timesI().store(out); }
void negate(const double* z, double* out) { (-Cx::From(z)).store(out); }

}  // namespace

static uint8_t CharCode(char32_t c) {
  uint8_t b = 0;
  C4ToC1Strict(uint32_t(c), &b);
  return b;
}

// ---- real ---------------------------------------------------------------------------------

int LogChecked(double x, double* out) {
  if (x < 0) return kCodeNotReal;
  if (x == 0) return kCodeDomain;
  *out = x == 1 ? 0.0 : std::log(x);
  return kCodeDone;
}

int RealPower(double l, double r, double* out) {
  if (r == 0) {
    *out = 1;
    return kCodeDone;
  }
  if (l == 0) {
    if (r < 0) return kCodeDomain;
    *out = 0;
    return kCodeDone;
  }
  if (l < 0 && !isWhole(r)) return kCodeNotReal;
  if (r == 1) {
    *out = l;
    return kCodeDone;
  }
  if (isWhole(r) && r > 0 && r <= 32767) {
    // Binary powering from the highest bit down.
    int n = int(r), top = 14;
    while (!(n >> top & 1)) --top;
    double p = l;
    for (int b = top - 1; b >= 0; --b) {
      p *= p;
      if (n >> b & 1) p *= l;
    }
    *out = p;
    return kCodeDone;
  }
  if (r == 0.5) {
    *out = std::sqrt(l);
    return kCodeDone;
  }
  errno = 0;
  double z = std::pow(l, r);
  if ((errno || std::isinf(z)) && z != 0) return kCodeDomain;
  *out = z;
  return kCodeDone;
}

int RealLog(double l, double r, double* out) {
  if (l == 10) {
    if (r < 0) return kCodeNotReal;
    if (r == 0) return kCodeDomain;
    *out = r == 1 ? 0.0 : std::log2(r) * kLog10Of2;
    return kCodeDone;
  }
  double lnR = 1, lnL;
  if (r != kE)
    if (int c = LogChecked(r, &lnR)) return c;
  if (l == kE) {
    *out = lnR;
    return kCodeDone;
  }
  if (int c = LogChecked(l, &lnL)) return c;
  if (lnR == lnL) {
    *out = 1;
    return kCodeDone;
  }
  if (lnL == 0) return kCodeDomain;
  *out = lnR / lnL;
  return kCodeDone;
}

// Beyond this magnitude x² overflows (or soon would), and 1 beside x² is below its last digit.
constexpr double kSquareLimit = 1E150;

double Arsinh(double x) {
  double ax = std::fabs(x);
  double v = ax > kSquareLimit ? std::log(ax) + kLn2 : std::log(std::sqrt(x * x + 1) + ax);
  return x < 0 ? -v : v;
}
double Arcosh(double x) { return x > kSquareLimit ? std::log(x) + kLn2 : std::log(x + std::sqrt(x * x - 1)); }
double Artanh(double x) { return 0.5 * std::log((1 + x) / (1 - x)); }

static int rcircle(double kr, double x, double* out) {
  int32_t k;
  if (RealToInteger(kr, &k)) return kCodeDomain;
  double ax = std::fabs(x), z;
  switch (k) {
    case 0:
      if (ax > 1) return kCodeNotReal;
      z = std::sqrt(1 - x * x);
      break;
    case 1: z = exactSin(reduced(x)); break;
    case 2: z = exactCos(reduced(x)); break;
    case 3: z = std::tan(x); break;
    case 4: z = ax > kSquareLimit ? ax : std::sqrt(1 + x * x); break;
    case 5:
    case 6:
      errno = 0;
      z = k == 5 ? std::sinh(x) : std::cosh(x);
      if (errno == ERANGE || std::isinf(z)) return kCodeDomain;
      break;
    case 7: z = std::tanh(x); break;
    case -1:
      if (ax > 1) return kCodeNotReal;
      z = std::asin(x);
      break;
    case -2:
      if (ax > 1) return kCodeNotReal;
      z = std::acos(x);
      break;
    case -3: z = std::atan(x); break;
    case -4:
      if (ax < 1) return kCodeNotReal;
      z = ax > kSquareLimit ? ax : std::sqrt(x * x - 1);
      if (x < -1) z = -z;
      break;
    case -5: z = Arsinh(x); break;
    case -6:
      if (x < 1) return kCodeNotReal;
      z = Arcosh(x);
      break;
    case -7:
      if (ax >= 1) return kCodeNotReal;
      z = Artanh(x);
      break;
    default: return kCodeNotReal;
  }
  *out = z;
  return kCodeDone;
}

static int factorial(double x, double* out) {
  // A NaN (from an earlier overflow in a reduction) would never end the product loops.
  if (isNegativeWhole(x) || std::isnan(x)) return kCodeDomain;
  double f = x - std::trunc(x);
  if (2 + f == 3) f = 0;
  double t, p;
  if (x >= 1) {
    t = f + 2;
    p = 1;
    if (f == 0) {
      // A whole argument: the product in the wider type, rounded once, so !n is the real nearest
      // the true factorial rather than one carrying a rounding from each step.
      long double q = 1;
      for (double fac = t; !nearFactor(x + 1, fac) && !std::isinf(q); fac += 1) q *= fac;
      p = double(q);
    } else {
      // Stops as well once the product is infinite: the result is then infinite too.
      for (double fac = t; !nearFactor(x + 1, fac) && !std::isinf(p); fac += 1) p *= fac;
    }
  } else if (x >= 0) {
    t = f + 2;
    p = 1 / (x + 1);
  } else {
    t = f + 3;
    double q = 1;
    // An infinite product makes the reciprocal 0 whatever follows.
    for (double fac = x + 1; !nearFactor(t, fac) && !std::isinf(q); fac += 1) q *= fac;
    p = 1 / q;
  }
  *out = isWhole(t) ? p : p * gammaRatio(t - 2);
  return kCodeDone;
}

static int binomial(double l, double r, double* out) {
  // An infinite argument (from an earlier overflow in a reduction) has no whole factors.
  if (std::isinf(l) || std::isinf(r)) return kCodeDomain;
  double d = r - l;
  if (l == 1) {
    *out = r;
    return kCodeDone;
  }
  bool integer = false;
  if (isNegativeWhole(r)) {
    if (!isWhole(l)) return kCodeDomain;
    if (l < 0 && d < 0) {
      *out = 0;
      return kCodeDone;
    }
    integer = true;
  } else if (isNegativeWhole(d) || isNegativeWhole(l)) {
    *out = 0;
    return kCodeDone;
  } else {
    integer = isWhole(l) && l >= 0 && isWhole(r);
  }
  if (integer) {
    if (l == 0) {
      *out = 1;
      return kCodeDone;
    }
    if (r == 0) {
      *out = 0;
      return kCodeDone;
    }
    // n!k of whole numbers with k ≤ n - k: n = h + s, h a real and s small beside it, so that
    // every factor is exact however large the arguments (n may be beyond the reals' whole
    // numbers, as n = l - r - 1 is). Negative arguments by the reflections
    // l!r = ¯1*l × l!l-r+1 and l!r = ¯1*r-l × (-r+1)!-l+1. No step here may overflow (2 × l would
    // near the largest real): the callers take the overflow flag for a result past it.
    double h, k, s = 0, sign = 1;
    if (r > 0) {
      h = r;
      k = l <= r / 2 ? l : r - l;  // r - l exact where it is the smaller
    } else if (l > 0) {
      // n = l + a - 1 choose l, or a - 1 where that is smaller (a - 1 < l).
      double a = -r;
      if (std::fmod(l, 2) != 0) sign = -1;
      h = l < a ? a : l;
      k = l < a ? l : a - 1;
      s = l < a ? l - 1 : k;
    } else {
      // n = a - 1 choose b - 1, or a - b where that is smaller (a ≥ b the magnitudes of l and r:
      // the parity of a - b is that of a + b, exactly).
      double a = -l, b = -r;
      if ((std::fmod(a, 2) != 0) != (std::fmod(b, 2) != 0)) sign = -1;
      h = a;
      s = -1;
      k = b - a / 2 <= 0.5 ? b - 1 : a - b;
    }
    // Within this bound k, and so s, are exact and small.
    if (k > kChooseMost) {
      std::feraiseexcept(FE_OVERFLOW);
      *out = sign * HUGE_VAL;
      return kCodeDone;
    }
    *out = sign * exactBinomial(h, int64_t(s), int64_t(k));
    return kCodeDone;
  }
  // Gamma method: small factorials as a ratio, large ones through their Stirling logarithms.
  double num = 1, den = 1, s = 0;
  const double args[3] = {d, r, l};
  for (int i = 0; i < 3; ++i) {
    double a = args[i];
    bool above = i == 1;
    if (a > kStirlingFrom) {
      s += above ? stirlingLog(a) : -stirlingLog(a);
    } else {
      double g;
      if (int c = factorial(a, &g)) return c;
      (above ? num : den) *= g;
    }
  }
  double v = num / den;
  if (s != 0) v *= s < -745 ? 0.0 : std::exp(s);
  if (std::isnan(v)) return kCodeDomain;  // an infinite factor met a zero one
  *out = v;
  return kCodeDone;
}

static int rfunction(uint8_t fn, double l, double r, double* out) {
  static const uint8_t circle = CharCode(U'○'), log = CharCode(U'⍟');
  if (fn == '*') return RealPower(l, r, out);
  if (fn == '!') return binomial(l, r, out);
  if (fn == log) return RealLog(l, r, out);
  if (fn == circle) return rcircle(l, r, out);
  return kCodeDomain;
}

// ---- complex ------------------------------------------------------------------------------

static double cmag(const double* z) { return Cx::From(z).abs(); }

static double cphase(const double* z) {
  double a = z[0], b = z[1];
  if (a == 0) return b == 0 ? 0.0 : b > 0 ? kHalfPi : -kHalfPi;
  double t = std::atan(b / a);
  if (a < 0) t += b >= 0 ? kPi : -kPi;
  return t;
}

static int cexp(const double* z, double* out) {
  double m = std::exp(z[0]);
  if (std::isinf(m)) return kCodeDomain;
  double y = reduced(z[1]);
  set(out, m * exactCos(y), m * exactSin(y));
  return kCodeDone;
}

static int cexpi(const double* z, double* out) {
  const double w[2] = {-z[1], z[0]};
  return cexp(w, out);
}

// ln|z|. Where |z| would overflow, or be subnormal and short of digits, it is not formed: the
// logarithm of the larger part is corrected by the ratio of the parts.
static double logMagnitude(const double* z) {
  double t = Cx::From(z).top();
  if (t >= DBL_MIN && t <= kMagnitudeFinite) return std::log(cmag(z));
  double r = std::fmin(std::fabs(z[0]), std::fabs(z[1])) / t;
  return std::log(t) + 0.5 * std::log1p(r * r);
}

static int clog(const double* z, double* out) {
  if (z[0] == 0 && z[1] == 0) return kCodeDomain;
  set(out, logMagnitude(z), cphase(z));
  return kCodeDone;
}

static void cmul(const double* l, const double* r, double* out) { (Cx::From(l) * Cx::From(r)).store(out); }

static int cdiv(const double* l, const double* r, double* out) {
  Cx a = Cx::From(l), b = Cx::From(r);
  if (a == b) {
    set(out, 1, 0);
    return kCodeDone;
  }
  if (b.zero()) return kCodeDomain;
  Divided(a, b).store(out);
  return kCodeDone;
}

static int csqrt(const double* z, double* out) {
  if (z[0] == 0 && z[1] == 0) {
    set(out, 0, 0);
    return kCodeDone;
  }
  double g[2];
  if (int c = clog(z, g)) return c;
  g[0] *= 0.5;
  g[1] *= 0.5;
  return cexp(g, out);
}

namespace {

// e^{iz} and e^{−iz}.
int expPair(const double* z, double* u, double* v) {
  double m[2];
  negate(z, m);
  if (int c = cexpi(z, u)) return c;
  return cexpi(m, v);
}

// e^z and e^{−z}.
int expPairH(const double* z, double* u, double* v) {
  double m[2];
  negate(z, m);
  if (int c = cexp(z, u)) return c;
  return cexp(m, v);
}

// √(c + s·z²) with c = ±1, s = ±1.
int sqrtOfSquare(const double* z, double c, double s, double* out) {
  if (std::fmax(std::fabs(z[0]), std::fabs(z[1])) > kSquareLimit) {
    // c is lost beside z², whose principal root is ±z (or ±iz): the one with a positive real
    // part, or on the imaginary axis the one above it, as the root by logarithm takes.
    double w[2] = {z[0], z[1]};
    if (s < 0) timesI(z, w);
    if (w[0] < 0 || (w[0] == 0 && w[1] < 0)) negate(w, w);
    set(out, w[0], w[1]);
    return kCodeDone;
  }
  double q[2];
  cmul(z, z, q);
  const double w[2] = {c + s * q[0], s * q[1]};
  return csqrt(w, out);
}

int arccos(const double* z, double* out) {
  double r[2], w[2], lg[2];
  if (int c = sqrtOfSquare(z, -1, 1, r)) return c;
  add(z, r, w);
  if (int c = clog(w, lg)) return c;
  if (lg[1] > 0) set(out, lg[1], -lg[0]);
  else set(out, -lg[1], lg[0]);
  return kCodeDone;
}

int arctan(const double* z, double* out) {
  const double a = z[0], b = z[1];
  const double num[2] = {1 - b, a}, den[2] = {1 + b, -a};
  double q[2], lg[2];
  if (int c = cdiv(num, den, q)) return c;
  if (int c = clog(q, lg)) return c;
  set(out, lg[1] / 2, -lg[0] / 2);  // −½i · lg
  return kCodeDone;
}

}  // namespace

static int ccircle(int k, const double* z, double* out) {
  const double a = z[0], b = z[1];
  double u[2], v[2], w[2], x[2];
  int c = kCodeDone;
  switch (k) {
    case 0: return sqrtOfSquare(z, 1, -1, out);
    case 1:
      if ((c = expPair(z, u, v))) return c;
      sub(u, v, w);
      set(out, w[1] / 2, -w[0] / 2);  // ÷ 2i
      return c;
    case 2:
      if ((c = expPair(z, u, v))) return c;
      add(u, v, w);
      set(out, w[0] / 2, w[1] / 2);
      return c;
    case 3:
      if ((c = expPair(z, u, v))) return c;
      sub(u, v, w);
      add(u, v, x);
      if ((c = cdiv(w, x, u))) return c;
      set(out, u[1], -u[0]);  // × −i
      return c;
    case 4: return sqrtOfSquare(z, 1, 1, out);
    case 5:
    case 6:
      if ((c = expPairH(z, u, v))) return c;
      if (k == 5) sub(u, v, w);
      else add(u, v, w);
      set(out, w[0] / 2, w[1] / 2);
      return c;
    case 7:
      if ((c = expPairH(z, u, v))) return c;
      sub(u, v, w);
      add(u, v, x);
      return cdiv(w, x, out);
    case 8:
    case -8:
      if ((c = sqrtOfSquare(z, -1, -1, w))) return c;
      if (!((a > 0 && b > 0) || (a == 0 && b > 1) || (a < 0 && b >= 0))) negate(w, w);
      if (k == -8) negate(w, w);
      set(out, w[0], w[1]);
      return c;
    case 9: set(out, a, 0); return c;
    case 10: set(out, cmag(z), 0); return c;
    case 11: set(out, b, 0); return c;
    case 12: set(out, cphase(z), 0); return c;
    case -1:
      if ((c = arccos(z, w))) return c;
      set(out, kHalfPi - w[0], -w[1]);
      return c;
    case -2: return arccos(z, out);
    case -3: return arctan(z, out);
    case -4:
      if ((c = sqrtOfSquare(z, -1, 1, w))) return c;
      if (a < 0 && (a <= -1 || b != 0)) negate(w, w);
      set(out, w[0], w[1]);
      return c;
    case -5:
    case -7: {
      const double m[2] = {b, -a};  // −iz
      if (k == -5) {
        if ((c = arccos(m, w))) return c;
        set(x, kHalfPi - w[0], -w[1]);
      } else if ((c = arctan(m, x))) {
        return c;
      }
      timesI(x, out);
      return c;
    }
    case -6:
      if ((c = ccircle(-4, z, w))) return c;
      add(z, w, x);
      return clog(x, out);
    case -9: set(out, a, b); return c;
    case -10: set(out, a, -b); return c;
    case -11: timesI(z, out); return c;
    case -12: return cexpi(z, out);
    default: return kCodeDomain;
  }
}

static int cfunction(uint8_t fn, const double* l, const double* r, double* out) {
  static const uint8_t circle = CharCode(U'○'), log = CharCode(U'⍟');
  double res[2];
  int c = kCodeDone;
  // Real arguments get the real method's digits, as they would alone: a neighbour whose result
  // is complex and makes the whole array complex must not change this item's result.
  if (l[1] == 0 && r[1] == 0 && rfunction(fn, l[0], r[0], res) == kCodeDone) {
    set(out, res[0], 0);
    return kCodeDone;
  }
  if (fn == circle) {
    double k;
    int32_t n;
    if (ComplexToReal(l, &k) || RealToInteger(k, &n)) return kCodeDomain;
    c = ccircle(n, r, res);
  } else if (fn == '*') {
    if (r[0] == 0 && r[1] == 0) {
      set(res, 1, 0);
    } else if (l[0] != 0 || l[1] != 0) {
      double lg[2], p[2];
      if ((c = clog(l, lg))) return c;
      cmul(r, lg, p);
      c = cexp(p, res);
    } else {
      double x;
      if (!ComplexToReal(r, &x) && x < 0) return kCodeDomain;
      set(res, 0, 0);
    }
  } else if (fn == log) {
    double lr[2], ll[2];
    if ((c = clog(r, lr)) || (c = clog(l, ll))) return c;
    if (!(lr[0] == ll[0] && lr[1] == ll[1]) && ll[0] == 0 && ll[1] == 0) return kCodeDomain;
    c = cdiv(lr, ll, res);
  } else if (fn == '!') {
    double x, y;
    if (ComplexToReal(l, &x) || ComplexToReal(r, &y)) return kCodeDomain;
    c = binomial(x, y, res);
    res[1] = 0;
  } else {
    return kCodeDomain;
  }
  if (c == kCodeDone) set(out, res[0], res[1]);
  return c;
}

}  // namespace kalo

namespace kalo {

// ---- the interface: codes for the real evaluators, signalled errors for the rest ------------

int CircleFunction(PMR*, uint8_t fn, double left, double right, double* out) { return rfunction(fn, left, right, out); }

int Binomial(PMR*, double left, double right, double* out) { return binomial(left, right, out); }

double RealFactorial(PMR* pm, double x) {
  double v = 0;
  if (factorial(x, &v)) SignalError(pm, MSG_DOMAIN, 0);
  return v;
}

namespace {
void check(PMR* pm, int code) {
  if (code) SignalError(pm, MSG_DOMAIN, 0);
}
}  // namespace

void ComplexFunction(PMR* pm, uint8_t fn, const double* left, const double* right, double* out) {
  check(pm, cfunction(fn, left, right, out));
}

namespace {
thread_local bool tRestartOpen = false;
thread_local bool tRestartNeeded = false;
}  // namespace

ComplexRestart::ComplexRestart() : outer_(tRestartOpen) {
  tRestartOpen = true;
  tRestartNeeded = false;
}
ComplexRestart::~ComplexRestart() {
  tRestartOpen = outer_;
  tRestartNeeded = false;
}
bool ComplexRestart::needed() const { return tRestartNeeded; }

double RealThroughComplex(PMR* pm, int number, double left, double right) {
  if (tRestartNeeded) return 1;
  uint8_t fn = ScalarFunctionChar(number);
  double v = 0;
  int rc = rfunction(fn, left, right, &v);
  if (rc == kCodeDone) return v;
  if (rc != kCodeNotReal) SignalError(pm, MSG_DOMAIN, 0);
  const double l[2] = {left, 0}, r[2] = {right, 0};
  double z[2];
  ComplexFunction(pm, fn, l, r, z);
  if (z[1] != 0) {
    if (!tRestartOpen) SignalError(pm, MSG_NONCE, 0);
    tRestartNeeded = true;
    return 1;
  }
  return z[0];
}

void ComplexExp(PMR* pm, double a, double b, double* out) {
  const double z[2] = {a, b};
  check(pm, cexp(z, out));
}

void ComplexLog(PMR* pm, double a, double b, double* out) {
  const double z[2] = {a, b};
  check(pm, clog(z, out));
}

double ComplexMagnitude(double a, double b) {
  const double z[2] = {a, b};
  return cmag(z);
}

void ComplexDivide(PMR* pm, const double* left, const double* right, double* out) { check(pm, cdiv(left, right, out)); }

void ComplexMultiply(const double* left, const double* right, double* out) { cmul(left, right, out); }

void ComplexSqrt(PMR* pm, double a, double b, double* out) {
  const double z[2] = {a, b};
  check(pm, csqrt(z, out));
}

void ComplexExpI(PMR* pm, double a, double b, double* out) {
  const double z[2] = {a, b};
  check(pm, cexpi(z, out));
}

}  // namespace kalo
