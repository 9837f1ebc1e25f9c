// Element access and tolerant comparison shared by the search, grade, nested and random
// primitives. Addresses are re-derived from the ri on every access that may follow an
// allocation; loops that allocate nothing may hold the data pointer.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../analyser/dispatch.h"
#include "../base/fwd.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"

namespace kalo {

struct View {
  PMR* pm = nullptr;
  int32_t ri = 0;
  uint8_t type = 0;
  int rank = 0;
  int64_t n = 0;
  int32_t dims[64] = {};

  View() = default;
  View(PMR* p, int32_t r) : pm(p), ri(r) {
    MEntry* h = Blk(RiAddr(p, r));
    type = h->type;
    rank = h->rank;
    n = h->nelm;
    for (int k = 0; k < rank; ++k) dims[k] = h->dims()[k];
  }
  uint8_t* d() const { return Blk(RiAddr(pm, ri))->data(); }
  bool numeric() const { return type == XB || type == XI || type == XF || type == XMX || type == XAPV; }
  bool chars() const { return type == XC || type == XCL; }
  bool intlike() const { return type == XB || type == XI || type == XAPV; }
  int64_t first() const { return rank ? dims[0] : 1; }
  int64_t cell() const {  // elements per major cell
    int64_t c = 1;
    for (int k = 1; k < rank; ++k) c *= dims[k];
    return c;
  }
  int32_t intAt(int64_t i) const { return IntAt(d(), type, i); }
  double realAt(int64_t i) const { return RealAt(d(), type, i); }
  uint32_t charAt(int64_t i) const { return type == XC ? d()[i] : LoadU32(d() + 4 * i); }
  int32_t item(int64_t i) const { return *W32(d(), int(4 * i)); }

  static uint32_t LoadU32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
  }
  static int32_t IntAt(const uint8_t* p, uint8_t t, int64_t i) {
    switch (t) {
      case XB: return (p[i >> 3] >> (7 - (i & 7))) & 1;
      case XAPV: return int32_t(int64_t(*W32(const_cast<uint8_t*>(p), 0)) + i * *W32(const_cast<uint8_t*>(p), 4));
      default: return int32_t(LoadU32(p + 4 * i));
    }
  }
  static double RealAt(const uint8_t* p, uint8_t t, int64_t i) {
    if (t == XF || t == XMX) {
      double v;
      memcpy(&v, p + (t == XF ? 8 : 16) * i, 8);
      return v;
    }
    return IntAt(p, t, i);
  }
  double imagAt(int64_t i) const {
    if (type != XMX) return 0;
    double v;
    memcpy(&v, d() + 16 * i + 8, 8);
    return v;
  }
};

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
  uint8_t kind;    // 0 number, 1 character, 2 item
  bool isint;      // a number of integer type
  double re, im;
  uint32_t code;
  int32_t ri;
};
Elem ElemAt(const View& v, int64_t i);
bool ElemEqual(PMR* pm, const Elem& a, const Elem& b, double ct);

// Result helpers.
int StorageType(uint8_t t);  // a progression is stored as integers
void PutElem(uint8_t* d, int type, int64_t i, const Elem& e);
// A new normalised vector or array of src's elements at the given ravel positions; items of a
// nested source are shared, and an empty nested result takes the prototype of its first item.
int32_t Gather(PMR* pm, const View& src, int rank, const int32_t* dims, const std::vector<int64_t>& idx);
int32_t NewArray(PMR* pm, int type, int rank, const int32_t* dims, int64_t n);
inline void SetBit(uint8_t* d, int64_t i, bool v) {
  if (v) d[i >> 3] |= uint8_t(0x80 >> (i & 7));
  else d[i >> 3] &= uint8_t(~(0x80 >> (i & 7)));
}
inline void PutReal(uint8_t* d, int64_t i, double v) { memcpy(d + 8 * i, &v, 8); }
inline void PutInt(uint8_t* d, int64_t i, int32_t v) { memcpy(d + 4 * i, &v, 4); }
// Finishes an entry whose row expects the result in the result descriptor.
[[noreturn]] void FinishWith(PMR* pm, int32_t ri);
// The axis values given with the call, less ⎕IO (empty when none was given).
std::vector<int64_t> AxisValues(PMR* pm, int io);

}  // namespace kalo
