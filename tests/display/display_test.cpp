// Display of arrays and monadic ⍕, on arrays built with the constructors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "aplsignal.h"
#include "codepage.h"
#include "descriptor.h"
#include "display.h"
#include "fixture.h"
#include "instance.h"
#include "layout.h"
#include "objects.h"
#include "pmr.h"
#include "sessionstate.h"
#include "scanrecord.h"
#include "descslots.h"
#include "displaystate.h"
#include "refs.h"
#include "symtab.h"

using namespace kalo;

namespace {

// The kit's instance, with room for the larger displays.
struct Inst : kt::Inst {
  Inst() : kt::Inst("4m") {}
};

using Shape = std::vector<int32_t>;

// The product of the dimensions. An empty shape, a scalar, gives 1 because the loop never runs,
// and a zero anywhere gives 0, so {2, 3, 0} holds no elements.
int64_t Count(const Shape& s) {
  int64_t n = 1;
  for (int32_t d : s) n *= d;
  return n;
}

// Allocates the block and fills in only its dimensions. The caller must write the data itself and
// then pass the block to Owner to get the reference that the display functions take.
uint8_t* Make(PMR* pm, const Shape& s, int type) {
  uint8_t* b = AllocArray(pm, Count(s), int(s.size()), type);
  for (size_t k = 0; k < s.size(); ++k) Blk(b)->dims()[k] = s[k];
  return b;
}

// The values are reused in turn until the shape is full, so {2, 20} with 20 values gives two equal
// rows. For an empty shape such as {0, 3} the loop never runs and the value list is not read, but
// a shape with elements needs at least one value.
int32_t Ints(PMR* pm, const Shape& s, const std::vector<int32_t>& v) {
  uint8_t* b = Make(pm, s, XI);
  for (size_t i = 0; i < size_t(Count(s)); ++i) reinterpret_cast<int32_t*>(Blk(b)->data())[i] = v[i % v.size()];
  return Owner(b);
}
int32_t Ints(PMR* pm, const std::vector<int32_t>& v) { return Ints(pm, {int32_t(v.size())}, v); }
int32_t Int(PMR* pm, int32_t v) { return Ints(pm, {}, {v}); }

int32_t Reals(PMR* pm, const Shape& s, const std::vector<double>& v) {
  uint8_t* b = Make(pm, s, XF);
  // Each double is copied as eight bytes, so the data area need not be aligned for a double.
  for (size_t i = 0; i < size_t(Count(s)); ++i) memcpy(Blk(b)->data() + 8 * i, &v[i % v.size()], 8);
  return Owner(b);
}
int32_t Reals(PMR* pm, const std::vector<double>& v) { return Reals(pm, {int32_t(v.size())}, v); }
int32_t Real(PMR* pm, double v) { return Reals(pm, {}, {v}); }

// The list holds real and imaginary parts in turn, two doubles per element: {1.5, 2, 10, -3} is
// 1.5J2 and 10J¯3. Nothing is reused here as it is in Reals, so the list must hold exactly twice
// Count(s) values.
int32_t Complexes(PMR* pm, const Shape& s, const std::vector<double>& reim) {
  uint8_t* b = Make(pm, s, XMX);
  memcpy(Blk(b)->data(), reim.data(), 8 * reim.size());
  return Owner(b);
}

int32_t Bools(PMR* pm, const Shape& s, const std::string& bits) {
  uint8_t* b = Make(pm, s, XB);
  uint8_t* d = Blk(b)->data();
  // The loop only sets bits, so the bytes must start at zero. Bits are packed from the high end
  // and the byte count is rounded up: "10110" takes (5 + 7) / 8 = 1 byte, which ends as 0xB0.
  memset(d, 0, size_t((Count(s) + 7) / 8));
  for (size_t i = 0; i < size_t(Count(s)); ++i)
    if (bits[i] == '1') d[i / 8] |= uint8_t(0x80 >> (i % 8));
  return Owner(b);
}

// The shape counts characters after conversion to the one-byte code, not UTF-8 bytes: "⍺" is three
// bytes in the source but one element. The converted text must have at least Count(s) characters,
// since that many are copied.
int32_t Chars(PMR* pm, const Shape& s, const std::string& utf8) {
  std::string c1 = Utf8ToC1(utf8);
  uint8_t* b = Make(pm, s, XC);
  if (Count(s)) memcpy(Blk(b)->data(), c1.data(), size_t(Count(s)));
  return Owner(b);
}
// The length is taken from the converted text, because the UTF-8 length would be too large for any
// APL character.
int32_t Chars(PMR* pm, const std::string& utf8) { return Chars(pm, {int32_t(Utf8ToC1(utf8).size())}, utf8); }
int32_t Char(PMR* pm, const std::string& utf8) { return Chars(pm, {}, utf8); }

int32_t Chars4(PMR* pm, const std::vector<uint32_t>& v) {
  uint8_t* b = Make(pm, {int32_t(v.size())}, XCL);
  memcpy(Blk(b)->data(), v.data(), 4 * v.size());
  return Owner(b);
}

// A progression stores no elements, only its start and step as two 32-bit words, while the block's
// count is still n. With n 5, start 3 and step ¯2 it stands for 3 1 ¯1 ¯3 ¯5.
int32_t Apv(PMR* pm, int32_t n, int32_t start, int32_t step) {
  uint8_t* b = AllocArray(pm, n, 1, XAPV);
  *W32(Blk(b)->data(), 0) = start;
  *W32(Blk(b)->data(), 4) = step;
  return Owner(b);
}

// A nested array holding the given items (their references move into it).
int32_t Nest(PMR* pm, const Shape& s, const std::vector<int32_t>& items) {
  // The references are copied as 32-bit words with no reuse, so there must be one item for each
  // element of the shape.
  uint8_t* b = Make(pm, s, XPTR);
  memcpy(Blk(b)->data(), items.data(), 4 * items.size());
  return Owner(b);
}
int32_t Nest(PMR* pm, const std::vector<int32_t>& items) { return Nest(pm, {int32_t(items.size())}, items); }

// Puts a value straight into the variable's slot, with off counted from heap.AST. The old value is
// dropped first, as its only mention in the slot is about to be overwritten, and the slot then
// holds the new reference.
void SetSysVar(PMR* pm, int32_t off, int32_t ri) {
  RiDrop(pm, *W32(pm->heap.AST, off));
  *W32(pm->heap.AST, off) = ri;
}

// The session output of a value: UTF-8, each carriage return as a line feed.
std::string Show(PMR* pm, int32_t ri) {
  std::string c1;
  // The text may arrive in several pieces, so they are gathered in the one-byte code and converted
  // together once the display is complete.
  ShowResult(pm, ri, [&](const uint8_t* t, size_t n) { c1.append(reinterpret_cast<const char*>(t), n); });
  std::string s = C1ToUtf8(c1);
  for (char& c : s)
    if (c == '\r') c = '\n';
  return s;
}

// ⍕ of a value: its shape and rows (UTF-8, joined by line feeds).
struct Formatted {
  Shape shape;
  std::string text;
  int type;
};
Formatted Format(PMR* pm, int32_t ri) {
  int32_t r = FormatArray(pm, ri);
  MEntry* h = Blk(RiAddr(pm, r));
  Formatted f;
  f.type = h->type;
  for (int k = 0; k < h->rank; ++k) f.shape.push_back(h->dims()[k]);
  // The last dimension is the row length, and a scalar result would count as one column. If the
  // last dimension is 0 there are no elements, so the remainder by zero in the loop is never
  // reached. Planes get no extra line between them: shape 2 2 3 gives four lines.
  int64_t cols = h->rank ? h->dims()[h->rank - 1] : 1;
  for (int64_t i = 0; i < h->nelm; ++i) {
    if (i && i % cols == 0) f.text += '\n';
    if (h->type == XC) {
      f.text += C1ToUtf8(h->data() + i, 1);
    } else {
      uint32_t u;
      memcpy(&u, h->data() + 4 * i, 4);
      uint8_t c1;
      // A four-byte character below 256 must have a one-byte code, or the test fails. In the text
      // only ASCII is kept, and every other wide character becomes a question mark.
      EXPECT_TRUE(C4ToC1Strict(u, &c1) || u >= 256);
      f.text += u < 128 ? std::string(1, char(u)) : "?";
    }
  }
  // The header and data pointers lead into the result's block, so the shape, type and text must
  // all be copied out before this drop.
  RiDrop(pm, r);
  return f;
}

class Display : public ::testing::Test {
 protected:
  Inst in;
  // Members are initialized in the order they are declared, so the instance must stay above this
  // pointer that is read from it.
  PMR* pm = in.pm;
  // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
  // pointer.
  void SetUp() override { ASSERT_NE(pm, nullptr); }
};

// Numbers in a real column line up on the decimal point, so 1.5 over 12 gives " 1.5" and "12  ".
// One value in exponent form puts its whole column in that form, which is why 0 above 2.5E12 shows
// as 0.0E0, while in a vector each number is its own column. Shape 2 3 0 gives seven line feeds:
// six empty rows and one blank line between the planes.
TEST_F(Display, SimpleArrays) {
  struct Case {
    int32_t ri;
    const char* out;
  } cases[] = {
      {Ints(pm, {1, 2, 3}), "1 2 3\n"},
      {Int(pm, -7), "¯7\n"},
      {Ints(pm, {2, 3}, {1, 2, 3, 4, 5, 6}), "1 2 3\n4 5 6\n"},
      {Ints(pm, {2, 3}, {1, 2, 3, 10, 20, 30}), " 1  2  3\n10 20 30\n"},
      // a column is as wide as its largest number or its most negative one with the sign
      {Ints(pm, {2, 3}, {1, -20, 3, 400, 5, -6}), "  1 ¯20  3\n400   5 ¯6\n"},
      {Ints(pm, {INT32_MIN, 1}), "¯2147483648 1\n"},
      {Ints(pm, {2, 1}, {INT32_MIN, 1}), "¯2147483648\n          1\n"},
      {Apv(pm, 5, 3, -2), "3 1 ¯1 ¯3 ¯5\n"},
      {Bools(pm, {5}, "10110"), "1 0 1 1 0\n"},
      {Bools(pm, {2, 2}, "1001"), "1 0\n0 1\n"},
      // planes are one blank line apart, rank-4 blocks two, rank 5 three
      {Ints(pm, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}), "1 2\n3 4\n\n5 6\n7 8\n"},
      {Ints(pm, {2, 2, 1, 2}, {1, 2, 3, 4, 5, 6, 7, 8}), "1 2\n\n3 4\n\n\n5 6\n\n7 8\n"},
      {Ints(pm, {2, 1, 1, 1, 1}, {1, 2}), "1\n\n\n\n2\n"},
      {Reals(pm, {1, 2.5, -3}), "1 2.5 ¯3\n"},
      {Reals(pm, {2, 2}, {1.5, 2.25, 12, -0.5}), " 1.5  2.25\n12   ¯0.5 \n"},
      {Reals(pm, {2, 1}, {1E10, 2.5E12}), "1.0E10\n2.5E12\n"},
      {Reals(pm, {1E10, 2.5E12}), "1E10 2.5E12\n"},
      {Reals(pm, {2, 1}, {0, 2.5E12}), "0.0E0 \n2.5E12\n"},
      {Reals(pm, {0.00001, 0.000001}), "0.00001 1E¯6\n"},
      {Reals(pm, {9999999999.0, 12345678901.0, -1E100}), "9999999999 1.23456789E10 ¯1E100\n"},
      {Real(pm, 3.5), "3.5\n"},
      {Complexes(pm, {2, 1}, {1.5, 2, 10, -3}), " 1.5J2 \n  10J¯3\n"},
      {Complexes(pm, {2}, {5, 0, 1, 1}), "5 1J1\n"},
      {Chars(pm, "abc ⍺⍵"), "abc ⍺⍵\n"},
      {Chars(pm, {2, 3}, "abcdef"), "abc\ndef\n"},
      {Chars(pm, {2, 1, 2}, "abcd"), "ab\n\ncd\n"},
      {Chars(pm, "ab\rcd"), "ab\ncd\n"},
      {Char(pm, "x"), "x\n"},
      {Chars4(pm, {'a', 0x2373, 0x4E2D}), "a⍳⍵\n"},  // no code: the substitution character
      // empty arrays are blank lines
      {Ints(pm, {0}, {0}), "\n"},
      {Chars(pm, ""), "\n"},
      {Ints(pm, {2, 0}, {0}), "\n\n"},
      {Ints(pm, {0, 3}, {0}), ""},
      {Ints(pm, {2, 3, 0}, {0}), "\n\n\n\n\n\n\n"},
  };
  for (auto& c : cases) EXPECT_EQ(Show(pm, c.ri), c.out) << c.out;
}

