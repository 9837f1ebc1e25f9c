// Terminating signals reach a piped session: SIGTERM while a function loops or at the prompt ends
// it with one line end and the signal's number as exit status; SIGHUP signs off as )OFF does.
// Also invalid UTF-8 in piped input (overlong forms included) refuses the line, and a Ctrl-C while a line
// is awaited or while output is held back.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "pipedsession.h"

namespace {

struct Session : kt::PipedSession {
  Session() : PipedSession(INTERPHOST, "sg") {}
};

const char kLoop[] = "⎕FX 'LOOP' 'L:→L'\nLOOP\n";

}  // namespace

TEST(Signals, TermWhileRunningEndsWithALineEndOnly) {
  Session s;
  ASSERT_GT(s.pid, 0);
  s.send(kLoop);
  std::string got = s.readUntil("      LOOP\n", 20000);
  ASSERT_NE(got.find("      LOOP\n"), std::string::npos) << got;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(s.pid, SIGTERM);
  std::string rest = s.readAll(20000);
  int st = s.wait(20000);
  EXPECT_EQ(rest, "\n");
  ASSERT_TRUE(st != -1 && WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), SIGTERM);
}

TEST(Signals, TermAtThePromptEndsItsLine) {
  Session s;
  ASSERT_GT(s.pid, 0);
  s.send("1+1\n");
  std::string got = s.readUntil("2\n      ", 20000);
  ASSERT_NE(got.find("2\n      "), std::string::npos) << got;
  kill(s.pid, SIGTERM);
  std::string rest = s.readAll(20000);
  int st = s.wait(20000);
  EXPECT_EQ(rest, "\n");
  ASSERT_TRUE(st != -1 && WIFEXITED(st)) << st;
  EXPECT_EQ(WEXITSTATUS(st), SIGTERM);
}

