// The shared frame and the callback routines: thin wrappers of single requests, and the deep
// copy, fill and index routines built on them. Every routine leaves the block's code and reason
// as its request left them; those returning an ri return 0 on failure.
#include "extframe.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <kalo/cdr.h>

namespace extfns {

// Carries requests from an external function to the interpreter and builds the object routines on
// top of them. The block serves both directions: request writes the code and three words, calls
// the service, and reads the outcome from the same fields, so a request overwrites what the
// previous one left. Routines that run during cleanup or lookup therefore save and restore parts
// of the block. Objects are held by ri, and addresses are fetched again after steps that may
// allocate. The deep routines recurse through nested items, and the text routines at the end
// choose the narrowest character type that fits.
int request(PiBlock* b, int code, Req& r) {
  b->code = int16_t(code);
  b->reason = 0;
  b->word1 = r.w1;
  b->word2 = r.w2;
  b->word3 = r.w3;
  int rc = b->service ? b->service(b) : fail(b, E_SYSTEM);
  // The block's code decides, not the service's return value; when there is no service, fail has
  // just stored E_SYSTEM there.
  rc = b->code;
  r.w1 = b->word1;
  r.w2 = b->word2;
  r.w3 = b->word3;
  return rc;
}

// The block's code on entry tells why the function was called: 0 is a real call, -1 and 1 are
// answered with success and no work, and anything else is a SYSTEM ERROR. A false return means the
// block already holds the answer.
bool enter(PiBlock* b, bool takes_left, bool needs_right) {
  int state = b->code;
  if (state == -1 || state == 1) {
    fail(b, 0, 0);
    return false;
  }
  if (state != 0) {
    fail(b, E_SYSTEM, 0);
    return false;
  }
  // Old results are cleared before any check, so a function that fails later does not hand back a
  // stale object.
  b->reason = 0;
  b->result_ri = 0;
  b->result_address = nullptr;
  if (!takes_left && b->left_ri) {
    fail(b, E_VALENCE);
    return false;
  }
  if (needs_right && !b->right_ri) {
    fail(b, E_VALENCE);
    return false;
  }
  return true;
}

void setResult(PiBlock* b, int32_t ri) {
  b->result_ri = ri;
  b->result_address = ri ? cbinfo(b, ri) : nullptr;
  // Cleared after the address lookup, which is itself a request and writes to these fields.
  b->code = 0;
  b->reason = 0;
}

// Usually runs while a failure is being reported, so the code, reason and words are put back; the
// outcome of the free itself is only in the return value.
int cbfree(PiBlock* b, int32_t ri) {
  int16_t code = b->code, reason = b->reason;
  intptr_t w1 = b->word1, w2 = b->word2, w3 = b->word3;
  int rc = request(b, PI_FREE, ri);
  b->code = code;
  b->reason = reason;
  b->word1 = w1;
  b->word2 = w2;
  b->word3 = w3;
  return rc;
}

int32_t cbaddref(PiBlock* b, int32_t ri) { return request(b, PI_ADDREF, ri) ? 0 : ri; }

// A successful lookup leaves the code and reason as they were, but words 1 to 3 are overwritten,
// unlike in cbfree. On failure the request's code stays for the caller to return with.
Obj* cbinfo(PiBlock* b, int32_t ri) {
  int16_t code = b->code, reason = b->reason;
  Req r{ri, 0, 0};
  int rc = request(b, PI_ADDRESS, r);
  if (rc) return nullptr;
  b->code = code;
  b->reason = reason;
  return reinterpret_cast<Obj*>(r.w2);
}

uint8_t* cbdata(PiBlock* b, int32_t ri) {
  Req r{ri, 0, 0};
  if (request(b, PI_ADDRESS, r)) return nullptr;
  // The ADDRESS answer has the object in word 2 and its data in word 3.
  return reinterpret_cast<uint8_t*>(r.w3);
}

int32_t cballoc(PiBlock* b, int64_t count, int rank, int type, Obj** out) {
  Req r{intptr_t(count), rank, type};
  if (request(b, PI_ARRAYSPACE, r)) return 0;
  // The address comes with the answer, which saves a second request, but it goes stale at the next
  // allocation.
  if (out) *out = reinterpret_cast<Obj*>(r.w2);
  return int32_t(r.w1);
}

int32_t cbget(PiBlock* b, int32_t ri, int type, Obj** out) {
  Req r{ri, type, 0};
  if (request(b, PI_CONVERT, r)) return 0;
  if (out) *out = reinterpret_cast<Obj*>(r.w2);
  return int32_t(r.w1);
}

int32_t cbworkarea(PiBlock* b, int64_t bytes, uint8_t** data) {
  Req r{intptr_t(bytes), 0, 0};
  if (request(b, PI_WORKAREA, r)) return 0;
  if (data) *data = reinterpret_cast<uint8_t*>(r.w2);
  return int32_t(r.w1);
}

int32_t cbpattern(PiBlock* b, const std::vector<uint8_t>& text, int mode, int32_t* length) {
  // Ten bytes per character hold any compiled pattern: an item takes at least four characters for
  // its 36-byte entry and each further axis two characters for 4 bytes. The inner header comes first.
  int64_t size = 10 * int64_t(text.size()) + 32;
  uint8_t* data = nullptr;
  int32_t wa = cbworkarea(b, size, &data);
  if (!wa) return 0;
  // len starts at -1 so that a parse which reports success without setting a length is still
  // caught below.
  int32_t at = 0, len = -1;
  // The parser gets the area past its first 16 bytes: a pattern of 20 characters makes 232 bytes,
  // of which 216 are offered.
  PiPatternParse rec{text.data(), intptr_t(text.size()), data + 16, intptr_t(size - 16), &at, &len, mode};
  Req r{reinterpret_cast<intptr_t>(&rec), 0, 0};
  int rc = request(b, PI_PATTERNPARSE, r);
  if (rc || len < 0) {
    cbfree(b, wa);
    // Set after the free, from the saved rc; a missing length with rc 0 becomes a DOMAIN ERROR.
    fail(b, rc ? rc : E_DOMAIN);
    return 0;
  }
  *length = len;
  return wa;
}

int32_t cbcdrin(PiBlock* b, const void* cdr, size_t len) {
  Req r{0, reinterpret_cast<intptr_t>(cdr), intptr_t(len)};
  if (request(b, PI_CDRIN, r)) return 0;
  return int32_t(r.w1);
}

bool cbcdrout(PiBlock* b, int32_t ri, std::vector<uint8_t>& out) {
  // The first word of the buffer states its capacity. A buffer of just that word is enough to
  // learn the needed size, which comes back in word 2.
  uint32_t probe = 4;
  Req r{ri, reinterpret_cast<intptr_t>(&probe), 0};
  if (request(b, PI_CDROUT, r)) return false;
  size_t need = size_t(r.w2);
  // An item has a header of at least 16 bytes, and the size must fit the 32-bit capacity word.
  if (need < 16 || need > 0xFFFFFFF0u) return fail(b, E_LIMIT, R_STORAGE), false;
  try {
    out.assign(need, 0);
  } catch (...) {
    // Running out of memory becomes a code in the block, so no exception leaves this routine from
    // the allocation.
    return fail(b, E_LIMIT, R_STORAGE), false;
  }
  uint32_t cap = uint32_t(need);
  copyBytes(out.data(), &cap, 4);
  Req s{ri, reinterpret_cast<intptr_t>(out.data()), 0};
  if (request(b, PI_CDROUT, s)) return false;
  // A size that differs from the first answer means the buffer does not hold what was measured, so
  // it is not used.
  if (size_t(s.w2) != need) return fail(b, E_SYSTEM), false;
  return true;
}

int32_t cbchars(PiBlock* b, const void* bytes, int64_t count) {
  Obj* o;
  int32_t ri = cballoc(b, count, 1, T_CHAR, &o);
  if (ri && count) copyBytes(o->data(), bytes, size_t(count));
  return ri;
}

int32_t cbchars4(PiBlock* b, const uint32_t* codes, int64_t count) {
  Obj* o;
  int32_t ri = cballoc(b, count, 1, T_CHAR4, &o);
  if (ri && count) copyBytes(o->data(), codes, size_t(count) * 4);
  return ri;
}

int32_t cbint(PiBlock* b, int32_t value) {
  Obj* o;
  int32_t ri = cballoc(b, 1, 0, T_INT, &o);
  if (ri) copyBytes(o->data(), &value, 4);
  return ri;
}

int cbquadio(PiBlock* b) {
  Req r;
  // Without an answer the index origin is taken to be 1.
  if (request(b, PI_QUADIO, r)) return 1;
  return int(r.w1);
}

double cbquadct(PiBlock* b) {
  Req r;
  // A failed request or a null address gives a tolerance of 0, that is, exact comparison.
  if (request(b, PI_QUADCT, r) || !r.w1) return 0;
  return *reinterpret_cast<const double*>(r.w1);
}

// Nonzero means stop: either the request's own failure code, or 1 when the answer is 2.
int cbsignals(PiBlock* b) {
  Req r{1, 0, 0};
  int rc = request(b, PI_GETSIGNALS, r);
  if (rc) return rc;
  return r.w1 == 2 ? 1 : 0;
}

int cbattention(PiBlock* b) {
  // A failure while handling events counts as an interruption, so callers only need to test for
  // nonzero.
  if (request(b, PI_DOAP1EVENTS)) return 1;
  return cbsignals(b);
}

int cbexecute(PiBlock* b, int32_t w1, int32_t w2, int32_t w3, int32_t* out, int code) {
  Req r{w1, w2, w3};
  int rc = request(b, code, r);
  if (rc) return rc;
  int32_t ri = int32_t(r.w1);
  if (out) *out = ri;
  else if (ri) cbfree(b, ri);
  return 0;
}

// Overwrites the object in place and follows nested items down to their simple data, so the caller
// must own the whole structure; cbprototype makes a deep copy first for that reason.
void cbfill(PiBlock* b, int32_t ri) {
  Obj* o = cbinfo(b, ri);
  if (!o) return;
  int64_t n = o->nelm;
  uint8_t* d = o->data();
  switch (o->type) {
    // Booleans take one bit each, rounded up to whole bytes: 9 elements need (9 + 7) / 8 = 2.
    case T_BOOL: memset(d, 0, size_t((n + 7) / 8)); break;
    case T_INT: memset(d, 0, size_t(n) * 4); break;
    case T_REAL: memset(d, 0, size_t(n) * 8); break;
    case T_CMPX: memset(d, 0, size_t(n) * 16); break;
    case T_CHAR: memset(d, ' ', size_t(n)); break;
    case T_CHAR4:
      for (int64_t i = 0; i < n; ++i) {
        uint32_t blank = 32;
        copyBytes(d + 4 * i, &blank, 4);
      }
      break;
    // The data is a start and a step whatever the length, and with both 0 each element is 0.
    case T_APV: memset(d, 0, 8); break;
    case T_NESTED: {
      // An empty nested array still has its prototype item, which needs filling too.
      int64_t items = n < 1 ? 1 : n;
      for (int64_t i = 0; i < items; ++i) {
        o = cbinfo(b, ri);
        if (!o) return;
        int32_t item;
        copyBytes(&item, o->data() + 4 * i, 4);
        if (item) cbfill(b, item);
      }
      break;
    }
  }
}

namespace {

// Bytes of the data of a simple object.
size_t dataBytes(const Obj* o) {
  size_t n = size_t(o->nelm < 0 ? 0 : o->nelm);
  switch (o->type) {
    case T_BOOL: return (n + 7) / 8;
    case T_INT:
    case T_CHAR4: return 4 * n;
    case T_REAL: return 8 * n;
    case T_CMPX: return 16 * n;
    case T_CHAR: return n;
    case T_APV: return 8;
    default: return 4 * (n < 1 ? 1 : n);
  }
}

}  // namespace

int32_t cballoclike(PiBlock* src, PiBlock* dst, int32_t ri) {
  Obj* s = cbinfo(src, ri);
  if (!s) {
    // The failure was recorded in src, but callers look for it in dst.
    cbcopydesc(src, dst);
    return 0;
  }
  int64_t n = s->nelm;
  int type = s->type, rank = s->rank;
  Obj* t;
  int32_t out = cballoc(dst, n, rank, type, &t);
  if (!out) return 0;
  // src and dst may be the same block, so the allocation may have moved the source.
  s = cbinfo(src, ri);
  copyBytes(t->dims(), s->dims(), 4 * size_t(rank));
  if (type != T_NESTED) {
    copyBytes(t->data(), s->data(), dataBytes(s));
    return out;
  }
  int64_t items = n < 1 ? 1 : n;
  for (int64_t i = 0; i < items; ++i) {
    s = cbinfo(src, ri);
    int32_t item;
    copyBytes(&item, s->data() + 4 * i, 4);
    int32_t copy = item ? cballoclike(src, dst, item) : 0;
    if (item && !copy) {
      cbfree(dst, out);
      return 0;
    }
    // The recursive copy allocates in dst, so the address of the outer copy has to be fetched
    // again before the slot is written.
    t = cbinfo(dst, out);
    copyBytes(t->data() + 4 * i, &copy, 4);
  }
  return out;
}

int32_t cbprototype(PiBlock* b, int32_t ri) {
  int32_t copy = cballoclike(b, b, ri);
  if (copy) cbfill(b, copy);
  return copy;
}

// For E_MESSAGE word 1 is the ri of a text in the workspace of src, which means nothing in dst, so
// the text is copied across. If that copy fails, dst keeps the failure of the copy instead.
void cbcopydesc(PiBlock* src, PiBlock* dst) {
  // Saved first, because copying the message makes requests through src and overwrites these
  // fields.
  int16_t code = src->code, reason = src->reason;
  intptr_t et1 = src->word2, et2 = src->word3;
  int32_t msg = code == E_MESSAGE ? int32_t(src->word1) : 0;
  int32_t copy = 0;
  if (msg) {
    copy = cballoclike(src, dst, msg);
    if (!copy) return;
  }
  dst->code = code;
  dst->reason = reason;
  if (code == E_MESSAGE) {
    dst->word1 = copy;
    dst->word2 = et1;
    dst->word3 = et2;
  }
}

// Turns zero-based coordinates into an offset with the last axis varying fastest: dims 2 3 and
// index 1 2 give 2 + 3 * 1 = 5, with a count of 6. Rank 0 gives offset 0 and count 1. Coordinates
// are not checked against dims.
void cbravel(int rank, const int32_t* dims, const int32_t* index, int64_t* offset, int64_t* count) {
  int64_t off = 0, step = 1;
  for (int k = rank - 1; k >= 0; --k) {
    off += step * index[k];
    step *= dims[k];
  }
  *offset = off;
  *count = step;
}

// The reverse of cbravel: with dims 2 3, offset 5 gives 5 % 3 = 2 for the last axis and then (5 -
// 2) / 3 = 1 for the first.
void cbcoords(int rank, const int32_t* dims, int64_t offset, int32_t* index) {
  for (int k = rank - 1; k >= 0; --k) {
    // An axis of length 0 would mean dividing by zero, so it and the axes before it get index 0.
    if (dims[k] == 0) {
      for (int j = k; j >= 0; --j) index[j] = 0;
      return;
    }
    index[k] = int32_t(offset % dims[k]);
    offset = (offset - index[k]) / dims[k];
  }
}

// The names are padded to nine characters so that printed columns line up. They are static and
// must not be freed.
const char* opname(int code) {
  static const char* const kNames[] = {"Reference", "Assign   ", "Shape    ", "First    ", "GetItem  ",
                                       "PutItem  ", "Take     ", "Drop     ", "Replicate", "Catenate ",
                                       "Pick     ", "Expand   ", "Size     "};
  return code >= 0 && code <= 12 ? kNames[code] : "default  ";
}

// Prints an object for debugging. A negative width marks a nested call: its size is the indent,
// three more per level, and its sign suppresses the final newline so that the outermost call ends
// the line.
void cdwrt(PiBlock* b, int32_t ri, int width) {
  Obj* o = cbinfo(b, ri);
  if (!o) return;
  printf("%*s", width < 0 ? -width : width, "");
  long n = o->nelm;
  static const char kLetter[] = "BIRJCDAG";
  // Type numbers index kLetter directly, so one beyond its eight letters must stop here.
  if (o->type > 7) return;
  if (o->type == T_NESTED) printf("CDWRTG nelm: %li", n);
  else printf("CDWRT%c nelm: %li value: ", kLetter[o->type], n);
  const uint8_t* d = o->data();
  switch (o->type) {
    case T_INT:
    case T_CHAR4:
      for (long i = 0; i < n; ++i) {
        int32_t v;
        copyBytes(&v, d + 4 * i, 4);
        printf("%li ", long(v));
      }
      break;
    case T_REAL:
      for (long i = 0; i < n; ++i) {
        double v;
        copyBytes(&v, d + 8 * i, 8);
        printf("%.17g ", v);
      }
      break;
    case T_CMPX:
      for (long i = 0; i < n; ++i) {
        double v[2];
        copyBytes(v, d + 16 * i, 16);
        printf("%.17gJ%.17g ", v[0], v[1]);
      }
      break;
    case T_CHAR:
      for (long i = 0; i < n; ++i) printf("%c", d[i]);
      break;
    case T_APV: {
      int32_t s, inc;
      copyBytes(&s, d, 4);
      copyBytes(&inc, d + 4, 4);
      // Elements are computed from start and step: start 5, step 2 and length 3 print 5 7 9.
      for (long i = 0; i < n; ++i) printf("%li ", long(s) + i * long(inc));
      break;
    }
    case T_NESTED: {
      long items = n < 1 ? 1 : n;
      for (long i = 0; i < items; ++i) {
        o = cbinfo(b, ri);
        int32_t item;
        copyBytes(&item, o->data() + 4 * i, 4);
        if (item) cdwrt(b, item, -((width < 0 ? -width : width) + 3));
      }
      break;
    }
  }
  if (width >= 0) printf("\n");
}

namespace {

// Checks one item and, through the offsets of nested data, the items inside it. The depth limit
// bounds the recursion.
int checkItem(const uint8_t* p, size_t len, int depth) {
  if (len < 16 || depth > CDR_MAX_DEPTH) return 0;
  uint16_t marker;
  uint32_t size, nelm;
  copyBytes(&marker, p, 2);
  copyBytes(&size, p + 4, 4);
  copyBytes(&nelm, p + 8, 4);
  uint8_t type = p[12], rank = p[13];
  if (marker != CDR_HOST_MARKER || rank > 64 || type > 7 || size > len) return 0;
  size_t head = 16 + 4 * size_t(rank);
  if (head > size) return 0;
  uint64_t prod = 1;
  for (int k = 0; k < rank; ++k) {
    uint32_t d;
    copyBytes(&d, p + 16 + 4 * k, 4);
    // prod is at most 32 bits wide before each step, so the product with a 32-bit dimension fits
    // 64 bits and the limit is tested on the true value.
    prod *= d;
    if (prod > 0xFFFFFFFFu) return 0;
  }
  if (prod != nelm) return 0;
  uint64_t n = nelm, data;
  switch (type) {
    case T_BOOL: data = (n + 7) / 8; break;
    case T_INT:
    case T_CHAR4: data = 4 * n; break;
    case T_REAL: data = 8 * n; break;
    case T_CMPX: data = 16 * n; break;
    case T_CHAR: data = n; break;
    case T_APV: data = 8; break;
    default: data = 4 * (n < 1 ? 1 : n); break;
  }
  // Worked example: a vector of 3 integers has head 20 and data 12, so its size must be at least
  // 32.
  if (head + data > size) return 0;
  if (type != T_NESTED) return 1;
  uint64_t items = n < 1 ? 1 : n;
  for (uint64_t i = 0; i < items; ++i) {
    uint32_t off;
    copyBytes(&off, p + head + 4 * i, 4);
    // Offsets count from the start of this item and must point past its own header and offset
    // table, so an item cannot refer back to itself.
    if (off < head + data || off >= size) return 0;
    if (!checkItem(p + off, size - off, depth + 1)) return 0;
  }
  return 1;
}

}  // namespace

int checkobj(const void* p, size_t len) { return p ? checkItem(static_cast<const uint8_t*>(p), len, 0) : 0; }

// There is no rank check, so a matrix would give its elements in storage order. The text is copied
// before the converted object is released.
bool charText(PiBlock* b, int32_t ri, std::string& out) {
  Obj* o = cbinfo(b, ri);
  if (!o) return false;
  if (o->type == T_CHAR) {
    out.assign(reinterpret_cast<const char*>(o->data()), size_t(o->nelm));
    return true;
  }
  Held h(b);
  int32_t c = h.add(cbget(b, ri, T_CHAR, &o));
  if (!c) return false;
  out.assign(reinterpret_cast<const char*>(o->data()), size_t(o->nelm));
  return true;
}

}  // namespace extfns