// Precision counts significant digits. 123456.789 needs six for its integer part, so precision 3
// turns to 1.23E5 while 6 gives 123457. Above 17 nothing more is shown: 20 prints the same text as
// 17.
TEST_F(Display, PrintPrecision) {
  struct Case {
    int pp;
    double v;
    const char* out;
  } cases[] = {
      {1, 1.0 / 3, "0.3\n"},
      {2, 2.0 / 3, "0.67\n"},
      {5, 1.0 / 3, "0.33333\n"},
      {10, 1.0 / 3, "0.3333333333\n"},
      {16, 1.0 / 3, "0.3333333333333333\n"},
      {17, 1.0 / 3, "0.33333333333333331\n"},
      {20, 1.0 / 3, "0.33333333333333331\n"},
      {3, 123456.789, "1.23E5\n"},
      {6, 123456.789, "123457\n"},
      {3, -0.0004567, "¯0.000457\n"},
      {1, 0.96, "1\n"},
  };
  for (auto& c : cases) {
    SetSysVar(pm, SV_PP, Int(pm, c.pp));
    EXPECT_EQ(Show(pm, Real(pm, c.v)), c.out) << c.pp << " " << c.v;
  }
  // an invalid ⎕PP is ⎕PP ERROR before anything is written
  for (int32_t bad : {0, -3}) {
    // The bad value goes directly into the slot, so it is the display that has to detect it.
    SetSysVar(pm, SV_PP, Int(pm, bad));
    pm->heap.tempmark = pm->heap.ALM;  // as at the start of a line: ⎕PP's value is not the error's temporary
    std::string out;
    try {
      ShowResult(pm, Real(pm, 1.5),
                 [&](const uint8_t* t, size_t n) { out.append(reinterpret_cast<const char*>(t), n); });
      ADD_FAILURE() << "no error for ⎕PP " << bad;
    } catch (const AplSignal& s) {
      EXPECT_EQ(s.msg, MSG_SYSVAR);
      // The signal's detail is the offset of the variable at fault, the same constant that
      // SetSysVar takes.
      EXPECT_EQ(s.detail, SV_PP);
    }
    EXPECT_EQ(out, "");
    EXPECT_THROW(FormatArray(pm, Real(pm, 1.5)), AplSignal);
  }
}

