// The analyser driven through the interpreter's own entry points: the machine's walk (syntax
// trace), the values statements leave, and the errors the actions signal.
#include "aplsignal.h"
#include "defcall.h"
#include "descriptor.h"
#include "dispatch.h"
#include "heap.h"
#include "host.h"
#include "layout.h"
#include "messages.h"
#include "objects.h"
#include "pmr.h"
#include "sysvarcache.h"
#include "errorstate.h"
#include "descslots.h"
#include "refs.h"
#include "livestate.h"
#include "staterefs.h"
#include "xstack.h"
#include <cstring>
#include <map>

namespace {

using namespace at;

std::string markText(uint8_t m) {
  if (m == 0) return ".";
  return C1ToUtf8(&m, 1);
}

// One step per line: state:kind, the current item's mark, then the marks of left, lop, op, fn
// and right.
std::vector<std::string> Trace(PMR* pm, const std::string& line, Result* r = nullptr,
                               std::vector<uint32_t>* values = nullptr) {
  pm->trace |= TR_SYNTAX;
  testing::internal::CaptureStdout();
  Result res = RunLine(pm, line);
  std::string out = testing::internal::GetCapturedStdout();
  pm->trace &= ~TR_SYNTAX;
  if (r) *r = res;
  std::vector<std::string> steps;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    std::string c1 = Utf8ToC1(out.substr(at, nl - at));
    at = nl + 1;
    if (c1.size() != 65) continue;  // not a trace line (an error or a result)
    auto u = [&](size_t i) { return uint8_t(c1[i]); };
    std::string s = std::to_string(std::stoi(c1.substr(2, 2))) + ":" + std::to_string(std::stoi(c1.substr(5, 2))) +
                    markText(u(16)) + " ";
    for (size_t k = 0; k < 5; ++k) s += markText(u(20 + 9 * k + 8));
    if (values) values->push_back(uint32_t(std::stoul(c1.substr(8, 8), nullptr, 16)));
    steps.push_back(s);
  }
  return steps;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : " | ") + x;
  return s;
}

TEST(Analyser, SyntaxTraceOfStatements) {
  kt::Inst in;
  ASSERT_EQ(RunLine(in.pm, "M←1 2 3 ⋄ A←2 ⋄ B←3").msg, 0);
  struct Case {
    const char* line;
    const char* steps;
  } cases[] = {
      // A value, a function, a value: the dyadic call at the statement start.
      {"1+2", "0:23. ..... | 0:0y ..... | 1:20+ ....y | 2:23. ...+y | 2:0y ...+y | 5:35. y..+y | 1:35. ....y"},
      // Parentheses suspend the state in one element.
      {"(2×3)+4",
       "0:23. ..... | 0:0y ..... | 1:20+ ....y | 2:29) ...+y | 0:23. ..... | 0:0y ..... | 1:20× ....y | 2:23. ...×y | "
       "2:0y ...×y | 5:30( y..×y | 1:30( ....y | 2:0y ...+y | 5:35. y..+y | 1:35. ....y"},
      // An operator takes its operand at the left; the derived function is applied at the start.
      {"+/⍳5",
       "0:23. ..... | 0:0y ..... | 1:20⍳ ....y | 2:21/ ...⍳y | 1:21/ ....y | 3:20+ ../.y | 4:35. .+/.y | 1:35. ....y"},
      {"A+.×B",
       "0:22. ..... | 0:0x ..... | 1:20× ....x | 2:21. ...×x | 3:20+ ...×x | 4:22. .+.×x | 4:0x .+.×x | 5:35. x+.×x | "
       "1:35. ....y"},
      // An axis on an operator, and on a function (packaged with its axis).
      {"+/[1]M",
       "0:22. ..... | 0:0x ..... | 1:27] ....x | 0:23. ..... | 0:0y ..... | 1:28[ ....y | 11:21/ ..... | 3:20+ ../]x | "
       "4:35. .+/]x | 1:35. ....y"},
      {"⌽[1]M",
       "0:22. ..... | 0:0x ..... | 1:27] ....x | 0:23. ..... | 0:0y ..... | 1:28[ ....y | 11:20⌽ ..... | 1:2x ....x | "
       "2:35. ...xx | 1:35. ....y"},
      // Vector notation; a vector constant spliced; assignment; vector assignment.
      {"A B 3",
       "0:23. ..... | 0:0y ..... | 1:22. ....y | 1:0x ....y | 12:22. ....y | 12:0x ....y | 12:35. ....w | 1:35. ....w"},
      {"X←1 2 3 A",
       "0:22. ..... | 0:0x ..... | 1:24\x01 ....x | 1:0z ....x | 12:20← ....x | 1:20← ....w | 13:22. ...←w | 1:35. "
       "....y"},
      {"(C D)←A B",
       "0:22. ..... | 0:0x ..... | 1:22. ....x | 1:0x ....x | 12:20← ....x | 1:20← ....w | 13:29) ...←w | 1:35. ....y"},
      {"M[2]",
       "0:27] ..... | 0:23. ..... | 0:0y ..... | 1:28[ ....y | 11:22. ..... | 11:0x ..... | 0:0y ..... | 1:35. ....y"},
      {"L:→0", "0:23. ..... | 0:0y ..... | 1:20→ ....y"},
  };
  for (const Case& c : cases) {
    Result r;
    std::string got = Join(Trace(in.pm, c.line, &r));
    EXPECT_EQ(got, c.steps) << c.line << "  (error " << r.msg << "," << r.detail << ")";
    EXPECT_EQ(kt::CheckHeap(in.pm), "") << c.line;
  }
  std::vector<uint32_t> values;
  Trace(in.pm, "1+2", nullptr, &values);
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values[0], 2u) << "the first step reads the small integer 2";
}

}  // namespace

