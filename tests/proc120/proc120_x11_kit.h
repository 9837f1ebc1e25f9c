// What the session manager's X11 tests share: one private Xvfb for the test program, a session's
// test folder (lines in on its control file, the log, state and dumps back), windows found by
// title, real keys and clicks through XTest, and screenshots saved as PNG under TMPDIR. Every
// wait is for what it checks, with a generous time-out. The X headers define None, Bool and
// Status as macros: this header brings the test framework in first.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "plat_paths.h"
// After the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>

#include "xvfb.h"

namespace p120x {

// The test program's one X server, started at first use.
inline kt::Xvfb& server() {
  static kt::Xvfb s;
  static bool started = s.start("1024x768x24");
  (void)started;
  return s;
}

inline void settle(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A session manager's test folder: what the user does goes in as lines of "ctl"; the session's
// log, its state ("Input" first while the interpreter waits at its prompt, the count of lines
// sent on the second line, the last tool answer on the third) and the dumps come back as files.
struct SessionFolder {
  std::string dir;

  void act(const std::string& line) const { std::ofstream(dir + "/ctl", std::ios::app) << line << "\n"; }
  std::string file(const std::string& name) const { return testproc::read_file(dir + "/" + name); }
  std::string log() const { return file("log"); }
  std::string state() const { return file("state"); }
  std::string editors() const { return file("editors"); }
  std::string diag() const { return log() + "----\n" + state() + "----\n" + editors() + "----\n" + file("interp.out"); }
  long sent() const {
    std::string s = state();
    size_t a = s.find('\n'), b = a == std::string::npos ? a : s.find('\n', a + 1);
    return b == std::string::npos ? -1 : atol(s.c_str() + b + 1);
  }
  // The last tool command's answer.
  std::string answer() const {
    std::string s = state();
    size_t at = 0;
    for (int k = 0; k < 3 && at != std::string::npos; ++k) at = s.find('\n', at + (k ? 1 : 0));
    return at == std::string::npos ? std::string() : s.substr(at + 1, s.find('\n', at + 1) - at - 1);
  }
  bool waitInput(const std::string& text, int ms = 30000) const {
    return testproc::wait_until([&] { return log().find(text) != std::string::npos && state().rfind("Input", 0) == 0; },
                                ms);
  }
  bool waitEditors(const std::string& text, int ms = 20000) const {
    return testproc::wait_until([&] { return editors().find(text) != std::string::npos; }, ms);
  }
  // An APL line entered in the session; true when its output (text) is shown. A line that
  // reaches the session before its prompt is refused there: it is erased and entered again.
  bool run(const std::string& line, const std::string& text) const {
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (!waitInput("")) return false;
      long before = sent();
      act("type " + line);
      act("enter");
      if (testproc::wait_until([&] { return sent() > before; }, 5000)) return waitInput(text);
      act("erase");
    }
    return false;
  }
  // Asks for the watch windows' lines until they hold the text.
  bool watchShows(const std::string& text) const {
    return testproc::wait_until([&] {
      act("watchdump");
      return testproc::wait_until([&] { return file("watch").find(text) != std::string::npos; }, 1000);
    });
  }
};

// Starts an interpreter with its session manager on the test server, its files in the folder,
// with the test fonts and any further environment; the process id, or 0.
inline pid_t startSession(const SessionFolder& f, const std::vector<std::string>& env = {}) {
  std::ofstream(f.dir + "/ctl").close();
  testproc::SpawnOptions o;
  o.outfile = f.dir + "/interp.out";
  o.stderr_too = true;
  o.env = {"KALO_PROC120_TESTDIR=" + f.dir, "DISPLAY=" + server().display, "XDG_CONFIG_HOME=" + f.dir,
           std::string("FONTCONFIG_FILE=") + WL_TEST_DIR + "/fonts.conf"};
  o.env.insert(o.env.end(), env.begin(), env.end());
  pid_t pid = testproc::spawn({plat::program_dir() + "/interphost", "-sm", "on"}, o);
  return pid > 0 ? pid : 0;
}

// What a window shows, read from the screen.
struct Shot {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, row by row
  uint32_t at(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
  // Pixels of text: each channel darker than 64, above the given bottom strip.
  long dark(int bottomStrip = 0) const {
    long n = 0;
    for (int y = 0; y < height - bottomStrip; ++y)
      for (int x = 0; x < width; ++x) {
        uint32_t p = at(x, y);
        n += (p >> 16 & 255) < 64 && (p >> 8 & 255) < 64 && (p & 255) < 64;
      }
    return n;
  }
  // Pixels drawn in ink: the channels summing below 300.
  long ink() const {
    long n = 0;
    for (uint32_t p : rgb) n += ((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)) < 300;
    return n;
  }
  // Saved as TMPDIR/kalo-<name>.png, for a person to look at.
  void save(const std::string& name) const {
    if (rgb.empty()) return;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_surface_flush(s);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s))[x] =
            at(x, y);
    cairo_surface_mark_dirty(s);
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalo-" + name + ".png";
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
  }
};

