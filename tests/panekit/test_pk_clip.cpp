// Clipboard rendering: text and tables to CDR items and back, the two-call size protocol, and
// XlTable data that lies about its sizes and counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kalo/cdr.h"
#include "kalo/panekit.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Formats {
  Formats() {
    kalo::wl::init(kalo::wl::Backend::headless);
    CF_XLTABLE = RegisterClipboardFormatA("XlTable");
    FormatKALOCdr = RegisterClipboardFormatA("KALO CDR");
    FormatKALOObj = RegisterClipboardFormatA("KALO Object");
  }
} formats;

// Renders in the two calls the callers make; rc is the status of the second (or the first
// when it did not ask for a buffer).
struct Render {
  int rc;
  uint32_t size = 0;
  Bytes out;
  Render(UINT from, const Bytes& src, UINT to) {
    rc = RenderData(from, src.data(), uint32_t(src.size()), to, nullptr, &size);
    if (rc != 1) return;
    out.assign(size, 0xEE);
    rc = RenderData(from, src.data(), uint32_t(src.size()), to, out.data(), &size);
  }
};

Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

Bytes utf16(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8));
  b.push_back(0), b.push_back(0);
  return b;
}

const CdrHeader* item(const Bytes& b) { return reinterpret_cast<const CdrHeader*>(b.data()); }

std::string chars(const CdrHeader* h) {
  std::string s;
  for (uint32_t i = 0; i < h->count; ++i)
    s += h->type == CDR_CHAR1 ? char(static_cast<const uint8_t*>(CdrDataC(h))[i])
                              : char(static_cast<const uint32_t*>(CdrDataC(h))[i]);
  return s;
}

std::vector<std::string> lines(const Bytes& b) {
  std::vector<std::string> out;
  const CdrHeader* h = item(b);
  EXPECT_EQ(h->type, CDR_NESTED);
  for (uint32_t i = 0; i < h->count; ++i) out.push_back(chars(CdrSubC(h, i)));
  return out;
}

// A small CDR writer for the sources of the tests.
struct Cdr {
  Bytes b;
  Cdr& scalar(int type, const void* v, size_t n) {
    Bytes i(32, 0);
    FillCdrHeader(i.data(), 32, 1, type, 0);
    std::memcpy(i.data() + 16, v, n);
    b.insert(b.end(), i.begin(), i.end());
    return *this;
  }
  static Bytes vec(int type, uint32_t count, const void* v, size_t n) {
    uint32_t size = uint32_t((20 + n + 15) & ~size_t(15));
    Bytes i(size, 0);
    FillCdrHeader(i.data(), size, count, type, 1);
    std::memcpy(i.data() + 20, v, n);
    return i;
  }
  static Bytes mat(int type, uint32_t r, uint32_t c, const void* v, size_t n) {
    uint32_t size = uint32_t((24 + n + 15) & ~size_t(15));
    Bytes i(size, 0);
    FillCdrHeader(i.data(), size, r * c, type, 2, r, c);
    std::memcpy(i.data() + 24, v, n);
    return i;
  }
  // A nested array of the items, rank 1 (c == 0) or r by c.
  static Bytes nest(const std::vector<Bytes>& items, uint32_t r, uint32_t c) {
    uint32_t rank = c ? 2 : 1;
    uint32_t n = uint32_t(items.size());
    uint32_t headSize = (16 + 4 * rank + 4 * std::max(n, 1u) + 15) & ~15u;
    Bytes o(headSize, 0);
    FillCdrHeader(o.data(), 0, n, CDR_NESTED, int(rank), r, c);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t at = uint32_t(o.size());
      std::memcpy(o.data() + 16 + 4 * rank + 4 * i, &at, 4);
      o.insert(o.end(), items[i].begin(), items[i].end());
    }
    reinterpret_cast<CdrHeader*>(o.data())->size = uint32_t(o.size());
    return o;
  }
};

Bytes str(const std::string& s) { return Cdr::vec(CDR_CHAR1, uint32_t(s.size()), s.data(), s.size()); }
Bytes num(int32_t v) {
  Cdr c;
  c.scalar(CDR_INT, &v, 4);
  return c.b;
}

