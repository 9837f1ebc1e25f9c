// The grid editor's values without a window: which matrices open and with which refusal, how
// each type becomes cells (kind, justification, the character state), the matrix saved back,
// and the requests and answer texts of the editor variable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <kalo/cdr.h>

#include "gridedit.h"
#include "sessdebug.h"

namespace {

using kalo::grid::GridModel;
using proc120::GridFillPlan;

// ---- building values ------------------------------------------------------------------------

std::string simple(int type, const std::vector<uint32_t>& dims, const void* data, size_t bytes, uint32_t count) {
  // The layout is a 16-byte header, 4 bytes per dimension, then the data, with the total passed
  // through round16. The zero fill leaves the bytes after the data defined. A 3 by 4 integer
  // matrix needs 16 + 8 + 48 = 72 bytes before rounding.
  std::string v(round16(uint32_t(16 + 4 * dims.size() + bytes)), '\0');
  CdrPutHeader(v.data(), uint32_t(v.size()), count, type, int(dims.size()));
  // A scalar has no dimensions and an empty matrix no data. Both copies are skipped then, because
  // an empty vector's data() may be null and memcpy must not be given null even for zero bytes.
  if (!dims.empty()) memcpy(&v[16], dims.data(), 4 * dims.size());
  if (bytes) memcpy(&v[16 + 4 * dims.size()], data, bytes);
  return v;
}
// The element count comes from the data, not from the dimensions, so the caller must keep their
// product equal to the number of elements, as ints({0, 4}, {}) does with 0.
std::string ints(const std::vector<uint32_t>& dims, const std::vector<int32_t>& d) {
  return simple(CDR_INT, dims, d.data(), 4 * d.size(), uint32_t(d.size()));
}
std::string reals(const std::vector<uint32_t>& dims, const std::vector<double>& d) {
  return simple(CDR_REAL, dims, d.data(), 8 * d.size(), uint32_t(d.size()));
}
// With scalar set the value gets rank 0 instead of a length, so c1 must then hold exactly one
// character.
std::string text(const std::string& c1, bool scalar = false) {
  return simple(CDR_CHAR1, scalar ? std::vector<uint32_t>{} : std::vector<uint32_t>{uint32_t(c1.size())}, c1.data(),
                c1.size(), uint32_t(c1.size()));
}
std::string wide(const std::u32string& t) {
  return simple(CDR_CHAR4, {uint32_t(t.size())}, t.data(), 4 * t.size(), uint32_t(t.size()));
}
std::string num(int32_t x) { return simple(CDR_INT, {}, &x, 4, 1); }
// Offsets start at byte 24, after the 16-byte header and two dimensions, and count from the start
// of the whole value. With two items the table ends at 24 + 8 = 32, so the first item sits at 32;
// if that is a num() of 16 + 4 bytes, rounded to 32, the second sits at 64.
std::string nestedMatrix(uint32_t r, uint32_t c, const std::vector<std::string>& items) {
  uint32_t n = uint32_t(items.size());
  std::string v(round16(24 + 4 * n), '\0');
  CdrPutHeader(v.data(), 0, n, CDR_NESTED, 2);
  uint32_t dims[2] = {r, c};
  memcpy(&v[16], dims, 8);
  for (uint32_t k = 0; k < n; ++k) {
    // The offset has to be taken before the item is appended, while the string's end is still the
    // place where the item will begin.
    uint32_t at = uint32_t(v.size());
    memcpy(&v[24 + 4 * size_t(k)], &at, 4);
    v += items[k];
  }
  // The header was written with size 0 because the total is known only once all items are in; the
  // size field is the four bytes at offset 4.
  uint32_t size = uint32_t(v.size());
  memcpy(&v[4], &size, 4);
  return v;
}
// The pointer goes into v's own buffer, so v must outlive it and stay unmodified. A failed
// validation is reported, but the pointer is still returned.
const CdrHeader* hdr(const std::string& v) {
  EXPECT_EQ(CdrValidate(v.data(), v.size(), nullptr), CDR_OK);
  return reinterpret_cast<const CdrHeader*>(v.data());
}

// Many callers pass a temporary value and apply the plan after it is gone, so a plan has to own
// whatever it needs from the value.
std::u16string plan(const std::string& v, GridFillPlan* p) { return proc120::PlanGridFill(hdr(v), p); }

// Builds a grid of the plan's size and fills it, so tests can look at cells without a window. The
// checks are EXPECT because the ASSERT macros return from the function, which a constructor does
// not allow.
struct Filled {
  GridModel g;
  explicit Filled(const GridFillPlan& p) {
    EXPECT_TRUE(g.create(p.rows, p.cols, 0, kalo::grid::GridMetrics{}));
    EXPECT_EQ(proc120::ApplyGridFill(g, p), 0);
  }
  std::u16string at(int r, int c) { return g.cellText(g.cell(r, c)); }
  bool charState(int r, int c) { return (g.cell(r, c).state & 0x20) != 0; }  // state 4
};

// ---- which values open ----------------------------------------------------------------------

TEST(GridEditPlan, RefusalsComeWithTheirTexts) {
  // One character over the limit. Together with the 32,768 characters that open at the end of this
  // test, it pins the boundary from both sides.
  std::string longText(32769, 'A');
  struct Case {
    const char* what;
    std::string value;
    std::u16string refusal;
  } cases[] = {
      {"a vector", ints({3}, {1, 2, 3}), u"Rank Error"},
      {"a rank-3 array", ints({1, 1, 1}, {1}), u"Rank Error"},
      {"a character matrix (the text editor's)", simple(CDR_CHAR1, {1, 2}, "AB", 2, 2),
       u"Defn Error - A character matrix is edited as text"},
      {"a two-number item", nestedMatrix(1, 2, {num(1), ints({2}, {1, 2})}), u"Length Error"},
      {"an empty numeric item", nestedMatrix(1, 1, {ints({0}, {})}), u"Length Error"},
      {"a numeric matrix item", nestedMatrix(1, 1, {ints({1, 1}, {1})}), u"Rank Error"},
      {"a character matrix item", nestedMatrix(1, 1, {simple(CDR_CHAR1, {1, 1}, "A", 1, 1)}), u"Rank Error"},
      {"a nested item", nestedMatrix(1, 1, {nestedMatrix(1, 1, {num(1)})}), u"Domain Error"},
      {"a text over 32,768", nestedMatrix(1, 1, {text(longText)}), u"Defn Error - Contents of cell too long"},
  };
  for (const Case& c : cases) {
    GridFillPlan p;
    EXPECT_EQ(plan(c.value, &p), c.refusal) << c.what;
  }
  // The longest text that fits opens.
  GridFillPlan p;
  EXPECT_EQ(plan(nestedMatrix(1, 1, {text(std::string(32768, 'A'))}), &p), u"");
}

TEST(GridEditPlan, EachNumericTypeBecomesItsCells) {
  // Booleans: bits from the most significant one on, running on across rows.
  uint8_t bits[2] = {0xA5, 0x80};  // 1010 0101 1
  GridFillPlan p;
  // Nine bits need a second byte: the first supplies eight and the top bit of 0x80 the ninth. The
  // rows are 1 0 1, 0 0 1 and 0 1 1, so no row starts on a fresh byte.
  ASSERT_EQ(plan(simple(CDR_BOOL, {3, 3}, bits, 2, 9), &p), u"");
  EXPECT_EQ(p.ints, (std::vector<int32_t>{1, 0, 1, 0, 0, 1, 0, 1, 1}));
  // A progression in row-major order, wrapping as 32-bit integers do.
  int32_t apv[2] = {5, -2};
  // Only the start and the step are stored, though the count says 6. Element k is 5 - 2k, so the
  // last is 5 - 10 = -5. The plan is reused from the booleans, so comparing the whole vector also
  // shows that their nine values are gone.
  ASSERT_EQ(plan(simple(CDR_APV, {2, 3}, apv, 8, 6), &p), u"");
  EXPECT_EQ(p.ints, (std::vector<int32_t>{5, 3, 1, -1, -3, -5}));
  int32_t edge[2] = {2147483647, 1};
  ASSERT_EQ(plan(simple(CDR_APV, {1, 2}, edge, 8, 2), &p), u"");
  // 2147483647 + 1 wraps to the smallest 32-bit integer, written as a subtraction because
  // 2147483648 does not fit an int literal.
  EXPECT_EQ(p.ints[1], -2147483647 - 1);

  ASSERT_EQ(plan(reals({1, 2}, {1.5, -0.25}), &p), u"");
  Filled f(p);
  EXPECT_EQ(f.at(0, 0), u"1.5");
  EXPECT_EQ(f.at(0, 1), u"\u00AF0.25");
  // Each complex element is two doubles, real part then imaginary part, so 32 bytes make two
  // elements, and the second is 3 with -4.
  double z[4] = {1, 2, 3, -4};
  ASSERT_EQ(plan(simple(CDR_CMPX, {1, 2}, z, 32, 2), &p), u"");
  Filled fz(p);
  EXPECT_EQ(fz.g.cell(0, 1).kind(), CK_CMPX);
  EXPECT_EQ(fz.at(0, 1), u"3J\u00AF4");
  // Numbers stand right-justified, without the character state.
  for (int j = 0; j < 2; ++j) {
    EXPECT_EQ(fz.g.cell(0, j).justify(), 3);
    EXPECT_FALSE(fz.charState(0, j));
  }
}

TEST(GridEditPlan, AnEmptyMatrixKeepsItsColumns) {
  GridFillPlan p;
  // With no elements to count, the 4 columns can be learned only from the dimensions.
  ASSERT_EQ(plan(ints({0, 4}, {}), &p), u"");
  Filled f(p);
  EXPECT_EQ(f.g.rows(), 0);
  EXPECT_EQ(f.g.cols(), 4);
  // Saved back it is still a 0 by 4 matrix.
  std::string back = proc120::GridMatrixCdr(f.g);
  const CdrHeader* h = hdr(back);
  ASSERT_EQ(h->rank, 2);
  EXPECT_EQ(CdrDimsC(h)[0], 0u);
  EXPECT_EQ(CdrDimsC(h)[1], 4u);
}

TEST(GridEditPlan, TextsFillAsOneBlockUntilANumberComes) {
  GridFillPlan p;
  ASSERT_EQ(plan(nestedMatrix(1, 3, {text("AB"), wide(U"\u2374x"), text("")}), &p), u"");
  EXPECT_EQ(p.form, GridFillPlan::kStrings);
  Filled f(p);
  EXPECT_EQ(f.at(0, 1), u"\u2374x");
  for (int j = 0; j < 3; ++j) EXPECT_TRUE(f.charState(0, j)) << j;

  // One number switches to cell-by-cell filling: the number after a text has no character
  // state, and a character scalar is a one-character cell.
  ASSERT_EQ(plan(nestedMatrix(2, 2, {text("AB"), num(7), text("Q", true), reals({}, {2.5})}), &p), u"");
  EXPECT_EQ(p.form, GridFillPlan::kCells);
  Filled g(p);
  EXPECT_TRUE(g.charState(0, 0));
  EXPECT_FALSE(g.charState(0, 1));
  EXPECT_EQ(g.g.cell(0, 1).justify(), 3);
  EXPECT_EQ(g.at(1, 0), u"Q");
  // Rank 0 is what tells the scalar Q from a one-character vector, and saving needs it to give
  // back the same value.
  EXPECT_EQ(g.g.cell(1, 0).rank, 0);
  EXPECT_TRUE(g.charState(1, 0));
  EXPECT_EQ(g.at(1, 1), u"2.5");
  // A one-element numeric vector is taken as its scalar.
  ASSERT_EQ(plan(nestedMatrix(1, 2, {ints({1}, {9}), text("Z")}), &p), u"");
  EXPECT_EQ(p.cells[0].i, 9);
}

TEST(GridEditPlan, ANewVariableIsTenByTen) {
  // The argument picks the filling: 4 gives numeric zeros, 5 gives empty cells.
  GridFillPlan zeros = proc120::NewGridPlan(4), empty = proc120::NewGridPlan(5);
  Filled z(zeros), e(empty);
  EXPECT_EQ(z.g.rows(), 10);
  EXPECT_EQ(z.at(9, 9), u"0");
  EXPECT_EQ(z.g.cell(9, 9).justify(), 3);
  EXPECT_EQ(e.g.cols(), 10);
  EXPECT_EQ(e.at(3, 3), u"");
}

// ---- saving -------------------------------------------------------------------------------------

TEST(GridEditSave, WhatWasOpenedIsSavedUnchanged) {
  std::vector<int32_t> d(12);
  // Gives twelve distinct values from -30 to 47, so both signs occur and a swapped or transposed
  // cell would show up in the comparison.
  for (int k = 0; k < 12; ++k) d[size_t(k)] = k * 7 - 30;
  std::string values[] = {
      ints({3, 4}, d),
      reals({1, 2}, {0.5, 1e300}),
      nestedMatrix(1, 3, {text("AB"), num(7), text("Q", true)}),
  };
  for (const std::string& v : values) {
    GridFillPlan p;
    ASSERT_EQ(plan(v, &p), u"");
    Filled f(p);
    std::string back = proc120::GridMatrixCdr(f.g);
    ASSERT_FALSE(back.empty());
    // Called only for its validation; the returned pointer is not needed.
    hdr(back);
    EXPECT_EQ(CompareCdrs(back.data(), v.data()), 1) << "type " << int(hdr(v)->type);
  }
}

TEST(GridEditSave, AnEditedCellChangesTheSavedMatrix) {
  GridFillPlan p;
  ASSERT_EQ(plan(ints({2, 2}, {1, 2, 3, 4}), &p), u"");
  Filled f(p);
  std::u16string typed = u"\u00AF12";
  // Row 1, column 0, a block of one cell. In row-major order that is element 1 * 2 + 0 = 2, the
  // index checked below.
  ASSERT_EQ(f.g.setStrings(1, 0, 1, 1, &typed, true), 0);
  std::string back = proc120::GridMatrixCdr(f.g);
  // A typed number stays a number only if the grid read it as one; either way the cell's value
  // is in the matrix.
  const CdrHeader* h = hdr(back);
  if (h->type == CDR_INT) EXPECT_EQ(static_cast<const int32_t*>(CdrDataC(h))[2], -12);
  else EXPECT_EQ(h->type, CDR_NESTED);
  // Text outside the APL code page goes as four-byte characters.
  std::u16string snow = u"\u2603";
  ASSERT_EQ(f.g.setStrings(0, 0, 1, 1, &snow, true), 0);
  back = proc120::GridMatrixCdr(f.g);
  h = hdr(back);
  // One text cell is enough to turn the whole matrix nested, since a simple numeric matrix has no
  // place for it.
  ASSERT_EQ(h->type, CDR_NESTED);
  EXPECT_EQ(CdrSubC(h, 0)->type, CDR_CHAR4);
}

TEST(GridEditSave, RequestsCarryTheNameAndTheMatrix) {
  std::string m = ints({1, 1}, {5});
  std::string r = proc120::BuildSaveRequest(u"MAT\u2206", m);
  const CdrHeader* h = hdr(r);
  ASSERT_EQ(h->type, CDR_NESTED);
  ASSERT_EQ(h->count, 3u);
  // The first item is a pair of integers. A save sends 4 and 2, followed by the name and the
  // matrix; a fetch has 1 as its second number and carries no matrix.
  const auto* pair = static_cast<const int32_t*>(CdrDataC(CdrSubC(h, 0)));
  EXPECT_EQ(pair[0], 4);
  EXPECT_EQ(pair[1], 2);
  const CdrHeader* name = CdrSubC(h, 1);
  EXPECT_EQ(name->type, CDR_CHAR1);
  // The name has no terminator, so its length must come from the count. Widening it back shows
  // that the delta survived as a single byte.
  EXPECT_EQ(proc120::Widen1(std::string(static_cast<const char*>(CdrDataC(name)), name->count)), u"MAT\u2206");
  EXPECT_EQ(CompareCdrs(CdrSubC(h, 2), m.data()), 1);
  std::string fetch = proc120::BuildFetchRequest(u"X");
  const CdrHeader* f = hdr(fetch);
  EXPECT_EQ(f->count, 2u);
  EXPECT_EQ(static_cast<const int32_t*>(CdrDataC(CdrSubC(f, 0)))[1], 1);
}

// Builds an answer as proc120 receives it: a nested two-element vector of the number pair and a
// second item.
std::string answer(int32_t code, int32_t detail, const std::string& item2 = text("")) {
  std::string pair = ints({2}, {code, detail});
  std::string v(32, '\0');
  CdrPutHeader(v.data(), 0, 2, CDR_NESTED, 1);
  // The first word is the vector's length, the other two are offsets. Header, length and offsets
  // take 16 + 4 + 8 = 28 bytes, padded to 32, where the pair begins; the second item follows
  // directly after it.
  uint32_t w[3] = {2, 32, uint32_t(32 + pair.size())};
  memcpy(&v[16], w, 12);
  v += pair + item2;
  uint32_t size = uint32_t(v.size());
  memcpy(&v[4], &size, 4);
  return v;
}

TEST(GridEditAnswers, SaveAndFetchAnswersReadAsTheirTexts) {
  // A leading 0 alone does not mean success: 0 with detail 1 is still a System Error, and ok must
  // come back false.
  struct Save {
    int32_t code, detail;
    std::u16string text;
    bool ok;
  } saves[] = {
      {0, 0, u"Object saved", true},
      {0, 2, u"Object saved, SI Warning", true},
      {0, 1, u"System Error", false},
      {1, 3, u"WS Full - Workspace Full", false},
      {1, 5, u"System Limit - Resource unavailable", false},
      {1, 9, u"Defn Error - Unable to save object", false},
      {1, 4, u"System Error", false},
      {2, 2, u"System Error", false},
  };
  for (const Save& s : saves) {
    // Starts as the opposite of the expected result, so the check fails if the function leaves ok
    // untouched.
    bool ok = !s.ok;
    EXPECT_EQ(proc120::SaveAnswerText(answer(s.code, s.detail), &ok), s.text) << s.code << " " << s.detail;
    EXPECT_EQ(ok, s.ok) << s.code << " " << s.detail;
  }
  bool ok = true;
  // Four bytes are less than a header, so this must be turned down before any header field is
  // read.
  EXPECT_EQ(proc120::SaveAnswerText("junk", &ok), u"System Error");
  EXPECT_FALSE(ok);

  // An empty text means the fetch succeeded. The last case shows that an unlisted code puts both
  // of its numbers into the message.
  struct Fetch {
    int32_t code, detail;
    std::u16string text;
  } fetches[] = {
      {0, 2, u""},
      {3, 0, u""},
      {0, 0, u"Defn Error - Name has no value"},
      {0, 1, u"Defn Error - Name is a label"},
      {0, -1, u"Defn Error - Invalid name"},
      {0, 9, u"Defn Error - Unsupported name class"},
      {1, 3, u"WS Full"},
      {1, 13, u"System Limit - Implementation restriction"},
      {1, 40, u"System Limit - Shared memory shortage"},
      {2, 0, u"Defn Error - Object is external"},
      {7, 8, u"System Error - Event Type: 7 8"},
  };
  // Every answer carries the same 1 by 1 matrix, even those that report an error, so the differing
  // texts can come only from the number pair.
  for (const Fetch& f : fetches)
    EXPECT_EQ(proc120::FetchAnswerText(answer(f.code, f.detail, ints({1, 1}, {1}))), f.text)
        << f.code << " " << f.detail;
}

}  // namespace
