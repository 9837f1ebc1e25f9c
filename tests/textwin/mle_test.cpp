// The MLE window headless: key scripts typed through the layer's input to the store, caret and
// marking they leave; mouse drags; undo and redo back to the original text; limits refused
// whole; goldens of a coloured definition, a marking over lines and a long line scrolled.
#include <gtest/gtest.h>

#include "mle_kit.h"

using textwin::Mle;
using textwin::MleOf;
using textwin::TextPos;

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
};
// Built during static initialisation, so the headless layer is chosen before gtest runs a test and
// the first window is made. The font and clipboard setup in mle_kit.h comes earlier in the same
// translation unit and has therefore already taken effect.
const Headless kHeadless;

// Returns an empty string both when the clipboard cannot be opened and when it holds no Unicode
// text, so a comparison with non-empty text fails in either case. The text is copied before the
// unlock, since the pointer belongs to the clipboard's memory.
std::u16string clipboardText() {
  std::u16string t;
  if (!OpenClipboard(HWND{})) return t;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) t = static_cast<const char16_t*>(GlobalLock(h)), GlobalUnlock(h);
  CloseClipboard();
  return t;
}

// The reporter lambda captures nothing, so what it hears goes into this namespace variable. Tests
// clear it between steps to count the messages of one action.
std::vector<std::u16string> reported;
// Collects the MLE's messages for the length of a scope. The destructor uninstalls the reporter
// even when a failed ASSERT returns early from the test, so later tests do not inherit it.
struct Reporter {
  Reporter() {
    reported.clear();
    textwin::SetMleReporter([](HWND, const std::u16string& t) { reported.push_back(t); });
  }
  ~Reporter() { textwin::SetMleReporter(nullptr); }
};

}  // namespace

// Positions are {column, line}, both from 0. In the case {Right}{S-Down}{S-Right}{Del} on
// one/two/three the marking runs from {1,0} to {2,1}; deleting it joins "o" with the "o" left of
// "two", giving [oo][three] and the caret at {1,0}. The caret may also stand past a line's end:
// four Rights in "ab" reach column 4, and typing x there pads with two blanks.
TEST(MleKeys, ScriptsLeaveTheTextCaretAndMarking) {
  struct Case {
    const char16_t* start;
    const char16_t* keys;
    const char* lines;
    TextPos caret;
    TextPos selA, selB;  // the ordered marking (equal: none)
  } const cases[] = {
      {u"", u"abc", "[abc]", {3, 0}, {3, 0}, {3, 0}},
      {u"", u"abc{Left}{Left}X", "[aXbc]", {2, 0}, {2, 0}, {2, 0}},
      {u"", u"ab{Enter}cd", "[ab][cd]", {2, 1}, {2, 1}, {2, 1}},
      {u"ab\ncd", u"{End}{Del}", "[abcd]", {2, 0}, {2, 0}, {2, 0}},
      {u"ab\ncd", u"{Down}{BS}", "[abcd]", {2, 0}, {2, 0}, {2, 0}},
      {u"abc", u"{End}{BS}{BS}", "[a]", {1, 0}, {1, 0}, {1, 0}},
      {u"abc", u"{S-End}{Del}", "[]", {0, 0}, {0, 0}, {0, 0}},
      {u"abc", u"{Right}{S-Right}", "[abc]", {2, 0}, {1, 0}, {2, 0}},
      {u"abc", u"{End}{S-Left}{S-Left}Z", "[aZ]", {2, 0}, {2, 0}, {2, 0}},
      {u"one\ntwo\nthree", u"{Right}{S-Down}{S-Down}", "[one][two][three]", {1, 2}, {1, 0}, {1, 2}},
      {u"one\ntwo\nthree", u"{Right}{S-Down}{S-Right}{Del}", "[oo][three]", {1, 0}, {1, 0}, {1, 0}},
      {u"a", u"{Tab}b", "[a     b]", {7, 0}, {7, 0}, {7, 0}},
      {u"abcdefghijklmn", u"{Right}{Tab}{S-Tab}", "[abcdefghijklmn]", {0, 0}, {0, 0}, {0, 0}},
      {u"abc", u"{Ins}XY", "[XYc]", {2, 0}, {2, 0}, {2, 0}},
      {u"ab", u"{Right}{Right}{Right}{Right}x", "[ab  x]", {5, 0}, {5, 0}, {5, 0}},
      {u"ab", u"{Down}{Down}x", "[ab][][x]", {1, 2}, {1, 2}, {1, 2}},
      {u"abcd", u"{C-End}{Enter}{C-Home}{Right}{Right}{Enter}", "[ab][cd][]", {0, 1}, {0, 1}, {0, 1}},
      {u"ab\ncd\nef", u"{C-End}{CS-Home}", "[ab][cd][ef]", {0, 0}, {0, 0}, {2, 2}},
      {u"ab\ncd", u"{C-a}{Del}", "[]", {0, 0}, {0, 0}, {0, 0}},
      {u"ab   ", u"{Right}{Right}{Right}{S-End}{Del}", "[ab]", {3, 0}, {3, 0}, {3, 0}},
      {u"abc", u"{Right}{C-Del}", "[a]", {1, 0}, {1, 0}, {1, 0}},
  };
  for (const Case& c : cases) {
    // A fresh window for each case keeps overtype mode, marking and undo from leaking into the
    // next one.
    HWND w = makeMle();
    fill(w, c.start);
    play(c.keys);
    Mle& m = *MleOf(w);
    std::string where = std::string("keys ") + narrow(c.keys);
    EXPECT_EQ(shown(linesOf(m)), c.lines) << where;
    EXPECT_EQ(m.Caret(), c.caret) << where << " caret " << m.Caret().column << "," << m.Caret().line;
    if (c.selA == c.selB) {
      EXPECT_FALSE(m.HasSelection()) << where;
    } else {
      // Ordered gives the ends in text order, whichever way the keys went. {C-End}{CS-Home} leaves
      // the caret at {0,0}, yet the pair must read {0,0} to {2,2}.
      auto [a, b] = m.Ordered();
      EXPECT_EQ(a, c.selA) << where;
      EXPECT_EQ(b, c.selB) << where;
    }
    DestroyWindow(w);
  }
}

