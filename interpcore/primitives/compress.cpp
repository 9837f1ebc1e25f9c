// Compression of rows of cells by a packed Boolean mask. Where the processor has the AVX-512
// compress instructions, 64 mask bits at a time select lanes straight into registers and a
// masked store writes only the kept lanes; with AVX2, a table of lane orders per mask byte drives
// one permutation per register; elsewhere a branchless loop writes every cell and moves on by its
// bit, while a whole byte's cells still fit in what the row keeps. Single-bit cells are gathered
// a word at a time, and progressions are made from their start and step.
#include "compress.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace kalo {
namespace {

// The bits of each byte in reverse order: the mask's first cell becomes bit 0, the lane order.
inline uint64_t lanesOf(const uint8_t* m) {
  uint64_t x;
  memcpy(&x, m, 8);
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

inline bool bitAt(const uint8_t* m, int64_t k) { return (m[k >> 3] >> (7 - (k & 7))) & 1; }

// The cells from k on, one at a time.
uint8_t* tail(const uint8_t* m, int64_t k, int64_t q, const uint8_t* src, uint8_t* dst, size_t w) {
  for (; k < q; ++k)
    if (bitAt(m, k)) {
      memcpy(dst, src + w * size_t(k), w);
      dst += w;
    }
  return dst;
}

template <size_t W>
uint8_t* branchless(const uint8_t* m, int64_t q, int64_t p, const uint8_t* src, uint8_t* dst) {
  int64_t o = 0, k = 0;
  for (; k + 8 <= q && o + 8 <= p; k += 8) {
    unsigned byte = m[k >> 3];
    const uint8_t* s8 = src + W * size_t(k);
    for (int j = 0; j < 8; ++j) {
      memcpy(dst + W * size_t(o), s8 + W * size_t(j), W);
      o += (byte >> (7 - j)) & 1;
    }
  }
  return tail(m, k, q, src, dst + W * size_t(o), W);
}

#if defined(__x86_64__)
#define KALO_WIDE_COMPRESS 1

__attribute__((target("avx512f,popcnt"))) uint8_t* wide4(const uint8_t* m, int64_t q, const uint8_t* src,
                                                         uint8_t* dst) {
  int64_t k = 0;
  for (; k + 64 <= q; k += 64) {
    uint64_t bits = lanesOf(m + k / 8);
    for (int t = 0; t < 4; ++t) {
      auto lanes = __mmask16(bits >> (16 * t));
      __m512i v = _mm512_loadu_si512(src + 4 * size_t(k + 16 * t));
      int kept = _mm_popcnt_u32(lanes);
      _mm512_mask_storeu_epi32(dst, __mmask16((1u << kept) - 1), _mm512_maskz_compress_epi32(lanes, v));
      dst += 4 * kept;
    }
  }
  return tail(m, k, q, src, dst, 4);
}

__attribute__((target("avx512f,popcnt"))) uint8_t* wide8(const uint8_t* m, int64_t q, const uint8_t* src,
                                                         uint8_t* dst) {
  int64_t k = 0;
  for (; k + 64 <= q; k += 64) {
    uint64_t bits = lanesOf(m + k / 8);
    for (int t = 0; t < 8; ++t) {
      auto lanes = __mmask8(bits >> (8 * t));
      __m512i v = _mm512_loadu_si512(src + 8 * size_t(k + 8 * t));
      int kept = _mm_popcnt_u32(lanes);
      _mm512_mask_storeu_epi64(dst, __mmask8((1u << kept) - 1), _mm512_maskz_compress_epi64(lanes, v));
      dst += 8 * kept;
    }
  }
  return tail(m, k, q, src, dst, 8);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) uint8_t* wide1(const uint8_t* m, int64_t q,
                                                                              const uint8_t* src, uint8_t* dst) {
  int64_t k = 0;
  for (; k + 64 <= q; k += 64) {
    uint64_t lanes = lanesOf(m + k / 8);
    __m512i v = _mm512_loadu_si512(src + k);
    auto kept = int64_t(_mm_popcnt_u64(lanes));
    __mmask64 out = kept == 64 ? ~__mmask64(0) : (__mmask64(1) << kept) - 1;
    _mm512_mask_storeu_epi8(dst, out, _mm512_maskz_compress_epi8(lanes, v));
    dst += kept;
  }
  return tail(m, k, q, src, dst, 1);
}

__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) uint8_t* wide2(const uint8_t* m, int64_t q,
                                                                              const uint8_t* src, uint8_t* dst) {
  int64_t k = 0;
  for (; k + 64 <= q; k += 64) {
    uint64_t bits = lanesOf(m + k / 8);
    for (int t = 0; t < 2; ++t) {
      auto lanes = __mmask32(bits >> (32 * t));
      __m512i v = _mm512_loadu_si512(src + 2 * size_t(k + 32 * t));
      int kept = _mm_popcnt_u32(lanes);
      __mmask32 out = kept == 32 ? ~__mmask32(0) : (__mmask32(1) << kept) - 1;
      _mm512_mask_storeu_epi16(dst, out, _mm512_maskz_compress_epi16(lanes, v));
      dst += 2 * kept;
    }
  }
  return tail(m, k, q, src, dst, 2);
}

// Without the compress instructions, AVX2 still moves eight 4-byte lanes (or four 8-byte ones)
// in one permutation: a table gives, for each mask byte, the lanes it keeps in order (3 bits
// each, first cell in the lowest byte). Every step stores a whole register and moves on by the
// cells kept, so it runs while the row still keeps a register's worth of cells.
struct KeptLanes {
  uint64_t byByte[256];
  KeptLanes() {
    for (unsigned v = 0; v < 256; ++v) {
      uint64_t lanes = 0;
      int n = 0;
      for (int j = 0; j < 8; ++j)
        if ((v >> (7 - j)) & 1) lanes |= uint64_t(j) << (8 * n++);
      byByte[v] = lanes;
    }
  }
};
const KeptLanes kKept;

__attribute__((target("avx2,popcnt"))) uint8_t* lanes4(const uint8_t* m, int64_t q, int64_t p, const uint8_t* src,
                                                       uint8_t* dst) {
  int64_t o = 0, k = 0;
  for (; k + 8 <= q && o + 8 <= p; k += 8) {
    unsigned byte = m[k >> 3];
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * k));
    __m256i idx = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(kKept.byByte[byte])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * o), _mm256_permutevar8x32_epi32(v, idx));
    o += _mm_popcnt_u32(byte);
  }
  return tail(m, k, q, src, dst + 4 * o, 4);
}

