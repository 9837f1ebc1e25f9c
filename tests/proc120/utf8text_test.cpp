// What proc120 reads at its outside boundary: well-formed UTF-8 becomes UTF-16, anything else
// (overlong forms, surrogates, values past U+10FFFF, stray and missing continuation bytes) is
// refused whole with the bytes at fault and their place.
#include <gtest/gtest.h>

#include <string>

#include "utf8text.h"

namespace {

// Runs one table of byte strings through proc120::Utf8ToUtf16 and compares both results, the
// returned message and the output string. Accepted rows expect an empty message, refused rows the
// full message and an empty output. Positions count from 1, and the bytes quoted run from the lead
// byte through the first one that cannot continue it, so E0 80 AF is reported as E0 80.
TEST(Utf8Text, WellFormedTextOnlyAndEveryOtherFormRefusedWithItsBytes) {
  struct Case {
    const char* what;
    std::string in;
    std::u16string out;  // when accepted
    std::string why;     // when refused
  };
  // The row with a missing continuation splits its literal because a hex escape takes every hex
  // digit after it, so \x8DA would be read as one escape.
  const Case cases[] = {
      {"ascii", "2+2", u"2+2", ""},
      {"two, three and four bytes", "\xC3\xA9\xE2\x8D\xB4\xF0\x9F\x98\x80", u"\u00E9\u2374\U0001F600", ""},
      {"the edges of each length", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
       u"\u007F\u0080\u07FF\u0800\uFFFF\U0010FFFF", ""},
      {"just below the surrogates", "\xED\x9F\xBF", u"\uD7FF", ""},
      {"overlong slash", "a\xC0\xAF", u"", "INVALID UTF-8 INPUT: bytes C0 at byte 2; line not run"},
      {"overlong two-byte", "\xC1\xBF", u"", "INVALID UTF-8 INPUT: bytes C1 at byte 1; line not run"},
      {"overlong three-byte slash", "\xE0\x80\xAF", u"", "INVALID UTF-8 INPUT: bytes E0 80 at byte 1; line not run"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", u"", "INVALID UTF-8 INPUT: bytes F0 8F at byte 1; line not run"},
      {"surrogate", "x\xED\xA0\x80", u"", "INVALID UTF-8 INPUT: bytes ED A0 at byte 2; line not run"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", u"", "INVALID UTF-8 INPUT: bytes F4 90 at byte 1; line not run"},
      {"lead byte past F4", "\xF5\x80\x80\x80", u"", "INVALID UTF-8 INPUT: bytes F5 at byte 1; line not run"},
      {"stray continuation", "ab\x80", u"", "INVALID UTF-8 INPUT: bytes 80 at byte 3; line not run"},
      {"continuation missing",
       "\xE2\x8D"
       "A",
       u"", "INVALID UTF-8 INPUT: bytes E2 8D 41 at byte 1; line not run"},
      {"cut at the end", "\xE2\x8D", u"", "INVALID UTF-8 INPUT: bytes E2 8D at byte 1; line not run"},
      {"byte FF", "\xFF", u"", "INVALID UTF-8 INPUT: bytes FF at byte 1; line not run"},
  };
  for (const Case& c : cases) {
    // Filled beforehand so that a refused row passes only if the call empties the output.
    std::u16string out = u"left over";
    EXPECT_EQ(proc120::Utf8ToUtf16(c.in, &out), c.why) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
  }
}

}  // namespace