namespace {

struct ErrorCase {
  const char* line;
  int msg, detail;
};

// The line fails with the message and detail given; the statement's own work elements are gone
// and one error element suspends the line (messages above AXIS ERROR but NONCE ERROR are never
// suspended).
void ExpectError(PMR* pm, const ErrorCase& c) {
  int32_t before = pm->heap.stacktop;
  Result r = RunLine(pm, c.line);
  EXPECT_EQ(r.msg, c.msg) << c.line;
  EXPECT_EQ(r.detail, c.detail) << c.line;
  EXPECT_EQ(pm->heap.stacktop, before + (c.msg <= MSG_AXIS || c.msg == MSG_NONCE))
      << c.line << ": the error left stack elements";
  if (pm->heap.stacktop > 0) {
    EXPECT_EQ(Blk(TopElement(pm))->type, XERR) << c.line;
  }
  EXPECT_EQ(kt::CheckHeap(pm), "") << c.line;
}

TEST(Analyser, ErrorsOfTheActions) {
  kt::Inst in;
  ASSERT_EQ(RunLine(in.pm, "M←1 2 3 ⋄ A←2").msg, 0);
  const ErrorCase cases[] = {
      {"X←", MSG_SYNTAX, 2},
      {"5←3", MSG_SYNTAX, 3},
      {"(2+3", MSG_SYNTAX, 2},
      {"2+3)", MSG_SYNTAX, 2},
      {"()", MSG_SYNTAX, 2},
      {"2+", MSG_SYNTAX, 1},
      {"+", MSG_SYNTAX, 1},
      {"M[1][2]", MSG_SYNTAX, 2},
      {"2+→1", MSG_SYNTAX, 2},
      {"'ABC", MSG_SYNTAX, 2},
      {"1.2.3", MSG_SYNTAX, 2},
      {"A X ⍝ note", MSG_VALUE, 1},
      {"UNDEFINED", MSG_VALUE, 1},
      {"1E400", MSG_VALUE, 1},
      {"⎕XY", MSG_VALUE, 1},
      {"⎕XY←1", MSG_SYNTAX, 3},
      {"<3", MSG_VALENCE, 0},
      {"+.×2", MSG_VALENCE, 0},
      {"2 ⎕CR 3", MSG_VALENCE, 0},
      {"⌶3", MSG_SYNTAX, 2},
      {"2 ⎕UCS 3", MSG_SYNTAX, 1},
      {"⍴[1]M", MSG_AXIS, 0},
      {"⌽[1 2]M", MSG_AXIS, 0},
      {"A+[0.5]M", MSG_AXIS, 0},
      {"M[1]+/[2]M", MSG_AXIS, 0},
      {"+/[]M", MSG_AXIS, 0},
      {"(A B)←1 2 3", MSG_LENGTH, 0},
      {"(A 1)←2", MSG_SYNTAX, 3},
      {"(⎕)←2", MSG_SYNTAX, 4},
      {"(A (B C))←1 2", MSG_SYNTAX, 2},
      {"(A ())←1 2", MSG_SYNTAX, 2},
      {"2 3←4", MSG_SYNTAX, 3},
      {"+←3", MSG_SYNTAX, 2},
      {"∘←3", MSG_SYNTAX, 4},
      {"L:←3", MSG_SYNTAX, 2},
      {"⎕DL ¯1", MSG_DOMAIN, 0},
      {"2 3+4 5 6", MSG_LENGTH, 0},
      {"M;2", MSG_SYNTAX, 2},
      // An operator group holding a value but no left operand, wherever it stands.
      {"(. 1 2)", MSG_SYNTAX, 1},
      {"(. 1 2)+1", MSG_SYNTAX, 1},
      {"(.⍳3)+1", MSG_SYNTAX, 1},
      {"X←(. 1 2)-1", MSG_SYNTAX, 1},
      {"(/ 1 2 3)×2", MSG_SYNTAX, 1},
      {"(/[1])+1", MSG_SYNTAX, 1},
  };
  for (const ErrorCase& c : cases) ExpectError(in.pm, c);
  // The error texts as the session shows them.
  EXPECT_EQ(ErrorMessageText(in.pm, MSG_NONCE, 0), "NONCE ERROR");
}

TEST(Analyser, ValuesOfStatements) {
  kt::Inst in;
  struct Case {
    const char* line;
    const char* name;
    const char* value;
  } cases[] = {
      {"R←2×3+4", "R", "I 14"},
      {"R←(2×3)+4", "R", "I 10"},
      {"R←1", "R", "B 1"},
      {"R←2", "R", "I 2"},
      {"R←⍳3", "R", "A[3]1 2 3"},
      {"A←1 ⋄ B←2 ⋄ C←3", "C", "I 3"},
      {"R←A B C", "R", "I[3]1 2 3"},
      {"R←1 2 3 A", "R", "I[4]1 2 3 1"},
      {"R←(1 2 3)A", "R", "P[2](I[3]1 2 3)(B 1)"},
      {"R←'AB' 'C'", "R", "P[2](C[2]AB)(C C)"},
      {"R←A (B C) 4", "R", "P[3](B 1)(I[2]2 3)(I 4)"},
      {"R←1 2+3", "R", "I[2]4 5"},
      {"R←1 2 3,A B", "R", "I[5]1 2 3 1 2"},
      {"(X Y)←1 0", "X", "I 1"},
      {"(X Y)←5", "Y", "I 5"},
      {"(X Y)←'AB' 7", "X", "C[2]AB"},
      {"(X)←1 2", "X", "I[2]1 2"},
      {"(X (Y))←3 4", "Y", "I 4"},
      {"L1: R←7", "R", "I 7"},
      {"R←5 ⋄ R←R+1", "R", "I 6"},
      {"R←2147483647+1", "R", "F 2147483648"},
      // Long strands grow their vector in place.
      {"R←A B A B A B A B A B A B A B A B A B A B A B A B A B A B A B A B A B A B A B", "R",
       "I[38]1 2 1 2 1 2 1 2 1 2 1 2 1 2 1 2 1 2 1 2 1 2 1 2 1 2 1 2 1 2 1 2 1 2 1 2 1 2"},
      {"R←(A B) 'C' A B A B A B A B A B A B A B A B A B A B 3", "R",
       "P[23](I[2]1 2)(C C)(B 1)(I 2)(B 1)(I 2)(B 1)(I 2)(B 1)(I 2)(B 1)(I 2)(B 1)(I 2)(B 1)(I 2)(B 1)(I 2)(B 1)(I "
       "2)(B 1)(I 2)(I 3)"},
  };
  for (const Case& c : cases) {
    Result r = RunLine(in.pm, c.line);
    EXPECT_EQ(r.msg, 0) << c.line;
    EXPECT_EQ(ShowName(in.pm, c.name), c.value) << c.line;
  }
  // An unassigned value is kept (and shown); an assigned one is not.
  testing::internal::CaptureStdout();
  RunLine(in.pm, "1 2 3");
  RunLine(in.pm, "Q←4");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1 2 3\n");
  EXPECT_EQ(Show(in.pm, in.pm->an.lastvalue), "I[3]1 2 3");
}

TEST(Analyser, SystemVariableAssignment) {
  kt::Inst in;
  PMR* pm = in.pm;
  int16_t pw = pm->sv->pw;
  for (const char* ignored : {"⎕PW←20", "⎕PW←255", "⎕PW←'A'", "⎕PW←80 81"}) {
    EXPECT_EQ(RunLine(pm, ignored).msg, 0) << ignored;
    EXPECT_EQ(pm->sv->pw, pw) << ignored;
  }
  EXPECT_EQ(RunLine(pm, "⎕PW←80").msg, 0);
  EXPECT_EQ(pm->sv->pw, 80);
  EXPECT_EQ(Show(pm, *W32(pm->heap.AST, SV_PW)), "I 80");
  EXPECT_EQ(RunLine(pm, "⎕io←0 ⋄ R←⍳3").msg, 0);
  EXPECT_EQ(ShowName(pm, "R"), "A[3]0 1 2");
  EXPECT_EQ(RunLine(pm, "⎕AI←1").msg, 0) << "a computed system variable is left alone";
  EXPECT_EQ(kt::CheckHeap(pm), "");
}

// Every live object's reference count equals the references the workspace holds to it.
std::string CheckCounts(PMR* pm) {
  std::map<int32_t, int> refs;
  auto add = [&](int32_t r) {
    if (r > 0) ++refs[r];
  };
  refs[0] = refs[1] = refs[2] = 1;
  add(pm->an.lastvalue);
  add(pm->an.lineri);
  add(pm->err->emri);  // the recorded ⎕EM and ⎕ES text
  add(pm->err->esri);
  for (int32_t k = 0; k < 11; ++k) add(*W32(pm->heap.AST, 336 + 28 * k));
  for (int c = 0; c < 54; ++c)
    for (int32_t off = *W32(pm->heap.AST, 112 + 4 * c); off; off = *W32(pm->heap.AST + off, 4))
      add(*W32(pm->heap.AST, off));
  for (int32_t i = 1; i <= pm->heap.stacktop; ++i) add(StackSlot(pm, i));
  for (uint8_t* p = pm->heap.AM; p < pm->heap.ALM; p += Blk(p)->size) {
    MEntry* h = Blk(p);
    if (h->owner <= 2) continue;
    switch (h->type) {
      case XPTR:
        for (int32_t k = 0; k < std::max(h->nelm, 1); ++k) add(*W32(h->data(), 4 * k));
        break;
      case XDFD:
        if (CountedMark(h->rank)) add(h->nelm);
        if (CountedMark(h->flag1)) add(*W32(p, 16));
        if (CountedMark(h->flag2)) add(*W32(p, 20));
        add(*W32(p, 24));
        break;
      case XCDS:
        for (int32_t off = 14; off < 16 + h->nelm;) {
          int k = p[off] & 15;
          if (k == 4) add(TokenValue(p + off + 2));
          off += k == 2 || k == 4 ? 8 : k == 14 ? (p[off] | p[off + 1] << 8) >> 4 : 2;
        }
        break;
      case XDFS:  // labels, header names and the lines of a defined function
        for (int32_t k = 0; k < h->nelm + 2 && 44 + 4 * k + 4 <= int64_t(h->size); ++k) add(*W32(p, 44 + 4 * k));
        break;
      case XSYN: {
        std::vector<int32_t> v;
        SyntaxStateRefs(p + kStateAt, v);
        for (int32_t r : v) add(r);
        for (int32_t k = 0; k < h->nelm; ++k) add(*W32(p, kIndexAt + 4 * k));
        add(*W32(p, kTableAt));
        break;
      }
      case XERR: {  // the suspended line and the level's ⎕EM
        std::vector<int32_t> v;
        SyntaxStateRefs(p + kStateAt, v);
        for (int32_t r : v) add(r);
        add(*W32(p, kErLine));
        add(*W32(p, EventAt(p)));
        break;
      }
      default: break;
    }
  }
  std::string bad;
  for (uint8_t* p = pm->heap.AM; p < pm->heap.ALM; p += Blk(p)->size) {
    int32_t r = Blk(p)->owner;
    if (r < 0) continue;
    int32_t count = RiEnt(pm, r)->count;
    if (count == -1) continue;
    if (count != refs[r])
      bad += "ri " + std::to_string(r) + " type " + std::to_string(Blk(p)->type) + " count " + std::to_string(count) +
             " held " + std::to_string(refs[r]) + "; ";
  }
  return bad;
}

TEST(Analyser, ReferenceCountsBalance) {
  kt::Inst in("256k");
  const char* lines[] = {
      "A←1 2 3",
      "B←A",
      "A←A+1",
      "C←A B",
      "C←C",
      "D←1 2 3 A",
      "(E F)←A B",
      "(E F)←1 2",
      "E F",
      "⍳4",
      "X←'IT''S'",
      "X X X",
      "(2×3)+4",
      "+/⍳5",
      "A+.×B",
      "+/[1]A",
      "⌽[1]A",
      "⍴[1]A",
      "A[2]",
      "A[1;]",
      "(A B)←1 2 3",
      "UNDEFINED",
      "1E400",
      "'ABC",
      "X←",
      "2+3)",
      "(2+3",
      "A B UNDEFINED",
      "1 2 (3 4) 5",
      "L:A←5",
      "A B A B A B A B A B A B A B A B A B A B A B (A B) A B A B A B A B A B A B 1 2 3",
      "→0",
      "A⋄B⋄C",
      "⍝ comment",
      "A B ⍝ comment",
      "(A (B C))",
      "2147483647+1",
      "+←3",
      "÷A B",
      "(A 1)←2",
      "R←A B C D E F",
      "(((1)))",
      "f¨¨A",
      "A+/B",
      "1 2 3 f/ 4",
      "(+/)A",
      // Selective specification, its errors, and values shared with other names.
      "S←1 2 3 4",
      "T←S",
      "(2↑S)←9",
      "(S[2 2])←5 6",
      "(2↑S)←1 2 3",
      "(2 2⍴S)←⍳6",
      "(-S)←1",
      "N←1 (2 3) 'ab'",
      "O←N",
      "(2 1⊃N)←0",
      "(2⊃N)←'XYZ'",
      "(∊N)←⍳6",
      "(1↑2⊃N)←7",
      "((⍳0)⊃2⊃N)←S",
      "(5⊃N)←0",
      "((S∊5 6)/S)←0",
      "(1 1⍉2 2⍴S)←0",
      "(⌽[1]2 2⍴S)←0",
      "(S[9])←0",
      "N←O",
      "(∊N)←'abcdef'",
      "(0 2 0/∊N)←8 9",
      "(2↑S)←",
      "S←⍳4",
      "(⌽S)←S",
      // Operators applying a defined or derived operand through the analyser.
      "⎕FX 'Z←L DF R' 'Z←L R'",
      "A DF¨B",
      "DF/A",
      "DF\\A",
      "A∘.DF B",
      "A +.DF B",
      "A DF.+ B",
      "+/¨A B",
      "DF/¨A B",
      "⍎¨'A' 'B'",
      "(⍳0)∘.(+/)¨⍳0",
      "A DF¨⍳3",
      "DF¨/A",
  };
  // The check itself sees one reference too many.
  RunLine(in.pm, "A←1 2 3");
  RiTake(in.pm, ValueOf(in.pm, "A"), nullptr);
  EXPECT_NE(CheckCounts(in.pm), "");
  RiDrop(in.pm, ValueOf(in.pm, "A"));
  for (int round = 0; round < 3; ++round)
    for (const char* line : lines) {
      RunLine(in.pm, line);
      // A failed line leaves only its suspension.
      for (int32_t i = 1; i <= in.pm->heap.stacktop; ++i)
        EXPECT_EQ(Blk(RiAddr(in.pm, StackSlot(in.pm, i)))->type, XERR) << line;
      EXPECT_EQ(kt::CheckHeap(in.pm), "") << line;
      EXPECT_EQ(CheckCounts(in.pm), "") << line;
    }
}

TEST(ExecutionStack, GrowsShrinksAndHandsOver) {
  kt::Inst in;
  PMR* pm = in.pm;
  SyntaxState s{};
  s.mode = 'V';
  for (int i = 0; i < 127; ++i) PushSyn(pm, s);
  EXPECT_EQ(StackCapacity(pm), 128);
  PushSyn(pm, s);
  EXPECT_EQ(StackCapacity(pm), 256) << "the 128th element grows the stack";
  EXPECT_EQ(Blk(pm->heap.ASTK)->size, 1056u);
  Descriptor* d = pm->desc->left;
  while (pm->heap.stacktop > 0) PopArg(pm, d);
  EXPECT_EQ(StackCapacity(pm), 128) << "more than 255 unused slots shrink it";
  EXPECT_EQ(PeekArg(pm, d), 0);
  EXPECT_EQ(d->stacksize, 0);
  // A bracket element for three positions is 100 bytes, and popsynser hands its values over.
  uint8_t* v = AllocArray(pm, 1, 0, XI);
  int32_t val = Owner(v);
  s.right = val;
  s.right_mark = 'y';
  uint8_t* e = PushSyn(pm, s, 3);
  EXPECT_EQ(Blk(e)->type, XSYN);
  EXPECT_GE(Blk(e)->size, 100u);
  SyntaxState got{};
  popsynser(pm, &got);
  EXPECT_EQ(got.right, val);
  EXPECT_EQ(RiCount(pm, val), 1) << "releasing the popped element did not free the value";
  RiDrop(pm, val);
  EXPECT_EQ(pm->heap.stacktop, 0);
  EXPECT_EQ(kt::CheckHeap(pm), "");
  EXPECT_THROW(StackTop(pm), AplSignal);
}

// A function frame is pushed from the top of the heap, where old bytes lie, or through the general
// allocator: either way everything but its saved state and the slots its caller fills reads zero,
// the last slot included (a function of a namespace leaves it for its caller's table).
TEST(ExecutionStack, FunctionFramesHoldNoOldBytesOnEitherPath) {
  kt::Inst in;
  PMR* pm = in.pm;
  SyntaxState s{};
  s.mode = 'V';
  s.call_pos = 0x1234567;
  for (bool general : {false, true}) {
    for (int32_t n : {0, 1, 2, 3, 4, 5, 7, 12, 40}) {
      uint8_t* old = AllocArray(pm, 1024, 1, XC);
      memset(Blk(old)->data(), 0xA5, 1024);
      RiDrop(pm, Owner(old));
      pm->heap.reservefree = general;  // no block from the top: the general allocator's path
      uint8_t* e = PushXfn(pm, s, n);
      pm->heap.reservefree = false;
      int32_t used = n > 0 ? n - 1 : 0;
      memset(e + kFrLocal0, 0x5A, 12 * size_t(used));
      std::string where = (general ? "general path, " : "top of the heap, ") + std::to_string(n) + " slots";
      ASSERT_GE(Blk(e)->size, uint32_t(116 + 12 * n)) << where;
      EXPECT_EQ(Blk(e)->type, XXFN) << where;
      EXPECT_EQ(memcmp(e + kStateAt, &s, sizeof s), 0) << where;
      for (uint32_t k = 8; k < Blk(e)->size; ++k) {
        bool filled = k == 12 || (k >= uint32_t(kStateAt) && k < uint32_t(kStateAt) + sizeof s) ||
                      (k >= uint32_t(kFrLocal0) && k < uint32_t(kFrLocal0 + 12 * used)) || (k >= 100 && k < 104);
        if (!filled) {
          ASSERT_EQ(e[k], 0) << where << ", byte " << k;
        }
      }
      *W32(e, kFrLocals) = 0;
      PopRelease(pm);
    }
  }
  EXPECT_EQ(pm->heap.stacktop, 0);
  EXPECT_EQ(kt::CheckHeap(pm), "");
}

// A call's frame is pushed from the top of the heap, freed in place at the return and a local's
// simple value freed at once; with the free trace on, every block goes the general allocator's
// way instead. Both give the same values, leave the same names and a sound heap, and an error at
// the return or a suspension cut back leaves nothing behind on either.
TEST(ExecutionStack, CallsAgreeOnTheShortAndGeneralPaths) {
  const char* defs[] = {
      "⎕FX 'Z←FIB N' '→(N<2)/L' 'Z←(FIB N-1)+FIB N-2' '→0' 'L:Z←N'",
      "⎕FX 'Z←PWF N;⎕PW' '⎕PW←40+N' '→(N=0)/E' 'Z←(PWF N-1),⎕PW' '→0' 'E:Z←⎕PW'",
      "⎕FX 'Z←NEST N;A;B' 'A←N (N+1)' 'B←2×N' 'Z←⍳0' '→(N=0)/0' 'Z←A,NEST N-1'",
      "⎕FX 'Z←L DY R' 'Z←L-R'",
      "⎕FX 'Z←(F TWICE) R' 'Z←F F R'",
      "⎕FX 'Z←L (F AT G) R' '→(R=0)/E' 'Z←L F (L F AT G R-1) G R' '→0' 'E:Z←0'",
      "⎕FX 'Z←NIL' 'Z←FIB 6'",
      "⎕FX 'Z←DEEP N' '→(N=0)/E' 'Z←1+DEEP N-1' '→0' 'E:Z←⍴⎕LC'",
      "⎕FX 'R←BAD X' '⎕FX ''R'' ''1'''",
      "⎕FX 'Z←L DOWN R' '→(R=0)/E' 'Z←L+L DOWN R-1' '→0' 'E:Z←G'",
  };
  struct Case {
    const char* line;
    int msg;
  };
  const Case cases[] = {
      {"R←FIB 10", 0},           {"R←PWF 2", 0},          {"R←NEST 2", 0},     {"R←DY/10 2 3", 0},
      {"R←2 DY/4 5 6", 0},       {"R←(FIB TWICE) 5", 0},  {"R←2 DY AT× 3", 0}, {"R←NIL", 0},
      {"R←⍎'FIB 7'", 0},         {"R←'0' ⎕EA 'DY 1'", 0}, {"R←DEEP 300", 0},   {"R←1+BAD 2", MSG_SYNTAX},
      {"R←2 DOWN 3", MSG_VALUE},
  };
  std::map<std::string, std::string> seen;
  for (bool general : {false, true}) {
    kt::Inst in("1m");
    PMR* pm = in.pm;
    // What the lines and the free trace show is not looked at.
    auto run = [&](const std::string& line, bool traced) {
      testing::internal::CaptureStdout();
      if (traced) pm->trace |= TR_FREE;
      Result r = RunLine(pm, line);
      pm->trace &= ~TR_FREE;
      testing::internal::GetCapturedStdout();
      return r.msg;
    };
    for (const char* d : defs) ASSERT_EQ(run(d, false), 0) << d;
    for (const Case& c : cases) {
      std::string where = std::string(general ? "general: " : "short: ") + c.line;
      ASSERT_EQ(run("R←'before'", false), 0);
      EXPECT_EQ(run(c.line, general), c.msg) << where;
      // A suspension goes with everything above the one before it.
      if (c.msg) {
        EXPECT_EQ(run("→", general), 0) << where;
      }
      std::string after = ShowName(pm, "R") + " PW " + std::to_string(pm->sv->pw) + " stack " +
                          std::to_string(pm->heap.stacktop) + " names " + ShowName(pm, "N") + ShowName(pm, "A");
      if (general) EXPECT_EQ(after, seen[c.line]) << where;
      else seen[c.line] = after;
      EXPECT_EQ(kt::CheckHeap(pm), "") << where;
    }
  }
  EXPECT_EQ(seen["R←FIB 10"].substr(0, 5), "I 55 ");
}

TEST(Dispatch, PrimitiveTraceAndPendingInterrupt) {
  kt::Inst in;
  in.pm->trace |= TR_PRIMITIVE;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunLine(in.pm, "R←1+2×3").msg, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), C1ToUtf8(C1("AN ×\nAN +\n")));
  in.pm->trace &= ~TR_PRIMITIVE;
  // An interrupt pending when a call returns is signalled there.
  in.pm->pt->flags |= SF_INTERRUPT;
  EXPECT_EQ(RunLine(in.pm, "R←1+2").msg, MSG_INTERRUPT);
  EXPECT_EQ(in.pm->pt->flags & SF_INTERRUPT, 0);
  EXPECT_EQ(ShowName(in.pm, "R"), "I 7");
  EXPECT_EQ(kt::CheckHeap(in.pm), "");
}

