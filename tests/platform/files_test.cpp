// Whole files of the configuration stores: bounded reads that refuse what is no regular file,
// and replacement through a temporary that never stays behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plat_files.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/kalo_files_XXXXXX";
    path = mkdtemp(t) ? t : "";
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(WholeFiles, ReadsAreBoundedAndTakeOnlyRegularFiles) {
  TempDir d;
  ASSERT_FALSE(d.path.empty());
  std::string file = d.path + "/value", link = d.path + "/link";
  ASSERT_TRUE(plat::replace_file(d.path + "/.tmp", file, "abcd", 4));
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  struct Case {
    std::string path;
    size_t cap;
    bool noFollow;
    bool read;
  } cases[] = {
      {file, 4, false, true},
      {file, 3, false, false},  // larger than the bound
      {link, 4, false, true},
      {link, 4, true, false},           // a link, refused when asked
      {d.path, 1 << 20, false, false},  // a directory
      {d.path + "/none", 4, false, false},
  };
  for (const Case& c : cases) {
    std::string s;
    std::vector<uint8_t> v;
    EXPECT_EQ(plat::read_whole_file(c.path, c.cap, c.noFollow, s), c.read) << c.path << " cap " << c.cap;
    EXPECT_EQ(plat::read_whole_file(c.path, c.cap, c.noFollow, v), c.read) << c.path << " cap " << c.cap;
    if (c.read) {
      EXPECT_EQ(s, "abcd");
      EXPECT_EQ(v, (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
    }
  }
}

TEST(WholeFiles, ReplacementLeavesNoTemporaryAndDirectoriesAreMadeWithTheirParents) {
  TempDir d;
  ASSERT_FALSE(d.path.empty());
  std::string dir = d.path + "/a/b/c";
  ASSERT_TRUE(plat::make_dirs(dir));
  EXPECT_TRUE(plat::make_dirs(dir));  // already there
  std::string file = dir + "/v", temp = dir + "/.tmp-v";
  ASSERT_TRUE(plat::replace_file(temp, file, "old", 3));
  ASSERT_TRUE(plat::replace_file(temp, file, "newer", 5));
  std::string s;
  ASSERT_TRUE(plat::read_whole_file(file, 100, true, s));
  EXPECT_EQ(s, "newer");
  EXPECT_FALSE(fs::exists(temp));
  // A temporary that cannot be made leaves the old file.
  EXPECT_FALSE(plat::replace_file(d.path + "/none/.tmp", file, "lost", 4));
  ASSERT_TRUE(plat::read_whole_file(file, 100, true, s));
  EXPECT_EQ(s, "newer");
  // A file where a directory should go is no directory.
  EXPECT_FALSE(plat::make_dirs(file + "/below"));
}

}  // namespace
