// Processor 15's operations on a stored variable: reference and assignment in each layout, the
// selections, take and drop on the ravel, replicate and expand along an axis, the caching of
// value and shape under reuse, and the monitor expression run after an assignment. Every
// temporary array is released on every way out, keeping the failure's code and reason.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <kalo/cdr.h>

#include "extframe.h"
#include "p15var.h"

using namespace extfns;

extern "C" int32_t RequireValueEnabled;

namespace p15 {

namespace {

// Error codes used only by the operations here, passed to fail in the same way as the shared ones.
constexpr int E_VALUE = 6, E_INDEX = 12, E_AXIS = 13;

// Nested arrays count 4 bytes for each item because their data are 32-bit array numbers. Booleans
// are packed eight to a byte and get 0, so copyElement and fillElement handle them before asking
// for a width.
int widthOf(int type) {
  switch (type) {
    case T_CHAR: return 1;
    case T_INT:
    case T_CHAR4: return 4;
    case T_REAL: return 8;
    case T_CMPX: return 16;
    case T_NESTED: return 4;
    default: return 0;
  }
}

bool isChar(int t) { return t == T_CHAR || t == T_CHAR4; }

// A copy of ri that is no progression (held by the caller), or ri itself with a reference added.
int32_t plain(PiBlock* b, int32_t ri) {
  Obj* o = cbinfo(b, ri);
  if (!o) return 0;
  // The elements of a progression cannot be read one by one from its data, so it is turned into an
  // integer array. In both cases the caller gets a reference of its own to free.
  if (o->type == T_APV) return cbget(b, ri, T_INT);
  return cbaddref(b, ri);
}

// ---- building the value ----------------------------------------------------------------------

int32_t addressValue(PiBlock* b, const Var& v) {
  uintptr_t a = v.base ? reinterpret_cast<uintptr_t>(v.base->storage) : 0;
  // Addresses up to 2147483647 become integers and larger ones reals: 4096 is an integer,
  // 2147483648 the real 2147483648.0.
  if (a <= uintptr_t(INT32_MAX)) return cbint(b, int32_t(a));
  Obj* o;
  int32_t ri = cballoc(b, 1, 0, T_REAL, &o);
  double d = double(a);
  if (ri) memcpy(o->data(), &d, 8);
  return ri;
}

// Makes a new array from the storage as it is now and returns it with a reference the caller must
// free or hand on. A 0 means failure, and callers supply a system error if the block has no code
// yet.
int32_t build(PiBlock* b, Var& v) {
  switch (v.layout) {
    case Var::DIRECT: {
      Obj* o;
      int32_t ri = cballoc(b, v.count, v.rank, v.type, &o);
      if (!ri) return 0;
      if (v.rank) memcpy(o->dims(), v.dims.data(), 4 * size_t(v.rank));
      if (v.count) memcpy(o->data(), v.storage, size_t(v.count * v.width));
      return ri;
    }
    case Var::CDR: {
      // Before the first assignment there is no CDR to read, so the value is an empty integer
      // vector.
      if (!v.storage) {
        Obj* o;
        return cballoc(b, 0, 1, T_INT, &o);
      }
      uint32_t size;
      // The CDR's total length is taken from its own header, at byte 4, and copied out rather than
      // read through a cast, so alignment does not matter.
      memcpy(&size, v.storage + 4, 4);
      return cbcdrin(b, v.storage, size);
    }
    case Var::PATTERN: {
      int32_t length;
      int32_t wa = cbpattern(b, v.text, 3, &length);
      if (!wa) return 0;
      PiPatternArray rec{0, wa, v.storage, 0};
      Req r{reinterpret_cast<intptr_t>(&rec), 0, 0};
      int rc = request(b, PI_PATTERNARRAY, r);
      cbfree(b, wa);
      return rc ? 0 : int32_t(r.w1);
    }
    case Var::ADDRESS_OF: return addressValue(b, v);
    case Var::MONITOR_TEXT: {
      std::vector<uint32_t> wide(v.monitor.begin(), v.monitor.end());
      return cbchars4(b, wide.data(), int64_t(wide.size()));
    }
  }
  return 0;
}

// ---- storing ---------------------------------------------------------------------------------

int storeDirect(PiBlock* b, Var& v, int32_t value) {
  Held held(b);
  Obj* o = cbinfo(b, value);
  if (!o) return fail(b, E_SYSTEM);
  if (o->rank != v.rank) return fail(b, E_RANK);
  if (o->nelm != v.count || (v.rank && memcmp(o->dims(), v.dims.data(), 4 * size_t(v.rank)) != 0))
    return fail(b, E_LENGTH);
  if (o->type != v.type) {
    if (!held.add(cbget(b, value, v.type, &o))) return b->code;
  }
  if (v.count) memcpy(v.storage, o->data(), size_t(v.count * v.width));
  v.hasValue = true;
  return 0;
}

// The new CDR is complete in its own block before the old one is freed, so a failure on the way
// leaves the variable with its former value. Count, type, rank and axes are then taken from the
// new header, since this layout accepts a different shape at each assignment.
int storeCdr(PiBlock* b, Var& v, int32_t value) {
  Held held(b);
  int32_t p = held.add(plain(b, value));
  if (!p) return b->code ? b->code : fail(b, E_SYSTEM);
  std::vector<uint8_t> cdr;
  if (!cbcdrout(b, p, cdr)) return b->code ? b->code : fail(b, E_SYSTEM);
  auto* fresh = static_cast<uint8_t*>(malloc(cdr.size()));
  if (!fresh) return Message(0), fail(b, E_LIMIT, R_STORAGE);
  memcpy(fresh, cdr.data(), cdr.size());
  if (v.owned) free(v.storage);
  v.storage = fresh;
  v.owned = true;
  v.size = int64_t(cdr.size());
  const auto* h = reinterpret_cast<const CdrHeader*>(fresh);
  v.count = h->count;
  v.type = h->type;
  v.rank = h->rank;
  v.dims.assign(size_t(v.rank), 0);
  if (v.rank) memcpy(v.dims.data(), CdrDimsC(h), 4 * size_t(v.rank));
  v.hasValue = true;
  return 0;
}

// The pattern is compiled again, the interpreter lays the value out by it in a temporary area, and
// the data part is copied into the variable's storage.
int storePattern(PiBlock* b, Var& v, int32_t value) {
  int32_t length;
  int32_t wa = cbpattern(b, v.text, 3, &length);
  if (!wa) return b->code ? b->code : fail(b, E_DOMAIN);
  Held held(b);
  held.add(wa);
  Req r{value, wa, 0};
  if (int rc = request(b, PI_PATTERNCDR, r)) return rc;
  held.add(int32_t(r.w1));
  const uint8_t* area = reinterpret_cast<const uint8_t*>(r.w2);
  int32_t offset, bytes;
  // The area's second and third words tell where the laid-out data start, counted from the area's
  // beginning, and how many bytes they take.
  memcpy(&offset, area + 4, 4);
  memcpy(&bytes, area + 8, 4);
  if (offset < 0 || bytes < 0) return fail(b, E_SYSTEM);
  // The copy is limited to the storage size, so with 80 bytes of storage no more than 80 are
  // written, whatever the pattern produced.
  memcpy(v.storage, area + offset, size_t(std::min<int64_t>(bytes, v.size)));
  // Here the length follows the value: storing a 5-character vector sets the count and the single
  // axis to 5. A cached shape would still show the old length, so it is dropped.
  if (v.stringPattern) {
    Obj* o = cbinfo(b, value);
    v.count = o ? o->nelm : 0;
    if (!v.dims.empty()) v.dims[0] = int32_t(v.count);
    if (v.cachedShape) {
      cbfree(b, v.cachedShape);
      v.cachedShape = 0;
    }
  }
  v.hasValue = true;
  return 0;
}

int storeMonitor(PiBlock* b, Var& v, int32_t value) {
  Obj* o = cbinfo(b, value);
  if (!o) return fail(b, E_SYSTEM);
  if (o->rank > 1) return fail(b, E_RANK);
  if (o->nelm > 32767) return fail(b, E_LENGTH);
  // An empty value skips the type test, since it holds no elements that could be of a wrong type.
  if (o->nelm && !isChar(o->type)) return fail(b, E_DOMAIN);
  Held held(b);
  if (o->type != T_CHAR4 && !held.add(cbget(b, value, T_CHAR4, &o))) return b->code;
  std::u16string text;
  for (int64_t k = 0; k < o->nelm; ++k) {
    uint32_t c;
    memcpy(&c, o->data() + 4 * k, 4);
    // The text is kept in 16-bit units, one for each character. A character above 0xFFFF would
    // need two units and upset the count, so it is refused. The old expression is replaced only
    // after every character has passed.
    if (c > 0xFFFF) return fail(b, E_DOMAIN);
    text += char16_t(c);
  }
  v.monitor = text;
  v.count = int64_t(text.size());
  v.dims = {int32_t(v.count)};
  return 0;
}

int store(PiBlock* b, Var& v, int32_t value) {
  switch (v.layout) {
    case Var::DIRECT: return storeDirect(b, v, value);
    case Var::CDR: return storeCdr(b, v, value);
    case Var::PATTERN: return storePattern(b, v, value);
    case Var::MONITOR_TEXT: return storeMonitor(b, v, value);
    case Var::ADDRESS_OF: return fail(b, E_SYNTAX, 4);
  }
  return fail(b, E_SYSTEM);
}

// Runs the variable's monitor expression once; its own errors stay its own.
void runMonitor(PiBlock* b, Var& v) {
  Var* m = v.monitorAttr;
  // An empty text, or one whose first character is zero, means that nothing is to be run.
  if (!m || m->monitor.empty() || m->monitor[0] == 0) return;
  std::vector<uint32_t> wide(m->monitor.begin(), m->monitor.end());
  // While this is set, operate refuses to assign to the variable, so an expression that assigns to
  // the variable it monitors gets a syntax error instead of starting itself again without end.
  v.monitorRunning = true;
  Held held(b);
  int32_t text = held.add(cbchars4(b, wide.data(), int64_t(wide.size())));
  if (text) {
    Req r{text, 0, 0};
    int rc = request(b, PI_EXECUTE, r);
    // With this code the request still returns an array, which has to be held so that it is freed.
    if (rc == E_MESSAGE && r.w1) held.add(int32_t(r.w1));
    if (rc == 0 && r.w1) {
      int32_t result = held.add(int32_t(r.w1));
      // The expression's result is assigned to quad, which displays it in the session.
      uint32_t quad = 0x2395, arrow = 0x2190;
      int32_t q = held.add(cbchars4(b, &quad, 1)), a = held.add(cbchars4(b, &arrow, 1));
      if (q && a) {
        Req show{a, result, q};
        if (request(b, PI_EXECUTE, show) == 0 && show.w1) held.add(int32_t(show.w1));
      }
    }
  }
  v.monitorRunning = false;
  // The assignment has already succeeded when the expression runs, so an error inside it must not
  // be returned as the assignment's own.
  b->code = b->reason = 0;
}

// ---- elements --------------------------------------------------------------------------------

// Copies element `from` of src data to element `to` of dst data.
void copyElement(int type, const uint8_t* src, int64_t from, uint8_t* dst, int64_t to) {
  if (type == T_BOOL) {
    // Bits are numbered from the high end of each byte: element 10 is in byte 1 and is shifted
    // down by 5, and target element 3 has the mask 0x10. The other seven bits of the target byte
    // are kept.
    int bit = (src[from / 8] >> (7 - from % 8)) & 1;
    uint8_t mask = uint8_t(0x80 >> (to % 8));
    dst[to / 8] = uint8_t(bit ? dst[to / 8] | mask : dst[to / 8] & ~mask);
    return;
  }
  int w = widthOf(type);
  memcpy(dst + to * w, src + from * w, size_t(w));
}

// Characters are filled with blanks and numbers with zeros. gather does not use this for nested
// arrays, whose fill depends on an item.
void fillElement(int type, uint8_t* dst, int64_t to) {
  if (type == T_BOOL) {
    dst[to / 8] = uint8_t(dst[to / 8] & ~(0x80 >> (to % 8)));
  } else if (type == T_CHAR) {
    dst[to] = ' ';
  } else if (type == T_CHAR4) {
    uint32_t blank = 32;
    memcpy(dst + 4 * to, &blank, 4);
  } else {
    memset(dst + to * widthOf(type), 0, size_t(widthOf(type)));
  }
}

// The array of the positions of src (a plain array): -1 stands for a fill element, whose
// nested form is a filled copy of the item at fillFrom[k] (or of the first item).
int32_t gather(PiBlock* b, int32_t src, const std::vector<int64_t>& pos, const std::vector<int64_t>& fillFrom, int rank,
               const std::vector<int32_t>& dims) {
  Obj* s = cbinfo(b, src);
  if (!s) return fail(b, E_SYSTEM), 0;
  int type = s->type;
  int64_t n = int64_t(pos.size());
  if (n > INT32_MAX) return fail(b, E_LIMIT, 9), 0;
  Obj* z;
  int32_t zr = cballoc(b, n, rank, type, &z);
  if (!zr) return 0;
  if (rank) memcpy(z->dims(), dims.data(), 4 * size_t(rank));
  if (type != T_NESTED) {
    s = cbinfo(b, src);
    for (int64_t k = 0; k < n; ++k) {
      if (pos[size_t(k)] < 0) fillElement(type, z->data(), k);
      else copyElement(type, s->data(), pos[size_t(k)], z->data(), k);
    }
    return zr;
  }
  // The prototype of a source item is made once and kept here, so ten fills from item 0 share one
  // prototype. Each place in the result adds its own reference, and release drops the one held by
  // the map.
  std::map<int64_t, int32_t> protos;
  auto prototype = [&](int64_t at) -> int32_t {
    auto it = protos.find(at);
    if (it != protos.end()) return it->second;
    int32_t item;
    memcpy(&item, cbinfo(b, src)->data() + 4 * at, 4);
    int32_t p = item ? cbprototype(b, item) : 0;
    protos[at] = p;
    return p;
  };
  auto release = [&]() {
    for (auto& [at, p] : protos)
      if (p) cbfree(b, p);
  };
  int64_t srcCount = cbinfo(b, src)->nelm;
  // The loop runs once even when there are no positions, because an empty nested array still
  // carries one item, its prototype.
  for (int64_t k = 0; k < std::max<int64_t>(n, 1); ++k) {
    int32_t item;
    if (n > 0 && pos[size_t(k)] >= 0) {
      memcpy(&item, cbinfo(b, src)->data() + 4 * pos[size_t(k)], 4);
      if (!cbaddref(b, item)) {
        release();
        cbfree(b, zr);
        return 0;
      }
    } else {
      int64_t at = n > 0 && !fillFrom.empty() && fillFrom[size_t(k)] >= 0 && fillFrom[size_t(k)] < srcCount
                       ? fillFrom[size_t(k)]
                       : 0;
      item = prototype(at);
      if (!item || !cbaddref(b, item)) {
        // The code and reason are saved before the arrays are freed and set again afterwards, so
        // that the caller sees the first failure.
        int16_t code = b->code, reason = b->reason;
        release();
        cbfree(b, zr);
        fail(b, code ? int(code) : int(E_SYSTEM), reason);
        return 0;
      }
    }
    memcpy(cbinfo(b, zr)->data() + 4 * k, &item, 4);
  }
  release();
  return zr;
}

// The left argument's numbers as integers, no more than `most` of them (-1: any number).
int leftIntegers(PiBlock* b, std::vector<int64_t>& out, int64_t most) {
  if (!b->left_ri) return fail(b, E_VALENCE);
  Obj* o = cbinfo(b, b->left_ri);
  if (!o) return fail(b, E_SYSTEM);
  if (o->rank > 1) return fail(b, E_RANK);
  if (most >= 0 && o->nelm != most) return fail(b, E_LENGTH);
  Held held(b);
  if (o->type != T_INT && !held.add(cbget(b, b->left_ri, T_INT, &o))) return b->code;
  for (int64_t k = 0; k < o->nelm; ++k) {
    int32_t x;
    memcpy(&x, o->data() + 4 * k, 4);
    out.push_back(x);
  }
  return 0;
}

// The ravel position that Pick's left argument names.
int pickPosition(PiBlock* b, const Var& v, int64_t* at) {
  int io = cbquadio(b);
  if (!b->left_ri) return fail(b, E_VALENCE);
  Obj* o = cbinfo(b, b->left_ri);
  if (!o) return fail(b, E_SYSTEM);
  if (o->rank > 1) return fail(b, E_RANK);
  std::vector<int64_t> idx;
  Held held(b);
  // Only the first item of a nested argument is used, as the full index of one element. A simple
  // argument supplies just its first number, which suits only a vector variable. A scalar variable
  // therefore needs a nested argument whose item is empty.
  if (o->type == T_NESTED) {
    int32_t first;
    memcpy(&first, o->data(), 4);
    Obj* f = cbinfo(b, first);
    if (!f) return fail(b, E_SYSTEM);
    if (f->rank > 1) return fail(b, E_INDEX);
    if (f->type != T_INT && !held.add(cbget(b, first, T_INT, &f))) return b->code;
    for (int64_t k = 0; k < f->nelm; ++k) {
      int32_t x;
      memcpy(&x, f->data() + 4 * k, 4);
      idx.push_back(x);
    }
  } else {
    if (o->type != T_INT && !held.add(cbget(b, b->left_ri, T_INT, &o))) return b->code;
    if (o->nelm < 1) return fail(b, E_INDEX);
    int32_t x;
    memcpy(&x, o->data(), 4);
    idx.push_back(x);
  }
  if (int64_t(idx.size()) != v.rank) return fail(b, E_RANK);
  int64_t p = 0;
  for (int k = 0; k < v.rank; ++k) {
    int64_t i = idx[size_t(k)] - io;
    if (i < 0 || i >= v.dims[size_t(k)]) return fail(b, E_INDEX);
    // Combines the indices row by row: for a 3 by 4 array in origin 1, the index 2 3 becomes 1 and
    // 2, and p goes from 1 to 1 × 4 + 2 = 6.
    p = p * v.dims[size_t(k)] + i;
  }
  *at = p;
  return 0;
}

// The element at ravel position `at` of a built value: an item with a reference, or a scalar.
int32_t elementOf(PiBlock* b, int32_t value, int64_t at) {
  Obj* o = cbinfo(b, value);
  if (!o) return fail(b, E_SYSTEM), 0;
  if (o->type == T_NESTED) {
    int32_t item;
    memcpy(&item, o->data() + 4 * at, 4);
    return cbaddref(b, item);
  }
  return gather(b, value, {at}, {}, 0, {});
}

// One fill position and no axes give a scalar fill: blank or zero for simple values, the first
// item's prototype for nested ones.
int32_t fillOf(PiBlock* b, int32_t value) { return gather(b, value, {-1}, {}, 0, {}); }

// ---- operations ------------------------------------------------------------------------------

int result(PiBlock* b, int32_t z) {
  if (!z) return b->code ? b->code : fail(b, E_SYSTEM);
  setResult(b, z);
  return 0;
}

int select(PiBlock* b, Var& v, int op) {
  int64_t at = 0;
  if (op == KALO_OP_GETITEM) {
    // For this operation left_ri is not an array number but the position itself, counted from 0
    // along the ravel. First does not set a position and uses 0.
    at = b->left_ri;
    if (at < 0 || at >= v.count) return fail(b, E_INDEX);
  } else if (op == KALO_OP_PICK) {
    if (int rc = pickPosition(b, v, &at)) return rc;
  }
  // One element can be copied straight from the storage, which avoids building the whole array to
  // read a single item.
  if (v.layout == Var::DIRECT && v.count > 0) {
    Obj* o;
    int32_t z = cballoc(b, 1, 0, v.type, &o);
    if (z) memcpy(o->data(), v.storage + at * v.width, size_t(v.width));
    return result(b, z);
  }
  Held held(b);
  int32_t value = held.add(build(b, v));
  if (!value) return b->code ? b->code : fail(b, E_SYSTEM);
  int32_t p = held.add(plain(b, value));
  if (!p) return b->code;
  // An empty value has no element at position 0, so the result is its fill.
  if (cbinfo(b, p)->nelm == 0) return result(b, fillOf(b, p));
  return result(b, elementOf(b, p, at));
}

int putItem(PiBlock* b, Var& v) {
  int64_t at = b->left_ri;
  if (at < 0 || at >= v.count) return fail(b, E_INDEX);
  int32_t e = b->right_ri;
  Obj* eo = cbinfo(b, e);
  if (!eo) return fail(b, E_VALENCE);
  Held held(b);
  // The element type is fixed here, so the new element is converted to it and written in place.
  // The other layouts below rebuild the whole value and store it again.
  if (v.layout == Var::DIRECT) {
    if (eo->rank > 1) return fail(b, E_RANK);
    if (eo->nelm != 1) return fail(b, E_LENGTH);
    if (eo->type != v.type && !held.add(cbget(b, e, v.type, &eo))) return b->code;
    memcpy(v.storage + at * v.width, eo->data(), size_t(v.width));
    return 0;
  }
  int32_t value = held.add(build(b, v));
  if (!value) return b->code ? b->code : fail(b, E_SYSTEM);
  int32_t p = held.add(plain(b, value));
  if (!p) return b->code;
  Obj* po = cbinfo(b, p);
  eo = cbinfo(b, e);
  int tv = po->type, te = eo->type == T_APV ? int(T_INT) : int(eo->type);
  int32_t whole;
  // A simple scalar of the same family, character or number, can join the array without nesting
  // it. The element is first normalized, and then the higher type code of the two decides: a real
  // put into an integer value turns the whole value to real. This relies on the type codes rising
  // with the range of values they hold.
  if (eo->rank == 0 && tv != T_NESTED && te != T_NESTED && isChar(tv) == isChar(te)) {
    request(b, PI_NORMALIZE, e);
    eo = cbinfo(b, e);
    te = eo->type == T_APV ? int(T_INT) : int(eo->type);
    int wide = std::max(tv, te);
    int32_t pv = p, ev = e;
    if (tv != wide && !(pv = held.add(cbget(b, p, wide)))) return b->code;
    if (te != wide && !(ev = held.add(cbget(b, e, wide)))) return b->code;
    // The built value is a fresh array of ours: the element goes into it (or its widened copy).
    whole = pv;
    if (!whole) return b->code;
    copyElement(wide, cbinfo(b, ev)->data(), 0, cbinfo(b, whole)->data(), at);
  } else {
    // The value becomes nested; the element is stored as an item.
    Obj* q = cbinfo(b, p);
    int64_t n = q->nelm;
    int rank = q->rank;
    std::vector<int32_t> dims(q->dims(), q->dims() + rank);
    Obj* z;
    whole = held.add(cballoc(b, n, rank, T_NESTED, &z));
    if (!whole) return b->code;
    if (rank) memcpy(z->dims(), dims.data(), 4 * size_t(rank));
    for (int64_t k = 0; k < n; ++k) {
      // Every place in the new array holds its own reference: the new element gets one here, and
      // elementOf supplies one for each of the others, wrapping simple elements as scalars.
      int32_t item = k == at ? cbaddref(b, e) : elementOf(b, p, k);
      if (!item) return b->code ? b->code : fail(b, E_SYSTEM);
      memcpy(cbinfo(b, whole)->data() + 4 * k, &item, 4);
    }
  }
  // The changed value goes through the same path as a full assignment, so count, type and axes are
  // brought up to date there.
  return store(b, v, whole);
}

// Whether a result of n elements like those of p has room in the workspace; the failure is in
// the block when not. Asked before the positions of a large result are listed, so a request the
// workspace cannot hold never takes storage of the process for them first.
bool roomFor(PiBlock* b, int32_t p, int64_t n) {
  if (n > INT32_MAX) return fail(b, E_LIMIT, 9), false;
  Obj* s = cbinfo(b, p);
  if (!s) return fail(b, E_SYSTEM), false;
  // Allocating and at once freeing an array of that size asks the workspace manager itself. A
  // vector will do, since the element count and type are what matter.
  int32_t probe = cballoc(b, n, 1, s->type);
  if (!probe) return false;
  cbfree(b, probe);
  return true;
}

// Both work on the ravel and give a vector, whatever the variable's rank. m is how many existing
// elements are involved: for 5 elements and a left argument of ¯7 it is 5, while the length taken
// is 7.
int takeDrop(PiBlock* b, Var& v, bool take) {
  std::vector<int64_t> k;
  if (int rc = leftIntegers(b, k, 1)) return rc;
  int64_t n = k[0], c = v.count, m = std::min(n < 0 ? -n : n, c);
  int64_t len = take ? (n < 0 ? -n : n) : c - m;
  if (len > INT32_MAX) return fail(b, E_LIMIT, 9);
  Held held(b);
  int32_t value = held.add(build(b, v));
  if (!value) return b->code ? b->code : fail(b, E_SYSTEM);
  int32_t p = held.add(plain(b, value));
  if (!p) return b->code;
  if (!roomFor(b, p, len)) return b->code;
  std::vector<int64_t> pos;
  if (take) {
    // Every position starts as a fill and the real elements are then laid over them, at the front
    // for a positive count and at the end for a negative one. Taking ¯7 from 5 elements leaves
    // places 0 and 1 as fills and puts elements 0 to 4 in places 2 to 6.
    pos.assign(size_t(len), -1);
    for (int64_t j = 0; j < m; ++j) pos[size_t(n >= 0 ? j : len - m + j)] = n >= 0 ? j : c - m + j;
  } else {
    // A positive count drops from the front and a negative one from the end: ¯2 with 5 elements
    // keeps 0, 1 and 2. Dropping more than there are leaves nothing.
    for (int64_t j = n >= 0 ? m : 0; j < (n >= 0 ? c : c - m); ++j) pos.push_back(j);
  }
  return result(b, gather(b, p, pos, {}, 1, {int32_t(pos.size())}));
}

// Works in three steps: check the control vector and find the new length along the axis, turn it
// into a map of source indices, and spread that map over the other axes for gather. A scalar is
// treated as a one-element vector.
int replicateExpand(PiBlock* b, Var& v, bool expand) {
  int rank = std::max(v.rank, 1);
  std::vector<int32_t> dims = v.rank ? v.dims : std::vector<int32_t>{1};
  // right_ri holds the axis number itself, counted from 1 whatever the index origin; 0 means the
  // last axis.
  int64_t axis = b->right_ri ? b->right_ri : rank;
  if (axis < 1 || axis > rank) return fail(b, E_AXIS);
  if (!b->left_ri) return fail(b, E_VALENCE);
  Obj* lo = cbinfo(b, b->left_ri);
  if (!lo) return fail(b, E_SYSTEM);
  if (lo->rank > 1) return fail(b, E_RANK);
  int64_t q = dims[size_t(axis - 1)];
  if (lo->nelm > 1 && lo->nelm < q) return fail(b, E_LENGTH);
  std::vector<int64_t> ctl;
  if (int rc = leftIntegers(b, ctl, -1)) return rc;
  // The argument is checked and the result's length along the axis found before its positions
  // are listed.
  int64_t along = 0;
  if (ctl.empty()) {
    if (q > 1) return fail(b, E_LENGTH);
  } else if (expand) {
    // Each 1 takes the next element and each 0 puts in a fill, so there must be as many ones as
    // elements: 1 0 1 on an axis of 2 gives the length 3 and the map 0, -1, 1.
    int64_t ones = 0;
    for (int64_t e : ctl) {
      if (e != 0 && e != 1) return fail(b, E_DOMAIN);
      ones += e;
    }
    // A single element along the axis serves every 1, as the primitive has it.
    if (ones != q && q != 1) return fail(b, E_LENGTH);
    along = int64_t(ctl.size());
  } else if (ctl.size() == 1) {
    if (v.count > 0 && ctl[0] < 0) return fail(b, E_LENGTH);
    along = ctl[0] < 0 ? -ctl[0] : ctl[0] * q;
  } else {
    // Numbers from 0 up each use one element, while negative ones insert that many fills and use
    // none. For 1 ¯2 3 on an axis of 2, two numbers take elements and the length is 1 + 2 + 3 = 6,
    // with the map 0, -1, -1, 1, 1, 1.
    int64_t taking = 0;
    for (int64_t e : ctl) {
      taking += e >= 0;
      along += e < 0 ? -e : e;
    }
    if (q != 1 && taking != q) return fail(b, E_LENGTH);
  }
  // This limit comes before the product with cells below, so the 64-bit arithmetic starts from a
  // bounded length.
  if (along > INT32_MAX) return fail(b, E_LIMIT, 9);
  int64_t cells = 1;
  for (int64_t k = 0; k < rank; ++k)
    if (k != axis - 1) cells *= dims[size_t(k)];
  Held held(b);
  int32_t value = held.add(build(b, v));
  if (!value) return b->code ? b->code : fail(b, E_SYSTEM);
  int32_t p = held.add(plain(b, value));
  if (!p) return b->code;
  if (!roomFor(b, p, cells * along)) return b->code;
  std::vector<int64_t> map;  // source index along the axis, -1 a fill
  if (expand) {
    int64_t j = 0;
    for (int64_t e : ctl) map.push_back(e ? (q == 1 ? 0 : j++) : -1);
  } else if (ctl.size() == 1) {
    int64_t r = ctl[0];
    if (v.count > 0) {
      for (int64_t j = 0; j < q; ++j)
        for (int64_t t = 0; t < r; ++t) map.push_back(j);
    } else if (r < 0) {
      map.assign(size_t(-r), -1);
    } else {
      for (int64_t j = 0; j < q; ++j)
        for (int64_t t = 0; t < r; ++t) map.push_back(j);
    }
  } else {
    int64_t j = 0;
    for (int64_t e : ctl) {
      if (e < 0) {
        for (int64_t t = 0; t < -e; ++t) map.push_back(-1);
        continue;
      }
      for (int64_t t = 0; t < e; ++t) map.push_back(q == 1 ? 0 : j);
      if (q != 1) ++j;
    }
  }
  // The array is seen as outer blocks, each with q steps along the axis, each step holding inner
  // neighbouring elements. For a 2 by 3 array, axis 1 gives outer 1 and inner 3, and axis 2 gives
  // outer 2 and inner 1.
  int64_t outer = 1, inner = 1;
  for (int64_t k = 0; k < axis - 1; ++k) outer *= dims[size_t(k)];
  for (int64_t k = axis; k < rank; ++k) inner *= dims[size_t(k)];
  int64_t total = outer * int64_t(map.size()) * inner;
  if (map.size() > size_t(INT32_MAX) || total > INT32_MAX) return fail(b, E_LIMIT, 9);
  std::vector<int64_t> pos, from;
  pos.reserve(size_t(total));
  for (int64_t o = 0; o < outer; ++o)
    for (int64_t j : map)
      for (int64_t i = 0; i < inner; ++i) {
        // On axis 2 of a 2 by 3 array, o = 1 and j = 2 give (1 × 3 + 2) × 1 + 0 = 5, the last
        // element. A fill in that row has 3 as its `from`, the row's first item, so nested fills
        // take the form of their own row or column.
        pos.push_back(j < 0 ? -1 : (o * q + j) * inner + i);
        from.push_back(q > 0 ? o * q * inner + i : 0);
      }
  std::vector<int32_t> zd = dims;
  zd[size_t(axis - 1)] = int32_t(map.size());
  return result(b, gather(b, p, pos, from, rank, zd));
}

int shape(PiBlock* b, Var& v) {
  if (v.cachedShape) return result(b, cbaddref(b, v.cachedShape));
  Obj* o;
  int32_t z = cballoc(b, v.rank, 1, T_INT, &o);
  if (!z) return b->code;
  if (v.rank) memcpy(o->data(), v.dims.data(), 4 * size_t(v.rank));
  if (v.reuse) {
    // The cache keeps the reference from the allocation, and the added one goes out with the
    // result, so freeing either leaves the other good.
    v.cachedShape = z;
    cbaddref(b, z);
  }
  return result(b, z);
}

// With reuse on, the array built first is returned again until an assignment drops it. Changes the
// program makes directly in the storage do not show in a reference until then.
int reference(PiBlock* b, Var& v) {
  if (v.cachedValue) return result(b, cbaddref(b, v.cachedValue));
  int32_t z = build(b, v);
  if (!z) return b->code ? b->code : fail(b, E_SYSTEM);
  if (v.reuse) {
    v.cachedValue = z;
    cbaddref(b, z);
  }
  return result(b, z);
}

// Brings count, type and rank up to date from the CDR header and makes no result array. Use then
// copies count and rank into the record, which is how the answer reaches the caller.
int size(Var& v) {
  if (v.layout == Var::CDR && v.storage) {
    // The storage may be the caller's, at any address: the header is copied out.
    CdrHeader h;
    memcpy(&h, v.storage, sizeof h);
    v.count = h.count;
    v.type = h.type;
    v.rank = h.rank;
  }
  return 0;
}

int operate(PiBlock* b, Var& v, int op) {
  // release clears the base of an attribute when the variable it describes goes away, so from then
  // on every operation on the attribute fails here instead of following a dead pointer.
  if (v.attr != Var::NONE && !v.base) return fail(b, E_LIMIT, R_OSFAIL);
  if (op > KALO_OP_SIZE || op < 0 || op == KALO_OP_CATENATE) return fail(b, E_LIMIT, R_OSFAIL);
  // Assignment is exempt because it is what supplies the first value, and size because it needs
  // only the count. Setting a single item still needs an existing value.
  if (op != KALO_OP_ASSIGN && op != KALO_OP_SIZE && !v.hasValue && RequireValueEnabled) return fail(b, E_VALUE, 1);
  if (op == KALO_OP_ASSIGN || op == KALO_OP_PUTITEM) {
    // Null for an attribute, so that assigning a MONITOR text neither checks for nor starts a
    // monitor run.
    Var* self = v.attr == Var::NONE ? &v : nullptr;
    if ((self && self->monitorRunning) || v.readOnly || v.layout == Var::ADDRESS_OF) return fail(b, E_SYNTAX, 4);
    int rc = op == KALO_OP_ASSIGN ? (b->right_ri ? store(b, v, b->right_ri) : fail(b, E_VALENCE)) : putItem(b, v);
    if (rc) return rc;
    // The cached value goes only after the store has succeeded and before the monitor expression
    // runs, so an expression that reads the variable gets the new value.
    if (v.cachedValue) {
      cbfree(b, v.cachedValue);
      v.cachedValue = 0;
    }
    if (self) runMonitor(b, v);
    return 0;
  }
  // A program may have changed storage in the common data form since: structural operations
  // count by its header as it is now.
  if (op != KALO_OP_REFERENCE) size(v);
  switch (op) {
    case KALO_OP_REFERENCE: return reference(b, v);
    case KALO_OP_SHAPE: return shape(b, v);
    case KALO_OP_FIRST:
    case KALO_OP_GETITEM:
    case KALO_OP_PICK: return select(b, v, op);
    case KALO_OP_TAKE: return takeDrop(b, v, true);
    case KALO_OP_DROP: return takeDrop(b, v, false);
    case KALO_OP_REPLICATE: return replicateExpand(b, v, false);
    case KALO_OP_EXPAND: return replicateExpand(b, v, true);
    case KALO_OP_SIZE: return size(v);
  }
  return fail(b, E_LIMIT, R_OSFAIL);
}

}  // namespace

// Runs one operation for the record's handle, leaving any result in the block. A handle that leads
// to no variable fails before the record's count and rank are touched.
void Use(KaloAssocRecord* r, int op) {
  PiBlock* b = &r->block;
  b->result_ri = 0;
  Var* v = VarOf(r->handle);
  if (!v) return void(fail(b, E_LIMIT, R_OSFAIL));
  if (operate(b, *v, op) == 0) b->code = b->reason = 0;
  // The record is refreshed after failures too, since size may have found a changed CDR header
  // before the operation was refused.
  r->nelm = int32_t(v->count);
  r->call_flags = uint8_t(v->rank);
}

}  // namespace p15
