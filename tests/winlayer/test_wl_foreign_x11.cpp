// A window of this process hosted in a window of another process, on a real X server. The host
// process (child/wl_foreign_child.cpp) owns a top-level with a pane; our window, made the pane's
// child, shows inside the host's X window where the pane is, painted by us; a real click there
// reaches our window procedure; the host finds it as the pane's dialog item and sizes it; handed
// back to a parent of ours it leaves the host. Handles that name no live window of this user
// are refused without any change.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../common/child.h"
#include "child/wl_foreign_ids.h"
#include "kalo/winlayer.h"
#include "kalo/winlayer_gdi.h"
#include "kalo/wl_foreign.h"
#include "wl_x11_kit.h"

namespace {

HWND g_hostTop{}, g_hostPane{};
std::vector<std::pair<UINT, LPARAM>> g_clicks;

LRESULT testProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == kHostHello) {
    g_hostTop = HWND(uint32_t(wp)), g_hostPane = HWND(uint32_t(lp));
    return 1;
  }
  return DefWindowProcW(w, m, wp, lp);
}

LRESULT guestProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP) g_clicks.emplace_back(m, lp);
  return DefWindowProcW(w, m, wp, lp);
}

RECT clientOf(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  return r;
}

using X11Foreign = wlx::OnServer;

TEST_F(X11Foreign, AWindowHostedInAnotherProcessShowsThereTakesItsClicksAndFollowsTheHost) {
  testproc::Scratch scratch{"wf", "wf", ""};
  scratch.use_here();

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = testProc;
  wc.lpszClassName = u"KaloForeignTest";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  WNDCLASSEXW gc = wc;
  gc.lpfnWndProc = guestProc;
  gc.hbrBackground = CreateSolidBrush(RGB(200, 0, 0));
  gc.lpszClassName = u"KaloForeignGuest";
  ASSERT_NE(RegisterClassExW(&gc), 0);
  HWND frame =
      CreateWindowExW(0, u"KaloForeignTest", u"Frame", WS_OVERLAPPED, 0, 0, 200, 200, HWND{}, 0, nullptr, nullptr);
  HWND guest = CreateWindowExW(0, u"KaloForeignGuest", u"", WS_CHILD | WS_VISIBLE, 0, 0, 100, 80, frame, 32776, nullptr,
                               nullptr);
  ASSERT_NE(uint32_t(guest), 0u);

  pid_t pid = testproc::spawn({WL_FOREIGN_CHILD, std::to_string(uint32_t(frame))});
  ASSERT_GT(pid, 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      kill(pid, SIGKILL);
      testproc::wait_child(pid);
    }
  } reap{pid};
  ASSERT_TRUE(wlx::pumpUntil([] { return uint32_t(g_hostPane) != 0; }));

  // Handles that name no live window of this user: another generation of the pane's slot, a
  // process slot nobody holds, a plain number.
  for (HWND forged : {HWND(uint32_t(g_hostPane) ^ (1u << 15)), HWND((uint32_t(g_hostPane) & 0x7FFFFF) | (0xFEu << 23)),
                      HWND(12345u)}) {
    SCOPED_TRACE(uint32_t(forged));
    EXPECT_EQ(uint32_t(SetParent(guest, forged)), 0u);
    EXPECT_EQ(GetParent(guest), frame);
    EXPECT_EQ(kalo::wl::hostedNative(guest), 0u);
  }

  // Hosted: the pane is its parent, the host's top-level its root, its X window inside the host's.
  EXPECT_EQ(SetParent(guest, g_hostPane), frame);
  EXPECT_EQ(GetParent(guest), g_hostPane);
  EXPECT_EQ(GetAncestor(guest, GA_ROOT), g_hostTop);
  ASSERT_TRUE(SetWindowPos(guest, HWND{}, 10, 10, 100, 80, SWP_NOZORDER | SWP_NOACTIVATE));
  ::Window mine = kalo::wl::hostedNative(guest);
  ASSERT_NE(mine, 0u);
  wlx::Pointer pointer(server.display);
  ::Window root = 0, parent = 0, *kids = nullptr, child = 0;
  unsigned n = 0;
  ASSERT_TRUE(XQueryTree(pointer.dpy, mine, &root, &parent, &kids, &n));
  if (kids) XFree(kids);
  EXPECT_NE(parent, root);
  int px = 0, py = 0, gx = 0, gy = 0;
  ASSERT_TRUE(XTranslateCoordinates(pointer.dpy, parent, root, 0, 0, &px, &py, &child));
  EXPECT_TRUE(wlx::pumpUntil([&] {
    XTranslateCoordinates(pointer.dpy, mine, root, 0, 0, &gx, &gy, &child);
    return gx == px + 50 && gy == py + 40;  // the pane at (40, 30), ours at (10, 10) in it
  }));
  EXPECT_EQ(gx, px + 50);
  EXPECT_EQ(gy, py + 40);

  // Our pixels inside the host's pane, the pane's own around them.
  std::vector<uint32_t> shot;
  auto at = [&](int x, int y) { return shot[size_t(y) * 320 + size_t(x)]; };
  EXPECT_TRUE(wlx::pumpUntil([&] {
    shot = pointer.shot(RECT{px, py, px + 320, py + 240}, "foreign");
    return shot.size() == 320u * 240u && at(100, 80) == 0xC80000u && at(45, 35) == 0xFFFFFFu;
  }));
  ASSERT_EQ(shot.size(), 320u * 240u);
  EXPECT_EQ(at(100, 80), 0xC80000u);  // ours
  EXPECT_EQ(at(45, 35), 0xFFFFFFu);   // the pane
  EXPECT_EQ(at(10, 10), 0x808080u);   // the host's top-level

  // A real click on it reaches our procedure in our client coordinates.
  g_clicks.clear();
  pointer.click(gx + 30, gy + 20);
  EXPECT_TRUE(wlx::pumpUntil([] { return g_clicks.size() >= 2; }));
  ASSERT_GE(g_clicks.size(), 1u);
  EXPECT_EQ(g_clicks[0], (std::pair<UINT, LPARAM>{WM_LBUTTONDOWN, MAKELPARAM(30, 20)}));

  // The host finds it as the pane's item and sizes it.
  EXPECT_EQ(SendMessageW(g_hostPane, kHostGrow, 60, 30), LRESULT(uint32_t(guest)));
  RECT c = clientOf(guest);
  EXPECT_EQ(c.right, 60);
  EXPECT_EQ(c.bottom, 30);

  // Back with a parent of ours: no X window of its own, and the host no longer lists it.
  EXPECT_EQ(SetParent(guest, frame), g_hostPane);
  EXPECT_EQ(GetParent(guest), frame);
  EXPECT_EQ(kalo::wl::hostedNative(guest), 0u);
  EXPECT_EQ(SendMessageW(g_hostPane, kHostGrow, 70, 30), 0);

  DestroyWindow(frame);
}

}  // namespace
