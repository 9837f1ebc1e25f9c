// A host program of the program interface: it starts an instance through kalopi, moves arrays in
// and out as CDR items, has expressions executed and functions applied, and meets the limits and
// refusals of the request table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <kalo/kalopi.h>

#include "../cdr/cdr_bytes.h"
#include "codepage.h"
#include "fixture.h"
#include "heap.h"
#include "layout.h"
#include "refs.h"

extern "C" int CCallerTwoPlusThree(int argc, char** argv);
extern "C" size_t CCallerOffsetOfWord3(void);
extern "C" size_t CCallerOffsetOfBlock(void);

using namespace kt;

namespace {

struct Host {
  uintptr_t instance = 0;
  Host() {
    static char a0[] = "host", a1[] = "-ws", a2[] = "1m";
    static char* argv[] = {a0, a1, a2, nullptr};
    PiBlock b{};
    b.code = PI_START;
    b.word1 = 77;
    b.word2 = 3;
    b.word3 = reinterpret_cast<intptr_t>(argv);
    EXPECT_EQ(kalopi(&b), 0);
    instance = b.instance;
    EXPECT_NE(b.service, nullptr);
  }
  ~Host() {
    if (!instance) return;
    PiBlock b{};
    b.code = PI_STOP;
    b.instance = instance;
    EXPECT_EQ(kalopi(&b), 0);
  }
  PiBlock req(int code, intptr_t w1 = 0, intptr_t w2 = 0, intptr_t w3 = 0) {
    PiBlock b{};
    b.code = int16_t(code);
    b.instance = instance;
    b.word1 = w1;
    b.word2 = w2;
    b.word3 = w3;
    kalopi(&b);
    return b;
  }
  PMR* pm() { return InstanceByHandle(uint32_t(instance)); }
  // A one-byte character vector of the text (UTF-8 here).
  int32_t text(const char* utf8) {
    std::string t = Utf8ToC1(utf8);
    PiBlock b = req(PI_CHARSPACE, intptr_t(t.size()));
    EXPECT_EQ(b.code, 0);
    memcpy(reinterpret_cast<void*>(b.word2), t.data(), t.size());
    return int32_t(b.word1);
  }
  std::string chars(int32_t ri) {
    PiBlock a = req(PI_ADDRESS, ri);
    auto* h = reinterpret_cast<MEntry*>(a.word2);
    return std::string(reinterpret_cast<const char*>(a.word3), size_t(h->nelm));
  }
  int32_t integer(int32_t ri) {
    PiBlock a = req(PI_ADDRESS, ri);
    EXPECT_EQ(reinterpret_cast<MEntry*>(a.word2)->type, XI);
    int32_t v;
    memcpy(&v, reinterpret_cast<void*>(a.word3), 4);
    return v;
  }
  void free(int32_t ri) { EXPECT_EQ(req(PI_FREE, ri).code, 0); }
};

TEST(ProgramInterfaceHost, TheRequestBlockIsLaidOutAlikeForCAndCxx) {
  EXPECT_EQ(CCallerOffsetOfWord3(), offsetof(PiBlock, word3));
  EXPECT_EQ(CCallerOffsetOfBlock(), offsetof(AssociationRecord, block));
  static char a0[] = "c", a1[] = "-ws", a2[] = "256k";
  char* argv[] = {a0, a1, a2, nullptr};
  EXPECT_EQ(CCallerTwoPlusThree(3, argv), 5);
}

TEST(ProgramInterfaceHost, ArraysRoundTripThroughCdrByteForByte) {
  Host h;
  std::vector<Bytes> items;
  items.push_back(W().head(32, 1, 1, {}).u32(uint32_t(-7)).zeros(12).b);
  items.push_back(W().head(32, 10, 0, {10}).raw({0xA5, 0xC0}).zeros(10).b);
  items.push_back(W().head(48, 2, 2, {1, 2}).f64(3.25).f64(-1e-300).zeros(8).b);
  items.push_back(W().head(64, 2, 3, {2}).f64(1).f64(-1).f64(0).f64(2).zeros(12).b);
  items.push_back(W().head(32, 5, 4, {5}).raw({'h', 'e', 'l', 'l', 'o'}).zeros(7).b);
  items.push_back(W().head(32, 1, 5, {}).u32(0x1F600).zeros(12).b);
  items.push_back(W().head(32, 100000, 6, {100000}).u32(1).u32(1).zeros(4).b);
  {
    W w;  // ('ab' (⊂⊂3) ⍬): nested two deep, with an empty numeric item
    w.head(192, 3, 7, {3}).u32(32).u32(64).u32(160);
    w.head(32, 2, 4, {2}).raw({'a', 'b'}).zeros(10);
    w.head(96, 1, 7, {}).u32(32).zeros(12);
    w.head(64, 1, 7, {}).u32(32).zeros(12);
    w.head(32, 1, 1, {}).u32(3).zeros(12);
    w.head(32, 0, 1, {0}).zeros(12);
    items.push_back(w.b);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const Bytes& item = items[i];
    PiBlock in = h.req(PI_CDRIN, 0, reinterpret_cast<intptr_t>(item.data()), intptr_t(item.size()));
    ASSERT_EQ(in.code, 0) << i;
    int32_t ri = int32_t(in.word1);
    uint32_t small[4] = {0, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
    PiBlock ask = h.req(PI_CDROUT, ri, reinterpret_cast<intptr_t>(small));
    EXPECT_EQ(ask.code, 0);
    EXPECT_EQ(size_t(ask.word2), item.size()) << i;
    EXPECT_EQ(small[1], 0xEEEEEEEEu) << "nothing written into a buffer too small";
    Bytes out(size_t(ask.word2), 0xEE);
    uint32_t cap = uint32_t(out.size());
    memcpy(out.data(), &cap, 4);
    EXPECT_EQ(h.req(PI_CDROUT, ri, reinterpret_cast<intptr_t>(out.data())).code, 0);
    EXPECT_EQ(out, item) << i;
    h.free(ri);
  }
  // A malformed item is return code 2; one without room, 3.
  Bytes bad = items[0];
  bad[13] = 65;
  EXPECT_EQ(h.req(PI_CDRIN, 0, reinterpret_cast<intptr_t>(bad.data()), intptr_t(bad.size())).code, 2);
  EXPECT_EQ(CheckHeap(h.pm()), "");
}

TEST(ProgramInterfaceHost, ExecuteGivesTheValueOrTheErrorAndTheInstanceGoesOn) {
  Host h;
  int32_t e = h.text("2+3");
  PiBlock r = h.req(PI_EXECUTE, e);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(h.integer(int32_t(r.word1)), 5);
  h.free(int32_t(r.word1));

  int32_t bad = h.text("1÷0");
  PiBlock f = h.req(PI_EXECUTE, bad);
  EXPECT_EQ(f.code, 99);
  EXPECT_EQ(h.chars(int32_t(f.word1)), "DOMAIN ERROR");
  EXPECT_EQ(f.word2, 5);
  EXPECT_EQ(f.word3, 4);
  h.free(int32_t(f.word1));
  // An error inside a defined function leaves nothing suspended.
  h.req(PI_EXECUTE, h.text("⎕FX 'Z←F X' 'Z←X÷0'"));
  EXPECT_EQ(h.req(PI_EXECUTE, h.text("F 1")).code, 99);
  EXPECT_EQ(h.pm()->heap.stacktop, 0);

  r = h.req(PI_EXECUTE, e);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(h.integer(int32_t(r.word1)), 5);
  h.free(int32_t(r.word1));
  // No result: all three words 0.
  r = h.req(PI_EXECUTE, h.text("A←1 2 3"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.word1, 0);

  // A named function applied to arguments, and an assignment.
  int32_t six = h.text("6"), seven = h.text("7");
  PiBlock six6 = h.req(PI_EXECUTE, h.text("⍎"), six);
  ASSERT_EQ(six6.code, 0);
  PiBlock seven7 = h.req(PI_EXECUTE, h.text("⍎"), seven);
  PiBlock prod = h.req(PI_EXECUTE, h.text("×"), seven7.word1, six6.word1);
  ASSERT_EQ(prod.code, 0);
  EXPECT_EQ(h.integer(int32_t(prod.word1)), 42);
  PiBlock set = h.req(PI_EXECUTE, h.text("←"), prod.word1, h.text("ANSWER"));
  EXPECT_EQ(set.code, 0);
  PiBlock got = h.req(PI_EXECUTE, h.text("ANSWER-2"));
  EXPECT_EQ(h.integer(int32_t(got.word1)), 40);
  PiBlock fn = h.req(PI_EXECUTE, h.text("F"), prod.word1);
  EXPECT_EQ(fn.code, 99);
  struct C { const char* name; int code, reason; } names[] = {
      {"NOSUCH", 6, 1}, {"ANSWER", 5, 3}, {"1X", 11, 0}, {"⎕NOPE", 11, 0}};
  for (auto& c : names) {
    PiBlock x = h.req(PI_EXECUTE, h.text(c.name), prod.word1);
    EXPECT_EQ(x.code, c.code) << c.name;
    EXPECT_EQ(x.reason, c.reason) << c.name;
  }
  EXPECT_EQ(h.req(PI_EXECUTEPREV, h.text("+"), prod.word1).code, 5);
  EXPECT_EQ(h.req(PI_EXECUTE, h.text("←"), prod.word1, h.text("F")).code, 4);
  EXPECT_EQ(CheckHeap(h.pm()), "");
}

TEST(ProgramInterfaceHost, LimitsAndBadRequestsGiveTheirCodes) {
  Host h;
  struct C { const char* what; int code; intptr_t w1, w2, w3; int rc, reason; } cases[] = {
      {"code 13", 13, 0, 0, 0, 4, 5},
      {"code 43", 43, 0, 0, 0, 4, 5},
      {"code -1", -1, 0, 0, 0, 4, 5},
      {"CHARSPACE too long", PI_CHARSPACE, 2147483633, 0, 0, 4, 9},
      {"CHARSPACE negative", PI_CHARSPACE, -5, 0, 0, 4, 9},
      {"CHARSPACE beyond the workspace", PI_CHARSPACE, 2000000000, 0, 0, 3, 0},
      {"ARRAYSPACE rank 65", PI_ARRAYSPACE, 1, 65, 1, 4, 8},
      {"ARRAYSPACE type 8", PI_ARRAYSPACE, 1, 1, 8, 2, 0},
      {"ARRAYSPACE too many integers", PI_ARRAYSPACE, 536870909, 1, 1, 4, 9},
      {"ARRAYSPACE too many reals", PI_ARRAYSPACE, 268435455, 1, 2, 4, 9},
      {"ARRAYSPACE beyond the workspace", PI_ARRAYSPACE, 100000000, 1, 1, 3, 0},
      {"INSTANCE selector 4", PI_INSTANCE, 4, 0, 0, 4, 5},
      {"DEBUG selector 3", PI_DEBUG, 3, 0, 0, 4, 5},
      {"DEBUG value 64", PI_DEBUG, 1, 64, 0, 11, 0},
      {"FREE of nothing", PI_FREE, 999, 0, 0, 2, 0},
      {"FREE out of range", PI_FREE, 99999999, 0, 0, 2, 0},
      {"FREE of the symbol table", PI_FREE, 1, 0, 0, 2, 0},
      {"ADDREF of nothing", PI_ADDREF, 999, 0, 0, 2, 0},
      {"ADDRESSES of nothing", PI_ADDRESSES, 999, 0, 0, 2, 0},
      {"RESHAPE of nothing", PI_RESHAPE, 999, 1, 1, 0, 2},
      {"RESTORE outside a record", PI_RESTORE, 0, 0, 0, 2, 0},
      {"C2TOC1 of a character without code", PI_C2TOC1, 0, 0, 0, 0, 0},
  };
  uint16_t emoji[2] = {0xD83D, 0xDE00};
  uint8_t one[2];
  for (auto& c : cases) {
    PiBlock b = c.code == PI_C2TOC1 ? h.req(PI_C2TOC1, reinterpret_cast<intptr_t>(emoji), reinterpret_cast<intptr_t>(one), 2)
                                     : h.req(c.code, c.w1, c.w2, c.w3);
    int rc = c.code == PI_C2TOC1 ? 11 : c.rc;
    EXPECT_EQ(b.code, rc) << c.what;
    EXPECT_EQ(b.reason, c.reason) << c.what;
  }
  // A request or STOP without an instance changes nothing else in the block.
  PiBlock none{};
  none.code = PI_QUADIO;
  none.word1 = 1234;
  EXPECT_EQ(kalopi(&none), 2);
  EXPECT_EQ(none.word1, 1234);
  none.code = PI_STOP;
  EXPECT_EQ(kalopi(&none), 2);
  EXPECT_EQ(none.reason, 0);
  // CHARSPACE 0 is an empty vector.
  PiBlock e = h.req(PI_CHARSPACE, 0);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(h.chars(int32_t(e.word1)), "");
  h.free(int32_t(e.word1));
  EXPECT_EQ(CheckHeap(h.pm()), "");
}

TEST(ProgramInterfaceHost, ReferencesAddressesAndTheStamp) {
  Host h;
  PiBlock a = h.req(PI_ARRAYSPACE, 3, 1, 1);
  ASSERT_EQ(a.code, 0);
  int32_t ri = int32_t(a.word1);
  EXPECT_EQ(reinterpret_cast<MEntry*>(a.word2)->dims()[0], 3);
  EXPECT_EQ(h.req(PI_ADDREF, ri).code, 0);
  h.free(ri);
  EXPECT_EQ(h.req(PI_ADDRESS, ri).code, 0) << "ADDREF then FREE leaves the object";
  h.free(ri);
  EXPECT_EQ(h.req(PI_ADDRESS, ri).code, 2) << "FREE of the last reference frees it";

  // The addresses are recomputed only when the workspace was compacted since the stamp.
  int32_t v = int32_t(h.req(PI_ARRAYSPACE, 5, 1, 1).word1);
  PiBlock b{};
  b.instance = h.instance;
  b.code = PI_QUADIO;
  b.right_ri = v;
  b.stamp = int32_t(h.pm()->heap.gcount);
  b.right_address = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(kalopi(&b), 0);
  EXPECT_EQ(b.word1, 1);
  EXPECT_EQ(b.right_address, reinterpret_cast<void*>(0x1234));
  GCOL(h.pm());
  b.code = PI_QUADIO;
  EXPECT_EQ(kalopi(&b), 0);
  EXPECT_EQ(b.stamp, int32_t(h.pm()->heap.gcount));
  EXPECT_EQ(b.right_address, RiAddr(h.pm(), v));

  // GETSIGNALS: an attention is seen, and cleared when asked.
  h.pm()->sess.pt->flags |= SF_INTERRUPT;
  EXPECT_EQ(h.req(PI_GETSIGNALS, 1).word1, 2);
  EXPECT_EQ(h.req(PI_GETSIGNALS, 1).word1, 0);

  // Instance words and system variables.
  EXPECT_EQ(h.req(PI_INSTANCE, 1).word2, intptr_t(h.instance));
  EXPECT_EQ(h.req(PI_INSTANCE, 3, 0).word2, 1) << "started quiet";
  EXPECT_EQ(h.req(PI_INSTANCE, 3, -1).word2, 0);
  EXPECT_EQ(*reinterpret_cast<double*>(h.req(PI_QUADCT).word1), 1e-13);
  EXPECT_EQ(h.req(PI_EXECUTE, h.text("⎕IO←0")).code, 0);
  EXPECT_EQ(h.req(PI_QUADIO).word1, 0);
  EXPECT_EQ(h.pm()->context, 77);
  EXPECT_EQ(CheckHeap(h.pm()), "");
}

TEST(ProgramInterfaceHost, EachCallRestoresTheThreadsCurrentInstance) {
  PMR* before = *CurrentInstanceSlot();
  Host one, two;
  *CurrentInstanceSlot() = before;
  PiBlock r = one.req(PI_EXECUTE, one.text("2+2"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(*CurrentInstanceSlot(), before);
  EXPECT_EQ(two.req(PI_EXECUTE, two.text("÷0")).code, 99);
  EXPECT_EQ(*CurrentInstanceSlot(), before);
  uintptr_t gone = two.instance;
  PiBlock s{};
  s.code = PI_STOP;
  s.instance = gone;
  EXPECT_EQ(kalopi(&s), 0);
  two.instance = 0;
  EXPECT_EQ(*CurrentInstanceSlot(), before);
  PiBlock late{};
  late.code = PI_QUADIO;
  late.instance = gone;
  EXPECT_EQ(kalopi(&late), 2);
}

}  // namespace
