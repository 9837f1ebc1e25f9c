// Dialog navigation by keys on the headless backend: Tab and Shift+Tab through the tab stops
// (skipping disabled controls, entering a control parent, wrapping), arrows within a group of
// radio buttons, Enter and Esc as the default and cancel buttons, mnemonics with and without
// Alt, and the default push button's style following the focus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_dlgtemplate.h"
#include "wl_test_kit.h"

namespace {

// The controls stand in one column, a row each.
struct Column {
  kalo::wl::DialogTemplate t;
  explicit Column(int count) : t(WS_POPUP | WS_VISIBLE, u"Navigation", count, 200, 160) {}
  Column& item(DWORD style, int y, int id, unsigned cls, const std::u16string& text) {
    t.item(style, 10, y, 80, 12, id, cls, text);
    return *this;
  }
  const DLGTEMPLATE* get() const { return t.get(); }
};
enum : unsigned { kButton = 0x80, kEdit = 0x81, kStatic = 0x82 };

std::vector<int> commands;
INT_PTR navProc(HWND, UINT m, WPARAM wp, LPARAM) {
  if (m == WM_COMMAND && HIWORD(wp) == BN_CLICKED) commands.push_back(LOWORD(wp));
  return m == WM_INITDIALOG;
}

constexpr int kName = 10, kRadio1 = 20, kRadio2 = 21, kRadio3 = 22, kLabel = 30, kCity = 31, kApply = 40,
              kDisabled = 50, kInner = 60;

HWND innerButton{};

HWND makeDialog() {
  Column t(10);
  t.item(WS_TABSTOP | WS_GROUP | ES_AUTOHSCROLL, 5, kName, kEdit, u"")
      .item(BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 20, kRadio1, kButton, u"One")
      .item(BS_AUTORADIOBUTTON, 35, kRadio2, kButton, u"Two")
      .item(BS_AUTORADIOBUTTON, 50, kRadio3, kButton, u"Three")
      .item(WS_GROUP, 65, kLabel, kStatic, u"&Name:")
      .item(WS_TABSTOP, 80, kCity, kEdit, u"")
      .item(BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 95, kApply, kButton, u"&Apply")
      .item(BS_DEFPUSHBUTTON | WS_TABSTOP, 110, IDOK, kButton, u"OK")
      .item(BS_PUSHBUTTON | WS_TABSTOP, 125, IDCANCEL, kButton, u"Cancel")
      .item(BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 140, kDisabled, kButton, u"Off");
  HWND dlg = CreateDialogIndirectParamW(nullptr, t.get(), HWND{}, navProc, 0);
  // A control parent at the end: its own button is a stop of the dialog.
  HWND inner = CreateWindowExW(WS_EX_CONTROLPARENT, u"Static", u"", WS_CHILD | WS_VISIBLE, 150, 10, 60, 40, dlg, 0,
                               nullptr, nullptr);
  innerButton = CreateWindowExW(0, u"Button", u"Inner", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, 50,
                                20, inner, kInner, nullptr, nullptr);
  SetForegroundWindow(dlg);
  return dlg;
}

void pumpDialog(HWND dlg) {
  MSG m;
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE))
    if (!IsDialogMessageW(dlg, &m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
}

struct Key {
  UINT vk, scan;
  char32_t ch;
};
const Key kTab{VK_TAB, 0x0F, U'\t'}, kShift{VK_SHIFT, 0x2A, 0}, kAlt{VK_MENU, 0x38, 0}, kDown{VK_DOWN, 0x150, 0},
    kUp{VK_UP, 0x148, 0}, kRight{VK_RIGHT, 0x14D, 0}, kEnter{VK_RETURN, 0x1C, U'\r'}, kEsc{VK_ESCAPE, 0x01, 0x1B},
    kN{'N', 0x31, U'n'}, kA{'A', 0x1E, U'a'};

// Presses the keys in order (the first ones held as modifiers) and lets them go in reverse.
void chord(HWND dlg, std::vector<Key> keys) {
  bool alt = false;
  for (const Key& k : keys) {
    alt = alt || k.vk == VK_MENU;
    kalo::wl::injectKey(true, k.vk, k.scan, k.ch, alt);
    pumpDialog(dlg);
  }
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
    kalo::wl::injectKey(false, k->vk, k->scan, 0, alt);
    pumpDialog(dlg);
  }
}

