// The test kit's X server dies with the test process: a test killed outright (no destructors,
// no exit handlers) leaves no Xvfb behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "../common/xvfb.h"

namespace {

// Alive and still an X server: a pid taken by another program since counts as gone.
bool serverAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t close = line.rfind(')');
  return line.find("(Xvfb)") != std::string::npos && close != std::string::npos && close + 2 < line.size() &&
         line[close + 2] != 'Z';
}

TEST(TestKitXvfb, TheServerDiesWithAKilledTestProcess) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start, so the note's name goes through the
  // environment, which it inherits.
  if (!getenv("KALO_XVFB_NOTE"))
    setenv("KALO_XVFB_NOTE", ("/tmp/kalo-xvfb-pid-" + std::to_string(getpid())).c_str(), 1);
  std::string note = getenv("KALO_XVFB_NOTE");
  EXPECT_EXIT(
      {
        kt::Xvfb x;
        if (x.start()) std::ofstream(note) << x.pid << "\n";
        raise(SIGKILL);
      },
      testing::KilledBySignal(SIGKILL), "");
  pid_t pid = 0;
  std::ifstream(note) >> pid;
  std::remove(note.c_str());
  ASSERT_GT(pid, 0) << "the server did not start";
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (serverAlive(pid) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(serverAlive(pid));
  if (serverAlive(pid)) kill(pid, SIGKILL);
}

}  // namespace
