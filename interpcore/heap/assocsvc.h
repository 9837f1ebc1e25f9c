// Name association as the heap and the layers above meet it: an associated variable (XVRA) or
// function (XFNA, XOPM, XOPD) is a record whose value and calls live with its processor. The bodies
// are in the system layer (system/assoc.cpp), which fills these slots as the library loads
// (base/upcall.h).
#pragma once
#include <cstdint>

#include "../base/fwd.h"
#include "../base/upcall.h"

namespace kalo {

extern Upcall<int(PMR* pm, uint8_t* record, int state)> ReleaseProcessor;
extern Upcall<int32_t(PMR* pm, int32_t ri, int type)> GetAssociatedVariable;
extern Upcall<int32_t(PMR* pm, int32_t ri, int op, int32_t first, int32_t second)> AssociatedArrayOperation;
// Calls the associated function of a record with its arguments (0 for none): the result's ri, 0
// when it gives none.
extern Upcall<int32_t(PMR* pm, int32_t record, int32_t left, int32_t right)> AssociatedCall;
// The same for an associated operator, with its operands as the analyser holds them.
struct AssocOperands {
  int32_t left = 0, right = 0;
  uint8_t leftMark = 0, rightMark = 0;
};
extern Upcall<int32_t(PMR* pm, int32_t record, const AssocOperands& ops, int32_t left, int32_t right)>
    AssociatedOperatorCall;
extern Upcall<int(PMR* pm, int32_t ri)> ReassociateName;
// The processor number of an association record.
extern Upcall<int32_t(PMR* pm, int32_t ri)> AssociatedProcessor;

}  // namespace kalo
