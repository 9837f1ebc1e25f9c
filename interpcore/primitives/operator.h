// Shared machinery of the operators: operand application, ownership of partial results, the
// scalar element kernels they run on whole rows, and simple numeric access to arrays.
#pragma once
#include <cstring>
#include <vector>

#include "../base/fwd.h"
#include "../heap/convert.h"
#include "../heap/layout.h"

namespace kalo {

// Dyadic scalar function numbers by one-byte character (0: not a dyadic scalar function).
extern uint8_t ScalarFunctionTable[256];
void OperatorInitTable();
enum : int {
  SF_NOR = 1, SF_NAND, SF_BINOM, SF_CIRCLE, SF_LOG, SF_POWER, SF_RESIDUE, SF_MAX, SF_MIN, SF_DIV,
  SF_GE, SF_LE, SF_GT, SF_LT, SF_NE, SF_AND, SF_OR, SF_EQ, SF_TIMES, SF_MINUS, SF_PLUS
};
inline int ScalarNumber(uint8_t c) {
  OperatorInitTable();
  return ScalarFunctionTable[c];
}
inline bool IsComparison(int f) { return (f >= SF_GE && f <= SF_NE) || f == SF_EQ; }
// Functions whose integer arguments give integer results (given no overflow).
inline bool IntegerClosed(int f) {
  return f == SF_PLUS || f == SF_MINUS || f == SF_TIMES || f == SF_MAX || f == SF_MIN || f == SF_RESIDUE ||
         f == SF_AND || f == SF_OR || f == SF_NAND || f == SF_NOR || IsComparison(f);
}
// Functions closed over {0, 1}.
inline bool BooleanClosed(int f) {
  return f != SF_PLUS && f != SF_MINUS && f != SF_DIV && f != SF_LOG && f != SF_CIRCLE;
}

// One element pair; signals DOMAIN ERROR for values outside the function's domain.
double ScalarReal(PMR* pm, int f, double a, double b);
// Integer form: false when the result is not an int64 integer (overflow or a fraction).
bool ScalarInt(PMR* pm, int f, int64_t a, int64_t b, int64_t* out);

// Read access to a simple numeric (or character) array; re-make after anything that allocates.
struct Num {
  uint8_t type = 0;
  uint8_t* d = nullptr;
  int32_t a0 = 0, step = 0;
  Num() = default;
  Num(PMR* pm, int32_t ri);
  int64_t i(int64_t k) const {
    switch (type) {
      case XB: return (d[k >> 3] >> (7 - (k & 7))) & 1;
      case XI: { int32_t v; memcpy(&v, d + 4 * k, 4); return v; }
      case XAPV: return int64_t(a0) + k * step;
      case XC: return d[k];
      case XCL: { uint32_t v; memcpy(&v, d + 4 * k, 4); return v; }
      default: { double v; memcpy(&v, d + 8 * k, 8); return int64_t(v); }
    }
  }
  double r(int64_t k) const {
    if (type == XF) { double v; memcpy(&v, d + 8 * k, 8); return v; }
    return double(i(k));
  }
  bool integral() const { return type == XB || type == XI || type == XAPV; }
};

// References the running operator owns; an error unwinding through it releases them.
struct Owned {
  PMR* pm;
  std::vector<int32_t> ris;
  explicit Owned(PMR* p) : pm(p) {}
  ~Owned();
  int32_t add(int32_t ri) { ris.push_back(ri); return ri; }
  void forget(int32_t ri);
  void dropAll();
};

// A result of n elements is built in a 64-bit buffer before its type is chosen: one that cannot
// fit the workspace even as Booleans is WS FULL (above 2147483647 elements SYSTEM LIMIT) before
// that buffer is made.
void CheckResultRoom(PMR* pm, int64_t n);
// A new array block, owned by `own` and no longer a temporary of the step.
uint8_t* NewArray(PMR* pm, Owned& own, int64_t n, int rank, int type);
int32_t NewBoolScalar(PMR* pm, Owned& own, int v);
// Applies a function (a primitive character or a packaged derived function, mark 'x') to
// one or two values without a trip through the analyser; returns the counted result (-1 when
// it gave no value). The arguments keep their references.
int32_t ApplyOperand(PMR* pm, int32_t fn, uint8_t mark, int32_t left, int32_t right);
// The same for an operator character with its operand (e.g. f/ inside an inner product).
int32_t ApplyDerivedFn(PMR* pm, int32_t fn, uint8_t mark, int32_t op, uint8_t opmark, int32_t left, int32_t right);
// The empty-argument result of F¨ (also used by the products); A gives the shape and kind.
// Returns the result, or 0 when F must be applied to the prototypes.
int32_t EachFill(PMR* pm, Owned& own, int32_t A, int rank, const int32_t* dims, uint8_t c, int32_t fn, bool dyadic);
// The empty nested result of that shape whose prototype is F applied to the prototypes.
int32_t ApplyToPrototypes(PMR* pm, Owned& own, int rank, const int32_t* dims, int32_t fn, uint8_t mark, int32_t L, int32_t R, int32_t op = 0, uint8_t opmark = 0);
// Item k of an array as a counted reference (a new scalar for a simple array).
int32_t TakeItem(PMR* pm, int32_t ri, int64_t k);
void PutBit(uint8_t* d, int64_t k, int v);
// Ends an operator with the result ri: releases the operand slots and finishes the primitive.
[[noreturn]] void FinishOperator(PMR* pm, Owned& own, int32_t ri);
// Its first half: the operand slots released and ri made the result.
void ReleaseOperands(PMR* pm, int32_t ri);
// The item of f/'s scalar result (its single item when nested), counted; red is taken over.
int32_t ItemOfReduction(PMR* pm, int32_t red);
// The vector of n elements of X from `first` on, `stride` apart (a row or column for f.g), normalised.
int32_t StridedVector(PMR* pm, Owned& own, int32_t X, int64_t n, int64_t first, int64_t stride);
// Ends an operator with int64 results: integers when they all fit in 32 bits, else reals.
[[noreturn]] void FinishNumbers(PMR* pm, Owned& own, int rank, const int32_t* dims, const std::vector<int64_t>& out);
// Ends the operator with ri when keep is true; otherwise releases ri (a first try that failed).
void FinishOrDrop(PMR* pm, Owned& own, int32_t ri, bool keep);
bool IsArrayOperand(PMR* pm, int32_t ri, uint8_t mark);
// Stores the result of element pair k for a numeric lane; used by outer product and each.
void CheckFloat(PMR* pm);

// Copies element si of x into slot di of data of type t (a nested slot takes a reference).
void CopyElem(PMR* pm, uint8_t* zd, int t, int64_t di, const Num& x, int32_t src, int64_t si);

// True when applying the operand may run lines (a defined or derived function, ⍎, ⎕EA, ⎕EC):
// the operator then applies it through the analyser, one call at a time, with its loop kept on
// the execution stack (derived.cpp). Each of these ends the operator's call and does not return;
// the arrays stay with the caller's `own` except Z, the result being built, which moves over.
bool OperandRunsLines(uint8_t mark);
[[noreturn]] void EachThroughCalls(PMR* pm, Owned& own, int32_t fn, uint8_t mark, int32_t L, int32_t R, int32_t Z,
                                   int64_t n, bool lsingle, bool rsingle);
[[noreturn]] void OuterThroughCalls(PMR* pm, Owned& own, int32_t fn, uint8_t mark, int32_t L, int32_t R, int32_t Z,
                                    int64_t nl, int64_t nr);
[[noreturn]] void ReduceThroughCalls(PMR* pm, Owned& own, int32_t fn, uint8_t mark, int32_t B, int32_t Z, int64_t a,
                                     int64_t m, int64_t b, bool scan);
[[noreturn]] void InnerThroughCalls(PMR* pm, Owned& own, int32_t f, uint8_t fm, int32_t g, uint8_t gm, int32_t L,
                                    int32_t R, int32_t Z, int64_t rows, int64_t cols, int64_t c, int64_t d);
// The single application to the prototypes pl and pr (counted, taken over) whose value gives the
// prototype of the empty nested Z.
[[noreturn]] void PrototypeThroughCall(PMR* pm, Owned& own, int32_t fn, uint8_t mark, int32_t pl, int32_t pr, int32_t Z);

[[noreturn]] void ReplicateExpand(PMR* pm, bool replicate, Owned& own);

}  // namespace kalo
