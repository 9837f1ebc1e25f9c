// Deterministic driver for the CDR fuzz target: mutates a set of sound CDRs of every form
// with a fixed-seed generator, so a short bounded run fits in the test suite (and under the
// sanitizers). With --seeds DIR it only writes the sound CDRs there as a fuzzing corpus.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cdr_bytes.h"
#include "kalo/cdr.h"
#include "../common/fuzzdrive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<Bytes> seeds() {
  std::vector<Bytes> host;
  host.push_back(W().head(32, 1, 1, {}).u32(5).zeros(12).b);
  host.push_back(W().head(32, 9, 0, {3, 3}).raw({0xB0, 0x80}).zeros(6).b);
  host.push_back(W().head(48, 3, 2, {3}).f64(1.5).f64(-0.5).f64(1e300).zeros(4).b);
  host.push_back(W().head(32, 2, 5, {2}).u32(0x2375).u32(0x41).zeros(4).b);
  {
    W w;
    w.head(160, 3, 7, {3}).u32(32).u32(64).u32(128).zeros(0);
    w.head(32, 2, 1, {2}).u32(1).u32(2).zeros(4);
    w.head(64, 0, 7, {0}).u32(32).zeros(8);
    w.head(32, 0, 4, {0}).zeros(12);
    w.head(32, 1, 3, {}).f64(1).f64(2);
    host.push_back(w.b);
  }
  {
    W w;
    w.head(128, 2, 7, {2}).u32(32).u32(96).zeros(4);
    w.head(64, 1, 7, {}).u32(32).zeros(12);
    w.head(32, 3, 6, {3}).u32(10).u32(uint32_t(-3)).zeros(4);
    w.head(32, 2, 4, {2}).raw({'a', 0xEC}).zeros(10);
    host.push_back(w.b);
  }
  std::vector<Bytes> all = host;
  for (const Bytes& h : host) {
    for (int target : {CDR_FORM_NETWORK, CDR_FORM_EXCHANGE}) {
      uint32_t need = 0;
      aosxdcdr(target, h.data(), h.size(), nullptr, &need);
      Bytes out(need);
      if (aosxdcdr(target, h.data(), h.size(), out.data(), &need) == CDR_OK) all.push_back(out);
    }
  }
  X x;  // exchange letters the host form never writes, and a filler
  x.start(4 + 12 + 8 + 12 + 12 + 8 + 8).desc(4, 0xC7, 0, {4}).desc(2, 0xE7, 0, {});
  x.desc(2, 0xC9, 2, {2}).desc(2, 0xC2, 4, {2}).desc(1, 0xC5, 4, {}).desc(1, 0xD1, 8, {});
  x.raw({1, 2}).u16(0xFFFF).u16(3).raw({1, 0}).u32(0x41100000).u32(0x41100000).u32(0xC0800000);
  all.push_back(x.b);
  O old;
  old.head(0x1010, 2, 7, {2}).u16(0).u16(0).pad16();
  old.head(0x1010, 2, 1, {2}).u16(0xFFFF).u16(7).pad16();
  old.head(0x1010, 1, 8, {}).f64(1).f64(2).pad16();
  all.push_back(old.b);
  O chars;
  chars.head(0x1010, 3, 3, {3}).raw({'a', 'b', 'c'}).pad16();
  all.push_back(chars.b);
  return all;
}

using kt::Rng;

void mutate(Bytes& b, Rng& r, const std::vector<Bytes>& pool) {
  static const uint32_t words[] = {0,    1,      2,       7,          15,         16,         17,
                                   31,   32,     33,      48,         64,         0x7F,       0x80,
                                   0xFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF};
  switch (r.below(7)) {
    case 0:
      if (!b.empty()) b[r.below(b.size())] ^= uint8_t(1 << r.below(8));
      break;
    case 1:
      if (!b.empty()) b[r.below(b.size())] = uint8_t(words[r.below(std::size(words))]);
      break;
    case 2:
      if (b.size() >= 4) {
        size_t at = r.below(b.size() - 3) & ~size_t(r.below(2) ? 3 : 0);
        uint32_t v = words[r.below(std::size(words))];
        if (r.below(2)) v = __builtin_bswap32(v);
        memcpy(b.data() + at, &v, 4);
      }
      break;
    case 3: b.resize(r.below(b.size() + 1)); break;
    case 4:
      for (size_t n = 1 + r.below(16); n; --n) b.insert(b.begin() + long(r.below(b.size() + 1)), uint8_t(r.next()));
      break;
    case 5: {  // splice in a piece of another seed
      const Bytes& o = pool[r.below(pool.size())];
      size_t from = r.below(o.size()), n = r.below(o.size() - from + 1);
      size_t at = r.below(b.size() + 1);
      b.insert(b.begin() + long(at), o.begin() + long(from), o.begin() + long(from + n));
      break;
    }
    default:
      if (!b.empty()) b.erase(b.begin() + long(r.below(b.size())));
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Bytes> pool = seeds();
  if (argc == 3 && strcmp(argv[1], "--seeds") == 0) {
    for (size_t i = 0; i < pool.size(); ++i) {
      std::string name = std::string(argv[2]) + "/seed" + std::to_string(i);
      FILE* f = fopen(name.c_str(), "wb");
      if (!f || fwrite(pool[i].data(), 1, pool[i].size(), f) != pool[i].size()) return 1;
      fclose(f);
    }
    return 0;
  }
  long runs = argc > 1 ? strtol(argv[1], nullptr, 10) : 20000;
  for (const Bytes& s : pool) {
    if (CdrValidate(s.data(), s.size(), nullptr) != CDR_OK) {
      fprintf(stderr, "a seed does not validate\n");
      return 1;
    }
    LLVMFuzzerTestOneInput(s.data(), s.size());
  }
  Rng r{0x9E3779B97F4A7C15ull};
  long sound = 0;
  for (long i = 0; i < runs; ++i) {
    Bytes b = pool[r.below(pool.size())];
    for (size_t m = 1 + r.below(4); m; --m) mutate(b, r, pool);
    sound += CdrValidate(b.data(), b.size(), nullptr) == CDR_OK;
    LLVMFuzzerTestOneInput(b.data(), b.size());
  }
  printf("%ld mutated inputs (%ld of them sound), no fault\n", runs, sound);
  return 0;
}
