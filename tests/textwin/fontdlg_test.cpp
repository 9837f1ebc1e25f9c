// The text windows' font dialog headless, driven from inside its modal loop: the character-cell
// window is offered fixed-pitch faces only and no default-font box; Apply gives the window its
// font at once and Cancel keeps it; the default-font box is cleared by a change of the user's and
// refilled from DefaultFont by a click, and the flag follows it on OK.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "kalo/cellwin.h"
#include "kalo/fontdlg.h"
#include "kalo/panekit.h"
#include "wl_test_kit.h"

namespace {

using namespace kalo::tw;

bool processReady() {
  static bool ready = [] {
    char tmpl[] = "/tmp/kalo-fontdlg-XXXXXX";
    setenv("XDG_CONFIG_HOME", mkdtemp(tmpl), 1);
    return InitializeProcess() == 0 && RegisterAplClasses() == 0 && RegisterKeyboardClasses() == 0;
  }();
  return ready;
}

// Runs fn once, from the dialog's modal loop, soon after it opens.
std::function<void()> pending;
void later(std::function<void()> fn) {
  pending = std::move(fn);
  SetTimer(HWND{}, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(HWND{}, id);
    auto f = std::move(pending);
    pending = nullptr;
    if (f) f();
  });
}

HWND openDialog() {
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(w); w = GetWindow(w, GW_HWNDNEXT)) {
    WCHAR buf[16] = {};
    GetWindowTextW(w, buf, 16);
    if (IsWindowVisible(w) && std::u16string(buf) == u"Font") return w;
  }
  return HWND{};
}

std::u16string itemText(HWND dlg, int id, int i) {
  WCHAR buf[64] = {};
  SendDlgItemMessageW(dlg, id, LB_GETTEXT, WPARAM(i), LPARAM(buf));
  return buf;
}

void choose(HWND dlg, int list, int index) {
  SendDlgItemMessageW(dlg, list, LB_SETCURSEL, WPARAM(index), 0);
  SendMessageW(dlg, WM_COMMAND, WPARAM(unsigned(list) | (unsigned(LBN_SELCHANGE) << 16)),
               LPARAM(uint32_t(GetDlgItem(dlg, list))));
}

int sizeIndex(HWND dlg, const std::u16string& points) {
  return int(SendDlgItemMessageW(dlg, cmb3, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(points.c_str())));
}

LOGFONTW fontOf(HWND w) {
  LOGFONTW lf{};
  GetObjectW(toObj(HFONT(uint32_t(SendMessageW(w, WM_GETFONT, 0, 0)))), sizeof lf, &lf);
  return lf;
}

