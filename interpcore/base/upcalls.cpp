// The slots of this layer's calls into the layers above it (upcall.h); each is filled as the
// library loads by the file that has the body.
#include "errorstate.h"
#include "messages.h"
#include "sessioncalls.h"

namespace kalo {

decltype(FreeContextMemo) FreeContextMemo;
decltype(QuadETValue) QuadETValue;
decltype(QuadEMValue) QuadEMValue;
decltype(PutLine) PutLine;
decltype(PutLineFolded) PutLineFolded;
decltype(NextInputLine) NextInputLine;
decltype(HostPresetLine) HostPresetLine;
decltype(HostDateTime) HostDateTime;
decltype(DelaySeconds) DelaySeconds;
decltype(HostCommand) HostCommand;
decltype(TakeStackedLine) TakeStackedLine;
decltype(ServeStackInputEvents) ServeStackInputEvents;
decltype(OptionValue) OptionValue;
decltype(InstanceByHandle) InstanceByHandle;
decltype(RegisterInstance) RegisterInstance;
decltype(RemoveInstanceHandle) RemoveInstanceHandle;
decltype(SetSignalHandlers) SetSignalHandlers;
decltype(RunGuarded) RunGuarded;
decltype(kaloinit) kaloinit;
decltype(kaloterm) kaloterm;
decltype(HostWrite) HostWrite;

}  // namespace kalo
