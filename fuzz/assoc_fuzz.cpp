// Fuzz target for what the name-association processors read from outside: the first byte picks a
// target, the rest is its input. Processor 12 gets a file of one of its formats (text lines, rows
// per item, fixed-width records, elements, CDR items) or a descriptor of its own, and the name is
// then read by position, whole, by rows per item, and rewritten; processor 15 gets a pattern for
// storage it allocates itself; processor 11 gets a names file, a descriptor text, and the argument
// and result patterns of a routine it binds but never calls. Every file lives in a scratch folder
// that AssocFuzzFinish removes. A target either refuses with an error or works: never a crash.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aplsignal.h"
#include "codepage.h"
#include "commands.h"
#include "defcall.h"
#include "fixture.h"
#include "linerun.h"
#include "nssvc.h"
#include "objects.h"
#include "refs.h"
#include "p11.h"

using namespace kalo;

namespace {

PMR* gPm = nullptr;
std::string gDir;

void setUp() {
  if (gPm) return;
  char t[] = "/tmp/kaloassocfuzzXXXXXX";
  if (!mkdtemp(t)) abort();
  gDir = t;
  if (chdir(gDir.c_str()) != 0) abort();
  gPm = kt::NewInstance("4m");
}

// Runs one line given in the one-byte code page (a command or APL); errors are absorbed and
// their remains released as the session loop does. A SYSTEM ERROR is a finding.
void runC1(const std::string& c1) {
  try {
    if (c1[0] == ')') SystemCommand(gPm, reinterpret_cast<const uint8_t*>(c1.data()), int(c1.size()));
    else ExecuteText(gPm, reinterpret_cast<const uint8_t*>(c1.data()), int32_t(c1.size()));
  } catch (const AplSignal& s) {
    if (s.reset || s.msg == MSG_SYSTEM_ERROR) {
      fprintf(stderr, "assoc fuzz: SYSTEM ERROR at: %s\n", C1ToUtf8(c1).c_str());
      abort();
    }
  }
  ReleaseErrorQuarantine(gPm);
}

void run(const std::string& utf8) { runC1(Utf8ToC1(utf8)); }

// A quoted APL text of printable characters (others become blanks; `drop` are left out).
std::string aplText(const std::string& s, const char* drop = "") {
  std::string q = "'";
  for (char c : s) {
    if (strchr(drop, c) && c) continue;
    if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) c = ' ';
    q += c == '\'' ? std::string("''") : std::string(1, c);
  }
  return q + "'";
}

void writeFile(const std::string& name, const uint8_t* p, size_t n) {
  FILE* f = fopen(name.c_str(), "wb");
  if (!f) return;
  if (n) fwrite(p, 1, n, f);
  fclose(f);
}

// The parts of a body separated by byte 1.
std::vector<std::string> parts(const uint8_t* p, size_t n, size_t want) {
  std::vector<std::string> out(1);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == 1 && out.size() < want) out.emplace_back();
    else out.back() += char(p[i]);
  }
  out.resize(want);
  return out;
}

// The formats processor 12 reads, each with what the interpreter asks of it.
struct FileFormat {
  const char* type;
  const char* format;
  const char* rewrite;  // a value that fits an item
};
const FileFormat kFormats[] = {
    {"FRW", "", "'rewritten line'"},
    {"FRW", "G0 1 * C1 2 3 *", "2 5⍴'abcdefghij'"},
    {"FRW", "G0 1 * C1 1 6", "'record'"},
    {"FRW", "(G0 1 * C1 2 2 4)", "2 4⍴'wxyz'"},
    {"FRW", "C1 1 *", "'q'"},
    {"FRW", "C2 1 *", "'q'"},
    {"FRW", "C4 1 *", "'q'"},
    {"FRW", "I4 1 *", "7"},
    {"FRW", "E8 1 *", "2.5"},
    {"FRW", "J16 1 *", "7"},
    {"ARW", "", "(1 2 3)'abc'"},
};
constexpr int kFileTargets = sizeof kFormats / sizeof kFormats[0];

// What a program asks of an associated name: reading by position and whole, the structural
// functions that read a part, and rewrites of an item, of the last, and appends.
const char* const kReads[] = {"Z←⍴V",   "Z←↑V",  "Z←V[1]", "Z←V[⍴V]", "Z←2⊃V",        "Z←V[3 1]", "Z←3↑V",
                              "Z←¯4↑V", "Z←1↓V", "Z←¯1↓V", "Z←2/V",   "Z←1 0 1\\V",   "Z←V",      "Z←V[1 1]",
                              "Z←⍕V",   "Z←V=V", "Z←⍴¨V",  "Z←V,¨V",  "Z←2 ¯1 0/3↑V", "Z←1 0 1/V"};
const char* const kWrites[] = {"V[1]←V[1]", "V[⍴V]←V[1]", "V[1]←⊂R", "V←V,⊂R", "V[1 2]←R R", "V←V,V[1]"};

void fileTarget(int which, const uint8_t* p, size_t n) {
  const FileFormat& f = kFormats[which];
  writeFile(gDir + "/f", p, n);
  run("R←" + std::string(f.rewrite));
  run("((" + aplText(f.type) + " 'f' " + aplText(f.format) + ") 12) ⎕NA 'V'");
  uint32_t pick = n ? p[n / 2] : 0;
  for (const char* r : kReads) run(r);
  run(kWrites[pick % 6]);
  run(kWrites[(pick / 6) % 6]);
  run("Z←V");
  run("⎕EX 3 1⍴'VZR'");
}

