// Definition editing: body lines formatted, the names and labels they use, the header's locals
// pruned, added, removed and sorted, and lines commented and uncommented.
#include <gtest/gtest.h>

#include "mle_kit.h"

using textwin::Mle;
using textwin::MleOf;

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
};
const Headless kHeadless;

}  // namespace

// A formatted line starts with one blank unless it starts with a label or a comment. Blanks around
// symbols go, and one stays where two names or numbers would otherwise run together: "2 3 ⍴ X"
// becomes " 2 3⍴X". Quoted text, comments and the blanks in front of a trailing comment are kept.
TEST(MleDefinitions, FormatRecordSpacesTokensAsTheStatementReads) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
    // Names come in order of appearance and include labels, so "L1 : X←1" gives [L1][X]. Of the
    // system names, ⎕io is listed and ⎕fx is not.
    const char* names;
    const char* labels;
  } const cases[] = {
      {u"A   ←   B  +  C", u" A←B+C", "[A][B][C]", ""},
      {u"A B C", u" A B C", "[A][B][C]", ""},
      {u"2 3 ⍴ X", u" 2 3⍴X", "[X]", ""},
      {u"L1 : X←1", u"L1:X←1", "[L1][X]", "[L1]"},
      {u"X←1   ⍝ note", u" X←1   ⍝ note", "[X]", ""},
      {u"   ⍝ keep  this  ", u"⍝ keep  this", "", ""},
      {u"X←'it''s' , 'a'", u" X←'it''s','a'", "[X]", ""},
      {u"⎕io←0 ⋄ ⎕fx T", u" ⎕io←0⋄⎕fx T", "[⎕io][T]", ""},
      {u"X←¯1.5E¯3J2 + .5", u" X←¯1.5E¯3J2+.5", "[X]", ""},
      {u"R←'open", u" R←'open", "[R]", ""},
      {u"   ", u"", "", ""},
      {u"X←A[1 ; 2]", u" X←A[1;2]", "[X][A]", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> labels, names;
    std::u16string out = textwin::FormatRecord(c.in, &labels, &names);
    EXPECT_EQ(narrow(out), narrow(c.out)) << narrow(c.in);
    EXPECT_EQ(shown(names), c.names) << narrow(c.in);
    EXPECT_EQ(shown(labels), c.labels) << narrow(c.in);
  }
  // Long runs of blanks (up to a pasted megabyte), between tokens, around an arrow, at the end and
  // before a comment, go in one pass: a scan from every blank to the run's end took minutes.
  const std::u16string blanks(100000, u' '), mega(size_t(1) << 20, u' ');
  // Both lists may be null when only the text is wanted. The comparison sits inside EXPECT_TRUE
  // because EXPECT_EQ would print the megabyte strings on a failure.
  EXPECT_TRUE(textwin::FormatRecord(u"A" + mega + u"B", nullptr, nullptr) == u" A B");
  EXPECT_TRUE(textwin::FormatRecord(u"X ←" + mega + u"1" + mega + u"2", nullptr, nullptr) == u" X←1 2");
  EXPECT_TRUE(textwin::FormatRecord(u"Y" + mega, nullptr, nullptr) == u" Y");
  EXPECT_TRUE(textwin::FormatRecord(u"A" + blanks + u"⍝ c", nullptr, nullptr) == u" A" + blanks + u"⍝ c");
}

