// PROVISIONAL line runner and session actions: just enough for typed lines to run statement by
// statement until the line flow and the session services replace them.
#include <cmath>
#include <cstdio>
#include <string>

#include "arrayview.h"
#include "defcall.h"
#include "display.h"
#include "hostserv.h"
#include "messages.h"
#include "names.h"
#include "objects.h"
#include "stoptrace.h"
#include "syntax.h"
#include "tokenizer.h"
#include "xstack.h"

namespace kalo {

namespace {

uint16_t tokenAt(PMR* pm, int32_t off) {
  uint8_t* l = RiAddr(pm, pm->lineri);
  return uint16_t(l[off] | l[off + 1] << 8);
}

void showValue(PMR* pm, int32_t ri, uint8_t mode) {
  pm->dispmode = mode;
  ShowResult(pm, ri);
  pm->dispmode = DM_RESULT;
}

}  // namespace

bool NextStatement(PMR* pm, int32_t start) {
  if (pm->lineri <= 0) return false;
  uint8_t* l = RiAddr(pm, pm->lineri);
  int32_t lineEnd = 16 + Blk(l)->nelm;
  uint16_t w = tokenAt(pm, start);
  int32_t v = (w >> 4) & 0xFFF;
  int32_t end = v ? start + v : lineEnd;
  // A comment ends the last statement; the analyser starts left of it. The tokenizer puts a
  // comment only at the end of a line, with its length in its closing word (the line's last);
  // a string that does not agree with that is walked from the statement's start.
  uint16_t last = v ? 0 : tokenAt(pm, lineEnd - 2);
  int32_t from = lineEnd - (last >> 4);
  if ((last & 15) == TK_COMMENT && from >= start + 2 && (l[from] & 15) == TK_COMMENT) {
    end = from;
  } else if (!v && (last & 15) == TK_COMMENT) {
    for (int32_t off = start + 2; off < end;) {
      int k = l[off] & 15;
      if (k == TK_COMMENT) {
        end = off;
        break;
      }
      off += (k == TK_NAME || k == TK_CONST) ? 8 : 2;
    }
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
  if (ExecuteLineEnd(pm)) return true;
  bool branch = pm->lastmark == MK_BRANCH;
  uint8_t cls = OC_HELD | OC_MORE;
  // Only a traced line shows anything here: its mark is looked at before the frame is found.
  if ((pm->execflags & XF_DEFLINE) && pm->lineri > 0 && (Blk(RiAddr(pm, pm->lineri))->rank & LM_TRACE)) {
    uint8_t* fr = CurrentFrame(pm);
    cls = TraceStatementEnd(pm, branch && fr ? *W32(fr, kFrLineNo) + 1 : -1);
  }
  // A traced line shows an assigned value too, after its trace text.
  bool show = !branch && (pm->lastmark != MK_ASSIGN || cls == (OC_TRACEVALUE | OC_MORE));
  if (s.right > 0 && CountedMark(s.right_mark) && show) {
    if (pm->lastvalue > 0) RiDrop(pm, pm->lastvalue);
    pm->lastvalue = s.right;
    s.right = 0;
    s.right_mark = 0;
    pm->outclass = cls;
    showValue(pm, pm->lastvalue, DM_RESULT);
    PollInterrupt(pm);
    HostWrite(pm, OC_FLUSH, nullptr, 0);
  }
  pm->outclass = OC_HELD;
  ReleaseSyntaxState(pm, &s);
  int32_t start = pm->stmtstart;
  int32_t v = NextStatementDistance(pm);
  if (v == 0) {
    if (FunctionLineEnd(pm)) return true;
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
  ReleaseErrorQuarantine(pm);
  ReleaseSyntaxState(pm, &pm->syn);
  pm->syn.mode = 'V';
  if (pm->axisri > 0 && pm->axisri < pm->AREFS && RiEnt(pm, pm->axisri)->count > 0) RiDrop(pm, pm->axisri);
  pm->axisri = 0;
  pm->resultri = 0;
  // A suspended function stays on the stack with its error element.
  if (pm->errflags & ER_SUSPENDED) {
    pm->errflags &= uint8_t(~ER_SUSPENDED);
  } else {
    eres(pm, top);
    // Popping a frame or an operator's state hands its caller's state back to the analyser.
    ReleaseSyntaxState(pm, &pm->syn);
  }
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
    ReleaseErrorQuarantine(pm);   // after errors that a ⎕EA or ⎕EC caught
  } catch (const AplSignal&) {
    AnalyserRecover(pm, top);
    throw;
  }
}


}  // namespace kalo
