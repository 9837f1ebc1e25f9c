// Keys as the layer delivers them: an xkb keymap compiled from rule names turns key presses into
// virtual keys, set-1 scan codes and characters (level 3 through AltGr, groups, dead keys, the
// keypad by Num Lock), and routed keys reach a window with the lParam flags programs read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_xkb.h"

namespace {

using kalo::wl::KeyStroke;
using kalo::wl::XkbKeys;

// Presses and releases keys by xkb name; "+NAME" holds a key down, "-NAME" lets it go, "NAME"
// presses and releases it. Returns the strokes of the key-downs of plain and "+" names.
std::vector<KeyStroke> type(XkbKeys& k, const std::vector<std::string>& names) {
  std::vector<KeyStroke> out;
  for (const std::string& n : names) {
    char mode = n[0] == '+' || n[0] == '-' ? n[0] : ' ';
    std::string name = mode == ' ' ? n : n.substr(1);
    uint32_t code = k.keycodeOf(name.c_str());
    EXPECT_NE(code, 0u) << name;
    if (mode != '-')
      for (const KeyStroke& s : k.key(code, true)) out.push_back(s);
    if (mode != '+') k.key(code, false);
  }
  return out;
}

constexpr UINT kExt = 0x100;

TEST(XkbKeys, KeysGiveVirtualKeysScanCodesAndTheirLevelsCharacters) {
  auto k = XkbKeys::fromNames("us", "", "misc:apl,lv3:ralt_switch");
  if (!k) GTEST_SKIP() << "no xkb data";
  struct Case {
    std::vector<std::string> keys;
    KeyStroke last;  // the stroke of the last key-down
  };
  const Case cases[] = {
      {{"AD08"}, {true, 'I', 0x17, U'i'}},
      {{"+LFSH", "AD08", "-LFSH"}, {true, 'I', 0x17, U'I'}},
      {{"+RALT", "AD08", "-RALT"}, {true, 'I', 0x17, U'\u2373'}},  // AltGr+i: iota, not i
      {{"+RALT", "+LFSH", "AD08", "-LFSH", "-RALT"}, {true, 'I', 0x17, U'\u2378'}},
      {{"+RALT", "AC01", "-RALT"}, {true, 'A', 0x1E, U'\u237A'}},
      {{"+LALT", "AD08", "-LALT"}, {true, 'I', 0x17, U'i', false, true}},  // Alt: the system keys
      {{"+LCTL", "AC01", "-LCTL"}, {true, 'A', 0x1E, U'\x01'}},
      {{"+LCTL", "+LALT", "AD08", "-LALT", "-LCTL"}, {true, 'I', 0x17, 0}},
      {{"LALT"}, {true, VK_MENU, 0x38, 0, false, true}},
      {{"RCTL"}, {true, VK_CONTROL, 0x1D | kExt, 0}},
      {{"RTSH"}, {true, VK_SHIFT, 0x36, 0}},
      {{"KPDV"}, {true, VK_DIVIDE, 0x35 | kExt, U'/'}},
      {{"KPEN"}, {true, VK_RETURN, 0x1C | kExt, U'\r'}},
      {{"RTRN"}, {true, VK_RETURN, 0x1C, U'\r'}},
      {{"HOME"}, {true, VK_HOME, 0x47 | kExt, 0}},
      {{"DELE"}, {true, VK_DELETE, 0x53 | kExt, 0}},
      {{"KP7"}, {true, VK_HOME, 0x47, 0}},                    // Num Lock off: the keypad's Home, not extended
      {{"NMLK", "KP7"}, {true, VK_NUMPAD0 + 7, 0x47, U'7'}},  // Num Lock on: the digit
      {{"NMLK"}, {true, 0x90, 0x45 | kExt, 0}},               // and off again
      {{"PAUS"}, {true, VK_PAUSE, 0x45, 0}},
      {{"+LCTL", "PAUS", "-LCTL"}, {true, 0x03, 0x46 | kExt, 0}},  // Ctrl+Pause is Break
      {{"LSGT"}, {true, VK_OEM_102, 0x56, U'<'}},
      {{"AE11"}, {true, VK_OEM_MINUS, 0x0C, U'-'}},
      {{"FK05"}, {true, VK_F1 + 4, 0x3F, 0}},
      {{"ESC"}, {true, VK_ESCAPE, 0x01, U'\x1B'}},
  };
  for (const Case& c : cases) {
    std::vector<KeyStroke> got = type(*k, c.keys);
    ASSERT_FALSE(got.empty());
    const KeyStroke& s = got.back();
    std::string what = c.keys.back();
    EXPECT_EQ(s.vk, c.last.vk) << what;
    EXPECT_EQ(s.scan, c.last.scan) << what;
    EXPECT_EQ(uint32_t(s.ch), uint32_t(c.last.ch)) << what;
    EXPECT_EQ(s.alt, c.last.alt) << what;
    EXPECT_FALSE(s.dead) << what;
  }
}

TEST(XkbKeys, AltGrIsALeftCtrlBesideTheRightAlt) {
  auto k = XkbKeys::fromNames("us", "", "misc:apl,lv3:ralt_switch");
  if (!k) GTEST_SKIP() << "no xkb data";
  uint32_t ralt = k->keycodeOf("RALT");
  std::vector<KeyStroke> down = k->key(ralt, true);
  EXPECT_EQ(down, (std::vector<KeyStroke>{{true, VK_CONTROL, 0x1D}, {true, VK_MENU, 0x38 | kExt}}));
  // Auto-repeat of AltGr repeats the Alt alone.
  EXPECT_EQ(k->key(ralt, true), (std::vector<KeyStroke>{{true, VK_MENU, 0x38 | kExt}}));
  std::vector<KeyStroke> up = k->key(ralt, false);
  EXPECT_EQ(up, (std::vector<KeyStroke>{{false, VK_MENU, 0x38 | kExt}, {false, VK_CONTROL, 0x1D}}));
  // Without the level-3 option the right Alt is a plain Alt.
  auto plain = XkbKeys::fromNames("us", "", "");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->key(plain->keycodeOf("RALT"), true),
            (std::vector<KeyStroke>{{true, VK_MENU, 0x38 | kExt, 0, false, true}}));
}

