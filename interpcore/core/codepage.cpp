/*
 * Converts text between UTF-8 and a one-byte code page whose lower half is ASCII. Both string
 * functions work a character at a time through the single-character converters, which use the
 * shared tables when their header is found and otherwise kUpper, indexed by the byte minus 128.
 * Nothing here keeps state between calls.
 */
#include "codepage.h"

#if __has_include(<kalo/charcodes.h>)
#include <kalo/charcodes.h>
#define KALO_HAVE_CHARCODES 1
#endif

namespace kalo {

#ifndef KALO_HAVE_CHARCODES
// Until the shared character-code converters are part of the build the core carries the upper
// half of the code page itself.
static const uint16_t kUpper[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x2395, 0x235E, 0x2339, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x22A4, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x22A5, 0x20A7, 0x2336,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2308, 0x00AC, 0x00BD, 0x222A, 0x00A1, 0x2355, 0x234E,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x235F, 0x2206, 0x2207, 0x2192, 0x2563, 0x2551, 0x2557, 0x255D, 0x2190, 0x230A, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x2191, 0x2193, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2261,
    0x2378, 0x2377, 0x2235, 0x2337, 0x2342, 0x233B, 0x22A2, 0x22A3, 0x22C4, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x237A, 0x00DF, 0x2282, 0x2283, 0x235D, 0x2372, 0x2374, 0x2371, 0x233D, 0x2296, 0x25CB, 0x2228, 0x2373, 0x2349, 0x220A, 0x2229,
    0x233F, 0x2340, 0x2265, 0x2264, 0x2260, 0x00D7, 0x00F7, 0x2359, 0x2218, 0x2375, 0x236B, 0x234B, 0x2352, 0x00AF, 0x00A8, 0x00A0};

static bool unicodeToC1(uint32_t u, uint8_t* out) {
  if (u < 128) {
    *out = uint8_t(u);
    return true;
  }
  // These three are accepted one way only: 0x2223 becomes 0x7C, but C1ToUnicode turns 0x7C back
  // into 0x7C.
  if (u == 0x2223) { *out = 0x7C; return true; }
  if (u == 0x25AF) { *out = 0x90; return true; }
  if (u == 0x25CA) { *out = 0xD8; return true; }
  for (int i = 0; i < 128; ++i)
    if (kUpper[i] == u) {
      *out = uint8_t(128 + i);
      return true;
    }
  return false;
}
#endif

uint32_t C1ToUnicode(uint8_t c) {
#ifdef KALO_HAVE_CHARCODES
  return ATOUC[c];
#else
  return c < 128 ? c : kUpper[c - 128];
#endif
}

bool C4ToC1Strict(uint32_t c4, uint8_t* out) {
#ifdef KALO_HAVE_CHARCODES
  return C4toC1(&c4, out, 1, 1) == 0;
#else
  // The high 16 bits are a page number. Pages 0 and 1200 share one mapping, so 0x41 on either
  // gives byte 0x41; on failure out is left unset.
  uint32_t page = c4 >> 16;
  if (page != 0 && page != 1200) return false;
  return unicodeToC1(c4 & 0xffff, out);
#endif
}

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
    // A sequence cut off by the end of the string becomes one bad character, which keeps the loop
    // below inside s.
    if (i + size_t(n) > s.size()) { u = 0xFFFD; n = int(s.size() - i); }
    for (int k = 1; k < n && u != 0xFFFD; ++k) {
      uint8_t cc = uint8_t(s[i + size_t(k)]);
      // Only the k bytes accepted so far are consumed, so the offending byte is read again as the
      // start of the next character.
      if ((cc & 0xC0) != 0x80) { u = 0xFFFD; n = k; break; }
      // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
      u = (u << 6) | (cc & 0x3F);
    }
    i += size_t(n);
    uint8_t b;
    // Whatever has no byte becomes 0xF9, so each decoded character yields exactly one byte.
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
      // Three bytes cover 16 bits: 0x2395 becomes E2 8E 95.
      r.push_back(char(0xE0 | (u >> 12)));
      r.push_back(char(0x80 | ((u >> 6) & 0x3F)));
      r.push_back(char(0x80 | (u & 0x3F)));
    }
  }
  return r;
}

}  // namespace kalo
