// Structural primitives through the interpreter: values with their storage types and shapes,
// the errors each function signals, and the in-place indexed assignment.
#include "aplsignal.h"
#include "fwd.h"
#include "host.h"
#include "refs.h"

namespace {

using namespace at;

// A line expected to succeed, paired with the text ShowName must give for R afterwards. That text
// starts with a storage letter, then the shape in brackets, then the items, so a right value held
// in the wrong storage type also fails: "I[2]2 3" is an integer vector of two items.
struct Case {
  const char* line;  // assigns R
  const char* value;
};

// Runs the cases in order in one instance, so variables and settings such as ⎕CT carry over from
// the setup line and from earlier cases. A case that changes a setting has to restore it if later
// cases depend on it.
void RunCases(PMR* pm, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Result r = RunLine(pm, c.line);
    EXPECT_EQ(r.msg, 0) << c.line;
    // After an error R may still hold the result of an earlier case, so comparing it would report
    // a misleading second failure.
    if (r.msg) continue;
    EXPECT_EQ(ShowName(pm, "R"), c.value) << c.line;
    // Checking the heap after each case ties any damage to the line that caused it rather than to
    // a later one.
    EXPECT_EQ(kt::CheckHeap(pm), "") << c.line;
  }
}

// A line expected to fail, with the message number it must signal. RunLine reports 0 for success,
// so a line that wrongly succeeds fails the comparison too.
struct ErrCase {
  const char* line;
  int msg;
};

void RunErrors(PMR* pm, const std::vector<ErrCase>& cases) {
  for (const ErrCase& c : cases) {
    EXPECT_EQ(RunLine(pm, c.line).msg, c.msg) << c.line;
    // The next line starts from fresh marks (a failed line can leave the temporaries' mark above
    // the heap top).
    RunLine(pm, "0");
    // Must follow the "0" line: checked straight after a failed line, the leftover mark could be
    // reported as heap damage.
    EXPECT_EQ(kt::CheckHeap(pm), "") << c.line;
  }
}

TEST(Structural, ShapeReshapeRavel) {
  kt::Inst in("1m");
  // ASSERT rather than EXPECT, because without M and E the cases below would fail for the wrong
  // reason. E is empty but nested, and its first item (1 2) leaves the prototype 0 0 that ↑E must
  // return.
  ASSERT_EQ(RunLine(in.pm, "M←2 3⍴⍳6 ⋄ E←0⍴(1 2)(3 4)").msg, 0);
  // Reshape repeats its argument and cuts the last cycle short: 17⍴1 0 1 is five full cycles plus
  // 1 0. A fractional axis in ravel inserts an axis of length 1, before axis 1 for 0.5 (shape 1 3)
  // and after it for 1.5 (shape 3 1). A list of adjacent axes merges them, so [2 3] on shape 2 3 4
  // gives 2 12. ⍳0 shows the separate storage letter A, while indexing ⍳3 gives plain I.
  RunCases(in.pm, {
                      {"R←⍴M", "I[2]2 3"},
                      {"R←⍴5", "I[0]"},
                      {"R←(0⍴0)⍴4 5 6", "I 4"},
                      {"R←5⍴1 2", "I[5]1 2 1 2 1"},
                      {"R←17⍴1 0 1", "B[17]1 0 1 1 0 1 1 0 1 1 0 1 1 0 1 1 0"},
                      {"R←0⍴⍳0", "I[0]"},
                      {"R←2 2⍴'abcde'", "C[2,2]abcd"},
                      {"R←3⍴(1 2)(3 4)", "P[3](I[2]1 2)(I[2]3 4)(I[2]1 2)"},
                      // An empty nested result keeps the first item's prototype.
                      {"R←↑E", "I[2]0 0"},
                      {"R←↑0⍴('ab' 3)(1 2)", "P[2](C[2]  )(I 0)"},
                      {"R←2⍴2.5 1", "F[2]2.5 1"},
                      {"R←,M", "I[6]1 2 3 4 5 6"},
                      {"R←,[0.5]1 2 3", "I[1,3]1 2 3"},
                      {"R←,[1.5]1 2 3", "I[3,1]1 2 3"},
                      {"R←,[(0⍴0)]1 2", "I[2,1]1 2"},
                      {"R←,[1 2]2 3 4⍴⍳24", "I[6,4]1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24"},
                      {"R←⍴,[2 3]2 3 4⍴⍳24", "I[2]2 12"},
                      {"R←⍳0", "A[0]"},
                      {"R←(⍳3)[1 2 3]", "I[3]1 2 3"},
                      {"R←≡5", "I 0"},
                      {"R←≡1 2", "I 1"},
                      {"R←≡(1 2)(3 (4 5))", "I 3"},
                      {"R←↑''", "C  "},
                      {"R←↑⍳0", "I 0"},
                      {"R←↑(1 2)3", "I[2]1 2"},
                      {"R←↑2.5 3", "F 2.5"},
                  });
  // An empty argument cannot fill a non-empty shape, so 3⍴⍳0 is a domain error although 0⍴⍳0 above
  // succeeds. Axes to be merged must be adjacent, which rules out [1 3]. The last line asks for
  // rank 65, one above the highest rank accepted.
  RunErrors(in.pm, {
                       {"2 2⍴⍳0", MSG_DOMAIN},
                       {"3⍴⍳0", MSG_DOMAIN},
                       {"¯1⍴1", MSG_DOMAIN},
                       {"1.5⍴1", MSG_DOMAIN},
                       {"(2 2⍴1)⍴1", MSG_RANK},
                       {"'a'⍴1", MSG_DOMAIN},
                       {",[1 3]2 3 4⍴1", MSG_AXIS},
                       {",[3]1 2", MSG_AXIS},
                       {",[2.5]1 2", MSG_AXIS},
                       {"⍳¯1", MSG_DOMAIN},
                       {"⍳2 3", MSG_LENGTH},
                       {"⍳1 1⍴3", MSG_RANK},
                       {"⍳2.5", MSG_DOMAIN},
                       {"(65⍴1)⍴1", MSG_SYSTEM_LIMIT},
                   });
}

