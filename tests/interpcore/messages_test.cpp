// Language file, start-up messages and the error log.
#include <unistd.h>

#include <deque>
#include <fstream>
#include <sstream>

#include "codepage.h"
#include "fixture.h"
#include "messages.h"
#include "plat_paths.h"
#include "pmr.h"
#include "texts.h"

// Follows message texts from language file to output. The section readers return length-prefixed
// texts in one-byte codes, in a buffer the caller frees; kaloinit spreads them over the instance's
// message table; and start-up messages are filled in from templates and written with a numbered
// prefix. The tests edit the shipped language file, write the result under the temporary directory
// with the process id in its name, and start instances on it. Every instance that kaloinit does
// make here is ended with kaloterm before the next one starts.
static std::string plat_dir() { return plat::program_dir(); }

using namespace kt;

namespace {

std::string tempPath(const std::string& leaf) {
  return std::string(testing::TempDir()) + "kalo_" + std::to_string(getpid()) + "_" + leaf;
}

// The stream is a temporary, so the text is flushed and the file closed at the end of that
// statement, before the path reaches a reader.
std::string writeFile(const std::string& leaf, const std::string& text) {
  std::string p = tempPath(leaf);
  std::ofstream(p) << text;
  return p;
}

// A file that cannot be opened gives an empty string, not an error, which is why
// LanguageFileReplacesTexts first asserts that the shipped file is not empty.
std::string readFile(const std::string& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Steps over one length byte plus its text until it meets a zero length. That zero ends the
// section, so a zero-length text in the middle could not be told from the end. The pointer must
// not be null.
std::vector<std::string> texts(const uint8_t* sec) {
  std::vector<std::string> r;
  for (const uint8_t* p = sec; *p; p += 1 + *p) r.push_back(C1ToUtf8(p + 1, *p));
  return r;
}

TEST(Messages, SectionParsing) {
  std::string p = writeFile("parse.nlt",
                            "comment line\n$1x ignored after the digit\n'ONE'\nnot a text\n'two ''quoted'' text'\n"
                            "'\n''\n'⎕__ ERROR' trailing\n$2\n'X'\n$3\n");
  FILE* f = fopen(p.c_str(), "r");
  ASSERT_NE(f, nullptr);
  uint8_t* s1 = ReadLanguageSection(1, f);
  uint8_t* s2 = ReadLanguageSection(2, f);
  uint8_t* s3 = ReadLanguageSection(3, f);
  uint8_t* s4 = ReadLanguageSection(4, f);
  fclose(f);
  ASSERT_NE(s1, nullptr);
  // Lines without an opening quote are skipped and anything after the closing quote is dropped.
  // Doubled quotes stay doubled. A lone quote and an empty pair both come out as one blank, which
  // keeps them from reading as the end of the section.
  EXPECT_EQ(texts(s1), (std::vector<std::string>{"ONE", "two ''quoted'' text", " ", " ", "⎕__ ERROR"}));
  EXPECT_EQ(texts(s2), (std::vector<std::string>{"X"}));
  ASSERT_NE(s3, nullptr);
  EXPECT_EQ(s3[0], 0) << "an empty section";
  // A section whose heading is present but has no texts is a buffer holding just the end mark; a
  // heading that is absent gives null. Callers can therefore tell empty from missing.
  EXPECT_EQ(s4, nullptr);
  free(s1);
  free(s2);
  free(s3);
  // The built-in texts: 27 command names, 36 messages, 9 start-up messages.
  uint8_t* b1 = LoadLanguageSection(1, "");
  uint8_t* b2 = LoadLanguageSection(2, "*");
  uint8_t* b3 = LoadLanguageSection(3, "");
  EXPECT_EQ(texts(b1).size(), 27u);
  EXPECT_EQ(texts(b2).size(), 36u);
  // Index 6 is message 7. Its two underscores are the place where SystemVariableErrorText expects
  // the name of the system variable.
  EXPECT_EQ(texts(b2)[6], "⎕__ ERROR");
  EXPECT_EQ(texts(b3).size(), 9u);
  // The shipped file says the same as the built-in texts.
  uint8_t* f2 = LoadLanguageSection(2, "En_US");
  ASSERT_NE(f2, nullptr);
  EXPECT_EQ(texts(f2), texts(b2));
  // The file is found with the .nlt suffix in the name as well as without it.
  uint8_t* f3 = LoadLanguageSection(3, "En_US.nlt");
  EXPECT_EQ(texts(f3), texts(b3));
  for (uint8_t* x : {b1, b2, b3, f2, f3}) free(x);
}

TEST(Messages, LanguageFileReplacesTexts) {
  std::string full = readFile(plat_dir() + "/En_US.nlt");
  ASSERT_FALSE(full.empty());
  std::string lower = full;
  size_t s2 = lower.find("\n$2\n"), s3 = lower.find("\n$3\n");
  // Only the bytes between the $2 and $3 headings change, so a lower-case message can have come
  // from nowhere but this file.
  for (size_t i = s2; i < s3; ++i) lower[i] = char(tolower(lower[i]));
  std::string p = writeFile("lower.nlt", lower);
  static char a0[] = "t", a1[] = "-nlt";
  // The third argument borrows the buffer of p, so argv[2] has to be set again after each
  // assignment to p.
  char* argv[] = {a0, a1, const_cast<char*>(p.c_str()), nullptr};
  PMR* pm = kaloinit(3, argv);
  ASSERT_NE(pm, nullptr);
  // A message is a length byte followed by its characters, and message n sits at index n - 1:
  // index 19 is message 20.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(pm->texts->msgs[19] + 1), pm->texts->msgs[19][0]), "clear ws");
  EXPECT_EQ(pm->texts->msgs[15], nullptr) << "message 16 has no text";
  kaloterm(pm, 0);
  // Fewer texts: the later messages are empty.
  std::string shortf = full.substr(0, full.find("'LENGTH ERROR'")) + full.substr(full.find("\n$3\n"));
  p = writeFile("short.nlt", shortf);
  argv[2] = const_cast<char*>(p.c_str());
  pm = kaloinit(3, argv);
  ASSERT_NE(pm, nullptr);
  // The cut removes LENGTH ERROR and the rest of section 2. Message 9, RANK ERROR with its 10
  // characters, is the last one kept; message 10 onwards has length 0 but still a valid pointer,
  // unlike message 16, whose pointer is null.
  EXPECT_EQ(pm->texts->msgs[8][0], 10) << "RANK ERROR still there";
  EXPECT_EQ(pm->texts->msgs[9][0], 0);
  EXPECT_EQ(pm->texts->msgs[36][0], 0);
  kaloterm(pm, 0);
  // Without section 1 the instance is not made.
  p = writeFile("no1.nlt", full.substr(full.find("\n$2\n")));
  argv[2] = const_cast<char*>(p.c_str());
  testing::internal::CaptureStdout();
  pm = kaloinit(3, argv);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(pm, nullptr);
  EXPECT_EQ(out, "kaloinit: National language file " + p + " not complete\n");
  // Without section 3 it counts as not found and the default file is used.
  p = writeFile("no3.nlt", full.substr(0, full.find("\n$3\n")));
  argv[2] = const_cast<char*>(p.c_str());
  testing::internal::CaptureStdout();
  pm = kaloinit(3, argv);
  out = testing::internal::GetCapturedStdout();
  ASSERT_NE(pm, nullptr);
  EXPECT_EQ(out,
            "kaloinit: National language file " + p + " not found\nkaloinit: Using default language file En_US.nlt\n");
  // The recorded name is that of the file really used, not the one asked for.
  EXPECT_STREQ(pm->texts->nltname, "En_US.nlt");
  kaloterm(pm, 0);
}

TEST(Messages, InsertValues) {
  struct C {
    std::string tmpl, values, out;
    int rc;
  } cases[] = {
      {"%1: a %2 b", "x\ny", "x: a y b", 0},  {"%2 before %1", "first\nsecond", "second before first", 0},
      {"100%% of %1", "it", "100% of it", 0}, {"%1 and %3", "a\nb", "a and %3", 1},
      {"%1 only", "a\nb", "a only", 1},
  };
  // InsertValues rewrites the template in place, so each case works on a copy. Values are
  // separated by newlines. The code is 1 when numbers and values do not match up: a %3 without a
  // value stays as it is, and a second value that no number asks for is ignored.
  for (auto& c : cases) {
    std::string t = c.tmpl;
    EXPECT_EQ(InsertValues(200, t, c.values), c.rc) << c.tmpl;
    EXPECT_EQ(t, c.out) << c.tmpl;
  }
  std::string t = "%1";
  // Six characters do not fit the given size of 3, which has its own code, 2.
  EXPECT_EQ(InsertValues(3, t, "abcdef"), 2);
}

TEST(Messages, ErrorLogPrefixes) {
  Inst in;
  PMR* pm = in.pm;
  std::string log = tempPath("errorlog.txt");
  // Messages are appended to the log, so a file left from an earlier run would shift the offsets
  // checked below.
  unlink(log.c_str());
  // The variable is set after the instance exists and still takes effect, and after unsetenv the
  // messages go to stderr: the destination is looked up while printing, not at start-up.
  setenv("APLERRORLOG", log.c_str(), 1);
  PrintStartupMessage(pm, 5, 3, "%s\n%d", "kalopi", 1234);
  PrintStartupMessage(pm, 2, 3, "%s\n%s\n%s", "kalopi", "ws", "10x");
  unsetenv("APLERRORLOG");
  std::string text = readFile(log);
  // 2026-12-14 08:20:00 003.005  kalopi: User ID 1234 is already signed on
  ASSERT_GT(text.size(), 30u);
  // The gaps in the index list are the separators at 4, 7, 10, 13 and 16. The cast matters because
  // isdigit is undefined for negative char values.
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) EXPECT_TRUE(isdigit(uint8_t(text[size_t(i)]))) << i;
  EXPECT_EQ(text.substr(4, 1) + text.substr(7, 1) + text.substr(10, 1) + text.substr(13, 1) + text.substr(16, 1),
            "-- ::");
  // The prefix is section and message number, so section 3, message 5 prints as 003.005.
  EXPECT_EQ(text.substr(19, 52), " 003.005  kalopi: User ID 1234 is already signed on\n");
  size_t second = text.find('\n') + 1;
  EXPECT_EQ(text.substr(second + 19, 48), " 003.002  kalopi: Invalid value syntax in\n      ");
  EXPECT_NE(text.find("\n                     -ws invocation option or environment variable: 10x\n"), std::string::npos)
      << "continuation lines are indented past the date and time";
  testing::internal::CaptureStderr();
  PrintStartupMessage(pm, 5, 3, "%s\n%d", "kalopi", 7);
  std::string err = testing::internal::GetCapturedStderr();
  // On stderr the line has no date and time, only the numbers and the text.
  EXPECT_EQ(err, "003.005  kalopi: User ID 7 is already signed on\n");
  // A message number the file lacks logs the internal text instead.
  testing::internal::CaptureStderr();
  EXPECT_EQ(PrintStartupMessage(pm, 42, 3, "%s", "kalopi"), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "000.002  Message 42 not found in $3 section of -nlt file\n");
  unlink(log.c_str());
}

TEST(Messages, FirstCharacterOrder) {
  const uint8_t* t = BuildFirstCharacterOrder();
  // Letters fill ranks 0 to 51. Later ranks can be shared, as by the digits and ¯ at 55, so equal
  // ranks do not mean equal characters. 255 marks characters outside the ranking.
  EXPECT_EQ(t[uint8_t('A')], 0);
  EXPECT_EQ(t[uint8_t('z')], 51);
  EXPECT_EQ(t[0xB6], 52);  // ∆
  EXPECT_EQ(t[0xF7], 53);  // ⍙
  EXPECT_EQ(t[0x80], 53);  // Ç
  EXPECT_EQ(t[uint8_t('_')], 54);
  EXPECT_EQ(t[uint8_t('7')], 55);
  EXPECT_EQ(t[0xFD], 55);  // ¯
  EXPECT_EQ(t[uint8_t('+')], 255);
  EXPECT_EQ(t[0x90], 255);  // ⎕
}

}  // namespace

namespace {

TEST(Messages, SystemVariableErrorText) {
  Inst in;
  PMR* pm = in.pm;
  struct C {
    int n, detail;
    std::string text;
  } cases[] = {{7, 336, "⎕PP ERROR"}, {7, 616, "⎕NLT ERROR"}, {7, 0, "⎕__ ERROR"}, {3, 0, "WS FULL"}, {16, 0, ""}};
  // The detail chooses the name put into message 7, and 0 leaves the underscores. Message 16,
  // which has a null entry in the table, must still answer an empty string.
  for (auto& c : cases) EXPECT_EQ(C1ToUtf8(ErrorMessageText(pm, c.n, c.detail)), c.text) << c.n;
}

}  // namespace
