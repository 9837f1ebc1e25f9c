// The automation interface as a C++ client uses it: an interpreter started in this process,
// expressions and functions applied to locators made from VARIANTs, names assigned and erased,
// and the outcome of each request read back as event type, message and message lines.
#include <gtest/gtest.h>

#include <string>

#include "comlink.h"

namespace {

VARIANT Text(const char16_t* s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(s);
  return v;
}

struct Client {
  InterfaceContext* c = StartKalo(nullptr);
  ~Client() {
    if (c) {
      EXPECT_EQ(StopKalo(c), 0);
    }
  }
  int32_t Loc(const char16_t* text) {
    VARIANT v = Text(text);
    int32_t l = VariantToLocator(c, &v);
    VariantClear(&v);
    return l;
  }
  int32_t Num(int32_t n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return VariantToLocator(c, &v);
  }
  // The VARIANT of a locator, which is given back.
  VARIANT Value(int32_t l) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(LocatorToVariant(c, l, &v), 0);
    FreeLocator(c, l);
    return v;
  }
  std::pair<int, int> Et() {
    VARIANT v;
    GetET(&v, c);
    auto* p = static_cast<LONG*>(v.parray->pvData);
    std::pair<int, int> r{p[0], p[1]};
    VariantClear(&v);
    return r;
  }
  std::u16string Msg() {
    VARIANT v;
    GetMsg(&v, c);
    std::u16string s(v.bstrVal, SysStringLen(v.bstrVal));
    VariantClear(&v);
    return s;
  }
};

TEST(Automation, ExpressionsFunctionsAndNames) {
  Client k;
  ASSERT_NE(k.c, nullptr);
  int32_t e = k.Loc(u"2+3");
  int32_t r = ExecuteExpression(k.c, e);
  ASSERT_NE(r, 0);
  VARIANT v = k.Value(r);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 5);
  EXPECT_EQ(k.Et(), std::make_pair(0, 0));
  EXPECT_EQ(k.Msg(), u"No Error");
  FreeLocator(k.c, e);

  int32_t fn = k.Loc(u"⍳"), four = k.Num(4);
  r = ExecuteMonadic(k.c, fn, four);
  v = k.Value(r);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_I4);
  EXPECT_EQ(v.parray->rgsabound[0].cElements, 4u);
  VariantClear(&v);
  int32_t take = k.Loc(u"↑");
  r = ExecuteDyadic(k.c, k.Num(2), take, four);
  v = k.Value(r);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_I4);
  EXPECT_EQ(v.parray->rgsabound[0].cElements, 2u);
  VariantClear(&v);

  int32_t name = k.Loc(u"ANSWER"), value = k.Num(42);
  EXPECT_EQ(Assign(k.c, name, value), 1);
  e = k.Loc(u"ANSWER×2");
  v = k.Value(ExecuteExpression(k.c, e));
  EXPECT_EQ(v.lVal, 84);
  EXPECT_EQ(Expunge(k.c, name), 1);
  EXPECT_EQ(ExecuteExpression(k.c, e), 0) << "the name is gone";
  EXPECT_EQ(k.Et(), std::make_pair(3, 1));
  // The message is a matrix: its first row as it stands, and its rows without trailing blanks.
  EXPECT_EQ(k.Msg(), u"VALUE ERROR   ");
  VARIANT stack;
  GetStack(&stack, k.c);
  ASSERT_EQ(stack.vt, VT_ARRAY | VT_VARIANT);
  ASSERT_GE(stack.parray->rgsabound[0].cElements, 2u);
  auto* rows = static_cast<VARIANT*>(stack.parray->pvData);
  EXPECT_EQ(std::u16string(rows[0].bstrVal), u"VALUE ERROR");
  EXPECT_EQ(std::u16string(rows[1].bstrVal), u"      ANSWER×2");
  VariantClear(&stack);
  FreeLocator(k.c, e);
  // A request refused with a return code of its own: the kind names the error.
  int32_t rank = k.Loc(u"⍳");
  int32_t matrix = ExecuteExpression(k.c, k.Loc(u"2 2⍴1"));
  EXPECT_EQ(ExecuteMonadic(k.c, rank, matrix), 0);
  EXPECT_EQ(k.Et().first, 5);
  EXPECT_EQ(FreeLocator(k.c, 0), 0);
  EXPECT_EQ(FreeLocator(k.c, matrix), 0);
  EXPECT_EQ(k.Et(), std::make_pair(0, 0));
  EXPECT_EQ(k.Msg(), u"No Error");
}

