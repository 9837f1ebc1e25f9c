// Element access, tolerant comparison and result helpers for the nested, search and grade primitives.
#include "search_util.h"

#include <cmath>

#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/refs.h"

namespace kalo {

// Brings elements of differently stored arrays to one common form, so that they can be compared or
// copied without regard to storage type. ElemAt reads into an Elem and PutElem writes one back.
// ElemEqual and DeepEqualArrays call each other to descend through nested items. Gather allocates
// with NewArray, fills the result through these helpers or by sharing items, and normalises it
// last.
Elem ElemAt(const ArrayView& v, int64_t i) {
  Elem e{};
  switch (v.type) {
    case XB:
    case XI:
    case XAPV:
      e.kind = 0;
      e.isint = true;
      e.re = double(v.integer(i));
      return e;
    case XF:
    case XMX:
      e.kind = 0;
      e.re = v.real(i);
      e.im = v.imag(i);
      return e;
    case XC:
    case XCL:
      e.kind = 1;
      e.code = v.character(i);
      return e;
    default: break;
  }
  int32_t r = v.item(i);
  ArrayView it(v.pm, r);
  // A nested item that is a simple scalar is read as its own number or character, so it can match
  // the same value held in a simple array.
  if (it.rank == 0 && it.type != XPTR && it.n == 1) return ElemAt(it, 0);
  e.kind = 2;
  e.ri = r;
  return e;
}

bool ElemEqual(PMR* pm, const Elem& a, const Elem& b, double ct) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case 0:
      // Two integers ignore ct: with ct 0.1, 10 and 11 differ here, though as reals they would
      // match, since 1 <= 1.1.
      if (a.isint && b.isint) return a.re == b.re;
      return TolEqReal(a.re, b.re, ct) && TolEqReal(a.im, b.im, ct);
    case 1: return a.code == b.code;
    default: return DeepEqualArrays(pm, a.ri, b.ri, ct);
  }
}

bool DeepEqualArrays(PMR* pm, int32_t a, int32_t b, double ct) {
  if (a == b) return true;
  ArrayView va(pm, a), vb(pm, b);
  if (va.n != vb.n || va.rank != vb.rank) return false;
  for (int k = 0; k < va.rank; ++k)
    if (va.dims[k] != vb.dims[k]) return false;
  // With no elements to compare, the kind decides: nested empties compare the prototypes kept in
  // item 0, simple ones only whether both are character.
  if (va.n == 0) {
    bool pa = va.type == XPTR, pb = vb.type == XPTR;
    if (pa && pb) return DeepEqualArrays(pm, va.item(0), vb.item(0), ct);
    if (pa || pb) return false;
    return va.chars() == vb.chars();
  }
  if (va.type == vb.type && va.type == XC) return memcmp(va.d, vb.d, size_t(va.n)) == 0;
  if (va.intlike() && vb.intlike()) {
    for (int64_t i = 0; i < va.n; ++i)
      if (va.integer(i) != vb.integer(i)) return false;
    return true;
  }
  for (int64_t i = 0; i < va.n; ++i)
    if (!ElemEqual(pm, ElemAt(va, i), ElemAt(vb, i), ct)) return false;
  return true;
}

int StorageType(uint8_t t) { return t == XAPV ? int(XI) : int(t); }

// Writes one element into a simple array of the given type.
void PutElem(uint8_t* d, int type, int64_t i, const Elem& e) {
  // The type must be able to hold the element: XI cuts to 32 bits, XC keeps the low 8 bits of the
  // code, and XF drops the imaginary part.
  switch (type) {
    case XB: SetBit(d, i, e.re != 0); break;
    case XI: PutInt(d, i, int32_t(e.re)); break;
    case XF: PutReal(d, i, e.re); break;
    case XMX:
      PutReal(d, 2 * i, e.re);
      PutReal(d, 2 * i + 1, e.im);
      break;
    case XC: d[i] = uint8_t(e.code); break;
    case XCL: memcpy(d + 4 * i, &e.code, 4); break;
    default: break;
  }
}

// A new array of src's elements at the given ravel positions, normalised. For a nested source
// the items are shared; an empty nested result takes the prototype of the source's first item.
int32_t Gather(PMR* pm, ArrayView& src, int rank, const int32_t* dims, const std::vector<int64_t>& idx) {
  return Gather(pm, src, rank, dims, idx.data(), int64_t(idx.size()));
}

int32_t Gather(PMR* pm, ArrayView& src, int rank, const int32_t* dims, const int64_t* idx, int64_t n) {
  int type = StorageType(src.type);
  int32_t z = NewArray(pm, type, rank, dims, n);
  // NewArray allocates, so the data address held in src must be renewed before it is read.
  src.refresh();
  if (type == XPTR) {
    if (n == 0) {
      int32_t p = MakePrototype(pm, src.item(0));
      *W32(Blk(RiAddr(pm, z))->data(), 0) = p;
    }
    InterruptPoll poll(pm);
    for (int64_t k = 0; k < n; ++k) {
      poll();
      int32_t it = src.item(idx[k]);
      // The result becomes another holder of the item, so it takes its own reference.
      RiTake(pm, it, nullptr);
      *W32(Blk(RiAddr(pm, z))->data(), int(4 * k)) = it;
    }
  } else {
    uint8_t* d = Blk(RiAddr(pm, z))->data();
    ByBlocks(pm, 0, n, [&](int64_t from, int64_t to) {
      for (int64_t k = from; k < to; ++k) PutElem(d, type, k, ElemAt(src, idx[k]));
    });
  }
  Normalize(pm, z);
  return z;
}

int32_t NewArray(PMR* pm, int type, int rank, const int32_t* dims, int64_t n) {
  uint8_t* b = AllocArray(pm, n, rank, type);
  for (int k = 0; k < rank; ++k) Blk(b)->dims()[k] = dims[k];
  // Nested slots are not cleared here; the caller must fill them. Bits round up to whole bytes, so
  // 9 bits clear 2.
  if (type != XPTR) {
    int64_t bytes = type == XB ? (n + 7) / 8 : ElementOffset(type, n);
    memset(Blk(b)->data(), 0, size_t(bytes));
  }
  return Owner(b);
}

std::vector<int64_t> AxisValues(PMR* pm, int32_t axis, int io) {
  std::vector<int64_t> out;
  if (axis <= 0) return out;
  ArrayView a(pm, axis);
  if (!a.numeric() || a.rank > 1) SignalError(pm, MSG_AXIS, 0);
  for (int64_t i = 0; i < a.n; ++i) {
    double v = a.real(i);
    // Infinity equals its own floor, so the range test is what rejects it.
    if (v != std::floor(v) || a.imag(i) != 0 || !(std::fabs(v) < 2147483648.0)) SignalError(pm, MSG_AXIS, 0);
    // Rank is not checked here: with io 1, axis 0 comes out as -1.
    out.push_back(int64_t(v) - io);
  }
  return out;
}

}  // namespace kalo
