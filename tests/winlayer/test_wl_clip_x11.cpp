// Pointer confinement on a real X server: while ClipCursor holds, a warp by another client and a
// motion sent through XTest both stop at the rectangle's edge (read back with XQueryPointer), a
// click inside still reaches the window under it, and the pointer is free again after
// ClipCursor(null), after the owner loses the activation and after the owner is destroyed.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <array>
#include <atomic>

#include "wl_x11_kit.h"

namespace {

std::atomic<int> g_presses{0};
LRESULT clipFrameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_LBUTTONDOWN) ++g_presses;
  return DefWindowProcW(w, m, wp, lp);
}

struct TestPointer {
  Display* dpy;
  explicit TestPointer(const std::string& display) : dpy(XOpenDisplay(display.c_str())) {}
  ~TestPointer() {
    if (dpy) XCloseDisplay(dpy);
  }
  TestPointer(const TestPointer&) = delete;
  TestPointer& operator=(const TestPointer&) = delete;
  std::array<int, 2> where() {
    ::Window root, child;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }
  std::array<int, 2> warp(int x, int y) {
    XWarpPointer(dpy, 0, DefaultRootWindow(dpy), 0, 0, 0, 0, x, y);
    XSync(dpy, False);
    return where();
  }
  std::array<int, 2> fakeMotion(int x, int y) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    XSync(dpy, False);
    return where();
  }
};

using X11ClipCursor = wlx::OnServer;

TEST_F(X11ClipCursor, WarpsAndMotionStopAtTheEdgeUntilTheConfinementEnds) {
  WNDCLASSEXW wc{
      sizeof wc,         0,      clipFrameProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
      u"Clip X11 Frame", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND f = CreateWindowExW(0, u"Clip X11 Frame", u"Clip", WS_POPUP | WS_VISIBLE, 50, 50, 301, 203, HWND{}, 0, nullptr,
                           nullptr);
  wlx::settle();
  SetActiveWindow(f);
  TestPointer p(server.display);
  ASSERT_NE(p.dpy, nullptr);
  // The rectangle in screen pixels, read from where the server put the window.
  ::Window child;
  int ox = 0, oy = 0;
  ::Window native = 0;
  {
    ::Window root, parent, *kids = nullptr;
    unsigned n = 0;
    XQueryTree(p.dpy, DefaultRootWindow(p.dpy), &root, &parent, &kids, &n);
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a{};
      XGetWindowAttributes(p.dpy, kids[i], &a);
      if (a.map_state == IsViewable && a.c_class == InputOutput && a.width == 301 && a.height == 203) native = kids[i];
    }
    if (kids) XFree(kids);
  }
  ASSERT_NE(native, 0u);
  XTranslateCoordinates(p.dpy, native, DefaultRootWindow(p.dpy), 0, 0, &ox, &oy, &child);
  RECT r{ox + 50, oy + 50, ox + 150, oy + 130};
  p.warp(ox + 10, oy + 10);
  ASSERT_TRUE(ClipCursor(&r));
  EXPECT_EQ(p.where(), (std::array{ox + 50, oy + 50}));  // brought in at once
  struct Case {
    int x, y, wantX, wantY;
  } const cases[] = {
      {ox + 100, oy + 100, ox + 100, oy + 100},  // inside: where asked
      {0, 0, ox + 50, oy + 50},
      {ox + 400, oy + 90, ox + 149, oy + 90},
      {ox + 80, oy + 500, ox + 80, oy + 129},
  };
  for (auto& c : cases) {
    EXPECT_EQ(p.warp(c.x, c.y), (std::array{c.wantX, c.wantY})) << "warp " << c.x << "," << c.y;
    EXPECT_EQ(p.fakeMotion(c.x, c.y), (std::array{c.wantX, c.wantY})) << "motion " << c.x << "," << c.y;
  }
  // Input inside the rectangle still reaches the window under the pointer.
  p.warp(ox + 100, oy + 100);
  XTestFakeButtonEvent(p.dpy, 1, True, 0);
  XTestFakeButtonEvent(p.dpy, 1, False, 0);
  XSync(p.dpy, False);
  EXPECT_TRUE(wlx::pumpUntil([] { return g_presses > 0; }));
  POINT at{};
  EXPECT_TRUE(wlx::pumpUntil([&] { return GetCursorPos(&at) && at.x == ox + 100 && at.y == oy + 100; }));
  // Freed by ClipCursor(null).
  ASSERT_TRUE(ClipCursor(nullptr));
  EXPECT_EQ(p.warp(5, 5), (std::array{5, 5}));
  // Freed when the owner loses the activation to another window of the program.
  ASSERT_TRUE(ClipCursor(&r));
  EXPECT_EQ(p.warp(5, 5), (std::array{ox + 50, oy + 50}));
  HWND other = CreateWindowExW(0, u"Clip X11 Frame", u"Other", WS_POPUP | WS_VISIBLE, 400, 300, 100, 80, HWND{}, 0,
                               nullptr, nullptr);
  SetActiveWindow(other);
  EXPECT_EQ(p.warp(5, 5), (std::array{5, 5}));
  // Freed when the owner is destroyed.
  SetActiveWindow(f);
  ASSERT_TRUE(ClipCursor(&r));
  EXPECT_EQ(p.warp(5, 5), (std::array{ox + 50, oy + 50}));
  DestroyWindow(f);
  EXPECT_EQ(p.warp(5, 5), (std::array{5, 5}));
  DestroyWindow(other);
}

}  // namespace
