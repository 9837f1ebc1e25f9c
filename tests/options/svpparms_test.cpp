/*
 * Checks getsvpparms() by writing parameter files, pointing KALOSVPPARMS at them and comparing the
 * return code and the SvpParms it fills. The fixture's KALOINI names a file that does not exist,
 * so the environment decides unless a test names another ini file. The cases cover values and
 * syntax, then the limits on line and list length, then where the file is looked for.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "scratch.h"
#include "svpparms.h"

namespace {

// Collects entries up to the first 0, which ends the list; a full list has its 0 at index
// SVP_NOTRACE_MAX.
std::vector<int32_t> notrace(const SvpParms& p) {
  std::vector<int32_t> v;
  for (int i = 0; i <= SVP_NOTRACE_MAX && p.notrace[i] != 0; i++) v.push_back(p.notrace[i]);
  return v;
}

class ParmFile : public ::testing::Test {
 protected:
  void SetUp() override { s.env("KALOINI", (s.dir() + "/no.ini").c_str()); }
  int read(const std::string& text) {
    s.env("KALOSVPPARMS", s.write("t.prm", text).c_str());
    return getsvpparms(&p);
  }
  Scratch s;
  SvpParms p;
};

TEST_F(ParmFile, ValuesLimitsAndSyntax) {
  // Numbers out of range are expected to be clamped, not refused: PROCS=10 gives 32 and
  // PROCS=40000 gives 32767. An empty file gives the defaults, and a repeated keyword takes its
  // last line.
  struct Case {
    const char* text;
    int rc;
    int procs, vars, maxsm, maxsv;
    std::vector<int32_t> notrace;
  } cases[] = {
      {"", 0, 100, 400, 16000000, 12000000, {1, 101, 120}},
      {"* comment\n\x1a end\nPROCS=200\nvars = 1000\nMaxSM=3000000\nmaxsv = 2000000\n",
       0,
       200,
       1000,
       3000000,
       2000000,
       {1, 101, 120}},
      {"procs = 10\nVARS=5\nMAXSM=1\nMAXSV=100\n", 0, 32, 128, 2097152, 1048576, {1, 101, 120}},
      {"PROCS=40000\nVARS=99999999999999999999999\nMAXSM=9000000000\nMAXSV=-5\n",
       0,
       32767,
       32767,
       2147483647,
       1048576,
       {1, 101, 120}},
      {"PROCS = 64 processors at most\r\nVARS  x  = 256\r\n", 0, 64, 256, 16000000, 12000000, {1, 101, 120}},
      {"NOTRACE = 7, 8 9,,10\n", 0, 100, 400, 16000000, 12000000, {7, 8, 9, 10}},
      {"NOTRACE = *\n", 0, 100, 400, 16000000, 12000000, {-1}},
      {"NOTRACE = 5 * 6\n", 0, 100, 400, 16000000, 12000000, {-1}},
      {"NOTRACE =\n", 0, 100, 400, 16000000, 12000000, {}},
      {"NOTRACE = 3\nNOTRACE = 4 5\n", 0, 100, 400, 16000000, 12000000, {4, 5}},
      {"PROCS=50\nPROCS=60", 0, 60, 400, 16000000, 12000000, {1, 101, 120}},
      {"PROCS=50\n\nVARS=200\n", 203, 50, 400, 0, 0, {}},  // a blank line
      {"PROCS 50\n", 203, 0, 0, 0, 0, {}},                 // no "="
      {"PROCESSORS=50\n", 203, 0, 0, 0, 0, {}},            // no keyword
      {" PROCS=50\n", 203, 0, 0, 0, 0, {}},
      {"PROCS=\n", 203, 0, 0, 0, 0, {}},
      {"MAXSM=16M\n", 203, 0, 0, 0, 0, {}},  // not silently 16 bytes
      {"NOTRACE = 1 x\n", 203, 0, 0, 0, 0, {}},
      {"NOTRACE = 0\n", 203, 0, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(read(c.text), c.rc);
    // For rows with an error code only the code is compared.
    if (c.rc != 0) continue;
    EXPECT_EQ(p.procs, c.procs);
    EXPECT_EQ(p.vars, c.vars);
    EXPECT_EQ(p.maxsm, c.maxsm);
    EXPECT_EQ(p.maxsv, c.maxsv);
    EXPECT_EQ(notrace(p), c.notrace);
  }
}

TEST_F(ParmFile, LongLinesAndLongLists) {
  EXPECT_EQ(read("* " + std::string(253, 'c') + "\n"), 0);  // 255 characters
  EXPECT_EQ(read("* " + std::string(254, 'c') + "\n"), 203);
  std::string many = "NOTRACE=";
  for (int i = 1; i <= 60; i++) many += std::to_string(i) + " ";
  // The text has 8 + 9×2 + 51×3 = 179 characters, so substr keeps it whole; numbers past
  // SVP_NOTRACE_MAX are expected to be dropped without an error.
  ASSERT_EQ(read(many.substr(0, 255)), 0);
  std::vector<int32_t> want;
  for (int i = 1; i <= SVP_NOTRACE_MAX; i++) want.push_back(i);
  EXPECT_EQ(notrace(p), want);
  EXPECT_EQ(p.notrace[SVP_NOTRACE_MAX], 0);
}

TEST_F(ParmFile, WhereTheFileIsFound) {
  std::string old = std::filesystem::current_path();
  ASSERT_EQ(chdir(s.dir().c_str()), 0);
  s.write("shvarproc.prm", "PROCS=33\n");
  s.write("bin/my.prm", "PROCS=44\n");
  s.env("PATH", (s.dir() + "/bin").c_str());
  s.env("KALOSVPPARMS", nullptr);
  EXPECT_EQ(getsvpparms(&p), 201);  // the default name sits only in the current directory
  s.env("KALOSVPPARMS", "my.prm");  // found on PATH
  EXPECT_EQ(getsvpparms(&p), 0);
  EXPECT_EQ(p.procs, 44);
  s.env("KALOSVPPARMS", "./shvarproc.prm");  // named with a "/": used as given
  EXPECT_EQ(getsvpparms(&p), 0);
  EXPECT_EQ(p.procs, 33);
  s.env("KALOSVPPARMS", (s.dir() + "/none.prm").c_str());
  EXPECT_EQ(getsvpparms(&p), 201);
  s.env("KALOINI", s.write("k.ini", "[Shared Variable Processor]\nSVPPARMS=my.prm\n").c_str());
  EXPECT_EQ(getsvpparms(&p), 0);  // kalo.ini over the environment
  EXPECT_EQ(p.procs, 44);
  // Root can read a file whatever its mode, so 204 can only be provoked as another user.
  if (geteuid() != 0) {
    std::string locked = s.write("locked.prm", "PROCS=55\n");
    chmod(locked.c_str(), 0);
    // The ini file's SVPPARMS would win over the variable set next, so it is taken out first.
    s.env("KALOINI", (s.dir() + "/no.ini").c_str());
    s.env("KALOSVPPARMS", locked.c_str());
    EXPECT_EQ(getsvpparms(&p), 204);
  }
  // Scratch restores the environment but not the working directory, which it is about to delete.
  ASSERT_EQ(chdir(old.c_str()), 0);
}

}  // namespace
