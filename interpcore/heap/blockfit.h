// The allocator's fast case, apart from the heap's interface (heap.h) so that the analyser's
// quick path can ask it without depending on the rest: a small block taken from the top, and a
// block freed at the top given back by lowering it.
#pragma once
#include <cstdint>

#include "../base/pmr.h"
#include "layout.h"

namespace kalo {

// Blocks this large are placed in a freed block of the same size or more when one is known:
// replacing a large array otherwise walks the heap through fresh pages, and the kernel's zeroing
// of those pages costs more than the primitive.
constexpr uint32_t kBigHole = 1u << 20;
// The largest block a header's size word describes.
constexpr uint32_t kBlockMost = 0x7ffffff0u;
// Whether every step of the heap checks its quick-path records (a build for hunting faults).
#ifdef KALO_HEAP_INVARIANTS
constexpr bool kHeapInvariants = true;
#else
constexpr bool kHeapInvariants = false;
#endif
// Stops the process, naming the step, when a record of the heap (heapcheck.cpp) is wrong.
void CheckHeapStep(PMR* pm, const char* step);
inline void HeapStep(PMR* pm, const char* step) {
  if constexpr (kHeapInvariants) CheckHeapStep(pm, step);
}

// The size of the block GETSPACE(n) makes (n below kBigHole).
inline uint32_t SmallBlockSize(int64_t n) { return n < 16 ? 16u : round16(uint32_t(n)); }
// Whether GETSPACE(n) takes a small block from the top at once: it then neither collects, grows
// the reference table nor fails.
inline bool SmallBlockFits(PMR* pm, int64_t n) {
  if (n < 0 || n >= kBigHole || pm->heap.reservefree || pm->heap.AREFP > pm->heap.AREFS - 5 || (pm->trace & TR_FREE))
    return false;
  return int64_t(SmallBlockSize(n)) + kReserve <= pm->heap.softtop - pm->heap.ALM;
}

// Places a block of c bytes (a multiple of 16 that SmallBlockFits allowed) at the top and binds
// the next unused ri to it; the header says an untyped, empty block unless told its element
// count, type and rank. Everything is read before the first store, as a store through the heap
// may alias the instance's fields.
[[gnu::always_inline]] inline uint8_t* PlaceSmallBlock(PMR* pm, uint32_t c, int32_t nelm = 0, uint8_t type = XUNTYPED,
                                                       uint8_t rank = 0) {
  HeapState& hs = pm->heap;
  uint8_t* am = hs.AM;
  uint8_t* b = hs.ALM;
  int32_t r = hs.AREFP;
  RiEntry* e = reinterpret_cast<RiEntry*>(hs.AREF + kRiHeader) + r;
  int32_t next = e->off;
  hs.ALM = hs.eolmark = b + c;
  hs.AREFP = next;
  *Blk(b) = MEntry{r, c, nelm, type, rank, 0, 0};
  *e = RiEntry{int32_t(b - am), 1, int32_t(c), 0};
  HeapStep(pm, "a small block placed at the top");
  return b;
}

void NoteHole(PMR* pm, uint8_t* b, uint32_t len);
void JoinFreeAfter(PMR* pm, uint8_t* from, uint32_t len);
// The last block freed, when it is still a free block, below the temporaries mark: above it an
// error's walk steps from block to block while it frees them, and the mark must stay at the start
// of a block. A block freed next to it joins it.
inline uint8_t* LastFree(const HeapState& hs, const uint8_t* from) {
  uint8_t* f = hs.lastfree;
  if (!f || f == hs.pending || from >= hs.tempmark || f >= hs.tempmark) return nullptr;
  return reinterpret_cast<const MEntry*>(f)->owner == -1 ? f : nullptr;
}
// The free block that [from, ...) would join at its end. A small free block between them (a
// temporary freed among the items of an array) joins it first; its start is then no block's.
inline uint8_t* FreeBefore(HeapState& hs, uint8_t* from) {
  uint8_t* f = LastFree(hs, from);
  if (!f) return nullptr;
  uint8_t* e = f + Blk(f)->size;
  if (e == from) return f;
  if (e > from || e == hs.pending) return nullptr;
  MEntry* h = Blk(e);
  if (h->owner != -1 || h->size >= kBigHole || e + h->size != from || Blk(f)->size > kBlockMost - h->size)
    return nullptr;
  Blk(f)->size += h->size;
  h->owner = -2;
  return f;
}

// Forgets the large free blocks noted in [from, to): they have become part of another block, or
// lie above a lowered top, where blocks placed later may cover them while their old headers still
// read as free.
inline void ForgetHolesIn(HeapState& hs, const uint8_t* from, const uint8_t* to) {
  for (int k = 0; k < 4; ++k)
    if (hs.holeoff[k] >= int32_t(from - hs.AM) && hs.holeoff[k] < int32_t(to - hs.AM)) {
      hs.holeoff[k] = 0;
      hs.holesize[k] = 0;
    }
}

// Cuts the tail [from, from+len) of a block off: lowers ALM when it is the top (to below the
// free block it ends, if any), else leaves a free block, joined to the one freed just before it.
inline void CutOrFree(PMR* pm, uint8_t* from, uint32_t len) {
  HeapState& hs = pm->heap;
  uint8_t* before = FreeBefore(hs, from);
  if (from + len == hs.ALM) {
    if (before) from = before;
    ForgetHolesIn(hs, from, hs.ALM);
    hs.ALM = from;
    if (hs.tempmark > from) hs.tempmark = from;
    if (hs.eolmark > from) hs.eolmark = from;
    if (hs.lastfree >= from) hs.lastfree = nullptr;
  } else if (before && uint64_t(Blk(before)->size) + len <= kBlockMost) {
    Blk(before)->size += len;
    if (Blk(before)->size >= kBigHole) NoteHole(pm, before, Blk(before)->size);
  } else if (hs.lastfree == from + len && LastFree(hs, from)) {
    JoinFreeAfter(pm, from, len);  // items released from the last
  } else {
    Blk(from)->owner = -1;
    Blk(from)->size = len;
    hs.lastfree = from;
    if (len >= kBigHole) NoteHole(pm, from, len);
  }
}

// The drop of ri's last reference (e its entry) when it frees a simple block: most drops that
// free anything free a simple array, a frame emptied for release or a line number, nearly always
// the top block. Freed as the general release frees it, with nothing to walk, nothing run and
// nothing that can fail. False, having done nothing, for anything else (a holder, a traced free,
// the pending block, a damaged entry): RiDropSlow's.
[[gnu::always_inline]] inline bool RiDropSimple(PMR* pm, int32_t r, RiEntry* e) {
  HeapState& hs = pm->heap;
  int64_t off = e->off;
  if (e->count != 1 || uint64_t(off) >= uint64_t(hs.ALM - hs.AM) || (pm->trace & TR_FREE)) return false;
  uint8_t* b = hs.AM + off;
  MEntry* h = Blk(b);
  if (h->owner != r || h->type >= XPTR || b == hs.pending) return false;
  e->off = hs.AREFP;
  e->count = 0;
  hs.AREFP = r;
  CutOrFree(pm, b, h->size);
  HeapStep(pm, "a simple block freed");
  return true;
}

}  // namespace kalo
