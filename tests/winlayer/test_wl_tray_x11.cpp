// Notification icons on a real X server. Without a tray an icon is kept and shows nowhere; with
// a small tray of the test's own (a second connection that owns the tray selection, takes the
// dock request and embeds the window as a real tray does) the icon window arrives marked for
// XEmbed with the tip as its name, shows the icon's pixels (screenshot), turns a real click
// into the callback message, follows a new tip, and goes when the icon is deleted. A tray that
// starts later takes icons added before it, the next tray takes them when one ends, and an
// icon goes with its window.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kalo/winlayer.h"
#include "kalo/winlayer_gdi.h"
#include "kalo/wl_notify.h"
#include "wl_x11_kit.h"

namespace {

bool pin = [] { return setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1) == 0; }();

constexpr UINT kCallback = WM_APP + 7;
std::vector<std::pair<WPARAM, LPARAM>> g_heard;

LRESULT ownerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == kCallback) {
    g_heard.emplace_back(wp, lp);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// A red icon whose top-left 8×8 corner is transparent.
HICON redIcon() {
  HDC dc = CreateCompatibleDC(HDC{});
  HBITMAP color = CreateCompatibleBitmap(GetDC(HWND{}), 32, 32);
  HBITMAP mask = CreateBitmap(32, 32, 1, 1, nullptr);
  HBITMAP old = SelectObject(dc, color);
  RECT all{0, 0, 32, 32}, corner{0, 0, 8, 8};
  HBRUSH red = CreateSolidBrush(RGB(220, 0, 0)), black = CreateSolidBrush(RGB(0, 0, 0));
  FillRect(dc, &all, red);
  FillRect(dc, &corner, black);
  SelectObject(dc, mask);
  PatBlt(dc, 0, 0, 32, 32, BLACKNESS);
  PatBlt(dc, 0, 0, 8, 8, WHITENESS);
  SelectObject(dc, old);
  DeleteDC(dc);
  ICONINFO ii{TRUE, 0, 0, mask, color};
  HICON icon = CreateIconIndirect(&ii);
  DeleteObject(color);
  DeleteObject(mask);
  DeleteObject(red);
  DeleteObject(black);
  return icon;
}

NOTIFYICONDATAW iconData(HWND owner, UINT id, HICON icon, const std::u16string& tip) {
  NOTIFYICONDATAW n{};
  n.cbSize = sizeof n;
  n.hWnd = owner;
  n.uID = id;
  n.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  n.uCallbackMessage = kCallback;
  n.hIcon = icon;
  std::copy(tip.begin(), tip.end(), n.szTip);
  return n;
}

// The test's tray: owns the selection and answers to nothing but the dock request.
struct FakeTray {
  Display* dpy;
  ::Window win = 0, docked = 0;
  Atom selection = 0, opcode = 0;
  explicit FakeTray(const std::string& display) : dpy(XOpenDisplay(display.c_str())) {
    if (!dpy) return;
    int scr = DefaultScreen(dpy);
    win = XCreateSimpleWindow(dpy, RootWindow(dpy, scr), 300, 200, 120, 48, 0, BlackPixel(dpy, scr),
                              WhitePixel(dpy, scr));
    XSelectInput(dpy, win, SubstructureNotifyMask);
    XMapWindow(dpy, win);
    selection = XInternAtom(dpy, ("_NET_SYSTEM_TRAY_S" + std::to_string(scr)).c_str(), False);
    opcode = XInternAtom(dpy, "_NET_SYSTEM_TRAY_OPCODE", False);
    XSetSelectionOwner(dpy, selection, win, CurrentTime);
    // As a tray that starts announces itself to the clients waiting for one.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = RootWindow(dpy, scr);
    e.xclient.message_type = XInternAtom(dpy, "MANAGER", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = long(selection);
    e.xclient.data.l[2] = long(win);
    XSendEvent(dpy, RootWindow(dpy, scr), False, StructureNotifyMask, &e);
    XSync(dpy, False);
  }
  ~FakeTray() {
    if (!dpy) return;
    XSetSelectionOwner(dpy, selection, 0, CurrentTime);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
  }
  FakeTray(const FakeTray&) = delete;
  FakeTray& operator=(const FakeTray&) = delete;

  // Reads what has come; a dock request is taken in as a real tray would, embedded and mapped.
  // Answers whether the window named has been destroyed.
  bool poll(::Window destroyedWatch = 0) {
    bool destroyed = false;
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == ClientMessage && e.xclient.message_type == opcode && e.xclient.data.l[1] == 0) {
        docked = ::Window(e.xclient.data.l[2]);
        XReparentWindow(dpy, docked, win, 44, 8);
        XResizeWindow(dpy, docked, 32, 32);
        XMapWindow(dpy, docked);
        XSync(dpy, False);
      }
      if (e.type == DestroyNotify && destroyedWatch && e.xdestroywindow.window == destroyedWatch) destroyed = true;
    }
    return destroyed;
  }

  std::vector<long> longs(::Window w, const char* name) {
    Atom prop = XInternAtom(dpy, name, False), type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(dpy, w, prop, 0, 16, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
        data && format == 32)
      out.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
    if (data) XFree(data);
    return out;
  }
  std::string text(::Window w, const char* name) {
    Atom prop = XInternAtom(dpy, name, False), type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy, w, prop, 0, 256, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data && format == 8)
      out.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return out;
  }
};

