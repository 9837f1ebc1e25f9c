// The MLE's tools headless: find and replace (positions, counts, whole names, case, marked
// text, change all as one undo step), the find bar's buttons and its golden, the HTML copy of a
// coloured definition, the long-line editor, and a two-page print read back from the PDF.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "kalo/gridkit.h"
#include "kalo/lexp.h"
#include "kalo/panekit.h"
#include "mle_kit.h"
#include "wl_print_kit.h"

using textwin::Mle;
using textwin::MleOf;
using textwin::TextPos;

namespace {

struct Headless {
  Headless() {
    kalo::wl::init(kalo::wl::Backend::headless);
    // The options store and the PDF printer's folder are the test's own.
    char tmpl[] = "/tmp/kalo-mle-tools-XXXXXX";
    home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("CUPS_SERVER", "/nonexistent/kalo-test-cups.sock", 1);
    ok = InitializeProcess() == 0;
  }
  ~Headless() { std::filesystem::remove_all(home); }
  std::string home;
  bool ok = false;
};
const Headless& env() {
  static Headless h;
  return h;
}

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

HWND mleWith(const std::u16string& text, int cx = 400, int cy = 200) {
  EXPECT_TRUE(env().ok);
  HWND w = makeMle(cx, cy);
  fill(w, text);
  return w;
}

}  // namespace

TEST(MleFind, FindsAndChangesAtTheRightPlaces) {
  struct Case {
    const char16_t* text;
    TextPos caret;
    int button, last;
    const char16_t *search, *replacement;
    bool whole, ignoreCase;
    bool found;
    TextPos at;
    int lastAfter;
    const char* lines;  // after the action
  } const cases[] = {
      // Find next twice: the occurrence at the caret is passed over the second time.
      {u"abc abc\nabc", {0, 0}, 104, 0, u"abc", u"", false, false, true, {0, 0}, 1, "[abc abc][abc]"},
      {u"abc abc\nabc", {0, 0}, 104, 1, u"abc", u"", false, false, true, {4, 0}, 1, "[abc abc][abc]"},
      {u"abc abc\nabc", {4, 0}, 104, 1, u"abc", u"", false, false, true, {0, 1}, 1, "[abc abc][abc]"},
      // Find previous at column 0 continues at the end of the line before.
      {u"x\nab ab\nz\nq", {0, 2}, 105, 1, u"ab", u"", false, false, true, {3, 1}, 1, "[x][ab ab][z][q]"},
      {u"ab ab", {3, 0}, 105, 1, u"ab", u"", false, false, true, {0, 0}, 1, "[ab ab]"},
      // Whole names: A in "AB A" is the second A only; a name inside a longer one never.
      {u"AB A", {0, 0}, 104, 0, u"A", u"", true, false, true, {3, 0}, 1, "[AB A]"},
      {u"ABC", {0, 0}, 104, 0, u"B", u"", true, false, false, {0, 0}, 0, "[ABC]"},
      // Ignore case finds abc for ABC; the replacement goes in as typed.
      {u"xx ABC", {0, 0}, 104, 0, u"abc", u"", false, true, true, {3, 0}, 1, "[xx ABC]"},
      {u"xx ABC", {0, 0}, 106, 0, u"abc", u"dEf", false, true, true, {3, 0}, 2, "[xx dEf]"},
      // A change, then a change again: the next occurrence, not the text just written.
      {u"aa aa", {0, 0}, 106, 2, u"aa", u"aaa", false, false, true, {3, 0}, 2, "[aa aaa]"},
      // Change backwards.
      {u"ab ab", {5, 0}, 107, 0, u"ab", u"X", false, false, true, {3, 0}, 2, "[ab X]"},
      // Change all under ignore case; the caret rests on the last change.
      {u"aXa xa", {0, 0}, 108, 0, u"xa", u"Q", false, true, true, {3, 0}, 2, "[aQ Q]"},
      {u"xx\nb xxx", {0, 0}, 108, 0, u"xx", u"x", false, false, true, {2, 1}, 2, "[x][b xx]"},
      // Nowhere: nothing moves.
      {u"abc", {1, 0}, 104, 0, u"zz", u"", false, false, false, {1, 0}, 0, "[abc]"},
  };
  for (const Case& c : cases) {
    HWND w = mleWith(c.text);
    Mle& m = *MleOf(w);
    m.SetCaret(c.caret);
    m.findIgnoreCase = c.ignoreCase;
    int last = c.last;
    std::string where = narrow(c.text) + " / " + narrow(c.search) + " button " + std::to_string(c.button);
    EXPECT_EQ(m.FindOrChange(c.button, c.search, c.replacement, c.whole, false, last), c.found) << where;
    EXPECT_EQ(m.Caret(), c.at) << where << " at " << m.Caret().column << "," << m.Caret().line;
    EXPECT_EQ(last, c.lastAfter) << where;
    EXPECT_EQ(shown(linesOf(m)), c.lines) << where;
    EXPECT_EQ(m.findShown, c.found) << where;
    if (c.found) {
      EXPECT_EQ((TextPos{m.findColumn, m.findLine}), c.at) << where;
      EXPECT_EQ(m.findLength, int32_t(std::u16string_view(c.button >= 106 ? c.replacement : c.search).size())) << where;
      EXPECT_EQ(m.status, u"") << where;
    } else {
      EXPECT_EQ(m.status, u"String not found") << where;
    }
    DestroyWindow(w);
  }
}

// A long line's every occurrence changes in one pass, up to the line limit, where the change
// stops at the occurrence that would pass it.
TEST(MleFind, ChangeAllOverALongLineStopsAtTheLimit) {
  const std::u16string original(70000, u'x');
  HWND w = mleWith(original);
  Mle& m = *MleOf(w);
  int last = 0;
  ASSERT_TRUE(m.FindOrChange(108, u"x", u"yz", false, false, last));
  const int32_t changed = textwin::LineStore::kMaxLineLength - 70000;
  std::u16string want;
  for (int32_t i = 0; i < changed; ++i) want += u"yz";
  want.append(size_t(70000 - changed), u'x');
  EXPECT_TRUE(m.store.LineText(0) == want);
  EXPECT_EQ(m.Caret(), (TextPos{2 * changed, 0}));
  ASSERT_EQ(SendMessageW(w, EM_UNDO, 0, 0), 1);
  EXPECT_TRUE(m.store.LineText(0) == original);
  DestroyWindow(w);
}

TEST(MleFind, AChangeLeavesTheMarkingWithinTheLinesItShortens) {
  HWND w = mleWith(u"aaaa bbbb\nc");
  Mle& m = *MleOf(w);
  m.selStart = {0, 0};
  m.selEnd = {9, 0};
  m.SetCaret({0, 0});
  int last = 0;
  ASSERT_TRUE(m.FindOrChange(108, u"bbbb", u"b", false, false, last));
  EXPECT_EQ(shown(linesOf(m)), "[aaaa b][c]");
  for (TextPos p : {m.selStart, m.selEnd}) EXPECT_LE(p.column, int32_t(m.store.LineText(p.line).size()));
  DestroyWindow(w);
}

TEST(MleFind, ChangeAllIsOneUndoStepBackToTheOriginalByteForByte) {
  const std::u16string original = u"a+a\nb\naa\nq";
  HWND w = mleWith(original);
  Mle& m = *MleOf(w);
  m.SetCaret({0, 3});
  int last = 0;
  ASSERT_TRUE(m.FindOrChange(108, u"a", u"xy", false, false, last));
  // Neighbouring occurrences both change; the caret rests on the last change.
  EXPECT_EQ(shown(linesOf(m)), "[xy+xy][b][xyxy][q]");
  EXPECT_EQ(m.Caret(), (TextPos{2, 2}));
  EXPECT_TRUE(m.store.At(0).flags & textwin::LF_MODIFIED);
  EXPECT_FALSE(m.store.At(1).flags & textwin::LF_MODIFIED);
  EXPECT_TRUE(m.store.At(2).flags & textwin::LF_MODIFIED);
  ASSERT_EQ(m.undoList.size(), 1u);
  ASSERT_TRUE(m.Undo());
  EXPECT_EQ(m.store.GetText(false), u"a+a\r\nb\r\naa\r\nq");
  ASSERT_TRUE(m.Redo());
  EXPECT_EQ(shown(linesOf(m)), "[xy+xy][b][xyxy][q]");
  DestroyWindow(w);
}