TEST(MleKeys, CutCopyAndPasteGoThroughTheClipboardInCrLfLines) {
  HWND w = makeMle();
  fill(w, u"one\ntwo\nthree");
  // Marks from {1,0} to {2,1}, that is "ne", the line break and "tw". The cut joins what is left
  // of the two lines into "oo".
  play(u"{Right}{S-Down}{S-Right}{C-x}");
  Mle& m = *MleOf(w);
  EXPECT_EQ(clipboardText(), u"ne\r\ntw");
  EXPECT_EQ(shown(linesOf(m)), "[oo][three]");
  play(u"{C-End}{C-v}");
  EXPECT_EQ(shown(linesOf(m)), "[oo][threene][tw]");
  EXPECT_EQ(m.Caret(), (TextPos{2, 2}));
  // {S-End} marks "oo" for the copy, and {End} then drops the marking so that the pastes insert
  // rather than replace: two and twice two make six.
  play(u"{C-Home}{S-End}{C-c}{End}{C-v}{C-v}");
  EXPECT_EQ(shown(linesOf(m)), "[oooooo][threene][tw]");
  DestroyWindow(w);
}

// The rules the cases pin down: LF and CR LF break a line while a lone CR stays inside it;
// trailing blanks of a pasted line are dropped; text pasted past a line's end is padded up to the
// caret, so x at column 10 of "abcd" gets six blanks before it. Blanks alone pasted there leave
// the line as it was but still move the caret, from 10 to 12. A caret below the last line creates
// the empty lines between.
TEST(MleKeys, PastingFollowsThePartsLineRules) {
  struct Case {
    const char16_t* start;
    TextPos caret;
    const char16_t* text;
    const char* lines;
    TextPos after;
  } const cases[] = {
      {u"XYZW", {3, 0}, u"A\nB", "[XYZA][BW]", {1, 1}},       {u"XYZW", {3, 0}, u"A\r\nB\n", "[XYZA][B][W]", {0, 2}},
      {u"XYZW", {1, 0}, u"a\rb", "[Xa\rbYZW]", {4, 0}},       {u"abcd", {10, 0}, u"x", "[abcd      x]", {11, 0}},
      {u"abcd", {10, 0}, u"  ", "[abcd]", {12, 0}},           {u"ab", {0, 3}, u"p\nq", "[ab][][][p][q]", {1, 4}},
      {u"ab", {0, 0}, u"x  \ny  \nz", "[x][y][zab]", {1, 2}},
  };
  for (const Case& c : cases) {
    HWND w = makeMle();
    fill(w, c.start);
    Mle& m = *MleOf(w);
    // PasteData replaces what is marked, so the marking is collapsed onto the new caret first and
    // the paste is a pure insertion.
    m.SetCaret(c.caret);
    m.ResetSelection();
    EXPECT_EQ(m.PasteData(c.text), textwin::IT_OK);
    EXPECT_EQ(shown(linesOf(m)), c.lines) << narrow(c.text);
    EXPECT_EQ(m.Caret(), c.after) << narrow(c.text);
    DestroyWindow(w);
  }
}

