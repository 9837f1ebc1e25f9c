// Compression of rows by a packed mask: the wide kernels and the baseline loops against a plain
// bit-by-bit copy, over widths of cell, lengths around the 8- and 64-cell steps and masks from
// empty to full; nothing is written past the kept cells.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "compress.h"

namespace {

using Kernel = uint8_t* (*)(const uint8_t*, int64_t, int64_t, const uint8_t*, uint8_t*, size_t);

TEST(CompressRow, AgreesWithBitByBitCopy) {
  std::mt19937 gen(7);
  const size_t widths[] = {1, 2, 4, 8, 16, 40};
  const int64_t lengths[] = {0, 1, 7, 8, 9, 63, 64, 65, 127, 128, 129, 200, 1000};
  const double densities[] = {0.0, 0.1, 0.5, 0.9, 1.0};
  const Kernel kernels[] = {kalo::CompressRow, kalo::CompressRowBaseline};
  for (size_t w : widths)
    for (int64_t q : lengths)
      for (double density : densities) {
        std::vector<uint8_t> mask(size_t(q + 7) / 8 + 8, 0), src(w * size_t(q) + 1);
        std::bernoulli_distribution bit(density);
        int64_t p = 0;
        for (int64_t k = 0; k < q; ++k)
          if (bit(gen)) {
            mask[size_t(k / 8)] |= uint8_t(0x80 >> (k % 8));
            ++p;
          }
        for (auto& b : src) b = uint8_t(gen());
        std::vector<uint8_t> want;
        for (int64_t k = 0; k < q; ++k)
          if (mask[size_t(k / 8)] & (0x80 >> (k % 8)))
            want.insert(want.end(), &src[w * size_t(k)], &src[w * size_t(k + 1)]);
        for (Kernel f : kernels) {
          std::vector<uint8_t> dst(want.size() + 64, 0xA5);
          uint8_t* end = f(mask.data(), q, p, src.data(), dst.data(), w);
          SCOPED_TRACE(testing::Message() << "w " << w << " q " << q << " density " << density);
          ASSERT_EQ(end - dst.data(), int64_t(want.size()));
          EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin()));
          for (size_t k = want.size(); k < dst.size(); ++k) ASSERT_EQ(dst[k], 0xA5) << "written past the end at " << k;
        }
      }
}

}  // namespace
