// Compress by a mask, made for every cell and cut to those kept: the result agrees with a plain
// copy of the kept cells wherever it is made (at the top, in a freed hole, counted first where the
// bound would not be placed at once), and the heap stays whole, also when an error releases the
// result as a temporary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "heap.h"
#include "host.h"

using namespace at;
using kt::CheckHeap;
using kt::Inst;

namespace {

// Item k of a simple array, the same for a number whatever type holds it.
std::string itemOf(PMR* pm, int32_t ri, int64_t k) {
  MEntry* h = Blk(RiAddr(pm, ri));
  const uint8_t* d = h->data();
  switch (h->type) {
    case XB: return std::to_string((d[k / 8] >> (7 - k % 8)) & 1);
    case XC: return std::string("'") + char(d[k]);
    case XF: {
      double v;
      memcpy(&v, d + 8 * k, 8);
      return v == double(int64_t(v)) ? std::to_string(int64_t(v))
                                     : std::string(reinterpret_cast<const char*>(d + 8 * k), 8);
    }
    case XAPV: return std::to_string(int64_t(*W32(h->data(), 0)) + k * *W32(h->data(), 4));
    default: return std::to_string(*W32(h->data(), int(4 * k)));
  }
}

// Z against M/X along X's last axis, copied item by item.
void expectKept(PMR* pm, const char* z, const char* m, const char* x) {
  int32_t zr = ValueOf(pm, z), mr = ValueOf(pm, m), xr = ValueOf(pm, x);
  ASSERT_GT(zr, 0);
  MEntry* xh = Blk(RiAddr(pm, xr));
  int64_t q = xh->rank ? xh->dims()[xh->rank - 1] : 1, rows = q ? xh->nelm / q : 0, kept = 0;
  std::vector<std::string> want;
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t k = 0; k < q; ++k)
      if (itemOf(pm, mr, k) == "1") want.push_back(itemOf(pm, xr, i * q + k));
  for (int64_t k = 0; k < q; ++k) kept += itemOf(pm, mr, k) == "1";
  MEntry* zh = Blk(RiAddr(pm, zr));
  ASSERT_EQ(zh->rank, xh->rank);
  ASSERT_EQ(zh->dims()[zh->rank - 1], kept);
  ASSERT_EQ(zh->nelm, int64_t(want.size()));
  EXPECT_EQ(zh->size, round16(uint32_t(ObjectSize(pm, zh->nelm, zh->rank, zh->type)))) << "cut to its size";
  for (int64_t k = 0; k < zh->nelm; ++k) {
    ASSERT_EQ(itemOf(pm, zr, k), want[size_t(k)]) << "item " << k;
  }
}

const char* const kArrays[] = {
    "X←N⍴1 0 1 1 0",        // Booleans: the bits gathered a word at a time
    "X←N⍴'abcdefg'",        // characters
    "X←N⍴¯3 5 2147483647",  // integers
    "X←N⍴0.5 ¯1.25 3",      // reals
    "X←⍳N",                 // a progression, made as integers
    "X←3 N⍴1 0 0 1",        // rows of Booleans, one after another
    "X←2 N⍴⍳7",             // rows of integers
};

TEST(CompressCut, AgreesWithACopyOfTheKeptCellsAtTheTop) {
  Inst in("64m");
  PMR* pm = in.pm;
  for (const char* n : {"N←0", "N←1", "N←63", "N←64", "N←1000", "N←300001"})
    for (const char* mask : {"M←N⍴1 0 0 1 1 0 1", "M←N⍴0", "M←N⍴1", "M←N↑(N⌊70)⍴1"})
      for (const char* x : kArrays) {
        SCOPED_TRACE(std::string(n) + " " + mask + " " + x);
        ASSERT_EQ(RunLine(pm, n).msg, 0);
        ASSERT_EQ(RunLine(pm, mask).msg, 0);
        ASSERT_EQ(RunLine(pm, x).msg, 0);
        ASSERT_EQ(RunLine(pm, "Z←M/X").msg, 0);
        expectKept(pm, "Z", "M", "X");
        ASSERT_EQ(CheckHeap(pm), "");
      }
}

// A freed block large enough to be reused takes the bound; the tail cut off is a free block
// after the result, and the error that drops the result as a temporary leaves the heap whole.
TEST(CompressCut, PlacedInAFreedHoleTheTailIsFreed) {
  Inst in("64m");
  PMR* pm = in.pm;
  ASSERT_EQ(RunLine(pm, "N←4000000 ⋄ M←N⍴1 0 0 1 1 0 1 ⋄ X←N⍴'abc' ⋄ H←8000000⍴'h' ⋄ K←⍳5").msg, 0);
  int64_t hole = RiAddr(pm, ValueOf(pm, "H")) - pm->heap.AM;
  ASSERT_EQ(RunLine(pm, "⎕EX 'H'").msg, 0);
  ASSERT_EQ(RunLine(pm, "Z←M/X").msg, 0);
  uint8_t* z = RiAddr(pm, ValueOf(pm, "Z"));
  EXPECT_EQ(z - pm->heap.AM, hole) << "placed in the freed block";
  expectKept(pm, "Z", "M", "X");
  EXPECT_EQ(Blk(z + Blk(z)->size)->owner, -1) << "the tail is a free block";
  EXPECT_EQ(CheckHeap(pm), "");
  // Made in the hole again as a temporary, and released by the error.
  ASSERT_EQ(RunLine(pm, "⎕EX 'Z'").msg, 0);
  EXPECT_NE(RunLine(pm, "(M/X)+1").msg, 0);
  EXPECT_EQ(CheckHeap(pm), "");
  ASSERT_EQ(RunLine(pm, "Z←M/X").msg, 0);
  expectKept(pm, "Z", "M", "X");
  EXPECT_EQ(CheckHeap(pm), "");
}

// The bound is taken only where it is placed at once and where the result itself would go.
TEST(CompressCut, BoundOnlyWhereItIsPlacedAtOnce) {
  Inst in("64m");
  PMR* pm = in.pm;
  EXPECT_TRUE(PlacesBound(pm, 1000));
  EXPECT_TRUE(PlacesBound(pm, 4 << 20));
  EXPECT_FALSE(PlacesBound(pm, pm->heap.AHM - pm->heap.ALM)) << "past the soft top";
  EXPECT_FALSE(PlacesBound(pm, -1));
  // A hole that would take a smaller result but not the bound.
  ASSERT_EQ(RunLine(pm, "H←2000000⍴'h' ⋄ K←⍳5 ⋄ ⎕EX 'H'").msg, 0);
  EXPECT_FALSE(PlacesBound(pm, 4 << 20));
  EXPECT_TRUE(PlacesBound(pm, 1 << 20)) << "one the hole takes";
  pm->trace |= TR_FREE;
  EXPECT_FALSE(PlacesBound(pm, 1000)) << "a traced heap shows what it places";
  pm->trace &= ~TR_FREE;
}

}  // namespace
