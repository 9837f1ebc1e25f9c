// Text conversions: UTF-8 and UTF-7 both ways, code pages through iconv, the refusals of
// malformed text and of bad arguments; and MD5 digests against the RFC 1321 suite.
#include "extfns.h"
#include "exthost.h"

using namespace xt;

namespace {

// Calls fn with left (expression, "" absent) and a right argument of raw bytes.
int onBytes(Host& h, void (*fn)(PiBlock*), const std::string& left, const std::string& raw) {
  int32_t l = left.empty() ? 0 : h.val(left), r = h.bytes(raw);
  int rc = h.call(fn, l, r);
  h.free(l);
  h.free(r);
  return rc;
}

}  // namespace

TEST(TextConversion, CharactersToUtfBytes) {
  Host h;
  struct Case {
    const char* left;
    const char* right;
    std::string bytes;
  } cases[] = {
      {"", "'A'", "A"},
      {"", "⎕UCS 9076", "\xE2\x8D\xB4"},
      {"8", "'aé'", "a\xC3\xA9"},
      {"", "⎕UCS 55357 56832", "\xF0\x9F\x98\x80"},  // a surrogate pair becomes one sequence
      {"", "⎕UCS 55357", "\xED\xA0\xBD"},            // a lone surrogate: three bytes
      {"7", "'A+B'", "A+-B"},
      {"7", "'a!'", "a+ACE-"},
      {"7", "'Hi Mom -',(⎕UCS 9786),'-!'", "Hi Mom -+Jjo--+ACE-"},
      {"7", "⎕UCS 26085 26412 35486", "+ZeVnLIqe-"},
      {"7.0", "'x'", "x"},  // a whole float left argument converts
  };
  for (auto& c : cases) {
    ASSERT_EQ(h.run(CTUTF, c.left, c.right), 0) << c.right;
    EXPECT_EQ(h.chars(h.result()), c.bytes) << c.right;
    h.free(h.result());
  }
  EXPECT_EQ(h.heap(), "");
}

TEST(TextConversion, UtfBytesToCharacters) {
  Host h;
  struct Case {
    const char* left;
    std::string bytes;
    const char* value;
  } cases[] = {
      {"", "abc", "'abc'"},
      {"", "\xE2\x8D\xB4", ",'⍴'"},
      {"", "\xE2\x98\xBA", "⎕UCS ,9786"},
      {"", "\xF0\x9F\x98\x80", "⎕UCS 55357 56832"},
      {"", "\xF4\x90\x80\x80", "⎕UCS ,65533"},  // beyond U+10FFFF
      {"7", "+AGE", ",'a'"},
      {"7", "A+-B", "'A+B'"},
      {"7", "a+ACE-", "'a!'"},
      {"7", "+ZeVnLIqe-", "⎕UCS 26085 26412 35486"},
      {"7", "a!b", "'a!b'"},  // optional direct characters read as they are
  };
  for (auto& c : cases) {
    ASSERT_EQ(onBytes(h, UTFTC, c.left, c.bytes), 0) << c.value;
    EXPECT_TRUE(h.same(h.result(), c.value)) << c.value;
    h.free(h.result());
  }
  // A result that fits the code page is one-byte.
  ASSERT_EQ(onBytes(h, UTFTC, "", "\xE2\x8D\xB4"), 0);
  EXPECT_EQ(h.obj(h.result())->type, XC);
  h.free(h.result());
  // Round trips through both forms.
  for (const char* form : {"7", "8"}) {
    int32_t text = h.val("⎕UCS 0 9 10 13 32 43 45 65 126 127 128 255 256 9076 55357 56832 65535");
    int32_t f = h.val(form);
    ASSERT_EQ(h.call(CTUTF, f, text), 0);
    int32_t enc = h.result();
    ASSERT_EQ(h.call(UTFTC, f, enc), 0) << form;
    EXPECT_TRUE(h.same(h.result(), "⎕UCS 0 9 10 13 32 43 45 65 126 127 128 255 256 9076 55357 56832 65535")) << form;
    h.free(h.result());
    h.free(enc);
    h.free(f);
    h.free(text);
  }
  EXPECT_EQ(h.heap(), "");
}

