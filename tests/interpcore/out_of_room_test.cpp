// A statement that runs out of room gives back every reference it held and leaves the heap and
// the state indicator sound, wherever the room runs out: once the state indicator is cleared and
// the names are set afresh (a reference kept by mistake keeps their old values alive), the same
// objects are live as before, and the statement runs again the same way.
#include <algorithm>
#include <sstream>
#include <string>

#include "aplsignal.h"
#include "fixture.h"
#include "host.h"
#include "pmr.h"
#include "syscommand.h"

namespace {

using namespace at;

constexpr const char* kNames =
    "⎕IO←1 ⋄ ⎕CT←1E¯13 ⋄ ⎕PP←10 ⋄ ⎕PW←79 ⋄ ⎕RL←16807 ⋄ A←1 2 3 ⋄ B←2 3⍴⍳6 ⋄ C←'abc' ⋄ D←(1 2)(3 'x') ⋄ E←2 2⍴1.5 ¯2 "
    "0J1 4 ⋄ ⎕FX 'Z←F Y' 'Z←Y' ⋄ "
    "⎕FX 'Z←X G Y' 'Z←X+Y' ⋄ ⎕FX 'Z←(H OP) Y' 'Z←H Y' ⋄ ⎕FX 'Z←(H DOP K) Y' 'Z←H K Y'";

// The objects live with no state indicator, a fixed last error and the names set afresh; -1
// when the names cannot be set or the error is not the one expected (a damaged workspace gives
// SYSTEM ERROR there).
int32_t settled(PMR* pm) {
  kt::RunCommand(pm, ")RESET");
  RunLine(pm, "⎕EX ⊃'FILL' 'X' 'Y' 'Z'");
  bool named = RunLine(pm, kNames).msg == 0;
  named = RunLine(pm, "÷0").msg == MSG_DOMAIN && named;
  kt::RunCommand(pm, ")RESET");
  return named ? LiveObjects(pm) : -1;
}

// What the instance holds outside the heap (⎕EM, the current line) names live blocks.
std::string heldOutside(PMR* pm) {
  for (int32_t r : {pm->err->emri, pm->an.lineri}) {
    if (r <= 0) continue;
    if (r >= pm->heap.AREFS || RiEnt(pm, r)->count <= 0 || Blk(RiAddr(pm, r))->owner != r)
      return "a reference held outside the heap names a freed block";
  }
  return "";
}

// Adds a line to the faults found.
void fault(std::string& faults, const std::string& at, const std::string& what) {
  faults += at;
  faults += ": ";
  faults += what;
  faults += '\n';
}

// Adds to faults what went wrong after the statement ran at `at`.
void afterRun(PMR* pm, int32_t live, const std::string& at, std::string& faults) {
  int32_t now = settled(pm);
  if (now < 0) fault(faults, at, "the names cannot be set again");
  else if (now != live) fault(faults, at, std::to_string(now - live) + " objects kept");
  if (std::string h = kt::CheckHeap(pm); !h.empty()) fault(faults, at, h);
}

// A recursion fills the workspace and the execution stack, so that the statement's first push of
// its state finds no room to grow the stack, with items of the statement in hand.
TEST(OutOfRoom, AStatementPushedWithItemsInHandGivesThemBack) {
  kt::Inst in("8m");
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  RunLine(pm, kNames);
  RunLine(pm, "⎕FX 'Z←R Y' 'Z←R(8 3)(A)'");
  // The first statement to fail so leaves tables made for good: one run before counting.
  RunLine(pm, "FILL←0⍴' '");
  RunLine(pm, "R 1");
  RunLine(pm, "A A○A");
  int32_t live = settled(pm);
  std::string faults;
  int tried = 0;
  // Strands left of a function and of a derived function, parenthesised and indexed values, and
  // defined operators bound to operators.
  for (const char* statement :
       {"D○B D○B", "B D+.×B", "(A D)+/¨(B)[1;] D", "+OP¨D", "+OP OP D", "+DOP-OP D", "-OP DOP+ D", "A(+DOP-)OP D"}) {
    for (int fill = 0; fill < 40000; fill += 4000) {
      RunLine(pm, "FILL←" + std::to_string(fill) + "⍴' '");
      if (RunLine(pm, "R 1").msg != MSG_WS_FULL) fault(faults, "R 1", "no WS FULL");
      // Only a recursion that ended growing the stack leaves no slot for the statement's pushes.
      bool full = pm->heap.stacktop >= Blk(pm->heap.ASTK)->nelm;
      if (full && RunLine(pm, statement).msg != MSG_WS_FULL) fault(faults, statement, "no WS FULL");
      tried += full;
      afterRun(pm, live, std::string(statement) + " after filler " + std::to_string(fill), faults);
      if (full) break;
    }
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(faults, "");
  EXPECT_EQ(tried, 8);
}

// Runs the statement with room bytes above the compacted heap and nothing to grow into.
Result withRoom(PMR* pm, const std::string& statement, int64_t room) {
  return WithRoom(pm, room, [&] { return RunLine(pm, statement); });
}

// One statement a line: structural functions, operators, execute and the error-trapping
// functions, selective and multiple specification, vector notation, definition, and results
// whose items (fills, identities, values of each) are made one by one.
constexpr const char* kStatements = R"(⍉B
1 0⍉B
⌽B
2⌽D
⊖E
1 2⌽B
↑B
↑D
,B
,¨D
3 4⍴D
2↑B
¯1↓[1]B
B,B
C,D
B⍪B
A/C
1 0 1\C
A⍳2
B∊A
∪A,A
⍋B
A⊤7
10⊥A
⍕D
⍕E
2⍕E
E⌹E
A+.×A
B+.×⍉B
A∘.=A
D∘.,D
+/B
+\A
⌈/¨D
F¨D
A G¨A
+OP¨D
A+DOP×A
B[1;]
D[2]
⍎'A+1'
'x' ⎕EA '÷0'
'1' ⎕EA 'A+B'
⎕EC '÷0'
D○B D○B
X←A ⋄ X[2]←5
X←B ⋄ X[1;2]←9
X←D ⋄ X[1]←⊂'q'
X←A ⋄ (2↑X)←7 8
X←B ⋄ (,X)←⍳6
X←D ⋄ (⊃X)←5
X←D ⋄ (2⊃X)←'q'
X←A ⋄ X,←4
(X Y)←A D
Z←(A+1)×A-1
Z←A B C
Z←+/¨⍳¨A
Z←1 2 (3 4) 'x'
Z←A (B C) 'de' 4
⎕FX 'Z←T Y' 'Z←Y'
9 6 3E¯15 265,⍳12
(⍳3),A
¯3/⊂(9)('X')
1 0 1\D
+/[1]0 3⍴⊂1 2
0,/1 2
+¨D
1 2∘.+2 0 2⍴⊂⍳0
(⊂1 2)+.×0⍴⊂1 2
X←2 2⍴D ⋄ (⍉X)←E
2 +/⊂D
1⌽-DOP+⍳3)";

// Each statement runs with a little more room each time, from none up to what it needs, so that
// WS FULL comes at each of its allocations in turn.
TEST(OutOfRoom, EveryAllocationOfAStatementMayFail) {
  kt::Inst in("4m");
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  RunLine(pm, kNames);
  int32_t live = settled(pm);
  std::string faults;
  std::istringstream lines(kStatements);
  for (std::string line; std::getline(lines, line);) {
    const char* statement = line.c_str();
    for (int64_t room = 0;; room += 16) {
      std::string at = std::string(statement) + " with room " + std::to_string(room);
      if (room > 65536) {
        fault(faults, at, "still WS FULL");
        break;
      }
      Result r = withRoom(pm, statement, room);
      size_t before = faults.size();
      if (std::string h = heldOutside(pm); !h.empty()) fault(faults, at, h);
      if (r.msg == MSG_SYSTEM_ERROR) fault(faults, at, "SYSTEM ERROR");
      int32_t now = settled(pm);
      if (now < 0) fault(faults, at, "the names cannot be set again");
      if (now > live) {
        // Twice more with the same room: what a failed run keeps until the next one, or a table
        // made once, is bounded; a leak grows each time.
        withRoom(pm, statement, room);
        int32_t second = settled(pm);
        withRoom(pm, statement, room);
        int32_t third = settled(pm);
        if (now > live && second > now && third > second)
          fault(faults, at, std::to_string(now - live) + " objects kept each time");
        now = third;
      }
      live = now;
      if (std::string h = kt::CheckHeap(pm); !h.empty()) fault(faults, at, h);
      if (r.msg != MSG_WS_FULL || faults.size() != before) break;
    }
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(faults, "");
}

}  // namespace
