// Character classes and token values of one line of APL text.
#include "kalo/lexp.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

enum Cls : uint8_t {
  kBlank,
  kLetter,
  kDigit,
  kUnder,
  kHighMinus,
  kPeriod,
  kQuote,
  kComment,
  kOther,
  kQuad,
  kBracket,
  kPrimitive
};

using ClassTable = std::array<uint8_t, 65536>;

ClassTable build_classes() {
  ClassTable t;
  t.fill(kOther);
  auto set = [&](std::initializer_list<uint16_t> cs, Cls c) {
    for (uint16_t ch : cs) t[ch] = c;
  };
  auto range = [&](uint16_t lo, uint16_t hi, Cls c) {
    for (unsigned ch = lo; ch <= hi; ch++) t[ch] = c;
  };
  t[0x20] = kBlank;
  range('A', 'Z', kLetter);
  range('a', 'z', kLetter);
  set({0xC4, 0xC5, 0xC7, 0xCC, 0xD1, 0xD6, 0xDC, 0xE4, 0xE5, 0xF6, 0x2206, 0x2359}, kLetter);
  range(0xDF, 0xE2, kLetter);
  range(0xE7, 0xEF, kLetter);
  range(0xF1, 0xF4, kLetter);
  range(0xF8, 0xFC, kLetter);
  range('0', '9', kDigit);
  t[0x5F] = kUnder;
  t[0xAF] = kHighMinus;
  t[0x2E] = kPeriod;
  t[0x27] = kQuote;
  t[0x235D] = kComment;
  t[0x2395] = kQuad;
  set({0x28, 0x29, 0x3A, 0x3B, 0x5B, 0x5D, 0x2207, 0x22C4, 0x236B}, kBracket);
  set({0x21,   0x2F,   0x5C,   0x5E,   0x7C,   0x7E,   0xA8,   0xD7,   0xF7,   0x220A, 0x2218, 0x2235, 0x2260, 0x2261,
       0x2264, 0x2265, 0x2282, 0x2283, 0x2296, 0x2308, 0x230A, 0x2336, 0x2337, 0x2339, 0x233B, 0x233D, 0x233F, 0x2340,
       0x2342, 0x2349, 0x234B, 0x234E, 0x2352, 0x2355, 0x235E, 0x235F, 0x2377, 0x2378, 0x237A, 0x25CB},
      kPrimitive);
  range(0x2A, 0x2D, kPrimitive);
  range(0x3C, 0x3F, kPrimitive);
  range(0x2190, 0x2193, kPrimitive);
  range(0x2228, 0x222A, kPrimitive);
  range(0x22A2, 0x22A5, kPrimitive);
  range(0x2371, 0x2375, kPrimitive);
  return t;
}

const ClassTable& classes() {
  static const ClassTable table = build_classes();
  return table;
}

