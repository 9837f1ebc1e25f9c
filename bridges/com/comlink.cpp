// The external function COM: creating, connecting to, driving, querying and releasing
// automation objects, their events (HANDLERS, WAIT) and the VARIANT conversions both ways.
// Objects reach APL as numbers of the environment's handle table, which counts the references
// the APL program owns: a number that is not in the table is never taken for an interface, and
// RELEASE of a number the program does not own fails. Every VARIANT built for a call owns what
// it holds and is cleared after the call; the environment's references go at expunge. The same
// conversions serve the automation interface, whose client starts an interpreter of its own.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#include <kalo/comkit.h>
#include <kalo/piheld.h>
#include <kalo/utf8.h>
#include <kalo/winlayer.h>

#include "comlink.h"

// Every APL request enters through COM, which makes, uses or ends an environment by the block's
// code. A call runs from Call to RunCall and its helpers, which reach the interpreter through Ws
// and objects through IDispatch; a failure is thrown as Failure and becomes a return code at the
// edge. FromVariant and ToVariant carry values across and share the handle table with the
// subcommands. EventSink queues what sources fire under gQueueLock, and WAIT or a GUI processor
// takes it out. The functions from StartKalo on reuse the conversions over an InterfaceContext,
// which StopKalo ends.
#define COMLINK_EXPORT extern "C" __attribute__((visibility("default")))

// One event an object fired, queued for WAIT or posted to a GUI processor. Its first word is 1,
// so that it can stand beside the GUI processor's own records on its message stack.
struct QueuedEvent {
  uint32_t kind = 1;
  IDispatch* source = nullptr;   // one reference
  std::vector<uint8_t> handler;  // the handler value's CDR
  std::vector<VARIANT> args;     // COM's order: last argument first; named ones in front
  std::vector<DISPID> named;
  std::vector<std::u16string> names;  // the event's name, then its parameters'
  int32_t time = 0;
  QueuedEvent() = default;
  QueuedEvent(const QueuedEvent&) = delete;
  QueuedEvent& operator=(const QueuedEvent&) = delete;
  // The arguments are copies made with VariantCopyInd and the source has its own reference, so
  // deleting a record gives back what it holds even when the sink that made it is gone.
  ~QueuedEvent() {
    for (VARIANT& v : args) VariantClear(&v);
    if (source) source->Release();
  }
};

namespace comlink {
namespace {

// These numbers go to the interpreter in PI_ARRAYSPACE and PI_CONVERT and come back in an object's
// type field. The code below relies on the layouts that go with them: XB packs bits from the top
// of each byte, XMX is two doubles, XAPV holds a start and a step, and XPTR holds four-byte
// indexes of other objects.
enum ObjType : uint8_t { XB = 0, XI = 1, XF = 2, XMX = 3, XC = 4, XCL = 5, XAPV = 6, XPTR = 7 };
// The values are the block's own return codes, and event types are computed from them: Trapped and
// EventType take 8 to 13 as class 5 with code minus 7, so kDomain (11) becomes 5 4. With kMessage
// the event type and message travel in the block's three words instead.
enum Rc { kOk = 0, kInterrupt = 1, kSystem = 2, kLimit = 4, kRank = 9, kLength = 10, kDomain = 11, kMessage = 99 };
enum Reason { kUnavailable = 5, kStorage = 7 };

constexpr int32_t kHandleBase = 1000000;  // handles count up from here, clear of ordinary numbers
// This code and the three after it are stored as the scode of an ERROR VARIANT when a value cannot
// be converted or a context is not valid. They are not return codes of the block.
constexpr HRESULT kNoVariantForm = 1804;
constexpr HRESULT kConversionFailed = 13;
constexpr HRESULT kBadLocator = 87;
constexpr HRESULT kNoStorage = 14;
constexpr int kMaxNames = 64;  // parameters named in a prototype
// Posted by EventSink::Invoke to the event frame, with the queued event's address in WPARAM.
constexpr UINT kComEventMessage = 0x1010;

// A failure of the call: the block's return code and reason (words already set for 99).
struct Failure {
  int code;
  int reason;
};
// Being noreturn, it can end a function that has a result, as in ItemNumber's default case and at
// the end of RunCall. The exception is caught before the exported C functions return.
[[noreturn]] void Fail(int code, int reason = 0) { throw Failure{code, reason}; }

using Obj = PiObject;

// A whole number within 32 bits.
bool Whole32(double d, int32_t* out) {
  // The range is tested before the cast, because converting a double outside the integer's range
  // is undefined. Writing the test as a negated "in range" also turns NaN away. So 3.0 gives 3,
  // while 3.5 and 2147483648.0 are refused and leave out untouched.
  if (!(d >= -2147483648.0 && d <= 2147483647.0) || d != double(int64_t(d))) return false;
  *out = int32_t(d);
  return true;
}

// Copied with memcpy, so an element can be read at an address that is not aligned for a 32-bit
// integer; Put32 is the matching store.
int32_t Get32(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}
void Put32(uint8_t* p, int32_t v) { memcpy(p, &v, 4); }

using Event = ::QueuedEvent;
class EventSink;

// ---- The environment -------------------------------------------------------------------------

struct Handle {
  IUnknown* object;
  int32_t refs;  // references the APL program owns
};

// One environment belongs to one association and is found through the block's instance word. The
// handle table is used by the calls themselves, while the queue is also filled by sinks and is
// touched under gQueueLock. The same structure sits inside InterfaceContext, where the conversions
// need its handle table and locale.
struct Env {
  char eye[8] = {'K', 'A', 'L', 'O', ' ', 'C', 'O', 'M'};
  LCID locale = LOCALE_USER_DEFAULT;
  int32_t number = 0;
  std::map<int32_t, Handle> handles;
  int32_t nextHandle = kHandleBase + 1;
  std::vector<EventSink*> sinks;  // the object table: connected sinks
  std::deque<Event*> queue;       // oldest first; with an event window, those posted to it
  std::condition_variable arrived;
  // Set for the length of RunWait, because the AP1 events it lets run can lead to another WAIT on
  // the same environment.
  bool waiting = false;
  // A GUI processor's frame that takes the events as WM_COMEVENT; 0 while WAIT takes them.
  uint32_t eventFrame = 0;
};

// Guards every environment's queue and the sinks' view of their environment.
std::mutex gQueueLock;
int32_t gEnvCount = 0;

bool IsEnv(uintptr_t p) { return p && memcmp(reinterpret_cast<Env*>(p)->eye, "KALO COM", 8) == 0; }

// A new handle for one reference the program now owns (taken over from the caller).
int32_t Own(Env* env, IUnknown* u) {
  // An object already listed under the same pointer keeps its number. The reference handed in is
  // kept even then, so refs stays equal to the COM references held through this entry; RELEASE
  // gives them back one at a time, and Terminate and StopKalo release that many at once.
  for (auto& [h, e] : env->handles)
    if (e.object == u) {
      ++e.refs;
      return h;
    }
  int32_t h = env->nextHandle;
  // Numbers are not used again while the program may still hold an old one.
  do {
    // The search runs ahead for the next free number, and the swap then hands out the one found
    // free last time. At first h is 1000001, the loop stops at 1000002, and after the swap 1000001
    // is returned with 1000002 kept for next time. The step from INT32_MAX goes back to the start
    // of the range instead of overflowing.
    h = h == INT32_MAX ? kHandleBase + 1 : h + 1;
  } while (env->handles.count(h));
  std::swap(h, env->nextHandle);
  env->handles[h] = {u, 1};
  return h;
}

// The interface of a live handle (no reference added), or null.
IUnknown* Lookup(Env* env, int64_t h) {
  // The search uses the number cut to 32 bits, so the comparison with the full value afterwards is
  // what stops a larger number from matching a handle by its low bits.
  auto it = env->handles.find(int32_t(h));
  return (h == int32_t(h) && it != env->handles.end()) ? it->second.object : nullptr;
}

// ---- Requests --------------------------------------------------------------------------------

class Ws {
 public:
  Ws(PiBlock* b, Env* env) : b_(b), env_(env) {}
  PiBlock* block() { return b_; }
  Env* env() { return env_; }

  // The words go in and come back through the references, and the block keeps the answer as well,
  // so the next request overwrites what an earlier one left there. A block without a service
  // answers kSystem. The return code is 0 on success, and a failure is left to the caller, unlike
  // in Req.
  int Raw(int code, intptr_t& w1, intptr_t& w2, intptr_t& w3) {
    b_->code = int16_t(code);
    b_->reason = 0;
    b_->word1 = w1;
    b_->word2 = w2;
    b_->word3 = w3;
    if (b_->service) b_->service(b_);
    else b_->code = kSystem;
    w1 = b_->word1;
    w2 = b_->word2;
    w3 = b_->word3;
    return b_->code;
  }
  // A request whose failure fails the call.
  void Req(int code, intptr_t& w1, intptr_t& w2, intptr_t& w3) {
    if (Raw(code, w1, w2, w3)) Fail(b_->code, b_->reason);
  }
  // Callers ask for the address again after requests that allocate or convert, instead of keeping
  // the pointer across them. New code that holds an Obj pointer should follow the same pattern.
  Obj* Address(int32_t ri) {
    intptr_t w1 = ri, w2 = 0, w3 = 0;
    Req(PI_ADDRESS, w1, w2, w3);
    return reinterpret_cast<Obj*>(w2);
  }
  int32_t Alloc(int64_t count, int rank, int type) {
    intptr_t w1 = intptr_t(count), w2 = rank, w3 = type;
    Req(PI_ARRAYSPACE, w1, w2, w3);
    return int32_t(w1);
  }
  void Free(int32_t ri) { kalo::PiFreeKeeping(b_, ri); }
  int32_t Convert(int32_t ri, int type) {
    intptr_t w1 = ri, w2 = type, w3 = 0;
    Req(PI_CONVERT, w1, w2, w3);
    return int32_t(w1);
  }
  void Normalize(int32_t ri) {
    intptr_t w1 = ri, w2 = 0, w3 = 0;
    Req(PI_NORMALIZE, w1, w2, w3);
  }
  int32_t CdrIn(const std::vector<uint8_t>& cdr) {
    intptr_t w1 = 0, w2 = reinterpret_cast<intptr_t>(cdr.data()), w3 = 0;
    Req(PI_CDRIN, w1, w2, w3);
    return int32_t(w1);
  }
  std::vector<uint8_t> CdrOut(int32_t ri) {
    // The first word of the buffer tells the interpreter its size. The first request offers a size
    // of zero to learn the length needed, which comes back either in the probe's second word or in
    // word2; the second request fills a buffer of that length.
    uint32_t probe[4] = {0, 0, 0, 0};
    intptr_t w1 = ri, w2 = reinterpret_cast<intptr_t>(probe), w3 = 0;
    Req(PI_CDROUT, w1, w2, w3);
    size_t need = size_t(w2 == reinterpret_cast<intptr_t>(probe) ? probe[1] : uint32_t(w2));
    // The buffer has at least 16 bytes, the size of the probe, so its header fits even if a
    // smaller length is reported.
    std::vector<uint8_t> out(need < 16 ? 16 : need);
    uint32_t size = uint32_t(out.size());
    memcpy(out.data(), &size, 4);
    w1 = ri;
    w2 = reinterpret_cast<intptr_t>(out.data());
    w3 = 0;
    Req(PI_CDROUT, w1, w2, w3);
    return out;
  }
  int32_t Int(int64_t v) {
    int32_t ri = Alloc(1, 0, XI);
    Put32(Address(ri)->data(), int32_t(v));
    return ri;
  }
  int32_t Real(double v) {
    int32_t ri = Alloc(1, 0, XF);
    memcpy(Address(ri)->data(), &v, 8);
    return ri;
  }
  // A four-byte character vector of UTF-16 units.
  int32_t Text4(const std::u16string& s) {
    int32_t ri = Alloc(int64_t(s.size()), 1, XCL);
    uint8_t* d = Address(ri)->data();
    for (size_t i = 0; i < s.size(); ++i) Put32(d + 4 * i, int32_t(s[i]));
    return ri;
  }
  // Text as one-byte characters when the code page holds it, else four-byte.
  int32_t Text(const std::u16string& s) {
    // The four-byte form is made first, and the interpreter is asked to narrow it. PI_CONVERT
    // makes a new object, so after a success the wide one is freed, and after a failure it is
    // itself the answer.
    int32_t wide = Text4(s);
    intptr_t w1 = wide, w2 = XC, w3 = 0;
    if (Raw(PI_CONVERT, w1, w2, w3) != 0) {
      // A refused conversion is an expected outcome here, so the code it left is wiped; otherwise
      // VariantToLocator or another reader of the block could take it for a failure of the call.
      b_->code = 0;
      return wide;
    }
    Free(wide);
    return int32_t(w1);
  }
  // A nested array of the items (which it takes over).
  int32_t Nested(const std::vector<int32_t>& items, const std::vector<int32_t>& dims) {
    // The items are guarded while the array is allocated, so a failure there frees them. Each is
    // let go from the guard as its index is stored, since the array owns it from then on. Callers
    // therefore drop their own guards just before calling.
    kalo::PiHeld held(b_);
    for (int32_t i : items) held.add(i);
    int32_t ri = Alloc(int64_t(items.size()), int(dims.size()), XPTR);
    Obj* o = Address(ri);
    for (size_t d = 0; d < dims.size(); ++d) o->dims()[d] = dims[d];
    for (size_t i = 0; i < items.size(); ++i) Put32(o->data() + 4 * i, held.keep(items[i]));
    return ri;
  }
  // The UTF-16 units of a character item (rank at most 1, at least one element).
  std::u16string ItemText(int32_t ri, bool allowEmpty = false) {
    Obj* o = Address(ri);
    // The order of the tests decides which error the program sees: a character matrix is a rank
    // error and an empty vector a length error, both before the type is looked at.
    if (o->rank > 1) Fail(kRank);
    if (o->nelm == 0 && !allowEmpty) Fail(kLength);
    if (o->type != XC && o->type != XCL) Fail(kDomain);
    return Units(ri);
  }
  std::u16string Units(int32_t ri) {
    Obj* o = Address(ri);
    size_t n = size_t(o->nelm);
    std::u16string out(n, u'\0');
    // An empty text returns before the request, so no conversion is asked for with a length of
    // zero. Otherwise one UTF-16 unit is written for each element, whether the source has one or
    // four bytes per character.
    if (!n) return out;
    intptr_t w1 = reinterpret_cast<intptr_t>(o->data()), w2 = reinterpret_cast<intptr_t>(out.data()), w3 = intptr_t(n);
    Req(o->type == XC ? PI_C1TOC2 : PI_C4TOC2, w1, w2, w3);
    return out;
  }
  // A number item of one element, integral within 32 bits.
  int32_t ItemInteger(int32_t ri) {
    double d = ItemNumber(ri);
    int32_t v = 0;
    if (!Whole32(d, &v)) Fail(kDomain);
    return v;
  }
  double ItemNumber(int32_t ri) {
    Obj* o = Address(ri);
    if (o->nelm != 1) Fail(kLength);
    const uint8_t* p = o->data();
    switch (o->type) {
      // A single boolean is the top bit of its byte.
      case XB: return (p[0] & 0x80) ? 1 : 0;
      case XI:
      // With one element, an XAPV is just its start value, so it can be read like an integer; the
      // step after it does not matter.
      case XAPV: return Get32(p);
      case XF: {
        double d;
        memcpy(&d, p, 8);
        return d;
      }
      case XMX: {
        double d[2];
        memcpy(d, p, 16);
        if (d[1] != 0) Fail(kDomain);
        return d[0];
      }
      default: Fail(kDomain);
    }
  }
  // The items of a nested vector.
  std::vector<int32_t> Items(int32_t ri) {
    Obj* o = Address(ri);
    std::vector<int32_t> v(size_t(o->nelm));
    for (size_t i = 0; i < v.size(); ++i) v[i] = Get32(o->data() + 4 * i);
    return v;
  }

