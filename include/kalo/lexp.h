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

// The classes LexpTokenize reads characters by, for a caller that follows its rules over text it
// holds in pieces. Names run over letters to high minus, numbers over letters to period.
enum class LexpClass : uint8_t {
  blank,
  letter,
  digit,
  underscore,
  highMinus,
  period,
  quote,
  comment,
  other,
  quad,
  bracket,
  primitive
};
// The class of every UTF-16 unit, 65,536 entries, each a LexpClass.
const uint8_t* LexpClasses();
#endif
