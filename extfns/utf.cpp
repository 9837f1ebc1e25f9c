// The UTF routine family. The UTF-8 reader is strict: a lead byte must be followed by its
// continuation bytes, overlong forms and the old five- and six-byte forms are refused, and a
// continuation byte never stands alone. Code points above U+10FFFF read as U+FFFD. The UTF-7
// tables are built once, before the first UTF-7 conversion, and only read afterwards.
#include "utf.h"

#include <mutex>

namespace extfns {

namespace {

struct Utf7Tables {
  int8_t value[256];       // base64 value of a character, -1 outside the alphabet
  uint8_t encode[2][256];  // 1: the character is written in base64 (without/with the optional set encoded)
};

const Utf7Tables& utfinit() {
  static Utf7Tables t;
  static std::once_flag once;
  std::call_once(once, [] {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int c = 0; c < 256; ++c) t.value[c] = -1;
    for (int i = 0; i < 64; ++i) t.value[uint8_t(alphabet[i])] = int8_t(i);
    const char* direct = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'(),-./:? \t\r\n";
    const char* optional = "!\"#$%&*;<=>@[]^_`{|}";
    for (int c = 0; c < 256; ++c) t.encode[0][c] = t.encode[1][c] = 1;
    for (const char* p = direct; *p; ++p) t.encode[0][uint8_t(*p)] = t.encode[1][uint8_t(*p)] = 0;
    for (const char* p = optional; *p; ++p) t.encode[0][uint8_t(*p)] = 0;
    for (int c = 128; c < 256; ++c) t.encode[0][c] = t.encode[1][c] = 1;
  });
  return t;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool needsBase64(const Utf7Tables& t, uint16_t u, bool optional) { return u > 127 || t.encode[optional ? 1 : 0][u]; }

// The UTF-7 writer, counting only when out is null.
size_t utf7write(const uint16_t* s, size_t n, uint8_t* out, size_t cap, bool optional, bool close, size_t* used) {
  const Utf7Tables& t = utfinit();
  size_t k = 0;
  auto put = [&](uint8_t c) {
    if (out && k < cap) out[k] = c;
    ++k;
  };
  size_t i = 0;
  while (i < n) {
    uint16_t u = s[i];
    if (u == '+') {
      put('+');
      put('-');
      ++i;
      continue;
    }
    if (!needsBase64(t, u, optional)) {
      put(uint8_t(u));
      ++i;
      continue;
    }
    put('+');
    uint32_t bits = 0;
    int nbits = 0;
    while (i < n && needsBase64(t, s[i], optional) && s[i] != '+') {
      bits = (bits << 16) | s[i++];
      nbits += 16;
      while (nbits >= 6) {
        nbits -= 6;
        put(uint8_t(kBase64[(bits >> nbits) & 63]));
      }
    }
    if (nbits) put(uint8_t(kBase64[(bits << (6 - nbits)) & 63]));
    // A run ends with "-" when asked, or when the next character could be read as base64.
    if (close || (i < n && (t.value[s[i] & 0xFF] >= 0 || s[i] == '-'))) put('-');
  }
  if (used) *used = i;
  return k;
}

// The UTF-7 reader, counting only when out is null: units written, or -1 for invalid text.
int64_t utf7read(const uint8_t* s, size_t n, uint16_t* out, size_t cap, size_t* consumed) {
  const Utf7Tables& t = utfinit();
  size_t i = 0, k = 0;
  auto put = [&](uint16_t u) {
    if (out && k < cap) out[k] = u;
    ++k;
  };
  while (i < n) {
    uint8_t c = s[i];
    if (c > 127) return -1;
    if (c != '+') {
      put(c);
      ++i;
      continue;
    }
    ++i;
    if (i < n && s[i] == '-') {
      put('+');
      ++i;
      continue;
    }
    uint32_t bits = 0;
    int nbits = 0;
    while (i < n && t.value[s[i]] >= 0) {
      bits = (bits << 6) | uint32_t(t.value[s[i++]]);
      nbits += 6;
      if (nbits >= 16) {
        nbits -= 16;
        put(uint16_t(bits >> nbits));
      }
    }
    if (nbits && (bits & ((1u << nbits) - 1))) return -1;
    if (i < n && s[i] == '-') ++i;
  }
  if (consumed) *consumed = i;
  return int64_t(k);
}

// One UTF-8 sequence at s (n bytes left): the code point and its length, or a status.
int utf8one(const uint8_t* s, size_t n, uint32_t* cp, size_t* len) {
  uint8_t c = s[0];
  if (c < 0x80) {
    *cp = c;
    *len = 1;
    return UTF_OK;
  }
  size_t trail;
  uint32_t v, min;
  if (c >= 0xC2 && c <= 0xDF) trail = 1, v = c & 0x1F, min = 0x80;
  else if (c >= 0xE0 && c <= 0xEF) trail = 2, v = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF7) trail = 3, v = c & 0x07, min = 0x10000;
  else return UTF_INVALID;  // a lone continuation byte, an overlong two-byte lead, or a 5/6-byte form
  for (size_t k = 1; k <= trail; ++k) {
    if (k >= n) return UTF_SHORT;
    if ((s[k] & 0xC0) != 0x80) return UTF_INVALID;
    v = (v << 6) | (s[k] & 0x3F);
  }
  if (v < min) return UTF_INVALID;
  *cp = v > 0x10FFFF ? 0xFFFD : v;
  *len = trail + 1;
  return UTF_OK;
}

size_t utf8of(uint32_t v, uint8_t* out) {
  if (v < 0x80) {
    out[0] = uint8_t(v);
    return 1;
  }
  if (v < 0x800) {
    out[0] = uint8_t(0xC0 | (v >> 6));
    out[1] = uint8_t(0x80 | (v & 0x3F));
    return 2;
  }
  if (v < 0x10000) {
    out[0] = uint8_t(0xE0 | (v >> 12));
    out[1] = uint8_t(0x80 | ((v >> 6) & 0x3F));
    out[2] = uint8_t(0x80 | (v & 0x3F));
    return 3;
  }
  if (v < 0x200000) {
    out[0] = uint8_t(0xF0 | (v >> 18));
    out[1] = uint8_t(0x80 | ((v >> 12) & 0x3F));
    out[2] = uint8_t(0x80 | ((v >> 6) & 0x3F));
    out[3] = uint8_t(0x80 | (v & 0x3F));
    return 4;
  }
  if (v < 0x4000000) {
    out[0] = uint8_t(0xF8 | (v >> 24));
    for (int k = 1; k <= 4; ++k) out[k] = uint8_t(0x80 | ((v >> (6 * (4 - k))) & 0x3F));
    return 5;
  }
  out[0] = uint8_t(0xFC | (v >> 30));
  for (int k = 1; k <= 5; ++k) out[k] = uint8_t(0x80 | ((v >> (6 * (5 - k))) & 0x3F));
  return 6;
}

// The next code point of UTF-16 (pairs joined, lone surrogates as they are).
uint32_t nextUnit(const uint16_t*& s, const uint16_t* e) {
  uint32_t u = *s++;
  if (u >= 0xD800 && u < 0xDC00 && s < e && *s >= 0xDC00 && *s < 0xE000)
    u = 0x10000 + ((u - 0xD800) << 10) + (*s++ - 0xDC00u);
  return u;
}

// UTF-8 read into UTF-16 units held in 16- or 32-bit words: a code point from U+10000 takes
// its surrogate pair, both or neither.
template <class Unit>
int utf8units(const uint8_t** src, const uint8_t* send, Unit** dst, Unit* dend) {
  while (*src < send) {
    uint32_t cp;
    size_t len;
    int st = utf8one(*src, size_t(send - *src), &cp, &len);
    if (st) return st;
    size_t units = cp >= 0x10000 ? 2 : 1;
    if (units > size_t(dend - *dst)) return UTF_FULL;
    if (units == 2) {
      *(*dst)++ = Unit(0xD800 + ((cp - 0x10000) >> 10));
      *(*dst)++ = Unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      *(*dst)++ = Unit(cp);
    }
    *src += len;
  }
  return UTF_OK;
}

}  // namespace

