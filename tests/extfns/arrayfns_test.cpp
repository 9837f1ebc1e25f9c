// Array utilities: replacement tables, row lookup, number reading and rounding, including a
// property test of rounding against exact decimal rounding.
#include <random>

#include "extfns.h"
#include "exthost.h"

using namespace xt;

TEST(ArrayFunctions, ReplacementPairsApplyInTurn) {
  Host h;
  struct Case {
    const char* left;
    const char* right;
    const char* value;
  } cases[] = {
      {"'ab' 'x'", "'aaab'", "'aax'"},
      {"'aa' 'b'", "'aaaa'", "'bb'"},                          // left to right, never overlapping
      {"'ab'", "'abcab'", "'bbcbb'"},                          // a simple vector: each character one string
      {"'a' 'bb' 'b' 'c'", "'ab'", "'ccc'"},                   // the second pair sees the first's output
      {"'xyz' ''", "'axyzbxyz'", "'ab'"},                      // replacement empty
      {"(,'a') (⎕UCS 9786)", "'bab'", "'b',(⎕UCS 9786),'b'"},  // a wide replacement widens the text
      {"(⎕UCS 9786) 'q'", "'abc'", "'abc'"},                   // a wide search string cannot occur in one-byte text
      {"'a' 'z'", "(⎕UCS 9786),'a'", "(⎕UCS 9786),'z'"},       // one-byte pairs on wide text
      {"0⍴⊂''", "'abc'", "'abc'"},                             // no pairs: a copy
      {"'b' 'c'", "'b'", ",'c'"},                              // a scalar text gives a vector
  };
  for (auto& c : cases) EXPECT_TRUE(h.gives(REPLACEX, c.left, c.right, c.value)) << c.left << " on " << c.right;
  ASSERT_EQ(h.run(REPLACEX, "(,'a') (⎕UCS 9786)", "'bab'"), 0);
  EXPECT_EQ(h.obj(h.result())->type, XCL);
  h.free(h.result());
  struct Bad {
    const char* left;
    const char* right;
    int code;
  } bad[] = {
      {"", "'abc'", 8},       {"'ab'", "1 2", 11},       {"'ab'", "2 2⍴'ab'", 9},
      {"1 2", "'ab'", 11},    {"2 2⍴'ab'", "'ab'", 9},   {"'abc'", "'ab'", 10},
      {"'' 'x'", "'ab'", 10}, {"(1 2) 'x'", "'ab'", 11}, {"(2 2⍴'ab') 'x'", "'ab'", 9},
  };
  for (auto& c : bad) EXPECT_EQ(h.run(REPLACEX, c.left, c.right), c.code) << c.left << " on " << c.right;
  EXPECT_EQ(h.heap(), "");
}

TEST(ArrayFunctions, RowFindGivesTheFirstEqualRow) {
  Host h;
  EXPECT_TRUE(h.gives(RowFind, "4 2⍴'abcdabef'", "3 2⍴'abefxx'", "1 4 5"));
  h.free(h.val("⎕IO←0"));
  EXPECT_TRUE(h.gives(RowFind, "4 2⍴'abcdabef'", "3 2⍴'abefxx'", "0 3 4"));
  h.free(h.val("⎕IO←1"));
  EXPECT_TRUE(h.gives(RowFind, "0 3⍴'a'", "2 3⍴'abcdef'", "1 1"));
  EXPECT_TRUE(h.gives(RowFind, "2 0⍴'a'", "1 0⍴'a'", ",1"));
  // Many rows: every row found at its own place, duplicates at the first.
  EXPECT_TRUE(h.gives(RowFind, "⍕10000 1⍴(⍳5000),⍳5000", "⍕5000 1⍴5001-⍳5000", "5001-⍳5000"));
  struct Bad {
    const char* left;
    const char* right;
    int code;
  } bad[] = {
      {"", "2 3⍴'a'", 8},         {"2 3⍴1", "2 3⍴'a'", 11},         {"6⍴'a'", "2 3⍴'a'", 9},
      {"2 3⍴'a'", "2 4⍴'a'", 10}, {"2 3⍴'a'", "2 3⍴⎕UCS 9786", 11},
  };
  for (auto& c : bad) EXPECT_EQ(h.run(RowFind, c.left, c.right), c.code) << c.left << " / " << c.right;
  EXPECT_EQ(h.heap(), "");
}

