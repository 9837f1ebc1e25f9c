// The Edit control headless: its line store and its lines' gap stores against plain strings under
// edits, a table of messages in with the text, selection and answers out, the notifications its
// parent hears, scrolling by keys and messages, the clipboard, and how it looks with a selection
// and a caret.
#include <limits>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../../winlayer/wl_edit_model.h"
#include "kobj_clean.h"
#include "wl_test_kit.h"

namespace {

// ---- The line store --------------------------------------------------------------------------
// Line starts and the line of every position, recomputed from the text itself.
void expectIndexMatches(const kalo::wl::EditModel& m, const std::u16string& want) {
  ASSERT_EQ(m.text(), want);
  std::vector<int> starts{0};
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == u'\r' && i + 1 < want.size() && want[i + 1] == u'\n') ++i;
    if (want[i] == u'\r' || want[i] == u'\n') starts.push_back(int(i) + 1);
  }
  ASSERT_EQ(m.lineCount(), int(starts.size()));
  for (int l = 0; l < m.lineCount(); ++l) ASSERT_EQ(m.lineStart(l), starts[size_t(l)]) << "line " << l;
  for (int p = 0; p <= int(want.size()); p += 3) {
    int l = int(std::upper_bound(starts.begin(), starts.end(), p) - starts.begin()) - 1;
    ASSERT_EQ(m.lineOf(p), l) << "position " << p;
  }
}

TEST(EditStore, RandomEditsKeepTheTextAndItsLineStartsExact) {
  std::mt19937 rng(48);
  const std::u16string pieces[] = {u"a", u"bc", u"\r\n", u"\n", u"\r", u"xy\r\nz", u"", u"long line of text"};
  kalo::wl::EditModel m(true);
  std::u16string want = u"one\r\ntwo\nthree\rfour";
  m.setText(want);
  for (int step = 0; step < 3000; ++step) {
    int n = int(want.size());
    // Mostly local edits near one place, sometimes a jump, as typing and pasting do.
    int a = step % 7 == 0 ? int(rng() % unsigned(n + 1)) : std::clamp(m.caret + int(rng() % 5) - 2, 0, n);
    int b = std::min(n, a + int(rng() % 3 == 0 ? rng() % 6 : 0));
    a = m.clampPos(a), b = m.clampPos(b);
    if (a > b) std::swap(a, b);
    const std::u16string& t = pieces[rng() % std::size(pieces)];
    std::u16string before = want;
    m.edit(a, b, t, kalo::wl::UndoKind::other);
    want.replace(size_t(a), size_t(b - a), t);
    if (step % 50 == 7) {  // undo gives the text back, undoing again redoes
      ASSERT_TRUE(m.undo());
      ASSERT_EQ(m.text(), before) << "step " << step;
      ASSERT_TRUE(m.undo());
      ASSERT_EQ(m.text(), want) << "step " << step;
    }
    m.caret = m.clampPos(a + int(t.size()));
    if (step % 100 == 0 || step > 2990) {
      ASSERT_NO_FATAL_FAILURE(expectIndexMatches(m, want)) << "step " << step;
    }
  }
  // A position between CR and LF belongs to the end of its line.
  m.setText(u"ab\r\ncd");
  EXPECT_EQ(m.clampPos(3), 2);
  EXPECT_EQ(m.slice(1, 5), u"b\r\nc");
}

// ---- Text and places with a gap -------------------------------------------------------------------
// One change: [pos, pos + del) becomes ins (units for the text; as many places, each then set to
// its column times ten plus the step, with every place after moving by `shift`).
struct GapStep {
  int pos, del;
  std::u16string ins;
  int shift = 0;
};

struct GapCase {
  const char* what;
  std::u16string start;
  std::vector<GapStep> steps;
};

std::u16string letters(int n) {
  std::u16string t;
  for (int i = 0; i < n; ++i) t += char16_t(u'a' + i % 26);
  return t;
}

const GapCase kGapCases[] = {
    {"insert at the start, then at the end", u"middle", {{0, 0, u"<<"}, {8, 0, u">>"}, {0, 0, u"^"}}},
    {"delete at the start and at the end", u"abcdefgh", {{0, 2, u""}, {4, 2, u""}, {0, 4, u""}, {0, 0, u"x"}}},
    {"an empty store takes text and gives it back", u"", {{0, 0, u"abc"}, {0, 3, u""}, {0, 0, u""}}},
    {"a change across the gap", letters(40), {{20, 0, u"XY"}, {15, 10, u"--"}, {10, 20, u"+"}}},
    {"the gap moved far and back", letters(3000), {{1500, 0, u"m"}, {0, 1, u"s"}, {3000, 0, u"e"}, {2, 1, u""}}},
    {"growth past the room the gap has", letters(10), {{5, 0, letters(500)}, {200, 0, letters(700)}, {0, 1210, u""}}},
    {"typing and erasing in one place",
     letters(1000),
     {{500, 0, u"x", 3}, {500, 1, u"", -3}, {500, 0, u"y", 4}, {501, 0, u"z", 5}, {500, 2, u"", -9}}},
    {"places moved from a change far from the last",
     letters(5000),
     {{4000, 0, u"a", 7}, {10, 0, u"b", -2}, {4990, 1, u"c", 1}, {2500, 3, u"", -4}}},
};

TEST(EditGap, TextAndPlacesReadAsAPlainStringAndVectorAfterEachChange) {
  for (const auto& c : kGapCases) {
    SCOPED_TRACE(c.what);
    kalo::wl::GapText text{std::u16string(c.start)};
    std::u16string want = c.start;
    std::vector<int> wantAt(c.start.size());
    for (size_t i = 0; i < wantAt.size(); ++i) wantAt[i] = int(i) * 10;
    kalo::wl::Places places;
    places.assign(wantAt);
    int step = 0;
    for (const auto& s : c.steps) {
      SCOPED_TRACE(step++);
      text.replace(size_t(s.pos), size_t(s.del), s.ins);
      want.replace(size_t(s.pos), size_t(s.del), s.ins);
      int j = int(s.ins.size()), end = s.pos + j;
      places.replace(s.pos, s.del, j);
      wantAt.erase(wantAt.begin() + s.pos, wantAt.begin() + s.pos + s.del);
      wantAt.insert(wantAt.begin() + s.pos, size_t(j), 0);
      for (int i = s.pos; i < end; ++i) places.set(i, i * 10 + step), wantAt[size_t(i)] = i * 10 + step;
      places.shiftFrom(end, s.shift);
      for (size_t i = size_t(end); i < wantAt.size(); ++i) wantAt[i] += s.shift;
      ASSERT_EQ(text.size(), want.size());
      ASSERT_EQ(text.str(), want);
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(text[i], want[i]) << "unit " << i;
      // Stretches that start before, at and after the change, some running past it and past the end.
      for (int from : {0, s.pos - 3, s.pos, end, int(want.size()) - 2})
        for (int n : {0, 1, 5, 4000}) {
          size_t a = size_t(std::clamp(from, 0, int(want.size())));
          ASSERT_EQ(text.substr(a, size_t(n)), want.substr(a, size_t(n))) << a << " " << n;
        }
      ASSERT_EQ(text.count(0, want.size(), u'a'), size_t(std::count(want.begin(), want.end(), u'a')));
      ASSERT_EQ(places.size(), int(wantAt.size()));
      for (int i = 0; i < places.size(); ++i) ASSERT_EQ(places[i], wantAt[size_t(i)]) << "place " << i;
    }
  }
}

TEST(EditGap, ASearchOfPlacesFindsTheFirstPastAnXOnEitherSideOfTheGap) {
  kalo::wl::Places p;
  p.assign({0, 10, 20, 30, 40, 50, 60});
  p.replace(3, 1, 2);  // 0 10 20 _ _ 40 50 60, the gap after the new places
  p.set(3, 25), p.set(4, 35);
  p.shiftFrom(5, 5);  // 0 10 20 25 35 45 55 65
  const struct {
    int from, to, x, want;
  } cases[] = {{0, 8, -1, 0}, {0, 8, 0, 1},  {0, 8, 24, 3}, {0, 8, 35, 5},  {0, 8, 44, 5},
               {0, 8, 45, 6}, {0, 8, 65, 8}, {4, 6, 0, 4},  {4, 6, 100, 6}, {5, 5, 0, 5}};
  for (const auto& c : cases) EXPECT_EQ(p.upperBound(c.from, c.to, c.x), c.want) << c.from << " " << c.to << " " << c.x;
}

// A typing run of many keys in the middle of a long line, then erasing and retyping elsewhere:
// undo gives back the text before the last run and undoing again the text after it.
TEST(EditGap, UndoAfterManyEditsInALongLineRestoresTheTextEitherWay) {
  kalo::wl::EditModel m(true);
  std::u16string want = letters(20000) + u"\r\n" + letters(300);
  m.setText(want);
  int at = 10000;
  for (int i = 0; i < 500; ++i) m.edit(at + i, at + i, u"k", kalo::wl::UndoKind::typing);
  want.insert(size_t(at), std::u16string(500, u'k'));
  ASSERT_EQ(m.text(), want);
  std::u16string typed = want;
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(m.text(), letters(20000) + u"\r\n" + letters(300));
  EXPECT_EQ(m.selMin(), at);
  EXPECT_EQ(m.selMax(), at);
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(m.text(), typed);
  EXPECT_EQ(m.selMax() - m.selMin(), 500);
  // Erasing backwards from far along the line gathers into one record.
  for (int i = 0; i < 300; ++i) m.edit(19000 - i - 1, 19000 - i, u"", kalo::wl::UndoKind::erasing);
  std::u16string erased = typed;
  erased.erase(19000 - 300, 300);
  ASSERT_EQ(m.text(), erased);
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(m.text(), typed);
  ASSERT_TRUE(m.undo());
  EXPECT_EQ(m.text(), erased);
  EXPECT_EQ(m.lineCount(), 2);
  EXPECT_EQ(m.lineStart(1), int(erased.size()) - 300);
  EXPECT_EQ(m.slice(19000 - 310, 19000 - 290), erased.substr(19000 - 310, 20));
}

