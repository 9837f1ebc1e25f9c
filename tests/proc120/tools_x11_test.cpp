// The session manager's tools on a private Xvfb with real interpreters: a watch window follows a
// variable that a loop changes at each of its prompts, a nested array is drawn by DISPLAY in a
// watch window (screenshot), and a function and a variable are copied from one session and
// pasted into another through the X clipboard, where the second session runs the function.
// Each session is driven through its session manager's test folder; every wait is for what it
// checks, with a generous time-out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "child.h"
#include "plat_paths.h"
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include "xvfb.h"

namespace {

kt::Xvfb& server() {
  static kt::Xvfb s;
  static bool started = s.start("1024x768x24");
  (void)started;
  return s;
}

// One interpreter with its session manager, in a shared-variable namespace of its own.
struct Session {
  testproc::Scratch scratch;
  std::string dir;
  pid_t pid = 0;

  explicit Session(const std::string& suffix) : scratch("t", "p120t", "PROCS=32\nVARS=128\n", suffix) {
    dir = scratch.dir();
  }
  ~Session() {
    // Out of the folder before it goes.
    if (chdir("/") != 0) return;
    if (pid <= 0) return;
    act(")OFF");
    act("end");
    if (testproc::wait_child(pid, 10000) == -1) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  bool start() {
    std::ofstream(dir + "/ctl").close();
    testproc::SpawnOptions o;
    o.outfile = dir + "/interp.out";
    o.stderr_too = true;
    o.env = {"KALO_PROC120_TESTDIR=" + dir,
             "DISPLAY=" + server().display,
             "XDG_CONFIG_HOME=" + dir,
             "KALO_SVP_NAMESPACE=" + scratch.ns(),
             "KALOSVPPARMS=" + scratch.parms_path(),
             std::string("FONTCONFIG_FILE=") + WL_TEST_DIR + "/fonts.conf"};
    // Each session keeps its log file in its own folder.
    if (chdir(dir.c_str()) != 0) return false;
    pid = testproc::spawn({plat::program_dir() + "/interphost", "-sm", "on"}, o);
    return pid > 0 && waitInput("CLEAR WS");
  }
  void act(const std::string& line) const { std::ofstream(dir + "/ctl", std::ios::app) << line << "\n"; }
  std::string file(const char* name) const { return testproc::read_file(dir + "/" + name); }
  std::string state() const { return file("state"); }
  std::string answer() const {
    std::string s = state();
    size_t at = 0;
    for (int k = 0; k < 3 && at != std::string::npos; ++k) at = s.find('\n', at + (k ? 1 : 0));
    return at == std::string::npos ? std::string() : s.substr(at + 1, s.find('\n', at + 1) - at - 1);
  }
  std::string diag() const { return file("log") + "----\n" + state() + "----\n" + file("interp.out"); }
  bool waitInput(const std::string& text, int ms = 30000) const {
    return testproc::wait_until(
        [&] { return file("log").find(text) != std::string::npos && state().rfind("Input", 0) == 0; }, ms);
  }
  long sent() const {
    std::string s = state();
    size_t a = s.find('\n'), b = a == std::string::npos ? a : s.find('\n', a + 1);
    return b == std::string::npos ? -1 : atol(s.c_str() + b + 1);
  }
  // Types a line at the prompt and waits until the interpreter has it and asks again.
  bool enter(const std::string& line) const {
    long before = sent();
    act("erase");
    act("type " + line);
    act("enter");
    return testproc::wait_until([&] { return sent() > before; }) &&
           testproc::wait_until([&] { return state().rfind("Input", 0) == 0; });
  }
  // A tool command whose outcome starts with `expect`.
  bool tool(const std::string& line, const std::string& expect) const {
    act(line);
    return testproc::wait_until([&] { return answer().rfind(expect, 0) == 0; }, 20000);
  }
  // Asks for the watch windows' text until it holds `text`.
  bool watchShows(const std::string& text) const {
    return testproc::wait_until(
        [&] {
          act("watchdump");
          std::this_thread::sleep_for(std::chrono::milliseconds(150));
          return file("watch").find(text) != std::string::npos;
        },
        20000);
  }
};

class ToolsX11 : public ::testing::Test {
 protected:
  Display* dpy = nullptr;
  void SetUp() override {
    if (server().display.empty()) GTEST_SKIP() << "Xvfb is not available";
    dpy = XOpenDisplay(server().display.c_str());
    ASSERT_NE(dpy, nullptr);
    // Another process's window may go between listing the windows and reading their titles.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (dpy) XCloseDisplay(dpy);
  }

