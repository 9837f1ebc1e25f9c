// The grid editor's menus on a private Xvfb with a real interpreter, driven by real X events: a
// larger font taken in the font dialog and seen in the grid's rows, the grid printed to the PDF
// printer and read back, and Refresh showing a value changed in the workspace meanwhile; a
// program that opened the editor told of its events. The session manager's test folder gives
// the log and the editors' grids back; a screenshot of the editor is saved at each step.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "child.h"
#include "plat_paths.h"
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>

#include "xvfb.h"

namespace {

kt::Xvfb& server() {
  static kt::Xvfb s;
  static bool started = s.start("1024x768x24");
  (void)started;
  return s;
}

class GridEditorMenusX11 : public ::testing::Test {
 protected:
  testproc::Scratch scratch{"g", "p120g", "PROCS=32\nVARS=128\n"};
  std::string dir;
  pid_t interp = 0;
  Display* dpy = nullptr;

  void SetUp() override {
    if (server().display.empty()) GTEST_SKIP() << "Xvfb is not available";
    scratch.use_here();
    dir = scratch.dir();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    dpy = XOpenDisplay(server().display.c_str());
    ASSERT_NE(dpy, nullptr);
    // Another process's window may go between listing the windows and reading their titles.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (interp > 0 && testproc::wait_child(interp, 100) == -1) {
      kill(interp, SIGKILL);
      waitpid(interp, nullptr, 0);
    }
    if (dpy) XCloseDisplay(dpy);
  }

  void start() {
    std::ofstream(dir + "/ctl").close();
    testproc::SpawnOptions o;
    o.outfile = dir + "/interp.out";
    o.stderr_too = true;
    // HOME is the folder too: the PDF printer writes there. No print server is asked.
    const std::string fonts = std::string("FONTCONFIG_FILE=") + WL_TEST_DIR + "/fonts.conf";
    o.env = {"KALO_PROC120_TESTDIR=" + dir,
             "DISPLAY=" + server().display,
             "XDG_CONFIG_HOME=" + dir,
             "HOME=" + dir,
             "CUPS_SERVER=/nonexistent/kalo-test-cups.sock",
             fonts};
    interp = testproc::spawn({plat::program_dir() + "/interphost", "-sm", "on"}, o);
    ASSERT_GT(interp, 0);
    ASSERT_TRUE(waitInput("CLEAR WS")) << diag();
    ASSERT_TRUE(testproc::wait_until([&] { return findWindow("Session Manager") != 0; })) << diag();
  }

  std::string log() const { return testproc::read_file(dir + "/log"); }
  std::string state() const { return testproc::read_file(dir + "/state"); }
  std::string editors() const { return testproc::read_file(dir + "/editors"); }
  std::string diag() const {
    return log() + "----\n" + state() + "----\n" + editors() + "----\n" + testproc::read_file(dir + "/interp.out");
  }
  bool waitInput(const std::string& text, int ms = 20000) {
    return testproc::wait_until([&] { return log().find(text) != std::string::npos && state().rfind("Input", 0) == 0; },
                                ms);
  }
  bool waitEditors(const std::string& text, int ms = 20000) {
    return testproc::wait_until([&] { return editors().find(text) != std::string::npos; }, ms);
  }
  // A line of the session's test channel, as the user's action.
  void act(const std::string& line) { std::ofstream(dir + "/ctl", std::ios::app) << line << "\n"; }
  long sent() const {
    std::string s = state();
    size_t a = s.find('\n'), b = a == std::string::npos ? a : s.find('\n', a + 1);
    return b == std::string::npos ? -1 : atol(s.c_str() + b + 1);
  }
  // An APL line entered in the session; true when its output (text) is shown. A line that
  // reaches the session before its prompt is refused there: it is erased and entered again.
  bool run(const std::string& line, const std::string& text) {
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
      for (unsigned i = 0; i < n && !found; ++i)
        if (title(kids[i]).find(part) != std::string::npos) found = kids[i];
      XFree(kids);
    }
    return found;
  }
  ::Window waitWindow(const std::string& part) {
    ::Window w = 0;
    testproc::wait_until([&] {
      w = findWindow(part);
      XWindowAttributes a{};
      return w != 0 && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
    });
    return w;
  }
  void focus(::Window w) {
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);  // as a window manager would on a click
    XSync(dpy, False);
    settle(100);
  }
  void click(int x, int y) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XSync(dpy, False);
  }
  static void settle(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void key(KeySym sym, KeySym mod = 0) {
    KeyCode k = XKeysymToKeycode(dpy, sym), m = mod ? XKeysymToKeycode(dpy, mod) : 0;
    if (m) XTestFakeKeyEvent(dpy, m, True, 0), XSync(dpy, False), settle(40);
    XTestFakeKeyEvent(dpy, k, True, 0);
    XTestFakeKeyEvent(dpy, k, False, 0);
    XSync(dpy, False);
    if (m) settle(40), XTestFakeKeyEvent(dpy, m, False, 0), XSync(dpy, False), settle(40);
    settle(25);
  }
  void shot(::Window w, const std::string& name) {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, w, &a);
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    XImage* img =
        XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, a.width, a.height);
    cairo_surface_flush(s);
    for (int r = 0; r < a.height; ++r)
      for (int c = 0; c < a.width; ++c)
        reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + r * cairo_image_surface_get_stride(s))[c] =
            uint32_t(XGetPixel(img, c, r)) & 0xFFFFFF;
    cairo_surface_mark_dirty(s);
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalo-gridedit-" + name + ".png";
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    XDestroyImage(img);
  }
  // Asks for the watch windows' lines until they hold the text.
  bool waitWatch(const std::string& text) {
    return testproc::wait_until([&] {
      act("watchdump");
      return testproc::wait_until([&] { return testproc::read_file(dir + "/watch").find(text) != std::string::npos; },
                                  1000);
    });
  }
  // The grid's font height as the editors' dump gives it (0 when not shown).
  int fontHeight() const {
    std::string e = editors();
    size_t at = e.find(" font ");
    return at == std::string::npos ? 0 : atoi(e.c_str() + at + 6);
  }
  // How many text rows the grid shows down its row headings: bands of dark pixels in the strip
  // at the editor's left edge, below its menu and tool bar.
  int headingBands(::Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, w, &a);
    int x = 0, y = 0;
    ::Window child;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 24, unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) return -1;
    int bands = 0;
    bool inBand = false;
    for (int r = 70; r < a.height - 30; ++r) {
      bool dark = false;
      for (int c = 2; c < 24 && !dark; ++c) {
        uint32_t p = uint32_t(XGetPixel(img, c, r));
        dark = ((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)) < 250;
      }
      if (dark && !inBand) ++bands;
      inBand = dark;
    }
    XDestroyImage(img);
    return bands;
  }
  std::string pdfText(const std::string& pdf) {
    std::string out;
    if (FILE* f = popen(("pdftotext -layout '" + pdf + "' - 2>/dev/null").c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
      pclose(f);
    }
    return out;
  }
};

