// A private X server for tests that need a real display: Xvfb picks a free display itself
// (-displayfd) and names it once it is ready, so parallel test programs never meet on one. The
// server lives as long as the object, and no longer than the test process: a test that crashes
// takes its server with it. A machine without Xvfb makes start() false (tests skip).
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kt {

struct Xvfb {
  pid_t pid = 0;
  std::string display;  // ":n" once started

  // Starts the server with one screen of the given geometry ("WxHxD").
  bool start(const char* screen = "640x480x24") {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
                                     "tcp",  "-noreset"};
    std::vector<char*> av;
    av.reserve(args.size() + 1);
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    // The child asks for a signal when its parent goes, then checks the parent has not gone
    // already; only async-signal-safe calls between fork and exec, as the test may have threads.
    // The signal follows the forking thread, which is the test's main thread here.
    pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
      if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      close(fds[0]);
      execv("/usr/bin/Xvfb", av.data());
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
      pid = 0;
      close(fds[0]);
      return false;
    }
    // The display number and a newline once it is ready; the server dies if the pipe closes
    // before the newline is written, so read up to it.
    std::string got;
    char ch;
    while (read(fds[0], &ch, 1) == 1 && ch != '\n') got += ch;
    close(fds[0]);
    if (got.empty()) return false;
    display = ":" + got;
    return true;
  }

  Xvfb() = default;
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace kt
