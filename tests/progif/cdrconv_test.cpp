// CDR items into and out of the workspace: the checks of incoming items, the copy out, and the
// pattern text of an array's shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <kalo/cdr.h>

#include "../cdr/cdr_bytes.h"
#include "cdrconv.h"
#include "fixture.h"
#include "refs.h"

using namespace kt;

namespace {

// Reads an item in and writes it out again: the bytes that come back, or "" when refused.
Bytes roundTrip(PMR* pm, const Bytes& in, int32_t* refused = nullptr) {
  // A positive answer is the index of the new item, which the caller must drop. Zero (no room) and
  // -1 (malformed) both count as refused here, and refused tells them apart.
  int32_t ri = ValidateCDR(pm, in.data(), in.size());
  if (refused) *refused = ri;
  if (ri <= 0) return {};
  // A null buffer with capacity 0 only asks for the size. The 0xEE fill then exposes any byte the
  // copy leaves unwritten, padding included.
  uint64_t need = CopyOutData(pm, ri, nullptr, 0);
  Bytes out(need, 0xEE);
  EXPECT_EQ(CopyOutData(pm, ri, out.data(), need), need);
  RiDrop(pm, ri);
  return out;
}

// Sets the quiet flag for a scope. The destructor clears it without restoring an earlier state, so
// two of these must not overlap on one instance, and the instance must outlive it.
struct Quiet {
  PMR* pm;
  explicit Quiet(PMR* p) : pm(p) { pm->pt->flags |= SF_QUIET; }
  ~Quiet() { pm->pt->flags &= uint8_t(~SF_QUIET); }
};

TEST(CdrConversion, SoundItemsComeBackByteForByte) {
  Inst in;
  Quiet q(in.pm);
  std::vector<Bytes> items;
  items.push_back(W().head(32, 1, 1, {}).u32(5).zeros(12).b);                           // integer scalar
  // Nine Boolean elements need two bytes; with the 16-byte header, two axes and six zeros that
  // makes 32.
  items.push_back(W().head(32, 9, 0, {3, 3}).raw({0xB0, 0x80}).zeros(6).b);             // Boolean matrix
  items.push_back(W().head(48, 3, 2, {3}).f64(1.5).f64(-0.5).f64(1e300).zeros(4).b);    // reals
  items.push_back(W().head(32, 1, 3, {}).f64(1).f64(2).b);                              // complex
  items.push_back(W().head(32, 2, 5, {2}).u32(0x2375).u32(0x41).zeros(4).b);            // four-byte text
  // Two words stand for all 1000 elements, so the item is still only 16 + 4 + 8 + 4 = 32 bytes.
  items.push_back(W().head(32, 1000, 6, {1000}).u32(10).u32(uint32_t(-3)).zeros(4).b);  // progression
  items.push_back(W().head(32, 0, 4, {0}).zeros(12).b);                                 // empty text
  {
    W w;  // (1 2) (empty nested with its prototype) '' (complex scalar)
    w.head(160, 3, 7, {3}).u32(32).u32(64).u32(128);
    w.head(32, 2, 1, {2}).u32(1).u32(2).zeros(4);
    // Offsets count from the start of the item that holds them: 32 here, in an item at 64, puts
    // the empty text prototype at 96. The outer offset 128 therefore skips it.
    w.head(64, 0, 7, {0}).u32(32).zeros(8);
    w.head(32, 0, 4, {0}).zeros(12);
    w.head(32, 1, 3, {}).f64(1).f64(2);
    items.push_back(w.b);
  }
  {
    W w;  // a rank-64 item: 64 axes of 1
    w.head(16 + 256 + 16, 1, 4, {});
    // The header was written with no axes, so the rank byte is patched and the 64 axis words
    // follow by hand.
    w.b[13] = 64;
    for (int i = 0; i < 64; ++i) w.u32(1);
    w.raw({'x'}).zeros(15);
    items.push_back(w.b);
  }
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(roundTrip(in.pm, items[i]), items[i]) << "item " << i;
    EXPECT_EQ(CheckHeap(in.pm), "");
  }
}

