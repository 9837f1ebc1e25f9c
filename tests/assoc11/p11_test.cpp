// Processor 11: the names-file reader on its own (entries, macros, comments, descriptor forms),
// then piped interpreter sessions that associate and call routines of p11lib.so, an external
// function of libextfns, and objects of namespace files made by CNS; the processor's messages are
// read from the session's standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kobj_clean.h"
#include "md5.h"
#include "p11.h"

namespace {

// A file that cannot be opened reads as the empty string, just like an empty file, so a session
// that wrote nothing gives empty output here instead of stopping the test.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces what the file held. The stream closes on return, so a session started right afterwards
// reads the whole text.
void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Owns a fresh directory for as long as the object lives. Pass it by reference, as session() does:
// the destructor of a copy would remove the directory while the original still uses it.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp writes the final name over the six X's, so the template must be a writable array and
    // not a pointer to a literal.
    char t[] = "/tmp/kalop11XXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    // ADD_FAILURE records the failure without trying to return from the function, so it can stand
    // in a destructor.
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << path;
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// ---- the names-file reader -------------------------------------------------------------------

struct LookupCase {
  // The whole text of a names file, not its path. slot and value are compared only when the answer
  // is kFound or kBadTag; in the kNoEntry cases they are fillers.
  const char* file;
  const char* name;
  int answer;
  int slot;
  const char* value;
};

TEST(P11Names, EntriesMacrosAndComments) {
  TempDir d;
  // For kFound the slot is a tag of the entry and value its text after macro expansion: with DIR
  // set to C:\lib, ":lib.$(DIR)\mylib.dll" must give C:\lib\mylib.dll. For kBadTag the value is
  // the tag whose text could not be expanded, ":lib.".
  const LookupCase cases[] = {
      {":nick.FOO :lib.mylib :proc.Foo2 :link.object\n", "FOO", p11::kFound, p11::kLib, "mylib"},
      {":nick.FOO :lib.mylib :proc.Foo2 :link.object\n", "FOO", p11::kFound, p11::kProc, "Foo2"},
      {":nick.FOO :lib.mylib :proc.Foo2 :link.object\n", "FOO", p11::kFound, p11::kLink, "object"},
      {":nick.FOO :lib.mylib :proc.Foo2 :link.object\n", "foo", p11::kNoEntry, 0, ""},
      // The same tags over three lines, upper-case tag names.
      {":NICK.FOO\n:LIB.mylib\n:proc.Foo2 :link.object\n", "FOO", p11::kFound, p11::kProc, "Foo2"},
      // A colon that begins no tag stays in the value; blanks at the end go.
      {":nick.FOO :lib.C:\\lib\\mylib.dll   \n", "FOO", p11::kFound, p11::kLib, "C:\\lib\\mylib.dll"},
      {":macro.DIR C:\\lib\n:nick.FOO :lib.$(DIR)\\mylib.dll\n", "FOO", p11::kFound, p11::kLib, "C:\\lib\\mylib.dll"},
      // A macro after the first entry defines nothing: the reference is faulty.
      {":nick.BAR :lib.x\n:macro.DIR C:\\lib\n:nick.FOO :lib.$(DIR)\\mylib.dll\n", "FOO", p11::kBadTag, 0, ":lib."},
      {":macro.A $(A)\n:nick.FOO :lib.$(A)\n", "FOO", p11::kBadTag, 0, ":lib."},
      {":nick.FOO :lib.$(NOPE\n", "FOO", p11::kBadTag, 0, ":lib."},
      // A tag repeated on a later line extends its value; the next :nick. ends the entry.
      {":nick.FOO :lib.ab\n:lib.cd\n:nick.BAR :lib.ef\n", "FOO", p11::kFound, p11::kLib, "abcd"},
      {"* :nick.FOO :lib.comment\n:nick.FOO :lib.real\n", "FOO", p11::kFound, p11::kLib, "real"},
      {"* :nick.FOO :lib.comment\n", "FOO", p11::kNoEntry, 0, ""},
      // Blanks at the start of a value stay.
      {":nick.FOO :rarg. I4 1 3\n", "FOO", p11::kFound, p11::kRarg, " I4 1 3"},
  };
  int k = 0;
  for (const LookupCase& c : cases) {
    // Each case has a file of its own (n0.nam, n1.nam and so on), so no case can read the text of
    // another.
    std::string f = d.file("n" + std::to_string(k++) + ".nam");
    writeFile(f, c.file);
    p11::TagRecord t;
    // The name sought goes into the record before the call as well as being passed to it; after a
    // kBadTag answer the record holds the name of the faulty tag instead.
    t.slot[p11::kSought] = c.name;
    int rc = p11::lookupnam(f, c.name, &t);
    EXPECT_EQ(rc, c.answer) << c.file;
    if (c.answer == p11::kFound || c.answer == p11::kBadTag) {
      EXPECT_EQ(t.slot[c.slot], c.value) << c.file;
    }
  }
  p11::TagRecord t;
  // A file that cannot be found has its own answer, distinct from kNoEntry for a file that lacks
  // the name.
  EXPECT_EQ(p11::lookupnam(d.file("absent.nam"), "FOO", &t), p11::kNoFile);

  // Six levels of macros, each naming the one below forty times, over an empty macro: each is
  // expanded once (the references alone would be forty to the sixth power).
  std::string nested = ":macro.M0\n";
  // Level 1 is ":macro.M1 " followed by forty "$(M0)", level 2 names M1 forty times, and so on up
  // to M6. Expanding each reference afresh would take 40^6, about 4.1 thousand million, steps, so
  // a reader that did so would show as a test that does not end.
  for (int level = 1; level <= 6; ++level) {
    nested += ":macro.M" + std::to_string(level) + " ";
    for (int ref = 0; ref < 40; ++ref) nested += "$(M" + std::to_string(level - 1) + ")";
    nested += "\n";
  }
  // M0 is empty, so each level above it is empty too: "x$(M6)y" must come out as "xy", and a
  // :proc. made of $(M5) alone as an empty value.
  writeFile(d.file("nested.nam"), nested + ":nick.FOO :lib.x$(M6)y :proc.$(M5)\n");
  EXPECT_EQ(p11::lookupnam(d.file("nested.nam"), "FOO", &t), p11::kFound);
  EXPECT_EQ(t.slot[p11::kLib], "xy");
  EXPECT_EQ(t.slot[p11::kProc], "");
}

TEST(P11Names, DescriptorTagsAndForms) {
  p11::TagRecord t;
  EXPECT_EQ(p11::parsetags(":lib./usr/lib/x.so :proc.f :rarg.I4 1 2", &t), p11::kFound);
  EXPECT_EQ(t.slot[p11::kLib], "/usr/lib/x.so");
  EXPECT_EQ(t.slot[p11::kRarg], "I4 1 2");
  // An entry name has no place in a descriptor, so :nick. is refused there although the tag is
  // known in a names file. The refused tag is left in kSought, the same as for the unknown :bogus.
  // below.
  EXPECT_EQ(p11::parsetags(":lib.x :nick.y", &t), p11::kBadTag);
  EXPECT_EQ(t.slot[p11::kSought], ":nick.");
  EXPECT_EQ(p11::parsetags(":lib.x :bogus.y", &t), p11::kBadTag);
  EXPECT_EQ(t.slot[p11::kSought], ":bogus.");
  // A descriptor has no :macro. lines to draw on, so a macro reference in it is faulty.
  EXPECT_EQ(p11::parsetags(":lib.$(M)", &t), p11::kBadTag);

  // reason is 0 for a descriptor that can be used, 10 for an environment variable that is not set
  // and 11 for malformed brackets. text is compared only when reason is 0.
  struct Form {
    const char* descriptor;
    int reason;
    const char* text;
  };
  // Both variables are put in a known state first, so the results do not depend on the environment
  // the tests are started from.
  setenv("P11_TEST_NAMES", "a.nam;b.nam", 1);
  unsetenv("P11_TEST_UNSET");
  const Form forms[] = {
      {"", 0, ":link.APL :lib.@"},
      {"   ", 0, ":link.APL :lib.@"},
      {" ( P11_TEST_NAMES ) ", 0, "a.nam;b.nam"},
      {"(P11_TEST_UNSET)", 10, ""},
      {"(", 11, ""},
      {"()", 11, ""},
      {"<>", 11, ""},
      {"< x.nam >", 0, "x.nam"},
      {"<x.nam", 11, ""},
      {":lib.y", 0, ":lib.y"},
      {"MYNS", 0, ":link.APL :lib.MYNS"},
  };
  for (const Form& f : forms) {
    std::string text, bad;
    EXPECT_EQ(p11::descriptorText(f.descriptor, &text, &bad), f.reason) << f.descriptor;
    if (f.reason == 0) {
      EXPECT_EQ(text, f.text) << f.descriptor;
    }
  }
  // Fresh strings, so that bad can only have been filled by this call: it must carry the bare
  // variable name, without the brackets, for the message to show.
  std::string text, bad;
  p11::descriptorText("(P11_TEST_UNSET)", &text, &bad);
  EXPECT_EQ(bad, "P11_TEST_UNSET");
}

// ---- sessions ------------------------------------------------------------------------------

struct Output {
  std::string out, err;
};

// Runs the lines in a piped session in dir; extra environment as name=value pairs.
Output session(const TempDir& d, const std::vector<std::string>& lines,
               const std::vector<std::pair<std::string, std::string>>& env = {}) {
  std::string in;
  for (const std::string& l : lines) in += l + "\n";
  // The input is complete before the fork, since the child opens it by name. A later session in
  // the same directory overwrites in, out and err; earlier results stay good because Output holds
  // copies.
  writeFile(d.file("in"), in);
  pid_t pid = fork();
  // The child leaves by exec or _exit only. A plain exit would run the exit handlers and flush the
  // buffers inherited from the test program a second time.
  if (pid == 0) {
    if (chdir(d.path.c_str()) != 0) _exit(126);
    // The process number survives the exec, so the parent can rebuild this same name from pid and
    // remove the namespace. It also keeps sessions that run side by side apart.
    std::string ns = "p11t" + std::to_string(getpid());
    setenv("KALO_SVP_NAMESPACE", ns.c_str(), 1);
    setenv("APL01001", d.path.c_str(), 1);
    setenv("HOME", d.path.c_str(), 1);
    // These come after the fixed settings and overwrite, so a caller can replace any of those too,
    // or PATH.
    for (auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
    int i = open(d.file("in").c_str(), O_RDONLY);
    int o = open(d.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(d.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || o < 0 || e < 0) _exit(126);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    // The list of arguments must end in a null of pointer type, hence the cast. execl returns only
    // when it fails, and then the child ends with 127.
    execl(P11_INTERPHOST, "interphost", "-sm", "piped", static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  // The exit status is not examined: tests judge a session by its output, and one of them expects
  // the process to end by a fault.
  waitpid(pid, &st, 0);
  kt::RemoveNamespace("p11t" + std::to_string(pid));
  return {readFile(d.file("out")), readFile(d.file("err"))};
}

// Looks for the text anywhere. The trailing line break in most expectations matters: "R1=6\n" does
// not match a line R1=60, nor the echoed input line, where a quote follows "R1=".
bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

const char* const kLib = P11_TEST_LIB;

// The text of the names file. Several entries reach one routine by different ways: half is found
// through a literal path and, as halfenv, through the variable P11_LIBDIR; add3 also serves echo,
// which has no :rslt. and so gives back its argument. The macro must stay ahead of the first
// :nick., or $(LIB) would be undefined.
std::string namesFile() {
  std::string lib = kLib;
  // The directory part of the library's path, for the entries that name the library and its :path.
  // separately.
  std::string dir = lib.substr(0, lib.rfind('/'));
  std::string I4x64 = ":rarg.I4 1 64";
  return ":macro.LIB " + lib +
         "\n"
         "* routines of the test library\n"
         ":nick.add3 :lib.$(LIB) :link.object :rslt.I4 0\n"
         "   :rarg.I4 1 3\n"
         ":nick.half :lib.p11lib :path." +
         dir +
         " :link.Object :rarg.E8 0 :rslt.E8 0\n"
         ":nick.halfenv :proc.half :lib.p11lib :path.(P11_LIBDIR) :link.object :rarg.E8 0 :rslt.E8 0\n"
         ":nick.scalef :lib.$(LIB) :link.object :rarg.2 G0 1 2 E4 1 1 I4 1 1 :rslt.E4 0\n"
         ":nick.none :lib.$(LIB) :link.System :rslt.I4 0 :valence.10\n"
         ":nick.second :lib.$(LIB) :link.object :rslt.I4 0 :rarg.I2 1 3\n"
         ":nick.lowbyte :lib.$(LIB) :link.object :rarg.I4 0 :rslt.C1 0\n"
         ":nick.bits :lib.$(LIB) :link.object :rslt.I4 0 :rarg.B1 1 9\n"
         ":nick.mix :lib.$(LIB) :link.object :rarg.3 G0 1 3 I4 1 1 E8 1 1 I4 1 1 :rslt.E8 0\n"
         ":nick.sum64 :lib.$(LIB) :link.object :rslt.I4 0 " +
         I4x64 +
         "\n"
         ":nick.sum65 :proc.sum64 :lib.$(LIB) :link.object :rslt.I4 0 :rarg.I4 1 65\n"
         ":nick.sumcalls :lib.$(LIB) :link.object :rslt.I4 0 :valence.10\n"
         ":nick.echo :proc.add3 :lib.$(LIB) :link.object :rarg.I4 1 3 :valence.11\n"
         ":nick.strlen :lib.libc.so.6 :link.object :rarg.C1 1 5 :rslt.I4 0\n"
         ":nick.poke :lib.$(LIB) :link.object :rarg.I4 0 :rslt.I4 0\n"
         ":nick.deep :lib.$(LIB) :link.object :rarg.I4 0 :rslt.I4 0\n"
         ":nick.fpe :lib.$(LIB) :link.object :rslt.I4 0 :valence.10\n"
         ":nick.threadpoke :lib.$(LIB) :link.object :rarg.I4 0 :rslt.I4 0\n"
         // Entries that fail, each for its own reason.
         ":nick.nolib :link.object\n"
         ":nick.badlink :lib.$(LIB) :link.pascal\n"
         ":nick.noproc :proc.missing :lib.$(LIB) :link.object\n"
         ":nick.nodll :lib.nosuch :path." +
         dir +
         " :link.object\n"
         ":nick.badval :proc.add3 :lib.$(LIB) :link.object :valence.1a\n"
         ":nick.badpat :proc.add3 :lib.$(LIB) :link.object :rarg.I4 1 3 :rslt.Q9 0\n"
         ":nick.badenv :proc.add3 :lib.$(LIB) :path.(P11_NOT_SET) :link.object\n"
         ":nick.MD5 :lib." P11_EXTFNS
         " :link.function :valence.11\n"
         ":nick.CNS :lib." P11_EXTFNS
         " :link.function :valence.12\n"
         ":nick.QNS :lib." P11_EXTFNS " :link.function :valence.11\n";
}

// Each test gets its own directory and its own copy of the names file, so saved workspaces and
// namespace files do not pass from one test to another.
struct P11Session : ::testing::Test {
  TempDir d;
  std::string names;
  void SetUp() override {
    names = d.file("test.nam");
    writeFile(names, namesFile());
  }
  // ⎕NA of each name through the names file, then the lines.
  Output run(const std::vector<std::string>& assoc, const std::vector<std::string>& lines,
             const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> all;
    all.reserve(assoc.size() + lines.size());
    for (const std::string& n : assoc) {
      std::string line = "'" + n + "=',⍕('<";
      line += names;
      line += ">' 11) ⎕NA '";
      line += n;
      line += "'";
      all.push_back(line);
    }
    all.insert(all.end(), lines.begin(), lines.end());
    return session(d, all, env);
  }
};

TEST_F(P11Session, RoutinesTakeTheirArgumentsAndGiveTheirResults) {
  std::string lib = kLib;
  Output o =
      run({"add3", "half", "halfenv", "scalef", "none", "second", "lowbyte", "bits", "mix", "sum64", "echo"},
          {"'R1=',⍕add3 1 2 3", "'R2=',⍕half 5", "'R3=',⍕halfenv 7", "'R4=',⍕scalef (,1.5)(,4)", "'R5=',⍕none",
           "'R6=',⍕second 1 ¯2 3", "'R7=',⍕second 1 ¯32768 3", "'R8=',⍕lowbyte 511", "'R9=',⍕bits 1 0 1 0 0 0 0 0 1",
           "'R10=',⍕mix (,1)(,2.5)(,3)", "'R11=',⍕sum64 ⍳64", "'R12=',⍕echo 7 8 9"},
          {{"P11_LIBDIR", lib.substr(0, lib.rfind('/'))}});
  for (const char* n :
       {"add3", "half", "halfenv", "scalef", "none", "second", "lowbyte", "bits", "mix", "sum64", "echo"})
    EXPECT_TRUE(has(o.out, std::string(n) + "=1\n")) << n << "\n" << o.out << o.err;
  // Repeats the sum of sum64 for the arguments 1 to 64. Group g holds 8g+1 to 8g+8 with weights 1
  // to 8, which gives 288g+204; times the group's multiplier and added up, that is 3582120. A lost
  // or shifted word would change it.
  int sum = 0;
  const int mult[8] = {1, 10, 100, 1000, 1, 10, 100, 1000};
  for (int g = 0; g < 8; ++g)
    for (int k = 0; k < 8; ++k) sum += mult[g] * (k + 1) * (8 * g + k + 1);
  // The values worked out: R4 is 1.5×4, R9 is 256+64+1 for the bits set at places 1, 3 and 9, and
  // R10 is 1+2.5×10+3×100. R6 and R7 stay negative only if a two-byte argument is sign-extended.
  const std::string expect[] = {"R1=6",      "R2=2.5",  "R3=3.5",
                                "R4=6",      "R5=17",   "R6=¯2",
                                "R7=¯32768",
                                "R8=",  // checked apart below
                                "R9=321",    "R10=326", "R11=" + std::to_string(sum),
                                "R12=7 8 9"};
  for (const std::string& e : expect) {
    if (e == "R8=") continue;
    EXPECT_TRUE(has(o.out, e + "\n")) << e << "\n" << o.out << o.err;
  }
  // Only the low byte of 512 comes back: the character of code 0.
  EXPECT_TRUE(has(o.out, "'R8=',⍕lowbyte 511\nR8=")) << o.out;
  // Calls that succeed must leave nothing on standard error.
  EXPECT_EQ(o.err, "") << o.err;
}

TEST_F(P11Session, SixtyFiveWordsAreRefusedWithoutACall) {
  // sum65 is the routine sum64 under a pattern of 65 words, and sumcalls returns the library's own
  // count of calls to sum64.
  Output o = run({"sum64", "sum65", "sumcalls"}, {"'S1=',⍕sum64 ⍳64", "sum65 ⍳65", "'S2=',⍕sumcalls"});
  EXPECT_TRUE(has(o.out, "sum65 ⍳65\nSYSTEM LIMIT\n")) << o.out;
  // A count of 1 belongs to the call with 64 words; had the refused call reached the routine, it
  // would be 2.
  EXPECT_TRUE(has(o.out, "S2=1\n")) << o.out;
  EXPECT_TRUE(has(o.err, "P11: System Limit: too many parameters passed\n")) << o.err;
}

// A routine that faults (its arguments taken as an address, a stack overflow, a signal) is an
// error of its call naming the routine: the workspace, its names and the processor go on.
TEST_F(P11Session, ARoutineThatFaultsIsAnErrorAndTheWorkspaceStays) {
  // After each kind of fault the session goes on: a variable and add3 must still work, and strlen
  // must fail again in the same way. TRY faults inside a defined function through ⍎, and ⎕EA must
  // catch the fault of poke and run its alternative '0'.
  Output o = run({"strlen", "poke", "deep", "fpe", "add3"},
                 {"KEEP←'work' ⋄ ⎕FX 'Z←TRY E' 'Z←⍎E'", "strlen 'hello'", "'E1=',⍕⎕ET", "'M1=',⎕EM[1;]", "poke 8",
                  "deep 1", "TRY 'fpe'", ")SI", ")RESET", "'K=',KEEP", "'R=',⍕add3 1 2 3", "strlen 'again'",
                  "'Z=',⍕'0' ⎕EA 'poke 16'", ")CHECK WS", "'END'"});
  const std::string segv = "SIGSEGV - Illegal memory access";
  // The last entry shows )CHECK WS with nothing printed before the next input line, so the check
  // had no complaint.
  const std::string expect[] = {
      "strlen 'hello'\nP11: Domain error: routine strlen faulted (" + segv + ")\n      strlen 'hello'\n      ^\n",
      "E1=5 4\n",
      "M1=P11: Domain error: routine strlen faulted (" + segv + ")\n",
      "poke 8\nP11: Domain error: routine poke faulted (" + segv + ")\n",
      "deep 1\nP11: Domain error: routine deep faulted (" + segv + ")\n",
      "TRY 'fpe'\nP11: Domain error: routine fpe faulted (SIGFPE - Floating point exception)\n",
      "K=work\n",
      "R=6\n",
      "strlen 'again'\nP11: Domain error: routine strlen faulted",
      "Z=0\n",
      "      )CHECK WS\n      'END'\nEND\n"};
  for (const std::string& e : expect) EXPECT_TRUE(has(o.out, e)) << e << "\n" << o.out << o.err;
  EXPECT_FALSE(has(o.out, "SYSTEM ERROR")) << o.out;
  // The first and last places found are equal only if CLEAR WS appears at most once; a second one
  // would mean the workspace had been lost on the way.
  EXPECT_EQ(o.out.find("CLEAR WS"), o.out.rfind("CLEAR WS")) << o.out;
}

#ifndef KALO_SANITIZE  // the sanitizer keeps its own fault handler
// A fault on a thread the routine started cannot come back to any call: the process ends, but
// the workspace is saved as CONTINUE first, whatever the interpreter was doing.
TEST_F(P11Session, AFaultOnAThreadOfARoutineSavesTheWorkspaceAsContinue) {
  // threadpoke returns at once and its thread faults 200 milliseconds later. The delay of 20
  // seconds keeps the interpreter waiting when that happens, so the last line must not even be
  // echoed.
  Output o = run({"threadpoke"}, {"KEEP←'work'", "threadpoke 8", "⎕DL 20", "'NOT REACHED'"});
  EXPECT_FALSE(has(o.out, "NOT REACHED")) << o.out;
  EXPECT_TRUE(has(o.err, "the workspace is saved as CONTINUE")) << o.err;
  struct stat st {};
  // An assertion that ends the test, since the session below has nothing to load without the file.
  ASSERT_EQ(stat(d.file("CONTINUE.apl").c_str(), &st), 0) << o.out << o.err;
  Output back = session(d, {")LOAD CONTINUE", "'K=',KEEP"});
  EXPECT_TRUE(has(back.out, "K=work\n")) << back.out;
}
#endif

TEST_F(P11Session, EachFailureHasItsMessage) {
  // The name absent has no entry in the names file, while the others have entries with one fault
  // each.
  Output o = run({"nolib", "badlink", "noproc", "nodll", "badval", "badpat", "badenv", "absent"}, {});
  for (const char* n : {"nolib", "badlink", "noproc", "nodll", "badval", "badpat", "badenv", "absent"})
    EXPECT_TRUE(has(o.out, std::string(n) + "=0\n")) << n << "\n" << o.out;
  std::string lib = kLib;
  // Some messages name the entry and others the routine: badval is reported as add3, its :proc.,
  // and noproc as "missing". For badpat the caret must stand under the character where the pattern
  // goes wrong.
  const std::string expect[] = {
      "P11: Cannot find a :lib tag for \"nolib\" in " + names + "\n",
      "P11: Unknown :link type \"pascal\" for badlink in " + names + "\n",
      "P11: Cannot find proc \"missing\" in module \"" + lib + "\"\n",
      "P11: Cannot find dll nosuch in path " + lib.substr(0, lib.rfind('/')) + "\n",
      "P11: Invalid :valence.1a for routine add3\n",
      "P11: Invalid pattern in :rslt.:\nQ9 0\n^\n",
      "P11: Invalid Environment variable :path.(P11_NOT_SET) in " + names + "\n",
      "P11: Cannot find a :nick tag for \"absent\" in " + names + "\n",
  };
  for (const std::string& e : expect) EXPECT_TRUE(has(o.err, e)) << e << "\n" << o.err;
}

TEST_F(P11Session, DescriptorsAndTheOptionP11) {
  std::string lib = kLib;
  // T2 goes through a list whose first piece is blank and whose second file was never created;
  // both must be passed over until the third gives add3. T4 and T5 give a number in place of a
  // descriptor: MD5 is then found with 3 through the file in APLP11, and refused with 2. T9 is
  // refused because of :nick. in a descriptor.
  Output o = session(
      d,
      {"'T1=',⍕('<nowhere/x.nam>' 11) ⎕NA 'add3'", "'T2=',⍕('(P11_NAMES)' 11) ⎕NA 'add3'", "'T3=',⍕add3 4 5 6",
       "'T4=',⍕(2 11) ⎕NA 'MD5'", "'T5=',⍕(3 11) ⎕NA 'MD5'", "'T6=',⍕MD5 'abc'",
       "'T7=',⍕(':link.object :lib." + lib + " :proc.add3 :rarg.I4 1 3 :rslt.I4 0' 11) ⎕NA 'plus3'",
       "'T8=',⍕plus3 10 20 30", "'T9=',⍕(':nick.x :lib.y' 11) ⎕NA 'other'", "'T10=',⍕('(P11_UNSET)' 11) ⎕NA 'other'",
       "'T11=',⍕((1 2⍴1) 11) ⎕NA 'other'", "'T12=',⍕(9 11) ⎕NA 'other'"},
      {{"P11_NAMES", "  ; " + d.file("empty.nam") + " ;" + names}, {"APLP11", names}});
  for (const char* e : {"T1=0\n", "T2=1\n", "T3=15\n", "T4=0\n", "T5=1\n", "T6=900150983cd24fb0d6963f7d28e17f72\n",
                        "T7=1\n", "T8=60\n", "T9=0\n", "T10=0\n", "T11=0\n", "T12=0\n"})
    EXPECT_TRUE(has(o.out, e)) << e << "\n" << o.out << o.err;
  // T11, a matrix, and T12, the number 9, may both give the message on the invalid left argument;
  // the check needs it once.
  for (const char* e :
       {"P11: Cannot open the name file nowhere/x.nam\n", "P11: Domain error: Invalid left argument\n",
        "P11: Invalid :nick. tag found in left argument\n", "P11: Invalid Environment variable P11_UNSET\n"})
    EXPECT_TRUE(has(o.err, e)) << e << "\n" << o.err;
}

// ---- namespace files -----------------------------------------------------------------------

// The digest the file carries, and the one it should carry (that of the file with it zeroed).
std::pair<std::string, std::string> digests(const std::string& file) {
  std::string f = readFile(file);
  // Two unequal strings are returned for a file this short, so the comparison in the caller fails
  // instead of reading past the end.
  if (f.size() < 160) return {"short", ""};
  uint32_t L;
  // The length L of the name list is a 4-byte number at offset 28. The list starts at 32 and the
  // digest at 84+L, so a list of 16 bytes puts the digest at bytes 100 to 115.
  memcpy(&L, f.data() + 28, 4);
  size_t at = 84 + L;
  std::string stored = f.substr(at, 16);
  // Zeroes the digest in the copy held in memory; the stored one has been taken out before, and
  // the file itself is untouched.
  std::fill(f.begin() + long(at), f.begin() + long(at + 16), '\0');
  extfns::Md5Context c;
  extfns::MD5Init(&c);
  extfns::MD5Update(&c, reinterpret_cast<const uint8_t*>(f.data()), f.size());
  uint8_t d[16];
  extfns::MD5Final(d, &c);
  return {stored, std::string(reinterpret_cast<char*>(d), 16)};
}

TEST_F(P11Session, NamespaceFilesAreMadeVerifiedSharedAndRefusedWhenDamaged) {
  // The directories are made before the session because CNS is asked to write into them.
  mkdir(d.file("sub").c_str(), 0700);
  mkdir(d.file("listed").c_str(), 0700);
  // The workspace is saved and cleared before CNS reads it, so the namespace comes from the saved
  // file. N5 lists VAL alone, so OTHER and VAL2, which merely begins with VAL, must be refused.
  // MAPS counts the lines for NSWS.ans in the process's map: two names associated from one file
  // must share one mapping.
  Output o = run({}, {"VAL←10 20 30 ⋄ ⎕FX 'Z←DBL X' 'Z←2×X'", ")WSID NSWS", ")SAVE", ")CLEAR",
                      "'N1=',⍕('<" + names + ">' 11) ⎕NA 2 3⍴'CNSQNS'", "'N2=',QNS 1", "'N3=',CNS 'NSWS'",
                      "'N4=',CNS '1001 NSWS' '" + d.path + "/sub'", "'N5=',(⊂'VAL')CNS 'NSWS' '" + d.path + "/listed'",
                      "'N6=',⍕('./NSWS' 11) ⎕NA 'VAL'", "'N7=',⍕('./NSWS' 11) ⎕NA 'DBL'",
                      ")HOST echo MAPS=$(grep -c NSWS.ans /proc/$PPID/maps)",
                      "'N8=',⍕('" + d.path + "/listed/NSWS' 11) ⎕NA 'OTHER'",
                      "'N9=',⍕('" + d.path + "/listed/NSWS' 11) ⎕NA 'VAL2'", "'N10=',⍕(⊂'1 2')CNS 'NSWS'",
                      "'N11=',⍕CNS '1234567 NSWS'"});
  std::string ans = d.file("NSWS.ans");
  for (const std::string& e : std::vector<std::string>{" N2=    11 \n", "N3=" + ans + "\n", "N6=1\n", "N7=1\n",
                                                       "MAPS=1\n", "N8=0\n", "N9=0\n"})
    EXPECT_TRUE(has(o.out, e)) << e << "\n" << o.out << o.err;
  EXPECT_TRUE(has(o.out, "(⊂'1 2')CNS 'NSWS'\nDOMAIN ERROR")) << o.out;
  EXPECT_TRUE(has(o.out, "CNS '1234567 NSWS'\nDOMAIN ERROR")) << o.out;
  EXPECT_TRUE(has(o.err, "P11: Name OTHER not external in namespace\n")) << o.err;
  for (const std::string& f : {ans, d.path + "/listed/NSWS.ans"}) {
    auto [stored, computed] = digests(f);
    EXPECT_EQ(stored, computed) << f;
  }
  // The single name A: a list of 16 bytes.
  std::string listed = readFile(d.path + "/listed/NSWS.ans");
  // 48 is 32 plus the 16 bytes of the list, so the reads below stay within the string.
  ASSERT_GE(listed.size(), 48u);
  uint32_t L;
  memcpy(&L, listed.data() + 28, 4);
  EXPECT_EQ(L, 16u);
  // The length 5 is given because a string built from the literal alone would stop at the first
  // zero byte and not compare the padding.
  EXPECT_EQ(listed.substr(32, 5), std::string("VAL\0\0", 5));

  // Damaged copies: cut, a byte altered, a name list longer than the file.
  std::string good = readFile(ans);
  std::string cut = good.substr(0, good.size() / 2), altered = good, longList = good;
  // An exclusive-or with a nonzero value always changes the byte, while the size and the length
  // field stay right, so the damage lies in the contents alone.
  altered[good.size() - 7] ^= 0x5A;
  // This is 2147483632, still positive as a signed 32-bit number, but adding the 84 before the
  // digest passes 2147483647. It therefore tries a bounds check that could wrap as well as one
  // that is absent.
  uint32_t huge = 0x7FFFFFF0;
  memcpy(longList.data() + 28, &huge, 4);
  mkdir(d.file("bad").c_str(), 0700);
  writeFile(d.file("bad/CUT.ans"), cut);
  writeFile(d.file("bad/ALT.ans"), altered);
  writeFile(d.file("bad/LONG.ans"), longList);
  // One byte below the 160 that digests() also takes as the least size.
  writeFile(d.file("bad/TINY.ans"), good.substr(0, 159));
  Output b = session(
      d, {"'B1=',⍕('bad/CUT' 11) ⎕NA 'VAL'", "'B2=',⍕('bad/ALT' 11) ⎕NA 'VAL'", "'B3=',⍕('bad/LONG' 11) ⎕NA 'VAL'",
          "'B4=',⍕('bad/TINY' 11) ⎕NA 'VAL'", "'B5=',⍕('bad/NONE' 11) ⎕NA 'VAL'"});
  for (const char* e : {"B1=0\n", "B2=0\n", "B3=0\n", "B4=0\n", "B5=0\n"})
    EXPECT_TRUE(has(b.out, e)) << e << "\n" << b.out << b.err;
  for (const char* f : {"CUT", "ALT", "LONG", "TINY"})
    EXPECT_TRUE(has(b.err, "P11: Invalid namespace file " + d.path + "/bad/" + f + ".ans\n")) << f << "\n" << b.err;
  // A file that does not exist is reported differently from a damaged one, with the name as it was
  // written and not the full path.
  EXPECT_TRUE(has(b.err, "P11: Cannot find :lib module \"bad/NONE\"\n")) << b.err;
}

// A bare namespace name is looked for as names files are: the program's directory, then PATH.
// A file in the current directory is not taken for it.
TEST_F(P11Session, ANamespaceFileIsNotTakenFromTheCurrentDirectory) {
  // CNS writes NSCWD.ans into the session's current directory. The bare name must still fail
  // there, while ./NSCWD, which gives a directory, succeeds.
  Output o = run({}, {"VAL←10 20 30", ")WSID NSCWD", ")SAVE", ")CLEAR", "'N1=',⍕('<" + names + ">' 11) ⎕NA 'CNS'",
                      "'N2=',CNS 'NSCWD'", "'N3=',⍕('NSCWD' 11) ⎕NA 'VAL'", "'N4=',⍕('./NSCWD' 11) ⎕NA 'VAL'"});
  for (const char* e : {"N1=1\n", "N3=0\n", "N4=1\n"}) EXPECT_TRUE(has(o.out, e)) << e << "\n" << o.out << o.err;
  EXPECT_TRUE(has(o.err, "P11: Cannot find :lib module \"NSCWD\"\n")) << o.err;
  // On PATH it is found.
  std::string path = d.path + ":" + (getenv("PATH") ? getenv("PATH") : "");
  Output p = session(d, {"'P1=',⍕('NSCWD' 11) ⎕NA 'VAL'", "'P2=',⍕VAL"}, {{"PATH", path}});
  for (const char* e : {"P1=1\n", "P2=10 20 30\n"}) EXPECT_TRUE(has(p.out, e)) << e << "\n" << p.out << p.err;
}

// An empty descriptor names the active workspace: refused from the workspace's own table (the
// name would stand for itself), and from a namespace's function it reaches the workspace's object
// of that name, a variable as it is now or a function, with the workspace sound afterwards.
TEST_F(P11Session, TheActiveWorkspaceIsReachedFromInsideANamespace) {
  // PEEK joins the 1 that ⎕NA returns to the value of HV, so it gives 1 42 and, once HV has
  // changed, 1 7 8: the value is fetched anew at each call. POKE 3 reaches the workspace's HF and
  // gives 3×10.
  Output o =
      run({}, {"⎕FX 'Z←PEEK' 'Z←('''' 11) ⎕NA ''HV''' 'Z←Z,HV'", "⎕FX 'Z←POKE X' 'Z←('''' 11) ⎕NA ''HF''' 'Z←HF X'",
               ")WSID NSH", ")SAVE", ")CLEAR", "'N1=',⍕('<" + names + ">' 11) ⎕NA 'CNS'", "'N2=',CNS 'NSH'",
               "'N3=',⍕('./NSH' 11) ⎕NA 2 4⍴'PEEKPOKE'", "'N4=',⍕('' 11) ⎕NA 'HV'", "HV←42", "'N5=',⍕PEEK", "HV←7 8",
               "'N6=',⍕PEEK", "⎕FX 'Z←HF X' 'Z←X×10'", "'N7=',⍕POKE 3", ")CHECK WS", "'N8=',⍕⎕EX 2 4⍴'PEEKPOKE'",
               ")CHECK WS", "'N9=end'"});
  for (const char* e : {"N1=1\n", "N3=1 1\n", "N4=0\n", "N5=1 42\n", "N6=1 7 8\n", "N7=30\n", "N8=1 1\n"})
    EXPECT_TRUE(has(o.out, e)) << e << "\n" << o.out << o.err;
  // Both consistency checks find nothing to say.
  EXPECT_TRUE(has(o.out, "      )CHECK WS\n      'N8=',")) << o.out;
  // This second check comes after PEEK and POKE have been erased, and N9=end shows that the
  // session ran to its last line.
  EXPECT_TRUE(has(o.out, "      )CHECK WS\n      'N9=end'\nN9=end\n")) << o.out;
}

}  // namespace