TEST(MleUndo, MixedEditsUndoToTheOriginalByteForByteAndRedoToTheEdited) {
  const std::u16string original = u"∇R←A FOO B\nR←A+B   \n  ⍝ comment  \n\nlast";
  HWND w = makeMle();
  fill(w, original);
  Mle& m = *MleOf(w);
  // The baseline is what the store kept of the text, not the literal itself: the second and third
  // lines are filled with trailing blanks, which the store need not keep.
  std::vector<std::u16string> before = linesOf(m);
  play(u"{Down}{End}{S-Home}{Del}xyz{Enter}{Tab}q{BS}{BS}");
  play(u"{C-Home}{Right}{Right}{S-Down}{S-Down}{S-Right}{C-x}{C-End}{C-v}{C-v}");
  play(u"{Up}{End}{Del}{Ins}WW{Ins}{C-Home}{C-Del}{Enter}{Enter}");
  m.SetCaret({20, 1});
  m.ResetSelection();
  m.PasteData(u"a\r\n\r\nb   \nc");
  std::vector<std::u16string> edited = linesOf(m);
  ASSERT_NE(edited, before);
  int undos = 0;
  // The loop asks before each step and asserts that the step succeeds. If the two messages
  // disagreed, the ASSERT would end the test rather than let it spin.
  while (SendMessageW(w, EM_CANUNDO, 0, 0)) {
    ASSERT_EQ(SendMessageW(w, EM_UNDO, 0, 0), 1);
    ++undos;
  }
  // A lower bound only: it shows the edits were recorded as many steps and not folded into a few,
  // without fixing how keys are grouped.
  EXPECT_GT(undos, 10);
  EXPECT_EQ(linesOf(m), before);
  EXPECT_EQ(m.HasSelection(), false);
  int redos = 0;
  while (SendMessageW(w, textwin::MLE_CANREDO, 0, 0)) {
    ASSERT_EQ(SendMessageW(w, textwin::MLE_REDO, 0, 0), 1);
    ++redos;
  }
  EXPECT_EQ(redos, undos);
  EXPECT_EQ(linesOf(m), edited);
  // Undone halfway, a new change drops what could be redone.
  for (int i = 0; i < 3; ++i) SendMessageW(w, EM_UNDO, 0, 0);
  // Checked before the key as well as after it; otherwise the 0 below could merely mean that there
  // had been nothing to redo.
  EXPECT_EQ(SendMessageW(w, textwin::MLE_CANREDO, 0, 0), 1);
  play(u"k");
  EXPECT_EQ(SendMessageW(w, textwin::MLE_CANREDO, 0, 0), 0);
  DestroyWindow(w);
}

TEST(MleUndo, TypedCharactersUndoOneAtATimeAndAPasteRestoresTheWordItReplaced) {
  HWND w = makeMle();
  fill(w, u"word rest");
  Mle& m = *MleOf(w);
  play(u"{End}abc");
  // The list holds the text expected after each successive undo, so one that took back more than a
  // single character fails at its first step.
  for (const char* want : {"[word restab]", "[word resta]", "[word rest]"}) {
    SendMessageW(w, EM_UNDO, 0, 0);
    EXPECT_EQ(shown(linesOf(m)), want);
  }
  for (int i = 0; i < 3; ++i) SendMessageW(w, textwin::MLE_REDO, 0, 0);
  EXPECT_EQ(shown(linesOf(m)), "[word restabc]");
  // Marks "word" and leaves the caret at {4,0}. The paste deletes and inserts, yet one undo must
  // reverse both; it brings back that caret but not the marking.
  play(u"{Home}{S-Right}{S-Right}{S-Right}{S-Right}");
  m.PasteData(u"other");
  EXPECT_EQ(shown(linesOf(m)), "[other restabc]");
  SendMessageW(w, EM_UNDO, 0, 0);
  EXPECT_EQ(shown(linesOf(m)), "[word restabc]");
  EXPECT_EQ(m.Caret(), (TextPos{4, 0}));
  EXPECT_FALSE(m.HasSelection());
  SendMessageW(w, textwin::MLE_REDO, 0, 0);
  EXPECT_EQ(shown(linesOf(m)), "[other restabc]");
  DestroyWindow(w);
}

