// Compression of rows by a packed mask: the wide kernels and the baseline loops against a plain
// bit-by-bit copy, over widths of cell (single bits and progressions too), lengths around the 8-
// and 64-cell steps and masks from empty to full; nothing is written past the kept cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "compress.h"
#include "scalar.h"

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
        // The mask has eight zero bytes to spare, so a kernel may read it by whole words. The one
        // extra byte of src makes &src[w * q], the end of the last cell, a valid element to name.
        std::vector<uint8_t> mask(size_t(q + 7) / 8 + 8, 0), src(w * size_t(q) + 1);
        std::bernoulli_distribution bit(density);
        int64_t p = 0;
        for (int64_t k = 0; k < q; ++k)
          if (bit(gen)) {
            // The first cell is the high bit of its byte: cell 0 sets 0x80 of byte 0, cell 9 sets
            // 0x40 of byte 1.
            mask[size_t(k / 8)] |= uint8_t(0x80 >> (k % 8));
            ++p;
          }
        for (auto& b : src) b = uint8_t(gen());
        std::vector<uint8_t> want;
        for (int64_t k = 0; k < q; ++k)
          if (mask[size_t(k / 8)] & (0x80 >> (k % 8)))
            want.insert(want.end(), &src[w * size_t(k)], &src[w * size_t(k + 1)]);
        for (Kernel f : kernels) {
          // The 64 bytes of 0xA5 after the room for the kept cells are a guard: a kernel that
          // stores a whole vector past the end changes them.
          std::vector<uint8_t> dst(want.size() + 64, 0xA5);
          uint8_t* end = f(mask.data(), q, p, src.data(), dst.data(), w);
          SCOPED_TRACE(testing::Message() << "w " << w << " q " << q << " density " << density);
          // The kernel returns the address after the last kept cell, so the distance is p × w: 3
          // cells of 40 bytes give 120.
          ASSERT_EQ(end - dst.data(), int64_t(want.size()));
          EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin()));
          for (size_t k = want.size(); k < dst.size(); ++k) ASSERT_EQ(dst[k], 0xA5) << "written past the end at " << k;
        }
      }
}

// Gives a mask with eight spare zero bytes and puts its count of ones, which CompressProgression
// takes as an argument, in *kept.
std::vector<uint8_t> randomMask(std::mt19937& gen, int64_t q, double density, int64_t* kept) {
  std::vector<uint8_t> mask(size_t(q + 7) / 8 + 8, 0);
  std::bernoulli_distribution bit(density);
  *kept = 0;
  for (int64_t k = 0; k < q; ++k)
    if (bit(gen)) {
      mask[size_t(k / 8)] |= uint8_t(0x80 >> (k % 8));
      ++*kept;
    }
  return mask;
}

bool bitOf(const std::vector<uint8_t>& v, int64_t k) { return (v[size_t(k / 8)] >> (7 - k % 8)) & 1; }