TEST(ExecutionStack, ResultHeadersRoundTrip) {
  kt::Inst in;
  PMR* pm = in.pm;
  uint8_t* b = AllocArray(pm, 6, 2, XI);
  Blk(b)->dims()[0] = 2;
  Blk(b)->dims()[1] = 3;
  int32_t ri = Owner(b);
  DescribeRi(pm, pm->desc->result, ri);
  pm->desc->result->stacksize = 32 + 8;
  int32_t e = PushResult(pm, pm->desc->result);
  EXPECT_EQ(RiCount(pm, e), 1);
  EXPECT_EQ(Blk(TopElement(pm))->type, 20 + XI);
  Descriptor* d = pm->desc->left;
  memset(d, 0, 64);
  EXPECT_EQ(PeekArg(pm, d), e);
  EXPECT_EQ(pm->heap.stacktop, 1);
  EXPECT_EQ(PopArg(pm, d), e);
  EXPECT_EQ(d->ri, ri);
  EXPECT_EQ(d->type, XI);
  EXPECT_EQ(d->rank, 2);
  EXPECT_EQ(d->nelm, 6);
  EXPECT_EQ(d->dims[0], 2);
  EXPECT_EQ(d->dims[1], 3);
  EXPECT_EQ(pm->heap.stacktop, 0);
  RiDrop(pm, ri);
  EXPECT_EQ(kt::CheckHeap(pm), "");
}