TEST(DialogNavigation, KeysMoveTheFocusAndPressTheButtonsTheUserExpects) {
  HWND dlg = makeDialog();
  ASSERT_TRUE(IsWindow(dlg));
  struct Case {
    int from;
    std::vector<Key> keys;
    int to;                 // the control with the focus afterwards
    std::vector<int> sent;  // WM_COMMAND ids the dialog got
  };
  const Case cases[] = {
      {kName, {kTab}, kRadio1, {}},
      {kRadio1, {kTab}, kCity, {}},  // the rest of the group and the label are no stops
      {kCity, {kTab}, kApply, {}},
      {IDCANCEL, {kTab}, kInner, {}},  // past the disabled one, into the control parent
      {kInner, {kTab}, kName, {}},     // and round to the first
      {kName, {kShift, kTab}, kInner, {}},
      {kRadio1, {kShift, kTab}, kName, {}},
      {kRadio1, {kDown}, kRadio2, {kRadio2}},  // an automatic radio button is chosen by arriving
      {kRadio3, {kDown}, kRadio1, {kRadio1}},  // the group wraps
      {kRadio1, {kUp}, kRadio3, {kRadio3}},
      {kName, {kRight}, kName, {}},  // an entry field keeps its arrows
      {kName, {kEnter}, kName, {IDOK}},
      {kApply, {kEnter}, kApply, {kApply}},  // a focused push button is the one pressed
      {kName, {kEsc}, kName, {IDCANCEL}},
      {kRadio1, {kAlt, kN}, kCity, {}},  // a label's mnemonic goes to the control after it
      {kApply, {kA}, kApply, {kApply}},  // a button takes no characters: its mnemonic presses it
      {kName, {kAlt, kA}, kApply, {kApply}},
  };
  for (const Case& c : cases) {
    HWND from = c.from == kInner ? innerButton : GetDlgItem(dlg, c.from);
    SendMessageW(dlg, WM_NEXTDLGCTL, WPARAM(uint32_t(from)), TRUE);
    ASSERT_EQ(GetFocus(), from) << c.from;
    commands.clear();
    chord(dlg, c.keys);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), c.to) << "from " << c.from << " key " << c.keys.back().vk;
    EXPECT_EQ(commands, c.sent) << "from " << c.from << " key " << c.keys.back().vk;
  }
  EXPECT_EQ(SendDlgItemMessageW(dlg, kRadio3, BM_GETCHECK, 0, 0), BST_CHECKED);  // the last one arrived at
  EXPECT_EQ(SendDlgItemMessageW(dlg, kRadio1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  DestroyWindow(dlg);
}

TEST(DialogNavigation, TheDefaultButtonStyleFollowsTheFocusedPushButton) {
  HWND dlg = makeDialog();
  auto kind = [&](int id) { return GetWindowLongPtrW(GetDlgItem(dlg, id), GWL_STYLE) & 0x0F; };
  SendMessageW(dlg, WM_NEXTDLGCTL, WPARAM(uint32_t(GetDlgItem(dlg, kCity))), TRUE);
  EXPECT_EQ(kind(IDOK), BS_DEFPUSHBUTTON);
  chord(dlg, {kTab});  // onto Apply
  EXPECT_EQ(kind(kApply), BS_DEFPUSHBUTTON);
  EXPECT_EQ(kind(IDOK), BS_PUSHBUTTON);
  chord(dlg, {kTab});  // onto OK
  EXPECT_EQ(kind(kApply), BS_PUSHBUTTON);
  EXPECT_EQ(kind(IDOK), BS_DEFPUSHBUTTON);
  chord(dlg, {kTab});  // onto Cancel
  EXPECT_EQ(kind(IDCANCEL), BS_DEFPUSHBUTTON);
  EXPECT_EQ(kind(IDOK), BS_PUSHBUTTON);
  SendMessageW(dlg, WM_NEXTDLGCTL, WPARAM(uint32_t(GetDlgItem(dlg, kName))), TRUE);  // off the buttons
  EXPECT_EQ(kind(IDCANCEL), BS_PUSHBUTTON);
  EXPECT_EQ(kind(IDOK), BS_DEFPUSHBUTTON);
  DestroyWindow(dlg);
}

TEST(DialogNavigation, AnAutomaticRadioButtonUnchecksOnlyItsOwnGroup) {
  Column t(6);
  t.item(BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 5, 70, kButton, u"Small")
      .item(BS_AUTORADIOBUTTON, 20, 71, kButton, u"Large")
      .item(BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 35, 72, kButton, u"Red")
      .item(BS_AUTORADIOBUTTON, 50, 73, kButton, u"Blue")
      .item(WS_GROUP, 65, kLabel, kStatic, u"Note")
      .item(BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 80, 74, kButton, u"Alone");
  HWND dlg = CreateDialogIndirectParamW(nullptr, t.get(), HWND{}, navProc, 0);
  auto click = [&](int id) { SendMessageW(GetDlgItem(dlg, id), BM_CLICK, 0, 0); };
  auto checks = [&] {
    std::vector<LRESULT> v;
    for (int id = 70; id <= 74; ++id) v.push_back(SendMessageW(GetDlgItem(dlg, id), BM_GETCHECK, 0, 0));
    return v;
  };
  click(70);
  click(73);
  click(74);
  EXPECT_EQ(checks(), (std::vector<LRESULT>{1, 0, 0, 1, 1}));
  click(71);  // the first group changes; the second and the lone one keep theirs
  EXPECT_EQ(checks(), (std::vector<LRESULT>{0, 1, 0, 1, 1}));
  click(72);
  EXPECT_EQ(checks(), (std::vector<LRESULT>{0, 1, 1, 0, 1}));
  DestroyWindow(dlg);
}

}  // namespace