 private:
  PiBlock* b_;
  Env* env_;
};

// ---- Automation failures ---------------------------------------------------------------------

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string FromBstr(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }

// Ends the call with the status's message (event type 1 5) when it is a failure.
void ComFailure(Ws& ws, HRESULT status, EXCEPINFO* e = nullptr) {
  std::u16string text;
  // An exception raised by the object is described by its own text when it supplied one, and
  // otherwise by the text for its scode. Other statuses get the text for the status itself.
  if (status == DISP_E_EXCEPTION && e) {
    if (e->bstrDescription && SysStringLen(e->bstrDescription)) {
      char head[64];
      snprintf(head, sizeof head, "Exception occurred. scode: %08x Description: ", uint32_t(e->scode));
      text = Wide(head) + FromBstr(e->bstrDescription);
    } else {
      BSTR t = ComkitStatusText(e->scode);
      text = FromBstr(t);
      SysFreeString(t);
    }
  } else {
    BSTR t = ComkitStatusText(status);
    text = FromBstr(t);
    SysFreeString(t);
  }
  // The strings of an EXCEPINFO belong to the caller of Invoke, so they are freed here once the
  // text has been copied. Zeroing the record leaves no stale pointers in the caller's variable.
  if (e) {
    SysFreeString(e->bstrSource);
    SysFreeString(e->bstrDescription);
    SysFreeString(e->bstrHelpFile);
    memset(e, 0, sizeof *e);
  }
  char code[64];
  // Without a text there is nothing to put in a message object, so the code goes to stderr and the
  // call fails with the plain pair 4 and 5, which Trapped also reports as event type 1 5.
  if (text.empty()) {
    fprintf(stderr, "SYSTEM LIMIT: COM error code: %08x\n", uint32_t(status));
    Fail(kLimit, kUnavailable);
  }
  snprintf(code, sizeof code, "SYSTEM LIMIT: COM error code: %08x Message: ", uint32_t(status));
  // The message object is made before the words are set, because making it is itself a request
  // that overwrites them. Fail(kMessage) then leaves the three words for Call or Trapped to pass
  // on.
  int32_t msg = ws.Text4(Wide(code) + text);
  PiBlock* b = ws.block();
  b->word1 = msg;
  b->word2 = 1;
  b->word3 = 5;
  Fail(kMessage);
}

void Check(Ws& ws, HRESULT h, EXCEPINFO* e = nullptr) {
  if (FAILED(h)) ComFailure(ws, h, e);
}

// ---- VARIANT to APL ------------------------------------------------------------------------

// The ravel position's SAFEARRAY indexes, last dimension first as COM takes them.
void IndexesOf(size_t pos, int rank, const int32_t* extents, const LONG* lower, LONG* out) {
  // Peels off the last APL dimension first. For extents 2 3 with lower bounds 0 and position 5: 5
  // mod 3 gives 2 for out[0] and leaves 1, and 1 mod 2 gives 1 for out[1]. That is row 1, column
  // 2, counted from 0. An extent of 0 is guarded against division and yields the lower bound.
  for (int d = rank - 1; d >= 0; --d) {
    size_t e = size_t(extents[d]);
    out[rank - 1 - d] = LONG(lower[d] + LONG(e ? pos % e : 0));
    pos = e ? pos / e : 0;
  }
}

int32_t FromVariant(Ws& ws, const VARIANT* v);

// Answers through i when the type fits a 32-bit APL integer and through d when it may not, with
// real telling which. Unsigned 32-bit and 64-bit types therefore become floating point, where
// 64-bit values beyond 2 to the 53rd lose low digits. False means the type is not a number.
bool ScalarNumber(VARTYPE vt, const void* p, int64_t* i, double* d, bool* real) {
  *real = false;
  switch (vt) {
    case VT_I2: *i = *static_cast<const SHORT*>(p); return true;
    // VARIANT_TRUE is stored as -1, so a true value reaches APL as -1 and not 1.
    case VT_BOOL: *i = *static_cast<const VARIANT_BOOL*>(p); return true;
    // For the byte 0xFF, the exclusive or gives 0x7F, which is 127, and subtracting 128 gives -1.
    case VT_I1: *i = int64_t(*static_cast<const BYTE*>(p) ^ 0x80) - 0x80; return true;  // sign-extended
    case VT_UI1: *i = *static_cast<const BYTE*>(p); return true;
    case VT_UI2: *i = *static_cast<const USHORT*>(p); return true;
    case VT_I4:
    case VT_INT:
    case VT_ERROR: *i = *static_cast<const LONG*>(p); return true;
    default: break;
  }
  *real = true;
  switch (vt) {
    case VT_R4: *d = double(*static_cast<const float*>(p)); return true;
    case VT_R8:
    case VT_DATE: *d = *static_cast<const double*>(p); return true;
    // Currency is a 64-bit count of ten-thousandths, so a stored 12345 becomes 1.2345.
    case VT_CY: *d = double(static_cast<const CY*>(p)->int64) / 10000.0; return true;
    case VT_UI4:
    case VT_UINT: *d = double(*static_cast<const ULONG*>(p)); return true;
    case VT_I8: *d = double(*static_cast<const LONGLONG*>(p)); return true;
    case VT_UI8: *d = double(*static_cast<const ULONGLONG*>(p)); return true;
    default: return false;
  }
}

// Here p points at the string pointer, not at the characters. A BSTR is taken by its stored
// length, so embedded nulls survive, while the other two kinds end at their first null. A null
// pointer gives empty text.
std::u16string TextOf(VARTYPE vt, const void* p) {
  if (vt == VT_LPSTR) {
    const char* s = *static_cast<char* const*>(p);
    return s ? Wide(s) : std::u16string();
  }
  const OLECHAR* s = *static_cast<OLECHAR* const*>(p);
  if (!s) return {};
  if (vt == VT_BSTR) return std::u16string(s, SysStringLen(const_cast<BSTR>(s)));
  return std::u16string(s);
}

void Refused(VARTYPE vt) {
  fprintf(stderr, "VariantToLocator encountered unsupported type of data.\nVarType: %u %s %s %s\n",
          unsigned(vt & VT_TYPEMASK), (vt & VT_BYREF) ? "ByRef" : "", (vt & VT_ARRAY) ? "Array" : "",
          (vt & VT_VECTOR) ? "Vector" : "");
  Fail(kDomain);
}

// The VARIANT keeps its own reference and is cleared later, so the handle table needs an extra
// one. A null interface becomes the number 0, which lies below the range handles are taken from.
int32_t InterfaceNumber(Ws& ws, IUnknown* u) {
  if (!u) return ws.Int(0);
  u->AddRef();
  return ws.Int(Own(ws.env(), u));
}

// The element type decides the APL form before the array is touched: strings and VARIANTs make a
// nested array, small integers and interfaces an integer one, and wider numbers a floating-point
// one. The element type is tested before the array pointer, so an unsupported type is reported as
// such even when the pointer is null.
int32_t ArrayFromVariant(Ws& ws, const VARIANT* v) {
  VARTYPE et = VARTYPE(v->vt & VT_TYPEMASK);
  SAFEARRAY* sa = (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
  bool nested =
      et == VT_EMPTY || et == VT_NULL || et == VT_BSTR || et == VT_LPSTR || et == VT_LPWSTR || et == VT_VARIANT;
  bool integer = et == VT_I2 || et == VT_BOOL || et == VT_I1 || et == VT_UI1 || et == VT_UI2 || et == VT_I4 ||
                 et == VT_INT || et == VT_ERROR || et == VT_DISPATCH || et == VT_UNKNOWN;
  bool real = et == VT_R4 || et == VT_R8 || et == VT_DATE || et == VT_CY || et == VT_UI4 || et == VT_UINT ||
              et == VT_I8 || et == VT_UI8;
  if (!nested && !integer && !real) Refused(v->vt);
  if (!sa) Fail(kDomain);
  UINT rank = SafeArrayGetDim(sa);
  if (rank > UINT(kComkitMaxDims) || rank == 0) Fail(kDomain);
  int32_t extents[kComkitMaxDims];
  LONG lower[kComkitMaxDims];
  int64_t count = 1;
  for (UINT d = 0; d < rank; ++d) {
    // The starting bounds 0 and -1 describe an empty dimension. An extent is upper minus lower
    // plus one, worked in 64 bits: bounds 1 and 3 give 3, and 0 and -1 give 0. SAFEARRAY
    // dimensions are numbered from 1 in these two calls.
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(sa, d + 1, &lo);
    SafeArrayGetUBound(sa, d + 1, &hi);
    lower[d] = lo;
    extents[d] = int32_t(int64_t(hi) - lo + 1);
    count *= extents[d];
  }
  int type = nested ? XPTR : integer ? XI : XF;
  kalo::PiHeld held(ws.block());
  int32_t ri = held.add(ws.Alloc(count, int(rank), type));
  Obj* o = ws.Address(ri);
  for (UINT d = 0; d < rank; ++d) o->dims()[d] = extents[d];
  SafeArrayLock(sa);
  // The conversions in the loop can throw, so the lock is undone by a destructor and not at the
  // end of the function.
  struct Unlock {
    SAFEARRAY* a;
    ~Unlock() { SafeArrayUnlock(a); }
  } unlock{sa};
  LONG idx[kComkitMaxDims];
  for (int64_t pos = 0; pos < count; ++pos) {
    IndexesOf(size_t(pos), int(rank), extents, lower, idx);
    void* p = nullptr;
    if (FAILED(SafeArrayPtrOfIndex(sa, idx, &p))) Fail(kDomain);
    if (nested) {
      int32_t item;
      if (et == VT_VARIANT) {
        item = FromVariant(ws, static_cast<VARIANT*>(p));
      } else if (et == VT_EMPTY || et == VT_NULL) {
        item = ws.Alloc(0, 1, XC);
      } else {
        item = ws.Text4(TextOf(et, p));
      }
      Put32(ws.Address(ri)->data() + 4 * pos, item);
    } else if (et == VT_DISPATCH || et == VT_UNKNOWN) {
      IUnknown* u = *static_cast<IUnknown**>(p);
      int32_t h = 0;
      // Interfaces in an array are stored as their handle numbers, with 0 for a null one. As in
      // InterfaceNumber, the array keeps its own reference and the table gets a new one.
      if (u) {
        u->AddRef();
        h = Own(ws.env(), u);
      }
      Put32(ws.Address(ri)->data() + 4 * pos, h);
    } else {
      int64_t i = 0;
      double d = 0;
      bool isReal = false;
      ScalarNumber(et, p, &i, &d, &isReal);
      uint8_t* at = ws.Address(ri)->data();
      if (integer) {
        Put32(at + 4 * pos, int32_t(i));
      } else {
        memcpy(at + 8 * pos, &d, 8);
      }
    }
  }
  ws.Normalize(ri);
  // Normalizing can turn an array of zeros and ones into a boolean one. It is converted back so
  // that a caller gets integers whatever the values were. The array stays guarded until the
  // conversion has succeeded, and the old form is freed then.
  if (ws.Address(ri)->type == XB) {
    int32_t wide = ws.Convert(ri, XI);
    ws.Free(held.keep(ri));
    return wide;
  }
  return held.keep(ri);
}

int32_t FromVariant(Ws& ws, const VARIANT* v) {
  if (v->vt & VT_ARRAY) return ArrayFromVariant(ws, v);
  VARTYPE vt = VARTYPE(v->vt & VT_TYPEMASK);
  // By-value data starts at the same place in the union whatever its type, so the address of llVal
  // serves for each of them; by-reference data is wherever byref points. Either way p can be read
  // as a pointer to the value.
  const void* p = (v->vt & VT_BYREF) ? v->byref : &v->llVal;
  if ((v->vt & VT_BYREF) && !p) Fail(kDomain);
  if (v->vt & VT_VECTOR) Refused(v->vt);
  switch (vt) {
    case VT_EMPTY:
    // A missing value becomes an empty one-byte text, so a method that returns nothing still gives
    // the program a result.
    case VT_NULL: return ws.Alloc(0, 1, XC);
    case VT_DISPATCH:
    case VT_UNKNOWN: return InterfaceNumber(ws, *static_cast<IUnknown* const*>(p));
    case VT_BSTR:
    case VT_LPSTR:
    case VT_LPWSTR: return ws.Text(TextOf(vt, p));
    default: break;
  }
  int64_t i = 0;
  double d = 0;
  bool real = false;
  if (!ScalarNumber(vt, p, &i, &d, &real)) Refused(v->vt);
  return real ? ws.Real(d) : ws.Int(i);
}

// ---- APL to VARIANT --------------------------------------------------------------------------

void ErrorVariant(VARIANT* out, HRESULT code) {
  VariantClear(out);
  out->vt = VT_ERROR;
  out->scode = code;
}

BSTR MakeBstr(const std::u16string& s) { return SysAllocStringLen(s.data(), UINT(s.size())); }

// Fills out (cleared first); 0, or 1 with an ERROR VARIANT. Interfaces get a reference of their
// own, so every VARIANT made here is cleared the ordinary way.
int ToVariant(Ws& ws, int32_t ri, VARIANT* out) {
  VariantClear(out);
  Obj* o = ws.Address(ri);
  // An empty array of whatever type is left as VT_EMPTY and counts as success, so its shape and
  // type do not reach the object.
  if (o->nelm == 0) return 0;
  uint8_t type = o->type;
  int rank = o->rank;
  if (rank > kComkitMaxDims) return ErrorVariant(out, kConversionFailed), 1;
  if (type == XC || type == XCL) {
    // Character scalars and vectors both become one string. A character matrix has no counterpart
    // here and is refused.
    if (rank > 1) return ErrorVariant(out, kNoVariantForm), 1;
    std::u16string s = ws.Units(ri);
    out->bstrVal = MakeBstr(s);
    if (!out->bstrVal) return ErrorVariant(out, kNoStorage), 1;
    out->vt = VT_BSTR;
    return 0;
  }
  if (rank == 0) {
    const uint8_t* p = o->data();
    switch (type) {
      case XB:
      case XI:
      case XAPV: {
        int32_t v = type == XB ? ((p[0] & 0x80) ? 1 : 0) : Get32(p);
        // A scalar that equals a live handle is sent as the object, even when the program meant
        // the plain number. Handles start above one million, so small numbers are unaffected. The
        // look-up is made for integer scalars alone: a floating-point scalar, or an element of a
        // simple numeric array, goes as a number.
        if (IUnknown* u = Lookup(ws.env(), v)) {
          IDispatch* d = nullptr;
          // QueryInterface has already added the reference the VARIANT will give up when cleared.
          // The branch for an object without IDispatch adds it by hand.
          if (SUCCEEDED(u->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) {
            out->vt = VT_DISPATCH;
            out->pdispVal = d;
          } else {
            u->AddRef();
            out->vt = VT_UNKNOWN;
            out->punkVal = u;
          }
          return 0;
        }
        out->vt = VT_I4;
        out->lVal = v;
        return 0;
      }
      case XF:
        out->vt = VT_R8;
        memcpy(&out->dblVal, p, 8);
        return 0;
      case XMX: {
        double d[2];
        memcpy(d, p, 16);
        if (d[1] != 0) return ErrorVariant(out, kNoVariantForm), 1;
        out->vt = VT_R8;
        out->dblVal = d[0];
        return 0;
      }
      default: return ErrorVariant(out, kNoVariantForm), 1;
    }
  }
  int32_t extents[kComkitMaxDims];
  SAFEARRAYBOUND bounds[kComkitMaxDims];
  LONG lower[kComkitMaxDims] = {};
  for (int d = 0; d < rank; ++d) {
    extents[d] = o->dims()[d];
    bounds[d] = {ULONG(extents[d]), 0};
  }
  size_t count = size_t(o->nelm);
  kalo::PiHeld held(ws.block());
  VARTYPE et;
  int32_t source = ri;
  // Nested arrays become arrays of VARIANT and are converted item by item; numeric ones are
  // brought to 32-bit integers or doubles first, so that their elements can be copied directly.
  if (type == XPTR) {
    et = VT_VARIANT;
  } else {
    bool integer = type == XB || type == XI || type == XAPV;
    et = integer ? VT_I4 : VT_R8;
    // Complex numbers are accepted when each imaginary part is zero. The parts are checked before
    // the conversion to real, at 16 bytes per element with the imaginary part 8 bytes in.
    if (type == XMX) {
      const uint8_t* p = o->data();
      for (size_t i = 0; i < count; ++i) {
        double im;
        memcpy(&im, p + 16 * i + 8, 8);
        if (im != 0) return ErrorVariant(out, kConversionFailed), 1;
      }
    }
    // Booleans, progressions and complex numbers need a temporary object in plain form. It is held
    // by the guard and freed on leaving, while the caller's own object is left alone.
    if (type != XI && type != XF) {
      intptr_t w1 = ri, w2 = integer ? XI : XF, w3 = 0;
      if (ws.Raw(PI_CONVERT, w1, w2, w3) != 0) return ErrorVariant(out, kConversionFailed), 1;
      source = held.add(int32_t(w1));
    }
  }
  SAFEARRAY* sa = SafeArrayCreate(et, UINT(rank), bounds);
  if (!sa) return ErrorVariant(out, kNoStorage), 1;
  LONG idx[kComkitMaxDims];
  for (size_t pos = 0; pos < count; ++pos) {
    IndexesOf(pos, rank, extents, lower, idx);
    void* p = nullptr;
    if (FAILED(SafeArrayPtrOfIndex(sa, idx, &p))) {
      SafeArrayDestroy(sa);
      return ErrorVariant(out, kBadLocator), 1;
    }
    if (et == VT_VARIANT) {
      int32_t item = Get32(ws.Address(source)->data() + 4 * pos);
      // One failing item fails the whole array. Destroying the SAFEARRAY also clears the VARIANTs
      // already filled, and the caller sees kNoStorage whatever code the item itself gave.
      if (ToVariant(ws, item, static_cast<VARIANT*>(p))) {
        SafeArrayDestroy(sa);
        return ErrorVariant(out, kNoStorage), 1;
      }
    } else {
      memcpy(p, ws.Address(source)->data() + (et == VT_I4 ? 4 : 8) * pos, et == VT_I4 ? 4 : 8);
    }
  }
  out->vt = VARTYPE(VT_ARRAY | et);
  out->parray = sa;
  return 0;
}

// A VARIANT that clears itself.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  ~Var() { VariantClear(&v); }
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
};

// Owns one COM reference and gives it back on leaving the scope, which matters here because most
// helpers can throw. It cannot be copied, so the count is not given back twice.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* q) : p(q) {}
  ~Ref() {
    if (p) p->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  void reset(T* q = nullptr) {
    if (p) p->Release();
    p = q;
  }
  // Hands the reference to the caller, as when CREATE passes a new object to Own; the destructor
  // then has nothing to release.
  T* take() {
    T* q = p;
    p = nullptr;
    return q;
  }
  // Releases what is held before exposing the pointer, so one Ref can be filled again without
  // losing a reference.
  void** out() {
    reset();
    return reinterpret_cast<void**>(&p);
  }
};

// The object of an item: a live handle of this environment answering IDispatch (a reference).
IDispatch* ObjectItem(Ws& ws, int32_t ri) {
  Obj* o = ws.Address(ri);
  // Of the number types, a complex number is not accepted as a handle. A floating-point value is,
  // provided it is whole and within 32 bits.
  if (o->nelm != 1 || (o->type != XB && o->type != XI && o->type != XAPV && o->type != XF)) Fail(kDomain);
  double d = ws.ItemNumber(ri);
  int32_t h = 0;
  IUnknown* u = Whole32(d, &h) ? Lookup(ws.env(), h) : nullptr;
  if (!u) Fail(kDomain);
  IDispatch* disp = nullptr;
  if (FAILED(u->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)))) Fail(kLimit, kUnavailable);
  return disp;
}

// ---- Member access ---------------------------------------------------------------------------

DISPID IdOf(Ws& ws, IDispatch* d, const std::u16string& name) {
  // GetIDsOfNames takes pointers to writable text, so a copy is passed instead of the caller's
  // constant string.
  std::u16string n = name;
  LPOLESTR names[1] = {n.data()};
  DISPID id = DISPID_UNKNOWN;
  Check(ws, d->GetIDsOfNames(IID_NULL, names, 1, ws.env()->locale, &id));
  return id;
}

void ClearAll(std::vector<VARIANT>& v) {
  for (VARIANT& x : v) VariantClear(&x);
}

// One argument VARIANT per element of an index argument, last element first.
void IndexArguments(Ws& ws, int32_t ri, std::vector<VARIANT>& args) {
  Obj* o = ws.Address(ri);
  if (o->rank > 1) Fail(kRank);
  if (o->nelm == 0) Fail(kLength);
  size_t n = size_t(o->nelm);
  args.resize(n);
  for (VARIANT& v : args) VariantInit(&v);
  for (size_t k = 0; k < n; ++k) {
    // COM wants the last argument first. With two indexes, element 0 goes to args[1] and element 1
    // to args[0].
    VARIANT& v = args[n - 1 - k];
    // The address is fetched on each pass because converting the element before may have made
    // requests of its own.
    o = ws.Address(ri);
    const uint8_t* p = o->data();
    switch (o->type) {
      case XB:
        v.vt = VT_I4;
        // Bits are counted from the top of each byte. Element 10 is in byte 1, shifted right by 7
        // - 2 = 5.
        v.lVal = (p[k / 8] >> (7 - k % 8)) & 1;
        break;
      case XI:
        v.vt = VT_I4;
        v.lVal = Get32(p + 4 * k);
        break;
      case XAPV:
        v.vt = VT_I4;
        // A progression keeps a start and a step instead of its elements. With 5 and 2 stored,
        // element 3 is 5 + 3 × 2 = 11.
        v.lVal = Get32(p) + int32_t(k) * Get32(p + 4);
        break;
      case XF:
        v.vt = VT_R8;
        memcpy(&v.dblVal, p + 8 * k, 8);
        break;
      case XMX: {
        double d[2];
        memcpy(d, p + 16 * k, 16);
        if (d[1] != 0) Fail(kDomain);
        v.vt = VT_R8;
        v.dblVal = d[0];
        break;
      }
      case XC:
      case XCL: {
        // In a character vector each character is an index of its own and becomes a one-character
        // string. To pass a longer string as an index, the program has to enclose it in a nested
        // vector, which the default case handles.
        std::u16string all = ws.Units(ri);
        v.bstrVal = MakeBstr(all.substr(k, 1));
        v.vt = VT_BSTR;
        break;
      }
      default: ToVariant(ws, Get32(p + 4 * k), &v); break;
    }
  }
}

// Reads (value 0) or sets one property; the result in out.
void AccessProperty(Ws& ws, IDispatch* d, const std::u16string& name, int32_t index, int32_t value, VARIANT* out) {
  DISPID id = IdOf(ws, d, name);
  std::vector<VARIANT> args;
  // Set up before the arguments are made, so VARIANTs already filled are cleared if a later one
  // fails or Invoke does.
  struct Clear {
    std::vector<VARIANT>& a;
    ~Clear() { ClearAll(a); }
  } clear{args};
  if (index) IndexArguments(ws, index, args);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS p{nullptr, nullptr, 0, 0};
  // A read is sent as both a property get and a method call, for servers that expose a
  // parameterised property as a method.
  WORD flags = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
  if (value) {
    // In a property put the new value is the named argument DISPID_PROPERTYPUT. Named arguments
    // stand first, so it goes in front of the reversed indexes.
    args.insert(args.begin(), VARIANT{});
    VariantInit(&args[0]);
    ToVariant(ws, value, &args[0]);
    p.rgdispidNamedArgs = &put;
    p.cNamedArgs = 1;
    flags = DISPATCH_PROPERTYPUT;
  }
  p.rgvarg = args.empty() ? nullptr : args.data();
  p.cArgs = UINT(args.size());
  EXCEPINFO e{};
  Check(ws, d->Invoke(id, IID_NULL, ws.env()->locale, flags, &p, out, &e, nullptr), &e);
}

void InvokeEvaluate(Ws& ws, IDispatch* d, const std::u16string& text, VARIANT* out) {
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BSTR;
  arg.bstrVal = MakeBstr(text);
  DISPPARAMS p{&arg, nullptr, 1, 0};
  EXCEPINFO e{};
  HRESULT h = d->Invoke(DISPID_EVALUATE, IID_NULL, ws.env()->locale, DISPATCH_METHOD, &p, out, &e, nullptr);
  // Cleared before the status is checked, since Check throws on failure and the argument has no
  // destructor.
  VariantClear(&arg);
  Check(ws, h, &e);
}

// Arrays carry the VT_ARRAY bit and lie far above this range, and VT_EMPTY lies below it. A
// by-reference argument that is an array or empty therefore ends in kDomain.
bool ByReferenceAllowed(VARTYPE vt) { return vt >= 2 && vt <= 23 && vt != 15 && vt != VT_I8; }

// Invokes a method with the argument items; with "=" arguments the answer is a SAFEARRAY of
// the result and their final values.
void InvokeMethod(Ws& ws, IDispatch* d, std::u16string name, const std::vector<int32_t>& items, VARIANT* out) {
  // A name ending in [] announces that each argument is a pair of a marker and a value. Without it
  // the items are plain values, and the first branch sends them in reverse order.
  bool marked = name.size() >= 2 && name.compare(name.size() - 2, 2, u"[]") == 0;
  size_t n = items.size();
  std::vector<VARIANT> args(n), refs(n);
  for (size_t i = 0; i < n; ++i) VariantInit(&args[i]), VariantInit(&refs[i]);
  // A by-reference slot in args points into refs and owns nothing, so clearing it too would be
  // wrong; refs owns that value, including a string the method has replaced.
  struct Clear {
    std::vector<VARIANT>& a;
    std::vector<VARIANT>& r;
    ~Clear() {
      for (VARIANT& x : a)
        if (!(x.vt & VT_BYREF)) VariantClear(&x);
      ClearAll(r);
    }
  } clear{args, refs};
  if (!marked) {
    DISPID id = IdOf(ws, d, name);
    for (size_t i = 0; i < n; ++i) ToVariant(ws, items[i], &args[n - 1 - i]);
    DISPPARAMS p{n ? args.data() : nullptr, nullptr, UINT(n), 0};
    EXCEPINFO e{};
    Check(ws, d->Invoke(id, IID_NULL, ws.env()->locale, DISPATCH_METHOD, &p, out, &e, nullptr), &e);
    return;
  }
  name.resize(name.size() - 2);
  struct Arg {
    bool byref = false, returned = false;
    std::u16string name;
    int32_t value = 0;
  };
  std::vector<Arg> parsed(n);
  bool namedSeen = false;
  size_t nnamed = 0;
  for (size_t i = 0; i < n; ++i) {
    Obj* o = ws.Address(items[i]);
    // With this order of tests a nested item of the wrong rank or a simple non-vector is a rank
    // error, a vector without two elements a length error, and a simple pair a domain error.
    if (o->type != XPTR && o->rank != 1) Fail(kRank);
    if (o->rank != 1) Fail(kRank);
    if (o->nelm != 2) Fail(kLength);
    if (o->type != XPTR) Fail(kDomain);
    std::vector<int32_t> pair = ws.Items(items[i]);
    std::u16string marker = ws.ItemText(pair[0], true);
    size_t k = 0;
    // Up to two marker characters come before the name: * passes the value by reference, = returns
    // its final value. So "*=Count" sets both and leaves the name Count, "=" marks an unnamed
    // argument, and an empty marker means a plain positional one.
    while (k < 2 && k < marker.size() && (marker[k] == u'*' || marker[k] == u'=')) {
      (marker[k] == u'*' ? parsed[i].byref : parsed[i].returned) = true;
      ++k;
    }
    parsed[i].name = marker.substr(k);
    parsed[i].value = pair[1];
    if (!parsed[i].name.empty()) {
      namedSeen = true;
      ++nnamed;
    } else if (namedSeen) {
      // Positional arguments must come before named ones, as the slots are dealt out on that
      // assumption.
      Fail(kDomain);
    }
  }
  // One look-up for the method and every argument name.
  std::vector<std::u16string> texts{name};
  for (const Arg& a : parsed)
    if (!a.name.empty()) texts.push_back(a.name);
  std::vector<LPOLESTR> names;
  names.reserve(texts.size());
  for (std::u16string& t : texts) names.push_back(t.data());
  std::vector<DISPID> ids(names.size());
  Check(ws, d->GetIDsOfNames(IID_NULL, names.data(), UINT(names.size()), ws.env()->locale, ids.data()));
  // Named arguments at the front in their order; unnamed ones from the back.
  std::vector<DISPID> namedIds;
  std::vector<size_t> slotOf(n);
  // With two positional arguments and then a named one, n is 3: the positional ones get slots 2
  // and 1 and the named one slot 0. That gives COM's reversed order with the named arguments in
  // front, and the two counters meet once all are placed.
  size_t front = 0, back = n;
  for (size_t i = 0; i < n; ++i) {
    if (!parsed[i].name.empty()) {
      slotOf[i] = front++;
      // The method's own DISPID is ids[0], so the k-th named argument, counted from 0, has ids[1 +
      // k]. The size is read before the push, which keeps the two lists in step.
      namedIds.push_back(ids[1 + namedIds.size()]);
    } else {
      slotOf[i] = --back;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    VARIANT& slot = args[slotOf[i]];
    if (!parsed[i].byref) {
      ToVariant(ws, parsed[i].value, &slot);
      continue;
    }
    ToVariant(ws, parsed[i].value, &refs[i]);
    VARTYPE vt = refs[i].vt;
    if (!ByReferenceAllowed(vt)) Fail(kDomain);
    slot.vt = VARTYPE(vt | VT_BYREF);
    // The slot points into refs, so refs must keep its size until the call is over and the final
    // values have been copied.
    slot.byref = &refs[i].llVal;
  }
  DISPPARAMS p{n ? args.data() : nullptr, namedIds.empty() ? nullptr : namedIds.data(), UINT(n), UINT(nnamed)};
  Var result;
  EXCEPINFO e{};
  DISPID id = ids[0];
  Check(ws, d->Invoke(id, IID_NULL, ws.env()->locale, DISPATCH_METHOD, &p, &result.v, &e, nullptr), &e);
  size_t nreturned = 0;
  for (const Arg& a : parsed) nreturned += a.returned;
  if (!nreturned) {
    *out = result.v;
    // The value has been handed over by plain copy, so the local VARIANT is made empty; otherwise
    // its destructor would free what out now owns.
    VariantInit(&result.v);
    return;
  }
  // The answer has one cell for the method's result and one for each argument marked with =, in
  // the order the program gave them. VariantCopyInd follows by-reference slots, so what is copied
  // is the value as the method left it.
  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(1 + nreturned));
  if (!sa) Fail(kLimit, kStorage);
  auto* cells = static_cast<VARIANT*>(sa->pvData);
  cells[0] = result.v;
  VariantInit(&result.v);
  size_t at = 1;
  for (size_t i = 0; i < n; ++i)
    if (parsed[i].returned) VariantCopyInd(&cells[at++], &args[slotOf[i]]);
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = sa;
}

// The parts of a member path: split at dots outside brackets.
std::vector<std::u16string> PathParts(const std::u16string& path) {
  // A dot inside brackets belongs to the expression: "[A1.B2].Value" gives "[A1.B2]" and "Value".
  // A closing bracket without an opening one does not take the depth below zero, so later dots
  // still split.
  std::vector<std::u16string> parts(1);
  int depth = 0;
  for (char16_t c : path) {
    if (c == u'[') ++depth;
    if (c == u']' && depth > 0) --depth;
    if (c == u'.' && depth == 0) parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

// Such a part is sent to the object's evaluate member as an expression, instead of being looked up
// by name.
bool Bracketed(const std::u16string& s) { return s.size() >= 2 && s.front() == u'[' && s.back() == u']'; }
// A trailing () means that this part takes its index from the next item of the argument.
bool Indexed(const std::u16string& s) { return s.size() >= 2 && s.compare(s.size() - 2, 2, u"()") == 0; }

// Items 0 to 2 are the subcommand, the object and the path; indexes follow in path order, then a
// property's new value or a method's arguments. The path is walked one part at a time, each giving
// the object the next is read from, and the last part gives the result.
int32_t RunMember(Ws& ws, const std::vector<int32_t>& items, bool method) {
  size_t n = items.size();
  if (n < 3) Fail(kLength);
  Ref<IDispatch> current(ObjectItem(ws, items[1]));
  std::vector<std::u16string> parts = PathParts(ws.ItemText(items[2]));
  size_t indexed = 0;
  for (const std::u16string& p : parts) indexed += Indexed(p) && !Bracketed(p);
  size_t next = 3;
  if (method && indexed > n - 3) Fail(kDomain);
  // The item count tells a read from a set. For the path "Sheets().Range().Value" two parts are
  // indexed, so 5 items read the property and 6 set it.
  if (!method && n != indexed + 3 && n != indexed + 4) Fail(kLength);
  for (size_t k = 0; k + 1 < parts.size(); ++k) {
    std::u16string part = parts[k];
    Var value;
    if (Bracketed(part)) {
      InvokeEvaluate(ws, current.p, part.substr(1, part.size() - 2), &value.v);
    } else {
      int32_t index = 0;
      if (Indexed(part)) {
        part.resize(part.size() - 2);
        index = items[next++];
      }
      AccessProperty(ws, current.p, part, index, 0, &value.v);
    }
    VARIANT* v = &value.v;
    IDispatch* d = v->vt == VT_DISPATCH ? v->pdispVal : v->vt == (VT_DISPATCH | VT_BYREF) ? *v->ppdispVal : nullptr;
    if (!d) Fail(kDomain);
    // The object gets a reference of its own before value is cleared at the end of this pass, and
    // reset then lets go of the one before it.
    IDispatch* again = nullptr;
    if (FAILED(d->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&again)))) Fail(kDomain);
    current.reset(again);
  }
  std::u16string last = parts.back();
  Var result;
  if (Bracketed(last)) {
    if (method && next < n) Fail(kLength);
    InvokeEvaluate(ws, current.p, last.substr(1, last.size() - 2), &result.v);
  } else if (method) {
    // For a method the () is dropped, and the items left, index included, are passed as arguments.
    if (Indexed(last)) last.resize(last.size() - 2);
    std::vector<int32_t> rest(items.begin() + long(next), items.end());
    InvokeMethod(ws, current.p, last, rest, &result.v);
  } else {
    int32_t index = 0;
    if (Indexed(last)) {
      last.resize(last.size() - 2);
      index = items[next++];
    }
    // Object numbers are not zero, so 0 stands for "no value" and AccessProperty reads.
    int32_t value = next < n ? items[next] : 0;
    AccessProperty(ws, current.p, last, index, value, &result.v);
    if (value) return 0;
  }
  return FromVariant(ws, &result.v);
}

// ---- Type information queries -----------------------------------------------------------------

struct TypeAttr {
  ITypeInfo* ti;
  TYPEATTR* a = nullptr;
  explicit TypeAttr(ITypeInfo* t) : ti(t) {}
  // The attributes must go back through the type information they came from. The pointer stays
  // null when fetching failed, and then nothing is released.
  ~TypeAttr() {
    if (a) ti->ReleaseTypeAttr(a);
  }
  TypeAttr(const TypeAttr&) = delete;
  TypeAttr& operator=(const TypeAttr&) = delete;
};

// Builds the text from the inside out: a pointer to VT_I4 becomes "I4*", and an array of those
// pointers "SAFEARRAY(I4*)". Names of simple types are looked up by their VARTYPE, so the order of
// the table must follow those values.
std::u16string DescribeType(const TYPEDESC& t, ITypeInfo* ti) {
  static const char* const kNames[] = {nullptr, nullptr,    "I2",    "I4",    "R4",      "R8",      "CY",    "DATE",
                                       "BSTR",  "DISPATCH", "ERROR", "BOOL",  "VARIANT", "UNKNOWN", nullptr, nullptr,
                                       "I1",    "UI1",      "UI2",   "UI4",   "I8",      "UI8",     "INT",   "UINT",
                                       "VOID",  "HRESULT",  nullptr, nullptr, nullptr,   nullptr,   "LPSTR", "LPWSTR"};
  if (t.vt == VT_PTR && t.lptdesc) return DescribeType(*t.lptdesc, ti) + u"*";
  if (t.vt == VT_SAFEARRAY && t.lptdesc) return u"SAFEARRAY(" + DescribeType(*t.lptdesc, ti) + u")";
  if (t.vt == VT_CARRAY && t.lpadesc) {
    std::u16string s = DescribeType(t.lpadesc->tdescElem, ti);
    for (USHORT d = 0; d < t.lpadesc->cDims; ++d) {
      char b[48];
      const SAFEARRAYBOUND& r = t.lpadesc->rgbounds[d];
      // The upper bound is lower bound plus count minus one, so a lower bound of 0 with 10
      // elements reads "[0...9]".
      snprintf(b, sizeof b, "[%d...%d]", r.lLbound, int(int64_t(r.lLbound) + r.cElements - 1));
      s += Wide(b);
    }
    return s;
  }
  if (t.vt == VT_USERDEFINED) {
    ITypeInfo* ref = nullptr;
    BSTR name = nullptr;
    std::u16string s = u"Error retrieving name of user-defined type";
    if (SUCCEEDED(ti->GetRefTypeInfo(t.hreftype, &ref)) &&
        SUCCEEDED(ref->GetDocumentation(DISPID_UNKNOWN, &name, nullptr, nullptr, nullptr)))
      s = FromBstr(name);
    SysFreeString(name);
    if (ref) ref->Release();
    return s;
  }
  if (t.vt < 32 && kNames[t.vt]) return Wide(kNames[t.vt]);
  return u"Unrecognized";
}

// Produces text such as "BSTR Item(I4 Index[in, optional, defaultvalue(0)])". GetNames puts the
// function's name first and the parameters after it, so parameter i has its name at i + 1.
std::u16string DescribeFunction(const FUNCDESC* f, ITypeInfo* ti) {
  BSTR names[kMaxNames + 1] = {};
  UINT got = 0;
  UINT want = UINT(std::min<int>(f->cParams, kMaxNames)) + 1;
  if (FAILED(ti->GetNames(f->memid, names, want, &got)) || got == 0) return u"Unable to get type names";
  std::u16string s = DescribeType(f->elemdescFunc.tdesc, ti) + u" " + FromBstr(names[0]) + u"(";
  for (SHORT i = 0; i < f->cParams; ++i) {
    const ELEMDESC& e = f->lprgelemdescParam[i];
    if (i) s += u", ";
    s += DescribeType(e.tdesc, ti);
    // Fewer names than parameters can come back, and names are asked for up to kMaxNames; a
    // parameter beyond that is shown by its type alone.
    if (UINT(i) + 1 < got) s += u" " + FromBstr(names[i + 1]);
    USHORT fl = e.paramdesc.wParamFlags;
    static const struct {
      USHORT bit;
      const char16_t* text;
    } kFlags[] = {{PARAMFLAG_FIN, u"in"},        {PARAMFLAG_FOUT, u"out"},
                  {PARAMFLAG_FLCID, u"lcid"},    {PARAMFLAG_FRETVAL, u"retval"},
                  {PARAMFLAG_FOPT, u"optional"}, {PARAMFLAG_FHASDEFAULT, u"defaultvalue"}};
    if (fl) {
      s += u"[";
      bool first = true;
      for (const auto& k : kFlags) {
        if (!(fl & k.bit)) continue;
        if (!first) s += u", ";
        first = false;
        s += k.text;
        if (k.bit == PARAMFLAG_FHASDEFAULT) {
          VARIANT t;
          VariantInit(&t);
          const VARIANT* dv = e.paramdesc.pparamdescex ? &e.paramdesc.pparamdescex->varDefaultValue : nullptr;
          if (dv && SUCCEEDED(VariantChangeType(&t, dv, 0, VT_BSTR))) {
            std::u16string v = FromBstr(t.bstrVal);
            s += dv->vt == VT_BSTR ? u"(\"" + v + u"\")" : u"(" + v + u")";
          } else {
            s += u"???";
          }
          VariantClear(&t);
        }
      }
      s += u"]";
    }
  }
  for (UINT k = 0; k < got; ++k) SysFreeString(names[k]);
  return s + u")";
}

struct MemberRow {
  std::u16string name, kind, proto, doc, help;
  bool readWithParams = false;
};

// The member matrix of a type (an empty one-byte text when it has no functions).
int32_t TypeInfoFuncs(Ws& ws, ITypeInfo* ti) {
  TypeAttr attr(ti);
  Check(ws, ti->GetTypeAttr(&attr.a));
  std::vector<MemberRow> rows;
  for (UINT i = 0; i < attr.a->cFuncs; ++i) {
    FUNCDESC* f = nullptr;
    Check(ws, ti->GetFuncDesc(i, &f));
    BSTR name = nullptr, doc = nullptr, help = nullptr;
    ti->GetDocumentation(f->memid, &name, &doc, nullptr, &help);
    MemberRow r{FromBstr(name), {}, {}, FromBstr(doc), FromBstr(help)};
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(help);
    // Restricted and hidden members are left out, and so are unnamed ones and names starting with
    // an underscore.
    bool skip = (f->wFuncFlags & (FUNCFLAG_FRESTRICTED | FUNCFLAG_FHIDDEN)) || r.name.empty() || r.name[0] == u'_';
    if (!skip) {
      bool property = f->invkind != INVOKE_FUNC;
      bool readParams = f->invkind == INVOKE_PROPERTYGET && f->cParams > 0;
      r.kind = !property ? u"METHOD" : readParams ? u"PROPERTY()" : u"PROPERTY";
      r.proto = DescribeFunction(f, ti);
      r.readWithParams = readParams;
      // A property usually has separate get and put entries under one name but takes one row. The
      // first entry seen stays, unless a later one is a read with parameters, whose prototype
      // replaces it.
      auto same = std::find_if(rows.begin(), rows.end(), [&](const MemberRow& x) { return x.name == r.name; });
      if (same == rows.end()) rows.push_back(r);
      else if (readParams) *same = r;
    }
    ti->ReleaseFuncDesc(f);
  }
  if (rows.empty()) return ws.Alloc(0, 1, XC);
  std::stable_sort(rows.begin(), rows.end(), [](const MemberRow& a, const MemberRow& b) { return a.name < b.name; });
  std::vector<int32_t> items;
  kalo::PiHeld held(ws.block());
  for (const MemberRow& r : rows)
    for (const std::u16string* s : {&r.name, &r.kind, &r.proto, &r.doc, &r.help})
      items.push_back(held.add(ws.Text4(*s)));
  // Up to here the guard frees the texts if making a later one fails. Nested takes them over, so
  // they are let go first.
  for (int32_t i : items) held.keep(i);
  return ws.Nested(items, {int32_t(rows.size()), 5});
}

// The caller owns the type information returned. An object that offers none ends the call with
// kLimit and kUnavailable, which the program sees as event type 1 5.
ITypeInfo* TypeOf(Ws& ws, IDispatch* d) {
  UINT count = 0;
  if (FAILED(d->GetTypeInfoCount(&count)) || count == 0) Fail(kLimit, kUnavailable);
  ITypeInfo* ti = nullptr;
  Check(ws, d->GetTypeInfo(0, ws.env()->locale, &ti));
  return ti;
}

// Lists the names of one kind of type in the library that describes the object, sorted by UTF-16
// value. Types whose kind cannot be read are passed over.
int32_t QueryTypeNames(Ws& ws, IDispatch* d, TYPEKIND kind) {
  Ref<ITypeInfo> ti(TypeOf(ws, d));
  Ref<ITypeLib> lib;
  UINT index = 0;
  Check(ws, ti.p->GetContainingTypeLib(reinterpret_cast<ITypeLib**>(lib.out()), &index));
  std::vector<std::u16string> names;
  for (UINT i = 0; i < lib.p->GetTypeInfoCount(); ++i) {
    TYPEKIND k;
    if (FAILED(lib.p->GetTypeInfoType(i, &k)) || k != kind) continue;
    BSTR n = nullptr;
    lib.p->GetDocumentation(int(i), &n, nullptr, nullptr, nullptr);
    names.push_back(FromBstr(n));
    SysFreeString(n);
  }
  if (names.empty()) return ws.Alloc(0, 1, XC);
  std::sort(names.begin(), names.end());
  kalo::PiHeld held(ws.block());
  std::vector<int32_t> items;
  items.reserve(names.size());
  for (const std::u16string& s : names) items.push_back(held.add(ws.Text4(s)));
  for (int32_t i : items) held.keep(i);
  return ws.Nested(items, {int32_t(items.size())});
}

// The rows of a named enumeration or record; 0 (no result) when the library has no such type.
int32_t QueryTypeMembers(Ws& ws, IDispatch* d, const std::u16string& name, TYPEKIND kind) {
  Ref<ITypeInfo> ti(TypeOf(ws, d));
  Ref<ITypeLib> lib;
  UINT index = 0;
  Check(ws, ti.p->GetContainingTypeLib(reinterpret_cast<ITypeLib**>(lib.out()), &index));
  Ref<ITypeInfo> found;
  for (UINT i = 0; i < lib.p->GetTypeInfoCount() && !found.p; ++i) {
    TYPEKIND k;
    BSTR n = nullptr;
    if (FAILED(lib.p->GetTypeInfoType(i, &k)) || k != kind) continue;
    lib.p->GetDocumentation(int(i), &n, nullptr, nullptr, nullptr);
    if (FromBstr(n) == name) lib.p->GetTypeInfo(i, reinterpret_cast<ITypeInfo**>(found.out()));
    SysFreeString(n);
  }
  if (!found.p) return 0;
  TypeAttr attr(found.p);
  Check(ws, found.p->GetTypeAttr(&attr.a));
  struct Row {
    std::u16string name;
    int32_t value;
  };
  std::vector<Row> rows;
  kalo::PiHeld held(ws.block());
  for (UINT i = 0; i < attr.a->cVars; ++i) {
    VARDESC* v = nullptr;
    Check(ws, found.p->GetVarDesc(i, &v));
    // Hidden members are left out. In an enumeration only constants count; a record's fields are
    // all taken.
    bool keep = !(v->wVarFlags & VARFLAG_FHIDDEN) && (kind != TKIND_ENUM || v->varkind == VAR_CONST);
    if (keep) {
      BSTR n = nullptr;
      UINT got = 0;
      found.p->GetNames(v->memid, &n, 1, &got);
      // A constant gives its value, and a record field the text of its type, so the second column
      // differs between the two kinds.
      int32_t value = v->varkind == VAR_CONST ? FromVariant(ws, v->lpvarValue)
                                              : ws.Text4(DescribeType(v->elemdescVar.tdesc, found.p));
      rows.push_back({FromBstr(n), held.add(value)});
      SysFreeString(n);
    }
    found.p->ReleaseVarDesc(v);
  }
  if (rows.empty()) return ws.Alloc(0, 1, XC);
  // Enumerations are sorted by name, while a record's fields stay in the library's order.
  if (kind == TKIND_ENUM)
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
  std::vector<int32_t> items;
  for (const Row& r : rows) {
    items.push_back(held.add(ws.Text4(r.name)));
    items.push_back(r.value);
  }
  for (int32_t i : items) held.keep(i);
  return ws.Nested(items, {int32_t(rows.size()), 2});
}

int32_t QueryClasses(Ws& ws) {
  std::vector<ComkitClass> all(static_cast<size_t>(kComkitMaxClasses));
  int n = ComkitListClasses(all.data(), kComkitMaxClasses);
  if (n < 0) Fail(kLimit, kUnavailable);
  all.resize(size_t(std::min(n, kComkitMaxClasses)));
  // A class without either form of program identifier is not listed.
  std::erase_if(all, [](const ComkitClass& c) { return !c.progid[0] && !c.viprogid[0]; });
  std::stable_sort(all.begin(), all.end(), [](const ComkitClass& a, const ComkitClass& b) {
    return std::string(a.usertype) < std::string(b.usertype);
  });
  auto text = [](const char* s) { return kalo::Utf16OfCheckedUtf8(s); };  // the registry's checked UTF-8
  kalo::PiHeld held(ws.block());
  std::vector<int32_t> items;
  for (const ComkitClass& c : all) {
    OLECHAR g[40];
    StringFromGUID2(c.clsid, g, 40);
    items.push_back(held.add(ws.Text4(text(c.viprogid))));
    items.push_back(held.add(ws.Text4(text(c.progid))));
    items.push_back(held.add(ws.Text4(text(c.usertype))));
    items.push_back(held.add(ws.Text4(g)));
    // The last three of the seven columns are 1 or 0 for the Programmable, Control and Insertable
    // categories, in that order.
    for (const CATID* cat : {&CATID_Programmable, &CATID_Control, &CATID_Insertable}) {
      bool in = false;
      for (int k = 0; k < c.ncategories; ++k) in = in || c.categories[k] == *cat;
      items.push_back(held.add(ws.Int(in)));
    }
  }
  for (int32_t i : items) held.keep(i);
  if (all.empty()) return ws.Alloc(0, 2, XC);
  return ws.Nested(items, {int32_t(all.size()), 7});
}

// ---- Events --------------------------------------------------------------------------------

struct Source {
  IConnectionPoint* point = nullptr;
  ITypeInfo* info = nullptr;
  IID iid{};
};

// The object's default source interface, with references; false when it has none.
bool FindSourceInterface(Ws& ws, IDispatch* d, Source* out) {
  Ref<IConnectionPointContainer> cpc;
  if (FAILED(d->QueryInterface(IID_IConnectionPointContainer, cpc.out()))) return false;
  Ref<ITypeInfo> ti(TypeOf(ws, d));
  Ref<ITypeLib> lib;
  UINT index = 0;
  Check(ws, ti.p->GetContainingTypeLib(reinterpret_cast<ITypeLib**>(lib.out()), &index));
  IID iid{};
  bool have = false;
  Ref<IProvideClassInfo2> pci2;
  Ref<IProvideClassInfo> pci;
  // The object's own statement of its default event interface is tried first. Next comes its class
  // description, searched for an interface that is flagged both default and source. The connection
  // points are looked through only when both give nothing.
  if (SUCCEEDED(d->QueryInterface(IID_IProvideClassInfo2, pci2.out())) &&
      SUCCEEDED(pci2.p->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &iid))) {
    have = true;
  } else if (SUCCEEDED(d->QueryInterface(IID_IProvideClassInfo, pci.out()))) {
    Ref<ITypeInfo> cls;
    if (SUCCEEDED(pci.p->GetClassInfo(reinterpret_cast<ITypeInfo**>(cls.out())))) {
      TypeAttr a(cls.p);
      if (SUCCEEDED(cls.p->GetTypeAttr(&a.a)))
        for (UINT i = 0; i < a.a->cImplTypes && !have; ++i) {
          int fl = 0;
          HREFTYPE h = 0;
          Ref<ITypeInfo> impl;
          if (SUCCEEDED(cls.p->GetImplTypeFlags(i, &fl)) &&
              (fl & (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE)) == (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE) &&
              SUCCEEDED(cls.p->GetRefTypeOfImplType(i, &h)) &&
              SUCCEEDED(cls.p->GetRefTypeInfo(h, reinterpret_cast<ITypeInfo**>(impl.out())))) {
            TypeAttr ia(impl.p);
            if (SUCCEEDED(impl.p->GetTypeAttr(&ia.a))) iid = ia.a->guid, have = true;
          }
        }
    }
  }
  if (!have) {
    // The first connection point whose interface some class of the library sources by default.
    Ref<IEnumConnectionPoints> en;
    if (FAILED(cpc.p->EnumConnectionPoints(reinterpret_cast<IEnumConnectionPoints**>(en.out())))) return false;
    IConnectionPoint* cp = nullptr;
    ULONG got = 0;
    while (!have && en.p->Next(1, &cp, &got) == S_OK && got == 1) {
      // A candidate is taken when the library can describe its interface. That description is
      // needed later, to match handler names to events and to name their parameters.
      IID candidate{};
      Ref<ITypeInfo> info;
      if (SUCCEEDED(cp->GetConnectionInterface(&candidate)) &&
          SUCCEEDED(lib.p->GetTypeInfoOfGuid(candidate, reinterpret_cast<ITypeInfo**>(info.out()))))
        iid = candidate, have = true;
      cp->Release();
    }
  }
  if (!have) return false;
  Ref<IConnectionPoint> cp;
  // Both pointers are held by guards until both look-ups have worked, so a failure of the second
  // releases the first. On success the caller owns them.
  Ref<ITypeInfo> info;
  if (FAILED(cpc.p->FindConnectionPoint(iid, reinterpret_cast<IConnectionPoint**>(cp.out()))) ||
      FAILED(lib.p->GetTypeInfoOfGuid(iid, reinterpret_cast<ITypeInfo**>(info.out()))))
    return false;
  out->point = cp.take();
  out->info = info.take();
  out->iid = iid;
  return true;
}

