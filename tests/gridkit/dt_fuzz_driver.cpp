// Deterministic driver for the dialog template reader's fuzz target: mutates crafted templates
// of every kind, with texts, parameters (events among them) and control data, using the
// fixed-seed generator of the test kit. "N" runs N inputs (the short run in the test suite);
// "--seconds S" runs for S seconds (scripts/fuzz-dlgtpl, under the sanitizers).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <iterator>
#include <vector>

#include "dt_craft.h"
#include "fuzzdrive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using dtc::Bytes;

std::vector<Bytes> seeds() {
  std::vector<Bytes> s;
  const uint16_t kinds[] = {2, 3, 5, 6, 7, 8, 10, 32, 38, 273, 274, 275, 276, 277, 278, 280, 281, 288};
  dtc::Craft all;
  all.codePage = 1252;
  all.frame().text = "All kinds";
  all.frame().data = dtc::u32(0x0203);
  all.frame().params.push_back({15, dtc::str("10.DejaVu Sans")});
  all.frame().params.push_back({34472, dtc::u32(1)});
  uint16_t id = 1;
  for (uint16_t k : kinds) {
    auto& it = all.add(k, 0x88020001u, id++, "text");
    it.params.push_back({34498, dtc::str("name")});
    it.params.push_back({1, dtc::u32(0x102030)});
    Bytes ev = dtc::u32(3);
    ev.insert(ev.end(), {'a', 'b', 'c'});
    it.params.push_back({33769, ev});
    if (k == 38) it.data = {12, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0};
    if (k == 278) it.data = {10, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  }
  s.push_back(all.bytes());
  dtc::Craft one;
  Bytes cdr(4 + 32, 0);
  dtc::put32(cdr, 0, 0xFFFFFFFFu);
  cdr[4] = 0x20, cdr[5] = 0x20, cdr[8] = 32, cdr[12] = 1, cdr[16] = 4, cdr[17] = 1, cdr[20] = 1, cdr[24] = 'x';
  one.add(6, 0x80000008u, 4, "e").params.push_back({33844, cdr});
  s.push_back(one.bytes());
  s.push_back(dtc::Craft{}.bytes());
  return s;
}

void mutate(Bytes& b) {
  static const uint16_t words[] = {0, 1, 2, 3, 4, 5, 9, 14, 15, 30, 44, 255, 256, 278, 0x7FFF, 0x8000, 0xFFFF};
  if (b.empty()) return;
  switch (kt::next() % 6) {
    case 0: b[kt::next() % b.size()] ^= uint8_t(1 << (kt::next() % 8)); break;
    case 1:
      if (b.size() >= 2) {
        uint16_t v = words[kt::next() % std::size(words)];
        size_t at = kt::next() % (b.size() - 1);
        b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
      }
      break;
    case 2: b.resize(kt::next() % (b.size() + 1)); break;
    case 3: b.insert(b.end(), 1 + kt::next() % 8, uint8_t(kt::next())); break;
    case 4: b.erase(b.begin() + long(kt::next() % b.size())); break;
    default: break;
  }
  // Keep the length word true most of the time, so the reader goes past its first check.
  if (b.size() >= 2 && kt::next() % 4) dtc::put16(b, 0, uint32_t(b.size()));
}

}  // namespace

int main(int argc, char** argv) {
  kt::FuzzRun run(argc, argv, 3000);
  std::vector<Bytes> pool = seeds();
  for (; run.more(); ++run.done) {
    Bytes b = pool[size_t(run.done) % pool.size()];
    int rounds = 1 + int(kt::next() % 4);
    for (int i = 0; i < rounds; ++i) mutate(b);
    LLVMFuzzerTestOneInput(b.data(), b.size());
    if (kt::next() % 64 == 0 && pool.size() < 64) pool.push_back(b);
  }
  printf("dlgtpl fuzz: %ld inputs from %zu seeds\n", run.done, pool.size());
  return 0;
}
