// The session window on a private Xvfb with a real interpreter, driven by real X events: ⍳5
// typed with the APL keys and its result in the log; a running loop stopped by the attention
// key, by the toolbar's Attention button and by the interrupt key; )OFF ends both processes; a
// second start shows the first session's log again. The session manager's test folder gives
// the log and state back; a screenshot of the window is saved at each step.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "proc120_x11_kit.h"

using p120x::settle;

namespace {

class SessionWindowX11 : public p120x::SessionTest {
 protected:
  ::Window win = 0;
  std::vector<std::string> extraEnv;  // more of the session's environment

  SessionWindowX11() : SessionTest("w", "p120w") {}

  // The session at its prompt, its window on the screen; the log and state of a session before
  // are gone first, so what is read is this session's.
  void start() {
    unlink((dir + "/log").c_str());
    unlink((dir + "/state").c_str());
    ASSERT_NO_FATAL_FAILURE(SessionTest::start(extraEnv));
    win = findWindow("Session Manager");
    ASSERT_TRUE(waitViewable(win)) << diag();
  }

  // Waits until the window is on the screen.
  bool waitViewable(::Window w) const {
    return testproc::wait_until([&] { return viewable(w); });
  }
  // The session window's size as the program last reported it.
  std::string frameSize() const {
    std::string s = state();
    size_t at = 0;
    for (int line = 0; line < 5 && at != std::string::npos; ++line) at = s.find('\n', at) + 1;
    if (at == 0 || at >= s.size()) return {};
    return s.substr(at, s.find('\n', at) - at);
  }
  bool waitRunning(int ms = 20000) const {
    return testproc::wait_until([&] { return state().rfind("Running", 0) == 0; }, ms);
  }
  std::string stack() const { return file("stack"); }
  // The window's place on the screen.
  void frame(int* x, int* y, int* cx, int* cy) const {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, win, &a);
    origin(win, x, y);
    *cx = a.width;
    *cy = a.height;
  }
  void click(int x, int y) const {
    Screen::click(x, y);
    settle(100);
  }
  // A key, with its modifiers held around it. The program reads the modifiers as they are when
  // it takes the key from its queue, so a held modifier is released only once the key has been
  // seen (`taken`, when given: the log shows it), not after a guessed delay.
  void key(KeySym sym, KeySym mod1 = 0, KeySym mod2 = 0, const std::function<bool()>& taken = {}) const {
    KeyCode k = XKeysymToKeycode(dpy, sym);
    KeyCode m1 = mod1 ? XKeysymToKeycode(dpy, mod1) : 0, m2 = mod2 ? XKeysymToKeycode(dpy, mod2) : 0;
    for (KeyCode m : {m1, m2})
      if (m) XTestFakeKeyEvent(dpy, m, True, 0), XSync(dpy, False);
    XTestFakeKeyEvent(dpy, k, True, 0);
    XTestFakeKeyEvent(dpy, k, False, 0);
    XSync(dpy, False);
    if (taken) {
      EXPECT_TRUE(testproc::wait_until(taken)) << "key " << sym << " not seen";
    }
    for (KeyCode m : {m2, m1})
      if (m) XTestFakeKeyEvent(dpy, m, False, 0), XSync(dpy, False);
    XSync(dpy, False);
  }
  static std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
      if (c < 0x80) {
        out += char(c);
      } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
      } else {
        out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
      }
    }
    return out;
  }
  // Types a line on the session's default APL keyboard: letters unshifted are capitals, the APL
  // symbols are on the shifted keys and on the brackets. The program reads Shift as it is when
  // it takes a key from its queue, so each key waits until the log changed and shows the line
  // typed so far:
  // a Shift pressed for a later key can then never reach an earlier one, and a Shift is released
  // only after its own key was taken.
  void type(const std::u32string& text) {
    std::u32string line;
    for (char32_t c : text) {
      if (c == U'\n') {
        key(XK_Return);
        line.clear();
        continue;
      }
      line += c;
      std::string want = utf8(line), before = log();
      auto taken = [&] {
        std::string now = log();
        return now != before && now.find(want) != std::string::npos;
      };
      KeySym sym = 0;
      bool shift = false;
      if (c >= U'A' && c <= U'Z') {
        sym = KeySym(c) - 'A' + 'a';
      } else if (c >= U'0' && c <= U'9') {
        sym = KeySym(c);
      } else {
        switch (c) {
          case U'⍳': sym = XK_i, shift = true; break;
          case U'⍴': sym = XK_r, shift = true; break;
          case U'⎕': sym = XK_l, shift = true; break;
          case U'\'': sym = XK_k, shift = true; break;
          case U':': sym = XK_period, shift = true; break;
          case U')': sym = XK_apostrophe, shift = true; break;
          case U'←': sym = XK_bracketleft; break;
          case U'→': sym = XK_bracketleft, shift = true; break;
          case U' ': sym = XK_space; break;
          default: ADD_FAILURE() << "no key for " << uint32_t(c); continue;
        }
      }
      key(sym, shift ? XK_Shift_L : 0, 0, taken);
    }
  }
  // What the window (the session window unless another is given) shows, saved for a person to
  // look at.
  void shot(const std::string& name, ::Window of = 0) const {
    p120x::Shot sh = grab(of ? of : win);
    ASSERT_FALSE(sh.rgb.empty());
    sh.save("sesswin-" + name);
  }
  // The screen position of the first pixel of the colour in the window's top rows (a toolbar
  // picture); false when there is none.
  bool findColour(uint32_t rgb, int* sx, int* sy) {
    int x, y, cx, cy;
    frame(&x, &y, &cx, &cy);
    int rows = std::min(cy, 80);
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(cx), unsigned(rows), AllPlanes, ZPixmap);
    if (!img) return false;
    bool found = false;
    for (int r = 0; r < rows && !found; ++r)
      for (int c = 0; c < cx && !found; ++c)
        if ((uint32_t(XGetPixel(img, c, r)) & 0xFFFFFF) == rgb) {
          *sx = x + c + 2;
          *sy = y + r + 2;
          found = true;
        }
    XDestroyImage(img);
    return found;
  }
  // The window is painted: something on it is not white.
  bool painted(::Window w) {
    return testproc::wait_until([&] {
      XWindowAttributes a{};
      XGetWindowAttributes(dpy, w, &a);
      XImage* img = XGetImage(dpy, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
      bool drawn = false;
      for (int r = 0; img && r < a.height && !drawn; ++r)
        for (int c = 0; c < a.width && !drawn; ++c) drawn = (uint32_t(XGetPixel(img, c, r)) & 0xFFFFFF) != 0xFFFFFF;
      if (img) XDestroyImage(img);
      return drawn;
    });
  }
  // Types a line, enters it, and waits for the interpreter to take it.
  void enterLine(const std::u32string& line) {
    long before = sent();
    type(line + U"\n");
    bool taken = testproc::wait_until([&] { return sent() > before; });
    if (!taken) shot("failed");
    ASSERT_TRUE(taken) << diag();
  }
};

