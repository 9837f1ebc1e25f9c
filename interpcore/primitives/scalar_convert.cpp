// Conversion of argument runs into the computation type of a scalar function.
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/fwd.h"
#include "../heap/arrayview.h"
#include "../heap/convert.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "scalar_internal.h"
#include "scalar_kernels.h"

namespace kalo {

namespace {

// Converts a stretch of a value's elements to the type a scalar function computes in, writing them
// to a buffer of the caller. ConvertRun chooses by target first for Booleans, which are packed
// into bits, and otherwise by source type. A pair of types with no conversion, or an element that
// does not fit the target, ends in DOMAIN ERROR. ConvertSingle uses it for one-element arguments,
// and the small helpers store complex pairs, test for 0 or 1 and widen integers.
inline void storeX(uint8_t* p, double re, double im) {
  double v[2] = {re, im};
  memcpy(p, v, 16);
}

// A real that is 0 or 1 within the fixed tolerance.
inline int realBit(PMR* pm, double x) {
  int32_t v;
  // The value is looked at only after RealToInteger has returned 0, its sign of success.
  if (RealToInteger(x, &v) || (v != 0 && v != 1)) SignalError(pm, MSG_DOMAIN, 0);
  return v;
}

void intsToReals(const int32_t* __restrict s, uint8_t* __restrict out, int64_t n) {
  int64_t k = 0;
  // The fixed count of 16 suits vector instructions; the second loop takes the rest, so n = 35 is
  // done as 32 and 3.
  for (; k + 16 <= n; k += 16)
    for (int j = 0; j < 16; ++j) StoreReal(out + 8 * (k + j), s[k + j]);
  for (; k < n; ++k) StoreReal(out + 8 * k, s[k]);
}

}  // namespace

// The start counts elements of the source only; output always begins at out[0]. An error can leave
// earlier elements already written.
void ConvertRun(PMR* pm, int32_t ri, int st, int64_t start, int64_t n, int tt, uint8_t* out) {
  const uint8_t* d = Blk(RiAddr(pm, ri))->data();
  int32_t* oi = reinterpret_cast<int32_t*>(out);
  if (tt == XB) {
    // Packed from 0/1 bytes, 8 at a time.
    uint8_t t[64];
    // Batches begin at multiples of 64, so each starts on a whole output byte: 100 elements give
    // 64 at byte 0 and 36 at byte 8.
    for (int64_t at = 0; at < n; at += 64) {
      int64_t h = n - at < 64 ? n - at : 64;
      for (int64_t k = 0; k < h; ++k) {
        int64_t e = start + at + k;
        int v;
        switch (st) {
          case XB: v = BitAt(d, e); break;
          case XI: {
            int32_t x = *reinterpret_cast<const int32_t*>(d + 4 * e);
            if (x != 0 && x != 1) SignalError(pm, MSG_DOMAIN, 0);
            v = x;
            break;
          }
          case XAPV: {
            // A progression stores only its first value and its step, so the element is computed,
            // in 64 bits. From 0 by 1, elements 0 and 1 pass and element 2 is a DOMAIN ERROR.
            int64_t x = int64_t(*W32(const_cast<uint8_t*>(d), 0)) + e * *W32(const_cast<uint8_t*>(d), 4);
            if (x != 0 && x != 1) SignalError(pm, MSG_DOMAIN, 0);
            v = int(x);
            break;
          }
          case XF: v = realBit(pm, LoadReal(d + 8 * e)); break;
          case XMX: {
            double re;
            double z[2];
            memcpy(z, d + 16 * e, 16);
            // A complex element must first pass as a real, then as 0 or 1.
            if (ComplexToReal(z, &re)) SignalError(pm, MSG_DOMAIN, 0);
            v = realBit(pm, re);
            break;
          }
          default: SignalError(pm, MSG_DOMAIN, 0);
        }
        t[k] = uint8_t(v);
      }
      PackBits(t, out + at / 8, h);
    }
    return;
  }
  switch (st) {
    case XB:
      // The target is tested per element, so a run of length zero raises no error here, whatever
      // the target.
      for (int64_t k = 0; k < n; ++k) {
        int v = BitAt(d, start + k);
        if (tt == XI) oi[k] = v;
        else if (tt == XF) StoreReal(out + 8 * k, v);
        else if (tt == XMX) storeX(out + 16 * k, v, 0);
        else SignalError(pm, MSG_DOMAIN, 0);
      }
      return;
    case XI: {
      const int32_t* s = reinterpret_cast<const int32_t*>(d) + start;
      if (tt == XF) intsToReals(s, out, n);
      else if (tt == XMX)
        for (int64_t k = 0; k < n; ++k) storeX(out + 16 * k, s[k], 0);
      else if (tt == XI) memcpy(out, s, size_t(4 * n));
      else SignalError(pm, MSG_DOMAIN, 0);
      return;
    }
    case XAPV: {
      int64_t a = *W32(const_cast<uint8_t*>(d), 0), inc = *W32(const_cast<uint8_t*>(d), 4);
      for (int64_t k = 0; k < n; ++k) {
        // Adding start lets a later run carry on the progression: from 5 by 2, a run starting at
        // 4096 begins with 8197.
        int64_t v = a + (start + k) * inc;
        if (tt == XI) oi[k] = int32_t(v);
        else if (tt == XF) StoreReal(out + 8 * k, double(v));
        else if (tt == XMX) storeX(out + 16 * k, double(v), 0);
        else SignalError(pm, MSG_DOMAIN, 0);
      }
      return;
    }
    case XF:
      if (tt == XMX) {
        for (int64_t k = 0; k < n; ++k) storeX(out + 16 * k, LoadReal(d + 8 * (start + k)), 0);
        return;
      }
      if (tt == XI) {
        for (int64_t k = 0; k < n; ++k)
          if (RealToInteger(LoadReal(d + 8 * (start + k)), oi + k)) SignalError(pm, MSG_DOMAIN, 0);
        return;
      }
      if (tt == XF) {
        memcpy(out, d + 8 * start, size_t(8 * n));
        return;
      }
      break;
    case XMX:
      if (tt == XF) {
        // Functions such as ⌊ and < take this path, as ScalarTypes has them compute complex
        // arguments in reals.
        for (int64_t k = 0; k < n; ++k) {
          double z[2], re;
          memcpy(z, d + 16 * (start + k), 16);
          if (ComplexToReal(z, &re)) SignalError(pm, MSG_DOMAIN, 0);
          StoreReal(out + 8 * k, re);
        }
        return;
      }
      if (tt == XMX) {
        memcpy(out, d + 16 * start, size_t(16 * n));
        return;
      }
      break;
    case XC:
      if (tt == XCL) {
        // Characters only widen, through the code page; there is no way back from XCL to XC.
        for (int64_t k = 0; k < n; ++k) oi[k] = int32_t(C1ToUnicode(d[start + k]));
        return;
      }
      if (tt == XC) {
        memcpy(out, d + start, size_t(n));
        return;
      }
      break;
    case XCL:
      if (tt == XCL) {
        memcpy(out, d + 4 * start, size_t(4 * n));
        return;
      }
      break;
    default: break;
  }
  // Reached by the pairs that broke out of the switch, such as characters to integers.
  SignalError(pm, MSG_DOMAIN, 0);
}

void ConvertSingle(PMR* pm, int32_t ri, int tt, uint8_t* out) {
  int st = Blk(RiAddr(pm, ri))->type;
  if (tt == XB) {
    uint8_t b = 0;
    ConvertRun(pm, ri, st, 0, 1, XB, &b);
    // The element arrives in the top bit and is spread over the whole byte, so each of the eight
    // positions reads the same value. Only out[0] is written.
    out[0] = b & 0x80 ? 0xff : 0;
    return;
  }
  ConvertRun(pm, ri, st, 0, 1, tt, out);
}

}  // namespace kalo
