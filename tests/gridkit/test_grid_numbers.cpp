// Numbers as grid text: formatting with the precision and the high minus, the number syntax and
// its reading (integers, reals, complex in J, D and R forms), whatever the process locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "kalo/gridkit.h"

namespace {

using namespace kalo::grid;

TEST(GridNumbers, RealsFormatWithThePrecisionAndHighMinus) {
  struct Case {
    double v;
    int precision;
    std::u16string want;
  };
  // Precision counts significant digits, not decimals: 12.345 at 3 gives 12.3. Exponents have no
  // plus sign and at least two digits, with the high minus for negative ones. Precision 0 still
  // prints one digit.
  const Case cases[] = {
      {12.345, 3, u"12.3"},
      {-0.001234, 3, u"¯0.00123"},
      {-0.5, 10, u"¯0.5"},
      {1e20, 10, u"1E20"},
      {1.5e-7, 10, u"1.5E¯07"},
      {1.797693134862315e308, 17, u"1.7976931348623150E308"},
      {-1.797693134862315e308, 17, u"¯1.7976931348623150E308"},
      {0.1, 17, u"0.10000000000000001"},
      {3, 0, u"3"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatReal(c.v, c.precision), c.want) << c.v << " at " << c.precision;
  EXPECT_EQ(formatInteger(-12), u"¯12");
  EXPECT_EQ(formatComplex(1, -2, 10), u"1J¯2");
  // A zero imaginary part is left out, so the text reads as a real.
  EXPECT_EQ(formatComplex(1.5, 0, 10), u"1.5");
}

TEST(GridNumbers, FormattingIgnoresTheProcessLocale) {
  // German writes a decimal comma. If that locale is not installed, setlocale returns null and the
  // checks run in the current one.
  const char* was = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(formatReal(2.5, 10), u"2.5");
  EXPECT_EQ(parseCellNumber(u"2.5").r, 2.5);
  // Resets the process-wide setting, which would otherwise leak into later tests.
  if (was) std::setlocale(LC_NUMERIC, "C");
}

TEST(GridNumbers, TextsReadAsTheirKind) {
  struct Case {
    std::u16string text;
    int kind;
    double re, im;
  };
  // Kinds are 1 text, 2 integer, 3 real and 4 complex. 2147483648 exceeds 32 bits and becomes a
  // real, while its negative still fits. D gives the angle in degrees: 2D90 is 0 and 2.
  const Case cases[] = {
      {u"¯12", 2, -12, 0},
      {u"-12", 1, 0, 0},
      {u"3E2", 2, 300, 0},
      {u"3.5E¯1", 3, 0.35, 0},
      {u"2147483648", 3, 2147483648.0, 0},
      {u"¯2147483648", 2, -2147483648.0, 0},
      {u"1J2", 4, 1, 2},
      {u"2D90", 4, 0, 2},
      {u"2D¯90", 4, 0, -2},
      {u"2D180", 4, -2, 0},
      {u"1R0", 4, 1, 0},
      {u"1J", 1, 0, 0},
      {u"J2", 1, 0, 0},
      {u"", 1, 0, 0},
      {u"  7", 2, 7, 0},
      {u"7 ", 1, 0, 0},
      {u"+7", 1, 0, 0},
      {u"1e5", 1, 0, 0},
      {u".5", 3, 0.5, 0},
      {u"¯.5", 3, -0.5, 0},
      {u"5.", 2, 5, 0},
      {u"1E", 1, 0, 0},
      {u"1E400", 3, HUGE_VAL, 0},
      {u"abc", 1, 0, 0},
      {u"1J2J3", 1, 0, 0},
  };
  for (const auto& c : cases) {
    ParsedNumber p = parseCellNumber(c.text);
    std::string shown(c.text.begin(), c.text.end());
    EXPECT_EQ(p.kind, c.kind) << shown;
    if (p.kind == 2) {
      EXPECT_EQ(p.i, int32_t(c.re)) << shown;
    }
    if (p.kind == 3) {
      EXPECT_EQ(p.r, c.re) << shown;
    }
    if (p.kind == 4) {
      // This comparison allows almost nothing around zero, so 2D90 needs a true 0; 2 times the
      // computed cosine, about 1E-16, would fail.
      EXPECT_DOUBLE_EQ(p.r, c.re) << shown;
      EXPECT_DOUBLE_EQ(p.im, c.im) << shown;
    }
  }
}

TEST(GridNumbers, FormattedRealsReadBackToTheSameValue) {
  // 17 significant digits are enough to identify a double, so exact equality is required.
  const double values[] = {0.1, -1234.5678, 1e-300, 6.02214076e23, -1.797693134862315e308};
  for (double v : values) {
    ParsedNumber p = parseCellNumber(formatReal(v, 17));
    ASSERT_EQ(p.kind, 3) << v;
    EXPECT_EQ(p.r, v);
  }
}

TEST(GridNumbers, OneByteTextCarriesTheHighMinusAsItsAplCode) {
  std::string narrow = narrowText(u"¯12");
  // The check is the round trip; the byte used in between is not tested.
  EXPECT_EQ(widenText(narrow), u"¯12");
}

}  // namespace
