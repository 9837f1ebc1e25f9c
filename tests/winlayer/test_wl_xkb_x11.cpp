// Keys and pointer state under a private Xvfb with real X events (XTest): the server's keymap is
// set with setxkbmap before the layer connects, so the layer reads it through xkbcommon. With an
// APL level-3 layout AltGr+i types iota (as a left Ctrl and right Alt with the key), a window
// shows it on the screen, dead keys join the next letter, and motion carries the buttons held.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_x11_kit.h"

extern char** environ;

namespace {

bool pin = [] { return setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1) == 0; }();

struct Seen {
  UINT m;
  WPARAM wp;
  LPARAM lp;
};
std::vector<Seen> seen;
std::u16string typed;
std::vector<WPARAM> moves;
int paints = 0;

LRESULT typingProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if ((m >= WM_KEYDOWN && m <= WM_SYSDEADCHAR) || m == WM_INPUTLANGCHANGE) seen.push_back({m, wp, lp});
  switch (m) {
    case WM_CHAR:
      typed += char16_t(wp);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_MOUSEMOVE: moves.push_back(wp); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      LOGFONTW lf{};
      lf.lfHeight = -48;
      std::u16string face = u"DejaVu Sans Mono";
      std::copy(face.begin(), face.end(), lf.lfFaceName);
      HFONT f = CreateFontIndirectW(&lf);
      HFONT old = SelectObject(dc, f);
      TextOutW(dc, 10, 10, typed.data(), int(typed.size()));
      SelectObject(dc, old);
      DeleteObject(f);
      EndPaint(h, &ps);
      ++paints;
      return 0;
    }
  }
  return DefWindowProcW(h, m, wp, lp);
}

using wlx::pumpUntil;

bool run(std::vector<std::string> args) {
  std::vector<char*> av;
  av.reserve(args.size() + 1);
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, av[0], nullptr, nullptr, av.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An Xvfb with the keymap set, the layer on it, and a focused window that records keys.
struct Typing {
  kt::Xvfb server;
  Display* dpy = nullptr;
  HWND w{};
  bool ready = false;

  explicit Typing(std::vector<std::string> xkb) {
    if (!server.start()) return;
    std::vector<std::string> args = {"setxkbmap", "-display", server.display};
    args.insert(args.end(), xkb.begin(), xkb.end());
    if (!run(args)) return;
    setenv("DISPLAY", server.display.c_str(), 1);
    if (!kalo::wl::init(kalo::wl::Backend::x11)) return;
    WNDCLASSEXW wc{sizeof wc, 0,         typingProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1),
                   nullptr,   u"Typing", nullptr};
    RegisterClassExW(&wc);
    w = CreateWindowExW(0, u"Typing", u"Typing", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 240, 100, HWND{}, 0, nullptr,
                        nullptr);
    dpy = XOpenDisplay(server.display.c_str());
    ready = dpy && IsWindow(w) && pumpUntil([] { return paints > 0; }) && pumpUntil([&] {
              ::Window focus;
              int revert;
              XGetInputFocus(dpy, &focus, &revert);
              return focus != PointerRoot && focus > 1;
            });
  }
  ~Typing() {
    if (IsWindow(w)) DestroyWindow(w);
    if (dpy) XCloseDisplay(dpy);
  }
  // Evdev keycodes (the rules setxkbmap uses): the Linux key number plus 8.
  void key(int linuxKey, bool down) { XTestFakeKeyEvent(dpy, unsigned(linuxKey + 8), down, 0); }
};

constexpr int kRightAlt = 100, kI = 23, kE = 18, kApostrophe = 40, kLeftShift = 42;