using X11NotifyIcon = wlx::OnServer;

TEST_F(X11NotifyIcon, DockedInATrayItShowsTheIconAndAClickReachesTheCallback) {
  WNDCLASSEXW wc{sizeof wc,     0,      ownerProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
                 u"Tray Owner", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND owner = CreateWindowExW(0, u"Tray Owner", u"Owner", WS_OVERLAPPED, 20, 20, 120, 60, HWND{}, 0, nullptr, nullptr);
  HICON icon = redIcon();
  ASSERT_NE(icon, nullptr);

  // No tray: the icon is kept and answered for, and shows nowhere.
  NOTIFYICONDATAW lone = iconData(owner, 7, icon, u"No tray here");
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &lone));
  EXPECT_EQ(kalo::wl::notifyIconWindow(owner, 7), 0u);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &lone));
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &lone));

  FakeTray tray(server.display);
  ASSERT_NE(tray.dpy, nullptr);
  NOTIFYICONDATAW n = iconData(owner, 1234, icon, u"KALO Monitor Printing");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &n));
  ::Window shown = kalo::wl::notifyIconWindow(owner, 1234);
  ASSERT_NE(shown, 0u);
  ASSERT_TRUE(wlx::pumpUntil([&] {
    tray.poll();
    return tray.docked != 0;
  }));
  EXPECT_EQ(tray.docked, shown);
  EXPECT_EQ(tray.longs(shown, "_XEMBED_INFO"), (std::vector<long>{0, 1}));  // version 0, mapped
  EXPECT_EQ(tray.text(shown, "_NET_WM_NAME"), "KALO Monitor Printing");

  // The icon's pixels inside the tray: red, with the transparent corner showing the tray's white.
  wlx::Pointer pointer(server.display);
  std::vector<uint32_t> px;
  auto at = [&](int x, int y) { return px[size_t(y) * 120 + size_t(x)]; };
  EXPECT_TRUE(wlx::pumpUntil([&] {
    px = pointer.shot(RECT{300, 200, 420, 248}, "tray");
    return px.size() == 120u * 48u && at(44 + 20, 8 + 20) == 0xDC0000u;
  }));
  ASSERT_EQ(px.size(), 120u * 48u);
  EXPECT_EQ(at(44 + 20, 8 + 20), 0xDC0000u);
  EXPECT_EQ(at(44 + 2, 8 + 2), 0xFFFFFFu);  // the transparent corner
  EXPECT_EQ(at(10, 20), 0xFFFFFFu);         // the tray beside the icon

  // A real click on the icon: placed from where the server says the window is.
  int rx = 0, ry = 0;
  ::Window child;
  ASSERT_TRUE(XTranslateCoordinates(pointer.dpy, shown, DefaultRootWindow(pointer.dpy), 16, 16, &rx, &ry, &child));
  g_heard.clear();
  pointer.click(rx, ry);
  EXPECT_TRUE(wlx::pumpUntil([&] { return g_heard.size() >= 2; }));
  EXPECT_EQ(g_heard, (std::vector<std::pair<WPARAM, LPARAM>>{{1234, WM_LBUTTONDOWN}, {1234, WM_LBUTTONUP}}));
  g_heard.clear();
  pointer.click(rx, ry, 3);
  EXPECT_TRUE(wlx::pumpUntil([&] { return g_heard.size() >= 2; }));
  EXPECT_EQ(g_heard, (std::vector<std::pair<WPARAM, LPARAM>>{{1234, WM_RBUTTONDOWN}, {1234, WM_RBUTTONUP}}));

  // A new tip reaches the window's name; the same icon again is refused; delete takes it away.
  NOTIFYICONDATAW tip{};
  tip.cbSize = sizeof tip;
  tip.hWnd = owner;
  tip.uID = 1234;
  tip.uFlags = NIF_TIP;
  std::u16string t = u"Page 2";
  std::copy(t.begin(), t.end(), tip.szTip);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &tip));
  EXPECT_TRUE(wlx::pumpUntil([&] { return tray.text(shown, "_NET_WM_NAME") == "Page 2"; }));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &n));
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &n));
  EXPECT_EQ(kalo::wl::notifyIconWindow(owner, 1234), 0u);
  bool gone = false;
  EXPECT_TRUE(wlx::pumpUntil([&] { return gone = gone || tray.poll(shown); }));
  DestroyIcon(icon);
  DestroyWindow(owner);
}

