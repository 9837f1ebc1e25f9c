// The workspace heap (heap.cpp): committing and sizing it, placing blocks, growing and cutting
// them, and the compaction that reclaims freed blocks.
#pragma once
#include <cstdint>

#include "../base/pmr.h"
#include "layout.h"

namespace kalo {

uint8_t* CommitHeap(PMR* pm, uint32_t bytes);
void ReleaseHeap(PMR* pm);
int SetWorkspaceSize(PMR* pm, int64_t bytes);
uint8_t* GETSPACE(PMR* pm, int64_t n);
// Blocks this large are placed in a freed block of the same size or more when one is known:
// replacing a large array otherwise walks the heap through fresh pages, and the kernel's zeroing
// of those pages costs more than the primitive.
constexpr uint32_t kBigHole = 1u << 20;
// Whether GETSPACE(n) takes a small block from the top at once: it then neither collects, grows
// the reference table nor fails.
inline bool SmallBlockFits(PMR* pm, int64_t n) {
  if (n < 0 || n >= kBigHole || pm->heap.reservefree || pm->heap.AREFP > pm->heap.AREFS - 5 || (pm->trace & TR_FREE)) return false;
  uint32_t c = n < 16 ? 16u : round16(uint32_t(n));
  return uint64_t(pm->heap.ALM - pm->heap.AM) + c + kReserve <= uint64_t(pm->heap.AHM - pm->heap.AM);
}
int GET(PMR* pm, Descriptor* d, int32_t ri);
int Alget(PMR* pm, uint32_t n, uint8_t** out);
int XPND(PMR* pm, uint8_t* b, uint8_t** out, uint32_t extra);
uint8_t* SHORTEN(PMR* pm, int32_t ri, uint32_t size);
void GCOL(PMR* pm);
int GcolRc(PMR* pm);
int EnsureSpace(PMR* pm, int64_t n);
void FreeTrace(PMR* pm, const char* fmt, ...);
// Cuts the tail [from, from+len) of a block off: lowers ALM when it is the top, else leaves a free block.
void CutOrFree(PMR* pm, uint8_t* from, uint32_t len);
void ForgetHoles(PMR* pm);                         // after the heap was rebuilt or compacted
void ReleaseHoleTemporaries(PMR* pm);              // the part of ReleaseTemporaries below the mark
void BuildClearHeap(PMR* pm);                     // reference table, symbol table, stack

}  // namespace kalo