// A continuation line starts with six blanks, which count towards the width. Unfolded, 1 to 20
// takes 9 + 22 digits and 19 blanks, which is the 50 columns expected from ⍕ at the end.
TEST_F(Display, FoldsAtPrintWidth) {
  SetSysVar(pm, SV_PW, Int(pm, 30));
  std::vector<int32_t> iota20;
  for (int i = 1; i <= 20; ++i) iota20.push_back(i);
  // The numbers up to 13 fill 29 columns, and " 14" would make 32, so the line breaks there and
  // the blank before 14 is lost in the break.
  EXPECT_EQ(Show(pm, Ints(pm, iota20)), "1 2 3 4 5 6 7 8 9 10 11 12 13\n      14 15 16 17 18 19 20\n");
  // each row of a matrix folds on its own
  std::string folded = "1 2 3 4 5 6 7 8 9 10 11 12 13\n      14 15 16 17 18 19 20\n";
  EXPECT_EQ(Show(pm, Ints(pm, {2, 20}, iota20)), folded + folded);
  std::string a40(40, 'a');
  // Plain characters may break anywhere, so the first line takes exactly 30 and the other 10
  // follow the indent.
  EXPECT_EQ(Show(pm, Chars(pm, a40)), std::string(30, 'a') + "\n      " + std::string(10, 'a') + "\n");
  // the blank before a Boolean is a field of its own
  EXPECT_EQ(Show(pm, Bools(pm, {20}, std::string(20, '1'))), "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 \n      1 1 1 1 1\n");
  // a field is never split
  EXPECT_EQ(Show(pm, Reals(pm, {1.0 / 3, 2.0 / 3, 1.0 / 7})), "0.3333333333 0.6666666667\n      0.1428571429\n");
  // ⍕ never folds
  EXPECT_EQ(Format(pm, Ints(pm, iota20)).shape, Shape{50});
}

