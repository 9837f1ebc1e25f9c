// ⎕ and ⍞ in the analyser's state: an assigned value to show, a line of character input as the
// current item, and evaluated input as an execute line of its own whose end brings the caller's
// state back.
#include "quadio.h"

#include <cstring>

#include "../base/pmr.h"
#include "../base/synstate.h"
#include "../heap/layout.h"
#include "livestate.h"
#include "statement.h"
#include "xstack.h"

namespace kalo {

int SessionAction(PMR* pm, uint16_t token) {
  SyntaxState& s = *pm->syn;
  bool quote = token & 0x100;
  if (s.state == 13) {
    // Assignment to ⎕ or ⍞: the value is shown and stays the statement's value.
    if (s.right > 0) ShowQuadAssigned(pm, s.right, quote);
    return 0;
  }
  if (!quote) return QuadInput(pm);
  s.cur = ReadQuoteQuad(pm);
  s.cur_mark = 'y';
  s.cur_kind = 0;
  s.cur_valence = 0;
  return 2;
}

int StartQuadInputLine(PMR* pm, int32_t line) {
  SyntaxState& s = *pm->syn;
  uint8_t* e = PushXq(pm, s);
  memset(&s, 0, sizeof s);
  s.mode = 'V';
  *W32(e, kFrTokoff) = pm->an.tokoff;
  *W32(e, kFrLine) = pm->an.lineri;
  *W32(e, kFrStmt) = pm->an.stmtstart;
  e[kXqFlags] = (pm->an.execflags & XF_DEFLINE) ? 0 : 0x80;
  e[kXqKind] = kXqQuadInput;
  pm->an.lineri = line;
  pm->an.execflags &= uint8_t(~XF_DEFLINE);
  NextStatement(pm, 14);
  return 1;
}

int EndQuadInput(PMR* pm, const SyntaxState& caller, int32_t value) {
  SyntaxState& s = *pm->syn;
  s = caller;
  if (value <= 0) return 7;
  s.cur = value;
  s.cur_mark = 'y';
  s.cur_kind = 0;
  s.cur_valence = 0;
  return 2;
}

}  // namespace kalo
