// A deep recursion in a workspace that may grow: the stack grows by an eighth once it is deep, and
// the committed heap grows with room to spare, so neither is copied or compacted whole every few
// calls, and the heap is sound when the calls have returned.
#include <gtest/gtest.h>

#include "fixture.h"
#include "host.h"

namespace {

using namespace at;

TEST(DeepRecursion, NeitherTheStackNorTheHeapIsCopiedWholeEveryFewCalls) {
  kt::Inst in("16m,1024m,16m");
  PMR* pm = in.pm;
  ASSERT_EQ(RunLine(pm, "⎕FX 'Z←D N' '→(N<1)/L' 'Z←D N-1' '→0' 'L:Z←N'").msg, 0);
  uint32_t compactions = pm->heap.gcount;
  ASSERT_EQ(RunLine(pm, "R←D 300000").msg, 0);
  EXPECT_EQ(ShowName(pm, "R"), "I 0");
  // Compacting at every growth of a 128-slot stack, as the heap filled its committed end, took
  // thousands of compactions of the whole heap here.
  EXPECT_LT(pm->heap.gcount - compactions, 40u) << pm->heap.gcount - compactions;
  EXPECT_EQ(pm->heap.stacktop, 0);
  EXPECT_EQ(kt::CheckHeap(pm), "");
}

}  // namespace