__attribute__((target("avx2,popcnt"))) uint8_t* lanes8(const uint8_t* m, int64_t q, int64_t p, const uint8_t* src,
                                                       uint8_t* dst) {
  // Four cells a step, a nibble of the mask: lane j of the table becomes the halves 2j, 2j + 1.
  const __m256i halves = _mm256_setr_epi32(0, 1, 0, 1, 0, 1, 0, 1);
  int64_t o = 0, k = 0;
  for (; k + 8 <= q && o + 8 <= p; k += 8) {
    unsigned byte = m[k >> 3];
    for (int h = 0; h < 2; ++h) {
      unsigned nib = h ? (byte & 15) << 4 : byte & 0xF0;
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 8 * (k + 4 * h)));
      __m128i four = _mm_cvtsi32_si128(int32_t(kKept.byByte[nib] & 0xFFFFFFFFu));
      __m256i lane = _mm256_cvtepu8_epi32(_mm_unpacklo_epi8(four, four));
      __m256i idx = _mm256_add_epi32(_mm256_add_epi32(lane, lane), halves);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 8 * o), _mm256_permutevar8x32_epi32(v, idx));
      o += _mm_popcnt_u32(nib);
    }
  }
  return tail(m, k, q, src, dst + 8 * o, 8);
}

// One-byte cells: the table's entry is itself the byte shuffle that packs a mask byte's cells.
__attribute__((target("avx2,popcnt"))) uint8_t* lanes1(const uint8_t* m, int64_t q, int64_t p, const uint8_t* src,
                                                       uint8_t* dst) {
  int64_t o = 0, k = 0;
  for (; k + 8 <= q && o + 8 <= p; k += 8) {
    unsigned byte = m[k >> 3];
    uint64_t cells;
    memcpy(&cells, src + k, 8);
    __m128i kept = _mm_shuffle_epi8(_mm_cvtsi64_si128(int64_t(cells)), _mm_cvtsi64_si128(int64_t(kKept.byByte[byte])));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + o), kept);
    o += _mm_popcnt_u32(byte);
  }
  return tail(m, k, q, src, dst + o, 1);
}