TEST_F(SessionWindowX11, TypedInterruptedEndedAndRestarted) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_NE(title(win).find("KALO"), std::string::npos);
  shot("1-start");
  int x, y, cx, cy;
  frame(&x, &y, &cx, &cy);
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);  // as a window manager would on a click
  XSync(dpy, False);

  enterLine(U"⍳5");
  ASSERT_TRUE(waitInput("\n1 2 3 4 5\n")) << diag();
  settle(300);
  shot("2-iota");
  // An old line changed and entered again: up two lines from the prompt, a blank at its end.
  long before = sent();
  key(XK_Up);
  key(XK_Up);
  key(XK_End);
  type(U" \n");
  ASSERT_TRUE(testproc::wait_until([&] { return sent() > before; })) << diag();
  ASSERT_TRUE(testproc::wait_until([&] {
    std::string l = log();
    size_t first = l.find("1 2 3 4 5");
    return first != std::string::npos && l.find("1 2 3 4 5", first + 1) != std::string::npos &&
           state().rfind("Input", 0) == 0;
  })) << diag();

  enterLine(U"⎕FX 'L' 'L1:Z←1' '→L1'");
  ASSERT_TRUE(waitInput("\nL\n")) << diag();
  // Attention by its key (Pause).
  enterLine(U"L");
  ASSERT_TRUE(waitRunning()) << diag();
  settle(300);
  shot("3-running");
  key(XK_Pause);
  ASSERT_TRUE(waitInput("\nL[")) << diag();
  enterLine(U")RESET");
  ASSERT_TRUE(waitInput(")RESET")) << diag();
  // Attention by the toolbar's Attention button (its orange picture).
  enterLine(U"L");
  ASSERT_TRUE(waitRunning()) << diag();
  settle(300);
  int bx = 0, by = 0;
  ASSERT_TRUE(findColour(0xE65100, &bx, &by));
  click(bx, by);
  ASSERT_TRUE(testproc::wait_until([&] {
    std::string l = log();
    return l.find("\nL[") != l.rfind("\nL[") && state().rfind("Input", 0) == 0;
  })) << diag();
  enterLine(U")RESET");
  ASSERT_TRUE(testproc::wait_until([&] {
    std::string l = log();
    return l.find(")RESET") != l.rfind(")RESET") && state().rfind("Input", 0) == 0;
  })) << diag();
  // Interrupt by its key (Shift+Pause).
  enterLine(U"L");
  ASSERT_TRUE(waitRunning()) << diag();
  settle(300);
  // Shift stays down until the interrupt is seen: Pause alone would be attention.
  key(XK_Pause, XK_Shift_L, 0, [&] { return log().find("INTERRUPT") != std::string::npos; });
  ASSERT_TRUE(waitInput("INTERRUPT")) << diag();
  settle(300);
  shot("4-interrupted");

  // )OFF ends the interpreter and the session manager with it.
  type(U")OFF\n");
  int st = testproc::wait_child(interp, 20000);
  ASSERT_NE(st, -1) << diag();
  interp = 0;
  ASSERT_TRUE(testproc::wait_until([&] { return findWindow("Session Manager") == 0; })) << diag();
  // The session manager's server dialog goes with its program.
  ASSERT_TRUE(testproc::wait_until([&] { return findWindow("KALO Server") == 0; })) << diag();

  // The next session shows this one's log before its own beginning.
  ASSERT_NO_FATAL_FAILURE(start());
  std::string l = log();
  size_t old = l.find("1 2 3 4 5"), begins = l.rfind("Beginning of Session");
  EXPECT_NE(old, std::string::npos) << l;
  EXPECT_NE(begins, std::string::npos) << l;
  EXPECT_LT(old, begins) << l;
  settle(300);
  shot("5-restarted");
  type(U")OFF\n");
  EXPECT_NE(testproc::wait_child(interp, 20000), -1) << diag();
  interp = 0;
}

