// The tokenizer: one line of APL text to a token string (XCDS), and the scanners it shares with
// system commands, the program interface and the transfer-form reader.
#pragma once
#include <cstdint>
#include <cstring>

#include "../base/fwd.h"

namespace kalo {

// Token kinds (low four bits of a token word).
enum : int {
  TK_SYMBOL = 0,
  TK_OPERATOR = 1,
  TK_NAME = 2,
  TK_SMALLINT = 3,
  TK_CONST = 4,
  TK_QUAD = 5,
  TK_SEMI = 6,
  TK_RBRACKET = 7,
  TK_LBRACKET = 8,
  TK_RPAREN = 9,
  TK_LPAREN = 10,
  TK_COMMENT = 14,
  TK_STMT = 15
};

// The 32-bit value of a name or constant token (tokens are only two-byte aligned).
inline int32_t TokenValue(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Character classes of the one-byte code (0-17) and the name/number flags.
int CharClass(uint8_t c);
enum : uint8_t { NF_JDR = 0x01, NF_EXP = 0x02, NF_HIGHMINUS = 0x04, NF_DIGIT = 0x08, NF_POINT = 0x10, NF_NAME = 0x80 };
uint8_t NameCharFlags(uint8_t c);

// Reference index of the token string, or 0 when a four-byte character has no one-byte code.
// With srcri the text is the byte offset (cast to a pointer) inside that object's block.
int32_t Tokenize(PMR* pm, int32_t count, const void* text, int32_t srcri, int four);
// Tokenizes pm->curline (one-byte text) and keeps the result as the current line object.
int32_t TokenizeCurrentLine(PMR* pm);

// Scan state of the name scanners: the text (one- or four-byte) and the position in it.
struct ScanState {
  const uint8_t* c1;   // one-byte codes of the text
  const uint32_t* c4;  // the four-byte characters, or null
  int32_t len;
  int32_t pos;
};
// Returns the kind (2, 0x102, 0x202, 0x302, 5, a system-function code or 15 at the end, 0 for
// nothing usable); the entry offset or code is in pm->scan->scanword.
int ScanName(ScanState& s, PMR* pm, int options, int labels, int four);
// The same at pm->sess->curline / pm->sess->curlinelen, advancing them.
int ScanNameAt(PMR* pm, int four);
// ScanNameAt over n one-byte codes standing in for the current line, which comes back on every
// path out, an error's too: the kind, and in left how many codes the name left unread at the end.
int ScanNameIn(PMR* pm, uint8_t* text, int32_t n, int32_t* left);

// Numbers of a constant: the count, the element type (0 Boolean, 1 integer, 2 real, 3 complex)
// and the end; a count of 0 or below is the negated length of an invalid constant.
int ClassifyNumbers(int32_t count, const uint8_t* text, int* type, int32_t* end);
// Converts the numbers of a classified constant into dest (packed bits, int32, double or pairs).
// 0, -1 (a number does not convert) or -2 (bad type).
int ConvertNumbers(void* dest, int type, int32_t count, const uint8_t* text);
// Decimal text to double. 0 done (count = characters used), -1 overflow, -2 invalid, -3 a
// complex part follows.
int TextToReal(const uint8_t* text, int32_t* count, double* result);

// Reads one number at pm->sess->curline for the transfer-form reader and advances it. Returns the
// status bits (SN_*); the value is in pm->numvalue (an int32 there for an integer).
enum : uint8_t {
  SN_SIGN = 0x01,
  SN_DIGITS = 0x02,
  SN_POINT = 0x04,
  SN_INTEGER = 0x08,
  SN_REAL = 0x10,
  SN_INVALID = 0x20,
  SN_OVERFLOW = 0x40,
  SN_COMPLEX = 0x80
};
uint8_t ScanNumber(PMR* pm);

}  // namespace kalo
