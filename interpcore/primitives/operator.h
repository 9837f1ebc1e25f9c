// Shared machinery of the operators: operand application, ownership of partial results, the
// scalar element kernels they run on whole rows.
#pragma once
#include <cstring>
#include <vector>

#include "../analyser/dispatch.h"
#include "../base/fwd.h"
#include "../heap/arrayview.h"
#include "../heap/convert.h"
#include "../heap/scratch.h"

namespace kalo {

// Dyadic scalar function numbers (dispatch.h) by one-byte character (0: not a dyadic scalar
// function), built on first use.
struct ScalarFunctionCodes {
  uint8_t number[256];
};
const ScalarFunctionCodes& ScalarFunctions();
inline int ScalarNumber(uint8_t c) { return ScalarFunctions().number[c]; }
inline bool IsComparison(int f) { return (f >= SF_GE && f <= SF_NE) || f == SF_EQ; }
// Functions whose integer arguments give integer results (given no overflow).
inline bool IntegerClosed(int f) {
  return f == SF_PLUS || f == SF_MINUS || f == SF_TIMES || f == SF_MAX || f == SF_MIN || f == SF_RES || f == SF_AND ||
         f == SF_OR || f == SF_NAND || f == SF_NOR || IsComparison(f);
}
// Functions closed over {0, 1}.
inline bool BooleanClosed(int f) {
  return f != SF_PLUS && f != SF_MINUS && f != SF_DIV && f != SF_LOG && f != SF_CIRCLE;
}

// One element pair; signals DOMAIN ERROR for values outside the function's domain.
double ScalarReal(PMR* pm, int f, double a, double b);
// Integer form: false when the result is not an int64 integer (overflow or a fraction).
bool ScalarInt(PMR* pm, int f, int64_t a, int64_t b, int64_t* out);

// References the running operator owns; an error unwinding through it releases them. Most
// operators own a few, kept in place: an operator call on small arrays allocates nothing here.
struct Owned {
  PMR* pm;
  explicit Owned(PMR* p) : pm(p) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned();
  int32_t add(int32_t ri) {
    if (n < kInPlace) first[n++] = ri;
    else more.push_back(ri);
    return ri;
  }
  void forget(int32_t ri);
  void dropAll();

