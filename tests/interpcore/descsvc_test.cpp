// Descriptor services, the temporaries walk, CPU-time accounting and system variables that a
// namespace's image still holds.
#include <functional>
#include <vector>

#include "aplsignal.h"
#include "convert.h"
#include "descriptor.h"
#include "fixture.h"
#include "heap.h"
#include "layout.h"
#include "pmr.h"
#include "descslots.h"
#include "refs.h"
#include "symtab.h"
#include "livestate.h"
#include "staterefs.h"
#include "xstack.h"

using namespace kt;

namespace {

int Code(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AplSignal& s) {
    return s.msg * 100 + s.detail;
  }
  return 0;
}

int32_t IntVector(PMR* pm, std::initializer_list<int32_t> v) {
  uint8_t* b = AllocArray(pm, int64_t(v.size()), 1, XI);
  memcpy(Blk(b)->data(), v.begin(), 4 * v.size());
  return Owner(b);
}

int32_t Array(PMR* pm, int type, int64_t n) {
  uint8_t* b = AllocArray(pm, n, 1, type);
  memset(Blk(b)->data(), 0, size_t(Blk(b)->size - 20));
  return Owner(b);
}

int32_t Item(PMR* pm, int32_t ri, int64_t i) { return W32(Blk(RiAddr(pm, ri))->data(), int(4 * i))[0]; }

