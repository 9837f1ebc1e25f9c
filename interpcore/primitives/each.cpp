// Each (F¨R, L F¨R) and the results of operators on empty arguments.
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <string_view>
#include <vector>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/pmr.h"
#include "../heap/descriptor.h"
#include "../heap/assocsvc.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../heap/scratch.h"
#include "operator.h"
#include "scalar.h"

namespace kalo {

namespace {

// An empty array of the given shape: nested (prototype from A's, every simple element 0) when
// A is nested, else Boolean.
int32_t emptyScalar(PMR* pm, Owned& own, int32_t A, int rank, const int32_t* dims) {
  bool nested = Blk(RiAddr(pm, A))->type == XPTR;
  uint8_t* z = NewArray(pm, own, 0, rank, nested ? XPTR : XB);
  int32_t zr = Owner(z);
  memcpy(Blk(z)->dims(), dims, 4 * size_t(rank));
  if (nested) {
    int32_t p = *W32(Blk(RiAddr(pm, A))->data(), 0);
    int32_t item = Owner(FillLike(pm, p, XB, 0));
    *W32(Blk(RiAddr(pm, zr))->data(), 0) = item;
    pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
  }
  return zr;
}

bool monadicScalar(uint8_t c) {
  uint32_t u = C1ToUnicode(c);
  for (char32_t m : std::u32string_view(U"+-×÷|∣⌈⌊*⍟○!~∼?"))
    if (u == uint32_t(m)) return true;
  return false;
}

// The prototype item of an argument as a counted reference.
int32_t protoItem(PMR* pm, Owned& own, int32_t X) {
  uint8_t* b = RiAddr(pm, X);
  int32_t first;
  if (Blk(b)->type == XPTR) {
    first = *W32(Blk(b)->data(), 0);
    RiTake(pm, first, nullptr);
  } else if (Blk(b)->nelm > 0) {
    first = TakeItem(pm, X, 0);
  } else {
    int t = Blk(b)->type;
    uint8_t* z = AllocArray(pm, 1, 0, t == XC || t == XCL ? XC : XB);
    if (!z) SignalError(pm, MSG_WS_FULL, 0);
    Blk(z)->data()[0] = t == XC || t == XCL ? ' ' : 0;
    first = Owner(z);
  }
  own.add(first);
  int32_t p = own.add(MakePrototype(pm, first));
  pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
  return p;
}

// The type a scalar result of value v is kept in.
int simplestType(double v) {
  if (v == 0 || v == 1) return XB;
  return v == std::floor(v) && v >= -2147483648.0 && v <= 2147483647.0 ? int(XI) : int(XF);
}
// The same for an integer value, without the floor.
int simplestType(int64_t v) {
  if (v == 0 || v == 1) return XB;
  return v >= INT32_MIN && v <= INT32_MAX ? int(XI) : int(XF);
}

// The sum of the progression of m items from start by step, in closed form; false when an
// intermediate leaves 64 bits.
bool integerSum(int32_t start, int32_t step, int64_t m, int64_t* sum) {
  int64_t a, b;
  return !__builtin_mul_overflow(m, int64_t(start), &a) &&
         !__builtin_mul_overflow(m * (m - 1) / 2, int64_t(step), &b) && !__builtin_add_overflow(a, b, sum);
}

// ---- f/¨ over integer items ----------------------------------------------------------------
// Each item's reduction is found in place and written as a 32-bit integer into a result made
// beforehand, while the kernel keeps the range of the exact values and the highest of the lowest
// types the general path gives an item whatever its value (a Boolean count and a scalar keep
// their own). The result's type is the wider of that and of what the range needs; in the rare
// case of values beyond the integers the items are reduced again into reals.

struct IntRange {
  int64_t lo = INT64_MAX, hi = INT64_MIN;
  int floor = XB;
  void add(int64_t v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  int type() const {
    int t = lo >= 0 && hi <= 1 ? int(XB) : lo >= INT32_MIN && hi <= INT32_MAX ? int(XI) : int(XF);
    return std::max(t, floor);
  }
};

// One item's value under f (SF_PLUS, SF_MAX or SF_MIN) and its lowest type; false when the item
// needs the general loop: reals, characters, nesting, higher rank, an empty extreme, a
// progression whose sum leaves 64 bits.
template <int F>
inline bool intItem(const uint8_t* ib, int64_t& v, int& fl) {
  const MEntry* h = reinterpret_cast<const MEntry*>(ib);
  int t = h->type, r = h->rank;
  int64_t m = h->nelm;
  const uint8_t* x = ib + sizeof(MEntry) + 4 * size_t(r);
  if (r > 1) return false;
  fl = XB;
  if (r == 0) {
    if (t == XB) v = x[0] >> 7;
    else if (t == XI) v = *reinterpret_cast<const int32_t*>(x);
    else return false;
    fl = t;
    return true;
  }
  if (m == 0) {
    v = 0;
    return F == SF_PLUS && (t <= XF || t == XAPV);
  }
  if (t == XI) {
    const int32_t* e = reinterpret_cast<const int32_t*>(x);
    int64_t acc = e[0];
    for (int64_t i = 1; i < m; ++i)
      acc = F == SF_PLUS ? acc + e[i] : F == SF_MAX ? std::max<int64_t>(acc, e[i]) : std::min<int64_t>(acc, e[i]);
    v = acc;
    return true;
  }
  if (t == XAPV) {
    int32_t start = *reinterpret_cast<const int32_t*>(x), step = *reinterpret_cast<const int32_t*>(x + 4);
    int64_t last = start + (m - 1) * int64_t(step);
    if (F == SF_PLUS) return integerSum(start, step, m, &v);
    v = F == SF_MAX ? std::max<int64_t>(start, last) : std::min<int64_t>(start, last);
    return true;
  }
  if (t != XB) return false;
  int64_t ones = CountBits(x, 0, m);
  if (F == SF_PLUS) {
    v = ones;
    fl = m > 1 ? int(XI) : int(XB);  // a count stays an integer even when it is 0 or 1
  } else {
    v = F == SF_MAX ? ones > 0 : ones == m;
  }
  return true;
}

// A value into the result: a vector's data starts 4 bytes past the 8 of its header, so reals
// there are not aligned for their type.
template <class Z>
inline void storeValue(Z* at, int64_t v) {
  Z x = Z(v);
  memcpy(at, &x, sizeof x);
}

// The kernels take items from k on and stop after about InterruptPoll::kPollEvery elements, so
// the caller polls between calls; they return where they stopped, -1 for an item they cannot do.
// Each value goes to z (Z: int32_t, or double for values beyond the integers).
template <class Z>
using IntItemsKernel = int64_t (*)(const int32_t* items, int64_t k, int64_t n, const RiEntry* refs, const uint8_t* am,
                                   Z* z, IntRange& range);

template <int F, class Z>
int64_t intItems(const int32_t* items, int64_t k, int64_t n, const RiEntry* refs, const uint8_t* am, Z* __restrict z,
                 IntRange& range) {
  IntRange r = range;  // in registers: the stores to z cannot reach it
  int64_t work = 0;
  for (; k < n && work < InterruptPoll::kPollEvery; ++k) {
    const uint8_t* ib = am + refs[items[k]].off;
    int64_t v;
    int fl;
    if (!intItem<F>(ib, v, fl)) return -1;
    work += reinterpret_cast<const MEntry*>(ib)->nelm + 1;
    storeValue(z + k, v);
    r.add(v);
    r.floor = std::max(r.floor, fl);
  }
  range = r;
  return k;
}

#if defined(__x86_64__)
// +/¨ where the processor has AVX2: the integer vectors are summed eight elements at a time,
// with masked loads for the last (often the only) eight, so a short item costs no branch on its
// length and nothing past it is read.
template <class Z>
__attribute__((target("avx2"))) int64_t intSumsWide(const int32_t* items, int64_t k, int64_t n, const RiEntry* refs,
                                                    const uint8_t* am, Z* __restrict z, IntRange& range) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  IntRange r = range;
  int64_t work = 0;
  for (; k < n && work < InterruptPoll::kPollEvery; ++k) {
    const uint8_t* ib = am + refs[items[k]].off;
    const MEntry* h = reinterpret_cast<const MEntry*>(ib);
    int64_t v, m = h->nelm;
    if (h->type == XI && h->rank == 1 && m > 0) {
      const int32_t* e = reinterpret_cast<const int32_t*>(ib + sizeof(MEntry) + 4);
      int64_t i = 0;
      __m256i acc = _mm256_setzero_si256();
      for (; i + 8 < m; i += 8) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + i));
        acc = _mm256_add_epi64(acc, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(x)));
        acc = _mm256_add_epi64(acc, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(x, 1)));
      }
      __m256i x = _mm256_maskload_epi32(e + i, _mm256_cmpgt_epi32(_mm256_set1_epi32(int32_t(m - i)), lane));
      acc = _mm256_add_epi64(acc, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(x)));
      acc = _mm256_add_epi64(acc, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(x, 1)));
      __m128i two = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
      v = _mm_cvtsi128_si64(_mm_add_epi64(two, _mm_unpackhi_epi64(two, two)));
    } else {
      int fl;
      if (!intItem<SF_PLUS>(ib, v, fl)) return -1;
      r.floor = std::max(r.floor, fl);
    }
    work += m + 1;
    storeValue(z + k, v);
    r.add(v);
  }
  range = r;
  return k;
}

