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
  while (got.find("LOOP") == std::string::npos &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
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
