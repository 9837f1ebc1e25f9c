// Replicate and expand: / ⌿ \ ⍀ with an array operand.
#include <algorithm>
#include <cmath>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/pmr.h"
#include "../heap/assocsvc.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../heap/scratch.h"
#include "compress.h"
#include "operator.h"
#include "scalar.h"

namespace kalo {

namespace {

// Positions of the set bits of a Boolean vector (bits first-to-last from the high end of each
// byte), in order: f(k) for each.
template <class F>
void ForEachSetBit(const uint8_t* m, int64_t n, F f) {
  int64_t full = n / 64;
  for (int64_t w = 0; w < full; ++w) {
    uint64_t v;
    memcpy(&v, m + 8 * w, 8);
    v = __builtin_bswap64(v);  // the first element is the word's highest bit
    while (v) {
      int lead = __builtin_clzll(v);
      f(64 * w + lead);
      v &= ~(uint64_t(1) << (63 - lead));
    }
  }
  for (int64_t k = 64 * full; k < n; ++k)
    if ((m[k >> 3] >> (7 - (k & 7))) & 1) f(k);
}

// Compress of a simple array by a Boolean vector as long as the axis: the kept cells are copied
// whole, typed, with no counts or runs in between. The result is made for every cell and cut to
// those kept, which spares a pass counting the mask; where that bound would not be placed at once
// the mask is counted first, so WS FULL comes only for a result that does not fit. Returns the
// result, not yet normalised.
int32_t CompressByMask(PMR* pm, Owned& own, int32_t A, int32_t B, int zrank, const int32_t* dims, int ax, int64_t a,
                       int64_t q, int64_t b) {
  int bt = Blk(RiAddr(pm, B))->type;
  int t = bt == XAPV ? int(XI) : bt;
  size_t w = size_t(t == XB ? 0 : t == XC ? 1 : t == XF ? 8 : t == XMX ? 16 : 4);
  int64_t cells = a * q * b;
  int64_t bound = 16 + 4 * int64_t(zrank) + (t == XB ? (cells + 7) / 8 : cells * int64_t(w));
  bool cut = PlacesBound(pm, bound);
  int64_t p = cut ? q : CountBits(Blk(RiAddr(pm, A))->data(), 0, q);
  uint8_t* z = NewArray(pm, own, a * p * b, zrank, t);
  int32_t zr = Owner(z);
  memcpy(Blk(z)->dims(), dims, 4 * size_t(zrank));
  // Nothing allocates from here on: the addresses stay good.
  const uint8_t* m = Blk(RiAddr(pm, A))->data();
  ArrayView x(pm, B);
  uint8_t* zd = Blk(RiAddr(pm, zr))->data();
  // Items written in all; p bounds the cells kept from one row.
  int64_t out = 0;
  if (bt == XAPV && b == 1) {
    int32_t* zi = reinterpret_cast<int32_t*>(zd);
    for (int64_t i = 0; i < a; ++i) zi = CompressProgression(m, q, p, x.intOrProgression(i * q), x.step, zi);
    out = zi - reinterpret_cast<int32_t*>(zd);
  } else if (t == XB && b == 1) {
    BitWriter bits(zd, zd + (a * p + 7) / 8);
    for (int64_t i = 0; i < a; ++i) CompressBits(m, q, x.d, i * q, (a * q + 7) / 8, bits);
    bits.Finish();
    out = bits.BitsFrom(zd);
  } else if (bt == XAPV) {
    int32_t* zi = reinterpret_cast<int32_t*>(zd);
    for (int64_t i = 0; i < a; ++i)
      ForEachSetBit(m, q, [&](int64_t k) {
        for (int64_t j = 0; j < b; ++j) zi[out++] = x.intOrProgression((i * q + k) * b + j);
      });
  } else if (t == XB) {
    for (int64_t i = 0; i < a; ++i)
      ForEachSetBit(m, q, [&](int64_t k) {
        for (int64_t j = 0; j < b; ++j) PutBit(zd, out++, x.bit((i * q + k) * b + j));
      });
  } else {
    size_t cell = w * size_t(b);
    uint8_t* dst = zd;
    for (int64_t i = 0; i < a; ++i) dst = CompressRow(m, q, p, x.d + size_t(i * q) * cell, dst, cell);
    out = (dst - zd) / int64_t(w);
  }
  int64_t kept = a && b ? out / (a * b) : CountBits(m, 0, q);
  Blk(RiAddr(pm, zr))->dims()[ax] = int32_t(kept);
  if (cut) ShortenArray(pm, zr, a * kept * b, zrank);
  return zr;
}

// The fill of a simple result's element di: zero or blank.
void putFill(uint8_t* zd, int t, int64_t di) {
  switch (t) {
    case XB: PutBit(zd, di, 0); break;
    case XI:
    case XCL: {
      uint32_t v = t == XCL ? 32 : 0;
      memcpy(zd + 4 * di, &v, 4);
      break;
    }
    case XF: memset(zd + 8 * di, 0, 8); break;
    case XMX: memset(zd + 16 * di, 0, 16); break;
    case XC: zd[di] = ' '; break;
    default: break;
  }
}

// n copies of element si of x (the fill for si < 0) from element di of a simple result of type t.
void repeatElem(uint8_t* zd, int t, int64_t di, int64_t n, const ArrayView& x, int64_t si) {
  if (si < 0) {
    for (int64_t r = 0; r < n; ++r) putFill(zd, t, di + r);
    return;
  }
  switch (t) {
    case XB: {
      int v = int(x.integer(si));
      for (int64_t r = 0; r < n; ++r) PutBit(zd, di + r, v);
      break;
    }
    case XI: {
      auto v = int32_t(x.integer(si));
      for (int64_t r = 0; r < n; ++r) memcpy(zd + 4 * (di + r), &v, 4);
      break;
    }
    case XC: memset(zd + di, x.d[si], size_t(n)); break;
    default: {
      size_t w = t == XF ? 8 : t == XMX ? 16 : 4;
      for (int64_t r = 0; r < n; ++r) memcpy(zd + w * size_t(di + r), x.d + w * size_t(si), w);
      break;
    }
  }
}

}  // namespace

PrimResult ReplicateExpand(PMR* pm, const PrimCall& call, bool replicate, Owned& own) {
  int32_t A = call.lop;
  if (A <= 0) SignalError(pm, MSG_VALUE, 1);
  uint32_t u = C1ToUnicode(call.opMark);
  bool first = u == 0x233F || u == 0x2340;
  if (Blk(RiAddr(pm, call.right))->type == XVRA) {
    // The processor replicates or expands an associated variable along the axis (from 1).
    int vrank = std::max<int>(Blk(RiAddr(pm, call.right))->rank, 1);
    int32_t axis = call.axisGiven ? call.axis1 : first ? 1 : vrank;
    return PrimValue(AssociatedArrayOperation(pm, call.right, replicate ? 8 : 11, A, axis));
  }
  uint8_t* ab = RiAddr(pm, A);
  if (Blk(ab)->type == XPTR) ab = Normalize(pm, A);
  if (Blk(ab)->rank > 1) SignalError(pm, MSG_RANK, 0);
  int64_t na = Blk(ab)->nelm;
  int at = Blk(ab)->type;
  if (na > 0 && !(at <= XMX || at == XAPV)) SignalError(pm, MSG_DOMAIN, 0);
  if (na == 0 && at == XPTR) SignalError(pm, MSG_DOMAIN, 0);
  // A Boolean mask over a simple array has a path of its own, taken once the axis is known.
  bool byMask = replicate && at == XB && na > 0 && Blk(RiAddr(pm, call.right))->type != XPTR;
  // Counts as signed integers.
  ScratchVec<int64_t> cnt(static_cast<size_t>(byMask ? 0 : na));
  if (!byMask) {
    ArrayView x(pm, A);
    for (int64_t k = 0; k < na; ++k) {
      double v;
      if (at == XMX) {
        double z[2];
        memcpy(z, x.d + 16 * k, 16);
        if (std::fabs(z[1]) >= kWholeTolerance) SignalError(pm, MSG_DOMAIN, 0);
        v = z[0];
      } else {
        v = x.real(k);
      }
      double r = std::nearbyint(v);
      if (std::fabs(v - r) > kWholeTolerance * std::max(1.0, std::fabs(v)) || std::fabs(r) > 2147483647.0)
        SignalError(pm, MSG_DOMAIN, 0);
      if (!replicate && r != 0 && r != 1) SignalError(pm, MSG_DOMAIN, 0);
      cnt[size_t(k)] = int64_t(r);
    }
  }
  int32_t B = call.right;
  uint8_t* bb = RiAddr(pm, B);
  int rank = Blk(bb)->rank;
  int zrank = rank ? rank : 1;
  int ax = first ? 0 : zrank - 1;
  if (call.axisGiven) {
    if (call.axis1 < 1 || call.axis1 > zrank) SignalError(pm, MSG_AXIS, 0);
    ax = call.axis1 - 1;
  }
  int32_t dims[64];
  if (rank) memcpy(dims, Blk(bb)->dims(), 4 * size_t(rank));
  else dims[0] = 1;
  int64_t a = 1, b = 1, q = dims[ax];
  for (int k = 0; k < zrank; ++k) {
    if (k < ax) a *= dims[k];
    if (k > ax) b *= dims[k];
  }
  if (byMask) {
    int t = Blk(RiAddr(pm, B))->type;
    if (q == 1 && na == 1 && a * b == 1 && t != XAPV) {
      // One Boolean against one element, as in the branch →(C)/L: the element or none.
      int keep = Blk(RiAddr(pm, A))->data()[0] >> 7;
      uint8_t* z = NewArray(pm, own, keep, zrank, t);
      int32_t zr = Owner(z);
      memcpy(Blk(z)->dims(), dims, 4 * size_t(zrank));
      Blk(z)->dims()[ax] = keep;
      if (keep) CopyElem(pm, Blk(z)->data(), t, 0, ArrayView(pm, B), B, 0);
      pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
      Normalize(pm, zr);
      return FinishOperator(pm, own, zr);
    }
    if (q == na) {
      int32_t zr = CompressByMask(pm, own, A, B, zrank, dims, ax, a, q, b);
      pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
      Normalize(pm, zr);
      return FinishOperator(pm, own, zr);
    }
    // A mask against a single item along the axis (or the wrong length) takes the general path.
    ArrayView x(pm, A);
    cnt.resize(size_t(na));
    for (int64_t k = 0; k < na; ++k) cnt[size_t(k)] = x.bit(k);
  }
  // Runs of the result along the axis: the item of B repeated, or a fill (-1). Kept as runs, not
  // one entry per result position: a large count must reach the allocation (and its WS FULL)
  // without first building an index list of its size.
  struct Run {
    int64_t item, rep;
  };
  ScratchVec<Run> runs;
  const int64_t limit = 0x7fffffff;
  int64_t p = 0;
  if (replicate && na == 1 && cnt[0] >= 0) {
    if (cnt[0] * q > limit) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
    if (cnt[0] > 0) {
      runs.reserve(size_t(q));
      for (int64_t k = 0; k < q; ++k) runs.push_back({k, cnt[0]});
    }
    p = cnt[0] * q;
  } else {
    int64_t consumed = 0, produced = 0;
    for (int64_t c : cnt) {
      if (replicate) {
        produced += c < 0 ? -c : c;
        consumed += c >= 0;
      } else {
        produced += 1;
        consumed += c;
      }
      if (produced > limit) SignalError(pm, MSG_SYSTEM_LIMIT, 9);
    }
    if (q != 1 && q != consumed) SignalError(pm, MSG_LENGTH, 0);
    runs.reserve(cnt.size());
    int64_t next = 0;
    for (int64_t c : cnt) {
      int64_t item = q == 1 ? 0 : next;
      if (replicate) {
        if (c < 0) {
          runs.push_back({-1, -c});
        } else {
          runs.push_back({item, c});
          ++next;
        }
      } else if (c) {
        runs.push_back({item, 1});
        ++next;
      } else {
        runs.push_back({-1, 1});
      }
    }
    p = produced;
  }
  int bt = Blk(RiAddr(pm, B))->type;
  int t = bt == XAPV ? int(XI) : bt;
  uint8_t* z = NewArray(pm, own, a * p * b, zrank, t);
  int32_t zr = Owner(z);
  memcpy(Blk(z)->dims(), dims, 4 * size_t(zrank));
  Blk(z)->dims()[ax] = int32_t(p);
  if (t == XPTR && a * p * b == 0) {
    int32_t proto = *W32(Blk(RiAddr(pm, B))->data(), 0);
    KeepItem(pm, zr, 0, MakePrototype(pm, proto));
  }
  InterruptPoll poll(pm);
  // A simple result allocates nothing as it is filled: one view of B and one address serve.
  const bool simple = t != XPTR;
  ArrayView view = simple ? ArrayView(pm, B) : ArrayView();
  uint8_t* simpleData = simple ? Blk(RiAddr(pm, zr))->data() : nullptr;
  if (simple && b == 1) {
    // Along the last axis each run is one element repeated, or the fill.
    for (int64_t i = 0; i < a; ++i) {
      int64_t k = 0;
      for (const Run& run : runs) {
        poll(run.rep);
        repeatElem(simpleData, t, i * p + k, run.rep, view, run.item >= 0 ? i * q + run.item : -1);
        k += run.rep;
      }
    }
  } else {
    for (int64_t i = 0; i < a; ++i) {
      int64_t k = 0;
      for (const Run& run : runs)
        for (int64_t r = 0; r < run.rep; ++r, ++k) {
          poll(b);
          for (int64_t j = 0; j < b; ++j) {
            int64_t di = (i * p + k) * b + j;
            if (simple) {
              if (run.item >= 0) CopyElem(pm, simpleData, t, di, view, B, (i * q + run.item) * b + j);
              else putFill(simpleData, t, di);
            } else if (run.item >= 0) {
              CopyElem(pm, Blk(RiAddr(pm, zr))->data(), t, di, ArrayView(pm, B), B, (i * q + run.item) * b + j);
            } else {
              // The fill follows the first item along the axis; with none there, B's prototype.
              int32_t item = *W32(Blk(RiAddr(pm, B))->data(), q ? int(4 * (i * q * b + j)) : 0);
              KeepItem(pm, zr, di, MakePrototype(pm, item));
            }
          }
        }
    }
  }
  pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
  Normalize(pm, zr);
  return FinishOperator(pm, own, zr);
}

}  // namespace kalo
