// The ∇ editor inside an instance: sessions that end where they began leave the function and
// every reference as they were, a changed definition releases the old one, a reopened function
// closed unchanged keeps its time stamp, and the canonical transfer forms fix the same function
// again.
#include <cstring>
#include <string>
#include <vector>

#include "aplsignal.h"
#include "canonical.h"
#include "codepage.h"
#include "commands.h"
#include "fixture.h"
#include "fndef.h"
#include "inputstack.h"
#include "layout.h"
#include "pmr.h"
#include "sessionstate.h"
#include "refs.h"
#include "runline.h"
#include "services.h"

using namespace kt;

namespace {

// Opens a definition with `opening` as the session line and `lines` queued as the lines typed
// after it; returns what the session showed.
std::string edit(PMR* pm, const char* opening, const std::vector<const char*>& lines) {
  for (const char* l : lines) {
    std::string t = Utf8ToC1(l);
    QueueLine(pm, reinterpret_cast<const uint8_t*>(t.data()), t.size(), -1);
  }
  std::string o = Utf8ToC1(opening);
  pm->sess->linebuf[0] = uint8_t(o.size());
  memcpy(pm->sess->linebuf + 1, o.data(), o.size());
  pm->sess->curline = pm->sess->linebuf + 1;
  pm->sess->curlinelen = int32_t(o.size());
  testing::internal::CaptureStdout();
  try {
    FnDefEnter(pm);
  } catch (const AplSignal&) {
    ADD_FAILURE() << "the definition ended the session: " << opening;
  }
  return testing::internal::GetCapturedStdout();
}

int32_t liveRefs(PMR* pm) {
  int32_t unused = 0;
  for (int32_t r = pm->heap.AREFP; r != pm->heap.AREFS; r = RiEnt(pm, r)->off) ++unused;
  return pm->heap.AREFS - unused;
}

int32_t valueOf(PMR* pm, const char* name) {
  std::string n = Utf8ToC1(name);
  uint8_t* e = FindName(pm->heap.AST, reinterpret_cast<const uint8_t*>(n.data()), int(n.size()));
  return e ? *W32(e, 0) : 0;
}

std::vector<std::u32string> rowsOf(PMR* pm, const char* name) {
  std::vector<std::u32string> rows;
  bool wide;
  CanonicalRows(pm, valueOf(pm, name), rows, &wide);
  return rows;
}

std::string lastLine(const std::string& out) {
  size_t end = out.size();
  while (end > 0 && out[end - 1] == '\n') --end;
  size_t from = out.rfind('\n', end - 1);
  return out.substr(from == std::string::npos ? 0 : from + 1, end - (from == std::string::npos ? 0 : from + 1));
}

TEST(FunctionEditor, SessionsThatChangeNothingKeepTheFunctionAndItsReferences) {
  Inst in("256k");
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  run(pm, "⎕FX 'Z←F X' 'A←1' 'L:Z←X+A' '⍝ note'");
  testing::internal::GetCapturedStdout();
  int32_t fri = valueOf(pm, "F");
  int32_t before = liveRefs(pm);
  std::vector<std::u32string> rows = rowsOf(pm, "F");
  struct Case {
    const char* opening;
    std::vector<const char*> lines;
  } cases[] = {
      {"∇F", {"∇"}},
      {"∇F∇", {}},
      {"∇F[⎕]∇", {}},
      {"∇F[2⎕0]", {"", "[⎕1-2]", "∇"}},
      {"∇F", {"[1]B←2", "[2.5]C←'text'", "[∆1 3]", "[0]Z←Y F X;Q", "[→]"}},
      {"∇F", {"[", "[3.12345]", "[∆]", "[0]3+4", "∇"}},
      {"∇Z←F X", {}},
      {"⍫F[→]", {}},
  };
  for (const Case& c : cases) {
    edit(pm, c.opening, c.lines);
    EXPECT_EQ(valueOf(pm, "F"), fri) << c.opening;
    EXPECT_EQ(rowsOf(pm, "F"), rows) << c.opening;
    EXPECT_EQ(liveRefs(pm), before) << c.opening;
    EXPECT_EQ(CheckHeap(pm), "") << c.opening;
  }
}

TEST(FunctionEditor, AChangedDefinitionReleasesTheOldOne) {
  Inst in("256k");
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  run(pm, "⎕FX 'Z←F X' 'A←1' 'L:Z←X+A'");
  testing::internal::GetCapturedStdout();
  int32_t before = liveRefs(pm);
  edit(pm, "∇F", {"[1]A←2", "[2]M:Z←X+A", "∇"});
  EXPECT_NE(valueOf(pm, "F"), 0);
  std::u32string label;
  for (char c : Utf8ToC1("M:Z←X+A")) label.push_back(uint8_t(c));
  EXPECT_EQ(rowsOf(pm, "F")[2], label);
  EXPECT_EQ(liveRefs(pm), before);
  edit(pm, "∇F", {"[∆1]", "⍫"});
  EXPECT_EQ(Blk(RiAddr(pm, valueOf(pm, "F")))->nelm, 1);
  EXPECT_EQ(Blk(RiAddr(pm, valueOf(pm, "F")))->flag1 & 0xF0, 0xF0);
  EXPECT_EQ(CheckHeap(pm), "");
}

// Runs a system command; an exit to the prompt is what )RESET does.
void command(PMR* pm, const char* text) {
  std::string t(text);
  try {
    SystemCommand(pm, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
  } catch (const AplSignal&) {
  }
}

TEST(FunctionEditor, SuspendedCallsTakeTheNewDefinitionOrKeepTheOldOne) {
  Inst in("256k");
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  run(pm, "⎕FX 'Z←G X' 'L:Z←X÷0'");
  // What a suspension and )RESET leave behind is counted in.
  run(pm, "G 1");
  command(pm, ")RESET");
  int32_t before = liveRefs(pm);
  run(pm, "G 1");
  testing::internal::GetCapturedStdout();
  // A changed label: the call keeps the old definition until it is cleared.
  EXPECT_NE(edit(pm, "∇G", {"[1]M:Z←X", "∇"}).find("SI WARNING"), std::string::npos);
  testing::internal::CaptureStdout();
  command(pm, ")RESET");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(liveRefs(pm), before);
  EXPECT_EQ(CheckHeap(pm), "");
  // The same labels: the call goes on in the new lines.
  testing::internal::CaptureStdout();
  run(pm, "⎕FX 'Z←F X' 'Z←X÷0' 'R←Z'");
  run(pm, "F 4");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(edit(pm, "∇F", {"[1]Z←X÷2", "∇"}).find("SI WARNING"), std::string::npos);
  testing::internal::CaptureStdout();
  run(pm, "→1");
  run(pm, "R");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "2\n2\n");
  EXPECT_EQ(pm->heap.stacktop, 0);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(FunctionEditor, ReopeningUnchangedKeepsTheTimeStamp) {
  Inst in("256k");
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  run(pm, "⎕FX 'Z←F X' 'Z←X'");
  testing::internal::GetCapturedStdout();
  const uint8_t stamp[6] = {18, 5, 12, 10, 3, 4};
  SetFunctionStamp(RiAddr(pm, valueOf(pm, "F")), stamp);
  struct Case {
    const char* tz;
    const char* line;
  } cases[] = {
      {"⎕TZ←0", "    ∇ 1998-05-12 10.03.04 (GMT)"},
      {"⎕TZ←2", "    ∇ 1998-05-12 12.03.04 (GMT+2)"},
      {"⎕TZ←¯5.5", "    ∇ 1998-05-12 04.33.04 (GMT-5.5)"},
  };
  for (const Case& c : cases) {
    run(pm, c.tz);
    EXPECT_EQ(lastLine(edit(pm, "∇F[⎕]∇", {})), c.line) << c.tz;
  }
  edit(pm, "∇F", {"∇"});
  uint8_t kept[6];
  FunctionStamp(RiAddr(pm, valueOf(pm, "F")), kept);
  EXPECT_EQ(memcmp(kept, stamp, 6), 0);
  // A new definition takes the time it is fixed.
  edit(pm, "∇F", {"[1]Z←X+1", "∇"});
  uint8_t now[6];
  CurrentStamp(pm, now);
  FunctionStamp(RiAddr(pm, valueOf(pm, "F")), kept);
  EXPECT_EQ(memcmp(kept, now, 3), 0);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(CanonicalForm, TimestampRecordOfTransferFiles) {
  const uint8_t stamp[6] = {18, 5, 12, 10, 3, 4};
  std::string rec = TimestampRecord(stamp);
  ASSERT_EQ(rec.size(), 82u);
  EXPECT_EQ(rec.substr(0, 23), "*(1998 5 12 10 3 4 208)");
  EXPECT_EQ(rec.find_first_not_of(' ', 23), 79u);
  EXPECT_EQ(uint8_t(rec[79]), 0xF8);
  EXPECT_EQ(rec.substr(80), "\r\n");
}

// The extended transfer text is an expression that fixes the same function again; the migration
// text is the matrix with its name and shape.
TEST(CanonicalForm, TransferTextsFixTheSameFunction) {
  Inst in("256k");
  PMR* pm = in.pm;
  struct Case {
    const char* define;
    const char* name;
    const char* extended;
  } cases[] = {
      {"⎕FX 'Z←F X' 'Z←''it''''s'''", "F", "⎕FX('Z←F X')('Z←''it''''s''')"},
      {"0 1 0 0 ⎕FX 'Z←S X' 'Z←X'", "S", "0 1 0 0 ⎕FX('Z←S X')('Z←X')"},
      {"⎕FX ,⊂'G'", "G", "⎕FX 1⍴⊂1⍴'G'"},
      {"⎕FX 'Z←U' ('Z←''',(⎕UCS 1488),'''')", "U", "⎕FX('Z←U')(⎕UCS 90 8592 39 1488 39)"},
      {"⎕FX 'Z←L (F OP G) R' 'Z←L F G R'", "OP", "⎕FX('Z←L(F OP G)R')('Z←L F G R')"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    run(pm, c.define);
    testing::internal::GetCapturedStdout();
    std::vector<std::u32string> rows = rowsOf(pm, c.name);
    ASSERT_FALSE(rows.empty()) << c.define;
    std::string text = CanonicalTransferText(pm, valueOf(pm, c.name), 2);
    EXPECT_EQ(text, Utf8ToC1(c.extended));
    testing::internal::CaptureStdout();
    run(pm, C1ToUtf8(text).c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rowsOf(pm, c.name), rows) << c.define;
  }
  EXPECT_EQ(CanonicalTransferText(pm, valueOf(pm, "S"), 1), Utf8ToC1("FS 2 2 5 Z←S XZ←X  "));
  testing::internal::CaptureStdout();
  run(pm, "1 0 0 0 ⎕FX 'Z←K X' 'Z←X'");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(CanonicalTransferText(pm, valueOf(pm, "K"), 2), "");
  EXPECT_EQ(CheckHeap(pm), "");
}

}  // namespace