const bool kWideSums = __builtin_cpu_supports("avx2");

// +/¨ where the processor has AVX-512: an integer vector's elements are added into eight 64-bit
// lanes (its last eight or fewer by a masked load), and eight items' lanes are then added across
// together, so that an item costs its loads and a few instructions. An item of another kind is
// reduced as the narrower kernels do and stands in its lanes as one value.
#define KALO_WIDER_SUMS __attribute__((target("avx512f,avx512vl,avx512dq,bmi2,popcnt")))
// All lanes, written as a mask: the unmasked forms of these intrinsics (and the library's
// reductions) start from an undefined register, which the compiler's warnings take for an
// uninitialised read.
constexpr __mmask8 kAll = 0xFF;

// An item other than an integer vector of one to eight elements: its lanes, out of the way of
// the common case. ok is cleared for an item the kernel cannot do.
[[gnu::noinline]] KALO_WIDER_SUMS __m512i otherItemLanes(const uint8_t* ib, int& floor, bool& ok) {
  const MEntry* h = reinterpret_cast<const MEntry*>(ib);
  int64_t m = h->nelm;
  if (h->type == XB && h->rank == 1 && uint64_t(m - 1) < 64) {
    // A short Boolean vector (a reshaped 1, say): its count from one word, which the block's
    // header and shape leave room for. A count stays an integer even when it is 0 or 1.
    uint64_t x;
    memcpy(&x, ib + sizeof(MEntry) + 4, 8);
    floor = std::max(floor, m > 1 ? int(XI) : int(XB));
    return _mm512_zextsi128_si512(_mm_cvtsi64_si128(int64_t(_mm_popcnt_u64(__builtin_bswap64(x) >> (64 - m)))));
  }
  if (h->type == XI && h->rank == 1 && m > 0) {
    const int32_t* e = reinterpret_cast<const int32_t*>(ib + sizeof(MEntry) + 4);
    __m512i acc = _mm512_setzero_si512();
    int64_t i = 0;
    for (; i + 8 < m; i += 8)
      acc = _mm512_add_epi64(
          acc, _mm512_maskz_cvtepi32_epi64(kAll, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + i))));
    auto last = __mmask8(_bzhi_u32(0xFF, unsigned(m - i)));
    return _mm512_add_epi64(acc, _mm512_maskz_cvtepi32_epi64(kAll, _mm256_maskz_loadu_epi32(last, e + i)));
  }
  int64_t v = 0;
  int fl = XB;
  ok &= intItem<SF_PLUS>(ib, v, fl);
  floor = std::max(floor, fl);
  return _mm512_zextsi128_si512(_mm_cvtsi64_si128(v));
}

