// Type conversion. Every element goes through one read and one write step on a common value,
// so the workspace types and the external kinds share the same rules.
#include "convert.h"

#include <cmath>

#include <kalo/charcodes.h>

#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/pmr.h"
#include "../base/scanrecord.h"
#include "descriptor.h"
#include "layout.h"
#include "normalize.h"
#include "objects.h"
#include "refs.h"

namespace kalo {

// Returns 0 with the integer stored, or 1 with out untouched. The closeness test is relative:
// 1000000000.000001 becomes 1000000000, while 2.5 rounds to 2 and then fails because 1 - 2/2.5 is
// 0.2.
int RealToInteger(double x, int32_t* out) {
  if (std::isnan(x)) return 1;
  // Values near zero need this absolute test. They would round to 0, and the relative test below
  // would then see 1 - 0/x = 1 and refuse them.
  if (std::fabs(x) < kWholeTolerance) {
    *out = 0;
    return 0;
  }
  double n = x > 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5);  // a half goes toward zero
  // The range is checked before the cast, because casting an out-of-range double is undefined.
  // Infinities are refused here too.
  if (n < -2147483648.0 || n > 2147483647.0) return 1;
  if (std::fabs(1 - n / x) > kWholeTolerance) return 1;
  *out = int32_t(n);
  return 0;
}

int RealToUnsigned(double x, uint32_t* out) {
  // Anything below zero is refused, even -1E-20, which RealToInteger would take as 0.
  if (std::isnan(x) || x < 0) return 1;
  if (x < kWholeTolerance) {
    *out = 0;
    return 0;
  }
  double n = std::ceil(x - 0.5);
  if (n > 4294967295.0 || std::fabs(1 - n / x) > kWholeTolerance) return 1;
  *out = uint32_t(n);
  return 0;
}

int ComplexToReal(const double* z, double* out) {
  // The comparison is negated so that a NaN imaginary part is refused as well.
  if (!(std::fabs(z[1]) < kWholeTolerance)) return 1;
  *out = z[0];
  return 0;
}

int IntegerToShortReal(int32_t v, float* out) {
  float f = float(v);
  // A float holds 24 significant bits, so 16777216 passes but 16777217 comes back as 16777216 and
  // is refused.
  if (double(f) != double(v)) return 1;
  *out = f;
  return 0;
}

int UnsignedToShortReal(uint32_t v, float* out) {
  float f = float(v);
  if (double(f) != double(v)) return 1;
  *out = f;
  return 0;
}

uint8_t CharToCode(uint32_t c4) {
  uint8_t b;
  // 0 stands for "no code", so a caller that must tell whether a code exists asks HasOneByteCode.
  return C4ToC1Strict(c4, &b) ? b : 0;
}
bool HasOneByteCode(uint32_t c4) {
  uint8_t b;
  return C4ToC1Strict(c4, &b);
}

