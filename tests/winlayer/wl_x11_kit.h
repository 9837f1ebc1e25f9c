// What the X11 tests of the window layer share: the one private server of the test program (the
// layer keeps one connection for the life of the process, so a server per test would leave every
// later test talking to a dead one), a loop that pumps until a condition holds, and the test's
// own pointer: XTest clicks from a driving thread and screenshots saved as PNGs, the comparison
// of a window's screenshot with what the layer drew, and the fixture that puts each test's layer
// on that server. Include it after the test framework: the X headers define None, Bool and
// Status as macros.
#pragma once
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kalo/winlayer.h"
#include "x11shot.h"
#include "xvfb.h"

namespace wlx {

// Started on first use and stopped when the program ends; its display is empty when Xvfb is missing.
inline kt::Xvfb& sharedServer() {
  static kt::Xvfb server;
  static bool started = server.start();
  (void)started;
  return server;
}

// A test on the program's server: skipped without Xvfb, else DISPLAY names the server and the
// layer's X11 backend is on it.
struct OnServer : ::testing::Test {
  kt::Xvfb& server = sharedServer();
  void SetUp() override {
    if (server.display.empty()) GTEST_SKIP() << "Xvfb is not available";
    setenv("DISPLAY", server.display.c_str(), 1);
    ASSERT_TRUE(kalo::wl::init(kalo::wl::Backend::x11));
  }
};

// Runs the message loop until the condition holds or the time-out passes. The wait ends as soon as
// the condition holds, so the time-out only bounds a failure: it is long enough for a machine
// loaded by parallel builds and the sanitizers.
template <class F>
bool pumpUntil(F done, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  auto end = std::chrono::steady_clock::now() + timeout;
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

// Polls (from a driving thread) until the condition holds or fifteen seconds pass.
template <class F>
bool waitFor(F f) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!f() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return f();
}

// Lets the windows just made show and take their place.
inline void settle() {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

// The pointer of the test's own connection.
struct Pointer {
  Display* dpy;
  explicit Pointer(const std::string& display) : dpy(XOpenDisplay(display.c_str())) {}
  ~Pointer() {
    if (dpy) XCloseDisplay(dpy);
  }
  Pointer(const Pointer&) = delete;
  Pointer& operator=(const Pointer&) = delete;
  void move(int x, int y) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  void click(int x, int y, unsigned button = 1) {
    move(x, y);
    XTestFakeButtonEvent(dpy, button, True, 0);
    XTestFakeButtonEvent(dpy, button, False, 0);
    XSync(dpy, False);
  }
  // A click and a wait past the double-click time, so the next click stands alone.
  void clickAlone(int x, int y) {
    click(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  // The screen's pixels in the rectangle, saved as $TMPDIR/kalo-winlayer-x11-<name>.png;
  // 0x00RRGGBB rows.
  std::vector<uint32_t> shot(RECT r, const std::string& name) {
    return kt::grab(dpy, r.left, r.top, r.right - r.left, r.bottom - r.top, "kalo-winlayer-x11-" + name);
  }
};

// The server's screenshot of a window beside what the layer drew in it.
struct LayerShot {
  bool ok = false;  // both were read, alike in size, and the screenshot kept
  int cx = 0, cy = 0;
  std::vector<uint32_t> screen;  // the server's pixels, 0x00RRGGBB rows
  size_t differ = 0;             // pixels the server shows otherwise than the layer drew them
};

// Compares the window's pixels on the server with the layer's own; the screenshot is kept as
// $TMPDIR/<name>.png to look at.
inline LayerShot compareWithLayer(Display* dpy, HWND w, const std::string& name) {
  LayerShot s;
  std::basic_string<uint32_t> px;
  if (!kalo::wl::snapshotPixels(w, px, s.cx, s.cy)) return s;
  RECT wr;
  GetWindowRect(w, &wr);
  bool saved = false;
  s.screen = kt::grab(dpy, wr.left, wr.top, s.cx, s.cy, name, &saved);
  if (s.screen.size() != px.size()) return s;
  for (size_t i = 0; i < px.size(); ++i) s.differ += s.screen[i] != px[i];
  s.ok = saved;
  return s;
}

}  // namespace wlx