// Keys whose changes the store makes itself are undone in their place among the others.
TEST(MleUndo, EveryKeysChangeUndoesInOrderToTheOriginal) {
  struct Case {
    const char16_t *text, *keys;
    const char* edited;
  } const cases[] = {
      // Escape gives the line its text from before the first change (the first line's is the
      // empty one the fill replaced); typing goes on after it.
      {u"abc\nnext", u"X{Esc}Y", "[ Y][next]"},
      {u"abc\nnext", u"{Down}{End}QR{Left}{Esc}{Home}Z", "[abc][Znext]"},
      // Below the last line it adds none.
      {u"abc", u"{Down}{Down}{Esc}{Up}{Up}{End}d", "[abcd]"},
  };
  for (const Case& c : cases) {
    HWND w = makeMle();
    fill(w, c.text);
    Mle& m = *MleOf(w);
    const std::vector<std::u16string> before = linesOf(m);
    play(c.keys);
    // In the first case X moves the caret to column 1 and Escape empties the line without moving
    // the caret back, so Y lands at column 1 behind a padding blank: " Y".
    EXPECT_EQ(shown(linesOf(m)), c.edited) << narrow(c.keys);
    const std::vector<std::u16string> edited = linesOf(m);
    // EM_UNDO returns 0 once nothing is left to undo, which ends the loop; the redo loop below
    // works the same way.
    while (SendMessageW(w, EM_UNDO, 0, 0)) {
    }
    EXPECT_EQ(shown(linesOf(m)), shown(before)) << narrow(c.keys);
    while (SendMessageW(w, textwin::MLE_REDO, 0, 0)) {
    }
    EXPECT_EQ(shown(linesOf(m)), shown(edited)) << narrow(c.keys);
    DestroyWindow(w);
  }
}

// A character outside the basic plane is two units: the caret passes it whole, and Backspace and
// Delete take it whole, in either marking mode.
TEST(MleKeys, SurrogatePairsAreEditedWhole) {
  struct Case {
    const char16_t *text, *keys;
    bool partial;
    const char16_t* line;
  } const cases[] = {
      {u"a😀b", u"{End}{Left}{BS}", true, u"ab"},
      {u"a😀b", u"{Right}{Del}", true, u"ab"},
      {u"a😀b", u"{End}{Left}{Left}x", true, u"ax😀b"},
      {u"a😀b", u"{Right}{Right}x", true, u"a😀xb"},
      {u"😀😀", u"{End}{BS}", true, u"😀"},
      {u"a😀b", u"{End}{Left}{BS}", false, u"ab"},
      {u"a😀b", u"{Right}{Del}", false, u"ab"},
  };
  for (const Case& c : cases) {
    HWND w = makeMle();
    fill(w, c.text);
    Mle& m = *MleOf(w);
    m.partialMarking = c.partial;
    // In a😀b the pair fills columns 1 and 2 and the line ends at 4. One {Left} from the end
    // reaches 3, a second goes straight to 1, and {BS} at 3 must remove both units.
    play(c.keys);
    EXPECT_EQ(narrow(m.store.LineText(0)), narrow(c.line)) << narrow(c.keys) << (c.partial ? "" : " (whole lines)");
    // The way back to the starting text is checked for character marking only; the whole-line
    // cases check just the edit.
    if (c.partial) {
      while (SendMessageW(w, EM_UNDO, 0, 0)) {
      }
      EXPECT_EQ(m.store.LineText(0), c.text) << narrow(c.keys);
    }
    DestroyWindow(w);
  }
}

// The marking's ends never lie beyond their line's end, whatever shortened the line: a drag's
// release (or a Shift key) extends from them.
TEST(MleKeys, TheMarkingStaysWithinLinesTheKeysShorten) {
  struct Case {
    const char16_t *text, *keys;
    UINT message;  // then sent, with wp
    WPARAM wp;
    const char* lines;
    const char16_t* after = u"";  // keys after the message
  } const cases[] = {
      {u"abc\nlonger line", u"{C-End}{Home}{C-a}{C-Del}", 0, 0, "[abc][]"},
      {u"abc", u"{End}x{BS}", 0, 0, "[abc]"},
      {u"abc", u"{End}xy{Left}{Del}{BS}", 0, 0, "[abc]"},
      {u"ab\ncd", u"{End}{Del}", 0, 0, "[abcd]"},
      {u"abc\nnext", u"{Down}{End}xyz{Esc}", 0, 0, "[abc][next]"},
      {u"H\n⍝abc", u"{Down}{S-End}", WM_COMMAND, textwin::MLECMD_UNCOMMENT, "[H][abc]"},
      {u"H\nA   ←   1", u"{C-a}", textwin::MLE_FORMATCHECK, 0, "[ H][ A←1]"},
      {u"R←F X;Y;A\nA←1", u"{S-End}", textwin::MLE_PRUNELOCALS, 0, "[R←F X;A][A←1]"},
      // A lower limit of lines drops the oldest, and with them the changes recorded for undo.
      {u"a\nb\nc", u"{C-End}X{C-a}", textwin::MLE_SETMAXRECORDS, 1, "[cX]", u"{C-z}{S-Left}"},
  };
  for (const Case& c : cases) {
    HWND w = makeMle();
    fill(w, c.text);
    Mle& m = *MleOf(w);
    // The order matters: the keys set the marking, the optional message (0 means none) shortens or
    // drops lines beneath it, and the later keys extend from whatever ends remain. In the first
    // case {C-a} puts an end at column 11 of "longer line", and {C-Del} then empties that line, so
    // the end has to come back to column 0.
    play(c.keys);
    if (c.message) SendMessageW(w, c.message, c.wp, 0);
    play(c.after);
    EXPECT_EQ(shown(linesOf(m)), c.lines) << narrow(c.keys);
    for (TextPos p : {m.selStart, m.selEnd}) {
      // An ASSERT because the next line reads the text of that line, which must exist.
      ASSERT_LE(p.line, m.store.LastRecord()) << narrow(c.keys);
      EXPECT_LE(p.column, int32_t(m.store.LineText(p.line).size())) << narrow(c.keys);
    }
    DestroyWindow(w);
  }
}

