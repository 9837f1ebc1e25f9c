// Symbol table and system variables.
#include <functional>
#include "aplsignal.h"
#include "codepage.h"
#include "descriptor.h"
#include "fixture.h"
#include "heap.h"
#include "layout.h"
#include "pmr.h"
#include "sysvarcache.h"
#include "scanrecord.h"
#include "descslots.h"
#include "refs.h"
#include "symtab.h"

using namespace kt;

namespace {

// One line per fixed entry: offset, name, class, next word, and the value's type, rank and data.
std::string dumpFixed(PMR* pm) {
  std::string out;
  char line[200];
  // The walk goes by address, not by the next word, so it reaches all eleven entries: (644 - 336)
  // / 28 = 11. Following the chain would stop at ⎕SVE, whose next word is 0, and miss ⎕NLT behind
  // it.
  for (int32_t off = 336; off < 644; off += 28) {
    uint8_t* e = pm->heap.AST + off;
    // In an entry, byte 16 is the class, byte 17 the name's length and the name starts at byte 18.
    // It has no terminator to rely on, so the length must be passed.
    std::string name = C1ToUtf8(e + 18, e[17]);
    int32_t v = *W32(e, 0);
    snprintf(line, sizeof line, "%d %s %s next=%d", off, name.c_str(), NameClassText(e[16]), *W32(e, 4));
    out += line;
    // Word 0 is the reference of the value; 0 means the entry has none, and its line ends after
    // the next word.
    if (v) {
      uint8_t* b = RiAddr(pm, v);
      MEntry* h = Blk(b);
      snprintf(line, sizeof line, " ri=%d type=%d rank=%d n=%d size=%u:", v, h->type, h->rank, h->nelm, h->size);
      out += line;
      uint8_t* d = h->data();
      switch (h->type) {
        // Booleans are packed with the first element in the top bit, hence the shift by 7.
        case XB: snprintf(line, sizeof line, " %d", d[0] >> 7); break;
        case XI: snprintf(line, sizeof line, " %d", *W32(d, 0)); break;
        case XF: {
          double x;
          memcpy(&x, d, 8);
          snprintf(line, sizeof line, " %g", x);
          break;
        }
        case XC: snprintf(line, sizeof line, " '%s'", C1ToUtf8(d, size_t(h->nelm)).c_str()); break;
        // Without emptying the buffer, the type and rank text already added to out would be added
        // a second time.
        default: line[0] = 0;
      }
      out += line;
    }
    out += "\n";
  }
  return out;
}

TEST(SymbolTable, ClearWorkspaceGoldenDump) {
  Inst in;
  PMR* pm = in.pm;
  uint8_t* t = pm->heap.AST;
  // The words checked here are the ones later tests build on: offset 4 holds the table's size, 8
  // the count of names entered, and 16 the offset where the next name goes.
  EXPECT_EQ(*W32(t, 0), 1);
  EXPECT_EQ(*W32(t, 4), 2048);
  EXPECT_EQ(*W32(t, 8), 0);
  EXPECT_EQ(t[12], XST);
  EXPECT_EQ(*W32(t, 16), 1036);
  // There are 54 chain heads of four bytes from offset 112. Names starting with A to Z use 0 to
  // 25, ∆ uses 52, and ⍙, ⎕ and À share 53.
  for (int c = 0; c < 54; ++c) EXPECT_EQ(*W32(t, 112 + 4 * c), 0) << c;
  for (int i = 644; i < 1036; ++i) ASSERT_EQ(t[i], 0) << "reserved byte " << i;
  EXPECT_EQ(dumpFixed(pm),
            "336 ⎕PP VARIABLE next=364 ri=3 type=1 rank=0 n=1 size=32: 10\n"
            "364 ⎕IO VARIABLE next=392 ri=4 type=0 rank=0 n=1 size=32: 1\n"
            "392 ⎕CT VARIABLE next=420 ri=5 type=2 rank=0 n=1 size=32: 1e-13\n"
            "420 ⎕FC VARIABLE next=448 ri=6 type=4 rank=1 n=6 size=32: '.,*0_¯'\n"
            "448 ⎕RL VARIABLE next=476 ri=7 type=2 rank=0 n=1 size=32: 16807\n"
            "476 ⎕PW VARIABLE next=504 ri=8 type=1 rank=0 n=1 size=32: 79\n"
            "504 ⎕PR VARIABLE next=532 ri=9 type=4 rank=1 n=1 size=32: ' '\n"
            "532 ⎕LX VARIABLE next=560 ri=10 type=4 rank=1 n=0 size=32: ''\n"
            "560 ⎕TZ SESSION_VAR next=588\n"
            "588 ⎕SVE SHARED_VAR next=0\n"
            "616 ⎕NLT SESSION_VAR next=644\n");
  EXPECT_EQ(CheckHeap(pm), "");
}

// Enters a name as the scanner would and returns its offset in the table. The pointer carries no
// length, so scanlen has to be set before the call.
int32_t enter(PMR* pm, const std::string& utf8) {
  std::string c1 = Utf8ToC1(utf8);
  pm->scan->scanlen = int(c1.size());
  return ScanToken(pm, reinterpret_cast<const uint8_t*>(c1.data()));
}

// Lists the names on chain c in link order, from the head word through each entry's next word
// until a 0.
std::vector<std::string> chain(PMR* pm, int c) {
  std::vector<std::string> r;
  for (int32_t off = *W32(pm->heap.AST, 112 + 4 * c); off; off = *W32(pm->heap.AST + off, 4))
    r.push_back(C1ToUtf8(pm->heap.AST + off + 18, pm->heap.AST[off + 17]));
  return r;
}

TEST(SymbolTable, ChainsOrderAndGrowth) {
  Inst in("64k,1m");
  PMR* pm = in.pm;
  int32_t b = enter(pm, "B"), a = enter(pm, "A"), ab = enter(pm, "AB");
  EXPECT_EQ(b, 1036);
  // An entry is 18 bytes plus the name, rounded up to a multiple of four: 19 becomes 20 for A, AB
  // needs exactly 20, and 255 characters give 273, so 276.
  EXPECT_EQ(a, 1036 + 20);
  EXPECT_EQ(ab, 1036 + 40);
  EXPECT_EQ(chain(pm, 0), (std::vector<std::string>{"A", "AB"}));
  EXPECT_EQ(chain(pm, 1), (std::vector<std::string>{"B"}));
  uint32_t size = Blk(pm->heap.AST)->size;
  // Entering a known name finds the old entry: same offset, same table size, and the count stays
  // at 3.
  EXPECT_EQ(enter(pm, "A"), a);
  EXPECT_EQ(Blk(pm->heap.AST)->size, size);
  EXPECT_EQ(*W32(pm->heap.AST, 8), 3);
  enter(pm, "⍙X");
  enter(pm, "⎕XY");
  enter(pm, "∆Q");
  enter(pm, "Àb");
  EXPECT_EQ(chain(pm, 53).size(), 3u);
  EXPECT_EQ(chain(pm, 52), (std::vector<std::string>{"∆Q"}));
  // Unsigned byte order: a lowercase name after its uppercase neighbours, a prefix first.
  int32_t abl = enter(pm, "Ab");
  enter(pm, "AA");
  EXPECT_EQ(chain(pm, 0), (std::vector<std::string>{"A", "AA", "AB", "Ab"}));
  // A long name takes 276 bytes; the table grows by 512 and earlier offsets stay valid.
  int32_t freeb = *W32(pm->heap.AST, 16);
  std::string longname(255, 'Z');
  int32_t z = 0;
  // The four names differ only in their last character, so they stay apart only if the whole
  // length is compared.
  for (int i = 0; i < 4; ++i) {
    longname[254] = char('A' + i);
    z = enter(pm, longname);
  }
  // Nine short names leave the free offset at about 1220; 1220 + 4 × 276 = 2324 is past 2048 but
  // within 2560, so one growth step is enough.
  EXPECT_EQ(*W32(pm->heap.AST, 16), freeb + 4 * 276);
  EXPECT_EQ(Blk(pm->heap.AST)->size, 2048u + 512u);
  EXPECT_EQ(enter(pm, "AB"), ab);
  EXPECT_EQ(enter(pm, longname), z);
  EXPECT_EQ(chain(pm, 25).size(), 4u);
  EXPECT_EQ(CheckHeap(pm), "");
  GCOL(pm);
  EXPECT_EQ(enter(pm, "Ab"), abl) << "offsets survive growth and compaction";
  EXPECT_EQ(CheckHeap(pm), "");
  // The instance's limit is SYSTEM LIMIT 4.
  pm->stlimit = int32_t(Blk(pm->heap.AST)->size) + 2048;
  pm->heap.tempmark = pm->heap.ALM;
  try {
    // Each of these names takes 220 or 224 bytes, so with some 2300 bytes left below the limit the
    // signal comes after about ten, well before the loop ends.
    for (int i = 0; i < 100; ++i) enter(pm, "N" + std::to_string(i) + std::string(200, 'x'));
    FAIL();
  } catch (const AplSignal& s) {
    // Message and detail are packed in one number: 404 is message 4, detail 4.
    EXPECT_EQ(s.msg * 100 + s.detail, 404);
  }
}

TEST(SystemVariables, NamesAndCodes) {
  Inst in;
  PMR* pm = in.pm;
  struct C {
    // A variable gives 2 and leaves in scanword its table offset (336 for ⎕PP) or, for those
    // without a fixed entry, a small code. A system function gives its code times 256 in both
    // places. An unknown name gives 0. Case does not matter, as ⎕pp and ⎕em show.
    const char* name;
    int rc;
    int word;
  } cases[] = {{"⎕", 5, -1},
               {"⎕pp", 2, 336},
               {"⎕TZ", 2, 560},
               {"⎕AV", 2, 2},
               {"⎕em", 2, 9},
               {"⎕CR", 73 * 256, 73 * 256},
               {"⎕IB", 87 * 256, 87 * 256},
               {"⎕SVS", 70 * 256, 70 * 256},
               {"⎕UCS", 72 * 256, 72 * 256},
               {"⎕SVE", 2, 588},
               {"⎕NLT", 2, 616},
               {"⎕XY", 0, -1},
               {"⎕ABCD", 0, -1}};
  for (auto& c : cases) {
    std::string n = Utf8ToC1(c.name);
    // The preset of -1 keeps a word left by the previous case from passing for this one's.
    pm->scan->scanword = -1;
    EXPECT_EQ(RecognizeSystemName(pm, reinterpret_cast<const uint8_t*>(n.data()), int(n.size()), 0), c.rc) << c.name;
    if (c.word >= 0) {
      EXPECT_EQ(pm->scan->scanword, c.word) << c.name;
    }
  }
  // The zeroed buffer supplies the terminator that the string comparison needs after the three
  // characters.
  uint8_t buf[8] = {0};
  EXPECT_EQ(SystemNameByCode(pm, 66, buf), 3);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "SVO");
  EXPECT_EQ(SystemNameByCode(pm, 69, buf), 0);
}

