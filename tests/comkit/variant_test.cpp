// The VARIANT and SAFEARRAY conversions both ways, against a real interpreter whose request
// service moves every object before each request that may allocate: the scalar and array tables,
// bounds and ravel order, texts in and out of the one-byte code page, the ERROR answers, and
// interfaces crossing only as handles of the environment.
#include <cmath>

#include "comlink.h"
#include "exthost.h"
#include "sheetsreg.h"

using namespace xt;

namespace {

// A plain function around COM, so that call() can be handed something to run.
void Com(PiBlock* b) { COM(b); }

// Copies the bytes out, so p needs no particular alignment.
int32_t Get32(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Brackets a test between two calls of Com, the constructor's with 1 and the destructor's with -1,
// and both must answer 0. As h is a local of each test, the heap checks at the ends of the tests
// run while the second call is still to come.
struct ConvHost : Host {
  ConvHost() {
    persist = true;
    EXPECT_EQ(call(Com, 0, 0, 1), 0);
  }
  ~ConvHost() { EXPECT_EQ(call(Com, 0, 0, -1), 0); }
  PiBlock* b() { return &rec.block; }
  // The caller owns the locator that comes back and must free it; 0 means the VARIANT was refused
  // and there is nothing to free.
  int32_t in(const VARIANT& v) { return VariantToLocator(b(), &v); }
  // The VARIANT of an APL expression.
  int16_t out(const std::string& expr, VARIANT* v) {
    int32_t ri = val(expr);
    int16_t r = LocatorToVariant(b(), ri, v);
    // The locator is freed before the caller looks at v, so whatever the tests then read from v
    // cannot depend on the interpreter's object.
    free(ri);
    return r;
  }
};

// Stores all eight bytes whatever the type, and the narrower members read the low ones: 0xFFFF
// under VT_I2 is -1, while the bytes above stay zero and would show up as 65535 if too much were
// read.
VARIANT Scalar(VARTYPE vt, int64_t bits) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  v.llVal = bits;
  return v;
}
// VT_R4 has to go in through fltVal, because a float is not the leading part of a double; VT_DATE
// is stored as a double like VT_R8.
VARIANT Real(VARTYPE vt, double d) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  if (vt == VT_R4) v.fltVal = float(d);
  else v.dblVal = d;
  return v;
}

TEST(VariantIn, Scalars) {
  ConvHost h;
  struct Case {
    VARIANT v;
    const char* want;
    uint8_t type;
  } cases[] = {
      {Scalar(VT_I2, 0xFFFF), "¯1", XI},
      {Scalar(VT_BOOL, 0xFFFF), "¯1", XI},  // true is ¯1
      {Scalar(VT_I1, 0x80), "¯128", XI},
      {Scalar(VT_UI1, 0xFF), "255", XI},
      {Scalar(VT_UI2, 0xFFFF), "65535", XI},
      {Scalar(VT_I4, -7), "¯7", XI},
      {Scalar(VT_ERROR, 0x80020004), "¯2147352572", XI},
      {Scalar(VT_UI4, 0xFFFFFFFF), "4294967295", XF},
      {Scalar(VT_I8, int64_t(1) << 40), "1099511627776", XF},
      {Scalar(VT_UI8, -1), "18446744073709551615", XF},
      {Scalar(VT_CY, -1), "¯0.0001", XF},
      {Scalar(VT_CY, 0x80000000), "214748.3648", XF},  // the low word's top bit is not a sign
      {Real(VT_R4, 0.5), "0.5", XF},
      {Real(VT_R8, -2.25), "¯2.25", XF},
      {Real(VT_DATE, 45000.5), "45000.5", XF},
      {Scalar(VT_EMPTY, 0), "''", XC},
      {Scalar(VT_NULL, 0), "''", XC},
  };
  // Value and element type are checked separately. Currency counts ten-thousandths, so -1 gives
  // ¯0.0001 and 0x80000000, which is 2147483648, gives 214748.3648.
  for (const Case& c : cases) {
    int32_t ri = h.in(c.v);
    ASSERT_NE(ri, 0) << c.want;
    EXPECT_TRUE(h.same(ri, c.want)) << c.want;
    EXPECT_EQ(h.obj(ri)->type, c.type) << c.want;
    h.free(ri);
  }
  // By reference: the value is read through the pointer.
  double d = 1.5;
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_R8 | VT_BYREF;
  r.pdblVal = &d;
  int32_t ri = h.in(r);
  EXPECT_TRUE(h.same(ri, "1.5"));
  h.free(ri);
  // Holds only if each locator made above has been freed.
  EXPECT_EQ(h.heap(), "");
}