KALO_WIDER_SUMS inline __m512i itemLanes(const uint8_t* ib, int64_t& work, int& floor, bool& ok) {
  const MEntry* h = reinterpret_cast<const MEntry*>(ib);
  int64_t m = h->nelm;
  work += m + 1;
  if (h->type == XI && h->rank == 1 && uint64_t(m - 1) < 8) [[likely]] {
    auto kept = __mmask8(_bzhi_u32(0xFF, unsigned(m)));
    return _mm512_maskz_cvtepi32_epi64(kAll, _mm256_maskz_loadu_epi32(kept, ib + sizeof(MEntry) + 4));
  }
  return otherItemLanes(ib, floor, ok);
}

// Lane j of the result: the sum of the lanes of s[j].
KALO_WIDER_SUMS inline __m512i addAcross(const __m512i* s) {
  __m512i t[4], u[2];
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j)
    t[j] = _mm512_add_epi64(_mm512_maskz_unpacklo_epi64(kAll, s[2 * j], s[2 * j + 1]),
                            _mm512_maskz_unpackhi_epi64(kAll, s[2 * j], s[2 * j + 1]));
#pragma GCC unroll 2
  for (int j = 0; j < 2; ++j)
    u[j] = _mm512_add_epi64(_mm512_maskz_shuffle_i64x2(kAll, t[2 * j], t[2 * j + 1], 0x88),
                            _mm512_maskz_shuffle_i64x2(kAll, t[2 * j], t[2 * j + 1], 0xDD));
  return _mm512_add_epi64(_mm512_maskz_shuffle_i64x2(kAll, u[0], u[1], 0x88),
                          _mm512_maskz_shuffle_i64x2(kAll, u[0], u[1], 0xDD));
}