// The stack window follows the state indicator at every prompt: a stop set from the Debug menu
// suspends F, the prompt shows F[1] in the stack window, and →⎕LC empties it again.
TEST_F(SessionWindowX11, AStopIsShownInTheStackWindowAtThePrompt) {
  ASSERT_NO_FATAL_FAILURE(start());
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);
  enterLine(U"⎕FX 'F' 'A←1' 'B←2'");
  ASSERT_TRUE(waitInput("\nF\n")) << diag();
  act("command 2871");  // Workspace, State Indicator
  ::Window sw = 0;
  ASSERT_TRUE(testproc::wait_until([&] { return (sw = findWindow(" - Stack")) != 0; })) << diag();
  act("command 1405");  // Debug: a stop on every function's first statement line
  ASSERT_TRUE(testproc::wait_until([&] { return state().find("Breakpoints set") != std::string::npos; })) << diag();
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);
  enterLine(U"F");
  ASSERT_TRUE(waitInput("\nF[1]")) << diag();
  // The prompt's refresh, not a request of the test, brings the suspension into the window.
  ASSERT_TRUE(testproc::wait_until([&] { return stack().find("F[1]") != std::string::npos; })) << diag() << stack();
  ASSERT_TRUE(waitViewable(sw));
  settle(300);
  shot("6-stack", sw);
  enterLine(U"→⎕LC");
  ASSERT_TRUE(testproc::wait_until([&] { return stack().find("F[1]") == std::string::npos; })) << diag() << stack();
  type(U")OFF\n");
  EXPECT_NE(testproc::wait_child(interp, 20000), -1) << diag();
  interp = 0;
}

