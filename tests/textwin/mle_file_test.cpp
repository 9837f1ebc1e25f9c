// MLE files: round trips in every encoding, the marks and odd lengths that decide the encoding,
// the old end-of-file byte, a missing file told apart from a missing folder, and refusals that
// leave the window (or the file) as it was.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "mle_kit.h"

using textwin::Mle;
using textwin::MleOf;

namespace {

// Moves text between MLE windows and files in a temporary folder and checks the bytes, the lines,
// the detected encoding and the messages. Export writes in the window's encoding field; import
// works the encoding out from the bytes and sets that field. Failures show as a result of 1 and a
// message, which the reporter gathers in a vector shared by the tests. Each test makes its
// Reporter first, so that it starts with an empty vector.
struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
};
const Headless kHeadless;

std::vector<std::u16string> said;
// Clears the messages of the test before and removes the callback at scope end, even when an
// ASSERT returns early. The vector is at namespace scope, so the callback needs no capture.
struct Reporter {
  Reporter() {
    said.clear();
    textwin::SetMleReporter([](HWND, const std::u16string& t) { said.push_back(t); });
  }
  ~Reporter() { textwin::SetMleReporter(nullptr); }
};

struct Folder {
  std::filesystem::path dir;
  Folder() {
    // A writable array, because mkdtemp replaces the X's in place.
    char t[] = "/tmp/kalo-mle-files-XXXXXX";
    dir = mkdtemp(t);
  }
  ~Folder() { std::filesystem::remove_all(dir); }
  std::string operator/(const char* name) const { return (dir / name).string(); }
};

std::string bytesOf(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before an
// import reads them. An existing file is replaced.
void writeBytes(const std::string& path, const std::string& b) { std::ofstream(path, std::ios::binary) << b; }

}  // namespace

TEST(MleFiles, EveryEncodingRoundTripsTheTextAndItsMark) {
  Reporter rep;
  Folder f;
  for (int enc : {0, 1, 2, 3, 4, 5}) {
    // The one-byte page holds the APL characters; the Unicode encodings hold everything.
    std::u16string text = u"∇R←FOO X\nR←⍳X   \n\n⍝ ⍴⌽⍉ last";
    // The last character lies beyond U+FFFF, so UTF-16 needs a surrogate pair for it. Encoding 0
    // goes without this text, since it would refuse the export.
    if (enc) text += u" ünïcödé ⌸ 𝔸";
    HWND w = makeMle();
    fill(w, text);
    Mle& m = *MleOf(w);
    std::vector<std::u16string> lines = linesOf(m);
    m.encoding = enc;
    std::string path = f / ("out" + std::to_string(enc)).c_str();
    ASSERT_EQ(m.ExportFile(path.c_str(), false), 0) << enc << (said.empty() ? "" : narrow(said[0]));
    HWND back = makeMle();
    Mle& b = *MleOf(back);
    // Set to a value no encoding has, so the match below can only come from what the import
    // detected.
    b.encoding = -1;
    ASSERT_EQ(b.ImportFile(path.c_str(), 0), 0) << enc;
    EXPECT_EQ(b.encoding, enc);
    EXPECT_EQ(linesOf(b), lines) << "encoding " << enc;
    EXPECT_EQ(b.Caret(), (textwin::TextPos{0, 0}));
    DestroyWindow(w);
    DestroyWindow(back);
  }
  EXPECT_TRUE(said.empty());
}

TEST(MleFiles, MarksOddLengthsAndTheEndOfFileByteDecideWhatIsRead) {
  Reporter rep;
  Folder f;
  struct Case {
    // Rows with NUL bytes pass an explicit length, as a plain literal would end at the first NUL.
    // FF FE alone does not settle the encoding: followed by two NULs it is read as encoding 3, and
    // with an odd total of 5 bytes as one-byte text.
    std::string bytes;
    int encoding;
    const char* lines;
  } const cases[] = {
      {"\xEF\xBB\xBF", 1, "[]"},
      {std::string("\xFF\xFE"
                   "a\0b",
                   5),
       0, ""},  // odd: one-byte text, checked below by length
      {std::string("\xFE\xFF\0a\0\r\0\n\0b", 10), 4, "[a][b]"},
      {std::string("\xFF\xFE\0\0a\0\0\0", 8), 3, "[a]"},
      {"ab\r\ncd\x1A", 0, "[ab][cd]"},
      {"\xEF\xBB\xBF\xE2\x8D\xB3\r\nx", 1, "[⍳][x]"},
  };
  for (const Case& c : cases) {
    std::string path = f / "in";
    writeBytes(path, c.bytes);
    HWND w = makeMle();
    Mle& m = *MleOf(w);
    ASSERT_EQ(m.ImportFile(path.c_str(), 0), 0);
    EXPECT_EQ(m.encoding, c.encoding);
    // An empty string stands for the odd row, where all 5 bytes, the mark included, become
    // characters of one line.
    if (*c.lines) EXPECT_EQ(shown(linesOf(m)), c.lines);
    else EXPECT_EQ(m.store.LineText(0).size(), 5u);
    DestroyWindow(w);
  }
  // The export example: "a" and "b" in UTF-16 big endian.
  HWND w = makeMle();
  fill(w, u"a\nb");
  MleOf(w)->encoding = 4;
  ASSERT_EQ(MleOf(w)->ExportFile((f / "be").c_str(), false), 0);
  // Two bytes of mark, then a, CR, LF and b at two bytes each make 10. The line break is written
  // as CR LF and none follows the last line.
  EXPECT_EQ(bytesOf(f / "be"), std::string("\xFE\xFF\0a\0\r\0\n\0b", 10));
  DestroyWindow(w);
  EXPECT_TRUE(said.empty());
}

