// The UTF routine family on its own: characters beyond the 16-bit plane, lone surrogates,
// truncated, overlong and otherwise malformed UTF-8, invalid UTF-7, and targets too short for
// the text. Every routine leaves the target past its end alone, and the counting routines agree
// with the converters. The 32-bit form read from UTF-8 holds UTF-16 units, one to a word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utf.h"

using namespace extfns;

namespace {

template <class Out>
struct Converted {
  int status;
  std::vector<Out> out;  // what was written
  size_t used;           // source units consumed
};

// Runs a converter into a target of cap units, followed by guards it must not touch.
template <class In, class Out, class Fn>
Converted<Out> convert(Fn fn, const std::vector<In>& in, size_t cap) {
  // The guard value fits in a byte, so the same pattern serves 8-, 16- and 32-bit targets.
  constexpr Out kGuard = Out(0x5A);
  // Four guard units follow the usable space. They also keep the buffer non-empty when cap is 0,
  // so the target pointers stay valid.
  std::vector<Out> buf(cap + 4, kGuard);
  const In* s = in.data();
  Out* d = buf.data();
  // The converter takes both cursors by address and moves them; the two end pointers are
  // exclusive. The target end is cap, not the real end of the buffer, so an overrun lands in the
  // guards.
  int st = fn(&s, in.data() + in.size(), &d, buf.data() + cap);
  for (size_t k = cap; k < buf.size(); ++k) EXPECT_EQ(buf[k], kGuard) << "written past the target at " << k;
  // Both results come from where the cursors stopped, so a failed conversion still shows how much
  // was written and read.
  return {st, std::vector<Out>(buf.data(), d), size_t(s - in.data())};
}

// The conversion to uint8_t wraps modulo 256, so "\xC3" becomes 0xC3 even where char is signed.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::vector<uint16_t> units(const std::u16string& s) { return {s.begin(), s.end()}; }
// Widens each unit by itself and joins no pairs: U+1F600 gives the two words 0xD83D and 0xDE00,
// which is what utf8toucs4 is expected to write.
std::vector<uint32_t> words(const std::u16string& s) { return {s.begin(), s.end()}; }

// The longest output expected in the tables is ten units, so UTF_FULL cannot hide another status
// in the tests that use this size.
constexpr size_t kRoomy = 64;

// On a failure, used is the offset of the first byte of the faulty sequence, and the text before
// it is kept: "ab\xC3" gives used 2 and "ab". A four-byte form above U+10FFFF is not a failure but
// becomes one U+FFFD. F4 90 80 80, for instance, decodes to 0x110000, is consumed whole and
// reports UTF_OK.
TEST(UtfFamily, Utf8IsReadIntoUtf16AndInto32BitWordsAlike) {
  struct Case {
    const char* what;
    std::string in;
    int status;
    size_t used;
    std::u16string out;
  } cases[] = {
      {"empty", "", UTF_OK, 0, u""},
      {"ASCII", "Az", UTF_OK, 2, u"Az"},
      {"two and three bytes", "\xC3\xA9\xE2\x8D\xB4", UTF_OK, 5, u"\u00E9\u2374"},
      {"astral: a surrogate pair", "\xF0\x9F\x98\x80", UTF_OK, 4, u"\U0001F600"},
      {"the last code point", "\xF4\x8F\xBF\xBF", UTF_OK, 4, u"\U0010FFFF"},
      {"just past U+10FFFF", "\xF4\x90\x80\x80", UTF_OK, 4, u"\uFFFD"},
      {"the largest four-byte value", "\xF7\xBF\xBF\xBF", UTF_OK, 4, u"\uFFFD"},
      {"an encoded lone surrogate reads back", "\xED\xA0\x80", UTF_OK, 3, u"\xD800"},
      {"three bytes cut short", "a\xE2\x8D", UTF_SHORT, 1, u"a"},
      {"four bytes cut short", "\xF0\x9F\x98", UTF_SHORT, 0, u""},
      {"a lead byte at the end", "ab\xC3", UTF_SHORT, 2, u"ab"},
      {"overlong two-byte slash", "\xC0\xAF", UTF_INVALID, 0, u""},
      {"overlong two-byte, largest", "\xC1\xBF", UTF_INVALID, 0, u""},
      {"overlong three-byte", "\xE0\x80\xAF", UTF_INVALID, 0, u""},
      {"overlong four-byte U+FFFF", "\xF0\x8F\xBF\xBF", UTF_INVALID, 0, u""},
      {"a lone continuation byte", "a\x80z", UTF_INVALID, 1, u"a"},
      {"a lead byte followed by ASCII", "\xE2\x41\x42", UTF_INVALID, 0, u""},
      {"the old five-byte form", "\xF8\x88\x80\x80\x80", UTF_INVALID, 0, u""},
      {"the old six-byte form", "\xFC\x84\x80\x80\x80\x80", UTF_INVALID, 0, u""},
      {"a byte never in UTF-8", "\xFF", UTF_INVALID, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Out appears in no parameter of convert, so it cannot be deduced and has to be named.
    auto to16 = convert<uint8_t, uint16_t>(utf8toutf16, bytes(c.in), kRoomy);
    EXPECT_EQ(to16.status, c.status);
    EXPECT_EQ(to16.used, c.used);
    EXPECT_EQ(to16.out, units(c.out));
    auto to32 = convert<uint8_t, uint32_t>(utf8toucs4, bytes(c.in), kRoomy);
    EXPECT_EQ(to32.status, c.status);
    EXPECT_EQ(to32.used, c.used);
    EXPECT_EQ(to32.out, words(c.out));
    int status = -1;
    int64_t n = utf8count(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), &status);
    EXPECT_EQ(status, c.status);
    // The count is in UTF-16 units, so U+1F600 counts 2. Every failure gives -1, which leaves the
    // status as the only way to tell cut short from malformed.
    EXPECT_EQ(n, c.status == UTF_OK ? int64_t(c.out.size()) : -1);
  }
}

// Only a high surrogate followed by a low one is joined. Alone, 0xD800 splits into bits 1101,
// 100000 and 000000 and becomes ED A0 80. The literals are split before a letter such as 'a'
// because it would otherwise be read as part of the hex escape.
TEST(UtfFamily, Utf16IsWrittenAsUtf8WithLoneSurrogatesInThreeBytes) {
  struct Case {
    const char* what;
    std::u16string in;
    std::string out;
  } cases[] = {
      {"ASCII", u"Az", "Az"},
      {"two and three bytes", u"\u00E9\u2374", "\xC3\xA9\xE2\x8D\xB4"},
      {"a pair joined", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"a lone high surrogate",
       u"\xD800"
       u"a",
       "\xED\xA0\x80"
       "a"},
      {"a lone low surrogate", u"\xDC00", "\xED\xB0\x80"},
      {"a pair the wrong way round", u"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD"},
      {"a high surrogate at the end", u"a\xD83D", "a\xED\xA0\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = convert<uint16_t, uint8_t>(utf16toutf8, units(c.in), kRoomy);
    EXPECT_EQ(r.status, UTF_OK);
    EXPECT_EQ(r.used, c.in.size());
    EXPECT_EQ(r.out, bytes(c.out));
    std::vector<uint16_t> in = units(c.in);
    // The size must match what the converter writes, with four bytes for a pair and three for a
    // lone surrogate, or a target allocated from it would not fit.
    EXPECT_EQ(utf8size(in.data(), in.size()), c.out.size());
  }
}

// A word above 0x10FFFF has no surrogate pair, so ucs4toutf16 puts one U+FFFD in its place and
// still reports UTF_OK.
TEST(UtfFamily, ThirtyTwoBitWordsToAndFromUtf16) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    std::u16string utf16;
  } toUtf16[] = {
      {"astral", {0x1F600}, u"\U0001F600"},
      {"the last code point", {0x10FFFF}, u"\U0010FFFF"},
      {"just past U+10FFFF", {0x110000}, u"\uFFFD"},
      {"the top bit set", {0xFFFFFFFF}, u"\uFFFD"},
      {"a lone surrogate stays",
       {0xD800, 'a'},
       u"\xD800"
       u"a"},
  };
  for (const Case& c : toUtf16) {
    SCOPED_TRACE(c.what);
    auto r = convert<uint32_t, uint16_t>(ucs4toutf16, c.words, kRoomy);
    EXPECT_EQ(r.status, UTF_OK);
    EXPECT_EQ(r.out, units(c.utf16));
  }
  // The same struct is read the other way here: utf16 is the source and words the expected result.
  // In the second case the low surrogate comes first, so nothing joins and each unit keeps its own
  // word.
  Case fromUtf16[] = {
      {"a pair joined",
       {0x1F600, 'a'},
       u"\U0001F600"
       u"a"},
      {"lone surrogates as they are", {0xDC00, 0xD800}, u"\xDC00\xD800"},
  };
  for (const Case& c : fromUtf16) {
    SCOPED_TRACE(c.what);
    auto r = convert<uint16_t, uint32_t>(utf16toucs4, units(c.utf16), kRoomy);
    EXPECT_EQ(r.status, UTF_OK);
    EXPECT_EQ(r.out, c.words);
  }
}

