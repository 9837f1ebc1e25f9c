// The interpreter service mimic: storage, CDR in and out, reshaping and conversions, served
// through a PiBlock as an external function would ask for them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kalo/cdr.h"
#include "kalo/kalopi.h"
#include "kalo/panekit.h"

namespace {

struct Req {
  PiBlock b{};
  int rc = 0;
  Req(int code, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0) {
    b.code = int16_t(code);
    b.word1 = a1;
    b.word2 = a2;
    b.word3 = a3;
    rc = AplMimic(&b);
  }
};

MimicHandle* space(uint32_t count, int rank, int type) {
  Req r(21, count, rank, type);
  EXPECT_EQ(r.rc, 0);
  return reinterpret_cast<MimicHandle*>(r.b.word1);
}
CdrHeader* head(MimicHandle* h) { return static_cast<CdrHeader*>(h->block); }
template <class T>
T* data(MimicHandle* h) {
  return static_cast<T*>(CdrData(head(h)));
}
// Item words of a nested object are only 4-byte aligned.
MimicHandle* itemOf(MimicHandle* h, int i) {
  MimicHandle* p;
  std::memcpy(&p, data<uint8_t>(h) + size_t(i) * sizeof p, sizeof p);
  return p;
}
void setItemOf(MimicHandle* h, int i, MimicHandle* p) {
  std::memcpy(data<uint8_t>(h) + size_t(i) * sizeof p, &p, sizeof p);
}

MimicHandle* ints(std::vector<int32_t> v) {
  MimicHandle* h = space(uint32_t(v.size()), 1, CDR_INT);
  std::memcpy(data<int32_t>(h), v.data(), 4 * v.size());
  return h;
}

void release(MimicHandle* h) { EXPECT_EQ(Req(2, reinterpret_cast<intptr_t>(h)).rc, 0); }

TEST(Mimic, SpaceAddressAndReferenceCounts) {
  // Element sizes and the blocks they give: a nested object of no elements has one item word.
  EXPECT_EQ(CdrElementSize(0), 1);
  EXPECT_EQ(CdrElementSize(6), 8);
  EXPECT_EQ(CdrElementSize(7), 4);
  EXPECT_EQ(CdrElementSize(8), 0);
  MimicHandle* e = space(0, 1, CDR_NESTED);
  EXPECT_EQ(head(e)->size, 32u);
  EXPECT_EQ(itemOf(e, 0), nullptr);
  Req a(11, reinterpret_cast<intptr_t>(e));
  EXPECT_EQ(a.b.word2, reinterpret_cast<intptr_t>(e->block));
  EXPECT_EQ(a.b.word3, reinterpret_cast<intptr_t>(CdrData(head(e))));
  MimicHandle* m = space(6, 2, CDR_REAL);
  EXPECT_EQ(head(m)->size, 80u);  // 16 + 8 + 48, rounded up
  EXPECT_EQ(head(m)->rank, 2);
  // Twice referenced: the first release only counts down.
  EXPECT_EQ(Req(23, reinterpret_cast<intptr_t>(m)).rc, 0);
  release(m);
  EXPECT_EQ(m->refs, 1);
  release(m);
  release(e);
  EXPECT_EQ(Req(2, 0).rc, 0);  // no handle: nothing
  // A handle the mimic no longer knows is not read.
  testing::internal::CaptureStderr();
  release(e);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("FreeSpace called with RefCount == 0!!!"), std::string::npos);
  EXPECT_EQ(Req(11, reinterpret_cast<intptr_t>(e)).rc, 4);
  Req unknown(99);
  EXPECT_EQ(unknown.rc, 4);
  EXPECT_EQ(unknown.b.reason, 5);
  EXPECT_EQ(unknown.b.code, 4);
}

TEST(Mimic, CdrInAndOutKeepNestedStructure) {
  // A nested vector of (1 2 3) and 'ab', built as a CDR item.
  std::vector<uint8_t> item(128, 0);
  FillCdrHeader(item.data(), 96, 2, CDR_NESTED, 1);
  auto* offs = reinterpret_cast<uint32_t*>(item.data() + 20);
  offs[0] = 32;
  offs[1] = 64;
  FillCdrHeader(item.data() + 32, 32, 3, CDR_INT, 1);
  int32_t v[3] = {1, 2, 3};
  std::memcpy(item.data() + 52, v, 12);
  FillCdrHeader(item.data() + 64, 32, 2, CDR_CHAR1, 1);
  std::memcpy(item.data() + 84, "ab", 2);
  Req in(18, 0, reinterpret_cast<intptr_t>(item.data()));
  ASSERT_EQ(in.rc, 0);
  auto* h = reinterpret_cast<MimicHandle*>(in.b.word1);
  MimicHandle* first = itemOf(h, 0);
  EXPECT_EQ(head(first)->count, 3u);
  EXPECT_EQ(data<int32_t>(first)[2], 3);

  std::vector<uint8_t> out(128, 0);
  uint32_t cap = 16;
  std::memcpy(out.data(), &cap, 4);
  Req small(19, in.b.word1, reinterpret_cast<intptr_t>(out.data()));
  EXPECT_EQ(small.b.word2, 96);  // only the size: the buffer stays as it was
  EXPECT_EQ(out[4], 0);
  cap = 128;
  std::memcpy(out.data(), &cap, 4);
  Req full(19, in.b.word1, reinterpret_cast<intptr_t>(out.data()));
  EXPECT_EQ(full.b.word2, 96);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 96), std::vector<uint8_t>(item.begin(), item.begin() + 96));
  EXPECT_EQ(CdrValidate(out.data(), 96, nullptr), CDR_OK);

  // An item the caller never set is refused, not followed.
  MimicHandle* holey = space(2, 1, CDR_NESTED);
  setItemOf(holey, 0, ints({4}));
  Req refused(19, reinterpret_cast<intptr_t>(holey), reinterpret_cast<intptr_t>(out.data()));
  EXPECT_EQ(refused.rc, 11);
  release(holey);
  release(h);
}

