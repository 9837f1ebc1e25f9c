// The colour services, the colour dialog, the F Keys dialog, help and the logo box, driven
// headless: what each command leaves in the caller's table, the options and the shared words.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../common/child.h"
#include "kalo/cdr.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

void pump() {
  MSG m;
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

std::function<void()> pending;
void later(int ms, std::function<void()> fn) {
  pending = std::move(fn);
  SetTimer(HWND{}, 0, UINT(ms), [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(HWND{}, id);
    auto f = std::move(pending);
    pending = nullptr;
    if (f) f();
  });
}

// A host-form CDR scalar or vector of one type.
std::vector<uint8_t> item(int type, int rank, const void* data, size_t bytes, uint32_t count = 1) {
  std::vector<uint8_t> b(16 + size_t(rank) * 4 + ((bytes + 15) & ~size_t(15)) + 16);
  FillCdrHeader(b.data(), uint32_t(b.size()), count, type, rank);
  std::memcpy(b.data() + 16 + size_t(rank) * 4, data, bytes);
  return b;
}

TEST(ColourServices, IntegerFromScalarTakesOnlyOneIntegralNumber) {
  int32_t i = -7;
  double whole = 42, fraction = 2.5, huge = 3e9;
  double cmplxWhole[2] = {9, 0}, cmplxImag[2] = {9, 1};
  uint8_t bit = 0x80;
  char ch = 'a';
  struct Case {
    std::vector<uint8_t> cdr;
    int rc;
    int32_t value;
  } cases[] = {
      {item(CDR_INT, 0, &i, 4), 0, -7},          {item(CDR_INT, 1, &i, 4), 0, -7},
      {item(CDR_BOOL, 0, &bit, 1), 0, 1},        {item(CDR_REAL, 0, &whole, 8), 0, 42},
      {item(CDR_REAL, 0, &fraction, 8), 1, 0},   {item(CDR_REAL, 0, &huge, 8), 1, 0},
      {item(CDR_CMPX, 0, cmplxWhole, 16), 0, 9}, {item(CDR_CMPX, 0, cmplxImag, 16), 1, 0},
      {item(CDR_CHAR1, 0, &ch, 1), 1, 0},        {item(CDR_INT, 2, &i, 4), 1, 0},
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    int32_t out = 0;
    EXPECT_EQ(IntegerFromScalar(cases[k].cdr.data(), &out), cases[k].rc) << "case " << k;
    if (cases[k].rc == 0) {
      EXPECT_EQ(out, cases[k].value) << "case " << k;
    }
  }
}

HWND topWindow(const char16_t* title = u"top") {
  static bool reg = [] {
    WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW,    0,      0, nullptr, nullptr, nullptr,
                   HBRUSH{},  nullptr, u"Pk Colours Top", nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(reg);
  return CreateWindowExW(0, u"Pk Colours Top", title, WS_OVERLAPPED, 0, 0, 300, 200, HWND{}, 0, nullptr, nullptr);
}

struct Process {
  testproc::Scratch scratch{"pc", "pc", ""};
  Process() {
    scratch.use_here();
    setenv("XDG_CONFIG_HOME", scratch.dir().c_str(), 1);
    EXPECT_EQ(InitializeProcess(), 0);
    InitializeGuiEnvironment();
    kalo::wl::registerStandardControls();
    InitCommonControls();
  }
  ~Process() { ReleaseProcess(); }
};

TEST(ColourServices, ControlColoursGoToTheControlAndKeepItsVisibility) {
  Process p;
  HWND top = topWindow();
  HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD, 0, 0, 100, 100, top, 1, nullptr, nullptr);
  HWND tree = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, top, 2, nullptr, nullptr);
  ASSERT_TRUE(uint32_t(list) && uint32_t(tree));
  SetWindowTextColor(list, RGB(1, 2, 3));
  EXPECT_EQ(COLORREF(SendMessageW(list, LVM_GETTEXTCOLOR, 0, 0)), RGB(1, 2, 3));
  EXPECT_FALSE(GetWindowLongPtrW(list, GWL_STYLE) & WS_VISIBLE);  // shown to repaint, then hidden again
  SetWindowBkColor(list, COLORREF(-1));
  EXPECT_EQ(COLORREF(SendMessageW(list, LVM_GETBKCOLOR, 0, 0)), GetSysColor(COLOR_WINDOW));
  SetWindowBkColor(tree, COLORREF(-1));  // a tree view takes -1 as given: its default colour
  EXPECT_EQ(COLORREF(SendMessageW(tree, TVM_GETBKCOLOR, 0, 0)), COLORREF(-1));
  EXPECT_TRUE(GetWindowLongPtrW(tree, GWL_STYLE) & WS_VISIBLE);  // kept though its window is hidden

  SetPropA(tree, "KALO Property - Back Color Name", strdup("rose"));
  EXPECT_EQ(SetBackColorProperty(RGB(10, 20, 30), tree), 0);
  EXPECT_EQ(uint32_t(uintptr_t(GetPropA(tree, "KALO Property - Back Color"))), 0xFF000000u | RGB(10, 20, 30));
  EXPECT_NE(GetPropA(tree, "KALO Property - Back Brush"), nullptr);
  EXPECT_EQ(GetPropA(tree, "KALO Property - Back Color Name"), nullptr);
  EXPECT_EQ(COLORREF(SendMessageW(tree, TVM_GETBKCOLOR, 0, 0)), RGB(10, 20, 30));
  // Black is kept as a colour, not as "unset".
  EXPECT_EQ(SetTextColorProperty(tree, RGB(0, 0, 0)), 0);
  EXPECT_EQ(uint32_t(uintptr_t(GetPropA(tree, "KALO Property - Text Color"))), 0xFF000000u);
  EXPECT_EQ(COLORREF(SendMessageW(tree, TVM_GETTEXTCOLOR, 0, 0)), RGB(0, 0, 0));
  DestroyWindow(top);
}

