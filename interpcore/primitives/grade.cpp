// ⍋ and ⍒: the stable permutation that sorts the major cells of the right argument.
//
// Numeric vectors use a least-significant-digit-first radix sort of (key, index) pairs, skipping
// digits that every key shares; long vectors of reals, whose keys bunch by exponent, go most
// significant digit first instead (fewer passes over their 64-bit keys); arrays of higher rank and collated grades use
// a stable merge sort of the index vector. Grades compare exactly; ¯0 and 0 are equal.
#include <algorithm>
#include <unordered_map>

#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/refs.h"
#include "../heap/scratch.h"
#include "search_util.h"

namespace kalo {
namespace {

template <class K>
struct Pair {
  K key;
  uint32_t idx;
};

// Uninitialised scratch of n items: every item is written before it is read.
template <class T>
class ScratchBuf {
 public:
  explicit ScratchBuf(size_t n) : n_(n), p_(ScratchAllocator<T>().allocate(n)) {}
  ~ScratchBuf() { ScratchAllocator<T>().deallocate(p_, n_); }
  ScratchBuf(const ScratchBuf&) = delete;
  ScratchBuf& operator=(const ScratchBuf&) = delete;
  T* data() { return p_; }

 private:
  size_t n_;
  T* p_;
};

// Stable LSD radix sort of (key, index) pairs on unsigned keys, digit by digit from the lowest,
// skipping digits that every key shares; the last pass writes each index plus io to out. Wide
// digits on long vectors: fewer passes, with counts that still sit in the cache.
template <class K>
void radixGrade(PMR* pm, Pair<K>* a, size_t n, int32_t* out, int32_t io) {
  const int bits = n < 4096 ? 8 : 11;
  const uint32_t buckets = 1u << bits, mask = buckets - 1;
  const int digits = (int(8 * sizeof(K)) + bits - 1) / bits;
  ScratchVec<uint32_t> counts(size_t(digits) * buckets, 0);
  K allOr = 0, allAnd = K(~K(0));
  ByBlocks(pm, 0, int64_t(n), [&](int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) {
      K k = a[i].key;
      allOr |= k;
      allAnd &= k;
      for (int b = 0; b < digits; ++b) ++counts[size_t(b) * buckets + ((k >> (bits * b)) & mask)];
    }
  });
  int passes[8], np = 0;
  for (int b = 0; b < digits; ++b)
    if (((allOr ^ allAnd) >> (bits * b)) & mask) passes[np++] = b;
  if (np == 0) {
    for (size_t i = 0; i < n; ++i) out[i] = int32_t(a[i].idx + uint32_t(io));
    return;
  }
  ScratchBuf<Pair<K>> tmp(np > 1 ? n : 1);
  Pair<K>* src = a;
  Pair<K>* dst = tmp.data();
  for (int p = 0; p < np; ++p) {
    int b = passes[p];
    uint32_t* c = &counts[size_t(b) * buckets];
    uint32_t sum = 0;
    for (uint32_t v = 0; v < buckets; ++v) {
      uint32_t t = c[v];
      c[v] = sum;
      sum += t;
    }
    int shift = bits * b;
    if (p + 1 < np) {
      ByBlocks(pm, 0, int64_t(n), [&](int64_t from, int64_t to) {
        for (int64_t i = from; i < to; ++i) dst[c[(src[i].key >> shift) & mask]++] = src[i];
      });
      std::swap(src, dst);
    } else {
      ByBlocks(pm, 0, int64_t(n), [&](int64_t from, int64_t to) {
        for (int64_t i = from; i < to; ++i) out[c[(src[i].key >> shift) & mask]++] = int32_t(src[i].idx + uint32_t(io));
      });
    }
  }
}

// Stable grade of long vectors of (key, index) pairs, most significant digit first: a stable
// scatter by the highest bits in which the keys of a range differ, with about four pairs per
// bucket where the keys spread evenly, then each bucket the same way until it is short enough
// to sort by insertion in the cache. Reals bunch by exponent, which one pass of a fixed digit
// cannot split; this follows wherever the keys gather. a holds the range, tmp as many pairs.
template <class K>
void msdGrade(Pair<K>* a, Pair<K>* tmp, size_t n, int32_t* out, int32_t io, InterruptPoll& poll) {
  poll(int64_t(n));
  if (n <= 32) {
    // Insertion by key alone keeps equal keys in the order of their indexes.
    for (size_t i = 1; i < n; ++i) {
      Pair<K> x = a[i];
      size_t j = i;
      for (; j > 0 && x.key < a[j - 1].key; --j) a[j] = a[j - 1];
      a[j] = x;
    }
    for (size_t i = 0; i < n; ++i) out[i] = int32_t(a[i].idx + uint32_t(io));
    return;
  }
  K allOr = 0, allAnd = K(~K(0));
  for (size_t i = 0; i < n; ++i) {
    allOr |= a[i].key;
    allAnd &= a[i].key;
  }
  K differ = allOr ^ allAnd;
  if (!differ) {
    for (size_t i = 0; i < n; ++i) out[i] = int32_t(a[i].idx + uint32_t(io));
    return;
  }
  int bits = std::clamp(61 - __builtin_clzll(uint64_t(n)), 4, 16);
  int top = 63 - __builtin_clzll(uint64_t(differ));
  int shift = std::max(0, top + 1 - bits);
  const uint32_t buckets = 1u << bits, mask = buckets - 1;
  ScratchVec<uint32_t> start(size_t(buckets) + 1, 0);
  for (size_t i = 0; i < n; ++i) ++start[((a[i].key >> shift) & mask) + 1];
  for (uint32_t v = 0; v < buckets; ++v) start[v + 1] += start[v];
  {
    ScratchVec<uint32_t> next(start.begin(), start.end() - 1);
    for (size_t i = 0; i < n; ++i) tmp[next[(a[i].key >> shift) & mask]++] = a[i];
  }
  for (uint32_t v = 0; v < buckets; ++v)
    if (size_t lo = start[v]; start[v + 1] > lo) msdGrade(tmp + lo, a + lo, start[v + 1] - lo, out + lo, io, poll);
}

// Stable sort of the index vector by cells of `width` keys each, compared in order.
template <class T>
void gradeCells(PMR* pm, ScratchVec<uint32_t>& order, const ScratchVec<T>& k, size_t width, bool down) {
  InterruptPoll poll(pm);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    poll();
    const T* p = &k[a * width];
    const T* q = &k[b * width];
    for (size_t j = 0; j < width; ++j)
      if (p[j] != q[j]) return down ? p[j] > q[j] : p[j] < q[j];
    return false;
  });
}

