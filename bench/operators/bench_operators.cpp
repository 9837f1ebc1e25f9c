// Operators on large arguments against plain C++ loops doing the same work, in one run: each line
// prints the APL time, the loop's time, their ratio and the target ratio. Loops that produce an
// array allocate it anew each time, as the primitive does.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codepage.h"
#include "instance.h"
#include "names.h"
#include "objects.h"
#include "symtab.h"
#include "syntax.h"

using namespace kalo;

namespace {

PMR* gPm;
volatile double gSink;

double Seconds(const std::function<void()>& f) {
  double best = 1e30;
  for (int k = 0; k < 3; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

int32_t Entry(const char* name) {
  gPm->scanlen = int32_t(strlen(name));
  return ScanToken(gPm, reinterpret_cast<const uint8_t*>(name));
}

// Binds a new array to a name (the name is first made a variable by APL).
bool Apl(const std::string& utf8);
void Bind(const char* name, uint8_t* block) {
  int32_t ri = Owner(block);
  Apl(std::string(name) + "←0");
  int32_t e = Entry(name);
  int32_t old = *W32(gPm->AST, e);
  BindName(gPm, e, ri);
  RiDrop(gPm, old);
  RiDrop(gPm, ri);
}

// Runs an APL line (UTF-8); false when it failed.
bool Apl(const std::string& utf8) {
  std::string c1 = Utf8ToC1(utf8);
  try {
    ExecuteText(gPm, reinterpret_cast<const uint8_t*>(c1.data()), int32_t(c1.size()));
  } catch (const AplSignal&) {
    return false;
  }
  return true;
}

// The label padded to 28 columns (characters, not bytes).
std::string Label(const char* what) {
  std::string s = what;
  int cols = 0;
  for (unsigned char ch : s) cols += (ch & 0xC0) != 0x80;
  if (cols < 28) s.append(size_t(28 - cols), ' ');
  return s;
}

void Report(const char* what, const std::string& line, double target, const std::function<void()>& ref) {
  bool ok = true;
  double apl = Seconds([&] { ok &= Apl(line); });
  double c = Seconds(ref);
  if (!ok) {
    printf("%s failed (error %d%s)\n", Label(what).c_str(), gPm->errnum,
           gPm->errnum == 38 ? ": a primitive it needs is not built yet" : "");
    return;
  }
  double ratio = apl / c;
  printf("%s %9.2f ms  C++ %9.2f ms  ratio %5.2f  target %.0fx  %s\n", Label(what).c_str(), apl * 1e3, c * 1e3, ratio, target,
         ratio <= target ? "ok" : "SLOW");
  Apl("Z←0");
}

}  // namespace

int main() {
  char ns[32];
  snprintf(ns, sizeof ns, "bench%d", int(getpid()));
  setenv("KALO_SVP_NAMESPACE", ns, 1);
  static char a0[] = "bench", a1[] = "-ws", a2[] = "1000m";
  static char* argv[] = {a0, a1, a2, nullptr};
  gPm = kaloinit(3, argv);
  if (!gPm) return 1;
  const int n7 = 10000000;
  std::vector<int32_t> iv(n7);
  std::vector<double> rv(n7);
  for (int i = 0; i < n7; ++i) {
    iv[size_t(i)] = int32_t((int64_t(i) * 7919) % 100000 - 50000);
    rv[size_t(i)] = iv[size_t(i)] / 7.0;
  }
  {
    uint8_t* b = AllocArray(gPm, n7, 1, XI);
    memcpy(Blk(b)->data(), iv.data(), 4 * size_t(n7));
    Bind("I", b);
    b = AllocArray(gPm, n7, 1, XF);
    memcpy(Blk(b)->data(), rv.data(), 8 * size_t(n7));
    Bind("R", b);
  }
  Report("+/ 1e7 integers", "Z←+/I", 2, [&] {
    int64_t s = 0;
    for (int32_t v : iv) s += v;
    gSink = double(s);
  });
  Report("⌈/ 1e7 integers", "Z←⌈/I", 2, [&] {
    int32_t m = iv[0];
    for (int32_t v : iv) m = v > m ? v : m;
    gSink = m;
  });
  Report("+/ 1e7 reals", "Z←+/R", 2, [&] {
    double s = 0;
    for (double v : rv) s += v;
    gSink = s;
  });
  Report("⌈/ 1e7 reals", "Z←⌈/R", 2, [&] {
    double m = rv[0];
    for (double v : rv) m = v > m ? v : m;
    gSink = m;
  });
  Report("+\\ 1e7 integers", "Z←+\\I", 2, [&] {
    std::vector<int32_t> out(n7);  // a new result, as the primitive makes
    int64_t s = 0;
    for (int i = 0; i < n7; ++i) out[size_t(i)] = int32_t(s += iv[size_t(i)]);
    gSink = out[size_t(n7 - 1)];
  });
  iv.clear();
  iv.shrink_to_fit();
  rv.clear();
  rv.shrink_to_fit();
  Apl("I←R←0");
  {
    const int k = 3000;
    uint8_t* b = AllocArray(gPm, k, 1, XI);
    std::vector<int32_t> a(k);
    for (int i = 0; i < k; ++i) a[size_t(i)] = i + 1;
    memcpy(Blk(b)->data(), a.data(), 4 * size_t(k));
    Bind("V", b);
    Report("∘.× of two 3000-vectors", "Z←V∘.×V", 2, [&] {
      std::vector<int32_t> o(size_t(k) * k);
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) o[size_t(i) * k + j] = a[size_t(i)] * a[size_t(j)];
      gSink = o[size_t(k) * k - 1];
    });
  }
  {
    const int k = 500;
    std::vector<double> a(size_t(k) * k), bm(size_t(k) * k);
    for (int i = 0; i < k * k; ++i) {
      a[size_t(i)] = (i % 97) / 3.0;
      bm[size_t(i)] = (i % 89) / 7.0;
    }
    uint8_t* b = AllocArray(gPm, k * k, 2, XF);
    Blk(b)->dims()[0] = Blk(b)->dims()[1] = k;
    memcpy(Blk(b)->data(), a.data(), 8 * a.size());
    Bind("A", b);
    b = AllocArray(gPm, k * k, 2, XF);
    Blk(b)->dims()[0] = Blk(b)->dims()[1] = k;
    memcpy(Blk(b)->data(), bm.data(), 8 * bm.size());
    Bind("B", b);
    Report("500×500 real +.×", "Z←A+.×B", 2, [&] {
      std::vector<double> c(size_t(k) * k, 0.0);
      for (int i = 0; i < k; ++i)
        for (int l = 0; l < k; ++l) {
          double x = a[size_t(i) * k + l];
          const double* br = bm.data() + size_t(l) * k;
          double* cr = c.data() + size_t(i) * k;
          for (int j = 0; j < k; ++j) cr[j] += x * br[j];
        }
      gSink = c[0];
    });
    Apl("A←B←0");
  }
  {
    const int64_t n8 = 100000000;
    uint8_t* b = AllocArray(gPm, n8, 1, XB);
    memset(Blk(b)->data(), 0, size_t(n8 / 8));
    std::vector<uint8_t> bits(size_t(n8 / 8), 0);
    Bind("Q", b);
    Report("∨/ 1e8 Booleans", "Z←∨/Q", 2, [&] {
      uint8_t acc = 0;
      for (uint8_t v : bits) acc |= v;
      gSink = acc;
    });
    Apl("Q←0");
  }
  {
    const int n5 = 100000;
    uint8_t* b = AllocArray(gPm, n5, 1, XPTR);
    int32_t nr = Owner(b);
    std::vector<std::vector<int32_t>> items(n5);
    for (int i = 0; i < n5; ++i) {
      int len = 1 + i % 5;
      uint8_t* it = AllocArray(gPm, len, 1, XI);
      for (int j = 0; j < len; ++j) {
        int32_t v = i + j;
        memcpy(Blk(it)->data() + 4 * j, &v, 4);
        items[size_t(i)].push_back(v);
      }
      *W32(Blk(RiAddr(gPm, nr))->data(), 4 * i) = Owner(it);
    }
    Bind("N", RiAddr(gPm, nr));
    Report("⍴¨ 1e5 small vectors", "Z←⍴¨N", 5, [&] {
      std::vector<std::vector<int32_t>> shapes(items.size());
      for (size_t i = 0; i < items.size(); ++i) shapes[i] = {int32_t(items[i].size())};
      gSink = shapes.back()[0];
    });
  }
  kaloterm(gPm, 0);
  return 0;
}