// Receives the calls a source makes and turns each one that has a handler into a queued event; no
// APL code runs here. The object table holds its first reference and the source may hold others,
// so it can outlive the environment. Disconnect therefore clears env_, which Invoke checks under
// the lock.
class EventSink final : public IDispatch {
 public:
  EventSink(Env* env, IDispatch* source, const Source& s) : env_(env), source_(source), s_(s) { source_->AddRef(); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The source asks for its own event interface before it connects, so that identifier is
    // accepted beside the two general ones; they share one pointer.
    if (!(iid == IID_IUnknown || iid == IID_IDispatch || iid == s_.iid)) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IDispatch*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    if (index != 0) return DISP_E_BADINDEX;
    s_.info->AddRef();
    *out = s_.info;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return s_.info->GetIDsOfNames(names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      fprintf(stderr, "KALO EventSink does not support DISPATCH_PROPERTYPUT and DISPATCH_PUTREF events.\n");
      return DISP_E_MEMBERNOTFOUND;
    }
    auto* e = new Event;
    UINT nargs = params ? params->cArgs : 0, nnamed = params ? params->cNamedArgs : 0;
    e->args.resize(nargs);
    for (UINT i = 0; i < nargs; ++i) {
      VariantInit(&e->args[i]);
      // By-reference arguments are followed and copied, because the event is read after this call
      // has returned and the source's variables may be gone.
      VariantCopyInd(&e->args[i], &params->rgvarg[i]);
    }
    DISPID largest = -1;
    for (UINT i = 0; i < nnamed; ++i) {
      e->named.push_back(params->rgdispidNamedArgs[i]);
      largest = std::max(largest, params->rgdispidNamedArgs[i]);
    }
    // A named argument's DISPID is taken as the parameter's position from 0, and names[0] is the
    // event itself. If the largest is 2, names 0 to 3 are needed, which is 2 + 2 = 4. Without
    // named arguments the event's name is enough.
    UINT want = nnamed ? UINT(largest + 2) : 1;
    std::vector<BSTR> names(want, nullptr);
    UINT got = 0;
    s_.info->GetNames(id, names.data(), want, &got);
    for (UINT i = 0; i < got; ++i) {
      e->names.push_back(FromBstr(names[i]));
      SysFreeString(names[i]);
    }
    if (got < want) {
      delete e;
      return DISP_E_PARAMNOTFOUND;
    }
    e->time = int32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    if (result) VariantInit(result);
    // Held from here to the end, so that neither Disconnect nor a change of handlers can come
    // between finding the handler and queueing the event.
    std::lock_guard<std::mutex> g(gQueueLock);
    const std::vector<uint8_t>* handler = nullptr;
    // The loop does not stop at the first match, so when a table names the same event twice the
    // later row is used.
    for (const auto& [eid, cdr] : entries_)
      if (eid == id) handler = &cdr;
    if (!env_ || !handler) {
      delete e;
      return DISP_E_MEMBERNOTFOUND;
    }
    // Copied, because RunHandlers may replace entries_ before the event is delivered. An event
    // already queued thus keeps the handler in force when it fired.
    e->handler = *handler;
    source_->AddRef();
    e->source = source_;
    env_->queue.push_back(e);
    if (!env_->eventFrame) {
      env_->arrived.notify_all();
      return S_OK;
    }
    // Posted, never sent: a server thread that waits for the GUI thread could hold it up while
    // that thread ends the server. The record stays listed until the processor claims it.
    if (!PostMessageW(HWND(env_->eventFrame), kComEventMessage, WPARAM(e), 0)) {
      // Nobody would come to claim an event whose message was not posted, so it is taken back out
      // of the queue. The source still gets S_OK.
      std::erase(env_->queue, e);
      delete e;
    }
    return S_OK;
  }

