// Primitive dispatch.
#include "dispatch.h"

#include "defcall.h"

#include "../base/fpflags.h"

#include <cmath>
#include <atomic>
#include <mutex>

#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../display/display.h"
#include "../heap/convert.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/symtab.h"
#include "../primitives/scalar.h"
#include "../primitives/selspec.h"
#include "../session/services.h"
#include "xstack.h"

namespace kalo {

uint8_t PrimRowTable[256];

// Entry r is the monadic form of row r, entry 85 + r its dyadic form.
#define M(e, f) {e, f}
const PrimSlot PrimTable[2 * kPrimRows] = {
    // monadic
    M(Not, 0x100), M(Roll, 0x120), M(Conjugate, 0x100), M(Negate, 0x108), M(Direction, 0x100),
    M(Reciprocal, 0x100), M(Factorial, 0x100), M(NaturalLog, 0x108), M(Magnitude, 0x108),
    M(Ceiling, 0x118), M(Floor, 0x118), M(Exponential, 0x108), M(PiTimes, 0x100),
    M(ValenceError, 0x008), M(ValenceError, 0x008), M(ValenceError, 0x008), M(ValenceError, 0x008),
    M(ValenceError, 0x008), M(ValenceError, 0x008), M(ValenceError, 0x008), M(ValenceError, 0x008),
    M(ValenceError, 0x008), M(ValenceError, 0x008), M(Grade, 0x020), M(Grade, 0x020),
    M(ValenceError, 0x008), M(ValenceError, 0x008), M(Interval, 0x128), M(Enlist, 0x004),
    M(Ravel, 0x005), M(Depth, 0x108), M(Shape, 0x148), M(Reverse, 0x007), M(Reverse, 0x007),
    M(TransposeMonadic, 0x004), M(Enclose, 0x001), M(Disclose, 0x001), M(ValenceError, 0x008),
    M(ValenceError, 0x008), M(First, 0x14C), M(ValenceError, 0x008), M(FormatMonadicEntry, 0x000),
    M(Execute, 0x000), M(NotAFunction, 0x008), M(NotAFunction, 0x008), M(Each, 0x040),
    M(NotPrimitive, 0x008), M(MatrixDivide, 0x000), M(NotAFunction, 0x008), M(NotAFunction, 0x008),
    M(NotAFunction, 0x008), M(NotAFunction, 0x008), M(NotAFunction, 0x008), M(NotAFunction, 0x008),
    M(NotAFunction, 0x008), M(SysQuadSV, 0x000), M(SysQuadSV, 0x000), M(SysQuadSV, 0x000),
    M(SysQuadSV, 0x000), M(NotAFunction, 0x008), M(SysQuadSV, 0x000), M(NotAFunction, 0x008),
    M(QuadUCS, 0x108), M(SysQuadCR, 0x000), M(SysQuadDL, 0x000), M(SysQuadNC, 0x108),
    M(SysQuadFX, 0x000), M(SysQuadNC, 0x108), M(SysQuadNL, 0x000), M(ValenceError, 0x008),
    M(ValenceError, 0x008), M(QuadAF, 0x108), M(ValenceError, 0x008), M(QuadES, 0x000),
    M(SysQuadPK, 0x000), M(Execute, 0x000), M(SysQuadNA, 0x000), M(QuadIB, 0x148),
    M(NotAFunction, 0x008), M(NotAFunction, 0x008), M(NotAFunction, 0x008), M(Reduce, 0x047),
    M(ValenceError, 0x008), M(CallDefinedToken, 0x348), M(NotPrimitive, 0x008),
    // dyadic
    M(Without, 0x218), M(Deal, 0x228), M(PlusPrimitive, 0x209), M(MinusPrimitive, 0x209),
    M(TimesPrimitive, 0x209), M(DyadicScalar, 0x001), M(DyadicScalar, 0x001), M(DyadicScalar, 0x001),
    M(DyadicScalar, 0x011), M(DyadicScalar, 0x001), M(DyadicScalar, 0x001), M(DyadicScalar, 0x001),
    M(DyadicScalar, 0x001), M(DyadicScalar, 0x011), M(DyadicScalar, 0x011), M(DyadicScalar, 0x011),
    M(DyadicScalar, 0x011), M(DyadicScalar, 0x011), M(DyadicScalar, 0x011), M(DyadicScalar, 0x001),
    M(DyadicScalar, 0x001), M(DyadicScalar, 0x001), M(DyadicScalar, 0x001), M(Grade, 0x020),
    M(Grade, 0x020), M(Encode, 0x000), M(Decode, 0x000), M(IndexOf, 0x238), M(Member, 0x218),
    M(Catenate, 0x043), M(Match, 0x010), M(Reshape, 0x20C), M(Rotate, 0x007), M(Rotate, 0x007),
    M(Transpose, 0x024), M(Partition, 0x003), M(Pick, 0x26C), M(Find, 0x010), M(Squad, 0x065),
    M(TakeDrop, 0x045), M(TakeDrop, 0x045), M(FormatDyadic, 0x000), M(ValenceError, 0x008),
    M(NotAFunction, 0x008), M(NotAFunction, 0x008), M(Each, 0x040), M(SysIBeam, 0x000),
    M(MatrixDivide, 0x000), M(NotAFunction, 0x008), M(NotAFunction, 0x008), M(NotAFunction, 0x008),
    M(NotAFunction, 0x008), M(NotAFunction, 0x008), M(NotAFunction, 0x008), M(NotAFunction, 0x008),
    M(SysQuadSV, 0x000), M(SysQuadSV, 0x000), M(ValenceError, 0x008), M(ValenceError, 0x008),
    M(NotAFunction, 0x008), M(ValenceError, 0x008), M(NotAFunction, 0x008), M(NotAFunction, 0x008),
    M(ValenceError, 0x008), M(ValenceError, 0x008), M(ValenceError, 0x008), M(SysQuadFX, 0x000),
    M(ValenceError, 0x008), M(SysQuadNL, 0x000), M(SysQuadTF, 0x000), M(Execute, 0x000),
    M(ValenceError, 0x008), M(SysQuadAT, 0x208), M(QuadES, 0x000), M(SysQuadPK, 0x000),
    M(ValenceError, 0x008), M(SysQuadNA, 0x000), M(QuadIB, 0x240), M(NotAFunction, 0x008),
    M(NotAFunction, 0x008), M(NotAFunction, 0x008), M(Reduce, 0x007), M(InnerOuterProduct, 0x040),
    M(CallDefinedToken, 0x348), M(NotPrimitive, 0x008),
};
#undef M
static_assert(sizeof(PrimTable) / sizeof(PrimTable[0]) == 170);

namespace {

std::once_flag gRowsOnce;

void fillRows() {
  for (uint8_t& r : PrimRowTable) r = kNoPrimitive;
  static const char32_t* const rows[48] = {
      U"~∼", U"?", U"+", U"-", U"×", U"÷", U"!", U"⍟", U"|∣", U"⌈", U"⌊", U"*", U"○", U"<", U"≤",
      U">", U"≥", U"=", U"≠", U"^∧", U"∨", U"⍲", U"⍱", U"⍋", U"⍒", U"⊤", U"⊥", U"⍳", U"∊", U",",
      U"≡", U"⍴", U"⌽", U"⊖", U"⍉", U"⊂", U"⊃", U"⍷", U"⌷", U"↑", U"↓", U"⍕", U"⍎", U"←", U"→",
      U"¨", U"⌶", U"⌹"};
  for (int k = 0; k < 256; ++k) {
    uint32_t u = C1ToUnicode(uint8_t(k));
    for (int r = 0; r < 48; ++r)
      for (const char32_t* p = rows[r]; *p; ++p)
        if (uint32_t(*p) == u) PrimRowTable[k] = uint8_t(r);
    if (u == '/' || u == '\\' || u == 0x233F || u == 0x2340) PrimRowTable[k] = 81;
    if (u == '.') PrimRowTable[k] = 82;
  }
  for (int c = 'A'; c <= 'W'; ++c) PrimRowTable[c] = uint8_t(55 + c - 'A');
  PrimRowTable['x'] = kDefinedRow;
}

const uint8_t kFinishesItself = 0, kConsumesRight = 1, kConsumesBoth = 2, kHandledState = 3;

}  // namespace

// call_once costs a thread-local store on every call; the flag spares it once the table is built.
static std::atomic<bool> gRowsReady{false};

void DispatchInitTable() {
  if (gRowsReady.load(std::memory_order_acquire)) return;
  std::call_once(gRowsOnce, fillRows);
  gRowsReady.store(true, std::memory_order_release);
}

// Follows a chain of unresolved-name objects to the function it names; the slot ends holding
// that function (or the last link when a lookup finds nothing).
int CallUnresolved(PMR* pm, uint8_t mark, int32_t* slot, int flag) {
  pm->an.xq15count = 0;
  if (mark != 'x' || *slot <= 0 || Blk(RiAddr(pm, *slot))->type != XUNR) return 0;
  for (int links = 1;; ++links) {
    if (links > kMaxNameLinks) SignalError(pm, MSG_SYSTEM_LIMIT, 7);
    uint8_t* u = RiAddr(pm, *slot);
    int32_t table = *W32(u, 176), entry = *W32(u, 180);
    if (table < 1 || table >= pm->heap.AREFS) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    if (entry < kFixedArea && !flag) return 0;
    // A call into another symbol table runs in an execute context of its own, which the
    // name-association services bring.
    if (table != Owner(pm->heap.AST)) SignalError(pm, MSG_NONCE, 0);
    int32_t v = SymbolValue(pm, table, entry);
    if (!v) return 0;
    uint8_t* e = RiAddr(pm, table) + entry;
    if ((e[8] & 0x40) && !(e[8] & 0x80)) {
      // An associated entry keeps the value found.
      RiTake(pm, v, nullptr);
      e = RiAddr(pm, table) + entry;
      *W32(e, 0) = v;
      e[8] |= 0x80;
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

void CallWithAxis(PMR* pm, const PrimSlot& entry, bool withOperator, uint8_t fnchar) {
  SyntaxState& s = pm->syn;
  int io = GetIndexOrigin(pm);
  uint8_t* a = RiAddr(pm, s.fn);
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
    int rc = ConvertArray(pm, n, s.fn, &out, XI);
    if (rc == -1) SignalError(pm, MSG_WS_FULL, 0);
    if (rc == 1) {
      if (!(laminate && n == 1)) SignalError(pm, MSG_AXIS, 0);
      if (type == XMX) {
        rc = ConvertArray(pm, n, s.fn, &out, XF);
        if (rc) SignalError(pm, MSG_AXIS, 0);
      }
    }
    if (out > 0 && out != s.fn) {
      RiDrop(pm, s.fn);
      s.fn = out;
    }
    pm->heap.tempmark = pm->heap.ALM;
  }
  pm->call.axisri = s.fn;
  DescribeRi(pm, pm->call.work, s.fn);
  bool takesVector = !withOperator && ((fnchar == ',' && pm->call.valence == 1) || PrimRow(fnchar) == 38 ||
                                       PrimRow(fnchar) == 35 || PrimRow(fnchar) == 36 ||
                                       PrimRow(fnchar) == 39 || PrimRow(fnchar) == 40);
  if (!takesVector && n == 1) {
    if (laminate) {
      FetchItem(pm, s.fn, 0, XF, &pm->call.axisreal);
    } else {
      int32_t v = 0;
      FetchItem(pm, s.fn, 0, XI, &v);
      // In 64 bits: the extreme integers are axes too (out of range), not an overflow.
      int64_t a = int64_t(v) - io + 1;
      pm->call.axis1 = a > INT32_MAX ? INT32_MAX : int32_t(a);
    }
  }
  pm->call.axisgiven = 1;
  if (!withOperator) {
    s.fn = s.lop;
    s.fn_mark = s.lop_mark;
    s.lop = 0;
    s.lop_mark = 0;
  }
}

// A dyadic scalar function of two one-element integers: the value straight from the scalar
// machinery, and the state left as the entry and the epilogue below leave it.
static bool singleScalar(PMR* pm, const PrimSlot& e) {
  SyntaxState& s = pm->syn;
  bool own = e.entry == DyadicScalar;
  int fn = e.entry == PlusPrimitive ? SF_PLUS : e.entry == MinusPrimitive ? SF_MINUS
         : e.entry == TimesPrimitive ? SF_TIMES : own ? ScalarFunctionNumber(s.fn_mark) : 0;
  if (!fn || s.left <= 0 || !s.left_mark || s.right <= 0 || pm->call.axisri > 0) return false;
  pm->call.retrytype = 0;
  pm->call.resultri = 0;
  pm->call.primdone = 0;
  ClearFloatFlags(FE_OVERFLOW | FE_DIVBYZERO);
  int32_t z = ScalarSingleCall(pm, fn);
  if (!z) return false;
  int32_t old = s.right;
  if (own) {
    pm->call.result->ri = z;
    pm->call.right->ri = z;
    if (!CountedMark(s.right_mark)) old = 0;
  }
  s.right = z;
  s.right_mark = 'y';
  if (old > 0) RiDrop(pm, old);
  pm->an.lastmark = s.fn_mark;
  if (CountedMark(s.fn_mark) && s.fn > 0) RiDrop(pm, s.fn);
  s.fn = 0;
  s.fn_mark = 0;
  if (CountedMark(s.left_mark) && s.left > 0) RiDrop(pm, s.left);
  s.left = 0;
  s.left_mark = 0;
  pm->heap.eolmark = pm->heap.tempmark = pm->heap.ALM;
  if (!own && pm->sess.pt && (pm->sess.pt->flags & SF_INTERRUPT)) {
    pm->sess.pt->flags &= uint8_t(~SF_INTERRUPT);
    SignalError(pm, MSG_INTERRUPT, 0);
  }
  return true;
}

static int callPrimitive(PMR* pm, const PrimSlot* half, bool trySingle) {
  DispatchInitTable();
  SyntaxState& s = pm->syn;
  pm->call.axisgiven = 0;
  int row;
  uint8_t fnchar;
  if (s.op_mark) {
    CallUnresolved(pm, s.op_mark, &s.op, 0);
    fnchar = s.op_mark;
    row = PrimRow(fnchar);
    if (s.fn_mark == ']') {
      if (!(half[row].flags & PF_AXIS)) SignalError(pm, MSG_AXIS, 0);
      CallWithAxis(pm, half[row], true, fnchar);
    }
  } else if (s.fn_mark == ']') {
    CallUnresolved(pm, s.lop_mark, &s.lop, 0);
    fnchar = s.lop_mark;
    row = PrimRow(fnchar);
    if (!(half[row].flags & PF_AXIS)) SignalError(pm, MSG_AXIS, 0);
    CallWithAxis(pm, half[row], false, fnchar);
  } else {
    if (s.fn_mark == 'x') CallUnresolved(pm, s.fn_mark, &s.fn, 0);
    else pm->an.xq15count = 0;   // as CallUnresolved leaves it for a primitive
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
  if (trySingle && half == PrimTable + kPrimRows && !s.op_mark && s.fn_mark != ']' && singleScalar(pm, e)) return 4;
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
  pm->call.retrytype = 0;
  pm->call.resultri = 0;
  pm->call.primdone = 0;
  ClearFloatFlags(FE_OVERFLOW | FE_DIVBYZERO);
  if (e.flags & PF_INSTANCE_ONLY) {
    e.entry(pm, nullptr, nullptr);
  } else {
    // The scalar arithmetic reads its arguments from the state: no description needed.
    bool fromState = e.entry == PlusPrimitive || e.entry == MinusPrimitive || e.entry == TimesPrimitive ||
                     e.entry == DyadicScalar;
    if (!fromState) DescribeRi(pm, pm->call.right, s.right);
    e.entry(pm, pm->call.right, pm->call.result);
  }
  if (pm->call.primdone) {
    // The entry ran FinishPrimitiveReturn: continue as its jump would have.
    pm->call.primdone = 0;
    return 4;
  }
  if (RaisedFloatFlags(FE_OVERFLOW | FE_DIVBYZERO)) {
    feclearexcept(FE_OVERFLOW | FE_DIVBYZERO);
    SignalError(pm, MSG_DOMAIN, 0);
  }
  pm->an.lastmark = s.fn_mark;
  pm->call.retrytype = 0;
  if (pm->call.axisri > 0) {
    // The axis was consumed with the call.
    int32_t ax = pm->call.axisri;
    pm->call.axisri = 0;
    RiDrop(pm, ax);
  }
  uint8_t consumed = uint8_t(e.flags >> 8);
  if (consumed == kFinishesItself) return 0;
  if (consumed == kHandledState) return 1;
  int32_t old = s.right;
  s.right = pm->call.resultri;
  s.right_mark = 'y';
  if (old > 0) RiDrop(pm, old);
  if (CountedMark(s.fn_mark) && s.fn > 0) RiDrop(pm, s.fn);
  s.fn = 0;
  s.fn_mark = 0;
  if (consumed == kConsumesBoth) {
    if (CountedMark(s.left_mark) && s.left > 0) RiDrop(pm, s.left);
    s.left = 0;
    s.left_mark = 0;
  }
  pm->call.resultri = 0;
  pm->heap.eolmark = pm->heap.tempmark = pm->heap.ALM;
  if (pm->sess.pt && (pm->sess.pt->flags & SF_INTERRUPT)) {
    pm->sess.pt->flags &= uint8_t(~SF_INTERRUPT);
    SignalError(pm, MSG_INTERRUPT, 0);
  }
  return 4;
}

int CallPrimitive(PMR* pm, const PrimSlot* half) { return callPrimitive(pm, half, true); }

int CallMonadic(PMR* pm) {
  pm->call.valence = 1;
  return callPrimitive(pm, PrimTable, true);
}

int CallDyadic(PMR* pm) {
  pm->call.valence = 2;
  SyntaxState& s = pm->syn;
  // A plain primitive between two values: the one-element integer case before the general
  // set-up, which leaves the same state on the way there (a defined or derived function, an
  // operator, an axis, a selective target and tracing all take the general path).
  uint8_t c = s.fn_mark;
  if (!s.op_mark && c != ']' && c != 'x' && s.right_mark && s.mode != 'R' && !(pm->trace & TR_PRIMITIVE)) {
    DispatchInitTable();
    int row = PrimRow(c);
    if (row != kNoPrimitive) {
      pm->call.axisgiven = 0;
      pm->an.xq15count = 0;
      if (singleScalar(pm, PrimTable[kPrimRows + row])) return 4;
      return callPrimitive(pm, PrimTable + kPrimRows, false);
    }
  }
  return callPrimitive(pm, PrimTable + kPrimRows, true);
}

void CallMonadicJump(PMR* pm) { throw AnalyserReentry{CallMonadic(pm)}; }
void CallDyadicJump(PMR* pm) { throw AnalyserReentry{CallDyadic(pm)}; }

// PROVISIONAL epilogue until immediate execution brings the full one.
static void finishState(PMR* pm) {
  SyntaxState& s = pm->syn;
  if (pm->call.axisri > 0) {
    // The axis was consumed with the call.
    int32_t ax = pm->call.axisri;
    pm->call.axisri = 0;
    RiDrop(pm, ax);
  }
  int32_t r = pm->call.result->ri;
  pm->call.right->ri = r;
  if (s.right > 0 && CountedMark(s.right_mark)) RiDrop(pm, s.right);
  s.right = r;
  s.right_mark = 'y';
  pm->an.lastmark = s.fn_mark;
  if (CountedMark(s.fn_mark) && s.fn > 0) RiDrop(pm, s.fn);
  s.fn = 0;
  s.fn_mark = 0;
  if (pm->call.valence == 2) {
    if (CountedMark(s.left_mark) && s.left > 0) RiDrop(pm, s.left);
    s.left = 0;
    s.left_mark = 0;
  }
  pm->heap.eolmark = pm->heap.tempmark = pm->heap.ALM;
}

void FinishPrimitive(PMR* pm) {
  finishState(pm);
  throw AnalyserReentry{4};
}

void FinishPrimitiveReturn(PMR* pm) {
  finishState(pm);
  pm->call.primdone = 1;
}

// Monadic ⍕ builds its result with the display and ends like every primitive.
void FormatMonadicEntry(PMR* pm, Descriptor* right, Descriptor* result) {
  FormatMonadic(pm, right, result);
  FinishPrimitive(pm);
}

// ---- stubs for forms that do not exist -----------------------------------------------------

void ValenceError(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_VALENCE, 0); }
void NotAFunction(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_SYNTAX, 1); }
void NotPrimitive(PMR* pm, Descriptor*, Descriptor*) { SignalError(pm, MSG_SYNTAX, 2); }

// System functions served by the system-function layer.
void SysQuadSV(PMR* pm, Descriptor* r, Descriptor*) { QuadSV(pm, r); }
void SysQuadCR(PMR* pm, Descriptor* r, Descriptor*) { QuadCR(pm, r); }
void SysQuadDL(PMR* pm, Descriptor* r, Descriptor*) { QuadDL(pm, r); }
void SysQuadNC(PMR* pm, Descriptor* r, Descriptor*) { QuadNC(pm, r); }
void SysQuadFX(PMR* pm, Descriptor* r, Descriptor*) { QuadFX(pm, r); }
void SysQuadNL(PMR* pm, Descriptor* r, Descriptor*) { QuadNL(pm, r); }
void SysQuadTF(PMR* pm, Descriptor* r, Descriptor*) { QuadTF(pm, r); }
void SysQuadAT(PMR* pm, Descriptor* r, Descriptor*) { QuadAT(pm, r); }
void SysQuadPK(PMR* pm, Descriptor* r, Descriptor*) { QuadPK(pm, r); }
void SysQuadNA(PMR* pm, Descriptor* r, Descriptor*) { QuadNA(pm, r); }
void SysIBeam(PMR* pm, Descriptor* r, Descriptor* z) { IBeam(pm, r, z); }

// Defined functions run with their call contexts; until they exist, a packaged derived function
// (an operator with its operands, or a function with an axis) is unpacked and applied here.
void CallDefinedToken(PMR* pm, Descriptor*, Descriptor*) {
  SyntaxState& s = pm->syn;
  int32_t f = s.op_mark ? s.op : s.fn;
  pm->an.calledfn = f;
  if (f > 0 && Blk(RiAddr(pm, f))->type == XDFS) {
    CallDefined(pm, f);
    return;
  }
  if (s.op_mark || f <= 0 || Blk(RiAddr(pm, f))->type != XDFD) SignalError(pm, MSG_NONCE, 0);
  uint8_t* d = RiAddr(pm, f);
  s.fn = Blk(d)->nelm;
  s.fn_mark = Blk(d)->rank;
  s.lop = *W32(d, 16);
  s.lop_mark = Blk(d)->flag1;
  s.op = *W32(d, 20);
  s.op_mark = Blk(d)->flag2;
  for (auto [v, m] : {std::pair{s.fn, s.fn_mark}, std::pair{s.lop, s.lop_mark}, std::pair{s.op, s.op_mark}})
    if (v > 0 && CountedMark(m)) RiTake(pm, v, nullptr);
  RiDrop(pm, f);
  int rc = pm->call.valence == 2 ? CallDyadic(pm) : CallMonadic(pm);
  throw AnalyserReentry{rc};
}

}  // namespace kalo