TEST(Automation, StartArguments) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 1, 3);
  for (LONG i = 1; i <= 3; ++i) {
    BSTR s = SysAllocString(u"-x");
    SafeArrayPutElement(a, &i, s);
    SysFreeString(s);
  }
  VARIANT args;
  VariantInit(&args);
  args.vt = VT_ARRAY | VT_BSTR;
  args.parray = a;
  InterfaceContext* c = StartKalo(&args);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(StopKalo(c), 0);
  VariantClear(&args);
  // Refused: two dimensions, no array, an array of numbers.
  SAFEARRAYBOUND b[2] = {{1, 0}, {1, 0}};
  args.vt = VT_ARRAY | VT_BSTR;
  args.parray = SafeArrayCreate(VT_BSTR, 2, b);
  EXPECT_EQ(StartKalo(&args), nullptr);
  VariantClear(&args);
  args = Text(u"-x");
  EXPECT_EQ(StartKalo(&args), nullptr);
  VariantClear(&args);
  args.vt = VT_ARRAY | VT_I4;
  args.parray = SafeArrayCreateVector(VT_I4, 0, 2);
  EXPECT_EQ(StartKalo(&args), nullptr);
  VariantClear(&args);
  VARIANT v;
  GetMsg(&v, nullptr);
  EXPECT_EQ(v.vt, VT_ERROR);
  EXPECT_EQ(v.scode, 87);
  EXPECT_EQ(StopKalo(nullptr), 2);
}

// The left pair's references go back with the nested vector: a locator given to Associate is
// freed by one FreeLocator, and a second finds nothing.
void expectOwnedOnce(Client& k, int32_t l) {
  EXPECT_EQ(FreeLocator(k.c, l), 0);
  EXPECT_NE(FreeLocator(k.c, l), 0) << "Associate kept a reference";
}

TEST(Automation, AssociateAnswersTheOneNumberOfQuadNA) {
  Client k;
  ASSERT_NE(k.c, nullptr);
  ASSERT_EQ(Assign(k.c, k.Loc(u"VAR"), k.Num(1)), 1);
  struct Case {
    int32_t first, second;
    const char16_t* names;
    int answer;
  } cases[] = {
      {2, 0, u"VAR", 1},      // VAR is a variable
      {3, 0, u"VAR", 0},      // and not a function
      {3, 11, u"DISPLAY", 1}  // processor 11 finds DISPLAY by its class
  };
  for (const Case& c : cases) {
    int32_t a = k.Num(c.first), b = k.Num(c.second), n = k.Loc(c.names);
    EXPECT_EQ(Associate(k.c, a, b, n), c.answer) << std::u16string(c.names).size() << " " << c.first;
    EXPECT_EQ(k.Et(), std::make_pair(0, 0));
    expectOwnedOnce(k, a);
    expectOwnedOnce(k, b);
    FreeLocator(k.c, n);
  }
  // The association works: DISPLAY draws its box.
  int32_t fn = k.Loc(u"DISPLAY"), arg = k.Num(7);
  int32_t r = ExecuteMonadic(k.c, fn, arg);
  ASSERT_NE(r, 0);
  FreeLocator(k.c, r);

  // Two names answer two numbers: not one number, so 0.
  int32_t a = k.Num(2), b = k.Num(0);
  int32_t two = ExecuteExpression(k.c, k.Loc(u"2 3⍴'VAR'"));
  ASSERT_NE(two, 0);
  EXPECT_EQ(Associate(k.c, a, b, two), 0);
  EXPECT_EQ(k.Et(), std::make_pair(0, 0));
  // A failing ⎕NA leaves its error in the context, not the clean-up's outcome.
  int32_t number = k.Num(5);
  EXPECT_EQ(Associate(k.c, a, b, number), 0);
  EXPECT_EQ(k.Et().first, 5);
  // A stale second item: the first's new reference is given back.
  EXPECT_EQ(Associate(k.c, a, 987654, two), 0);
  expectOwnedOnce(k, a);
  expectOwnedOnce(k, b);
  EXPECT_EQ(Associate(nullptr, 1, 2, 3), 0);
}

}  // namespace
