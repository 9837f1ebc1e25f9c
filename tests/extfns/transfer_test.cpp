// The frame every external function shares, and transfer strings and records: exact bytes of
// small strings, round trips over every type in both forms, strings of other systems (big-endian,
// other character sets) built by hand, and the refusals of damaged strings.
#include <cmath>

#include "extframe.h"
#include "extfns.h"
#include "exthost.h"

using namespace xt;

namespace {

int liveObjects(PMR* pm) {
  int n = 0;
  for (int32_t r = 3; r < pm->heap.AREFS; ++r) n += RiEnt(pm, r)->count > 0;
  return n;
}

std::string bytesOf(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s.push_back(char(c));
  return s;
}

// A transfer string "B", order, set, then the item bytes.
std::string tstring(char order, const char* set, const std::string& item) {
  return std::string("B") + order + set + item;
}

std::string le32(uint32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); }
std::string be32(uint32_t v) { return le32(__builtin_bswap32(v)); }

}  // namespace

TEST(ExtFrame, StatesOtherThanACallAreAnsweredWithoutRequests) {
  Host h;
  int32_t r = h.val("5");
  for (int state : {1, -1}) {
    EXPECT_EQ(h.call(ATS, 0, r, state), 0);
    EXPECT_EQ(h.result(), 0);
  }
  EXPECT_EQ(h.call(ATS, 0, r, 2), 2);
  // The host moves every object before each allocating request: the block's argument address
  // after a call is not the one it was called with.
  void* before = h.obj(r);
  ASSERT_EQ(h.call(ATS, 0, r), 0);
  EXPECT_NE(h.last.right_address, before);
  EXPECT_EQ(h.last.right_address, static_cast<void*>(h.obj(r)));
  h.free(h.result());
  // A monadic function given a left argument is refused before its right argument is looked at.
  EXPECT_EQ(h.call(PFA, r, 0), 8);
  EXPECT_EQ(h.call(ATS, 0, 0), 8);
  h.free(r);
}