template <class Z>
KALO_WIDER_SUMS int64_t intSumsWider(const int32_t* items, int64_t k, int64_t n, const RiEntry* refs, const uint8_t* am,
                                     Z* __restrict z, IntRange& range) {
  int floor = range.floor;
  __m512i lo = _mm512_set1_epi64(range.lo), hi = _mm512_set1_epi64(range.hi);
  int64_t work = 0;
  bool ok = true;
  for (; k < n && work < InterruptPoll::kPollEvery; k += 8) {
    // The last items go as a batch too, the lanes past n empty and not stored.
    int64_t b = std::min<int64_t>(8, n - k);
    __m512i s[8];
    if (b == 8) {
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) s[j] = itemLanes(am + refs[items[k + j]].off, work, floor, ok);
    } else {
      for (int j = 0; j < 8; ++j)
        s[j] = j < b ? itemLanes(am + refs[items[k + j]].off, work, floor, ok) : _mm512_setzero_si512();
    }
    if (!ok) return -1;
    __m512i v = addAcross(s);
    auto kept = __mmask8(_bzhi_u32(0xFF, unsigned(b)));
    lo = _mm512_mask_min_epi64(lo, kept, lo, v);
    hi = _mm512_mask_max_epi64(hi, kept, hi, v);
    if constexpr (sizeof(Z) == 4) _mm512_mask_cvtepi64_storeu_epi32(z + k, kept, v);
    else _mm512_mask_storeu_pd(z + k, kept, _mm512_maskz_cvtepi64_pd(kAll, v));
  }
  int64_t los[8], his[8];
  _mm512_storeu_si512(los, lo);
  _mm512_storeu_si512(his, hi);
  range.lo = *std::min_element(los, los + 8);
  range.hi = *std::max_element(his, his + 8);
  range.floor = floor;
  return std::min(k, n);
}

const bool kWiderSums = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("bmi2") &&
                        __builtin_cpu_supports("popcnt");
#endif

template <class Z>
IntItemsKernel<Z> intItemsKernel(int f) {
#if defined(__x86_64__)
  if (f == SF_PLUS && kWiderSums && gEachWidth >= EachWidth::kAvx512) return intSumsWider<Z>;
  if (f == SF_PLUS && kWideSums && gEachWidth >= EachWidth::kAvx2) return intSumsWide<Z>;
#endif
  return f == SF_PLUS ? intItems<SF_PLUS, Z> : f == SF_MAX ? intItems<SF_MAX, Z> : intItems<SF_MIN, Z>;
}

// Runs the kernel over all n items of R into the data of the array zr; false when some item
// needs the general path.
template <class Z>
bool reduceIntItems(PMR* pm, int f, int32_t R, int64_t n, int32_t zr, IntRange& range) {
  IntItemsKernel<Z> kernel = intItemsKernel<Z>(f);
  range = IntRange();
  int64_t at = 0;
  while (at >= 0 && at < n) {
    // Nothing allocates in here: the addresses stay good through each call.
    at = kernel(reinterpret_cast<const int32_t*>(Blk(RiAddr(pm, R))->data()), at, n, RiEnt(pm, 0), pm->heap.AM,
                reinterpret_cast<Z*>(Blk(RiAddr(pm, zr))->data()), range);
    PollWork(pm);
  }
  return at == n;
}

