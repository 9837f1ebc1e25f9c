// The syntax analyser. Each item read from the right selects, with the state, one cell of the
// action table; the action shifts, suspends (pushes the state on the execution stack), resumes
// or reduces. APL-level calls never recurse on the machine stack: a suspended state lives in an
// XSYN element until the matching token pops it.
#include "syntax.h"

#include <cstdio>

#include "../base/aplsignal.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../heap/descriptor.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "../primitives/index.h"
#include "../primitives/selspec.h"
#include "../session/services.h"
#include "../session/session.h"
#include "defcall.h"
#include "dispatch.h"
#include "stoptrace.h"
#include "xstack.h"

namespace kalo {

namespace {

// clang-format off
const uint8_t kActions[14 * 17] = {
  0,  1, 2, 3, 4, 5,  6,  7,  6,  8,  9, 10, 10, 10, 11, 12, 13,
  14, 1, 2, 3, 4, 15, 6,  7,  6,  8, 16, 10, 10, 10, 11, 12, 17,
  18, 1, 2, 3, 4, 5,  18, 7,  18, 8, 18, 10, 10, 10, 19, 20, 21,
  22, 1, 2, 3, 4, 15, 23, 7,  24, 8, 25, 10, 10, 10, 26, 27, 22,
  18, 1, 2, 3, 4, 28, 18, 7,  18, 8, 18, 10, 10, 10, 19, 20, 29,
  30, 1, 2, 3, 4, 5,  30, 7,  30, 8, 30, 10, 10, 10, 31, 30, 32,
  33, 1, 2, 34, 35, 15, 36, 37, 24, 8, 38, 10, 10, 10, 39, 40, 41,
  42, 1, 2, 3, 4, 5,  23, 7,  24, 8,  9, 10, 10, 10, 43, 41, 42,
  44, 1, 2, 3, 4, 15, 44, 44, 44, 8, 44, 10, 10, 10, 45, 44, 29,
  42, 1, 2, 3, 4, 28, 23, 7,  24, 8, 25, 10, 10, 10, 43, 41, 42,
  10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
  46, 1, 2, 3, 4, 5,  46, 47, 46, 8, 46, 10, 10, 10, 48, 49, 50,
  51, 1, 2, 3, 4, 5,  51, 51, 51, 51, 51, 10, 10, 10, 52, 51, 53,
  54, 1, 55, 3, 4, 56, 54, 7, 54, 57, 54, 10, 10, 10, 58, 59, 60,
};
// clang-format on

constexpr uint8_t kAssignMark = 0xBD, kBranchMark = 0xB8, kJotMark = 0xF8;
constexpr int kStmtKind = 20 + TK_STMT;

constexpr int columnOf(int kind) {
  switch (kind) {
    case 0: case 1: case 3: case 6: case 71: return 16;
    case 2: case 5: case 68: return 0;
    case 4: case 69: case 70: return 1;
    default: return kind >= 20 && kind <= 36 ? kind - 20 : -1;
  }
}

// The action of every (state, kind) pair, 255 where the kind has no column: one load per step.
struct ActionCells {
  uint8_t cell[14][256];
  constexpr ActionCells() : cell{} {
    for (int st = 0; st < 14; ++st)
      for (int k = 0; k < 256; ++k) {
        int col = columnOf(k);
        cell[st][k] = col < 0 ? uint8_t(255) : kActions[st * 17 + col];
      }
  }
};
constexpr ActionCells kCells;

inline int actionOf(int state, int kind) {
  if (unsigned(state) > 13) return -1;
  uint8_t a = kCells.cell[state][uint8_t(kind)];
  return a == 255 ? -1 : a;
}

enum Step { NEXT, AGAIN, DONE };

struct Analyser {
  PMR* pm;
  SyntaxState& s;

  uint8_t* line() { return RiAddr(pm, pm->an.lineri); }
  uint16_t tok(int32_t off) {
    uint8_t* l = line();
    return uint16_t(l[off] | l[off + 1] << 8);
  }
  int32_t wide(int32_t off) { return TokenValue(line() + off); }
  int32_t table() { return Owner(pm->heap.AST); }

  [[noreturn]] void fail(int msg, int detail) { SyntaxFail(pm, msg, detail); }
  [[noreturn]] void error(int msg, int detail) { SignalError(pm, msg, detail); }

  uint8_t* topSyn() {
    uint8_t* e = TopElement(pm);
    return e && Blk(e)->type == XSYN ? e : nullptr;
  }
  static uint8_t waitsFor(uint8_t* e) { return SavedState(e)->cur_mark; }

  // Pushes the whole state; the element now holds its references.
  void push(int32_t npos = 0) {
    PushSyn(pm, s, npos);
    uint8_t mode = s.mode;
    int32_t cp = s.call_pos;
    memset(&s, 0, sizeof s);
    s.mode = mode;
    s.call_pos = cp;
  }
  void drop(int32_t& v, uint8_t& m) {
    if (v > 0 && CountedMark(m)) RiDrop(pm, v);
    v = 0;
    m = 0;
  }
  bool isArrayValue(int32_t v, uint8_t m) {
    return m >= 'w' && m <= 'z' && v > 0 && Blk(RiAddr(pm, v))->type < 64;
  }

  // A slot's value and mark moved out of the state (the reference moves with it).
  struct Slot {
    int32_t v;
    uint8_t m;
  };
  static Slot take(int32_t& v, uint8_t& m) {
    Slot r{v, m};
    v = 0;
    m = 0;
    return r;
  }
  static void put(int32_t& v, uint8_t& m, Slot x) {
    v = x.v;
    m = x.m;
  }
  struct Item {
    int32_t cur;
    uint8_t kind, valence, mark;
  };
  Item takeCur() {
    Item c{s.cur, s.cur_kind, s.cur_valence, s.cur_mark};
    s.cur = 0;
    s.cur_mark = 0;
    return c;
  }
  void putCur(const Item& c) {
    s.cur = c.cur;
    s.cur_kind = c.kind;
    s.cur_valence = c.valence;
    s.cur_mark = c.mark;
  }
  // Vector notation reaches into a pending call: the state (lowered to `pushed`) waits while the
  // fresh state collects `strand` and `right`.
  Step pushForStrand(int pushed, Slot right, Slot strand) {
    s.state = uint8_t(pushed);
    push();
    put(s.right, s.right_mark, right);
    put(s.strand, s.strand_mark, strand);
    s.state = 12;
    return NEXT;
  }

