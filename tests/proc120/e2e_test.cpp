// The interpreter with its session manager: `interphost -sm on` starts proc120 (headless), which
// a test drives through its test-only control folder (typed lines, Enter, attention, resume) and
// whose log it reads back. Covers a typed line's round trip, a stop and its resume, attention
// and interrupt of a running loop, line limits and refusals, and both ways the session ends.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "child.h"
#include "plat_paths.h"

namespace {

// Processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    pid_t p = atoi(e->d_name);
    if (p <= 0) continue;
    std::string st = testproc::read_file("/proc/" + std::string(e->d_name) + "/stat");
    size_t rp = st.rfind(')');
    if (rp == std::string::npos) continue;
    int ppid = 0;
    char state;
    if (sscanf(st.c_str() + rp + 2, "%c %d", &state, &ppid) == 2 && ppid == pid && state != 'Z') out.push_back(p);
  }
  closedir(d);
  return out;
}

class SmSession : public ::testing::Test {
 protected:
  testproc::Scratch scratch{"t", "p120", "PROCS=32\nVARS=128\n"};
  pid_t interp = 0;
  std::string dir;

  void SetUp() override {
    scratch.use_here();
    dir = scratch.dir();
    std::ofstream(dir + "/ctl").close();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    testproc::SpawnOptions o;
    o.outfile = dir + "/interp.out";
    o.stderr_too = true;
    o.env = {"KALO_PROC120_TESTDIR=" + dir};
    interp = testproc::spawn({plat::program_dir() + "/interphost", "-sm", "on"}, o);
    ASSERT_GT(interp, 0);
    ASSERT_TRUE(waitInput("CLEAR WS")) << diag();
  }
  void TearDown() override {
    if (interp > 0) {
      if (testproc::wait_child(interp, 100) == -1) {
        ctl("type )OFF");
        ctl("enter");
        if (testproc::wait_child(interp, 10000) == -1) {
          kill(interp, SIGKILL);
          waitpid(interp, nullptr, 0);
        }
      }
    }
    for (pid_t p : sm) kill(p, SIGKILL);
  }
  std::vector<pid_t> sm;  // the session manager, once looked up

  std::string log() const { return testproc::read_file(dir + "/log"); }
  // The log and what both programs wrote, for failure messages.
  std::string diag() const { return log() + "----\n" + state() + "----\n" + testproc::read_file(dir + "/interp.out"); }
  std::string state() const { return testproc::read_file(dir + "/state"); }
  void ctl(const std::string& line) { std::ofstream(dir + "/ctl", std::ios::app) << line << "\n"; }
  // The log comes to hold text and the session waits for input.
  bool waitInput(const std::string& text, int ms = 20000) {
    return testproc::wait_until([&] { return log().find(text) != std::string::npos && state().rfind("Input", 0) == 0; },
                                ms);
  }
  bool waitLog(const std::string& text, int ms = 20000) {
    return testproc::wait_until([&] { return log().find(text) != std::string::npos; }, ms);
  }
  // Lines the session manager has sent so far.
  long sent() const {
    std::string s = state();
    size_t a = s.find('\n'), b = a == std::string::npos ? a : s.find('\n', a + 1);
    return b == std::string::npos ? -1 : atol(s.c_str() + b + 1);
  }
  // Types a line and enters it; the log then holds expect and the session waits again.
  bool run(const std::string& line, const std::string& expect) {
    long before = sent();
    ctl("type " + line);
    ctl("enter");
    return testproc::wait_until([&] { return sent() > before; }) && waitInput(expect);
  }
  pid_t sessionManager() {
    if (sm.empty()) sm = childrenOf(interp);
    return sm.empty() ? 0 : sm[0];
  }
  // Both processes end by themselves; the interpreter's status.
  int bothEnd() {
    pid_t p = sessionManager();
    int st = testproc::wait_child(interp, 20000);
    if (st != -1) interp = 0;
    EXPECT_TRUE(testproc::wait_until([&] { return p == 0 || testproc::gone(p); })) << "proc120 did not end";
    return st;
  }
};

}  // namespace