 private:
  static constexpr int kInPlace = 8;
  int32_t first[kInPlace];  // the first references taken, in order; `more` holds the rest
  int n = 0;
  std::vector<int32_t> more;
};

// A result of n elements is built in a 64-bit buffer before its type is chosen: one that cannot
// fit the workspace even as Booleans is WS FULL (above 2147483647 elements SYSTEM LIMIT) before
// that buffer is made.
void CheckResultRoom(PMR* pm, int64_t n);
// A new array block, owned by `own` and no longer a temporary of the step.
uint8_t* NewArray(PMR* pm, Owned& own, int64_t n, int rank, int type);
int32_t NewBoolScalar(PMR* pm, Owned& own, int v);
// Puts item (a new counted block) in place k of the nested array holder, an array of `own`: the
// holder releases it from then on, so it stops being a temporary of the step (an error would
// release it twice, once as a temporary and once as the holder's item).
void KeepItem(PMR* pm, int32_t holder, int64_t k, int32_t item);
// Applies a function (a primitive character or a packaged derived function, mark 'x') to
// one or two values without a trip through the analyser; returns the counted result (-1 when
// it gave no value). The arguments keep their references.
inline int32_t ApplyOperand(PMR* pm, int32_t fn, uint8_t mark, int32_t left, int32_t right) {
  return ApplyDerivedFn(pm, fn, mark, 0, 0, left, right);
}
// The empty-argument result of F¨ (also used by the products); A (an empty argument) gives the
// shape and kind, R is the right argument. Returns the result, or 0 when F must be applied to the
// prototypes.
int32_t EachFill(PMR* pm, Owned& own, int32_t A, int32_t R, int rank, const int32_t* dims, uint8_t c, int32_t fn,
                 bool dyadic);
// The empty nested result of that shape whose prototype is F applied to the prototypes. When F
// runs lines its call goes through the analyser: `ended` then holds the operator's end (the
// value returned is 0), and the caller returns it.
int32_t ApplyToPrototypes(PMR* pm, Owned& own, PrimResult* ended, int rank, const int32_t* dims, int32_t fn,
                          uint8_t mark, int32_t L, int32_t R, int32_t op = 0, uint8_t opmark = 0);
// Item k of an array as a counted reference (a new scalar for a simple array).
int32_t TakeItem(PMR* pm, int32_t ri, int64_t k);
void PutBit(uint8_t* d, int64_t k, int v);
// Ends an operator with the result ri (-1 for none): what it still owns goes, and the
// dispatcher puts ri in place of the arguments and operands.
PrimResult FinishOperator(PMR* pm, Owned& own, int32_t ri);
// The same for ri normalised first.
PrimResult FinishNormalized(PMR* pm, Owned& own, int32_t ri);
// Releases ri, a first try that failed.
void DropResult(PMR* pm, Owned& own, int32_t ri);
// The item of f/'s scalar result (its single item when nested), counted; red is taken over.
int32_t ItemOfReduction(PMR* pm, int32_t red);
// The vector of n elements of X from `first` on, `stride` apart (a row or column for f.g), normalised.
int32_t StridedVector(PMR* pm, Owned& own, int32_t X, int64_t n, int64_t first, int64_t stride);
// Ends an operator with int64 results: integers when they all fit in 32 bits, else reals.
PrimResult FinishNumbers(PMR* pm, Owned& own, int rank, const int32_t* dims, const ScratchVec<int64_t>& out);
bool IsArrayOperand(PMR* pm, int32_t ri, uint8_t mark);
// Stores the result of element pair k for a numeric lane; used by outer product and each.
void CheckFloat(PMR* pm);

// Copies element si of x into slot di of data of type t (a nested slot takes a reference).
void CopyElem(PMR* pm, uint8_t* zd, int t, int64_t di, const ArrayView& x, int32_t src, int64_t si);

// True when applying the operand may run lines (a defined or derived function, ⍎, ⎕EA, ⎕EC):
// the operator then applies it through the analyser, one call at a time, with its loop kept on
// the execution stack (derived.cpp). Each of these ends the operator's call, returning what the
// entry returns; the arrays stay with the caller's `own` except Z, the result being built, which
// moves over.
bool OperandRunsLines(uint8_t mark);
PrimResult EachThroughCalls(PMR* pm, Owned& own, int32_t fn, uint8_t mark, int32_t L, int32_t R, int32_t Z, int64_t n,
                            bool lsingle, bool rsingle);
PrimResult OuterThroughCalls(PMR* pm, Owned& own, int32_t fn, uint8_t mark, int32_t L, int32_t R, int32_t Z, int64_t nl,
                             int64_t nr);
PrimResult ReduceThroughCalls(PMR* pm, Owned& own, uint8_t valence, int32_t fn, uint8_t mark, int32_t B, int32_t Z,
                              int64_t a, int64_t m, int64_t b, bool scan);
PrimResult InnerThroughCalls(PMR* pm, Owned& own, int32_t f, uint8_t fm, int32_t g, uint8_t gm, int32_t L, int32_t R,
                             int32_t Z, int64_t rows, int64_t cols, int64_t c, int64_t d);
// The single application to the prototypes pl and pr (counted, taken over) whose value gives the
// prototype of the empty nested Z.
PrimResult PrototypeThroughCall(PMR* pm, Owned& own, int32_t fn, uint8_t mark, int32_t pl, int32_t pr, int32_t Z);

// The widest instructions the kernels under F¨ may use, the widest the processor has unless
// lowered: tests lower it to reach the narrower kernels on any machine.
enum class EachWidth { kPlain, kAvx2, kAvx512, kWidest = kAvx512 };
extern EachWidth gEachWidth;

// / ⌿ \ ⍀ with an array operand: the call's left operand and operator.
PrimResult ReplicateExpand(PMR* pm, const PrimCall& call, bool replicate, Owned& own);

}  // namespace kalo
