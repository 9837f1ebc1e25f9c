// Character classes and token values of one line of APL text. One reader (readToken) decides
// where every token begins and ends, and one rule (numbered) which tokens take a number: the line
// read whole by LexpTokenize, or as far as asked while it is rewritten by LexpNameReader.
#include "kalo/lexp.h"

#include <algorithm>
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

// A line held whole.
struct WholeLine {
  const uint16_t* text;
  size_t n;
  const uint8_t* cls;
  size_t size() const { return n; }
  uint16_t at(size_t i) const { return text[i]; }
  uint8_t cls_at(size_t i) const { return cls[text[i]]; }
};

// A line being rewritten from its front, held in two strings.
struct SplitLine {
  const LexpSplitLine& line;
  const uint8_t* cls;
  size_t size() const { return line.size(); }
  uint16_t at(size_t i) const { return line[i]; }
  uint8_t cls_at(size_t i) const { return cls[line[i]]; }
};

// What a token is read as. Where each begins and ends is the same in every mode, but for quotes:
// strings are read only where they are coloured or numbered.
enum class Kind : uint8_t {
  blank,
  name,        // a letter or underscore, then letters, digits, underscores and high minuses
  underscore,  // an underscore that begins no name
  number,
  minus,  // a high minus that begins no number, taken with the character after it
  period,
  quote,  // a quote where strings are not read
  string,
  openString,  // a string the line ends inside
  comment,
  quad,   // a system name
  single  // any other character: a symbol, a bracket or separator, or one of no class
};

struct Token {
  Kind kind;
  size_t end;
};

// A token's kind is decided by its first character and at most this many after it; the rest of
// a name or number is a plain run of characters of its classes.
constexpr size_t kLookahead = 2;

// The last class the run of a name (or system name) or number goes over.
constexpr uint8_t runLast(Kind k) { return k == Kind::number ? kPeriod : kHighMinus; }
constexpr bool isRun(Kind k) { return k == Kind::name || k == Kind::quad || k == Kind::number; }

// End of the run of classes letter to `last` from i.
template <class Line>
size_t runEnd(const Line& t, size_t i, uint8_t last) {
  for (const size_t n = t.size(); i < n; ++i)
    if (const uint8_t c = t.cls_at(i); c < kLetter || c > last) break;
  return i;
}

// Reads the token at i and hands its kind and end to take, returning what take returns: the one
// place that decides where a token ends. Each kind is handed at a place of its own, so that what
// a caller does with a kind is fixed where the kind is.
template <class Line, class Take>
[[gnu::always_inline]] inline auto readToken(const Line& t, size_t i, bool strings, const Take& take) {
  const size_t n = t.size();
  auto digitAt = [&](size_t j) { return j < n && t.cls_at(j) == kDigit; };
  switch (t.cls_at(i)) {
    case kBlank: return take(Kind::blank, i + 1);
    case kLetter: return take(Kind::name, runEnd(t, i + 1, kHighMinus));
    case kUnder: {
      const size_t to = runEnd(t, i + 1, kHighMinus);
      return to == i + 1 ? take(Kind::underscore, to) : take(Kind::name, to);
    }
    case kDigit: return take(Kind::number, runEnd(t, i + 1, kPeriod));
    case kHighMinus:
      if (digitAt(i + 1) || (i + 1 < n && t.cls_at(i + 1) == kPeriod && digitAt(i + 2)))
        return take(Kind::number, runEnd(t, i + 1, kPeriod));
      return take(Kind::minus, i + 2 < n ? i + 2 : n);
    case kPeriod:
      if (digitAt(i + 1)) return take(Kind::number, runEnd(t, i + 1, kPeriod));
      return take(Kind::period, i + 1);
    case kQuote:
      if (!strings) return take(Kind::quote, i + 1);
      for (size_t to = i + 1; to < n;) {
        if (t.at(to++) != 0x27) continue;
        if (to < n && t.at(to) == 0x27) {
          ++to;  // a doubled quote stands for one quote
          continue;
        }
        return take(Kind::string, to);
      }
      return take(Kind::openString, n);
    case kComment: return take(Kind::comment, n);
    case kQuad: return take(Kind::quad, runEnd(t, i + 1, kHighMinus));
    default: return take(Kind::single, i + 1);
  }
}

// Whether a token of the kind takes the line's next number in modes 0 to 3 (the rest are 0):
// 0 and 2 number names, 1 names and numbers but not system names, 3 every token but blanks.
constexpr bool numbered(Kind k, int mode) {
  switch (k) {
    case Kind::blank: return false;
    case Kind::name:
    case Kind::minus: return true;
    case Kind::quad: return mode != 1;
    case Kind::number:
    case Kind::period: return mode == 1 || mode == 3;
    default: return mode == 3;
  }
}

