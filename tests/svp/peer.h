// Starts svp_peer processes and talks to them line by line.
#pragma once
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "plat_paths.h"

// A test talks to child processes through pipes: each request is one line on the child's standard
// input, answered by one line from its descriptor 3, while its standard output goes to a file.
// SvpEnv changes this process's environment, and Peer passes that environment on when it spawns,
// so the SvpEnv must be constructed first. Declared in that order, the peers are also destroyed
// first, before the directory and shared objects are removed.
extern char** environ;

// Gives the test its own kernel-object namespace and parameter file.
class SvpEnv {
 public:
  explicit SvpEnv(const std::string& parms = "PROCS=32\nVARS=128\n") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ns_ = std::string("t") + std::to_string(getpid()) + "_" + info->name();
    setenv("KALO_SVP_NAMESPACE", ns_.c_str(), 1);
    char tmpl[] = "/tmp/kalo_svp_XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ + "/shvarproc.prm") << parms;
    setenv("KALOSVPPARMS", (dir_ + "/shvarproc.prm").c_str(), 1);
  }
  ~SvpEnv() {
    std::string cmd = "rm -rf '" + dir_ + "' /dev/shm/kalo." + std::to_string(getuid()) + "." + ns_ + ".*";
    if (system(cmd.c_str())) {
    }
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string ns_, dir_;
};

class Peer {
 public:
  explicit Peer(const std::string& outfile, std::vector<std::string> extra = {}) : outfile_(outfile) {
    int in[2], back[2];
    // Close-on-exec keeps these ends out of peers spawned later; adddup2 gives the child copies
    // that stay open.
    if (pipe2(in, O_CLOEXEC) || pipe2(back, O_CLOEXEC)) abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // in[0] may itself be descriptor 3, so it is copied to 0 before back[1] takes 3.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, back[1], 3);
    posix_spawn_file_actions_addopen(&fa, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, back[0]);
    std::string path = plat::program_dir() + "/svp_peer";
    std::vector<std::string> args{path};
    for (auto& e : extra) args.push_back(e);
    std::vector<char*> av;
    for (auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, av.data(), environ)) abort();
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // While this copy stayed open, reading from a dead peer would block instead of reaching end of
    // file.
    close(back[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(back[0], "r");
  }
  ~Peer() {
    if (pid_ > 0) {
      fprintf(to_, "exit\n");
      fflush(to_);
      int st = 0;
      waitpid(pid_, &st, 0);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "peer ended badly: " << st;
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
  // Reading stops at the first word that is no number: "0 0 32 ab" gives {0, 0, 32}, and "<eof>"
  // gives an empty vector.
  std::vector<long> nums(const std::string& c) {
    std::istringstream in(cmd(c));
    std::vector<long> v;
    long x;
    while (in >> x) v.push_back(x);
    return v;
  }
  void kill9() {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
    // Tells the destructor that the process is already reaped, so it neither asks for an exit nor
    // checks the status.
    pid_ = -1;
  }
  std::string output() const {
    std::ifstream f(outfile_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  std::string outfile_;
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};
