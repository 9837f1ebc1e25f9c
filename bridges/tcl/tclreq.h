// Requests to the calling interpreter through the block's own service entry; objects are read in
// place through the program interface's object header. An address taken from the block or an
// answer holds only until the next request that may allocate; code that keeps one across such a
// request takes the ri instead and asks ADDRESS again.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include <kalo/kalopi.h>
#include <kalo/piheld.h>

#define TCLLINK_EXPORT extern "C" __attribute__((visibility("default")))

namespace tcllink {

enum ObjType : uint8_t { XB = 0, XI = 1, XF = 2, XMX = 3, XC = 4, XCL = 5, XAPV = 6, XPTR = 7 };

enum Code {
  RC_OK = 0,
  RC_INTERRUPT = 1,
  RC_SYSTEM = 2,
  RC_WSFULL = 3,
  RC_LIMIT = 4,
  RC_VALENCE = 8,
  RC_RANK = 9,
  RC_LENGTH = 10,
  RC_DOMAIN = 11,
  RC_MESSAGE = 99
};
enum Reason { RS_FAILED = 5, RS_STORAGE = 7, RS_ARRAYSIZE = 9 };

using Obj = PiObject;

struct Words {
  intptr_t w1 = 0, w2 = 0, w3 = 0;
};

// One request; the answer words come back in w, the return code is returned (and left in b).
inline int Request(PiBlock* b, int code, Words& w) {
  b->code = int16_t(code);
  b->reason = 0;
  b->word1 = w.w1;
  b->word2 = w.w2;
  b->word3 = w.w3;
  if (!b->service) {
    b->code = RC_SYSTEM;
  } else {
    b->service(b);
  }
  w.w1 = b->word1;
  w.w2 = b->word2;
  w.w3 = b->word3;
  return b->code;
}
inline int Request(PiBlock* b, int code, intptr_t w1 = 0, intptr_t w2 = 0, intptr_t w3 = 0) {
  Words w{w1, w2, w3};
  return Request(b, code, w);
}

inline int Fail(PiBlock* b, int code, int reason = 0) {
  b->code = int16_t(code);
  b->reason = int16_t(reason);
  return code;
}

// Releases one reference, keeping the block's code and reason.
inline void Free(PiBlock* b, int32_t ri) {
  if (!ri) return;
  int16_t code = b->code, reason = b->reason;
  Request(b, PI_FREE, ri);
  b->code = code;
  b->reason = reason;
}

// The object of ri, or null (the failure in the block).
inline Obj* Address(PiBlock* b, int32_t ri) {
  Words w{ri, 0, 0};
  if (Request(b, PI_ADDRESS, w)) return nullptr;
  return reinterpret_cast<Obj*>(w.w2);
}

// A new array: its ri, or 0 with the failure in the block.
inline int32_t Alloc(PiBlock* b, int64_t count, int rank, int type, Obj** out = nullptr) {
  Words w{intptr_t(count), rank, type};
  if (Request(b, PI_ARRAYSPACE, w)) return 0;
  if (out) *out = reinterpret_cast<Obj*>(w.w2);
  return int32_t(w.w1);
}

// A copy of ri converted to type: its ri, or 0 with the failure in the block.
inline int32_t Convert(PiBlock* b, int32_t ri, int type, Obj** out = nullptr) {
  Words w{ri, type, 0};
  if (Request(b, PI_CONVERT, w)) return 0;
  if (out) *out = reinterpret_cast<Obj*>(w.w2);
  return int32_t(w.w1);
}

inline int32_t GetI32(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void PutI32(uint8_t* p, int32_t v) { memcpy(p, &v, 4); }

inline bool IsNumeric(uint8_t t) { return t <= XMX || t == XAPV; }
inline bool IsChar(uint8_t t) { return t == XC || t == XCL; }

// Releases the ris it holds on every way out, keeping the block's code, reason and words.
using Held = kalo::PiHeld;

}  // namespace tcllink
