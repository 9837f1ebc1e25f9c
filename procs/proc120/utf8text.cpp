// Well-formed UTF-8 by the byte ranges of each sequence length: every lead byte admits only the
// second bytes that make a shortest form of a scalar value, so overlong forms (C0 AF), surrogates
// (ED A0 80) and values above U+10FFFF (F4 90 80 80) fail at their first or second byte.
#include "utf8text.h"

#include <cstdint>
#include <cstdio>

namespace proc120 {

namespace {

// The length of the sequence a lead byte begins and the range its second byte must fall in;
// 0 for a byte that begins none.
int sequence(uint8_t b, uint8_t* lo, uint8_t* hi) {
  *lo = 0x80, *hi = 0xBF;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b == 0xE0) return *lo = 0xA0, 3;
  if (b == 0xED) return *hi = 0x9F, 3;
  if (b >= 0xE1 && b <= 0xEF) return 3;
  if (b == 0xF0) return *lo = 0x90, 4;
  if (b == 0xF4) return *hi = 0x8F, 4;
  if (b >= 0xF1 && b <= 0xF3) return 4;
  return 0;
}

std::string refusal(const std::string& s, size_t at, size_t n) {
  std::string r = "INVALID UTF-8 INPUT: bytes";
  char hex[4];
  for (size_t k = 0; k < n; ++k) {
    snprintf(hex, sizeof hex, " %02X", unsigned(uint8_t(s[at + k])));
    r += hex;
  }
  return r + " at byte " + std::to_string(at + 1) + "; line not run";
}

}  // namespace

std::string Utf8ToUtf16(const std::string& s, std::u16string* out) {
  out->clear();
  std::u16string text;
  for (size_t i = 0; i < s.size();) {
    uint8_t b = uint8_t(s[i]), lo, hi;
    int n = sequence(b, &lo, &hi);
    if (n == 0) return refusal(s, i, 1);
    uint32_t c = n == 1 ? b : n == 2 ? b & 0x1Fu : n == 3 ? b & 0x0Fu : b & 0x07u;
    for (int k = 1; k < n; ++k) {
      // The bytes shown are the lead and those that belonged to its sequence, up to the fault.
      if (i + size_t(k) >= s.size()) return refusal(s, i, size_t(k));
      uint8_t t = uint8_t(s[i + size_t(k)]);
      if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF)) return refusal(s, i, size_t(k) + 1);
      c = (c << 6) | (t & 0x3Fu);
    }
    i += size_t(n);
    if (c >= 0x10000) {
      c -= 0x10000;
      text += char16_t(0xD800 + (c >> 10));
      text += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      text += char16_t(c);
    }
  }
  *out = std::move(text);
  return std::string();
}

}  // namespace proc120
