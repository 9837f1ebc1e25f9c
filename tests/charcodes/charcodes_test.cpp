#include "kalo/charcodes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

uint32_t c4(uint32_t page, uint32_t code) { return page << 16 | code; }

TEST(CharCodes, EveryOneByteCodeSurvivesTheWiderForms) {
  uint8_t all[256], back[256];
  uint16_t wide[256];
  uint32_t four[256];
  for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
  EXPECT_EQ(C1toC2(all, wide, 256), 0);
  EXPECT_EQ(C2toC1(wide, back, 256, 1), 0);
  EXPECT_EQ(0, memcmp(all, back, 256));
  EXPECT_EQ(C1toC4(all, four, 256), 0);
  memset(back, 0, sizeof back);
  EXPECT_EQ(C4toC1(four, back, 256, 1), 0);
  EXPECT_EQ(0, memcmp(all, back, 256));
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(four[i], wide[i]) << i;
    EXPECT_EQ(wide[i], ATOUC[i]) << i;
    if (i < 128) {
      EXPECT_EQ(ATOUC[i], i);
    }
  }
}

TEST(CharCodes, AtoucEntries) {
  struct {
    uint8_t c1;
    uint16_t u;
  } cases[] = {
      {0x80, 0x00C7}, {0x90, 0x2395}, {0x9E, 0x20A7}, {0xAF, 0x234E}, {0xB8, 0x2192},
      {0xBD, 0x2190}, {0xC6, 0x2191}, {0xD8, 0x22C4}, {0xE4, 0x235D}, {0xEC, 0x2373},
      {0xF8, 0x2218}, {0xF9, 0x2375}, {0xFB, 0x234B}, {0xFD, 0x00AF}, {0xFF, 0x00A0},
  };
  for (auto c : cases) EXPECT_EQ(ATOUC[c.c1], c.u) << std::hex << int(c.c1);
}

TEST(CharCodes, TwoByteToOneByte) {
  struct {
    uint16_t u;
    uint8_t c1;
    int rc;
  } cases[] = {
      {0x0041, 0x41, 0}, {0x007C, 0x7C, 0}, {0x2375, 0xF9, 0},  // the replacement's own image
      {0x2223, 0x7C, 0}, {0x25AF, 0x90, 0}, {0x25CA, 0xD8, 0},  // look-alikes
      {0x00A0, 0xFF, 0}, {0x20A7, 0x9E, 0}, {0x25CB, 0xEA, 0},  // both ends of the ranges
      {0x0100, 0xF9, 1}, {0x0080, 0xF9, 1}, {0x00A2, 0xF9, 1},  // unnamed in the low range
      {0x20A6, 0xF9, 1}, {0x25CC, 0xF9, 1}, {0x2200, 0xF9, 1},  // around and inside the symbols
      {0xFFFF, 0xF9, 1}, {0xD800, 0xF9, 1},
  };
  for (auto c : cases) {
    uint8_t out = 0;
    EXPECT_EQ(C2toC1(&c.u, &out, 1, 0), c.rc) << std::hex << c.u;
    EXPECT_EQ(out, c.c1) << std::hex << c.u;
    EXPECT_EQ(C2toC1(&c.u, nullptr, 1, 0), c.rc);
  }
}

TEST(CharCodes, StrictModeStopsAtTheFirstUnmappable) {
  const uint16_t in[3] = {'a', 0x0100, 'b'};
  uint8_t out[3] = {0, 0, 0};
  EXPECT_EQ(C2toC1(in, out, 3, 0), 1);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 0xF9);
  EXPECT_EQ(out[2], 'b');
  uint8_t strict[3] = {0, 0, 0};
  EXPECT_EQ(C2toC1(in, strict, 3, 1), 1);
  EXPECT_EQ(strict[0], 'a');
  EXPECT_EQ(strict[1], 0);
  EXPECT_EQ(strict[2], 0);

  const uint32_t in4[3] = {'x', c4(0, 0x0100), 'y'};
  uint8_t out4[3] = {0, 0, 0};
  EXPECT_EQ(C4toC1(in4, out4, 3, 1), 1);
  EXPECT_EQ(out4[0], 'x');
  EXPECT_EQ(out4[1], 0);
  EXPECT_EQ(out4[2], 0);
  EXPECT_EQ(C4toC1(in4, out4, 3, 0), 1);
  EXPECT_EQ(out4[1], 0xF9);
  EXPECT_EQ(out4[2], 'y');
}

