// Dyadic ⍳ of reals in reals against a plain search of the table: for every key the first position
// whose value equals it within ⎕CT (TolEqReal), over tolerances the classes hash and one the sorted
// table serves, index origins 0 and 1, and values placed at the edges of the classes, just inside
// and just outside the tolerance, at ¯0, among whole numbers stored as reals, and at the ends of
// the range of reals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host.h"
#include "names.h"
#include "search_util.h"

using namespace at;
using kt::CheckHeap;
using kt::Inst;

namespace {

double fromBits(uint64_t b) {
  double v;
  memcpy(&v, &b, 8);
  return v;
}
uint64_t bitsOf(double v) {
  uint64_t b;
  memcpy(&b, &v, 8);
  return b;
}

// Binds name to a new real vector of v.
void bindReals(PMR* pm, const char* name, const std::vector<double>& v) {
  ASSERT_EQ(RunLine(pm, std::string(name) + "←0").msg, 0);
  uint8_t* b = AllocArray(pm, int64_t(v.size()), 1, XF);
  memcpy(Blk(b)->data(), v.data(), 8 * v.size());
  int32_t entry = EntryOf(pm, name);
  int32_t old = *W32(pm->heap.AST, entry);
  BindName(pm, entry, Owner(b));
  RiDrop(pm, old);
  RiDrop(pm, Owner(b));
}

int64_t intAt(PMR* pm, int32_t ri, int64_t k) {
  MEntry* h = Blk(RiAddr(pm, ri));
  const uint8_t* d = h->data();
  switch (h->type) {
    case XB: return (d[k / 8] >> (7 - k % 8)) & 1;
    case XAPV: return int64_t(*W32(h->data(), 0)) + k * *W32(h->data(), 4);
    default: return *W32(h->data(), int(4 * k));
  }
}

// Values around x: its neighbouring doubles and the values ct away from it, just inside and
// just outside.
void around(std::vector<double>& v, double x, double ct) {
  v.push_back(x);
  v.push_back(std::nextafter(x, INFINITY));
  v.push_back(std::nextafter(x, -INFINITY));
  for (double f : {0.999, 1.001, 0.5, 2.0}) {
    v.push_back(x * (1 + ct * f));
    v.push_back(x * (1 - ct * f));
  }
}

TEST(TolerantIndexOf, AgreesWithAPlainSearchOfTheTable) {
  Inst in("64m");
  PMR* pm = in.pm;
  std::mt19937_64 gen(23);
  for (double ct : {1e-13, 0.0, 1e-9, 3e-6, 1e-3}) {
    // The bucket of a value is its magnitude's bits above bit m; bases with their low bits at a
    // bucket's first and last doubles, for every m these tolerances give.
    std::vector<double> table, keys;
    for (int m = 0; m <= 44; m += 4) {
      uint64_t base = (gen() & 0x3FFFFFFFFFFFFFFFull) | (uint64_t(1) << 62);
      base &= ~((uint64_t(1) << m) - 1);
      for (uint64_t edge : {base, base - 1, base + 1, base + (uint64_t(1) << m) - 1})
        for (double sign : {1.0, -1.0}) {
          double x = sign * fromBits(edge & 0x7FEFFFFFFFFFFFFFull);
          if (gen() % 2) table.push_back(x);
          around(keys, x, ct);
          if (gen() % 3 == 0) around(table, x, ct);
        }
    }
    // Whole numbers as reals, zeros of both signs, the ends of the range, random reals, and
    // repeats whose first position must win.
    for (double x :
         {0.0, -0.0, 1.0, -1.0, 2.0, 1e15, 9007199254740993.0, 1.7976931348623157e308, -1.7976931348623157e308,
          4.9406564584124654e-324, -4.9406564584124654e-324, 2.2250738585072014e-308, 1e-310}) {
      table.push_back(x);
      around(keys, x, ct);
    }
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    for (int i = 0; i < 2000; ++i) table.push_back(real(gen));
    for (int i = 0; i < 2000; ++i) keys.push_back(table[gen() % table.size()] * (gen() % 2 ? 1.0 : 1 + ct));
    for (int i = 0; i < 200; ++i) table.push_back(table[gen() % table.size()]);
    // The workspace holds finite numbers only.
    std::erase_if(table, [](double x) { return !std::isfinite(x); });
    std::erase_if(keys, [](double x) { return !std::isfinite(x); });
    std::shuffle(table.begin(), table.end(), gen);
    bindReals(pm, "T", table);
    bindReals(pm, "K", keys);
    char digits[40];
    snprintf(digits, sizeof digits, "%.17g", ct);
    std::string setCt = "⎕CT←";
    for (char c : std::string(digits)) setCt += c == 'e' ? "E" : c == '-' ? "¯" : std::string(1, c);
    ASSERT_EQ(RunLine(pm, setCt).msg, 0);
    for (int io : {0, 1}) {
      ASSERT_EQ(RunLine(pm, "⎕IO←" + std::to_string(io)).msg, 0);
      ASSERT_EQ(RunLine(pm, "Z←T⍳K").msg, 0);
      int32_t z = ValueOf(pm, "Z");
      ASSERT_EQ(Blk(RiAddr(pm, z))->nelm, int32_t(keys.size()));
      for (size_t i = 0; i < keys.size(); ++i) {
        size_t j = 0;
        while (j < table.size() && !TolEqReal(table[j], keys[i], ct)) ++j;
        ASSERT_EQ(intAt(pm, z, int64_t(i)), io + int64_t(j))
            << "⎕CT " << ct << " key " << i << " bits " << std::hex << bitsOf(keys[i]);
      }
    }
    ASSERT_EQ(CheckHeap(pm), "");
  }
}

}  // namespace
