// The grid on a private Xvfb with real X events: a click moves the focus cell, typed keys open
// the in-place editor and Return commits the number and moves down; the server's screenshot
// (kept in TMPDIR as kalo-grid-x11.png) matches what the layer drew.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>

#include "kalo/gridkit.h"
#include "kalo/panekit.h"
#include "wl_x11_kit.h"

namespace {

bool pin = [] { return setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1) == 0; }();

using wlx::pumpUntil;

// The host lets typed numbers become numbers (notification 10 answered yes).
LRESULT hostProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NOTIFY) {
    auto* n = reinterpret_cast<GridNotify*>(lp);
    if (n->code == GN_TEXTTONUMBER) n->result = 1;
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

void settle(int ms = 80) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

TEST(X11Grid, ClickTypeAndCommitWithRealEvents) {
  kt::Xvfb& server = wlx::sharedServer();
  if (server.display.empty()) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", server.display.c_str(), 1);
  ASSERT_TRUE(kalo::wl::init(kalo::wl::Backend::x11));
  kalo::wl::registerStandardControls();
  ASSERT_EQ(RegisterGridClasses(), 0);
  WNDCLASSEXW wc{sizeof wc,    0,      hostProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_BTNFACE + 1), nullptr,
                 u"Grid Host", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND top = CreateWindowExW(0, u"Grid Host", u"Grid", WS_OVERLAPPED | WS_VISIBLE, 40, 30, 420, 260, HWND{}, 0, nullptr,
                             nullptr);
  GridCtlData d{10, 100, 10};
  RECT cr;
  GetClientRect(top, &cr);
  HWND grid = CreateWindowExW(0, u"KALO Grid Unicode Class1", u"",
                              WS_CHILD | WS_VISIBLE | GS_ROWHEADINGS | GS_COLHEADINGS | GS_NUMBERENTRY, 0, 0, cr.right,
                              cr.bottom, top, 5, nullptr, &d);
  ASSERT_TRUE(IsWindow(grid));
  kalo::grid::GridModel& g = *GridModelOf(grid);
  SetFocus(grid);
  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    ::Window focus;
    int revert;
    XGetInputFocus(dpy, &focus, &revert);
    return focus != PointerRoot && focus > 1;
  }));
  settle();

  // A click in cell (2, 1).
  RECT cell = g.cellRect(2, 1);
  POINT at{(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
  ClientToScreen(grid, &at);
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), at.x, at.y, 0);
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XSync(dpy, False);
  ASSERT_TRUE(pumpUntil([&] { return g.focusRow == 2 && g.focusCol == 1; }));
  settle(400);  // not part of a double click

  auto tap = [&](KeySym sym) {
    KeyCode k = XKeysymToKeycode(dpy, sym);
    XTestFakeKeyEvent(dpy, k, True, 0);
    XTestFakeKeyEvent(dpy, k, False, 0);
    XSync(dpy, False);
    settle(30);
  };
  for (KeySym s : {KeySym(XK_4), KeySym(XK_2), KeySym(XK_period), KeySym(XK_5)}) tap(s);
  EXPECT_TRUE(pumpUntil([&] { return g.editing && g.editorText == u"42.5"; }));
  tap(XK_Return);
  EXPECT_TRUE(pumpUntil([&] { return !g.editing && g.focusRow == 3; }));
  EXPECT_EQ(g.cell(2, 1).kind(), CK_REAL);
  EXPECT_EQ(g.cellText(g.cell(2, 1)), u"42.5");
  tap(XK_Down);
  tap(XK_Right);
  EXPECT_TRUE(pumpUntil([&] { return g.focusRow == 4 && g.focusCol == 2; }));
  settle(150);

  wlx::LayerShot shot = wlx::compareWithLayer(dpy, top, "kalo-grid-x11");
  ASSERT_TRUE(shot.ok);
  EXPECT_EQ(shot.differ, 0u);

  XCloseDisplay(dpy);
  DestroyWindow(top);
}

}  // namespace
