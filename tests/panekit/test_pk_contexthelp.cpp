// The context-help popup: a long text wraps and grows the popup in height only, a popup asked
// for near the desktop's right edge keeps one width unit clear of it, a key that was already down
// does not close it while a press and release does, a click closes it; ShowContextHelp finds a
// control's help, the help of the control that starts its group, or a menu item's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

HWND openPopup(const char16_t* text, int x, int y) {
  return CreateWindowExW(WS_EX_TOOLWINDOW, u"KALO Context Help Unicode Class", u"", WS_POPUP | WS_VISIBLE, x, y, 0, 0,
                         HWND{}, 0, CodeDllInstance, const_cast<char16_t*>(text));
}

RECT rectOf(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r;
}

struct ContextHelp : ::testing::Test {
  void SetUp() override {
    kalo::wl::setScreenSize(800, 600);
    ASSERT_EQ(RegisterKeyboardClasses(), 0);
    if (!FormatKALOCdr) FormatKALOCdr = RegisterClipboardFormatA("KALO CDR");
    GetAverageUnits(HFONT{}, &unit, nullptr);
  }
  int unit = 0;
};

TEST_F(ContextHelp, ALongTextWrapsAndTheBoxGrowsInHeightOnly) {
  HWND one = openPopup(u"Short note.", 200, 200);
  ASSERT_TRUE(IsWindow(one));
  RECT a = rectOf(one);
  DestroyWindow(one);
  std::u16string longText;
  for (int i = 0; i < 40; ++i) longText += u"several words ";
  HWND two = openPopup(longText.c_str(), 200, 200);
  RECT b = rectOf(two);
  int u = 0, h = 0;
  NONCLIENTMETRICSW nc{};
  nc.cbSize = sizeof nc;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof nc, &nc, 0);
  HFONT f = CreateFontIndirectW(&nc.lfStatusFont);
  GetAverageUnits(f, &u, &h);
  DeleteObject(f);
  EXPECT_GT(b.bottom - b.top, (a.bottom - a.top) + 2 * h);
  EXPECT_LE(b.right - b.left, 3 * u + 65 * u + 2);
  EXPECT_GT(b.right - b.left, 3 * u + 50 * u);  // wrapped, so nearly the whole 65 units
  EXPECT_EQ(b.top, 200 + h);                    // below the point by a line
  UpdateWindow(two);
  kalo::wl::snapshotPng(two,
                        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/kalo-contexthelp.png");
  DestroyWindow(two);
}

TEST_F(ContextHelp, NearTheRightEdgeItKeepsOneUnitClear) {
  HWND p = openPopup(u"A note that sits at the edge", 790, 100);
  RECT r = rectOf(p);
  int u = 0;
  NONCLIENTMETRICSW nc{};
  nc.cbSize = sizeof nc;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof nc, &nc, 0);
  HFONT f = CreateFontIndirectW(&nc.lfStatusFont);
  GetAverageUnits(f, &u, nullptr);
  DeleteObject(f);
  EXPECT_EQ(r.right, 800 - u);
  DestroyWindow(p);
}

TEST_F(ContextHelp, OnlyAKeyPressedWhileItIsUpOrAClickClosesIt) {
  HWND p = openPopup(u"Keys", 100, 100);
  SendMessageW(p, WM_KEYUP, VK_SHIFT, 0);  // went down before the popup opened
  EXPECT_TRUE(IsWindow(p));
  SendMessageW(p, WM_KEYDOWN, 'A', 0);
  EXPECT_TRUE(IsWindow(p));
  SendMessageW(p, WM_KEYUP, 'A', 0);
  EXPECT_FALSE(IsWindow(p));
  p = openPopup(u"Click", 100, 100);
  SendMessageW(p, WM_RBUTTONDOWN, 0, 0);
  EXPECT_FALSE(IsWindow(p));
  EXPECT_FALSE(IsWindow(CreateWindowExW(0, u"KALO Context Help Unicode Class", u"", WS_POPUP, 0, 0, 0, 0, HWND{}, 0,
                                        CodeDllInstance, nullptr)));  // no text: no popup
}

HWND anyPopup() {
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(w); w = GetWindow(w, GW_HWNDNEXT)) {
    WCHAR cls[64] = {};
    GetClassNameW(w, cls, 64);
    if (std::u16string(cls) == u"KALO Context Help Unicode Class") return w;
  }
  return HWND{};
}

TEST_F(ContextHelp, HelpComesFromTheControlItsGroupOrTheMenuItem) {
  WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW, 0,      0, nullptr, nullptr, nullptr,
                 HBRUSH{},  nullptr, u"Help Form",   nullptr};
  RegisterClassExW(&wc);
  HWND form =
      CreateWindowExW(0, u"Help Form", u"", WS_POPUP | WS_VISIBLE, 50, 50, 300, 200, HWND{}, 0, nullptr, nullptr);
  auto child = [&](DWORD style, int id, int y) {
    HWND c = CreateWindowExW(0, u"Help Form", u"", WS_CHILD | WS_VISIBLE | style, 10, y, 80, 20, form, UINT_PTR(id),
                             nullptr, nullptr);
    SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);  // creation order is tab order
    return c;
  };
  HWND first = child(WS_GROUP | WS_TABSTOP, 1, 10);
  HWND second = child(0, 2, 40);
  HWND lone = child(WS_GROUP, 3, 70);
  HWND other = child(WS_GROUP, 4, 100);
  (void)other;
  SetPropA(first, "KALO Property - Context Help", String2Cdr("Help of the group"));
  auto ask = [&](HWND c) {
    HELPINFO hi{sizeof hi, HELPINFO_WINDOW, GetDlgCtrlID(c), reinterpret_cast<HANDLE>(uintptr_t(uint32_t(c))),
                0,         {0, 0}};
    return ShowContextHelp(form, &hi);
  };
  EXPECT_EQ(ask(second), 1);  // from the control that starts its group
  HWND shown = anyPopup();
  ASSERT_TRUE(uint32_t(shown));
  RECT r = rectOf(shown);
  EXPECT_GE(r.top, 50 + 40);  // below the asking control's top-left
  DestroyWindow(shown);
  EXPECT_EQ(ask(lone), 0);  // starts a group and has no help of its own
  HELPINFO other3{sizeof other3, 3, 0, nullptr, 0, {0, 0}};
  EXPECT_EQ(ShowContextHelp(form, &other3), 0);

  HMENU m = CreatePopupMenu();
  AppendMenuW(m, MF_STRING, 77, u"Item");
  AppendMenuW(m, MF_STRING, 78, u"Bare");
  auto* d = static_cast<MenuItemData*>(calloc(1, sizeof(MenuItemData)));
  d->help = String2Cdr("Help of the item");
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_DATA;
  mi.dwItemData = uintptr_t(d);
  SetMenuItemInfoW(m, 77, FALSE, &mi);
  HELPINFO item{sizeof item, HELPINFO_MENUITEM, 77, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(m))), 0, {300, 300}};
  EXPECT_EQ(ShowContextHelp(form, &item), 1);
  DestroyWindow(anyPopup());
  item.iCtrlId = 78;
  EXPECT_EQ(ShowContextHelp(form, &item), 0);
  FreeMenuItemData(m);
  DestroyMenu(m);
  free(RemovePropA(first, "KALO Property - Context Help"));
  DestroyWindow(form);
}

}  // namespace
