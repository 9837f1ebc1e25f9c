// Second interpreters from APL: instances started and stopped by handle, arrays moved in and
// out, expressions run there with results brought back or left as tokens, the trapped form.
#include "extfns.h"
#include "exthost.h"

using namespace xt;

namespace {

// The integer of a scalar result.
int32_t intOf(Host& h, int32_t ri) {
  MEntry* m = h.obj(ri);
  int32_t v = -1;
  if (m->type == XI) memcpy(&v, m->data(), 4);
  return v;
}

}  // namespace

TEST(SecondInterpreters, StartPutGetExecuteStop) {
  Host h;
  h.persist = true;
  ASSERT_EQ(h.call(KALOPIA, 0, 0, 1), 0);  // associating empties the list
  ASSERT_EQ(h.run(KALOPIA, "", "'start'"), 0);
  int32_t one = intOf(h, h.result());
  h.free(h.result());
  ASSERT_EQ(h.run(KALOPIA, "", "'START' (0⍴⊂'')"), 0);
  int32_t two = intOf(h, h.result());
  h.free(h.result());
  EXPECT_NE(one, two);
  std::string h1 = std::to_string(one), h2 = std::to_string(two);
  // A nested array in and out again.
  ASSERT_EQ(h.run(KALOPIA, "", "'PUT' " + h1 + " ((1 2)'abc'(⊂2 2⍴⍳4))"), 0);
  int32_t token = intOf(h, h.result());
  h.free(h.result());
  EXPECT_TRUE(h.gives(KALOPIA, "", "'GET' " + h1 + " " + std::to_string(token), "(1 2)'abc'(⊂2 2⍴⍳4)"));
  // The token names nothing in the other instance.
  EXPECT_EQ(h.run(KALOPIA, "", "' get ' " + h2 + " " + std::to_string(token)), 11);
  // Expressions and functions.
  EXPECT_TRUE(h.gives(KALOPIA, "", "'EXECUTE' " + h1 + " '1+2'", "3"));
  EXPECT_TRUE(h.gives(KALOPIA, "", "'EXECUTE' " + h2 + " '⎕FX ''Z←A PLUS B'' ''Z←A+B'''", "'PLUS'"));
  EXPECT_TRUE(h.gives(KALOPIA, "", "'EXECUTE' " + h2 + " 10 'PLUS' (1 2)", "11 12"));
  // A result left as a token, brought back later.
  ASSERT_EQ(h.run(KALOPIA, "", "'PUT' " + h1 + " '2+2'"), 0);
  std::string expr = std::to_string(intOf(h, h.result()));
  h.free(h.result());
  ASSERT_EQ(h.run(KALOPIA, "", "'EXTOKEN' " + h1 + " " + expr), 0);
  std::string four = std::to_string(intOf(h, h.result()));
  h.free(h.result());
  EXPECT_TRUE(h.gives(KALOPIA, "", "'GET' " + h1 + " " + four, "4"));
  EXPECT_TRUE(h.gives(KALOPIA, "", "'GET' " + h1 + " " + expr, "'2+2'"));              // tokens are not released
  EXPECT_EQ(h.run(KALOPIA, "", "'EXTOKEN' " + h1 + " " + std::to_string(token)), 11);  // no expression
  EXPECT_EQ(h.run(KALOPIA, "", "'FREE' " + h1 + " " + std::to_string(token)), 0);
  EXPECT_EQ(h.run(KALOPIA, "", "'GET' " + h1 + " " + std::to_string(token)), 11);
  // An error comes back with its message.
  ASSERT_EQ(h.run(KALOPIA, "", "'EXECUTE' " + h1 + " '1÷0'"), 99);
  ASSERT_NE(h.last.word1, 0);
  EXPECT_NE(h.chars(int32_t(h.last.word1)).find("DOMAIN ERROR"), std::string::npos);
  h.free(int32_t(h.last.word1));
  // Stopping one keeps the other.
  EXPECT_EQ(h.run(KALOPIA, "", "'STOP' " + h1), 0);
  EXPECT_EQ(h.result(), 0);
  EXPECT_EQ(h.run(KALOPIA, "", "'STOP' " + h1), 11);
  EXPECT_TRUE(h.gives(KALOPIA, "", "'EXECUTE' " + h2 + " '2×3'", "6"));
  // Expunging the name stops the rest.
  EXPECT_EQ(h.call(KALOPIA, 0, 0, -1), 0);
  EXPECT_EQ(h.rec.block.instance, 0u);
  EXPECT_EQ(h.run(KALOPIA, "", "'EXECUTE' " + h2 + " '2×3'"), 11);
  EXPECT_EQ(h.heap(), "");
}

