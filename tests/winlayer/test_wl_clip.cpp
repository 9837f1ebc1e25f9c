// Pointer confinement headless: ClipCursor keeps a rectangle on the screen, SetCursorPos stays in
// it, and it ends when asked, when its window loses the activation and when that window goes.
#include <array>

#include "wl_test_kit.h"

namespace {

RECT clipNow() {
  RECT r{};
  EXPECT_TRUE(GetClipCursor(&r));
  return r;
}

bool freed() {
  RECT r = clipNow();
  return r.left == 0 && r.top == 0 && r.right == GetSystemMetrics(SM_CXSCREEN) &&
         r.bottom == GetSystemMetrics(SM_CYSCREEN);
}

HWND topLevel(int x) {
  return CreateWindowExW(0, u"Static", u"", WS_OVERLAPPED | WS_VISIBLE, x, 10, 100, 80, HWND{}, 0, nullptr, nullptr);
}

TEST(ClipCursor, TheRectangleHoldsTheCursorAndIsKeptOnTheScreen) {
  kalo::wl::registerStandardControls();
  EXPECT_TRUE(freed());
  EXPECT_FALSE(GetClipCursor(nullptr));
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  struct Case {
    RECT in, held;
  } const cases[] = {
      {{10, 20, 110, 220}, {10, 20, 110, 220}},
      {{-50, -50, 40, 30}, {0, 0, 40, 30}},  // off the top-left edge
      {{sw - 10, sh - 10, sw + 90, sh + 90}, {sw - 10, sh - 10, sw, sh}},
      {{60, 60, 60, 50}, {60, 60, 61, 61}},  // empty: the one pixel at its corner
  };
  for (auto& c : cases) {
    ASSERT_TRUE(ClipCursor(&c.in));
    RECT r = clipNow();
    EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}),
              (std::array{c.held.left, c.held.top, c.held.right, c.held.bottom}))
        << c.in.left << "," << c.in.top;
  }
  ASSERT_TRUE(ClipCursor(&cases[0].in));
  for (auto [x, y, wx, wy] :
       {std::array{0, 0, 10, 20}, {500, 500, 109, 219}, {50, 100, 50, 100}, {109, 219, 109, 219}}) {
    SetCursorPos(x, y);
    POINT p{};
    GetCursorPos(&p);
    EXPECT_EQ(p.x, wx) << x << "," << y;
    EXPECT_EQ(p.y, wy) << x << "," << y;
  }
  EXPECT_TRUE(ClipCursor(nullptr));
  EXPECT_TRUE(freed());
  SetCursorPos(500, 500);
  POINT p{};
  GetCursorPos(&p);
  EXPECT_EQ(p.x, 500);
}

TEST(ClipCursor, EndsWhenItsWindowLosesTheActivationOrGoes) {
  kalo::wl::registerStandardControls();
  HWND a = topLevel(10), b = topLevel(200);
  RECT r{20, 20, 80, 60};
  SetActiveWindow(a);
  ASSERT_TRUE(ClipCursor(&r));
  SetActiveWindow(a);  // already active: nothing changes
  EXPECT_FALSE(freed());
  SetActiveWindow(b);
  EXPECT_TRUE(freed());
  // Set while b is active: a going or losing what it does not have changes nothing; b going ends it.
  ASSERT_TRUE(ClipCursor(&r));
  DestroyWindow(a);
  EXPECT_FALSE(freed());
  HWND kid = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, b, 1, nullptr, nullptr);
  DestroyWindow(kid);  // a child of the owner is not the owner
  EXPECT_FALSE(freed());
  DestroyWindow(b);
  EXPECT_TRUE(freed());
}

}  // namespace