TEST(Dispatch, TableRowsAndFlags) {
  DispatchInitTable();
  auto row = [](const char* u) { return PrimRow(uint8_t(C1(u)[0])); };
  EXPECT_EQ(row("~"), 0);
  EXPECT_EQ(row("⍴"), 31);
  EXPECT_EQ(row("⊖"), 33);
  EXPECT_EQ(row("⌹"), 47);
  EXPECT_EQ(row("⌿"), 81);
  EXPECT_EQ(row("."), 82);
  EXPECT_EQ(PrimRow('x'), kDefinedRow);
  EXPECT_EQ(PrimRow('A'), 55);
  EXPECT_EQ(PrimRow('W'), 77);
  EXPECT_EQ(row("#"), kNoPrimitive);
  EXPECT_EQ(PrimTable[31].entry, &Shape);
  EXPECT_EQ(PrimTable[kPrimRows + 31].flags, 0x20Cu);
  EXPECT_EQ(PrimTable[kPrimRows + 81].flags, 0x007u);
  EXPECT_EQ(PrimTable[kPrimRows + 29].entry, &Catenate);
  EXPECT_EQ(PrimTable[kPrimRows + 36].flags, 0x26Cu);
  EXPECT_EQ(PrimTable[77].flags, 0x148u);
  EXPECT_EQ(PrimTable[kPrimRows + 84].entry, &NotPrimitive);
}

}  // namespace

