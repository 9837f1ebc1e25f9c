// The session log's line store: typing with padding, capture and restore of originals, trimming
// with the counts kept, joins and splits, bulk insertion limits, and a randomized check that the
// modified and marked counts always equal the lines whose bits are set.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <kalo/cdr.h>

#include "cdrtext.h"
#include <kalo/linestore.h>

using textwin::Line;
using textwin::LineStore;

namespace {

using namespace cdrtext;

std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::vector<std::u16string> texts(const LineStore& s) {
  std::vector<std::u16string> v;
  v.reserve(size_t(s.RecordCount()));
  for (int32_t i = 0; i < s.RecordCount(); ++i) v.push_back(s.LineText(i));
  return v;
}

void fill(LineStore& s, const std::vector<std::string>& lines) {
  std::u16string all;
  for (size_t i = 0; i < lines.size(); ++i) all += (i ? u"\n" : u"") + U(lines[i]);
  ASSERT_EQ(s.InsertBuffer(all, false, 0, false, false, false), textwin::INS_OK);
}

int insertCdr(LineStore& s, const std::string& v, bool append = false, bool trim = false) {
  return s.InsertCdr(reinterpret_cast<const uint8_t*>(v.data()), v.size(), append, 3, trim, 0);
}

}  // namespace

TEST(LineStore, TypingPadsWithBlanksAndKeepsTheOriginalUntilCaptured) {
  LineStore s;
  s.SetSessionLog(true);
  fill(s, {"abc"});
  s.MoveCaret(5, 0);
  ASSERT_TRUE(s.TypeChar(u'x', true));
  EXPECT_EQ(s.LineText(0), u"abc  x");
  EXPECT_EQ(s.ModifiedCount(), 1);
  EXPECT_EQ(s.At(0).original, u"abc");
  std::vector<Line> got = s.CaptureLines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, u"abc  x");
  EXPECT_EQ(s.LineText(0), u"abc");
  EXPECT_EQ(s.ModifiedCount(), 0);
  EXPECT_FALSE(s.At(0).flags & textwin::LF_MODIFIED);

  // Typing on an empty store makes the line; the last column is the limit.
  LineStore e;
  e.MoveCaret(10, 0);
  e.TypeChar(u'q', false);
  EXPECT_EQ(e.LineText(0), std::u16string(10, u' ') + u"q");
  e.MoveCaret(LineStore::kMaxLineLength - 1, 0);
  EXPECT_TRUE(e.TypeChar(u'z', true));
  EXPECT_EQ(e.LineText(0).size(), size_t(LineStore::kMaxLineLength));
  e.MoveCaret(0, 0);
  EXPECT_FALSE(e.TypeChar(u'y', true));
  EXPECT_EQ(e.Status(), "Addition of data would make record too long.");
  EXPECT_EQ(e.LineText(0).size(), size_t(LineStore::kMaxLineLength));
}

TEST(LineStore, CapturingSeveralLinesRestoresEachAndHandsOutExactlyTheModifiedCount) {
  LineStore s;
  s.SetSessionLog(true);
  fill(s, {"one", "two", "three", "four"});
  for (int32_t n : {0, 2, 3}) {
    s.MoveCaret(int32_t(s.LineText(n).size()), n);
    s.TypeChar(u'!', true);
  }
  // Restoring one line by itself puts its original back.
  s.ModifyLine(-1, 3);
  EXPECT_EQ(s.LineText(3), u"four");
  EXPECT_EQ(s.ModifiedCount(), 2);
  std::vector<Line> got = s.CaptureLines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, u"one!");
  EXPECT_EQ(got[1].text, u"three!");
  EXPECT_EQ(texts(s), (std::vector<std::u16string>{u"one", u"two", u"three", u"four"}));
}

