// Deterministic driver for the request fuzz target of processor 145 (fuzz/p145req_fuzz.cpp), in
// this process and headless. "N" runs N requests (the short run in the test suite); "--seconds S"
// runs for S seconds (scripts/fuzz-p145, under the sanitizers). Modal windows a request opens
// (message boxes, common dialogs, popup menus) are answered with Escape from a timer; a request
// that still does not return within a minute is reported as a hang.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <kalo/gridkit.h>

#include "fuzzdrive.h"
#include "proc145.h"

namespace p145f {
void Start();
void Finish();
const char* Step(long n, std::string* described, bool* modal);
}  // namespace p145f

namespace {

std::string g_described;
HWND g_activeBefore;
int g_ticks;

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
void died() { fprintf(stderr, "p145 fuzz: the request was %s\n", g_described.c_str()); }
#endif

void hung(int) {
  static const char msg[] = "p145 fuzz: a request did not return: ";
  (void)!write(2, msg, sizeof msg - 1);
  (void)!write(2, g_described.data(), g_described.size());
  (void)!write(2, "\n", 1);
  abort();
}

// Escape for whatever modal window came up, to the focus and to the window it belongs to; then
// Return and a close.
void answer(HWND, UINT, UINT_PTR, DWORD) {
  ++g_ticks;
  HWND active = GetActiveWindow();
  if (p145::H32(active) && active != g_activeBefore) {
    // Boxes without a Cancel button take only a button: their default one, with Return.
    UINT key = g_ticks > 10 && g_ticks % 2 ? VK_RETURN : VK_ESCAPE;
    kalo::wl::injectKey(true, key, 0, key == VK_RETURN ? U'\r' : 0);
    kalo::wl::injectKey(false, key, 0, 0);
  }
  if (g_ticks % 4 == 0) {
    // A popup menu takes no focus: its loop reads the keys of the whole queue.
    PostMessageW(p145::H32(active) ? active : HWND{}, WM_KEYDOWN, VK_ESCAPE, 0);
  }
  if (g_ticks > 50 && p145::H32(active)) PostMessageW(active, WM_CLOSE, 0, 0);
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
  long runs = 3000;
  double seconds = 0;
  if (argc > 2 && strcmp(argv[1], "--seconds") == 0) seconds = atof(argv[2]);
  else if (argc > 1) runs = atol(argv[1]);

  // A scratch folder of its own: profiles and print files land there, the options store there
  // allows no native calls, and shared objects (DDE) are in a namespace of this run.
  std::filesystem::path scratch = std::filesystem::temp_directory_path() / ("p145req_fuzz." + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  std::filesystem::current_path(scratch);
  setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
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

  p145f::Start();
  time_t start = time(nullptr);
  long done = 0;
  for (;; ++done) {
    if (seconds > 0 ? difftime(time(nullptr), start) >= seconds : done >= runs) break;
    bool modal = false;
    UINT_PTR closer = 0;
    g_activeBefore = GetActiveWindow();
    g_ticks = 0;
    closer = SetTimer(HWND{}, 0, 10, answer);
    alarm(60);
    const char* t = p145f::Step(done, &g_described, &modal);
    alarm(0);
    (void)t;
    KillTimer(HWND{}, closer);
    if (done % 8 == 0) pump();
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
  printf("p145 request fuzz: %ld requests\n", done);
  return 0;
}