TEST(MleLimits, APasteBeyondTheLimitsIsRefusedWholeAndUndoStillWorks) {
  Reporter rep;
  HWND w = makeMle();
  fill(w, u"keep\nthese");
  Mle& m = *MleOf(w);
  // One recorded change made before the refusals. The single undo after them must take back just
  // this x, which shows that a refused paste adds no undo step.
  play(u"{End}x");
  ASSERT_EQ(SendMessageW(w, textwin::MLE_SETMAXRECORDS, 3, 0), 0);
  std::vector<std::u16string> was = linesOf(m);
  TextPos caret = m.Caret();
  struct Case {
    std::u16string text;
    int result;
    const char* message;
  } const cases[] = {
      {u"1\n2\n3", textwin::IT_TOO_MANY, "Data has too many records"},
      {std::u16string(128000, u'z'), textwin::IT_TOO_LONG, "Data includes a record that is too long."},
      {u"a\n" + std::u16string(128001, u'z') + u"\nb", textwin::IT_TOO_LONG,
       "Data includes a record that is too long."},
  };
  // With two lines stored and a limit of three, "1\n2\n3" would make four. The 128000 z's fit a
  // line on their own but not behind "keepx". The last text breaks both rules, as it would also
  // make four lines, and is reported as too long: length is judged before the number of lines.
  for (const Case& c : cases) {
    reported.clear();
    EXPECT_EQ(m.PasteData(c.text), c.result);
    EXPECT_EQ(linesOf(m), was);
    EXPECT_EQ(m.Caret(), caret);
    // Exactly one message for each refusal; the ASSERT also guards the reported[0] below.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(narrow(reported[0]), c.message);
  }
  SendMessageW(w, EM_UNDO, 0, 0);
  EXPECT_EQ(shown(linesOf(m)), "[keep][these]");
  // Typing at the last column a line can hold works; one further is refused.
  fill(w, u"");
  // Columns count from 0, so a character at 127999 makes the line exactly 128000 units long, the
  // rest being padding. From column 5 the next character would be inserted, making 128001, and is
  // refused.
  m.SetCaret({127999, 0});
  play(u"q");
  EXPECT_EQ(m.store.LineText(0).size(), 128000u);
  reported.clear();
  m.SetCaret({5, 0});
  play(u"r");
  EXPECT_EQ(m.store.LineText(0).size(), 128000u);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(narrow(reported[0]), "Addition of data would make record too long.");
  DestroyWindow(w);
}

// A character typed into the last column a line may hold is undone like any other, though the
// caret stays on that column.
TEST(MleLimits, TheCharacterThatFillsALineIsUndoneWithTheOthers) {
  HWND w = makeMle();
  ASSERT_EQ(SendMessageW(w, textwin::MLE_SETMAXLINE, 3, 0), 1);  // set while the store is empty
  Mle& m = *MleOf(w);
  play(u"abc");
  ASSERT_EQ(shown(linesOf(m)), "[abc]");
  while (m.Undo()) {
  }
  EXPECT_TRUE(m.undoList.empty());
  // "[]" is one empty line; a store without lines would show as an empty string. Undoing all the
  // typing therefore leaves a line behind.
  EXPECT_EQ(shown(linesOf(m)), "[]");
  while (m.Redo()) {
  }
  EXPECT_EQ(shown(linesOf(m)), "[abc]");
  DestroyWindow(w);
}