TEST(LineStore, LogLimitDropsTheOldestLinesAndTheirCounts) {
  LineStore s;
  s.SetSessionLog(true);
  fill(s, {"0", "1", "2", "3", "4", "5", "6", "7"});
  s.SetFlags(1, textwin::LF_MARKED, 0);
  s.SetFlags(6, textwin::LF_MARKED, 0);
  s.ModifyLine(1, 2);
  s.ModifyLine(1, 5);
  s.MoveCaret(0, 7);
  ASSERT_TRUE(s.SetMaxRecords(5));
  EXPECT_EQ(texts(s), (std::vector<std::u16string>{u"3", u"4", u"5", u"6", u"7"}));
  EXPECT_EQ(s.MarkedCount(), 1);
  EXPECT_EQ(s.ModifiedCount(), 1);
  EXPECT_EQ(s.CaretLine(), 4);
  // Inserting into the full log drops the oldest again; a window other than a log refuses.
  ASSERT_EQ(s.InsertBuffer(u"8\n9", false, 0, false, false, false), textwin::INS_OK);
  EXPECT_EQ(s.RecordCount(), 5);
  EXPECT_EQ(s.LineText(0), u"5");
  EXPECT_EQ(s.MarkedCount(), 1);
  EXPECT_EQ(s.ModifiedCount(), 1);
  LineStore editor;
  fill(editor, {"a", "b"});
  editor.SetMaxRecords(2);
  EXPECT_EQ(editor.InsertBuffer(u"c", false, 0, false, false, false), textwin::INS_TOO_MANY);
  EXPECT_EQ(editor.Status(), "Too many records to insert.");
}

// Whatever makes the log drop lines (a smaller limit, output of more lines than the limit at
// once, output that fills it line by line), the watcher sees each dropped line once, in order,
// with its number: with the lines kept, that is every line ever written.
TEST(LineStore, EveryDroppedLineIsSeenOnceInOrder) {
  LineStore s;
  s.SetSessionLog(true);
  std::vector<std::pair<int64_t, std::u16string>> seen;
  s.SetDropWatcher([&](int64_t n, const Line& l) { seen.push_back({n, l.text}); });
  auto output = [&](int from, int to) {
    std::vector<Line> add(size_t(to - from));
    for (int i = from; i < to; ++i) add[size_t(i - from)].text = U(std::to_string(i));
    return s.InsertRecords(s.LastRecord(), std::move(add), false);
  };
  ASSERT_EQ(output(0, 6), textwin::INS_OK);
  ASSERT_TRUE(s.SetMaxRecords(4));
  ASSERT_EQ(output(6, 20), textwin::INS_OK);
  for (int i = 20; i < 23; ++i) ASSERT_EQ(output(i, i + 1), textwin::INS_OK);
  EXPECT_EQ(s.Dropped(), 19);
  ASSERT_EQ(seen.size(), 19u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].first, int64_t(i));
    EXPECT_EQ(seen[i].second, U(std::to_string(i)));
  }
  EXPECT_EQ(texts(s), (std::vector<std::u16string>{u"19", u"20", u"21", u"22"}));
}

TEST(LineStore, JoinsAndSplits) {
  LineStore s;
  fill(s, {"abcd", "xyz", "tail"});
  // Delete beyond the end joins the next line at the caret column, blanks between.
  s.MoveCaret(10, 0);
  s.DeleteChar();
  EXPECT_EQ(texts(s), (std::vector<std::u16string>{u"abcd      xyz", u"tail"}));
  // A split at a column breaks the line there; beyond the end it pads first.
  s.MoveCaret(4, 0);
  s.SplitLine();
  EXPECT_EQ(texts(s), (std::vector<std::u16string>{u"abcd", u"      xyz", u"tail"}));
  s.MoveCaret(6, 2);
  s.SplitLine();
  EXPECT_EQ(texts(s), (std::vector<std::u16string>{u"abcd", u"      xyz", u"tail  ", u""}));
  // In a session log, Delete at the end of a line never joins.
  LineStore log;
  log.SetSessionLog(true);
  fill(log, {"ab", "cd"});
  log.MoveCaret(2, 0);
  log.DeleteChar();
  EXPECT_EQ(log.RecordCount(), 2);
  // Lines too long together are not joined.
  LineStore big;
  fill(big, {std::string(LineStore::kMaxLineLength - 2, 'a'), "xyz"});
  big.MoveCaret(LineStore::kMaxLineLength - 2, 0);
  EXPECT_FALSE(big.JoinLines());
  EXPECT_EQ(big.Status(), "The lines are too long to be joined.");
  EXPECT_EQ(big.RecordCount(), 2);
}