// Unlike ucs4toutf16, this converter does not stop at U+10FFFF. Four bytes hold 21 bits, five hold
// 26 and six hold 31, so 0x200000 and 0x4000000 are the first values of the five- and six-byte
// forms. 0x80000000 needs 32 bits and becomes U+FFFD.
TEST(UtfFamily, ThirtyTwoBitWordsAreWrittenAsUtf8UpToSixBytes) {
  struct Case {
    const char* what;
    std::vector<uint32_t> in;
    std::string out;
  } cases[] = {
      {"astral", {0x1F600}, "\xF0\x9F\x98\x80"},
      {"a pair in two words joined", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"a lone surrogate",
       {0xD800, 'a'},
       "\xED\xA0\x80"
       "a"},
      {"past U+10FFFF as it is", {0x110000}, "\xF4\x90\x80\x80"},
      {"five bytes", {0x200000}, "\xF8\x88\x80\x80\x80"},
      {"six bytes", {0x4000000}, "\xFC\x84\x80\x80\x80\x80"},
      {"the largest value", {0x7FFFFFFF}, "\xFD\xBF\xBF\xBF\xBF\xBF"},
      {"the top bit set", {0x80000000}, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = convert<uint32_t, uint8_t>(ucs4toutf8, c.in, kRoomy);
    EXPECT_EQ(r.status, UTF_OK);
    EXPECT_EQ(r.used, c.in.size());
    EXPECT_EQ(r.out, bytes(c.out));
  }
}

// An astral character passes through two words, so ucs4toutf8 has to join them again. Otherwise
// U+1F600 would come back as six bytes instead of four.
TEST(UtfFamily, Utf8ReadIntoWordsAndWrittenBackIsTheSameText) {
  for (std::string text : {"Az", "\xC3\xA9\xE2\x8D\xB4", "\xF0\x9F\x98\x80", "a\xF4\x8F\xBF\xBFz", "\xED\xA0\x80"}) {
    SCOPED_TRACE(testing::PrintToString(text));
    auto read = convert<uint8_t, uint32_t>(utf8toucs4, bytes(text), kRoomy);
    ASSERT_EQ(read.status, UTF_OK);
    auto back = convert<uint32_t, uint8_t>(ucs4toutf8, read.out, kRoomy);
    EXPECT_EQ(back.status, UTF_OK);
    EXPECT_EQ(back.out, bytes(text));
  }
}

// A target too short stops before the character that does not fit, with the source and target
// advanced over what was written: a pair is never split.
TEST(UtfFamily, AShortTargetStopsBeforeTheCharacterThatDoesNotFit) {
  const std::string astral = "a\xF0\x9F\x98\x80";
  // The text needs three units. With one the pair has no room at all, with two only half of it
  // would fit, and both must give the same result.
  for (size_t cap : {size_t(1), size_t(2)}) {
    auto r16 = convert<uint8_t, uint16_t>(utf8toutf16, bytes(astral), cap);
    EXPECT_EQ(r16.status, UTF_FULL) << cap;
    EXPECT_EQ(r16.used, 1U) << cap;
    EXPECT_EQ(r16.out, units(u"a")) << cap;
    auto r32 = convert<uint8_t, uint32_t>(utf8toucs4, bytes(astral), cap);
    EXPECT_EQ(r32.status, UTF_FULL) << cap;
    EXPECT_EQ(r32.used, 1U) << cap;
    EXPECT_EQ(r32.out, words(u"a")) << cap;
  }
  EXPECT_EQ((convert<uint8_t, uint16_t>(utf8toutf16, bytes(astral), 3).status), UTF_OK);
  EXPECT_EQ((convert<uint8_t, uint32_t>(utf8toucs4, bytes(astral), 3).status), UTF_OK);
  // An empty text fits a target of no units: UTF_FULL means that something was left over, not that
  // the target has no space.
  EXPECT_EQ((convert<uint8_t, uint16_t>(utf8toutf16, bytes(""), 0).status), UTF_OK);

  auto to8 = convert<uint16_t, uint8_t>(utf16toutf8, units(u"a\U0001F600"), 4);
  EXPECT_EQ(to8.status, UTF_FULL);
  EXPECT_EQ(to8.used, 1U);
  EXPECT_EQ(to8.out, bytes("a"));
  // The letter and the joined pair need 1 + 4 bytes. Neither word of the pair may be consumed, so
  // used stays at 1.
  auto pairTo8 = convert<uint32_t, uint8_t>(ucs4toutf8, std::vector<uint32_t>{'a', 0xD83D, 0xDE00}, 3);
  EXPECT_EQ(pairTo8.status, UTF_FULL);
  EXPECT_EQ(pairTo8.used, 1U);
  EXPECT_EQ(pairTo8.out, bytes("a"));
  auto to16 = convert<uint32_t, uint16_t>(ucs4toutf16, std::vector<uint32_t>{'a', 0x1F600}, 2);
  EXPECT_EQ(to16.status, UTF_FULL);
  EXPECT_EQ(to16.used, 1U);
  EXPECT_EQ(to16.out, units(u"a"));
  auto to32 = convert<uint16_t, uint32_t>(utf16toucs4, units(u"a\U0001F600b"), 2);
  EXPECT_EQ(to32.status, UTF_FULL);
  EXPECT_EQ(to32.used, 3U);  // a pair takes one word
  EXPECT_EQ(to32.out, (std::vector<uint32_t>{'a', 0x1F600}));
}

// ucs2toutf7 takes two more flags than convert passes, so they are fixed here. utf7size must be
// given the same values for its sizes to match this encoder.
auto toUtf7 = [](const uint16_t** s, const uint16_t* se, uint8_t** d, uint8_t* de) {
  return ucs2toutf7(s, se, d, de, true, true);
};

// A run is base64 over big-endian 16-bit units, its last digit filled up with zero bits. D83D DE00
// is 32 bits, so six digits with four fill bits: 2D3eAA.
TEST(UtfFamily, Utf7CarriesAstralCharactersAndLoneSurrogatesAsUnits) {
  struct Case {
    const char* what;
    std::u16string text;
    std::string utf7;
  } cases[] = {
      {"a run closed", u"A\u2262\u0391.", "A+ImIDkQ-."},
      {"plus", u"+", "+-"},
      {"astral", u"\U0001F600", "+2D3eAA-"},
      {"a lone surrogate", u"\xD800", "+2AA-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint16_t> in = units(c.text);
    auto enc = convert<uint16_t, uint8_t>(toUtf7, in, kRoomy);
    EXPECT_EQ(enc.status, UTF_OK);
    EXPECT_EQ(enc.out, bytes(c.utf7));
    EXPECT_EQ(utf7size(in.data(), in.size(), true, true), c.utf7.size());
    auto dec = convert<uint8_t, uint16_t>(utf7toucs2, bytes(c.utf7), kRoomy);
    EXPECT_EQ(dec.status, UTF_OK);
    EXPECT_EQ(dec.out, in);
    EXPECT_EQ(utf7count(reinterpret_cast<const uint8_t*>(c.utf7.data()), c.utf7.size()), int64_t(in.size()));
  }
}

TEST(UtfFamily, InvalidUtf7AndShortTargetsAreRefused) {
  // The first text holds bytes above 127. In the other two the fill bits are not zero: R is 17,
  // binary 010001, where Q, 16, would be right, and the final B is 1 where A would be 0.
  for (std::string bad : {"caf\xC3\xA9", "+ImIDkR-", "+2D3eAB"}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    EXPECT_EQ((convert<uint8_t, uint16_t>(utf7toucs2, bytes(bad), kRoomy).status), UTF_INVALID);
    EXPECT_EQ(utf7count(reinterpret_cast<const uint8_t*>(bad.data()), bad.size()), -1);
  }
  // The text decodes to four units and encodes to ten bytes, so 3 and 9 are each one short, and 10
  // is an exact fit.
  EXPECT_EQ((convert<uint8_t, uint16_t>(utf7toucs2, bytes("A+ImIDkQ-."), 3).status), UTF_FULL);
  EXPECT_EQ((convert<uint16_t, uint8_t>(toUtf7, units(u"A\u2262\u0391."), 9).status), UTF_FULL);
  EXPECT_EQ((convert<uint16_t, uint8_t>(toUtf7, units(u"A\u2262\u0391."), 10).status), UTF_OK);
}

}  // namespace
