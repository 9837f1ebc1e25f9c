// The object editors on a private Xvfb with a real interpreter, typed into with real X events:
// a function opened from the session, a line changed, saved with Ctrl+S and run; a line with an
// open quote shown at its line and not saved; a character matrix edited and saved back; a
// save over a matrix changed in the workspace meanwhile asks first; a stop set in an editor stops
// the function and shows in the stack window; find moves the caret to the text; objects saved as
// they opened are the same values; a save asked for while the interpreter runs is made at its
// prompt. The session manager's test folder gives the log, the editors' texts, marks and status
// lines back.
#include "proc120_x11_kit.h"

namespace {

class EditorsX11 : public p120x::SessionTest {
 protected:
  EditorsX11() : SessionTest("e", "p120e") {}
  void shot(::Window w, const std::string& name) const { grab(w).save("editors-" + name); }
};

TEST_F(EditorsX11, FunctionAndMatrixEditedSavedAndRun) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(run("⎕FX 'Z←F X' 'Z←X+1'", "\nF\n")) << diag();

  // The function opens from the session; a line changed and saved with Ctrl+S runs at once.
  act("edit F");
  ::Window fed = waitWindow("Object Editor - F");
  ASSERT_NE(fed, 0u) << diag();
  ASSERT_TRUE(waitEditors("| Z←F X\n| Z←X+1\n")) << diag();
  focus(fed);
  key(XK_Down);
  key(XK_End);
  key(XK_0);  // the line reads Z←X+10
  ASSERT_TRUE(waitEditors("caret 1 modified\n")) << diag();
  ASSERT_TRUE(waitEditors("-- Definition changed\n")) << diag();
  key(XK_s, XK_Control_L);
  ASSERT_TRUE(waitEditors("-- Object saved\n")) << diag();
  EXPECT_EQ(editors().find("modified"), std::string::npos) << diag();
  shot(fed, "1-saved");
  ASSERT_TRUE(run("F 5", "\n15\n")) << diag();

  // With Syntax Check on Save (its menu item), an open quote is shown at its line and the save
  // waits for the user: No keeps the definition in the workspace as it was.
  act("editcmd F 2940");
  focus(fed);
  key(XK_k, XK_Shift_L);  // '
  ASSERT_TRUE(waitEditors("| Z←X+10'\n")) << diag();
  key(XK_s, XK_Control_L);
  ::Window ask = waitWindow("KALO Object Editor");
  ASSERT_NE(ask, 0u) << diag();
  ASSERT_TRUE(waitEditors("-- Unbalanced quotes found on line 1\n")) << diag();
  shot(fed, "2-fault");
  shot(ask, "2-ask");
  focus(ask);
  key(XK_Tab);
  key(XK_space);  // No
  ASSERT_TRUE(testproc::wait_until([&] { return findWindow("KALO Object Editor") == 0; })) << diag();
  EXPECT_NE(editors().find("caret 1 modified\n"), std::string::npos) << diag();
  ASSERT_TRUE(run("F 6", "\n16\n")) << diag();
  act("editcmd F 2580");  // closing asks whether the change may go
  ::Window discard = waitWindow("KALO Object Editor");
  ASSERT_NE(discard, 0u) << diag();
  shot(discard, "2-discard");
  focus(discard);
  key(XK_space);  // Yes, the button with the focus
  ASSERT_TRUE(testproc::wait_until([&] { return findWindow("Object Editor - F") == 0; })) << diag();

