// Workspace heap and reference table.
#include <random>

#include "aplsignal.h"
#include "descriptor.h"
#include "fixture.h"
#include "heap.h"
#include "layout.h"
#include "nssvc.h"
#include "pmr.h"
#include "descslots.h"
#include "refs.h"
#include "runline.h"
#include "scratch.h"

using namespace kt;

namespace {

// Fills an object's data with a pattern derived from its ri and checks it later, so moves that
// lose or mix up bytes are caught.
void stamp(PMR* pm, int32_t ri) {
  uint8_t* b = RiAddr(pm, ri);
  if (Blk(b)->type != XC) return;
  for (int32_t i = 0; i < Blk(b)->nelm; ++i) Blk(b)->data()[i] = uint8_t(ri * 31 + i);
}
bool stamped(PMR* pm, int32_t ri) {
  uint8_t* b = RiAddr(pm, ri);
  if (Blk(b)->type != XC) return true;
  for (int32_t i = 0; i < Blk(b)->nelm; ++i)
    if (Blk(b)->data()[i] != uint8_t(ri * 31 + i)) return false;
  return true;
}

TEST(Heap, ClearWorkspaceLayout) {
  Inst in;
  PMR* pm = in.pm;
  ASSERT_NE(pm, nullptr);
  EXPECT_EQ(CheckHeap(pm), "");
  EXPECT_EQ(pm->heap.AREF, pm->heap.AM);
  MEntry* rt = Blk(pm->heap.AM);
  EXPECT_EQ(rt->owner, 0);
  EXPECT_EQ(rt->size, 4144u);
  EXPECT_EQ(rt->nelm, 256);
  EXPECT_EQ(rt->type, XRT);
  MEntry* st = Blk(pm->heap.AM + 4144);
  EXPECT_EQ(st->owner, 1);
  EXPECT_EQ(st->size, 2048u);
  EXPECT_EQ(st->type, XST);
  MEntry* sk = Blk(pm->heap.AM + 4144 + 2048);
  EXPECT_EQ(sk->owner, 2);
  EXPECT_EQ(sk->size, 544u);
  EXPECT_EQ(sk->nelm, 128);
  EXPECT_EQ(sk->type, XSTK);
  EXPECT_EQ(pm->heap.AHM - pm->heap.AM, 65536);
}

TEST(Heap, BlockSizesAndTopRelease) {
  Inst in;
  PMR* pm = in.pm;
  struct {
    int ask;
    uint32_t got;
  } cases[] = {{1, 16}, {16, 16}, {17, 32}, {100, 112}};
  for (auto c : cases) {
    uint8_t* top = pm->heap.ALM;
    uint8_t* b = GETSPACE(pm, c.ask);
    EXPECT_EQ(b, top);
    EXPECT_EQ(Blk(b)->size, c.got) << c.ask;
    EXPECT_EQ(Blk(b)->type, XUNTYPED);
    EXPECT_EQ(pm->heap.ALM, top + c.got);
    RiDrop(pm, Owner(b));
    EXPECT_EQ(pm->heap.ALM, top) << "freeing the top block lowers ALM at once";
  }
  uint8_t* a = GETSPACE(pm, 64);
  uint8_t* b = GETSPACE(pm, 64);
  int32_t ra = Owner(a), rb = Owner(b);
  uint8_t* top = pm->heap.ALM;
  RiDrop(pm, ra);
  EXPECT_EQ(pm->heap.ALM, top) << "a lower block leaves a hole";
  EXPECT_EQ(Blk(a)->owner, -1);
  EXPECT_EQ(pm->heap.AREFP, ra) << "freed indexes are reused first";
  GCOL(pm);
  EXPECT_EQ(pm->heap.ALM, top - 64);
  EXPECT_EQ(RiAddr(pm, rb), a);
  uint8_t* t1 = pm->heap.ALM;
  uint32_t g = pm->heap.gcount;
  GCOL(pm);
  EXPECT_EQ(pm->heap.ALM, t1) << "a second compaction moves nothing";
  EXPECT_EQ(pm->heap.gcount, g + 1);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(Heap, ReferenceTableGrowsAtThe250thAllocation) {
  Inst in;
  PMR* pm = in.pm;
  // The table grows before an allocation that finds the unused chain's head past AREFS - 5;
  // from a head of 3 that is the 250th allocation.
  int before = 253 - pm->heap.AREFP - 1;
  for (int i = 1; i <= before; ++i) GETSPACE(pm, 16);
  EXPECT_EQ(pm->heap.AREFS, 256);
  GETSPACE(pm, 16);
  EXPECT_EQ(pm->heap.AREFS, 1280);
  EXPECT_EQ(Blk(pm->heap.AREF)->nelm, 1280);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(Heap, PermanentCountSwapAndPending) {
  Inst in;
  PMR* pm = in.pm;
  uint8_t* b = AllocArray(pm, 4, 1, XC);
  int32_t r = Owner(b);
  RiEnt(pm, r)->count = -1;
  EXPECT_EQ(RiTake(pm, r, nullptr), -1);
  RiEnt(pm, r)->count = 1;

  // SwapRI, then releasing the second index frees the first index's old block.
  uint8_t* x = AllocArray(pm, 8, 1, XC);
  uint8_t* y = AllocArray(pm, 8, 1, XC);
  int32_t rx = Owner(x), ry = Owner(y);
  SwapRI(pm, rx, ry);
  EXPECT_EQ(RiAddr(pm, rx), y);
  RiDrop(pm, ry);
  EXPECT_EQ(Blk(x)->owner, -1);
  EXPECT_EQ(CheckHeap(pm), "");

  // A pending result block (owner -1) survives a compaction before its ri is bound.
  RiDrop(pm, r);  // leaves a hole below
  Descriptor& d = *pm->desc->result;
  memset(&d, 0, 64);
  d.type = XI;
  d.rank = 1;
  d.nelm = 3;
  d.dims[0] = 3;
  d.runidx = -1;
  int32_t v[3] = {7, 8, 9};
  memcpy(d.data, v, 12);
  GET(pm, &d, -1);
  uint8_t* pend = pm->heap.pending;
  ASSERT_NE(pend, nullptr);
  GCOL(pm);
  ASSERT_NE(pm->heap.pending, pend) << "the hole below made it move";
  EXPECT_EQ(Blk(pm->heap.pending)->owner, -1);
  EXPECT_EQ(*W32(pm->heap.pending, 20), 7);
  int32_t fresh = pm->heap.AREFP;
  EXPECT_EQ(RiTake(pm, fresh, pm->heap.pending), 1);
  EXPECT_EQ(*W32(RiAddr(pm, fresh), 28), 9);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(Heap, NestedReleaseCascades) {
  Inst in("64k,4m");
  PMR* pm = in.pm;
  uint8_t* base = pm->heap.ALM;
  int32_t a = Owner(AllocArray(pm, 3, 1, XC));
  int32_t b = Owner(AllocArray(pm, 5, 1, XI));
  uint8_t* n = AllocArray(pm, 2, 1, XPTR);
  int32_t rn = Owner(n);
  reinterpret_cast<int32_t*>(Blk(n)->data())[0] = a;
  reinterpret_cast<int32_t*>(Blk(n)->data())[1] = b;
  // The nested array now holds the only references of a and b.
  RiDrop(pm, rn);
  EXPECT_EQ(RiEnt(pm, a)->count, 0);
  EXPECT_EQ(RiEnt(pm, b)->count, 0);
  GCOL(pm);
  EXPECT_EQ(pm->heap.ALM, base);
  // An empty nested array releases its prototype.
  int32_t proto = Owner(AllocArray(pm, 1, 0, XI));
  uint8_t* e = AllocArray(pm, 0, 1, XPTR);
  *reinterpret_cast<int32_t*>(Blk(e)->data()) = proto;
  RiDrop(pm, Owner(e));
  EXPECT_EQ(RiEnt(pm, proto)->count, 0);
  // A long chain of nested items does not deepen the machine stack.
  int32_t inner = Owner(AllocArray(pm, 1, 0, XI));
  for (int i = 0; i < 20000; ++i) {
    uint8_t* c = AllocArray(pm, 1, 0, XPTR);
    *reinterpret_cast<int32_t*>(Blk(c)->data()) = inner;
    inner = Owner(c);
  }
  RiDrop(pm, inner);
  GCOL(pm);
  EXPECT_EQ(pm->heap.ALM - base, Blk(pm->heap.AREF)->size - 4144) << "only the grown reference table is left";
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(Heap, GrowthInStepsAndWsFullKeepsReserve) {
  Inst in("64k,256k,64k");
  PMR* pm = in.pm;
  EXPECT_EQ(pm->heap.AHM - pm->heap.AM, 65536);
  GETSPACE(pm, 70000);
  EXPECT_EQ(pm->heap.AHM - pm->heap.AM, 65536 * 2) << "grown by whole steps from the initial size";
  pm->heap.tempmark = pm->heap.ALM;
  try {
    GETSPACE(pm, 300000);
    FAIL() << "no WS FULL";
  } catch (const AplSignal& s) {
    EXPECT_EQ(s.msg, MSG_WS_FULL);
  }
  EXPECT_GE(pm->heap.AHM - pm->heap.ALM, 256) << "the reserve is still free";
  EXPECT_EQ(CheckHeap(pm), "");
  uint8_t* b = GETSPACE(pm, 1000);
  EXPECT_NE(b, nullptr) << "usable after WS FULL";
  pm->heap.quietalloc = true;
  EXPECT_EQ(GETSPACE(pm, 1000000), nullptr);
  EXPECT_FALSE(pm->heap.quietalloc);

  Inst fixed("64k");
  PMR* f = fixed.pm;
  f->heap.tempmark = f->heap.ALM;
  EXPECT_THROW(GETSPACE(f, 65536), AplSignal);
  EXPECT_GE(f->heap.AHM - f->heap.ALM, 256);
  EXPECT_EQ(CheckHeap(f), "");
}

TEST(Heap, ShortenAndExpandKeepTheAnchors) {
  Inst in("64k,1m");
  PMR* pm = in.pm;
  GETSPACE(pm, 64);  // the stack is no longer the top block
  uint8_t* st = SHORTEN(pm, 2, 544 + 256);
  EXPECT_EQ(pm->heap.ASTK, st);
  EXPECT_EQ(Blk(st)->type, XSTK);
  uint8_t* out;
  ASSERT_EQ(XPND(pm, pm->heap.AST, &out, 512), 0);
  EXPECT_EQ(pm->heap.AST, out);
  EXPECT_EQ(Blk(out)->size, 2048u + 512u);
  EXPECT_EQ(*W32(out, 16), 1036) << "contents moved with the table";
  EXPECT_EQ(CheckHeap(pm), "");
  GCOL(pm);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(Heap, DamagedHeapIsSystemError) {
  Inst in;
  PMR* pm = in.pm;
  uint8_t* a = GETSPACE(pm, 32);
  GETSPACE(pm, 32);
  RiDrop(pm, Owner(a));  // a hole, so the next block must move
  uint8_t* b = pm->heap.ALM - 32;
  RiEnt(pm, Owner(b))->off += 16;  // entry no longer matches
  EXPECT_EQ(GcolRc(pm), ST_DAMAGED);
  EXPECT_EQ(Owner(b), Owner(pm->heap.ALM - 32)) << "nothing was moved";
  RiEnt(pm, Owner(b))->off -= 16;
  uint32_t keep = Blk(b)->size;
  Blk(b)->size = 0;
  pm->heap.tempmark = pm->heap.ALM;
  try {
    GCOL(pm);
    FAIL();
  } catch (const AplSignal& s) {
    EXPECT_EQ(s.msg, MSG_SYSTEM_ERROR);
  }
  Blk(b)->size = keep;
  EXPECT_EQ(GcolRc(pm), ST_DONE);
}

// A long random sequence of allocate, release, expand, shorten and compact steps, with the
// heap, the reference table and the chains checked after every step.
TEST(Heap, RandomSequenceStaysConsistent) {
  Inst in("64k,1m,64k");
  PMR* pm = in.pm;
  std::mt19937 rng(12345);
  std::vector<int32_t> held;
  std::map<int32_t, int> extra;  // references beyond the one held
  int wsfull = 0;
  auto pick = [&] { return size_t(rng() % held.size()); };
  for (int step = 0; step < 6000; ++step) {
    pm->heap.tempmark = pm->heap.ALM;
    int op = int(rng() % 100);
    try {
      if (op < 35 || held.empty()) {
        int n = int(rng() % 2000);
        if (rng() % 50 == 0) n = 200000 + int(rng() % 900000);  // may end in WS FULL
        int32_t r = Owner(AllocArray(pm, n, 1, XC));
        stamp(pm, r);
        held.push_back(r);
      } else if (op < 45) {
        // A nested array sharing some held objects.
        int k = 1 + int(rng() % 4);
        uint8_t* b = AllocArray(pm, k, 1, XPTR);
        int32_t rn = Owner(b);
        for (int i = 0; i < k; ++i) {
          int32_t item = held[pick()];
          RiTake(pm, item, nullptr);
          reinterpret_cast<int32_t*>(Blk(RiAddr(pm, rn))->data())[i] = item;
        }
        held.push_back(rn);
      } else if (op < 70) {
        size_t i = pick();
        RiDrop(pm, held[i]);
        held.erase(held.begin() + long(i));
      } else if (op < 80) {
        int32_t r = held[pick()];
        uint8_t* out;
        uint32_t before = Blk(RiAddr(pm, r))->size;
        int rc = XPND(pm, RiAddr(pm, r), &out, uint32_t(1 + rng() % 600));
        if (rc == 0) {
          ASSERT_EQ(out, RiAddr(pm, r));
          ASSERT_GT(Blk(out)->size, before);
        } else {
          ASSERT_EQ(rc, MSG_WS_FULL);
        }
      } else if (op < 92) {
        int32_t r = held[pick()];
        uint8_t* b = RiAddr(pm, r);
        if (Blk(b)->type == XC) {
          int32_t n = int32_t(rng() % 3000);
          int32_t keep = std::min(n, Blk(b)->nelm);
          uint8_t* nb = SHORTEN(pm, r, 20 + uint32_t(n));
          ASSERT_NE(nb, nullptr);
          Blk(nb)->nelm = keep;
          Blk(nb)->dims()[0] = keep;
          ASSERT_TRUE(stamped(pm, r)) << "contents kept by SHORTEN";
          Blk(nb)->nelm = n;
          Blk(nb)->dims()[0] = n;
          stamp(pm, r);
        }
      } else {
        GCOL(pm);
      }
    } catch (const AplSignal& s) {
      ASSERT_EQ(s.msg, MSG_WS_FULL);
      ++wsfull;
      ASSERT_GE(pm->heap.AHM - pm->heap.ALM, 256);
    }
    ASSERT_EQ(CheckHeap(pm), "") << "step " << step;
    for (int32_t r : held) ASSERT_TRUE(stamped(pm, r)) << "step " << step;
  }
  EXPECT_GT(wsfull, 0) << "the sequence reached WS FULL at least once";
  for (int32_t r : held) RiDrop(pm, r);
  GCOL(pm);
  EXPECT_EQ(pm->heap.ALM - pm->heap.AM, Blk(pm->heap.AREF)->size + 2048 + 544 + 8 * 32)
      << "only the clear workspace and its system-variable values are left";
  EXPECT_EQ(CheckHeap(pm), "");
  EXPECT_EQ(SetWorkspaceSize(pm, -1), 0);
  EXPECT_EQ(pm->heap.AHM - pm->heap.AM, 65536);
}

}  // namespace

TEST(Heap, LargeBlocksReuseFreedHoles) {
  Inst in("16m");
  PMR* pm = in.pm;
  const int32_t big = 2 << 20, part = 1536 << 10;
  uint8_t* a = GETSPACE(pm, big);
  int32_t rkeep = Owner(GETSPACE(pm, 64));
  RiDrop(pm, Owner(a));
  uint8_t* top = pm->heap.ALM;
  uint8_t* c = GETSPACE(pm, part);
  EXPECT_EQ(c, a) << "placed in the freed block, not in fresh memory";
  EXPECT_EQ(pm->heap.ALM, top + 16) << "only a filler block at the top";
  EXPECT_EQ(Blk(c + part)->owner, -1);
  EXPECT_EQ(Blk(c + part)->size, uint32_t(big - part)) << "the rest stays a free block";
  uint8_t* small = GETSPACE(pm, 100);
  EXPECT_EQ(small + 112, pm->heap.ALM) << "small blocks still go to the top";
  int32_t rsmall = Owner(small);
  EXPECT_EQ(CheckHeap(pm), "");

  // Placed in a hole below the temporaries mark: released with the temporaries on an error...
  RiDrop(pm, Owner(c));
  pm->heap.tempmark = pm->heap.ALM;
  uint8_t* x = GETSPACE(pm, big / 2);
  int32_t rx = Owner(x);
  EXPECT_EQ(x, a);
  ReleaseTemporaries(pm);
  EXPECT_EQ(RiEnt(pm, rx)->count, 0);
  EXPECT_EQ(Blk(x)->owner, -1);
  // ... but not once a later step has set the mark again.
  pm->heap.tempmark = pm->heap.ALM;
  uint8_t* y = GETSPACE(pm, big / 2);
  int32_t ry = Owner(y);
  EXPECT_EQ(y, a);
  pm->heap.tempmark = pm->heap.ALM;
  ReleaseTemporaries(pm);
  EXPECT_EQ(RiEnt(pm, ry)->count, 1);
  EXPECT_EQ(CheckHeap(pm), "");

  // Compaction forgets the holes: the next large block goes to the top again.
  GCOL(pm);
  EXPECT_EQ(CheckHeap(pm), "");
  EXPECT_EQ(RiAddr(pm, ry) + big / 2, RiAddr(pm, rkeep)) << "fillers and free blocks squeezed out";
  EXPECT_EQ(RiAddr(pm, rsmall) + 112, pm->heap.ALM);
  uint8_t* t = pm->heap.ALM;
  EXPECT_EQ(GETSPACE(pm, big), t);
}

namespace {

// The heap's bytes and the instance's view of them, so that one state can be released twice.
struct HeapSnapshot {
  std::vector<uint8_t> bytes;
  HeapState hs;
  explicit HeapSnapshot(PMR* pm) : bytes(pm->heap.AM, pm->heap.ALM), hs(pm->heap) {}
  void restore(PMR* pm) const {
    memcpy(pm->heap.AM, bytes.data(), bytes.size());
    pm->heap = hs;
  }
};

// What a release leaves behind: every byte in use, the top and the order of the unused chain.
struct AfterRelease {
  std::vector<uint8_t> bytes;
  uint8_t *alm, *eolmark, *tempmark;
  std::vector<int32_t> chain;
  explicit AfterRelease(PMR* pm)
      : bytes(pm->heap.AM, pm->heap.ALM), alm(pm->heap.ALM), eolmark(pm->heap.eolmark), tempmark(pm->heap.tempmark) {
    for (int32_t r = pm->heap.AREFP; r > 0 && r < pm->heap.AREFS && chain.size() < 64; r = RiEnt(pm, r)->off)
      chain.push_back(r);
  }
  bool operator==(const AfterRelease&) const = default;
};

int32_t simple(PMR* pm, int n = 1) { return Owner(AllocArray(pm, n, n == 1 ? 0 : 1, XI)); }
int32_t nested(PMR* pm, std::vector<int32_t> items) {
  uint8_t* b = AllocArray(pm, int64_t(items.size()), 1, XPTR);
  int32_t* it = reinterpret_cast<int32_t*>(Blk(b)->data());
  for (size_t i = 0; i < items.size(); ++i) it[i] = items[i];
  return Owner(b);
}

}  // namespace

// Dropping the last reference of a nested array releases its items in place of the general
// walk (RiRelease): both must leave the same heap, the same top and the same unused chain,
// since which blocks lie at the top and which index is taken next depend on the order.
TEST(Heap, DroppingAHolderReleasesAsTheGeneralWalk) {
  struct Case {
    const char* what;
    int32_t (*build)(PMR*);  // the holder, with its items' references given to it
  };
  const Case cases[] = {
      {"simple items, freed in item order",
       [](PMR* pm) {
         return nested(pm, {simple(pm), simple(pm, 5), simple(pm)});
       }},
      {"one item twice",
       [](PMR* pm) {
         int32_t a = simple(pm);
         RiTake(pm, a, nullptr);
         return nested(pm, {simple(pm), a, simple(pm), a});
       }},
      {"an item kept elsewhere",
       [](PMR* pm) {
         int32_t a = simple(pm, 3);
         RiTake(pm, a, nullptr);  // never released here
         return nested(pm, {a, simple(pm)});
       }},
      {"an inner holder sharing an item with a later one",
       [](PMR* pm) {
         int32_t a = simple(pm);
         RiTake(pm, a, nullptr);
         int32_t inner = nested(pm, {simple(pm), a});
         return nested(pm, {inner, simple(pm), a});
       }},
      {"nesting three deep",
       [](PMR* pm) {
         int32_t deep = nested(pm, {simple(pm), simple(pm, 4)});
         return nested(pm, {nested(pm, {deep, simple(pm)}), simple(pm)});
       }},
      {"an empty array's prototype",
       [](PMR* pm) {
         int32_t h = nested(pm, {simple(pm, 0)});
         Blk(RiAddr(pm, h))->nelm = 0;
         Blk(RiAddr(pm, h))->dims()[0] = 0;
         return h;
       }},
      {"unset and permanent items",
       [](PMR* pm) {
         int32_t p = simple(pm);
         RiEnt(pm, p)->count = -1;
         return nested(pm, {0, p, simple(pm)});
       }},
  };
  Inst in("64k,4m");
  PMR* pm = in.pm;
  for (const Case& c : cases) {
    GCOL(pm);
    int32_t holder = c.build(pm);
    pm->heap.tempmark = pm->heap.ALM;
    HeapSnapshot before(pm);
    RiDrop(pm, holder);
    AfterRelease dropped(pm);
    before.restore(pm);
    RiRelease(pm, holder);
    AfterRelease general(pm);
    EXPECT_TRUE(dropped == general) << c.what;
    EXPECT_GT(dropped.chain.size(), 1u) << c.what;
    EXPECT_EQ(CheckHeap(pm), "") << c.what;
  }
}

// A holder whose item names no block of its own is a damaged heap: SYSTEM ERROR, not a crash or
// a freed stranger.
TEST(Heap, DamagedItemOfAHolderIsSystemError) {
  struct Case {
    const char* what;
    int32_t (*build)(PMR*);  // the holder
  };
  const Case cases[] = {
      {"item beyond the reference table",
       [](PMR* pm) {
         return nested(pm, {simple(pm), 1 << 20});
       }},
      {"item whose block names another owner",
       [](PMR* pm) {
         int32_t item = simple(pm);
         Blk(RiAddr(pm, item))->owner = 1;
         return nested(pm, {item});
       }},
      {"item of an inner holder beyond the table", [](PMR* pm) { return nested(pm, {nested(pm, {1 << 20})}); }},
      {"item of an inner holder naming another owner",
       [](PMR* pm) {
         int32_t item = simple(pm, 3);
         Blk(RiAddr(pm, item))->owner = 1;
         return nested(pm, {nested(pm, {simple(pm), item})});
       }},
  };
  for (const Case& c : cases) {
    Inst in;
    PMR* pm = in.pm;
    int32_t holder = c.build(pm);
    pm->heap.tempmark = pm->heap.ALM;
    try {
      RiDrop(pm, holder);
      ADD_FAILURE() << c.what;
    } catch (const AplSignal& s) {
      EXPECT_EQ(s.msg, MSG_SYSTEM_ERROR) << c.what;
    }
    EXPECT_EQ(RiEnt(pm, holder)->count, 0) << c.what << ": the holder itself was freed";
  }
}

// Indexes set aside after an error belong to their instance: another instance on the same
// thread that reaches its recovery point neither returns nor forgets them.
TEST(Heap, ErrorQuarantineIsPerInstance) {
  Inst a, b;
  int32_t r1 = simple(a.pm), r2 = simple(a.pm), r3 = simple(a.pm);
  int32_t head = a.pm->heap.AREFP;
  RiDrop(a.pm, r2);
  RiDrop(a.pm, r1);
  RiDrop(a.pm, r3);
  int32_t before = a.pm->heap.AREFP;
  QuarantineFreedIndexes(a.pm, head);
  EXPECT_EQ(a.pm->heap.AREFP, head);
  EXPECT_EQ(simple(a.pm), head) << "a new object does not take a set-aside index";
  RiDrop(a.pm, head);
  ReleaseErrorQuarantine(b.pm);
  EXPECT_EQ(a.pm->heap.AREFP, head);
  ReleaseErrorQuarantine(a.pm);
  std::vector<int32_t> chain;
  for (int32_t r = a.pm->heap.AREFP; chain.size() < 4; r = RiEnt(a.pm, r)->off) chain.push_back(r);
  EXPECT_EQ(chain, (std::vector<int32_t>{before, r1, r2, head})) << "back in the order they were freed";
  EXPECT_EQ(CheckHeap(a.pm), "");
  EXPECT_EQ(CheckHeap(b.pm), "");
  // Set aside and then given up without reuse (a cleared workspace): nothing comes back.
  head = a.pm->heap.AREFP;
  RiDrop(a.pm, simple(a.pm));
  QuarantineFreedIndexes(a.pm, RiEnt(a.pm, a.pm->heap.AREFP)->off);
  ReleaseErrorQuarantine(a.pm, false);
  ReleaseErrorQuarantine(a.pm);
  EXPECT_NE(a.pm->heap.AREFP, head);
}

// Scratch memory counts against the workspace of the instance that runs on the thread.
TEST(Heap, ScratchCountsAgainstItsOwnInstance) {
  Inst a("64k,1m"), b("64k,1m");
  PMR** slot = CurrentInstanceSlot();
  PMR* saved = *slot;
  auto claimFails = [&](int64_t bytes) {
    (*slot)->heap.tempmark = (*slot)->heap.ALM;
    try {
      ClaimScratch(bytes);
    } catch (const AplSignal& s) {
      return s.msg == MSG_WS_FULL;
    }
    ReturnScratch(bytes);
    return false;
  };
  *slot = a.pm;
  int64_t room = a.pm->heap.wsmax - (a.pm->heap.ALM - a.pm->heap.AM);
  ClaimScratch(room - 1000);
  EXPECT_TRUE(claimFails(2000)) << "the heap in use and the scratch held pass the limit";
  EXPECT_FALSE(claimFails(500));
  *slot = b.pm;
  EXPECT_FALSE(claimFails(2000)) << "another instance's scratch is not this one's";
  *slot = a.pm;
  ReturnScratch(room - 1000);
  EXPECT_FALSE(claimFails(2000));
  ClaimScratch(room - 1000);
  ForgetScratch();
  EXPECT_FALSE(claimFails(2000)) << "the recovery point forgets what unwound frames held";
  *slot = saved;
}

// Small blocks are placed at the top without the general allocator when they fit; both ways
// must give the same block, entry and top. The general way is taken here by setting the
// reserve free, which the quick placement never does.
TEST(Heap, SmallBlocksFromTheTopMatchTheGeneralPath) {
  struct Case {
    const char* what;
    uint8_t* (*make)(PMR*);
  };
  const Case cases[] = {
      {"integer scalar", [](PMR* pm) { return MakeIntegerScalar(pm, -7); }},
      {"Boolean scalar", [](PMR* pm) { return AllocArray(pm, 1, 0, XB); }},
      {"integer scalar by shape", [](PMR* pm) { return AllocArray(pm, 1, 0, XI); }},
      {"character vector", [](PMR* pm) { return AllocArray(pm, 5, 1, XC); }},
      {"float matrix", [](PMR* pm) { return AllocArray(pm, 6, 2, XF); }},
      {"empty nested vector", [](PMR* pm) { return AllocArray(pm, 0, 1, XPTR); }},
      {"nested vector", [](PMR* pm) { return AllocArray(pm, 4, 1, XPTR); }},
      {"one byte", [](PMR* pm) { return GETSPACE(pm, 1); }},
      {"a hundred bytes", [](PMR* pm) { return GETSPACE(pm, 100); }},
  };
  Inst in("64k,1m");
  PMR* pm = in.pm;
  struct Made {
    std::vector<uint8_t> header;  // the block up to its data, and for nested arrays the cleared items
    RiEntry entry;
    int64_t top, eol;
    int32_t next;
    bool operator==(const Made& o) const {
      return header == o.header && memcmp(&entry, &o.entry, sizeof entry) == 0 && top == o.top && eol == o.eol &&
             next == o.next;
    }
  };
  auto made = [&](uint8_t* b) {
    MEntry* h = Blk(b);
    size_t n = h->type == XPTR ? h->size : 16 + 4 * size_t(h->type == XUNTYPED ? 0 : h->rank);
    return Made{std::vector<uint8_t>(b, b + n), *RiEnt(pm, h->owner), pm->heap.ALM - pm->heap.AM,
                pm->heap.eolmark - pm->heap.AM, pm->heap.AREFP};
  };
  for (const Case& c : cases) {
    HeapSnapshot before(pm);
    ASSERT_TRUE(SmallBlockFits(pm, 100));
    Made quick = made(c.make(pm));
    before.restore(pm);
    pm->heap.reservefree = true;
    Made general = made(c.make(pm));
    pm->heap.reservefree = false;
    EXPECT_TRUE(quick == general) << c.what;
    EXPECT_EQ(CheckHeap(pm), "") << c.what;
    before.restore(pm);
  }
  // A full workspace: the quick placement gives way, and the general path says WS FULL with
  // the reserve still free. Ever smaller blocks fill the heap up to the reserve.
  Inst fixed("64k");
  PMR* f = fixed.pm;
  for (int n : {4000, 400, 40, 0}) {
    bool full = false;
    while (!full) {
      f->heap.tempmark = f->heap.ALM;  // the error then releases none of what was made
      try {
        if (n) AllocArray(f, n, 1, XC);
        else MakeIntegerScalar(f, 1);
      } catch (const AplSignal& s) {
        EXPECT_EQ(s.msg, MSG_WS_FULL);
        full = true;
      }
    }
  }
  EXPECT_GE(f->heap.AHM - f->heap.ALM, 256);
  EXPECT_LT(f->heap.AHM - f->heap.ALM, 256 + 32) << "filled up to the reserve";
  EXPECT_EQ(CheckHeap(f), "");
}

namespace {

// A release's result with the large holes it noted and the pending block: what a later
// allocation, compaction or save reads.
struct AfterDrops {
  AfterRelease heap;
  std::vector<int32_t> holeoff;
  std::vector<uint32_t> holesize;
  uint8_t* pending;
  explicit AfterDrops(PMR* pm)
      : heap(pm),
        holeoff(pm->heap.holeoff, pm->heap.holeoff + 4),
        holesize(pm->heap.holesize, pm->heap.holesize + 4),
        pending(pm->heap.pending) {}
  bool operator==(const AfterDrops&) const = default;
};

}  // namespace

// The last reference of a simple array is freed by a quick path; the general release
// (RiDropSlow) must leave the very same heap after every drop sequence, whether the block lies at
// the top, under live blocks, beside holes, or is one the quick path passes on.
TEST(Heap, LastReferenceDropsMatchTheGeneralRelease) {
  struct Case {
    const char* what;
    std::vector<int32_t> (*build)(PMR*);  // the references to drop, in order
  };
  const Case cases[] = {
      {"the top block", [](PMR* pm) { return std::vector<int32_t>{simple(pm)}; }},
      {"the top block above a hole",
       [](PMR* pm) {
         int32_t a = simple(pm), b = simple(pm, 5);
         RiDrop(pm, a);
         return std::vector<int32_t>{b};
       }},
      {"a block below a live one",
       [](PMR* pm) {
         int32_t a = simple(pm, 3);
         simple(pm);
         return std::vector<int32_t>{a};
       }},
      {"a block below a hole below a live one",
       [](PMR* pm) {
         int32_t a = simple(pm), h = simple(pm, 7);
         simple(pm);
         RiDrop(pm, h);
         return std::vector<int32_t>{a};
       }},
      {"blocks freed as they were made, then in reverse",
       [](PMR* pm) {
         int32_t a = simple(pm), b = simple(pm, 2), c = simple(pm), d = simple(pm, 9), e = simple(pm);
         return std::vector<int32_t>{a, b, c, e, d};
       }},
      {"a large block below a live one (a noted hole)",
       [](PMR* pm) {
         int32_t a = simple(pm, 300000);
         simple(pm);
         return std::vector<int32_t>{a};
       }},
      {"a nested array holding others",
       [](PMR* pm) {
         return std::vector<int32_t>{nested(pm, {simple(pm), simple(pm, 4), nested(pm, {simple(pm)})})};
       }},
      {"the last reference of a shared one",
       [](PMR* pm) {
         int32_t a = simple(pm);
         RiTake(pm, a, nullptr);
         int32_t b = simple(pm, 3);
         return std::vector<int32_t>{a, b, a};
       }},
      {"a permanent object",
       [](PMR* pm) {
         int32_t a = simple(pm);
         RiEnt(pm, a)->count = -1;
         return std::vector<int32_t>{a};
       }},
      {"the pending block",
       [](PMR* pm) {
         int32_t a = simple(pm);
         pm->heap.pending = RiAddr(pm, a);
         return std::vector<int32_t>{a};
       }},
      {"a line's token string",
       [](PMR* pm) {
         uint8_t* b = GETSPACE(pm, 40);
         Blk(b)->type = XCDS;
         Blk(b)->rank = 0x80;
         return std::vector<int32_t>{Owner(b)};
       }},
  };
  Inst in("64k,8m");
  PMR* pm = in.pm;
  for (const Case& c : cases) {
    GCOL(pm);
    std::vector<int32_t> drops = c.build(pm);
    pm->heap.tempmark = pm->heap.ALM;
    HeapSnapshot before(pm);
    for (int32_t r : drops) RiDrop(pm, r);
    AfterDrops quick(pm);
    uint64_t lines = pm->heap.linesfreed;
    before.restore(pm);
    for (int32_t r : drops) RiDropSlow(pm, r);
    AfterDrops general(pm);
    EXPECT_TRUE(quick == general) << c.what;
    EXPECT_EQ(lines, pm->heap.linesfreed) << c.what;
    EXPECT_EQ(CheckHeap(pm), "") << c.what;
  }
}

// An error releases the objects made since the temporaries mark, each by its last reference:
// the same heap, the same set-aside indexes, whether the frees take the quick path or (traced)
// the general one.
TEST(Heap, ErrorReleasesTemporariesAsTheGeneralPath) {
  Inst in("64k,1m");
  PMR* pm = in.pm;
  int32_t kept = simple(pm, 2);
  auto failedStep = [&] {
    pm->heap.tempmark = pm->heap.ALM;
    try {
      // Each object made holds its builder's reference, which the error drops; the nested
      // array holds one more of each of its items.
      simple(pm);
      int32_t shared = simple(pm, 3), item = simple(pm);
      for (int32_t r : {shared, kept, item}) RiTake(pm, r, nullptr);
      nested(pm, {shared, kept, item});
      simple(pm, 6);
      SignalError(pm, MSG_DOMAIN, 0);
    } catch (const AplSignal& s) {
      EXPECT_EQ(s.msg, MSG_DOMAIN);
    }
    std::pair result{AfterDrops(pm),
                     std::vector<int32_t>(pm->heap.quarantine, pm->heap.quarantine + pm->heap.quarantined)};
    ReleaseErrorQuarantine(pm);  // the recovery point
    ForgetQuarantine(pm);        // so that the snapshot's view of it stays true
    return result;
  };
  ForgetQuarantine(pm);
  HeapSnapshot before(pm);
  auto quick = failedStep();
  before.restore(pm);
  pm->trace |= TR_FREE;
  auto general = failedStep();
  pm->trace &= ~TR_FREE;
  EXPECT_TRUE(quick.first == general.first);
  EXPECT_EQ(quick.second, general.second);
  EXPECT_EQ(quick.second.size(), 5u) << "every object made in the failed step";
  EXPECT_EQ(RiEnt(pm, kept)->count, 1);
  EXPECT_EQ(CheckHeap(pm), "");
}

namespace {

// Frees r's block; where it was.
uint8_t* hole(PMR* pm, int32_t r) {
  uint8_t* b = RiAddr(pm, r);
  RiDrop(pm, r);
  return b;
}

}  // namespace

// A function's result made above its freed frame moves down onto it when only free blocks lie
// between, so that a recursion does not climb the heap; any other block between, or a result too
// large to move cheaply, leaves the heap exactly as it was.
TEST(Heap, ResultSettlesOnAFreedFrame) {
  struct Case {
    const char* what;
    bool moves;
    // The result's reference and the freed block it may move onto.
    std::pair<int32_t, uint8_t*> (*build)(PMR*);
  };
  const Case cases[] = {
      {"only holes between", true,
       [](PMR* pm) {
         int32_t f = simple(pm, 40), h = simple(pm, 7), z = simple(pm, 3);
         uint8_t* to = hole(pm, f);
         hole(pm, h);
         return std::pair{z, to};
       }},
      {"the result right on the frame", true,
       [](PMR* pm) {
         int32_t f = simple(pm, 40), z = simple(pm);
         return std::pair{z, hole(pm, f)};
       }},
      {"a live block between", false,
       [](PMR* pm) {
         int32_t f = simple(pm, 40);
         simple(pm);
         int32_t z = simple(pm);
         return std::pair{z, hole(pm, f)};
       }},
      {"the pending block between", false,
       [](PMR* pm) {
         int32_t f = simple(pm, 40), p = simple(pm, 2), z = simple(pm);
         // Freed from the top down, so that the frame does not join the block above it.
         pm->heap.pending = hole(pm, p);
         uint8_t* to = hole(pm, f);
         return std::pair{z, to};
       }},
      {"a large noted hole between", false,
       [](PMR* pm) {
         int32_t f = simple(pm, 40), h = simple(pm, 300000), z = simple(pm);
         uint8_t* to = hole(pm, f);
         hole(pm, h);
         return std::pair{z, to};
       }},
      {"a result too large to move", false,
       [](PMR* pm) {
         int32_t f = simple(pm, 40), z = simple(pm, 100);
         return std::pair{z, hole(pm, f)};
       }},
      {"the result below the frame", false,
       [](PMR* pm) {
         int32_t z = simple(pm), f = simple(pm, 40);
         simple(pm);
         return std::pair{z, hole(pm, f)};
       }},
  };
  Inst in("64k,8m");
  PMR* pm = in.pm;
  for (const Case& c : cases) {
    GCOL(pm);
    auto [z, to] = c.build(pm);
    pm->heap.tempmark = pm->heap.ALM;
    uint8_t* was = RiAddr(pm, z);
    std::vector<uint8_t> value(was, was + Blk(was)->size);
    HeapSnapshot before(pm);
    SettleOnFreed(pm, to, z);
    uint8_t* now = RiAddr(pm, z);
    EXPECT_EQ(std::vector<uint8_t>(now, now + Blk(now)->size), value) << c.what;
    if (c.moves) {
      EXPECT_EQ(now, to) << c.what;
      EXPECT_EQ(pm->heap.ALM, to + value.size()) << c.what;
      EXPECT_LE(pm->heap.tempmark, pm->heap.ALM) << c.what;
    } else {
      EXPECT_EQ(HeapSnapshot(pm).bytes, before.bytes) << c.what;
      EXPECT_EQ(pm->heap.ALM, before.hs.ALM) << c.what;
    }
    EXPECT_EQ(CheckHeap(pm), "") << c.what;
    pm->heap.pending = nullptr;
    RiDrop(pm, z);
  }

  // A recursion leaves the top where a short one left it, and the heap whole.
  Inst ws("64k,8m");
  PMR* w = ws.pm;
  run(w, "⎕FX 'Z←FIB N' '→(N<2)/L' 'Z←(FIB N-1)+FIB N-2' '→0' 'L:Z←N'");
  run(w, "Z←FIB 3");
  ptrdiff_t top = w->heap.ALM - w->heap.AM;
  run(w, "Z←FIB 15");
  EXPECT_LT(w->heap.ALM - w->heap.AM, top + 1024);
  uint8_t* e = FindName(w->heap.AST, reinterpret_cast<const uint8_t*>("Z"), 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(*W32(Blk(RiAddr(w, *W32(e, 0)))->data(), 0), 610);
  EXPECT_EQ(CheckHeap(w), "");
}

// Freeing a holder releases exactly the references its saved form keeps, at the byte offsets of
// the workspace file: each listed word gets an object of its own, which must be freed with the
// holder, and each word that merely looks like a reference must keep its object alive.
TEST(Heap, FreeingAHolderReleasesTheWordsOfItsLayout) {
  struct Case {
    const char* what;
    uint8_t type;
    uint32_t size;
    int32_t nelm;
    uint8_t kinds[3];                  // bytes 13 to 15
    std::vector<int> held;             // offsets of counted references (negative: from the end)
    std::vector<int> notHeld;          // offsets that hold an index the holder does not count
    std::vector<uint8_t> tokens = {};  // a code string's bytes from offset 16 (ri words patched)
  };
  const Case cases[] = {
      {"function frame", XXFN, 128, 0, {0, 0, 0}, {84, 88, -12}, {92}},
      {"execute element", XXQ, 128, 0, {0, 0, 0}, {84, 88, -12}, {92}},
      {"error element", XERR, 96, 0, {0, 0, 0}, {16, 20}, {24}},
      {"selective specification", XSPC, 96, 0, {0, 0, 0}, {84, 20, 28}, {24}},
      {"bracket element with two indexes", XSYN, 96, 2, {0, 0, 0}, {84, 88, 92}, {}},
      {"defined function of two lines", XDFS, 64, 2, {0, 0, 0}, {44, 48, 52, 56}, {36}},
      {"derived function, operand counted", XDFD, 32, 0, {']', 'x', 0}, {8, 16, 24}, {20}},
      {"derived function, nothing counted but the table", XDFD, 32, 0, {0, '(', 0}, {24}, {16, 20}},
      {"association record", XFNA, 224, 0, {0, 0, 0}, {20, 24, 28, 32, 36, 40, 176}, {44, 180}},
      {"code string", XCDS, 48, 18, {0, 0, 0}, {18}, {26}, {4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 14, 0}},
      {"code string, values not its own", XCDS, 48, 10, {0x80, 0, 0}, {}, {18}, {4, 0, 0, 0, 0, 0, 0, 0, 14, 0}},
  };
  Inst in("64k,4m");
  PMR* pm = in.pm;
  for (const Case& c : cases) {
    uint8_t* b = GETSPACE(pm, c.size);
    memset(b + 8, 0, c.size - 8);
    int32_t holder = Owner(b);
    std::vector<int32_t> held, notHeld;
    auto at = [&](int off) { return off < 0 ? int(c.size) + off : off; };
    for (size_t i = 0; i < c.held.size(); ++i) held.push_back(simple(pm, 2));
    for (size_t i = 0; i < c.notHeld.size(); ++i) notHeld.push_back(simple(pm, 3));
    b = RiAddr(pm, holder);
    MEntry* h = Blk(b);
    h->type = c.type;
    h->nelm = c.nelm;
    h->rank = c.kinds[0];
    h->flag1 = c.kinds[1];
    h->flag2 = c.kinds[2];
    if (!c.tokens.empty()) memcpy(b + 16, c.tokens.data(), c.tokens.size());
    // Written by memcpy: a code string's index words lie on two-byte boundaries.
    for (size_t i = 0; i < held.size(); ++i) memcpy(b + at(c.held[i]), &held[i], 4);
    for (size_t i = 0; i < notHeld.size(); ++i) memcpy(b + at(c.notHeld[i]), &notHeld[i], 4);
    RiDrop(pm, holder);
    EXPECT_EQ(RiEnt(pm, holder)->count, 0) << c.what;
    for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(RiEnt(pm, held[i])->count, 0) << c.what << " word " << c.held[i];
    for (size_t i = 0; i < notHeld.size(); ++i) {
      EXPECT_EQ(RiEnt(pm, notHeld[i])->count, 1) << c.what << " word " << c.notHeld[i];
      RiDrop(pm, notHeld[i]);
    }
    EXPECT_EQ(CheckHeap(pm), "") << c.what;
  }
}

namespace {

// The free blocks from b up to the top, or to the first live block: how many, and their bytes.
std::pair<int, int64_t> freeRun(PMR* pm, uint8_t* b) {
  int n = 0;
  int64_t bytes = 0;
  for (uint8_t* p = b; p < pm->heap.ALM && Blk(p)->owner == -1; p += Blk(p)->size) {
    ++n;
    bytes += Blk(p)->size;
  }
  return {n, bytes};
}

}  // namespace

// Neighbours freed below the temporaries mark become one free block, in whatever order they go
// and with small free blocks between them; above the mark each stays a block, as an error's walk
// steps through them. Either way a full compaction gives back every byte.
TEST(Heap, FreedNeighboursJoinBelowTheMark) {
  struct Case {
    const char* what;
    std::vector<int> order;  // which of the six blocks are freed, in turn
    bool belowMark;
    int blocks;  // free blocks left where the six lay
  };
  const Case cases[] = {
      {"in the order made", {0, 1, 2, 3, 4, 5}, true, 1},
      {"last first", {5, 4, 3, 2, 1, 0}, true, 1},
      {"every other first, then the rest", {1, 3, 0, 2, 4, 5}, true, 1},
      {"above the mark", {0, 1, 2, 3, 4, 5}, false, 6},
  };
  Inst in("64k,8m");
  PMR* pm = in.pm;
  for (const Case& c : cases) {
    GCOL(pm);
    std::vector<int32_t> made;
    made.reserve(6);
    pm->heap.tempmark = pm->heap.ALM;
    for (int k = 0; k < 6; ++k) made.push_back(simple(pm, 1 + 3 * (k % 2)));
    int32_t above = simple(pm);  // keeps the six below the top
    uint8_t* first = RiAddr(pm, made[0]);
    int64_t live = pm->heap.ALM - first - Blk(RiAddr(pm, above))->size;
    if (c.belowMark) pm->heap.tempmark = pm->heap.ALM;
    for (int k : c.order) RiDrop(pm, made[size_t(k)]);
    auto [n, bytes] = freeRun(pm, first);
    EXPECT_EQ(n, c.blocks) << c.what;
    EXPECT_EQ(bytes, live) << c.what;
    EXPECT_EQ(CheckHeap(pm), "") << c.what;
    uint8_t* top = pm->heap.ALM;
    GCOL(pm);
    EXPECT_EQ(pm->heap.ALM, top - live) << c.what;
    RiDrop(pm, above);
    EXPECT_EQ(CheckHeap(pm), "") << c.what;
  }
  // Freeing the top block that ends a joined free block lowers the top below both.
  GCOL(pm);
  uint8_t* top = pm->heap.ALM;
  int32_t a = simple(pm, 4), b = simple(pm);
  pm->heap.tempmark = pm->heap.ALM;
  RiDrop(pm, a);
  RiDrop(pm, b);
  EXPECT_EQ(pm->heap.ALM, top);
  EXPECT_EQ(CheckHeap(pm), "");
}

// A compaction for room below the soft top leaves a small gap low in the heap rather than moving
// everything above it; a full compaction (⎕WA, a save) still closes it.
TEST(Heap, RoomBelowTheSoftTopMovesLittle) {
  Inst in("64k,32m");
  PMR* pm = in.pm;
  GCOL(pm);
  int32_t low = simple(pm, 500);  // 2,032 bytes
  std::vector<int32_t> run;
  run.reserve(400);
  for (int k = 0; k < 400; ++k) run.push_back(simple(pm, 8));
  GCOL(pm);  // the table grew on the way
  uint8_t* was = RiAddr(pm, run[0]);
  pm->heap.tempmark = pm->heap.ALM;
  RiDrop(pm, low);
  uint8_t* top = pm->heap.ALM;
  pm->heap.softtop = pm->heap.ALM;  // the next block that is not small passes the mark
  uint32_t g = pm->heap.gcount;
  int32_t big = Owner(GETSPACE(pm, 2000));
  EXPECT_EQ(pm->heap.gcount, g + 1);
  EXPECT_EQ(RiAddr(pm, run[0]), was) << "the long run stays";
  EXPECT_EQ(RiAddr(pm, big), top);
  EXPECT_EQ(CheckHeap(pm), "");
  top = pm->heap.ALM;
  GCOL(pm);
  EXPECT_EQ(pm->heap.ALM, top - 2032) << "closed by a full compaction";
  EXPECT_LT(RiAddr(pm, run[0]), was);
  EXPECT_EQ(CheckHeap(pm), "");
}

// The reference table grows in place over the free blocks that follow it when they are enough,
// leaving the rest free, rather than being copied whole to the top; its size is as it would be
// either way, and a full compaction leaves nothing free.
TEST(Heap, ReferenceTableGrowsInPlaceOverFreeBlocksAfterIt) {
  Inst in("4m,8m");
  PMR* pm = in.pm;
  auto liveBytes = [&] {
    int64_t n = 0;
    for (uint8_t* p = pm->heap.AM; p < pm->heap.ALM; p += Blk(p)->size)
      if (Blk(p)->owner != -1) n += Blk(p)->size;
    return n;
  };
  auto growTo = [&](int32_t entries) {
    while (pm->heap.AREFS < entries) GETSPACE(pm, 16);
  };
  uint64_t copied = pm->heap.ricopied;
  uint32_t clear = Blk(pm->heap.AREF)->size;
  growTo(1280);
  EXPECT_EQ(pm->heap.ricopied, copied + clear) << "the symbol table follows the clear table: copied whole";
  uint8_t* table = pm->heap.AREF;
  // 20 KB free after it (the block whose making grew it, and two more), below a live block; the
  // next growth needs 16 KB.
  int32_t first = Owner(table + Blk(table)->size), a = simple(pm, 3000), b = simple(pm, 2000);
  simple(pm);
  pm->heap.tempmark = pm->heap.ALM;
  RiDrop(pm, b);
  RiDrop(pm, first);
  RiDrop(pm, a);
  copied = pm->heap.ricopied;
  growTo(2304);
  EXPECT_EQ(pm->heap.AREF, table) << "grown in place";
  EXPECT_EQ(pm->heap.ricopied, copied) << "nothing copied";
  EXPECT_EQ(Blk(table)->size, uint32_t(kRiHeader + 16 * 2304));
  EXPECT_EQ(Blk(table)->nelm, 2304);
  uint8_t* rest = table + Blk(table)->size;
  EXPECT_EQ(Blk(rest)->owner, -1);
  EXPECT_EQ(Blk(rest)->size, 16u + 12032u + 8032u - 16384u) << "the rest stays free";
  EXPECT_EQ(CheckHeap(pm), "");
  // Too little free after it now: copied to the top as before.
  uint32_t before = Blk(table)->size;
  growTo(3328);
  EXPECT_EQ(pm->heap.ricopied, copied + before);
  EXPECT_NE(pm->heap.AREF, table);
  EXPECT_EQ(Blk(pm->heap.AREF)->nelm, 3328);
  EXPECT_EQ(CheckHeap(pm), "");
  GCOL(pm);
  EXPECT_EQ(pm->heap.ALM - pm->heap.AM, liveBytes()) << "nothing free is left";
  EXPECT_EQ(CheckHeap(pm), "");
}

// The allocator trusts its records of holes, marks and the pending block without walking the
// heap; the check names each record that no longer reads as the block it stands for.
TEST(Heap, RecordsThatNoLongerNameTheirBlockAreReported) {
  struct Case {
    const char* what;
    void (*spoil)(PMR* pm, uint8_t* hole, uint8_t* live, int k);
    const char* fault;
  };
  const Case cases[] = {
      {"a hole noted at the top",
       [](PMR* pm, uint8_t*, uint8_t*, int k) { pm->heap.holeoff[k] = int32_t(pm->heap.ALM - pm->heap.AM); },
       "not wholly below the top"},
      {"a hole whose place a live block took",
       [](PMR*, uint8_t* h, uint8_t* live, int) { Blk(h)->owner = Blk(live)->owner; }, "reads as a block of ri"},
      {"a hole noted at another size", [](PMR* pm, uint8_t*, uint8_t*, int k) { pm->heap.holesize[k] -= 16; },
       "reads as a block of ri -1"},
      {"the last free block inside a live one",
       [](PMR* pm, uint8_t*, uint8_t* live, int) { pm->heap.lastfree = live + 16; }, "last free block"},
      {"the temporaries mark above the top",
       [](PMR* pm, uint8_t*, uint8_t*, int) { pm->heap.tempmark = pm->heap.ALM + 16; }, "tempmark"},
      {"the line's mark inside a block", [](PMR* pm, uint8_t* h, uint8_t*, int) { pm->heap.eolmark = h + 32; },
       "eolmark"},
      {"a pending block that has an owner", [](PMR* pm, uint8_t*, uint8_t* live, int) { pm->heap.pending = live; },
       "owned by ri"},
      {"a block placed in a hole once the top fell to its filler",
       [](PMR* pm, uint8_t* h, uint8_t* live, int) {
         pm->heap.holeri[0] = Blk(live)->owner;
         pm->heap.holeat[0] = int32_t(h - pm->heap.AM);
         pm->heap.holefill[0] = int32_t(pm->heap.ALM - pm->heap.AM);
       },
       "placed in a hole while the top stood"},
  };
  for (const Case& c : cases) {
    Inst in("8m");
    PMR* pm = in.pm;
    uint8_t* h = GETSPACE(pm, 2 << 20);
    uint8_t* live = AllocArray(pm, 40, 1, XC);
    RiDrop(pm, Owner(h));
    int k = 0;
    while (k < 4 && pm->heap.AM + pm->heap.holeoff[k] != h) ++k;
    ASSERT_LT(k, 4) << "the freed block is noted for reuse";
    ASSERT_EQ(CheckHeap(pm), "");
    c.spoil(pm, h, live, k);
    std::string fault = HeapRecordsFault(pm);
    EXPECT_NE(fault.find(c.fault), std::string::npos) << c.what << ": " << fault;
  }
}

// A table grown at the top while the temporaries mark stood there: an error in the same step
// walks the temporaries from the mark, which must still start a block.
TEST(Heap, TableGrownAtTheTopKeepsTheMarkAtABlock) {
  Inst in;
  PMR* pm = in.pm;
  uint8_t* nb;
  ASSERT_EQ(XPND(pm, pm->heap.ASTK, &nb, 64), 0);  // now the top block
  ASSERT_EQ(nb + Blk(nb)->size, pm->heap.ALM);
  int32_t kept = simple(pm, 4);
  RiDrop(pm, kept);
  pm->heap.tempmark = pm->heap.ALM;
  ASSERT_EQ(XPND(pm, pm->heap.ASTK, &nb, 4096), 0);
  EXPECT_EQ(pm->heap.ASTK + Blk(pm->heap.ASTK)->size, pm->heap.ALM) << "grown in place";
  EXPECT_EQ(CheckHeap(pm), "");
  int32_t t = simple(pm, 3);
  EXPECT_NO_THROW(ReleaseTemporaries(pm));
  EXPECT_EQ(RiEnt(pm, t)->count, 0) << "the temporary made after the growth is released";
  EXPECT_EQ(CheckHeap(pm), "");
}