// A progression's cells are made in the register from the row's start and step, then moved the
// same way.
__attribute__((target("avx2,popcnt"))) int32_t* lanesProgression(const uint8_t* m, int64_t q, int64_t p, uint32_t start,
                                                                 uint32_t step, int32_t* dst, int64_t* done) {
  const __m256i steps = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(int32_t(step)));
  const __m256i eight = _mm256_set1_epi32(int32_t(8 * step));
  __m256i v = _mm256_add_epi32(_mm256_set1_epi32(int32_t(start)), steps);
  int64_t o = 0, k = 0;
  for (; k + 8 <= q && o + 8 <= p; k += 8) {
    unsigned byte = m[k >> 3];
    __m256i idx = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(int64_t(kKept.byByte[byte])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + o), _mm256_permutevar8x32_epi32(v, idx));
    o += _mm_popcnt_u32(byte);
    v = _mm256_add_epi32(v, eight);
  }
  *done = k;
  return dst + o;
}

const bool kHasLanes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");

const bool kHasCompress = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("popcnt");
const bool kHasByteCompress =
    kHasCompress && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2");
#endif

// Up to 64 bits of the packed vector p (nbytes long) from bit `bit` on, first bit highest; bits past
// the end read as 0.
inline uint64_t bitsAt(const uint8_t* p, int64_t bit, int64_t nbytes) {
  int64_t at = bit >> 3;
  int sh = int(bit & 7);
  uint8_t b[16] = {};
  if (at + 9 <= nbytes) {
    memcpy(b, p + at, 9);
  } else if (at < nbytes) {
    memcpy(b, p + at, size_t(nbytes - at));
  }
  uint64_t hi;
  memcpy(&hi, b, 8);
  hi = __builtin_bswap64(hi);
  return sh ? hi << sh | uint64_t(b[8]) >> (8 - sh) : hi;
}

// The bits of x under the set bits of m, in order, right-aligned; one bit at a time.
inline uint64_t gatherBits(uint64_t x, uint64_t m) {
  uint64_t r = 0;
  while (m) {
    int top = 63 - __builtin_clzll(m);
    r = r << 1 | ((x >> top) & 1);
    m &= ~(uint64_t(1) << top);
  }
  return r;
}

// The mask's bits from k on, those past q cleared.
inline uint64_t maskAt(const uint8_t* mask, int64_t k, int64_t q) {
  uint64_t m = bitsAt(mask, k, (q + 7) / 8);
  return q - k < 64 ? m & ~(~uint64_t(0) >> (q - k)) : m;
}

#if defined(__x86_64__)
inline uint64_t wordAt(const uint8_t* p) {
  uint64_t x;
  memcpy(&x, p, 8);
  return __builtin_bswap64(x);
}

// The kept bits of source word i, right-aligned; m its mask word.
template <bool Shifted>
__attribute__((target("bmi2"))) inline uint64_t keptOf(const uint8_t* s, int sh, int64_t i, uint64_t m) {
  uint64_t x = wordAt(s + 8 * i);
  if constexpr (Shifted) x = x << sh | uint64_t(s[8 * i + 8]) >> (8 - sh);
  return _pext_u64(x, m);
}

// 64 items a step: the bit-gathering instruction picks the kept bits out of the source word. The
// words run in stretches the writer has room for, so the loop carries only the writer's state;
// a source starting inside a byte takes its word's last bits from the byte after.
template <bool Shifted>
__attribute__((target("bmi2,popcnt"))) inline void gatherWords(const uint8_t* mask, const uint8_t* s, int sh,
                                                               int64_t words, BitWriter& w) {
  for (int64_t i = 0; i < words;) {
    int64_t run = std::min(words - i, w.Room());
    if (run == 0) {
      uint64_t m = wordAt(mask + 8 * i);
      w.Put(keptOf<Shifted>(s, sh, i, m), int(_mm_popcnt_u64(m)));
      ++i;
      continue;
    }
    for (int64_t e = i + run; i < e; ++i) {
      uint64_t m = wordAt(mask + 8 * i);
      auto k = int(_mm_popcnt_u64(m));
      // No bits kept shifts by 0 a field that is 0 anyway.
      w.PutLeft(keptOf<Shifted>(s, sh, i, m) << ((64 - k) & 63), k);
    }
  }
}

