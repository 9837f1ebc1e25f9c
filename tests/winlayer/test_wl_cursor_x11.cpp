// Cursors read from .cur and .ani files, shown on a real window under the test's Xvfb: the server's
// pointer image (read back through XFixes) has the file's size, hot spot and pixels; an animated
// cursor shows one of its frames. Headless, the loaded cursor keeps its size and hot spot.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <string>
#include <vector>

#include "kalo/winlayer.h"
#include "kalo/winlayer_gdi.h"
#include "wl_cursor_files.h"
#include "wl_x11_kit.h"

namespace {

using wlx::pumpUntil;
using wlx::settle;

constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kHalfGreen = 0x8000FF00u;

// A red top row, a blue left column below it, one half see-through green pixel and nothing else.
uint32_t marked(int x, int y) {
  if (y == 0) return kRed;
  if (x == 0) return kBlue;
  if (x == 5 && y == 5) return kHalfGreen;
  return 0;
}

HCURSOR loadFile(const std::string& path) {
  std::u16string w(path.begin(), path.end());
  return HCURSOR(LoadImageW(nullptr, w.c_str(), IMAGE_CURSOR, 0, 0, LR_LOADFROMFILE));
}

struct Shown {
  unsigned width = 0, height = 0, xhot = 0, yhot = 0;
  std::vector<uint32_t> argb;  // premultiplied, as the server keeps them
};

Shown pointerImage(Display* dpy) {
  Shown s;
  XFixesCursorImage* c = XFixesGetCursorImage(dpy);
  if (!c) return s;
  s = {c->width, c->height, c->xhot, c->yhot, {}};
  for (size_t i = 0; i < size_t(c->width) * c->height; ++i) s.argb.push_back(uint32_t(c->pixels[i]));
  XFree(c);
  return s;
}

LRESULT plainProc(HWND h, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(h, m, wp, lp); }

// A connection of our own, with the pointer moved `at` pixels into the window: the server then
// shows the window's cursor, and XFixes reads it back. Null without the display or XFixes.
Display* hoverOver(const std::string& display, HWND w, int at) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return nullptr;
  int event = 0, error = 0, major = 5, minor = 0;
  if (!XFixesQueryExtension(dpy, &event, &error)) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  XFixesQueryVersion(dpy, &major, &minor);
  RECT wr;
  GetWindowRect(w, &wr);
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), wr.left + at, wr.top + at, 0);
  XSync(dpy, False);
  return dpy;
}

using X11CursorFile = wlx::OnServer;

TEST_F(X11CursorFile, AClassCursorFromACurFileShowsItsPixelsAndHotSpot) {
  std::string path = testing::TempDir() + "wl_marked.cur";
  wlc::writeFile(path, wlc::curFile(24, 20, 7, 9, marked));
  HCURSOR cur = loadFile(path);
  ASSERT_NE(cur, nullptr);
  WNDCLASSEXW wc{sizeof wc,          0,      plainProc, 0, 0, nullptr, nullptr, cur, HBRUSH(COLOR_WINDOW + 1), nullptr,
                 u"X11 File Cursor", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND w = CreateWindowExW(0, u"X11 File Cursor", u"Cursor", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 200, 160, HWND{},
                           0, nullptr, nullptr);
  ASSERT_TRUE(IsWindow(w));
  settle();
  Display* dpy = hoverOver(server.display, w, 60);
  ASSERT_NE(dpy, nullptr);
  Shown s;
  ASSERT_TRUE(pumpUntil([&] {
    s = pointerImage(dpy);
    return s.width == 24;
  })) << "the pointer shows "
      << s.width << " by " << s.height;
  EXPECT_EQ(s.height, 20u);
  EXPECT_EQ(s.xhot, 7u);
  EXPECT_EQ(s.yhot, 9u);
  ASSERT_EQ(s.argb.size(), size_t(24 * 20));
  struct Probe {
    int x, y;
    uint32_t argb;
  };
  const Probe probes[] = {{0, 0, kRed}, {23, 0, kRed}, {0, 19, kBlue}, {5, 5, 0x80008000u}, {12, 12, 0}};
  for (const Probe& p : probes) {
    uint32_t got = s.argb[size_t(p.y) * 24 + size_t(p.x)];
    EXPECT_NEAR(double(got >> 24), double(p.argb >> 24), 1) << p.x << "," << p.y;
    EXPECT_NEAR(double(got >> 8 & 0xFF), double(p.argb >> 8 & 0xFF), 1) << p.x << "," << p.y;
    EXPECT_EQ(got & 0xFF00FF, p.argb & 0xFF00FF) << p.x << "," << p.y;
  }
  DestroyWindow(w);
  UnregisterClassW(u"X11 File Cursor", nullptr);
  EXPECT_TRUE(DestroyCursor(cur));
  XCloseDisplay(dpy);
}

TEST_F(X11CursorFile, AnAnimatedCursorShowsOneOfItsFrames) {
  std::string path = testing::TempDir() + "wl_two.ani";
  wlc::writeFile(path, wlc::aniFile({wlc::curFile(16, 16, 1, 1, marked), wlc::curFile(32, 32, 4, 4, marked)}, {3, 3}));
  HCURSOR cur = loadFile(path);
  ASSERT_NE(cur, nullptr);
  WNDCLASSEXW wc{sizeof wc,         0,      plainProc, 0, 0, nullptr, nullptr, cur, HBRUSH(COLOR_WINDOW + 1), nullptr,
                 u"X11 Ani Cursor", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND w = CreateWindowExW(0, u"X11 Ani Cursor", u"Ani", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 200, 160, HWND{}, 0,
                           nullptr, nullptr);
  settle();
  Display* dpy = hoverOver(server.display, w, 70);
  ASSERT_NE(dpy, nullptr);
  Shown s;
  EXPECT_TRUE(pumpUntil([&] {
    s = pointerImage(dpy);
    return (s.width == 16 && s.xhot == 1) || (s.width == 32 && s.xhot == 4);
  })) << "the pointer shows "
      << s.width << " by " << s.height;
  DestroyWindow(w);
  UnregisterClassW(u"X11 Ani Cursor", nullptr);
  EXPECT_TRUE(DestroyCursor(cur));
  XCloseDisplay(dpy);
}

}  // namespace
