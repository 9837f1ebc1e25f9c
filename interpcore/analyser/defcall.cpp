// Calls of defined functions and operators, their exit, the execute contexts and the cutting
// back of the execution stack.
#include "defcall.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/sessioncalls.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/sysvarcache.h"
#include "../base/sessionstate.h"
#include "../base/errorstate.h"
#include "../base/displaystate.h"
#include "showcalls.h"
#include "../heap/arrayview.h"
#include "../heap/assocsvc.h"
#include "../heap/blockfit.h"
#include "../heap/descriptor.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "dispatch.h"
#include "quadio.h"
#include "quickline.h"
#include "statement.h"
#include "stoptrace.h"
#include "xstack.h"
#include "livestate.h"

namespace kalo {

namespace {

enum : uint8_t { XQ_EXECUTE = 1, XQ_EA = 2, XQ_EC = 6, XQ_OUTSIDE_FN = 0x80 };

uint8_t* fnObject(PMR* pm, uint8_t* frame) { return RiAddr(pm, *W32(frame, kFrFn)); }

// The symbol table a function object names as its own when it is not the active one (a function
// of a namespace), else 0.
int32_t ownTable(PMR* pm, uint8_t* f) {
  int32_t t = *W32(f, kFnTable);
  if (t <= 0 || t == Owner(pm->heap.AST)) return 0;
  uint8_t* b = ObjectByRI(pm, t);
  return b && Blk(b)->type == XST ? t : 0;
}

// A frame that switched tables keeps the caller's (uncounted: a frame below or the global table
// holds it) in the spare slot past its locals, clear of the ⎕EM words at its end.
int callerTableAt(uint8_t* frame) { return int(Blk(frame)->size) - 16; }

// After its locals are restored: the table of the caller of a frame that switched tables.
void leaveTable(PMR* pm, uint8_t* frame) {
  if (*W32(frame, kTableAt) <= 0) return;
  int32_t caller = *W32(frame, callerTableAt(frame));
  uint8_t* t = ObjectByRI(pm, caller);
  if (!t || Blk(t)->type != XST) t = RiAddr(pm, 1);
  pm->heap.AST = t;
}

// The flags of a name localised in table: in a namespace's, what it is bound to belongs to this
// workspace (the values the check counts and the namespace's release drops).
inline uint8_t localFlags(const uint8_t* table) { return IsNamespaceFlagged(table) ? kSeImageBits : 0; }

// Saves a name into the frame fr (on top) and clears it (system variables keep their class;
// ⎕PW, ⎕NLT and ⎕TZ keep their values too).
void localise(PMR* pm, uint8_t* fr, int32_t entry) {
  int32_t k = *W32(fr, kFrLocals);
  uint8_t* e = pm->heap.AST + entry;
  uint8_t* slot = FrameLocal(fr, k);
  LocalValue(slot) = EntryValue(e);
  LocalEntry(slot) = entry;
  LocalClass(slot) = EntryClass(e);
  LocalFlags(slot) = EntryFlags(e);
  slot[kLocalFlagsAt + 1] = slot[kLocalFlagsAt + 2] = 0;
  *W32(fr, kFrLocals) = k + 1;
  EntryFlags(e) = localFlags(pm->heap.AST);
  if (entry >= kFirstNameEntry) {
    EntryValue(e) = 0;
    EntryClass(e) = NC_VARIABLE;
    return;
  }
  bool keep = entry == SV_PW || entry == SV_NLT || (entry == SV_TZ && EntryValue(e) > 0);
  if (keep) {
    if (EntryValue(e) > 0) RiTake(pm, EntryValue(e), nullptr);
    return;
  }
  EntryValue(e) = 0;
}
void localise(PMR* pm, int32_t entry) { localise(pm, TopElement(pm), entry); }

// localise for slot i of the frame fr on top (the frame's count of saved names is i), inline for
// the common name; returns the name's entry in table.
[[gnu::always_inline]] inline uint8_t* saveName(PMR* pm, uint8_t* fr, uint8_t* table, int32_t i, int32_t entry) {
  uint8_t* e = table + entry;
  if (entry < kFirstNameEntry) [[unlikely]] {
    localise(pm, fr, entry);
    return e;
  }
  uint8_t* slot = FrameLocal(fr, i);
  LocalValue(slot) = EntryValue(e);
  LocalEntry(slot) = entry;
  LocalClass(slot) = EntryClass(e);
  LocalFlags(slot) = EntryFlags(e);
  slot[kLocalFlagsAt + 1] = slot[kLocalFlagsAt + 2] = 0;
  *W32(fr, kFrLocals) = i + 1;
  EntryFlags(e) = localFlags(table);
  EntryValue(e) = 0;
  EntryClass(e) = NC_VARIABLE;
  return e;
}

[[gnu::always_inline]] inline void bindArgument(PMR* pm, uint8_t* e, int32_t v) {
  if (v > 0) RiTake(pm, v, nullptr);
  EntryValue(e) = v;
  EntryClass(e) = NC_VARIABLE;
}

void bindValue(PMR* pm, int32_t entry, int32_t v, uint8_t cls) {
  if (v > 0) RiTake(pm, v, nullptr);
  uint8_t* e = pm->heap.AST + entry;
  EntryValue(e) = v;
  EntryClass(e) = cls;
}

// An operand: a primitive is wrapped as a derived-function object carrying its character.
void bindOperand(PMR* pm, int32_t entry, int32_t v, uint8_t mark) {
  localise(pm, entry);
  if (ValueMark(mark) && v > 0) {
    uint8_t t = Blk(RiAddr(pm, v))->type;
    bindValue(pm, entry, v,
              t < 64                                         ? NC_VARIABLE
              : t == XDFS && (Blk(RiAddr(pm, v))->flag1 & 8) ? NC_OPERATOR
                                                             : NC_FUNCTION);
    return;
  }
  int32_t table = Owner(pm->heap.AST);
  uint8_t* d = GETSPACE(pm, 32);
  if (!d) SignalError(pm, MSG_WS_FULL, 0);
  memset(d + kDerivedFnAt, 0, kDerivedBytes - kDerivedFnAt);
  Blk(d)->nelm = (v > 0 && mark == ']') ? v : 0;
  if (v > 0 && mark == ']') RiTake(pm, v, nullptr);
  Blk(d)->type = XDFD;
  Blk(d)->rank = mark;
  DerivedTable(d) = table;
  RiTake(pm, table, nullptr);
  int32_t w = Owner(d);
  bindValue(pm, entry, w, NC_FUNCTION);
  RiDrop(pm, w);
  // The name holds it now, and an error's restore of the locals releases it: WS FULL binding
  // the next operand must not free it as a temporary too.
  pm->heap.tempmark = pm->heap.ALM;
}

// RestoreLocals, inline on a function's exit; the frame's address after it. before() runs
// ahead of anything that may signal an error or run other code.
template <typename Before>
[[gnu::always_inline]] inline uint8_t* restoreLocals(PMR* pm, uint8_t* frame, Before&& before) {
  int32_t fri = Owner(frame);
  // The locals of a function that switched tables are names of its own table.
  int32_t own = *W32(frame, kTableAt);
  uint8_t* table = own > 0 ? RiAddr(pm, own) : pm->heap.AST;
  for (int32_t k = *W32(frame, kFrLocals) - 1; k >= 0; --k) {
    uint8_t* slot = FrameLocal(frame, k);
    int32_t entry = LocalEntry(slot);
    int32_t saved = LocalValue(slot);
    uint8_t cls = LocalClass(slot), flags = LocalFlags(slot);
    *W32(frame, kFrLocals) = k;
    uint8_t* e = table + entry;
    int32_t cur = EntryValue(e);
    bool shared = EntryClass(e) == NC_SHARED_VAR;
    EntryValue(e) = saved;
    EntryClass(e) = cls;
    EntryFlags(e) = flags;
    // A value another holder keeps loses a count; a release may run a processor's or a shared
    // variable's code, after which the frame and the table are found again.
    bool moved = false;
    if (shared) [[unlikely]] {
      before();
      SvRetractName(pm, cur);
      moved = true;
    } else if (cur > 0) {
      RiEntry* re = cur < pm->heap.AREFS ? RiEnt(pm, cur) : nullptr;
      if (re && re->count > 1) {
        --re->count;
      } else if (re && RiDropSimple(pm, cur, re)) {
        // A simple array freed: nothing ran, nothing moved.
      } else {
        before();
        RiDropSlow(pm, cur);
        moved = true;
      }
    }
    if (entry == SV_PW) [[unlikely]] {
      before();
      int32_t pw = GetPrintWidth(pm);
      pm->sv->pw = int16_t(pw);
      moved = true;
    }
    if (moved) {
      frame = RiAddr(pm, fri);
      table = own > 0 ? RiAddr(pm, own) : pm->heap.AST;
    }
  }
  return frame;
}

// Each slot is cleared before its drop, so that the state never names a dropped reference.
[[gnu::always_inline]] inline void dropSlot(PMR* pm, int32_t& v, uint8_t& m) {
  int32_t x = v;
  uint8_t k = m;
  v = 0;
  m = 0;
  if (x > 0 && CountedMark(k)) RiDrop(pm, x);
}

// Makes the caller's line current again from a frame or execute element; returns its saved state
// (whose references the caller now owns).
SyntaxState resumeCaller(PMR* pm, uint8_t* e) {
  if (pm->an.lineri > 0) RiDrop(pm, pm->an.lineri);
  e = TopElement(pm);
  pm->an.lineri = *W32(e, kFrLine);
  *W32(e, kFrLine) = 0;
  pm->an.tokoff = *W32(e, kFrTokoff);
  pm->an.stmtstart = *W32(e, kFrStmt);
  SyntaxState cs;
  memcpy(&cs, SavedState(e), sizeof cs);
  memset(SavedState(e), 0, sizeof cs);
  if (e[Blk(e)->type == XXQ ? kXqFlags : kFrFlags] & XQ_OUTSIDE_FN) pm->an.execflags &= uint8_t(~XF_DEFLINE);
  else pm->an.execflags |= XF_DEFLINE;
  return cs;
}

void popElement(PMR* pm) {
  uint8_t* e = TopElement(pm);
  uint8_t type = Blk(e)->type;
  if (type == XXFN) {
    RestoreLocals(pm, e);
    leaveTable(pm, TopElement(pm));
    ReleaseSyntaxState(pm, pm->syn);
    SyntaxState cs = resumeCaller(pm, e);
    *pm->syn = cs;
    StatementResumed();
  } else if (type == XXQ) {
    ReleaseSyntaxState(pm, pm->syn);
    SyntaxState cs = resumeCaller(pm, e);
    *pm->syn = cs;
    StatementResumed();
  } else if (IsOperatorState(e)) {
    // The operator's statement becomes the live state again, as the operand call goes.
    ReleaseSyntaxState(pm, pm->syn);
    memcpy(pm->syn, SavedState(e), sizeof *pm->syn);
    memset(SavedState(e), 0, sizeof *pm->syn);
    StatementResumed();
    int32_t table = *W32(e, kTableAt);
    if (table > 0 && table < pm->heap.AREFS) pm->heap.AST = RiAddr(pm, table);
  } else if (type == XERR) {
    if (pm->an.lineri > 0) RiDrop(pm, pm->an.lineri);
    pm->an.lineri = *W32(e, kErLine);
    *W32(e, kErLine) = 0;
    pm->an.tokoff = *W32(e, kErTokoff);
  }
  PopRelease(pm);
}

// Starts line n of the function whose frame is on top: FLOW_READ. A line outside it leaves the
// function: the re-entry code its caller goes on with.
int startLine(PMR* pm, int32_t n);

// Pops the frame fr on top, of the function f; its result (or none) goes to the caller's state.
// held is the line reference counted for the run of lines that ends here (0 for none), and
// settle() makes the current line the counted one (held then names it) before anything that may
// signal an error. Returns the re-entry code: RE_DEFINED with the result in cur (a niladic call),
// else RE_REDUCED with it in right.
template <typename Settle>
[[gnu::always_inline]] inline int leaveFunction(PMR* pm, uint8_t* fr, uint8_t* f, const int32_t& held,
                                                Settle&& settle) {
  uint8_t form = Blk(f)->flag1;
  int32_t result = -1;
  bool badResult = false;
  if (form & 1) {
    // The result's name is the first the call saved.
    int32_t entry = *W32(fr, kFrLocals) > 0 ? *W32(fr, kFrLocal0 + 4) : *W32(RiAddr(pm, *W32(f, kFnLocals)), 16);
    uint8_t* e = pm->heap.AST + entry;
    int32_t v = EntryValue(e);
    if (v > 0) {
      if (EntryClass(e) == NC_VARIABLE) {
        result = v;
        EntryValue(e) = 0;
      } else {
        badResult = true;
      }
    }
  }
  uint8_t valence = fr[kFrValence];
  fr = restoreLocals(pm, fr, settle);
  if (*W32(fr, kTableAt) > 0) leaveTable(pm, fr);
  // The live state is replaced by the caller's below: only references it still holds need going.
  SyntaxState& s = *pm->syn;
  if (!SyntaxStateEmpty(s)) [[unlikely]] {
    settle();
    ReleaseSyntaxState(pm, &s);
  }
  // The caller's line and state come back and the frame goes. A frame only the stack holds is
  // freed at once: its state has moved out, so only its table, function and ⎕EM are released.
  if (held > 0) RiDrop(pm, held);
  int32_t r = StackSlot(pm, pm->heap.stacktop);
  RiEntry* re = RiEnt(pm, r);
  fr = pm->heap.AM + re->off;
  pm->an.lineri = *W32(fr, kFrLine);
  pm->an.tokoff = *W32(fr, kFrTokoff);
  pm->an.stmtstart = *W32(fr, kFrStmt);
  if (fr[kFrFlags] & XQ_OUTSIDE_FN) pm->an.execflags &= uint8_t(~XF_DEFLINE);
  else pm->an.execflags |= XF_DEFLINE;
  memcpy(&s, SavedState(fr), sizeof s);
  if (re->count == 1 && Blk(fr)->owner == r) [[likely]] {
    int32_t table = *W32(fr, kTableAt), fn = *W32(fr, kFrFn), em = *W32(fr, EventWordsAt(Blk(fr)->size) + kEvEmAt);
    Blk(fr)->type = XB;  // nothing left to walk
    --pm->heap.stacktop;
    StackShrunk(pm);
    pm->heap.codeptr = nullptr;
    // The frame holds nothing now: freed as the drop of a simple array frees it.
    if (!RiDropSimple(pm, r, re)) RiDropSlow(pm, r);
    if (table > 0) RiDrop(pm, table);
    if (fn > 0) RiDrop(pm, fn);
    if (em > 0) RiDrop(pm, em);
    if (result > 0) SettleOnFreed(pm, fr, result);
  } else {
    *W32(fr, kFrLine) = 0;
    memset(SavedState(fr), 0, sizeof s);
    PopRelease(pm);
  }
  pm->an.lastmark = 'x';
  if (valence == 0) {
    s.cur = result > 0 ? result : 0;
    s.cur_mark = result > 0 ? 'y' : 0;
    s.cur_kind = 0;
    if (badResult) SignalError(pm, MSG_SYNTAX, 3);
    return RE_DEFINED;
  }
  // The call's function and arguments go.
  if ((s.left | s.lop | s.op) != 0) {
    dropSlot(pm, s.left, s.left_mark);
    dropSlot(pm, s.lop, s.lop_mark);
    dropSlot(pm, s.op, s.op_mark);
  } else {
    s.left_mark = s.lop_mark = s.op_mark = 0;
  }
  dropSlot(pm, s.fn, s.fn_mark);
  dropSlot(pm, s.right, s.right_mark);
  s.right = result;
  s.right_mark = 'y';
  if (badResult) SignalError(pm, MSG_SYNTAX, 3);
  return RE_REDUCED;
}

int startLine(PMR* pm, int32_t n) {
  // The current line's reference is counted once the run of lines started here ends: the lines
  // between are held by the running function, and nothing in a run of quick lines looks at
  // counts, so only the line held as the run began and the one it ends on are taken and dropped.
  int32_t held = pm->an.lineri;
  auto settle = [&] {
    if (pm->an.lineri == held) return;
    RiTake(pm, pm->an.lineri, nullptr);
    if (held > 0) RiDrop(pm, held);
    held = pm->an.lineri;
  };
  // The frame (on top, as every caller makes sure) and the function stay where they are unless
  // the heap is compacted.
  uint8_t* fr = RiAddr(pm, StackSlot(pm, pm->heap.stacktop));
  uint8_t* f = fnObject(pm, fr);
  uint32_t compactions = pm->heap.gcount;
  int32_t prev = *W32(fr, kFrLineNo);
  // What sends every line start to the analyser is looked at once: nothing a quick line runs
  // changes it. The terminal's flags (set by signal handlers) and the line's marks are looked at
  // for each line.
  static const std::atomic<uint8_t> noFlags{0};
  const std::atomic<uint8_t>& termFlags = pm->pt ? pm->pt->flags : noFlags;
  bool resumed = pm->an.execflags & XF_IMMBRANCH;
  bool slowStarts = resumed | (pm->trace != 0) | (pm->sess->linetiming != 0);
  for (bool newRun = true;; newRun = false) {
    // A line starts with no temporaries, as every analyser step does: what the call bound (the
    // label values above all) belongs to names now, and a stop or interrupt at this line start,
    // reached by the quick reader's branch without an analyser step, must not free it.
    pm->heap.tempmark = pm->heap.ALM;
    if (compactions != pm->heap.gcount) {
      fr = RiAddr(pm, StackSlot(pm, pm->heap.stacktop));
      f = fnObject(pm, fr);
      compactions = pm->heap.gcount;
    }
    if (n < 1 || n > Blk(f)->nelm) return leaveFunction(pm, fr, f, held, settle);
    *W32(fr, kFrLineNo) = n;
    int32_t line = *W32(f, kFnLines + 4 * (n - 1));
    pm->an.lineri = line;
    pm->an.execflags |= XF_DEFLINE;
    uint8_t* lb = RiAddr(pm, line);
    uint8_t marks = Blk(lb)->rank;
    // Most lines start with no interrupt, attention, stop or trace mark or resumed branch to look
    // at, and no line timing.
    if (slowStarts || (marks & (LM_STOP | LM_TRACE)) || (termFlags & (SF_INTERRUPT | SF_ATTENTION))) [[unlikely]] {
      settle();
      if (resumed || (termFlags & (SF_INTERRUPT | SF_ATTENTION)) || (marks & LM_STOP)) {
        StartFunctionLine(pm, n, prev);
        return FLOW_READ;
      }
      // A traced line shows its statements' ends, and line timing charges each line as it ends,
      // which only the analyser does.
      NextStatement(pm, 14);
      return FLOW_READ;
    }
    // Statements the quick reader runs go by here; the first it leaves is the analyser's.
    int32_t target = 0;
    int rc = QuickLine(pm, lb, &target, newRun);
    if (rc == QS_NONE) {
      settle();
      return FLOW_READ;
    }
    prev = n;
    n = rc == QS_BRANCH ? target : n + 1;
  }
}

// The block of a label entry e holds for the given line, or 0.
[[gnu::always_inline]] inline int32_t sameLabel(PMR* pm, uint8_t* e, int32_t line) {
  int32_t v = EntryValue(e);
  if (v <= 0 || EntryClass(e) != NC_LABEL || EntryImageBound(e)) return 0;
  uint8_t* b = RiAddr(pm, v);
  return Blk(b)->type == XI && Blk(b)->rank == 0 && *W32(Blk(b)->data(), 0) == line ? v : 0;
}

// Pushes the frame of fn (whose object is f), binds the header and starts line 1; returns as
// startLine. Only an operand and a label value allocate here: the frame's address is taken again
// after them.
[[gnu::always_inline]] inline int enter(PMR* pm, int32_t fn, uint8_t* f, int valence) {
  uint8_t form = Blk(f)->flag1;
  int32_t loc = *W32(f, kFnLocals), lab = *W32(f, kFnLabels);
  int32_t count = Blk(RiAddr(pm, loc))->nelm;
  int32_t nlab = lab > 0 ? Blk(RiAddr(pm, lab))->nelm : 0;
  int32_t own = ownTable(pm, f);
  int32_t slots = count + nlab + (own ? 1 : 0);
  // The caller's place is read before the push, whose stores may alias the instance's fields.
  FrameHead head{pm->an.tokoff,
                 pm->an.lineri,
                 pm->an.stmtstart,
                 fn,
                 uint8_t((pm->an.execflags & XF_DEFLINE) ? 0 : XQ_OUTSIDE_FN),
                 uint8_t(valence)};
  uint8_t* fr = PushXfn(pm, *pm->syn, slots, head);
  if (own) [[unlikely]] {
    // Its lines, locals and names live in its own table; the caller's comes back as it leaves.
    *W32(fr, kTableAt) = own;
    RiTake(pm, own, nullptr);
    fr = TopElement(pm);
    *W32(fr, callerTableAt(fr)) = Owner(pm->heap.AST);
    pm->heap.AST = RiAddr(pm, own);
  }
  // The frame's reference to the function is the one the caller's function slot held, which
  // the return drops in any case; a niladic call's state comes back whole, and an operator's
  // function slot holds an operand: those frames take one of their own.
  SyntaxState* caller = SavedState(fr);
  if (valence > 0 && !(form & 8) && caller->fn == fn && CountedMark(caller->fn_mark)) {
    caller->fn = 0;
    caller->fn_mark = 0;
  } else {
    RiTake(pm, fn, nullptr);
  }
  memset(pm->syn, 0, sizeof *pm->syn);
  pm->syn->mode = 'V';
  pm->an.lineri = 0;
  bool op = form & 8;
  if (op) [[unlikely]] {
    auto name = [&](int32_t k) { return *W32(RiAddr(pm, loc), 16 + 4 * k); };
    int32_t i = 0;
    if (form & 1) localise(pm, fr, name(i++));
    if (form & 2) {
      int32_t e = name(i++);
      localise(pm, fr, e);
      if (valence == 2) bindValue(pm, e, SavedState(fr)->left, NC_VARIABLE);
    }
    int32_t fri = Owner(fr);
    SyntaxState operands = *SavedState(fr);  // binding an operand may move the frame
    bindOperand(pm, name(i++), operands.lop, operands.lop_mark);
    if (form & 4) bindOperand(pm, name(i++), operands.fn, operands.fn_mark);
    fr = RiAddr(pm, fri);
    int32_t e = name(i++);
    localise(pm, fr, e);
    bindValue(pm, e, SavedState(fr)->right, NC_VARIABLE);
    while (i < count) localise(pm, fr, name(i++));
    if (nlab == 0) return startLine(pm, 1);
  }
  // Nothing allocates between here and the first label value: the frame and the table stay put,
  // and each saved name goes into the next slot of the frame (the count of them is kept at once,
  // so that an error leaves exactly the names saved so far to restore).
  uint8_t* table = pm->heap.AST;
  int32_t i = *W32(fr, kFrLocals);
  if (!op) {
    const int32_t* names = reinterpret_cast<const int32_t*>(RiAddr(pm, loc) + 16);
    const SyntaxState& cs = *SavedState(fr);
    if (form & 1) saveName(pm, fr, table, i++, names[0]);
    uint8_t args = (form >> 1) & 3;
    if (args == 2) {
      uint8_t* e = saveName(pm, fr, table, i, names[i]);
      ++i;
      if (valence == 2) bindArgument(pm, e, cs.left);
    }
    if (args >= 1) {
      uint8_t* e = saveName(pm, fr, table, i, names[i]);
      ++i;
      bindArgument(pm, e, cs.right);
    }
    for (; i < count; ++i) saveName(pm, fr, table, i, names[i]);
  }
  // A label's value is made for the call. Making it may move the heap: the frame and the table
  // are found again after it. In a recursion the name shadowed is the caller's label of the same
  // line: its block (which nothing can change) serves this call too.
  for (int32_t k = 0; k < nlab; ++k, ++i) {
    const int32_t* pair = reinterpret_cast<const int32_t*>(RiAddr(pm, lab) + 16 + 8 * k);
    int32_t entry = pair[0], line = pair[1];
    int32_t shadowed = sameLabel(pm, table + entry, line);
    saveName(pm, fr, table, i, entry);
    if (shadowed) {
      RiTake(pm, shadowed, nullptr);
      EntryValue(table + entry) = shadowed;
      EntryClass(table + entry) = NC_LABEL;
      continue;
    }
    uint8_t* b = MakeIntegerScalar(pm, line);
    fr = TopElement(pm);
    table = pm->heap.AST;
    if (!b) {
      // The frame may outlive the error (a saved workspace holds it): no stale bytes in it.
      memset(fr + kFrLocal0 + kLocalSize * (i + 1), 0, size_t(kLocalSize) * size_t(nlab - k - 1));
      SignalError(pm, MSG_WS_FULL, 0);
    }
    uint8_t* e = table + entry;
    EntryValue(e) = Owner(b);
    EntryClass(e) = NC_LABEL;
  }
  return startLine(pm, 1);
}

int32_t firstInteger(PMR* pm, int32_t v, bool* empty) {
  uint8_t* b = RiAddr(pm, v);
  if (Blk(b)->rank > 1) SignalError(pm, MSG_RANK, 0);
  *empty = Blk(b)->nelm == 0;
  if (*empty) return 0;
  // A nested target counts when its first item is a simple number (a target with a comment).
  if (Blk(b)->type == XPTR && Blk(b)->nelm >= 2) {
    v = *W32(Blk(b)->data(), 0);
    b = RiAddr(pm, v);
    if (Blk(b)->rank != 0) SignalError(pm, MSG_DOMAIN, 0);
  }
  if (Blk(b)->type > XMX && Blk(b)->type != XAPV) SignalError(pm, MSG_DOMAIN, 0);
  double d = NumberAt(pm, v, 0);
  if (!(std::fabs(d) < 2147483648.0) || d != double(int32_t(d))) SignalError(pm, MSG_DOMAIN, 0);
  return int32_t(d);
}

// A ⎕EA that handled its error (its alternate ran to the end, or a branch left it) leaves no
// event for an ⎕EC around it to report.
void clearEnclosingEc(PMR* pm) {
  uint8_t* k = FindErrorContext(pm);
  if (!k || Blk(k)->type != XXQ || k[kXqKind] != XQ_EC) return;
  SetElementEvent(pm, k, 0, 0, 0);
  pm->err->eset[0] = pm->err->eset[1] = 0;
  if (pm->err->emri > 0) RiDrop(pm, pm->err->emri);
  pm->err->emri = 0;
}

// The ⎕EC result: return code, the event the ⎕EC element recorded (0 0 unless an error ended
// it) and the value.
int32_t nestedResult(PMR* pm, int code, int32_t value) {
  int32_t items[3];
  items[0] = Owner(MakeIntegerScalar(pm, code));
  uint8_t* et = AllocArray(pm, 2, 1, XI);
  *W32(Blk(et)->data(), 0) = pm->err->eset[0];
  *W32(Blk(et)->data(), 4) = pm->err->eset[1];
  items[1] = Owner(et);
  items[2] = value > 0 ? value : Owner(AllocArray(pm, 0, 1, XI));
  uint8_t* z = AllocArray(pm, 3, 1, XPTR);
  for (int k = 0; k < 3; ++k) *W32(Blk(z)->data(), 4 * k) = items[k];
  return Owner(z);
}

}  // namespace

std::string OneByteText(PMR* pm, int32_t ri, bool* lossless) {
  std::string t;
  if (lossless) *lossless = true;
  uint8_t* b = RiAddr(pm, ri);
  for (int64_t k = 0; k < Blk(b)->nelm; ++k) {
    uint8_t c = 0xF9;
    if (Blk(b)->type == XC) {
      c = Blk(b)->data()[k];
    } else {
      uint32_t u;
      memcpy(&u, Blk(b)->data() + 4 * k, 4);
      if (!C4ToC1Strict(u, &c) && lossless) *lossless = false;
    }
    t.push_back(char(c));
  }
  return t;
}

double NumberAt(PMR* pm, int32_t ri, int64_t k) {
  uint8_t* b = RiAddr(pm, ri);
  if (Blk(b)->type == XB) return (Blk(b)->data()[k / 8] >> (7 - k % 8)) & 1;
  if (Blk(b)->type == XI) return *W32(Blk(b)->data(), int(4 * k));  // a branch's usual target
  double d = 0;
  FetchItem(pm, ri, k, XF, &d);
  return d;
}

uint8_t* CurrentFrame(PMR* pm) {
  uint8_t* e = TopElement(pm);
  return e && Blk(e)->type == XXFN ? e : nullptr;
}

int32_t TableAtLevel(PMR* pm, int32_t pos) {
  for (int32_t i = std::min(pos, pm->heap.stacktop); i >= 1; --i) {
    uint8_t* e = ObjectByRI(pm, StackSlot(pm, i));
    if (!e || Blk(e)->type != XXFN) continue;
    int32_t t = *W32(e, kTableAt);
    uint8_t* b = t > 1 ? ObjectByRI(pm, t) : nullptr;
    if (b && Blk(b)->type == XST) return t;
  }
  return 1;
}

uint8_t* FunctionNameTable(PMR* pm, uint8_t* f) {
  int32_t t = *W32(f, kFnTable);
  uint8_t* b = t > 0 ? ObjectByRI(pm, t) : nullptr;
  return b && Blk(b)->type == XST ? b : RiAddr(pm, 1);
}

std::string FunctionLinePrefix(PMR* pm, uint8_t* frame) {
  uint8_t* f = fnObject(pm, frame);
  uint8_t* e = pm->heap.AST + *W32(f, kFnName);
  std::string s(reinterpret_cast<char*>(EntryName(e)), EntryLength(e));
  s += '[';
  s += std::to_string(*W32(frame, kFrLineNo));
  s += "] ";
  return s;
}

void RestoreLocals(PMR* pm, uint8_t* frame) {
  restoreLocals(pm, frame, [] {});
}

void eres(PMR* pm, int32_t level) {
  while (pm->heap.stacktop > level) popElement(pm);
}

int CallDefined(PMR* pm, int32_t fn, int valence) {
  SyntaxState& s = *pm->syn;
  uint8_t* f = RiAddr(pm, fn);
  uint8_t form = Blk(f)->flag1;
  if (form & 8) {
    if (!s.lop_mark) SignalError(pm, MSG_SYNTAX, 1);
    if ((form & 4) && !s.fn_mark) SignalError(pm, MSG_SYNTAX, 2);
    if (valence == 2 && !(form & 2)) SignalError(pm, MSG_VALENCE, 0);
  } else if (valence > ((form >> 1) & 3)) {
    SignalError(pm, MSG_VALENCE, 0);
  }
  return enter(pm, fn, f, valence);
}

int CallNiladic(PMR* pm) {
  SyntaxState& s = *pm->syn;
  int32_t fn = s.cur;
  s.cur = 0;
  s.cur_mark = 0;
  // The frame takes its own reference; the one the analyser held goes however the call ends.
  if (fn > 0 && Blk(RiAddr(pm, fn))->type == XFNA) {
    int32_t z;
    try {
      z = AssociatedCall(pm, fn, 0, 0);
    } catch (...) {
      RiDrop(pm, fn);
      throw;
    }
    RiDrop(pm, fn);
    pm->an.lastmark = 'x';
    s.cur = z;
    s.cur_mark = z > 0 ? 'y' : 0;
    s.cur_kind = 0;
    return RE_DEFINED;
  }
  int rc;
  try {
    rc = enter(pm, fn, RiAddr(pm, fn), 0);
  } catch (...) {
    RiDrop(pm, fn);
    throw;
  }
  RiDrop(pm, fn);
  return rc;
}

int EndExecute(PMR* pm, int code, int32_t value) {
  SyntaxState& s = *pm->syn;
  uint8_t* e = TopElement(pm);
  uint8_t kind = e[kXqKind];
  int at = EventAt(e);
  pm->err->eset[0] = *W32(e, at + kEvClassAt);
  pm->err->eset[1] = *W32(e, at + kEvSubclassAt);
  ReleaseSyntaxState(pm, &s);
  SyntaxState cs = resumeCaller(pm, e);
  PopRelease(pm);
  if (kind == kXqQuadInput) return EndQuadInput(pm, cs, value);
  if (cs.fn_mark == 'P') {
    dropSlot(pm, cs.left, cs.left_mark);
    clearEnclosingEc(pm);
  }
  dropSlot(pm, cs.fn, cs.fn_mark);
  dropSlot(pm, cs.right, cs.right_mark);
  s = cs;
  if (kind == XQ_EC) {
    value = nestedResult(pm, code, value);
    pm->an.lastmark = 'x';
  } else {
    pm->an.lastmark = code == 2 ? MK_ASSIGN : MK_NAMED;
  }
  s.right = value > 0 ? value : -1;
  s.right_mark = 'y';
  if (value <= 0) pm->an.lastmark = MK_ASSIGN;
  return 4;
}

namespace {

// At the end of an execute line, the execute context ends with its value: the re-entry code;
// anywhere else -1.
int executeLineEnd(PMR* pm) {
  uint8_t* e = TopElement(pm);
  if (!e || Blk(e)->type != XXQ || pm->an.lineri <= 0 || TopIsCallers(pm)) return -1;
  if (NextStatementDistance(pm) != 0) return -1;
  SyntaxState& s = *pm->syn;
  int32_t value = 0;
  if (s.right > 0 && CountedMark(s.right_mark)) {
    // A bare associated variable stands for its processor's value, as it does when shown.
    if (Blk(RiAddr(pm, s.right))->type == XVRA) {
      int32_t v = GetAssociatedVariable(pm, s.right, XVRA);
      RiDrop(pm, s.right);
      s.right = v > 0 ? v : 0;
      if (v <= 0) s.right_mark = 0;
    }
  }
  if (s.right > 0 && CountedMark(s.right_mark)) {
    value = s.right;
    s.right = 0;
    s.right_mark = 0;
  }
  return EndExecute(pm, value ? (pm->an.lastmark == MK_ASSIGN ? 2 : 1) : 3, value);
}

}  // namespace

int RunAlternate(PMR* pm) {
  uint8_t* e = TopElement(pm);
  if (!e || Blk(e)->type != XXQ) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  SetElementEvent(pm, e, pm->err->eset[0], pm->err->eset[1], pm->err->emri);
  e = TopElement(pm);
  if (e[kXqKind] == XQ_EC) {
    int32_t em = pm->err->emri;
    if (em > 0) RiTake(pm, em, nullptr);
    else em = Owner(AllocArray(pm, 0, 1, XC));
    return EndExecute(pm, 0, em);
  }
  int32_t alt = *W32(e, kFrFn);
  *W32(e, kFrFn) = 0;
  e[kXqKind] = XQ_EXECUTE;
  std::string text = OneByteText(pm, alt);
  RiDrop(pm, alt);
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos || uint8_t(text[first]) == 0xE4) return EndExecute(pm, 3, 0);
  int32_t r = Tokenize(pm, int32_t(text.size() - first), text.data() + first, 0, 0);
  if (r == 0) SignalError(pm, MSG_DOMAIN, 0);
  ReleaseSyntaxState(pm, pm->syn);
  if (pm->an.lineri > 0) RiDrop(pm, pm->an.lineri);
  pm->an.lineri = r;
  NextStatement(pm, 14);
  return 1;
}

