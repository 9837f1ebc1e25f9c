// Object types and sizes, constructors, conversion and normalisation.
#include <cmath>

#include "aplsignal.h"
#include "convert.h"
#include "descriptor.h"
#include "fixture.h"
#include "heap.h"
#include "layout.h"
#include "normalize.h"
#include "pmr.h"
#include "descslots.h"
#include "refs.h"

using namespace kt;

namespace {

// Checks the storage layer from the bytes up: block layout and sizes, element conversion, and
// normalisation to the smallest fitting type. Tests allocate a block, fill its data directly and
// take its ri with Owner; from then on the ri is what they pass around, and RiAddr finds the block
// again. Expected contents are compared as text made by hex, two digits a byte with a blank after
// every fourth, so numbers appear low byte first. An ri stored in a nested array belongs to that
// array and is released with it.
std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
    if (i % 4 == 3 && i + 1 < n) s += ' ';
  }
  return s;
}

TEST(Objects, ConstructorsOfEveryArrayType) {
  Inst in;
  PMR* pm = in.pm;
  // type, count, rank -> block size and the 16-byte header after the owner word
  struct C {
    int type;
    int n;
    int rank;
    uint32_t size;
    const char* header;
  } cases[] = {
      {XB, 9, 1, 32, "20000000 09000000 00010000"},  // 16+4+2 = 22
      {XI, 1, 0, 32, "20000000 01000000 01000000"},  // a scalar: 20 bytes used
      {XF, 3, 1, 48, "30000000 03000000 02010000"},
      {XMX, 2, 1, 64, "40000000 02000000 03010000"},
      {XC, 12, 1, 32, "20000000 0c000000 04010000"},
      {XCL, 5, 1, 48, "30000000 05000000 05010000"},
      {XAPV, 100, 1, 32, "20000000 64000000 06010000"},
      {XPTR, 0, 1, 32, "20000000 00000000 07010000"},  // one slot for the prototype
      {XPTR, 4, 2, 48, "30000000 04000000 07020000"},
  };
  for (auto& c : cases) {
    uint8_t* b = AllocArray(pm, c.n, c.rank, c.type);
    // Sizes round up to a multiple of 16. Three reals need 16 + 4 + 24 = 44 bytes and get 48;
    // twelve characters need exactly 32 and get 32. In the header the size and count words are
    // followed by one byte for the type and one for the rank.
    EXPECT_EQ(Blk(b)->size, c.size) << c.type;
    EXPECT_EQ(hex(b + 4, 12), c.header) << c.type;
    if (c.rank == 1) {
      EXPECT_EQ(Blk(b)->dims()[0], c.n);
    }
    if (c.type == XPTR) {
      // Item slots must start at zero, and an empty nested array still has one slot, for its
      // prototype, hence the lower bound of 1.
      for (int i = 0; i < std::max(c.n, 1); ++i) EXPECT_EQ(W32(Blk(b)->data(), 4 * i)[0], 0);
    }
  }
  uint8_t* s = MakeIntegerScalar(pm, -5);
  // A scalar has no dimension words, so its value starts at byte 16, where a vector's first
  // dimension would be.
  EXPECT_EQ(hex(s + 4, 16), "20000000 01000000 01000000 fbffffff");
  EXPECT_EQ(CheckHeap(pm), "");
  const char* t = TypeText(XAPV);
  EXPECT_STREQ(t, "XAPV  ARITHMETIC PROGRESSION VECTOR");
  EXPECT_EQ(TypeText(14), nullptr);
}

