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

namespace {

struct Session {
  pid_t pid = -1;
  int in = -1, out = -1;
  Session() {
    int a[2], b[2];
    if (pipe(a) != 0 || pipe(b) != 0) return;
    pid = fork();
    if (pid == 0) {
      // Kernel objects of its own, so parallel runs never meet.
      std::string ns = "t" + std::to_string(getpid()) + "_lf";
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
  // Reads what is there within ms milliseconds.
  std::string read(int ms) {
    std::string got;
    pollfd p{out, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      char buf[4096];
      ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
      ms = 50;
    }
    return got;
  }
  ~Session() {
    if (in >= 0) close(in);
    if (pid > 0) {
      int st;
      for (int i = 0; i < 100 && waitpid(pid, &st, WNOHANG) == 0; ++i) usleep(50000);
      if (waitpid(pid, &st, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
      }
    }
    if (out >= 0) close(out);
  }
};

}  // namespace

TEST(LineFlow, AttentionEndsABranchLoop) {
  Session s;
  ASSERT_GT(s.pid, 0);
  s.send("⎕FX 'LOOP' 'L:→L'\nLOOP\n");
  std::string got = s.read(2000);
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