int BranchAction(PMR* pm) {
  SyntaxState& s = *pm->syn;
  bool empty = true;
  int32_t n = s.right > 0 ? firstInteger(pm, s.right, &empty) : 0;
  uint8_t* e = TopElement(pm);
  if (empty) {
    dropSlot(pm, s.right, s.right_mark);
    pm->an.lastmark = MK_BRANCH;
    if (e && Blk(e)->type == XERR && !(pm->an.execflags & XF_DEFLINE))
      return RetrySuspended(pm) ? FLOW_READ : FLOW_STOP;
    return LineEnd(pm);
  }
  // An ⎕EC that the branch meets (directly or under the executes it ran) ends with return code 4
  // and the target; the branch holds its own reference to the target until then.
  int32_t v = s.right > 0 && CountedMark(s.right_mark) ? s.right : 0;
  if (v > 0) RiTake(pm, v, nullptr);
  auto endEc = [&]() -> int {
    uint8_t* ec = TopElement(pm);
    pm->err->eset[0] = *W32(ec, EventAt(ec) + kEvClassAt);
    pm->err->eset[1] = *W32(ec, EventAt(ec) + kEvSubclassAt);
    ReleaseSyntaxState(pm, &s);
    SyntaxState cs = resumeCaller(pm, ec);
    PopRelease(pm);
    dropSlot(pm, cs.fn, cs.fn_mark);
    dropSlot(pm, cs.right, cs.right_mark);
    s = cs;
    s.right = nestedResult(pm, 4, v);
    s.right_mark = 'y';
    pm->an.lastmark = 'x';
    return RE_REDUCED;
  };
  if (e && Blk(e)->type == XXQ && e[kXqKind] == XQ_EC) return endEc();
  ReleaseSyntaxState(pm, &s);
  // A branch in an execute line branches the function that runs it, when the execute begins its
  // statement there; an operator that applied the execute is left with it.
  while (e && (Blk(e)->type == XXQ || IsOperatorState(e))) {
    if (Blk(e)->type == XXQ && e[kXqKind] == XQ_EC) return endEc();
    if (Blk(e)->type == XXQ && e[kXqKind] != kXqQuadInput) {
      uint8_t* l = RiAddr(pm, *W32(e, kFrLine));
      int32_t off = *W32(e, kFrTokoff);
      uint16_t w = uint16_t(l[off] | l[off + 1] << 8);
      if ((w & 15) != TK_STMT && !((w & 15) == TK_NAME && (w >> 8) == 1)) {
        if (v > 0) RiDrop(pm, v);
        SignalError(pm, MSG_SYNTAX, 2);
      }
    }
    popElement(pm);
    ReleaseSyntaxState(pm, &s);
    e = TopElement(pm);
  }
  if (v > 0) RiDrop(pm, v);
  if (e && Blk(e)->type == XXFN && (pm->an.execflags & XF_DEFLINE)) {
    if (pm->an.lineri > 0 && (Blk(RiAddr(pm, pm->an.lineri))->rank & LM_TRACE)) TraceStatementEnd(pm, n);
    return startLine(pm, n);
  }
  if (!(pm->an.execflags & XF_DEFLINE)) {
    // From immediate execution the branch resumes the most recent suspended function: every
    // suspension above it goes (all of them when no function is suspended).
    int32_t i = pm->heap.stacktop;
    for (; i >= 1; --i) {
      uint8_t t = Blk(RiAddr(pm, StackSlot(pm, i)))->type;
      if (t == XXFN) break;
      if (t != XERR && t != XSYN) SignalError(pm, MSG_DOMAIN, 0);
    }
    if (i >= 1 && i == pm->heap.stacktop) SignalError(pm, MSG_SYNTAX, 2);
    eres(pm, i);
    if (i >= 1) {
      ReleaseSyntaxState(pm, &s);
      // The function resumes at the target without stopping there again.
      pm->an.execflags |= XF_IMMBRANCH;
      int rc;
      try {
        rc = startLine(pm, n);
      } catch (...) {
        pm->an.execflags &= uint8_t(~XF_IMMBRANCH);
        throw;
      }
      if (rc != FLOW_READ) pm->an.execflags &= uint8_t(~XF_IMMBRANCH);
      return rc;
    }
    ReleaseSyntaxState(pm, &s);
  }
  if (pm->an.lineri > 0) RiDrop(pm, pm->an.lineri);
  pm->an.lineri = 0;
  return FLOW_STOP;
}

