// The slots of this layer's calls into the layers above it (upcall.h); each is filled as the
// library loads by the file that has the body.
#include "dispatch.h"
#include "quadio.h"
#include "showcalls.h"
#include "sisvc.h"
#include "stoptrace.h"

namespace kalo {

decltype(OperandReturned) OperandReturned;
decltype(ScalarFunctionNumber) ScalarFunctionNumber;
decltype(ScalarSingleCall) ScalarSingleCall;
decltype(IndexArray) IndexArray;
decltype(IndexAssign) IndexAssign;
decltype(PositionArray) PositionArray;
decltype(SelectiveStore) SelectiveStore;
decltype(QuadInput) QuadInput;
decltype(ShowQuadAssigned) ShowQuadAssigned;
decltype(ReadQuoteQuad) ReadQuoteQuad;
decltype(ResetState) ResetState;
decltype(Checkws) Checkws;
decltype(StateIndicatorText) StateIndicatorText;
decltype(ChargeLineTime) ChargeLineTime;
decltype(LineLabel) LineLabel;
decltype(SDPY) SDPY;
decltype(ShowValue) ShowValue;

}  // namespace kalo