namespace {

// Selective specification: the analyser's walk through a target, the values it leaves, its
// errors, and the references it keeps.
TEST(Analyser, SelectiveSpecificationTrace) {
  kt::Inst in;
  ASSERT_EQ(RunLine(in.pm, "M←1 2 3").msg, 0);
  struct Case {
    const char* line;
    const char* steps;
  } cases[] = {
      // The ')' is read twice: the walk finds a function, and the target is read again in mode R.
      {"(2↑M)←9",
       "0:23. ..... | 0:0y ..... | 1:20← ....y | 13:29) ...←y | 13:29) ...←y | 0:22. ..... | 0:0x ..... | 1:20↑ ....y "
       "| 2:23. ...↑y | 2:0y ...↑y | 5:30( y..↑y | 1:30( ....y | 1:35. ....y"},
      // An indexed name is the target too; its positions are indexed.
      {"(M[2])←5",
       "0:23. ..... | 0:0y ..... | 1:20← ....y | 13:29) ...←y | 13:29) ...←y | 0:27] ..... | 0:23. ..... | 0:0y ..... "
       "| 1:28[ ....y | 11:22. ..... | 11:0x ..... | 1:30( ....y | 1:35. ....y"},
  };
  for (const Case& c : cases) {
    Result r;
    std::string got = Join(Trace(in.pm, c.line, &r));
    EXPECT_EQ(got, c.steps) << c.line << "  (error " << r.msg << "," << r.detail << ")";
    EXPECT_EQ(in.pm->heap.stacktop, 0) << c.line;
  }
}

}  // namespace

