// Error signalling and the state indicator. An error never returns: SignalError records the
// event for ⎕ET and ⎕EM, searches the stack for a ⎕EA or ⎕EC that catches it, and otherwise
// shows the message and the failing line with its carets and leaves the defined function it
// happened in suspended (an XERR above its frame), then leaves by AplSignal to the session loop.
#include <algorithm>
#include <cfenv>
#include <string>
#include <vector>

#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/sessioncalls.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/sysvarcache.h"
#include "../base/sessionstate.h"
#include "../base/errorstate.h"
#include "../base/syntaxmap.h"
#include "showcalls.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../heap/scratch.h"
#include "../names/nssvc.h"
#include "../names/symtab.h"
#include "defcall.h"
#include "dispatch.h"
#include "quadio.h"
#include "resume.h"
#include "sisvc.h"
#include "xstack.h"
#include "livestate.h"

namespace kalo {

namespace {

thread_local const char* tlDiagnostic = nullptr;  // text of the SYSTEM ERROR being signalled
thread_local bool tlDumpGuard = false;            // the damaged-state dump is running

void writeText(PMR* pm, int cls, std::string text) {
  text.push_back('\r');
  HostWrite(pm, cls, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A reference that names a live block inside the heap (the state may be damaged).
bool liveRef(PMR* pm, int32_t r) {
  if (!pm->heap.AREF || r <= 0 || r >= pm->heap.AREFS) return false;
  RiEntry* e = RiEnt(pm, r);
  return e->count != 0 && e->off > 0 && pm->heap.AM + e->off < pm->heap.ALM;
}

std::string dumpSlot(PMR* pm, int32_t r) {
  static const char kLetters[] = "BIEZCKJG";
  if (!liveRef(pm, r)) return std::string(9, ' ');
  MEntry* h = Blk(RiAddr(pm, r));
  char t = h->type < 8 ? kLetters[h->type] : '?';
  char buf[32];
  if (h->nelm >= 1000) snprintf(buf, sizeof buf, " %c %02i BIG", t, int(h->rank));
  else snprintf(buf, sizeof buf, " %c %02i %03i", t, int(h->rank), int(h->nelm));
  return buf;
}

std::string dumpMark(int32_t w, uint8_t m) {
  std::string s(9, ' ');
  if (w == 0 && m) s[8] = char(m);
  return s;
}

std::string caretLine(int32_t left, int32_t right);

// The analyser's slots and the line that was running when the state was found damaged.
void systemErrorDump(PMR* pm) {
  const SyntaxState& s = *pm->syn;
  char buf[80];
  snprintf(buf, sizeof buf, "ser = %08X %08X %08X %08X %08X", unsigned(s.left), unsigned(s.lop), unsigned(s.op),
           unsigned(s.fn), unsigned(s.right));
  writeText(pm, 9, buf);
  writeText(pm, 9,
            std::string(5, ' ') + dumpSlot(pm, s.left) + dumpMark(s.lop, s.lop_mark) + dumpMark(s.op, s.op_mark) +
                dumpMark(s.fn, s.fn_mark) + dumpSlot(pm, s.right));
  if (!liveRef(pm, pm->an.lineri) || Blk(RiAddr(pm, pm->an.lineri))->type != XCDS) return;
  StatementCarets c;
  std::string text = SDPY(pm, pm->an.lineri, pm->an.tokoff, ShownCallPos(pm) > 0 ? ShownCallPos(pm) : -1, &c);
  writeText(pm, 8, text);
  if (c.left >= 0) writeText(pm, 8, caretLine(c.left, c.right));
}

// SYSTEM ERROR and WS INVALID: the message, the dump, and a jump to the recovery point, which
// makes the workspace clear. A fault inside the dump skips it; it never faults twice.
[[noreturn]] void damaged(PMR* pm, int n) {
  const char* diag = tlDiagnostic;
  tlDiagnostic = nullptr;
  PutErrorLine(pm, 8, n, 0);
  if (!tlDumpGuard && pm->heap.AM) {
    tlDumpGuard = true;
    // A fault inside the dump comes back here as a SYSTEM ERROR that skips the dump.
    try {
      RunGuarded(pm, [&] {
        if (n == MSG_SYSTEM_ERROR) {
          if (diag && *diag) writeText(pm, 13, diag);
          systemErrorDump(pm);
        }
        NamespaceCloseAll(pm);
      });
    } catch (...) {
    }
    tlDumpGuard = false;
  }
  AplSignal sig{Unwind::kError, n, 0};
  sig.shown = true;
  sig.reset = true;
  throw sig;
}

void eventType(PMR* pm, int n, int d, bool es) {
  int32_t c = 0, s = 0;
  if (es || n >= 98 || n == 2 || n >= 14) {
    c = pm->err->eset[0];
    s = pm->err->eset[1];
  } else if (n == 1 || n == 3) {
    c = 1, s = n;
  } else if (n == 4) {
    c = 1, s = d;
  } else if (n == 5 || n == 6) {
    c = n - 3, s = d;
  } else if (n == 7) {
    c = 4, s = d / 28 - 11;
  } else if (n >= 8 && n <= 13) {
    c = 5, s = n - 7;
  }
  pm->err->et[0] = c;
  pm->err->et[1] = s;
}

std::string esText(PMR* pm) { return pm->err->esri > 0 ? OneByteText(pm, pm->err->esri) : std::string(); }

std::string caretLine(int32_t left, int32_t right) {
  std::string s;
  if (left < 0) return s;
  s.assign(size_t(left), ' ');
  s.push_back('^');
  if (right > left) {
    s.append(size_t(right - left - 1), ' ');
    s.push_back('^');
  }
  return s;
}

// The current line with its prefix, and its caret line.
void showCurrentLine(PMR* pm, int32_t leftoff, int32_t callpos, std::vector<std::string>& out) {
  uint8_t* fr = nullptr;
  for (int32_t i = pm->heap.stacktop; i >= 1 && (pm->an.execflags & XF_DEFLINE); --i) {
    uint8_t* e = RiAddr(pm, StackSlot(pm, i));
    if (Blk(e)->type == XSYN || Blk(e)->type == XSPC || Blk(e)->type == XHDR) continue;
    if (Blk(e)->type == XXFN) fr = e;
    break;
  }
  std::string prefix = fr ? FunctionLinePrefix(pm, fr) : std::string(6, ' ');
  StatementCarets c;
  std::string text = SDPY(pm, pm->an.lineri, leftoff, callpos > 0 ? callpos : -1, &c);
  out.push_back(prefix + text);
  int32_t p = int32_t(prefix.size());
  out.push_back(caretLine(c.left < 0 ? -1 : c.left + p, c.right < 0 ? -1 : c.right + p));
}

// A statement and its caret line as the session shows them: folded at the print width, with
// continuation rows from column 1; a caret that falls left of the first one after folding goes
// on a new caret row.
void appendFolded(PMR* pm, const std::vector<std::string>& shown, std::vector<std::string>& lines) {
  if (shown.size() < 2) return;
  size_t w = size_t(pm->sv->pw > 0 ? pm->sv->pw : 79);
  const std::string& text = shown[0];
  for (size_t at = 0; at == 0 || at < text.size(); at += w) lines.push_back(text.substr(at, w));
  const std::string& car = shown[1];
  size_t left = car.find('^');
  if (left == std::string::npos) {
    lines.push_back(std::string());
    return;
  }
  size_t right = car.find('^', left + 1);
  size_t g = left % w;
  std::string row(g, ' ');
  row.push_back('^');
  if (right != std::string::npos && right % w != g) {
    size_t h = right % w;
    if (h > g) {
      row.append(h - g - 1, ' ');
    } else {
      lines.push_back(row);
      row.assign(h, ' ');
    }
    row.push_back('^');
  }
  lines.push_back(row);
}

void setEm(PMR* pm, const std::vector<std::string>& rows, bool quiet) {
  if (pm->err->emri > 0) RiDrop(pm, pm->err->emri);
  pm->err->emri = 0;
  size_t w = 0;
  for (const std::string& r : rows) w = std::max(w, r.size());
  // Under ⎕EA or ⎕EC an event without room has no ⎕EM: the error must still reach its handler.
  bool q = pm->heap.quietalloc;
  pm->heap.quietalloc = quiet;
  uint8_t* m = AllocArray(pm, int64_t(w) * 3, 2, XC);
  pm->heap.quietalloc = q;
  if (!m) return;
  Blk(m)->dims()[0] = 3;
  Blk(m)->dims()[1] = int32_t(w);
  memset(Blk(m)->data(), ' ', w * 3);
  for (size_t k = 0; k < 3 && k < rows.size(); ++k) std::copy_n(rows[k].data(), rows[k].size(), Blk(m)->data() + k * w);
  pm->err->emri = Owner(m);
}

void writeLines(PMR* pm, const std::vector<std::string>& lines) {
  for (std::string l : lines) {
    l.push_back('\r');
    HostWrite(pm, 8, reinterpret_cast<const uint8_t*>(l.data()), l.size());
  }
}

// Stores the event just recorded (pm->err->et, and ⎕EM unless `withEm` is false) in the element that
// keeps ⎕ET and ⎕EM for the current level.
void recordEvent(PMR* pm, bool withEm) {
  uint8_t* k = FindErrorContext(pm);
  if (!k) return;
  SetElementEvent(pm, k, pm->err->et[0], pm->err->et[1], withEm ? pm->err->emri : 0);
}

// Releases through fn. Inside an operator's loop the indexes it frees stay out of use until the
// recovery point: the loop's C++ frames may still hold them and drop them as they unwind, which
// must not reach whatever the error handling allocates meanwhile. Elsewhere they are reused at
// once (a recursion that ran out of room needs them for its suspension).
template <class F>
void releasing(PMR* pm, F&& fn) {
  int32_t head = pm->heap.AREFP;
  fn();
  if (InOperatorLoop()) QuarantineFreedIndexes(pm, head);
}

// An error n, or with `stop` the suspension of the function on top (no message, n is 0).
[[noreturn]] void report(PMR* pm, bool stop, int n, int d, bool es) {
  int32_t freedFrom = pm->heap.AREFP;
  // Cut what the failed statement had suspended; under ⎕ES also the function that called it.
  int32_t a = pm->heap.stacktop, catchAt = 0;
  bool cutCaller = es, quadInput = false;
  for (int32_t i = pm->heap.stacktop; i >= 1; --i) {
    uint8_t* e = RiAddr(pm, StackSlot(pm, i));
    uint8_t t = Blk(e)->type;
    if (t == XERR) break;
    if (t == XXFN) {
      uint8_t form = Blk(RiAddr(pm, *W32(e, kFrFn)))->flag1;
      // Errors inside an associated function's frame are reported as DOMAIN ERROR.
      if ((form & FN_ASSOCIATED) && !es && n >= 5 && n <= 13) n = MSG_DOMAIN;
      // A function that may not be suspended goes, with all it called; its caller shows the error.
      if (form & FN_NO_SUSPEND) {
        a = i - 1;
        continue;
      }
      if (cutCaller && i == a) a = i - 1;
      cutCaller = false;
      continue;
    }
    if (t == XXQ) {
      uint8_t k = e[kXqKind];
      if (k == 2 || k == 6) {
        catchAt = i;
        break;
      }
      // An error in the answer to ⎕: is shown, and ⎕: asks again.
      if (k == kXqQuadInput) {
        quadInput = i == a;
        break;
      }
      continue;
    }
    if (i == a) a = i - 1;
  }
  eres(pm, a);
  if (InOperatorLoop()) QuarantineFreedIndexes(pm, freedFrom);
  if (n != pm->err->errnum) {
    pm->err->errnum = n;
    eventType(pm, n, d, es);
  }
  std::vector<std::string> lines;
  std::vector<std::string> shown;
  if (stop) {
    // No message and no ⎕EM; the line flow has written the function's name and line.
    if (pm->err->emri > 0) RiDrop(pm, pm->err->emri);
    pm->err->emri = 0;
  } else {
    std::string msg = n < 98 ? ErrorMessageText(pm, n, d) : n == 98 ? esText(pm) : std::string();
    if (n != 99) lines.push_back(msg);
    showCurrentLine(pm, pm->an.tokoff, ShownCallPos(pm), shown);
    std::vector<std::string> em{msg, shown[0], shown[1]};
    setEm(pm, em, true);
  }
  if (catchAt) {
    // The ⎕EA or ⎕EC takes the event over as the pending event and current ⎕EM, with the state
    // indicator of the functions between it and the error under the message.
    if (!stop) {
      int32_t em = AppendStateIndicator(pm, catchAt, pm->err->emri);
      pm->err->emri = em;
    }
    releasing(pm, [&] {
      ReleaseSyntaxState(pm, pm->syn);
      eres(pm, catchAt);
    });
    recordEvent(pm, !stop);
    pm->err->eset[0] = pm->err->et[0];
    pm->err->eset[1] = pm->err->et[1];
    // What the handling made (⎕EM, the alternate's line) is held, not a temporary of the failed
    // step: an error in the alternate's set-up (no room for its line) or right after it (an
    // alternate without a value) must not release it again.
    pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
    ResumeSignal sig{{stop ? Unwind::kPrompt : Unwind::kError, n, d}, RunAlternate(pm)};
    pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
    throw sig;
  }
  appendFolded(pm, shown, lines);
  if (quadInput) {
    for (std::string& l : lines)
      while (!l.empty() && l.back() == ' ') l.pop_back();
    releasing(pm, [&] { eres(pm, pm->heap.stacktop - 1); });
    writeLines(pm, lines);
    ResumeSignal sig{{stop ? Unwind::kPrompt : Unwind::kError, n, d}, RE_QUAD_INPUT};
    sig.shown = true;
    throw sig;
  }
  // An execute line is shown with the line that executed it.
  for (uint8_t* e = TopElement(pm); e && Blk(e)->type == XXQ; e = TopElement(pm)) {
    releasing(pm, [&] { eres(pm, pm->heap.stacktop - 1); });
    shown.clear();
    showCurrentLine(pm, pm->an.tokoff, ShownCallPos(pm), shown);
    appendFolded(pm, shown, lines);
  }
  // Work elements of the statement that ran the execute go with it.
  for (uint8_t* e = TopElement(pm); e && (Blk(e)->type == XSYN || Blk(e)->type == XSPC || Blk(e)->type == XHDR);
       e = TopElement(pm))
    releasing(pm, [&] { eres(pm, pm->heap.stacktop - 1); });
  for (std::string& l : lines)
    while (!l.empty() && l.back() == ' ') l.pop_back();
  writeLines(pm, lines);
  // Every error with a failing line is suspended, in immediate execution too: the error element
  // keeps the line, and the level's keeping element holds ⎕ET and ⎕EM until it is cleared.
  {
    int32_t tokoff = pm->an.tokoff;
    int32_t callpos = ShownCallPos(pm);
    releasing(pm, [&] { ReleaseSyntaxState(pm, pm->syn); });
    SyntaxState empty{};
    empty.mode = 'V';
    empty.call_pos = callpos;  // the second caret of the state-indicator listings
    uint8_t* e;
    // Without room for the error element the most recent levels are given up, one at a time;
    // with nothing left the error is shown without a suspension.
    while (!(e = PushErr(pm, empty))) {
      PutErrorLine(pm, 8, 19, 0);
      if (pm->heap.stacktop == 0) break;
      releasing(pm, [&] {
        eres(pm, pm->heap.stacktop - 1);
        ReleaseSyntaxState(pm, pm->syn);
      });
      tokoff = pm->an.tokoff;
      empty.call_pos = 0;
    }
    if (e) {
      if (pm->heap.stacktop == 1 || Blk(RiAddr(pm, StackSlot(pm, pm->heap.stacktop - 1)))->type == XERR)
        Blk(e)->flag1 = 0x80;
      *W32(e, kErTokoff) = tokoff;
      *W32(e, kErLine) = pm->an.lineri;
      pm->an.lineri = 0;
      pm->err->errflags |= ER_SUSPENDED;
      recordEvent(pm, !stop);
    } else if (pm->an.lineri > 0) {
      RiDrop(pm, pm->an.lineri);
      pm->an.lineri = 0;
    }
    pm->an.execflags &= uint8_t(~XF_DEFLINE);
  }
  // A suspended function brings the prompt back as after a line.
  AplSignal sig{stop ? Unwind::kPrompt : Unwind::kError, n, d};
  sig.shown = true;
  throw sig;
}

// WS FULL with no line to show (the line could not even be read in) while a suspension holds
// the room: the message, then the most recent level of the state indicator goes with SI WARNING,
// so that each further error gives room back instead of failing the same way again.
[[noreturn]] void shortenForRoom(PMR* pm, int n, int d) {
  PutErrorLine(pm, 8, n, d);
  PutErrorLine(pm, 8, 19, 0);
  int32_t below = pm->heap.stacktop - 1;
  while (below >= 1 && Blk(RiAddr(pm, StackSlot(pm, below)))->type != XERR) --below;
  ReleaseSyntaxState(pm, pm->syn);
  eres(pm, below);
  ReleaseSyntaxState(pm, pm->syn);
  pm->an.execflags &= uint8_t(~XF_DEFLINE);
  AplSignal sig{Unwind::kError, n, d};
  sig.shown = true;
  throw sig;
}

bool suspensionOnTop(PMR* pm) {
  return pm->heap.stacktop > 0 && Blk(RiAddr(pm, StackSlot(pm, pm->heap.stacktop)))->type == XERR;
}

}  // namespace

// Records an error msg, or with `stop` a suspension (msg 0), releases the failed work and throws.
[[noreturn]] static void raiseEvent(PMR* pm, bool stop, int msg, int detail) {
  pm->err->errnum = msg;
  pm->err->errdetail = detail;
  feclearexcept(FE_ALL_EXCEPT);
  bool es = pm->err->errflags & ER_ES;
  pm->err->errflags &= uint8_t(~ER_ES);
  // A SYSTEM ERROR a program signals with ⎕ES is an event of its own like any other: nothing is
  // damaged, so the workspace is not cleared and ⎕EA and ⎕EC catch it.
  bool damage = msg == MSG_SYSTEM_ERROR && !es;
  if (!damage && pm->heap.AM) {
    if (!(pm->err->errflags & ER_HANDLING)) ReleaseErrorQuarantine(pm);
    try {
      int32_t head = pm->heap.AREFP;
      ReleaseTemporaries(pm);
      QuarantineFreedIndexes(pm, head);
    } catch (const AplSignal&) {
      stop = false;
      msg = MSG_SYSTEM_ERROR;
      pm->err->errnum = msg;
      damage = true;
    }
  }
  // An interrupt acted on: the pending mark goes, and so do the lines queued as input.
  if (msg == MSG_INTERRUPT && !es && pm->pt) {
    pm->pt->flags &= uint8_t(~SF_INTERRUPT);
    std::string dropped;
    while (TakeStackedLine(pm, dropped)) {
    }
  }
  // The interrupt that a terminating signal raised only stops the work: the session, seeing the
  // end flag, then ends, and nothing of the error is shown.
  if (msg == MSG_INTERRUPT && pm->pt && (pm->pt->endflags & EF_END) && pm->sess->exitsignal) pm->pt->flags |= SF_QUIET;
  if (msg <= 13 || msg >= 98) eventType(pm, msg, detail, es);
  if (damage || msg == 27) damaged(pm, msg);
  // A NONCE ERROR is a function's error like any other: caught by ⎕EA and ⎕EC, or suspended.
  bool plain = (pm->err->errflags & ER_HANDLING) || (msg >= 14 && msg < 98 && msg != MSG_NONCE) || pm->an.lineri <= 0 ||
               !pm->heap.AM;
  if (plain) {
    if (msg == MSG_WS_FULL && pm->heap.AM && pm->an.lineri <= 0 && !(pm->err->errflags & ER_HANDLING) &&
        suspensionOnTop(pm))
      shortenForRoom(pm, msg, detail);
    throw AplSignal{stop ? Unwind::kPrompt : Unwind::kError, msg, detail};
  }
  pm->err->errflags |= ER_HANDLING;
  try {
    report(pm, stop, msg, detail, es);
  } catch (...) {
    pm->err->errflags &= uint8_t(~ER_HANDLING);
    throw;
  }
}

[[noreturn]] static void raiseError(PMR* pm, int msg, int detail) { raiseEvent(pm, false, msg, detail); }
[[noreturn]] static void raiseSuspension(PMR* pm, int detail) { raiseEvent(pm, true, 0, detail); }

void SignalSystemError(PMR* pm, const char* text) {
  tlDiagnostic = text;
  SignalError(pm, MSG_SYSTEM_ERROR, 0);
}

void ResetAfterSystemError(PMR* pm) {
  tlDumpGuard = false;
  ForgetScratch();
  ForgetHeapReferences(pm);
  if (pm->heap.AM) ResetState(pm, 1);
}

void ForgetHeapReferences(PMR* pm) {
  ++pm->heap.linesfreed;
  ReleaseErrorQuarantine(pm, false);
  pm->an.lineri = 0;
  memset(pm->syn, 0, sizeof *pm->syn);
  pm->syn->mode = 'V';
  pm->an.lastvalue = pm->err->emri = pm->err->esri = 0;
  pm->err->et[0] = pm->err->et[1] = pm->err->eset[0] = pm->err->eset[1] = 0;
  pm->err->errflags = pm->an.execflags = 0;
  pm->heap.keptri = pm->an.calledfn = 0;
  ForgetHeldAxes(pm);
  pm->heap.pending = nullptr;
  for (int32_t& t : pm->heap.temps) t = 0;
}

namespace {

// The 0x80 mark: a function or execute element pushed outside a defined-function line, or an
// error element at the bottom of the stack or directly on another.
bool levelMark(uint8_t* e) {
  switch (Blk(e)->type) {
    case XERR: return Blk(e)->flag1 & 0x80;
    case XXFN: return e[kFrFlags] & 0x80;
    case XXQ: return e[kXqFlags] & 0x80;
    default: return false;
  }
}

}  // namespace

// The context is the topmost element that qualifies (an ⎕EC or ⎕ input element, or one that opens
// a level), else the lowest error element. Whether an element qualifies depends on it and the
// elements below it only, so the answer for each prefix of the stack is kept: entry k holds, for
// elements 1..k, the topmost qualifying position and the lowest error position (0: none). A call
// then reads only the elements pushed since the last one; recursion through ⎕EA stays linear.
struct ContextMemo {
  std::vector<int32_t> found, lowest;
};

static void freeContextMemo(PMR* pm) {
  delete pm->err->ctxmemo;
  pm->err->ctxmemo = nullptr;
  pm->err->ctxknown = 0;
}

uint8_t* FindErrorContext(PMR* pm) {
  auto at = [&](int32_t i) { return RiAddr(pm, StackSlot(pm, i)); };
  int32_t top = pm->heap.stacktop;
  if (top <= 0) return nullptr;
  if (!pm->err->ctxmemo) {
    pm->err->ctxmemo = new ContextMemo;
    pm->err->ctxknown = 0;
  }
  ContextMemo& m = *pm->err->ctxmemo;
  if (m.found.size() < size_t(top) + 1) {
    m.found.resize(size_t(top) + 1, 0);
    m.lowest.resize(size_t(top) + 1, 0);
  }
  for (int32_t k = std::min(pm->err->ctxknown, top) + 1; k <= top; ++k) {
    uint8_t* e = at(k);
    uint8_t t = Blk(e)->type;
    bool qualifies = t == XXQ && ((e[kXqKind] & 7) == kXqQuadInput || (e[kXqKind] & 7) == 6);
    if (!qualifies && levelMark(e)) {
      int32_t j = k - 1;
      while (j >= 1 && Blk(at(j))->type != XERR && Blk(at(j))->type != XXFN && Blk(at(j))->type != XXQ) --j;
      qualifies = j == 0 || Blk(at(j))->type == XERR;
    }
    m.found[size_t(k)] = qualifies ? k : m.found[size_t(k - 1)];
    m.lowest[size_t(k)] = m.lowest[size_t(k - 1)] ? m.lowest[size_t(k - 1)] : t == XERR ? k : 0;
  }
  // The top element may still be given its kind and marks by the code that pushed it.
  pm->err->ctxknown = top - 1;
  int32_t r = m.found[size_t(top)] ? m.found[size_t(top)] : m.lowest[size_t(top)];
  return r ? at(r) : nullptr;
}

void SetElementEvent(PMR* pm, uint8_t* e, int32_t c, int32_t s, int32_t em) {
  int at = EventAt(e);
  int32_t old = *W32(e, at + kEvEmAt);
  // The new ⎕EM is taken before the old one goes: they may be the same matrix.
  if (em > 0) RiTake(pm, em, nullptr);
  *W32(e, at + kEvEmAt) = em > 0 ? em : 0;
  *W32(e, at + kEvClassAt) = c;
  *W32(e, at + kEvSubclassAt) = s;
  if (old > 0) RiDrop(pm, old);
}

int32_t AppendStateIndicator(PMR* pm, int32_t level, int32_t em) {
  if (pm->heap.stacktop <= level || em <= 0) return em;
  int32_t si = StateIndicatorText(pm, -1, level, 0, 8);
  if (si <= 0) return em;
  uint8_t* a = RiAddr(pm, em);
  uint8_t* b = RiAddr(pm, si);
  int32_t ra = Blk(a)->dims()[0], wa = Blk(a)->dims()[1], rb = Blk(b)->dims()[0], wb = Blk(b)->dims()[1];
  bool wide = Blk(a)->type == XCL || Blk(b)->type == XCL;
  int32_t w = std::max(wa, wb), rows = ra + rb;
  uint8_t* z = nullptr;
  if (int64_t(rows) * w <= INT32_MAX) {
    bool q = pm->heap.quietalloc;
    pm->heap.quietalloc = true;
    z = AllocArray(pm, int64_t(rows) * w, 2, wide ? XCL : XC);
    pm->heap.quietalloc = q;
  }
  if (!z) {
    RiDrop(pm, si);
    return em;
  }
  Blk(z)->dims()[0] = rows;
  Blk(z)->dims()[1] = w;
  a = RiAddr(pm, em);
  b = RiAddr(pm, si);
  // Rows of both, blank-padded to the wider width, in the wider character type.
  auto copyRows = [&](uint8_t* src, int32_t r0, int32_t nr, int32_t sw) {
    bool swide = Blk(src)->type == XCL;
    for (int32_t r = 0; r < nr; ++r)
      for (int32_t k = 0; k < w; ++k) {
        int64_t from = int64_t(r) * sw + k, at = int64_t(r0 + r) * w + k;
        if (!wide) {
          Blk(z)->data()[at] = k < sw ? Blk(src)->data()[from] : ' ';
          continue;
        }
        uint32_t ch = ' ';
        if (k < sw) {
          if (swide) memcpy(&ch, Blk(src)->data() + 4 * from, 4);
          else ch = C1ToUnicode(Blk(src)->data()[from]);
        }
        memcpy(Blk(z)->data() + 4 * at, &ch, 4);
      }
  };
  copyRows(a, 0, ra, wa);
  copyRows(b, ra, rb, wb);
  int32_t r = Owner(z);
  RiDrop(pm, si);
  RiDrop(pm, em);
  return r;
}

void FoldStatement(PMR* pm, const std::string& text, int32_t left, int32_t right, std::vector<std::string>& lines) {
  appendFolded(pm, {text, caretLine(left, right)}, lines);
}

static int32_t quadETValue(PMR* pm) {
  uint8_t* k = FindErrorContext(pm);
  int32_t c = 0, s = 0;
  if (k) {
    c = *W32(k, EventAt(k) + kEvClassAt);
    s = *W32(k, EventAt(k) + kEvSubclassAt);
  }
  uint8_t* b = AllocArray(pm, 2, 1, XI);
  int32_t* et = reinterpret_cast<int32_t*>(Blk(b)->data());
  et[0] = c;
  et[1] = s;
  return Owner(b);
}

static int32_t quadEMValue(PMR* pm) {
  uint8_t* k = FindErrorContext(pm);
  int32_t em = k ? *W32(k, EventAt(k) + kEvEmAt) : 0;
  if (em > 0) {
    RiTake(pm, em, nullptr);
    return em;
  }
  uint8_t* b = AllocArray(pm, 0, 2, XC);
  Blk(b)->dims()[0] = 3;
  Blk(b)->dims()[1] = 0;
  return Owner(b);
}

// ⎕ES R and L ⎕ES R: signals an event of the program's own.
PrimResult QuadES(PMR* pm, const PrimCall& call) {
  if (pm->err->esri > 0) RiDrop(pm, pm->err->esri);
  pm->err->esri = 0;
  uint8_t* r = RiAddr(pm, call.right);
  auto noEvent = [] { return PrimNoValue(); };
  if (Blk(r)->nelm == 0) {
    if (Blk(r)->rank > 1) SignalError(pm, MSG_RANK, 0);
    return noEvent();
  }
  int n, d = 0;
  int32_t text = 0, c = 0, sub = 1;
  if (Blk(r)->type == XC || Blk(r)->type == XCL) {
    if (call.valence == 2) SignalError(pm, MSG_DOMAIN, 0);
    if (Blk(r)->rank > 1) SignalError(pm, MSG_RANK, 0);
    text = call.right;
    n = 98;
  } else {
    if (Blk(r)->rank != 1) SignalError(pm, MSG_RANK, 0);
    if (Blk(r)->nelm != 2) SignalError(pm, MSG_LENGTH, 0);
    if (Blk(r)->type > XAPV) SignalError(pm, MSG_DOMAIN, 0);
    double v[2];
    for (int k = 0; k < 2; ++k) v[k] = NumberAt(pm, call.right, k);
    for (double x : v)
      if (x != double(int64_t(x)) || x > 32767 || x < -32767) SignalError(pm, MSG_DOMAIN, 0);
    c = int32_t(v[0]);
    sub = int32_t(v[1]);
    if (call.valence == 2) {
      uint8_t* l = RiAddr(pm, call.left);
      if (Blk(l)->nelm && Blk(l)->type != XC && Blk(l)->type != XCL) SignalError(pm, MSG_DOMAIN, 0);
      if (Blk(l)->rank > 1) SignalError(pm, MSG_RANK, 0);
    }
    if (c == 0 && sub == 0) {
      if (uint8_t* k = FindErrorContext(pm)) SetElementEvent(pm, k, 0, 0, 0);
      return noEvent();
    }
    if (call.valence == 2) {
      text = call.left;
      n = 98;
    } else {
      n = 99;
      static const int cls5[] = {8, 9, 10, 11, 12, 13};
      static const int32_t sv[] = {SV_PP, SV_IO, SV_CT, SV_FC, SV_RL, 0, SV_PR};
      if (c == 1 && sub >= 1 && sub <= 3) n = sub;
      else if (c == 1 && sub >= 4 && sub <= 13) n = 4, d = sub;
      else if (c == 2 && sub >= 1 && sub <= 5) n = 5, d = sub;
      else if (c == 3 && sub >= 1 && sub <= 2) n = 6, d = sub;
      else if (c == 4 && sub >= 1 && sub <= 7 && sub != 6) n = 7, d = sv[sub - 1];
      else if (c == 5 && sub >= 1 && sub <= 6) n = cls5[sub - 1];
    }
  }
  if (text) {
    RiTake(pm, text, nullptr);
    pm->err->esri = text;
    if (n == 98 && Blk(r)->type >= XC && call.valence != 2) c = 0, sub = 1;
  }
  pm->err->eset[0] = c;
  pm->err->eset[1] = sub;
  pm->err->errflags |= ER_ES;
  SignalError(pm, n, d);
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  RaiseError.fn = raiseError;
  RaiseSuspension.fn = raiseSuspension;
  FreeContextMemo.fn = freeContextMemo;
  QuadETValue.fn = quadETValue;
  QuadEMValue.fn = quadEMValue;
  return true;
}();

}  // namespace kalo