// Replaces a fixed entry's value with a new object.
void setSys(PMR* pm, int32_t off, int type, int rank, int n, const void* data, size_t bytes) {
  // The old value is held as a reference, not an address, and is dropped only once the new one is
  // in the entry, so the entry does not name a released object in between.
  int32_t old = *W32(pm->heap.AST, off);
  uint8_t* b = AllocArray(pm, n, rank, type);
  memcpy(Blk(b)->data(), data, bytes);
  *W32(pm->heap.AST, off) = Owner(b);
  if (old > 0) RiDrop(pm, old);
}

// Runs fn and returns message × 1000 + detail, or 0 when nothing is signalled. For a bad system
// variable the detail is the offset of its entry: 7336 is message 7 for ⎕PP at 336.
int errorOf(PMR* pm, const std::function<void()>& fn) {
  pm->heap.tempmark = pm->heap.ALM;
  try {
    fn();
  } catch (const AplSignal& s) {
    return s.msg * 1000 + s.detail;
  }
  return 0;
}

TEST(SystemVariables, AccessorRules) {
  Inst in;
  PMR* pm = in.pm;
  EXPECT_EQ(GetPrintPrecision(pm), 10);
  EXPECT_EQ(GetIndexOrigin(pm), 1);
  EXPECT_EQ(GetCompTolerance(pm), 1e-13);
  EXPECT_EQ(GetRandomLink(pm), 16807);
  EXPECT_EQ(GetPrintWidth(pm), 79);
  uint8_t c;
  EXPECT_EQ(GetPromptReplace(pm, &c), 1);
  EXPECT_EQ(c, ' ');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(GetFormatControl(pm)), 6), ".,*0_\xFD");

  int32_t i20 = 20, i0 = 0, i2 = 2, i300 = 300;
  double one = 1, zero = 0, half = 0.5, big = 2147483647.0;
  setSys(pm, SV_PP, XI, 0, 1, &i20, 4);
  // Too large a precision is cut to 17, while 0 is an error.
  EXPECT_EQ(GetPrintPrecision(pm), 17);
  setSys(pm, SV_PP, XI, 0, 1, &i0, 4);
  EXPECT_EQ(errorOf(pm, [&] { GetPrintPrecision(pm); }), 7336);
  setSys(pm, SV_IO, XI, 0, 1, &i2, 4);
  EXPECT_EQ(errorOf(pm, [&] { GetIndexOrigin(pm); }), 7364);
  setSys(pm, SV_IO, XI, 1, 1, &i0, 4);  // not a scalar
  EXPECT_EQ(errorOf(pm, [&] { GetIndexOrigin(pm); }), 7364);
  setSys(pm, SV_CT, XF, 0, 1, &one, 8);
  EXPECT_EQ(errorOf(pm, [&] { GetCompTolerance(pm); }), 7392);
  setSys(pm, SV_CT, XF, 0, 1, &zero, 8);
  EXPECT_EQ(GetCompTolerance(pm), 0);
  setSys(pm, SV_RL, XF, 0, 1, &half, 8);
  EXPECT_EQ(errorOf(pm, [&] { GetRandomLink(pm); }), 7448);
  setSys(pm, SV_RL, XF, 0, 1, &big, 8);
  // The upper bound is exclusive: 2147483647 itself is refused, as is the fraction before it.
  EXPECT_EQ(errorOf(pm, [&] { GetRandomLink(pm); }), 7448);
  setSys(pm, SV_PW, XI, 0, 1, &i300, 4);
  // Unlike the others, a width out of range raises no error; the getter answers 79.
  EXPECT_EQ(GetPrintWidth(pm), 79);
  *W32(pm->heap.AST, SV_PW) = 0;  // no value: no error either (the old value leaks into the test heap)
  EXPECT_EQ(GetPrintWidth(pm), 79);
  setSys(pm, SV_PR, XC, 1, 2, "AB", 2);
  EXPECT_EQ(errorOf(pm, [&] { GetPromptReplace(pm, &c); }), 7504);
  setSys(pm, SV_PR, XC, 1, 0, "", 0);
  EXPECT_EQ(GetPromptReplace(pm, &c), 0);
  setSys(pm, SV_FC, XC, 1, 2, ",.", 2);
  // A short ⎕FC replaces only the leading characters. The two given swap the point and the comma,
  // and the remaining four keep their defaults.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(GetFormatControl(pm)), 6), ",.*0_\xFD");
  setSys(pm, SV_FC, XI, 0, 1, &i2, 4);
  EXPECT_EQ(errorOf(pm, [&] { GetFormatControl(pm); }), 7420);
  // SetRandomLink goes the other way: it stores the cached number in the table, where the getter
  // then finds it.
  pm->sv->rl = 12345;
  SetRandomLink(pm);
  EXPECT_EQ(GetRandomLink(pm), 12345);
  // Copies into a descriptor: the value's type may not be above the one asked for.
  Descriptor& d = *pm->desc->left;
  setSys(pm, SV_PP, XI, 0, 1, &i20, 4);
  EXPECT_EQ(SysVarCopy(pm, &d, SV_PP, XF), 0);
  EXPECT_EQ(d.type, XF);
  EXPECT_EQ(SysVarCopy(pm, &d, SV_CT, XI), 7);
  // Type order alone does not decide: an integer (1) is below a character (4), yet it is refused
  // because numbers do not become characters.
  EXPECT_EQ(SysVarCopy(pm, &d, SV_FC, XC), 7) << "⎕FC holds a number here";
  setSys(pm, SV_FC, XC, 1, 2, ",.", 2);
  EXPECT_EQ(SysVarCopy(pm, &d, SV_FC, XC), 0);
  EXPECT_EQ(SysVarCopy(pm, &d, SV_TZ, XF), 7) << "no value";
}

