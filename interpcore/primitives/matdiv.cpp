// ⌹: Gaussian elimination with partial pivoting; more rows than columns goes through the
// normal equations.
#include "matdiv.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "../analyser/dispatch.h"
#include "../base/aplsignal.h"
#include "../base/pmr.h"
#include "../heap/convert.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"

namespace kalo {

namespace {

constexpr double kSingular = 1E-16;

struct Matrix {
  int rank = 0;
  int64_t rows = 1, cols = 1;
  std::vector<double> v;  // row-major
};

// The argument as reals: rank at most 2, simple numeric (complex only when real).
Matrix readMatrix(PMR* pm, int32_t ri) {
  if (Blk(RiAddr(pm, ri))->type == XPTR) Normalize(pm, ri);
  MEntry* h = Blk(RiAddr(pm, ri));
  if (h->rank > 2) SignalError(pm, MSG_RANK, 0);
  Matrix m;
  m.rank = h->rank;
  if (h->rank >= 1) m.rows = h->dims()[0];
  if (h->rank == 2) m.cols = h->dims()[1];
  int64_t n = h->nelm;
  m.v.resize(size_t(n));
  uint8_t* d = h->data();
  switch (h->type) {
    case XB:
      for (int64_t k = 0; k < n; ++k) m.v[size_t(k)] = (d[k / 8] >> (7 - k % 8)) & 1;
      break;
    case XI:
      for (int64_t k = 0; k < n; ++k) m.v[size_t(k)] = *W32(d, int(4 * k));
      break;
    case XAPV:
      for (int64_t k = 0; k < n; ++k) m.v[size_t(k)] = double(*W32(d, 0)) + double(k) * *W32(d, 4);
      break;
    case XF:
      if (n) memcpy(m.v.data(), d, size_t(8 * n));
      break;
    case XMX:
      for (int64_t k = 0; k < n; ++k) {
        double z[2];
        memcpy(z, d + 16 * k, 16);
        if (ComplexToReal(z, &m.v[size_t(k)])) SignalError(pm, MSG_DOMAIN, 0);
      }
      break;
    default:
      SignalError(pm, MSG_DOMAIN, 0);
  }
  return m;
}

}  // namespace

bool GaussEliminate(int n, double* w, double* x, int k) {
  for (int i = 0; i + 1 < n; ++i) {
    int d = i;
    double best = std::fabs(w[size_t(i) * n + i]);
    for (int r = i + 1; r < n; ++r) {
      double a = std::fabs(w[size_t(r) * n + i]);
      if (a > best) best = a, d = r;
    }
    if (best < kSingular) return false;
    if (d != i) {
      for (int c = 0; c < n; ++c) std::swap(w[size_t(i) * n + c], w[size_t(d) * n + c]);
      for (int c = 0; c < k; ++c) std::swap(x[size_t(i) * k + c], x[size_t(d) * k + c]);
    }
    const double* wi = w + size_t(i) * n;
    const double* xi = x + size_t(i) * k;
    double inv = 1 / wi[i];
    for (int g = i + 1; g < n; ++g) {
      double* wg = w + size_t(g) * n;
      double l = wg[i] * inv;
      for (int c = i; c < n; ++c) wg[c] -= l * wi[c];
      double* xg = x + size_t(g) * k;
      for (int c = 0; c < k; ++c) xg[c] -= l * xi[c];
    }
  }
  double last = w[size_t(n - 1) * n + (n - 1)];
  if (std::fabs(last) < kSingular) return false;
  for (int c = 0; c < k; ++c) x[size_t(n - 1) * k + c] /= last;
  for (int D = n - 2; D >= 0; --D) {
    const double* wd = w + size_t(D) * n;
    for (int c = 0; c < k; ++c) {
      double s = x[size_t(D) * k + c];
      for (int j = D + 1; j < n; ++j) s -= wd[j] * x[size_t(j) * k + c];
      x[size_t(D) * k + c] = s / wd[D];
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
    if (b.rank == 2) dims[rank++] = int32_t(b.cols);
    if (a.rank == 2) dims[rank++] = int32_t(a.cols);
  }
  int64_t count = 1;
  for (int i = 0; i < rank; ++i) count *= dims[i];
  if (count > 0) {
    // Right-hand side and work matrix.
    std::vector<double> x(size_t(n * k)), w(size_t(n * n));
    if (m == n) {
      w = b.v;
      if (monadic)
        for (int64_t i = 0; i < n; ++i) x[size_t(i * k + i)] = 1;
      else
        x = a.v;
    } else {
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
          double s = 0;
          for (int64_t r = 0; r < m; ++r) s += b.v[size_t(r * n + i)] * b.v[size_t(r * n + j)];
          w[size_t(i * n + j)] = s;
        }
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < k; ++j) {
          double s = 0;
          if (monadic) s = b.v[size_t(j * n + i)];
          else
            for (int64_t r = 0; r < m; ++r) s += b.v[size_t(r * n + i)] * a.v[size_t(r * k + j)];
          x[size_t(i * k + j)] = s;
        }
    }
    if (!GaussEliminate(int(n), w.data(), x.data(), int(k))) SignalError(pm, MSG_DOMAIN, 0);
    uint8_t* z = AllocArray(pm, count, rank, XF);
    memcpy(Blk(z)->dims(), dims, 4 * size_t(rank));
    memcpy(Blk(z)->data(), x.data(), size_t(8 * count));
    return Owner(z);
  }
  uint8_t* z = AllocArray(pm, 0, rank, XF);
  memcpy(Blk(z)->dims(), dims, 4 * size_t(rank));
  return Owner(z);
}

void MatrixDivide(PMR* pm, Descriptor*, Descriptor* result) {
  int32_t z = MatrixDivideArrays(pm, pm->call.valence == 2 ? pm->syn.left : 0, pm->syn.right);
  DescribeRi(pm, result, z);
  FinishPrimitive(pm);
}

}  // namespace kalo
