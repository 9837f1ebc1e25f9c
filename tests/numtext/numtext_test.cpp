// Number text and the layout of numbers in the display.
#include "numtext.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace kalo;

namespace {

// One-byte text as UTF-8, so expectations can be written with the high minus.
std::string Show(const char* s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == kHighMinus) r += "¯";
    else r += s[i];
  }
  return r;
}
std::string Show(const char* b, const char* e) { return Show(b, size_t(e - b)); }
// The formatters answer lengths as int.
std::string Show(const char* s, int n) { return Show(s, size_t(n)); }

NumTextState AtPrecision(int pp) {
  NumTextState st{};
  EXPECT_TRUE(GetPrintPrecision(st, pp));
  return st;
}

// Lays out a matrix the way the display does: one field format per column, separator before
// every field but the first of a row.
std::vector<std::string> RealRows(int pp, size_t rows, size_t cols, const std::vector<double>& v) {
  NumTextState st = AtPrecision(pp);
  std::vector<NumField> fmt;
  for (size_t j = 0; j < cols; ++j) fmt.push_back(RealColumn(st, v.data() + j, cols, rows, j > 0));
  std::vector<std::string> out;
  for (size_t i = 0; i < rows; ++i) {
    std::string line;
    for (size_t j = 0; j < cols; ++j) {
      char buf[kNumFieldMax];
      char* e = WriteRealField(st, buf, fmt[j], v[i * cols + j]);
      EXPECT_EQ(e - buf, fmt[j].width);
      line += Show(buf, e);
    }
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> IntRows(size_t rows, size_t cols, const std::vector<int32_t>& v) {
  std::vector<NumField> fmt;
  for (size_t j = 0; j < cols; ++j) fmt.push_back(IntegerColumn(v.data() + j, cols, rows, j > 0));
  std::vector<std::string> out;
  for (size_t i = 0; i < rows; ++i) {
    std::string line;
    for (size_t j = 0; j < cols; ++j) {
      char buf[kNumFieldMax];
      char* e = WriteIntegerField(buf, fmt[j], v[i * cols + j]);
      EXPECT_EQ(e - buf, fmt[j].width);
      line += Show(buf, e);
    }
    out.push_back(line);
  }
  return out;
}

// v holds (real, imaginary) pairs.
std::vector<std::string> ComplexRows(int pp, size_t rows, size_t cols, const std::vector<double>& v) {
  NumTextState st = AtPrecision(pp);
  std::vector<ComplexField> fmt;
  for (size_t j = 0; j < cols; ++j) fmt.push_back(ComplexColumn(st, v.data() + 2 * j, cols, rows, j > 0));
  std::vector<std::string> out;
  for (size_t i = 0; i < rows; ++i) {
    std::string line;
    for (size_t j = 0; j < cols; ++j) {
      char buf[kNumFieldMax];
      size_t k = 2 * (i * cols + j);
      char* e = WriteComplexField(st, buf, fmt[j], v[k], v[k + 1]);
      EXPECT_EQ(e - buf, fmt[j].width());
      line += Show(buf, e);
    }
    out.push_back(line);
  }
  return out;
}

std::string RealVector(int pp, const std::vector<double>& v) {
  NumTextState st = AtPrecision(pp);
  std::string line;
  for (size_t i = 0; i < v.size(); ++i) {
    char buf[kNumFieldMax];
    line += Show(buf, RealAlone(st, buf, v[i], i > 0));
  }
  return line;
}

std::string RealText(int pp, double v) {
  NumTextState st = AtPrecision(pp);
  char buf[kRealTextMax];
  return Show(buf, RealToText(st, buf, v));
}

}  // namespace

TEST(NumText, RealMatrixColumns) {
  struct Case {
    int pp;
    size_t rows, cols;
    std::vector<double> v;
    std::vector<std::string> lines;
  } cases[] = {
      // Points aligned, sign position of its own, no trailing zeros added.
      {10, 2, 2, {1.5, 2.25, 12, -0.5}, {" 1.5  2.25", "12   ¯0.5 "}},
      // The sign fits before a shorter integer part.
      {10, 2, 1, {12.5, -0.5}, {"12.5", "¯0.5"}},
      {10, 2, 1, {1.5, -2.5}, {" 1.5", "¯2.5"}},
      // Exponent form: mantissas padded to the longest; a zero keeps the column's shape.
      {10, 2, 1, {1E10, 2.5E12}, {"1.0E10", "2.5E12"}},
      {10, 2, 1, {0, 1.5E12}, {"0.0E0 ", "1.5E12"}},
      {10, 2, 1, {1E10, -2.5E-7}, {" 1.0E10 ", "¯2.5E¯7 "}},
      // Too many decimals for the integer part chosen: exponent form.
      {5, 2, 1, {12345, 0.012345}, {"1.2345E4 ", "1.2345E¯2"}},
      {10, 2, 1, {9999999999, 0.5}, {"9999999999  ", "         0.5"}},
      // Zeros only: width one; zero in a fixed column sits in the units position.
      {10, 2, 2, {0, 123.25, 0, 0}, {"0 123.25", "0   0   "}},
      {10, 3, 1, {0.00001, 0.5, -10}, {"  0.00001", "  0.5    ", "¯10      "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[0]);
    EXPECT_EQ(RealRows(c.pp, c.rows, c.cols, c.v), c.lines);
  }
}

TEST(NumText, RealElementsAlone) {
  struct Case {
    int pp;
    std::vector<double> v;
    const char* text;
  } cases[] = {
      {10, {1E10, 2.5E12}, "1E10 2.5E12"},
      {10, {0.00001, 0.000001}, "0.00001 1E¯6"},
      {10, {9999999999, 12345678901}, "9999999999 1.23456789E10"},
      {10, {1, -2.5, 0, -0.0, 1E-6, -1.25E-300}, "1 ¯2.5 0 0 1E¯6 ¯1.25E¯300"},
      {17, {0.1, 1.0 / 3}, "0.10000000000000001 0.33333333333333331"},
      {3, {2.0 / 3, 1234.5, 999.6}, "0.667 1.23E3 1E3"},
  };
  for (const Case& c : cases) EXPECT_EQ(RealVector(c.pp, c.v), c.text);
}

TEST(NumText, IntegerColumnsAndAlone) {
  EXPECT_EQ(IntRows(2, 3, {1, 2, 3, 4, 5, 6}), (std::vector<std::string>{"1 2 3", "4 5 6"}));
  EXPECT_EQ(IntRows(2, 3, {1, 20, -3, 4, 5, 60}), (std::vector<std::string>{"1 20 ¯3", "4  5 60"}));
  // The most negative integer needs 11 characters plus the separator.
  EXPECT_EQ(IntRows(2, 2, {1, INT32_MIN, 22, 3}), (std::vector<std::string>{" 1 ¯2147483648", "22           3"}));
  EXPECT_EQ(IntRows(1, 1, {INT32_MIN}), std::vector<std::string>{"¯2147483648"});

  char buf[kNumFieldMax];
  struct {
    int32_t v;
    const char* text;
  } ints[] = {
      {0, "0"}, {7, "7"}, {-1, "¯1"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "¯2147483648"}, {-1000000, "¯1000000"}};
  for (auto& c : ints) {
    EXPECT_EQ(Show(buf, FormatInteger(buf, c.v)), c.text);
    EXPECT_EQ(Show(buf, IntegerAlone(buf, c.v, true)), std::string(" ") + c.text);
  }
  EXPECT_EQ(Show(buf, BooleanAlone(buf, true, false)), "1");
  EXPECT_EQ(Show(buf, BooleanAlone(buf, false, true)), " 0");
}

TEST(NumText, ComplexColumns) {
  // Real parts right-aligned, "J" right after them, imaginary parts left-aligned.
  EXPECT_EQ(ComplexRows(10, 3, 1, {1.5, 2, 10, -3, 5, 0}), (std::vector<std::string>{" 1.5J2 ", "  10J¯3", "   5   "}));
  // A column without imaginary parts has no "J" sub-field at all.
  EXPECT_EQ(ComplexRows(10, 2, 2, {1, 1, 5, 0, -2, 1, 12, 0}), (std::vector<std::string>{" 1J1  5", "¯2J1 12"}));
  // Exponent forms on both sides, each with its padded mantissas and sign position.
  EXPECT_EQ(ComplexRows(10, 2, 1, {1E20, 2.5, -3.5E-9, -1E30}),
            (std::vector<std::string>{" 1.0E20J 2.5E0  ", "¯3.5E¯9J¯1.0E30 "}));
}

TEST(NumText, RealToTextForms) {
  struct {
    int pp;
    double v;
    const char* text;
  } cases[] = {
      {16, 1E16, "10000000000000000"},
      {16, 1E17, "1E17"},
      {16, -0.5, "¯0.5"},
      {16, 0.00001, "0.00001"},
      {16, 0.000001, "1E¯6"},
      {16, 0, "0"},
      {16, -0.0, "0"},
      {16, 123.456, "123.456"},
      {16, -1234567.5, "¯1234567.5"},
      {10, 1.0 / 3, "0.3333333333"},
      {16, 1.5E300, "1.5E300"},
      {16, -2.5E-300, "¯2.5E¯300"},
      {17, DBL_MAX, "1.797693134862315E308"},
      {17, -DBL_MAX, "¯1.797693134862315E308"},
      {16, DBL_MAX, "1.797693134862316E308"},
      {17, 5E-324, "4.9406564584124654E¯324"},
  };
  for (auto& c : cases) EXPECT_EQ(RealText(c.pp, c.v), c.text) << c.v;
}

// At precision 17 the plain text reads back as the same double (the largest doubles aside,
// which read back as a finite value just below).
TEST(NumText, Precision17RoundTrip) {
  std::mt19937_64 rng(12345);
  NumTextState st = AtPrecision(17);
  char buf[kRealTextMax + 1];
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v) || std::fabs(v) >= 1.797693134862315E308) continue;
    int n = RealToText(st, buf, v);
    ASSERT_LE(n, kRealTextMax);
    std::string s(buf, size_t(n));
    for (char& ch : s)
      if (ch == kHighMinus) ch = '-';
    ASSERT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
  int n = RealToText(st, buf, DBL_MAX);
  buf[n] = 0;
  double back = std::strtod(buf, nullptr);
  EXPECT_TRUE(std::isfinite(back));
  EXPECT_LT(back, DBL_MAX);
}