// Gives the web addresses in the comment that begins at `from` the value 13.
void markAddresses(const uint16_t* text, int from, int length, uint16_t* out) {
  for (int p = from + 1; p < length;) {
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

extern "C" int LexpTokenize(const uint16_t* text, int length, uint16_t* out, int mode, const uint16_t* first_list,
                            const uint16_t* second_list, int addresses) {
  if (!text || !out || length <= 0) return 0;
  const LexpNameList first(mode == 4 ? first_list : nullptr), second(mode == 4 ? second_list : nullptr);
  return LexpTokenizeWith(text, length, out, mode, first, second, addresses);
}

namespace {

// A token's colour in mode 4.
[[gnu::always_inline]] inline uint16_t colour(const WholeLine& t, Kind kind, size_t i, size_t end,
                                              const LexpNameList& first, const LexpNameList& second) {
  auto lookup = [&](size_t to, bool quad) -> uint16_t {
    const uint16_t* name = t.text + i;
    if (first.Has(name, int(to - i))) return quad ? 10 : 9;
    if (second.Has(name, int(to - i))) return 11;
    return quad ? 4 : 3;
  };
  switch (kind) {
    case Kind::blank: return 0;
    case Kind::name: return lookup(end, false);
    case Kind::minus: return lookup(i + 1, false);
    case Kind::quad: return lookup(end, true);
    case Kind::number: return 2;
    case Kind::period: return 5;
    case Kind::underscore: return 8;
    case Kind::quote:
    case Kind::string:
    case Kind::openString: return 1;
    case Kind::comment: return 7;
    case Kind::single: break;
  }
  static const uint8_t bySymbol[] = {8, 8, 6, 5};  // other, bracket or separator, primitive
  return bySymbol[t.cls_at(i) - kOther];
}

// The values of one mode over a line held whole, the mode fixed for the loop; -1 stands for the
// modes that give none. Returns 1 when the line ends inside a string.
template <int Mode>
int tokenizeIn(const WholeLine& t, uint16_t* out, const LexpNameList& first, const LexpNameList& second,
               bool addresses) {
  constexpr bool strings = Mode == 3 || Mode == 4;
  uint16_t count = 0;
  int open = 0;
  size_t i = 0;
  // Gives the token at i its value, returning its end.
  auto give = [&](Kind kind, size_t end) __attribute__((always_inline)) {
    if constexpr (Mode < 0) {
      // Nothing for a token's first character, copied along the rest; a comment is left alone.
      if (kind != Kind::comment) std::fill(out + i + 1, out + end, out[i]);
    } else {
      uint16_t v = 0;
      if constexpr (Mode == 4) v = colour(t, kind, i, end, first, second);
      else if (numbered(kind, Mode)) v = ++count;
      out[i] = v;
      for (size_t j = i + 1; j < end; ++j) out[j] = v;
      if constexpr (Mode == 4)
        if (kind == Kind::comment && addresses) markAddresses(t.text, int(i), int(t.n), out);
    }
    if constexpr (strings)
      if (kind == Kind::openString) open = 1;  // it runs to the line's end
    return end;
  };
  while (i < t.n) i = readToken(t, i, strings, give);
  return open;
}

}  // namespace

int LexpTokenizeWith(const uint16_t* text, int length, uint16_t* out, int mode, const LexpNameList& first,
                     const LexpNameList& second, int addresses) {
  if (!text || !out || length <= 0) return 0;
  const WholeLine t{text, size_t(length), classes().data()};
  const bool marks = addresses != 0;
  switch (mode) {
    case 0:
    case 2: return tokenizeIn<0>(t, out, first, second, marks);
    case 1: tokenizeIn<1>(t, out, first, second, marks); return 0;
    case 3: return tokenizeIn<3>(t, out, first, second, marks);
    case 4: return tokenizeIn<4>(t, out, first, second, marks);
    default: tokenizeIn<-1>(t, out, first, second, marks); return 0;
  }
}

// The reading of a change goes back to the token before it, as a token is decided by what follows
// its start; that token and any after it are read again, but for a long name or number whose kind
// was decided before the change: its run is taken up again where the change begins, so that each
// character is read a bounded number of times however many changes the line takes.
void LexpNameReader::Changed(size_t at) {
  if (values_.size() < at) return;  // the reading ends before `at` and looked no further
  size_t t = tokens_.size();
  while (t > 0 && tokens_[t - 1].start >= at) --t;
  if (at == 0 || t == 0) {  // nothing read before the change stands
    tokens_.clear(), values_.clear(), count_ = 0, resume_ = false;
    return;
  }
  // What comes before the token before the change is read for good: later changes come after it.
  tokens_.erase(tokens_.begin(), tokens_.begin() + std::ptrdiff_t(t - 1));
  tokens_.resize(1);
  const Read before = tokens_.front();
  const auto kind = Kind(before.kind);
  resume_ = isRun(kind) && before.start + kLookahead < at;
  if (resume_) {
    values_.resize(at);
    count_ = uint16_t(before.countBefore + (numbered(kind, 0) ? 1 : 0));
  } else {
    values_.resize(before.start);
    count_ = before.countBefore;
    tokens_.clear();
  }
}

uint16_t LexpNameReader::Value(const LexpSplitLine& line, size_t at) {
  if (at >= line.size()) return 0;
  const SplitLine t{line, classes().data()};
  while (values_.size() <= at) {
    const size_t i = values_.size();
    if (resume_) {
      resume_ = false;
      const Read& cut = tokens_.back();
      values_.resize(runEnd(t, i, runLast(Kind(cut.kind))), cut.value);
      continue;
    }
    const Token k = readToken(t, i, false, [](Kind kind, size_t end) { return Token{kind, end}; });
    const uint16_t before = count_;
    const uint16_t v = numbered(k.kind, 0) ? ++count_ : 0;  // the values of mode 0
    tokens_.push_back({i, uint8_t(k.kind), v, before});
    values_.resize(k.end, v);
  }
  return values_[at];
}
