// The error signal of the interpreter and the message numbers the core signals with.
//
// An error never returns: SignalError records it, releases the failed operation's temporaries
// and throws AplSignal, which unwinds (running destructors) to the innermost recovery point: the
// session loop, kaloterm, each kalopi request. The same unwinding, with no error, returns to the
// prompt or ends the session; its status says which.
#pragma once

#include <cstdint>

#include "fwd.h"
#include "upcall.h"

namespace kalo {

// Message numbers used by the core.
enum : int {
  MSG_INTERRUPT = 1,
  MSG_SYSTEM_ERROR = 2,
  MSG_WS_FULL = 3,
  MSG_SYSTEM_LIMIT = 4,
  MSG_SYNTAX = 5,
  MSG_VALUE = 6,
  MSG_SYSVAR = 7,
  MSG_VALENCE = 8,
  MSG_RANK = 9,
  MSG_LENGTH = 10,
  MSG_DOMAIN = 11,
  MSG_INDEX = 12,
  MSG_AXIS = 13,
  MSG_CLEAR_WS = 20,
  MSG_NONCE = 38  // a primitive or service that is not built yet; shown as NONCE ERROR
};

// How an unwinding ends at its recovery point.
enum class Unwind : uint8_t {
  kError,      // an error (msg, detail): shown unless `shown`, then the next input line
  kPrompt,     // no error: back to the prompt as if the line had ended ()RESET, )SIC, a function
               // suspended by SuspendFunction, a workspace replaced under the line that asked)
  kEndSession  // the session ends
};

struct AplSignal {
  Unwind status;
  int msg;  // the message number (0 unless kError)
  int detail;
  bool shown = false;  // the message and the failing line are already on the session
  bool reset = false;  // a damaged state: the recovery point makes the workspace clear
};
[[noreturn]] void SignalError(PMR* pm, int msg, int detail);
// The analyser's part of SignalError, which needs the heap and the state indicator above this
// layer: it records the error, releases the failed work and throws.
extern Upcall<void(PMR* pm, int msg, int detail)> RaiseError;
// Suspends the defined function running on top of the state indicator where it stands: a stop
// or an attention at the start of one of its lines (detail 1 for a stop, 0 otherwise), or a
// pendent function that a cut of the state indicator left on top. There is no message and no
// ⎕EM (a stop has already written the function's name and line); a ⎕EA or ⎕EC below takes it
// over as it takes an error, and otherwise it unwinds to the prompt with status kPrompt.
[[noreturn]] void SuspendFunction(PMR* pm, int detail);
// The analyser's part of SuspendFunction.
extern Upcall<void(PMR* pm, int detail)> RaiseSuspension;
[[noreturn]] void AbortSession(PMR* pm);
// Unwinds to the prompt; with reset the recovery point makes the workspace clear.
[[noreturn]] void ReturnToPrompt(bool reset = false);

}  // namespace kalo
