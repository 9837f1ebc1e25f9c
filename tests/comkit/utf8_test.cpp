// The registry's checked UTF-8 back to UTF-16: every length of sequence, a code point beyond the
// basic plane as a surrogate pair, and a sequence the terminating NUL cuts short, which must end
// the text there rather than read on past it.
#include <gtest/gtest.h>

#include <string>

#include "kalo/utf8.h"

namespace {

struct Case {
  const char* utf8;
  std::u16string utf16;
};

const Case kCases[] = {
    {"", u""},
    {"Sheet.Application", u"Sheet.Application"},
    {"caf\xC3\xA9", u"caf\u00E9"},                  // two bytes
    {"\xE2\x8D\xB4\xE2\x8D\xB3", u"\u2374\u2373"},  // three bytes
    {"a\xF0\x9F\x98\x80z", u"a\U0001F600z"},        // four bytes: a surrogate pair
};

TEST(CheckedUtf8, DecodesEachLengthOfSequence) {
  for (const Case& c : kCases) EXPECT_EQ(kalo::Utf16OfCheckedUtf8(c.utf8), c.utf16) << c.utf8;
}

TEST(CheckedUtf8, ASequenceCutShortByTheEndStopsThere) {
  // The NUL is followed by bytes that would be read were the decoder to step over it.
  const char cut[] = "a\xE2\x8D\0b";
  EXPECT_EQ(kalo::Utf16OfCheckedUtf8(cut), (std::u16string{u'a', char16_t(0x2 << 6 | 0xD)}));  // the bits there were
}

}  // namespace
