// The colour chooser driven through its hook, headless: the fields follow each other, the boxes
// choose, Add to Custom Colors writes the caller's array, the OK message can keep it open, a
// caller's template gets the chooser's behaviour by control id, and a golden of the whole dialog.
#include <functional>
#include <string>
#include <vector>

#include "wl_test_kit.h"

namespace {

std::function<void(HWND)> script;  // run once the dialog is up
std::vector<UINT> hookSaw;
int keepOpen = 0;  // ColorOK answers left to refuse

UINT_PTR testHook(HWND d, UINT m, WPARAM, LPARAM lp) {
  static UINT okMsg = RegisterWindowMessageW(COLOROKSTRINGW);
  if (m == WM_INITDIALOG) {
    hookSaw.push_back(m);
    EXPECT_EQ(reinterpret_cast<CHOOSECOLORW*>(lp)->lCustData, 1234);
    PostMessageW(d, WM_APP, 0, 0);
    return TRUE;
  }
  if (m == WM_APP) {
    script(d);
    return TRUE;
  }
  if (m == okMsg) {
    hookSaw.push_back(m);
    return keepOpen-- > 0;
  }
  return 0;
}

int field(HWND d, int id) { return int(GetDlgItemInt(d, id, nullptr, FALSE)); }
std::vector<int> fields(HWND d) {
  std::vector<int> v;
  for (int id = COLOR_HUE; id <= COLOR_BLUE; ++id) v.push_back(field(d, id));
  return v;
}

void click(HWND d, int id, int x, int y) {
  SendMessageW(GetDlgItem(d, id), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
}
void command(HWND d, int id) {
  SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(uint32_t(GetDlgItem(d, id))));
}

CHOOSECOLORW request(COLORREF* custom, DWORD flags) {
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.rgbResult = RGB(255, 0, 0);
  cc.lpCustColors = custom;
  cc.Flags = flags | CC_ENABLEHOOK | CC_RGBINIT;
  cc.lCustData = 1234;
  cc.lpfnHook = testHook;
  return cc;
}

TEST(ColourChooser, FieldsBoxesAndTheCustomColoursWorkTogether) {
  COLORREF custom[16]{};
  CHOOSECOLORW cc = request(custom, CC_FULLOPEN);
  hookSaw.clear();
  keepOpen = 1;
  static std::vector<std::vector<int>> seen;
  seen.clear();
  script = [](HWND d) {
    seen.push_back(fields(d));                  // red as given
    SetDlgItemInt(d, COLOR_GREEN, 255, FALSE);  // typing: red and green make yellow
    seen.push_back(fields(d));
    SetDlgItemInt(d, COLOR_LUM, 60, FALSE);  // a darker yellow from the luminosity
    seen.push_back(fields(d));
    SendMessageW(d, RegisterWindowMessageW(SETRGBSTRINGW), 0, LPARAM(RGB(0, 0, 255)));
    seen.push_back(fields(d));
    command(d, COLOR_ADD);  // blue into custom colour 0
    RECT r;
    GetClientRect(GetDlgItem(d, COLOR_BOX1), &r);
    click(d, COLOR_BOX1, int(r.right) / 16, int(r.bottom) * 11 / 12);  // row 6, column 1: black
    seen.push_back(fields(d));
    command(d, COLOR_ADD);  // black into custom colour 1
    command(d, IDOK);       // refused once by the hook
    EXPECT_TRUE(IsWindow(d));
    SetDlgItemInt(d, COLOR_RED, 300, FALSE);  // past the range: the field's value is capped
    command(d, IDOK);
  };
  ASSERT_TRUE(ChooseColorW(&cc));
  std::vector<std::vector<int>> want = {{0, 240, 120, 255, 0, 0},
                                        {40, 240, 120, 255, 255, 0},
                                        {40, 240, 60, 128, 128, 0},
                                        {160, 240, 120, 0, 0, 255},
                                        {160, 0, 0, 0, 0, 0}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(custom[0], RGB(0, 0, 255));
  EXPECT_EQ(custom[1], RGB(0, 0, 0));
  EXPECT_EQ(cc.rgbResult, RGB(255, 0, 0));
  EXPECT_EQ(hookSaw.size(), 3u);  // WM_INITDIALOG and the OK message twice
}

TEST(ColourChooser, CancelLeavesTheColourAndTheHalfDialogOpensOnRequest) {
  COLORREF custom[16]{};
  CHOOSECOLORW cc = request(custom, 0);
  script = [](HWND d) {
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, COLOR_RAINBOW)));  // opened half
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, COLOR_MIX)));
    command(d, COLOR_MIX);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(d, COLOR_RAINBOW)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, COLOR_MIX)));
    RECT r;
    GetClientRect(GetDlgItem(d, COLOR_RAINBOW), &r);
    click(d, COLOR_RAINBOW, 0, 0);  // hue 0, full saturation, same luminosity
    EXPECT_EQ(field(d, COLOR_HUE), 0);
    EXPECT_EQ(field(d, COLOR_SAT), 240);
    command(d, IDCANCEL);
  };
  EXPECT_FALSE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(255, 0, 0));
  cc = request(custom, CC_PREVENTFULLOPEN);
  script = [](HWND d) {
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, COLOR_MIX)));
    command(d, IDCANCEL);
  };
  EXPECT_FALSE(ChooseColorW(&cc));
  // A request that is too short or names a stale owner fails without a dialog.
  cc.lStructSize = 8;
  EXPECT_FALSE(ChooseColorW(&cc));
  cc = request(custom, 0);
  cc.hwndOwner = HWND(0x7FFFFF00u);
  EXPECT_FALSE(ChooseColorW(&cc));
}

