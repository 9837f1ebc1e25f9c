// Terminating signals reach a piped session: SIGTERM while a function loops or at the prompt ends
// it with one line end and the signal's number as exit status; SIGHUP signs off as )OFF does.
// Also invalid UTF-8 in piped input (overlong forms included) refuses the line.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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
