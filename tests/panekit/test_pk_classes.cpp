// Class codes from class atoms, the user-defined class's procedure and CenterWindow.
#include <gtest/gtest.h>

#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

TEST(ClassCodes, AtomsMapToTheirCodesOnlyWhileTheEnvironmentLasts) {
  InitializeGuiEnvironment();
  InitializeGuiEnvironment();  // a second start adds nothing
  struct Case {
    const char16_t* name;
    int code;
  } cases[] = {{u"Button", 128},
               {u"Static", 130},
               {u"KALO Grid Class1", 278},
               {u"KALO Grid Unicode Class1", 278},
               {u"kalo custom class", 280},
               {u"KALO PRINT UNICODE", 279},
               {u"SysTabControl32", 277}};
  for (auto& c : cases) EXPECT_EQ(ClassCodeFromAtom(FindAtomW(c.name)), c.code);
  EXPECT_EQ(ClassCodeFromAtom(32770), 32770);
  EXPECT_EQ(ClassCodeFromAtom(AddAtomW(u"Something Else")), 0);
  // A window's class code comes from its class name.
  WNDCLASSEXW wc{
      sizeof wc, 0, UserDefinedProc, 0, 4, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"KALO User Defined Class",
      nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND w =
      CreateWindowExW(0, u"KALO User Defined Class", u"", WS_OVERLAPPED, 0, 0, 20, 10, HWND{}, 0, nullptr, nullptr);
  EXPECT_EQ(GetClassCode(w), 257);
  TerminateGuiEnvironment();
  EXPECT_EQ(ClassCodeFromAtom(FindAtomW(u"Button")), 0);
  EXPECT_EQ(GetClassCode(w), 0);
  DestroyWindow(w);
  UnregisterClassW(u"KALO User Defined Class", nullptr);
}

TEST(UserDefinedClass, PaintsBlueAndEatsTheActivatingClick) {
  WNDCLASSEXW wc{sizeof wc, 0, UserDefinedProc, 0, 4, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"UDC", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND w = CreateWindowExW(0, u"UDC", u"", WS_OVERLAPPED, 0, 0, 20, 10, HWND{}, 0, nullptr, nullptr);
  EXPECT_EQ(SendMessageW(w, WM_MOUSEACTIVATE, 0, 0), MA_ACTIVATEANDEAT);  // nothing active yet
  ShowWindow(w, SW_SHOW);
  EXPECT_EQ(SendMessageW(w, WM_MOUSEACTIVATE, 0, 0), MA_ACTIVATE);
  UpdateWindow(w);
  std::basic_string<uint32_t> px;
  int cx, cy;
  ASSERT_TRUE(kalo::wl::snapshotPixels(w, px, cx, cy));
  EXPECT_EQ(px[5], 0x0000FFu);  // 0xFF0000 as a colour value is blue
  // Centred on a reference, never pushed to negative coordinates.
  HWND ref = CreateWindowExW(0, u"UDC", u"", WS_OVERLAPPED, 0, 0, 100, 50, HWND{}, 0, nullptr, nullptr);
  CenterWindow(w, ref);
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.top, 20);
  CenterWindow(ref, w);
  GetWindowRect(ref, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(IsAppUsingThemes(), 0);
  DestroyWindow(ref);
  DestroyWindow(w);
  UnregisterClassW(u"UDC", nullptr);
}

}  // namespace
