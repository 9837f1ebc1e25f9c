// A host program of the program interface: it starts an instance through kalopi, moves arrays in
// and out as CDR items, has expressions executed and functions applied, and meets the limits and
// refusals of the request table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <kalo/kalopi.h>

#include "../cdr/cdr_bytes.h"
#include "codepage.h"
#include "commands.h"
#include "fixture.h"
#include "heap.h"
#include "layout.h"
#include "refs.h"

// Drives an embedded interpreter through request blocks: a code and up to three words go in, and a
// return code, a reason and result words come back in the same block. Host starts an instance,
// stops it on destruction and turns returned object indexes into C++ values; PatternHost adds byte
// patterns and the storage made from them. Objects handed back by a request stay allocated until
// PI_FREE. Tests that end with CheckHeap expect an empty report even while objects are still held,
// so it checks the heap's form and finds no leaks; counting live references is the work of one
// test of its own.
extern "C" int CCallerTwoPlusThree(int argc, char** argv);
extern "C" size_t CCallerOffsetOfWord3(void);
extern "C" size_t CCallerOffsetOfBlock(void);

using namespace kt;

namespace {

// Owns one instance for the length of a test. A test that stops the instance itself must set the
// field to 0, or the destructor sends a second STOP that fails.
struct Host {
  uintptr_t instance = 0;
  Host() {
    // Writable arrays, because argv holds char* and string literals are const. The small workspace
    // matters too: the limit cases below count on requests that can't fit in it.
    static char a0[] = "host", a1[] = "-ws", a2[] = "1m";
    static char* argv[] = {a0, a1, a2, nullptr};
    PiBlock b{};
    b.code = PI_START;
    // An arbitrary mark that a later test finds again as the instance's context.
    b.word1 = 77;
    // The number of strings before the closing null.
    b.word2 = 3;
    b.word3 = reinterpret_cast<intptr_t>(argv);
    EXPECT_EQ(kalopi(&b), 0);
    instance = b.instance;
    EXPECT_NE(b.service, nullptr);
  }
  ~Host() {
    // Also 0 when the start failed, so there is nothing to stop.
    if (!instance) return;
    PiBlock b{};
    b.code = PI_STOP;
    b.instance = instance;
    EXPECT_EQ(kalopi(&b), 0);
  }
  // Runs one request and returns the whole block. The code field is both the request on the way in
  // and the return code on the way out, so a block used again by hand needs its code set anew
  // before each call.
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
  // Reaches behind the interface to the interpreter's own structures, for checks that no request
  // offers.
  PMR* pm() { return InstanceByHandle(uint32_t(instance)); }
  // A one-byte character vector of the text (UTF-8 here).
  int32_t text(const char* utf8) {
    // The space asked for is the length after translation, not that of the UTF-8: "1÷0" is four
    // bytes there but three characters here.
    std::string t = Utf8ToC1(utf8);
    PiBlock b = req(PI_CHARSPACE, intptr_t(t.size()));
    EXPECT_EQ(b.code, 0);
    // PI_CHARSPACE answers with the index in word1 and the address of the data in word2. The
    // address holds only until the workspace is compacted, so the text goes in at once and only
    // the index is kept.
    memcpy(reinterpret_cast<void*>(b.word2), t.data(), t.size());
    return int32_t(b.word1);
  }
  // Asks for the address afresh on each use, since compaction may have moved the object. The
  // length is the element count from the header, so a matrix comes back as its rows run together.
  std::string chars(int32_t ri) {
    PiBlock a = req(PI_ADDRESS, ri);
    auto* h = reinterpret_cast<MEntry*>(a.word2);
    return std::string(reinterpret_cast<const char*>(a.word3), size_t(h->nelm));
  }
  // Reads the first element of an integer array. A wrong type is reported but doesn't stop the
  // read.
  int32_t integer(int32_t ri) {
    PiBlock a = req(PI_ADDRESS, ri);
    EXPECT_EQ(reinterpret_cast<MEntry*>(a.word2)->type, XI);
    int32_t v;
    memcpy(&v, reinterpret_cast<void*>(a.word3), 4);
    return v;
  }
  // Expects code 0, so freeing an index that holds no object fails the test, that request being
  // answered with 2.
  void free(int32_t ri) { EXPECT_EQ(req(PI_FREE, ri).code, 0); }
};

// The functions with C linkage report the offsets they see, so padding or a field type that
// differs between the two sides shows here, before the last check relies on the shared layout for
// a real call.
TEST(ProgramInterfaceHost, TheRequestBlockIsLaidOutAlikeForCAndCxx) {
  EXPECT_EQ(CCallerOffsetOfWord3(), offsetof(PiBlock, word3));
  EXPECT_EQ(CCallerOffsetOfBlock(), offsetof(AssociationRecord, block));
  static char a0[] = "c", a1[] = "-ws", a2[] = "256k";
  char* argv[] = {a0, a1, a2, nullptr};
  EXPECT_EQ(CCallerTwoPlusThree(3, argv), 5);
}

// Each item must come back identical to the last byte, so the items are written just as the writer
// lays them out: zero padding, and a total length that is a multiple of 16.
TEST(ProgramInterfaceHost, ArraysRoundTripThroughCdrByteForByte) {
  Host h;
  std::vector<Bytes> items;
  items.push_back(W().head(32, 1, 1, {}).u32(uint32_t(-7)).zeros(12).b);
  // Ten bits take two bytes: 20 of head, 2 of data and 10 of padding make 32.
  items.push_back(W().head(32, 10, 0, {10}).raw({0xA5, 0xC0}).zeros(10).b);
  items.push_back(W().head(48, 2, 2, {1, 2}).f64(3.25).f64(-1e-300).zeros(8).b);
  items.push_back(W().head(64, 2, 3, {2}).f64(1).f64(-1).f64(0).f64(2).zeros(12).b);
  items.push_back(W().head(32, 5, 4, {5}).raw({'h', 'e', 'l', 'l', 'o'}).zeros(7).b);
  items.push_back(W().head(32, 1, 5, {}).u32(0x1F600).zeros(12).b);
  // A type 6 item holds only a start and a step, so 100000 elements fit in 32 bytes. Getting it
  // back unchanged shows that the round trip doesn't expand it.
  items.push_back(W().head(32, 100000, 6, {100000}).u32(1).u32(1).zeros(4).b);
  {
    W w;  // ('ab' (⊂⊂3) ⍬): nested two deep, with an empty numeric item
    // Offsets count from the start of the item that holds them: the children are 32, 96 and 32
    // long, so they lie at 32, 64 and 160 and end at 192.
    w.head(192, 3, 7, {3}).u32(32).u32(64).u32(160);
    w.head(32, 2, 4, {2}).raw({'a', 'b'}).zeros(10);
    // This child's 96 bytes are three items of 32, each enclosing the next, so both wrappers carry
    // the offset 32.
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
    // The first word of an output buffer states its capacity. With 0 the request still answers
    // code 0 and gives the needed size in word2; the other words are marks that would show a stray
    // write.
    uint32_t small[4] = {0, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
    PiBlock ask = h.req(PI_CDROUT, ri, reinterpret_cast<intptr_t>(small));
    EXPECT_EQ(ask.code, 0);
    EXPECT_EQ(size_t(ask.word2), item.size()) << i;
    EXPECT_EQ(small[1], 0xEEEEEEEEu) << "nothing written into a buffer too small";
    // Filled with a value other than 0, so padding that the writer leaves unset makes the
    // comparison fail.
    Bytes out(size_t(ask.word2), 0xEE);
    uint32_t cap = uint32_t(out.size());
    // The capacity sits where the item's own first word will go, and a successful request
    // overwrites it.
    memcpy(out.data(), &cap, 4);
    EXPECT_EQ(h.req(PI_CDROUT, ri, reinterpret_cast<intptr_t>(out.data())).code, 0);
    EXPECT_EQ(out, item) << i;
    h.free(ri);
  }
  // A malformed item is return code 2; one without room, 3.
  Bytes bad = items[0];
  // Byte 13 lies in the 16-byte head of the scalar item, so length and data stay sound and the
  // head alone is at fault.
  bad[13] = 65;
  EXPECT_EQ(h.req(PI_CDRIN, 0, reinterpret_cast<intptr_t>(bad.data()), intptr_t(bad.size())).code, 2);
  EXPECT_EQ(CheckHeap(h.pm()), "");
}

TEST(ProgramInterfaceHost, ExecuteGivesTheValueOrTheErrorAndTheInstanceGoesOn) {
  Host h;
  // Kept and executed again after the errors, to show that the instance still works.
  int32_t e = h.text("2+3");
  PiBlock r = h.req(PI_EXECUTE, e);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(h.integer(int32_t(r.word1)), 5);
  h.free(int32_t(r.word1));

  int32_t bad = h.text("1÷0");
  PiBlock f = h.req(PI_EXECUTE, bad);
  // With code 99, word1 is the message as an object the host must free, and word2 and word3 are
  // the two numbers of the event type, 5 4 for a DOMAIN ERROR.
  EXPECT_EQ(f.code, 99);
  EXPECT_EQ(h.chars(int32_t(f.word1)), "DOMAIN ERROR");
  EXPECT_EQ(f.word2, 5);
  EXPECT_EQ(f.word3, 4);
  h.free(int32_t(f.word1));
  // An error inside a defined function leaves nothing suspended.
  h.req(PI_EXECUTE, h.text("⎕FX 'Z←F X' 'Z←X÷0'"));
  EXPECT_EQ(h.req(PI_EXECUTE, h.text("F 1")).code, 99);
  // An empty stack shows that the failed call of F was unwound and doesn't wait for a session to
  // resume it.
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
  // With arguments present, word1 names a function, word2 is its right argument and word3 its
  // left. Executing the text "6" with ⍎ is how the number 6 is made here.
  PiBlock six6 = h.req(PI_EXECUTE, h.text("⍎"), six);
  ASSERT_EQ(six6.code, 0);
  PiBlock seven7 = h.req(PI_EXECUTE, h.text("⍎"), seven);
  PiBlock prod = h.req(PI_EXECUTE, h.text("×"), seven7.word1, six6.word1);
  ASSERT_EQ(prod.code, 0);
  EXPECT_EQ(h.integer(int32_t(prod.word1)), 42);
  // Assignment follows the same order: the value is on the right in word2 and the name on the left
  // in word3, so this is ANSWER←42.
  PiBlock set = h.req(PI_EXECUTE, h.text("←"), prod.word1, h.text("ANSWER"));
  EXPECT_EQ(set.code, 0);
  PiBlock got = h.req(PI_EXECUTE, h.text("ANSWER-2"));
  EXPECT_EQ(h.integer(int32_t(got.word1)), 40);
  // F is still defined from above and divides by zero, so the error arises inside the function and
  // gives 99, unlike the refusals below.
  PiBlock fn = h.req(PI_EXECUTE, h.text("F"), prod.word1);
  EXPECT_EQ(fn.code, 99);
  // Texts that can't be applied as a function: a name without a value gives 6, the variable set
  // above gives 5, and texts that aren't valid names give 11. None of them gets as far as the 99
  // of an execution error.
  struct C {
    const char* name;
    int code, reason;
  } names[] = {{"NOSUCH", 6, 1}, {"ANSWER", 5, 3}, {"1X", 11, 0}, {"⎕NOPE", 11, 0}};
  for (auto& c : names) {
    PiBlock x = h.req(PI_EXECUTE, h.text(c.name), prod.word1);
    EXPECT_EQ(x.code, c.code) << c.name;
    EXPECT_EQ(x.reason, c.reason) << c.name;
  }
  EXPECT_EQ(h.req(PI_EXECUTEPREV, h.text("+"), prod.word1).code, 5);
  // F names a function, so no value can be assigned to it.
  EXPECT_EQ(h.req(PI_EXECUTE, h.text("←"), prod.word1, h.text("F")).code, 4);
  EXPECT_EQ(CheckHeap(h.pm()), "");
}

// An error inside a defined function gives back all the request held: the function's caller (the
// request's line) with the argument it named, whether the argument came in the block or in the text.
TEST(ProgramInterfaceHost, AnErrorInsideAFunctionKeepsNothingOfTheRequest) {
  Host h;
  // The result of ⎕FX is freed at once, so that it isn't held through the counting below.
  h.free(int32_t(h.req(PI_EXECUTE, h.text("⎕FX 'Z←F X' 'Z←X÷0'")).word1));
  int32_t arg = int32_t(h.req(PI_EXECUTE, h.text("⍳5")).word1);
  // Counts the references in use, so an object left behind by a failed request shows as a higher
  // number even though the heap is well formed.
  auto live = [&] {
    int n = 0;
    for (int32_t r = 3; r < h.pm()->heap.AREFS; ++r) n += RiEnt(h.pm(), r)->count > 0;
    return n;
  };
  for (int code : {PI_EXECUTE, PI_EXECUTEFN}) {
    int32_t fn = h.text("F"), line = h.text("F 1 2");
    // The argument's own count is compared in each round, which catches a reference kept to it
    // even when no new object appears.
    int count = RiEnt(h.pm(), arg)->count, before = 0;
    // The first round leaves the instance's ⎕EM; the rounds after it must add nothing.
    for (int i = 0; i < 4; ++i) {
      // fn and line are alive both here and at the final count, so they cancel out.
      if (i == 1) before = live();
      PiBlock r = h.req(code, fn, arg);
      ASSERT_EQ(r.code, 99);
      // The message belongs to the host. Left unfreed, the two failures of a round would add two
      // live objects and hide what the test looks for.
      h.free(int32_t(r.word1));
      // The same function again, now with its argument created by the line itself and not passed
      // in the block.
      r = h.req(code, line);
      ASSERT_EQ(r.code, 99);
      h.free(int32_t(r.word1));
      EXPECT_EQ(RiEnt(h.pm(), arg)->count, count) << code;
    }
    EXPECT_EQ(live(), before) << code;
    h.free(fn);
    h.free(line);
  }
  h.free(arg);
  EXPECT_EQ(CheckHeap(h.pm()), "");
}

// Session input asked for by a request's line has no session to come from: refused as an
// interface not available, never answered with an earlier error's event and message.
TEST(ProgramInterfaceHost, SessionInputInARequestIsRefused) {
  Host h;
  // Leaves an earlier error in the instance, so that an answer wrongly built from old state would
  // show as 99 with that message.
  h.free(int32_t(h.req(PI_EXECUTE, h.text("1÷0")).word1));
  // The last line asks for input in the middle of an expression, when part of it is already
  // waiting for a value.
  for (const char* line : {"⍞", "⎕", "1+⎕"})
    for (int code : {PI_EXECUTE, PI_EXECUTEFN}) {
      PiBlock r = h.req(code, h.text(line));
      EXPECT_EQ(r.code, 4) << line;
      EXPECT_EQ(r.reason, 5) << line;
      EXPECT_EQ(r.word1, 0) << line;
    }
  PiBlock r = h.req(PI_EXECUTE, h.text("2+3"));
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(h.integer(int32_t(r.word1)), 5);
  h.free(int32_t(r.word1));
}

TEST(ProgramInterfaceHost, LimitsAndBadRequestsGiveTheirCodes) {
  Host h;
  // Two kinds of "too big" are kept apart. The three "too long" or "too many" rows ask for just
  // over 2147483632 bytes of data (2147483633 characters, 536870909 × 4 = 2147483636, 268435455 ×
  // 8 = 2147483640) and give 4 with reason 9. Smaller requests that merely exceed this workspace
  // give 3.
  struct C {
    const char* what;
    int code;
    intptr_t w1, w2, w3;
    int rc, reason;
  } cases[] = {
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
  // The surrogate pair of U+1F600, a character that the one-byte code can't hold.
  uint16_t emoji[2] = {0xD83D, 0xDE00};
  uint8_t one[2];
  for (auto& c : cases) {
    // The table row for PI_C2TOC1 serves only for its name and reason: its words are addresses
    // supplied here, and the code expected is 11, not the 0 in the row.
    PiBlock b = c.code == PI_C2TOC1
                    ? h.req(PI_C2TOC1, reinterpret_cast<intptr_t>(emoji), reinterpret_cast<intptr_t>(one), 2)
                    : h.req(c.code, c.w1, c.w2, c.w3);
    int rc = c.code == PI_C2TOC1 ? 11 : c.rc;
    EXPECT_EQ(b.code, rc) << c.what;
    // The reason is checked as well because RESHAPE of nothing answers code 0 and tells its
    // outcome by reason 2 alone.
    EXPECT_EQ(b.reason, c.reason) << c.what;
  }
  // A request or STOP without an instance changes nothing else in the block.
  PiBlock none{};
  // The block is zeroed, so its instance is 0; word1 gets a mark that must survive the refusal.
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
  // Three elements, rank 1, type 1 (integers). word1 is the index and word2 the address of the
  // header.
  PiBlock a = h.req(PI_ARRAYSPACE, 3, 1, 1);
  ASSERT_EQ(a.code, 0);
  int32_t ri = int32_t(a.word1);
  EXPECT_EQ(reinterpret_cast<MEntry*>(a.word2)->dims()[0], 3);
  // The object now has two references, so it takes two calls of free to release it.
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
  // The heap's compaction counter serves as the stamp: while the two agree, the host's stored
  // addresses still hold.
  b.stamp = int32_t(h.pm()->heap.gcount);
  // A mark that is no real address. If it is still there after the call, nothing was recomputed.
  b.right_address = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(kalopi(&b), 0);
  EXPECT_EQ(b.word1, 1);
  EXPECT_EQ(b.right_address, reinterpret_cast<void*>(0x1234));
  // Compacting makes the stamp out of date, so the next request must refresh both the stamp and
  // the address.
  GCOL(h.pm());
  b.code = PI_QUADIO;
  EXPECT_EQ(kalopi(&b), 0);
  EXPECT_EQ(b.stamp, int32_t(h.pm()->heap.gcount));
  EXPECT_EQ(b.right_address, RiAddr(h.pm(), v));

  // GETSIGNALS: an attention is seen, and cleared when asked.
  h.pm()->pt->flags |= SF_INTERRUPT;
  // The first call answers 2 and clears the attention because word1 is 1; the second finds nothing
  // left.
  EXPECT_EQ(h.req(PI_GETSIGNALS, 1).word1, 2);
  EXPECT_EQ(h.req(PI_GETSIGNALS, 1).word1, 0);

  // Instance words and system variables.
  EXPECT_EQ(h.req(PI_INSTANCE, 1).word2, intptr_t(h.instance));
  // Selector 3 answers the value from before the change: passing 0 still returns 1, and the next
  // call returns the 0.
  EXPECT_EQ(h.req(PI_INSTANCE, 3, 0).word2, 1) << "started quiet";
  EXPECT_EQ(h.req(PI_INSTANCE, 3, -1).word2, 0);
  // word1 is the address of the number here, whereas PI_QUADIO gives its value in word1 directly.
  EXPECT_EQ(*reinterpret_cast<double*>(h.req(PI_QUADCT).word1), 1e-13);
  EXPECT_EQ(h.req(PI_EXECUTE, h.text("⎕IO←0")).code, 0);
  EXPECT_EQ(h.req(PI_QUADIO).word1, 0);
  // The word1 that Host passed with PI_START.
  EXPECT_EQ(h.pm()->context, 77);
  EXPECT_EQ(CheckHeap(h.pm()), "");
}

// LIBRARY: a library's listing as class, reason and a matrix of names, or why there is none.
TEST(ProgramInterfaceHost, TheLibraryListingIsClassReasonAndNames) {
  // mkdtemp writes over the six X's, so the template must be a writable array.
  char dir[] = "/tmp/kalo_pilib_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // "notes" has neither extension and must be absent from the listing.
  for (const char* f : {"BETA.atf", "ALPHA.apl", "notes"}) fclose(fopen((std::string(dir) + "/" + f).c_str(), "w"));
  // The variable gives library 7 its directory. The one for library 8 is cleared, so that the case
  // without a directory doesn't depend on the environment of the run.
  setenv("APL00007", dir, 1);
  unsetenv("APL00008");
  Host h;
  // The result is a nested array whose data are three 4-byte indexes, one for each item. The
  // callers free only the outer array.
  auto items = [&](int32_t ri) {
    PiBlock a = h.req(PI_ADDRESS, ri);
    EXPECT_EQ(reinterpret_cast<MEntry*>(a.word2)->type, XPTR);
    std::vector<int32_t> r(3);
    memcpy(r.data(), reinterpret_cast<void*>(a.word3), 12);
    return r;
  };
  PiBlock b = h.req(PI_LIBRARY, 7);
  ASSERT_EQ(b.code, 0);
  std::vector<int32_t> it = items(int32_t(b.word1));
  EXPECT_EQ(h.integer(it[0]), 0);
  EXPECT_EQ(h.integer(it[1]), 0);
  // The names are in order and padded to the longest: "ALPHA.apl" has 9 characters, so "BETA.atf"
  // gets one blank, and chars runs the two rows together.
  EXPECT_EQ(h.chars(it[2]), "ALPHA.aplBETA.atf ");
  h.free(int32_t(b.word1));

  char apl[] = ".apl";
  char* words[] = {apl};
  // word2 is the number of filter words and word3 the address of their pointers.
  b = h.req(PI_LIBRARY, 7, 1, reinterpret_cast<intptr_t>(words));
  ASSERT_EQ(b.code, 0);
  EXPECT_EQ(h.chars(items(int32_t(b.word1))[2]), "ALPHA.apl");
  h.free(int32_t(b.word1));

  b = h.req(PI_LIBRARY, 8);
  ASSERT_EQ(b.code, 0);
  it = items(int32_t(b.word1));
  // The request itself still answers code 0; that the library can't be listed is told only by
  // class and reason in the result.
  EXPECT_EQ(h.integer(it[0]), 2) << "a library with no directory";
  EXPECT_EQ(h.integer(it[1]), 2);
  h.free(int32_t(b.word1));

  EXPECT_EQ(h.req(PI_LIBRARY, 7, 1, 0).code, PI_DOMAIN) << "words announced but none given";
  EXPECT_EQ(CheckHeap(h.pm()), "");
  // rmdir removes only an empty directory, so the files go first.
  for (const char* f : {"BETA.atf", "ALPHA.apl", "notes"}) unlink((std::string(dir) + "/" + f).c_str());
  rmdir(dir);
  unsetenv("APL00007");
}

// COPY and PCOPY: the copy's outcome as class, reason, save time and the three name lists.
TEST(ProgramInterfaceHost, CopyAnswersItsOutcomeAsSevenItems) {
  char dir[] = "/tmp/kalo_picopy_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("APL00007", dir, 1);
  unsetenv("APL00008");
  Host h;
  // Runs a line that must succeed. An assignment gives no result and leaves word1 at 0, so there
  // is nothing to free then.
  auto run = [&](const char* line) {
    PiBlock r = h.req(PI_EXECUTE, h.text(line));
    EXPECT_EQ(r.code, 0) << line;
    if (r.word1) h.free(int32_t(r.word1));
  };
  run("A←⍳3");
  run("B←(1 2)'x'");
  ASSERT_EQ(SaveWorkspace(h.pm(), 7, 1, "SRC", 0), 0);
  // After the save, A is gone and B has another value, so a protected copy has one name to bring
  // in and one to leave alone.
  run("⎕EX 'A'");
  run("B←'mine'");
  // Runs a copy request and flattens its seven items into strings: class and reason are joined in
  // r[0], so each later item k is found at r[k - 1], the save time at r[1].
  auto outcome = [&](int code, int lib, std::vector<const char*> w) {
    std::vector<char*> words;
    // Holds writable copies of the names. It is complete before any pointer is taken and isn't
    // changed until the request is done, so the pointers in words stay valid.
    std::vector<std::string> keep(w.begin(), w.end());
    words.reserve(keep.size());
    for (std::string& k : keep) words.push_back(k.data());
    PiBlock b = h.req(code, lib, intptr_t(words.size()), reinterpret_cast<intptr_t>(words.data()));
    EXPECT_EQ(b.code, 0);
    PiBlock a = h.req(PI_ADDRESS, b.word1);
    EXPECT_EQ(reinterpret_cast<MEntry*>(a.word2)->type, XPTR);
    EXPECT_EQ(reinterpret_cast<MEntry*>(a.word2)->nelm, 7);
    std::vector<int32_t> it(7);
    memcpy(it.data(), reinterpret_cast<void*>(a.word3), 28);
    std::vector<std::string> r = {std::to_string(h.integer(it[0])) + " " + std::to_string(h.integer(it[1]))};
    for (int k = 2; k < 7; ++k) r.push_back(h.chars(it[size_t(k)]));
    h.free(int32_t(b.word1));
    return r;
  };
  std::vector<std::string> r = outcome(PI_PCOPY, 7, {"SRC", "A", "B", "X"});
  // Class 1 is a copy with exceptions: X isn't in the saved workspace and B was protected by its
  // present value. A was copied and appears in no list.
  EXPECT_EQ(r[0], "1 0");
  EXPECT_NE(r[1].find("GMT"), std::string::npos) << "the save time";
  EXPECT_EQ(r[1].find("SAVED"), std::string::npos);
  EXPECT_EQ(r[2], "X");
  EXPECT_EQ(r[3], "B");
  EXPECT_EQ(r[4], "");
  EXPECT_EQ(r[5], "");
  // Succeeds only if A exists again, which shows that the copy really brought it in.
  PiBlock v = h.req(PI_EXECUTE, h.text("(+/A),⍴B"));
  ASSERT_EQ(v.code, 0);
  h.free(int32_t(v.word1));
  // Without protection B is replaced, so the same name now gives a clean 0 0.
  EXPECT_EQ(outcome(PI_COPY, 7, {"SRC", "B"})[0], "0 0");
  // Refusals: a bad workspace name, a library without a directory, a missing file.
  EXPECT_EQ(outcome(PI_COPY, 7, {"1X"})[0], "2 1");
  EXPECT_EQ(outcome(PI_COPY, 8, {"SRC"})[0], "2 2");
  EXPECT_EQ(outcome(PI_COPY, 7, {"NONE"})[0], "2 3");
  EXPECT_EQ(h.req(PI_COPY, 7, 1, 0).code, PI_DOMAIN) << "words announced but none given";
  EXPECT_EQ(CheckHeap(h.pm()), "");
  unlink((std::string(dir) + "/SRC.apl").c_str());
  rmdir(dir);
  unsetenv("APL00007");
}

TEST(ProgramInterfaceHost, EachCallRestoresTheThreadsCurrentInstance) {
  // Read before either instance starts and put back after both have, so the later calls have a
  // known value to restore.
  PMR* before = *CurrentInstanceSlot();
  Host one, two;
  *CurrentInstanceSlot() = before;
  PiBlock r = one.req(PI_EXECUTE, one.text("2+2"));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(*CurrentInstanceSlot(), before);
  // A request that fails has to restore the slot as well.
  EXPECT_EQ(two.req(PI_EXECUTE, two.text("÷0")).code, 99);
  EXPECT_EQ(*CurrentInstanceSlot(), before);
  // The handle is kept past the STOP to show that a request on a stopped instance answers 2, as
  // one without an instance does.
  uintptr_t gone = two.instance;
  PiBlock s{};
  s.code = PI_STOP;
  s.instance = gone;
  EXPECT_EQ(kalopi(&s), 0);
  // Tells the destructor that this instance has already been stopped.
  two.instance = 0;
  EXPECT_EQ(*CurrentInstanceSlot(), before);
  PiBlock late{};
  late.code = PI_QUADIO;
  late.instance = gone;
  EXPECT_EQ(kalopi(&late), 2);
}

// ---- storage described by a pattern -----------------------------------------------------

// One pattern entry and, for a group, its members.
struct Entry {
  // -1 stands for any count, as it does for an axis; a rank of 255 stands for any rank.
  int32_t count;
  int kind, rank;
  std::vector<int32_t> axes;
  std::vector<Entry> members;
  // Bit 0x02 passes the item by name. In a printed pattern 0x01 shows as "<" and 0x02 as ">".
  uint8_t flags = 0;
};

// How the kinds store data, as the cases below pin it down: I2 takes two bytes, low byte first; B0
// packs bits from the high end; S1 ends with a zero byte; J keeps a start and a step; F is filler
// that matches no item; G4 is reached through a pointer.
constexpr int I2 = 65, I4 = 66, E4 = 80, E8 = 81, C1 = 48, S1 = 128, B0 = 16, CX16 = 161, J = 163, G0 = 164, F = 170,
              G4 = 171, X0 = 32;

// Appends the entries of one level, each followed directly by its members. An entry has 32 fixed
// bytes and one word for each axis, so a scalar I4 takes 36.
void putEntries(Bytes& b, const std::vector<Entry>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    const Entry& e = list[i];
    size_t at = b.size();
    W w;
    w.u32(uint32_t(e.count)).raw({uint8_t(e.kind), uint8_t(e.rank), 0, e.flags}).u32(0).u32(0).zeros(16);
    std::vector<int32_t> axes = e.axes;
    // Even a scalar entry occupies one axis word.
    if (axes.empty()) axes.push_back(0);
    for (int32_t a : axes) w.u32(uint32_t(a));
    b.insert(b.end(), w.b.begin(), w.b.end());
    putEntries(b, e.members);
    // The link at byte 8 is the distance from this entry to the next on the same level. It is
    // known only once the members are written, so it is filled in afterwards; the last entry keeps
    // 0.
    if (i + 1 < list.size()) {
      uint32_t next = uint32_t(b.size() - at);
      memcpy(&b[at + 8], &next, 4);
    }
  }
}

// Puts a 12-byte head before the entries, with the total length including the head at byte 4. A
// single scalar I4 gives 12 + 36 = 48.
Bytes patternBytes(const std::vector<Entry>& top) {
  Bytes b(12, 0);
  putEntries(b, top);
  uint32_t len = uint32_t(b.size());
  memcpy(&b[4], &len, 4);
  return b;
}

struct PatternHost : Host {
  int32_t value(const char* expr) {
    PiBlock r = req(PI_EXECUTE, text(expr));
    EXPECT_EQ(r.code, 0) << expr;
    return int32_t(r.word1);
  }
  // A pattern travels as a character vector holding its raw bytes.
  int32_t pattern(const std::vector<Entry>& top) {
    Bytes b = patternBytes(top);
    PiBlock c = req(PI_CHARSPACE, intptr_t(b.size()));
    memcpy(reinterpret_cast<void*>(c.word2), b.data(), b.size());
    return int32_t(c.word1);
  }
  // Asks for the size with a capacity of 0, then fetches the item. Two arrays count as equal in
  // the tests below when these bytes agree.
  Bytes cdr(int32_t ri) {
    uint32_t small[1] = {0};
    Bytes out(size_t(req(PI_CDROUT, ri, reinterpret_cast<intptr_t>(small)).word2));
    uint32_t cap = uint32_t(out.size());
    memcpy(out.data(), &cap, 4);
    req(PI_CDROUT, ri, reinterpret_cast<intptr_t>(out.data()));
    return out;
  }
  std::string patternText(int32_t ri) {
    int32_t t = int32_t(req(PI_PATTERNTEXT, ri).word1);
    std::string s = chars(t);
    free(t);
    return s;
  }
  // The storage of a work area: after its inner header and the pattern's copy.
  const uint8_t* storage(const PiBlock& made) {
    // The inner header is 16 bytes; the pattern copy behind it carries its own length at byte 4,
    // and the storage starts where that length ends.
    auto* inner = reinterpret_cast<const uint8_t*>(made.word2);
    uint32_t len;
    memcpy(&len, inner + 16 + 4, 4);
    return inner + 16 + len;
  }
  // Reads an array back from storage. Flag 1 uses the storage inside the work area given as the
  // pattern; flag 0 uses either the caller's address, which has no known end, or a character
  // vector whose length bounds it.
  PiBlock fromStorage(intptr_t flag, int32_t pattern, const void* storage, int32_t storageRi = 0) {
    PiPatternArray rec{flag, pattern, storage, storageRi};
    return req(PI_PATTERNARRAY, reinterpret_cast<intptr_t>(&rec));
  }
};

TEST(ProgramInterfaceHost, ArraysRoundTripThroughPatternStorage) {
  PatternHost h;
  // Numbers to check the rows by: 300 is stored as 44, 1 since 44 + 256 = 300, and the nine bits 1
  // 0 1 1 0 0 0 0 1 as 0xB0, 0x80. The E4 values are exact in four bytes, so they come back
  // unchanged.
  struct C {
    const char* array;
    std::vector<Entry> pattern;
    Bytes storage;     // the storage built, when it is pinned
    // An S1 entry of fixed count 5 keeps one byte for the terminator, so 'ab' comes back padded to
    // four characters.
    const char* back;  // what comes back, when it is not the array itself
  } cases[] = {
      {"1 2 3", {{3, I4, 1, {3}, {}}}, {}, nullptr},
      {"1 2 300", {{3, I2, 1, {3}, {}}}, {1, 0, 2, 0, 44, 1}, nullptr},
      {"1 2 300", {{-1, I2, 255, {-1}, {}}}, {1, 0, 2, 0, 44, 1}, nullptr},
      {"1 0 1 1 0 0 0 0 1", {{9, B0, 1, {9}, {}}}, {0xB0, 0x80}, nullptr},
      {"2 2⍴1.5 2.5 3.5 ¯4.5", {{4, E4, 2, {2, -1}, {}}}, {}, nullptr},
      {"1J2 3", {{2, CX16, 1, {2}, {}}}, {}, nullptr},
      {"⍳6", {{6, J, 1, {6}, {}}}, {1, 0, 0, 0, 1, 0, 0, 0}, nullptr},
      {"'hello'", {{-1, S1, 1, {-1}, {}}}, {'h', 'e', 'l', 'l', 'o', 0}, nullptr},
      {"'abcd'", {{5, S1, 1, {5}, {}}}, {'a', 'b', 'c', 'd', 0}, nullptr},
      {"'ab'", {{5, S1, 1, {5}, {}}}, {'a', 'b', 0, 0, 0}, "'ab  '"},
      {"(1 2)(3 4 5)", {{2, G0, 1, {2}, {{2, I4, 1, {2}, {}}, {3, I2, 1, {3}, {}}}}}, {}, nullptr},
      {"'abc' 2.5", {{2, G4, 1, {2}, {{3, C1, 1, {3}, {}}, {1, E8, 0, {}, {}}}}}, {}, nullptr},
      {"7 'ab'",
       {{1, I4, 0, {}, {}}, {3, F, 0, {}, {}}, {2, C1, 1, {2}, {}}},
       {7, 0, 0, 0, 0, 0, 0, 'a', 'b'},
       nullptr},
      {"7 ('ab' 2.5)",
       {{2, G0, 1, {2}, {{1, I4, 0, {}, {}}, {2, G0, 1, {2}, {{2, C1, 1, {2}, {}}, {1, E8, 0, {}, {}}}}}}},
       {},
       nullptr},
  };
  for (auto& c : cases) {
    int32_t a = h.value(c.array), p = h.pattern(c.pattern);
    PiBlock made = h.req(PI_PATTERNCDR, a, p);
    ASSERT_EQ(made.code, 0) << c.array;
    // Only as many bytes as the row lists are compared.
    if (!c.storage.empty()) {
      EXPECT_EQ(Bytes(h.storage(made), h.storage(made) + c.storage.size()), c.storage) << c.array;
    }
    // Back from the work area itself, and from a copy of its storage held by the caller.
    int32_t wa = int32_t(made.word1);
    PiBlock back = h.fromStorage(1, wa, nullptr);
    ASSERT_EQ(back.code, 0) << c.array;
    int32_t want = c.back ? h.value(c.back) : a;
    EXPECT_EQ(h.cdr(int32_t(back.word1)), h.cdr(want)) << c.array;
    h.free(int32_t(back.word1));
    // The work area still serves as the pattern, because it holds a copy of the one it was made
    // from.
    PiBlock again = h.fromStorage(0, wa, h.storage(made));
    ASSERT_EQ(again.code, 0) << c.array;
    EXPECT_EQ(h.cdr(int32_t(again.word1)), h.cdr(want)) << c.array;
    h.free(int32_t(again.word1));
    // Freed last, since the storage just read lies inside it.
    h.free(wa);
  }
  EXPECT_EQ(CheckHeap(h.pm()), "");
}

TEST(ProgramInterfaceHost, ArraysThatDoNotFitThePatternAreRefused) {
  PatternHost h;
  std::vector<Entry> deep = {{1, I4, 0, {}, {}}};
  // Wraps the integer entry in 182 groups of rank 0. In APL a simple scalar is its own item, so 5
  // fits the shape at each level and only the depth can refuse it.
  for (int i = 0; i < 182; ++i) deep = {{1, G0, 0, {}, deep}};
  struct C {
    const char* what;
    const char* array;
    std::vector<Entry> pattern;
    // 9 is a mismatch of rank, 10 of length or count, 11 of kind or value; 70000, for one, is
    // beyond the 32767 of a two-byte integer. The last row expects 0 and marks the border: a
    // simple vector may be matched by a group, item by item.
    int rc;
  } cases[] = {
      {"a string longer than its entry", "'hello'", {{5, S1, 1, {5}, {}}}, 10},
      {"a string of rank 2", "1 2⍴'ab'", {{-1, S1, 255, {-1}, {}}}, 9},
      {"another rank", "1 2 3", {{1, I4, 0, {}, {}}}, 9},
      {"another length", "1 2 3", {{4, I4, 1, {4}, {}}}, 10},
      {"a nested array for a simple entry", "(1 2)(3 4)", {{2, I4, 1, {2}, {}}}, 11},
      {"a group of another count", "1 2 3", {{2, G0, 1, {2}, {{1, I4, 0, {}, {}}, {1, I4, 0, {}, {}}}}}, 10},
      {"characters for integers", "'ab'", {{2, I4, 1, {2}, {}}}, 11},
      {"a value that does not fit", "1 2 70000", {{3, I2, 1, {3}, {}}}, 11},
      {"a kind that is not converted", "1 2", {{2, X0, 1, {2}, {}}}, 11},
      {"an unknown kind", "1 2", {{2, 99, 1, {2}, {}}}, 11},
      {"a by-name item naming no variable", "'NOSUCH'", {{3, I4, 1, {3}, {}, 0x02}}, 11},
      {"a by-name item inside a by-name group", "'V'", {{1, G0, 0, {}, {{1, I4, 0, {}, {}, 0x02}}, 0x02}}, 5},
      {"a pattern nested too deep", "5", deep, 4},
      {"a simple array grouped item by item", "1 2", {{2, G0, 1, {2}, {{1, I4, 0, {}, {}}, {1, E8, 0, {}, {}}}}}, 0},
  };
  // V must have a value, so that the outer by-name entry resolves and the refusal comes from the
  // inner one.
  h.value("V←⊂⊂'W'");
  for (auto& c : cases) {
    int32_t a = h.value(c.array), p = h.pattern(c.pattern);
    PiBlock made = h.req(PI_PATTERNCDR, a, p);
    EXPECT_EQ(made.code, c.rc) << c.what;
    if (made.code) {
      // A refusal clears both words, so there is nothing to free.
      EXPECT_EQ(made.word1, 0) << c.what;
      EXPECT_EQ(made.word2, 0) << c.what;
    } else {
      h.free(int32_t(made.word1));
    }
  }
  EXPECT_EQ(h.req(PI_PATTERNCDR, 99999, 99998).code, 6);
  EXPECT_EQ(CheckHeap(h.pm()), "");
}

// A pattern text compiled into a work area serves PATTERNCDR and PATTERNARRAY like a pattern built
// by hand; the mode decides which byte-order marks the text may carry.
TEST(ProgramInterfaceHost, PatternTextsCompileIntoWorkAreas) {
  PatternHost h;
  auto parse = [&](const std::string& t, int mode, int32_t* len, int32_t* at, int32_t* wa) {
    // Leaves 16 bytes for the inner header and 10 × length + 16 for the compiled pattern: a text
    // of 22 characters gets 252 bytes, 236 of them for the pattern.
    PiBlock w = h.req(PI_WORKAREA, intptr_t(10 * t.size() + 32));
    *wa = int32_t(w.word1);
    auto* data = reinterpret_cast<uint8_t*>(w.word2);
    // The pattern is written behind the 16-byte inner header, where PI_PATTERNCDR also puts its
    // copy, so the work area can be passed on as a pattern.
    PiPatternParse rec{reinterpret_cast<const uint8_t*>(t.data()),
                       intptr_t(t.size()),
                       data + 16,
                       intptr_t(10 * t.size() + 16),
                       at,
                       len,
                       mode};
    return h.req(PI_PATTERNPARSE, reinterpret_cast<intptr_t>(&rec)).code;
  };
  struct Case {
    const char* text;
    // length is the storage the pattern describes: 4 bytes of I4 and 3 of C1 make 7. A text that
    // is refused gives -1.
    int mode, code, length;
  } cases[] = {
      {"2 G0 1 2 I4 0 3 C1 1 3", 3, 0, 7},
      {"<I4 0", 0, 0, 4},
      {">I4 0", 2, 0, 4},
      {"<I4 0", 2, 11, -1},
      {">I4 0", 3, 11, -1},
      {"   ", 0, 10, -1},
      {"I4 0 I4 0", 0, 11, -1},
      {"Q9 0", 0, 11, -1},
  };
  for (auto& c : cases) {
    // Starting values that no case expects, so a field the request fails to set shows up.
    int32_t len = 99, at = -5, wa = 0;
    EXPECT_EQ(parse(c.text, c.mode, &len, &at, &wa), c.code) << c.text;
    EXPECT_EQ(len, c.length) << c.text;
    if (c.code) {
      EXPECT_GE(at, 0) << c.text;
    }
    h.free(wa);
  }
  int32_t len = 0, at = 0, wa = 0;
  ASSERT_EQ(parse("2 G0 1 2 I4 0 3 C1 1 3", 3, &len, &at, &wa), 0);
  int32_t a = h.value("7 'abc'");
  PiBlock made = h.req(PI_PATTERNCDR, a, wa);
  ASSERT_EQ(made.code, 0);
  EXPECT_EQ(Bytes(h.storage(made), h.storage(made) + 7), (Bytes{7, 0, 0, 0, 'a', 'b', 'c'}));
  PiBlock back = h.fromStorage(0, wa, h.storage(made));
  ASSERT_EQ(back.code, 0);
  EXPECT_EQ(h.cdr(int32_t(back.word1)), h.cdr(a));
  for (int32_t ri : {int32_t(back.word1), int32_t(made.word1), a, wa}) h.free(ri);
  EXPECT_EQ(h.req(PI_PATTERNPARSE, 0).code, 11);
  EXPECT_EQ(CheckHeap(h.pm()), "");
}

TEST(ProgramInterfaceHost, StorageOfTheCallerBecomesAnArray) {
  PatternHost h;
  // Unbounded storage of the caller; a null G4 pointer is an absent group.
  uint8_t two[4] = {5, 0, 6, 0};
  PiBlock r = h.fromStorage(0, h.pattern({{2, I2, 1, {2}, {}}}), two);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(h.cdr(int32_t(r.word1)), h.cdr(h.value("5 6")));
  // All bytes zero, which is a null pointer on the platform.
  uint8_t null[sizeof(void*)] = {};
  r = h.fromStorage(0, h.pattern({{1, G4, 0, {}, {{1, I4, 0, {}, {}}}}}), null);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(h.patternText(int32_t(r.word1)), "(1 G0 0)(0 B1 1 0)");
  // Storage bounded by a character vector: an entry of any count takes what is left.
  int32_t bounded = h.text("abcdefghijkl");
  r = h.fromStorage(0, h.pattern({{1, C1, 0, {}, {}}, {-1, I2, 1, {-1}, {}}}), nullptr, bounded);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(h.patternText(int32_t(r.word1)), "(2 G0 1 2)(1 C1 0)(5 I4 1 5)");
  // Mismatches are DOMAIN ERROR (11).
  struct C {
    const char* what;
    std::vector<Entry> pattern;
  } cases[] = {
      {"storage shorter than its items", {{4, I4, 1, {4}, {}}}},
      {"a string without terminator of a fixed count", {{4, S1, 1, {4}, {}}}},
      {"any count before the last entry", {{-1, I4, 1, {-1}, {}}, {1, I4, 0, {}, {}}}},
      {"two unknown axes", {{4, I2, 2, {-1, -1}, {}}}},
      {"a count the known axes do not divide", {{5, I2, 2, {2, -1}, {}}}},
      {"a rank beyond 64", {{1, I2, 65, std::vector<int32_t>(65, 1), {}}}},
  };
  // Against the same 12 bytes, four I4 would need 16, the first four letters hold no zero byte to
  // end a string, and a count of 5 can't be divided by an axis of 2.
  for (auto& c : cases) EXPECT_EQ(h.fromStorage(0, h.pattern(c.pattern), nullptr, bounded).code, 11) << c.what;
  EXPECT_EQ(h.fromStorage(0, h.pattern({{-1, I4, 1, {-1}, {}}}), two).code, 11) << "any count, unbounded";
  EXPECT_EQ(CheckHeap(h.pm()), "");
}

TEST(ProgramInterfaceHost, ItemsPassedByNameAreWrittenBack) {
  PatternHost h;
  h.value("V←1 2 3");
  h.value("T←'ab'");
  int32_t p = h.pattern({{3, I4, 1, {3}, {}, 0x02}, {4, S1, 1, {4}, {}, 0x02}});
  // The array holds names, and the storage is filled from the variables they name: 12 bytes for V,
  // then 4 for T.
  PiBlock made = h.req(PI_PATTERNCDR, h.value("(,'V')(,'T')"), p);
  ASSERT_EQ(made.code, 0);
  uint8_t* s = const_cast<uint8_t*>(h.storage(made));
  int32_t now[3] = {7, 8, 9};
  memcpy(s, now, 12);
  // Four bytes, so the terminator goes in too. T grows from two characters to three, because the
  // string's length is found anew when it is written back.
  memcpy(s + 12, "xyz", 4);
  EXPECT_EQ(h.req(PI_WORKITEMS, made.word1).code, 0);
  EXPECT_EQ(h.cdr(h.value("V")), h.cdr(h.value("7 8 9")));
  EXPECT_EQ(h.cdr(h.value("T")), h.cdr(h.value("'xyz'")));
  EXPECT_EQ(h.req(PI_WORKITEMS, h.value("1 2")).code, 2) << "not a work area";
  h.free(int32_t(made.word1));
  EXPECT_EQ(CheckHeap(h.pm()), "");
}

TEST(ProgramInterfaceHost, AMismatchShowsThePatternAndTheData) {
  PatternHost h;
  h.req(PI_INSTANCE, 3, 0);  // not quiet
  int32_t a = h.value("'hello' 3");
  int32_t p =
      h.pattern({{2, G0, 1, {2}, {{5, S1, 1, {5}, {}, 0x01}, {-1, I4, 255, {-1}, {}, 0x02}}}, {1, B0, 0, {}, {}}});
  // Capturing starts after the setup, so the text holds only what the refused request prints.
  testing::internal::CaptureStdout();
  EXPECT_EQ(h.req(PI_PATTERNCDR, a, p).code, 10);
  std::string shown = testing::internal::GetCapturedStdout();
  // An open count, rank or axis prints as "*", and the members of a group are indented under it.
  EXPECT_EQ(shown,
            "Expecting pattern:\n(2  G0 1 2)\n   (5 <S1 1 5)\n   (* >I4 *)\n(1  B1 0)\nCurrent data pattern is:\n"
            "(2 G0 1 2)(5 C1 1 5)(1 I4 0)\n");
}

TEST(ProgramInterfaceHost, MalformedPatternsAreRefused) {
  PatternHost h;
  // Two scalar entries of 36 bytes behind the 12-byte head make 84 in all. The first link lies at
  // 12 + 8 = 20 and holds 36, which the link cases overwrite.
  Bytes sound = patternBytes({{1, I4, 0, {}, {}}, {1, I4, 0, {}, {}}});
  struct C {
    const char* what;
    size_t at;
    uint32_t word;
  } cases[] = {
      {"a length beyond the data", 4, 4000},
      {"a length shorter than the head", 4, 8},
      {"a link that goes back", 12 + 8, uint32_t(-12)},
      {"a link into the middle of an entry", 12 + 8, 4},
      {"a link beyond the end", 12 + 8, 400},
  };
  int32_t a = h.value("1 2");
  // Eight bytes are just what two I4 need, and the array has two items, so the sound pattern would
  // fit both ways and each refusal comes from the changed word.
  int32_t store = h.text("abcdefgh");
  for (auto& c : cases) {
    // A fresh copy for each row, so one change at a time is tested.
    Bytes b = sound;
    memcpy(&b[c.at], &c.word, 4);
    PiBlock pc = h.req(PI_CHARSPACE, intptr_t(b.size()));
    memcpy(reinterpret_cast<void*>(pc.word2), b.data(), b.size());
    int32_t p = int32_t(pc.word1);
    // The pattern is walked both when storage is made and when it is read, and each request has to
    // refuse it.
    EXPECT_EQ(h.req(PI_PATTERNCDR, a, p).code, 11) << c.what;
    EXPECT_EQ(h.fromStorage(0, p, nullptr, store).code, 11) << c.what;
  }
  EXPECT_EQ(CheckHeap(h.pm()), "");
}

}  // namespace
