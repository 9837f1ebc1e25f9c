// WS FULL at any allocation leaves every name with the value it had, nothing but the failed line
// on the state indicator (and the function that failed, when one did), and a workspace that saves
// and loads as the same workspace.
#include <unistd.h>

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

constexpr const char* kVars[] = {"A", "B", "C", "D", "E", "V", "M", "N", "T", "X", "Y"};

constexpr const char* kNames =
    "⎕IO←1 ⋄ ⎕PP←10 ⋄ ⎕PW←79 ⋄ A←1 2 3 ⋄ B←2 3⍴⍳6 ⋄ C←'abc' ⋄ D←(1 2)(3 'x') ⋄ E←2 2⍴1.5 ¯2 0J1 4 ⋄ "
    "V←⍳40 ⋄ M←8 8⍴⍳64 ⋄ N←(⍳5)('abc')(2 2⍴D) ⋄ T←200⍴'text ' ⋄ X←⍳10 ⋄ Y←'y' ⋄ "
    "⎕FX 'Z←F Y' 'Z←Y' ⋄ ⎕FX 'Z←K G L' 'Z←K+L'";

// The variables' values, as text.
std::string snapshot(PMR* pm) {
  std::string s;
  for (const char* n : kVars) s += std::string(n) + "=" + ShowName(pm, n) + "\n";
  return s;
}

// Adds a line to the faults found, and what shows it.
void fault(std::string& faults, const std::string& at, const std::string& what, const std::string& before = "",
           const std::string& after = "") {
  faults += at;
  faults += ": ";
  faults += what;
  faults += '\n';
  faults += before;
  faults += after;
}

// Runs the statement (or system command) with room bytes above the compacted heap.
Result withRoom(PMR* pm, const std::string& statement, int64_t room) {
  return WithRoom(pm, room, [&] {
    Result r;
    if (statement[0] == ')') r.msg = kt::RunCommand(pm, statement);
    else r = RunLine(pm, statement);
    return r;
  });
}

// Statements that grow a variable, format, execute, assign in part and in strands, define, list
// and copy: one a line, each run with a little more room each time until it succeeds.
constexpr const char* kStatements = R"(X←X,X
X←(2×⍴X)⍴X
X←100↑X
X←¯2↓X
X←2↓V,V
X←V∘.+V
X←M+.×M
X←⍕M
X←⍕N
X←⍎'1+',⍕V
X←⍎'V,',⍕V
X←⍎'+/',⍕⍳300
X[2]←⊂M
X[⍳3]←⊂¨'abc'
(2↑X)←⊂V
(X Y)←V M
(X Y)←N[1 2]
X←F¨N
X←V G¨V
X←⊂¨V
X←⎕CR 'G'
X←⎕NL 2 3
X←⎕FX 'Z←Q Y' 'Z←Y+1' 'Z←Z×2' 'Z←Z,Z'
X←⎕EC 'M∘.+M'
X←1 ⎕TF 'N'
X←2 ⎕TF 'M'
X←2 ⎕TF 'G'
X←⊂[1]M
X←⍉M
X←5⌽[1]M
X←⍕M∘.+M
X←'0' ⎕EA 'M∘.,M'
X←⎕EC 'V∘.,V'
X←,[1.5]N
X←T⍳'xe'
X←N⍳⊂'abc'
X←N[2 1 3]
X←⌽N
X←M[2;]
X←↑N
)COPY SRC
)COPY SRC P H
)PCOPY SRC Q
)LOAD BIG)";

TEST(WsFull, EveryNameKeepsItsValueAndTheWorkspaceRoundTrips) {
  kt::ScratchFolder dir("wsfull");
  ASSERT_FALSE(dir.path.empty());
  std::string ws = dir.path + "/W";
  kt::Inst in("4m");
  PMR* pm = in.pm;
  testing::internal::CaptureStdout();
  // The workspaces copied and loaded are named as a user names them, in the current folder.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  ASSERT_EQ(RunLine(pm, "P←⍳500 ⋄ Q←'src' ⋄ ⎕FX 'Z←H Y' 'Z←Y×2'").msg, 0);
  ASSERT_EQ(kt::RunCommand(pm, ")WSID SRC"), 0);
  ASSERT_EQ(kt::RunCommand(pm, ")SAVE"), 0);
  ASSERT_EQ(RunLine(pm, "P←200000⍴1.5 2.5").msg, 0);
  ASSERT_EQ(kt::RunCommand(pm, ")WSID BIG"), 0);
  ASSERT_EQ(kt::RunCommand(pm, ")SAVE"), 0);
  ASSERT_EQ(kt::RunCommand(pm, ")CLEAR"), 0);
  ASSERT_EQ(RunLine(pm, kNames).msg, 0);
  std::string faults;
  std::istringstream lines(kStatements);
  for (std::string statement; std::getline(lines, statement);) {
    for (int64_t room = 0;; room += 16) {
      RunLine(pm, "⎕EX ⊃'P' 'Q' 'H'");
      RunLine(pm, kNames);
      kt::RunCommand(pm, ")RESET");
      std::string before = snapshot(pm);
      std::string at = statement + " with room " + std::to_string(room);
      if (room > 200000) {
        fault(faults, at, "still WS FULL");
        break;
      }
      Result r = withRoom(pm, statement, room);
      // A command reports WS FULL and carries on: it is tried at every room up to a bound.
      bool command = statement[0] == ')';
      if (command && room > 12000) break;
      if (r.msg == 0 && !command) break;
      size_t was = faults.size();
      if (r.msg != MSG_WS_FULL && !command) fault(faults, at, "error " + std::to_string(r.msg));
      if (std::string h = kt::CheckHeap(pm); !h.empty()) fault(faults, at, h);
      if (std::string after = snapshot(pm); after != before) fault(faults, at, "names changed", before, after);
      // The line itself stays on the state indicator; a defined function that failed, above it.
      bool calls = statement.find("F¨") != std::string::npos || statement.find(" G") != std::string::npos;
      if (!calls && pm->heap.stacktop > 1) fault(faults, at, "stack left " + std::to_string(pm->heap.stacktop));
      // The round trip at every eighth room keeps the sweep short; the checks above run at each.
      if (room % 128 != 0) {
        if (faults.size() != was) break;
        continue;
      }
      if (kt::RunCommand(pm, ")SAVE '" + ws + "'") != 0) fault(faults, at, "no SAVE");
      kt::RunCommand(pm, ")CLEAR");
      if (kt::RunCommand(pm, ")LOAD '" + ws + "'") != 0) fault(faults, at, "no LOAD");
      if (std::string h = kt::CheckHeap(pm); !h.empty()) fault(faults, at, "after LOAD", h);
      if (std::string after = snapshot(pm); after != before) fault(faults, at, "loaded names differ", before, after);
      if (faults.size() != was) break;
    }
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(chdir(here), 0);
  EXPECT_EQ(faults, "");
}

}  // namespace
