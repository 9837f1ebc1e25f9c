// The syntax analyser. Each item read from the right selects, with the state, one cell of the
// action table; the action shifts, suspends (pushes the state on the execution stack), resumes
// or reduces. APL-level calls never recurse on the machine stack: a suspended state lives in an
// XSYN element until the matching token pops it.
#include "syntax.h"

#include <cstdio>
#include <initializer_list>

#include "../base/aplsignal.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/descslots.h"
#include "../base/syntaxmap.h"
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
#include "defcall.h"
#include "dispatch.h"
#include "intstep.h"
#include "namesteps.h"
#include "quadio.h"
#include "resume.h"
#include "sisvc.h"
#include "stoptrace.h"
#include "xstack.h"
#include "livestate.h"

namespace kalo {

namespace {

// Selective specification: the analyser met the target's name, whose value the live right slot
// holds (counted). Pushes the XSPC, which takes that reference, and puts the position array into
// the right slot: the selection functions then select positions.
void startSelective(PMR* pm, int32_t entry) {
  SyntaxState& s = *pm->syn;
  // Associated and unresolved names are not targets here.
  if (s.right <= 0 || Blk(RiAddr(pm, s.right))->type > XPTR) SignalError(pm, MSG_NONCE, 0);
  SyntaxState copy = s;
  copy.cur = 0;
  copy.cur_mark = MK_ASSIGN;
  uint8_t* e = PushSpc(pm, copy, 0, entry, Owner(pm->heap.AST));
  // The element now holds the target's reference (the live slot lets it go at once, so that an
  // error making the positions releases it once); the root word takes one of its own.
  int32_t target = s.right;
  s.right = 0;
  s.right_mark = 0;
  *W32(e, kSpRoot) = target;
  RiTake(pm, target, nullptr);
  s.right = PositionArray(pm, target);
  s.right_mark = MK_VALUE;
  pm->heap.tempmark = pm->heap.ALM;
}

// The target expression is complete: the positions it selected are in the right slot, the value
// to assign in the element below the XSPC. The value is stored, both elements go, and the value
// stays as the statement's value.
void endSelective(PMR* pm) {
  SyntaxState& s = *pm->syn;
  uint8_t* e = TopElement(pm);
  if (!e || Blk(e)->type != XSPC || pm->heap.stacktop < 2) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  uint8_t* below = RiAddr(pm, StackSlot(pm, pm->heap.stacktop - 1));
  if (Blk(below)->type != XSYN) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  int32_t v = SavedState(below)->right;
  if (v <= 0) SignalError(pm, MSG_VALUE, 2);
  if (Blk(RiAddr(pm, v))->type > XPTR) SignalError(pm, MSG_NONCE, 0);
  int32_t p = s.right;
  if (p <= 0) SignalError(pm, MSG_VALUE, 2);
  SelectiveStore(pm, p, v);
  s.right = 0;
  s.right_mark = 0;
  RiDrop(pm, p);
  PopRelease(pm);
  popsyn(pm, &s);
  s.cur = 0;
  s.cur_mark = 0;
  StateAfterAssignment(pm, s);
  pm->an.execflags |= XF_ASSIGNED;
}

// The action of cell [state][column], in the design's numbers (syntaxmap.h names them).
// clang-format off
constexpr uint8_t kActions[kSynStates][kSynColumns] = {
  {0,  1, 2, 3, 4, 5,  6,  7,  6,  8,  9, 10, 10, 10, 11, 12, 13},
  {14, 1, 2, 3, 4, 15, 6,  7,  6,  8, 16, 10, 10, 10, 11, 12, 17},
  {18, 1, 2, 3, 4, 5,  18, 7,  18, 8, 18, 10, 10, 10, 19, 20, 21},
  {22, 1, 2, 3, 4, 15, 23, 7,  24, 8, 25, 10, 10, 10, 26, 27, 22},
  {18, 1, 2, 3, 4, 28, 18, 7,  18, 8, 18, 10, 10, 10, 19, 20, 29},
  {30, 1, 2, 3, 4, 5,  30, 7,  30, 8, 30, 10, 10, 10, 31, 30, 32},
  {33, 1, 2, 34, 35, 15, 36, 37, 24, 8, 38, 10, 10, 10, 39, 40, 41},
  {42, 1, 2, 3, 4, 5,  23, 7,  24, 8,  9, 10, 10, 10, 43, 41, 42},
  {44, 1, 2, 3, 4, 15, 44, 44, 44, 8, 44, 10, 10, 10, 45, 44, 29},
  {42, 1, 2, 3, 4, 28, 23, 7,  24, 8, 25, 10, 10, 10, 43, 41, 42},
  {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
  {46, 1, 2, 3, 4, 5,  46, 47, 46, 8, 46, 10, 10, 10, 48, 49, 50},
  {51, 1, 2, 3, 4, 5,  51, 51, 51, 51, 51, 10, 10, 10, 52, 51, 53},
  {54, 1, 55, 3, 4, 56, 54, 7, 54, 57, 54, 10, 10, 10, 58, 59, 60},
};
// clang-format on

constexpr uint8_t kStmtKind = kTokenKind + TK_STMT;

// The column of an item kind; -1 for a kind without column.
constexpr int columnOf(int kind) {
  if (kind >= kTokenKind && kind <= kTokenKind + COL_VALUE) return kind - kTokenKind;
  switch (kind) {
    case NC_VARIABLE:
    case NC_LABEL:
    case NC_SHARED_VAR:
    case NC_SESSION_VAR:
    case KIND_EXT_VALUE: return COL_VALUE;
    case NC_FUNCTION:
    case NC_QUAD_FN:
    case KIND_EXT_FUNCTION: return COL_FUNCTION;
    case NC_OPERATOR:
    case KIND_EXT_OPERATOR:
    case KIND_EXT_OPERATOR2: return COL_OPERATOR;
    default: return -1;
  }
}

// The action of every (state, kind) pair, kNoAction where the kind has no column: one load per
// step.
struct ActionCells {
  uint8_t cell[kSynStates][256];
  constexpr ActionCells() : cell{} {
    for (int st = 0; st < kSynStates; ++st)
      for (int k = 0; k < 256; ++k) {
        int col = columnOf(k);
        cell[st][k] = col < 0 ? kNoAction : kActions[st][col];
      }
  }
};
constexpr ActionCells kCells;

// While the syntax is traced every cell reads kTracedStep: the step shows the state, then takes
// its action from kCells. The loop reads one table or the other, with no test per item.
constexpr uint8_t kTracedStep = kNoAction - 1;
static_assert(kTracedStep >= kSynActions);
struct TracedCells {
  uint8_t cell[kSynStates][256];
  constexpr TracedCells() : cell{} {
    for (auto& row : cell)
      for (uint8_t& c : row) c = kTracedStep;
  }
};
constexpr TracedCells kTracedCells;

inline int actionOf(int state, int kind) {
  if (unsigned(state) >= kSynStates) return -1;
  uint8_t a = kCells.cell[state][uint8_t(kind)];
  return a == kNoAction ? -1 : a;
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
  bool isArrayValue(int32_t v, uint8_t m) { return ValueMark(m) && v > 0 && Blk(RiAddr(pm, v))->type < 64; }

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
  // The first item of the vector constant in v goes to `to` as a named value; v keeps the rest.
  void splitFirst(int32_t& v, int32_t& to, uint8_t& toMark) {
    int32_t first, rest;
    SplitConstant(pm, v, &first, &rest);
    to = first;
    toMark = MK_NAMED;
    v = rest;
  }
  struct Item {
    int32_t cur;
    uint8_t kind, valence, mark;
  };
  // A parenthesised function or operator (or an operator's lone operand) is complete: the state
  // saved on top comes back with it as the current item.
  void resumeWith(Slot item, uint8_t kind, uint8_t valence) {
    popsyn(pm, &s);
    s.cur = item.v;
    s.cur_mark = item.m;
    s.cur_kind = kind;
    s.cur_valence = valence;
  }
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
  // The current item moved out of a state pushed with it.
  static Item takeCur(SyntaxState& from) {
    Item c{from.cur, from.cur_kind, from.cur_valence, from.cur_mark};
    from.cur = 0;
    from.cur_mark = 0;
    return c;
  }
  // Vector notation reaches into a pending call: the state (lowered to `pushed`) waits while the
  // fresh state collects the current item as `strand` and the pending slot `v`, `m` as `right`.
  // Both are pushed with the state and moved out of it after: a push that fails for room leaves
  // them in the live state, whose release on the error gives them back.
  Step pushForStrand(SynState pushed, int32_t SyntaxState::*v, uint8_t SyntaxState::*m) {
    s.state = pushed;
    push();
    SyntaxState& ss = *SavedState(TopElement(pm));
    put(s.right, s.right_mark, take(ss.*v, ss.*m));
    put(s.strand, s.strand_mark, take(ss.cur, ss.cur_mark));
    s.state = SS_STRAND;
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

  // The shifts that neither call nor allocate (a value alone outside a selective target, a
  // function left of a value but a branch, a left argument); the analyser's loop runs them
  // without the handler table.
  [[gnu::always_inline]] void shiftRight() {
    s.right = s.cur;
    s.right_mark = s.cur_mark;
    s.cur = 0;
    s.cur_mark = 0;
    s.state = SS_VALUE;
  }
  [[gnu::always_inline]] void shiftFunction() {
    s.state = s.cur_mark == MK_ASSIGN ? SS_ASSIGN : SS_FN;
    s.fn = s.cur;
    s.fn_mark = s.cur_mark;
    s.cur = 0;
    s.call_pos = pm->an.tokoff;
  }
  [[gnu::always_inline]] void shiftLeft() {
    s.left = s.cur;
    s.left_mark = s.cur_mark;
    s.cur = 0;
    s.cur_mark = 0;
    s.state = SS_LEFT;
  }

  // Classifies a name of the current table into the current item. Variables and labels, most of
  // the names met, are read here as NameClassOf reads them.
  void classify(int32_t entry) {
    if (entry >= kFixedArea) {
      uint8_t* e = pm->heap.AST + entry;
      if (ReadsDirectly(e)) {
        s.cur_valence = 0;
        s.cur = EntryValue(e);
        s.cur_kind = EntryClass(e);
        return;
      }
    }
    lookUp(entry);
  }
  // Any name of the current table into the current item, as NameClassOf finds it.
  void lookUp(int32_t entry) {
    NameItem it{s.cur, s.cur_kind, s.cur_valence, s.cur_mark};
    int rc = NameClassOf(pm, it, entry, table(), 0);
    s.cur = it.value;
    s.cur_kind = it.kind;
    s.cur_valence = it.valence;
    s.cur_mark = it.mark;
    if (rc) error(MSG_SYSTEM_LIMIT, 7);
  }
  // A valued variable or label, or a defined function taking arguments, of the current table
  // (the name token at off): the most frequent names, read as readName reads them without its
  // general cases. False, with nothing changed, for any other name.
  [[gnu::always_inline]] bool quickName(const uint8_t* l, int32_t off) {
    int32_t entry = TokenValue(l + off + 2);
    if (l[off + 1] != 0 || entry < kFixedArea) return false;
    uint8_t* e = pm->heap.AST + entry;
    int32_t v = EntryValue(e);
    if (v <= 0) return false;
    uint8_t cls = EntryClass(e);
    uint8_t valence = 0;
    if (ReadsDirectly(e)) {
      if (cls == NC_LABEL && s.mode == MODE_TARGET) return false;
    } else if (cls == NC_FUNCTION && !EntryImageBound(e)) {
      // A defined function's call flags give its valence; a niladic one is readName's, which calls it.
      uint8_t* o = RiAddr(pm, v);
      valence = uint8_t((Blk(o)->flag1 >> 1) & 3);
      if (Blk(o)->type != XDFS || valence == 0 || s.mode == MODE_TARGET) return false;
    } else {
      return false;
    }
    pm->an.tokoff = off;
    s.cur = v;
    s.cur_kind = cls;
    s.cur_valence = valence;
    s.cur_mark = MK_NAMED;
    RiTake(pm, v, nullptr);
    return true;
  }
  // A variable of the current table given a new value, with no association on either side and
  // no check to run: assigned as assignName assigns it. False, with nothing changed, otherwise.
  [[gnu::always_inline]] bool quickAssign(const uint8_t* l) {
    int32_t off = pm->an.tokoff - 6;
    int32_t entry = TokenValue(l + off + 2);
    if (l[off + 1] != 0 || entry < kFixedArea || s.mode == MODE_TARGET || s.right <= 0 || (pm->trace & TR_CHECK))
      return false;
    uint8_t* e = pm->heap.AST + entry;
    if (!PlainVariable(e) || Blk(RiAddr(pm, s.right))->type == XVRA) return false;
    pm->an.tokoff = off;
    s.cur = 0;
    s.cur_mark = 0;
    s.cur_kind = NC_VARIABLE;
    s.cur_valence = 0;
    BindVariable(pm, entry, s.right);
    StateAfterAssignment(pm, s);
    return true;
  }
  // Vector notation: the strand joins the right slot.
  void buildStrand() { BuildStrand(pm, s.right, s.right_mark, s.strand, s.strand_mark); }

  // Runs the action of a cell through the handler table.
  Step run(int action);
  Step reentry(int code);
  // The step after a call, statement end, branch or escape (FLOW_READ, FLOW_STOP or a re-entry code).
  Step flow(int f) {
    if (f == RE_REDUCED) return afterReduction();
    return f == FLOW_READ ? NEXT : f == FLOW_STOP ? DONE : reentry(f);
  }
  // The step after a call: its value, or the first line of a defined function, come first.
  Step afterCall(int c) {
    if (c == RE_REDUCED) return afterReduction();
    return c == RE_HANDLED ? NEXT : reentry(c);
  }
  // No operator waits below and no check runs (most returns): the value is placed at once.
  Step afterReduction() {
    uint8_t* top = TopElement(pm);
    if (IsOperatorState(top) || (pm->trace & TR_CHECK)) [[unlikely]]
      return operandsReturned(top);
    return reduced(top);
  }
  Step operandsReturned(uint8_t* top);
  // The value of a reduction stands in the right slot, nothing left to run below it; top is the
  // top element. Without a strand or a bracket waiting it is simply the right argument.
  [[gnu::always_inline]] Step reduced(uint8_t* top) {
    if (s.strand_mark || (top && Blk(top)->type == XSYN && waitsFor(top) == MK_LBRACKET)) [[unlikely]]
      return reducedInto(top);
    s.state = SS_VALUE;
    return dispatchValue();
  }
  Step reducedInto(uint8_t* top);

  // One handler per action (syntaxmap.h gives the actions each serves).
  Step fnAlone();
  Step operatorItem();
  Step readName();
  Step smallInt();
  Step constant();
  Step quad();
  Step semiOrLbracket();
  Step rbracket();
  Step rparen();
  Step misplaced();
  Step unbound();
  Step never();
  Step stmtEnd();
  Step valueAlone();
  Step fnLeftOfValue();
  Step lparenAfterValue();
  void parenthesisValue();
  Step valueLeftOfValue();
  Step monadicCall();
  Step dyadicCall();
  Step leftArg();
  Step monadicOperand();
  Step lparenAfterOp();
  Step valueLeftOfDerived();
  Step valueLeftOfLeft();
  Step lparenAfterFn();
  Step fnAtStart();
  Step operandOfLoneOp();
  Step derivedEnds();
  Step axis();
  Step indexing();
  Step endStrand();
  Step strandMore();
  Step badTarget();
  Step assignName();
  Step quadAssign();
  Step assignParen();
  Step valueAsTarget();

  Step lineMarks(int32_t entry, int kind);
  Step vectorAssign();
  Step indexedTarget(const IndexList& idx);
};

Step Analyser::reentry(int code) {
  switch (code) {
    case RE_DEFINED:
      if (s.cur == 0) {
        bool atStart = (tok(pm->an.tokoff - 2) & 15) == TK_STMT ||
                       ((tok(pm->an.tokoff - 2) & 15) == TK_NAME && (tok(pm->an.tokoff - 2) >> 8) == NAME_LABEL);
        if (!(atStart && s.state == SS_START)) error(MSG_VALUE, 2);
        s.cur_kind = 0;
      }
      return AGAIN;
    case RE_DESCRIBED: {
      if (pm->heap.AREFP > pm->heap.AREFS - 5 && EXPANDRI(pm)) error(MSG_WS_FULL, 0);
      int32_t r = pm->heap.AREFP;
      if (GET(pm, pm->desc->right, r)) error(MSG_WS_FULL, 0);
      RiTake(pm, r, pm->heap.pending);
      s.cur = r;
      s.cur_mark = MK_VALUE;
      s.cur_kind = 0;
      s.cur_valence = 0;
      return AGAIN;
    }
    case RE_REDUCED: return afterReduction();
    case RE_DOMAIN: error(MSG_DOMAIN, 0);
    case RE_LIMIT: error(MSG_SYSTEM_LIMIT, 0);
    case RE_QUAD_INPUT: return reentry(QuadInput(pm));
    default: return NEXT;
  }
}

Step Analyser::operandsReturned(uint8_t* top) {
  // An operator's operand has returned: its value goes back to the operator, which calls it
  // again or ends with its own value (perhaps the operand value of an enclosing operator).
  // The top element is found once; only an operator's return or a check changes it.
  while (IsOperatorState(top) && !TopIsCallers(pm)) {
    int rc = OperandReturned(pm, TakeOperandValue(pm));
    if (rc != RE_REDUCED) return reentry(rc);
    top = TopElement(pm);
  }
  if (pm->trace & TR_CHECK) {
    Checkws(pm);
    top = TopElement(pm);
  }
  return reduced(top);
}

Step Analyser::reducedInto(uint8_t* top) {
  s.state = SS_VALUE;
  if (s.strand_mark) {
    if (columnOf(s.cur_kind) == COL_OPERATOR && s.strand_mark == MK_AXIS) {
      s.fn = s.strand;
      s.fn_mark = MK_AXIS;
      s.strand = 0;
      s.strand_mark = 0;
    } else if (columnOf(s.cur_kind) == COL_OPERATOR && s.cur_valence == 2) {
      s.fn = s.strand;
      s.fn_mark = s.strand_mark;
      s.strand = 0;
      s.strand_mark = 0;
      s.state = SS_FN;
    } else {
      s.state = SS_STRAND;
    }
  }
  uint8_t* e = top && Blk(top)->type == XSYN ? top : nullptr;
  if (e && waitsFor(e) == MK_LBRACKET) {
    s.state = SS_BRACKET;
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
    if ((lead >> 8) == NAME_LABEL) {
      s.cur_kind = kStmtKind;
      return AGAIN;
    }
    if (s.mode == MODE_TARGET) error(MSG_SYNTAX, 2);
    return lineMarks(entry, lead >> 8);
  }
  classify(entry);
  if (s.mode == MODE_TARGET && s.cur_kind != NC_VARIABLE) error(MSG_SYNTAX, 2);
  s.cur_mark = MK_NAMED;
  switch (s.cur_kind) {
    case NC_FUNCTION:
      if (s.cur > 0) RiTake(pm, s.cur, nullptr);
      if (s.cur_valence == 0) {
        if (s.state == SS_FN_ALONE) fail(MSG_SYNTAX, 2);
        CallUnresolved(pm, MK_NAMED, &s.cur, 0);
        return flow(CallNiladic(pm));
      }
      return AGAIN;
    case NC_SHARED_VAR: {
      // The slot holds the variable's token, which no error may release as a reference.
      int32_t token = s.cur;
      s.cur = 0;
      if (s.state == SS_FN_ALONE) fail(MSG_SYNTAX, 2);
      s.cur = SvReference(pm, token, 1);
      s.cur_kind = 0;
      if (s.cur < 0) {
        s.cur = 0;
        s.cur_mark = 0;
        error(MSG_VALUE, 1);
      }
      return AGAIN;
    }
    case NC_OPERATOR:
      if (s.cur > 0) RiTake(pm, s.cur, nullptr);
      return AGAIN;
    case NC_QUAD_FN: {
      // The slot holds the variable's code, not a reference, until the value is built: an
      // error while building it (WS FULL) must not release the code as a reference.
      int32_t code = s.cur;
      s.cur = 0;
      s.cur = SysVarValue(pm, code, pm->desc->work);
      s.cur_kind = 0;
      return AGAIN;
    }
    case NC_SESSION_VAR:
      s.cur = 0;
      s.cur = SysVarDefaultValue(pm, entry, pm->desc->work);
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
  if (s.cur_mark == MK_ASSIGN || s.cur_mark == MK_BRANCH) fail(MSG_SYNTAX, 1);
  s.state = s.right_mark ? SS_DERIVED : SS_DERIVED_ALONE;
  s.lop = s.cur;
  s.lop_mark = s.cur_mark;
  s.cur = 0;
  s.cur_mark = 0;
  s.call_pos = pm->an.tokoff;
  uint8_t* e = topSyn();
  if (!s.right_mark && e && waitsFor(e) != MK_RPAREN) {
    if (waitsFor(e) == MK_AXIS || waitsFor(e) == MK_SEMI) error(MSG_SYNTAX, 2);
    if (!isArrayValue(s.lop, s.lop_mark)) {
      PackageDerived(pm);
      resumeWith(take(s.fn, s.fn_mark), NC_FUNCTION, 2);
      return AGAIN;
    }
  }
  return NEXT;
}

Step Analyser::operatorItem() {
  bool dyadic = s.cur_mark == MK_DOT || (s.cur_mark == MK_NAMED && s.cur_valence == 2);
  auto store = [&](SynState state) {
    s.op = s.cur;
    s.op_mark = s.cur_mark;
    s.cur = 0;
    s.call_pos = pm->an.tokoff;
    s.state = state;
    return NEXT;
  };
  if (!dyadic) {
    s.cur_valence = 1;
    switch (s.state) {
      case SS_START: return store(SS_OP_ALONE);
      case SS_VALUE: return store(SS_OP);
      case SS_FN:
      case SS_DERIVED: return reentry(CallMonadic(pm));
      case SS_LEFT: return reentry(CallDyadic(pm));
      case SS_FN_ALONE: fail(MSG_SYNTAX, 1);
      case SS_OP:
      case SS_DYOP_ALONE:
      case SS_OP_ALONE: {
        // Operators bind to the left: the pending operator waits for this one's result.
        push();
        SyntaxState* ss = SavedState(TopElement(pm));
        put(s.fn, s.fn_mark, take(ss->strand, ss->strand_mark));
        putCur(takeCur(*ss));
        return AGAIN;
      }
      case SS_DERIVED_ALONE: return derivedEnds();
      case SS_BRACKET: return axis();
      case SS_STRAND: return endStrand();
      default: fail(MSG_SYNTAX, 2);
    }
  }
  switch (s.state) {
    case SS_START: return store(SS_OP_ALONE);
    case SS_VALUE:
      if (s.right_mark == MK_VECTOR) {
        splitFirst(s.right, s.fn, s.fn_mark);
        s.right_mark = MK_NAMED;
        return store(SS_OP);
      }
      put(s.fn, s.fn_mark, take(s.right, s.right_mark));
      return store(SS_DYOP_ALONE);
    case SS_FN: return store(SS_OP);
    case SS_FN_ALONE: return store(SS_DYOP_ALONE);
    case SS_DERIVED:
    case SS_DERIVED_ALONE:
      if (s.lop_mark == MK_VECTOR) {
        splitFirst(s.lop, s.strand, s.strand_mark);
        return reentry(CallMonadic(pm));
      } else {
        s.state = s.state == SS_DERIVED ? SS_OP : SS_DYOP_ALONE;
        push();
        SyntaxState* ss = SavedState(TopElement(pm));
        put(s.fn, s.fn_mark, take(ss->lop, ss->lop_mark));
        putCur(takeCur(*ss));
        s.state = SS_FN_ALONE;
        return AGAIN;
      }
    case SS_LEFT:
      if (s.left_mark == MK_VECTOR) {
        splitFirst(s.left, s.strand, s.strand_mark);
        return reentry(CallDyadic(pm));
      }
      put(s.strand, s.strand_mark, take(s.left, s.left_mark));
      return reentry(CallMonadic(pm));
    case SS_BRACKET: error(MSG_AXIS, 0);
    case SS_STRAND: {
      if (s.strand_mark == MK_VECTOR) {
        int32_t first, rest;
        SplitConstant(pm, s.strand, &first, &rest);
        s.strand = rest;
        s.strand_mark = MK_NAMED;
        buildStrand();
        FinishStrand(pm, s.right);
        s.strand = first;
        s.strand_mark = MK_NAMED;
        return AGAIN;
      }
      uint8_t* e = topSyn();
      if (e && waitsFor(e) != MK_AXIS && waitsFor(e) != MK_RPAREN) {
        SyntaxState* ss = SavedState(e);
        int32_t right = s.right;
        uint8_t rightm = s.right_mark;
        if (ss->state == SS_OP || ss->state == SS_DYOP_ALONE) {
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
      put(s.fn, s.fn_mark, take(s.strand, s.strand_mark));
      return store(SS_OP);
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
  bool isOp = columnOf(s.cur_kind) == COL_OPERATOR;
  SyntaxState* ss = SavedState(e);
  Blk(e)->nelm = 0;  // the axis leaves the element
  if (!ss->fn_mark && !ss->op_mark && (isOp || !ss->right_mark)) {
    popsynser(pm, &s);
    s.fn = ax;
    s.fn_mark = MK_AXIS;
    if (isOp) {
      s.op = s.cur;
      s.op_mark = s.cur_mark;
      s.cur = 0;
      s.state = SS_OP;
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
    s.fn_mark = MK_AXIS;
    s.state = SS_DERIVED_ALONE;
    if (isOp) {
      s.op = s.cur;
      s.op_mark = s.cur_mark;
      s.state = SS_DYOP_ALONE;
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
    ss->strand_mark = MK_AXIS;
    s.cur = 0;
    s.cur_mark = 0;
    popsyn(pm, &s);
    return AGAIN;
  }
  s.fn = ax;
  s.fn_mark = MK_AXIS;
  return monadicOperand();
}

Step Analyser::endStrand() {
  if ((pm->an.execflags & XF_RETURN) && s.strand == -1) error(MSG_VALUE, 1);
  buildStrand();
  FinishStrand(pm, s.right);
  s.state = SS_VALUE;
  uint8_t* e = topSyn();
  if (e && waitsFor(e) != MK_RPAREN && waitsFor(e) != MK_AXIS && waitsFor(e) != MK_LBRACKET) {
    SyntaxState* ss = SavedState(e);
    int st = ss->state, next = -1;
    if (st == SS_FN || st == SS_DERIVED) {
      ss->left = s.right;
      ss->left_mark = s.right_mark;
      next = SS_LEFT;
    } else if (st == SS_OP) {
      ss->lop = s.right;
      ss->lop_mark = s.right_mark;
      next = SS_DERIVED;
    } else if (st == SS_DYOP_ALONE || st == SS_OP_ALONE) {
      ss->lop = s.right;
      ss->lop_mark = s.right_mark;
      next = SS_DERIVED_ALONE;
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
  if ((lead >> 8) == NAME_LABEL) {
    s.cur_kind = kStmtKind;
    return AGAIN;
  }
  if (lead >> 8) {
    if (s.mode == MODE_TARGET) error(MSG_SYNTAX, 2);
    return lineMarks(entry, lead >> 8);
  }
  classify(entry);
  if (s.mode == MODE_TARGET) error(MSG_SYNTAX, 4);
  pm->an.lastmark = MK_ASSIGN;
  if (s.right == -1) error(MSG_VALUE, 2);
  if (s.right > 0 && Blk(RiAddr(pm, s.right))->type == XVRA && *W32(pm->heap.AST, entry) != s.right) {
    // The value of an associated variable is assigned, never the association itself.
    int32_t v = GetAssociatedVariable(pm, s.right, XVRA);
    RiDrop(pm, s.right);
    s.right = v;
  }
  int kind = s.cur_kind;
  int32_t token = s.cur;
  s.cur = 0;
  s.cur_mark = 0;
  switch (kind) {
    case NC_VARIABLE:
    case NC_SESSION_VAR:
      if (entry < kFixedArea) error(MSG_SYNTAX, 2);
      // (A name linked to another table's reads as that name's class.)
      if (EntryClass(pm->heap.AST + entry) == NC_VARIABLE) BindVariable(pm, entry, s.right);
      else if (*W32(pm->heap.AST, entry) != s.right) AssignName(pm, entry, s.right, table());
      break;
    case NC_QUAD_FN: break;
    case NC_RSVD_NAME:
    case NC_LABEL: error(MSG_SYNTAX, 3);
    case NC_SHARED_VAR: SvAssign(pm, token, s.right); break;
    default: error(MSG_SYNTAX, 2);
  }
  StateAfterAssignment(pm, s);
  if (pm->trace & TR_CHECK) Checkws(pm);
  return NEXT;
}

// T∆F and S∆F: reads the trace or stop marks of a defined function, or sets them when assigned.
Step Analyser::lineMarks(int32_t entry, int kind) {
  bool assign = s.state == SS_ASSIGN;
  lookUp(entry);
  int32_t fn = s.cur_kind == NC_FUNCTION || s.cur_kind == NC_OPERATOR ? s.cur : 0;
  s.cur = 0;
  s.cur_mark = 0;
  if (fn <= 0 || Blk(RiAddr(pm, fn))->type != XDFS) error(assign ? MSG_SYNTAX : MSG_VALUE, assign ? 4 : 1);
  uint8_t bit = uint8_t(kind - 1);
  if (!assign) {
    s.cur = FunctionLineMarks(pm, fn, bit, 0);
    s.cur_mark = MK_VALUE;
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
  std::vector<int32_t> names;   // entry offsets, right to left
  std::vector<int> items{0};    // items met per open nesting level
  int32_t off = pm->an.tokoff;  // at the ')'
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
      lookUp(entry);
      int kind = s.cur_kind;
      s.cur = 0;
      s.cur_mark = 0;
      s.cur_kind = kTokenKind + TK_RPAREN;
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
    s.mode = MODE_TARGET;
    s.cur_kind = kTokenKind + TK_RPAREN;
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
    lookUp(entry);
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
  if (!e || waitsFor(e) != MK_LBRACKET) fail(MSG_SYNTAX, 2);
  if (s.cur_mark == MK_VECTOR) fail(MSG_RANK, 0);
  int32_t n = Blk(e)->nelm;
  IndexList idx(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) idx[size_t(n - 1 - k)] = *W32(e, kIndexAt + 4 * k);
  SyntaxState* ss = SavedState(e);
  bool assign = ss->state == SS_ASSIGN && ss->fn_mark == MK_ASSIGN;
  int32_t z = 0;
  if (assign) {
    if (s.cur_mark != MK_NAMED || (tok(pm->an.tokoff) & 15) != TK_NAME) fail(MSG_SYNTAX, 3);
    int32_t entry = wide(pm->an.tokoff + 2);
    if (entry < kFixedArea) error(MSG_NONCE, 0);  // system variables take whole values
    if (ss->right <= 0) error(MSG_VALUE, 2);
    if (EntryClass(RiAddr(pm, table()) + entry) == NC_SHARED_VAR)
      SvIndexedAccess(pm, entry, table(), s.cur, idx, ss->right);
    else IndexAssign(pm, entry, table(), s.cur, idx, ss->right);
  } else if (s.mode == MODE_TARGET && ss->state == SS_START && s.cur_mark == MK_NAMED &&
             (tok(pm->an.tokoff) & 15) == TK_NAME) {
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
  s.cur_mark = MK_VALUE;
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
  s.right_mark = MK_NAMED;
  s.state = SS_VALUE;
  startSelective(pm, entry);
  int32_t z = IndexArray(pm, s.right, idx);
  RiDrop(pm, s.right);
  s.right = z;
  s.right_mark = MK_VALUE;
  pm->an.lastmark = MK_LBRACKET;
  return NEXT;
}

// A function with nothing to its right.
Step Analyser::fnAlone() {
  if (s.cur_mark == MK_ASSIGN) fail(MSG_SYNTAX, 2);
  s.fn = s.cur;
  s.fn_mark = s.cur_mark;
  s.cur = 0;
  s.call_pos = pm->an.tokoff;
  s.state = SS_FN_ALONE;
  return NEXT;
}

[[gnu::always_inline]] inline Step Analyser::smallInt() {
  int v = SmallIntOf(pm, tok(pm->an.tokoff));
  uint8_t* b = v > 1 ? MakeIntegerScalar(pm, v) : AllocScalar(pm, XB);
  if (!b) error(MSG_WS_FULL, 0);
  if (v <= 1) Blk(b)->data()[0] = v ? 0xFF : 0;
  s.cur = Owner(b);
  s.cur_mark = MK_VALUE;
  s.cur_kind = 0;
  s.cur_valence = 0;
  return AGAIN;
}

Step Analyser::constant() {
  int32_t r;
  uint16_t lead = stepOver(&r);
  if ((lead >> 8) == CONST_VALUE_ERROR) error(MSG_VALUE, 1);
  if ((lead >> 8) == CONST_SYNTAX_ERROR) error(MSG_SYNTAX, 2);
  RiTake(pm, r, nullptr);
  s.cur = r;
  s.cur_mark = uint8_t(MK_VALUE + (lead >> 8));  // a vector constant is marked 'z'
  s.cur_kind = 0;
  s.cur_valence = 0;
  return AGAIN;
}

Step Analyser::quad() { return reentry(SessionAction(pm, tok(pm->an.tokoff))); }

// ';' or '[' in states 0 and 1: the end of an index position, or a bracketed list's ';'.
Step Analyser::semiOrLbracket() {
  uint8_t* e = topSyn();
  bool isBracket = s.cur_mark == MK_LBRACKET;
  if (e && waitsFor(e) == MK_AXIS) {
    int32_t v = s.state == SS_VALUE ? s.right : -1;
    int32_t k = Blk(e)->nelm;
    *W32(e, kIndexAt + 4 * k) = v;
    Blk(e)->nelm = k + 1;
    s.right = 0;
    s.right_mark = 0;
    uint8_t mode = isBracket ? SavedState(e)->mode : s.mode;
    ReleaseSyntaxState(pm, &s);
    s.mode = mode;
    if (isBracket) {
      SavedState(e)->cur_mark = MK_LBRACKET;
      s.state = SS_BRACKET;
    }
    return NEXT;
  }
  if (isBracket) fail(MSG_SYNTAX, 2);
  push();
  return NEXT;
}

// ']': the state waits in an element with room for the bracket's index positions.
Step Analyser::rbracket() {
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
  s.mode = MODE_VALUE;
  return NEXT;
}

Step Analyser::rparen() {
  bool assign = s.state == SS_ASSIGN;
  push();
  if (!assign) s.mode = MODE_VALUE;
  return NEXT;
}

// SYNTAX ERROR (5, 2): the item cannot stand here.
Step Analyser::misplaced() { fail(MSG_SYNTAX, 2); }
// SYNTAX ERROR (5, 1): a function or an operator is left without what it applies to.
Step Analyser::unbound() { fail(MSG_SYNTAX, 1); }
Step Analyser::valueAsTarget() { fail(MSG_SYNTAX, 3); }
Step Analyser::never() { error(MSG_SYSTEM_ERROR, 0); }

[[gnu::always_inline]] inline Step Analyser::stmtEnd() {
  uint8_t* e = TopElement(pm);
  if (e && (Blk(e)->type == XSYN || Blk(e)->type == XSPC)) error(MSG_SYNTAX, 2);
  if (pm->an.execflags & XF_RETURN) return DONE;
  return flow(LineEnd(pm));
}

Step Analyser::valueAlone() {
  if (s.mode == MODE_TARGET) {
    // The innermost name of a selective-specification target.
    if (s.cur_mark != MK_NAMED || (tok(pm->an.tokoff) & 15) != TK_NAME) fail(MSG_SYNTAX, 3);
    s.right = s.cur;
    s.right_mark = MK_NAMED;
    s.cur = 0;
    s.cur_mark = 0;
    s.state = SS_VALUE;
    startSelective(pm, wide(pm->an.tokoff + 2));
    if (pm->trace & TR_NAMESPACE) TraceNamespaceSwitch(pm, "SYN1.1815 back from spec ", table(), 0);
    return NEXT;
  }
  shiftRight();
  return NEXT;
}

Step Analyser::fnLeftOfValue() {
  if (s.cur_mark == MK_BRANCH) {
    uint16_t left = tok(pm->an.tokoff - 2);
    bool ok = (left & 15) == TK_STMT || ((left & 15) == TK_NAME && (left >> 8) == NAME_LABEL);
    if (!ok) fail(MSG_SYNTAX, 2);
    if (topSyn()) fail(MSG_SYNTAX, 2);
    s.call_pos = pm->an.tokoff;
    return flow(BranchAction(pm));
  }
  shiftFunction();
  return NEXT;
}

[[gnu::always_inline]] inline Step Analyser::lparenAfterValue() {
  uint8_t* e = TopElement(pm);
  if (!e || (Blk(e)->type != XSYN && Blk(e)->type != XSPC)) fail(MSG_SYNTAX, 2);
  if (waitsFor(e) == MK_ASSIGN) {
    if (Blk(e)->type != XSPC) fail(MSG_SYNTAX, 2);
    endSelective(pm);
    if (pm->trace & TR_NAMESPACE) TraceNamespaceSwitch(pm, "SYN1.2009", table(), 0);
    if (pm->trace & TR_CHECK) Checkws(pm);
    return NEXT;
  }
  // The tokenizer brackets ⎕ and ⍞ input in parentheses of its own.
  if (waitsFor(e) != MK_RPAREN && !(waitsFor(e) == MK_INPUT_CLOSE && s.cur_mark == MK_INPUT_OPEN)) fail(MSG_SYNTAX, 2);
  parenthesisValue();
  return AGAIN;
}

// The state saved at the ')' comes back, with the parenthesised value as its current item.
[[gnu::always_inline]] inline void Analyser::parenthesisValue() {
  int32_t v = s.right;
  s.right = 0;
  s.right_mark = 0;
  popsyn(pm, &s);
  s.cur = v;
  s.cur_mark = MK_VALUE;
  s.cur_kind = 0;
}

Step Analyser::valueLeftOfValue() {
  put(s.strand, s.strand_mark, take(s.cur, s.cur_mark));
  s.state = SS_STRAND;
  return NEXT;
}

Step Analyser::monadicCall() { return afterCall(CallMonadic(pm)); }
Step Analyser::dyadicCall() { return afterCall(CallDyadic(pm)); }

Step Analyser::leftArg() {
  shiftLeft();
  return NEXT;
}

// '(' closing a parenthesised operator: it becomes the current item of the state around it.
Step Analyser::lparenAfterOp() {
  uint8_t* e = TopElement(pm);
  if (!e || Blk(e)->type != XSYN) fail(MSG_SYNTAX, 1);
  if (waitsFor(e) != MK_RPAREN) fail(MSG_SYNTAX, 2);
  if (s.lop_mark) error(MSG_SYSTEM_ERROR, 0);
  // The group must hold the operator and at most its right operand: a value right of it (an
  // operator with no left operand, as in (. 1 2)), or a right operand where the state around
  // the group has a function already, cannot stand. The caret goes under the '(' alone.
  SyntaxState* ss = SavedState(e);
  if (s.right_mark || (s.fn_mark && ss->fn_mark)) {
    s.call_pos = 0;
    fail(MSG_SYNTAX, 1);
  }
  bool dyadic = s.fn_mark != 0 || s.op_mark == MK_DOT;
  if (s.fn_mark) {
    ss->fn = s.fn;
    ss->fn_mark = s.fn_mark;
    s.fn = 0;
    s.fn_mark = 0;
  }
  Slot op = take(s.op, s.op_mark);
  resumeWith(op, uint8_t(op.m == MK_NAMED ? NC_OPERATOR : kTokenKind + TK_OPERATOR), dyadic ? 2 : 1);
  return operatorItem();
}

Step Analyser::valueLeftOfDerived() {
  if (isArrayValue(s.lop, s.lop_mark)) {
    return pushForStrand(s.state == SS_DERIVED ? SS_OP : SS_DYOP_ALONE, &SyntaxState::lop, &SyntaxState::lop_mark);
  }
  if (s.state == SS_DERIVED) return leftArg();
  uint8_t* e = TopElement(pm);
  if (!e) error(MSG_SYNTAX, 2);
  if (Blk(e)->type != XSYN) error(MSG_SYNTAX, 1);
  SyntaxState* ss = SavedState(e);
  if (!(ss->state == SS_OP || ss->state == SS_DYOP_ALONE || ss->state == SS_OP_ALONE) || ss->cur_mark == MK_AXIS) {
    PopRelease(pm);
    error(MSG_SYNTAX, 2);
  }
  PackageDerived(pm);
  e = TopElement(pm);
  ss = SavedState(e);
  int was = ss->state;
  ss->lop = s.fn;
  ss->lop_mark = MK_NAMED;
  s.fn = 0;
  s.fn_mark = 0;
  ss->cur = s.cur;
  ss->cur_mark = s.cur_mark;
  s.cur = 0;
  s.cur_mark = 0;
  popsyn(pm, &s);
  s.cur_kind = 0;
  s.state = was == SS_OP ? SS_DERIVED : SS_DERIVED_ALONE;
  return AGAIN;
}

Step Analyser::valueLeftOfLeft() {
  return pushForStrand(s.op_mark ? SS_DERIVED : SS_FN, &SyntaxState::left, &SyntaxState::left_mark);
}

// '(' closing a parenthesised function.
Step Analyser::lparenAfterFn() {
  uint8_t* e = TopElement(pm);
  if (!e || Blk(e)->type != XSYN || waitsFor(e) != MK_RPAREN) fail(MSG_SYNTAX, 2);
  resumeWith(take(s.fn, s.fn_mark), NC_FUNCTION, 2);
  return AGAIN;
}

Step Analyser::fnAtStart() {
  uint8_t* e = TopElement(pm);
  // A bare → leaves the most recent suspension.
  if (s.fn_mark == MK_BRANCH && s.state == SS_FN_ALONE && !s.right_mark && !(e && Blk(e)->type == XSYN)) {
    uint16_t left = tok(pm->an.tokoff);
    bool atStart = (left & 15) == TK_STMT || ((left & 15) == TK_NAME && (left >> 8) == NAME_LABEL);
    if (atStart) return flow(EscapeAction(pm));
  }
  bool packaged = s.fn_mark == MK_NAMED && s.fn > 0 && Blk(RiAddr(pm, s.fn))->type == XDFD;
  if (packaged) {
    if (e && Blk(e)->type == XSYN && (waitsFor(e) == MK_AXIS || waitsFor(e) == MK_SEMI)) fail(MSG_SYNTAX, 2);
    fail(MSG_SYNTAX, 1);
  }
  if (e && (Blk(e)->type == XSYN || Blk(e)->type == XSPC)) fail(MSG_SYNTAX, 2);
  fail(MSG_SYNTAX, 1);
}

Step Analyser::operandOfLoneOp() {
  if (s.cur_mark == MK_ASSIGN) fail(MSG_SYNTAX, 2);
  s.lop = s.cur;
  s.lop_mark = s.cur_mark;
  s.cur = 0;
  s.cur_mark = 0;
  s.call_pos = pm->an.tokoff;
  s.state = SS_DERIVED_ALONE;
  return NEXT;
}

Step Analyser::derivedEnds() {
  PackageDerived(pm);
  uint8_t* e = topSyn();
  if (e) {
    SyntaxState* ss = SavedState(e);
    if (waitsFor(e) == MK_RPAREN && s.cur_mark != MK_LPAREN) fail(MSG_SYNTAX, 2);
    if (ss->state == SS_OP || ss->state == SS_DYOP_ALONE || ss->state == SS_OP_ALONE) {
      bool paren = waitsFor(e) == MK_RPAREN;
      int was = ss->state;
      ss->lop = s.fn;
      ss->lop_mark = MK_NAMED;
      s.fn = 0;
      s.fn_mark = 0;
      ss->cur = s.cur;
      ss->cur_kind = s.cur_kind;
      ss->cur_valence = s.cur_valence;
      ss->cur_mark = s.cur_mark;
      s.cur = 0;
      s.cur_mark = 0;
      popsyn(pm, &s);
      s.state = was == SS_OP ? SS_DERIVED : SS_DERIVED_ALONE;
      s.call_pos = pm->an.tokoff;
      return paren ? NEXT : AGAIN;
    }
  }
  s.state = SS_FN_ALONE;
  return AGAIN;
}

Step Analyser::strandMore() {
  if (s.strand == -1) error(MSG_VALUE, 1);
  buildStrand();
  put(s.strand, s.strand_mark, take(s.cur, s.cur_mark));
  s.state = SS_STRAND;
  return NEXT;
}

Step Analyser::badTarget() {
  if (s.cur_mark < 32) fail(MSG_DOMAIN, 0);
  if (s.cur_mark == MK_JOT) fail(MSG_SYNTAX, 4);
  fail(MSG_SYNTAX, 2);
}

Step Analyser::quadAssign() {
  if (s.mode == MODE_TARGET) error(MSG_SYNTAX, 4);
  int rc = SessionAction(pm, tok(pm->an.tokoff));
  s.fn = 0;
  s.fn_mark = 0;
  s.state = SS_VALUE;
  pm->an.lastmark = MK_ASSIGN;
  return reentry(rc);
}

Step Analyser::assignParen() {
  if (s.mode == MODE_TARGET) return rparen();
  return vectorAssign();
}

// The handler of every action; a handler is entered as a plain function, its body inlined.
using Handler = Step (*)(Analyser&);
template <Step (Analyser::*F)()>
Step handle(Analyser& a) {
  return (a.*F)();
}

struct Handlers {
  Handler of[kSynActions]{};
  bool given[kSynActions]{};
  constexpr void put(std::initializer_list<SynAction> actions, Handler h) {
    for (SynAction a : actions) {
      of[a] = h;
      given[a] = true;
    }
  }
  constexpr Handlers() {
    using A = Analyser;
    put({AC_FN_ALONE}, handle<&A::fnAlone>);
    put({AC_OPERATOR}, handle<&A::operatorItem>);
    put({AC_NAME}, handle<&A::readName>);
    put({AC_SMALLINT}, handle<&A::smallInt>);
    put({AC_CONST}, handle<&A::constant>);
    put({AC_QUAD, AC_QUAD_LEFT_OF_VALUE, AC_QUAD_LEFT_OF_DERIVED}, handle<&A::quad>);
    put({AC_SEMI_OR_LBRACKET}, handle<&A::semiOrLbracket>);
    put({AC_RBRACKET}, handle<&A::rbracket>);
    put({AC_RPAREN}, handle<&A::rparen>);
    put({AC_NEVER}, handle<&A::never>);
    put({AC_LPAREN_EMPTY, AC_RBRACKET_LEFT_OF_FN, AC_RBRACKET_AFTER_BRACKET, AC_BRACKET_AT_START, AC_ASSIGN_AT_START},
        handle<&A::misplaced>);
    put({AC_COMMENT_AT_START, AC_COMMENT_AFTER_FN, AC_COMMENT_AFTER_OP, AC_COMMENT_AFTER_LEFT,
         AC_COMMENT_AFTER_FN_ALONE, AC_COMMENT_AFTER_LONE_OP, AC_COMMENT_AFTER_DERIVED, AC_COMMENT_AFTER_BRACKET,
         AC_COMMENT_IN_STRAND, AC_COMMENT_AS_TARGET},
        handle<&A::misplaced>);
    put({AC_SEMI_AFTER_OP, AC_LBRACKET_AFTER_FN, AC_OP_AT_START, AC_FN_LEFT_OF_FN, AC_SMALLINT_LEFT_OF_FN,
         AC_CONST_LEFT_OF_FN, AC_SEMI_LEFT_OF_FN, AC_NO_RIGHT_ARG},
        handle<&A::unbound>);
    put({AC_STMT_END}, handle<&A::stmtEnd>);
    put({AC_VALUE_ALONE}, handle<&A::valueAlone>);
    put({AC_FN_LEFT_OF_VALUE}, handle<&A::fnLeftOfValue>);
    put({AC_LPAREN_AFTER_VALUE}, handle<&A::lparenAfterValue>);
    put({AC_VALUE_LEFT_OF_VALUE}, handle<&A::valueLeftOfValue>);
    put({AC_MONADIC_CALL, AC_MONADIC_CALL_AT_START}, handle<&A::monadicCall>);
    put({AC_DYADIC_CALL}, handle<&A::dyadicCall>);
    put({AC_LEFT_ARG}, handle<&A::leftArg>);
    put({AC_MONADIC_OPERAND}, handle<&A::monadicOperand>);
    put({AC_LPAREN_AFTER_OP}, handle<&A::lparenAfterOp>);
    put({AC_VALUE_LEFT_OF_DERIVED}, handle<&A::valueLeftOfDerived>);
    put({AC_VALUE_LEFT_OF_LEFT}, handle<&A::valueLeftOfLeft>);
    put({AC_LPAREN_AFTER_FN}, handle<&A::lparenAfterFn>);
    put({AC_FN_AT_START}, handle<&A::fnAtStart>);
    put({AC_OPERAND_OF_LONE_OP}, handle<&A::operandOfLoneOp>);
    put({AC_DERIVED_ENDS}, handle<&A::derivedEnds>);
    put({AC_AXIS}, handle<&A::axis>);
    put({AC_INDEX}, handle<&A::indexing>);
    put({AC_STRAND_ENDS}, handle<&A::endStrand>);
    put({AC_STRAND_MORE}, handle<&A::strandMore>);
    put({AC_BAD_TARGET}, handle<&A::badTarget>);
    put({AC_ASSIGN_NAME}, handle<&A::assignName>);
    put({AC_QUAD_ASSIGN}, handle<&A::quadAssign>);
    put({AC_ASSIGN_PAREN}, handle<&A::assignParen>);
    put({AC_VALUE_AS_TARGET}, handle<&A::valueAsTarget>);
  }
  constexpr bool complete() const {
    for (bool g : given)
      if (!g) return false;
    return true;
  }
};
constexpr Handlers kHandlers;
static_assert(kHandlers.complete(), "every action has a handler");

Step Analyser::run(int action) { return kHandlers.of[action](*this); }

}  // namespace

int SyntaxAction(int state, int kind) { return unsigned(kind) > 255 ? -1 : actionOf(state, kind); }

void SyntaxFail(PMR* pm, int msg, int detail) {
  SyntaxState& s = *pm->syn;
  if (s.cur > 0 && CountedMark(s.cur_mark)) RiDrop(pm, s.cur);
  s.cur = 0;
  s.cur_mark = 0;
  SignalError(pm, msg, detail);
}

void PackageDerived(PMR* pm) {
  SyntaxState& s = *pm->syn;
  int32_t table = Owner(pm->heap.AST);
  uint8_t* d = GETSPACE(pm, kDerivedBytes);
  if (!d) SignalError(pm, MSG_WS_FULL, 0);
  Blk(d)->nelm = s.fn;
  Blk(d)->type = XDFD;
  Blk(d)->rank = s.fn_mark;
  Blk(d)->flag1 = s.lop_mark;
  Blk(d)->flag2 = s.op_mark;
  DerivedLop(d) = s.lop;
  DerivedOp(d) = s.op;
  DerivedTable(d) = table;
  *W32(d, kDerivedSpareAt) = 0;
  RiTake(pm, table, nullptr);
  s.fn = Owner(d);
  s.fn_mark = MK_NAMED;
  s.lop = s.op = 0;
  s.lop_mark = s.op_mark = 0;
  pm->heap.tempmark = pm->heap.ALM;
}

void SyntaxTraceEntry(PMR* pm) {
  SyntaxState& s = *pm->syn;
  uint32_t value = uint32_t(s.cur);
  uint8_t* l = RiAddr(pm, pm->an.lineri);
  if (s.cur_kind == kTokenKind + TK_NAME) {
    int32_t entry = TokenValue(l + pm->an.tokoff - 4);
    value = uint32_t(entry >= kFixedArea ? *W32(pm->heap.AST, entry) : entry);
  } else if (s.cur_kind == kTokenKind + TK_CONST) {
    value = uint32_t(TokenValue(l + pm->an.tokoff - 4));
  } else if (s.cur_kind == kTokenKind + TK_SMALLINT) {
    value = uint32_t((l[pm->an.tokoff] | l[pm->an.tokoff + 1] << 8) >> 4);
  }
  char buf[128];
  int n = snprintf(buf, sizeof buf, "%c %2u %2u %08X%c   %08X%c%08X%c%08X%c%08X%c%08X%c\r", s.mode, s.state, s.cur_kind,
                   value, s.cur_mark, uint32_t(s.left), s.left_mark, uint32_t(s.lop), s.lop_mark, uint32_t(s.op),
                   s.op_mark, uint32_t(s.fn), s.fn_mark, uint32_t(s.right), s.right_mark);
  PutDiagnosticText(pm, 13, n, reinterpret_cast<const uint8_t*>(buf));
}

// The step's switch runs once per item with a target that changes from item to item: compare
// chains are predicted from the items before, where one table jump is not.
#if defined(__GNUC__) && !defined(__clang__)
[[gnu::optimize("no-jump-tables")]]
#endif
int SyntaxExecute(PMR* pm) {
  SyntaxState& s = *pm->syn;
  Analyser a{pm, s};
  bool read = true;
  while (true) {
    if (pm->an.lineri <= 0) return 0;
    pm->heap.tempmark = pm->heap.ALM;
    pm->heap.pending = nullptr;
    // The shifts, name reads and short reductions below change neither the line nor the table
    // nor the stack: the step after them starts here, with the line, its address and the marks
    // as they are.
    uint8_t* l = a.line();
    const auto* cells = pm->trace & TR_SYNTAX ? kTracedCells.cell : kCells.cell;
    int32_t table = Owner(pm->heap.AST);
    int32_t depth = pm->heap.stacktop;
    Step st = NEXT;
    int code = -1;
    // The shift that the item in hand takes next, most often, done without a second pass
    // through the switch below (a traced step goes that way: its state is shown first).
    auto shifted = [&]() __attribute__((always_inline)) {
      int next = cells[s.state][s.cur_kind];
      if (next == AC_LEFT_ARG) a.shiftLeft();
      else if (next == AC_FN_LEFT_OF_VALUE && s.cur_mark != MK_BRANCH) a.shiftFunction();
      else if (next == AC_VALUE_ALONE && s.mode != MODE_TARGET) a.shiftRight();
      else return false;
      return true;
    };
    // What the loop's head does before a step, for a step that changed the stack or the table
    // but not the line.
    auto restart = [&]() __attribute__((always_inline)) {
      pm->heap.tempmark = pm->heap.ALM;
      pm->heap.pending = nullptr;
      l = a.line();
      table = Owner(pm->heap.AST);
      depth = pm->heap.stacktop;
    };
    // A dyadic call: one-element integers are reduced here, and with no operator's loop below
    // and no check to run the next item is read from the same line in the same table (true).
    // Otherwise st is the step the call took (false).
    auto callDyadic = [&]() __attribute__((always_inline)) {
      if ((pm->trace & TR_CHECK) || !DyadicIntegerStep(pm)) {
        st = a.dyadicCall();
        return false;
      }
      // (The step may have allocated, and so moved the stack's elements.)
      uint8_t* top = TopElement(pm);
      if (IsOperatorState(top)) [[unlikely]] {
        // The value is an operand's: it goes back to the operator, as after any call.
        st = a.operandsReturned(top);
        return false;
      }
      st = a.reduced(top);
      if (st != AGAIN) return false;
      pm->heap.pending = nullptr;
      l = a.line();
      read = shifted();
      return true;
    };
    try {
      // Each pass takes one item. The frequent actions are run from this switch, without the
      // handler table; a case that reads on continues the loop, every other leaves the loop
      // with st, the step its handler took.
      while (true) {
        if (read) {
          int32_t off = pm->an.tokoff -= 2;
          uint16_t w = uint16_t(l[off] | l[off + 1] << 8);
          s.cur = 0;
          s.cur_valence = 2;
          s.cur_mark = uint8_t(w >> 8);
          s.cur_kind = uint8_t((w & 15) + kTokenKind);
        }
        // The cell read directly: kNoAction marks a kind without a column.
        int action = s.state >= kSynStates ? kNoAction : cells[s.state][s.cur_kind];
        if (action == kTracedStep) {
          SyntaxTraceEntry(pm);
          l = a.line();
          action = kCells.cell[s.state][s.cur_kind];
        }
        read = true;
        switch (action) {
          case AC_VALUE_ALONE:
            if (s.mode == MODE_TARGET) {
              st = a.valueAlone();
              break;
            }
            a.shiftRight();
            continue;
          case AC_FN_LEFT_OF_VALUE:
            if (s.cur_mark == MK_BRANCH) {
              st = a.fnLeftOfValue();
              break;
            }
            a.shiftFunction();
            continue;
          case AC_LEFT_ARG: a.shiftLeft(); continue;
          case AC_NAME: {
            int32_t off = pm->an.tokoff - 6;
            if (l[off + 1] == NAME_LABEL) {
              // A line's label stands for the statement's start.
              pm->an.tokoff = off;
              s.cur_kind = kStmtKind;
              read = false;
              continue;
            }
            if (!a.quickName(l, off)) {
              st = a.readName();
              break;
            }
            // A function between two values: its call next, without a second pass through the switch.
            if (s.cur_kind == NC_FUNCTION && cells[s.state][NC_FUNCTION] == AC_DYADIC_CALL) {
              if (callDyadic()) continue;
              break;
            }
            read = shifted();
            continue;
          }
          case AC_DYADIC_CALL:
            if (callDyadic()) continue;
            break;
          case AC_MONADIC_CALL:
          case AC_MONADIC_CALL_AT_START: st = a.monadicCall(); break;
          case AC_SMALLINT:
            // The constant's block is the state's now, no temporary; making it may have moved the line.
            a.smallInt();
            pm->heap.tempmark = pm->heap.ALM;
            pm->heap.pending = nullptr;
            l = a.line();
            read = shifted();
            continue;
          case AC_RPAREN:
            a.rparen();
            restart();
            continue;
          case AC_LPAREN_AFTER_VALUE:
            // Most often a parenthesised value is complete: the state saved at its ')' comes
            // back with the value as its current item.
            st = a.lparenAfterValue();
            restart();
            read = st == NEXT || shifted();
            continue;
          case AC_ASSIGN_NAME: st = a.quickAssign(l) ? NEXT : a.assignName(); break;
          case AC_STMT_END: st = a.stmtEnd(); break;
          default:
            if (action == kNoAction) SignalError(pm, MSG_SYSTEM_ERROR, 0);
            st = a.run(action);
            break;
        }
        break;
      }
    } catch (const ResumeSignal& e) {
      // An error caught by ⎕EA, ⎕EC or ⎕ input goes on in the catching line.
      code = e.resume;
    }
    // A reentry can itself end in a reentry (an error in ⎕ input restarts the input).
    while (code >= 0) {
      int c = code;
      code = -1;
      try {
        st = a.reentry(c);
      } catch (const ResumeSignal& e) {
        code = e.resume;
      }
    }
    // A step that followed names into another symbol table ends in the one it began with; a
    // call or return of a function of another table switched on purpose (its frame restores it).
    if (pm->an.lineri > 0 && Owner(pm->heap.AST) != table && pm->heap.stacktop == depth)
      pm->heap.AST = RiAddr(pm, table);
    if (st == DONE) return 0;
    read = st == NEXT;
  }
}

}  // namespace kalo
