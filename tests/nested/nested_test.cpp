// Search, grade, the nested primitives, roll and deal, driven through whole lines; every case
// also checks the workspace (reference counts and blocks) afterwards.
#include "aplsignal.h"
#include "host.h"
#include "layout.h"
#include "pmr.h"
#include "sysvarcache.h"
#include "refs.h"
#include "search_util.h"

namespace {

using namespace at;

struct Case {
  const char* line;   // statements; the value of Z is compared
  const char* value;  // Show() of Z, or "!n" for error message n
};

// "!n" for error message n (formatted directly: string concatenation here trips a bogus
// -Wrestrict in g++ 12).
std::string ErrorText(int msg) {
  char b[16];
  snprintf(b, sizeof b, "!%d", msg);
  return b;
}

void RunCases(const std::vector<Case>& cases, const char* ws = "64k") {
  kt::Inst in(ws);
  for (const Case& c : cases) {
    Result r = RunLine(in.pm, c.line);
    std::string got = r.msg ? ErrorText(r.msg) : ShowName(in.pm, "Z");
    EXPECT_EQ(got, c.value) << c.line;
    EXPECT_EQ(kt::CheckHeap(in.pm), "") << c.line;
    RunLine(in.pm, "⎕IO←1 ⋄ ⎕CT←1E¯13 ⋄ Z←0");
  }
}

TEST(Search, IndexOf) {
  RunCases({
      {"Z←'abcda'⍳'da'", "I[2]4 1"},
      {"Z←'abc'⍳'z'", "I 4"},
      {"Z←(⍳0)⍳5", "B 1"},
      {"⎕IO←0 ⋄ Z←((⍳1)+5)⍳5 6", "B[2]0 1"},
      {"⎕IO←0 ⋄ Z←'abcda'⍳'da'", "I[2]3 0"},
      {"Z←(⍳100)⍳50 200", "I[2]50 101"},
      {"Z←1 2 3⍳⍳0", "B[0]"},
      {"Z←10 20 30⍳20.0000000000001", "I 2"},
      {"⎕CT←0 ⋄ Z←10 20 30⍳20.0000000000001", "I 4"},
      {"Z←10 20 30⍳20.000000001", "I 4"},
      // The tolerance window on both sides, and signs never matching across zero.
      {"Z←1 2 3⍳2.0000000000001 1.9999999999999 0", "I[3]2 2 4"},
      {"Z←1E¯300 0 ¯1E¯300⍳¯1E¯300 0", "I[2]3 2"},
      {"Z←2.5 1.5 2.5 1.5⍳1.5 2.5 2.5000000000001 3", "I[4]2 1 1 5"},
      // Integer keys in a real table and real keys in an integer table.
      {"Z←1.5 2 3⍳3 2", "I[2]3 2"},
      {"Z←5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35⍳30.0000000000001 "
       "30.5",
       "I[2]26 32"},
      // First occurrence in a hashed table with repeats; negative keys are not their magnitudes.
      {"Z←(7 ¯3 7 3 ¯3 1 2 4 5 6 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 "
       "37)⍳3 ¯3 7 ¯7",
       "I[4]4 2 1 41"},
      {"A←¯2147483647-1 ⋄ Z←(1 2 3 4 5 6 7 8 9 A)⍳A 2147483647", "I[2]10 11"},
      {"Z←('ab' 'cd' 'ef' 'gh' 'ij' 'kl' 'mn')⍳⊂'ij'", "I 5"},
      {"Z←('ab' 'cd' 'ef' 'gh' 'ij' 'kl' 'mn')⍳⊂'IJ'", "I 8"},
      {"Z←(1 2)(3 4)(1 2)⍳(1 2)(3 4.00000000000001)(5 6)", "I[3]1 2 4"},
      {"Z←(1 'a')(2 'b')⍳(2 'b')(2 'a')", "I[2]2 3"},
      {"Z←1 'a' 2⍳'a' 2 'b'", "I[3]2 3 4"},
      {"Z←'abc'⍳1 2", "I[2]4 4"},
      {"Z←5⍳5", "!9"},
  });
}

// Real tables hashed by tolerance classes against a brute-force search: values clustered
// within the tolerance and around powers of two (the edges of the classes), both signs, keys
// just inside and just outside the tolerance; the large ⎕CT takes the sorted method.
TEST(Search, RealTablesAgreeWithBruteForce) {
#define MAKE "T←,(2*¯3+⍳12)∘.×1+1E¯14×¯3+⍳5 ⋄ K←,T∘.×1+1E¯13×¯1.5 ¯1 ¯0.99 0 0.99 1 1.5 ⋄ K←K,-K ⋄ T←T,-⌽T ⋄ "
#define CHECK "Z←((T⍳K)≡1++/^\\K∘.≠T),((K∊T)≡∨/K∘.=T),(K~T)≡(~∨/K∘.=T)/K"
  RunCases(
      {
          {MAKE CHECK, "B[3]1 1 1"},
          {MAKE "⎕CT←1E¯10 ⋄ " CHECK, "B[3]1 1 1"},
          {MAKE "⎕CT←0 ⋄ " CHECK, "B[3]1 1 1"},
          {MAKE "⎕CT←1E¯4 ⋄ " CHECK, "B[3]1 1 1"},
          {MAKE "Z←+/(T⍳K)≤⍴T", "I 576"},
      },
      "1m");
#undef MAKE
#undef CHECK
}

TEST(Search, MemberAndWithout) {
  RunCases({
      {"Z←3 4∊1 2 3", "B[2]1 0"},
      {"Z←'abc'∊'cab'", "B[3]1 1 1"},
      {"Z←1 0 1∊0 0", "B[3]0 1 0"},
      {"Z←1 0∊⍳0", "B[2]0 0"},
      {"Z←(⍳0)∊1 2", "B[0]"},
      {"Z←1.5 2.0000000000001 ¯2∊1 2 3", "B[3]0 1 0"},
      {"Z←'a' 1∊1 2", "B[2]0 1"},
      {"Z←(⊂1 2)∊(1 2)(3 4)", "B 1"},
      {"Z←1 2 3 2~2", "I[2]1 3"},
      {"Z←'hello'~'l'", "C[3]heo"},
      {"Z←5~⍳0", "I[1]5"},
      {"Z←(1 2)(3 4)~⊂3 4", "P[1](I[2]1 2)"},
      {"Z←(⊂1 2)~⊂1 2", "P[0]"},
      {"Z←1.5 2 2.5~2.5000000000001", "F[2]1.5 2"},
      {"Z←'abc'~1 2", "C[3]abc"},
      {"Z←(⍳3)~2", "I[2]1 3"},
  });
}

TEST(Grade, MonadicAndDyadic) {
  RunCases({
      {"Z←⍋3 1 2", "I[3]2 3 1"},
      {"Z←⍒3 1 2", "I[3]1 3 2"},
      {"Z←⍋2 1 2 1", "I[4]2 4 1 3"},
      {"Z←⍒2 1 2 1", "I[4]1 3 2 4"},
      {"Z←⍋0 1 0 1 1", "I[5]1 3 2 4 5"},
      {"Z←⍒0 1 0 1 1", "I[5]2 4 5 1 3"},
      {"Z←⍋⍳5", "A[5]1 2 3 4 5"},
      {"Z←⍒⍳5", "A[5]5 4 3 2 1"},
      {"⎕IO←0 ⋄ Z←⍒⍳5", "A[5]4 3 2 1 0"},
      {"⎕IO←0 ⋄ Z←⍋3 1 2", "I[3]1 2 0"},
      {"Z←⍋¯2.5 3 0 ¯7", "I[4]4 1 3 2"},
      {"Z←⍒¯2.5 3 0 ¯7", "I[4]2 3 1 4"},
      {"Z←⍒¯5 0 5", "I[3]3 2 1"},
      // The most negative integer, and ¯0 equal to 0.
      {"A←¯2147483647-1 ⋄ Z←⍒3 A 0 2147483647 A", "I[5]4 1 3 2 5"},
      {"A←¯2147483647-1 ⋄ Z←⍋3 A 0 2147483647 A", "I[5]2 5 3 1 4"},
      {"Z←⍋0.5 ¯0 0 ¯0 ¯0.5", "I[5]5 2 3 4 1"},
      {"Z←⍒0.5 ¯0 0 ¯0 ¯0.5", "I[5]1 2 3 4 5"},
      {"Z←⍋⊃(1 2)(1 1)(0 9)", "I[3]3 2 1"},
      {"Z←⍒⊃(1 2)(1 1)(0 9)(1 2)", "I[4]1 4 2 3"},
      {"Z←⍋⊃(1.5 2)(1.5 ¯1)(1.5 2)", "I[3]2 1 3"},
      {"Z←'cab'⍋'abc'", "I[3]3 1 2"},
      {"Z←'cab'⍒'abc'", "I[3]2 1 3"},
      {"Z←'ab'⍋'xbay'", "I[4]3 2 1 4"},
      {"X←⊃'abc' 'ABC' ⋄ Z←X⍋⊃'Ab' 'aB'", "I[2]2 1"},
      {"X←⊃'abc' 'ABC' ⋄ Z←X⍋⊃'bA' 'Ba' 'ab' 'Ab'", "I[4]3 4 1 2"},
      {"Z←⍋⍳0", "B[0]"},
      {"Z←⍋'abc'", "!11"},
      {"Z←⍋5", "!9"},
      {"Z←'a'⍋'abc'", "!9"},
      {"Z←''⍋'abc'", "!11"},
      {"Z←1 2⍋'abc'", "!11"},
      {"Z←⍋(1 2)(3 4)", "!11"},
  });
}

TEST(Nested, EncloseDisclose) {
  RunCases({
      {"Z←⊂5", "I 5"},
      {"Z←⊂1 2", "P (I[2]1 2)"},
      {"Z←⊂[⍳0]1 2", "I[2]1 2"},
      {"Z←⊂[1]⊃(1 2 3)(4 5 6)", "P[3](I[2]1 4)(I[2]2 5)(I[2]3 6)"},
      {"Z←⊂[2]⊃(1 2 3)(4 5 6)", "P[2](I[3]1 2 3)(I[3]4 5 6)"},
      {"Z←⊂[2 1]⊃(1 2)(3 4)", "P (I[2,2]1 3 2 4)"},
      {"Z←⊂[3]1 2", "!13"},
      {"Z←⊂[1 1]⊃(1 2)(3 4)", "!13"},
      {"Z←⊃(1 2)(3 4 5)", "I[2,3]1 2 0 3 4 5"},
      {"Z←⊃'ab' 'cde'", "C[2,3]ab cde"},
      {"Z←⊃(1 2)(3 4)(5)", "I[3,2]1 2 3 4 5 0"},
      {"Z←⊃[1](1 2)(3 4)", "I[2,2]1 3 2 4"},
      {"Z←⊃⊂1 2", "I[2]1 2"},
      {"Z←⊃1 2", "I[2]1 2"},
      {"Z←⊃[1]1 2", "!13"},
      {"Z←⊃[3](1 2)(3 4)", "!13"},
      {"Z←⊃(1 2)(⊃(1 2)(3 4))", "!9"},
      // A nested scalar item fits any shape; padding takes the prototype of its first element.
      {"Z←⊃(1 2)(⊂1 2)", "P[2,2](B 1)(I 2)(I[2]1 2)(I[2]0 0)"},
      {"Z←⊃(1 'a')(2 3 4)", "P[2,3](B 1)(C a)(B 0)(I 2)(I 3)(I 4)"},
  });
}

TEST(Nested, PartitionPickEnlistEncode) {
  RunCases({
      {"Z←1 1 2 2⊂'abcd'", "P[2](C[2]ab)(C[2]cd)"},
      {"Z←1 0 1⊂'abc'", "P[2](C[1]a)(C[1]c)"},
      {"Z←1 2 3⊂'abc'", "P[3](C[1]a)(C[1]b)(C[1]c)"},
      {"Z←1⊂'abc'", "P[1](C[3]abc)"},
      {"Z←0 0 0⊂'abc'", "P[0]"},
      {"Z←1 1 2⊂⊃(1 2 3)(4 5 6)", "P[2,2](I[2]1 2)(I[1]3)(I[2]4 5)(I[1]6)"},
      {"Z←1 2⊂[1]⊃(1 2 3)(4 5 6)", "P[2,3](B[1]1)(I[1]2)(I[1]3)(I[1]4)(I[1]5)(I[1]6)"},
      {"Z←1 2⊂'abc'", "!10"},
      {"Z←1 ¯1 1⊂'abc'", "!11"},
      {"Z←'ab'⊂'ab'", "!11"},
      {"Z←1⊂5", "!9"},
      {"Z←1 1⊂[2]'ab'", "!13"},
      {"Z←2⊃'ab' 'cd'", "C[2]cd"},
      // An empty index array on a scalar picks the scalar itself: no copy may be left behind.
      {"Z←((,2)(⍳0)(⍳0))⊃1 2 3", "I 2"},
      {"Z←2 1⊃'ab' 'cd'", "C c"},
      {"Z←(⊂1 2)⊃⊃(1 2)(3 4)", "I 2"},
      {"Z←(⍳0)⊃1 2", "I[2]1 2"},
      {"Z←3⊃1 2", "!12"},
      {"Z←'a'⊃1 2", "!11"},
      {"Z←1⊃⊃(1 2)(3 4)", "!9"},
      {"Z←(⊂1 2 3)⊃⊃(1 2)(3 4)", "!9"},
      {"⎕IO←0 ⋄ Z←1 0⊃'ab' 'cd'", "C c"},
      {"Z←∊(1 2)(3(4 5))", "I[5]1 2 3 4 5"},
      {"Z←∊'ab' 1", "P[3](C a)(C b)(B 1)"},
      {"Z←∊⊂''", "C[0]"},
      {"Z←∊0⍴⊂'ab'", "C[0]"},
      {"Z←∊(1 2)(0⍴⊂'ab')", "I[2]1 2"},
      {"Z←∊5", "I[1]5"},
      {"Z←2 2 2⊤5", "B[3]1 0 1"},
      {"Z←0 10⊤25", "I[2]2 5"},
      {"Z←10⊤¯1", "I 9"},
      {"Z←2 2 2 2 2 2 2 2⊤¯1", "B[8]1 1 1 1 1 1 1 1"},
      {"Z←0⊤7", "I 7"},
      {"Z←⊃(10 10)(2 2)⊤5 6", "!11"},
      {"Z←(⊃(10 2)(10 2))⊤25 6", "I[2,2,2]2 0 0 1 5 6 1 0"},
      {"Z←1 1.5⊤3.5", "F[2]0 0.5"},
      {"Z←'a'⊤5", "!11"},
  });
}

TEST(Random, RollAndDeal) {
  RunCases({
      // The generator's own sequence from its first value.
      {"⎕RL←16807 ⋄ Z←?2147483647 2147483647 2147483647", "I[3]282475250 1622650074 984943659"},
      {"⎕RL←16807 ⋄ Z←?2147483647 2147483647 2147483647 ⋄ Z←⎕RL", "F 984943658"},
      {"⎕RL←16807 ⋄ Z←?10 10 10", "I[3]2 8 5"},
      {"⎕RL←1 ⋄ Z←?1E10 ⋄ Z←⎕RL", "F 282475249"},
      {"⎕IO←0 ⋄ ⎕RL←16807 ⋄ Z←?10 10 10", "I[3]1 7 4"},
      {"Z←?1", "B 1"},
      {"Z←?0", "!11"},
      {"Z←?¯1", "!11"},
      {"Z←?2.5", "!11"},
      {"Z←?'a'", "!11"},
      {"⎕RL←16807 ⋄ Z←?1E12", "F 131537788144"},
      {"⎕RL←16807 ⋄ Z←?(1 2)(3)", "P[2](I[2]1 2)(I 2)"},
      // Deal: rejection for few from many, the shuffle otherwise; the 10,000th value.
      {"⎕RL←16807 ⋄ Z←3?100", "I[3]14 76 46"},
      {"⎕RL←16807 ⋄ Z←9999?9999 ⋄ Z←⎕RL", "F 1043618065"},
      {"⎕RL←16807 ⋄ Z←0?5 ⋄ Z←⎕RL", "I 16807"},
      {"Z←0?5", "B[0]"},
      {"Z←6?5", "!11"},
      {"Z←¯1?5", "!11"},
      {"Z←(1 2)?5", "!10"},
      {"Z←1.5?5", "!11"},
      {"Z←(⊃(1 2)(3 4))?5", "!9"},
  });
}

// Deal results are samples without repeats within the range, drawn reproducibly.
TEST(Random, DealIsASample) {
  kt::Inst in;
  struct D {
    const char* line;
    int range;
  } deals[] = {{"Z←5?5", 5}, {"Z←10?100", 100}, {"Z←3?100", 100}, {"Z←50?60", 60}, {"⎕IO←0 ⋄ Z←20?20", 20}};
  for (const D& c : deals) {
    std::vector<int> first;
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(RunLine(in.pm, std::string("⎕RL←16807 ⋄ ⎕IO←1 ⋄ ") + c.line).msg, 0) << c.line;
      ArrayView z(in.pm, ValueOf(in.pm, "Z"));
      int io = in.pm->sv->io;
      std::vector<bool> seen(size_t(c.range), false);
      std::vector<int> vals;
      for (int64_t i = 0; i < z.n; ++i) {
        int v = int32_t(z.integer(i)) - io;
        ASSERT_TRUE(v >= 0 && v < c.range) << c.line;
        EXPECT_FALSE(seen[size_t(v)]) << c.line;
        seen[size_t(v)] = true;
        vals.push_back(v);
      }
      if (run) {
        EXPECT_EQ(vals, first) << c.line;
      }
      first = vals;
    }
  }
}

}  // namespace