  // A reduction that left no value may only stand at the statement start.
  Step dispatchValue() {
    if (s.right == -1 && s.cur_kind != kStmtKind) error(MSG_VALUE, 2);
    return AGAIN;
  }
  // Steps left over an 8-byte name or constant token; returns its lead word.
  uint16_t stepOver(int32_t* value) {
    pm->an.tokoff -= 6;
    *value = wide(pm->an.tokoff + 2);
    return tok(pm->an.tokoff);
  }

  // The shifts that neither call nor allocate (actions 13 outside a selective target, 14 but a
  // branch, 21); the analyser's loop runs them without the action routine.
  void shiftRight() {
    s.right = s.cur;
    s.right_mark = s.cur_mark;
    s.cur = 0;
    s.cur_mark = 0;
    s.state = 1;
  }
  void shiftFunction() {
    s.state = s.cur_mark == kAssignMark ? 13 : 2;
    s.fn = s.cur;
    s.fn_mark = s.cur_mark;
    s.cur = 0;
    s.call_pos = pm->an.tokoff;
  }
  void shiftLeft() {
    s.left = s.cur;
    s.left_mark = s.cur_mark;
    s.cur = 0;
    s.cur_mark = 0;
    s.state = 5;
  }

  // Classifies a name of the current table into the current item. Variables and labels, most of
  // the names met, are read here as NameClassOf reads them.
  void classify(int32_t entry) {
    if (entry >= kFixedArea) {
      uint8_t* e = pm->heap.AST + entry;
      if (e[16] == NC_VARIABLE || e[16] == NC_LABEL) {
        s.cur_valence = 0;
        s.cur = *W32(e, 0);
        s.cur_kind = e[16];
        return;
      }
    }
    if (NameClassOf(pm, entry, table(), 0)) error(MSG_SYSTEM_LIMIT, 7);
  }

