// An interpreter instance for a benchmark: a workspace of the given size, kernel objects of the
// run's own (removed at the end), lines run as the session would, arrays bound to names.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../common/figures.h"
#include "fwd.h"
#include "instance.h"
#include "objects.h"

namespace kbench {

class Workspace {
 public:
  // ws: the -ws value; extra: further option words.
  explicit Workspace(const char* ws, std::vector<std::string> extra = {});
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace();

  // Runs one line (UTF-8); the error number, 0 when it ran.
  int Run(const std::string& utf8);
  // Binds the array ri to name (made a variable by APL first); the name takes over the reference.
  void Bind(const char* name, int32_t ri);

  kalo::PMR* pm = nullptr;  // null when the instance did not start

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

}  // namespace kbench
