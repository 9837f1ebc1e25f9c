// One code point appended to a UTF-8 string: the one encoder the libraries and programs share.
// The caller decides what a lone surrogate or an out-of-range value becomes before calling. And
// UTF-8 already checked on its way in, back to UTF-16.
#pragma once
#include <cstdint>
#include <string>

namespace kalo {

inline void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The UTF-16 units of a NUL-ended string of well-formed UTF-8 (what a store checked when it was
// written); a sequence the NUL cuts short gives what bits it has, and no byte past the NUL is read.
inline std::u16string Utf16OfCheckedUtf8(const char* s) {
  std::u16string w;
  for (size_t i = 0; s[i];) {
    auto c = uint8_t(s[i]);
    uint32_t v;
    size_t n;
    if (c < 0x80) v = c, n = 1;
    else if (c < 0xE0) v = c & 0x1Fu, n = 2;
    else if (c < 0xF0) v = c & 0x0Fu, n = 3;
    else v = c & 0x07u, n = 4;
    size_t k = 1;
    for (; k < n && s[i + k]; ++k) v = (v << 6) | (uint8_t(s[i + k]) & 0x3Fu);
    i += k;
    if (v >= 0x10000) {
      v -= 0x10000;
      w += char16_t(0xD800 + (v >> 10));
      w += char16_t(0xDC00 + (v & 0x3FF));
    } else {
      w += char16_t(v);
    }
  }
  return w;
}

}  // namespace kalo
