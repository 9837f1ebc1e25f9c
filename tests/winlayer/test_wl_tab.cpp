// The tab control headless: tabs inserted, changed and chosen with their notifications, the
// display area, and dialog navigation passing over pages that are not showing.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "wl_cc_kit.h"

namespace {

HWND makeTab(HWND parent, DWORD style = 0, int cx = 260, int cy = 150) {
  return CreateWindowExW(WS_EX_CONTROLPARENT, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, cx, cy, parent,
                         9, nullptr, nullptr);
}

int addTab(HWND tab, int at, std::u16string text, LPARAM param = 0) {
  TCITEMW it{};
  it.mask = TCIF_TEXT | TCIF_PARAM;
  it.pszText = text.data(), it.lParam = param;
  return int(SendMessageW(tab, TCM_INSERTITEMW, WPARAM(at), LPARAM(&it)));
}

std::u16string label(HWND tab, int i) {
  WCHAR buf[32] = {};
  TCITEMW it{};
  it.mask = TCIF_TEXT, it.pszText = buf, it.cchTextMax = 32;
  if (!SendMessageW(tab, TCM_GETITEMW, WPARAM(i), LPARAM(&it))) return u"<none>";
  return buf;
}

TEST(TabControl, TabsAreInsertedChosenAndTold) {
  HWND p = cc::parent();
  HWND tab = makeTab(p);
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), -1);
  EXPECT_EQ(addTab(tab, 0, u"General"), 0);
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 0);  // the first tab becomes current
  EXPECT_EQ(addTab(tab, 5, u"Fonts"), 1);
  EXPECT_EQ(addTab(tab, 1, u"Colours"), 1);
  EXPECT_EQ(label(tab, 2), u"Fonts");
  EXPECT_EQ(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0), 3);
  // TCM_SETCURSEL answers the old tab and tells nobody.
  cc::notes().clear();
  EXPECT_EQ(SendMessageW(tab, TCM_SETCURSEL, 2, 0), 0);
  EXPECT_EQ(SendMessageW(tab, TCM_SETCURSEL, 7, 0), -1);
  EXPECT_TRUE(cc::notes().empty());
  // A click on a tab asks, then tells; a refusal keeps the current tab.
  RECT r{};
  ASSERT_TRUE(SendMessageW(tab, TCM_GETITEMRECT, 1, LPARAM(&r)));
  cc::clickAt(tab, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(cc::codes({TCN_SELCHANGING, TCN_SELCHANGE}), (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}));
  cc::answer() = [](NMHDR* h) -> LRESULT { return h->code == TCN_SELCHANGING; };
  SendMessageW(tab, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 1);
  cc::answer() = nullptr;
  SendMessageW(tab, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 2);
  TCHITTESTINFO ht{{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, 0};
  EXPECT_EQ(SendMessageW(tab, TCM_HITTEST, 0, LPARAM(&ht)), 1);
  // Deleting renumbers; the current tab deleted leaves none current.
  EXPECT_TRUE(SendMessageW(tab, TCM_DELETEITEM, 0, 0));
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 1);
  EXPECT_TRUE(SendMessageW(tab, TCM_DELETEITEM, 1, 0));
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), -1);
  EXPECT_FALSE(SendMessageW(tab, TCM_DELETEITEM, 4, 0));
  EXPECT_EQ(label(tab, 3), u"<none>");
  DestroyWindow(p);
}