TEST_F(Display, PromptModeLeavesTheLastLineOpen) {
  pm->disp->dispmode = DM_PROMPT;
  EXPECT_EQ(Show(pm, Chars(pm, "NAME: ")), "NAME: ");
  // outcol tells how far the open line has come: the six characters of the prompt, trailing blank
  // included.
  EXPECT_EQ(pm->disp->outcol, 6);
  // Only the line end after the last row is held back; the one between rows is still written, so
  // outcol then counts just the "cd".
  EXPECT_EQ(Show(pm, Chars(pm, {2, 2}, "abcd")), "ab\ncd");
  EXPECT_EQ(pm->disp->outcol, 2);
  // Two empty rows have one line end between them and the final one held back, which leaves a
  // single line feed.
  EXPECT_EQ(Show(pm, Ints(pm, {2, 0}, {0})), "\n");
  pm->disp->dispmode = DM_RESULT;
}

// A nested item that is not a simple scalar gets a blank on each side, so two numeric vectors
// stand two blanks apart, while neighbouring character vectors share one. Simple scalars get no
// frame, and two character scalars side by side touch, as in "ab 1". The frames add up with depth,
// which gives the two blanks at the end of " 1   2  3 4  ".
TEST_F(Display, NestedAndMixedArrays) {
  struct Case {
    int32_t ri;
    const char* out;
  } cases[] = {
      {Nest(pm, {Ints(pm, {1, 2}), Ints(pm, {3, 4})}), " 1 2  3 4 \n"},
      {Nest(pm, {Chars(pm, "abc"), Chars(pm, "de")}), " abc de \n"},
      {Nest(pm, {Int(pm, 1), Char(pm, "a"), Int(pm, 2)}), "1 a 2\n"},
      {Nest(pm, {Char(pm, "a"), Char(pm, "b"), Int(pm, 1)}), "ab 1\n"},
      {Nest(pm, {2, 2}, {Int(pm, 1), Char(pm, "a"), Int(pm, 100), Char(pm, "b")}), "  1 a\n100 b\n"},
      {Nest(pm, {Ints(pm, {2, 2}, {1, 2, 3, 4}), Ints(pm, {5, 6})}), " 1 2   5 6 \n 3 4       \n"},
      {Nest(pm, {Int(pm, 1), Nest(pm, {Int(pm, 2), Ints(pm, {3, 4})})}), " 1   2  3 4  \n"},
      {Nest(pm, {Reals(pm, {1.5, -2}), Ints(pm, {}, {7})}), " 1.5 ¯2  7 \n"},
      // character items in a column that holds a number are right-aligned
      {Nest(pm, {2, 2}, {Int(pm, 1000), Chars(pm, "xy"), Chars(pm, "ab"), Int(pm, 5)}), " 1000 xy \n   ab  5 \n"},
      // rows of matrices are a blank line apart
      {Nest(pm, {2, 1}, {Ints(pm, {2, 2}, {1, 2, 3, 4}), Ints(pm, {1, 1}, {5})}), " 1 2 \n 3 4 \n     \n 5   \n"},
      // an empty item leaves a wider gap
      {Nest(pm, {Ints(pm, {0}, {0}), Int(pm, 1), Int(pm, 2)}), "    1 2 \n"},
      // a nested scalar
      {Nest(pm, {}, {Ints(pm, {1, 2})}), " 1 2 \n"},
      // a mixed rank-3 array keeps its shape
      {Nest(pm, {2, 1, 2}, {Int(pm, 1), Char(pm, "a"), Int(pm, 22), Char(pm, "b")}), " 1 a\n\n22 b\n"},
  };
  for (auto& c : cases) EXPECT_EQ(Show(pm, c.ri), c.out) << c.out;

  // a wide layout folds like any character array
  SetSysVar(pm, SV_PW, Int(pm, 30));
  std::vector<int32_t> items;
  items.reserve(8);
  for (int i = 0; i < 8; ++i) items.push_back(Chars(pm, "abcd"));
  // The layout is 41 columns, eight times " abcd" and a closing blank. Six items fill the 30
  // exactly, and the rest follows the six-blank indent with its own leading blank, hence seven
  // blanks before "abcd".
  EXPECT_EQ(Show(pm, Nest(pm, items)), " abcd abcd abcd abcd abcd abcd\n       abcd abcd \n");
}