TEST(TextFontDialog, TheCellWindowIsOfferedFixedPitchFacesAndKeepsAnAppliedFontOnCancel) {
  ASSERT_TRUE(processReady());
  installTextProc();
  HWND w = CreateWindowExW(0, u"KALO Text Class", u"cells", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100, HWND{}, 0,
                           CodeDllInstance, nullptr);
  ASSERT_TRUE(uint32_t(w));
  static std::vector<std::u16string> faces;
  static bool box = true;
  later([] {
    HWND d = openDialog();
    ASSERT_TRUE(uint32_t(d));
    faces.clear();
    LRESULT n = SendDlgItemMessageW(d, cmb1, LB_GETCOUNT, 0, 0);
    for (int i = 0; i < int(n); ++i) faces.push_back(itemText(d, cmb1, i));
    box = uint32_t(GetDlgItem(d, kUseDefaultFontBox)) != 0;
    choose(d, cmb3, sizeIndex(d, u"20"));
    SendMessageW(d, WM_COMMAND, psh3, 0);  // Apply
    SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(FontDlg(w, nullptr), 1);
  // The pinned faces' only monospaced family, and fontconfig's generic one.
  EXPECT_EQ(faces, (std::vector<std::u16string>{u"DejaVu Sans Mono", u"Monospace"}));
  EXPECT_FALSE(box);
  EXPECT_EQ(fontOf(w).lfHeight, -27);  // 20 points at 96 dpi, applied before the Cancel
  uint16_t cw = 0, ch = 0;
  SendMessageW(w, TW_GETCELLSIZE, WPARAM(&cw), LPARAM(&ch));
  EXPECT_GT(ch, 27);

  // The font command saves the chosen font for the next window.
  later([] {
    HWND d = openDialog();
    choose(d, cmb3, sizeIndex(d, u"12"));
    SendMessageW(d, WM_COMMAND, IDOK, 0);
  });
  SendMessageW(w, WM_COMMAND, kTextFontCommand, 0);
  LOGFONTA saved{};
  uint32_t len = sizeof saved;
  ASSERT_EQ(ReadOption("AP 124", nullptr, "Logical Font", &saved, &len), 0);
  EXPECT_EQ(saved.lfHeight, -16);
  EXPECT_STREQ(saved.lfFaceName, "DejaVu Sans Mono");
  HWND next = CreateWindowExW(0, u"KALO Text Class", u"cells", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, HWND{}, 0,
                              CodeDllInstance, nullptr);
  EXPECT_EQ(fontOf(next).lfHeight, -16);
  DestroyWindow(next);
  DestroyWindow(w);
}

TEST(TextFontDialog, TheDefaultFontBoxFollowsTheUsersChangesAndSetsTheFlagOnOk) {
  ASSERT_TRUE(processReady());
  HWND w = CreateWindowExW(0, u"Edit", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 50, HWND{}, 0, nullptr, nullptr);
  SetPropA(w, "KALO Property - Window Type", reinterpret_cast<HANDLE>(1));
  int32_t useDefault = 1;
  static bool checkedAtStart, clearedByChange, checkedByClick, helpShown;
  static int sizeAfterClick, proportional;
  later([] {
    HWND d = openDialog();
    ASSERT_TRUE(uint32_t(d));
    LRESULT n = SendDlgItemMessageW(d, cmb1, LB_GETCOUNT, 0, 0);
    proportional = int(n);
    checkedAtStart = IsDlgButtonChecked(d, kUseDefaultFontBox) == BST_CHECKED;
    choose(d, cmb3, sizeIndex(d, u"16"));
    clearedByChange = IsDlgButtonChecked(d, kUseDefaultFontBox) == BST_UNCHECKED;
    SendDlgItemMessageW(d, kUseDefaultFontBox, BM_CLICK, 0, 0);
    checkedByClick = IsDlgButtonChecked(d, kUseDefaultFontBox) == BST_CHECKED;
    sizeAfterClick = int(SendDlgItemMessageW(d, cmb3, LB_GETCURSEL, 0, 0));
    HWND box = GetDlgItem(d, kUseDefaultFontBox);
    HELPINFO help{sizeof help, HELPINFO_WINDOW, kUseDefaultFontBox, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(box))),
                  0,           POINT{}};
    SendMessageW(d, WM_HELP, 0, LPARAM(&help));
    for (HWND t = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(t); t = GetWindow(t, GW_HWNDNEXT)) {
      WCHAR cls[64] = {};
      GetClassNameW(t, cls, 64);
      if (IsWindowVisible(t) && std::u16string(cls) == u"KALO Context Help Class") helpShown = true;
    }
    SendMessageW(d, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(FontDlg(w, &useDefault), 0);
  EXPECT_TRUE(checkedAtStart);
  EXPECT_TRUE(clearedByChange);
  EXPECT_TRUE(checkedByClick);  // the lists refilled by the click did not clear it again
  EXPECT_TRUE(helpShown);
  EXPECT_GT(proportional, 1);  // other windows are offered every face
  int points = (std::abs(int(SettingsBlock->DefaultFont.lfHeight)) * 72 + 48) / 96;
  static const int kSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};
  int nearest = 0;
  for (int i = 0; i < 16; ++i)
    if (std::abs(kSizes[i] - points) < std::abs(kSizes[nearest] - points)) nearest = i;
  EXPECT_EQ(sizeAfterClick, nearest);
  EXPECT_EQ(useDefault, 1);

  // A change of size then OK: the flag goes off.
  later([] {
    HWND d = openDialog();
    choose(d, cmb3, sizeIndex(d, u"24"));
    SendMessageW(d, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(FontDlg(w, &useDefault), 0);
  EXPECT_EQ(useDefault, 0);
  EXPECT_EQ(fontOf(w).lfHeight, -32);
  DestroyWindow(w);
}

}  // namespace