TEST(Structural, IndexOriginZero) {
  kt::Inst in("1m");
  // ⎕IO is set first because statements run left to right: ⍳6 then yields 0 to 5, and M holds 0 1
  // 2 over 3 4 5.
  ASSERT_EQ(RunLine(in.pm, "⎕IO←0 ⋄ M←2 3⍴⍳6 ⋄ V←10 20 30").msg, 0);
  // The origin shifts axis numbers as well as indices. The new leading axis of a lamination is
  // therefore ¯0.5 here instead of 0.5, and 0.5 now places it between the old axis and the end.
  // Likewise 0 0⍉ takes the diagonal that 1 1⍉ takes in origin 1.
  RunCases(in.pm, {
                      {"R←⍳3", "A[3]0 1 2"},
                      {"R←(⍳3)[0 1 2]", "I[3]0 1 2"},
                      {"R←V[0 2]", "I[2]10 30"},
                      {"R←M[1;]", "I[3]3 4 5"},
                      {"R←1⌷[0]M", "I[3]3 4 5"},
                      {"R←,[¯0.5]1 2", "I[1,2]1 2"},
                      {"R←1 2 3,[¯0.5]4 5 6", "I[2,3]1 2 3 4 5 6"},
                      {"R←1 2 3,[0.5]4 5 6", "I[3,2]1 4 2 5 3 6"},
                      {"R←⌽[0]M", "I[2,3]3 4 5 0 1 2"},
                      {"R←1 0⍉M", "I[3,2]0 3 1 4 2 5"},
                      {"R←0 0⍉3 3⍴⍳9", "I[3]0 4 8"},
                      {"R←1↑[1]M", "I[2,1]0 3"},
                      {"R←,[0 1]M", "I[6]0 1 2 3 4 5"},
                  });
  // V has three items at 0 to 2, so 3 is just out of range. 1 1⍉M fails because result axis 0 is
  // left unnamed.
  RunErrors(in.pm, {{"V[3]", MSG_INDEX}, {"1 1⍉M", MSG_DOMAIN}, {"1↑[2]M", MSG_AXIS}, {"⌽[2]M", MSG_AXIS}});
}

