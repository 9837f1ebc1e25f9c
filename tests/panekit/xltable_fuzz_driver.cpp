// Deterministic driver for the XlTable reader's fuzz target: mutates sound tables with the
// fixed-seed generator of the test kit. "N" runs N inputs (the short run in the test suite);
// "--seconds S" runs for S seconds (scripts/fuzz-xltable, under the sanitizers).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <iterator>
#include <vector>

#include "fuzzdrive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

struct Table {
  Bytes b;
  Table(unsigned rows, unsigned cols) {
    rec(0x10, {uint8_t(rows), uint8_t(rows >> 8), uint8_t(cols), uint8_t(cols >> 8)});
  }
  Table& rec(unsigned kind, Bytes d) {
    b.push_back(uint8_t(kind)), b.push_back(uint8_t(kind >> 8));
    b.push_back(uint8_t(d.size())), b.push_back(uint8_t(d.size() >> 8));
    b.insert(b.end(), d.begin(), d.end());
    return *this;
  }
};

std::vector<Bytes> seeds() {
  std::vector<Bytes> s;
  s.push_back(Table(1, 3).rec(3, {1, 0, 0, 0, 1, 0}).b);
  s.push_back(Table(2, 2).rec(1, Bytes(16, 0x40)).rec(2, {2, 'h', 'i', 1, 'x'}).b);
  s.push_back(Table(2, 3).rec(4, {7, 0, 42, 0}).rec(5, {2, 0}).rec(6, {9, 0}).rec(7, {1, 0}).b);
  s.push_back(Table(0, 0).b);
  s.push_back(Table(3, 1).rec(99, {1, 2, 3}).rec(2, {0}).b);
  return s;
}

void mutate(Bytes& b, const std::vector<Bytes>& pool) {
  static const uint16_t words[] = {0, 1, 2, 3, 4, 7, 8, 16, 255, 256, 0x7FFF, 0x8000, 0xFFFF};
  switch (kt::next() % 6) {
    case 0:
      if (!b.empty()) b[kt::next() % b.size()] ^= uint8_t(1 << (kt::next() % 8));
      break;
    case 1:
      if (b.size() >= 2) {
        uint16_t v = words[kt::next() % std::size(words)];
        size_t at = kt::next() % (b.size() - 1);
        b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
      }
      break;
    case 2: b.resize(kt::next() % (b.size() + 1)); break;
    case 3: b.insert(b.end(), 1 + kt::next() % 8, uint8_t(kt::next())); break;
    case 4: {
      const Bytes& o = pool[kt::next() % pool.size()];
      b.insert(b.end(), o.begin() + (o.size() > 8 ? 8 : 0), o.end());  // its records behind ours
      break;
    }
    default:
      if (b.size() > 4) b.erase(b.begin() + long(4 + kt::next() % (b.size() - 4)));
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  kt::FuzzRun run(argc, argv, 20000);
  std::vector<Bytes> pool = seeds();
  for (; run.more(); ++run.done) {
    Bytes b = pool[size_t(run.done) % pool.size()];
    int rounds = 1 + int(kt::next() % 4);
    for (int i = 0; i < rounds; ++i) mutate(b, pool);
    LLVMFuzzerTestOneInput(b.data(), b.size());
    if (kt::next() % 64 == 0 && b.size() < 4096) pool.push_back(b);
    if (pool.size() > 256) pool.erase(pool.begin() + 5);
  }
  printf("xltable fuzz: %ld inputs\n", run.done);
  return 0;
}