int EscapeAction(PMR* pm) {
  ReleaseSyntaxState(pm, pm->syn);
  auto typeAt = [&](int32_t i) { return Blk(RiAddr(pm, StackSlot(pm, i)))->type; };
  // A ⎕EC above the most recent suspension ends with return code 5.
  for (int32_t i = pm->heap.stacktop; i >= 1 && typeAt(i) != XERR; --i) {
    uint8_t* e = RiAddr(pm, StackSlot(pm, i));
    if (Blk(e)->type == XXQ && e[kXqKind] == XQ_EC) {
      eres(pm, i);
      SetElementEvent(pm, TopElement(pm), 0, 0, 0);
      return EndExecute(pm, 5, 0);
    }
  }
  // Everything above the nearest suspension below the top goes; a suspension directly under an
  // execute on top (→ inside ⍎ typed while suspended) goes with it.
  int32_t top = pm->heap.stacktop, level = top - 1;
  if (top >= 2 && typeAt(top) == XXQ && typeAt(top - 1) == XERR) --level;
  while (level > 0 && typeAt(level) != XERR) --level;
  if (pm->an.lineri > 0) RiDrop(pm, pm->an.lineri);
  pm->an.lineri = 0;
  eres(pm, std::max(level, 0));
  ReleaseSyntaxState(pm, pm->syn);
  if (pm->an.lineri > 0) RiDrop(pm, pm->an.lineri);
  pm->an.lineri = 0;
  pm->an.execflags &= uint8_t(~(XF_DEFLINE | XF_IMMBRANCH));
  return FLOW_STOP;
}

