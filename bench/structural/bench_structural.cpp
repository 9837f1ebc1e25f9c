// Structural primitives against plain C++ loops doing the same work, in one run; A+ beside the
// compression when it is on PATH.
#include <immintrin.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "../common/aplus.h"
#include "../common/benchws.h"

namespace {

using kbench::Best;

const kbench::Layout kLayout{34, true, "", "C++", 9, 3, "  ", kbench::TargetTimes};

void Report(const char* what, double apl, double ref, double target) {
  kbench::Beside(kLayout, what, apl, ref, target);
}

void Line(kbench::Workspace& ws, const char* l) {
  if (ws.Run(l)) fprintf(stderr, "failed: %s\n", l);
}

}  // namespace

int main() {
  kbench::Aplus aplus;
  int aCompress = aplus.Case("Q := 10000000 rho 1 0 0 1 1 0 1\nA := 10000000 rho 1 2 3", "Q / A");
  aplus.Run();
  kbench::Workspace ws("600m");
  if (!ws.pm) return 1;
  Line(ws, "V←1000000⍴1.5 2.5 3.5");
  Line(ws, "M←2000 2000⍴1.5 2.5 3.5");
  Line(ws, "A←10000000⍴1 2 3 ⋄ B←10000000⍴4 5 6");
  volatile double sink = 0;

  {
    double apl = Best([&] { Line(ws, "R←1000 1000⍴V"); });
    std::vector<double> src(1000000, 1.5), dst(1000000);
    double ref = Best([&] {
      for (size_t k = 0; k < dst.size(); ++k) dst[k] = src[k];
      sink = sink + dst[7];
    });
    Report("1000 1000⍴V (real)", apl, ref, 2);
  }
  std::vector<double> m(4000000, 1.5), t(4000000);
  {
    double apl = Best([&] { Line(ws, "R←⍉M"); });
    double ref = Best([&] {
      const size_t n = 2000, B = 32;
      for (size_t i0 = 0; i0 < n; i0 += B)
        for (size_t j0 = 0; j0 < n; j0 += B)
          for (size_t i = i0; i < std::min(n, i0 + B); ++i)
            for (size_t j = j0; j < std::min(n, j0 + B); ++j) t[j * n + i] = m[i * n + j];
      sink = sink + t[5];
    });
    Report("⍉M (2000×2000 real)", apl, ref, 3);
  }
  {
    double apl = Best([&] { Line(ws, "R←⌽M"); });
    double ref = Best([&] {
      const size_t n = 2000;
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) t[i * n + n - 1 - j] = m[i * n + j];
      sink = sink + t[5];
    });
    Report("⌽M (2000×2000 real)", apl, ref, 2);
  }
  {
    double apl = Best([&] { Line(ws, "R←⊖M"); });
    double ref = Best([&] {
      const size_t n = 2000;
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) t[(n - 1 - i) * n + j] = m[i * n + j];
      sink = sink + t[5];
    });
    Report("⊖M (2000×2000 real)", apl, ref, 2);
  }
  {
    double apl = Best([&] { Line(ws, "R←A,B"); });
    std::vector<int32_t> a(10000000, 1), b(10000000, 4), z(20000000);
    double ref = Best([&] {
      for (size_t k = 0; k < a.size(); ++k) z[k] = a[k];
      for (size_t k = 0; k < b.size(); ++k) z[a.size() + k] = b[k];
      sink = sink + z[3];
    });
    Report("A,B (two 10^7 integer vectors)", apl, ref, 2);
  }
  {
    // Compression by a Boolean mask: the C loop is branchless over a byte mask (every item is
    // written, the output position moves on by its mask byte) into output kept from run to run,
    // then sums what it kept, as the APL statement does.
    Line(ws, "Q←10000000⍴1 0 0 1 1 0 1");
    Line(ws, "F←10000000⍴1.5 2.5 3.5 ⋄ C←10000000⍴'abc'");
    const size_t n = 10000000;
    std::vector<uint8_t> q(n);
    for (size_t k = 0; k < n; ++k) q[k] = (0x59 >> (6 - k % 7)) & 1;  // 1 0 0 1 1 0 1
    auto compress = [&](const auto& a, auto& z, auto sum) {
      return Best([&] {
        size_t j = 0;
        for (size_t k = 0; k < n; ++k) {
          z[j] = a[k];
          j += q[k];
        }
        sink = sink + sum(z, j);
      });
    };
    auto total = [](const auto& z, size_t j) {
      double s = 0;
      for (size_t k = 0; k < j; ++k) s += double(z[k]);
      return s;
    };
    std::vector<int32_t> a(n), z(n);
    for (size_t k = 0; k < n; ++k) a[k] = int32_t(1 + k % 3);
    {
      double apl = Best([&] { Line(ws, "S←+/R←Q/A"); });
      auto isum = [](const std::vector<int32_t>& v, size_t j) {
        int64_t s = 0;
        for (size_t k = 0; k < j; ++k) s += v[k];
        return double(s);
      };
      Report("Q/A (10^7 Boolean mask, integers)", apl, compress(a, z, isum), 1.3);
      aplus.Print(aCompress, apl);
    }
    std::vector<double> f(n), zf(n);
    for (size_t k = 0; k < n; ++k) f[k] = 1.5 + double(k % 3);
    Report("Q/F (10^7 Boolean mask, reals)", Best([&] { Line(ws, "S←+/R←Q/F"); }), compress(f, zf, total), 1.3);
    // Characters cannot be summed in APL: the APL side takes the length, the C side still reads
    // all it kept (a byte sum, a fraction of the work).
    std::vector<uint8_t> c(n), zc(n);
    for (size_t k = 0; k < n; ++k) c[k] = uint8_t('a' + k % 3);
    auto bytes = [](const std::vector<uint8_t>& v, size_t j) {
      uint64_t s = 0;
      for (size_t k = 0; k < j; ++k) s += v[k];
      return double(s);
    };
    Report("Q/C (10^7 Boolean mask, characters)", Best([&] { Line(ws, "S←⍴R←Q/C"); }), compress(c, zc, bytes), 1.3);
    // A progression: the C loop writes each value from its index, the APL side keeps ⍳N's items
    // without ever making them.
    Line(ws, "P←⍳10000000");
    double progression = Best([&] {
      size_t j = 0;
      for (size_t k = 0; k < n; ++k) {
        z[j] = int32_t(k + 1);
        j += q[k];
      }
      int64_t s = 0;
      for (size_t k = 0; k < j; ++k) s += z[k];
      sink = sink + double(s);
    });
    Report("Q/P (10^7 Boolean mask, progression)", Best([&] { Line(ws, "S←+/R←Q/P"); }), progression, 1.3);
    // Boolean items, packed 64 to a word on both sides: the C loop gathers each word's kept bits
    // with the bit-extract instruction and appends them, then counts the ones it kept.
    Line(ws, "BB←10000000⍴1 0 1 1 0");
    std::vector<uint64_t> qw(n / 64 + 1), bw(n / 64 + 1), zw(n / 64 + 2);
    for (size_t k = 0; k < n; ++k) {
      qw[k / 64] |= uint64_t(q[k]) << (k % 64);
      bw[k / 64] |= uint64_t(0x16 >> (4 - k % 5) & 1) << (k % 64);  // 1 0 1 1 0
    }
    // A fraction of a millisecond: the best of more runs on both sides, as few are often all
    // disturbed on a loaded machine.
    const int reps = 40;
    double booleans = Best(
        [&] {
          size_t w = 0;
          int fill = 0;
          zw[0] = 0;
          for (size_t i = 0; i < qw.size(); ++i) {
            uint64_t kept = _pext_u64(bw[i], qw[i]);
            int kc = __builtin_popcountll(qw[i]);
            zw[w] |= kept << fill;
            if (fill + kc >= 64) {
              zw[++w] = fill ? kept >> (64 - fill) : 0;
              fill = fill + kc - 64;
            } else {
              fill += kc;
            }
          }
          int64_t ones = 0;
          for (size_t i = 0; i <= w; ++i) ones += __builtin_popcountll(zw[i]);
          sink = sink + double(ones);
        },
        reps);
    Report("Q/BB (10^7 Boolean mask, Booleans)", Best([&] { Line(ws, "S←+/R←Q/BB"); }, reps), booleans, 1.3);
  }
  return 0;
}