TEST(Objects, SizesLimitsAndPairs) {
  Inst in;
  PMR* pm = in.pm;
  EXPECT_EQ(ObjectSize(pm, 9, 1, XB), 22);
  EXPECT_EQ(ObjectSize(pm, 0, 1, XPTR), 24);
  // The largest count allowed for integers. The size is 2147483652, just past the 32-bit range, so
  // it has to be computed in 64 bits.
  EXPECT_EQ(ObjectSize(pm, 536870909 - 1, 1, XI), 16 + 4 + 4 * int64_t(536870908));
  // Folds a signal into one number, message times 100 plus detail, so 409 is message 4 with detail
  // 9. 0 means that nothing was signalled.
  auto code = [&](auto fn) {
    try {
      fn();
    } catch (const AplSignal& s) {
      return s.msg * 100 + s.detail;
    }
    return 0;
  };
  EXPECT_EQ(code([&] { ObjectSize(pm, 536870909, 1, XI); }), 409);
  EXPECT_EQ(code([&] { ObjectSize(pm, 1, 65, XI); }), 408);
  EXPECT_EQ(code([&] { ObjectSize(pm, 1, 1, XST); }), 200);
  int32_t d1[] = {0, 2147483647, 2};
  // A zero dimension makes the count 0 even though 2147483647 × 2 alone would overflow.
  EXPECT_EQ(ShapeCount(pm, d1, d1 + 3), 0);
  int32_t d2[] = {65536, 65536};
  EXPECT_EQ(code([&] { ShapeCount(pm, d2, d2 + 2); }), 409);
  int32_t prod = -1;
  int32_t d3[] = {3, -1};
  // Unlike ShapeCount, DimensionProduct answers a code instead of signalling: -1 for a negative
  // dimension, 1 for overflow.
  EXPECT_EQ(DimensionProduct(pm, 2, d3, &prod), -1);
  EXPECT_EQ(DimensionProduct(pm, 2, d2, &prod), 1);
  int32_t d4[] = {65536, 65536, 0};
  // 65536 × 65536 has already overflowed when the zero arrives, and the answer is still a valid 0.
  // Overflow can be reported only after every dimension has been seen.
  EXPECT_EQ(DimensionProduct(pm, 3, d4, &prod), 0);
  EXPECT_EQ(prod, 0);
  struct P {
    int a, b, r;
  } pairs[] = {{0, 6, 1}, {4, 5, 5}, {1, 4, 7}, {2, 3, 3}, {6, 6, 1}, {0, 0, 0}, {XVRA, 1, 7}};
  // Numbers meet in the wider type and characters in the four-byte type (4 with 5 gives 5), while
  // a number with a character has only the nested type 7 in common. Two progressions give
  // integers, type 1.
  for (auto p : pairs) EXPECT_EQ(ResultTypeOfPair(pm, p.a, p.b), p.r) << p.a << "," << p.b;
  struct E {
    int kind;
    int n;
    int bytes;
  } kinds[] = {{16, 9, 2}, {33, 3, 2}, {49, 3, 6}, {130, 3, 16}, {163, 99, 8}, {161, 2, 32}, {96, 5, 0}};
  for (auto e : kinds) EXPECT_EQ(ElementBytes(e.kind, e.n), e.bytes) << e.kind;
}

