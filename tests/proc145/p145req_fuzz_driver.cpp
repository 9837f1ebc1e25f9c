// Deterministic driver for the request fuzz target of processor 145 (fuzz/p145req_fuzz.cpp), in
// this process and headless. "N" runs N requests (the short run in the test suite); "--seconds S"
// runs for S seconds (scripts/fuzz-p145, under the sanitizers), and "--seconds S SEED" from a seed
// of its own. Modal windows a request opens (message boxes, common dialogs, popup menus) are
// answered with Escape, then Return, from a timer; a request that still does not return within a
// minute is reported as a hang.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <kalo/gridkit.h>

#include "fuzzdrive.h"
#include "fuzzwindows.h"
#include "proc145.h"

namespace p145f {
void Start();
void Finish();
void Step(long n, std::string* described);
}  // namespace p145f

namespace {

std::string g_described;
bool g_finished = false;  // the leak check at exit runs after the request's text is gone
int g_ticks;

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
extern "C" void __sanitizer_print_stack_trace();
void died() {
  if (g_finished) fprintf(stderr, "p145 fuzz: after the last request\n");
  else fprintf(stderr, "p145 fuzz: the request was %s\n", g_described.c_str());
}
#endif

void hung(int) {
  static const char msg[] = "p145 fuzz: a request did not return: ";
  (void)!write(2, msg, sizeof msg - 1);
  (void)!write(2, g_described.data(), g_described.size());
  (void)!write(2, "\n", 1);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_print_stack_trace();  // where it was waiting
#endif
  abort();
}

// The windows at the top before a request: one that comes up during it is its modal window.
std::vector<HWND> g_before;

// Answers whatever modal window came up: Cancel to it, Escape to the focus (and to the queue, for
// a popup menu, which takes no focus), then Return for boxes that have no Cancel, then a close.
void answer(HWND, UINT, UINT_PTR, DWORD) {
  ++g_ticks;
  std::vector<HWND> fresh = kt::freshWindows(g_before);
  switch (g_ticks % 4) {
    case 0:
      for (HWND t : fresh) PostMessageW(t, WM_COMMAND, IDCANCEL, 0);
      break;
    case 1:
      kalo::wl::injectKey(true, VK_ESCAPE, 0, 0);
      kalo::wl::injectKey(false, VK_ESCAPE, 0, 0);
      break;
    case 2: PostMessageW(HWND{}, WM_KEYDOWN, VK_ESCAPE, 0); break;
    default:
      if (g_ticks > 10) {
        kalo::wl::injectKey(true, VK_RETURN, 0, U'\r');
        kalo::wl::injectKey(false, VK_RETURN, 0, 0);
      }
      break;
  }
  if (g_ticks > 50)
    for (HWND t : fresh) PostMessageW(t, WM_CLOSE, 0, 0);
}

// A modal loop that is handed the same message for one window over and over never gets to the
// timer that would end it: that window is named, and the run ends as a hang.
LRESULT watchModalLoop(int code, WPARAM wp, LPARAM lp) {
  static HWND last;
  static UINT lastMessage;
  static long repeats;
  if (const MSG* m = reinterpret_cast<const MSG*>(lp); code >= 0 && m) {
    repeats = m->hwnd == last && m->message == lastMessage ? repeats + 1 : 0;
    last = m->hwnd, lastMessage = m->message;
    if (repeats == 100000) {
      char cls[64] = {}, parent[64] = {};
      GetClassNameA(m->hwnd, cls, sizeof cls);
      GetClassNameA(GetParent(m->hwnd), parent, sizeof parent);
      fprintf(stderr, "p145 fuzz: message %u for ever to %u, a \"%s\" (style %#lx) in a \"%s\", in %s\n", m->message,
              p145::H32(m->hwnd), cls, long(GetWindowLongW(m->hwnd, GWL_STYLE)), parent, g_described.c_str());
      abort();
    }
  }
  return CallNextHookEx(HHOOK{}, code, wp, lp);
}

void pump() {
  MSG m;
  for (int i = 0; i < 200 && PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE); ++i) {
    if (m.message == WM_QUIT) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

}  // namespace

int main(int argc, char** argv) {
  kt::FuzzRun run(argc, argv, 3000);

  // A scratch folder of its own, as the home folder too: profiles and print files land there, the
  // options store there allows no native calls, and shared objects (DDE) are in a namespace of
  // this run.
  std::filesystem::path scratch = std::filesystem::temp_directory_path() / ("p145req_fuzz." + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  std::filesystem::current_path(scratch);
  setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
  // Documents printed to no printer go to the home folder; the font caches stay where they are.
  if (const char* home = getenv("HOME"); home && !getenv("XDG_CACHE_HOME"))
    setenv("XDG_CACHE_HOME", (std::string(home) + "/.cache").c_str(), 1);
  setenv("HOME", scratch.c_str(), 1);
  setenv("KALO_SVP_NAMESPACE", ("p145fuzz" + std::to_string(getpid())).c_str(), 1);
  unsetenv("DISPLAY");
  signal(SIGALRM, hung);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(died);
#endif

  if (InitializeProcess() || InitializeThread()) return 1;
  kalo::wl::registerStandardControls();
  InitializeGuiEnvironment();
  p145::RegisterApiAtoms(true);
  p145::RegisterEventAtoms(true);
  p145::RegisterPropertyAtoms(true);
  SetAplClassProc("GridProc", &GridProc);
  if (RegisterAplClasses() == 1) return 1;

  SetWindowsHookExW(WH_MSGFILTER, watchModalLoop, HINSTANCE{}, GetCurrentThreadId());
  p145f::Start();
  for (; run.more(); ++run.done) {
    g_before = kt::topWindows();
    g_ticks = 0;
    UINT_PTR closer = SetTimer(HWND{}, 0, 10, answer);
    alarm(60);
    p145f::Step(run.done, &g_described);
    alarm(0);
    KillTimer(HWND{}, closer);
    if (run.done % 8 == 0) pump();
  }
  p145f::Finish();
  pump();
  UnregisterAplClasses();
  SetAplClassProc("GridProc", nullptr);
  p145::RegisterPropertyAtoms(false);
  p145::RegisterEventAtoms(false);
  p145::RegisterApiAtoms(false);
  TerminateGuiEnvironment();
  ReleaseThread();
  ReleaseProcess();
  std::error_code ec;
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::filesystem::remove_all(scratch, ec);
  printf("p145 request fuzz: %ld requests\n", run.done);
  g_finished = true;
  return 0;
}
