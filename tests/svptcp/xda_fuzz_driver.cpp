// Deterministic driver for the record reader's fuzz target: mutates streams of sound records
// with a fixed-seed generator, so a bounded run fits in the test suite (and under the
// sanitizers). With --seeds DIR it only writes the sound streams there as a fuzzing corpus.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <string>
#include <vector>

#include "kalo/cdr.h"
#include "svp_tcp.h"
#include "../common/fuzzdrive.h"

using namespace svp::xda;
using Bytes = std::vector<uint8_t>;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

const Bytes kHost = {0x20, 0x20, 0, 0, 0x20, 0, 0, 0, 3, 0, 0, 0, 1, 1, 0, 0,
                     3,    0,    0, 0, 1,    0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};

Bytes convert(int target, const Bytes& h) {
  uint32_t need = 0;
  aosxdcdr(target, h.data(), h.size(), nullptr, &need);
  Bytes out(need);
  aosxdcdr(target, h.data(), h.size(), out.data(), &need);
  return out;
}

void add_spec(Bytes& s, const char* name, const Bytes& value) {
  Bytes h = build_spec_head(0x10, 0x20, name, static_cast<uint32_t>(value.size()), 0);
  s.insert(s.end(), h.begin(), h.end());
  s.insert(s.end(), value.begin(), value.end());
}

void add_fixed(Bytes& s, uint8_t type, const char* name) {
  uint8_t r[kRecord];
  build_op(r, type, 0x10, 0x20, name, 9);
  s.insert(s.end(), r, r + kRecord);
}

std::vector<Bytes> seeds() {
  ProcId a{}, b{};
  a.proc = 1001;
  a.addr = 0x7F000002;
  memcpy(a.userid, "kalo    ", 8);
  b = a;
  b.addr = 0x7F000003;
  uint8_t id[kRecord];
  std::vector<Bytes> all;
  Bytes s;
  build_ident(id, T_IDENT, &a, &b, true);
  s.insert(s.end(), id, id + kRecord);
  add_fixed(s, T_SHARE, "X");
  add_spec(s, "X", kHost);
  add_spec(s, "ABCDEFGH", convert(CDR_FORM_NETWORK, kHost));
  add_spec(s, "ABCDEFGHI", convert(CDR_FORM_EXCHANGE, kHost));
  add_fixed(s, T_REF, "ABCDEFGHI");
  add_fixed(s, T_SETACV, "X");
  add_fixed(s, T_RETRACT, "X");
  all.push_back(s);
  Bytes t;
  build_ident(id, T_REJECT, nullptr, nullptr, false);
  t.insert(t.end(), id, id + kRecord);
  all.push_back(t);
  Bytes u;
  add_spec(u, std::string(255, 'N').c_str(), Bytes{1, 2, 3});
  add_fixed(u, 42, "odd");
  all.push_back(u);
  return all;
}

using kt::Rng;

// Mutations aimed at the fields the reader checks: lengths, kinds, names and values.
void mutate(Bytes& b, Rng& r, const std::vector<Bytes>& pool) {
  static const uint32_t words[] = {0,   1,   3,   4,   9,   10,   87,     88,       92,         255,        256,
                                   511, 512, 599, 600, 601, 1024, 0xFFFF, 0x100000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  if (b.empty()) return;
  switch (r.below(6)) {
    case 0: b[r.below(b.size())] ^= uint8_t(1 << r.below(8)); break;
    case 1: {  // a big-endian word at a field of some record
      static const size_t fields[] = {4, 8, 48, 52, 56, 60};
      size_t rec = r.below(b.size() / 600 + 1) * 600;
      size_t at = rec + fields[r.below(std::size(fields))];
      uint32_t v = words[r.below(std::size(words))];
      if (at + 4 <= b.size())
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
      break;
    }
    case 2: b.resize(r.below(b.size() + 1)); break;
    case 3:
      for (size_t n = 1 + r.below(16); n; --n) b.insert(b.begin() + long(r.below(b.size() + 1)), uint8_t(r.next()));
      break;
    case 4: {  // splice in a piece of another stream
      const Bytes& o = pool[r.below(pool.size())];
      size_t from = r.below(o.size()), n = r.below(o.size() - from + 1);
      b.insert(b.begin() + long(r.below(b.size() + 1)), o.begin() + long(from), o.begin() + long(from + n));
      break;
    }
    default: b.erase(b.begin() + long(r.below(b.size()))); break;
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
  for (const Bytes& s : pool) LLVMFuzzerTestOneInput(s.data(), s.size());
  Rng r{0x2545F4914F6CDD1Dull};
  for (long i = 0; i < runs; ++i) {
    Bytes b = pool[r.below(pool.size())];
    for (size_t m = 1 + r.below(4); m; --m) mutate(b, r, pool);
    LLVMFuzzerTestOneInput(b.data(), b.size());
  }
  printf("%ld mutated streams, no fault\n", runs);
  return 0;
}
