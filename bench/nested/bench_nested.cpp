// Grade, index-of and deal on large arguments, each beside a plain C++ reference doing the same
// work (std::stable_sort of value-index pairs, an open-addressing hash table, a partial shuffle
// with the same generator). Target: within 2× of the reference. A+, when on PATH, beside the
// grades and the searches in characters (its string search _ss for the find).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../common/aplus.h"
#include "../common/benchws.h"
#include "fwd.h"
#include "layout.h"
#include "random.h"

using namespace kalo;
using kbench::Best;

namespace {

// Runs one line; a failure ends the run.
void Run(kbench::Workspace& ws, const std::string& utf8) {
  // A failed statement would stop early and pass for a fast one, so it ends the process instead.
  if (int e = ws.Run(utf8)) {
    fprintf(stderr, "%s: error %d\n", utf8.c_str(), e);
    exit(1);
  }
}

// The product of dims must equal v.size(), and T must have the element size of type: int32_t for
// XI, double for XF, one byte for XC. The caller gets the handle of the new array.
template <class T>
int32_t Array(PMR* pm, int type, std::vector<int32_t> dims, const std::vector<T>& v) {
  uint8_t* b = AllocArray(pm, int64_t(v.size()), int(dims.size()), type);
  for (size_t k = 0; k < dims.size(); ++k) Blk(b)->dims()[k] = dims[k];
  memcpy(Blk(b)->data(), v.data(), v.size() * sizeof(T));
  return Owner(b);
}

const kbench::Layout kLayout{44, true, "kalo", "reference", 8, 2, "   ", [](double ratio, double target) {
                               char b[64];
                               snprintf(b, sizeof b, "target <= %.2f %s", target, kbench::Verdict(ratio, target));
                               return std::string(b);
                             }};

void Report(const char* what, double kalo, double ref, double target = 2) {
  kbench::Beside(kLayout, what, kalo, ref, target);
}

// Sorts pairs by value alone; the stable sort keeps equal values in their original order, as a
// grade requires. Positions count from 0: {30, 10, 10} gives 1, 2, 0.
template <class T>
std::vector<uint32_t> RefGrade(const std::vector<T>& v) {
  std::vector<std::pair<T, uint32_t>> p(v.size());
  for (size_t i = 0; i < v.size(); ++i) p[i] = {v[i], uint32_t(i)};
  std::stable_sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<uint32_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = p[i].second;
  return out;
}

// Moves only row numbers, comparing rows in place column by column; equal rows keep their order.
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
  // A power of two lets cap - 1 serve as the mask, and at least twice the table size keeps half
  // the slots free, so every probe loop ends. 1000000 entries give 2097152 slots.
  size_t cap = 16;
  while (cap < table.size() * 2) cap <<= 1;
  std::vector<T> k(cap);
  std::vector<int32_t> pos(cap, -1);
  auto slot = [&](T x) {
    uint64_t b = 0;
    // The bytes of the value are widened to 64 bits, so integers and reals share one hash; T may
    // not exceed 8 bytes.
    memcpy(&b, &x, sizeof x);
    return size_t((b * 0x9E3779B97F4A7C15ull) >> 20) & (cap - 1);
  };
  for (size_t i = 0; i < table.size(); ++i) {
    size_t h = slot(table[i]);
    while (pos[h] >= 0 && k[h] != table[i]) h = (h + 1) & (cap - 1);
    // A slot already taken here holds an equal value, so a duplicate leaves the first position in
    // place.
    if (pos[h] < 0) {
      k[h] = table[i];
      pos[h] = int32_t(i);
    }
  }
  std::vector<int32_t> out(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    size_t h = slot(keys[i]);
    while (pos[h] >= 0 && k[h] != keys[i]) h = (h + 1) & (cap - 1);
    // Positions count from 1, and an absent key gives one past the table, as APL's ⍳ does: table
    // {5, 7, 5} with keys {5, 9} gives 1, 4.
    out[i] = 1 + (pos[h] < 0 ? int32_t(table.size()) : pos[h]);
  }
  return out;
}

}  // namespace

