// Pop-up windows on a real X server, driven by pointer events sent through XTest from a second
// thread while the layer's loops run on this one: a context menu opened by a right click near
// its owner's corner reaches past the owner, cascades, and gives the item clicked outside the
// owner; a combo box's list drops past its dialog's bottom and takes the row clicked. Each run
// leaves a screenshot of the screen with the popups up, whose pixels are checked where only the
// popup can have drawn; a menu bar's popup shows its items' pictures. Owned windows carry
// WM_TRANSIENT_FOR; tool popups are override-redirect.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_x11_kit.h"

namespace {

bool pin = [] { return setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1) == 0; }();

std::u16string classOf(HWND w) {
  WCHAR buf[64] = {};
  GetClassNameW(w, buf, 64);
  return buf;
}

std::vector<HWND> shown(const std::u16string& cls) {
  std::vector<HWND> out;
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(w); w = GetWindow(w, GW_HWNDNEXT))
    if (IsWindowVisible(w) && classOf(w) == cls) out.push_back(w);
  return out;
}

RECT rectOf(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r;
}

using wlx::Pointer;
using wlx::settle;
using wlx::waitFor;

uint32_t rgbOf(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

HMENU g_menu{};
long long g_chosen = -1;
LRESULT ownerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_RBUTTONUP) {
    POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    ClientToScreen(w, &p);
    g_chosen = TrackPopupMenu(g_menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, p.x, p.y, 0, w, nullptr);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

using X11Popups = wlx::OnServer;

TEST_F(X11Popups, AContextMenuPastItsOwnersEdgeGivesTheItemClicked) {
  WNDCLASSEXW wc{
      sizeof wc,        0,      ownerProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
      u"Context Owner", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  g_menu = CreatePopupMenu();
  HMENU more = CreatePopupMenu();
  AppendMenuW(g_menu, MF_STRING, 301, u"&Copy");
  AppendMenuW(g_menu, MF_POPUP, UINT_PTR(uint32_t(more)), u"&More");
  AppendMenuW(more, MF_STRING, 311, u"&First");
  AppendMenuW(more, MF_STRING, 312, u"&Second choice");
  HWND w = CreateWindowExW(0, u"Context Owner", u"Owner", WS_OVERLAPPED | WS_VISIBLE, 40, 40, 160, 90, HWND{}, 0,
                           nullptr, nullptr);
  ASSERT_TRUE(IsWindow(w));
  settle();
  RECT ow = rectOf(w);
  RECT first{}, second{};
  std::vector<uint32_t> px;
  std::atomic<bool> driven{false};
  std::thread driver([&] {
    Pointer p(server.display);
    p.click(ow.right - 15, ow.bottom - 15, 3);
    if (waitFor([] { return shown(u"#32768").size() == 1; })) {
      first = rectOf(shown(u"#32768")[0]);
      p.move(first.left + 30, first.top + 1 + 20 + 10);  // onto "More"
      if (waitFor([] { return shown(u"#32768").size() == 2; })) {
        second = rectOf(shown(u"#32768")[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // drawn and shown
        px = p.shot(
            RECT{ow.left, ow.top, std::max(second.right, first.right) + 10, std::max(second.bottom, first.bottom) + 10},
            "context-menu");
        p.click(second.left + 30, second.top + 1 + 20 + 10);  // "Second choice"
      }
    }
    driven = true;
  });
  EXPECT_TRUE(wlx::pumpUntil([&] { return driven && g_chosen >= 0; }));
  driver.join();
  EXPECT_EQ(g_chosen, 312);
  EXPECT_GT(first.right, ow.right);  // past the owner's edges
  EXPECT_GT(first.bottom, ow.bottom);
  EXPECT_GT(second.left, ow.right);  // the item chosen lies wholly outside the owner
  ASSERT_FALSE(px.empty());
  // On the screen, the menu's own colour where only the submenu can be.
  int cx = std::max(second.right, first.right) + 10 - ow.left;
  int sx = first.right - 6 - ow.left, sy = first.top + 1 + 20 + 10 - ow.top;  // "More", lit, outside the owner
  EXPECT_EQ(px[size_t(sy) * size_t(cx) + size_t(sx)], rgbOf(GetSysColor(COLOR_HIGHLIGHT)));
  sx = second.right - 4 - ow.left, sy = second.bottom - 4 - ow.top;
  EXPECT_EQ(px[size_t(sy) * size_t(cx) + size_t(sx)], rgbOf(GetSysColor(COLOR_MENU)));
  EXPECT_TRUE(shown(u"#32768").empty());
  DestroyWindow(w);
  DestroyMenu(g_menu);
}

std::vector<std::pair<int, int>> notes;
INT_PTR noteProc(HWND, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND && lp) notes.emplace_back(LOWORD(wp), HIWORD(wp));
  return m == WM_INITDIALOG;
}

TEST_F(X11Popups, AComboListPastItsDialogsBottomTakesTheRowClicked) {
  kalo::wl::registerStandardControls();
  std::vector<uint8_t> b;
  auto word = [&](unsigned v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto dword = [&](DWORD d) { word(d & 0xFFFF), word(d >> 16); };
  auto text = [&](const std::u16string& s) {
    for (char16_t c : s) word(c);
    word(0);
  };
  dword(WS_POPUP | WS_VISIBLE | DS_SETFONT), dword(0);
  word(1), word(100), word(60), word(110), word(30);
  word(0), word(0);
  text(u"Combo");
  word(8), text(u"DejaVu Sans");
  while (b.size() % 4) b.push_back(0);
  dword(WS_CHILD | WS_VISIBLE | WS_TABSTOP | CBS_DROPDOWNLIST), dword(0);
  word(6), word(12), word(98), word(12), word(50);
  word(0xFFFF), word(0x85);
  text(u""), word(0);
  HWND d = CreateDialogIndirectParamW(nullptr, reinterpret_cast<const DLGTEMPLATE*>(b.data()), HWND{}, noteProc, 0);
  ASSERT_TRUE(IsWindow(d));
  HWND combo = GetDlgItem(d, 50);
  for (const char16_t* s : {u"alpha", u"beta", u"gamma", u"delta", u"epsilon"})
    SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(s));
  settle();
  RECT cr = rectOf(combo), dr = rectOf(d), lr{};
  notes.clear();
  std::vector<uint32_t> px;
  std::atomic<bool> driven{false};
  std::thread driver([&] {
    Pointer p(server.display);
    p.click((cr.left + cr.right) / 2, (cr.top + cr.bottom) / 2);
    if (waitFor([] { return shown(u"ComboLBox").size() == 1; })) {
      lr = rectOf(shown(u"ComboLBox")[0]);
      int row = (lr.bottom - lr.top - 2) / 5;
      p.move(lr.left + 20, lr.top + 1 + 3 * row + row / 2);  // over "delta": the hover shows it
      // The hover repaints the row: shoot until it shows, since a busy machine draws it late.
      int wide = dr.right + 10 - dr.left;
      size_t at = size_t(lr.top + 1 + 3 * row + row / 2 - dr.top) * size_t(wide) + size_t(lr.right - 6 - dr.left);
      uint32_t lit = rgbOf(GetSysColor(COLOR_HIGHLIGHT));
      waitFor([&] {
        px = p.shot(RECT{dr.left, dr.top, dr.right + 10, lr.bottom + 10}, "combo-list");
        return px.size() > at && px[at] == lit;
      });
      p.click(lr.left + 20, lr.top + 1 + 3 * row + row / 2);
    }
    driven = true;
  });
  EXPECT_TRUE(
      wlx::pumpUntil([&] { return driven && !SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0) && notes.size() >= 4; }));
  driver.join();
  EXPECT_GT(lr.bottom, dr.bottom);  // the list left its dialog
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 3);
  WCHAR buf[32] = {};
  GetWindowTextW(combo, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"delta");
  EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{
                       {50, CBN_DROPDOWN}, {50, CBN_SELCHANGE}, {50, CBN_SELENDOK}, {50, CBN_CLOSEUP}}));
  ASSERT_FALSE(px.empty());
  int cx = dr.right + 10 - dr.left, row = (lr.bottom - lr.top - 2) / 5;
  int sx = lr.right - 6 - dr.left, sy = lr.top + 1 + 3 * row + row / 2 - dr.top;  // below the dialog, on "delta"
  EXPECT_EQ(px[size_t(sy) * size_t(cx) + size_t(sx)], rgbOf(GetSysColor(COLOR_HIGHLIGHT)));
  DestroyWindow(d);
}

