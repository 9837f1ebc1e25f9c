// Layouts follow the keyboard the X keymap describes (read through the window layer; headless
// from xkbcommon's defaults, set here per test): the CodePage layout takes its characters, a
// French keyboard exchanges KALO/PC's digit row and turns Caps Lock onto every key, and a
// keyboard other than US English gives the Union layouts their brackets on Ctrl.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../common/child.h"
#include "kalo/panekit.h"

namespace {

using testproc::Scratch;

struct Layouts : ::testing::Test {
  Scratch scratch{"pk", "pk", ""};
  void start(const char* xkbLayout) {
    setenv("XKB_DEFAULT_LAYOUT", xkbLayout, 1);
    unsetenv("XKB_DEFAULT_VARIANT");
    kalo::wl::init(kalo::wl::Backend::headless);
    scratch.use_here();
    setenv("XDG_CONFIG_HOME", scratch.dir().c_str(), 1);
    kalo::pk::resetOptionsMigrated();
    ASSERT_EQ(InitializeProcess(), 0);
  }
  ~Layouts() override { ReleaseProcess(); }
  static WCHAR entry(const WCHAR* layout, int plane, int pos) { return layout[plane * kKeyPositions + pos]; }
  static void build(WCHAR* layout, const char* name) {
    char buf[260] = {0};
    std::strcpy(buf, name);
    uint32_t builtIn = 0;
    BuildLayout(layout, buf, &builtIn);
    EXPECT_EQ(builtIn, 1u) << name;
  }
};

TEST_F(Layouts, AFrenchKeyboardGivesItsCharactersAndKaloPcItsVariant) {
  start("fr");
  if (char16_t b[256], s[256]; !kalo::wl::keyboardLayout(b, s, nullptr)) GTEST_SKIP() << "no xkb data";
  ASSERT_EQ(BuildCodePageLayout(), 0);
  KeyboardBlock& k = SettingsBlock->Keyboard;
  EXPECT_STREQ(k.WindowsKeyboardName, "0000040C");
  EXPECT_EQ(k.PrimaryLanguage, 12);
  EXPECT_EQ(k.SubLanguage, 1);
  EXPECT_EQ(k.NonUsKeyboard, 1u);
  EXPECT_EQ(k.WindowsChars[0][0x10], u'a');  // AZERTY
  EXPECT_EQ(k.WindowsChars[0][0x02], u'&');
  EXPECT_EQ(k.WindowsChars[1][0x02], u'1');
  EXPECT_EQ(k.WindowsChars[0][0x1A], u'^');  // a dead key shows its accent
  EXPECT_EQ(entry(k.CodePageLayout, 0, 13), u'a');
  EXPECT_EQ(entry(k.CodePageLayout, 0, 25), entry(k.CodePageLayout, 0, 37));  // both read 0x2B

  WCHAR pc[kLayoutSize];
  build(pc, "KALO/PC");
  struct Case {
    int plane, pos;
    WCHAR ch;
  };
  const Case cases[] = {
      {0, 1, 0x00A8},  {1, 1, u'1'},    {0, 10, u'^'},   {1, 10, u'0'},  // the digit row exchanged
      {0, 13, u'A'},   {1, 13, u'?'},   {3, 13, u'a'},                   // A where Q is on a US keyboard
      {0, 35, u'M'},   {1, 35, u'|'},   {3, 35, u'm'},                   // M right of L
      {0, 36, u'['},   {1, 36, u'('},   {3, 36, 0x234E}, {0, 37, u']'},   {1, 37, u')'},
      {3, 37, 0x2355}, {0, 45, 0x2261}, {1, 45, 0x2377}, {3, 45, 0x2235},
  };
  for (const Case& c : cases) EXPECT_EQ(entry(pc, c.plane, c.pos), c.ch) << c.plane << " " << c.pos;

  WCHAR union_[kLayoutSize];
  build(union_, "KALO Union");
  EXPECT_EQ(entry(union_, 2, 35), u'[');
  EXPECT_EQ(entry(union_, 2, 36), u']');
  EXPECT_EQ(entry(union_, 3, 48), u'\\');

  // Caps Lock turns the digit row too on a French keyboard.
  std::memcpy(k.ActiveLayout, pc, sizeof pc);
  WNDCLASSEXW wc{sizeof wc, 0, DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"Caps", nullptr};
  RegisterClassExW(&wc);
  HWND w = CreateWindowExW(0, u"Caps", u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  bool caps = GetKeyState(VK_CAPITAL) & 1;
  if (!caps) kalo::wl::injectKey(true, VK_CAPITAL, 0x3A, 0), kalo::wl::injectKey(false, VK_CAPITAL, 0x3A, 0);
  MSG m{w, WM_KEYDOWN, '1', LPARAM(0x00020001), 0, {0, 0}, 0};
  EXPECT_EQ(TranslateAplKey(&m, 0), 1);
  EXPECT_EQ(m.wParam, WPARAM(u'1'));
  kalo::wl::injectKey(true, VK_CAPITAL, 0x3A, 0), kalo::wl::injectKey(false, VK_CAPITAL, 0x3A, 0);
  DestroyWindow(w);
}

TEST_F(Layouts, AGermanKeyboardKeepsKaloPcsDigitsAndGivesUnionItsBrackets) {
  start("de");
  if (char16_t b[256], s[256]; !kalo::wl::keyboardLayout(b, s, nullptr)) GTEST_SKIP() << "no xkb data";
  WCHAR pc[kLayoutSize], union_[kLayoutSize];
  build(pc, "KALO/PC");
  EXPECT_STREQ(SettingsBlock->Keyboard.WindowsKeyboardName, "00000407");
  EXPECT_EQ(entry(pc, 0, 1), u'1');
  EXPECT_EQ(entry(pc, 0, 18), u'Z');  // QWERTZ: Z where Y is on a US keyboard
  EXPECT_EQ(entry(pc, 3, 18), u'z');
  build(union_, "KALO Union");
  EXPECT_EQ(entry(union_, 2, 35), u'[');
}

TEST_F(Layouts, AUsKeyboardIsNoForeignKeyboard) {
  start("us");
  if (char16_t b[256], s[256]; !kalo::wl::keyboardLayout(b, s, nullptr)) GTEST_SKIP() << "no xkb data";
  WCHAR union_[kLayoutSize];
  build(union_, "KALO Union");
  EXPECT_STREQ(SettingsBlock->Keyboard.WindowsKeyboardName, "00000409");
  EXPECT_EQ(SettingsBlock->Keyboard.NonUsKeyboard, 0u);
  EXPECT_EQ(entry(union_, 2, 35), 0);
  EXPECT_EQ(entry(union_, 0, 13), u'q');
}

TEST_F(Layouts, AnAplInputWindowRebuildsTheActiveLayoutWhenTheKeyboardChanges) {
  start("us");
  InitKeyboardHandler();
  WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW, 0,      0, nullptr, nullptr, nullptr,
                 HBRUSH{},  nullptr, u"Apl Input",   nullptr};
  RegisterClassExW(&wc);
  HWND w = CreateWindowExW(0, u"Apl Input", u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  LONG_PTR own = GetWindowLongPtrW(w, GWLP_WNDPROC);
  EnableAplInput(w, 1);
  EXPECT_EQ(QueryAplInput(w), 1);
  EXPECT_NE(GetWindowLongPtrW(w, GWLP_WNDPROC), own);
  KeyboardBlock& k = SettingsBlock->Keyboard;
  WCHAR was = k.ActiveLayout[13];
  k.ActiveLayout[13] = u'#';
  SendMessageW(w, WM_INPUTLANGCHANGE, 0, 0);
  EXPECT_EQ(k.ActiveLayout[13], was);
  k.ActiveLayout[13] = u'#';
  SendMessageW(w, WM_ACTIVATE, 0, 0);  // a deactivation builds nothing
  EXPECT_EQ(k.ActiveLayout[13], u'#');
  SendMessageW(w, WM_ACTIVATE, 1, 0);
  EXPECT_EQ(k.ActiveLayout[13], was);
  EnableAplInput(w, 0);
  EXPECT_EQ(QueryAplInput(w), 0);
  EXPECT_EQ(GetWindowLongPtrW(w, GWLP_WNDPROC), own);
  DestroyWindow(w);
}

}  // namespace
