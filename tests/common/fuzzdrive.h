// What the deterministic fuzz drivers share: a fixed-seed generator, so a bounded run gives the
// same mutants every time, how long a run lasts, and the reading of a seed file.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

namespace kt {

inline uint64_t fuzzState = 0x9E3779B97F4A7C15ull;

// The next number of the generator (xorshift).
inline uint32_t next() {
  fuzzState ^= fuzzState << 13;
  fuzzState ^= fuzzState >> 7;
  fuzzState ^= fuzzState << 17;
  return uint32_t(fuzzState >> 11);
}

// A generator of its own, for drivers that run several streams from chosen seeds.
struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  size_t below(size_t n) { return n ? size_t(next() % n) : 0; }
};

// Mixes a seed into the generator, for a stream of the seed's own. Xorshift never leaves zero, so
// a seed that would give it is moved off it.
inline void fuzzSeed(uint64_t seed) {
  fuzzState ^= seed * 0x2545F4914F6CDD1Dull;
  if (fuzzState == 0) fuzzState = 0x9E3779B97F4A7C15ull;
}

// How long a driver runs: "N" inputs (the bounded run in the suite), or "--seconds S [SEED]" for
// an open-ended run, from the seed's own stream when one is given. done counts the inputs run.
struct FuzzRun {
  long runs, done = 0;
  double seconds = 0;
  time_t start = time(nullptr);
  FuzzRun(int argc, char** argv, long count) : runs(count) {
    if (argc > 2 && strcmp(argv[1], "--seconds") == 0) {
      seconds = atof(argv[2]);
      if (argc > 3) fuzzSeed(strtoull(argv[3], nullptr, 10));
    } else if (argc > 1) {
      runs = atol(argv[1]);
    }
  }
  bool more() const { return seconds > 0 ? difftime(time(nullptr), start) < seconds : done < runs; }
};

// A seed file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> readFile(const char* path) {
  std::vector<uint8_t> b;
  FILE* f = fopen(path, "rb");
  if (!f) return b;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  fclose(f);
  return b;
}

}  // namespace kt
