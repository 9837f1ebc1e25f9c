// Operators on large arguments against plain C++ loops doing the same work, in one run: each line
// prints the APL time, the loop's time, their ratio and the target ratio. Loops that produce an
// array allocate it anew each time, as the primitive does. A+, when on PATH, does the cases it can
// express on data of the same size and kind.
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../common/aplus.h"
#include "../common/benchws.h"
#include "layout.h"
#include "pmr.h"
#include "errorstate.h"
#include "refs.h"

using namespace kalo;

namespace {

kbench::Workspace* gWs;
kbench::Aplus gAplus;
volatile double gSink;

void Bind(const char* name, uint8_t* block) { gWs->Bind(name, Owner(block)); }

// Runs an APL line (UTF-8); false when it failed.
bool Apl(const std::string& utf8) { return gWs->Run(utf8) == 0; }

const kbench::Layout kLayout{28, false, "", "C++", 9, 2, "  ", kbench::TargetTimes};

// The APL time (0 when the line failed). A figure of a millisecond or less is the best of more
// runs: on a loaded machine three are often all disturbed.
double Report(const char* what, const std::string& line, double target, const std::function<void()>& ref,
              int aplusCase = -1, int reps = 3) {
  bool ok = true;
  double apl = kbench::Best([&] { ok &= Apl(line); }, reps);
  double c = kbench::Best(ref, reps);
  if (!ok) {
    printf("%s failed (error %d%s)\n", kbench::Padded(what, 28, false).c_str(), gWs->pm->err->errnum,
           gWs->pm->err->errnum == 38 ? ": a primitive it needs is not built yet" : "");
    return 0;
  }
  kbench::Beside(kLayout, what, apl, c, target);
  if (aplusCase >= 0) gAplus.Print(aplusCase, apl);
  Apl("Z←0");
  return apl;
}

// A figure beside CBQN's for the same work (a fixed number, in milliseconds).
void BesideCbqn(const char* what, double apl, double cbqnMs) {
  const kbench::Layout cbqn{28, false, "", "CBQN", 9, 2, "  ", kbench::TargetTimes};
  if (apl > 0) kbench::Beside(cbqn, what, apl, cbqnMs * 1e-3, 2);
}

}  // namespace