TEST(SecondInterpreters, TrappedResultsAndRefusals) {
  Host h;
  h.persist = true;
  ASSERT_EQ(h.run(KALOPIA, "1", "⊂'START'"), 0);
  int32_t r = h.result();
  MEntry* m = h.obj(r);
  ASSERT_EQ(m->type, XPTR);
  int32_t third;
  memcpy(&third, m->data() + 8, 4);
  int32_t id = intOf(h, third);
  EXPECT_TRUE(h.same(r, "(0 0) 1 " + std::to_string(id)));
  h.free(r);
  std::string hs = std::to_string(id);
  // An error as data: the event type, 1, the message.
  ASSERT_EQ(h.run(KALOPIA, "1", "'EXECUTE' " + hs + " '1÷0'"), 0);
  r = h.result();
  int32_t parts[3];
  memcpy(parts, h.obj(r)->data(), 12);
  EXPECT_TRUE(h.same(parts[0], "11 4") || h.obj(parts[0])->nelm == 2);
  EXPECT_TRUE(h.same(parts[1], "1"));
  EXPECT_NE(h.chars(parts[2]).find("DOMAIN ERROR"), std::string::npos);
  h.free(r);
  // An expression without a value: no result; trapped, (0 0) 0 ''.
  h.free(h.val("0"));
  EXPECT_EQ(h.run(KALOPIA, "", "'EXECUTE' " + hs + " '⎕FX ''NOVALUE'' ''A←1'''"), 0);
  h.free(h.result());
  EXPECT_EQ(h.run(KALOPIA, "", "'EXECUTE' " + hs + " 'NOVALUE'"), 0);
  EXPECT_EQ(h.result(), 0);
  EXPECT_TRUE(h.gives(KALOPIA, "1", "'EXECUTE' " + hs + " 'NOVALUE'", "(0 0) 0 ''"));
  // A refusal of the function itself, trapped: its event type and no value.
  ASSERT_EQ(h.run(KALOPIA, "1", "'STOP' 999999"), 0);
  memcpy(parts, h.obj(h.result())->data(), 12);
  EXPECT_TRUE(h.same(parts[1], "0"));
  h.free(h.result());
  struct Bad {
    const char* left;
    std::string right;
    int code;
  } bad[] = {
      {"", "'STARTING'", 11},
      {"", "'BOGUS'", 11},
      {"", "2 2⍴'ab'", 9},
      {"", "⊂2 2⍴'ab'", 11},
      {"", "'STOP' 1 2 3 4 5", 10},
      {"", "'PUT' " + hs, 10},
      {"1 1", "'START'", 10},
      {"1 1⍴1", "'START'", 9},
      {"2", "'START'", 11},
      {"", "'START' (1 2)", 11},
      {"", "'GET' " + hs + " 0", 11},
      {"", "'GET' " + hs + " 1", 11},
  };
  for (auto& c : bad) EXPECT_EQ(h.run(KALOPIA, c.left, c.right), c.code) << c.right;
  EXPECT_EQ(h.call(KALOPIA, 0, 0, -1), 0);
  EXPECT_EQ(h.heap(), "");
}