  // Connects to the source (the sink is in the object table already).
  HRESULT Connect() { return s_.point->Advise(static_cast<IDispatch*>(this), &cookie_); }
  // Clearing env_ first makes calls that arrive during the disconnection fail instead of queueing.
  // Unadvise runs with the lock released, because an Invoke arriving meanwhile takes the same
  // lock.
  void Disconnect() {
    {
      std::lock_guard<std::mutex> g(gQueueLock);
      env_ = nullptr;
    }
    if (cookie_) {
      HRESULT h = s_.point->Unadvise(cookie_);
      // These three statuses mean that the connection is already gone, which is the state wanted,
      // so they are not reported. Others go to stderr, and disconnecting goes on.
      if (FAILED(h) && h != RPC_E_DISCONNECTED && h != CONNECT_E_NOCONNECTION && h != CONNECT_E_OVERRIDDEN)
        fprintf(stderr, "kalosink[%04d] UnadviseConnections\n   ConnectionPoint: %p Unadvise ComResult: %08x\n",
                __LINE__, static_cast<void*>(s_.point), uint32_t(h));
      cookie_ = 0;
    }
  }
  IDispatch* source() const { return source_; }
  std::vector<uint8_t> table;
  std::vector<std::pair<DISPID, std::vector<uint8_t>>> entries_;  // guarded by gQueueLock once connected
  const Source& source_interface() const { return s_; }