std::string Bits(PMR* pm, int32_t ri) {
  uint8_t* d = Blk(RiAddr(pm, ri))->data();
  std::string s;
  for (int64_t i = 0; i < Blk(RiAddr(pm, ri))->nelm; ++i) s += ((d[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return s;
}

TEST(Temporaries, ReleaseKeepsTheMarkWithinTheHeap) {
  Inst in;
  PMR* pm = in.pm;
  // The operation's only temporary is the top block: freeing it lowers ALM onto the mark.
  uint8_t* top0 = pm->heap.ALM;
  pm->heap.tempmark = pm->heap.ALM;
  IntVector(pm, {1, 2, 3});
  ReleaseTemporaries(pm);
  EXPECT_EQ(pm->heap.ALM, top0);
  EXPECT_EQ(pm->heap.tempmark, pm->heap.ALM);
  EXPECT_EQ(CheckHeap(pm), "");

  // A nested temporary whose items lie above it, then a hole, then the kept result.
  pm->heap.tempmark = pm->heap.ALM;
  uint8_t* nb = AllocArray(pm, 2, 1, XPTR);
  int32_t nest = Owner(nb);
  int32_t a = IntVector(pm, {4}), b = IntVector(pm, {5, 6});
  W32(Blk(RiAddr(pm, nest))->data(), 0)[0] = a;
  W32(Blk(RiAddr(pm, nest))->data(), 4)[0] = b;
  int32_t kept = IntVector(pm, {7});
  pm->heap.keptri = kept;
  ReleaseTemporaries(pm);
  pm->heap.keptri = 0;
  EXPECT_EQ(RiCount(pm, kept), 1);
  EXPECT_EQ(RiCount(pm, nest), 0);
  EXPECT_LE(pm->heap.tempmark, pm->heap.ALM);
  EXPECT_EQ(CheckHeap(pm), "");
  RiDrop(pm, kept);

  // A mark left above the top is brought back to it.
  pm->heap.tempmark = pm->heap.ALM + 64;
  ReleaseTemporaries(pm);
  EXPECT_EQ(pm->heap.tempmark, pm->heap.ALM);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(Descriptors, DescribeRightAndFirstItem) {
  Inst in;
  PMR* pm = in.pm;
  int32_t l = IntVector(pm, {1, 2}), r = IntVector(pm, {3, 4, 5});
  SyntaxState& s = *pm->syn;
  s.left = l;
  s.left_mark = 'y';
  s.right = r;
  s.right_mark = 'y';
  pm->heap.tempmark = pm->heap.ALM;  // the arguments are not the call's temporaries
  auto describe = [&](int valence) { DescribeRight(pm, valence, s.left, s.left_mark, s.right, s.right_mark); };
  describe(2);
  EXPECT_EQ(pm->desc->left->ri, l);
  EXPECT_EQ(pm->desc->left->nelm, 2);
  EXPECT_EQ(pm->desc->right->ri, r);
  EXPECT_EQ(pm->desc->right->dims[0], 3);
  EXPECT_EQ(pm->desc->result->ri, pm->heap.AREFP);
  EXPECT_EQ(RiEnt(pm, pm->desc->result->ri)->count, 0);  // reserved, not taken
  struct {
    int32_t left;
    uint8_t mark;
    int code;
  } bad[] = {{0, 'y', 601}, {l, 0, 501}};
  for (auto& c : bad) {
    s.left = c.left;
    s.left_mark = c.mark;
    EXPECT_EQ(Code([&] { describe(2); }), c.code);
  }
  // A monadic call does not look at the left slot.
  EXPECT_EQ(Code([&] { describe(1); }), 0);
  s = SyntaxState{};

  uint8_t* nb = AllocArray(pm, 1, 0, XPTR);
  int32_t enc = Owner(nb);
  W32(Blk(nb)->data(), 0)[0] = r;
  RiTake(pm, r, nullptr);
  int32_t depth = pm->heap.stacktop;
  Descriptor* d = pm->desc->work;
  DescribeRi(pm, d, enc);
  DescribeFirstItem(pm, d);
  EXPECT_EQ(pm->heap.stacktop, depth + 1);
  EXPECT_EQ(d->ri, r);
  EXPECT_EQ(d->type, XI);
  EXPECT_EQ(d->nelm, 3);
  Descriptor back;
  PopArg(pm, &back);
  EXPECT_EQ(back.ri, enc);
  EXPECT_EQ(pm->heap.stacktop, depth);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(Descriptors, ReplicateFillsRunsOfEveryKind) {
  Inst in;
  PMR* pm = in.pm;
  Descriptor* src = pm->desc->left;
  Descriptor* dst = pm->desc->result;
  uint8_t* one = AllocArray(pm, 1, 0, XB);
  Blk(one)->data()[0] = 0x80;
  int32_t bit1 = Owner(one);
  int32_t five = Owner(MakeIntegerScalar(pm, 5));

  // A boolean run that starts inside a byte and spans several whole bytes.
  int32_t bv = Array(pm, XB, 30);
  DescribeRi(pm, src, bit1);
  DescribeRi(pm, dst, bv);
  dst->runidx = 3;
  ReplicateScalar(pm, src, dst, 22);
  EXPECT_EQ(Bits(pm, bv), "000111111111111111111111100000");
  EXPECT_EQ(dst->runidx, 25);

  // Converted on the way: an integer into reals.
  int32_t rv = Array(pm, XF, 7);
  DescribeRi(pm, src, five);
  DescribeRi(pm, dst, rv);
  ReplicateScalar(pm, src, dst, 7);
  for (int i = 0; i < 7; ++i) {
    double x;
    memcpy(&x, Blk(RiAddr(pm, rv))->data() + 8 * i, 8);
    EXPECT_EQ(x, 5.0) << i;
  }

  // Into a nested array: one scalar item, shared by every slot.
  int32_t nv = Array(pm, XPTR, 4);
  DescribeRi(pm, src, five);
  DescribeRi(pm, dst, nv);
  ReplicateScalar(pm, src, dst, 4);
  int32_t item = Item(pm, nv, 0);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(Item(pm, nv, i), item);
  EXPECT_EQ(RiCount(pm, item), 4);
  EXPECT_EQ(Blk(RiAddr(pm, item))->rank, 0);
  EXPECT_EQ(W32(Blk(RiAddr(pm, item))->data(), 0)[0], 5);

  // The inline form: a boolean as whole bytes, an integer repeated.
  DescribeRi(pm, src, bit1);
  ReplicateData(pm, src, 20);
  EXPECT_EQ(src->data[0], 0xFF);
  EXPECT_EQ(src->data[2], 0xFF);
  DescribeRi(pm, src, five);
  src->type = XF;
  ReplicateData(pm, src, 9);
  double x;
  memcpy(&x, src->data + 8 * 8, 8);
  EXPECT_EQ(x, 5.0);
  EXPECT_EQ(src->runidx, 0);
  RiDrop(pm, nv);
  EXPECT_EQ(RiCount(pm, item), 0);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(Descriptors, CopyItemsBetweenSimpleAndNested) {
  Inst in;
  PMR* pm = in.pm;
  Descriptor* src = pm->desc->left;
  Descriptor* dst = pm->desc->result;
  int32_t iv = IntVector(pm, {7, 8, 9});
  int32_t nv = Array(pm, XPTR, 3);
  DescribeRi(pm, src, iv);
  DescribeRi(pm, dst, nv);
  CopyItems(pm, src, dst, 3);
  for (int i = 0; i < 3; ++i) {
    uint8_t* it = RiAddr(pm, Item(pm, nv, i));
    EXPECT_EQ(Blk(it)->rank, 0);
    EXPECT_EQ(W32(Blk(it)->data(), 0)[0], 7 + i);
  }
  // Nested into nested shares the items.
  int32_t nv2 = Array(pm, XPTR, 3);
  DescribeRi(pm, src, nv);
  DescribeRi(pm, dst, nv2);
  src->runidx = 1;
  CopyItems(pm, src, dst, 2);
  EXPECT_EQ(Item(pm, nv2, 0), Item(pm, nv, 1));
  EXPECT_EQ(RiCount(pm, Item(pm, nv, 1)), 2);
  EXPECT_EQ(Item(pm, nv2, 2), 0);
  // Nested into simple is not a conversion.
  pm->heap.tempmark = pm->heap.ALM;
  DescribeRi(pm, src, nv);
  DescribeRi(pm, dst, iv);
  EXPECT_EQ(Code([&] { CopyItems(pm, src, dst, 1); }), 1100);
  RiDrop(pm, nv);
  RiDrop(pm, nv2);
  RiDrop(pm, iv);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(Descriptors, ResultPrepareAndPrototypes) {
  Inst in;
  PMR* pm = in.pm;
  Descriptor* rd = pm->desc->result;
  // Empty simple results: type -> stored type and the fill byte after the dimension.
  struct {
    int type;
    int stored;
    uint8_t fill;
  } empties[] = {{XI, XB, 0}, {XF, XB, 0}, {XMX, XB, 0}, {XC, XC, ' '}, {XCL, XC, ' '}};
  for (auto& c : empties) {
    *rd = Descriptor{};
    rd->type = uint8_t(c.type);
    rd->rank = 1;
    rd->ri = pm->heap.AREFP;
    int32_t r = ResultPrepare(pm, rd, 1);
    uint8_t* b = RiAddr(pm, r);
    EXPECT_EQ(Blk(b)->type, c.stored) << c.type;
    EXPECT_EQ(Blk(b)->nelm, 0);
    EXPECT_EQ(Blk(b)->size, 32u);
    EXPECT_EQ(Blk(b)->data()[0], c.fill) << c.type;
    RiDrop(pm, r);
  }
  // A non-empty result with its data inline.
  *rd = Descriptor{};
  rd->type = XI;
  rd->rank = 1;
  rd->nelm = 2;
  rd->dims[0] = 2;
  rd->runidx = -1;
  int32_t v[2] = {11, 12};
  memcpy(rd->data, v, 8);
  rd->ri = 0;  // not reserved: a fresh one is taken
  int32_t r = ResultPrepare(pm, rd, 1);
  EXPECT_EQ(W32(Blk(RiAddr(pm, r))->data(), 4)[0], 12);
  EXPECT_EQ(RiCount(pm, r), 1);
  RiDrop(pm, r);

  // An empty nested result takes its prototype from the argument's first items:
  // ⊂⊂'ab' gives a nested scalar holding a blank; 1 2 3 an integer 0.
  uint8_t* cb = AllocArray(pm, 2, 1, XC);
  Blk(cb)->data()[0] = 'a';
  Blk(cb)->data()[1] = 'b';
  int32_t chars = Owner(cb);
  uint8_t* in1 = AllocArray(pm, 1, 0, XPTR);
  W32(Blk(in1)->data(), 0)[0] = chars;
  int32_t enc1 = Owner(in1);
  uint8_t* in2 = AllocArray(pm, 1, 0, XPTR);
  W32(Blk(in2)->data(), 0)[0] = enc1;
  int32_t enc2 = Owner(in2);
  DescribeRi(pm, pm->desc->right, enc2);
  *rd = Descriptor{};
  rd->type = XPTR;
  rd->rank = 1;
  r = ResultPrepare(pm, rd, 1);
  uint8_t* b = RiAddr(pm, r);
  EXPECT_EQ(Blk(b)->type, XPTR);
  EXPECT_EQ(Blk(b)->nelm, 0);
  int32_t p = Item(pm, r, 0);
  ASSERT_GT(p, 0);
  EXPECT_EQ(Blk(RiAddr(pm, p))->type, XPTR);
  EXPECT_EQ(Blk(RiAddr(pm, p))->rank, 0);
  int32_t leaf = Item(pm, p, 0);
  EXPECT_EQ(Blk(RiAddr(pm, leaf))->type, XC);
  EXPECT_EQ(Blk(RiAddr(pm, leaf))->data()[0], ' ');
  RiDrop(pm, r);
  EXPECT_EQ(RiCount(pm, p), 0);

  int32_t iv = IntVector(pm, {1, 2, 3});
  DescribeRi(pm, pm->desc->left, iv);
  int32_t pj = ResultJoin(pm, pm->desc->left, nullptr);
  EXPECT_EQ(Blk(RiAddr(pm, pj))->type, XI);
  EXPECT_EQ(Blk(RiAddr(pm, pj))->rank, 0);
  EXPECT_EQ(W32(Blk(RiAddr(pm, pj))->data(), 0)[0], 0);
  RiDrop(pm, pj);
  RiDrop(pm, iv);
  RiDrop(pm, enc2);
  EXPECT_EQ(CheckHeap(pm), "");
}

// Appends a host-form item to an image: header, dimensions, data, padding to 16.
size_t PutItem(std::vector<uint8_t>& img, int type, int32_t n, std::vector<int32_t> dims, const void* data,
               size_t bytes) {
  size_t at = img.size();
  size_t own = (16 + 4 * dims.size() + bytes + 15) / 16 * 16;
  img.resize(at + own);
  uint8_t* p = img.data() + at;
  p[0] = p[1] = 0x20;
  uint32_t sz = uint32_t(own);
  memcpy(p + 4, &sz, 4);
  memcpy(p + 8, &n, 4);
  p[12] = uint8_t(type);
  p[13] = uint8_t(dims.size());
  memcpy(p + 16, dims.data(), 4 * dims.size());
  if (bytes) memcpy(p + 16 + 4 * dims.size(), data, bytes);
  return at;
}

TEST(Descriptors, DuplicateBlockImportsAnImageInsideAnObject) {
  Inst in;
  PMR* pm = in.pm;
  // ('ab')(1 2 3) in host form.
  std::vector<uint8_t> img;
  uint32_t offs[2] = {0, 0};
  size_t top = PutItem(img, XPTR, 2, {2}, offs, 8);
  size_t s1 = PutItem(img, XC, 2, {2}, "ab", 2);
  int32_t nums[3] = {1, 2, 3};
  size_t s2 = PutItem(img, XI, 3, {3}, nums, 12);
  offs[0] = uint32_t(s1 - top);
  offs[1] = uint32_t(s2 - top);
  memcpy(img.data() + top + 20, offs, 8);

  // The image lies at offset 16 of a work area, as a name-association processor leaves it.
  uint8_t* tw = GETSPACE(pm, 16 + int64_t(img.size()));
  Blk(tw)->type = XTWA;
  int32_t twa = Owner(tw);
  memcpy(tw + 16, img.data(), img.size());
  int32_t r = DuplicateBlock(pm, true, nullptr, twa, 16);
  ASSERT_GT(r, 0);
  EXPECT_EQ(pm->heap.temps[0], 0);
  uint8_t* b = RiAddr(pm, r);
  EXPECT_EQ(Blk(b)->type, XPTR);
  EXPECT_EQ(Blk(b)->nelm, 2);
  uint8_t* i0 = RiAddr(pm, Item(pm, r, 0));
  uint8_t* i1 = RiAddr(pm, Item(pm, r, 1));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Blk(i0)->data()), 2), "ab");
  EXPECT_EQ(W32(Blk(i1)->data(), 8)[0], 3);
  EXPECT_EQ(Blk(i1)->dims()[0], 3);
  RiDrop(pm, r);

  // An item offset that leads outside the work area is refused, and nothing is left behind.
  uint32_t far = 4096;
  memcpy(RiAddr(pm, twa) + 16 + top + 24, &far, 4);
  GCOL(pm);
  uint8_t* before = pm->heap.ALM;
  int32_t refs = pm->heap.AREFP;
  pm->heap.tempmark = pm->heap.ALM;
  EXPECT_EQ(Code([&] { DuplicateBlock(pm, true, nullptr, twa, 16); }), 1100);
  EXPECT_EQ(pm->heap.temps[0], 0);
  GCOL(pm);
  EXPECT_EQ(pm->heap.ALM, before);
  EXPECT_EQ(RiCount(pm, refs), 0);
  RiDrop(pm, twa);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(SystemVariables, CpuTimeGoesToTheTimedFunction) {
  Inst in;
  PMR* pm = in.pm;
  // A defined function with accounting on; its accumulated time sits 24 bytes before its end.
  uint8_t* f = GETSPACE(pm, 96);
  memset(f + 8, 0, 88);
  Blk(f)->type = XDFS;
  Blk(f)->rank = 0x08;
  int32_t fn = Owner(f);
  uint8_t* e = PushXfn(pm, *pm->syn, 0);
  RiTake(pm, fn, nullptr);
  *W32(e, 88) = fn;
  auto acc = [&] {
    double a;
    memcpy(&a, RiAddr(pm, fn) + 96 - 24, 8);
    return a;
  };
  pm->cpucheck = -1000;  // a checkpoint far back: at least a second to account
  CpuTimeAccount(pm);
  EXPECT_GE(acc(), 1000.0);
  // An error element above stops the walk.
  double was = acc();
  PushErr(pm, *pm->syn);
  pm->cpucheck = -1000;
  CpuTimeAccount(pm);
  EXPECT_EQ(acc(), was);
  UnwindStack(pm, 0);
  RiDrop(pm, fn);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(SystemVariables, ValuesStillInANamespaceImage) {
  Inst in;
  PMR* pm = in.pm;
  // An image heap with its reference table (ri 0) and ⎕IO's value 0 as ri 3.
  std::vector<uint8_t> heap(48 + 16 * 8 + 32, 0);
  uint8_t* rt = heap.data();
  *W32(rt, 4) = 48 + 16 * 8;
  *W32(rt, 8) = 8;
  rt[12] = XRT;
  int32_t at = 48 + 16 * 8;
  RiEntry e3{at, 1, 32, 0};
  memcpy(rt + 48 + 16 * 3, &e3, 16);
  uint8_t* v = heap.data() + at;
  *W32(v, 0) = 3;
  *W32(v, 4) = 32;
  *W32(v, 8) = 1;
  v[12] = XB;
  v[16] = 0x00;
  uint32_t hb = ImageHandle(heap.data()), ht = ImageHandle(rt);
  uint8_t* t = pm->heap.AST;
  int32_t oldio = *W32(t, SV_IO);
  t[kNsFlagAt] |= kNsTableFlag;
  NsWord(t, kNsHeapAt) = int32_t(hb);
  NsWord(t, kNsRefsAt) = int32_t(ht);
  *W32(t, SV_IO) = 3;
  EntryFlags(t + SV_IO) = kSeImage;
  EXPECT_EQ(SysVarSlot(pm, SV_IO), v);
  int32_t io = -1;
  EXPECT_EQ(SysVarGet(pm, &io, SV_IO, 1), 0);
  EXPECT_EQ(io, 0);
  EXPECT_EQ(Code([&] { EXPECT_EQ(GetIndexOrigin(pm), 0); }), 0);
  // Copying the value in records it in this workspace.
  EXPECT_EQ(Code([&] { EXPECT_EQ(SysVarCopy(pm, pm->desc->work, SV_IO, 1), 0); }), 0);
  int32_t local = *W32(pm->heap.AST, SV_IO);
  EXPECT_NE(local, 3);
  EXPECT_EQ(pm->heap.AST[SV_IO + 8], 0xC0);
  EXPECT_EQ(Blk(RiAddr(pm, local))->type, XB);
  EXPECT_EQ(heap[size_t(at)], 3);  // the image itself is untouched
  // A closed image handle leaves the name without a value rather than reading freed memory.
  pm->heap.AST[SV_IO + 8] = 0x40;
  pm->heap.tempmark = pm->heap.ALM;
  ImageHandleClose(hb);
  EXPECT_EQ(SysVarSlot(pm, SV_IO), nullptr);
  EXPECT_EQ(Code([&] { GetIndexOrigin(pm); }), 700 + SV_IO);
  ImageHandleClose(ht);
  t = pm->heap.AST;
  t[SV_IO + 8] = 0;
  t[kNsFlagAt] = 0;
  NsWord(t, kNsHeapAt) = NsWord(t, kNsRefsAt) = 0;
  *W32(t, SV_IO) = oldio;
  RiDrop(pm, local);
  EXPECT_EQ(CheckHeap(pm), "");
}

}  // namespace
