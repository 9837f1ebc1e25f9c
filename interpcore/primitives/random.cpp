// Monadic ? (roll) and dyadic ? (deal), both drawing from ⎕RL, which changes only when the
// whole primitive has finished.
#include "random.h"

#include <unordered_set>

#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../base/sysvarcache.h"
#include "../heap/arrayview.h"
#include "../heap/convert.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/refs.h"
#include "../heap/scratch.h"
#include "search_util.h"

namespace kalo {
namespace {

double rollValue(double& seed, double x, int io) {
  double r = RandomDraw(seed, x);
  if (x > kRandomModulus) seed = RandomStep(seed);
  return r + io;
}

// Rolls every simple element of an array (nested arrays item by item, in ravel order).
int32_t rollArray(PMR* pm, int32_t ri, double& seed, int io) {
  ArrayView v(pm, ri);
  if (v.type == XPTR) {
    int32_t z = NewArray(pm, XPTR, v.rank, v.dims, v.n);
    int64_t slots = std::max<int64_t>(v.n, 1);
    for (int64_t i = 0; i < slots; ++i) {
      int32_t it = v.n ? rollArray(pm, v.refresh().item(i), seed, io) : MakePrototype(pm, v.refresh().item(0));
      *W32(Blk(RiAddr(pm, z))->data(), int(4 * i)) = it;
    }
    return z;
  }
  if (v.chars()) {
    if (v.n) SignalError(pm, MSG_DOMAIN, 0);
    return NewArray(pm, XB, v.rank, v.dims, 0);
  }
  bool real = v.type == XF || v.type == XMX;
  ScratchVec<double> out(static_cast<size_t>(v.n));
  InterruptPoll poll(pm);
  for (int64_t i = 0; i < v.n; ++i) {
    poll();
    double x = v.real(i);
    if (!real) {
      if (x < 1) SignalError(pm, MSG_DOMAIN, 0);
    } else {
      if (v.type == XMX && std::fabs(v.imag(i)) > kWholeTolerance * std::max(1.0, std::fabs(x)))
        SignalError(pm, MSG_DOMAIN, 0);
      if (!(x > 0)) SignalError(pm, MSG_DOMAIN, 0);
      double n = std::floor(x + 0.5);
      if (std::fabs(1 - n / x) > kWholeTolerance) SignalError(pm, MSG_DOMAIN, 0);
      x = n;
    }
    out[size_t(i)] = rollValue(seed, x, io);
  }
  int32_t z = NewArray(pm, real ? XF : XI, v.rank, v.dims, v.n);
  uint8_t* d = Blk(RiAddr(pm, z))->data();
  for (int64_t i = 0; i < v.n; ++i) {
    if (real) PutReal(d, i, out[size_t(i)]);
    else PutInt(d, i, int32_t(out[size_t(i)]));
  }
  return z;
}

int64_t dealArgument(PMR* pm, int32_t ri) {
  ArrayView v(pm, ri);
  if (v.rank > 1) SignalError(pm, MSG_RANK, 0);
  if (v.n != 1) SignalError(pm, MSG_LENGTH, 0);
  if (!v.numeric()) SignalError(pm, MSG_DOMAIN, 0);
  if (v.intlike()) return v.integer(0);
  int32_t w;
  if (v.imag(0) != 0 || RealToInteger(v.real(0), &w)) SignalError(pm, MSG_DOMAIN, 0);
  return w;
}

}  // namespace

PrimResult Roll(PMR* pm, const PrimCall& c) {
  int io = GetIndexOrigin(pm);
  double seed = GetRandomLink(pm);
  int32_t z = rollArray(pm, c.right, seed, io);
  NormalizeDeep(pm, z);
  pm->sv->rl = seed;
  SetRandomLink(pm);
  return PrimValue(z);
}

namespace {

// Both ways of drawing give the same offsets; the whole-number one is the fast one.
struct FloatLink {
  double seed;
  int64_t draw(int64_t range) { return int64_t(RandomDraw(seed, double(range))); }
  double value() const { return seed; }
};
struct WholeLink {
  uint64_t seed;
  int64_t draw(int64_t range) {
    seed = RandomStepWhole(seed);
    return int64_t(std::trunc(double(seed) * kRandomScale * double(range)));
  }
  double value() const { return double(seed); }
};

template <class Link>
int32_t dealWith(PMR* pm, Link& link, int64_t x, int64_t y, int io) {
  int32_t dim = int32_t(x);
  int32_t z;
  if (x < y / 16) {
    // Rejection; a set of the values held replaces the scan of the result.
    z = NewArray(pm, XI, 1, &dim, x);
    std::unordered_set<int64_t, std::hash<int64_t>, std::equal_to<int64_t>, ScratchAllocator<int64_t>> held;
    held.reserve(size_t(x) * 2);
    for (int64_t j = 0; j < x;) {
      PollWork(pm);
      int64_t v = io + link.draw(y);
      if (!held.insert(v).second) continue;
      PutInt(Blk(RiAddr(pm, z))->data(), j++, int32_t(v));
    }
    return z;
  }
  // The partial shuffle works in the result block itself, shortened to x afterwards.
  uint8_t* b = AllocArray(pm, y, 1, XI);
  z = Owner(b);
  int32_t* p = reinterpret_cast<int32_t*>(Blk(b)->data());
  for (int64_t i = 0; i < y; ++i) p[i] = int32_t(io + i);
  int64_t mirror = 2 * io + y - 1;
  // The draws are made a batch ahead of the exchanges so that the random accesses into a large
  // block overlap; the interrupt is still tested before every draw.
  constexpr int64_t kBatch = 64;
  int64_t r[kBatch];
  for (int64_t j0 = 0; j0 < x; j0 += kBatch) {
    int64_t m = std::min(kBatch, x - j0);
    for (int64_t k = 0; k < m; ++k) {
      PollWork(pm);
      r[k] = j0 + k + link.draw(y - j0 - k);
      __builtin_prefetch(p + r[k]);
    }
    for (int64_t k = 0; k < m; ++k) {
      int64_t j = j0 + k;
      int32_t v = p[r[k]];
      p[r[k]] = p[j];
      p[j] = int32_t(mirror - v);
    }
  }
  if (x < y) ShortenArray(pm, z, x, 1);
  return z;
}

}  // namespace

PrimResult Deal(PMR* pm, const PrimCall& c) {
  int64_t x = dealArgument(pm, c.left);
  int64_t y = dealArgument(pm, c.right);
  int io = GetIndexOrigin(pm);
  double seed = GetRandomLink(pm);
  if (x < 0 || y < x) SignalError(pm, MSG_DOMAIN, 0);
  int32_t dim = int32_t(x);
  if (x == 0) {
    return PrimValue(NewArray(pm, XB, 1, &dim, 0));
  }
  int32_t z;
  if (WholeSeed(seed)) {
    WholeLink link{uint64_t(seed)};
    z = dealWith(pm, link, x, y, io);
    seed = link.value();
  } else {
    FloatLink link{seed};
    z = dealWith(pm, link, x, y, io);
    seed = link.value();
  }
  if (io + y - 1 <= 1) Normalize(pm, z);  // only a range of 0 and 1 can be Boolean
  pm->sv->rl = seed;
  SetRandomLink(pm);
  return PrimValue(z);
}

}  // namespace kalo
