#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzzdrive.h"
#include "kalo/lexp.h"

namespace {

std::u16string u16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    unsigned cp, n;
    if (c < 0x80) cp = c, n = 1;
    else if (c < 0xE0) cp = c & 0x1F, n = 2;
    else if (c < 0xF0) cp = c & 0x0F, n = 3;
    else cp = c & 0x07, n = 4;
    for (unsigned k = 1; k < n; k++) cp = (cp << 6) | (s[i + k] & 0x3F);
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

// Zero-terminated names followed by an empty name.
std::u16string names(std::initializer_list<const char*> list) {
  std::u16string out;
  for (const char* n : list) out += u16(n) + u'\0';
  return out + u'\0';
}

struct Result {
  std::vector<int> values;
  int open;
};

Result tokenize(const std::string& line, int mode, const std::u16string* first = nullptr,
                const std::u16string* second = nullptr, int addresses = 0) {
  std::u16string t = u16(line);
  std::vector<uint16_t> v(t.size(), 0xEEEE);
  auto p = [](const std::u16string* s) { return s ? reinterpret_cast<const uint16_t*>(s->data()) : nullptr; };
  int open = LexpTokenize(p(&t), static_cast<int>(t.size()), v.data(), mode, p(first), p(second), addresses);
  return {std::vector<int>(v.begin(), v.end()), open};
}

// n copies of v.
std::vector<int> rep(int n, int v) { return std::vector<int>(size_t(n), v); }
std::vector<int> cat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Case {
  std::string line;
  std::vector<int> want;
  int open = 0;
};

TEST(LexpMode4, Colours) {
  Case cases[] = {
      {"'it''s'", rep(7, 1)},
      {"'abc", rep(4, 1), 1},
      {"'a''", rep(4, 1), 1},  // the doubled quote does not close it
      {"'' x", {1, 1, 0, 3}},
      {"¯1.5E3", rep(6, 2)},
      {"¯.5 .5 1J¯2", {2, 2, 2, 0, 2, 2, 0, 2, 2, 2, 2}},
      {"¯a", {3, 3}},  // not a number: a name-like pair
      {"1 ¯", {2, 0, 3}},
      {"a.b", {3, 5, 3}},
      {"x∘.×y", {3, 5, 5, 5, 3}},
      {"a_1¯b∆⍙é", rep(8, 3)},
      {"_a _", {3, 3, 0, 8}},
      {"⎕IO←0", {4, 4, 4, 5, 2}},
      {"⎕←⎕", {4, 5, 4}},
      {"(a;b)[1]⋄∇⍫:", {6, 3, 6, 3, 6, 6, 2, 6, 6, 6, 6, 6}},
      {"+-×÷⌈⌊|⍴⍳○⍟⌽⍉↑↓⊂⊃≡⍎⍕⍋⍒∊⍷⌹/\\!?~^*<>=≠≤≥∨⍱⍲⊢⊣⊤⊥¨⍸⍺⍵⍞⍝", cat({rep(50, 5), {7}})},
      {"€\t≢⍪⍬⍨⍣⍤⍥∧", rep(10, 8)},  // characters the class table does not list

      {"x←1 ⍝ c 'q", cat({{3, 5, 2, 0}, rep(6, 7)})},
  };
  for (const Case& c : cases) {
    Result r = tokenize(c.line, 4);
    EXPECT_EQ(r.values, c.want) << c.line;
    EXPECT_EQ(r.open, c.open) << c.line;
  }
}

TEST(LexpMode4, NameLists) {
  std::u16string first = names({"⎕IO", "both", "f"}), second = names({"both", "g", "⎕PP"});
  Case cases[] = {
      {"⎕IO+⎕PP+⎕CT", cat({rep(3, 10), {5}, rep(3, 11), {5}, rep(3, 4)})},
      {"f g both fg h", cat({{9, 0, 11, 0}, rep(4, 9), {0, 3, 3, 0, 3}})},
  };
  for (const Case& c : cases) EXPECT_EQ(tokenize(c.line, 4, &first, &second).values, c.want) << c.line;
  std::u16string empty = names({});
  EXPECT_EQ(tokenize("f g", 4, &empty, nullptr).values, (std::vector<int>{3, 0, 3}));
  EXPECT_EQ(tokenize("f g", 4, nullptr, &second).values, (std::vector<int>{3, 0, 11}));
}

// Lists of thousands of names (the header of a generated function) are looked up as short ones,
// and a long line under them is coloured at once.
TEST(LexpMode4, LongNameLists) {
  std::u16string first, second = names({"⎕PP", "B7"});
  for (int i = 0; i < 5000; ++i) first += u16("A" + std::to_string(i)) + u'\0';
  first += u'\0';
  EXPECT_EQ(tokenize("A0 A4999 A5000 B7 A12x", 4, &first, &second).values,
            cat({rep(2, 9), {0}, rep(5, 9), {0}, rep(5, 3), {0}, rep(2, 11), {0}, rep(4, 3)}));
  std::string line;
  for (int i = 0; i < 20000; ++i) line += "A" + std::to_string(i % 10000) + " ";
  Result r = tokenize(line, 4, &first, &second);
  EXPECT_EQ(r.values[0], 9);
  EXPECT_EQ(r.values[line.size() - 3], 3);  // A9999
  // A few names, each as long as a long line.
  std::string longName(70000, 'Q');
  std::u16string few = names({longName.c_str(), (longName + "R").c_str()});
  r = tokenize(line + longName, 4, &few, nullptr);
  EXPECT_EQ(r.values[0], 3);
  EXPECT_EQ(r.values.back(), 9);
}

// Lists read once and used for many lines colour every line as lists read with each line do,
// short lists and lists long enough to be hashed, in every mode (only mode 4 reads them).
TEST(LexpMode4, ListsReadOnceColourAsListsReadPerLine) {
  std::u16string many;
  for (int i = 0; i < 40; ++i) many += u16("L" + std::to_string(i)) + u'\0';
  many += u'\0';
  const std::u16string few = names({"⎕IO", "R", "X"}), none = names({});
  const std::string lines[] = {"L3: R←X+L39 ⍝ L3", "→L0 ⋄ ⎕IO←0 ⋄ 'L1'", "L40←R L1 X", "", "⍝ http://a.b L2"};
  const std::u16string* lists[][2] = {
      {&few, &many}, {&many, &few}, {&none, &many}, {&few, nullptr}, {nullptr, nullptr}};
  auto p = [](const std::u16string* l) { return l ? reinterpret_cast<const uint16_t*>(l->data()) : nullptr; };
  for (auto& pair : lists) {
    const LexpNameList first(p(pair[0])), second(p(pair[1]));
    for (const std::string& line : lines)
      for (int mode : {0, 1, 3, 4, 7}) {
        std::u16string t = u16(line);
        std::vector<uint16_t> once(t.size(), 0xEEEE);
        int open = LexpTokenizeWith(reinterpret_cast<const uint16_t*>(t.data()), static_cast<int>(t.size()),
                                    once.data(), mode, first, second, 1);
        Result perLine = tokenize(line, mode, pair[0], pair[1], 1);
        EXPECT_EQ(std::vector<int>(once.begin(), once.end()), perLine.values) << line << " mode " << mode;
        EXPECT_EQ(open, perLine.open) << line << " mode " << mode;
      }
  }
}

TEST(LexpMode4, WebAddressesInComments) {
  struct {
    std::string comment;  // after "x←1 ⍝"
    std::vector<int> want;
  } cases[] = {
      {" http://a.b/c", cat({{7}, rep(12, 13)})},
      {" see HTTPS://kalo.org/x. ok", cat({rep(5, 7), rep(19, 13), rep(3, 7)})},
      {"(mailto:me@x)", cat({{7}, rep(12, 13)})},  // the run reaches the next blank
      {" xhttp://a", cat({rep(2, 7), rep(8, 13)})},
      {" http://a.b:", rep(12, 7)},  // ends with a colon
      {" http:// ftp:/x mailto: www.a.b", rep(31, 7)},
  };
  for (auto& c : cases) {
    Result r = tokenize("x←1 ⍝" + c.comment, 4, nullptr, nullptr, 1);
    EXPECT_EQ(r.values, cat({{3, 5, 2, 0, 7}, c.want})) << c.comment;
  }
  EXPECT_EQ(tokenize("⍝ http://a", 4).values, rep(10, 7));  // without the flag
  EXPECT_EQ(tokenize("'http://a'", 4, nullptr, nullptr, 1).values, rep(10, 1));
  // No limit on the line length.
  std::string line = "⍝" + std::string(200000, ' ') + "http://x";
  std::vector<int> v = tokenize(line, 4, nullptr, nullptr, 1).values;
  EXPECT_EQ(v.back(), 13);
  EXPECT_EQ(v[200000], 7);
}

TEST(LexpMode3, TokenNumbers) {
  Case cases[] = {
      {"a←b+1", {1, 2, 3, 4, 5}}, {"a ← 'it''s' ⍝ c", cat({{1, 0, 2, 0}, rep(7, 3), {0}, rep(3, 4)})},
      {"⎕IO←0", {1, 1, 1, 2, 3}}, {"¯1.5E3+¯ab", cat({rep(6, 1), {2, 3, 3, 4}})},
      {".5.a.b", rep(6, 1)},      {"x[1;2]", {1, 2, 3, 4, 5, 6}},
      {"1 2 3", {1, 0, 2, 0, 3}}, {"_ a.b", {1, 0, 2, 3, 4}},
      {"€'ab", {1, 2, 2, 2}, 1},
  };
  for (const Case& c : cases) {
    Result r = tokenize(c.line, 3);
    EXPECT_EQ(r.values, c.want) << c.line;
    EXPECT_EQ(r.open, c.open) << c.line;
  }
}

TEST(LexpOtherModes, NamesAndNumbers) {
  const std::string line = "a←⎕IO+1 'b' c ⍝ d";
  EXPECT_EQ(tokenize(line, 1).values, (std::vector<int>{1, 0, 0, 0, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0, 0, 0}));
  EXPECT_EQ(tokenize(line, 0).values, (std::vector<int>{1, 0, 2, 2, 2, 0, 0, 0, 0, 3, 0, 0, 4, 0, 0, 0, 0}));
  Result r = tokenize("'abc", 2);  // a quote begins no string here: abc is a name
  EXPECT_EQ(r.open, 0);
  EXPECT_EQ(r.values, (std::vector<int>{0, 1, 1, 1}));
  // Any other mode writes nothing for a token's first character and copies it along the rest of a
  // name, a number, a system name or a high minus with the character after it.
  std::u16string t = u16("ab 1.5 ⎕X ¯a _ ⍝ cd");
  std::vector<uint16_t> out(t.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint16_t(100 + i);
  EXPECT_EQ(
      LexpTokenize(reinterpret_cast<const uint16_t*>(t.data()), int(t.size()), out.data(), 9, nullptr, nullptr, 0), 0);
  EXPECT_EQ(std::vector<int>(out.begin(), out.end()),
            (std::vector<int>{100, 100, 102, 103, 103, 103, 106, 107, 107, 109, 110, 110, 112, 113, 114, 115, 116, 117,
                              118}));
  // Nothing to write: nothing written.
  uint16_t v = 0xEEEE, ch = 'a';
  EXPECT_EQ(LexpTokenize(&ch, 0, &v, 4, nullptr, nullptr, 1), 0);
  EXPECT_EQ(v, 0xEEEE);
}

// The values of mode 0 over a line as it stands, read whole.
std::vector<uint16_t> mode0(const std::u16string& line) {
  std::vector<uint16_t> v(line.size());
  if (!line.empty())
    LexpTokenize(reinterpret_cast<const uint16_t*>(line.data()), int(line.size()), v.data(), 0, nullptr, nullptr, 0);
  return v;
}

// A line rewritten from its front again and again, read as far as asked between changes: the
// reader's values are the whole-line reader's over the line as it stands each time, wherever the
// line is cut in two. Changes land inside long names and numbers, join and split them, turn the
// rest into a comment or take it back, and come in runs with nothing read between.
TEST(LexpNameReader, ReadsAsTheLineReadWholeAfterEveryChange) {
  const std::u16string alphabet = u16("AAAABBxy∆⍙_é01239E¯¯..J⎕⎕ ' ⍝+(") + u'\0';
  const std::u16string inserts[] = {u"",  u"A",   u"AB",  u"1",   u"1E",       u"¯",        u".",  u"⎕", u"⍝", u" ",
                                    u"_", u"A A", u"⎕A1", u"¯.5", u"AAAAAAAA", u"12345678", u"∆⍙", u"'", u"+"};
  kt::Rng rng{4242};
  auto next = [&](size_t n) { return uint32_t(rng.below(n)); };
  for (int trial = 0; trial < 3000; ++trial) {
    std::u16string line;
    for (uint32_t k = 1 + next(60); k > 0; --k) line += alphabet[next(alphabet.size())];
    LexpNameReader reader;
    size_t at = 0;  // the last change
    std::string steps = "trial " + std::to_string(trial);
    for (int step = 0; step < 12 && at < line.size(); ++step) {
      const std::vector<uint16_t> want = mode0(line);
      const size_t cut = next(line.size() + 1);
      const LexpSplitLine split{std::u16string_view(line).substr(0, cut), std::u16string_view(line).substr(cut)};
      for (uint32_t k = next(4); k > 0; --k) {
        const size_t i = next(3) ? std::min(line.size() - 1, at + next(8)) : next(line.size());
        ASSERT_EQ(reader.Value(split, i), want[i]) << steps << " at " << i;
      }
      EXPECT_EQ(reader.Value(split, line.size()), 0) << steps;  // past the end
      // The next change: at or after the last, some characters replaced by an insert.
      at += next(std::min<size_t>(line.size() - at, 12) + 1);
      if (at >= line.size()) break;
      const size_t gone = std::min<size_t>(line.size() - at, next(4));
      const std::u16string_view insert = inserts[next(std::size(inserts))];
      line.replace(at, gone, insert);
      reader.Changed(at);
      steps += " | " + std::to_string(at) + " -" + std::to_string(gone) + " +" + std::to_string(insert.size());
    }
  }
}

// Names are numbered in 16 bits: past the 65,536th the numbers start again, and a change there
// numbers what follows it as the whole line does.
TEST(LexpNameReader, NumbersNamesInSixteenBitsAcrossChanges) {
  std::u16string line;
  for (int i = 0; i < 66000; ++i) line += u"ab ";
  LexpNameReader reader;
  std::vector<uint16_t> want = mode0(line);
  ASSERT_EQ(reader.Value({line, {}}, line.size() - 1), want.back());
  for (size_t at : {size_t(3 * 65535 - 2), size_t(3 * 65535 + 2), size_t(3 * 65900)}) {
    line.replace(at, 1, u"c+d");  // splits a name, then joins one to the blank's neighbour
    reader.Changed(at);
    want = mode0(line);
    for (size_t i = at - 4; i < line.size(); i += 1 + i / 50000)
      ASSERT_EQ(reader.Value({line, {}}, i), want[i]) << at << " " << i;
  }
}

}  // namespace
