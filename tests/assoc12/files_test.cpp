// Processor 12: files associated with names as vectors of records (text lines, fixed-width
// records, CDR items) or of elements; reading by position, rewriting in place and appending.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <kalo/cdr.h>

#include "assockit.h"

using namespace kt;

namespace {

std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// ⎕NA of name with processor 12 and the descriptor (type file format).
std::string assoc(const std::string& type, const std::string& file, const std::string& format,
                  const std::string& name = "V") {
  return "((" + quoted(type) + " " + quoted(file) + " " + quoted(format) + ") 12) ⎕NA '" + name + "'";
}

// Files in the session's folder other than those named.
std::vector<std::string> strayFiles(const AssocSession& s, std::vector<std::string> known) {
  std::vector<std::string> out;
  if (DIR* d = opendir(s.dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
    }
    closedir(d);
  }
  return out;
}

TEST(FilesAsArrays, TextLinesAreItems) {
  AssocSession s;
  PMR* pm = s.pm;
  struct Case {
    const char* content;
    const char* expr;  // must give 1
  } cases[] = {
      {"alpha\r\nbeta\ngamma", "3≡↑⍴V"},         // the last line lacks its end
      {"alpha\r\nbeta\ngamma", "V[2]≡⊂'beta'"},  // CR LF and LF alone
      {"alpha\r\nbeta\ngamma", "(↑V)≡'alpha'"},
      {"alpha\r\nbeta\ngamma", "V≡'alpha' 'beta' 'gamma'"},
      {"alpha\r\nbeta\ngamma", "(2⊃V)≡'beta'"},
      {"alpha\r\nbeta\ngamma", "(5↑V)≡'alpha' 'beta' 'gamma' '     ' '     '"},
      {"alpha\r\nbeta\ngamma", "(¯5↑V)≡'     ' '     ' 'alpha' 'beta' 'gamma'"},
      {"alpha\r\nbeta\ngamma", "(1↓V)≡'beta' 'gamma'"},
      {"alpha\r\nbeta\ngamma", "V[3 1]≡'gamma' 'alpha'"},
      // Each takes the items of the file (it took the association itself: VALUE ERROR).
      {"alpha\r\nbeta\ngamma", "(⍴¨V)≡,¨5 4 5"},
      {"alpha\r\nbeta\ngamma", "(1↓¨V)≡'lpha' 'eta' 'amma'"},
      {"alpha\r\nbeta\ngamma", "(V,¨'!')≡'alpha!' 'beta!' 'gamma!'"},
      {"one\ntwo\n\x1a", "V≡'one' 'two'"},  // Ctrl-Z ends the text
      {"one\ntwo\x1a", "V≡'one' 'two'"},
      {"", "(0=↑⍴V)^(,0)≡⍴↑V"},  // empty: the fill is an empty line
      {"x\n\n\nlast\n", "V≡(,'x') '' '' 'last'"},
  };
  int k = 0;
  for (const Case& c : cases) {
    std::string file = "t" + std::to_string(k++) + ".txt";
    writeFile(s.path(file), c.content);
    ASSERT_TRUE(holds(pm, assoc("FR", file, ""))) << c.expr;
    EXPECT_TRUE(holds(pm, c.expr)) << c.expr << " on " << c.content;
    run(pm, "⎕EX 'V'");
  }
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(FilesAsArrays, RewritingALineKeepsTheRestOfTheFile) {
  AssocSession s;
  PMR* pm = s.pm;
  writeFile(s.path("five.txt"), "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\n");
  ASSERT_EQ(chmod(s.path("five.txt").c_str(), 0640), 0);
  ASSERT_TRUE(holds(pm, assoc("FRW", "five.txt", "")));
  struct Step {
    const char* line;
    const char* file;
  } steps[] = {
      {"V[2]←⊂'a much longer second line'", "l1\r\na much longer second line\r\nl3\r\nl4\r\nl5\r\n"},
      {"V[2]←⊂,'s'", "l1\r\ns\r\nl3\r\nl4\r\nl5\r\n"},
      {"V[2]←⊂,'S'", "l1\r\nS\r\nl3\r\nl4\r\nl5\r\n"},  // same length: written in place
      {"V[5]←⊂'end'", "l1\r\nS\r\nl3\r\nl4\r\nend\r\n"},
      {"V[1 3]←'AA' 'CCC'", "AA\r\nS\r\nCCC\r\nl4\r\nend\r\n"},
      {"V[4]←⊂''", "AA\r\nS\r\nCCC\r\n\r\nend\r\n"},
      {"V←V,⊂'six'", "AA\r\nS\r\nCCC\r\n\r\nend\r\nsix\r\n"},
      {"V←V,'seven' 'eight'", "AA\r\nS\r\nCCC\r\n\r\nend\r\nsix\r\nseven\r\neight\r\n"},
  };
  for (const Step& st : steps) {
    EXPECT_EQ(tryRun(pm, st.line), 0) << st.line;
    EXPECT_EQ(readFile(s.path("five.txt")), st.file) << st.line;
  }
  EXPECT_TRUE(holds(pm, "8≡↑⍴V"));
  EXPECT_TRUE(holds(pm, "V[6 7 8]≡'six' 'seven' 'eight'"));
  // Reading after the rewrites follows the file as it is now.
  EXPECT_TRUE(holds(pm, "(3⊃V)≡'CCC'"));
  // A line of another length replaces the file by a complete copy; the copy keeps the mode.
  struct stat st;
  ASSERT_EQ(stat(s.path("five.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(strayFiles(s, {"five.txt"}), std::vector<std::string>{});
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(FilesAsArrays, AppendingCompletesAnUnendedLastLine) {
  AssocSession s;
  PMR* pm = s.pm;
  writeFile(s.path("a.txt"), "a\nb");
  writeFile(s.path("z.txt"), "a\r\n\x1a");
  ASSERT_TRUE(holds(pm, assoc("FW", "a.txt", "")));
  ASSERT_TRUE(holds(pm, assoc("FW", "z.txt", "", "Z1")));
  run(pm, "V←V,⊂,'c'");
  run(pm, "Z1←Z1,⊂,'b'");
  EXPECT_EQ(readFile(s.path("a.txt")), "a\nb\nc\n");  // the file's own line ends
  EXPECT_EQ(readFile(s.path("z.txt")), "a\r\nb\r\n");
  EXPECT_TRUE(holds(pm, "V≡,¨'abc'"));
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(FilesAsArrays, AccessLettersDecideWhatMayBeWritten) {
  AssocSession s;
  PMR* pm = s.pm;
  writeFile(s.path("r.txt"), "one\ntwo\n");
  ASSERT_TRUE(holds(pm, assoc("FR", "r.txt", "")));
  EXPECT_EQ(tryRun(pm, "V[1]←⊂'x'"), 5);  // read only: SYNTAX ERROR
  EXPECT_EQ(tryRun(pm, "V←V,⊂'x'"), 5);
  EXPECT_EQ(tryRun(pm, "V←'whole'"), 11);  // the whole variable is never assigned
  EXPECT_EQ(readFile(s.path("r.txt")), "one\ntwo\n");
  // C creates; C alone refuses a file that exists; D deletes when the name goes.
  EXPECT_TRUE(holds(pm, assoc("FC(ANYTHING)W", "new.txt", "", "N")));
  EXPECT_FALSE(holds(pm, assoc("FC", "r.txt", "", "N2")));
  EXPECT_TRUE(holds(pm, assoc("FCD", "gone.txt", "", "G")));
  EXPECT_EQ(access(s.path("gone.txt").c_str(), F_OK), 0);
  run(pm, "⎕EX 'G'");
  EXPECT_NE(access(s.path("gone.txt").c_str(), F_OK), 0);
  run(pm, "N←N,⊂'first'");
  EXPECT_EQ(readFile(s.path("new.txt")), "first\n");  // a new file ends its lines in LF
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(FilesAsArrays, DescriptorsAreChecked) {
  AssocSession s;
  PMR* pm = s.pm;
  writeFile(s.path("ten"), "0123456789");
  writeFile(s.path("f"), "x\n");
  ASSERT_EQ(mkfifo(s.path("pipe").c_str(), 0600), 0);
  struct Case {
    const char* descriptor;  // the ⎕NA left argument's first item
    const char* message;
  } cases[] = {
      {"('FR' 'missing' '')", "P12: Error opening file, rc = 2"},
      {"('FC(ANY' 'x' '')", "P12: DOMAIN ERROR in left argument type"},
      {"('FD' 'x' '')", "P12: LENGTH ERROR in left argument type"},
      {"('XR' 'f' '')", "P12: DOMAIN ERROR in left argument type"},
      {"('FQR' 'f' '')", "P12: DOMAIN ERROR in left argument type"},
      {"(2 2⍴'FR' 'f' '' '')", "P12: RANK ERROR in left argument \n"},
      {"('FR' 'f')", "P12: LENGTH ERROR in left argument \n"},
      {"('A R' 'objs' 'C1 1 *')", "P12: LENGTH ERROR in left argument format"},
      {"('FR' 'f' 'G0 1 * C1 1')", "P12: LENGTH ERROR in left argument format"},
      {"('FR' 'f' 'G0 1 * C1 3 *')", "P12: DOMAIN ERROR in left argument format"},
      {"('FR' 'f' 'Q4 1 *')", "P12: DOMAIN ERROR in left argument format"},
      {"('FR' 'f' 'I4 1 * 7')", "P12: DOMAIN ERROR in left argument format"},
      {"('FR' 'f' 'I4')", "P12: LENGTH ERROR in left argument format"},
      {"('FR' '  ' '')", "P12: LENGTH ERROR in left argument locator"},
      {"('FR' (2 2⍴'ab') '')", "P12: RANK ERROR in left argument locator"},
      {"('F RW' 'ten' 'I4 1 *')", "P12: File length does not conform to pattern"},
      {"('FR' 'ten' 'G0 1 * C1 1 3')", "P12: File length does not conform to pattern"},
      // A pipe or a folder is no file (opening the pipe waited for a writer for ever).
      {"('FR' 'pipe' '')", "P12: Error opening file, rc = 22"},
      {"('FCW' 'pipe' '')", "P12: Error opening file, rc = 22"},
      {"('FR' '.' '')", "P12: Error opening file, rc = 21"},
  };
  for (const Case& c : cases) {
    int msg = 0;
    std::string err = errText(pm, std::string("Z←(") + c.descriptor + " 12) ⎕NA 'V'", &msg);
    EXPECT_EQ(msg, 0) << c.descriptor;
    EXPECT_TRUE(holds(pm, "Z≡0")) << c.descriptor;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.descriptor << ": " << err;
  }
  EXPECT_TRUE(holds(pm, "0 0≡⎕NA 'V'"));
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(FilesAsArrays, FixedWidthRecordsAndRowsPerItem) {
  AssocSession s;
  PMR* pm = s.pm;
  writeFile(s.path("rec"), "abcdefgh");
  ASSERT_TRUE(holds(pm, assoc("FRW", "rec", "G0 1 * C1 1 4")));
  EXPECT_TRUE(holds(pm, "V≡'abcd' 'efgh'"));
  EXPECT_EQ(tryRun(pm, "V[2]←⊂'wxyz'"), 0);
  EXPECT_EQ(tryRun(pm, "V[2]←⊂'ab'"), 10);
  EXPECT_EQ(tryRun(pm, "V←V,⊂'1234'"), 0);
  EXPECT_EQ(readFile(s.path("rec")), "abcdwxyz1234");
  writeFile(s.path("rows.txt"), "a\nbb\nccc\n");
  ASSERT_TRUE(holds(pm, assoc("FRW", "rows.txt", "(G0 1 * C1 2 2 *)", "M")));
  EXPECT_TRUE(holds(pm, "2≡↑⍴M"));
  EXPECT_TRUE(holds(pm, "(1⊃M)≡2 2⍴'a bb'"));
  EXPECT_TRUE(holds(pm, "(2⊃M)≡1 3⍴'ccc'"));
  EXPECT_EQ(tryRun(pm, "M←M,⊂2 2⍴'xy'"), 10);  // the last item is not full yet
  EXPECT_EQ(tryRun(pm, "M[2]←⊂2 4⍴'dd  eeee'"), 0);
  EXPECT_EQ(readFile(s.path("rows.txt")), "a\nbb\ndd\neeee\n");
  EXPECT_EQ(tryRun(pm, "M[1]←⊂1 2⍴'zz'"), 10);  // an inner item keeps its rows
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(FilesAsArrays, SimpleFormatsAreElements) {
  AssocSession s;
  PMR* pm = s.pm;
  writeFile(s.path("c1"), "hello");
  ASSERT_TRUE(holds(pm, assoc("FW", "c1", "C1 1 *")));
  EXPECT_TRUE(holds(pm, "V≡'hello'"));
  run(pm, "V[1]←'J'");
  run(pm, "V←V,'!?'");
  EXPECT_EQ(readFile(s.path("c1")), "Jello!?");
  EXPECT_TRUE(holds(pm, "(3↑V)≡'Jel'"));
  int32_t ints[] = {7, -3, 100000};
  writeFile(s.path("i4"), std::string(reinterpret_cast<const char*>(ints), sizeof ints));
  ASSERT_TRUE(holds(pm, assoc("FW", "i4", "I4 1 *", "I")));
  EXPECT_TRUE(holds(pm, "I≡7 ¯3 100000"));
  EXPECT_TRUE(holds(pm, "(5↑I)≡7 ¯3 100000 0 0"));
  EXPECT_EQ(tryRun(pm, "I[2]←2.5"), 11);
  run(pm, "I[2]←4.0 ⋄ I←I,1 0 1");
  EXPECT_TRUE(holds(pm, "I≡7 4 100000 1 0 1"));
  writeFile(s.path("e8"), "");
  ASSERT_TRUE(holds(pm, assoc("FW", "e8", "E8 1 *", "E")));
  run(pm, "E←E,0.5 ¯2");
  EXPECT_TRUE(holds(pm, "E≡0.5 ¯2"));
  EXPECT_EQ(readFile(s.path("e8")).size(), 16u);
  const uint16_t units[] = {0x41, 0x3B1, 0x2395};
  writeFile(s.path("c2"), std::string(reinterpret_cast<const char*>(units), sizeof units));
  ASSERT_TRUE(holds(pm, assoc("FW", "c2", "C2 1 *", "U")));
  EXPECT_TRUE(holds(pm, "(⎕UCS U)≡65 945 9109"));
  run(pm, "U←U,'⍳'");
  EXPECT_TRUE(holds(pm, "(⎕UCS U)≡65 945 9109 9075"));
  EXPECT_EQ(readFile(s.path("c2")).size(), 8u);
  EXPECT_EQ(CheckHeap(pm), "");
}

// A replication is checked against the limit and the workspace before any of it is read: it was
// spelled out item by item first, which for a large count ran out of memory or never ended.
TEST(FilesAsArrays, ReplicationsAreCheckedBeforeTheyAreBuilt) {
  AssocSession s;
  PMR* pm = s.pm;
  writeFile(s.path("t"), "a\nbb\nccc\n");
  int32_t ints[] = {7, -3, 9};
  writeFile(s.path("i4"), std::string(reinterpret_cast<const char*>(ints), sizeof ints));
  ASSERT_TRUE(holds(pm, assoc("FR", "t", "")));
  ASSERT_TRUE(holds(pm, assoc("FR", "i4", "I4 1 *", "I")));
  struct Case {
    const char* line;
    int error;
  } cases[] = {
      {"Z←2147483647/V", 4},  {"Z←2147483647/I", 4}, {"Z←1 2147483647 1/V", 4}, {"Z←2000000/V", 3},
      {"Z←1 1 2000000/I", 3}, {"Z←2 0 3/V", 0},      {"Z←2 ¯1 0 3/I", 0},       {"Z←3/V", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(tryRun(pm, c.line), c.error) << c.line;
  EXPECT_TRUE(holds(pm, "(2 0 3/V)≡(,'a') (,'a') 'ccc' 'ccc' 'ccc'"));
  EXPECT_TRUE(holds(pm, "(2 ¯1 0 3/I)≡7 7 0 9 9 9"));
  EXPECT_TRUE(holds(pm, "(2/I)≡7 7 ¯3 ¯3 9 9"));
  EXPECT_TRUE(holds(pm, "(2/V)≡(,'a') (,'a') 'bb' 'bb' 'ccc' 'ccc'"));
  EXPECT_EQ(CheckHeap(pm), "");
}

// The fill of an empty file of wide records is made in the workspace: it was a text of the
// record width made in the process first, a gigabyte for the widest a descriptor can give.
TEST(FilesAsArrays, TheFillOfWideRecordsIsMadeInTheWorkspace) {
  AssocSession s;
  PMR* pm = s.pm;
  writeFile(s.path("empty"), "");
  ASSERT_TRUE(holds(pm, assoc("FR", "empty", "G0 1 * C1 1 999999999")));
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  EXPECT_EQ(tryRun(pm, "Z←↑V"), 3);
  EXPECT_EQ(tryRun(pm, "Z←2↑V"), 3);
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100 * 1024) << "kilobytes taken at the peak";
  ASSERT_TRUE(holds(pm, assoc("FR", "empty", "G0 1 * C1 1 5", "F")));
  EXPECT_TRUE(holds(pm, "(↑F)≡5⍴' '"));
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(FilesAsArrays, AFilesRoundTripArrays) {
  AssocSession s;
  PMR* pm = s.pm;
  ASSERT_TRUE(holds(pm, assoc("AWC", "objs", "")));
  run(pm, "A1←2 3⍴⍳6 ⋄ A2←'text' ⋄ A3←1 'two' (3 4⍴0.5) ⋄ A4←⊂⍳0");
  for (const char* a : {"V←V,⊂A1", "V←V,⊂A2", "V←V,⊂A3", "V←V,⊂A4"}) EXPECT_EQ(tryRun(pm, a), 0) << a;
  run(pm, "⎕EX 'V'");
  ASSERT_TRUE(holds(pm, assoc("AR", "objs", "")));
  EXPECT_TRUE(holds(pm, "V≡A1 A2 A3 A4"));
  EXPECT_TRUE(holds(pm, "(V[3]≡⊂A3)^(↑V)≡A1"));
  run(pm, "⎕EX 'V'");
  // The same items written in the network form read as the same arrays.
  std::string host = readFile(s.path("objs")), net;
  for (size_t at = 0; at < host.size();) {
    uint32_t size;
    memcpy(&size, host.data() + at + 4, 4);
    std::string item(size, '\0');
    uint32_t cap = size;
    ASSERT_EQ(aosxdcdr(CDR_FORM_NETWORK, host.data() + at, size, item.data(), &cap), CDR_OK);
    net += item.substr(0, cap);
    at += size;
  }
  writeFile(s.path("netobjs"), net);
  ASSERT_TRUE(holds(pm, assoc("AR", "netobjs", "")));
  EXPECT_TRUE(holds(pm, "V≡A1 A2 A3 A4"));
  run(pm, "⎕EX 'V'");
  // A smaller last record cuts the file; a different middle one moves the rest.
  ASSERT_TRUE(holds(pm, assoc("AW", "objs", "")));
  size_t before = readFile(s.path("objs")).size();
  run(pm, "V[4]←⊂5");
  EXPECT_LT(readFile(s.path("objs")).size(), before);
  run(pm, "V[1]←⊂100⍴'long'");
  EXPECT_TRUE(holds(pm, "V≡(100⍴'long') A2 A3 5"));
  EXPECT_EQ(strayFiles(s, {"objs", "netobjs"}), std::vector<std::string>{});
  // A damaged record is refused, not read.
  std::string bad = readFile(s.path("netobjs"));
  bad[4] = 0x7F;
  writeFile(s.path("bad"), bad);
  std::string err = errText(pm, "Z←" + assoc("AR", "bad", "", "B"));
  EXPECT_TRUE(holds(pm, "Z≡0"));
  EXPECT_NE(err.find("P12: Format invalid for APL file"), std::string::npos) << err;
  EXPECT_EQ(CheckHeap(pm), "");
}

// The bytes this process has read so far.
int64_t bytesRead() {
  std::string io = readFile("/proc/self/io");
  size_t at = io.find("rchar: ");
  return at == std::string::npos ? -1 : std::stoll(io.substr(at + 7));
}

TEST(FilesAsArrays, LargeSparseFileReadsByPosition) {
  AssocSession s;
  PMR* pm = s.pm;
  const int64_t size = int64_t(5) << 30;
  int fd = open(s.path("big").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  auto put = [&](int64_t element, int32_t v) { ASSERT_EQ(pwrite(fd, &v, 4, element * 4), 4); };
  put(0, 11);
  put((int64_t(1) << 30) + 5, 12345);
  put(size / 4 - 1, -77);
  close(fd);
  ASSERT_TRUE(holds(pm, assoc("FRW", "big", "I4 1 *")));
  int64_t before = bytesRead();
  EXPECT_TRUE(holds(pm, "(,1342177280)≡⍴V"));
  EXPECT_TRUE(holds(pm, "V[1]=11"));
  EXPECT_TRUE(holds(pm, "V[1+1073741829]=12345"));
  EXPECT_TRUE(holds(pm, "V[1342177280]=¯77"));
  EXPECT_TRUE(holds(pm, "(3↑V)≡11 0 0"));
  EXPECT_TRUE(holds(pm, "(1342177279↓V)≡,¯77"));
  run(pm, "V[1073741831]←99");
  EXPECT_TRUE(holds(pm, "V[1073741830 1073741831]≡12345 99"));
  EXPECT_LT(bytesRead() - before, int64_t(1) << 20);
  EXPECT_EQ(CheckHeap(pm), "");
}

}  // namespace