TEST(TabControl, TheDisplayAreaAdjustsBothWays) {
  HWND p = cc::parent();
  HWND tab = makeTab(p);
  addTab(tab, 0, u"One");
  RECT win{0, 0, 260, 150}, shown = win;
  SendMessageW(tab, TCM_ADJUSTRECT, FALSE, LPARAM(&shown));
  EXPECT_GT(shown.top, win.top + 10);
  EXPECT_GT(shown.left, win.left);
  EXPECT_LT(shown.right, win.right);
  RECT back = shown;
  SendMessageW(tab, TCM_ADJUSTRECT, TRUE, LPARAM(&back));
  EXPECT_TRUE(EqualRect(&back, &win));
  // Many tabs wrap into rows with TCS_MULTILINE.
  HWND multi = makeTab(p, TCS_MULTILINE, 120, 150);
  for (int i = 0; i < 6; ++i) addTab(multi, i, u"Tab number " + std::u16string(1, char16_t(u'0' + i)));
  EXPECT_GT(SendMessageW(multi, TCM_GETROWCOUNT, 0, 0), 1);
  DestroyWindow(p);
}

// Two pages, each a control parent holding an entry field, over a tab control; both visible.
TEST(TabControl, NavigationSkipsPagesThatAreNotCurrent) {
  HWND p = cc::parent(300, 220);
  HWND tab = makeTab(p);
  HWND pages[2], edits[2];
  for (int i = 0; i < 2; ++i) {
    pages[i] = CreateWindowExW(WS_EX_CONTROLPARENT, u"Static", u"", WS_CHILD | WS_VISIBLE, 4, 30, 250, 100, tab,
                               100 + uintptr_t(i), nullptr, nullptr);
    edits[i] = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 5, 5, 100, 20, pages[i],
                               200 + uintptr_t(i), nullptr, nullptr);
    addTab(tab, i, i ? u"Second" : u"First", LPARAM(uint32_t(pages[i])));
  }
  HWND ok = CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 170, 60, 24, p, IDOK, nullptr,
                            nullptr);
  EXPECT_EQ(kalo::wl::isChildOfTab(edits[1]), tab);
  EXPECT_EQ(kalo::wl::isChildOfTab(ok), HWND{});
  EXPECT_FALSE(kalo::wl::onHiddenTabPage(edits[0]));
  EXPECT_TRUE(kalo::wl::onHiddenTabPage(edits[1]));
  EXPECT_EQ(GetNextDlgTabItem(p, edits[0], FALSE), ok);
  EXPECT_EQ(GetNextDlgTabItem(p, ok, FALSE), edits[0]);
  SendMessageW(tab, TCM_SETCURSEL, 1, 0);
  EXPECT_EQ(GetNextDlgTabItem(p, ok, FALSE), edits[1]);
  EXPECT_EQ(GetNextDlgTabItem(p, ok, TRUE), edits[1]);
  // A tab control of buttons holds no pages.
  SetWindowLongPtrW(tab, GWL_STYLE, GetWindowLongPtrW(tab, GWL_STYLE) | TCS_BUTTONS);
  EXPECT_EQ(kalo::wl::isChildOfTab(edits[1]), HWND{});
  DestroyWindow(p);
}

