// Statements of one-element integer arithmetic run without the analyser: the loop counters and
// branch conditions of defined functions (I←I+1, →L×I<N, →L×⍳I<N, →(I≤N)/L). Such a statement is
// read right to left once; anything else it meets (another function, a name without a
// one-element integer value, an overflow, a bad ⎕CT or ⎕IO) leaves the statement untouched to
// the analyser, which then gives the same value or the error with its display. Nothing is changed
// before the whole statement has been read, so leaving it costs nothing but the time spent.
#include "quickline.h"

#include <algorithm>

#include "../base/codepage.h"
#include "../base/pmr.h"
#include "../heap/blockfit.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "../primitives/scalar.h"
#include "xstack.h"

namespace kalo {

namespace {

uint8_t codeOf(uint32_t u) {
  uint8_t c = 0;
  C4ToC1Strict(u, &c);
  return c;
}
const uint8_t kIota = codeOf(0x2373), kSlash = codeOf('/');

// A value met on the way: one Boolean or integer element of rank 0 or 1, or (in a branch only,
// where the types no longer matter) an empty vector.
struct Value {
  int64_t v;
  int type;   // XB, XI or XAPV
  int rank;
  bool empty;
};

struct Reader {
  PMR* pm;
  const uint8_t* l;
  int32_t p;              // the tokens left of p are still to read
  bool branch;            // the statement is a branch: ⍳, compress and empties allowed
  bool applied = false;   // the outermost expression applied a function

  uint16_t word(int32_t off) const { return uint16_t(l[off] | l[off + 1] << 8); }
  int kindLeft() const { return word(p - 2) & 15; }

  static bool valueOf(uint8_t* b, Value& out) {
    MEntry* h = Blk(b);
    if (h->nelm != 1 || h->rank > 1) return false;
    uint8_t* d = h->data();
    switch (h->type) {
      case XB: out.v = d[0] >> 7; break;
      case XI: case XAPV: out.v = *W32(d, 0); break;
      default: return false;
    }
    out.type = h->type;
    out.rank = h->rank;
    out.empty = false;
    return true;
  }

  // A name of the current table with a value, as the analyser reads variables and labels.
  bool nameValue(int32_t off, Value& out) {
    if (l[off + 1] != 0) return false;
    int32_t entry = TokenValue(l + off + 2);
    if (entry < kFixedArea) return false;
    uint8_t* e = pm->heap.AST + entry;
    int32_t v = *W32(e, 0);
    if (v <= 0 || (e[16] != NC_VARIABLE && e[16] != NC_LABEL)) return false;
    return valueOf(RiAddr(pm, v), out);
  }

  bool operand(Value& out) {
    uint16_t w = word(p - 2);
    switch (w & 15) {
      case TK_SMALLINT: {
        int v = (w >> 4) & (pm->an.tokmask >> 4) & 0xFFF;
        out = {v, v <= 1 ? int(XB) : int(XI), 0, false};
        p -= 2;
        return true;
      }
      case TK_CONST: {
        int32_t off = p - 8;
        if (l[off + 1] > 1) return false;
        if (!valueOf(RiAddr(pm, TokenValue(l + off + 2)), out)) return false;
        p = off;
        return true;
      }
      case TK_NAME:
        if (!nameValue(p - 8, out)) return false;
        p -= 8;
        return true;
      case TK_RPAREN:
        p -= 2;
        if (!expression(out)) return false;
        if (kindLeft() != TK_LPAREN) return false;
        p -= 2;
        return true;
      default:
        return false;
    }
  }

  // Whether a function at p-2 has no array on its left: the statement start, a function, an
  // assignment or branch arrow, or an opening parenthesis.
  bool monadicAt() const {
    uint16_t w = word(p - 4);
    int k = w & 15;
    return k == TK_STMT || k == TK_SYMBOL || k == TK_LPAREN || (k == TK_NAME && (w >> 8) == 1);
  }

  bool ctOk() {
    double ct;
    return !SysVarGet(pm, &ct, SV_CT, 2) && ct >= 0 && ct < 1;
  }