// A missing file in an existing folder gives 0 and no message; a missing folder gives 1 and one
// message with the full path. The text stays in both cases.
TEST(MleFiles, AMissingFileIsNothingAndAMissingFolderIsAWrongName) {
  Reporter rep;
  Folder f;
  HWND w = makeMle();
  fill(w, u"kept");
  Mle& m = *MleOf(w);
  EXPECT_EQ(m.ImportFile((f / "nothing").c_str(), 0), 0);
  EXPECT_TRUE(said.empty());
  std::string bad = f / "no-such-folder/file";
  EXPECT_EQ(m.ImportFile(bad.c_str(), 0), 1);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(narrow(said[0]), "Invalid filename: " + bad);
  EXPECT_EQ(shown(linesOf(m)), "[kept]");
  DestroyWindow(w);
}

TEST(MleFiles, ImportsBeyondTheLimitsAreRefusedWithNothingInsertedAndUndoIntact) {
  Reporter rep;
  Folder f;
  HWND w = makeMle();
  fill(w, u"one\ntwo");
  Mle& m = *MleOf(w);
  // The window already holds two lines, so the three-line file is refused under a limit of 4.
  SendMessageW(w, textwin::MLE_SETMAXRECORDS, 4, 0);
  writeBytes(f / "many", "a\r\nb\r\nc");
  writeBytes(f / "long", "x\r\n" + std::string(128001, 'y'));
  // The byte number in the message counts from 0 and includes the mark: three mark bytes, a and b
  // fill 0 to 4, and C0, which cannot begin a UTF-8 character, is byte 5.
  writeBytes(f / "notutf8",
             "\xEF\xBB\xBF"
             "ab\xC0\x80");
  struct Case {
    const char* file;
    const char* message;
  } const cases[] = {
      {"many", "File has too many records"},
      {"long", "File includes a record that is too long."},
      {"notutf8", "File is not UTF-8: byte 5 begins no character."},
  };
  for (const Case& c : cases) {
    said.clear();
    EXPECT_EQ(m.ImportFile((f / c.file).c_str(), 0), 1);
    EXPECT_EQ(shown(linesOf(m)), "[one][two]");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(narrow(said[0]), c.message);
  }
  // Undo takes back just the typed z, which shows that the refused imports left no step of their
  // own behind.
  play(u"{End}z");
  SendMessageW(w, EM_UNDO, 0, 0);
  EXPECT_EQ(shown(linesOf(m)), "[one][two]");
  DestroyWindow(w);
}

TEST(MleFiles, TheOneBytePageRefusesACharacterItCannotHoldNamingIt) {
  Reporter rep;
  Folder f;
  HWND w = makeMle();
  fill(w, u"⍳10\nsay 中文");
  Mle& m = *MleOf(w);
  m.encoding = 0;
  // The file exists beforehand so that the test can tell a refusal made before writing from one
  // that has already emptied the file.
  writeBytes(f / "old", "old contents");
  EXPECT_EQ(m.ExportFile((f / "old").c_str(), false), 1);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(narrow(said[0]).find("中 (U+4E2D)"), std::string::npos) << narrow(said[0]);
  EXPECT_EQ(bytesOf(f / "old"), "old contents");
  DestroyWindow(w);
}

// The runtime's Import command looks the paste up by name, as a program that loads the text
// windows gets it; a window of another class is left alone rather than taken for an MLE.
TEST(MleFiles, PasteFileFoundByNamePastesAtTheCaretAndLeavesOtherWindowsBe) {
  Reporter rep;
  Folder f;
  using PasteFn = void (*)(HWND, const char*);
  // The lookup needs the plain, unmangled name, and the cast is unchecked, so PasteFn has to match
  // the exported signature.
  auto paste = reinterpret_cast<PasteFn>(dlsym(RTLD_DEFAULT, "PasteFile"));
  ASSERT_NE(paste, nullptr);
  HWND w = makeMle();
  fill(w, u"ab\ncd");
  Mle& m = *MleOf(w);
  writeBytes(f / "le16", std::string("\xFF\xFEX\0\x73\x23", 6));  // X⍳ in UTF-16 LE
  paste(w, (f / "le16").c_str());
  EXPECT_EQ(shown(linesOf(m)), "[X⍳ab][cd]");
  paste(w, (f / "missing").c_str());
  EXPECT_EQ(shown(linesOf(m)), "[X⍳ab][cd]");
  EXPECT_TRUE(said.empty());
  std::string bad = f / "no-such-folder/file";
  // The paste returns nothing, so the reported message is the only sign of failure.
  paste(w, bad.c_str());
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(narrow(said[0]), "Invalid filename: " + bad);
  HWND button = CreateWindowExW(0, u"Button", u"b", WS_OVERLAPPED, 0, 0, 40, 20, HWND{}, 0, nullptr, nullptr);
  paste(button, (f / "le16").c_str());
  DestroyWindow(button);
  DestroyWindow(w);
}