// A stop on line 2, set in the function's editor: the function typed at the prompt stops there,
// the stack window shows F[2], the editor's caret goes to the active line, and →⎕LC resumes and
// empties the stack window.
TEST_F(SessionWindowX11, AStopOnLineTwoShowsTheStackAndTheActiveLineThenResumes) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The server dialog is there, hidden while the session window shows.
  ASSERT_TRUE(testproc::wait_until([&] {
    ::Window server = findWindow("KALO Server");
    return server != 0 && !viewable(server);
  })) << diag();
  focus(win);
  enterLine(U"⎕FX 'F' 'A←1' 'B←2' 'C←3'");
  ASSERT_TRUE(waitInput("\nF\n")) << diag();
  act("command 2871");  // Workspace, State Indicator
  ::Window sw = 0;
  ASSERT_TRUE(testproc::wait_until([&] { return (sw = findWindow(" - Stack")) != 0; })) << diag();
  act("edit F");
  ::Window ed = waitWindow("Object Editor - F");
  ASSERT_NE(ed, 0u) << diag();
  ASSERT_TRUE(waitEditors("| C←3\nstops\ntraces\n")) << diag();
  focus(ed);
  key(XK_Down);
  key(XK_Down);
  ASSERT_TRUE(waitEditors("caret 2\n")) << diag();
  act("editcmd F 1402");  // Debug, Stop on Caret Line
  ASSERT_TRUE(waitEditors("stops 2\ntraces\n")) << diag();
  key(XK_Up);
  key(XK_Up);
  ASSERT_TRUE(waitEditors("caret 0\n")) << diag();

  focus(win);
  enterLine(U"F");
  ASSERT_TRUE(waitInput("\nF[2]")) << diag();
  ASSERT_TRUE(testproc::wait_until([&] { return stack().find("F[2]") != std::string::npos; })) << diag() << stack();
  ASSERT_TRUE(waitEditors("caret 2\n")) << diag();  // the active line
  ASSERT_TRUE(waitViewable(sw));
  ASSERT_TRUE(testproc::wait_until([&] { return ink(sw) > 20; })) << diag();
  shot("7-stop-stack", sw);
  shot("7-stop-editor", ed);

  focus(win);
  enterLine(U"→⎕LC");
  ASSERT_TRUE(testproc::wait_until([&] { return stack().find("F[2]") == std::string::npos; })) << diag() << stack();
  ASSERT_TRUE(run("C", "\n3\n")) << diag();  // the rest of F ran
  off();
}

// The Log Size dialog, driven by keys: Home moves its trackbar to 1,000 lines and Enter applies
// it, so long output keeps only the last 1,000 lines. The window's size, changed on the screen,
// comes back at the next session's first output.
TEST_F(SessionWindowX11, LogSizeAppliedAndTheWindowPlacementKeptForTheNextSession) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A size of the user's (the X server's, no window manager here) is what the session saves.
  XResizeWindow(dpy, win, 640, 420);
  XSync(dpy, False);
  ASSERT_TRUE(testproc::wait_until([&] { return frameSize() == "640x420"; })) << diag();
  act("command 2080");  // Options, Log Size
  ::Window d = 0;
  ASSERT_TRUE(testproc::wait_until([&] { return (d = findWindow("Log Size")) != 0; })) << diag();
  ASSERT_TRUE(waitViewable(d));
  XSetInputFocus(dpy, d, RevertToParent, CurrentTime);
  XSync(dpy, False);
  key(XK_Home);
  shot("7-logsize", d);
  key(XK_Return);
  ASSERT_TRUE(testproc::wait_until([&] { return findWindow("Log Size") == 0; })) << diag();
  act("type 1500 1⍴⍳1500");
  act("enter");
  ASSERT_TRUE(waitInput("\n1500\n")) << diag();
  std::string l = log();
  EXPECT_LE(std::count(l.begin(), l.end(), '\n'), 1000) << l.substr(0, 200);
  EXPECT_EQ(l.find("\n   1\n"), std::string::npos);  // the first lines of the output are gone
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);
  type(U")OFF\n");
  ASSERT_NE(testproc::wait_child(interp, 20000), -1) << diag();
  interp = 0;
  ASSERT_TRUE(testproc::wait_until([&] { return findWindow("Session Manager") == 0; })) << diag();

  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(testproc::wait_until([&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy, win, &a) && a.width == 640 && a.height == 420;
  })) << frameSize();
  // The log size came back too: the restored log holds no more than its 1,000 lines.
  l = log();
  EXPECT_LE(std::count(l.begin(), l.end(), '\n'), 1001);
  shot("8-placement");
  type(U")OFF\n");
  EXPECT_NE(testproc::wait_child(interp, 20000), -1) << diag();
  interp = 0;
}