// f/¨ with f one of + ⌈ ⌊ (no axis) on items that are simple numeric scalars or vectors: every
// item reduced in place into one simple result, with the value and the type the reduction of
// that item gives (the general path's items then collapse to the widest of their types). Returns
// 0, having made nothing, when some item needs the general path: characters, nesting, complex
// numbers, a higher rank, or a real sum that overflows.
int32_t reduceEach(PMR* pm, Owned& own, int32_t fn, int32_t R, int64_t n, int rank, const int32_t* dims) {
  uint8_t* d = RiAddr(pm, fn);
  if (Blk(d)->type != XDFD || Blk(d)->rank != 0 || Blk(d)->flag1 == 'x') return 0;
  uint32_t op = C1ToUnicode(Blk(d)->flag2);
  if (op != U'/' && op != U'⌿') return 0;
  int f = ScalarNumber(Blk(d)->flag1);
  if (f != SF_PLUS && f != SF_MAX && f != SF_MIN) return 0;
  if (Blk(RiAddr(pm, R))->type != XPTR || (pm->trace & TR_PRIMITIVE)) return 0;
  {
    // Integer items first, into integers. The general path needs far more room than this one:
    // the values' worth of scratch is held as well, so WS FULL comes where it always has.
    struct Held {
      int64_t bytes;
      explicit Held(int64_t b) : bytes(b) { ClaimScratch(bytes); }
      ~Held() { ReturnScratch(bytes); }
      Held(const Held&) = delete;
      Held& operator=(const Held&) = delete;
    } held(8 * n);
    uint8_t* z = NewArray(pm, own, n, rank, XI);
    int32_t zr = Owner(z);
    memcpy(Blk(z)->dims(), dims, 4 * size_t(rank));
    IntRange range;
    bool done = reduceIntItems<int32_t>(pm, f, R, n, zr, range);
    int widest = range.type();
    if (done && widest != XI) {
      // Another result for the other types; the integers' goes.
      uint8_t* w = NewArray(pm, own, n, rank, widest);
      int32_t wr = Owner(w);
      memcpy(Blk(w)->dims(), dims, 4 * size_t(rank));
      if (widest == XF) {
        done = reduceIntItems<double>(pm, f, R, n, wr, range);
      } else {
        const int32_t* v = reinterpret_cast<const int32_t*>(Blk(RiAddr(pm, zr))->data());
        uint8_t* wd = Blk(RiAddr(pm, wr))->data();
        memset(wd, 0, size_t((n + 7) / 8));
        for (int64_t k = 0; k < n; ++k) wd[k >> 3] |= uint8_t(v[k] << (7 - (k & 7)));
      }
      own.forget(zr);
      RiDrop(pm, zr);
      zr = wr;
    }
    if (done) return zr;
    own.forget(zr);
    RiDrop(pm, zr);
  }
  // The general path would need more room than this: a refusal is WS FULL for both.
  ScratchVec<double> vals(static_cast<size_t>(n));
  int widest = XB;
  InterruptPoll poll(pm);
  for (int64_t k = 0; k < n; ++k) {
    const int32_t* items = reinterpret_cast<const int32_t*>(Blk(RiAddr(pm, R))->data());
    uint8_t* ib = RiAddr(pm, items[k]);
    int t = Blk(ib)->type, r = Blk(ib)->rank;
    int64_t m = Blk(ib)->nelm;
    uint8_t* x = Blk(ib)->data();
    if (r > 1 || (t != XB && t != XI && t != XF && !(t == XAPV && r == 1))) return 0;
    poll(m + 1);
    double v;
    int vt;
    auto real = [&](int64_t i) {
      double e;
      memcpy(&e, x + 8 * i, 8);
      return e;
    };
    auto integer = [&](int64_t i) -> int64_t {
      if (t == XB) return (x[i >> 3] >> (7 - (i & 7))) & 1;
      if (t == XAPV) return int64_t(*W32(x, 0)) + i * int64_t(*W32(x, 4));
      return *W32(x, int(4 * i));
    };
    if (r == 0) {
      // A scalar is its own reduction, in the type it has.
      v = t == XF ? real(0) : double(integer(0));
      vt = t;
    } else if (m == 0) {
      v = f == SF_PLUS ? 0 : f == SF_MAX ? -DBL_MAX : DBL_MAX;
      vt = f == SF_PLUS ? int(XB) : int(XF);
    } else if (t == XF) {
      double acc = real(0);
      for (int64_t i = 1; i < m; ++i) {
        double e = real(i);
        acc = f == SF_PLUS ? acc + e : f == SF_MAX ? (e > acc ? e : acc) : (e < acc ? e : acc);
      }
      if (!std::isfinite(acc)) return 0;
      v = acc;
      vt = simplestType(v);
    } else if (t == XB && m > 1 && f == SF_PLUS) {
      // A Boolean count stays an integer even when it is 0 or 1.
      int64_t c = 0;
      for (int64_t i = 0; i < m >> 3; ++i) c += __builtin_popcount(x[i]);
      if (m & 7) c += __builtin_popcount(unsigned(x[m >> 3] & uint8_t(0xFF00 >> (m & 7))));
      v = double(c);
      vt = c > INT32_MAX ? int(XF) : int(XI);
    } else if (int64_t sum; t == XAPV && f == SF_PLUS && integerSum(*W32(x, 0), *W32(x, 4), m, &sum)) {
      v = double(sum);
      vt = simplestType(sum);
    } else {
      int64_t acc = integer(0);
      if (t == XI && f == SF_PLUS) {
        for (int64_t i = 1; i < m; ++i) acc += *W32(x, int(4 * i));
      } else {
        for (int64_t i = 1; i < m; ++i) {
          int64_t e = integer(i);
          acc = f == SF_PLUS ? acc + e : f == SF_MAX ? (e > acc ? e : acc) : (e < acc ? e : acc);
        }
      }
      v = double(acc);
      vt = t == XB ? int(XB) : simplestType(acc);
    }
    vals[size_t(k)] = v;
    widest = std::max(widest, vt);
  }
  uint8_t* z = NewArray(pm, own, n, rank, widest);
  memcpy(Blk(z)->dims(), dims, 4 * size_t(rank));
  uint8_t* zd = Blk(z)->data();
  if (widest == XB) {
    memset(zd, 0, size_t((n + 7) / 8));
    for (int64_t k = 0; k < n; ++k)
      if (vals[size_t(k)] != 0) zd[k >> 3] |= uint8_t(0x80 >> (k & 7));
  } else if (widest == XI) {
    for (int64_t k = 0; k < n; ++k) *W32(zd, int(4 * k)) = int32_t(vals[size_t(k)]);
  } else {
    memcpy(zd, vals.data(), size_t(8 * n));
  }
  return Owner(z);
}

}  // namespace

