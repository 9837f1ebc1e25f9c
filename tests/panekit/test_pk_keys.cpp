// APL key translation: key presses with their modifiers become the layout's characters, keys
// without one are swallowed in APL-input windows only, and the dispatcher runs a window's
// accelerators before the translation, which reaches the window as WM_CHAR.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/child.h"
#include "kalo/panekit.h"

namespace {

using testproc::Scratch;

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

std::vector<MSG> seen;

LRESULT recordProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CHAR || m == WM_COMMAND) seen.push_back(MSG{w, m, wp, lp, 0, {0, 0}, 0});
  return DefWindowProcW(w, m, wp, lp);
}

// Modifier keys by name: the virtual key and scan code injected to hold them.
struct Key {
  UINT vk, scan;
};
constexpr Key kShift{VK_SHIFT, 0x2A}, kCtrl{VK_CONTROL, 0x1D}, kAlt{VK_MENU, 0x38}, kAltGr{VK_MENU, 0x138};
constexpr WORD kF5 = VK_F1 + 4;

struct Keys : ::testing::Test {
  Scratch scratch{"pk", "pk", ""};
  HWND w{};
  Keys() {
    scratch.use_here();
    setenv("XDG_CONFIG_HOME", scratch.dir().c_str(), 1);
    kalo::pk::resetOptionsMigrated();
    EXPECT_EQ(InitializeProcess(), 0);
    InitKeyboardHandler();
    static bool reg = [] {
      WNDCLASSEXW wc{sizeof wc, 0, recordProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"Pk Keys", nullptr};
      return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(reg);
    w = CreateWindowExW(0, u"Pk Keys", u"", WS_OVERLAPPED, 0, 0, 50, 20, HWND{}, 0, nullptr, nullptr);
    seen.clear();
  }
  ~Keys() override {
    DestroyWindow(w);
    ReleaseProcess();
  }
  void useLayout(const char* name) {
    char buf[260] = {0};
    std::strcpy(buf, name);
    uint32_t builtIn = 0;
    BuildLayout(SettingsBlock->Keyboard.ActiveLayout, buf, &builtIn);
    EXPECT_EQ(builtIn, 1u) << name;
  }
  static void hold(const std::vector<Key>& keys, bool down) {
    for (const Key& k : keys) kalo::wl::injectKey(down, k.vk, k.scan, 0);
  }
  // The message a key press becomes, with the modifiers held meanwhile.
  MSG press(UINT vk, UINT scan, const std::vector<Key>& mods, int* result = nullptr) {
    hold(mods, true);
    MSG m{w, WM_KEYDOWN, vk, LPARAM(1 | (scan & 0xFF) << 16 | ((scan & 0x100) ? 1 << 24 : 0)), 0, {0, 0}, 0};
    int r = TranslateAplKey(&m, 0);
    if (result) *result = r;
    hold(mods, false);
    return m;
  }
};

TEST_F(Keys, KeysGiveTheCharacterOfTheirPlaneInEachLayout) {
  struct Case {
    const char* layout;
    std::vector<Key> mods;
    UINT vk, scan;
    char16_t want;
  };
  const Case cases[] = {
      {"KALO/PC", {}, 'Q', 0x10, u'Q'},  // letters: the shifted character
      {"KALO/PC", {kShift}, 'Q', 0x10, u'?'},
      {"KALO/PC", {kAlt}, 'Q', 0x10, u'q'},
      {"KALO/PC", {}, VK_OEM_4, 0x1A, u'\u2190'},  // [ is ←
      {"KALO/PC", {kShift}, VK_OEM_4, 0x1A, u'\u2192'},
      {"KALO/PC", {kAlt}, VK_OEM_4, 0x1A, u'\u235E'},
      {"KALO/PC", {}, '1', 0x02, u'1'},
      {"KALO/PC", {kShift}, '2', 0x03, u'\u00AF'},
      {"KALO/PC", {}, VK_OEM_5, 0x2B, u'\u2261'},  // 0x2B reads position 37
      {"KALO/PC", {kShift}, 'A', 0x1E, u'\u237A'},
      {"KALO/PC", {kAltGr}, 'A', 0x1E, u'a'},  // AltGr is Alt alone
      {"KALO/PC", {kShift}, VK_OEM_102, 0x56, u'\u2378'},
      {"KALO/PC", {kShift}, 'M', 0x32, u'|'},
      {"KALO Union", {}, 'Q', 0x10, u'q'},
      {"KALO Union", {kCtrl}, 'L', 0x26, u'\u235E'},  // position 34: the run before it has 8 keys
      {"KALO Union", {kCtrl}, VK_OEM_COMMA, 0x33, u'\u235D'},
      {"KALO Union with European Characters", {kCtrl}, 'Q', 0x10, u'\u00C7'},
      {"KALO Union with Box Characters", {kAlt}, 'W', 0x11, u'\u2375'},
      {"CodePage", {kShift}, '1', 0x02, u'!'},
      {"Relay Union 1", {kCtrl}, '1', 0x02, u'\u00A8'},
      {"Relay Union 2", {kCtrl}, '1', 0x02, u'\u2336'},  // Ctrl and Alt of Relay Union 1 swapped
      {"Relay Union 2", {kAlt}, '1', 0x02, u'\u00A8'},
      {"Relay Union 3", {kCtrl}, 'Q', 0x10, u'q'},
      {"Manugistics Style APL", {kShift, kAlt}, '1', 0x02, u'!'},
      {"APL/W APL/ASCII", {kShift, kCtrl}, 'Q', 0x10, u'q'},
      {"APL+Win Classic APL Keyboard", {kShift}, 'L', 0x26, u'\u0090'},
      {"APL+Win Union Keyboard", {kShift, kAlt}, 'I', 0x17, u'\u0095'},
  };
  for (const Case& c : cases) {
    useLayout(c.layout);
    int r = 0;
    MSG m = press(c.vk, c.scan, c.mods, &r);
    EXPECT_EQ(r, 1) << c.layout << " scan " << c.scan;
    EXPECT_EQ(m.message, UINT(WM_CHAR)) << c.layout << " scan " << c.scan;
    EXPECT_EQ(m.wParam, WPARAM(c.want)) << c.layout << " scan " << std::hex << c.scan;
    EXPECT_EQ((m.lParam >> 16) & 0xFF, 0) << "scan-code bits cleared";
    EXPECT_EQ(m.lParam & 0xFFFF, 1) << "repeat count kept";
  }
}

TEST_F(Keys, CapsLockSpaceAndKeysWithoutACharacter) {
  useLayout("KALO/PC");
  kalo::wl::injectKey(true, VK_CAPITAL, 0x3A, 0);  // toggles Caps Lock on
  kalo::wl::injectKey(false, VK_CAPITAL, 0x3A, 0);
  EXPECT_EQ(press('A', 0x1E, {}).wParam, WPARAM(u'\u237A'));  // letters take the Shift plane
  EXPECT_EQ(press('1', 0x02, {}).wParam, WPARAM(u'1'));       // the digit row does not
  kalo::wl::injectKey(true, VK_CAPITAL, 0x3A, 0);
  kalo::wl::injectKey(false, VK_CAPITAL, 0x3A, 0);
  EXPECT_EQ(press('A', 0x1E, {}).wParam, WPARAM(u'A'));

  MSG space = press(VK_SPACE, 0x39, {kAlt});
  EXPECT_EQ(space.message, UINT(WM_CHAR));
  EXPECT_EQ(space.wParam, 32u);

  // Ctrl+letter has no character in KALO/PC: swallowed where APL input is asked for...
  EnableAplInput(w, 1);
  EXPECT_EQ(QueryAplInput(w), 1);
  int r = 0;
  MSG ctrl = press('A', 0x1E, {kCtrl}, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(ctrl.message, UINT(WM_NULL));
  EXPECT_EQ(press('A', 0x1E, {kCtrl, kAlt}).message, UINT(WM_NULL));  // Ctrl+Alt is not AltGr
  // ... and left alone in a window of another program.
  RemovePropA(w, "KALO Property - APL Input");
  MSG other = press('A', 0x1E, {kCtrl}, &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(other.message, UINT(WM_KEYDOWN));
  EXPECT_EQ(other.wParam, WPARAM('A'));
  // Keys off the 49 positions and key releases are not translated.
  EXPECT_EQ(press(VK_F1, 0x3B, {}, &r).message, UINT(WM_KEYDOWN));
  EXPECT_EQ(r, 0);
  MSG up{w, WM_KEYDOWN, 'A', LPARAM(1 | 0x1E << 16 | 1u << 31), 0, {0, 0}, 0};
  EXPECT_EQ(TranslateAplKey(&up, 0), 0);
  EnableAplInput(w, 0);
  EXPECT_EQ(QueryAplInput(w), 0);
}

TEST_F(Keys, AnUnknownPreferredLayoutFallsBackToKaloPcAndIsSaved) {
  char name[260] = "No Such Layout";
  uint32_t builtIn = 9;
  WCHAR layout[kLayoutSize];
  BuildLayout(layout, name, &builtIn);
  EXPECT_STREQ(name, "KALO/PC");
  EXPECT_EQ(builtIn, 1u);
  EXPECT_EQ(layout[3 * kKeyPositions + 23], u'\u235E');  // Alt [ is ⍞
  char saved[260] = {0};
  uint32_t len = sizeof saved;
  ASSERT_EQ(ReadOption("Keyboard Handler", nullptr, "Preferred layout", saved, &len), 0);
  EXPECT_STREQ(saved, "KALO/PC");

  // A stored user layout is found in its Unicode form.
  std::vector<WCHAR> user(kLayoutSize, 0);
  user[0 * kKeyPositions + 13] = u'\u2374';
  ASSERT_EQ(SaveOption("Keyboard Handler", "Unicode User Layouts", "Mine", user.data(), kLayoutSize * 2), 0);
  char mine[260] = "Mine";
  BuildLayout(layout, mine, &builtIn);
  EXPECT_EQ(builtIn, 0u);
  EXPECT_EQ(layout[13], u'\u2374');
}

// The dispatcher: the accelerator table of the top-level window first, then the message-filter
// hook, whose APL translation dispatches the character itself.
TEST_F(Keys, TheDispatcherRunsAcceleratorsThenAplTranslation) {
  useLayout("KALO/PC");
  ACCEL acc[] = {{FVIRTKEY | FCONTROL, 'S', 2710}, {FVIRTKEY, kF5, 2711}};
  HACCEL table = CreateAcceleratorTableW(acc, 2);
  ASSERT_NE(uint32_t(table), 0u);
  SetPropA(w, "KALO Property - Accelerator", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(table))));
  EnableAplInput(w, 1);
  HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, MsgFilterHook, nullptr, GetCurrentThreadId());
  SetActiveWindow(w);
  SetFocus(w);
  auto pump = [] {
    MSG m;
    while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) AplDispatchMessage(m);
  };
  auto type = [&](UINT vk, UINT scan, const std::vector<Key>& mods) {
    hold(mods, true);
    kalo::wl::injectKey(true, vk, scan, 0);
    pump();  // while the modifiers are held: the key state is the live one
    kalo::wl::injectKey(false, vk, scan, 0);
    hold(mods, false);
    pump();
  };
  type('S', 0x1F, {kCtrl});
  type(kF5, 0x3F, {});
  type('S', 0x1F, {});
  type(VK_OEM_4, 0x1A, {kShift});
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].message, UINT(WM_COMMAND));
  EXPECT_EQ(seen[0].wParam, MAKEWPARAM(2710, 1));
  EXPECT_EQ(seen[1].wParam, MAKEWPARAM(2711, 1));
  EXPECT_EQ(seen[2].message, UINT(WM_CHAR));
  EXPECT_EQ(seen[2].wParam, WPARAM(u'S'));
  EXPECT_EQ(seen[3].wParam, WPARAM(u'\u2192'));
  UnhookWindowsHookEx(hook);
  RemovePropA(w, "KALO Property - Accelerator");
  DestroyAcceleratorTable(table);
}

}  // namespace
