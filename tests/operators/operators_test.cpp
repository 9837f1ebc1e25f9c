// Operators: values the display does not show (types, empty results' prototypes), the heap after
// errors inside operand applications, and the scan kernels against the reduction of each prefix;
// defined operands suspended, resumed and abandoned without leaving references behind.
#include "aplsignal.h"
#include "host.h"
#include "layout.h"
#include "objects.h"
#include "operator.h"
#include "pmr.h"
#include "errorstate.h"
#include "refs.h"

namespace {

using namespace at;

// A value with its prototype when it is empty: "P[0]<proto>".
std::string ShowP(PMR* pm, int32_t ri) {
  std::string s = Show(pm, ri);
  uint8_t* b = RiAddr(pm, ri);
  if (Blk(b)->type == XPTR && Blk(b)->nelm == 0) s += "<" + Show(pm, *W32(Blk(b)->data(), 0)) + ">";
  return s;
}

struct Case {
  const char* line;
  const char* want;
};

void RunTable(PMR* pm, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Result r = RunLine(pm, std::string("Z←") + c.line);
    std::string got = r.msg ? "error " + std::to_string(r.msg) : ShowP(pm, ValueOf(pm, "Z"));
    EXPECT_EQ(got, c.want) << c.line;
    EXPECT_EQ(kt::CheckHeap(pm), "") << c.line;
  }
}

TEST(Operators, TypesAndEmptyResults) {
  kt::Inst in;
  ASSERT_EQ(RunLine(in.pm, "E←0/1 ⋄ N←1 0/(1 2)(3 4) ⋄ NE←0/N ⋄ C←0/'a'").msg, 0);
  RunTable(in.pm, {
                      // Identities of empty axes and their types.
                      {"+/E", "B 0"},
                      {"×/E", "B 1"},
                      {"⌈/E", "F -1.7976931348623157e+308"},
                      {"</E", "B 0"},
                      {",/E", "P (I[0])"},
                      {"⌽/E", "B 0"},
                      // Nested arguments: the identity keeps the prototype's structure.
                      {"+/NE", "P (B[2]0 0)"},
                      {"×/NE", "P (B[2]1 1)"},
                      // Each on empty arguments.
                      {"+¨E", "B[0]"},
                      {"⍴¨NE", "P[0]<I[1]0>"},
                      {"⍴¨0/'ab' 'cde'", "P[0]<I[1]0>"},
                      {"+¨NE", "P[0]<B[2]0 0>"},
                      {"1 2+¨NE", "error 10"},
                      // Overflow and real results are kept in the simplest type.
                      {"+/2147483647 1", "F 2147483648"},
                      {"+/1.5 1.5", "I 3"},
                      {"2⊥32/1", "F 4294967295"},
                      {"1 2∘.+2147483647", "F[2]2147483648 2147483649"},
                      // Replicate of nested items and fills.
                      {"1 ¯1/N,N", "error 10"},
                      {"2/N", "P[2](I[2]1 2)(I[2]1 2)"},
                      {"1 ¯1 1/(1 2)(3 4)", "P[3](I[2]1 2)(I[2]0 0)(I[2]3 4)"},
                      {"0/C", "C[0]"},
                      {"1 0 1\\N,N", "P[3](I[2]1 2)(I[2]0 0)(I[2]1 2)"},
                  });
}

// The linear scans agree with reducing each prefix.
TEST(Operators, ScansMatchPrefixReductions) {
  kt::Inst in;
  const char* data[] = {"1 0 0 1 1 0 1 0 0 0 1", "3 1 4 1 5 9 2 6", "2.5 ¯1 0 3.25 3.25 7"};
  const char* fns[] = {"+", "-", "×", "⌈", "⌊", "<", "≤", "=", "≥", ">", "≠", "^", "∨", "|", "*", "!"};
  for (const char* d : data)
    for (const char* f : fns) {
      std::string line = std::string("S←") + f + "\\V←" + d;
      Result r = RunLine(in.pm, line);
      if (r.msg) continue;  // outside the function's domain for this data
      int32_t S = ValueOf(in.pm, "S");
      int64_t n = Blk(RiAddr(in.pm, S))->nelm;
      for (int64_t k = 1; k <= n; ++k) {
        std::string pre = std::string("P←") + f + "/" + std::to_string(k) + "↑V";
        // Without take, reduce a replicated prefix.
        std::string mask;
        for (int64_t j = 0; j < n; ++j) mask += j < k ? "1 " : "0 ";
        ASSERT_EQ(RunLine(in.pm, std::string("P←") + f + "/(" + mask + ")/V").msg, 0) << pre;
        double a = ArrayView(in.pm, S).real(k - 1), b = ArrayView(in.pm, ValueOf(in.pm, "P")).real(0);
        EXPECT_DOUBLE_EQ(a, b) << f << "\\" << d << " at " << k;
      }
    }
  EXPECT_EQ(kt::CheckHeap(in.pm), "");
}

