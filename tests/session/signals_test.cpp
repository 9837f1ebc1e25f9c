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

namespace {

struct Session {
  pid_t pid = -1;
  int in = -1, out = -1;
  Session() {
    int a[2], b[2];
    if (pipe(a) != 0 || pipe(b) != 0) return;
    pid = fork();
    if (pid == 0) {
      std::string ns = "t" + std::to_string(getpid()) + "_sg";
      setenv("KALO_SVP_NAMESPACE", ns.c_str(), 1);
      dup2(a[0], 0);
      dup2(b[1], 1);
      close(a[1]);
      close(b[0]);
      execl(INTERPHOST, INTERPHOST, "-sm", "piped", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(a[0]);
    close(b[1]);
    in = a[1];
    out = b[0];
  }
  void send(const std::string& s) { ASSERT_EQ(write(in, s.data(), s.size()), ssize_t(s.size())); }
  // Everything written until the output ends (or ms pass).
  std::string readAll(int ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    pollfd p{out, POLLIN, 0};
    while (std::chrono::steady_clock::now() < end && poll(&p, 1, 50) >= 0) {
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    return got;
  }
  // Reads until the text holds `what`.
  std::string readUntil(const std::string& what, int ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    pollfd p{out, POLLIN, 0};
    while (got.find(what) == std::string::npos && std::chrono::steady_clock::now() < end) {
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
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
  ~Session() {
    if (in >= 0) close(in);
    if (pid > 0) {
      kill(pid, SIGKILL);
      int st;
      waitpid(pid, &st, 0);
    }
    if (out >= 0) close(out);
  }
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
  s.send("'a\xC0\xAF" "b'\n\xC0\xA7\n\x80\n\xE2\x88\n\xED\xA0\x80\n1+1\n)OFF\n");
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
