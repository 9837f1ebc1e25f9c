// A piped interpreter session (`interphost -sm piped`) as a child process, for tests that need the
// real program: signals, attention, raw input bytes. Its kernel objects are named apart
// (KALO_SVP_NAMESPACE) so parallel runs never meet; the destructor ends it, by force if need be.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "kobj_clean.h"

namespace kt {

struct PipedSession {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string ns;  // the session's kernel objects, removed once it has ended

  PipedSession(const char* exe, const char* tag) {
    int a[2], b[2];
    if (pipe(a) != 0 || pipe(b) != 0) return;
    pid = fork();
    if (pid == 0) {
      setenv("KALO_SVP_NAMESPACE", ("t" + std::to_string(getpid()) + "_" + tag).c_str(), 1);
      dup2(a[0], 0);
      dup2(b[1], 1);
      close(a[1]);
      close(b[0]);
      execl(exe, exe, "-sm", "piped", static_cast<char*>(nullptr));
      _exit(127);
    }
    ns = "t" + std::to_string(pid) + "_" + tag;
    close(a[0]);
    close(b[1]);
    in = a[1];
    out = b[0];
  }
  PipedSession(const PipedSession&) = delete;
  PipedSession& operator=(const PipedSession&) = delete;

  void send(const std::string& s) { ASSERT_EQ(write(in, s.data(), s.size()), ssize_t(s.size())); }

  // What arrives within ms milliseconds, and then whatever follows without a pause of 50 ms.
  std::string read(int ms) {
    std::string got;
    pollfd p{out, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      if (!take(got)) break;
      ms = 50;
    }
    return got;
  }
  // Everything written until the output ends (or ms pass).
  std::string readAll(int ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    pollfd p{out, POLLIN, 0};
    while (std::chrono::steady_clock::now() < end && poll(&p, 1, 50) >= 0) {
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      if (!take(got)) break;
    }
    return got;
  }
  // Reads until the text holds `what` (or ms pass).
  std::string readUntil(const std::string& what, int ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    pollfd p{out, POLLIN, 0};
    while (got.find(what) == std::string::npos && std::chrono::steady_clock::now() < end) {
      if (poll(&p, 1, 50) <= 0) continue;
      if (!take(got)) break;
    }
    return got;
  }
  // The wait status, or -1 when the session did not end within ms.
  int wait(int ms) {
    int st;
    for (int i = 0; i < ms / 20; ++i) {
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return st;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  // End of input ends a session at its prompt; one still running after 5 s is killed.
  ~PipedSession() {
    if (in >= 0) close(in);
    if (pid > 0 && wait(5000) == -1) {
      kill(pid, SIGKILL);
      int st;
      waitpid(pid, &st, 0);
    }
    if (out >= 0) close(out);
    if (!ns.empty()) RemoveNamespace(ns);
  }

 private:
  bool take(std::string& got) {
    char buf[4096];
    ssize_t n = ::read(out, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, size_t(n));
    return true;
  }
};

}  // namespace kt