// Change all under whole names reads the line as it stands after each replacement: a replacement
// may turn the rest of the line into a comment, join the name before it or swallow the next
// occurrence, and the search goes on right after it.
TEST(MleFind, ChangeAllOfWholeNamesFollowsTheLineAsItChanges) {
  struct Case {
    const char16_t *text, *search, *replacement;
    bool ignoreCase;
    TextPos at;         // the last change
    const char* lines;  // after the change all
  } const cases[] = {
      // A comment symbol in the replacement: the rest of the line is a comment, left alone.
      {u"A B A\nA", u"A", u"X⍝", false, {0, 1}, "[X⍝ B A][X⍝]"},
      // Inside quotes a name is a name (the search does not read strings); after a comment it is not.
      {u"A ⍝ A\n'A' A", u"A", u"'", false, {4, 1}, "[' ⍝ A][''' ']"},
      // A digit before a period: the rest is one number, so the next A is no longer a name.
      {u"A.A.A\nA.⎕A", u"A", u"1", false, {0, 1}, "[1.A.A][1.⎕A]"},
      {u"⎕A.⎕A", u"⎕A", u"1", false, {2, 0}, "[1.1]"},
      // The replacement joins the name before it, each time.
      {u"AB⎕B⎕B⎕B", u"⎕B", u"C", false, {4, 0}, "[ABCCC]"},
      {u"A⎕B⎕B+⎕B", u"⎕B", u"", false, {2, 0}, "[A+]"},
      // A high minus pairs with the character after it: the next occurrence loses its start.
      {u"⎕A⎕A", u"⎕A", u"¯", false, {0, 0}, "[¯⎕A]"},
      // Adjacent occurrences, and occurrences the replacement writes, each change once.
      {u"⎕A⎕A", u"⎕A", u"⎕A⎕A", false, {4, 0}, "[⎕A⎕A⎕A⎕A]"},
      {u"A A", u"A", u"A A", false, {4, 0}, "[A A A A]"},
      // Parts of longer names are not whole names.
      {u"AB A BA A_ ¯A", u"A", u"X", false, {3, 0}, "[AB X BA A_ ¯A]"},
      // Ignore case finds both; each token is read from the text as written.
      {u"a A aA", u"A", u"B", true, {2, 0}, "[B B aA]"},
      // Not a name at all: a symbol between names is a whole token too.
      {u"A+B+C", u"+", u"-", false, {3, 0}, "[A-B-C]"},
  };
  for (const Case& c : cases) {
    HWND w = mleWith(c.text);
    Mle& m = *MleOf(w);
    m.findIgnoreCase = c.ignoreCase;
    int last = 0;
    std::string where = narrow(c.text) + " / " + narrow(c.search) + " -> " + narrow(c.replacement);
    EXPECT_TRUE(m.FindOrChange(108, c.search, c.replacement, true, false, last)) << where;
    EXPECT_EQ(shown(linesOf(m)), c.lines) << where;
    EXPECT_EQ(m.Caret(), c.at) << where << " at " << m.Caret().column << "," << m.Caret().line;
    EXPECT_EQ(last, 2) << where;
    EXPECT_EQ(m.findLength, int32_t(std::u16string_view(c.replacement).size())) << where;
    ASSERT_EQ(m.undoList.size(), 1u) << where;
    ASSERT_TRUE(m.Undo()) << where;
    EXPECT_TRUE(m.store.GetText(false) == [&] {
      std::u16string t = c.text;
      for (size_t at = 0; (at = t.find(u'\n', at)) != std::u16string::npos; at += 2) t.insert(at, 1, u'\r');
      return t;
    }()) << where;
    DestroyWindow(w);
  }
}

TEST(MleFind, ChangeAllOfWholeNamesKeepsToTheMarkingAndTheLineLimit) {
  // Character marking: the occurrences wholly inside it, the marking's end moving with the text.
  HWND w = mleWith(u"A A A A\nA");
  Mle& m = *MleOf(w);
  m.selStart = {2, 0};
  m.selEnd = {5, 0};
  int last = 0;
  EXPECT_TRUE(m.FindOrChange(108, u"A", u"XY", true, true, last));
  EXPECT_EQ(shown(linesOf(m)), "[A XY XY A][A]");
  EXPECT_EQ(m.Caret(), (TextPos{5, 0}));
  DestroyWindow(w);
  // The line limit: the change stops at the occurrence that would pass it, the caret there.
  EXPECT_TRUE(env().ok);
  w = makeMle();
  Mle& n = *MleOf(w);
  ASSERT_TRUE(n.store.SetMaxLineLength(10));
  fill(w, u"A A A A A\nA");
  last = 0;
  EXPECT_TRUE(n.FindOrChange(108, u"A", u"BB", true, false, last));
  EXPECT_EQ(shown(linesOf(n)), "[BB A A A A][A]");
  EXPECT_EQ(n.Caret(), (TextPos{3, 0}));
  ASSERT_TRUE(n.Undo());
  EXPECT_EQ(shown(linesOf(n)), "[A A A A A][A]");
  DestroyWindow(w);
}

namespace {

// Change all of whole names on one line done the plain way, one replacement at a time: the line
// tokenized afresh after each, the search going on right after the replacement.
struct ByHand {
  std::u16string text;
  int32_t last = -1;  // the last change, or -1
};
ByHand changeAllByHand(std::u16string line, std::u16string_view search, std::u16string_view with, bool ignoreCase) {
  std::u16string key(search);
  if (ignoreCase)
    for (char16_t& c : key) c = textwin::FindUpper(c);
  ByHand r;
  for (size_t from = 0;;) {
    std::u16string copy = line, plain = line;
    for (char16_t& c : copy) c = ignoreCase ? textwin::FindUpper(c ? c : u'\x01') : c ? c : u'\x01';
    std::replace(plain.begin(), plain.end(), u'\0', u'\x01');
    std::vector<uint16_t> v(line.size() + 1, 0);
    if (!line.empty())
      LexpTokenize(reinterpret_cast<const uint16_t*>(plain.data()), int(plain.size()), v.data(), 0, nullptr, nullptr,
                   0);
    size_t at = std::u16string::npos;
    for (size_t p = copy.find(key, from); p != std::u16string::npos; p = copy.find(key, p + 1)) {
      size_t end = p + key.size();
      if ((p == 0 || v[p - 1] != v[p]) && (end >= line.size() || v[end] != v[p])) {
        at = p;
        break;
      }
    }
    if (at == std::u16string::npos) break;
    line.replace(at, key.size(), with);
    r.last = int32_t(at);
    from = at + with.size();
  }
  r.text = std::move(line);
  return r;
}

}  // namespace

