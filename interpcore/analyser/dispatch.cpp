// Primitive dispatch.
#include "dispatch.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "../base/fpflags.h"

#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/descslots.h"
#include "../heap/arrayview.h"
#include "../heap/assocsvc.h"
#include "../heap/convert.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../heap/scratch.h"
#include "../names/names.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "defcall.h"
#include "resume.h"
#include "xstack.h"
#include "livestate.h"

namespace kalo {

uint8_t PrimRowTable[256];

// Entry r is the monadic form of row r, entry 85 + r its dyadic form. Its entries come from every
// layer up to the system functions, so the system layer fills it as the library loads
// (system/primtable.cpp).
PrimSlot PrimTable[2 * kPrimRows];

uint8_t gScalarOfRow[kPrimRows];

namespace {

std::once_flag gRowsOnce;

void fillRows() {
  for (uint8_t& r : PrimRowTable) r = kNoPrimitive;
  static const char32_t* const rows[48] = {U"~∼", U"?", U"+", U"-", U"×", U"÷", U"!", U"⍟",  U"|∣", U"⌈", U"⌊", U"*",
                                           U"○",  U"<", U"≤", U">", U"≥", U"=", U"≠", U"^∧", U"∨",  U"⍲", U"⍱", U"⍋",
                                           U"⍒",  U"⊤", U"⊥", U"⍳", U"∊", U",", U"≡", U"⍴",  U"⌽",  U"⊖", U"⍉", U"⊂",
                                           U"⊃",  U"⍷", U"⌷", U"↑", U"↓", U"⍕", U"⍎", U"←",  U"→",  U"¨", U"⌶", U"⌹"};
  for (int k = 0; k < 256; ++k) {
    uint32_t u = C1ToUnicode(uint8_t(k));
    for (int r = 0; r < 48; ++r)
      for (const char32_t* p = rows[r]; *p; ++p)
        if (uint32_t(*p) == u) PrimRowTable[k] = uint8_t(r);
    if (u == '/' || u == '\\' || u == 0x233F || u == 0x2340) PrimRowTable[k] = 81;
    if (u == '.') PrimRowTable[k] = 82;
  }
  for (int c = 'A'; c <= 'W'; ++c) PrimRowTable[c] = uint8_t(55 + c - 'A');
  PrimRowTable[uint8_t('x')] = kDefinedRow;
  for (int k = 0; k < 256; ++k)
    if (PrimTable[kPrimRows + PrimRowTable[k]].flags & PF_SCALAR)
      gScalarOfRow[PrimRowTable[k]] = uint8_t(ScalarFunctionNumber(uint8_t(k)));
}

// The second flag byte of a row: 0 for a row that reads its own floating-point flags.
enum : uint8_t { kFinishesItself = 0 };

}  // namespace

// call_once costs a thread-local store on every call; the flag spares it once the table is built.
std::atomic<bool> gRowsReady{false};

void DispatchInitTable() {
  if (gRowsReady.load(std::memory_order_acquire)) return;
  std::call_once(gRowsOnce, fillRows);
  gRowsReady.store(true, std::memory_order_release);
}

// Follows a chain of unresolved-name objects to the function it names; the slot ends holding
// that function (or the last link when a lookup finds nothing).
int CallUnresolved(PMR* pm, uint8_t mark, int32_t* slot, int flag) {
  if (mark != 'x' || *slot <= 0 || Blk(RiAddr(pm, *slot))->type != XUNR) return 0;
  for (int links = 1;; ++links) {
    if (links > kMaxNameLinks) SignalError(pm, MSG_SYSTEM_LIMIT, 7);
    uint8_t* u = RiAddr(pm, *slot);
    int32_t table = LinkWord(u, kLinkTableAt), entry = LinkWord(u, kLinkEntryAt);
    if (table < 1 || table >= pm->heap.AREFS) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    if (entry < kFixedArea && !flag) return 0;
    // A function of another symbol table names that table as its own: its call switches to it.
    int32_t v = SymbolValue(pm, table, entry);
    if (!v) return 0;
    uint8_t* e = RiAddr(pm, table) + entry;
    if (EntryImageBound(e)) {
      // An associated entry keeps the value found.
      RiTake(pm, v, nullptr);
      e = RiAddr(pm, table) + entry;
      EntryValue(e) = v;
      EntryFlags(e) |= kSeChanged;
    }
    RiDrop(pm, *slot);
    *slot = v;
    if (Blk(RiAddr(pm, v))->type != XUNR) return 0;
  }
}

void CheckImplicitArgs(PMR* pm, uint8_t c, int valence) {
  if (c == 0 || (c >= 'w' && c <= 'z')) return;
  DispatchInitTable();
  int row = PrimRow(c);
  if (row == kNoPrimitive) SignalError(pm, MSG_SYNTAX, 2);
  uint32_t f = PrimTable[(valence == 2 ? kPrimRows : 0) + row].flags;
  if (f & PF_CT) GetCompTolerance(pm);
  if (f & PF_IO) GetIndexOrigin(pm);
}

// Checks the axis array in *axis (a counted reference, replaced by its integer or real form when
// converted) for a call of `valence`, and reads it into c as the entry reads it. axis1 and
// axisReal are written only for a single axis that names one.
static void readAxis(PMR* pm, const PrimSlot& entry, bool withOperator, uint8_t fnchar, int valence, int32_t* axis,
                     PrimCall& c) {
  int io = GetIndexOrigin(pm);
  uint8_t* a = RiAddr(pm, *axis);
  int rank = Blk(a)->rank;
  int64_t n = Blk(a)->nelm;
  int type = Blk(a)->type;
  if (rank > 1) SignalError(pm, MSG_AXIS, 0);
  if (entry.flags & PF_SINGLE_AXIS) {
    if (n != 1) SignalError(pm, MSG_AXIS, 0);
  } else if (n == 0 ? type > XAPV : n > 64) {
    SignalError(pm, MSG_AXIS, 0);
  }
  bool laminate = fnchar == ',' && !withOperator;  // ravel and laminate take a fractional axis
  if (n > 0 && type != XB && type != XI && type != XAPV) {
    if (type > XMX) SignalError(pm, MSG_AXIS, 0);
    int32_t out = 0;
    int rc = ConvertArray(pm, n, *axis, &out, XI);
    if (rc == -1) SignalError(pm, MSG_WS_FULL, 0);
    if (rc == 1) {
      if (!(laminate && n == 1)) SignalError(pm, MSG_AXIS, 0);
      if (type == XMX) {
        rc = ConvertArray(pm, n, *axis, &out, XF);
        if (rc) SignalError(pm, MSG_AXIS, 0);
      }
    }
    if (out > 0 && out != *axis) {
      RiDrop(pm, *axis);
      *axis = out;
    }
    pm->heap.tempmark = pm->heap.ALM;
  }
  c.axisGiven = true;
  c.axisRi = *axis;
  DescribeRi(pm, pm->desc->work, *axis);
  bool takesVector =
      !withOperator && ((fnchar == ',' && valence == 1) || PrimRow(fnchar) == 38 || PrimRow(fnchar) == 35 ||
                        PrimRow(fnchar) == 36 || PrimRow(fnchar) == 39 || PrimRow(fnchar) == 40);
  if (!takesVector && n == 1) {
    if (laminate) {
      FetchItem(pm, *axis, 0, XF, &c.axisReal);
    } else {
      int32_t v = 0;
      FetchItem(pm, *axis, 0, XI, &v);
      // In 64 bits: the extreme integers are axes too (out of range), not an overflow.
      int64_t ax = int64_t(v) - io + 1;
      c.axis1 = ax > INT32_MAX ? INT32_MAX : int32_t(ax);
    }
  }
}

namespace {

// A function's axis, held apart from its operands by the frame of the call it belongs to: it
// goes when that call ends, however it ends. The axes held so form a chain per thread, which
// the workspace check reads as references of the analyser.
struct HeldAxis {
  PMR* pm;
  int32_t ri = 0;
  HeldAxis* outer;
  explicit HeldAxis(PMR* p);
  ~HeldAxis();
  HeldAxis(const HeldAxis&) = delete;
  HeldAxis& operator=(const HeldAxis&) = delete;
};

thread_local HeldAxis* tlHeldAxes = nullptr;

HeldAxis::HeldAxis(PMR* p) : pm(p), outer(tlHeldAxes) { tlHeldAxes = this; }

HeldAxis::~HeldAxis() {
  tlHeldAxes = outer;
  // An unwinding may have freed it already (the workspace replaced: ForgetHeldAxes).
  if (ri > 0 && ri < pm->heap.AREFS && RiEnt(pm, ri)->count > 0) RiDrop(pm, ri);
}

}  // namespace

void HeldAxes(PMR* pm, std::vector<int32_t>& out) {
  for (HeldAxis* h = tlHeldAxes; h; h = h->outer)
    if (h->pm == pm && h->ri > 0) out.push_back(h->ri);
}

void ForgetHeldAxes(PMR* pm) {
  for (HeldAxis* h = tlHeldAxes; h; h = h->outer)
    if (h->pm == pm) h->ri = 0;
}

// The axis in the function slot, read into the call record c. A function's axis is then held
// by `held` until the call ends, and the function takes the slot; an operator's axis stays in
// its function slot, which holds its reference.
static void callWithAxis(PMR* pm, const PrimSlot& entry, bool withOperator, uint8_t fnchar, int valence, PrimCall& c,
                         HeldAxis& held) {
  SyntaxState& s = *pm->syn;
  readAxis(pm, entry, withOperator, fnchar, valence, &s.fn, c);
  if (!withOperator) {
    held.ri = s.fn;
    s.fn = s.lop;
    s.fn_mark = s.lop_mark;
    s.lop = 0;
    s.lop_mark = 0;
  }
}

// Whether entry is an argument of a defined function or operator that is running: its saved
// names begin with the result's, then the left argument's, the operands' and the right argument's.
static bool boundAsArgument(PMR* pm, int32_t entry) {
  for (int32_t i = 1; i <= pm->heap.stacktop; ++i) {
    uint8_t* fr = RiAddr(pm, StackSlot(pm, i));
    if (Blk(fr)->type != XXFN || *W32(fr, kTableAt) > 0 || *W32(fr, kFrFn) <= 0) continue;
    uint8_t form = Blk(RiAddr(pm, *W32(fr, kFrFn)))->flag1;
    int32_t k = form & 1, n = *W32(fr, kFrLocals);
    bool op = form & 8;
    bool left = op ? (form & 2) != 0 : ((form >> 1) & 3) == 2;
    bool right = op || ((form >> 1) & 3) >= 1;
    auto is = [&](int32_t at) { return at < n && LocalEntry(FrameLocal(fr, at)) == entry; };
    if (left && is(k++)) return true;
    if (op) k += (form & 4) ? 2 : 1;
    if (right && is(k)) return true;
  }
  return false;
}

// Whether the call is the N,Y of N←N,Y, the name's value v left of it: the token left of the call
// is ←, and left of that the same name. A file of processor 12 passed as an argument is the
// argument's value: the name takes that value and the catenation is the ordinary one.
static bool reassigns(PMR* pm, int32_t v) {
  if (pm->an.lineri <= 0) return false;
  uint8_t* l = RiAddr(pm, pm->an.lineri);
  int32_t at = pm->an.tokoff, size = int32_t(Blk(l)->size);
  auto tok = [&](int32_t off) { return uint16_t(l[off] | l[off + 1] << 8); };
  if (at < 8 || at + 10 > size || tok(at) != uint16_t(MK_ASSIGN << 8)) return false;
  // A name token is eight bytes: its lead word, the value, and the lead word again.
  if ((tok(at - 2) & 15) != TK_NAME || (tok(at + 2) & 15) != TK_NAME) return false;
  int32_t assigned = TokenValue(l + at - 6), catenated = TokenValue(l + at + 4);
  if (assigned != catenated || *W32(pm->heap.AST, catenated) != v) return false;
  if (Blk(RiAddr(pm, v))->type != XVRA || AssociatedProcessor(pm, v) != 12 || !boundAsArgument(pm, catenated))
    return true;
  int32_t z = GetAssociatedVariable(pm, v, XVRA);
  if (z <= 0) SignalError(pm, MSG_VALUE, 0);
  // The entry and the left slot each held the record and now each hold the value.
  *W32(pm->heap.AST, catenated) = z;
  RiTake(pm, z, nullptr);
  pm->syn->left = z;
  RiDrop(pm, v);
  RiDrop(pm, v);
  return false;
}

// The arguments, operands and marks of the call, as the analyser's slots hold them, into the
// record c (which holds the axis already).
static inline void callOf(PMR* pm, const SyntaxState& s, int valence, PrimCall& c) {
  c.reassigns = s.cur_mark == MK_ASSIGN && s.left_mark == MK_NAMED && reassigns(pm, s.left);
  c.left = s.left;
  c.right = s.right;
  c.fn = s.fn;
  c.lop = s.lop;
  c.op = s.op;
  c.leftMark = s.left_mark;
  c.rightMark = s.right_mark;
  c.fnMark = s.fn_mark;
  c.lopMark = s.lop_mark;
  c.opMark = s.op_mark;
  c.valence = uint8_t(valence);
  c.mode = s.mode;
}

// The value of a call takes the place of its arguments and function; the state then reads as
// after any reduction, and a pending interrupt is acted on.
static inline void putValue(PMR* pm, SyntaxState& s, int32_t z, bool dyadic) {
  int32_t old = s.right;
  s.right = z;
  s.right_mark = 'y';
  if (old > 0) RiDrop(pm, old);
  if (CountedMark(s.fn_mark) && s.fn > 0) RiDrop(pm, s.fn);
  s.fn = 0;
  s.fn_mark = 0;
  if (dyadic) {
    if (CountedMark(s.left_mark) && s.left > 0) RiDrop(pm, s.left);
    s.left = 0;
    s.left_mark = 0;
  }
  pm->heap.eolmark = pm->heap.tempmark = pm->heap.ALM;
  PollInterrupt(pm);
}

// The result Descriptor's array takes the place of the arguments and function, as at the end of
// any primitive.
static void placeCallResult(PMR* pm, int valence) {
  SyntaxState& s = *pm->syn;
  int32_t r = pm->desc->result->ri;
  pm->desc->right->ri = r;
  if (s.right > 0 && CountedMark(s.right_mark)) RiDrop(pm, s.right);
  s.right = r;
  s.right_mark = 'y';
  pm->an.lastmark = s.fn_mark;
  if (CountedMark(s.fn_mark) && s.fn > 0) RiDrop(pm, s.fn);
  s.fn = 0;
  s.fn_mark = 0;
  if (valence == 2) {
    if (CountedMark(s.left_mark) && s.left > 0) RiDrop(pm, s.left);
    s.left = 0;
    s.left_mark = 0;
  }
  pm->heap.eolmark = pm->heap.tempmark = pm->heap.ALM;
}

// An operator's operands go with its arguments; ri (counted, -1 for none) takes their place.
static void endOperatorCall(PMR* pm, int32_t ri, int valence) {
  SyntaxState& s = *pm->syn;
  if (CountedMark(s.lop_mark) && s.lop > 0) RiDrop(pm, s.lop);
  s.lop = 0;
  s.lop_mark = 0;
  if (CountedMark(s.op_mark) && s.op > 0) RiDrop(pm, s.op);
  s.op = 0;
  s.op_mark = 0;
  pm->desc->result->ri = ri;
  placeCallResult(pm, valence);
}

// A call that ended without a value: its arguments and function go, and the statement reads as
// after an assignment, with nothing to show.
static void endWithoutValue(PMR* pm, SyntaxState& s) {
  if (CountedMark(s.right_mark) && s.right > 0) RiDrop(pm, s.right);
  if (CountedMark(s.left_mark) && s.left > 0) RiDrop(pm, s.left);
  if (CountedMark(s.fn_mark) && s.fn > 0) RiDrop(pm, s.fn);
  s.left = s.fn = 0;
  s.left_mark = s.fn_mark = 0;
  s.right = -1;
  s.right_mark = 'y';
  pm->an.lastmark = MK_ASSIGN;
}

// A dyadic scalar function of two one-element integers: the value straight from the scalar
// machinery, and the state left as after the general path.
static bool singleScalar(PMR* pm, int row) {
  if (!(PrimTable[kPrimRows + row].flags & PF_SCALAR)) return false;
  SyntaxState& s = *pm->syn;
  if (s.left <= 0 || !s.left_mark || s.right <= 0) return false;
  ClearFloatFlags(FE_OVERFLOW | FE_DIVBYZERO);
  int32_t z = ScalarSingleCall(pm, gScalarOfRow[row], s.left, s.left_mark, s.right, s.right_mark);
  if (!z) return false;
  pm->an.lastmark = s.fn_mark;
  putValue(pm, s, z, true);
  return true;
}

// A defined function named in the function slot, called with an argument, outside a selective
// specification and untraced: its frame is pushed at once (callDefinedFunction).
static bool namedDefinedCall(PMR* pm, const SyntaxState& s) {
  return s.fn_mark == 'x' && !s.op_mark && s.right_mark && s.mode != 'R' && !(pm->trace & TR_PRIMITIVE) && s.fn > 0 &&
         Blk(RiAddr(pm, s.fn))->type == XDFS;
}

// A defined function in the function slot: its frame straight away, with what the general path
// below does around the call of its row (the floating-point flags cleared before and looked at
// when its first line is read on).
static int callDefinedFunction(PMR* pm, int valence) {
  SyntaxState& s = *pm->syn;
  ClearFloatFlags(FE_OVERFLOW | FE_DIVBYZERO);
  pm->an.calledfn = s.fn;
  int rc = FLOW_READ;
  RunRefusalAsWsFull(pm, [&] { rc = CallDefined(pm, s.fn, valence); });
  if (rc != FLOW_READ) return rc;
  if (RaisedFloatFlags(FE_OVERFLOW | FE_DIVBYZERO)) {
    feclearexcept(FE_OVERFLOW | FE_DIVBYZERO);
    SignalError(pm, MSG_DOMAIN, 0);
  }
  pm->an.lastmark = s.fn_mark;
  return kReLine;
}

static int callPrimitive(PMR* pm, const PrimSlot* half, bool trySingle) {
  SyntaxState& s = *pm->syn;
  int valence = half == PrimTable ? 1 : 2;
  // (A name's function has CallDefinedToken's row in either half.)
  if (namedDefinedCall(pm, s)) return callDefinedFunction(pm, valence);
  DispatchInitTable();
  PrimCall call;
  HeldAxis axis(pm);
  int row;
  uint8_t fnchar;
  if (s.op_mark) {
    CallUnresolved(pm, s.op_mark, &s.op, 0);
    fnchar = s.op_mark;
    row = PrimRow(fnchar);
    if (s.fn_mark == ']') {
      if (!(half[row].flags & PF_AXIS)) SignalError(pm, MSG_AXIS, 0);
      callWithAxis(pm, half[row], true, fnchar, valence, call, axis);
    }
  } else if (s.fn_mark == ']') {
    CallUnresolved(pm, s.lop_mark, &s.lop, 0);
    fnchar = s.lop_mark;
    row = PrimRow(fnchar);
    if (!(half[row].flags & PF_AXIS)) SignalError(pm, MSG_AXIS, 0);
    callWithAxis(pm, half[row], false, fnchar, valence, call, axis);
  } else {
    if (s.fn_mark == 'x') CallUnresolved(pm, s.fn_mark, &s.fn, 0);
    fnchar = s.fn_mark;
    row = PrimRow(fnchar);
  }
  if (row == kNoPrimitive) SignalError(pm, MSG_SYNTAX, 2);
  if (!s.right_mark) SignalError(pm, MSG_SYNTAX, 1);
  const PrimSlot& e = half[row];
  if (s.mode == 'R') {
    if (e.flags & PF_SELECTIVE) {
      SelectiveElement(pm)[kSpKind] = 0;
    } else if (row == kDefinedRow && !s.lop_mark && !s.op_mark && s.fn > 0 && Blk(RiAddr(pm, s.fn))->type == XDFD &&
               Blk(RiAddr(pm, s.fn))->rank == ']' && !Blk(RiAddr(pm, s.fn))->flag2) {
      // A primitive packaged with its axis, such as ⌽[1].
      uint8_t c = Blk(RiAddr(pm, s.fn))->flag1;
      const PrimSlot& p = PrimTable[(s.left_mark ? kPrimRows : 0) + PrimRow(c)];
      if (!(p.flags & PF_AXIS)) SignalError(pm, MSG_AXIS, 0);
      if (!(p.flags & PF_SELECTIVE)) SignalError(pm, MSG_DOMAIN, 0);
    } else {
      SignalError(pm, MSG_DOMAIN, 0);
    }
  }
  if (pm->trace & TR_PRIMITIVE) {
    uint8_t line[5] = {'A', 'N', ' ', fnchar, '\r'};
    PutDiagnosticText(pm, 13, 5, line);
  }
  if (trySingle && valence == 2 && !s.op_mark && !call.axisGiven && singleScalar(pm, row)) return 4;
  if (!(e.flags & PF_OWN_OPERANDS)) {
    auto associated = [&](int32_t& slot, uint8_t mark) {
      if (mark && slot > 0 && Blk(RiAddr(pm, slot))->type == XVRA) {
        int32_t v = GetAssociatedVariable(pm, slot, XVRA);
        RiDrop(pm, slot);
        slot = v;
      }
    };
    associated(s.left, s.left_mark);
    associated(s.right, s.right_mark);
  }
  ClearFloatFlags(FE_OVERFLOW | FE_DIVBYZERO);
  callOf(pm, s, valence, call);
  if (!(e.flags & PF_INSTANCE_ONLY)) {
    DescribeRi(pm, pm->desc->right, s.right);
    call.rightD = pm->desc->right;
    call.resultD = pm->desc->result;
  }
  PrimResult r{0, 0};
  RunRefusalAsWsFull(pm, [&] { r = e.entry(pm, call); });
  if (r.code >= kReDirect) return r.code - kReDirect;
  if (r.code == kReNoValue) {
    endWithoutValue(pm, s);
    return RE_REDUCED;
  }
  if (r.code == kReOperator) {
    endOperatorCall(pm, r.ri, valence);
    return RE_REDUCED;
  }
  uint8_t consumed = uint8_t(e.flags >> 8);
  // A row whose second flag byte is 0 reads its own floating-point flags.
  if ((r.code == kReValue || r.code == kReLine) && consumed != kFinishesItself) {
    if (RaisedFloatFlags(FE_OVERFLOW | FE_DIVBYZERO)) {
      feclearexcept(FE_OVERFLOW | FE_DIVBYZERO);
      SignalError(pm, MSG_DOMAIN, 0);
    }
  }
  if (r.code >= 0 && r.code != kReValue && r.code != kReNext && r.code != kReLine) return r.code;
  pm->an.lastmark = s.fn_mark;
  if (r.code != kReValue) return r.code;
  putValue(pm, s, r.ri, valence == 2);
  return 4;
}

int CallPrimitive(PMR* pm, const PrimSlot* half) { return callPrimitive(pm, half, true); }

int CallMonadic(PMR* pm) {
  // A defined function named, as callPrimitive takes it first, without its set-up.
  if (namedDefinedCall(pm, *pm->syn)) return callDefinedFunction(pm, 1);
  return callPrimitive(pm, PrimTable, true);
}

int CallDyadic(PMR* pm) {
  SyntaxState& s = *pm->syn;
  // A plain primitive between two values: the one-element integer case before the general
  // set-up, which leaves the same state on the way there (a defined or derived function, an
  // operator, an axis, a selective target and tracing all take the general path).
  uint8_t c = s.fn_mark;
  if (!s.op_mark && c != ']' && c != 'x' && s.right_mark && s.mode != 'R' && !(pm->trace & TR_PRIMITIVE)) {
    DispatchInitTable();
    int row = PrimRow(c);
    if (row != kNoPrimitive) {
      if (singleScalar(pm, row)) return 4;
      return callPrimitive(pm, PrimTable + kPrimRows, false);
    }
  }
  return callPrimitive(pm, PrimTable + kPrimRows, true);
}

// ---- stubs for forms that do not exist -----------------------------------------------------

PrimResult ValenceError(PMR* pm, const PrimCall&) { SignalError(pm, MSG_VALENCE, 0); }
PrimResult NotAFunction(PMR* pm, const PrimCall&) { SignalError(pm, MSG_SYNTAX, 1); }
PrimResult NotPrimitive(PMR* pm, const PrimCall&) { SignalError(pm, MSG_SYNTAX, 2); }

// A defined function runs its lines through the analyser: the call's code is that of its first
// line started (read on) or, when it returned at once, of its return. A packaged derived function
// (an operator with its operands, or a function with an axis) is unpacked and applied here.
PrimResult CallDefinedToken(PMR* pm, const PrimCall& call) {
  int32_t f = call.opMark ? call.op : call.fn;
  pm->an.calledfn = f;
  if (f > 0 && Blk(RiAddr(pm, f))->type == XDFS) {
    int rc = CallDefined(pm, f, call.valence);
    return rc == FLOW_READ ? PrimResult{0, kReLine} : PrimReentry(rc);
  }
  if (f > 0 && Blk(RiAddr(pm, f))->type == XFNA && !call.opMark) {
    int32_t z = AssociatedCall(pm, f, call.valence == 2 ? call.left : 0, call.right);
    return PrimValue(z > 0 ? z : -1);
  }
  if (f > 0 && call.opMark && (Blk(RiAddr(pm, f))->type == XOPM || Blk(RiAddr(pm, f))->type == XOPD)) {
    // An associated operator: its processor gets the operands with the arguments, and applies a
    // function operand through the request service, whose line runs above this call's stack.
    AssocOperands ops{call.lop, call.fn, call.lopMark, call.fnMark};
    int32_t z = AssociatedOperatorCall(pm, f, ops, call.valence == 2 ? call.left : 0, call.right);
    return PrimValue(z > 0 ? z : -1);
  }
  if (call.opMark || f <= 0 || Blk(RiAddr(pm, f))->type != XDFD) SignalError(pm, MSG_NONCE, 0);
  SyntaxState& s = *pm->syn;
  uint8_t* d = RiAddr(pm, f);
  s.fn = Blk(d)->nelm;
  s.fn_mark = Blk(d)->rank;
  s.lop = DerivedLop(d);
  s.lop_mark = Blk(d)->flag1;
  s.op = DerivedOp(d);
  s.op_mark = Blk(d)->flag2;
  for (auto [v, m] : {std::pair{s.fn, s.fn_mark}, std::pair{s.lop, s.lop_mark}, std::pair{s.op, s.op_mark}})
    if (v > 0 && CountedMark(m)) RiTake(pm, v, nullptr);
  RiDrop(pm, f);
  return PrimReentry(call.valence == 2 ? CallDyadic(pm) : CallMonadic(pm));
}

namespace {

thread_local int tlApplyDepth = 0;
// How often the live statement has been replaced by one the stack kept, and that count when the
// innermost operand call on this thread began: while they agree, the call runs in that statement.
thread_local uint32_t tlStatementsResumed = 0;
thread_local uint32_t tlOperandStatement = 0;

// An operand's call: a call record of its own, apart from the analyser's state, with the
// references it holds (the operand and operator, the arguments, an axis read for it). They go
// when the call ends, however it ends. The arguments are held too, so that an entry never finds
// them unshared and works in them in place.
struct OperandCall {
  PMR* pm;
  PrimCall c;
  HeldAxis axis;
  uint32_t outerStatement;