#include "utf.h"

namespace extfns {

// Builds the four-byte vector first and lets CONVERT decide whether one byte per character is
// enough. Each unit becomes its own character, so a surrogate pair gives two.
int32_t unitsResult(PiBlock* b, const std::vector<uint16_t>& units) {
  std::vector<uint32_t> wide(units.begin(), units.end());
  int32_t ri = cbchars4(b, wide.data(), int64_t(wide.size()));
  if (!ri) return 0;
  int32_t narrow = cbget(b, ri, T_CHAR);
  if (!narrow) {  // does not fit one byte: the four-byte vector is the result
    // The failed conversion is an expected outcome, so its code must not reach the caller as an
    // error.
    b->code = 0;
    b->reason = 0;
    return ri;
  }
  cbfree(b, ri);
  return narrow;
}

// Bytes C3 A9 are valid and become the single unit E9. A negative count means the text is not
// valid UTF-8, and then the whole text, not just the bad part, is taken byte by byte.
int32_t utf8Result(PiBlock* b, const char* text, size_t len) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  int status;
  int64_t n = utf8count(s, len, &status);
  std::vector<uint16_t> units;
  if (n >= 0) {
    units.assign(size_t(n), 0);
    uint16_t* d = units.data();
    utf8toutf16(&s, s + len, &d, d + n);
  } else {
    units.assign(s, s + len);
  }
  return unitsResult(b, units);
}

}  // namespace extfns