std::vector<UINT> barCommands;
LRESULT barFrameProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND) barCommands.push_back(LOWORD(wp));
  return DefWindowProcW(h, m, wp, lp);
}

// A menu bar's popup is a window of its own too: opened over a short window it reaches below it,
// and its last row, outside the window, gives its command.
TEST_F(X11Popups, AMenuBarsPopupReachesPastAShortWindow) {
  WNDCLASSEXW wc{
      sizeof wc,      0,      barFrameProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
      u"Short Frame", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HMENU bar = CreateMenu(), file = CreatePopupMenu();
  for (UINT id = 101; id <= 104; ++id)
    AppendMenuW(file, MF_STRING, id, (u"Item " + std::u16string(1, char16_t(u'0' + id - 100))).c_str());
  AppendMenuW(bar, MF_POPUP, UINT_PTR(uint32_t(file)), u"&File");
  HWND w = CreateWindowExW(0, u"Short Frame", u"Short", WS_OVERLAPPED | WS_VISIBLE, 300, 40, 160, 50, HWND{},
                           uint32_t(bar), nullptr, nullptr);
  ASSERT_TRUE(IsWindow(w));
  settle();
  RECT wr = rectOf(w), pr{};
  barCommands.clear();
  std::vector<uint32_t> px;
  std::atomic<bool> driven{false};
  std::thread driver([&] {
    Pointer p(server.display);
    p.click(wr.left + 10, wr.top + 10);
    if (waitFor([] { return shown(u"#32768").size() == 1; })) {
      pr = rectOf(shown(u"#32768")[0]);
      p.move(pr.left + 30, pr.top + 1 + 3 * 20 + 10);  // "Item 4"
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      px = p.shot(RECT{wr.left, wr.top, std::max(wr.right, pr.right) + 10, pr.bottom + 10}, "menu-bar");
      p.click(pr.left + 30, pr.top + 1 + 3 * 20 + 10);
    }
    driven = true;
  });
  EXPECT_TRUE(wlx::pumpUntil([&] { return driven && !barCommands.empty(); }));
  driver.join();
  EXPECT_EQ(barCommands, std::vector<UINT>{104});
  EXPECT_EQ(pr.top, wr.top + GetSystemMetrics(SM_CYMENU));  // just under the bar
  EXPECT_GT(pr.bottom, wr.bottom);
  ASSERT_FALSE(px.empty());
  int cx = std::max(wr.right, pr.right) + 10 - wr.left;
  int sx = pr.right - 6 - wr.left, sy = pr.top + 1 + 3 * 20 + 10 - wr.top;  // the lit row, below the window
  EXPECT_EQ(px[size_t(sy) * size_t(cx) + size_t(sx)], rgbOf(GetSysColor(COLOR_HIGHLIGHT)));
  EXPECT_TRUE(shown(u"#32768").empty());
  SetMenu(w, HMENU{});
  DestroyWindow(w);
  DestroyMenu(bar);
}

// A picture of one colour, the size given.
HBITMAP solidPicture(int cx, int cy, COLORREF c) {
  HDC screen = GetDC(HWND{});
  HBITMAP b = CreateCompatibleBitmap(screen, cx, cy);
  ReleaseDC(HWND{}, screen);
  HDC dc = CreateCompatibleDC(HDC{});
  HBITMAP old = SelectObject(dc, b);
  RECT all{0, 0, cx, cy};
  HBRUSH brush = CreateSolidBrush(c);
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  SelectObject(dc, old);
  DeleteDC(dc);
  return b;
}

// A menu bar's popup shows its items' pictures on the screen, left of their texts, and the row
// of a picture gives its command like any other.
TEST_F(X11Popups, AMenuBarsPopupShowsItsItemsPictures) {
  WNDCLASSEXW wc{
      sizeof wc,        0,      barFrameProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
      u"Picture Frame", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HMENU bar = CreateMenu(), edit = CreatePopupMenu();
  AppendMenuW(edit, MF_STRING, 201, u"&Align left");
  AppendMenuW(edit, MF_STRING, 202, u"&Plain");
  AppendMenuW(edit, MF_STRING, 203, u"Align &right");
  AppendMenuW(bar, MF_POPUP, UINT_PTR(uint32_t(edit)), u"&Edit");
  HBITMAP red = solidPicture(16, 16, RGB(220, 0, 0)), blue = solidPicture(16, 16, RGB(0, 0, 220));
  for (auto [id, b] : {std::pair{201u, red}, std::pair{203u, blue}}) {
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_BITMAP;
    mi.hbmpItem = reinterpret_cast<void*>(uintptr_t(uint32_t(b)));
    ASSERT_TRUE(SetMenuItemInfoW(edit, id, FALSE, &mi));
  }
  HWND w = CreateWindowExW(0, u"Picture Frame", u"Pictures", WS_OVERLAPPED | WS_VISIBLE, 300, 200, 200, 120, HWND{},
                           uint32_t(bar), nullptr, nullptr);
  ASSERT_TRUE(IsWindow(w));
  settle();
  RECT wr = rectOf(w), pr{};
  barCommands.clear();
  std::vector<uint32_t> px;
  std::atomic<bool> driven{false};
  std::thread driver([&] {
    Pointer p(server.display);
    p.click(wr.left + 10, wr.top + 10);
    if (waitFor([] { return shown(u"#32768").size() == 1; })) {
      pr = rectOf(shown(u"#32768")[0]);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      px = p.shot(RECT{wr.left, wr.top, std::max(wr.right, pr.right) + 10, pr.bottom + 10}, "menu-pictures");
      p.click(pr.left + 40, pr.top + 1 + 2 * 20 + 10);  // "Align right"
    }
    driven = true;
  });
  EXPECT_TRUE(wlx::pumpUntil([&] { return driven && !barCommands.empty(); }));
  driver.join();
  EXPECT_EQ(barCommands, std::vector<UINT>{203});
  ASSERT_FALSE(px.empty());
  int cx = std::max(wr.right, pr.right) + 10 - wr.left;
  auto at = [&](int x, int y) { return px[size_t(y - wr.top) * size_t(cx) + size_t(x - wr.left)]; };
  // Each picture in the check column (20 wide: 16 and a margin of 2), centred in its row.
  EXPECT_EQ(at(pr.left + 2 + 8, pr.top + 1 + 10), rgbOf(RGB(220, 0, 0)));
  EXPECT_EQ(at(pr.left + 2 + 8, pr.top + 1 + 2 * 20 + 10), rgbOf(RGB(0, 0, 220)));
  EXPECT_EQ(at(pr.left + 2 + 8, pr.top + 1 + 20 + 10), rgbOf(GetSysColor(COLOR_MENU)));  // "Plain" has none
  SetMenu(w, HMENU{});
  DestroyWindow(w);
  DestroyMenu(bar);
  DeleteObject(red);
  DeleteObject(blue);
}

// The X window of a top-level window, found by its title among the root's children.
::Window byTitle(Display* dpy, const char* title) {
  ::Window root, parent, *kids = nullptr, found = 0;
  unsigned n = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(dpy, kids[i], &name) && name) {
      if (std::string(name) == title) found = kids[i];
      XFree(name);
    }
  }
  if (kids) XFree(kids);
  return found;
}