TEST(Render, TextToCdrLines) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"a\r\nbc\n", {"a", "bc"}}, {"a\nb\n", {"a", "b"}}, {"", {""}},         {"\n", {""}},
      {"x\n\ny", {"x", "", "y"}}, {"a\rb", {"a\rb"}},     {"last", {"last"}},
  };
  for (const Case& c : cases) {
    Render r(CF_TEXT, text(c.text), FormatKALOCdr);
    ASSERT_EQ(r.rc, 0) << c.text;
    EXPECT_EQ(lines(r.out), c.want) << c.text;
    EXPECT_EQ(CdrValidate(r.out.data(), r.size, nullptr), CDR_OK);
    EXPECT_EQ(r.size, item(r.out)->size);
  }
  // Text without its zero ends at the length given; Unicode lines become four-byte characters.
  Bytes raw{'a', '\n', 'b'};
  EXPECT_EQ(lines(Render(CF_TEXT, raw, FormatKALOObj).out), (std::vector<std::string>{"a", "b"}));
  Render u(CF_UNICODETEXT, utf16(u"p\r\n\u2375q"), FormatKALOCdr);
  ASSERT_EQ(u.rc, 0);
  const CdrHeader* second = CdrSubC(item(u.out), 1);
  EXPECT_EQ(second->type, CDR_CHAR4);
  EXPECT_EQ(static_cast<const uint32_t*>(CdrDataC(second))[0], 0x2375u);
  EXPECT_EQ(u.size, 32u + 32 + 32);
}

TEST(Render, CdrToText) {
  struct Case {
    Bytes cdr;
    int rc;
    std::string want;
  };
  uint32_t c4[2] = {'h', 0x2375};
  int32_t n3[3] = {1, 2, 3};
  const std::vector<Case> cases = {
      {Cdr::mat(CDR_CHAR1, 2, 2, "abcd", 4), 0, "ab\r\ncd"},
      {str("one"), 0, "one"},
      {Cdr::nest({str("a"), str(""), Cdr::vec(CDR_CHAR4, 2, c4, 8)}, 3, 0), 0, "a\r\n\r\nh\xF9"},
      {Cdr::mat(CDR_CHAR1, 0, 5, "", 0), 0, ""},
      {Cdr::vec(CDR_INT, 3, n3, 12), 2, ""},
      {Cdr::nest({str("a"), num(1)}, 2, 0), 2, ""},
      {Cdr::nest({str("a"), str("b")}, 1, 2), 2, ""},
  };
  for (const Case& c : cases) {
    Render r(FormatKALOCdr, c.cdr, CF_TEXT);
    EXPECT_EQ(r.rc, c.rc) << c.want;
    if (c.rc) continue;
    EXPECT_EQ(r.out.size(), c.want.size() + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.out.data())), c.want);
  }
  // UTF-16: twice the bytes, the size word keeps the capacity given.
  Bytes m = Cdr::mat(CDR_CHAR1, 2, 2,
                     "ab\xF9"
                     "d",
                     4);
  uint32_t size = 100;
  Bytes out(100, 0xEE);
  ASSERT_EQ(RenderData(FormatKALOObj, m.data(), uint32_t(m.size()), CF_UNICODETEXT, out.data(), &size), 0);
  EXPECT_EQ(size, 100u);
  const char16_t want[] = u"ab\r\n\u2375d";
  EXPECT_EQ(std::memcmp(out.data(), want, sizeof want), 0);
  size = 13;  // one byte short of 14
  EXPECT_EQ(RenderData(FormatKALOObj, m.data(), uint32_t(m.size()), CF_UNICODETEXT, out.data(), &size), 1);
  EXPECT_EQ(size, 14u);
}

