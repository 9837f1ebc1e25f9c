// The colour dialog, the F Keys dialog, the logo box and the Keyboard Properties sheet as drawn
// from the resource library's templates (KALO_UPDATE_GOLDEN=1 rewrites the images).
#include <cstdlib>
#include <functional>
#include <string>

#include "../common/child.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"
#include "wl_test_kit.h"

namespace {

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

HWND shownTitled(const std::string& title) {
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(w); w = GetWindow(w, GW_HWNDNEXT)) {
    char buf[64] = {};
    GetWindowTextA(w, buf, 64);
    if (IsWindowVisible(w) && title == buf) return w;
  }
  return HWND{};
}

TEST(DialogGoldens, ColourFKeysAndLogo) {
  testproc::Scratch scratch{"pg", "pg", ""};
  scratch.use_here();
  setenv("XDG_CONFIG_HOME", scratch.dir().c_str(), 1);
  ASSERT_EQ(InitializeProcess(), 0);
  InitializeGuiEnvironment();
  kalo::wl::registerStandardControls();
  InitCommonControls();
  HWND top = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 200, 100, HWND{}, 0, nullptr, nullptr);
  HWND target = CreateWindowExW(0, u"Static", u"", WS_CHILD, 0, 0, 50, 50, top, 32776, nullptr, nullptr);

  static ColorEntry table[] = {{"Background", RGB(255, 255, 240), "", 0},
                               {"Text", RGB(0, 0, 128), "Text sample", 0},
                               {"Comments", RGB(0, 128, 0), "A comment", 1},
                               {nullptr, 0, nullptr, 0}};
  SharedCustomColors()[0] = RGB(200, 40, 40);
  SharedCustomColors()[9] = RGB(40, 40, 200);
  later(50, [] {
    HWND d = shownTitled("Color");
    ASSERT_TRUE(uint32_t(d));
    SendDlgItemMessageW(d, 600, CB_SETCURSEL, 2, 0);
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(600, CBN_SELCHANGE), LPARAM(uint32_t(GetDlgItem(d, 600))));
    pumpAll();
    UpdateWindow(d);
    expectGolden(d, "pk_colordlg");
    SendMessageW(d, WM_COMMAND, IDCANCEL, 0);
  });
  ColorDlg(target, table, table, nullptr, 0, nullptr);

  HWND keys = CreateDialogParamA(ResourceDllInstance, reinterpret_cast<LPCSTR>(uintptr_t(1018)), top, FKeysDlgProc,
                                 LPARAM(uint32_t(top)));
  ASSERT_TRUE(uint32_t(keys));
  ShowWindow(keys, SW_SHOW);
  pumpAll();
  UpdateWindow(keys);
  expectGolden(keys, "pk_fkeysdlg");
  DestroyWindow(keys);

  later(50, [] {
    HWND d = shownTitled("About KALO");
    ASSERT_TRUE(uint32_t(d));
    pumpAll();
    UpdateWindow(d);
    expectGolden(d, "pk_logo");
    SendMessageW(d, WM_COMMAND, IDOK, 0);
  });
  ProductInfo(top, 0);

  // The Keyboard Properties sheet for a window of a Unicode face, on the Ctrl plane of KALO/PC.
  LOGFONTW lf{};
  lf.lfHeight = -13;
  std::u16string face = u"DejaVu Sans Mono";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  SendMessageW(target, WM_SETFONT, WPARAM(uint32_t(CreateFontIndirectW(&lf))), FALSE);
  InitKeyboardHandler();
  ASSERT_EQ(KeyboardProperties(top, target), 0);
  HWND sheet = HWND(SettingsBlock->KeyboardPropertiesDialog);
  HWND page = HWND(uint32_t(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)));
  SetDlgItemTextW(page, 115, u"9075");  // ⍳
  CheckDlgButton(page, 110, BST_CHECKED);
  SendMessageW(page, WM_COMMAND, MAKEWPARAM(110, BN_CLICKED), LPARAM(uint32_t(GetDlgItem(page, 110))));
  pumpAll();
  UpdateWindow(sheet);
  expectGolden(sheet, "pk_keysheet");
  DestroyWindow(sheet);
  DestroyWindow(top);
  ReleaseProcess();
}

}  // namespace