// Each tab's place after a change is the place a control made afresh with the same labels and font
// gives it: a label's width, measured once, is measured again when its text or the font changes.
TEST(TabControl, TabPlacesFollowNewLabelsAndFonts) {
  HWND p = cc::parent(400, 200);
  LOGFONTW lf{};
  lf.lfHeight = -24;
  HFONT big = CreateFontIndirectW(&lf);
  auto places = [](HWND tab) {
    std::vector<RECT> v(size_t(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0)));
    for (size_t i = 0; i < v.size(); ++i) SendMessageW(tab, TCM_GETITEMRECT, WPARAM(i), LPARAM(&v[i]));
    return v;
  };
  auto same = [](const std::vector<RECT>& a, const std::vector<RECT>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const RECT& x, const RECT& y) { return EqualRect(&x, &y); });
  };
  struct Case {
    const char* what;
    std::function<void(HWND)> change;
    std::vector<std::u16string> labels;  // after the change
    bool bigFont, moves;                 // moves: some tab's place is not what it was
  };
  auto setText = [](int i, std::u16string t) {
    return [i, t](HWND tab) mutable {
      TCITEMW it{};
      it.mask = TCIF_TEXT, it.pszText = t.data();
      SendMessageW(tab, TCM_SETITEMW, WPARAM(i), LPARAM(&it));
    };
  };
  const std::vector<Case> cases{
      {"a longer label", setText(1, u"Colours and shades"), {u"General", u"Colours and shades", u"Keys"}, false, true},
      {"a shorter label", setText(0, u"G"), {u"G", u"Fonts", u"Keys"}, false, true},
      {"only the data changed",
       [](HWND tab) {
         TCITEMW it{};
         it.mask = TCIF_PARAM, it.lParam = 7;
         SendMessageW(tab, TCM_SETITEMW, 0, LPARAM(&it));
       },
       {u"General", u"Fonts", u"Keys"},
       false,
       false},
      {"a larger font",
       [&](HWND tab) { SendMessageW(tab, WM_SETFONT, WPARAM(uint32_t(big)), TRUE); },
       {u"General", u"Fonts", u"Keys"},
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND tab = makeTab(p, TCS_MULTILINE, 200, 150);
    for (auto* t : {u"General", u"Fonts", u"Keys"}) addTab(tab, 9, t);
    std::vector<RECT> before = places(tab);  // every label measured
    c.change(tab);
    HWND fresh = makeTab(p, TCS_MULTILINE, 200, 150);
    if (c.bigFont) SendMessageW(fresh, WM_SETFONT, WPARAM(uint32_t(big)), TRUE);
    for (const auto& t : c.labels) addTab(fresh, 9, t);
    EXPECT_TRUE(same(places(tab), places(fresh)));
    EXPECT_NE(same(before, places(tab)), c.moves);
    DestroyWindow(tab);
    DestroyWindow(fresh);
  }
  DeleteObject(big);
  DestroyWindow(p);
}

// A part of the control painted again shows what the whole painted shows: the tabs reaching into
// the part are drawn, the current one with the edges it stands out by. Rows of tabs run on below
// the control, past what it shows.
TEST(TabControl, APartPaintedAgainShowsWhatTheWholeShows) {
  HWND p = cc::parent(300, 200);
  HWND tab = makeTab(p, TCS_MULTILINE, 260, 150);
  for (int i = 0; i < 40; ++i)
    addTab(tab, i, i % 3 ? u"Tab " + std::u16string(1, char16_t(u'A' + i)) : u"A longer tab");
  SendMessageW(tab, TCM_SETCURSEL, 1, 0);
  pumpAll();
  Pixels whole = grab(tab);
  RECT cur{}, next{};
  SendMessageW(tab, TCM_GETITEMRECT, 1, LPARAM(&cur));
  SendMessageW(tab, TCM_GETITEMRECT, 4, LPARAM(&next));
  const RECT parts[] = {
      {cur.left - 2, cur.top, cur.left, cur.bottom},                   // the current tab's edge outside its place
      {cur.left, cur.top - 2, cur.right, cur.top},                     // and above it
      {next.left + 3, next.top + 3, next.right - 3, next.bottom - 3},  // a label on another row
      {10, 120, 250, 140},                                             // the display area
  };
  HBRUSH ink = CreateSolidBrush(RGB(255, 0, 255));
  for (const RECT& r : parts) {
    HDC dc = GetDC(tab);
    FillRect(dc, &r, ink);
    ReleaseDC(tab, dc);
    InvalidateRect(tab, &r, TRUE);
    pumpAll();
    EXPECT_TRUE(grab(tab).px == whole.px) << r.left << "," << r.top << " " << r.right << "," << r.bottom;
  }
  DeleteObject(ink);
  DestroyWindow(p);
}

TEST(TabControl, TabsGolden) {
  HWND p = cc::parent(260, 120);
  HWND tab = makeTab(p, 0, 260, 120);
  for (auto* t : {u"General", u"Fonts", u"Colours", u"Keys"}) addTab(tab, 9, t);
  SendMessageW(tab, TCM_SETCURSEL, 1, 0);
  pumpAll();
  expectGolden(p, "tabcontrol");
  DestroyWindow(p);
}

}  // namespace
