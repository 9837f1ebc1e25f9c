// The transfer text and records without a workspace: record layout, the older file kinds, the
// checks of the migration form, the extended form's values, time-stamp records and the
// association form.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <kalo/charcodes.h>

#include "../../interpcore/base/codepage.h"
#include "../../interpcore/heap/layout.h"
#include "../../interpcore/system/tfform.h"

namespace kalo {
namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::string c1(const char* utf8) { return Utf8ToC1(utf8); }

// A file of records made by the record writer: a migration vector, a long name, and a nested value.
std::string sampleFile() {
  std::string file;
  TfRecordSink rec(file);
  rec.Begin('N');
  rec.Run("V 1 40 ");
  for (int k = 0; k < 40; ++k) {
    std::string n = std::to_string(1000 + k) + (k < 39 ? " " : "");
    rec.Atom(n.data(), n.size());
  }
  rec.End();
  rec.Begin('A');
  rec.Run(std::string(150, 'Q') + c1("←(1 2)('it''s')"));
  rec.End();
  return file;
}

TEST(TransferRecords, EveryRecordIsFullWithItsEndMarks) {
  std::string file = sampleFile();
  ASSERT_EQ(file.size() % kTfRecordBytes, 0u);
  for (size_t at = 0; at < file.size(); at += kTfRecordBytes) {
    std::string r = file.substr(at, kTfRecordBytes);
    EXPECT_EQ(r.substr(72, 7), std::string(7, ' '));
    EXPECT_EQ(uint8_t(r[79]), 0xF8);
    EXPECT_EQ(r.substr(80), "\r\n");
  }
}

TEST(TransferRecords, NumbersStayWholeAndLongNamesSplitAtColumn72) {
  std::string file = sampleFile();
  std::vector<std::string> recs;
  for (size_t at = 0; at < file.size(); at += kTfRecordBytes) recs.push_back(file.substr(at, 80));
  // No record of the numeric object ends inside a number: each text piece is whole numbers.
  for (const std::string& r : recs) {
    if (r[1] == 'A' || r[2] == 'Q') break;
    std::string text = r.substr(1, 71);
    EXPECT_TRUE(text.back() == ' ' || text.find_last_not_of(' ') < 70) << text;
  }
  // The 150-character name: columns 3-72, then 2-72, then 2-10.
  size_t first = 0;
  while (recs[first][1] != 'A') ++first;
  EXPECT_EQ(recs[first].substr(2, 70), std::string(70, 'Q'));
  EXPECT_EQ(recs[first + 1].substr(1, 71), std::string(71, 'Q'));
  EXPECT_EQ(recs[first + 2].substr(1, 9), std::string(9, 'Q'));
  EXPECT_EQ(recs[first + 2][0], 'X');
}

TEST(TransferFiles, EbcdicAndAioFilesReadAsTheAsciiFile) {
  std::string ascii = sampleFile();
  std::vector<TfFileObject> want;
  ASSERT_EQ(TfReadFile(bytes(ascii), ascii.size(), false, want), TF_OK);
  ASSERT_EQ(want.size(), 2u);
  // The inverse of each table, for the bytes the sample uses.
  uint8_t fromEbcdic[256] = {}, fromAio[256] = {};
  for (int b = 255; b >= 0; --b) {
    fromEbcdic[ExchangeToC1(uint8_t(b))] = uint8_t(b);
    fromAio[TfFromAio(uint8_t(b))] = uint8_t(b);
  }
  std::string ebcdic, aio;
  for (size_t at = 0; at < ascii.size(); at += kTfRecordBytes) {
    for (size_t k = 0; k < 80; ++k) ebcdic.push_back(char(fromEbcdic[uint8_t(ascii[at + k])]));
    for (size_t k = 0; k < kTfRecordBytes; ++k) aio.push_back(char(fromAio[uint8_t(ascii[at + k])]));
  }
  for (auto [data, isAio] : {std::pair{ebcdic, false}, std::pair{aio, true}}) {
    std::vector<TfFileObject> got;
    ASSERT_EQ(TfReadFile(bytes(data), data.size(), isAio, got), TF_OK);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].kind, want[k].kind);
      EXPECT_EQ(got[k].text.substr(0, want[k].text.find_last_not_of(' ') + 1),
                want[k].text.substr(0, want[k].text.find_last_not_of(' ') + 1));
    }
  }
}

