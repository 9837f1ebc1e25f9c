// Stop and trace controls. The marks live in the rank byte of each line's token string (which a
// token string never uses as a rank), so they travel with the function when it is saved.
#include "stoptrace.h"

#include <cmath>
#include <string>
#include <vector>

#include "../base/aplsignal.h"
#include "../base/sessioncalls.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/displaystate.h"
#include "../heap/arrayview.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/tokenizer.h"
#include "defcall.h"
#include "statement.h"
#include "syntax.h"
#include "xstack.h"
#include "livestate.h"

namespace kalo {

namespace {

constexpr int kXqEC = 6;

uint8_t* lineObject(PMR* pm, int32_t fn, int32_t n) { return RiAddr(pm, *W32(RiAddr(pm, fn), kFnLines + 4 * (n - 1))); }

std::string nameAndLabel(PMR* pm, uint8_t* frame, int32_t line) {
  uint8_t* f = RiAddr(pm, *W32(frame, kFrFn));
  uint8_t* e = pm->heap.AST + *W32(f, kFnName);
  std::string s(reinterpret_cast<char*>(EntryName(e)), EntryLength(e));
  s += LineLabel(line, 0);
  return s;
}

// Whole numbers within the fixed tolerance count; anything else names no line.
bool wholeLine(double d, int32_t count, int32_t* line) {
  double r = std::nearbyint(d);
  if (std::fabs(d - r) > 5e-15 * std::fabs(d) || r < 1 || r > count) return false;
  *line = int32_t(r);
  return true;
}

// No stop inside ⎕EC or while a function fixed without stops is active.
bool stopsBlocked(PMR* pm) {
  for (int32_t i = pm->heap.stacktop; i >= 1; --i) {
    uint8_t* e = RiAddr(pm, StackSlot(pm, i));
    if (Blk(e)->type == XXQ && (e[kXqKind] & 31) == kXqEC) return true;
    if (Blk(e)->type == XXFN && (Blk(RiAddr(pm, *W32(e, kFrFn)))->flag1 & FN_NO_STOP)) return true;
  }
  return false;
}

// The statement-start token of the statement that holds token offset `off`.
int32_t statementAt(PMR* pm, int32_t off) {
  uint8_t* l = RiAddr(pm, pm->an.lineri);
  int32_t end = 16 + Blk(l)->nelm, start = 14;
  for (int32_t p = 14; p < end && p <= off;) {
    int k = l[p] & 15;
    if (k == TK_STMT) start = p;
    if (k == TK_COMMENT) break;
    p += (k == TK_NAME || k == TK_CONST) ? 8 : 2;
  }
  return start;
}

}  // namespace

bool RetrySuspended(PMR* pm) {
  int32_t tokoff = *W32(TopElement(pm), kErTokoff);
  ReleaseSyntaxState(pm, pm->syn);
  eres(pm, pm->heap.stacktop - 1);
  if (pm->an.lineri <= 0) return false;
  // The suspended statement runs again: a function's line, or a line typed in immediate execution.
  if (CurrentFrame(pm)) pm->an.execflags |= XF_DEFLINE;
  else pm->an.execflags &= uint8_t(~XF_DEFLINE);
  NextStatement(pm, tokoff > 0 ? statementAt(pm, tokoff) : 14);
  return true;
}

int32_t FunctionLineMarks(PMR* pm, int32_t fn, uint8_t bit, int32_t value) {
  int32_t count = Blk(RiAddr(pm, fn))->nelm;
  if (value == 0) {
    std::vector<int32_t> lines;
    for (int32_t n = 1; n <= count; ++n)
      if (Blk(lineObject(pm, fn, n))->rank & bit) lines.push_back(n);
    uint8_t* z = AllocArray(pm, int64_t(lines.size()), 1, lines.empty() ? XB : XI);
    Blk(z)->dims()[0] = int32_t(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) *W32(Blk(z)->data(), int(4 * k)) = lines[k];
    return Owner(z);
  }
  uint8_t* v = RiAddr(pm, value);
  if (Blk(v)->rank > 1) SignalError(pm, MSG_RANK, 0);
  std::vector<int32_t> set;
  int64_t nelm = Blk(v)->nelm;
  uint8_t type = Blk(v)->type;
  for (int64_t k = 0; k < nelm; ++k) {
    int32_t item = value;
    int64_t at = k;
    if (type == XPTR) {
      item = *W32(Blk(RiAddr(pm, value))->data(), int(4 * k));
      uint8_t* b = RiAddr(pm, item);
      if (Blk(b)->rank != 0 || Blk(b)->nelm != 1) continue;
      at = 0;
    }
    uint8_t t = Blk(RiAddr(pm, item))->type;
    if (t != XB && t != XI && t != XF && t != XAPV) continue;
    int32_t n;
    if (wholeLine(NumberAt(pm, item, at), count, &n)) set.push_back(n);
  }
  for (int32_t n = 1; n <= count; ++n) Blk(lineObject(pm, fn, n))->rank &= uint8_t(~bit);
  for (int32_t n : set) Blk(lineObject(pm, fn, n))->rank |= bit;
  return 0;
}

void StartFunctionLine(PMR* pm, int32_t n, int32_t prev) {
  bool resumed = pm->an.execflags & XF_IMMBRANCH;
  pm->an.execflags &= uint8_t(~XF_IMMBRANCH);
  PerTerm* pt = pm->pt;
  // A loop of branches calls no primitive: line starts are where an interrupt reaches it.
  if (pt && prev > 0 && (pt->flags & SF_INTERRUPT)) {
    pt->flags &= uint8_t(~SF_ATTENTION);
    ReleaseSyntaxState(pm, pm->syn);
    pm->syn->mode = 'V';
    pm->an.tokoff = 0;
    SignalInterrupt(pm);
  }
  bool attention = pt && (pt->flags & SF_ATTENTION);
  bool stopMark = Blk(RiAddr(pm, pm->an.lineri))->rank & LM_STOP;
  if (!resumed && (attention || stopMark) && !stopsBlocked(pm)) {
    if (pt) pt->flags &= uint8_t(~SF_ATTENTION);
    ReleaseSyntaxState(pm, pm->syn);
    pm->syn->mode = 'V';
    pm->an.tokoff = 0;
    std::string text = nameAndLabel(pm, TopElement(pm), n) + "\r";
    uint8_t keep = pm->disp->outclass;
    pm->disp->outclass = OC_TRACE;
    PutLineFolded(pm, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    pm->disp->outclass = keep;
    SuspendFunction(pm, attention ? 0 : 1);
  }
  NextStatement(pm, 14);
}

uint8_t TraceStatementEnd(PMR* pm, int32_t target) {
  // The line's own mark first: it is what almost every statement end finds clear.
  if (pm->an.lineri <= 0 || !(Blk(RiAddr(pm, pm->an.lineri))->rank & LM_TRACE)) return OC_HELD | OC_MORE;
  uint8_t* fr = CurrentFrame(pm);
  if (!fr || !(pm->an.execflags & XF_DEFLINE)) return OC_HELD | OC_MORE;
  int32_t c = *W32(fr, kFrLineNo);
  std::string text = nameAndLabel(pm, fr, c);
  if (target >= 0) {
    text += char(0xB8);
    text += std::to_string(target);
    text += '\r';
    PollInterrupt(pm);
    pm->disp->outclass = OC_TRACE;
    PutLine(pm, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    HostWrite(pm, OC_FLUSH, nullptr, 0);
    return OC_HELD | OC_MORE;
  }
  pm->disp->outclass = OC_TRACE | OC_MORE;
  PutLine(pm, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return OC_TRACEVALUE | OC_MORE;
}

}  // namespace kalo