 private:
  // Private, so a sink ends through Release and not while a source still counts on it.
  ~EventSink() {
    s_.point->Release();
    s_.info->Release();
    source_->Release();
  }
  Env* env_;
  IDispatch* source_;
  Source s_;
  DWORD cookie_ = 0;
  std::atomic<ULONG> refs_{1};
};

// Different pointers can belong to one object, so when they differ the two IUnknown pointers are
// compared, which COM keeps the same for one object. This finds the sink whichever interface the
// handle was made from.
EventSink* FindSink(Env* env, IDispatch* d) {
  for (EventSink* s : env->sinks) {
    Ref<IUnknown> a, b;
    if (s->source() == d) return s;
    if (SUCCEEDED(s->source()->QueryInterface(IID_IUnknown, a.out())) &&
        SUCCEEDED(d->QueryInterface(IID_IUnknown, b.out())) && a.p == b.p)
      return s;
  }
  return nullptr;
}

// Removed from the table before the disconnection, so FindSink cannot return it again. The last
// line gives up the table's reference; the sink goes when the source has released its own.
void DropSink(Env* env, EventSink* s) {
  std::erase(env->sinks, s);
  s->Disconnect();
  s->Release();
}

// With two items it answers the current table, with an empty third item it disconnects, and
// otherwise it installs the table. New rows are checked and stored aside first, so a bad name
// leaves the handlers of an existing sink as they were.
int32_t RunHandlers(Ws& ws, const std::vector<int32_t>& items) {
  size_t n = items.size();
  if (n != 2 && n != 3) Fail(kLength);
  Ref<IDispatch> d(ObjectItem(ws, items[1]));
  Env* env = ws.env();
  EventSink* sink = FindSink(env, d.p);
  if (n == 2) {
    if (sink) return ws.CdrIn(sink->table);
    int32_t empty = ws.Alloc(0, 2, XC);
    Obj* o = ws.Address(empty);
    o->dims()[0] = 0;
    o->dims()[1] = 2;
    return empty;
  }
  Obj* t = ws.Address(items[2]);
  if (t->nelm == 0) {
    if (sink) DropSink(env, sink);
    return 0;
  }
  if (t->type != XPTR) Fail(kDomain);
  if (t->rank != 2) Fail(kRank);
  if (t->dims()[1] != 2) Fail(kLength);
  bool fresh = !sink;
  if (fresh) {
    Source s;
    if (!FindSourceInterface(ws, d.p, &s)) Fail(kDomain);
    sink = new EventSink(env, d.p, s);
  }
  // A new sink is owned by this guard until it enters the object table. A sink that was connected
  // before is left alone when the new table is refused.
  struct Undo {
    EventSink*& s;
    bool fresh;
    bool done = false;
    ~Undo() {
      if (fresh && !done) s->Release();
    }
  } undo{sink, fresh};
  std::vector<int32_t> cells = ws.Items(items[2]);
  std::vector<std::pair<DISPID, std::vector<uint8_t>>> entries;
  ITypeInfo* info = sink->source_interface().info;
  TypeAttr attr(info);
  Check(ws, info->GetTypeAttr(&attr.a));
  for (size_t r = 0; r + 1 < cells.size(); r += 2) {
    std::u16string name = ws.ItemText(cells[r]);
    DISPID id = 0;
    for (UINT i = 0; i < attr.a->cFuncs && !id; ++i) {
      FUNCDESC* f = nullptr;
      if (FAILED(info->GetFuncDesc(i, &f))) continue;
      BSTR fn = nullptr;
      info->GetDocumentation(f->memid, &fn, nullptr, nullptr, nullptr);
      if (!(f->wFuncFlags & (FUNCFLAG_FRESTRICTED | FUNCFLAG_FHIDDEN)) && FromBstr(fn) == name && name[0] != u'_')
        id = f->memid;
      SysFreeString(fn);
      info->ReleaseFuncDesc(f);
    }
    if (!id) Fail(kDomain);
    // The handler is kept in CDR form, outside the workspace, so the sink can copy it without a
    // request to the interpreter.
    entries.emplace_back(id, ws.CdrOut(cells[r + 1]));
  }
  std::vector<uint8_t> table = ws.CdrOut(items[2]);
  {
    std::lock_guard<std::mutex> g(gQueueLock);
    sink->entries_ = std::move(entries);
    sink->table = std::move(table);
  }
  if (fresh) {
    // From here the table owns the sink, so the guard is told to leave it. It is listed before
    // connecting because a source may fire as soon as Advise is called.
    env->sinks.push_back(sink);
    undo.done = true;
    HRESULT h = sink->Connect();
    if (FAILED(h)) {
      DropSink(env, sink);
      fprintf(stderr, "kalocom[%04d] CmdHandlers\n   ConnectionPoint: Advise ComResult: %08x\n", __LINE__, uint32_t(h));
      ComFailure(ws, h);
    }
  }
  return 0;
}

