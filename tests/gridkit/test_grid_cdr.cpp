// Blocks of cells as CDR arrays: the type chosen from the cells, sizes asked with a small
// buffer, nested items with the rank flag, and CDRs stored into blocks and pasted at the focus.
#include "cdrtext.h"
#include "grid_fixture.h"

namespace {

using cdrtext::item;

// Asks twice, as a caller must: with no buffer the model returns 1 and sets size to what is
// needed, and with a buffer of that size it returns 0. The 0x55 filling keeps bytes the model
// failed to write from passing as zeros when the result is validated.
std::string getCdr(kalo::grid::GridModel& g, int r, int c, int nr, int nc, bool wide, bool rankFlag) {
  uint32_t size = 0;
  EXPECT_EQ(g.getCdr(r, c, nr, nc, nullptr, size, wide, rankFlag), 1);
  std::string buf(size, '\x55');
  EXPECT_EQ(g.getCdr(r, c, nr, nc, buf.data(), size, wide, rankFlag), 0);
  EXPECT_EQ(CdrValidate(buf.data(), buf.size(), nullptr), CDR_OK);
  return buf;
}

// Values go in row by row, and v must hold exactly r * c of them, because the data length comes
// from v but the element count from the shape.
std::string intMatrix(uint32_t r, uint32_t c, std::vector<int32_t> v) {
  std::string d(4 * v.size(), '\0');
  memcpy(d.data(), v.data(), d.size());
  return item(CDR_INT, 2, {r, c}, d, r * c);
}

// An integer, an empty cell and a real share one block: the real decides the type, the 1 is
// widened and the empty cell reads as 0.
TEST_F(GridTest, ABlockTakesTheWidestNumericType) {
  make(1, 3);
  int32_t one = 1;
  double half = 2.5;
  g.setIntegers(0, 0, 1, 1, &one, 0);
  g.cell(0, 1).setKind(CK_NONE);
  g.setReals(0, 2, 1, 1, &half, 0);
  std::string b = getCdr(g, 0, 0, 1, 3, false, false);
  const auto* h = cdrtext::view(b);
  EXPECT_EQ(h->type, CDR_REAL);
  EXPECT_EQ(h->rank, 2);
  const auto* d = static_cast<const double*>(CdrDataC(h));
  EXPECT_EQ(std::vector<double>(d, d + 3), (std::vector<double>{1, 0, 2.5}));
  // A buffer that is too small gives the same answer as none: return 1, with the needed size
  // written over the 16.
  uint32_t tooSmall = 16;
  EXPECT_EQ(g.getCdr(0, 0, 1, 3, b.data(), tooSmall, false, false), 1);
  EXPECT_EQ(tooSmall, b.size());
  // Three columns from column 1 would reach column 3 in a grid whose last is 2. That is code 2,
  // distinct from the 1 that asks for a larger buffer.
  EXPECT_EQ(g.getCdr(0, 1, 1, 3, b.data(), tooSmall, false, false), 2);
}

TEST_F(GridTest, TextMakesANestedBlockWithRanksUnderTheFlag) {
  make(1, 3);
  std::u16string t[2] = {u"x", u"ab¯"};
  g.setStrings(0, 0, 1, 2, t, false);
  g.cell(0, 0).rank = 0;
  int32_t n = -3;
  // The final 1 is the rank stored with the number; it shows up as a one-element vector only when
  // the rank flag is set.
  g.setIntegers(0, 2, 1, 1, &n, 1);
  std::string b = getCdr(g, 0, 0, 1, 3, true, true);
  const auto* h = cdrtext::view(b);
  ASSERT_EQ(h->type, CDR_NESTED);
  const CdrHeader* x = CdrSubC(h, 0);
  EXPECT_EQ(x->type, CDR_CHAR4);
  EXPECT_EQ(x->rank, 0);  // one character of rank 0: a scalar
  const CdrHeader* ab = CdrSubC(h, 1);
  EXPECT_EQ(ab->rank, 1);
  EXPECT_EQ(static_cast<const uint32_t*>(CdrDataC(ab))[2], 0xAFu);
  const CdrHeader* num = CdrSubC(h, 2);
  EXPECT_EQ(num->type, CDR_INT);
  EXPECT_EQ(num->rank, 1);
  EXPECT_EQ(*static_cast<const int32_t*>(CdrDataC(num)), -3);
  // Without the flag the same block is plain: the scalar character is a vector, the number a scalar.
  std::string plain = getCdr(g, 0, 0, 1, 3, false, false);
  EXPECT_EQ(CdrSubC(cdrtext::view(plain), 0)->rank, 1);
  EXPECT_EQ(CdrSubC(cdrtext::view(plain), 2)->rank, 0);
}

// Typing opens the editor without storing anything, so the block has "9" while the cell itself is
// still empty. The edited text is characters, which makes the block nested.
TEST_F(GridTest, ABlockReadsTheEditorsTextForTheEditedCell) {
  make(1, 2);
  g.charIn(u'9', 0);
  std::string b = getCdr(g, 0, 0, 1, 2, false, false);
  const CdrHeader* first = CdrSubC(cdrtext::view(b), 0);
  EXPECT_EQ(cdrtext::text(first), "9");
  EXPECT_EQ(text(0, 0), u"");
}

// The steps build on each other: each store works on the cells left by the one before. A refused
// store returns 1.
TEST_F(GridTest, StoringCdrsIntoBlocks) {
  make(3, 3);
  std::string m = intMatrix(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(g.setCdr(0, 0, 3, 2, m.data(), true), 1);  // shape differs
  EXPECT_EQ(text(0, 0), u"");
  EXPECT_EQ(g.setCdr(0, 0, 2, 3, m.data(), true), 0);
  EXPECT_EQ(text(1, 2), u"6");
  std::string v = cdrtext::chars("abc");
  // A character vector is one value for the whole block, repeated in each of its four cells; (1,
  // 0) lies outside and keeps its 4.
  EXPECT_EQ(g.setCdr(1, 1, 2, 2, v.data(), true), 0);
  EXPECT_EQ(text(2, 2), u"abc");
  EXPECT_EQ(text(1, 0), u"4");
  std::string many = cdrtext::ints({1, 2});
  EXPECT_EQ(g.setCdr(0, 0, 1, 1, many.data(), true), 1);
  std::string charMatrix = item(CDR_CHAR1, 2, {1, 2}, "ab", 2);
  // The 1 x 2 shape fits the block, so it is the character matrix itself that is refused.
  EXPECT_EQ(g.setCdr(0, 0, 1, 2, charMatrix.data(), true), 1);
  std::string empty = item(CDR_INT, 1, {0}, "", 0);
  EXPECT_EQ(g.setCdr(0, 0, 1, 1, empty.data(), true), 0);
  EXPECT_EQ(g.cell(0, 0).kind(), CK_TEXT);
  // An APV holds a start and a step instead of its elements: 5 and -2 give 5, 3, 1, so the last
  // cell reads 1.
  std::string apv = item(CDR_APV, 2, {1, 3}, std::string("\x05\0\0\0\xFE\xFF\xFF\xFF", 8), 3);
  EXPECT_EQ(g.setCdr(2, 0, 1, 3, apv.data(), true), 0);
  EXPECT_EQ(text(2, 2), u"1");
  // Booleans are packed from the high bit down: 0xA0 is 1010 0000, and the first three bits are 1,
  // 0, 1.
  std::string bits = item(CDR_BOOL, 2, {1, 3}, std::string("\xA0", 1), 3);
  EXPECT_EQ(g.setCdr(0, 0, 1, 3, bits.data(), true), 0);
  EXPECT_EQ(text(0, 0) + text(0, 1) + text(0, 2), u"101");
  // Five of the stores above succeed, and each should have told the host at least once.
  EXPECT_GE(host.count(GN_CHANGED), 5);
}

TEST_F(GridTest, NestedMatricesAreCheckedBeforeAnyCellChanges) {
  make(1, 2);
  std::string good = cdrtext::nested({cdrtext::chars("hi"), cdrtext::ints({7}, 0)});
  cdrtext::put32(good, 12, CDR_NESTED | (2 << 8));  // rank 2
  // Re-lay as a 1 x 2 matrix: a rank-2 header needs two dimension words.
  std::string m(32, '\0');
  // The 32 bytes are a 16-byte header, dimensions at 16 and 20, and item offsets at 24 and 28.
  // Offsets count from the start of the whole CDR, so the first item is at 32 and the second
  // follows it.
  CdrPutHeader(m.data(), 0, 2, CDR_NESTED, 2);
  cdrtext::put32(m, 16, 1), cdrtext::put32(m, 20, 2);
  std::string a = cdrtext::chars("hi"), b = cdrtext::ints({7}, 0), c = cdrtext::ints({7, 8});
  cdrtext::put32(m, 24, 32), cdrtext::put32(m, 28, uint32_t(32 + a.size()));
  std::string ok = m + a + b, bad = m + a + c;
  // The total size at offset 4 can only be filled in once the items have been appended.
  cdrtext::put32(ok, 4, uint32_t(ok.size())), cdrtext::put32(bad, 4, uint32_t(bad.size()));
  ASSERT_EQ(CdrValidate(ok.data(), ok.size(), nullptr), CDR_OK);
  // The first item would fit its cell, but the second is a two-element vector. The empty first
  // cell shows that nothing is written before all items pass.
  EXPECT_EQ(g.setCdr(0, 0, 1, 2, bad.data(), true), 1);
  EXPECT_EQ(text(0, 0), u"");
  EXPECT_EQ(g.setCdr(0, 0, 1, 2, ok.data(), true), 0);
  EXPECT_EQ(text(0, 0), u"hi");
  EXPECT_EQ(g.cell(0, 1).kind(), CK_INT);
}

TEST_F(GridTest, PastingAScalarOrACharacterVectorIntoTheFocusCell) {
  make(3, 3);
  std::string n = cdrtext::ints({42}, 0);
  EXPECT_EQ(g.pasteCdr(n.data(), true), 0);
  EXPECT_EQ(g.cell(0, 0).v.i, 42);
  EXPECT_EQ(host.count(GN_TEXTTONUMBER), 0);  // a number goes in without asking
  g.focusCol = 1;
  // The host now declines the conversion: it is asked once about "12", and the cell stays text.
  host.answer10 = 0;
  std::string twelve = cdrtext::chars("12");
  EXPECT_EQ(g.pasteCdr(twelve.data(), true), 0);
  EXPECT_EQ(host.count(GN_TEXTTONUMBER), 1);
  EXPECT_EQ(g.cell(0, 1).kind(), CK_TEXT);
  std::string empty = cdrtext::chars("");
  g.focusCol = 0;
  EXPECT_EQ(g.pasteCdr(empty.data(), true), 0);
  EXPECT_EQ(g.cell(0, 0).kind(), CK_TEXT);  // the number, cleared (notification 9 answered yes)
  std::string charMatrix = item(CDR_CHAR1, 2, {2, 2}, "abcd", 4);
  EXPECT_EQ(g.pasteCdr(charMatrix.data(), true), 1);
  // Still one beep after four pastes, so only the refused matrix made a sound.
  EXPECT_EQ(host.beeps, 1);
}

TEST_F(GridTest, PastingAMatrixRoundTripsACopiedBlock) {
  make(4, 4);
  int32_t v[4] = {1, -2, 3, 4};
  g.setIntegers(0, 0, 2, 2, v, 0);
  std::u16string word = u"w";
  g.setStrings(1, 1, 1, 1, &word, true);
  std::string b = getCdr(g, 0, 0, 2, 2, true, false);
  // The 2 x 2 block lands with its top left corner on the focus, so source cell (0, 1) arrives at
  // (2, 3). Numbers stay numbers beside the word, and -2 is shown with the high minus.
  g.focusRow = 2, g.focusCol = 2;
  EXPECT_EQ(g.pasteCdr(b.data(), true), 0);
  EXPECT_EQ(text(2, 3), u"¯2");
  EXPECT_EQ(text(3, 3), u"w");
  EXPECT_EQ(g.cell(2, 2).kind(), CK_INT);
}

}  // namespace