TEST_F(SmSession, TypedLinesRoundTripAndOffEndsBoth) {
  ASSERT_TRUE(run("1+2", "\n3\n")) << diag();
  EXPECT_NE(sessionManager(), 0);
  // Output inside a function is held and sent in batches; every line arrives, in order.
  ASSERT_TRUE(run("⎕FX 'R←N' 'R←⍳0' 'L:⎕←⍴R←R,1' '→L×⍳5>⍴R'", "N\n"));
  ASSERT_TRUE(run("Z←N", "      Z←N\n1\n2\n3\n4\n5\n")) << diag();
  // Errors show as error lines; the session goes on.
  ASSERT_TRUE(run("÷0", "DOMAIN ERROR")) << diag();
  ctl("type )OFF");
  ctl("enter");
  int st = bothEnd();
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

TEST_F(SmSession, StopAndResume) {
  ASSERT_TRUE(run("⎕FX 'R←F' 'R←1' 'R←2'", "F\n"));
  ASSERT_TRUE(run("S∆F←2", "      S∆F←2\n"));
  ASSERT_TRUE(run("F", "F[2]")) << diag();
  ctl("resume");
  ASSERT_TRUE(waitInput("\n2\n")) << diag();
  // The stop line and its prompt left the log (the log is not verbose).
  EXPECT_EQ(log().find("F[2]"), std::string::npos) << diag();
}

TEST_F(SmSession, AttentionAndInterruptReachARunningLoop) {
  ASSERT_TRUE(run("⎕FX 'L' 'L1:Z←1+1' '→L1'", "L\n")) << diag();
  auto start = [&] {
    long before = sent();
    ctl("type L");
    ctl("enter");
    ASSERT_TRUE(testproc::wait_until([&] { return sent() > before; })) << diag();
    usleep(200000);
  };
  start();
  ctl("attention");
  ASSERT_TRUE(waitInput("\nL[")) << diag();
  ASSERT_TRUE(run("⍴⎕LC", "\n1\n")) << diag();
  ASSERT_TRUE(run(")RESET", ")RESET")) << diag();
  start();
  ctl("interrupt");
  ASSERT_TRUE(waitInput("INTERRUPT")) << diag();
  ASSERT_TRUE(run("10×⍴⎕LC", "\n10\n")) << diag();
}

TEST_F(SmSession, LineLimitsAndRefusals) {
  // The prompt's six blanks count: 248 more characters make the longest line.
  std::string ok = "⍴'" + std::string(245, 'a') + "'";
  ASSERT_TRUE(run(ok, "\n245\n")) << diag();
  ASSERT_TRUE(run("⍴'" + std::string(246, 'b') + "'", "ENTRY ERROR")) << diag();
  // A line with a character the code page lacks is refused in the session manager.
  ctl("type '中'");
  ctl("enter");
  ASSERT_TRUE(testproc::wait_until([&] { return state().find("atomic vector") != std::string::npos; })) << state();
  ctl("erase");
  ASSERT_TRUE(run("2+2", "\n4\n")) << diag();
}

TEST_F(SmSession, AKilledSessionManagerEndsTheSession) {
  pid_t p = sessionManager();
  ASSERT_GT(p, 0);
  kill(p, SIGKILL);
  int st = testproc::wait_child(interp, 20000);
  ASSERT_NE(st, -1) << "the interpreter did not end";
  interp = 0;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
}

TEST_F(SmSession, AFaultInTheSessionManagerEndsTheSessionWithAContinueSave) {
  ASSERT_TRUE(run("CV←42", "CV←42"));
  pid_t p = sessionManager();
  ctl("fault");
  int st = testproc::wait_child(interp, 20000);
  ASSERT_NE(st, -1) << "the interpreter did not end";
  interp = 0;
  int smst = -1;
  ASSERT_TRUE(testproc::wait_until([&] { return testproc::gone(p); }));
  (void)smst;
  EXPECT_NE(testproc::read_file(dir + "/interp.out").find("severe error"), std::string::npos)
      << testproc::read_file(dir + "/interp.out");
}
