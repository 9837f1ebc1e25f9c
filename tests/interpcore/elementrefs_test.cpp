// The references a stack element or a derived function holds, read from its bytes: each kind's
// list in release order, what an argument header only describes, and blocks too short for their
// words refused without a read past their end. Then the release of a freed frame drops what it
// holds.
#include <cstring>
#include <utility>
#include <vector>

#include "elementrefs.h"
#include "fixture.h"
#include "heap.h"
#include "layout.h"
#include "objects.h"
#include "pmr.h"
#include "refs.h"

using namespace kt;

namespace {

using Refs = std::vector<std::pair<int32_t, bool>>;

// A block of exactly `size` bytes, so that a read past its end is one past the allocation.
struct Block {
  std::vector<uint8_t> b;
  Block(uint8_t type, uint32_t size, int32_t count = 0) : b(size, 0) {
    memcpy(b.data() + kBlkSizeAt, &size, 4);
    memcpy(b.data() + kBlkCountAt, &count, 4);
    b[kBlkTypeAt] = type;
  }
  Block& word(int at, int32_t v) {
    memcpy(b.data() + at, &v, 4);
    return *this;
  }
  Block& byte(int at, uint8_t v) {
    b[size_t(at)] = v;
    return *this;
  }
  // Slot k of the saved state (0 strand ... 5 right) holding v under mark m.
  Block& slot(int k, int32_t v, uint8_t m) {
    return word(kStateAt + kSsSlotsAt + 4 * k, v).byte(kStateAt + kSsMarksAt + k, m);
  }
  Block& cur(int32_t v, uint8_t m) { return word(kStateAt + kSsCurAt, v).byte(kStateAt + kSsCurMarkAt, m); }
};

struct Walk {
  bool fits;
  Refs refs;
};
Walk walk(const Block& blk) {
  Walk w{false, {}};
  w.fits = ElementRefs(blk.b.data(), uint32_t(blk.b.size()),
                       [&](int32_t r, bool counted) { w.refs.emplace_back(r, counted); });
  return w;
}

// A saved state with a counted current item (5), a counted left argument (6) and a function slot
// whose mark does not count (7).
Block withState(uint8_t type, uint32_t size, int32_t count = 0) {
  return Block(type, size, count).cur(5, MK_NAMED).slot(1, 6, MK_VALUE).slot(4, 7, MK_LPAREN);
}

TEST(ElementRefs, EachKindInReleaseOrder) {
  const uint32_t fn2 = round16(FrameBytes(2));
  const uint32_t op = round16(uint32_t(kOpLoop + 4 * kOpLoopWords));
  struct Case {
    const char* what;
    Block block;
    Refs want;
  } cases[] = {
      {"error: state, line, ⎕EM",
       withState(XERR, 96).word(kErLine, 8).word(kErEventAt, 9),
       {{5, true}, {6, true}, {8, true}, {9, true}}},
      {"error resumed: no line", withState(XERR, 96).word(kErLine, -1), {{5, true}, {6, true}}},
      {"bracket: state, positions (none elided), table",
       withState(XSYN, 96, 2).word(kIndexAt, 11).word(kIndexAt + 4, -1).word(kTableAt, 1),
       {{5, true}, {6, true}, {11, true}, {1, true}}},
      {"bracket without a table: the word as it stands", Block(XSYN, 96), {{0, true}}},
      {"execute: line and ⎕EM, no table of its own",
       withState(XXQ, 112).word(kFrLine, 12).word(112 - kEventBytes, 13),
       {{5, true}, {6, true}, {12, true}, {13, true}}},
      {"frame: table, line, function, shadowed values (not a shared variable's token), ⎕EM",
       withState(XXFN, fn2)
           .word(kTableAt, 3)
           .word(kFrLine, 16)
           .word(kFrFn, 17)
           .word(kFrLocals, 2)
           .word(kFrLocal0, 14)
           .word(kFrLocal0 + kLocalSize, 15)
           .byte(kFrLocal0 + kLocalSize + kLocalClassAt, NC_SHARED_VAR)
           .word(int(fn2) - kEventBytes, 18),
       {{5, true}, {6, true}, {3, true}, {16, true}, {17, true}, {14, true}, {18, true}}},
      {"selective specification: state, table, container, no root",
       Block(XSPC, 96).slot(5, 19, MK_VALUE).word(kTableAt, 1).word(kSpContainer, 20),
       {{19, true}, {1, true}, {20, true}}},
      {"operator: state, table, counted operands, arrays",
       withState(XHDR, op)
           .word(kOpTagAt, kOpTag)
           .word(kTableAt, 1)
           .word(kOpFn, 21)
           .byte(kOpMarks, MK_NAMED)
           .word(kOpFn2, 22)
           .word(kOpRefs + 8, 23),
       {{5, true}, {6, true}, {1, true}, {21, true}, {23, true}}},
      {"argument header of a nested array: described, not owned",
       Block(XPTR + kArgTypeBias, 32).word(kArgRiAt, 24),
       {{24, false}}},
      {"argument header of booleans (an untagged XHDR)", Block(XHDR, op).word(kArgRiAt, 24), {{24, false}}},
      {"derived function: counted parts, then its table",
       Block(XDFD, kDerivedBytes, 25)
           .byte(kDerivedMarksAt, MK_NAMED)
           .word(kDerivedLopAt, 26)
           .byte(kDerivedMarksAt + 1, MK_NONE)
           .word(kDerivedOpAt, 27)
           .byte(kDerivedMarksAt + 2, MK_NAMED)
           .word(kDerivedTableAt, 1),
       {{25, true}, {27, true}, {1, true}}},
      {"an array holds nothing here", Block(XI, 32, 4).word(16, 9), {}},
  };
  for (const Case& c : cases) {
    Walk w = walk(c.block);
    EXPECT_TRUE(w.fits) << c.what;
    EXPECT_EQ(w.refs, c.want) << c.what;
  }
}

TEST(ElementRefs, BlocksTooShortForTheirWordsAreRefused) {
  const uint32_t fn0 = round16(FrameBytes(0));
  struct Case {
    const char* what;
    Block block;
  } cases[] = {
      {"error cut before its table word", withState(XERR, 80)},
      {"bracket with more positions than room", withState(XSYN, 96, 3)},
      {"bracket with a negative count", withState(XSYN, 96, -1)},
      {"frame with more locals than room", withState(XXFN, fn0).word(kFrLocals, 5)},
      {"frame with a negative count of locals", withState(XXFN, fn0).word(kFrLocals, -1)},
      {"frame with a count of locals whose bytes pass 32 bits", withState(XXFN, fn0).word(kFrLocals, 0x7fffffff)},
      {"bracket with a count whose bytes pass 32 bits", withState(XSYN, 96, 0x40000000)},
      {"frame without its fixed words", withState(XXFN, 96)},
      {"execute without its kind and event words", withState(XXQ, 96)},
      {"selective specification cut before its table word", withState(XSPC, 80)},
      {"derived function of a header only", Block(XDFD, 16, 25).byte(kDerivedMarksAt, MK_NAMED)},
      {"argument header of a header only", Block(XPTR + kArgTypeBias, 16)},
  };
  for (const Case& c : cases) {
    Walk w = walk(c.block);
    EXPECT_FALSE(w.fits) << c.what;
    EXPECT_TRUE(w.refs.empty()) << c.what;
  }
}

TEST(ElementRefs, SavedStateWordsBelowMinusOneAreNoReferences) {
  EXPECT_TRUE(SavedStateWordsSound(withState(XSYN, 96).b.data() + kStateAt));
  EXPECT_TRUE(SavedStateWordsSound(withState(XSYN, 96).slot(4, -9, MK_LPAREN).b.data() + kStateAt))
      << "a slot whose mark does not count holds no reference";
  EXPECT_TRUE(SavedStateWordsSound(withState(XSYN, 96).slot(3, -1, MK_AXIS).b.data() + kStateAt));
  EXPECT_FALSE(SavedStateWordsSound(withState(XSYN, 96).slot(5, -2, MK_VALUE).b.data() + kStateAt));
  EXPECT_FALSE(SavedStateWordsSound(withState(XSYN, 96).cur(-7, MK_NAMED).b.data() + kStateAt));
}

// A frame freed while it still holds its line and shadows a local (as an element cut from the
// stack without being resumed would be): the release drops both, as )CHECK WS counts them held.
TEST(ElementRefs, ReleasingAFrameDropsItsLineAndShadowedValues) {
  Inst in;
  PMR* pm = in.pm;
  int32_t line = Owner(AllocArray(pm, 3, 1, XI));
  int32_t local = Owner(AllocArray(pm, 2, 1, XI));
  int32_t kept = Owner(AllocArray(pm, 1, 1, XI));
  RiTake(pm, kept, nullptr);  // held elsewhere too: loses one count only
  uint8_t* f = GETSPACE(pm, FrameBytes(2));
  int32_t fr = Owner(f);
  memset(f + kBlkCountAt, 0, Blk(f)->size - kBlkCountAt);
  Blk(f)->type = XXFN;
  *W32(f, kFrLine) = line;
  *W32(f, kFrLocals) = 2;
  *W32(f, kFrLocal0) = local;
  *W32(f, kFrLocal0 + kLocalSize) = kept;
  RiDrop(pm, fr);
  EXPECT_EQ(RiCount(pm, line), 0) << "the line was freed";
  EXPECT_EQ(RiCount(pm, local), 0) << "the shadowed value was freed";
  EXPECT_EQ(RiCount(pm, kept), 1);
  RiDrop(pm, kept);
  EXPECT_EQ(CheckHeap(pm), "");
}

}  // namespace