// The function keys as they are defined at first: F2 types ")Reset" and leaves it for the user
// to finish (its no-Enter word is set), F12 types "→⍳0" and enters it.
TEST_F(SessionWindowX11, FunctionKeysTypeTheirTextAndEnterItOrNot) {
  ASSERT_NO_FATAL_FAILURE(start());
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);
  enterLine(U"⎕FX 'F' 'A←1'");
  ASSERT_TRUE(waitInput("\nF\n")) << diag();
  long before = sent();
  key(XK_F2);
  ASSERT_TRUE(testproc::wait_until([&] {
    std::string l = log(), end = "\n      )Reset\n";
    return l.size() > end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0;
  })) << diag();
  EXPECT_EQ(sent(), before);  // typed, not entered
  shot("9-fkey-typed");
  key(XK_Return);
  ASSERT_TRUE(testproc::wait_until([&] { return sent() > before; })) << diag();
  ASSERT_TRUE(waitInput(")Reset")) << diag();
  // F12 enters its text (→⍳0, a branch to nowhere) at once.
  enterLine(U"F");
  ASSERT_TRUE(waitInput("\n      F\n")) << diag();
  before = sent();
  key(XK_F12);
  ASSERT_TRUE(testproc::wait_until([&] { return sent() > before; })) << diag();
  ASSERT_TRUE(waitInput("      →⍳0\n")) << diag();
  shot("10-fkey-entered");
  // F3 is the resources' Find key too; the key the user defined wins: ")Sis" is entered.
  before = sent();
  key(XK_F3);
  ASSERT_TRUE(testproc::wait_until([&] { return sent() > before; })) << diag();
  ASSERT_TRUE(waitInput("      )Sis\n")) << diag();
  type(U")OFF\n");
  EXPECT_NE(testproc::wait_child(interp, 20000), -1) << diag();
  interp = 0;
}

// The log's context menu from the keyboard (the menu key) on the name at the caret: its
// Breakpoints submenu's "Stop Every Line" (chosen by mnemonics) stops F on each line, so F
// entered again stops at F[1].
TEST_F(SessionWindowX11, AContextMenuCommandSetsStopsOnTheNameAtTheCaret) {
  ASSERT_NO_FATAL_FAILURE(start());
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);
  enterLine(U"⎕FX 'F' 'A←1' 'B←2'");
  ASSERT_TRUE(waitInput("\nF\n")) << diag();
  type(U"F");
  key(XK_Left);
  key(XK_Menu);
  ::Window menu = 0;
  ASSERT_TRUE(testproc::wait_until([&] {
    ::Window root, parent, *kids = nullptr;
    unsigned n = 0;
    menu = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n)) {
      // A menu is placed by the program itself: an override-redirect window on the screen.
      for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(dpy, kids[i], &a) && a.map_state == IsViewable && a.override_redirect &&
            a.c_class == InputOutput && a.width > 40)
          menu = kids[i];
      }
      XFree(kids);
    }
    return menu != 0;
  })) << diag();
  shot("11-context-menu", menu);
  key(XK_b);
  key(XK_e);
  ASSERT_TRUE(testproc::wait_until([&] {
    XWindowAttributes a{};
    return !XGetWindowAttributes(dpy, menu, &a) || a.map_state != IsViewable;
  })) << diag();
  key(XK_End);
  key(XK_Return);
  ASSERT_TRUE(waitInput("\nF[1]")) << diag();
  settle(300);
  shot("12-stopped-by-context-menu");
  type(U")OFF\n");
  EXPECT_NE(testproc::wait_child(interp, 20000), -1) << diag();
  interp = 0;
}