Bytes xl(uint32_t rows, uint32_t cols, std::vector<std::pair<uint16_t, Bytes>> records) {
  Bytes b{0x10, 0, 4, 0, uint8_t(rows), uint8_t(rows >> 8), uint8_t(cols), uint8_t(cols >> 8)};
  for (auto& [kind, data] : records) {
    b.push_back(uint8_t(kind)), b.push_back(uint8_t(kind >> 8));
    b.push_back(uint8_t(data.size())), b.push_back(uint8_t(data.size() >> 8));
    b.insert(b.end(), data.begin(), data.end());
  }
  return b;
}
Bytes w16s(std::vector<uint16_t> v) {
  Bytes b;
  for (uint16_t x : v) b.push_back(uint8_t(x)), b.push_back(uint8_t(x >> 8));
  return b;
}
Bytes dbl(double d) {
  Bytes b(8);
  std::memcpy(b.data(), &d, 8);
  return b;
}

TEST(Render, XlTableToCdr) {
  Bytes strings{2, 'h', 'i', 0};
  Bytes t = xl(2, 4,
               {{1, dbl(1.5)},
                {2, strings},
                {3, w16s({1})},
                {4, w16s({7, 42})},
                {5, w16s({1})},
                {6, w16s({9})},
                {99, Bytes{1, 2, 3}}});
  Render r(CF_XLTABLE, t, FormatKALOCdr);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(CdrValidate(r.out.data(), r.size, nullptr), CDR_OK);
  const CdrHeader* h = item(r.out);
  EXPECT_EQ(h->rank, 2);
  EXPECT_EQ(CdrDimsC(h)[0], 2u);
  EXPECT_EQ(CdrDimsC(h)[1], 4u);
  auto cell = [&](uint32_t i) { return CdrSubC(h, i); };
  EXPECT_EQ(cell(0)->type, CDR_REAL);
  EXPECT_EQ(*static_cast<const double*>(CdrDataC(cell(0))), 1.5);
  EXPECT_EQ(chars(cell(1)), "hi");
  EXPECT_EQ(chars(cell(2)), "");
  EXPECT_EQ(cell(3)->type, CDR_INT);
  EXPECT_EQ(cell(3)->rank, 0);
  for (uint32_t i : {4u, 5u}) {  // the error codes: one-element vectors
    EXPECT_EQ(cell(i)->rank, 1);
    EXPECT_EQ(cell(i)->count, 1u);
  }
  EXPECT_EQ(*static_cast<const int32_t*>(CdrDataC(cell(4))), 7);
  EXPECT_EQ(*static_cast<const int32_t*>(CdrDataC(cell(5))), 42);
  EXPECT_EQ(chars(cell(6)), "");
  EXPECT_EQ(*static_cast<const int32_t*>(CdrDataC(cell(7))), 9);
}