TEST(MleDefinitions, TheHeaderOperationsChangeLineZeroOnly) {
  struct Case {
    const char16_t* text;
    // Column first, then line: {0, 1} is the start of the first body line and {0, 0} is the
    // header. The line steers operations 1 and 2, which add locals from a body line and remove
    // them from the header.
    textwin::TextPos caret;
    // Pruning "Z←F X;A;B;X;L;A" over the body "L: Z←A+X" leaves only A: B is unused, X is the
    // argument, L is a label and the second A is a repeat. Sorting puts capitals before small
    // letters, so c;B;a becomes B;a;c.
    int op;  // 0 prune, 1 localize "name", 2 localize the caret line, 3 sort
    const char16_t* name;
    // Localizing a name gives 1 if it is already local, and 2 if the caret is on the header and
    // the name is not among its locals. Both leave the header alone.
    int result;
    const char* header;
  } const cases[] = {
      {u"Z←F X;A;B;X;L;A\nL: Z←A+X", {0, 1}, 0, u"", 0, "Z←F X;A"},
      // System names alike in any case, the last of each kept; a label used is no local.
      {u"Z←F X;⎕io;C;⎕IO;D;c;⎕Io\nL: Z←⎕io+C+c+L\n→L", {0, 1}, 0, u"", 0, "Z←F X;C;c;⎕Io"},
      {u"Z←F X;A\nZ←X", {0, 1}, 0, u"", 0, "Z←F X"},
      {u"Z←F X;⎕io\nZ←X", {0, 1}, 1, u"⎕IO", 1, "Z←F X;⎕io"},
      {u"Z←F X\nZ←X", {0, 1}, 1, u"T", 0, "Z←F X;T"},
      {u"Z←F X;T;U\nZ←X", {0, 0}, 1, u"T", 0, "Z←F X;U"},
      {u"Z←F X;U\nZ←X", {0, 0}, 1, u"T", 2, "Z←F X;U"},
      {u"Z←F X\nZ←A+B×X+⎕IO", {0, 1}, 2, u"", 0, "Z←F X;A;B"},
      {u"Z←F X;A;⎕IO;B\nZ←X", {0, 0}, 2, u"", 0, "Z←F X;⎕IO"},
      {u"Z←F X;c;B;a\nZ←X", {0, 1}, 3, u"", 0, "Z←F X;B;a;c"},
  };
  for (const Case& c : cases) {
    HWND w = makeMle();
    fill(w, c.text);
    Mle& m = *MleOf(w);
    m.SetCaret(c.caret);
    // Taken before the operation so that the same line can be compared afterwards; each text
    // therefore needs at least one body line.
    std::u16string body = m.store.LineText(1);
    int r = 0;
    switch (c.op) {
      case 0: r = int(SendMessageW(w, textwin::MLE_PRUNELOCALS, 0, 0)); break;
      case 1: r = int(SendMessageW(w, textwin::MLE_LOCALIZENAME, WPARAM(c.name), 0)); break;
      case 2: r = int(SendMessageW(w, textwin::MLE_LOCALIZELINE, 0, 0)); break;
      default: r = int(SendMessageW(w, textwin::MLE_SORTLOCALS, 0, 0)); break;
    }
    EXPECT_EQ(r, c.result) << narrow(c.text);
    EXPECT_EQ(narrow(m.store.LineText(0)), c.header) << narrow(c.text);
    EXPECT_EQ(m.store.LineText(1), body);
    DestroyWindow(w);
  }
}

// Commenting puts "⍝ " before a line, but a bare "⍝" on an empty one. Uncommenting takes off only
// the "⍝", so Z←X comes back as " Z←X" with the blank left over. Afterwards the window has nothing
// to undo.
TEST(MleDefinitions, CommentsGoOnTheBodyLinesMarkedNeverTheHeader) {
  HWND w = makeMle();
  fill(w, u"Z←F X\nZ←X\n\n  ⍝ old\nY←2");
  Mle& m = *MleOf(w);
  play(u"{C-a}");
  SendMessageW(w, WM_COMMAND, textwin::MLECMD_COMMENT, 0);
  EXPECT_EQ(shown(linesOf(m)), "[Z←F X][⍝ Z←X][⍝][⍝  ⍝ old][⍝ Y←2]");
  SendMessageW(w, WM_COMMAND, textwin::MLECMD_UNCOMMENT, 0);
  EXPECT_EQ(shown(linesOf(m)), "[Z←F X][ Z←X][][  ⍝ old][ Y←2]");
  EXPECT_EQ(SendMessageW(w, EM_CANUNDO, 0, 0), 0);
  DestroyWindow(w);
  // A line already as long as the limit allows is left uncommented.
  w = makeMle();
  // With a limit of 4, "abcd" would grow to 6 and stays, while "ab" becomes "⍝ ab", exactly 4, and
  // is commented.
  ASSERT_EQ(SendMessageW(w, textwin::MLE_SETMAXLINE, 4, 0), 1);
  fill(w, u"H\nabcd\nab");
  play(u"{C-a}");
  SendMessageW(w, WM_COMMAND, textwin::MLECMD_COMMENT, 0);
  EXPECT_EQ(shown(linesOf(*MleOf(w))), "[H][abcd][⍝ ab]");
  DestroyWindow(w);
}

