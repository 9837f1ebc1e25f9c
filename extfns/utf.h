// UTF conversion routines: UTF-16 to and from UTF-8 and UTF-7, and 32-bit code points to and
// from UTF-16 and UTF-8. Each takes a source range and a target range and advances both.
// Returns: 0 done, 1 invalid text (UTF-7, or malformed UTF-8), 2 a UTF-8 sequence runs past the
// end of the source, 3 the target is full.
#pragma once
#include <cstddef>
#include <cstdint>

namespace extfns {

enum UtfStatus { UTF_OK = 0, UTF_INVALID = 1, UTF_SHORT = 2, UTF_FULL = 3 };

int ucs2toutf7(const uint16_t** src, const uint16_t* send, uint8_t** dst, uint8_t* dend, bool optional, bool close);
int utf7toucs2(const uint8_t** src, const uint8_t* send, uint16_t** dst, uint16_t* dend);
size_t utf7size(const uint16_t* src, size_t n, bool optional, bool close);
// UTF-16 units of UTF-7 text, or -1 for invalid text.
int64_t utf7count(const uint8_t* src, size_t n);

int utf16toutf8(const uint16_t** src, const uint16_t* send, uint8_t** dst, uint8_t* dend);
int utf8toutf16(const uint8_t** src, const uint8_t* send, uint16_t** dst, uint16_t* dend);
size_t utf8size(const uint16_t* src, size_t n);
// UTF-16 units of UTF-8 text; *status gets UTF_OK, UTF_INVALID or UTF_SHORT.
int64_t utf8count(const uint8_t* src, size_t n, int* status);

int ucs4toutf16(const uint32_t** src, const uint32_t* send, uint16_t** dst, uint16_t* dend);
int utf16toucs4(const uint16_t** src, const uint16_t* send, uint32_t** dst, uint32_t* dend);
// The 32-bit words of these two are UTF-16 units widened, as the interpreter's four-byte
// characters hold them: utf8toucs4 writes a character beyond U+FFFF as its surrogate pair, one
// unit to a word, and ucs4toutf8 joins such a pair back into one sequence.
int ucs4toutf8(const uint32_t** src, const uint32_t* send, uint8_t** dst, uint8_t* dend);
int utf8toucs4(const uint8_t** src, const uint8_t* send, uint32_t** dst, uint32_t* dend);

}  // namespace extfns
