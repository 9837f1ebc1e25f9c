// The shipped automation server "Kalo.Sheets": an application with a collection of sheets of
// cells, a property with parameters, a method with by-reference and named arguments, a default
// member and an event source that fires from a thread of its own; and "Kalo.SheetsMonitor",
// whose LiveCount tells how many of the other objects are alive. Every object counts itself
// in gLive from construction to destruction.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kalo/comserver.h"

// C linkage keeps the name unmangled and default visibility keeps it in the dynamic symbol table,
// so a loader can look the entry points up by their plain names.
#define SERVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The three counters together decide whether the library may be unloaded; see DllCanUnloadNow.
// They are atomic because objects can be made and dropped on different threads.
std::atomic<int> gLive{0};
// Monitors are counted apart from gLive, so that asking a Monitor for LiveCount does not count the
// Monitor itself.
std::atomic<int> gMonitors{0};
std::atomic<int> gLocks{0};

// The ids differ only in their last byte, so n must stay unique and at most 255: Guid(10) ends in
// 0x0A, while Guid(257) would wrap to the same id as Guid(1).
constexpr GUID Guid(uint32_t n) { return {0x6B414C4F, 0x5348, 0x4545, {0x80, 0x54, 0, 0, 0, 0, 0, uint8_t(n)}}; }
const GUID kLibrary = Guid(1);
const CLSID kApplicationClass = Guid(2);
const CLSID kMonitorClass = Guid(3);
const IID kEventsIid = Guid(7);

// Each value is the position of that type in kTypes, and the objects, kApplicationImpls and
// kMonitorImpls refer to types by it. kSheet is 2, so kTypes[2] must stay ISheet; a type inserted
// into one list has to go at the same place in the other.
enum TypeIndex { kApplication, kSheets, kSheet, kEvents, kApplicationCo, kColor, kCellRef, kMonitor, kMonitorCo };
// A DISPID only has to be unique within its own interface. The events therefore start again at 1,
// and kTick shares its number with kName without a clash.
enum Id : DISPID {
  kName = 1,
  kSheetsProp,
  kScale,
  kStartTicker,
  kCount,
  kAdd,
  kCells,
  kSum,
  kLiveCount,
  kTick = 1,
  kFinished = 2
};

// VT_BYREF makes GetFuncDesc describe Value as a pointer to a VARIANT. The default of 2 for Factor
// is repeated as the starting value in Application::Call, so the two must change together.
const ComkitParam kScaleParams[] = {{u"Value", VT_VARIANT | VT_BYREF, PARAMFLAG_FIN | PARAMFLAG_FOUT, 0},
                                    {u"Factor", VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, 2}};
// The default interval of 10 is likewise repeated in Application::Call, which uses it as
// milliseconds.
const ComkitParam kTickerParams[] = {{u"Count", VT_I4, PARAMFLAG_FIN, 0},
                                     {u"Interval", VT_I4, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT, 10}};