int ucs2toutf7(const uint16_t** src, const uint16_t* send, uint8_t** dst, uint8_t* dend, bool optional, bool close) {
  size_t n = size_t(send - *src), cap = size_t(dend - *dst);
  size_t need = utf7write(*src, n, nullptr, 0, optional, close, nullptr);
  if (need > cap) return UTF_FULL;
  size_t used = 0;
  utf7write(*src, n, *dst, cap, optional, close, &used);
  *src += used;
  *dst += need;
  return UTF_OK;
}

size_t utf7size(const uint16_t* src, size_t n, bool optional, bool close) {
  return utf7write(src, n, nullptr, 0, optional, close, nullptr);
}

int utf7toucs2(const uint8_t** src, const uint8_t* send, uint16_t** dst, uint16_t* dend) {
  size_t n = size_t(send - *src);
  int64_t need = utf7read(*src, n, nullptr, 0, nullptr);
  if (need < 0) return UTF_INVALID;
  if (need > dend - *dst) return UTF_FULL;
  size_t used = 0;
  utf7read(*src, n, *dst, size_t(need), &used);
  *src += used;
  *dst += need;
  return UTF_OK;
}

int64_t utf7count(const uint8_t* src, size_t n) { return utf7read(src, n, nullptr, 0, nullptr); }

