// Routine calls of processor 11: patterns compiled at association, and a call that lays the
// right argument's pattern block out as 32-bit words and hands them to the routine through
// libffi, one typed argument per element: bits, bytes and two-byte items as 32-bit integers
// (I1 and I2 sign-extended, the others zero-extended), E4 as float, E8 as double, J as a 64-bit
// integer, G4 as a pointer, anything else as 32-bit words of its bytes. The words never exceed
// 64 and everything the call needs lives in this frame. A routine that faults comes back to its
// call as an error naming it: the process and the workspace go on.
#include <ffi.h>
#include <signal.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "p11.h"

namespace p11 {

namespace {

constexpr int kMaxWords = 64;
constexpr int kBufferBytes = 4 * kMaxWords;
// Pattern block and item descriptor layout.
constexpr int kHead = 12, kEntry = 32;
constexpr int kCountAt = 0, kKindAt = 4, kRankAt = 5, kNextAt = 8, kStorageAt = 20, kSizeAt = 24;
constexpr int kG0 = 164, kG4 = 171, kJ = 163, kAnyRank = 255;

int32_t rd32(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

int entrySize(const uint8_t* e) {
  int rank = e[kRankAt] == kAnyRank ? 1 : e[kRankAt];
  return kEntry + 4 * (rank < 1 ? 1 : rank);
}

// A routine's result by the first item of its result pattern: 6 and 5 the low byte or two bytes
// of an integer, 4 and 3 a float or double, 7 a pointer (a group behind a pointer, such as a C
// string), 1 a 32-bit integer.
constexpr int kPointerResult = 7;
int resultKind(int kind) {
  switch (kind) {
    case kG4: return kPointerResult;
    case 48:
    case 176: return 6;
    case 49:
    case 65:
    case 177: return 5;
    case 80: return 4;
    case 81: return 3;
    default: return 1;
  }
}

// The words of a call and their libffi view.
struct Args {
  uint32_t word[kMaxWords + 2] = {};
  ffi_type* type[kMaxWords];
  void* value[kMaxWords];
  int words = 0, count = 0;
  bool full = false;

  void push(ffi_type* t, int n) {
    type[count] = t;
    value[count] = &word[words];
    ++count;
    words += n;
  }
};

// Words the item at e adds.
int64_t itemWords(const uint8_t* e) {
  int kind = e[kKindAt];
  int64_t count = rd32(e + kCountAt), size = rd32(e + kSizeAt);
  if (count < 0 || size < 0) return INT32_MAX;
  if ((kind >= 16 && kind <= 23) || kind == 48 || kind == 176 || kind == 64 || kind == 49 || kind == 65 || kind == 177)
    return count;
  if (kind == 80) return count;
  if (kind == 81) return 2 * count;
  if (kind == kJ || kind == kG4) return 2;
  return size / 4;
}

// Appends the words of one item; false when the data lies outside the block.
bool addItem(Args& a, const uint8_t* e, const uint8_t* data, int64_t dataLen) {
  int kind = e[kKindAt];
  int64_t count = rd32(e + kCountAt), at = rd32(e + kStorageAt), size = rd32(e + kSizeAt);
  if (at < 0 || size < 0 || at + size > dataLen) return false;
  const uint8_t* p = data + at;
  if (kind >= 16 && kind <= 23) {
    int first = kind - 16;
    if ((first + count + 7) / 8 > size) return false;
    for (int64_t i = 0; i < count; ++i) {
      int64_t bit = first + i;
      a.word[a.words] = (p[bit / 8] >> (7 - bit % 8)) & 1;
      a.push(&ffi_type_uint32, 1);
    }
    return true;
  }
  auto perElement = [&](int width, bool sign) {
    if (count * width > size) return false;
    for (int64_t i = 0; i < count; ++i) {
      const uint8_t* q = p + i * width;
      int32_t v;
      if (width == 1) v = sign ? int32_t(int8_t(q[0])) : int32_t(q[0]);
      else {
        uint16_t u;
        memcpy(&u, q, 2);
        v = sign ? int32_t(int16_t(u)) : int32_t(u);
      }
      a.word[a.words] = uint32_t(v);
      a.push(sign ? &ffi_type_sint32 : &ffi_type_uint32, 1);
    }
    return true;
  };
  switch (kind) {
    case 48:
    case 176: return perElement(1, false);
    case 64: return perElement(1, true);
    case 49:
    case 177: return perElement(2, false);
    case 65: return perElement(2, true);
    case 80:
      if (count * 4 > size) return false;
      for (int64_t i = 0; i < count; ++i) {
        memcpy(&a.word[a.words], p + 4 * i, 4);
        a.push(&ffi_type_float, 1);
      }
      return true;
    case 81:
      if (count * 8 > size) return false;
      for (int64_t i = 0; i < count; ++i) {
        memcpy(&a.word[a.words], p + 8 * i, 8);
        a.push(&ffi_type_double, 2);
      }
      return true;
    case kJ:
      if (size < 8) return false;
      memcpy(&a.word[a.words], p, 8);
      a.push(&ffi_type_sint64, 2);
      return true;
    case kG4:
      if (size < int64_t(sizeof(void*))) return false;
      memcpy(&a.word[a.words], p, sizeof(void*));
      a.push(&ffi_type_pointer, 2);
      return true;
    default:
      // Bytes as they lie, a partial last word dropped.
      for (int64_t i = 0; i + 4 <= size; i += 4) {
        memcpy(&a.word[a.words], p + i, 4);
        a.push(&ffi_type_uint32, 1);
      }
      return true;
  }
}

// Walks a chain of descriptors from first to end; 0, 4 (too many words) or 11 (unsound block).
int walk(Args& a, const uint8_t* block, int64_t first, int64_t end, const uint8_t* data, int64_t dataLen, bool top) {
  for (int64_t off = first;;) {
    if (off < kHead || off + kEntry + 4 > end) return 11;
    const uint8_t* e = block + off;
    int size = entrySize(e);
    if (off + size > end) return 11;
    int32_t next = rd32(e + kNextAt);
    if (e[kKindAt] == kG0 && top) {
      int64_t groupEnd = next > 0 ? off + next : end;
      if (groupEnd > end) return 11;
      if (off + size < groupEnd)
        if (int rc = walk(a, block, off + size, groupEnd, data, dataLen, false)) return rc;
    } else {
      if (a.words + itemWords(e) > kMaxWords) return 4;
      if (!addItem(a, e, data, dataLen)) return 11;
    }
    if (next == 0) return 0;
    if (next < size) return 11;
    off += next;
  }
}

// ---- faults of a routine ----------------------------------------------------------------------
// While any thread is inside a call, the fault signals go to trap(), on an alternate stack so
// that a stack overflow reaches it too. It jumps back to the call when the faulting thread armed
// a recovery point; any other fault goes on to the disposition that was there before.

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kFaults = int(sizeof kFaultSignals / sizeof kFaultSignals[0]);

std::mutex gTrapMutex;
int gTrapUsers = 0;
struct sigaction gPrevious[kFaults];
thread_local sigjmp_buf* tlRecovery = nullptr;
thread_local volatile sig_atomic_t tlSignal = 0;

void trap(int sig, siginfo_t* info, void* context) {
  if (sigjmp_buf* j = tlRecovery) {
    tlRecovery = nullptr;
    tlSignal = sig;
    siglongjmp(*j, 1);
  }
  int k = 0;
  while (k < kFaults - 1 && kFaultSignals[k] != sig) ++k;
  const struct sigaction& p = gPrevious[k];
  if (p.sa_flags & SA_SIGINFO) {
    if (p.sa_sigaction) p.sa_sigaction(sig, info, context);
  } else if (p.sa_handler != SIG_DFL && p.sa_handler != SIG_IGN) {
    p.sa_handler(sig);
  } else {
    signal(sig, SIG_DFL);
    raise(sig);
  }
}

// The thread's alternate signal stack: its own when it has one, else one made for it and kept.
void ensureAltStack() {
  thread_local std::unique_ptr<char[]> made;
  thread_local bool checked = false;
  if (checked) return;
  checked = true;
  stack_t cur{};
  if (sigaltstack(nullptr, &cur) == 0 && !(cur.ss_flags & SS_DISABLE)) return;
  size_t size = std::max<size_t>(size_t(SIGSTKSZ), 65536);
  made.reset(new (std::nothrow) char[size]);
  if (!made) return;
  stack_t s{};
  s.ss_sp = made.get();
  s.ss_size = size;
  if (sigaltstack(&s, nullptr) != 0) made.reset();
}

// The trap's handlers live while any call does.
struct TrapInUse {
  TrapInUse() {
    ensureAltStack();
    std::lock_guard<std::mutex> lk(gTrapMutex);
    if (gTrapUsers++ > 0) return;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = trap;
    sigemptyset(&sa.sa_mask);
    // Not blocked while handled: the jump back leaves the thread's signal mask as it was.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    for (int k = 0; k < kFaults; ++k) sigaction(kFaultSignals[k], &sa, &gPrevious[k]);
  }
  ~TrapInUse() {
    std::lock_guard<std::mutex> lk(gTrapMutex);
    if (--gTrapUsers > 0) return;
    for (int k = 0; k < kFaults; ++k) sigaction(kFaultSignals[k], &gPrevious[k], nullptr);
  }
  TrapInUse(const TrapInUse&) = delete;
  TrapInUse& operator=(const TrapInUse&) = delete;
};

// The routine called with the trap armed: 0, or the signal of the fault that ended it.
int guardedCall(ffi_cif* cif, void* routine, void* ret, void** values) {
  TrapInUse use;
  sigjmp_buf jb;
  if (sigsetjmp(jb, 0)) return tlSignal;
  tlRecovery = &jb;
  ffi_call(cif, FFI_FN(routine), ret, values);
  tlRecovery = nullptr;
  return 0;
}

const char* faultText(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV - Illegal memory access";
    case SIGILL: return "SIGILL - Illegal instruction";
    case SIGFPE: return "SIGFPE - Floating point exception";
    default: return "SIGBUS - Bus error";
  }
}

// A fault's answer: 99 with the message as a character vector and the event type of DOMAIN
// ERROR, or DOMAIN ERROR alone, the message on standard error, when the vector has no room.
void faulted(KaloAssocRecord* r, const std::string& name, int sig) {
  PiBlock* b = &r->block;
  std::string text = "P11: Domain error: routine " + name + " faulted (" + faultText(sig) + ")";
  intptr_t ri = intptr_t(text.size()), at = 0;
  if (request(r, PI_CHARSPACE, &ri, &at) != 0 || !ri || !at) {
    fprintf(stderr, "%s\n", text.c_str());
    fflush(stderr);
    b->code = PI_DOMAIN;
    b->reason = 0;
    return;
  }
  memcpy(reinterpret_cast<void*>(at), text.data(), text.size());
  b->code = PI_MESSAGE;
  b->reason = 0;
  b->word1 = ri;
  b->word2 = 5;  // DOMAIN ERROR
  b->word3 = 4;
}

}  // namespace

bool compileOne(KaloAssocRecord* r, const std::string& text, int mode, const char* tag, int32_t* out) {
  if (text.empty()) return true;
  int64_t size = 10 * int64_t(text.size()) + 48;
  intptr_t w1 = size, w2 = 0;
  if (request(r, PI_WORKAREA, &w1, &w2) != 0 || !w1) {
    message(21);
    return false;
  }
  int32_t wa = int32_t(w1);
  uint8_t* data = reinterpret_cast<uint8_t*>(w2);
  int32_t column = 0, length = -1;
  PiPatternParse rec{reinterpret_cast<const uint8_t*>(text.data()),
                     intptr_t(text.size()),
                     data + 16,
                     intptr_t(size - 16),
                     &column,
                     &length,
                     mode};
  intptr_t p = reinterpret_cast<intptr_t>(&rec);
  int16_t rc = request(r, PI_PATTERNPARSE, &p);
  // A result is read back from the call's own buffer, so it must fit there; a result behind a
  // pointer has only the pointer there, its items (a string of any length) where it points.
  const uint8_t* firstItem = data + 16 + kHead;
  bool pointer =
      rc == 0 && rd32(data + 16 + 4) >= kHead + kEntry && firstItem[kKindAt] == kG4 && rd32(firstItem + kCountAt) == 1;
  bool ok = rc == 0 && !(mode == 2 && !pointer && (length < 0 || length > kBufferBytes));
  if (!ok) {
    if (rc == 0) column = int32_t(text.size());
    intptr_t f = wa;
    request(r, PI_FREE, &f);
    std::string caret(size_t(column < 0 ? 0 : column), ' ');
    caret += '^';
    message(0, tag, text.c_str(), caret.c_str());
    return false;
  }
  const uint8_t* block = data + 16;
  int32_t patternLen = rd32(block + 4);
  if (out == &r->ri_result_proto && patternLen >= kHead + kEntry) {
    const uint8_t* first = block + kHead;
    r->result_simple = rd32(first + kCountAt) == 1 ? resultKind(first[kKindAt]) : 1;
  }
  if (patternLen >= kHead && patternLen + 16 < size) {
    intptr_t a = wa, b = 16 + patternLen;
    request(r, PI_RESIZE, &a, &b);
  }
  *out = wa;
  return true;
}

void callRoutine(KaloAssocRecord* r, void* routine, const std::string& name) {
  PiBlock* b = &r->block;
  intptr_t w1 = r->ri_right_proto;
  request(r, PI_ADDRESSES, &w1);
  b->code = 0;
  b->reason = 0;
  Args a;
  if (b->right_ri) {
    const uint8_t* inner = static_cast<const uint8_t*>(b->right_address);
    if (!r->ri_right_proto || !inner || rd32(inner) != PI_WORKAREA_MARKER) {
      message(22);
      b->code = 11;
      return;
    }
    int64_t avail = int64_t(uint32_t(rd32(inner + 4))) - 16;
    const uint8_t* block = inner + 16;
    int64_t len = avail >= kHead ? rd32(block + 4) : -1, dataLen = avail >= kHead ? rd32(block + 8) : -1;
    if (len < kHead || dataLen < 0 || len + dataLen > avail) {
      b->code = 11;
      return;
    }
    int rc = walk(a, block, kHead, len, block + len, dataLen, true);
    if (rc == 4) {
      message(13);
      b->code = 4;
      b->reason = 9;
      return;
    }
    if (rc) {
      b->code = int16_t(rc);
      return;
    }
  }
  uint32_t kept[2] = {a.word[0], a.word[1]};
  int kind = r->result_simple;
  ffi_cif cif;
  ffi_type* rtype = kind == 3                ? &ffi_type_double
                    : kind == 4              ? &ffi_type_float
                    : kind == kPointerResult ? &ffi_type_pointer
                                             : &ffi_type_sint32;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, unsigned(a.count), rtype, a.type) != FFI_OK) {
    b->code = 2;
    return;
  }
  union {
    ffi_arg i;
    double d;
    float f;
    void* p;
  } ret;
  ret.i = 0;
  if (int sig = guardedCall(&cif, routine, &ret, a.value)) return faulted(r, name, sig);
  uint8_t* buffer = reinterpret_cast<uint8_t*>(a.word);
  switch (kind) {
    case 3: memcpy(buffer, &ret.d, 8); break;
    case 4: memcpy(buffer, &ret.f, 4); break;
    case 5: {
      uint16_t v = uint16_t(ret.i);
      memcpy(buffer, &v, 2);
      break;
    }
    case 6: buffer[0] = uint8_t(ret.i); break;
    case kPointerResult: memcpy(buffer, &ret.p, sizeof ret.p); break;
    default: {
      int32_t v = int32_t(ret.i);
      memcpy(buffer, &v, 4);
    }
  }
  int32_t right = b->right_ri;
  if (right) {
    intptr_t w = right;
    if (int16_t rc = request(r, PI_WORKITEMS, &w)) {
      b->code = rc;
      return;
    }
  }
  b->code = 0;
  b->reason = 0;
  if (b->result_ri) {
    int32_t copy = b->result_ri;
    PiPatternArray rec{0, copy, buffer, 0};
    intptr_t p = reinterpret_cast<intptr_t>(&rec);
    int16_t rc = request(r, PI_PATTERNARRAY, &p);
    int16_t reason = b->reason;
    intptr_t f = copy;
    request(r, PI_FREE, &f);
    b->result_ri = rc ? 0 : int32_t(p);
    b->result_address = nullptr;
    b->code = rc;
    b->reason = rc ? reason : 0;
    return;
  }
  if ((r->call_flags & 1) && right) {
    memcpy(a.word, kept, sizeof kept);
    PiPatternArray rec{0, right, buffer, 0};
    intptr_t p = reinterpret_cast<intptr_t>(&rec);
    int16_t rc = request(r, PI_PATTERNARRAY, &p);
    b->result_ri = rc ? 0 : int32_t(p);
    b->result_address = nullptr;
    return;
  }
  b->result_ri = 0;
}

}  // namespace p11