// Each row gives the id, name, call kind, result type, parameters with their count, flags and help
// text. The ids 100 and 101 have no case in Application::Call and end there in
// DISP_E_MEMBERNOTFOUND.
const ComkitMember kApplicationMembers[] = {
    {kName, u"Name", INVOKE_PROPERTYGET, VT_BSTR, nullptr, 0, 0, u"The application's name"},
    {kSheetsProp, u"Sheets", INVOKE_PROPERTYGET, VT_DISPATCH, nullptr, 0, 0, u"The collection of sheets"},
    {kScale, u"Scale", INVOKE_FUNC, VT_I4, kScaleParams, 2, 0, u"Multiplies Value in place; answers the factor"},
    {kStartTicker, u"StartTicker", INVOKE_FUNC, VT_VOID, kTickerParams, 2, 0, u"Fires Tick Count times, then Finished"},
    {100, u"_Reserved", INVOKE_FUNC, VT_VOID, nullptr, 0, 0, nullptr},
    {101, u"Secret", INVOKE_FUNC, VT_VOID, nullptr, 0, FUNCFLAG_FHIDDEN, nullptr},
};
// Index is a VARIANT so that one member can take either a sheet number or a sheet name.
const ComkitParam kItemParams[] = {{u"Index", VT_VARIANT, PARAMFLAG_FIN, 0}};
// Name is optional but has no default value, so Sheets::Call tests the argument slot for null and
// makes up a name itself.
const ComkitParam kAddParams[] = {{u"Name", VT_BSTR, PARAMFLAG_FIN | PARAMFLAG_FOPT, 0}};
// DISPID_VALUE makes Item the default member, the one a script reaches when it indexes the
// collection without naming a member.
const ComkitMember kSheetsMembers[] = {
    {kCount, u"Count", INVOKE_PROPERTYGET, VT_I4, nullptr, 0, 0, u"Number of sheets"},
    {DISPID_VALUE, u"Item", INVOKE_PROPERTYGET, VT_DISPATCH, kItemParams, 1, 0, u"A sheet by number or name"},
    {kAdd, u"Add", INVOKE_FUNC, VT_DISPATCH, kAddParams, 1, 0, u"Adds a sheet"},
};
const ComkitParam kNamePut[] = {{u"Name", VT_BSTR, PARAMFLAG_FIN, 0}};
const ComkitParam kCellsGet[] = {{u"Row", VT_I4, PARAMFLAG_FIN, 0}, {u"Column", VT_I4, PARAMFLAG_FIN, 0}};
const ComkitParam kCellsPut[] = {
    {u"Row", VT_I4, PARAMFLAG_FIN, 0}, {u"Column", VT_I4, PARAMFLAG_FIN, 0}, {u"Value", VT_VARIANT, PARAMFLAG_FIN, 0}};