int main() {
  kbench::Aplus aplus;
  int aIndex = aplus.Case(
      "CS := 'ZYXWVUTSRQPONMLKJIHGFEDCBAzyxwvutsrqponmlkjihgfedcba'\n"
      "TX := (' ' , 26 take CS)[27 | 7919 * 100000 | iota 1000000]",
      "CS iota TX");
  // TX is set up by the case before this one, so the order of the two matters.
  int aFind = aplus.Case("PT := 'ZYXW'", "TX _ss PT");
  // Grades of data of the same size and kind: random integers over most of the range, random
  // reals over ±1e6.
  int aGradeInts = aplus.Case("I := -1000000000 + rand 1000000 rho 2000000000", "upg I");
  int aGradeReals = aplus.Case("R := -1e6 + 0.001 * rand 1000000 rho 2000000000", "upg R");
  // The registered cases are run together here, before the workspace is made; the numbers kept
  // from Case pick out each figure for Print later.
  aplus.Run();
  kbench::Workspace ws("1024m");
  if (!ws.pm) return 1;
  PMR* pm = ws.pm;
  // One generator with a fixed seed feeds all the data below, so the data repeat from run to run,
  // but adding or moving a draw changes everything after it.
  std::mt19937 rng(12345);
  size_t sink = 0;

  const size_t M = 1000000;
  std::vector<int32_t> ints(M);
  for (auto& v : ints) v = int32_t(rng());
  std::vector<double> reals(M);
  for (auto& v : reals) v = std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
  ws.Bind("IA", Array(pm, XI, {int32_t(M)}, ints));
  ws.Bind("RA", Array(pm, XF, {int32_t(M)}, reals));
  double gi = Best([&] { Run(ws, "Z←⍋IA"); });
  // Adding an element of the result to sink, which the exit status depends on, keeps the compiler
  // from dropping the reference work.
  Report("grade up of 10^6 random integers", gi, Best([&] { sink += RefGrade(ints)[0]; }));
  aplus.Print(aGradeInts, gi);
  double gr = Best([&] { Run(ws, "Z←⍋RA"); });
  Report("grade up of 10^6 random reals", gr, Best([&] { sink += RefGrade(reals)[0]; }));
  aplus.Print(aGradeReals, gr);

  const size_t R = 100000, C = 10;
  std::vector<int32_t> mat(R * C);
  // With just four values, many rows agree in their leading columns, so comparisons have to look
  // further along the row.
  for (auto& v : mat) v = int32_t(rng() % 4);
  ws.Bind("IM", Array(pm, XI, {int32_t(R), int32_t(C)}, mat));
  Report("grade up of a 10^5x10 integer matrix", Best([&] { Run(ws, "Z←⍋IM"); }),
         Best([&] { sink += RefRows(mat, R, C)[0]; }));

  std::string alphabet = "ZYXWVUTSRQPONMLKJIHGFEDCBAzyxwvutsrqponmlkjihgfedcba";
  std::vector<uint8_t> cm(R * C);
  // Picks one of the letters at even positions 0 to 14, Z X V T R P N L, whose order in the
  // collating alphabet is the reverse of their character codes.
  for (auto& v : cm) v = uint8_t(alphabet[rng() % 8 * 2]);
  ws.Bind("CM", Array(pm, XC, {int32_t(R), int32_t(C)}, cm));
  ws.Bind("CS", Array(pm, XC, {int32_t(alphabet.size())}, std::vector<uint8_t>(alphabet.begin(), alphabet.end())));
  Report("collated grade of a 10^5x10 character matrix", Best([&] { Run(ws, "Z←CS⍋CM"); }), Best([&] {
           // Turns each character into its position in the alphabet, so X becomes 2, and sorts
           // rows of these numbers. Characters outside the alphabet would get 52 and sort last;
           // filling from the end lets the first occurrence win.
           std::vector<uint32_t> pos(256, uint32_t(alphabet.size()));
           for (size_t i = alphabet.size(); i-- > 0;) pos[uint8_t(alphabet[i])] = uint32_t(i);
           std::vector<uint32_t> keys(cm.size());
           for (size_t i = 0; i < cm.size(); ++i) keys[i] = pos[cm[i]];
           sink += RefRows(keys, R, C)[0];
         }));

  std::vector<int32_t> keys(M);
  // About half the keys are table values and the rest are one higher, which are seldom in the
  // table, so hits and misses are both measured.
  for (auto& v : keys) v = ints[rng() % M] + int32_t(rng() % 2);
  ws.Bind("IK", Array(pm, XI, {int32_t(M)}, keys));
  Report("10^6 integers index-of 10^6 integers", Best([&] { Run(ws, "Z←IA⍳IK"); }),
         Best([&] { sink += size_t(RefIndexOf(ints, keys)[0]); }));

  const size_t K = 100000;
  std::vector<double> rt(reals.begin(), reals.begin() + K), rk(K);
  // The factor 1.5 turns about half the keys into values that are mostly absent from the table.
  for (auto& v : rk) v = rt[rng() % K] * (rng() % 2 ? 1.0 : 1.5);
  ws.Bind("RT", Array(pm, XF, {int32_t(K)}, rt));
  ws.Bind("RK", Array(pm, XF, {int32_t(K)}, rk));
  Report("10^5 reals index-of 10^5 reals", Best([&] { Run(ws, "Z←RT⍳RK"); }),
         Best([&] { sink += size_t(RefIndexOf(rt, rk)[0]); }));

  // Text of 10^6 characters drawn from a small alphabet with spaces, searched two ways.
  std::vector<uint8_t> text(M);
  // About one character in six is a space, which the alphabet lacks, so the search also meets
  // misses; the others are capitals.
  for (auto& v : text) v = rng() % 6 == 0 ? uint8_t(' ') : uint8_t(alphabet[rng() % 26]);
  ws.Bind("TX", Array(pm, XC, {int32_t(M)}, text));
  double t = Best([&] { Run(ws, "Z←CS⍳TX"); });
  Report("alphabet index-of 10^6 characters", t, Best([&] {
           int32_t pos[256];
           // A lookup table of 256 entries replaces hashing: Z gives 1, and an absent character
           // such as the space gives 53.
           for (auto& p : pos) p = int32_t(alphabet.size()) + 1;
           for (size_t i = alphabet.size(); i-- > 0;) pos[uint8_t(alphabet[i])] = int32_t(i) + 1;
           std::vector<int32_t> out(M);
           for (size_t i = 0; i < M; ++i) out[i] = pos[text[i]];
           sink += size_t(out[M / 2]);
         }),
         1.5);
  aplus.Print(aIndex, t);
  const uint8_t pat[] = {'Z', 'Y', 'X', 'W'};
  ws.Bind("PT", Array(pm, XC, {4}, std::vector<uint8_t>(pat, pat + 4)));
  t = Best([&] { Run(ws, "Z←PT⍷TX"); });
  Report("4-character find in 10^6 characters", t, Best([&] {
           std::vector<uint8_t> bits((M + 7) / 8);
           // The result is packed with the first element in the high bit: a match at i = 10 sets
           // 0x20 in byte 1. The bound on i keeps memcmp inside the text.
           for (size_t i = 0; i + 4 <= M; ++i)
             if (text[i] == pat[0] && memcmp(&text[i], pat, 4) == 0) bits[i >> 3] |= uint8_t(0x80 >> (i & 7));
           sink += bits[0];
         }),
         1.5);
  aplus.Print(aFind, t, 1, "ms", "(A+ _ss: the positions, not a Boolean map)");

  Report("deal 10^6?10^6", Best([&] { Run(ws, "Z←1000000?1000000"); }), Best([&] {
           std::vector<int32_t> p(M);
           for (size_t i = 0; i < M; ++i) p[i] = int32_t(i + 1);
           // The seed and the vector are set afresh inside the timed code, so each repetition
           // shuffles the same way.
           double seed = 16807;
           // Swaps position j with one drawn from those not yet fixed; the draw has to stay below
           // M - j to remain inside the vector, and at the last j that leaves just 0.
           for (size_t j = 0; j < M; ++j) std::swap(p[j], p[j + size_t(RandomDraw(seed, double(M - j)))]);
           sink += size_t(p[0]);
         }));
  // The test makes sink observable; status 2 would mean that the sum happened to be 42, not that a
  // benchmark failed.
  return sink == 42 ? 2 : 0;
}
