// Deterministic driver for the class registry's fuzz target: mutates registry texts with the
// fixed-seed generator of the test kit. "N" runs N inputs (the short run in the test suite);
// "--seconds S" runs for S seconds (scripts/fuzz-comreg, under the sanitizers).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <iterator>
#include <string>
#include <vector>

#include "fuzzdrive.h"

// The target is linked in separately, so this declaration must keep the C linkage and signature of
// libFuzzer's entry point.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// The seeds are well-formed texts, so that a small change still gets past the header line: a full
// entry, one with CRLF line ends, a comment and non-ASCII text, and two classes with repeated
// categories.
const char* const kSeeds[] = {
    "KALO CLASSES 1\n[{6B414C4F-5348-4545-8054-000000000002}]\nProgID=Kalo.Sheets.1\n"
    "VersionIndependentProgID=Kalo.Sheets\nUserType=Kalo Sheets Application\n"
    "Category={40FC6ED5-2438-11CF-A3DB-080036F12502}\nInprocServer=/usr/lib/libkalosheets.so\n",
    "KALO CLASSES 1\r\n; a "
    "comment\r\n\r\n[{00000000-0000-0000-C000-000000000046}]\r\nUserType=\xC3\xA4\xE4\xB8\xAD\r\n",
    "KALO CLASSES 1\n[{6B414C4F-0000-0000-0000-0000000000AA}]\n[{6B414C4F-0000-0000-0000-0000000000BB}]\n"
    "Category={40FC6ED3-2438-11CF-A3DB-080036F12502}\nCategory={40FC6ED4-2438-11CF-A3DB-080036F12502}\n",
};
const char* const kPieces[] = {"\n",
                               "=",
                               "[",
                               "]",
                               "{",
                               "}",
                               "-",
                               "/",
                               "ProgID=",
                               "InprocServer=",
                               "Category=",
                               "\xC3",
                               "\xF0\x9F\x98\x80",
                               "\t",
                               "KALO CLASSES 1\n"};

// Applies one random change: flip a bit, cut the tail, insert a piece, append 1 to 300 copies of a
// letter, or erase a byte. Cutting can leave nothing, and the check for empty then keeps later
// rounds from taking a remainder by zero.
void mutate(Bytes& b) {
  if (b.empty()) return;
  switch (kt::next() % 5) {
    case 0: b[kt::next() % b.size()] ^= uint8_t(1 << (kt::next() % 8)); break;
    case 1: b.resize(kt::next() % b.size()); break;
    case 2: {
      const char* p = kPieces[kt::next() % std::size(kPieces)];
      // The remainder is taken by size + 1, so a piece can also land behind the last byte.
      b.insert(b.begin() + long(kt::next() % (b.size() + 1)), p, p + strlen(p));
      break;
    }
    case 3: b.insert(b.end(), 1 + kt::next() % 300, uint8_t('a' + kt::next() % 26)); break;
    default: b.erase(b.begin() + long(kt::next() % b.size())); break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  kt::FuzzRun run(argc, argv, 3000);
  for (; run.more(); ++run.done) {
    // Seeds are taken in turn: with done at 4, 4 % 3 picks the second one.
    const char* s = kSeeds[size_t(run.done) % std::size(kSeeds)];
    Bytes b(s, s + strlen(s));
    int rounds = 1 + int(kt::next() % 4);
    for (int i = 0; i < rounds; ++i) mutate(b);
    // The result is not looked at; a failure shows as a crash or a sanitizer report.
    LLVMFuzzerTestOneInput(b.data(), b.size());
  }
  printf("comreg fuzz: %ld inputs\n", run.done);
  return 0;
}
