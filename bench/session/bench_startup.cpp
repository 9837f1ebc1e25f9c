// Start-up to the first prompt and )OFF of a piped session, as a user types `echo )OFF | apl`:
// the first process (it builds the shared variable memory) and a second one (it attaches to the
// memory another session holds), each beside a plain C program that maps a memory of the same
// size and reads its line, and beside A+ started and ended when a+ is installed. Median of the
// runs, wall time and the CPU time the process used. An argument names another build's
// interpreter, measured in the same runs (e.g. the build before a change).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "figures.h"

extern char** environ;

namespace {

constexpr int kRuns = 41;

std::string programDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string p(buf, n > 0 ? size_t(n) : 0);
  return p.substr(0, p.rfind('/'));
}

struct Run {
  double wall = 0, cpu = 0;
  bool ok = false;
};

// One run of the program with stdin from `in`, its output discarded.
Run once(const std::vector<std::string>& args, const std::string& in) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> av;
  av.reserve(args.size() + 1);
  for (auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  Run r;
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ) == 0) {
    int st = 0;
    rusage ru{};
    if (wait4(pid, &st, 0, &ru) == pid) {
      r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      r.cpu =
          double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + 1e-6 * double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
      r.ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    }
  }
  posix_spawn_file_actions_destroy(&fa);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The medians of kRuns runs of each program, the runs of the programs interleaved so that the
// machine's other work falls on all of them alike.
std::vector<Run> medians(const std::vector<std::vector<std::string>>& progs, const std::vector<std::string>& ins) {
  std::vector<std::vector<double>> wall(progs.size()), cpu(progs.size());
  std::vector<bool> ok(progs.size(), true);
  for (int k = 0; k < kRuns; ++k)
    for (size_t i = 0; i < progs.size(); ++i) {
      Run r = once(progs[i], ins[i]);
      ok[i] = ok[i] && r.ok;
      wall[i].push_back(r.wall);
      cpu[i].push_back(r.cpu);
    }
  std::vector<Run> out(progs.size());
  for (size_t i = 0; i < progs.size(); ++i) out[i] = {median(wall[i]), median(cpu[i]), ok[i]};
  return out;
}

void show(const char* label, const Run& kalo, const Run& ref, const char* refName) {
  printf("  %-26s wall %6.2f ms  cpu %6.2f ms   %-5s wall %6.2f ms  cpu %6.2f ms   ratio %5.2f%s\n", label,
         kalo.wall * 1e3, kalo.cpu * 1e3, refName, ref.wall * 1e3, ref.cpu * 1e3, kalo.wall / ref.wall,
         kalo.ok ? "" : "  (a run failed)");
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin = programDir();
  std::string exe = bin + "/../../bin/interphost";
  if (access(exe.c_str(), X_OK) != 0) exe = bin + "/interphost";
  std::string ref = bin + "/startup_ref";
  char tmpl[] = "/tmp/kalo_bench_startup_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string ns = kbench::OwnNamespace();
  if (chdir(dir.c_str()) != 0) return 1;
  std::ofstream(dir + "/off") << ")OFF\n";
  std::ofstream(dir + "/line") << "\n";
  std::ofstream(dir + "/aoff") << "$off\n";
  std::string shm = "/kalo_startup_ref_" + std::to_string(getpid());

  std::vector<std::vector<std::string>> progs{{exe, "-sm", "piped"}, {ref, shm}};
  std::vector<std::string> ins{dir + "/off", dir + "/line"};
  bool aplus = access("/usr/bin/a+", X_OK) == 0;
  if (aplus) {
    progs.push_back({"/usr/bin/a+"});
    ins.push_back(dir + "/aoff");
  }
  std::string other = argc > 1 ? argv[1] : "";
  if (!other.empty()) {
    progs.push_back({other, "-sm", "piped"});
    ins.push_back(dir + "/off");
  }
  printf("start-up to the first prompt and )OFF, piped (median of %d runs)\n", kRuns);
  std::vector<Run> first = medians(progs, ins);
  show("first process", first[0], first[1], "C");
  if (aplus) show("", first[0], first[2], "A+");
  if (!other.empty()) show("  the other build", first.back(), first[1], "C");

  // A second session, waiting for its input, keeps the memory and the reference's alive.
  int holdIn[2];
  if (pipe(holdIn) != 0) return 1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, holdIn[0], 0);
  posix_spawn_file_actions_addclose(&fa, holdIn[1]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> av{exe.data(), const_cast<char*>("-sm"), const_cast<char*>("piped"), nullptr};
  pid_t holder = 0;
  bool held = posix_spawn(&holder, exe.c_str(), &fa, nullptr, av.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  close(holdIn[0]);
  // The holder is at its prompt when a command's reply comes back; a short wait suffices here.
  usleep(300000);
  std::string hold = shm + "_held";
  std::vector<char*> rv{ref.data(), hold.data(), nullptr};
  int refIn[2];
  if (pipe(refIn) != 0) return 1;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, refIn[0], 0);
  posix_spawn_file_actions_addclose(&fa, refIn[1]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t refHolder = 0;
  posix_spawn(&refHolder, ref.c_str(), &fa, nullptr, rv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(refIn[0]);
  usleep(100000);
  std::vector<std::vector<std::string>> again{progs[0], {ref, hold}};
  if (!other.empty()) again.push_back(progs.back());
  std::vector<Run> second = medians(again, {ins[0], ins[1], ins[0]});
  show("second process", second[0], second[1], "C");
  if (!other.empty()) show("  the other build", second[2], second[1], "C");
  if (write(holdIn[1], ")OFF\n", 5) < 0 || write(refIn[1], "\n", 1) < 0) {
  }
  close(holdIn[1]);
  close(refIn[1]);
  int st;
  if (held) waitpid(holder, &st, 0);
  if (refHolder) waitpid(refHolder, &st, 0);

  std::string cmd =
      "rm -rf '" + dir + "' /dev/shm/kalo." + std::to_string(getuid()) + "." + ns + ".* /dev/shm" + shm + "*";
  if (system(cmd.c_str())) {
  }
  return first[0].ok && second[0].ok ? 0 : 1;
}