TEST(VariantIn, TextsAndRefusals) {
  ConvHost h;
  VARIANT t;
  VariantInit(&t);
  t.vt = VT_BSTR;
  t.bstrVal = SysAllocString(u"abc");
  int32_t ri = h.in(t);
  EXPECT_TRUE(h.same(ri, "'abc'"));
  EXPECT_EQ(h.obj(ri)->type, XC);
  h.free(ri);
  // Frees the string and leaves t as VT_EMPTY, which is why vt is set again before each new text.
  VariantClear(&t);
  t.vt = VT_BSTR;
  t.bstrVal = SysAllocString(u"a中");  // outside the code page: four-byte characters
  ri = h.in(t);
  EXPECT_EQ(h.obj(ri)->type, XCL);
  EXPECT_TRUE(h.same(ri, "'a',⎕UCS 20013"));
  h.free(ri);
  VariantClear(&t);
  t.vt = VT_BSTR;
  t.bstrVal = SysAllocString(u"");
  ri = h.in(t);
  EXPECT_TRUE(h.same(ri, "''"));
  h.free(ri);
  VariantClear(&t);
  for (VARTYPE vt : {VARTYPE(VT_DECIMAL), VARTYPE(15), VARTYPE(VT_VOID), VARTYPE(VT_HRESULT), VARTYPE(VT_PTR),
                     VARTYPE(VT_RECORD), VARTYPE(VT_VARIANT)}) {
    // The payload is zero, so these types must be refused by their tag alone.
    VARIANT v = Scalar(vt, 0);
    EXPECT_EQ(h.in(v), 0) << vt;
  }
  EXPECT_EQ(h.heap(), "");
}

// A SAFEARRAY VARIANT of I4 with the given bounds (dimension 1 first) and values in ravel order.
VARIANT IntArray(std::vector<SAFEARRAYBOUND> b, std::vector<int32_t> values, VARTYPE vt = VT_I4) {
  SAFEARRAY* a = SafeArrayCreate(vt, UINT(b.size()), b.data());
  size_t n = values.size();
  std::vector<LONG> idx(b.size());
  // Splits each position into subscripts, the last dimension varying fastest, and stores them last
  // dimension first as SafeArrayPutElement wants them. With bounds {2,1},{3,1}, position 3 gives
  // 3%3=0, so idx[0]=1, then 1%2=1, so idx[1]=2: the value 4 lands at [2;1].
  for (size_t pos = 0; pos < n; ++pos) {
    size_t p = pos;
    for (size_t d = b.size(); d-- > 0;) {
      idx[b.size() - 1 - d] = LONG(b[d].lLbound + LONG(p % b[d].cElements));
      p /= b[d].cElements;
    }
    LONG v = values[pos];
    SafeArrayPutElement(a, idx.data(), &v);
  }
  VARIANT out;
  VariantInit(&out);
  // The VARIANT now owns the array, and the caller's VariantClear destroys it.
  out.vt = VARTYPE(VT_ARRAY | vt);
  out.parray = a;
  return out;
}