TEST(Render, XlTableThatLiesIsRefused) {
  struct Case {
    const char* what;
    Bytes data;
  };
  Bytes ok = xl(1, 2, {{6, w16s({1, 2})}});
  Bytes longRecord = ok;
  longRecord[10] = 200;  // the record claims more bytes than follow
  Bytes cut(ok.begin(), ok.end() - 1);
  Bytes halfHeader = xl(1, 1, {{6, w16s({1})}});
  halfHeader.push_back(6), halfHeader.push_back(0);
  const std::vector<Case> cases = {
      {"record past the end", longRecord},
      {"cut short", cut},
      {"string past its record", xl(1, 1, {{2, Bytes{5, 'a', 'b'}}})},
      {"more cells than the shape", xl(1, 1, {{6, w16s({1, 2})}})},
      {"blank count beyond the shape", xl(2, 2, {{5, w16s({5})}})},
      {"odd Boolean record", xl(1, 1, {{3, Bytes{1, 0, 0}}})},
      {"float record not whole", xl(1, 1, {{1, Bytes(7, 0)}})},
      {"no table record", Bytes{1, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"too short for a table", Bytes{0x10, 0, 4}},
      {"half a record header", halfHeader},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(CF_XLTABLE, c.data, FormatKALOCdr).rc, 2) << c.what;
  // A table that leaves out its last cells has them blank.
  Render partial(CF_XLTABLE, xl(2, 2, {{6, w16s({1})}}), FormatKALOCdr);
  ASSERT_EQ(partial.rc, 0);
  EXPECT_EQ(item(partial.out)->count, 4u);
  EXPECT_EQ(chars(CdrSubC(item(partial.out), 3)), "");
}

TEST(Render, CdrToXlTable) {
  uint8_t bits = 0xA0;
  Render b(FormatKALOCdr, Cdr::mat(CDR_BOOL, 1, 3, &bits, 1), CF_XLTABLE);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(b.out, xl(1, 3, {{3, w16s({1, 0, 1})}}));
  int32_t iv[2] = {4, -1};
  Render f(FormatKALOCdr, Cdr::mat(CDR_INT, 2, 1, iv, 8), CF_XLTABLE);
  Bytes both = dbl(4);
  Bytes m1 = dbl(-1);
  both.insert(both.end(), m1.begin(), m1.end());
  EXPECT_EQ(f.out, xl(2, 1, {{1, both}}));
  int32_t apv[2] = {10, 5};
  Render p(FormatKALOCdr, Cdr::mat(CDR_APV, 1, 2, apv, 8), CF_XLTABLE);
  Bytes ten = dbl(10), fifteen = dbl(15);
  ten.insert(ten.end(), fifteen.begin(), fifteen.end());
  EXPECT_EQ(p.out, xl(1, 2, {{1, ten}}));

  uint8_t one = 0x80;
  Cdr boolScalar;
  boolScalar.scalar(CDR_BOOL, &one, 1);
  int32_t seven = 7, eight = 8;
  Bytes nested = Cdr::nest({str("ab"), num(3), boolScalar.b, Cdr::vec(CDR_INT, 1, &seven, 4)}, 2, 2);
  Render n(FormatKALOObj, nested, CF_XLTABLE);
  ASSERT_EQ(n.rc, 0);
  EXPECT_EQ(n.out, xl(2, 2, {{2, Bytes{2, 'a', 'b'}}, {1, dbl(3)}, {6, w16s({1})}, {4, w16s({7})}}));
  EXPECT_EQ(n.size, n.out.size());

  struct Bad {
    const char* what;
    Bytes cdr;
  };
  double cx[2] = {1, 2};
  const std::vector<Bad> bad = {
      {"error code 8", Cdr::nest({Cdr::vec(CDR_INT, 1, &eight, 4)}, 1, 1)},
      {"vector", Cdr::vec(CDR_INT, 2, iv, 8)},
      {"no rows", Cdr::mat(CDR_INT, 0, 2, iv, 0)},
      {"character matrix", Cdr::mat(CDR_CHAR1, 1, 1, "a", 1)},
      {"complex matrix", Cdr::mat(CDR_CMPX, 1, 1, cx, 16)},
      {"two-element cell", Cdr::nest({Cdr::vec(CDR_INT, 2, iv, 8)}, 1, 1)},
      {"string too long for its length byte", Cdr::nest({str(std::string(256, 'x'))}, 1, 1)},
  };
  for (const Bad& c : bad) EXPECT_EQ(Render(FormatKALOCdr, c.cdr, CF_XLTABLE).rc, 2) << c.what;

  // A round trip through the table gives the cells back.
  Render back(CF_XLTABLE, n.out, FormatKALOCdr);
  ASSERT_EQ(back.rc, 0);
  EXPECT_EQ(chars(CdrSubC(item(back.out), 0)), "ab");
}

TEST(Render, PairsAndCopies) {
  Bytes s = str("abc");
  Render same(FormatKALOCdr, s, FormatKALOObj);
  ASSERT_EQ(same.rc, 0);
  EXPECT_EQ(same.out, s);
  Bytes t = text("x");
  Render copy(CF_TEXT, t, CF_TEXT);
  EXPECT_EQ(copy.out, t);
  EXPECT_EQ(Render(CF_TEXT, t, CF_XLTABLE).rc, 3);
  EXPECT_EQ(Render(CF_TEXT, t, CF_UNICODETEXT).rc, 3);
  EXPECT_EQ(Render(CF_BITMAP, t, FormatKALOCdr).rc, 3);
  // A CDR that does not hold together is refused.
  Bytes broken = s;
  reinterpret_cast<CdrHeader*>(broken.data())->size = 4096;
  EXPECT_EQ(Render(FormatKALOCdr, broken, CF_TEXT).rc, 2);
  EXPECT_EQ(Render(FormatKALOCdr, broken, FormatKALOObj).rc, 2);
}

}  // namespace