// ---- Messages in, state out ------------------------------------------------------------------
std::vector<int> heard;  // the EN_ codes the parent received
int defaultPressed = 0;  // Enter that reached the parent as its default button
LRESULT parentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND && lp) heard.push_back(HIWORD(wp));
  if (m == WM_COMMAND && !lp && LOWORD(wp) == IDOK) ++defaultPressed;
  if (m == DM_GETDEFID) return MAKELPARAM(IDOK, DC_HASDEFID);
  return DefWindowProcW(w, m, wp, lp);
}

HFONT monoFont() {
  static HFONT f = [] {
    LOGFONTW lf{};
    lf.lfHeight = -13;
    std::u16string face = u"DejaVu Sans Mono";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    return CreateFontIndirectW(&lf);
  }();
  return f;
}

struct Fixture {
  HWND parent{}, edit{};
  Fixture(DWORD style, const char16_t* text, int cx = 240, int cy = 120) {
    static bool reg = [] {
      kalo::wl::registerStandardControls();
      WNDCLASSEXW wc{
          sizeof wc,           0,      parentProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_BTNFACE + 1), nullptr,
          u"Edit Test Parent", nullptr};
      return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(reg);
    parent = CreateWindowExW(0, u"Edit Test Parent", u"", WS_POPUP | WS_VISIBLE, 0, 0, cx + 20, cy + 20, HWND{}, 0,
                             nullptr, nullptr);
    edit = CreateWindowExW(0, u"Edit", text, WS_CHILD | WS_VISIBLE | WS_BORDER | style, 10, 10, cx, cy, parent, 7,
                           nullptr, nullptr);
    SendMessageW(edit, WM_SETFONT, WPARAM(uint32_t(monoFont())), 0);
    SetFocus(edit);
    pumpAll();
    heard.clear();
  }
  ~Fixture() { DestroyWindow(parent); }
  std::u16string text() const {
    int n = GetWindowTextLengthW(edit);
    std::u16string s(size_t(n) + 1, u'\0');
    EXPECT_EQ(GetWindowTextW(edit, s.data(), n + 1), n);
    s.resize(size_t(n));
    return s;
  }
  std::pair<int, int> sel() const {
    DWORD a = 0, b = 0;
    SendMessageW(edit, EM_GETSEL, WPARAM(&a), LPARAM(&b));
    return {int(a), int(b)};
  }
  LRESULT send(UINT m, WPARAM wp = 0, LPARAM lp = 0) const { return SendMessageW(edit, m, wp, lp); }
  int rows() const {  // whole lines the formatting rectangle shows
    RECT r;
    send(EM_GETRECT, 0, LPARAM(&r));
    HDC dc = GetDC(edit);
    HFONT old = SelectObject(dc, monoFont());
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(edit, dc);
    return (r.bottom - r.top) / tm.tmHeight;
  }
};

enum Mod : unsigned { kNone = 0, kShift = 1, kCtrl = 2 };

// What a test does to the control: keys through the input path, characters, or a message.
using Op = std::function<void(Fixture&)>;
Op key(UINT vk, unsigned mods = kNone, int times = 1) {
  return [=](Fixture&) {
    for (int i = 0; i < times; ++i) {
      // The key state is what input routed so far left it: each key is handled before the next.
      if (mods & kShift) kalo::wl::injectKey(true, VK_SHIFT, 0x2A, 0);
      if (mods & kCtrl) kalo::wl::injectKey(true, VK_CONTROL, 0x1D, 0);
      kalo::wl::injectKey(true, vk, 0, 0);
      pumpAll();
      kalo::wl::injectKey(false, vk, 0, 0);
      if (mods & kCtrl) kalo::wl::injectKey(false, VK_CONTROL, 0x1D, 0);
      if (mods & kShift) kalo::wl::injectKey(false, VK_SHIFT, 0x2A, 0);
      pumpAll();
    }
  };
}
Op chars(const std::u16string& s) {
  return [=](Fixture& f) {
    for (char16_t c : s) f.send(WM_CHAR, c);
  };
}
Op msg(UINT m, WPARAM wp = 0, LPARAM lp = 0) {
  return [=](Fixture& f) { f.send(m, wp, lp); };
}
Op setSel(int a, int b) { return msg(EM_SETSEL, WPARAM(a), LPARAM(b)); }
Op replaceSel(const char16_t* s) { return msg(EM_REPLACESEL, TRUE, LPARAM(s)); }

constexpr DWORD kMulti = ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL;

TEST(EditMessages, KeysCharactersAndMessagesChangeTextAndSelectionAsTheyShould) {
  struct Case {
    const char* what;
    DWORD style;
    const char16_t* text;
    std::vector<Op> ops;
    const char16_t* want;
    std::pair<int, int> sel;
  } const cases[] = {
      {"typing inserts at the caret", kMulti, u"", {chars(u"abc")}, u"abc", {3, 3}},
      {"Enter breaks the line with CR LF", kMulti, u"ab", {setSel(1, 1), chars(u"\r")}, u"a\r\nb", {3, 3}},
      {"Backspace at a line start joins the lines", kMulti, u"ab\r\ncd", {setSel(4, 4), chars(u"\b")}, u"abcd", {2, 2}},
      {"Delete at a line end joins the lines", kMulti, u"ab\r\ncd", {setSel(2, 2), key(VK_DELETE)}, u"abcd", {2, 2}},
      {"Left steps over a CR LF at once", kMulti, u"ab\r\ncd", {setSel(4, 4), key(VK_LEFT)}, u"ab\r\ncd", {2, 2}},
      {"Right steps over a surrogate pair at once",
       kMulti,
       u"a\U0001F600b",
       {setSel(1, 1), key(VK_RIGHT)},
       u"a\U0001F600b",
       {3, 3}},
      {"Shift+Right extends", kMulti, u"abcd", {key(VK_RIGHT, kShift, 2)}, u"abcd", {0, 2}},
      {"Left collapses a selection to its start", kMulti, u"abcd", {setSel(1, 3), key(VK_LEFT)}, u"abcd", {1, 1}},
      {"Ctrl+Right goes to the next word",
       kMulti,
       u"one two  three",
       {key(VK_RIGHT, kCtrl, 2)},
       u"one two  three",
       {9, 9}},
      {"Ctrl+Left goes back a word",
       kMulti,
       u"one two  three",
       {setSel(14, 14), key(VK_LEFT, kCtrl, 2)},
       u"one two  three",
       {4, 4}},
      {"Ctrl+Shift+Right selects words", kMulti, u"one two", {key(VK_RIGHT, kCtrl | kShift)}, u"one two", {0, 4}},
      {"Home and End keep to the line",
       kMulti,
       u"abc\r\ndef",
       {setSel(6, 6), key(VK_HOME), key(VK_END, kShift)},
       u"abc\r\ndef",
       {5, 8}},
      {"Ctrl+End and Ctrl+Home reach the ends",
       kMulti,
       u"abc\r\ndef",
       {key(VK_END, kCtrl), key(VK_HOME, kCtrl | kShift)},
       u"abc\r\ndef",
       {0, 8}},
      {"Down keeps the column past a short line",
       kMulti,
       u"abcdef\r\nx\r\nabcdef",
       {setSel(4, 4), key(VK_DOWN, kNone, 2)},
       u"abcdef\r\nx\r\nabcdef",
       {15, 15}},
      {"Down stops on a short line's end",
       kMulti,
       u"abcdef\r\nx\r\nabcdef",
       {setSel(4, 4), key(VK_DOWN)},
       u"abcdef\r\nx\r\nabcdef",
       {9, 9}},
      {"Up on the first line stays", kMulti, u"abc", {setSel(2, 2), key(VK_UP)}, u"abc", {2, 2}},
      {"Shift+Down selects to the same column below",
       kMulti,
       u"abc\r\ndef",
       {setSel(1, 1), key(VK_DOWN, kShift)},
       u"abc\r\ndef",
       {1, 6}},
      {"typing replaces the selection", kMulti, u"hello", {setSel(0, 5), chars(u"x")}, u"x", {1, 1}},
      {"Backspace erases the selection only", kMulti, u"hello", {setSel(1, 4), chars(u"\b")}, u"ho", {1, 1}},
      {"Tab is a character in a multi-line edit", kMulti, u"", {chars(u"a\tb")}, u"a\tb", {3, 3}},
      {"a single line ignores Enter and Tab", ES_AUTOHSCROLL, u"", {chars(u"a\r\tb")}, u"ab", {2, 2}},
      {"a single line takes a paste up to its first break",
       ES_AUTOHSCROLL,
       u"",
       {replaceSel(u"ab\r\ncd")},
       u"ab",
       {2, 2}},
      {"ES_UPPERCASE converts what is typed", ES_UPPERCASE | ES_AUTOHSCROLL, u"", {chars(u"aé⍳")}, u"AÉ⍳", {3, 3}},
      {"ES_LOWERCASE converts what is set",
       ES_LOWERCASE | ES_AUTOHSCROLL,
       u"",
       {msg(WM_SETTEXT, 0, LPARAM(u"MiXeD"))},
       u"mixed",
       {0, 0}},
      {"ES_NUMBER refuses other characters", ES_NUMBER | ES_AUTOHSCROLL, u"", {chars(u"1a2-")}, u"12", {2, 2}},
      {"ES_READONLY refuses typing and erasing",
       kMulti | ES_READONLY,
       u"fixed",
       {setSel(5, 5), chars(u"x\b"), key(VK_DELETE)},
       u"fixed",
       {5, 5}},
      {"EM_SETREADONLY 0 lets typing in again",
       kMulti | ES_READONLY,
       u"",
       {msg(EM_SETREADONLY, 0), chars(u"ok")},
       u"ok",
       {2, 2}},
      {"Ctrl+A selects everything", kMulti, u"ab\r\ncd", {chars(u"\x01")}, u"ab\r\ncd", {0, 6}},
      {"EM_SETSEL 0, -1 selects everything", kMulti, u"abc", {setSel(0, -1)}, u"abc", {0, 3}},
      {"EM_SETSEL -1 drops the selection", kMulti, u"abc", {setSel(0, 2), setSel(-1, 0)}, u"abc", {2, 2}},
      {"EM_SETSEL orders and clamps", kMulti, u"abc", {setSel(9, 1)}, u"abc", {1, 3}},
      {"EM_SETSEL inside a CR LF stays at the line end", kMulti, u"ab\r\ncd", {setSel(3, 3)}, u"ab\r\ncd", {2, 2}},
      {"typing undoes as one run and redoes", kMulti, u"x", {setSel(1, 1), chars(u"abc"), msg(EM_UNDO)}, u"x", {1, 1}},
      {"undo twice redoes, selecting the text",
       kMulti,
       u"x",
       {setSel(1, 1), chars(u"abc"), msg(EM_UNDO), msg(WM_UNDO)},
       u"xabc",
       {1, 4}},
      {"a run of Backspace undoes as one",
       kMulti,
       u"abcd",
       {setSel(4, 4), chars(u"\b\b\b"), msg(EM_UNDO)},
       u"abcd",
       {1, 4}},
      {"a replacement undoes to the old text",
       kMulti,
       u"hello",
       {setSel(1, 3), replaceSel(u"EY"), chars(u"\x1A")},
       u"hello",
       {1, 3}},
      {"WM_CLEAR erases the selection", kMulti, u"hello", {setSel(0, 2), msg(WM_CLEAR)}, u"llo", {0, 0}},
      {"EM_LIMITTEXT cuts a paste to the room left",
       kMulti,
       u"ab",
       {msg(EM_LIMITTEXT, 5), setSel(2, 2), replaceSel(u"cdefg")},
       u"abcde",
       {5, 5}},
      {"the limit never splits a CR LF",
       kMulti,
       u"ab",
       {msg(EM_LIMITTEXT, 3), setSel(2, 2), replaceSel(u"\r\nx")},
       u"ab",
       {2, 2}},
      {"text that does not fit a fixed field is refused",
       0,
       u"",
       {replaceSel(u"a field of forty characters, far too wide to be shown")},
       nullptr,
       {-1, -1}},
  };
  for (const auto& c : cases) {
    Fixture f(c.style, c.text);
    for (const auto& op : c.ops) op(f);
    if (c.want) {
      EXPECT_EQ(f.text(), c.want) << c.what;
      EXPECT_EQ(f.sel(), c.sel) << c.what;
    } else {
      // A field without ES_AUTOHSCROLL keeps what fits its width.
      RECT r;
      f.send(EM_GETRECT, 0, LPARAM(&r));
      HDC dc = GetDC(f.edit);
      HFONT old = SelectObject(dc, monoFont());
      SIZE sz{};
      auto t = f.text();
      GetTextExtentPoint32W(dc, t.data(), int(t.size()), &sz);
      SelectObject(dc, old);
      ReleaseDC(f.edit, dc);
      EXPECT_GT(t.size(), 10u) << c.what;
      EXPECT_LT(t.size(), 40u) << c.what;
      EXPECT_LE(sz.cx, r.right - r.left) << c.what;
    }
  }
}

