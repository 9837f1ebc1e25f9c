// Deterministic driver for the text windows' key and mouse fuzz target (fuzz/textwin_keys_fuzz.cpp),
// headless. "N" runs N batches (the short run in the test suite); "--seconds S" runs for S seconds
// (scripts/fuzz-textwin, under the sanitizers), and "--seconds S SEED" from a seed of its own.
// Modal windows a key or a command opens (message boxes, the context menu, the print, font and
// file-name dialogs) are answered from a timer: a menu item, a dialog's control, or Escape, then
// Return, then a close; a batch that does not return within a minute is reported as a hang.
// With --x11 the windows are real X windows on a private Xvfb, and between batches the outside
// world resizes, moves, unmaps and unfocuses them, types and clicks on them through XTest and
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
#include "kalo/panekit.h"
#include "kalo/winlayer.h"
#include "kobj_clean.h"
// After the layer's header: the X headers define None, Bool and Status as macros.
#include "fuzzx11.h"

namespace twkf {
void Start();
void Finish();
void Step(long n, std::string* log);
long EventCount();
}  // namespace twkf

namespace {

std::string g_log;
int g_ticks;
long g_batch;

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
extern "C" void __sanitizer_print_stack_trace();
void died() {
  fprintf(stderr, "textwin keys fuzz: the batch was %s\n", g_log.c_str());
  kt::FuzzX11::printRecentMeddling(stderr);
}
#endif

void hung(int) {
  static const char msg[] = "textwin keys fuzz: a batch did not return: ";
  (void)!write(2, msg, sizeof msg - 1);
  (void)!write(2, g_log.data(), g_log.size());
  (void)!write(2, "\n", 1);
  kt::FuzzX11::printRecentMeddling(stderr);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_print_stack_trace();
#endif
  abort();
}

std::vector<HWND> g_before;

// Whatever modal window a key brought up is answered: a context menu with one of its items (or
// none), a box with Cancel or Escape, then OK or Return, then a close.
void answer(HWND, UINT, UINT_PTR, DWORD) {
  ++g_ticks;
  // Not the comment items: they start a fresh undo list, which the batch could not tell.
  static const UINT items[] = {0, 1540, 1550, 1600, 1590, 1283, 1730, 2451, 2455, 6100, 0};
  // The choice follows the ticks, not the generator: timers come as the machine's load lets them.
  if (kalo::wl::choosePopupItem(items[size_t(g_ticks + g_batch) % (sizeof items / sizeof items[0])])) return;
  std::vector<HWND> fresh = kt::freshWindows(g_before);
  // Keys go only to a window that came up: the editor's own keys are the batch's. A press that
  // started a tracking loop (a scroll bar's thumb, the frame's edge) is released as a user would.
  if (fresh.empty()) {
    static long event, since;
    if (twkf::EventCount() != event) event = twkf::EventCount(), since = g_ticks;
    if (g_ticks - since > 6) {
      POINT p{};
      GetCursorPos(&p);
      kalo::wl::injectMouse(WM_LBUTTONUP, int(p.x), int(p.y), 0);
      kalo::wl::injectMouse(WM_RBUTTONUP, int(p.x), int(p.y), 0);
    }
    return;
  }
  // The answers count from when the last window came up (a dialog opened by a dialog included),
  // not from the batch's start: one a late command opens is not closed at once.
  static size_t shown;
  static int upAt;
  if (g_ticks == 1 || fresh.size() != shown) shown = fresh.size(), upAt = g_ticks;
  const int age = g_ticks - upAt;
  // Now and then a dialog's own controls first: the print options and range, the printer font,
  // help, and the file name, as a user changes them before answering.
  if (age % 4 == 3) {
    static const int controls[] = {4097, 4098, 1056, 1057, 1058, 9, 0x480, 6003};
    static const char16_t* texts[] = {u"0", u"65535", u"", u"x.log", u"/tmp", u"99999999999"};
    const int c = controls[size_t(g_ticks / 4 + g_batch) % (sizeof controls / sizeof controls[0])];
    for (HWND t : fresh) {
      if (GetDlgItem(t, c) == HWND{}) continue;
      if (c == 0x480 || c == 6003) SetDlgItemTextW(t, c, texts[size_t(g_ticks) % (sizeof texts / sizeof texts[0])]);
      else PostMessageW(t, WM_COMMAND, WPARAM(c), 0);
    }
    return;
  }
  // Each window that comes up gets one answer, chosen when it came: Cancel, Escape, or after a
  // while OK or Return to whatever has the focus.
  if (age < 2) return;
  switch (size_t(upAt + g_batch) % 4) {
    case 0:
      for (HWND t : fresh) PostMessageW(t, WM_COMMAND, IDCANCEL, 0);
      break;
    case 1:
      kalo::wl::injectKey(true, VK_ESCAPE, 0, 0);
      kalo::wl::injectKey(false, VK_ESCAPE, 0, 0);
      break;
    case 2:
      if (age > 6)
        for (HWND t : fresh) PostMessageW(t, WM_COMMAND, IDOK, 0);
      break;
    default:
      if (age > 6) {
        kalo::wl::injectKey(true, VK_RETURN, 0, U'\r');
        kalo::wl::injectKey(false, VK_RETURN, 0, 0);
      }
      break;
  }
  if (age > 30)
    for (HWND t : fresh) PostMessageW(t, WM_CLOSE, 0, 0);
}

// Now and then, between batches, something only a real display does to one of the windows.
void outside(kt::FuzzX11& x11) {
  for (int k = int(kt::next() % 4); k > 0; --k) {
    HWND top = kt::anyShownWindow();
    if (!uint32_t(top)) return;
    std::string what, why;
    bool ok = x11.actAndSettle(top, kt::pumpMessages, what, why);
    g_log += " | " + what;
    if (!ok) {
      fprintf(stderr, "textwin keys fuzz: a window does not follow its X window (%s) after %s\n", why.c_str(),
              g_log.c_str());
      abort();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool x11 = kt::takeFlag(argc, argv, "--x11");
  kt::FuzzRun run(argc, argv, 200);

  // A home of its own (the options store), the pinned fonts, a clipboard of this run.
  std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("textwin_keys_fuzz." + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  setenv("HOME", scratch.c_str(), 1);
  setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
  setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1);
  kt::OwnProcessNamespace("twkeys");
  signal(SIGALRM, hung);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_set_death_callback(died);
#endif
  kt::FuzzX11 display;
  if (x11) {
    if (!display.start()) {
      printf("textwin keys fuzz: no X server, skipped\n");
      return 77;
    }
  } else {
    unsetenv("DISPLAY");
    kalo::wl::init(kalo::wl::Backend::headless);
  }
  if (InitializeProcess()) return 1;

  twkf::Start();
  for (; run.more(); ++run.done) {
    g_before = kt::topWindows();
    g_ticks = 0;
    g_batch = run.done;
    UINT_PTR closer = SetTimer(HWND{}, 0, 15, answer);
    alarm(60);
    twkf::Step(run.done, &g_log);
    if (x11) outside(display);
    alarm(0);
    KillTimer(HWND{}, closer);
  }
  twkf::Finish();
  UnregisterAplClasses();
  ReleaseProcess();
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  printf("textwin keys fuzz: %ld batches\n", run.done);
  for (auto [request, n] : kt::FuzzX11::layerErrors()) printf("  X errors on request %d: %ld\n", request, n);
  return 0;
}
