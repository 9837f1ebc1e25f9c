#include "codepage.h"

#include <kalo/charcodes.h>

#include <string>

namespace kalo {

uint32_t C1ToUnicode(uint8_t c) { return ATOUC[c]; }

bool C4ToC1Strict(uint32_t c4, uint8_t* out) { return C4toC1(&c4, out, 1, 1) == 0; }

namespace {

// One character of UTF-8 at s[i]: its code point and length, or length 0 when the bytes there
// are no valid UTF-8 (a stray or missing continuation byte, an overlong form such as C0 AF for
// "/", a surrogate, a value above U+10FFFF); *skip is then the number of bytes to pass over.
size_t decodeUtf8(const std::string& s, size_t i, uint32_t* u, size_t* skip) {
  uint8_t c = uint8_t(s[i]);
  *skip = 1;
  if (c < 0x80) {
    *u = c;
    return 1;
  }
  size_t n;
  uint32_t v, least;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    v = c & 0x1F;
    least = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    v = c & 0x0F;
    least = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    v = c & 0x07;
    least = 0x10000;
  } else return 0;
  size_t k = 1;
  for (; k < n && i + k < s.size() && (uint8_t(s[i + k]) & 0xC0) == 0x80; ++k)
    v = (v << 6) | (uint8_t(s[i + k]) & 0x3F);
  *skip = k;
  if (k < n || v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *u = v;
  return n;
}

// Unicode spellings of characters the code page has under another code point: the usual
// mathematical forms and the Greek letters that APL symbols derive from. Typed input only.
struct Spelling {
  char32_t unicode;
  char32_t codepage;
};
constexpr Spelling kSpellings[] = {
    {U'\u2227', U'^'},       // ∧ logical and
    {U'\u223C', U'~'},       // ∼ tilde operator
    {U'\u02DC', U'~'},       // ˜ small tilde
    {U'\u2212', U'-'},       // − minus sign
    {U'\u2010', U'-'},       // ‐ hyphen
    {U'\u22C6', U'*'},       // ⋆ star operator
    {U'\u2217', U'*'},       // ∗ asterisk operator
    {U'\u2223', U'|'},       // ∣ divides
    {U'\u25AF', U'\u2395'},  // ▯ white vertical rectangle: quad
    {U'\u25A1', U'\u2395'},  // □ white square: quad
    {U'\u25CA', U'\u22C4'},  // ◊ lozenge: diamond
    {U'\u25C7', U'\u22C4'},  // ◇ white diamond
    {U'\u25EF', U'\u25CB'},  // ◯ large circle
    {U'\u03B1', U'\u237A'},  // α alpha
    {U'\u03C9', U'\u2375'},  // ω omega
    {U'\u03B9', U'\u2373'},  // ι iota
    {U'\u03C1', U'\u2374'},  // ρ rho
    {U'\u2208', U'\u220A'},  // ∈ element of
    {U'\u03B5', U'\u220A'},  // ε epsilon
    {U'\u0394', U'\u2206'},  // Δ capital delta
    {U'\u2A7D', U'\u2264'},  // ⩽ less than or slanted equal
    {U'\u2A7E', U'\u2265'},  // ⩾ greater than or slanted equal
};

bool inputCode(uint32_t u, uint8_t* out) {
  for (const Spelling& sp : kSpellings)
    if (uint32_t(sp.unicode) == u) {
      u = uint32_t(sp.codepage);
      break;
    }
  return u <= 0xFFFF && C4ToC1Strict(u, out);
}

std::string hex(uint32_t v, int digits) {
  static const char d[] = "0123456789ABCDEF";
  std::string r;
  for (int k = digits - 1; k >= 0; --k) r.push_back(d[(v >> (4 * k)) & 15]);
  return r;
}

}  // namespace

std::string Utf8ToC1(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size();) {
    uint32_t u = 0;
    size_t skip;
    size_t n = decodeUtf8(s, i, &u, &skip);
    i += n ? n : skip;
    uint8_t b;
    r.push_back(char(n && u <= 0xFFFF && C4ToC1Strict(u, &b) ? b : CC_C1_REPLACEMENT));
  }
  return r;
}

std::string InputLineToC1(const std::string& utf8, std::string* c1) {
  c1->clear();
  // Inside a comment nothing runs: a character the code page lacks becomes the replacement there.
  bool quoted = false, comment = false;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t u = 0;
    size_t skip;
    size_t n = decodeUtf8(utf8, i, &u, &skip);
    if (!n) {
      std::string bytes;
      for (size_t k = 0; k < skip; ++k) bytes += (k ? " " : "") + hex(uint8_t(utf8[i + k]), 2);
      return "INVALID UTF-8 INPUT: bytes " + bytes + " at byte " + std::to_string(i + 1) + "; line not run";
    }
    uint8_t b;
    if (!quoted && u == 0x235D) comment = true;
    if (u == '\'') quoted = !quoted;
    if (!inputCode(u, &b) && comment) b = CC_C1_REPLACEMENT;
    else if (!inputCode(u, &b)) {
      std::string shown = u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0) ? std::string() : utf8.substr(i, n) + " ";
      return "CHARACTER NOT IN THE APL CODE PAGE: " + shown + "U+" +
             hex(u, u > 0xFFFFF  ? 6
                    : u > 0xFFFF ? 5
                                 : 4) +
             "; line not run";
    }
    c1->push_back(char(b));
    i += n;
  }
  return std::string();
}

std::string C1ToUtf8(const uint8_t* p, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = C1ToUnicode(p[i]);
    if (u < 0x80) r.push_back(char(u));
    else if (u < 0x800) {
      r.push_back(char(0xC0 | (u >> 6)));
      r.push_back(char(0x80 | (u & 0x3F)));
    } else {
      r.push_back(char(0xE0 | (u >> 12)));
      r.push_back(char(0x80 | ((u >> 6) & 0x3F)));
      r.push_back(char(0x80 | (u & 0x3F)));
    }
  }
  return r;
}

}  // namespace kalo