  // A character matrix opens as its rows and goes back as a matrix as wide as its longest line.
  ASSERT_TRUE(run("M←3 4⍴'ABCDEFGHIJKL'", "M←3 4⍴'ABCDEFGHIJKL'")) << diag();
  act("edit M");
  ::Window med = waitWindow("Object Editor - M");
  ASSERT_NE(med, 0u) << diag();
  ASSERT_TRUE(waitEditors("| ABCD\n| EFGH\n| IJKL\n")) << diag();
  focus(med);
  key(XK_Up);
  key(XK_Up);
  key(XK_End);
  key(XK_x);
  key(XK_s, XK_Control_L);
  ASSERT_TRUE(testproc::wait_until([&] {
    std::string e = editors();
    return e.find("| ABCDX\n") != std::string::npos && e.rfind("-- Object saved\n") > e.find("Object Editor - M");
  })) << diag();
  shot(med, "3-matrix");
  ASSERT_TRUE(run("⍴M", "\n3 5\n")) << diag();
  ASSERT_TRUE(run("M[2;]", "\nEFGH \n")) << diag();

  // The matrix changed in the workspace while its editor is open: saving over it asks first.
  ASSERT_TRUE(run("M←2 2⍴'QQQQ'", "M←2 2⍴'QQQQ'")) << diag();
  focus(med);
  key(XK_y);
  key(XK_s, XK_Control_L);
  ::Window box = waitWindow("KALO Object Editor");
  ASSERT_NE(box, 0u) << diag();
  shot(box, "4-changed");
  focus(box);
  key(XK_space);  // Yes: the displayed version replaces it
  ASSERT_TRUE(testproc::wait_until([&] {
    std::string e = editors();
    return e.find("| ABCDXY\n") != std::string::npos && e.find("modified") == std::string::npos;
  })) << diag();
  ASSERT_TRUE(run("⍴M", "\n3 6\n")) << diag();

  off();
}

// Objects saved from their editors as they opened are the same values: a vector keeps its line
// feeds, a scalar item stays a scalar, characters above U+FFFF stay themselves in a variable and
// in a definition, an empty matrix keeps its columns, and the log shows them as they are.
TEST_F(EditorsX11, ObjectsSavedAsTheyOpenedAreTheSame) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(run("V←'ab',(⎕UCS 10),'cd'", "V←'ab'")) << diag();
  ASSERT_TRUE(run("N←'ab' '' 'c'", "N←'ab' '' 'c'")) << diag();
  ASSERT_TRUE(run("E←⎕UCS 97 128512 98", "E←⎕UCS 97 128512 98")) << diag();
  ASSERT_TRUE(run("Z←0 3⍴'a'", "Z←0 3⍴'a'")) << diag();
  ASSERT_TRUE(run("⎕FX 'Z←F' ('Z←''',(⎕UCS 128512),'''')", "\nF\n")) << diag();
  ASSERT_TRUE(run("E", "\na\U0001F600b\n")) << diag();
  // The main status text of the editor of a name.
  auto shown = [&](const std::string& name) {
    std::string e = editors();
    size_t at = e.find("Object Editor - " + name + "\n");
    size_t st = at == std::string::npos ? at : e.find("\n-- ", at);
    return st == std::string::npos ? std::string() : e.substr(st + 4, e.find('\n', st + 4) - st - 4);
  };
  for (const char* name : {"V", "N", "E", "F", "Z"}) {
    act(std::string("edit ") + name);
    ASSERT_NE(waitWindow(std::string("Object Editor - ") + name), 0u) << diag();
    act(std::string("editcmd ") + name + " 2710");
    ASSERT_TRUE(testproc::wait_until([&] { return !shown(name).empty(); })) << diag();
    EXPECT_EQ(shown(name), "Object saved") << diag();
  }
  ASSERT_TRUE(run("⎕UCS V", "\n97 98 10 99 100\n")) << diag();
  ASSERT_TRUE(run("⍴⍴3⊃N", "\n0\n")) << diag();
  ASSERT_TRUE(run("⎕UCS E", "\n97 128512 98\n")) << diag();
  ASSERT_TRUE(run("⎕UCS F", "\n128512\n")) << diag();
  ASSERT_TRUE(run("⍴Z", "\n0 3\n")) << diag();
  off();
}