namespace {

enum Cls { NUM, CHR };
// The common value between readOne and writeOne. For numbers, t says which fields count: i for 0
// and 1, re for 2, re and im for 3. Characters use ch. The 64-bit i holds both signed and unsigned
// 32-bit sources without loss.
struct Val {
  Cls cls;
  int t;  // NUM: 0 bool, 1 int, 2 real, 3 complex; CHR: 4 one-byte, 5 four-byte, 9 two-byte
  int64_t i;
  double re, im;
  uint32_t ch;
};

int group(int k) { return k >> 4; }
bool isChar(int k) { return k == 4 || k == 5 || group(k) == 3 || group(k) == 8; }
// Kinds that are converted at all (after workspace types were replaced by their kinds).
bool unsupported(int k) {
  static const int ok[] = {16, 17, 18, 19,  20,  21,  22,  23,  48,  49,  50,  64,  65,
                           66, 80, 81, 128, 129, 130, 160, 161, 163, 164, 176, 177, 178};
  for (int v : ok)
    if (v == k) return false;
  return true;
}
// Maps workspace types 0-7 to the kind with the same layout, for example 1 to 66 and 4 to 48, so
// the read and write switches need cases for kinds only.
int wsKind(int k) {
  static const int m[8] = {16, 66, 81, 161, 48, 50, 163, 164};
  return k >= 0 && k <= 7 ? m[k] : k;
}

template <class T>
T ld(const uint8_t* p) {
  T v;
  // Copying bytes lets addr be unaligned, which a direct typed load would not allow.
  memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void st(uint8_t* p, T v) {
  memcpy(p, &v, sizeof v);
}
// The next element of a run, and the run moved past it.
template <class T>
T next(ElemRun& r) {
  T v = ld<T>(r.addr);
  r.addr += sizeof(T);
  return v;
}
template <class T>
void append(ElemRun& r, T v) {
  st<T>(r.addr, v);
  r.addr += sizeof(T);
}

void advanceBit(ElemRun& r) {
  if (++r.bit == 8) {
    r.bit = 0;
    ++r.addr;
  }
}

// Reads one element; returns false for kinds read elsewhere.
void readOne(ElemRun& s, int k, Val& v) {
  // The default is an integer 0, so the integer cases below set only i, and the others also set t
  // or cls.
  v = Val{NUM, 1, 0, 0, 0, 0};
  switch (k) {
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
      v.t = 0;
      // Bit 0 is the most significant, so position 2 is read with a shift of 5.
      v.i = (s.addr[0] >> (7 - s.bit)) & 1;
      advanceBit(s);
      return;
    case 64:
    case 176: v.i = next<uint8_t>(s); return;
    case 65: v.i = next<int16_t>(s); return;
    case 177: v.i = next<uint16_t>(s); return;
    case 66: v.i = next<int32_t>(s); return;
    case 178: v.i = next<uint32_t>(s); return;
    case 80:
      v.t = 2;
      v.re = next<float>(s);
      return;
    case 81:
      v.t = 2;
      v.re = next<double>(s);
      return;
    case 160:
      v.t = 3;
      v.re = next<float>(s);
      v.im = next<float>(s);
      return;
    case 161:
      v.t = 3;
      v.re = next<double>(s);
      v.im = next<double>(s);
      return;
    case 48:
    case 128:
      v.cls = CHR;
      v.t = 4;
      v.ch = next<uint8_t>(s);
      return;
    case 49:
    case 129:
      v.cls = CHR;
      v.t = 9;
      v.ch = next<uint16_t>(s);
      return;
    case 50:
    case 130:
      v.cls = CHR;
      v.t = 5;
      v.ch = next<uint32_t>(s);
      return;
    // A progression is a start and an increment. Each read yields the start and writes the next
    // one back, while addr stays put: 5 and 3 give 5, 8, 11. The unsigned addition wraps where a
    // signed one would be undefined.
    case 163: {
      int32_t start = ld<int32_t>(s.addr), inc = ld<int32_t>(s.addr + 4);
      v.i = start;
      st<int32_t>(s.addr, int32_t(uint32_t(start) + uint32_t(inc)));
      return;
    }
    default: return;
  }
}

// Brings a numeric value to an integer within lo..hi. Reals are made whole first and range-checked
// after, so 300.0 bound for kind 64 passes RealToInteger and fails against 255. With unsig set,
// reals above INT32_MAX can still convert.
bool toInt64(const Val& v, int64_t lo, int64_t hi, int64_t* out, bool unsig) {
  if (v.t <= 1) {
    if (v.i < lo || v.i > hi) return false;
    *out = v.i;
    return true;
  }
  double x = v.re;
  if (v.t == 3) {
    double z[2] = {v.re, v.im};
    if (ComplexToReal(z, &x)) return false;
  }
  if (unsig) {
    uint32_t u;
    if (RealToUnsigned(x, &u)) return false;
    *out = u;
  } else {
    int32_t n;
    if (RealToInteger(x, &n)) return false;
    *out = n;
  }
  return *out >= lo && *out <= hi;
}

// Writes one value; returns 0 or 1 (does not convert).
int writeOne(ElemRun& t, int k, const Val& v) {
  if (isChar(k)) {
    if (v.cls != CHR) return 1;
    uint32_t c = v.ch;
    int w = (k == 48 || k == 128) ? 1 : (k == 49 || k == 129) ? 2 : 4;
    if (w == 1) {
      uint8_t b;
      // A one-byte source is copied as it is. Wider ones need a one-byte code, or the conversion
      // fails.
      if (v.t == 4) b = uint8_t(c);
      else if (!C4ToC1Strict(v.t == 9 ? (c & 0xffff) : c, &b)) return 1;
      append<uint8_t>(t, b);
    } else if (w == 2) {
      uint32_t u = v.t == 4 ? C1ToUnicode(uint8_t(c)) : c;
      // A four-byte character fits two bytes only when its upper half is 0 or 1200, and that half
      // is then dropped: 0x04B00041 is stored as 0x0041.
      if (v.t == 5) {
        uint32_t page = u >> 16;
        if (page != 0 && page != 1200) return 1;
        u &= 0xffff;
      }
      append<uint16_t>(t, uint16_t(u));
    } else {
      append<uint32_t>(t, v.t == 4 ? C1ToUnicode(uint8_t(c)) : c);
    }
    return 0;
  }
  if (v.cls != NUM) return 1;
  int64_t iv;
  switch (k) {
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
      if (!toInt64(v, 0, 1, &iv, false)) return 1;
      // Only the addressed bit changes, so neighbouring elements in the same byte survive.
      if (iv) t.addr[0] |= uint8_t(0x80 >> t.bit);
      else t.addr[0] &= uint8_t(~(0x80 >> t.bit));
      advanceBit(t);
      return 0;
    case 64:
    case 176:
      if (!toInt64(v, 0, 255, &iv, false)) return 1;
      append<uint8_t>(t, uint8_t(iv));
      return 0;
    case 65:
      if (!toInt64(v, -32768, 32767, &iv, false)) return 1;
      append<int16_t>(t, int16_t(iv));
      return 0;
    case 177:
      if (!toInt64(v, 0, 65535, &iv, false)) return 1;
      append<uint16_t>(t, uint16_t(iv));
      return 0;
    case 66:
      if (!toInt64(v, INT32_MIN, INT32_MAX, &iv, false)) return 1;
      append<int32_t>(t, int32_t(iv));
      return 0;
    case 178:
      if (!toInt64(v, 0, UINT32_MAX, &iv, true)) return 1;
      append<uint32_t>(t, uint32_t(iv));
      return 0;
    case 80:
    case 81: {
      double x = double(v.i);
      if (v.t == 2) x = v.re;
      if (v.t == 3) {
        double z[2] = {v.re, v.im};
        if (ComplexToReal(z, &x)) return 1;
      }
      // Integers must survive the narrowing exactly, so 16777217 is refused, whereas a real is
      // simply rounded to the nearest float.
      if (k == 80) {
        float f = float(x);
        if (v.t <= 1 && (v.i < INT32_MIN || v.i > INT32_MAX || IntegerToShortReal(int32_t(v.i), &f))) return 1;
        append<float>(t, f);
      } else {
        append<double>(t, x);
      }
      return 0;
    }
    case 160:
    case 161: {
      // Any number widens to complex, with imaginary part 0 unless the source was complex.
      double re = v.t <= 1 ? double(v.i) : v.re, im = v.t == 3 ? v.im : 0;
      if (k == 160) {
        append<float>(t, float(re));
        append<float>(t, float(im));
      } else {
        append<double>(t, re);
        append<double>(t, im);
      }
      return 0;
    }
    default: return 2;
  }
}

// Makes a 32-byte scalar object for one element; returns its ri, 0 without room.
int32_t scalarItem(PMR* pm, const Val& v) {
  // For numbers, t is already the workspace type. Two-byte and four-byte characters both become
  // four-byte items.
  int type = v.cls == CHR ? (v.t == 4 ? XC : XCL) : v.t;
  uint8_t* b = AllocArray(pm, 1, 0, type);
  if (!b) return 0;
  // A scalar has rank 0 and so no dimension words, which puts its data right after the 16 header
  // bytes.
  uint8_t* d = b + 16;
  switch (type) {
    case XB: d[0] = v.i ? 0x80 : 0; break;
    case XI: st<int32_t>(d, int32_t(v.i)); break;
    case XF: st<double>(d, v.re); break;
    case XMX:
      st<double>(d, v.re);
      st<double>(d + 8, v.im);
      break;
    case XC: d[0] = uint8_t(v.ch); break;
    default: st<uint32_t>(d, v.t == 9 ? v.ch : v.ch); break;
  }
  return Owner(b);
}

}  // namespace

// Settles the cases that need no element loop, then passes each element through readOne and
// writeOne, or scalarItem for a nested target. It stops at the first failure, leaving the elements
// before it already written.
int ConvertElements(ElemRun& tgt, int64_t n, ElemRun& src, PMR* pm, int32_t container, int64_t tgtoff) {
  int sk = src.kind, tk = tgt.kind;
  if (sk == 7 || sk == 164) return 3;
  // Copies between equal workspace types are block moves.
  if (sk == tk && sk >= 1 && sk <= 5) {
    static const int w[6] = {0, 4, 8, 16, 1, 4};
    memmove(tgt.addr, src.addr, size_t(n * w[sk]));
    tgt.addr += n * w[sk];
    src.addr += n * w[sk];
    return 0;
  }
  // Progressions are a source only. Writing one would require proof that the values are evenly
  // spaced.
  if (tk == 6 || tk == 163) return (sk == 6 || sk == 163) ? 2 : 1;
  int s = wsKind(sk), t = (tk == 7) ? 164 : wsKind(tk);
  if (unsupported(s) || unsupported(t)) return (isChar(s) || isChar(t)) ? 1 : 3;
  // Characters and numbers do not convert into each other, but a nested target takes either, since
  // every item carries its own type.
  if (t != 164 && isChar(s) != isChar(t)) return 1;
  // The low four bits of kinds 16-23 give the starting bit, so kind 19 starts at bit 3. A nonzero
  // bit already in the run takes precedence.
  if (sk == 0 || group(sk) == 1) src.bit = sk == 0 ? src.bit : (src.bit ? src.bit : sk & 15);
  if (tk != 0 && group(tk) == 1 && tgt.bit == 0) tgt.bit = tk & 15;
  Val v;
  for (int64_t i = 0; i < n; ++i) {
    readOne(src, s, v);
    if (t == 164) {
      int32_t r = scalarItem(pm, v);
      if (!r) return 1;
      // Allocating the item may have moved the container, so the slot address is computed again:
      // with tgtoff 24, element 2 goes to byte 32 of the block.
      if (container > 0) tgt.addr = RiAddr(pm, container) + tgtoff + 4 * i;
      append<int32_t>(tgt, r);
      continue;
    }
    int rc = writeOne(tgt, t, v);
    if (rc) return rc;
  }
  if (group(s) == 8) src.addr += s == 128 ? 1 : s == 129 ? 2 : 4;  // past the terminator
  // Kinds 128-130 carry a terminator that n does not count, so five elements of kind 129 take 12
  // bytes.
  if (group(t) == 8) {
    memset(tgt.addr, 0, t == 128 ? 1 : t == 129 ? 2 : 4);
    tgt.addr += t == 128 ? 1 : t == 129 ? 2 : 4;
  }
  return 0;
}

int ConvertElements(int tkind, void* tgt, int64_t n, int skind, const void* src, PMR* pm) {
  ElemRun t{tkind, static_cast<uint8_t*>(tgt)};
  ElemRun s{skind, static_cast<uint8_t*>(const_cast<void*>(src))};
  uint8_t apv[8];
  // Reading a progression overwrites its start, so the caller's const data is copied first.
  if (skind == 6 || skind == 163) {
    memcpy(apv, src, 8);
    s.addr = apv;
  }
  return ConvertElements(t, n, s, pm);
}

// Builds a new array of the same shape and converts into it, so a value that fails leaves the
// source as it was. Negative tkind or skind means the arrays' own types.
int ConvertArray(PMR* pm, int64_t count, int32_t ri, int32_t* outri, int target, int tkind, int skind) {
  uint8_t* b = RiAddr(pm, ri);
  int rank = Blk(b)->rank;
  bool q = pm->heap.quietalloc;
  pm->heap.quietalloc = true;
  uint8_t* nb = AllocArray(pm, count, rank, target);
  if (!nb) return -1;
  pm->heap.quietalloc = q;
  int32_t nr = Owner(nb);
  // The allocation may have moved the source block, so its address is fetched again.
  b = RiAddr(pm, ri);
  memcpy(Blk(nb)->dims(), Blk(b)->dims(), 4 * size_t(rank));
  int sk = skind >= 0 ? skind : Blk(b)->type;
  int tk = tkind >= 0 ? tkind : target;
  int64_t doff = Blk(nb)->data() - nb;
  uint8_t apv[8];
  ElemRun s{sk, Blk(b)->data()};
  if (sk == XAPV) {
    memcpy(apv, s.addr, 8);
    s.addr = apv;
  }
  // Nested sources are copied by reference.
  if (sk == XPTR && target == XPTR) {
    int32_t* from = reinterpret_cast<int32_t*>(Blk(b)->data());
    int32_t* to = reinterpret_cast<int32_t*>(Blk(nb)->data());
    // An empty nested array still holds one reference, its prototype, hence at least one pass.
    for (int64_t i = 0; i < std::max<int64_t>(count, 1); ++i) {
      to[i] = from[i];
      if (from[i] > 0) RiTake(pm, from[i], nullptr);
    }
  } else {
    ElemRun t{tk, Blk(nb)->data()};
    // Only a nested target allocates during the conversion, so only then is the container passed.
    int rc = ConvertElements(t, count, s, pm, target == XPTR ? nr : 0, doff);
    if (rc != 0) {
      RiDrop(pm, nr);
      return 1;
    }
  }
  if (outri) {
    *outri = nr;
  } else {
    // Without outri the result takes over the caller's ri. The swap comes first so that the drop
    // releases the old array.
    SwapRI(pm, ri, nr);
    RiDrop(pm, nr);
  }
  return 0;
}

static void engine(PMR* pm, int tk, uint8_t* tgt, int tbit, int sk, uint8_t* src, int sbit, int64_t n,
                   int32_t container, int64_t off) {
  ElemRun t{tk, tgt, tbit}, s{sk, src, sbit};
  int rc = ConvertElements(t, n, s, pm, container, off);
  // Codes 1, 2 and 3 all end in the same error, so the distinction is lost to descriptor callers.
  if (rc) SignalError(pm, MSG_DOMAIN, 0);
}

// Finds element i and its bit position, which is nonzero only for booleans: element 11 has bit 3.
// Callers read a progression's start and increment at the returned address, so its offset must be
// 0 for any i.
static uint8_t* elemAddr(uint8_t* b, int64_t i, int* bit) {
  MEntry* h = Blk(b);
  *bit = h->type == XB ? int(i % 8) : 0;
  return h->data() + ElementOffset(h->type, i);
}

// Fetches n elements from the object at runidx into the start of the inline area, in the type d
// names, and advances runidx so that repeated calls walk the array.
void ConvertType(PMR* pm, Descriptor* d, int64_t n) {
  uint8_t* b = RiAddr(pm, d->ri);
  int st = Blk(b)->type;
  pm->scan->srctype = uint8_t(st);
  pm->scan->tgttype = d->type;
  int bit;
  uint8_t* src = elemAddr(b, d->runidx, &bit);
  if (st == XAPV) {
    int32_t a = *W32(src, 0), inc = *W32(src, 4);
    // The progression is restarted at the running index in a local copy, sparing the stored one:
    // start 10, increment 3 and index 4 give 22. The product is formed in 64 bits so it cannot
    // overflow.
    int32_t cp[2] = {int32_t(a + int64_t(inc) * d->runidx), inc};
    engine(pm, d->type, d->data, 0, XAPV, reinterpret_cast<uint8_t*>(cp), 0, n, 0, 0);
  } else {
    engine(pm, d->type, d->data, 0, st, src, bit, n, 0, 0);
  }
  d->runidx += int32_t(n);
}

// The reverse of ConvertType: the inline area is the source and the object's own type decides the
// conversion.
void ConvertData(PMR* pm, Descriptor* d, int64_t n) {
  uint8_t* b = RiAddr(pm, d->ri);
  int tt = Blk(b)->type;
  pm->scan->srctype = d->type;
  pm->scan->tgttype = uint8_t(tt);
  int bit;
  uint8_t* tgt = elemAddr(b, d->runidx, &bit);
  // The ri and the offset within the block let a nested target be found again after its items are
  // allocated.
  engine(pm, tt, tgt, bit, d->type, d->data, 0, n, d->ri, tgt - b);
  d->runidx += int32_t(n);
}

// Converts directly between two objects, each at its own running index. A nested source ends in
// DOMAIN ERROR here; CopyItems shares items between nested arrays before it gets this far.
void ConvertMove(PMR* pm, Descriptor* from, Descriptor* to, int64_t n) {
  uint8_t* fb = RiAddr(pm, from->ri);
  uint8_t* tb = RiAddr(pm, to->ri);
  pm->scan->srctype = Blk(fb)->type;
  pm->scan->tgttype = Blk(tb)->type;
  int sbit, tbit;
  uint8_t* src = elemAddr(fb, from->runidx, &sbit);
  uint8_t* tgt = elemAddr(tb, to->runidx, &tbit);
  if (Blk(fb)->type == XAPV) {
    int32_t a = *W32(src, 0), inc = *W32(src, 4);
    int32_t cp[2] = {int32_t(a + int64_t(inc) * from->runidx), inc};
    engine(pm, Blk(tb)->type, tgt, tbit, XAPV, reinterpret_cast<uint8_t*>(cp), 0, n, to->ri, tgt - tb);
  } else {
    engine(pm, Blk(tb)->type, tgt, tbit, Blk(fb)->type, src, sbit, n, to->ri, tgt - tb);
  }
  from->runidx += int32_t(n);
  to->runidx += int32_t(n);
}

}  // namespace kalo
