// Deterministic driver for the graphic window's file fuzz target: mutates a sound vector font and
// a sound metafile with the fixed-seed generator of the test kit. "N" runs N inputs (the short run
// in the test suite); "--seconds S" runs for S seconds (scripts/fuzz-graphwin, under the sanitizers).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "fuzzdrive.h"
#include "gw_avf.h"
#include "gw_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> seeds() {
  std::vector<Bytes> s;
  Bytes f = gwt::vectorFontFile();
  f.insert(f.begin(), 0);
  s.push_back(f);
  graphwin::Target pic;
  pic.create(6, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) pic.row(y)[x] = uint32_t(x * 40) << 16 | uint32_t(y * 50);
  Bytes e = graphwin::WriteEmf(pic, RECT{0, 0, 100, 80}, std::string("VE 207\0pic\0", 11));
  e.insert(e.begin(), 1);
  s.push_back(e);
  return s;
}

void mutate(Bytes& b) {
  static const uint16_t words[] = {0, 1, 2, 3, 4, 7, 8, 16, 255, 256, 0x7FFF, 0x8000, 0xFFFF};
  if (b.size() < 3) return;
  switch (kt::next() % 6) {
    case 0: b[1 + kt::next() % (b.size() - 1)] ^= uint8_t(1 << (kt::next() % 8)); break;
    case 1: {
      uint16_t v = words[kt::next() % (sizeof words / sizeof words[0])];
      size_t at = 1 + kt::next() % (b.size() - 2);
      b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
      break;
    }
    case 2: b.resize(1 + kt::next() % b.size()); break;
    case 3: b.insert(b.end(), 1 + kt::next() % 8, uint8_t(kt::next())); break;
    case 4: b[0] = uint8_t(b[0] + 2 * (1 + kt::next() % 40)); break;  // another angle and alignment
    default: b.erase(b.begin() + long(1 + kt::next() % (b.size() - 1))); break;
  }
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
  }
  printf("graphwin fuzz: %ld inputs from %zu seeds\n", run.done, pool.size());
  return 0;
}