TEST(ExtFrame, CallbackRoutines) {
  Host h;
  EXPECT_STREQ(extfns::opname(0), "Reference");
  EXPECT_STREQ(extfns::opname(8), "Replicate");
  EXPECT_STREQ(extfns::opname(13), "default  ");
  EXPECT_STREQ(extfns::opname(-1), "default  ");
  // Deep copies and fills go through the block's service, which moves everything meanwhile.
  int32_t x = h.val("0⍴⊂1 2");
  ASSERT_EQ(h.call(PFA, 0, x), 0);  // a block set up for this instance
  h.free(h.result());
  PiBlock& b = h.rec.block;
  int32_t copy = extfns::cballoclike(&b, &b, x);
  ASSERT_NE(copy, 0);
  EXPECT_TRUE(h.same(copy, "0⍴⊂1 2"));
  EXPECT_TRUE(h.same(h.apply(0, "↑", copy), "0 0"));  // the prototype item came along
  h.free(copy);
  int32_t y = h.val("(1 2.5 'ab') (⍳3) 'c'");
  int32_t p = extfns::cbprototype(&b, y);
  EXPECT_TRUE(h.same(p, "(0 0 '  ') (0 0 0) ' '"));
  h.free(p);
  // The dump trace of a boolean vector prints only its header.
  int32_t bits = h.val("1 0 1");
  testing::internal::CaptureStdout();
  extfns::cdwrt(&b, bits, 2);
  extfns::cdwrt(&b, h.val("2 3"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  CDWRTB nelm: 3 value: \nCDWRTI nelm: 2 value: 2 3 \n");
  h.free(bits);
  h.free(x);
  h.free(y);
  EXPECT_EQ(h.heap(), "");
}

TEST(Transfer, SmallStringsHaveTheirExactBytes) {
  Host h;
  ASSERT_EQ(h.run(ATS, "", "5"), 0);
  EXPECT_EQ(h.chars(h.result()), "BLQORA  " + le32(12) + bytesOf({4, 0, 0, 0}) + le32(5));
  h.free(h.result());
  ASSERT_EQ(h.run(ATS, "'a'", "5"), 0);
  std::string a = h.chars(h.result());
  h.free(h.result());
  ASSERT_EQ(a.size(), 26u);
  EXPECT_EQ(a.substr(0, 8), "ALQORA  ");
  EXPECT_EQ(a.substr(24), std::string("!\0", 2));
  // Armouring: 12 = 0x0C -> groups of six bits, each plus 32.
  EXPECT_EQ(a.substr(8, 4), bytesOf({32 + 3, 32, 32, 32}));
}

TEST(Transfer, EveryTypeRoundTripsInBothForms) {
  Host h;
  const char* values[] = {"1 0 1 1 0 0 1 0 1",
                          "0⍴1",
                          "¯7",
                          "1 ¯2 2147483647",
                          "2 3⍴⍳6",
                          "0.5 ¯1E300 3.25",
                          "3J4 0J¯1",
                          "1J0 2.5J0",
                          "'abc'",
                          "''",
                          "2 2⍴'wxyz'",
                          "⍳7",
                          "(1 2)'ab'(⊂3 4⍴5)",
                          "0⍴⊂1 2",
                          "⊂⊂'deep'",
                          "1 1 1 1⍴9",
                          "⍳0",
                          "'x'",
                          "(⎕UCS 9042 97)(⎕UCS 128512)"};
  int before = liveObjects(h.pm);
  for (const char* v : values) {
    for (const char* form : {"'B'", "'A'"}) {
      int32_t x = h.val(v), f = h.val(form);
      ASSERT_EQ(h.call(ATS, f, x), 0) << v;
      int32_t s = h.result();
      ASSERT_EQ(h.call(STA, 0, s), 0) << v << " " << form;
      EXPECT_TRUE(h.same(h.result(), v)) << v << " " << form;
      h.free(h.result());
      h.free(s);
      h.free(x);
      h.free(f);
    }
  }
  EXPECT_EQ(liveObjects(h.pm), before);
  EXPECT_EQ(h.heap(), "");
}

TEST(Transfer, WideTextThatFitsOneByteTravelsAsOneByte) {
  Host h;
  // A four-byte vector of code-page characters becomes code 9; one outside the page code 11.
  ASSERT_EQ(h.run(ATS, "", "⎕UCS 97 98"), 0);
  EXPECT_EQ(uint8_t(h.chars(h.result())[12]), 9);
  h.free(h.result());
  ASSERT_EQ(h.run(ATS, "", "⎕UCS 97 128512"), 0);
  EXPECT_EQ(uint8_t(h.chars(h.result())[12]), 11);
  h.free(h.result());
  // Complex numbers whose imaginary parts are all zero travel as floats (code 5).
  ASSERT_EQ(h.run(ATS, "", "1J0 2J0"), 0);
  EXPECT_EQ(uint8_t(h.chars(h.result())[12]), 5);
  h.free(h.result());
}

TEST(Transfer, StringsOfOtherSystemsAreRead) {
  Host h;
  struct Case {
    std::string string;
    const char* value;
  } cases[] = {
      // Big-endian: 2-byte, 4-byte and 8-byte numbers.
      {tstring('B', "QORA  ", be32(16) + bytesOf({3, 1, 0, 0}) + be32(2) + bytesOf({0xFF, 0xFE, 0x01, 0x00})),
       "¯2 256"},
      {tstring('B', "QORA  ", be32(16) + bytesOf({4, 1, 0, 0}) + be32(1) + be32(0xFFFFFFF9)), ",¯7"},
      {tstring('B', "QORA  ", be32(16) + bytesOf({5, 0, 0, 0}) + bytesOf({0x3F, 0xF8, 0, 0, 0, 0, 0, 0})), "1.5"},
      // Unsigned bytes, a float progression, 8-byte integers.
      {tstring('L', "QORA  ", le32(16) + bytesOf({2, 1, 0, 0}) + le32(3) + bytesOf({1, 200, 255, 0})), "1 200 255"},
      {tstring('L', "QORA  ",
               le32(28) + bytesOf({8, 1, 0, 0}) + le32(3) + std::string("\0\0\0\0\0\0\xf0\x3f", 8) +
                   std::string("\0\0\0\0\0\0\xe0\x3f", 8)),
       "1 1.5 2"},
      {tstring('L', "QORA  ", le32(20) + bytesOf({15, 1, 0, 0}) + le32(1) + le32(0) + le32(1)), ",4294967296"},
      // Character sets: DYA_IN 0x0A is U+2336; APLUS 0x0B is U+2282.
      {tstring('L', "DYA_IN", le32(16) + bytesOf({9, 1, 0, 0}) + le32(2) + bytesOf({0x0A, 0x41, 0, 0})),
       "⎕UCS 9014 65"},
      {tstring('L', "APLUS ", le32(12) + bytesOf({9, 0, 0, 0}) + bytesOf({0x0B, 0, 0, 0})), "⎕UCS 8834"},
      // Ten-byte scalar entries: an integer and a character.
      {tstring('L', "QORA  ",
               le32(32) + bytesOf({13, 1, 0, 0}) + le32(2) + bytesOf({4, 0}) + le32(42) + le32(0) +
                   bytesOf({9, 0, 'q', 0, 0, 0, 0, 0, 0, 0, 0, 0})),
       "42 'q'"},
  };
  for (auto& c : cases) {
    int32_t s = h.bytes(c.string);
    ASSERT_EQ(h.call(STA, 0, s), 0) << c.value;
    EXPECT_TRUE(h.same(h.result(), c.value)) << c.value;
    h.free(h.result());
    h.free(s);
  }
  // A caller's table replaces the header's.
  int32_t s = h.bytes(tstring('L', "DYA_IN", le32(16) + bytesOf({9, 1, 0, 0}) + le32(2) + bytesOf({0x0A, 0x41, 0, 0})));
  int32_t t0 = h.val("¯1+⍳256");
  ASSERT_EQ(h.call(STA, t0, s), 0);
  EXPECT_TRUE(h.same(h.result(), "⎕UCS 10 65"));
  h.free(h.result());
  h.free(s);
  h.free(t0);
  EXPECT_EQ(h.heap(), "");
}

TEST(Transfer, DamagedStringsAreRefused) {
  Host h;
  std::string nested = le32(24) + bytesOf({12, 1, 0, 0}) + le32(1);  // then one offset
  std::string sub = le32(12) + bytesOf({4, 0, 0, 0}) + le32(5);
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += le32(uint32_t(12 * (300 - i) + 12)) + bytesOf({12, 0, 0, 0}) + le32(12);
  deep += sub;
  struct Case {
    std::string string;
    int code;
  } cases[] = {
      {std::string("BLQORA  ") + std::string(11, '\0'), 10},                               // 19 characters
      {tstring('L', "QORA  ", le32(16) + bytesOf({4, 1, 0, 0}) + le32(9) + le32(1)), 10},  // data past the end
      {tstring('L', "QORA  ", le32(64) + bytesOf({4, 0, 0, 0}) + le32(1)), 10},            // length past the end
      {tstring('L', "QORA  ", le32(12) + bytesOf({16, 0, 0, 0}) + le32(1)), 11},           // type code 16
      {tstring('L', "QORA  ", le32(12) + bytesOf({4, 65, 0, 0}) + le32(1)), 11},           // rank 65
      {tstring('L', "QORA  ", nested + le32(8) + sub), 11},                                // offset backward
      {tstring('L', "QORA  ", nested + le32(4) + sub), 11},                                // offset into the header
      {tstring('L', "QORA  ", nested + le32(400) + sub), 10},                              // offset beyond
      {tstring('L', "QORA  ",
               le32(24) + bytesOf({12, 1, 0, 0}) + le32(1) + le32(16) + le32(24) + bytesOf({4, 0, 0, 0})),
       10},                                // sub-item outside its parent
      {tstring('L', "QORA  ", deep), 11},  // nested too deeply
      {tstring('L', "QORA  ",
               le32(24) + bytesOf({13, 1, 0, 0}) + le32(1) + bytesOf({99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
       11},                                                                        // bad scalar entry
      {std::string("CLQORA  ") + le32(12) + bytesOf({4, 0, 0, 0}) + le32(1), 11},  // form letter
      {std::string("BXQORA  ") + le32(12) + bytesOf({4, 0, 0, 0}) + le32(1), 11},  // byte order
      {std::string("BLEBCDIC") + le32(12) + bytesOf({4, 0, 0, 0}) + le32(1), 11},  // character set
  };
  for (auto& c : cases) {
    int32_t s = h.bytes(c.string);
    EXPECT_EQ(h.call(STA, 0, s), c.code) << c.string.size();
    EXPECT_EQ(h.result(), 0);
    h.free(s);
    EXPECT_EQ(h.heap(), "");
  }
  // Argument checks.
  EXPECT_EQ(h.run(STA, "", "1 2 3"), 11);
  EXPECT_EQ(h.run(STA, "", "2 20⍴'B'"), 9);
  EXPECT_EQ(h.run(STA, "⍳255", "20⍴'B'"), 10);
  EXPECT_EQ(h.run(STA, "256⍴'a'", "20⍴'B'"), 11);
  EXPECT_EQ(h.run(ATS, "'C'", "1"), 11);
  EXPECT_EQ(h.run(ATS, "'AB'", "1"), 10);
  EXPECT_EQ(h.run(ATS, "1", "1"), 11);
}

TEST(Transfer, RecordsHoldTheCdrAndComeBack) {
  Host h;
  for (const char* v : {"1 2 3", "'text'", "(1 2)(⊂'a')", "2 2⍴1.5", "⎕UCS 9042"}) {
    int32_t x = h.val(v);
    ASSERT_EQ(h.call(ATR, 0, x), 0);
    int32_t rec = h.result();
    EXPECT_EQ(h.obj(rec)->type, XC);
    ASSERT_EQ(h.call(RTA, 0, rec), 0) << v;
    EXPECT_TRUE(h.same(h.result(), v)) << v;
    h.free(h.result());
    h.free(rec);
    h.free(x);
  }
  // Short or damaged records.
  EXPECT_EQ(h.run(RTA, "", "'abc'"), 4);
  EXPECT_EQ(h.last.reason, 12);
  EXPECT_EQ(h.run(RTA, "", "40⍴'garbage!'"), 4);
  EXPECT_EQ(h.last.reason, 12);
  EXPECT_EQ(h.run(RTA, "", "1 2 3"), 11);
  EXPECT_EQ(h.run(PFA, "", "2 3⍴⍳6"), 0);
  EXPECT_EQ(h.obj(h.result())->type, XC);
  h.free(h.result());
  EXPECT_EQ(h.heap(), "");
}

// A record laid out by a pattern holds the bare values; RTA reads them back through the same
// pattern, and SIZEOF gives the record's length without building it.
TEST(Transfer, RecordsLaidOutByAPattern) {
  Host h;
  double d = 2.5;
  struct Case {
    const char* pattern;
    const char* value;
    std::string record;
  } cases[] = {
      {"I4 0", "7", le32(7)},
      {"I4 0", "¯2", le32(0xfffffffe)},
      {"2 I2 1 2", "5 6", bytesOf({5, 0, 6, 0})},
      {"3 C1 1 3", "'abc'", "abc"},
      {"E8 0", "2.5", std::string(reinterpret_cast<char*>(&d), 8)},
      {"2 G0 1 2 I4 0 2 C1 1 2", "7 'ab'", le32(7) + "ab"},
      {"2 I4 2 1 2", "1 2⍴3 4", le32(3) + le32(4)},
  };
  for (auto& c : cases) {
    std::string pat = "'" + std::string(c.pattern) + "'";
    ASSERT_EQ(h.run(ATR, pat, c.value), 0) << c.pattern;
    int32_t rec = h.result();
    EXPECT_EQ(h.obj(rec)->type, XC);
    EXPECT_EQ(h.chars(rec), c.record) << c.pattern;
    int32_t p = h.val(pat);
    ASSERT_EQ(h.call(RTA, p, rec), 0) << c.pattern;
    EXPECT_TRUE(h.same(h.result(), c.value)) << c.pattern;
    h.free(h.result());
    h.free(rec);
    h.free(p);
    ASSERT_EQ(h.run(SIZEOF, "", pat), 0) << c.pattern;
    EXPECT_TRUE(h.same(h.result(), std::to_string(c.record.size()))) << c.pattern;
    h.free(h.result());
  }
  // Lengths of patterns whose records are not built here, and patterns that describe no record.
  struct Size {
    const char* pattern;
    int code;
    int size;
  } sizes[] = {
      {"'B1 1 12'", 0, 2},        {"'3 E8 1 3'", 0, 24}, {"'2 G4 1 2 I4 0 I2 0'", 0, 6},
      {"'C1 1 *'", 11, 0},        {"''", 10, 0},         {"'Q9 0'", 11, 0},
      {"'<I4 0'", 11, 0},         {"'I4'", 11, 0},       {"'I4 0 I4 0'", 11, 0},
      {"⎕UCS 73 52 32 48", 0, 4},
  };
  for (auto& s : sizes) {
    ASSERT_EQ(h.run(SIZEOF, "", s.pattern), s.code) << s.pattern;
    if (s.code) continue;
    EXPECT_TRUE(h.same(h.result(), std::to_string(s.size))) << s.pattern;
    h.free(h.result());
  }
  // Values that do not fit the pattern, and records too short for it.
  EXPECT_EQ(h.run(ATR, "'I4 0'", "'a'"), 11);
  EXPECT_EQ(h.run(ATR, "'I4 0'", "1 2"), 9);
  EXPECT_EQ(h.run(ATR, "'2 I4 1 2'", "1 2 3"), 10);
  EXPECT_EQ(h.run(ATR, "'Q9 0'", "1"), 11);
  EXPECT_NE(h.run(RTA, "'I4 0'", "'ab'"), 0);
  EXPECT_EQ(h.run(RTA, "'I4'", "'abcd'"), 11);
  EXPECT_EQ(h.run(RTA, "1 2", "'abcd'"), 11);
  EXPECT_EQ(h.heap(), "");
}
