/*
 * Checks the helpers that convert array items in host form, and the one that maps message numbers
 * to event types. Small builders lay out input and expected items from a shape and data, and
 * tables of cases pair the two, an empty expected item standing for a refusal. Results are
 * compared byte for byte, so header, offsets and padding must agree as well as the values. The
 * matrix and widening helpers return a new block that the test frees, whereas Nested2Simple
 * rewrites the caller's buffer and is therefore given a copy.
 */
#include <kalo/arrayhelp.h>
#include <kalo/cdr.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// memcpy that accepts the null data of empty vectors.
void put(void* dst, const void* src, size_t n) {
  // memcpy with a null pointer is undefined even for zero bytes, hence the test on n.
  if (n) std::memcpy(dst, src, n);
}

using Bytes = std::vector<unsigned char>;

// Host-form items laid out as the format prescribes, built independently of the helpers.
Bytes simple(int type, std::vector<uint32_t> dims, const Bytes& data) {
  // With no dimensions the product stays 1, which is the element count of a scalar.
  uint32_t count = 1;
  for (uint32_t d : dims) count *= d;
  uint32_t size = aplobjsize(type, static_cast<int>(dims.size()), count);
  // Zero fill fixes the bytes after the data, which the comparison in expect_item covers too.
  Bytes b(size, 0);
  // The header takes 16 bytes; the dimensions follow at four bytes each, then the data.
  CdrHeader h{CDR_HOST_MARKER, 0, size, count, static_cast<uint8_t>(type), static_cast<uint8_t>(dims.size()), 0};
  std::memcpy(b.data(), &h, 16);
  put(b.data() + 16, dims.data(), 4 * dims.size());
  put(b.data() + 16 + 4 * dims.size(), data.data(), data.size());
  return b;
}

