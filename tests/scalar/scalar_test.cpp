// Scalar functions through the interpreter: values (type letter, shape, elements) and errors.
#include <cmath>

#include "host.h"
#include "layout.h"
#include "pmr.h"
#include "refs.h"
#include "scalar.h"

namespace {

using namespace at;

struct Case {
  const char* expr;
  const char* want;  // the value as Show prints it, or "E<n>" for error message n
};

// The message is tested first, since after an error Z may still hold the value of an earlier case.
// The expression must yield a value, because it is assigned.
std::string Eval(PMR* pm, const std::string& expr) {
  Result r = RunLine(pm, "Z←" + expr);
  if (r.msg) return "E" + std::to_string(r.msg);
  return ShowName(pm, "Z");
}

// The cases share one workspace, so a setup such as ⎕CT holds for the whole list. The heap is
// checked after each case, failing expressions included, which ties a lost reference to the
// expression that caused it.
void RunCases(const std::vector<Case>& cases, const char* setup = nullptr) {
  kt::Inst in("4m");
  if (setup) {
    ASSERT_EQ(RunLine(in.pm, setup).msg, 0);
  }
  for (const Case& c : cases) {
    EXPECT_EQ(Eval(in.pm, c.expr), c.want) << c.expr;
    EXPECT_EQ(kt::CheckHeap(in.pm), "") << c.expr;
  }
}

// Element k of a simple numeric value as a double.
double At(PMR* pm, const std::string& name, int64_t k) {
  // Bits are stored with the first element in the high bit: element 9 is in byte 1, shifted right
  // by 6. A progression holds only its start and increment, so its element is computed. The index
  // is not checked, and the default branch expects eight-byte reals.
  uint8_t* b = RiAddr(pm, ValueOf(pm, name));
  uint8_t* d = Blk(b)->data();
  switch (Blk(b)->type) {
    case XB: return (d[k / 8] >> (7 - k % 8)) & 1;
    case XI: return *W32(d, int(4 * k));
    case XAPV: return *W32(d, 0) + double(k) * *W32(d, 4);
    default: {
      double v;
      memcpy(&v, d + 8 * k, 8);
      return v;
    }
  }
}
int TypeOf(PMR* pm, const std::string& name) { return Blk(RiAddr(pm, ValueOf(pm, name)))->type; }

TEST(Arithmetic, IntegerOverflowBecomesReal) {
  // The largest integer is 2147483647, so 46340×46340 = 2147395600 stays integer while 46341×46341
  // = 2147488281 turns real. One overflowing element makes the whole vector real. A product of
  // ¯2147483648 is expected as real even where the value would fit, but 0 times it stays integer.
  RunCases({
      {"2147483647+1", "F 2147483648"},
      {"¯2147483647-1", "I -2147483648"},
      {"¯2147483648+¯2147483648", "F -4294967296"},
      {"¯2147483648-1", "F -2147483649"},
      {"2147483647-¯1", "F 2147483648"},
      {"65536×32768", "F 2147483648"},
      {"65536×¯32768", "F -2147483648"},
      {"1×¯2147483648", "F -2147483648"},
      {"0×¯2147483648", "I 0"},
      {"1 2 3 2147483647+1", "F[4]2 3 4 2147483648"},
      {"1 2 ¯2147483647-1 2 3", "F[3]0 0 -2147483650"},
      {"46341×46341 1", "F[2]2147488281 46341"},
      {"46340×46340 ¯1", "I[2]2147395600 -46340"},
  });
}

TEST(Arithmetic, TypesAndExtension) {
  // Length is checked before type: 'abc' against an empty vector gives the length error E10, not
  // the domain error E11. A single 'a' extends to the empty shape, so no character is ever added
  // and the result is an empty integer vector.
  RunCases({
      {"1 0 1+1 1 0", "I[3]2 1 1"},
      {"1 0 1-1 1 0", "I[3]0 -1 1"},
      {"1 0 1×1 1 0", "B[3]1 0 0"},  // Boolean × Boolean stays Boolean (same values)
      {"1.5+1 2", "F[2]2.5 3.5"},
      {"1 2 3×0.5", "F[3]0.5 1 1.5"},
      {"1 2+1 2 3", "E10"},
      {"1 2+1", "I[2]2 3"},
      {"'abc'+(⍳0)", "E10"},
      {"''+(⍳0)", "I[0]"},
      {"'a'+⍳0", "I[0]"},
      {"''+5", "I[0]"},
      {"'a'+5", "E11"},
      {"1J2+3J4", "J 4J6"},
      {"1J2×3J4", "J -5J10"},
      {"1J2-1", "J 0J2"},
  });
}

// A progression is printed under its own letter A with its elements worked out, so a test can tell
// it from an integer vector with equal values. Other types go to Show.
std::string ShowApv(PMR* pm, int32_t ri) {
  uint8_t* b = RiAddr(pm, ri);
  if (Blk(b)->type != XAPV) return Show(pm, ri);
  std::string t = "A[" + std::to_string(Blk(b)->nelm) + "]";
  for (int k = 0; k < Blk(b)->nelm; ++k)
    t += (k ? " " : "") + std::to_string(*W32(Blk(b)->data(), 0) + k * *W32(Blk(b)->data(), 4));
  return t;
}

// Progressions are built directly: ⍳ yields them once it is built.
int32_t Apv(PMR* pm, int32_t start, int32_t inc, int32_t n) {
  // Two data words are enough for any n, since the elements follow from the start and the
  // increment. The caller owns the returned reference and must drop it.
  uint8_t* b = AllocArray(pm, n, 1, XAPV);
  *W32(Blk(b)->data(), 0) = start;
  *W32(Blk(b)->data(), 4) = inc;
  return Owner(b);
}
int32_t Scalar(PMR* pm, const std::string& expr) {
  EXPECT_EQ(RunLine(pm, "T←" + expr).msg, 0) << expr;
  int32_t v = ValueOf(pm, "T");
  // The extra reference keeps the value alive when the next call assigns T again. The caller drops
  // it.
  RiTake(pm, v, nullptr);
  return v;
}

// A progression combined with a single integer can stay a progression, but zero times it becomes a
// Boolean vector and an overflow makes it real. Combined with a plain vector it is expanded: 10 9
// 8 7 - 1 2 3 4 gives 9 7 5 3 as ordinary integers, although the values are evenly spaced.
TEST(Arithmetic, Progressions) {
  kt::Inst in("4m");
  PMR* pm = in.pm;
  struct P {
    int fn;
    bool apvLeft;
    const char* other;
    int32_t start, inc, n;
    const char* want;
  } cases[] = {
      {SF_TIMES, true, "2", 1, 1, 100000, "A"},
      {SF_MINUS, false, "3", 1, 1, 5, "A[5]2 1 0 -1 -2"},
      {SF_PLUS, true, "0.5", 1, 1, 5, "F[5]1.5 2.5 3.5 4.5 5.5"},
      {SF_TIMES, true, "0", 1, 1, 5, "B[5]0 0 0 0 0"},
      {SF_PLUS, true, "2147483646", 1, 1, 3, "F[3]2147483647 2147483648 2147483649"},
      {SF_TIMES, false, "1 2 3", 1, 1, 3, "I[3]1 4 9"},
      {SF_PLUS, false, "1 1 1", 1, 1, 3, "I[3]2 3 4"},
      {SF_PLUS, true, "1J1", 1, 1, 2, "J[2]2J1 3J1"},
      {SF_MINUS, true, "1 2 3 4", 10, -1, 4, "I[4]9 7 5 3"},
  };
  for (const P& c : cases) {
    int32_t a = Apv(pm, c.start, c.inc, c.n), o = Scalar(pm, c.other);
    int32_t z = c.apvLeft ? ScalarDyadicValue(pm, c.fn, a, o, true) : ScalarDyadicValue(pm, c.fn, o, a, true);
    std::string got = ShowApv(pm, z);
    // The long case is not compared as text; its type and its increment, 1 × 2 = 2, are enough.
    if (std::string(c.want) == "A") {
      EXPECT_EQ(Blk(RiAddr(pm, z))->type, XAPV);
      EXPECT_EQ(*W32(Blk(RiAddr(pm, z))->data(), 4), 2);
    } else {
      EXPECT_EQ(got, c.want) << c.other;
    }
    // Arguments and result are all dropped here, so the heap check at the end would show a
    // reference that was counted wrongly.
    for (int32_t r : {a, o, z}) RiDrop(pm, r);
  }
  // Two progressions add to a progression.
  int32_t a = Apv(pm, 1, 1, 5), b = Apv(pm, 0, 3, 5);
  // Start and increment add separately: 1 + 0 and 1 + 3 give 1 5 9 13 17.
  int32_t z = ScalarDyadicValue(pm, SF_PLUS, a, b, true);
  EXPECT_EQ(ShowApv(pm, z), "A[5]1 5 9 13 17");
  for (int32_t r : {a, b, z}) RiDrop(pm, r);
  EXPECT_EQ(kt::CheckHeap(pm), "");
}

// An overflow in a late run keeps the elements computed before it.
TEST(Arithmetic, OverflowAfterSeveralRuns) {
  kt::Inst in("4m");
  ASSERT_EQ(RunLine(in.pm, "A←(⍳20000)×⍳20000").msg, 0);
  ASSERT_EQ(TypeOf(in.pm, "A"), XI);
  // The constant is chosen so that only the last element overflows: 20000 squared is 400000000,
  // and adding 1747483648 gives 2147483648, one above the largest integer. Element 19998 gives
  // 2147443649 and still fits, so the elements before the overflow must be converted to real
  // correctly.
  ASSERT_EQ(RunLine(in.pm, "B←A+1747483648").msg, 0);
  EXPECT_EQ(TypeOf(in.pm, "B"), XF);
  for (int64_t k : {0, 4095, 4096, 19999, 19998})
    EXPECT_EQ(At(in.pm, "B", k), double(k + 1) * double(k + 1) + 1747483648.0) << k;
  ASSERT_EQ(RunLine(in.pm, "C←A-A").msg, 0);
  EXPECT_EQ(At(in.pm, "C", 12345), 0);
  ASSERT_EQ(RunLine(in.pm, "C←A×A").msg, 0);
  EXPECT_EQ(TypeOf(in.pm, "C"), XF);
  EXPECT_EQ(At(in.pm, "C", 3), 256);
  EXPECT_EQ(At(in.pm, "C", 19999), 1.6e17);
  ASSERT_EQ(RunLine(in.pm, "C←A<A+1").msg, 0);
  EXPECT_EQ(TypeOf(in.pm, "C"), XB);
  EXPECT_EQ(At(in.pm, "C", 19999), 1);
  EXPECT_EQ(kt::CheckHeap(in.pm), "");
}

// Nested arguments: the function goes to every simple item at any depth.
TEST(Dyadic, Pervasion) {
  // Each simple item chooses its own type: the overflow turns 4 2147483647 real while its
  // neighbour 3 stays integer. Lengths must agree at every level, so the mismatch 1 2 against 1 2
  // 3 inside the items gives E10, just as one at the top does.
  RunCases({
      {"(1 2)(3 4)+1", "P[2](I[2]2 3)(I[2]4 5)"},
      {"(1 2)(3 4)×10 20", "P[2](I[2]10 20)(I[2]60 80)"},
      {"(1 2)(3 (4 2147483647))+1", "P[2](I[2]2 3)(P[2](I 4)(F[2]5 2147483648))"},
      {"-(1 2)(3 (4 5))", "P[2](I[2]-1 -2)(P[2](I -3)(I[2]-4 -5))"},
      {"(1 2)(3 4)<(2 1)(3 5)", "P[2](B[2]1 0)(B[2]0 1)"},
      {"(1 2)(3 4)+(1 2 3)(4 5)", "E10"},
      {"1 2 3+(1 2)(3 4)", "E10"},
  });
}

TEST(Dyadic, ComparisonsAndTolerance) {
  // The tolerance of 1E¯13 is relative: 1 equals 1+1E¯14 but not 1+1E¯12. Zero therefore equals
  // only itself, and numbers of opposite sign are never equal, however small. Characters may be
  // compared with numbers by = and ≠, but the ordering functions refuse them unless the argument
  // is empty.
  RunCases(
      {
          {"1 2 3<2", "B[3]1 0 0"},
          {"1 2 3≤2", "B[3]1 1 0"},
          {"1 2 3=2", "B[3]0 1 0"},
          {"1 2 3≥2", "B[3]0 1 1"},
          {"1 2 3>2", "B[3]0 0 1"},
          {"1 2 3≠2", "B[3]1 0 1"},
          {"1 0 1 0<1 1 0 0", "B[4]0 1 0 0"},
          {"1 0 1 0≥1 1 0 0", "B[4]1 0 1 1"},
          {"1.5 2.5<2", "B[2]1 0"},
          {"1=1+1E¯14", "B 1"},
          {"1<1+1E¯14", "B 0"},
          {"1≤1+1E¯14", "B 1"},
          {"0=1E¯14", "B 0"},
          {"¯1=¯1.00000000000001", "B 1"},
          {"¯1E¯300=1E¯300", "B 0"},
          {"1=1+1E¯12", "B 0"},
          {"'ab'='ab'", "B[2]1 1"},
          {"'abc'=1 2 3", "B[3]0 0 0"},
          {"'abc'≠1 2 3", "B[3]1 1 1"},
          {"'abc'<1 2 3", "E11"},
          {"'a'<'b'", "E11"},
          {"''<(⍳0)", "B[0]"},
          {"1J2=1J2", "B 1"},
          {"1J2≠1J3", "B 1"},
      },
      "⎕CT←1E¯13");
}

TEST(Dyadic, Functions) {
  // A residue takes the sign of its left argument: ¯2.5|7 is 7 less 7.5, or ¯0.5. It is tolerant
  // too, so 0.1|0.3 is 0 although the stored quotient falls just short of 3. For 2J0|5J3 the
  // quotient 2.5J1.5 has the complex floor 3J1, which leaves ¯1J1. The ^ here is logical and, so
  // 2^3 is a domain error.
  RunCases(
      {
          {"0÷0", "I 1"},
          {"1 0÷1 0", "I[2]1 1"},
          {"5÷0", "E11"},
          {"6÷3", "F 2"},
          {"1÷4", "F 0.25"},
          {"3|¯7", "I 2"},
          {"¯3|7", "I -2"},
          {"0|5", "I 5"},
          {"1|¯2147483648", "I 0"},
          {"0.1|0.3", "F 0"},
          {"2.5|7", "F 2"},
          {"¯2.5|7", "F -0.5"},
          {"1 0 1|1 1 1", "B[3]0 1 0"},
          {"3⌈1 5", "I[2]3 5"},
          {"3⌊1 5", "I[2]1 3"},
          {"1.5⌈1 2", "F[2]1.5 2"},
          {"2^3", "E11"},
          {"1^1.0", "B 1"},
          {"1 1 0 0^1 0 1 0", "B[4]1 0 0 0"},
          {"1 1 0 0∨1 0 1 0", "B[4]1 1 1 0"},
          {"1 1 0 0⍲1 0 1 0", "B[4]0 1 1 1"},
          {"1 1 0 0⍱1 0 1 0", "B[4]0 0 0 1"},
          {"0 0 1 1*0 1 0 1", "B[4]1 0 1 1"},
          {"0 0 1 1!0 1 0 1", "B[4]1 1 0 1"},
          {"1 2 3⌈1 2", "E10"},
          {"1J2÷1J2", "J 1J0"},
          {"3J4÷0", "E11"},
          {"2J0|5J3", "J -1J1"},
      },
      "⎕CT←1E¯13");
}

// Boolean runs longer than a word, with a single value on either side and bits that do not
// fill the last byte.
TEST(Dyadic, LongBooleans) {
  kt::Inst in("4m");
  // Element k holds k+1, so the bits are 0 up to index 39 and 1 from 40 on. The 77 bits take nine
  // full bytes and five bits of a tenth.
  ASSERT_EQ(RunLine(in.pm, "A←(⍳77)>40").msg, 0);
  ASSERT_EQ(TypeOf(in.pm, "A"), XB);
  // These four expressions must all give A back, which lets one loop check them; the indexes lie
  // on both sides of the change at 40 and of the 64-bit boundary.
  for (const char* e : {"B←A^1", "B←1^A", "B←~~A", "B←A∨0"}) {
    ASSERT_EQ(RunLine(in.pm, e).msg, 0) << e;
    for (int k : {0, 39, 40, 63, 64, 76}) EXPECT_EQ(At(in.pm, "B", k), k >= 40) << e << " " << k;
  }
  ASSERT_EQ(RunLine(in.pm, "B←A≠1").msg, 0);
  EXPECT_EQ(At(in.pm, "B", 76), 0);
  EXPECT_EQ(At(in.pm, "B", 3), 1);
  ASSERT_EQ(RunLine(in.pm, "B←A+A").msg, 0);
  EXPECT_EQ(TypeOf(in.pm, "B"), XI);
  EXPECT_EQ(At(in.pm, "B", 76), 2);
}

// A 2×3 integer matrix 1 2 3 / 4 5 6 bound to M (⍴ comes with the structural functions).
void BindMatrix(PMR* pm, const char* name) {
  // Assigning 0 first creates the name, so that there is an entry in which to put the matrix.
  ASSERT_EQ(RunLine(pm, std::string(name) + "←0").msg, 0);
  uint8_t* m = AllocArray(pm, 6, 2, XI);
  Blk(m)->dims()[0] = 2;
  Blk(m)->dims()[1] = 3;
  for (int k = 0; k < 6; ++k) *W32(Blk(m)->data(), 4 * k) = k + 1;
  // The old reference is read before the entry is overwritten and dropped only afterwards, so the
  // entry does not point to a released value in between.
  int32_t old = ValueOf(pm, name);
  *W32(pm->heap.AST, EntryOf(pm, name)) = Owner(m);
  RiDrop(pm, old);
}

TEST(Dyadic, AxisExtension) {
  // The axis names the dimension of M that the vector runs along: three numbers fit axis 2, two
  // fit axis 1, where 10 is added to the first row and 20 to the second. A wrong length gives E10,
  // while a repeated or nonexistent axis gives E13. A single number extends whatever the axis.
  kt::Inst in("4m");
  BindMatrix(in.pm, "M");
  ASSERT_EQ(ShowName(in.pm, "M"), "I[2,3]1 2 3 4 5 6");
  struct {
    const char* expr;
    const char* want;
  } cases[] = {
      {"1 2 3+[2]M", "I[2,3]2 4 6 5 7 9"},
      {"M+[2]1 2 3", "I[2,3]2 4 6 5 7 9"},
      {"10 20+[1]M", "I[2,3]11 12 13 24 25 26"},
      {"10 20×[1]M", "I[2,3]10 20 30 80 100 120"},
      {"M-[1]10 20", "I[2,3]-9 -8 -7 -16 -15 -14"},
      {"2 4<[1]M", "B[2,3]0 0 1 0 1 1"},
      {"M=[1]1 5", "B[2,3]1 0 0 0 1 0"},
      {"1 2+[2]M", "E10"},
      {"1 2+[1 1]M", "E13"},
      {"1 2+[3]M", "E13"},
      {"M+[1 2]M", "I[2,3]2 4 6 8 10 12"},
      {"5+[1]M", "I[2,3]6 7 8 9 10 11"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(in.pm, c.expr), c.want) << c.expr;
    EXPECT_EQ(kt::CheckHeap(in.pm), "") << c.expr;
  }
}

TEST(Monadic, Functions) {
  // Negating ¯2147483648 does not fit an integer and gives a real. Floor is tolerant:
  // ¯2.0000000000001 counts as ¯2, but ¯2.000000000001 goes down to ¯3. The complex floor looks at
  // the fractions: in 1.2J2.9 they add up to 1.1, so the part with the larger one is raised,
  // giving 1J3; in 1.2J0.3 they add up to 0.5 and both parts are simply cut.
  RunCases(
      {
          {"-¯2147483648", "F 2147483648"},
          {"|¯2147483648", "F 2147483648"},
          {"-1 ¯2147483648", "F[2]-1 2147483648"},
          {"- 1 0 1", "I[3]-1 0 -1"},
          {"-2.5", "F -2.5"},
          {"+1J2", "J 1J-2"},
          {"+2.5", "F 2.5"},
          {"-1J2", "J -1J-2"},
          {"÷4", "F 0.25"},
          {"÷0", "E11"},
          {"÷0J0", "E11"},
          {"÷0J1", "J 0J-1"},
          {"○1", "F 3.1415926535897931"},
          {"×¯2.5 0 3", "I[3]-1 0 1"},
          {"×3J4", "J 0.59999999999999998J0.80000000000000004"},
          {"×¯5 0 7", "I[3]-1 0 1"},
          {"~1 0 1", "B[3]0 1 0"},
          {"~2", "E11"},
          {"~1.0", "B 0"},
          {"|¯3 4", "I[2]3 4"},
          {"|3J4", "F 5"},
          {"*¯800", "F 0"},
          {"*1000", "E11"},
          {"*0", "F 1"},
          {"⍟1", "F 0"},
          {"⍟0", "E11"},
          {"-'a'", "E11"},
          {"-''", "B[0]"},
          {"⌊2.5", "I 2"},
          {"⌊¯0.5", "I -1"},
          {"⌈¯0.5", "I 0"},
          {"⌊3E9", "F 3000000000"},
          {"⌊1 2.5 3E9", "F[3]1 2 3000000000"},
          {"⌊1.2J2.9", "J 1J3"},
          {"⌊1.5J2.5", "J 2J2"},
          {"⌊1.2J0.3", "I 1"},
          {"⌈1.2J0.3", "J 1J1"},
          {"⌈1.2J¯0.3", "I 1"},
          {"⌊2.9999999999999996", "I 3"},
          {"⌊¯2.0000000000001", "I -2"},
          {"⌊¯2.000000000001", "I -3"},
          {"⌊1 0 1", "B[3]1 0 1"},
      },
      "⎕CT←1E¯13");
}

}  // namespace
