// Error signalling.
//
// An error never returns to the code that found it. SignalError records the error in the
// instance, releases the temporaries of the failed operation and throws AplSignal. The C++ exception unwinds every
// frame in between, so destructors run and nothing is leaked; a recovery point is a try block (the session loop,
// kaloterm, each program-interface request and, later, the analyser) that catches AplSignal and continues by its
// status.
//
// Signals: the asynchronous handlers only set flags in PerTerm (attention, interrupt pending,
// events pending, end). Ending an instance, saving CONTINUE and signing off happen on the
// interpreter's own thread when it sees the flags. A memory fault inside the interpreter is
// turned back into SYSTEM ERROR on the interpreter's thread through the fault recovery point
// (see FaultGuard); a fault while none is armed, or a second fault during that recovery, ends
// the process with the default action rather than faulting again.
#include "aplsignal.h"
#include "interrupt.h"
#include "pmr.h"

namespace kalo {

Upcall<void(PMR* pm, int msg, int detail)> RaiseError;

void SignalError(PMR* pm, int msg, int detail) {
  RaiseError(pm, msg, detail);
  throw AplSignal{Unwind::kError, msg, detail};  // not reached: the analyser's part throws
}

Upcall<void(PMR* pm, int detail)> RaiseSuspension;

void SuspendFunction(PMR* pm, int detail) {
  RaiseSuspension(pm, detail);
  throw AplSignal{Unwind::kPrompt, 0, detail};  // not reached: the analyser's part throws
}

void AbortSession(PMR*) { throw AplSignal{Unwind::kEndSession, 0, 0}; }

void ReturnToPrompt(bool reset) {
  AplSignal back{Unwind::kPrompt, 0, 0};
  back.shown = true;
  back.reset = reset;
  throw back;
}

void SignalInterrupt(PMR* pm) {
  pm->pt->flags &= uint8_t(~SF_INTERRUPT);
  SignalError(pm, MSG_INTERRUPT, 0);
}

void SignalWorkInterrupt(PMR* pm) {
  pm->pt->flags &= uint8_t(~(SF_INTERRUPT | SF_ATTENTION));
  SignalError(pm, MSG_INTERRUPT, 0);
}

}  // namespace kalo
