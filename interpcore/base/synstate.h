// The syntax analyser's working state. It is also copied into stack elements, so it is part of
// the saved-workspace format: its layout never changes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "symlayout.h"

namespace kalo {

struct SyntaxState {
  int32_t cur;
  uint8_t cur_kind, cur_valence, cur_mark, state;
  uint8_t mode;
  uint8_t pad[3];
  int32_t strand, left, lop, op, fn, right;
  uint8_t strand_mark, left_mark, lop_mark, op_mark, fn_mark, right_mark;
  uint8_t pad2[2];
  int32_t call_pos;
  int32_t zero;
};
static_assert(sizeof(SyntaxState) == kSyntaxStateBytes);
static_assert(offsetof(SyntaxState, cur) == kSsCurAt && offsetof(SyntaxState, cur_mark) == kSsCurMarkAt &&
              offsetof(SyntaxState, mode) == kSsModeAt && offsetof(SyntaxState, strand) == kSsSlotsAt &&
              offsetof(SyntaxState, right) == kSsRightAt && offsetof(SyntaxState, strand_mark) == kSsMarksAt &&
              offsetof(SyntaxState, right_mark) == kSsMarksAt + kSsSlotCount - 1 &&
              offsetof(SyntaxState, call_pos) == kSsCallPosAt);

}  // namespace kalo
