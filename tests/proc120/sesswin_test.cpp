// The session window's tables without a window: its options read with their defaults (and a
// value of the wrong size or an out-of-range count read as missing), written and read back; the
// log file written and restored, trimmed to the log's size, and a damaged file set aside whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <kalo/charcodes.h>

#include "sesswin.h"

namespace {

struct TempConfig {
  std::string dir;
  TempConfig() {
    char tmpl[] = "/tmp/kalo_sesswin_XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  }
  ~TempConfig() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str())) {
    }
  }
};

TEST(SessionOptions, DefaultsWhenNothingIsSaved) {
  TempConfig t;
  proc120::SessionSettings s = proc120::ReadSessionSettings(1001, 3);
  EXPECT_EQ(s.sessionClose, 1u);
  EXPECT_EQ(s.saveContinue, 1u);
  EXPECT_EQ(s.displayLogo, 1u);
  EXPECT_EQ(s.watchWsSize, "10m");
  EXPECT_EQ(s.logFile, "apl00003.log");
  EXPECT_EQ(s.openObjectClass, 3u);
  EXPECT_EQ(s.logSize, 5000);
  EXPECT_TRUE(s.recentObjects.empty());
  EXPECT_EQ(s.toolBar, 1u);
  EXPECT_EQ(s.aplAssist, 0u);
  EXPECT_EQ(s.statusArea, 1u);
  EXPECT_EQ(s.aplOn, 1u);
  EXPECT_EQ(s.scroll, 1u);
  EXPECT_EQ(s.displayStack, 0u);
  const uint32_t debug[6] = {1, 0, 0, 1, 1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.debug[i], debug[i]) << i;
  EXPECT_FALSE(s.haveFont);
  EXPECT_FALSE(s.havePlacement);
}

TEST(SessionOptions, SavedValuesComeBackAndBadOnesGiveDefaults) {
  TempConfig t;
  proc120::SessionSettings s;
  s.logFile = "/var/tmp/mine.log";
  s.logSize = 1234;
  s.toolBar = 0;
  s.scroll = 0;
  s.debug[4] = 0;
  s.recentFiles = {"/a/one.apl", "/b/two.atf"};
  s.havePlacement = true;
  s.placement[0] = 7;
  proc120::SaveSessionSettings(1001, s);
  proc120::SessionSettings r = proc120::ReadSessionSettings(1001, 1);
  EXPECT_EQ(r.logFile, "/var/tmp/mine.log");
  EXPECT_EQ(r.logSize, 1234);
  EXPECT_EQ(r.toolBar, 0u);
  EXPECT_EQ(r.scroll, 0u);
  EXPECT_EQ(r.debug[4], 0u);
  EXPECT_EQ(r.recentFiles, s.recentFiles);
  ASSERT_TRUE(r.havePlacement);
  EXPECT_EQ(r.placement[0], 7);
  // Another partner's options are its own.
  EXPECT_EQ(proc120::ReadSessionSettings(1002, 1).logSize, 5000);

  // A value of another size is missing; a count outside 1..10 or a missing entry is no list.
  uint32_t four = 77;
  SaveOption("Session Manager", "Processor 1001", "Log Size", &four, 4);
  uint16_t eleven = 11, two = 2;
  SaveOption("Session Manager", "Processor 1001", "Recent object count", &eleven, 2);
  SaveOption("Session Manager", "Processor 1001", "Recent file count", &two, 2);
  DeleteOption("Session Manager", "Processor 1001", "Recent File 1");
  r = proc120::ReadSessionSettings(1001, 1);
  EXPECT_EQ(r.logSize, 5000);
  EXPECT_TRUE(r.recentObjects.empty());
  EXPECT_TRUE(r.recentFiles.empty());
}

// The find bar's record: the default asks for button 105; a saved record comes back whole; the
// older record of one-byte texts is read when the newer is missing, its texts widened; a
// record of another size is missing.
TEST(SessionOptions, TheFindRecordComesBackAndTheOlderFormIsWidened) {
  TempConfig t;
  textwin::FindData d = proc120::ReadSessionSettings(1001, 1).find;
  EXPECT_EQ(d.lastButton, 105);
  EXPECT_EQ(d.show + d.highlightAll + d.wholeNames + d.ignoreCase + d.markedOnly, 0);
  EXPECT_EQ(d.search[0], 0);

  proc120::SessionSettings s;
  s.find = {1, 1, 0, 1, 0, 107, u"⍴X", u"Y≠2"};
  proc120::SaveSessionSettings(1001, s);
  d = proc120::ReadSessionSettings(1001, 1).find;
  EXPECT_EQ(std::vector<int32_t>({d.show, d.highlightAll, d.wholeNames, d.ignoreCase, d.markedOnly, d.lastButton}),
            std::vector<int32_t>({1, 1, 0, 1, 0, 107}));
  EXPECT_EQ(std::u16string(d.search), u"⍴X");
  EXPECT_EQ(std::u16string(d.replacement), u"Y≠2");

  // The older form: the same six words and two texts of 256 one-byte APL characters.
  struct {
    int32_t words[6] = {0, 0, 1, 0, 1, 104};
    uint8_t search[256]{}, replacement[256]{};
  } old;
  const std::u16string rho = u"A⍴B", ne = u"≠";
  ASSERT_EQ(C2toC1(reinterpret_cast<const uint16_t*>(rho.data()), old.search, rho.size(), 1), 0);
  ASSERT_EQ(C2toC1(reinterpret_cast<const uint16_t*>(ne.data()), old.replacement, ne.size(), 1), 0);
  ASSERT_EQ(sizeof old, 536u);
  SaveOption("Session Manager", "Processor 1002", "Find Dialog", &old, sizeof old);
  d = proc120::ReadSessionSettings(1002, 1).find;
  EXPECT_EQ(std::vector<int32_t>({d.show, d.highlightAll, d.wholeNames, d.ignoreCase, d.markedOnly, d.lastButton}),
            std::vector<int32_t>({0, 0, 1, 0, 1, 104}));
  EXPECT_EQ(std::u16string(d.search), rho);
  EXPECT_EQ(std::u16string(d.replacement), ne);
  // A newer record of a wrong size is missing: the older one is read.
  SaveOption("Session Manager", "Processor 1002", "Find Dialog Unicode", "x", 1);
  EXPECT_EQ(std::u16string(proc120::ReadSessionSettings(1002, 1).find.search), rho);
}

