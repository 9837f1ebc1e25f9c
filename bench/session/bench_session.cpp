// 100,000 output lines from an APL loop: through the session variable into proc120's log
// (interphost -sm on, proc120 with no display: the terminal's stand-in), the same through the
// session window on a private Xvfb, and the same lines on a piped console; prints the times and
// their ratios (goals: the session within twice the console's time, the window within twice the
// stand-in's), for lines shown as a statement's result and for lines assigned to quad.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xvfb.h"

extern char** environ;

namespace {

constexpr int kLines = 100000;
// The loop B, its line of output being `out`.
std::string define(const std::string& out) {
  return "⎕FX 'B' 'I←0' 'L:I←I+1' '" + out + "' '→L×⍳I<" + std::to_string(kLines) + "'";
}

std::string programDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p(buf, n > 0 ? size_t(n) : 0);
  return p.substr(0, p.rfind('/'));
}

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

pid_t start(const std::vector<std::string>& args, const std::string& in, const std::string& out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!in.empty()) posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> av;
  av.reserve(args.size() + 1);
  for (auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ)) pid = 0;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The piped console: the whole run of lines, less the same run without the loop.
double console(const std::string& exe, const std::string& dir, const std::string& def) {
  auto run = [&](bool loop) {
    std::ofstream(dir + "/in") << def << "\n" << (loop ? "B\n" : "") << ")OFF\n";
    double t0 = now();
    pid_t p = start({exe, "-sm", "piped"}, dir + "/in", dir + "/console.out");
    int st;
    waitpid(p, &st, 0);
    return now() - t0;
  };
  run(false);
  return run(true) - run(false);
}

struct Sm {
  std::string dir;
  std::string state() const { return slurp(dir + "/state"); }
  long sent() const {
    std::string s = state();
    size_t a = s.find('\n'), b = a == std::string::npos ? a : s.find('\n', a + 1);
    return b == std::string::npos ? -1 : atol(s.c_str() + b + 1);
  }
  void ctl(const std::string& l) { std::ofstream(dir + "/ctl", std::ios::app) << l << "\n"; }
  bool waitInput(long after, double limit = 600) {
    double end = now() + limit;
    while (now() < end) {
      if (sent() > after && state().rfind("Input", 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  void wait(long after) {
    if (!waitInput(after)) {
      fprintf(stderr, "bench_session: the session did not answer\n");
      exit(1);
    }
  }
};

// One run of the loop through the session manager: its time, and whether the log got the last
// line. `display` empty: no window.
double session(const std::string& exe, const std::string& dir, const std::string& def, const std::string& display,
               bool* whole) {
  // A fresh control file, and no state left from the run before.
  std::ofstream(dir + "/ctl").close();
  unlink((dir + "/state").c_str());
  unlink((dir + "/log").c_str());
  if (display.empty()) unsetenv("DISPLAY");
  else setenv("DISPLAY", display.c_str(), 1);
  Sm sm{dir};
  pid_t p = start({exe, "-sm", "on"}, "", dir + "/session.out");
  double end = now() + 60;
  while (sm.state().rfind("Input", 0) != 0 && now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  long n = sm.sent();
  sm.ctl("type " + def);
  sm.ctl("enter");
  sm.wait(n);
  n = sm.sent();
  double t0 = now();
  sm.ctl("type B");
  sm.ctl("enter");
  sm.wait(n);
  double ts = now() - t0;
  // The log file follows the state file.
  *whole = false;
  for (int i = 0; i < 500 && !*whole; ++i) {
    *whole = slurp(dir + "/log").find("\n" + std::to_string(kLines) + "\n") != std::string::npos;
    if (!*whole) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sm.ctl("type )OFF");
  sm.ctl("enter");
  int st;
  waitpid(p, &st, 0);
  return ts;
}

}  // namespace

int main() {
  std::string bin = programDir();
  // The interpreter and proc120 are in the build's bin folder beside the test programs.
  std::string exe = bin + "/../../bin/interphost";
  if (access(exe.c_str(), X_OK) != 0) exe = bin + "/interphost";
  char tmpl[] = "/tmp/kalo_bench_session_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/shvarproc.prm") << "PROCS=32\nVARS=128\n";
  std::string ns = "bsess" + std::to_string(getpid());
  setenv("KALO_SVP_NAMESPACE", ns.c_str(), 1);
  setenv("KALOSVPPARMS", (dir + "/shvarproc.prm").c_str(), 1);
  setenv("KALO_PROC120_TESTDIR", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  if (chdir(dir.c_str()) != 0) return 1;
  kt::Xvfb xvfb;
  if (!xvfb.start("1024x768x24")) printf("(no Xvfb: the session window is not measured)\n");

  bool all = true;
  printf("session output: %d lines\n", kLines);
  for (const char* form : {"I", "⎕←I"}) {
    std::string def = define(form);
    double tc = console(exe, dir, def);

    bool whole = false, wholeWin = false;
    double ts = session(exe, dir, def, "", &whole);
    double tw = xvfb.display.empty() ? 0 : session(exe, dir, def, xvfb.display, &wholeWin);
    printf("  %s\n", form);
    printf("  console (piped)        %8.3f s\n", tc);
    printf("  session manager (log)  %8.3f s%s\n", ts, whole ? "" : "  (last line missing)");
    printf("  ratio session/console  %8.2f (goal: at most 2)\n", tc > 0 ? ts / tc : 0.0);
    if (!xvfb.display.empty()) {
      printf("  session window (Xvfb)  %8.3f s%s\n", tw, wholeWin ? "" : "  (last line missing)");
      printf("  ratio window/stand-in  %8.2f (goal: at most 2)\n", ts > 0 ? tw / ts : 0.0);
      all = all && wholeWin;
    }
    all = all && whole;
  }
  if (getenv("KALO_BENCH_KEEP")) printf("kept %s\n", dir.c_str());
  else {
    std::string cmd = "rm -rf '" + dir + "' /dev/shm/kalo." + std::to_string(getuid()) + "." + ns + ".*";
    if (system(cmd.c_str())) {
    }
  }
  return all ? 0 : 1;
}