TEST(Structural, CatenateLaminate) {
  kt::Inst in("1m");
  ASSERT_EQ(RunLine(in.pm, "M←2 3⍴⍳6").msg, 0);
  // A whole axis joins along an existing one, and a fractional axis creates a new one. A scalar is
  // extended to fit, so 0,[1.5]1 2 gives rows 0 1 and 0 2. Storage widens as far as the items
  // need: bits with 1.5 become F, characters with a number become P. Indexing ((5 6)(0 0)) with
  // [1] yields a nested scalar, so the catenation adds one item and not two. The 13 and 3 item bit
  // vectors make the join fall at an offset that is not a multiple of eight.
  RunCases(in.pm, {
                      {"R←1 2,3", "I[3]1 2 3"},
                      {"R←(0⍴0),5", "I[1]5"},
                      {"R←(2 3⍴1),[1]4", "I[3,3]1 1 1 1 1 1 4 4 4"},
                      {"R←M,7 8", "I[2,4]1 2 3 7 4 5 6 8"},
                      {"R←M,[1]7 8 9", "I[3,3]1 2 3 4 5 6 7 8 9"},
                      {"R←1 2 3,[0.5]4 5 6", "I[2,3]1 2 3 4 5 6"},
                      {"R←1 2 3,[1.5]4 5 6", "I[3,2]1 4 2 5 3 6"},
                      {"R←1,[0.5]2", "I[2]1 2"},
                      {"R←0,[1.5]1 2", "I[2,2]0 1 0 2"},
                      {"R←'AB',1", "P[3](C A)(C B)(B 1)"},
                      {"R←1 0,1.5", "F[3]1 0 1.5"},
                      {"R←(1 2)(3 4),((5 6)(0 0))[1]", "P[3](I[2]1 2)(I[2]3 4)(I[2]5 6)"},
                      {"R←1 0 1,0 1", "B[5]1 0 1 0 1"},
                      {"R←(13⍴1 0 0),1 1 0", "B[16]1 0 0 1 0 0 1 0 0 1 0 0 1 1 1 0"},
                      {"R←'',''", "C[0]"},
                  });
  // Catenation accepts ranks that differ by one, so M with a 2 2 2 array fails on length, while a
  // rank 3 array with a vector fails on rank. Lamination needs equal ranks, hence the rank error
  // for M,[0.5]1 2. Two scalars have no axis, so 0.5 works above but 1 and 1.5 do not.
  RunErrors(in.pm, {
                       {"M,1 2 3", MSG_LENGTH},
                       {"M,[1]1 2", MSG_LENGTH},
                       {"M,2 2 2⍴1", MSG_LENGTH},
                       {"(2 2 2⍴1),1 2", MSG_RANK},
                       {"1 2,[3]3 4", MSG_AXIS},
                       {"1,[1]2", MSG_AXIS},
                       {"1,[1.5]2", MSG_AXIS},
                       {"1 2,[0.5]1 2 3", MSG_LENGTH},
                       {"M,[0.5]1 2", MSG_RANK},
                       {"1 2,[2.5]3 4", MSG_AXIS},
                   });
}

TEST(Structural, TakeDrop) {
  kt::Inst in("1m");
  ASSERT_EQ(RunLine(in.pm, "M←3 4⍴⍳12").msg, 0);
  // A negative count takes from the end and pads in front. Padding comes from the prototype of the
  // first item: 3↑(1 2)(3 4 5) adds 0 0, not 0 0 0. Dropping more than there is gives an empty
  // result. Taking from ⍳10 keeps storage A, and a bit matrix padded with zeros stays B.
  RunCases(in.pm, {
                      {"R←5↑1 2 3", "I[5]1 2 3 0 0"},
                      {"R←¯5↑'ab'", "C[5]   ab"},
                      {"R←3↑(1 2)(3 4 5)", "P[3](I[2]1 2)(I[3]3 4 5)(I[2]0 0)"},
                      {"R←¯2↑0⍴('ab' 1)(1 2)", "P[2](P[2](C[2]  )(B 0))(P[2](C[2]  )(B 0))"},
                      {"R←2↓⍳5", "I[3]3 4 5"},
                      {"R←¯7↓⍳5", "B[0]"},
                      {"R←2↑⍳10", "A[2]1 2"},
                      {"R←(2↑⍳10)[1 2]", "I[2]1 2"},
                      {"R←2 3↑5", "I[2,3]5 0 0 0 0 0"},
                      {"R←2↑[2]M", "I[3,2]1 2 5 6 9 10"},
                      {"R←¯2 ¯3↑M", "I[2,3]6 7 8 10 11 12"},
                      {"R←1 ¯1↓M", "I[2,3]5 6 7 9 10 11"},
                      {"R←4 5↑2 2⍴1", "B[4,5]1 1 0 0 0 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0"},
                      {"R←¯3 ¯3↑2 2⍴'ab'", "C[3,3]    ab ab"},
                      {"R←0↑(1 2)(3 4)", "P[0]"},
                      {"R←↑0↑(1 2)(3 4)", "I[2]0 0"},
                      {"R←1↓1 5", "I[1]5"},
                      {"R←(0⍴0)↑5", "I 5"},
                      {"R←2↓[1]M", "I[1,4]9 10 11 12"},
                  });
  // Without an axis there must be one count per axis, so 1↑M is a length error on a matrix. Naming
  // the same axis twice is an axis error.
  RunErrors(in.pm, {
                       {"1↑[0]1 2", MSG_AXIS},
                       {"1 1↑[1 1]M", MSG_AXIS},
                       {"1↑M", MSG_LENGTH},
                       {"(1 1⍴1)↑M", MSG_RANK},
                       {"'a'↑1 2", MSG_DOMAIN},
                       {"1 2↑[1]M", MSG_LENGTH},
                       {"1.5↑1 2", MSG_DOMAIN},
                   });
}

