// Tk loaded on demand inside a TCL script under a private Xvfb (started once for this program):
// the window the script maps shows its background on the real X screen, read back through X11.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "exthost.h"
#include "tcllink.h"

extern char** environ;

namespace {

void Tcl(PiBlock* b) { TCL(b); }

struct Xvfb {
  pid_t pid = 0;
  std::string display;
  bool start() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "320x240x24",
                                     "-nolisten", "tcp", "-noreset"};
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    int rc = posix_spawn(&pid, "/usr/bin/Xvfb", &fa, nullptr, av.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    std::string got;
    char ch;
    // The server writes its display number once it is ready.
    while (rc == 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') got += ch;
    close(fds[0]);
    if (rc != 0 || got.empty()) return false;
    display = ":" + got;
    return true;
  }
  ~Xvfb() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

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
  Xvfb x;
  if (!x.start()) GTEST_SKIP() << "no Xvfb";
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