// The result's last dimension is the width of the layout even when there are no rows: 0 3 gives 0
// 5, for three one-digit columns and two blanks between them. A numeric scalar gives a one-element
// vector, not a scalar.
TEST_F(Display, FormatResults) {
  int32_t abc = Chars(pm, "abc");
  EXPECT_EQ(FormatArray(pm, abc), abc);  // a character array is its own result
  RiDrop(pm, abc);
  struct Case {
    int32_t ri;
    Shape shape;
    const char* text;
  } cases[] = {
      {Bools(pm, {3}, "101"), {5}, "1 0 1"},
      {Int(pm, 5), {1}, "5"},
      {Ints(pm, {0, 3}, {0}), {0, 5}, ""},
      {Ints(pm, {0}, {0}), {0}, ""},
      {Ints(pm, {3, 0}, {0}), {3, 0}, ""},
      {Reals(pm, {2, 2}, {1.5, 2.25, 12, -0.5}), {2, 10}, " 1.5  2.25\n12   ¯0.5 "},
      {Ints(pm, {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}), {2, 2, 3}, "1 2\n3 4\n5 6\n7 8"},
      {Complexes(pm, {1}, {1, -2}), {4}, "1J¯2"},
      {Apv(pm, 4, 0, 1), {7}, "0 1 2 3"},
      {Nest(pm, {Ints(pm, {2, 2}, {1, 2, 3, 4}), Ints(pm, {5, 6})}), {2, 11}, " 1 2   5 6 \n 3 4       "},
      {Nest(pm, {Int(pm, 1), Char(pm, "a"), Int(pm, 2)}), {5}, "1 a 2"},
  };
  for (auto& c : cases) {
    Formatted f = Format(pm, c.ri);
    EXPECT_EQ(f.shape, c.shape) << c.text;
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(f.type, XC);
  }
  // an item without a one-byte code makes the whole result four-byte
  Formatted f = Format(pm, Nest(pm, {Chars4(pm, {'a', 0x4E2D}), Int(pm, 3)}));
  EXPECT_EQ(f.type, XCL);
  // The six columns are a blank, the two characters, a blank, the 3 and a closing blank. The
  // question mark in the text comes from Format; the result itself is not compared there.
  EXPECT_EQ(f.shape, Shape{6});
  EXPECT_EQ(f.text, " a? 3 ");
}

