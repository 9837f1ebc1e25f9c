// Representation normalisation: demotes objects in place and shortens their blocks.
#include "normalize.h"

#include <cmath>
#include <vector>

#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/fwd.h"
#include "descriptor.h"
#include "heap.h"
#include "layout.h"
#include "objects.h"
#include "refs.h"

namespace kalo {

// Cuts block b down to the bytes up to dataend, rounded up to 16 and never below the 16-byte
// header. With 21 bytes in use a block of 64 becomes 32, and CutOrFree gets the other 32. A block
// that would not shrink is left alone, so callers may trim without checking first.
void TrimBlock(uint8_t* dataend, uint8_t* b, PMR* pm) {
  uint32_t ns = std::max<uint32_t>(16, round16(uint32_t(dataend - b)));
  uint32_t os = Blk(b)->size;
  if (ns >= os) return;
  Blk(b)->size = ns;
  CutOrFree(pm, b + ns, os - ns);
}

// NaN fails the comparison with its floor and infinities fail the range, so whatever passes can be
// cast to int32_t.
static bool whole32(double x) { return x == std::floor(x) && x >= -2147483648.0 && x <= 2147483647.0; }

// Packs n integers (already 0 or 1) at d into bits, first element in the top bit.
static void packBits(uint8_t* d, int64_t n) {
  // Packing in place works because the eight integers of a group are read before their byte is
  // stored, and byte i / 8 never lies beyond integer i. The integers 1 0 1 become 0xA0; the unused
  // low bits of the last byte are 0.
  const int32_t* v = reinterpret_cast<const int32_t*>(d);
  for (int64_t i = 0; i < n; i += 8) {
    uint8_t byte = 0;
    for (int64_t k = 0; k < 8 && i + k < n; ++k)
      if (v[i + k]) byte |= uint8_t(0x80 >> k);
    d[i / 8] = byte;
  }
}

// Turns integers into bits when all of them are 0 or 1, and otherwise only trims the block to 4 *
// n data bytes. That trim is needed for callers that have just written integers over wider data.
// Ten integers in a vector take 60 bytes, so a block of 64; as bits they take 22, so a block of
// 32.
static uint8_t* intsDemote(PMR* pm, uint8_t* b, uint8_t* d) {
  int64_t n = Blk(b)->nelm;
  const int32_t* v = reinterpret_cast<const int32_t*>(d);
  for (int64_t i = 0; i < n; ++i)
    if (v[i] != 0 && v[i] != 1) {
      TrimBlock(d + 4 * n, b, pm);
      return b;
    }
  packBits(d, n);
  Blk(b)->type = XB;
  TrimBlock(d + (n + 7) / 8, b, pm);
  return b;
}

// Returns null with the block untouched unless every value is a whole number in the 32-bit range;
// for that reason the first pass only tests and the second one writes. With a stride of 16 only
// the real parts are read, so the caller must have found the imaginary parts to be 0.
static uint8_t* realsDemote(PMR* pm, uint8_t* b, uint8_t* d, int stride) {
  int64_t n = Blk(b)->nelm;
  bool bools = true;
  for (int64_t i = 0; i < n; ++i) {
    double x;
    memcpy(&x, d + stride * i, 8);
    if (!whole32(x)) return nullptr;
    if (x != 0 && x != 1) bools = false;
  }
  // The integers land at 4 * i while the reals are read at stride * i, so going upwards never
  // overwrites a value still to be read.
  int32_t* out = reinterpret_cast<int32_t*>(d);
  for (int64_t i = 0; i < n; ++i) {
    double x;
    memcpy(&x, d + stride * i, 8);
    out[i] = int32_t(x);
  }
  Blk(b)->type = XI;
  if (bools) return intsDemote(pm, b, d);
  TrimBlock(d + 4 * n, b, pm);
  return b;
}

// Rule for nested arrays of simple scalars; returns the (possibly new) block.
static uint8_t* collapse(PMR* pm, uint8_t* b, int32_t ri) {
  MEntry* h = Blk(b);
  // An empty nested array still holds one item, its prototype, which is tested and released like
  // the others.
  int64_t n = h->nelm, slots = std::max<int64_t>(n, 1);
  int32_t* it = reinterpret_cast<int32_t*>(h->data());
  int rt = -1;
  bool chars = false;
  for (int64_t i = 0; i < slots; ++i) {
    uint8_t* ib = ObjectByRI(pm, it[i]);
    if (!ib) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    int t = Blk(ib)->type;
    // An item that is not a simple scalar, or a mix of characters and numbers, keeps the array
    // nested.
    if (Blk(ib)->rank != 0 || t > 5) return b;
    bool c = t >= 4;
    if (i == 0) chars = c;
    else if (c != chars) return b;
    // The type codes rise with generality within numbers (XB to XMX) and within characters (XC,
    // XCL), so the highest one can hold every item.
    rt = std::max(rt, t);
  }
  // The references are copied out because the values may be written over the slots that hold them,
  // and they are still needed for the release at the end.
  std::vector<int32_t> items(it, it + slots);
  int rank = h->rank;
  auto valueOf = [&](int32_t r, double* z, uint32_t* c) {
    uint8_t* ib = RiAddr(pm, r);
    uint8_t* d = ib + 16;
    z[0] = z[1] = 0;
    switch (Blk(ib)->type) {
      case XB: z[0] = (d[0] & 0x80) ? 1 : 0; break;
      case XI: z[0] = *W32(d, 0); break;
      case XF: memcpy(z, d, 8); break;
      case XMX: memcpy(z, d, 16); break;
      case XC: *c = rt == XCL ? C1ToUnicode(d[0]) : d[0]; break;
      default: memcpy(c, d, 4); break;
    }
  };
  uint8_t* nb = b;
  int32_t fresh = 0;
  // Reals and complex numbers are wider than the 4-byte item slots and need a new block; the other
  // types are written over the slots. When no space is found, null is returned and the array is
  // still intact.
  if (rt == XF || rt == XMX) {
    uint32_t size = round16(uint32_t(16 + 4 * rank + (rt == XF ? 8 : 16) * n));
    nb = GETSPACE(pm, size);
    if (!nb) return nullptr;
    fresh = Owner(nb);
    // GETSPACE may compact the heap, so the old block's address is taken again. The copy starts at
    // byte 8 to leave the new block's own owner and size in place.
    b = RiAddr(pm, ri);
    memcpy(nb + 8, b + 8, 8 + 4 * size_t(rank));
  }
  uint8_t* d = Blk(nb)->data();
  for (int64_t i = 0; i < n; ++i) {
    double z[2];
    uint32_t c = 0;
    valueOf(items[size_t(i)], z, &c);
    switch (rt) {
      case XB:
      case XI: *W32(d, int(4 * i)) = int32_t(z[0]); break;
      case XF: memcpy(d + 8 * i, z, 8); break;
      case XMX: memcpy(d + 16 * i, z, 16); break;
      case XC: d[i] = uint8_t(c); break;
      default: memcpy(d + 4 * i, &c, 4); break;
    }
  }
  // Booleans are first stored as integers, and packed into bits only after the items have been
  // released.
  Blk(nb)->type = uint8_t(rt == XB ? XI : rt);
  if (fresh) {
    SwapRI(pm, ri, fresh);
    Blk(b)->type = XUNTYPED;  // the items are released below, once
    RiDrop(pm, fresh);
  }
  for (int32_t r : items) RiDrop(pm, r);
  nb = RiAddr(pm, ri);
  d = Blk(nb)->data();
  if (rt == XB) {
    packBits(d, n);
    Blk(nb)->type = XB;
    TrimBlock(d + (n + 7) / 8, nb, pm);
  } else if (rt == XC) {
    TrimBlock(d + n, nb, pm);
  } else if (rt == XI || rt == XCL) {
    TrimBlock(d + 4 * n, nb, pm);
  }
  return nb;
}

// Tries the next simpler types for the block and returns its address, unchanged when the values do
// not fit. Only nested arrays need ri, as they may end up in another block; that case can also
// return null for want of space.
uint8_t* Demote(PMR* pm, uint8_t* b, int32_t ri, uint8_t* d) {
  MEntry* h = Blk(b);
  int64_t n = h->nelm;
  switch (h->type) {
    case XI: return intsDemote(pm, b, d);
    case XF: {
      uint8_t* r = realsDemote(pm, b, d, 8);
      return r ? r : b;
    }
    case XMX: {
      for (int64_t i = 0; i < n; ++i) {
        double im;
        memcpy(&im, d + 16 * i + 8, 8);
        if (im != 0) return b;
      }
      // Where the reals are not all whole numbers, realsDemote has changed nothing, and they are
      // closed up from 16 to 8 bytes each. Three complex numbers in a vector go from a block of 80
      // bytes to one of 48.
      if (realsDemote(pm, b, d, 16)) return b;
      for (int64_t i = 0; i < n; ++i) memmove(d + 8 * i, d + 16 * i, 8);
      h->type = XF;
      TrimBlock(d + 8 * n, b, pm);
      return b;
    }
    case XCL: {
      uint8_t* out = d;
      uint8_t tmp1;
      // All characters are tested before the first is written, so one that has no single-byte form
      // leaves the block as it was.
      for (int64_t i = 0; i < n; ++i) {
        uint32_t c;
        memcpy(&c, d + 4 * i, 4);
        if (!C4ToC1Strict(c, &tmp1)) return b;
      }
      for (int64_t i = 0; i < n; ++i) {
        uint32_t c;
        memcpy(&c, d + 4 * i, 4);
        C4ToC1Strict(c, out + i);
      }
      h->type = XC;
      TrimBlock(d + n, b, pm);
      return b;
    }
    case XAPV: {
      // A progression stores its start and increment, 8 bytes, which is no more than one or two
      // integers need. For two elements the increment is replaced by the second element: start 0
      // and increment 1 become 0 1, and then bits.
      if (n > 2) return b;
      int32_t start = *W32(d, 0), inc = *W32(d, 4);
      if (n == 2) {
        int64_t second = int64_t(start) + inc;
        if (second > 2147483647 || second < -2147483647) return b;
        *W32(d, 4) = int32_t(second);
      }
      h->type = XI;
      return intsDemote(pm, b, d);
    }
    case XPTR: return collapse(pm, b, ri);
    default: return b;
  }
}

uint8_t* Normalize(PMR* pm, int32_t ri) {
  uint8_t* b = ObjectByRI(pm, ri);
  if (!b) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  MEntry* h = Blk(b);
  // Empty arrays need no look at their data: numbers become Boolean and long characters become XC,
  // with the block cut to header and shape. Empty nested arrays go on to Demote, because their
  // prototype decides the type.
  if (h->nelm == 0 && h->type <= XCL && h->type != XC && h->type != XB) {
    h->type = h->type == XCL ? XC : XB;
    TrimBlock(h->data(), b, pm);
    return b;
  }
  if (h->nelm == 0 && h->type == XAPV) {
    h->type = XB;
    TrimBlock(h->data(), b, pm);
    return b;
  }
  return Demote(pm, b, ri, h->data());
}

// Depth first over the nested items, then each array itself.
static void deepWalk(PMR* pm, int32_t ri, bool all) {
  struct F {
    int32_t ri;
    int64_t i, n;
  };
  // Items are finished before the array that holds them, since collapse can only simplify an array
  // once its items are simple scalars. The stack holds one entry per open level, so the limit of
  // 100000 bounds the nesting depth.
  std::vector<F> st;
  auto push = [&](int32_t r) {
    uint8_t* b = ObjectByRI(pm, r);
    if (!b) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    int64_t n = Blk(b)->type == XPTR ? std::max(Blk(b)->nelm, 1) : 0;
    if (st.size() > 100000) SignalError(pm, MSG_SYSTEM_LIMIT, 10);
    st.push_back({r, 0, n});
  };
  push(ri);
  while (!st.empty()) {
    F& f = st.back();
    if (f.i < f.n) {
      // The address is looked up again for each item, because normalising an earlier one may have
      // moved blocks. The index advances before push, which can reallocate the stack and leave f
      // dangling.
      int32_t item = reinterpret_cast<int32_t*>(Blk(RiAddr(pm, f.ri))->data())[f.i++];
      uint8_t* ib = ObjectByRI(pm, item);
      if (!ib) SignalError(pm, MSG_SYSTEM_ERROR, 0);
      if (all || Blk(ib)->type == XPTR) push(item);
      continue;
    }
    int32_t r = f.ri;
    st.pop_back();
    if (all || Blk(RiAddr(pm, r))->type == XPTR) Normalize(pm, r);
  }
}

void NormalizeDeep(PMR* pm, int32_t ri) { deepWalk(pm, ri, true); }
void NormalizeNested(PMR* pm, int32_t ri) { deepWalk(pm, ri, false); }

// Types below 6 are already plain arrays and are returned as they are. Others are normalised and
// described afresh, as type and data may have changed; the result can still be nested.
Descriptor* SimpleForm(PMR* pm, Descriptor* d) {
  if (d->type < 6) return d;
  Normalize(pm, d->ri);
  Describe(d, pm);
  return d;
}

}  // namespace kalo
