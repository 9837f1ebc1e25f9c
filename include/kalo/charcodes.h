// Character codes in their three widths, converted the same way by every program.
//   C1  one byte in the system's APL code page
//   C2  one UTF-16 code unit
//   C4  32 bits: the character in the low half, its code page in the high half
//       (0 or 1200: a Unicode code unit; anything else a national page)
// Counts are numbers of characters. Every converter that takes an output accepts null there,
// to find out only whether the text maps. A character that does not map becomes
// CC_C1_REPLACEMENT or CC_C2_REPLACEMENT and the converter returns 1; in strict mode
// (strict = 1) it stops at the first such character and the output holds those before it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CC_C1_REPLACEMENT 0xF9    // the C1 code of U+2375
#define CC_C2_REPLACEMENT 0x2375  // ATOUC[0xF9]
#define CC_PAGE_UNICODE 1200

// C1 code -> Unicode.
extern const uint16_t ATOUC[256];

int C1toC2(const uint8_t* src, uint16_t* dst, size_t count);
int C1toC4(const uint8_t* src, uint32_t* dst, size_t count);
int C2toC4(const uint16_t* src, uint32_t* dst, size_t count);
int C2toC1(const uint16_t* src, uint8_t* dst, size_t count, int strict);
// The source is never written: national-page codes are mapped into a local on the way.
int C4toC2(const uint32_t* src, uint16_t* dst, size_t count, int strict);
int C4toC1(const uint32_t* src, uint8_t* dst, size_t count, int strict);
// An exchange-form character code (the EBCDIC of the exchange CDR and of transfer files in 80-byte
// EBCDIC records) as a C1 code; the two share one table.
uint8_t ExchangeToC1(uint8_t code);
// Maps four-byte codes to Unicode with page 0: page 0 codes below 256 are exchange-form
// character codes, page 1200 is Unicode, and the national pages use the tables of the
// langres library (loaded once, on first use). dst may be src. Returns 0.
int M4toC4(const uint32_t* src, uint32_t* dst, size_t count);

#ifdef __cplusplus
}
#endif