// The reader takes a file in pieces of any size: a record or a line cut between pieces reads as
// it does whole, for every kind of file.
TEST(TransferFiles, AFileReadInPiecesGivesTheObjectsOfTheWholeFile) {
  std::string ascii = sampleFile();
  std::string lines;
  for (size_t at = 0; at < ascii.size(); at += kTfRecordBytes) lines += ascii.substr(at, 80) + (at % 3 ? "\r\n" : "\n");
  lines += std::string(200, 'Y') + "\n";  // a line longer than a record: its first 80 columns
  std::string records80;
  for (size_t at = 0; at < ascii.size(); at += kTfRecordBytes) records80 += ascii.substr(at, 80);
  std::string cut = ascii.substr(0, ascii.size() - 40);  // a short last record: malformed
  for (const std::string& file : {ascii, lines, records80, cut, ascii + "\x1a junk after the end"}) {
    std::vector<TfFileObject> whole;
    int rc = TfReadFile(bytes(file), file.size(), false, whole);
    for (size_t piece : {size_t(1), size_t(7), size_t(80), size_t(81), size_t(83), size_t(4096)}) {
      TfFileReader reader(TfFileKind(bytes(file), file.size(), false));
      std::vector<TfFileObject> got;
      for (size_t at = 0; at < file.size(); at += piece)
        reader.Feed(bytes(file) + at, std::min(piece, file.size() - at), got);
      EXPECT_EQ(reader.End(got), rc) << piece;
      ASSERT_EQ(got.size(), whole.size()) << piece;
      for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].kind, whole[k].kind);
        EXPECT_EQ(got[k].text, whole[k].text);
        EXPECT_EQ(got[k].hasStamp, whole[k].hasStamp);
      }
    }
  }
}

TEST(TransferFiles, AFileEndingInsideAnObjectKeepsTheObjectsBefore) {
  std::string file = sampleFile();
  file.resize(file.size() - kTfRecordBytes);
  std::vector<TfFileObject> got;
  EXPECT_EQ(TfReadFile(bytes(file), file.size(), false, got), TF_BAD);
  EXPECT_EQ(got.size(), 1u);
}

// A byte lost in one record and one added in a later one leave a character object of the right
// length whose middle records were read from the wrong columns (CR LF and 0xF8 among its
// characters): from the first record out of step on, nothing is read.
TEST(TransferFiles, ARecordOutOfStepEndsTheReadingThere) {
  std::string file;
  TfRecordSink rec(file);
  rec.Begin('N');
  rec.Run("V 1 3 1 2 3");
  rec.End();
  rec.Begin('C');
  rec.Run("S 1 300 " + std::string(300, 'x'));
  rec.End();
  rec.Begin('N');
  rec.Run("W 0 7");
  rec.End();
  std::string bad = file;
  bad.erase(2 * kTfRecordBytes + 10, 1);
  bad.insert(4 * kTfRecordBytes + 10, "y");
  std::vector<TfFileObject> got;
  EXPECT_EQ(TfReadFile(bytes(file), file.size(), false, got), TF_OK);
  EXPECT_EQ(got.size(), 3u);
  got.clear();
  EXPECT_EQ(TfReadFile(bytes(bad), bad.size(), false, got), TF_BAD);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, std::string("NV 1 3 1 2 3") + std::string(59, ' '));
}

TEST(MigrationForm, RefusesWhatTheWriterNeverWrites) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"NA 1 3 1 2 3", true},
      {"NA 0 7", true},
      {"CB 2 2 2 abcd  ", true},
      {"NA 1 0 ", true},
      {"QA 1 3 1 2 3", false},    // no such class letter
      {"NA 1 3 1 2", false},      // the text ends before the element count
      {"NA 1 3 1 2 3 4", false},  // more than the element count
      {"NA 1 1 1J2", false},      // complex in the migration form
      {"CB 1 5 abc", false},
      {"NA 2 65536 65537 1", false},  // the dimension product beyond 32 bits
      {"NA 1 ", false},
      {"FF 2 2 3 Z+FZ+1", true},
      {"FF 2 2147483647 0 ", false},  // a function of empty rows, as many as the shape claims
      {"FF 2 0 5 ", false},
  };
  for (const Case& c : cases) {
    char letter;
    std::string name;
    std::vector<uint8_t> cdr;
    std::string t = c.text;
    EXPECT_EQ(TfParseMigration(bytes(t), t.size(), &letter, &name, cdr) == TF_OK, c.ok) << c.text;
  }
  std::string deep = "NA 65";
  for (int k = 0; k < 65; ++k) deep += " 1";
  deep += " 5";
  char letter;
  std::string name;
  std::vector<uint8_t> cdr;
  EXPECT_EQ(TfParseMigration(bytes(deep), deep.size(), &letter, &name, cdr), TF_BAD);
}