// An owned window tells the window manager whose it is; a tool-window popup bypasses it.
TEST_F(X11Popups, OwnedWindowsNameTheirOwnerAndToolPopupsBypassTheWindowManager) {
  WNDCLASSEXW wc{
      sizeof wc,      0,      DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
      u"Owned Kinds", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND owner = CreateWindowExW(0, u"Owned Kinds", u"The Owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 200, 100,
                               HWND{}, 0, nullptr, nullptr);
  HWND owned = CreateWindowExW(0, u"Owned Kinds", u"The Owned", WS_POPUP | WS_CAPTION | WS_VISIBLE, 60, 60, 120, 60,
                               owner, 0, nullptr, nullptr);
  HWND tool = CreateWindowExW(WS_EX_TOOLWINDOW, u"Owned Kinds", u"The Tool", WS_POPUP | WS_VISIBLE, 90, 90, 40, 20,
                              owner, 0, nullptr, nullptr);
  settle();
  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  ::Window xo = byTitle(dpy, "The Owner"), xd = byTitle(dpy, "The Owned"), xt = byTitle(dpy, "The Tool");
  ASSERT_NE(xo, 0u);
  ASSERT_NE(xd, 0u);
  ASSERT_NE(xt, 0u);
  ::Window hint = 0;
  EXPECT_TRUE(XGetTransientForHint(dpy, xd, &hint));
  EXPECT_EQ(hint, xo);
  EXPECT_FALSE(XGetTransientForHint(dpy, xo, &hint));
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(dpy, xt, &a));
  EXPECT_TRUE(a.override_redirect);
  ASSERT_TRUE(XGetWindowAttributes(dpy, xd, &a));
  EXPECT_FALSE(a.override_redirect);  // a window with a caption stays the window manager's
  XCloseDisplay(dpy);
  DestroyWindow(owner);
  EXPECT_FALSE(IsWindow(owned));
  EXPECT_FALSE(IsWindow(tool));
}

}  // namespace