TEST(EditMessages, LineQueriesAnswerInCharactersAndLines) {
  Fixture f(kMulti, u"one\r\ntwo\nthree\rfour");
  struct Case {
    const char* what;
    UINT m;
    WPARAM wp;
    LRESULT want;
  } const cases[] = {
      {"four lines, breaks of every kind", EM_GETLINECOUNT, 0, 4},
      {"the first line starts at 0", EM_LINEINDEX, 0, 0},
      {"after CR LF", EM_LINEINDEX, 1, 5},
      {"after LF", EM_LINEINDEX, 2, 9},
      {"after CR", EM_LINEINDEX, 3, 15},
      {"no fifth line", EM_LINEINDEX, 4, -1},
      {"the caret's line", EM_LINEINDEX, WPARAM(-1), 0},
      {"length of the line holding 6", EM_LINELENGTH, 6, 3},
      {"length of the line holding 9", EM_LINELENGTH, 9, 5},
      {"length of the last line", EM_LINELENGTH, 19, 4},
      {"a position inside CR LF is on its line", EM_LINEFROMCHAR, 4, 0},
      {"a line's end is on that line", EM_LINEFROMCHAR, 8, 1},
      {"a line's start", EM_LINEFROMCHAR, 9, 2},
      {"past the end is the last line", EM_LINEFROMCHAR, 99, 3},
      {"the text's length counts every break unit", WM_GETTEXTLENGTH, 0, 19},
      {"nothing changed yet", EM_GETMODIFY, 0, FALSE},
      {"nothing to undo after WM_SETTEXT", EM_CANUNDO, 0, FALSE},
      {"a handle is not offered", EM_GETHANDLE, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(f.send(c.m, c.wp), c.want) << c.what;
  EXPECT_EQ(f.text(), u"one\r\ntwo\nthree\rfour");  // kept as given

  WCHAR buf[16] = {6};
  EXPECT_EQ(f.send(EM_GETLINE, 2, LPARAM(buf)), 5);
  EXPECT_EQ(std::u16string(buf, 5), u"three");
  buf[0] = 2;
  EXPECT_EQ(f.send(EM_GETLINE, 0, LPARAM(buf)), 2);  // no more than the buffer holds
  EXPECT_EQ(std::u16string(buf, 2), u"on");
  EXPECT_EQ(f.send(EM_GETLINE, 9, LPARAM(buf)), 0);
  WCHAR small[4];
  EXPECT_EQ(f.send(WM_GETTEXT, 4, LPARAM(small)), 3);
  EXPECT_EQ(std::u16string(small), u"one");

  // Selection of the lines that touch it: the unselected units on them.
  f.send(EM_SETSEL, 1, 11);
  EXPECT_EQ(f.send(EM_LINELENGTH, WPARAM(-1)), 1 + 3);
  EXPECT_EQ(f.send(EM_LINEFROMCHAR, WPARAM(-1)), 0);

  // Positions and points agree: the start of line 1 lies one line below the start of line 0.
  LRESULT p0 = f.send(EM_POSFROMCHAR, 0), p1 = f.send(EM_POSFROMCHAR, 5), p2 = f.send(EM_POSFROMCHAR, 7);
  RECT r;
  f.send(EM_GETRECT, 0, LPARAM(&r));
  EXPECT_EQ(GET_X_LPARAM(p0), r.left);
  EXPECT_EQ(GET_Y_LPARAM(p0), r.top);
  EXPECT_EQ(GET_X_LPARAM(p1), r.left);
  EXPECT_GT(GET_Y_LPARAM(p1), GET_Y_LPARAM(p0));
  EXPECT_GT(GET_X_LPARAM(p2), r.left);
  EXPECT_EQ(f.send(EM_POSFROMCHAR, 19), -1);
  LRESULT hit = f.send(EM_CHARFROMPOS, 0, MAKELPARAM(GET_X_LPARAM(p2) + 1, GET_Y_LPARAM(p2) + 2));
  EXPECT_EQ(LOWORD(hit), 7);
  EXPECT_EQ(HIWORD(hit), 1);

  // The formatting rectangle a program sets is the one it reads back.
  RECT mine{20, 20, 200, 100};
  f.send(EM_SETRECT, 0, LPARAM(&mine));
  f.send(EM_GETRECT, 0, LPARAM(&r));
  EXPECT_TRUE(EqualRect(&r, &mine));
  EXPECT_EQ(GET_X_LPARAM(f.send(EM_POSFROMCHAR, 0)), 20);

  // Modified by typing until told otherwise; the password character of a plain field is 0.
  f.send(WM_CHAR, 'x');
  EXPECT_TRUE(f.send(EM_GETMODIFY));
  EXPECT_TRUE(f.send(EM_CANUNDO));
  f.send(EM_SETMODIFY, FALSE);
  EXPECT_FALSE(f.send(EM_GETMODIFY));
  f.send(EM_EMPTYUNDOBUFFER);
  EXPECT_FALSE(f.send(EM_CANUNDO));
  EXPECT_EQ(f.send(EM_GETPASSWORDCHAR), 0);
  EXPECT_EQ(f.send(EM_GETLIMITTEXT), 0x7FFFFFFE);
  f.send(EM_SETLIMITTEXT, 100);
  EXPECT_EQ(f.send(EM_GETLIMITTEXT), 100);
}

std::u16string numberedLines(int n) {
  std::u16string t;
  for (int i = 0; i < n; ++i) {
    if (i) t += u"\r\n";
    for (char c : "line " + std::to_string(i)) t += char16_t(c);
  }
  return t;
}

TEST(EditMessages, ScrollingByMessagesKeysAndBarsKeepsCaretAndBarInStep) {
  std::u16string text = numberedLines(200);
  Fixture f(kMulti | WS_VSCROLL, text.c_str());
  int rows = f.rows();
  ASSERT_GT(rows, 3);
  auto first = [&] { return int(f.send(EM_GETFIRSTVISIBLELINE)); };
  auto barPos = [&] {
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    EXPECT_TRUE(GetScrollInfo(f.edit, SB_VERT, &si));
    EXPECT_EQ(si.nMax, 199);
    EXPECT_EQ(int(si.nPage), rows);
    return si.nPos;
  };

  EXPECT_TRUE(f.send(EM_LINESCROLL, 0, 10));
  EXPECT_EQ(first(), 10);
  EXPECT_EQ(barPos(), 10);
  EXPECT_EQ(f.send(EM_SCROLL, SB_PAGEDOWN), MAKELPARAM(rows, TRUE));
  EXPECT_EQ(first(), 10 + rows);
  EXPECT_EQ(f.send(EM_SCROLL, SB_LINEUP), MAKELPARAM(-1, TRUE));
  EXPECT_EQ(f.send(EM_SCROLL, 99), FALSE);
  f.send(EM_LINESCROLL, 0, 1000);
  EXPECT_EQ(first(), 200 - rows);  // the last line stays at the bottom
  f.send(EM_SCROLLCARET);
  EXPECT_EQ(first(), 0);  // the caret is on line 0

  // Page Down moves the caret and the view by a page; Ctrl+End shows the last line.
  key(VK_NEXT)(f);
  EXPECT_EQ(f.send(EM_LINEFROMCHAR, WPARAM(-1)), rows);
  EXPECT_EQ(first(), rows);
  key(VK_NEXT, kShift)(f);
  EXPECT_EQ(f.sel(),
            std::make_pair(int(f.send(EM_LINEINDEX, WPARAM(rows))), int(f.send(EM_LINEINDEX, WPARAM(2 * rows)))));
  key(VK_END, kCtrl)(f);
  EXPECT_EQ(first(), 200 - rows);
  EXPECT_EQ(barPos(), 200 - rows);
  key(VK_UP, kNone, rows)(f);
  EXPECT_EQ(first(), 199 - rows);  // one line up past the top scrolls by one

  // The bar's own messages, and the wheel; each tells the parent first.
  heard.clear();
  SendMessageW(f.edit, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 42), 0);
  EXPECT_EQ(first(), 42);
  SendMessageW(f.edit, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(first(), 0);
  SendMessageW(f.edit, WM_MOUSEWHEEL, MAKEWPARAM(0, -240), 0);
  EXPECT_EQ(first(), 6);
  EXPECT_EQ(heard, (std::vector<int>{EN_VSCROLL, EN_VSCROLL, EN_VSCROLL}));

  // Setting a text puts the view and the caret back at the top.
  SetWindowTextW(f.edit, u"short");
  EXPECT_EQ(first(), 0);
  EXPECT_EQ(f.send(EM_GETLINECOUNT), 1);
}

TEST(EditMessages, TheParentHearsFocusChangesUpdatesAndTheLimit) {
  Fixture f(ES_MULTILINE | ES_AUTOHSCROLL, u"", 200, 50);  // no ES_AUTOVSCROLL: the rows shown are all
  SetFocus(f.parent);
  SetFocus(f.edit);
  f.send(WM_CHAR, 'a');
  f.send(EM_LIMITTEXT, 1);
  f.send(WM_CHAR, 'b');
  f.send(EM_LIMITTEXT, 0);
  std::vector<int> want{EN_KILLFOCUS, EN_SETFOCUS, EN_UPDATE, EN_CHANGE, EN_MAXTEXT};
  int lines = 1;
  for (int i = 0; i < 10; ++i) {  // more lines than the window shows
    f.send(WM_CHAR, '\r');
    if (int(f.send(EM_GETLINECOUNT)) > lines) {
      ++lines;
      want.insert(want.end(), {EN_UPDATE, EN_CHANGE});
    } else {
      want.push_back(EN_MAXTEXT);
    }
  }
  EXPECT_EQ(lines, f.rows());
  SetWindowTextW(f.edit, u"new");
  want.insert(want.end(), {EN_UPDATE, EN_CHANGE});
  EXPECT_EQ(heard, want);
}

// A character outside the BMP comes as two WM_CHARs: they go in together, so a limit or a field's
// width takes the character whole or refuses it whole, and half a character is never text.
TEST(EditMessages, ACharacterOfTwoUnitsGoesInWholeOrNotAtAll) {
  const char16_t hi = 0xD83D, lo = 0xDE00;
  struct Case {
    DWORD style;
    int limit;
    std::u16string typed, after;
  } const cases[] = {
      {ES_AUTOHSCROLL, 0, {hi, lo}, u"ab\U0001F600"},
      {ES_AUTOHSCROLL, 3, {hi, lo}, u"ab"},  // one unit of room is not enough
      {ES_AUTOHSCROLL, 4, {hi, lo, hi, lo}, u"ab\U0001F600"},
      {kMulti, 3, {hi, lo, u'c'}, u"abc"},
      {ES_AUTOHSCROLL, 0, {lo, u'c'}, u"abc"},      // a second half alone
      {ES_AUTOHSCROLL, 0, {hi, u'c', lo}, u"abc"},  // a first half not followed by its second
  };
  for (const Case& c : cases) {
    Fixture f(c.style, u"ab");
    if (c.limit) f.send(EM_LIMITTEXT, WPARAM(c.limit));
    f.send(EM_SETSEL, 2, 2);
    for (char16_t u : c.typed) f.send(WM_CHAR, u);
    EXPECT_EQ(f.text(), c.after);
  }
  // A field that does not scroll sideways, typed full of such characters.
  Fixture f(0, u"", 60);
  for (int i = 0; i < 40; ++i) f.send(WM_CHAR, hi), f.send(WM_CHAR, lo);
  std::u16string t = f.text();
  EXPECT_GT(t.size(), 0u);
  EXPECT_EQ(t.size() % 2, 0u) << "half a character went in";
}

// A multi-line edit that does not scroll sideways wraps its lines at blanks (inside a word only
// when the word alone is too wide); rows are what the line messages, the keys and the scroll
// count. The field is exactly fourteen characters of the fixed-pitch font wide.
TEST(EditMessages, WithoutAutomaticSidewaysScrollingLinesWrapIntoRows) {
  SIZE one{};
  {
    Fixture probe(kMulti, u"");
    HDC dc = GetDC(probe.edit);
    HFONT old = SelectObject(dc, monoFont());
    GetTextExtentPoint32W(dc, u"x", 1, &one);
    SelectObject(dc, old);
    ReleaseDC(probe.edit, dc);
  }
  ASSERT_GT(one.cx, 4);
  const DWORD style = ES_MULTILINE | ES_AUTOVSCROLL;
  const char16_t* text = u"alpha beta gamma delta epsilon\r\nzeta";
  Fixture f(style, text, 14 * one.cx + 4);  // a one-pixel border and a one-pixel margin each side
  RECT r;
  f.send(EM_GETRECT, 0, LPARAM(&r));
  ASSERT_EQ(r.right - r.left, 14 * one.cx);
  auto rowStarts = [](const Fixture& g) {
    std::vector<LRESULT> v;
    for (LRESULT i = 0, n = g.send(EM_GETLINECOUNT); i < n; ++i) v.push_back(g.send(EM_LINEINDEX, WPARAM(i)));
    return v;
  };
  EXPECT_EQ(rowStarts(f), (std::vector<LRESULT>{0, 11, 23, 32}));
  WCHAR buf[32] = {31};
  EXPECT_EQ(f.send(EM_GETLINE, 1, LPARAM(buf)), 12);
  EXPECT_EQ(std::u16string(buf, 12), u"gamma delta ");
  EXPECT_EQ(f.send(EM_LINEFROMCHAR, 10), 0);
  EXPECT_EQ(f.send(EM_LINEFROMCHAR, 11), 1);  // a row's start is on that row
  EXPECT_EQ(f.send(EM_LINEFROMCHAR, 30), 2);
  EXPECT_EQ(f.send(EM_LINELENGTH, 12), 12);

  // Down keeps the x across rows; End stops before the blank a row ends with; Home at its start.
  f.send(EM_SETSEL, 2, 2);
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    key(VK_DOWN)(f);
    seen.push_back(f.sel().first);
  }
  EXPECT_EQ(seen, (std::vector<int>{13, 25, 34}));
  f.send(EM_SETSEL, 2, 2);
  key(VK_END)(f);
  EXPECT_EQ(f.sel().first, 10);
  f.send(EM_SETSEL, 13, 13);
  key(VK_HOME)(f);
  EXPECT_EQ(f.sel().first, 11);

  // Typing flows the rows anew, as a fresh edit of the same text lays them out; undo restores.
  f.send(EM_SETSEL, 0, 0);
  for (char16_t c : std::u16string(u"ab ")) f.send(WM_CHAR, c);
  Fixture fresh(style, f.text().c_str(), 14 * one.cx + 6);
  EXPECT_EQ(rowStarts(f), rowStarts(fresh));
  EXPECT_EQ(rowStarts(f).size(), 4u);
  f.send(EM_UNDO);
  EXPECT_EQ(rowStarts(f), (std::vector<LRESULT>{0, 11, 23, 32}));

  SetFocus(f.edit);
  f.send(EM_SETSEL, 6, 28);
  pumpAll();
  expectGolden(f.parent, "edit-wrap");

  // A word wider than the field breaks inside it.
  SetWindowTextW(f.edit, u"abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(rowStarts(f), (std::vector<LRESULT>{0, 14}));
}

// In a dialog's loop Tab moves on and Enter presses the default button, unless the edit wants
// Enter (ES_WANTRETURN); Ctrl+Tab still types a tab.
TEST(EditMessages, InADialogTabAndEnterAreTheDialogsUnlessTheEditWantsThem) {
  struct Case {
    const char* what;
    DWORD style;
    UINT vk;
    bool ctrl;
    const char16_t* want;
    int pressed;
    bool moved;
  } const cases[] = {
      {"Enter presses the default button", 0, VK_RETURN, false, u"ab", 1, false},
      {"ES_WANTRETURN keeps Enter", ES_WANTRETURN, VK_RETURN, false, u"ab\r\n", 0, false},
      {"Tab moves to the next control", 0, VK_TAB, false, u"ab", 0, true},
      {"Ctrl+Tab types a tab", 0, VK_TAB, true, u"ab\t", 0, false},
  };
  for (const auto& c : cases) {
    Fixture f(kMulti | WS_TABSTOP | c.style, u"ab");
    HWND next = CreateWindowExW(0, u"Edit", u"next", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 140, 100, 20, f.parent, 8,
                                nullptr, nullptr);
    f.send(EM_SETSEL, 2, 2);
    defaultPressed = 0;
    auto dialogPump = [&] {
      MSG m;
      while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE))
        if (!IsDialogMessageW(f.parent, &m)) {
          TranslateMessage(&m);
          DispatchMessageW(&m);
        }
    };
    if (c.ctrl) kalo::wl::injectKey(true, VK_CONTROL, 0x1D, 0);
    kalo::wl::injectKey(true, c.vk, 0, c.vk == VK_TAB ? U'\t' : U'\r');
    dialogPump();
    kalo::wl::injectKey(false, c.vk, 0, 0);
    if (c.ctrl) kalo::wl::injectKey(false, VK_CONTROL, 0x1D, 0);
    dialogPump();
    EXPECT_EQ(f.text(), c.want) << c.what;
    EXPECT_EQ(defaultPressed, c.pressed) << c.what;
    EXPECT_EQ(GetFocus() == next, c.moved) << c.what;
  }
}

