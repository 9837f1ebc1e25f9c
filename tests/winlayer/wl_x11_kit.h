// What the X11 tests of the window layer share: the one private server of the test program (the
// layer keeps one connection for the life of the process, so a server per test would leave every
// later test talking to a dead one) and a loop that pumps until a condition holds.
#pragma once
#include <chrono>

#include "kalo/winlayer.h"
#include "xvfb.h"

namespace wlx {

// Started on first use and stopped when the program ends; its display is empty when Xvfb is missing.
inline kt::Xvfb& sharedServer() {
  static kt::Xvfb server;
  static bool started = server.start();
  (void)started;
  return server;
}

// Runs the message loop until the condition holds or three seconds pass.
template <class F>
bool pumpUntil(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!done() && std::chrono::steady_clock::now() < end) {
    MSG m;
    while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    kalo::wl::flush();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  return done();
}

}  // namespace wlx