TEST(ArrayFunctions, NumbersFromCNotation) {
  Host h;
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"'1 2.5 -3'", "1 2.5 ¯3"},
      {"' 1e3  .5 +7 '", "1000 0.5 7"},
      {"'42'", "42"},                       // one number: a scalar
      {"2 5⍴'1 2  3 4  '", "2 2⍴1 2 3 4"},  // a matrix gives a matrix
      {"'1 2 x'", "⍳0"},                    // not all numbers: empty
      {"2 3⍴'1 2x y'", "⍳0"},
      {"''", "⍳0"},
      {"'   '", "⍳0"},
      {"'inf'", "⍳0"},
      {"'nan'", "⍳0"},
      {"'0x1A'", "⍳0"},
      {"'1e999'", "⍳0"},  // out of range is no number
      {"'1,5'", "⍳0"},    // never a locale's decimal comma
      {"'1e'", "⍳0"},
  };
  for (auto& c : cases) EXPECT_TRUE(h.gives(CTN, "", c.text, c.value)) << c.text;
  ASSERT_EQ(h.run(CTN, "", "'x'"), 0);
  EXPECT_EQ(h.obj(h.result())->type, XB);  // an empty result is boolean
  h.free(h.result());
  EXPECT_EQ(h.run(CTN, "", "2 5⍴'1 2  3 4 5'"), 10);
  EXPECT_EQ(h.run(CTN, "", "2 2 2⍴'1'"), 9);
  EXPECT_EQ(h.run(CTN, "", "1 2"), 11);
  EXPECT_EQ(h.run(CTN, "'a'", "'1'"), 8);
  EXPECT_EQ(h.heap(), "");
}

TEST(ArrayFunctions, RoundingHalfAwayFromZero) {
  Host h;
  struct Case {
    const char* left;
    const char* right;
    const char* value;
  } cases[] = {
      {"", "2.5 ¯2.5 0.5 ¯0.5 1.49 2", "3 ¯3 1 ¯1 1 2"},
      {"¯2", "0.285 ¯0.285 1.005", "0.29 ¯0.29 1.01"},
      {"1", "15 ¯15 14 ¯14", "20 ¯20 10 ¯10"},
      {"1", "2147483647", "2147483650"},  // beyond 32 bits: no overflow
      {"2", "¯2147483648", "¯2147483600"},
      {"1", "10×⍳3", "10 20 30"},
      {"1", "5+⍳3", "10 10 10"},  // a progression becomes integers
      {"0", "⍳3", "⍳3"},
      {"10", "123 ¯45", "0 0"},
      {"1", "1 0 1", "0 0 0"},
      {"", "(2.5 1.2) (⊂¯3.5)", "(3 1) (⊂¯4)"},
      {"", "0⍴⊂2.5", "0⍴⊂2.5"},
      {"", "2.5J0 1J0", "3 1"},
      {"1", "1J0", "0"},
  };
  for (auto& c : cases) EXPECT_TRUE(h.gives(RoundAwayFromZero, c.left, c.right, c.value)) << c.left << " " << c.right;
  EXPECT_EQ(h.run(RoundAwayFromZero, "", "'a'"), 11);
  EXPECT_EQ(h.run(RoundAwayFromZero, "", "1J1"), 11);
  EXPECT_EQ(h.run(RoundAwayFromZero, ",1", "1"), 9);
  // Any state but a call does nothing and answers 0.
  int32_t x = h.val("1");
  EXPECT_EQ(h.call(RoundAwayFromZero, 0, x, 2), 0);
  EXPECT_EQ(h.result(), 0);
  h.free(x);
  EXPECT_EQ(h.heap(), "");
}

TEST(ArrayFunctions, RoundingAgreesWithExactDecimalRounding) {
  Host h;
  h.free(h.val("⎕FX 'Z←A MAXDIFF B' 'Z←⌈/|A-B'"));
  std::mt19937_64 rng(1234);
  std::uniform_int_distribution<int64_t> dist(-2000000, 2000000);
  // Values n/10^k as the nearest double of their decimal text; rounded to p = -(k-1) the exact
  // answer is n/10 rounded half away from zero, over 10^(k-1).
  for (int k : {1, 2, 3}) {
    std::string values = "", want = "";
    for (int i = 0; i < 200; ++i) {
      int64_t n = dist(rng);
      if (i % 4 == 0) n = n / 10 * 10 + (n < 0 ? -5 : 5);  // plenty of exact ties
      int64_t m = n < 0 ? -n : n;
      int64_t q = m / 10 + (m % 10 >= 5 ? 1 : 0);
      if (n < 0) q = -q;
      auto dec = [](int64_t v, int places) {
        std::string s = std::to_string(v < 0 ? -v : v);
        while (int(s.size()) <= places) s = "0" + s;
        if (places) s.insert(s.size() - size_t(places), ".");
        return (v < 0 ? "¯" : "") + s;
      };
      values += dec(n, k) + " ";
      want += dec(q, k - 1) + " ";
    }
    std::string p = std::to_string(-(k - 1));
    if (k > 1) p = "¯" + std::to_string(k - 1);
    int32_t l = h.val(p), r = h.val(values);
    ASSERT_EQ(h.call(RoundAwayFromZero, l, r), 0);
    int32_t w = h.val(want);
    // Equal within a few units in the last place.
    int32_t mx = h.apply(h.result(), "MAXDIFF", w);
    ASSERT_NE(mx, 0);
    MEntry* m = h.obj(mx);
    double d = 1;
    if (m->type == XF) memcpy(&d, m->data(), 8);
    if (m->type == XI) d = *reinterpret_cast<int32_t*>(m->data());
    if (m->type == XB) d = m->data()[0] ? 1 : 0;
    EXPECT_LT(d, 1e-12) << k;
    h.free(mx);
    h.free(w);
    h.free(h.result());
    h.free(l);
    h.free(r);
  }
}
