// The keyboard state and accelerator tables: GetKeyState follows injected keys (both sides of a
// modifier, Caps Lock's toggle), and an accelerator matches a key with exactly its modifiers, or
// a character, and becomes a WM_COMMAND sent to the window.
#include <gtest/gtest.h>

#include <vector>

#include "kalo/winlayer.h"
#include "wl_test_kit.h"

namespace {

std::vector<WPARAM> commands;

LRESULT commandProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND) commands.push_back(wp);
  return DefWindowProcW(h, m, wp, lp);
}

struct Key {
  UINT vk, scan;
};
constexpr Key kShift{VK_SHIFT, 0x2A}, kCtrl{VK_CONTROL, 0x1D}, kAlt{VK_MENU, 0x38};
constexpr WORD kF5 = VK_F1 + 4;

void hold(const std::vector<Key>& keys, bool down) {
  for (const Key& k : keys) kalo::wl::injectKey(down, k.vk, k.scan, 0);
}

TEST(Keyboard, KeyStateFollowsInputWithBothSidesOfAModifier) {
  EXPECT_GE(GetKeyState(VK_MENU), 0);
  kalo::wl::injectKey(true, VK_MENU, 0x138, 0);  // the right Alt key
  EXPECT_LT(GetKeyState(VK_MENU), 0);
  EXPECT_LT(GetKeyState(VK_RMENU), 0);
  EXPECT_GE(GetKeyState(VK_LMENU), 0);
  kalo::wl::injectKey(true, VK_MENU, 0x38, 0);
  kalo::wl::injectKey(false, VK_MENU, 0x138, 0);
  EXPECT_LT(GetKeyState(VK_MENU), 0);  // the left one is still down
  kalo::wl::injectKey(false, VK_MENU, 0x38, 0);
  EXPECT_GE(GetKeyState(VK_MENU), 0);

  int caps = GetKeyState(VK_CAPITAL) & 1;
  kalo::wl::injectKey(true, VK_CAPITAL, 0x3A, 0);
  kalo::wl::injectKey(true, VK_CAPITAL, 0x3A, 0);  // auto-repeat does not toggle again
  kalo::wl::injectKey(false, VK_CAPITAL, 0x3A, 0);
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, caps ^ 1);
  EXPECT_GE(GetKeyState(VK_CAPITAL), 0);
  kalo::wl::injectKey(true, VK_CAPITAL, 0x3A, 0);
  kalo::wl::injectKey(false, VK_CAPITAL, 0x3A, 0);
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, caps);
}

TEST(Keyboard, AcceleratorsMatchTheirKeyAndExactlyTheirModifiers) {
  WNDCLASSEXW wc{sizeof wc, 0, commandProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"Accel Test", nullptr};
  RegisterClassExW(&wc);
  HWND w = CreateWindowExW(0, u"Accel Test", u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  ACCEL entries[] = {
      {FVIRTKEY | FCONTROL, 'S', 100},
      {FVIRTKEY, kF5, 101},
      {FVIRTKEY | FSHIFT | FALT, kF5, 102},
      {FNOINVERT, 'a', 103},  // a character, typed without Alt
      {FALT, 'x', 104},       // a character with Alt
  };
  HACCEL a = CreateAcceleratorTableW(entries, 5);
  ASSERT_NE(uint32_t(a), 0u);
  EXPECT_EQ(CopyAcceleratorTableW(a, nullptr, 0), 5);
  ACCEL back[2];
  EXPECT_EQ(CopyAcceleratorTableW(a, back, 2), 2);
  EXPECT_EQ(back[1].cmd, 101);
  EXPECT_EQ(uint32_t(CreateAcceleratorTableW(entries, 0)), 0u);

  struct Case {
    std::vector<Key> mods;
    UINT message;
    WPARAM key;
    int command;  // 0: not translated
  };
  const Case cases[] = {
      {{kCtrl}, WM_KEYDOWN, 'S', 100},
      {{}, WM_KEYDOWN, 'S', 0},
      {{kCtrl, kShift}, WM_KEYDOWN, 'S', 0},  // an extra modifier is another key
      {{}, WM_KEYDOWN, kF5, 101},
      {{kShift, kAlt}, WM_SYSKEYDOWN, kF5, 102},
      {{kShift}, WM_KEYDOWN, kF5, 0},
      {{kCtrl}, WM_KEYUP, 'S', 0},  // releases are not translated
      {{}, WM_CHAR, 'a', 103},
      {{kShift}, WM_CHAR, 'a', 103},  // the character carries Shift itself
      {{}, WM_CHAR, 'A', 0},
      {{kAlt}, WM_SYSCHAR, 'x', 104},
      {{}, WM_CHAR, 'x', 0},
      {{}, WM_KEYDOWN, 'A', 0},  // a character entry never matches a key message
  };
  for (const Case& c : cases) {
    commands.clear();
    hold(c.mods, true);
    MSG m{w, c.message, c.key, 1, 0, {0, 0}, 0};
    int r = TranslateAcceleratorW(w, a, &m);
    hold(c.mods, false);
    EXPECT_EQ(r, c.command ? 1 : 0) << "message " << c.message << " key " << c.key;
    EXPECT_EQ(commands, c.command ? std::vector<WPARAM>{MAKEWPARAM(c.command, 1)} : std::vector<WPARAM>{})
        << "message " << c.message << " key " << c.key;
  }
  EXPECT_TRUE(DestroyAcceleratorTable(a));
  EXPECT_FALSE(DestroyAcceleratorTable(a));
  hold({kCtrl}, true);
  MSG m{w, WM_KEYDOWN, 'S', 1, 0, {0, 0}, 0};
  EXPECT_EQ(TranslateAcceleratorW(w, a, &m), 0);  // a destroyed table translates nothing
  hold({kCtrl}, false);
  DestroyWindow(w);
}

// What a window sees while it handles a key: the keyboard as that message left it, not as keys
// routed behind it have left it since.
std::vector<int> shiftSeen;
std::vector<std::pair<UINT, WPARAM>> keyMessages;
LRESULT keyStateProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_KEYDOWN && (wp == 'A' || wp == 'B')) shiftSeen.push_back(GetKeyState(VK_SHIFT) < 0);
  if (m >= WM_KEYDOWN && m <= WM_SYSKEYUP) keyMessages.emplace_back(m, wp);
  return DefWindowProcW(h, m, wp, lp);
}

