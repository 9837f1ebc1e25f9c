// The spin buttons as drawn: a numeric one aligned right, a list one centred and a read-only one
// on the left, each an entry field with the arrows at its right edge (KALO_UPDATE_GOLDEN=1
// rewrites the image).
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"
#include "wl_test_kit.h"

namespace {

TEST(SpinGolden, NumericListAndReadOnlySpins) {
  ASSERT_EQ(RegisterKeyboardClasses(), 0);
  HWND p =
      CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 160, 100, HWND{}, 0, CodeDllInstance, nullptr);
  auto spin = [&](DWORD style, int y) {
    HWND s = CreateWindowExW(0, u"KALO Spin Button Unicode Class", u"", WS_CHILD | WS_VISIBLE | style, 10, y, 140, 24,
                             p, 0, CodeDllInstance, nullptr);
    EXPECT_TRUE(IsWindow(s));
    return s;
  };
  HWND numeric = spin(0x1 | 0x4, 8);
  SendMessageW(GetDlgItem(numeric, 102), UDM_SETRANGE, 0, MAKELPARAM(99, 0));
  SendMessageW(GetDlgItem(numeric, 102), UDM_SETPOS, 0, MAKELPARAM(42, 0));
  HWND list = spin(0xC, 38);
  SetDlgItemTextW(list, 101, u"Tuesday");
  HWND readOnly = spin(0x2, 68);
  SetDlgItemTextW(readOnly, 101, u"Line 1");
  pumpAll();
  UpdateWindow(p);
  expectGolden(p, "pk_spin");
  DestroyWindow(p);
}

}  // namespace
