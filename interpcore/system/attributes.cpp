// ⎕AT: valences, fixing time, execution properties and storage of named objects. Each attribute
// is answered for one name by its own routine, which the program interface calls as well; a
// name that cannot be described answers zeros, never an error.
#include "attributes.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "../analyser/defcall.h"
#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/texts.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"
#include "fndef.h"
#include "namelist.h"

namespace kalo {

namespace {

// Offsets 1 to 9 are not table entries: they number system variables whose value is computed when
// asked, and AtSize passes the offset less one to SysVarValue.
constexpr int32_t kComputedLast = 9;
// An association record: its call flags (result, argument valence) and association time.
constexpr int kAssocFlagsAt = 13, kAssocTimeAt = 64, kAssocClassAt = 184;

const uint8_t* entryAt(PMR* pm, int32_t o) { return pm->heap.AST + o; }
int32_t valueOf(const uint8_t* e) { return *reinterpret_cast<const int32_t*>(e); }

// The object of a function-class entry (2, 4, 66-68) with a value, else null.
uint8_t* functionObject(PMR* pm, const uint8_t* e) {
  // The class is tested first, so the value word is followed as an object only for function and
  // operator entries; other classes give null.
  uint8_t c = EntryClass(e);
  if (c != NC_FUNCTION && c != NC_OPERATOR && (c < NC_EXT_FN || c > NC_EXT_DYOP)) return nullptr;
  return ObjectByRI(pm, valueOf(e));
}

// Each attribute tests this before reading further, because blocks of this type get fixed answers
// instead of having their form byte read.
bool lockedKind(uint8_t* f) { return Blk(f)->type == XDFD; }

// The class an unresolved association was found to name; 255 when unknown.
uint8_t unresolvedClass(PMR* pm, const uint8_t* e) {
  uint8_t* r = ObjectByRI(pm, valueOf(e));
  // The record must reach past the class word at 184, that is hold at least 188 bytes, before that
  // word is read. A class out of range also becomes 255, which matches none of the classes the
  // callers compare with.
  if (!r || Blk(r)->size < uint32_t(kAssocClassAt + 4)) return 255;
  int32_t c = *W32(r, kAssocClassAt);
  return c >= 0 && c < NC_EXT_UNRES ? uint8_t(c) : 255;
}

// Bit 0 is the result and bit 3 marks an operator. Without bit 3, bits 1 and 2 form the valence:
// form 5 gives 1 2 0. With it, bit 1 selects function valence 1 or 2 and bit 2 operand valence 1
// or 2: form 11 gives 1 2 1.
void formValence(uint8_t form, int32_t a[3]) {
  a[0] = form & 1;
  if (form & 8) {
    a[1] = (form & 2) ? 2 : 1;
    a[2] = (form & 4) ? 2 : 1;
  } else {
    a[1] = (form >> 1) & 3;
    a[2] = 0;
  }
}

// Data and storage bytes of one array block (its nested items apart).
void blockBytes(uint8_t* b, double* data, double* storage) {
  // An empty array still counts one item, its prototype.
  int64_t n = std::max<int64_t>(Blk(b)->nelm, 1);
  double d = 0, own;
  switch (Blk(b)->type) {
    case XB: {
      int64_t bytes = (n + 7) / 8;
      d = double(bytes);
      break;
    }
    case XI:
    case XCL: d = 4.0 * double(n); break;
    case XF: d = 8.0 * double(n); break;
    case XMX: d = 16.0 * double(n); break;
    case XC: d = double(n); break;
    case XAPV: d = 8; break;
    default: d = 0; break;
  }
  // Storage is the items (4 bytes each when nested), 4 bytes per dimension and the 16-byte header,
  // rounded up to a multiple of 16. An integer vector of 5 has 20 data bytes and 20 + 4 + 16 = 40,
  // so 48 of storage. A nested block adds storage but no data. Both totals are added to, so the
  // caller must start them at 0.
  own = (Blk(b)->type == XPTR ? 4.0 * double(n) : d) + 4.0 * Blk(b)->rank + 16;
  *data += d;
  *storage += std::ceil(own / 16) * 16;
}

// Describes an array value: type, rank, count of the top block, bytes summed over every item.
bool describeArray(PMR* pm, int32_t ri, double a[5]) {
  // Returns false and leaves a as it was when the object is missing or is no array, so callers
  // clear a first.
  uint8_t* top = ObjectByRI(pm, ri);
  if (!top || Blk(top)->type > XPTR) return false;
  a[0] = Blk(top)->type;
  a[1] = Blk(top)->rank;
  a[2] = Blk(top)->nelm;
  double data = 0, storage = 0;
  // Nested items are kept in a list instead of recursing, so deep nesting cannot exhaust the
  // stack. An item referred to twice is counted twice.
  std::vector<int32_t> todo{ri};
  while (!todo.empty()) {
    uint8_t* b = ObjectByRI(pm, todo.back());
    todo.pop_back();
    if (!b || Blk(b)->type > XPTR) continue;
    blockBytes(b, &data, &storage);
    if (Blk(b)->type != XPTR) continue;
    // An empty nested array still has one item, its prototype, which is measured too.
    int64_t n = std::max<int64_t>(Blk(b)->nelm, 1);
    const uint8_t* items = Blk(b)->data();
    for (int64_t k = 0; k < n; ++k) {
      int32_t item;
      memcpy(&item, items + 4 * k, 4);
      if (item > 0) todo.push_back(item);
    }
  }
  a[3] = storage;
  a[4] = data;
  return true;
}

// Storage of a one-byte character vector of n elements.
double charVectorStorage(int64_t n) { return std::ceil(double(std::max<int64_t>(n, 1) + 4 + 16) / 16) * 16; }

}  // namespace

int AtValence(PMR* pm, int32_t o, int32_t a[3]) {
  a[0] = a[1] = a[2] = 0;
  // Offset 0 has no entry and gets a fixed answer: a result, valence 2, no operands.
  if (o == 0) {
    a[0] = 1;
    a[1] = 2;
    return 0;
  }
  if (o <= kComputedLast) {
    a[0] = 1;
    return 0;
  }
  if (o < kFixedArea) return 0;
  const uint8_t* e = entryAt(pm, o);
  uint8_t c = EntryClass(e);
  // Handled before the function test, whose class range leaves it out. The class recorded in the
  // association decides the answer, and an unknown one leaves zeros.
  if (c == NC_EXT_UNRES) {
    uint8_t rc = unresolvedClass(pm, e);
    if (rc == NC_FUNCTION) {
      a[0] = 1;
      a[1] = 2;
    } else if (rc == NC_SHARED_VAR || rc == NC_QUAD_FN || rc == NC_SESSION_VAR) {
      a[0] = 1;
    }
    return 0;
  }
  if (uint8_t* f = functionObject(pm, e)) {
    if (lockedKind(f)) {
      a[0] = 1;
      a[1] = 2;
    } else if (Blk(f)->type == XDFS) {
      formValence(Blk(f)->flag1, a);
    } else {
      // An associated routine: its call flags read as a form byte, the operator's valence by type.
      formValence(uint8_t(f[kAssocFlagsAt] & 7), a);
      // The mask above removes bit 3, so the call flags are always read as a function's form; the
      // operand count then comes from the name's class.
      if (c != NC_EXT_FN) a[2] = c == NC_EXT_DYOP ? 2 : 1;
    }
    return 0;
  }
  if (c == NC_SHARED_VAR || c == NC_SESSION_VAR) {
    a[0] = 1;
    return 0;
  }
  // These names have a result only once they hold a value; an entry without one keeps the zeros.
  if (c < 8 && c != NC_RSVD_NAME && valueOf(e) > 0) a[0] = 1;
  else if (c == NC_EXT_VAR && valueOf(e) > 0) a[0] = 1;
  return 0;
}

int AtProperties(PMR* pm, int32_t o, int32_t a[4]) {
  a[0] = a[1] = a[2] = a[3] = 0;
  if (o == 0) {
    a[0] = a[1] = a[2] = 1;
    return 0;
  }
  if (o < kFixedArea) return 0;
  const uint8_t* e = entryAt(pm, o);
  if (EntryClass(e) == NC_EXT_UNRES) {
    if (unresolvedClass(pm, e) == NC_FUNCTION) a[0] = a[1] = a[2] = 1;
    return 0;
  }
  uint8_t* f = functionObject(pm, e);
  if (!f) return 0;
  if (lockedKind(f)) {
    a[0] = a[1] = a[2] = 1;
  } else if (Blk(f)->type == XDFS) {
    // The properties are the top four bits of the form byte, highest first: 0x90 gives 1 0 0 1.
    // formValence reads the lower four bits of the same byte.
    for (int k = 0; k < 4; ++k) a[k] = (Blk(f)->flag1 >> (7 - k)) & 1;
  } else {
    a[0] = a[1] = 1;
  }
  return 0;
}

int AtFixTime(PMR* pm, int32_t o, int32_t a[7]) {
  for (int k = 0; k < 7; ++k) a[k] = 0;
  if (o < kFixedArea) return 0;
  uint8_t* f = functionObject(pm, entryAt(pm, o));
  if (!f || lockedKind(f)) return 0;
  struct tm t = {};
  if (Blk(f)->type == XDFS) {
    uint8_t s[6];
    FunctionStamp(f, s);
    // The stamp bytes are checked before they are used as a date, and an implausible one answers
    // zeros.
    if (s[1] < 1 || s[1] > 12 || s[2] < 1 || s[2] > 31 || s[3] > 23 || s[4] > 59 || s[5] > 59) return 0;
    // The stamp counts years from 1980 and struct tm from 1900: a byte of 45 becomes 125, which is
    // reported as 2025.
    t.tm_year = s[0] + 80;
    t.tm_mon = s[1] - 1;
    t.tm_mday = s[2];
    t.tm_hour = s[3];
    t.tm_min = s[4];
    t.tm_sec = s[5];
    // The stamp is turned into seconds as if it were UTC and shifted by the session's time zone,
    // so a shift past midnight carries into the date: 23:30 with zone 1 becomes 00:30 the next
    // day. A zone of 5.5 adds 19800 seconds.
    time_t when = timegm(&t);
    if (when == time_t(-1)) return 0;
    when += time_t(std::lround(GetTimeZone(pm) * 3600));
    if (!gmtime_r(&when, &t)) return 0;
    // The seventh item is computed from the stored bytes before the shift, so it is the same in
    // every time zone: 45 6 15 10 30 0 add up to 106 and give 424.
    a[6] = 4 * (s[0] + s[1] + s[2] + s[3] + s[4] + s[5]);
  } else {
    double ticks;
    memcpy(&ticks, f + kAssocTimeAt, 8);
    // The bounds also refuse a NaN and keep the conversion to time_t in range. This time is shown
    // in the process's local zone, not the session's, and the seventh item stays 0.
    if (!(ticks > 0 && ticks < 1e12)) return 0;
    time_t when = time_t(ticks);
    if (!localtime_r(&when, &t)) return 0;
  }
  a[0] = t.tm_year + 1900;
  a[1] = t.tm_mon + 1;
  a[2] = t.tm_mday;
  a[3] = t.tm_hour;
  a[4] = t.tm_min;
  a[5] = t.tm_sec;
  return 0;
}

int AtSize(PMR* pm, int32_t o, double a[5]) {
  for (int k = 0; k < 5; ++k) a[k] = 0;
  if (o == 0) return 0;
  if (o <= kComputedLast) {
    Descriptor* d = new Descriptor;
    int32_t ri = 0;
    // The descriptor has to be freed when computing the value signals as well; the error is then
    // passed on unchanged.
    try {
      ri = SysVarValue(pm, o - 1, d);
    } catch (...) {
      delete d;
      throw;
    }
    delete d;
    if (ri > 0) {
      describeArray(pm, ri, a);
      // The computed value exists only for this measurement, so its count is given up once it is
      // described.
      RiDrop(pm, ri);
    }
    return 0;
  }
  if (o < kFixedArea) return 0;
  const uint8_t* e = entryAt(pm, o);
  uint8_t c = EntryClass(e);
  // The value of this name is a text kept outside the workspace, so its size is computed as for a
  // character vector: 5 characters need 5 + 4 + 16 = 25 bytes, rounded up to 32.
  if (o == SV_NLT) {
    int64_t n = pm->texts->nltname ? int64_t(strlen(pm->texts->nltname)) : 0;
    double s[5] = {XC, 1, double(n), charVectorStorage(n), double(n)};
    memcpy(a, s, sizeof s);
    return 0;
  }
  if (o == SV_SVE || c == NC_SESSION_VAR) {
    // Described as one floating scalar: 8 data bytes and the 16-byte header make 24, rounded up to
    // 32.
    double s[5] = {XF, 0, 1, 32, 8};
    memcpy(a, s, sizeof s);
    return 0;
  }
  int32_t v = valueOf(e);
  if (v <= 0) return 0;
  if (c == NC_SHARED_VAR) {
    int32_t ri = SvReference(pm, v, 1);
    if (ri > 0) {
      describeArray(pm, ri, a);
      RiDrop(pm, ri);
    }
    return 0;
  }
  // Functions, operators and associated names are not measured here and keep zeros.
  if (c == NC_VARIABLE || c == NC_LABEL) describeArray(pm, v, a);
  return 0;
}

// ⎕AT (row R, dyadic): one row of the attribute's items per name.
PrimResult QuadAT(PMR* pm, const PrimCall& c) {
  uint8_t* r = RiAddr(pm, c.right);
  if (Blk(r)->type != XC && Blk(r)->type != XCL) SignalError(pm, MSG_DOMAIN, 0);
  if (Blk(r)->rank > 2) SignalError(pm, MSG_RANK, 0);
  bool matrix = Blk(r)->rank == 2;
  uint8_t* l = RiAddr(pm, c.left);
  if (Blk(l)->rank > 1) SignalError(pm, MSG_RANK, 0);
  if (Blk(l)->nelm != 1) SignalError(pm, MSG_LENGTH, 0);
  int lt = Blk(l)->type;
  if (lt > XF && lt != XAPV) SignalError(pm, MSG_DOMAIN, 0);
  double code = 0;
  // The code may come in any numeric type but must be a whole number: 2.0 is accepted, 2.5 is a
  // DOMAIN error.
  if (FetchItem(pm, c.left, 0, XF, &code) != 0 || code != std::floor(code) || code > 2147483647.0)
    SignalError(pm, MSG_DOMAIN, 0);
  if (code < 1 || code > 4) SignalError(pm, MSG_DOMAIN, 0);
  int attr = int(code);
  // Result columns by attribute code. Entry 0 only fills the place of a code already refused
  // above.
  static const int kItems[5] = {0, 3, 7, 4, 2};
  int items = kItems[attr];
  int32_t pairsri = NameListPairs(pm, c.right);
  int64_t rows = Blk(RiAddr(pm, pairsri))->nelm / 2;
  // The pairs are copied out and their block dropped before any attribute is asked, because some
  // of those calls build objects and could move the block.
  std::vector<NamePair> pairs(static_cast<size_t>(rows));
  if (rows) memcpy(pairs.data(), Blk(RiAddr(pm, pairsri))->data(), size_t(rows) * sizeof(NamePair));
  RiDrop(pm, pairsri);
  std::vector<int32_t> ints;
  std::vector<double> reals;
  for (const NamePair& p : pairs) {
    int32_t ia[7] = {0, 0, 0, 0, 0, 0, 0};
    double ra[5] = {0, 0, 0, 0, 0};
    // Names of these kinds get a row of zeros, so the result keeps one row for every name.
    bool none = p.kind == 0 || p.kind == 15 || (p.kind >= 512 && p.kind <= 1023);
    if (p.kind == 5) {
      if (attr == 1) ia[0] = 1;
    } else if (!none) {
      switch (attr) {
        case 1: AtValence(pm, p.offset, ia); break;
        case 2: AtFixTime(pm, p.offset, ia); break;
        case 3: AtProperties(pm, p.offset, ia); break;
        default: AtSize(pm, p.offset, ra); break;
      }
    }
    if (attr == 4) {
      // Of the five values AtSize describes, only storage and data go into the result, in that
      // order.
      reals.push_back(ra[3]);
      reals.push_back(ra[4]);
    } else {
      ints.insert(ints.end(), ia, ia + items);
    }
  }
  int64_t n = int64_t(rows) * items;
  // Three names in a matrix with code 2 give a 3 by 7 integer matrix; a name vector gives a plain
  // vector of the items. Only sizes are floating, since they are summed as doubles.
  uint8_t* z = AllocArray(pm, n, matrix ? 2 : 1, attr == 4 ? XF : XI);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  if (matrix) {
    Blk(z)->dims()[0] = int32_t(rows);
    Blk(z)->dims()[1] = items;
  }
  if (attr == 4) {
    if (n) memcpy(Blk(z)->data(), reals.data(), 8 * size_t(n));
  } else if (n) {
    memcpy(Blk(z)->data(), ints.data(), 4 * size_t(n));
  }
  return PrimValue(Owner(z));
}

}  // namespace kalo