int utf16toutf8(const uint16_t** src, const uint16_t* send, uint8_t** dst, uint8_t* dend) {
  while (*src < send) {
    const uint16_t* s = *src;
    uint8_t tmp[6];
    size_t k = utf8of(nextUnit(s, send), tmp);
    if (k > size_t(dend - *dst)) return UTF_FULL;
    for (size_t j = 0; j < k; ++j) *(*dst)++ = tmp[j];
    *src = s;
  }
  return UTF_OK;
}

size_t utf8size(const uint16_t* src, size_t n) {
  size_t total = 0;
  const uint16_t* e = src + n;
  uint8_t tmp[6];
  while (src < e) total += utf8of(nextUnit(src, e), tmp);
  return total;
}

int utf8toutf16(const uint8_t** src, const uint8_t* send, uint16_t** dst, uint16_t* dend) {
  return utf8units(src, send, dst, dend);
}

int64_t utf8count(const uint8_t* src, size_t n, int* status) {
  int64_t units = 0;
  size_t i = 0;
  *status = UTF_OK;
  while (i < n) {
    uint32_t cp;
    size_t len;
    int st = utf8one(src + i, n - i, &cp, &len);
    if (st) {
      *status = st;
      return -1;
    }
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  return units;
}

int ucs4toutf16(const uint32_t** src, const uint32_t* send, uint16_t** dst, uint16_t* dend) {
  while (*src < send) {
    uint32_t cp = **src;
    if (cp > 0x10FFFF) cp = 0xFFFD;
    size_t units = cp >= 0x10000 ? 2 : 1;
    if (units > size_t(dend - *dst)) return UTF_FULL;
    if (units == 2) {
      *(*dst)++ = uint16_t(0xD800 + ((cp - 0x10000) >> 10));
      *(*dst)++ = uint16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      *(*dst)++ = uint16_t(cp);
    }
    ++*src;
  }
  return UTF_OK;
}

int utf16toucs4(const uint16_t** src, const uint16_t* send, uint32_t** dst, uint32_t* dend) {
  while (*src < send) {
    if (*dst >= dend) return UTF_FULL;
    *(*dst)++ = nextUnit(*src, send);
  }
  return UTF_OK;
}

int ucs4toutf8(const uint32_t** src, const uint32_t* send, uint8_t** dst, uint8_t* dend) {
  while (*src < send) {
    uint32_t v = **src;
    const uint32_t* next = *src + 1;
    if (v >= 0xD800 && v < 0xDC00 && next < send && *next >= 0xDC00 && *next < 0xE000) {
      v = 0x10000 + ((v - 0xD800) << 10) + (*next - 0xDC00);
      ++next;
    }
    if (v & 0x80000000u) v = 0xFFFD;
    uint8_t tmp[6];
    size_t k = utf8of(v, tmp);
    if (k > size_t(dend - *dst)) return UTF_FULL;
    for (size_t j = 0; j < k; ++j) *(*dst)++ = tmp[j];
    *src = next;
  }
  return UTF_OK;
}

int utf8toucs4(const uint8_t** src, const uint8_t* send, uint32_t** dst, uint32_t* dend) {
  return utf8units(src, send, dst, dend);
}

}  // namespace extfns
