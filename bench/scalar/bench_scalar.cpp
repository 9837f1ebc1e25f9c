// Dyadic scalar functions on 10^7 elements through the interpreter (a whole APL statement,
// assignment included), each beside the same work done by a plain C loop in the same run
// (-O2 -march=native, output kept from run to run). Both sides sum the whole result, so neither
// can skip any of it. Reference: within 1.3× of the loop for + - × of integers and reals, 2× for
// the rest. A+, when on PATH, beside the integer sum and product.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../common/aplus.h"
#include "../common/benchws.h"
#include "layout.h"

using namespace kalo;
using kbench::Best;

namespace {

constexpr size_t kN = 10000000;

std::vector<int32_t> gIa, gIb;
std::vector<double> gFa, gFb;

void Bind(kbench::Workspace& ws, const char* name, int type, bool second) {
  uint8_t* b = AllocArray(ws.pm, int64_t(kN), 1, type);
  uint8_t* d = Blk(b)->data();
  if (type == XI) memcpy(d, (second ? gIb : gIa).data(), 4 * kN);
  else memcpy(d, (second ? gFb : gFa).data(), 8 * kN);
  ws.Bind(name, Owner(b));
}

const kbench::Layout kLayout{28, true, "APL", "C loop", 8, 2, "   ", kbench::TargetTimes};

kbench::Aplus gAplus;

// stmt makes C and sums it into S.
void Line(kbench::Workspace& ws, const char* what, const char* stmt, double loop, double target, int aplusCase = -1) {
  for (int k = 0; k < 12; ++k) ws.Run(stmt);
  double apl = Best([&] { ws.Run(stmt); }, 9);
  kbench::Beside(kLayout, what, apl, loop, target);
  if (aplusCase >= 0) gAplus.Print(aplusCase, apl);
}

}  // namespace