bool starts_with(const uint16_t* s, int len, const char* prefix) {
  int n = static_cast<int>(strlen(prefix));
  if (len < n) return false;
  for (int i = 0; i < n; i++) {
    uint16_t c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<uint16_t>(c + 32);
    if (c != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

// Length of the scheme part when a web address begins at s, else 0.
int web_scheme(const uint16_t* s, int len) {
  for (const char* p : {"http://", "https://", "ftp://", "file://", "mailto:"})
    if (starts_with(s, len, p)) return static_cast<int>(strlen(p));
  return 0;
}

struct Scan {
  const uint16_t* text;
  int len;
  uint16_t* out;
  int mode;
  const uint8_t* cls;
  uint16_t number = 0;

  bool invalid_mode() const { return mode < 0 || mode > 4; }
  uint16_t next() { return ++number; }
  // Gives [from, to) the value v; in an invalid mode copies what is at from along instead.
  void give(int from, int to, uint16_t v) {
    if (invalid_mode()) v = out[from];
    for (int i = from; i < to; i++) out[i] = v;
  }
  void single(int at, uint16_t v) {
    if (!invalid_mode()) out[at] = v;
  }
  // End of the run of name characters (classes 1 to 4, or to 5 for numbers) from i.
  int run(int i, uint8_t last) const {
    while (i < len && cls[text[i]] >= kLetter && cls[text[i]] <= last) i++;
    return i;
  }
  bool digit_at(int i) const { return i < len && cls[text[i]] == kDigit; }
};

}  // namespace

// Each name of a line is looked up in the lists: scanned afresh for every name, a long list (a
// header of thousands of names, or of names thousands of characters long) made a long line take
// minutes to colour, so a long list is hashed.
LexpNameList::LexpNameList(const uint16_t* list) {
  if (!list) return;
  for (const uint16_t* p = list; *p;) {
    std::u16string_view name(reinterpret_cast<const char16_t*>(p));
    names_.push_back(name);
    p += name.size() + 1;
  }
  if (names_.size() > kScanned) hashed_.insert(names_.begin(), names_.end());
}

bool LexpNameList::Has(const uint16_t* name, int length) const {
  std::u16string_view n(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(length));
  if (!hashed_.empty()) return hashed_.count(n) != 0;
  for (std::u16string_view m : names_)
    if (m == n) return true;
  return false;
}

static_assert(uint8_t(LexpClass::blank) == kBlank && uint8_t(LexpClass::letter) == kLetter &&
              uint8_t(LexpClass::digit) == kDigit && uint8_t(LexpClass::underscore) == kUnder &&
              uint8_t(LexpClass::highMinus) == kHighMinus && uint8_t(LexpClass::period) == kPeriod &&
              uint8_t(LexpClass::quote) == kQuote && uint8_t(LexpClass::comment) == kComment &&
              uint8_t(LexpClass::other) == kOther && uint8_t(LexpClass::quad) == kQuad &&
              uint8_t(LexpClass::bracket) == kBracket && uint8_t(LexpClass::primitive) == kPrimitive);

const uint8_t* LexpClasses() { return classes().data(); }

extern "C" int LexpTokenize(const uint16_t* text, int length, uint16_t* out, int mode, const uint16_t* first_list,
                            const uint16_t* second_list, int addresses) {
  if (!text || !out || length <= 0) return 0;
  const LexpNameList first(mode == 4 ? first_list : nullptr), second(mode == 4 ? second_list : nullptr);
  return LexpTokenizeWith(text, length, out, mode, first, second, addresses);
}

int LexpTokenizeWith(const uint16_t* text, int length, uint16_t* out, int mode, const LexpNameList& first,
                     const LexpNameList& second, int addresses) {
  if (!text || !out || length <= 0) return 0;
  Scan s{text, length, out, mode, classes().data()};
  const uint8_t* cls = s.cls;
  auto lookup = [&](int from, int to, bool quad) -> uint16_t {
    const uint16_t* name = text + from;
    if (first.Has(name, to - from)) return quad ? 10 : 9;
    if (second.Has(name, to - from)) return 11;
    return quad ? 4 : 3;
  };
  auto number = [&](int from) {
    int to = s.run(from + 1, kPeriod);
    s.give(from, to, mode == 4 ? 2 : (mode == 1 || mode == 3) ? s.next() : 0);
    return to;
  };
  int open = 0;
  int i = 0;
  while (i < length) {
    switch (cls[text[i]]) {
      case kBlank: s.single(i++, 0); break;
      case kLetter:
      case kUnder: {
        int to = s.run(i + 1, kHighMinus);
        if (cls[text[i]] == kUnder && to == i + 1) {  // a lone underscore
          s.single(i++, mode == 4 ? 8 : mode == 3 ? s.next() : 0);
          break;
        }
        s.give(i, to, mode == 4 ? lookup(i, to, false) : s.invalid_mode() ? 0 : s.next());
        i = to;
        break;
      }
      case kDigit: i = number(i); break;
      case kHighMinus: {
        if (s.digit_at(i + 1) || (i + 1 < length && cls[text[i + 1]] == kPeriod && s.digit_at(i + 2))) {
          i = number(i);
          break;
        }
        int to = i + 2 < length ? i + 2 : length;
        s.give(i, to, mode == 4 ? lookup(i, i + 1, false) : s.invalid_mode() ? 0 : s.next());
        i = to;
        break;
      }
      case kPeriod:
        if (s.digit_at(i + 1)) {
          i = number(i);
          break;
        }
        s.single(i++, mode == 4 ? 5 : (mode == 1 || mode == 3) ? s.next() : 0);
        break;
      case kQuote: {
        if (mode != 3 && mode != 4) {
          s.single(i++, 0);
          break;
        }
        open = 1;
        int to = i + 1;
        while (to < length) {
          if (text[to++] != 0x27) continue;
          if (to < length && text[to] == 0x27) {
            to++;  // a doubled quote stands for one quote
            continue;
          }
          open = 0;
          break;
        }
        s.give(i, to, mode == 4 ? 1 : s.next());
        i = to;
        break;
      }
      case kComment:
        if (s.invalid_mode()) {
          i = length;
          break;
        }
        s.give(i, length, mode == 4 ? 7 : mode == 3 ? s.next() : 0);
        if (mode == 4 && addresses) {
          for (int p = i + 1; p < length;) {
            if (text[p] == 0x20 || !web_scheme(text + p, length - p)) {
              p++;
              continue;
            }
            int end = p;
            while (end < length && text[end] != 0x20) end++;
            // Later starts inside the same run end at the same blank: judged once.
            if (end - p > web_scheme(text + p, length - p) && text[end - 1] != ':')
              for (int k = p; k < end; k++) out[k] = 13;
            p = end;
          }
        }
        i = length;
        break;
      case kQuad: {
        int to = s.run(i + 1, kHighMinus);
        bool numbered = mode != 1 && !s.invalid_mode();
        s.give(i, to, mode == 4 ? lookup(i, to, true) : numbered ? s.next() : 0);
        i = to;
        break;
      }
      default: {  // other, bracket or separator, primitive symbol
        static const uint8_t colour[] = {8, 8, 6, 5};
        s.single(i, mode == 4 ? colour[cls[text[i]] - kOther] : mode == 3 ? s.next() : 0);
        i++;
        break;
      }
    }
  }
  return (mode == 3 || mode == 4) ? open : 0;
}