TEST(ExtendedForm, RefusesEveryExpressionOutsideTheGrammar) {
  const char* refused[] = {"2+2",      "⍎'⎕OFF'", "⎕NA 'x'", "1 2 3)",  "(1 2", "'abc",           "3⍴1 2",
                           "⎕SH 'ls'", "2 3⍴⍳7",  "(1)(2)",  "1 2 3 ⍝", ")OFF", "⎕FX 'Z←F' 'Z←1'"};
  for (const char* r : refused) {
    std::string t = c1(r);
    std::vector<uint8_t> cdr;
    EXPECT_NE(TfParseValue(bytes(t), t.size(), cdr), TF_OK) << r;
  }
  std::string deep;
  for (int k = 0; k < 200; ++k) deep += c1("⊂");
  deep += "1 2";
  std::vector<uint8_t> cdr;
  EXPECT_EQ(TfParseValue(bytes(deep), deep.size(), cdr), TF_LIMIT);
}

TEST(ExtendedForm, AProgressionOfAnotherRankIsReadInFullWithinOneBudgetForTheText) {
  struct Case {
    const char* text;
    const char* written;  // as the writer gives it back; null: refused as beyond the limit
  } cases[] = {
      {"2 3⍴⍳6", "2 3⍴1 2 3 4 5 6"},
      {"3 2⍴5-2×⎕IO-⍳6", "3 2⍴5 7 9 11 13 15"},
      {"3 2⍴1-0×⎕IO-⍳6", "3 2⍴1 1 1 1 1 1"},
      {"2 2⍴¯1-¯1×⎕IO-⍳4", "2 2⍴¯1 ¯2 ¯3 ¯4"},
      {"1 1⍴⍳1", "1 1⍴1"},
      {"0 3⍴⍳0", "0 3⍴0"},
      {"(2 4194304⍴⍳8388608)(2 4194304⍴⍳8388608)", ""},
      // Each progression is a few characters; together they would be read out past any bound.
      {"(2 4194304⍴⍳8388608)(2 4194304⍴⍳8388608)(2 3⍴⍳6)", nullptr},
  };
  for (const Case& c : cases) {
    std::string t = c1(c.text);
    std::vector<uint8_t> cdr;
    int rc = TfParseValue(bytes(t), t.size(), cdr);
    if (!c.written) {
      EXPECT_EQ(rc, TF_LIMIT) << c.text;
      continue;
    }
    ASSERT_EQ(rc, TF_OK) << c.text;
    if (!*c.written) continue;
    TfTextSink sink;
    ASSERT_EQ(TfWriteExtended(cdr.data(), cdr.size(), sink), TF_OK) << c.text;
    EXPECT_EQ(sink.text, c1(c.written)) << c.text;
  }
}

TEST(ExtendedForm, NumbersTakeTheTypeTheirValuesNeedWhereverTheWiderOneStarts) {
  struct Case {
    const char* text;
    uint8_t type;
    const char* written;  // as the writer gives it back
  } cases[] = {
      {"1 0 ¯0 1", XB, "1 0 0 1"},
      {"1 0 1 1 0 0 1 0 1 7", XI, "1 0 1 1 0 0 1 0 1 7"},
      {"1 0 1 1 0 0 1 0 1 2147483648", XF, "1 0 1 1 0 0 1 0 1 2147483648"},
      {"0 1 ¯7 2.5", XF, "0 1 ¯7 2.5"},
      {"1 ¯7 2.5 0J1", XMX, "1J0 ¯7J0 2.5J0 0J1"},
      {"1J1 0 1", XMX, "1J1 0J0 1J0"},
      {"2 5⍴1 0 1 0 1 0 1 0 1 2.25", XF, "2 5⍴1 0 1 0 1 0 1 0 1 2.25"},
  };
  for (const Case& c : cases) {
    std::string t = c1(c.text);
    std::vector<uint8_t> cdr;
    ASSERT_EQ(TfParseValue(bytes(t), t.size(), cdr), TF_OK) << c.text;
    EXPECT_EQ(cdr[12], c.type) << c.text;
    TfTextSink sink;
    ASSERT_EQ(TfWriteExtended(cdr.data(), cdr.size(), sink), TF_OK) << c.text;
    EXPECT_EQ(sink.text, c1(c.written)) << c.text;
  }
  // The migration form reads its numbers the same way.
  std::string m = c1("NX 1 4 0 1 7 0.5");
  char letter;
  std::string name;
  std::vector<uint8_t> cdr;
  ASSERT_EQ(TfParseMigration(bytes(m), m.size(), &letter, &name, cdr), TF_OK);
  EXPECT_EQ(cdr[12], XF);
  TfTextSink sink;
  ASSERT_EQ(TfWriteMigration(name, cdr.data(), cdr.size(), sink), TF_OK);
  EXPECT_EQ(sink.text, m);
}