TEST_F(GridEditorMenusX11, FontPrintAndRefresh) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(run("M←30 6⍴⍳180", "M←30 6⍴⍳180")) << diag();
  act("edit M");
  ::Window ed = waitWindow("Object Editor - M");
  ASSERT_NE(ed, 0u) << diag();
  ASSERT_TRUE(waitEditors("| 1 2 3 4 5 6\n")) << diag();
  ASSERT_TRUE(testproc::wait_until([&] { return headingBands(ed) > 0; })) << diag();
  int before = fontHeight(), rowsBefore = headingBands(ed);
  ASSERT_GT(before, 0) << diag();
  shot(ed, "1-opened");

  // The font dialog: a click in its size list (the right-hand list, placed from the dialog's
  // size as the X server gives it), End for the largest size, Return for OK.
  act("editcmd M 1760");
  ::Window fonts = waitWindow("Font");
  ASSERT_NE(fonts, 0u) << diag();
  focus(fonts);
  XWindowAttributes fa{};
  XGetWindowAttributes(dpy, fonts, &fa);
  int fx = 0, fy = 0;
  ::Window child;
  XTranslateCoordinates(dpy, fonts, DefaultRootWindow(dpy), 0, 0, &fx, &fy, &child);
  // Taken once the list shows its last size marked at its foot: a click or key sent before
  // the dialog took input is sent again.
  auto lastSizeMarked = [&] {
    XImage* img =
        XGetImage(dpy, DefaultRootWindow(dpy), fx, fy, unsigned(fa.width), unsigned(fa.height), AllPlanes, ZPixmap);
    if (!img) return false;
    bool marked = false;
    for (int r = fa.height * 42 / 100; r < fa.height * 56 / 100 && !marked; ++r)
      for (int c = fa.width * 80 / 100; c < fa.width * 92 / 100 && !marked; ++c) {
        uint32_t p = uint32_t(XGetPixel(img, c, r));
        marked = (p & 255) > 150 && (p >> 16 & 255) < 110;
      }
    XDestroyImage(img);
    return marked;
  };
  ASSERT_TRUE(testproc::wait_until([&] {
    click(fx + fa.width * 85 / 100, fy + fa.height * 30 / 100);
    key(XK_End);
    return testproc::wait_until(lastSizeMarked, 1500);
  })) << diag();
  shot(fonts, "2-font-dialog");
  key(XK_Return);
  ASSERT_TRUE(testproc::wait_until([&] { return findWindow("Font") == 0; })) << diag();
  act("dump");
  ASSERT_TRUE(testproc::wait_until([&] { return fontHeight() > 2 * before; })) << diag();
  // Seen: the taller rows leave room for fewer of them.
  int rowsAfter = 0;
  ASSERT_TRUE(testproc::wait_until([&] {
    rowsAfter = headingBands(ed);
    return rowsAfter > 0 && rowsAfter * 2 < rowsBefore;
  })) << rowsBefore
      << " rows before, " << rowsAfter << " after";
  shot(ed, "3-font");

  // Print: the dialog taken as it comes prints the whole grid to the PDF printer.
  std::string pdf = dir + "/KALO Session Manager.pdf";
  remove(pdf.c_str());
  act("editcmd M 2480");
  ::Window print = waitWindow("Print");
  ASSERT_NE(print, 0u) << diag();
  focus(print);
  key(XK_Return);
  ASSERT_TRUE(testproc::wait_until([&] {
    std::string t = pdfText(pdf);
    return t.find("180") != std::string::npos;
  })) << "no grid in "
      << pdf;
  std::string text = pdfText(pdf);
  for (const char* want : {"1", "6", "175", "180"}) EXPECT_NE(text.find(want), std::string::npos) << want;
  remove(pdf.c_str());

  // Refresh: a value changed in the workspace is shown in a grid opened again.
  ASSERT_TRUE(run("M[1;1]←777", "M[1;1]←777")) << diag();
  act("editcmd M 2640");
  ASSERT_TRUE(waitEditors("| 777 2 3 4 5 6\n")) << diag();
  ed = waitWindow("Object Editor - M");
  ASSERT_NE(ed, 0u) << diag();
  shot(ed, "4-refreshed");

  act("type )OFF");
  act("enter");
  EXPECT_NE(testproc::wait_child(interp, 20000), -1) << diag();
  interp = 0;
}

