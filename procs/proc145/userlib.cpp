// User library services of processor 145: entries of libraries bound to a frame by name
// (AplLoadService, AplFreeService), called through libffi with arguments converted from the
// request and by-reference values converted back, and memory read at addresses (AplStrLen,
// AplCopyMem). Native calls run only where the options store allows them and never for a
// partner on another machine; every call into native code runs under a fault trap.
#include <dlfcn.h>
#include <ffi.h>
#include <setjmp.h>
#include <signal.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <kalo/charcodes.h>
#include <kalo/shvarproc.h>

#include "proc145.h"

namespace p145 {
namespace {

constexpr const char* kServiceTree = "KALO Property - Service Tree";
constexpr int kMaxArguments = 32;
constexpr int kDefaultResult = 4;
enum Code : int { kAuto = 0, kByte = 2, kShort = 3, kLong = 4, kFloat = 5, kDouble = 6, kText = 7, kWide = 8 };

struct ServiceEntry {
  std::string library, name;
  std::vector<int> types;
  int count = -1;  // -1: no declared list
  int result = kDefaultResult;
  void* module = nullptr;
  void* address = nullptr;
};

void freeEntry(PropLeaf* leaf) {
  auto* e = reinterpret_cast<ServiceEntry*>(leaf->data);
  if (e && e->module) dlclose(e->module);
  delete e;
  leaf->data = 0;
}

// Native calls are allowed by the options store ("Processor 145", "Native Calls": the one byte 1)
// and only for a partner on this machine.
bool nativeCallsAllowed(HWND var) {
  uint8_t on = 0;
  uint32_t length = sizeof on;
  if (ReadOption("Processor 145", nullptr, "Native Calls", &on, &length) != 0 || length != sizeof on || on != 1)
    return false;
  auto* r = static_cast<const Srb*>(GetPropA(var, "KALO Property - Srb"));
  return r && r->remotescb == 0 && r->socket == 0;
}

// ---- The fault trap -----------------------------------------------------------------------------

// Volatile: the handler reads it, so its stores around the call must not be dropped.
sigjmp_buf* volatile g_recovery = nullptr;

void faultHandler(int) {
  if (g_recovery) siglongjmp(*g_recovery, 1);
  signal(SIGSEGV, SIG_DFL);
}

// Runs fn with memory faults caught: false when it faulted. The outer handlers and recovery
// point are restored on the way out, so nested traps stay intact.
template <class Fn>
bool trapped(Fn&& fn) {
  struct sigaction act {
  }, oldSegv{}, oldBus{};
  act.sa_handler = faultHandler;
  sigemptyset(&act.sa_mask);
  act.sa_flags = SA_NODEFER;
  sigjmp_buf here;
  sigjmp_buf* const outer = g_recovery;
  sigaction(SIGSEGV, &act, &oldSegv);
  sigaction(SIGBUS, &act, &oldBus);
  volatile bool ok = true;
  if (sigsetjmp(here, 1) == 0) {
    g_recovery = &here;
    fn();
  } else {
    ok = false;
  }
  g_recovery = outer;
  sigaction(SIGSEGV, &oldSegv, nullptr);
  sigaction(SIGBUS, &oldBus, nullptr);
  return ok;
}

__attribute__((no_sanitize("address"))) size_t rawLength(const char* p) {
  size_t n = 0;
  while (p[n]) ++n;
  return n;
}
__attribute__((no_sanitize("address"))) std::u16string rawWide(const char16_t* p) {
  size_t n = 0;
  while (p[n]) ++n;
  return std::u16string(p, n);
}
__attribute__((no_sanitize("address"))) void rawCopy(char* to, const char* from, size_t n) {
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

// An address: a whole non-negative number.
int readAddress(const CdrHeader* item, char** out) {
  double d;
  if (int rc = CdrToFloat(item, &d)) return rc;
  if (!(d >= 0 && d <= 9007199254740992.0) || d != std::floor(d)) return kRcValue;
  *out = reinterpret_cast<char*>(uintptr_t(d));
  return kOk;
}

// ---- Binding -----------------------------------------------------------------------------------

int32_t bindEntry(ApiCall& c, HWND frame, const CdrHeader* nameItem, const CdrHeader* libItem,
                  const CdrHeader* typesItem, const CdrHeader* kindItem) {
  std::string library, name;
  if (libItem->count > 260) return c.rc = kRcCount, 0;
  if ((c.rc = CdrToString(libItem, &library)) != kOk || (c.rc = CdrToShortString(nameItem, &name)) != kOk) return 0;
  auto e = std::make_unique<ServiceEntry>();
  if (typesItem) {
    std::vector<int32_t> codes;
    if (typesItem->count > 0 && (c.rc = CdrToIntegerVector(typesItem, &codes)) != kOk) return 0;
    if (typesItem->rank > 1 || codes.size() > size_t(kMaxArguments)) return c.rc = kRcValue, 0;
    for (int32_t t : codes)
      if (t == INT32_MIN || std::abs(t) > kWide) return c.rc = kRcValue, 0;
    e->types.assign(codes.begin(), codes.end());
    e->count = int(codes.size());
  }
  if (kindItem) {
    int32_t kind;
    if ((c.rc = CdrToInteger(kindItem, &kind)) != kOk) return 0;
    if (kind < kByte || kind > kWide) return c.rc = kRcValue, 0;
    e->result = kind;
  }
  e->library = library;
  e->name = name;
  if (!library.empty()) {
    // A library named by a path is loaded from there; a bare name from the system's library
    // path, never from the current directory.
    if (library.find('/') != std::string::npos && library[0] != '/') return 2;
    e->module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!e->module) return 2;
    e->address = dlsym(e->module, name.c_str());
    if (!e->address) {
      dlclose(e->module);
      return 2;
    }
  }
  int status = 0;
  PropLeaf* leaf = AddLeaf(frame, name.c_str(), &status, kServiceTree);
  if (!leaf) {
    if (e->module) dlclose(e->module);
    if (status == 1) return 1;
    c.rc = status == 2 ? kRcNoMemory : kRcResource;
    return 0;
  }
  leaf->data = reinterpret_cast<uintptr_t>(e.release());
  return 0;
}

// The names of an entry-names item: one name, or a nested vector of names.
int entryNames(const CdrHeader* item, std::vector<const CdrHeader*>* out) {
  if (IsCharItem(item)) {
    out->push_back(item);
    return kOk;
  }
  if (item->type != CDR_NESTED) return kRcValue;
  if (item->rank > 1) return kRcValue;
  if (item->count == 0) return kRcCount;
  for (uint32_t i = 0; i < item->count; ++i) {
    if (!IsCharItem(CdrSubC(item, i))) return kRcValue;
    out->push_back(CdrSubC(item, i));
  }
  return kOk;
}

// ---- Calling -----------------------------------------------------------------------------------

// One argument as the routine sees it: its machine value, or storage whose address it gets.
struct Argument {
  int code = 0;
  bool byRef = false;
  int originalType = 0;  // the item's CDR type, for text given back
  uint8_t u8 = 0;
  int16_t s16 = 0;
  int32_t s32 = 0;
  float f32 = 0;
  double f64 = 0;
  std::string text;     // one-byte text with its terminator room
  std::u16string wide;  // UTF-16 text
  void* pointer = nullptr;
};

int readArgument(const CdrHeader* item, int code, Argument* a) {
  a->byRef = code < 0;
  int kind = std::abs(code);
  if (kind <= 1) kind = (item->type <= CDR_CMPX || item->type == CDR_APV) ? kLong : kText;
  a->code = kind;
  a->originalType = item->type;
  int32_t i;
  double d;
  switch (kind) {
    case kByte:
      if (IsCharItem(item)) {
        std::string s;
        if (item->count != 1) return kRcCount;
        if (int rc = CdrToString(item, &s)) return rc;
        a->u8 = uint8_t(s[0]);
        return kOk;
      }
      if (int rc = CdrToInteger(item, &i)) return rc;
      if (i < 0 || i > 255) return kRcValue;
      a->u8 = uint8_t(i);
      return kOk;
    case kShort:
      if (int rc = CdrToInteger(item, &i)) return rc;
      if (i < -32768 || i > 32767) return kRcValue;
      a->s16 = int16_t(i);
      return kOk;
    case kLong: return CdrToInteger(item, &a->s32);
    case kFloat:
      if (int rc = CdrToFloat(item, &d)) return rc;
      if (!(std::fabs(d) <= 3.4028235e38)) return kRcValue;
      a->f32 = float(d);
      return kOk;
    case kDouble: return CdrToFloat(item, &a->f64);
    case kText:
      if (int rc = CdrToString(item, &a->text)) return rc;
      return kOk;
    default: return CdrToWideString(item, &a->wide);
  }
}

ffi_type* machineType(int kind) {
  switch (kind) {
    case kByte: return &ffi_type_uint8;
    case kShort: return &ffi_type_sint16;
    case kLong: return &ffi_type_sint32;
    case kFloat: return &ffi_type_float;
    case kDouble: return &ffi_type_double;
    default: return &ffi_type_pointer;
  }
}

void* valueAddress(Argument& a) {
  switch (a.code) {
    case kByte: return &a.u8;
    case kShort: return &a.s16;
    case kLong: return &a.s32;
    case kFloat: return &a.f32;
    case kDouble: return &a.f64;
    case kText: return a.text.data();  // the string's own terminator follows its characters
    default: return a.wide.data();
  }
}

// A by-reference value given back as the item's new value. Text is read up to its terminator
// within the buffer the routine was given, never beyond.
Cdr valueBack(Argument& a) {
  switch (a.code) {
    case kByte: return NewIntegerScalarCdr(a.u8);
    case kShort: return NewIntegerScalarCdr(a.s16);
    case kLong: return NewIntegerScalarCdr(a.s32);
    case kFloat: return NewFloatScalarCdr(double(a.f32));
    case kDouble: return NewFloatScalarCdr(a.f64);
    case kText: return NewStringCdr(std::string(a.text.c_str()));
    default: {
      std::u16string s(a.wide.c_str());
      std::string one(s.size(), '\0');
      bool fits = a.originalType == CDR_CHAR1 &&
                  (s.empty() || C2toC1(reinterpret_cast<const uint16_t*>(s.data()),
                                       reinterpret_cast<uint8_t*>(one.data()), s.size(), 1) == 0);
      return fits ? NewStringCdr(one) : NewWideStringCdr(s);
    }
  }
}

double callService(ApiCall& c, ServiceEntry& e) {
  uint32_t n = c.items() - 1;
  if (e.count >= 0 && n != uint32_t(e.count)) return c.rc = kRcCount, 0;
  if (n > uint32_t(kMaxArguments)) return c.rc = kRcCount, 0;
  if (!e.address) return c.rc = kRcValue, 0;
  std::vector<Argument> args(n);
  for (uint32_t i = 0; i < n; ++i)
    if ((c.rc = readArgument(c.item(i + 1), e.count >= 0 ? e.types[i] : kAuto, &args[i])) != kOk) return 0;
  std::vector<ffi_type*> types(n);
  std::vector<void*> values(n);
  for (uint32_t i = 0; i < n; ++i) {
    Argument& a = args[i];
    if (a.byRef || a.code == kText || a.code == kWide) {
      a.pointer = valueAddress(a);
      types[i] = &ffi_type_pointer;
      values[i] = &a.pointer;
    } else {
      types[i] = machineType(a.code);
      values[i] = valueAddress(a);
    }
  }
  ffi_cif cif;
  ffi_type* resultType = e.result == kText || e.result == kWide ? &ffi_type_pointer : machineType(e.result);
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, n, resultType, types.data()) != FFI_OK) return c.rc = kRcResource, 0;
  alignas(16) uint8_t result[16] = {};
  void* fn = e.address;
  if (!trapped([&] { ffi_call(&cif, FFI_FN(fn), result, values.data()); })) return c.rc = kRcResource, 0;
  double numeric;
  ffi_arg word;
  std::memcpy(&word, result, sizeof word);
  switch (e.result) {
    case kByte: numeric = double(uint8_t(word)); break;
    case kShort: numeric = double(int16_t(word)); break;
    case kFloat: {
      float f;
      std::memcpy(&f, result, 4);
      numeric = double(f);
      break;
    }
    case kDouble: std::memcpy(&numeric, result, 8); break;
    case kText:
    case kWide: {
      // The routine's string becomes the reply's second item; no string reads as an empty one.
      void* at;
      std::memcpy(&at, result, sizeof at);
      std::string text;
      std::u16string wide;
      if (at && !trapped([&] {
            if (e.result == kText)
              text = std::string(static_cast<const char*>(at), rawLength(static_cast<const char*>(at)));
            else wide = rawWide(static_cast<const char16_t*>(at));
          }))
        return c.rc = kRcResource, 0;
      c.numericItem = e.result == kText ? NewStringCdr(text) : NewWideStringCdr(wide);
      numeric = 0;
      break;
    }
    default: numeric = double(int32_t(word)); break;
  }
  bool anyRef = false;
  for (const Argument& a : args) anyRef |= a.byRef;
  if (anyRef) {
    std::vector<Cdr> backs(n);
    std::vector<const CdrHeader*> items{c.item(0)};
    for (uint32_t i = 0; i < n; ++i) {
      if (args[i].byRef) backs[i] = valueBack(args[i]);
      items.push_back(args[i].byRef ? backs[i].head() : c.item(i + 1));
    }
    c.result = NewNestedCdr(items);
  }
  return numeric;
}

}  // namespace

