// Test harness for programs that the shared variable processor starts: a kernel-object
// namespace and parameter file of the test's own, a directory that is the only entry of PATH
// (the programs to be started are copied into it), and remote-controlled programs.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace as {

inline std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Polls until pred holds or ms pass; the limits are generous, the polls frequent.
inline bool wait_until(const std::function<bool()>& pred, int ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline bool gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::string st = slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t rp = st.rfind(')');
  return rp == std::string::npos || st.compare(rp, 3, ") Z") == 0;
}

class Env {
 public:
  explicit Env(const std::string& parms = "PROCS=32\nVARS=64\n") {
    signal(SIGPIPE, SIG_IGN);  // a program that ended must not end the test with it
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ns_ = std::string("as") + std::to_string(getpid()) + "_" + info->name();
    setenv("KALO_SVP_NAMESPACE", ns_.c_str(), 1);
    char tmpl[] = "/tmp/kalo_as_XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ + "/shvarproc.prm") << parms;
    setenv("KALOSVPPARMS", (dir_ + "/shvarproc.prm").c_str(), 1);
    setenv("AS_LOG", log_path().c_str(), 1);
    if (const char* p = getenv("PATH")) old_path_ = p;
    setenv("PATH", dir_.c_str(), 1);
  }
  ~Env() {
    setenv("PATH", old_path_.c_str(), 1);
    std::string cmd = "rm -rf '" + dir_ + "' /dev/shm/kalo." + std::to_string(getuid()) + "." + ns_ + ".*";
    if (system(cmd.c_str())) {
    }
  }
  const std::string& dir() const { return dir_; }
  std::string log_path() const { return dir_ + "/log"; }
  std::string log() const { return slurp(log_path()); }
  // Copies program `from` into the PATH directory as `name`.
  void install(const std::string& from, const std::string& name) const {
    std::ifstream src(from, std::ios::binary);
    std::ofstream(dir_ + "/" + name, std::ios::binary) << src.rdbuf();
    chmod((dir_ + "/" + name).c_str(), 0755);
  }
  // A symbolic link in the PATH directory: the program still finds its libraries beside
  // its real place.
  void link(const std::string& from, const std::string& name) const {
    if (symlink(from.c_str(), (dir_ + "/" + name).c_str())) {
    }
  }
  // An executable file that is no program.
  void install_garbage(const std::string& name) const {
    std::ofstream(dir_ + "/" + name) << "not a program\n";
    chmod((dir_ + "/" + name).c_str(), 0755);
  }
  bool log_has(const std::string& needle, int n = 1, int ms = 20000) const {
    return wait_until([&] { return count(log(), needle) >= n; }, ms);
  }
  // Process id from the log line "start NAME PID ...", or 0.
  pid_t started(const std::string& name) const {
    std::istringstream in(log());
    std::string w, n;
    long pid;
    while (in >> w)
      if (w == "start" && in >> n >> pid && n == name) return static_cast<pid_t>(pid);
    return 0;
  }

 private:
  std::string ns_, dir_, old_path_;
};

// Starts a program (words[0] is its path) with its standard output in outfile; 0 on failure.
inline pid_t spawn_to(const std::vector<std::string>& words, const std::string& outfile) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!outfile.empty())
    posix_spawn_file_actions_addopen(&fa, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> av;
  for (auto& w : words) av.push_back(const_cast<char*>(w.c_str()));
  av.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc ? 0 : pid;
}

// Waits for a child to end; its wait status, or -1 after ms.
inline int wait_child(pid_t pid, int ms = 20000) {
  int st = -1;
  return wait_until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, ms) ? st : -1;
}

// A program that reads one command a line on stdin and answers one line on fd 3; its
// standard output goes to a file.
class Proc {
 public:
  Proc(const std::string& path, const std::vector<std::string>& args, const std::string& outfile)
      : outfile_(outfile) {
    int in[2], back[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(back, O_CLOEXEC)) abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, back[1], 3);
    posix_spawn_file_actions_addopen(&fa, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> av;
    for (auto& a : all) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, av.data(), environ)) abort();
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(back[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(back[0], "r");
  }
  ~Proc() {
    if (pid_ > 0) {
      fprintf(to_, "exit\n");
      fflush(to_);
      int st = 0;
      waitpid(pid_, &st, 0);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "ended badly: " << st;
    }
    fclose(to_);
    fclose(from_);
  }
  std::string cmd(const std::string& c) {
    fprintf(to_, "%s\n", c.c_str());
    fflush(to_);
    char buf[4096];
    if (!fgets(buf, sizeof buf, from_)) return "<eof>";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // Waits for the process to end by itself; its wait status, or -1 after ms.
  int wait_end(int ms = 20000) {
    int st = wait_child(pid_, ms);
    if (st != -1) pid_ = -1;
    return st;
  }
  pid_t pid() const { return pid_; }
  std::string output() const { return slurp(outfile_); }

 private:
  std::string outfile_;
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace as
