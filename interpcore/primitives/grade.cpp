// ⍋ and ⍒: the stable permutation that sorts the major cells of the right argument.
//
// Numeric vectors use a least-significant-digit-first radix sort of (key, index) pairs, skipping
// digits that every key shares; long vectors of reals, whose keys bunch by exponent, go most
// significant digit first instead: one scatter into groups that fit the cache, each then sorted
// there (fewer passes over their 64-bit keys). Arrays of higher rank and collated grades use a
// stable merge sort of the index vector. Grades compare exactly; ¯0 and 0 are equal.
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

// Writes each pair's index plus io to out, sorting the pairs by key on the way. Equal keys are
// never passed, so ties keep the order they come in; a pair only moves back within the run of
// pairs the last scatter could not tell apart, and out is rewritten over the positions it passed.
template <class K>
void finishGrade(Pair<K>* a, size_t n, int32_t* out, int32_t io) {
  for (size_t i = 0; i < n; ++i) {
    Pair<K> x = a[i];
    if (i == 0 || !(x.key < a[i - 1].key)) {
      out[i] = int32_t(x.idx + uint32_t(io));
      continue;
    }
    size_t j = i;
    for (; j > 0 && x.key < a[j - 1].key; --j) a[j] = a[j - 1];
    a[j] = x;
    for (size_t p = j; p <= i; ++p) out[p] = int32_t(a[p].idx + uint32_t(io));
  }
}

// Runs of at most this many pairs are left to finishGrade.
constexpr size_t kInsertionMost = 32;

// Counting arrays for each depth of groupGrade, made when that depth is first reached.
class DigitCounts {
 public:
  static constexpr size_t kSpan = 2 * (size_t(1) << 16) + 1;
  uint32_t* at(size_t depth) {
    while (levels_.size() <= depth) levels_.emplace_back(kSpan);
    return levels_[depth].data();
  }

 private:
  std::vector<ScratchVec<uint32_t>> levels_;
};

// Stable grade of the pairs a[0, n), whose keys differ in no bit above `top`: a stable scatter
// into tmp by the highest bits that can differ, about one bucket per pair, then each bucket the
// same way while it is long, short runs finished by insertion. The first count also finds the
// bits that truly differ, so a digit that split nothing is taken again lower down.
template <class K>
void groupGrade(Pair<K>* a, Pair<K>* tmp, size_t n, int32_t* out, int32_t io, int top, DigitCounts& counts,
                size_t depth, InterruptPoll& poll) {
  poll(int64_t(n));
  if (n <= kInsertionMost) return finishGrade(a, n, out, io);
  const int bits = std::clamp(64 - __builtin_clzll(uint64_t(n)), 4, 16);
  const uint32_t buckets = 1u << bits, mask = buckets - 1;
  uint32_t* start = counts.at(depth);
  uint32_t* next = start + buckets + 1;
  for (;;) {
    int shift = std::max(0, top + 1 - bits);
    std::fill(start, start + buckets + 1, 0u);
    K allOr = 0, allAnd = K(~K(0));
    for (size_t i = 0; i < n; ++i) {
      K k = a[i].key;
      allOr |= k;
      allAnd &= k;
      ++start[((k >> shift) & mask) + 1];
    }
    K differ = allOr ^ allAnd;
    if (!differ) {
      for (size_t i = 0; i < n; ++i) out[i] = int32_t(a[i].idx + uint32_t(io));
      return;
    }
    if (int t = 63 - __builtin_clzll(uint64_t(differ)); t < shift) {
      top = t;
      continue;
    }
    uint32_t most = 0;
    for (uint32_t v = 0; v < buckets; ++v) {
      most = std::max(most, start[v + 1]);
      start[v + 1] += start[v];
    }
    std::copy(start, start + buckets, next);
    for (size_t i = 0; i < n; ++i) tmp[next[(a[i].key >> shift) & mask]++] = a[i];
    if (most <= kInsertionMost) return finishGrade(tmp, n, out, io);
    for (uint32_t v = 0; v < buckets; ++v) {
      size_t lo = start[v], m = start[v + 1] - lo;
      if (m > kInsertionMost) groupGrade(tmp + lo, a + lo, m, out + lo, io, shift - 1, counts, depth + 1, poll);
      else finishGrade(tmp + lo, m, out + lo, io);
    }
    return;
  }
}

// The order of reals as unsigned integers; ¯0 as 0. flip is all ones for a grade down.
inline uint64_t realKey(double v, uint64_t flip) {
  uint64_t b;
  memcpy(&b, &v, 8);
  b &= uint64_t(0) - uint64_t((b << 1) != 0);
  return b ^ (uint64_t(int64_t(b) >> 63) | (uint64_t(1) << 63)) ^ flip;
}