// With the Galois-field instructions the bits of every byte are reversed 64 bytes at a time,
// which turns the packed order into the processor's own (item j at bit j of the little-endian
// word): the loop then works as on any bit vector, and the bytes it completes are turned back.
// Mask and source go through a stretch's buffers, read well after they are written.
constexpr int64_t kStretch = 128;

inline uint64_t bitsReversed(uint64_t x) { return __builtin_bswap64(lanesOf(reinterpret_cast<const uint8_t*>(&x))); }

__attribute__((target("avx512f,avx512bw,gfni"))) inline __m512i bytesReversed(__m512i v) {
  return _mm512_gf2p8affine_epi64_epi8(v, _mm512_set1_epi64(static_cast<long long>(0x8040201008040201ull)), 0);
}

// Whole stretches of words from byte-aligned mask and source while the writer has room for a
// stretch's words and one more; how many words were done.
__attribute__((target("avx512f,avx512bw,gfni,bmi2,popcnt"))) int64_t gatherReversed(const uint8_t* mask,
                                                                                    const uint8_t* s, int64_t words,
                                                                                    BitWriter& w) {
  if (words < kStretch || w.Room() <= kStretch + 1) return 0;
  BitWriter::State st = w.Get();
  uint8_t *o = st.out, *done = o;
  uint64_t cur = bitsReversed(st.cur);
  int fill = st.fill;
  alignas(64) uint64_t mb[kStretch], sb[kStretch];
  int64_t i = 0;
  for (; i + kStretch <= words && w.Room() - (o - st.out) / 8 > kStretch + 1; i += kStretch) {
    for (int64_t j = 0; j < kStretch; j += 8) {
      _mm512_store_si512(mb + j, bytesReversed(_mm512_loadu_si512(mask + 8 * (i + j))));
      _mm512_store_si512(sb + j, bytesReversed(_mm512_loadu_si512(s + 8 * (i + j))));
    }
    // The next stretch is on its way while this one is worked.
    if (i + 2 * kStretch <= words)
      for (int64_t j = 0; j < kStretch; j += 8) {
        _mm_prefetch(reinterpret_cast<const char*>(mask + 8 * (i + kStretch + j)), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(s + 8 * (i + kStretch + j)), _MM_HINT_T0);
      }
#pragma GCC unroll 2
    for (int64_t j = 0; j < kStretch; ++j) {
      uint64_t kept = _pext_u64(sb[j], mb[j]);
      auto k = int(_mm_popcnt_u64(mb[j]));
      uint64_t word = cur | kept << fill;
      memcpy(o, &word, 8);
      if (fill + k >= 64) {
        // A branch: on a mask with a pattern it is foreseen, and a select costs more.
        o += 8;
        cur = kept >> (63 - fill) >> 1;
        fill += k - 64;
      } else {
        cur = word;
        fill += k;
      }
    }
    memcpy(o, &cur, 8);
    for (; done + 64 <= o; done += 64) _mm512_storeu_si512(done, bytesReversed(_mm512_loadu_si512(done)));
    auto last = __mmask8(_bzhi_u32(0xFF, unsigned((o - done) / 8)));
    _mm512_mask_storeu_epi64(done, last, bytesReversed(_mm512_maskz_loadu_epi64(last, done)));
    done = o;
  }
  w.Set({o, bitsReversed(cur), fill});
  return i;
}
const bool kHasReversal =
    __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("gfni");

