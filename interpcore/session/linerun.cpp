// PROVISIONAL line runner and session actions: just enough for typed lines to run statement by
// statement until the line flow and the session services replace them.
#include <cmath>
#include <cstdio>
#include <string>

#include "../analyser/defcall.h"
#include "../analyser/statement.h"
#include "../analyser/stoptrace.h"
#include "../analyser/syntax.h"
#include "../analyser/xstack.h"
#include "../base/aplsignal.h"
#include "../base/messages.h"
#include "../base/pmr.h"
#include "../display/display.h"
#include "../heap/arrayview.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/tokenizer.h"
#include "hostserv.h"
#include "linerun.h"
#include "../analyser/livestate.h"

namespace kalo {

void ExecuteLine(PMR* pm) {
  if (!NextStatement(pm, 14)) return;
  while (pm->an.lineri > 0) SyntaxExecute(pm);
}

void AnalyserRecover(PMR* pm, int32_t top) {
  ReleaseErrorQuarantine(pm);
  ReleaseSyntaxState(pm, pm->syn);
  pm->syn->mode = 'V';
  if (pm->call.axisri > 0 && pm->call.axisri < pm->heap.AREFS && RiEnt(pm, pm->call.axisri)->count > 0)
    RiDrop(pm, pm->call.axisri);
  pm->call.axisri = 0;
  // A suspended function stays on the stack with its error element.
  if (pm->err.errflags & ER_SUSPENDED) {
    pm->err.errflags &= uint8_t(~ER_SUSPENDED);
  } else {
    eres(pm, top);
    // Popping a frame or an operator's state hands its caller's state back to the analyser.
    ReleaseSyntaxState(pm, pm->syn);
  }
  pm->heap.AST = RiAddr(pm, 1);
  if (pm->an.lineri > 0 && RiEnt(pm, pm->an.lineri)->count > 0) RiDrop(pm, pm->an.lineri);
  pm->an.lineri = 0;
}

void ExecuteText(PMR* pm, const uint8_t* text, int32_t len) {
  int32_t top = pm->heap.stacktop;
  try {
    pm->heap.tempmark = pm->heap.ALM;
    int32_t r = Tokenize(pm, len, text, 0, 0);
    if (r == 0) SignalError(pm, MSG_DOMAIN, 0);
    if (pm->an.lineri > 0) RiDrop(pm, pm->an.lineri);
    pm->an.lineri = r;
    pm->heap.tempmark = pm->heap.ALM;
    ExecuteLine(pm);
    ReleaseErrorQuarantine(pm);  // after errors that a ⎕EA or ⎕EC caught
  } catch (const AplSignal&) {
    AnalyserRecover(pm, top);
    throw;
  }
}

}  // namespace kalo
