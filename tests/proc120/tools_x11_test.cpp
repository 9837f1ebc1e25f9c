// The session manager's tools on a private Xvfb with real interpreters: a watch window follows a
// variable that a loop changes at each of its prompts, a nested array is drawn by DISPLAY in a
// watch window (screenshot), and a function and a variable are copied from one session and
// pasted into another through the X clipboard, where the second session runs the function.
// Each session is driven through its session manager's test folder; every wait is for what it
// checks, with a generous time-out.
#include <memory>

#include "proc120_x11_kit.h"

namespace {

// One interpreter with its session manager, in a shared-variable namespace of its own.
struct Session : p120x::SessionFolder {
  testproc::Scratch scratch;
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
    // Each session keeps its log file in its own folder.
    if (chdir(dir.c_str()) != 0) return false;
    pid = p120x::startSession(*this, {"KALO_SVP_NAMESPACE=" + scratch.ns(), "KALOSVPPARMS=" + scratch.parms_path()});
    return pid > 0 && waitInput("CLEAR WS");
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
};

class ToolsX11 : public ::testing::Test, public p120x::Screen {
 protected:
  void SetUp() override {
    if (p120x::server().display.empty()) GTEST_SKIP() << "Xvfb is not available";
    ASSERT_TRUE(open());
  }
  void TearDown() override { close(); }

  ::Window findWindow(const std::string& part) const { return Screen::findWindow(part, true); }
  // Saves what the window shows and answers how many pixels above its status bar are dark
  // (drawn text).
  long shot(::Window w, const std::string& name) const {
    p120x::Shot s = grab(w);
    s.save("tools-" + name);
    return s.dark(kStatusHeight);
  }
  // Brings the window titled so to the front and waits until it shows at least `least` dark
  // pixels of text; the last screenshot is kept.
  void drawn(const std::string& titled, const std::string& name, long least) {
    ::Window w = 0;
    ASSERT_TRUE(testproc::wait_until([&] { return (w = findWindow(titled)) != 0; })) << titled;
    XRaiseWindow(dpy, w);
    XSync(dpy, False);
    long got = 0;
    ASSERT_TRUE(testproc::wait_until([&] { return (got = shot(w, name)) >= least; })) << name << ": " << got;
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
  // The caption is the window manager's: the title and the watched text, × included.
  EXPECT_NE(findWindow("KALO 1001 - Watch - 10×I"), 0u);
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
