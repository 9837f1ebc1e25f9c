// What the tests of processors 12 and 15 share: an instance working in a temporary folder of its
// own, lines run with their error numbers, results read back as numbers or text, and files.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aplsignal.h"
#include "codepage.h"
#include "defcall.h"
#include "fixture.h"
#include "linerun.h"
#include "objects.h"
#include "runline.h"
#include "services.h"

namespace kt {

struct AssocSession {
  std::string dir, home;
  Inst in;
  PMR* pm;
  explicit AssocSession(const char* ws = "4m") : dir(makeDir()), in(ws), pm(in.pm) {
    char cwd[4096];
    home = getcwd(cwd, sizeof cwd) ? cwd : "/";
    if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "cannot enter " << dir;
  }
  ~AssocSession() {
    if (chdir(home.c_str()) != 0) ADD_FAILURE() << "cannot return to " << home;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir;
  }
  static std::string makeDir() {
    char t[] = "/tmp/kaloassocXXXXXX";
    return mkdtemp(t);
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }
};

// Runs a line; the message number of its error, 0 when it ran.
inline int tryRun(PMR* pm, const std::string& utf8) {
  std::string t = Utf8ToC1(utf8);
  try {
    ExecuteText(pm, reinterpret_cast<const uint8_t*>(t.data()), int32_t(t.size()));
  } catch (const AplSignal& s) {
    if (s.reset) ResetAfterSystemError(pm);
    return s.msg;
  }
  return 0;
}

inline int32_t valueOf(PMR* pm, const char* name) {
  uint8_t* e = FindName(pm->heap.AST, reinterpret_cast<const uint8_t*>(name), int(strlen(name)));
  return e ? *W32(e, 0) : 0;
}

// The numbers of Z←expr; {-999} when it fails.
inline std::vector<double> numbers(PMR* pm, const std::string& expr) {
  if (tryRun(pm, "Z←" + expr) != 0) return {-999};
  int32_t z = valueOf(pm, "Z");
  std::vector<double> out;
  for (int64_t k = 0; k < Blk(RiAddr(pm, z))->nelm; ++k) {
    double v = -998;
    FetchItem(pm, z, int32_t(k), XF, &v);
    out.push_back(v);
  }
  return out;
}

// 1 when the expression gives 1.
inline bool holds(PMR* pm, const std::string& expr) { return numbers(pm, expr) == std::vector<double>{1}; }

// The one-byte text of Z←expr, "<error n>" when it fails.
inline std::string text(PMR* pm, const std::string& expr) {
  if (int m = tryRun(pm, "Z←" + expr)) return "<error " + std::to_string(m) + ">";
  return OneByteText(pm, valueOf(pm, "Z"));
}

// What running a line writes to standard error.
inline std::string errText(PMR* pm, const std::string& line, int* msg = nullptr) {
  testing::internal::CaptureStderr();
  int m = tryRun(pm, line);
  if (msg) *msg = m;
  return testing::internal::GetCapturedStderr();
}

inline std::string readFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void writeFile(const std::string& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(s.data(), std::streamsize(s.size()));
}

}  // namespace kt
