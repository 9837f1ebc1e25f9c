// Selective specification: (2↑X)←V, (1 1⍉M)←V, (2⊃X)←V, (∊X)←V …
// Inside the parenthesised target the selection functions see, instead of the name's value, an
// array of the same shape holding each element's position (1 … n in ravel order); what they
// select is then a set of positions, and specend stores the value there.
#pragma once
#include "../base/fwd.h"

namespace kalo {

// The element's layout and the analyser's part (starting and ending a target) live with the
// analyser (xstack.h, syntax.cpp); the stores and positions it asks for (dispatch.h) live here.

// The forms of first, pick and enlist inside a target, on the positions y (pick: through the
// path x). First and pick return their result; enlist returns its result, or 0 when the ordinary
// enlist applies.
int32_t SelectiveFirst(PMR* pm, int32_t y);
int32_t SelectivePick(PMR* pm, int32_t x, int32_t y);
int32_t SelectiveEnlist(PMR* pm, int32_t y);

}  // namespace kalo