// Many lines of the characters that decide how a line is read, changed with replacements made of
// them, against the plain way.
TEST(MleFind, ChangeAllOfWholeNamesMatchesOneReplacementAtATime) {
  const std::u16string alphabet = u"AAAB⎕¯.1_'⍝ +(a\x01";
  const char16_t* searches[] = {u"A", u"B", u"AB", u"⎕A", u"_A", u"A1", u"+", u"a", u"A¯", u"⎕"};
  const char16_t* replacements[] = {u"",  u"X", u"A",  u"A A", u"⍝",   u"'",  u"1",  u"¯",  u".",
                                    u"_", u"⎕", u"B⎕", u"X¯",  u"A⍝A", u"'A", u"1.", u"⎕A", u"AB"};
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int trial = 0; trial < 1500; ++trial) {
    std::vector<std::u16string> lines(1 + next(4));
    for (auto& l : lines)
      for (uint32_t k = next(40); k > 0; --k) l += alphabet[next(uint32_t(alphabet.size()))];
    std::u16string_view search = searches[next(uint32_t(std::size(searches)))];
    std::u16string_view with = replacements[next(uint32_t(std::size(replacements)))];
    const bool ignoreCase = next(3) == 0;
    std::u16string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? u"\n" : u"") + lines[i];
    if (text.empty()) continue;
    HWND w = mleWith(text);
    Mle& m = *MleOf(w);
    lines = linesOf(m);  // as the window keeps them: without trailing blanks
    m.findIgnoreCase = ignoreCase;
    int last = 0;
    bool found = m.FindOrChange(108, search, with, true, false, last);
    std::string where = "trial " + std::to_string(trial) + ": " + narrow(text) + " / " +
                        narrow(std::u16string(search)) + " -> " + narrow(std::u16string(with));
    TextPos at{-1, -1};
    std::vector<std::u16string> want;
    for (size_t i = 0; i < lines.size(); ++i) {
      ByHand r = changeAllByHand(lines[i], search, with, ignoreCase);
      if (r.last >= 0) at = {r.last, int32_t(i)};
      want.push_back(r.text);
    }
    EXPECT_EQ(found, at.line >= 0) << where;
    EXPECT_TRUE(linesOf(m) == want) << where << "\n  got  " << shown(linesOf(m)) << "\n  want " << shown(want);
    if (found) {
      EXPECT_EQ(m.Caret(), at) << where;
    }
    DestroyWindow(w);
  }
}

// Lines of every kind of token, changed with replacements that join names to their neighbours,
// split them, turn them into numbers or comments, against the plain way.
TEST(MleFind, ChangeAllOfWholeNamesAgreesWithTheLineReadAfreshOnEveryKindOfToken) {
  struct Case {
    const char16_t *text, *search, *replacement;
  } const cases[] = {
      // Names of ∆, ⍙ and _ characters; parts of them are no whole names.
      {u"∆A A∆ ⍙A_ A_1 A", u"A", u"B"},
      {u"∆x ⍙x x∆⍙ x", u"x", u"∆"},
      {u"_A A _ A", u"A", u"_"},
      // Numbers with exponents, complex parts and high minuses, before and after names.
      {u"1E5 A 1E¯3A A A.5 ¯1.5E¯3A A 1J2A", u"A", u"X"},
      {u"A E A 1EA 1 A", u"A", u"5"},
      {u"A ¯A A.A 1.A", u"A", u"¯"},
      {u"2 A A", u"A", u"E1"},
      {u"¯ A ¯.A A", u"A", u"5"},
      // System names: their own kind of name, joined and taken apart.
      {u"⎕A A⎕A ⎕AA ⎕A ⎕A1", u"⎕A", u"⎕B"},
      {u"⎕A+⎕A ⎕A⎕A", u"⎕A", u""},
      {u"X ⎕X X⎕ X", u"X", u"⎕"},
      // Comments begin where a replacement puts one, and names after a comment are left alone.
      {u"A B A ⍝ A", u"A", u"X⍝"},
      {u"A ⍝ AA", u"A", u"C"},
      // Quotes are single characters here: a name inside them is a whole name.
      {u"'A' A 'A''A'", u"A", u"X'Y"},
      // Replacements that join the names around them, and split them again.
      {u"A+X+B X+X", u"+", u""},
      {u"AB AB ABAB", u"AB", u"A B"},
      {u"A B A", u"A", u"AA"},
      {u"A.B A.B.C", u".", u"_"},
      {u"é Aé A ñ", u"A", u"éa"},
  };
  for (const Case& c : cases) {
    HWND w = mleWith(c.text);
    Mle& m = *MleOf(w);
    int last = 0;
    std::string where = narrow(c.text) + " / " + narrow(c.search) + " -> " + narrow(c.replacement);
    const ByHand want = changeAllByHand(c.text, c.search, c.replacement, false);
    ASSERT_GE(want.last, 0) << where;  // each case changes something
    EXPECT_TRUE(m.FindOrChange(108, c.search, c.replacement, true, false, last)) << where;
    EXPECT_TRUE(m.store.LineText(0) == want.text)
        << where << "\n  got  " << narrow(m.store.LineText(0)) << "\n  want " << narrow(want.text);
    EXPECT_EQ(m.Caret(), (TextPos{want.last, 0})) << where;
    DestroyWindow(w);
  }
}

// Names are numbered in 16 bits as a line is read, so the 65,536th of a line counts as no name:
// beside a symbol it is not a whole name. Change all over a long line keeps to that reading.
TEST(MleFind, ChangeAllOfWholeNamesOverALongLineReadsItOnce) {
  std::u16string text = u"⎕+", want = u"⎕+";
  for (int i = 0; i < 33000; ++i) {
    text += u"A⎕+";
    want += i == 32767 ? u"A⎕+" : u"B⎕+";  // the A of this triple is name 65,536
  }
  HWND w = mleWith(text);
  Mle& m = *MleOf(w);
  int last = 0;
  ASSERT_TRUE(m.FindOrChange(108, u"A", u"B", true, false, last));
  EXPECT_TRUE(m.store.LineText(0) == want);
  EXPECT_EQ(m.Caret(), (TextPos{2 + 3 * 32999, 0}));
  ASSERT_TRUE(m.Undo());
  EXPECT_TRUE(m.store.LineText(0) == text);
  DestroyWindow(w);
}

TEST(MleFind, MarkedTextOnlyLimitsTheSearch) {
  // Line marking: unmarked lines are never searched.
  HWND w = mleWith(u"ab\nab\nab");
  Mle& m = *MleOf(w);
  m.partialMarking = false;
  int last = 0;
  EXPECT_FALSE(m.FindOrChange(104, u"ab", u"", false, true, last));
  EXPECT_EQ(m.status, u"Nothing is marked to search in.");
  m.store.SetFlags(2, textwin::LF_MARKED, 0);
  EXPECT_TRUE(m.FindOrChange(108, u"ab", u"X", false, true, last));
  EXPECT_EQ(shown(linesOf(m)), "[ab][ab][X]");
  DestroyWindow(w);
  // Character marking: only occurrences wholly inside the marking.
  w = mleWith(u"ab ab ab\nab");
  Mle& p = *MleOf(w);
  p.selStart = {2, 0};
  p.selEnd = {7, 0};
  last = 0;
  EXPECT_TRUE(p.FindOrChange(108, u"ab", u"X", false, true, last));
  EXPECT_EQ(shown(linesOf(p)), "[ab X ab][ab]");
  DestroyWindow(w);
}

TEST(MleFind, RefusalsLeaveTheTextAlone) {
  // A change that would make the line too long: a beep, the caret still on the occurrence.
  EXPECT_TRUE(env().ok);
  HWND w = makeMle();
  Mle& m = *MleOf(w);
  ASSERT_TRUE(m.store.SetMaxLineLength(10));
  fill(w, u"aaaaaaaaab");
  int last = 0;
  EXPECT_TRUE(m.FindOrChange(106, u"b", u"cc", false, false, last));
  EXPECT_EQ(shown(linesOf(m)), "[aaaaaaaaab]");
  EXPECT_EQ(m.Caret(), (TextPos{9, 0}));
  DestroyWindow(w);
  // The session log takes only replacements of the one-byte code page.
  w = mleWith(u"abc");
  Mle& s = *MleOf(w);
  s.store.SetSessionLog(true);
  last = 0;
  EXPECT_FALSE(s.FindOrChange(106, u"b", u"中", false, false, last));
  EXPECT_EQ(s.status, u"Only characters in the KALO atomic vector can be used as replacements in the session manager.");
  EXPECT_EQ(shown(linesOf(s)), "[abc]");
  EXPECT_TRUE(s.FindOrChange(106, u"b", u"⍴", false, false, last));
  EXPECT_EQ(shown(linesOf(s)), "[a⍴c]");
  EXPECT_TRUE(s.store.Modified());
  DestroyWindow(w);
}

