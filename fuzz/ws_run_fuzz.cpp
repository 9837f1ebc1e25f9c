// Fuzz target for using a loaded workspace: bytes the file check accepts are loaded into a live
// instance and worked with by a fixed script (every function called niladically, monadically and
// dyadically, its canonical form shown; every variable displayed; the state indicator listed;
// the workspace checked; then cleared). Nothing may crash, read outside the workspace or end in
// SYSTEM ERROR: a damaged file must be refused by the check or met with an ordinary error.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "aplsignal.h"
#include "codepage.h"
#include "commands.h"
#include "defcall.h"
#include "instance.h"
#include "layout.h"
#include "linerun.h"
#include "pmr.h"
#include "services.h"
#include "symtab.h"
#include "wsimage.h"

namespace {

using namespace kalo;

PMR* gPm = nullptr;
std::string gFile;
// A step that runs longer than this is interrupted, as an attention would.
std::atomic<int64_t> gDeadline{0};

int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void finding(const char* what, const std::string& line) {
  fprintf(stderr, "ws_run_fuzz: %s at: %s\n", what, line.c_str());
  abort();
}

// Runs one line (a command or APL, one-byte text); an error is absorbed as the session would,
// a SYSTEM ERROR is a finding. Whether it ran without error.
bool step(const std::string& line) {
  gDeadline = nowMs() + 300;
  bool ok = true;
  try {
    if (line[0] == ')') SystemCommand(gPm, reinterpret_cast<const uint8_t*>(line.data()), int(line.size()));
    else ExecuteText(gPm, reinterpret_cast<const uint8_t*>(line.data()), int32_t(line.size()));
  } catch (const AplSignal& s) {
    ok = false;
    if (s.reset || s.msg == MSG_SYSTEM_ERROR) finding("SYSTEM ERROR", line);
  }
  gDeadline = 0;
  gPm->pt->flags &= uint8_t(~(SF_INTERRUPT | SF_ATTENTION));
  return ok;
}

void init() {
  const char* tmp = getenv("TMPDIR");
  std::string made = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalowsrunXXXXXX";
  std::vector<char> path(made.begin(), made.end());
  path.push_back(0);
  char* dir = mkdtemp(path.data());
  if (!dir) abort();
  gFile = std::string(dir) + "/FZ.apl";
  setenv("HOME", dir, 1);
  setenv("APL01001", dir, 1);
  setenv("TZ", "UTC", 1);
  std::string ns = "wsrun" + std::to_string(getpid());
  setenv("KALO_SVP_NAMESPACE", ns.c_str(), 1);
  // The session's output is no part of the verdict.
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  static char a0[] = "ws_run_fuzz", a1[] = "-ws", a2[] = "4m";
  static char* argv[] = {a0, a1, a2, nullptr};
  gPm = kaloinit(3, argv);
  if (!gPm) abort();
  std::thread([] {
    while (true) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      int64_t d = gDeadline;
      if (d && nowMs() > d) gPm->pt->flags |= SF_INTERRUPT;
    }
  }).detach();
}

// The names of the symbol table with their classes.
std::vector<std::pair<std::string, uint8_t>> names(PMR* pm) {
  std::vector<std::pair<std::string, uint8_t>> out;
  int32_t end = *W32(pm->heap.AST, 16);
  for (int32_t e = kFirstNameEntry; e < end; e += 4 * ((pm->heap.AST[e + 17] + 21) / 4)) {
    uint8_t* p = pm->heap.AST + e;
    out.emplace_back(std::string(reinterpret_cast<const char*>(p + 18), p[17]), p[16]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gPm) init();
  WsImageInfo info{};
  if (CheckWorkspaceFile(data, size, &info) != WS_VALID) return 0;
  FILE* f = fopen(gFile.c_str(), "wb");
  if (!f) abort();
  fwrite(data, 1, size, f);
  fclose(f);
  if (!step(")LOAD '" + gFile + "'")) {
    step(")CLEAR");
    return 0;
  }
  std::string show = Utf8ToC1("⎕←"), cr = Utf8ToC1("⎕CR '");
  step(")SI");
  step(")SINL");
  for (const auto& [name, cls] : names(gPm)) {
    if (cls == NC_VARIABLE) {
      step(name);
      step(show + name);
    } else if (cls == NC_FUNCTION) {
      step(name);
      step(name + " 1");
      step("1 " + name + " 1");
      step(cr + name + "'");
    } else if (cls == NC_OPERATOR) {
      step("(+" + name + ") 1");
      step("1 (+" + name + "-) 1");
      step(cr + name + "'");
    }
  }
  step(")SI");
  step("→");
  step(")SINL");
  step(")CHECK WS");
  step(")CLEAR");
  return 0;
}