TEST(Mimic, ReshapeInPlace) {
  MimicHandle* h = ints({1, 2, 3});
  void* before = h;
  Req r(22, reinterpret_cast<intptr_t>(h), 5, 1);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(before, h);
  EXPECT_EQ(head(h)->count, 5u);
  EXPECT_EQ(CdrDims(head(h))[0], 5u);
  EXPECT_EQ(std::vector<int32_t>(data<int32_t>(h), data<int32_t>(h) + 5), (std::vector<int32_t>{1, 2, 3, 0, 0}));
  EXPECT_EQ(r.b.word3, reinterpret_cast<intptr_t>(data<int32_t>(h)));
  // A nested object that shrinks lets go of the items it drops.
  MimicHandle* n = space(3, 1, CDR_NESTED);
  for (int i = 0; i < 3; ++i) setItemOf(n, i, ints({i}));
  ASSERT_EQ(Req(22, reinterpret_cast<intptr_t>(n), 1, 1).rc, 0);
  EXPECT_EQ(data<int32_t>(itemOf(n, 0))[0], 0);
  release(n);
  release(h);
}

TEST(Mimic, Conversions) {
  struct Case {
    int from;
    std::vector<uint8_t> bytes;  // the source data
    uint32_t count;
    int to;
    int rc;
    std::vector<uint8_t> want;  // the target data
  };
  auto i32 = [](std::vector<int32_t> v) {
    std::vector<uint8_t> b(4 * v.size());
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  auto f64 = [](std::vector<double> v) {
    std::vector<uint8_t> b(8 * v.size());
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  const std::vector<Case> cases = {
      {CDR_INT, i32({1, 0, 1}), 3, CDR_BOOL, 0, {0xA0, 0, 0}},
      {CDR_BOOL, {0xA0}, 3, CDR_INT, 0, i32({1, 0, 1})},
      {CDR_REAL, f64({2.5}), 1, CDR_INT, 11, {}},
      {CDR_REAL, f64({3e9}), 1, CDR_INT, 11, {}},
      {CDR_REAL, f64({-7}), 1, CDR_INT, 0, i32({-7})},
      {CDR_INT, i32({2}), 1, CDR_BOOL, 11, {}},
      {CDR_CMPX, f64({1, 0, 0, 0}), 2, CDR_BOOL, 0, {0x80, 0}},
      {CDR_CMPX, f64({1, 1}), 1, CDR_REAL, 11, {}},
      {CDR_INT, i32({5}), 1, CDR_CMPX, 0, f64({5, 0})},
      {CDR_CHAR1, {'a', 'b'}, 2, CDR_CHAR4, 0, i32({'a', 'b'})},
      {CDR_CHAR4, i32({'a', 0x2375}), 2, CDR_CHAR1, 0, {'a', 0xF9}},
      {CDR_CHAR4, i32({0x4E2D}), 1, CDR_CHAR1, 11, {}},
      {CDR_CHAR1, {'a'}, 1, CDR_INT, 11, {}},
      {CDR_INT, i32({1}), 1, CDR_CHAR1, 11, {}},
      {CDR_INT, i32({1}), 1, CDR_APV, 11, {}},  // progressions and nested objects are not made
      {CDR_INT, i32({1}), 1, CDR_NESTED, 11, {}},
  };
  for (const Case& c : cases) {
    MimicHandle* src = space(c.count, 1, c.from);
    std::memcpy(data<uint8_t>(src), c.bytes.data(), c.bytes.size());
    Req r(24, reinterpret_cast<intptr_t>(src), c.to);
    EXPECT_EQ(r.rc, c.rc) << c.from << "->" << c.to;
    if (c.rc == 0) {
      auto* out = reinterpret_cast<MimicHandle*>(r.b.word1);
      ASSERT_NE(out, src);
      EXPECT_EQ(head(out)->type, c.to);
      EXPECT_EQ(std::vector<uint8_t>(data<uint8_t>(out), data<uint8_t>(out) + c.want.size()), c.want)
          << c.from << "->" << c.to;
      release(out);
    } else {
      EXPECT_EQ(r.b.word1, reinterpret_cast<intptr_t>(src));  // no new object
    }
    release(src);
  }
  // The shape goes with the conversion.
  Req m(21, 6, 2, CDR_REAL);
  auto* mat = reinterpret_cast<MimicHandle*>(m.b.word1);
  CdrDims(head(mat))[0] = 2;
  CdrDims(head(mat))[1] = 3;
  Req c(24, m.b.word1, CDR_CMPX);
  auto* cm = reinterpret_cast<MimicHandle*>(c.b.word1);
  EXPECT_EQ(CdrDims(head(cm))[0], 2u);
  EXPECT_EQ(CdrDims(head(cm))[1], 3u);
  release(cm);
  release(mat);
  // The character services.
  uint8_t src[2] = {'A', 0xF9};
  uint16_t dst[2] = {};
  EXPECT_EQ(Req(25, reinterpret_cast<intptr_t>(src), reinterpret_cast<intptr_t>(dst), 2).rc, 0);
  EXPECT_EQ(dst[0], u'A');
  EXPECT_EQ(dst[1], 0x2375);
}

}  // namespace
