// Token strings, byte for byte (they are saved in workspaces), and the number and layout parsers.
#include <cmath>

#include "aplsignal.h"
#include "host.h"
#include "layout.h"
#include "layoutdesc.h"
#include "pmr.h"
#include "sessionstate.h"
#include "scanrecord.h"
#include "tfnumber.h"
#include "refs.h"

namespace {

using namespace at;

// The mask lets hex4 pass shifted words without trimming them first, since just the lowest four
// bits pick the digit.
char hexDigit(int v) { return "0123456789ABCDEF"[v & 15]; }
std::string hex4(uint16_t w) { return {hexDigit(w >> 12), hexDigit(w >> 8), hexDigit(w >> 4), hexDigit(w)}; }

// Every word in hex; a name shows its entry's name in braces, a constant its value.
std::string Render(PMR* pm, int32_t ri) {
  // Tokens start at offset 14 while nelm counts from offset 16, so the first statement word lies
  // outside nelm and the end is 16 + nelm.
  uint8_t* b = RiAddr(pm, ri);
  EXPECT_EQ(Blk(b)->type, XCDS);
  EXPECT_EQ(Blk(b)->rank, 0);
  int32_t end = 16 + Blk(b)->nelm;
  EXPECT_LE(uint32_t(end), Blk(b)->size);
  std::string out;
  for (int32_t off = 14; off < end;) {
    // The address is fetched afresh for each token, so no pointer is carried over the Show call of
    // an earlier round.
    b = RiAddr(pm, ri);
    uint16_t w = uint16_t(b[off] | b[off + 1] << 8);
    // The low four bits decide how far to step. Kinds 2 and 4 take eight bytes (word, four-byte
    // value, the same word again), 14 carries text and its own size, and the rest are one word.
    // FFF3 is thus a single word of kind 3 with 4095 in its upper twelve bits.
    int k = w & 15;
    if (!out.empty()) out += " ";
    out += hex4(w);
    if (k == 2 || k == 4) {
      int32_t v = TokenValue(b + off + 2);
      uint16_t trail = uint16_t(b[off + 6] | b[off + 7] << 8);
      EXPECT_EQ(trail, w) << "the lead word is repeated";
      // For a name the value is an offset into AST, with the length at +17 and the text from +18.
      // Offsets below 336 are printed as numbers, as in {#1} for ⎕AI.
      if (k == 2) {
        out += v >= 336 ? "{" + C1ToUtf8(pm->heap.AST + v + 18, pm->heap.AST[v + 17]) + "}"
                        : "{#" + std::to_string(v) + "}";
      } else {
        // XVE and XSE constants hold the source text that could not become a value, so they are
        // marked VE or SE and printed as text; 1E400 gives {VE 1E400}.
        uint8_t* o = RiAddr(pm, v);
        if (Blk(o)->type == XVE || Blk(o)->type == XSE)
          out +=
              std::string(Blk(o)->type == XVE ? "{VE " : "{SE ") + C1ToUtf8(Blk(o)->data(), size_t(Blk(o)->nelm)) + "}";
        else out += "{" + Show(pm, v) + "}";
      }
      off += 8;
    } else if (k == 14) {
      // The upper twelve bits are the size of the whole token, both words included. 00CE means 12
      // bytes, which leaves 8 characters of comment text.
      int size = w >> 4;
      out += "'" + C1ToUtf8(b + off + 2, size_t(size - 4)) + "'";
      uint16_t trail = uint16_t(b[off + size - 2] | b[off + size - 1] << 8);
      EXPECT_EQ(trail, w);
      off += size;
    } else {
      off += 2;
    }
  }
  return out;
}

// Tokenizes one-byte text and renders the result, or gives "0" when Tokenize refuses the line. The
// block is dropped after rendering, so that the heap checks at the end of the tests do not find it
// still held.
std::string Tok(PMR* pm, const std::string& utf8) {
  std::string c1 = C1(utf8);
  int32_t r = Tokenize(pm, int32_t(c1.size()), c1.data(), 0, 0);
  if (!r) return "0";
  std::string s = Render(pm, r);
  RiDrop(pm, r);
  return s;
}

// A statement's lead word ends in F and holds the distance to the next statement, zero in the last
// one: in A⋄B it is 00AF, 2 bytes of lead word plus 8 for the name A. Integers from 0 to 4095 fit
// in the word itself, while 4096 and ¯1 become constants. Comment text is padded with a blank to
// an even length, as "⍝ odd" shows. A label gets 0102 at the start of the line, but after a ⋄ it
// stays a plain name followed by a colon.
TEST(Tokenizer, GoldenTokenStrings) {
  kt::Inst in;
  struct Case {
    const char* line;
    const char* tokens;
  } cases[] = {
      {"1 0 1", "000F 0104{B[3]1 0 1}"},
      {"1 2", "000F 0104{I[2]1 2}"},
      {"4095", "000F FFF3"},
      {"4096", "000F 0004{I 4096}"},
      {"¯1", "000F 0004{I -1}"},
      {"0 1", "000F 0104{B[2]0 1}"},
      {"1", "000F 0013"},
      {"2147483647 ¯2147483648", "000F 0104{I[2]2147483647 -2147483648}"},
      {"2147483648", "000F 0004{F 2147483648}"},
      {"1.5 2", "000F 0104{F[2]1.5 2}"},
      {"1E400", "000F 0C04{VE 1E400}"},
      {"1E¯400", "000F 0004{F 0}"},
      {"3J4", "000F 0004{J 3J4}"},
      {"2D90 1R0 2D180", "000F 0104{J[3]0J2 1J0 -2J0}"},
      {"0x10", "000F 0D04{SE 0x10}"},
      {"1.2.3", "000F 0D04{SE 1.2.3}"},
      {"'A'", "000F 0004{C A}"},
      {"'AB'", "000F 0004{C[2]AB}"},
      {"'IT''S'", "000F 0004{C[4]IT'S}"},
      {"''", "000F 0004{C[0]}"},
      {"'ABC", "000F 0D04{SE 'ABC}"},
      {"A⋄B", "00AF 0002{A} 000F 0002{B}"},
      {"2+⎕", "000F 0023 2B00 0C0A 0005 0D09"},
      {"⎕←3", "000F 0005 BD00 0033"},
      {"⎕", "000F 0005"},
      {"⍞←'X'", "000F 0105 BD00 0004{C X}"},
      {"⎕:", "000F 0D04{SE ⎕} 3A00"},
      {"L1: X←1", "000F 0102{L1} 0002{X} BD00 0013"},
      {"X←1 ⋄ L2: Y←2", "00EF 0002{X} BD00 0013 000F 0002{L2} 3A00 0002{Y} BD00 0023"},
      {"S∆FOO T∆FOO S∆1", "000F 0302{FOO} 0202{FOO} 0002{S∆1}"},
      {"⎕io ⎕IO ⎕Io", "000F 0002{⎕IO} 0002{⎕IO} 0002{⎕IO}"},
      {"⎕AI", "000F 0002{#1}"},
      {"⎕CR", "000F 4900"},
      {"⎕XY", "000F 0002{⎕XY}"},
      {"+/[1]M", "000F 2B00 2F01 5B08 0013 5D07 0002{M}"},
      {"A+.×B", "000F 0002{A} 2B00 2E01 F500 0002{B}"},
      {"(A;B)", "000F 280A 0002{A} 3B06 0002{B} 2909"},
      {"X ⍝ note  ", "000F 0002{X} 00CE' ⍝ note '"},
      {"⍝ odd", "000F 00AE'⍝ odd '"},
  };
  // The lines share one instance, so names entered by earlier rows are still there for later ones.
  for (const Case& c : cases) EXPECT_EQ(Tok(in.pm, c.line), c.tokens) << c.line;
  // ⎕io is the same system variable as ⎕IO, an unknown system name a reserved name.
  EXPECT_EQ(EntryOf(in.pm, "⎕XY") >= kFirstNameEntry, true);
  // The name class is the byte just before the length byte that Render reads.
  EXPECT_EQ(in.pm->heap.AST[EntryOf(in.pm, "⎕XY") + 16], NC_RSVD_NAME);
  EXPECT_EQ(kt::CheckHeap(in.pm), "");
}

// Covers the two size limits: a name is cut to 255 characters, the most a one-byte length can
// express, and a statement must fit the distance in its lead word.
TEST(Tokenizer, LongNamesAndStatements) {
  kt::Inst in("1m");
  std::string name(300, 'N');
  EXPECT_EQ(Tok(in.pm, name), "000F 0002{" + std::string(255, 'N') + "}");
  // A statement whose tokens take more than the 12-bit distance can hold is refused.
  std::string big;
  // Each A takes 8 bytes, so the statement needs 2 + 600 * 8 = 4802 bytes, beyond the 4095 that
  // twelve bits can hold.
  for (int i = 0; i < 600; ++i) big += "A ";
  std::string c1 = C1(big + "⋄ B");
  EXPECT_EQ(RunLine(in.pm, big + "⋄ B").msg, MSG_SYSTEM_LIMIT);
  EXPECT_EQ(Tok(in.pm, big).substr(0, 4), "000F") << "as the last statement it needs no distance";
  EXPECT_EQ(kt::CheckHeap(in.pm), "");
}

TEST(Tokenizer, FourByteText) {
  kt::Inst in;
  // A character without a one-byte code is kept in a string, and refused anywhere else.
  std::vector<uint32_t> text = {'X', 0x2190, '\'', 'a', 0x4E2D, '\''};
  // The last argument 1 marks the text as four-byte codes; Tok passes 0 for one-byte text. The
  // length counts characters, not bytes.
  int32_t r = Tokenize(in.pm, int32_t(text.size()), text.data(), 0, 1);
  ASSERT_NE(r, 0);
  uint8_t* b = RiAddr(in.pm, r);
  // Steps from offset 14 over the lead word (2), the name X (8), the arrow (2) and the constant's
  // own lead word (2) to reach the constant's value.
  int32_t c = TokenValue(b + 14 + 2 + 8 + 2 + 2);
  EXPECT_EQ(Blk(RiAddr(in.pm, c))->type, XCL);
  EXPECT_EQ(Blk(RiAddr(in.pm, c))->nelm, 2);
  RiDrop(in.pm, r);
  std::vector<uint32_t> plain = {'\'', 'a', 'b', '\''};
  r = Tokenize(in.pm, 4, plain.data(), 0, 1);
  EXPECT_EQ(Render(in.pm, r), "000F 0004{C[2]ab}") << "a string that fits is kept in one byte";
  RiDrop(in.pm, r);
  // Outside quotes the wide character makes Tokenize return 0, so there is no block to drop.
  std::vector<uint32_t> bad = {'X', 0x4E2D};
  EXPECT_EQ(Tokenize(in.pm, 2, bad.data(), 0, 1), 0);
  EXPECT_EQ(kt::CheckHeap(in.pm), "");
}

TEST(Tokenizer, NumberScanners) {
  int type;
  int32_t end;
  std::string t = C1("1 2.5 ¯3E2 X");
  // The result is the count of numbers, and end is the offset just past the last one: 10 here,
  // where the blank before X stands. Type and end are then what ConvertNumbers needs.
  EXPECT_EQ(ClassifyNumbers(int32_t(t.size()), reinterpret_cast<const uint8_t*>(t.data()), &type, &end), 3);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(end, 10);
  double d[3];
  EXPECT_EQ(ConvertNumbers(d, 2, end, reinterpret_cast<const uint8_t*>(t.data())), 0);
  EXPECT_EQ(d[2], -300.0);
  // Not numbers here: hexadecimal, inf and nan, a doubled sign.
  for (const char* bad : {"0x10", "1E", "¯¯1", "1.2.3", "2J"}) {
    std::string b = C1(bad);
    // Zero and negative results both count as a refusal.
    EXPECT_LE(ClassifyNumbers(int32_t(b.size()), reinterpret_cast<const uint8_t*>(b.data()), &type, &end), 0) << bad;
  }
  // C library conversions such as strtod accept these words, so they are tested apart from the
  // malformed numbers.
  for (const char* word : {"inf", "nan"}) {
    std::string b = word;
    EXPECT_LE(ClassifyNumbers(int32_t(b.size()), reinterpret_cast<const uint8_t*>(b.data()), &type, &end), 0) << word;
  }
  // The result tells the failures apart: -1 for a value out of range, -2 for text that is no
  // number, a lower-case e included, and -3 for a complex number.
  struct {
    const char* text;
    int rc;
    double value;
  } reals[] = {{"0.1", 0, 0.1}, {"¯2.5E3", 0, -2500}, {"1E400", -1, 0}, {"1e5", -2, 0}, {"3J4", -3, 0}, {"⎕", -2, 0}};
  for (auto& r : reals) {
    std::string b = C1(r.text);
    int32_t n = int32_t(b.size());
    double v = 0;
    EXPECT_EQ(TextToReal(reinterpret_cast<const uint8_t*>(b.data()), &n, &v), r.rc) << r.text;
    if (r.rc == 0) {
      EXPECT_EQ(v, r.value) << r.text;
    }
  }
  // A negative angle in degrees is taken plus 360, and whole quarter turns are exact.
  std::string c = C1("2D¯90 2D450");
  // Type 3 stores a real and an imaginary part for each number, so two numbers fill four doubles.
  // 2D¯90 is taken as 270 degrees and gives 0 and -2; 2D450 is a quarter turn past a full one and
  // gives 0 and 2. The exact comparisons would fail if the parts came from plain sin and cos.
  double z[4];
  ASSERT_EQ(ConvertNumbers(z, 3, int32_t(c.size()), reinterpret_cast<const uint8_t*>(c.data())), 0);
  EXPECT_EQ(z[0], 0.0);
  EXPECT_EQ(z[1], -2.0);
  EXPECT_EQ(z[2], 0.0);
  EXPECT_EQ(z[3], 2.0);
}

TEST(Tokenizer, ScanNumberGivesTheTypeOfARun) {
  kt::Inst in;
  PMR* pm = in.pm;
  // Feeds a line to ScanNumber one number per call, collecting each status in st and returning the
  // values. ScanNumber has to shorten curlinelen as it reads, because apart from an error that is
  // what ends the loop.
  auto scan = [&](const char* text, std::vector<uint8_t>* st) {
    static std::string line;
    line = C1(text);
    pm->sess->curline = reinterpret_cast<uint8_t*>(line.data());
    pm->sess->curlinelen = int32_t(line.size());
    // Cleared so that a run does not start with the state left by the one before.
    pm->tfnum->numstatus = 0;
    std::vector<double> vals;
    while (true) {
      uint8_t s = ScanNumber(pm);
      st->push_back(s);
      if (s & (SN_INVALID | SN_OVERFLOW)) break;
      // Unless the status says real or complex, the first four bytes of numvalue hold an int32, so
      // they are copied out rather than converted from double.
      int32_t i;
      memcpy(&i, &pm->tfnum->numvalue, 4);
      vals.push_back(s & (SN_REAL | SN_COMPLEX) ? pm->tfnum->numvalue : double(i));
      if (pm->sess->curlinelen <= 0) break;
    }
    pm->sess->curline = nullptr;
    return vals;
  };
  std::vector<uint8_t> st;
  EXPECT_EQ(scan("1 0 1", &st), (std::vector<double>{1, 0, 1}));
  // No type bit at all in the last status means that the run held just 0 and 1.
  EXPECT_EQ(st.back() & (SN_INTEGER | SN_REAL | SN_COMPLEX), 0) << "a Boolean run";
  st.clear();
  EXPECT_EQ(scan("1 ¯7 2.5", &st), (std::vector<double>{1, -7, 2.5}));
  EXPECT_EQ(st[1] & (SN_INTEGER | SN_REAL), SN_INTEGER);
  EXPECT_EQ(st[2] & SN_REAL, SN_REAL);
  st.clear();
  scan("3J4", &st);
  EXPECT_EQ(st[0] & SN_COMPLEX, SN_COMPLEX);
  // The real part is left in numvalue and the imaginary part in numvalue2, and both can still be
  // read after the scan.
  EXPECT_EQ(pm->tfnum->numvalue, 3.0);
  EXPECT_EQ(pm->tfnum->numvalue2, 4.0);
  st.clear();
  scan("1.5E2J¯1", &st);
  EXPECT_EQ(pm->tfnum->numvalue, 150.0);
  EXPECT_EQ(pm->tfnum->numvalue2, -1.0);
  for (const char* bad : {"X", "1E", "1.2.3J1"}) {
    st.clear();
    scan(bad, &st);
    EXPECT_TRUE(st.back() & SN_INVALID) << bad;
  }
  st.clear();
  scan("1E400", &st);
  EXPECT_TRUE(st.back() & SN_OVERFLOW);
}

TEST(Tokenizer, ScanNameAtServesCommands) {
  kt::Inst in;
  std::string line = C1("  T∆FN ⍞ FOO");
  in.pm->sess->curline = reinterpret_cast<uint8_t*>(line.data());
  in.pm->sess->curlinelen = int32_t(line.size());
  // Each call takes the next word off the current line, so the order of these checks matters. The
  // results follow the token words: 0x202 for a T∆ name, whose entry is that of the bare FN, 5 for
  // ⍞ with 1 in scanword, 2 for a plain name and 15 at the end of the line.
  EXPECT_EQ(ScanNameAt(in.pm, 0), 0x202);
  EXPECT_EQ(in.pm->scan->scanword, EntryOf(in.pm, "FN"));
  EXPECT_EQ(ScanNameAt(in.pm, 0), 5);
  EXPECT_EQ(in.pm->scan->scanword, 1);
  EXPECT_EQ(ScanNameAt(in.pm, 0), 2);
  EXPECT_EQ(in.pm->scan->scanword, EntryOf(in.pm, "FOO"));
  EXPECT_EQ(ScanNameAt(in.pm, 0), 15);
  in.pm->sess->curline = nullptr;
}

TEST(Tokenizer, LayoutDescriptors) {
  uint8_t out[512];
  int32_t pos, total;
  auto parse = [&](const char* text, int options = 0) {
    // The filler makes a field that the parser leaves unwritten show up as 0xEE bytes instead of a
    // chance zero.
    memset(out, 0xEE, sizeof out);
    return ParseLayoutDescriptor(reinterpret_cast<const uint8_t*>(text), int32_t(strlen(text)), out, sizeof out, &pos,
                                 &total, options);
  };
  ASSERT_EQ(parse("I4 2 3 4"), 0);
  EXPECT_EQ(*W32(out, 0), 0x2121);
  // The descriptor is a 12-byte header, an entry of 36 bytes that includes the first dimension,
  // and 4 more for the second. Total is the size of the data: 12 elements of 4 bytes.
  EXPECT_EQ(*W32(out, 4), 12 + 36 + 4);
  EXPECT_EQ(total, 48);
  EXPECT_EQ(*W32(out, 12), 12);  // element count
  EXPECT_EQ(out[16], 0x42);      // I4
  EXPECT_EQ(out[17], 2);         // rank
  EXPECT_EQ(*W32(out, 36), 48);  // item size
  EXPECT_EQ(*W32(out, 44), 3);
  EXPECT_EQ(*W32(out, 48), 4);
  // Fields of an entry that carry nothing are zero, not what the buffer held.
  EXPECT_EQ(*W32(out, 20), 0);
  EXPECT_EQ(*W32(out, 24), 0);
  EXPECT_EQ(*W32(out, 28), 0);
  EXPECT_EQ(*W32(out, 40), 0);
  ASSERT_EQ(parse("6 B1 1 *"), 0);
  EXPECT_EQ(*W32(out, 44), 6) << "a * dimension comes from the count";
  // Six one-bit elements fit in a single byte.
  EXPECT_EQ(total, 1);
  ASSERT_EQ(parse("2 G4 0 I2 0 C1 1 3"), 0);
  // The group's two items are added without padding: 2 bytes for I2 and 3 for the three
  // characters.
  EXPECT_EQ(total, 5);
  EXPECT_EQ(parse(""), 2);
  EXPECT_EQ(parse("Q9 0"), 10);
  EXPECT_EQ(parse("S2 2 3 4"), 11);
  // The count 5 contradicts the dimension 4.
  EXPECT_EQ(parse("5 I4 1 4"), 3);
  EXPECT_EQ(parse("I4 0 I4 0"), 7);
  EXPECT_EQ(parse("I4 0 X0 0"), 0);
  EXPECT_EQ(parse(">I4 0", LD_NO_GT), 8);
  EXPECT_EQ(parse("<I4 0", LD_NO_LT), 9);
  // Called directly to pass a capacity of 20 bytes, too small for an entry whose item size alone
  // sits at offset 36.
  EXPECT_EQ(ParseLayoutDescriptor(reinterpret_cast<const uint8_t*>("I4 0"), 4, out, 20, &pos, &total, 0), 1);
}

}  // namespace
