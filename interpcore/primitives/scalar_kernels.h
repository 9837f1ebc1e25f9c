// Kernels of the dyadic scalar functions (internal to the scalar machinery).
//
// A kernel applies one function to n elements of one computation type. Mode 0: both arguments
// are arrays; 1: the left is a single value; 2: the right is. Boolean data is packed (first
// element in the most significant bit); a Boolean single value is one byte of all 0s or all 1s.
// Comparisons write packed bits. n is a multiple of 8 except in the last run of a result.
// Returns 0, -1 when the result does not fit the type (restart wider), or a message number.
#pragma once
#include <cstring>

#include "../base/fwd.h"

namespace kalo {

struct KernelCtx {
  PMR* pm;
  double ct;
  uint8_t fnchar;
};
using DyKernel = int (*)(const uint8_t* l, const uint8_t* r, uint8_t* z, int64_t n, const KernelCtx& c);

// nullptr when the function has no kernel for that computation type (types 0-3, 4 and 5 for
// characters, which only = and ≠ have).
DyKernel DyadicKernel(int fn, int comp, int mode);

// The tolerant residue r|… of reals by l, as the kernels compute it; reductions and products use
// it too, so that their items agree with the function applied to arrays.
double RealResidue(double l, double r, double ct);

// + - × in reals whose array operands are integers (read without conversion; a single operand
// is a real); nullptr for other functions.
DyKernel IntRealKernel(int fn, int mode);

inline double LoadReal(const uint8_t* p) {
  double v;
  memcpy(&v, p, 8);
  return v;
}
inline void StoreReal(uint8_t* p, double v) { memcpy(p, &v, 8); }

// Packs n bytes of 0/1 into bits, first element in the most significant bit.
inline void PackBits(const uint8_t* __restrict t, uint8_t* __restrict z, int64_t n) {
  int64_t g = 0;
  for (; 8 * g + 8 <= n; ++g) {
    uint64_t x;
    memcpy(&x, t + 8 * g, 8);
    z[g] = uint8_t((x * 0x8040201008040201ull) >> 56);
  }
  if (8 * g < n) {
    uint8_t b = 0;
    for (int64_t k = 8 * g; k < n; ++k) b = uint8_t(b | (t[k] << (7 - (k & 7))));
    z[g] = b;
  }
}

}  // namespace kalo