  // operand (function operand)*, right to left: each function takes everything to its right.
  bool expression(Value& acc) {
    if (!operand(acc)) return false;
    applied = false;
    while (true) {
      uint16_t w = word(p - 2);
      int k = w & 15;
      uint8_t c = uint8_t(w >> 8);
      if (branch && k == TK_SYMBOL && c == kIota && monadicAt()) {
        // ⍳0 or ⍳1 of a one-element scalar.
        int32_t io;
        if (acc.empty || acc.rank != 0 || (acc.v != 0 && acc.v != 1)) return false;
        if (SysVarGet(pm, &io, SV_IO, 1) || (io != 0 && io != 1)) return false;
        acc = {io, XI, 1, acc.v == 0};
        p -= 2;
        applied = true;
        continue;
      }
      if (branch && k == TK_OPERATOR && c == kSlash) {
        // Compress by one Boolean element.
        p -= 2;
        Value left;
        if (!operand(left) || left.empty || (left.v != 0 && left.v != 1)) return false;
        acc.empty = acc.empty || left.v == 0;
        acc.rank = 1;
        applied = true;
        continue;
      }
      if (k != TK_SYMBOL) return true;
      if (c == MK_ASSIGN || c == MK_BRANCH) return true;
      int fn = ScalarFunctionNumber(c);
      if (!fn) return false;
      p -= 2;
      // A function with no array on its left is monadic: the operand read fails there.
      Value left;
      if (!operand(left)) return false;
      // An empty side gives an empty value (only a branch meets one); the function must still
      // be one of those read here.
      bool empty = left.empty || acc.empty;
      int64_t v;
      int ztype;
      if (!SingleIntegerValue(fn, empty ? 0 : left.v, left.type, empty ? 0 : acc.v, acc.type, &v, &ztype)) return false;
      if (SingleIntegerUsesCt(fn, ztype) && !ctOk()) return false;
      acc = {v, ztype, empty ? 1 : std::max(left.rank, acc.rank), empty};
      applied = true;
    }
  }

  // The statement starts left of p: its opening word or a label.
  bool atStart() const {
    uint16_t w = word(p - 2);
    return (w & 15) == TK_STMT || ((w & 15) == TK_NAME && (w >> 8) == 1);
  }
};

void putValue(MEntry* h, const Value& x) {
  if (x.type == XB) h->data()[0] = uint8_t(x.v ? 0x80 : 0);
  else *W32(h->data(), 0) = int32_t(x.v);
}

// Stores the value in the variable as AssignName would: in place when the variable alone holds
// a block of the same type and rank, else in a new block.
bool assign(PMR* pm, int32_t entry, const Value& x) {
  uint8_t* e = pm->heap.AST + entry;
  int32_t old = *W32(e, 0);
  if (old > 0 && old != pm->heap.keptri && RiEnt(pm, old)->count == 1) {
    uint8_t* b = RiAddr(pm, old);
    MEntry* h = Blk(b);
    if (b != pm->heap.pending && h->owner == old && h->type == x.type && h->rank == x.rank && h->nelm == 1) {
      h->flag1 = h->flag2 = 0;
      putValue(h, x);
      uint8_t* t = pm->heap.AST;
      if (Blk(t)->flag2 & 0x80) t[entry + 8] |= 0xC0;
      pm->an.execflags |= XF_ASSIGNED;
      return true;
    }
  }
  if (!SmallBlockFits(pm, 16 + 4 * x.rank + 4)) return false;
  uint8_t* z = AllocArray(pm, 1, x.rank, x.type);
  putValue(Blk(z), x);
  int32_t ri = Owner(z);
  AssignName(pm, entry, ri, Owner(pm->heap.AST));
  RiDrop(pm, ri);
  // The block is the variable's now, not a temporary that an error would free.
  pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
  return true;
}

}  // namespace

int QuickStatement(PMR* pm, int32_t* target) {
  uint8_t* top = TopElement(pm);
  if (!top || Blk(top)->type != XXFN) return QS_NONE;
  const uint8_t* l = RiAddr(pm, pm->an.lineri);
  int32_t start = pm->an.stmtstart;
  if (pm->an.tokoff - 2 <= start) return QS_NONE;
  // The statement's kind from its left end: a branch, or an assignment to a simple name.
  int32_t head = start + 2;
  if ((l[head] & 15) == TK_NAME && l[head + 1] == 1) head += 8;   // a label
  uint16_t w0 = uint16_t(l[head] | l[head + 1] << 8);
  bool branch = w0 == (MK_BRANCH << 8 | TK_SYMBOL);
  int32_t entry = 0;
  if (!branch) {
    if ((w0 & 15) != TK_NAME || (w0 >> 8) != 0) return QS_NONE;
    uint16_t w1 = uint16_t(l[head + 8] | l[head + 9] << 8);
    if (w1 != (MK_ASSIGN << 8 | TK_SYMBOL)) return QS_NONE;
    entry = TokenValue(l + head + 2);
    if (entry < kFixedArea || pm->heap.AST[entry + 16] != NC_VARIABLE) return QS_NONE;
  }
  Reader r{pm, l, pm->an.tokoff, branch};
  Value x;
  if (!r.expression(x)) return QS_NONE;
  // The expression must reach the arrow that the statement starts with.
  if (r.p != head + (branch ? 2 : 10)) return QS_NONE;
  if (branch) {
    if (x.empty) return QS_DONE;
    *target = int32_t(x.v);
    return QS_BRANCH;
  }
  // A bare name or constant assigned shares its block, as the analyser assigns it.
  if (!r.applied || x.empty || x.type == XAPV) return QS_NONE;
  return assign(pm, entry, x) ? QS_DONE : QS_NONE;
}

}  // namespace kalo