TEST(Objects, PrototypeFetchValueAndDescribe) {
  Inst in;
  PMR* pm = in.pm;
  // (1 2 3)('ab') as a nested vector
  uint8_t* a = AllocArray(pm, 3, 1, XI);
  for (int i = 0; i < 3; ++i) W32(Blk(a)->data(), 4 * i)[0] = i + 1;
  int32_t ra = Owner(a);
  uint8_t* c = AllocArray(pm, 2, 1, XC);
  Blk(c)->data()[0] = 'a';
  Blk(c)->data()[1] = 'b';
  int32_t rc = Owner(c);
  uint8_t* n = AllocArray(pm, 2, 1, XPTR);
  int32_t rn = Owner(n);
  // Storing the ri hands its reference to the nested array, so ra and rc are not dropped
  // separately later.
  W32(Blk(n)->data(), 0)[0] = ra;
  W32(Blk(n)->data(), 4)[0] = rc;
  int32_t p = MakePrototype(pm, rn);
  uint8_t* pb = RiAddr(pm, p);
  int32_t p0 = W32(Blk(pb)->data(), 0)[0], p1 = W32(Blk(pb)->data(), 4)[0];
  EXPECT_EQ(Blk(RiAddr(pm, p0))->type, XI);
  // The prototype keeps the structure and replaces each number by 0 and each character by a blank,
  // 0x20.
  EXPECT_EQ(hex(Blk(RiAddr(pm, p0))->data(), 12), "00000000 00000000 00000000");
  EXPECT_EQ(hex(Blk(RiAddr(pm, p1))->data(), 2), "2020");
  EXPECT_EQ(pm->heap.temps[0], 0) << "the build slot is cleared";
  // An empty array is its own prototype.
  int32_t e = Owner(AllocArray(pm, 0, 1, XI));
  EXPECT_EQ(MakePrototype(pm, e), e);
  // The result is a second reference to the same array, so the count rises instead of a copy being
  // made.
  EXPECT_EQ(RiCount(pm, e), 2);
  // FetchValue shares the items.
  int32_t copy = FetchValue(pm, rn);
  EXPECT_NE(copy, rn);
  EXPECT_EQ(RiCount(pm, ra), 2);
  RiDrop(pm, copy);
  // Dropping the copy gives back just the references it took on the items; the original still
  // holds its own.
  EXPECT_EQ(RiCount(pm, ra), 1);
  Descriptor& d = *pm->desc->right;
  DescribeRi(pm, &d, rn);
  EXPECT_EQ(d.type, XPTR);
  EXPECT_EQ(d.nelm, 2);
  // The 16-byte header plus one 4-byte dimension.
  EXPECT_EQ(d.hdrsize, 20);
  EXPECT_EQ(d.dims[0], 2);
  int32_t v = 0;
  // Item positions count from 0, so position 2 is the third item, 3.
  EXPECT_EQ(FetchItem(pm, ra, 2, XI, &v), 0);
  EXPECT_EQ(v, 3);
  // This releases the two item arrays as well, since the nested array holds their last references.
  RiDrop(pm, rn);
  RiDrop(pm, p);
  EXPECT_EQ(CheckHeap(pm), "");
}

TEST(Convert, ScalarRules) {
  struct R {
    double x;
    int rc;
    int32_t v;
  } reals[] = {{3.0000000000000004, 0, 3},
               {3.0001, 1, 0},
               {2.5, 1, 0},
               {-2.5, 1, 0},
               {1e-16, 0, 0},
               {2147483647.0, 0, 2147483647},
               {2147483648.0, 1, 0},
               {-2147483648.0, 0, INT32_MIN},
               {NAN, 1, 0}};
  for (auto r : reals) {
    int32_t v = 0;
    // A real within a tiny distance of an integer is accepted, so 3.0000000000000004 gives 3, but
    // 3.0001 is refused. The value must also fit 32 bits: 2147483647 passes and 2147483648 does
    // not. The output is compared only on success.
    EXPECT_EQ(RealToInteger(r.x, &v), r.rc) << r.x;
    if (r.rc == 0) {
      EXPECT_EQ(v, r.v) << r.x;
    }
  }
  uint32_t u;
  EXPECT_EQ(RealToUnsigned(4294967295.0, &u), 0);
  EXPECT_EQ(RealToUnsigned(-1, &u), 1);
  double z1[2] = {1, 1e-16}, z2[2] = {1, 1e-14}, x;
  // Beside a real part of 1, an imaginary part of 1e-16 is dropped and one of 1e-14 is not, so the
  // tolerance lies between them.
  EXPECT_EQ(ComplexToReal(z1, &x), 0);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(ComplexToReal(z2, &x), 1);
  float f;
  // 16777216 is 2 to the 24th, and the next integer needs more bits than a float's significand
  // has. It is refused rather than rounded.
  EXPECT_EQ(IntegerToShortReal(16777216, &f), 0);
  EXPECT_EQ(IntegerToShortReal(16777217, &f), 1);
}

