// Statements of one-element integer arithmetic run without the analyser: the loop counters and
// branch conditions of defined functions (I←I+1, →L×I<N, →L×⍳I<N, →(I≤N)/L, →(N>I←I+1)/L,
// →(I>⍴V)/0), and a variable's value assigned to a name (R←N). A function line's statements are
// read right to left once into plans, kept with a copy of the line's tokens; anything a plan
// meets as it runs (another function, a name without a one-element integer value, an overflow, a
// bad ⎕CT or ⎕IO) leaves that statement untouched to the analyser, which then gives the same
// value or the error with its display. Nothing is changed before a statement's whole plan has
// run, so leaving it costs nothing but the time spent.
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
#include "dispatch.h"
#include "livestate.h"
#include "namesteps.h"
#include "statement.h"
#include "xstack.h"

namespace kalo {

namespace {

uint8_t codeOf(uint32_t u) {
  uint8_t c = 0;
  C4ToC1Strict(u, &c);
  return c;
}
const uint8_t kIota = codeOf(0x2373), kSlash = codeOf('/'), kRho = codeOf(0x2374);

// A value met on the way: one Boolean or integer element of rank 0 or 1, or (in a branch only,
// where the types no longer matter) an empty vector.
struct Value {
  int64_t v;
  uint8_t type;  // XB, XI or XAPV
  uint8_t rank;
  bool empty;
};

[[gnu::always_inline]] inline bool valueOf(uint8_t* b, Value& out) {
  MEntry* h = Blk(b);
  if (h->rank > 1 || !OneInteger(h, &out.v)) return false;
  out.type = uint8_t(h->type);
  out.rank = uint8_t(h->rank);
  out.empty = false;
  return true;
}

// A name of the current table with a value, as the analyser reads variables and labels.
[[gnu::always_inline]] inline bool nameValue(PMR* pm, int32_t entry, Value& out) {
  uint8_t* e = pm->heap.AST + entry;
  int32_t v = EntryValue(e);
  if (v <= 0 || !ReadsDirectly(e)) return false;
  return valueOf(RiAddr(pm, v), out);
}

// The length of a vector named by an entry of the current table, as ⍴ gives it (an integer
// vector of one element); false for any other value.
[[gnu::always_inline]] inline bool lengthValue(PMR* pm, int32_t entry, Value& out) {
  uint8_t* e = pm->heap.AST + entry;
  int32_t v = EntryValue(e);
  if (v <= 0 || !ReadsDirectly(e)) return false;
  MEntry* h = Blk(RiAddr(pm, v));
  if (h->rank != 1 || h->type == XVRA) return false;
  out = {h->dims()[0], uint8_t(XI), 1, false};
  return true;
}

// Whether ⎕CT is one the integers may ignore; looked at once in a run of quick lines, and again
// after a quick line assigned a system variable.
[[gnu::always_inline]] inline bool ctOk(PMR* pm);
void systemVariableAssigned(PMR* pm);

// A statement read once: its steps in the order they run (right to left, each function after
// its left operand), on a stack of values. What the steps depend on is the statement's tokens
// alone; values, classes, ⎕IO, ⎕CT and the small-integer mask are looked at as each step runs.
enum : uint8_t { OP_SMALL, OP_CONST, OP_NAME, OP_IOTA, OP_COMPRESS, OP_SCALAR, OP_ASSIGN, OP_LENGTH };
struct Step {
  uint8_t op, fn;
  uint16_t word;  // OP_SMALL: the token word
  int32_t arg;    // OP_CONST: the constant's reference; OP_NAME, OP_ASSIGN, OP_LENGTH: the entry
};
constexpr int kMaxSteps = 24;
// How a plan runs: the statements loops and recursions are made of run in fused forms, without
// the step machine's stack and switch; each gives what the steps would, or leaves the statement.
enum : uint8_t {
  PF_NONE,        // the analyser's
  PF_STEPS,       // the step machine
  PF_SHARE,       // Z←N: N's block shared
  PF_SET,         // Z←A f B
  PF_GOTO,        // →X
  PF_GOTO_IF,     // →(A f B)/X
  PF_GOTO_APPLY,  // →X g A f B, as →L×I<N
  PF_GOTO_STEP,   // →(C g I←A f B)/X, as →(N>I←I+1)/L
};
struct Plan {
  uint8_t form = PF_NONE;
  bool branch = false;
  uint8_t fn = 0, fn2 = 0;       // fused: f and g
  bool ct = false, ct2 = false;  // whether f's and g's results want ⎕CT looked at
  uint8_t cmp = 0, cmp2 = 0;     // a comparison's results for a<b, a=b and a>b as bits 0-2, else 0
  int32_t entry = 0;             // the assigned name's entry
  int32_t inner = 0;             // the entry a branch assigns inside its expression, or 0
  Step a{}, b{}, x{}, c{};       // fused: the operands A, B, X and C
  int nsteps = 0;
  Step steps[kMaxSteps];
};

// Reads a statement's tokens into a plan, as the analyser would group them.
struct Reader {
  const uint8_t* l;
  int32_t p;    // the tokens left of p are still to read
  bool branch;  // the statement is a branch: ⍳, compress and empties allowed
  Plan& plan;
  bool applied = false;  // the outermost expression applied a function
  int32_t inner = 0;     // the entry a branch assigns inside its expression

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
      case TK_SMALLINT: p -= 2; return emit(OP_SMALL, 0, w);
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
        // A name read left of its assignment would want the value not yet stored.
        if (entry < kFixedArea || entry == inner) return false;
        p = off;
        return emit(OP_NAME, 0, 0, entry);
      }
      case TK_RPAREN:
        p -= 2;
        if (!expression()) return false;
        if (kindLeft() != TK_LPAREN) return false;
        p -= 2;
        return true;
      default: return false;
    }
  }

  // Whether a function at p-2 has no array on its left: the statement start, a function, an
  // assignment or branch arrow, or an opening parenthesis.
  bool monadicAt() const {
    uint16_t w = word(p - 4);
    int k = w & 15;
    return k == TK_STMT || k == TK_SYMBOL || k == TK_LPAREN || (k == TK_NAME && (w >> 8) == 1);
  }

  // A branch's one assignment to a simple name inside its expression, as the loop counter in
  // →(N>I←I+1)/L: the value goes on to the left, and the name is stored once the whole plan has
  // run, so leaving the statement to the analyser still changes nothing.
  bool innerAssignment() {
    if (!branch || inner) return false;
    uint16_t w = word(p - 4);
    if ((w & 15) != TK_NAME || (w >> 8) != 0) return false;
    int32_t off = p - 10;
    if ((l[off] & 15) != TK_NAME || l[off + 1] != 0) return false;
    int32_t entry = TokenValue(l + off + 2);
    if (entry < kFirstNameEntry || !emit(OP_ASSIGN, 0, 0, entry)) return false;
    inner = entry;
    p = off;
    return true;
  }

  // operand (function operand)*, right to left: each function takes everything to its right.
  bool expression() {
    if (!operand()) return false;
    applied = false;
    while (true) {
      uint16_t w = word(p - 2);
      int k = w & 15;
      uint8_t c = uint8_t(w >> 8);
      // ⍴ of a name just read: the length of a vector, whatever its items.
      if (branch && k == TK_SYMBOL && c == kRho && monadicAt() && plan.nsteps > 0 &&
          plan.steps[plan.nsteps - 1].op == OP_NAME) {
        p -= 2;
        plan.steps[plan.nsteps - 1].op = OP_LENGTH;
        applied = true;
        continue;
      }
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
      if (c == MK_ASSIGN && innerAssignment()) continue;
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

bool isOperand(const Step& s) { return s.op == OP_SMALL || s.op == OP_CONST || s.op == OP_NAME || s.op == OP_LENGTH; }

// A function of two one-element integers the fused forms apply; whether its result wants ⎕CT
// looked at is the function's alone (a comparison's result is always Boolean). A comparison is
// kept as its three results, read without a switch as it runs.
bool fusable(uint8_t fn, bool* ct, uint8_t* cmp) {
  int64_t v;
  int t;
  if (!SingleIntegerValue(fn, 0, XI, 0, XI, &v, &t)) return false;
  *ct = SingleIntegerUsesCt(fn, t);
  *cmp = 0;
  if (t == XB) {
    // Integers give a Boolean only under a comparison.
    const int64_t pairs[3][2] = {{0, 1}, {0, 0}, {1, 0}};
    for (int i = 0; i < 3; ++i) {
      SingleIntegerValue(fn, pairs[i][0], XI, pairs[i][1], XI, &v, &t);
      *cmp = uint8_t(*cmp | v << i);
    }
  }
  return true;
}

// Picks the fused form that runs the steps read, if there is one.
void fuse(Plan& plan) {
  const Step* s = plan.steps;
  int n = plan.nsteps;
  auto scalar = [&](int i, uint8_t* fn, bool* ct, uint8_t* cmp) {
    return s[i].op == OP_SCALAR && fusable(s[i].fn, ct, cmp) && (*fn = s[i].fn, true);
  };
  // A f B runs as B, A, f: the left operand is read after the right.
  auto dyad = [&](int i) {
    if (!isOperand(s[i]) || !isOperand(s[i + 1]) || !scalar(i + 2, &plan.fn, &plan.ct, &plan.cmp)) return false;
    plan.b = s[i];
    plan.a = s[i + 1];
    return true;
  };
  if (plan.inner) {
    // →(C g I←A f B)/X runs as X, B, A, f, I←, C, g, compress.
    if (n == 8 && isOperand(s[0]) && dyad(1) && s[4].op == OP_ASSIGN && isOperand(s[5]) &&
        scalar(6, &plan.fn2, &plan.ct2, &plan.cmp2) && s[7].op == OP_COMPRESS) {
      plan.x = s[0];
      plan.c = s[5];
      plan.form = PF_GOTO_STEP;
    }
    return;
  }
  if (!plan.branch) {
    if (n == 3 && dyad(0)) plan.form = PF_SET;
  } else if (n == 1 && isOperand(s[0])) {
    plan.x = s[0];
    plan.form = PF_GOTO;
  } else if (n == 5 && isOperand(s[0]) && dyad(1) && s[4].op == OP_COMPRESS) {
    plan.x = s[0];
    plan.form = PF_GOTO_IF;
  } else if (n == 5 && dyad(0) && isOperand(s[3]) && scalar(4, &plan.fn2, &plan.ct2, &plan.cmp2)) {
    plan.x = s[3];
    plan.form = PF_GOTO_APPLY;
  }
}

// The plan of the statement from start to end of line l.
void readPlan(const uint8_t* l, int32_t start, int32_t end, Plan& plan) {
  plan = Plan();
  // The statement's kind from its left end: a branch, or an assignment to a simple name.
  int32_t head = start + 2;
  if ((l[head] & 15) == TK_NAME && l[head + 1] == 1) head += 8;  // a label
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
  // A bare name assigned shares its block, as the analyser assigns it; a constant is left to the
  // analyser.
  plan.branch = branch;
  plan.inner = r.inner;
  if (!branch && !r.applied) {
    if (plan.nsteps != 1 || plan.steps[0].op != OP_NAME) return;
    plan.a = plan.steps[0];
    plan.form = PF_SHARE;
    return;
  }
  plan.form = PF_STEPS;
  fuse(plan);
}

bool assign(PMR* pm, int32_t entry, const Value& x);
[[gnu::always_inline]] inline bool assignable(PMR* pm, int32_t entry);

// Runs a plan's steps; false when a value is not of the kind read here. A value assigned inside
// the expression is left in `stored` for the caller to store.
[[gnu::noinline]] bool runSteps(PMR* pm, const Plan& plan, Value& x, Value& stored) {
  Value st[kMaxSteps];
  st[0] = Value{};
  int sp = 0;
  for (int i = 0; i < plan.nsteps; ++i) {
    const Step& s = plan.steps[i];
    switch (s.op) {
      case OP_SMALL: {
        int v = SmallIntOf(pm, s.word);
        st[sp++] = {v, uint8_t(v <= 1 ? XB : XI), 0, false};
        break;
      }
      case OP_CONST:
        if (!valueOf(RiAddr(pm, s.arg), st[sp++])) return false;
        break;
      case OP_NAME:
        if (!nameValue(pm, s.arg, st[sp++])) return false;
        break;
      case OP_LENGTH:
        if (!lengthValue(pm, s.arg, st[sp++])) return false;
        break;
      case OP_IOTA: {
        // ⍳0 or ⍳1 of a one-element scalar.
        Value& acc = st[sp - 1];
        int32_t io;
        if (acc.empty || acc.rank != 0 || (acc.v != 0 && acc.v != 1)) return false;
        if (SysVarGet(pm, &io, SV_IO, 1) || (io != 0 && io != 1)) return false;
        acc = {io, uint8_t(XI), 1, acc.v == 0};
        break;
      }
      case OP_ASSIGN: {
        // An empty value's type is not kept here, nor is a progression stored.
        const Value& v = st[sp - 1];
        if (v.empty || v.type == XAPV || !assignable(pm, s.arg)) return false;
        stored = v;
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
        if (!SingleIntegerValue(s.fn, empty ? 0 : left.v, left.type, empty ? 0 : acc.v, acc.type, &v, &ztype))
          return false;
        if (SingleIntegerUsesCt(s.fn, ztype) && !ctOk(pm)) return false;
        acc = {v, uint8_t(ztype), empty ? uint8_t(1) : std::max(left.rank, acc.rank), empty};
      }
    }
  }
  x = st[0];
  return true;
}

void putValue(MEntry* h, const Value& x) { PutOneInteger(h, x.type, x.v); }

bool assignNew(PMR* pm, int32_t entry, const Value& x);

// Stores the value in the variable as AssignName would: in place when the variable alone holds
// a block of the same type and rank, else in a new block. False, with nothing changed, when there
// is no room for the new block at once.
bool assign(PMR* pm, int32_t entry, const Value& x) {
  if (entry < kFirstNameEntry) systemVariableAssigned(pm);
  uint8_t* e = pm->heap.AST + entry;
  int32_t old = EntryValue(e);
  if (uint8_t* b = old > 0 ? SoleBlock(pm, old) : nullptr) {
    MEntry* h = Blk(b);
    if (h->type == x.type && h->rank == x.rank && h->nelm == 1) {
      h->flag1 = h->flag2 = 0;
      putValue(h, x);
      uint8_t* t = pm->heap.AST;
      if (IsNamespaceFlagged(t)) EntryFlags(t + entry) |= kSeImageBits;
      pm->an.execflags |= XF_ASSIGNED;
      return true;
    }
  }
  return assignNew(pm, entry, x);
}

[[gnu::noinline]] bool assignNew(PMR* pm, int32_t entry, const Value& x) {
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

// An operand's value, as the steps read it.
[[gnu::always_inline]] inline bool operandValue(PMR* pm, const Step& s, Value& out) {
  if (s.op == OP_NAME) return nameValue(pm, s.arg, out);
  if (s.op == OP_LENGTH) return lengthValue(pm, s.arg, out);
  if (s.op == OP_SMALL) {
    int v = SmallIntOf(pm, s.word);
    out = {v, uint8_t(v <= 1 ? XB : XI), 0, false};
    return true;
  }
  return valueOf(RiAddr(pm, s.arg), out);
}

// a fn b as the step machine's scalar step gives it, for values that are never empty.
[[gnu::always_inline]] inline bool applyValue(PMR* pm, uint8_t fn, bool ct, uint8_t cmp, const Value& a, const Value& b,
                                              Value& z) {
  int64_t v;
  int t;
  if (cmp) {
    v = (cmp >> ((a.v > b.v) - (a.v < b.v) + 1)) & 1;
    t = XB;
  } else if (!SingleIntegerValue(fn, a.v, a.type, b.v, b.type, &v, &t)) {
    return false;
  }
  if (ct && !ctOk(pm)) return false;
  z = {v, uint8_t(t), std::max(a.rank, b.rank), false};
  return true;
}

[[gnu::always_inline]] inline bool fusedValue(PMR* pm, const Plan& plan, Value& z) {
  Value a, b;
  return operandValue(pm, plan.b, b) && operandValue(pm, plan.a, a) &&
         applyValue(pm, plan.fn, plan.ct, plan.cmp, a, b, z);
}

// A plain variable of the current table, as the analyser assigns it.
[[gnu::always_inline]] inline bool assignable(PMR* pm, int32_t entry) { return PlainVariable(pm->heap.AST + entry); }

// Z←N: the target shares N's block, as AssignName binds it; a name of the table's own (no system
// variable) is bound here.
int share(PMR* pm, const Plan& plan) {
  // An associated variable's value is fetched by the analyser, never shared.
  uint8_t* e = pm->heap.AST + plan.a.arg;
  int32_t v = EntryValue(e);
  if (v <= 0 || !PlainVariable(e) || Blk(RiAddr(pm, v))->type == XVRA) return QS_NONE;
  if (plan.entry < kFirstNameEntry) systemVariableAssigned(pm);
  BindVariable(pm, plan.entry, v);
  return QS_DONE;
}

int runPlan(PMR* pm, const Plan& plan, int32_t* target) {
  Value x, z;
  switch (plan.form) {
    case PF_GOTO_IF:
      // Compress by one Boolean element: 0 gives an empty target, which goes on.
      if (!operandValue(pm, plan.x, x) || !fusedValue(pm, plan, z) || (z.v != 0 && z.v != 1)) return QS_NONE;
      if (z.v == 0) return QS_DONE;
      *target = int32_t(x.v);
      return QS_BRANCH;
    case PF_GOTO:
      if (!operandValue(pm, plan.x, x)) return QS_NONE;
      *target = int32_t(x.v);
      return QS_BRANCH;
    case PF_SHARE:
      if (!assignable(pm, plan.entry)) return QS_NONE;
      return share(pm, plan);
    case PF_SET:
      if (!assignable(pm, plan.entry) || !fusedValue(pm, plan, z)) return QS_NONE;
      return assign(pm, plan.entry, z) ? QS_DONE : QS_NONE;
    case PF_GOTO_APPLY: {
      Value y;
      if (!fusedValue(pm, plan, z) || !operandValue(pm, plan.x, x) ||
          !applyValue(pm, plan.fn2, plan.ct2, plan.cmp2, x, z, y))
        return QS_NONE;
      *target = int32_t(y.v);
      return QS_BRANCH;
    }
    case PF_GOTO_STEP: {
      // A f B is stored once everything that may leave the statement has been looked at.
      Value c, y;
      if (!operandValue(pm, plan.x, x) || !fusedValue(pm, plan, z) || !assignable(pm, plan.inner) ||
          !operandValue(pm, plan.c, c) || !applyValue(pm, plan.fn2, plan.ct2, plan.cmp2, c, z, y) ||
          (y.v != 0 && y.v != 1) || !assign(pm, plan.inner, z))
        return QS_NONE;
      if (y.v == 0) return QS_DONE;
      *target = int32_t(x.v);
      return QS_BRANCH;
    }
    case PF_STEPS: break;
    default: return QS_NONE;
  }
  if (!plan.branch && !assignable(pm, plan.entry)) return QS_NONE;
  Value stored;
  if (!runSteps(pm, plan, x, stored)) return QS_NONE;
  // A branch's one store comes after everything that may leave the statement.
  if (plan.inner && !assign(pm, plan.inner, stored)) return QS_NONE;
  if (plan.branch) {
    if (x.empty) return QS_DONE;
    *target = int32_t(x.v);
    return QS_BRANCH;
  }
  if (x.empty || x.type == XAPV) return QS_NONE;
  return assign(pm, plan.entry, x) ? QS_DONE : QS_NONE;
}

// The plans of the lines met lately, each kept with the tokens it was read from: a plan is used
// only for the very tokens it was read from, so a line changed or freed and its reference used
// again (⎕FX, the editor, )COPY, an erased function) is read anew. A line's statements are read
// up to the first that is not quick: the analyser takes the line from there.
constexpr int kKeptLines = 64, kLineBytes = 160, kLineStatements = 6;
struct StatementPlan {
  int32_t start, end;
  Plan plan;
};
struct LinePlan {
  int32_t lineri = -1, len = 0;
  uint64_t freed = 0;  // the heap's count of freed token strings when last compared
  int nstmts = 0;      // read; the last may be the analyser's
  StatementPlan stmts[kLineStatements];
  uint8_t tokens[kLineBytes + 2];
};

void readLine(const uint8_t* l, int32_t len, LinePlan& lp) {
  lp.nstmts = 0;
  for (int32_t start = 14;;) {
    if (lp.nstmts == kLineStatements) {
      // The last kept is left to the analyser, which goes on to the rest.
      lp.stmts[kLineStatements - 1].plan.form = PF_NONE;
      return;
    }
    StatementPlan& sp = lp.stmts[lp.nstmts++];
    sp.start = start;
    sp.end = StatementEnd(l, start);
    if (sp.end - 2 <= start) sp.plan = Plan();
    else readPlan(l, start, sp.end, sp.plan);
    if (sp.plan.form == PF_NONE) return;
    int32_t v = ((l[start] | l[start + 1] << 8) >> 4) & 0xFFF;
    if (v == 0 || start + v >= 16 + len) return;
    start += v;
  }
}

}  // namespace

struct QuickPlans {
  LinePlan lines[kKeptLines];
  uint64_t run = 0;
  uint64_t ctRun = 0;  // the run in which ⎕CT was found right
  // The ⎕CT last found right: its table, its block's ri, type and bytes. Each call starts a new
  // run, so a recursion looks again at every call; the same block with the same bytes in the same
  // table's slot is a value already found right.
  const uint8_t* ctTable = nullptr;
  int32_t ctRi = 0;
  uint8_t ctType = 0;
  uint64_t ctBits = 0;
};

namespace {

uint64_t scalarBits(const uint8_t* b) {
  uint64_t w;
  memcpy(&w, Blk(const_cast<uint8_t*>(b))->data(), 8);
  return w;
}

[[gnu::noinline]] bool ctLooked(PMR* pm, QuickPlans* q) {
  double ct;
  if (SysVarGet(pm, &ct, SV_CT, 2) || ct < 0 || ct >= 1) return false;
  q->ctRun = q->run;
  // A value of this workspace is kept for the next look (a namespace's image-bound one is not).
  uint8_t* ast = pm->heap.AST;
  uint8_t* b = IsNamespaceFlagged(ast) ? nullptr : ObjectByRI(pm, *W32(ast, SV_CT));
  q->ctRi = 0;
  if (b && Blk(b)->rank == 0) {
    q->ctTable = ast;
    q->ctRi = *W32(ast, SV_CT);
    q->ctType = Blk(b)->type;
    q->ctBits = scalarBits(b);
  }
  return true;
}

void systemVariableAssigned(PMR* pm) {
  QuickPlans* q = pm->an.quick;
  q->ctRun = q->run - 1;
}

// ⎕CT looked at again in a new run: the same block with the same bytes in the same table's slot
// is the value found right before.
[[gnu::always_inline]] inline bool ctAgain(PMR* pm, QuickPlans* q) {
  uint8_t* ast = pm->heap.AST;
  int32_t ri = *W32(ast, SV_CT);
  if (ri == q->ctRi && ri > 0 && ast == q->ctTable && !IsNamespaceFlagged(ast)) {
    // The slot holds the ri, so the block is live.
    uint8_t* b = RiAddr(pm, ri);
    if (Blk(b)->type == q->ctType && Blk(b)->rank == 0 && scalarBits(b) == q->ctBits) {
      q->ctRun = q->run;
      return true;
    }
  }
  return ctLooked(pm, q);
}

[[gnu::always_inline]] inline bool ctOk(PMR* pm) {
  QuickPlans* q = pm->an.quick;
  return q->ctRun == q->run || ctAgain(pm, q);
}

}  // namespace

void FreeQuickPlans(PMR* pm) {
  delete pm->an.quick;
  pm->an.quick = nullptr;
}

namespace {

// Whether n bytes at a and b agree: a word at a time, the last word overlapping the one before.
// Lines are short, so a call to memcmp costs more than this.
bool sameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
  auto word = [](const uint8_t* p) {
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
  };
  if (n < 8) return memcmp(a, b, n) == 0;
  uint64_t diff = word(a + n - 8) ^ word(b + n - 8);
  for (size_t i = 0; i + 8 < n; i += 8) diff |= word(a + i) ^ word(b + i);
  return diff == 0;
}

}  // namespace

namespace {

// Brings the plan kept for the current line up to date with its tokens; false for a line too long
// to keep.
[[gnu::noinline]] bool refreshLine(PMR* pm, const uint8_t* l, LinePlan& lp) {
  int32_t len = int32_t(Blk(const_cast<uint8_t*>(l))->nelm);
  if (len > kLineBytes) return false;
  // The tokens run from the first statement's start word to the line's end.
  if (lp.lineri != pm->an.lineri || lp.len != len || !sameBytes(lp.tokens, l + 14, size_t(len) + 2)) {
    lp.lineri = pm->an.lineri;
    lp.len = len;
    memcpy(lp.tokens, l + 14, size_t(len) + 2);
    readLine(l, len, lp);
  }
  lp.freed = pm->heap.linesfreed;
  return true;
}

}  // namespace

int QuickLine(PMR* pm, const uint8_t* l, int32_t* target, bool newRun) {
  QuickPlans* q = pm->an.quick;
  if (!q) [[unlikely]]
    q = pm->an.quick = new QuickPlans;
  LinePlan& lp = q->lines[uint32_t(pm->an.lineri) % kKeptLines];
  // Token strings are never changed in place: until one is freed, the line of a reference is the
  // line kept (and a line too long to keep is never kept).
  if (lp.lineri != pm->an.lineri || lp.freed != pm->heap.linesfreed) [[unlikely]] {
    if (!refreshLine(pm, l, lp)) {
      NextStatement(pm, 14);
      return QS_NONE;
    }
  }
  const StatementPlan& first = lp.stmts[0];
  if (first.plan.form == PF_NONE) {
    SetStatement(pm, first.start, first.end);
    return QS_NONE;
  }
  // Quick statements neither read nor change the analyser's state, and cannot fail, so only the
  // statement the analyser takes is set up for it; every way out of a run of lines sets up its
  // own. A stop or interrupt at a later line start finds the statement at the line's start.
  if (newRun) {
    ++q->run;
    pm->an.stmtstart = first.start;
    pm->an.tokoff = first.end;
  }
  for (int i = 0; i < lp.nstmts; ++i) {
    const StatementPlan& sp = lp.stmts[i];
    int rc = runPlan(pm, sp.plan, target);
    if (rc == QS_NONE) SetStatement(pm, sp.start, sp.end);
    if (rc != QS_DONE) return rc;
  }
  return QS_DONE;
}

}  // namespace kalo