int main() {
  // The same data as below where it matters: its size, its kind, the lengths of the items.
  int aSum = gAplus.Case("I := (100000 | 7919 * 100000 | iota 10000000) - 50000", "+/ I");
  int aOuter = gAplus.Case("I := 0\nV := 1 + iota 3000", "V *. V");
  int aShapes = gAplus.Case("V := 0\nmk{i}: i + iota 1 + 5 | i\nN := mk each iota 100000", "rho each N");
  int aDefEach = gAplus.Case("f{x}: +/ x", "f each N");
  int aDerEach = gAplus.Case("", "+\\ each N");
  int aSums = gAplus.Case("N := 0\nM := mk each iota 1000000", "+/ each M");
  gAplus.Run();
  kbench::Workspace ws("1000m");
  if (!ws.pm) return 1;
  gWs = &ws;
  PMR* pm = ws.pm;
  const int n7 = 10000000;
  std::vector<int32_t> iv(n7);
  std::vector<double> rv(n7);
  for (int i = 0; i < n7; ++i) {
    iv[size_t(i)] = int32_t((int64_t(i) * 7919) % 100000 - 50000);
    rv[size_t(i)] = iv[size_t(i)] / 7.0;
  }
  {
    uint8_t* b = AllocArray(pm, n7, 1, XI);
    memcpy(Blk(b)->data(), iv.data(), 4 * size_t(n7));
    Bind("I", b);
    b = AllocArray(pm, n7, 1, XF);
    memcpy(Blk(b)->data(), rv.data(), 8 * size_t(n7));
    Bind("R", b);
  }
  Report(
      "+/ 1e7 integers", "Z←+/I", 2,
      [&] {
        int64_t s = 0;
        for (int32_t v : iv) s += v;
        gSink = double(s);
      },
      aSum);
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
  {
    // Complex data: the running sum written into output kept from run to run.
    const int n6 = 1000000;
    uint8_t* b = AllocArray(pm, n6, 1, XMX);
    memcpy(Blk(b)->data(), rv.data(), 16 * size_t(n6));
    Bind("C", b);
    std::vector<double> out(2 * size_t(n6));
    Report("+\\ 1e6 complex", "Z←+\\C", 2, [&] {
      double re = 0, im = 0;
      for (size_t i = 0; i < size_t(n6); ++i) {
        out[2 * i] = re += rv[2 * i];
        out[2 * i + 1] = im += rv[2 * i + 1];
      }
      gSink = out[2 * size_t(n6) - 2] + out[2 * size_t(n6) - 1];
    });
    // A comparison scan: each item the Boolean of its last pair, mapped through what the items
    // before make of 0 and of 1 (a map of {0,1} as two bits, bit v the image of v).
    std::vector<uint8_t> bits(static_cast<size_t>(n6));
    Report("=\\ 1e6 complex", "Z←=\\C", 4, [&] {
      int c = 2;
      for (size_t i = 1; i < size_t(n6); ++i) {
        double lr = rv[2 * i - 2], li = rv[2 * i - 1], rr = rv[2 * i], ri = rv[2 * i + 1];
        int v = lr == rr && li == ri;
        bits[i] = uint8_t((c >> v) & 1);
        int m = int(lr == 0 && li == 0) | (int(lr == 1 && li == 0) << 1);
        c = ((c >> (m & 1)) & 1) | (((c >> (m >> 1)) & 1) << 1);
      }
      gSink = bits[size_t(n6) - 1];
    });
    Apl("C←0");
    // The same scan on characters beside numbers, the loop's items as a plain C program would
    // hold them. The workspace's are scalars of their own, each found through its reference, and
    // the result holds a reference for each of its items: hence the wider target.
    struct Item {
      bool chr;
      uint32_t code;
      double v;
    };
    const Item pattern[] = {{true, 'a', 0}, {false, 0, 1},   {false, 0, 0}, {false, 0, 1}, {true, 'b', 0},
                            {false, 0, 0},  {false, 0, 1.5}, {false, 0, 1}, {false, 0, 0}};
    std::vector<Item> items(static_cast<size_t>(n6));
    for (size_t i = 0; i < items.size(); ++i) items[i] = pattern[i % 9];
    Apl("M←1E6⍴'a' 1 0 1 'b' 0 1.5 1 0");
    Report("=\\ 1e6 mixed", "Z←=\\M", 12, [&] {
      auto same = [](const Item& l, const Item& r) {
        return l.chr == r.chr && (l.chr ? l.code == r.code : l.v == r.v);
      };
      int c = 2;
      for (size_t i = 1; i < items.size(); ++i) {
        const Item& l = items[i - 1];
        bits[i] = uint8_t((c >> int(same(l, items[i]))) & 1);
        int m = int(!l.chr && l.v == 0) | (int(!l.chr && l.v == 1) << 1);
        c = ((c >> (m & 1)) & 1) | (((c >> (m >> 1)) & 1) << 1);
      }
      gSink = bits[items.size() - 1];
    });
    Apl("M←0");
    // < scan of nested items: 2-vectors with simple scalars between them. The loop holds every
    // item as two reals (a scalar spread over both, as the scalar function would pair it) and keeps
    // a map of {0,1} for each leaf; the result is a new 2-vector per item, as the primitive makes.
    // The workspace applies a few scalar functions to each nested item: hence the wider target.
    const int n5 = 100000;
    const double nestedPattern[][2] = {{1, 2}, {2, 1}, {1, 1}, {0, 1}, {0.5, 0.5}, {1, 1}};
    std::vector<std::array<double, 2>> pairs(static_cast<size_t>(n5));
    for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = {nestedPattern[i % 6][0], nestedPattern[i % 6][1]};
    Apl("N←1E5⍴(1 2)(2 1) 1 (0 1) 0.5 (1 1)");
    Report("<\\ 1e5 nested", "Z←<\\N", 20, [&] {
      std::vector<std::vector<uint8_t>> made(pairs.size());
      made[0] = {1, 2};
      int c[2] = {2, 2};
      for (size_t i = 1; i < pairs.size(); ++i) {
        made[i].resize(2);
        for (int j = 0; j < 2; ++j) {
          double l = pairs[i - 1][size_t(j)];
          int v = l < pairs[i][size_t(j)];
          made[i][size_t(j)] = uint8_t((c[j] >> v) & 1);
          int m = int(l < 0) | (int(l < 1) << 1);
          c[j] = ((c[j] >> (m & 1)) & 1) | (((c[j] >> (m >> 1)) & 1) << 1);
        }
      }
      gSink = made.back()[1];
    });
    Apl("N←0");
  }
  iv.clear();
  iv.shrink_to_fit();
  rv.clear();
  rv.shrink_to_fit();
  Apl("I←R←0");
  {
    // Both as the issue's peers ran them: the result written into output kept from run to run,
    // and summed so that all of it is made. V is stored integers, P the same values as ⍳ makes
    // them (an arithmetic progression).
    const int k = 3000;
    uint8_t* b = AllocArray(pm, k, 1, XI);
    std::vector<int32_t> a(k);
    for (int i = 0; i < k; ++i) a[size_t(i)] = i + 1;
    memcpy(Blk(b)->data(), a.data(), 4 * size_t(k));
    Bind("V", b);
    Apl("P←1+⍳3000");
    std::vector<int32_t> o(size_t(k) * k);
    auto outer = [&] {
      for (int i = 0; i < k; ++i) {
        int32_t x = a[size_t(i)];
        int32_t* row = o.data() + size_t(i) * k;
        for (int j = 0; j < k; ++j) row[j] = x * a[size_t(j)];
      }
      int64_t s = 0;
      for (int32_t v : o) s += v;
      gSink = double(s);
    };
    Report("∘.× of two 3000-vectors", "S←+/+/Z←V∘.×V", 1.3, outer, aOuter);
    Report("∘.× of 1+⍳3000 (progression)", "S←+/+/Z←P∘.×P", 1.3, outer);
    // The other scalar functions a row at a time: W is V reversed and shifted so that the
    // comparisons and the maximum are not all one way.
    std::vector<int32_t> w(k);
    for (int i = 0; i < k; ++i) w[size_t(i)] = 1500 - i;
    Apl("W←1500-⍳3000");
    auto outerOf = [&](auto op) {
      return [&, op] {
        for (int i = 0; i < k; ++i) {
          int32_t x = a[size_t(i)];
          int32_t* row = o.data() + size_t(i) * k;
          for (int j = 0; j < k; ++j) row[j] = op(x, w[size_t(j)]);
        }
        int64_t s = 0;
        for (int32_t v : o) s += v;
        gSink = double(s);
      };
    };
    Report("V∘.+W (3000 × 3000 integers)", "S←+/+/Z←V∘.+W", 1.3, outerOf([](int32_t x, int32_t y) { return x + y; }));
    Report("V∘.⌈W", "S←+/+/Z←V∘.⌈W", 1.3, outerOf([](int32_t x, int32_t y) { return x > y ? x : y; }));
    // Comparisons write packed bits on both sides (3000 columns: every row starts a byte).
    std::vector<uint8_t> bits(size_t(k) * k / 8);
    auto outerBits = [&](auto op) {
      return [&, op] {
        for (int i = 0; i < k; ++i) {
          int32_t x = a[size_t(i)];
          uint8_t* row = bits.data() + size_t(i) * k / 8;
          for (int j = 0; j < k; j += 8) {
            uint8_t byte = 0;
            for (int t = 0; t < 8; ++t) byte = uint8_t(byte << 1 | op(x, w[size_t(j) + size_t(t)]));
            row[j / 8] = byte;
          }
        }
        int64_t s = 0;
        for (uint8_t v : bits) s += __builtin_popcount(v);
        gSink = double(s);
      };
    };
    Report("V∘.<W", "S←+/+/Z←V∘.<W", 1.3, outerBits([](int32_t x, int32_t y) { return x < y; }));
    Report("V∘.=W", "S←+/+/Z←V∘.=W", 1.3, outerBits([](int32_t x, int32_t y) { return x == y; }));
    Apl("P←W←0");
  }
  {
    const int k = 500;
    std::vector<double> a(size_t(k) * k), bm(size_t(k) * k);
    for (int i = 0; i < k * k; ++i) {
      a[size_t(i)] = (i % 97) / 3.0;
      bm[size_t(i)] = (i % 89) / 7.0;
    }
    uint8_t* b = AllocArray(pm, k * k, 2, XF);
    Blk(b)->dims()[0] = Blk(b)->dims()[1] = k;
    memcpy(Blk(b)->data(), a.data(), 8 * a.size());
    Bind("A", b);
    b = AllocArray(pm, k * k, 2, XF);
    Blk(b)->dims()[0] = Blk(b)->dims()[1] = k;
    memcpy(Blk(b)->data(), bm.data(), 8 * bm.size());
    Bind("B", b);
    Report("500×500 real +.×", "Z←A+.×B", 2, [&] {
      std::vector<double> c(size_t(k) * k, 0.0);
      for (int i = 0; i < k; ++i)
        for (int l = 0; l < k; ++l) {
          double x = a[size_t(i) * k + size_t(l)];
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
    uint8_t* b = AllocArray(pm, n8, 1, XB);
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
  double shapes5 = 0, shapes6 = 0;
  {
    const int n5 = 100000;
    uint8_t* b = AllocArray(pm, n5, 1, XPTR);
    int32_t nr = Owner(b);
    std::vector<std::vector<int32_t>> items(n5);
    for (int i = 0; i < n5; ++i) {
      int len = 1 + i % 5;
      uint8_t* it = AllocArray(pm, len, 1, XI);
      for (int j = 0; j < len; ++j) {
        int32_t v = i + j;
        memcpy(Blk(it)->data() + 4 * j, &v, 4);
        items[size_t(i)].push_back(v);
      }
      *W32(Blk(RiAddr(pm, nr))->data(), 4 * i) = Owner(it);
    }
    Bind("N", RiAddr(pm, nr));
    shapes5 = Report(
        "⍴¨ 1e5 small vectors", "Z←⍴¨N", 5,
        [&] {
          std::vector<std::vector<int32_t>> shapes(items.size());
          for (size_t i = 0; i < items.size(); ++i) shapes[i] = {int32_t(items[i].size())};
          gSink = shapes.back()[0];
        },
        aShapes, 20);
    // An operand that runs lines: one call of a defined function, or of a derived function, per
    // item, each with its own frame.
    Apl("Z←⎕FX 'Z←F X' 'Z←+/X'");
    Report(
        "F¨ 1e5 small vectors", "Z←F¨N", 20,
        [&] {
          std::vector<std::vector<int64_t>> sums(items.size());  // one new item per item, as F¨ makes
          for (size_t i = 0; i < items.size(); ++i) {
            int64_t t = 0;
            for (int32_t v : items[i]) t += v;
            sums[i] = {t};
          }
          gSink = double(sums.back()[0]);
        },
        aDefEach);
    Report(
        "(+\\)¨ 1e5 small vectors", "Z←(+\\)¨N", 20,
        [&] {
          std::vector<std::vector<int32_t>> scans(items.size());
          for (size_t i = 0; i < items.size(); ++i) {
            scans[i] = items[i];
            for (size_t j = 1; j < scans[i].size(); ++j) scans[i][j] += scans[i][j - 1];
          }
          gSink = scans.back()[0];
        },
        aDerEach);
  }
  {
    // Each over a million small vectors: one result item per item, so the reference table grows
    // to a million entries on the way.
    const int n6 = 1000000;
    uint8_t* b = AllocArray(pm, n6, 1, XPTR);
    int32_t nr = Owner(b);
    std::vector<std::vector<int32_t>> items(n6);
    for (int i = 0; i < n6; ++i) {
      int len = 1 + i % 5;
      uint8_t* it = AllocArray(pm, len, 1, XI);
      for (int j = 0; j < len; ++j) {
        int32_t v = i + j;
        memcpy(Blk(it)->data() + 4 * j, &v, 4);
        items[size_t(i)].push_back(v);
      }
      *W32(Blk(RiAddr(pm, nr))->data(), 4 * i) = Owner(it);
    }
    Bind("M", RiAddr(pm, nr));
    Report(
        "+/¨ 1e6 small vectors", "Z←+/¨M", 3,
        [&] {
          std::vector<int64_t> sums(items.size());
          for (size_t i = 0; i < items.size(); ++i) {
            int64_t t = 0;
            for (int32_t v : items[i]) t += v;
            sums[i] = t;
          }
          gSink = double(sums.back());
        },
        aSums);
    shapes6 = Report("⍴¨ 1e6 small vectors", "Z←⍴¨M", 5, [&] {
      std::vector<std::vector<int32_t>> shapes(items.size());
      for (size_t i = 0; i < items.size(); ++i) shapes[i] = {int32_t(items[i].size())};
      gSink = shapes.back()[0];
    });
    Apl("M←0");
  }
  {
    // Catenate scan of small vectors: each prefix a new vector of every item so far, as the
    // loop makes it. The result alone holds n(n+1) integers: the work can be no less than that.
    const int n3 = 4000;
    Apl("N←" + std::to_string(n3) + "⍴(1 2)(3 4)");
    std::vector<std::array<int32_t, 2>> items(n3);
    for (size_t i = 0; i < items.size(); ++i)
      items[i] = i % 2 ? std::array<int32_t, 2>{3, 4} : std::array<int32_t, 2>{1, 2};
    Report(",\\ 4e3 2-vectors", "Z←,\\N", 3, [&] {
      std::vector<std::vector<int32_t>> prefixes(items.size());
      prefixes[0].assign(items[0].begin(), items[0].end());
      for (size_t i = 1; i < items.size(); ++i) {
        prefixes[i].reserve(2 * (i + 1));
        prefixes[i] = prefixes[i - 1];
        prefixes[i].insert(prefixes[i].end(), items[i].begin(), items[i].end());
      }
      gSink = prefixes.back().back();
    });
    Apl("N←0");
  }
  {
    Apl("Z←0 ⋄ N5←(1+5|⍳100000)⍴¨⊂⍳5");
    std::vector<std::vector<int32_t>> items(100000);
    for (int i = 0; i < 100000; ++i)
      for (int j = 0; j < 1 + (i + 1) % 5; ++j) items[size_t(i)].push_back(j + 1);
    std::vector<int64_t> sums(items.size());
    double sums5 = Report(
        "+/¨ 1e5 small vectors", "Z←+/¨N5", 3,
        [&] {
          for (size_t i = 0; i < items.size(); ++i) {
            int64_t t = 0;
            for (int32_t v : items[i]) t += v;
            sums[i] = t;
          }
          gSink = double(sums.back());
        },
        -1, 50);
    // The issue's peers: CBQN's figures for the same work, fixed.
    BesideCbqn("+/¨ 1e5 small vectors", sums5, 0.19);
    BesideCbqn("⍴¨ 1e5 small vectors", shapes5, 1.05);
    BesideCbqn("⍴¨ 1e6 small vectors", shapes6, 14);
  }
  return 0;
}