TEST(Convert, ElementTable) {
  Inst in;
  PMR* pm = in.pm;
  // source kind, source bytes, target kind, count -> code and target bytes
  struct C {
    int sk;
    std::vector<uint8_t> src;
    int tk;
    int n;
    int rc;
    std::string out;
  } cases[] = {
      {XB, {0xa0}, XI, 3, 0, "01000000 00000000 01000000"},
      {XI, {1, 0, 0, 0, 2, 0, 0, 0}, XB, 2, 1, ""},  // 2 is not boolean
      {XI, {1, 0, 0, 0, 0, 0, 0, 0}, XB, 2, 0, "80"},
      {XI, {0xff, 0xff, 0xff, 0xff}, XF, 1, 0, "00000000 0000f0bf"},  // -1.0
      {XF, {0, 0, 0, 0, 0, 0, 0x08, 0x40}, XI, 1, 0, "03000000"},     // 3.0
      {XF, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, XI, 1, 1, ""},             // 2.5
      {XC, {'A'}, XI, 1, 1, ""},                                      // no numbers from characters
      {XI, {65, 0, 0, 0}, XC, 1, 1, ""},
      {XC, {0x90}, XCL, 1, 0, "95230000"},  // ⎕ through ATOUC
      {XCL, {0x95, 0x23, 0, 0}, XC, 1, 0, "90"},
      {XCL, {0x00, 0x4e, 0, 0}, XC, 1, 1, ""},  // U+4E00 has no one-byte code
      {XAPV, {5, 0, 0, 0, 2, 0, 0, 0}, XI, 3, 0, "05000000 07000000 09000000"},
      {XAPV, {0, 0, 0, 0, 1, 0, 0, 0}, XB, 2, 0, "40"},
      {XAPV, {5, 0, 0, 0, 2, 0, 0, 0}, XAPV, 1, 2, ""},
      {XPTR, {3, 0, 0, 0}, XI, 1, 3, ""},
      {XI, {0x2c, 0x01, 0, 0}, 64, 1, 1, ""},            // 300 does not fit I1
      {XI, {0xff, 0xff, 0xff, 0xff}, 65, 1, 0, "ffff"},  // I2
      {XI, {0xff, 0xff, 0xff, 0xff}, 178, 1, 1, ""},     // B32 is unsigned
      {XC, {'a', 'b'}, 128, 2, 0, "616200"},             // S1 with its terminator
      {XC, {'a'}, 49, 1, 0, "6100"},                     // C2
      {XI, {1, 0, 0, 0}, 96, 1, 3, ""},                  // packed decimal: no conversion
      {XC, {'1'}, 112, 1, 1, ""},                        // zoned, other side characters
  };
  for (auto& c : cases) {
    uint8_t out[64] = {0};
    // Code 0 means converted and 1 that some value has no equal in the target type. 2 answers a
    // progression as target, and 3 a pair of kinds without any conversion. Booleans are packed
    // from the high bit down: 0xa0 is 1010 0000, so its first three elements are 1 0 1.
    int rc = ConvertElements(c.tk, out, c.n, c.sk, c.src.data(), pm);
    EXPECT_EQ(rc, c.rc) << c.sk << "->" << c.tk;
    if (rc == 0) {
      // Recovers the byte count from the expected text, where four bytes take nine characters with
      // their blank. 26 characters give 27 × 4 / 9 = 12 bytes, and "616200" gives 7 × 4 / 9 = 3
      // after truncation.
      EXPECT_EQ(hex(out, (c.out.size() + 1) * 4 / 9), c.out) << c.sk << "->" << c.tk;
    }
  }
}

