// The small steps that the analyser's handlers, its statement loop and the quick-line plans all
// take: reading a name of the current table, binding a variable, and reading or storing a
// one-element integer. One body each, inline, so a change in meaning is made once.
#pragma once
#include <cstdint>

#include "../base/pmr.h"
#include "../base/symlayout.h"
#include "../heap/layout.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../names/names.h"
#include "../names/symtab.h"

namespace kalo {

// Whether a name's entry gives its value directly: a variable or label whose value is not still
// in a namespace's image. Every other name goes the general way (NameClassOf).
[[gnu::always_inline]] inline bool ReadsDirectly(const uint8_t* e) {
  static_assert(NC_VARIABLE == 0 && NC_LABEL == 1);
  return EntryClass(e) <= NC_LABEL && !EntryImageBound(e);
}

// Whether an assignment to the name's entry is a plain store: a variable whose value is not
// still in a namespace's image.
[[gnu::always_inline]] inline bool PlainVariable(const uint8_t* e) {
  return EntryClass(e) == NC_VARIABLE && !EntryImageBound(e);
}

// Binds the variable `entry` of the current table to v (the caller keeps its own reference):
// nothing when it holds v already; a system variable goes through its checks.
[[gnu::always_inline]] inline void BindVariable(PMR* pm, int32_t entry, int32_t v) {
  uint8_t* t = pm->heap.AST;
  if (EntryValue(t + entry) == v) return;
  if (entry >= kFirstNameEntry) AssignPlainName(pm, entry, v, Owner(t));
  else AssignName(pm, entry, v, Owner(t));
}

// The value of a small-integer token word under the workspace's token mask.
[[gnu::always_inline]] inline int SmallIntOf(PMR* pm, uint16_t word) {
  return (word >> 4) & (pm->an.tokmask >> 4) & 0xFFF;
}

// The block of ri when that reference is its only holder and nothing else has a claim on it (the
// kept result, the block being made): fit to be written in place.
[[gnu::always_inline]] inline uint8_t* SoleBlock(PMR* pm, int32_t ri) {
  if (ri == pm->heap.keptri || RiEnt(pm, ri)->count != 1) return nullptr;
  uint8_t* b = RiAddr(pm, ri);
  if (b == pm->heap.pending || Blk(b)->owner != ri) return nullptr;
  return b;
}

// The element of a one-element Boolean or integer block, or of a progression's unless left out;
// false for any other block.
template <bool Progressions = true>
[[gnu::always_inline]] inline bool OneInteger(MEntry* h, int64_t* v) {
  if (h->nelm != 1) return false;
  if (h->type == XI || (Progressions && h->type == XAPV)) {
    *v = *W32(h->data(), 0);
    return true;
  }
  if (h->type != XB) return false;
  *v = h->data()[0] >> 7;
  return true;
}

// Stores a one-element Boolean or integer value into its block.
[[gnu::always_inline]] inline void PutOneInteger(MEntry* h, int type, int64_t v) {
  if (type == XB) h->data()[0] = uint8_t(v ? 0x80 : 0);
  else *W32(h->data(), 0) = int32_t(v);
}

}  // namespace kalo
