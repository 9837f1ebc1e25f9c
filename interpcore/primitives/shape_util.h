// Helpers shared by the structural primitives: element runs of one storage type, counted
// argument forms, fresh results.
//
// Any allocation may compact the heap: helpers take and return reference indexes, and callers
// re-derive block addresses (RiAddr) after every call that allocates.
#pragma once
#include <cstdint>
#include <vector>

#include "../base/pmr.h"
#include "../heap/arrayview.h"
#include "../heap/layout.h"
#include "../heap/refs.h"

namespace kalo::sx {

// Bytes per element of a simple or nested storage type; 0 for Booleans (bits).
inline int ElemBytes(int type) {
  switch (type) {
    case XB: return 0;
    case XC: return 1;
    case XF: return 8;
    case XMX: return 16;
    default: return 4;  // XI, XCL, XPTR
  }
}

// Copies n elements of one type from element si of src to element di of dst (no overlap).
void CopyRun(int type, uint8_t* dst, int64_t di, const uint8_t* src, int64_t si, int64_t n);
// Copies one element.
void CopyOne(int type, uint8_t* dst, int64_t di, const uint8_t* src, int64_t si);
inline void SetBit(uint8_t* d, int64_t i, int v) {
  uint8_t m = uint8_t(0x80 >> (i & 7));
  if (v) d[i >> 3] |= m;
  else d[i >> 3] &= uint8_t(~m);
}
// Adds a reference to each of the n items of a nested array from item `from` on.
void TakeItems(PMR* pm, int32_t ri, int64_t from, int64_t n);

// The attention poll of a structural copy, counted in elements. Items copied into a nested
// result are counted (TakeItems) only at the end, so a nested copy runs to its end: a result
// freed half made would release items it does not hold.
struct CopyPoll {
  InterruptPoll poll;
  bool nested;
  CopyPoll(PMR* pm, int type) : poll(pm), nested(type == XPTR) {}
  void operator()(int64_t work) {
    if (!nested) poll(work);
  }
};

inline uint8_t* Data(PMR* pm, int32_t ri) { return Blk(RiAddr(pm, ri))->data(); }
inline MEntry* Hdr(PMR* pm, int32_t ri) { return Blk(RiAddr(pm, ri)); }

// A counted reference to the array in a type of its own class that has elements: a progression
// becomes integers, anything else is the same array with a reference added.
int32_t Plain(PMR* pm, int32_t ri);
// A counted reference to the array converted to `type` (the same array when it has that type).
// Signals DOMAIN ERROR when a value does not convert.
int32_t ConvertTo(PMR* pm, int32_t ri, int type);
// A fresh array (one reference) of the given shape and type; items of a nested array are 0.
int32_t NewArray(PMR* pm, int64_t n, int rank, const int32_t* dims, int type);
// The shape of an array copied out of the heap.
std::vector<int32_t> ShapeOf(PMR* pm, int32_t ri);
// Integer values of a simple numeric array, or false when some value is not a whole number in
// 32 bits (or the array is not numeric).
bool ToInts(PMR* pm, int32_t ri, std::vector<int32_t>& out);
// Fills n elements from element di with the fill of a simple type (0 or blank).
void FillRun(int type, uint8_t* dst, int64_t di, int64_t n);
// The fill item of a nested array: the prototype of its first item (a counted reference).
int32_t NestedFill(PMR* pm, int32_t ri);
// The type two non-empty arrays combine to (characters with numbers: nested).
int CommonType(int a, int b);
// Product of dimensions with the workspace's element limit (SYSTEM LIMIT 9).
int64_t Count(PMR* pm, const int32_t* dims, int rank);

// References released when an operation ends, also when an error leaves it.
struct Held {
  PMR* pm;
  std::vector<int32_t> refs;
  ~Held() {
    for (int32_t r : refs)
      if (r > 0 && r < pm->heap.AREFS && RiEnt(pm, r)->count > 0) RiDrop(pm, r);
  }
};

// A counted reference held for a while: given back when the holder goes, whether the work ends or
// an error or an interrupt leaves it. A reference the error's release of temporaries has already
// freed (its index is kept out of use until the error is over) has a count of 0 and is passed over.
struct HeldRef {
  PMR* pm;
  int32_t ri;
  HeldRef(PMR* p, int32_t r) : pm(p), ri(r) {}
  HeldRef(const HeldRef&) = delete;
  HeldRef& operator=(const HeldRef&) = delete;
  ~HeldRef() {
    if (ri > 0 && ri < pm->heap.AREFS && RiEnt(pm, ri)->count > 0) RiDrop(pm, ri);
  }
  // The reference leaves the holder (a result handed on).
  int32_t keep() {
    int32_t r = ri;
    ri = 0;
    return r;
  }
};

}  // namespace kalo::sx
