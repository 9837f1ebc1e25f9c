// The one read-only view of an array's data by type, the complex value the numeric code computes
// with, and the interrupt poll of long kernels.
//
// A view copies the block's header and keeps its data address, which is valid until the next heap
// allocation (one may compact the heap): code that allocates while it reads calls `refresh`.
// Everything here is inline and branch-light; kernels take the typed data once and loop over it.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "../base/interrupt.h"
#include "../base/pmr.h"
#include "layout.h"
#include "refs.h"

namespace kalo {

// A complex number. The operations keep the formulas (and their order) the system has always
// used, so that results stay bit for bit the same.
struct Cx {
  double re = 0, im = 0;
  static Cx Load(const uint8_t* p) {
    Cx z;
    std::memcpy(&z.re, p, 8);
    std::memcpy(&z.im, p + 8, 8);
    return z;
  }
  static Cx From(const double* p) { return {p[0], p[1]}; }
  void store(uint8_t* p) const {
    std::memcpy(p, &re, 8);
    std::memcpy(p + 8, &im, 8);
  }
  void store(double* p) const {
    p[0] = re;
    p[1] = im;
  }
  bool zero() const { return re == 0 && im == 0; }
  bool operator==(const Cx& o) const { return re == o.re && im == o.im; }
  Cx operator-() const { return {-re, -im}; }
  Cx timesI() const { return {-im, re}; }  // i·z
  Cx conj() const { return {re, -im}; }
  // The largest part's magnitude: squares of parts from 1E¯153 to 1E153 are normal numbers.
  double top() const { return std::fmax(std::fabs(re), std::fabs(im)); }
  static bool Squarable(double m) { return m >= kSquareLow && m <= kSquareHigh; }
  static constexpr double kSquareLow = 1E-153, kSquareHigh = 1E153;
  // Beyond that range the sum of squares would overflow (raising the flag that makes a DOMAIN
  // ERROR) or lose its digits, and the slower scaled magnitude is taken.
  double abs() const {
    double m = top();
    if (Squarable(m)) return std::sqrt(re * re + im * im);
    return m == 0 ? 0.0 : std::hypot(re, im);
  }
  Cx scaled(double k) const { return {re * k, im * k}; }
  Cx halved() const { return {re / 2, im / 2}; }
};
inline Cx operator+(const Cx& a, const Cx& b) { return {a.re + b.re, a.im + b.im}; }
inline Cx operator-(const Cx& a, const Cx& b) { return {a.re - b.re, a.im - b.im}; }
inline Cx operator*(const Cx& a, const Cx& b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
// The quotient with the arguments scaled by powers of two, for parts whose squares or products
// would leave the range of a double; the exponents are put back at the end, so the result
// overflows only where the quotient itself does. The divisor is brought near 1; the dividend is
// brought up to 1 when small, but down only the few bits that keep its products with the divisor
// finite: scaled further, a part far below the other would vanish although its share of the
// quotient is representable.
inline Cx DividedScaled(const Cx& a, const Cx& b) {
  constexpr int kDividendHeadroom = 4;  // |a·conj y| ÷ |y|² stays below 2^1024 with a below 2^1020
  int ea = 0, eb = 0;
  std::frexp(a.top(), &ea);
  std::frexp(b.top(), &eb);
  int sa = ea > kDividendHeadroom ? kDividendHeadroom : ea;
  Cx x{std::ldexp(a.re, -sa), std::ldexp(a.im, -sa)}, y{std::ldexp(b.re, -eb), std::ldexp(b.im, -eb)};
  double d = y.re * y.re + y.im * y.im;
  return {std::ldexp((x.re * y.re + x.im * y.im) / d, sa - eb), std::ldexp((x.im * y.re - x.re * y.im) / d, sa - eb)};
}
// The quotient by the textbook formula (callers treat a zero divisor first), scaled where its
// intermediates would overflow or underflow.
inline Cx Divided(const Cx& a, const Cx& b) {
  double ma = a.top();
  if (!Cx::Squarable(b.top()) || ma > Cx::kSquareHigh || (ma != 0 && ma < Cx::kSquareLow)) return DividedScaled(a, b);
  double d = b.re * b.re + b.im * b.im;
  return {(a.re * b.re + a.im * b.im) / d, (a.im * b.re - a.re * b.im) / d};
}

// Bit i of Boolean data (bits are stored from the high end of each byte).
inline int BitAt(const uint8_t* d, int64_t i) { return (d[i >> 3] >> (7 - (i & 7))) & 1; }

struct ArrayView {
  PMR* pm = nullptr;
  int32_t ri = 0;
  uint8_t type = XI;
  int rank = 0;
  int64_t n = 0;
  uint8_t* d = nullptr;         // the data; valid until the next allocation
  int32_t start = 0, step = 0;  // a progression's first element and step
  int32_t dims[64];

  ArrayView() = default;
  ArrayView(PMR* p, int32_t r) : pm(p), ri(r) { read(Blk(RiAddr(p, r))); }
  // A view of a block that has no reference index of its own (a stack copy, a scratch block).
  explicit ArrayView(uint8_t* block) { read(Blk(block)); }

  // Re-reads the data address after an allocation.
  ArrayView& refresh() {
    d = Blk(RiAddr(pm, ri))->data();
    return *this;
  }

  bool numeric() const { return type == XB || type == XI || type == XF || type == XMX || type == XAPV; }
  bool chars() const { return type == XC || type == XCL; }
  bool intlike() const { return type == XB || type == XI || type == XAPV; }
  int64_t first() const { return rank ? dims[0] : 1; }
  int64_t cell() const {  // elements per major cell
    int64_t c = 1;
    for (int k = 1; k < rank; ++k) c *= dims[k];
    return c;
  }

  // Typed data for kernels that loop over one type (progressions use start and step).
  const int32_t* ints() const { return reinterpret_cast<const int32_t*>(d); }

  // Element reads by index.
  int bit(int64_t i) const { return BitAt(d, i); }
  int32_t int32(int64_t i) const {
    int32_t v;
    std::memcpy(&v, d + 4 * i, 4);
    return v;
  }
  double float64(int64_t i) const {
    double v;
    std::memcpy(&v, d + 8 * i, 8);
    return v;
  }
  uint32_t char4(int64_t i) const {
    uint32_t v;
    std::memcpy(&v, d + 4 * i, 4);
    return v;
  }
  int32_t item(int64_t i) const { return int32(i); }
  // An element of an integer array or a progression.
  int32_t intOrProgression(int64_t i) const {
    if (type == XAPV) return int32_t(int64_t(start) + i * step);
    return int32(i);
  }
  // Any simple element as an integer (a real is truncated, a character gives its code).
  int64_t integer(int64_t i) const {
    if (type == XI) return int32(i);
    switch (type) {
      case XB: return bit(i);
      case XI: return int32(i);
      case XAPV: return int64_t(start) + i * step;
      case XC: return d[i];
      case XCL: return char4(i);
      case XMX: {
        double v;
        std::memcpy(&v, d + 16 * i, 8);
        return int64_t(v);
      }
      default: return int64_t(float64(i));
    }
  }
  // A numeric element as a real (the real part of a complex one).
  double real(int64_t i) const {
    if (type == XF) return float64(i);
    if (type == XI) return int32(i);
    if (type == XMX) {
      double v;
      std::memcpy(&v, d + 16 * i, 8);
      return v;
    }
    return double(integer(i));
  }
  double imag(int64_t i) const {
    if (type != XMX) return 0;
    double v;
    std::memcpy(&v, d + 16 * i + 8, 8);
    return v;
  }
  Cx complex(int64_t i) const { return type == XMX ? Cx::Load(d + 16 * i) : Cx{real(i), 0}; }
  // A character's code as stored (one-byte code page or four-byte).
  uint32_t character(int64_t i) const { return type == XC ? d[i] : char4(i); }

 private:
  void read(MEntry* h) {
    type = h->type;
    rank = h->rank;
    n = h->nelm;
    d = h->data();
    for (int k = 0; k < rank; ++k) dims[k] = h->dims()[k];
    if (type == XAPV) {
      std::memcpy(&start, d, 4);
      std::memcpy(&step, d + 4, 4);
    }
  }
};

// ---- interrupt -------------------------------------------------------------------------------
// The poll of a kernel's inner loop: the session's flags are read once every kPollEvery elements
// (PollWork: an attention stops the work too). A loop with an index of its own polls when the
// index is a multiple of kPollEvery instead, and a tight loop by blocks of kPollEvery.
class InterruptPoll {
 public:
  static constexpr int64_t kPollEvery = 1 << 16;
  explicit InterruptPoll(PMR* pm) : pm_(pm) {}
  // Counts `work` elements done; polls when enough have been counted since the last poll.
  void operator()(int64_t work = 1) {
    left_ -= work;
    if (left_ <= 0) [[unlikely]] {
      left_ = kPollEvery;
      PollWork(pm_);
    }
  }

 private:
  PMR* pm_;
  int64_t left_ = kPollEvery;
};

// Runs body(from, to) over [begin, end) in blocks of kPollEvery, polling after each: the tight
// loop inside a block stays free of the poll.
template <class F>
inline void ByBlocks(PMR* pm, int64_t begin, int64_t end, F&& body) {
  while (begin < end) {
    int64_t stop = end - begin > InterruptPoll::kPollEvery ? begin + InterruptPoll::kPollEvery : end;
    body(begin, stop);
    begin = stop;
    PollWork(pm);
  }
}

}  // namespace kalo