TEST(Structural, ReverseRotateTranspose) {
  kt::Inst in("1m");
  ASSERT_EQ(RunLine(in.pm, "M←3 2⍴⍳6 ⋄ N←2 3⍴⍳6").msg, 0);
  // Rotation counts wrap around the length, so 7⌽1 2 3 equals 1⌽1 2 3. A vector of counts rotates
  // each line separately: 1 ¯1⊖M turns column 1 3 5 into 3 5 1 and column 2 4 6 into 6 2 4, giving
  // rows 3 6, 5 2 and 1 4. In dyadic transpose the left argument names the result axis for each
  // argument axis, and a repeated name selects the diagonal.
  RunCases(in.pm, {
                      {"R←⌽'abc'", "C[3]cba"},
                      {"R←⊖M", "I[3,2]5 6 3 4 1 2"},
                      {"R←⌽[1]M", "I[3,2]5 6 3 4 1 2"},
                      {"R←⌽M", "I[3,2]2 1 4 3 6 5"},
                      {"R←⌽13⍴1 1 0", "B[13]1 0 1 1 0 1 1 0 1 1 0 1 1"},
                      {"R←⌽2 16⍴1 0 0 0", "B[2,16]0 0 0 1 0 0 0 1 0 0 0 1 0 0 0 1 0 0 0 1 0 0 0 1 0 0 0 1 0 0 0 1"},
                      {"R←⌽1.5 2 3", "F[3]3 2 1.5"},
                      {"R←⌽(1 2)3", "P[2](I 3)(I[2]1 2)"},
                      {"R←⌽⍳4", "I[4]4 3 2 1"},
                      {"R←1⌽1 2 3", "I[3]2 3 1"},
                      {"R←¯1⌽1 2 3", "I[3]3 1 2"},
                      {"R←7⌽1 2 3", "I[3]2 3 1"},
                      {"R←1 2⌽N", "I[2,3]2 3 1 6 4 5"},
                      {"R←1⊖M", "I[3,2]3 4 5 6 1 2"},
                      {"R←1 ¯1⊖M", "I[3,2]3 6 5 2 1 4"},
                      {"R←3⌽1 0 1 1 0 0 0 0 1 1", "B[10]1 0 0 0 0 1 1 1 0 1"},
                      {"R←⍉N", "I[3,2]1 4 2 5 3 6"},
                      {"R←⍉2 3⍴1 0 0", "B[3,2]1 1 0 0 0 0"},
                      {"R←⍉2 2⍴'abcd'", "C[2,2]acbd"},
                      {"R←⍉2 3 4⍴⍳24", "I[4,3,2]1 13 5 17 9 21 2 14 6 18 10 22 3 15 7 19 11 23 4 16 8 20 12 24"},
                      {"R←1 1⍉3 3⍴⍳9", "I[3]1 5 9"},
                      {"R←2 1⍉N", "I[3,2]1 4 2 5 3 6"},
                      {"R←1 2⍉N", "I[2,3]1 2 3 4 5 6"},
                      {"R←1 1⍉2 2⍴(1 2)(3 4)", "P[2](I[2]1 2)(I[2]3 4)"},
                      {"R←⍉5", "I 5"},
                  });
  // The names in a transpose must cover the result axes from the origin up without a gap: 1 3
  // skips axis 2, and 0 lies below origin 1.
  RunErrors(in.pm, {
                       {"⌽[3]M", MSG_AXIS},
                       {"'a'⌽1 2", MSG_DOMAIN},
                       {"1 2 3⌽N", MSG_LENGTH},
                       {"(1 1⍴1)⌽N", MSG_RANK},
                       {"1 3⍉N", MSG_DOMAIN},
                       {"1⍉N", MSG_LENGTH},
                       {"(1 1⍴1)⍉N", MSG_RANK},
                       {"0 1⍉N", MSG_DOMAIN},
                       {"'ab'⍉N", MSG_DOMAIN},
                   });
}

