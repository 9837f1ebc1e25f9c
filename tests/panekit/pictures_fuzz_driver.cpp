// Deterministic driver for the picture services' fuzz target: mutates small sound PNG, BMP, ICO,
// CUR and ANI files with the fixed-seed generator of the test kit. "N" runs N inputs (the short run in
// the test suite); "--seconds S" runs for S seconds (scripts/fuzz-pictures, under the sanitizers).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "fuzzdrive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, unsigned v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void put32(Bytes& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

// A 2 by 2 PNG with alpha.
const uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
                        0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xB6, 0x0D,
                        0x24, 0x00, 0x00, 0x00, 0x14, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0,
                        0x1F, 0x08, 0x18, 0x80, 0x14, 0x03, 0x98, 0x0D, 0x00, 0x51, 0xC0, 0x08, 0xF8, 0x5D, 0x26, 0x5F,
                        0xFF, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// A 24-bit BMP of 3 by 2 pixels.
Bytes bmp() {
  Bytes pixels;
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 3; ++x) pixels.insert(pixels.end(), {uint8_t(40 * x), uint8_t(90 * row), 200});
    pixels.insert(pixels.end(), 3, 0);  // rows padded to 4 bytes
  }
  Bytes b{'B', 'M'};
  put32(b, uint32_t(54 + pixels.size()));
  put32(b, 0), put32(b, 54), put32(b, 40), put32(b, 3), put32(b, 2);
  put16(b, 1), put16(b, 24);
  for (int i = 0; i < 6; ++i) put32(b, 0);
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

// An ICO holding the BMP's pixels as a 32-bit image with its mask.
Bytes ico() {
  Bytes img;
  put32(img, 40), put32(img, 2), put32(img, 4);  // twice the height: colours then mask
  put16(img, 1), put16(img, 32);
  for (int i = 0; i < 6; ++i) put32(img, 0);
  for (int i = 0; i < 4; ++i) put32(img, 0xFF000000u | uint32_t(i) * 0x404040);
  for (int i = 0; i < 2; ++i) put32(img, i ? 0x40000000u : 0);  // mask rows
  Bytes b;
  put16(b, 0), put16(b, 1), put16(b, 1);
  b.insert(b.end(), {2, 2, 0, 0});
  put16(b, 1), put16(b, 32);
  put32(b, uint32_t(img.size())), put32(b, 22);
  b.insert(b.end(), img.begin(), img.end());
  return b;
}

// The ICO as a cursor file: type 2, hot spot (1, 1) where the ICO keeps planes and bit count.
Bytes cur() {
  Bytes b = ico();
  b[2] = 2;
  b[10] = 1, b[11] = 0, b[12] = 1, b[13] = 0;
  return b;
}

Bytes chunk(const char* id, const Bytes& body) {
  Bytes b(id, id + 4);
  put32(b, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2) b.push_back(0);
  return b;
}

// An animated cursor of two frames shown in the order 1, 0, with delays.
Bytes ani() {
  Bytes head, rate, seq, list{'f', 'r', 'a', 'm'};
  put32(head, 36), put32(head, 2), put32(head, 2);
  for (int i = 0; i < 4; ++i) put32(head, 0);
  put32(head, 5), put32(head, 1);
  put32(rate, 4), put32(rate, 8), put32(seq, 1), put32(seq, 0);
  for (int i = 0; i < 2; ++i) {
    Bytes c = chunk("icon", cur());
    list.insert(list.end(), c.begin(), c.end());
  }
  Bytes body{'A', 'C', 'O', 'N'};
  for (const Bytes& c : {chunk("anih", head), chunk("rate", rate), chunk("seq ", seq), chunk("LIST", list)})
    body.insert(body.end(), c.begin(), c.end());
  Bytes b{'R', 'I', 'F', 'F'};
  put32(b, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

void mutate(Bytes& b, const std::vector<Bytes>& pool) {
  static const uint32_t values[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
  switch (kt::next() % 5) {
    case 0:
      if (!b.empty()) b[kt::next() % b.size()] ^= uint8_t(1 << (kt::next() % 8));
      break;
    case 1:
      if (b.size() >= 4) {
        uint32_t v = values[kt::next() % (sizeof values / sizeof values[0])];
        size_t at = kt::next() % (b.size() - 3);
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
      }
      break;
    case 2: b.resize(kt::next() % (b.size() + 1)); break;
    case 3: {
      const Bytes& o = pool[kt::next() % pool.size()];
      b.insert(b.end(), o.begin(), o.end());
      break;
    }
    default: b.insert(b.begin() + long(kt::next() % (b.size() + 1)), 1 + kt::next() % 8, uint8_t(kt::next())); break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  kt::FuzzRun run(argc, argv, 3000);
  std::vector<Bytes> pool = {Bytes(kPng, kPng + sizeof kPng), bmp(), ico(), cur(), ani()};
  const size_t seeds = pool.size();
  for (; run.more(); ++run.done) {
    Bytes b = pool[size_t(run.done) % pool.size()];
    int rounds = 1 + int(kt::next() % 3);
    for (int i = 0; i < rounds; ++i) mutate(b, pool);
    LLVMFuzzerTestOneInput(b.data(), b.size());
    if (kt::next() % 64 == 0 && b.size() < 4096) pool.push_back(b);
    if (pool.size() > 128) pool.erase(pool.begin() + long(seeds));
  }
  printf("pictures fuzz: %ld inputs\n", run.done);
  return 0;
}
