// Processor 12 text files as other Linux programs write them: UTF-8 lines, the file's own line
// ends, one writer at a time, and a file replaced behind an association never overwritten.
#include <sys/stat.h>
#include <unistd.h>

#include "assockit.h"

using namespace kt;

namespace {

std::string assoc(const std::string& type, const std::string& file, const std::string& name = "V",
                  const std::string& format = "") {
  return "(('" + type + "' '" + file + "' '" + format + "') 12) ⎕NA '" + name + "'";
}

TEST(TextFiles, LinesAreUtf8BothWays) {
  AssocSession s;
  PMR* pm = s.pm;
  writeFile(s.path("u.txt"), "first line\nsecond line ⍴⍳\n日本\n");
  ASSERT_TRUE(holds(pm, assoc("FRW", "u.txt")));
  EXPECT_TRUE(holds(pm, "V[2]≡⊂'second line ⍴⍳'"));
  EXPECT_TRUE(holds(pm, "(⎕UCS 3⊃V)≡26085 26412"));  // beyond the code page: four-byte text
  EXPECT_TRUE(holds(pm, "5=⎕IB 3⊃V"));
  EXPECT_EQ(tryRun(pm, "V[1]←⊂'café ⍴⍳'"), 0);
  EXPECT_EQ(tryRun(pm, "V←V,⊂⎕UCS 8364 32 128512"), 0);
  EXPECT_EQ(readFile(s.path("u.txt")), "café ⍴⍳\nsecond line ⍴⍳\n日本\n€ 😀\n");
  EXPECT_TRUE(holds(pm, "(⎕UCS 4⊃V)≡8364 32 128512"));
  EXPECT_TRUE(holds(pm, "(1⊃V)≡'café ⍴⍳'"));
  // Rows per item: a four-byte row makes the item a four-byte matrix, written back as UTF-8.
  writeFile(s.path("rows.txt"), "ab\n日\n");
  ASSERT_TRUE(holds(pm, assoc("FRW", "rows.txt", "M", "(G0 1 * C1 2 2 *)")));
  EXPECT_TRUE(holds(pm, "(⎕UCS 1⊃M)≡2 2⍴97 98 26085 32"));
  EXPECT_EQ(tryRun(pm, "M[1]←⊂2 2⍴⎕UCS 120 121 8364 32"), 0);
  EXPECT_EQ(readFile(s.path("rows.txt")), "xy\n€\n");
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(TextFiles, OneByteLinesOfOlderFilesStillRead) {
  AssocSession s;
  PMR* pm = s.pm;
  std::string old = Utf8ToC1("⍴⍳ old");  // the code page's bytes: not UTF-8
  writeFile(s.path("old.txt"), old + "\r\n");
  ASSERT_TRUE(holds(pm, assoc("FR", "old.txt")));
  EXPECT_TRUE(holds(pm, "V≡,⊂'⍴⍳ old'"));
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(TextFiles, LinesKeepTheFilesOwnEnds) {
  AssocSession s;
  PMR* pm = s.pm;
  struct Case {
    const char* before;
    const char* line;
    const char* after;
  } cases[] = {
      {"a\r\nb\r\n", "V[1]←⊂'long'", "long\r\nb\r\n"},
      {"a\r\nb\r\n", "V←V,⊂,'c'", "a\r\nb\r\nc\r\n"},
      {"a\nb\n", "V[1]←⊂'long'", "long\nb\n"},
      {"a\nb", "V←V,⊂,'c'", "a\nb\nc\n"},
      {"one line", "V←V,⊂'two'", "one line\ntwo\n"},  // no line end yet: LF
      {"", "V←V,⊂,'x'", "x\n"},
      {"\r\n\r\n", "V[2]←⊂,'x'", "\r\nx\r\n"},
  };
  int k = 0;
  for (const Case& c : cases) {
    std::string f = "e" + std::to_string(k++) + ".txt";
    writeFile(s.path(f), c.before);
    ASSERT_TRUE(holds(pm, assoc("FRW", f)));
    EXPECT_EQ(tryRun(pm, c.line), 0) << c.line;
    EXPECT_EQ(readFile(s.path(f)), c.after) << c.before << " " << c.line;
    run(pm, "⎕EX 'V'");
  }
  ASSERT_TRUE(holds(pm, assoc("FCW", "new.txt")));
  run(pm, "V←V,'one' 'two'");
  EXPECT_EQ(readFile(s.path("new.txt")), "one\ntwo\n");
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(TextFiles, ASecondWriterIsToldTheFileIsInUse) {
  AssocSession s;
  PMR* pm = s.pm;
  writeFile(s.path("w.txt"), "x\n");
  ASSERT_TRUE(holds(pm, assoc("FRW", "w.txt")));
  std::string err = errText(pm, "Z←" + assoc("FRW", "w.txt", "W2"));
  EXPECT_TRUE(holds(pm, "Z≡0"));
  EXPECT_NE(err.find("P12: File in use"), std::string::npos) << err;
  EXPECT_EQ(err.find("rc = "), std::string::npos) << err;
  err = errText(pm, "Z←" + assoc("FR", "w.txt", "R2"));
  EXPECT_TRUE(holds(pm, "Z≡0"));
  EXPECT_NE(err.find("P12: File in use"), std::string::npos) << err;
  run(pm, "⎕EX 'V'");
  EXPECT_TRUE(holds(pm, assoc("FRW", "w.txt", "W3")));
  EXPECT_EQ(CheckHeap(pm), "");
}

// Another program saves the file the usual way, a new file renamed over the old name, or edits
// it where it stands: the association's next write is refused and the other program's data stay.
TEST(TextFiles, AFileChangedBehindTheAssociationIsNeverOverwritten) {
  AssocSession s;
  PMR* pm = s.pm;
  struct Case {
    const char* write;  // the association's write after the change
    bool rename;        // the other program replaces the file by rename; else edits it in place
  } cases[] = {
      {"V[1]←⊂'a longer first line'", true},  // through a temporary and rename
      {"V[1]←⊂,'A'", true},                   // in place, same length
      {"V←V,⊂'appended'", true},
      {"V[2]←⊂'bb'", false},
      {"V←V,⊂'appended'", false},
  };
  int k = 0;
  for (const Case& c : cases) {
    std::string f = "r" + std::to_string(k++) + ".txt";
    writeFile(s.path(f), "a\nb\n");
    ASSERT_TRUE(holds(pm, assoc("FRW", f)));
    std::string theirs = "their own data\nkept\nthird\n";
    if (c.rename) {
      writeFile(s.path(f + ".new"), theirs);
      ASSERT_EQ(rename(s.path(f + ".new").c_str(), s.path(f).c_str()), 0);
    } else {
      writeFile(s.path(f), theirs);
    }
    int msg = 0;
    std::string err = errText(pm, c.write, &msg);
    EXPECT_NE(msg, 0) << c.write;
    EXPECT_NE(err.find("P12: File changed by another program"), std::string::npos) << err;
    EXPECT_EQ(readFile(s.path(f)), theirs) << c.write;
    run(pm, "⎕EX 'V'");
    // Associated again, the file as it is now is written.
    ASSERT_TRUE(holds(pm, assoc("FRW", f)));
    EXPECT_EQ(tryRun(pm, "V[1]←⊂'mine'"), 0);
    EXPECT_EQ(readFile(s.path(f)), "mine\nkept\nthird\n");
    run(pm, "⎕EX 'V'");
  }
  EXPECT_EQ(CheckHeap(pm), "");
}

}  // namespace
