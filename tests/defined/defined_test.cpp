// Defined functions and the error machinery seen from inside the workspace: the machine stack
// stays flat under deep APL recursion, calls and errors give back every reference they take,
// statement text, and the header lists ⎕FX builds.
#include "aplsignal.h"
#include "defcall.h"
#include "host.h"
#include "layout.h"
#include "pmr.h"
#include "errorstate.h"
#include "refs.h"
#include "stmttext.h"

namespace {

using namespace at;

TEST(Defined, RecursionDoesNotUseTheMachineStack) {
  kt::Inst in("16m");
  ASSERT_EQ(RunLine(in.pm, "⎕FX 'Z←REC N' '→L×⍳N' 'Z←0' '→0' 'L:Z←1+REC N-1'").msg, 0);
  // 10,000 nested calls.
  Result r = RunOnSmallStack(in.pm, "R←REC 10000");
  EXPECT_EQ(r.msg, 0);
  EXPECT_EQ(ShowName(in.pm, "R"), "I 10000");
  EXPECT_EQ(in.pm->heap.stacktop, 0);
  EXPECT_EQ(kt::CheckHeap(in.pm), "");
}

TEST(Defined, CallsErrorsAndEscapesGiveBackWhatTheyTake) {
  kt::Inst in("1m");
  const char* setup[] = {
      "⎕FX 'Z←L PLUS R;T' 'T←L' 'Z←T+R'",
      "⎕FX 'Z←BAD X;Q' 'Q←X X' 'Z←Q+UNDEF'",
      "⎕FX 'Z←(F TWICE) R' 'Z←F F R'",
      "⎕FX 'Z←OUTER X' 'Z←1+BAD X'",
      "⎕FX 'NIL' '1 2 3'",
      "⎕FX 'G' '⎕ES 5 4'",
      "⎕FX 'Z←EX X' 'Z←⍎X'",
      "⎕FX 'Z←COUNT N' 'Z←0' 'L:Z←Z+1' '→L×⍳N-Z'",
  };
  for (const char* l : setup) ASSERT_EQ(RunLine(in.pm, l).msg, 0) << l;
  testing::internal::CaptureStdout();
  RunLine(in.pm, "0");  // the first statement value is kept for the session
  int32_t before = LiveObjects(in.pm);
  struct Case {
    const char* line;
    int msg;
    int32_t stack;  // elements left: suspended functions and their errors, immediate errors
  } cases[] = {
      {"1 PLUS 2", 0, 0},
      {"⍕ TWICE 3", 0, 0},
      {"COUNT 50", 0, 0},
      {"NIL", 0, 0},
      {"BAD 1", MSG_VALUE, 2},
      {"→", 0, 0},
      {"OUTER 1", MSG_VALUE, 3},
      {"Q", 0, 3},
      {"→", 0, 0},
      {"G", MSG_DOMAIN, 1},
      {"→", 0, 0},
      {"⎕EC 'BAD 2'", 0, 0},
      {"'0' ⎕EA 'OUTER 3'", 0, 0},
      {"EX 'UNDEF'", MSG_VALUE, 2},
      {"→1", MSG_VALUE, 2},
      {"→", 0, 0},
      {"⎕EC '⍎''1 2+1 2 3'''", 0, 0},
      {"1 PLUS", MSG_SYNTAX, 1},
      {"PLUS 1 2", MSG_VALUE, 3},
      {"T", MSG_VALUE, 4},
      {"→", 0, 3},
      {"→", 0, 1},
      {"→10", 0, 0},
      {"⎕EM", 0, 0},
      {"⎕ET", 0, 0},
  };
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      Result r = RunLine(in.pm, c.line);
      EXPECT_EQ(r.msg, c.msg) << c.line;
      EXPECT_EQ(in.pm->heap.stacktop, c.stack) << c.line;
      EXPECT_EQ(kt::CheckHeap(in.pm), "") << c.line;
    }
  RunLine(in.pm, "0");
  std::string out = testing::internal::GetCapturedStdout();
  // Everything left is the recorded ⎕EM and the last value shown.
  EXPECT_EQ(LiveObjects(in.pm), before + (in.pm->err->emri > 0 ? 1 : 0)) << out;
  EXPECT_EQ(ShowName(in.pm, "T"), "none") << "locals are gone after the calls";
}

