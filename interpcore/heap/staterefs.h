// The references a saved or live syntax state holds, as the reference walk and the releases of
// a state gather them. The state is read by its bytes as symlayout.h draws them, so that the heap
// does not depend on the analyser's own definition of it.
#pragma once
#include <cstdint>
#include <vector>

#include "../base/symlayout.h"
#include "../base/syntaxmap.h"

namespace kalo {

// The counted references the state at `st` holds, at most seven, gathered without the heap: the
// current item first, then the slots in order.
[[gnu::always_inline]] inline int SyntaxStateRefArray(const uint8_t* st, int32_t* out) {
  int n = 0;
  int32_t cur = layout_detail::word(st, kSsCurAt);
  if (cur > 0 && ValueMark(st[kSsCurMarkAt])) out[n++] = cur;
  for (int k = 0; k < kSsSlotCount; ++k) {
    int32_t v = layout_detail::word(st, kSsSlotsAt + 4 * k);
    if (v > 0 && CountedMark(st[kSsMarksAt + k])) out[n++] = v;
  }
  return n;
}
void SyntaxStateRefs(const uint8_t* st, std::vector<int32_t>& out);

// Whether every counted word of the saved state at `st` could be a reference: none lies below -1
// (the walk above passes over words of 0 or less, which the analyser would still take for one).
inline bool SavedStateWordsSound(const uint8_t* st) {
  if (ValueMark(st[kSsCurMarkAt]) && layout_detail::word(st, kSsCurAt) < -1) return false;
  for (int k = 0; k < kSsSlotCount; ++k)
    if (CountedMark(st[kSsMarksAt + k]) && layout_detail::word(st, kSsSlotsAt + 4 * k) < -1) return false;
  return true;
}

}  // namespace kalo