EachWidth gEachWidth = EachWidth::kWidest;

int32_t ApplyToPrototypes(PMR* pm, Owned& own, PrimResult* ended, int rank, const int32_t* dims, int32_t fn,
                          uint8_t mark, int32_t L, int32_t R, int32_t op, uint8_t opmark) {
  int32_t pr = protoItem(pm, own, R);
  int32_t pl = L ? protoItem(pm, own, L) : 0;
  if (!op && OperandRunsLines(mark)) {
    uint8_t* z = NewArray(pm, own, 0, rank, XPTR);
    memcpy(Blk(z)->dims(), dims, 4 * size_t(rank));
    *ended = PrototypeThroughCall(pm, own, fn, mark, pl, pr, Owner(z));
    return 0;
  }
  int32_t v = ApplyDerivedFn(pm, fn, mark, op, opmark, pl, pr);
  if (v < 0) SignalError(pm, MSG_VALUE, 2);
  own.add(v);
  // The result is made before its prototype: an empty v is its own prototype, one more
  // reference to a block below the mark, which only the result's release gives back.
  uint8_t* z = NewArray(pm, own, 0, rank, XPTR);
  memcpy(Blk(z)->dims(), dims, 4 * size_t(rank));
  int32_t zr = Owner(z);
  KeepItem(pm, zr, 0, MakePrototype(pm, v));
  return zr;
}

