// Processor 15: APL variables over storage of this process (test buffers at their addresses),
// storage the processor allocates, CDR storage of any value, the ADDRESS and MONITOR
// attributes, and the selections and structural functions computed on stored values.
#include <dlfcn.h>

#include <cinttypes>

#include "assoc.h"
#include "assockit.h"

using namespace kt;

namespace {

std::string addressOf(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }

// ⎕NA of name with processor 15 and a descriptor item given as APL text.
std::string assoc(const std::string& descriptor, const std::string& name) {
  return "(" + descriptor + " 15) ⎕NA '" + name + "'";
}

std::string over(const char* pattern, const void* p, const std::string& name) {
  return assoc("('" + std::string(pattern) + "' " + addressOf(p) + ")", name);
}

// One of the processor's exported switches (the library is loaded once associated).
int32_t* processorSwitch(const char* name) {
  std::string lib = std::string(ProcessorDirectory()) + "/assoc015.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return nullptr;
  auto* w = static_cast<int32_t*>(dlsym(h, name));
  dlclose(h);
  return w;
}

TEST(VariablesInStorage, ReadAndWrittenAtTheirAddress) {
  AssocSession s;
  PMR* pm = s.pm;
  int32_t buf[12];
  for (int k = 0; k < 12; ++k) buf[k] = 10 * (k + 1);
  ASSERT_TRUE(holds(pm, over("I4 2 3 4", buf, "V")));
  EXPECT_TRUE(holds(pm, "V≡3 4⍴10×⍳12"));
  EXPECT_TRUE(holds(pm, "(3 4)≡⍴V"));
  buf[5] = -1;  // written behind APL's back: seen at once
  EXPECT_TRUE(holds(pm, "V[2;2]=¯1"));
  EXPECT_EQ(tryRun(pm, "V←3 4⍴2.0"), 0);  // whole numbers are written as integers
  EXPECT_EQ(buf[11], 2);
  struct Case {
    const char* line;
    int error;
  } cases[] = {
      {"V←3 4⍴2.5", 11},  {"V←2 6⍴1", 10},  {"V←⍳12", 9},     {"V←3 4⍴'a'", 11},
      {"Z←(⊂3 5)⊃V", 12}, {"Z←(⊂,3)⊃V", 9}, {"Z←V[4;1]", 12},
  };
  for (const Case& c : cases) EXPECT_EQ(tryRun(pm, c.line), c.error) << c.line;
  EXPECT_EQ(tryRun(pm, "V[2;3]←100"), 0);
  EXPECT_EQ(buf[6], 100);
  EXPECT_TRUE(holds(pm, "((⊂2 3)⊃V)=100"));
  EXPECT_TRUE(holds(pm, "V[2;3 4]≡100 2"));
  EXPECT_EQ(buf[0], 2);
  // Allocated storage starts without a value.
  ASSERT_TRUE(holds(pm, assoc("('I4 2 3 4' 0)", "N")));
  EXPECT_EQ(tryRun(pm, "Z←N"), 6);
  EXPECT_EQ(tryRun(pm, "N←3 4⍴⍳12"), 0);
  EXPECT_TRUE(holds(pm, "N≡3 4⍴⍳12"));
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(VariablesInStorage, SelectionsAgreeWithThePrimitives) {
  AssocSession s;
  PMR* pm = s.pm;
  int32_t ints[12] = {5, -2, 7, 0, 9, 9, 1, 3, 8, -4, 6, 2};
  char chars[3] = {'a', 'b', 'c'};
  int32_t two[2] = {11, 22};
  ASSERT_TRUE(holds(pm, over("I4 1 12", ints, "V")));
  ASSERT_TRUE(holds(pm, over("I4 2 3 4", ints, "M")));
  ASSERT_TRUE(holds(pm, over("C1 1 3", chars, "T")));
  ASSERT_TRUE(holds(pm, over("I4 1 2", two, "W")));
  ASSERT_TRUE(holds(pm, assoc("''", "C")));
  run(pm, "C←(1 2) 'ab' 3");
  run(pm, "VV←V ⋄ MM←M ⋄ TT←T ⋄ WW←W ⋄ CC←C");
  // Each case runs on the stored variable and on its value; results and errors must agree.
  const char* cases[] = {
      "¯15↑V",     "15↑V",    "5↑V",        "0↑V",          "20↓V",      "¯3↓V",
      "3↓V",       "¯20↓V",   "2 ¯1 0/W",   "0 1/W",        "3/W",       "1 0 1 1 0 1 1 1 1 1 1 1/V",
      "(⍳0)/V",    "¯1/V",    "1 0 1 1\\T", "1 2 1\\T",     "1 0 1\\T",  "0 1 1 0 1 0\\T",
      "1 0 1 1/M", "1 0 1⌿M", "2/M",        "1 0 1 1 0\\M", "1 1 0 1⍀M", "1 0 1/[1]M",
      "¯5↑C",      "5↑C",     "1 0 1 1\\C", "2 0 1/C",      "0↑C",       "3↓C",
      "↑C",        "2⊃C",     "(⊂,2)⊃V",    "↑T",           "2⊃V",       "V[3 1]",
      "M[2;]",     "T[2]",
  };
  for (const char* c : cases) {
    std::string on = c, plain = c;
    for (const char* n : {"V", "M", "T", "W", "C"}) {
      size_t at = plain.find(n);
      if (at != std::string::npos) plain.replace(at, 1, std::string(n) + n);
    }
    int e1 = tryRun(pm, "Z1←" + on), e2 = tryRun(pm, "Z2←" + plain);
    EXPECT_EQ(e1, e2) << on;
    if (e1 == 0 && e2 == 0) {
      EXPECT_TRUE(holds(pm, "Z1≡Z2")) << on;
    }
  }
  EXPECT_EQ(CheckHeap(pm), "");
}

// A take or replication too large for the workspace is refused before its positions are listed:
// they were listed first, eight bytes an element, running out of memory or never ending.
TEST(VariablesInStorage, LargeSelectionsAreCheckedBeforeTheyAreBuilt) {
  AssocSession s;
  PMR* pm = s.pm;
  ASSERT_TRUE(holds(pm, assoc("('I4 1 3' 0)", "V")));
  ASSERT_TRUE(holds(pm, assoc("('I4 2 2 2' 0)", "M")));
  run(pm, "V←7 ¯3 9 ⋄ M←2 2⍴⍳4");
  struct Case {
    const char* line;
    int error;
  } cases[] = {
      {"Z←2147483647/V", 4}, {"Z←1 2147483647 1/V", 4}, {"Z←40000000/V", 3}, {"Z←1 1 400000000/V", 3},
      {"Z←400000000↑V", 3},  {"Z←¯400000000↑V", 3},     {"Z←40000000/M", 3}, {"Z←1 2 3 4/V", 10},
      {"Z←2 1/[1]M", 0},     {"Z←2 ¯1 0 3/V", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(tryRun(pm, c.line), c.error) << c.line;
  EXPECT_TRUE(holds(pm, "(2 ¯1 0 3/V)≡7 7 0 9 9 9"));
  EXPECT_TRUE(holds(pm, "(¯5↑V)≡0 0 7 ¯3 9"));
  EXPECT_TRUE(holds(pm, "(2 1/[1]M)≡3 2⍴1 2 1 2 3 4"));
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(VariablesInStorage, CdrStorageTakesAnyValue) {
  AssocSession s;
  PMR* pm = s.pm;
  ASSERT_TRUE(holds(pm, assoc("''", "C")));
  EXPECT_EQ(tryRun(pm, "Z←C"), 6);
  run(pm, "C←2 2⍴'ab' (1 2) 3 'c'");
  EXPECT_TRUE(holds(pm, "C≡2 2⍴'ab' (1 2) 3 'c'"));
  EXPECT_TRUE(holds(pm, "(2 2)≡⍴C"));
  run(pm, "C←'x'");
  EXPECT_TRUE(holds(pm, "C≡'x'"));
  int32_t ri = valueOf(pm, "C");
  AssociatedArrayOperation(pm, ri, 12, 0, 0);
  uint8_t* r = RiAddr(pm, ri);
  EXPECT_EQ(Blk(r)->nelm, 1);
  EXPECT_EQ(r[13], 0);  // the rank of a scalar
  EXPECT_EQ(tryRun(pm, "C←⍳5"), 0);
  run(pm, "C[2]←'q'");  // the value becomes nested
  EXPECT_TRUE(holds(pm, "C≡1 'q' 3 4 5"));
  run(pm, "C[3]←2.5");
  EXPECT_TRUE(holds(pm, "C≡1 'q' 2.5 4 5"));
  EXPECT_EQ(tryRun(pm, "C←⍳4 ⋄ C[2]←0.5"), 0);  // a wider element widens the value
  EXPECT_TRUE(holds(pm, "C≡1 0.5 3 4"));
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(VariablesInStorage, AddressAndMonitorAttributes) {
  AssocSession s;
  PMR* pm = s.pm;
  int32_t buf[3] = {1, 2, 3};
  ASSERT_TRUE(holds(pm, over("I4 1 3", buf, "V")));
  ASSERT_TRUE(holds(pm, assoc("('ADDRESS' 'V')", "A")));
  EXPECT_TRUE(holds(pm, "A=" + addressOf(buf)));
  EXPECT_TRUE(holds(pm, "A=⌊A"));
  EXPECT_EQ(tryRun(pm, "A←5"), 5);
  // The address names the storage exactly: a second variable over it sees the same words.
  ASSERT_TRUE(holds(pm, assoc("('I4 1 3' A)", "V2")));
  run(pm, "V2[2]←20");
  EXPECT_EQ(buf[1], 20);
  struct Refusal {
    const char* descriptor;
    const char* message;
  } refusals[] = {
      {"('ADDRESS' 'NOSUCH')", "P15: Not an external variable"},
      {"('ADDRESS' 'A')", "P15: Can not associate to attributes of builtin variables"},
      {"('ADDRESS' 'V' 1)", "P15: Invalid locator"},
      {"('ADDRESS' '')", "P15: Invalid variable name"},
  };
  for (const Refusal& r : refusals) {
    std::string err = errText(pm, "Z←" + assoc(r.descriptor, "X"));
    EXPECT_TRUE(holds(pm, "Z≡0")) << r.descriptor;
    EXPECT_NE(err.find(r.message), std::string::npos) << r.descriptor << ": " << err;
  }
  run(pm, "⎕FX 'SHOW' '⎕←''seen '',⍕V'");
  ASSERT_TRUE(holds(pm, assoc("('MONITOR' 'V')", "M")));
  EXPECT_TRUE(holds(pm, "(,0)≡⍴M"));
  std::string err = errText(pm, "Z←" + assoc("('MONITOR' 'V')", "M2"));
  EXPECT_NE(err.find("P15: A name is already associated with this variable's monitor expression"), std::string::npos)
      << err;
  run(pm, "M←'SHOW'");
  testing::internal::CaptureStdout();
  run(pm, "V←7 8 9");
  run(pm, "V[1]←6");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "seen 7 8 9\nseen 6 8 9\n");
  // The monitor may not assign its own variable; the assignment that ran it stands.
  run(pm, "M←'V←0 0 0'");
  testing::internal::CaptureStdout();
  EXPECT_EQ(tryRun(pm, "V←4 5 6"), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(holds(pm, "V≡4 5 6"));
  // Freeing the monitor leaves the address working; the base keeps its value.
  run(pm, "⎕EX 'M'");
  EXPECT_TRUE(holds(pm, "A=" + addressOf(buf)));
  EXPECT_TRUE(holds(pm, assoc("('MONITOR' 'V')", "M3")));
  // An attribute whose base is gone answers SYSTEM LIMIT.
  run(pm, "⎕EX 'V'");
  EXPECT_EQ(tryRun(pm, "Z←A"), 4);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(VariablesInStorage, StorageIsProbedBeforeUse) {
  AssocSession s;
  PMR* pm = s.pm;
  static const int32_t constant[4] = {4, 3, 2, 1};
  std::string err = errText(pm, "Z←" + assoc("('I4 2 3 4' 8)", "X"));
  EXPECT_TRUE(holds(pm, "Z≡0"));
  EXPECT_NE(err.find("P15: Unable to access 48 bytes at address 8"), std::string::npos) << err;
  // Storage that may be read but not written makes a read-only variable.
  ASSERT_TRUE(holds(pm, over("I4 1 4", constant, "R")));
  EXPECT_TRUE(holds(pm, "R≡4 3 2 1"));
  EXPECT_EQ(tryRun(pm, "R←1 2 3 4"), 5);
  EXPECT_EQ(tryRun(pm, "R[1]←0"), 5);
  struct Refusal {
    const char* descriptor;
    const char* message;
    int result;
  } refusals[] = {
      {"(10 12345)", "P15: Invalid locator", 0},      // lengths and addresses are off
      {"('I4 1 3' 0 1)", "P15: Invalid locator", 0},  // no reuse item while reuse is off
      {"('I4 1 3' (1 2))", "P15: Invalid address", 0},
      {"('I4 1 3' ¯16)", "P15: Invalid address", 0},
      {"('I4 1 3' 0.5)", "P15: Invalid address", 0},
      {"('I4 9' 0)", "P15: Invalid pattern", 0},
      {"(2 2⍴'I4 1')", "P15: Invalid pattern", 0},
      {"('' 0)", "P15: Invalid pattern", 0},
      // Layouts of 2 GB or more (their storage was allocated at 2 GB and read beyond).
      {"('I2 1 1474836484' 0)", "P15: Invalid length", 0},
      {"('J16 1 200000000' 0)", "P15: Invalid length", 0},
      {"('G0 1 2 C1 1 2147483000 C1 1 1000' 0)", "P15: Invalid length", 0},
      {"('I4 0' 'libkalonosuch.so')", "P15: Unable to load library libkalonosuch.so", 0},
  };
  for (const Refusal& r : refusals) {
    std::string e = errText(pm, "Z←" + assoc(r.descriptor, "X"));
    EXPECT_TRUE(holds(pm, "Z≡0")) << r.descriptor;
    EXPECT_NE(e.find(r.message), std::string::npos) << r.descriptor << ": " << e;
  }
  // A data item a library exports, found under the name's own (external) name.
  std::string e = errText(pm, "Z←" + assoc("('I4 0' 'libc.so.6')", "KALONOSUCHITEM"));
  EXPECT_NE(e.find("P15: Unable to find KALONOSUCHITEM in library libc.so.6"), std::string::npos) << e;
  ASSERT_TRUE(holds(pm, assoc("('I4 0' 'libc.so.6')", "optind")));
  EXPECT_TRUE(holds(pm, "optind≡1"));
  run(pm, "optind←7");
  EXPECT_TRUE(holds(pm, "optind≡7"));
  run(pm, "optind←1");
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(VariablesInStorage, SwitchesAllowLengthAddressFormsAndReuse) {
  AssocSession s;
  PMR* pm = s.pm;
  char text[5] = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_TRUE(holds(pm, assoc("''", "LOADED")));
  int32_t* lengthAddress = processorSwitch("LengthAddressEnabled");
  int32_t* reuse = processorSwitch("ReuseEnabled");
  ASSERT_TRUE(lengthAddress && reuse);
  *lengthAddress = 1;
  *reuse = 1;
  ASSERT_TRUE(holds(pm, assoc("(5 " + addressOf(text) + ")", "L")));
  EXPECT_TRUE(holds(pm, "L≡'hello'"));
  run(pm, "L[1]←'j'");
  EXPECT_EQ(text[0], 'j');
  EXPECT_TRUE(holds(pm, assoc("('C1 1 5' " + addressOf(text) + " 1)", "K")));
  run(pm, "K1←K ⋄ K2←K");
  EXPECT_EQ(valueOf(pm, "K1"), valueOf(pm, "K2"));  // one object kept between references
  text[4] = '!';
  EXPECT_TRUE(holds(pm, "K≡'jello'"));  // the kept value, as documented
  run(pm, "K←'HELLO'");
  EXPECT_TRUE(holds(pm, "K≡'HELLO'"));
  *lengthAddress = 0;
  *reuse = 0;
  run(pm, "⎕EX 'K1' ⋄ ⎕EX 'K2' ⋄ ⎕EX 'K'");
  EXPECT_EQ(CheckHeap(pm), "");
}

}  // namespace
