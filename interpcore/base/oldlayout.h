// Where the saved workspaces of the older levels 2 and 3 keep the fields that differ from the
// present layout (symlayout.h). Old images are only ever read, to be rewritten in the present
// layout: each name gives an old file's offset, drawn from the present field it moves to, so the
// two layouts cannot drift apart unnoticed.
#pragma once
#include <cstdint>

#include "symlayout.h"

namespace kalo {

// ---- a defined function (XDFS) -----------------------------------------------------------------
// The old object lacks the word at kOldFnInsertAt (the present time-stamp year and month): its
// last three fixed words and its n + 1 references (the locals, then one per line) sit one word
// lower, the references from kOldFnFixed.
constexpr uint32_t kOldFnInsertAt = 32, kOldFnFixed = 44;

// ---- state elements (XSYN, XXFN, XXQ, XSPC) ----------------------------------------------------
// An old saved state ends where the present one keeps the call's position: its last two words
// and the symbol-table word after it are missing, so whatever an element keeps after its state
// sits kOldStateGrowth bytes lower. Function and execute elements keep their event words (⎕EM and
// ⎕ET) last in both layouts.
constexpr uint32_t kOldStateEnd = kStateAt + kSsCallPosAt;
constexpr uint32_t kOldStateGrowth = kTableAt + 4 - kOldStateEnd;
static_assert(kOldStateEnd == 76 && kOldStateGrowth == 12);
// The old offset of a present field that lies after the state.
constexpr uint32_t OldStateField(int present) { return uint32_t(present) - kOldStateGrowth; }
constexpr uint32_t kOldIndexAt = OldStateField(kIndexAt);  // a bracket element's index positions
constexpr uint32_t kOldFrFn = OldStateField(kFrFn), kOldFrLocals = OldStateField(kFrLocals),
                   kOldFrLocal0 = OldStateField(kFrLocal0);
static_assert(kOldIndexAt == kOldStateEnd && kOldFrFn == kOldStateEnd);

// ---- an association record (XFNA ... XVRA) ---------------------------------------------------
// The old record kept run-time words the present level works out again: they are cleared, the
// last being where the present record keeps the table a name was resolved into.
constexpr int kOldAssocRunWords[] = {136, 152, 176};
constexpr uint32_t kOldAssocEnd = 180;
static_assert(kOldAssocRunWords[2] == kLinkTableAt);

// ---- level 2 -----------------------------------------------------------------------------------
// Level 2 kept no current item in a saved state (its word and mark are cleared on upgrade), and
// an error, function or execute element held its line without a count of its own, which the
// upgrade adds, unless this bit of its rank byte is set.
constexpr uint8_t kOldNoLineCount = 0x80;

}  // namespace kalo