std::string tempFile(const std::string& name) { return "/tmp/kalo_sesswin_" + std::to_string(getpid()) + "_" + name; }

TEST(SessionLogFile, WrittenRestoredAndTrimmedToTheLogSize) {
  std::string path = tempFile("trim.log");
  std::u16string text;
  for (int i = 0; i < 7000; ++i) text += (i ? u"\r\n" : u"") + std::u16string(u"line ") + char16_t(u'0' + i % 10);
  text += u"\r\n⍳5 𝔸";
  ASSERT_EQ(proc120::WriteLogFile(path, text), "");
  std::u16string back;
  std::string why;
  ASSERT_EQ(proc120::ReadLogFile(path, &back, &why), proc120::LogRead::kOk);
  EXPECT_EQ(back, text);
  textwin::LineStore store;
  store.SetSessionLog(true);
  store.SetMaxRecords(5000);
  EXPECT_EQ(proc120::RestoreLog(store, path), "");
  EXPECT_EQ(store.RecordCount(), 5000);
  EXPECT_EQ(store.LineText(store.LastRecord()), u"⍳5 𝔸");
  EXPECT_EQ(store.LineText(0), u"line 1");  // lines 0..2000 went; line 2001 ends in 1
  unlink(path.c_str());
  // A missing file is nothing to restore.
  EXPECT_EQ(proc120::RestoreLog(store, path), "");
}

// Each file names an encoding and breaks it; none is loaded, each is set aside whole.
TEST(SessionLogFile, ADamagedLogIsSetAsideNeverLoadedHalf) {
  const std::string cases[] = {
      std::string("\0\0\xFE\xFF\0\0\0A\0\0\0", 11),  // UTF-32 cut short
      std::string("\0\0\xFE\xFF\0\x11\0\0", 8),      // beyond U+10FFFF
      std::string("\xFF\xFE"
                  "A\0\0\xDC",
                  6),  // a lone low surrogate
      std::string("\xEF\xBB\xBF"
                  "abc\xC3(",
                  8),  // broken UTF-8
      std::string("\xEF\xBB\xBF"
                  "\xE0\x80\x80",
                  6),  // overlong UTF-8
  };
  int k = 0;
  for (const std::string& bytes : cases) {
    std::string path = tempFile("damaged" + std::to_string(k++) + ".log");
    std::ofstream(path, std::ios::binary) << bytes;
    textwin::LineStore store;
    store.SetSessionLog(true);
    std::string said = proc120::RestoreLog(store, path);
    EXPECT_NE(said.find("set aside as " + path + ".damaged"), std::string::npos) << said;
    EXPECT_EQ(store.RecordCount(), 0) << k;
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    std::ifstream aside(path + ".damaged", std::ios::binary);
    std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, bytes);
    // A second damaged file of the same name does not replace the first one set aside.
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(proc120::SetLogAside(path), path + ".damaged.2");
    unlink((path + ".damaged").c_str());
    unlink((path + ".damaged.2").c_str());
  }
}

TEST(SessionLogFile, AnUnwritableLogKeepsTheOldFileAndSaysWhy) {
  std::string path = tempFile("keep.log");
  ASSERT_EQ(proc120::WriteLogFile(path, u"old"), "");
  EXPECT_NE(proc120::WriteLogFile("/nonexistent-folder/x.log", u"new"), "");
  std::u16string back;
  std::string why;
  ASSERT_EQ(proc120::ReadLogFile(path, &back, &why), proc120::LogRead::kOk);
  EXPECT_EQ(back, u"old");
  unlink(path.c_str());
  EXPECT_EQ(proc120::LogFilePath("apl00001.log", "/home/u"), "/home/u/apl00001.log");
  EXPECT_EQ(proc120::LogFilePath("/x/y.log", "/home/u"), "/x/y.log");
}

}  // namespace