// The event's array: source, name, handler value, cursor, time, named arguments and, when there
// are any, the positional arguments in call order.
int32_t BuildEvent(Ws& ws, Event* e) {
  kalo::PiHeld held(ws.block());
  std::vector<int32_t> items;
  // Own takes over one reference, and the event's destructor releases its own, so another is
  // added. The program gets one more reference to the source with each event it receives and has
  // to RELEASE it.
  e->source->AddRef();
  items.push_back(held.add(ws.Int(Own(ws.env(), e->source))));
  items.push_back(held.add(ws.Text4(e->names.empty() ? u"" : e->names[0])));
  items.push_back(held.add(ws.CdrIn(e->handler)));
  int32_t cursor = held.add(ws.Alloc(2, 1, XI));
  Put32(ws.Address(cursor)->data(), 0);
  Put32(ws.Address(cursor)->data() + 4, 0);
  items.push_back(cursor);
  items.push_back(held.add(ws.Int(e->time)));
  size_t nnamed = e->named.size(), nargs = e->args.size();
  if (nnamed) {
    std::vector<int32_t> cells;
    for (size_t i = 0; i < nnamed; ++i) {
      // Position 0 of the names is the event, so parameter k is at k + 1; a name that is missing
      // becomes empty text.
      size_t at = size_t(e->named[i]) + 1;
      cells.push_back(held.add(ws.Text4(at < e->names.size() ? e->names[at] : u"")));
      cells.push_back(held.add(FromVariant(ws, &e->args[i])));
    }
    for (int32_t c : cells) held.keep(c);
    items.push_back(held.add(ws.Nested(cells, {int32_t(nnamed), 2})));
  } else {
    int32_t empty = held.add(ws.Alloc(0, 2, XC));
    Obj* o = ws.Address(empty);
    o->dims()[0] = 0;
    o->dims()[1] = 2;
    items.push_back(empty);
  }
  if (nargs > nnamed) {
    std::vector<int32_t> pos;
    // The arguments are stored last first with the named ones in front, so counting down gives
    // call order. With three arguments and one named, args[2] comes first and then args[1].
    for (size_t i = nargs; i-- > nnamed;) pos.push_back(held.add(FromVariant(ws, &e->args[i])));
    for (int32_t p : pos) held.keep(p);
    items.push_back(held.add(ws.Nested(pos, {int32_t(pos.size())})));
  }
  for (int32_t i : items) held.keep(i);
  return ws.Nested(items, {int32_t(items.size())});
}

// The caller owns the event returned and has to delete it. Null means that the queue was empty.
Event* Dequeue(Env* env) {
  std::lock_guard<std::mutex> g(gQueueLock);
  if (env->queue.empty()) return nullptr;
  Event* e = env->queue.front();
  env->queue.pop_front();
  return e;
}

int32_t Answer(Ws& ws, Event* e) {
  // The event is already out of the queue, so it is freed here whether or not building its array
  // succeeds.
  std::unique_ptr<Event> owned(e);
  return BuildEvent(ws, e);
}

int32_t RunWait(Ws& ws, const std::vector<int32_t>& items) {
  Env* env = ws.env();
  if (env->eventFrame) Fail(kLimit, kUnavailable);  // the events go to the GUI processor
  if (items.size() != 2) Fail(kLength);
  if (env->waiting) Fail(kDomain);  // a WAIT inside a WAIT; the outer one goes on
  double seconds = ws.ItemNumber(items[1]);
  // A waiting event is answered at once, whatever the time given, so a WAIT of 0 serves as a poll.
  if (Event* e = Dequeue(env)) return Answer(ws, e);
  using Clock = std::chrono::steady_clock;
  bool timed = seconds >= 0;
  // Whole seconds count: 2.9 waits 2. The cap of 1e9 keeps the conversion and the sum in range. A
  // negative time means no limit, and until is then not looked at.
  Clock::time_point until = Clock::now() + std::chrono::seconds(int64_t(timed ? std::min(seconds, 1e9) : 0));
  env->waiting = true;
  struct Flag {
    bool& f;
    ~Flag() { f = false; }
  } flag{env->waiting};
  for (;;) {
    {
      std::unique_lock<std::mutex> g(gQueueLock);
      // The wait is cut into pieces of at most 100 ms so that AP1 events and interrupts are looked
      // after between them. An event that arrives ends a piece early.
      auto slice = Clock::now() + std::chrono::milliseconds(100);
      if (timed && until < slice) slice = until;
      env->arrived.wait_until(g, slice, [&] { return !env->queue.empty(); });
    }
    // The queue is looked at before the clock, so an event that comes in right at the limit is
    // still delivered. A timeout answers an empty four-byte text.
    if (Event* e = Dequeue(env)) return Answer(ws, e);
    if (timed && Clock::now() >= until) return ws.Alloc(0, 1, XCL);
    intptr_t w1 = 0, w2 = 0, w3 = 0;
    // Made with the queue's lock released, so sinks can go on queueing while the interpreter
    // works.
    ws.Req(PI_DOAP1EVENTS, w1, w2, w3);
    w1 = 1;
    ws.Req(PI_GETSIGNALS, w1, w2, w3);
    if (w1 == 2) Fail(kInterrupt, 1);
  }
}

// ---- The subcommands --------------------------------------------------------------------------

int32_t RunCall(Ws& ws, const std::u16string& word, const std::vector<int32_t>& items) {
  size_t n = items.size();
  Env* env = ws.env();
  if (word == u"CONFIG") {
    if (n < 2 || ws.ItemText(items[1]) != u"LOCALE") Fail(kDomain);
    if (n == 2) {
      int32_t ri = ws.Alloc(3, 1, XI);
      uint8_t* p = ws.Address(ri)->data();
      // A locale is split as in Windows: ten bits of primary language, six of sublanguage and four
      // of sort order. LOCALE_USER_DEFAULT, 0x0400, reads as 0 1 0.
      Put32(p, int32_t(env->locale & 0x3FF));
      Put32(p + 4, int32_t((env->locale >> 10) & 0x3F));
      Put32(p + 8, int32_t((env->locale >> 16) & 0xF));
      return ri;
    }
    if (n != 5) Fail(kLength);
    int64_t primary = ws.ItemInteger(items[2]), sub = ws.ItemInteger(items[3]), sort = ws.ItemInteger(items[4]);
    // Reduces to a non-negative remainder, where the % operator alone would keep the sign: -1 with
    // 64 gives 63.
    auto mod = [](int64_t a, int64_t m) { return uint32_t(((a % m) + m) % m); };
    // Puts the three numbers together again: 0 1 0 gives 1 shifted by 10, or 0x0400, the user
    // default, and 0 2 0 gives 0x0800, the system default.
    LCID l = mod(sort, 65536) << 16 | mod(sub, 64) << 10 | mod(primary, 65536);
    if (l != LOCALE_USER_DEFAULT && l != LOCALE_SYSTEM_DEFAULT) Fail(kDomain);  // no other locale here
    env->locale = l;
    return 0;
  }
  if (word == u"CREATE" || word == u"CONNECT") {
    if (n != 2) Fail(kLength);
    std::u16string cls = ws.ItemText(items[1]);
    CLSID clsid;
    // A leading brace marks a class identifier in text form; other texts are looked up as program
    // identifiers. ItemText has refused an empty text, so there is a first character.
    Check(ws, cls[0] == u'{' ? CLSIDFromString(cls.c_str(), &clsid) : CLSIDFromProgID(cls.c_str(), &clsid));
    Ref<IUnknown> u;
    if (word == u"CREATE") {
      Check(ws, CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IUnknown, u.out()));
    } else {
      Check(ws, GetActiveObject(clsid, nullptr, reinterpret_cast<IUnknown**>(u.out())));
    }
    Ref<IDispatch> d;
    Check(ws, u.p->QueryInterface(IID_IDispatch, d.out()));
    // An object without IDispatch has already failed, since no member of it could be reached. The
    // table takes over the IDispatch reference itself.
    return ws.Int(Own(env, d.take()));
  }
  if (word == u"RELEASE") {
    if (n != 2) Fail(kLength);
    double v = ws.ItemNumber(items[1]);
    int32_t h = 0;
    // A value that is not a whole 32-bit number is looked up as 0, which is not in the table, and
    // so ends in kDomain like an unknown handle.
    auto it = env->handles.find(Whole32(v, &h) ? h : 0);
    if (it == env->handles.end() || it->second.refs <= 0) Fail(kDomain);
    IUnknown* u = it->second.object;
    // The entry goes with its last reference, and the pointer was read beforehand because the
    // iterator is no longer valid after the erase. One RELEASE gives back one reference, however
    // many the program owns.
    if (--it->second.refs == 0) env->handles.erase(it);
    u->Release();
    CoFreeUnusedLibraries();
    return 0;
  }
  if (word == u"METHOD" || word == u"PROPERTY") return RunMember(ws, items, word == u"METHOD");
  if (word == u"HANDLERS") return RunHandlers(ws, items);
  if (word == u"WAIT") return RunWait(ws, items);
  if (word == u"QUERY") {
    if (n < 2) Fail(kLength);
    std::u16string what = ws.ItemText(items[1]);
    if (what == u"COMLINK") {
      if (n != 2) Fail(kLength);
      return ws.Int(env->number);
    }
    if (what == u"CLASSES") {
      if (n != 2) Fail(kLength);
      return QueryClasses(ws);
    }
    bool named = what == u"CONSTANTS" || what == u"VARIABLES";
    bool known = named || what == u"MEMBERS" || what == u"ENUMERATIONS" || what == u"RECORDS" || what == u"EVENTS";
    if (!known) Fail(kDomain);
    if (n != (named ? 4u : 3u)) Fail(kLength);
    Ref<IDispatch> d(ObjectItem(ws, items[2]));
    if (what == u"MEMBERS") {
      Ref<ITypeInfo> ti(TypeOf(ws, d.p));
      return TypeInfoFuncs(ws, ti.p);
    }
    if (what == u"EVENTS") {
      Source s;
      if (!FindSourceInterface(ws, d.p, &s)) return ws.Alloc(0, 1, XC);
      // FindSourceInterface hands over two references. The connection point is not needed for a
      // listing and is released at once.
      s.point->Release();
      Ref<ITypeInfo> info(s.info);
      return TypeInfoFuncs(ws, info.p);
    }
    if (what == u"ENUMERATIONS") return QueryTypeNames(ws, d.p, TKIND_ENUM);
    if (what == u"RECORDS") return QueryTypeNames(ws, d.p, TKIND_RECORD);
    return QueryTypeMembers(ws, d.p, ws.ItemText(items[3]), what == u"CONSTANTS" ? TKIND_ENUM : TKIND_RECORD);
  }
  Fail(kDomain);
}