TEST(XkbKeys, ASecondGroupTypesItsCharactersWithTheFirstGroupsVirtualKeys) {
  auto k = XkbKeys::fromNames("us,apl", ",dyalog", "grp:caps_toggle");
  if (!k) GTEST_SKIP() << "no xkb data";
  EXPECT_EQ(uint32_t(type(*k, {"AD08"}).back().ch), uint32_t(U'i'));
  std::vector<KeyStroke> s = type(*k, {"CAPS", "AD08"});  // Caps Lock locks the next group
  EXPECT_EQ(uint32_t(s.back().ch), 0x2373u);
  EXPECT_EQ(s.back().vk, UINT('I'));
  EXPECT_EQ(uint32_t(type(*k, {"AE11"}).back().ch), 0xD7u);  // ×
  EXPECT_EQ(type(*k, {"AE11"}).back().vk, VK_OEM_MINUS);
  EXPECT_EQ(uint32_t(type(*k, {"CAPS", "AD08"}).back().ch), uint32_t(U'i'));
}

TEST(XkbKeys, DeadKeysShowTheirAccentThenJoinTheNextKey) {
  auto k = XkbKeys::fromNames("us", "intl", "");
  if (!k) GTEST_SKIP() << "no xkb data";
  struct Case {
    std::vector<std::string> keys;
    std::vector<std::pair<char32_t, bool>> chars;  // each key-down's character and dead flag
  };
  const Case cases[] = {
      {{"AC11", "AD03"}, {{U'\u00B4', true}, {U'\u00E9', false}}},                                // ´ e: é
      {{"+LFSH", "AC11", "-LFSH", "AC01"}, {{0, false}, {U'\u00A8', true}, {U'\u00E4', false}}},  // ¨ a: ä
      {{"TLDE", "AD01"}, {{U'`', true}, {U'q', false}}},  // no grave q: the key types itself
      {{"AC11", "AD03", "AD03"}, {{U'\u00B4', true}, {U'\u00E9', false}, {U'e', false}}},
  };
  for (const Case& c : cases) {
    std::vector<KeyStroke> got = type(*k, c.keys);
    ASSERT_EQ(got.size(), c.chars.size()) << c.keys[0];
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(uint32_t(got[i].ch), uint32_t(c.chars[i].first)) << c.keys[0] << " key " << i;
      EXPECT_EQ(got[i].dead, c.chars[i].second) << c.keys[0] << " key " << i;
    }
  }
}