TEST(EditMessages, CutCopyAndPasteGoThroughTheClipboard) {
  kt::OwnProcessNamespace("ed");  // a clipboard of its own
  Fixture f(kMulti, u"hello world");
  f.send(EM_SETSEL, 0, 5);
  f.send(WM_CHAR, 0x18);  // Ctrl+X
  EXPECT_EQ(f.text(), u" world");
  ASSERT_TRUE(OpenClipboard(HWND{}));
  auto* got = static_cast<const char16_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::u16string(got), u"hello");
  CloseClipboard();
  key(VK_END, kCtrl)(f);
  f.send(WM_CHAR, 0x16);  // Ctrl+V
  EXPECT_EQ(f.text(), u" worldhello");
  f.send(EM_SETSEL, 1, 6);
  key(VK_INSERT, kCtrl)(f);  // copy
  key(VK_HOME, kCtrl)(f);
  key(VK_INSERT, kShift)(f);  // paste
  EXPECT_EQ(f.text(), u"world worldhello");
  f.send(EM_SETSEL, 0, 5);
  key(VK_DELETE, kShift)(f);  // cut
  EXPECT_EQ(f.text(), u" worldhello");

  // A password is never copied out; a read-only edit copies but does not cut.
  Fixture pw(ES_PASSWORD | ES_AUTOHSCROLL, u"secret");
  EXPECT_EQ(pw.send(EM_GETPASSWORDCHAR), '*');
  pw.send(EM_SETSEL, 0, -1);
  pw.send(WM_COPY);
  f.send(EM_SETSEL, 0, -1);
  f.send(WM_PASTE);
  EXPECT_EQ(f.text(), u"world");
  Fixture ro(kMulti | ES_READONLY, u"kept");
  ro.send(EM_SETSEL, 0, -1);
  ro.send(WM_CUT);
  EXPECT_EQ(ro.text(), u"kept");
  f.send(EM_SETSEL, 0, -1);
  f.send(WM_PASTE);
  EXPECT_EQ(f.text(), u"kept");
}

