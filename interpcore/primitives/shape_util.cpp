// Helpers shared by the structural primitives.
#include "shape_util.h"

#include <algorithm>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/fwd.h"
#include "../heap/arrayview.h"
#include "../heap/convert.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../heap/scratch.h"

namespace kalo::sx {

void CopyRun(int type, uint8_t* dst, int64_t di, const uint8_t* src, int64_t si, int64_t n) {
  if (n <= 0) return;
  if (type != XB) {
    int w = ElemBytes(type);
    memcpy(dst + di * w, src + si * w, size_t(n * w));
    return;
  }
  // Bits: whole bytes when both runs start on a byte boundary.
  if ((si & 7) == 0 && (di & 7) == 0) {
    // The last n mod 8 bits are set singly, so that bits of dst beyond the run stay as they were.
    int64_t whole = n >> 3;
    memcpy(dst + (di >> 3), src + (si >> 3), size_t(whole));
    for (int64_t k = whole << 3; k < n; ++k) SetBit(dst, di + k, BitAt(src, si + k));
    return;
  }
  // Otherwise assemble each target byte from two source bytes once the target is aligned.
  int64_t k = 0;
  while (k < n && ((di + k) & 7)) {
    SetBit(dst, di + k, BitAt(src, si + k));
    ++k;
  }
  // The target is now on a byte boundary, while the source may still be sh bits into its byte.
  // With si 3 and di 0, sh is 3 and each target byte takes the low 5 bits of p[0] and the high 3
  // of p[1].
  int sh = int((si + k) & 7);
  for (; k + 8 <= n; k += 8) {
    const uint8_t* p = src + ((si + k) >> 3);
    uint8_t v = sh ? uint8_t((p[0] << sh) | (p[1] >> (8 - sh))) : p[0];
    dst[(di + k) >> 3] = v;
  }
  for (; k < n; ++k) SetBit(dst, di + k, BitAt(src, si + k));
}

void CopyOne(int type, uint8_t* dst, int64_t di, const uint8_t* src, int64_t si) {
  switch (type) {
    case XB: SetBit(dst, di, BitAt(src, si)); break;
    case XC: dst[di] = src[si]; break;
    case XF: memcpy(dst + 8 * di, src + 8 * si, 8); break;
    case XMX: memcpy(dst + 16 * di, src + 16 * si, 16); break;
    default: memcpy(dst + 4 * di, src + 4 * si, 4); break;
  }
}

void TakeItems(PMR* pm, int32_t ri, int64_t from, int64_t n) {
  for (int64_t k = 0; k < n; ++k) {
    // The data address is taken anew for each item, so the loop holds no pointer into the heap
    // across RiTake.
    int32_t it = reinterpret_cast<int32_t*>(Data(pm, ri))[from + k];
    if (it > 0) RiTake(pm, it, nullptr);
  }
}

int32_t Plain(PMR* pm, int32_t ri) {
  if (Hdr(pm, ri)->type != XAPV) {
    RiTake(pm, ri, nullptr);
    return ri;
  }
  return ConvertTo(pm, ri, XI);
}

int32_t ConvertTo(PMR* pm, int32_t ri, int type) {
  MEntry* h = Hdr(pm, ri);
  if (h->type == type) {
    RiTake(pm, ri, nullptr);
    return ri;
  }
  int32_t out = 0;
  int rc = ConvertArray(pm, h->nelm, ri, &out, type);
  if (rc == -1) SignalError(pm, MSG_WS_FULL, 0);
  if (rc != 0) SignalError(pm, MSG_DOMAIN, 0);
  if (type == XPTR && Hdr(pm, out)->nelm == 0) {
    // An empty array made nested keeps a prototype item of its own kind.
    int t = Hdr(pm, ri)->type;
    bool chr = t == XC || t == XCL;
    uint8_t* p = AllocArray(pm, 1, 0, chr ? XC : XB);
    Blk(p)->data()[0] = chr ? ' ' : 0;
    reinterpret_cast<int32_t*>(Data(pm, out))[0] = Owner(p);
  }
  return out;
}

int32_t NewArray(PMR* pm, int64_t n, int rank, const int32_t* dims, int type) {
  // dims may point into a heap block that AllocArray moves, so the dimensions are set aside first.
  // A rank of 0 leaves dims unread, which lets callers pass null.
  int32_t copy[64];
  if (rank) memcpy(copy, dims, 4 * size_t(rank));
  uint8_t* b = AllocArray(pm, n, rank, type);
  if (!b) SignalError(pm, MSG_WS_FULL, 0);
  if (rank) memcpy(Blk(b)->dims(), copy, 4 * size_t(rank));
  return Owner(b);
}

std::vector<int32_t> ShapeOf(PMR* pm, int32_t ri) {
  MEntry* h = Hdr(pm, ri);
  return std::vector<int32_t>(h->dims(), h->dims() + h->rank);
}

bool ToInts(PMR* pm, int32_t ri, std::vector<int32_t>& out) {
  MEntry* h = Hdr(pm, ri);
  int t = h->type;
  CheckScratchRoom(4 * h->nelm);  // a progression's integers take far more room than it does
  out.assign(size_t(h->nelm), 0);
  // With no values to convert, an empty array is judged by its type code alone. An accepted empty
  // left argument thus gives Reshape no dimensions and a rank-0 result.
  if (h->nelm == 0) return t <= XAPV && t != XPTR;
  if (t == XC || t == XCL || t == XPTR || t > XAPV) return false;
  // A failed conversion is only reported as false, since callers signal differently: Reshape
  // DOMAIN, Ravel AXIS for its axis.
  return ConvertElements(XI, out.data(), h->nelm, t, h->data(), pm) == 0;
}

void FillRun(int type, uint8_t* dst, int64_t di, int64_t n) {
  if (n <= 0) return;
  switch (type) {
    case XB:
      for (int64_t k = 0; k < n && ((di + k) & 7); ++k) SetBit(dst, di + k, 0);
      {
        // Whole bytes lie between a, the start rounded up, and e, the end rounded down. With di 3
        // and n 15, bits 3 to 7 were cleared above, memset clears byte 1, and bits 16 and 17 are
        // cleared singly.
        int64_t a = (di + 7) >> 3, e = (di + n) >> 3;
        if (e > a) memset(dst + a, 0, size_t(e - a));
        for (int64_t k = std::max(di, e << 3); k < di + n; ++k) SetBit(dst, k, 0);
      }
      break;
    case XC: memset(dst + di, ' ', size_t(n)); break;
    case XCL:
      for (int64_t k = 0; k < n; ++k) {
        uint32_t b = ' ';
        memcpy(dst + 4 * (di + k), &b, 4);
      }
      break;
    default: memset(dst + di * ElemBytes(type), 0, size_t(n * ElemBytes(type))); break;
  }
}

int32_t NestedFill(PMR* pm, int32_t ri) {
  int32_t first = reinterpret_cast<int32_t*>(Data(pm, ri))[0];
  if (first <= 0) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  return MakePrototype(pm, first);
}

int CommonType(int a, int b) {
  if (a == XAPV) a = XI;
  if (b == XAPV) b = XI;
  bool ca = a == XC || a == XCL, cb = b == XC || b == XCL;
  if (a == XPTR || b == XPTR || ca != cb) return XPTR;
  // Both are numeric or both character here, and the larger type code is chosen, so the result
  // rests on the order of the codes.
  return std::max(a, b);
}

int64_t Count(PMR* pm, const int32_t* dims, int rank) {
  int64_t p = 1;
  for (int k = 0; k < rank; ++k) {
    p *= dims[k];
    if (p == 0) return 0;
    if (p > 0x7fffffff) {
      // A later zero makes the product 0 whatever came before: 65536 65536 0 passes the limit at
      // the second axis yet gives 0, not an error.
      for (int j = k + 1; j < rank; ++j)
        if (dims[j] == 0) return 0;
      SignalError(pm, MSG_SYSTEM_LIMIT, 9);
    }
  }
  return p;
}

}  // namespace kalo::sx