TEST_F(Display, FormatMonadicDescribesTheResult) {
  // The argument and result pass through descriptors, so the right one must be filled before the
  // call. The width of 5 is two columns of two, set by 30 and ¯2, and the blank between them.
  DescribeRi(pm, pm->desc->right, Ints(pm, {2, 2}, {1, -2, 30, 4}));
  FormatMonadic(pm, pm->desc->right, pm->desc->result);
  EXPECT_EQ(pm->desc->result->type, XC);
  EXPECT_EQ(pm->desc->result->rank, 2);
  EXPECT_EQ(pm->desc->result->dims[0], 2);
  EXPECT_EQ(pm->desc->result->dims[1], 5);
}

TEST_F(Display, NestingLimit) {
  // Wraps the vector 1 2 in the given number of nested scalars. Each pass moves the previous
  // reference into the new array, so only the outermost one is left to the caller.
  auto chain = [&](int levels) {
    int32_t ri = Ints(pm, {1, 2});
    for (int i = 0; i < levels; ++i) ri = Nest(pm, {}, {ri});
    return ri;
  };
  // 178 levels is the deepest that still displays, with one blank added on each side per level.
  // One level more, below, must raise the system limit.
  Formatted f = Format(pm, chain(178));
  EXPECT_EQ(f.text, std::string(178, ' ') + "1 2" + std::string(178, ' '));
  int32_t deep = chain(179);
  pm->heap.tempmark = pm->heap.ALM;  // as at the start of a line: only the display's own objects are temporary
  try {
    Show(pm, deep);
    ADD_FAILURE() << "no error";
  } catch (const AplSignal& s) {
    EXPECT_EQ(s.msg, MSG_SYSTEM_LIMIT);
    EXPECT_EQ(s.detail, 10);
  }
}

