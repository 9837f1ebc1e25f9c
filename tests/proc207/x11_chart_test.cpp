// Processor 207 on a private Xvfb: an APL program draws a bar chart with axes and a title, waits
// for a click with WAIT, and reports it; the test clicks through XTest at a point it takes from
// the X server's own geometry of the frame, and keeps a screenshot to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "xvfb.h"
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include "proc207_x11_kit.h"

namespace {

using p207x::readUntil;

const char* kProgram =
    "207 ⎕SVO 'G'\n"
    "⎕FX 'WAIT' 'L:→(2=⎕SVO ''G'')/0' 'X←⎕DL 0.05' '→L'\n"
    "⎕FX 'R←DO X' 'G←X' 'R←G'\n"
    "WAIT\n"
    "X←DO 'OPEN' (0 'Kalo chart' 300 200 40 40) 'CLEAR' 'WHITE' 'COLOR' 'BLACK' 'LINETYPE' (2 0)\n"
    "X←DO 'DRAW' (3 2⍴20 190 20 20 290 20) 'LINETYPE' (1 0) 'MOVE' (30 175) 'WRITE' 'Sales by quarter'\n"
    "⎕FX 'BAR I' 'X←DO ''COLOR'' (I⊃''BLUE'' ''RED'' ''GREEN'' ''YELLOW'') ''MOVE'' ((I×60),21) "
    "''BEGAREA'' '''' ''BOX'' ((40+I×60),21+I⊃60 130 45 100) ''ENDAREA'' '''''\n"
    "BAR¨⍳4\n"
    "'DRAWN ',⍕↑¨X\n"
    "'READY'\n"
    "R←DO 'WAIT' (⍳0)\n"
    "'CLICK:',⍕2⊃R\n";

TEST(Proc207X11, AChartIsDrawnAndAClickIsWaitedForAndReported) {
  kt::Xvfb server;
  if (!server.start("640x480x24")) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", server.display.c_str(), 1);
  kt::PipedSession s(INTERPHOST, "p207x11");
  s.send(kProgram);
  std::string out = readUntil(s, "READY");
  ASSERT_NE(out.find("DRAWN 0 0 0 0 0 0"), std::string::npos) << out;
  Display* d = XOpenDisplay(server.display.c_str());
  ASSERT_NE(d, nullptr);
  // Another process's window may go between listing the windows and reading their titles.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window frame = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(frame = p207x::findViewable(d, "Kalo chart")) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_NE(frame, 0U) << "the frame is mapped";
  Window root = 0, child = 0;
  int x = 0, y = 0, sx = 0, sy = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  ASSERT_TRUE(XGetGeometry(d, frame, &root, &x, &y, &w, &h, &border, &depth));
  ASSERT_TRUE(XTranslateCoordinates(d, frame, root, 0, 0, &sx, &sy, &child));

  // The bars are on the screen once four colours besides white and black show in the frame.
  std::set<unsigned long> colours;
  XImage* img = nullptr;
  while (std::chrono::steady_clock::now() < end) {
    if (img) XDestroyImage(img);
    img = XGetImage(d, DefaultRootWindow(d), 0, 0, 640, 480, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    colours.clear();
    for (int py = std::max(sy, 0); py < std::min(sy + int(h), 480); py += 2)
      for (int px = std::max(sx, 0); px < std::min(sx + int(w), 640); px += 2)
        colours.insert(XGetPixel(img, px, py) & 0xFFFFFF);
    if (colours.count(0x0000FF) && colours.count(0xFF0000) && colours.count(0x00FF00) && colours.count(0xFFFF00)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(img, nullptr);
  EXPECT_TRUE(colours.count(0x0000FF) && colours.count(0xFF0000) && colours.count(0x00FF00) && colours.count(0xFFFF00))
      << "the four bars are drawn";
  kt::savePng(img, 640, 480, PROC207_SHOT);
  XDestroyImage(img);

  // A click in the middle of the frame's lower half lands in the graphic area; WAIT reports the
  // press with the button, in world units (one per pixel of the 300 by 200 area).
  p207x::Click c = p207x::clickUntilReported(d, s, sx + int(w) / 2, sy + int(h) * 3 / 4, out);
  ASSERT_TRUE(c.seen) << out;
  EXPECT_EQ(c.kind, 1) << out;
  EXPECT_EQ(c.button, 1) << out;
  EXPECT_EQ(c.down, 1) << out;
  EXPECT_NEAR(c.wx, 150, 8) << out;
  EXPECT_GT(c.wy, 0) << out;
  EXPECT_LT(c.wy, 100) << out;
  XCloseDisplay(d);
  s.send(")OFF\n");
  s.readAll(10000);
}

}  // namespace