int32_t AplLoadService(ApiCall& c) {
  uint32_t n = c.items();
  if (n < 3 || n > 5) return c.rc = kRcCount, 0;
  if (!nativeCallsAllowed(c.var)) return c.rc = kRcValue, 0;
  std::vector<const CdrHeader*> names;
  if ((c.rc = entryNames(c.item(1), &names)) != kOk) return 0;
  if (n > 3 && names.size() != 1) return c.rc = kRcValue, 0;
  const CdrHeader* types = n > 3 ? c.item(3) : nullptr;
  const CdrHeader* kind = n > 4 ? c.item(4) : nullptr;
  std::vector<std::string> bound;
  for (const CdrHeader* name : names) {
    int32_t numeric = bindEntry(c, c.frame, name, c.item(2), types, kind);
    if (numeric || c.rc) {
      for (const std::string& b : bound) RemoveLeaf(c.frame, b.c_str(), freeEntry, kServiceTree);
      return numeric;
    }
    std::string s;
    CdrToString(name, &s);
    bound.push_back(s);
  }
  return 0;
}

int32_t AplFreeService(ApiCall& c) {
  if (c.items() != 2) return c.rc = kRcCount, 0;
  std::vector<const CdrHeader*> names;
  if ((c.rc = entryNames(c.item(1), &names)) != kOk) return 0;
  for (const CdrHeader* name : names) {
    std::string s;
    if ((c.rc = CdrToString(name, &s)) != kOk) return 0;
    if (RemoveLeaf(c.frame, s.c_str(), freeEntry, kServiceTree) != 0) return 1;
  }
  return 0;
}