const ComkitParam kEvaluateParams[] = {{u"Reference", VT_BSTR, PARAMFLAG_FIN, 0}};
// A property that can be read and written takes two rows with the same id, told apart by the call
// kind. The put row carries the new value as its last parameter, after any indexes.
const ComkitMember kSheetMembers[] = {
    {kName, u"Name", INVOKE_PROPERTYGET, VT_BSTR, nullptr, 0, 0, u"The sheet's name"},
    {kName, u"Name", INVOKE_PROPERTYPUT, VT_VOID, kNamePut, 1, 0, u"The sheet's name"},
    {kCells, u"Cells", INVOKE_PROPERTYGET, VT_VARIANT, kCellsGet, 2, 0, u"One cell's value"},
    {kCells, u"Cells", INVOKE_PROPERTYPUT, VT_VOID, kCellsPut, 3, 0, u"One cell's value"},
    {kSum, u"Sum", INVOKE_FUNC, VT_R8, nullptr, 0, 0, u"The sum of the numeric cells"},
    {DISPID_EVALUATE, u"Evaluate", INVOKE_FUNC, VT_VARIANT, kEvaluateParams, 1, 0, u"The cell RnCm"},
};
const ComkitParam kTickParams[] = {{u"Number", VT_I4, PARAMFLAG_FIN, 0}, {u"Text", VT_BSTR, PARAMFLAG_FIN, 0}};
const ComkitMember kEventMembers[] = {
    {kTick, u"Tick", INVOKE_FUNC, VT_VOID, kTickParams, 2, 0, u"One tick of the ticker"},
    {kFinished, u"Finished", INVOKE_FUNC, VT_VOID, nullptr, 0, 0, u"The ticker has stopped"},
};
// The first row is the default interface for calls and the second, marked as a source, is the one
// the application calls on its clients.
const ComkitImpl kApplicationImpls[] = {{kApplication, IMPLTYPEFLAG_FDEFAULT},
                                        {kEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
const ComkitField kColors[] = {{u"skRed", VT_I4, true, 1}, {u"skGreen", VT_I4, true, 2}, {u"skBlue", VT_I4, true, 3}};
const ComkitField kCellRefFields[] = {
    {u"Row", VT_I4, false, 0}, {u"Column", VT_I4, false, 0}, {u"Text", VT_BSTR, false, 0}};
const ComkitMember kMonitorMembers[] = {
    {kLiveCount, u"LiveCount", INVOKE_PROPERTYGET, VT_I4, nullptr, 0, 0, u"Live objects of Kalo.Sheets"},
};
const ComkitImpl kMonitorImpls[] = {{kMonitor, IMPLTYPEFLAG_FDEFAULT}};

// The number after each table pointer must equal the length of that table, because nothing here
// derives it. IApplication has 6 member rows, so adding a row to kApplicationMembers means writing
// 7 here.
const ComkitType kTypes[] = {
    {TKIND_DISPATCH, u"IApplication", Guid(4), u"Kalo Sheets application", kApplicationMembers, 6, nullptr, 0, nullptr,
     0},
    {TKIND_DISPATCH, u"ISheets", Guid(5), u"A collection of sheets", kSheetsMembers, 3, nullptr, 0, nullptr, 0},
    {TKIND_DISPATCH, u"ISheet", Guid(6), u"A sheet of cells", kSheetMembers, 6, nullptr, 0, nullptr, 0},
    {TKIND_DISPATCH, u"ApplicationEvents", kEventsIid, u"Events of the application", kEventMembers, 2, nullptr, 0,
     nullptr, 0},
    {TKIND_COCLASS, u"Application", kApplicationClass, u"Kalo Sheets application", nullptr, 0, nullptr, 0,
     kApplicationImpls, 2},
    {TKIND_ENUM, u"SheetColor", Guid(8), nullptr, nullptr, 0, kColors, 3, nullptr, 0},
    {TKIND_RECORD, u"CellRef", Guid(9), nullptr, nullptr, 0, kCellRefFields, 3, nullptr, 0},
    {TKIND_DISPATCH, u"IMonitor", Guid(10), u"Counts live objects", kMonitorMembers, 1, nullptr, 0, nullptr, 0},
    {TKIND_COCLASS, u"Monitor", kMonitorClass, nullptr, nullptr, 0, nullptr, 0, kMonitorImpls, 1},
};
// The 9 is the length of kTypes and the upper bound for every type index that ComkitTypeInfo
// accepts.
const ComkitLibrary kLib = {kLibrary, u"KaloSheets", u"kalosheets.html", kTypes, 9};

// A base for the objects that LiveCount reports. Base destructors run after the derived
// destructor's body, so an Application is still counted in gLive while its own destructor is at
// work. Copying is barred because a copy would have to be counted too.
struct Counted {
  Counted() { ++gLive; }
  ~Counted() { --gLive; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
};

// A null result means the caller wants no value, which is not an error. The type tag is set only
// after the allocation has succeeded, so a failure never leaves a VT_BSTR without its string.
HRESULT PutText(VARIANT* result, const std::u16string& s) {
  if (!result) return S_OK;
  result->bstrVal = SysAllocStringLen(s.data(), UINT(s.size()));
  if (!result->bstrVal) return E_OUTOFMEMORY;
  result->vt = VT_BSTR;
  return S_OK;
}

// Takes over one reference from the caller. With a result it passes to the VARIANT; without one it
// has to be released here, or the object would never be freed.
void PutObject(VARIANT* result, IDispatch* d) {
  if (!result) {
    d->Release();
    return;
  }
  result->vt = VT_DISPATCH;
  result->pdispVal = d;
}

// Cells are kept sparsely: only those that have been written have an entry. The map owns whatever
// its VARIANTs hold.
class Sheet final : public ComkitObject, Counted {
 public:
  explicit Sheet(std::u16string name) : ComkitObject(&kLib, kSheet), name_(std::move(name)) {}
  const std::u16string& name() const { return name_; }

 protected:
  // Erasing the map would free its nodes but not the strings, objects and arrays inside the
  // VARIANTs, so each is cleared by hand.
  ~Sheet() override {
    for (auto& [at, v] : cells_) VariantClear(&v);
  }
  // Name and Sum return early. Evaluate and both forms of Cells then meet at the range check with
  // row and col filled in, and since Evaluate is an INVOKE_FUNC it falls through to the read at
  // the end.
  HRESULT Call(const ComkitCall& c, VARIANT* result, EXCEPINFO* excep) override {
    const ComkitMember& m = *c.member;
    if (m.id == kName && m.kind == INVOKE_PROPERTYGET) return PutText(result, name_);
    // The get form was answered above, so this is the put.
    if (m.id == kName) return ComkitArgText(c.args[0], &name_);
    if (m.id == kSum) {
      double s = 0;
      for (auto& [at, v] : cells_) {
        double d;
        // Text is left out by type, so a cell holding the string "12" adds nothing. Any other
        // value that ComkitArgR8 refuses is skipped instead of failing the whole sum.
        if (v.vt != VT_BSTR && SUCCEEDED(ComkitArgR8(&v, &d))) s += d;
      }
      if (result) result->vt = VT_R8, result->dblVal = s;
      return S_OK;
    }
    int32_t row = 0, col = 0;
    if (m.id == DISPID_EVALUATE) {
      std::u16string t;
      HRESULT h = ComkitArgText(c.args[0], &t);
      if (FAILED(h)) return h;
      std::string a(t.begin(), t.end());
      // Both numbers must be read: "R2C3" gives row 2 and column 3, while "R2" yields only one
      // conversion and is refused.
      if (sscanf(a.c_str(), "R%dC%d", &row, &col) != 2)
        return Raise(excep, u"Kalo.Sheets", u"A reference is written RnCm", E_INVALIDARG);
    } else {
      HRESULT h = ComkitArgI4(c.args[0], &row);
      if (SUCCEEDED(h)) h = ComkitArgI4(c.args[1], &col);
      if (FAILED(h)) return h;
    }
    // Checked for reads and writes alike, before the key is built, so "R0C5" stops here. It also
    // caps a sheet at a million entries.
    if (row < 1 || col < 1 || row > 1000 || col > 1000)
      return Raise(excep, u"Kalo.Sheets", u"Rows and columns run from 1 to 1000", DISP_E_BADINDEX);
    auto key = std::make_pair(row, col);
    if (m.kind == INVOKE_PROPERTYPUT) {
      VARIANT v;
      VariantInit(&v);
      // The copy is made before the old value is touched, so a failure leaves the cell as it was.
      // A by-reference argument is resolved to its value, so the cell never points at the caller's
      // variable.
      HRESULT h = VariantCopyInd(&v, ComkitDeref(c.args[2]));
      if (FAILED(h)) return h;
      VariantClear(&cells_[key]);
      // The struct is copied bit by bit and v is not cleared afterwards: what it owns now belongs
      // to the map.
      cells_[key] = v;
      return S_OK;
    }
    auto it = cells_.find(key);
    // Reading a cell that was never written is no error; result is left as the caller prepared it.
    if (result && it != cells_.end()) return VariantCopy(result, &it->second);
    return S_OK;
  }

 private:
  std::u16string name_;
  std::map<std::pair<int32_t, int32_t>, VARIANT> cells_;
};

class Application;

// A thin view that keeps no sheets of its own. Every read of the Sheets property makes a new one,
// and all of them work on the same Application::sheets_ vector, which the held reference keeps
// alive.
class Sheets final : public ComkitObject, Counted {
 public:
  explicit Sheets(Application* app);

 protected:
  ~Sheets() override;
  HRESULT Call(const ComkitCall& c, VARIANT* result, EXCEPINFO* excep) override;

 private:
  Application* app_;  // one reference
};

// The root object: it owns the sheets, the connection point for events and the ticker thread.
// ComkitObject supplies reference counting and dispatch, and the extra interfaces let a client
// find the events.
class Application final : public ComkitObject, public IConnectionPointContainer, public IProvideClassInfo2, Counted {
 public:
  Application() : ComkitObject(&kLib, kApplication) {
    point_ = new ComkitConnectionPoint(this, kEventsIid);
    sheets_.push_back(new Sheet(u"Sheet1"));
    // A weak registration does not keep the object alive, so it can still die when its last client
    // lets go; the destructor then revokes it by the cookie. The cast picks one base, since
    // several of them lead to IUnknown.
    RegisterActiveObject(static_cast<IDispatch*>(this), kApplicationClass, ACTIVEOBJECT_WEAK, &cookie_);
  }
  // Every interface base declares its own copy of these three methods. Forwarding them all to
  // ComkitObject gives one identity and one count, whichever interface pointer the client holds.
  HRESULT QueryInterface(REFIID iid, void** out) override { return ComkitObject::QueryInterface(iid, out); }
  ULONG AddRef() override { return ComkitObject::AddRef(); }
  ULONG Release() override { return ComkitObject::Release(); }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) ComkitEnumPoints({point_});
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == kEventsIid)) return CONNECT_E_NOCONNECTION;
    // This reference is for the caller; the one from construction stays with the application.
    point_->AddRef();
    *out = point_;
    return S_OK;
  }
  // Answers with the coclass, not IApplication, because only the coclass lists the source
  // interface a client needs for the events.
  HRESULT GetClassInfo(ITypeInfo** out) override { return ComkitTypeInfo(&kLib, kApplicationCo, out); }
  HRESULT GetGUID(DWORD kind, GUID* out) override {
    if (!out) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    *out = kEventsIid;
    return S_OK;
  }
  // Holds one reference to each sheet. Sheets reads and appends to it directly.
  std::vector<Sheet*> sheets_;

 protected:
  // The order matters: the active-object entry goes first so that no new client finds a dying
  // object, and the ticker is dealt with before the point it fires through is detached and
  // released.
  ~Application() override {
    RevokeActiveObject(cookie_, nullptr);
    // Tick tests the flag once per round, so it may first finish the sleep and the event it is in.
    stop_ = true;
    if (ticker_.joinable()) {
      if (ticker_.get_id() == std::this_thread::get_id()) ticker_.detach();
      else ticker_.join();
    }
    // A client may still hold a reference from FindConnectionPoint, so the point can outlive the
    // application.
    point_->Detach();
    point_->Release();
    for (Sheet* s : sheets_) s->Release();
  }
  void* OtherInterface(REFIID iid) override {
    // Each base lies at its own offset in the object, so the casts are needed to give a pointer
    // with the right method table.
    if (iid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
    if (iid == IID_IProvideClassInfo) return static_cast<IProvideClassInfo*>(this);
    if (iid == IID_IProvideClassInfo2) return static_cast<IProvideClassInfo2*>(this);
    return nullptr;
  }
  HRESULT Call(const ComkitCall& c, VARIANT* result, EXCEPINFO*) override {
    switch (c.member->id) {
      case kName: return PutText(result, u"Kalo Sheets");
      case kSheetsProp: PutObject(result, new Sheets(this)); return S_OK;
      case kScale: {
        // Value is by reference: the caller's variable is scaled in place, keeping its type.
        VARIANT* v = c.args[0];
        int32_t factor = 2;
        HRESULT h = ComkitArgI4(c.args[1], &factor);
        if (FAILED(h)) return h;
        // A caller may pass a reference to a VARIANT, which may itself refer to a plain variable;
        // after this step v is the VARIANT whose type decides how to scale.
        if (v->vt == (VT_BYREF | VT_VARIANT)) v = ComkitDeref(v);
        VARTYPE base = VARTYPE(v->vt & ~VT_BYREF);
        bool byref = v->vt & VT_BYREF;
        if (base == VT_R8) {
          (byref ? *v->pdblVal : v->dblVal) *= factor;
        } else if (base == VT_I4) {
          int64_t scaled = int64_t(byref ? *v->plVal : v->lVal) * factor;
          // The product is formed in 64 bits, where two 32-bit factors always fit, and tested
          // before the store. 2000000000 times 2 gives 4000000000, which is refused with the
          // variable unchanged.
          if (scaled != int32_t(scaled)) return DISP_E_OVERFLOW;
          (byref ? *v->plVal : v->lVal) = int32_t(scaled);
        } else {
          return DISP_E_TYPEMISMATCH;
        }
        if (result) result->vt = VT_I4, result->lVal = factor;
        return S_OK;
      }
      case kStartTicker: {
        int32_t count = 0, interval = 10;
        HRESULT h = ComkitArgI4(c.args[0], &count);
        if (SUCCEEDED(h)) h = ComkitArgI4(c.args[1], &interval);
        if (FAILED(h)) return h;
        // One ticker runs at a time. The flag may be reset only after the join, otherwise the old
        // thread could miss the request and go on beside the new one.
        if (ticker_.joinable()) {
          stop_ = true;
          ticker_.join();
        }
        stop_ = false;
        // The thread holds a plain pointer and no reference, so a running ticker does not keep the
        // application alive.
        ticker_ = std::thread([this, count, interval] { Tick(count, interval); });
        return S_OK;
      }
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  // Runs on the ticker thread. The sleep comes first, so a count of 3 with interval 10 fires after
  // about 10, 20 and 30 ms, then Finished. A count of zero or less goes straight to Finished.
  void Tick(int32_t count, int32_t interval) {
    for (int32_t n = 1; n <= count && !stop_; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(interval));
      std::u16string text = u"tick ";
      for (char ch : std::to_string(n)) text += char16_t(ch);
      VARIANT args[2];  // last argument first
      args[0].vt = VT_BSTR;
      args[0].bstrVal = SysAllocString(text.c_str());
      args[1].vt = VT_I4;
      args[1].lVal = n;
      point_->Fire(kTick, args, 2);
      VariantClear(&args[0]);
    }
    // A run cut short by stop_ sends no Finished.
    if (!stop_) point_->Fire(kFinished, nullptr, 0);
  }

  ComkitConnectionPoint* point_;
  DWORD cookie_ = 0;
  std::thread ticker_;
  // Atomic because the ticker reads it while another thread sets it.
  std::atomic<bool> stop_{false};
};

Sheets::Sheets(Application* app) : ComkitObject(&kLib, kSheets), app_(app) { app_->AddRef(); }
Sheets::~Sheets() { app_->Release(); }

HRESULT Sheets::Call(const ComkitCall& c, VARIANT* result, EXCEPINFO* excep) {
  auto& all = app_->sheets_;
  if (c.member->id == kCount) {
    if (result) result->vt = VT_I4, result->lVal = LONG(all.size());
    return S_OK;
  }
  if (c.member->id == kAdd) {
    std::u16string name;
    // Without a name the sheet is numbered by the new size: with one sheet present the next
    // becomes "Sheet2".
    if (c.args[0]) {
      HRESULT h = ComkitArgText(c.args[0], &name);
      if (FAILED(h)) return h;
    } else {
      name = u"Sheet";
      for (char ch : std::to_string(all.size() + 1)) name += char16_t(ch);
    }
    auto* s = new Sheet(name);
    all.push_back(s);
    // The reference from construction stays with the vector; this second one is for the caller,
    // and PutObject drops it if no result is wanted.
    s->AddRef();
    PutObject(result, s);
    return S_OK;
  }
  // Item: by number from 1, or by name.
  VARIANT* index = ComkitDeref(c.args[0]);
  Sheet* found = nullptr;
  if (index->vt == VT_BSTR) {
    // The search runs to the end, so among sheets of equal name the one added last is found. Case
    // matters here.
    for (Sheet* s : all)
      if (index->bstrVal && s->name() == index->bstrVal) found = s;
  } else {
    int32_t k = 0;
    HRESULT h = ComkitArgI4(index, &k);
    if (FAILED(h)) return h;
    // Numbers start at 1, so 1 picks all[0]. Zero, negative and too large numbers leave found null
    // and end in the error below.
    if (k >= 1 && size_t(k) <= all.size()) found = all[size_t(k) - 1];
  }
  if (!found) return Raise(excep, u"Kalo.Sheets", u"No such sheet", DISP_E_BADINDEX);
  found->AddRef();
  PutObject(result, found);
  return S_OK;
}

// Not derived from Counted, which keeps it out of its own answer. Its interface has a single
// member, so Call need not look at which one was asked for.
class Monitor final : public ComkitObject {
 public:
  Monitor() : ComkitObject(&kLib, kMonitor) { ++gMonitors; }

 protected:
  ~Monitor() override { --gMonitors; }
  HRESULT Call(const ComkitCall&, VARIANT* result, EXCEPINFO*) override {
    if (result) result->vt = VT_I4, result->lVal = gLive.load();
    return S_OK;
  }
};

// One class serves both coclasses, with the flag choosing what CreateInstance builds. The two
// instances are globals, so their reference counts are fixed numbers.
class Factory final : public IClassFactory {
 public:
  explicit Factory(bool monitor) : monitor_(monitor) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }  // static: never freed
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    IDispatch* d = monitor_ ? static_cast<IDispatch*>(new (std::nothrow) Monitor)
                            : static_cast<IDispatch*>(new (std::nothrow) Application);
    if (!d) return E_OUTOFMEMORY;
    // QueryInterface takes the caller's reference and the Release after it gives up the one from
    // construction. If the interface is refused, that Release frees the new object.
    HRESULT h = d->QueryInterface(iid, out);
    d->Release();
    return h;
  }
  HRESULT LockServer(BOOL lock) override {
    gLocks += lock ? 1 : -1;
    return S_OK;
  }

 private:
  bool monitor_;
};

