// ⌹: Gaussian elimination with partial pivoting; more rows than columns goes through the
// normal equations.
#include "matdiv.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/fwd.h"
#include "../heap/arrayview.h"
#include "../heap/convert.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../heap/scratch.h"

namespace kalo {

namespace {

// Smallest pivot magnitude that elimination accepts, compared as an absolute value and not scaled
// by the size of the matrix.
constexpr double kSingular = 1E-16;

// Rows and columns default to 1, so a scalar reads as 1×1 and a vector of 5 as 5×1; rank keeps the
// argument's own rank, which later decides the shape of the result.
struct Matrix {
  int rank = 0;
  int64_t rows = 1, cols = 1;
  ScratchVec<double> v;  // row-major
};

// The argument as reals: rank at most 2, simple numeric (complex only when real).
Matrix readMatrix(PMR* pm, int32_t ri) {
  // Nested arguments are normalised before the view is made, since the view must describe the
  // block as it is afterwards.
  if (Blk(RiAddr(pm, ri))->type == XPTR) Normalize(pm, ri);
  ArrayView a(pm, ri);
  if (a.rank > 2) SignalError(pm, MSG_RANK, 0);
  Matrix m;
  m.rank = a.rank;
  if (a.rank >= 1) m.rows = a.dims[0];
  if (a.rank == 2) m.cols = a.dims[1];
  int64_t n = a.n;
  m.v.resize(size_t(n));
  switch (a.type) {
    case XB:
    case XI:
    case XAPV:
      for (int64_t k = 0; k < n; ++k) m.v[size_t(k)] = a.real(k);
      break;
    case XF:
      if (n) memcpy(m.v.data(), a.d, size_t(8 * n));
      break;
    case XMX:
      for (int64_t k = 0; k < n; ++k) {
        double z[2];
        a.complex(k).store(z);
        // A nonzero return means the element does not convert to a real, so one such element
        // rejects the whole argument.
        if (ComplexToReal(z, &m.v[size_t(k)])) SignalError(pm, MSG_DOMAIN, 0);
      }
      break;
    default: SignalError(pm, MSG_DOMAIN, 0);
  }
  return m;
}

}  // namespace

// Overwrites w and leaves the solution in x; after false both are partly reduced. n must be at
// least 1, as the last pivot is read unconditionally. Example: w = 2 1 / 4 3 with x = 3 7 swaps
// rows, takes l = 0.5, leaves ¯0.5 in both last places, so x[1] = 1 and x[0] = (7 - 3×1) / 4 = 1.
bool GaussEliminate(PMR* pm, int n, double* w, double* x, int k) {
  for (int i = 0; i + 1 < n; ++i) {
    PollWork(pm);
    int d = i;
    double best = std::fabs(w[ptrdiff_t(i) * n + i]);
    for (int r = i + 1; r < n; ++r) {
      double a = std::fabs(w[ptrdiff_t(r) * n + i]);
      // Strictly greater, so on a tie the upper row stays and no swap is made.
      if (a > best) best = a, d = r;
    }
    if (best < kSingular) return false;
    if (d != i) {
      // The right-hand side must swap with w, or the equations would be paired with the wrong
      // values.
      for (int c = 0; c < n; ++c) std::swap(w[ptrdiff_t(i) * n + c], w[ptrdiff_t(d) * n + c]);
      for (int c = 0; c < k; ++c) std::swap(x[ptrdiff_t(i) * k + c], x[ptrdiff_t(d) * k + c]);
    }
    const double* wi = w + ptrdiff_t(i) * n;
    const double* xi = x + ptrdiff_t(i) * k;
    double inv = 1 / wi[i];
    for (int g = i + 1; g < n; ++g) {
      double* wg = w + ptrdiff_t(g) * n;
      double l = wg[i] * inv;
      for (int c = i; c < n; ++c) wg[c] -= l * wi[c];
      double* xg = x + ptrdiff_t(g) * k;
      for (int c = 0; c < k; ++c) xg[c] -= l * xi[c];
    }
  }
  double last = w[ptrdiff_t(n - 1) * n + (n - 1)];
  if (std::fabs(last) < kSingular) return false;
  // The loop above stops before the last row, which has nothing below it to clear, so its pivot is
  // tested and divided out here.
  for (int c = 0; c < k; ++c) x[ptrdiff_t(n - 1) * k + c] /= last;
  for (int D = n - 2; D >= 0; --D) {
    PollWork(pm);
    const double* wd = w + ptrdiff_t(D) * n;
    for (int c = 0; c < k; ++c) {
      double s = x[ptrdiff_t(D) * k + c];
      for (int j = D + 1; j < n; ++j) s -= wd[j] * x[ptrdiff_t(j) * k + c];
      x[ptrdiff_t(D) * k + c] = s / wd[D];
    }
  }
  return true;
}

int32_t MatrixDivideArrays(PMR* pm, int32_t ari, int32_t bri) {
  Matrix b = readMatrix(pm, bri);
  Matrix a;
  bool monadic = ari <= 0;
  if (!monadic) {
    a = readMatrix(pm, ari);
    if (a.rows != b.rows) SignalError(pm, MSG_LENGTH, 0);
  }
  // Fewer rows than columns leaves the system without a unique solution.
  if (b.rows < b.cols) SignalError(pm, MSG_DOMAIN, 0);
  const int64_t n = b.cols, m = b.rows;
  const int64_t k = monadic ? m : a.cols;
  int rank;
  int32_t dims[2] = {0, 0};
  if (monadic) {
    rank = b.rank;
    if (b.rank == 2) dims[0] = int32_t(b.cols), dims[1] = int32_t(b.rows);
    else if (b.rank == 1) dims[0] = int32_t(b.rows);
  } else {
    rank = 0;
    // An axis missing from a vector or scalar has length 1, so count still equals n×k: a 5×2 A
    // with a 5×3 B gives 3×2, and a vector A gives 3 elements.
    if (b.rank == 2) dims[rank++] = int32_t(b.cols);
    if (a.rank == 2) dims[rank++] = int32_t(a.cols);
  }
  int64_t count = 1;
  for (int i = 0; i < rank; ++i) count *= dims[i];
  // Past this test n and k are both at least 1, as GaussEliminate needs.
  if (count > 0) {
    // Right-hand side and work matrix.
    ScratchVec<double> x(size_t(n * k)), w(size_t(n * n));
    if (m == n) {
      w = b.v;
      // The monadic case solves against the identity; just its diagonal is written, so x must
      // start as zeros.
      if (monadic)
        for (int64_t i = 0; i < n; ++i) x[size_t(i * k + i)] = 1;
      else x = a.v;
    } else {
      // Forms BᵀB here and BᵀA below. For B = 1 2 3 and A = 2 4 6 they are 14 and 28, and the
      // solution is 2.
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
          if (j == 0) PollWork(pm);
          double s = 0;
          for (int64_t r = 0; r < m; ++r) s += b.v[size_t(r * n + i)] * b.v[size_t(r * n + j)];
          w[size_t(i * n + j)] = s;
        }
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < k; ++j) {
          double s = 0;
          // Bᵀ times the identity is Bᵀ itself, so the element is read directly.
          if (monadic) s = b.v[size_t(j * n + i)];
          else
            for (int64_t r = 0; r < m; ++r) s += b.v[size_t(r * n + i)] * a.v[size_t(r * k + j)];
          x[size_t(i * k + j)] = s;
        }
    }
    if (!GaussEliminate(pm, int(n), w.data(), x.data(), int(k))) SignalError(pm, MSG_DOMAIN, 0);
    // Allocated after the last error check, so a singular matrix leaves no result block behind.
    uint8_t* z = AllocArray(pm, count, rank, XF);
    memcpy(Blk(z)->dims(), dims, 4 * size_t(rank));
    memcpy(Blk(z)->data(), x.data(), size_t(8 * count));
    return Owner(z);
  }
  uint8_t* z = AllocArray(pm, 0, rank, XF);
  memcpy(Blk(z)->dims(), dims, 4 * size_t(rank));
  return Owner(z);
}

PrimResult MatrixDivide(PMR* pm, const PrimCall& c) {
  return PrimValue(MatrixDivideArrays(pm, c.valence == 2 ? c.left : 0, c.right));
}

}  // namespace kalo
