// The references a saved or live syntax state holds, as the reference walk and the releases of
// a state gather them. Apart from stackelem.h so that the stack's users do not depend on the
// state's layout.
#pragma once
#include <cstdint>
#include <vector>

#include "../base/synstate.h"
#include "../base/syntaxmap.h"
#include "layout.h"

namespace kalo {

// The counted references a syntax state holds, at most seven, gathered without the heap.
[[gnu::always_inline]] inline int SyntaxStateRefArray(const SyntaxState* s, int32_t* out) {
  int n = 0;
  if (s->cur > 0 && ValueMark(s->cur_mark)) out[n++] = s->cur;
  auto add = [&](int32_t v, uint8_t m) {
    if (v > 0 && CountedMark(m)) out[n++] = v;
  };
  add(s->strand, s->strand_mark);
  add(s->left, s->left_mark);
  add(s->lop, s->lop_mark);
  add(s->op, s->op_mark);
  add(s->fn, s->fn_mark);
  add(s->right, s->right_mark);
  return n;
}
void SyntaxStateRefs(const SyntaxState* s, std::vector<int32_t>& out);

}  // namespace kalo
