// The frame every external function shares: the entry protocol, requests made through the
// block's own service entry, and the callback routines built on single requests. An address
// taken from the block or from an answer is good only until the next request that may
// allocate; code reads +20/+28/+52 again after every request and asks ADDRESS for others.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <kalo/kalopi.h>
#include <kalo/piheld.h>

#define EXTFN_EXPORT extern "C" __attribute__((visibility("default")))

namespace extfns {

// memcpy that takes a null pointer with a count of 0 (an empty vector's data).
inline void copyBytes(void* to, const void* from, size_t n) {
  if (n) memcpy(to, from, n);
}

using Obj = PiObject;

enum ObjType { T_BOOL = 0, T_INT = 1, T_REAL = 2, T_CMPX = 3, T_CHAR = 4, T_CHAR4 = 5, T_APV = 6, T_NESTED = 7 };

enum ExtCode {
  E_OK = 0,
  E_INTERRUPT = 1,
  E_SYSTEM = 2,
  E_WSFULL = 3,
  E_LIMIT = 4,
  E_SYNTAX = 5,
  E_VALENCE = 8,
  E_RANK = 9,
  E_LENGTH = 10,
  E_DOMAIN = 11,
  E_MESSAGE = 99
};
enum ExtReason { R_OSFAIL = 5, R_STORAGE = 7, R_BADDATA = 12 };

// Words of a request, and its answer.
struct Req {
  intptr_t w1 = 0, w2 = 0, w3 = 0;
};

// Makes one request through the block's service; the answer words come back in r.
int request(PiBlock* b, int code, Req& r);
inline int request(PiBlock* b, int code, intptr_t w1 = 0, intptr_t w2 = 0, intptr_t w3 = 0) {
  Req r{w1, w2, w3};
  return request(b, code, r);
}

inline int fail(PiBlock* b, int code, int reason = 0) {
  b->code = int16_t(code);
  b->reason = int16_t(reason);
  return code;
}

// Entry steps shared by every function; true when the function is to do its work.
// States other than a call are answered here.
bool enter(PiBlock* b, bool takes_left, bool needs_right);

// Results: the ri (0 = none) goes to +24, its address to +20.
void setResult(PiBlock* b, int32_t ri);

// ---- callback routines ----------------------------------------------------------------------
int cbfree(PiBlock* b, int32_t ri);  // keeps every other word of the block
int32_t cbaddref(PiBlock* b, int32_t ri);
Obj* cbinfo(PiBlock* b, int32_t ri);  // object address, null on failure
uint8_t* cbdata(PiBlock* b, int32_t ri);
int32_t cballoc(PiBlock* b, int64_t count, int rank, int type, Obj** out = nullptr);
int32_t cbget(PiBlock* b, int32_t ri, int type, Obj** out = nullptr);  // CONVERT
int32_t cbworkarea(PiBlock* b, int64_t bytes, uint8_t** data = nullptr);
int32_t cbcdrin(PiBlock* b, const void* cdr, size_t len = 0);
// A pattern text compiled (in the given mode) into a new work area: its ri and the record length,
// or 0 with the failure in b; a pattern without a record of known length is a DOMAIN ERROR.
int32_t cbpattern(PiBlock* b, const std::vector<uint8_t>& text, int mode, int32_t* length);
// The CDR of an object in an allocated buffer (first word its size); empty with code 4/7 or the
// request's code on failure.
bool cbcdrout(PiBlock* b, int32_t ri, std::vector<uint8_t>& out);
int32_t cbchars(PiBlock* b, const void* bytes, int64_t count);
int32_t cbchars4(PiBlock* b, const uint32_t* codes, int64_t count);
int32_t cbint(PiBlock* b, int32_t value);
int cbquadio(PiBlock* b);
double cbquadct(PiBlock* b);
int cbsignals(PiBlock* b);
int cbattention(PiBlock* b);
int cbexecute(PiBlock* b, int32_t w1, int32_t w2, int32_t w3, int32_t* out, int code = PI_EXECUTE);
void cbfill(PiBlock* b, int32_t ri);
// A deep copy of the object ri of block src into the workspace of block dst; 0 on failure (the
// code stays in dst).
int32_t cballoclike(PiBlock* src, PiBlock* dst, int32_t ri);
void cbcopydesc(PiBlock* src, PiBlock* dst);
// A copy of ri with every element set to its fill.
int32_t cbprototype(PiBlock* b, int32_t ri);
void cbravel(int rank, const int32_t* dims, const int32_t* index, int64_t* offset, int64_t* count);
void cbcoords(int rank, const int32_t* dims, int64_t offset, int32_t* index);
const char* opname(int code);
void cdwrt(PiBlock* b, int32_t ri, int width);
// 1 when the CDR item (host form) at p of len bytes has a sound header and data, else 0.
int checkobj(const void* p, size_t len);

// Releases the ris it holds on every way out, keeping the block's code, reason and words.
using Held = kalo::PiHeld;

// The right and left argument objects (fresh after every request).
inline Obj* rightObj(PiBlock* b) { return static_cast<Obj*>(b->right_address); }
inline Obj* leftObj(PiBlock* b) { return static_cast<Obj*>(b->left_address); }

inline bool isChar(const Obj* o) { return o->type == T_CHAR || o->type == T_CHAR4; }
inline bool isNumeric(const Obj* o) { return o->type <= T_CMPX || o->type == T_APV; }

// Text of a character scalar or vector of either width, as one-byte characters when every
// character fits (a wide text that does not fit: false, DOMAIN ERROR left in the block).
bool charText(PiBlock* b, int32_t ri, std::string& out);

}  // namespace extfns

namespace extfns {
// Characters of UTF-8 text (bytes that are no UTF-8 are taken one per character): one-byte
// characters when every character has one, else four-byte.
int32_t utf8Result(PiBlock* b, const char* text, size_t len);
// UTF-16 units as characters, one-byte when every unit has one.
int32_t unitsResult(PiBlock* b, const std::vector<uint16_t>& units);
}  // namespace extfns
