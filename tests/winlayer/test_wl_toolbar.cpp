// The toolbar headless: buttons added with the bundled standard pictures, states and check
// groups, clicks reported as WM_COMMAND, the tip's questions passed to the parent, and a golden.
#include <string>

#include "wl_cc_kit.h"

namespace {

std::vector<WPARAM> commands;
LRESULT frameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND) commands.push_back(wp);
  return cc::parentProc(w, m, wp, lp);
}

HWND frame(int cx, int cy) {
  static bool reg = [] {
    WNDCLASSEXW wc{
        sizeof wc,        0,      frameProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
        u"Toolbar Frame", nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(reg);
  kalo::wl::registerStandardControls();
  commands.clear();
  cc::notes().clear();
  return CreateWindowExW(0, u"Toolbar Frame", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, cx, cy, HWND{}, 0, nullptr,
                         nullptr);
}

HWND standardBar(HWND parent, DWORD style) {
  HWND tb = CreateWindowExW(0, TOOLBARCLASSNAMEW, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent, 40, nullptr,
                            nullptr);
  SendMessageW(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  TBADDBITMAP ab{HINST_COMMCTRL, IDB_STD_SMALL_COLOR};
  int first = int(SendMessageW(tb, TB_ADDBITMAP, 0, LPARAM(&ab)));
  EXPECT_EQ(first, 0);
  TBBUTTON b[] = {
      {first + STD_FILENEW, 101, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0},
      {first + STD_FILEOPEN, 102, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0},
      {first + STD_FILESAVE, 103, 0, TBSTYLE_BUTTON, {}, 0, 0},
      {0, 0, 0, TBSTYLE_SEP, {}, 0, 0},
      {first + STD_CUT, 201, TBSTATE_ENABLED, TBSTYLE_CHECKGROUP, {}, 0, 0},
      {first + STD_COPY, 202, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTYLE_CHECKGROUP, {}, 0, 0},
      {first + STD_PASTE, 203, TBSTATE_ENABLED, TBSTYLE_CHECKGROUP, {}, 0, 0},
      {0, 0, 0, TBSTYLE_SEP, {}, 0, 0},
      {first + STD_PRINT, 301, TBSTATE_ENABLED, TBSTYLE_CHECK, {}, 0, 0},
      {first + STD_HELP, 302, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0},
  };
  EXPECT_TRUE(SendMessageW(tb, TB_ADDBUTTONSW, std::size(b), LPARAM(b)));
  return tb;
}

void clickButton(HWND tb, int index) {
  RECT r{};
  ASSERT_TRUE(SendMessageW(tb, TB_GETITEMRECT, WPARAM(index), LPARAM(&r)));
  cc::clickAt(tb, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

TEST(Toolbar, ButtonsClickCheckAndReport) {
  HWND f = frame(320, 120);
  HWND tb = standardBar(f, TBSTYLE_TOOLTIPS);
  EXPECT_EQ(SendMessageW(tb, TB_BUTTONCOUNT, 0, 0), 10);
  EXPECT_EQ(ImageList_GetImageCount(reinterpret_cast<HIMAGELIST>(SendMessageW(tb, TB_GETIMAGELIST, 0, 0))), 15);
  // The bar lies along the parent's top, as wide as the parent.
  RECT r;
  GetWindowRect(tb, &r);
  EXPECT_EQ(r.right - r.left, 320);
  EXPECT_EQ(r.top, 0);
  // An enabled button reports its command; a disabled one does nothing.
  clickButton(tb, 1);
  clickButton(tb, 2);
  EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(102, BN_CLICKED)}));
  EXPECT_TRUE(SendMessageW(tb, TB_ENABLEBUTTON, 103, TRUE));
  EXPECT_TRUE(SendMessageW(tb, TB_ISBUTTONENABLED, 103, 0));
  // A check group keeps one button checked; a check button toggles.
  clickButton(tb, 6);
  EXPECT_TRUE(SendMessageW(tb, TB_ISBUTTONCHECKED, 203, 0));
  EXPECT_FALSE(SendMessageW(tb, TB_ISBUTTONCHECKED, 202, 0));
  clickButton(tb, 8);
  EXPECT_TRUE(SendMessageW(tb, TB_ISBUTTONCHECKED, 301, 0));
  clickButton(tb, 8);
  EXPECT_FALSE(SendMessageW(tb, TB_ISBUTTONCHECKED, 301, 0));
  // A press let go outside the button is no click.
  RECT b{};
  SendMessageW(tb, TB_GETITEMRECT, 9, LPARAM(&b));
  commands.clear();
  SendMessageW(tb, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(b.left + 3, b.top + 3));
  SendMessageW(tb, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(b.right + 40, b.top + 3));
  SendMessageW(tb, WM_LBUTTONUP, 0, MAKELPARAM(b.right + 40, b.top + 3));
  EXPECT_TRUE(commands.empty());
  // Commands find their buttons; unknown ones fail.
  EXPECT_EQ(SendMessageW(tb, TB_COMMANDTOINDEX, 301, 0), 8);
  EXPECT_EQ(SendMessageW(tb, TB_COMMANDTOINDEX, 999, 0), -1);
  EXPECT_FALSE(SendMessageW(tb, TB_CHECKBUTTON, 999, TRUE));
  EXPECT_EQ(SendMessageW(tb, TB_GETSTATE, 999, 0), -1);
  EXPECT_TRUE(SendMessageW(tb, TB_DELETEBUTTON, 0, 0));
  EXPECT_EQ(SendMessageW(tb, TB_COMMANDTOINDEX, 301, 0), 7);
  // Each button is a tool of the bar's tip; the tip's question reaches the parent with the command.
  HWND tips = HWND(uint32_t(SendMessageW(tb, TB_GETTOOLTIPS, 0, 0)));
  ASSERT_TRUE(IsWindow(tips));
  EXPECT_EQ(SendMessageW(tips, TTM_GETTOOLCOUNT, 0, 0), 7);
  NMTTDISPINFOW di{};
  di.hdr = NMHDR{tips, 301, TTN_GETDISPINFOW};
  SendMessageW(tb, WM_NOTIFY, 301, LPARAM(&di));
  ASSERT_FALSE(cc::notes().empty());
  EXPECT_EQ(cc::notes().back().code, TTN_GETDISPINFOW);
  DestroyWindow(f);
}

TEST(Toolbar, StandardPicturesGolden) {
  HWND f = frame(300, 60);
  standardBar(f, TBSTYLE_FLAT);
  pumpAll();
  expectGolden(f, "toolbar");
  DestroyWindow(f);
}

// A bar set up as a session window's: list, wrapable and flat, 24 by 22 picture buttons, then
// the user's buttons measured by their own labels (with BTNS_SHOWTEXT, 0x40), one of them with
// a picture beside its label.
HWND mixedBar(HWND parent) {
  DWORD style = TBSTYLE_LIST | TBSTYLE_WRAPABLE | TBSTYLE_TOOLTIPS | TBSTYLE_FLAT | CCS_TOP;
  HWND tb = CreateWindowExW(0, TOOLBARCLASSNAMEW, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, parent, 40, nullptr,
                            nullptr);
  SendMessageW(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageW(tb, TB_SETBITMAPSIZE, 0, MAKELPARAM(16, 15));
  SendMessageW(tb, TB_SETBUTTONSIZE, 0, MAKELPARAM(24, 22));
  TBADDBITMAP ab{HINST_COMMCTRL, IDB_STD_SMALL_COLOR};
  int first = int(SendMessageW(tb, TB_ADDBITMAP, 0, LPARAM(&ab)));
  constexpr BYTE kAuto = TBSTYLE_BUTTON | TBSTYLE_AUTOSIZE, kShowText = 0x40;
  std::vector<TBBUTTON> b;
  for (int k : {STD_FILENEW, STD_FILEOPEN, STD_FILESAVE, STD_CUT, STD_COPY, STD_PASTE})
    b.push_back(TBBUTTON{first + k, 100 + k, TBSTATE_ENABLED, kAuto, {}, 0, 0});
  b.push_back(TBBUTTON{0, 0, 0, TBSTYLE_SEP, {}, 0, 0});
  static const char16_t* labels[] = {u"Run the report", u"Tidy", u"Open the weekly figures"};
  for (int k = 0; k < 3; ++k)
    b.push_back(TBBUTTON{k == 1 ? first + STD_PRINT : -2,
                         200 + k,
                         TBSTATE_ENABLED,
                         BYTE(kAuto | kShowText),
                         {},
                         0,
                         INT_PTR(reinterpret_cast<uintptr_t>(labels[k]))});
  EXPECT_TRUE(SendMessageW(tb, TB_ADDBUTTONSW, b.size(), LPARAM(b.data())));
  return tb;
}

std::vector<RECT> itemRects(HWND tb) {
  std::vector<RECT> out(size_t(SendMessageW(tb, TB_BUTTONCOUNT, 0, 0)));
  for (size_t i = 0; i < out.size(); ++i) EXPECT_TRUE(SendMessageW(tb, TB_GETITEMRECT, i, LPARAM(&out[i])));
  return out;
}

TEST(Toolbar, TextAndPictureButtonsShareTheRowsAndWrap) {
  HWND f = frame(220, 140);
  HWND tb = mixedBar(f);
  auto rects = itemRects(tb);
  ASSERT_EQ(rects.size(), 10u);
  // The labels do not widen the picture buttons; each label button is as wide as its label.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(rects[i].right - rects[i].left, 24) << i;
  EXPECT_EQ(rects[0].top, rects[5].top);
  long tidy = rects[8].right - rects[8].left, run = rects[7].right - rects[7].left;
  long weekly = rects[9].right - rects[9].left;
  EXPECT_GT(run, tidy);
  EXPECT_GT(weekly, run);
  EXPECT_GT(tidy, 24 + 16);  // picture and label side by side
  // At 220 pixels the bar wraps: every button lies inside it, rows grow downwards.
  RECT bar;
  GetClientRect(tb, &bar);
  long lastRow = 0;
  for (size_t i = 0; i < rects.size(); ++i) {
    if (rects[i].right == rects[i].left) continue;  // a separator that would open a row
    EXPECT_LE(rects[i].right, bar.right) << i;
    EXPECT_LE(rects[i].bottom, bar.bottom) << i;
    EXPECT_EQ(rects[i].bottom - rects[i].top, rects[0].bottom - rects[0].top) << i;
    lastRow = std::max(lastRow, long(rects[i].top));
  }
  EXPECT_GT(lastRow, rects[0].top);
  // The last label's button takes its click like any other.
  commands.clear();
  clickButton(tb, 9);
  EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(202, BN_CLICKED)}));
  // Widened, the parent passes its size on and the bar goes back to one row, less tall.
  long tall = bar.bottom;
  SetWindowPos(f, HWND{}, 0, 0, 900, 140, SWP_NOZORDER | SWP_NOMOVE);
  RECT pr;
  GetClientRect(f, &pr);
  SendMessageW(tb, WM_SIZE, 0, MAKELPARAM(pr.right, pr.bottom));
  GetClientRect(tb, &bar);
  EXPECT_EQ(bar.right, pr.right);
  EXPECT_LT(bar.bottom, tall);
  rects = itemRects(tb);
  for (auto& r : rects) EXPECT_EQ(r.top, rects[0].top);
  DestroyWindow(f);
}

TEST(Toolbar, TextAndPictureButtonsGolden) {
  HWND f = frame(220, 100);
  mixedBar(f);
  pumpAll();
  expectGolden(f, "toolbar_mixed");
  DestroyWindow(f);
}

}  // namespace