TEST(MleFind, LastBeforeFindsTheLastStartAtOrBeforeThePosition) {
  struct Case {
    int32_t start;
    const char16_t *text, *search;
    int32_t at;
  } const cases[] = {{10, u"abab", u"ab", 2}, {2, u"abab", u"ab", 2}, {1, u"abab", u"ab", 0},
                     {0, u"xab", u"ab", -1},  {3, u"a", u"ab", -1},   {-1, u"ab", u"ab", -1}};
  for (const Case& c : cases)
    EXPECT_EQ(textwin::FindLastBefore(c.start, c.text, c.search), c.at) << narrow(c.text) << " from " << c.start;
}

namespace {

// A frame with the MLE as its client, as the editors have it.
struct Frame {
  HWND frame{}, mle{};
  explicit Frame(int cx = 700) {
    EXPECT_TRUE(env().ok);
    EXPECT_TRUE(textwin::RegisterMleClass());
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"MLE Tools Frame";
    RegisterClassExW(&wc);
    frame = CreateWindowExW(0, u"MLE Tools Frame", u"Frame", WS_OVERLAPPED | WS_VISIBLE, 0, 0, cx, 300, HWND{}, 0,
                            nullptr, nullptr);
    mle = CreateWindowExW(0, textwin::kMleClass, u"", WS_CHILD | WS_VISIBLE, 0, 60, 680, 200, frame, 32776, nullptr,
                          nullptr);
    SetFocus(mle);
    pump();
  }
  ~Frame() {
    DestroyWindow(frame);
    pump();
  }
};

}  // namespace

TEST(MleFindBar, ButtonsFollowTheTextAndAFindMovesTheCaret) {
  Frame f;
  fill(f.mle, u"∆X←⎕IO\nA+B ⎕IO");
  SendMessageW(f.mle, WM_COMMAND, textwin::MLECMD_FIND, 0);
  pump();
  HWND bar = GetDlgItem(f.frame, textwin::kFindBarId);
  ASSERT_TRUE(IsWindow(bar));
  EXPECT_TRUE(IsWindowVisible(bar));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(bar, 104)));  // nothing to find yet
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(bar, 19)));   // nothing marked
  struct Case {
    const char16_t* text;
    bool whole;
  } const names[] = {{u"⎕IO", true}, {u"A+", false}, {u"∆X", true}, {u"A B", false}};
  for (const Case& c : names) {
    SetDlgItemTextW(bar, 11, c.text);
    pump();
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(bar, 104))) << narrow(c.text);
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(bar, 16)) != 0, c.whole) << narrow(c.text);
  }
  SetDlgItemTextW(bar, 11, u"⎕IO");
  SendMessageW(bar, WM_COMMAND, 104, 0);
  Mle& m = *MleOf(f.mle);
  EXPECT_EQ(m.Caret(), (TextPos{3, 0}));
  SendMessageW(bar, WM_COMMAND, 104, 0);
  EXPECT_EQ(m.Caret(), (TextPos{4, 1}));
  // Editing the field forgets the last find: the occurrence at the caret is found again.
  SetDlgItemTextW(bar, 11, u"⎕I");
  SendMessageW(bar, WM_COMMAND, 104, 0);
  EXPECT_EQ(m.Caret(), (TextPos{4, 1}));
  // Change all through the bar with the replacement field.
  SetDlgItemTextW(bar, 11, u"⎕IO");
  SetDlgItemTextW(bar, 12, u"⎕ML");
  SendMessageW(bar, WM_COMMAND, 108, 0);
  EXPECT_EQ(shown(linesOf(m)), "[∆X←⎕ML][A+B ⎕ML]");
  // Closing hides the bar and hands the focus back; the record says it is not shown.
  SendMessageW(bar, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(IsWindowVisible(bar));
  EXPECT_EQ(GetFocus(), f.mle);
  // Opened again it is the same bar with the same texts.
  SendMessageW(f.mle, WM_COMMAND, textwin::MLECMD_FIND, 0);
  EXPECT_EQ(GetDlgItem(f.frame, textwin::kFindBarId), bar);
  char16_t buf[64]{};
  GetDlgItemTextW(bar, 12, buf, 64);
  EXPECT_EQ(std::u16string(buf), u"⎕ML");
}

TEST(MleFindBar, Golden) {
  Frame f(860);
  fill(f.mle, u"R←A PLUS B\nR←A+B ⍝ A plus B");
  SendMessageW(f.mle, WM_COMMAND, textwin::MLECMD_FIND, 0);
  HWND bar = GetDlgItem(f.frame, textwin::kFindBarId);
  ASSERT_TRUE(IsWindow(bar));
  // Laid out across the frame as the frame does it: the fields take the room.
  RECT r{};
  GetWindowRect(bar, &r);
  MoveWindow(bar, 0, 0, 840, int(r.bottom - r.top), TRUE);
  SetDlgItemTextW(bar, 11, u"PLUS");
  SetDlgItemTextW(bar, 12, u"∆SUM");
  CheckDlgButton(bar, 15, BST_CHECKED);
  SendMessageW(bar, WM_COMMAND, 15, 0);
  SendMessageW(bar, WM_COMMAND, 104, 0);
  pump();
  expectGolden(bar, "findbar");
}

// ---- Copy as HTML -------------------------------------------------------------------------------

namespace {

std::string htmlOf(HWND w, bool marked) { return narrow(textwin::RenderHtmlText(w, marked, true)); }
std::string body(const std::string& html) {
  size_t a = html.find("<BODY>\n"), b = html.find("</BODY>");
  return html.substr(a + 7, b - a - 7);
}

}  // namespace

// Painting, printing to HTML and the like show a line's faults in the error colour: a quote left
// open, and every bracket of a kind that does not balance; brackets in strings and comments do
// not count. '^' marks the characters expected in the error colour.
TEST(MleColours, UnbalancedBracketsAndOpenQuotesTakeTheErrorColour) {
  struct Case {
    std::u16string line;
    std::u16string marks;
  } cases[] = {
      {u"A←(1+2)×B[3]", u"            "}, {u"A←(1+2×B[3]", u"  ^        "}, {u"A←1+2)×B[3]", u"     ^     "},
      {u"A←B[1]]+(2)", u"   ^ ^^    "},   {u"A←'(['⍝ )]", u"          "},   {u"A←'abc", u"  ^   "},
  };
  const LexpNameList none(nullptr);
  for (const Case& c : cases) {
    std::vector<uint16_t> cls(c.line.size(), 0);
    int open = LexpTokenizeWith(reinterpret_cast<const uint16_t*>(c.line.data()), int(c.line.size()), cls.data(), 4,
                                none, none, 0);
    textwin::MarkBracketErrors(c.line, cls.data(), open);
    std::u16string got;
    for (uint16_t k : cls) got += k == textwin::kMleErrorColor ? u'^' : u' ';
    EXPECT_EQ(narrow(got), narrow(c.marks)) << narrow(c.line);
  }
}