// What a server without XKB leaves: evdev keycodes and the core state's modifier bits (Shift 1,
// Lock 2, Control 4, Mod1 8), read through the default keymap.
TEST(XkbKeys, TheDefaultKeymapReadsCoreStatesAsAServerWithoutXkbSendsThem) {
  setenv("XKB_DEFAULT_LAYOUT", "us", 1);
  auto k = XkbKeys::fromNames(nullptr, nullptr, nullptr);
  if (!k) GTEST_SKIP() << "no xkb data";
  const uint32_t a = 30 + 8;  // evdev A
  struct Case {
    unsigned state;
    KeyStroke stroke;
  } const cases[] = {
      {0, {true, 'A', 0x1E, U'a'}},
      {1, {true, 'A', 0x1E, U'A'}},
      {2, {true, 'A', 0x1E, U'A'}},
      {4, {true, 'A', 0x1E, U'\x01'}},
      {8, {true, 'A', 0x1E, U'a', false, true}},
  };
  for (const Case& c : cases) {
    std::vector<KeyStroke> got = k->key(a, true, &c.state);
    ASSERT_EQ(got.size(), 1u) << c.state;
    EXPECT_EQ(got[0], c.stroke) << c.state;
    k->key(a, false, &c.state);
  }
}

TEST(XkbKeys, MouseKeysCarryButtonsAndModifiersAfterTheEvent) {
  using kalo::wl::mouseKeys;
  constexpr unsigned shift = 1, ctrl = 4, b1 = 0x100, b2 = 0x200, b3 = 0x400;
  EXPECT_EQ(mouseKeys(0), WPARAM(0));
  EXPECT_EQ(mouseKeys(b1 | shift), MK_LBUTTON | MK_SHIFT);
  EXPECT_EQ(mouseKeys(b2 | b3 | ctrl), MK_MBUTTON | MK_RBUTTON | MK_CONTROL);
  EXPECT_EQ(mouseKeys(0, 1, true), MK_LBUTTON);         // the press itself is down
  EXPECT_EQ(mouseKeys(b1 | b3, 1, false), MK_RBUTTON);  // the released button is up
}

// ---- Routed keys ------------------------------------------------------------------------------

struct Seen {
  UINT m;
  WPARAM wp;
  LPARAM lp;
};
std::vector<Seen> seen;

void pumpAll() {
  MSG m;
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

LRESULT recordProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m >= WM_KEYDOWN && m <= WM_SYSDEADCHAR) seen.push_back({m, wp, lp});
  return m == WM_SYSKEYDOWN || m == WM_SYSKEYUP || m == WM_SYSCHAR ? 0 : DefWindowProcW(h, m, wp, lp);
}