// The kinds of data of a test window: background, text and comments.
ColorEntry defaults[] = {{"Background", RGB(255, 255, 255), "", 0},
                         {"Text", RGB(0, 0, 0), "Text sample", 0},
                         {"Comments", RGB(0, 128, 0), "⍝ a comment", 0},
                         {nullptr, 0, nullptr, 0}};

HWND colourDialog() {
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(w); w = GetWindow(w, GW_HWNDNEXT))
    if (IsWindowVisible(w) && uint32_t(GetDlgItem(w, 600)) && uint32_t(GetDlgItem(w, 721))) return w;
  return HWND{};
}

void setRgb(HWND d, int r, int g, int b) {
  SetDlgItemInt(d, COLOR_RED, UINT(r), FALSE);
  SetDlgItemInt(d, COLOR_GREEN, UINT(g), FALSE);
  SetDlgItemInt(d, COLOR_BLUE, UINT(b), FALSE);
  pump();  // the sample takes the fields once the chooser has followed them
}

void choose(HWND d, int k) {
  SendDlgItemMessageW(d, 600, CB_SETCURSEL, WPARAM(k), 0);
  SendMessageW(d, WM_COMMAND, MAKEWPARAM(600, CBN_SELCHANGE), LPARAM(uint32_t(GetDlgItem(d, 600))));
}

void click(HWND d, int id) {
  SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(uint32_t(GetDlgItem(d, id))));
}

