// An operator suspended halfway, its result still being built (items not yet made are 0), is
// saved with the workspace, loaded and finished.
#include <string>

#include "aplsignal.h"
#include "commands.h"
#include "fixture.h"
#include "host.h"
#include "pmr.h"
#include "syscommand.h"

namespace {

using namespace at;

struct Halfway {
  const char* statement;  // fails at its second application of F
  const char* result;     // once UNDEF is set and the line resumed
};

class SuspendedOperator : public testing::TestWithParam<Halfway> {};

TEST_P(SuspendedOperator, IsSavedLoadedAndFinished) {
  kt::ScratchFolder dir("so");
  ASSERT_FALSE(dir.path.empty());
  std::string ws = dir.path + "/HALF";
  {
    kt::Inst in("1m");
    PMR* pm = in.pm;
    testing::internal::CaptureStdout();
    ASSERT_EQ(RunLine(pm, "⎕FX 'Z←F X' '→(X≠2)/L' 'Z←UNDEF' '→0' 'L:Z←10×X'").msg, 0);
    ASSERT_EQ(RunLine(pm, "⎕FX 'Z←A G X' 'Z←A+F X'").msg, 0);
    EXPECT_EQ(RunLine(pm, GetParam().statement).msg, MSG_VALUE);
    EXPECT_EQ(kt::CheckHeap(pm), "");
    EXPECT_EQ(kt::RunCommand(pm, ")SAVE '" + ws + "'"), 0);
    EXPECT_EQ(kt::RunCommand(pm, ")CLEAR"), 0);
    EXPECT_EQ(kt::RunCommand(pm, ")LOAD '" + ws + "'"), 0);
    EXPECT_EQ(kt::CheckHeap(pm), "");
    EXPECT_EQ(RunLine(pm, "UNDEF←20").msg, 0);
    EXPECT_EQ(RunLine(pm, "→2").msg, 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ShowName(pm, "R"), GetParam().result);
    EXPECT_EQ(pm->heap.stacktop, 0);
    EXPECT_EQ(kt::CheckHeap(pm), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Operators, SuspendedOperator,
                         testing::Values(Halfway{"R←F¨1 2 3", "I[3]10 20 30"},
                                         Halfway{"R←(⊂'ab'),F¨1 2 3 4", "P[5](C[2]ab)(I 10)(I 20)(I 30)(I 40)"},
                                         Halfway{"R←1 2∘.G 1 2", "I[2,2]11 21 12 22"}));

}  // namespace