// A caller's template holding some of the chooser's controls and its own: the chooser drives
// the ones that are there.
TEST(ColourChooser, ACallersTemplateGetsTheChoosersBehaviourById) {
  std::vector<uint8_t> b;
  auto word = [&](unsigned w) { b.push_back(uint8_t(w)), b.push_back(uint8_t(w >> 8)); };
  auto dword = [&](DWORD d) { word(d & 0xFFFF), word(d >> 16); };
  auto text = [&](const std::u16string& s) {
    for (char16_t c : s) word(c);
    word(0);
  };
  auto item = [&](DWORD style, int x, int y, int cx, int cy, int id, unsigned cls, const std::u16string& t) {
    while (b.size() % 4) b.push_back(0);
    dword(style | WS_CHILD | WS_VISIBLE), dword(0);
    word(unsigned(x)), word(unsigned(y)), word(unsigned(cx)), word(unsigned(cy)), word(unsigned(id));
    word(0xFFFF), word(cls);
    text(t);
    word(0);
  };
  dword(WS_POPUP | WS_CAPTION | DS_SETFONT), dword(0);
  word(5), word(0), word(0), word(200), word(80), word(0), word(0);
  text(u"Kinds of data");
  word(8);
  text(u"DejaVu Sans");
  item(CBS_DROPDOWNLIST | WS_TABSTOP, 4, 4, 100, 60, 600, 0x85, u"");
  item(WS_BORDER | ES_NUMBER, 4, 24, 30, 12, COLOR_RED, 0x81, u"");
  item(WS_BORDER | ES_NUMBER, 40, 24, 30, 12, COLOR_GREEN, 0x81, u"");
  item(WS_BORDER | ES_NUMBER, 76, 24, 30, 12, COLOR_BLUE, 0x81, u"");
  item(BS_DEFPUSHBUTTON, 4, 60, 40, 14, IDOK, 0x80, u"OK");
  kalo::wl::addDialogResource(nullptr, MAKEINTATOM(1006), b.data(), b.size());
  COLORREF custom[16]{};
  CHOOSECOLORW cc = request(custom, CC_ENABLETEMPLATE | CC_FULLOPEN);
  cc.lpTemplateName = MAKEINTATOM(1006);
  cc.rgbResult = RGB(10, 20, 30);
  script = [](HWND d) {
    EXPECT_EQ(field(d, COLOR_GREEN), 20);
    EXPECT_TRUE(IsWindow(GetDlgItem(d, 600)));
    SetDlgItemInt(d, COLOR_BLUE, 99, FALSE);
    command(d, IDOK);
  };
  ASSERT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(10, 20, 99));
}

TEST(ColourChooser, TheWholeDialogLooksAsItShould) {
  COLORREF custom[16] = {RGB(255, 0, 0), RGB(0, 128, 0), RGB(0, 0, 255)};
  CHOOSECOLORW cc = request(custom, CC_FULLOPEN);
  cc.rgbResult = RGB(0, 128, 128);
  script = [](HWND d) {
    pumpAll();
    expectGolden(d, "colorchooser");
    command(d, IDCANCEL);
  };
  ChooseColorW(&cc);
}

}  // namespace