  std::string title(::Window w) {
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
  ::Window findWindow(const std::string& part) {
    ::Window root, parent, *kids = nullptr;
    unsigned n = 0;
    ::Window found = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && !found; ++i) {
        XWindowAttributes a{};
        if (title(kids[i]).find(part) != std::string::npos && XGetWindowAttributes(dpy, kids[i], &a) &&
            a.map_state == IsViewable)
          found = kids[i];
      }
      XFree(kids);
    }
    return found;
  }
  // Saves what the window shows and answers how many pixels above its status bar are dark
  // (drawn text).
  int shot(::Window w, const std::string& name) {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, w, &a);
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    XImage* img =
        XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) return 0;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
    cairo_surface_flush(s);
    int dark = 0;
    for (int r = 0; r < a.height; ++r)
      for (int c = 0; c < a.width; ++c) {
        uint32_t p = uint32_t(XGetPixel(img, c, r)) & 0xFFFFFF;
        reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + r * cairo_image_surface_get_stride(s))[c] = p;
        if (r < a.height - kStatusHeight && (p >> 16 & 0xFF) < 64 && (p >> 8 & 0xFF) < 64 && (p & 0xFF) < 64) ++dark;
      }
    cairo_surface_mark_dirty(s);
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalo-tools-" + name + ".png";
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    XDestroyImage(img);
    return dark;
  }
  // Brings the window titled so to the front and waits until it shows at least `ink` dark
  // pixels of text; the last screenshot is kept.
  void drawn(const std::string& titled, const std::string& name, int ink) {
    ::Window w = 0;
    ASSERT_TRUE(testproc::wait_until([&] { return (w = findWindow(titled)) != 0; })) << titled;
    XRaiseWindow(dpy, w);
    XSync(dpy, False);
    int got = 0;
    ASSERT_TRUE(testproc::wait_until([&] { return (got = shot(w, name)) >= ink; })) << name << ": " << got;
  }
  static constexpr int kStatusHeight = 30;
};

TEST_F(ToolsX11, AWatchFollowsALoopAndDisplayDrawsANestedArray) {
  Session s("w");
  ASSERT_TRUE(s.start()) << s.diag();
  ASSERT_TRUE(s.enter("I←0")) << s.diag();
  ASSERT_TRUE(s.enter("N←'abc' (2 2⍴⍳4)")) << s.diag();
  ASSERT_TRUE(s.enter("⎕FX 'LOOP' 'I←I+1' 'X←⍞' '→(I<3)/1'")) << s.diag();
  ASSERT_TRUE(s.tool("watch I", "watch 0")) << s.diag();
  ASSERT_TRUE(s.tool("watch N", "watch 0")) << s.diag();
  ASSERT_TRUE(s.tool("watchx 10×I", "watch 0")) << s.diag();
  ASSERT_TRUE(s.watchShows("# KALO 1001 - Watch - I\n0\n")) << s.file("watch");
  // The nested array as DISPLAY draws it, in the second interpreter of the session manager.
  ASSERT_TRUE(s.watchShows("┌→──────────┐\n│┌→──┐ ┌→──┐│\n││abc│ ↓1 2││\n│└───┘ │3 4││\n│      └~──┘│\n└∊──────────┘"))
      << s.file("watch");
  ASSERT_NO_FATAL_FAILURE(drawn("Watch - N", "display", 400));

  // Each prompt of the loop is a return to input: the watches are asked again.
  long before = s.sent();
  s.act("erase");
  s.act("type LOOP");
  s.act("enter");
  ASSERT_TRUE(testproc::wait_until([&] { return s.sent() > before && s.state().rfind("Input", 0) == 0; }));
  ASSERT_TRUE(s.watchShows("Watch - I\n1\n")) << s.file("watch");
  ASSERT_TRUE(s.watchShows("Watch - 10×I\n10\n")) << s.file("watch");
  for (const char* expect : {"Watch - I\n2\n", "Watch - I\n3\n"}) {
    ASSERT_TRUE(s.enter("x")) << s.diag();
    ASSERT_TRUE(s.watchShows(expect)) << s.file("watch");
  }
  ASSERT_NO_FATAL_FAILURE(drawn("Watch - I", "loop", 10));
  // Watching the same text again brings the first window back rather than a second.
  ASSERT_TRUE(s.tool("watch I", "watch 0"));
  ASSERT_TRUE(s.tool("watchdump", "watchdump 3"));
}