// A program opens a matrix in the grid editor through a further shared variable and is told of
// the user's change, the save and the close, in order.
TEST_F(GridEditorMenusX11, AProgramIsToldOfChangeSaveAndClose) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(run("120 ⎕SVO 'C'", "120 ⎕SVO 'C'")) << diag();
  ASSERT_TRUE(testproc::wait_until([&] { return run("'K',⍕⎕SVO 'C'", "\nK2\n"); })) << diag();
  ASSERT_TRUE(run("1 1 1 1 ⎕SVC 'C'", "1 1 1 1 ⎕SVC 'C'")) << diag();
  ASSERT_TRUE(run("M←3 4⍴⍳12", "M←3 4⍴⍳12")) << diag();
  // Each probe specifies a command, reads its answer, and shows a label and the return code.
  auto ask = [&](const std::string& label, const std::string& command, const std::string& shown) {
    std::string tag = " ⍝" + label;  // each line its own, so a wait never matches an older one
    return run("C←" + command + tag, "C←" + command + tag) && run("R←C" + tag, "R←C" + tag) &&
           run("'" + label + "',⍕↑R", "\n" + label + shown + "\n");
  };
  // A watch window on M shows the saved value without being asked.
  act("watch M");
  ASSERT_TRUE(waitWatch("↓1  2  3  4│")) << testproc::read_file(dir + "/watch");
  ASSERT_TRUE(ask("A", "'OPEN' 'M'", "0")) << diag();
  ::Window ed = waitWindow("Object Editor - M");
  ASSERT_NE(ed, 0u) << diag();
  ASSERT_TRUE(waitEditors("| 1 2 3 4\n")) << diag();
  focus(ed);
  key(XK_9);
  key(XK_Return);
  ASSERT_TRUE(waitEditors(" modified\n")) << diag();
  act("editcmd M 2710");
  ASSERT_TRUE(waitEditors("-- Object saved\n")) << diag();
  ASSERT_TRUE(waitWatch("↓9  2  3  4│")) << testproc::read_file(dir + "/watch");
  act("editcmd M 2580");
  ASSERT_TRUE(testproc::wait_until([&] { return findWindow("Object Editor - M") == 0; })) << diag();
  ASSERT_TRUE(ask("B", "'WAIT' 10", "0")) << diag();
  ASSERT_TRUE(run("'B2',∊2⊃R", "\nB2ChangeM\n")) << diag();
  ASSERT_TRUE(ask("C", "'WAIT' 10", "0")) << diag();
  ASSERT_TRUE(run("'C2',∊2⊃R", "\nC2SaveM\n")) << diag();
  ASSERT_TRUE(ask("D", "'WAIT' 10", "0")) << diag();
  ASSERT_TRUE(run("'D2',∊2⊃R", "\nD2CloseM\n")) << diag();
  ASSERT_TRUE(ask("E", "'WAIT' 0", "3")) << diag();
  ASSERT_TRUE(run("'F',⍕M[1;]", "\nF9 2 3 4\n")) << diag();

  act("type )OFF");
  act("enter");
  EXPECT_NE(testproc::wait_child(interp, 20000), -1) << diag();
  interp = 0;
}

}  // namespace