// The test server's screen, as a test reads and drives it.
struct Screen {
  Display* dpy = nullptr;

  bool open() {
    dpy = XOpenDisplay(server().display.c_str());
    // Another process's window may go between listing the windows and reading their titles.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return dpy != nullptr;
  }
  void close() {
    if (dpy) XCloseDisplay(dpy);
    dpy = nullptr;
  }

  std::string title(::Window w) const {
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False), name = XInternAtom(dpy, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string t;
    if (XGetWindowProperty(dpy, w, name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data) {
      t.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
    }
    return t;
  }
  bool viewable(::Window w) const {
    XWindowAttributes a{};
    return w != 0 && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
  }
  // The first top-level window whose title holds the text (a shown one only, when asked), or 0.
  ::Window findWindow(const std::string& part, bool shownOnly = false) const {
    ::Window root, parent, *kids = nullptr;
    unsigned n = 0;
    ::Window found = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && !found; ++i)
        if (title(kids[i]).find(part) != std::string::npos && (!shownOnly || viewable(kids[i]))) found = kids[i];
      XFree(kids);
    }
    return found;
  }
  // Waits for a shown window whose title holds the text; 0 when none comes.
  ::Window waitWindow(const std::string& part) const {
    ::Window w = 0;
    testproc::wait_until([&] {
      w = findWindow(part);
      return viewable(w);
    });
    return viewable(w) ? w : 0;
  }
  void focus(::Window w) const {
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);  // as a window manager would on a click
    XSync(dpy, False);
    settle(100);
  }
  void click(int x, int y) const {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XSync(dpy, False);
  }
  // A key, with a modifier held around it when given.
  void key(KeySym sym, KeySym mod = 0) const {
    KeyCode k = XKeysymToKeycode(dpy, sym), m = mod ? XKeysymToKeycode(dpy, mod) : 0;
    if (m) XTestFakeKeyEvent(dpy, m, True, 0), XSync(dpy, False), settle(40);
    XTestFakeKeyEvent(dpy, k, True, 0);
    XTestFakeKeyEvent(dpy, k, False, 0);
    XSync(dpy, False);
    if (m) settle(40), XTestFakeKeyEvent(dpy, m, False, 0), XSync(dpy, False), settle(40);
    settle(25);
  }
  // Where the window's top-left corner is on the screen.
  void origin(::Window w, int* x, int* y) const {
    ::Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, x, y, &child);
  }
  // What the screen shows of the window (columns 0..width-1 only, when a width is given).
  Shot grab(::Window w, int width = 0) const {
    Shot s;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a)) return s;
    int x = 0, y = 0;
    origin(w, &x, &y);
    s.width = width > 0 ? width : a.width, s.height = a.height;
    XImage* img =
        XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(s.width), unsigned(s.height), AllPlanes, ZPixmap);
    if (!img) return Shot{};
    s.rgb.resize(size_t(s.width) * size_t(s.height));
    for (int r = 0; r < s.height; ++r)
      for (int c = 0; c < s.width; ++c)
        s.rgb[size_t(r) * size_t(s.width) + size_t(c)] = uint32_t(XGetPixel(img, c, r)) & 0xFFFFFF;
    XDestroyImage(img);
    return s;
  }
  long ink(::Window w) const { return grab(w).ink(); }
};

// A test of one session on the test server: its folder, its interpreter, the screen. The
// interpreter is ended at the test's end if the test did not end it.
class SessionTest : public ::testing::Test, public SessionFolder, public Screen {
 protected:
  testproc::Scratch scratch;
  pid_t interp = 0;

  SessionTest(const std::string& tag, const std::string& dirtag) : scratch(tag, dirtag, "PROCS=32\nVARS=128\n") {}

  void SetUp() override {
    if (server().display.empty()) GTEST_SKIP() << "Xvfb is not available";
    scratch.use_here();
    dir = scratch.dir();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_TRUE(open());
  }
  void TearDown() override {
    if (interp > 0 && testproc::wait_child(interp, 100) == -1) {
      kill(interp, SIGKILL);
      waitpid(interp, nullptr, 0);
    }
    close();
  }
  // The interpreter and its session window, up and at the prompt.
  void start(const std::vector<std::string>& env = {}) {
    interp = startSession(*this, env);
    ASSERT_GT(interp, 0);
    ASSERT_TRUE(waitInput("CLEAR WS", 20000)) << diag();
    ASSERT_TRUE(testproc::wait_until([&] { return findWindow("Session Manager") != 0; })) << diag();
  }
  // )OFF, and the interpreter ends.
  void off() {
    act("type )OFF");
    act("enter");
    EXPECT_NE(testproc::wait_child(interp, 20000), -1) << diag();
    interp = 0;
  }
};

}  // namespace p120x