TEST(EditMouse, ClicksDragsAndDoubleClicksPlaceTheSelection) {
  Fixture f(kMulti, u"alpha beta\r\ngamma delta");
  auto at = [&](int pos) {
    LRESULT p = f.send(EM_POSFROMCHAR, WPARAM(pos));
    POINT s{GET_X_LPARAM(p) + 1, GET_Y_LPARAM(p) + 3};
    ClientToScreen(f.edit, &s);
    return s;
  };
  POINT a = at(2), b = at(15);
  kalo::wl::injectMouse(WM_LBUTTONDOWN, a.x, a.y, MK_LBUTTON);
  kalo::wl::injectMouse(WM_MOUSEMOVE, b.x, b.y, MK_LBUTTON);
  kalo::wl::injectMouse(WM_LBUTTONUP, b.x, b.y, 0);
  pumpAll();
  EXPECT_EQ(f.sel(), std::make_pair(2, 15));
  POINT c = at(8);
  kalo::wl::injectMouse(WM_LBUTTONDOWN, c.x, c.y, MK_LBUTTON | MK_SHIFT);
  kalo::wl::injectMouse(WM_LBUTTONUP, c.x, c.y, 0);
  pumpAll();
  EXPECT_EQ(f.sel(), std::make_pair(2, 8));  // Shift+click moves the caret end only
  POINT d = at(19);
  for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP})
    kalo::wl::injectMouse(m, d.x, d.y, m == WM_LBUTTONDOWN ? MK_LBUTTON : 0);
  pumpAll();
  EXPECT_EQ(f.sel(), std::make_pair(18, 23));  // the word "delta"
  POINT e = at(1);
  for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP}) kalo::wl::injectMouse(m, e.x + 100, e.y + 100, 0);
  pumpAll();
  kalo::wl::injectMouse(WM_LBUTTONDOWN, e.x, e.y, MK_LBUTTON);
  kalo::wl::injectMouse(WM_LBUTTONUP, e.x, e.y, 0);
  kalo::wl::injectMouse(WM_LBUTTONDBLCLK, e.x, e.y, MK_LBUTTON);
  pumpAll();
  EXPECT_EQ(f.sel(), std::make_pair(0, 6));  // a word with the blank after it
}

// A character outside the BMP is two units: no click, drag, row of a wrapped edit or row end may
// fall between them, or what is typed there splits the character.
TEST(EditMouse, NoClickRowOrRowEndFallsInsideASurrogatePair) {
  const char16_t* text = u"a\U0001F600b\U0001D538\U0001D538\U0001D538 x\U0010FFFD\u4E2D";
  auto inside = [](const std::u16string& t, int p) {
    return p > 0 && p < int(t.size()) && t[size_t(p - 1)] >= 0xD800 && t[size_t(p - 1)] < 0xDC00;
  };
  struct Case {
    DWORD style;
    int cx;
  } const cases[] = {{ES_AUTOHSCROLL, 240},
                     {ES_PASSWORD | ES_AUTOHSCROLL, 240},
                     {kMulti, 240},
                     {ES_MULTILINE | ES_AUTOVSCROLL, 240},
                     {ES_MULTILINE | ES_AUTOVSCROLL, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    Fixture f(c.style, text, c.cx, 400);
    std::u16string t = f.text();
    POINT o{0, 4};
    ClientToScreen(f.edit, &o);
    for (int x = 0; x < std::min(c.cx, 160); ++x) {
      kalo::wl::injectMouse(WM_LBUTTONDOWN, o.x + x, o.y, MK_LBUTTON);
      kalo::wl::injectMouse(WM_MOUSEMOVE, o.x + (x * 7) % 160, o.y, MK_LBUTTON);
      kalo::wl::injectMouse(WM_LBUTTONUP, o.x + (x * 7) % 160, o.y, 0);
      kalo::wl::injectMouse(WM_MOUSEMOVE, o.x + 500, o.y + 500, 0);  // no double click next
      pumpAll();
      auto [a, z] = f.sel();
      ASSERT_FALSE(inside(t, a) || inside(t, z)) << "at x " << x << ": " << a << "-" << z;
    }
    for (LRESULT row = 0, n = f.send(EM_GETLINECOUNT); row < n; ++row) {
      int start = int(f.send(EM_LINEINDEX, WPARAM(row)));
      ASSERT_FALSE(inside(t, start)) << "row " << row;
      f.send(EM_SETSEL, WPARAM(start), start);
      key(VK_END)(f);
      ASSERT_FALSE(inside(t, f.sel().first)) << "end of row " << row;
    }
    f.send(EM_SETSEL, 0, 0);
    for (int i = 0; i < 12; ++i) {
      key(VK_DOWN)(f);
      ASSERT_FALSE(inside(t, f.sel().first)) << "down " << i;
    }
  }
}

// A click anywhere over a character outside the BMP puts the caret before or after it, never
// between its two halves, where typing would split it.
TEST(EditMouse, ClicksNeverPlaceTheCaretInsideASurrogatePair) {
  Fixture f(ES_AUTOHSCROLL, u"a\U0001F600b");
  POINT from{GET_X_LPARAM(f.send(EM_POSFROMCHAR, 0)), GET_Y_LPARAM(f.send(EM_POSFROMCHAR, 0)) + 3};
  int right = GET_X_LPARAM(f.send(EM_POSFROMCHAR, 3)) + 4;
  for (int x = from.x; x <= right; ++x) {
    // A click far off first, so that two clicks side by side make no double click.
    for (int at : {right + 40, x}) {
      POINT s{at, from.y};
      ClientToScreen(f.edit, &s);
      for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP})
        kalo::wl::injectMouse(m, s.x, s.y, m == WM_LBUTTONDOWN ? MK_LBUTTON : 0);
      pumpAll();
    }
    EXPECT_EQ(f.sel().first, f.sel().second) << "x " << x;
    EXPECT_NE(f.sel().second, 2) << "x " << x;
  }
}