TEST_F(ToolsX11, AnObjectIsCopiedFromOneSessionToAnother) {
  Session a("a"), b("b");
  ASSERT_TRUE(a.start()) << a.diag();
  ASSERT_TRUE(b.start()) << b.diag();
  ASSERT_TRUE(a.enter("⎕FX 'R←TIMES10 X' 'R←X×10'")) << a.diag();
  ASSERT_TRUE(a.enter("V←'abc' (⍳3)")) << a.diag();
  // What the program does not own is refused in the first session, and nothing changes.
  ASSERT_TRUE(a.tool("nameop 2300 ⎕IO", "nameop 1 Invalid name")) << a.diag();
  ASSERT_TRUE(a.tool("nameop 2290 TIMES10", "nameop 0 Object copied")) << a.diag();
  ASSERT_TRUE(b.tool("nameop 2390 x", "nameop 0 Clipboard definition established in workspace")) << b.diag();
  ASSERT_TRUE(b.enter("TIMES10 4 5")) << b.diag();
  ASSERT_TRUE(b.waitInput("\n40 50\n")) << b.diag();
  ASSERT_TRUE(a.tool("nameop 2300 V", "nameop 0 Object cut")) << a.diag();
  ASSERT_TRUE(b.tool("nameop 2390 x", "nameop 0 Clipboard value assigned in workspace")) << b.diag();
  ASSERT_TRUE(b.enter("⍴¨V")) << b.diag();
  ASSERT_TRUE(b.waitInput("\n 3  3 \n")) << b.diag();
  // The cut took it from the first session.
  ASSERT_TRUE(a.enter("⎕NC 'V'")) << a.diag();
  ASSERT_TRUE(a.waitInput("⎕NC 'V'\n0\n")) << a.diag();
  ::Window w = 0;
  ASSERT_TRUE(testproc::wait_until([&] { return (w = findWindow("Session Manager")) != 0; }));
  shot(w, "pasted");
}

TEST_F(ToolsX11, TheOpenObjectDialogListsTheNamesOfAClass) {
  Session s("o");
  ASSERT_TRUE(s.start()) << s.diag();
  ASSERT_TRUE(s.enter("⎕FX 'R←FIRST X' 'R←X'")) << s.diag();
  ASSERT_TRUE(s.enter("⎕FX 'SECOND' '1'")) << s.diag();
  ASSERT_TRUE(s.enter("VAR←1")) << s.diag();
  // The dialog shares its own variable with the interpreter and asks on it.
  auto lists = [&](int cls, std::vector<std::string> names) {
    return testproc::wait_until([&] {
      s.act("openobj " + std::to_string(cls));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::string a = s.answer() + " ";
      if (a.rfind("openobj ", 0) != 0) return false;
      size_t words = 0;
      for (char c : a) words += c == ' ';
      for (const std::string& n : names)
        if (a.find(" " + n + " ") == std::string::npos) return false;
      return words == names.size() + 1;
    });
  };
  ASSERT_TRUE(lists(3, {"FIRST", "SECOND"})) << s.answer() << "\n" << s.diag();
  ASSERT_TRUE(lists(2, {"VAR"})) << s.answer();
  ASSERT_TRUE(lists(4, {})) << s.answer();
  ASSERT_TRUE(lists(3, {"FIRST", "SECOND"})) << s.answer();
  ASSERT_NO_FATAL_FAILURE(drawn("Open Object", "openobject", 10));
}

}  // namespace
