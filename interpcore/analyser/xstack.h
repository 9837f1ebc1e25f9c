// The execution stack: everything suspended while something else runs, kept as workspace blocks
// named by reference index in the stack object (XSTK), so it is saved with the workspace.
#pragma once
#include <cstring>
#include <vector>

#include "../base/pmr.h"
#include "../base/errorstate.h"
#include "../base/syntaxmap.h"
#include "../heap/descriptor.h"
#include "../heap/layout.h"
#include "../heap/refs.h"
#include "../heap/stackelem.h"

namespace kalo {

[[noreturn]] void BadStackSlot(PMR* pm);
// The top element's block, or null on an empty stack.
[[gnu::always_inline]] inline uint8_t* TopElement(PMR* pm) {
  if (pm->heap.stacktop <= 0) return nullptr;
  int32_t r = StackSlot(pm, pm->heap.stacktop);
  if (r <= 0 || r >= pm->heap.AREFS) BadStackSlot(pm);
  return RiAddr(pm, r);
}
// A program's request runs its line straight above the top element its caller left (an
// operator's loop waiting on its operand, a ⍎ under way): that element is not the line's own.
inline bool TopIsCallers(PMR* pm) { return pm->an.keeplevel == pm->heap.stacktop + 1; }
inline SyntaxState* SavedState(uint8_t* e) { return reinterpret_cast<SyntaxState*>(e + kStateAt); }
// After elements left the stack: what was remembered about positions above the top is stale.
inline void StackShrunk(PMR* pm) {
  if (pm->err->ctxknown > pm->heap.stacktop) pm->err->ctxknown = pm->heap.stacktop < 0 ? 0 : pm->heap.stacktop;
}

void StackRoom(PMR* pm);
// A bracket element has room for npos index positions; 0 for any other XSYN.
uint8_t* PushSyn(PMR* pm, const SyntaxState& s, int32_t npos = 0);
uint8_t* PushSpc(PMR* pm, const SyntaxState& s, int kind, int32_t entry, int32_t table);
// The selective-specification element nearest the top of the stack (SYSTEM ERROR when none).
uint8_t* SelectiveElement(PMR* pm);
uint8_t* PushXq(PMR* pm, const SyntaxState& s);
// A function frame's fixed words: where its caller stands, the function and how it was called.
struct FrameHead {
  int32_t tokoff = 0, line = 0, stmt = 0, fn = 0;
  uint8_t flags = 0, valence = 0;
};
// s lies outside the heap (the live state): the push may move the heap. The frame holds head and
// no saved names yet. The caller writes all 12 bytes of each slot it uses but the last, which
// reads zero (as everything past it does); other slots it leaves may hold old bytes.
uint8_t* PushXfn(PMR* pm, const SyntaxState& s, int32_t nlocals, const FrameHead& head = {});
uint8_t* PushErr(PMR* pm, const SyntaxState& s);

// An operator whose operand runs lines keeps its loop in an XHDR element (stackelem.h).
uint8_t* PushOperatorState(PMR* pm, const SyntaxState& s, uint8_t mode);
int32_t PopArg(PMR* pm, Descriptor* d);
int32_t PeekArg(PMR* pm, Descriptor* d);
uint8_t* StackTop(PMR* pm);
void PopRelease(PMR* pm);
void popsyn(PMR* pm, SyntaxState* s);
void popsynser(PMR* pm, SyntaxState* s);

// Pops and releases elements until the stack holds `top` of them.
void UnwindStack(PMR* pm, int32_t top);

}  // namespace kalo