TEST(Signals, HangupSignsOffAsOffDoes) {
  for (bool running : {true, false}) {
    Session s;
    ASSERT_GT(s.pid, 0);
    s.send(running ? kLoop : "1+1\n");
    std::string want = running ? "      LOOP\n" : "2\n      ";
    std::string got = s.readUntil(want, 20000);
    ASSERT_NE(got.find(want), std::string::npos) << got;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(s.pid, SIGHUP);
    std::string rest = s.readAll(20000);
    int st = s.wait(20000);
    EXPECT_EQ(rest.find("INTERRUPT"), std::string::npos) << rest;
    ASSERT_TRUE(st != -1 && WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
  }
}

// A Ctrl-C while the session waits for a line acts on that wait: what was read of the line goes
// and INTERRUPT shows at the next prompt, once for each Ctrl-C. Neither an attention nor an
// interrupt is carried into the line typed next, which runs as typed (it used to stop F at its
// first line, or be interrupted before it began).
TEST(PipedInput, AnInterruptWhileALineIsAwaitedEndsThatWait) {
  struct Case {
    const char* what;
    const char* typedBefore;  // sent before the signals, without a line end
    int signals;
  };
  const Case cases[] = {
      {"one at an empty prompt", "", 1},
      {"two at an empty prompt", "", 2},
      {"one part way through a line", "B←", 1},
      {"two part way through a line", "B←", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    ASSERT_GT(s.pid, 0);
    s.send("⎕FX 'F' 'A←1' 'A←2'\n1+1\n");
    std::string got = s.readUntil("2\n      ", 20000);
    ASSERT_NE(got.find("2\n      "), std::string::npos) << got;
    s.send(c.typedBefore);
    std::string shown;
    for (int k = 0; k < c.signals; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(s.pid, SIGINT);
      shown += s.readUntil("INTERRUPT\n      ", 20000);
    }
    s.send("F\nA\n)SI\n'END'\n)OFF\n");
    shown += s.readAll(20000);
    EXPECT_EQ(s.wait(20000), 0);
    std::string want;
    for (int k = 0; k < c.signals; ++k) want += "\nINTERRUPT\n      ";
    want += "F\n      A\n2\n      )SI\n      'END'\nEND\n      )OFF\n";
    EXPECT_EQ(shown, want);
  }
}

// A Ctrl-C while ⍞ waits for its line stops the statement that asked, suspended there: the name it
// was to set keeps its old value (none here), and → asks again. It used to wait on and take the
// next line typed as the answer.
TEST(PipedInput, AnInterruptWhileCharacterInputIsAwaitedStopsTheStatement) {
  Session s;
  ASSERT_GT(s.pid, 0);
  s.send("⎕FX 'Q' 'Z←⍞' 'Z←Z,1'\nQ\n");
  std::string got = s.readUntil("      Q\n", 20000);
  ASSERT_NE(got.find("      Q\n"), std::string::npos) << got;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(s.pid, SIGINT);
  got = s.readUntil("^\n      ", 20000);
  EXPECT_EQ(got, "\nINTERRUPT\nQ[1] Z←⍞\n       ^\n      ");
  s.send("⎕NC 'Z'\n→⎕LC\nxy\nZ\n)OFF\n");
  got = s.readAll(20000);
  EXPECT_EQ(s.wait(20000), 0);
  EXPECT_EQ(got, "⎕NC 'Z'\n0\n      →⎕LC\nxy\n      Z\nxy 1\n      )OFF\n");
}

// An attention while the output pipe is full and the session waits to write loses nothing: the
// display goes on (an attention alone never stops it) and every line arrives. The reader here
// takes nothing until the signal has come; the interrupted write used to drop a line.
TEST(Signals, AttentionWhileOutputIsHeldBackLosesNoOutput) {
  Session s;
  ASSERT_GT(s.pid, 0);
  const int n = 300000;
  s.send("⎕PW←30\n⍳" + std::to_string(n) + "\n'END'\n)OFF\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // To the thread that waits to write: a signal to the process may land on another thread.
  syscall(SYS_tgkill, s.pid, s.pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string got = s.readAll(60000);
  EXPECT_EQ(s.wait(20000), 0);
  std::istringstream in(got.substr(0, got.find("'END'")));
  std::string w;
  int next = 1;
  while (in >> w)
    if (std::isdigit(static_cast<unsigned char>(w[0]))) {
      ASSERT_EQ(w, std::to_string(next)) << "a line is missing before it";
      ++next;
    }
  EXPECT_EQ(next, n + 1);
  EXPECT_NE(got.find("\nEND\n"), std::string::npos);
}

TEST(PipedInput, InvalidUtf8RefusesTheLine) {
  Session s;
  ASSERT_GT(s.pid, 0);
  // Overlong forms of "/" and of the quote, a lone continuation byte, a cut sequence, a
  // surrogate: none is a character, and nothing of their lines runs.
  s.send(
      "'a\xC0\xAF"
      "b'\n\xC0\xA7\n\x80\n\xE2\x88\n\xED\xA0\x80\n1+1\n)OFF\n");
  std::string got = s.readAll(20000);
  EXPECT_EQ(s.wait(20000), 0);
  EXPECT_NE(got.find("INVALID UTF-8 INPUT: bytes C0 AF at byte 3"), std::string::npos) << got;
  EXPECT_NE(got.find("INVALID UTF-8 INPUT: bytes C0 A7 at byte 1"), std::string::npos) << got;
  EXPECT_NE(got.find("INVALID UTF-8 INPUT: bytes 80 at byte 1"), std::string::npos) << got;
  EXPECT_NE(got.find("INVALID UTF-8 INPUT: bytes E2 88 at byte 1"), std::string::npos) << got;
  EXPECT_NE(got.find("INVALID UTF-8 INPUT: bytes ED A0 80 at byte 1"), std::string::npos) << got;
  EXPECT_EQ(got.find("a/b"), std::string::npos) << got;
  EXPECT_NE(got.find("      1+1\n2\n"), std::string::npos) << got;
}