TEST(CdrConversion, MalformedItemsAreRefusedWithTheirField) {
  Inst in;
  Bytes good = W().head(32, 2, 1, {2}).u32(1).u32(2).zeros(4).b;
  // Overwrites one word of the sound vector: 4 is the size, 8 the count, 16 the first axis.
  auto with = [&](size_t at, uint32_t v) {
    Bytes b = good;
    memcpy(b.data() + at, &v, 4);
    return b;
  };
  Bytes rank65 = W().head(32, 1, 1, {}).u32(5).zeros(12).b;
  rank65[13] = 65;
  Bytes nested;
  {
    W w;  // second item's offset points back into the first
    // The first sub-item fills bytes 32 to 64, so offset 40 (hex 28) lands inside it.
    w.head(96, 2, 7, {2}).u32(32).u32(40).zeros(4);
    w.head(32, 1, 1, {}).u32(1).zeros(12);
    w.head(32, 1, 1, {}).u32(2).zeros(12);
    nested = w.b;
  }
  Bytes beyond = nested;  // an offset beyond the item
  uint32_t far = 0x7ffffff0;
  // Byte 24 is the second offset, after the header (16), the axis (4) and the first offset (4).
  memcpy(beyond.data() + 24, &far, 4);
  // Figures in the expected messages are hexadecimal: sizes 16, 48 and 12 show as 10, 30 and C.
  struct C {
    const char* what;
    Bytes item;
    const char* field;
  } cases[] = {
      {"rank 65", rank65, "incorrect rank = 41"},
      {"count and axes disagree", with(8, 3), "incorrect nelm = 3 (hex)\n>> Does not agree with dim value product=2"},
      {"type 8",
       [&] {
         // The type is a single byte; writing a whole word here would also clear the rank at byte
         // 13.
         Bytes b = good;
         b[12] = 8;
         return b;
       }(),
       "incorrect type = 8"},
      {"size word 16 too small", with(4, 16), "incorrect nb = 10 (hex)\n>> Not large enough to include 2 data items"},
      {"size word beyond the buffer", with(4, 48), "incorrect nb = 30"},
      {"negative axis", with(16, 0xFFFFFFFE), "incorrect nelm"},
      {"overlapping sub-items", nested, "incorrect offset to sub-CDR = 28 (hex)\n>>Above CDR is nested item 2 within:"},
      {"offset past the end", beyond, "incorrect nb = 60"},
      {"shorter than a header", Bytes(good.begin(), good.begin() + 12), "incorrect nb = C"},
  };
  for (auto& c : cases) {
    testing::internal::CaptureStdout();
    int32_t ri = ValidateCDR(in.pm, c.item.data(), c.item.size());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ri, -1) << c.what;
    EXPECT_NE(out.find(c.field), std::string::npos) << c.what << ":\n" << out;
    EXPECT_NE(out.find("nb       nelm     typ/rank"), std::string::npos) << c.what;
    EXPECT_EQ(CheckHeap(in.pm), "") << c.what;
  }
  // Quiet instances refuse without a word.
  Quiet q(in.pm);
  testing::internal::CaptureStdout();
  EXPECT_EQ(ValidateCDR(in.pm, rank65.data(), rank65.size()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// A sound item that does not fit gives 0, not the -1 of a malformed one, and must leave the heap
// intact.
TEST(CdrConversion, ItemsLargerThanTheWorkspaceAreStorageShortage) {
  Inst in;  // 64k
  Quiet q(in.pm);
  Bytes big = W().head(16 + 4 + 400000, 400000, 4, {400000}).b;
  big.resize(16 + 4 + 400000 + 12, 'a');
  EXPECT_EQ(ValidateCDR(in.pm, big.data(), big.size()), 0);
  EXPECT_EQ(CheckHeap(in.pm), "");
}

TEST(CdrConversion, CopyOutWritesOnlyWhatFits) {
  Inst in;
  Quiet q(in.pm);
  W w;
  w.head(96, 2, 7, {2}).u32(32).u32(64).zeros(4);
  w.head(32, 1, 1, {}).u32(7).zeros(12);
  w.head(32, 3, 4, {3}).raw({'a', 'b', 'c'}).zeros(9);
  int32_t ri = ValidateCDR(in.pm, w.b.data(), w.b.size());
  ASSERT_GT(ri, 0);
  EXPECT_EQ(CopyOutData(in.pm, ri, nullptr, 0), 96u);
  for (uint64_t cap : {0u, 16u, 32u, 95u}) {
    Bytes out(96, 0xEE);
    EXPECT_EQ(CopyOutData(in.pm, ri, out.data(), cap), 96u) << cap;
    // The outer item's header, axis and offsets take 32 bytes. Below that nothing may be written;
    // at 32 and 95 a partial copy is allowed, but never past the capacity. The full size is
    // returned each time.
    if (cap < 32) {
      EXPECT_EQ(out, Bytes(96, 0xEE)) << cap;
    }
    for (size_t k = cap; k < 96; ++k) ASSERT_EQ(out[k], 0xEE) << "written past the capacity " << cap;
  }
  Bytes out(96);
  EXPECT_EQ(CopyOutData(in.pm, ri, out.data(), 96), 96u);
  EXPECT_EQ(out, w.b);
  RiDrop(in.pm, ri);
}

TEST(CdrConversion, PatternTextDescribesTheShape) {
  Inst in;
  Quiet q(in.pm);
  W w;  // (2 3⍴0) (0⍴⊂4⍴1)
  w.head(144, 2, 7, {2}).u32(32).u32(80).zeros(4);
  w.head(48, 6, 1, {2, 3}).zeros(24);
  w.head(64, 0, 7, {0}).u32(32).zeros(8);
  // The empty array's prototype gets its own group in the pattern, after its parent's, and a
  // progression is described as plain I4. Each group gives count, type, rank and axes, so the 2 by
  // 3 matrix reads (6 I4 2 2 3).
  w.head(32, 4, 6, {4}).u32(1).u32(1).zeros(4);
  int32_t ri = ValidateCDR(in.pm, w.b.data(), w.b.size());
  ASSERT_GT(ri, 0);
  int32_t t = PatternText(in.pm, ri);
  ASSERT_GT(t, 0);
  uint8_t* b = RiAddr(in.pm, t);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Blk(b)->data()), size_t(Blk(b)->nelm)),
            "(2 G0 1 2)(6 I4 2 2 3)(0 G0 1 0)(4 I4 1 4)");
  // The text is an item of its own, so both are dropped before the heap is checked.
  RiDrop(in.pm, t);
  RiDrop(in.pm, ri);
  EXPECT_EQ(CheckHeap(in.pm), "");
}

}  // namespace
