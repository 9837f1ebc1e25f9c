// The calls a layer makes upwards go through slots the layers above fill as the library loads; a
// slot left empty would crash only when its rare path runs. Loaded whole, every slot is filled and
// the primitive table has an entry in every row.
#include <gtest/gtest.h>

#include "aplsignal.h"
#include "assocsvc.h"
#include "dispatch.h"
#include "errorstate.h"
#include "messages.h"
#include "nssvc.h"
#include "quadio.h"
#include "refs.h"
#include "sessioncalls.h"
#include "showcalls.h"
#include "sisvc.h"
#include "stackelem.h"
#include "stoptrace.h"
#include "sysserv.h"

using namespace kalo;

namespace {

template <class U>
bool filled(const U& slot) {
  return slot.fn != nullptr;
}

TEST(Upcalls, EverySlotIsFilledOnceTheLibraryIsLoaded) {
#define SLOT(s) \
  { #s, filled(s) }
  const std::pair<const char*, bool> slots[] = {
      // base
      SLOT(RaiseError),
      SLOT(RaiseSuspension),
      SLOT(HostWrite),
      SLOT(FreeContextMemo),
      SLOT(QuadETValue),
      SLOT(QuadEMValue),
      SLOT(NextInputLine),
      SLOT(PutLine),
      SLOT(PutLineFolded),
      SLOT(HostPresetLine),
      SLOT(DelaySeconds),
      SLOT(HostDateTime),
      SLOT(HostCommand),
      SLOT(kaloinit),
      SLOT(kaloterm),
      SLOT(SetSignalHandlers),
      SLOT(OptionValue),
      SLOT(RunGuarded),
      SLOT(InstanceByHandle),
      SLOT(RegisterInstance),
      SLOT(RemoveInstanceHandle),
      SLOT(TakeStackedLine),
      SLOT(ServeStackInputEvents),
      // heap
      SLOT(GetAssociatedVariable),
      SLOT(AssociatedArrayOperation),
      SLOT(AssociatedCall),
      SLOT(AssociatedOperatorCall),
      SLOT(ReassociateName),
      SLOT(AssociatedProcessor),
      SLOT(ReleaseProcessor),
      SLOT(PushResult),
      SLOT(NamespaceReleaseSymbols),
      SLOT(NamespaceReleaseChains),
      // names
      SLOT(NamespaceCloseAll),
      SLOT(CopyNamespaceObject),
      SLOT(TraceNamespaceSwitch),
      SLOT(SvReference),
      SLOT(SvAssign),
      SLOT(SvRetractName),
      SLOT(SvIndexedAccess),
      // analyser
      SLOT(OperandReturned),
      SLOT(ScalarFunctionNumber),
      SLOT(ScalarSingleCall),
      SLOT(IndexArray),
      SLOT(IndexAssign),
      SLOT(PositionArray),
      SLOT(SelectiveStore),
      SLOT(QuadInput),
      SLOT(ShowQuadAssigned),
      SLOT(ReadQuoteQuad),
      SLOT(ResetState),
      SLOT(Checkws),
      SLOT(StateIndicatorText),
      SLOT(ChargeLineTime),
      SLOT(LineLabel),
      SLOT(SDPY),
      SLOT(ShowValue),
      // system
      SLOT(ExecuteText),
      SLOT(ClearStateIndicator),
      SLOT(ShowStateIndicator),
      SLOT(OfferSessionVariable),
  };
#undef SLOT
  for (const auto& [name, isFilled] : slots) EXPECT_TRUE(isFilled) << name << " is empty";
}

TEST(Upcalls, ThePrimitiveTableHasAnEntryInEveryRow) {
  for (int k = 0; k < 2 * kPrimRows; ++k) EXPECT_NE(PrimTable[k].entry, nullptr) << "entry " << k;
}

}  // namespace
