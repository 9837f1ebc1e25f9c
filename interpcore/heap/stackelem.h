// The layout of the execution stack's elements as far as the reference walk reads them: where a
// state element keeps its syntax state and table, a bracket element its index positions, an
// operator's element its operands and arrays. The stack itself is the analyser's (xstack.h).
#pragma once
#include <vector>

#include "../base/pmr.h"
#include "../base/syntaxmap.h"
#include "layout.h"

namespace kalo {

// The stack's slots: the reference of element i (1 the lowest), and how many the block has room for.
inline int32_t StackSlot(PMR* pm, int32_t i) { return *W32(pm->heap.ASTK, 32 + 4 * (i - 1)); }
inline int32_t StackCapacity(PMR* pm) { return Blk(pm->heap.ASTK)->nelm; }
// Pushes an argument header for the array d describes (xstack.cpp); its reference.
int32_t PushResult(PMR* pm, Descriptor* d);

constexpr int kStateAt = 32;   // saved SyntaxState in a state element
constexpr int kTableAt = 84;   // counted reference of the symbol table current at the push
constexpr int kIndexAt = 88;   // index positions of a bracket element

// An operator with an operand that runs lines (a defined or derived function, ⍎) keeps its loop
// in an XHDR element between the operand's calls: the operator's own syntax state (kStateAt, its
// table at kTableAt), the operands, counted references to its arrays and its loop words. Argument
// headers pushed by PushResult share the type; the tag word tells them apart.
constexpr int kOpTagAt = 28;
constexpr int32_t kOpTag = 0x4F505354;
constexpr int kOpFn = 88, kOpFn2 = 92;   // operand references (counted when their marks count)
constexpr int kOpMarks = 96;             // fn mark, fn2 mark, the operator's valence, flags
constexpr int kOpRefs = 100, kOpRefCount = 6;
constexpr int kOpLoop = kOpRefs + 4 * kOpRefCount, kOpLoopWords = 10;
inline bool IsOperatorState(uint8_t* e) {
  return e && Blk(e)->type == XHDR && Blk(e)->size >= uint32_t(kOpLoop + 4 * kOpLoopWords) && *W32(e, kOpTagAt) == kOpTag;
}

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