int32_t EachFill(PMR* pm, Owned& own, int32_t A, int32_t R, int rank, const int32_t* dims, uint8_t c, int32_t fn,
                 bool dyadic) {
  uint32_t u = C1ToUnicode(c);
  bool scalarFn = ScalarNumber(c) != 0 || u == U'!' || u == U'?' || u == U'~' || u == U'∼';
  if (c == 'x') {
    uint8_t t = Blk(RiAddr(pm, fn))->type;
    if (t == XDFD) return 0;  // a derived function of a primitive operator: no special rule
    if (t != XDFS) SignalError(pm, MSG_DOMAIN, 0);
    // A defined function is not called: its header tells whether there is a value at all.
    if (!(Blk(RiAddr(pm, fn))->flag1 & 1)) return -2;
    if (!dyadic) R = A;
    uint8_t* rb = RiAddr(pm, R);
    bool nested = Blk(rb)->type == XPTR;
    uint8_t* z = NewArray(pm, own, 0, rank, nested ? int(XPTR) : Blk(rb)->type == XAPV ? int(XI) : int(Blk(rb)->type));
    memcpy(Blk(z)->dims(), dims, 4 * size_t(rank));
    int32_t zr = Owner(z);
    if (nested) {
      int32_t p = protoItem(pm, own, R);
      RiTake(pm, p, nullptr);
      *W32(Blk(RiAddr(pm, zr))->data(), 0) = p;
      pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
    }
    return zr;
  }
  if (u == U'⌹' && !dyadic) {
    int32_t p = *W32(Blk(RiAddr(pm, A))->data(), 0);
    if (Blk(RiAddr(pm, A))->type == XPTR && Blk(RiAddr(pm, p))->rank > 2) SignalError(pm, MSG_RANK, 0);
    return emptyScalar(pm, own, A, rank, dims);
  }
  if (!scalarFn) return 0;
  if (!dyadic) return emptyScalar(pm, own, A, rank, dims);
  bool isScalar = ScalarNumber(c) != 0;
  if (!isScalar) return 0;  // ! ? ~ dyadically: F on the prototypes
  if (Blk(RiAddr(pm, A))->type != XPTR) return emptyScalar(pm, own, A, rank, dims);
  return -1;  // nested: ≠ on the prototypes
}

