// Immediate execution: the session loop of an instance, its output, and ⎕ and ⍞ input and
// output as the analyser meets them.
#include "session.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "../analyser/defcall.h"
#include "../analyser/dispatch.h"
#include "../analyser/statement.h"
#include "../analyser/syntax.h"
#include "../analyser/xstack.h"
#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../base/sysvarcache.h"
#include "../base/sessionstate.h"
#include "../base/displaystate.h"
#include "../display/display.h"
#include "../heap/arrayview.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/symtab.h"
#include "../names/tokenizer.h"
#include "hostserv.h"
#include "instance.h"
#include "linerun.h"
#include "services.h"
#include "../system/commands.h"

namespace kalo {

namespace {

uint8_t c1Of(const char* utf8) { return uint8_t(Utf8ToC1(utf8)[0]); }

const uint8_t kDel = c1Of("∇"), kLockedDel = c1Of("⍫"), kLamp = c1Of("⍝");

// An interrupt noticed at a write takes a pending attention with it.
void pollAtWrite(PMR* pm) {
  if (pm->pt->flags & SF_INTERRUPT) pm->pt->flags &= uint8_t(~SF_ATTENTION);
  PollInterrupt(pm);
}

void showMessage(PMR* pm, const AplSignal& s) {
  if (s.msg > 0 && !s.shown) PutErrorLine(pm, OC_ERROR, s.msg, s.detail);
}

}  // namespace

static void putLine(PMR* pm, const uint8_t* text, size_t len) {
  if (len == 0) return;
  bool keep = pm->disp->outclass == 135;
  if (text[len - 1] == 13 || !keep) pm->disp->outcol = 0;
  else pm->disp->outcol += int32_t(len);
  pollAtWrite(pm);
  HostWrite(pm, pm->disp->outclass, text, len);
}

static int putLineFolded(PMR* pm, const uint8_t* text, size_t n) {
  size_t w = size_t(pm->sv->pw > 0 ? pm->sv->pw : 79);
  bool cr = n > 0 && text[n - 1] == 13;
  if (cr) --n;
  static const uint8_t kCr = 13;
  while (n >= w) {
    PutLine(pm, text, w);
    PutLine(pm, &kCr, 1);
    text += w;
    n -= w;
  }
  if (n > 0) PutLine(pm, text, n);
  if (cr) PutLine(pm, &kCr, 1);
  return int(n);
}

static std::string nextInputLine(PMR* pm, int cls) {
  pm->pt->flags &= uint8_t(~SF_ATTENTION);
  std::string line;
  HostReadLine(pm, cls, line);
  size_t b = line.find_first_not_of(' ');
  size_t e = line.find_last_not_of(' ');
  std::string w = b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
  // The counted line buffer: length, characters, carriage return.
  uint8_t* lb = pm->sess->linebuf;
  size_t n = std::min<size_t>(w.size(), 255);
  lb[0] = uint8_t(n);
  std::copy_n(w.data(), n, lb + 1);
  lb[1 + n] = 13;
  pm->sess->curline = lb + 1;
  pm->sess->curlinelen = int32_t(n);
  return w;
}

void ExecutionLoop(PMR* pm) {
  ReleaseErrorQuarantine(pm);
  if (pm->an.lastvalue > 0) {
    if (pm->an.lastvalue >= pm->heap.AREFS) SignalError(pm, MSG_SYSTEM_ERROR, 0);
    RiDrop(pm, pm->an.lastvalue);
  }
  pm->an.lastvalue = 0;
  // Everything in the workspace now has its owner: an error while the line is read (one too
  // long) must free nothing.
  pm->heap.tempmark = pm->heap.ALM;
  std::string w;
  while (w.empty()) {
    pm->pt->flags &= uint8_t(~SF_ATTENTION);
    pm->disp->outclass = OC_LINE;
    PutLine(pm, reinterpret_cast<const uint8_t*>("      "), 6);
    w = NextInputLine(pm, OC_LINE);
    if (pm->pt->endflags & EF_END) AbortSession(pm);
  }
  pm->heap.tempmark = pm->heap.ALM;
  if (pm->trace & TR_CHECK) Checkws(pm);
  if (w[0] == ')') SystemCommand(pm, reinterpret_cast<const uint8_t*>(w.data()), int(w.size()));
  else if (uint8_t(w[0]) == kDel || uint8_t(w[0]) == kLockedDel) FnDefEnter(pm);
  else ExecuteText(pm, reinterpret_cast<const uint8_t*>(w.data()), int32_t(w.size()));
}

void StartSession(PMR* pm, const char* initialws) {
  PerTerm* pt = pm->pt;
  try {
    if (pm->rtimage) {
      // A run-time session is its latent expression.
      LoadWorkspace(pm, -1, 1, "anyname");
      static const std::string lx = Utf8ToC1("⍎⎕LX");
      RunGuarded(pm, [&] { ExecuteText(pm, reinterpret_cast<const uint8_t*>(lx.data()), int32_t(lx.size())); });
      return;
    }
    if (!(initialws && *initialws && LoadInitialWorkspace(pm, initialws) == 0)) ShowClearWs(pm);
  } catch (const AplSignal& s) {
    if (s.reset) ResetAfterSystemError(pm);
    if (s.status == Unwind::kEndSession || pm->rtimage) return;
    showMessage(pm, s);
  }
  while (!(pt->endflags & EF_END)) {
    try {
      RunGuarded(pm, [&] {
        // A load typed at ⎕ input was put in place once its frames were gone.
        if (pm->sess->afterload) {
          pm->sess->afterload = 0;
          FinishLoad(pm);
        }
        ExecutionLoop(pm);
      });
    } catch (const AplSignal& s) {
      if (s.reset) ResetAfterSystemError(pm);
      if (s.status == Unwind::kEndSession) break;
      pm->disp->dispmode = DM_RESULT;
      showMessage(pm, s);
    }
  }
  // A terminating signal ends the session's last line, and shows nothing more.
  if (pm->sess->exitsignal == SIGTERM && pt->mode != 1 && !pm->sess->hostflag) {
    pt->flags &= uint8_t(~SF_QUIET);
    HostWrite(pm, OC_LINE, reinterpret_cast<const uint8_t*>("\r"), 1);
  }
}

// ---- ⎕ and ⍞ ------------------------------------------------------------------------------

static int quadInput(PMR* pm) {
  while (true) {
    if (pm->sess->partnerreq) SignalError(pm, MSG_VALUE, 1);
    uint8_t keep = pm->disp->outclass;
    pm->disp->outclass = OC_QUADPROMPT;
    PutLine(pm, pm->sess->evalprompt + 1, pm->sess->evalprompt[0]);
    // A line refused while it is read (one too long) fails the statement that asked, whose
    // values are owned by then; after an error in an earlier answer the old mark is stale.
    pm->heap.tempmark = pm->heap.ALM;
    std::string w = NextInputLine(pm, OC_QUADPROMPT);
    pm->disp->outclass = keep;
    if (w.empty() || uint8_t(w[0]) == kLamp) continue;
    if (uint8_t(w[0]) == kDel || uint8_t(w[0]) == kLockedDel) {
      PutMessageLine(pm, OC_LINE, 18);
      continue;
    }
    if (w[0] == ')') {
      // What the statement that asked holds is owned: a command's error must free none of it.
      pm->heap.tempmark = pm->heap.eolmark = pm->heap.ALM;
      try {
        SystemCommand(pm, reinterpret_cast<const uint8_t*>(w.data()), int(w.size()));
      } catch (const AplSignal& s) {
        // Leaving for the prompt ()RESET, )SIC) ends the ⎕ input too.
        if (s.status != Unwind::kError) throw;
        showMessage(pm, s);
      }
      continue;
    }
    int32_t r = Tokenize(pm, int32_t(w.size()), w.data(), 0, 0);
    if (r == 0) SignalError(pm, MSG_DOMAIN, 0);
    return StartQuadInputLine(pm, r);
  }
}

static void showQuadAssigned(PMR* pm, int32_t value, bool quote) {
  uint8_t keep = pm->disp->outclass;
  if (quote) {
    pm->disp->dispmode = DM_PROMPT;
    pm->disp->outclass = OC_CHAROUT;
    ShowResult(pm, value);
  } else {
    pm->disp->dispmode = DM_QUAD;
    pm->disp->outclass = uint8_t(OC_MORE | 11);
    ShowResult(pm, value);
    pollAtWrite(pm);
    HostWrite(pm, OC_FLUSH, nullptr, 0);
  }
  pm->disp->dispmode = DM_RESULT;
  pm->disp->outclass = keep;
}

static int32_t readQuoteQuad(PMR* pm) {
  if (pm->sess->partnerreq) SignalError(pm, MSG_VALUE, 1);
  uint8_t pr = 0;
  bool replace = GetPromptReplace(pm, &pr) != 0;
  std::string prompt = PendingOutput(pm);
  if (prompt.size() > 254) SignalError(pm, MSG_SYSTEM_LIMIT, 11);
  pm->disp->outcol = 0;
  std::string line;
  HostReadLine(pm, OC_CHARPROMPT, line);
  // An interrupt that ended the read gives no line: the statement that asked stops here.
  PollInterrupt(pm);
  pm->disp->outclass = OC_LINE;
  if (!prompt.empty()) {
    if (replace)
      for (size_t i = 0; i < prompt.size() && i < line.size(); ++i)
        if (line[i] == prompt[i]) line[i] = char(pr);
    ClearPendingOutput(pm, OC_CHARPROMPT);
  }
  uint8_t* z = AllocArray(pm, int64_t(line.size()), 1, XC);
  Blk(z)->dims()[0] = int32_t(line.size());
  std::copy_n(line.data(), line.size(), Blk(z)->data());
  return Owner(z);
}

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  QuadInput.fn = quadInput;
  ShowQuadAssigned.fn = showQuadAssigned;
  ReadQuoteQuad.fn = readQuoteQuad;
  PutLine.fn = putLine;
  PutLineFolded.fn = putLineFolded;
  NextInputLine.fn = nextInputLine;
  return true;
}();

}  // namespace kalo
