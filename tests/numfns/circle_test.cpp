// The numeric methods of * ⍟ ○ !: exact results where they are fixed, domain codes, restarts in
// complex, and the complex branch cuts.
#include <cmath>

#include "aplsignal.h"
#include "arrays.h"
#include "circle.h"
#include "codepage.h"
#include "fwd.h"

namespace {

using namespace nt;

// Takes the first byte of the converted text, so u must hold at least one character.
uint8_t CharCode(const char* u) { return uint8_t(Utf8ToC1(u)[0]); }

constexpr double kPi = 3.141592653589793;
const uint8_t kCircle = CharCode("○"), kLog = CharCode("⍟");

// A row with a nonzero code expects no value, and its want and tol are ignored. Code -16 sends the
// arguments on to the complex methods, which may still refuse them: 13○1 is -16 here and 11 in the
// complex table, while ¯8*÷3 is -16 here and 1J1.732 there.
struct Case {
  uint8_t fn;
  double l, r;
  int code;
  double want;
  double tol;  // 0: exactly
};

// The fatal assertion leaves only this function, so the loops that call it go on to the next row.
// The trace names the row, since all rows fail at the same lines.
void check(const Case& c) {
  double v = 0;
  int code = CircleFunction(nullptr, c.fn, c.l, c.r, &v);
  SCOPED_TRACE(testing::Message() << c.l << " " << int(c.fn) << " " << c.r);
  ASSERT_EQ(code, c.code);
  if (code) return;
  // The band is relative: a want of 4 with tol 1e-15 allows 4e-15. Infinite wants use tol 0, as a
  // difference of infinities has no value. EXPECT_EQ takes 0.0 and -0.0 as equal, so rows wanting
  // zero do not fix its sign.
  if (c.tol == 0) EXPECT_EQ(v, c.want);
  else EXPECT_NEAR(v, c.want, c.tol * std::fabs(c.want) + 1e-300);
}

TEST(RealFunctions, PowerAndLogarithm) {
  // Overflow depends on the exponent: 10*400 gives infinity with code 0, but 10*400.5 gives 11. A
  // negative base stays real for a whole exponent (¯2*3 is ¯8) and gives -16 for a fraction. 1⍟1
  // is 1 although the logarithm of the base is 0; 1⍟2 is 11.
  const Case cases[] = {
      {'*', 2, 10, 0, 1024, 0},
      {'*', 0, 0, 0, 1, 0},
      {'*', 0, -1, 11, 0, 0},
      {'*', 0, 3, 0, 0, 0},
      {'*', 4, 0.5, 0, 2, 0},
      {'*', -8, 1 / 3.0, -16, 0, 0},
      {'*', -2, 3, 0, -8, 0},
      {'*', -2, -2, 0, 0.25, 0},
      {'*', 1.5, 1, 0, 1.5, 0},
      {'*', 3, 32767, 0, INFINITY, 0},
      {'*', 2, 0.25, 0, std::pow(2, 0.25), 0},
      {'*', 10, 400, 0, INFINITY, 0},
      {'*', 10, 400.5, 11, 0, 0},
      {'*', 10, -400, 0, 0, 0},
      {kLog, 10, 1000, 0, 3, 0},
      {kLog, 2, 8, 0, 3, 0},
      {kLog, 1, 1, 0, 1, 0},
      {kLog, 1, 2, 11, 0, 0},
      {kLog, -1, 2, -16, 0, 0},
      {kLog, 2, -1, -16, 0, 0},
      {kLog, 10, -1, -16, 0, 0},
      {kLog, 10, 0, 11, 0, 0},
      {kLog, 10, 1, 0, 0, 0},
      {kLog, 0, 2, 11, 0, 0},
      {kLog, 2, 0, 11, 0, 0},
      {kLog, 2.718281828459045, 2.718281828459045, 0, 1, 0},
      {kLog, 2.718281828459045, 10, 0, std::log(10), 0},
      {kLog, 3, 3, 0, 1, 0},
      {kLog, 3, 81, 0, 4, 1e-15},
  };
  for (const Case& c : cases) check(c);
  double v;
  EXPECT_EQ(LogChecked(-1, &v), -16);
  EXPECT_EQ(LogChecked(0, &v), 11);
  // v has no starting value, so a failure here must stop the test before v is read.
  ASSERT_EQ(LogChecked(1, &v), 0);
  EXPECT_EQ(v, 0.0);
}

TEST(RealFunctions, CircleFunctions) {
  const double halfPi = 1.5707963267948966;
  // The left argument picks the function and may miss a whole number by a rounding error: 2 +
  // 1e-15 acts as 2, while 1.5 gives 11. Multiples of π want an exact 0, where std::sin(kPi) would
  // leave about 1.2e-16. Unlike the power rows, an overflowing 5○1000 is an error.
  const Case cases[] = {
      {kCircle, 1, kPi, 0, 0, 0},
      {kCircle, 1, -kPi, 0, 0, 0},
      {kCircle, 1, 3 * kPi, 0, 0, 0},
      {kCircle, 2, halfPi, 0, 0, 0},
      {kCircle, 2, -4.71238898038469, 0, 0, 0},
      {kCircle, 1, 1, 0, std::sin(1.0), 0},
      {kCircle, 2, 0, 0, 1, 0},
      {kCircle, 0, 0.6, 0, 0.8, 1e-15},
      {kCircle, 0, 1.5, -16, 0, 0},
      {kCircle, 3, 1, 0, std::tan(1.0), 0},
      {kCircle, 4, 3, 0, std::sqrt(10.0), 0},
      {kCircle, 5, 1, 0, std::sinh(1.0), 0},
      {kCircle, 6, 1, 0, std::cosh(1.0), 0},
      {kCircle, 5, 1000, 11, 0, 0},
      {kCircle, 6, -1000, 11, 0, 0},
      {kCircle, 7, 0.5, 0, std::tanh(0.5), 0},
      {kCircle, -1, 1, 0, halfPi, 0},
      {kCircle, -1, 2, -16, 0, 0},
      {kCircle, -2, -1, 0, kPi, 0},
      {kCircle, -2, 1.01, -16, 0, 0},
      {kCircle, -3, 1, 0, kPi / 4, 0},
      {kCircle, -4, 3, 0, std::sqrt(8.0), 0},
      {kCircle, -4, -3, 0, -std::sqrt(8.0), 0},
      {kCircle, -4, 0.5, -16, 0, 0},
      {kCircle, -5, -2, 0, -std::asinh(2.0), 1e-15},
      {kCircle, -6, 2, 0, std::acosh(2.0), 1e-15},
      {kCircle, -6, 0.5, -16, 0, 0},
      {kCircle, -7, 0.5, 0, std::atanh(0.5), 1e-15},
      {kCircle, -7, 1, -16, 0, 0},
      {kCircle, 9, 3, -16, 0, 0},
      {kCircle, 13, 1, -16, 0, 0},
      {kCircle, 1.5, 1, 11, 0, 0},
      {kCircle, 2 + 1e-15, 0, 0, 1, 0},
  };
  for (const Case& c : cases) check(c);
}

TEST(RealFunctions, FactorialAndBinomial) {
  kt::Inst in("64k");
  PMR* pm = in.pm;
  struct F {
    double x;
    int code;
    double want;
    double tol;
  };
  // The factorial of x is Γ(x + 1), so 0.5 wants Γ(1.5) = 0.886 and the negative integers, where Γ
  // has poles, want 11. Results too large for a double are infinite without an error, and far down
  // the negative axis they vanish to 0.
  const F fs[] = {
      {5, 0, 120, 0},
      {0, 0, 1, 0},
      {1, 0, 1, 0},
      {-1, 11, 0, 0},
      {-3, 11, 0, 0},
      {0.5, 0, 0.886226925452758, 1e-14},
      {-0.5, 0, 1.772453850905516, 1e-14},
      {1.5, 0, 1.329340388179137, 1e-14},
      {-1.5, 0, -3.544907701811032, 1e-14},
      {10.25, 0, std::tgamma(11.25), 1e-13},
      {170, 0, std::tgamma(171.0), 1e-13},
      {171.5, 0, INFINITY, 0},
      {1e300, 0, INFINITY, 0},
      {-1e9 - 0.5, 0, 0, 0},
      {20, 0, 2432902008176640000.0, 0},
  };
  for (const F& f : fs) {
    double v = 0;
    SCOPED_TRACE(f.x);
    // The lambda assigns v only when RealFactorial returns, so v is compared only in rows with
    // code 0.
    ASSERT_EQ(ErrorOf([&] { v = RealFactorial(pm, f.x); }), f.code);
    if (f.code) continue;
    if (f.tol == 0) EXPECT_EQ(v, f.want);
    else EXPECT_NEAR(v, f.want, f.tol * std::fabs(f.want));
  }
  // The left argument is the number chosen: 2!5 is 10. Negative right arguments follow the product
  // formula: 2!¯3 is (¯3×¯4)÷2 = 6 and 3!¯2 is (¯2×¯3×¯4)÷6 = ¯4.
  const Case bs[] = {
      {'!', 2, 5, 0, 10, 0},
      {'!', 5, 2, 0, 0, 0},
      {'!', 2, -3, 0, 6, 0},
      {'!', -3, -1, 0, 1, 0},
      {'!', -1, -3, 0, 0, 0},
      {'!', 2.5, -3, 11, 0, 0},
      {'!', 0, 0, 0, 1, 0},
      {'!', 3, 0, 0, 0, 0},
      {'!', 1, 7.5, 0, 7.5, 0},
      {'!', 3, -2, 0, -4, 0},
      {'!', -2, -4, 0, 0, 0},
      {'!', -4, -2, 0, 3, 0},
      {'!', -1, 4, 0, 0, 0},
      {'!', 0.5, 1, 0, 1 / (0.886226925452758 * 0.886226925452758), 1e-14},
      {'!', 20, 40, 0, 137846528820, 1e-13},
      {'!', 2.5, 30.5, 0, std::tgamma(31.5) / (std::tgamma(3.5) * std::tgamma(29.0)), 1e-12},
      {'!', 0.5, 12.25, 0, std::tgamma(13.25) / (std::tgamma(1.5) * std::tgamma(12.75)), 1e-12},
      {'!', 400.5, 1000.25, 0, 0, -1},  // checked below: finite and positive
  };
  for (const Case& c : bs) {
    // A negative tol marks the row whose want of 0 is a placeholder; check would compare against
    // it.
    if (c.tol < 0) continue;
    check(c);
  }
  double v = 0;
  // Γ(1001.25) is beyond the range of a double, though the quotient is not, so the comparison is
  // made between logarithms. An error of 1e-9 there is a relative error of about 1e-9 in v.
  ASSERT_EQ(Binomial(pm, 400.5, 1000.25, &v), 0);
  EXPECT_NEAR(std::log(v), std::lgamma(1001.25) - std::lgamma(401.5) - std::lgamma(600.75), 1e-9);
}

// l, r and want are pairs of real and imaginary part. Here code is the message signalled by
// AplSignal, not a returned code.
struct CCase {
  uint8_t fn;
  double l[2], r[2];
  int code;
  double want[2];
  double tol;  // 0: exactly
};

TEST(ComplexFunctions, CircleAndBranchCuts) {
  kt::Inst in("64k");
  PMR* pm = in.pm;
  const double hp = 1.5707963267948966;
  // The sign of the imaginary part chooses the side of a cut: the phase of ¯1 is π, but with
  // -1e-300 as imaginary part it is -π. For 8○0J2 the square is ¯4, so the want is √(¯1+4) =
  // 1.732, and ¯8 gives its negative. Factorial accepts complex pairs only with a zero imaginary
  // part: 2!5 is 10, 2!5J1 signals 11.
  const CCase cases[] = {
      {kCircle, {12, 0}, {0, 1}, 0, {hp, 0}, 0},
      {kCircle, {12, 0}, {-1, 0}, 0, {kPi, 0}, 0},
      {kCircle, {12, 0}, {-1, -1e-300}, 0, {-kPi, 0}, 0},
      {kCircle, {12, 0}, {0, 0}, 0, {0, 0}, 0},
      {kCircle, {-11, 0}, {2, 0}, 0, {-0.0, 2}, 0},
      {kCircle, {-10, 0}, {1, 2}, 0, {1, -2}, 0},
      {kCircle, {9, 0}, {3, 0}, 0, {3, 0}, 0},
      {kCircle, {11, 0}, {3, 0}, 0, {0, 0}, 0},
      {kCircle, {10, 0}, {3, 4}, 0, {5, 0}, 0},
      {kCircle, {-9, 0}, {3, 4}, 0, {3, 4}, 0},
      {kCircle, {13, 0}, {1, 0}, 11, {0, 0}, 0},
      {kCircle, {1.5, 0}, {1, 0}, 11, {0, 0}, 0},
      {kCircle, {1, 1}, {1, 0}, 11, {0, 0}, 0},
      {kCircle, {-1, 0}, {2, 0}, 0, {hp, -1.3169578969248166}, 1e-14},
      {kCircle, {-6, 0}, {0.5, 0}, 0, {0, 1.0471975511965979}, 1e-14},
      {kCircle, {0, 0}, {2, 0}, 0, {0, 1.7320508075688772}, 1e-14},
      {kCircle, {-4, 0}, {0.5, 0}, 0, {0, 0.8660254037844386}, 1e-14},
      {kCircle, {-2, 0}, {2, 0}, 0, {0, 1.3169578969248166}, 1e-14},
      {kCircle, {-2, 0}, {-2, 0}, 0, {kPi, 1.3169578969248166}, 1e-14},
      {kCircle, {-7, 0}, {2, 0}, 0, {0.5493061443340549, hp}, 1e-14},
      {kCircle, {1, 0}, {1, 1}, 0, {1.2984575814159773, 0.6349639147847361}, 1e-14},
      {kCircle, {2, 0}, {1, 1}, 0, {0.8337300251311491, -0.9888977057628651}, 1e-14},
      {kCircle, {3, 0}, {1, 1}, 0, {0.2717525853195118, 1.0839233273386946}, 1e-14},
      {kCircle, {5, 0}, {1, 1}, 0, {0.6349639147847361, 1.2984575814159773}, 1e-14},
      {kCircle, {6, 0}, {1, 1}, 0, {0.8337300251311491, 0.9888977057628651}, 1e-14},
      {kCircle, {7, 0}, {1, 1}, 0, {1.0839233273386946, 0.2717525853195118}, 1e-14},
      {kCircle, {-3, 0}, {1, 1}, 0, {1.0172219678978514, 0.4023594781085251}, 1e-14},
      {kCircle, {-5, 0}, {1, 1}, 0, {1.0612750619050357, 0.6662394324925153}, 1e-14},
      {kCircle, {-3, 0}, {0, 1}, 11, {0, 0}, 0},
      {kCircle, {-12, 0}, {kPi, 0}, 0, {-1, 0}, 1e-15},
      {kCircle, {8, 0}, {0, 2}, 0, {1.7320508075688772, 0}, 1e-14},
      {kCircle, {8, 0}, {1, -1}, 0, {-0.7861513777574233, -1.272019649514069}, 1e-14},
      {kCircle, {-8, 0}, {0, 2}, 0, {-1.7320508075688772, 0}, 1e-14},
      {'*', {-8, 0}, {1 / 3.0, 0}, 0, {1, 1.7320508075688772}, 1e-14},
      {'*', {0, 0}, {-1, 0}, 11, {0, 0}, 0},
      {'*', {0, 0}, {0, 1}, 0, {0, 0}, 0},
      {'*', {0, 0}, {0, 0}, 0, {1, 0}, 0},
      {'*', {0, 1}, {2, 0}, 0, {-1, 0}, 1e-15},
      {kLog, {-1, 0}, {2, 0}, 0, {0, -0.220635600152652}, 1e-14},
      {kLog, {1, 0}, {1, 0}, 0, {1, 0}, 0},
      {kLog, {1, 0}, {2, 0}, 11, {0, 0}, 0},
      {kLog, {2, 0}, {0, 0}, 11, {0, 0}, 0},
      {kLog, {2.718281828459045, 0}, {-1, 0}, 0, {0, kPi}, 1e-15},
      {'!', {2, 0}, {5, 0}, 0, {10, 0}, 0},
      {'!', {2, 0}, {5, 1}, 11, {0, 0}, 0},
  };
  for (const CCase& c : cases) {
    double v[2] = {0, 0};
    SCOPED_TRACE(testing::Message() << c.l[0] << " " << int(c.fn) << " " << c.r[0] << "J" << c.r[1]);
    ASSERT_EQ(ErrorOf([&] { ComplexFunction(pm, c.fn, c.l, c.r, v); }), c.code);
    if (c.code) continue;
    for (int k = 0; k < 2; ++k) {
      // The tolerance is relative above 1 and absolute below it. With a want of (0, 1.732) the
      // real part may be off by 1e-14; a purely relative band would shrink to nothing there.
      if (c.tol == 0) EXPECT_EQ(v[k], c.want[k]) << k;
      else EXPECT_NEAR(v[k], c.want[k], c.tol * std::max(1.0, std::fabs(c.want[k]))) << k;
    }
  }
}

TEST(ComplexFunctions, Helpers) {
  kt::Inst in("64k");
  PMR* pm = in.pm;
  double z[2];
  ComplexExp(pm, 0, kPi, z);
  EXPECT_EQ(z[0], -1);
  EXPECT_EQ(z[1], 0);  // sin taken as exactly 0 at π
  // e·cos(π÷2) must be exactly 0, so the cosine is snapped to zero just as the sine is at π.
  ComplexExp(pm, 1, 1.5707963267948966, z);
  EXPECT_EQ(z[0], 0);
  EXPECT_EQ(ErrorOf([&] { ComplexExp(pm, 1000, 0, z); }), MSG_DOMAIN);
  EXPECT_EQ(ErrorOf([&] { ComplexLog(pm, 0, 0, z); }), MSG_DOMAIN);
  ComplexLog(pm, -1, 0, z);
  EXPECT_EQ(z[0], 0);
  EXPECT_EQ(z[1], kPi);
  ComplexSqrt(pm, 0, 0, z);
  EXPECT_EQ(z[0], 0);
  ComplexSqrt(pm, -4, 0, z);
  EXPECT_EQ(z[0], 0);
  EXPECT_NEAR(z[1], 2, 1e-15);
  const double zero[2] = {0, 0}, m4[2] = {-4, 0};
  // Dividing by zero signals only for a nonzero dividend; zero by zero gives 1, as the equal
  // operands below show.
  EXPECT_EQ(ErrorOf([&] { ComplexDivide(pm, m4, zero, z); }), MSG_DOMAIN);
  ComplexDivide(pm, zero, zero, z);  // equal operands
  EXPECT_EQ(z[0], 1);
  const double a[2] = {1, 2}, b[2] = {3, -1};
  // (1+2i)(3-i) = 3 - i + 6i + 2 = 5 + 5i.
  ComplexMultiply(a, b, z);
  EXPECT_EQ(z[0], 5);
  EXPECT_EQ(z[1], 5);
  EXPECT_EQ(ComplexMagnitude(3, -1), std::sqrt(10.0));
  // The exponent is i times the argument: for the argument i that is ¯1, hence e^¯1 with no
  // imaginary part.
  ComplexExpI(pm, 0, 1, z);
  EXPECT_EQ(z[0], std::exp(-1.0));
  EXPECT_EQ(z[1], 0);
  // The want is built from the magnitude and then negated; ln(√5 - 2) would lose digits by
  // cancellation, and this comparison is exact.
  EXPECT_EQ(Arsinh(-2), -std::log(std::sqrt(5.0) + 2));
  EXPECT_EQ(Arcosh(1), 0);
  EXPECT_EQ(Artanh(0), 0);
  double v;
  EXPECT_EQ(LogChecked(-1, &v), -16);
}

}  // namespace
