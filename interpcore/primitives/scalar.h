// Scalar function machinery: the monadic and dyadic drivers, the choice of computation type and
// the kernels, shared with the operators.
#pragma once
#include <cstdint>
#include "../analyser/dispatch.h"
#include "../base/fwd.h"
#include "../heap/layout.h"

namespace kalo {

// The dyadic scalar function numbers, ScalarFunctionNumber (by the function's one-byte
// character) and the one-element integer values are declared in dispatch.h.
uint8_t ScalarFunctionChar(int fn);

// Monadic rows, in table order.
enum : int {
  MR_CONJUGATE,
  MR_NEGATE,
  MR_RECIPROCAL,
  MR_PITIMES,
  MR_ROLL,
  MR_FLOOR,
  MR_CEILING,
  MR_NOT,
  MR_DIRECTION,
  MR_FACTORIAL,
  MR_LOG,
  MR_EXP,
  MR_MAGNITUDE
};

double TolerantFloor(double x, double ct);
void ComplexFloor(const double* z, double ct, double* out);
// Number of 1 bits among n Boolean elements from element `from` on.
int64_t CountBits(const uint8_t* bits, int64_t from, int64_t n);
// The ones in nwords 8-byte words; wide false counts without the processor's counting
// instructions, as processors without them do.
int64_t CountOnesInWords(const uint8_t* p, int64_t nwords, bool wide);

// Computation and result type of dyadic fn for the larger argument type t (a progression
// counting as integer; 0 for an empty result).
void ScalarTypes(int fn, int t, uint8_t* comp, uint8_t* result);

// Applies the dyadic scalar function to two values and returns a new value (reference count 1).
// With keepDone an integer overflow keeps the elements already computed and continues in reals;
// otherwise the computation restarts in the wider type. With an axis (its array, f[K]) the argument
// of lower rank is spread along the axes K does not name; the items of nested arguments take none.
int32_t ScalarDyadicValue(PMR* pm, int fn, int32_t left, int32_t right, bool keepDone, int32_t axis = 0);
// The same for a primitive call, whose arguments the call consumes:
// the result may take the block of an argument the call consumes, returned with one more
// reference (the one the slot gives up).
int32_t ScalarDyadicCall(PMR* pm, int fn, const PrimCall& call, bool keepDone);
// Its one-element integer case alone, ScalarSingleCall, is declared in dispatch.h.
// Applies monadic row `row` to a value: a new value, or the argument with one more reference.
int32_t ScalarMonadicValue(PMR* pm, int row, int32_t right);

}  // namespace kalo