TEST(SystemVariables, TimeZoneAndComputed) {
  Inst in;
  PMR* pm = in.pm;
  pm->systz = 1;
  EXPECT_EQ(GetTimeZone(pm), 1);
  Descriptor& d = *pm->desc->right;
  struct Z {
    double v;
    double expect;
  } zones[] = {{5, 5}, {-12, -12}, {13, 13}, {14, 14}, {15, 14}, {-13, 14}};
  // The order of the cases matters. 15 and -13 are ignored, so both expect the 14 set just before
  // them.
  for (auto z : zones) {
    uint8_t* b = AllocArray(pm, 1, 0, XF);
    // A scalar has no dimension words, so its data starts right after the 16-byte header.
    memcpy(b + 16, &z.v, 8);
    DescribeRi(pm, &d, Owner(b));
    SetSessionVariable(pm, SV_TZ, &d);
    EXPECT_EQ(GetTimeZone(pm), z.expect) << z.v << " (values out of range are ignored)";
    RiDrop(pm, Owner(b));
  }
  int32_t r = SysVarDefaultValue(pm, SV_TZ, pm->desc->result);
  double tz;
  memcpy(&tz, RiAddr(pm, r) + 16, 8);
  EXPECT_EQ(tz, 14);
  r = SysVarDefaultValue(pm, SV_NLT, pm->desc->result);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Blk(RiAddr(pm, r))->data()), size_t(Blk(RiAddr(pm, r))->nelm)),
            "En_US.nlt");
  // ⎕TS five hours ahead of Greenwich with ⎕TZ 5
  pm->systz = 5;
  r = SysVarValue(pm, 3, pm->desc->result);
  time_t now = time(nullptr) + 5 * 3600;
  struct tm g;
  gmtime_r(&now, &g);
  EXPECT_EQ(pm->desc->result->nelm, 7);
  // The items are four-byte integers: the year at offset 0 and the hour, the fourth item, at
  // offset 12. tm_year counts from 1900.
  EXPECT_EQ(*W32(Blk(RiAddr(pm, r))->data(), 0), g.tm_year + 1900);
  EXPECT_EQ(*W32(Blk(RiAddr(pm, r))->data(), 12), g.tm_hour);
  r = SysVarValue(pm, 6, pm->desc->result);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Blk(RiAddr(pm, r))->data()), 3), "\b\r\n");
  r = SysVarValue(pm, 4, pm->desc->result);
  EXPECT_EQ(*W32(RiAddr(pm, r), 16), 1);
  r = SysVarValue(pm, 1, pm->desc->result);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(Blk(RiAddr(pm, r))->data()[i], i);
  r = SysVarValue(pm, 8, pm->desc->result);
  EXPECT_EQ(pm->desc->result->rank, 2);
  EXPECT_EQ(pm->desc->result->dims[0], 3);
  EXPECT_EQ(pm->desc->result->dims[1], 0);
  r = SysVarValue(pm, 5, pm->desc->result);
  double wa;
  memcpy(&wa, RiAddr(pm, r) + 16, 8);
  // The result was measured before its own block was allocated. That scalar takes 32 bytes and has
  // since raised ALM, so they are added back.
  EXPECT_EQ(wa, double(pm->heap.AHM - pm->heap.ALM + 32));
  EXPECT_EQ(CheckHeap(pm), "");
}

}  // namespace