// Long vectors of reals, whose keys bunch by exponent: counted in cells of 16 bits (the highest,
// or the highest in which keys differ), those cells joined into groups of consecutive cells small
// enough to sort in the cache, one stable scatter of (key, index) pairs into the groups, then
// each group by groupGrade. A group short enough uses the front of tmp, which stays in the cache, as its
// scratch. Reals lie `stride` bytes apart from d.
constexpr int kCellBits = 16;
constexpr uint32_t kGroupMost = 2048;
constexpr size_t kHotPairs = 32768;

void gradeLongReals(PMR* pm, const uint8_t* d, size_t stride, size_t n, int32_t* out, int32_t io, bool down) {
  const uint64_t flip = down ? ~uint64_t(0) : 0;
  auto key = [&](int64_t i) {
    double v;
    memcpy(&v, d + stride * size_t(i), 8);
    return realKey(v, flip);
  };
  ScratchBuf<Pair<uint64_t>> pairs(n), spare(n);
  constexpr uint32_t cells = 1u << kCellBits;
  ScratchVec<uint32_t> count(cells, 0), groupStart(cells + 1), groupCell(cells + 1);
  ScratchVec<uint16_t> groupOf(cells);
  uint64_t allOr = 0, allAnd = ~uint64_t(0);
  ByBlocks(pm, 0, int64_t(n), [&](int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) {
      uint64_t k = key(i);
      allOr |= k;
      allAnd &= k;
      ++count[k >> (64 - kCellBits)];
    }
  });
  uint64_t differ = allOr ^ allAnd;
  if (!differ) {
    for (size_t i = 0; i < n; ++i) out[i] = int32_t(i + uint32_t(io));
    return;
  }
  // The cells of the highest bits serve while no cell is too long to sort in the cache (reals of
  // one sign spread over a few exponents); else the keys are counted again by the highest bits
  // in which they differ.
  int shift = 64 - kCellBits;
  if (int tight = std::max(0, 64 - __builtin_clzll(differ) - kCellBits);
      tight != shift && *std::max_element(count.begin(), count.end()) > kHotPairs) {
    shift = tight;
    std::fill(count.begin(), count.end(), 0u);
    ByBlocks(pm, 0, int64_t(n), [&](int64_t from, int64_t to) {
      for (int64_t i = from; i < to; ++i) ++count[(key(i) >> shift) & (cells - 1)];
    });
  }
  uint32_t groups = 0, sum = 0, inGroup = 0;
  groupStart[0] = groupCell[0] = 0;
  for (uint32_t v = 0; v < cells; ++v) {
    if (inGroup && inGroup + count[v] > kGroupMost) {
      ++groups;
      groupStart[groups] = sum;
      groupCell[groups] = v;
      inGroup = 0;
    }
    groupOf[v] = uint16_t(groups);
    inGroup += count[v];
    sum += count[v];
  }
  ++groups;
  groupStart[groups] = sum;
  groupCell[groups] = cells;
  Pair<uint64_t>* a = pairs.data();
  Pair<uint64_t>* tmp = spare.data();
  std::copy(groupStart.begin(), groupStart.begin() + groups, count.begin());
  ByBlocks(pm, 0, int64_t(n), [&](int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) {
      uint64_t k = key(i);
      a[count[groupOf[(k >> shift) & (cells - 1)]]++] = {k, uint32_t(i)};
    }
  });
  DigitCounts counts;
  InterruptPoll poll(pm);
  for (uint32_t g = 0; g < groups; ++g) {
    size_t lo = groupStart[g], m = groupStart[g + 1] - lo;
    if (!m) continue;
    // The cells of a group share every bit above the highest in which its first and last differ.
    uint32_t c0 = groupCell[g], c1 = groupCell[g + 1] - 1;
    int groupTop = shift + (c0 == c1 ? -1 : 31 - __builtin_clz(c0 ^ c1));
    groupGrade(a + lo, m <= kHotPairs ? tmp : tmp + lo, m, out + lo, io, groupTop, counts, 0, poll);
  }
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
      size_t stride = y.type == XMX ? 16 : 8;
      if (m >= kMsdGradeFrom) {
        gradeLongReals(pm, y.d, stride, m, out, io, down);
      } else {
        ScratchBuf<Pair<uint64_t>> a(m);
        Pair<uint64_t>* p = a.data();
        const uint64_t flip = down ? ~uint64_t(0) : 0;
        ByBlocks(pm, 0, n, [&](int64_t from, int64_t to) {
          for (int64_t i = from; i < to; ++i) {
            double v;
            memcpy(&v, y.d + stride * size_t(i), 8);
            p[i] = {realKey(v, flip), uint32_t(i)};
          }
        });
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