TEST(X11Keys, AltGrIOnAnAplLevel3LayoutTypesIotaAndTheWindowShowsIt) {
  Typing t({"-layout", "us", "-option", "", "-option", "misc:apl", "-option", "lv3:ralt_switch"});
  if (!t.server.pid) GTEST_SKIP() << "Xvfb is not available";
  ASSERT_TRUE(t.ready);
  t.key(kI, true), t.key(kI, false);
  t.key(kRightAlt, true);
  t.key(kI, true), t.key(kI, false);
  t.key(kLeftShift, true), t.key(kI, true), t.key(kI, false), t.key(kLeftShift, false);
  t.key(kRightAlt, false);
  XSync(t.dpy, False);
  ASSERT_TRUE(pumpUntil([] { return typed.size() >= 3 && !seen.empty() && seen.back().wp == VK_CONTROL; }))
      << std::string(typed.begin(), typed.end());
  EXPECT_EQ(typed, u"i\u2373\u2378");  // i ⍳ ⍸

  // AltGr came as a left Ctrl and then the right Alt (extended), as keys, not system keys;
  // the i under it is a plain key-down.
  std::vector<Seen> downs;
  for (const Seen& s : seen)
    if (s.m == WM_KEYDOWN || s.m == WM_SYSKEYDOWN) downs.push_back(s);
  ASSERT_GE(downs.size(), 4u);
  EXPECT_EQ(downs[1].m, UINT(WM_KEYDOWN));
  EXPECT_EQ(downs[1].wp, WPARAM(VK_CONTROL));
  EXPECT_EQ((downs[1].lp >> 16) & 0x1FF, 0x1D);
  EXPECT_EQ(downs[2].wp, WPARAM(VK_MENU));
  EXPECT_EQ((downs[2].lp >> 16) & 0x1FF, 0x138);  // scan 0x38 with the extended bit
  EXPECT_EQ(downs[3].m, UINT(WM_KEYDOWN));
  EXPECT_EQ(downs[3].wp, WPARAM('I'));
  EXPECT_EQ((downs[3].lp >> 16) & 0x1FF, 0x17);
  EXPECT_GE(GetKeyState(VK_MENU), 0);
  EXPECT_GE(GetKeyState(VK_CONTROL), 0);

  // The screen shows the typed characters: the server's pixels are the window's own.
  ASSERT_TRUE(pumpUntil([] { return paints > 1; }));
  kalo::wl::flush();
  wlx::LayerShot shot = wlx::compareWithLayer(t.dpy, t.w, "kalo-winlayer-xkb-iota");
  ASSERT_TRUE(shot.ok);
  EXPECT_EQ(shot.differ, 0u);
  int inkLeft = 0, inkIota = 0;
  for (int y = 0; y < shot.cy; ++y)
    for (int x = 0; x < shot.cx; ++x) {
      bool ink = (shot.screen[size_t(y) * size_t(shot.cx) + size_t(x)] & 0xFF) < 100;
      if (ink && x < 38) ++inkLeft;             // the i
      if (ink && x >= 40 && x < 66) ++inkIota;  // the iota, one 29-pixel cell on
    }
  EXPECT_GT(inkLeft, 30);
  EXPECT_GT(inkIota, 30);
}

TEST(X11Keys, ADeadKeyGivesItsAccentThenTheJoinedLetter) {
  Typing t({"-layout", "us", "-variant", "intl", "-option", ""});
  if (!t.server.pid) GTEST_SKIP() << "Xvfb is not available";
  ASSERT_TRUE(t.ready);
  t.key(kApostrophe, true), t.key(kApostrophe, false);
  t.key(kE, true), t.key(kE, false);
  XSync(t.dpy, False);
  ASSERT_TRUE(pumpUntil([] { return !typed.empty(); }));
  EXPECT_EQ(typed, u"\u00E9");
  std::vector<UINT> chars;
  for (const Seen& s : seen)
    if (s.m == WM_DEADCHAR || s.m == WM_CHAR) chars.push_back(s.m);
  EXPECT_EQ(chars, (std::vector<UINT>{WM_DEADCHAR, WM_CHAR}));
}

TEST(X11Keys, MotionCarriesTheButtonsAndModifiersHeld) {
  Typing t({"-layout", "us", "-option", ""});
  if (!t.server.pid) GTEST_SKIP() << "Xvfb is not available";
  ASSERT_TRUE(t.ready);
  RECT wr;
  GetWindowRect(t.w, &wr);
  XTestFakeMotionEvent(t.dpy, -1, wr.left + 50, wr.top + 50, 0);
  XSync(t.dpy, False);
  ASSERT_TRUE(pumpUntil([] { return !moves.empty(); }));
  EXPECT_EQ(moves.back(), WPARAM(0));
  t.key(kLeftShift, true);
  XTestFakeButtonEvent(t.dpy, 1, True, 0);
  XTestFakeMotionEvent(t.dpy, -1, wr.left + 60, wr.top + 55, 0);
  XSync(t.dpy, False);
  size_t before = moves.size();
  ASSERT_TRUE(pumpUntil([&] { return moves.size() > before && (moves.back() & MK_LBUTTON); }));
  EXPECT_EQ(moves.back(), MK_LBUTTON | MK_SHIFT);
  XTestFakeButtonEvent(t.dpy, 1, False, 0);
  t.key(kLeftShift, false);
  XTestFakeMotionEvent(t.dpy, -1, wr.left + 70, wr.top + 60, 0);
  XSync(t.dpy, False);
  ASSERT_TRUE(pumpUntil([] { return moves.back() == 0; }));
}

TEST(X11Keys, TheServersKeymapIsTheKeyboardAndItsChangeReachesTheFocusWindow) {
  Typing t({"-layout", "fr", "-option", ""});
  if (!t.server.pid) GTEST_SKIP() << "Xvfb is not available";
  ASSERT_TRUE(t.ready);
  char16_t base[256], shifted[256];
  uint32_t id = 0;
  ASSERT_TRUE(kalo::wl::keyboardLayout(base, shifted, &id));
  EXPECT_EQ(id, 0x040Cu);
  EXPECT_EQ(base[0x10], u'a');  // AZERTY
  EXPECT_EQ(shifted[0x02], u'1');
  ASSERT_TRUE(run({"setxkbmap", "-display", t.server.display, "-layout", "de"}));
  ASSERT_TRUE(pumpUntil([&] {
    kalo::wl::keyboardLayout(base, shifted, &id);
    return id == 0x0407u;
  }));
  EXPECT_EQ(base[0x15], u'z');  // QWERTZ
  ASSERT_TRUE(pumpUntil([] {
    for (const Seen& s : seen)
      if (s.m == WM_INPUTLANGCHANGE) return true;
    return false;
  }));
}

}  // namespace
