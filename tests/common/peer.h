// Starts svp_peer processes and talks to them line by line.
#pragma once
#include "child.h"
#include "plat_paths.h"

// Gives the test its own kernel-object namespace and parameter file.
class SvpEnv : public testproc::Scratch {
 public:
  explicit SvpEnv(const std::string& parms = "PROCS=32\nVARS=128\n") : Scratch("t", "svp", parms) { use_here(); }
};

class Peer : public testproc::Proc {
 public:
  explicit Peer(const std::string& outfile, std::vector<std::string> extra = {})
      : Proc(words(std::move(extra)), outfile) {}

 private:
  static std::vector<std::string> words(std::vector<std::string> extra) {
    extra.insert(extra.begin(), plat::program_dir() + "/svp_peer");
    return extra;
  }
};