TEST(ExtendedForm, AnEmptyArrayKeepsTheTypicalItemOfItsFirstItem) {
  struct Case {
    const char* text;
    const char* written;  // as the writer gives it back
  } cases[] = {{"0⍴((3)('x')(4 5.5))", "0⍴0"},
               {"0⍴((1 2)('x'))", "0⍴⊂0 0"},
               {"0⍴(('ab')(3))", "0⍴⊂'  '"},
               {"2 0⍴((1.5 2)(('a')(3 4)))", "2 0⍴⊂0 0"},
               {"0⍴(((1 2)('bc'))(3))", "0⍴⊂(0 0)('  ')"}};
  for (const Case& c : cases) {
    std::string t = c1(c.text);
    std::vector<uint8_t> cdr, again;
    ASSERT_EQ(TfParseValue(bytes(t), t.size(), cdr), TF_OK) << c.text;
    TfTextSink sink;
    ASSERT_EQ(TfWriteExtended(cdr.data(), cdr.size(), sink), TF_OK) << c.text;
    EXPECT_EQ(sink.text, c1(c.written)) << c.text;
    ASSERT_EQ(TfParseValue(bytes(sink.text), sink.text.size(), again), TF_OK) << c.text;
    EXPECT_EQ(again, cdr) << c.text;
  }
}

TEST(FxForm, ReadsTheRowsOfAFunctionAndRefusesAnEmptyMatrix) {
  struct Case {
    const char* text;
    size_t rows;  // 0: refused
  } cases[] = {
      {"⎕FX('Z←F')('Z←1')", 2},   {"⎕FX 2 3⍴'Z←FZ←1'", 2}, {"1010 ⎕FX ⎕UCS 90 8592 70", 1},
      {"⎕FX 2147483647 0⍴''", 0},  // rows claimed by the shape alone: never made one by one
      {"⎕FX 3 0⍴''", 0},          {"⎕FX 0 3⍴''", 0},       {"⎕FX 2 0⍴⎕UCS 70", 0},
      {"⎕FX 0⍴⊂'Z←F'", 0},
  };
  for (const Case& c : cases) {
    std::string t = c1(c.text);
    uint8_t props;
    std::vector<std::u32string> rows;
    int rc = TfParseFx(bytes(t), t.size(), &props, rows);
    EXPECT_EQ(rc == TF_OK ? rows.size() : 0u, c.rows) << c.text;
  }
}

TEST(TimestampRecords, ReadSixFieldsAndStopAtANonDigit) {
  uint8_t s[6];
  std::string good = "*(2024 3 9 13 5 59 1234)";
  TfParseStamp(bytes(good), good.size(), s);
  EXPECT_EQ(std::vector<int>(s, s + 6), (std::vector<int>{44, 3, 9, 13, 5, 59}));
  std::string bad = "*(2024 3 x9 13 5 59 1234)";
  TfParseStamp(bytes(bad), bad.size(), s);
  EXPECT_EQ(s[0], 44);
  EXPECT_EQ(s[1], 3);
  EXPECT_EQ(s[2], 255);
  std::string early = "*(1970 1 1 0 0 0 0)";
  TfParseStamp(bytes(early), early.size(), s);
  EXPECT_EQ(s[0], 255);
}

TEST(AssociationForm, ReadsLeftArgumentProcessorAndNames) {
  struct Case {
    const char* text;
    bool ok;
    int32_t processor;
    size_t names;
  } cases[] = {
      {"'lib.so' 99 ⎕NA 'fn'", true, 99, 1},
      {"('lib.so')(99) ⎕NA 'fn alias'", true, 99, 2},
      {"(('lib.so')(3))(99) ⎕NA 'fn'", true, 99, 1},
      {"1 2 3 14 ⎕NA 'fn'", true, 14, 1},
      {"14 ⎕NA ⎕UCS 102 110 32 103", true, 14, 2},
      {"'x' ⎕NA 'fn'", false, 0, 0},  // no processor
      {"1.5 ⎕NA 'fn'", false, 0, 0},
      {"3 ⎕NA 'a b c'", false, 0, 0},  // three names
      {"3 ⎕NA ⍎'x'", false, 0, 0},
      {"(⊂⊂1 2)(3) ⎕NA 'fn'", false, 0, 0},  // a nested left item
  };
  for (const Case& c : cases) {
    std::string t = c1(c.text);
    std::vector<uint8_t> left;
    int32_t processor = -1;
    std::vector<std::u32string> names;
    int rc = TfParseAssociation(bytes(t), t.size(), left, &processor, names);
    EXPECT_EQ(rc == TF_OK, c.ok) << c.text;
    if (rc == TF_OK) {
      EXPECT_EQ(processor, c.processor) << c.text;
      EXPECT_EQ(names.size(), c.names) << c.text;
    }
  }
}

}  // namespace
}  // namespace kalo