TEST(Structural, MatchFind) {
  kt::Inst in("1m");
  // Order matters here, because each ⎕CT setting stays in force for the cases after it. With
  // 1E¯13, a difference of 1E¯14 matches and one of 1E¯12 does not. The tolerance is relative, so
  // even ¯1E¯300 differs from 0. Empty arrays also compare prototypes, which is why '' and 0⍴0
  // differ. Find marks where a match starts; (1 2) as a plain vector looks for adjacent items 1
  // and 2, and needs to be a nested scalar to find the item (1 2).
  RunCases(in.pm, {
                      {"⎕CT←1E¯13 ⋄ R←1≡1.00000000000001", "B 1"},
                      {"R←1≡1.000000000001", "B 0"},
                      {"⎕CT←0 ⋄ R←1≡1.00000000000001", "B 0"},
                      {"⎕CT←1E¯13 ⋄ R←¯1E¯300≡0", "B 0"},
                      {"R←1 2 3≡1.0 2.0 3.0", "B 1"},
                      {"R←(⍳3)≡1 2 3", "B 1"},
                      {"R←'a'≡,'a'", "B 0"},
                      {"R←(0⍴(1 2)(0 0))≡0⍴(3 4)5", "B 1"},
                      {"R←(0⍴(1 2)(0 0))≡0⍴'ab' 5", "B 0"},
                      {"R←''≡(0⍴0)", "B 0"},
                      {"R←(0⍴0)≡⍳0", "B 1"},
                      {"R←(1 2)(3 'a')≡(1 2)(3 'a')", "B 1"},
                      {"R←(1 2)(3 'a')≡(1 2)(3 'b')", "B 0"},
                      {"R←1.5 2≡1.5 2", "B 1"},
                      {"R←'ab'⍷'xabyab'", "B[6]0 1 0 0 1 0"},
                      {"R←'ab'⍷2 3⍴'xabaab'", "B[2,3]0 1 0 0 1 0"},
                      {"R←''⍷'abc'", "B[3]1 1 1"},
                      {"R←'a'⍷1 2 3", "B[3]0 0 0"},
                      {"R←(2 2⍴1)⍷3 3⍴1", "B[3,3]1 1 0 1 1 0 0 0 0"},
                      {"R←(1 2)⍷(1 2)3(1 2)", "B[3]0 0 0"},
                      {"R←((1 2)(0 0))[1]⍷(1 2)3(1 2)", "B[3]1 0 1"},
                      {"R←2⍷1 2.0 3 2", "B[4]0 1 0 1"},
                      {"R←1 2 3⍷1 2", "B[2]0 0"},
                  });
}