// ⍎ R, L ⎕EA R and ⎕EC R: the text becomes the current line; its end returns to the caller.
PrimResult Execute(PMR* pm, const PrimCall&) {
  SyntaxState& s = *pm->syn;
  uint8_t mark = s.fn_mark;
  uint8_t kind = mark == 'P' ? XQ_EA : mark == 'U' ? XQ_EC : XQ_EXECUTE;
  auto check = [&](int32_t v) {
    uint8_t* b = RiAddr(pm, v);
    if (Blk(b)->rank > 1) SignalError(pm, MSG_RANK, 0);
    if (Blk(b)->type == XPTR) SignalError(pm, MSG_DOMAIN, 0);
    if (Blk(b)->nelm && Blk(b)->type != XC && Blk(b)->type != XCL) SignalError(pm, MSG_DOMAIN, 0);
    if (!Blk(b)->nelm && Blk(b)->type > XAPV) SignalError(pm, MSG_DOMAIN, 0);
  };
  if (kind == XQ_EA) check(s.left);
  check(s.right);
  bool lossless;
  std::string text = OneByteText(pm, s.right, &lossless);
  // Four-byte text may hold characters beyond the code page in its strings and comments.
  std::vector<uint32_t> wide;
  if (!lossless) {
    uint8_t* b = RiAddr(pm, s.right);
    wide.resize(size_t(Blk(b)->nelm));
    memcpy(wide.data(), Blk(b)->data(), 4 * wide.size());
  }
  if (text.empty() && kind == XQ_EXECUTE) {
    dropSlot(pm, s.right, s.right_mark);
    dropSlot(pm, s.fn, s.fn_mark);
    s.right = -1;
    s.right_mark = 'y';
    pm->an.lastmark = MK_ASSIGN;
    return PrimReentry(RE_REDUCED);
  }
  int32_t r = wide.empty() ? Tokenize(pm, int32_t(text.size()), text.data(), 0, 0)
                           : Tokenize(pm, int32_t(wide.size()), wide.data(), 0, 1);
  if (r == 0) SignalError(pm, MSG_DOMAIN, 0);
  uint8_t* e = PushXq(pm, s);
  memset(&s, 0, sizeof s);
  s.mode = 'V';
  *W32(e, kFrTokoff) = pm->an.tokoff;
  *W32(e, kFrLine) = pm->an.lineri;
  *W32(e, kFrStmt) = pm->an.stmtstart;
  e[kXqFlags] = (pm->an.execflags & XF_DEFLINE) ? 0 : XQ_OUTSIDE_FN;
  e[kXqKind] = kind;
  if (kind == XQ_EA) {
    *W32(e, kFrFn) = SavedState(e)->left;
    RiTake(pm, SavedState(e)->left, nullptr);
  }
  pm->an.lineri = r;
  pm->an.execflags &= uint8_t(~XF_DEFLINE);
  NextStatement(pm, 14);
  return {0, kReNext};
}

