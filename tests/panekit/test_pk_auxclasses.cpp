// Helpers of the auxiliary classes: the child walker passes a message to every child but keeps
// WM_SETFONT from the status bar, the dialog-unit cell grows with the font, and Enter in a combo
// box's entry field reports a double click and presses the dialog's default button.
#include <gtest/gtest.h>

#include <vector>

#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

std::vector<HWND> gotFont;
LRESULT childProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SETFONT) gotFont.push_back(w);
  return DefWindowProcW(w, m, wp, lp);
}

TEST(AuxClasses, TheChildWalkerKeepsTheFontFromTheStatusBar) {
  WNDCLASSEXW wc{sizeof wc, 0, childProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"Aux Child", nullptr};
  RegisterClassExW(&wc);
  HWND frame = CreateWindowExW(0, u"Aux Child", u"", WS_OVERLAPPED, 0, 0, 100, 100, HWND{}, 0, nullptr, nullptr);
  HWND status = CreateWindowExW(0, u"Aux Child", u"", WS_CHILD, 0, 80, 100, 20, frame, 1, nullptr, nullptr);
  HWND pane = CreateWindowExW(0, u"Aux Child", u"", WS_CHILD, 0, 0, 100, 80, frame, 2, nullptr, nullptr);
  SetPropA(frame, "KALO Property - Status handle", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(status))));
  ChildMessage font{frame, WM_SETFONT, 0, 0};
  EnumChildWindows(frame, SendMessageChildProc, LPARAM(&font));
  EXPECT_EQ(gotFont, std::vector<HWND>{pane});
  RemovePropA(frame, "KALO Property - Status handle");
  DestroyWindow(frame);
}

TEST(AuxClasses, TheDialogUnitCellGrowsWithTheFont) {
  LOGFONTW small{}, big{};
  small.lfHeight = -10, big.lfHeight = -30;
  HFONT a = CreateFontIndirectW(&small), b = CreateFontIndirectW(&big);
  int ua = 0, ha = 0, ub = 0, hb = 0;
  EXPECT_EQ(GetAverageUnits(a, &ua, &ha), 0);
  EXPECT_EQ(GetAverageUnits(b, &ub, &hb), 0);
  EXPECT_GT(ua, 0);
  EXPECT_GT(ub, ua);
  EXPECT_GT(hb, ha);
  DeleteObject(a);
  DeleteObject(b);
}

std::vector<WPARAM> commands;
INT_PTR dlgProc(HWND, UINT m, WPARAM wp, LPARAM) {
  if (m == WM_COMMAND) commands.push_back(wp);
  return m == WM_INITDIALOG;
}

TEST(AuxClasses, EnterInAComboEntryFieldReportsADoubleClickAndPressesTheDefaultButton) {
  std::vector<uint8_t> t(sizeof(DLGTEMPLATE) + 8, 0);
  reinterpret_cast<DLGTEMPLATE*>(t.data())->style = WS_POPUP;
  HWND dlg = CreateDialogIndirectParamW(nullptr, reinterpret_cast<DLGTEMPLATE*>(t.data()), HWND{}, dlgProc, 0);
  HWND edit = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 14, dlg, 7, nullptr, nullptr);
  CreateWindowExW(0, u"Button", u"OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 0, 20, 50, 14, dlg, IDOK, nullptr,
                  nullptr);
  ASSERT_EQ(AplSubclassControl(edit, 2, kControlNavigates), 0);  // the entry field stands for its combo box
  ASSERT_EQ(AplSubclassWindow(edit, "KALO Property - Subclass Comboedit", ComboEditSubclassProc), 0);
  SendMessageW(dlg, DM_SETDEFID, IDOK, 0);
  EXPECT_EQ(SendMessageW(edit, WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS, DLGC_WANTALLKEYS);
  commands.clear();
  SendMessageW(edit, WM_KEYDOWN, VK_RETURN, 0x001C0001);
  EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(7, 2), MAKEWPARAM(IDOK, BN_CLICKED)}));
  DestroyWindow(dlg);
}

}  // namespace