// An error inside an operand application leaves nothing behind.
TEST(Operators, ErrorsInsideOperandsReleaseTheWork) {
  kt::Inst in;
  ASSERT_EQ(RunLine(in.pm, "N←(1 2)(3 4 5)(6 7)").msg, 0);
  const char* lines[] = {"2⊥¨(1 2)'ab'", "(1 2)(3 4)⊥¨(1 2)(1 2 3)", "(2 3)(4 5 6)∘.⊥(1 2)(1 2 3)", "+/¨(1 2)'ab'",
                         "2 3+.⊥(1 2)(3 4)"};
  for (const char* l : lines) {
    Result r = RunLine(in.pm, l);
    EXPECT_NE(r.msg, 0) << l;
    EXPECT_EQ(kt::CheckHeap(in.pm), "") << l;
  }
  EXPECT_EQ(RunLine(in.pm, "Z←2⊥¨N").msg, 0);
  EXPECT_EQ(ShowName(in.pm, "Z"), "I[3]4 25 19");
}

// A defined operand that fails stays suspended above the operator's saved loop; resuming it
// finishes the operator, and escaping or catching the error releases everything the loop held.
TEST(Operators, SuspendedOperandsGiveBackWhatTheyHold) {
  kt::Inst in("1m");
  const char* setup[] = {
      "⎕FX 'R←E B' 'R←÷B'",
      "⎕FX 'R←A F B' 'R←A÷B'",
      "⎕FX 'R←T B' 'R←E¨B'",
      "⎕FX 'R←Q B' '⎕ES 5 4'",
      "⎕FX 'R←U B' '⍎¨B' 'R←1' '→0' 'L:R←2'",
      "N←(1 0)(2 3)",
      "Z←0",
  };
  for (const char* l : setup) ASSERT_EQ(RunLine(in.pm, l).msg, 0) << l;
  testing::internal::CaptureStdout();
  RunLine(in.pm, "0");
  int32_t before = LiveObjects(in.pm);
  struct StackCase {
    const char* line;
    int msg;
    int32_t stack;  // operator states, frames and error elements left
  } cases[] = {
      {"Z←E¨1 0 2", MSG_DOMAIN, 3},
      {"B←4", 0, 3},
      {"→1", 0, 0},
      {"E¨1 0 2", MSG_DOMAIN, 3},
      {"→", 0, 0},
      {"T 1 0", MSG_DOMAIN, 4},
      {"→", 0, 0},
      {"F/1 2 0 4", MSG_DOMAIN, 3},
      {"B←1", 0, 3},
      {"→⍳0", 0, 0},
      {"1 0∘.F 1 0 2", MSG_DOMAIN, 3},
      {"→", 0, 0},
      {"1 2 F.× 1 0", MSG_DOMAIN, 4},
      {"→", 0, 0},
      {"F\\4 2 0", MSG_DOMAIN, 3},
      {"→", 0, 0},
      {"E¨¨N", MSG_DOMAIN, 4},
      {"B←2", 0, 4},
      {"→1", 0, 0},
      {"(E¨)¨N", MSG_DOMAIN, 4},
      {"E¨0", MSG_DOMAIN, 7},
      {"→", 0, 4},
      {"→", 0, 0},
      {"'0' ⎕EA 'E¨1 0'", 0, 0},
      {"⎕EC 'F/1 0'", 0, 0},
      {"Q¨1 2", MSG_DOMAIN, 1},
      {"→", 0, 0},
      {"⍎¨'1' '1÷0'", MSG_DOMAIN, 1},
      {"→", 0, 0},
      {"⍎¨'→1' '2'", 0, 0},
      {"U '→L' 1", 0, 0},
  };
  for (int round = 0; round < 2; ++round)
    for (const StackCase& c : cases) {
      Result r = RunLine(in.pm, c.line);
      EXPECT_EQ(r.msg, c.msg) << c.line;
      EXPECT_EQ(in.pm->heap.stacktop, c.stack) << c.line;
      EXPECT_EQ(kt::CheckHeap(in.pm), "") << c.line;
    }
  RunLine(in.pm, "0");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ShowName(in.pm, "Z"), "F[3]1 0.25 0.5") << out;
  EXPECT_EQ(LiveObjects(in.pm), before + (in.pm->err->emri > 0 ? 1 : 0)) << out;
}

// Recursion through an operand keeps the machine stack flat: every level is a stack element.
TEST(Operators, RecursionThroughAnOperandDoesNotUseTheMachineStack) {
  kt::Inst in("16m");
  ASSERT_EQ(RunLine(in.pm, "⎕FX 'Z←REC N' '→L×⍳N' 'Z←0' '→0' 'L:Z←1+⊃REC¨N-1'").msg, 0);
  Result r = RunOnSmallStack(in.pm, "R←REC 3000");
  EXPECT_EQ(r.msg, 0);
  EXPECT_EQ(ShowName(in.pm, "R"), "I 3000");
  EXPECT_EQ(in.pm->heap.stacktop, 0);
  EXPECT_EQ(kt::CheckHeap(in.pm), "");
}

}  // namespace