int LineEnd(PMR* pm) {
  SyntaxState& s = *pm->syn;
  if (pm->sess->linetiming) ChargeLineTime(pm);
  int rc = executeLineEnd(pm);
  if (rc >= 0) return rc;
  bool branch = pm->an.lastmark == MK_BRANCH;
  uint8_t cls = OC_HELD | OC_MORE;
  // Only a traced line shows anything here: its mark is looked at before the frame is found.
  if ((pm->an.execflags & XF_DEFLINE) && pm->an.lineri > 0 && (Blk(RiAddr(pm, pm->an.lineri))->rank & LM_TRACE)) {
    uint8_t* fr = CurrentFrame(pm);
    cls = TraceStatementEnd(pm, branch && fr ? *W32(fr, kFrLineNo) + 1 : -1);
  }
  // A traced line shows an assigned value too, after its trace text.
  bool show = !branch && (pm->an.lastmark != MK_ASSIGN || cls == (OC_TRACEVALUE | OC_MORE));
  if (s.right > 0 && CountedMark(s.right_mark) && show) {
    if (pm->an.lastvalue > 0) RiDrop(pm, pm->an.lastvalue);
    pm->an.lastvalue = s.right;
    s.right = 0;
    s.right_mark = 0;
    // A program's execute request takes its line's value instead of seeing it shown.
    if (pm->an.keeplevel != pm->heap.stacktop + 1 || (pm->an.execflags & XF_DEFLINE)) {
      pm->disp->outclass = cls;
      ShowValue(pm, pm->an.lastvalue);
      PollInterrupt(pm);
      HostWrite(pm, OC_FLUSH, nullptr, 0);
    }
  }
  pm->disp->outclass = OC_HELD;
  ReleaseSyntaxState(pm, &s);
  int32_t start = pm->an.stmtstart;
  int32_t v = NextStatementDistance(pm);
  if (v == 0) {
    uint8_t* fr = TopElement(pm);
    if (fr && Blk(fr)->type == XXFN && (pm->an.execflags & XF_DEFLINE)) return startLine(pm, *W32(fr, kFrLineNo) + 1);
    RiDrop(pm, pm->an.lineri);
    pm->an.lineri = 0;
    return FLOW_STOP;
  }
  return NextStatement(pm, start + v) ? FLOW_READ : FLOW_STOP;
}

}  // namespace kalo
