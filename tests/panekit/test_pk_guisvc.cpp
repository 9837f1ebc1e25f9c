// GUI services as tables: button sizes from text sizes, submenus found by text, children placed
// from their Offset records, wrapped text measured with CR LF as one break, and the check box
// drawn in its colour properties with its box, mark, text and focus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

TEST(GuiServices, ButtonSizesGrowFromTheTextSize) {
  struct Case {
    int w, h, outW, outH;
  } cases[] = {
      {20, 20, 30, 30},  // small: no focus-border growth
      {40, 20, 50, 30},  // one side above 32 is not enough
      {40, 40, 58, 58},  // both above 32: twice the focus border and 2 more on each side
      {0, 0, 10, 10},
  };
  for (const Case& c : cases) {
    int w = c.w, h = c.h;
    CalculateButtonSize(&w, &h);
    EXPECT_EQ(w, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.outH) << c.w << "x" << c.h;
  }
}

TEST(GuiServices, SubmenusAreFoundByTheirExactText) {
  HMENU bar = CreateMenu(), file = CreatePopupMenu(), edit = CreatePopupMenu(), recent = CreatePopupMenu();
  AppendMenuW(recent, MF_STRING, 11, u"one.apl");
  AppendMenuW(file, MF_STRING, 1, u"&Open");
  AppendMenuW(file, MF_POPUP, UINT_PTR(uint32_t(recent)), u"&Recent");
  AppendMenuW(edit, MF_STRING, 2, u"&Copy");
  AppendMenuW(bar, MF_POPUP, UINT_PTR(uint32_t(file)), u"&File");
  AppendMenuW(bar, MF_STRING, 3, u"&Run");
  AppendMenuW(bar, MF_POPUP, UINT_PTR(uint32_t(edit)), u"&Edit");
  EXPECT_EQ(FindSubMenuHandle(bar, u"&File"), file);
  EXPECT_EQ(FindSubMenuHandle(bar, u"&Recent"), recent);  // searched inside a submenu that does not match
  EXPECT_EQ(FindSubMenuHandle(bar, u"&Edit"), edit);
  EXPECT_EQ(uint32_t(FindSubMenuHandle(bar, u"&file")), 0u);  // case counts
  EXPECT_EQ(uint32_t(FindSubMenuHandle(bar, u"&Run")), 0u);   // not a submenu
  EXPECT_EQ(FindSubMenuIndex(bar, u"&Edit"), 2);
  EXPECT_EQ(FindSubMenuIndex(bar, u"&File"), 0);  // index 0 reads as not found
  EXPECT_EQ(FindSubMenuIndex(bar, u"Nothing"), 0);
  EXPECT_EQ(FindSubMenuIndex(bar, u"&Recent"), 0);  // only the menu's own items
  DestroyMenu(bar);
}

