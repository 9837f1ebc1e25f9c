#include "kalo/cdr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "cdr_bytes.h"

namespace {

constexpr uint8_t A = 0xC1, B = 0xC2, C = 0xC3, E = 0xC5, G = 0xC7, I = 0xC9, J = 0xD1, XF = 0xE7;

uint64_t bits(double d) {
  uint64_t v;
  memcpy(&v, &d, 8);
  return v;
}

// One array in all three forms. The host and network bytes come from the same field list,
// written in either byte order; the exchange bytes are written separately.
struct Golden {
  std::string name;
  std::function<void(W&)> items;
  Bytes exchange;
  Bytes host() const {
    W w(false);
    items(w);
    return w.b;
  }
  Bytes network() const {
    W w(true);
    items(w);
    return w.b;
  }
};

std::vector<Golden> goldens() {
  std::vector<Golden> g;
  g.push_back(
      {"int scalar 5", [](W& w) { w.head(32, 1, 1, {}).u32(5).zeros(12); }, X().start(12).desc(1, I, 4, {}).u32(5).b});
  g.push_back({"bool 3x3",
               [](W& w) {
                 w.head(32, 9, 0, {3, 3}).raw({0xB0, 0x80}).zeros(6);
               },
               X().start(20).desc(9, B, 1, {3, 3}).raw({0xB0, 0x80}).b});
  g.push_back(
      {"real vector", [](W& w) { w.head(48, 3, 2, {3}).f64(1.5).f64(-0.5).f64(0.1).zeros(4); },
       X().start(16).desc(3, E, 8, {3}).u64(0x4118000000000000).u64(0xC080000000000000).u64(0x401999999999999A).b});
  g.push_back({"complex scalar", [](W& w) { w.head(32, 1, 3, {}).f64(1.0).f64(-2.0); },
               X().start(12).desc(1, J, 16, {}).u64(0x4110000000000000).u64(0xC120000000000000).b});
  g.push_back({"one-byte chars",
               [](W& w) {
                 w.head(32, 2, 4, {2}).raw({0x41, 0xEC}).zeros(10);
               },
               X().start(16).desc(2, C, 1, {2}).raw({0xC1, 0xB2}).b});
  g.push_back({"four-byte chars", [](W& w) { w.head(32, 2, 5, {2}).u32(0x2375).u32(0x41).zeros(4); },
               // page-0 codes below 256 travel marked as Unicode (page 1200)
               X().start(16).desc(2, C, 4, {2}).u32(0x2375).u32(0x04B00041).b});
  g.push_back({"progression", [](W& w) { w.head(32, 3, 6, {3}).u32(10).u32(uint32_t(-3)).zeros(4); },
               X().start(16).desc(3, A, 8, {3}).u32(10).u32(0xFFFFFFFD).b});
  g.push_back({"empty progression", [](W& w) { w.head(32, 0, 6, {0}).zeros(12); }, X().start(16).desc(0, A, 8, {0}).b});
  g.push_back({"nested (1 2)'A'",
               [](W& w) {
                 w.head(96, 2, 7, {2}).u32(32).u32(64).zeros(4);
                 w.head(32, 2, 1, {2}).u32(1).u32(2).zeros(4);
                 w.head(32, 1, 4, {}).raw({0x41}).zeros(15);
               },
               X().start(36).desc(2, G, 0, {2}).desc(2, I, 4, {2}).desc(1, C, 1, {}).u32(1).u32(2).u8(0xC1).b});
  g.push_back({"empty nested with prototype",
               [](W& w) {
                 w.head(64, 0, 7, {0}).u32(32).zeros(8);
                 w.head(32, 0, 4, {0}).zeros(12);
               },
               X().start(28).desc(0, G, 0, {0}).desc(0, C, 1, {0}).b});
  g.push_back({"nested two levels",
               [](W& w) {
                 w.head(128, 2, 7, {2}).u32(32).u32(96).zeros(4);
                 w.head(64, 1, 7, {}).u32(32).zeros(12);
                 w.head(32, 1, 2, {}).f64(1.5).zeros(8);
                 w.head(32, 1, 0, {}).raw({0x80}).zeros(15);
               },
               X().start(40)
                   .desc(2, G, 0, {2})
                   .desc(1, G, 0, {})
                   .desc(1, E, 8, {})
                   .desc(1, B, 1, {})
                   .u64(0x4118000000000000)
                   .u8(0x80)
                   .b});
  return g;
}

int convert(int target, const Bytes& src, Bytes& out, uint32_t* need = nullptr) {
  uint32_t size = 0;
  int rc = aosxdcdr(target, src.data(), src.size(), nullptr, &size);
  if (rc != CDR_TOO_SMALL) return rc;
  out.assign(size, 0xEE);
  rc = aosxdcdr(target, src.data(), src.size(), out.data(), &size);
  if (need) *need = size;
  return rc;
}

TEST(Cdr, ScalarFiveIsThirtyTwoBytes) {
  const Bytes expect = {0x20, 0x20, 0, 0, 0x20, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                        5,    0,    0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(goldens()[0].host(), expect);
  EXPECT_EQ(aplobjsize(CDR_INT, 0, 1), 32u);
}

TEST(Cdr, EveryTypeConvertsToTheGoldenBytesOfEveryForm) {
  for (const Golden& g : goldens()) {
    SCOPED_TRACE(g.name);
    const Bytes forms[3] = {g.exchange, g.host(), g.network()};
    const int ids[3] = {CDR_FORM_EXCHANGE, CDR_FORM_HOST, CDR_FORM_NETWORK};
    for (int s = 0; s < 3; ++s) {
      int form = -1;
      EXPECT_EQ(CdrValidate(forms[s].data(), forms[s].size(), &form), CDR_OK);
      EXPECT_EQ(form, ids[s]);
      for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(std::to_string(ids[s]) + " -> " + std::to_string(ids[t]));
        Bytes out;
        uint32_t need = 0;
        if (s == t) {
          uint32_t size = 1000;
          EXPECT_EQ(aosxdcdr(ids[t], forms[s].data(), forms[s].size(), out.data(), &size), CDR_ALREADY);
          continue;
        }
        ASSERT_EQ(convert(ids[t], forms[s], out, &need), CDR_OK);
        EXPECT_EQ(out, forms[t]);
        EXPECT_EQ(need, forms[t].size());
        if (ids[t] == CDR_FORM_HOST) {
          EXPECT_EQ(CompareCdrs(out.data(), g.host().data()), 1);
        }
      }
    }
  }
}

TEST(Cdr, SizesAndShortDestinations) {
  for (const Golden& g : goldens()) {
    SCOPED_TRACE(g.name);
    const Bytes host = g.host();
    for (int target : {CDR_FORM_EXCHANGE, CDR_FORM_NETWORK}) {
      uint32_t need = 0;
      EXPECT_EQ(aosxdcdr(target, host.data(), host.size(), nullptr, &need), CDR_TOO_SMALL);
      Bytes dst(need, 0xEE);
      uint32_t size = need - 1;
      EXPECT_EQ(aosxdcdr(target, host.data(), host.size(), dst.data(), &size), CDR_TOO_SMALL);
      EXPECT_EQ(size, need);
      EXPECT_EQ(dst, Bytes(need, 0xEE)) << "nothing is written when it does not fit";
    }
    // A source cut short by one byte is refused before anything reads past it.
    for (const Bytes& src : {host, g.network(), g.exchange}) {
      uint32_t size = 4096;
      Bytes dst(size);
      EXPECT_EQ(CdrValidate(src.data(), src.size() - 1, nullptr), CDR_BAD_ITEM);
      EXPECT_EQ(
          aosxdcdr(src[0] == 0x80 ? CDR_FORM_HOST : CDR_FORM_EXCHANGE, src.data(), src.size() - 1, dst.data(), &size),
          CDR_BAD_ITEM);
    }
  }
}

TEST(Cdr, HostAndNetworkConvertInPlace) {
  for (const Golden& g : goldens()) {
    SCOPED_TRACE(g.name);
    Bytes buf = g.host();
    uint32_t size = uint32_t(buf.size());
    EXPECT_EQ(aosxdcdr(CDR_FORM_NETWORK, buf.data(), buf.size(), buf.data(), &size), CDR_OK);
    EXPECT_EQ(buf, g.network());
    EXPECT_EQ(aosxdcdr(CDR_FORM_HOST, buf.data(), buf.size(), buf.data(), &size), CDR_OK);
    EXPECT_EQ(buf, g.host());
  }
}

// An empty progression still holds its start and increment (the start alone when its rank
// leaves room for no more), and they change byte order with everything else.
TEST(Cdr, EmptyProgressionsKeepStartAndIncrementInEveryForm) {
  struct Case {
    const char* what;
    std::function<void(W&)> items;
  } cases[] = {
      {"vector", [](W& w) { w.head(32, 0, 6, {0}).u32(7).u32(uint32_t(-2)).zeros(4); }},
      {"matrix",
       [](W& w) {
         w.head(32, 0, 6, {2, 0}).u32(0x01020304).u32(9);
       }},
      {"rank 3: the start only",
       [](W& w) {
         w.head(32, 0, 6, {0, 2, 3}).u32(7);
       }},
      {"inside a nested array",
       [](W& w) {
         w.head(64, 1, 7, {1}).u32(32).zeros(8);
         w.head(32, 0, 6, {0}).u32(7).u32(uint32_t(-2)).zeros(4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    W h(false), n(true);
    c.items(h);
    c.items(n);
    Bytes out;
    ASSERT_EQ(convert(CDR_FORM_NETWORK, h.b, out), CDR_OK);
    EXPECT_EQ(out, n.b);
    ASSERT_EQ(convert(CDR_FORM_HOST, n.b, out), CDR_OK);
    EXPECT_EQ(out, h.b);
    Bytes buf = h.b;
    uint32_t size = uint32_t(buf.size());
    ASSERT_EQ(aosxdcdr(CDR_FORM_NETWORK, buf.data(), buf.size(), buf.data(), &size), CDR_OK);
    EXPECT_EQ(buf, n.b);
    // The exchange form carries no data for an empty progression; the array comes back equal.
    for (const Bytes* src : {&h.b, &n.b}) {
      Bytes x, back;
      ASSERT_EQ(convert(CDR_FORM_EXCHANGE, *src, x), CDR_OK);
      ASSERT_EQ(convert(CDR_FORM_HOST, x, back), CDR_OK);
      EXPECT_EQ(CompareCdrs(back.data(), h.b.data()), 1);
    }
  }
  // The older form's empty progression: both words widened with their sign.
  O old;
  old.head(14, 0, 6, {0}).u16(5).u16(0xFFFE).pad16();
  for (bool net : {false, true}) {
    Bytes out;
    ASSERT_EQ(convert(net ? CDR_FORM_NETWORK : CDR_FORM_HOST, old.b, out), CDR_OK);
    EXPECT_EQ(out, W(net).head(32, 0, 6, {0}).u32(5).u32(uint32_t(-2)).zeros(4).b);
  }
}

TEST(Cdr, ReturnCodes) {
  const Bytes host = goldens()[8].host();
  const Bytes exch = goldens()[8].exchange;
  Bytes out(4096);
  uint32_t size = 4096;
  for (int t : {-1, 1, 3, 5, 6}) EXPECT_EQ(aosxdcdr(t, host.data(), host.size(), out.data(), &size), CDR_BAD_TARGET);
  const Bytes unknown[] = {{0x30, 0x30, 0, 0}, {0x20, 0x21}, {0x20}, {}};
  for (const Bytes& u : unknown) {
    EXPECT_EQ(aosxdcdr(CDR_FORM_HOST, u.data(), u.size(), out.data(), &size), CDR_BAD_FORM);
    EXPECT_EQ(CdrValidate(u.data(), u.size(), nullptr), CDR_BAD_FORM);
  }
  O old;
  old.head(0x1010, 1, 1, {}).u16(7).pad16();
  EXPECT_EQ(aosxdcdr(CDR_FORM_EXCHANGE, old.b.data(), old.b.size(), out.data(), &size), CDR_BAD_FORM);
  // Same block: only host <-> network may work in place.
  Bytes both = exch;
  both.resize(4096);
  size = 4096;
  EXPECT_EQ(aosxdcdr(CDR_FORM_HOST, both.data(), exch.size(), both.data(), &size), CDR_SAME_BLOCK);
  EXPECT_EQ(size, host.size());
  both.assign(host.begin(), host.end());
  both.resize(4096);
  size = 4000;
  EXPECT_EQ(aosxdcdr(CDR_FORM_EXCHANGE, both.data(), host.size(), both.data() + 16, &size), CDR_SAME_BLOCK);
  size = 4000;
  EXPECT_EQ(aosxdcdr(CDR_FORM_NETWORK, both.data(), host.size(), both.data() + 16, &size), CDR_SAME_BLOCK);
  EXPECT_EQ(Bytes(both.begin(), both.begin() + long(host.size())), host);
}

// Damaged host items: each is refused by the walker and by the converter.
TEST(Cdr, BadItemsAreRefused) {
  const Bytes nested = goldens()[8].host();  // (1 2)'A': offsets at 20 and 24, items at 32, 64
  auto with = [](Bytes b, size_t at, std::initializer_list<uint8_t> v) {
    std::copy(v.begin(), v.end(), b.begin() + long(at));
    return b;
  };
  struct Case {
    const char* what;
    Bytes b;
  } cases[] = {
      {"count disagrees with dims", with(nested, 8, {3})},
      {"scalar with count 2", with(nested, 64 + 8, {2})},
      {"rank 65", with(nested, 13, {65})},
      {"type 8", with(nested, 12, {8})},
      {"size below the own part", with(nested, 4, {16})},
      {"size beyond the buffer", with(nested, 4, {112})},
      {"sub-item size beyond its parent", with(nested, 64 + 4, {64})},
      {"offset into the parent's own part", with(nested, 20, {16})},
      {"offset beyond the parent", with(nested, 24, {96})},
      {"two offsets to one sub-item", with(nested, 24, {32})},
      {"sub-items out of order", with(with(nested, 20, {64}), 24, {32})},
      {"dims whose product wraps",
       with(with(with(nested, 32 + 13, {2}), 32 + 16, {0, 0, 1, 0}), 32 + 20, {0, 0, 1, 0})},
      {"exchange: unknown letter", with(goldens()[0].exchange, 8, {0xC4})},
      {"exchange: I of width 3", with(goldens()[0].exchange, 9, {3})},
      {"exchange: data offset beyond the end", with(goldens()[0].exchange, 3, {0x20})},
      {"exchange: descriptor overruns the data offset", with(goldens()[8].exchange, 3, {30})},
      {"exchange: nested count beyond its descriptors", with(goldens()[8].exchange, 7, {3})},
  };
  for (const Case& c : cases) {
    uint32_t size = 4096;
    Bytes out(size);
    EXPECT_EQ(CdrValidate(c.b.data(), c.b.size(), nullptr), CDR_BAD_ITEM) << c.what;
    EXPECT_EQ(aosxdcdr(c.b[0] == 0x80 ? CDR_FORM_HOST : CDR_FORM_EXCHANGE, c.b.data(), c.b.size(), out.data(), &size),
              CDR_BAD_ITEM)
        << c.what;
    EXPECT_EQ(size, 4096u) << c.what;
  }
}

// A chain of enclosures around an integer scalar, `depth` items deep.
Bytes host_chain(int depth) {
  W w;
  for (int i = 0; i < depth - 1; ++i) w.head(32u * uint32_t(depth - i), 1, 7, {}).u32(32).zeros(12);
  w.head(32, 1, 1, {}).u32(9).zeros(12);
  return w.b;
}
Bytes exchange_chain(int depth) {
  X x;
  x.start(uint32_t(4 + 8 * depth));
  for (int i = 0; i < depth - 1; ++i) x.desc(1, G, 0, {});
  x.desc(1, I, 4, {}).u32(9);
  return x.b;
}

TEST(Cdr, NestingDepthIsBounded) {
  for (auto make : {host_chain, exchange_chain}) {
    Bytes ok = make(CDR_MAX_DEPTH), deep = make(CDR_MAX_DEPTH + 1);
    EXPECT_EQ(CdrValidate(ok.data(), ok.size(), nullptr), CDR_OK);
    EXPECT_EQ(CdrValidate(deep.data(), deep.size(), nullptr), CDR_BAD_ITEM);
  }
  Bytes host = host_chain(CDR_MAX_DEPTH), exch, back;
  ASSERT_EQ(convert(CDR_FORM_EXCHANGE, host, exch), CDR_OK);
  EXPECT_EQ(exch, exchange_chain(CDR_MAX_DEPTH));
  ASSERT_EQ(convert(CDR_FORM_HOST, exch, back), CDR_OK);
  EXPECT_EQ(back, host);
}

TEST(Cdr, ExchangeReadsEveryLetterAndWidth) {
  // X filler of 3 bytes between two items; I 2, B of width 4, E 4, J 8, C 4 with an exchange code.
  X x;
  x.start(4 + 12 + 8 + 12 + 12 + 12 + 8 + 12);
  x.desc(5, G, 0, {5});
  x.desc(3, XF, 0, {});  // filler: no item
  x.desc(2, I, 2, {2});
  x.desc(3, B, 4, {3});
  x.desc(2, E, 4, {2});
  x.desc(1, J, 8, {});
  x.desc(2, C, 4, {2});
  x.raw({0xAA, 0xBB, 0xCC});  // the filler's bytes
  x.u16(0xFFFE).u16(7);       // -2 7
  x.raw({1, 0, 1});
  x.u32(0x41180000).u32(0xC1200000);  // 1.5 -2
  x.u32(0x41100000).u32(0x40800000);  // 1J0.5
  x.u32(0x000000C1).u32(0x00250081);  // exchange 'A'; page 37 'a'
  ASSERT_EQ(CdrValidate(x.b.data(), x.b.size(), nullptr), CDR_OK);
  Bytes h;
  ASSERT_EQ(convert(CDR_FORM_HOST, x.b, h), CDR_OK);
  W w;
  w.head(224, 5, 7, {5}).u32(48).u32(80).u32(112).u32(160).u32(192).zeros(8);
  w.head(32, 2, 1, {2}).u32(uint32_t(-2)).u32(7).zeros(4);
  w.head(32, 3, 1, {3}).u32(1).u32(0).u32(1);
  w.head(48, 2, 2, {2}).f64(1.5).f64(-2).zeros(12);
  w.head(32, 1, 3, {}).f64(1).f64(0.5);
  w.head(32, 2, 5, {2}).u32('A').u32('a').zeros(4);
  EXPECT_EQ(h, w.b);
}

TEST(Cdr, ExchangeRealsAtTheEdges) {
  struct Case {
    uint64_t hex, ieee;
  } reads[] = {
      {0x4500000000000000, 0},                           // zero fraction, non-zero exponent
      {0xC500000000000000, 0x8000000000000000},          // the same, negative
      {0x0000000000000001, 1},                           // upper word zero: taken as it is
      {0x4080000000000000, bits(0.5)},                   // 0.8 x 16^0
      {0x4100000000000001, bits(std::ldexp(1.0, -52))},  // unnormalised: leading digits zero
      {0x7FFFFFFFFFFFFFFF, bits(std::ldexp(double((uint64_t(1) << 53) - 1), 199))},  // truncated
      {0x0010000000000000, bits(std::ldexp(1.0, -260))},                             // smallest normalised
  };
  for (const Case& c : reads) {
    Bytes x = X().start(12).desc(1, E, 8, {}).u64(c.hex).b, h;
    ASSERT_EQ(convert(CDR_FORM_HOST, x, h), CDR_OK);
    uint64_t got;
    memcpy(&got, h.data() + 16, 8);
    EXPECT_EQ(got, c.ieee) << std::hex << c.hex;
  }
  struct Write {
    double d;
    uint64_t hex;
    int rc;
  } writes[] = {
      {1e76, 0x7FFFFFFFFFFFFFFF, CDR_RANGE},
      {-HUGE_VAL, 0xFFFFFFFFFFFFFFFF, CDR_RANGE},
      {NAN, 0x7FFFFFFFFFFFFFFF, CDR_RANGE},
      {1e-80, 0, CDR_OK},
      {-1e-80, 0x8000000000000000, CDR_OK},
      {std::ldexp(1.0, -260), 0x0010000000000000, CDR_OK},
      {std::ldexp(1.0, -261), 0, CDR_OK},
      {std::ldexp(double((uint64_t(1) << 53) - 1), 199), 0x7FFFFFFFFFFFFFF8, CDR_OK},
      {5e-324, 0, CDR_OK},
  };
  for (const Write& c : writes) {
    Bytes h = W().head(32, 1, 2, {}).f64(c.d).zeros(8).b, x;
    EXPECT_EQ(convert(CDR_FORM_EXCHANGE, h, x), c.rc) << c.d;
    ASSERT_EQ(x.size(), 20u);
    uint64_t got = 0;
    for (size_t i = 0; i < 8; ++i) got = got << 8 | x[12 + i];
    EXPECT_EQ(got, c.hex) << c.d;
  }
}

TEST(Cdr, ExchangeCharacterCodeIsAPermutation) {
  W w;
  w.head(288, 256, 4, {256});
  for (int i = 0; i < 256; ++i) w.b.push_back(uint8_t(i));
  w.zeros(12);
  Bytes x, back;
  ASSERT_EQ(convert(CDR_FORM_EXCHANGE, w.b, x), CDR_OK);
  std::vector<bool> seen(256);
  for (size_t i = 0; i < 256; ++i) seen[x[16 + i]] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
  struct {
    uint8_t host, exch;
  } spots[] = {{0x00, 0x00}, {0x20, 0x40}, {0x30, 0xF0}, {0x41, 0xC1},
               {0x61, 0x81}, {0x90, 0x90}, {0xB0, 0x0A}, {0xFF, 0xFF}};
  for (auto s : spots) EXPECT_EQ(x[16 + s.host], s.exch) << int(s.host);
  ASSERT_EQ(convert(CDR_FORM_HOST, x, back), CDR_OK);
  EXPECT_EQ(back, w.b);
}

TEST(Cdr, OlderFormIsRead) {
  // Marker 0x1010: outermost type 3 holds one-byte characters.
  O chars;
  chars.head(0x1010, 3, 3, {3}).raw({'a', 'b', 'c'}).pad16();
  // A nested vector: int16 with a negative, a progression, complex (type 8).
  O nested;
  nested.head(14, 3, 7, {3}).u16(0).u16(0).u16(0).pad16();
  nested.head(14, 2, 1, {2}).u16(0xFFFF).u16(300).pad16();
  nested.head(14, 4, 6, {4}).u16(5).u16(0xFFFE).pad16();
  nested.head(14, 1, 8, {}).f64(1).f64(-1).pad16();
  // Marker 14: type 3 stays complex; an empty nested vector keeps its prototype.
  O cplx;
  cplx.head(14, 1, 3, {}).f64(2).f64(3).pad16();
  O empty;
  empty.head(14, 0, 7, {0}).u16(0).pad16();
  empty.head(14, 1, 1, {}).u16(0).pad16();

  struct Case {
    const char* what;
    Bytes old;
    std::function<void(W&)> host;
  } cases[] = {
      {"chars", chars.b,
       [](W& w) {
         w.head(32, 3, 4, {3}).raw({'a', 'b', 'c'}).zeros(9);
       }},
      {"nested", nested.b,
       [](W& w) {
         w.head(128, 3, 7, {3}).u32(32).u32(64).u32(96);
         w.head(32, 2, 1, {2}).u32(uint32_t(-1)).u32(300).zeros(4);
         w.head(32, 4, 6, {4}).u32(5).u32(uint32_t(-2)).zeros(4);
         w.head(32, 1, 3, {}).f64(1).f64(-1);
       }},
      {"complex", cplx.b, [](W& w) { w.head(32, 1, 3, {}).f64(2).f64(3); }},
      {"empty nested", empty.b,
       [](W& w) {
         w.head(64, 0, 7, {0}).u32(32).zeros(8);
         w.head(32, 1, 1, {}).u32(0).zeros(12);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int form = -1;
    EXPECT_EQ(CdrValidate(c.old.data(), c.old.size(), &form), CDR_OK);
    EXPECT_EQ(form, CDR_FORM_OLD);
    for (bool net : {false, true}) {
      Bytes out;
      ASSERT_EQ(convert(net ? CDR_FORM_NETWORK : CDR_FORM_HOST, c.old, out), CDR_OK);
      W w(net);
      c.host(w);
      EXPECT_EQ(out, w.b);
    }
    EXPECT_EQ(CdrValidate(c.old.data(), c.old.size() - 1, nullptr), CDR_BAD_ITEM);
  }
}

TEST(Cdr, ObjectSizes) {
  struct {
    int type, rank;
    int64_t count;
    uint32_t size;
  } cases[] = {
      {0, 1, 9, 32},
      {7, 1, 0, 32},
      {9, 0, 1, 0},
      {1, 0, 1, 32},
      {2, 1, 2, 48},
      {3, 0, 1, 32},
      {4, 1, 13, 48},
      {5, 2, 3, 48},
      {6, 1, 1000, 32},
      {6, 3, 0, 32},
      {0, 1, 0, 32},
      {1, 1, -1, 0},
      {-1, 0, 1, 0},
      {1, -1, 1, 0},
      {7, 64, 1, 288},
      {4, 0, 4294967264LL, 4294967280u},
      {4, 0, 4294967265LL, 0},
      {3, 1, int64_t(1) << 40, 0},
      {0, 1, int64_t(1) << 62, 0},
  };
  for (auto c : cases)
    EXPECT_EQ(aplobjsize(c.type, c.rank, c.count), c.size) << c.type << " " << c.rank << " " << c.count;
  for (uint32_t n : {0u, 1u, 15u, 16u, 17u, 4294967280u}) EXPECT_EQ(round16(n), (n + 15) / 16 * 16) << n;
}

TEST(Cdr, Compare) {
  auto bools = [](uint8_t byte) { return W().head(32, 3, 0, {3}).raw({byte}).zeros(11).b; };
  auto reals = [](double d) { return W().head(32, 1, 2, {}).f64(d).zeros(8).b; };
  auto nest = [](uint32_t v) {
    W w;
    w.head(64, 1, 7, {1}).u32(32).zeros(8);
    w.head(32, 1, 1, {}).u32(v).zeros(12);
    return w.b;
  };
  Bytes bad_type = reals(1);
  bad_type[12] = 8;
  Bytes ints_padded = W().head(48, 1, 1, {}).u32(5).zeros(28).b;  // a larger size and padding
  struct Case {
    const char* what;
    Bytes a, b;
    int eq;
  } cases[] = {
      {"unused low bits of a boolean byte", bools(0xA0), bools(0xBF), 1},
      {"a used boolean bit", bools(0xA0), bools(0x80), 0},
      {"sizes and padding", goldens()[0].host(), ints_padded, 1},
      {"shape", W().head(32, 2, 1, {2}).u32(1).u32(1).zeros(4).b, W().head(32, 2, 1, {2, 1}).u32(1).u32(1).b, 0},
      {"reals by their bits", reals(0.0), reals(-0.0), 0},
      {"type above 7", bad_type, bad_type, 0},
      {"nested items", nest(3), nest(3), 1},
      {"nested items differ", nest(3), nest(4), 0},
      {"empty nested prototypes", goldens()[9].host(), goldens()[9].host(), 1},
      {"progressions", goldens()[6].host(), goldens()[6].network(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareCdrs(c.a.data(), c.b.data()), c.eq) << c.what;
    EXPECT_EQ(CompareCdrs(c.b.data(), c.a.data()), c.eq) << c.what;
  }
  for (const Golden& g : goldens()) EXPECT_EQ(CompareCdrs(g.host().data(), g.host().data()), 1) << g.name;
}

}  // namespace