TEST(Defined, StatementText) {
  kt::Inst in;
  RunLine(in.pm, "B←1");
  struct Case {
    const char* line;
    const char* text;
  } cases[] = {
      {"A←1 2 3+B", "A←1 2 3+B"},
      {"L1:X←0", "L1:X←0"},
      {"2+⎕", "2+⎕"},
      {"X←⍞", "X←⍞"},
      {"'It''s'", "'It''s'"},
      {"0.1", "0.1"},
      {"1E20 ¯2.5", "1E20 ¯2.5"},
      {"3J0 1J2", "3 1J2"},
      {"A ⋄ B", "A⋄B"},
      {"X  ⍝ note", "X  ⍝ note"},
      {"⎕IO←0", "⎕IO←0"},
      {"⎕EC 'X'", "⎕EC 'X'"},
      {"T∆F←1", "T∆F←1"},
      {"S∆F←2", "S∆F←2"},
      {"A B (C D)", "A B(C D)"},
      {"1 0 1", "1 0 1"},
      {"⎕AI", "⎕AI"},
      {"+/[1]M", "+/[1]M"},
  };
  for (const Case& c : cases) {
    std::string c1 = C1(c.line);
    int32_t r = Tokenize(in.pm, int32_t(c1.size()), c1.data(), 0, 0);
    ASSERT_GT(r, 0) << c.line;
    EXPECT_EQ(C1ToUtf8(SDPY(in.pm, r, -1, -1, nullptr)), c.text) << c.line;
    RiDrop(in.pm, r);
  }
  // Carets: a position inside a token points at the token's start; offsets past the start of
  // the second name are reached there.
  std::string c1 = C1("ABC+DEF");
  int32_t r = Tokenize(in.pm, int32_t(c1.size()), c1.data(), 0, 0);
  StatementCarets k;
  SDPY(in.pm, r, 16 + 3, 16 + 8, &k);
  EXPECT_EQ(k.left, 0);
  EXPECT_EQ(k.right, 3);
  SDPY(in.pm, r, 16 + 10, -1, &k);
  EXPECT_EQ(k.left, 4);
  EXPECT_EQ(k.right, -1);
  RiDrop(in.pm, r);
}

std::string Utf8Of(const StatementText& t) {
  std::string s;
  if (!t.wide) {
    for (char32_t c : t.text) s.push_back(char(uint8_t(c)));
    return C1ToUtf8(s);
  }
  for (char32_t c : t.text) {
    uint32_t u = c;
    if (u < 0x80) s.push_back(char(u));
    else if (u < 0x800) s += {char(0xC0 | u >> 6), char(0x80 | (u & 63))};
    else s += {char(0xE0 | u >> 12), char(0x80 | (u >> 6 & 63)), char(0x80 | (u & 63))};
  }
  return s;
}

