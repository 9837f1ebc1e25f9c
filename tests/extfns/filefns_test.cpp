// File functions in a temporary directory: reading, writing and removing, status items, and
// deletion to a trash redirected into the same directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "extfns.h"
#include "exthost.h"

using namespace xt;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path, old;
  TempDir() {
    char tmpl[] = "/tmp/extfnsXXXXXX";
    path = mkdtemp(tmpl);
    old = fs::current_path();
    fs::current_path(path);
    setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
  }
  ~TempDir() {
    fs::current_path(old);
    fs::remove_all(path);
  }
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(path / name, std::ios::binary) << bytes;
  }
  std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TEST(FileFunctions, ReadWriteAndRemove) {
  Host h;
  TempDir t;
  std::string bytes("line one\r\nline two\n\0\xff", 21);
  t.write("in.bin", bytes);
  ASSERT_EQ(h.run(FileRead, "", "'  in.bin  '"), 0);  // blanks at both ends are trimmed
  EXPECT_EQ(h.chars(h.result()), bytes);
  h.free(h.result());
  EXPECT_TRUE(h.gives(FileRead, "", "'missing.txt'", "2"));  // ENOENT as a number
  // Writing: bytes as they are, empty text makes an empty file.
  EXPECT_TRUE(h.gives(FileRead, "'a',(⎕UCS 13 10),'b'", "'out.txt'", "0"));
  EXPECT_EQ(t.read(t.path / "out.txt"), "a\r\nb");
  EXPECT_TRUE(h.gives(FileRead, "''", "'empty.txt'", "0"));
  EXPECT_TRUE(fs::exists(t.path / "empty.txt"));
  EXPECT_EQ(fs::file_size(t.path / "empty.txt"), 0u);
  EXPECT_TRUE(h.gives(FileRead, "'x'", "'nodir/out.txt'", std::to_string(ENOENT)));
  // Removing with an empty array that is not of characters.
  EXPECT_TRUE(h.gives(FileRead, "⍳0", "'out.txt'", "0"));
  EXPECT_FALSE(fs::exists(t.path / "out.txt"));
  EXPECT_TRUE(h.gives(FileRead, "⍳0", "'out.txt'", "¯1"));
  EXPECT_EQ(h.run(FileRead, "1 2", "'out.txt'"), 11);
  // A name beyond the code page reaches the disk as UTF-8.
  EXPECT_TRUE(h.gives(FileRead, "'wide'", "'w',⎕UCS 9786", "0"));
  EXPECT_EQ(t.read(t.path / "w\xE2\x98\xBA"), "wide");
  // Name checks.
  EXPECT_EQ(h.run(FileRead, "", "261⍴'a'"), 10);
  EXPECT_TRUE(h.gives(FileRead, "", "'  ',(260⍴'a'),'  '", std::to_string(ENAMETOOLONG)));
  EXPECT_EQ(h.run(FileRead, "", "2 3⍴'a'"), 9);
  EXPECT_EQ(h.run(FileRead, "", "1 2"), 11);
  EXPECT_EQ(h.heap(), "");
}

TEST(FileFunctions, StatusItems) {
  Host h;
  TempDir t;
  t.write("f.txt", "12345");
  ASSERT_EQ(h.run(FileStat, "", "'f.txt'"), 0);
  int32_t r = h.result();
  struct stat st;
  ASSERT_EQ(stat((t.path / "f.txt").c_str(), &st), 0);
  EXPECT_EQ(h.obj(r)->nelm, 11);
  auto item = [&](int i) {
    int32_t ri;
    memcpy(&ri, h.obj(r)->data() + 4 * (i - 1), 4);
    return ri;
  };
  EXPECT_TRUE(h.same(item(8), "5"));
  EXPECT_TRUE(h.same(item(4), std::to_string(st.st_nlink)));
  EXPECT_TRUE(h.same(item(2), std::to_string(st.st_ino)));
  EXPECT_TRUE(h.same(item(5), std::to_string(st.st_uid)));
  EXPECT_EQ(h.obj(item(3))->data()[0] & 0xC0, 0x80);  // a regular file
  h.free(r);
  // The mode item: the directory bit is the second of sixteen.
  ASSERT_EQ(h.run(FileStat, "", "'.'"), 0);
  r = h.result();
  MEntry* v = h.obj(r);
  int32_t mode;
  memcpy(&mode, v->data() + 8, 4);
  MEntry* m = h.obj(mode);
  ASSERT_EQ(m->nelm, 16);
  EXPECT_EQ(m->data()[0] & 0x40, 0x40);
  EXPECT_EQ(m->data()[0] & 0x80, 0);
  int32_t mtime;
  memcpy(&mtime, v->data() + 36, 4);
  MEntry* tm = h.obj(mtime);
  ASSERT_EQ(tm->nelm, 7);
  EXPECT_GE(reinterpret_cast<int32_t*>(tm->data())[0], 2020);
  h.free(r);
  // Sizes beyond 32 bits stay exact (a sparse file takes no room).
  fs::resize_file(t.path / "f.txt", 5368709121ull);
  ASSERT_EQ(h.run(FileStat, "", "'f.txt'"), 0);
  r = h.result();
  EXPECT_TRUE(h.same(item(8), "5368709121"));
  h.free(r);
  EXPECT_TRUE(h.gives(FileStat, "", "'missing'", "2"));
  EXPECT_EQ(h.run(FileStat, "'x'", "'f.txt'"), 8);
  EXPECT_EQ(h.heap(), "");
}

TEST(FileFunctions, DeletionGoesToTheTrash) {
  Host h;
  TempDir t;
  t.write("a1.tmp", "one");
  t.write("a2.tmp", "two");
  t.write("keep.txt", "keep");
  EXPECT_TRUE(h.gives(FileDelete, "", "'a*.tmp'", "0"));
  EXPECT_FALSE(fs::exists(t.path / "a1.tmp"));
  EXPECT_FALSE(fs::exists(t.path / "a2.tmp"));
  EXPECT_TRUE(fs::exists(t.path / "keep.txt"));
  fs::path trash = t.path / "data" / "Trash";
  EXPECT_EQ(t.read(trash / "files" / "a1.tmp"), "one");
  std::string info = t.read(trash / "info" / "a2.tmp.trashinfo");
  EXPECT_NE(info.find("[Trash Info]\nPath=" + (t.path / "a2.tmp").string() + "\nDeletionDate="), std::string::npos);
  // A second file of the same name does not overwrite the first in the trash.
  t.write("a1.tmp", "again");
  EXPECT_TRUE(h.gives(FileDelete, "", quoted((t.path / "a1.tmp").string()), "0"));
  EXPECT_EQ(t.read(trash / "files" / "a1.tmp"), "one");
  EXPECT_EQ(t.read(trash / "files" / "a1.tmp.2"), "again");
  EXPECT_TRUE(h.gives(FileDelete, "", "'nothing*.x'", std::to_string(ENOENT)));
  EXPECT_EQ(h.run(FileDelete, "'x'", "'keep.txt'"), 8);
  EXPECT_EQ(h.heap(), "");
}
