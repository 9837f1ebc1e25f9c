// The error signal of the interpreter and the message numbers the core signals with.
//
// An error never returns: SignalError records it, releases the failed operation's temporaries
// and throws AplSignal, which unwinds (running destructors) to the innermost recovery point: a
// try block that owns the re-entry code. Recovery points are the session loop, kaloterm, each
// kalopi request and (later) the analyser.
#pragma once

#include "fwd.h"

namespace kalo {

// Message numbers used by the core.
enum : int {
  MSG_INTERRUPT = 1, MSG_SYSTEM_ERROR = 2, MSG_WS_FULL = 3, MSG_SYSTEM_LIMIT = 4,
  MSG_SYNTAX = 5, MSG_VALUE = 6, MSG_SYSVAR = 7, MSG_VALENCE = 8, MSG_RANK = 9, MSG_LENGTH = 10,
  MSG_DOMAIN = 11, MSG_INDEX = 12, MSG_AXIS = 13, MSG_CLEAR_WS = 20,
  MSG_NONCE = 38   // a primitive or service that is not built yet; shown as NONCE ERROR
};

struct AplSignal {
  int reentry;   // 1: next input line; 2: end the session
  int msg;
  int detail;
  bool shown = false;   // the message and the failing line are already on the session
  bool reset = false;   // a damaged state: the recovery point makes the workspace clear
};
[[noreturn]] void SignalError(PMR* pm, int msg, int detail);
[[noreturn]] void AbortSession(PMR* pm);

}  // namespace kalo
