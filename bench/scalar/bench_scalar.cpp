// Dyadic scalar functions on 10^7 elements through the interpreter (a whole APL statement,
// assignment included), each beside the same work done by a plain C++ loop in the same run.
// Reference: within 2× of the loop.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

#include "codepage.h"
#include "instance.h"
#include "objects.h"
#include "symtab.h"
#include "syntax.h"
#include "tokenizer.h"

using namespace kalo;

namespace {

constexpr int64_t kN = 10000000;
constexpr int kRepeats = 5;

std::vector<int32_t> gIa, gIb;
std::vector<double> gFa, gFb;

void Bind(PMR* pm, const char* name, int type, bool second) {
  std::string set = Utf8ToC1(std::string(name) + "←0");
  ExecuteText(pm, reinterpret_cast<const uint8_t*>(set.data()), int32_t(set.size()));
  uint8_t* b = AllocArray(pm, kN, 1, type);
  uint8_t* d = Blk(b)->data();
  if (type == XI) memcpy(d, (second ? gIb : gIa).data(), 4 * kN);
  else memcpy(d, (second ? gFb : gFa).data(), 8 * kN);
  pm->scanlen = int32_t(strlen(name));
  int32_t entry = ScanToken(pm, reinterpret_cast<const uint8_t*>(name));
  int32_t old = *W32(pm->AST, entry);
  *W32(pm->AST, entry) = Owner(b);
  RiDrop(pm, old);
}

template <class F>
double Best(F f) {
  double best = 1e9;
  for (int k = 0; k < kRepeats; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void Line(PMR* pm, const char* what, const char* stmt, double loop) {
  std::string c1 = Utf8ToC1(stmt);
  for (int k = 0; k < 12; ++k) ExecuteText(pm, reinterpret_cast<const uint8_t*>(c1.data()), int32_t(c1.size()));
  double apl = Best([&] { ExecuteText(pm, reinterpret_cast<const uint8_t*>(c1.data()), int32_t(c1.size())); });
  printf("%-28s APL %8.2f ms   C++ loop %8.2f ms   ratio %5.2f   (reference: within 2x)\n", what, apl * 1e3,
         loop * 1e3, apl / loop);
}

}  // namespace

int main() {
  char ns[32];
  snprintf(ns, sizeof ns, "bench%d", int(getpid()));
  setenv("KALO_SVP_NAMESPACE", ns, 1);
  static char a0[] = "bench", a1[] = "-ws", a2[] = "800m";
  static char* argv[] = {a0, a1, a2, nullptr};
  PMR* pm = kaloinit(3, argv);
  if (!pm) return 1;
  gIa.resize(kN);
  gIb.resize(kN);
  gFa.resize(kN);
  gFb.resize(kN);
  for (int64_t i = 0; i < kN; ++i) {
    gIa[i] = int32_t((i * 7919) % 1000003 - 500000);
    gIb[i] = int32_t((i * 104729) % 999983 - 400000);
    gFa[i] = gIa[i] / 7.0;
    gFb[i] = gIb[i] / 3.0;
  }
  Bind(pm, "A", XI, false);
  Bind(pm, "B", XI, true);
  Bind(pm, "F", XF, false);
  Bind(pm, "G", XF, true);
  volatile int32_t sink = 0;
  // The loops write into result buffers whose pages are already in memory; the interpreter's
  // statements are repeated first so that the workspace pages it cycles through are too (the
  // first touch of fresh pages is costly here and belongs to neither side). The loops check
  // nothing for overflow.
  std::unique_ptr<int32_t[]> zi(new int32_t[kN]());
  std::unique_ptr<double[]> zf(new double[kN]());
  std::unique_ptr<uint8_t[]> zb(new uint8_t[kN / 8]());
  auto packed = [&](auto less) {
    for (int64_t i = 0; i < kN; i += 8) {
      uint8_t b = 0;
      for (int k = 0; k < 8; ++k) b = uint8_t(b << 1 | less(i + k));
      zb[i / 8] = b;
    }
    sink = zb[kN / 16];
  };
  double li = Best([&] { for (int64_t i = 0; i < kN; ++i) zi[i] = gIa[i] + gIb[i]; sink = zi[kN / 2]; });
  Line(pm, "A+B  10^7 integers", "C←A+B", li);
  li = Best([&] { for (int64_t i = 0; i < kN; ++i) zi[i] = gIa[i] - gIb[i]; sink = zi[kN / 2]; });
  Line(pm, "A-B  10^7 integers", "C←A-B", li);
  double lm = Best([&] { for (int64_t i = 0; i < kN; ++i) zf[i] = double(gIa[i]) * gIb[i]; sink = int32_t(zf[kN / 2]); });
  Line(pm, "A×B  10^7 integers (to real)", "C←A×B", lm);
  double lf = Best([&] { for (int64_t i = 0; i < kN; ++i) zf[i] = gFa[i] + gFb[i]; sink = int32_t(zf[kN / 2]); });
  Line(pm, "F+G  10^7 reals", "C←F+G", lf);
  lf = Best([&] { for (int64_t i = 0; i < kN; ++i) zf[i] = gFa[i] - gFb[i]; sink = int32_t(zf[kN / 2]); });
  Line(pm, "F-G  10^7 reals", "C←F-G", lf);
  lf = Best([&] { for (int64_t i = 0; i < kN; ++i) zf[i] = gFa[i] * gFb[i]; sink = int32_t(zf[kN / 2]); });
  Line(pm, "F×G  10^7 reals", "C←F×G", lf);
  double lb = Best([&] { packed([&](int64_t i) { return gIa[i] < gIb[i]; }); });
  Line(pm, "A<B  10^7 integers", "C←A<B", lb);
  // The same work for reals includes the comparison tolerance (⎕CT 1E¯13).
  lb = Best([&] {
    packed([&](int64_t i) {
      double x = gFa[i], y = gFb[i];
      bool eq = x == y || ((x < 0) == (y < 0) && std::fabs(x - y) <= 1e-13 * std::max(std::fabs(x), std::fabs(y)));
      return x < y && !eq;
    });
  });
  Line(pm, "F<G  10^7 reals (tolerant)", "C←F<G", lb);
  kaloterm(pm, 0);
  std::string cmd = "rm -f /dev/shm/kalo." + std::to_string(getuid()) + "." + ns + ".*";
  return system(cmd.c_str()) == 0 ? 0 : 1;
}