TEST(CharCodes, FourByteToTwoByte) {
  struct {
    uint32_t v;
    uint16_t u;
    int rc;
  } cases[] = {
      {c4(0, 0x04B0), 0x04B0, 0},     // page 0: Unicode as it stands
      {c4(1200, 0x0041), 0x0041, 0},  // page 1200 likewise
      {c4(37, 0x00C1), 0x0041, 0},    // a national page through langres
      {c4(999, 0x0041), 0x2375, 1},   // a page nobody knows
      {c4(300, 0x4040), 0x2375, 1},   // a listed page without a table
      {c4(37, 0x0100), 0x2375, 1},    // above the page's highest code
  };
  for (auto c : cases) {
    uint16_t out = 0;
    EXPECT_EQ(C4toC2(&c.v, &out, 1, 0), c.rc) << std::hex << c.v;
    EXPECT_EQ(out, c.u) << std::hex << c.v;
  }
  // The four-byte path to one byte combines both steps.
  const uint32_t ok[2] = {c4(37, 0x00C1), c4(1200, 0x2375)};
  uint8_t one[2];
  EXPECT_EQ(C4toC1(ok, one, 2, 1), 0);
  EXPECT_EQ(one[0], 'A');
  EXPECT_EQ(one[1], 0xF9);
  const uint32_t bad = c4(0, 0x4E00);
  EXPECT_EQ(C4toC1(&bad, one, 1, 0), 1);
  EXPECT_EQ(one[0], 0xF9);
}

TEST(CharCodes, ConvertersLeaveTheirSourceAlone) {
  const uint32_t orig[4] = {c4(37, 0x00C1), c4(930, 0x4040), c4(0, 0x00C1), c4(1200, 0x2375)};
  uint32_t src[4];
  memcpy(src, orig, sizeof src);
  uint16_t out[4];
  EXPECT_EQ(C4toC2(src, out, 4, 0), 0);
  EXPECT_EQ(0, memcmp(src, orig, sizeof src));
  EXPECT_EQ(out[0], 0x0041);
  EXPECT_EQ(out[1], 0x3000);
  EXPECT_EQ(out[2], 0x00C1);  // only M4toC4 reads page 0 as exchange codes
  uint8_t one[4];
  C4toC1(src, one, 4, 0);
  EXPECT_EQ(0, memcmp(src, orig, sizeof src));
}

TEST(CharCodes, FourByteMapping) {
  struct {
    uint32_t in, out;
  } cases[] = {
      {c4(0, 0xC1), 'A'},              // page 0: exchange code of 'A'
      {c4(0, 0x90), 0x2395},           // exchange 0x90 is ⎕ (one-byte 0x90)
      {c4(0, 0x0100), c4(0, 0x0100)},  // above one byte: left alone
      {c4(1200, 0x2375), 0x2375},
      {c4(37, 0), 0},
      {c4(37, 0x81), 'a'},
      {c4(37, 0x0100), c4(37, 0x0100)},    // outside the table: unchanged
      {c4(290, 0x81), 0x30A2},             // Katakana ア
      {c4(930, 0x4040), 0x3000},           // a double-byte code
      {c4(300, 0x4040), c4(300, 0x4040)},  // a page without a table
      {c4(12, 0x41), c4(12, 0x41)},
  };
  for (auto c : cases) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(M4toC4(&c.in, &v, 1), 0);
    EXPECT_EQ(v, c.out) << std::hex << c.in;
  }
  // In place, over a whole run.
  std::vector<uint32_t> run = {c4(0, 0xC1), c4(37, 0xC2), c4(1200, 'z')};
  M4toC4(run.data(), run.data(), run.size());
  EXPECT_EQ(run, (std::vector<uint32_t>{'A', 'B', 'z'}));
}

}  // namespace
