// Interpreter and environment functions: switches read and set through OPTION, libraries,
// the state indicator, evaluation, token classes, error texts and the plain routines.
#include <cerrno>
#include <cstdlib>

#include "extfns.h"
#include "exthost.h"

using namespace xt;

// The right argument names the switch and the left one sets it. The result is the value before the
// call, so each setting is confirmed by the result of the next call. Case does not matter, nor do
// blanks around the name.
TEST(EnvFunctions, OptionReadsAndSetsSwitches) {
  Host h;
  // Trace switches: words switch one more on; the previous value names those that were on.
  ASSERT_EQ(h.run(OPTION, "'service'", "' checktrace '"), 0);
  EXPECT_EQ(h.chars(h.result()), "OFF");
  h.free(h.result());
  ASSERT_EQ(h.run(OPTION, "'FREE'", "'CHECKTRACE'"), 0);
  EXPECT_EQ(h.chars(h.result()), "SERVICE");
  h.free(h.result());
  ASSERT_EQ(h.run(OPTION, "", "'CHECKTRACE'"), 0);
  // SERVICE is still on after FREE was set, so a word adds to the trace switches and does not
  // replace them. OFF then clears both at once.
  EXPECT_EQ(h.chars(h.result()), "SERVICE FREE");
  h.free(h.result());
  ASSERT_EQ(h.run(OPTION, "'OFF'", "'CHECKTRACE'"), 0);
  h.free(h.result());
  ASSERT_EQ(h.run(OPTION, "", "'CHECKTRACE'"), 0);
  EXPECT_EQ(h.chars(h.result()), "OFF");
  h.free(h.result());
  // Workspace checks and the instance words.
  ASSERT_EQ(h.run(OPTION, "'SLOP'", "'CHECKWS'"), 0);
  EXPECT_EQ(h.chars(h.result()), "OFF");
  h.free(h.result());
  ASSERT_EQ(h.run(OPTION, "'OFF'", "'CHECKWS'"), 0);
  EXPECT_EQ(h.chars(h.result()), "SLOP");
  h.free(h.result());
  ASSERT_EQ(h.run(OPTION, "'off'", "'QUIET'"), 0);
  EXPECT_EQ(h.chars(h.result()), "ON");  // a program's instance starts quiet
  h.free(h.result());
  ASSERT_EQ(h.run(OPTION, "'ON'", "'QUIET'"), 0);
  EXPECT_EQ(h.chars(h.result()), "OFF");
  h.free(h.result());
  // Refusals.
  struct Case {
    const char* left;
    const char* right;
    int code;
  } cases[] = {
      {"'MAYBE'", "'QUIET'", 11}, {"'ON'", "300⍴'A'", 11},      {"'ON'", "'WSID'", 11},
      {"'ON'", "''", 11},         {"'BOGUS'", "'CHECKWS'", 11}, {"2 2⍴'ON'", "'LX'", 9},
      {"''", "'LX'", 11},         {"", "2 2⍴'LX'", 9},          {"1", "'LX'", 11},
  };
  // A matrix on either side is refused with 9. The rest give 11, among them unknown words, empty
  // text, a numeric left argument and a name of 300 characters.
  for (auto& c : cases) EXPECT_EQ(h.run(OPTION, c.left, c.right), c.code) << c.left << " " << c.right;
}

TEST(EnvFunctions, OptionGivesInvocationOptionsAndArguments) {
  Host h;
  setenv("APLEXTTESTOPT", "value-1", 1);
  // A name that is no switch is looked up in the environment, in upper case with APL in front:
  // 'exttestopt' reads APLEXTTESTOPT. Once the variable is unset the call still succeeds and gives
  // empty text.
  ASSERT_EQ(h.run(OPTION, "", "'exttestopt'"), 0);
  EXPECT_EQ(h.chars(h.result()), "value-1");
  h.free(h.result());
  unsetenv("APLEXTTESTOPT");
  ASSERT_EQ(h.run(OPTION, "", "'exttestopt'"), 0);
  EXPECT_EQ(h.chars(h.result()), "");
  h.free(h.result());
  ASSERT_EQ(h.run(OPTION, "", "''"), 0);
  // An empty name with no left argument gives the instance's invocation arguments as a nested
  // vector.
  EXPECT_TRUE(h.same(h.result(), "'exthost' '-ws' '4m'"));
  h.free(h.result());
  EXPECT_EQ(h.heap(), "");
}

TEST(EnvFunctions, LibrariesFromTheEnvironment) {
  Host h;
  setenv("APL00007", "/tmp/lib seven", 1);
  setenv("APL00003", "/tmp/three", 1);
  // The library number becomes a five-digit variable name, so 7 reads APL00007.
  ASSERT_EQ(h.run(GETLIB, "", "7"), 0);
  EXPECT_EQ(h.chars(h.result()), "/tmp/lib seven");
  h.free(h.result());
  // A one-element vector is accepted, and so is a real number with an integral value.
  ASSERT_EQ(h.run(GETLIB, "", ",3.0"), 0);
  EXPECT_EQ(h.chars(h.result()), "/tmp/three");
  h.free(h.result());
  ASSERT_EQ(h.run(GETLIB, "", "32767"), 0);
  EXPECT_EQ(h.chars(h.result()), "");
  h.free(h.result());
  // Valid numbers run from 1 to 32767, so these sit just outside on both ends. The refusals after
  // this are 10 for a wrong length, 9 for a wrong rank and 11 for a fraction.
  for (const char* bad : {"0", "32768", "¯1"}) EXPECT_EQ(h.run(GETLIB, "", bad), 11) << bad;
  EXPECT_EQ(h.run(GETLIB, "", "1 2"), 10);
  EXPECT_EQ(h.run(GETLIB, "", "1 1⍴2"), 9);
  EXPECT_EQ(h.run(GETLIB, "", "2.5"), 11);
  ASSERT_EQ(h.call(LIBLIST, 0, 0), 0);
  MEntry* m = h.obj(h.result());
  ASSERT_EQ(m->rank, 2);
  // The environment may define other libraries as well, so only a lower bound on the rows is
  // certain.
  ASSERT_GE(m->dims()[0], 2);
  std::string all(reinterpret_cast<char*>(m->data()), size_t(m->nelm));
  size_t three = all.find("APL00003=/tmp/three"), seven = all.find("APL00007=/tmp/lib seven");
  EXPECT_NE(three, std::string::npos);
  EXPECT_NE(seven, std::string::npos);
  // Library 7 was set before 3 but must be listed after it, so the order does not follow the order
  // of setting.
  EXPECT_LT(three, seven);
  EXPECT_EQ(size_t(m->dims()[1]) * size_t(m->dims()[0]), all.size());
  h.free(h.result());
  int32_t x = h.val("1");
  EXPECT_EQ(h.call(LIBLIST, 0, x), 8);
  h.free(x);
  // The environment belongs to the whole process, so the variables are removed to keep them from
  // later tests.
  unsetenv("APL00007");
  unsetenv("APL00003");
}

