// The GUI processor's argument readers and its reply layout: one return code per kind of fault
// (3 count or length, 4 rank, type or value), and the reply's bytes as programs read them.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrio.h"

namespace {

using namespace p145;

// Builds small CDR values, by hand or through the library's constructors, gives them to the
// readers and checks the return code and the value read. The builders keep one order: allocate by
// object size, write the header, then any dimensions, then any data. The last test has BuildReply
// wrap a request, compares the reply at fixed offsets and lets CdrValidate check the same buffer.
Cdr realScalar(double v) { return NewFloatScalarCdr(v); }

// Rank 0 has no dimension words, so 16 bytes of header and two doubles make exactly the 32 bytes
// allocated.
Cdr complexScalar(double re, double im) {
  Cdr c(32);
  CdrPutHeader(c.data(), 32, 1, CDR_CMPX, 0);
  double d[2] = {re, im};
  memcpy(CdrData(c.head()), d, 16);
  return c;
}

// Writes the shape but no elements: both uses expect the rank to be refused even where the count
// would fit, 1 by 1 for one integer and 1 by 2 for a pair.
Cdr intMatrix(uint32_t r, uint32_t k) {
  Cdr c(aplobjsize(CDR_INT, 2, r * k));
  // The length in the header comes from the storage allocated, counted in 8-byte words, so it
  // includes any padding.
  CdrPutHeader(c.data(), uint32_t(c.words.size() * 8), r * k, CDR_INT, 2);
  CdrDims(c.head())[0] = r;
  CdrDims(c.head())[1] = k;
  return c;
}

// Stores only the first value and the step, 8 bytes whatever n is. Element i is first + i * step,
// so (10, 5, 2) stands for 10 15.
Cdr progression(int32_t first, int32_t step, uint32_t n) {
  Cdr c(aplobjsize(CDR_APV, 1, n));
  CdrPutHeader(c.data(), uint32_t(c.words.size() * 8), n, CDR_APV, 1);
  CdrDims(c.head())[0] = n;
  int32_t v[2] = {first, step};
  memcpy(CdrData(c.head()), v, 8);
  return c;
}

Cdr chars4(const std::vector<uint32_t>& codes) {
  uint32_t n = uint32_t(codes.size());
  Cdr c(aplobjsize(CDR_CHAR4, 1, n));
  CdrPutHeader(c.data(), uint32_t(c.words.size() * 8), n, CDR_CHAR4, 1);
  CdrDims(c.head())[0] = n;
  // An empty vector may give a null data pointer, which memcpy must not be handed even for a
  // length of 0.
  if (n) memcpy(CdrData(c.head()), codes.data(), 4 * n);
  return c;
}

TEST(Proc145Readers, IntegerReaderTakesIntegralNumbersOfOneElement) {
  struct Case {
    const char* what;
    Cdr value;
    int rc;
    int32_t out;
  };
  Case cases[] = {
      {"3.0 is an integer", realScalar(3.0), 0, 3},
      {"3.5 is not", realScalar(3.5), 4, 0},
      {"2147483648.0 is out of range", realScalar(2147483648.0), 4, 0},
      {"-2147483648.0 is in range", realScalar(-2147483648.0), 0, INT32_MIN},
      {"2J0 is 2", complexScalar(2, 0), 0, 2},
      {"2J1 is not an integer", complexScalar(2, 1), 4, 0},
      {"a one-element vector is a scalar", NewIntegerVectorCdr({7}), 0, 7},
      {"two elements are a count fault", NewIntegerVectorCdr({1, 2}), 3, 0},
      {"a 1 by 1 matrix is a rank fault", intMatrix(1, 1), 4, 0},
      {"an empty vector is a count fault", NewEmptyIntegerVector(), 3, 0},
      {"characters are a type fault", NewStringCdr("a"), 4, 0},
      {"a boolean gives its bit", NewBooleanScalarCdr(true), 0, 1},
      {"a progression gives its first value", progression(9, 2, 1), 0, 9},
  };
  for (Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(CdrToInteger(c.value.head(), &v), c.rc) << c.what;
    // A refused row's out is only filler; the value is compared when the reader succeeds.
    if (c.rc == 0) {
      EXPECT_EQ(v, c.out) << c.what;
    }
  }
}

TEST(Proc145Readers, BooleansFloatsAndPairs) {
  // -1 is neither Boolean answer, so an output left alone can be told from a stored 0 or 1.
  int32_t b = -1;
  // The value decides, not the numeric type: the integer 2 is refused, while the float 1.0 below
  // gives 1.
  EXPECT_EQ(CdrToBoolean(NewIntegerScalarCdr(2).head(), &b), 4);
  EXPECT_EQ(b, -1) << "no output on failure";
  EXPECT_EQ(CdrToBoolean(realScalar(1.0).head(), &b), 0);
  EXPECT_EQ(b, 1);
  double f = 0;
  EXPECT_EQ(CdrToFloat(realScalar(2.9).head(), &f), 0);
  EXPECT_EQ(f, 2.9);
  EXPECT_EQ(CdrToFloat(complexScalar(1, 1).head(), &f), 4);
  int32_t x = 0, y = 0;
  EXPECT_EQ(CdrToIntegerPair(progression(10, 5, 2).head(), &x, &y), 0);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 15);
  EXPECT_EQ(CdrToIntegerPair(NewIntegerVectorCdr({1, 2, 3}).head(), &x, &y), 3);
  EXPECT_EQ(CdrToIntegerPair(intMatrix(1, 2).head(), &x, &y), 4);
  std::vector<int32_t> v;
  EXPECT_EQ(CdrToIntegerVector(NewEmptyIntegerVector().head(), &v), 3) << "an empty vector is no list";
}