// A descriptor of processor 12: type, locator and format, over a small text file. Locators
// stay in the scratch folder.
void p12Descriptor(const uint8_t* p, size_t n) {
  static const uint8_t text[] = "one\ntwo\nthree\n";
  writeFile(gDir + "/d", text, sizeof text - 1);
  std::vector<std::string> d = parts(p, n, 3);
  run("((" + aplText(d[0]) + " " + aplText(d[1], "/") + " " + aplText(d[2]) + ") 12) ⎕NA 'V'");
  run("Z←V");
  run("Z←V[1]");
  run("V←V,V[1]");
  run("⎕EX 2 1⍴'VZ'");
  // A file made under a mutated name goes, so the next input starts alike.
  if (DIR* dir = opendir(gDir.c_str())) {
    while (dirent* e = readdir(dir))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlink((gDir + "/" + e->d_name).c_str());
    closedir(dir);
  }
}

// A pattern of processor 15 over storage it allocates (never an address from the input).
void p15Pattern(const uint8_t* p, size_t n) {
  std::string pattern(reinterpret_cast<const char*>(p), n);
  run("((" + aplText(pattern) + " 0) 15) ⎕NA 'V'");
  static const char* const kOps[] = {"Z←⍴V",         "V←(⍴V)⍴1",   "Z←V",        "Z←↑V",     "Z←V[1]",
                                     "V[1]←2",       "Z←2↑V",      "Z←1↓V",      "Z←(⊂1)⊃V", "V←'ab'",
                                     "V←(⍴V)⍴'x'",   "Z←V",        "V←(⍴V)⍴2.5", "Z←,V",     "Z←¯5↑V",
                                     "Z←2 ¯1 0 1/V", "Z←1 0 1\\V", "Z←2/V",      "Z←⍴¨V",    "⎕EX 2 1⍴'VZ'"};
  for (const char* op : kOps) run(op);
}

// Processor 11's names-file reader and descriptor forms, on their own.
void p11Names(const uint8_t* p, size_t n) {
  std::string file = gDir + "/n.nam";
  writeFile(file, p, n);
  for (const char* name : {"FOO", "add3", "BAR", "x"}) {
    p11::TagRecord t;
    t.slot[p11::kSought] = name;
    p11::lookupnam(file, name, &t);
  }
  unlink(file.c_str());
}

void p11Descriptor(const uint8_t* p, size_t n) {
  std::string text(reinterpret_cast<const char*>(p), n);
  p11::TagRecord t;
  p11::parsetags(text, &t);
  std::string out, bad;
  p11::descriptorText(text, &out, &bad);
}

// The patterns of a routine bound through processor 11. The library, routine and link stay
// fixed (no colon reaches the tags), so nothing is called: an association only compiles them.
void p11Patterns(const uint8_t* p, size_t n) {
  std::vector<std::string> d = parts(p, n, 4);
  for (std::string& s : d) s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
  std::string desc =
      ":lib.libc.so.6 :proc.abs :link.object :rslt." + d[0] + " :larg." + d[1] + " :rarg." + d[2] + " :valence." + d[3];
  run("(" + aplText(desc) + " 11) ⎕NA 'V'");
  run("⎕EX 'V'");
}

// The workspace available (⎕WA).
double available() {
  run("ZZ←⎕WA");
  double v = -1;
  if (uint8_t* e = FindName(gPm->heap.AST, reinterpret_cast<const uint8_t*>("ZZ"), 2))
    FetchItem(gPm, *W32(e, 0), 0, XF, &v);
  run("⎕EX 'ZZ'");
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  setUp();
  int which = data[0] % (kFileTargets + 5);
  const uint8_t* body = data + 1;
  size_t len = size - 1;
  if (which < kFileTargets) fileTarget(which, body, len);
  else if (which == kFileTargets) p12Descriptor(body, len);
  else if (which == kFileTargets + 1) p15Pattern(body, len);
  else if (which == kFileTargets + 2) p11Names(body, len);
  else if (which == kFileTargets + 3) p11Descriptor(body, len);
  else p11Patterns(body, len);
  runC1(")SIC");
  return 0;
}

// The target numbers, for the driver's seeds.
extern "C" int AssocFuzzTargets(int* files) {
  *files = kFileTargets;
  return kFileTargets + 5;
}

// An empty heap check, or what is wrong with the workspace after the inputs so far: an unsound
// heap, or room lost for good (what an operation leaves behind accumulates over the inputs).
extern "C" const char* AssocFuzzCheck() {
  static std::string why;
  static double first = -1;
  if (!gPm) return "";
  why = kt::CheckHeap(gPm);
  if (!why.empty()) return why.c_str();
  double now = available();
  if (first < 0) first = now;
  if (now < first - 65536) why = "⎕WA fell from " + std::to_string(first) + " to " + std::to_string(now);
  return why.c_str();
}

// A sound file of CDR items, written by the processor itself.
extern "C" size_t AssocFuzzCdrFile(uint8_t* out, size_t room) {
  setUp();
  run("(('AWC' 'seed.a' '') 12) ⎕NA 'S'");
  run("S←S,(1 2 3)'abc'(2 2⍴⍳4)(⊂'x' 2.5)");
  run("⎕EX 'S'");
  FILE* f = fopen((gDir + "/seed.a").c_str(), "rb");
  if (!f) return 0;
  size_t n = fread(out, 1, room, f);
  fclose(f);
  unlink((gDir + "/seed.a").c_str());
  return n;
}

// Ends the instance and removes the scratch folder with all it holds.
extern "C" void AssocFuzzFinish() {
  if (!gPm) return;
  kaloterm(gPm, 0);
  gPm = nullptr;
  if (chdir("/") != 0) return;
  if (system(("rm -rf '" + gDir + "'").c_str()) != 0) fprintf(stderr, "could not remove %s\n", gDir.c_str());
}
