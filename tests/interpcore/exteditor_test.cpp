// Reading back the external editor's text: how it splits into rows, and UTF-8 decoding of a
// file that may hold anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exteditor.h"

using kalo::DecodeUtf8;
using kalo::EditTextLines;

namespace {

// An LF closes a row rather than opening one, so "ab\n\n" gives two rows, not three. Ctrl-Z is
// dropped only as the last byte, and adds no row there.
TEST(ExternalEditorText, SplitsIntoRows) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> rows;
  };
  // The Ctrl-Z literal is split because \x takes every hex digit after it, and would swallow the
  // b.
  const Case cases[] = {
      {"LF ends", "ab\ncd\n", {"ab", "cd"}},
      {"CR LF ends", "ab\r\ncd\r\n", {"ab", "cd"}},
      {"no final LF", "ab\ncd", {"ab", "cd"}},
      {"empty rows kept inside", "ab\n\n\ncd\n", {"ab", "", "", "cd"}},
      {"a final empty row", "ab\n\n", {"ab", ""}},
      {"a CR not before LF stays", "a\rb\ncd\r", {"a\rb", "cd\r"}},
      {"Ctrl-Z after the last line", "ab\ncd\x1a", {"ab", "cd"}},
      {"Ctrl-Z alone at the end", "ab\n\x1a", {"ab"}},
      {"Ctrl-Z only", "\x1a", {}},
      {"Ctrl-Z inside stays",
       "a\x1a"
       "b\n",
       {"a\x1a"
        "b"}},
      {"blanks kept", "  x  \n", {"  x  "}},
  };
  for (const Case& c : cases) EXPECT_EQ(EditTextLines(c.text), c.rows) << c.what;
}

// Each rejected byte gives its own U+FFFD, so E2 8D cut short yields two, not one for the
// sequence.
TEST(ExternalEditorText, DecodesUtf8AndReplacesWhatIsMalformed) {
  struct Case {
    const char* what;
    std::string text;
    std::u32string chars;
  };
  // Decoded by plain bit arithmetic, the last three would give U+002F, U+D800 and U+110000, which
  // UTF-8 forbids in these forms.
  const Case cases[] = {
      {"ASCII", "Z←1", U"Z←1"},
      {"APL and wide", "⍳日😀", U"⍳日😀"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       U"a\uFFFDb"},
      {"a cut sequence at the end", "a\xE2\x8D", U"a\uFFFD\uFFFD"},
      {"an overlong form", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"a surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeUtf8(c.text), c.chars) << c.what;
}

}  // namespace
