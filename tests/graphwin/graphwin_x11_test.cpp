// The graphic window on a private Xvfb: a drawing shows on the server as the backing store holds
// it (the screenshot is kept for a look), real button presses reach the frame as world points,
// and the rubber-band echo follows real pointer motion without touching the picture.
#include <gtest/gtest.h>

#include "kalo/graphwin.h"
#include "kalo/panekit.h"
#include "wl_x11_kit.h"

namespace {

using namespace graphwin;
using wlx::pumpUntil;

bool pin = [] { return setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1) == 0; }();

std::vector<MouseRecord> presses;

LRESULT frameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_GRAPHICMOUSE) presses.push_back(*reinterpret_cast<const MouseRecord*>(lp));
  return DefWindowProcW(w, m, wp, lp);
}

Display* startX11() {
  kt::Xvfb& server = wlx::sharedServer();
  if (server.display.empty()) return nullptr;
  setenv("DISPLAY", server.display.c_str(), 1);
  static bool ready = [] {
    char tmpl[] = "/tmp/kalo-graphwin-x11-XXXXXX";
    setenv("XDG_CONFIG_HOME", mkdtemp(tmpl), 1);
    if (!kalo::wl::init(kalo::wl::Backend::x11) || InitializeProcess() != 0 || RegisterAplClasses() != 0) return false;
    InstallGraphicWindow();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = frameProc;
    wc.lpszClassName = u"GW X11 Frame";
    return RegisterClassExW(&wc) != 0;
  }();
  return ready ? XOpenDisplay(server.display.c_str()) : nullptr;
}

void settle(int ms = 150) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

}  // namespace

TEST(X11GraphicWindow, ADrawingShowsAndRealClicksArriveAsWorldPoints) {
  Display* dpy = startX11();
  if (!dpy) GTEST_SKIP() << "Xvfb is not available";
  HWND frame = CreateWindowExW(0, u"GW X11 Frame", u"graphic", WS_POPUP | WS_VISIBLE, 40, 40, 300, 300, HWND{}, 0,
                               nullptr, nullptr);
  HWND g = CreateWindowExW(0, u"KALO Graphic Class Unicode", u"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 300, frame, 1,
                           nullptr, nullptr);
  ASSERT_TRUE(uint32_t(g));
  settle();
  // A blue square, a red diagonal in XOR across it, and a line of text.
  SendMessageW(g, WM_SETCOLOR, 2, 0);
  SendMessageW(g, WM_BEGINAREA, 0, 0);
  DPoint sq[4] = {{100, 100}, {600, 100}, {600, 600}, {100, 600}};
  SendMessageW(g, WM_DRAWLINES, 4, LPARAM(sq));
  SendMessageW(g, WM_ENDAREA, 0, 0);
  SendMessageW(g, WM_SETMIX, 3, 0);
  SendMessageW(g, WM_SETCOLOR, 7, 0);
  double wide = 30;
  SendMessageW(g, WM_SETLINEWIDTH, WPARAM(&wide), 0);
  DPoint diag[2] = {{0, 0}, {999, 999}};
  SendMessageW(g, WM_DRAWLINES, 2, LPARAM(diag));
  SendMessageW(g, WM_SETMIX, 0, 0);
  SendMessageW(g, WM_SETCOLOR, 255, 0);
  DPoint at{100, 800};
  SendMessageW(g, WM_MOVETO, WPARAM(&at), 0);
  TextBlock t{};
  t.length = 9, t.text = const_cast<char*>("Graphic 1");
  SendMessageW(g, WM_WRITETEXT, WPARAM(&t), 0);
  settle(300);
  wlx::Pointer ptr(wlx::sharedServer().display);
  std::vector<uint32_t> shot = ptr.shot(RECT{40, 40, 340, 340}, "graphwin");
  ASSERT_EQ(shot.size(), 300u * 300u);
  auto at300 = [&](int x, int y) { return shot[size_t(y) * 300 + size_t(x)]; };
  // World (150, 300): pixel (45, 209), blue; on the diagonal the XOR of red and blue.
  EXPECT_EQ(at300(45, 209), 0x0000FFu);
  EXPECT_EQ(at300(105, 194), 0xFF00FFu);
  EXPECT_EQ(at300(250, 250), 0xFFFFFFu);

  // Real presses: the left button at pixel (150, 150) is world (500, 498.3...).
  presses.clear();
  ptr.click(40 + 150, 40 + 150);
  ASSERT_TRUE(pumpUntil([&] { return presses.size() >= 2; }));
  EXPECT_EQ(presses[0].button, 1);
  EXPECT_EQ(presses[0].pressed, 1);
  EXPECT_EQ(presses[1].pressed, 0);
  EXPECT_NEAR(presses[0].x, 500, 0.01);
  EXPECT_NEAR(presses[0].y, (299 - 150) / 0.3, 0.01);

  // The rubber band follows the pointer on the screen and leaves the picture alone.
  DPoint anchor{100, 900};
  SendMessageW(g, WM_SETECHOPOINT, 1, LPARAM(&anchor));
  SendMessageW(g, WM_SETPOINTINPUT, 4, 0);
  SendMessageW(g, WM_CONFINEPOINTER, 1, 0);
  ptr.move(40 + 280, 40 + 280);
  settle();
  std::vector<uint32_t> band = ptr.shot(RECT{40, 40, 340, 340}, "graphwin-echo");
  ASSERT_EQ(band.size(), shot.size());
  EXPECT_EQ(band[size_t(280) * 300 + 200], 0x000000u);  // the band's bottom edge
  SendMessageW(g, WM_CONFINEPOINTER, 0, 0);
  settle();
  std::vector<uint32_t> after = ptr.shot(RECT{40, 40, 340, 340}, "graphwin-after");
  EXPECT_EQ(after[size_t(280) * 300 + 200], 0xFFFFFFu);
  DestroyWindow(frame);
  XCloseDisplay(dpy);
}