TEST(MleLimits, TheSessionRefusesTextItsCodePageCannotHoldNamingTheCharacter) {
  Reporter rep;
  HWND w = makeMle();
  Mle& m = *MleOf(w);
  // Session mode comes before the fill, so the starting text also goes in under the session's
  // rules.
  SendMessageW(w, textwin::MLE_SETSESSION, 1, 0);
  fill(w, u"⍳5");
  EXPECT_EQ(m.PasteData(u"ab中c"), textwin::IT_NOT_IN_CODE_PAGE);
  EXPECT_EQ(shown(linesOf(m)), "[⍳5]");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(narrow(reported[0]).find("中 (U+4E2D)"), std::string::npos) << narrow(reported[0]);
  reported.clear();
  // Typing and pasting refuse the same character with different messages: the paste names the
  // character and its code, while the typed key gets a general sentence.
  play(u"{End}中");
  EXPECT_EQ(shown(linesOf(m)), "[⍳5]");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(narrow(reported[0]), "Only characters in the KALO atomic vector can be typed in the session manager.");
  EXPECT_EQ(m.PasteData(u"⍴⍳'x'"), textwin::IT_OK);
  EXPECT_EQ(shown(linesOf(m)), "[⍳5⍴⍳'x']");
  DestroyWindow(w);
}

namespace {

// Screen point inside the cell of a text position, from the window's current scroll offsets, so it
// must be worked out afresh after scrolling. One pixel right of the column's edge and half a line
// down keep the point off the borders between cells. Screen coordinates are what mouse() injects.
POINT cellPoint(HWND w, TextPos p) {
  Mle& m = *MleOf(w);
  POINT pt{LONG(m.textRect.left - m.horzOffset + m.LineX(p.line, p.column) + 1),
           LONG(m.textRect.top + (p.line - m.store.TopRecord()) * m.lineHeight + m.lineHeight / 2)};
  ClientToScreen(w, &pt);
  return pt;
}

// Pumping after each event lets the window finish with it before the next one is injected or the
// test looks at the state.
void mouse(UINT msg, POINT screen, WPARAM keys = 0) {
  kalo::wl::injectMouse(msg, int(screen.x), int(screen.y), keys);
  pump();
}

}  // namespace

TEST(MleMouse, DragsMarkFromThePressToTheRelease) {
  struct Case {
    TextPos from, to;
    const char* marked;
  } const cases[] = {
      {{2, 0}, {3, 2}, "ta\r\nbeta\r\ngam"},
      {{3, 2}, {2, 0}, "ta\r\nbeta\r\ngam"},
      {{1, 1}, {3, 1}, "et"},
      {{9, 0}, {1, 1}, "\r\nb"},
  };
  // The first two cases are one drag in both directions and must mark the same text. In the last
  // the press at column 9 is past the end of "data", so the marking starts at that line's end and
  // takes only the break and "b".
  for (const Case& c : cases) {
    HWND w = makeMle();
    fill(w, u"data\nbeta\ngamma");
    Mle& m = *MleOf(w);
    mouse(WM_LBUTTONDOWN, cellPoint(w, c.from), MK_LBUTTON);
    mouse(WM_MOUSEMOVE, cellPoint(w, c.to), MK_LBUTTON);
    mouse(WM_LBUTTONUP, cellPoint(w, c.to));
    EXPECT_EQ(narrow(m.MarkedText()), c.marked);
    EXPECT_EQ(m.Caret().line, c.to.line);
    // The release must give the mouse capture back, or later clicks would still go to this window.
    EXPECT_EQ(GetCapture(), HWND{});
    DestroyWindow(w);
  }
}

TEST(MleMouse, AShiftClickExtendsAndADragBelowTheWindowScrollsOnTimerTicks) {
  HWND w = makeMle(300, 100);
  std::u16string text;
  for (int i = 0; i < 50; ++i) text += u"line " + std::u16string(1, char16_t(u'A' + i % 26)) + u"\n";
  fill(w, text);
  Mle& m = *MleOf(w);
  mouse(WM_LBUTTONDOWN, cellPoint(w, {1, 0}), MK_LBUTTON);
  mouse(WM_LBUTTONUP, cellPoint(w, {1, 0}));
  // The plain click before set the anchor at {1,0}; with Shift the marking runs from there to
  // {3,2}.
  mouse(WM_LBUTTONDOWN, cellPoint(w, {3, 2}), MK_LBUTTON | MK_SHIFT);
  mouse(WM_LBUTTONUP, cellPoint(w, {3, 2}), MK_SHIFT);
  EXPECT_EQ(narrow(m.MarkedText()), "ine A\r\nline B\r\nlin");
  mouse(WM_LBUTTONDOWN, cellPoint(w, {0, 1}), MK_LBUTTON);
  POINT below = cellPoint(w, {0, 1});
  below.y += 300;
  mouse(WM_MOUSEMOVE, below, MK_LBUTTON);
  // Read after the move, because the drag below the window may already have moved the caret. Only
  // the ticks that follow are counted.
  int32_t first = m.Caret().line;
  // Ticks are sent straight to the window instead of waited for, and nothing is pumped in between,
  // so the five steps do not depend on the clock. Each moves the caret down one line.
  for (int i = 0; i < 5; ++i) SendMessageW(w, WM_TIMER, 31415, 0);
  EXPECT_EQ(m.Caret().line, first + 5);
  EXPECT_GT(m.store.TopRecord(), 0);
  mouse(WM_LBUTTONUP, below);
  // The scrolling moved only the far end; the anchor is still where the button went down.
  EXPECT_EQ(m.Ordered().first, (TextPos{0, 1}));
  DestroyWindow(w);
}