// The exact text: 17 correctly rounded digits in the same layout, the largest doubles included,
// and every double reads back as itself; the precision in use is left alone.
TEST(NumText, ExactTextReadsBack) {
  struct {
    double v;
    const char* text;
  } cases[] = {
      {DBL_MAX, "1.7976931348623157E308"},
      {-DBL_MAX, "¯1.7976931348623157E308"},
      {5E-324, "4.9406564584124654E¯324"},
      {0.30000000000000004, "0.30000000000000004"},
      {0.1, "0.10000000000000001"},
      {-0.0, "0"},
      {12345678901234568.0, "12345678901234568"},
      {1.2345678901234568E17, "1.2345678901234568E17"},
      {0.00012345678901234567, "0.00012345678901234567"},
  };
  NumTextState st = AtPrecision(16);
  char buf[kRealTextMax + 1];
  for (auto& c : cases) EXPECT_EQ(Show(buf, RealToTextExact(st, buf, c.v)), c.text) << c.v;
  EXPECT_EQ(st.precision, 16);
  std::mt19937_64 rng(4242);
  for (int i = 0; i < 20000; ++i) {
    uint64_t bits = i == 0 ? 0x7FEFFFFFFFFFFFFFull : rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    int n = RealToTextExact(st, buf, v);
    ASSERT_LE(n, kRealTextMax);
    std::string s(buf, size_t(n));
    for (char& ch : s)
      if (ch == kHighMinus) ch = '-';
    ASSERT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
}

// The digits agree with the C library's exponent conversion at every precision.
TEST(NumText, DigitsMatchExponentConversion) {
  std::mt19937_64 rng(777);
  std::uniform_real_distribution<double> mant(1, 10);
  std::uniform_int_distribution<int> ex(-320, 300);
  char dg[kDigitsMax], ref[64];
  for (int i = 0; i < 20000; ++i) {
    double v = mant(rng) * std::pow(10.0, ex(rng));
    if (i % 4 == 0) v = std::round(v * 1000) / 1000;  // short decimals: ties and trailing zeros
    if (!std::isfinite(v) || v == 0) continue;
    int p = 1 + i % 17;
    if (p == 17 && v >= 1.797693134862315E308) continue;
    int count = p;
    int e = DecimalDigits(v, dg, count);
    std::snprintf(ref, sizeof ref, "%-+*.*E", p + 7, p - 1, v);
    std::string want;
    want += ref[1];
    for (int k = 3; k < p + 2; ++k) want += ref[k];
    while (want.size() > 1 && want.back() == '0') want.pop_back();
    int refExp = std::atoi(std::strchr(ref, 'E') + 1) + 1;
    ASSERT_EQ(std::string(dg, size_t(count)), want) << ref << " p " << p;
    ASSERT_EQ(e, refExp) << ref;
  }
  int count = 5;
  EXPECT_EQ(DecimalDigits(0, dg, count), 1);
  EXPECT_EQ(std::string(dg, size_t(count)), "0");
  count = 0;  // counts as 1
  EXPECT_EQ(DecimalDigits(96, dg, count), 3);
  EXPECT_EQ(std::string(dg, size_t(count)), "1");
  count = 99;  // counts as 17
  DecimalDigits(0.1, dg, count);
  EXPECT_EQ(std::string(dg, size_t(count)), "10000000000000001");
  // Without a buffer: the exponent at two significant digits.
  EXPECT_EQ(DecimalDigits(9.96, nullptr, count), 2);
  EXPECT_EQ(DecimalDigits(9.94, nullptr, count), 1);
}

TEST(NumText, ScaledDigits) {
  struct {
    int pp;
    double v;
    const char* digits;
    int e;
    int nonneg;
  } cases[] = {
      {3, 0.99999, "1", 1, 1},    // all nines round up to one digit more exponent
      {3, -0.12951, "13", 0, 0},  // carry drops trailing nines
      {3, 0.1204, "12", 0, 1},    // no round-up: trailing zero dropped
      {5, 0.5, "5", 0, 1},        // exact: stops early
      {10, 123456789012.0, "123456789", 12, 1},
      {10, 3E-15, "3", -14, 1},
      {4, 0, "0", 1, 1},
      {4, -1E-310, "0", 1, 1},  // below the smallest normal double: zero
  };
  for (auto& c : cases) {
    NumTextState st = AtPrecision(c.pp);
    double v = c.v;
    NormalizeDecimal(st, v);
    EXPECT_GE(st.mantissa, c.v == 0 || std::fabs(c.v) < DBL_MIN ? 0.0 : 0.1);
    EXPECT_LT(st.mantissa, 1.0);
    char dg[kDigitsMax];
    MantissaDigits(st, dg);
    EXPECT_EQ(std::string(dg, st.digits), c.digits) << c.v;
    EXPECT_EQ(st.exponent, c.e) << c.v;
    EXPECT_EQ(st.nonneg, c.nonneg) << c.v;
  }
  double tiny = -1E-310;
  NumTextState st{};
  NormalizeDecimal(st, tiny);
  EXPECT_EQ(tiny, 0.0);
}

TEST(NumText, StateAndPrecision) {
  NumTextState st{};
  st.precision = 10;
  EXPECT_FALSE(GetPrintPrecision(st, 0));
  EXPECT_FALSE(GetPrintPrecision(st, -3));
  EXPECT_EQ(st.precision, 10);
  EXPECT_TRUE(GetPrintPrecision(st, 20));
  EXPECT_EQ(st.precision, 17);
  EXPECT_TRUE(GetPrintPrecision(st, 1));
  EXPECT_EQ(RealText(1, 0.26), "0.3");

  EXPECT_EQ(DecimalExponent(st, -996.0), 0);
  EXPECT_EQ(st.exponent, 4);
  EXPECT_EQ(st.nonneg, 0);

  // ExponentText and FixedDigits continue from FormatReal's state.
  GetPrintPrecision(st, 10);
  char dg[kDigitsMax], buf[kNumFieldMax];
  FormatReal(st, dg, 0.0125);
  EXPECT_EQ(st.digits, 3);
  EXPECT_EQ(st.exponent, -1);
  std::memset(buf, '0', sizeof buf);
  EXPECT_EQ(Show(buf, FixedDigits(buf, dg, st)), "0.0125");
  EXPECT_EQ(Show(buf, ExponentText(buf, st)), "E¯2");
  FormatReal(st, dg, 1200);
  std::memset(buf, '0', sizeof buf);
  EXPECT_EQ(Show(buf, FixedDigits(buf, dg, st)), "1200");

  // Non-finite values never reach the workspace, but must not hang or print letters.
  EXPECT_EQ(RealText(10, INFINITY), "1.797693135E308");
  EXPECT_EQ(RealText(10, NAN), "0");
  double inf = -INFINITY;
  NormalizeDecimal(st, inf);
  EXPECT_EQ(st.exponent, 309);
}

// A field written right after a fold is the same field without its first blank.
TEST(NumText, FieldWithoutSeparator) {
  NumTextState st = AtPrecision(10);
  std::vector<double> col = {1.5, -22.25, 3E20, 0};
  for (size_t cut : {size_t(2), size_t(4)}) {
    NumField f = RealColumn(st, col.data(), 1, cut, true);
    NumField g = WithoutSeparator(f);
    for (size_t i = 0; i < cut; ++i) {
      char a[kNumFieldMax], b[kNumFieldMax];
      char* ea = WriteRealField(st, a, f, col[i]);
      char* eb = WriteRealField(st, b, g, col[i]);
      EXPECT_EQ(a[0], ' ');
      EXPECT_EQ(std::string(a + 1, ea), std::string(b, eb));
    }
  }
  std::vector<double> cx = {1.5, 2, -10, -3};
  ComplexField f = ComplexColumn(st, cx.data(), 1, 2, true);
  ComplexField g = WithoutSeparator(f);
  EXPECT_EQ(g.width(), f.width() - 1);
  char a[kNumFieldMax], b[kNumFieldMax];
  char* ea = WriteComplexField(st, a, f, cx[2], cx[3]);
  char* eb = WriteComplexField(st, b, g, cx[2], cx[3]);
  EXPECT_EQ(Show(a + 1, ea), Show(b, eb));
}