int main() {
  // A+ integers of the same ranges (no product beyond 32 bits while making them); the products' factors below 2^15 as
  // below.
  int aSum = gAplus.Case(
      "A := (1000003 | 7919 * 100000 | iota 10000000) - 500000\n"
      "B := (999983 | 10477 * 100000 | iota 10000000) - 400000",
      "A + B", 5);
  int aProduct = gAplus.Case(
      "A := B := 0\nP := 32768 | 7919 * 32768 | iota 10000000\n"
      "Q := 32768 | 3 + 7927 * 32768 | iota 10000000",
      "P * Q", 5);
  gAplus.Run();
  kbench::Workspace ws("800m");
  if (!ws.pm) return 1;
  gIa.resize(kN);
  gIb.resize(kN);
  gFa.resize(kN);
  gFb.resize(kN);
  for (size_t i = 0; i < kN; ++i) {
    const int64_t s = int64_t(i);
    gIa[i] = int32_t((s * 7919) % 1000003 - 500000);
    gIb[i] = int32_t((s * 104729) % 999983 - 400000);
    gFa[i] = gIa[i] / 7.0;
    gFb[i] = gIb[i] / 3.0;
  }
  Bind(ws, "A", XI, false);
  Bind(ws, "B", XI, true);
  Bind(ws, "F", XF, false);
  Bind(ws, "G", XF, true);
  volatile int64_t sink = 0;
  // The loops write into result buffers whose pages are already in memory; the interpreter's
  // statements are repeated first so that the workspace pages it cycles through are too (the
  // first touch of fresh pages is costly here and belongs to neither side). The loops check
  // nothing for overflow. Each loop then sums its result, as +/ does on the APL side.
  std::unique_ptr<int32_t[]> zi(new int32_t[kN]());
  std::unique_ptr<double[]> zf(new double[kN]());
  std::unique_ptr<uint8_t[]> zb(new uint8_t[kN / 8]());
  auto sumI = [&] {
    int64_t s = 0;
    for (size_t i = 0; i < kN; ++i) s += zi[i];
    sink = s;
  };
  auto sumF = [&] {
    double s = 0;
    for (size_t i = 0; i < kN; ++i) s += zf[i];
    sink = int64_t(s);
  };
  auto packed = [&](auto less) {
    for (size_t i = 0; i < kN; i += 8) {
      uint8_t b = 0;
      for (size_t k = 0; k < 8; ++k) b = uint8_t(b << 1 | less(i + k));
      zb[i / 8] = b;
    }
    int64_t s = 0;
    for (size_t i = 0; i < kN / 8; ++i) s += __builtin_popcount(zb[i]);
    sink = s;
  };
  auto ints = [&](const std::vector<int32_t>& x, const std::vector<int32_t>& y, auto op) {
    return Best([&] {
      const int32_t* __restrict a = x.data();
      const int32_t* __restrict b = y.data();
      int32_t* __restrict z = zi.get();
      for (size_t i = 0; i < kN; ++i) z[i] = op(a[i], b[i]);
      sumI();
    });
  };
  auto reals = [&](auto op) {
    return Best([&] {
      const double* __restrict a = gFa.data();
      const double* __restrict b = gFb.data();
      double* __restrict z = zf.get();
      for (size_t i = 0; i < kN; ++i) z[i] = op(a[i], b[i]);
      sumF();
    });
  };
  Line(ws, "A+B  10^7 integers", "S←+/C←A+B", ints(gIa, gIb, [](int32_t x, int32_t y) { return x + y; }), 1.3, aSum);
  Line(ws, "A-B  10^7 integers", "S←+/C←A-B", ints(gIa, gIb, [](int32_t x, int32_t y) { return x - y; }), 1.3);
  double lm = Best([&] {
    for (size_t i = 0; i < kN; ++i) zf[i] = double(gIa[i]) * gIb[i];
    sumF();
  });
  Line(ws, "A×B  10^7 integers (to real)", "S←+/C←A×B", lm, 1.3);
  // Products that fit: both factors below 2^15 in size, then factors up to 46,336 (whose square
  // still fits in 32 bits).
  {
    std::vector<int32_t> p(kN), q(kN);
    for (size_t i = 0; i < kN; ++i) {
      p[i] = ((gIa[i] % 32768) + 32768) % 32768;
      q[i] = ((gIb[i] % 32768) + 32768) % 32768;
    }
    ws.Run("P←32768|A");
    ws.Run("Q←32768|B");
    Line(ws, "P×Q  10^7 integers that fit", "S←+/C←P×Q", ints(p, q, [](int32_t x, int32_t y) { return x * y; }), 1.3,
         aProduct);
    for (size_t i = 0; i < kN; ++i) {
      p[i] = gIa[i] % 46337;
      q[i] = gIb[i] % 46337;
    }
    ws.Run("P←(×A)×46337||A ⋄ Q←(×B)×46337||B");
    Line(ws, "P×Q  factors up to 46,336", "S←+/C←P×Q", ints(p, q, [](int32_t x, int32_t y) { return x * y; }), 1.3);
    ws.Run("P←Q←0");
  }
  Line(ws, "F+G  10^7 reals", "S←+/C←F+G", reals([](double x, double y) { return x + y; }), 1.3);
  Line(ws, "F-G  10^7 reals", "S←+/C←F-G", reals([](double x, double y) { return x - y; }), 1.3);
  Line(ws, "F×G  10^7 reals", "S←+/C←F×G", reals([](double x, double y) { return x * y; }), 1.3);
  double lb = Best([&] { packed([&](size_t i) { return gIa[i] < gIb[i]; }); });
  Line(ws, "A<B  10^7 integers", "S←+/C←A<B", lb, 2);
  // The same work for reals includes the comparison tolerance (⎕CT 1E¯13).
  lb = Best([&] {
    packed([&](size_t i) {
      double x = gFa[i], y = gFb[i];
      bool eq = x == y || ((x < 0) == (y < 0) && std::fabs(x - y) <= 1e-13 * std::max(std::fabs(x), std::fabs(y)));
      return x < y && !eq;
    });
  });
  Line(ws, "F<G  10^7 reals (tolerant)", "S←+/C←F<G", lb, 2);
  return 0;
}