TEST(Convert, ScalarItemsAndArrays) {
  Inst in;
  PMR* pm = in.pm;
  uint8_t* a = AllocArray(pm, 3, 1, XF);
  double v[3] = {1, 2.5, -3};
  memcpy(Blk(a)->data(), v, 24);
  int32_t ra = Owner(a), rn = 0;
  // With a place for a result ri, the source stays as it is and a new array is made. Each real
  // becomes a scalar block of its own: 16 + 8 = 24 bytes, rounded up to 32.
  EXPECT_EQ(ConvertArray(pm, 3, ra, &rn, XPTR), 0);
  uint8_t* n = RiAddr(pm, rn);
  for (int i = 0; i < 3; ++i) {
    uint8_t* item = RiAddr(pm, W32(Blk(n)->data(), 4 * i)[0]);
    EXPECT_EQ(Blk(item)->rank, 0);
    EXPECT_EQ(Blk(item)->size, 32u);
    double x;
    memcpy(&x, item + 16, 8);
    EXPECT_EQ(x, v[i]);
  }
  // A value that does not convert changes nothing.
  uint8_t* top = pm->heap.ALM;
  EXPECT_EQ(ConvertArray(pm, 3, ra, nullptr, XI), 1);
  // The 2.5 stops the conversion to integers, and an unmoved allocation mark shows that the failed
  // attempt left no block behind.
  EXPECT_EQ(pm->heap.ALM, top);
  EXPECT_EQ(Blk(RiAddr(pm, ra))->type, XF);
  // In place: the ri names the converted array afterwards.
  v[1] = 2;
  // The block is looked up again through its ri rather than through the pointer kept from the
  // allocation, which calls in between may have made stale.
  memcpy(Blk(RiAddr(pm, ra))->data(), v, 24);
  EXPECT_EQ(ConvertArray(pm, 3, ra, nullptr, XI), 0);
  EXPECT_EQ(Blk(RiAddr(pm, ra))->type, XI);
  EXPECT_EQ(hex(Blk(RiAddr(pm, ra))->data(), 12), "01000000 02000000 fdffffff");
  RiDrop(pm, rn);
  EXPECT_EQ(CheckHeap(pm), "");
  // The descriptor engine signals DOMAIN ERROR.
  Descriptor& d = *pm->desc->left;
  uint8_t* r = AllocArray(pm, 2, 1, XF);
  double w[2] = {1, 0.5};
  memcpy(Blk(r)->data(), w, 16);
  DescribeRi(pm, &d, Owner(r));
  d.type = XB;
  pm->heap.tempmark = pm->heap.ALM;
  try {
    // 0.5 is not a boolean, so this has to signal where ConvertArray would answer a code. FAIL
    // catches a normal return.
    ConvertType(pm, &d, 2);
    FAIL();
  } catch (const AplSignal& s) {
    EXPECT_EQ(s.msg, MSG_DOMAIN);
  }
}

// Builds a simple vector of the given type from raw bytes.
int32_t vec(PMR* pm, int type, int n, const void* data, size_t bytes) {
  uint8_t* b = AllocArray(pm, n, 1, type);
  memcpy(Blk(b)->data(), data, bytes);
  return Owner(b);
}

TEST(Normalize, DemotionTable) {
  Inst in;
  PMR* pm = in.pm;
  int32_t i101[] = {1, 0, 1}, i23[] = {2, 3}, iempty[] = {0};
  double r23[] = {2, 3}, r253[] = {2.5, 3}, r1e10[] = {1e10}, r01[] = {0, 1};
  // The 1e-20 in c2 keeps the array complex although ComplexToReal drops 1e-16: normalisation is
  // stricter than conversion about imaginary parts.
  double c1[] = {1, 0, 2, 0}, c2[] = {1, 0, 2, 1e-20}, c3[] = {1.5, 0, 2, 0};
  uint32_t ch4a[] = {'A', 0x2395}, ch4b[] = {'A', 0x4E00};
  // A progression is stored as start and step. 0 1 with two elements is the vector 0 1 and becomes
  // boolean. 5 6 7 stays a progression, and so does the one starting at 2147483647, whose second
  // element would not fit an integer.
  int32_t apv3[] = {5, 1}, apv01[] = {0, 1}, apvbig[] = {2147483647, 1};
  struct C {
    int type;
    int n;
    const void* data;
    size_t bytes;
    int rtype;
    uint32_t size;
    std::string out;
  } cases[] = {
      {XI, 3, i101, 12, XB, 32, "a0"},
      {XI, 2, i23, 8, XI, 32, "02000000 03000000"},
      {XI, 0, iempty, 0, XB, 32, ""},
      {XF, 2, r23, 16, XI, 32, "02000000 03000000"},
      {XF, 2, r253, 16, XF, 48, "00000000 00000440 00000000 00000840"},
      {XF, 1, r1e10, 8, XF, 32, "00000020 5fa00242"},
      {XF, 2, r01, 16, XB, 32, "40"},
      {XMX, 2, c1, 32, XI, 32, "01000000 02000000"},
      {XMX, 2, c2, 32, XMX, 64, ""},
      {XMX, 2, c3, 32, XF, 48, "00000000 0000f83f 00000000 00000040"},
      {XCL, 2, ch4a, 8, XC, 32, "4190"},
      {XCL, 2, ch4b, 8, XCL, 32, ""},
      {XAPV, 3, apv3, 8, XAPV, 32, ""},
      {XAPV, 2, apv01, 8, XB, 32, "40"},
      {XAPV, 2, apvbig, 8, XAPV, 32, ""},
      {XCL, 0, ch4a, 0, XC, 32, ""},
  };
  for (auto& c : cases) {
    int32_t r = vec(pm, c.type, c.n, c.data, c.bytes);
    if (c.type == XAPV) {
      // AllocArray sizes a progression by its 8 bytes whatever the count.
      Blk(RiAddr(pm, r))->nelm = c.n;
      Blk(RiAddr(pm, r))->dims()[0] = c.n;
    }
    uint8_t* b = Normalize(pm, r);
    EXPECT_EQ(Blk(b)->type, c.rtype) << "case type " << c.type << " n " << c.n;
    EXPECT_EQ(Blk(b)->size, c.size) << "case type " << c.type << " n " << c.n;
    if (!c.out.empty()) {
      EXPECT_EQ(hex(Blk(b)->data(), (c.out.size() + 1) * 4 / 9), c.out) << c.type;
    }
    // An assertion, not an expectation: the cases share one heap, so going on after damage would
    // blame later cases for it.
    ASSERT_EQ(CheckHeap(pm), "") << c.type;
  }
}