TEST(Structural, Indexing) {
  kt::Inst in("1m");
  ASSERT_EQ(RunLine(in.pm, "V←10 20 30 40 ⋄ M←3 4⍴⍳12 ⋄ C←'abcd' ⋄ N←(1 2)'x'(3 4 5)").msg, 0);
  // The result takes its shape from the indices: a scalar drops its axis, while ,2 keeps it with
  // length 1. Brackets leave a selected nested item enclosed, so N[1] is a nested scalar. For ⌷
  // the left items go one to each axis, so 2 3⌷M is row 2, column 3, which is 7; selecting several
  // positions on one axis takes an enclosed list.
  RunCases(in.pm, {
                      {"R←V[]", "I[4]10 20 30 40"},
                      {"R←M[;2]", "I[3]2 6 10"},
                      {"R←M[,2;]", "I[1,4]5 6 7 8"},
                      {"R←M[2 3;1 4]", "I[2,2]5 8 9 12"},
                      {"R←V[2 2⍴1 2]", "I[2,2]10 20 10 20"},
                      {"R←V[(0⍴0)]", "B[0]"},
                      {"R←V['']", "B[0]"},
                      {"R←V[2.0]", "I 20"},
                      {"R←C[4 1]", "C[2]da"},
                      {"R←N[3 1]", "P[2](I[3]3 4 5)(I[2]1 2)"},
                      {"R←N[2]", "C x"},
                      {"R←N[1]", "P (I[2]1 2)"},
                      {"R←↑N[(0⍴0)]", "I[2]0 0"},
                      {"R←(1 0 1)[1 3]", "B[2]1 1"},
                      {"R←(⍳5)[⍳3]", "I[3]1 2 3"},
                      {"R←M[⍳2;]", "I[2,4]1 2 3 4 5 6 7 8"},
                      {"R←2⌷[2]M", "I[3]2 6 10"},
                      {"R←((1 2)(0 0))[1]⌷V", "I[2]10 20"},
                      {"R←2 3⌷M", "I 7"},
                      {"R←(0⍴0)⌷5", "I 5"},
                      {"R←((3 1)(0 0))[1]⌷[1]M", "I[2,4]9 10 11 12 1 2 3 4"},
                  });
  // Unsuitable index values signal an index error in brackets but a domain error with ⌷, as 'a'
  // shows in both forms. In 1 2 3[2] the bracket binds to the scalar 3 before the vector is
  // formed, hence the rank error.
  RunErrors(in.pm, {
                       {"V[5]", MSG_INDEX},
                       {"V[0]", MSG_INDEX},
                       {"V['a']", MSG_INDEX},
                       {"M[1]", MSG_RANK},
                       {"V[1;1]", MSG_RANK},
                       {"V[1.5]", MSG_INDEX},
                       {"V[N[1]]", MSG_INDEX},
                       {"M[4;1]", MSG_INDEX},
                       {"2 3⌷[2 2]M", MSG_AXIS},
                       {"2⌷[2 2]M", MSG_LENGTH},
                       {"2⌷M", MSG_RANK},
                       {"'a'⌷V", MSG_DOMAIN},
                       {"(1 1⍴1)⌷V", MSG_RANK},
                       {"1⌷[3]M", MSG_AXIS},
                       {"1 2 3[2]", MSG_RANK},
                   });
  // A result of rank 65.
  EXPECT_EQ(RunLine(in.pm, "V[(64⍴1)⍴1]").msg, 0);
  // Index ranks add up: ,1 contributes 1 and the second index 64. The line before gives rank 64
  // and must still succeed.
  EXPECT_EQ(RunLine(in.pm, "(1 1⍴5)[,1;(64⍴1)⍴1]").msg, MSG_SYSTEM_LIMIT);
}

