// Statements of one-element integer arithmetic run without the analyser: the loop counters and
// branch conditions of defined functions (I←I+1, →L×I<N, →L×⍳I<N, →(I≤N)/L). Such a statement's
// tokens are read right to left once into a plan, kept with a copy of them; anything else it
// meets as the plan runs (another function, a name without a one-element integer value, an
// overflow, a bad ⎕CT or ⎕IO) leaves the statement untouched to the analyser, which then gives the
// same value or the error with its display. Nothing is changed before the whole plan has run, so
// leaving it costs nothing but the time spent.
#include "quickline.h"

#include <algorithm>
#include <cstring>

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

bool valueOf(uint8_t* b, Value& out) {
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
bool nameValue(PMR* pm, int32_t entry, Value& out) {
  uint8_t* e = pm->heap.AST + entry;
  int32_t v = *W32(e, 0);
  if (v <= 0 || (e[16] != NC_VARIABLE && e[16] != NC_LABEL)) return false;
  return valueOf(RiAddr(pm, v), out);
}

bool ctOk(PMR* pm) {
  double ct;
  return !SysVarGet(pm, &ct, SV_CT, 2) && ct >= 0 && ct < 1;
}

// A statement read once: its steps in the order they run (right to left, each function after
// its left operand), on a stack of values. What the steps depend on is the statement's tokens
// alone; values, classes, ⎕IO, ⎕CT and the small-integer mask are looked at as each step runs.
enum : uint8_t { OP_SMALL, OP_CONST, OP_NAME, OP_IOTA, OP_COMPRESS, OP_SCALAR };
struct Step {
  uint8_t op, fn;
  uint16_t word;   // OP_SMALL: the token word
  int32_t arg;     // OP_CONST: the constant's reference; OP_NAME: the entry
};
constexpr int kMaxSteps = 24;
struct Plan {
  bool quick = false;   // of the kind run here
  bool branch = false;
  int32_t entry = 0;    // the assigned name's entry
  int nsteps = 0;
  Step steps[kMaxSteps];
};

// Reads a statement's tokens into a plan, as the analyser would group them.
struct Reader {
  const uint8_t* l;
  int32_t p;              // the tokens left of p are still to read
  bool branch;            // the statement is a branch: ⍳, compress and empties allowed
  Plan& plan;
  bool applied = false;   // the outermost expression applied a function

  uint16_t word(int32_t off) const { return uint16_t(l[off] | l[off + 1] << 8); }
  int kindLeft() const { return word(p - 2) & 15; }

  bool emit(uint8_t op, uint8_t fn = 0, uint16_t w = 0, int32_t arg = 0) {
    if (plan.nsteps == kMaxSteps) return false;
    plan.steps[plan.nsteps++] = {op, fn, w, arg};
    return true;
  }

  bool operand() {
    uint16_t w = word(p - 2);
    switch (w & 15) {
      case TK_SMALLINT:
        p -= 2;
        return emit(OP_SMALL, 0, w);
      case TK_CONST: {
        int32_t off = p - 8;
        if (l[off + 1] > 1) return false;
        p = off;
        return emit(OP_CONST, 0, 0, TokenValue(l + off + 2));
      }
      case TK_NAME: {
        int32_t off = p - 8;
        if (l[off + 1] != 0) return false;
        int32_t entry = TokenValue(l + off + 2);
        if (entry < kFixedArea) return false;
        p = off;
        return emit(OP_NAME, 0, 0, entry);
      }
      case TK_RPAREN:
        p -= 2;
        if (!expression()) return false;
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

  // operand (function operand)*, right to left: each function takes everything to its right.
  bool expression() {
    if (!operand()) return false;
    applied = false;
    while (true) {
      uint16_t w = word(p - 2);
      int k = w & 15;
      uint8_t c = uint8_t(w >> 8);
      if (branch && k == TK_SYMBOL && c == kIota && monadicAt()) {
        p -= 2;
        if (!emit(OP_IOTA)) return false;
        applied = true;
        continue;
      }
      if (branch && k == TK_OPERATOR && c == kSlash) {
        p -= 2;
        if (!operand() || !emit(OP_COMPRESS)) return false;
        applied = true;
        continue;
      }
      if (k != TK_SYMBOL) return true;
      if (c == MK_ASSIGN || c == MK_BRANCH) return true;
      int fn = ScalarFunctionNumber(c);
      if (!fn) return false;
      p -= 2;
      // A function with no array on its left is monadic: the operand read fails there.
      if (!operand() || !emit(OP_SCALAR, uint8_t(fn))) return false;
      applied = true;
    }
  }
};

// The plan of the statement from start to end of line l.
void readPlan(const uint8_t* l, int32_t start, int32_t end, Plan& plan) {
  plan = Plan();
  // The statement's kind from its left end: a branch, or an assignment to a simple name.
  int32_t head = start + 2;
  if ((l[head] & 15) == TK_NAME && l[head + 1] == 1) head += 8;   // a label
  uint16_t w0 = uint16_t(l[head] | l[head + 1] << 8);
  bool branch = w0 == (MK_BRANCH << 8 | TK_SYMBOL);
  if (!branch) {
    if ((w0 & 15) != TK_NAME || (w0 >> 8) != 0) return;
    uint16_t w1 = uint16_t(l[head + 8] | l[head + 9] << 8);
    if (w1 != (MK_ASSIGN << 8 | TK_SYMBOL)) return;
    plan.entry = TokenValue(l + head + 2);
    if (plan.entry < kFixedArea) return;
  }
  Reader r{l, end, branch, plan};
  if (!r.expression()) return;
  // The expression must reach the arrow that the statement starts with.
  if (r.p != head + (branch ? 2 : 10)) return;
  // A bare name or constant assigned shares its block, as the analyser assigns it.
  if (!branch && !r.applied) return;
  plan.branch = branch;
  plan.quick = true;
}

// Runs a plan's steps; false when a value is not of the kind read here.
bool runSteps(PMR* pm, const Plan& plan, Value& x) {
  Value st[kMaxSteps];
  int sp = 0;
  for (int i = 0; i < plan.nsteps; ++i) {
    const Step& s = plan.steps[i];
    switch (s.op) {
      case OP_SMALL: {
        int v = (s.word >> 4) & (pm->an.tokmask >> 4) & 0xFFF;
        st[sp++] = {v, v <= 1 ? int(XB) : int(XI), 0, false};
        break;
      }
      case OP_CONST:
        if (!valueOf(RiAddr(pm, s.arg), st[sp++])) return false;
        break;
      case OP_NAME:
        if (!nameValue(pm, s.arg, st[sp++])) return false;
        break;
      case OP_IOTA: {
        // ⍳0 or ⍳1 of a one-element scalar.
        Value& acc = st[sp - 1];
        int32_t io;
        if (acc.empty || acc.rank != 0 || (acc.v != 0 && acc.v != 1)) return false;
        if (SysVarGet(pm, &io, SV_IO, 1) || (io != 0 && io != 1)) return false;
        acc = {io, XI, 1, acc.v == 0};
        break;
      }
      case OP_COMPRESS: {
        // Compress by one Boolean element.
        const Value& left = st[--sp];
        Value& acc = st[sp - 1];
        if (left.empty || (left.v != 0 && left.v != 1)) return false;
        acc.empty = acc.empty || left.v == 0;
        acc.rank = 1;
        break;
      }
      default: {
        const Value& left = st[--sp];
        Value& acc = st[sp - 1];
        // An empty side gives an empty value (only a branch meets one); the function must still
        // be one of those read here.
        bool empty = left.empty || acc.empty;
        int64_t v;
        int ztype;
        if (!SingleIntegerValue(s.fn, empty ? 0 : left.v, left.type, empty ? 0 : acc.v, acc.type, &v, &ztype)) return false;
        if (SingleIntegerUsesCt(s.fn, ztype) && !ctOk(pm)) return false;
        acc = {v, ztype, empty ? 1 : std::max(left.rank, acc.rank), empty};
      }
    }
  }
  x = st[0];
  return true;
}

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

// Plans of the statements met lately, each with the tokens it was read from: a plan is used only
// for the very tokens it was read from, so a line changed or freed and its reference used again
// (⎕FX, the editor, )COPY, an erased function) is read anew.
constexpr int kKeptPlans = 64, kKeptBytes = 112;
struct KeptPlan {
  const PMR* pm = nullptr;
  int32_t lineri = 0, start = 0, end = 0;
  uint8_t tokens[kKeptBytes];
  Plan plan;
};
thread_local KeptPlan tKept[kKeptPlans];

int runPlan(PMR* pm, const Plan& plan, int32_t* target) {
  if (!plan.quick) return QS_NONE;
  if (!plan.branch && pm->heap.AST[plan.entry + 16] != NC_VARIABLE) return QS_NONE;
  Value x;
  if (!runSteps(pm, plan, x)) return QS_NONE;
  if (plan.branch) {
    if (x.empty) return QS_DONE;
    *target = int32_t(x.v);
    return QS_BRANCH;
  }
  if (x.empty || x.type == XAPV) return QS_NONE;
  return assign(pm, plan.entry, x) ? QS_DONE : QS_NONE;
}

}  // namespace

int QuickStatement(PMR* pm, int32_t* target) {
  uint8_t* top = TopElement(pm);
  if (!top || Blk(top)->type != XXFN) return QS_NONE;
  const uint8_t* l = RiAddr(pm, pm->an.lineri);
  int32_t start = pm->an.stmtstart, end = pm->an.tokoff;
  if (end - 2 <= start) return QS_NONE;
  size_t len = size_t(end - start);
  if (len > size_t(kKeptBytes)) {
    Plan plan;
    readPlan(l, start, end, plan);
    return runPlan(pm, plan, target);
  }
  KeptPlan& k = tKept[(uint32_t(pm->an.lineri) * 31u + uint32_t(start)) % kKeptPlans];
  if (k.pm != pm || k.lineri != pm->an.lineri || k.start != start || k.end != end ||
      memcmp(k.tokens, l + start, len) != 0) {
    readPlan(l, start, end, k.plan);
    k.pm = pm;
    k.lineri = pm->an.lineri;
    k.start = start;
    k.end = end;
    memcpy(k.tokens, l + start, len);
  }
  return runPlan(pm, k.plan, target);
}

}  // namespace kalo
