// Monadic scalar functions: the kernel table and the driver.
#include <algorithm>
#include <cmath>
#include <memory>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/fwd.h"
#include "../heap/arrayview.h"
#include "../heap/convert.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "circle.h"
#include "scalar.h"
#include "scalar_internal.h"
#include "scalar_kernels.h"

namespace kalo {

namespace {

// Computes a one-argument scalar function over a whole array, chunk by chunk. The function's row
// and the argument's type pick a table entry, which names the kernel, the type it reads and the
// type it first produces; identity entries hand the argument back. A kernel that returns -1 makes
// the driver widen the result, keep the finished chunks and redo only the current one, while a
// positive code is signalled as an error. Nested arguments go to PervadeMonadic, which calls the
// driver again for each item.
constexpr double kPi = 3.141592653589793;
// Must stay a multiple of 8, so that each chunk of packed Booleans starts on a byte boundary.
constexpr int64_t kChunk = 4096;
// Elements per inner block; the fixed count lets the compiler unroll or vectorise the loops that
// use it.
constexpr int B = 16;

struct MonCtx {
  PMR* pm;
  double ct;
  int rtype;  // the type being produced (Floor and Ceiling have an integer and a real form)
};
using MonKernel = int (*)(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx& c);

// atype is the type the kernel reads, and the driver converts the argument when its own type
// differs. A null kernel without identity ends in MSG_NONCE.
struct MonEntry {
  MonKernel k;
  uint8_t rtype, atype;
  bool identity;
};

// Copying through memcpy puts no alignment demand on the element and breaks no aliasing rule.
inline void ldx(const uint8_t* p, double* v) { memcpy(v, p, 16); }
inline void stx(uint8_t* p, double re, double im) {
  double v[2] = {re, im};
  memcpy(p, v, 16);
}

// ---- integer and real kernels ----

// Negate and magnitude of integers; -2147483648 has no integer result.
template <bool Abs>
int negI(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  const int32_t* __restrict a = reinterpret_cast<const int32_t*>(in);
  int32_t* __restrict z = reinterpret_cast<int32_t*>(out);
  auto f = [](int32_t x, uint32_t& ov) {
    // Overflow is gathered in a flag instead of leaving the loop, which keeps the loop free of
    // exits. The whole chunk is computed either way.
    ov |= uint32_t(x == INT32_MIN);
    // Negation is done unsigned because negating INT32_MIN as a signed value is undefined. Here it
    // just wraps to itself, and the flag makes the driver discard it.
    return !Abs || x < 0 ? int32_t(0u - uint32_t(x)) : x;
  };
  uint32_t ov = 0;
  int64_t i = 0;
  for (; i + B <= n; i += B)
    for (int j = 0; j < B; ++j) z[i + j] = f(a[i + j], ov);
  for (; i < n; ++i) z[i] = f(a[i], ov);
  // On -1 the driver repeats the chunk with the real kernel, where -2147483648 gives 2147483648.0.
  return ov ? -1 : 0;
}
int dirI(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  const int32_t* __restrict a = reinterpret_cast<const int32_t*>(in);
  int32_t* __restrict z = reinterpret_cast<int32_t*>(out);
  // The difference of two comparisons gives the sign without a branch: -7 gives 0 - 1 = -1, and 0
  // gives 0 - 0 = 0.
  for (int64_t i = 0; i < n; ++i) z[i] = (a[i] > 0) - (a[i] < 0);
  return 0;
}

// Full blocks of B come first, then the rest singly: 20 elements are one block of 16 and 4 single
// steps.
template <class F>
inline void mapF(const uint8_t* __restrict in, uint8_t* __restrict out, int64_t n, F f) {
  int64_t i = 0;
  for (; i + B <= n; i += B)
    for (int j = 0; j < B; ++j) StoreReal(out + 8 * (i + j), f(LoadReal(in + 8 * (i + j))));
  for (; i < n; ++i) StoreReal(out + 8 * i, f(LoadReal(in + 8 * i)));
}

int negF(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  mapF(in, out, n, [](double x) { return -x; });
  return 0;
}
int magF(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  mapF(in, out, n, [](double x) { return std::fabs(x); });
  return 0;
}
int piF(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  mapF(in, out, n, [](double x) { return kPi * x; });
  return 0;
}
int recipF(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  // The whole chunk is checked for zeros, of either sign, before anything is divided, so the
  // mapping loop needs no test.
  for (int64_t i = 0; i < n; ++i)
    if (LoadReal(in + 8 * i) == 0) return MSG_DOMAIN;
  mapF(in, out, n, [](double x) { return 1.0 / x; });
  return 0;
}
int dirF(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  int32_t* z = reinterpret_cast<int32_t*>(out);
  for (int64_t i = 0; i < n; ++i) {
    double x = LoadReal(in + 8 * i);
    z[i] = (x > 0) - (x < 0);
  }
  return 0;
}
int expF(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  for (int64_t i = 0; i < n; ++i) {
    double x = LoadReal(in + 8 * i);
    // Below -745 the exponential is smaller than half the least double and rounds to zero;
    // skipping the library call also avoids raising its underflow flag.
    StoreReal(out + 8 * i, x < -745 ? 0.0 : std::exp(x));
  }
  return 0;
}
int logF(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  for (int64_t i = 0; i < n; ++i) {
    double x = LoadReal(in + 8 * i);
    // A negative number has a complex logarithm, so the chunk restarts and, after widening, runs
    // through logX. The first negative or zero element decides between restart and error.
    if (x < 0) return -1;
    if (x == 0) return MSG_DOMAIN;
    StoreReal(out + 8 * i, x == 1 ? 0.0 : std::log(x));
  }
  return 0;
}
int factF(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx& c) {
  for (int64_t i = 0; i < n; ++i) StoreReal(out + 8 * i, RealFactorial(c.pm, LoadReal(in + 8 * i)));
  return 0;
}

// Floor and ceiling of reals: integers while they fit, else reals.
template <bool Ceil>
int floorF(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx& c) {
  for (int64_t i = 0; i < n; ++i) {
    double x = LoadReal(in + 8 * i);
    // Ceiling is the negated floor of the negated value: 2.3 becomes -2.3, whose floor is -3,
    // giving 3.
    double f = Ceil ? -TolerantFloor(-x, c.ct) : TolerantFloor(x, c.ct);
    if (c.rtype == XI) {
      // The range is tested before the cast, since converting an out-of-range double to int32_t is
      // undefined. A value such as 3e9 restarts the chunk in reals.
      if (f < -2147483648.0 || f > 2147483647.0) return -1;
      reinterpret_cast<int32_t*>(out)[i] = int32_t(f);
    } else {
      // Adding 0.0 turns a negative zero into a plain one; the ceiling of -0.3 would otherwise be
      // stored as -0.0.
      StoreReal(out + 8 * i, f + 0.0);
    }
  }
  return 0;
}
// One kernel serves three result types, chosen by c.rtype. An integer result is tried first; a
// nonzero imaginary part rejects both the integer and the real form, so 2.5J3.7 fails twice before
// it is stored as complex.
template <bool Ceil>
int floorX(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx& c) {
  for (int64_t i = 0; i < n; ++i) {
    double z[2], f[2];
    ldx(in + 16 * i, z);
    if (Ceil) {
      double m[2] = {-z[0], -z[1]};
      ComplexFloor(m, c.ct, f);
      f[0] = -f[0] + 0.0;
      f[1] = -f[1] + 0.0;
    } else {
      ComplexFloor(z, c.ct, f);
    }
    if (c.rtype == XMX) {
      stx(out + 16 * i, f[0], f[1]);
      continue;
    }
    if (f[1] != 0) return -1;
    if (c.rtype == XF) {
      StoreReal(out + 8 * i, f[0]);
      continue;
    }
    if (f[0] < -2147483648.0 || f[0] > 2147483647.0) return -1;
    reinterpret_cast<int32_t*>(out)[i] = int32_t(f[0]);
  }
  return 0;
}
template <bool Ceil>
int floorI(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx& c) {  // after a restart only
  const int32_t* a = reinterpret_cast<const int32_t*>(in);
  for (int64_t i = 0; i < n; ++i) {
    if (c.rtype == XF) StoreReal(out + 8 * i, a[i]);
    else reinterpret_cast<int32_t*>(out)[i] = a[i];
  }
  return 0;
}

// Works on packed bits, 64 at a time and then by bytes. Whole bytes are inverted, so the unused
// bits after the last element flip too.
int notB(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  int64_t nb = (n + 7) / 8, i = 0;
  for (; i + 8 <= nb; i += 8) {
    uint64_t w;
    memcpy(&w, in + i, 8);
    w = ~w;
    memcpy(out + i, &w, 8);
  }
  for (; i < nb; ++i) out[i] = uint8_t(~in[i]);
  return 0;
}

// ---- complex kernels ----

template <class F>
int mapX(const uint8_t* in, uint8_t* out, int64_t n, F f) {
  for (int64_t i = 0; i < n; ++i) {
    double z[2], r[2];
    ldx(in + 16 * i, z);
    int rc = f(z, r);
    // The first nonzero code stops the run and goes to the driver; results already written in this
    // chunk are then not counted as done.
    if (rc) return rc;
    stx(out + 16 * i, r[0], r[1]);
  }
  return 0;
}
int conjX(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  return mapX(in, out, n, [](const double* z, double* r) {
    r[0] = z[0];
    r[1] = -z[1];
    return 0;
  });
}
int negX(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  return mapX(in, out, n, [](const double* z, double* r) {
    r[0] = -z[0];
    r[1] = -z[1];
    return 0;
  });
}
int recipX(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  return mapX(in, out, n, [](const double* z, double* r) {
    if (z[0] == 0 && z[1] == 0) return int(MSG_DOMAIN);
    // The formula below squares both parts, which leaves the double range for extreme values:
    // 1e200 squared overflows. Values that Squarable rejects are divided by a scaled method
    // instead.
    if (!Cx::Squarable(Cx::From(z).top())) {
      DividedScaled({1, 0}, Cx::From(z)).store(r);
      return 0;
    }
    // The reciprocal is the conjugate over the squared magnitude: for 3J4, c is 25 and the result
    // is 0.12J-0.16.
    double c = z[0] * z[0] + z[1] * z[1];
    r[0] = z[0] / c;
    r[1] = -(z[1] / c);
    return 0;
  });
}
int piX(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  return mapX(in, out, n, [](const double* z, double* r) {
    r[0] = kPi * z[0];
    r[1] = kPi * z[1];
    return 0;
  });
}
int dirX(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  return mapX(in, out, n, [](const double* z, double* r) {
    double m = Cx::From(z).abs();
    // Zero is handled apart because 0 / 0 would give a NaN; 3J4 has magnitude 5 and gives 0.6J0.8.
    r[0] = m == 0 ? 0 : z[0] / m;
    r[1] = m == 0 ? 0 : z[1] / m;
    return 0;
  });
}
int logX(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx& c) {
  return mapX(in, out, n, [&](const double* z, double* r) {
    ComplexLog(c.pm, z[0], z[1], r);
    return 0;
  });
}
int expX(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx& c) {
  return mapX(in, out, n, [&](const double* z, double* r) {
    ComplexExp(c.pm, z[0], z[1], r);
    return 0;
  });
}
int magX(const uint8_t* in, uint8_t* out, int64_t n, const MonCtx&) {
  for (int64_t i = 0; i < n; ++i) {
    double z[2];
    ldx(in + 16 * i, z);
    StoreReal(out + 8 * i, Cx::From(z).abs());
  }
  return 0;
}

// The type fields are placeholders: the driver returns the argument before it reads them.
constexpr MonEntry SAME{nullptr, 0, 0, true};
#define E(k, r, a) \
  MonEntry { k, r, a, false }

// Rows in the order of the MR_ numbers; columns Boolean, integer, real, complex argument.
const MonEntry kTable[13][4] = {
    {SAME, SAME, SAME, E(conjX, XMX, XMX)},
    {E(negI<false>, XI, XI), E(negI<false>, XI, XI), E(negF, XF, XF), E(negX, XMX, XMX)},
    {E(recipF, XF, XF), E(recipF, XF, XF), E(recipF, XF, XF), E(recipX, XMX, XMX)},
    {E(piF, XF, XF), E(piF, XF, XF), E(piF, XF, XF), E(piX, XMX, XMX)},
    {E(nullptr, XI, XI), E(nullptr, XI, XI), E(nullptr, XF, XF), E(nullptr, XF, XF)},  // roll has its own entry
    {SAME, SAME, E(floorF<false>, XI, XF), E(floorX<false>, XI, XMX)},
    {SAME, SAME, E(floorF<true>, XI, XF), E(floorX<true>, XI, XMX)},
    {E(notB, XB, XB), E(notB, XB, XB), E(notB, XB, XB), E(notB, XB, XB)},
    {SAME, E(dirI, XI, XI), E(dirF, XI, XF), E(dirX, XMX, XMX)},
    {E(factF, XF, XF), E(factF, XF, XF), E(factF, XF, XF), E(factF, XF, XF)},
    {E(logF, XF, XF), E(logF, XF, XF), E(logF, XF, XF), E(logX, XMX, XMX)},
    {E(expF, XF, XF), E(expF, XF, XF), E(expF, XF, XF), E(expX, XMX, XMX)},
    {SAME, E(negI<true>, XI, XI), E(magF, XF, XF), E(magX, XF, XMX)},
};
#undef E

// After a restart, a wider entry; Floor and Ceiling of integers keep their own form.
MonEntry entryFor(int row, int type) {
  if ((row == MR_FLOOR || row == MR_CEILING) && type <= XI)
    return {row == MR_FLOOR ? floorI<false> : floorI<true>, XI, XI, false};
  return kTable[row][type];
}

uint8_t* allocShaped(PMR* pm, int32_t ri, int type) {
  uint8_t* b = RiAddr(pm, ri);
  int64_t n = Blk(b)->nelm;
  int rank = Blk(b)->rank;
  uint8_t* z = AllocArray(pm, n, rank, type);
  // The argument's address is looked up again because AllocArray may have moved blocks. Only the
  // shape is filled in, and the caller still has to turn the returned address into an index with
  // Owner.
  memcpy(Blk(z)->dims(), Blk(RiAddr(pm, ri))->dims(), 4 * size_t(rank));
  return z;
}

}  // namespace

double TolerantFloor(double x, double ct) {
  // Whole numbers return unchanged, and so do infinities, before any arithmetic that could round.
  if (x == std::floor(x)) return x;
  // These steps round the magnitude to the nearest integer, halves upward: for 2.5, y and w are 2
  // and b is 3; for 2.4, y is 1.9, w is 1 and b is 2. The sign is put back afterwards.
  double y = std::fabs(x) - 0.5;
  double w = std::trunc(y);
  double b = w + (y - w >= 0 ? 1 : 0);
  double n = x < 0 ? -b : b;
  // The nearest integer stands unless it exceeds x by more than the tolerance, which grows with
  // its size. 2.7 rounds to 3 and steps back to 2, while with ct 1e-13 a value 1e-14 below 3 stays
  // 3.
  return n > x + ct * std::max(1.0, b) ? n - 1 : n;
}

void ComplexFloor(const double* z, double ct, double* out) {
  double fa = TolerantFloor(z[0], ct), fb = TolerantFloor(z[1], ct);
  double da = z[0] - fa, db = z[1] - fb, s = da + db;
  // When the fractional parts sum tolerantly to less than 1, both parts are simply floored:
  // 2.3J3.4 has sum 0.7 and gives 2J3.
  if (s + ct * std::max(1.0, s) < 1) {
    out[0] = fa;
    out[1] = fb;
  } else if (da < db - ct * std::max(da, db)) {
    // Otherwise exactly one part goes up, the one with the larger fraction: 2.5J3.7 gives 2J4.
    out[0] = fa;
    out[1] = fb + 1;
  } else {
    // Fractions that are tolerantly equal also land here, so a tie raises the real part: 2.5J3.5
    // gives 3J3.
    out[0] = fa + 1;
    out[1] = fb;
  }
}

int32_t ScalarMonadicValue(PMR* pm, int row, int32_t ri) {
  uint8_t* b = RiAddr(pm, ri);
  int type = Blk(b)->type;
  int64_t n = Blk(b)->nelm;
  if (IsCharType(type)) {
    // Characters are an error only when there are some; an empty character array gives an empty
    // Boolean one of the same shape, whatever the function.
    if (n) SignalError(pm, MSG_DOMAIN, 0);
    return Owner(allocShaped(pm, ri, XB));
  }
  if (type == XPTR) return PervadeMonadic(pm, row, ri);
  if (type > XPTR) SignalError(pm, MSG_DOMAIN, 0);
  // A progression uses the integer column; as its own type never equals atype, its elements are
  // always converted into the buffer.
  int argType = type == XAPV ? XI : type;
  MonEntry e = kTable[row][argType];
  if (e.identity) {
    // The result is the argument itself, so it needs a reference of its own.
    RiTake(pm, ri, nullptr);
    return ri;
  }
  if (!e.k) SignalError(pm, MSG_NONCE, 0);
  MonCtx ctx{pm, 0, e.rtype};
  if (row == MR_FLOOR || row == MR_CEILING) ctx.ct = GetCompTolerance(pm);
  int32_t zri = Owner(allocShaped(pm, ri, e.rtype));
  // Taken on first use, as the dyadic functions' buffers are.
  static thread_local std::unique_ptr<uint8_t[]> held;
  // 16 bytes is the widest element, a complex number. Sharing one buffer per thread works with
  // nested arguments because they branch off above, and each item's call finishes before the next
  // begins.
  if (!held) held.reset(new uint8_t[kChunk * 16]);
  uint8_t* buf = held.get();
  int64_t done = 0;
  int retry = 0;
  while (done < n) {
    int64_t h = std::min(kChunk, n - done);
    const uint8_t* in;
    // Elements already in the kernel's type are read in place. Both addresses are fetched anew for
    // each chunk rather than kept across calls that could move blocks.
    if (type == e.atype) {
      in = Blk(RiAddr(pm, ri))->data() + ElementOffset(type, done);
    } else {
      ConvertRun(pm, ri, type, done, h, e.atype, buf);
      in = buf;
    }
    int rc = e.k(in, Blk(RiAddr(pm, zri))->data() + ElementOffset(ctx.rtype, done), h, ctx);
    if (rc > 0) SignalError(pm, rc, 0);
    if (rc < 0) {
      // The result leaves its type: continue in the next wider one, keeping what is done.
      int cur = retry ? retry : ctx.rtype;
      // Booleans and integers widen to real, real to complex, and beyond complex there is nothing,
      // which is a domain error.
      retry = cur == XB || cur == XI ? XF : cur == XF ? XMX : 0;
      if (!retry) SignalError(pm, MSG_DOMAIN, 0);
      uint8_t* z2 = allocShaped(pm, ri, retry);
      // Finished elements are converted, not recomputed. Negating 5000 integers with -2147483648
      // at position 4500 keeps the first 4096 results as reals and redoes the other 904 with negF.
      // The old result is dropped only after this copy.
      if (done) ConvertRun(pm, zri, ctx.rtype, 0, done, retry, Blk(z2)->data());
      RiDrop(pm, zri);
      zri = Owner(z2);
      // The column never falls below the argument's type: a complex floor retried as real must
      // still use the kernel that reads complex numbers.
      e = entryFor(row, std::max(argType, retry));
      // Both the output offset and the kernels with several result forms depend on this, so it has
      // to change together with the entry.
      ctx.rtype = retry;
      continue;
    }
    CheckFloatStatus(pm);
    done += h;
    PollWork(pm);  // a chunk is a few microseconds of work
  }
  return zri;
}

namespace {
// The closing status check also covers arguments that return before the chunk loop.
PrimResult monadicEntry(PMR* pm, int row, const PrimCall& c) {
  int32_t z = ScalarMonadicValue(pm, row, c.right);
  CheckFloatStatus(pm);
  return PrimValue(z);
}
}  // namespace

// The wrappers from here on differ only in the table row they pass; the argument's type picks the
// column later.
PrimResult Conjugate(PMR* pm, const PrimCall& c) { return monadicEntry(pm, MR_CONJUGATE, c); }
PrimResult Negate(PMR* pm, const PrimCall& c) { return monadicEntry(pm, MR_NEGATE, c); }
PrimResult Reciprocal(PMR* pm, const PrimCall& c) { return monadicEntry(pm, MR_RECIPROCAL, c); }
PrimResult PiTimes(PMR* pm, const PrimCall& c) { return monadicEntry(pm, MR_PITIMES, c); }
PrimResult Floor(PMR* pm, const PrimCall& c) { return monadicEntry(pm, MR_FLOOR, c); }
PrimResult Ceiling(PMR* pm, const PrimCall& c) { return monadicEntry(pm, MR_CEILING, c); }
// Numeric arguments of other types are converted to Boolean before the kernel sees them.
PrimResult Not(PMR* pm, const PrimCall& c) { return monadicEntry(pm, MR_NOT, c); }
PrimResult Direction(PMR* pm, const PrimCall& c) { return monadicEntry(pm, MR_DIRECTION, c); }
PrimResult Factorial(PMR* pm, const PrimCall& c) { return monadicEntry(pm, MR_FACTORIAL, c); }
// A single negative element makes the whole result complex, including the elements already
// computed as reals.
PrimResult NaturalLog(PMR* pm, const PrimCall& c) { return monadicEntry(pm, MR_LOG, c); }
PrimResult Exponential(PMR* pm, const PrimCall& c) { return monadicEntry(pm, MR_EXP, c); }
PrimResult Magnitude(PMR* pm, const PrimCall& c) { return monadicEntry(pm, MR_MAGNITUDE, c); }

}  // namespace kalo