TEST(LineStore, BulkInsertionAndExtraction) {
  struct Case {
    std::u16string text;
    bool trim, drop, cut;
    int32_t max;
    int result;
    std::vector<std::u16string> lines;
  };
  std::u16string tooLong(LineStore::kMaxLineLength + 1, u'x');
  const Case cases[] = {
      {u"a\r\nb\r\n", true, false, false, 100, textwin::INS_OK, {u"a", u"b"}},
      {u"a\r\nb\r\n", false, false, false, 100, textwin::INS_OK, {u"a", u"b", u""}},
      {u"a  \nb ", true, false, false, 100, textwin::INS_OK, {u"a", u"b"}},
      {u"1\n2\n3\n4\n5\n6\n7\n8\n9\n10", false, true, false, 4, textwin::INS_OK, {u"7", u"8", u"9", u"10"}},
      {u"1\n2\n3\n4\n5", false, false, false, 4, textwin::INS_TOO_MANY, {}},
      {tooLong, false, false, false, 100, textwin::INS_TOO_LONG, {}},
      {tooLong, false, false, true, 100, textwin::INS_TOO_LONG, {tooLong.substr(1)}},
  };
  for (const Case& c : cases) {
    LineStore s;
    s.SetMaxRecords(c.max);
    EXPECT_EQ(s.InsertBuffer(c.text, false, 0, c.trim, c.drop, c.cut), c.result);
    EXPECT_EQ(texts(s), c.lines);
  }

  LineStore s;
  fill(s, {"ab", "c"});
  EXPECT_EQ(s.GetText(false), u"ab\r\nc");
  s.SetFlags(1, textwin::LF_MARKED, 0);
  EXPECT_EQ(s.GetText(true), u"c\r\n");

  // Character arrays: a matrix by rows (trimmed), a nested vector by items, a vector appended.
  LineStore m;
  EXPECT_EQ(insertCdr(m, item(CDR_CHAR1, 2, {3, 5}, "ab   cde  f    ", 15), false, true), textwin::INS_OK);
  EXPECT_EQ(texts(m), (std::vector<std::u16string>{u"ab", u"cde", u"f"}));
  EXPECT_EQ(insertCdr(m, nested({item(CDR_CHAR1, 1, {2}, "xy", 2), item(CDR_CHAR1, 0, {}, "z", 1)})), textwin::INS_OK);
  EXPECT_EQ(m.RecordCount(), 5);
  EXPECT_EQ(m.LineText(4), u"z");
  EXPECT_EQ(insertCdr(m, item(CDR_CHAR1, 1, {3}, "end", 3), true), textwin::INS_OK);
  EXPECT_EQ(m.LineText(4), u"zend");
  EXPECT_EQ(m.At(4).splitColumn, 1);
  EXPECT_EQ(m.At(4).splitClass, 3);
  // Refusals change nothing.
  std::string num = item(CDR_INT, 0, {}, std::string("\1\0\0\0", 4), 1);
  const std::string bad[] = {nested({num}), num, item(CDR_CHAR1, 3, {1, 1, 1}, "a", 1), std::string("junk")};
  for (const std::string& b : bad) EXPECT_EQ(insertCdr(m, b), textwin::INS_NOT_TEXT);
  std::string longRow(size_t(LineStore::kMaxLineLength + 1), 'q');
  EXPECT_EQ(insertCdr(m, item(CDR_CHAR1, 1, {uint32_t(longRow.size())}, longRow, uint32_t(longRow.size()))),
            textwin::INS_TOO_LONG);
  EXPECT_EQ(m.RecordCount(), 5);
  // An empty nested vector inserts nothing: fine with a character prototype, refused otherwise.
  std::string emptyChars = nested({});
  emptyChars.resize(32);
  emptyChars += item(CDR_CHAR1, 0, {}, " ", 1);
  put32(emptyChars, 20, 32);
  put32(emptyChars, 4, uint32_t(emptyChars.size()));
  EXPECT_EQ(insertCdr(m, emptyChars), textwin::INS_OK);
  // Four-byte characters above U+FFFF are shown as themselves, in a vector and in a matrix's rows.
  LineStore wide;
  std::u32string smile = U"a\U0001F600b\u2374";
  std::string w(reinterpret_cast<const char*>(smile.data()), 4 * smile.size());
  EXPECT_EQ(insertCdr(wide, item(CDR_CHAR4, 1, {4}, w, 4)), textwin::INS_OK);
  EXPECT_EQ(insertCdr(wide, item(CDR_CHAR4, 2, {2, 2}, w, 4)), textwin::INS_OK);
  EXPECT_EQ(texts(wide), (std::vector<std::u16string>{u"a\U0001F600b\u2374", u"a\U0001F600", u"b\u2374"}));
  // In a session log, line feeds inside a line show as blanks.
  LineStore log;
  log.SetSessionLog(true);
  EXPECT_EQ(insertCdr(log, item(CDR_CHAR1, 1, {3}, "a\nb", 3)), textwin::INS_OK);
  EXPECT_EQ(log.LineText(0), u"a b");
}

