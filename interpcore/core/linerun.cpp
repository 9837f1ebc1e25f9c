// PROVISIONAL line runner, session actions and result display: just enough for typed lines to
// run statement by statement until the line flow, the session services and the display of
// arrays replace them.
#include <cmath>
#include <cstdio>
#include <string>

#include "messages.h"
#include "names.h"
#include "objects.h"
#include "syntax.h"
#include "tokenizer.h"
#include "xstack.h"

namespace kalo {

namespace {

uint16_t tokenAt(PMR* pm, int32_t off) {
  uint8_t* l = RiAddr(pm, pm->lineri);
  return uint16_t(l[off] | l[off + 1] << 8);
}

void put(PMR* pm, const std::string& s) { HostWrite(pm, 1, reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// PROVISIONAL: simple scalars and vectors only.
void showValue(PMR* pm, int32_t ri) {
  uint8_t* b = RiAddr(pm, ri);
  MEntry* h = Blk(b);
  if (h->rank > 1 || h->type > XAPV) return;
  std::string out;
  for (int64_t k = 0; k < h->nelm; ++k) {
    if (h->type == XC) {
      out.push_back(char(h->data()[k]));
      continue;
    }
    if (k) out.push_back(' ');
    double v = 0;
    if (h->type == XMX) {
      double z[2];
      memcpy(z, h->data() + 16 * k, 16);
      v = z[0];
    } else if (h->type == XB) {
      v = (h->data()[k / 8] >> (7 - k % 8)) & 1;
    } else {
      FetchItem(pm, ri, k, XF, &v);
    }
    char buf[40];
    snprintf(buf, sizeof buf, "%.10g", v);
    for (char* p = buf; *p; ++p) {
      if (*p == '-') out.push_back(char(0xFD));
      else if (*p == 'e') out.push_back('E');
      else if (*p != '+') out.push_back(*p);
    }
  }
  out.push_back('\r');
  put(pm, out);
}

}  // namespace

bool NextStatement(PMR* pm, int32_t start) {
  if (pm->lineri <= 0) return false;
  uint8_t* l = RiAddr(pm, pm->lineri);
  int32_t lineEnd = 16 + Blk(l)->nelm;
  uint16_t w = tokenAt(pm, start);
  int32_t v = (w >> 4) & 0xFFF;
  int32_t end = v ? start + v : lineEnd;
  // A comment ends the last statement; the analyser starts left of it.
  for (int32_t off = start + 2; off < end;) {
    uint16_t t = tokenAt(pm, off);
    int k = t & 15;
    if (k == TK_COMMENT) {
      end = off;
      break;
    }
    off += (k == TK_NAME || k == TK_CONST) ? 8 : 2;
  }
  pm->stmtstart = start;
  pm->tokoff = end;
  memset(&pm->syn, 0, sizeof pm->syn);
  pm->syn.mode = 'V';
  pm->lastmark = 0;
  pm->execflags &= uint8_t(~XF_ASSIGNED);
  return true;
}

bool LineEnd(PMR* pm) {
  SyntaxState& s = pm->syn;
  if (s.right > 0 && CountedMark(s.right_mark) && pm->lastmark != 0xBD) {
    if (pm->lastvalue > 0) RiDrop(pm, pm->lastvalue);
    pm->lastvalue = s.right;
    s.right = 0;
    s.right_mark = 0;
    showValue(pm, pm->lastvalue);
  }
  ReleaseSyntaxState(pm, &s);
  int32_t start = pm->stmtstart;
  int32_t v = (tokenAt(pm, start) >> 4) & 0xFFF;
  if (v == 0) {
    RiDrop(pm, pm->lineri);
    pm->lineri = 0;
    return false;
  }
  return NextStatement(pm, start + v);
}

void ExecuteLine(PMR* pm) {
  if (!NextStatement(pm, 14)) return;
  while (pm->lineri > 0) SyntaxExecute(pm);
}

void AnalyserRecover(PMR* pm, int32_t top) {
  ReleaseSyntaxState(pm, &pm->syn);
  pm->syn.mode = 'V';
  if (pm->axisri > 0 && pm->axisri < pm->AREFS && RiEnt(pm, pm->axisri)->count > 0) RiDrop(pm, pm->axisri);
  pm->axisri = 0;
  pm->resultri = 0;
  UnwindStack(pm, top);
  pm->AST = RiAddr(pm, 1);
  if (pm->lineri > 0 && RiEnt(pm, pm->lineri)->count > 0) RiDrop(pm, pm->lineri);
  pm->lineri = 0;
}

void ExecuteText(PMR* pm, const uint8_t* text, int32_t len) {
  int32_t top = pm->stacktop;
  try {
    pm->tempmark = pm->ALM;
    int32_t r = Tokenize(pm, len, text, 0, 0);
    if (r == 0) SignalError(pm, MSG_DOMAIN, 0);
    if (pm->lineri > 0) RiDrop(pm, pm->lineri);
    pm->lineri = r;
    pm->tempmark = pm->ALM;
    ExecuteLine(pm);
  } catch (const AplSignal&) {
    AnalyserRecover(pm, top);
    throw;
  }
}

int SessionAction(PMR* pm, uint16_t token) {
  SyntaxState& s = pm->syn;
  if (s.state == 13 && !(token & 0x100)) {
    if (s.right > 0) showValue(pm, s.right);
    return 0;
  }
  SignalError(pm, MSG_NONCE, 0);  // input and ⍞ come with the session services
}

}  // namespace kalo