  OperandCall(PMR* p, int32_t fn, uint8_t mark, int32_t op, uint8_t opmark, int32_t left, int32_t right)
      : pm(p), axis(p), outerStatement(tlOperandStatement) {
    if (opmark) {
      c.lop = fn;
      c.lopMark = mark;
      c.op = op;
      c.opMark = opmark;
    } else {
      c.fn = fn;
      c.fnMark = mark;
    }
    if (CountedMark(mark) && fn > 0) RiTake(pm, fn, nullptr);
    c.right = right;
    c.rightMark = 'y';
    RiTake(pm, right, nullptr);
    if (left) {
      c.left = left;
      c.leftMark = 'y';
      RiTake(pm, left, nullptr);
    }
    c.valence = left ? 2 : 1;
    c.mode = pm->syn->mode;
    ++tlApplyDepth;
    tlOperandStatement = tlStatementsResumed;
  }
  ~OperandCall() {
    --tlApplyDepth;
    tlOperandStatement = outerStatement;
    // An unwinding may have freed what the call held already (the workspace replaced).
    auto drop = [&](int32_t r, uint8_t m) {
      if (r > 0 && CountedMark(m) && r < pm->heap.AREFS && RiEnt(pm, r)->count > 0) RiDrop(pm, r);
    };
    drop(c.left, c.leftMark);
    drop(c.lop, c.lopMark);
    drop(c.op, c.opMark);
    drop(c.fn, c.fnMark);
    drop(c.right, c.rightMark);
  }
  OperandCall(const OperandCall&) = delete;
  OperandCall& operator=(const OperandCall&) = delete;
};

// What a packaged derived function holds: its function (the axis, mark ']', for a function
// with an axis), its left operand and its operator.
void unpackDerived(uint8_t* d, int32_t& fn, uint8_t& fnMark, int32_t& lop, uint8_t& lopMark, int32_t& op,
                   uint8_t& opMark) {
  fn = Blk(d)->nelm;
  fnMark = Blk(d)->rank;
  lop = DerivedLop(d);
  lopMark = Blk(d)->flag1;
  op = DerivedOp(d);
  opMark = Blk(d)->flag2;
}

[[noreturn]] void operandRanLines(PMR* pm) { SignalSystemError(pm, "operand ran lines inside an operator's loop"); }

// Calls the operand the record holds, as the analyser's dispatcher would call it from its slots:
// the counted value (-1 for none).
int32_t callOperand(PMR* pm, OperandCall& oc) {
  PrimCall& c = oc.c;
  DispatchInitTable();
  const PrimSlot* half = c.valence == 2 ? PrimTable + kPrimRows : PrimTable;
  for (;;) {
    int row;
    uint8_t fnchar;
    if (c.opMark) {
      CallUnresolved(pm, c.opMark, &c.op, 0);
      fnchar = c.opMark;
      row = PrimRow(fnchar);
      if (c.fnMark == ']') {
        if (!(half[row].flags & PF_AXIS)) SignalError(pm, MSG_AXIS, 0);
        readAxis(pm, half[row], true, fnchar, c.valence, &c.fn, c);
      }
    } else if (c.fnMark == ']') {
      CallUnresolved(pm, c.lopMark, &c.lop, 0);
      fnchar = c.lopMark;
      row = PrimRow(fnchar);
      if (!(half[row].flags & PF_AXIS)) SignalError(pm, MSG_AXIS, 0);
      readAxis(pm, half[row], false, fnchar, c.valence, &c.fn, c);
      oc.axis.ri = c.fn;
      c.fn = c.lop;
      c.fnMark = c.lopMark;
      c.lop = 0;
      c.lopMark = 0;
    } else {
      if (c.fnMark == 'x') CallUnresolved(pm, c.fnMark, &c.fn, 0);
      fnchar = c.fnMark;
      row = PrimRow(fnchar);
    }
    if (row == kNoPrimitive) SignalError(pm, MSG_SYNTAX, 2);
    const PrimSlot& e = half[row];
    if (row == kDefinedRow) {
      int32_t f = c.opMark ? c.op : c.fn;
      uint8_t type = f > 0 ? Blk(RiAddr(pm, f))->type : 0;
      if (type == XDFS) operandRanLines(pm);
      if (type == XDFD && !c.opMark) {
        // A packaged derived function: its parts take its place, held by the record.
        int32_t fn, lop, op;
        uint8_t fm, lm, om;
        unpackDerived(RiAddr(pm, f), fn, fm, lop, lm, op, om);
        for (auto [v, m] : {std::pair{fn, fm}, std::pair{lop, lm}, std::pair{op, om}})
          if (v > 0 && CountedMark(m)) RiTake(pm, v, nullptr);
        c.fn = fn, c.fnMark = fm, c.lop = lop, c.lopMark = lm, c.op = op, c.opMark = om;
        RiDrop(pm, f);
        continue;
      }
    }
    if (c.mode == 'R') {
      if (e.flags & PF_SELECTIVE) SelectiveElement(pm)[kSpKind] = 0;
      else SignalError(pm, MSG_DOMAIN, 0);
    }
    if (pm->trace & TR_PRIMITIVE) {
      uint8_t line[5] = {'A', 'N', ' ', fnchar, '\r'};
      PutDiagnosticText(pm, 13, 5, line);
    }
    ClearFloatFlags(FE_OVERFLOW | FE_DIVBYZERO);
    if (c.valence == 2 && (e.flags & PF_SCALAR) && !c.opMark && !oc.axis.ri) {
      if (int32_t z = ScalarSingleCall(pm, gScalarOfRow[row], c.left, c.leftMark, c.right, c.rightMark)) return z;
    }
    if (!(e.flags & PF_OWN_OPERANDS)) {
      for (int32_t* slot : {&c.left, &c.right})
        if (*slot > 0 && Blk(RiAddr(pm, *slot))->type == XVRA) {
          int32_t v = GetAssociatedVariable(pm, *slot, XVRA);
          RiDrop(pm, *slot);
          *slot = v;
        }
    }
    if (!(e.flags & PF_INSTANCE_ONLY)) {
      DescribeRi(pm, pm->desc->right, c.right);
      c.rightD = pm->desc->right;
      c.resultD = pm->desc->result;
    }
    PrimResult r{0, 0};
    RunRefusalAsWsFull(pm, [&] { r = e.entry(pm, c); });
    if (r.code == kReOperator || r.code == kReNoValue) return r.ri;
    if (r.code != kReValue) operandRanLines(pm);
    if ((e.flags >> 8) & 0xFF) {
      if (RaisedFloatFlags(FE_OVERFLOW | FE_DIVBYZERO)) {
        feclearexcept(FE_OVERFLOW | FE_DIVBYZERO);
        SignalError(pm, MSG_DOMAIN, 0);  // the value is a temporary of the step: the error frees it
      }
    }
    return r.ri;
  }
}

}  // namespace

bool InOperatorLoop() { return tlApplyDepth > 0; }

void StatementResumed() { ++tlStatementsResumed; }

int32_t ShownCallPos(PMR* pm) {
  // An operand's call has no place of its own in the statement.
  if (tlApplyDepth > 0 && tlStatementsResumed == tlOperandStatement) return 0;
  return pm->syn->call_pos;
}

int32_t ApplyDerivedFn(PMR* pm, int32_t fn, uint8_t mark, int32_t op, uint8_t opmark, int32_t left, int32_t right) {
  OperandCall oc(pm, fn, mark, op, opmark, left, right);
  int32_t before = pm->heap.stacktop;
  int32_t r = callOperand(pm, oc);
  if (pm->heap.stacktop != before) operandRanLines(pm);
  // The value is the caller's now, no temporary of the step.
  pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
  try {
    PollInterrupt(pm);
  } catch (...) {
    if (r > 0) RiDrop(pm, r);
    throw;
  }
  return r;
}

uint8_t* HoldStatementForOperator(PMR* pm, uint8_t mode) {
  SyntaxState saved = *pm->syn;
  uint8_t* e = PushOperatorState(pm, saved, mode);
  // The element holds the statement's references now.
  memset(pm->syn, 0, sizeof *pm->syn);
  pm->syn->mode = saved.mode;
  return e;
}

int CallOperandFromStack(PMR* pm, int32_t held, int32_t fn, uint8_t mark, uint8_t withOp, int32_t l, int32_t r) {
  SyntaxState& s = *pm->syn;
  ReleaseSyntaxState(pm, &s);
  const SyntaxState* saved = SavedState(RiAddr(pm, held));
  s.mode = saved->mode;
  s.state = saved->state;
  s.call_pos = saved->call_pos;
  if (CountedMark(mark) && fn > 0) RiTake(pm, fn, nullptr);
  if (withOp) {
    s.lop = fn;
    s.lop_mark = mark;
    s.op_mark = withOp;
  } else {
    s.fn = fn;
    s.fn_mark = mark;
  }
  s.right = r;
  s.right_mark = 'y';
  if (l) {
    s.left = l;
    s.left_mark = 'y';
  }
  pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
  return l ? CallDyadic(pm) : CallMonadic(pm);
}

int32_t TakeOperandValue(PMR* pm) {
  SyntaxState& s = *pm->syn;
  int32_t v = s.right_mark && s.right > 0 ? s.right : -1;
  if (v > 0 && !CountedMark(s.right_mark)) RiTake(pm, v, nullptr);
  s.right = 0;
  s.right_mark = 0;
  ReleaseSyntaxState(pm, &s);
  return v;
}

int EndOperatorFromStack(PMR* pm, uint8_t valence, int32_t z) {
  eres(pm, pm->heap.stacktop - 1);
  endOperatorCall(pm, z, valence);
  return RE_REDUCED;
}

}  // namespace kalo
