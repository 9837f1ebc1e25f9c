// Test harness for programs that the shared variable processor starts: a kernel-object
// namespace and parameter file of the test's own, a directory that is the only entry of PATH
// (the programs to be started are copied into it), and remote-controlled programs.
#pragma once
#include <sys/stat.h>

#include "child.h"

namespace as {

using testproc::count;
using testproc::gone;
using testproc::wait_child;
using testproc::wait_until;

inline std::string slurp(const std::string& path) { return testproc::read_file(path); }

// Starts a program (words[0] is its path) with its standard output in outfile; 0 on failure.
inline pid_t spawn_to(const std::vector<std::string>& words, const std::string& outfile) {
  testproc::SpawnOptions o;
  o.outfile = outfile;
  return testproc::spawn(words, o);
}

class Env : public testproc::Scratch {
 public:
  explicit Env(const std::string& parms = "PROCS=32\nVARS=64\n") : Scratch("as", "as", parms) {
    signal(SIGPIPE, SIG_IGN);  // a program that ended must not end the test with it
    use_here();
    setenv("AS_LOG", log_path().c_str(), 1);
    if (const char* p = getenv("PATH")) old_path_ = p;
    setenv("PATH", dir().c_str(), 1);
  }
  ~Env() { setenv("PATH", old_path_.c_str(), 1); }
  std::string log_path() const { return dir() + "/log"; }
  std::string log() const { return slurp(log_path()); }
  // Copies program `from` into the PATH directory as `name`.
  void install(const std::string& from, const std::string& name) const {
    std::ifstream src(from, std::ios::binary);
    std::ofstream(dir() + "/" + name, std::ios::binary) << src.rdbuf();
    chmod((dir() + "/" + name).c_str(), 0755);
  }
  // A symbolic link in the PATH directory: the program still finds its libraries beside
  // its real place.
  void link(const std::string& from, const std::string& name) const {
    if (symlink(from.c_str(), (dir() + "/" + name).c_str())) {
    }
  }
  // An executable file that is no program.
  void install_garbage(const std::string& name) const {
    std::ofstream(dir() + "/" + name) << "not a program\n";
    chmod((dir() + "/" + name).c_str(), 0755);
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
  std::string old_path_;
};

// A program that reads one command a line on stdin and answers one line on fd 3; its
// standard output goes to a file.
class Proc : public testproc::Proc {
 public:
  Proc(const std::string& path, const std::vector<std::string>& args, const std::string& outfile)
      : testproc::Proc(words(path, args), outfile) {}

 private:
  static std::vector<std::string> words(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
};

}  // namespace as
