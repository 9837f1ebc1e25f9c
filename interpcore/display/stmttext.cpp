// Statement text. Tokens are walked left to right; a blank is put only between two items that
// would otherwise run together (names, numbers, constants, system names).
#include "stmttext.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "../base/codepage.h"
#include "../base/messages.h"
#include "../base/numtext.h"
#include "../base/pmr.h"
#include "../base/displaystate.h"
#include "../heap/layout.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "display.h"

namespace kalo {

namespace {

// Units of the text being built: one-byte codes, or a four-byte character that has none (tagged).
constexpr uint32_t kRaw = 0x80000000u;
using Units = std::u32string;

uint8_t c1Of(const char* utf8) { return uint8_t(Utf8ToC1(utf8)[0]); }

uint16_t wordAt(const uint8_t* l, int32_t off) { return uint16_t(l[off] | l[off + 1] << 8); }

// Each byte passes through uint8_t so that a code above 127 is not sign-extended into the kRaw
// bit.
void put(Units& out, const char* p, size_t n) {
  for (size_t k = 0; k < n; ++k) out.push_back(uint8_t(p[k]));
}
void put(Units& out, const std::string& t) { put(out, t.data(), t.size()); }

// Sixteen digits as a rule; seventeen when sixteen would not read back as the same double
// (the largest reals would not read back at all), so a function rebuilt from its text keeps
// its constants.
void appendReal(PMR* pm, Units& out, double v) {
  char buf[64];
  int n = RealToText(*pm->num, buf, v);
  int32_t used = n;
  double back = 0;
  // The test reads the text back: every character must be consumed and the value must be
  // identical. The sum 0.1+0.2 shortens to 0.3 at sixteen digits, which is another double, so it
  // takes the exact form.
  if (TextToReal(reinterpret_cast<const uint8_t*>(buf), &used, &back) != 0 || used != n || back != v)
    n = RealToTextExact(*pm->num, buf, v);
  // The minus sign is swapped only here, after the read-back has seen the plain text; the sign of
  // an exponent is swapped as well.
  for (int k = 0; k < n; ++k) out.push_back(buf[k] == '-' ? c1Of("¯") : uint8_t(buf[k]));
}

void appendInt(Units& out, int32_t v) {
  char buf[16];
  int n = FormatInteger(buf, v);
  put(out, buf, size_t(n));
}

void appendName(PMR* pm, Units& out, int32_t entry) {
  uint8_t nm[256];
  int n = SymbolName(pm, nm, entry);
  put(out, reinterpret_cast<char*>(nm), size_t(n));
}

void appendConstant(PMR* pm, Units& out, int32_t ri) {
  // An index outside the reference table, or an entry with no references, adds nothing, and the
  // rest of the line is still written.
  if (ri <= 0 || ri >= pm->heap.AREFS || RiEnt(pm, ri)->count == 0) return;
  uint8_t* b = RiAddr(pm, ri);
  MEntry* h = Blk(b);
  int64_t n = h->nelm;
  const uint8_t* d = h->data();
  switch (h->type) {
    // The data of these two types is already text, so it is copied as it stands, without quotes.
    case XVE:
    case XSE: put(out, reinterpret_cast<const char*>(d), size_t(n)); return;
    case XC:
    case XCL: {
      out.push_back('\'');
      for (int64_t k = 0; k < n; ++k) {
        uint32_t u = 0;
        uint8_t c;
        if (h->type == XC) {
          c = d[k];
        } else {
          memcpy(&u, d + 4 * k, 4);
          if (!C4ToC1Strict(u, &c)) {
            // The tag keeps the character apart from one-byte codes until the mode decides its
            // form: 0x4E2D is held as 0x80004E2D.
            out.push_back(kRaw | u);
            continue;
          }
        }
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
      }
      out.push_back('\'');
      return;
    }
    default: break;
  }
  // The precision belongs to the session, so it is put back after the loop. The text cases above
  // return before it is touched.
  uint8_t keep = pm->num->precision;
  GetPrintPrecision(*pm->num, 16);
  for (int64_t k = 0; k < n; ++k) {
    if (k) out.push_back(' ');
    switch (h->type) {
      case XB: out.push_back((d[k / 8] >> (7 - k % 8)) & 1 ? '1' : '0'); break;
      case XI: {
        int32_t v;
        memcpy(&v, d + 4 * k, 4);
        appendInt(out, v);
        break;
      }
      // A progression holds only its first element and step, so items are computed: start 3 and
      // step 2 give 11 for k = 4. The product is formed in 64 bits because k is.
      case XAPV: {
        int32_t st, inc;
        memcpy(&st, d, 4);
        memcpy(&inc, d + 4, 4);
        appendInt(out, int32_t(st + inc * k));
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
        // A zero imaginary part is left out: 3 and 0 give 3, while 3 and -2 give 3J¯2.
        if (im != 0) {
          out.push_back('J');
          appendReal(pm, out, im);
        }
        break;
      }
      default: break;
    }
  }
  pm->num->precision = keep;
}

// A function header: result, the function or operator form, then the locals.
void renderHeader(PMR* pm, const uint8_t* h, int32_t fnname, Units& out) {
  // Bit 1 is a result and bit 8 the operator form. Bit 4 is the left argument of a function but
  // the right operand of an operator; bit 2 is the left argument of an operator. With flags 6 and
  // names A B L, function F reads A F B;L. With flags 14 and names A F G B, operator OP reads A(F
  // OP G)B.
  uint8_t flags = Blk(const_cast<uint8_t*>(h))->rank;
  int32_t count = Blk(const_cast<uint8_t*>(h))->nelm;
  std::vector<int32_t> names(size_t(count > 0 ? count : 0));
  for (int32_t k = 0; k < count; ++k) names[size_t(k)] = TokenValue(h + 16 + 4 * k);
  size_t i = 0;
  // The names are stored in the order they are written, so the sequence of calls decides which
  // name lands where. Once they run out, a call writes nothing.
  auto next = [&](Units& o) {
    if (i < names.size()) appendName(pm, o, names[i++]);
  };
  if (flags & 1) {
    next(out);
    out.push_back(0xBD);
  }
  if (flags & 8) {
    if (flags & 2) next(out);
    out.push_back('(');
    next(out);
    out.push_back(' ');
    appendName(pm, out, fnname);
    if (flags & 4) {
      out.push_back(' ');
      next(out);
    }
    out.push_back(')');
    next(out);
  } else {
    if (flags & 4) {
      next(out);
      out.push_back(' ');
    }
    appendName(pm, out, fnname);
    if (flags & 6) {
      out.push_back(' ');
      next(out);
    }
  }
  while (i < names.size()) {
    out.push_back(';');
    next(out);
  }
}

// A token string; false on a token kind that no line holds.
bool renderTokens(PMR* pm, int32_t lineri, int32_t leftoff, int32_t rightoff, Units& out, StatementCarets& c) {
  const uint8_t* l = RiAddr(pm, lineri);
  int32_t end = 16 + Blk(const_cast<uint8_t*>(l))->nelm;
  bool nameLike = false;
  int32_t prevStart = 0;
  // Offsets count from the start of the block, header included, and the caret offsets use the same
  // scale.
  for (int32_t off = 14; off < end;) {
    uint16_t w = wordAt(l, off);
    // The low four bits give the kind; the rest is a code or subkind in the high byte, or a 12-bit
    // number or length.
    int kind = w & 15;
    int32_t size = (kind == TK_NAME || kind == TK_CONST) ? 8 : 2;
    // The upper twelve bits of a comment hold its whole size in bytes: 14 means ten characters
    // after the two-byte word, and two bytes more.
    if (kind == TK_COMMENT) size = 4 + ((w >> 4) - 4);
    // The parentheses the tokenizer put around ⎕ and ⍞ are not written.
    bool synthetic = (kind == TK_LPAREN && (w >> 8) == 0x0C) || (kind == TK_RPAREN && (w >> 8) == 0x0D);
    bool itemNameLike = kind == TK_NAME || kind == TK_SMALLINT || kind == TK_CONST || kind == TK_QUAD ||
                        (kind == TK_SYMBOL && (w >> 8) >= 65 && (w >> 8) <= 90);
    bool blank = nameLike && itemNameLike && !synthetic;
    // The pending blank is counted in, so a caret stands under the item and not under the blank
    // before it.
    int32_t here = int32_t(out.size()) + (blank ? 1 : 0);
    auto place = [&](int32_t& caret, int32_t at) {
      // A caret is placed once, -1 meaning not yet. An offset inside a token is noticed at the
      // next one and goes back to the start of the item written before: with a name at 20 and an
      // offset of 22, the token at 28 puts the caret under the name.
      if (caret == -1 && at >= 0 && off >= at) caret = off == at ? here : prevStart;
    };
    place(c.left, leftoff);
    place(c.right, rightoff);
    // Carets are placed before this skip, so one aimed at an unwritten parenthesis still gets a
    // position. nameLike is left alone, so items on either side are still kept apart.
    if (synthetic) {
      off += size;
      continue;
    }
    if (blank) out.push_back(' ');
    prevStart = int32_t(out.size());
    switch (kind) {
      case TK_STMT:
        if (off != 14) {
          out.push_back(c1Of("⋄"));
          nameLike = false;
        }
        break;
      case TK_SYMBOL: {
        int code = w >> 8;
        if (code >= 65 && code <= 90) {
          uint8_t nm[8];
          int n = SystemNameByCode(pm, code, nm);
          out.push_back(0x90);
          put(out, reinterpret_cast<char*>(nm), size_t(n));
          nameLike = true;
        } else {
          out.push_back(uint8_t(code));
          nameLike = false;
        }
        break;
      }
      case TK_NAME: {
        int32_t v = TokenValue(l + off + 2);
        int sub = w >> 8;
        if (sub == 2) out.push_back('T');
        if (sub == 3) out.push_back('S');
        if (sub >= 2) out.push_back(c1Of("∆"));
        if (v < 10) {
          uint8_t nm[8];
          int n = SystemNameByCode(pm, v, nm);
          out.push_back(0x90);
          put(out, reinterpret_cast<char*>(nm), size_t(n));
        } else {
          appendName(pm, out, v);
        }
        // A block's address holds only until the next heap allocation, so it is fetched again
        // after the name is written; off is relative and stays good.
        l = RiAddr(pm, lineri);
        nameLike = true;
        // Subkind 1 is written with a colon, which already separates it from what follows, so no
        // blank is needed.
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
        out.push_back((w >> 8) == 1 ? c1Of("⍞") : 0x90);
        nameLike = true;
        break;
      case TK_COMMENT: {
        int32_t n = (w >> 4) - 4;
        const char* t = reinterpret_cast<const char*>(l + off + 2);
        while (n > 0 && t[n - 1] == ' ') --n;
        put(out, t, size_t(n));
        break;
      }
      case 11:
      case 12:
      case 13: {
        char msg[64];
        int n = snprintf(msg, sizeof msg, "Checkws in SDPY: class %d is undefined\r", kind);
        HostWrite(pm, 9, reinterpret_cast<const uint8_t*>(msg), size_t(n));
        return false;
      }
      default:
        out.push_back(uint8_t(w >> 8));
        nameLike = false;
        break;
    }
    off += size;
  }
  if (c.left == -1 && leftoff >= end) c.left = int32_t(out.size());
  return true;
}

// The quoted form: an expression whose value is the plain text. Characters without a one-byte
// code go in (⎕UCS n ...) groups. Carets follow the characters they stood under.
Units quote(const Units& plain, bool header, StatementCarets& c) {
  Units q;
  q.push_back(' ');
  if (!header) q.push_back('(');
  q.push_back('\'');
  bool group = false, usedGroup = false;
  StatementCarets m;
  // The loop runs one step past the last character so that a caret standing just after the text is
  // carried over too.
  for (size_t k = 0; k <= plain.size(); ++k) {
    if (int32_t(k) == c.left) m.left = int32_t(q.size());
    if (int32_t(k) == c.right) m.right = int32_t(q.size());
    if (k == plain.size()) break;
    uint32_t u = plain[k];
    // Neighbouring characters without a code share one group. For a, character 20013, b the
    // statement becomes ('a',(⎕UCS 20013),'b') after the leading blank.
    if (u & kRaw) {
      if (!group) {
        put(q, "',(");
        q.push_back(0x90);
        put(q, "UCS");
        group = usedGroup = true;
      }
      put(q, " " + std::to_string(u & ~kRaw));
      continue;
    }
    if (group) {
      put(q, "),'");
      group = false;
    }
    q.push_back(u);
    if (u == '\'') q.push_back(u);
  }
  if (group) {
    put(q, "))");
  } else if (usedGroup) {
    put(q, "')");
  } else {
    // The parenthesis was written before it was known whether a group would come. Without one it
    // is removed, and carets beyond it move back by one: in A+1 a caret under the 1 goes from 5 to
    // 4.
    if (!header) q.erase(1, 1);
    if (m.left > 1 && !header) --m.left;
    if (m.right > 1 && !header) --m.right;
    q.push_back('\'');
  }
  c = m;
  return q;
}

}  // namespace

bool RenderStatement(PMR* pm, int32_t src, int mode, int32_t fnname, int32_t leftoff, int32_t rightoff,
                     StatementText* out) {
  *out = StatementText();
  // Nothing to render counts as success with empty text, not as failure.
  if (src <= 0 || src >= pm->heap.AREFS || RiEnt(pm, src)->count == 0) return true;
  const uint8_t* b = RiAddr(pm, src);
  bool header = Blk(const_cast<uint8_t*>(b))->type == XLOC;
  Units u;
  StatementCarets c;
  if (header) renderHeader(pm, b, fnname, u);
  else if (!renderTokens(pm, src, leftoff, rightoff, u, c)) return false;
  bool raw = false;
  for (char32_t x : u) raw |= (uint32_t(x) & kRaw) != 0;
  if (mode == TEXT_QUOTED) {
    u = quote(u, header, c);
  } else if (raw) {
    if (mode == TEXT_STRICT) return false;
    out->wide = mode == TEXT_WIDEN;
  }
  for (char32_t& x : u) {
    uint32_t v = x;
    // In wide output the one-byte codes are translated as well, so the text is Unicode throughout.
    if (out->wide) x = (v & kRaw) ? (v & ~kRaw) : C1ToUnicode(uint8_t(v));
    else if (v & kRaw) x = 0xF9;
  }
  // Text past the room ends in four periods (four blanks in four-byte output).
  size_t room = size_t(kStatementRoom / (out->wide ? 4 : 1));
  // The limit is in bytes, so wide text is cut at 98304 characters.
  if (u.size() > room) {
    u.resize(room);
    for (size_t k = room - 4; k < room; ++k) u[k] = out->wide ? U' ' : U'.';
  }
  out->text = std::move(u);
  out->carets = c;
  return true;
}

static std::string sdpy(PMR* pm, int32_t lineri, int32_t leftoff, int32_t rightoff, StatementCarets* carets) {
  StatementText t;
  std::string s;
  // On failure the text comes back empty and the carets keep their defaults, as RenderStatement
  // resets its output first.
  if (RenderStatement(pm, lineri, TEXT_PLAIN, 0, leftoff, rightoff, &t))
    for (char32_t x : t.text) s.push_back(char(uint8_t(x)));
  if (carets) *carets = t.carets;
  return s;
}

// The analyser reaches these through their slots (showcalls.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  // The slots are filled by a static initializer, so they are not to be called from other static
  // initializers, whose order across source files is not fixed.
  SDPY.fn = sdpy;
  ShowValue.fn = [](PMR* pm, int32_t ri) {
    pm->disp->dispmode = DM_RESULT;
    ShowResult(pm, ri);
  };
  return true;
}();

}  // namespace kalo
