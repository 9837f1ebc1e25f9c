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

}  // namespace