TEST_F(X11NotifyIcon, ALaterTrayTakesTheIconTheNextTrayRetakesItAndItGoesWithItsWindow) {
  WNDCLASSEXW wc{sizeof wc,       0,      ownerProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
                 u"Tray Owner 2", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND owner =
      CreateWindowExW(0, u"Tray Owner 2", u"Owner", WS_OVERLAPPED, 20, 20, 120, 60, HWND{}, 0, nullptr, nullptr);
  HICON icon = redIcon();
  NOTIFYICONDATAW n = iconData(owner, 9, icon, u"Waiting");
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &n));
  ASSERT_EQ(kalo::wl::notifyIconWindow(owner, 9), 0u);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "the first tray to start" : "the tray after it");
    auto tray = std::make_unique<FakeTray>(server.display);
    ASSERT_NE(tray->dpy, nullptr);
    EXPECT_TRUE(wlx::pumpUntil([&] {
      tray->poll();
      return tray->docked != 0 && tray->docked == kalo::wl::notifyIconWindow(owner, 9);
    }));
    if (round == 0) {
      tray.reset();  // the tray ends, and the window embedded in it with it
      EXPECT_TRUE(wlx::pumpUntil([&] { return kalo::wl::notifyIconWindow(owner, 9) == 0; }));
      continue;
    }
    ::Window shown = tray->docked;
    DestroyWindow(owner);
    EXPECT_EQ(kalo::wl::notifyIconWindow(owner, 9), 0u);
    bool gone = false;
    EXPECT_TRUE(wlx::pumpUntil([&] { return gone = gone || tray->poll(shown); }));
  }
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &n));  // nothing left of it
  DestroyIcon(icon);
}

// An icon repainted after its tray ended, before the layer heard its window went, draws on a
// window that is no more; that must leave nothing behind, so the next tray shows the icon.
TEST_F(X11NotifyIcon, AnIconRepaintedAsItsTrayEndsShowsInTheNextTray) {
  WNDCLASSEXW wc{sizeof wc,       0,      ownerProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
                 u"Tray Owner 3", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND owner =
      CreateWindowExW(0, u"Tray Owner 3", u"Owner", WS_OVERLAPPED, 20, 20, 120, 60, HWND{}, 0, nullptr, nullptr);
  HICON icon = redIcon();
  NOTIFYICONDATAW n = iconData(owner, 5, icon, u"Repainted");
  auto tray = std::make_unique<FakeTray>(server.display);
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &n));
  ASSERT_TRUE(wlx::pumpUntil([&] {
    tray->poll();
    return tray->docked != 0 && tray->docked == kalo::wl::notifyIconWindow(owner, 5);
  }));
  tray.reset();
  ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &n));  // a new picture, for a window now gone
  EXPECT_TRUE(wlx::pumpUntil([&] { return kalo::wl::notifyIconWindow(owner, 5) == 0; }));

  tray = std::make_unique<FakeTray>(server.display);
  EXPECT_TRUE(wlx::pumpUntil([&] {
    tray->poll();
    return tray->docked != 0 && tray->docked == kalo::wl::notifyIconWindow(owner, 5);
  }));
  wlx::Pointer pointer(server.display);
  std::vector<uint32_t> px;
  EXPECT_TRUE(wlx::pumpUntil([&] {
    px = pointer.shot(RECT{300, 200, 420, 248}, "tray-next");
    return px.size() == 120u * 48u && px[size_t(8 + 20) * 120 + 44 + 20] == 0xDC0000u;
  }));
  DestroyWindow(owner);
  DestroyIcon(icon);
}

}  // namespace
