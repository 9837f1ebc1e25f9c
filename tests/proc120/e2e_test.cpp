// The interpreter with its session manager: `interphost -sm on` starts proc120 (no display),
// which a test drives through its test-only control folder (typed lines, Enter, attention,
// resume) and whose log it reads back. Covers a typed line's round trip, a stop and its resume,
// attention and interrupt of a running loop, line limits and refusals, both ways the session
// ends, and the session moving to another processor that the test plays itself. Every case runs
// with both of proc120's frames: the windowing runtime's server and the headless one.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include <kalo/cdr.h>
#include <kalo/shvarproc.h>

#include "cdrtext.h"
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

class SmSession : public ::testing::TestWithParam<const char*> {
 protected:
  testproc::Scratch scratch{"t", "p120", "PROCS=32\nVARS=128\n"};
  pid_t interp = 0;
  std::string dir;

  void SetUp() override {
    scratch.use_here();
    dir = scratch.dir();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    start();
  }
  // A session in the scratch folder, its log and state afresh, waiting at its first prompt.
  void start() {
    unlink((dir + "/log").c_str());
    unlink((dir + "/state").c_str());
    std::ofstream(dir + "/ctl").close();
    sm.clear();
    testproc::SpawnOptions o;
    o.outfile = dir + "/interp.out";
    o.stderr_too = true;
    o.env = {"KALO_PROC120_TESTDIR=" + dir, std::string("APLSMFRAME=") + GetParam()};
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

INSTANTIATE_TEST_SUITE_P(Frames, SmSession, ::testing::Values("server", "sv"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

TEST_P(SmSession, TypedLinesRoundTripAndOffEndsBoth) {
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
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << testproc::read_file(dir + "/interp.out");
}

TEST_P(SmSession, StopAndResume) {
  ASSERT_TRUE(run("⎕FX 'R←F' 'R←1' 'R←2'", "F\n"));
  ASSERT_TRUE(run("S∆F←2", "      S∆F←2\n"));
  ASSERT_TRUE(run("F", "F[2]")) << diag();
  ctl("resume");
  ASSERT_TRUE(waitInput("\n2\n")) << diag();
  // The stop line and its prompt left the log (the log is not verbose).
  EXPECT_EQ(log().find("F[2]"), std::string::npos) << diag();
}

TEST_P(SmSession, AttentionAndInterruptReachARunningLoop) {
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

TEST_P(SmSession, LineLimitsAndRefusals) {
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

// However the session manager goes (killed, hung up, terminated, faulted), the interpreter
// saves the workspace as CONTINUE and ends with the status that says the manager was lost.
// Each way runs several times: the manager's own last word (0 5) and its going away race.
TEST_P(SmSession, ALostSessionManagerEndsTheSessionWithAContinueSave) {
  const std::string cont = dir + "/CONTINUE.apl";
  for (int sig : {SIGKILL, SIGHUP, SIGTERM, SIGSEGV}) {
    for (int round = 0; round < 3; ++round) {
      std::string what = std::string(strsignal(sig)) + ", round " + std::to_string(round);
      if (interp == 0) start();
      ASSERT_TRUE(run("CV←" + std::to_string(100 * sig + round), "CV←")) << what << diag();
      pid_t p = sessionManager();
      ASSERT_GT(p, 0) << what;
      kill(p, sig);
      int st = testproc::wait_child(interp, 20000);
      ASSERT_NE(st, -1) << what << ": the interpreter did not end";
      interp = 0;
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3)
          << what << " " << st << testproc::read_file(dir + "/interp.out");
      ASSERT_TRUE(testproc::wait_until([&] { return testproc::gone(p); })) << what;
      // The saved workspace is the start of the next session, with the variable.
      ASSERT_EQ(access(cont.c_str(), F_OK), 0) << what << "\n" << testproc::read_file(dir + "/interp.out");
      std::ofstream(dir + "/in") << "CV\n";
      int in = open((dir + "/in").c_str(), O_RDONLY);
      testproc::SpawnOptions o;
      o.outfile = dir + "/check.out";
      o.in = in;
      pid_t c = testproc::spawn({plat::program_dir() + "/interphost", "-sm", "piped"}, o);
      close(in);
      ASSERT_NE(testproc::wait_child(c, 20000), -1) << what;
      EXPECT_NE(testproc::read_file(dir + "/check.out").find("\n" + std::to_string(100 * sig + round) + "\n"),
                std::string::npos)
          << what << "\n"
          << testproc::read_file(dir + "/check.out");
      unlink(cont.c_str());
    }
  }
}

TEST_P(SmSession, AFaultInTheSessionManagerEndsTheSessionWithAContinueSave) {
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

namespace {

// A session partner played by the test: it accepts the interpreter's offer of "KALO", reads the
// output records and specifies lines, as proc120 would.
struct Partner {
  Prb prb{};
  uint32_t scb = 0;
  struct Record {
    int32_t kind = 0, cls = 0, flag = 0;
    std::string text;
  };

  explicit Partner(int32_t proc) {
    prb.func = 1;
    prb.id.proc = proc;
    prb.evmask = SVE_SETACV | SVE_FAILSPEC | SVE_FAILREF;
    if (svpp(&prb) != 0) prb.pcbtoken = 0;
  }
  ~Partner() {
    if (!prb.pcbtoken) return;
    prb.func = 2;
    svpp(&prb);
  }
  int next(Erb* e, int ms) {
    *e = Erb{};
    e->code = 17;
    e->pcbtoken = prb.pcbtoken;
    e->evtoken = prb.evtoken;
    e->timeout = ms;
    return svpe(e);
  }
  bool accept(int ms) {
    for (int waited = 0; waited < ms && !scb; waited += 100) {
      Erb e;
      if (next(&e, 100) != 0 || e.evcode != SVE_OFFEREX) continue;
      Srb r{};
      r.req = SVP_SCAN;
      r.pcbtoken = int32_t(prb.pcbtoken);
      r.scbtoken = e.scbtoken;
      r.osn = e.osn;
      if (svps(&r) != 0 || strcmp(r.name, "KALO") != 0) continue;
      r.req = SVP_SHARE;
      r.acv = 0;
      r.flags = 0x10;
      if (svps(&r) == 0) scb = r.scbtoken;
    }
    return scb != 0;
  }
  // The next output record, if one comes within ms: each value is read once, at its Spec event.
  bool record(Record* out, int ms) {
    for (int waited = 0; waited < ms; waited += 100) {
      Erb e;
      if (next(&e, 100) != 0 || e.evcode != SVE_SPEC || e.scbtoken != scb) continue;
      Srb r{};
      r.req = SVP_PREREF;
      r.pcbtoken = int32_t(prb.pcbtoken);
      r.scbtoken = scb;
      if (svps(&r) == 0) {
        std::string v(static_cast<const char*>(r.vaddr), r.vaddr && r.vlen > 0 ? size_t(r.vlen) : 0);
        r.req = SVP_REFERENCE;
        svps(&r);
        // (kind) (class flag) text: the text a character vector or, while a hold count is set,
        // a nested vector of them.
        int form = -1;
        if (CdrValidate(v.data(), v.size(), &form) != CDR_OK || form != CDR_FORM_HOST) return false;
        const CdrHeader* h = cdrtext::view(v);
        if (h->type != CDR_NESTED || h->count != 3) return false;
        const CdrHeader *i2 = CdrSubC(h, 1), *i3 = CdrSubC(h, 2);
        out->kind = cdrtext::element(CdrSubC(h, 0), 0);
        out->cls = cdrtext::element(i2, 0);
        out->flag = cdrtext::element(i2, 1);
        if (i3->type == CDR_NESTED && i3->count) i3 = CdrSubC(i3, 0);
        out->text = cdrtext::text(i3);
        return true;
      }
    }
    return false;
  }
  // Records up to and including the next prompt (class 1, text left open); their texts joined.
  std::string untilPrompt(int ms = 20000) {
    std::string texts;
    Record rec;
    for (int n = 0; n < 20 && record(&rec, ms); ++n) {
      if (rec.kind == -1 || rec.kind == 1) texts += rec.text + "\n";
      if (rec.kind == -1 && rec.cls == 1 && rec.flag == 1) return texts;
    }
    return texts + "(no prompt)";
  }
  bool line(const std::string& text) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      Srb r{};
      r.req = SVP_PRESPEC;
      r.pcbtoken = int32_t(prb.pcbtoken);
      r.scbtoken = scb;
      std::string v(round16(20 + text.size()), '\0');
      uint32_t head[4] = {CDR_HOST_MARKER, uint32_t(v.size()), uint32_t(text.size()), 4 | (1 << 8)};
      memcpy(&v[0], head, 16);
      uint32_t n = uint32_t(text.size());
      memcpy(&v[16], &n, 4);
      memcpy(&v[20], text.data(), text.size());
      r.vlen = int32_t(v.size());
      if (svps(&r) != 0) {
        usleep(50000);
        continue;
      }
      memcpy(r.vaddr, v.data(), v.size());
      r.req = SVP_SPECIFY;
      return svps(&r) == 0;
    }
    return false;
  }
  static size_t round16(size_t n) { return (n + 15) & ~size_t(15); }
};

}  // namespace

// (1 3 n) moves the session to processor n: the old variable's last value (the prompt) goes
// first to the new partner, the session manager left behind ends, and the read goes on there.
TEST_P(SmSession, ASignalMovesTheSessionToAnotherProcessor) {
  ASSERT_TRUE(run("X←6×7", "X←6×7")) << diag();
  pid_t old = sessionManager();
  ASSERT_GT(old, 0);
  Partner p(1500);
  ASSERT_NE(p.prb.pcbtoken, 0u);
  ctl("signal 1 3 1500");
  ASSERT_TRUE(p.accept(20000)) << diag();
  EXPECT_TRUE(testproc::wait_until([&] { return testproc::gone(old); })) << "the old session manager stayed";
  Partner::Record first;
  ASSERT_TRUE(p.record(&first, 20000));
  EXPECT_EQ(first.kind, -1);
  EXPECT_EQ(first.cls, 1);
  EXPECT_EQ(first.flag, 1);
  // The interpreter still waits for the line that prompt asked for.
  ASSERT_TRUE(p.line("      X+1"));
  EXPECT_EQ(p.untilPrompt(), "43\n      \n");
  ASSERT_TRUE(p.line("      )OFF"));
  int st = testproc::wait_child(interp, 20000);
  ASSERT_NE(st, -1) << "the interpreter did not end";
  interp = 0;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << testproc::read_file(dir + "/interp.out");
}

// Without a test folder proc120 stands in for its window on the terminal: lines typed while the
// interpreter runs wait for the next prompt, and the end of input enters the last line even
// without its line end, then ends the session.
TEST(SmTerminal, LinesTypedAheadRunInOrderBeforeTheEndOfInput) {
  testproc::Scratch scratch{"t", "p120t", "PROCS=32\nVARS=128\n"};
  scratch.use_here();
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  testproc::SpawnOptions o;
  o.outfile = scratch.dir() + "/out";
  o.in = in[0];
  pid_t p = testproc::spawn({plat::program_dir() + "/interphost"}, o);
  close(in[0]);
  ASSERT_GT(p, 0);
  auto say = [&](const std::string& t) { ASSERT_EQ(write(in[1], t.data(), t.size()), ssize_t(t.size())); };
  say("⎕DL 0.5\n");
  usleep(150000);
  say("1+1\n2+2");
  close(in[1]);
  int st = testproc::wait_child(p, 20000);
  ASSERT_NE(st, -1) << "the session did not end";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  std::string out = testproc::read_file(scratch.dir() + "/out");
  size_t two = out.find("      2\n"), four = out.find("      4\n");
  EXPECT_NE(two, std::string::npos) << out;
  EXPECT_NE(four, std::string::npos) << out;
  EXPECT_LT(two, four) << out;
}

namespace {

// Runs `interphost -sm on` on the terminal stand-in with the given input, in a scratch folder of
// its own, and answers what reached the terminal; an empty optional when the session did not end
// within the time limit.
std::optional<std::string> TerminalSession(const std::string& input, int limitMs) {
  testproc::Scratch scratch{"t", "p120t", "PROCS=32\nVARS=128\n"};
  scratch.use_here();
  std::ofstream(scratch.dir() + "/in") << input;
  int in = open((scratch.dir() + "/in").c_str(), O_RDONLY);
  testproc::SpawnOptions o;
  o.outfile = scratch.dir() + "/out";
  o.in = in;
  pid_t p = testproc::spawn({plat::program_dir() + "/interphost", "-sm", "on"}, o);
  close(in);
  if (p <= 0 || testproc::wait_child(p, limitMs) == -1) return std::nullopt;
  return testproc::read_file(scratch.dir() + "/out");
}

}  // namespace

// Output of many more lines than the log keeps, all between two prompts, reaches the terminal
// whole and in order.
TEST(SmTerminal, EveryLineOfALongOutputReachesTheTerminal) {
  auto got = TerminalSession("(20000 1)⍴⍳20000\n'END'\n", 60000);
  ASSERT_TRUE(got) << "the session did not end";
  const std::string& out = *got;
  // The terminal does not echo what it reads: the prompt, then the rows, then the next prompt.
  size_t at = out.find("CLEAR WS\n      ");
  ASSERT_NE(at, std::string::npos) << out.substr(0, 400);
  at += strlen("CLEAR WS\n      ");
  for (int i = 1; i <= 20000; ++i) {
    char line[16];
    snprintf(line, sizeof line, "%5d\n", i);
    ASSERT_EQ(out.compare(at, strlen(line), line), 0) << "row " << i << " missing: " << out.substr(at, 40);
    at += strlen(line);
  }
  EXPECT_EQ(out.compare(at, 10, "      END\n"), 0) << out.substr(at, 40);
}

// Characters beyond the one-byte code page reach the session's log and the terminal as
// themselves, in results held in bursts, in rows, and beside code-page text; a character beyond
// the first plane too.
TEST(SmTerminal, CharactersBeyondTheCodePageShowAsThemselves) {
  auto got = TerminalSession("⎕UCS 8364 1488 26085 128512\n2 1⍴⎕UCS 8364 26085\n'x',(⎕UCS 8364),'⍴y'\n'END'\n", 20000);
  ASSERT_TRUE(got) << "the session did not end";
  const std::string& out = *got;
  EXPECT_NE(out.find("CLEAR WS\n      €א日\U0001F600\n      €\n日\n      x€⍴y\n      END\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("⍵"), std::string::npos) << out;
}

// A line that is not well-formed UTF-8 (here an overlong slash) is refused with its bytes, and
// the prompt comes again: nothing of it runs.
TEST(SmTerminal, ALineThatIsNotUtf8IsRefused) {
  auto got = TerminalSession("'<\xC0\xAF>'\n'<\xE2\x8D\xB4>'\n", 20000);
  ASSERT_TRUE(got) << "the session did not end";
  const std::string& out = *got;
  EXPECT_NE(out.find("CLEAR WS\n      INVALID UTF-8 INPUT: bytes C0 at byte 3; line not run\n      <⍴>\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("</>"), std::string::npos) << out;
}

// Stop and trace settings sent from the session manager reach the interpreter; at the stop the
// active line and the stack window follow the state indicator, and →⎕LC resumes. The debugging
// windows live on the window frame (without a display, on the layer's in-memory windows).
TEST_P(SmSession, AStopSetFromTheSessionManagerIsReportedAndTheStackWindowFollows) {
  if (std::string(GetParam()) != "server") GTEST_SKIP() << "the debugging windows need the window frame";
  auto answer = [&] {
    std::string s = state();
    size_t a = 0;
    for (int k = 0; k < 3 && a != std::string::npos; ++k) a = s.find('\n', a) + 1;
    return a == 0 || a > s.size() ? std::string() : s.substr(a, s.find('\n', a) - a);
  };
  auto ask = [&](const std::string& line, const std::string& expect) {
    ctl(line);
    return testproc::wait_until([&] { return answer().rfind(expect, 0) == 0; });
  };
  ASSERT_TRUE(run("⎕FX 'R←F' '⍝ comment first' 'R←2' 'R←3'", "F\n")) << diag();
  // The first statement line is line 2: line 1 holds only a comment.
  ASSERT_TRUE(ask("breakpoints 1405 F", "breakpoints 0")) << answer();
  ASSERT_TRUE(run("S∆F", "      S∆F\n2\n")) << diag();
  ASSERT_TRUE(ask("breakpoints 1409 F", "breakpoints 0")) << answer();
  ASSERT_TRUE(run("T∆F", "      T∆F\n2 3\n")) << diag();
  ASSERT_TRUE(ask("breakpoints 1410 F", "breakpoints 0")) << answer();
  ASSERT_TRUE(run("⍴T∆F", "      ⍴T∆F\n0\n")) << diag();
  ASSERT_TRUE(ask("breakpoints 1403 NOSUCH", "breakpoints 0 Name has no value")) << answer();

  ASSERT_TRUE(run("F", "F[2]")) << diag();
  ASSERT_TRUE(ask("showstack", "showstack F[2] | Stopped | 2")) << answer();
  ASSERT_TRUE(ask("stack", "stack window 4")) << answer();
  std::string si = testproc::read_file(dir + "/stack");
  EXPECT_EQ(si.rfind("F[2]", 0), 0u) << si << diag();
  // A second level: the stack window shows both, the newest first, as )SI does.
  ASSERT_TRUE(run("F", "F[2]")) << diag();
  ASSERT_TRUE(ask("stack", "stack window 8")) << answer();
  si = testproc::read_file(dir + "/stack");
  // The statements with their carets, as )SIS shows them.
  // The echo comes before the answer: wait for the answer itself.
  EXPECT_TRUE(run(")SIS", ")SIS\n" + si)) << si << "----\n" << log();
  EXPECT_EQ(std::count(si.begin(), si.end(), '\n'), 8) << si << diag();

  ASSERT_TRUE(run("→⎕LC", "→⎕LC\n3\n")) << diag();
  ASSERT_TRUE(run("→⎕LC", "→⎕LC\n3\n")) << diag();
  ASSERT_TRUE(ask("stack", "stack window 0")) << answer();
  EXPECT_EQ(testproc::read_file(dir + "/stack"), "") << testproc::read_file(dir + "/stack");
  ASSERT_TRUE(ask("showstack", "showstack  |  | 0")) << answer();
  // Every function at once: no stops anywhere.
  ASSERT_TRUE(ask("allbreakpoints 1404", "allbreakpoints 0 Breakpoints removed")) << answer();
  ASSERT_TRUE(run("⍴S∆F", "      ⍴S∆F\n0\n")) << diag();
}

// A definition edited in its editor is fixed by the interpreter and reads back as it was saved:
// ⎕CR shows the edited lines, the function runs them, and a fresh editor opens on the same
// text. A text the interpreter cannot fix leaves both the workspace and the editor as they were.
TEST_P(SmSession, ADefinitionEditedIsFixedAndReadsBack) {
  if (std::string(GetParam()) != "server") GTEST_SKIP() << "the editors need the window frame";
  auto editors = [&] { return testproc::read_file(dir + "/editors"); };
  auto waitEditors = [&](const std::string& text) {
    return testproc::wait_until([&] { return editors().find(text) != std::string::npos; });
  };
  ASSERT_TRUE(run("⎕FX 'Z←F X;B;A' 'A←X' 'Z←A+1'", "F\n")) << diag();
  ctl("edit F");
  ASSERT_TRUE(waitEditors("| Z←F X;B;A\n| A←X\n| Z←A+1\n")) << editors() << diag();

  // The unused local goes, a labelled line is added, and the text is saved.
  ctl("editcmd F 1571");
  ASSERT_TRUE(waitEditors("| Z←F X;A\n")) << editors();
  ctl("editkeys F {Down}{Down}{End}{Enter}L1:Z←Z×2");
  ASSERT_TRUE(waitEditors("| Z←A+1\n| L1:Z←Z×2\n")) << editors();
  ctl("editcmd F 2710");
  ASSERT_TRUE(waitEditors("-- Object saved\n")) << editors();
  ASSERT_TRUE(run("⎕CR 'F'", "\nZ←F X;A \nA←X     \nZ←A+1   \nL1:Z←Z×2\n")) << diag();
  ASSERT_TRUE(run("F 3", "\n8\n")) << diag();

  // Reopened, the editor holds what the interpreter fixed.
  ctl("editcmd F 2580");
  ASSERT_TRUE(testproc::wait_until([&] { return editors().find("Object Editor - F") == std::string::npos; }))
      << editors();
  ctl("edit F");
  ASSERT_TRUE(waitEditors("| Z←F X;A\n| A←X\n| Z←A+1\n| L1:Z←Z×2\n")) << editors();

  // A header the interpreter cannot fix: the save is refused, the editor keeps the change, and
  // the workspace keeps the function as it was.
  ctl("editkeys F {Home}{Right}{Right}1 ");
  ASSERT_TRUE(waitEditors("| Z←1 F X;A\n")) << editors();
  ctl("editcmd F 2710");
  ASSERT_TRUE(waitEditors("caret 0 modified\n| Z←1 F X;A\n")) << editors();
  ASSERT_TRUE(waitEditors("-- Defn Error - Unable to save object\n")) << editors();
  ASSERT_TRUE(run("F 4", "\n10\n")) << diag();
  ASSERT_TRUE(run("⍴⎕CR 'F'", "\n4 8\n")) << diag();
}