TEST(LineStore, AnOpenLogLineThatWouldGrowTooLongContinuesOnANewLine) {
  LineStore log;
  log.SetSessionLog(true);
  std::string half(size_t(LineStore::kMaxLineLength / 2 + 1), 'h');
  std::string v = item(CDR_CHAR1, 1, {uint32_t(half.size())}, half, uint32_t(half.size()));
  EXPECT_EQ(insertCdr(log, v), textwin::INS_OK);
  EXPECT_EQ(insertCdr(log, v, true), textwin::INS_OK);
  EXPECT_EQ(log.RecordCount(), 2);
}

TEST(LineStore, AShorterLineLimitBringsTheCaretWithinIt) {
  LineStore s;
  s.MoveCaret(50, 3);
  ASSERT_TRUE(s.SetMaxLineLength(10));
  EXPECT_EQ(s.CaretColumn(), 9);
  EXPECT_TRUE(s.TypeChar(u'x', true));
  EXPECT_EQ(s.LineText(3), u"         x");
}

TEST(LineStore, RandomEditsKeepTheCountsEqualToTheBits) {
  std::mt19937 rng(12345);
  LineStore s;
  s.SetSessionLog(true);
  for (int step = 0; step < 20000; ++step) {
    int32_t n = s.RecordCount();
    int32_t line = n ? int32_t(rng() % uint32_t(n + 1)) : 0;
    switch (rng() % 11) {
      case 0:
        s.MoveCaret(int32_t(rng() % 12), line);
        s.TypeChar(char16_t(u'a' + rng() % 26), rng() % 2);
        break;
      case 1:
        s.MoveCaret(int32_t(rng() % 12), line);
        s.DeleteChar();
        break;
      case 2:
        s.MoveCaret(int32_t(rng() % 12), line);
        s.DeleteToEnd();
        break;
      case 3: s.ModifyLine(int(rng() % 3) - 1, line); break;
      case 4:
        s.SetFlags(line, rng() % 2 ? uint32_t(textwin::LF_MARKED) : 0u, rng() % 2 ? uint32_t(textwin::LF_MARKED) : 0u);
        break;
      case 5: s.CaptureLines(); break;
      case 6: s.DeleteLastLine(); break;
      case 7: s.InsertBuffer(u"x\ny", rng() % 2, 0, false, false, false); break;
      case 8: s.SetMaxRecords(int32_t(3 + rng() % 30)); break;
      case 9: s.DeleteMarked(); break;
      case 10:
        s.MoveCaret(int32_t(rng() % 12), line);
        s.SplitLine();
        s.JoinLines();
        break;
    }
    int32_t mod = 0, mark = 0;
    for (int32_t i = 0; i < s.RecordCount(); ++i) {
      mod += (s.At(i).flags & textwin::LF_MODIFIED) ? 1 : 0;
      mark += (s.At(i).flags & textwin::LF_MARKED) ? 1 : 0;
    }
    ASSERT_EQ(s.ModifiedCount(), mod) << "step " << step;
    ASSERT_EQ(s.MarkedCount(), mark) << "step " << step;
    ASSERT_LE(s.RecordCount(), s.MaxRecords());
    if (rng() % 50 == 0) {
      size_t handed = s.CaptureLines().size();
      ASSERT_EQ(handed, size_t(mod));
    }
  }
}
