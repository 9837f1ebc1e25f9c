// The references an element of the execution stack holds (a saved syntax state of any kind, a
// function frame with its shadowed locals, an operator's loop, an argument header) and those of a
// packaged derived function, read from the block's bytes alone. The release of a freed block, the
// workspace check and the workspace-file reader all take the list from here, so a word one of them
// learns the others learn too. Nothing outside the block's `size` bytes is read.
#pragma once
#include <cstdint>

#include "../base/symlayout.h"
#include "../base/syntaxmap.h"
#include "layout.h"
#include "staterefs.h"

namespace kalo {

// The most references an element holds apart from its index positions and locals: a saved state's
// seven, then its table, line, function and ⎕EM.
constexpr int kElementFixedRefs = 11;

// Whether the element e of `size` bytes is an operator's loop: an XHDR long enough for its loop
// words and tagged as one. Other XHDR blocks (and the types above it up to an array of references
// plus kArgTypeBias) are argument headers.
inline bool OperatorStateBytes(const uint8_t* e, uint32_t size) {
  return BlockType(e) == XHDR && size >= uint32_t(kOpLoop + 4 * kOpLoopWords) &&
         layout_detail::word(e, kOpTagAt) == kOpTag;
}

// Whether the element e of `size` bytes keeps a saved syntax state at kStateAt.
inline bool SavesState(const uint8_t* e, uint32_t size) {
  uint8_t t = BlockType(e);
  return t == XERR || t == XSYN || t == XXFN || t == XXQ || t == XSPC || OperatorStateBytes(e, size);
}

// Calls held(r, counted) for each reference the block e of `size` bytes holds, in the order its
// release drops them: counted ones the block owns, and (counted false) the value an argument header
// describes without a count. The table word of a bracket, a selective specification and an
// operator's loop is passed as it stands, 0 included; other words of 0 or -1 hold nothing, nor does
// an index position, a local or a state slot of 0 or less. False, with nothing passed, when the
// block is too short for the words of its kind and counts; a kind that holds nothing here passes
// nothing.
template <typename Held>
[[gnu::always_inline]] inline bool ElementRefs(const uint8_t* e, uint32_t size, Held&& held) {
  auto word = [&](int64_t at) { return layout_detail::word(e, at); };
  auto optional = [&](int64_t at) {
    int32_t v = word(at);
    if (v != 0 && v != -1) held(v, true);
  };
  auto state = [&] {
    int32_t refs[7];
    int n = SyntaxStateRefArray(e + kStateAt, refs);
    for (int i = 0; i < n; ++i) held(refs[i], true);
  };
  switch (BlockType(e)) {
    case XERR:
      if (size < kTableElementBytes) return false;
      state();
      optional(kErLine);  // the failing line, unless resuming took it back
      optional(kErEventAt);
      return true;
    case XSYN: {
      int32_t n = BlockCount(e);
      if (size < StateElementBytes(0) || n < 0 || kIndexAt + 4 * uint64_t(n) > size) return false;
      state();
      for (int32_t k = 0; k < n; ++k)
        if (word(kIndexAt + 4 * int64_t(k)) > 0) held(word(kIndexAt + 4 * int64_t(k)), true);
      held(word(kTableAt), true);
      return true;
    }
    case XXQ:
    case XXFN: {
      bool fn = BlockType(e) == XXFN;
      int32_t locals = fn && size >= FrameBytes(0) ? word(kFrLocals) : 0;
      if (size < (fn ? FrameBytes(0) : kXqElementBytes) || locals < 0 ||
          (fn && kFrLocal0 + kLocalSize * uint64_t(locals) + kEventBytes > size))
        return false;
      state();
      optional(kTableAt);
      optional(kFrLine);
      optional(kFrFn);
      // A shared variable's local holds its token, not a reference.
      for (int32_t k = 0; k < locals; ++k) {
        const uint8_t* slot = FrameLocal(e, k);
        if (LocalClass(slot) != NC_SHARED_VAR && LocalValue(slot) > 0) held(LocalValue(slot), true);
      }
      optional(EventWordsAt(size) + kEvEmAt);
      return true;
    }
    case XSPC:
      // The saved right slot holds the target; then the pick container and the name's value.
      if (size < kTableElementBytes) return false;
      state();
      held(word(kTableAt), true);
      optional(kSpContainer);
      optional(kSpRoot);
      return true;
    case XDFD:
      if (size < kDerivedBytes) return false;
      // The function, left operand and operator, each held when its mark counts.
      for (int i = 0; i < 3; ++i) {
        static constexpr int kAt[3] = {kDerivedFnAt, kDerivedLopAt, kDerivedOpAt};
        if (CountedMark(e[kDerivedMarksAt + i])) optional(kAt[i]);
      }
      optional(kDerivedTableAt);
      return true;
    default:
      if (BlockType(e) < XHDR || BlockType(e) > XPTR + kArgTypeBias) return true;
      if (OperatorStateBytes(e, size)) {
        state();
        held(word(kTableAt), true);
        for (int k = 0; k < 2; ++k)
          if (CountedMark(e[kOpMarks + k])) optional(kOpFn + 4 * k);
        for (int k = 0; k < kOpRefCount; ++k) optional(kOpRefs + 4 * k);
        return true;
      }
      if (size < uint32_t(kArgRiAt) + 4) return false;
      int32_t v = word(kArgRiAt);
      if (v != 0 && v != -1) held(v, false);
      return true;
  }
}

}  // namespace kalo
