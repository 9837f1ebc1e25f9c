// Processor 207's window hosted in a dialog of processor 145, on a private Xvfb: an APL program
// makes a dialog with a group box through 145 and opens 207's window in it, draws a red box and
// waits for a click. The drawing shows inside the dialog's X window (207's own frame stays
// unmapped); a real click on it reaches 207, which reports it in its world units. A screenshot
// is kept to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "xvfb.h"
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include "proc207_x11_kit.h"

namespace {

using p207x::findWindow;
using p207x::readUntil;

const char* kProgram =
    "145 ⎕SVO 'G'\n"
    "207 ⎕SVO 'P'\n"
    "⎕FX 'WAIT V' 'L:→(2=⎕SVO V)/0' 'X←⎕DL 0.05' '→L'\n"
    "WAIT 'G'\n"
    "WAIT 'P'\n"
    "⎕FX 'R←REQ X' 'G←X' 'R←G'\n"
    "⎕FX 'R←DO X' 'P←X' 'R←P'\n"
    "D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible' 0\n"
    "X←REQ 'AplSetProperty' D ('DATA' 'SIZE' 'POSITION') ('Kalo host' (360 240) (40 160))\n"
    "K←2⊃REQ 'AplCreateControl' D 'Group box' '' 5\n"
    "X←REQ 'AplSetProperty' K ('POSITION' 'SIZE') ((20 20) (300 180))\n"
    "X←DO 'OPEN' (D 5 200 120) 'CLEAR' 'WHITE' 'COLOR' 'RED' 'MOVE' (20 20)\n"
    "Y←DO 'BEGAREA' '' 'BOX' (180 100) 'ENDAREA' ''\n"
    "'OPENED ',(⍕↑¨X),' DRAWN ',⍕↑¨Y\n"
    "'READY'\n"
    "R←DO 'WAIT' (⍳0)\n"
    "'CLICK:',⍕2⊃R\n";

TEST(Proc207X11, AWindowHostedInAProcessor145DialogShowsThereAndTakesAClick) {
  kt::Xvfb server;
  if (!server.start("640x480x24")) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", server.display.c_str(), 1);
  kt::PipedSession s(INTERPHOST, "p207host");
  s.send(kProgram);
  std::string out = readUntil(s, "\nREADY");
  ASSERT_NE(out.find("OPENED 0 0 0 0 0 DRAWN 0 0 0 0"), std::string::npos) << out;
  Display* d = XOpenDisplay(server.display.c_str());
  ASSERT_NE(d, nullptr);
  // Another process's window may go between listing the windows and reading their titles.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window dialog = 0;
  bool mapped = false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!((dialog = findWindow(d, "Kalo host", &mapped)) && mapped) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(dialog && mapped) << "the dialog is mapped";
  bool frameShown = false;
  findWindow(d, "VE 207", &frameShown);
  EXPECT_FALSE(frameShown) << "207's own frame stays hidden";
  Window root = 0, child = 0;
  int x = 0, y = 0, sx = 0, sy = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  ASSERT_TRUE(XGetGeometry(d, dialog, &root, &x, &y, &w, &h, &border, &depth));
  ASSERT_TRUE(XTranslateCoordinates(d, dialog, root, 0, 0, &sx, &sy, &child));

  // The red box, wherever it shows, lies inside the dialog's window.
  XImage* img = nullptr;
  int left = 640, top = 480, right = -1, bottom = -1;
  while (std::chrono::steady_clock::now() < end) {
    if (img) XDestroyImage(img);
    img = XGetImage(d, DefaultRootWindow(d), 0, 0, 640, 480, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    left = 640, top = 480, right = -1, bottom = -1;
    for (int py = 0; py < 480; ++py)
      for (int px = 0; px < 640; ++px)
        if ((XGetPixel(img, px, py) & 0xFFFFFF) == 0xFF0000)
          left = std::min(left, px), right = std::max(right, px), top = std::min(top, py),
          bottom = std::max(bottom, py);
    if (right - left + 1 == 161 && bottom - top + 1 == 81) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(right - left + 1, 161) << "the box spans 160 world units, one per pixel, both edges drawn";
  EXPECT_EQ(bottom - top + 1, 81);
  EXPECT_GE(left, sx);
  EXPECT_GE(top, sy);
  EXPECT_LT(right, sx + int(w));
  EXPECT_LT(bottom, sy + int(h));
  kt::savePng(img, 640, 480, PROC207_HOSTED_SHOT);
  XDestroyImage(img);

  // A click in the middle of the box reaches 207 through the dialog: WAIT reports the press at
  // the box's centre in world units.
  p207x::Click c = p207x::clickUntilReported(d, s, (left + right) / 2, (top + bottom) / 2, out);
  ASSERT_TRUE(c.seen) << out;
  EXPECT_EQ(c.kind, 1) << out;
  EXPECT_EQ(c.button, 1) << out;
  EXPECT_EQ(c.down, 1) << out;
  EXPECT_NEAR(c.wx, 100, 3) << out;
  EXPECT_NEAR(c.wy, 60, 3) << out;
  XCloseDisplay(d);
}

}  // namespace