// Options, Font: the font chooser, driven by clicks (a larger size, OK), gives the log its font
// at once, and the font is kept in the options for the next session.
TEST_F(SessionWindowX11, AFontChosenIsAppliedAndKept) {
  ASSERT_NO_FATAL_FAILURE(start());
  enterLine(U"⍳5");
  ASSERT_TRUE(waitInput("\n1 2 3 4 5\n")) << diag();
  act("command 1760");
  ::Window d = 0;
  ASSERT_TRUE(testproc::wait_until([&] { return (d = findWindow("Font")) != 0 && d != win; })) << diag();
  ASSERT_TRUE(waitViewable(d));
  // The chooser's layout is its template's: the size list's "14", then OK, from the dialog's
  // place on the screen.
  int dx, dy, dcx, dcy;
  ::Window keep = win;
  win = d;
  frame(&dx, &dy, &dcx, &dcy);
  win = keep;
  click(dx + dcx * 350 / 441, dy + dcy * 143 / 302);
  shot("13-font-dialog", d);
  click(dx + dcx * 352 / 441, dy + dcy * 190 / 302);
  ASSERT_TRUE(testproc::wait_until([&] {
    XWindowAttributes a{};
    return !XGetWindowAttributes(dpy, d, &a) || a.map_state != IsViewable;
  })) << diag();
  settle(300);
  shot("14-font-applied");
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);
  type(U")OFF\n");
  ASSERT_NE(testproc::wait_child(interp, 20000), -1) << diag();
  interp = 0;
  // The options store (under the test's configuration folder) now holds the log's font.
  std::string found;
  if (FILE* f = popen(("find '" + dir + "/kalo' -name '*Logical Proportional Font*'").c_str(), "r")) {
    char buf[512] = {0};
    while (fgets(buf, sizeof buf, f)) found += buf;
    pclose(f);
  }
  EXPECT_FALSE(found.empty()) << "the chosen font was not kept";
}

}  // namespace

namespace {

// The grid editor of a variable under real X events: a 100 by 10 matrix opened by a double click
// on its name in the log, a cell typed, the matrix saved from the menu by its keys, and the new
// value seen in the workspace.
class GridEditorX11 : public SessionWindowX11 {
 protected:
  // The lowest band of text on white in the log: where the line just typed is. Its leftmost dark
  // pixel is that line's first character.
  bool lastTextStart(int* sx, int* sy) {
    int x, y, cx, cy;
    frame(&x, &y, &cx, &cy);
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(cx), unsigned(cy), AllPlanes, ZPixmap);
    if (!img) return false;
    auto px = [&](int c, int r) { return uint32_t(XGetPixel(img, c, r)) & 0xFFFFFF; };
    auto dark = [&](uint32_t p) { return ((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)) < 300; };
    int bottom = -1;
    for (int r = cy - 1; r >= 0 && bottom < 0; --r) {
      if (px(cx - 30, r) != 0xFFFFFF) continue;  // not the log's white
      for (int c = 0; c < cx - 30 && bottom < 0; ++c)
        if (dark(px(c, r))) bottom = r;
    }
    bool found = false;
    if (bottom >= 0) {
      int best = cx;
      for (int r = bottom; r > bottom - 12 && r >= 0; --r)
        for (int c = 0; c < best; ++c)
          if (dark(px(c, r))) best = c, *sy = y + r;
      *sx = x + best + 2;
      found = best < cx;
    }
    XDestroyImage(img);
    return found;
  }
  // Digits and Enter typed into the editor's grid: the log does not show them, so nothing waits.
  void typeInGrid(const std::string& digits) {
    for (char c : digits) key(c == '\n' ? XK_Return : KeySym(c));
  }
  void doubleClick(int x, int y) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    for (int k = 0; k < 2; ++k) {
      XTestFakeButtonEvent(dpy, 1, True, 0);
      XTestFakeButtonEvent(dpy, 1, False, 0);
    }
    XSync(dpy, False);
  }
};