TEST(Keyboard, KeyStateIsThatOfTheMessageBeingHandled) {
  WNDCLASSEXW wc{sizeof wc, 0,       keyStateProc,      0,      0, nullptr, nullptr, nullptr,
                 HBRUSH{},  nullptr, u"Key State Test", nullptr};
  RegisterClassExW(&wc);
  HWND w =
      CreateWindowExW(0, u"Key State Test", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 50, 50, HWND{}, 0, nullptr, nullptr);
  SetForegroundWindow(w);
  SetFocus(w);
  pumpAll();
  hold({kShift}, true);
  EXPECT_GE(GetKeyState(VK_SHIFT), 0) << "routed, not yet taken";
  pumpAll();
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  kalo::wl::injectKey(true, 'A', 0x1E, U'A');
  kalo::wl::injectKey(false, 'A', 0x1E, 0);
  hold({kShift}, false);
  kalo::wl::injectKey(true, 'B', 0x30, U'b');
  kalo::wl::injectKey(false, 'B', 0x30, 0);
  EXPECT_LT(GetKeyState(VK_SHIFT), 0) << "the release waits in the queue";
  pumpAll();
  EXPECT_EQ(shiftSeen, (std::vector<int>{1, 0}));
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
  // A key message a program posts is no input: the state stays.
  PostMessageW(w, WM_KEYDOWN, VK_SHIFT, 0x2A0001);
  pumpAll();
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
  // Keys dropped with their window still count.
  hold({kShift}, true);
  DestroyWindow(w);
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  hold({kShift}, false);
  EXPECT_GE(GetKeyState(VK_SHIFT), 0);
}

TEST(Keyboard, F10IsASystemKeyUnlessCtrlIsDown) {
  WNDCLASSEXW wc{sizeof wc, 0, keyStateProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"F10 Test", nullptr};
  RegisterClassExW(&wc);
  HWND w = CreateWindowExW(0, u"F10 Test", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 50, 50, HWND{}, 0, nullptr, nullptr);
  SetForegroundWindow(w);
  SetFocus(w);
  pumpAll();
  struct Case {
    std::vector<Key> mods;
    UINT down, up;
  } const cases[] = {
      {{}, WM_SYSKEYDOWN, WM_SYSKEYUP},
      {{kShift}, WM_SYSKEYDOWN, WM_SYSKEYUP},
      {{kCtrl}, WM_KEYDOWN, WM_KEYUP},
  };
  for (const Case& c : cases) {
    hold(c.mods, true);
    pumpAll();
    keyMessages.clear();
    kalo::wl::injectKey(true, VK_F10, 0x44, 0);
    kalo::wl::injectKey(false, VK_F10, 0x44, 0);
    pumpAll();
    EXPECT_EQ(keyMessages, (std::vector<std::pair<UINT, WPARAM>>{{c.down, VK_F10}, {c.up, VK_F10}})) << c.mods.size();
    hold(c.mods, false);
    pumpAll();
  }
  DestroyWindow(w);
}

// Keys read together from the server: the first opens an editor and gives it the focus, and the
// second, already queued, goes to the editor, as a key goes to the focus when it is taken.
std::vector<std::pair<HWND, WPARAM>> charsTo;
LRESULT focusMoverProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CHAR) {
    charsTo.emplace_back(w, wp);
    if (HWND next = HWND(uint32_t(GetWindowLongPtrW(w, GWLP_USERDATA))); uint32_t(next)) SetFocus(next);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

TEST(Keyboard, AQueuedKeyGoesToTheFocusWhenItIsTaken) {
  WNDCLASSEXW wc{sizeof wc, 0,       focusMoverProc, 0,      0, nullptr, nullptr, nullptr,
                 HBRUSH{},  nullptr, u"Focus Mover", nullptr};
  RegisterClassExW(&wc);
  HWND top =
      CreateWindowExW(0, u"Focus Mover", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 80, 50, HWND{}, 0, nullptr, nullptr);
  HWND editor = CreateWindowExW(0, u"Focus Mover", u"", WS_CHILD | WS_VISIBLE, 0, 0, 40, 20, top, 1, nullptr, nullptr);
  SetWindowLongPtrW(top, GWLP_USERDATA, LONG_PTR(uint32_t(editor)));
  SetForegroundWindow(top);
  SetFocus(top);
  pumpAll();
  charsTo.clear();
  kalo::wl::injectKey(true, '4', 0x05, U'4');
  kalo::wl::injectKey(false, '4', 0x05, 0);
  kalo::wl::injectKey(true, '2', 0x03, U'2');
  kalo::wl::injectKey(false, '2', 0x03, 0);
  pumpAll();
  EXPECT_EQ(charsTo, (std::vector<std::pair<HWND, WPARAM>>{{top, '4'}, {editor, '2'}}));
  DestroyWindow(top);
}

}  // namespace