// From this length on a grade of reals goes by the highest digits first.
constexpr size_t kMsdGradeFrom = 1 << 16;

uint64_t realKey(double v, bool down) {
  if (v == 0) v = 0.0;  // ¯0 sorts with 0
  uint64_t b;
  memcpy(&b, &v, 8);
  b = (b >> 63) ? ~b : b | (uint64_t(1) << 63);
  return down ? ~b : b;
}

}  // namespace

PrimResult Grade(PMR* pm, const PrimCall& c) {
  int io = GetIndexOrigin(pm);
  bool down = c.fnMark == 0xFC;
  bool dyadic = c.valence == 2;
  ArrayView y(pm, c.right);
  if (y.rank == 0) SignalError(pm, MSG_RANK, 0);
  ArrayView x;
  if (dyadic) {
    x = ArrayView(pm, c.left);
    if (!x.chars() || !y.chars()) SignalError(pm, MSG_DOMAIN, 0);
    if (x.rank == 0) SignalError(pm, MSG_RANK, 0);
    if (x.n == 0) SignalError(pm, MSG_DOMAIN, 0);
  } else {
    if (y.type == XPTR) {
      Normalize(pm, y.ri);
      y = ArrayView(pm, y.ri);
      if (y.type == XPTR && y.n == 0) {
        ArrayView proto(pm, y.item(0));
        if (proto.type == XPTR || proto.chars()) SignalError(pm, MSG_DOMAIN, 0);
      } else if (y.type == XPTR) {
        SignalError(pm, MSG_DOMAIN, 0);
      }
    }
    if (y.chars()) SignalError(pm, MSG_DOMAIN, 0);
    if (y.type == XMX)
      for (int64_t i = 0; i < y.n; ++i)
        if (y.imag(i) != 0) SignalError(pm, MSG_DOMAIN, 0);
  }
  int64_t n = y.first();
  int32_t dim = int32_t(n);
  if (n == 0 || y.n == 0) {
    int32_t z = NewArray(pm, XI, 1, &dim, n);
    if (n) {
      uint8_t* d = Blk(RiAddr(pm, z))->data();
      for (int64_t i = 0; i < n; ++i) PutInt(d, i, int32_t(io + i));
    }
    Normalize(pm, z);
    return PrimValue(z);
  }
  if (!dyadic && y.type == XAPV && y.rank == 1) {
    int32_t inc = y.step;
    uint8_t* b = AllocArray(pm, n, 1, XAPV);
    bool rev = (down && inc > 0) || (!down && inc < 0);
    *W32(Blk(b)->data(), 0) = int32_t(rev ? io + n - 1 : io);
    *W32(Blk(b)->data(), 4) = rev ? -1 : 1;
    int32_t z = Owner(b);
    Normalize(pm, z);
    return PrimValue(z);
  }
  if (!dyadic && y.rank == 1) {
    // The result is made first: nothing moves in the heap while the sort reads the argument.
    int32_t z = NewArray(pm, XI, 1, &dim, n);
    int32_t* out = reinterpret_cast<int32_t*>(Blk(RiAddr(pm, z))->data());
    y = ArrayView(pm, y.ri);
    size_t m = size_t(n);
    if (y.type != XF && y.type != XMX) {
      ScratchBuf<Pair<uint32_t>> a(m);
      Pair<uint32_t>* p = a.data();
      uint32_t flip = down ? 0x7fffffffu : 0x80000000u;
      ByBlocks(pm, 0, n, [&](int64_t from, int64_t to) {
        if (y.type == XI) {
          const uint8_t* d = y.d;
          for (int64_t i = from; i < to; ++i) {
            int32_t v;
            memcpy(&v, d + 4 * i, 4);
            p[i] = {uint32_t(v) ^ flip, uint32_t(i)};
          }
        } else {
          for (int64_t i = from; i < to; ++i) p[i] = {uint32_t(y.integer(i)) ^ flip, uint32_t(i)};
        }
      });
      radixGrade(pm, p, m, out, io);
    } else {
      ScratchBuf<Pair<uint64_t>> a(m);
      Pair<uint64_t>* p = a.data();
      ByBlocks(pm, 0, n, [&](int64_t from, int64_t to) {
        for (int64_t i = from; i < to; ++i) p[i] = {realKey(y.real(i), down), uint32_t(i)};
      });
      if (m >= kMsdGradeFrom) {
        ScratchBuf<Pair<uint64_t>> tmp(m);
        InterruptPoll poll(pm);
        msdGrade(p, tmp.data(), m, out, io, poll);
      } else {
        radixGrade(pm, p, m, out, io);
      }
    }
    Normalize(pm, z);
    return PrimValue(z);
  }
  ScratchVec<uint32_t> order;
  {
    order.resize(size_t(n));
    for (int64_t i = 0; i < n; ++i) order[size_t(i)] = uint32_t(i);
    size_t cell = size_t(y.cell());
    if (!dyadic && (y.intlike())) {
      ScratchVec<int32_t> k(size_t(y.n));
      ByBlocks(pm, 0, y.n, [&](int64_t from, int64_t to) {
        for (int64_t i = from; i < to; ++i) k[size_t(i)] = int32_t(y.integer(i));
      });
      gradeCells(pm, order, k, cell, down);
    } else if (!dyadic) {
      ScratchVec<double> k(size_t(y.n));
      ByBlocks(pm, 0, y.n, [&](int64_t from, int64_t to) {
        for (int64_t i = from; i < to; ++i) k[size_t(i)] = y.real(i);
      });
      gradeCells(pm, order, k, cell, down);
    } else {
      // Collated: one key per element and round; round r compares positions modulo the
      // product of the last r+1 axes of the collating array, absent characters after all.
      // First occurrence wins: walk the collating array backwards.
      ScratchVec<int64_t> small(256, -1);
      std::unordered_map<uint32_t, int64_t> big;
      for (int64_t i = x.n; i-- > 0;) {
        uint32_t ch = x.character(i);
        if (ch < 256) small[ch] = i;
        else big[ch] = i;
      }
      int rounds = x.rank;
      ScratchVec<int64_t> mods(static_cast<size_t>(rounds));
      int64_t m = 1;
      for (int r = 0; r < rounds; ++r) {
        m *= x.dims[x.rank - 1 - r];
        mods[size_t(r)] = m;
      }
      auto key = [&](int64_t p, int r) { return uint32_t(p == x.n ? mods[size_t(r)] : p % mods[size_t(r)]); };
      // The key of every one-byte code in every round, looked up once.
      ScratchVec<uint32_t> table(size_t(rounds) * 256);
      for (int r = 0; r < rounds; ++r)
        for (int ch = 0; ch < 256; ++ch)
          table[size_t(r) * 256 + size_t(ch)] = key(small[size_t(ch)] < 0 ? x.n : small[size_t(ch)], r);
      size_t stride = cell * size_t(rounds);
      ScratchVec<uint32_t> k(size_t(n) * stride);
      InterruptPoll poll(pm);
      for (int64_t i = 0; i < n; ++i)
        for (size_t j = 0; j < cell; ++j) {
          poll();
          size_t e = size_t(i) * cell + j;
          uint32_t ch = y.character(int64_t(e));
          for (int r = 0; r < rounds; ++r) {
            uint32_t v;
            if (ch < 256) {
              v = table[size_t(r) * 256 + ch];
            } else {
              auto it = big.find(ch);
              v = key(it == big.end() ? x.n : it->second, r);
            }
            k[size_t(i) * stride + size_t(r) * cell + j] = v;
          }
        }
      gradeCells(pm, order, k, stride, down);
    }
  }
  int32_t z = NewArray(pm, XI, 1, &dim, n);
  uint8_t* d = Blk(RiAddr(pm, z))->data();
  ByBlocks(pm, 0, n, [&](int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) PutInt(d, i, int32_t(order[size_t(i)] + uint32_t(io)));
  });
  Normalize(pm, z);
  return PrimValue(z);
}

}  // namespace kalo
