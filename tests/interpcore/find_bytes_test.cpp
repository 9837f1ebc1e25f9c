// The byte-pattern kernels of find against a start-by-start comparison: every kernel this
// processor runs, over texts around the 16-, 32-, 64- and 128-start steps, patterns from one byte
// to longer than a step, dense and sparse candidates, and ranges that begin past the text's start.
// Each text is exactly as long as the kernel may read, so a read past it is caught.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "match.h"

namespace {

struct Kernel {
  const char* name;
  kalo::FindBytesKernel run;
  bool usable;
};

std::vector<Kernel> Kernels() {
  std::vector<Kernel> k = {{"plain", kalo::FindBytesPlain, true}};
#if defined(__x86_64__)
  k.push_back({"avx2", kalo::FindBytesAvx2, __builtin_cpu_supports("avx2") != 0});
  k.push_back({"avx512", kalo::FindBytesAvx512,
               __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0});
#endif
  return k;
}

bool BitOf(const std::vector<uint8_t>& z, int64_t b) { return (z[size_t(b / 8)] >> (7 - b % 8)) & 1; }

TEST(FindBytes, AgreesWithComparingEveryStart) {
  std::mt19937 gen(5);
  struct Text {
    const char* what;
    std::string alphabet;
  } texts[] = {
      {"two letters: candidates everywhere", "ab"},
      {"one letter: every start matches", "a"},
      {"many letters: few candidates", "abcdefghijklmnopqrstuvwxyz "},
  };
  const int64_t starts[] = {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 300, 1000};
  const int64_t patterns[] = {1, 2, 3, 4, 17, 65, 130};
  for (const Text& t : texts)
    for (int64_t nx : patterns)
      for (int64_t to : starts)
        for (int64_t from : {int64_t(0), int64_t(3)}) {
          if (from >= to) continue;
          std::vector<uint8_t> y(size_t(to - 1 + nx));
          std::vector<uint8_t> x(static_cast<size_t>(nx));
          for (auto& c : y) c = uint8_t(t.alphabet[gen() % t.alphabet.size()]);
          // A pattern taken from the text, so there is at least one match, with neighbours.
          size_t at = gen() % size_t(to);
          memcpy(x.data(), &y[at], size_t(nx));
          if (to > 2) memcpy(&y[size_t(to - 1)], x.data(), size_t(nx));  // one at the last start
          for (const Kernel& k : Kernels()) {
            if (!k.usable) continue;
            std::vector<uint8_t> z(size_t(to + 7) / 8, 0);
            k.run(y.data(), from, to, x.data(), nx, z.data());
            SCOPED_TRACE(testing::Message()
                         << k.name << ", " << t.what << ", pattern " << nx << ", starts " << from << " to " << to);
            for (int64_t b = 0; b < int64_t(8 * z.size()); ++b) {
              bool want = b >= from && b < to && memcmp(&y[size_t(b)], x.data(), size_t(nx)) == 0;
              ASSERT_EQ(BitOf(z, b), want) << "start " << b;
            }
          }
        }
}

}  // namespace