TEST(MleHtml, PlainTextAndEscapesOfAMarking) {
  HWND w = mleWith(u"a b<c d & e\nsecond\nthird");
  Mle& m = *MleOf(w);
  m.selStart = {2, 0};
  m.selEnd = {5, 0};
  EXPECT_EQ(textwin::RenderHtmlText(w, true, false), u"b<c");
  EXPECT_EQ(body(htmlOf(w, true)), "<SPAN class=forecolor1>\n</SPAN><SPAN class=forecolor1>b&lt;c</SPAN>\n");
  m.selEnd = {7, 0};
  EXPECT_EQ(body(htmlOf(w, true)), "<SPAN class=forecolor1>\n</SPAN><SPAN class=forecolor1>b&lt;c&nbsp;d</SPAN>\n");
  // Across lines: CR LF in text, <BR> and LF in HTML; & stays as it is.
  m.selEnd = {3, 1};
  EXPECT_EQ(textwin::RenderHtmlText(w, true, false), u"b<c d & e\r\nsec");
  EXPECT_NE(htmlOf(w, true).find("b&lt;c&nbsp;d&nbsp;&&nbsp;e\n<BR>\nsec"), std::string::npos);
  // All lines: no separator after the last. Line marking: one after every marked line.
  EXPECT_EQ(textwin::RenderHtmlText(w, false, false), u"a b<c d & e\r\nsecond\r\nthird");
  m.partialMarking = false;
  m.store.SetFlags(1, textwin::LF_MARKED, 0);
  m.store.SetFlags(2, textwin::LF_MARKED, 0);
  EXPECT_EQ(textwin::RenderHtmlText(w, true, false), u"second\r\nthird\r\n");
  DestroyWindow(w);
}

TEST(MleHtml, ThePreambleNamesTheFontAndOnlyTheTextClassWithoutColouring) {
  HWND w = mleWith(u"x");
  LOGFONTW lf{};
  lf.lfHeight = -16;
  lf.lfWeight = 700;
  std::char_traits<char16_t>::copy(lf.lfFaceName, u"DejaVu Sans Mono", 17);
  HFONT f = CreateFontIndirectW(&lf);
  SendMessageW(w, WM_SETFONT, WPARAM(uint32_t(f)), 1);
  std::string h = htmlOf(w, false);
  EXPECT_EQ(h.substr(0, h.find("<BODY>")),
            "<HTML>\n<HEAD>\n<STYLE type=\"text/css\">\nbody\n{\nwhite-space:nowrap;\n"
            "background-color:rgb(255,255,255);\nfont-family:\"DejaVu Sans Mono\";\nfont-size:16px;\n"
            "font-style:normal;\nfont-weight:bold;\n}\n /* Type name: Text */\n"
            ".forecolor1 { color:rgb(0,0,0); }\n.backcolor1 { background-color:rgb(0,0,0);  color:rgb(255,255,255); }\n"
            "</STYLE>\n</HEAD>\n");
  EXPECT_EQ(h.find("forecolor2"), std::string::npos);
  DestroyWindow(w);
  DeleteObject(toObj(f));
}

TEST(MleHtml, AColouredDefinitionSpansEachTokenClass) {
  HWND w = mleWith(u"R←A PLUS B\nR←A+B ⍝ a<b");
  SendMessageW(w, textwin::MLE_SETCOLORING, 1, 0);
  std::string h = htmlOf(w, false);
  // Every colour entry of the tokens is in the style sheet.
  for (int k = 1; k <= 13; ++k) EXPECT_NE(h.find(".forecolor" + std::to_string(k) + " {"), std::string::npos) << k;
  std::string b = body(h);
  // One span per run of one class: the local names, the assignment, the function name, the
  // comment with its escaped text.
  EXPECT_NE(b.find("class=forecolor9>R</SPAN>"), std::string::npos) << b;
  EXPECT_NE(b.find("⍝&nbsp;a&lt;b"), std::string::npos) << b;
  EXPECT_NE(b.find("\n<BR>\n"), std::string::npos) << b;
  EXPECT_EQ(b.find("<BR>"), b.rfind("<BR>"));  // one break between two lines
  // The clipboard carries it behind its header, the offsets counting UTF-8 bytes.
  std::string framed = textwin::HtmlClipboardFormat(textwin::RenderHtmlText(w, false, true));
  size_t start = std::stoul(framed.substr(framed.find("StartHTML:") + 10, 10));
  size_t end = std::stoul(framed.substr(framed.find("EndHTML:") + 8, 10));
  EXPECT_EQ(framed.substr(start, 6), "<HTML>");
  EXPECT_EQ(end, framed.size());
  EXPECT_EQ(framed[end - 1], '\0');
  DestroyWindow(w);
}

// A definition of more labels and locals than are looked up one by one: every line is coloured
// under the same lists, the labels and the header's names in their own classes wherever they are.
TEST(MleHtml, ADefinitionOfManyLabelsColoursEachLabelOnEveryLine) {
  std::u16string text = u"R←F X;A;B;C;D;E;F;G;H;I;J;K;M;N;O;P;Q;S;T;U;V;W";
  auto number = [](int i) {
    std::string s = std::to_string(i);
    return std::u16string(s.begin(), s.end());
  };
  for (int i = 1; i <= 40; ++i) {
    const std::u16string n = number(i), next = number(i % 40 + 1);
    text.append(u"\nL").append(n).append(u": →L").append(next).append(u" ⍝ L").append(n);
  }
  text += u"\nW←'L1' ⋄ →L40";
  HWND w = mleWith(text);
  SendMessageW(w, textwin::MLE_SETCOLORING, 1, 0);
  std::string b = body(htmlOf(w, false));
  const std::string label = "</SPAN><SPAN class=forecolor11>";
  const std::string arrow =
      "</SPAN><SPAN class=forecolor6>:</SPAN><SPAN class=forecolor0>&nbsp;</SPAN><SPAN "
      "class=forecolor5>→";
  const std::string comment = "</SPAN><SPAN class=forecolor0>&nbsp;</SPAN><SPAN class=forecolor7>⍝&nbsp;";
  EXPECT_NE(b.find("\n<BR>\n" + label + "L1" + arrow + label + "L2" + comment + "L1\n<BR>\n"), std::string::npos) << b;
  EXPECT_NE(b.find("\n<BR>\n" + label + "L40" + arrow + label + "L1" + comment + "L40\n<BR>\n"), std::string::npos)
      << b;
  // A local name, a string that names a label, and a label jumped to.
  EXPECT_NE(
      b.find("\n<BR>\n</SPAN><SPAN class=forecolor9>W</SPAN><SPAN class=forecolor5>←</SPAN><SPAN "
             "class=forecolor1>'L1'</SPAN><SPAN class=forecolor0>&nbsp;</SPAN><SPAN class=forecolor6>⋄</SPAN><SPAN "
             "class=forecolor0>&nbsp;</SPAN><SPAN class=forecolor5>→" +
             label + "L40</SPAN>\n"),
      std::string::npos)
      << b;
  DestroyWindow(w);
}

