// Deterministic driver for the workspace-file fuzz target: mutates saved workspaces with a
// fixed-seed generator (bytes, words set to edge values and to offsets of the image, cuts), so a
// short bounded run fits in the test suite. Mutants the reader accepts are written to a folder
// when one is given, for a session to load.
//   ws_fuzz_driver COUNT OUTDIR|- FILE...
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../../interpcore/system/wsimage.h"
#include "../common/fuzzdrive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using kt::next;
using kt::readFile;

void mutate(std::vector<uint8_t>& b) {
  int edits = 1 + int(next() % 3);
  for (int i = 0; i < edits && !b.empty(); ++i) {
    size_t at = next() % b.size();
    switch (next() % 6) {
      case 0: b[at] ^= uint8_t(1u << (next() % 8)); break;
      case 1: b[at] = uint8_t(next()); break;
      case 2:
      case 3: {
        // A word of the image set to an edge value or to an offset or index nearby.
        static const int32_t edge[] = {0, -1, 1, 2, 16, 1036, 0x7fffffff, int32_t(0x80000000)};
        int32_t v = next() % 2 ? edge[next() % 8] : int32_t(next() % (b.size() + 64)) & ~3;
        at &= ~size_t(3);
        if (at + 4 <= b.size()) memcpy(b.data() + at, &v, 4);
        break;
      }
      case 4: b.resize(at); break;
      default: {
        // The same change in the header's lengths keeps a cut file past the first check.
        if (b.size() > 256) {
          size_t cut = 16 * (1 + next() % 4);
          b.resize(b.size() - cut);
          int32_t t = int32_t(b.size()), n = t - 128;
          memcpy(b.data() + 4, &t, 4);
          memcpy(b.data() + 8, &n, 4);
        }
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: ws_fuzz_driver COUNT OUTDIR|- FILE...\n");
    return 2;
  }
  long count = atol(argv[1]);
  std::string out = argv[2];
  std::vector<std::vector<uint8_t>> seeds;
  for (int i = 3; i < argc; ++i) {
    seeds.push_back(readFile(argv[i]));
    kalo::WsImageInfo info{};
    if (kalo::CheckWorkspaceFile(seeds.back().data(), seeds.back().size(), &info) != kalo::WS_VALID) {
      fprintf(stderr, "ws_fuzz_driver: %s is not a sound workspace file\n", argv[i]);
      return 1;
    }
  }
  long accepted = 0, written = 0;
  for (long k = 0; k < count; ++k) {
    std::vector<uint8_t> b = seeds[size_t(k) % seeds.size()];
    mutate(b);
    LLVMFuzzerTestOneInput(b.data(), b.size());
    kalo::WsImageInfo info{};
    if (kalo::CheckWorkspaceFile(b.data(), b.size(), &info) != kalo::WS_VALID) continue;
    ++accepted;
    if (out != "-" && written < 40) {
      std::string p = out + "/M" + std::to_string(written++) + ".apl";
      FILE* f = fopen(p.c_str(), "wb");
      if (f) {
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
      }
    }
  }
  printf("ws_fuzz_driver: %ld mutants, %ld accepted\n", count, accepted);
  return 0;
}
