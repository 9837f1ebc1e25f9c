// Statement text. Tokens are walked left to right; a blank is put only between two items that
// would otherwise run together (names, numbers, constants, system names).
#include "stmttext.h"

#include <cstring>

#include "codepage.h"
#include "display.h"
#include "numtext.h"
#include "symtab.h"
#include "tokenizer.h"

namespace kalo {

namespace {

// Keeps the first byte of the conversion, so the argument must be one character that has a
// one-byte code.
uint8_t c1Of(const char* utf8) { return uint8_t(Utf8ToC1(utf8)[0]); }

uint16_t wordAt(const uint8_t* l, int32_t off) { return uint16_t(l[off] | l[off + 1] << 8); }

// Each '-' from the formatter becomes ¯, an exponent's sign included.
void appendReal(PMR* pm, std::string& out, double v) {
  char buf[64];
  int n = RealToText(pm->num, buf, v);
  for (int k = 0; k < n; ++k) out.push_back(buf[k] == '-' ? char(c1Of("¯")) : buf[k]);
}

void appendInt(std::string& out, int32_t v) {
  char buf[16];
  int n = FormatInteger(buf, v);
  out.append(buf, size_t(n));
}

// Writes the elements in storage order without their shape, so a 2 by 2 matrix reads like a
// four-element vector. An index that is out of range or unused adds nothing.
void appendConstant(PMR* pm, std::string& out, int32_t ri) {
  if (ri <= 0 || ri >= pm->AREFS || RiEnt(pm, ri)->count == 0) return;
  uint8_t* b = RiAddr(pm, ri);
  MEntry* h = Blk(b);
  int64_t n = h->nelm;
  const uint8_t* d = h->data();
  switch (h->type) {
    case XVE: case XSE: out.append(reinterpret_cast<const char*>(d), size_t(n)); return;
    case XC: case XCL: {
      out.push_back('\'');
      for (int64_t k = 0; k < n; ++k) {
        uint8_t c;
        if (h->type == XC) c = d[k];
        else {
          uint32_t u;
          memcpy(&u, d + 4 * k, 4);
          // A character without a one-byte code is shown as 0xF9, so each element still yields one
          // character.
          if (!C4ToC1Strict(u, &c)) c = 0xF9;
        }
        out.push_back(char(c));
        // Quotes inside the text are doubled, as APL source needs: it's comes out as 'it''s'.
        if (c == '\'') out.push_back('\'');
      }
      out.push_back('\'');
      return;
    }
    default: break;
  }
  // The precision belongs to the instance's shared number state, so it is saved here and put back
  // after the loop. The text cases above return before it changes.
  uint8_t keep = pm->num.precision;
  GetPrintPrecision(pm->num, 16);
  for (int64_t k = 0; k < n; ++k) {
    if (k) out.push_back(' ');
    switch (h->type) {
      // Bits are packed from the high end: element 10 is in byte 1, shifted right by 5.
      case XB: out.push_back((d[k / 8] >> (7 - k % 8)) & 1 ? '1' : '0'); break;
      case XI: {
        int32_t v;
        memcpy(&v, d + 4 * k, 4);
        appendInt(out, v);
        break;
      }
      case XF: {
        double v;
        memcpy(&v, d + 8 * k, 8);
        appendReal(pm, out, v);
        break;
      }
      case XMX: {
        double re, im;
        memcpy(&re, d + 16 * k, 8);
        memcpy(&im, d + 16 * k + 8, 8);
        appendReal(pm, out, re);
        if (im != 0) {
          out.push_back('J');
          appendReal(pm, out, im);
        }
        break;
      }
      default: break;
    }
  }
  pm->num.precision = keep;
}

}  // namespace

// Makes one pass over the tokens, fixing each caret just before the token at its offset is
// written. A line index that is not in use gives empty text and both carets -1.
std::string SDPY(PMR* pm, int32_t lineri, int32_t leftoff, int32_t rightoff, StatementCarets* carets) {
  StatementCarets c;
  std::string out;
  if (lineri <= 0 || lineri >= pm->AREFS || RiEnt(pm, lineri)->count == 0) {
    if (carets) *carets = c;
    return out;
  }
  const uint8_t* l = RiAddr(pm, lineri);
  int32_t end = 16 + Blk(const_cast<uint8_t*>(l))->nelm;
  bool nameLike = false;
  int32_t prevStart = 0;
  // Offsets count from the block's start: the first statement token fills the header's last two
  // bytes (14 and 15), and nelm counts the bytes after the header.
  for (int32_t off = 14; off < end;) {
    uint16_t w = wordAt(l, off);
    int kind = w & 15;
    int32_t size = (kind == TK_NAME || kind == TK_CONST) ? 8 : 2;
    // The upper 12 bits hold the comment's whole length: 14 means an opening word, 10 bytes of
    // text and a closing word.
    if (kind == TK_COMMENT) size = 4 + ((w >> 4) - 4);
    // The parentheses the tokenizer put around ⎕ and ⍞ are not written.
    bool synthetic = (kind == TK_LPAREN && (w >> 8) == 0x0C) || (kind == TK_RPAREN && (w >> 8) == 0x0D);
    bool itemNameLike = kind == TK_NAME || kind == TK_SMALLINT || kind == TK_CONST || kind == TK_QUAD ||
                        (kind == TK_SYMBOL && (w >> 8) >= 65 && (w >> 8) <= 90);
    bool blank = nameLike && itemNameLike && !synthetic;
    // Counts the pending blank, so a caret lands on the item and not on the blank before it.
    int32_t here = int32_t(out.size()) + (blank ? 1 : 0);
    auto place = [&](int32_t& caret, int32_t at) {
      // An offset inside a token is noticed only at the next one, hence prevStart: with a name at
      // 16 and the next token at 24, offset 20 marks the name.
      if (caret == -1 && at >= 0 && off >= at) caret = off == at ? here : prevStart;
    };
    place(c.left, leftoff);
    place(c.right, rightoff);
    if (synthetic) {
      // nameLike stays as it was, so a name followed by a parenthesized ⎕ still gets its blank.
      off += size;
      continue;
    }
    if (blank) out.push_back(' ');
    prevStart = int32_t(out.size());
    switch (kind) {
      case TK_STMT:
        if (off != 14) {
          out.push_back(char(c1Of("⋄")));
          nameLike = false;
        }
        break;
      case TK_SYMBOL: {
        int code = w >> 8;
        if (code >= 65 && code <= 90) {
          uint8_t nm[8];
          int n = SystemNameByCode(pm, code, nm);
          out.push_back(char(0x90));
          out.append(reinterpret_cast<char*>(nm), size_t(n));
          nameLike = true;
        } else {
          out.push_back(char(code));
          nameLike = false;
        }
        break;
      }
      case TK_NAME: {
        // Values below 10 are system names; others are looked up in the symbol table.
        int32_t v = TokenValue(l + off + 2);
        int sub = w >> 8;
        if (sub == 2) out += "T";
        if (sub == 3) out += "S";
        if (sub >= 2) out.push_back(char(c1Of("∆")));
        uint8_t nm[256];
        if (v < 10) {
          int n = SystemNameByCode(pm, v + (v >= 0 ? 0 : 0), nm);
          out.push_back(char(0x90));
          out.append(reinterpret_cast<char*>(nm), size_t(n));
        } else {
          int n = SymbolName(pm, nm, v);
          out.append(reinterpret_cast<char*>(nm), size_t(n));
        }
        // l is a raw heap address, so it is fetched again through the index after the call; it
        // would be stale had the block moved.
        l = RiAddr(pm, lineri);
        nameLike = true;
        // A label's colon already separates, so no blank follows it.
        if (sub == 1) {
          out.push_back(':');
          nameLike = false;
        }
        break;
      }
      case TK_SMALLINT:
        appendInt(out, (w >> 4) & 0xFFF);
        nameLike = true;
        break;
      case TK_CONST:
        appendConstant(pm, out, TokenValue(l + off + 2));
        l = RiAddr(pm, lineri);
        nameLike = true;
        break;
      case TK_QUAD:
        out.push_back(char((w >> 8) == 1 ? c1Of("⍞") : 0x90));
        nameLike = true;
        break;
      case TK_COMMENT: {
        int32_t n = (w >> 4) - 4;
        const char* t = reinterpret_cast<const char*>(l + off + 2);
        while (n > 0 && t[n - 1] == ' ') --n;
        out.append(t, size_t(n));
        break;
      }
      default:
        out.push_back(char(w >> 8));
        nameLike = false;
        break;
    }
    off += size;
  }
  // A left offset at or past the end puts the caret just after the text; the right caret has no
  // such fallback and stays -1.
  if (c.left == -1 && leftoff >= end) c.left = int32_t(out.size());
  if (carets) *carets = c;
  return out;
}

}  // namespace kalo