namespace {

TEST(Analyser, SelectiveSpecificationValues) {
  kt::Inst in;
  struct Case {
    const char* line;
    const char* name;
    const char* value;
  } cases[] = {
      {"X←1 2 3 4 ⋄ (2↑X)←9", "X", "I[4]9 9 3 4"},
      {"X←1 2 3 4 ⋄ (6↑X)←⍳6", "X", "I[4]1 2 3 4"},
      {"X←1 2 3 4 ⋄ (¯2↓X)←0", "X", "I[4]0 0 3 4"},
      {"X←1 2 3 4 ⋄ (X[2 2])←5 6", "X", "I[4]1 6 3 4"},
      {"X←1 0 1 ⋄ (1↑X)←5", "X", "I[3]5 0 1"},
      {"X←1 2 3 ⋄ (2↑X)←'ab'", "X", "P[3](C a)(C b)(I 3)"},
      {"M←2 3⍴⍳6 ⋄ (,M)←6 5 4 3 2 1", "M", "I[2,3]6 5 4 3 2 1"},
      {"M←2 2⍴⍳4 ⋄ (1 1⍉M)←0", "M", "I[2,2]0 2 3 0"},
      {"M←2 2⍴⍳4 ⋄ (⍉M)←2 2⍴5 6 7 8", "M", "I[2,2]5 7 6 8"},
      {"M←2 3⍴⍳6 ⋄ (⊖M)←2 3⍴0", "M", "B[2,3]0 0 0 0 0 0"},
      {"M←2 3⍴⍳6 ⋄ (⌽[1]M)←2 3⍴7 8 9", "M", "I[2,3]7 8 9 7 8 9"},
      {"X←⍳4 ⋄ (1⌽X)←5 6 7 8", "X", "I[4]8 5 6 7"},
      {"X←⍳4 ⋄ (2 2⍴X)←2 1 2⍴0", "X", "B[4]0 0 0 0"},
      {"X←⍳4 ⋄ (1 0 1 0/X)←0", "X", "I[4]0 2 0 4"},
      {"X←⍳3 ⋄ (1 0 1 1\\X)←9 8 7 6", "X", "I[3]9 7 6"},
      {"X←⍳3 ⋄ ((⊂2 1)⌷X)←0", "X", "I[3]0 0 3"},
      {"X←1 2 3 4 5 6 ⋄ ((X∊5 6)/X)←0", "X", "I[6]1 2 3 4 0 0"},
      {"X←1 (2 3) 4 ⋄ (↑X)←'x'", "X", "P[3](C x)(I[2]2 3)(I 4)"},
      {"X←1 (2 3) 4 ⋄ (2⊃X)←'ABC'", "X", "P[3](B 1)(C[3]ABC)(I 4)"},
      {"X←1 (2 3) 4 ⋄ (2 1⊃X)←0", "X", "P[3](B 1)(I[2]0 3)(I 4)"},
      {"X←1 (2 3) 4 ⋄ (2⊃X)←5", "X", "I[3]1 5 4"},
      {"X←1 (2 3) 4 ⋄ (1↑2⊃X)←9", "X", "P[3](B 1)(I[2]9 3)(I 4)"},
      {"X←1 2 3 ⋄ ((⍳0)⊃X)←2 2⍴1", "X", "B[2,2]1 1 1 1"},
      {"X←1 (2 3) ⋄ ((⍳0)⊃2⊃X)←'AB'", "X", "P[2](B 1)(C[2]AB)"},
      {"X←(1 2) (3 4 5) 6 ⋄ (∊X)←⍳6", "X", "P[3](I[2]1 2)(I[3]3 4 5)(I 6)"},
      {"X←(1 2) (3 4 5) 6 ⋄ (∊1↓X)←0", "X", "P[3](I[2]1 2)(B[3]0 0 0)(B 0)"},
      {"X←(1 2) (3 4) ⋄ (2↑∊X)←'ab'", "X", "P[2](C[2]ab)(I[2]3 4)"},
      // Equal positions through ∊ keep their ravel order: the later one wins.
      {"X←(1 2) (3 4) ⋄ (0 2 0 1/∊X)←5 6 7", "X", "P[2](I[2]1 6)(I[2]3 7)"},
      {"⎕IO←0 ⋄ X←10 20 30 ⋄ (1⊃X)←0 ⋄ ⎕IO←1", "X", "I[3]10 0 30"},
      {"X←1 2 3 ⋄ R←(2↑X)←7", "R", "I 7"},
      {"M←2 2⍴⍳4 ⋄ (3⌷,M)←0", "M", "I[2,2]1 2 0 4"},
  };
  for (const Case& c : cases) {
    Result r = RunLine(in.pm, c.line);
    EXPECT_EQ(r.msg, 0) << c.line;
    EXPECT_EQ(ShowName(in.pm, c.name), c.value) << c.line;
    EXPECT_EQ(in.pm->heap.stacktop, 0) << c.line;
  }
  // Other holders of the old value never see the change.
  ASSERT_EQ(RunLine(in.pm, "A←1 2 3 ⋄ B←A ⋄ (1↑A)←100").msg, 0);
  EXPECT_EQ(ShowName(in.pm, "A"), "I[3]100 2 3");
  EXPECT_EQ(ShowName(in.pm, "B"), "I[3]1 2 3");
  ASSERT_EQ(RunLine(in.pm, "C←1 (2 3) ⋄ D←C ⋄ E←2⊃C ⋄ (2 1⊃C)←0").msg, 0);
  EXPECT_EQ(ShowName(in.pm, "C"), "P[2](B 1)(I[2]0 3)");
  EXPECT_EQ(ShowName(in.pm, "D"), "P[2](B 1)(I[2]2 3)");
  EXPECT_EQ(ShowName(in.pm, "E"), "I[2]2 3");
  ASSERT_EQ(RunLine(in.pm, "F←(1 2) 3 ⋄ G←F ⋄ (∊F)←'abc'").msg, 0);
  EXPECT_EQ(ShowName(in.pm, "G"), "P[2](I[2]1 2)(I 3)");
  // The value may be the target itself.
  ASSERT_EQ(RunLine(in.pm, "H←1 2 3 ⋄ (⌽H)←H").msg, 0);
  EXPECT_EQ(ShowName(in.pm, "H"), "I[3]3 2 1");
  // An assigned selective specification is not displayed.
  testing::internal::CaptureStdout();
  RunLine(in.pm, "(1↑H)←0");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Analyser, SelectiveSpecificationErrors) {
  kt::Inst in;
  ASSERT_EQ(RunLine(in.pm, "X←1 2 3 4 ⋄ N←1 (2 3) ⋄ Y←5").msg, 0);
  const ErrorCase cases[] = {
      {"(2↑X)←1 2 3", MSG_LENGTH, 0},     {"(2 2⍴X)←⍳6", MSG_RANK, 0},   {"(2↑X)←2 2⍴1", MSG_RANK, 0},
      {"(-X)←5", MSG_DOMAIN, 0},          {"(1+X)←5", MSG_DOMAIN, 0},    {"(2↑X,X)←5", MSG_DOMAIN, 0},
      {"(-[1]X)←1", MSG_AXIS, 0},         {"(2↑X Y)←5", MSG_SYNTAX, 2},  {"(2↑3)←5", MSG_SYNTAX, 3},
      {"(2↑Y←X)←1", MSG_SYNTAX, 4},       {"(2↑X+1)←5", MSG_SYNTAX, 3},  {"(2↑UNDEFINED)←1", MSG_VALUE, 1},
      {"(5⊃X)←0", MSG_INDEX, 0},          {"(2 1⊃X)←0", MSG_RANK, 0},    {"('a'⊃X)←0", MSG_DOMAIN, 0},
      {"(2↑X)←", MSG_SYNTAX, 2},          {"(2↑X", MSG_SYNTAX, 2},       {"(X[5])←0", MSG_INDEX, 0},
      {"(1 1 1 1 1/X)←0", MSG_LENGTH, 0}, {"(2↑X)[1]←0", MSG_SYNTAX, 3}, {"((2↑X))←0", MSG_SYNTAX, 3},
  };
  for (const ErrorCase& c : cases) ExpectError(in.pm, c);
  // A failed specification changes nothing.
  EXPECT_EQ(ShowName(in.pm, "X"), "I[4]1 2 3 4");
  EXPECT_EQ(ShowName(in.pm, "N"), "P[2](B 1)(I[2]2 3)");
}

}  // namespace

