// Line-timing records ride at the end of a function's line blocks: adding and removing them,
// running the function with them, compactions in between and a call suspended on the stack
// must all leave the same results and a consistent heap.
#include <gtest/gtest.h>

#include "fixture.h"
#include "host.h"

using namespace at;
using kt::CheckHeap;

namespace {

int32_t IntegerOf(PMR* pm, const char* name) {
  uint8_t* b = RiAddr(pm, ValueOf(pm, name));
  return *W32(b, 16 + 4 * Blk(b)->rank);
}

TEST(LineTiming, RecordsComeAndGoWithoutHarm) {
  kt::Inst in("256k");
  PMR* pm = in.pm;
  const char* steps[] = {
      "⎕FX 'Z←F X;I' 'I←0' 'L:I←I+1' '→(I<X)/L' 'Z←I+⍴⍳100'",
      "R←17 ⌶ 'F'",
      "A←24 ⌶ 1",
      "B←F 2000",
      "J←⍳5000",  // room taken and given back: the next allocations compact
      "⎕EX 'J'",
      "T←19 ⌶ 'F'",
      "R←17 ⌶ 'F'",  // a second start zeroes the records it finds
      "C←F 10",
      "R←18 ⌶ 'F'",
      "D←F 10",
      "R←18 ⌶ 'F'",  // stopping without records is no change
  };
  for (const char* s : steps) {
    SCOPED_TRACE(s);
    EXPECT_EQ(RunLine(pm, s).msg, 0);
    EXPECT_EQ(CheckHeap(pm), "");
  }
  EXPECT_EQ(IntegerOf(pm, "B"), 2100);
  EXPECT_EQ(IntegerOf(pm, "C"), 110);
  EXPECT_EQ(IntegerOf(pm, "D"), 110);
  RunLine(pm, "R←24 ⌶ 0");
}

TEST(LineTiming, AFunctionSuspendedOnTheStack) {
  kt::Inst in;
  PMR* pm = in.pm;
  const char* steps[] = {
      "⎕FX 'Z←F X' 'Z←X' 'Z←Z×Q' 'Z←Z+1'",
      "F 3",  // suspends on line 2 (Q has no value)
      "R←17 ⌶ 'F'",
      "Q←1",
      "→2",  // resumes on the line the frame still holds
      "R←18 ⌶ 'F'",
  };
  for (const char* s : steps) {
    SCOPED_TRACE(s);
    RunLine(pm, s);
    EXPECT_EQ(CheckHeap(pm), "");
  }
  EXPECT_EQ(RunLine(pm, "S←F 3").msg, 0);
  EXPECT_EQ(IntegerOf(pm, "S"), 4);
  EXPECT_EQ(CheckHeap(pm), "");
}

}  // namespace
