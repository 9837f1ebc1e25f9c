// Statements of calls seen from outside the analyser: a call suspended inside a parenthesised
// group is saved with the workspace, loaded and resumed; deep recursion through such a statement
// keeps the machine stack flat.
#include <string>

#include "aplsignal.h"
#include "commands.h"
#include "fixture.h"
#include "host.h"
#include "pmr.h"
#include "syscommand.h"

namespace {

using namespace at;

TEST(CallStatements, RecursionThroughACallStatementDoesNotUseTheMachineStack) {
  kt::Inst in("16m");
  ASSERT_EQ(RunLine(in.pm, "⎕FX 'Z←TREE N' 'Z←1' '→(N=0)/0' 'Z←(TREE N-1)+TREE N-N'").msg, 0);
  // 10,000 nested calls, each returning into its caller's statement.
  Result r = RunOnSmallStack(in.pm, "R←TREE 10000");
  EXPECT_EQ(r.msg, 0);
  EXPECT_EQ(ShowName(in.pm, "R"), "I 10001");
  EXPECT_EQ(in.pm->heap.stacktop, 0);
  EXPECT_EQ(kt::CheckHeap(in.pm), "");
}

TEST(CallStatements, ACallSuspendedInsideAGroupIsSavedLoadedAndResumed) {
  kt::ScratchFolder dir("cp");
  ASSERT_FALSE(dir.path.empty());
  std::string ws = dir.path + "/SUSP";
  {
    kt::Inst in("1m");
    PMR* pm = in.pm;
    testing::internal::CaptureStdout();
    ASSERT_EQ(RunLine(pm, "⎕FX 'Z←BAD N' '→(N>0)/L' 'Z←UNDEF' '→0' 'L:Z←N'").msg, 0);
    ASSERT_EQ(RunLine(pm, "⎕FX 'Z←USE N' 'Z←(BAD N-2)+BAD N-1'").msg, 0);
    // BAD 1 returns; BAD 0 fails while the group's state waits on the stack for its value.
    EXPECT_EQ(RunLine(pm, "R←10×USE 2").msg, MSG_VALUE);
    EXPECT_EQ(kt::RunCommand(pm, ")SAVE '" + ws + "'"), 0);
    EXPECT_EQ(kt::RunCommand(pm, ")CLEAR"), 0);
    EXPECT_EQ(kt::RunCommand(pm, ")LOAD '" + ws + "'"), 0);
    EXPECT_EQ(RunLine(pm, "UNDEF←5").msg, 0);
    EXPECT_EQ(RunLine(pm, "→2").msg, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ShowName(pm, "R"), "I 60");
    EXPECT_EQ(pm->heap.stacktop, 0);
    EXPECT_EQ(kt::CheckHeap(pm), "");
  }
}

}  // namespace