__attribute__((target("bmi2,popcnt"))) void compressBitsWide(const uint8_t* mask, int64_t q, const uint8_t* src,
                                                             int64_t from, int64_t nbytes, BitWriter& out) {
  // Whole words while the source has them (and the byte after, when shifted), read straight;
  // then the rest. The writer is a local copy: its state stays in registers, out of reach of
  // its own stores.
  BitWriter w = out;
  const uint8_t* s = src + (from >> 3);
  int sh = int(from & 7);
  int64_t spare = nbytes - (from >> 3) - (sh ? 9 : 8);
  int64_t words = spare < 0 ? 0 : std::min(q / 64, spare / 8 + 1);
  if (sh) {
    gatherWords<true>(mask, s, sh, words, w);
  } else {
    int64_t done = kHasReversal ? gatherReversed(mask, s, words, w) : 0;
    gatherWords<false>(mask + 8 * done, s + 8 * done, 0, words - done, w);
  }
  for (int64_t k = 64 * words; k < q; k += 64)
    if (uint64_t m = maskAt(mask, k, q)) w.Put(_pext_u64(bitsAt(src, from + k, nbytes), m), int(_mm_popcnt_u64(m)));
  out = w;
}
const bool kHasGather = __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#endif

}  // namespace

int32_t* CompressProgression(const uint8_t* mask, int64_t q, int64_t p, int32_t start, int32_t step, int32_t* dst) {
  // Every value is written and the position moves on by its bit, as in the branchless copy;
  // the values are those of the row, so they wrap nowhere in 32 bits.
  int64_t o = 0, k = 0;
  const auto s = uint32_t(start), d = uint32_t(step);
#if defined(__x86_64__)
  if (kHasLanes) {
    int32_t* end = lanesProgression(mask, q, p, s, d, dst, &k);
    o = end - dst;
  }
#endif
  for (; k + 8 <= q && o + 8 <= p; k += 8) {
    unsigned byte = mask[k >> 3];
    uint32_t v = s + uint32_t(k) * d;
    for (int j = 0; j < 8; ++j) {
      dst[o] = int32_t(v + uint32_t(j) * d);
      o += (byte >> (7 - j)) & 1;
    }
  }
  for (; k < q; ++k)
    if (bitAt(mask, k)) dst[o++] = int32_t(s + uint32_t(k) * d);
  return dst + o;
}

void CompressBits(const uint8_t* mask, int64_t q, const uint8_t* src, int64_t from, int64_t nbytes, BitWriter& out) {
#if defined(__x86_64__)
  if (kHasGather) return compressBitsWide(mask, q, src, from, nbytes, out);
#endif
  CompressBitsBaseline(mask, q, src, from, nbytes, out);
}

void CompressBitsBaseline(const uint8_t* mask, int64_t q, const uint8_t* src, int64_t from, int64_t nbytes,
                          BitWriter& out) {
  for (int64_t k = 0; k < q; k += 64)
    if (uint64_t m = maskAt(mask, k, q)) out.Put(gatherBits(bitsAt(src, from + k, nbytes), m), __builtin_popcountll(m));
}

uint8_t* CompressRow(const uint8_t* mask, int64_t q, int64_t p, const uint8_t* src, uint8_t* dst, size_t w) {
#ifdef KALO_WIDE_COMPRESS
  if (kHasCompress) {
    if (w == 4) return wide4(mask, q, src, dst);
    if (w == 8) return wide8(mask, q, src, dst);
    if (kHasByteCompress && w == 1) return wide1(mask, q, src, dst);
    if (kHasByteCompress && w == 2) return wide2(mask, q, src, dst);
  }
  if (kHasLanes && w == 1) return lanes1(mask, q, p, src, dst);
  if (kHasLanes && w == 4) return lanes4(mask, q, p, src, dst);
  if (kHasLanes && w == 8) return lanes8(mask, q, p, src, dst);
#endif
  return CompressRowBaseline(mask, q, p, src, dst, w);
}

uint8_t* CompressRowBaseline(const uint8_t* mask, int64_t q, int64_t p, const uint8_t* src, uint8_t* dst, size_t w) {
  switch (w) {
    case 1: return branchless<1>(mask, q, p, src, dst);
    case 2: return branchless<2>(mask, q, p, src, dst);
    case 4: return branchless<4>(mask, q, p, src, dst);
    case 8: return branchless<8>(mask, q, p, src, dst);
    default: return tail(mask, 0, q, src, dst, w);
  }
}

}  // namespace kalo