TEST(Structural, IndexedAssignment) {
  kt::Inst in("1m");
  // With a repeated index the last value stays, so R[1 1]←8 9 leaves 9. Storage follows the
  // resulting items: 4.0 keeps I, 4.5 turns the vector into F, a character makes it P, and a
  // vector left with just zeros and ones shows as B. The ⎕IO case sets the origin back to 1 for
  // the cases after it. The last case checks that X keeps the old value when R changes.
  RunCases(in.pm, {
                      {"R←1 2 3 4 ⋄ R[2 3]←5", "I[4]1 5 5 4"},
                      {"R←3 3⍴0 ⋄ R[1;]←1 3⍴7 8 9", "I[3,3]7 8 9 0 0 0 0 0 0"},
                      {"R←1 2 3 ⋄ R[1 1]←8 9", "I[3]9 2 3"},
                      {"R←1 2 3 ⋄ R[2]←'a'", "P[3](I 1)(C a)(I 3)"},
                      {"R←1 2 3 ⋄ R[2]←4.0", "I[3]1 4 3"},
                      {"R←1 2 3 ⋄ R[2]←4.5", "F[3]1 4.5 3"},
                      {"R←1 0 1 ⋄ R[2]←1", "B[3]1 1 1"},
                      {"R←1 2 3 ⋄ R[2 3]←0 1 ⋄ R[1]←0", "B[3]0 0 1"},
                      {"R←'abc' ⋄ R[2]←'X'", "C[3]aXc"},
                      {"R←⍳4 ⋄ R[4]←9", "I[4]1 2 3 9"},
                      {"R←(1 2)(3 4) ⋄ R[1]←('ab' 0)[1]", "P[2](C[2]ab)(I[2]3 4)"},
                      {"R←(1 2)(3 4) ⋄ R[2]←5", "P[2](I[2]1 2)(I 5)"},
                      {"R←2 3⍴⍳6 ⋄ R[;2]←0", "I[2,3]1 0 3 4 0 6"},
                      {"R←2 3⍴⍳6 ⋄ R[2;]←7 8 9", "I[2,3]1 2 3 7 8 9"},
                      {"R←1 2 3 ⋄ R[(0⍴0)]←5", "I[3]1 2 3"},
                      {"⎕IO←0 ⋄ R←1 2 3 ⋄ R[0]←7 ⋄ ⎕IO←1", "I[3]7 2 3"},
                      {"R←1 2 3 ⋄ X←R ⋄ R[1]←7 ⋄ R←X", "I[3]1 2 3"},
                  });
  // A scalar may go into an empty selection, as above, but two values may not. Q has no value in
  // this instance, which gives the value error.
  RunErrors(in.pm, {
                       {"R←1 2 3 ⋄ R[1 2]←1 2 3", MSG_LENGTH},
                       {"R←1 2 3 ⋄ R[0⍴0]←5 6", MSG_LENGTH},
                       {"R←1 2 3 ⋄ R[4]←1", MSG_INDEX},
                       {"R←2 2⍴1 ⋄ R[1;]←2 2⍴1", MSG_RANK},
                       {"R←1 2 ⋄ R[1;1]←5", MSG_RANK},
                       {"R←1 2 3 ⋄ (R)[1]←5", MSG_SYNTAX},
                       {"Q[1]←5", MSG_VALUE},
                   });
  // The value is unchanged after a failed assignment.
  ASSERT_EQ(RunLine(in.pm, "R←1 2 3").msg, 0);
  // Index 1 is valid and 9 is not, so a store made before all indices were checked would show up
  // as a changed first item.
  EXPECT_EQ(RunLine(in.pm, "R[1 9]←5").msg, MSG_INDEX);
  EXPECT_EQ(ShowName(in.pm, "R"), "I[3]1 2 3");
}

TEST(Structural, IndexedAssignmentUpdatesInPlace) {
  kt::Inst in("1m");
  ASSERT_EQ(RunLine(in.pm, "R←1000⍴2.5").msg, 0);
  // The value's index and its heap offset are both recorded, because a copy could show in either
  // one.
  int32_t ri = ValueOf(in.pm, "R");
  uint32_t off = uint32_t(RiEnt(in.pm, ri)->off);
  // 7.5 fits the F storage R already has, so no change of type can force a new value.
  ASSERT_EQ(RunLine(in.pm, "R[3 4]←7.5").msg, 0);
  EXPECT_EQ(ValueOf(in.pm, "R"), ri);
  EXPECT_EQ(uint32_t(RiEnt(in.pm, ri)->off), off);
  // A count of one shows R is still the sole holder, the condition under which updating in place
  // is allowed.
  EXPECT_EQ(RiEnt(in.pm, ri)->count, 1);
  // A second holder forces a copy and keeps its own value.
  ASSERT_EQ(RunLine(in.pm, "S←R ⋄ R[1]←0.5").msg, 0);
  EXPECT_NE(ValueOf(in.pm, "R"), ValueOf(in.pm, "S"));
  ASSERT_EQ(RunLine(in.pm, "R←S[1 2 3 4]").msg, 0);
  // Read from S: item 1 is still 2.5, so R[1]←0.5 did not reach it, and items 3 and 4 carry the
  // 7.5 stored before S←R.
  EXPECT_EQ(ShowName(in.pm, "R"), "F[4]2.5 2.5 7.5 7.5");
}

}  // namespace
