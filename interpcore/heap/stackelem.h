// The execution stack as the reference walk reads it: its slots, the operator element's test and
// the references a saved syntax state holds. The fields are drawn in base/symlayout.h; the stack
// itself is the analyser's (xstack.h).
#pragma once
#include <vector>

#include "../base/pmr.h"
#include "../base/symlayout.h"
#include "../base/syntaxmap.h"
#include "elementrefs.h"
#include "layout.h"
#include "../base/upcall.h"

namespace kalo {

// The stack's slots: the reference of element i (1 the lowest), and how many the block has room for.
inline int32_t StackSlot(PMR* pm, int32_t i) { return StackSlotWord(pm->heap.ASTK, i); }
inline int32_t StackCapacity(PMR* pm) { return Blk(pm->heap.ASTK)->nelm; }
// Pushes an argument header for the array d describes (xstack.cpp); its reference.
extern Upcall<int32_t(PMR* pm, Descriptor* d)> PushResult;

[[gnu::always_inline]] inline bool IsOperatorState(uint8_t* e) { return e && OperatorStateBytes(e, Blk(e)->size); }

}  // namespace kalo