// f/¨ on simple items reduces each item in place: the values, the types they collapse to and
// the errors are those of a defined function doing the same reduction item by item, with the
// kernels of every instruction width the machine has.
TEST(Operators, ReduceEachMatchesReducingEachItem) {
  kt::Inst in;
  const char* fns[] = {"+/", "⌈/", "⌊/", "+⌿", "+/[1]"};
  const char* args[] = {
      "(1 2 3)(4 5)(,6)",  // ragged integers
      "(⍳0)(1 2)",
      "(0⍴0.5)(0⍴1)(,3)",  // empty items
      "(,1)(,0)(,5)",
      "(,1)(,0)",
      "(,2.5)(,7)",  // one element each
      "(1 0 1)(0 0)(9⍴1)(,1)",
      "(1 0)(0 0)",
      "(17⍴1 0 0)(8⍴1)",  // Booleans across bytes
      "5 (1 2) 0",
      "0 1 (1 0)",
      "2.5 (1 2)",  // simple scalars among the items
      "(2147483647 1)(1 2)",
      "(¯2147483648 ¯1)(,0)",  // sums at the edge of the integers
      "(2147483646 1)(¯2147483647 ¯1)",
      "(1.5 1.5)(0.1 0.2 0.3)",
      "(0.5 0.5)(2.5 2.5)",
      "(1E308 1E308)(1 2)",  // reals
      "(⍳5)(⍳1)(1↓⍳3)",
      "(¯3↑⍳2)(3⍴0.25)",                    // progressions and mixed types
      "(2 1 ¯1)(3 ¯3)(1 0)(,0)",            // integer items whose values are all 0 or 1
      "(9⍴2147483647)(8⍴¯5 7)(17⍴3 ¯1 4)",  // lengths around eight, values past the integers
      "(¯2147483648 ¯1)(7⍴¯2147483648)(16⍴¯9)",
      "(5-⍳4)(10-2×⍳6)(⍳1)(2147483647-⍳3)",  // progressions with negative steps
      "(1 2 3)(1 0 1)(9⍴1 0)(,5)(⍳4) 7 1",   // integers, Booleans, progressions and scalars mixed
      "(1+7|⍳20000)⍴¨⊂¯3+⍳9",                // more elements than one stretch between polls
      "(1+5|⍳17)⍴¨⊂⍳5",                      // batches of eight items and a few after
      "(⍳9)⍴¨⊂¯1+⍳9",
      "(⍳17)⍴¨⊂1 0 1",  // Boolean items of one element and of several
      "(63 64 65 1 2)⍴¨⊂1 1 0 1",
      "(⍳9),⊂'ab'",  // an item for the general path after a whole batch
      "(8⍴⊂1 2),(⊂1.5 2),⊂3",
      "(7⍴⊂1 2),(⊂2147483647 2147483647),7⍴⊂3",  // past the integers in the middle of a batch
      "(3⍴⊂1 2),(⊂20⍴¯2147483648),5⍴⊂1",
      "(2 2⍴⍳4)(1 2)",
      "(1 (2 3))(4 5)",
      "'ab' (1 2)",
      "(,'a')(1 2)",  // items for the general path
      "2 2⍴(1 2)(3 4 5)(,6)(7 8)",
      "⊂1 2 3",  // the argument's shape is kept
  };
  ASSERT_EQ(RunLine(in.pm, "⎕FX 'Z←RED R' 'Z←F R'").msg, 0);
  struct Widest {
    ~Widest() { gEachWidth = EachWidth::kWidest; }
  } restore;
  for (EachWidth width : {EachWidth::kAvx512, EachWidth::kAvx2, EachWidth::kPlain})
    for (const char* f : fns) {
      gEachWidth = width;
      ASSERT_EQ(RunLine(in.pm, std::string("⎕FX 'Z←F R' 'Z←") + f + "R'").msg, 0);
      for (const char* a : args) {
        auto run = [&](const std::string& line) {
          Result r = RunLine(in.pm, "Y←⎕EX 'Z' ⋄ Z←" + line);
          if (!r.msg) return ShowP(in.pm, ValueOf(in.pm, "Z"));
          RunLine(in.pm, "→");  // RED stays suspended
          return "error " + std::to_string(r.msg);
        };
        EXPECT_EQ(run(std::string(f) + "¨" + a), run(std::string("RED¨") + a))
            << f << "¨" << a << " width " << int(width);
        EXPECT_EQ(kt::CheckHeap(in.pm), "") << f << "¨" << a;
      }
    }
}
