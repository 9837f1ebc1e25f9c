// Tk loaded on demand inside a TCL script under a private Xvfb (started once for this program):
// the window the script maps shows its background on the real X screen, read back through X11.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "exthost.h"
#include "tcllink.h"
#include "xvfb.h"

namespace {

void Tcl(PiBlock* b) { TCL(b); }

// The colour of one pixel of the root window.
unsigned long PixelAt(const std::string& display, int x, int y) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return ~0ul;
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  unsigned long p = img ? XGetPixel(img, 0, 0) & 0xFFFFFF : ~0ul;
  if (img) XDestroyImage(img);
  XCloseDisplay(d);
  return p;
}

TEST(TclTk, TkInitOpensAWindowOnTheDisplay) {
  kt::Xvfb x;
  if (!x.start("320x240x24")) GTEST_SKIP() << "no Xvfb";
  setenv("DISPLAY", x.display.c_str(), 1);
  xt::Host h;
  h.persist = true;
  ASSERT_EQ(h.call(Tcl, 0, 0, 1), 0);
  EXPECT_EQ(PixelAt(x.display, 60, 60), 0x000000u) << "the screen starts black";
  EXPECT_TRUE(h.gives(Tcl, "1",
                      "'Tk_Init' 'wm overrideredirect . 1' 'wm geometry . 200x150+10+10' "
                      "'. configure -background #ff0000' 'update' 'winfo ismapped .'",
                      "1"));
  // Mapping is asynchronous: let the server catch up.
  for (int i = 0; i < 50 && PixelAt(x.display, 60, 60) != 0xFF0000u; ++i) {
    h.run(Tcl, "", "'update'");
    usleep(20000);
  }
  EXPECT_EQ(PixelAt(x.display, 60, 60), 0xFF0000u);
  EXPECT_EQ(PixelAt(x.display, 300, 220), 0x000000u) << "outside the window";
  // A second Tk_Init in the same interpreter is a no-op.
  EXPECT_TRUE(h.gives(Tcl, "2", "'Tk_Init'", "0 ''"));
  EXPECT_TRUE(h.gives(Tcl, "1", "'winfo width .'", "200"));
  EXPECT_EQ(h.call(Tcl, 0, 0, -1), 0);
  EXPECT_EQ(h.heap(), "");
}

TEST(TclTk, TkInitFailsCleanlyWithoutADisplay) {
  unsetenv("DISPLAY");
  xt::Host h;
  h.persist = true;
  ASSERT_EQ(h.call(Tcl, 0, 0, 1), 0);
  ASSERT_EQ(h.run(Tcl, "2", "'Tk_Init'"), 0);
  EXPECT_TRUE(h.same(h.result(), "1 'no display name and no $DISPLAY environment variable'"));
  h.free(h.result());
  EXPECT_TRUE(h.gives(Tcl, "1", "'expr 2+2'", "4"));
  EXPECT_EQ(h.call(Tcl, 0, 0, -1), 0);
}

}  // namespace
