// The allocator's fast case, apart from the heap's interface (heap.h) so that the analyser's
// quick path can ask it without depending on the rest: a small block taken from the top.
#pragma once
#include <cstdint>

#include "../base/pmr.h"
#include "layout.h"

namespace kalo {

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

}  // namespace kalo