TEST(MleHtml, TheCopyPutsBothFormsOnTheClipboard) {
  HWND w = mleWith(u"a<b");
  Mle& m = *MleOf(w);
  m.selStart = {0, 0};
  m.selEnd = {3, 0};
  SendMessageW(w, WM_COPY, 0, 0);
  ASSERT_TRUE(OpenClipboard(HWND{}));
  UINT fmt = RegisterClipboardFormatW(u"text/html");
  HANDLE h = GetClipboardData(fmt);
  ASSERT_NE(h, nullptr);
  std::string doc(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
  GlobalUnlock(h);
  EXPECT_EQ(doc.substr(0, 6), "<HTML>");
  EXPECT_NE(doc.find("a&lt;b"), std::string::npos);
  EXPECT_NE(GetClipboardData(RegisterClipboardFormatW(u"HTML Format")), nullptr);
  CloseClipboard();
  DestroyWindow(w);
}

// ---- The long-line editor -----------------------------------------------------------------------

TEST(MleLongLine, WrapsAnywhereAndWritesBackAsOneChange) {
  std::u16string longLine(300, u'x');
  for (size_t i = 0; i < longLine.size(); i += 7) longLine[i] = u' ';
  HWND w = mleWith(u"first\n" + longLine + u"\nlast");
  Mle& m = *MleOf(w);
  // 300 characters in rows of 80 make four rows.
  EXPECT_EQ(m.MeasureWrappedHeight(longLine, 80 * m.CharW(u'x')), 4 * m.lineHeight);
  EXPECT_EQ(m.MeasureWrappedHeight(u"", 10), m.lineHeight);
  m.SetCaret({3, 1});
  SendMessageW(w, WM_COMMAND, textwin::MLECMD_LONGLINE, 0);
  ASSERT_TRUE(IsWindow(m.longLineEdit));
  HWND e = m.longLineEdit;
  RECT r{};
  GetWindowRect(e, &r);
  int rows = (m.MeasureWrappedHeight(longLine,
                                     int(m.textRect.right - m.textRect.left) - 2 * GetSystemMetrics(SM_CXEDGE) - 2)) /
             m.lineHeight;
  EXPECT_GT(rows, 1);
  EXPECT_EQ(int(r.bottom - r.top), std::min(rows * m.lineHeight + 2 * GetSystemMetrics(SM_CYEDGE) + 2,
                                            int(m.textRect.bottom - m.textRect.top)));
  // Escape throws the text away.
  SetWindowTextW(e, u"changed");
  SendMessageW(e, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(IsWindow(e));
  EXPECT_EQ(m.longLineEdit, HWND{});
  EXPECT_EQ(m.store.LineText(1), longLine);
  // Enter writes it back; one undo gives the line again.
  SendMessageW(w, WM_COMMAND, textwin::MLECMD_LONGLINE, 0);
  e = m.longLineEdit;
  SetWindowTextW(e, u"short now");
  SendMessageW(e, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_FALSE(IsWindow(e));
  EXPECT_EQ(shown(linesOf(m)), "[first][short now][last]");
  EXPECT_TRUE(m.store.Modified());
  ASSERT_TRUE(m.Undo());
  EXPECT_EQ(m.store.LineText(1), longLine);
  // A key for the window itself closes it without a change.
  SendMessageW(w, WM_COMMAND, textwin::MLECMD_LONGLINE, 0);
  e = m.longLineEdit;
  SetWindowTextW(e, u"lost");
  SendMessageW(w, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_FALSE(IsWindow(e));
  EXPECT_EQ(m.store.LineText(1), longLine);
  DestroyWindow(w);
}

TEST(MleLongLine, LineMarkingKeepsTheOriginalAndTheLogHasNone) {
  HWND w = mleWith(u"one\ntwo");
  Mle& m = *MleOf(w);
  m.partialMarking = false;
  m.SetCaret({0, 1});
  SendMessageW(w, WM_COMMAND, textwin::MLECMD_LONGLINE, 0);
  ASSERT_TRUE(IsWindow(m.longLineEdit));
  SetWindowTextW(m.longLineEdit, u"TWO");
  SendMessageW(m.longLineEdit, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(m.store.LineText(1), u"TWO");
  EXPECT_TRUE(m.store.At(1).flags & textwin::LF_MODIFIED);
  EXPECT_EQ(m.store.At(1).original, u"two");
  DestroyWindow(w);
  w = mleWith(u"log line");
  MleOf(w)->store.SetSessionLog(true);
  SendMessageW(w, WM_COMMAND, textwin::MLECMD_LONGLINE, 0);
  EXPECT_EQ(MleOf(w)->longLineEdit, HWND{});
  DestroyWindow(w);
}

// ---- Printing -----------------------------------------------------------------------------------

TEST(MlePrint, TwoPagesReadBackInOrderWithLongLinesContinued) {
  ASSERT_TRUE(env().ok);
  std::u16string text;
  for (int i = 0; i < 90; ++i) {
    std::string l = "line" + std::to_string(i) + " words";
    text += std::u16string(l.begin(), l.end()) + u"\n";
  }
  // A line wider than the page goes on over the next output line.
  std::u16string wide;
  for (int i = 0; i < 40; ++i) wide += u"wide" + std::u16string(1, char16_t(u'A' + i % 26)) + u" ";
  text += wide;
  HWND w = mleWith(text);
  SendMessageW(w, textwin::MLE_SETLINENUMBERS, 1, 0);
  textwin::PrintSettings settings{};
  std::string pdf = env().home + "/kalo-mle-print.pdf";
  remove(pdf.c_str());
  SetTimer(HWND{}, 0, 20, kt::pressPrintOk);
  ASSERT_EQ(textwin::Print(w, &settings, false, u"kalo-mle-print"), 0);
  std::string out = run("pdftotext -layout '" + pdf + "' - 2>/dev/null");
  ASSERT_FALSE(out.empty()) << "no PDF at " << pdf;
  EXPECT_GE(std::count(out.begin(), out.end(), '\f'), 2);  // two pages at least
  size_t at = 0;
  for (int i = 0; i < 90; ++i) {
    std::string want = "[" + std::to_string(i) + "]";
    size_t num = out.find(want, at);
    ASSERT_NE(num, std::string::npos) << want;
    size_t line = out.find("line" + std::to_string(i) + " words", num);
    ASSERT_NE(line, std::string::npos) << i;
    at = line;
  }
  // The wide line goes on over further output lines, each starting where its text started.
  size_t num = out.find("[90]", at), wideA = out.find("wideA", num), lastN = out.rfind("wideN");
  ASSERT_NE(wideA, std::string::npos);
  std::string rest = out.substr(wideA, lastN - wideA);
  ASSERT_GE(std::count(rest.begin(), rest.end(), '\n'), 1);
  size_t lineStart = out.rfind('\n', wideA) + 1, next = out.find('\n', wideA) + 1;
  EXPECT_EQ(out.find_first_not_of(' ', next) - next, wideA - lineStart);
  std::string words;
  for (char c : out.substr(wideA, lastN + 5 - wideA))
    if (c != ' ' && c != '\n') words += c;
  std::string want;
  for (int i = 0; i < 40; ++i) want += "wide" + std::string(1, char('A' + i % 26));
  EXPECT_EQ(words, want);
  remove(pdf.c_str());
  // The print settings are kept for the next print.
  EXPECT_NE(settings.setup.lStructSize, 0u);
  DestroyWindow(w);
  GlobalFree(settings.print.hDevMode);
  GlobalFree(settings.print.hDevNames);
}

TEST(MlePrint, ALongLineGoesOnOverManyOutputLinesWholeAndInOrder) {
  ASSERT_TRUE(env().ok);
  // Far more than one output line holds, and more than any one measure of a line's rest takes.
  std::u16string line;
  for (int i = 0; i < 3000; ++i) {
    std::string w = "w" + std::to_string(10000 + i);
    line += std::u16string(w.begin(), w.end()) + u" ";
  }
  HWND w = mleWith(u"before\n" + line + u"\nafter");
  textwin::PrintSettings settings{};
  std::string pdf = env().home + "/kalo-mle-long-line.pdf";
  remove(pdf.c_str());
  SetTimer(HWND{}, 0, 20, kt::pressPrintOk);
  ASSERT_EQ(textwin::Print(w, &settings, false, u"kalo-mle-long-line"), 0);
  std::string out = run("pdftotext -layout '" + pdf + "' - 2>/dev/null");
  ASSERT_FALSE(out.empty()) << "no PDF at " << pdf;
  std::string words, want = "before";
  for (char c : out)
    if (c != ' ' && c != '\n' && c != '\f') words += c;
  for (int i = 0; i < 3000; ++i) want += "w" + std::to_string(10000 + i);
  want += "after";
  EXPECT_EQ(words, want);
  remove(pdf.c_str());
  DestroyWindow(w);
  GlobalFree(settings.print.hDevMode);
  GlobalFree(settings.print.hDevNames);
}

namespace {

// What the print dialog showed, read while it is up, before it is cancelled.
struct Seen {
  std::u16string all, marked, lines;
  bool rangeChosen = false, fontButtonBefore = true, fontButtonAfter = false;
  UINT from = 0, to = 0;
} seen;

void inspectAndCancel(HWND, UINT, UINT_PTR id, DWORD) {
  HWND d = GetActiveWindow();
  char16_t title[32]{};
  if (d == HWND{} || !GetWindowTextW(d, title, 32) || std::u16string(title) != u"Print") return;
  KillTimer(HWND{}, id);
  auto text = [&](int ctl) {
    char16_t buf[64]{};
    GetDlgItemTextW(d, ctl, buf, 64);
    return std::u16string(buf);
  };
  seen.all = text(1056), seen.marked = text(1057), seen.lines = text(1058);
  seen.rangeChosen = IsDlgButtonChecked(d, 1058) == BST_CHECKED;
  seen.from = GetDlgItemInt(d, 0x480, nullptr, FALSE);
  seen.to = GetDlgItemInt(d, 0x481, nullptr, FALSE);
  seen.fontButtonBefore = IsWindowEnabled(GetDlgItem(d, 4098));
  // Clearing "Use screen font" offers the font button at once.
  CheckDlgButton(d, 4097, BST_UNCHECKED);
  SendMessageW(d, WM_COMMAND, 4097, 0);
  seen.fontButtonAfter = IsWindowEnabled(GetDlgItem(d, 4098));
  PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

TEST(MlePrint, TheDialogOffersALogsLastLinesAndKeepsTheFontChoiceWhenCancelled) {
  Frame f;
  SetPropW(f.frame, u"KALO Property - Window Type", reinterpret_cast<HANDLE>(intptr_t(7)));
  std::u16string text;
  for (int i = 0; i < 400; ++i) text += u"output line\n";
  fill(f.mle, text);
  uint32_t on = 1;
  ASSERT_EQ(SaveOption("Printer", "", "Use screen font", &on, sizeof on), 0);
  textwin::PrintSettings settings{};
  SetTimer(HWND{}, 0, 20, inspectAndCancel);
  EXPECT_EQ(textwin::Print(f.mle, &settings, false, u"kalo-mle-print-cancelled"), 1);
  EXPECT_EQ(seen.all, u"All lines");
  EXPECT_EQ(seen.lines, u"Lines");
  EXPECT_EQ(seen.marked, u"Marked");
  // Nothing marked in a log: its last 151 lines are chosen.
  EXPECT_TRUE(seen.rangeChosen);
  EXPECT_EQ(seen.from, 400u - 150u);
  EXPECT_EQ(seen.to, 400u);
  EXPECT_FALSE(seen.fontButtonBefore);
  EXPECT_TRUE(seen.fontButtonAfter);
  uint32_t v = 1, n = sizeof v;
  ASSERT_EQ(ReadOption("Printer", "", "Use screen font", &v, &n), 0);
  EXPECT_EQ(v, 0u);
  GlobalFree(settings.print.hDevMode);
  GlobalFree(settings.print.hDevNames);
}

namespace {

// The grid's procedure under a class of the test's own (the runtime's classes would take names the
// text windows here already hold), and a plain class for frames and helpers.
LRESULT plainProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
void registerPrintClasses() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = GridProc;
  wc.cbWndExtra = 4;
  wc.lpszClassName = u"Printed Grid";
  RegisterClassExW(&wc);
  wc.lpfnWndProc = plainProc;
  wc.cbWndExtra = 0;
  wc.lpszClassName = u"Print Test Plain";
  RegisterClassExW(&wc);
}

// Presses OK in the print dialog, then closes the printed window by a message that waits for the
// abort procedure as the first page ends; the error box that follows is answered too.
HWND gClosedWhilePrinting{};
void pressOkThenClose(HWND, UINT, UINT_PTR id, DWORD) {
  HWND d = GetActiveWindow();
  char16_t title[64]{};
  if (d == HWND{} || !GetWindowTextW(d, title, 64)) return;
  if (std::u16string(title) == u"Print") {
    PostMessageW(d, WM_COMMAND, IDOK, 0);
    PostMessageW(gClosedWhilePrinting, WM_CLOSE, 0, 0);
  } else if (std::u16string(title) == u"KALO Print Facilities Message") {
    KillTimer(HWND{}, id);
    PostMessageW(d, WM_COMMAND, IDOK, 0);
  }
}

}  // namespace

// A window destroyed between pages, an editor or a grid editor's grid, ends the print without
// being read again, and the print's cancel dialog goes with the call rather than staying behind
// pointing into it.
TEST(MlePrint, AWindowDestroyedBetweenPagesEndsThePrintAndTakesTheCancelDialog) {
  ASSERT_TRUE(env().ok);
  registerPrintClasses();
  for (bool grid : {true, false}) {
    SCOPED_TRACE(grid ? "grid" : "editor");
    HWND frame{};
    if (grid) {
      frame = CreateWindowExW(0, u"Print Test Plain", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, HWND{}, 0,
                              nullptr, nullptr);
      SetPropW(frame, u"KALO Property - Window Type", reinterpret_cast<HANDLE>(intptr_t(4)));
      GridCtlData d{10, 300, 2};
      gClosedWhilePrinting =
          CreateWindowExW(0, u"Printed Grid", u"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, frame, 32776, nullptr, &d);
      const WCHAR* cell = u"cell";
      SetDataCellStrings(gClosedWhilePrinting, 0, 0, 300, 2, &cell, 1);
    } else {
      std::u16string text;
      for (int i = 0; i < 300; ++i) text += u"a line of the editor\n";
      gClosedWhilePrinting = mleWith(text);
    }
    std::vector<HWND> before;
    for (HWND t = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(t); t = GetWindow(t, GW_HWNDNEXT))
      if (t != gClosedWhilePrinting) before.push_back(t);
    textwin::PrintSettings settings{};
    UINT_PTR timer = SetTimer(HWND{}, 0, 20, pressOkThenClose);
    // Told as a failure, or as stopped when the cancel dialog went with the window.
    int rc = textwin::Print(gClosedWhilePrinting, &settings, false, u"kalo-closed-while-printing");
    EXPECT_TRUE(rc == 0 || rc == 1) << rc;
    KillTimer(HWND{}, timer);
    EXPECT_FALSE(IsWindow(gClosedWhilePrinting));
    for (HWND t = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(t); t = GetWindow(t, GW_HWNDNEXT))
      EXPECT_NE(std::find(before.begin(), before.end(), t), before.end()) << "a window left behind";
    remove((env().home + "/kalo-closed-while-printing.pdf").c_str());
    if (frame != HWND{}) DestroyWindow(frame);
    GlobalFree(settings.print.hDevMode);
    GlobalFree(settings.print.hDevNames);
  }
}

namespace {

// Presses OK in the print dialog and leaves a message for the first page end: Cancel in the
// print's cancel dialog.
HWND gCancelled{}, gCanceller{};
bool gErrorBox = false, gPagesAfterCancel = false, gCancelShown = false;
UINT_PTR gAfterCancel = 0;
LRESULT plainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m != WM_APP) return DefWindowProcW(w, m, wp, lp);
  if (auto* c = GetPropW(gCancelled, u"KALO Property - Cancel Dialog")) {
    HWND dlg = HWND(uint32_t(reinterpret_cast<uintptr_t>(c)));
    gCancelShown = IsWindowVisible(dlg);
    SendMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  }
  // Served only if pages still turn afterwards (the rest of the grid takes seconds).
  gAfterCancel = SetTimer(HWND{}, 0, 200, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(HWND{}, id);
    gPagesAfterCancel = true;
  });
  return 0;
}
void pressOkThenCancel(HWND, UINT, UINT_PTR, DWORD) {
  HWND d = GetActiveWindow();
  char16_t title[64]{};
  if (d == HWND{} || !GetWindowTextW(d, title, 64)) return;
  if (std::u16string(title) == u"Print") {
    PostMessageW(d, WM_COMMAND, IDOK, 0);
    PostMessageW(gCanceller, WM_APP, 0, 0);
  } else if (std::u16string(title) == u"KALO Print Facilities Message") {
    gErrorBox = true;
    PostMessageW(d, WM_COMMAND, IDOK, 0);
  }
}

}  // namespace

// The cancel dialog shows while pages turn, and its Cancel stops a grid's print at the page end it
// comes in, as it stops an editor's: the rest is not printed and no error is told.
TEST(MlePrint, CancelStopsAGridsPrintAtThatPageEnd) {
  ASSERT_TRUE(env().ok);
  registerPrintClasses();
  gCanceller = CreateWindowExW(0, u"Print Test Plain", u"", WS_POPUP, 0, 0, 1, 1, HWND{}, 0, nullptr, nullptr);
  HWND frame = CreateWindowExW(0, u"Print Test Plain", u"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, HWND{}, 0,
                               nullptr, nullptr);
  SetPropW(frame, u"KALO Property - Window Type", reinterpret_cast<HANDLE>(intptr_t(4)));
  GridCtlData d{10, 20000, 2};
  gCancelled =
      CreateWindowExW(0, u"Printed Grid", u"", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, frame, 32776, nullptr, &d);
  const WCHAR* cell = u"cell";
  SetDataCellStrings(gCancelled, 0, 0, 20000, 2, &cell, 1);
  std::string pdf = env().home + "/kalo-grid-cancelled.pdf";
  remove(pdf.c_str());
  textwin::PrintSettings settings{};
  gErrorBox = gPagesAfterCancel = gCancelShown = false;
  UINT_PTR timer = SetTimer(HWND{}, 0, 20, pressOkThenCancel);
  EXPECT_EQ(textwin::Print(gCancelled, &settings, false, u"kalo-grid-cancelled"), 0);
  KillTimer(HWND{}, timer);
  EXPECT_FALSE(gErrorBox);
  KillTimer(HWND{}, gAfterCancel);
  EXPECT_FALSE(gPagesAfterCancel) << "pages went on turning after Cancel";
  EXPECT_TRUE(gCancelShown) << "the cancel dialog was never shown";
  remove(pdf.c_str());
  DestroyWindow(frame);
  DestroyWindow(gCanceller);
  pump();
  GlobalFree(settings.print.hDevMode);
  GlobalFree(settings.print.hDevNames);
}

// ---- Keys, activation and the one-byte save check -----------------------------------------------

TEST(MleKeys, AltAndKeypadDigitsTypeTheCharacterOfThatCode) {
  HWND w = mleWith(u"");
  Mle& m = *MleOf(w);
  auto keypad = [&](const char* digits) {
    kalo::wl::injectKey(true, VK_MENU, 0x38, 0, true);
    pump();
    for (const char* d = digits; *d; ++d) {
      UINT vk = VK_NUMPAD0 + UINT(*d - '0');
      kalo::wl::injectKey(true, vk, 0, 0, true);
      pump();
      kalo::wl::injectKey(false, vk, 0, 0, true);
      pump();
    }
    kalo::wl::injectKey(false, VK_MENU, 0x38, 0, true);
    pump();
  };
  keypad("9056");  // ⍠
  keypad("65");
  EXPECT_EQ(m.store.LineText(0), u"⍠A");
  // Another key under Alt drops the digits.
  kalo::wl::injectKey(true, VK_MENU, 0x38, 0, true);
  kalo::wl::injectKey(true, VK_NUMPAD0 + 6, 0, 0, true);
  kalo::wl::injectKey(false, VK_NUMPAD0 + 6, 0, 0, true);
  kalo::wl::injectKey(true, VK_LEFT, 0, 0, true);
  kalo::wl::injectKey(false, VK_LEFT, 0, 0, true);
  kalo::wl::injectKey(false, VK_MENU, 0x38, 0, true);
  pump();
  EXPECT_EQ(m.store.LineText(0), u"⍠A");
  DestroyWindow(w);
}

TEST(MleKeys, CtrlAndKeypadPlusOrMinusStepTheFontByAPoint) {
  HWND w = mleWith(u"text");
  Mle& m = *MleOf(w);
  LOGFONTW before{}, after{};
  GetObjectW(toObj(m.font), sizeof before, &before);
  // The step comes as the key goes up, Ctrl still held.
  auto step = [&](UINT vk) {
    kalo::wl::injectKey(true, VK_CONTROL, 0x1D, 0);
    pump();
    SendMessageW(w, WM_KEYDOWN, vk, 0);
    SendMessageW(w, WM_KEYUP, vk, LPARAM(0xC0000001));
    kalo::wl::injectKey(false, VK_CONTROL, 0x1D, 0);
    pump();
  };
  step(VK_ADD);
  GetObjectW(toObj(m.font), sizeof after, &after);
  auto points = [&](const LOGFONTW& lf) { return (std::abs(int(lf.lfHeight)) * 72 + 48) / 96; };
  EXPECT_EQ(points(after), points(before) + 1);
  step(VK_SUBTRACT);
  step(VK_SUBTRACT);
  GetObjectW(toObj(m.font), sizeof after, &after);
  EXPECT_EQ(points(after), points(before) - 1);
  EXPECT_EQ(m.store.LineText(0), u"text");  // nothing typed
  DestroyWindow(w);
}

TEST(MleKeys, TheSessionTypesPlainQuotesAndBlanksForTypographicOnes) {
  HWND w = mleWith(u"");
  Mle& m = *MleOf(w);
  m.store.SetSessionLog(true);
  for (char16_t c : std::u16string(u"’a‘\u3000“b”\u2003")) SendMessageW(w, WM_CHAR, c, 0);
  EXPECT_EQ(m.store.LineText(0), u"'a' \"b\" ");
  DestroyWindow(w);
}

TEST(MleMouse, TheClickThatBringsTheFocusIsEaten) {
  HWND a = mleWith(u"abc"), b = mleWith(u"def");
  SetFocus(b);
  EXPECT_EQ(SendMessageW(a, WM_MOUSEACTIVATE, 0, 0), MA_ACTIVATEANDEAT);
  EXPECT_EQ(GetFocus(), a);
  EXPECT_EQ(SendMessageW(a, WM_MOUSEACTIVATE, 0, 0), MA_ACTIVATE);
  DestroyWindow(a);
  DestroyWindow(b);
}

namespace {

int boxes = 0;
void answerCancel(HWND, UINT, UINT_PTR, DWORD) {
  HWND d = GetActiveWindow();
  char16_t title[64]{};
  if (d == HWND{} || !GetWindowTextW(d, title, 64) || std::u16string(title) != u"KALO Save File Warning Message")
    return;
  ++boxes;
  PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

TEST(MleFile, AOneByteSaveWarnsOnceAboutCharactersItWouldLose) {
  struct Case {
    const char16_t* text;
    int encoding, result, boxes;
  } const cases[] = {{u"⍴⍳ plain\nAPL", 0, 0, 0}, {u"中\nab\n中文", 0, 1, 1}, {u"中", 1, 0, 0}};
  UINT_PTR timer = SetTimer(HWND{}, 0, 20, answerCancel);
  for (const Case& c : cases) {
    HWND w = mleWith(c.text);
    Mle& m = *MleOf(w);
    m.encoding = c.encoding;
    boxes = 0;
    EXPECT_EQ(m.WillBlowDownFail(w), c.result) << narrow(c.text);
    EXPECT_EQ(boxes, c.boxes) << narrow(c.text);
    DestroyWindow(w);
  }
  KillTimer(HWND{}, timer);
}
