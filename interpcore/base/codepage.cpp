#include "codepage.h"

#include <kalo/charcodes.h>

namespace kalo {

uint32_t C1ToUnicode(uint8_t c) { return ATOUC[c]; }

bool C4ToC1Strict(uint32_t c4, uint8_t* out) { return C4toC1(&c4, out, 1, 1) == 0; }

std::string Utf8ToC1(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size();) {
    uint8_t c = uint8_t(s[i]);
    uint32_t u;
    int n;
    if (c < 0x80) { u = c; n = 1; }
    else if ((c & 0xE0) == 0xC0) { u = c & 0x1F; n = 2; }
    else if ((c & 0xF0) == 0xE0) { u = c & 0x0F; n = 3; }
    else if ((c & 0xF8) == 0xF0) { u = c & 0x07; n = 4; }
    else { u = 0xFFFD; n = 1; }
    if (i + size_t(n) > s.size()) { u = 0xFFFD; n = int(s.size() - i); }
    for (int k = 1; k < n && u != 0xFFFD; ++k) {
      uint8_t cc = uint8_t(s[i + size_t(k)]);
      if ((cc & 0xC0) != 0x80) { u = 0xFFFD; n = k; break; }
      u = (u << 6) | (cc & 0x3F);
    }
    i += size_t(n);
    uint8_t b;
    r.push_back(char(u <= 0xFFFF && C4ToC1Strict(u, &b) ? b : 0xF9));
  }
  return r;
}

std::string C1ToUtf8(const uint8_t* p, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = C1ToUnicode(p[i]);
    if (u < 0x80) r.push_back(char(u));
    else if (u < 0x800) { r.push_back(char(0xC0 | (u >> 6))); r.push_back(char(0x80 | (u & 0x3F))); }
    else {
      r.push_back(char(0xE0 | (u >> 12)));
      r.push_back(char(0x80 | ((u >> 6) & 0x3F)));
      r.push_back(char(0x80 | (u & 0x3F)));
    }
  }
  return r;
}

}  // namespace kalo