TEST(GuiServices, OffsetChildrenFollowTheParentsClientSize) {
  WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW, 0,      0, nullptr, nullptr, nullptr,
                 HBRUSH{},  nullptr, u"Offset Test", nullptr};
  RegisterClassExW(&wc);
  HWND parent = CreateWindowExW(0, u"Offset Test", u"", WS_POPUP, 0, 0, 200, 100, HWND{}, 0, nullptr, nullptr);
  // A child that keeps to the bottom right corner, one that spans the width, one without a
  // record and the client, which is never placed from its record.
  OffsetRecord corner{{100, 0, 100, 0}, {-50, -30, -10, -10}}, span{{0, 100, 100, 100}, {5, 5, -5, 25}};
  HWND a = CreateWindowExW(0, u"Offset Test", u"", WS_CHILD, 0, 0, 10, 10, parent, 1, nullptr, nullptr);
  HWND b = CreateWindowExW(0, u"Offset Test", u"", WS_CHILD, 0, 0, 10, 10, parent, 2, nullptr, nullptr);
  HWND plain = CreateWindowExW(0, u"Offset Test", u"", WS_CHILD, 3, 3, 10, 10, parent, 3, nullptr, nullptr);
  HWND client = CreateWindowExW(0, u"Offset Test", u"", WS_CHILD, 0, 0, 10, 10, parent, 32776, nullptr, nullptr);
  SetPropW(a, u"KALO Property - Offset", &corner);
  SetPropW(b, u"KALO Property - Offset", &span);
  SetPropW(client, u"KALO Property - Offset", &span);
  OffsetCount count{parent, 0};
  EnumChildWindows(parent, CountOffsetChildrenProc, LPARAM(&count));
  EXPECT_EQ(count.count, 2);
  OffsetLayout layout{parent, BeginDeferWindowPos(count.count)};
  EnumChildWindows(parent, LayoutOffsetChildProc, LPARAM(&layout));
  ASSERT_TRUE(EndDeferWindowPos(layout.batch));
  auto rectOf = [&](HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    MapWindowPoints(HWND{}, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  RECT ra = rectOf(a), rb = rectOf(b), rp = rectOf(plain), rc = rectOf(client);
  EXPECT_EQ(ra.left, 150);
  EXPECT_EQ(ra.top, 70);
  EXPECT_EQ(ra.right, 190);
  EXPECT_EQ(ra.bottom, 90);
  EXPECT_EQ(rb.left, 5);
  EXPECT_EQ(rb.top, 5);
  EXPECT_EQ(rb.right, 195);
  EXPECT_EQ(rb.bottom, 25);
  EXPECT_EQ(rp.left, 3);
  EXPECT_EQ(rc.right - rc.left, 10);
  DestroyWindow(parent);
}

TEST(GuiServices, WrappedTextCountsCarriageReturnLineFeedAsOneBreak) {
  HFONT f = HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT)));
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0, w3 = 0, h3 = 0;
  QueryTextSizeWrapW(f, u"one line", &w1, &h1);
  QueryTextSizeWrapW(f, u"one line\r\ntwo", &w2, &h2);
  QueryTextSizeWrapW(f, u"one line\n\ntwo", &w3, &h3);
  EXPECT_GT(h1, 0);
  EXPECT_EQ(h2, 2 * h1);
  EXPECT_EQ(h3, 3 * h1);
  EXPECT_EQ(w2, w1);
  EXPECT_EQ(QueryTextSizeW(f, u"one line"), w1);
  // A long text wraps within sixty average characters.
  std::u16string words;
  for (int i = 0; i < 60; ++i) words += u"word ";
  int unit = 0, height = 0;
  GetAverageUnits(f, &unit, &height);
  int w4 = 0, h4 = 0;
  QueryTextSizeWrapW(f, words.c_str(), &w4, &h4);
  EXPECT_LE(w4, 60 * unit);
  EXPECT_GT(h4, h1);
}

TEST(GuiServices, AThemedCheckBoxIsDrawnInItsColourProperties) {
  WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW, 0,      0, nullptr, nullptr, nullptr,
                 HBRUSH{},  nullptr, u"Themed Host", nullptr};
  RegisterClassExW(&wc);
  kalo::wl::registerStandardControls();
  HWND host =
      CreateWindowExW(0, u"Themed Host", u"", WS_POPUP | WS_VISIBLE, 0, 0, 120, 24, HWND{}, 0, nullptr, nullptr);
  HWND box = CreateWindowExW(0, u"Button", u"Checked", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 0, 0, 120, 24, host, 7,
                             nullptr, nullptr);
  SendMessageW(box, BM_SETCHECK, BST_CHECKED, 0);
  SetPropW(box, u"KALO Property - Back Color", reinterpret_cast<HANDLE>(uintptr_t(0xFF000000u | RGB(0, 0, 128))));
  SetPropW(box, u"KALO Property - Text Color", reinterpret_cast<HANDLE>(uintptr_t(0xFF000000u | RGB(255, 255, 0))));
  SetFocus(box);
  HDC dc = GetDC(box);
  DrawThemedButton(box, dc, 1);
  ReleaseDC(box, dc);
  std::basic_string<uint32_t> px;
  int cx = 0, cy = 0;
  ASSERT_TRUE(kalo::wl::snapshotPixels(host, px, cx, cy));
  auto at = [&](int x, int y) { return px[size_t(y) * size_t(cx) + size_t(x)]; };
  EXPECT_EQ(at(110, 2), 0x000080u);  // the back colour fills the client area
  EXPECT_NE(at(6, 8), 0x000080u);    // the tick inside the box
  int yellow = 0;
  for (int y = 0; y < cy; ++y)
    for (int x = 16; x < cx; ++x) yellow += (at(x, y) & 0xF0F000) == 0xF0F000;
  EXPECT_GT(yellow, 10);  // the text in the text colour
  DestroyWindow(host);
}

}  // namespace
