// A dialog of the standard control kinds on a private Xvfb, filled in with real X events: text
// typed into an edit and a simple combo's field, a check box and a radio button clicked, a range
// of a list box chosen with Shift held, a drop-down list opened and a row clicked. The server's
// screenshot matches what the layer drew, and is written out for a person to look at.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_dlgtemplate.h"
#include "wl_x11_kit.h"

namespace {

bool pin = [] { return setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1) == 0; }();

using wlx::pumpUntil;

void settle(int ms = 60) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

INT_PTR dlgProc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

std::u16string textOf(HWND w) {
  WCHAR buf[128];
  int n = GetWindowTextW(w, buf, 128);
  return std::u16string(buf, size_t(n));
}

TEST(X11Controls, ADialogOfEveryStandardKindIsFilledInByTypingAndClicking) {
  kt::Xvfb& server = wlx::sharedServer();
  if (server.display.empty()) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", server.display.c_str(), 1);
  ASSERT_TRUE(kalo::wl::init(kalo::wl::Backend::x11));
  kalo::wl::DialogTemplate t(WS_POPUP | WS_VISIBLE | WS_BORDER, u"Controls", 9, 220, 130, 40, 30);
  t.item(WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 6, 6, 100, 12, 10, 0x81, u"");
  t.item(WS_TABSTOP | BS_AUTOCHECKBOX, 6, 22, 80, 10, 20, 0x80, u"Trace");
  t.item(WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 6, 36, 60, 10, 31, 0x80, u"Scalar");
  t.item(BS_AUTORADIOBUTTON, 6, 48, 60, 10, 32, 0x80, u"Vector");
  t.item(WS_TABSTOP | WS_BORDER | LBS_EXTENDEDSEL | LBS_NOTIFY, 112, 6, 100, 56, 40, 0x83, u"");
  t.item(WS_TABSTOP | CBS_DROPDOWNLIST, 6, 66, 100, 60, 50, 0x85, u"");
  t.item(WS_TABSTOP | CBS_SIMPLE, 112, 66, 100, 58, 60, 0x85, u"");
  t.item(WS_TABSTOP | BS_DEFPUSHBUTTON, 6, 110, 48, 14, IDOK, 0x80, u"OK");
  t.item(WS_TABSTOP, 58, 110, 48, 14, IDCANCEL, 0x80, u"Cancel");
  HWND d = CreateDialogIndirectParamW(nullptr, t.get(), HWND{}, dlgProc, 0);
  ASSERT_TRUE(IsWindow(d));
  HWND edit = GetDlgItem(d, 10), list = GetDlgItem(d, 40), drop = GetDlgItem(d, 50), simple = GetDlgItem(d, 60);
  for (const char16_t* s : {u"alpha", u"beta", u"gamma", u"delta", u"epsilon"})
    SendMessageW(list, LB_ADDSTRING, 0, LPARAM(s));
  for (const char16_t* s : {u"Boolean", u"Integer", u"Float"}) SendMessageW(drop, CB_ADDSTRING, 0, LPARAM(s));
  for (const char16_t* s : {u"one", u"two"}) SendMessageW(simple, CB_ADDSTRING, 0, LPARAM(s));

  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    ::Window focus;
    int revert;
    XGetInputFocus(dpy, &focus, &revert);
    return focus != PointerRoot && focus > 1;
  }));
  settle();
  auto key = [&](KeySym sym, bool down) {
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, 0);
    XSync(dpy, False);
    settle(20);
  };
  auto type = [&](const char* s) {
    for (; *s; ++s) {
      key(XStringToKeysym(std::string(1, *s).c_str()), true);
      key(XStringToKeysym(std::string(1, *s).c_str()), false);
    }
  };
  // A click at a point of a window's client area.
  auto click = [&](HWND w, int x, int y) {
    POINT p{x, y};
    ClientToScreen(w, &p);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), p.x, p.y, 0);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XSync(dpy, False);
    settle(20);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XSync(dpy, False);
    settle(300);  // no double clicks between the steps
  };
  auto itemMiddle = [&](HWND l, int i) {
    RECT r{};
    SendMessageW(l, LB_GETITEMRECT, WPARAM(i), LPARAM(&r));
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  };

  click(edit, 5, 5);
  type("rho");
  EXPECT_TRUE(pumpUntil([&] { return textOf(edit) == u"rho"; })) << "typed into the edit";
  click(GetDlgItem(d, 20), 5, 5);
  EXPECT_TRUE(pumpUntil([&] { return IsDlgButtonChecked(d, 20) == BST_CHECKED; })) << "check box";
  click(GetDlgItem(d, 32), 5, 5);
  EXPECT_TRUE(pumpUntil([&] { return IsDlgButtonChecked(d, 32) == BST_CHECKED; })) << "radio button";
  POINT a = itemMiddle(list, 1), b = itemMiddle(list, 3);
  click(list, a.x, a.y);
  key(XK_Shift_L, true);
  click(list, b.x, b.y);
  key(XK_Shift_L, false);
  EXPECT_TRUE(pumpUntil([&] { return SendMessageW(list, LB_GETSELCOUNT, 0, 0) == 3; })) << "a shift-click range";
  RECT dr;
  GetClientRect(drop, &dr);
  click(drop, dr.right / 2, dr.bottom / 2);
  EXPECT_TRUE(pumpUntil([&] { return SendMessageW(drop, CB_GETDROPPEDSTATE, 0, 0) != 0; })) << "dropped";
  RECT wr;
  GetWindowRect(drop, &wr);
  int row = int(SendMessageW(drop, CB_GETITEMHEIGHT, 0, 0));
  if (row <= 0) row = 16;
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), wr.left + 20, wr.bottom + row * 2 + row / 2, 0);
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XSync(dpy, False);
  EXPECT_TRUE(pumpUntil([&] { return SendMessageW(drop, CB_GETCURSEL, 0, 0) == 2; })) << "a row of the drop-down";
  settle(300);
  HWND simpleList = GetDlgItem(simple, 1000);
  POINT s = itemMiddle(simpleList, 1);
  click(simpleList, s.x, s.y);
  EXPECT_TRUE(pumpUntil([&] { return textOf(simple) == u"two"; })) << "the simple combo's list";
  click(GetDlgItem(simple, 1001), 60, 5);
  key(XK_End, true);
  key(XK_End, false);
  type("s");
  EXPECT_TRUE(pumpUntil([&] { return textOf(simple) == u"twos"; })) << "typed into the simple combo";
  settle(200);

  // The server shows what the layer drew.
  wlx::LayerShot shot = wlx::compareWithLayer(dpy, d, "kalo-winlayer-x11-controls");
  ASSERT_TRUE(shot.ok);
  EXPECT_LE(shot.differ, shot.screen.size() / 200);  // the caret's blink may fall between the two
  XCloseDisplay(dpy);
  DestroyWindow(d);
}

}  // namespace
