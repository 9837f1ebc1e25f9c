// Primitive dispatch: one table from the function's character to its entry routine and flags.
//
// To build a primitive, define its entry (the name in the table) in interpcore/primitives and
// remove its stub from dispatch_stubs.cpp; the table itself does not change. An entry receives
// the instance and a call record (PrimCall: the arguments, operands, marks, valence and mode the
// analyser holds at the call) and returns its result (PrimResult): a value that the dispatcher
// puts in place of the arguments, or the analyser's re-entry code when the call has taken over
// the analyser's state (an execute, a defined function, an operator whose operand runs lines).
// Entries not yet given that form still leave their value in pm->call.resultri as the row's second
// flag byte says, behind the LegacyEntry adapter.
#pragma once
#include "../base/pmr.h"

namespace kalo {

// What one primitive call works on, read from the analyser's slots once, by the dispatcher.
// The references stay the analyser's: an entry takes its own for what it keeps.
struct PrimCall {
  int32_t left = 0, right = 0;     // the arguments (left 0 for a monadic call)
  int32_t fn = 0, lop = 0, op = 0; // function slot, operator's left operand, operator slot
  uint8_t leftMark = 0, rightMark = 0, fnMark = 0, lopMark = 0, opMark = 0;
  uint8_t valence = 0;             // 1 or 2
  uint8_t mode = 0;                // 'R' inside a selective-specification target
  Descriptor* rightD = nullptr;    // the right argument described (rows without PF_INSTANCE_ONLY)
  Descriptor* resultD = nullptr;
};

// The analyser's re-entry codes that travel back from a call. kReDirect marks a code that goes
// back as it stands, past the epilogue: the entry has ended its call and set the analyser's
// state itself (a defined function that returned at once, say).
enum : int { kReNext = 0, kReLine = 1, kReValue = 4, kReLegacy = -1, kReDirect = 0x100 };

// An entry's result: code kReValue with the value (counted; -1 for none) in ri, or the code the
// analyser goes on with when the entry has taken over its state.
struct PrimResult {
  int32_t ri;
  int code;
};
inline PrimResult PrimValue(int32_t ri) { return {ri, kReValue}; }
inline PrimResult PrimReentry(int code) { return {0, code | kReDirect}; }

using PrimEntry = PrimResult (*)(PMR* pm, const PrimCall& call);
using LegacyPrim = void (*)(PMR* pm, Descriptor* right, Descriptor* result);

// An entry of the old form: its value in pm->call.resultri, the state left by its row's flags.
template <LegacyPrim F>
PrimResult LegacyEntry(PMR* pm, const PrimCall& c) {
  F(pm, c.rightD, c.resultD);
  return {pm->call.resultri, kReLegacy};
}

enum : uint32_t {
  PF_AXIS = 0x01, PF_SINGLE_AXIS = 0x02, PF_SELECTIVE = 0x04, PF_INSTANCE_ONLY = 0x08, PF_CT = 0x10,
  PF_IO = 0x20, PF_OWN_OPERANDS = 0x40,
  PF_SCALAR = 0x80,       // a dyadic scalar function: one-element integers take the short path
  PF_RUNS_LINES = 0x10000  // the call runs lines (⍎, ⎕EA, ⎕EC): an operator applies it through the analyser
};
enum : int { kPrimRows = 85, kNoPrimitive = 84, kDefinedRow = 83 };

struct PrimSlot {
  PrimEntry entry;
  uint32_t flags;
};
extern const PrimSlot PrimTable[2 * kPrimRows];
extern uint8_t PrimRowTable[256];

void DispatchInitTable();
inline int PrimRow(uint8_t c) { return PrimRowTable[c]; }

int CallMonadic(PMR* pm);
int CallDyadic(PMR* pm);
int CallPrimitive(PMR* pm, const PrimSlot* half);
void CallWithAxis(PMR* pm, const PrimSlot& entry, bool withOperator, uint8_t fnchar);
int CallUnresolved(PMR* pm, uint8_t mark, int32_t* slot, int flag);
void CheckImplicitArgs(PMR* pm, uint8_t c, int valence);

// The primitive epilogue of entries that finish their call themselves: the result Descriptor's
// array replaces the arguments, and the analyser continues with re-entry code 4.
[[noreturn]] void FinishPrimitive(PMR* pm);
// The same epilogue for an operator that ends its call from its own loop and returns code 4.
void PlaceCallResult(PMR* pm);

// An operator's operand call has returned with its value in the right slot and the operator's
// state on top of the stack: the operator goes on. Returns the analyser's re-entry code.
int OperandReturned(PMR* pm);

// Thrown by FinishPrimitive and by the operators that end their call from inside their loop:
// the analyser continues with the code, as its recovery point.
struct AnalyserReentry {
  int code;
};

// ---- entries (named as in the table) ----
// Entries of the call-record form.
#define KALO_CALL_PRIMS(X)                                                                         \
  X(Not) X(Conjugate) X(PlusPrimitive) X(Negate) X(MinusPrimitive) X(Direction) X(TimesPrimitive)  \
  X(Reciprocal) X(DyadicScalar) X(Factorial) X(NaturalLog) X(Magnitude) X(Ceiling) X(Floor)        \
  X(Exponential) X(PiTimes) X(ValenceError) X(NotAFunction) X(NotPrimitive) X(FormatMonadicEntry)  \
  X(Shape) X(Reshape) X(Ravel) X(Interval) X(Depth) X(First) X(Catenate) X(IndexOf) X(Member)      \
  X(Without) X(Reverse) X(Rotate) X(TransposeMonadic) X(Transpose) X(Roll) X(Deal) X(Squad)        \
  X(Match) X(Find) X(Grade) X(TakeDrop) X(Enclose) X(Disclose) X(Partition) X(Pick) X(Enlist)      \
  X(Encode) X(FormatDyadic) X(MatrixDivide) X(QuadUCS) X(QuadAF) X(QuadIB) X(QuadES) X(Execute)   \
  X(CallDefinedToken)
#define KALO_DECLARE_CALL_PRIM(n) PrimResult n(PMR* pm, const PrimCall& call);
KALO_CALL_PRIMS(KALO_DECLARE_CALL_PRIM)
#undef KALO_DECLARE_CALL_PRIM
// Entries of the old form, behind LegacyEntry.
#define KALO_PRIMS(X)                                                                              \
  X(Decode) X(Each) X(Reduce) X(InnerOuterProduct) X(SysQuadSV) X(SysQuadCR) X(SysQuadDL)        \
  X(SysQuadNC)                                                                                     \
  X(SysQuadFX) X(SysQuadNL) X(SysQuadTF) X(SysQuadAT) X(SysQuadPK) X(SysQuadNA) X(SysIBeam)
#define KALO_DECLARE_PRIM(n) void n(PMR* pm, Descriptor* right, Descriptor* result);
KALO_PRIMS(KALO_DECLARE_PRIM)
#undef KALO_DECLARE_PRIM

}  // namespace kalo