namespace {

// An error element keeps the failing line; releasing the element releases the line with it.
TEST(ExecutionStack, ErrorElementReleasesItsLine) {
  kt::Inst in;
  ASSERT_EQ(RunLine(in.pm, "⎕FX 'F' '1÷0'").msg, 0);
  EXPECT_EQ(RunLine(in.pm, "F").msg, MSG_DOMAIN);
  ASSERT_EQ(in.pm->heap.stacktop, 2);
  uint8_t* top = TopElement(in.pm);
  ASSERT_EQ(Blk(top)->type, XERR);
  UnwindStack(in.pm, 1);
  eres(in.pm, 0);
  EXPECT_EQ(CheckCounts(in.pm), "");
  EXPECT_EQ(kt::CheckHeap(in.pm), "");
}

}  // namespace

namespace {

// Makes `name` an unresolved name that refers to entry `target` of the main symbol table.
void LinkName(PMR* pm, const std::string& name, int32_t target) {
  ASSERT_EQ(RunLine(pm, name + "←0").msg, 0);
  int32_t entry = EntryOf(pm, name);
  RiDrop(pm, *W32(pm->heap.AST, entry));
  uint8_t* u = GETSPACE(pm, 192);
  ASSERT_NE(u, nullptr);
  memset(u + 8, 0, Blk(u)->size - 8);
  Blk(u)->type = XUNR;
  int32_t ri = Owner(u);
  *W32(u, 56) = 1;  // associated
  *W32(u, 176) = Owner(pm->heap.AST);
  RiTake(pm, Owner(pm->heap.AST), nullptr);
  *W32(u, 180) = target;
  *W32(pm->heap.AST, entry) = ri;
  pm->heap.AST[entry + 16] = NC_EXT_UNRES;
}

TEST(Dispatch, CallsFollowChainsOfUnresolvedNames) {
  kt::Inst in;
  ASSERT_EQ(RunLine(in.pm, "⎕FX 'R←G Y' 'R←Y+1'").msg, 0);
  ASSERT_EQ(RunLine(in.pm, "⎕FX 'R←K' 'R←7'").msg, 0);
  LinkName(in.pm, "H", EntryOf(in.pm, "G"));
  LinkName(in.pm, "H2", EntryOf(in.pm, "H"));
  LinkName(in.pm, "L", EntryOf(in.pm, "K"));
  ASSERT_EQ(RunLine(in.pm, "R←H 5").msg, 0);
  EXPECT_EQ(ShowName(in.pm, "R"), "I 6");
  ASSERT_EQ(RunLine(in.pm, "R←H2 H2 1").msg, 0);
  EXPECT_EQ(ShowName(in.pm, "R"), "I 3");
  ASSERT_EQ(RunLine(in.pm, "R←L").msg, 0);
  EXPECT_EQ(ShowName(in.pm, "R"), "I 7");
  // A chain that comes back to itself is too long.
  LinkName(in.pm, "Q", 0);
  *W32(RiAddr(in.pm, ValueOf(in.pm, "Q")), 180) = EntryOf(in.pm, "Q");
  Result r = RunLine(in.pm, "Q 1");
  EXPECT_EQ(r.msg, MSG_SYSTEM_LIMIT);
  EXPECT_EQ(r.detail, 7);
  // Nothing of the call is left but the line's suspension.
  ASSERT_EQ(in.pm->heap.stacktop, 1);
  EXPECT_EQ(Blk(TopElement(in.pm))->type, XERR);
  EXPECT_EQ(kt::CheckHeap(in.pm), "");
}

}  // namespace