TEST(ColourDialog, ApplyWritesTheTableAndDefaultResetsTheWorkingCopy) {
  Process p;
  HWND top = topWindow();
  HWND target = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, top, 32776, nullptr, nullptr);
  ColorEntry table[4];
  std::memcpy(table, defaults, sizeof table);
  int print = 0;
  static ColorEntry* seen;
  static std::string entries, caption;
  static int reverseEnabled;
  seen = table;
  later(30, [] {
    HWND d = colourDialog();
    ASSERT_TRUE(uint32_t(d));
    char buf[64] = {};
    GetWindowTextA(d, buf, 64);
    caption = buf;
    int n = int(SendDlgItemMessageW(d, 600, CB_GETCOUNT, 0, 0));
    entries = std::to_string(n);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(d, COLOR_MIX)));
    reverseEnabled = IsWindowEnabled(GetDlgItem(d, 31416));  // entry 0 has no reverse video
    choose(d, 2);
    setRgb(d, 200, 10, 20);
    CheckDlgButton(d, 31416, BST_CHECKED);
    click(d, 31416);
    CheckDlgButton(d, 31415, BST_CHECKED);
    click(d, 603);  // Apply
    EXPECT_EQ(seen[2].color, RGB(200, 10, 20));
    EXPECT_EQ(seen[2].reverse, 1u);
    choose(d, 1);
    setRgb(d, 1, 2, 3);
    click(d, 604);  // Default: the working copy only
    EXPECT_EQ(seen[1].color, RGB(0, 0, 0));
    click(d, IDCANCEL);
  });
  EXPECT_EQ(ColorDlg(target, table, defaults, &print, 0, nullptr), 0);
  pump();
  EXPECT_EQ(caption, "Color");
  EXPECT_EQ(entries, "3");
  EXPECT_EQ(reverseEnabled, 0);
  EXPECT_EQ(print, 1);
  EXPECT_EQ(table[2].color, RGB(200, 10, 20));
  EXPECT_EQ(table[1].color, RGB(0, 0, 0));  // Default was never applied
  DestroyWindow(top);
}

TEST(ColourDialog, AnInheritedBackgroundCannotBeEditedOrReset) {
  Process p;
  HWND top = topWindow();
  HWND target = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, top, 32776, nullptr, nullptr);
  ColorEntry table[4];
  std::memcpy(table, defaults, sizeof table);
  table[0].color = RGB(9, 9, 9);
  static std::string caption;
  static int fieldsEnabled;
  later(30, [] {
    HWND d = colourDialog();
    ASSERT_TRUE(uint32_t(d));
    char buf[64] = {};
    GetWindowTextA(d, buf, 64);
    caption = buf;
    fieldsEnabled = IsWindowEnabled(GetDlgItem(d, COLOR_RED));
    click(d, 604);
    click(d, 603);
    click(d, IDCANCEL);
  });
  ColorDlg(target, table, defaults, nullptr, 1, nullptr);
  pump();
  EXPECT_EQ(caption, "Color - Background inherited");
  EXPECT_EQ(fieldsEnabled, 0);
  EXPECT_EQ(table[0].color, RGB(9, 9, 9));
  DestroyWindow(top);
}

TEST(ColourDialog, AWindowListColoursTheListedWindowsAndSkipsWhatIsNotAHandle) {
  Process p;
  HWND top = topWindow();
  HWND target = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, top, 32776, nullptr, nullptr);
  HWND other = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, top, 7, nullptr, nullptr);
  // (first item, the other window's handle, 2.5): from the second item on.
  int32_t first = 0, h = int32_t(uint32_t(other));
  double fraction = 2.5;
  std::vector<std::vector<uint8_t>> items = {item(CDR_INT, 0, &first, 4), item(CDR_INT, 0, &h, 4),
                                             item(CDR_REAL, 0, &fraction, 8)};
  size_t total = 16 + 16 + 16;
  for (auto& i : items) total += i.size();
  std::vector<uint8_t> list(total);
  FillCdrHeader(list.data(), uint32_t(total), 3, CDR_NESTED, 1);
  uint32_t at = 32, offsets[3];
  for (size_t k = 0; k < 3; ++k) {
    offsets[k] = at;
    std::memcpy(list.data() + at, items[k].data(), items[k].size());
    at += uint32_t(items[k].size());
  }
  std::memcpy(list.data() + 20, offsets, sizeof offsets);
  ColorEntry table[4];
  std::memcpy(table, defaults, sizeof table);
  static int printShown;
  later(30, [] {
    HWND d = colourDialog();
    ASSERT_TRUE(uint32_t(d));
    printShown = IsWindowVisible(GetDlgItem(d, 31415));
    choose(d, 0);
    setRgb(d, 50, 60, 70);
    click(d, 603);
    click(d, IDCANCEL);
  });
  ColorDlg(target, table, defaults, nullptr, 0, list.data());
  pump();
  EXPECT_EQ(printShown, 0);
  EXPECT_EQ(table[0].color, RGB(255, 255, 255));  // the caller's table stays
  for (HWND w : {target, other}) {
    EXPECT_EQ(uint32_t(uintptr_t(GetPropA(w, "KALO Property - Back Color"))), 0xFF000000u | RGB(50, 60, 70));
    EXPECT_EQ(uint32_t(uintptr_t(GetPropA(w, "KALO Property - Text Color"))), 0xFF000000u | RGB(0, 0, 0));
  }
  DestroyWindow(top);
}

