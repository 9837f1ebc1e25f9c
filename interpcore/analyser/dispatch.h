// Primitive dispatch: one table from the function's character to its entry routine and flags.
//
// To build a primitive, define its entry (the name in the table) in interpcore/primitives and
// remove its stub from dispatch_stubs.cpp; the table itself does not change. An entry receives
// the instance and, unless its row has PF_INSTANCE_ONLY, the right-argument and result
// Descriptors; it leaves the reference of its result in pm->call.resultri when its row's second flag
// byte is 1 or 2 (the dispatcher then puts it in the syntax state).
#pragma once
#include "../base/fwd.h"

namespace kalo {

using PrimEntry = void (*)(PMR* pm, Descriptor* right, Descriptor* result);

enum : uint32_t {
  PF_AXIS = 0x01, PF_SINGLE_AXIS = 0x02, PF_SELECTIVE = 0x04, PF_INSTANCE_ONLY = 0x08, PF_CT = 0x10,
  PF_IO = 0x20, PF_OWN_OPERANDS = 0x40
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
[[noreturn]] void CallMonadicJump(PMR* pm);
[[noreturn]] void CallDyadicJump(PMR* pm);
int CallPrimitive(PMR* pm, const PrimSlot* half);
void CallWithAxis(PMR* pm, const PrimSlot& entry, bool withOperator, uint8_t fnchar);
int CallUnresolved(PMR* pm, uint8_t mark, int32_t* slot, int flag);
void CheckImplicitArgs(PMR* pm, uint8_t c, int valence);

// The primitive epilogue of entries that finish their call themselves: the result Descriptor's
// array replaces the arguments, and the analyser continues with re-entry code 4.
[[noreturn]] void FinishPrimitive(PMR* pm);
// The same epilogue for an entry that returns right after it: CallPrimitive then returns code 4
// as the jump would have carried, without the cost of unwinding.
void FinishPrimitiveReturn(PMR* pm);

// An operator's operand call has returned with its value in the right slot and the operator's
// state on top of the stack: the operator goes on. Returns the analyser's re-entry code.
int OperandReturned(PMR* pm);

// Thrown by the Jump forms: the analyser continues with the code, as its recovery point.
struct AnalyserReentry {
  int code;
};

// ---- entries (named as in the table) ----
#define KALO_PRIMS(X)                                                                             \
  X(Not) X(Without) X(Roll) X(Deal) X(Conjugate) X(PlusPrimitive) X(Negate) X(MinusPrimitive)      \
  X(Direction) X(TimesPrimitive) X(Reciprocal) X(DyadicScalar) X(Factorial) X(NaturalLog)          \
  X(Magnitude) X(Ceiling) X(Floor) X(Exponential) X(PiTimes) X(Grade) X(Encode) X(Decode)          \
  X(Interval) X(IndexOf) X(Enlist) X(Member) X(Ravel) X(Catenate) X(Depth) X(Match) X(Shape)       \
  X(Reshape) X(Reverse) X(Rotate) X(TransposeMonadic) X(Transpose) X(Enclose) X(Partition)         \
  X(Disclose) X(Pick) X(Find) X(Squad) X(First) X(TakeDrop) X(FormatMonadicEntry) X(FormatDyadic)       \
  X(Execute) X(Each) X(MatrixDivide) X(QuadUCS) X(QuadAF) X(QuadES) X(QuadIB) X(Reduce)            \
  X(InnerOuterProduct) X(ValenceError) X(NotAFunction) X(NotPrimitive) X(CallDefinedToken)         \
  X(SysQuadSV) X(SysQuadCR) X(SysQuadDL) X(SysQuadNC) X(SysQuadFX) X(SysQuadNL) X(SysQuadTF)        \
  X(SysQuadAT) X(SysQuadPK) X(SysQuadNA) X(SysIBeam)
#define KALO_DECLARE_PRIM(n) void n(PMR* pm, Descriptor* right, Descriptor* result);
KALO_PRIMS(KALO_DECLARE_PRIM)
#undef KALO_DECLARE_PRIM

}  // namespace kalo
