// A list view of ten thousand rows made by processor 145 on a private Xvfb: the APL program fills
// it in one request, a real click on a column heading reaches it as an event, the program sorts
// its rows by that column and sets them again, and a real click on a row is read back as the
// list view's selection. The screenshot is left in the build folder to look at.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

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
using p145x::readLine;
using p145x::readUntil;

// Sizes are a permutation of 0 to N-1, so after sorting by size row i holds size i.
const char* kProgram =
    "D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible sizeborder' 0\n"
    "X←REQ 'AplSetProperty' D ('DATA' 'SIZE' 'POSITION') ('Ten thousand rows' (520 400) (40 100))\n"
    "V←2⊃REQ 'AplCreateControl' D 'listview' 'gridlines fullrowsel singlesel' 0\n"
    "X←REQ 'AplSetProperty' V ('POSITION' 'SIZE') ((10 10) (480 330))\n"
    "X←REQ 'AplSetProperty' V 'HEADINGS' ('Name' 'Size')\n"
    "X←REQ 'AplSetProperty' V 'WIDTHS' (200 120)\n"
    "N←10000\n"
    "M←((⊂'Item '),¨⍕¨⍳N),[1.5]⍕¨N|7919×⍳N\n"
    "'FILLED ',⍕2↑REQ 'AplSetProperty' V 'DATA' M\n"
    "'ROWS ',⍕⍴4⊃3⊃REQ 'AplGetProperty' V 'DATA' 0\n"
    "X←REQ 'AplSetProperty' V 'EVENTS' (1 2⍴'Column click' 'sort')\n"
    "'CLIENT ',⍕4⊃3⊃REQ 'AplGetProperty' D 'CLIENT SIZE' 0\n"
    "X←REQ 'AplWaitMsg' 0 0 0 0 1\n"
    "'READY'\n"
    // The heading clicked: the cursor's x in the list view against the running column widths.
    "R←REQ 'AplWaitMsg' 0 0 0 0 0\n"
    "P←4⊃3⊃REQ 'AplGetProperty' V 'CURSOR POSITION' 0\n"
    "W←4⊃3⊃REQ 'AplGetProperty' V 'WIDTHS' 0\n"
    "C←1++/(1⊃P)≥+\\W\n"
    "'EVENT ',(6⊃3⊃R),' COLUMN ',⍕C\n"
    "K←M[;C]\n"
    "M←M[⍋⊃⍎¨K;]\n"
    "'SORTED ',⍕2↑REQ 'AplSetProperty' V 'DATA' M\n"
    "'FIRST ',2⊃(4⊃3⊃REQ 'AplGetProperty' V 'DATA' 0)[1;]\n";

TEST(Proc145X11, TenThousandRowsSortedByAHeadingClickAndAClickedRowReadBack) {
  kt::Xvfb server;
  if (!server.start("800x600x24")) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", server.display.c_str(), 1);
  kt::PipedSession s(INTERPHOST, "x11lv");
  s.send(p145x::kShareG);
  s.send(kProgram);
  std::string out = readUntil(s, "READY");
  EXPECT_NE(out.find("FILLED 0 0"), std::string::npos) << out;
  EXPECT_NE(out.find("ROWS 10000 2"), std::string::npos) << out;
  int cw = 0, ch = 0;
  ASSERT_TRUE(numbersAfter(out, "CLIENT ", &cw, &ch)) << out;
  Display* d = XOpenDisplay(server.display.c_str());
  ASSERT_NE(d, nullptr);
  // Another process's window may go between listing the windows and reading their titles.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  p145x::Placed form;
  ASSERT_TRUE(p145x::formOnScreen(d, "Ten thousand rows", 520, 400, &form));
  // The list view stands at (10, 10) in the client area, 480 by 330: its top edge is 340 up.
  int hx = 0, hy = 0, rx = 0, ry = 0;
  p145x::clientPoint(form, cw, 10 + 260, 340 - 8, &hx, &hy);
  p145x::clientPoint(form, cw, 10 + 100, 340 - 120, &rx, &ry);

  // The second heading: 200 pixels of the first column, then into the second.
  click(d, hx, hy);
  out = readLine(s, "\nFIRST ");
  EXPECT_NE(out.find("EVENT sort COLUMN 2"), std::string::npos) << out;
  EXPECT_NE(out.find("SORTED 0 0"), std::string::npos) << out;
  EXPECT_NE(out.find("FIRST 0"), std::string::npos) << out;

  // A row well inside the list: whichever it is, after the sort row i holds size i.
  // The program asks until the click has reached the list view.
  click(d, rx, ry);
  s.send(
      "⎕FX 'R←PICK' 'L:R←4⊃3⊃REQ ''AplGetProperty'' V ''SELECTION'' 0' '→(0<⍴R)/0' 'R←⎕DL 0.05' '→L'\n"
      "S←↑PICK\n"
      "'PICKED ',(⍕S),' ',2⊃M[1+S;]\n");
  out = readLine(s, "\nPICKED ");
  kt::saveScreen(d, PROC145_LV_SHOT);
  int row = -1, size = -2;
  ASSERT_TRUE(numbersAfter(out, "PICKED ", &row, &size)) << out;
  EXPECT_GT(row, 0);
  EXPECT_EQ(row, size);
  XCloseDisplay(d);
  s.send(")OFF\n");
  s.readAll(10000);
}

}  // namespace
