// ⍋ and ⍒: the stable permutation that sorts the major cells of the right argument.
//
// Numeric vectors use a least-significant-byte-first radix sort of (key, index) pairs, skipping
// bytes that every key shares; arrays of higher rank and collated grades use a stable merge sort
// of the index vector. Grades compare exactly; ¯0 and 0 are equal.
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

// Stable LSD radix sort on unsigned keys; fills out with the sorted indices.
template <class K>
void radixGrade(PMR* pm, ScratchVec<Pair<K>>& a, ScratchVec<uint32_t>& out) {
  constexpr int kBytes = sizeof(K);
  size_t n = a.size();
  ScratchVec<uint32_t> counts(size_t(kBytes) * 256, 0);
  K allOr = 0, allAnd = K(~K(0));
  ByBlocks(pm, 0, int64_t(n), [&](int64_t from, int64_t to) {
    for (int64_t i = from; i < to; ++i) {
      const Pair<K>& p = a[size_t(i)];
      allOr |= p.key;
      allAnd &= p.key;
      for (int b = 0; b < kBytes; ++b) ++counts[size_t(b) * 256 + ((p.key >> (8 * b)) & 0xFF)];
    }
  });
  ScratchVec<Pair<K>> tmp(n);
  Pair<K>* src = a.data();
  Pair<K>* dst = tmp.data();
  for (int b = 0; b < kBytes; ++b) {
    if ((((allOr ^ allAnd) >> (8 * b)) & 0xFF) == 0) continue;  // every key has this byte
    uint32_t* c = &counts[size_t(b) * 256];
    uint32_t sum = 0;
    for (int v = 0; v < 256; ++v) {
      uint32_t t = c[v];
      c[v] = sum;
      sum += t;
    }
    ByBlocks(pm, 0, int64_t(n), [&](int64_t from, int64_t to) {
      for (int64_t i = from; i < to; ++i) dst[c[(src[i].key >> (8 * b)) & 0xFF]++] = src[i];
    });
    std::swap(src, dst);
  }
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i] = src[i].idx;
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
  ScratchVec<uint32_t> order;
  if (!dyadic && y.rank == 1 && y.type != XF && y.type != XMX) {
    ScratchVec<Pair<uint32_t>> a(static_cast<size_t>(n));
    ByBlocks(pm, 0, n, [&](int64_t from, int64_t to) {
      for (int64_t i = from; i < to; ++i) {
        uint32_t k = uint32_t(y.integer(i)) ^ 0x80000000u;
        a[size_t(i)] = {down ? ~k : k, uint32_t(i)};
      }
    });
    radixGrade(pm, a, order);
  } else if (!dyadic && y.rank == 1) {
    ScratchVec<Pair<uint64_t>> a(static_cast<size_t>(n));
    ByBlocks(pm, 0, n, [&](int64_t from, int64_t to) {
      for (int64_t i = from; i < to; ++i) a[size_t(i)] = {realKey(y.real(i), down), uint32_t(i)};
    });
    radixGrade(pm, a, order);
  } else {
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
