// The object model on its own: strings, safe arrays and variants with their ownership, the
// coercions, the class registry (its text, its refusals, activation by path only), the shipped
// server's type information, argument binding, events through a connection point, the
// running-object table and unloading once nothing is alive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <kalo/comkit.h>
#include <kalo/comserver.h>

#include "sheetsreg.h"

namespace {

// An IUnknown that counts its references.
struct Counter final : IUnknown {
  // The count starts at 1 for the test's own reference. Release never deletes, because the tests
  // keep the object on the stack, so the count can still be read after every other reference is
  // gone.
  std::atomic<ULONG> refs{1};
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown) {
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
};

// An object of one interface answers IUnknown and that interface (with a reference), nothing else.
void expectOnlyInterface(IUnknown* o, REFIID own) {
  // AddRef is paired with Release only to learn the current count from Release's result. Each
  // successful query below must add exactly one reference: with held at 1 the query makes it 2,
  // and the Release that follows must answer 1 again.
  o->AddRef();
  ULONG held = o->Release();
  for (const IID* iid : {&IID_IUnknown, &own}) {
    void* p = nullptr;
    ASSERT_EQ(o->QueryInterface(*iid, &p), S_OK);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(static_cast<IUnknown*>(p)->Release(), held);
  }
  // The pointer starts out non-null, so the null check after the refused query proves that the
  // object cleared it.
  void* p = o;
  EXPECT_EQ(o->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(o->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(ComkitValues, StringsKeepLengthAndZero) {
  // The length counts the embedded zero as one of four units. The terminator comes on top of them,
  // at index 4.
  BSTR s = SysAllocStringLen(u"ab\0c", 4);
  EXPECT_EQ(SysStringLen(s), 4u);
  EXPECT_EQ(s[4], 0);
  SysFreeString(s);
  // An empty string is a real allocation that has to be freed, while a null BSTR merely counts as
  // length 0.
  BSTR e = SysAllocString(u"");
  EXPECT_EQ(SysStringLen(e), 0u);
  SysFreeString(e);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
}

TEST(ComkitValues, SafeArrayBoundsAndOrder) {
  // Each bound is an element count followed by a lower bound, so {3, 5} ends at 5 + 3 - 1 = 7.
  SAFEARRAYBOUND b[2] = {{2, 1}, {3, 5}};  // dimension 1: 1..2, dimension 2: 5..7
  SAFEARRAY* a = SafeArrayCreate(VT_I4, 2, b);
  ASSERT_NE(a, nullptr);
  LONG lo, hi;
  EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 2);
  EXPECT_EQ(SafeArrayGetLBound(a, 2, &lo), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a, 2, &hi), S_OK);
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 7);
  // Dimensions are numbered from 1, so 3 is the first one this array does not have.
  EXPECT_EQ(SafeArrayGetLBound(a, 3, &lo), DISP_E_BADINDEX);
  // Index arrays list the last dimension first; it runs fastest.
  LONG idx[2] = {6, 2};
  // Index 2 in dimension 1 skips one run of three elements and index 6 in dimension 2 skips one
  // more: 1 * 3 + 1 = 4 elements, or 16 bytes.
  void* p = nullptr;
  ASSERT_EQ(SafeArrayPtrOfIndex(a, idx, &p), S_OK);
  EXPECT_EQ(static_cast<char*>(p) - static_cast<char*>(a->pvData), 4 * (1 * 3 + 1));
  // Here 8 lies just past the upper bound 7 of dimension 2, while 1 is valid for dimension 1.
  LONG bad[2] = {8, 1};
  EXPECT_EQ(SafeArrayPtrOfIndex(a, bad, &p), DISP_E_BADINDEX);
  // A locked array refuses to be destroyed and stays intact, so it must be unlocked and then
  // destroyed again to be freed.
  SafeArrayLock(a);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  SafeArrayUnlock(a);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(ComkitValues, ClearingReleasesWhatIsOwned) {
  Counter c;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = &c;
  // Storing the raw pointer in v adds no reference, yet VariantClear will release one, so it is
  // added by hand. The count goes from 1 to 2 here, to 3 with the copy in w, and back to 1 after
  // both are cleared.
  c.AddRef();
  VARIANT w;
  VariantInit(&w);
  EXPECT_EQ(VariantCopy(&w, &v), S_OK);
  EXPECT_EQ(c.refs, 3u);
  VariantClear(&w);
  VariantClear(&v);
  EXPECT_EQ(c.refs, 1u);
  // A by-reference VARIANT owns nothing; VariantCopyInd copies the value it points at.
  IUnknown* held = &c;
  VARIANT r;
  VariantInit(&r);
  r.vt = VT_UNKNOWN | VT_BYREF;
  r.ppunkVal = &held;
  // The copy loses the VT_BYREF flag and holds a reference of its own, which is why the count
  // rises to 2 and clearing r leaves it there.
  EXPECT_EQ(VariantCopyInd(&w, &r), S_OK);
  EXPECT_EQ(w.vt, VT_UNKNOWN);
  EXPECT_EQ(c.refs, 2u);
  VariantClear(&r);
  EXPECT_EQ(c.refs, 2u);
  VariantClear(&w);
  EXPECT_EQ(c.refs, 1u);
  // Arrays of interfaces and texts release their elements.
  SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  LONG i = 0;
  VARIANT e;
  VariantInit(&e);
  e.vt = VT_UNKNOWN;
  e.punkVal = &c;
  // The array stores its own copy of the element with its own reference. The local e was never
  // given one, so it must not be cleared.
  EXPECT_EQ(SafeArrayPutElement(a, &i, &e), S_OK);
  EXPECT_EQ(c.refs, 2u);
  SAFEARRAY* copy = nullptr;
  // Copying the array copies the element too and adds a third reference. Destroying both arrays
  // brings the count back to the test's own.
  EXPECT_EQ(SafeArrayCopy(a, &copy), S_OK);
  EXPECT_EQ(c.refs, 3u);
  SafeArrayDestroy(copy);
  SafeArrayDestroy(a);
  EXPECT_EQ(c.refs, 1u);
}

TEST(ComkitValues, Coercions) {
  // One row for each conversion: value feeds the numeric sources, text feeds VT_BSTR. Halves round
  // to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Out of range is an error, not a cut:
  // 1e12 does not fit 32 bits, nor 300 a byte. Blanks around a number are accepted, trailing
  // letters are not. True is -1, and currency counts ten-thousandths, so 1.25 becomes 12500.
  struct Case {
    VARTYPE from;
    double value;
    const char16_t* text;
    VARTYPE to;
    HRESULT status;
    double want;
  } cases[] = {
      {VT_I4, 7, nullptr, VT_R8, S_OK, 7},
      {VT_R8, 2.5, nullptr, VT_I4, S_OK, 2},
      {VT_R8, 3.5, nullptr, VT_I4, S_OK, 4},
      {VT_R8, 1e12, nullptr, VT_I4, DISP_E_OVERFLOW, 0},
      {VT_I4, 300, nullptr, VT_UI1, DISP_E_OVERFLOW, 0},
      {VT_BSTR, 0, u" 42 ", VT_I4, S_OK, 42},
      {VT_BSTR, 0, u"4x", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {VT_I4, 5, nullptr, VT_BOOL, S_OK, -1},
      {VT_R8, 1.25, nullptr, VT_CY, S_OK, 12500},
  };
  for (const Case& c : cases) {
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    in.vt = c.from;
    if (c.from == VT_I4) in.lVal = int32_t(c.value);
    else if (c.from == VT_R8) in.dblVal = c.value;
    else in.bstrVal = SysAllocString(c.text);
    HRESULT h = VariantChangeType(&out, &in, 0, c.to);
    EXPECT_EQ(h, c.status) << c.value << " to " << c.to;
    if (h == S_OK) {
      EXPECT_EQ(out.vt, c.to);
      // The result must be read from the union member that belongs to the target type. The last
      // branch serves VT_I4 only, since the one VT_UI1 row expects an overflow and never gets
      // here.
      double got = c.to == VT_R8     ? out.dblVal
                   : c.to == VT_BOOL ? out.boolVal
                   : c.to == VT_CY   ? double(out.cyVal.int64)
                                     : double(out.lVal);
      EXPECT_EQ(got, c.want);
    }
    VariantClear(&in);
    VariantClear(&out);
  }
  VARIANT n, t;
  VariantInit(&n);
  VariantInit(&t);
  n.vt = VT_R8;
  // The text form has a zero before the point. Only t needs clearing afterwards, as a VT_R8 owns
  // nothing.
  n.dblVal = -0.5;
  ASSERT_EQ(VariantChangeType(&t, &n, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(t.bstrVal), u"-0.5");
  VariantClear(&t);
}

TEST(ComkitRegistry, TextRoundTripsAndRefusesDamage) {
  ComkitClass c[2];
  CLSIDFromString(u"{6B414C4F-0000-0000-0000-0000000000AA}", &c[0].clsid);
  strcpy(c[0].progid, "A.B.1");
  strcpy(c[0].usertype, "Ä user type");
  strcpy(c[0].server, "/x/liba.so");
  c[0].categories[0] = CATID_Control;
  c[0].ncategories = 1;
  CLSIDFromString(u"{6B414C4F-0000-0000-0000-0000000000BB}", &c[1].clsid);
  strcpy(c[1].viprogid, "B");
  strcpy(c[1].server, "/x/libb.so");
  // The first call has no buffer and only measures; the second writes into a string of that
  // length. The same length goes to the parser, which takes a size and not a terminated string.
  std::string text(ComkitFormatRegistry(c, 2, nullptr, 0), '\0');
  ComkitFormatRegistry(c, 2, text.data(), text.size());
  ComkitClass back[4];
  int n = -1;
  ASSERT_EQ(ComkitParseRegistry(reinterpret_cast<const uint8_t*>(text.data()), text.size(), back, 4, &n), 0);
  ASSERT_EQ(n, 2);
  EXPECT_TRUE(back[0].clsid == c[0].clsid);
  EXPECT_STREQ(back[0].usertype, "Ä user type");
  EXPECT_EQ(back[0].ncategories, 1);
  EXPECT_STREQ(back[1].viprogid, "B");
  EXPECT_STREQ(back[1].progid, "");

  // Each text is damaged in one way. Those without a remark lack the header, name another version,
  // list the same class twice or use an unknown key.
  const char* bad[] = {
      "",
      "KALO CLASSES 2\n",
      "KALO CLASSES 1\nProgID=x\n",                                                       // a value outside a class
      "KALO CLASSES 1\n[{6B414C4F-0000-0000-0000-0000000000AA]\n",                        // a bad identifier
      "KALO CLASSES 1\n[{6B414C4F-0000-0000-0000-0000000000AA}]\nInprocServer=lib.so\n",  // relative
      "KALO CLASSES 1\n[{6B414C4F-0000-0000-0000-0000000000AA}]\n[{6B414C4F-0000-0000-0000-0000000000AA}]\n",
      "KALO CLASSES 1\n[{6B414C4F-0000-0000-0000-0000000000AA}]\nColour=red\n",
      "KALO CLASSES 1\n[{6B414C4F-0000-0000-0000-0000000000AA}]\nProgID=a\tb\n",  // a control character
      "KALO CLASSES 1\n[{6B414C4F-0000-0000-0000-0000000000AA}]\nProgID=\xC3\n",  // cut UTF-8
  };
  for (const char* b : bad) {
    // Setting n to -1 first shows that a refusal itself sets the count to 0, so a caller never
    // sees a partial list.
    n = -1;
    EXPECT_NE(ComkitParseRegistry(reinterpret_cast<const uint8_t*>(b), strlen(b), back, 4, &n), 0) << b;
    EXPECT_EQ(n, 0);
  }
  // More classes than room is refused, not cut.
  EXPECT_NE(ComkitParseRegistry(reinterpret_cast<const uint8_t*>(text.data()), text.size(), back, 1, &n), 0);
}

TEST(ComkitRegistry, ActivationGoesByRegisteredPathOnly) {
  ct::RegisterSheets();
  ComkitClass rel;
  CLSIDFromString(u"{6B414C4F-0000-0000-0000-0000000000CC}", &rel.clsid);
  strcpy(rel.progid, "Relative.1");
  // A bare file name is not an absolute path. The registration must fail without leaving a trace,
  // which the lookup of Relative.1 then confirms.
  strcpy(rel.server, "libkalosheets.so");
  EXPECT_EQ(ComkitRegisterClass(&rel), E_INVALIDARG);
  CLSID c;
  EXPECT_EQ(CLSIDFromProgID(u"Relative.1", &c), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"Kalo.Sheets", &c), S_OK);
  EXPECT_TRUE(c == ct::SheetsClass());
  EXPECT_EQ(CLSIDFromProgID(u"Kalo.Sheets.1", &c), S_OK);
  EXPECT_TRUE(c == ct::SheetsClass());
  // The name is allocated for the caller, who must free it with CoTaskMemFree.
  LPOLESTR name = nullptr;
  EXPECT_EQ(OleRegGetUserType(ct::SheetsClass(), USERCLASSTYPE_FULL, &name), S_OK);
  EXPECT_EQ(std::u16string(name), u"Kalo Sheets Application");
  CoTaskMemFree(name);
  // S_FALSE is a success code too, so a test with SUCCEEDED could not tell a member of the
  // category from a non-member.
  EXPECT_EQ(ComkitClassInCategory(ct::SheetsClass(), CATID_Programmable), S_OK);
  EXPECT_EQ(ComkitClassInCategory(ct::SheetsClass(), CATID_Control), S_FALSE);
  // A class whose library is not where the registry says cannot be made.
  ComkitClass gone;
  CLSIDFromString(u"{6B414C4F-0000-0000-0000-0000000000DD}", &gone.clsid);
  // Registering accepts an absolute path without looking for the file, so the missing library only
  // shows on activation. Once the class is unregistered, the same call fails earlier, with a
  // different code.
  strcpy(gone.server, "/nonexistent/libgone.so");
  ASSERT_EQ(ComkitRegisterClass(&gone), S_OK);
  IUnknown* u = nullptr;
  EXPECT_EQ(CoCreateInstance(gone.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&u)),
            CO_E_DLLNOTFOUND);
  EXPECT_EQ(ComkitUnregisterClass(gone.clsid), S_OK);
  EXPECT_EQ(CoCreateInstance(gone.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&u)),
            REGDB_E_CLASSNOTREG);
}

// A sink that records the events it is given.
struct Recorder final : IDispatch {
  // Invoke runs on the server's thread while the test polls, hence the atomics. lastText is a
  // plain string: it is written before ticks is raised, and the test waits for finished before
  // reading it.
  std::atomic<ULONG> refs{1};
  std::atomic<int> ticks{0}, finished{0};
  std::u16string lastText;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    // Arguments arrive in reverse order, so rgvarg[0] is the last one, the text. Id 1 is the tick
    // and id 2 the end of the run.
    if (id == 1 && p->cArgs == 2 && p->rgvarg[0].vt == VT_BSTR) {
      lastText = p->rgvarg[0].bstrVal;
      ++ticks;
    }
    if (id == 2) ++finished;
    return S_OK;
  }
};

