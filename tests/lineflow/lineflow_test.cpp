// Attention and interrupt reach a defined function that loops on branches alone (no primitive
// runs, so only the line starts can see them).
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
  Session() : PipedSession(INTERPHOST, "lf") {}
};

}  // namespace

TEST(LineFlow, AttentionEndsABranchLoop) {
  Session s;
  ASSERT_GT(s.pid, 0);
  s.send("⎕FX 'LOOP' 'L:→L'\nLOOP\n");
  std::string got = s.read(2000);
  // No signal before the session has answered: until its handler is in place (a slow start on a
  // busy machine), an interrupt would end the process.
  auto started = std::chrono::steady_clock::now();
  while (got.find("LOOP") == std::string::npos && std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
    got += s.read(200);
  // Attention (one signal) stops the loop before its next line; should it come twice, the
  // interrupt does. Either way the function is left suspended on its line.
  auto start = std::chrono::steady_clock::now();
  while (got.find("LOOP[1]") == std::string::npos &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    kill(s.pid, SIGINT);
    got += s.read(200);
  }
  EXPECT_NE(got.find("LOOP[1]"), std::string::npos) << got;
  s.send("'after'\n)OFF\n");
  got += s.read(5000);
  EXPECT_NE(got.find("after"), std::string::npos) << got;
}

namespace {

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Signals the session until the running LOOP stops once more (its name and line shown once more
// than before). A signal is repeated only after a long silence: one that arrived while the
// session still read its input line is dropped there, but a second interrupt pending at once
// would end the session.
bool stopLoop(Session& s, int sig, std::string& got) {
  size_t before = occurrences(got, "LOOP[1]");
  // The line that runs the loop was echoed as it was read: give it time to reach the loop, so
  // that an interrupt does not end that line before the loop has started.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    kill(s.pid, sig);
    auto sent = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - sent < std::chrono::seconds(10)) {
      got += s.read(200);
      if (occurrences(got, "LOOP[1]") > before) return true;
      if (got.find("SYSTEM ERROR") != std::string::npos) return false;
    }
  }
  return false;
}

}  // namespace

// A branch loop stopped at its line start by attention or by an interrupt resumes with →⎕LC and is
// cleared by )RESET: what the call bound (its label's value) stays sound through the stop, so
// neither ends in SYSTEM ERROR and the session goes on with an empty state indicator.
TEST(LineFlow, StoppedLoopResumesAndResets) {
  struct Case {
    const char* what;
    int sig;
  } cases[] = {{"attention", SIGINT}, {"interrupt", SIGQUIT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    ASSERT_GT(s.pid, 0);
    s.send("⎕FX 'LOOP' 'L:→L'\nLOOP\n");
    std::string got = s.readUntil("      LOOP\n", 60000);
    ASSERT_TRUE(stopLoop(s, c.sig, got)) << got;
    s.send("→⎕LC\n");
    got += s.readUntil("→⎕LC\n", 10000);
    ASSERT_TRUE(stopLoop(s, c.sig, got)) << got;
    s.send(")RESET\n)SI\n'after'\n");
    got += s.readUntil("after\n", 10000);
    EXPECT_EQ(got.find("SYSTEM ERROR"), std::string::npos) << got;
    size_t si = got.find("      )SI\n"), after = got.find("      'after'\n");
    ASSERT_NE(si, std::string::npos) << got;
    ASSERT_NE(after, std::string::npos) << got;
    EXPECT_EQ(got.substr(si + 10, after - si - 10), "") << got;
    s.send(")OFF\n");
    EXPECT_EQ(s.wait(10000), 0) << got;
  }
}

// One attention while a primitive runs in immediate execution stops it: INTERRUPT with the
// statement, then the prompt, and the next line runs at once.
TEST(LineFlow, AttentionStopsAPrimitive) {
  Session s;
  ASSERT_GT(s.pid, 0);
  s.send("Z←↓\\⍳20000\n");
  std::string got = s.readUntil("      Z←↓\\⍳20000\n", 60000);
  // Time to reach the scan (which runs for minutes), then one signal at a time with a long wait:
  // an attention must be enough.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto start = std::chrono::steady_clock::now();
  while (got.find("INTERRUPT") == std::string::npos &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    kill(s.pid, SIGINT);
    got += s.readUntil("INTERRUPT", 20000);
  }
  if (got.find("INTERRUPT") != std::string::npos) got += s.readUntil("^^\n", 10000);
  ASSERT_NE(got.find("INTERRUPT\n      Z←↓\\⍳20000\n"), std::string::npos) << got;
  EXPECT_EQ(occurrences(got, "INTERRUPT"), 1u) << got;
  s.send("'after'\n");
  got += s.readUntil("after\n      ", 10000);
  EXPECT_NE(got.find("      'after'\nafter\n      "), std::string::npos) << got;
  s.send(")OFF\n");
  EXPECT_EQ(s.wait(10000), 0) << got;
}