// A password field shows each unit as a password character, so a character outside the BMP shows
// as two: a click over either, in any alignment, still lands before or after the pair, and what is
// typed there leaves it whole.
TEST(EditMouse, PasswordClicksNeverSplitACharacterOutsideTheBmp) {
  const char16_t* text = u"a\U0001F600b\U0001D538";
  auto whole = [](const std::u16string& t) {
    for (size_t i = 0; i < t.size(); ++i) {
      bool hi = t[i] >= 0xD800 && t[i] < 0xDC00, lo = t[i] >= 0xDC00 && t[i] < 0xE000;
      if (lo || (hi && (i + 1 == t.size() || t[i + 1] < 0xDC00 || t[i + 1] >= 0xE000))) return false;
      i += hi;
    }
    return true;
  };
  const DWORD styles[] = {ES_PASSWORD | ES_AUTOHSCROLL, ES_PASSWORD, ES_PASSWORD | ES_CENTER,
                          ES_PASSWORD | ES_RIGHT | ES_AUTOHSCROLL};
  for (DWORD style : styles) {
    for (char16_t shown : {u'*', u'\u25CF'}) {
      SCOPED_TRACE(testing::Message() << "style " << style << " shown as " << int(shown));
      Fixture f(style, text, 120);
      f.send(EM_SETPASSWORDCHAR, shown);
      int left = GET_X_LPARAM(f.send(EM_POSFROMCHAR, 0)), right = GET_X_LPARAM(f.send(EM_POSFROMCHAR, 5)) + 6;
      int y = GET_Y_LPARAM(f.send(EM_POSFROMCHAR, 0)) + 3;
      for (int x = left - 2; x <= right; ++x) {
        SetWindowTextW(f.edit, text);
        // A click far off inside the field first: two side by side would make a double click.
        for (int at : {x < 60 ? 115 : 2, x}) {
          POINT s{at, y};
          ClientToScreen(f.edit, &s);
          for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP})
            kalo::wl::injectMouse(m, s.x, s.y, m == WM_LBUTTONDOWN ? MK_LBUTTON : 0);
          pumpAll();
        }
        auto [a, z] = f.sel();
        EXPECT_TRUE(a == z && a != 2 && a != 5) << "x " << x << ": " << a << "-" << z;
        f.send(WM_CHAR, 'Z');
        ASSERT_TRUE(whole(f.text())) << "x " << x;
      }
    }
  }
}

// ---- Long lines ----------------------------------------------------------------------------------
// Words with kerned pairs and ligatures in a proportional face, so a part drawn or measured on its
// own meets the whole line's places only where shaping really is local.
std::u16string longLine(int words) {
  const char* pick[] = {"AVAV", "To", "office", "Wave", "fly", "Ty", "LT", "xyz", "ffi", "rn"};
  std::string s;
  for (int i = 0; i < words; ++i) s += std::string(pick[i % 10]) + (i % 7 ? " " : "  ");
  return {s.begin(), s.end()};
}

HFONT propFont() {
  static HFONT f = [] {
    LOGFONTW lf{};
    lf.lfHeight = -13;
    std::u16string face = u"DejaVu Sans";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    return CreateFontIndirectW(&lf);
  }();
  return f;
}

// Where the text of an edit's line starts on its text row, and the row's pixels from there across.
struct TextRow {
  RECT fr{};
  std::vector<uint32_t> px;
};
TextRow textRow(HWND w, int lineH) {
  TextRow t;
  SendMessageW(w, EM_GETRECT, 0, LPARAM(&t.fr));
  Pixels p = grab(w);  // the whole window: the client area lies inside the border
  RECT wr;
  GetWindowRect(w, &wr);
  POINT o{0, 0};
  ClientToScreen(w, &o);
  int dx = int(o.x - wr.left), dy = int(o.y - wr.top);
  for (int y = int(t.fr.top); y < int(t.fr.top) + lineH && y + dy < p.cy; ++y)
    for (int x = int(t.fr.left); x < int(t.fr.right); ++x) t.px.push_back(p.at(x + dx, y + dy));
  return t;
}

TEST(EditLongLine, AScrolledLongLineShowsWhatItsVisibleTextShowsDrawnAlone) {
  // The wide lines pass what the text engine counts in one piece (two million pixels); the
  // longest hold a million units in one run, and in runs between tabs early in the line.
  const std::u16string mid = longLine(2000), wide = longLine(80000), huge = longLine(236000);
  std::u16string tabbed = huge;
  for (size_t at : {tabbed.size() / 16, tabbed.size() * 3 / 16}) tabbed[tabbed.find(u' ', at)] = u'\t';
  struct Case {
    DWORD style;
    const std::u16string* text;
    std::vector<int> columns;  // where the caret is brought into view
  };
  const DWORD single = ES_AUTOHSCROLL | ES_NOHIDESEL, multi = kMulti | WS_HSCROLL | ES_NOHIDESEL;
  int n = int(mid.size()), w = int(wide.size()), m = int(huge.size());
  // Many columns in the middle and at the end: a part of the line measured on its own meets the
  // line's places at most of them (the places are rounded from another start), and the few
  // where it does not are where drawing may go wrong.
  std::vector<int> views;
  for (int i = 0; i < 40; ++i) views.insert(views.end(), {m / 2 + 13 * i, m - 13 * i});
  for (const Case& c : std::vector<Case>{{multi, &mid, {70, 301, 5000, n / 2, n - 40, n}},
                                         {single, &mid, {90, 7777, n}},
                                         {multi, &wide, {w / 2, w - 100, w}},
                                         {single, &wide, {w - 3000}},
                                         {multi, &huge, views},
                                         {single, &tabbed, views}}) {
    Fixture f(c.style, c.text->c_str(), 200, 40);
    Fixture ref(multi, u"", 200, 40);
    for (HWND h : {f.edit, ref.edit}) SendMessageW(h, WM_SETFONT, WPARAM(uint32_t(propFont())), TRUE);
    SetFocus(HWND{});
    HDC dc = GetDC(f.edit);
    HFONT old = SelectObject(dc, propFont());
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(f.edit, dc);
    auto xOf = [](HWND h, int pos) { return GET_X_LPARAM(SendMessageW(h, EM_POSFROMCHAR, WPARAM(pos), 0)); };
    for (int col : c.columns) {
      f.send(EM_SETSEL, WPARAM(col), col);
      f.send(EM_SCROLLCARET);
      // A selection across the view's middle, drawn in the long line and in its visible part.
      int selA = std::max(0, col - 12), selB = std::min(int(c.text->size()), col + 3);
      f.send(EM_SETSEL, WPARAM(selA), selB);
      // The reference holds the text from a word more than the window's width before the caret,
      // scrolled so that it falls where it falls in the long line.
      int c0 = std::max(0, col - 70);
      while (c0 > 0 && (*c.text)[size_t(c0 - 1)] != u' ') --c0;
      std::u16string part = c.text->substr(size_t(c0), 200);
      SetWindowTextW(ref.edit, part.c_str());
      SendMessageW(ref.edit, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, xOf(ref.edit, 0) - xOf(f.edit, c0)), 0);
      SendMessageW(ref.edit, EM_SETSEL, WPARAM(selA - c0), selB - c0);
      ASSERT_EQ(xOf(ref.edit, 0), xOf(f.edit, c0)) << "column " << col;
      ASSERT_LE(xOf(f.edit, c0), -10) << "column " << col;
      for (int i = c0; i < c0 + int(part.size()); i += 7)
        ASSERT_EQ(xOf(ref.edit, i - c0), xOf(f.edit, i)) << "column " << col << ", place " << i;
      pumpAll();
      TextRow a = textRow(f.edit, tm.tmHeight), b = textRow(ref.edit, tm.tmHeight);
      ASSERT_EQ(a.fr.left, b.fr.left);
      ASSERT_EQ(a.px.size(), b.px.size());
      for (size_t i = 0; i < a.px.size(); ++i)
        ASSERT_EQ(a.px[i], b.px[i]) << "column " << col << ", at " << i % size_t(a.fr.right - a.fr.left) << ","
                                    << i / size_t(a.fr.right - a.fr.left);
    }
  }
}

void typingKeepsPlaces(const std::u16string& text) {
  Fixture f(kMulti | WS_HSCROLL | ES_AUTOHSCROLL, text.c_str(), 200, 40);
  SendMessageW(f.edit, WM_SETFONT, WPARAM(uint32_t(propFont())), TRUE);
  auto xs = [&] {
    std::vector<int> v;
    SendMessageW(f.edit, WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0);
    int n = GetWindowTextLengthW(f.edit);
    for (int p = 0; p < n; p += 37) v.push_back(int(SendMessageW(f.edit, EM_POSFROMCHAR, WPARAM(p), 0)));
    if (n > 0) v.push_back(int(SendMessageW(f.edit, EM_POSFROMCHAR, WPARAM(n - 1), 0)));
    return v;
  };
  // Where: the end, the middle, just past the start, right after a kerned pair, and Hebrew typed.
  struct Case {
    int at;
    std::vector<WPARAM> keys;  // characters typed (8: backspace)
  };
  int n = int(text.size());
  for (const Case& c : std::vector<Case>{{n, {'V', 'A', 'i', 8, '.'}},
                                         {n / 2, {'f', 'i', ' ', 'T', 8}},
                                         {n / 4, {'\t', 'x', '\t', 8}},
                                         {3, {'W', 'a'}},
                                         {n / 3, {8, 8, 8, 'o'}},
                                         {n * 2 / 3, {0x05D0, 0x05D1, ' ', 'b', 8}}}) {
    f.send(EM_SETSEL, WPARAM(c.at), c.at);
    for (WPARAM k : c.keys) {
      f.send(WM_CHAR, k);
      pumpAll();
    }
    std::vector<int> typed = xs();
    std::u16string now = f.text();
    SetWindowTextW(f.edit, now.c_str());
    ASSERT_EQ(typed, xs()) << "typing at " << c.at;
  }
}

