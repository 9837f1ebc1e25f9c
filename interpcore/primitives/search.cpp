// Dyadic ⍳, ∊ and ~: keys looked up in a table.
//
// Integers and characters are hashed. Reals are hashed by tolerance classes (see RealHash); with
// a large ⎕CT the table is sorted instead and each key locates the interval of values tolerantly
// equal to it (for reals of one sign that set is one interval), the first position in it coming
// from a range-minimum tree. Items of
// nested arrays are hashed on their shape and characters (numbers left out, since they compare
// tolerantly) and confirmed by deep comparison. Every method gives the first position.
#include <algorithm>
#include <iterator>
#include <memory>
#include <unordered_map>

#include "../base/aplsignal.h"
#include "../base/fwd.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/refs.h"
#include "../heap/scratch.h"
#include "search_util.h"

namespace kalo {
namespace {

// Starts loading the cache line at p. Written out: the optimiser drops the builtin from the lookup
// loops here.
inline void LoadAhead(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

// Open addressing; keeps the first value inserted for each key (values are never negative).
template <class K, class V>
class OpenHash {
 public:
  explicit OpenHash(int64_t n) {
    size_t cap = 16;
    while (cap < size_t(n) * 2) cap <<= 1;
    mask_ = cap - 1;
    shift_ = 64 - __builtin_ctzll(cap);
    slots_.assign(cap, Slot{0, -1});
  }
  void insert(K k, V v) { (void)slot(k, v); }
  // The value kept for k, inserting v when k is new.
  V& slot(K k, V v) {
    size_t h = hash(k);
    while (slots_[h].val >= 0) {
      if (slots_[h].key == k) return slots_[h].val;
      h = (h + 1) & mask_;
    }
    slots_[h] = {k, v};
    return slots_[h].val;
  }
  V find(K k) const {
    size_t h = hash(k);
    while (slots_[h].val >= 0) {
      if (slots_[h].key == k) return slots_[h].val;
      h = (h + 1) & mask_;
    }
    return -1;
  }

 private:
  struct Slot {
    K key;
    V val;
  };
  size_t hash(K k) const { return size_t((uint64_t(int64_t(k)) * uint64_t(0x9E3779B97F4A7C15ull)) >> shift_); }
  size_t mask_;
  int shift_;
  ScratchVec<Slot> slots_;
};
using IntHash = OpenHash<int64_t, int64_t>;
// 32-bit integers: half the footprint of the general table.
using Int32Hash = OpenHash<int32_t, int32_t>;

// Reals by tolerance classes: the bit patterns of magnitudes, cut into buckets of 2^m
// consecutive doubles with 2^m at least 64 times the number of doubles any two tolerantly equal
// values can lie apart, so that equal values share a bucket or sit in neighbouring ones. The
// values sit in an open-addressing table probed from their bucket's hash; exact repeats are kept
// once, with their first position. Each slot has a byte of its own, apart, naming its bucket by
// seven bits of its hash (0 for an empty slot): a probe reads the bytes, a quarter of a megabyte
// for 10^5 values, and a value only where its byte is the key's bucket's.
class RealHash {
 public:
  static int BucketBits(double ct) {
    double span = ct * 18014398509481984.0 + 1;  // ct × 2⁵⁴ + 1
    int m = 0;
    while (m < 63 && std::ldexp(1.0, m) < span) ++m;
    return m;
  }
  // get(i) gives the i-th (value, position) pair of the table, i from 0 to n − 1.
  template <class Get>
  RealHash(int64_t n, Get get, double ct) : ct_(ct), m_(BucketBits(ct) + 6), near_(uint64_t(1) << (m_ - 6)) {
    size_t cap = 16;
    while (cap < size_t(n) * 2) cap <<= 1;
    mask_ = cap - 1;
    shift_ = 64 - __builtin_ctzll(cap);
    tags_.assign(cap, 0);
    vals_.resize(cap);
    pos_.resize(cap);
    for (int64_t i = 0; i < n; ++i) {
      if (i + kAhead < n) prefetch(get(i + kAhead).first);
      auto [x0, p] = get(i);
      double x = x0 == 0 ? 0.0 : x0;
      int64_t b = bucket(x);
      uint8_t t = tag(b);
      size_t h = home(b);
      bool seen = false;
      for (; tags_[h]; h = (h + 1) & mask_)
        if (tags_[h] == t && vals_[h] == x) {
          seen = true;  // an exact repeat keeps the earlier position
          break;
        }
      if (!seen) {
        tags_[h] = t;
        vals_[h] = x;
        pos_[h] = int32_t(p);
      }
    }
  }
  int64_t find(double k) const {
    uint64_t bits;
    double a = std::fabs(k);
    memcpy(&bits, &a, 8);
    uint64_t within = bits & ((uint64_t(1) << m_) - 1);
    int64_t b = bucket(k);
    int32_t best = scan(b, k, INT32_MAX);
    // Buckets are 64 times wider than the tolerance: a neighbour matters only near an edge.
    if (within < near_) [[unlikely]]
      best = scan(b - 2, k, best);
    if (within + near_ >= (uint64_t(1) << m_)) [[unlikely]]
      best = scan(b + 2, k, best);
    return best == INT32_MAX ? -1 : best;
  }
  static bool Usable(double ct) { return BucketBits(ct) <= 36; }
  // Lookups are bound by cache misses: callers touch the slot of a key some keys ahead.
  static constexpr int64_t kAhead = 16;
  void prefetch(double k) const { LoadAhead(&tags_[home(bucket(k))]); }

 private:
  // The first position, best or earlier, of a value of bucket b that equals k tolerantly. A value
  // of another bucket on the run is not looked at: it lies more doubles away from k than values
  // equal to k can, or in the neighbouring bucket find scans as well.
  int32_t scan(int64_t b, double k, int32_t best) const {
    uint8_t t = tag(b);
    for (size_t h = home(b); tags_[h]; h = (h + 1) & mask_)
      if (tags_[h] == t && pos_[h] < best && TolEqReal(vals_[h], k, ct_)) best = pos_[h];
    return best;
  }
  int64_t bucket(double x) const {
    uint64_t bits;
    double a = std::fabs(x);
    memcpy(&bits, &a, 8);
    return int64_t((bits >> m_) << 1) | (x < 0 ? 1 : 0);
  }
  size_t home(int64_t b) const { return size_t((uint64_t(b) * 0x9E3779B97F4A7C15ull) >> shift_); }
  // The low bits of the same product: independent of the home's top bits.
  static uint8_t tag(int64_t b) { return uint8_t(0x80 | ((uint64_t(b) * 0x9E3779B97F4A7C15ull) & 0x7F)); }
  double ct_;
  int m_;
  uint64_t near_;
  size_t mask_ = 0;
  int shift_ = 0;
  ScratchVec<uint8_t> tags_;
  ScratchVec<double> vals_;
  ScratchVec<int32_t> pos_;
};

// Reals: sorted values with a range-minimum tree over their first positions.
class TolerantIndex {
 public:
  void build(ScratchVec<std::pair<double, int64_t>> v, double ct) {
    ct_ = ct;
    std::sort(v.begin(), v.end());
    n_ = v.size();
    vals_.resize(n_);
    tree_.assign(2 * n_, INT64_MAX);
    for (size_t i = 0; i < n_; ++i) {
      vals_[i] = v[i].first == 0 ? 0.0 : v[i].first;
      tree_[n_ + i] = v[i].second;
    }
    for (size_t i = n_; i-- > 1;) tree_[i] = std::min(tree_[2 * i], tree_[2 * i + 1]);
  }
  int64_t find(double k) const {
    // [lo, hi): the values that equal k tolerantly.
    size_t lo = size_t(
        std::partition_point(vals_.begin(), vals_.end(), [&](double a) { return a < k && !TolEqReal(a, k, ct_); }) -
        vals_.begin());
    size_t hi = size_t(std::partition_point(vals_.begin() + long(lo), vals_.end(),
                                            [&](double a) { return a <= k || TolEqReal(a, k, ct_); }) -
                       vals_.begin());
    int64_t best = INT64_MAX;
    for (size_t l = lo + n_, r = hi + n_; l < r; l >>= 1, r >>= 1) {
      if (l & 1) best = std::min(best, tree_[l++]);
      if (r & 1) best = std::min(best, tree_[--r]);
    }
    return best == INT64_MAX ? -1 : best;
  }

 private:
  double ct_ = 0;
  size_t n_ = 0;
  ScratchVec<double> vals_;
  ScratchVec<int64_t> tree_;
};

// Tolerance classes when the tolerance is small enough for them, else the sorted table.
class RealIndex {
 public:
  template <class Get>
  void build(int64_t n, Get get, double ct) {
    if (RealHash::Usable(ct)) {
      hash_ = std::make_unique<RealHash>(n, get, ct);
      return;
    }
    ScratchVec<std::pair<double, int64_t>> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[size_t(i)] = get(i);
    sorted_.build(std::move(v), ct);
  }
  int64_t find(double k) const { return hash_ ? hash_->find(k) : sorted_.find(k); }
  // Calls f(i, first position of key(i) or -1) for i from 0 to n − 1.
  template <class Key, class F>
  void findAll(int64_t n, Key key, F f) const {
    if (!hash_) {
      for (int64_t i = 0; i < n; ++i) f(i, sorted_.find(key(i)));
      return;
    }
    for (int64_t i = 0; i < n; ++i) {
      if (i + RealHash::kAhead < n) hash_->prefetch(key(i + RealHash::kAhead));
      f(i, hash_->find(key(i)));
    }
  }

 private:
  std::unique_ptr<RealHash> hash_;
  TolerantIndex sorted_;
};

uint64_t mix(uint64_t h, uint64_t v) { return (h ^ v) * 0x100000001B3ull + (h >> 29); }

// Hash of an item that agrees with tolerant deep equality: shape, kinds and characters only.
uint64_t itemHash(PMR* pm, int32_t ri, int depth = 0) {
  ArrayView v(pm, ri);
  uint64_t h = mix(0xcbf29ce484222325ull, uint64_t(v.rank));
  for (int k = 0; k < v.rank; ++k) h = mix(h, uint64_t(v.dims[k]));
  if (v.n == 0) return mix(h, v.type == XPTR ? 7 : v.chars() ? 1 : 0);
  if (depth > 8) return h;
  for (int64_t i = 0; i < v.n; ++i) {
    Elem e = ElemAt(v, i);
    h = mix(h, e.kind);
    if (e.kind == 1) h = mix(h, e.code);
    else if (e.kind == 2) h = mix(h, itemHash(pm, e.ri, depth + 1));
  }
  return h;
}

// An arithmetic progression searched by arithmetic, never by a table of its elements: an integer
// key is at (key − start) ÷ step exactly; a real key is compared within the tolerance, and the
// values tolerantly equal to it are one run of positions whose first is found by halving.
class ProgressionIndex {
 public:
  ProgressionIndex(const ArrayView& t, double ct) : n_(t.n), a_(t.start), s_(t.step), ct_(ct) {}
  int64_t findInt(int64_t k) const {
    int64_t d = k - a_;
    if (s_ == 0) return d == 0 && n_ > 0 ? 0 : -1;
    if (d % s_ != 0) return -1;
    int64_t j = d / s_;
    return j >= 0 && j < n_ ? j : -1;
  }
  int64_t findReal(double k) const {
    if (s_ == 0) return n_ > 0 && TolEqReal(double(a_), k, ct_) ? 0 : -1;
    int64_t lo = 0, hi = n_;
    while (lo < hi) {
      int64_t m = lo + (hi - lo) / 2;
      double x = at(m);
      bool before = (s_ > 0 ? x < k : x > k) && !TolEqReal(x, k, ct_);
      if (before) lo = m + 1;
      else hi = m;
    }
    return lo < n_ && TolEqReal(at(lo), k, ct_) ? lo : -1;
  }

 private:
  double at(int64_t j) const { return double(a_ + s_ * j); }
  int64_t n_, a_ = 0, s_ = 0;
  double ct_;
};

// Finds keys of one array in a table array.
class Searcher {
 public:
  // The views are pointed at their data again: the result may have been allocated since they were made.
  Searcher(PMR* pm, ArrayView& table, ArrayView& keys, double ct)
      : pm_(pm), t_(table.refresh()), k_(keys.refresh()), ct_(ct) {
    int64_t n = t_.n;
    if (t_.type == XAPV && !k_.chars()) {
      mode_ = kProgression;
      apv_ = std::make_unique<ProgressionIndex>(t_, ct_);
    } else if (t_.intlike() && k_.intlike()) {
      mode_ = kInts;
      if (n > 8) {
        ih32_ = std::make_unique<Int32Hash>(n);
        ByBlocks(pm_, 0, n, [&](int64_t from, int64_t to) {
          for (int64_t i = from; i < to; ++i) ih32_->insert(int32_t(t_.integer(i)), int32_t(i));
        });
      }
    } else if (t_.type == XC && k_.chars()) {
      // One-byte characters: a table of all 256 codes, filled from the end so the first stays.
      mode_ = kBytes;
      std::fill(std::begin(bytePos_), std::end(bytePos_), -1);
      for (int64_t i = n; i-- > 0;) bytePos_[t_.d[i]] = int32_t(i);
    } else if (t_.chars() && k_.chars()) {
      mode_ = kChars;
      ih_ = std::make_unique<IntHash>(n);
      ByBlocks(pm_, 0, n, [&](int64_t from, int64_t to) {
        for (int64_t i = from; i < to; ++i) ih_->insert(t_.character(i), i);
      });
    } else if ((t_.chars() && k_.numeric()) || (t_.numeric() && k_.chars())) {
      mode_ = kNone;
    } else if (t_.numeric() && k_.numeric() && t_.type != XMX && k_.type != XMX) {
      mode_ = kReals;
      InterruptPoll poll(pm_);
      tol_.build(
          n,
          [&](int64_t i) {
            poll();
            return std::pair<double, int64_t>{t_.real(i), i};
          },
          ct_);
    } else {
      buildGeneral();
    }
  }

  // Calls f(i, position or -1) for every key in order.
  template <class F>
  void each(F found) {
    InterruptPoll poll(pm_);
    auto f = [&](int64_t i, int64_t p) {
      poll();
      found(i, p);
    };
    if (mode_ == kInts && ih32_) {
      // Nothing allocates while the keys are read.
      if (k_.type == XI) {
        const int32_t* p = k_.ints();
        for (int64_t i = 0; i < k_.n; ++i) f(i, ih32_->find(p[i]));
      } else {
        for (int64_t i = 0; i < k_.n; ++i) f(i, ih32_->find(int32_t(k_.integer(i))));
      }
      return;
    }
    if (mode_ == kBytes && k_.type == XC) {
      const uint8_t* p = k_.d;
      for (int64_t i = 0; i < k_.n; ++i) f(i, int64_t(bytePos_[p[i]]));
      return;
    }
    if (mode_ == kReals) {
      tol_.findAll(
          k_.n, [&](int64_t i) { return k_.real(i); }, f);
      return;
    }
    for (int64_t i = 0; i < k_.n; ++i) f(i, find(i));
  }

  // First position of key i in the table, or -1.
  int64_t find(int64_t i) {
    switch (mode_) {
      case kNone: return -1;
      case kInts: {
        int64_t k = k_.integer(i);
        if (ih32_) return ih32_->find(int32_t(k));
        for (int64_t j = 0; j < t_.n; ++j)
          if (t_.integer(j) == k) return j;
        return -1;
      }
      case kChars: return ih_->find(k_.character(i));
      case kBytes: {
        uint32_t k = k_.character(i);
        return k < 256 ? bytePos_[k] : -1;
      }
      case kReals: return tol_.find(k_.real(i));
      case kProgression: return findInProgression(ElemAt(k_, i));
      default: return findGeneral(ElemAt(k_, i));
    }
  }

 private:
  enum { kNone, kInts, kChars, kBytes, kReals, kGeneral, kProgression };

  // A progression holds integers only: a character or an item is never in it, an integer is
  // compared exactly, a real or complex number within the tolerance.
  int64_t findInProgression(const Elem& k) {
    if (k.kind != 0) return -1;
    if (k.im != 0) {
      int64_t p = apv_->findReal(k.re);
      return p >= 0 && ElemEqual(pm_, k, ElemAt(t_, p), ct_) ? p : -1;
    }
    if (k.isint) return apv_->findInt(int64_t(k.re));
    return apv_->findReal(k.re);
  }

  void buildGeneral() {
    mode_ = kGeneral;
    int64_t n = t_.n;
    ScratchVec<std::pair<double, int64_t>> reals;
    bool tableInts = true;
    InterruptPoll poll(pm_);
    for (int64_t i = 0; i < n; ++i) {
      poll();
      Elem e = ElemAt(t_, i);
      if (e.kind == 1) {
        chars_.emplace(e.code, i);
      } else if (e.kind == 2) {
        items_[itemHash(pm_, e.ri)].push_back(i);
      } else {
        if (e.im != 0) complex_.push_back(i);
        else {
          reals.push_back({e.re, i});
          if (!e.isint) tableInts = false;
          ints_.emplace(int64_t(e.re), i);
        }
      }
    }
    // Integers compare exactly with integers; with a real on either side tolerance applies.
    exactInts_ = tableInts;
    tol_.build(
        int64_t(reals.size()), [&](int64_t i) { return reals[size_t(i)]; }, ct_);
  }

  int64_t findGeneral(const Elem& k) {
    int64_t best = -1;
    auto take = [&](int64_t p) {
      if (p >= 0 && (best < 0 || p < best)) best = p;
    };
    if (k.kind == 1) {
      auto it = chars_.find(k.code);
      return it == chars_.end() ? -1 : it->second;
    }
    if (k.kind == 2) {
      auto it = items_.find(itemHash(pm_, k.ri));
      if (it == items_.end()) return -1;
      for (int64_t p : it->second)
        if (DeepEqualArrays(pm_, k.ri, ElemAt(t_, p).ri, ct_)) return p;
      return -1;
    }
    if (k.im == 0) {
      if (k.isint && exactInts_) {
        auto it = ints_.find(int64_t(k.re));
        if (it != ints_.end()) take(it->second);
      } else {
        take(tol_.find(k.re));
      }
    }
    for (int64_t p : complex_) {
      if (best >= 0 && p > best) break;
      if (ElemEqual(pm_, k, ElemAt(t_, p), ct_)) {
        take(p);
        break;
      }
    }
    return best;
  }

  PMR* pm_;
  const ArrayView& t_;
  const ArrayView& k_;
  double ct_;
  int mode_ = kNone;
  std::unique_ptr<IntHash> ih_;
  int32_t bytePos_[256];
  std::unique_ptr<Int32Hash> ih32_;
  std::unique_ptr<ProgressionIndex> apv_;
  RealIndex tol_;
  std::unordered_map<uint32_t, int64_t> chars_;
  std::unordered_map<int64_t, int64_t> ints_;
  std::unordered_map<uint64_t, std::vector<int64_t>> items_;
  std::vector<int64_t> complex_;
  bool exactInts_ = true;
};

}  // namespace

PrimResult IndexOf(PMR* pm, const PrimCall& c) {
  int io = GetIndexOrigin(pm);
  double ct = GetCompTolerance(pm);
  ArrayView x(pm, c.left), y(pm, c.right);
  if (x.rank != 1) SignalError(pm, MSG_RANK, 0);
  int64_t absent = io + x.n;
  int type = absent <= 1 ? XB : XI;
  int32_t z = NewArray(pm, y.n == 0 ? XI : type, y.rank, y.dims, y.n);
  if (y.n && x.type == XC && y.type == XC && type == XI) {
    // One-byte text in one-byte text: the answer for every code is known before the keys are read.
    int32_t answer[256];
    std::fill(std::begin(answer), std::end(answer), int32_t(absent));
    x.refresh();
    for (int64_t i = x.n; i-- > 0;) answer[x.d[i]] = int32_t(io + i);
    const uint8_t* k = y.refresh().d;
    int32_t* out = reinterpret_cast<int32_t*>(Blk(RiAddr(pm, z))->data());
    ByBlocks(pm, 0, y.n, [&](int64_t from, int64_t to) {
      for (int64_t i = from; i < to; ++i) out[i] = answer[k[i]];
    });
  } else if (y.n) {
    Searcher s(pm, x, y, ct);
    uint8_t* d = Blk(RiAddr(pm, z))->data();  // the searches allocate nothing in the workspace
    if (x.n == 0) {
      for (int64_t i = 0; i < y.n; ++i) type == XB ? SetBit(d, i, absent != 0) : PutInt(d, i, int32_t(absent));
    } else if (type == XB) {
      s.each([&](int64_t i, int64_t p) { SetBit(d, i, (p < 0 ? absent : io + p) != 0); });
    } else {
      s.each([&](int64_t i, int64_t p) { PutInt(d, i, int32_t(p < 0 ? absent : io + p)); });
    }
  }
  Normalize(pm, z);
  return PrimValue(z);
}

PrimResult Member(PMR* pm, const PrimCall& c) {
  double ct = GetCompTolerance(pm);
  ArrayView x(pm, c.left), y(pm, c.right);
  int32_t z = NewArray(pm, XB, x.rank, x.dims, x.n);
  if (x.n && y.n) {
    uint8_t* d = Blk(RiAddr(pm, z))->data();
    if (x.ri == y.ri) {
      for (int64_t i = 0; i < x.n; ++i) SetBit(d, i, true);
    } else {
      Searcher s(pm, y, x, ct);
      s.each([&](int64_t i, int64_t p) { SetBit(d, i, p >= 0); });
    }
  }
  return PrimValue(z);
}

PrimResult Without(PMR* pm, const PrimCall& c) {
  double ct = GetCompTolerance(pm);
  ArrayView x(pm, c.left), y(pm, c.right);
  if (x.rank > 1) SignalError(pm, MSG_RANK, 0);
  ScratchVec<int64_t> keep;
  if (y.n == 0) {
    for (int64_t i = 0; i < x.n; ++i) keep.push_back(i);
  } else if (x.n) {
    Searcher s(pm, y, x, ct);
    s.each([&](int64_t i, int64_t p) {
      if (p < 0) keep.push_back(i);
    });
  }
  int32_t m = int32_t(keep.size());
  return PrimValue(Gather(pm, x, 1, &m, keep.data(), int64_t(keep.size())));
}

}  // namespace kalo
