// The grid editor's menus on a private Xvfb with a real interpreter, driven by real X events: a
// larger font taken in the font dialog and seen in the grid's rows, the grid printed to the PDF
// printer and read back, and Refresh showing a value changed in the workspace meanwhile; a
// program that opened the editor told of its events. The session manager's test folder gives
// the log and the editors' grids back; a screenshot of the editor is saved at each step.
#include <cstdio>

#include "proc120_x11_kit.h"

namespace {

class GridEditorMenusX11 : public p120x::SessionTest {
 protected:
  GridEditorMenusX11() : SessionTest("g", "p120g") {}
  // HOME is the folder too: the PDF printer writes there. No print server is asked.
  void start() { SessionTest::start({"HOME=" + dir, "CUPS_SERVER=/nonexistent/kalo-test-cups.sock"}); }
  void shot(::Window w, const std::string& name) const { grab(w).save("gridedit-" + name); }
  // The grid's font height as the editors' dump gives it (0 when not shown).
  int fontHeight() const {
    std::string e = editors();
    size_t at = e.find(" font ");
    return at == std::string::npos ? 0 : atoi(e.c_str() + at + 6);
  }
  // How many text rows the grid shows down its row headings: bands of dark pixels in the strip
  // at the editor's left edge, below its menu and tool bar.
  int headingBands(::Window w) const {
    p120x::Shot s = grab(w, 24);
    if (s.rgb.empty()) return -1;
    int bands = 0;
    bool inBand = false;
    for (int r = 70; r < s.height - 30; ++r) {
      bool dark = false;
      for (int c = 2; c < 24 && !dark; ++c) {
        uint32_t p = s.at(c, r);
        dark = ((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)) < 250;
      }
      if (dark && !inBand) ++bands;
      inBand = dark;
    }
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
  origin(fonts, &fx, &fy);
  // Taken once the list shows its last size marked at its foot: a click or key sent before
  // the dialog took input is sent again.
  auto lastSizeMarked = [&] {
    p120x::Shot s = grab(fonts);
    if (s.rgb.empty()) return false;
    for (int r = s.height * 42 / 100; r < s.height * 56 / 100; ++r)
      for (int c = s.width * 80 / 100; c < s.width * 92 / 100; ++c)
        if ((s.at(c, r) & 255) > 150 && (s.at(c, r) >> 16 & 255) < 110) return true;
    return false;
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

  off();
}

// A program opens a matrix in the grid editor through a further shared variable and is told of
// the user's change, the save and the close, in order; it refreshes and closes the editor.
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
  ASSERT_TRUE(watchShows("↓1  2  3  4│")) << testproc::read_file(dir + "/watch");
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
  ASSERT_TRUE(watchShows("↓9  2  3  4│")) << testproc::read_file(dir + "/watch");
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

  // The program's REFRESH shows what the workspace holds now; its CLOSE closes without a
  // question, and the change typed meanwhile is lost.
  ASSERT_TRUE(ask("G", "'OPEN' 'M'", "0")) << diag();
  ASSERT_NE(waitWindow("Object Editor - M"), 0u) << diag();
  ASSERT_TRUE(run("M[1;2]←55", "M[1;2]←55")) << diag();
  ASSERT_TRUE(ask("H", "'REFRESH' 'M'", "0")) << diag();
  ASSERT_TRUE(waitEditors("| 9 55 3 4\n")) << diag();
  ed = waitWindow("Object Editor - M");
  ASSERT_NE(ed, 0u) << diag();
  focus(ed);
  key(XK_7);
  key(XK_Return);
  ASSERT_TRUE(waitEditors(" modified\n")) << diag();
  shot(ed, "5-before-close");
  ASSERT_TRUE(ask("I", "'CLOSE' 'M'", "0")) << diag();
  ASSERT_TRUE(testproc::wait_until([&] { return findWindow("Object Editor - M") == 0; })) << diag();
  EXPECT_EQ(findWindow("KALO Object Editor"), 0u) << "no question asked";
  ASSERT_TRUE(run("'J',⍕M[1;]", "\nJ9 55 3 4\n")) << diag();
  ASSERT_TRUE(ask("K", "'REFRESH' 'M'", "2")) << diag();

  off();
}

}  // namespace