// Lines whose shaping may reach far (right to left words, other scripts, marks, characters outside
// the BMP) are measured in parts only where a part meets the whole line: each place is where the
// whole line measured at once puts it. The lines are long enough to be cut in parts, and short
// enough for the engine to measure whole in one run.
TEST(EditLongLine, ALineShapedFarHasThePlacesItsWholeMeasureGives) {
  auto repeat = [](std::u16string_view phrase, size_t n) {
    std::u16string t;
    while (t.size() < n) t += phrase;
    return t;
  };
  struct Case {
    const char* what;
    std::u16string text;
    size_t step = 7;  // between the columns compared
  };
  const size_t n = 12000;
  std::u16string endsHebrew = repeat(u"plain words of text ", n) + u"\u05D0";
  std::u16string hebrewAmid = repeat(u"plain words ", n / 2) +
                              u"\u05E9\u05DC\u05D5\u05DD 123 \u05E2\u05D5\u05DC\u05DD " + repeat(u"more words ", n / 2);
  const std::vector<Case> cases = {
      {"a Hebrew word in each phrase", repeat(u"shalom \u05E9\u05DC\u05D5\u05DD world ", n)},
      {"Arabic joined letters", repeat(u"text \u0645\u0631\u062D\u0628\u0627 text ", n)},
      {"digits after Hebrew", repeat(u"abc \u05D0\u05D1\u05D2 123 def ", n)},
      {"combining marks", repeat(u"cafe\u0301 nai\u0308ve Wave ", n)},
      {"Devanagari", repeat(u"word \u0928\u092E\u0938\u094D\u0924\u0947 word ", n)},
      {"outside the BMP", repeat(u"face \U0001F600 here ", n)},
      {"a Hebrew letter at the end", endsHebrew},
      {"Hebrew and digits once amid", hebrewAmid},
      // Measured whole at each question, as it cannot be cut.
      {"a run read right to left", repeat(u"\u05D0\u05D1 abc def ", n), 401},
      {"tabs between", repeat(u"one \u05D0\u05D1\tAVAV \u0645\u0631 To ", n)},
  };
  for (const Case& c : cases) {
    Fixture f(kMulti | WS_HSCROLL | ES_AUTOHSCROLL, c.text.c_str(), 200, 40);
    SendMessageW(f.edit, WM_SETFONT, WPARAM(uint32_t(propFont())), TRUE);
    auto xOf = [&](int pos) { return GET_X_LPARAM(f.send(EM_POSFROMCHAR, WPARAM(pos))); };
    HDC dc = GetDC(f.edit);
    HFONT old = SelectObject(dc, propFont());
    // Each run between tabs measured whole, from where the line puts its first column.
    for (size_t a = 0; a < c.text.size();) {
      size_t z = std::min(c.text.find(u'\t', a), c.text.size());
      std::vector<int> run(z - a);
      GetTextExtentExPointW(dc, c.text.data() + a, int(z - a), 0, nullptr, run.data(), nullptr);
      int x0 = xOf(int(a));
      for (size_t i = a; i < z && i + 1 < c.text.size(); i += c.step) {  // a place far along is told in 16 bits
        ASSERT_EQ(run[i - a] & 0xFFFF, (xOf(int(i) + 1) - x0) & 0xFFFF) << c.what << ", column " << i + 1;
      }
      a = z + 1;
    }
    SelectObject(dc, old);
    ReleaseDC(f.edit, dc);
  }
}

// A million units of Latin text ending in a Hebrew letter: the caret stands where the place of its
// column says, and a click there puts the caret at that column, far along the line as at its start.
TEST(EditLongLine, InALongLineShapedFarTheCaretStandsWhereAClickPutsIt) {
  std::u16string text;
  while (text.size() < 1000000) text += u"the quick brown fox jumps over a lazy dog ";
  text += u"\u05D0";
  int n = int(text.size());
  Fixture f(ES_AUTOHSCROLL | ES_NOHIDESEL, text.c_str(), 200, 40);
  SendMessageW(f.edit, WM_SETFONT, WPARAM(uint32_t(propFont())), TRUE);
  SetFocus(f.edit);
  for (int col : {0, 5, 4097, n / 2, n / 2 + 3, n - 40, n - 2, n - 1, n}) {
    f.send(EM_SETSEL, WPARAM(col), col);
    f.send(EM_SCROLLCARET);
    pumpAll();
    LRESULT p = f.send(EM_POSFROMCHAR, WPARAM(col));
    POINT caret{};
    GetCaretPos(&caret);
    POINT at{int(caret.x), int(caret.y) + 3}, s = at;
    if (col < n) {  // the place past the end is told as none
      ASSERT_EQ(int(caret.x), GET_X_LPARAM(p)) << "column " << col;
    }
    ClientToScreen(f.edit, &s);
    f.send(EM_SETSEL, 0, 0);
    for (UINT m : {WM_LBUTTONDOWN, WM_LBUTTONUP})  // a click elsewhere first, so the next is no double click
      kalo::wl::injectMouse(m, s.x + (at.x > 100 ? -50 : 50), s.y, m == WM_LBUTTONDOWN ? MK_LBUTTON : 0);
    kalo::wl::injectMouse(WM_LBUTTONDOWN, s.x, s.y, MK_LBUTTON);
    kalo::wl::injectMouse(WM_LBUTTONUP, s.x, s.y, 0);
    pumpAll();
    GetCaretPos(&caret);
    ASSERT_EQ(int(caret.x), int(at.x)) << "column " << col;
    // The Hebrew letter's leading edge is its right, the line's end: a click there is the end.
    int want = col == n - 1 ? n : col;
    ASSERT_EQ(f.sel(), std::make_pair(want, want)) << "column " << col;
  }
}

TEST(EditLongLine, TypingInALongLineKeepsEveryPlaceAWholeMeasureGives) {
  // Plain, and with words read right to left and joined letters here and there.
  std::u16string plain = longLine(1500), shaped = plain;
  for (size_t at = 500; at + 600 < shaped.size(); at += 997) {
    size_t blank = shaped.find(u' ', at);
    shaped.insert(blank + 1, blank % 2 ? u"\u05E9\u05DC\u05D5\u05DD 42 " : u"\u0645\u0631\u062D\u0628\u0627 ");
  }
  // Tabs part the shaped line into runs, which move with each edit before them.
  std::u16string shapedTabbed = shaped;
  for (size_t i = 300; i < shapedTabbed.size(); i += 1200)
    if (size_t blank = shapedTabbed.find(u' ', i); blank != std::u16string::npos) shapedTabbed[blank] = u'\t';
  for (const std::u16string* t : {&plain, &shaped, &shapedTabbed}) {
    SCOPED_TRACE(t == &plain ? "plain" : t == &shaped ? "shaped" : "shaped, with tabs");
    typingKeepsPlaces(*t);
  }
}

