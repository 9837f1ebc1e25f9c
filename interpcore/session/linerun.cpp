// PROVISIONAL line runner and session actions: just enough for typed lines to run statement by
// statement until the line flow and the session services replace them.
#include <cmath>
#include <cstdio>
#include <string>

#include "../analyser/defcall.h"
#include "../analyser/liveops.h"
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

namespace kalo {

void ExecuteLine(PMR* pm) {
  if (!NextStatement(pm, 14)) return;
  while (pm->an.lineri > 0) SyntaxExecute(pm);
}

static void executeText(PMR* pm, const uint8_t* text, int32_t len) {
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

// The layers below reach these through their slots (upcall.h).
[[maybe_unused]] static const bool kUpcallsFilled = [] {
  ExecuteText.fn = executeText;
  return true;
}();

}  // namespace kalo