TEST(EnvFunctions, StateIndicatorEvaluationAndTokens) {
  Host h;
  ASSERT_EQ(h.run(QuadSI, "", "⍳0"), 0);
  EXPECT_TRUE(h.obj(h.result())->type == XC || h.obj(h.result())->type == XCL);
  h.free(h.result());
  ASSERT_EQ(h.run(QuadSIS, "", "2"), 0);
  h.free(h.result());
  EXPECT_EQ(h.run(QuadSI, "", "¯1"), 11);
  EXPECT_EQ(h.run(QuadSI, "", "1 2"), 10);
  EXPECT_EQ(h.run(QuadSI, "", "1 1⍴1"), 9);
  // EXP: one to three items.
  EXPECT_TRUE(h.gives(EXP, "", "⊂'1+2'", "3"));
  h.free(h.val("⎕FX 'Z←A G B' 'Z←A,B'"));
  h.free(h.val("⎕FX 'Z←NEG B' 'Z←-B'"));
  // Two items are a function name and its right argument; with three, the name stands between the
  // arguments, as in 10 'G' 4.
  EXPECT_TRUE(h.gives(EXP, "", "'NEG' 5", "¯5"));
  EXPECT_TRUE(h.gives(EXP, "", "10 'G' 4", "10 4"));
  EXPECT_TRUE(h.gives(EXP, "", "'xGy'", "'xy'"));  // each character one item
  // Four numbers give 11 but four characters give 10, so the wrong type is reported ahead of the
  // wrong length.
  EXPECT_EQ(h.run(EXP, "", "1 2 3 4"), 11);
  EXPECT_EQ(h.run(EXP, "", "'a' 'b' 'c' 'd'"), 10);
  EXPECT_EQ(h.run(EXP, "", "2 2⍴'ab'"), 9);
  EXPECT_EQ(h.run(EXP, "", "⊂'1÷0'"), 99);
  // An APL error inside the expression returns 99 and leaves an object reference in word1, which
  // the caller has to free.
  EXPECT_NE(h.last.word1, 0);
  h.free(int32_t(h.last.word1));
  // LEXP: a class per character, trailing blanks 0.
  ASSERT_EQ(h.run(LEXP, "", "'A←1  '"), 0);
  MEntry* m = h.obj(h.result());
  ASSERT_EQ(m->nelm, 5);
  const int32_t* v = reinterpret_cast<int32_t*>(m->data());
  EXPECT_NE(v[0], 0);
  // A name and a digit must fall in different classes; the class numbers themselves are not fixed
  // by this test.
  EXPECT_NE(v[0], v[2]);
  EXPECT_EQ(v[3], 0);
  EXPECT_EQ(v[4], 0);
  h.free(h.result());
  EXPECT_EQ(h.run(LEXP, "", "''"), 10);
  EXPECT_EQ(h.run(LEXP, "", "1 2"), 11);
  EXPECT_EQ(h.heap(), "");
}

TEST(EnvFunctions, ErrorTextsAndPlainRoutines) {
  Host h;
  ASSERT_EQ(h.run(StrError, "", "2"), 0);
  // The expected text is taken from the C library because its wording differs between systems. The
  // argument 2 is the value of ENOENT.
  EXPECT_EQ(h.chars(h.result()), strerror(ENOENT));
  h.free(h.result());
  EXPECT_EQ(h.run(StrError, "", "1 2"), 10);
  EXPECT_EQ(PutEnv("EXTFNS_PUT=one two"), 0);
  ASSERT_NE(GetEnv("EXTFNS_PUT"), nullptr);
  EXPECT_STREQ(GetEnv("EXTFNS_PUT"), "one two");
  // An empty value removes the variable, so GetEnv then gives null and not an empty string.
  EXPECT_EQ(PutEnv("EXTFNS_PUT="), 0);
  EXPECT_EQ(GetEnv("EXTFNS_PUT"), nullptr);
  // Text without an equals sign, or with nothing before it, is refused with -1.
  EXPECT_EQ(PutEnv("no equals sign"), -1);
  EXPECT_EQ(PutEnv("=x"), -1);
  EXPECT_GE(CPUCOUNT(), 1);
  ExtfnsSetCpuCount(128);
  EXPECT_EQ(CPUCOUNT(), 128);
  // The forced count is not tied to the Host, so it is set back to 0 here and the 128 does not
  // outlast the test.
  ExtfnsSetCpuCount(0);
}
