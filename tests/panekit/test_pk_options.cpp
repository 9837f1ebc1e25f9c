// The options store: exact-length reads that never half-fill the caller's buffer, sections and
// subsections as nested keys, the once-per-process migration of the 1.0 tree, and colour rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kalo/charcodes.h"
#include "kalo/panekit.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a configuration directory of its own.
struct OptionsStore : ::testing::Test {
  fs::path home;
  void SetUp() override {
    home = fs::temp_directory_path() / ("kalo-pk-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    kalo::pk::resetOptionsMigrated();
  }
  void TearDown() override { fs::remove_all(home); }
  void put(const std::string& rel, const std::string& bytes) {
    fs::path p = home / "kalo" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
};

TEST_F(OptionsStore, ReadsSucceedOnlyAtTheStoredLength) {
  int32_t word = 0x01020304;
  ASSERT_EQ(SaveOption("Session Manager", "", "Word", &word, 4), 0);
  int16_t half = 7;
  ASSERT_EQ(SaveOption("Session Manager", nullptr, "Half", &half, 2), 0);
  EXPECT_TRUE(fs::is_regular_file(home / "kalo/2.0/Session Manager/Word"));  // no subsection level
  struct Case {
    const char* name;
    uint32_t asked;
    int rc;
    uint32_t reported;
  } cases[] = {
      {"Word", 4, 0, 4},
      {"Half", 4, 1, 2},  // shorter than asked: not found, the stored size reported
      {"Word", 2, 1, 4},  // longer than the buffer
      {"Missing", 4, 1, 4},
  };
  for (auto& c : cases) {
    uint8_t buf[8];
    memset(buf, 0xAA, sizeof buf);
    uint32_t len = c.asked;
    EXPECT_EQ(ReadOption("Session Manager", "", c.name, buf, &len), c.rc) << c.name;
    EXPECT_EQ(len, c.reported) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(memcmp(buf, &word, 4), 0);
    } else {
      for (uint8_t b : buf) EXPECT_EQ(b, 0xAA) << c.name << ": the buffer was written";
    }
  }
  DeleteOption("Session Manager", "", "Word");
  uint32_t len = 4;
  EXPECT_EQ(ReadOption("Session Manager", "", "Word", &word, &len), 1);
}

TEST_F(OptionsStore, SubsectionsNestAndNamesStayInsideTheTree) {
  uint32_t v = 5;
  ASSERT_EQ(SaveOption("Keyboard Handler", "User Layouts\\Mine", "a/b", &v, 4), 0);
  EXPECT_TRUE(fs::is_regular_file(home / "kalo/2.0/Keyboard Handler/User Layouts/Mine/a%2Fb"));
  ASSERT_EQ(SaveOption("..", "..", "x", &v, 4), 0);
  EXPECT_TRUE(fs::is_regular_file(home / "kalo/2.0/%2E%2E/%2E%2E/x"));
  uint32_t len = 4, got = 0;
  EXPECT_EQ(ReadOption("Keyboard Handler", "User Layouts\\Mine", "a/b", &got, &len), 0);
  EXPECT_EQ(got, 5u);
  // Names that need escaping land in exactly these files, in the APL code page's UTF-8.
  uint8_t rho = 0;
  uint16_t rhoWide = u'⍴';
  C2toC1(&rhoWide, &rho, 1, 1);
  struct Named {
    std::string name;
    const char* file;
  } const named[] = {
      {"100%", "100%25"}, {".", "%2E"}, {".hidden", ".hidden"}, {std::string("x") + char(rho), "x\xE2\x8D\xB4"},
      {"%2F", "%252F"},
  };
  for (const auto& n : named) {
    uint32_t value = 9;
    ASSERT_EQ(SaveOption("Names", "", n.name.c_str(), &value, 4), 0) << n.file;
    EXPECT_TRUE(fs::is_regular_file(home / "kalo/2.0/Names" / n.file)) << n.file;
    uint32_t length = 4, back = 0;
    EXPECT_EQ(ReadOption("Names", "", n.name.c_str(), &back, &length), 0) << n.file;
    EXPECT_EQ(back, 9u) << n.file;
  }
  // The design's key path holds 255 bytes; longer ones are refused rather than cut.
  std::string longSection(240, 'S');
  EXPECT_EQ(SaveOption(longSection.c_str(), "", "x", &v, 4), 1);
  // Any bytes, of any length, round-trip.
  std::string blob(1000, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = char(i * 7);
  ASSERT_EQ(SaveOption("Printer", "", "Setup", blob.data(), uint32_t(blob.size())), 0);
  std::string back(1000, ' ');
  len = 1000;
  EXPECT_EQ(ReadOption("Printer", "", "Setup", back.data(), &len), 0);
  EXPECT_EQ(back, blob);
}

TEST_F(OptionsStore, TheFirstMissReadsThe10TreeOnceAndKeeps20Values) {
  put("1.0/Session Manager/Underline URLs", std::string("\1\0\0\0", 4));
  put("1.0/Session Manager/Kept", std::string("\1\0\0\0", 4));
  put("1.0/Keyboard Handler/User Layouts/Mine/Layout", "abc");
  put("2.0/Session Manager/Kept", std::string("\2\0\0\0", 4));
  int32_t v = 0;
  uint32_t len = 4;
  EXPECT_EQ(ReadOption("Session Manager", "", "Underline URLs", &v, &len), 0);
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(fs::is_regular_file(home / "kalo/2.0/Keyboard Handler/User Layouts/Mine/Layout"));
  len = 4;
  EXPECT_EQ(ReadOption("Session Manager", "", "Kept", &v, &len), 0);
  EXPECT_EQ(v, 2);  // present in both: the 2.0 bytes stay
  // A later miss in the same process does not copy again.
  put("1.0/Session Manager/Late", std::string("\3\0\0\0", 4));
  len = 4;
  EXPECT_EQ(ReadOption("Session Manager", "", "Late", &v, &len), 1);
  EXPECT_FALSE(fs::exists(home / "kalo/2.0/Session Manager/Late"));
  MigrateOptions("Session Manager");
  EXPECT_TRUE(fs::exists(home / "kalo/2.0/Session Manager/Late"));
}

TEST_F(OptionsStore, ColourRowsKeepDefaultsForMissingValues) {
  ColorRow rows[] = {{"Window", 0x111111, 9, 0x999999}, {"Text", 0x222222, 9, 0x333333}, {nullptr, 0, 0, 0}};
  int32_t print = 0;
  ReadColors("Session Manager", "Log", rows, &print);
  EXPECT_EQ(rows[0].reverse, 0u);  // the base colour has no reverse
  EXPECT_EQ(rows[1].color, 0x222222u);
  EXPECT_EQ(rows[1].reverse, 0x333333u);
  EXPECT_EQ(print, 1);
  rows[0].color = 0xABCDEF;
  rows[1].color = 0x123456;
  rows[1].reverse = 0x654321;
  print = 0;
  SaveColors("Session Manager", "Log", rows, &print, 1);  // the base colour is inherited: not stored
  EXPECT_FALSE(fs::exists(home / "kalo/2.0/Session Manager/Log/Colors\\Window"));
  ColorRow again[] = {{"Window", 7, 0, 7}, {"Text", 0, 0, 0}, {nullptr, 0, 0, 0}};
  int32_t p2 = 5;
  ReadColors("Session Manager", "Log", again, &p2);
  EXPECT_EQ(again[0].color, 7u);
  EXPECT_EQ(again[1].color, 0x123456u);
  EXPECT_EQ(again[1].reverse, 0x654321u);
  EXPECT_EQ(again[1].spare, 0u);
  EXPECT_EQ(p2, 0);
}

TEST(Text, UnicodeToAplMarksCharactersWithoutACode) {
  const uint16_t ok[] = {u'A', 0x2373, u' '}, bad[] = {u'A', 0x4E00};
  uint8_t out[3];
  EXPECT_EQ(UnicodeToApl(out, ok, 3), 0);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(UnicodeToApl(out, bad, 2), 1);
  EXPECT_EQ(out[1], 0xF9);
}

}  // namespace