TEST(ColourDialog, CustomColoursAreSharedSavedAndChosenFromTheBox) {
  Process p;
  HWND top = topWindow();
  HWND target = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, top, 32776, nullptr, nullptr);
  ColorEntry table[4];
  std::memcpy(table, defaults, sizeof table);
  static int red;
  later(30, [] {
    HWND d = colourDialog();
    ASSERT_TRUE(uint32_t(d));
    choose(d, 1);
    // The second cell of the first row, then Add: the colour goes there.
    HWND box = GetDlgItem(d, COLOR_CUSTOM1);
    RECT rc;
    GetClientRect(box, &rc);
    SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rc.right / 8 + 2, 2));
    setRgb(d, 11, 22, 33);
    click(d, COLOR_ADD);
    // Choosing the cell puts its colour in the chooser's fields.
    SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    SendMessageW(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(rc.right / 8 + 2, 2));
    red = int(GetDlgItemInt(d, COLOR_RED, nullptr, FALSE));
    click(d, IDCANCEL);
  });
  ColorDlg(target, table, defaults, nullptr, 0, nullptr);
  pump();
  EXPECT_EQ(SharedCustomColors()[1], RGB(11, 22, 33));
  EXPECT_EQ(red, 11);
  COLORREF saved[16] = {};
  uint32_t length = sizeof saved;
  ASSERT_EQ(ReadOption("Color Dialog", nullptr, "Custom Colors", saved, &length), 0);
  EXPECT_EQ(saved[1], RGB(11, 22, 33));
  DestroyWindow(top);
}

std::string keyText(HWND d, int k) {
  char buf[300] = {};
  GetWindowAplText(GetDlgItem(d, 201 + k), buf, sizeof buf);
  return buf;
}

TEST(FKeysDialog, SaveUndoAndDefaultWorkOnTheWorkingCopy) {
  Process p;
  HWND top = topWindow();
  HWND d = CreateDialogParamA(ResourceDllInstance, reinterpret_cast<LPCSTR>(uintptr_t(1018)), top, FKeysDlgProc,
                              LPARAM(uint32_t(top)));
  ASSERT_TRUE(uint32_t(d));
  SetSharedWindow(&SettingsBlock->FKeysDlg, d);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 10)));
  std::string f1 = SettingsBlock->InUseFKeys[0][0] + 4;
  EXPECT_EQ(keyText(d, 0), f1);

  SetWindowAplText(GetDlgItem(d, 201), "⎕WA");
  SendMessageW(d, WM_COMMAND, MAKEWPARAM(201, EN_CHANGE), LPARAM(uint32_t(GetDlgItem(d, 201))));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 10)));
  click(d, 14);  // Shift: the Base text is kept in the working copy
  SetWindowAplText(GetDlgItem(d, 203), ")SI");
  click(d, 13);
  EXPECT_EQ(keyText(d, 0), "⎕WA");
  EXPECT_EQ(std::string(SettingsBlock->InUseFKeys[0][0] + 4), f1);  // nothing saved yet

  click(d, 11);  // Undo: the keys saved last, in the Base state
  EXPECT_EQ(keyText(d, 0), f1);
  EXPECT_EQ(IsDlgButtonChecked(d, 13), UINT(BST_CHECKED));

  click(d, 14);
  SetWindowAplText(GetDlgItem(d, 203), ")SI");
  CheckDlgButton(d, 103, BST_CHECKED);
  click(d, 10);  // Save
  EXPECT_STREQ(SettingsBlock->InUseFKeys[1][2] + 4, ")SI");
  uint32_t flag;
  std::memcpy(&flag, SettingsBlock->InUseFKeys[1][2], 4);
  EXPECT_EQ(flag, 1u);
  char stored[260] = {};
  uint32_t length = sizeof stored;
  ASSERT_EQ(ReadOption("Keyboard Handler", "F Keys", "Shift F2", stored, &length), 0);
  EXPECT_STREQ(stored + 4, ")SI");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 10)));

  click(d, 12);  // Default: shown, not saved
  EXPECT_EQ(keyText(d, 0), std::string(DefaultFKeys[0][0] + 4));
  EXPECT_STREQ(SettingsBlock->InUseFKeys[1][2] + 4, ")SI");
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, 10)));

  click(d, IDCANCEL);
  EXPECT_FALSE(IsWindow(d));
  EXPECT_EQ(SettingsBlock->FKeysDlg, 0u);
  DestroyWindow(top);
}

