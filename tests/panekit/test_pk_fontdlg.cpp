// The default-font dialog driven by injected keys: OK and Apply take the chosen font into
// DefaultFont, save it and tell the top-level windows; Cancel changes nothing; a second call
// while the dialog is open only brings it to the front.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "../common/child.h"
#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

void key(UINT vk, char32_t ch = 0) {
  kalo::wl::injectKey(true, vk, 0, ch);
  kalo::wl::injectKey(false, vk, 0, 0);
}
// Keys reach the window that has the focus when they are injected: each is handled through the
// dialog before the next goes in.
void press(UINT vk, char32_t ch = 0, int times = 1) {
  HWND dlg = HWND(SettingsBlock->DefaultFontDlg);
  for (int i = 0; i < times; ++i) {
    key(vk, ch);
    MSG m;
    while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE))
      if (!IsDialogMessageW(dlg, &m)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
  }
}

// Runs fn once, from the modal loop, after ms.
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

int announced = 0;
LRESULT topProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (SettingsBlock && m == SettingsBlock->WM_DEFAULTFONTCHANGE) ++announced;
  return DefWindowProcW(w, m, wp, lp);
}

void pump() {
  MSG m;
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

int topLevelTitled(const std::u16string& title) {
  int n = 0;
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(w); w = GetWindow(w, GW_HWNDNEXT)) {
    WCHAR buf[64] = {};
    GetWindowTextW(w, buf, 64);
    if (IsWindowVisible(w) && buf == title) ++n;
  }
  return n;
}

LOGFONTA saved() {
  LOGFONTA lf{};
  uint32_t len = sizeof lf;
  EXPECT_EQ(ReadOption("Font Settings", nullptr, "Default Proportional Font", &lf, &len), 0);
  return lf;
}

TEST(DefaultFontDialog, OkAndApplyTakeTheFontAndCancelChangesNothing) {
  testproc::Scratch scratch{"pd", "pd", ""};
  scratch.use_here();
  setenv("XDG_CONFIG_HOME", scratch.dir().c_str(), 1);
  ASSERT_EQ(InitializeProcess(), 0);
  WNDCLASSEXW wc{sizeof wc, 0, topProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"Pk Font Top", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND top = CreateWindowExW(0, u"Pk Font Top", u"top", WS_OVERLAPPED, 0, 0, 50, 50, HWND{}, 0, nullptr, nullptr);

  // OK: DejaVu Serif, Bold, 14 points, chosen in the three lists in turn.
  static int nested;
  static std::u16string title;
  later(20, [] {
    HWND d = HWND(SettingsBlock->DefaultFontDlg);
    WCHAR buf[64] = {};
    GetWindowTextW(d, buf, 64);
    title = buf;
    nested = DefFontDlg();
    LRESULT serif = SendDlgItemMessageW(d, cmb1, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(u"DejaVu Serif"));
    press(VK_HOME);
    press(VK_DOWN, 0, int(serif));
    press(VK_TAB);
    press(VK_HOME);
    press(VK_DOWN, 0, 2);  // Regular, Italic, Bold
    press(VK_TAB);
    press(VK_HOME);
    press(VK_DOWN, 0, 5);  // 8 9 10 11 12 14
    press(VK_RETURN, U'\r');
  });
  EXPECT_EQ(DefFontDlg(), 0);
  pump();
  EXPECT_EQ(title, u"Default Font");
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(SettingsBlock->DefaultFontDlg, 0u);
  EXPECT_STREQ(SettingsBlock->DefaultFont.lfFaceName, "DejaVu Serif");
  EXPECT_EQ(SettingsBlock->DefaultFont.lfWeight, FW_BOLD);
  EXPECT_EQ(SettingsBlock->DefaultFont.lfItalic, 0);
  EXPECT_EQ(SettingsBlock->DefaultFont.lfHeight, -19);  // 14 points at 96 dpi
  LOGFONTA chosen = SettingsBlock->DefaultFont, stored = saved();
  EXPECT_EQ(std::memcmp(&chosen, &stored, sizeof chosen), 0);
  EXPECT_EQ(announced, 1);

  // Cancel after moving around: nothing taken, saved or announced.
  static int openDialogs;
  later(20, [] {
    openDialogs = topLevelTitled(u"Default Font");
    press(VK_END);
    press(VK_ESCAPE);
  });
  EXPECT_EQ(DefFontDlg(), 1);
  pump();
  EXPECT_EQ(openDialogs, 1);  // the nested call above opened no second dialog either
  EXPECT_EQ(std::memcmp(&chosen, &SettingsBlock->DefaultFont, sizeof chosen), 0);
  stored = saved();
  EXPECT_EQ(std::memcmp(&chosen, &stored, sizeof chosen), 0);
  EXPECT_EQ(announced, 1);

  // Apply then Cancel: the dialog opens on the font taken before, Apply takes Regular at once.
  static std::u16string shownFace;
  later(20, [] {
    HWND d = HWND(SettingsBlock->DefaultFontDlg);
    WCHAR buf[64] = {};
    SendDlgItemMessageW(d, cmb1, LB_GETTEXT, WPARAM(SendDlgItemMessageW(d, cmb1, LB_GETCURSEL, 0, 0)), LPARAM(buf));
    shownFace = buf;
    press(VK_TAB);
    press(VK_HOME);       // Regular
    press(VK_TAB, 0, 4);  // sizes, OK, Cancel, Apply
    press(VK_RETURN, U'\r');
    press(VK_ESCAPE);
  });
  EXPECT_EQ(DefFontDlg(), 1);
  pump();
  EXPECT_EQ(shownFace, u"DejaVu Serif");
  EXPECT_STREQ(SettingsBlock->DefaultFont.lfFaceName, "DejaVu Serif");
  EXPECT_EQ(SettingsBlock->DefaultFont.lfWeight, FW_NORMAL);
  EXPECT_EQ(SettingsBlock->DefaultFont.lfHeight, -19);
  EXPECT_EQ(saved().lfWeight, FW_NORMAL);
  EXPECT_EQ(announced, 2);

  DestroyWindow(top);
  UnregisterClassW(u"Pk Font Top", nullptr);
  ReleaseProcess();
}

}  // namespace