int32_t AplStrLen(ApiCall& c) {
  if (c.items() != 2) return c.rc = kRcCount, 0;
  if (!nativeCallsAllowed(c.var)) return c.rc = kRcValue, 0;
  char* p = nullptr;
  if ((c.rc = readAddress(c.item(1), &p)) != kOk) return 0;
  size_t length = 0;
  if (!trapped([&] { length = rawLength(p); })) return c.rc = kRcResource, 0;
  return int32_t(length);
}

int32_t AplCopyMem(ApiCall& c) {
  if (c.items() != 4) return c.rc = kRcCount, 0;
  if (!nativeCallsAllowed(c.var)) return c.rc = kRcValue, 0;
  int32_t length;
  if ((c.rc = CdrToInteger(c.item(3), &length)) != kOk) return 0;
  if (length < 0) return c.rc = kRcValue, 0;
  // A one-byte character vector stands for its own characters; anything else is an address.
  Cdr request = CopyCdr(c.request);
  auto side = [&](uint32_t i, char** at) -> int {
    CdrHeader* item = CdrSub(request.head(), i);
    if (item->type == CDR_CHAR1 && item->rank <= 1) {
      if (item->count < uint32_t(length)) return 1;
      *at = static_cast<char*>(CdrData(item));
      return 0;
    }
    return (c.rc = readAddress(item, at)) != kOk ? 1 : 0;
  };
  char *to = nullptr, *from = nullptr;
  if (side(1, &to) || side(2, &from)) return c.rc ? 0 : 1;
  if (!trapped([&] { rawCopy(to, from, size_t(length)); })) return 1;
  c.result = std::move(request);
  return 0;
}

void* FindServiceEntry(HWND frame, const std::string& name) {
  PropLeaf* leaf = FindLeaf(frame, name.c_str(), kServiceTree);
  return leaf ? reinterpret_cast<void*>(leaf->data) : nullptr;
}

double CallService(ApiCall& c, void* entry) {
  if (!nativeCallsAllowed(c.var)) return c.rc = kRcValue, 0;
  return callService(c, *reinterpret_cast<ServiceEntry*>(entry));
}

void FellServiceTree(HWND frame) { FellTree(frame, freeEntry, kServiceTree); }

}  // namespace p145