TEST(MleScroll, TheBarsStayExactAtAMillionLines) {
  HWND w = makeMle(400, 160);
  Mle& m = *MleOf(w);
  std::u16string text;
  text.reserve(8000000);
  for (int i = 0; i < 1000000; ++i) text += u"row " + std::u16string(1, char16_t(u'0' + i % 10)) + u"\n";
  // Without this the final line feed would add an empty line after the millionth.
  text.pop_back();
  ASSERT_EQ(m.InsertText(text), textwin::IT_OK);
  m.ClearUndo();
  ASSERT_EQ(m.store.RecordCount(), 1000000);
  play(u"{C-End}");
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(w, SB_VERT, &si);
  // The highest position a scroll bar reaches is nMax - nPage + 1, here 999999, so the last line
  // can be scrolled up to the top row. After {C-End} it stands on the bottom row instead, hence
  // the smaller nPos below.
  EXPECT_EQ(si.nMax, 999999 + m.pageLines - 1);
  EXPECT_EQ(si.nPage, UINT(m.pageLines));
  EXPECT_EQ(si.nPos, 999999 - m.pageLines + 1);
  // The thumb dragged to a position shows exactly that line first.
  si.fMask = SIF_TRACKPOS;
  for (int32_t to : {0, 123457, 999999}) {
    si.nTrackPos = to;
    si.fMask = SIF_POS;
    si.nPos = to;
    SetScrollInfo(w, SB_VERT, &si, FALSE);
    // ScrollData takes distances, columns then lines, so the target is turned into a difference
    // from the current top line.
    m.ScrollData(0, to - m.store.TopRecord());
    EXPECT_EQ(m.store.TopRecord(), to);
    GetScrollInfo(w, SB_VERT, &si);
    EXPECT_EQ(si.nPos, to);
  }
  DestroyWindow(w);
}

TEST(MlePaint, OnlyTheDamagedRowsAreRedrawn) {
  HWND w = makeMle(400, 200);
  std::u16string text;
  for (int i = 0; i < 40; ++i) text += u"line\n";
  fill(w, text);
  Mle& m = *MleOf(w);
  // Paints what the fill left pending, so that the count taken next starts from a settled window.
  UpdateWindow(w);
  pump();
  uint64_t before = m.rowsDrawn;
  play(u"{Down}{Down}x");
  UpdateWindow(w);
  pump();
  // Two caret moves and one typed character may redraw three rows at most. The lower bound catches
  // a window that did not paint at all, which would otherwise pass.
  EXPECT_LE(m.rowsDrawn - before, 3u);
  EXPECT_GE(m.rowsDrawn - before, 1u);
  DestroyWindow(w);
}

TEST(MleGolden, AColouredDefinition) {
  HWND w = makeMle(360, 140);
  SendMessageW(w, textwin::MLE_SETCOLORING, 1, 0);
  SendMessageW(w, textwin::MLE_SETLINENUMBERS, 1, 0);
  // The third line leaves a parenthesis open and the fourth a quote, so the picture covers the
  // error colour along with the ordinary token colours.
  fill(w, u"∇R←A FOO B;I\nI←⍳⍴B   ⍝ indices\nR←(A+B[I]×2.5\nR←'open\n⎕←R\n∇");
  SetFocus(HWND{});
  pump();
  expectGolden(w, "mle_coloured_definition");
  DestroyWindow(w);
}

TEST(MleGolden, AMarkingAcrossLines) {
  HWND w = makeMle(300, 100);
  fill(w, u"first line\nsecond line\nthird line");
  // Marks from {2,0} to {3,2}: the end of the first line, the whole second line and "thi" of the
  // third.
  play(u"{Right}{Right}{S-Down}{S-Down}{S-Right}");
  expectGolden(w, "mle_marking_across_lines");
  DestroyWindow(w);
}