// An index of 0 stands for a call without a result, as after setting a property, and then no
// address is asked for.
void SetResult(PiBlock* b, Ws& ws, int32_t ri) {
  b->result_ri = ri;
  b->result_address = ri ? ws.Address(ri) : nullptr;
  b->code = 0;
  b->reason = 0;
}

// The error-trapping form's answer: event type, message text, result.
int32_t Trapped(Ws& ws, int code, int reason, int32_t result) {
  PiBlock* b = ws.block();
  int32_t cls = 0, sub = 0;
  std::u16string text;
  kalo::PiHeld held(b);
  if (code == kMessage) {
    // The three words are read before other requests are made, as those would overwrite them.
    cls = int32_t(b->word2);
    sub = int32_t(b->word3);
    int32_t msg = held.add(int32_t(b->word1));
    if (msg) text = ws.Units(msg);
  } else if (code) {
    // Codes without a message are turned into event types: a length error, 10, becomes 5 3, and 4
    // with reason 5 becomes 1 5. Codes outside the ranges become 4 4. The text stays empty for
    // these.
    if (code <= 3) cls = 1, sub = code;
    else if (code == 4) cls = 1, sub = reason ? reason : 4;
    else if (code == 5) cls = 2, sub = reason;
    else if (code == 6) cls = 3, sub = reason;
    else if (code >= 8 && code <= 13) cls = 5, sub = code - 7;
    else cls = 4, sub = 4;
  }
  int32_t et = held.add(ws.Alloc(2, 1, XI));
  Put32(ws.Address(et)->data(), cls);
  Put32(ws.Address(et)->data() + 4, sub);
  int32_t t = held.add(ws.Text4(text));
  int32_t r = result ? result : held.add(ws.Alloc(0, 1, XCL));
  held.keep(et);
  held.keep(t);
  held.keep(r);
  return ws.Nested({et, t, r}, {3});
}

// The left argument, the shape of the right one and the subcommand's form are checked outside the
// trap, so such errors reach the program as return codes even when it asked for trapping. With a
// left argument of 1, failures from RunCall on are packed into an ordinary result.
void Call(PiBlock* b) {
  if (!IsEnv(b->instance)) {
    b->code = kSystem;
    return;
  }
  Env* env = reinterpret_cast<Env*>(b->instance);
  Ws ws(b, env);
  int32_t left = b->left_ri, right = b->right_ri;
  bool trap = false;
  try {
    if (left) {
      Obj* l = ws.Address(left);
      if (l->nelm != 1) Fail(kLength);
      if (l->rank > 1) Fail(kRank);
      double v = ws.ItemNumber(left);
      if (v != 0 && v != 1) Fail(kDomain);
      trap = v == 1;
    }
    Obj* r = ws.Address(right);
    if (r->rank != 1) Fail(kRank);
    if (r->type != XPTR || r->nelm < 1) Fail(kDomain);
  } catch (const Failure& f) {
    b->code = int16_t(f.code);
    b->reason = int16_t(f.reason);
    return;
  }
  std::vector<int32_t> items = ws.Items(right);
  std::u16string word;
  try {
    Obj* w = ws.Address(items[0]);
    // Tested before ItemText so that a first item of the wrong type is a domain error whatever its
    // rank or length.
    if (w->type != XC && w->type != XCL) Fail(kDomain);
    word = ws.ItemText(items[0]);
  } catch (const Failure& f) {
    b->code = int16_t(f.code);
    b->reason = int16_t(f.reason);
    return;
  }
  int32_t result = 0;
  int code = 0, reason = 0;
  try {
    result = RunCall(ws, word, items);
  } catch (const Failure& f) {
    code = f.code;
    reason = f.reason;
  }
  if (!trap) {
    if (code) {
      // After kMessage the block's three words still hold the message and its event type, and the
      // interpreter takes them from there.
      b->code = int16_t(code);
      b->reason = int16_t(reason);
      return;
    }
    SetResult(b, ws, result);
    return;
  }
  try {
    SetResult(b, ws, Trapped(ws, code, reason, result));
  } catch (const Failure& f) {
    b->code = int16_t(f.code);
    b->reason = int16_t(f.reason);
  }
}

// The environment's address goes into the block's instance word, where later calls find it. The
// running number is what QUERY COMLINK answers.
void Initialise(PiBlock* b) {
  auto* env = new (std::nothrow) Env;
  if (!env) {
    fprintf(stderr, "Can't allocate storage for KALO-COM interface environment.\n");
    b->code = kLimit;
    b->reason = kStorage;
    return;
  }
  CoInitialize(nullptr);
  env->number = ++gEnvCount;
  b->instance = reinterpret_cast<uintptr_t>(env);
  b->code = 0;
}

// Sinks go first so that no more events are queued, then the queue, whose events hold references
// to their sources, then the program's handles. COM is shut down after them, since releasing an
// object needs it.
void Terminate(PiBlock* b) {
  if (!IsEnv(b->instance)) {
    b->code = kSystem;
    return;
  }
  Env* env = reinterpret_cast<Env*>(b->instance);
  while (!env->sinks.empty()) DropSink(env, env->sinks.back());
  for (;;) {
    Event* e = Dequeue(env);
    if (!e) break;
    delete e;
  }
  // The program's references end with its association.
  for (auto& [h, e] : env->handles)
    for (int32_t k = 0; k < e.refs; ++k) e.object->Release();
  env->handles.clear();
  memset(env->eye, 0, sizeof env->eye);
  delete env;
  CoFreeUnusedLibraries();
  CoUninitialize();
  b->instance = 0;
  b->code = 0;
}

// ---- The automation interface: an interpreter of the client's own ----------------------------

// An own interpreter is reached through kalopi; the block keeps this entry as its service so
// that every helper sends requests the same way.
int16_t OwnService(PiBlock* b) {
  int16_t r = kalopi(b);
  // Written back after each request, because Ws::Raw answers kSystem for a block whose service is
  // null.
  b->service = OwnService;
  return r;
}

// Indexed by Kind, so the two lists must keep the same order and length.
const char16_t* const kKindNames[] = {
    u"Explicit Error", u"Implicit Error", u"Interrupt",  u"No Error",          u"Syntax Error", u"System Error",
    u"System Limit",   u"Value Error",    u"WS Full",    u"PP Error",          u"IO Error",     u"CT Error",
    u"FC Error",       u"RL Error",       u"PR Error",   u"Valence Error",     u"Rank Error",   u"Length Error",
    u"Domain Error",   u"Index Error",    u"Axis Error", u"Unclassified Error"};
enum Kind {
  kExplicit,
  kImplicit,
  kInterruptKind,
  kNoError,
  kSyntaxKind,
  kSystemKind,
  kLimitKind,
  kValueKind,
  kWsFull,
  kPP,
  kIO,
  kCT,
  kFC,
  kRL,
  kPR,
  kValenceKind,
  kRankKind,
  kLengthKind,
  kDomainKind,
  kIndexKind,
  kAxisKind,
  kUnclassified
};

// The event type of a return code and reason; false when the pair has none.
bool EventType(int code, int reason, int32_t* cls, int32_t* sub) {
  if (code == 0) return *cls = 0, *sub = 0, true;
  if (code >= 1 && code <= 3) return *cls = 1, *sub = code, true;
  if (code == 4 && reason >= 4 && reason <= 13) return *cls = 1, *sub = reason, true;
  if (code == 5 && reason >= 1 && reason <= 5) return *cls = 2, *sub = reason, true;
  if (code == 6 && (reason == 1 || reason == 2)) return *cls = 3, *sub = reason, true;
  if (code == 7 && ((reason >= 1 && reason <= 5) || reason == 7)) return *cls = 4, *sub = reason, true;
  if (code >= 8 && code <= 13) return *cls = 5, *sub = code - 7, true;
  return false;
}

// Gives the name GetMsg falls back on: class 5 with 4 is a domain error, and class 1 is a system
// limit for subcodes outside 1 to 3. Subcodes outside the tables get the first, general entry of
// their class.
Kind KindOf(int32_t cls, int32_t sub) {
  switch (cls) {
    case 0: return sub == 0 ? kNoError : kUnclassified;
    case 1: return sub == 1 ? kInterruptKind : sub == 2 ? kSystemKind : sub == 3 ? kWsFull : kLimitKind;
    case 2: return kSyntaxKind;
    case 3: return kValueKind;
    case 4: {
      static const Kind k[] = {kImplicit, kPP, kIO, kCT, kFC, kRL, kImplicit, kPR};
      return sub >= 1 && sub <= 7 ? k[sub] : kImplicit;
    }
    case 5: {
      static const Kind k[] = {kExplicit, kValenceKind, kRankKind, kLengthKind, kDomainKind, kIndexKind, kAxisKind};
      return sub >= 1 && sub <= 6 ? k[sub] : kExplicit;
    }
    default: return kUnclassified;
  }
}

}  // namespace

// The record of an interpreter a client started: the block requests go through, the handle
// table of the objects its values name, and the outcome of the last request.
struct InterfaceContext {
  char eye[8] = {'C', 'O', 'M', 'L', 'I', 'N', 'K', ' '};
  LCID locale = LOCALE_USER_DEFAULT;
  std::vector<std::string> args;
  // Points into the strings of args, so args must not change once this list has been built.
  std::vector<char*> argv;
  PiBlock block{};
  Env env;
  int32_t cls = 0, sub = 0;
  Kind kind = kNoError;
  std::u16string message;
  bool hasMessage = false;
  std::vector<std::u16string> lines;
};

namespace {

bool IsContext(const void* p) { return p && memcmp(static_cast<const InterfaceContext*>(p)->eye, "COMLINK ", 8) == 0; }

// Records the outcome of the request that answered rc.
void ParseOutcome(InterfaceContext* c, int rc) {
  PiBlock* b = &c->block;
  c->message.clear();
  c->hasMessage = false;
  c->lines.clear();
  if (rc == 0) {
    c->cls = c->sub = 0;
    c->kind = kNoError;
    return;
  }
  if (rc == kMessage) {
    // The event type and the message's index are taken out of the block first, because reading the
    // message makes requests that overwrite those words.
    c->cls = int32_t(b->word2);
    c->sub = int32_t(b->word3);
    c->kind = kUnclassified;
    int32_t msg = int32_t(b->word1);
    if (msg) {
      Ws ws(b, &c->env);
      try {
        Obj* o = ws.Address(msg);
        std::u16string all = ws.Units(msg);
        if (o->rank == 2) {
          size_t cols = size_t(ws.Address(msg)->dims()[1]);
          // A matrix holds one line per row. With 10 columns and 20 units the rows start at 0 and
          // 10. The first row is kept as the message with its padding, and the lines for GetStack
          // have trailing blanks removed.
          for (size_t at = 0; cols && at < all.size(); at += cols) {
            std::u16string row = all.substr(at, cols);
            if (at == 0) c->message = row;
            while (!row.empty() && row.back() == u' ') row.pop_back();
            c->lines.push_back(row);
          }
        } else {
          c->message = all;
        }
        c->hasMessage = !all.empty();
      } catch (const Failure&) {
      }
      // The interpreter handed over the message object, so it is freed even when reading it
      // failed.
      ws.Free(msg);
    }
    return;
  }
  // A pair without an event type is recorded as 4 4.
  if (!EventType(rc, b->reason, &c->cls, &c->sub)) c->cls = 4, c->sub = 4;
  c->kind = KindOf(c->cls, c->sub);
}

// Sends one request in the context's block and records its outcome.
int Send(InterfaceContext* c, int code, intptr_t w1, intptr_t w2, intptr_t w3) {
  PiBlock* b = &c->block;
  b->code = int16_t(code);
  b->reason = 0;
  b->word1 = w1;
  b->word2 = w2;
  b->word3 = w3;
  OwnService(b);
  // Saved before the outcome is recorded, since reading a message sends requests through the same
  // block. After a success nothing more is sent, so callers can still read the answer from the
  // words.
  int rc = b->code;
  ParseOutcome(c, rc);
  return rc;
}

// A one-byte text of UTF-16 (the code page's own forms), as a new object; 0 on failure.
int32_t CodePageText(InterfaceContext* c, const std::u16string& s) {
  std::string bytes(s.size(), '\0');
  if (Send(c, PI_C2TOC1, reinterpret_cast<intptr_t>(s.data()), reinterpret_cast<intptr_t>(bytes.data()),
           intptr_t(s.size())))
    return 0;
  if (Send(c, PI_ARRAYSPACE, intptr_t(s.size()), 1, XC)) return 0;
  int32_t ri = int32_t(c->block.word1);
  // PI_ARRAYSPACE answers the index in word1 and the address of the data in word3, so the bytes
  // can be stored without a further request.
  memcpy(reinterpret_cast<void*>(c->block.word3), bytes.data(), bytes.size());
  return ri;
}

// Frees a helper object keeping the outcome of the request before it.
void FreeQuietly(InterfaceContext* c, int32_t ri) {
  if (!ri) return;
  // The client should see the outcome of the real request and not of this tidying up. The block's
  // words are not kept, so callers have to read their answer before freeing.
  int32_t cls = c->cls, sub = c->sub;
  Kind kind = c->kind;
  std::u16string message = c->message;
  bool has = c->hasMessage;
  std::vector<std::u16string> lines = c->lines;
  Send(c, PI_FREE, ri, 0, 0);
  c->cls = cls, c->sub = sub, c->kind = kind, c->message = message, c->hasMessage = has, c->lines = lines;
}

// The index of the result, or 0 after a failure; GetET tells the reason.
int32_t ExecuteFn(InterfaceContext* c, int32_t fn, int32_t right, int32_t left) {
  if (!c) return 0;
  if (Send(c, PI_EXECUTEFN, fn, right, left)) return 0;
  return int32_t(c->block.word1);
}

// EXECUTE of a function text on (left) and right; the result freed; true with its first word.
bool ExecuteText(InterfaceContext* c, const std::u16string& fn, int32_t right, int32_t left, int32_t* first) {
  int32_t f = CodePageText(c, fn);
  if (!f) return false;
  bool ok = Send(c, PI_EXECUTE, f, right, left) == 0;
  int32_t result = ok ? int32_t(c->block.word1) : 0;
  if (ok && result && first) {
    // The result's address is in word2 and is used before the frees below, which overwrite the
    // words and end the object. Results other than integers and booleans leave first at 0.
    Obj* o = reinterpret_cast<Obj*>(c->block.word2);
    *first = 0;
    if (o && o->nelm >= 1) {
      if (o->type == XB) *first = (o->data()[0] & 0x80) ? 1 : 0;
      else if (o->type == XI || o->type == XAPV) *first = Get32(o->data());
    }
  }
  FreeQuietly(c, result);
  FreeQuietly(c, f);
  return ok;
}

// The one number a ⎕NA result of exactly one element stands for, or 0: a real or complex
// number counts only when it is a whole 32-bit number (with no imaginary part).
int32_t SingleNumber(const Obj* o) {
  if (!o || o->nelm != 1) return 0;
  const uint8_t* p = o->data();
  int32_t v = 0;
  double d[2] = {0, 0};
  switch (o->type) {
    case XB: return (p[0] & 0x80) ? 1 : 0;
    case XI:
    case XAPV: return Get32(p);
    case XF: memcpy(d, p, 8); return Whole32(d[0], &v) ? v : 0;
    case XMX: memcpy(d, p, 16); return d[1] == 0 && Whole32(d[0], &v) ? v : 0;
    default: return 0;
  }
}

// ⎕NA of names with the left pair (item1 item2); the pair's new references pass to the nested
// vector, so freeing the vector gives them back.
int Associate(InterfaceContext* c, int32_t item1, int32_t item2, int32_t names) {
  // The new vector will own its items, so each needs a reference beyond the caller's. If a step
  // fails before the vector exists, the references taken so far are given back one at a time, and
  // the failed step's outcome stays recorded.
  if (Send(c, PI_ADDREF, item1, 0, 0)) return 0;
  if (Send(c, PI_ADDREF, item2, 0, 0)) {
    FreeQuietly(c, item1);
    return 0;
  }
  if (Send(c, PI_ARRAYSPACE, 2, 1, XPTR)) {
    FreeQuietly(c, item2);
    FreeQuietly(c, item1);
    return 0;
  }
  int32_t left = int32_t(c->block.word1);
  auto* items = reinterpret_cast<uint8_t*>(c->block.word3);
  Put32(items, item1);
  Put32(items + 4, item2);
  int32_t f = CodePageText(c, u"⎕NA");
  if (!f) {
    FreeQuietly(c, left);
    return 0;
  }
  int answer = 0;
  if (Send(c, PI_EXECUTE, f, names, left) == 0) {
    int32_t result = int32_t(c->block.word1);
    if (result) answer = SingleNumber(reinterpret_cast<const Obj*>(c->block.word2));
    FreeQuietly(c, result);
  }
  FreeQuietly(c, f);
  FreeQuietly(c, left);
  return answer;
}

}  // namespace
}  // namespace comlink

