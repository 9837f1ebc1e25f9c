// The state-indicator matrix as the program interface and the processor-1 service ask for it,
// and the clearing commands leaving a consistent heap.
#include "aplsignal.h"
#include "codepage.h"
#include "commands.h"
#include "defcall.h"
#include "fixture.h"
#include "layout.h"
#include "pmr.h"
#include "refs.h"
#include "runline.h"
#include "services.h"
#include "syntax.h"
#include "xstack.h"

using namespace kt;

namespace {

// Runs a command; true when it left for the prompt.
bool command(PMR* pm, const char* text) {
  std::string t(text);
  try {
    SystemCommand(pm, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
  } catch (const AplSignal& s) {
    return s.msg == 0;
  }
  return false;
}

std::vector<std::string> rowsOf(PMR* pm, int32_t ri) {
  uint8_t* m = RiAddr(pm, ri);
  EXPECT_EQ(Blk(m)->type, XCL);
  EXPECT_EQ(Blk(m)->rank, 2);
  std::vector<std::string> rows;
  int32_t r = Blk(m)->dims()[0], w = Blk(m)->dims()[1];
  for (int32_t i = 0; i < r; ++i) {
    std::string s;
    for (int32_t k = 0; k < w; ++k) {
      uint32_t ch;
      memcpy(&ch, Blk(m)->data() + 4 * (int64_t(i) * w + k), 4);
      s.push_back(ch < 128 ? char(ch) : '?');
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    rows.push_back(s);
  }
  return rows;
}

TEST(StateIndicatorText, FormsCountsAndClearing) {
  Inst in("256k");
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  run(pm, "⎕FX 'F X' 'A←1' 'B←2' 'C←X+1 2 3' 'D←4'");
  run(pm, "⎕FX 'G' 'Y←1' '1 2+1 2 3'");
  run(pm, "F 1 2");
  run(pm, "G");
  testing::internal::GetCapturedStdout();
  struct Case {
    int count, level, star, kind;
    std::vector<std::string> rows;
  } cases[] = {
      {-1, 0, 1, 9, {"G[2]", "*", "F[3]", "*"}},
      {1, 0, 1, 9, {"G[2]"}},
      {3, 0, 1, 9, {"G[2]", "*", "F[3]"}},
      {0, 0, 1, 9, {}},
      {-1, 2, 1, 9, {"G[2]"}},          // F and its suspension are at or below level 2
      {-1, 0, 0, 9, {"", "F[3]", ""}},  // most recent function left out, blank marks (trimmed here)
      {-1, 2, 1, 8, {"G[2] 1 2+1 2 3", "?"}},
  };
  for (const Case& c : cases) {
    int32_t ri = StateIndicatorText(pm, c.count, c.level, c.star, c.kind);
    ASSERT_GT(ri, 0) << c.count << " " << c.level;
    std::vector<std::string> rows = rowsOf(pm, ri);
    if (c.kind == 8) {
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(rows[0], c.rows[0]);
      EXPECT_NE(rows[1].find('^'), std::string::npos);
    } else {
      EXPECT_EQ(rows, c.rows) << c.count << " " << c.level << " " << c.star;
    }
    RiDrop(pm, ri);
  }
  testing::internal::CaptureStdout();
  EXPECT_TRUE(command(pm, ")RESET 1"));
  int32_t left = StateIndicatorText(pm, -1, 0, 1, 9);
  EXPECT_EQ(rowsOf(pm, left), (std::vector<std::string>{"F[3]", "*"}));
  RiDrop(pm, left);
  EXPECT_FALSE(command(pm, ")SIC 0"));
  EXPECT_TRUE(command(pm, ")RESET"));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(pm->heap.stacktop, 0);
  EXPECT_EQ(StateIndicatorText(pm, -1, 0, 1, 9), 0);
  EXPECT_EQ(CheckHeap(pm), "");
}

}  // namespace

namespace {

// Suspensions inside an operator's loop and inside an execute: clearing them releases the
// operator state and the execute elements with everything they hold.
TEST(ClearStateIndicator, ReleasesOperatorAndExecuteElements) {
  Inst in("256k");
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  run(pm, "⎕FX 'Z←F X' 'Z←÷X'");
  run(pm, "⎕FX 'E' 'A←3' '⍎''+/F¨1 0'''");
  run(pm, "V←+/F¨1 0 2");
  run(pm, "E");
  run(pm, "⍎'1÷0'");
  testing::internal::GetCapturedStdout();
  int32_t si = StateIndicatorText(pm, -1, 0, 1, 9);
  ASSERT_GT(si, 0);
  EXPECT_EQ(rowsOf(pm, si), (std::vector<std::string>{"*", "F[1]", "E[2]", "*", "F[1]", "*"}));
  RiDrop(pm, si);
  EXPECT_TRUE(command(pm, ")RESET 2"));
  EXPECT_EQ(CheckHeap(pm), "");
  si = StateIndicatorText(pm, -1, 0, 1, 9);
  EXPECT_EQ(rowsOf(pm, si), (std::vector<std::string>{"F[1]", "*"}));
  RiDrop(pm, si);
  EXPECT_TRUE(command(pm, ")RESET"));
  EXPECT_EQ(pm->heap.stacktop, 0);
  EXPECT_EQ(CheckHeap(pm), "");
}

}  // namespace

namespace {

// The failing statement of a suspended function, as the program interface and the session
// service read it: the text and the two caret columns the )SIS listing shows.
TEST(ErrorLineText, StatementAndCaretsOfASuspendedFunction) {
  Inst in("256k");
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  run(pm, "⎕FX 'G' 'Y←1' 'Y←1 2+1 2 3'");
  run(pm, "G");
  testing::internal::GetCapturedStdout();
  int32_t frame = 0;
  for (int32_t i = pm->heap.stacktop; i >= 1 && !frame; --i)
    if (Blk(RiAddr(pm, StackSlot(pm, i)))->type == XXFN) frame = i;
  ASSERT_GT(frame, 0);
  std::u32string text;
  int32_t left = 0, right = 0;
  int32_t n = ErrorLineText(pm, frame, text, &left, &right);
  EXPECT_EQ(text, U"Y←1 2+1 2 3");
  EXPECT_EQ(n, int32_t(text.size()));
  EXPECT_EQ(left, 1);   // the arrow: where the scan stood
  EXPECT_EQ(right, 5);  // the function that failed
  EXPECT_EQ(ErrorLineText(pm, pm->heap.stacktop + 1, text, &left, &right), 0);
  EXPECT_EQ(left, -1);
  EXPECT_EQ(right, -1);
  EXPECT_EQ(CheckHeap(pm), "");
}

}  // namespace