// Builds the outer item first and appends the finished sub-items behind it. Offsets count from the
// start of the item that holds them, so a nested sub-item can be copied in unchanged. An empty
// array may still be given one sub-item, as the "empty" case of Nested2Simple does.
Bytes nested(std::vector<uint32_t> dims, const std::vector<Bytes>& subs) {
  uint32_t count = 1;
  for (uint32_t d : dims) count *= d;
  uint32_t own = aplobjsize(CDR_NESTED, static_cast<int>(dims.size()), count);
  Bytes b(own, 0);
  std::vector<uint32_t> offsets;
  for (const Bytes& s : subs) {
    // Taken before the append, when the current size is where the sub-item will begin.
    offsets.push_back(static_cast<uint32_t>(b.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  // The size covers the sub-items as well, so the header can be filled in only after they are
  // appended.
  CdrHeader h{
      CDR_HOST_MARKER, 0, static_cast<uint32_t>(b.size()), count, CDR_NESTED, static_cast<uint8_t>(dims.size()), 0};
  std::memcpy(b.data(), &h, 16);
  put(b.data() + 16, dims.data(), 4 * dims.size());
  put(b.data() + 16 + 4 * dims.size(), offsets.data(), 4 * offsets.size());
  return b;
}

template <class T>
Bytes raw(std::initializer_list<T> v) {
  // Copies the values in the machine's own byte order, as the host form holds them.
  Bytes b(v.size() * sizeof(T));
  put(b.data(), std::data(v), b.size());
  return b;
}
Bytes ints(std::initializer_list<int32_t> v) { return raw(v); }
Bytes reals(std::initializer_list<double> v) { return raw(v); }
Bytes codes(std::initializer_list<uint32_t> v) { return raw(v); }
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes iv(std::initializer_list<int32_t> v) { return simple(CDR_INT, {static_cast<uint32_t>(v.size())}, ints(v)); }
Bytes cv(const std::string& s) { return simple(CDR_CHAR1, {static_cast<uint32_t>(s.size())}, text(s)); }
// A progression stores two integers whatever its shape; element i is start + i * step.
Bytes apv(std::vector<uint32_t> dims, int32_t start, int32_t step) {
  return simple(CDR_APV, dims, ints({start, step}));
}

// Expects the block at got to be exactly the item want (null want: no result).
void expect_item(const void* got, const Bytes& want) {
  if (want.empty()) {
    EXPECT_EQ(got, nullptr);
    return;
  }
  // The size is asserted before the bytes are compared, so memcmp does not run past a shorter
  // result. A failed ASSERT leaves just this helper, and the caller still frees the block.
  ASSERT_NE(got, nullptr);
  auto* h = static_cast<const CdrHeader*>(got);
  ASSERT_EQ(h->size, want.size());
  EXPECT_EQ(std::memcmp(got, want.data(), want.size()), 0);
  EXPECT_EQ(CdrValidate(got, h->size, nullptr), CDR_OK);
}

// Takes the item by value and overwrites the count at offset 8, leaving the caller's copy intact.
// It is used to make a 2 by 3 matrix claim 5 elements.
Bytes with_count(Bytes b, uint32_t count) {
  std::memcpy(b.data() + 8, &count, 4);
  return b;
}

// Some messages take their second number from the detail, others ignore it: 4 with detail 13 gives
// 1 13, but 3 with detail 5 gives 1 3. An unsuitable detail returns 1 with the class kept and sub
// set to 1, and an unknown message returns 1 with 0 1.
TEST(ArrayHelp, MessageEventTypes) {
  struct Case {
    int msg, detail, rc, cls, sub;
  };
  const Case cases[] = {
      {0, 99, 0, 0, 0}, {1, 0, 0, 1, 1},   {2, 0, 0, 1, 2},  {3, 5, 0, 1, 3},  {4, 3, 1, 1, 1},
      {4, 4, 0, 1, 4},  {4, 13, 0, 1, 13}, {4, 14, 1, 1, 1}, {5, 0, 1, 2, 1},  {5, 5, 0, 2, 5},
      {6, 2, 0, 3, 2},  {6, 3, 1, 3, 1},   {7, 1, 0, 4, 1},  {7, 6, 1, 4, 1},  {7, 7, 0, 4, 7},
      {8, 0, 0, 5, 1},  {13, 0, 0, 5, 6},  {14, 0, 1, 0, 1}, {98, 0, 1, 0, 1}, {-1, 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "message " << c.msg << " detail " << c.detail);
    // Values that no case expects, so an output left unset fails the comparison.
    int cls = -9, sub = -9;
    EXPECT_EQ(msgs_to_qets(c.msg, c.detail, &cls, &sub), c.rc);
    EXPECT_EQ(cls, c.cls);
    EXPECT_EQ(sub, c.sub);
  }
}

// Each row becomes one sub-item of the row's length. Trimming drops trailing blanks of character
// rows alone, so a blank row ends up empty. For a progression each row is again a progression:
// with start 10, step 2 and three columns, the second row starts at 10 + 3 * 2 = 16.
TEST(ArrayHelp, MatrixToVectorOfRows) {
  struct Case {
    const char* what;
    Bytes m;
    int trim;
    Bytes want;  // empty: null result
  };
  Bytes chars = simple(CDR_CHAR1, {2, 3}, text("abc   "));
  // 32 is the code of a blank, so these rows would be shortened if trimming looked at the values
  // without the type.
  Bytes ints23 = simple(CDR_INT, {2, 2}, ints({1, 32, 32, 32}));
  const Case cases[] = {
      {"characters trimmed", chars, 1, nested({2}, {cv("abc"), cv("")})},
      {"characters kept whole", chars, 0, nested({2}, {cv("abc"), cv("   ")})},
      {"inner blanks stay", simple(CDR_CHAR1, {2, 2}, text("a  b")), 1, nested({2}, {cv("a"), cv(" b")})},
      {"four-byte characters trimmed", simple(CDR_CHAR4, {2, 2}, codes({0x237A, 32, 32, 32})), 1,
       nested({2}, {simple(CDR_CHAR4, {1}, codes({0x237A})), simple(CDR_CHAR4, {0}, {})})},
      {"integers are never trimmed", ints23, 1, nested({2}, {iv({1, 32}), iv({32, 32})})},
      {"one column", simple(CDR_INT, {3, 1}, ints({1, 2, 3})), 0, nested({3}, {iv({1}), iv({2}), iv({3})})},
      {"reals", simple(CDR_REAL, {1, 2}, reals({1.5, -2})), 0, nested({1}, {simple(CDR_REAL, {2}, reals({1.5, -2}))})},
      {"complex", simple(CDR_CMPX, {2, 1}, reals({1, 2, 3, 4})), 0,
       nested({2}, {simple(CDR_CMPX, {1}, reals({1, 2})), simple(CDR_CMPX, {1}, reals({3, 4}))})},
      {"progression rows continue it", apv({2, 3}, 10, 2), 0, nested({2}, {apv({3}, 10, 2), apv({3}, 16, 2)})},
      {"boolean", simple(CDR_BOOL, {2, 2}, Bytes{0xF0}), 0, {}},
      {"nested", nested({1, 1}, {iv({1})}), 0, {}},
      {"vector", iv({1, 2}), 0, {}},
      {"no elements", simple(CDR_CHAR1, {0, 3}, {}), 0, {}},
      {"count disagrees with shape", with_count(chars, 5), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* r = Matrix2VectorOfVectors(c.m.data(), c.m.size(), c.trim);
    expect_item(r, c.want);
    // free accepts the null of the refused cases.
    std::free(r);
  }
  // The length of the buffer bounds what is read.
  EXPECT_EQ(Matrix2VectorOfVectors(chars.data(), chars.size() - 1, 0), nullptr);
  EXPECT_EQ(Matrix2VectorOfVectors(nullptr, 64, 0), nullptr);
  // A progression may announce more rows than any result can hold.
  Bytes huge = apv({0x40000000u, 1}, 0, 1);
  // The input is small, but the offsets of 0x40000000 rows would take 4 * 2^30 = 2^32 bytes, which
  // does not fit a 32-bit size.
  EXPECT_EQ(Matrix2VectorOfVectors(huge.data(), huge.size(), 0), nullptr);
}

TEST(ArrayHelp, NestedScalarsToSimple) {
  auto scalar = [](int type, const Bytes& d) { return simple(type, {}, d); };
  // A Boolean scalar is the top bit of its byte. Zero has the other seven bits set, to show that
  // they are ignored.
  Bytes one = scalar(CDR_BOOL, Bytes{0x80}), zero = scalar(CDR_BOOL, Bytes{0x7F});
  struct Case {
    const char* what;
    Bytes v;
    Bytes want;  // empty: refused, item unchanged
  };
  // The result takes the widest type among the scalars, and mixing numbers with characters is
  // refused. Nine Booleans 1 0 1 1 0 0 0 0 1 pack from the top bit into B0 80.
  const Case cases[] = {
      {"integer and real", nested({2}, {scalar(CDR_INT, ints({1})), scalar(CDR_REAL, reals({2.5}))}),
       simple(CDR_REAL, {2}, reals({1, 2.5}))},
      {"booleans packed from the top bit", nested({9}, {one, zero, one, one, zero, zero, zero, zero, one}),
       simple(CDR_BOOL, {9}, Bytes{0xB0, 0x80})},
      {"boolean and integer", nested({2}, {one, scalar(CDR_INT, ints({7}))}), iv({1, 7})},
      {"integer and complex", nested({2}, {scalar(CDR_INT, ints({2})), scalar(CDR_CMPX, reals({1, 2}))}),
       simple(CDR_CMPX, {2}, reals({2, 0, 1, 2}))},
      {"one-byte characters", nested({2}, {scalar(CDR_CHAR1, text("a")), scalar(CDR_CHAR1, text("b"))}), cv("ab")},
      {"one-byte widened through the code page",
       nested({2}, {scalar(CDR_CHAR1, Bytes{0xE0}), scalar(CDR_CHAR4, codes({0x2375}))}),
       simple(CDR_CHAR4, {2}, codes({0x237A, 0x2375}))},
      {"shape kept",
       nested({2, 2}, {scalar(CDR_INT, ints({1})), scalar(CDR_INT, ints({2})), scalar(CDR_INT, ints({3})),
                       scalar(CDR_INT, ints({4}))}),
       simple(CDR_INT, {2, 2}, ints({1, 2, 3, 4}))},
      {"number and character", nested({2}, {scalar(CDR_INT, ints({1})), scalar(CDR_CHAR1, text("a"))}), {}},
      {"empty", nested({0}, {iv({})}), {}},
      {"item not a scalar", nested({2}, {iv({1}), scalar(CDR_INT, ints({2}))}), {}},
      {"item nested", nested({1}, {nested({}, {scalar(CDR_INT, ints({1}))})}), {}},
      {"item a progression", nested({1}, {apv({}, 1, 1)}), {}},
      {"not nested", iv({1, 2}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes v = c.v;
    int rc = Nested2Simple(v.data(), v.size());
    EXPECT_EQ(rc, c.want.empty() ? 0 : 1);
    if (c.want.empty()) {
      // A refusal must leave the buffer exactly as it was.
      EXPECT_EQ(v, c.v);
    } else {
      // The result starts at the front of the old, larger buffer, which is cut to the expected
      // length before comparing.
      v.resize(c.want.size());
      expect_item(v.data(), c.want);
    }
  }
  Bytes v = nested({2}, {scalar(CDR_INT, ints({1})), scalar(CDR_INT, ints({2}))});
  Bytes before = v;
  // A length shorter than the item is refused before anything is written.
  EXPECT_EQ(Nested2Simple(v.data(), v.size() - 16), 0);
  EXPECT_EQ(v, before);
}

TEST(ArrayHelp, WidenToInteger) {
  struct Case {
    const char* what;
    void* (*fn)(const void*, size_t);
    Bytes in;
    Bytes want;
  };
  // The ninth element is the top bit of the second byte; the seven bits below it belong to no
  // element.
  Bytes bits9 = simple(CDR_BOOL, {9}, Bytes{0xB0, 0xFF});  // unused low bits set
  const Case cases[] = {
      {"progression", APV2Integer, apv({4}, 5, -2), iv({5, 3, 1, -1})},
      {"empty progression", APV2Integer, simple(CDR_APV, {0}, {}), iv({})},
      {"progression matrix", APV2Integer, apv({2, 2}, 0, 1), simple(CDR_INT, {2, 2}, ints({0, 1, 2, 3}))},
      {"progression wraps like 32-bit integers", APV2Integer, apv({2}, INT32_MAX, 1), iv({INT32_MAX, INT32_MIN})},
      {"integers are not a progression", APV2Integer, iv({1}), {}},
      {"booleans", Boolean2Integer, simple(CDR_BOOL, {3}, Bytes{0xA0}), iv({1, 0, 1})},
      {"unused bits ignored", Boolean2Integer, bits9, iv({1, 0, 1, 1, 0, 0, 0, 0, 1})},
      {"boolean scalar", Boolean2Integer, simple(CDR_BOOL, {}, Bytes{0x80}), simple(CDR_INT, {}, ints({1}))},
      {"progression is not boolean", Boolean2Integer, apv({2}, 0, 1), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* r = c.fn(c.in.data(), c.in.size());
    expect_item(r, c.want);
    std::free(r);
    // Cutting one byte off the stated length must give null for the valid items too.
    EXPECT_EQ(c.fn(c.in.data(), c.in.size() - 1), nullptr);
  }
  EXPECT_EQ(APV2Integer(nullptr, 32), nullptr);
}

}  // namespace