TEST(MleGolden, ALongLineLogScrolledHorizontally) {
  HWND w = makeMle(300, 100);
  std::u16string longLine;
  for (int i = 0; i < 40; ++i) longLine += u"col" + std::u16string(1, char16_t(u'0' + i % 10)) + u"·";
  fill(w, u"short\n" + longLine + u"\n" + longLine + u"⍝ end");
  Mle& m = *MleOf(w);
  m.ScrollData(30, 0);
  // Horizontal scrolling is kept in pixels, 30 columns of scrollCharWidth each, and the bar's
  // position is that same pixel offset, whereas the vertical bar counts lines.
  EXPECT_EQ(m.horzOffset, 30 * m.scrollCharWidth);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(w, SB_HORZ, &si);
  EXPECT_EQ(si.nPos, m.horzOffset);
  expectGolden(w, "mle_long_line_scrolled");
  DestroyWindow(w);
}

TEST(MleKeys, WordMovesStepOverTokensOfTheCaretLine) {
  const char16_t* const line = u"NAME←12 + 'ab' ⍝ x";
  struct Case {
    int command;
    int32_t from;
    int32_t to;
    const char16_t* text;
  } const cases[] = {
      {textwin::MLECMD_WORDRIGHT, 0, 4, line},  // over NAME
      {textwin::MLECMD_WORDRIGHT, 4, 5, line},  // over ←
      {textwin::MLECMD_WORDLEFT, 9, 8, line},   // a blank goes with the token before it
      {textwin::MLECMD_WORDLEFT, 8, 5, line},
      {textwin::MLECMD_WORDLEFT, 0, 0, line},
      {textwin::MLECMD_WORDRIGHT, 30, 30, line},
      // From beyond the end of an empty line the line's start is the word's.
      {textwin::MLECMD_WORDLEFT, 6, 0, u""},
      {textwin::MLECMD_WORDLEFT_NAMES, 3, 0, u"\nX"},
  };
  for (const Case& c : cases) {
    HWND w = makeMle();
    fill(w, c.text);
    Mle& m = *MleOf(w);
    m.SetCaret({c.from, 0});
    // In the sample line + stands at column 8 and 12 begins at 5. A step left from the blank at 9
    // therefore stops at 8, and the next one at 5. Right from 30, past the end, stays where it is.
    SendMessageW(w, WM_COMMAND, WPARAM(c.command), 0);
    EXPECT_EQ(m.Caret().column, c.to) << c.command << " from " << c.from;
    DestroyWindow(w);
  }
}

namespace {

// An owner that answers Enter by becoming busy again, as a session waiting on the interpreter.
int entersSeen = 0;
// Runs inside the MLE's replay of queued keys: MLE_ENTER arrives by way of the key being replayed,
// and the busy flag is set again before this returns, so the replay must notice it before taking
// the next key. The MLE is found as the owner's first child.
LRESULT busyOwner(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == textwin::MLE_ENTER && wp == 0) {
    ++entersSeen;
    HWND mle = GetWindow(w, GW_CHILD);
    SendMessageW(mle, textwin::MLE_SETBUSY, 1, 0);
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

TEST(MleKeys, TypingIntoABusyLogWaitsAndAnEnterThatMakesItBusyStopsTheReplay) {
  WNDCLASSEXW wc{sizeof wc, 0, busyOwner, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"Busy Owner", nullptr};
  RegisterClassExW(&wc);
  ASSERT_TRUE(textwin::RegisterMleClass());
  HWND top =
      CreateWindowExW(0, u"Busy Owner", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 400, 200, HWND{}, 0, nullptr, nullptr);
  HWND w = CreateWindowExW(0, textwin::kMleClass, u"", WS_CHILD | WS_VISIBLE, 0, 0, 380, 180, top, 1, nullptr, nullptr);
  SetFocus(w);
  pump();
  Mle& m = *MleOf(w);
  SendMessageW(w, textwin::MLE_SETSESSION, 1, 0);
  SendMessageW(w, textwin::MLE_SETBUSY, 1, 0);
  play(u"ab{Ins}c{Enter}de");
  // While busy the keys are only queued; the store does not even have its first line yet.
  EXPECT_EQ(m.store.RecordCount(), 0);
  entersSeen = 0;
  // Clearing busy replays the queue: "ab", the switch to overtype, "c", then Enter, at which the
  // owner makes the log busy again. "de" stays queued for the next release.
  SendMessageW(w, textwin::MLE_SETBUSY, 0, 0);
  EXPECT_EQ(shown(linesOf(m)), "[abc]");
  EXPECT_EQ(entersSeen, 1);
  EXPECT_EQ(SendMessageW(w, textwin::MLE_GETBUSY, 0, 0), 1);
  // Moves the caret onto the existing text so the replayed "de" shows its mode: overtyping "abc"
  // gives "dec", inserting would give "deabc".
  m.SetCaret({0, 0});
  SendMessageW(w, textwin::MLE_SETBUSY, 0, 0);
  EXPECT_EQ(shown(linesOf(m)), "[dec]");  // the rest typed in overtype, as it was queued
  DestroyWindow(top);
}