// A save asked for while the interpreter runs is made at its next prompt, as the editor says; a
// Save and Close then closes the editor too.
TEST_F(EditorsX11, ASaveAskedForWhileTheInterpreterRunsIsMadeAtItsPrompt) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(run("V←'abc'", "V←'abc'")) << diag();
  ASSERT_TRUE(run("W←'xyz'", "W←'xyz'")) << diag();
  for (const char* name : {"V", "W"}) {
    act(std::string("edit ") + name);
    ASSERT_NE(waitWindow(std::string("Object Editor - ") + name), 0u) << diag();
    act(std::string("editkeys ") + name + " {End}!");
  }
  ASSERT_TRUE(waitEditors("| abc!\n")) << diag();
  ASSERT_TRUE(waitEditors("| xyz!\n")) << diag();
  long before = sent();
  act("type ⎕DL 8");  // long enough for both requests to arrive while it runs, on a busy machine too
  act("enter");
  ASSERT_TRUE(testproc::wait_until([&] { return sent() > before && state().rfind("Running", 0) == 0; })) << diag();
  act("editcmd V 2710");
  act("editcmd W 2730");
  ASSERT_TRUE(waitEditors("-- The interpreter is running: objects are saved at its next input prompt.\n")) << diag();
  ASSERT_TRUE(testproc::wait_until([&] { return findWindow("Object Editor - W") == 0; })) << diag();
  ASSERT_TRUE(waitEditors("-- Object saved\n")) << diag();
  ASSERT_TRUE(run("V,W", "\nabc!xyz!\n")) << diag();
  off();
}

// A program drives the editors through a further shared variable: it opens one, waits for the
// user's change and save, closes it, and reads the log; malformed commands answer ¯1.
TEST_F(EditorsX11, ProgramCommandsOpenWaitAndClose) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(run("120 ⎕SVO 'C'", "120 ⎕SVO 'C'")) << diag();
  ASSERT_TRUE(testproc::wait_until([&] { return run("'K',⍕⎕SVO 'C'", "\nK2\n"); })) << diag();
  ASSERT_TRUE(run("1 1 1 1 ⎕SVC 'C'", "1 1 1 1 ⎕SVC 'C'")) << diag();
  ASSERT_TRUE(run("M←2 3⍴'ABCDEF'", "M←2 3⍴'ABCDEF'")) << diag();
  // Each probe specifies a command, reads its answer on the next line (OPEN and REFRESH need the
  // interpreter at its prompt), and shows a label and the return code.
  auto ask = [&](const std::string& label, const std::string& command, const std::string& shown) {
    std::string tag = " ⍝" + label;  // each line its own, so a wait never matches an older one
    return run("C←" + command + tag, "C←" + command + tag) && run("R←C" + tag, "R←C" + tag) &&
           run("'" + label + "',⍕↑R", "\n" + label + shown + "\n");
  };
  ASSERT_TRUE(ask("A", "'OPEN' 'M'", "0")) << diag();
  ::Window med = waitWindow("Object Editor - M");
  ASSERT_NE(med, 0u) << diag();
  ASSERT_TRUE(waitEditors("| ABC\n| DEF\n")) << diag();
  // The change and the save come as two events, in order.
  focus(med);
  key(XK_z);
  key(XK_s, XK_Control_L);
  ASSERT_TRUE(waitEditors("-- Object saved\n")) << diag();
  ASSERT_TRUE(ask("B", "'WAIT' 10", "0")) << diag();
  ASSERT_TRUE(run("'B2',∊2⊃R", "\nB2ChangeM\n")) << diag();
  ASSERT_TRUE(ask("C", "'WAIT' 10", "0")) << diag();
  ASSERT_TRUE(run("'C2',∊2⊃R", "\nC2SaveM\n")) << diag();
  // Nothing queued: the timer of 0 seconds ends the wait.
  ASSERT_TRUE(ask("D", "'WAIT' 0", "3")) << diag();
  ASSERT_TRUE(ask("E", "'MESSAGE' '' 'Hello' 2", "¯1")) << diag();
  ASSERT_TRUE(ask("F", "'close' 'M'", "¯1")) << diag();
  ASSERT_TRUE(ask("G", "'CLOSE' 'NOTOPEN'", "2")) << diag();
  ASSERT_TRUE(ask("H", "'CLOSE' 'M'", "0")) << diag();
  ASSERT_TRUE(testproc::wait_until([&] { return findWindow("Object Editor - M") == 0; })) << diag();
  ASSERT_TRUE(ask("I", "'LOG' 'QUERY'", "0")) << diag();
  ASSERT_TRUE(run("'I2',⍕3≤⍴2⊃R", "\nI21\n")) << diag();
  ASSERT_TRUE(run("'J',M[2;]", "\nJDEFZ\n")) << diag();

  off();
}

