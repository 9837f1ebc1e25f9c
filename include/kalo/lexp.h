// Token values for one line of APL text, one 16-bit value per UTF-16 code unit, for
// colouring session and editor lines, finding whole names, and the LEXP function.
//
// Modes: 4 colours each character (0 blank, 1 string, 2 number, 3 name, 4 system name,
// 5 primitive symbol or a period that begins no number, 6 bracket or separator,
// 7 comment, 8 other character or an underscore that begins no name, 9 name in the
// first list, 10 system name in the first list, 11 name in the second list, 13 web
// address inside a comment); 3 numbers every token 1, 2, 3 ... (blanks 0, a comment is
// one token); 1 numbers names and numbers; 0 and 2 number names (the rest 0). Any other
// mode writes nothing for a token's first character and copies it along the rest of
// names, numbers and system names.
//
// Name lists: zero-terminated names one after another, ended by an empty name; either
// may be null. A name in both lists counts as in the first.
//
// With the address flag in mode 4, web addresses in a comment get 13: a run of
// characters up to the next blank or the line end that begins with "http://",
// "https://", "ftp://" or "file://" (case ignored) followed by at least one more
// character, or with "mailto:" followed by at least one more character; a run whose
// last character is ":" is left as comment. Lines may be of any length.
//
// Returns 1 when the line ends inside an unclosed string (modes 3 and 4), else 0.
// An empty line returns 0 and writes nothing. Safe to call from any thread.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int LexpTokenize(const uint16_t* text, int length, uint16_t* values, int mode, const uint16_t* first_list,
                 const uint16_t* second_list, int addresses);

#ifdef __cplusplus
}

#include <cstddef>
#include <string_view>
#include <unordered_set>
#include <vector>

// A name list as LexpTokenize reads it, read once: a caller colouring many lines under the same
// lists (a definition and its labels) reads them once, not once per line. It views the list's
// memory, which must outlive it; null is the empty list.
class LexpNameList {
 public:
  explicit LexpNameList(const uint16_t* list);
  bool Has(const uint16_t* name, int length) const;

 private:
  static constexpr size_t kScanned = 16;  // longer lists are hashed
  std::vector<std::u16string_view> names_;
  std::unordered_set<std::u16string_view> hashed_;
};

// LexpTokenize under lists read already; the values are the same.
int LexpTokenizeWith(const uint16_t* text, int length, uint16_t* values, int mode, const LexpNameList& first,
                     const LexpNameList& second, int addresses);

// A line being rewritten from its front: the part rewritten, then the old line from a point on.
struct LexpSplitLine {
  std::u16string_view done, rest;
  size_t size() const { return done.size() + rest.size(); }
  char16_t operator[](size_t i) const { return i < done.size() ? done[i] : rest[i - done.size()]; }
};

// The values LexpTokenize gives a line in mode 0 (names numbered in 16 bits, all else 0), read as
// far as asked and kept while the line is rewritten from its front: a change reads again only
// from the token before it, so each character is read a bounded number of times however many
// changes the line takes. The values are the same as LexpTokenize's over the line as it stands.
class LexpNameReader {
 public:
  // The value of the character at `at` (0 past the line's end), reading on as far as needed.
  // `line` is the line as it stands, since the last change told of.
  uint16_t Value(const LexpSplitLine& line, size_t at);
  // The line from `at` on was rewritten; before `at` it is as it was. Each change lies at or
  // after the one before.
  void Changed(size_t at);

 private:
  struct Read {  // a token read
    size_t start;
    uint8_t kind;
    uint16_t value, countBefore;
  };
  std::vector<Read> tokens_;      // from the token before the last change on
  std::vector<uint16_t> values_;  // of the characters read so far
  uint16_t count_ = 0;            // names read so far
  bool resume_ = false;           // the last token is a run cut where the line was rewritten
};
#endif