TEST(VariantIn, Arrays) {
  ConvHost h;
  VARIANT v = IntArray({{3, 1}}, {4, 5, 6});
  int32_t ri = h.in(v);
  EXPECT_TRUE(h.same(ri, "4 5 6"));
  VARIANT back;
  VariantInit(&back);
  ASSERT_EQ(LocatorToVariant(h.b(), ri, &back), 0);
  // Starting at -1, which neither bound should be, shows up a call that stores nothing. The array
  // went in with lower bound 1 and comes back counted from 0.
  LONG lo = -1, hi = -1;
  SafeArrayGetLBound(back.parray, 1, &lo);
  SafeArrayGetUBound(back.parray, 1, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 2);
  VariantClear(&back);
  h.free(ri);
  VariantClear(&v);

  v = IntArray({{3, 0}}, {0, 1, 1});  // never boolean
  ri = h.in(v);
  EXPECT_EQ(h.obj(ri)->type, XI);
  EXPECT_TRUE(h.same(ri, "0 1 1"));
  h.free(ri);
  VariantClear(&v);

  v = IntArray({{2, 1}, {3, 1}}, {1, 2, 3, 4, 5, 6});  // element (i,j) is [i;j]
  ri = h.in(v);
  EXPECT_TRUE(h.same(ri, "2 3⍴⍳6"));
  h.free(ri);
  VariantClear(&v);

  // VARIANT arrays: mixed items nest, numbers alone do not.
  SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  // The cells are written in place and belong to the array, so clearing v at the end also frees
  // what they hold.
  auto* cells = static_cast<VARIANT*>(a->pvData);
  cells[0] = Scalar(VT_I4, 1);
  cells[1] = Real(VT_R8, 2.5);
  cells[2].vt = VT_BSTR;
  cells[2].bstrVal = SysAllocString(u"ab");
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = a;
  ri = h.in(v);
  EXPECT_TRUE(h.same(ri, "1 2.5 'ab'"));
  h.free(ri);
  // Plain assignment over the cell would leak its string, so it is cleared first.
  VariantClear(&cells[2]);
  cells[2] = Scalar(VT_I4, 3);
  ri = h.in(v);
  EXPECT_TRUE(h.same(ri, "1 2.5 3"));
  VariantClear(&cells[1]);
  cells[1] = Scalar(VT_I4, 2);
  h.free(ri);
  ri = h.in(v);
  // With the 2.5 replaced by 2 all three items are I4, and the result is an integer vector rather
  // than a real one.
  EXPECT_TRUE(h.same(ri, "1 2 3"));
  EXPECT_EQ(h.obj(ri)->type, XI);
  h.free(ri);
  VariantClear(&v);

  SAFEARRAY* s = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG i = 0;
  BSTR x = SysAllocString(u"x");
  // For VT_BSTR the string itself is passed, not its address, and the array keeps a copy, so x can
  // be freed. Element 1 is never set and its null string must read as an empty text.
  SafeArrayPutElement(s, &i, x);
  SysFreeString(x);
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_BSTR;
  v.parray = s;
  ri = h.in(v);
  EXPECT_TRUE(h.same(ri, "(,'x') ''"));
  h.free(ri);
  VariantClear(&v);
  EXPECT_EQ(h.heap(), "");
}

