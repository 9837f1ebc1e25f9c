// Dyadic format and format by example: the layout of fields, character for character.
#include "aplsignal.h"
#include "arrays.h"
#include "codepage.h"
#include "fmt.h"
#include "layout.h"
#include "linerun.h"
#include "pmr.h"
#include "refs.h"
#include "symtab.h"
#include "syntax.h"

namespace {

using namespace nt;

std::string C1(const std::string& u) { return Utf8ToC1(u); }

// The rows of a character result, in UTF-8, joined by "|".
std::string Rows(PMR* pm, int32_t ri) {
  MEntry* h = Blk(RiAddr(pm, ri));
  EXPECT_EQ(h->type, XC);
  // A scalar has no last dimension and counts as one row of width 1. A width of 0 cannot stall the
  // loop, because nelm is then 0 too.
  int64_t w = h->rank ? h->dims()[h->rank - 1] : 1;
  std::string s;
  for (int64_t k = 0; k < h->nelm; k += w) {
    if (k) s += "|";
    s += C1ToUtf8(Blk(RiAddr(pm, ri))->data() + k, size_t(w));
  }
  return s;
}

// The setting is made by running an APL assignment, so a quote in fc would have to be doubled. It
// lasts for the rest of the test, which makes the order of the checks matter; the next test has
// its own workspace.
void SetFc(PMR* pm, const std::string& fc) {
  std::string line = "⎕FC←'" + fc + "'";
  std::string c1 = C1(line);
  ExecuteText(pm, reinterpret_cast<const uint8_t*>(c1.data()), int32_t(c1.size()));
}

// in must stay declared before pm: members are initialized in that order, and pm is read from in.
struct Fixture : testing::Test {
  kt::Inst in{"1m"};
  PMR* pm = in.pm;
  int32_t V(std::vector<double> v) { return Reals(pm, {int32_t(v.size())}, v); }
  int32_t S(double v) { return Reals(pm, {}, {v}); }
  int32_t I(std::vector<int32_t> v) { return Ints(pm, {int32_t(v.size())}, v); }
  int32_t P(const std::string& u) {
    // The length is taken after conversion, since a character such as ¯ is two bytes in UTF-8 but
    // one element here.
    std::string c = C1(u);
    return Chars(pm, {int32_t(c.size())}, c);
  }
  std::string Fmt(int32_t l, int32_t r) { return Rows(pm, FormatDyadicArrays(pm, l, r)); }
  int Err(int32_t l, int32_t r) {
    // With both marks at ALM the arguments no longer count as temporaries of the call. The Errors
    // table builds its arrays before the first call, so they must outlast the signals of earlier
    // rows.
    pm->heap.eolmark = pm->heap.tempmark = pm->heap.ALM;
    return ErrorOf([&] { FormatDyadicArrays(pm, l, r); });
  }
};

using Format = Fixture;
using FormatByExampleTest = Fixture;

TEST_F(Format, WidthAndPrecision) {
  EXPECT_EQ(Fmt(I({8, 2}), V({3.14159, -2})), "    3.14   ¯2.00");
  // A lone number is the precision, with the width chosen automatically. Halves round away from
  // zero: 2.5 gives 3 and ¯2.5 gives ¯3.
  EXPECT_EQ(Fmt(I({0}), S(2.5)), " 3");
  EXPECT_EQ(Fmt(I({0}), S(-2.5)), " ¯3");
  // A negative precision asks for exponent form with that many digits, so ¯3 turns 12345 into
  // 1.23E4.
  EXPECT_EQ(Fmt(I({0, -3}), S(12345)), " 1.23E4   ");
  EXPECT_EQ(Fmt(I({2}), S(0)), " .00");
  EXPECT_EQ(Fmt(I({2}), S(0.5)), " .50");
  EXPECT_EQ(Fmt(I({1}), S(-0.05)), "  ¯.1");
  // One width and precision pair per column: 5 0 lays out 1 and 3, and 3 1 lays out 2.25 and 4 as
  // 2.3 and 4.0.
  EXPECT_EQ(Fmt(I({5, 0, 3, 1}), Reals(pm, {2, 2}, {1, 2.25, 3, 4})), "    12.3|    34.0");
  EXPECT_EQ(Fmt(I({4, 0}), P("ab")), " a   b  ");
  // More cases: automatic widths per column, exponent form, ⎕FC's point and sign.
  EXPECT_EQ(Fmt(I({2}), V({1, -1.255, 1234.5})), " 1.00 ¯1.25 1234.50");
  EXPECT_EQ(Fmt(I({0, -1}), S(-12345)), "¯1E4   ");
  EXPECT_EQ(Fmt(I({0, -2}), S(0.000123)), " 1.2E¯4  ");
  EXPECT_EQ(Fmt(I({0, -3}), V({1e100, 0})), " 1.00E100  0.00E0   ");
  EXPECT_EQ(Fmt(I({0, 0}), Reals(pm, {3, 1}, {1, -22, 333})), "   1| ¯22| 333");
  EXPECT_EQ(Fmt(I({6, 0}), Reals(pm, {0, 2}, {})), "");
  // With no rows the fields still set the row length: 6 + 3 = 9.
  EXPECT_EQ(DimsOf(pm, FormatDyadicArrays(pm, I({6, 0, 3, 1}), Reals(pm, {0, 2}, {}))), (std::vector<int32_t>{0, 9}));
  SetFc(pm, ",.*0_-");
  EXPECT_EQ(Fmt(I({2}), V({-1.5})), " -1,50");
}

TEST_F(Format, OverflowAndCharacters) {
  EXPECT_EQ(Err(I({3, 0}), S(12345)), MSG_DOMAIN);
  // The fourth character of ⎕FC decides what overflow does: 0 signals an error, another character
  // fills the field that is too narrow and leaves its neighbours alone.
  SetFc(pm, ".,**_¯");
  EXPECT_EQ(Fmt(I({3, 0}), S(12345)), "***");
  EXPECT_EQ(Fmt(I({3, 0, 3, 0}), V({12345, 5})), "***  5");
  // An exponent field exactly as wide as it needs has no sign position: a negative number overflows.
  EXPECT_EQ(Fmt(I({6, -1}), V({-12345, 12})), "******1E1   ");
  EXPECT_EQ(Fmt(I({1, 0}), P("ab")), "ab");
}

TEST_F(Format, Errors) {
  struct Case {
    int32_t l, r;
    int msg;
  };
  // Rows with message 0 must succeed; they mark the limits of the failing ones. The left argument
  // may hold one number, one pair or a pair per column, so four numbers against three columns is a
  // length error.
  const Case cases[] = {
      {P("5"), P("a"), MSG_DOMAIN},
      {Chars(pm, {0}, ""), P("a"), MSG_LENGTH},
      {I({1, 2, 3}), S(1), MSG_LENGTH},
      {I({1, 2, 3, 4}), V({1, 2, 3}), MSG_LENGTH},
      {Ints(pm, {2, 2}, {1, 2, 3, 4}), S(1), MSG_RANK},
      {I({-1, 2}), S(1), MSG_DOMAIN},
      {I({256, 0}), S(1), MSG_DOMAIN},
      {I({0, 300}), S(1), MSG_DOMAIN},
      {I({2, 0}), P("abc"), 0},
      {V({1.5}), S(1), MSG_DOMAIN},
      {I({0}), Reals(pm, {}, {1}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Err(c.l, c.r), c.msg);
  // A complex value that is not real.
  uint8_t* z = AllocArray(pm, 1, 0, XMX);
  double v[2] = {1, 2};
  memcpy(Blk(z)->data(), v, 16);
  EXPECT_EQ(Err(I({2}), Owner(z)), MSG_DOMAIN);
  // The width is checked even when there are no elements to format.
  EXPECT_EQ(Err(I({-1, 2}), Reals(pm, {0}, {})), MSG_DOMAIN);
  EXPECT_EQ(kt::CheckHeap(pm), "");
}

TEST_F(FormatByExampleTest, Pictures) {
  struct Case {
    const char* picture;
    std::vector<double> r;
    const char* want;
  };
  // The digits in a picture are codes. A 0 keeps zeros, an 8 fills with asterisks, and 1, 2 and 3
  // float the decoration for negative numbers, for the others, or for both: ¯5551 shows ¯12 with
  // its sign, ¯5552 shows it without.
  const Case cases[] = {
      {"55,555.50", {1234.5}, " 1,234.50"},
      {"5,555.99", {0}, "        "},
      {"5,550.00", {0}, "    0.00"},
      {"888,888", {1234}, "**1,234"},
      {"8,888", {5}, "****5"},
      {"¯5551", {-12}, "  ¯12"},
      {"¯5551", {12}, "   12"},
      {"¯5552", {-12}, "   12"},
      {"DM_5,550.00", {12.5}, "DM    12.50"},
      {"55", {2.5}, " 3"},
      {"55.5", {2.25}, " 2.3"},
      // Further cases: a fraction without a 0 keeps blanks, floating brackets on both sides,
      // the 1200 rule, 9 for zero and nonzero, numbers below 0.1, exponent form.
      {"55.55", {1.5}, " 1.5 "},
      {"(5551)", {-12}, "  (12)"},
      {"(5551)", {12}, "   12 "},
      {"$5,553.00", {12.5}, "   $12.50"},
      {"5,555", {1200}, "1,200"},
      {"9999", {12}, "0012"},
      {"9999", {0}, "    "},
      {"55.555", {0.05}, "  .05 "},
      {"0.5557E¯51", {12345}, "1.2345E  4"},
      {"5.557E¯51", {0.00012345}, "1.234E ¯4"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fmt(P(c.picture), V(c.r)), c.want) << c.picture;
}

TEST_F(FormatByExampleTest, FieldsColumnsAndOverflow) {
  EXPECT_EQ(Fmt(P("55.55 55.55"), Ints(pm, {2, 2}, {1, 2, 3, 4})), " 1     2   | 3     4   ");
  // A single field serves every column, while the two fields above take one column each.
  EXPECT_EQ(Fmt(P("55.55"), Ints(pm, {2, 2}, {1, 2, 3, 4})), " 1    2   | 3    4   ");
  // A 6 ends its field at the next non-digit: three fields without blanks between them.
  EXPECT_EQ(Fmt(P("06/06/06"), I({1, 2, 99})), "01/02/99");
  EXPECT_EQ(Fmt(P("Total: 555"), S(42)), "Total:  42");
  // No 1 in the picture lets the sign float, so a negative number cannot be shown and counts as
  // overflow.
  EXPECT_EQ(Err(P("¯5555"), S(-12)), MSG_DOMAIN);
  EXPECT_EQ(Err(P("555"), S(1234)), MSG_DOMAIN);
  EXPECT_EQ(Err(P("55 55"), V({1, 2, 3})), MSG_LENGTH);
  EXPECT_EQ(Err(P("55"), P("ab")), MSG_DOMAIN);
  SetFc(pm, ".,*?_¯");
  EXPECT_EQ(Fmt(P("¯5555"), S(-12)), "?????");
  // The fill covers only the digit positions; the text after them still prints.
  EXPECT_EQ(Fmt(P("555%"), S(1234)), "???%");
  SetFc(pm, ".,*0_¯");
  EXPECT_EQ(Fmt(P("DM_5"), S(1)), "DM 1");
  // The fifth character of ⎕FC is the one that prints as a blank. With # in that place, _ prints
  // as itself.
  SetFc(pm, ".,*0#¯");
  EXPECT_EQ(Fmt(P("DM_#5"), S(1)), "DM_ 1");
}

}  // namespace
