// Class identifiers, the class registry and activation. The registry is one value of the options
// store ("Object Classes", "Registry"), a text that ComkitParseRegistry checks whole before any
// of it is used. A class's in-process server is loaded from the absolute path registered for it
// and from nowhere else; classes registered in the process and the running objects live in
// tables of this library, guarded by one lock.
#include <dlfcn.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kalo/comkit.h"
#include "kalo/panekit.h"
#include "kalo/utf8.h"

extern "C" {
// These identifiers must match the published COM values bit for bit, because clients and servers
// built apart compare them by content.
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeInfo = {0x00020401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeLib = {0x00020402, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IProvideClassInfo = {0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnectionPoints = {0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnections = {0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IProvideClassInfo2 = {0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
const CATID CATID_Insertable = {0x40FC6ED3, 0x2438, 0x11CF, {0xA3, 0xDB, 0x08, 0x00, 0x36, 0xF1, 0x25, 0x02}};
const CATID CATID_Control = {0x40FC6ED4, 0x2438, 0x11CF, {0xA3, 0xDB, 0x08, 0x00, 0x36, 0xF1, 0x25, 0x02}};
const CATID CATID_Programmable = {0x40FC6ED5, 0x2438, 0x11CF, {0xA3, 0xDB, 0x08, 0x00, 0x36, 0xF1, 0x25, 0x02}};
}

// A byte compare is enough: the fields fill the 16 bytes (4 + 2 + 2 + 8) with no padding between
// them.
bool operator==(const GUID& a, const GUID& b) { return memcmp(&a, &b, sizeof a) == 0; }

namespace {

const char kSection[] = "Object Classes";
const char kValue[] = "Registry";
const char kHeader[] = "KALO CLASSES 1";
// 4 MiB. The same limit holds when the text is read, parsed and saved, so a saved registry is not
// refused for its size later.
constexpr size_t kMaxRegistry = size_t(1) << 22;

// ---- GUID text -----------------------------------------------------------------------------

int HexDigit(unsigned c) {
  // Takes any code unit; one outside the three ranges, such as a UTF-16 unit above 127, gives -1
  // rather than a wrapped digit.
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return -1;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in any text of code units.
template <class Ch>
bool ParseGuid(const Ch* s, size_t n, GUID* g) {
  static const int kGroups[] = {8, 4, 4, 4, 12};
  // 38 is 32 digits, 4 dashes and 2 braces. With the length settled here, the reads at s[pos] and
  // s[pos + 1] below stay inside the text without checks of their own.
  if (n != 38 || s[0] != '{' || s[37] != '}') return false;
  uint8_t bytes[16];
  size_t pos = 1, nb = 0;
  for (int grp = 0; grp < 5; ++grp) {
    // Steps over the dash between groups as it tests it. Group sizes are even, so the digits can
    // be taken in pairs: A3 becomes 10 * 16 + 3 = 163.
    if (grp > 0 && s[pos++] != '-') return false;
    for (int k = 0; k < kGroups[grp]; k += 2) {
      int hi = HexDigit(unsigned(s[pos])), lo = HexDigit(unsigned(s[pos + 1]));
      if (hi < 0 || lo < 0) return false;
      bytes[nb++] = uint8_t(hi * 16 + lo);
      pos += 2;
    }
  }
  // The text has the high byte of each number first, so the fields are built by shifts and come
  // out the same on either byte order: bytes 00 02 04 00 give Data1 0x00020400. g is written only
  // once the whole text has passed.
  g->Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  g->Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
  g->Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
  memcpy(g->Data4, bytes + 8, 8);
  return true;
}

// The form ParseGuid reads back, with upper-case digits. It takes 38 characters and a terminator,
// 39 of the 40 bytes in buf.
std::string GuidText(const GUID& g) {
  char buf[40];
  snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0],
           g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// ---- UTF-8 and UTF-16 ------------------------------------------------------------------------

std::string ToUtf8(const OLECHAR* s) {
  std::string out;
  for (size_t i = 0; s[i]; ++i) {
    uint32_t c = s[i];
    // Reading s[i + 1] stays in bounds, since at worst it is the terminating zero, which is no low
    // surrogate. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra
    // ++i skips its second half.
    if (c >= 0xD800 && c < 0xDC00 && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(s[i + 1]) - 0xDC00);
      ++i;
    }
    kalo::AppendUtf8(out, c);
  }
  return out;
}

// A new task-memory UTF-16 copy of checked UTF-8.
LPOLESTR ToTaskUtf16(const char* s) {
  std::u16string w = kalo::Utf16OfCheckedUtf8(s);
  // Sizes are in bytes, two for each unit, with one more unit for the terminator. The result is
  // null when the allocation fails; otherwise the caller owns it and frees it with CoTaskMemFree.
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((w.size() + 1) * 2));
  if (out) {
    memcpy(out, w.data(), w.size() * 2);
    out[w.size()] = 0;
  }
  return out;
}

// Well-formed UTF-8 without control characters.
bool CleanUtf8(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n;) {
    uint8_t c = p[i];
    // The lead byte decides the length; 0 marks a continuation byte or another value that cannot
    // start a sequence. The bound i + len > n is tested before the continuation bytes are read, so
    // a sequence cut off at the end is refused. C0 and C1 are refused because they could only
    // spell ASCII in two bytes.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (!len || i + len > n || (len == 1 && c < 0x20) || (len == 2 && c < 0xC2)) return false;
    for (size_t k = 1; k < len; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// The text has to leave room for its terminator: a field of 40 bytes takes at most 39. On failure
// the field keeps what it had.
bool SetText(char* field, size_t room, const uint8_t* p, size_t n) {
  if (n >= room || !CleanUtf8(p, n)) return false;
  memcpy(field, p, n);
  field[n] = 0;
  return true;
}

// ---- The stored registry -------------------------------------------------------------------

std::mutex& Lock() {
  // Guards loading, changing and saving the stored registry as one step within the process. It is
  // separate from the lock in Tables, and no function here holds both at once, so there is no
  // order between them to keep.
  static std::mutex m;
  return m;
}

// The classes of the store; false when the stored value is damaged (a missing one is empty).
bool LoadClasses(std::vector<ComkitClass>& out) {
  // The caller must hold Lock(). A false return leaves out empty, so damage can be told from a
  // registry without classes only by the return value.
  out.clear();
  uint32_t len = 0;
  // The call without a buffer asks for the length. A result of 0 here means there was nothing to
  // fetch, which counts as success with no classes.
  if (ReadOption(kSection, "", kValue, nullptr, &len) == 0 || len == 0) return true;  // empty or none
  if (len > kMaxRegistry) return false;
  std::vector<uint8_t> bytes(len);
  uint32_t got = len;
  if (ReadOption(kSection, "", kValue, bytes.data(), &got) != 0) return false;
  // The parser writes into an array of fixed room, so the vector is opened to the full limit first
  // and cut to the number found afterwards.
  out.resize(kComkitMaxClasses);
  int count = 0;
  if (ComkitParseRegistry(bytes.data(), len, out.data(), kComkitMaxClasses, &count) != 0) {
    out.clear();
    return false;
  }
  out.resize(size_t(count));
  return true;
}

// The first format call only measures and the second fills. An empty list still saves the header
// line, which loads again as no classes.
HRESULT SaveClasses(const std::vector<ComkitClass>& classes) {
  size_t need = ComkitFormatRegistry(classes.data(), int(classes.size()), nullptr, 0);
  std::string text(need, '\0');
  ComkitFormatRegistry(classes.data(), int(classes.size()), text.data(), need);
  if (text.size() > kMaxRegistry) return E_OUTOFMEMORY;
  return SaveOption(kSection, "", kValue, text.data(), uint32_t(text.size())) == 0 ? S_OK : E_ACCESSDENIED;
}

// Reads the whole store on each call, so a change shows at once. A damaged store and an unknown
// class both give false, with out untouched. The caller must hold Lock().
bool FindClass(REFCLSID clsid, ComkitClass* out) {
  std::vector<ComkitClass> all;
  if (!LoadClasses(all)) return false;
  for (const ComkitClass& c : all)
    if (c.clsid == clsid) {
      *out = c;
      return true;
    }
  return false;
}

// ---- Process tables --------------------------------------------------------------------------

struct LoadedServer {
  // Keyed by path, so several classes registered with the same server share one entry and one
  // handle.
  std::string path;
  void* handle;
};
// The entry owns the reference taken in CoRegisterClassObject and given back in
// CoRevokeClassObject.
struct RegisteredFactory {
  DWORD cookie;
  CLSID clsid;
  IUnknown* factory;
};
// Only a strong entry owns a reference. A weak one does not keep its object alive, so it has to be
// revoked before the object dies: GetActiveObject calls AddRef through the stored pointer.
struct RunningObject {
  DWORD cookie;
  CLSID clsid;
  IUnknown* object;
  bool strong;
};

// One counter numbers both factories and running objects, so a cookie from one table is not found
// in the other. It starts at 1, which leaves 0 free for a caller to mean no registration.
struct Tables {
  std::mutex m;
  std::vector<LoadedServer> servers;
  std::vector<RegisteredFactory> factories;
  std::vector<RunningObject> running;
  DWORD nextCookie = 1;
  int initCount = 0;
};
Tables& T() {
  static Tables t;
  return t;
}

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadFn = HRESULT (*)();

struct StatusName {
  HRESULT code;
  const char16_t* text;
};
// Searched from the top by ComkitStatusText; a status not listed here gets an empty string.
const StatusName kStatusTexts[] = {
    {E_NOTIMPL, u"Not implemented."},
    {E_NOINTERFACE, u"No such interface supported."},
    {E_POINTER, u"Invalid pointer."},
    {E_FAIL, u"Unspecified error."},
    {E_UNEXPECTED, u"Catastrophic failure."},
    {E_ACCESSDENIED, u"Access is denied."},
    {E_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
    {E_INVALIDARG, u"The parameter is incorrect."},
    {DISP_E_UNKNOWNINTERFACE, u"Unknown interface."},
    {DISP_E_MEMBERNOTFOUND, u"Member not found."},
    {DISP_E_PARAMNOTFOUND, u"Parameter not found."},
    {DISP_E_TYPEMISMATCH, u"Type mismatch."},
    {DISP_E_UNKNOWNNAME, u"Unknown name."},
    {DISP_E_NONAMEDARGS, u"No named arguments."},
    {DISP_E_BADVARTYPE, u"Bad variable type."},
    {DISP_E_EXCEPTION, u"Exception occurred."},
    {DISP_E_OVERFLOW, u"Out of present range."},
    {DISP_E_BADINDEX, u"Invalid index."},
    {DISP_E_ARRAYISLOCKED, u"Memory is locked."},
    {DISP_E_BADPARAMCOUNT, u"Invalid number of parameters."},
    {DISP_E_PARAMNOTOPTIONAL, u"Parameter not optional."},
    {TYPE_E_ELEMENTNOTFOUND, u"Element not found."},
    {CLASS_E_NOAGGREGATION, u"Class does not support aggregation (or class object is remote)."},
    {CLASS_E_CLASSNOTAVAILABLE, u"ClassFactory cannot supply requested class."},
    {REGDB_E_CLASSNOTREG, u"Class not registered."},
    {CONNECT_E_NOCONNECTION, u"There is no connection for this connection ID."},
    {CONNECT_E_ADVISELIMIT, u"This implementation's limit for advisory connections has been reached."},
    {CONNECT_E_CANNOTCONNECT, u"Connection attempt failed."},
    {CO_E_NOTINITIALIZED, u"CoInitialize has not been called."},
    {CO_E_CLASSSTRING, u"Invalid class string."},
    {MK_E_UNAVAILABLE, u"Operation unavailable."},
    {CO_E_DLLNOTFOUND, u"DLL for class not found."},
    {CO_E_ERRORINDLL, u"Error in the DLL."},
};

}  // namespace

extern "C" {

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out) {
  if (!text || !out) return E_INVALIDARG;
  // The count stops at 40, so a long text is not walked to its end; any length but 38 is then
  // refused by ParseGuid. Only the braced form is taken here, not a ProgID.
  size_t n = 0;
  while (text[n] && n < 40) ++n;
  return ParseGuid(text, n, out) ? S_OK : CO_E_CLASSSTRING;
}

int StringFromGUID2(REFGUID g, LPOLESTR out, int room) {
  std::string t = GuidText(g);
  // Returns the units written with the terminator, 39 for a GUID, or 0 with nothing written when
  // the room is smaller.
  if (!out || room < int(t.size()) + 1) return 0;
  for (size_t i = 0; i <= t.size(); ++i) out[i] = OLECHAR(t.c_str()[i]);
  return int(t.size()) + 1;
}

HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* out) {
  if (!progid || !out) return E_INVALIDARG;
  // The names are compared exactly, case included. The first pass tries the ProgID of every class
  // before the second looks at version-independent names, so a full ProgID wins over another
  // class's general name. An empty name is kept from matching classes whose name field is empty.
  std::string name = ToUtf8(progid);
  std::vector<ComkitClass> all;
  {
    std::lock_guard<std::mutex> g(Lock());
    // A damaged store looks to the caller like an unknown name. The scan below works on a private
    // copy, so the lock is needed only for the load.
    if (!LoadClasses(all)) return CO_E_CLASSSTRING;
  }
  // A version-independent name stands for its class as well.
  for (int pass = 0; pass < 2; ++pass)
    for (const ComkitClass& c : all)
      if (name == (pass == 0 ? c.progid : c.viprogid) && !name.empty()) {
        *out = c.clsid;
        return S_OK;
      }
  return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  ComkitClass c;
  {
    std::lock_guard<std::mutex> g(Lock());
    // A class registered without a ProgID is reported like one that is not registered.
    if (!FindClass(clsid, &c) || !c.progid[0]) return REGDB_E_CLASSNOTREG;
  }
  *out = ToTaskUtf16(c.progid);
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT OleRegGetUserType(REFCLSID clsid, DWORD, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  ComkitClass c;
  {
    std::lock_guard<std::mutex> g(Lock());
    if (!FindClass(clsid, &c)) return REGDB_E_CLASSNOTREG;
  }
  // A class without a user type gets the same answer as an unknown one, with out already null.
  if (!c.usertype[0]) return REGDB_E_CLASSNOTREG;
  *out = ToTaskUtf16(c.usertype);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Returns the number of classes in the store, not the number copied: with 5 classes and room 2 it
// fills 2 and returns 5, so a call with room 0 gives the size to allocate. A damaged store gives
// -1.
int ComkitListClasses(ComkitClass* out, int room) {
  std::vector<ComkitClass> all;
  std::lock_guard<std::mutex> g(Lock());
  if (!LoadClasses(all)) return -1;
  int n = 0;
  for (const ComkitClass& c : all) {
    if (n >= room) break;
    out[n++] = c;
  }
  return int(all.size());
}

HRESULT ComkitRegisterClass(const ComkitClass* c) {
  // These are limits the parser also sets: an absolute server path and at most 8 categories, the
  // size the format loop counts to.
  if (!c || c->server[0] != '/' || c->ncategories < 0 || c->ncategories > 8) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(Lock());
  std::vector<ComkitClass> all;
  if (!LoadClasses(all)) all.clear();  // a damaged store is replaced
  bool replaced = false;
  for (ComkitClass& e : all)
    if (e.clsid == c->clsid) {
      e = *c;
      replaced = true;
    }
  if (!replaced) {
    // The limit applies only to a new class; replacing one already present works even when the
    // registry is full.
    if (all.size() >= size_t(kComkitMaxClasses)) return E_OUTOFMEMORY;
    all.push_back(*c);
  }
  // What is saved must read back: a text the parser refuses is never stored.
  std::string probe(ComkitFormatRegistry(all.data(), int(all.size()), nullptr, 0), '\0');
  ComkitFormatRegistry(all.data(), int(all.size()), probe.data(), probe.size());
  std::vector<ComkitClass> check(all.size());
  int n = 0;
  // The parser applies its field rules to the formatted text, so a tab in a ProgID, for example,
  // ends here with E_INVALIDARG and the stored registry stays as it was.
  if (ComkitParseRegistry(reinterpret_cast<const uint8_t*>(probe.data()), probe.size(), check.data(), int(check.size()),
                          &n) != 0)
    return E_INVALIDARG;
  return SaveClasses(all);
}

HRESULT ComkitUnregisterClass(REFCLSID clsid) {
  std::lock_guard<std::mutex> g(Lock());
  std::vector<ComkitClass> all;
  // Unlike registering, removal does not replace a damaged store; it fails and leaves the stored
  // text alone. A class that is not there gives S_FALSE without a save.
  if (!LoadClasses(all)) return E_FAIL;
  size_t before = all.size();
  std::erase_if(all, [&](const ComkitClass& c) { return c.clsid == clsid; });
  if (all.size() == before) return S_FALSE;
  return SaveClasses(all);
}

// S_FALSE means registered but not in the category. It passes SUCCEEDED, so a caller has to
// compare with S_OK.
HRESULT ComkitClassInCategory(REFCLSID clsid, REFGUID catid) {
  ComkitClass c;
  std::lock_guard<std::mutex> g(Lock());
  if (!FindClass(clsid, &c)) return REGDB_E_CLASSNOTREG;
  for (int i = 0; i < c.ncategories; ++i)
    if (c.categories[i] == catid) return S_OK;
  return S_FALSE;
}

// ---- Activation --------------------------------------------------------------------------------

HRESULT CoInitialize(void*) { return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void*, DWORD) {
  std::lock_guard<std::mutex> g(T().m);
  // One count serves the whole process, and the threading model asked for is ignored. The first
  // call gives S_OK and later ones S_FALSE; both are successes, and each adds one for
  // CoUninitialize to take off.
  return T().initCount++ ? S_FALSE : S_OK;
}

void CoUninitialize(void) {
  std::lock_guard<std::mutex> g(T().m);
  // A surplus call is ignored, so the count does not go below zero. Reaching zero unloads nothing.
  if (T().initCount > 0) --T().initCount;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  {
    std::lock_guard<std::mutex> g(T().m);
    // Factories registered in the process come before the stored registry, whatever context asks
    // for. The lock is held across QueryInterface so that the factory cannot be revoked and
    // released before the caller has its reference.
    for (const RegisteredFactory& f : T().factories)
      if (f.clsid == clsid) return f.factory->QueryInterface(iid, out);
  }
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  ComkitClass c;
  {
    std::lock_guard<std::mutex> g(Lock());
    if (!FindClass(clsid, &c)) return REGDB_E_CLASSNOTREG;
  }
  if (c.server[0] != '/') return REGDB_E_CLASSNOTREG;  // never a search of the current directory
  void* handle = nullptr;
  {
    // Lookup and load share one hold of the lock, so two threads asking for the same server do not
    // both add an entry. RTLD_NOW makes a server with unresolved functions fail here instead of at
    // a later call, and RTLD_LOCAL keeps its symbols out of the way of other libraries.
    std::lock_guard<std::mutex> g(T().m);
    for (const LoadedServer& s : T().servers)
      if (s.path == c.server) handle = s.handle;
    if (!handle) {
      // Never unmapped: a server's own thread may still be leaving its code when it says it can go.
      handle = dlopen(c.server, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
      if (!handle) return CO_E_DLLNOTFOUND;
      T().servers.push_back({c.server, handle});
    }
  }
  auto get = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  if (!get) return CO_E_ERRORINDLL;
  // Called with neither lock held, so the server's code may itself use the functions of this
  // library.
  return get(clsid, iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IClassFactory* f = nullptr;
  HRESULT h = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&f));
  if (FAILED(h)) return h;
  h = f->CreateInstance(outer, iid, out);
  // The factory was needed only for this one call and is released whether or not the object was
  // made.
  f->Release();
  return h;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD, DWORD, DWORD* cookie) {
  if (!factory || !cookie) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(T().m);
  // The table's own reference, held until the cookie is revoked. If a class is registered twice,
  // CoGetClassObject finds the earlier entry first.
  factory->AddRef();
  *cookie = T().nextCookie++;
  T().factories.push_back({*cookie, clsid, factory});
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* f = nullptr;
  {
    std::lock_guard<std::mutex> g(T().m);
    auto& v = T().factories;
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i].cookie == cookie) {
        f = v[i].factory;
        v.erase(v.begin() + long(i));
        break;
      }
  }
  if (!f) return E_INVALIDARG;
  // Released outside the lock: a last Release runs the factory's own code, which could call back
  // here and wait on a lock this thread already held.
  f->Release();
  return S_OK;
}

void CoFreeUnusedLibraries(void) {
  std::lock_guard<std::mutex> g(T().m);
  auto& v = T().servers;
  for (size_t i = 0; i < v.size();) {
    auto can = reinterpret_cast<CanUnloadFn>(dlsym(v[i].handle, "DllCanUnloadNow"));
    // A server without DllCanUnloadNow stays in the table. One that agrees loses its entry, though
    // RTLD_NODELETE keeps its code mapped, and the next request for its class opens it again. The
    // index moves on only when nothing was erased, so the entry that slides into the gap is looked
    // at too.
    if (can && can() == S_OK) {
      dlclose(v[i].handle);
      v.erase(v.begin() + long(i));
    } else {
      ++i;
    }
  }
}

HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie) {
  if (!object || !cookie) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(T().m);
  // Any flags value other than ACTIVEOBJECT_STRONG makes a weak entry.
  bool strong = flags == ACTIVEOBJECT_STRONG;
  if (strong) object->AddRef();
  *cookie = T().nextCookie++;
  T().running.push_back({*cookie, clsid, object, strong});
  return S_OK;
}

HRESULT RevokeActiveObject(DWORD cookie, void*) {
  RunningObject r{};
  bool found = false;
  {
    std::lock_guard<std::mutex> g(T().m);
    auto& v = T().running;
    for (size_t i = 0; i < v.size(); ++i)
      if (v[i].cookie == cookie) {
        r = v[i];
        found = true;
        v.erase(v.begin() + long(i));
        break;
      }
  }
  if (!found) return E_INVALIDARG;
  // The entry was copied out under the lock, so the release can run without it. A weak entry took
  // no reference and gives none back.
  if (r.strong) r.object->Release();
  return S_OK;
}

HRESULT GetActiveObject(REFCLSID clsid, void*, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::lock_guard<std::mutex> g(T().m);
  // The earliest entry for the class wins. AddRef happens under the lock, so a strong entry cannot
  // be revoked and released in between.
  for (const RunningObject& r : T().running)
    if (r.clsid == clsid) {
      r.object->AddRef();
      *out = r.object;
      return S_OK;
    }
  return MK_E_UNAVAILABLE;
}

// Returns a new BSTR that the caller frees with SysFreeString.
BSTR ComkitStatusText(HRESULT status) {
  for (const StatusName& s : kStatusTexts)
    if (s.code == status) return SysAllocString(s.text);
  return SysAllocString(u"");
}

// ---- The registry text -----------------------------------------------------------------------

int ComkitParseRegistry(const uint8_t* data, size_t size, ComkitClass* out, int room, int* count) {
  *count = 0;
  // The result is 0, or a number for the first fault: 1 arguments, 2 header, 3 section line, 4
  // class given twice, 5 no room, 6 a line outside a section or without an equals sign, 7 unknown
  // key or refused value. On failure count stays 0, though entries of out may already be written.
  if (!data || size > kMaxRegistry || room < 0) return 1;
  int n = 0;
  ComkitClass* cur = nullptr;
  bool header = false;
  for (size_t pos = 0; pos < size;) {
    size_t end = pos;
    while (end < size && data[end] != '\n') ++end;
    size_t len = end - pos;
    const uint8_t* line = data + pos;
    // Set before the line is examined, so each continue below moves on. A last line without a
    // newline ends at size, and pos then passes it and stops the loop.
    pos = end + 1;
    if (len && line[len - 1] == '\r') --len;
    if (!header) {
      // The header has to be the very first line; blank lines and those starting with a semicolon
      // are skipped only after it.
      if (len != strlen(kHeader) || memcmp(line, kHeader, len) != 0) return 2;
      header = true;
      continue;
    }
    if (len == 0 || line[0] == ';') continue;
    if (line[0] == '[') {
      GUID g;
      // 40 is the 38 characters of a braced GUID and the two square brackets.
      if (len != 40 || line[len - 1] != ']' || !ParseGuid(line + 1, 38, &g)) return 3;
      for (int i = 0; i < n; ++i)
        if (out[i].clsid == g) return 4;
      if (n >= room) return 5;
      cur = &out[n++];
      *cur = ComkitClass{};
      cur->clsid = g;
      continue;
    }
    // The first equals sign splits the line, so a value may contain more of them. ProgID=Foo.Bar.1
    // has len 16 and eq 6, which leaves vn at 9.
    size_t eq = 0;
    while (eq < len && line[eq] != '=') ++eq;
    if (!cur || eq == len) return 6;
    std::string key(reinterpret_cast<const char*>(line), eq);
    const uint8_t* v = line + eq + 1;
    size_t vn = len - eq - 1;
    bool ok;
    // A repeated text key overwrites the earlier value, while each Category line adds one more, up
    // to 8.
    if (key == "ProgID") {
      ok = SetText(cur->progid, sizeof cur->progid, v, vn);
    } else if (key == "VersionIndependentProgID") {
      ok = SetText(cur->viprogid, sizeof cur->viprogid, v, vn);
    } else if (key == "UserType") {
      ok = SetText(cur->usertype, sizeof cur->usertype, v, vn);
    } else if (key == "InprocServer") {
      // vn is tested first because v[0] of an empty value would lie past the line.
      ok = vn > 0 && v[0] == '/' && SetText(cur->server, sizeof cur->server, v, vn);
    } else if (key == "Category") {
      ok = cur->ncategories < 8 && ParseGuid(v, vn, &cur->categories[cur->ncategories]);
      if (ok) ++cur->ncategories;
    } else {
      ok = false;
    }
    if (!ok) return 7;
  }
  if (!header) return 2;
  *count = n;
  return 0;
}

// Returns the size of the text and copies it only if it fits whole, without a terminator, so a
// call with a null out measures. No classes give 15 bytes, the header and its newline; a class
// with nothing but its identifier adds 41.
size_t ComkitFormatRegistry(const ComkitClass* classes, int count, char* out, size_t room) {
  std::string t = std::string(kHeader) + "\n";
  for (int i = 0; i < count; ++i) {
    const ComkitClass& c = classes[i];
    t += "[" + GuidText(c.clsid) + "]\n";
    if (c.progid[0]) t += std::string("ProgID=") + c.progid + "\n";
    if (c.viprogid[0]) t += std::string("VersionIndependentProgID=") + c.viprogid + "\n";
    if (c.usertype[0]) t += std::string("UserType=") + c.usertype + "\n";
    // Stops at 8 whatever ncategories says, because SaveClasses can be given only what the array
    // can hold.
    for (int k = 0; k < c.ncategories && k < 8; ++k) t += "Category=" + GuidText(c.categories[k]) + "\n";
    if (c.server[0]) t += std::string("InprocServer=") + c.server + "\n";
  }
  if (out && room >= t.size()) std::copy(t.begin(), t.end(), out);
  return t.size();
}

}  // extern "C"