TEST(MleDefinitions, TheCheckReportsTheFirstProblemAndReformatsEveryLine) {
  std::vector<std::u16string> said;
  textwin::SetMleReporter([&](HWND, const std::u16string& t) { said.push_back(t); });
  // Each repeat of a label counts once: A, A, B, B, A makes 3. The label named is the one defined
  // earliest, not the one repeated earliest: in C, B, A, A, B, D the name is B, although A repeats
  // sooner. Localized labels are reported in header order, hence K before B. Parentheses in quotes
  // or comments do not count.
  struct Case {
    const char16_t* text;
    const char* message;  // empty: none
  } const cases[] = {
      {u"R←F X;L1\nR←1\n→L1\nL1: R←2", "Localized label found: L1"},
      {u"R←F X\nA:1\nA:2\nB:3\nB:4\nA:5", "3 duplicate labels found. A is first"},
      {u"R←F X\nC:1\nB:2\nA:3\nA:4\nB:5\nD:6", "2 duplicate labels found. B is first"},
      {u"R←F X;A;K;B\nB:1\nK:2", "Localized label found: K"},
      {u"R←F X\nR←1\nX←(1+2", "Unbalanced parentheses found on line 2"},
      {u"R←F X\nX←1+2)", "Unbalanced parentheses found on line 1"},
      {u"R←F X\nX←'(' ⍝ )", ""},
      {u"R←F X\nX←A[1", "Unbalanced brackets found on line 1"},
      {u"R←F X\nX←'abc", "Unbalanced quotes found on line 1"},
      {u"R←F X\nX←1E", "An invalid number was found on line 1"},
      {u"R←F X\nX←1J2", ""},
      {u"R←F X;⎕FX", "A system name that may not be localized was found"},
      {u"R←F X;⎕IO\nR←X", ""},
  };
  for (const Case& c : cases) {
    HWND w = makeMle();
    fill(w, c.text);
    said.clear();
    LRESULT r = SendMessageW(w, textwin::MLE_FORMATCHECK, 1, 0);
    EXPECT_EQ(r, *c.message ? 1 : 0) << narrow(c.text);
    EXPECT_EQ(said.empty() ? std::string() : narrow(said[0]), c.message) << narrow(c.text);
    DestroyWindow(w);
  }
  HWND w = makeMle();
  fill(w, u"R←F X\nR  ←  X +  1\nL1 : R←(2");
  // A WPARAM of 0 reformats without checking, so the open parenthesis in the last line gives
  // neither a result of 1 nor a report.
  EXPECT_EQ(SendMessageW(w, textwin::MLE_FORMATCHECK, 0, 0), 0);
  EXPECT_EQ(shown(linesOf(*MleOf(w))), "[ R←F X][ R←X+1][L1:R←(2]");
  DestroyWindow(w);
  // A line as long as the window's limit would grow past it by the leading blank: it stays as it
  // was, and no line is longer than the limit.
  w = makeMle();
  SendMessageW(w, textwin::MLE_SETMAXLINE, 6, 0);
  fill(w, u"R←F X\nX←1+23\nY ← 2");
  EXPECT_EQ(SendMessageW(w, textwin::MLE_FORMATCHECK, 0, 0), 0);
  EXPECT_EQ(shown(linesOf(*MleOf(w))), "[ R←F X][X←1+23][ Y←2]");
  DestroyWindow(w);
  // The reporter holds a reference to the local vector and must be gone before the test returns.
  textwin::SetMleReporter(nullptr);
  struct Name {
    const char16_t* text;
    bool valid;
  } const names[] = {{u"⎕IO", true}, {u"∆X_1", true}, {u"1X", false}, {u"A B", false}, {u"", false}};
  for (const Name& n : names) EXPECT_EQ(textwin::IsValidName(n.text), n.valid) << narrow(n.text);
  // The longest valid name has 255 characters.
  EXPECT_FALSE(textwin::IsValidName(std::u16string(256, u'A')));
  EXPECT_TRUE(textwin::IsValidName(std::u16string(255, u'A')));
}

// The limit is applied line by line to the formatted length. At 5 the header "R←F X" would need 6
// and stays, while "R  ←X" shrinks to 4 and is rewritten. A line left as it was is still checked,
// as the last row shows.
TEST(MleDefinitions, AReformattedLineLongerThanTheLimitStaysAsItWas) {
  std::vector<std::u16string> said;
  textwin::SetMleReporter([&](HWND, const std::u16string& t) { said.push_back(t); });
  struct Case {
    WPARAM limit;
    const char16_t* text;
    WPARAM check;
    const char* lines;
    const char* message;  // empty: none
  } const cases[] = {
      {2, u"⍉b", 0, "[⍉b]", ""},
      {5, u"R←F X\nR  ←X\nA B", 0, "[R←F X][ R←X][ A B]", ""},
      {6, u"R←F X\nR ← X", 1, "[ R←F X][ R←X]", ""},
      {4, u"R←F\nX←(1", 1, "[ R←F][X←(1]", "Unbalanced parentheses found on line 1"},
  };
  for (const Case& c : cases) {
    HWND w = makeMle();
    ASSERT_EQ(SendMessageW(w, textwin::MLE_SETMAXLINE, c.limit, 0), 1);
    fill(w, c.text);
    said.clear();
    EXPECT_EQ(SendMessageW(w, textwin::MLE_FORMATCHECK, c.check, 0), *c.message ? 1 : 0) << narrow(c.text);
    EXPECT_EQ(shown(linesOf(*MleOf(w))), c.lines) << narrow(c.text);
    EXPECT_EQ(said.empty() ? std::string() : narrow(said[0]), c.message) << narrow(c.text);
    DestroyWindow(w);
  }
  textwin::SetMleReporter(nullptr);
}
