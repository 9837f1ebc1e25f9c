// Grade, index-of and deal on large arguments, each beside a plain C++ reference doing the same
// work (std::stable_sort of value-index pairs, an open-addressing hash table, a partial shuffle
// with the same generator). Target: within 2× of the reference.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codepage.h"
#include "instance.h"
#include "objects.h"
#include "random.h"
#include "symtab.h"
#include "syntax.h"
#include "tokenizer.h"

using namespace kalo;

namespace {

double Seconds(const std::function<void()>& f, int reps = 5) {
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void Run(PMR* pm, const std::string& utf8) {
  std::string c1 = Utf8ToC1(utf8);
  try {
    ExecuteText(pm, reinterpret_cast<const uint8_t*>(c1.data()), int32_t(c1.size()));
  } catch (const AplSignal& s) {
    fprintf(stderr, "%s: error %d\n", utf8.c_str(), s.msg);
    exit(1);
  }
}

// Makes name refer to the array ri (the name is created by an assignment first).
void Bind(PMR* pm, const char* name, int32_t ri) {
  Run(pm, std::string(name) + "←0");
  pm->scanlen = int32_t(strlen(name));
  int32_t entry = ScanToken(pm, reinterpret_cast<const uint8_t*>(name));
  int32_t old = *W32(pm->AST, entry);
  *W32(pm->AST, entry) = ri;
  RiDrop(pm, old);
}

template <class T>
int32_t Array(PMR* pm, int type, std::vector<int32_t> dims, const std::vector<T>& v) {
  uint8_t* b = AllocArray(pm, int64_t(v.size()), int(dims.size()), type);
  for (size_t k = 0; k < dims.size(); ++k) Blk(b)->dims()[k] = dims[k];
  memcpy(Blk(b)->data(), v.data(), v.size() * sizeof(T));
  return Owner(b);
}

void Report(const char* what, double kalo, double ref) {
  printf("%-44s kalo %8.2f ms   reference %8.2f ms   ratio %5.2f   target <= 2.00 %s\n", what, kalo * 1e3,
         ref * 1e3, kalo / ref, kalo / ref <= 2.0 ? "ok" : "SLOW");
}

template <class T>
std::vector<uint32_t> RefGrade(const std::vector<T>& v) {
  std::vector<std::pair<T, uint32_t>> p(v.size());
  for (size_t i = 0; i < v.size(); ++i) p[i] = {v[i], uint32_t(i)};
  std::stable_sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<uint32_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = p[i].second;
  return out;
}

template <class T>
std::vector<uint32_t> RefRows(const std::vector<T>& v, size_t rows, size_t cols) {
  std::vector<uint32_t> idx(rows);
  for (size_t i = 0; i < rows; ++i) idx[i] = uint32_t(i);
  std::stable_sort(idx.begin(), idx.end(), [&](uint32_t a, uint32_t b) {
    return std::lexicographical_compare(&v[a * cols], &v[a * cols + cols], &v[b * cols], &v[b * cols + cols]);
  });
  return idx;
}

// Open addressing, first position kept.
template <class T>
std::vector<int32_t> RefIndexOf(const std::vector<T>& table, const std::vector<T>& keys) {
  size_t cap = 16;
  while (cap < table.size() * 2) cap <<= 1;
  std::vector<T> k(cap);
  std::vector<int32_t> pos(cap, -1);
  auto slot = [&](T x) {
    uint64_t b = 0;
    memcpy(&b, &x, sizeof x);
    return size_t((b * 0x9E3779B97F4A7C15ull) >> 20) & (cap - 1);
  };
  for (size_t i = 0; i < table.size(); ++i) {
    size_t h = slot(table[i]);
    while (pos[h] >= 0 && k[h] != table[i]) h = (h + 1) & (cap - 1);
    if (pos[h] < 0) {
      k[h] = table[i];
      pos[h] = int32_t(i);
    }
  }
  std::vector<int32_t> out(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    size_t h = slot(keys[i]);
    while (pos[h] >= 0 && k[h] != keys[i]) h = (h + 1) & (cap - 1);
    out[i] = 1 + (pos[h] < 0 ? int32_t(table.size()) : pos[h]);
  }
  return out;
}

}  // namespace

int main() {
  static char a0[] = "bench_nested", a1[] = "-ws", a2[] = "1024m";
  static char* argv[] = {a0, a1, a2, nullptr};
  PMR* pm = kaloinit(3, argv);
  if (!pm) return 1;
  std::mt19937 rng(12345);
  size_t sink = 0;

  const size_t M = 1000000;
  std::vector<int32_t> ints(M);
  for (auto& v : ints) v = int32_t(rng());
  std::vector<double> reals(M);
  for (auto& v : reals) v = std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
  Bind(pm, "IA", Array(pm, XI, {int32_t(M)}, ints));
  Bind(pm, "RA", Array(pm, XF, {int32_t(M)}, reals));
  Report("grade up of 10^6 random integers", Seconds([&] { Run(pm, "Z←⍋IA"); }),
         Seconds([&] { sink += RefGrade(ints)[0]; }));
  Report("grade up of 10^6 random reals", Seconds([&] { Run(pm, "Z←⍋RA"); }),
         Seconds([&] { sink += RefGrade(reals)[0]; }));

  const size_t R = 100000, C = 10;
  std::vector<int32_t> mat(R * C);
  for (auto& v : mat) v = int32_t(rng() % 4);
  Bind(pm, "IM", Array(pm, XI, {int32_t(R), int32_t(C)}, mat));
  Report("grade up of a 10^5x10 integer matrix", Seconds([&] { Run(pm, "Z←⍋IM"); }),
         Seconds([&] { sink += RefRows(mat, R, C)[0]; }));

  std::string alphabet = "ZYXWVUTSRQPONMLKJIHGFEDCBAzyxwvutsrqponmlkjihgfedcba";
  std::vector<uint8_t> cm(R * C);
  for (auto& v : cm) v = uint8_t(alphabet[rng() % 8 * 2]);
  Bind(pm, "CM", Array(pm, XC, {int32_t(R), int32_t(C)}, cm));
  Bind(pm, "CS", Array(pm, XC, {int32_t(alphabet.size())},
                       std::vector<uint8_t>(alphabet.begin(), alphabet.end())));
  Report("collated grade of a 10^5x10 character matrix", Seconds([&] { Run(pm, "Z←CS⍋CM"); }), Seconds([&] {
           std::vector<uint32_t> pos(256, uint32_t(alphabet.size()));
           for (size_t i = alphabet.size(); i-- > 0;) pos[uint8_t(alphabet[i])] = uint32_t(i);
           std::vector<uint32_t> keys(cm.size());
           for (size_t i = 0; i < cm.size(); ++i) keys[i] = pos[cm[i]];
           sink += RefRows(keys, R, C)[0];
         }));

  std::vector<int32_t> keys(M);
  for (auto& v : keys) v = ints[rng() % M] + int32_t(rng() % 2);
  Bind(pm, "IK", Array(pm, XI, {int32_t(M)}, keys));
  Report("10^6 integers index-of 10^6 integers", Seconds([&] { Run(pm, "Z←IA⍳IK"); }),
         Seconds([&] { sink += size_t(RefIndexOf(ints, keys)[0]); }));

  const size_t K = 100000;
  std::vector<double> rt(reals.begin(), reals.begin() + K), rk(K);
  for (auto& v : rk) v = rt[rng() % K] * (rng() % 2 ? 1.0 : 1.5);
  Bind(pm, "RT", Array(pm, XF, {int32_t(K)}, rt));
  Bind(pm, "RK", Array(pm, XF, {int32_t(K)}, rk));
  Report("10^5 reals index-of 10^5 reals", Seconds([&] { Run(pm, "Z←RT⍳RK"); }),
         Seconds([&] { sink += size_t(RefIndexOf(rt, rk)[0]); }));

  Report("deal 10^6?10^6", Seconds([&] { Run(pm, "Z←1000000?1000000"); }), Seconds([&] {
           std::vector<int32_t> p(M);
           for (size_t i = 0; i < M; ++i) p[i] = int32_t(i + 1);
           double seed = 16807;
           for (size_t j = 0; j < M; ++j) std::swap(p[j], p[j + size_t(RandomDraw(seed, double(M - j)))]);
           sink += size_t(p[0]);
         }));
  kaloterm(pm, 0);
  return sink == 42 ? 2 : 0;
}