// Rows of single bits, each starting anywhere in a byte, appended one after another.
TEST(CompressBits, AgreesWithBitByBitCopy) {
  std::mt19937 gen(11);
  using BitKernel = void (*)(const uint8_t*, int64_t, const uint8_t*, int64_t, int64_t, kalo::BitWriter&);
  const BitKernel kernels[] = {kalo::CompressBits, kalo::CompressBitsBaseline};
  const int64_t lengths[] = {1, 7, 8, 9, 63, 64, 65, 127, 128, 129, 200, 1000, 5000, 16384, 40000, 70001, 200000};
  const double densities[] = {0.0, 0.1, 0.5, 0.9, 1.0};
  for (int64_t q : lengths)
    for (double density : densities)
      for (int64_t rows : {1, 3}) {
        int64_t p;
        std::vector<uint8_t> mask = randomMask(gen, q, density, &p);
        if (q == 5000 && density == 0.1) {
          // The kept bits all in the first words, none in the many after: the writer's room runs
          // out long before the mask does.
          std::fill(mask.begin(), mask.end(), 0);
          // 0xB7 is 10110111 in binary, six ones, so the 20 bytes keep 120 bits of each row, or 15
          // bytes of output for one row.
          std::fill(mask.begin(), mask.begin() + 20, 0xB7);
          p = 20 * 6;
        }
        // Rows follow each other without padding: three rows of 7 bits take 21 bits in 3 bytes and
        // start at bits 0, 7 and 14. Unlike the mask, src has no spare bytes, so the kernels are
        // given nbytes as the limit for their reads.
        int64_t nbytes = (rows * q + 7) / 8;
        std::vector<uint8_t> src(static_cast<size_t>(nbytes));
        for (auto& b : src) b = uint8_t(gen());
        std::vector<bool> want;
        for (int64_t i = 0; i < rows; ++i)
          for (int64_t k = 0; k < q; ++k)
            if (bitOf(mask, k)) want.push_back(bitOf(src, i * q + k));
        for (BitKernel f : kernels) {
          SCOPED_TRACE(testing::Message() << "q " << q << " density " << density << " rows " << rows);
          size_t used = (want.size() + 7) / 8;
          std::vector<uint8_t> dst(used + 16, 0xA5);
          // One writer serves all rows, so a row can go on in the middle of the byte where the one
          // before ended. Its room stops at the last byte in use, with 16 guard bytes behind it.
          kalo::BitWriter out(dst.data(), dst.data() + used);
          for (int64_t i = 0; i < rows; ++i) f(mask.data(), q, src.data(), i * q, nbytes, out);
          out.Finish();
          for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(bitOf(dst, int64_t(k)), want[k]) << "bit " << k;
          // dst began as 0xA5, so these zeros must be written: with 13 kept bits, used is 2 and
          // bits 13 to 15 have to be 0.
          for (size_t k = want.size(); k < 8 * used; ++k) ASSERT_FALSE(bitOf(dst, int64_t(k))) << "unused bit " << k;
          for (size_t k = used; k < dst.size(); ++k) ASSERT_EQ(dst[k], 0xA5) << "written past the end at " << k;
        }
      }
}

// Progressions up and down, to the edges of the integers.
TEST(CompressProgression, AgreesWithTheItemsKept) {
  std::mt19937 gen(13);
  struct Run {
    int32_t start, step;
  } runs[] = {{1, 1}, {0, 0}, {5, -3}, {-2147483647, 1}, {2147483647, -1}, {-1000000, 7919}};
  for (const Run& r : runs)
    for (int64_t q : {1, 7, 8, 9, 15, 16, 17, 100, 1000})
      for (double density : {0.0, 0.3, 1.0}) {
        // The sum is taken in 64 bits, so the test itself cannot overflow. A run is skipped when
        // its last item would pass ±2147483647; the most negative 32-bit integer is outside that
        // range.
        if (int64_t(r.start) + (q - 1) * int64_t(r.step) > INT32_MAX ||
            int64_t(r.start) + (q - 1) * int64_t(r.step) < -INT32_MAX)
          continue;
        int64_t p;
        std::vector<uint8_t> mask = randomMask(gen, q, density, &p);
        std::vector<int32_t> want;
        for (int64_t k = 0; k < q; ++k)
          if (bitOf(mask, k)) want.push_back(int32_t(r.start + k * r.step));
        std::vector<int32_t> dst(want.size() + 8, 0x5A5A5A5A);
        int32_t* end = kalo::CompressProgression(mask.data(), q, p, r.start, r.step, dst.data());
        SCOPED_TRACE(testing::Message() << "start " << r.start << " step " << r.step << " q " << q);
        ASSERT_EQ(end - dst.data(), int64_t(want.size()));
        EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin()));
        for (size_t k = want.size(); k < dst.size(); ++k) ASSERT_EQ(dst[k], 0x5A5A5A5A) << "written past the end";
      }
}

// The count of a mask's ones, with and without the counting instructions, over lengths around the
// wide loop's sixteen words.
TEST(CountOnesInWords, WideAndPlainAgree) {
  std::mt19937_64 gen(17);
  std::vector<uint64_t> words(80);
  // ANDing two random words leaves about a quarter of the bits set.
  for (auto& w : words) w = gen() & gen();
  // 80 words are five rounds of sixteen, so the lengths include none, exact multiples and every
  // remainder.
  for (int64_t n = 0; n <= 80; ++n) {
    int64_t want = 0;
    for (int64_t i = 0; i < n; ++i) want += __builtin_popcountll(words[size_t(i)]);
    const auto* p = reinterpret_cast<const uint8_t*>(words.data());
    EXPECT_EQ(kalo::CountOnesInWords(p, n, true), want) << n << " words";
    EXPECT_EQ(kalo::CountOnesInWords(p, n, false), want) << n << " words";
  }
}

}  // namespace