TEST(Normalize, NestedCollapse) {
  Inst in;
  PMR* pm = in.pm;
  auto scalar = [&](int type, const void* v, size_t n) {
    uint8_t* b = AllocArray(pm, 1, 0, type);
    memcpy(b + 16, v, n);
    return Owner(b);
  };
  // The count is separate from the items so that an empty vector can be given one item, its
  // prototype. The references in items pass to the new array.
  auto nested = [&](std::vector<int32_t> items, int n) {
    uint8_t* b = AllocArray(pm, n, 1, XPTR);
    for (size_t i = 0; i < items.size(); ++i) W32(Blk(b)->data(), int(4 * i))[0] = items[i];
    return Owner(b);
  };
  int32_t one = 1;
  double two5 = 2.5;
  uint8_t a = 'a', bit = 0x80, zero8 = 0;
  // (1)(2.5) becomes the real vector 1 2.5
  int32_t r = nested({scalar(XI, &one, 4), scalar(XF, &two5, 8)}, 2);
  uint8_t* b = Normalize(pm, r);
  // The items collapse into a simple vector of the widest type present, here integer 1 and real
  // 2.5 giving reals. A number beside a character has no common simple type and stays nested.
  EXPECT_EQ(Blk(b)->type, XF);
  EXPECT_EQ(hex(Blk(b)->data(), 16), "00000000 0000f03f 00000000 00000440");
  EXPECT_EQ(CheckHeap(pm), "");
  // (1)('a') stays nested
  int32_t m = nested({scalar(XI, &one, 4), scalar(XC, &a, 1)}, 2);
  EXPECT_EQ(Blk(Normalize(pm, m))->type, XPTR);
  // booleans pack; the highest item type wins; characters trim
  int32_t bb = nested({scalar(XB, &bit, 1), scalar(XB, &zero8, 1), scalar(XB, &bit, 1)}, 3);
  b = Normalize(pm, bb);
  EXPECT_EQ(Blk(b)->type, XB);
  EXPECT_EQ(hex(Blk(b)->data(), 1), "a0");
  int32_t bi = nested({scalar(XB, &bit, 1), scalar(XI, &one, 4)}, 2);
  b = Normalize(pm, bi);
  EXPECT_EQ(Blk(b)->type, XI);
  EXPECT_EQ(hex(Blk(b)->data(), 8), "01000000 01000000");
  int32_t cc = nested({scalar(XC, &a, 1), scalar(XC, &a, 1)}, 2);
  b = Normalize(pm, cc);
  EXPECT_EQ(Blk(b)->type, XC);
  EXPECT_EQ(Blk(b)->size, 32u);
  // an empty nested vector with a simple scalar prototype becomes an empty simple vector
  int32_t e = nested({scalar(XC, &a, 1)}, 0);
  b = Normalize(pm, e);
  EXPECT_EQ(Blk(b)->type, XC);
  EXPECT_EQ(Blk(b)->nelm, 0);
  // depth first: ((1)(0)) inside a vector becomes a nested vector of one boolean vector
  int32_t zero = 0;
  int32_t inner = nested({scalar(XI, &one, 4), scalar(XI, &zero, 4)}, 2);
  int32_t outer = nested({inner, scalar(XI, &one, 4)}, 2);
  // The inner vector is collapsed first, to booleans. The outer one then holds a vector beside a
  // scalar, and since a simple array can hold only scalars it stays nested.
  NormalizeDeep(pm, outer);
  uint8_t* ob = RiAddr(pm, outer);
  EXPECT_EQ(Blk(ob)->type, XPTR);
  EXPECT_EQ(Blk(RiAddr(pm, W32(Blk(ob)->data(), 0)[0]))->type, XB);
  for (int32_t x : {r, m, bb, bi, cc, e, outer}) RiDrop(pm, x);
  GCOL(pm);
  // Only the outer arrays were dropped by name, so their items must have gone with them. After the
  // collection a single forgotten scalar would add its 32-byte block to the difference.
  EXPECT_EQ(pm->heap.ALM - pm->heap.AM, 4144 + 2048 + 544 + 8 * 32) << "every item released exactly once";
  EXPECT_EQ(CheckHeap(pm), "");
}

}  // namespace

