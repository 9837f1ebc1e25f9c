// Shared-variable windows end to end: an APL session offers variables to the windowing test
// processor (which the shared variable processor starts), the processor's frames get the
// events as messages, reference the values byte for byte and answer, and APL reads the answers;
// waiting offers become windows in order, an event reaches a frame while a modal dialog or one of
// the layer's message boxes runs, and an offer of the processor's own is accepted by APL.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pipedsession.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::string> logLines(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(slurp(path));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

size_t indexOf(const std::vector<std::string>& v, const std::string& s) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == s) return i;
  return std::string::npos;
}

struct Scratch {
  std::string dir;
  Scratch() {
    std::string tmpl = "/tmp/kalo_pksv_XXXXXX";
    dir = mkdtemp(tmpl.data());
    EXPECT_EQ(symlink(PK_SVPROC, (dir + "/proc298").c_str()), 0);
    setenv("PATH", (dir + ":" + getenv("PATH")).c_str(), 1);
    setenv("PK_SVLOG", (dir + "/log").c_str(), 1);
  }
  ~Scratch() {
    unlink((dir + "/proc298").c_str());
    unlink((dir + "/log").c_str());
    rmdir(dir.c_str());
  }
};

TEST(SharedVariableWindows, EndToEndWithAnAplSession) {
  Scratch s;
  kt::PipedSession apl(INTERPHOST, "pksv");
  ASSERT_GT(apl.pid, 0);
  apl.read(3000);  // the sign-on
  auto run = [&](const std::string& line, const std::string& until) {
    apl.send(line + "\n");
    return apl.readUntil(until, 20000);
  };
  run("⎕FX 'WAIT N' 'L:→(2=⎕SVO N)/0' '→L,0⍴⎕DL 0.02'", "WAIT");
  // Three offers wait while the processor starts: one pass of its scan makes their windows.
  EXPECT_NE(run("298 ⎕SVO 3 1⍴'ABC'", "1 1 1").find("1 1 1"), std::string::npos);
  run("WAIT 'A' ⋄ WAIT 'B' ⋄ WAIT 'C' ⋄ 'coupled'", "coupled");
  run("1 1 1 1 ⎕SVC 3 1⍴'ABC'", "1 1 1 1");

  // A value goes over byte for byte and the frame's answer comes back.
  run("298 ⎕SVO 'X'", "1");
  run("WAIT 'X' ⋄ 1 1 1 1 ⎕SVC 'X'", "1 1 1 1");
  run("X←1 2 3", "");
  EXPECT_NE(run("X", "32 3 1 1 1").find("32 3 1 1 1"), std::string::npos);

  // An event during a modal dialog reaches its frame: the value on A ends the dialog that the
  // value on D opened, and D's answer carries the dialog's result.
  run("298 ⎕SVO 'D'", "1");
  run("WAIT 'D' ⋄ 1 1 1 1 ⎕SVC 'D'", "1 1 1 1");
  run("D←'dialog'", "");
  run("A←42", "");
  EXPECT_NE(run("A", "32 1 1 0 3").find("32 1 1 0 3"), std::string::npos);
  EXPECT_NE(run("D", "32 6 4 1 5").find("32 6 4 1 5"), std::string::npos);

  // The processor offers R of its own; APL accepts it and the processor's frame is told.
  run("X←'offer'", "");
  EXPECT_NE(run("X", "32 5 4 1 4").find("32 5 4 1 4"), std::string::npos);
  std::string got = run("298 ⎕SVO 'R'", "2");
  EXPECT_NE(got.find("2"), std::string::npos) << got;

  // The same while the layer's message box is up: the value on A reaches its frame, whose answer
  // closes the box (OK, 1), and D's answer carries that.
  run("D←'box'", "");
  run("A←43", "");
  EXPECT_NE(run("A", "32 1 1 0 6").find("32 1 1 0 6"), std::string::npos);
  EXPECT_NE(run("D", "32 3 4 1 1").find("32 3 4 1 1"), std::string::npos);
  run(")OFF", "");
  EXPECT_EQ(apl.wait(10000), 0);

  // The processor ends once its last variable is gone.
  std::string log = s.dir + "/log";
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (slurp(log).find("ended") == std::string::npos && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<std::string> lines = logLines(log);
  std::string all = slurp(log);
  size_t a = indexOf(lines, "frame A"), b = indexOf(lines, "frame B"), c = indexOf(lines, "frame C");
  ASSERT_NE(c, std::string::npos) << all;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  const std::string x = "2020000020000000030000000101000003000000010000000200000003000000";
  size_t peek = indexOf(lines, "peek " + x + " then 0"), spec = indexOf(lines, "spec X " + x);
  ASSERT_NE(spec, std::string::npos) << all;
  EXPECT_LT(peek, spec);  // the peek left the value to be referenced
  EXPECT_EQ(indexOf(lines, "partner 1001 state 5"), 1 + indexOf(lines, "frame X")) << all;
  size_t open = indexOf(lines, "dialog open"), onA = indexOf(lines, "answered A rc 0"),
         ended = indexOf(lines, "dialog ended 5");
  ASSERT_NE(ended, std::string::npos) << all;
  EXPECT_LT(open, onA);
  EXPECT_LT(onA, ended);
  size_t boxOpen = indexOf(lines, "box open"), boxEnded = indexOf(lines, "box ended 1");
  ASSERT_NE(boxEnded, std::string::npos) << all;
  size_t onA2 = boxOpen;
  for (size_t i = boxOpen; i < lines.size(); ++i)
    if (lines[i] == "answered A rc 0") onA2 = i;
  EXPECT_LT(boxOpen, onA2);
  EXPECT_LT(onA2, boxEnded);
  EXPECT_NE(indexOf(lines, "offered R ok"), std::string::npos) << all;
  EXPECT_NE(indexOf(lines, "accepted R"), std::string::npos) << all;
  EXPECT_NE(indexOf(lines, "ended 0"), std::string::npos) << all;
}

}  // namespace