using comlink::InterfaceContext;

// A null args starts the interpreter without extra arguments. Otherwise it must be a
// one-dimensional array of strings, or of VARIANTs that hold strings; anything else answers null
// before the interpreter is started.
COMLINK_EXPORT InterfaceContext* StartKalo(const VARIANT* args) {
  auto* c = new (std::nothrow) InterfaceContext;
  if (!c) return nullptr;
  // The first argument takes the place of the program's name, as in an ordinary argv.
  c->args.emplace_back("KALO Programming Interface");
  if (args) {
    VARTYPE base = VARTYPE(args->vt & VT_TYPEMASK);
    SAFEARRAY* sa = (args->vt & VT_BYREF) ? (args->pparray ? *args->pparray : nullptr) : args->parray;
    bool ok = (args->vt & VT_ARRAY) && sa && SafeArrayGetDim(sa) == 1 &&
              (base == VT_BSTR || base == VT_VARIANT || base == VT_LPSTR || base == VT_LPWSTR);
    LONG lo = 0, hi = -1;
    if (ok) SafeArrayGetLBound(sa, 1, &lo), SafeArrayGetUBound(sa, 1, &hi);
    for (LONG i = lo; ok && i <= hi; ++i) {
      void* p = nullptr;
      if (FAILED(SafeArrayPtrOfIndex(sa, &i, &p))) ok = false;
      VARTYPE vt = base;
      if (ok && base == VT_VARIANT) {
        auto* v = static_cast<VARIANT*>(p);
        vt = v->vt;
        p = &v->llVal;
      }
      if (!ok || (vt != VT_BSTR && vt != VT_LPSTR && vt != VT_LPWSTR)) {
        ok = false;
        break;
      }
      std::u16string w = comlink::TextOf(vt, p);
      std::string a;
      for (char16_t ch : w) a += ch < 0x80 ? char(ch) : '?';  // the system's ANSI page is ASCII here
      c->args.push_back(a);
    }
    if (!ok) {
      delete c;
      return nullptr;
    }
  }
  // Done after the last string has been added, since growing args could move the strings. The list
  // ends with a null pointer, which the count in word2 leaves out.
  for (std::string& a : c->args) c->argv.push_back(a.data());
  c->argv.push_back(nullptr);
  PiBlock* b = &c->block;
  b->code = PI_START;
  b->word1 = 0;
  b->word2 = intptr_t(c->args.size());
  b->word3 = reinterpret_cast<intptr_t>(c->argv.data());
  int rc = kalopi(b);
  comlink::ParseOutcome(c, rc);
  if (rc) {
    // The outcome goes with the context, so after a failed start the client has a null pointer and
    // no message to ask for.
    delete c;
    return nullptr;
  }
  b->service = comlink::OwnService;
  return c;
}

// Objects still owned by the client's handles are released before the interpreter stops. The
// context is deleted whatever PI_STOP answers, so it must not be used again after this call.
COMLINK_EXPORT int StopKalo(InterfaceContext* c) {
  if (!comlink::IsContext(c)) return comlink::kSystem;
  for (auto& [h, e] : c->env.handles)
    for (int32_t k = 0; k < e.refs; ++k) e.object->Release();
  c->env.handles.clear();
  c->block.code = PI_STOP;
  int rc = kalopi(&c->block);
  memset(c->eye, 0, sizeof c->eye);
  delete c;
  return rc;
}

// Sends the request the client has put into the block itself and records its outcome, so GetET and
// GetMsg work after it as after the other functions.
COMLINK_EXPORT int CallKalo(InterfaceContext* c) {
  int rc = comlink::OwnService(&c->block);
  comlink::ParseOutcome(c, rc);
  return rc;
}

COMLINK_EXPORT int32_t ExecuteExpression(InterfaceContext* c, int32_t expr) {
  return comlink::IsContext(c) ? comlink::ExecuteFn(c, expr, 0, 0) : 0;
}

COMLINK_EXPORT int32_t ExecuteMonadic(InterfaceContext* c, int32_t fn, int32_t right) {
  return comlink::IsContext(c) ? comlink::ExecuteFn(c, fn, right, 0) : 0;
}

COMLINK_EXPORT int32_t ExecuteDyadic(InterfaceContext* c, int32_t left, int32_t fn, int32_t right) {
  return comlink::IsContext(c) ? comlink::ExecuteFn(c, fn, right, left) : 0;
}

// Runs the assignment arrow as a function with the name on its left and the value on its right,
// and answers 1 on success.
COMLINK_EXPORT int Assign(InterfaceContext* c, int32_t name, int32_t value) {
  if (!comlink::IsContext(c)) return 0;
  return comlink::ExecuteText(c, u"←", value, name, nullptr) ? 1 : 0;
}

// Running ⎕EX without an error is not enough: the first element of its result must be 1 as well.
COMLINK_EXPORT int Expunge(InterfaceContext* c, int32_t name) {
  if (!comlink::IsContext(c)) return 0;
  int32_t first = 0;
  return comlink::ExecuteText(c, u"⎕EX", name, 0, &first) && first == 1 ? 1 : 0;
}

COMLINK_EXPORT int Associate(InterfaceContext* c, int32_t item1, int32_t item2, int32_t names) {
  return comlink::IsContext(c) ? comlink::Associate(c, item1, item2, names) : 0;
}

// Freeing 0 succeeds without a request, so the recorded outcome stays as it was.
COMLINK_EXPORT int FreeLocator(InterfaceContext* c, int32_t locator) {
  if (!comlink::IsContext(c)) return comlink::kSystem;
  if (!locator) return 0;
  return comlink::Send(c, PI_FREE, locator, 0, 0);
}

COMLINK_EXPORT VARIANT* GetET(VARIANT* out, InterfaceContext* c) {
  VariantInit(out);
  if (!comlink::IsContext(c)) return comlink::ErrorVariant(out, comlink::kBadLocator), out;
  SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, 2);
  if (!a) return comlink::ErrorVariant(out, comlink::kNoStorage), out;
  static_cast<LONG*>(a->pvData)[0] = c->cls;
  static_cast<LONG*>(a->pvData)[1] = c->sub;
  out->vt = VT_ARRAY | VT_I4;
  out->parray = a;
  return out;
}

// A message from the interpreter is preferred; without one the text is the name of the recorded
// kind, which is "No Error" after a success.
COMLINK_EXPORT VARIANT* GetMsg(VARIANT* out, InterfaceContext* c) {
  VariantInit(out);
  if (!comlink::IsContext(c)) return comlink::ErrorVariant(out, comlink::kBadLocator), out;
  out->bstrVal = comlink::MakeBstr(c->hasMessage ? c->message : comlink::kKindNames[c->kind]);
  out->vt = VT_BSTR;
  return out;
}

// Lines exist only after a message that came as a matrix, so in other cases the answer stays
// VT_EMPTY.
COMLINK_EXPORT VARIANT* GetStack(VARIANT* out, InterfaceContext* c) {
  VariantInit(out);
  if (!comlink::IsContext(c) || c->lines.empty()) return out;
  SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(c->lines.size()));
  if (!a) return comlink::ErrorVariant(out, comlink::kNoStorage), out;
  for (size_t i = 0; i < c->lines.size(); ++i) {
    auto& v = static_cast<VARIANT*>(a->pvData)[i];
    v.vt = VT_BSTR;
    v.bstrVal = comlink::MakeBstr(c->lines[i]);
  }
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = a;
  return out;
}

// The conversions, for a client's context or for a block of the COM environment.
COMLINK_EXPORT int32_t VariantToLocator(void* context, const VARIANT* v) {
  if (!context || !v) return 0;
  PiBlock* b;
  comlink::Env* env;
  // A client's context is known by the mark in its first bytes; otherwise the pointer is taken as
  // a block whose instance must be a COM environment.
  InterfaceContext* c = comlink::IsContext(context) ? static_cast<InterfaceContext*>(context) : nullptr;
  if (c) {
    b = &c->block, env = &c->env;
  } else {
    b = static_cast<PiBlock*>(context);
    if (!comlink::IsEnv(b->instance)) return 0;
    env = reinterpret_cast<comlink::Env*>(b->instance);
  }
  comlink::Ws ws(b, env);
  int32_t ri = 0;
  try {
    ri = comlink::FromVariant(ws, v);
  } catch (const comlink::Failure& f) {
    b->code = int16_t(f.code);
    b->reason = int16_t(f.reason);
  }
  // An index of 0 means that the conversion failed. If no code was left to explain it, a domain
  // error is recorded, so the client does not read the outcome as a success.
  if (c) comlink::ParseOutcome(c, ri ? 0 : b->code ? int(b->code) : int(comlink::kDomain));
  return ri;
}

COMLINK_EXPORT int16_t LocatorToVariant(void* context, int32_t ri, VARIANT* out) {
  if (!out) return 1;
  PiBlock* b = nullptr;
  comlink::Env* env = nullptr;
  if (comlink::IsContext(context)) {
    auto* c = static_cast<InterfaceContext*>(context);
    b = &c->block, env = &c->env;
  } else if (context && comlink::IsEnv(static_cast<PiBlock*>(context)->instance)) {
    b = static_cast<PiBlock*>(context);
    env = reinterpret_cast<comlink::Env*>(b->instance);
  }
  if (!b) return comlink::ErrorVariant(out, comlink::kBadLocator), 1;
  comlink::Ws ws(b, env);
  try {
    // Answers 0, or 1 with an ERROR VARIANT in out. Unlike VariantToLocator, it does not record an
    // outcome in the context.
    return int16_t(comlink::ToVariant(ws, ri, out));
  } catch (const comlink::Failure&) {
    return comlink::ErrorVariant(out, comlink::kBadLocator), 1;
  }
}

// Switches the environment from WAIT to a GUI processor: once eventFrame is set, sinks post their
// events to that frame and WAIT is refused. The change is made under the lock because Invoke reads
// the field while queueing.
COMLINK_EXPORT int ComEventWindow(PiBlock* b, uint32_t window) {
  if (!b || !comlink::IsEnv(b->instance)) return 1;
  auto frame = uint32_t(reinterpret_cast<uintptr_t>(GetPropA(HWND(window), "KALO Property - Frame handle")));
  if (!frame) return 1;
  std::lock_guard<std::mutex> g(comlink::gQueueLock);
  reinterpret_cast<comlink::Env*>(b->instance)->eventFrame = frame;
  return 0;
}

// The record is compared as a bare address and not read until it is found in the queue, so a
// message about an event that is already gone gives null. The caller owns the event returned and
// ends it with FreeQueuedEvent.
COMLINK_EXPORT QueuedEvent* ClaimQueuedEvent(PiBlock* b, uintptr_t record) {
  if (!b || !record || !comlink::IsEnv(b->instance)) return nullptr;
  auto* env = reinterpret_cast<comlink::Env*>(b->instance);
  std::lock_guard<std::mutex> g(comlink::gQueueLock);
  auto it = std::find(env->queue.begin(), env->queue.end(), reinterpret_cast<QueuedEvent*>(record));
  if (it == env->queue.end()) return nullptr;
  QueuedEvent* e = *it;
  env->queue.erase(it);
  return e;
}

// The event is not freed here, so the caller still passes it to FreeQueuedEvent. A failure leaves
// no result index in the block.
COMLINK_EXPORT int BuildEvent(PiBlock* b, QueuedEvent* e) {
  if (!b) return comlink::kSystem;
  if (!e || !comlink::IsEnv(b->instance)) return b->code = comlink::kSystem;
  comlink::Ws ws(b, reinterpret_cast<comlink::Env*>(b->instance));
  try {
    comlink::SetResult(b, ws, comlink::BuildEvent(ws, e));
  } catch (const comlink::Failure& f) {
    b->code = int16_t(f.code);
    b->reason = int16_t(f.reason);
    b->result_ri = 0;
  }
  return b->code;
}

COMLINK_EXPORT void FreeQueuedEvent(QueuedEvent* e) { delete e; }

// The return value is always 0; the interpreter reads the outcome from the block's code.
COMLINK_EXPORT int COM(PiBlock* b) {
  switch (b->code) {
    case 1: comlink::Initialise(b); break;
    case 0: comlink::Call(b); break;
    case -1: comlink::Terminate(b); break;
    default: b->code = comlink::kSystem; break;
  }
  return 0;
}
