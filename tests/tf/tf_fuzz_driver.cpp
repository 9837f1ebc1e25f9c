// Deterministic driver for the transfer-file fuzz target: mutates the seed files with a
// fixed-seed generator (bytes, record columns, cuts and splices), so a short bounded run fits in
// the test suite.
//   tf_fuzz_driver COUNT FILE...
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "../common/fuzzdrive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using kt::next;
using kt::readFile;

void mutate(std::vector<uint8_t>& b) {
  // Bytes the grammar gives meaning to: digits, blanks, quotes, parentheses, high minus, ⎕, ⍴, ⊂.
  static const uint8_t kMeaning[] = {'0', '1', '9', ' ',  '\'', '(',  ')',  '-', 'E',
                                     'J', 'X', '*', 0xFD, 0x90, 0xD2, 0xE2, 0xBD};
  int edits = 1 + int(next() % 4);
  for (int i = 0; i < edits && !b.empty(); ++i) {
    size_t at = next() % b.size();
    switch (next() % 5) {
      case 0: b[at] ^= uint8_t(1u << (next() % 8)); break;
      case 1: b[at] = kMeaning[next() % sizeof kMeaning]; break;
      case 2: b.resize(at); break;
      case 3: b.insert(b.begin() + long(at), kMeaning[next() % sizeof kMeaning]); break;
      default: {
        size_t from = next() % b.size(), len = std::min<size_t>(next() % 200, b.size() - from);
        std::vector<uint8_t> piece(b.begin() + long(from), b.begin() + long(from + len));
        b.insert(b.begin() + long(at), piece.begin(), piece.end());
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: tf_fuzz_driver COUNT FILE...\n");
    return 2;
  }
  long count = atol(argv[1]);
  std::vector<std::vector<uint8_t>> seeds;
  for (int i = 2; i < argc; ++i) seeds.push_back(readFile(argv[i]));
  for (const std::vector<uint8_t>& s : seeds) {
    if (s.empty()) {
      fprintf(stderr, "empty or unreadable seed\n");
      return 2;
    }
    LLVMFuzzerTestOneInput(s.data(), s.size());
  }
  for (long k = 0; k < count; ++k) {
    std::vector<uint8_t> b = seeds[size_t(k) % seeds.size()];
    mutate(b);
    LLVMFuzzerTestOneInput(b.data(), b.size());
  }
  printf("%ld mutants read\n", count);
  return 0;
}
