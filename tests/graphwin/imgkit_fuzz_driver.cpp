// Deterministic driver for the imaging kit's fuzz target: mutates sound files of every type,
// written by the kit itself, with the fixed-seed generator of the test kit. "N" runs N inputs (the
// short run in the test suite); "--seconds S" runs for S seconds (scripts/fuzz-images, under the
// sanitizers).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <iterator>
#include <string>
#include <vector>

#include <kalo/imgkit.h>

#include "fuzzdrive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kTypes[] = {"bmp", "gif", "pcx", "tif", "tga", "vid", "pgm", "ppm", "zlk",
                              "vtx", "xbm", "spr", "pse", "cvp", "jpg", "img", "iff"};

// One small image of each type, prefixed with the byte that picks its reader.
std::vector<Bytes> seeds() {
  std::vector<Bytes> s;
  for (size_t t = 0; t < std::size(kTypes); ++t) {
    imgkit::Image im;
    bool big = strcmp(kTypes[t], "cvp") == 0;
    im.w = big ? 512 : 12, im.h = big ? 512 : 5;
    std::string name = std::string("f.") + kTypes[t];
    const imgkit::Handler* h = imgkit::FindHandler(name);
    unsigned flags = imgkit::HandlerFlags(h);
    im.bpp = flags & 0x80 ? 24 : flags & 0x40 ? 8 : flags & 0x20 ? 4 : 1;
    if (strcmp(kTypes[t], "pse") == 0) im.w = 16;
    if (!im.Allocate()) continue;
    for (size_t i = 0; i < im.rows.size(); ++i) im.rows[i] = uint8_t(i * 31 + 7);
    for (int i = 0; i < 256; ++i) im.pal[i] = imgkit::Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
    imgkit::MemIo io;
    int fd = io.NewTarget();
    if (imgkit::WriteImage(io, fd, name, "", im) != 0) continue;
    Bytes b = io.Take(fd);
    b.insert(b.begin(), uint8_t(t));
    s.push_back(std::move(b));
  }
  return s;
}

void mutate(Bytes& b) {
  static const uint16_t words[] = {0, 1, 2, 3, 4, 7, 8, 16, 255, 256, 0x7FFF, 0x8000, 0xFFFF};
  if (b.size() < 2) return;
  switch (kt::next() % 6) {
    case 0: b[1 + kt::next() % (b.size() - 1)] ^= uint8_t(1 << (kt::next() % 8)); break;
    case 1:
      if (b.size() >= 3) {
        uint16_t v = words[kt::next() % std::size(words)];
        size_t at = 1 + kt::next() % (b.size() - 2);
        b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
      }
      break;
    case 2: b.resize(1 + kt::next() % b.size()); break;
    case 3: b.insert(b.end(), 1 + kt::next() % 8, uint8_t(kt::next())); break;
    case 4: b[0] = uint8_t(b[0] + std::size(kTypes) * (1 + kt::next() % 5)); break;  // another option
    default: b.erase(b.begin() + long(1 + kt::next() % (b.size() - 1))); break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  kt::FuzzRun run(argc, argv, 3000);
  std::vector<Bytes> pool = seeds();
  if (pool.empty()) return 1;
  for (; run.more(); ++run.done) {
    Bytes b = pool[size_t(run.done) % pool.size()];
    int rounds = 1 + int(kt::next() % 4);
    for (int i = 0; i < rounds; ++i) mutate(b);
    LLVMFuzzerTestOneInput(b.data(), b.size());
  }
  printf("imgkit fuzz: %ld inputs from %zu seeds\n", run.done, pool.size());
  return 0;
}
