// A statement that runs out of room as it pushes its state gives back every reference it held. A
// recursion fills the workspace and the execution stack first, so that the statement's first push
// finds no room to grow the stack; once the state indicator is cleared, the filler erased and the
// names set afresh, the same objects are live as before.
#include <string>

#include "aplsignal.h"
#include "fixture.h"
#include "host.h"
#include "pmr.h"
#include "syscommand.h"

namespace {

using namespace at;

constexpr const char* kNames =
    "A←1 2 3 ⋄ B←2 3⍴⍳6 ⋄ D←(1 2)(3 'x') ⋄ ⎕FX 'Z←(F OP) Y' 'Z←F Y' ⋄ ⎕FX 'Z←(F DOP G) Y' 'Z←F G Y'";

// The objects live with no state indicator, a fixed last error in place and the names set
// afresh (a reference kept by mistake keeps their old values).
int32_t settled(PMR* pm) {
  kt::RunCommand(pm, ")RESET");
  RunLine(pm, "⎕EX 'FILL'");
  RunLine(pm, kNames);
  RunLine(pm, "÷0");
  kt::RunCommand(pm, ")RESET");
  return LiveObjects(pm);
}

class OutOfRoom : public testing::TestWithParam<const char*> {};

TEST_P(OutOfRoom, EveryReferenceIsGivenBack) {
  kt::Inst in("8m");
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  ASSERT_EQ(RunLine(pm, kNames).msg, 0);
  ASSERT_EQ(RunLine(pm, "⎕FX 'Z←R Y' 'Z←R(8 3)(A)'").msg, 0);
  int32_t live = settled(pm);
  int tried = 0;
  std::string faults;
  for (int fill = 0; fill < 40000 && faults.empty(); fill += 4000) {
    std::string at = "filler " + std::to_string(fill) + ": ";
    if (RunLine(pm, "FILL←" + std::to_string(fill) + "⍴' '").msg != 0 || RunLine(pm, "R 1").msg != MSG_WS_FULL) {
      faults += at + "no WS FULL from the recursion";
      break;
    }
    // Only a recursion that ended growing the stack leaves no slot for the statement's pushes.
    if (pm->heap.stacktop >= Blk(pm->heap.ASTK)->nelm) {
      ++tried;
      if (RunLine(pm, GetParam()).msg != MSG_WS_FULL) faults += at + "no WS FULL from the statement; ";
    }
    if (int32_t now = settled(pm); now != live) faults += at + std::to_string(now - live) + " objects kept; ";
    faults += kt::CheckHeap(pm);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(faults, "");
  EXPECT_GT(tried, 0);
}

// Strands left of a function and of a derived function, parenthesised and indexed values, and
// defined operators bound to operators: each pushes the statement's state with items it holds.
INSTANTIATE_TEST_SUITE_P(Statements, OutOfRoom,
                         testing::Values("D○B D○B", "B D+.×B", "(A D)+/¨(B)[1;] D", "+OP¨D", "+OP OP D",
                                         "+DOP-OP D", "-OP DOP+ D", "A(+DOP-)OP D"));

}  // namespace
