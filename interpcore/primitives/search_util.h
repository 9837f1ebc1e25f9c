// Element access and tolerant comparison shared by the search, grade, nested and random
// primitives. A view's data address is refreshed after anything that allocates.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../analyser/dispatch.h"
#include "../base/fwd.h"
#include "../heap/arrayview.h"
#include "../heap/objects.h"
#include "../names/symtab.h"

namespace kalo {

inline bool TolEqReal(double a, double b, double ct) {
  if (a == b) return true;
  if ((a < 0) != (b < 0)) return false;
  return std::fabs(a - b) <= ct * std::max(std::fabs(a), std::fabs(b));
}

// Deep tolerant equality of two arrays (shape, kind and every element); integers compare
// exactly with each other, reals tolerantly.
bool DeepEqualArrays(PMR* pm, int32_t a, int32_t b, double ct);

// One element of an array seen by the search functions: a number, a character, or (for a
// nested array) an item that is not a simple scalar.
struct Elem {
  uint8_t kind;  // 0 number, 1 character, 2 item
  bool isint;    // a number of integer type
  double re, im;
  uint32_t code;
  int32_t ri;
};
Elem ElemAt(const ArrayView& v, int64_t i);
bool ElemEqual(PMR* pm, const Elem& a, const Elem& b, double ct);

// Result helpers.
int StorageType(uint8_t t);  // a progression is stored as integers
void PutElem(uint8_t* d, int type, int64_t i, const Elem& e);
// A new normalised vector or array of src's elements at the given ravel positions; items of a
// nested source are shared, and an empty nested result takes the prototype of its first item.
int32_t Gather(PMR* pm, ArrayView& src, int rank, const int32_t* dims, const std::vector<int64_t>& idx);
int32_t Gather(PMR* pm, ArrayView& src, int rank, const int32_t* dims, const int64_t* idx, int64_t n);
int32_t NewArray(PMR* pm, int type, int rank, const int32_t* dims, int64_t n);
inline void SetBit(uint8_t* d, int64_t i, bool v) {
  if (v) d[i >> 3] |= uint8_t(0x80 >> (i & 7));
  else d[i >> 3] &= uint8_t(~(0x80 >> (i & 7)));
}
inline void PutReal(uint8_t* d, int64_t i, double v) { memcpy(d + 8 * i, &v, 8); }
inline void PutInt(uint8_t* d, int64_t i, int32_t v) { memcpy(d + 4 * i, &v, 4); }
// The axis values given with the call, less ⎕IO (empty when none was given).
std::vector<int64_t> AxisValues(PMR* pm, int32_t axis, int io);

}  // namespace kalo