TEST_F(Display, InterruptPendingStopsTheOutput) {
  pm->pt->flags |= SF_INTERRUPT;
  try {
    Show(pm, Ints(pm, {1, 2}));
    ADD_FAILURE() << "no interrupt";
  } catch (const AplSignal& s) {
    EXPECT_EQ(s.msg, MSG_INTERRUPT);
  }
  // The flag is cleared before the next part, which expects Show to return normally with no text
  // rather than raise a signal.
  pm->pt->flags &= uint8_t(~SF_INTERRUPT);
  // a partner request discards the output
  pm->sess->partnerreq = 1;
  EXPECT_EQ(Show(pm, Ints(pm, {1, 2})), "");
  pm->sess->partnerreq = 0;
}

TEST_F(Display, SymbolNames) {
  uint8_t buf[256];
  int n = SymbolName(pm, buf, SV_PP);
  EXPECT_EQ(C1ToUtf8(buf, size_t(n)), "⎕PP");
  std::string name = Utf8ToC1("∆delta");
  // ScanToken receives only a pointer, so the length of the text has to be set here before the
  // call. It returns the symbol's offset, which SymbolName turns back into the name.
  pm->scan->scanlen = int32_t(name.size());
  int32_t off = ScanToken(pm, reinterpret_cast<const uint8_t*>(name.data()));
  n = SymbolName(pm, buf, off);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(n)), name);
  // An offset that is not a symbol gives length 0 and no signal, whether it is small or far too
  // large.
  EXPECT_EQ(SymbolName(pm, buf, 12), 0);
  EXPECT_EQ(SymbolName(pm, buf, 1 << 30), 0);
}

}  // namespace
