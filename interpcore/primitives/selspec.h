// Selective specification: (2↑X)←V, (1 1⍉M)←V, (2⊃X)←V, (∊X)←V …
// Inside the parenthesised target the selection functions see, instead of the name's value, an
// array of the same shape holding each element's position (1 … n in ravel order); what they
// select is then a set of positions, and specend stores the value there.
#pragma once
#include "../base/fwd.h"

namespace kalo {

// Fields of the selective-specification element (XSPC). Its saved state's right slot holds the
// current target (the array being changed, counted); 20 and 28 are counted references too.
constexpr int kSpTokoff = 8, kSpKind = 13, kSpEnlist = 14, kSpEntry = 16, kSpContainer = 20, kSpIndex = 24,
              kSpRoot = 28;

// The position array of a value: 1 … n in its shape (a progression for a vector); one reference.
int32_t PositionArray(PMR* pm, int32_t v);
// The analyser met the target's name: the live right slot holds its value (counted). Pushes the
// XSPC, which takes that reference, and puts the position array into the right slot.
void StartSelectiveSpec(PMR* pm, int32_t entry);
// The target expression is complete: its result is in the right slot, the value to assign in
// the element below the XSPC. Stores it, pops both elements and leaves the value in `right`.
void specend(PMR* pm);
// The selective-specification element nearest the top of the stack (SYSTEM ERROR when none).
uint8_t* SelectiveElement(PMR* pm);

// The forms of first, pick and enlist inside a target. First and pick leave their result in
// pm->call.resultri; enlist returns its result, or 0 when the ordinary enlist applies.
void SelectiveFirst(PMR* pm);
void SelectivePick(PMR* pm);
int32_t SelectiveEnlist(PMR* pm);

}  // namespace kalo
