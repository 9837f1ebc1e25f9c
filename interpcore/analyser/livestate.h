// The analyser's statement state as its readers use it: the definition and the small steps on it
// that are inline for speed. Only files that read or change a state include this, so a change to
// the state's layout rebuilds them and no others.
#pragma once
#include <cstring>

#include "../base/pmr.h"
#include "../base/synstate.h"
#include "../base/syntaxmap.h"
#include "../heap/refs.h"

namespace kalo {

// After an assignment its value stands as the right argument with no function pending, and the
// statement's last mark is the arrow.
inline void StateAfterAssignment(PMR* pm, SyntaxState& s) {
  s.fn = 0;
  s.fn_mark = 0;
  s.state = SS_VALUE;
  s.mode = MODE_VALUE;
  s.right_mark = MK_VALUE;
  pm->an.lastmark = MK_ASSIGN;
}

// Whether a state holds nothing in its value slots (so no reference).
inline bool SyntaxStateEmpty(const SyntaxState& s) {
  return (s.cur | s.strand | s.left | s.lop | s.op | s.fn | s.right) == 0;
}
void ReleaseSyntaxStateRefs(PMR* pm, SyntaxState* s);
// Clears a state, releasing the references it holds; its mode stays ('V' for none). Most states
// released hold nothing, or only the value a statement ended with (an assignment's), which is
// let go here as the general release lets it go.
inline void ReleaseSyntaxState(PMR* pm, SyntaxState* s) {
  if ((s->cur | s->strand | s->left | s->lop | s->op | s->fn) != 0) return ReleaseSyntaxStateRefs(pm, s);
  int32_t r = s->right;
  bool counted = r > 0 && CountedMark(s->right_mark);
  uint8_t mode = s->mode;
  memset(s, 0, sizeof *s);
  s->mode = mode ? mode : 'V';
  if (counted && r < pm->heap.AREFS && RiEnt(pm, r)->count > 0) RiDrop(pm, r);
}
// Sets the analyser up for the statement from start to end, with nothing of it read yet.
inline void SetStatement(PMR* pm, int32_t start, int32_t end) {
  pm->an.stmtstart = start;
  pm->an.tokoff = end;
  memset(pm->syn, 0, sizeof *pm->syn);
  pm->syn->mode = 'V';
  pm->an.lastmark = 0;
  pm->an.execflags &= uint8_t(~XF_ASSIGNED);
}

}  // namespace kalo
