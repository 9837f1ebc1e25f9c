// Grades of long vectors of reals against a plain stable sort of the same numbers: every shape of
// data that decides how the keys split (spread, bunched, tied, tiny, huge, signed zeros) at
// lengths on both sides of where the long-vector path begins, both directions, both origins.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "aplsignal.h"
#include "arrayview.h"
#include "host.h"
#include "layout.h"
#include "pmr.h"
#include "refs.h"

namespace {

using namespace at;

// X becomes the real vector v, written straight into a fresh array.
void BindReals(PMR* pm, const std::vector<double>& v) {
  ASSERT_EQ(RunLine(pm, "X←0").msg, 0);
  uint8_t* b = AllocArray(pm, int64_t(v.size()), 1, XF);
  Blk(b)->dims()[0] = int32_t(v.size());
  memcpy(Blk(b)->data(), v.data(), 8 * v.size());
  int32_t e = EntryOf(pm, "X");
  int32_t old = *W32(pm->heap.AST, e);
  *W32(pm->heap.AST, e) = Owner(b);
  RiDrop(pm, old);
}

// The stable grade by plain comparison of the numbers (¯0 and 0 compare equal).
std::vector<int32_t> StableGrade(const std::vector<double>& v, bool down, int32_t io) {
  std::vector<int32_t> g(v.size());
  for (size_t i = 0; i < v.size(); ++i) g[i] = int32_t(i);
  std::stable_sort(g.begin(), g.end(), [&](int32_t a, int32_t b) {
    return down ? v[size_t(a)] > v[size_t(b)] : v[size_t(a)] < v[size_t(b)];
  });
  for (auto& x : g) x += io;
  return g;
}

// The first position where Z differs from want, or -1.
int64_t FirstDifference(PMR* pm, const std::vector<int32_t>& want) {
  ArrayView z(pm, ValueOf(pm, "Z"));
  if (z.rank != 1 || size_t(z.n) != want.size()) return 0;
  for (int64_t i = 0; i < z.n; ++i)
    if (z.integer(i) != want[size_t(i)]) return i;
  return -1;
}

TEST(Grade, LongRealsAgreeWithAStableSort) {
  using Gen = std::function<double(std::mt19937_64&, size_t)>;
  auto uniform = [](double lo, double hi) {
    return [=](std::mt19937_64& r, size_t) { return std::uniform_real_distribution<double>(lo, hi)(r); };
  };
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct {
    const char* what;
    Gen gen;
  } data[] = {
      {"spread over both signs", uniform(-1e6, 1e6)},
      {"positive only", uniform(0, 1)},
      {"every exponent, both signs",
       [](std::mt19937_64& r, size_t) { return std::ldexp(r() % 2 ? 1.5 : -1.25, int(r() % 2000) - 1000); }},
      {"a few values, many ties", [](std::mt19937_64& r, size_t) { return 0.5 * double(r() % 100) - 20; }},
      {"signed zeros among a few values",
       [](std::mt19937_64& r, size_t) {
         const double v[] = {0.0, -0.0, 0.5, -0.5, 0.0, -0.0, 1e-300};
         return v[r() % 7];
       }},
      {"denormals of both signs",
       [=](std::mt19937_64& r, size_t) { return tiny * double(r() % 5000) * (r() % 2 ? 1 : -1); }},
      {"the extremes and their neighbours",
       [](std::mt19937_64& r, size_t) {
         const double v[] = {DBL_MAX,  -DBL_MAX, std::nextafter(DBL_MAX, 0.0), std::nextafter(-DBL_MAX, 0.0), DBL_MIN,
                             -DBL_MIN, 1.0,      std::nextafter(1.0, 2.0)};
         return v[r() % 8];
       }},
      {"one dense cluster and a sparse rest",
       [](std::mt19937_64& r, size_t) {
         return r() % 10 ? 1 + 1e-12 * double(r() % 1000000) : std::uniform_real_distribution<double>(-1e9, 1e9)(r);
       }},
      {"neighbours differing in the last bit",
       [](std::mt19937_64& r, size_t) { return 3.0 + double(r() % 4096) * DBL_EPSILON; }},
      {"whole numbers as reals", [](std::mt19937_64& r, size_t) { return double(int32_t(r())) + 0.0; }},
      {"rising with ties, then falling",
       [](std::mt19937_64&, size_t i) { return i < 50000 ? std::floor(double(i) / 3) + 0.5 : 1e5 - double(i) + 0.25; }},
      {"one value", [](std::mt19937_64&, size_t) { return -2.5; }},
  };
  kt::Inst in("64m");
  std::mt19937_64 rng(7);
  for (const auto& d : data) {
    for (size_t n : {size_t(65535), size_t(65536), size_t(65537), size_t(150001)}) {
      std::vector<double> v(n);
      for (size_t i = 0; i < n; ++i) v[i] = d.gen(rng, i);
      BindReals(in.pm, v);
      for (int32_t io : {1, 0})
        for (bool down : {false, true}) {
          std::string line = "⎕IO←" + std::to_string(io) + (down ? " ⋄ Z←⍒X" : " ⋄ Z←⍋X");
          ASSERT_EQ(RunLine(in.pm, line).msg, 0) << d.what;
          EXPECT_EQ(FirstDifference(in.pm, StableGrade(v, down, io)), -1) << d.what << ", " << n << ", " << line;
        }
      EXPECT_EQ(kt::CheckHeap(in.pm), "") << d.what;
    }
  }
}

// The scratch of a long grade counts against the workspace: where it cannot fit, WS FULL, and
// the workspace is whole and grades what does fit.
TEST(Grade, LongRealsBeyondTheWorkspaceAreWsFull) {
  kt::Inst in("2m,2m");
  // Scratch is counted for the instance the thread runs.
  struct Running {
    PMR* saved = *CurrentInstanceSlot();
    explicit Running(PMR* pm) { *CurrentInstanceSlot() = pm; }
    ~Running() { *CurrentInstanceSlot() = saved; }
  } running(in.pm);
  std::vector<double> v(100000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = double((i * 7919) % 100003) - 5e4;
  BindReals(in.pm, v);
  EXPECT_EQ(RunLine(in.pm, "Z←⍋X").msg, MSG_WS_FULL);
  EXPECT_EQ(kt::CheckHeap(in.pm), "");
  ASSERT_EQ(RunLine(in.pm, "Z←⍋X[⍳100]").msg, 0);
  v.resize(100);
  EXPECT_EQ(FirstDifference(in.pm, StableGrade(v, false, 1)), -1);
}

}  // namespace
