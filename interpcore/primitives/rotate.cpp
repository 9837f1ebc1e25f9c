// Reverse, rotate and transpose: primitives that move elements without changing them.
#include <algorithm>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../heap/arrayview.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "shape_util.h"

namespace kalo {

using namespace sx;

namespace {

// Reverse, Rotate and the two transposes build a new array of the argument's element type and copy
// elements into it from a plain form of the argument. Reverse and Rotate see the shape through
// Split as outer blocks of n slices of inner elements, so one loop serves each axis. Transposes go
// through TransposeAxes, which walks the source by strides. Where nothing would move, the argument
// itself comes back with one more reference. After nested elements are copied, their items are
// counted again, because source and result then both refer to them.
constexpr uint8_t kCircleBar = 0xE9;  // ⊖

// Each byte value with its bits in reverse order.
struct BitReverse {
  uint8_t t[256];
  constexpr BitReverse() : t{} {
    for (int v = 0; v < 256; ++v) {
      int r = 0;
      // Bit b moves to bit 7-b: v = 6 has bits 1 and 2 set, which gives 0x40 | 0x20 = 0x60.
      for (int b = 0; b < 8; ++b)
        if (v & (1 << b)) r |= 0x80 >> b;
      t[v] = uint8_t(r);
    }
  }
};
constexpr BitReverse kBitReverse;

// The axis (0-based) a ⌽ or ⊖ works along; AXIS ERROR outside the rank.
int RotationAxis(PMR* pm, const PrimCall& c, int rank) {
  // A scalar has no axis: a given axis is refused, and without one the result is 0 or -1, which is
  // no valid index. Callers must deal with rank 0 before they index the shape with it.
  if (c.axisGiven) {
    int k = c.axis1;
    if (k < 1 || k > rank) SignalError(pm, MSG_AXIS, 0);
    return k - 1;
  }
  if (c.fnMark == kCircleBar) return 0;
  return rank - 1;
}

// Outer count, axis length and inner count of an axis.
void Split(const std::vector<int32_t>& shape, int axis, int64_t& outer, int64_t& n, int64_t& inner) {
  // Shape 2 3 4 with axis 1 gives outer 2, n 3 and inner 4, so element (o, i, s) lies at (o * n +
  // i) * inner + s.
  outer = 1;
  inner = 1;
  for (int k = 0; k < axis; ++k) outer *= shape[size_t(k)];
  n = shape[size_t(axis)];
  for (size_t k = size_t(axis) + 1; k < shape.size(); ++k) inner *= shape[k];
}

// tick(work) is the caller's attention poll, counted in elements.
template <int W, class Tick>
void ReverseRows(uint8_t* z, const uint8_t* y, int64_t rows, int64_t n, Tick& tick) {
  for (int64_t r = 0; r < rows; ++r) {
    const uint8_t* s = y + r * n * W;
    uint8_t* d = z + r * n * W;
    for (int64_t k = 0; k < n; ++k) {
      // The mask test works as a remainder only while kPollEvery is a power of two.
      if ((k & (InterruptPoll::kPollEvery - 1)) == 0) tick(InterruptPoll::kPollEvery);
      memcpy(d + (n - 1 - k) * W, s + k * W, W);
    }
  }
}

}  // namespace

PrimResult Reverse(PMR* pm, const PrimCall& c) {
  int32_t y = c.right;
  MEntry* h = Hdr(pm, y);
  int rank = h->rank;
  int axis = RotationAxis(pm, c, rank);
  std::vector<int32_t> shape = ShapeOf(pm, y);
  // The element count is tested first, so a scalar never reaches the shape lookup. Empty arguments
  // leave here too, so the code below always has at least two elements to move.
  if (h->nelm < 2 || shape[size_t(axis)] == 1) {
    RiTake(pm, y, nullptr);
    return PrimValue(y);
  }
  HeldRef held(pm, Plain(pm, y));  // given back also when an error or interrupt leaves
  int32_t src = held.ri;
  h = Hdr(pm, src);
  // The type comes from the array Plain returned, not from y, because the copying below follows
  // that array's layout.
  int type = h->type;
  int64_t count = h->nelm, outer, n, inner;
  Split(shape, axis, outer, n, inner);
  int32_t z = NewArray(pm, count, rank, shape.data(), type);
  uint8_t* zd = Data(pm, z);
  const uint8_t* yd = Data(pm, src);
  CopyPoll tick(pm, type);
  if (inner == 1) {
    int64_t rows = outer;
    switch (type) {
      case XB:
        // Rows of whole bytes all start on a byte boundary, so bytes can swap places while the
        // table turns the bits inside each. With n = 16, byte 0 of a row becomes byte 1, reversed.
        if (n % 8 == 0) {
          for (int64_t r = 0; r < rows; ++r) {
            tick(n);
            const uint8_t* s = yd + r * n / 8;
            uint8_t* d = zd + r * n / 8;
            for (int64_t k = 0; k < n / 8; ++k) d[n / 8 - 1 - k] = kBitReverse.t[s[k]];
          }
        } else {
          for (int64_t r = 0; r < rows; ++r) {
            tick(n);
            // Rows may start inside a byte here, so bits move singly. With n = 3, row 1 sends bits
            // 3 4 5 to 5 4 3.
            for (int64_t k = 0; k < n; ++k) SetBit(zd, r * n + n - 1 - k, BitAt(yd, r * n + k));
          }
        }
        break;
      case XC: ReverseRows<1>(zd, yd, rows, n, tick); break;
      case XF: ReverseRows<8>(zd, yd, rows, n, tick); break;
      case XMX: ReverseRows<16>(zd, yd, rows, n, tick); break;
      default: ReverseRows<4>(zd, yd, rows, n, tick); break;
    }
  } else {
    for (int64_t o = 0; o < outer; ++o)
      for (int64_t i = 0; i < n; ++i) {
        tick(inner);
        // Whole runs of inner elements change places and keep their own order. Reversing a 3 by 2
        // matrix along axis 0 sends elements 0 1 to 4 5.
        CopyRun(type, zd, (o * n + n - 1 - i) * inner, yd, (o * n + i) * inner, inner);
      }
  }
  if (type == XPTR) TakeItems(pm, z, 0, count);
  return PrimValue(z);
}

PrimResult Rotate(PMR* pm, const PrimCall& c) {
  int32_t x = c.left, y = c.right;
  MEntry* hy = Hdr(pm, y);
  int rank = hy->rank;
  int axis = RotationAxis(pm, c, rank);
  MEntry* hx = Hdr(pm, x);
  // The type is checked only when there are elements, so an empty left argument is not turned away
  // here for being character or nested.
  if (hx->nelm > 0 && (hx->type == XC || hx->type == XCL || hx->type == XPTR)) SignalError(pm, MSG_DOMAIN, 0);
  std::vector<int32_t> amt;
  if (!ToInts(pm, x, amt)) SignalError(pm, MSG_DOMAIN, 0);
  hx = Hdr(pm, x);
  hy = Hdr(pm, y);
  std::vector<int32_t> shape = ShapeOf(pm, y);
  bool single = hx->rank <= 1 && hx->nelm == 1;
  if (single && rank == 0) {
    RiTake(pm, y, nullptr);
    return PrimValue(y);
  }
  // One amount serves every line. Otherwise the left shape must be the right shape without the
  // rotated axis: for 2 3 4 along axis 1 it must be 2 4. The index j advances only on the axes
  // compared.
  if (!single) {
    if (rank != hx->rank + 1) SignalError(pm, MSG_RANK, 0);
    for (int k = 0, j = 0; k < rank; ++k) {
      if (k == axis) continue;
      if (hx->dims()[j++] != shape[size_t(k)]) SignalError(pm, MSG_LENGTH, 0);
    }
  }
  // This comes after the conformability checks, so an empty right argument still reports a bad
  // left shape. It also keeps n above zero for the remainder in reduce.
  if (hy->nelm == 0 || shape[size_t(axis)] == 1) {
    RiTake(pm, y, nullptr);
    return PrimValue(y);
  }
  HeldRef held(pm, Plain(pm, y));  // given back also when an error or interrupt leaves
  int32_t src = held.ri;
  int type = Hdr(pm, src)->type;
  int64_t count = Hdr(pm, src)->nelm, outer, n, inner;
  Split(shape, axis, outer, n, inner);
  int32_t z = NewArray(pm, count, rank, shape.data(), type);
  uint8_t* zd = Data(pm, z);
  const uint8_t* yd = Data(pm, src);
  CopyPoll tick(pm, type);
  // Brings an amount into 0 to n-1. With n = 5, 7 gives 2, -2 gives 3 and -5 gives 0; without the
  // test of r, -5 would give 5. The 64-bit parameter lets the most negative integer be negated.
  auto reduce = [n](int64_t a) {
    int64_t r = (a < 0 ? -a : a) % n;
    return (a < 0 && r) ? n - r : r;
  };
  if (single) {
    // Each outer block moves in two runs: positions r onwards, then those before r.
    int64_t r = reduce(amt[0]);
    for (int64_t o = 0; o < outer; ++o) {
      tick(n * inner);
      int64_t base = o * n * inner;
      // With n = 5, r = 2 and inner = 1, positions 0 to 2 come from 2 to 4, and positions 3 and 4
      // from 0 and 1.
      CopyRun(type, zd, base, yd, base + r * inner, (n - r) * inner);
      CopyRun(type, zd, base + (n - r) * inner, yd, base, r * inner);
    }
  } else {
    for (int64_t o = 0; o < outer; ++o)
      for (int64_t s = 0; s < inner; ++s) {
        tick(n);
        // Amounts lie in the order of the remaining axes: with outer 2 and inner 4, the line at o
        // = 1, s = 2 uses amt[6].
        int64_t r = reduce(amt[size_t(o * inner + s)]);
        int64_t base = o * n * inner + s;
        if (inner == 1) {
          CopyRun(type, zd, base, yd, base + r, n - r);
          CopyRun(type, zd, base + n - r, yd, base, r);
        } else {
          // Neighbours along the axis are inner elements apart, so the line cannot move as runs.
          for (int64_t k = 0; k < n; ++k) CopyOne(type, zd, base + k * inner, yd, base + ((k + r) % n) * inner);
        }
      }
  }
  if (type == XPTR) TakeItems(pm, z, 0, count);
  return PrimValue(z);
}

namespace {

// Cache-blocked matrix transpose of W-byte elements: z (c×r) from y (r×c).
template <int W>
void TransposeBlocked(PMR* pm, uint8_t* z, const uint8_t* y, int64_t r, int64_t c) {
  // The smaller side for wide elements keeps a block at 16 KB or less: 64 * 64 * 4 bytes, or 32 *
  // 32 * 16.
  constexpr int64_t B = W >= 8 ? 32 : 64;
  InterruptPoll poll(pm);
  for (int64_t i0 = 0; i0 < r; i0 += B)
    for (int64_t j0 = 0; j0 < c; j0 += B) {
      poll(B * B);
      int64_t i1 = std::min(r, i0 + B), j1 = std::min(c, j0 + B);
      for (int64_t i = i0; i < i1; ++i)
        for (int64_t j = j0; j < j1; ++j) memcpy(z + (j * r + i) * W, y + (i * c + j) * W, W);
    }
}

// Builds the transpose whose result axis j collects the axes i of y with map[i] = j.
int32_t TransposeAxes(PMR* pm, int32_t y, const std::vector<int>& map, int rrank) {
  std::vector<int32_t> shape = ShapeOf(pm, y);
  int rank = int(shape.size());
  std::vector<int64_t> stride(size_t(rank), 1);
  for (int k = rank - 2; k >= 0; --k) stride[size_t(k)] = stride[size_t(k) + 1] * shape[size_t(k) + 1];
  // INT32_MAX is the neutral start for the minimum below. Every result axis must occur in map, or
  // its length would stay at this value.
  std::vector<int32_t> len(size_t(rrank), INT32_MAX);
  std::vector<int64_t> rs(size_t(rrank), 0);
  for (int i = 0; i < rank; ++i) {
    size_t j = size_t(map[size_t(i)]);
    len[j] = std::min(len[j], shape[size_t(i)]);
    // Axes of y that share a result axis add their strides, which steps along a diagonal. For a 3
    // by 4 matrix with map 0 0, the strides 4 and 1 add to 5 and the length is 3, so elements 0, 5
    // and 10 are taken.
    rs[j] += stride[size_t(i)];
  }
  HeldRef held(pm, Plain(pm, y));  // given back also when an error or interrupt leaves
  int32_t src = held.ri;
  int type = Hdr(pm, src)->type;
  int64_t count = Count(pm, len.data(), rrank);
  int32_t z = NewArray(pm, count, rrank, len.data(), type);
  uint8_t* zd = Data(pm, z);
  const uint8_t* yd = Data(pm, src);
  // With both result axes in use, map[0] == 1 means a plain swap. Booleans are excluded because
  // the block copy moves whole bytes.
  if (rrank == 2 && rank == 2 && map[0] == 1 && type != XB && type != XPTR) {
    int64_t r = shape[0], c = shape[1];
    switch (ElemBytes(type)) {
      case 1: TransposeBlocked<1>(pm, zd, yd, r, c); break;
      case 4: TransposeBlocked<4>(pm, zd, yd, r, c); break;
      case 8: TransposeBlocked<8>(pm, zd, yd, r, c); break;
      default: TransposeBlocked<16>(pm, zd, yd, r, c); break;
    }
  } else if (count > 0) {
    std::vector<int64_t> pos(size_t(rrank), 0);
    int64_t off = 0;
    CopyPoll tick(pm, type);
    for (int64_t k = 0; k < count; ++k) {
      tick(1);
      CopyOne(type, zd, k, yd, off);
      // Counts like an odometer, last axis fastest. An axis that reaches its end gives back its
      // whole travel, rs * len, before the next one steps. A 2 by 3 Boolean matrix is read at 0 3
      // 1 4 2 5.
      for (int j = rrank - 1; j >= 0; --j) {
        size_t u = size_t(j);
        off += rs[u];
        if (++pos[u] < len[u]) break;
        off -= rs[u] * len[u];
        pos[u] = 0;
      }
    }
  }
  if (type == XPTR) {
    // An empty nested array still holds one item in its first slot, so the result needs one with
    // its own reference.
    if (count == 0) {
      int32_t p = reinterpret_cast<int32_t*>(Data(pm, src))[0];
      if (Hdr(pm, src)->nelm > 0) p = NestedFill(pm, src);
      else RiTake(pm, p, nullptr);
      reinterpret_cast<int32_t*>(Data(pm, z))[0] = p;
    } else {
      TakeItems(pm, z, 0, count);
    }
  }
  // Only a diagonal drops elements of y; a pure permutation keeps them all and needs no new look
  // at the type.
  if (rrank < rank) Normalize(pm, z);
  return z;
}

int32_t MonadicTranspose(PMR* pm, int32_t y) {
  int rank = Hdr(pm, y)->rank;
  if (rank < 2) {
    RiTake(pm, y, nullptr);
    return y;
  }
  std::vector<int> map(static_cast<size_t>(rank));
  for (int i = 0; i < rank; ++i) map[size_t(i)] = rank - 1 - i;
  return TransposeAxes(pm, y, map, rank);
}

}  // namespace

PrimResult TransposeMonadic(PMR* pm, const PrimCall& c) { return PrimValue(MonadicTranspose(pm, c.right)); }

PrimResult Transpose(PMR* pm, const PrimCall& c) {
  int io = GetIndexOrigin(pm);
  int32_t x = c.left, y = c.right;
  MEntry* hx = Hdr(pm, x);
  int rank = Hdr(pm, y)->rank;
  if (hx->rank > 1) SignalError(pm, MSG_RANK, 0);
  // The left argument has one entry per axis of y, so a scalar will do for a vector.
  if (hx->nelm != rank) SignalError(pm, MSG_LENGTH, 0);
  if (rank == 0) {
    RiTake(pm, y, nullptr);
    return PrimValue(y);
  }
  std::vector<int32_t> v;
  if (!ToInts(pm, x, v)) SignalError(pm, MSG_DOMAIN, 0);
  if (rank == 2 && v[0] == io + 1 && v[1] == io) return PrimValue(MonadicTranspose(pm, y));
  bool identity = true;
  for (int i = 0; i < rank; ++i) identity = identity && v[size_t(i)] == io + i;
  if (identity) {
    RiTake(pm, y, nullptr);
    return PrimValue(y);
  }
  int m = -1;
  for (int32_t e : v) {
    if (e < io) SignalError(pm, MSG_DOMAIN, 0);
    // The 64-bit difference cannot overflow, and the cap keeps m + 1 small: an entry of 2147483647
    // counts as 64, so rrank becomes 65.
    m = std::max(m, int(std::min<int64_t>(int64_t(e) - io, 64)));
  }
  int rrank = m + 1;
  if (rrank > rank) SignalError(pm, MSG_DOMAIN, 0);
  std::vector<int> map(static_cast<size_t>(rank));
  std::vector<bool> seen(size_t(rrank), false);
  for (int i = 0; i < rank; ++i) {
    map[size_t(i)] = v[size_t(i)] - io;
    seen[size_t(map[size_t(i)])] = true;
  }
  // Result axes must be named without gaps. In origin 0, 0 0 1 is a valid diagonal, but 0 2 2
  // leaves axis 1 unnamed and is a DOMAIN ERROR.
  for (bool s : seen)
    if (!s) SignalError(pm, MSG_DOMAIN, 0);
  return PrimValue(TransposeAxes(pm, y, map, rrank));
}

}  // namespace kalo
