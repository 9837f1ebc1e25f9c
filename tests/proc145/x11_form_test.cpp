// A form of processor 145 on a private Xvfb, driven by real X events: an APL session makes a
// form with a push button and an entry field, waits in AplWaitMsg, and the test clicks the button
// and types into the field through XTest; the events come back in order, and a screenshot of the
// screen shows the form.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <set>
#include <chrono>
#include <sstream>
#include <string>

#include "p145_x11_kit.h"
#include "pipedsession.h"
#include "x11shot.h"
#include "xvfb.h"

namespace {

using p145x::click;
using p145x::numbersAfter;
using p145x::readUntil;

void type(Display* d, KeySym k) {
  KeyCode c = XKeysymToKeycode(d, k);
  XTestFakeKeyEvent(d, c, True, CurrentTime);
  XTestFakeKeyEvent(d, c, False, CurrentTime);
  XFlush(d);
}

const char* kProgram =
    "D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible sizeborder' 0\n"
    "X←REQ 'AplSetProperty' D ('DATA' 'SIZE' 'POSITION') ('Kalo form' (360 240) (40 300))\n"
    "B←2⊃REQ 'AplCreateControl' D 'Push button' '' 'OK'\n"
    "E←2⊃REQ 'AplCreateControl' D 'Entry field' '' 10\n"
    "X←REQ 'AplSetProperty' (B E) 'POSITION' ((20 20) (20 150))\n"
    "X←REQ 'AplSetProperty' B 'EVENTS' (1 2⍴'Command' 'clicked')\n"
    "X←REQ 'AplSetProperty' E 'EVENTS' (1 2⍴'Change' 'typed')\n"
    "CS←4⊃3⊃REQ 'AplGetProperty' D 'CLIENT SIZE' 0\n"
    "'CLIENT ',⍕CS\n"
    "⎕FX 'R←AT W' 'O←4⊃3⊃REQ ''AplGetProperty'' W (''POSITION'' ''SIZE'') 0' 'R←(1⊃O)+⌊0.5×2⊃O'\n"
    "'BUTTON AT ',⍕AT B\n"
    "'ENTRY AT ',⍕AT E\n"
    "X←REQ 'AplWaitMsg' 0 0 0 0 1\n"
    "'READY'\n"
    "R←REQ 'AplWaitMsg' 0 0 0 0 0\n"
    "'FIRST:',(⍕3⊃3⊃R),':',6⊃3⊃R\n";

TEST(Proc145X11, AFormTakesRealClicksAndKeysThroughAplWaitMsg) {
  kt::Xvfb server;
  if (!server.start("800x600x24")) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", server.display.c_str(), 1);
  kt::PipedSession s(INTERPHOST, "x11");
  s.send(p145x::kShareG);
  s.send(kProgram);
  std::string out = readUntil(s, "READY");
  int cw = 0, ch = 0, bx = 0, by = 0, ex = 0, ey = 0;
  ASSERT_TRUE(numbersAfter(out, "CLIENT ", &cw, &ch)) << out;
  ASSERT_TRUE(numbersAfter(out, "BUTTON AT ", &bx, &by)) << out;
  ASSERT_TRUE(numbersAfter(out, "ENTRY AT ", &ex, &ey)) << out;
  // Positions are read from the client area's lower left corner: the button at (20, 20) and
  // the field at (20, 150), whatever the form's borders.
  EXPECT_GT(bx, 20);
  EXPECT_GT(by, 20);
  EXPECT_GT(ex, 20);
  EXPECT_GT(ey, 150);
  EXPECT_LT(ey, ch);
  Display* d = XOpenDisplay(server.display.c_str());
  ASSERT_NE(d, nullptr);
  // Another process's window may go between listing the windows and reading their titles.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  p145x::Placed form;
  ASSERT_TRUE(p145x::formOnScreen(d, "Kalo form", 360, 240, &form));
  p145x::clientPoint(form, cw, bx, by, &bx, &by);
  p145x::clientPoint(form, cw, ex, ey, &ex, &ey);

  // The screenshot before any input, once the form is drawn (its pixels show more than the
  // ground): the form stands where the program put it.
  int sw = DisplayWidth(d, 0), sh = DisplayHeight(d, 0);
  XImage* img = nullptr;
  std::set<unsigned long> inForm;
  unsigned long outside = 0;
  for (int k = 0; k < 1200 && inForm.size() < 3; ++k) {
    if (img) {
      XDestroyImage(img);
      usleep(50000);
    }
    img = XGetImage(d, DefaultRootWindow(d), 0, 0, unsigned(sw), unsigned(sh), AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    inForm.clear();
    for (int y = form.y; y < form.y + form.height; y += 3)
      for (int x = form.x; x < form.x + form.width; x += 3) inForm.insert(XGetPixel(img, x, y));
    outside = XGetPixel(img, 600, 500);
  }
  kt::savePng(img, sw, sh, PROC145_SHOT);
  EXPECT_EQ(form.x, 40);
  EXPECT_EQ(form.y + form.height, 600 - 300);
  EXPECT_NE(XGetPixel(img, bx, by), outside) << "the button is drawn";
  XDestroyImage(img);
  EXPECT_GT(inForm.size(), 2u) << "the form draws a frame, a button and a field";

  click(d, bx, by);
  out = readUntil(s, "FIRST:273:clicked");
  EXPECT_NE(out.find("FIRST:273:clicked"), std::string::npos) << out;

  // The field takes the focus from the click; the keys come once the program sees it there.
  click(d, ex, ey);
  s.send(
      "⎕FX 'FOCUS' 'L:→(1=4⊃3⊃REQ ''AplGetProperty'' E ''STATE FOCUS'' 0)/0' 'X←⎕DL 0.05' '→L'\n"
      "FOCUS\n'FOCUSED'\n");
  out = readUntil(s, "\nFOCUSED");
  ASSERT_NE(out.find("\nFOCUSED"), std::string::npos) << out;
  type(d, XK_a);
  type(d, XK_b);
  s.send(
      "R←REQ 'AplWaitMsg' 0 0 0 0 0\n'SECOND:',(⍕3⊃3⊃R),':',6⊃3⊃R\n"
      "R←REQ 'AplWaitMsg' 0 0 0 0 0\n'THIRD:',(⍕3⊃3⊃R),':',6⊃3⊃R\n");
  out = readUntil(s, "THIRD:273:typed");
  EXPECT_NE(out.find("SECOND:273:typed"), std::string::npos) << out;
  EXPECT_NE(out.find("THIRD:273:typed"), std::string::npos) << out;
  s.send("'TEXT:',4⊃3⊃REQ 'AplGetProperty' E 'DATA' 0\n");
  out = readUntil(s, "TEXT:ab");
  EXPECT_NE(out.find("TEXT:ab"), std::string::npos) << out;
  XCloseDisplay(d);
  s.send(")OFF\n");
  s.readAll(10000);
}

}  // namespace
