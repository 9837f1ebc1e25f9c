// The reference table (refs.cpp): every object is named by its reference index (ri), whose entry
// holds the block's offset and its count. The hot paths are inline: every primitive call takes
// and drops references and reads system variables through them.
#pragma once
#include <cstdint>

#include "../base/pmr.h"
#include "../base/upcall.h"
#include "layout.h"

namespace kalo {

// What releasing a symbol table asks of the system layer above: its namespace links go. (An
// associated name gives up its processor through ReleaseProcessor, assocsvc.h.)
extern Upcall<void(PMR* pm, uint8_t* table)> NamespaceReleaseSymbols;
extern Upcall<void(PMR* pm, uint8_t* table)> NamespaceReleaseChains;

inline RiEntry* RiEnt(PMR* pm, int32_t r) { return reinterpret_cast<RiEntry*>(pm->heap.AREF + kRiHeader) + r; }
inline uint8_t* RiAddr(PMR* pm, int32_t r) { return pm->heap.AM + RiEnt(pm, r)->off; }

int32_t RiTakeSlow(PMR* pm, int32_t ri, uint8_t* block);
void RiRelease(PMR* pm, int32_t ri);
void RiDropSlow(PMR* pm, int32_t ri);
// The drop of an ri in range whose entry e holds at most one reference.
void RiDropLast(PMR* pm, int32_t ri, RiEntry* e);
// (RiDropSimple in blockfit.h is its short path.)
// One more reference; with a block, binds an unused ri to it. Index 0 (the table's own entry)
// gains a count here as it does on the slow path, so one unsigned compare checks the range.
inline int32_t RiTake(PMR* pm, int32_t ri, uint8_t* block) {
  if (!block && uint32_t(ri) < uint32_t(pm->heap.AREFS)) {
    RiEntry* e = RiEnt(pm, ri);
    if (e->count > 0) return ++e->count;
  }
  return RiTakeSlow(pm, ri, block);
}
// Releases one reference; the last one frees the block and what it holds.
inline void RiDrop(PMR* pm, int32_t ri) {
  if (ri > 0 && ri < pm->heap.AREFS) {
    RiEntry* e = RiEnt(pm, ri);
    if (e->count > 1) {
      --e->count;
      return;
    }
    return RiDropLast(pm, ri, e);
  }
  RiDropSlow(pm, ri);
}
int32_t RiCount(PMR* pm, int32_t ri);
int EXPANDRI(PMR* pm);
int ExpandRiRc(PMR* pm, int32_t* out);
int BindRI(PMR* pm, int32_t ri, uint8_t* block);
void SwapRI(PMR* pm, int32_t a, int32_t b);
// The block of a counted reference that lies in the heap and names it as owner, else null.
// Inline: system variables are read through it on every primitive call.
inline uint8_t* ObjectByRI(PMR* pm, int32_t r) {
  if (r <= 0 || r >= pm->heap.AREFS) return nullptr;
  RiEntry* e = RiEnt(pm, r);
  if (e->count < 1) return nullptr;
  uint8_t* b = pm->heap.AM + e->off;
  if (b > pm->heap.AREF && b < pm->heap.AREF + int64_t(sizeof(RiEntry)) * pm->heap.AREFS) return nullptr;
  if (b < pm->heap.AM || b > pm->heap.ALM - 32) return nullptr;
  if (Blk(b)->owner != r) return nullptr;
  return b;
}
int RegisterTemp(PMR* pm, int32_t ri);
void ReleaseTempSlot(PMR* pm, int slot);
void ReleaseTemporaries(PMR* pm);
// An error releases the failed operation's temporaries before the C++ frames of that operation
// have unwound, and their guards drop whatever reference index they still hold that looks alive.
// The indexes freed from free-list head `head` on are therefore kept out of use until the next
// error or the recovery point has been reached (ReleaseErrorQuarantine), so the error's own
// objects never take one of them.
void QuarantineFreedIndexes(PMR* pm, int32_t head);
void ReleaseErrorQuarantine(PMR* pm, bool reuse = true);
void ForgetQuarantine(PMR* pm);  // gives the quarantine's memory back (ReleaseHeap)

}  // namespace kalo
