// Name association with the test processor 99 (its objects are listed in assoc099.cpp), and the
// namespace tables of mapped workspace images.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aplsignal.h"
#include "assoc.h"
#include "commands.h"
#include "fixture.h"
#include "linerun.h"
#include "namespace.h"
#include "objects.h"
#include "progif.h"
#include "runline.h"
#include "services.h"
#include "symtab.h"
#include "errorstate.h"

using namespace kt;

namespace {

// A library folder of the test's own (library 1001, the default), the processor's log beside it.
struct Libs {
  std::string dir, log;
  Libs() {
    char t[] = "/tmp/kalonaXXXXXX";
    dir = mkdtemp(t);
    log = dir + "/log";
    setenv("APL01001", dir.c_str(), 1);
    setenv("HOME", dir.c_str(), 1);
    setenv("KALO_ASSOC099_LOG", log.c_str(), 1);
  }
  ~Libs() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir;
    unsetenv("KALO_ASSOC099_LOG");
  }
  std::string logText() const {
    std::ifstream f(log);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

// Runs a line; the message number of its error, 0 when it ran.
int tryRun(PMR* pm, const char* utf8) {
  std::string t = Utf8ToC1(utf8);
  try {
    ExecuteText(pm, reinterpret_cast<const uint8_t*>(t.data()), int32_t(t.size()));
  } catch (const AplSignal& s) {
    if (s.reset) ResetAfterSystemError(pm);
    return s.msg;
  }
  return 0;
}

int command(PMR* pm, const char* utf8) {
  std::string t = Utf8ToC1(utf8);
  try {
    SystemCommand(pm, reinterpret_cast<const uint8_t*>(t.data()), int(t.size()));
  } catch (const AplSignal& s) {
    if (s.reset) ResetAfterSystemError(pm);
    return s.msg;
  }
  return 0;
}

uint8_t* entryOf(PMR* pm, const char* name) {
  return FindName(pm->heap.AST, reinterpret_cast<const uint8_t*>(name), int(strlen(name)));
}

int32_t valueOf(PMR* pm, const char* name) {
  uint8_t* e = entryOf(pm, name);
  return e ? *W32(e, 0) : 0;
}

// The numbers of Z←expr (items of a nested result read as scalars); {-999} on an error.
std::vector<int> numbers(PMR* pm, const std::string& expr) {
  if (tryRun(pm, ("Z←" + expr).c_str()) != 0) return {-999};
  int32_t z = valueOf(pm, "Z");
  std::vector<int> out;
  uint8_t* b = RiAddr(pm, z);
  for (int64_t k = 0; k < Blk(b)->nelm; ++k) {
    int32_t item = z, at = int32_t(k);
    if (Blk(RiAddr(pm, z))->type == XPTR) {
      item = *W32(Blk(RiAddr(pm, z))->data(), int(4 * k));
      at = 0;
    }
    int32_t v = -998;
    FetchItem(pm, item, at, XI, &v);
    out.push_back(v);
  }
  return out;
}

std::string checkws(PMR* pm) {
  testing::internal::CaptureStdout();
  Checkws(pm);
  return testing::internal::GetCapturedStdout();
}

// What a line writes to the session.
std::string output(PMR* pm, const std::string& line, int* msg = nullptr) {
  testing::internal::CaptureStdout();
  int m = tryRun(pm, line.c_str());
  if (msg) *msg = m;
  return testing::internal::GetCapturedStdout();
}

using V = std::vector<int>;

TEST(NameAssociation, MonadicAnswersPerName) {
  Libs libs;
  Inst in("256k");
  PMR* pm = in.pm;
  run(pm, "VAR←1 ⋄ ⎕FX 'FN' 'A←1' ⋄ 1 99 ⎕NA 'ADD'");
  struct Case {
    const char* arg;
    V expect;
  } cases[] = {
      {"'NOVALUE'", {0, 0}},
      {"'VAR'", {2, 0}},
      {"'VAR OTHER'", {255, 0}},
      {"'FN'", {3, 0}},
      {"'FN OTHER'", {255, 0}},
      {"'⎕NC'", {3, 0}},
      {"'⎕NC X'", {1, 0}},
      {"'3X'", {-1, 0}},
      {"'ADD'", {1, 99}},
      {"'ADD ADD'", {1, 99}},
      {"'ADD SUM'", {-1, 0}},
      {"⎕UCS ⎕UCS 'VAR'", {2, 0}},
      {"2 4⍴'VAR NOPE'", {2, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(numbers(pm, std::string("⎕NA ") + c.arg), c.expect) << c.arg;
  EXPECT_EQ(numbers(pm, "⍴⎕NA 3 4⍴'VAR'"), V({3, 2}));
  EXPECT_EQ(numbers(pm, "⍴⎕NA 'VAR'"), V({2}));
  EXPECT_EQ(tryRun(pm, "⎕NA 1 2"), MSG_DOMAIN);
  EXPECT_EQ(tryRun(pm, "⎕NA 1 1 3⍴'VAR'"), MSG_RANK);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(NameAssociation, DyadicAssociatesOnlyFreeNames) {
  Libs libs;
  Inst in("256k");
  PMR* pm = in.pm;
  run(pm, "VAR←5 ⋄ ⎕FX 'FN' 'A←1'");
  struct Case {
    const char* line;
    V expect;
  } cases[] = {
      {"1 99 ⎕NA 'ADD'", {1}},
      {"1 99 ⎕NA 'ADD'", {1}},  // the same association again
      {"3 99 ⎕NA 'ADD'", {0}},  // another one is not made over it
      {"1 99 ⎕NA 'VAR'", {0}},  // a value of its own stays
      {"2 0 ⎕NA 'VAR'", {1}},   // (class, 0): is the name of that class
      {"3 0 ⎕NA 'VAR'", {0}},
      {"3 0 ⎕NA 'FN'", {1}},
      {"8 99 ⎕NA 'REFUSED'", {0}},  // the processor refuses the association
      {"(1 2⍴3 99) ⎕NA 2 3⍴'V1 V2 '", {1, 1}},
      {"(2 2⍴3 99 4 99) ⎕NA 2 3⍴'V3 LOG'", {1, 1}},
      {"1 99 ⎕NA '⎕NC'", {0}},
      {"1 99 ⎕NA 'BAD(X)'", {0}},  // a surrogate stands apart from the name
  };
  for (const Case& c : cases) EXPECT_EQ(numbers(pm, c.line), c.expect) << c.line;
  EXPECT_EQ(numbers(pm, "VAR"), V({5}));
  EXPECT_EQ(numbers(pm, "⎕NA 'REFUSED'"), V({0, 0}));
  EXPECT_EQ(tryRun(pm, "(3 2⍴1 99) ⎕NA 2 3⍴'ADDV  '"), MSG_LENGTH);
  EXPECT_EQ(tryRun(pm, "(2 2⍴1 99) ⎕NA 'ADD'"), MSG_RANK);
  EXPECT_EQ(tryRun(pm, "1 ⎕NA 'ADD'"), MSG_LENGTH);
  EXPECT_EQ(checkws(pm), "");
  EXPECT_EQ(CheckHeap(pm), "");
  // The refused association was never made, so it is not freed either.
  EXPECT_EQ(libs.logText().find("free 8"), std::string::npos) << libs.logText();
}

TEST(NameAssociation, ProcessorsOutsideTheTableOrLibraryAreNotLoaded) {
  Libs libs;
  Inst in("256k");
  PMR* pm = in.pm;
  std::string out = output(pm, "Z←1 98 ⎕NA 'ADD'");
  EXPECT_EQ(numbers(pm, "Z"), V({0}));
  EXPECT_EQ(numbers(pm, "1 1000 ⎕NA 'ADD'"), V({0}));
  EXPECT_EQ(numbers(pm, "1 ¯5 ⎕NA 'ADD'"), V({0}));
  EXPECT_NE(out.find("QuadNA: Error 2 loading dll assoc098"), std::string::npos) << out;
  EXPECT_EQ(numbers(pm, "⎕NA 'ADD'"), V({0, 0}));
  // The library directory is the interpreter library's own.
  std::string dir = ProcessorDirectory();
  struct stat st;
  EXPECT_EQ(stat((dir + "/assoc099.so").c_str(), &st), 0) << dir;
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(NameAssociation, CallsVariablesAndMessages) {
  Libs libs;
  Inst in("256k");
  PMR* pm = in.pm;
  run(pm, "(4 2⍴1 99 2 99 3 99 7 99) ⎕NA 4 6⍴'ADD   REFUSEV     CONST '");
  EXPECT_EQ(numbers(pm, "3 ADD 4"), V({7}));
  EXPECT_EQ(numbers(pm, "1 ADD 0"), V({1}));
  EXPECT_EQ(numbers(pm, "+/ADD/2 3"), V({5}));
  EXPECT_EQ(numbers(pm, "CONST+1"), V({43}));
  EXPECT_EQ(numbers(pm, "V+0"), V({1, 2, 3}));
  run(pm, "V←7 8 9 10");
  EXPECT_EQ(numbers(pm, "V×2"), V({14, 16, 18, 20}));
  // The processor's return code is the error.
  EXPECT_EQ(tryRun(pm, "ADD 4"), MSG_DOMAIN);
  EXPECT_EQ(tryRun(pm, "3 ADD 'A'"), MSG_DOMAIN);
  // The processor's own message becomes the error text.
  int msg;
  std::string out = output(pm, "1 REFUSE 2", &msg);
  EXPECT_EQ(msg, 98);
  ASSERT_GT(pm->err->esri, 0);
  EXPECT_EQ(OneByteText(pm, pm->err->esri), "ASSOC099 REFUSES");
  EXPECT_EQ(pm->err->eset[0], 5);
  EXPECT_EQ(pm->err->eset[1], 4);
  EXPECT_NE(out.find("ASSOC099 REFUSES"), std::string::npos) << out;
  EXPECT_EQ(checkws(pm), "");
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(NameAssociation, RecordChangedThroughACallBack) {
  Libs libs;
  Inst in("256k");
  PMR* pm = in.pm;
  run(pm, "(2 2⍴5 99 6 99) ⎕NA 2 7⍴'SHRINK RESTORE'");
  // Shrunk: the call's copy (which cleared its type byte) is not written back; the state word
  // says so.
  int32_t s = valueOf(pm, "SHRINK");
  EXPECT_EQ(tryRun(pm, "SHRINK 0"), 0);
  uint8_t* r = RiAddr(pm, s);
  EXPECT_LT(Blk(r)->size, 224u);
  EXPECT_EQ(Blk(r)->type, XFNA);
  EXPECT_EQ(*reinterpret_cast<int16_t*>(r + kArCode), -1);
  // Replaced: the record keeps its index and takes the processor's bytes.
  int32_t m = valueOf(pm, "RESTORE");
  EXPECT_EQ(tryRun(pm, "RESTORE 0"), 0);
  EXPECT_EQ(valueOf(pm, "RESTORE"), m);
  r = RiAddr(pm, m);
  EXPECT_EQ(Blk(r)->type, XFNA);
  EXPECT_EQ(r[kArOwn1], 0x5A);
  EXPECT_EQ(*W32(r, 16), 0);  // no address in the workspace form
  EXPECT_EQ(checkws(pm), "");
  run(pm, "⎕EX 2 7⍴'SHRINK RESTORE'");
  EXPECT_EQ(checkws(pm), "");
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(NameAssociation, FreedOnExpungeReassociatedAfterLoadEndedAtTheEnd) {
  Libs libs;
  {
    Inst in("256k");
    PMR* pm = in.pm;
    run(pm, "(2 2⍴1 99 3 99) ⎕NA 2 3⍴'ADDV  '");
    EXPECT_EQ(numbers(pm, "2 ADD 2"), V({4}));
    EXPECT_EQ(command(pm, ")SAVE ASSOCWS"), 0);
    EXPECT_EQ(command(pm, ")LOAD ASSOCWS"), 0);
    // The loaded records hold no handle; the first use associates again.
    EXPECT_EQ(*W32(RiAddr(pm, valueOf(pm, "ADD")), kArHandle), 0);
    EXPECT_EQ(numbers(pm, "5 ADD 6"), V({11}));
    EXPECT_EQ(numbers(pm, "⎕NA 'ADD'"), V({1, 99}));
    run(pm, "⎕EX 'ADD'");
    EXPECT_EQ(checkws(pm), "");
  }
  std::string log = libs.logText();
  EXPECT_EQ(log, "init\nassociate ADD 1\nassociate V 3\nfree 1\nfree 3\nassociate ADD 1\nfree 1\nterminate\n");
  // The saved file holds no address: the records' instance and name words are 0.
}

// A workspace saved to be used as a namespace: a variable and a function.
std::string saveNamespace(PMR* pm, const Libs& libs, const char* name) {
  run(pm, "NV←10 20 30 ⋄ ⎕FX 'Z←NF X' 'Z←X+1'");
  EXPECT_EQ(command(pm, (std::string(")SAVE ") + name).c_str()), 0);
  EXPECT_EQ(command(pm, ")CLEAR"), 0);
  return libs.dir + "/" + name + ".apl";
}

int32_t chainFirst(PMR* pm) { return *W32(pm->heap.AM + RiEnt(pm, 1)->off, kNsNextAt); }

std::string readFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}
void writeFile(const std::string& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(s.data(), std::streamsize(s.size()));
}

TEST(Namespaces, NamesShareOneTableReleasedWithTheLast) {
  Libs libs;
  Inst in("256k");
  PMR* pm = in.pm;
  std::string path = saveNamespace(pm, libs, "NS1");
  std::string assoc = "('" + path + "' 99) ⎕NA ";
  EXPECT_EQ(numbers(pm, assoc + "'NV'"), V({1}));
  EXPECT_EQ(numbers(pm, assoc + "'NF'"), V({1}));
  EXPECT_EQ(numbers(pm, assoc + "'NOTTHERE'"), V({0}));
  int32_t a = valueOf(pm, "NV"), b = valueOf(pm, "NF");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(Blk(RiAddr(pm, a))->type, XUNR);
  int32_t t = *W32(RiAddr(pm, a), kArNsTable);
  EXPECT_EQ(*W32(RiAddr(pm, b), kArNsTable), t);
  EXPECT_EQ(chainFirst(pm), t);
  EXPECT_EQ(*W32(RiAddr(pm, t), kNsNextAt), 1);
  EXPECT_EQ(*W32(RiAddr(pm, t), kNsUsesAt), 2);
  EXPECT_EQ(*W32(RiAddr(pm, a), kArNsClass), NC_VARIABLE);
  EXPECT_EQ(*W32(RiAddr(pm, b), kArNsClass), NC_FUNCTION);
  EXPECT_EQ(RiAddr(pm, b)[kArCallFlags], 2);  // monadic
  EXPECT_EQ(numbers(pm, "⎕NA 'NV'")[1], 99);
  EXPECT_EQ(checkws(pm), "");
  run(pm, "⎕EX 'NV'");
  EXPECT_EQ(chainFirst(pm), t);
  EXPECT_EQ(*W32(RiAddr(pm, t), kNsUsesAt), 1);
  run(pm, "⎕EX 'NF'");
  EXPECT_EQ(chainFirst(pm), 0);
  EXPECT_EQ(checkws(pm), "");
  EXPECT_EQ(CheckHeap(pm), "");
}

// The chain of namespace tables is a chain of references: its last link holds the workspace's
// own table, from the first table made until the last one goes, and every count agrees.
TEST(Namespaces, ChainLinkHoldsTheGlobalTable) {
  Libs libs;
  Inst in("256k");
  PMR* pm = in.pm;
  std::string path = saveNamespace(pm, libs, "NS4");
  std::string assoc = "('" + path + "' 99) ⎕NA ";
  pm->trace |= TR_CHECKALL;
  int32_t before = RiEnt(pm, 1)->count;
  EXPECT_EQ(numbers(pm, assoc + "'NV'"), V({1}));
  EXPECT_EQ(RiEnt(pm, 1)->count, before + 1);
  EXPECT_EQ(numbers(pm, assoc + "'NF'"), V({1}));
  EXPECT_EQ(numbers(pm, "NV,NF 4"), V({10, 20, 30, 5}));
  EXPECT_EQ(RiEnt(pm, 1)->count, before + 1);
  EXPECT_EQ(checkws(pm), "");
  run(pm, "⎕EX 'NV'");
  EXPECT_EQ(RiEnt(pm, 1)->count, before + 1);
  run(pm, "⎕EX 'NF'");
  EXPECT_EQ(chainFirst(pm), 0);
  EXPECT_EQ(RiEnt(pm, 1)->count, before);
  EXPECT_EQ(checkws(pm), "");
  // Closing every namespace lets the link go too.
  EXPECT_EQ(numbers(pm, assoc + "'NV'"), V({1}));
  EXPECT_EQ(numbers(pm, "NV"), V({10, 20, 30}));
  NamespaceCloseAll(pm);
  EXPECT_EQ(chainFirst(pm), 0);
  EXPECT_EQ(RiEnt(pm, 1)->count, before);
  EXPECT_EQ(checkws(pm), "");
  pm->trace &= ~TR_CHECKALL;
}

TEST(Namespaces, ChangedDigestReplacesTheTableClearReleasesAll) {
  Libs libs;
  Inst in("256k");
  PMR* pm = in.pm;
  std::string path = saveNamespace(pm, libs, "NS2");
  std::string assoc = "('" + path + "' 99) ⎕NA ";
  pm->trace |= TR_NAMESPACE;
  testing::internal::CaptureStdout();
  EXPECT_EQ(numbers(pm, assoc + "'NV'"), V({1}));
  EXPECT_EQ(numbers(pm, assoc + "'NF'"), V({1}));
  int32_t a = valueOf(pm, "NV");
  int32_t t = *W32(RiAddr(pm, a), kArNsTable);
  // The same file mapped again with the same digest: the table is re-pointed, not copied.
  *W32(RiAddr(pm, a), kArHandle) = 0;
  EXPECT_EQ(ReassociateName(pm, a), 0);
  EXPECT_EQ(*W32(RiAddr(pm, a), kArNsTable), t);
  // A new digest: the table under the same index is a fresh copy; the old one is released.
  std::string image = readFile(path);
  image[kImageDigestAt] = 'D';
  writeFile(path, image);
  *W32(RiAddr(pm, a), kArHandle) = 0;
  EXPECT_EQ(ReassociateName(pm, a), 0);
  EXPECT_EQ(*W32(RiAddr(pm, a), kArNsTable), t);
  EXPECT_EQ(RiAddr(pm, t)[kNsDigestAt], 'D');
  EXPECT_EQ(*W32(RiAddr(pm, t), kNsUsesAt), 2);
  EXPECT_EQ(chainFirst(pm), t);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Namespace symbol table copied"), std::string::npos) << out;
  EXPECT_NE(out.find("Namespace unmodified symbol table reinitialized"), std::string::npos) << out;
  EXPECT_NE(out.find("Namespace was modified, symbol table replaced"), std::string::npos) << out;
  pm->trace &= ~TR_NAMESPACE;
  EXPECT_EQ(checkws(pm), "");
  EXPECT_EQ(CheckHeap(pm), "");
  // Closing everything frees both associations and releases the table.
  NamespaceCloseAll(pm);
  EXPECT_EQ(chainFirst(pm), 0);
  EXPECT_EQ(*W32(RiAddr(pm, a), kArHandle), 0);
  EXPECT_EQ(*W32(RiAddr(pm, a), kArNsTable), 0);
  std::string log = libs.logText();
  EXPECT_NE(log.find("free -1\nfree -1\n"), std::string::npos) << log;
  EXPECT_EQ(checkws(pm), "");
  EXPECT_EQ(CheckHeap(pm), "");
  EXPECT_EQ(command(pm, ")CLEAR"), 0);
  EXPECT_EQ(chainFirst(pm), 0);
}

// The image of a saved workspace with one word changed: where the change goes is found through
// the header and reference table, as the reader finds them.
std::string damaged(const std::string& image, int what) {
  std::string s = image;
  auto word = [&](size_t at) {
    int32_t v;
    memcpy(&v, s.data() + at, 4);
    return v;
  };
  auto put = [&](size_t at, int32_t v) { memcpy(&s[at], &v, 4); };
  size_t heap = 128, rt = heap + size_t(word(32));
  int32_t st = word(rt + 20);
  size_t table = heap + size_t(word(rt + 48 + 16 * size_t(st)));
  int32_t end = word(table + 16);
  switch (what) {
    case 0: put(32, word(8) + 100); break;               // reference table outside the image
    case 1: put(rt + 8, 1 << 28); break;                 // more references than its block holds
    case 2: put(rt + 48 + 16 * size_t(st), -64); break;  // symbol table before the heap
    case 3: put(table + 16, end + 4096); break;          // entries beyond the table
    case 4: {                                            // a chain that runs in a cycle
      for (int c = 0; c < 54; ++c) {
        int32_t head = word(table + 112 + 4 * size_t(c));
        if (head) {
          put(table + size_t(head) + 4, head);
          break;
        }
      }
      break;
    }
    case 5: {  // an entry whose value is no block
      for (int32_t at = 1036; at < end; at += 4 * ((uint8_t(s[table + size_t(at) + 17]) + 21) / 4))
        if (word(table + size_t(at)) > 0) {
          put(table + size_t(at), 1 << 20);
          break;
        }
      break;
    }
    case 6: s[24] = 'X'; break;  // not a workspace image
  }
  return s;
}

TEST(Namespaces, DamagedImagesAreRefused) {
  Libs libs;
  Inst in("256k");
  PMR* pm = in.pm;
  std::string path = saveNamespace(pm, libs, "NS3");
  std::string image = readFile(path);
  for (int what = 0; what <= 6; ++what) {
    std::string p = libs.dir + "/BAD" + std::to_string(what) + ".apl";
    writeFile(p, damaged(image, what));
    std::string out = output(pm, "Z←('" + p + "' 99) ⎕NA 'NV'");
    EXPECT_EQ(numbers(pm, "Z"), V({0})) << what;
    EXPECT_EQ(chainFirst(pm), 0) << what;
    EXPECT_NE(out.find("QuadNA: damaged namespace image"), std::string::npos) << what << out;
  }
  EXPECT_EQ(CheckNamespaceImage(reinterpret_cast<const uint8_t*>(image.data())), nullptr);
  EXPECT_EQ(checkws(pm), "");
  EXPECT_EQ(CheckHeap(pm), "");
}

// A namespace whose functions use its own variables, locals, labels and each other.
std::string saveWorkingNamespace(PMR* pm, const Libs& libs, const char* name) {
  run(pm, "NV←10 20 30 ⋄ SCALE←100 ⋄ T←'namespace T'");
  run(pm, "⎕FX 'Z←NF X' 'Z←X+1'");
  run(pm, "⎕FX 'Z←NG X;T' 'T←SCALE' 'Z←T×X+NV[1]'");
  run(pm, "⎕FX 'Z←NC X' 'Z←NF NF X'");
  run(pm, "⎕FX 'Z←NB X;T' 'T←5' 'Z←X+T' '→0' 'Z←99'");
  run(pm, "⎕FX 'Z←NE X;T' 'T←0' 'Z←X÷T'");
  run(pm, "⎕FX 'Z←NL X' '→(X>3)/L' 'Z←0' '→0' 'L:Z←SCALE'");
  EXPECT_EQ(command(pm, (std::string(")SAVE ") + name).c_str()), 0);
  EXPECT_EQ(command(pm, ")CLEAR"), 0);
  return libs.dir + "/" + name + ".apl";
}

TEST(Namespaces, ValuesAndFunctionsAreUsedFromRunningCode) {
  Libs libs;
  Inst in("256k");
  PMR* pm = in.pm;
  std::string path = saveWorkingNamespace(pm, libs, "NSW");
  run(pm, "SCALE←7 ⋄ T←'global T'");
  EXPECT_EQ(numbers(pm, "('" + path + "' 99) ⎕NA 6 5⍴'NV   NF   NG   NC   NB   NE   '"), V({1, 1, 1, 1, 1, 1}));
  int32_t global = Owner(pm->heap.AST);
  struct Case {
    const char* expr;
    V expect;
  } cases[] = {
      {"NV", {10, 20, 30}},                   // a namespace variable
      {"+/NV", {60}},       {"NF 41", {42}},  // a namespace function
      {"NG 2", {1200}},                       // its names resolve in the namespace: SCALE is 100 there
      {"NC 5", {7}},                          // it calls another function of the namespace
      {"NB 1", {6}},                          // →0 ends it
      {"NF¨1 2", {2, 3}},                     // as an operand
      {"NF NG 0", {1001}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numbers(pm, c.expr), c.expect) << c.expr;
    EXPECT_EQ(Owner(pm->heap.AST), global) << c.expr;
  }
  // The caller's names are untouched by the namespace's locals and globals of the same name.
  EXPECT_EQ(numbers(pm, "SCALE"), V({7}));
  EXPECT_EQ(numbers(pm, "⍴T"), V({8}));
  // An error inside leaves the function suspended in its own table; clearing the state
  // indicator brings the caller's table back, with its T as it was.
  EXPECT_EQ(tryRun(pm, "NE 1"), MSG_DOMAIN);
  EXPECT_EQ(command(pm, ")RESET"), 0);
  EXPECT_EQ(Owner(pm->heap.AST), global);
  EXPECT_EQ(numbers(pm, "⍴T"), V({8}));
  EXPECT_EQ(numbers(pm, "NF 1"), V({2}));
  // An error caught by ⎕EA unwinds the call: the caller's table is back at once.
  EXPECT_EQ(numbers(pm, "'¯1' ⎕EA 'NE 1'"), V({-1}));
  EXPECT_EQ(Owner(pm->heap.AST), global);
  EXPECT_EQ(numbers(pm, "⍴T"), V({8}));
  EXPECT_EQ(checkws(pm), "");
  EXPECT_EQ(CheckHeap(pm), "");
  // Expunging the names lets the namespace go with everything brought from it.
  run(pm, "⎕EX 6 2⍴'NVNFNGNCNBNE'");
  EXPECT_EQ(chainFirst(pm), 0);
  EXPECT_EQ(checkws(pm), "");
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(Namespaces, OperatorsRunInTheirOwnTable) {
  Libs libs;
  Inst in("256k");
  PMR* pm = in.pm;
  run(pm, "K←3 ⋄ ⎕FX 'Z←(F NOP) X' 'Z←K F F X' ⋄ ⎕FX 'Z←L (F NOD G) R' 'Z←(L F R) G K'");
  EXPECT_EQ(command(pm, ")SAVE NSO"), 0);
  EXPECT_EQ(command(pm, ")CLEAR"), 0);
  run(pm, "K←100");
  EXPECT_EQ(numbers(pm, "('" + libs.dir + "/NSO.apl' 99) ⎕NA 2 3⍴'NOPNOD'"), V({1, 1}));
  EXPECT_EQ(numbers(pm, "⎕NC 2 3⍴'NOPNOD'"), V({4, 4}));
  EXPECT_EQ(numbers(pm, "-NOP 1"), V({4}));  // 3 - -1: the namespace's K
  EXPECT_EQ(numbers(pm, "1 (+ NOD ×) 2"), V({9}));
  EXPECT_EQ(numbers(pm, "K"), V({100}));
  EXPECT_EQ(Owner(pm->heap.AST), 1);
  EXPECT_EQ(checkws(pm), "");
}

TEST(Namespaces, RequestThirtyNamesTheActiveNamespace) {
  Libs libs;
  Inst in("256k");
  PMR* pm = in.pm;
  std::string path = saveNamespace(pm, libs, "NSR");
  EXPECT_EQ(numbers(pm, "('" + path + "' 99) ⎕NA 'NV'"), V({1}));
  int32_t t = *W32(RiAddr(pm, valueOf(pm, "NV")), kArNsTable);
  auto ask = [&] {
    AssociationRecord frame{};
    frame.type = PI_FRAME_TYPE;
    frame.instance = pm->handle;
    frame.block.code = PI_NSASSOCIATION;
    // The service serves the thread's current instance only, as inside a processor's call.
    PMR** current = CurrentInstanceSlot();
    PMR* prev = *current;
    *current = pm;
    EXPECT_EQ(PiServiceEntry()(&frame.block), 0);
    *current = prev;
    return int32_t(frame.block.word1);
  };
  EXPECT_EQ(ask(), 0);  // the global table is no namespace
  uint8_t* was = pm->heap.AST;
  pm->heap.AST = RiAddr(pm, t);
  int32_t z = ask();
  pm->heap.AST = was;
  ASSERT_GT(z, 0);
  uint8_t* b = RiAddr(pm, z);
  ASSERT_EQ(Blk(b)->type, XPTR);
  ASSERT_EQ(Blk(b)->nelm, 2);
  uint8_t* desc = RiAddr(pm, *W32(Blk(b)->data(), 0));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Blk(desc)->data()), size_t(Blk(desc)->nelm)), path);
  int32_t proc = 0;
  FetchItem(pm, *W32(Blk(b)->data(), 4), 0, XI, &proc);
  EXPECT_EQ(proc, 99);
  RiDrop(pm, z);
  EXPECT_EQ(checkws(pm), "");
}

}  // namespace

namespace {

// A symbol table of one chain, laid out by hand, whose links can be broken.
TEST(FindName, OrderedChainsEndEvenWhenBroken) {
  alignas(16) static uint8_t t[2048];
  memset(t, 0, sizeof t);
  Blk(t)->size = sizeof t;
  Blk(t)->type = XST;
  auto entry = [&](int32_t at, const char* name, int32_t next) {
    t[at + 17] = uint8_t(strlen(name));
    std::copy(name, name + strlen(name), t + at + 18);
    *W32(t, at + 4) = next;
  };
  *W32(t, 112 + 4 * SymbolChain('A')) = 1036;
  entry(1036, "A", 1060);
  entry(1060, "AC", 0);
  auto find = [&](const char* n) { return FindName(t, reinterpret_cast<const uint8_t*>(n), int(strlen(n))); };
  EXPECT_EQ(find("A"), t + 1036);
  EXPECT_EQ(find("AC"), t + 1060);
  EXPECT_EQ(find("AB"), nullptr);  // the walk stops at AC, which sorts after it
  EXPECT_EQ(find("AD"), nullptr);
  *W32(t, 1060 + 4) = 1036;  // a cycle
  EXPECT_EQ(find("AD"), nullptr);
  *W32(t, 1060 + 4) = 4000;  // a link out of the table
  EXPECT_EQ(find("AD"), nullptr);
}

}  // namespace