PrimResult Each(PMR* pm, const PrimCall& call) {
  Owned own(pm);
  int32_t fn = call.lop;
  uint8_t mark = call.lopMark;
  if (!mark) SignalError(pm, MSG_SYNTAX, 1);
  if (IsArrayOperand(pm, fn, mark)) SignalError(pm, MSG_DOMAIN, 0);
  bool dyadic = call.valence == 2;
  CheckImplicitArgs(pm, mark, dyadic ? 2 : 1);
  int32_t R = call.right, L = dyadic ? call.left : 0;
  // The dispatcher leaves an operator's arguments as they are: the items of an associated
  // variable are those of its value.
  if (Blk(RiAddr(pm, R))->type == XVRA) R = own.add(GetAssociatedVariable(pm, R, XVRA));
  if (dyadic && Blk(RiAddr(pm, L))->type == XVRA) L = own.add(GetAssociatedVariable(pm, L, XVRA));
  uint8_t* rb = RiAddr(pm, R);
  int32_t shapeOf = R;
  bool lsingle = false, rsingle = Blk(rb)->rank <= 1 && Blk(rb)->nelm == 1;
  if (dyadic) {
    uint8_t* lb = RiAddr(pm, L);
    lsingle = Blk(lb)->rank <= 1 && Blk(lb)->nelm == 1;
    if (!lsingle && !rsingle) {
      if (Blk(lb)->rank != Blk(rb)->rank) SignalError(pm, MSG_RANK, 0);
      if (memcmp(Blk(lb)->dims(), Blk(rb)->dims(), 4 * size_t(Blk(rb)->rank)) != 0) SignalError(pm, MSG_LENGTH, 0);
    }
    if (Blk(lb)->rank > Blk(rb)->rank || (Blk(lb)->rank == Blk(rb)->rank && !lsingle)) shapeOf = L;
  }
  uint8_t* sb = RiAddr(pm, shapeOf);
  int rank = Blk(sb)->rank;
  int32_t dims[64];
  memcpy(dims, Blk(sb)->dims(), 4 * size_t(rank));
  int64_t n = Blk(sb)->nelm;
  bool empty = Blk(RiAddr(pm, R))->nelm == 0 || (dyadic && Blk(RiAddr(pm, L))->nelm == 0);
  if (empty) {
    int32_t A = Blk(RiAddr(pm, R))->nelm == 0 ? R : L;
    int32_t z = EachFill(pm, own, A, R, rank, dims, mark, fn, dyadic);
    if (z == -2) return FinishOperator(pm, own, -1);
    PrimResult ended{0, 0};
    if (z == 0) z = ApplyToPrototypes(pm, own, &ended, rank, dims, fn, mark, L, R);
    else if (z == -1) {
      static uint8_t ne = [] {
        for (int k = 0; k < 256; ++k)
          if (C1ToUnicode(uint8_t(k)) == U'≠') return uint8_t(k);
        return uint8_t(0);
      }();
      z = ApplyToPrototypes(pm, own, &ended, rank, dims, 0, ne, L, R);
    }
    if (z == 0) return ended;
    return FinishOperator(pm, own, z);
  }
  bool simple = Blk(RiAddr(pm, R))->type != XPTR && (!dyadic || Blk(RiAddr(pm, L))->type != XPTR);
  bool sameShape = !dyadic || Blk(RiAddr(pm, L))->rank == 0 || Blk(RiAddr(pm, R))->rank == 0 ||
                   (Blk(RiAddr(pm, L))->nelm == n && Blk(RiAddr(pm, R))->nelm == n &&
                    Blk(RiAddr(pm, L))->rank == rank && Blk(RiAddr(pm, R))->rank == rank);
  if (simple && sameShape && mark != 'x' && (ScalarNumber(mark) || (!dyadic && monadicScalar(mark)))) {
    // A scalar function on simple items: one application on the whole arguments gives the
    // same items.
    int32_t v = ApplyOperand(pm, fn, mark, L, R);
    if (v < 0) SignalError(pm, MSG_VALUE, 2);
    own.add(v);
    return FinishOperator(pm, own, v);
  }
  if (!dyadic && mark == 'x' && call.mode != 'R')
    if (int32_t v = reduceEach(pm, own, fn, R, n, rank, dims)) return FinishOperator(pm, own, v);
  uint8_t* z = NewArray(pm, own, n, rank, XPTR);
  int32_t zr = Owner(z);
  memcpy(Blk(z)->dims(), dims, 4 * size_t(rank));
  if (!dyadic && mark != 'x' && C1ToUnicode(mark) == U'⍴') {
    // ⍴¨ reads each item's shape in place: the same integer vectors ⍴ makes, without a call per item.
    // Items of rank 0 or 1 whose shapes are equal share one shape vector, as reshaped items share
    // theirs: the vectors recently made are kept by length (an empty shape at index 0).
    bool nested = Blk(RiAddr(pm, R))->type == XPTR;
    constexpr int kKept = 64;
    int32_t keptRi[kKept] = {}, keptLen[kKept] = {};
    for (int64_t k = 0; k < n; ++k) {
      int32_t it = nested ? *W32(Blk(RiAddr(pm, R))->data(), int(4 * k)) : 0;
      uint8_t* ib = it ? RiAddr(pm, it) : nullptr;
      int r = ib ? Blk(ib)->rank : 0;
      int slot = -1;
      if (r <= 1) {
        int32_t len = r ? Blk(ib)->dims()[0] : 0;
        slot = r ? 1 + int(uint32_t(len) % (kKept - 1)) : 0;
        if (keptRi[slot] && keptLen[slot] == len) {
          RiTake(pm, keptRi[slot], nullptr);
          *W32(Blk(RiAddr(pm, zr))->data(), int(4 * k)) = keptRi[slot];
          continue;
        }
        keptLen[slot] = len;
      }
      uint8_t* v = AllocArray(pm, r, 1, XI);
      if (!v) SignalError(pm, MSG_WS_FULL, 0);
      if (r) memcpy(Blk(v)->data(), Blk(RiAddr(pm, it))->dims(), 4 * size_t(r));
      *W32(Blk(RiAddr(pm, zr))->data(), int(4 * k)) = Owner(v);
      if (slot >= 0) keptRi[slot] = Owner(v);
      pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
    }
    Normalize(pm, zr);
    return FinishOperator(pm, own, zr);
  }
  if (OperandRunsLines(mark)) return EachThroughCalls(pm, own, fn, mark, L, R, zr, n, lsingle, rsingle);
  // An operand that gives no value on the first item must give none on any: the result then
  // has no value either.
  bool valueless = false;
  for (int64_t k = 0; k < n; ++k) {
    PollWork(pm);
    int32_t r = own.add(TakeItem(pm, R, rsingle ? 0 : k));
    int32_t l = dyadic ? own.add(TakeItem(pm, L, lsingle ? 0 : k)) : 0;
    int32_t v = ApplyOperand(pm, fn, mark, l, r);
    if (k == 0 && v < 0) valueless = true;
    if ((v < 0) != valueless) {
      if (v > 0) RiDrop(pm, v);
      SignalError(pm, MSG_VALUE, 2);
    }
    if (v > 0) KeepItem(pm, zr, k, v);
    own.forget(r);
    RiDrop(pm, r);
    if (l) {
      own.forget(l);
      RiDrop(pm, l);
    }
  }
  if (valueless) return FinishOperator(pm, own, -1);
  Normalize(pm, zr);
  return FinishOperator(pm, own, zr);
}

}  // namespace kalo