TEST(Defined, StatementTextModes) {
  kt::Inst in("16m");
  PMR* pm = in.pm;
  // Headers of every form, plain and quoted.
  struct HeaderCase {
    const char* header;
    const char* fn;
    const char* plain;
  } headers[] = {
      {"Z←L (F OP G) R;A;⎕IO", "OP", "Z←L(F OP G)R;A;⎕IO"},
      {"(F OP1) R", "OP1", "(F OP1)R"},
      {"Z←L DY R;T", "DY", "Z←L DY R;T"},
      {"MO R", "MO", "MO R"},
      {"Z←NIL", "NIL", "Z←NIL"},
  };
  for (const HeaderCase& h : headers) {
    ASSERT_EQ(RunLine(pm, std::string("⎕FX '") + h.header + "' '1'").msg, 0) << h.header;
    uint8_t* f = RiAddr(pm, ValueOf(pm, h.fn));
    int32_t loc = *W32(f, kFnLocals), name = *W32(f, kFnName);
    StatementText t;
    ASSERT_TRUE(RenderStatement(pm, loc, TEXT_PLAIN, name, -1, -1, &t));
    EXPECT_EQ(Utf8Of(t), h.plain);
    ASSERT_TRUE(RenderStatement(pm, loc, TEXT_QUOTED, name, -1, -1, &t));
    EXPECT_EQ(Utf8Of(t), std::string(" '") + h.plain + "'");
  }
  auto tokens = [&](const std::string& utf8) {
    std::string c1 = C1(utf8);
    return Tokenize(pm, int32_t(c1.size()), c1.data(), 0, 0);
  };
  // The quoted form doubles every apostrophe once more; carets follow their characters.
  int32_t r = tokens("X←'It''s'+Y");
  StatementText t;
  ASSERT_TRUE(RenderStatement(pm, r, TEXT_QUOTED, 0, 16 + 10, -1, &t));
  EXPECT_EQ(Utf8Of(t), " 'X←''It''''s''+Y'");
  EXPECT_EQ(t.carets.left, 4);
  RiDrop(pm, r);
  // A character without a one-byte code: substituted, refused, widened, or put in a ⎕UCS group.
  std::u32string u = U"X←'a中'";
  std::vector<uint32_t> c4(u.begin(), u.end());
  r = Tokenize(pm, int32_t(c4.size()), c4.data(), 0, 1);
  ASSERT_GT(r, 0);
  ASSERT_TRUE(RenderStatement(pm, r, TEXT_PLAIN, 0, -1, -1, &t));
  EXPECT_FALSE(t.wide);
  EXPECT_EQ(uint8_t(t.text[4]), 0xF9);
  EXPECT_FALSE(RenderStatement(pm, r, TEXT_STRICT, 0, -1, -1, &t));
  ASSERT_TRUE(RenderStatement(pm, r, TEXT_WIDEN, 0, -1, -1, &t));
  EXPECT_TRUE(t.wide);
  EXPECT_EQ(Utf8Of(t), "X←'a中'");
  ASSERT_TRUE(RenderStatement(pm, r, TEXT_QUOTED, 0, -1, -1, &t));
  EXPECT_EQ(Utf8Of(t), " ('X←''a',(⎕UCS 20013),'''')");
  RiDrop(pm, r);
  // Text past the room ends in four periods.
  std::string big;
  for (int k = 0; k < 45000; ++k) big += "12345678 ";
  r = tokens(big);
  ASSERT_GT(r, 0);
  ASSERT_TRUE(RenderStatement(pm, r, TEXT_PLAIN, 0, -1, -1, &t));
  ASSERT_EQ(t.text.size(), size_t(kStatementRoom));
  EXPECT_EQ(Utf8Of(t).substr(t.text.size() - 6), "12....");
  RiDrop(pm, r);
  // A token kind no line holds: a diagnostic, and no text.
  r = tokens("A+B");
  uint8_t* l = RiAddr(pm, r);
  for (int32_t off = 16; off < 16 + Blk(l)->nelm;) {
    if ((l[off] & 15) == TK_SYMBOL) {
      l[off] = uint8_t((l[off] & 0xF0) | 11);
      break;
    }
    off += (l[off] & 15) == TK_NAME ? 8 : 2;
  }
  testing::internal::CaptureStdout();
  EXPECT_FALSE(RenderStatement(pm, r, TEXT_PLAIN, 0, -1, -1, &t));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Checkws in SDPY: class 11 is undefined"), std::string::npos);
  RiDrop(pm, r);
}

TEST(Defined, HeaderListAndForm) {
  kt::Inst in;
  ASSERT_EQ(RunLine(in.pm, "N←⎕FX 'Z←L (F OP G) R;A;⎕IO;NOTKNOWN' 'Z←L F R'").msg, 0);
  EXPECT_EQ(ShowName(in.pm, "N"), "C[2]OP");
  uint8_t* f = RiAddr(in.pm, ValueOf(in.pm, "OP"));
  EXPECT_EQ(Blk(f)->type, XDFS);
  EXPECT_EQ(Blk(f)->flag1, 15);
  uint8_t* loc = RiAddr(in.pm, *W32(f, kFnLocals));
  std::vector<std::string> names;
  for (int32_t k = 0; k < Blk(loc)->nelm; ++k) {
    uint8_t* e = in.pm->heap.AST + *W32(loc, 16 + 4 * k);
    names.push_back(C1ToUtf8(e + 18, e[17]));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Z", "L", "F", "G", "R", "A", "⎕IO", "NOTKNOWN"}));
  // A localised ⎕IO has no value until set; the global one comes back afterwards.
  ASSERT_EQ(RunLine(in.pm, "⎕FX 'Z←IO' '⎕IO←0' 'Z←⍳3'").msg, 0);
  ASSERT_EQ(RunLine(in.pm, "⎕FX 'Z←IOL;⎕IO' '⎕IO←0' 'Z←⍳3'").msg, 0);
  ASSERT_EQ(RunLine(in.pm, "X←IOL").msg, 0);
  EXPECT_EQ(ShowName(in.pm, "X"), "A[3]0 1 2");
  ASSERT_EQ(RunLine(in.pm, "Y←⍳3").msg, 0);
  EXPECT_EQ(ShowName(in.pm, "Y"), "A[3]1 2 3");
  ASSERT_EQ(RunLine(in.pm, "⎕FX 'Z←NOIO;⎕IO' 'Z←⍳3'").msg, 0);
  EXPECT_EQ(RunLine(in.pm, "NOIO").msg, MSG_SYSVAR);
}

}  // namespace
