// Deterministic driver for the interpreter's CDR reader fuzz target: mutates sound items of every
// type with a fixed-seed generator. "N" runs N inputs (the short run in the test suite);
// "--seconds S" runs for S seconds (scripts/fuzz-cdr, under the sanitizers).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <iterator>
#include <vector>

#include "../cdr/cdr_bytes.h"
#include "../common/fuzzdrive.h"

// Feeds a fuzz entry point linked into the same process, first with each sound seed item as it is,
// then with copies of randomly picked seeds after one to four mutations. The generator starts from
// a constant, so a run by count repeats the same inputs in the same order, and a run by time
// varies only in where it stops. The entry point's result is ignored: a bad input shows by ending
// the process. The namespace must be set before the first input, because the target's instance
// signs on under it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<Bytes> seeds() {
  std::vector<Bytes> s;
  s.push_back(W().head(32, 1, 1, {}).u32(5).zeros(12).b);
  // Nine bits fill two bytes; with the 24-byte head of a rank 2 item, six zeros complete the 32
  // announced.
  s.push_back(W().head(32, 9, 0, {3, 3}).raw({0xB0, 0x80}).zeros(6).b);
  s.push_back(W().head(48, 3, 2, {3}).f64(1.5).f64(-0.5).f64(1e300).zeros(4).b);
  s.push_back(W().head(32, 1, 3, {}).f64(1).f64(2).b);
  s.push_back(W().head(32, 2, 5, {2}).u32(0x2375).u32(0x41).zeros(4).b);
  s.push_back(W().head(32, 5, 6, {5}).u32(10).u32(uint32_t(-3)).zeros(4).b);
  s.push_back(W().head(32, 0, 4, {0}).zeros(12).b);
  {
    W w;
    // The words after the head are offsets from this item's own start: 20 + 12 bytes make 32, the
    // children take 32, 64 and 32, so they begin at 32, 64 and 128 and end at 160.
    w.head(160, 3, 7, {3}).u32(32).u32(64).u32(128).zeros(0);
    w.head(32, 2, 1, {2}).u32(1).u32(2).zeros(4);
    // A nested item of no elements still carries one offset and one inner item.
    w.head(64, 0, 7, {0}).u32(32).zeros(8);
    w.head(32, 0, 4, {0}).zeros(12);
    w.head(32, 1, 3, {}).f64(1).f64(2);
    s.push_back(w.b);
  }
  {
    W w;
    w.head(128, 2, 7, {2}).u32(32).u32(96).zeros(4);
    w.head(64, 1, 7, {}).u32(32).zeros(12);
    w.head(32, 3, 6, {3}).u32(10).u32(uint32_t(-3)).zeros(4);
    w.head(32, 2, 4, {2}).raw({'a', 0xEC}).zeros(10);
    s.push_back(w.b);
  }
  return s;
}

using kt::Rng;

// Makes one random change in place. b must not be an element of pool, since splicing a vector into
// itself is undefined; main passes a copy.
void mutate(Bytes& b, Rng& r, const std::vector<Bytes>& pool) {
  static const uint32_t words[] = {0,      1,       2,          7,          15,         16,        17,   31,
                                   32,     33,      48,         64,         65,         0x7F,      0x80, 0xFF,
                                   0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};
  switch (r.below(6)) {
    case 0:
      if (!b.empty()) b[r.below(b.size())] ^= uint8_t(1 << r.below(8));
      break;
    case 1:
      if (b.size() >= 4) {
        uint32_t v = words[r.below(std::size(words))];
        // For 32 bytes, below(29) gives at most 28, so the aligned word still ends inside the
        // buffer.
        memcpy(b.data() + (r.below(b.size() - 3) & ~size_t(3)), &v, 4);
      }
      break;
    // The length may drop to 0, which is why the other cases test the size first.
    case 2: b.resize(r.below(b.size() + 1)); break;
    case 3: b.insert(b.end(), 16 * (1 + r.below(3)), uint8_t(r.next())); break;
    case 4: {
      const Bytes& o = pool[r.below(pool.size())];
      size_t at = r.below(b.size() + 1) & ~size_t(15);
      b.insert(b.begin() + long(std::min(at, b.size())), o.begin(), o.end());
      break;
    }
    default:
      if (!b.empty()) b[r.below(b.size())] = uint8_t(words[r.below(std::size(words))]);
      break;
  }
}

// The instance signs on under kernel-object names of this run only, removed at the end.
void ownNamespace() {
  // Static because the exit handler captures nothing and runs after this function has returned.
  static char prefix[96];
  char ns[32];
  snprintf(ns, sizeof ns, "cdrin%d", int(getpid()));
  setenv("KALO_SVP_NAMESPACE", ns, 1);
  // The closing dot keeps the run of process 12 from removing the names of process 123.
  snprintf(prefix, sizeof prefix, "kalo.%d.%s.", int(getuid()), ns);
  atexit([] {
    if (DIR* d = opendir("/dev/shm")) {
      while (dirent* e = readdir(d))
        if (strncmp(e->d_name, prefix, strlen(prefix)) == 0) unlinkat(dirfd(d), e->d_name, 0);
      closedir(d);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  ownNamespace();
  std::vector<Bytes> pool = seeds();
  long runs = 20000;
  double seconds = 0;
  // A value of 0 leaves seconds off, and the default count applies.
  if (argc == 3 && strcmp(argv[1], "--seconds") == 0) seconds = atof(argv[2]);
  else if (argc > 1) runs = strtol(argv[1], nullptr, 10);
  for (const Bytes& s : pool) LLVMFuzzerTestOneInput(s.data(), s.size());
  Rng r{0x9E3779B97F4A7C15ull};
  time_t start = time(nullptr);
  long i = 0;
  for (; seconds > 0 ? difftime(time(nullptr), start) < seconds : i < runs; ++i) {
    Bytes b = pool[r.below(pool.size())];
    for (size_t m = 1 + r.below(4); m; --m) mutate(b, r, pool);
    LLVMFuzzerTestOneInput(b.data(), b.size());
  }
  // Reached only when no input has ended the process.
  printf("%ld mutated inputs, no fault\n", i);
  return 0;
}