TEST(Help, MenuHelpFindsTheCommandsContextAndDialogHelpItsOwnersLibrary) {
  Process p;
  std::string bin = p.scratch.dir() + "/bin", log = p.scratch.dir() + "/opened";
  mkdir(bin.c_str(), 0700);
  {
    std::ofstream sh(bin + "/xdg-open");
    sh << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << log << "'\n";
  }
  chmod((bin + "/xdg-open").c_str(), 0700);
  std::ofstream(bin + "/session.chm") << "help";
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

  HWND top = topWindow();
  HELPINFO none{sizeof(HELPINFO), HELPINFO_MENUITEM, 9999, nullptr, 0, {}};
  EXPECT_EQ(ShowMenuHelp(top, 1009, "session.chm", &none), 0);
  HELPINFO find{sizeof(HELPINFO), HELPINFO_MENUITEM, 1730, nullptr, 0, {}};
  EXPECT_NE(ShowMenuHelp(top, 1009, "session.chm", &find), 0);
  // Topic, then contents: the viewer is asked twice for the file.
  EXPECT_TRUE(testproc::wait_until(
      [&] { return testproc::read_file(log) == bin + "/session.chm\n" + bin + "/session.chm\n"; }));

  SetPropA(top, "KALO Property - Help Library", const_cast<char*>("session.chm"));
  HWND owned = CreateWindowExW(0, u"Pk Colours Top", u"", WS_POPUP, 0, 0, 10, 10, top, 0, nullptr, nullptr);
  HWND child = CreateWindowExW(0, u"Pk Colours Top", u"", WS_CHILD, 0, 0, 10, 10, owned, 0, nullptr, nullptr);
  EXPECT_EQ(ShowDialogHelp(child, 5), 1);  // up through the parent, then its owner
  EXPECT_TRUE(testproc::wait_until([&] { return testproc::read_file(log).size() == 4 * (bin.size() + 13); }));
  RemovePropA(top, "KALO Property - Help Library");

  static std::string boxText;
  SetTimer(HWND{}, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(HWND{}, id);
    for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(w); w = GetWindow(w, GW_HWNDNEXT)) {
      char buf[64] = {};
      GetWindowTextA(w, buf, 64);
      if (IsWindowVisible(w) && std::string(buf) == "KALO Error Message") boxText = buf;
    }
    kalo::wl::injectKey(true, VK_RETURN, 0, U'\r');
  });
  EXPECT_EQ(ShowDialogHelp(owned, 5), 1);
  EXPECT_EQ(boxText, "KALO Error Message");
  setenv("PATH", oldPath.c_str(), 1);
  DestroyWindow(top);
}

TEST(Help, TheLogoBoxClosesItselfOnlyWhenAsked) {
  Process p;
  HWND top = topWindow();
  EXPECT_EQ(ProductInfo(top, 1), 0);  // returns once its 3-second timer has closed it
  static int stillOpen;
  later(3300, [] {
    for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(w); w = GetWindow(w, GW_HWNDNEXT)) {
      char buf[64] = {};
      GetWindowTextA(w, buf, 64);
      if (IsWindowVisible(w) && std::string(buf) == "About KALO") {
        ++stillOpen;
        SendMessageW(w, WM_COMMAND, IDOK, 0);
      }
    }
  });
  EXPECT_EQ(ProductInfo(top, 0), 0);
  EXPECT_EQ(stillOpen, 1);
  DestroyWindow(top);
}

}  // namespace