// A long paragraph wrapped into rows keeps its layout from key to key and flows its rows anew
// from near each change: its rows, the row of each place, each place and its pixels are those of
// a fresh edit holding the same text, tabs (whose stops move with what goes before them) included.
TEST(EditLongLine, EditsInALongWrappedParagraphFlowItsRowsAsAFreshEditDoes) {
  const DWORD style = ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | ES_NOHIDESEL;
  auto open = [&](const std::u16string& text) {
    auto f = std::make_unique<Fixture>(style, text.c_str(), 200, 120);
    SendMessageW(f->edit, WM_SETFONT, WPARAM(uint32_t(propFont())), TRUE);
    return f;
  };
  // What the rows say: every row's start, and for every seventh place its row and its point.
  auto rows = [](const Fixture& g) {
    std::vector<LRESULT> v;
    for (LRESULT i = 0, n = g.send(EM_GETLINECOUNT); i < n; ++i) v.push_back(g.send(EM_LINEINDEX, WPARAM(i)));
    return v;
  };
  auto places = [](const Fixture& g) {
    std::vector<LRESULT> v;
    int n = GetWindowTextLengthW(g.edit);
    for (int p = 0; p < n; p += 7)
      v.push_back(g.send(EM_LINEFROMCHAR, WPARAM(p))), v.push_back(g.send(EM_POSFROMCHAR, WPARAM(p)));
    v.push_back(g.send(EM_GETFIRSTVISIBLELINE));
    return v;
  };
  std::u16string plain = longLine(400), tabbed = plain;
  for (size_t i = 50; i < tabbed.size(); i += 97)
    if (tabbed[i] == u' ') tabbed[i] = u'\t';
  const std::u16string wide(40, u'm');
  struct Case {
    const char* what;
    const std::u16string* text;
    double at;              // where, as a part of the text's length
    std::vector<Op> edits;  // from a caret there
  };
  const std::vector<Case> cases{
      {"letters in the middle", &plain, 0.5, {chars(u"fi")}},
      {"a blank that breaks a word", &plain, 0.5, {chars(u"Wa ve")}},
      {"blanks taken back", &plain, 0.5, {key(VK_RIGHT, kCtrl), chars(u"\b\b\b")}},
      {"near the start", &plain, 0.001, {chars(u"AV AV To")}},
      {"near the end", &plain, 0.998, {chars(u"xyzzy "), chars(u"\b")}},
      {"a word wider than a row", &plain, 0.3, {replaceSel(wide.c_str())}},
      {"a stretch across rows removed", &plain, 0.4, {key(VK_DOWN, kShift, 3), chars(u"\b")}},
      {"a tab", &plain, 0.6, {chars(u"\t")}},
      {"before tabs", &tabbed, 0.2, {chars(u"ffi Ty"), chars(u"\b")}},
      {"between tabs", &tabbed, 0.55, {chars(u"rn "), key(VK_LEFT), chars(u"\t")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = open(*c.text);
    int at = int(double(c.text->size()) * c.at);
    f->send(EM_SETSEL, WPARAM(at), at);
    f->send(EM_SCROLLCARET);
    f->send(EM_GETLINECOUNT);  // the rows laid out before the edits, so that they flow anew
    for (const Op& op : c.edits) op(*f);
    auto [a, b] = f->sel();
    auto fresh = open(f->text());
    ASSERT_EQ(fresh->text(), f->text());
    LRESULT top = std::max(LRESULT(0), f->send(EM_LINEFROMCHAR, WPARAM(a)) - 2);
    for (Fixture* g : {f.get(), fresh.get()}) {
      g->send(WM_VSCROLL, SB_TOP);
      g->send(EM_LINESCROLL, 0, top);
      g->send(EM_SETSEL, WPARAM(std::max(0, a - 30)), b + 9);
    }
    EXPECT_EQ(rows(*f), rows(*fresh));
    EXPECT_EQ(places(*f), places(*fresh));
    SetFocus(HWND{});
    pumpAll();
    EXPECT_TRUE(grab(f->edit).px == grab(fresh->edit).px);
  }
}

// A line wider than the text engine counts in one measure (some two million pixels) whose
// shaping is not local, or whose pieces are too wide to meet, is measured whole: its runs are
// measured in parts the engine can count, so its places ascend and its width is about that of
// the same line ending in a plain letter, in a large face and with a tab among the words.
TEST(EditLongLine, ALineTooWideForTheEngineIsMeasuredInPartsItCanCount) {
  static HFONT big = [] {
    LOGFONTW lf{};
    lf.lfHeight = -300;
    std::u16string face = u"DejaVu Sans";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    return CreateFontIndirectW(&lf);
  }();
  const std::u16string words = longLine(4000);
  std::u16string tabbed = words;
  tabbed[tabbed.size() / 3] = u'\t';
  struct Case {
    const char* what;
    std::u16string text;
  } cases[] = {{"a plain letter last", words + u"x"},
               {"a Hebrew letter last", words + u"\u05D0"},
               {"a character outside the BMP last", words + u"\U0001F600"},
               {"a tab among the words", tabbed + u"\u05D0"}};
  int plain = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(kMulti | WS_HSCROLL | ES_NOHIDESEL, c.text.c_str(), 200, 400);
    SendMessageW(f.edit, WM_SETFONT, WPARAM(uint32_t(big)), TRUE);
    int n = int(c.text.size());
    f.send(EM_SETSEL, WPARAM(n), n);
    f.send(EM_SCROLLCARET);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(f.edit, SB_HORZ, &si));
    if (!plain) plain = si.nMax;
    EXPECT_GT(si.nMax, 2200000);
    EXPECT_NEAR(si.nMax, plain, 2000);
    // The caret at the end is in view, and a click at the window's left edge lands on one of
    // the last characters (the line is shorter than the 16 bits the answer gives).
    EXPECT_GE(si.nPos, si.nMax - 200);
    RECT r;
    f.send(EM_GETRECT, 0, LPARAM(&r));
    int at = LOWORD(f.send(EM_CHARFROMPOS, 0, MAKELPARAM(r.left, r.top + 5)));
    EXPECT_GE(at, n - 3);
    EXPECT_LE(at, n);
  }
}

// Tab stops a program sets may be any count of dialog units: the farthest stand far past any
// line (each tab after the last stop steps as far again), and stops of no width are dropped.
TEST(EditMessages, TabStopsOfAnySizeStandFarPastTheTextWithoutOverflowing) {
  const int far = std::numeric_limits<int>::max();
  struct Case {
    std::vector<int> stops;
    int least, most;  // the horizontal scroll range with the caret at the end
  } cases[] = {
      {{far}, 1 << 25, far}, {{4, far / 2, far}, 1 << 24, far}, {{far, far - 1}, 1 << 24, far}, {{0, -5, 8}, 1, 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.stops));
    Fixture f(kMulti | WS_HSCROLL, u"ab\tc\td");
    ASSERT_TRUE(f.send(EM_SETTABSTOPS, WPARAM(c.stops.size()), LPARAM(c.stops.data())));
    f.send(EM_SETSEL, 6, 6);
    f.send(EM_SCROLLCARET);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(f.edit, SB_HORZ, &si));
    EXPECT_GE(si.nMax, c.least);
    EXPECT_LE(si.nMax, c.most);
    EXPECT_EQ(f.text(), u"ab\tc\td");
  }
}

// A field that does not scroll sideways takes, of what is typed or pasted, only what fits its
// width as the whole text measured says: with a long text, a password, and a tab in the text.
TEST(EditLongLine, AFieldThatDoesNotScrollTakesWhatTheWholeTextsMeasureLets) {
  std::u16string text = longLine(75), tabbed = text;
  tabbed[40] = u'\t';
  ASSERT_GE(text.size(), 300u);
  struct Case {
    const char* what;
    DWORD style;
    const std::u16string* text;
  };
  for (const Case& c : std::vector<Case>{
           {"long text", 0, &text}, {"password", ES_PASSWORD, &text}, {"a tab in the text", 0, &tabbed}}) {
    SCOPED_TRACE(c.what);
    Fixture f(c.style, c.text->c_str(), 3000, 24);
    SendMessageW(f.edit, WM_SETFONT, WPARAM(uint32_t(propFont())), TRUE);
    RECT r;
    f.send(EM_GETRECT, 0, LPARAM(&r));
    HDC dc = GetDC(f.edit);
    HFONT old = SelectObject(dc, propFont());
    auto fits = [&](std::u16string s) {
      if (c.style & ES_PASSWORD) s.assign(s.size(), u'*');
      SIZE sz{};
      GetTextExtentPoint32W(dc, s.data(), int(s.size()), &sz);
      return sz.cx <= r.right - r.left;
    };
    std::u16string want = *c.text;
    size_t mid = want.size() / 2;
    f.send(EM_SETSEL, WPARAM(mid), LPARAM(mid));
    for (int i = 0; i < 400; ++i) {
      char16_t ch = u"Wai VAfo"[i % 8];
      std::u16string next = want.substr(0, mid) + ch + want.substr(mid);
      if (fits(next)) want = next, ++mid;
      f.send(WM_CHAR, ch);
      ASSERT_EQ(f.text(), want) << "key " << i;
    }
    // Room again, then a paste longer than it: the longest start of it that fits goes in.
    f.send(EM_SETSEL, WPARAM(mid - 60), LPARAM(mid));
    f.send(WM_CHAR, 8);
    want.erase(mid - 60, 60), mid -= 60;
    std::u16string paste;
    for (int i = 0; i < 30; ++i) paste += u"To fly ";
    size_t n = 0;
    while (n < paste.size() && fits(want.substr(0, mid) + paste.substr(0, n + 1) + want.substr(mid))) ++n;
    ASSERT_LT(n, paste.size());
    f.send(EM_REPLACESEL, TRUE, LPARAM(paste.c_str()));
    EXPECT_EQ(f.text(), want.substr(0, mid) + paste.substr(0, n) + want.substr(mid));
    SelectObject(dc, old);
    ReleaseDC(f.edit, dc);
  }
}

TEST(EditLooks, AnEditWithASelectionAndACaretLooksAsItShould) {
  std::u16string text = numberedLines(40);
  Fixture f(kMulti | WS_VSCROLL, text.c_str(), 200, 110);
  HWND single = CreateWindowExW(0, u"Edit", u"password", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_PASSWORD, 10, 125, 95,
                                22, f.parent, 8, nullptr, nullptr);
  HWND kept =
      CreateWindowExW(0, u"Edit", u"kept selection", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_NOHIDESEL | ES_RIGHT, 110,
                      125, 110, 22, f.parent, 9, nullptr, nullptr);
  ASSERT_TRUE(IsWindow(single));
  SendMessageW(kept, EM_SETSEL, 5, 9);
  f.send(EM_LINESCROLL, 0, 2);
  f.send(EM_SETSEL, WPARAM(f.send(EM_LINEINDEX, 3) + 2), LPARAM(f.send(EM_LINEINDEX, 4) + 4));
  SetWindowPos(f.parent, HWND{}, 0, 0, 260, 160, SWP_NOMOVE | SWP_NOZORDER);
  pumpAll();
  expectGolden(f.parent, "edit");
  // The caret stands at the selection's moving end, drawn over the white after it.
  LRESULT at = f.send(EM_POSFROMCHAR, WPARAM(f.send(EM_LINEINDEX, 4) + 4));
  POINT p{GET_X_LPARAM(at), GET_Y_LPARAM(at) + 4};
  MapWindowPoints(f.edit, f.parent, &p, 1);
  Pixels px = grab(f.parent);
  EXPECT_LT(px.at(p.x, p.y) & 0xFF, 0x40u);
  EXPECT_GT(px.at(p.x + 2, p.y) & 0xFF, 0xC0u);
}

}  // namespace