namespace {

TEST(Convert, UcsAfAndTypeCode) {
  Inst in;
  PMR* pm = in.pm;
  auto num = [&](int32_t v) { return Owner(MakeIntegerScalar(pm, v)); };
  struct C {
    bool af;
    int32_t v;
    int type;
    uint32_t out;
  } cases[] = {{false, 65, XC, 'A'},
               {false, 9109, XC, 0x90},
               {false, 19968, XCL, 19968},
               {true, 200, XC, 200},
               {true, 9109, XCL, 9109}};
  for (auto c : cases) {
    // With af false the number is a code point: 9109 is 0x2395 and has the one-byte code 0x90,
    // while 19968 has none and needs the four-byte type. With af true numbers that fit a byte are
    // the one-byte code itself, so 200 stays 200, and 9109 becomes a four-byte character.
    int32_t r = UcsAf(pm, num(c.v), c.af);
    uint8_t* b = RiAddr(pm, r);
    EXPECT_EQ(Blk(b)->type, c.type) << c.v;
    // Only one byte is valid in the one-byte type, so the width read follows the type.
    uint32_t got = Blk(b)->type == XC ? Blk(b)->data()[0] : *reinterpret_cast<uint32_t*>(Blk(b)->data());
    EXPECT_EQ(got, c.out) << c.v;
  }
  // Characters to codes: ⎕AF gives the one-byte code, ⎕UCS the code point.
  uint8_t* q = AllocArray(pm, 1, 0, XC);
  q[16] = 0x90;
  int32_t rq = Owner(q);
  EXPECT_EQ(*W32(Blk(RiAddr(pm, UcsAf(pm, rq, true)))->data(), 0), 0x90);
  EXPECT_EQ(*W32(Blk(RiAddr(pm, UcsAf(pm, rq, false)))->data(), 0), 0x2395);
  pm->heap.tempmark = pm->heap.ALM;
  // No character has a negative code, so this signals instead of giving a result.
  EXPECT_THROW(UcsAf(pm, num(-1), false), AplSignal);
  uint8_t* f = AllocArray(pm, 1, 0, XF);
  double half = 1.5;
  memcpy(f + 16, &half, 8);
  // The answer is an integer scalar holding the same type number as the block header, 2 for reals
  // and 0 for booleans.
  EXPECT_EQ(*W32(RiAddr(pm, TypeCodeOf(pm, Owner(f))), 16), 2);
  EXPECT_EQ(*W32(RiAddr(pm, TypeCodeOf(pm, Owner(AllocArray(pm, 3, 1, XB)))), 16), 0);
}

}  // namespace