TEST_F(GridEditorX11, AMatrixIsOpenedEditedAndSavedBack) {
  ASSERT_NO_FATAL_FAILURE(start());
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);
  enterLine(U"M←100 10⍴⍳1000");
  ASSERT_TRUE(waitInput("M←100 10⍴⍳1000\n")) << diag();
  // The name typed at the prompt, not entered, is double-clicked.
  type(U"M");
  settle(300);
  int nx = 0, ny = 0;
  ASSERT_TRUE(lastTextStart(&nx, &ny));
  ::Window session = win;
  doubleClick(nx, ny);
  ::Window editor = 0;
  bool opened = testproc::wait_until([&] { return (editor = findWindow("Object Editor - M")) != 0; });
  if (!opened) shot("grid-not-opened");
  ASSERT_TRUE(opened) << diag();
  win = editor;
  ASSERT_TRUE(testproc::wait_until([&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy, editor, &a) && a.map_state == IsViewable;
  }));
  XSetInputFocus(dpy, editor, RevertToParent, CurrentTime);
  XSync(dpy, False);
  ASSERT_TRUE(testproc::wait_until([&] {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    return focus == editor;
  }));
  settle(300);
  shot("grid-1-opened");
  // The focus cell is the first: typed over and entered.
  typeInGrid("42\n");
  settle(200);
  shot("grid-2-typed");
  // File, Save, by the mouse: with APL input on, Alt and a letter type an APL character. The
  // bar's first item and its popup's first row, from the window's corner.
  int fx, fy, fcx, fcy;
  frame(&fx, &fy, &fcx, &fcy);
  click(fx + 12, fy + 10);
  settle(300);
  click(fx + 24, fy + 31);
  settle(500);
  shot("grid-3-saved");
  // The workspace is asked through the session's test input, whatever window has the focus: the
  // M typed at the prompt goes first.
  win = session;
  act("erase");
  act("type M[1;1]");
  act("enter");
  ASSERT_TRUE(waitInput("\n42\n")) << diag();
  act("type +/,M");
  act("enter");
  ASSERT_TRUE(waitInput("\n500541\n")) << diag();
  shot("grid-4-checked");
  act("type )OFF");
  act("enter");
  EXPECT_NE(testproc::wait_child(interp, 20000), -1) << diag();
  interp = 0;
}

}  // namespace

// The session window's status bar text as the program last reported it.
static std::string statusBar(const std::string& state) {
  size_t at = 0;
  for (int line = 0; line < 6 && at != std::string::npos; ++line) at = state.find('\n', at) + 1;
  if (at == 0 || at >= state.size()) return {};
  return state.substr(at, state.find('\n', at) - at);
}

// The log prints through the print dialog, taken with a real Enter, into the PDF printer's file;
// the find bar's text and its being open are kept for the next session, which opens it again.
TEST_F(SessionWindowX11, TheLogPrintsAndTheFindBarIsKeptForTheNextSession) {
  extraEnv = {"HOME=" + dir, "CUPS_SERVER=/nonexistent/kalo-test-cups.sock"};
  ASSERT_NO_FATAL_FAILURE(start());
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);
  enterLine(U"12345");
  ASSERT_TRUE(waitInput("\n12345\n")) << diag();

  // Print: OK in the dialog as it comes sends the log to the PDF printer.
  act("command 2480");
  ::Window print = 0;
  ASSERT_TRUE(testproc::wait_until([&] { return (print = findWindow("Print")) != 0; })) << diag();
  ASSERT_TRUE(waitViewable(print));
  shot("print-dialog", print);
  XSetInputFocus(dpy, print, RevertToParent, CurrentTime);
  key(XK_Return);
  std::string pdf = dir + "/KALO Session Manager.pdf", text;
  ASSERT_TRUE(testproc::wait_until([&] {
    if (access(pdf.c_str(), R_OK) != 0) return false;
    text.clear();
    if (FILE* f = popen(("pdftotext -layout '" + pdf + "' - 2>/dev/null").c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
      pclose(f);
    }
    return text.find("12345") != std::string::npos;
  })) << text
      << diag();
  EXPECT_NE(text.find("Beginning of Session"), std::string::npos) << text;

  // Find: the bar opens with the focus in its search field; a text typed there and looked for
  // is not in the log.
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  key(XK_f, XK_Control_L);
  for (KeySym k : {KeySym(XK_9), KeySym(XK_8), KeySym(XK_7)}) key(k);
  key(XK_Return);
  ASSERT_TRUE(testproc::wait_until([&] { return statusBar(state()) == "String not found"; })) << state();
  shot("find-bar");
  // The focus stays in the bar: the line that ends the session is put in the log directly.
  act("type )OFF");
  act("enter");
  ASSERT_NE(testproc::wait_child(interp, 20000), -1) << diag();
  interp = 0;

  // The record as the session left it: open, and the text typed. The session manager saves its
  // settings as its window goes, which may be just after the interpreter has ended.
  std::string record;
  testproc::wait_until([&] {
    record.clear();
    if (FILE* f = popen(("find '" + dir + "' -name 'Find Dialog Unicode' -exec cat {} +").c_str(), "r")) {
      char buf[2048];
      for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) record.append(buf, n);
      pclose(f);
    }
    return record.size() == 1048u;
  });
  ASSERT_EQ(record.size(), 1048u);
  int32_t words[6];
  memcpy(words, record.data(), sizeof words);
  EXPECT_EQ(words[0], 1);
  EXPECT_EQ(std::string(record.data() + 24, 6), std::string("9\0"
                                                            "8\0"
                                                            "7\0",
                                                            6));
  EXPECT_EQ(record[30], 0);

  // The next session opens the bar again.
  ASSERT_NO_FATAL_FAILURE(start());
  settle(300);
  shot("find-bar-restored");
  type(U")OFF\n");
  EXPECT_NE(testproc::wait_child(interp, 20000), -1) << diag();
  interp = 0;
}

