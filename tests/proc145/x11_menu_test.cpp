// A menu bar of processor 145 on a private Xvfb, chosen by real clicks: an APL session gives a
// form a File menu (Open, Close) and waits in AplWaitMsg; the test clicks File on the bar, waits for the
// dropped menu to be mapped, takes a screenshot and clicks its item; the program sees the
// command with the data it gave the item.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <unistd.h>

#include <chrono>
#include <set>
#include <string>

#include "p145_x11_kit.h"
#include "pipedsession.h"
#include "x11shot.h"
#include "xvfb.h"

namespace {

using p145x::click;
using p145x::numbersAfter;
using p145x::readUntil;

const char* kProgram =
    "D←2⊃REQ 'WinCreateDlg' 1 1 0 'visible sizeborder' 0\n"
    "X←REQ 'AplSetProperty' D ('DATA' 'SIZE' 'POSITION') ('Kalo menu' (360 240) (40 300))\n"
    "C0←4⊃3⊃REQ 'AplGetProperty' D 'CLIENT SIZE' 0\n"
    "M←2⊃REQ 'AplCreateMenu' D (,⊂(0 '&File')(7 '&Open')(8 '&Close'))\n"
    "X←REQ 'AplSetProperty' M 'EVENTS' (1 2⍴7 'open chosen')\n"
    "CS←4⊃3⊃REQ 'AplGetProperty' D 'CLIENT SIZE' 0\n"
    "'CLIENT ',⍕CS\n"
    "'BAR ',⍕(2⊃C0-CS),0\n"
    "X←REQ 'AplWaitMsg' 0 0 0 0 1\n"
    "'READY'\n"
    "R←REQ 'AplWaitMsg' 0 0 0 0 0\n"
    "'CHOSEN:',(⍕3⊃3⊃R),':',(⍕4⊃3⊃R),':',6⊃3⊃R\n";

// The viewable top-level windows of the screen.
std::set<::Window> viewable(Display* d) {
  std::set<::Window> out;
  ::Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable) out.insert(kids[i]);
  }
  if (kids) XFree(kids);
  return out;
}

// A window mapped since the set was taken (or a minute passes).
bool newWindow(Display* d, const std::set<::Window>& before, p145x::Placed* at) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    for (::Window w : viewable(d)) {
      if (before.count(w)) continue;
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d, w, &a)) continue;
      ::Window child = 0;
      XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &at->x, &at->y, &child);
      at->width = a.width, at->height = a.height;
      return true;
    }
    usleep(50000);
  }
  return false;
}

TEST(Proc145X11Menu, ARealClickOnAMenuItemReachesTheProgram) {
  kt::Xvfb server;
  if (!server.start("800x600x24")) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", server.display.c_str(), 1);
  kt::PipedSession s(INTERPHOST, "x11menu");
  s.send(p145x::kShareG);
  s.send(kProgram);
  std::string out = readUntil(s, "READY");
  int cw = 0, ch = 0, bar = 0, zero = 0;
  ASSERT_TRUE(numbersAfter(out, "CLIENT ", &cw, &ch)) << out;
  ASSERT_TRUE(numbersAfter(out, "BAR ", &bar, &zero)) << out;
  ASSERT_GT(bar, 0) << "the menu bar takes its height from the client area";
  Display* d = XOpenDisplay(server.display.c_str());
  ASSERT_NE(d, nullptr);
  // Another process's window may go between listing the windows and reading their titles.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  p145x::Placed form;
  ASSERT_TRUE(p145x::formOnScreen(d, "Kalo menu", 360, 240, &form));
  // File stands at the bar's left end, in the strip just above the client area.
  int fx = 0, fy = 0;
  p145x::clientPoint(form, cw, 14, ch + bar / 2, &fx, &fy);
  std::set<::Window> before = viewable(d);
  click(d, fx, fy);
  p145x::Placed dropped;
  ASSERT_TRUE(newWindow(d, before, &dropped)) << "File drops its menu";
  EXPECT_GE(dropped.y, fy) << "the menu opens below the bar";
  // Wait for the dropped menu to show its item before the screenshot.
  for (int k = 0; k < 1200; ++k) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), dropped.x, dropped.y, unsigned(dropped.width),
                            unsigned(dropped.height), AllPlanes, ZPixmap);
    std::set<unsigned long> colours;
    for (int y = 0; y < dropped.height; y += 2)
      for (int x = 0; x < dropped.width; x += 2) colours.insert(XGetPixel(img, x, y));
    XDestroyImage(img);
    if (colours.size() > 1) break;
    usleep(50000);
  }
  EXPECT_TRUE(kt::saveScreen(d, PROC145_MENU_SHOT));
  // Open and Close share its height: a click a quarter down chooses Open.
  click(d, dropped.x + dropped.width / 2, dropped.y + dropped.height / 4);
  out = readUntil(s, "CHOSEN:273:7:open chosen");
  EXPECT_NE(out.find("CHOSEN:273:7:open chosen"), std::string::npos) << out;
  XCloseDisplay(d);
  s.send(")OFF\n");
  s.readAll(10000);
}

}  // namespace