// Calls a member by name, as a late-bound client does: the name is turned into an id, then
// invoked. An unknown name therefore fails before Invoke. The caller passes args last argument
// first, with the named ones at the front. The name is copied because GetIDsOfNames takes a
// writable string.
HRESULT Call(IDispatch* d, const char16_t* name, WORD flags, VARIANT* args, UINT n, DISPID* named, UINT nnamed,
             VARIANT* result) {
  std::u16string s = name;
  LPOLESTR names[1] = {s.data()};
  DISPID id;
  HRESULT h = d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(h)) return h;
  DISPPARAMS p{args, named, n, nnamed};
  return d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &p, result, nullptr, nullptr);
}

TEST(ComkitServer, TypesBindingEventsAndUnloading) {
  ct::RegisterSheets();
  IDispatch* app = nullptr;
  ASSERT_EQ(CoCreateInstance(ct::SheetsClass(), nullptr, CLSCTX_SERVER, IID_IDispatch, reinterpret_cast<void**>(&app)),
            S_OK);
  IDispatch* mon = nullptr;
  ASSERT_EQ(CoCreateInstance(ct::MonitorClass(), nullptr, CLSCTX_SERVER, IID_IDispatch, reinterpret_cast<void**>(&mon)),
            S_OK);
  // Asks the monitor for the number of living objects. The monitor does not count itself, so the
  // answer can reach 0 while mon is still held.
  auto live = [&] {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Call(mon, u"LiveCount", DISPATCH_PROPERTYGET, nullptr, 0, nullptr, 0, &r), S_OK);
    return r.lVal;
  };
  EXPECT_EQ(live(), 2);  // the application and its first sheet

  // Type information: names of a member and its parameters, a default value.
  ITypeInfo* ti = nullptr;
  ASSERT_EQ(app->GetTypeInfo(0, 0, &ti), S_OK);
  std::u16string scale = u"scale";  // names compare without regard to case
  LPOLESTR nm[1] = {scale.data()};
  MEMBERID id;
  ASSERT_EQ(ti->GetIDsOfNames(nm, 1, &id), S_OK);
  // The member's own name comes first and its parameters follow, so three names mean two
  // parameters and names[2] is the second. The caller owns the strings and frees each one.
  BSTR names[3];
  UINT got = 0;
  ASSERT_EQ(ti->GetNames(id, names, 3, &got), S_OK);
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(std::u16string(names[2]), u"Factor");
  for (UINT i = 0; i < got; ++i) SysFreeString(names[i]);
  expectOnlyInterface(ti, IID_ITypeInfo);
  ITypeLib* tl = nullptr;
  UINT at = 0;
  ASSERT_EQ(ti->GetContainingTypeLib(&tl, &at), S_OK);
  expectOnlyInterface(tl, IID_ITypeLib);
  tl->Release();
  ti->Release();

  // Binding: a by-reference value, a named argument, a default, a missing one and extra ones.
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_I4;
  ref.lVal = 3;
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_I4;  // named Factor, in front
  args[0].lVal = 5;
  args[1].vt = VT_BYREF | VT_VARIANT;
  args[1].pvarVal = &ref;
  // A named argument is identified by its parameter's position counted from 0, so 1 is Factor. The
  // by-reference value in args[1] fills the remaining parameter, and the product 3 * 5 = 15 is
  // written back into ref.
  DISPID factor = 1;
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(Call(app, u"Scale", DISPATCH_METHOD, args, 2, &factor, 1, &r), S_OK);
  EXPECT_EQ(ref.lVal, 15);
  // Starting at args[1] leaves out the named factor, and ref still holds 15 from the call before.
  EXPECT_EQ(Call(app, u"Scale", DISPATCH_METHOD, &args[1], 1, nullptr, 0, &r), S_OK);
  EXPECT_EQ(ref.lVal, 30);  // the default factor 2
  EXPECT_EQ(Call(app, u"Scale", DISPATCH_METHOD, nullptr, 0, nullptr, 0, &r), DISP_E_PARAMNOTOPTIONAL);
  VARIANT three[3];
  // Scale has two parameters, so a third argument must be refused and not ignored.
  for (VARIANT& v : three) VariantInit(&v), v.vt = VT_I4, v.lVal = 1;
  EXPECT_EQ(Call(app, u"Scale", DISPATCH_METHOD, three, 3, nullptr, 0, &r), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(app, u"Nothing", DISPATCH_METHOD, nullptr, 0, nullptr, 0, &r), DISP_E_UNKNOWNNAME);

  // Events from the server's thread through the connection point.
  IConnectionPointContainer* cpc = nullptr;
  // This and the class information below are further references to the application. They must be
  // released before app, or the live count could not fall to 0 at the end.
  ASSERT_EQ(app->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)), S_OK);
  IProvideClassInfo2* pci = nullptr;
  ASSERT_EQ(app->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&pci)), S_OK);
  // The object itself names its default event interface, so the test needs no identifier of its
  // own for it.
  IID source;
  ASSERT_EQ(pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
  pci->Release();
  IConnectionPoint* cp = nullptr;
  ASSERT_EQ(cpc->FindConnectionPoint(source, &cp), S_OK);
  // The refused lookup shares the variable cp, so the pointer is fetched again before it is used.
  EXPECT_EQ(cpc->FindConnectionPoint(IID_IDispatch, &cp), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(cpc->FindConnectionPoint(source, &cp), S_OK);
  // Two lookups succeeded and each gave a reference to the point. One goes back here; the other
  // keeps cp valid until the sink is disconnected.
  cp->Release();
  expectOnlyInterface(cp, IID_IConnectionPoint);
  IEnumConnectionPoints* points = nullptr;
  ASSERT_EQ(cpc->EnumConnectionPoints(&points), S_OK);
  expectOnlyInterface(points, IID_IEnumConnectionPoints);
  points->Release();
  Recorder rec;
  DWORD cookie = 0;
  // The point takes its own reference to rec, which lives on the stack, so Unadvise must come
  // before the test ends.
  ASSERT_EQ(cp->Advise(&rec, &cookie), S_OK);
  VARIANT count[2];
  VariantInit(&count[0]);
  VariantInit(&count[1]);
  // The arguments are reversed: count[1] is the first one, and its 3 is the number of ticks
  // expected below.
  count[1].vt = VT_I4;
  count[1].lVal = 3;
  count[0].vt = VT_I4;
  count[0].lVal = 5;
  EXPECT_EQ(Call(app, u"StartTicker", DISPATCH_METHOD, count, 2, nullptr, 0, &r), S_OK);
  // Waits at most 200 * 10 ms, two seconds, and stops as soon as the end event arrives, so a lost
  // event fails the checks and does not hang the test.
  for (int i = 0; i < 200 && !rec.finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rec.ticks, 3);
  EXPECT_EQ(rec.finished, 1);
  EXPECT_EQ(rec.lastText, u"tick 3");
  EXPECT_EQ(cp->Unadvise(cookie), S_OK);
  // A cookie is good for one disconnection; using it again must find nothing.
  EXPECT_EQ(cp->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(rec.refs, 1u) << "the point gives back the sink's references";
  cp->Release();
  cpc->Release();

  // The running application is found by its class; a weak entry goes with the object.
  IUnknown* running = nullptr;
  // The lookup adds a reference, which has to go back at once so that app->Release() below drops
  // the last one.
  ASSERT_EQ(GetActiveObject(ct::SheetsClass(), nullptr, &running), S_OK);
  running->Release();
  app->Release();
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(GetActiveObject(ct::SheetsClass(), nullptr, &running), MK_E_UNAVAILABLE);
  mon->Release();
  // Comes after the last Release, because a library can only be unloaded when none of its objects
  // is alive.
  CoFreeUnusedLibraries();
}

}  // namespace