Factory gApplicationFactory(false);
Factory gMonitorFactory(true);

}  // namespace

// Clears the out pointer before anything can fail, then lets the chosen factory judge the
// interface id.
SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid == kApplicationClass) return gApplicationFactory.QueryInterface(iid, out);
  if (clsid == kMonitorClass) return gMonitorFactory.QueryInterface(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Unloading is allowed only with no counted object, no monitor and no lock left, since each may
// still run code from this library.
SERVER_EXPORT HRESULT DllCanUnloadNow() { return gLive == 0 && gMonitors == 0 && gLocks == 0 ? S_OK : S_FALSE; }

// Registers both classes with this library's own absolute path.
SERVER_EXPORT HRESULT DllRegisterServer() {
  // Asks the dynamic linker which file holds this very function. A path that is not absolute is
  // refused, because its meaning would depend on the working directory of the process that later
  // loads the server.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) || !info.dli_fname || info.dli_fname[0] != '/')
    return E_UNEXPECTED;
  ComkitClass app;
  app.clsid = kApplicationClass;
  strcpy(app.progid, "Kalo.Sheets.1");
  strcpy(app.viprogid, "Kalo.Sheets");
  strcpy(app.usertype, "Kalo Sheets Application");
  snprintf(app.server, sizeof app.server, "%s", info.dli_fname);
  app.categories[0] = CATID_Programmable;
  app.ncategories = 1;
  ComkitClass mon;
  mon.clsid = kMonitorClass;
  strcpy(mon.viprogid, "Kalo.SheetsMonitor");
  strcpy(mon.usertype, "Kalo Sheets Monitor");
  snprintf(mon.server, sizeof mon.server, "%s", info.dli_fname);
  HRESULT h = ComkitRegisterClass(&app);
  // The monitor is registered only once the application class has succeeded.
  return FAILED(h) ? h : ComkitRegisterClass(&mon);
}

SERVER_EXPORT HRESULT DllUnregisterServer() {
  // Both classes are attempted, whatever the first call answers.
  ComkitUnregisterClass(kApplicationClass);
  return ComkitUnregisterClass(kMonitorClass);
}
