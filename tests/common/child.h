// Child processes for tests: start a program with its output in a file, talk to it line by line,
// wait for it with a bound, end it; and a kernel-object namespace and scratch folder that belong
// to one test of one run, so parallel runs never meet.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kobj_clean.h"

extern char** environ;

namespace testproc {

inline std::string read_file(const std::string& path) {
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

// The state letter of a /proc/.../stat text, or 0.
inline char proc_state(const std::string& stat) {
  size_t rp = stat.rfind(')');
  return rp == std::string::npos || rp + 2 >= stat.size() ? 0 : stat[rp + 2];
}

// The process has ended (a zombie counts as ended).
inline bool gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  char s = proc_state(read_file("/proc/" + std::to_string(pid) + "/stat"));
  return s == 0 || s == 'Z';
}

// Every thread of the process has stopped.
inline bool all_threads_stopped(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool all = true;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char s = proc_state(read_file(dir + "/" + e->d_name + "/stat"));
    if (s != 'T' && s != 't') all = false;
  }
  closedir(d);
  return all;
}

// This process's environment with the NAME=value entries of `overrides` put in.
inline std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    bool replaced = false;
    for (auto& o : overrides) replaced = replaced || s.substr(0, s.find('=') + 1) == o.substr(0, o.find('=') + 1);
    if (!replaced) envs.push_back(s);
  }
  envs.insert(envs.end(), overrides.begin(), overrides.end());
  return envs;
}

struct SpawnOptions {
  std::string outfile;           // standard output (empty: the test's own)
  bool stderr_too = false;       // standard error to the same file
  int in = -1, back = -1;        // standard input and fd 3 (-1: as they are)
  std::vector<std::string> env;  // NAME=value entries in place of this process's (none: as it is)
};

// Starts argv[0] with argv; its process id, 0 on failure.
inline pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& o = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (o.in >= 0) posix_spawn_file_actions_adddup2(&fa, o.in, 0);
  if (o.back >= 0) posix_spawn_file_actions_adddup2(&fa, o.back, 3);
  if (!o.outfile.empty()) {
    posix_spawn_file_actions_addopen(&fa, 1, o.outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o.stderr_too) posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  std::vector<std::string> envs;
  if (!o.env.empty()) envs = environment_with(o.env);
  for (auto& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, av[0], &fa, nullptr, av.data(), o.env.empty() ? environ : ev.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc ? 0 : pid;
}

// Waits for a child to end; its wait status, or -1 after ms.
inline int wait_child(pid_t pid, int ms = 20000) {
  int st = -1;
  return wait_until([&] { return waitpid(pid, &st, WNOHANG) == pid; }, ms) ? st : -1;
}

struct ProcOptions {
  bool controlled = true;        // reads a command a line on stdin and answers a line on fd 3
  bool stderr_too = false;       // standard error into the output file as well
  std::vector<std::string> env;  // NAME=value entries in place of the test's own
  int wait_ms = 20000;           // bound of the waits for what the program does
};

// A child program whose standard output goes to a file. A controlled one is ended by the
// command "exit", any other by SIGTERM; either must then end with status 0.
class Proc {
 public:
  Proc(const std::vector<std::string>& argv, const std::string& outfile, const ProcOptions& o = {})
      : outfile_(outfile), wait_ms_(o.wait_ms) {
    SpawnOptions so;
    so.outfile = outfile;
    so.stderr_too = o.stderr_too;
    so.env = o.env;
    int in[2] = {-1, -1}, back[2] = {-1, -1};
    if (o.controlled) {
      if (pipe2(in, O_CLOEXEC) || pipe2(back, O_CLOEXEC)) abort();
      so.in = in[0];
      so.back = back[1];
    }
    pid_ = spawn(argv, so);
    if (pid_ == 0) abort();
    if (o.controlled) {
      close(in[0]);
      close(back[1]);
      to_ = fdopen(in[1], "w");
      from_ = fdopen(back[0], "r");
    }
  }
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;
  ~Proc() {
    if (pid_ > 0) {
      if (to_) {
        fprintf(to_, "exit\n");
        fflush(to_);
      } else {
        kill(pid_, SIGTERM);
      }
      int st = wait_child(pid_, wait_ms_);
      bool ended = st != -1;
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
      }
      EXPECT_TRUE(ended && WIFEXITED(st) && WEXITSTATUS(st) == 0) << outfile_ << " ended badly: " << st << "\n"
                                                                  << output();
    }
    if (to_) fclose(to_);
    if (from_) fclose(from_);
  }
  // Sends one command line; the answer line without its newline, "<eof>" when none came.
  std::string cmd(const std::string& c) {
    fprintf(to_, "%s\n", c.c_str());
    fflush(to_);
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n = getline(&line, &cap, from_);
    std::string s = n < 0 ? "<eof>" : std::string(line, size_t(n));
    free(line);
    if (n >= 0 && !s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // The numbers of the answer.
  std::vector<long> nums(const std::string& c) {
    std::istringstream in(cmd(c));
    std::vector<long> v;
    long x;
    while (in >> x) v.push_back(x);
    return v;
  }
  // kill() only queues SIGSTOP: wait until every thread has really stopped, or a request made
  // next could still be served.
  void signal(int sig) {
    kill(pid_, sig);
    if (sig == SIGSTOP) {
      EXPECT_TRUE(wait_until([&] { return all_threads_stopped(pid_); }, wait_ms_)) << "the process did not stop";
    }
  }
  void kill9() {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }
  // Waits for the process to end by itself; its wait status, or -1 after ms.
  int wait_end(int ms = 20000) {
    int st = wait_child(pid_, ms);
    if (st != -1) pid_ = -1;
    return st;
  }
  pid_t pid() const { return pid_; }
  std::string output() const { return read_file(outfile_); }
  // The output comes to hold text within the bound.
  bool says(const std::string& text) const {
    return wait_until([&] { return output().find(text) != std::string::npos; }, wait_ms_);
  }

 private:
  std::string outfile_;
  int wait_ms_;
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// A kernel-object namespace "<tag><pid>_<test>[_<suffix>]" and a scratch folder
// /tmp/kalo_<dirtag>_XXXXXX holding the processor's parameter file; the folder and the
// namespace's shared memory are removed at the end.
class Scratch {
 public:
  Scratch(const std::string& tag, const std::string& dirtag, const std::string& parms, const std::string& suffix = "") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ns_ = tag + std::to_string(getpid()) + "_" + info->name() + (suffix.empty() ? "" : "_" + suffix);
    std::string tmpl = "/tmp/kalo_" + dirtag + "_XXXXXX";
    dir_ = mkdtemp(tmpl.data());
    std::ofstream(parms_path()) << parms;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str())) {
    }
    kt::RemoveNamespace(ns_);  // a parameterised test's name holds a '/'
  }
  const std::string& ns() const { return ns_; }
  const std::string& dir() const { return dir_; }
  std::string parms_path() const { return dir_ + "/shvarproc.prm"; }
  // Makes this test process use the namespace and the parameter file.
  void use_here() const {
    setenv("KALO_SVP_NAMESPACE", ns_.c_str(), 1);
    setenv("KALOSVPPARMS", parms_path().c_str(), 1);
  }

 private:
  std::string ns_, dir_;
};

}  // namespace testproc