// A stop set from the editor's Debug menu reaches the interpreter: the function stops there and
// the stack window shows it. Stops set in the workspace show as marks at the next prompt, and the
// find bar (F3) finds text in the definition.
TEST_F(EditorsX11, StopsFromTheEditorStopTheFunctionAndFindFindsText) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(run("⎕FX 'Z←G X' 'Z←X+1' 'Z←Z×2'", "\nG\n")) << diag();
  act("edit G");
  ::Window ged = waitWindow("Object Editor - G");
  ASSERT_NE(ged, 0u) << diag();
  // The mark columns show once the interpreter's (empty) stop and trace lines were read.
  ASSERT_TRUE(waitEditors("| Z←Z×2\nstops\ntraces\n")) << diag();
  focus(ged);
  key(XK_Down);
  ASSERT_TRUE(waitEditors("caret 1\n")) << diag();
  act("editcmd G 1402");  // Debug, Stop on Caret Line
  ASSERT_TRUE(waitEditors("stops 1\ntraces\n")) << diag();
  ASSERT_TRUE(run("'S',⍕S∆G", "\nS1\n")) << diag();
  shot(ged, "5-stop");

  // F3 opens the find bar with the focus in its field; Enter finds the next "2".
  focus(ged);
  key(XK_Up);
  ASSERT_TRUE(waitEditors("caret 0\n")) << diag();
  long before = ink(ged);
  key(XK_F3);
  ASSERT_TRUE(testproc::wait_until([&] { return ink(ged) > before + 200; })) << diag();  // the bar is drawn
  before = ink(ged);
  key(XK_2);
  ASSERT_TRUE(testproc::wait_until([&] { return ink(ged) != before; })) << diag();
  long typed = ink(ged);
  key(XK_Return);
  ASSERT_TRUE(waitEditors("caret 2\n")) << diag();
  ASSERT_TRUE(testproc::wait_until([&] { return ink(ged) != typed; })) << diag();  // the found text shown
  shot(ged, "6-find");

  ASSERT_TRUE(run("G 5", "G[1]")) << diag();
  act("stack");
  ASSERT_TRUE(testproc::wait_until([&] {
    return testproc::read_file(dir + "/stack").find("G[1]") != std::string::npos;
  })) << diag()
      << testproc::read_file(dir + "/stack");
  ::Window stack = waitWindow("Stack");
  ASSERT_NE(stack, 0u) << diag();
  ASSERT_TRUE(testproc::wait_until([&] { return ink(stack) > 20; })) << diag();
  shot(stack, "7-stack");
  ASSERT_TRUE(run("→1", "\n12\n")) << diag();

  // Set in the workspace: the editor reads the marks again at the prompt.
  ASSERT_TRUE(run("T∆G←2", "T∆G←2")) << diag();
  ASSERT_TRUE(waitEditors("stops 1\ntraces 2\n")) << diag();
  act("editcmd G 1401");  // Clear All Stops and Traces
  ASSERT_TRUE(waitEditors("stops\ntraces\n")) << diag();
  ASSERT_TRUE(run("'E',(⍕⍴S∆G),⍕⍴T∆G", "\nE00\n")) << diag();

  off();
}

}  // namespace