  Step run(int action);
  Step reentry(int code);
  Step afterReduction();
  Step readName();
  // Out of line: the action routine's frame stays small for the frequent actions.
  [[gnu::noinline]] Step operatorItem();
  [[gnu::noinline]] Step monadicOperand();
  [[gnu::noinline]] Step axis();
  [[gnu::noinline]] Step endStrand();
  Step assignName();
  [[gnu::noinline]] Step lineMarks(int32_t entry, int kind);
  [[gnu::noinline]] Step vectorAssign();
  [[gnu::noinline]] Step indexing();
  [[gnu::noinline]] Step indexedTarget(const IndexList& idx);
};

Step Analyser::reentry(int code) {
  switch (code) {
    case 2:
      if (s.cur == 0) {
        bool atStart = (tok(pm->an.tokoff - 2) & 15) == TK_STMT ||
                       ((tok(pm->an.tokoff - 2) & 15) == TK_NAME && (tok(pm->an.tokoff - 2) >> 8) == 1);
        if (!(atStart && s.state == 0)) error(MSG_VALUE, 2);
        s.cur_kind = 0;
      }
      return AGAIN;
    case 3: {
      if (pm->heap.AREFP > pm->heap.AREFS - 5 && EXPANDRI(pm)) error(MSG_WS_FULL, 0);
      int32_t r = pm->heap.AREFP;
      if (GET(pm, pm->call.right, r)) error(MSG_WS_FULL, 0);
      RiTake(pm, r, pm->heap.pending);
      s.cur = r;
      s.cur_mark = 'y';
      s.cur_kind = 0;
      s.cur_valence = 0;
      return AGAIN;
    }
    case 4: return afterReduction();
    case 5: error(MSG_DOMAIN, 0);
    case 6: error(MSG_SYSTEM_LIMIT, 0);
    case 7: return reentry(QuadInput(pm));
    default: return NEXT;
  }
}

Step Analyser::afterReduction() {
  if (pm->call.derivedpending) error(MSG_NONCE, 0);
  // An operator's operand has returned: its value goes back to the operator, which calls it
  // again or ends with its own value (perhaps the operand value of an enclosing operator).
  // The top element is found once; only an operator's return or a check changes it.
  uint8_t* top = TopElement(pm);
  while (IsOperatorState(top)) {
    int rc = OperandReturned(pm);
    if (rc != 4) return reentry(rc);
    top = TopElement(pm);
  }
  if (pm->trace & TR_CHECK) {
    Checkws(pm);
    top = TopElement(pm);
  }
  s.state = 1;
  if (s.strand_mark) {
    if (columnOf(s.cur_kind) == 1 && s.strand_mark == ']') {
      s.fn = s.strand;
      s.fn_mark = ']';
      s.strand = 0;
      s.strand_mark = 0;
    } else if (columnOf(s.cur_kind) == 1 && s.cur_valence == 2) {
      s.fn = s.strand;
      s.fn_mark = s.strand_mark;
      s.strand = 0;
      s.strand_mark = 0;
      s.state = 2;
    } else {
      s.state = 12;
    }
  }
  uint8_t* e = top && Blk(top)->type == XSYN ? top : nullptr;
  if (e && waitsFor(e) == '[') {
    s.state = 11;
    SyntaxState* ss = SavedState(e);
    ss->right = s.right;
    ss->right_mark = s.right_mark;
    s.right = 0;
    s.right_mark = 0;
  }
  return dispatchValue();
}

Step Analyser::readName() {
  int32_t entry;
  uint16_t lead = stepOver(&entry);
  if (lead >> 8) {
    if ((lead >> 8) == 1) {
      s.cur_kind = kStmtKind;
      return AGAIN;
    }
    if (s.mode == 'R') error(MSG_SYNTAX, 2);
    return lineMarks(entry, lead >> 8);
  }
  classify(entry);
  if (s.mode == 'R' && s.cur_kind != NC_VARIABLE) error(MSG_SYNTAX, 2);
  s.cur_mark = 'x';
  switch (s.cur_kind) {
    case NC_FUNCTION:
      if (s.cur > 0) RiTake(pm, s.cur, nullptr);
      if (s.cur_valence == 0) {
        if (s.state == 6) fail(MSG_SYNTAX, 2);
        CallUnresolved(pm, 'x', &s.cur, 0);
        CallNiladic(pm);
        return NEXT;
      }
      return AGAIN;
    case NC_SHARED_VAR:
      if (s.state == 6) fail(MSG_SYNTAX, 2);
      s.cur = 0;
      s.cur_mark = 0;
      error(MSG_NONCE, 0);
    case NC_OPERATOR:
      if (s.cur > 0) RiTake(pm, s.cur, nullptr);
      return AGAIN;
    case NC_QUAD_FN: {
      // The slot holds the variable's code, not a reference, until the value is built: an
      // error while building it (WS FULL) must not release the code as a reference.
      int32_t code = s.cur;
      s.cur = 0;
      s.cur = SysVarValue(pm, code, pm->call.work);
      s.cur_kind = 0;
      return AGAIN;
    }
    case NC_SESSION_VAR:
      s.cur = 0;
      s.cur = SysVarDefaultValue(pm, entry, pm->call.work);
      s.cur_kind = 0;
      return AGAIN;
    case NC_RSVD_NAME:
      s.cur = 0;
      s.cur_mark = 0;
      error(MSG_VALUE, 1);
    default:
      if (s.cur == 0) {
        s.cur_mark = 0;
        error(MSG_VALUE, 1);
      }
      RiTake(pm, s.cur, nullptr);
      return AGAIN;
  }
}

Step Analyser::monadicOperand() {
  if (s.cur_mark == kAssignMark || s.cur_mark == kBranchMark) fail(MSG_SYNTAX, 1);
  s.state = s.right_mark ? 4 : 8;
  s.lop = s.cur;
  s.lop_mark = s.cur_mark;
  s.cur = 0;
  s.cur_mark = 0;
  s.call_pos = pm->an.tokoff;
  uint8_t* e = topSyn();
  if (!s.right_mark && e && waitsFor(e) != ')') {
    if (waitsFor(e) == ']' || waitsFor(e) == ';') error(MSG_SYNTAX, 2);
    if (!isArrayValue(s.lop, s.lop_mark)) {
      PackageDerived(pm);
      int32_t pkg = s.fn;
      s.fn = 0;
      s.fn_mark = 0;
      popsyn(pm, &s);
      s.cur = pkg;
      s.cur_mark = 'x';
      s.cur_kind = NC_FUNCTION;
      s.cur_valence = 2;
      return AGAIN;
    }
  }
  return NEXT;
}

Step Analyser::operatorItem() {
  bool dyadic = s.cur_mark == '.' || (s.cur_mark == 'x' && s.cur_valence == 2);
  auto store = [&](int state) {
    s.op = s.cur;
    s.op_mark = s.cur_mark;
    s.cur = 0;
    s.call_pos = pm->an.tokoff;
    s.state = uint8_t(state);
    return NEXT;
  };
  if (!dyadic) {
    s.cur_valence = 1;
    switch (s.state) {
      case 0: return store(9);
      case 1: return store(3);
      case 2: case 4: return reentry(CallMonadic(pm));
      case 5: return reentry(CallDyadic(pm));
      case 6: fail(MSG_SYNTAX, 1);
      case 3: case 7: case 9: {
        // Operators bind to the left: the pending operator waits for this one's result.
        Item cur = takeCur();
        push();
        SyntaxState* ss = SavedState(TopElement(pm));
        put(s.fn, s.fn_mark, take(ss->strand, ss->strand_mark));
        putCur(cur);
        return AGAIN;
      }
      case 8: return run(44);
      case 11: return axis();
      case 12: return endStrand();
      default: fail(MSG_SYNTAX, 2);
    }
  }
  switch (s.state) {
    case 0: return store(9);
    case 1:
      if (s.right_mark == 'z') {
        int32_t first, rest;
        SplitConstant(pm, s.right, &first, &rest);
        s.fn = first;
        s.fn_mark = 'x';
        s.right = rest;
        s.right_mark = 'x';
        return store(3);
      }
      s.fn = s.right;
      s.fn_mark = s.right_mark;
      s.right = 0;
      s.right_mark = 0;
      return store(7);
    case 2: return store(3);
    case 6: return store(7);
    case 4: case 8:
      if (s.lop_mark == 'z') {
        int32_t first, rest;
        SplitConstant(pm, s.lop, &first, &rest);
        s.strand = first;
        s.strand_mark = 'x';
        s.lop = rest;
        return reentry(CallMonadic(pm));
      } else {
        Item cur = takeCur();
        Slot lop = take(s.lop, s.lop_mark);
        s.state = uint8_t(s.state - 1);
        push();
        put(s.fn, s.fn_mark, lop);
        putCur(cur);
        s.state = 6;
        return AGAIN;
      }
    case 5:
      if (s.left_mark == 'z') {
        int32_t first, rest;
        SplitConstant(pm, s.left, &first, &rest);
        s.strand = first;
        s.strand_mark = 'x';
        s.left = rest;
        return reentry(CallDyadic(pm));
      }
      s.strand = s.left;
      s.strand_mark = s.left_mark;
      s.left = 0;
      s.left_mark = 0;
      return reentry(CallMonadic(pm));
    case 11: error(MSG_AXIS, 0);
    case 12: {
      if (s.strand_mark == 'z') {
        int32_t first, rest;
        SplitConstant(pm, s.strand, &first, &rest);
        s.strand = rest;
        s.strand_mark = 'x';
        BuildStrand(pm);
        FinishStrand(pm, s.right);
        s.strand = first;
        s.strand_mark = 'x';
        return AGAIN;
      }
      uint8_t* e = topSyn();
      if (e && waitsFor(e) != ']' && waitsFor(e) != ')') {
        SyntaxState* ss = SavedState(e);
        int32_t right = s.right;
        uint8_t rightm = s.right_mark;
        if (ss->state == 3 || ss->state == 7) {
          ss->lop = right;
          ss->lop_mark = rightm;
        } else {
          ss->left = right;
          ss->left_mark = rightm;
        }
        ss->strand = s.strand;
        ss->strand_mark = s.strand_mark;
        Item cur = takeCur();
        popsyn(pm, &s);
        putCur(cur);
        return reentry(s.left_mark ? CallDyadic(pm) : CallMonadic(pm));
      }
      s.fn = s.strand;
      s.fn_mark = s.strand_mark;
      s.strand = 0;
      s.strand_mark = 0;
      return store(3);
    }
    default: fail(MSG_SYNTAX, 2);
  }
}

Step Analyser::axis() {
  uint8_t* e = TopElement(pm);
  if (!e) fail(MSG_SYNTAX, 2);
  if (Blk(e)->type != XSYN) fail(MSG_SYNTAX, 1);
  if (Blk(e)->nelm > 1) error(MSG_AXIS, 0);
  int32_t ax = *W32(e, kIndexAt);
  if (Blk(e)->nelm < 1 || ax == -1) error(MSG_AXIS, 0);
  bool isOp = columnOf(s.cur_kind) == 1;
  SyntaxState* ss = SavedState(e);
  Blk(e)->nelm = 0;  // the axis leaves the element
  if (!ss->fn_mark && !ss->op_mark && (isOp || !ss->right_mark)) {
    popsynser(pm, &s);
    s.fn = ax;
    s.fn_mark = ']';
    if (isOp) {
      s.op = s.cur;
      s.op_mark = s.cur_mark;
      s.cur = 0;
      s.state = 3;
      s.call_pos = pm->an.tokoff;
      return NEXT;
    }
    return monadicOperand();
  }
  if (ss->op_mark && !ss->lop_mark) {
    ss->cur = 0;
    ss->cur_mark = 0;
    drop(s.strand, s.strand_mark);
    drop(s.left, s.left_mark);
    drop(s.lop, s.lop_mark);
    drop(s.op, s.op_mark);
    drop(s.fn, s.fn_mark);
    drop(s.right, s.right_mark);
    s.fn = ax;
    s.fn_mark = ']';
    s.state = 8;
    if (isOp) {
      s.op = s.cur;
      s.op_mark = s.cur_mark;
      s.state = 7;
      return NEXT;
    }
    return monadicOperand();
  }
  if (isOp) {
    ss->cur = s.cur;
    ss->cur_kind = s.cur_kind;
    ss->cur_valence = s.cur_valence;
    ss->cur_mark = s.cur_mark;
    ss->strand = ax;
    ss->strand_mark = ']';
    s.cur = 0;
    s.cur_mark = 0;
    popsyn(pm, &s);
    return AGAIN;
  }
  s.fn = ax;
  s.fn_mark = ']';
  return monadicOperand();
}

Step Analyser::endStrand() {
  if ((pm->an.execflags & XF_RETURN) && s.strand == -1) error(MSG_VALUE, 1);
  BuildStrand(pm);
  FinishStrand(pm, s.right);
  s.state = 1;
  uint8_t* e = topSyn();
  if (e && waitsFor(e) != ')' && waitsFor(e) != ']' && waitsFor(e) != '[') {
    SyntaxState* ss = SavedState(e);
    int st = ss->state, next = -1;
    if (st == 2 || st == 4) {
      ss->left = s.right;
      ss->left_mark = s.right_mark;
      next = 5;
    } else if (st == 3) {
      ss->lop = s.right;
      ss->lop_mark = s.right_mark;
      next = 4;
    } else if (st == 7 || st == 9) {
      ss->lop = s.right;
      ss->lop_mark = s.right_mark;
      next = 8;
    }
    if (next >= 0) {
      s.right = 0;
      s.right_mark = 0;
      Item cur = takeCur();
      popsyn(pm, &s);
      putCur(cur);
      s.state = uint8_t(next);
    }
  }
  return dispatchValue();
}

Step Analyser::assignName() {
  int32_t entry;
  uint16_t lead = stepOver(&entry);
  if ((lead >> 8) == 1) {
    s.cur_kind = kStmtKind;
    return AGAIN;
  }
  if (lead >> 8) {
    if (s.mode == 'R') error(MSG_SYNTAX, 2);
    return lineMarks(entry, lead >> 8);
  }
  classify(entry);
  if (s.mode == 'R') error(MSG_SYNTAX, 4);
  pm->an.lastmark = kAssignMark;
  if (s.right == -1) error(MSG_VALUE, 2);
  int kind = s.cur_kind;
  s.cur = 0;
  s.cur_mark = 0;
  switch (kind) {
    case NC_VARIABLE: case NC_SESSION_VAR:
      if (entry >= kFixedArea && *W32(pm->heap.AST, entry) != s.right) AssignName(pm, entry, s.right, table());
      else if (entry < kFixedArea) error(MSG_SYNTAX, 2);
      break;
    case NC_QUAD_FN: break;
    case NC_RSVD_NAME: case NC_LABEL: error(MSG_SYNTAX, 3);
    case NC_SHARED_VAR: error(MSG_NONCE, 0);
    default: error(MSG_SYNTAX, 2);
  }
  s.fn = 0;
  s.fn_mark = 0;
  s.state = 1;
  s.mode = 'V';
  s.right_mark = 'y';
  if (pm->trace & TR_CHECK) Checkws(pm);
  return NEXT;
}

// T∆F and S∆F: reads the trace or stop marks of a defined function, or sets them in state 13.
Step Analyser::lineMarks(int32_t entry, int kind) {
  bool assign = s.state == 13;
  if (NameClassOf(pm, entry, table(), 0)) error(MSG_SYSTEM_LIMIT, 7);
  int32_t fn = s.cur_kind == NC_FUNCTION || s.cur_kind == NC_OPERATOR ? s.cur : 0;
  s.cur = 0;
  s.cur_mark = 0;
  if (fn <= 0 || Blk(RiAddr(pm, fn))->type != XDFS) error(assign ? MSG_SYNTAX : MSG_VALUE, assign ? 4 : 1);
  uint8_t bit = uint8_t(kind - 1);
  if (!assign) {
    s.cur = FunctionLineMarks(pm, fn, bit, 0);
    s.cur_mark = 'y';
    s.cur_kind = 0;
    s.cur_valence = 0;
    return AGAIN;
  }
  if (s.right == -1) error(MSG_VALUE, 2);
  FunctionLineMarks(pm, fn, bit, s.right);
  StateAfterAssignment(pm, s);
  return NEXT;
}

// (A B C)←V, or the start of a selective specification.
Step Analyser::vectorAssign() {
  std::vector<int32_t> names;     // entry offsets, right to left
  std::vector<int> items{0};      // items met per open nesting level
  int32_t off = pm->an.tokoff;       // at the ')'
  int depth = 1;
  bool other = false;
  uint16_t prevKind = TK_RPAREN;
  while (depth > 0) {
    off -= 2;
    uint16_t w = tok(off);
    int k = w & 15;
    if (k == TK_STMT) error(MSG_SYNTAX, 2);
    if (k == TK_QUAD) error(MSG_SYNTAX, 4);
    if (k == TK_NAME) {
      off -= 6;
      int32_t entry = wide(off + 2);
      if (tok(off) >> 8) error(MSG_SYNTAX, 4);
      if (NameClassOf(pm, entry, table(), 0)) error(MSG_SYSTEM_LIMIT, 7);
      int kind = s.cur_kind;
      s.cur = 0;
      s.cur_mark = 0;
      s.cur_kind = 20 + TK_RPAREN;
      if (kind != NC_VARIABLE && kind != NC_SESSION_VAR && kind != NC_QUAD_FN) error(MSG_SYNTAX, 4);
      names.push_back(entry);
      ++items.back();
    } else if (k == TK_RPAREN) {
      if (++depth > kMaxNameLinks) error(MSG_SYSTEM_LIMIT, 10);
      items.push_back(0);
    } else if (k == TK_LPAREN) {
      if (prevKind == TK_RPAREN) error(MSG_SYNTAX, 2);
      // An inner level stands for one item of the level around it.
      if (--depth > 0) {
        if (items.back() > 1) error(MSG_SYNTAX, 2);
        items.pop_back();
        ++items.back();
      }
    } else {
      // A function, constant or bracket: the target is a selective specification.
      other = true;
      break;
    }
    prevKind = uint16_t(k);
  }
  if (other) {
    if (names.size() > 1) error(MSG_SYNTAX, 2);
    // The ')' is read again in mode 'R' and pushed; the target is analysed in that mode.
    s.mode = 'R';
    s.cur_kind = 20 + TK_RPAREN;
    s.cur_mark = uint8_t(tok(pm->an.tokoff) >> 8);
    return AGAIN;
  }
  if (names.empty()) error(MSG_SYNTAX, 2);
  if (s.right == -1) error(MSG_VALUE, 2);
  int32_t v = s.right;
  uint8_t* b = RiAddr(pm, v);
  int64_t n = int64_t(names.size());
  if (n > 1) {
    if (Blk(b)->rank > 1) error(MSG_RANK, 0);
    if (Blk(b)->rank == 1 && Blk(b)->nelm != n) error(MSG_LENGTH, 0);
  }
  for (int64_t i = 0; i < n; ++i) {
    int32_t entry = names[size_t(n - 1 - i)];
    b = RiAddr(pm, v);
    int32_t item;
    if (n == 1 || (Blk(b)->rank == 0 && Blk(b)->type != XPTR)) {
      item = v;
      RiTake(pm, v, nullptr);
    } else if (Blk(b)->rank == 0) {
      item = ItemOf(pm, v, 0);
    } else {
      item = ItemOf(pm, v, i);
      uint8_t* ib = RiAddr(pm, item);
      if (Blk(ib)->type == XB) {
        int32_t bit = (Blk(ib)->data()[0] & 0x80) ? 1 : 0;
        RiDrop(pm, item);
        item = Owner(MakeIntegerScalar(pm, bit));
      }
    }
    if (NameClassOf(pm, entry, table(), 0)) error(MSG_SYSTEM_LIMIT, 7);
    int kind = s.cur_kind;
    s.cur = 0;
    s.cur_mark = 0;
    if (kind != NC_QUAD_FN && *W32(pm->heap.AST, entry) != item) AssignName(pm, entry, item, table());
    RiDrop(pm, item);
  }
  pm->an.tokoff = off;
  StateAfterAssignment(pm, s);
  return NEXT;
}

// A[I;J;…] and A[I;J;…]←V: the bracket's element holds the index positions, last first.
Step Analyser::indexing() {
  uint8_t* e = topSyn();
  if (!e || waitsFor(e) != '[') fail(MSG_SYNTAX, 2);
  if (s.cur_mark == 'z') fail(MSG_RANK, 0);
  int32_t n = Blk(e)->nelm;
  IndexList idx(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) idx[size_t(n - 1 - k)] = *W32(e, kIndexAt + 4 * k);
  SyntaxState* ss = SavedState(e);
  bool assign = ss->state == 13 && ss->fn_mark == kAssignMark;
  int32_t z = 0;
  if (assign) {
    if (s.cur_mark != 'x' || (tok(pm->an.tokoff) & 15) != TK_NAME) fail(MSG_SYNTAX, 3);
    int32_t entry = wide(pm->an.tokoff + 2);
    if (entry < kFixedArea) error(MSG_NONCE, 0);  // system variables take whole values
    if (ss->right <= 0) error(MSG_VALUE, 2);
    IndexAssign(pm, entry, table(), s.cur, idx, ss->right);
  } else if (s.mode == 'R' && ss->state == 0 && s.cur_mark == 'x' && (tok(pm->an.tokoff) & 15) == TK_NAME) {
    return indexedTarget(idx);
  } else {
    z = IndexArray(pm, s.cur, idx);
  }
  e = TopElement(pm);
  for (int32_t k = 0; k < n; ++k)
    if (*W32(e, kIndexAt + 4 * k) > 0) RiDrop(pm, *W32(e, kIndexAt + 4 * k));
  Blk(e)->nelm = 0;
  drop(s.cur, s.cur_mark);
  popsyn(pm, &s);
  if (assign) {
    StateAfterAssignment(pm, s);
    return NEXT;
  }
  s.cur = z;
  s.cur_mark = 'y';
  s.cur_kind = 0;
  s.cur_valence = 0;
  return AGAIN;
}

// (X[I;…])←V: the indexed name is the target of the selective specification. The bracket's
// element goes first, so that the XSPC is the top element while the positions are indexed.
Step Analyser::indexedTarget(const IndexList& idx) {
  struct Refs {
    PMR* pm;
    IndexList refs;
    ~Refs() {
      for (int32_t r : refs)
        if (r > 0 && r < pm->heap.AREFS && RiEnt(pm, r)->count > 0) RiDrop(pm, r);
    }
  } held{pm, idx};
  uint8_t* e = TopElement(pm);
  Blk(e)->nelm = 0;  // the index values now belong to `held`
  int32_t entry = wide(pm->an.tokoff + 2);
  Item v = takeCur();
  popsyn(pm, &s);
  s.cur = 0;
  s.cur_mark = 0;
  s.right = v.cur;
  s.right_mark = 'x';
  s.state = 1;
  StartSelectiveSpec(pm, entry);
  int32_t z = IndexArray(pm, s.right, idx);
  RiDrop(pm, s.right);
  s.right = z;
  s.right_mark = 'y';
  pm->an.lastmark = '[';
  return NEXT;
}

Step Analyser::run(int action) {
  switch (action) {
    case 0:
      if (s.cur_mark == kAssignMark) fail(MSG_SYNTAX, 2);
      s.fn = s.cur;
      s.fn_mark = s.cur_mark;
      s.cur = 0;
      s.call_pos = pm->an.tokoff;
      s.state = 6;
      return NEXT;
    case 1: return operatorItem();
    case 2: return readName();
    case 3: {
      int v = (tok(pm->an.tokoff) >> 4) & (pm->an.tokmask >> 4) & 0xFFF;
      uint8_t* b;
      if (v <= 1) {
        b = AllocArray(pm, 1, 0, XB);
        Blk(b)->data()[0] = v ? 0xFF : 0;
      } else {
        b = MakeIntegerScalar(pm, v);
      }
      s.cur = Owner(b);
      s.cur_mark = 'y';
      s.cur_kind = 0;
      s.cur_valence = 0;
      return AGAIN;
    }
    case 4: {
      int32_t r;
      uint16_t lead = stepOver(&r);
      if ((lead >> 8) == 12) error(MSG_VALUE, 1);
      if ((lead >> 8) == 13) error(MSG_SYNTAX, 2);
      RiTake(pm, r, nullptr);
      s.cur = r;
      s.cur_mark = uint8_t('y' + (lead >> 8));
      s.cur_kind = 0;
      s.cur_valence = 0;
      return AGAIN;
    }
    case 5: case 15: case 28:
      return reentry(SessionAction(pm, tok(pm->an.tokoff)));
    case 6: {
      uint8_t* e = topSyn();
      bool isBracket = s.cur_mark == '[';
      if (e && waitsFor(e) == ']') {
        int32_t v = s.state == 1 ? s.right : -1;
        int32_t k = Blk(e)->nelm;
        *W32(e, kIndexAt + 4 * k) = v;
        Blk(e)->nelm = k + 1;
        s.right = 0;
        s.right_mark = 0;
        uint8_t mode = isBracket ? SavedState(e)->mode : s.mode;
        ReleaseSyntaxState(pm, &s);
        s.mode = mode;
        if (isBracket) {
          SavedState(e)->cur_mark = '[';
          s.state = 11;
        }
        return NEXT;
      }
      if (isBracket) fail(MSG_SYNTAX, 2);
      push();
      return NEXT;
    }
    case 7: {
      int32_t off = pm->an.tokoff, npos = 1, depth = 0;
      while (true) {
        off -= 2;
        uint16_t w = tok(off);
        int k = w & 15;
        if (k == TK_NAME || k == TK_CONST) {
          off -= 6;
          continue;
        }
        if (k == TK_STMT) break;
        if (k == TK_RBRACKET) ++depth;
        else if (k == TK_LBRACKET) {
          if (depth == 0) break;
          --depth;
        } else if (k == TK_SEMI && depth == 0 && ++npos > 64) {
          error(MSG_RANK, 0);
        }
      }
      push(npos);
      s.mode = 'V';
      return NEXT;
    }
    case 8: {
      bool assign = s.state == 13;
      push();
      if (!assign) s.mode = 'V';
      return NEXT;
    }
    case 9: fail(MSG_SYNTAX, 2);
    case 10: error(MSG_SYSTEM_ERROR, 0);
    case 11: case 19: case 26: case 31: case 39: case 43: case 45: case 48: case 52: case 58:
      fail(MSG_SYNTAX, 2);
    case 12: {
      uint8_t* e = TopElement(pm);
      if (e && (Blk(e)->type == XSYN || Blk(e)->type == XSPC)) error(MSG_SYNTAX, 2);
      if (pm->an.execflags & XF_RETURN) return DONE;
      if (!LineEnd(pm)) return DONE;
      return NEXT;
    }
    case 13:
      if (s.mode == 'R') {
        // The innermost name of a selective-specification target.
        if (s.cur_mark != 'x' || (tok(pm->an.tokoff) & 15) != TK_NAME) fail(MSG_SYNTAX, 3);
        s.right = s.cur;
        s.right_mark = 'x';
        s.cur = 0;
        s.cur_mark = 0;
        s.state = 1;
        StartSelectiveSpec(pm, wide(pm->an.tokoff + 2));
        if (pm->trace & TR_NAMESPACE) TraceNamespaceSwitch(pm, "SYN1.1815 back from spec ", table(), 0);
        return NEXT;
      }
      shiftRight();
      return NEXT;
    case 14:
      if (s.cur_mark == kBranchMark) {
        uint16_t left = tok(pm->an.tokoff - 2);
        bool ok = (left & 15) == TK_STMT || ((left & 15) == TK_NAME && (left >> 8) == 1);
        if (!ok) fail(MSG_SYNTAX, 2);
        if (topSyn()) fail(MSG_SYNTAX, 2);
        s.call_pos = pm->an.tokoff;
        return BranchAction(pm) ? NEXT : DONE;
      }
      shiftFunction();
      return NEXT;
    case 16: {
      uint8_t* e = TopElement(pm);
      if (!e || (Blk(e)->type != XSYN && Blk(e)->type != XSPC)) fail(MSG_SYNTAX, 2);
      if (waitsFor(e) == kAssignMark) {
        if (Blk(e)->type != XSPC) fail(MSG_SYNTAX, 2);
        specend(pm);
        if (pm->trace & TR_NAMESPACE) TraceNamespaceSwitch(pm, "SYN1.2009", table(), 0);
        if (pm->trace & TR_CHECK) Checkws(pm);
        return NEXT;
      }
      // The tokenizer brackets ⎕ and ⍞ input in parentheses of its own (marks 12 and 13).
      if (waitsFor(e) != ')' && !(waitsFor(e) == 13 && s.cur_mark == 12)) fail(MSG_SYNTAX, 2);
      int32_t v = s.right;
      s.right = 0;
      s.right_mark = 0;
      popsyn(pm, &s);
      s.cur = v;
      s.cur_mark = 'y';
      s.cur_kind = 0;
      return AGAIN;
    }
    case 17:
      s.strand = s.cur;
      s.strand_mark = s.cur_mark;
      s.cur = 0;
      s.cur_mark = 0;
      s.state = 12;
      return NEXT;
    case 18: case 20: return reentry(CallMonadic(pm));
    case 21:
      shiftLeft();
      return NEXT;
    case 22: return monadicOperand();
    case 23: case 24: case 27: case 34: case 35: case 36: case 41: fail(MSG_SYNTAX, 1);
    case 25: {
      uint8_t* e = TopElement(pm);
      if (!e || Blk(e)->type != XSYN) fail(MSG_SYNTAX, 1);
      if (waitsFor(e) != ')') fail(MSG_SYNTAX, 2);
      if (s.lop_mark) error(MSG_SYSTEM_ERROR, 0);
      bool dyadic = s.fn_mark != 0 || s.op_mark == '.';
      if (s.fn_mark) {
        SyntaxState* ss = SavedState(e);
        if (ss->fn_mark) error(MSG_SYSTEM_ERROR, 0);
        ss->fn = s.fn;
        ss->fn_mark = s.fn_mark;
        s.fn = 0;
        s.fn_mark = 0;
      }
      int32_t op = s.op;
      uint8_t opm = s.op_mark;
      s.op = 0;
      s.op_mark = 0;
      popsyn(pm, &s);
      s.cur = op;
      s.cur_mark = opm;
      s.cur_kind = opm == 'x' ? NC_OPERATOR : 20 + TK_OPERATOR;
      s.cur_valence = dyadic ? 2 : 1;
      return operatorItem();
    }
    case 29: {
      if (isArrayValue(s.lop, s.lop_mark)) {
        Slot lop = take(s.lop, s.lop_mark);
        Slot value = take(s.cur, s.cur_mark);
        return pushForStrand(s.state - 1, lop, value);
      }
      if (s.state == 4) return run(21);
      uint8_t* e = TopElement(pm);
      if (!e) error(MSG_SYNTAX, 2);
      if (Blk(e)->type != XSYN) error(MSG_SYNTAX, 1);
      SyntaxState* ss = SavedState(e);
      if (!(ss->state == 3 || ss->state == 7 || ss->state == 9) || ss->cur_mark == ']') {
        PopRelease(pm);
        error(MSG_SYNTAX, 2);
      }
      PackageDerived(pm);
      e = TopElement(pm);
      ss = SavedState(e);
      int was = ss->state;
      ss->lop = s.fn;
      ss->lop_mark = 'x';
      s.fn = 0;
      s.fn_mark = 0;
      ss->cur = s.cur;
      ss->cur_mark = s.cur_mark;
      s.cur = 0;
      s.cur_mark = 0;
      popsyn(pm, &s);
      s.cur_kind = 0;
      s.state = was == 3 ? 4 : 8;
      return AGAIN;
    }
    case 30: return reentry(CallDyadic(pm));
    case 32: {
      Slot left = take(s.left, s.left_mark);
      Slot value = take(s.cur, s.cur_mark);
      return pushForStrand(s.op_mark ? 4 : 2, left, value);
    }
    case 33: fail(MSG_SYNTAX, 1);
    case 37: case 47: case 49: case 59: fail(MSG_SYNTAX, 2);
    case 38: {
      uint8_t* e = TopElement(pm);
      if (!e || Blk(e)->type != XSYN || waitsFor(e) != ')') fail(MSG_SYNTAX, 2);
      int32_t fn = s.fn;
      uint8_t fnm = s.fn_mark;
      s.fn = 0;
      s.fn_mark = 0;
      popsyn(pm, &s);
      s.cur = fn;
      s.cur_mark = fnm;
      s.cur_kind = NC_FUNCTION;
      s.cur_valence = 2;
      return AGAIN;
    }
    case 40: {
      uint8_t* e = TopElement(pm);
      // A bare → leaves the most recent suspension.
      if (s.fn_mark == kBranchMark && s.state == 6 && !s.right_mark && !(e && Blk(e)->type == XSYN)) {
        uint16_t left = tok(pm->an.tokoff);
        bool atStart = (left & 15) == TK_STMT || ((left & 15) == TK_NAME && (left >> 8) == 1);
        if (atStart) return EscapeAction(pm) ? NEXT : DONE;
      }
      bool packaged = s.fn_mark == 'x' && s.fn > 0 && Blk(RiAddr(pm, s.fn))->type == XDFD;
      if (packaged) {
        if (e && Blk(e)->type == XSYN && (waitsFor(e) == ']' || waitsFor(e) == ';')) fail(MSG_SYNTAX, 2);
        fail(MSG_SYNTAX, 1);
      }
      if (e && (Blk(e)->type == XSYN || Blk(e)->type == XSPC)) fail(MSG_SYNTAX, 2);
      fail(MSG_SYNTAX, 1);
    }
    case 42:
      if (s.cur_mark == kAssignMark) fail(MSG_SYNTAX, 2);
      s.lop = s.cur;
      s.lop_mark = s.cur_mark;
      s.cur = 0;
      s.cur_mark = 0;
      s.call_pos = pm->an.tokoff;
      s.state = 8;
      return NEXT;
    case 44: {
      PackageDerived(pm);
      uint8_t* e = topSyn();
      if (e) {
        SyntaxState* ss = SavedState(e);
        if (waitsFor(e) == ')' && s.cur_mark != '(') fail(MSG_SYNTAX, 2);
        if (ss->state == 3 || ss->state == 7 || ss->state == 9) {
          bool paren = waitsFor(e) == ')';
          int was = ss->state;
          ss->lop = s.fn;
          ss->lop_mark = 'x';
          s.fn = 0;
          s.fn_mark = 0;
          ss->cur = s.cur;
          ss->cur_kind = s.cur_kind;
          ss->cur_valence = s.cur_valence;
          ss->cur_mark = s.cur_mark;
          s.cur = 0;
          s.cur_mark = 0;
          popsyn(pm, &s);
          s.state = was == 3 ? 4 : 8;
          s.call_pos = pm->an.tokoff;
          return paren ? NEXT : AGAIN;
        }
      }
      s.state = 6;
      return AGAIN;
    }
    case 46: return axis();
    case 50: return indexing();
    case 51: return endStrand();
    case 53:
      if (s.strand == -1) error(MSG_VALUE, 1);
      BuildStrand(pm);
      s.strand = s.cur;
      s.strand_mark = s.cur_mark;
      s.cur = 0;
      s.cur_mark = 0;
      s.state = 12;
      return NEXT;
    case 54:
      if (s.cur_mark < 32) fail(MSG_DOMAIN, 0);
      if (s.cur_mark == kJotMark) fail(MSG_SYNTAX, 4);
      fail(MSG_SYNTAX, 2);
    case 55: return assignName();
    case 56: {
      if (s.mode == 'R') error(MSG_SYNTAX, 4);
      int rc = SessionAction(pm, tok(pm->an.tokoff));
      s.fn = 0;
      s.fn_mark = 0;
      s.state = 1;
      pm->an.lastmark = kAssignMark;
      return reentry(rc);
    }
    case 57:
      if (s.mode == 'R') return run(8);
      return vectorAssign();
    case 60: fail(MSG_SYNTAX, 3);
    default: error(MSG_SYSTEM_ERROR, 0);
  }
}

}  // namespace

int SyntaxAction(int state, int kind) { return unsigned(kind) > 255 ? -1 : actionOf(state, kind); }

void SyntaxFail(PMR* pm, int msg, int detail) {
  SyntaxState& s = pm->syn;
  if (s.cur > 0 && CountedMark(s.cur_mark)) RiDrop(pm, s.cur);
  s.cur = 0;
  s.cur_mark = 0;
  SignalError(pm, msg, detail);
}

void PackageDerived(PMR* pm) {
  SyntaxState& s = pm->syn;
  int32_t table = Owner(pm->heap.AST);
  uint8_t* d = GETSPACE(pm, 32);
  if (!d) SignalError(pm, MSG_WS_FULL, 0);
  Blk(d)->nelm = s.fn;
  Blk(d)->type = XDFD;
  Blk(d)->rank = s.fn_mark;
  Blk(d)->flag1 = s.lop_mark;
  Blk(d)->flag2 = s.op_mark;
  *W32(d, 16) = s.lop;
  *W32(d, 20) = s.op;
  *W32(d, 24) = table;
  *W32(d, 28) = 0;
  RiTake(pm, table, nullptr);
  s.fn = Owner(d);
  s.fn_mark = 'x';
  s.lop = s.op = 0;
  s.lop_mark = s.op_mark = 0;
  pm->heap.tempmark = pm->heap.ALM;
}

void SyntaxTraceEntry(PMR* pm) {
  SyntaxState& s = pm->syn;
  uint32_t value = uint32_t(s.cur);
  uint8_t* l = RiAddr(pm, pm->an.lineri);
  if (s.cur_kind == 20 + TK_NAME) {
    int32_t entry = TokenValue(l + pm->an.tokoff - 4);
    value = uint32_t(entry >= kFixedArea ? *W32(pm->heap.AST, entry) : entry);
  } else if (s.cur_kind == 20 + TK_CONST) {
    value = uint32_t(TokenValue(l + pm->an.tokoff - 4));
  } else if (s.cur_kind == 20 + TK_SMALLINT) {
    value = uint32_t((l[pm->an.tokoff] | l[pm->an.tokoff + 1] << 8) >> 4);
  }
  char buf[128];
  int n = snprintf(buf, sizeof buf, "%c %2u %2u %08X%c   %08X%c%08X%c%08X%c%08X%c%08X%c\r", s.mode, s.state,
                   s.cur_kind, value, s.cur_mark, uint32_t(s.left), s.left_mark, uint32_t(s.lop), s.lop_mark,
                   uint32_t(s.op), s.op_mark, uint32_t(s.fn), s.fn_mark, uint32_t(s.right), s.right_mark);
  PutDiagnosticText(pm, 13, n, reinterpret_cast<const uint8_t*>(buf));
}

int SyntaxExecute(PMR* pm) {
  SyntaxState& s = pm->syn;
  Analyser a{pm, s};
  bool read = true;
  while (true) {
    if (pm->an.lineri <= 0) return 0;
    pm->heap.tempmark = pm->heap.ALM;
    pm->heap.pending = nullptr;
    // The shifts and name reads below neither allocate nor change the line: the step after
    // them starts here, with the line and the marks as they are.
  step:
    if (read) {
      pm->an.tokoff -= 2;
      uint16_t w = a.tok(pm->an.tokoff);
      s.cur = 0;
      s.cur_valence = 2;
      s.cur_mark = uint8_t(w >> 8);
      s.cur_kind = uint8_t((w & 15) + 20);
    }
    if (pm->trace & TR_SYNTAX) SyntaxTraceEntry(pm);
    // The cell read directly: 255 marks a kind without a column.
    int action = s.state > 13 ? 255 : kCells.cell[s.state][s.cur_kind];
    if (action == 13 && s.mode != 'R') {
      a.shiftRight();
      read = true;
      goto step;
    }
    if (action == 14 && s.cur_mark != kBranchMark) {
      a.shiftFunction();
      read = true;
      goto step;
    }
    if (action == 21) {
      a.shiftLeft();
      read = true;
      goto step;
    }
    if (action == 2) {
      // A valued variable or label of the current table, the most frequent item: read as
      // readName reads it, without the action routine.
      int32_t off = pm->an.tokoff - 6;
      uint8_t* l = a.line();
      int32_t entry = TokenValue(l + off + 2);
      if (l[off + 1] == 0 && entry >= kFixedArea) {
        uint8_t* e = pm->heap.AST + entry;
        int32_t v = *W32(e, 0);
        if (v > 0 && (e[16] == NC_VARIABLE || (e[16] == NC_LABEL && s.mode != 'R'))) {
          pm->an.tokoff = off;
          s.cur = v;
          s.cur_kind = e[16];
          s.cur_valence = 0;
          s.cur_mark = 'x';
          RiTake(pm, v, nullptr);
          read = false;
          goto step;
        }
      }
    }
    if (action == 255) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    int32_t table = Owner(pm->heap.AST);
    Step st = NEXT;
    int code = -1;
    try {
      // Names are the most frequent items: read without the action routine's dispatch.
      st = action == 2 ? a.readName() : a.run(action);
    } catch (const AnalyserReentry& r) {
      code = r.code;
    }
    // A reentry can itself end in a reentry (an error in ⎕ input restarts the input).
    while (code >= 0) {
      int c = code;
      code = -1;
      try {
        st = a.reentry(c);
      } catch (const AnalyserReentry& r) {
        code = r.code;
      }
    }
    // A step that followed names into another symbol table ends in the one it began with.
    if (pm->an.lineri > 0 && Owner(pm->heap.AST) != table) pm->heap.AST = RiAddr(pm, table);
    if (st == DONE) return 0;
    read = st == NEXT;
  }
}

}  // namespace kalo
