// The random link generator behind roll and deal: the minimal standard generator (multiplier
// 16807, modulus 2³¹−1), the seed kept as a double as ⎕RL holds it.
#pragma once
#include <cmath>
#include <cstdint>

namespace kalo {

constexpr double kRandomModulus = 2147483647.0;
constexpr double kRandomScale = 4.656612875245797E-10;  // 1 ÷ the modulus

inline double RandomStep(double seed) {
  double p = 16807.0 * seed;  // exact: below 2⁴⁵
  double q = std::trunc(p * kRandomScale);
  double s = p - q * kRandomModulus;
  return s == 0 ? 16807.0 : s;
}

// Advances the seed and returns an offset from 0 to range − 1.
inline double RandomDraw(double& seed, double range) {
  seed = RandomStep(seed);
  return std::trunc(seed * kRandomScale * range);
}

// The same step on a whole seed below the modulus, in integers: equal to RandomStep there (its
// floating quotient is always exact, 16807 × seed being below 2⁴⁵ and never a multiple of the
// prime modulus), with a much shorter dependency from one draw to the next.
inline bool WholeSeed(double seed) { return seed >= 0 && seed < kRandomModulus && seed == std::floor(seed); }
inline uint64_t RandomStepWhole(uint64_t seed) {
  uint64_t p = seed * 16807;
  p = (p & 0x7fffffff) + (p >> 31);  // 2³¹ ≡ 1 modulo 2³¹ − 1
  if (p >= 0x7fffffff) p -= 0x7fffffff;
  return p == 0 ? 16807 : p;
}

}  // namespace kalo