TEST(VariantOut, Table) {
  ConvHost h;
  struct Case {
    const char* expr;
    int16_t answer;
    VARTYPE vt;
  } cases[] = {
      {"⍳0", 0, VT_EMPTY},
      {"''", 0, VT_EMPTY},
      {"5", 0, VT_I4},
      {"1", 0, VT_I4},
      {"2.5", 0, VT_R8},
      {"3J0", 0, VT_R8},
      {"3J1", 1, VT_ERROR},
      {"'a'", 0, VT_BSTR},
      {"'abc'", 0, VT_BSTR},
      {"2 2⍴'abcd'", 1, VT_ERROR},
      {"⊂1 2", 1, VT_ERROR},
      {"1 0 1", 0, VT_ARRAY | VT_I4},
      {"⍳4", 0, VT_ARRAY | VT_I4},
      {"1.5 2", 0, VT_ARRAY | VT_R8},
      {"1J0 2J0", 0, VT_ARRAY | VT_R8},
      {"1J1 2", 1, VT_ERROR},
      {"1 'ab'", 0, VT_ARRAY | VT_VARIANT},
  };
  for (const Case& c : cases) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(h.out(c.expr, &v), c.answer) << c.expr;
    EXPECT_EQ(v.vt, c.vt) << c.expr;
    VariantClear(&v);
  }
  VARIANT v;
  VariantInit(&v);
  // v is reused without clearing through the failing conversions, since a VT_ERROR VARIANT owns
  // nothing.
  h.out("3J1", &v);
  EXPECT_EQ(v.scode, 1804);
  h.out("2 2⍴'abcd'", &v);
  EXPECT_EQ(v.scode, 1804);
  h.out("1J1 2", &v);
  EXPECT_EQ(v.scode, 13);
  // Rank 61 is refused although the array holds a single element.
  h.out("(61⍴1)⍴7", &v);
  EXPECT_EQ(v.vt, VT_ERROR);
  EXPECT_EQ(v.scode, 13);
  ASSERT_EQ(h.out("'a',⎕UCS 20013", &v), 0);
  EXPECT_EQ(std::u16string(v.bstrVal), u"a中");
  VariantClear(&v);
  ASSERT_EQ(h.out("2 3⍴⍳6", &v), 0);
  LONG idx[2] = {2, 1};  // [2;3] in origin 1: the last dimension first
  LONG e = 0;
  SafeArrayGetElement(v.parray, idx, &e);
  EXPECT_EQ(e, 6);
  VariantClear(&v);
  ASSERT_EQ(h.out("1 (2 3) 'ab'", &v), 0);
  auto* cells = static_cast<VARIANT*>(v.parray->pvData);
  EXPECT_EQ(cells[0].vt, VT_I4);
  EXPECT_EQ(cells[1].vt, VT_ARRAY | VT_I4);
  EXPECT_EQ(cells[2].vt, VT_BSTR);
  VariantClear(&v);
  // Without a block the answer is still 1, with the code left in v.
  EXPECT_EQ(LocatorToVariant(nullptr, 1, &v), 1);
  EXPECT_EQ(v.scode, 87);
  EXPECT_EQ(h.heap(), "");
}

// An interface crosses as a handle of the environment, and only a live handle crosses back.
TEST(VariantOut, InterfacesAreHandlesNeverNumbers) {
  // Must come before CoCreateInstance, which finds the class through this registration.
  ct::RegisterSheets();
  ConvHost h;
  IDispatch* app = nullptr;
  ASSERT_EQ(CoCreateInstance(ct::SheetsClass(), nullptr, CLSCTX_SERVER, IID_IDispatch, reinterpret_cast<void**>(&app)),
            S_OK);
  VARIANT d;
  VariantInit(&d);
  d.vt = VT_DISPATCH;
  // Borrows the test's reference: d is never cleared, and app is released once at the end.
  d.pdispVal = app;
  int32_t ri = h.in(d);  // the program now owns a reference of its own
  ASSERT_NE(ri, 0);
  int32_t handle = Get32(h.obj(ri)->data());
  EXPECT_GT(handle, 1000000);
  VARIANT back;
  VariantInit(&back);
  ASSERT_EQ(LocatorToVariant(h.b(), ri, &back), 0);
  EXPECT_EQ(back.vt, VT_DISPATCH);
  EXPECT_EQ(back.pdispVal, app);
  // Releases the pointer in back, which therefore needs a reference of its own, or the later
  // app->Release would be one too many.
  VariantClear(&back);
  VARIANT plain;
  VariantInit(&plain);
  ASSERT_EQ(h.out("12345", &plain), 0);
  EXPECT_EQ(plain.vt, VT_I4);
  // One past the live handle is a number nobody was given, so it must come out as a plain integer.
  ASSERT_EQ(h.out(std::to_string(handle + 1), &plain), 0);
  EXPECT_EQ(plain.vt, VT_I4);
  h.free(ri);
  app->Release();  // the environment's reference goes at expunge
}

}  // namespace
