// Name association as the heap and the layers above meet it: an associated variable (XVRA) or
// function (XFNA, XOPM, XOPD) is a record whose value and calls live with its processor. The
// bodies are in the system layer (system/assoc.cpp), joined by the linker.
#pragma once
#include <cstdint>

#include "../base/fwd.h"

namespace kalo {

int ReleaseProcessor(PMR* pm, uint8_t* record, int state);
int32_t GetAssociatedVariable(PMR* pm, int32_t ri, int type);
int32_t AssociatedArrayOperation(PMR* pm, int32_t ri, int op, int32_t first, int32_t second);
// Calls the associated function of a record with its arguments (0 for none): the result's ri, 0
// when it gives none.
int32_t AssociatedCall(PMR* pm, int32_t record, int32_t left, int32_t right);
// The same for an associated operator, with its operands as the analyser holds them.
struct AssocOperands {
  int32_t left = 0, right = 0;
  uint8_t leftMark = 0, rightMark = 0;
};
int32_t AssociatedOperatorCall(PMR* pm, int32_t record, const AssocOperands& ops, int32_t left, int32_t right);
int ReassociateName(PMR* pm, int32_t ri);
// The processor number of an association record.
int32_t AssociatedProcessor(PMR* pm, int32_t ri);

}  // namespace kalo
