// ⎕NA: monadic, what each name is associated with (or its class); dyadic, associates each name
// with a processor through a new association record. A name that already has a value of its own
// is never replaced: the dyadic form answers 0 for it (or, with the left pair (class, 0), whether
// its class is that class).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../analyser/dispatch.h"
#include "../analyser/xstack.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/pmr.h"
#include "../base/sessionstate.h"
#include "../base/scanrecord.h"
#include "../heap/assocsvc.h"
#include "../heap/descriptor.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "assoc.h"
#include "namespace.h"

namespace kalo {

namespace {

// One number or object of the result.
struct NaItem {
  // When object is true this is an object index holding one count of its own; whoever discards the
  // item must drop that count.
  int32_t value;
  bool object;
};

// The surrogate is whatever follows the name in the row and may contain blanks; empty means none
// was given.
struct NaRow {
  std::vector<uint8_t> name, surrogate;
  bool text = true;  // every character has a one-byte code
};

// The left argument's pair for one name: an object (counted by the argument) and a processor, or
// two numbers.
struct LeftPair {
  bool nested = false;
  // An invalid pair signals nothing by itself: the name it belongs to is answered 0.
  bool valid = false;
  int32_t object = 0;
  // Read only when nested is false. With processor 0 it is a class number to compare with, not
  // something to associate.
  int32_t number = 0;
  int32_t processor = 0;
};

int32_t i32(const uint8_t* p, int off) {
  int32_t v;
  memcpy(&v, p + off, 4);
  return v;
}

// Splits each row at its first run of blanks after the name. A scalar or vector is one row of nelm
// characters. For example, "  F  lib g " gives the name "F" and the surrogate "lib g": inner
// blanks stay, outer ones go.
std::vector<NaRow> readRows(PMR* pm, int32_t ri, int* rank) {
  uint8_t* b = RiAddr(pm, ri);
  int type = Blk(b)->type;
  if (type != XC && type != XCL) SignalError(pm, MSG_DOMAIN, 0);
  if (Blk(b)->rank > 2) SignalError(pm, MSG_RANK, 0);
  *rank = Blk(b)->rank;
  int64_t rows = 1, cols = Blk(b)->nelm;
  if (*rank == 2) {
    rows = Blk(b)->dims()[0];
    cols = Blk(b)->dims()[1];
  }
  std::vector<NaRow> out(static_cast<size_t>(rows));
  const uint8_t* d = Blk(b)->data();
  for (int64_t i = 0; i < rows; ++i) {
    std::vector<uint8_t> text(static_cast<size_t>(cols));
    for (int64_t k = 0; k < cols; ++k) {
      if (type == XC) {
        text[size_t(k)] = d[i * cols + k];
      } else {
        uint32_t c;
        memcpy(&c, d + 4 * (i * cols + k), 4);
        // A character without a one-byte code only marks this row; the callers then treat its name
        // as unusable, and the other rows are still processed.
        if (!C4ToC1Strict(c, &text[size_t(k)])) out[size_t(i)].text = false;
      }
    }
    size_t p = 0;
    while (p < text.size() && text[p] == ' ') ++p;
    size_t s = p;
    while (p < text.size() && text[p] != ' ') ++p;
    out[size_t(i)].name.assign(text.begin() + long(s), text.begin() + long(p));
    while (p < text.size() && text[p] == ' ') ++p;
    size_t e = text.size();
    while (e > p && text[e - 1] == ' ') --e;
    out[size_t(i)].surrogate.assign(text.begin() + long(p), text.begin() + long(e));
  }
  return out;
}

// Scans a name into the active table: {offset, kind} as the name-list scanner gives them.
std::pair<int32_t, int> scanName(PMR* pm, std::vector<uint8_t>& name) {
  // An empty name cannot be scanned, and longer ones than 255 are refused here, so both answer
  // like a malformed name.
  if (name.empty() || name.size() > 255) return {0, 0};
  int32_t left = 0;
  int kind = ScanNameIn(pm, name.data(), int32_t(name.size()), &left);
  // Anything left unscanned means the row's first word is not one whole name, so it is refused
  // even if its beginning would be valid.
  if (left != 0 || kind == 0 || kind == 15) return {0, 0};
  // These kinds have no table entry to point at, so the kind is handed back with offset 0 and
  // callers must test the kind before using the offset.
  if (kind == 5 || (kind & 15) == 0) return {0, kind};
  if (kind != 2) return {0, 0};
  return {pm->scan->scanword, kind};
}

bool sameText(PMR* pm, int32_t ri, const std::vector<uint8_t>& text) {
  uint8_t* b = ObjectByRI(pm, ri);
  if (!b || Blk(b)->type != XC || Blk(b)->nelm != int32_t(text.size())) return false;
  return text.empty() || memcmp(Blk(b)->data(), text.data(), text.size()) == 0;
}

// Two objects equal item by item and byte by byte.
bool sameObject(PMR* pm, int32_t a, int32_t b, int depth = 0) {
  // The same index needs no walk. Otherwise type, rank, count and dimensions are compared before
  // any data, so the byte comparison below always covers two blocks of equal layout. Nesting
  // deeper than 64 levels counts as different, which bounds the recursion.
  if (a == b) return true;
  uint8_t* x = ObjectByRI(pm, a);
  uint8_t* y = ObjectByRI(pm, b);
  if (!x || !y || depth > 64) return false;
  if (Blk(x)->type != Blk(y)->type || Blk(x)->rank != Blk(y)->rank || Blk(x)->nelm != Blk(y)->nelm) return false;
  if (memcmp(Blk(x)->dims(), Blk(y)->dims(), 4 * size_t(Blk(x)->rank)) != 0) return false;
  int64_t n = Blk(x)->nelm;
  if (Blk(x)->type == XPTR) {
    for (int64_t k = 0; k < n; ++k)
      if (!sameObject(pm, i32(Blk(RiAddr(pm, a))->data(), int(4 * k)), i32(Blk(RiAddr(pm, b))->data(), int(4 * k)),
                      depth + 1))
        return false;
    return true;
  }
  if (Blk(x)->type > XPTR) return false;
  // The data length is the block size less its 16-byte header and 4 bytes per dimension. Bits are
  // counted directly instead: 10 of them take (10 + 7) / 8 = 2 bytes.
  int64_t bytes = ObjectSize(pm, n, Blk(x)->rank, Blk(x)->type) - 16 - 4 * Blk(x)->rank;
  if (Blk(x)->type == XB) bytes = (n + 7) / 8;
  return bytes <= 0 || memcmp(Blk(x)->data(), Blk(y)->data(), size_t(bytes)) == 0;
}

bool integerScalar(PMR* pm, int32_t ri, int32_t* v) {
  uint8_t* b = ObjectByRI(pm, ri);
  // A one-element vector passes as well as a scalar; a one-element matrix does not.
  if (!b || Blk(b)->nelm != 1 || Blk(b)->rank > 1) return false;
  int t = Blk(b)->type;
  if (t != XB && t != XI && t != XAPV && t != XF) return false;
  double d;
  // The range test is written negated so that a NaN fails it too, and it stands before the
  // conversion to 32 bits, which would be undefined outside the range. 7.0 is accepted, 3.5 and
  // 2147483648.0 are refused, and v is then left untouched.
  if (FetchItem(pm, ri, 0, XF, &d) != 0 || !(std::fabs(d) < 2147483648.0) || d != std::floor(d)) return false;
  *v = int32_t(d);
  return true;
}

LeftPair leftPair(PMR* pm, int32_t left, int64_t row) {
  LeftPair p;
  uint8_t* b = RiAddr(pm, left);
  // Only a matrix of several rows has a pair per name: row 3 starts at item 6. A vector or one-row
  // matrix always starts at item 0, so its pair serves every name.
  int64_t base = Blk(b)->rank == 2 && Blk(b)->dims()[0] > 1 ? 2 * row : 0;
  int type = Blk(b)->type;
  if (type == XPTR) {
    int32_t a = i32(Blk(b)->data(), int(4 * base));
    int32_t q = i32(Blk(b)->data(), int(4 * (base + 1)));
    int32_t n;
    if (!integerScalar(pm, q, &n)) return p;
    uint8_t* ab = ObjectByRI(pm, a);
    // A nested argument may still hold a plain number, as when only another row has an object. A
    // whole scalar number is therefore taken as a number pair; a fractional one falls through and
    // is treated as an object.
    if (ab && Blk(ab)->rank == 0 && Blk(ab)->type <= XAPV && Blk(ab)->type != XC && Blk(ab)->type != XCL) {
      int32_t num;
      if (integerScalar(pm, a, &num)) {
        p.valid = true;
        p.number = num;
        p.processor = n;
        return p;
      }
    }
    // Processor 0 asks for a class comparison, which has no meaning for an object, so such a pair
    // is invalid.
    if (n == 0) return p;
    p.valid = p.nested = true;
    // The index is borrowed from the left argument without a count of its own; buildAssociation
    // takes one when it stores it.
    p.object = a;
    p.processor = n;
    return p;
  }
  if (type != XB && type != XI && type != XAPV && type != XF) return p;
  double v[2];
  for (int k = 0; k < 2; ++k)
    if (FetchItem(pm, left, base + k, XF, &v[k]) != 0 || v[k] != double(int32_t(v[k]))) return p;
  p.valid = true;
  p.number = int32_t(v[0]);
  p.processor = int32_t(v[1]);
  return p;
}

// The class number ⎕NA compares a simple (class, 0) pair with.
int classNumber(uint8_t cls) {
  switch (cls) {
    case NC_LABEL: return 1;
    case NC_VARIABLE:
    case NC_SHARED_VAR:
    case NC_EXT_VAR: return 2;
    case NC_FUNCTION:
    case NC_EXT_FN: return 3;
    case NC_OPERATOR:
    case NC_EXT_MONOP:
    case NC_EXT_DYOP: return 4;
    default: return 0;
  }
}

// A range test: it is right only as long as the class numbers of associated names lie between
// these two ends.
bool associatedClass(uint8_t cls) { return cls >= NC_EXT_FN && cls <= NC_EXT_UNRES; }

// Every path adds exactly two items, whatever the name is, because naResult lays the items out as
// two per row.
void queryAssociation(PMR* pm, NaRow& row, std::vector<NaItem>& out) {
  auto pair = [&](int32_t a, int32_t b) {
    out.push_back({a, false});
    out.push_back({b, false});
  };
  std::pair<int32_t, int> sc = row.text ? scanName(pm, row.name) : std::pair<int32_t, int>{0, 0};
  bool sur = !row.surrogate.empty();
  if (sc.second == 0 || sc.second == 5) return pair(-1, 0);
  // With a surrogate the answer is 1, without one 3; no table entry is looked at.
  if ((sc.second & 15) == 0) return pair(sur ? 1 : 3, 0);
  if (sc.first < kFixedArea) return pair(2, 0);
  uint8_t* e = pm->heap.AST + sc.first;
  uint8_t cls = EntryClass(e);
  int32_t v = i32(e, 0);
  if (cls == NC_SESSION_VAR || cls == NC_RSVD_NAME) return pair(2, 0);
  if (v == 0) return pair(0, 0);
  if (cls == NC_EXT_FN || cls == NC_EXT_VAR || cls == NC_EXT_UNRES) {
    uint8_t* r = ObjectByRI(pm, v);
    // The block must be at least a full 212-byte record before its words are read at fixed
    // offsets.
    if (!r || Blk(r)->size < uint32_t(kArBytes)) return pair(-1, 0);
    // A surrogate in the row must equal the stored one. A record made without a surrogate stores
    // the name itself there, so repeating the name matches it.
    if (sur && !sameText(pm, i32(r, kArSurName), row.surrogate)) return pair(-1, 0);
    int32_t desc = i32(r, kArRiLeft);
    int32_t proc = i32(r, kArProcessor);
    if (desc > 0) {
      // The result will hold its own reference to the left object, so it is counted now; if a
      // later row signals, QuadNA's guard gives it back.
      RiTake(pm, desc, nullptr);
      out.push_back({desc, true});
    } else {
      out.push_back({0, false});
    }
    out.push_back({proc, false});
    return;
  }
  if (cls == NC_EXT_MONOP || cls == NC_EXT_DYOP) return pair(sur ? -1 : 4, 0);
  int c = 0;
  switch (cls) {
    case NC_VARIABLE:
    case NC_SHARED_VAR: c = 2; break;
    case NC_LABEL: c = 1; break;
    case NC_FUNCTION: c = 3; break;
    case NC_OPERATOR: c = 4; break;
    default: return pair(-1, 0);
  }
  // A name that is not associated cannot match a surrogate: for a variable A, the row "A" gives 2
  // 0 and "A B" gives 255 0.
  pair(sur ? 255 : c, 0);
}

int32_t charVector(PMR* pm, const std::vector<uint8_t>& text) {
  uint8_t* b = AllocArray(pm, int64_t(text.size()), 1, XC);
  if (!b) SignalError(pm, MSG_WS_FULL, 0);
  if (!text.empty()) memcpy(Blk(b)->data(), text.data(), text.size());
  return Owner(b);
}

// Returns 1 when the name ends up associated as asked (or its class matches), else 0. A name with
// a value is only checked or re-associated; a free one gets a new record, which is attached to the
// name's entry only after the processor and, for kind 0, the namespace switch have succeeded.
// Addresses are found again after each call that may allocate, since blocks can move.
int buildAssociation(PMR* pm, NaRow& row, const LeftPair& lp) {
  std::pair<int32_t, int> sc = row.text ? scanName(pm, row.name) : std::pair<int32_t, int>{0, 0};
  if (sc.second != 2 || sc.first < kFixedArea) return 0;
  int32_t off = sc.first;
  uint8_t cls = EntryClass(pm->heap.AST + off);
  if (cls == NC_RSVD_NAME || cls == NC_SESSION_VAR) return 0;
  int32_t v = i32(pm->heap.AST + off, 0);
  // While a defined function's line or an execute runs, a label stays what it is and any other
  // name is associated afresh, whatever it held.
  uint8_t* top = pm->heap.stacktop > 0 ? TopElement(pm) : nullptr;
  bool running = (pm->an.execflags & (XF_DEFLINE | XF_EXECUTE)) || (top && Blk(top)->type == XXQ);
  if (v != 0 && running && cls == NC_LABEL) SignalError(pm, MSG_VALUE, 0);
  if (v != 0 && !running) {
    bool same = false;
    if (associatedClass(cls)) {
      uint8_t* r = ObjectByRI(pm, v);
      // The processor number is compared first; only then is the left item, byte by byte for an
      // object or by value for a number.
      if (r && Blk(r)->size >= uint32_t(kArBytes) && lp.valid && i32(r, kArProcessor) == lp.processor) {
        int32_t d = i32(r, kArRiLeft);
        int32_t n;
        same = lp.nested ? sameObject(pm, d, lp.object) : integerScalar(pm, d, &n) && n == lp.number;
      }
    }
    if (!same) {
      // The class comparison: (3, 0) answers 1 for a defined or associated function and 0 for a
      // variable. Nothing is changed.
      if (lp.valid && !lp.nested && lp.processor == 0) return classNumber(cls) == lp.number ? 1 : 0;
      return 0;
    }
    uint8_t* r = RiAddr(pm, v);
    // A nonzero handle means the association is already active, so asking for it again succeeds
    // without calling the processor.
    if (i32(r, kArHandle) != 0) return 1;
    if (ProcessorCall(pm, v) != 0) return 0;
    r = RiAddr(pm, v);
    // The processor call may have moved the record, hence the fresh address. Kind 0 still needs
    // its namespace switched in before the name counts as associated.
    if (r[kArKind] == 0 && SwitchNamespace(pm, v) != 0) return 0;
    return 1;
  }
  if (!lp.valid || lp.processor == 0) return 0;
  uint8_t* rb = GETSPACE(pm, kArBytes);
  if (!rb) SignalError(pm, MSG_WS_FULL, 0);
  int32_t ri = Owner(rb);
  // Everything after the 16-byte header is cleared, so the name, surrogate and left words read 0
  // until each is filled and an early drop of the record meets no stray index.
  memset(rb + 16, 0, Blk(rb)->size - 16);
  Blk(rb)->type = XFNA;
  Blk(rb)->rank = 0;
  Blk(rb)->flag1 = Blk(rb)->flag2 = 0;
  Blk(rb)->nelm = 0;
  // Drops the half-built record, with whatever it refers to by then, on every way out before the
  // name takes it over.
  struct Guard {
    PMR* pm;
    int32_t ri;
    bool armed = true;
    ~Guard() {
      if (armed) RiDrop(pm, ri);
    }
  } guard{pm, ri};
  int32_t name = charVector(pm, row.name);
  // The address is taken after charVector has returned, because its allocation can move the
  // record.
  memcpy(RiAddr(pm, ri) + kArRiRight, &name, 4);
  // Without a surrogate both words refer to the same name vector, so it gets a second count;
  // dropping the record gives up one for each word.
  int32_t sur = name;
  if (!row.surrogate.empty()) sur = charVector(pm, row.surrogate);
  else RiTake(pm, name, nullptr);
  memcpy(RiAddr(pm, ri) + kArSurName, &sur, 4);
  int32_t desc;
  // An object still belongs to the left argument and needs a count for the record. A number
  // becomes a new scalar whose first count passes to the record directly.
  if (lp.nested) {
    desc = lp.object;
    RiTake(pm, desc, nullptr);
  } else {
    uint8_t* s = MakeIntegerScalar(pm, lp.number);
    if (!s) SignalError(pm, MSG_WS_FULL, 0);
    desc = Owner(s);
  }
  memcpy(RiAddr(pm, ri) + kArRiLeft, &desc, 4);
  memcpy(RiAddr(pm, ri) + kArProcessor, &lp.processor, 4);
  if (ProcessorCall(pm, ri) != 0) {
    memset(RiAddr(pm, ri) + kArHandle, 0, 4);  // not associated: nothing to free
    return 0;
  }
  uint8_t* r = RiAddr(pm, ri);
  if (r[kArKind] == 0) {
    if (SwitchNamespace(pm, ri) != 0) {
      // The undo runs in this order because both releases still need the record; the handle is
      // cleared last, so that the guard's drop does not free the association a second time.
      NamespaceRelease(pm, ri);
      ReleaseProcessor(pm, RiAddr(pm, ri), KALO_ASSOC_FREE);
      memset(RiAddr(pm, ri) + kArHandle, 0, 4);
      return 0;
    }
  }
  // From here on the name's entry owns the record, so the guard must not drop it.
  guard.armed = false;
  // An old value normally reaches this point only while a line or execute runs; otherwise the
  // function has returned above. The call must precede the overwriting of the value word below, as
  // it is given only the offset.
  if (i32(pm->heap.AST + off, 0) != 0) SymbolEntry(pm, off);
  r = RiAddr(pm, ri);
  // The kind the processor reported decides the block type: 2 a variable, 3 a function, 0
  // unresolved. Any other kind keeps the type in the block, and a type outside the associated
  // range falls back to XFNA, because the same number becomes the entry's class.
  if (r[kArKind] == 2) Blk(r)->type = XVRA;
  else if (r[kArKind] == 3) Blk(r)->type = XFNA;
  else if (r[kArKind] == 0) Blk(r)->type = XUNR;
  if (Blk(r)->type < XFNA || Blk(r)->type > XUNR) Blk(r)->type = XFNA;
  uint8_t* e = pm->heap.AST + off;
  memcpy(e, &ri, 4);
  EntryClass(e) = Blk(r)->type;
  if (IsNamespaceFlagged(pm->heap.AST)) EntryFlags(e) |= kSeImageBits;
  return 1;
}

// The result: numbers as they are; with an object among them, a nested array of scalars.
int32_t naResult(PMR* pm, const std::vector<NaItem>& items, int rank, int64_t rows, bool monadic) {
  // One object makes the whole result nested, and each number is then wrapped in a scalar: an
  // object with processor 11 gives two pointers, while 3 0 alone stays a simple integer vector.
  bool nested = false;
  for (const NaItem& it : items) nested |= it.object;
  // A name matrix gives rows by 2 when monadic and one number per row when dyadic; a single name
  // gives a two-item vector or a scalar.
  int rrank = monadic ? (rank == 2 ? 2 : 1) : (rank == 2 ? 1 : 0);
  int64_t n = int64_t(items.size());
  uint8_t* z = AllocArray(pm, n, rrank, nested ? XPTR : XI);
  if (!z) SignalError(pm, MSG_WS_FULL, 0);
  int32_t zri = Owner(z);
  if (rrank == 2) {
    Blk(z)->dims()[0] = int32_t(rows);
    Blk(z)->dims()[1] = 2;
  }
  for (int64_t k = 0; k < n; ++k) {
    int32_t v = items[size_t(k)].value;
    if (nested && !items[size_t(k)].object) {
      uint8_t* s = MakeIntegerScalar(pm, v);
      if (!s) SignalError(pm, MSG_WS_FULL, 0);
      v = Owner(s);
    }
    // The result's address is found again for each item, because making a scalar can move it. An
    // object's count moves from the item into the result here.
    memcpy(Blk(RiAddr(pm, zri))->data() + 4 * k, &v, 4);
  }
  return zri;
}

}  // namespace

int AssociateName(PMR* pm, const std::vector<uint8_t>& name, const std::vector<uint8_t>& surrogate, int32_t object,
                  int32_t number, int32_t processor) {
  NaRow row;
  row.name = name;
  row.surrogate = surrogate;
  LeftPair lp;
  // A processor of 0 or less returns 0 at once, so the class comparison of the dyadic form cannot
  // be reached through this entry.
  lp.valid = processor > 0;
  lp.nested = object > 0;
  lp.object = object;
  lp.number = number;
  lp.processor = processor;
  return lp.valid ? buildAssociation(pm, row, lp) : 0;
}

PrimResult QuadNA(PMR* pm, const PrimCall& c) {
  int rank;
  std::vector<NaRow> rows = readRows(pm, c.right, &rank);
  bool monadic = c.valence != 2;
  std::vector<NaItem> items;
  // Gives back the counts queryAssociation took if an error leaves the function before the result
  // owns them.
  struct Release {
    PMR* pm;
    std::vector<NaItem>* items;
    bool armed = true;
    ~Release() {
      if (armed)
        for (NaItem& it : *items)
          if (it.object) RiDrop(pm, it.value);
    }
  } release{pm, &items};
  if (monadic) {
    for (NaRow& row : rows) queryAssociation(pm, row, items);
  } else {
    uint8_t* l = RiAddr(pm, c.left);
    int lrank = Blk(l)->rank;
    // One pair may serve all names, as a two-item vector or a 1 by 2 matrix; otherwise the left
    // matrix needs a row for each row of a name matrix. A 3 by 2 left argument with a single name
    // vector is a RANK error, with a two-row name matrix a LENGTH error.
    bool every = (lrank == 1 && Blk(l)->nelm == 2) || (lrank == 2 && Blk(l)->dims()[0] == 1 && Blk(l)->dims()[1] == 2);
    bool each = lrank == 2 && Blk(l)->dims()[1] == 2 && int64_t(Blk(l)->dims()[0]) == int64_t(rows.size()) && rank == 2;
    if (!every && !each) SignalError(pm, rank < lrank ? MSG_RANK : MSG_LENGTH, 0);
    for (size_t k = 0; k < rows.size(); ++k) {
      // The pair is read anew from the argument for each name, since associating the previous one
      // may have moved blocks. Names are done in order, and a signal at a later one does not undo
      // the earlier ones.
      LeftPair lp = leftPair(pm, c.left, int64_t(k));
      items.push_back({buildAssociation(pm, rows[k], lp), false});
    }
  }
  int32_t z = naResult(pm, items, rank, int64_t(rows.size()), monadic);
  // The result now holds the object counts, so dropping them here as well would free objects still
  // in use.
  release.armed = false;
  return PrimValue(z);
}

}  // namespace kalo