TEST(RoutedKeys, KeyMessagesCarryScanCodeExtendedContextAndTransitionBits) {
  ASSERT_TRUE(kalo::wl::init(kalo::wl::Backend::headless));
  WNDCLASSEXW wc{sizeof wc, 0, recordProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"Key Record", nullptr};
  RegisterClassExW(&wc);
  HWND w =
      CreateWindowExW(0, u"Key Record", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 50, 50, HWND{}, 0, nullptr, nullptr);
  SetForegroundWindow(w);
  SetFocus(w);
  struct Key {
    bool down;
    UINT vk, scan;
    char32_t ch;
    bool alt;
  };
  struct Case {
    const char* what;
    std::vector<Key> keys;
    std::vector<Seen> want;
  };
  const Case cases[] = {
      {"a plain key",
       {{true, 'A', 0x1E, U'a', false}, {false, 'A', 0x1E, 0, false}},
       {{WM_KEYDOWN, 'A', 0x001E0001}, {WM_CHAR, 'a', 0x001E0001}, {WM_KEYUP, 'A', LPARAM(0xC01E0001u)}}},
      {"auto-repeat sets the previous-state bit",
       {{true, 'A', 0x1E, U'a', false}, {true, 'A', 0x1E, U'a', false}, {false, 'A', 0x1E, 0, false}},
       {{WM_KEYDOWN, 'A', 0x001E0001},
        {WM_CHAR, 'a', 0x001E0001},
        {WM_KEYDOWN, 'A', 0x401E0001},
        {WM_CHAR, 'a', 0x401E0001},
        {WM_KEYUP, 'A', LPARAM(0xC01E0001u)}}},
      {"an extended key",
       {{true, VK_HOME, 0x147, 0, false}, {false, VK_HOME, 0x147, 0, false}},
       {{WM_KEYDOWN, VK_HOME, 0x01470001}, {WM_KEYUP, VK_HOME, LPARAM(0xC1470001u)}}},
      // Alt released after another key opens no menu: its release is a plain key up.
      {"Alt+x: system keys with the context bit",
       {{true, VK_MENU, 0x38, 0, true},
        {true, 'X', 0x2D, U'x', true},
        {false, 'X', 0x2D, 0, true},
        {false, VK_MENU, 0x38, 0, true}},
       {{WM_SYSKEYDOWN, VK_MENU, 0x20380001},
        {WM_SYSKEYDOWN, 'X', 0x202D0001},
        {WM_SYSCHAR, 'x', 0x202D0001},
        {WM_SYSKEYUP, 'X', LPARAM(0xE02D0001u)},
        {WM_KEYUP, VK_MENU, LPARAM(0xC0380001u)}}},
      {"Alt alone: its release is the system key up that opens the menu",
       {{true, VK_MENU, 0x38, 0, true}, {false, VK_MENU, 0x38, 0, true}},
       {{WM_SYSKEYDOWN, VK_MENU, 0x20380001}, {WM_SYSKEYUP, VK_MENU, LPARAM(0xE0380001u)}}},
      {"a dead key, then the joined character",
       {{true, VK_OEM_7, 0x28, U'\u00B4' | 0x80000000, false},
        {false, VK_OEM_7, 0x28, 0, false},
        {true, 'E', 0x12, U'\u00E9', false},
        {false, 'E', 0x12, 0, false}},
       {{WM_KEYDOWN, VK_OEM_7, 0x00280001},
        {WM_DEADCHAR, 0xB4, 0x00280001},
        {WM_KEYUP, VK_OEM_7, LPARAM(0xC0280001u)},
        {WM_KEYDOWN, 'E', 0x00120001},
        {WM_CHAR, 0xE9, 0x00120001},
        {WM_KEYUP, 'E', LPARAM(0xC0120001u)}}},
  };
  for (const Case& c : cases) {
    seen.clear();
    for (const Key& k : c.keys) {
      kalo::wl::injectKey(k.down, k.vk, k.scan, k.ch, k.alt);
      pumpAll();
    }
    ASSERT_EQ(seen.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].m, c.want[i].m) << c.what << " message " << i;
      EXPECT_EQ(seen[i].wp, c.want[i].wp) << c.what << " message " << i;
      EXPECT_EQ(uint32_t(seen[i].lp), uint32_t(c.want[i].lp)) << c.what << " message " << i;
    }
  }
  // AltGr as the layer delivers it: both sides' states are right once its messages are taken.
  kalo::wl::injectKey(true, VK_CONTROL, 0x1D, 0);
  kalo::wl::injectKey(true, VK_MENU, 0x138, 0);
  pumpAll();
  EXPECT_LT(GetKeyState(VK_LCONTROL), 0);
  EXPECT_LT(GetKeyState(VK_RMENU), 0);
  EXPECT_GE(GetKeyState(VK_RCONTROL), 0);
  EXPECT_GE(GetKeyState(VK_LMENU), 0);
  kalo::wl::injectKey(false, VK_MENU, 0x138, 0);
  kalo::wl::injectKey(false, VK_CONTROL, 0x1D, 0);
  pumpAll();
  DestroyWindow(w);
}

}  // namespace