namespace {

// Progressions (no primitive makes one yet): the arithmetic grade and search paths.
TEST(Grade, Progressions) {
  kt::Inst in;
  auto bind = [&](const char* name, int32_t start, int32_t inc, int32_t n) {
    ASSERT_EQ(RunLine(in.pm, std::string(name) + "←0").msg, 0);
    uint8_t* b = AllocArray(in.pm, n, 1, XAPV);
    *W32(Blk(b)->data(), 0) = start;
    *W32(Blk(b)->data(), 4) = inc;
    int32_t e = EntryOf(in.pm, name);
    int32_t old = *W32(in.pm->heap.AST, e);
    *W32(in.pm->heap.AST, e) = Owner(b);
    RiDrop(in.pm, old);
  };
  bind("U", 5, 2, 4);   // 5 7 9 11
  bind("D", 5, -2, 4);  // 5 3 1 ¯1
  bind("C", 7, 0, 3);   // 7 7 7
  struct {
    const char* line;
    const char* value;
  } cases[] = {
      {"Z←⍋U", "A[4]1 2 3 4"},          {"Z←⍒U", "A[4]4 3 2 1"},       {"Z←⍋D", "A[4]4 3 2 1"},
      {"Z←⍒D", "A[4]1 2 3 4"},          {"Z←⍋C", "A[3]1 2 3"},         {"Z←⍒C", "A[3]1 2 3"},
      {"Z←U⍳11 6 5 ¯1", "I[4]4 5 1 5"}, {"Z←D∊¯1 2 3", "B[4]0 1 0 1"}, {"Z←U~7 11", "I[2]5 9"},
      {"Z←∊U", "I[4]5 7 9 11"},
  };
  for (const auto& c : cases) {
    Result r = RunLine(in.pm, c.line);
    std::string got = r.msg ? ErrorText(r.msg) : ShowName(in.pm, "Z");
    ArrayView z(in.pm, ValueOf(in.pm, "Z"));
    if (!r.msg && z.type == XAPV) {  // the display helper does not expand progressions
      got = "A[" + std::to_string(z.n) + "]";
      for (int64_t i = 0; i < z.n; ++i) {
        if (i) got += ' ';
        got += std::to_string(int32_t(z.integer(i)));
      }
    }
    EXPECT_EQ(got, c.value) << c.line;
    EXPECT_EQ(kt::CheckHeap(in.pm), "") << c.line;
  }
}

}  // namespace

namespace {

// Failed picks leave nothing held: afterwards the item is referenced by Y and Z only.
void PickErrors() {
  kt::Inst in;
  ASSERT_EQ(RunLine(in.pm, "Y←(1 2)(3 4) 'cd'").msg, 0);
  for (int k = 0; k < 10; ++k) {
    Result a = RunLine(in.pm, "Z←1 3⊃Y");
    Result b = RunLine(in.pm, "Z←1 1 1⊃Y");
    EXPECT_EQ(a.msg, MSG_INDEX);
    EXPECT_EQ(b.msg, MSG_RANK);
  }
  ASSERT_EQ(RunLine(in.pm, "Z←1⊃Y").msg, 0);
  EXPECT_EQ(ShowName(in.pm, "Z"), "I[2]1 2");
  EXPECT_EQ(RiCount(in.pm, ValueOf(in.pm, "Z")), 2);
  EXPECT_EQ(ValueOf(in.pm, "Z"), ArrayView(in.pm, ValueOf(in.pm, "Y")).item(0));
  EXPECT_EQ(kt::CheckHeap(in.pm), "");
}

TEST(Nested, PickErrorsHoldNothing) { PickErrors(); }

}  // namespace