TEST(TextConversion, MalformedTextIsADomainError) {
  Host h;
  struct Case {
    const char* left;
    std::string bytes;
  } cases[] = {
      {"", "\xE2"},                      // a lead byte at the end
      {"", "a\xE2\x8D"},                 // a sequence cut short
      {"", "\xE2\x41\xB4"},              // a bad continuation byte
      {"", "\x80"},                      // a continuation byte alone
      {"", "\xC0\xAF"},                  // overlong two-byte form
      {"", "\xE0\x80\xAF"},              // overlong three-byte form
      {"", "\xF0\x80\x80\xAF"},          // overlong four-byte form
      {"", "\xF8\x88\x80\x80\x80"},      // five-byte form
      {"", "\xFC\x84\x80\x80\x80\x80"},  // six-byte form
      {"7", "+AGF"},                     // leftover bits not zero
      {"7", "\xC3"},                     // a byte above 127 outside a run
  };
  for (auto& c : cases) {
    EXPECT_EQ(onBytes(h, UTFTC, c.left, c.bytes), 11) << c.bytes;
    EXPECT_EQ(h.result(), 0);
  }
  EXPECT_EQ(h.heap(), "");
}

TEST(TextConversion, ArgumentsAreChecked) {
  Host h;
  struct Case {
    void (*fn)(PiBlock*);
    const char* left;
    const char* right;
    int code;
  } cases[] = {
      {CTUTF, "9", "'a'", 11},        {CTUTF, "7 8", "'a'", 10},  {CTUTF, "1 1⍴8", "'a'", 9},
      {CTUTF, "8.5", "'a'", 11},      {CTUTF, "", "1 2", 11},     {CTUTF, "", "2 2⍴'ab'", 9},
      {UTFTC, "6", "'a'", 11},        {UTFTC, "", "2 2⍴'ab'", 9}, {CTK, "", "2 2⍴'ab'", 9},
      {CTK, "", "1 2", 11},           {CTK, "12345", "'a'", 11},  {KTC, "99999", "'a'", 11},
      {CTK, "1252", "⎕UCS 9786", 11},  // a character the page lacks
      {UTFTC, "", "1 2 300", 11},      // numbers that are no characters do not convert
  };
  for (auto& c : cases) EXPECT_EQ(h.run(c.fn, c.left, c.right), c.code) << c.left << " / " << c.right;
  int32_t l = h.val("8");
  EXPECT_EQ(h.call(CTUTF, l, 0), 8);
  h.free(l);
  // An empty right argument gives an empty one-byte vector for all four.
  for (auto fn : {CTUTF, UTFTC, CTK, KTC}) {
    ASSERT_EQ(h.run(fn, "", "⍳0"), 0);
    EXPECT_TRUE(h.same(h.result(), "''"));
    EXPECT_EQ(h.obj(h.result())->type, XC);
    h.free(h.result());
  }
}

TEST(TextConversion, CodePagesBothWays) {
  Host h;
  struct Case {
    const char* page;
    const char* text;
    std::string bytes;
  } cases[] = {
      {"1252", "'a',⎕UCS 233 8364", "a\xE9\x80"},
      {"", "'a',⎕UCS 233 8364", "a\xE9\x80"},  // the default page
      {"437", "⎕UCS 233", "\x82"},
      {"1251", "⎕UCS 1046", "\xC6"},
      {"65001", "⎕UCS 9076", "\xE2\x8D\xB4"},
      {"28605", "⎕UCS 8364", "\xA4"},
  };
  for (auto& c : cases) {
    ASSERT_EQ(h.run(CTK, c.page, c.text), 0) << c.text;
    EXPECT_EQ(h.chars(h.result()), c.bytes) << c.page;
    h.free(h.result());
    ASSERT_EQ(onBytes(h, KTC, c.page, c.bytes), 0) << c.page;
    EXPECT_TRUE(h.same(h.result(), std::string(",") + c.text)) << c.page;
    h.free(h.result());
  }
  // Bytes that are no text of the page.
  EXPECT_EQ(onBytes(h, KTC, "65001", "\xFF"), 11);
  EXPECT_EQ(h.heap(), "");
}

TEST(Md5, TheSuiteOfItsDefinition) {
  Host h;
  struct Case {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto& c : cases) {
    int32_t r = h.bytes(c.text);
    ASSERT_EQ(h.call(MD5, 0, r), 0);
    EXPECT_EQ(h.chars(h.result()), c.digest) << c.text;
    h.free(h.result());
    h.free(r);
  }
  EXPECT_EQ(h.run(MD5, "", "⎕UCS 9786"), 11);
  EXPECT_EQ(h.run(MD5, "", "2 2⍴'ab'"), 9);
  EXPECT_EQ(h.run(MD5, "'a'", "'b'"), 8);
  EXPECT_EQ(h.run(MD5, "", "1 2"), 11);
  ASSERT_EQ(h.run(MD5, "", "'x'"), 0);  // a scalar
  EXPECT_EQ(h.chars(h.result()), "9dd4e461268c8034f5c8564e155c67a6");
  h.free(h.result());
}
