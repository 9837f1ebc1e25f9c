// Primitive dispatch: one table from the function's character to its entry routine and flags.
//
// To build a primitive, define its entry (the name in the table) in interpcore/primitives and
// remove its stub from dispatch_stubs.cpp; the table itself does not change. An entry receives
// the instance and a call record (PrimCall: the arguments, operands, marks, valence and mode the
// analyser holds at the call) and returns its result (PrimResult): a value that the dispatcher
// puts in place of the arguments, or the analyser's re-entry code when the call has taken over
// the analyser's state (an execute, a defined function, an operator whose operand runs lines).
// An operator's value (OperatorValue) takes the place of its operands too. The system functions
// are entries of the same form; their bodies are in the system layer (KALO_SYSTEM_FNS below).
#pragma once
#include <atomic>
#include <vector>

#include "../base/pmr.h"
#include "../heap/layout.h"
#include "../base/upcall.h"

namespace kalo {

// What one primitive call works on, read from the analyser's slots once, by the dispatcher.
// The references stay the analyser's: an entry takes its own for what it keeps.
struct PrimCall {
  int32_t left = 0, right = 0;      // the arguments (left 0 for a monadic call)
  int32_t fn = 0, lop = 0, op = 0;  // function slot, operator's left operand, operator slot
  uint8_t leftMark = 0, rightMark = 0, fnMark = 0, lopMark = 0, opMark = 0;
  uint8_t valence = 0;           // 1 or 2
  uint8_t mode = 0;              // 'R' inside a selective-specification target
  bool axisGiven = false;        // f[K]: the axis K came with the function
  bool reassigns = false;        // N,Y of N←N,Y: the left argument is the name the statement sets
  int32_t axisRi = 0;            // K as given (the analyser's reference), 0 without one
  int32_t axis1 = 0;             // one axis K as an axis from 1 (not for the rows taking a vector K)
  double axisReal = 0;           // one axis K of ravel and laminate, which may be fractional
  Descriptor* rightD = nullptr;  // the right argument described (rows without PF_INSTANCE_ONLY)
  Descriptor* resultD = nullptr;
};

// The axes the calls under way hold apart from the analyser's slots, and their forgetting when
// the heap they index is given up.
void HeldAxes(PMR* pm, std::vector<int32_t>& out);
void ForgetHeldAxes(PMR* pm);

// The analyser's re-entry codes that travel back from a call. kReDirect marks a code that goes
// back as it stands, past the epilogue: the entry has ended its call and set the analyser's
// state itself (a defined function that returned at once, say). kReOperator is an operator's
// value: its operands go with its arguments, and the floating-point flags are its own concern.
// kReNoValue ends the call without a value, as an assignment ends: nothing is shown.
enum : int { kReNext = 0, kReLine = 1, kReValue = 4, kReOperator = -2, kReNoValue = -3, kReDirect = 0x100 };

// An entry's result: code kReValue with the value (counted; -1 for none) in ri, or the code the
// analyser goes on with when the entry has taken over its state.
struct PrimResult {
  int32_t ri;
  int code;
};
inline PrimResult PrimValue(int32_t ri) { return {ri, kReValue}; }
inline PrimResult PrimReentry(int code) { return {0, code | kReDirect}; }
inline PrimResult OperatorValue(int32_t ri) { return {ri, kReOperator}; }
inline PrimResult PrimNoValue() { return {-1, kReNoValue}; }

using PrimEntry = PrimResult (*)(PMR* pm, const PrimCall& call);

enum : uint32_t {
  PF_AXIS = 0x01,
  PF_SINGLE_AXIS = 0x02,
  PF_SELECTIVE = 0x04,
  PF_INSTANCE_ONLY = 0x08,
  PF_CT = 0x10,
  PF_IO = 0x20,
  PF_OWN_OPERANDS = 0x40,
  PF_SCALAR = 0x80,        // a dyadic scalar function: one-element integers take the short path
  PF_RUNS_LINES = 0x10000  // the call runs lines (⍎, ⎕EA, ⎕EC): an operator applies it through the analyser
};
enum : int { kPrimRows = 85, kNoPrimitive = 84, kDefinedRow = 83 };

struct PrimSlot {
  PrimEntry entry;
  uint32_t flags;
};
extern PrimSlot PrimTable[2 * kPrimRows];
extern uint8_t PrimRowTable[256];

void DispatchInitTable();
// Set once DispatchInitTable has built the tables: read before them, without the call.
extern std::atomic<bool> gRowsReady;
// The dyadic scalar function number of a row (0 where the row is no dyadic scalar function).
extern uint8_t gScalarOfRow[kPrimRows];
inline int PrimRow(uint8_t c) { return PrimRowTable[c]; }

int CallMonadic(PMR* pm);
int CallDyadic(PMR* pm);
int CallUnresolved(PMR* pm, uint8_t mark, int32_t* slot, int flag);
void CheckImplicitArgs(PMR* pm, uint8_t c, int valence);

// Applies a function (a primitive character or a packaged derived function, mark 'x'; with
// opmark, that operator with fn as its operand) to one or two values through the dispatcher
// alone, as a call with a record of its own: the analyser's state is not touched. Returns the counted result (-1 when
// it gave no value). The arguments keep their references. The function must not run lines.
int32_t ApplyDerivedFn(PMR* pm, int32_t fn, uint8_t mark, int32_t op, uint8_t opmark, int32_t left, int32_t right);
// True while ApplyDerivedFn runs a function on this thread: C++ frames of an operator's loop,
// holding references of their own, lie between an error there and its recovery point.
bool InOperatorLoop();
// The call position an error shows for the live statement: none while an operand's call runs
// inside it, as the failing call then has no place of its own in the statement.
int32_t ShownCallPos(PMR* pm);
// The live statement has been replaced by one an element of the stack kept.
void StatementResumed();

// An operator whose operand runs lines keeps its loop in an XHDR element on the execution stack
// and calls the operand through the analyser (primitives/derived.cpp); these are its dealings with
// the analyser's state.
// Moves the statement's state into a new element of that mode; returns the element.
uint8_t* HoldStatementForOperator(PMR* pm, uint8_t mode);
// Calls fn (through the operator `withOp` when nonzero) on the counted values l (0 monadic) and r,
// which the call takes over, in the statement state the element `held` keeps. Returns the
// analyser's re-entry code: 4 with the value in the right slot, else the call is running lines.
int CallOperandFromStack(PMR* pm, int32_t held, int32_t fn, uint8_t mark, uint8_t withOp, int32_t l, int32_t r);
// The operand's value (counted; -1 for none), taken out of the analyser's slots after a call.
int32_t TakeOperandValue(PMR* pm);
// Pops the operator's element and ends its call with z (counted, -1 for none) as any primitive
// ends; returns the re-entry code.
int EndOperatorFromStack(PMR* pm, uint8_t valence, int32_t z);
// An operator's operand call has returned with its value v (as TakeOperandValue gives it) and
// the operator's state on top of the stack: the operator goes on. Returns the re-entry code.
extern Upcall<int(PMR* pm, int32_t v)> OperandReturned;

// ---- what the analyser asks of the primitives layer, besides the entries ----
// The one-element dyadic scalar path: the function number by one-byte character (0 when none)
// and the call on two one-element arguments (0 when the general path must serve it).
extern Upcall<int(uint8_t c)> ScalarFunctionNumber;
extern Upcall<int32_t(PMR* pm, int fn, int32_t left, uint8_t lmark, int32_t right, uint8_t rmark)> ScalarSingleCall;
// The dyadic scalar function numbers (0: not a scalar function).
enum : int {
  SF_NOR = 1,
  SF_NAND,
  SF_BINOM,
  SF_CIRCLE,
  SF_LOG,
  SF_POW,
  SF_RES,
  SF_MAX,
  SF_MIN,
  SF_DIV,
  SF_GE,
  SF_LE,
  SF_GT,
  SF_LT,
  SF_NE,
  SF_AND,
  SF_OR,
  SF_EQ,
  SF_TIMES,
  SF_MINUS,
  SF_PLUS
};
// One-element integer arguments a and b (of types ta and tb: Boolean, integer or progression)
// under + - × and the comparisons: the value and its type as the kernels give them. False where
// the general path is needed (another function, or a result outside the integers).
[[gnu::always_inline]] inline bool SingleIntegerValue(int fn, int64_t a, int ta, int64_t b, int tb, int64_t* v,
                                                      int* ztype) {
  int t = XB;
  int64_t r;
  switch (fn) {
    case SF_PLUS:
      r = a + b;
      t = XI;
      break;
    case SF_MINUS:
      r = a - b;
      t = XI;
      break;
    case SF_TIMES:
      r = a * b;
      t = ta == XB && tb == XB ? XB : XI;
      break;
    case SF_LT: r = a < b; break;
    case SF_LE: r = a <= b; break;
    case SF_EQ: r = a == b; break;
    case SF_GE: r = a >= b; break;
    case SF_GT: r = a > b; break;
    case SF_NE: r = a != b; break;
    default: return false;
  }
  if (r > INT32_MAX || r <= INT32_MIN) return false;  // the kernels leave the integers at ¯2*31 too
  *v = r;
  *ztype = t;
  return true;
}
// Whether the value of fn wants ⎕CT checked (a bad ⎕CT is reported even where integers ignore it).
inline bool SingleIntegerUsesCt(int fn, int ztype) { return ztype == XB && fn != SF_TIMES; }

// Bracket indexing. Index positions in axis order: the reference of each index array, or -1 for
// an elided one. A[I;J;…]: a new normalised array (one reference). A[I;J;…]←V for the variable
// at symbol-table entry `entry` of `table`, whose value `a` the caller holds one reference of:
// stores in place when nobody else holds the value.
using IndexList = std::vector<int32_t>;
extern Upcall<int32_t(PMR* pm, int32_t a, const IndexList& idx)> IndexArray;
extern Upcall<void(PMR* pm, int32_t entry, int32_t table, int32_t a, const IndexList& idx, int32_t v)> IndexAssign;
// Selective specification. The position array of a value: 1 … n in its shape (a progression for
// a vector), one reference; the selection functions see it in place of the target.
extern Upcall<int32_t(PMR* pm, int32_t v)> PositionArray;
// Stores v through p, the positions the target expression selected, into the target the XSPC on
// top of the stack keeps (the element's saved right slot), and assigns the changed target.
extern Upcall<void(PMR* pm, int32_t p, int32_t v)> SelectiveStore;

// ---- entries (named as in the table) ----
// Entries of the call-record form.
// The formatter finds no stable layout for a list of this length: it keeps its lines.
// clang-format off
#define KALO_CALL_PRIMS(X)                                                                         \
  X(Not) X(Conjugate) X(PlusPrimitive) X(Negate) X(MinusPrimitive) X(Direction) X(TimesPrimitive)  \
  X(Reciprocal) X(DyadicScalar) X(Factorial) X(NaturalLog) X(Magnitude) X(Ceiling) X(Floor)        \
  X(Exponential) X(PiTimes) X(ValenceError) X(NotAFunction) X(NotPrimitive) X(FormatMonadicEntry)  \
  X(Shape) X(Reshape) X(Ravel) X(Interval) X(Depth) X(First) X(Catenate) X(IndexOf) X(Member)      \
  X(Without) X(Reverse) X(Rotate) X(TransposeMonadic) X(Transpose) X(Roll) X(Deal) X(Squad)        \
  X(Match) X(Find) X(Grade) X(TakeDrop) X(Enclose) X(Disclose) X(Partition) X(Pick) X(Enlist)      \
  X(Encode) X(FormatDyadic) X(MatrixDivide) X(QuadUCS) X(QuadAF) X(QuadIB) X(QuadES) X(Execute)   \
  X(CallDefinedToken) X(Decode) X(Each) X(Reduce) X(InnerOuterProduct)
// clang-format on
#define KALO_DECLARE_CALL_PRIM(n) PrimResult n(PMR* pm, const PrimCall& call);
KALO_CALL_PRIMS(KALO_DECLARE_CALL_PRIM)
// The system functions of the table (QuadSV serves the ⎕SV family, QuadNC ⎕NC and ⎕EX, IBeam ⌶),
// defined in the system layer.
#define KALO_SYSTEM_FNS(X) \
  X(QuadSV) X(QuadCR) X(QuadDL) X(QuadNC) X(QuadFX) X(QuadNL) X(QuadTF) X(QuadAT) X(QuadPK) X(QuadNA) X(IBeam)
KALO_SYSTEM_FNS(KALO_DECLARE_CALL_PRIM)
#undef KALO_DECLARE_CALL_PRIM

}  // namespace kalo