// Rename with real keys: the file-name dialog shows the log's file; a new name typed and taken
// with Enter is where the log is written at the end of the session.
TEST_F(SessionWindowX11, TheLogFileIsRenamedInItsDialog) {
  ASSERT_NO_FATAL_FAILURE(start());
  act("command 2650");
  ::Window named = 0;
  ASSERT_TRUE(testproc::wait_until([&] { return (named = findWindow("Session Log File Name")) != 0; })) << diag();
  ASSERT_TRUE(waitViewable(named));
  ASSERT_TRUE(painted(named));
  shot("rename", named);
  XSetInputFocus(dpy, named, RevertToParent, CurrentTime);
  XSync(dpy, False);
  key(XK_End);
  key(XK_Home, XK_Shift_L);
  for (KeySym k : {KeySym(XK_r), KeySym(XK_period), KeySym(XK_l), KeySym(XK_o), KeySym(XK_g)}) key(k);
  key(XK_Return);
  ASSERT_TRUE(testproc::wait_until([&] { return findWindow("Session Log File Name") == 0; })) << diag();
  act("type )OFF");
  act("enter");
  ASSERT_NE(testproc::wait_child(interp, 20000), -1) << diag();
  interp = 0;
  EXPECT_TRUE(testproc::wait_until([&] { return access((dir + "/r.log").c_str(), R_OK) == 0; })) << diag();
}

// The user's toolbar buttons from kalo.ini: an expression button runs its expression in the
// workspace and says so; a button whose file is missing says that in a message box.
TEST_F(SessionWindowX11, UserButtonsRunTheirExpressionOrTellAMissingFile) {
  std::ofstream(dir + "/kalo.ini") << "[Session Manager]\nToolbar Buttons=Go Gone\n"
                                   << "[Toolbar button Go]\nCommand=X←2+3\nText=Go\nAPL=TRUE\n"
                                   << "[Toolbar button Gone]\nCommand=" << dir << "/missing.txt\nText=Gone\n";
  extraEnv = {"KALOINI=" + dir + "/kalo.ini"};
  ASSERT_NO_FATAL_FAILURE(start());
  act("command 200");
  ASSERT_TRUE(testproc::wait_until([&] { return statusBar(state()) == "APL user button expression executed"; }))
      << state();
  enterLine(U"X");
  ASSERT_TRUE(waitInput("      X\n5\n")) << diag();
  shot("user-buttons");

  act("command 201");
  ::Window box = 0;
  ASSERT_TRUE(testproc::wait_until([&] { return (box = findWindow("KALO Session Manager Message")) != 0; })) << diag();
  ASSERT_TRUE(waitViewable(box));
  ASSERT_TRUE(painted(box));
  shot("missing-file", box);
  XSetInputFocus(dpy, box, RevertToParent, CurrentTime);
  key(XK_Return);
  ASSERT_TRUE(testproc::wait_until([&] { return findWindow("KALO Session Manager Message") == 0; })) << diag();
  act("type )OFF");
  act("enter");
  EXPECT_NE(testproc::wait_child(interp, 20000), -1) << diag();
  interp = 0;
}
