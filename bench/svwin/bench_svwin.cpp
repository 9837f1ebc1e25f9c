// Shared-variable round trips between an APL session and the windowing test processor: APL
// specifies, the processor's frame gets the message, references and answers, APL references
// the answer. Beside it, the C-level round trip of the shared variable processor's own
// benchmark (bench_svp), run now on the same machine; the ratio of the two is the figure.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../common/figures.h"

namespace {

constexpr int kRounds = 3000;

struct Session {
  pid_t pid = -1;
  int in = -1, out = -1;
  Session() {
    int a[2], b[2];
    if (pipe(a) || pipe(b)) return;
    pid = fork();
    if (pid == 0) {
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
  ~Session() {
    if (in >= 0) close(in);
    if (pid > 0) {
      int st;
      for (int i = 0; i < 250 && waitpid(pid, &st, WNOHANG) == 0; ++i) usleep(20000);
      if (waitpid(pid, &st, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
      }
    }
    if (out >= 0) close(out);
  }
  // Sends the line and reads until `until` shows (false after 60 s).
  bool run(const std::string& line, const std::string& until) {
    std::string l = line + "\n";
    if (write(in, l.data(), l.size()) != ssize_t(l.size())) return false;
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pollfd p{out, POLLIN, 0};
    while (got.find(until) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out, buf, sizeof buf);
      if (n <= 0) return false;
      got.append(buf, size_t(n));
    }
    return true;
  }
};

// Round trips per second of bench_svp's shared-variable line; 0 when it did not run.
double svpRate() {
  FILE* f = popen(BENCH_SVP, "r");
  if (!f) return 0;
  char line[256];
  double rate = 0;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "shared variable round trips:", 28) == 0) rate = atof(line + 28);
  pclose(f);
  return rate;
}

}  // namespace

int main() {
  kbench::OwnNamespace();
  std::string tmpl = "/tmp/kalo_bench_svwin_XXXXXX";
  std::string dir = mkdtemp(tmpl.data());
  std::string link = dir + "/proc298";
  if (symlink(PK_SVPROC, link.c_str())) return 1;
  setenv("PATH", (dir + ":" + getenv("PATH")).c_str(), 1);
  unsetenv("PK_SVLOG");
  double seconds = 0;
  bool ok = false;
  {
    Session apl;
    ok = apl.run("⎕FX 'WAIT N' 'L:→(2=⎕SVO N)/0' '→L,0⍴⎕DL 0.02'", "WAIT") &&
         apl.run("⎕FX 'LOOP N;I;R' 'I←0' 'L:X←I' 'R←X' 'I←I+1' '→(I<N)/L'", "LOOP") && apl.run("298 ⎕SVO 'X'", "1") &&
         apl.run("WAIT 'X' ⋄ 1 1 1 1 ⎕SVC 'X'", "1 1 1 1") && apl.run("LOOP 100 ⋄ 'warm'", "\nwarm\n");
    std::string loop = "LOOP " + std::to_string(kRounds) + " ⋄ 'done'";
    if (ok) seconds = kbench::Seconds([&] { ok = apl.run(loop, "\ndone\n"); });
    apl.run(")OFF", "");
  }
  unlink(link.c_str());
  rmdir(dir.c_str());
  if (!ok) {
    fprintf(stderr, "bench_svwin: the APL session did not finish its round trips\n");
    return 1;
  }
  double winRate = kRounds / seconds;
  double cRate = svpRate();
  printf("APL <-> windowing processor round trips: %10.0f /s\n", winRate);
  printf("C-level shared variable round trips:     %10.0f /s\n", cRate);
  if (cRate > 0)
    printf("C-level / windowing:                     %10.2f   (target: at most 2.00)  %s\n", cRate / winRate,
           kbench::Verdict(cRate / winRate, 2.0));
  return 0;
}