TEST(Proc145Readers, TextReadersKeepOneByteCodesAndRefuseWhatHasNone) {
  std::string s;
  EXPECT_EQ(CdrToString(NewStringCdr("DATA").head(), &s), 0);
  EXPECT_EQ(s, "DATA");
  // Four-byte characters are narrowed when their codes fit in one byte.
  EXPECT_EQ(CdrToString(chars4({'a', 'b'}).head(), &s), 0);
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(CdrToString(chars4({0x4E00}).head(), &s), 4) << "no one-byte code";
  EXPECT_EQ(CdrToString(NewIntegerScalarCdr(1).head(), &s), 4);
  std::u16string w;
  EXPECT_EQ(CdrToWideString(chars4({0x4E00, 'x'}).head(), &w), 0);
  EXPECT_EQ(w, u"\u4E00x");
  // These two lines fix the limit: 247 characters are taken, 248 are a length fault.
  EXPECT_EQ(CdrToShortString(NewStringCdr(std::string(247, 'a')).head(), &s), 0);
  EXPECT_EQ(CdrToShortString(NewStringCdr(std::string(248, 'a')).head(), &s), 3);
  EXPECT_TRUE(CdrIsEmpty(NewEmptyIntegerVector().head()));
  EXPECT_FALSE(CdrIsEmpty(NewStringCdr("").head())) << "an empty text is still a text";
}

// The reply, byte by byte: (return code, numeric result, result) with items at 32 and 64.
TEST(Proc145Reply, LayoutIsByteForByte) {
  Cdr name = NewStringCdr("aplversion");
  Cdr request = NewNestedCdr({name.head()});
  Cdr reply = BuildReply(0, 26, request.head());
  const uint8_t* b = reply.data();
  // Copies the four bytes out, since reading them through a uint32_t pointer would break the
  // aliasing rules.
  auto w32 = [&](size_t at) {
    uint32_t v;
    memcpy(&v, b + at, 4);
    return v;
  };
  EXPECT_EQ(w32(0), 0x2020u);
  // The outer part takes 32 bytes: 16 of header, one dimension word at 16 and three item offsets
  // at 20, 24 and 28. Two 32-byte scalars follow, so the request starts at 96 and the total is 96
  // plus its size.
  EXPECT_EQ(w32(4), 64u + 32u + request.size());
  EXPECT_EQ(w32(8), 3u);
  EXPECT_EQ(b[12], CDR_NESTED);
  EXPECT_EQ(b[13], 1);
  EXPECT_EQ(w32(16), 3u);
  EXPECT_EQ(w32(20), 32u);
  EXPECT_EQ(w32(24), 64u);
  EXPECT_EQ(w32(28), 96u);
  // Item 1: integer scalar 0.
  EXPECT_EQ(w32(32), 0x2020u);
  EXPECT_EQ(w32(36), 32u);
  EXPECT_EQ(w32(40), 1u);
  EXPECT_EQ(b[44], CDR_INT);
  EXPECT_EQ(b[45], 0);
  EXPECT_EQ(w32(48), 0u);
  // Item 2: float scalar 26.
  EXPECT_EQ(w32(68), 32u);
  // Places within an item count from its own start: the type is at 64 + 12 and the data at 64 +
  // 16.
  EXPECT_EQ(b[76], CDR_REAL);
  double d;
  memcpy(&d, b + 80, 8);
  EXPECT_EQ(d, 26.0);
  // Item 3: the request, copied as it is.
  EXPECT_EQ(memcmp(b + 96, request.data(), request.size()), 0);
  EXPECT_EQ(CdrValidate(b, reply.size(), nullptr), CDR_OK);
}

}  // namespace
