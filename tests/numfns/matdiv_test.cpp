// ⌹: inverses, exact and least-squares systems, the shapes of its results and its errors.
#include <cmath>
#include <random>

#include "aplsignal.h"
#include "arrays.h"
#include "matdiv.h"
#include "pmr.h"

namespace {

using namespace nt;

// The tolerance is relative above 1 and absolute below it, so wanted zeros may carry a rounding
// error of 1e-15.
void expectReals(const std::vector<double>& got, const std::vector<double>& want, double tol = 1e-15) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << i;
}

TEST(MatrixDivide, InversesAndSystems) {
  kt::Inst in("1m");
  PMR* pm = in.pm;
  // The flag is needed because empty adims would also describe a scalar a.
  struct Case {
    std::vector<int32_t> adims;  // empty with no a: monadic
    std::vector<double> a;
    bool monadic;
    std::vector<int32_t> bdims;
    std::vector<double> b;
    std::vector<int32_t> zdims;
    std::vector<double> z;
  };
  // For 4 7 2 6 the determinant is 24 - 14 = 10, giving 0.6 ¯0.7 ¯0.2 0.4. More rows than columns
  // means least squares: the column 1 2 3 has BᵀB = 14, so its inverse is Bᵀ÷14 with shape 1 3,
  // and fitting 1 2 2 to ones gives the mean, 5÷3.
  const Case cases[] = {
      {{}, {}, true, {2, 2}, {4, 7, 2, 6}, {2, 2}, {0.6, -0.7, -0.2, 0.4}},
      {{}, {}, true, {}, {4}, {}, {0.25}},
      {{2}, {1, 2}, false, {2, 2}, {1, 0, 0, 2}, {2}, {1, 1}},
      {{}, {}, true, {3, 1}, {1, 2, 3}, {1, 3}, {1 / 14.0, 2 / 14.0, 3 / 14.0}},
      {{3, 1}, {1, 2, 2}, false, {3, 1}, {1, 1, 1}, {1, 1}, {5 / 3.0}},
      {{}, {}, true, {3}, {1, 2, 3}, {3}, {1 / 14.0, 2 / 14.0, 3 / 14.0}},
      {{3, 2}, {1, 2, 3, 4, 5, 6}, false, {3}, {1, 1, 1}, {2}, {3, 4}},
      {{}, {}, true, {0, 0}, {}, {0, 0}, {}},
      {{2, 3}, {1, 0, 2, 0, 1, 3}, false, {2, 2}, {2, 0, 0, 4}, {2, 3}, {0.5, 0, 1, 0, 0.25, 0.75}},
      // Pivoting: a zero in the leading position.
      {{}, {}, true, {2, 2}, {0, 1, 1, 0}, {2, 2}, {0, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    int32_t b = Reals(pm, c.bdims, c.b);
    // A left argument of 0 stands for the monadic form.
    int32_t a = c.monadic ? 0 : Reals(pm, c.adims, c.a);
    int32_t z = MatrixDivideArrays(pm, a, b);
    EXPECT_EQ(DimsOf(pm, z), c.zdims);
    expectReals(RealsOf(pm, z), c.z);
  }
  // Integer, Boolean-valued and progression-free arguments convert to reals.
  int32_t z = MatrixDivideArrays(pm, Ints(pm, {2}, {3, 8}), Ints(pm, {2, 2}, {1, 1, 2, 4}));
  expectReals(RealsOf(pm, z), {2, 1});
}

TEST(MatrixDivide, Errors) {
  kt::Inst in("1m");
  PMR* pm = in.pm;
  struct Case {
    int32_t a, b;
    int msg;
  };
  // 1 2 2 4 is singular, as 1×4 - 2×2 = 0. A matrix with fewer rows than columns is a domain
  // error, while a left argument with the wrong number of rows is a length error.
  const Case cases[] = {
      {0, Reals(pm, {}, {0}), MSG_DOMAIN},
      {0, Reals(pm, {2, 2}, {1, 2, 2, 4}), MSG_DOMAIN},
      {0, Reals(pm, {2, 3}, {1, 2, 3, 4, 5, 6}), MSG_DOMAIN},
      {Chars(pm, {2}, "ab"), Reals(pm, {2, 2}, {1, 1, 1, 1}), MSG_DOMAIN},
      {Reals(pm, {3}, {1, 2, 3}), Reals(pm, {2, 2}, {1, 0, 0, 1}), MSG_LENGTH},
      {0, Reals(pm, {2, 2, 2}, std::vector<double>(8, 1)), MSG_RANK},
      // Least squares with dependent columns makes BᵀB singular.
      {0, Reals(pm, {3, 2}, {1, 2, 1, 2, 1, 2}), MSG_DOMAIN},
  };
  pm->heap.eolmark = pm->heap.tempmark = pm->heap.ALM;  // the arguments are not temporaries of the call
  for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { MatrixDivideArrays(pm, c.a, c.b); }), c.msg);
  // The signals cut the calls short, and the heap must still be consistent afterwards.
  EXPECT_EQ(kt::CheckHeap(pm), "");
}

TEST(MatrixDivide, LargeWellConditionedSystem) {
  kt::Inst in("4m");
  PMR* pm = in.pm;
  const int n = 200;
  // The seed repeats the same numbers from run to run, but the distribution's output may differ
  // between standard libraries, so the test must not rest on particular values.
  std::mt19937 gen(12345);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> b(n * n), x(n), a(n, 0.0);
  // Adding n keeps each diagonal element at 199 or more, while the 199 others in its row lie
  // between -1 and 1. That dominance makes the system well conditioned whatever numbers are drawn.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) b[i * n + j] = u(gen) + (i == j ? n : 0);
  for (double& v : x) v = u(gen) * 100;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i] += b[i * n + j] * x[j];
  int32_t z = MatrixDivideArrays(pm, Reals(pm, {n}, a), Reals(pm, {n, n}, b));
  std::vector<double> got = RealsOf(pm, z);
  ASSERT_EQ(got.size(), size_t(n));
  double worst = 0;
  for (int i = 0; i < n; ++i) {
    // The residual B·got - a is measured rather than the distance from x. The elements of a can
    // reach the tens of thousands, where doubles are about 4e-12 apart, so 1e-10 leaves room for a
    // few rounding errors.
    double r = -a[i];
    for (int j = 0; j < n; ++j) r += b[i * n + j] * got[j];
    worst = std::max(worst, std::fabs(r));
  }
  EXPECT_LT(worst, 1e-10);
}

}  // namespace
