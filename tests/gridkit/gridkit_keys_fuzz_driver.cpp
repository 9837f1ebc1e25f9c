// Deterministic driver for the grid window's and the dialog editor's key and mouse fuzz target
// (fuzz/gridkit_keys_fuzz.cpp), in this process and headless. "N" runs N steps (the short run in
// the test suite); "--seconds S" runs for S seconds (scripts/fuzz-gridkit, under the sanitizers),
// and "--seconds S SEED" from a seed of its own. Modal windows a step opens (message boxes, the
// editor's settings dialogs, its drags) are answered with Escape, then Return, from a timer that
// only the modal loops serve; a step that still does not return within a minute is a hang. With
// --x11 the windows are real X windows on a private Xvfb, and between steps the outside world now
// and then resizes, moves, unmaps and unfocuses them, types and clicks on them through XTest and
// takes the clipboard from them; a window must follow every outside resize.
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

#include "fuzzdrive.h"
#include "fuzzwindows.h"
#include "kalo/dlged.h"
#include "kalo/gridkit.h"
#include "kalo/panekit.h"
#include "kobj_clean.h"
// After the layer's header: the X headers define None, Bool and Status as macros.
#include "fuzzx11.h"

namespace gkf {
void Start(UINT_PTR closer);
void Finish();
void Step(long n);
std::string Recent();
}  // namespace gkf

namespace {

long g_step;
int g_ticks;

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
extern "C" void __sanitizer_print_stack_trace();
bool g_running = true;
void died() {
  if (g_running) fprintf(stderr, "gridkit keys fuzz: step %ld, after:%s\n", g_step, gkf::Recent().c_str());
  kt::FuzzX11::printRecentMeddling(stderr);
}
#endif

void hung(int) {
  static const char msg[] = "gridkit keys fuzz: a step did not return\n";
  (void)!write(2, msg, sizeof msg - 1);
  std::string recent = gkf::Recent();
  (void)!write(2, recent.data(), recent.size());
  kt::FuzzX11::printRecentMeddling(stderr);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_print_stack_trace();
#endif
  abort();
}

std::vector<HWND> g_before;

// Served only inside a modal loop: Cancel to a window that came up, Escape to the focus (which
// also ends a drag), a button release, then Return, then a close.
void answer(HWND, UINT, UINT_PTR, DWORD) {
  ++g_ticks;
  std::vector<HWND> fresh = kt::freshWindows(g_before);
  switch (g_ticks % 4) {
    case 0:
      for (HWND t : fresh) PostMessageW(t, WM_COMMAND, IDCANCEL, 0);
      break;
    case 1:
      kalo::wl::injectKey(true, VK_ESCAPE, 0, 0x1B);
      kalo::wl::injectKey(false, VK_ESCAPE, 0, 0);
      break;
    case 2: {
      POINT p;
      GetCursorPos(&p);
      kalo::wl::injectMouse(WM_LBUTTONUP, p.x, p.y, 0);
      break;
    }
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

// Something only a real display does to one of the windows.
void outside(kt::FuzzX11& x11) {
  HWND top = kt::anyShownWindow();
  if (!uint32_t(top)) return;
  std::string what, why;
  bool ok = x11.actAndSettle(top, kt::pumpMessages, what, why);
  if (!ok) {
    fprintf(stderr, "gridkit keys fuzz: step %ld, a window does not follow its X window (%s) after %s, after:%s\n",
            g_step, why.c_str(), what.c_str(), gkf::Recent().c_str());
    abort();
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool x11 = kt::takeFlag(argc, argv, "--x11");
  kt::FuzzRun run(argc, argv, 3000);

  // The fonts the window tests pin, a clipboard and shared objects of this run's own, no display.
  setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1);
  // Prints go to the PDF printer only, and the text windows' print path keeps its options and
  // files in a home of this run's own.
  setenv("CUPS_SERVER", "/nonexistent/kalo-gkf-cups.sock", 1);
  static char home[] = "/tmp/kalo-gkf-home-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("HOME", home, 1);
  setenv("XDG_CONFIG_HOME", home, 1);
  std::atexit([] { std::filesystem::remove_all(home); });
  kt::OwnProcessNamespace("gkf");
  signal(SIGALRM, hung);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(died);
#endif
  kt::FuzzX11 display;
  if (x11) {
    if (!display.start()) {
      printf("gridkit keys fuzz: no X server, skipped\n");
      return 77;
    }
  } else {
    unsetenv("DISPLAY");
    kalo::wl::init(kalo::wl::Backend::headless);
    kalo::wl::setScreenSize(1280, 1024);
  }
  if (InitializeProcess() || InitializeThread()) return 1;
  InitializeGuiEnvironment();
  if (RegisterGridClasses() != 0 || RegisterDialogEditor() != 0) return 1;
  SessionThreadId = GetCurrentThreadId();

  UINT_PTR closer = SetTimer(HWND{}, 0, 10, answer);
  gkf::Start(closer);
  for (; run.more(); ++run.done) {
    g_step = run.done;
    g_before = kt::topWindows();
    g_ticks = 0;
    alarm(60);
    gkf::Step(run.done);
    if (x11 && kt::next() % 6 == 0) outside(display);
    alarm(0);
  }
#if defined(__SANITIZE_ADDRESS__)
  g_running = false;
#endif
  gkf::Finish();
  KillTimer(HWND{}, closer);
  SessionThreadId = 0;
  TerminateGuiEnvironment();
  ReleaseThread();
  ReleaseProcess();
  printf("gridkit keys fuzz: %ld steps\n", run.done);
  for (auto [request, n] : kt::FuzzX11::layerErrors()) printf("  X errors on request %d: %ld\n", request, n);
  return 0;
}
