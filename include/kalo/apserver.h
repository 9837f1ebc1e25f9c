// The console processor frame: a ready-made main loop for processor programs without windows.
//
// apserver signs the processor on (from the option -id "proc,parent,pparent", else from the
// number after "proc" in the program's file name), accepts every variable offered to it and
// runs each on a thread of its own: the partner specifies a request, the program's process exit
// sees it in the value buffer, and the frame specifies the result back. It signs off and returns
// when the processor receives Shutdown (normally when its parent signs off).
#pragma once
#include "kalo/shvarproc.h"

#ifdef __cplusplus
extern "C" {
#endif

// One per variable thread, handed to every exit.
typedef struct SrvContext {
  Srb* srb;           // the variable's request block: token, name, partner, access state
  void* value;        // the partner's value while the process exit runs; afterwards the result
                      // to specify (shared memory from srv_alloc, or a private block), or null
  int32_t size;       // bytes in value
  uint32_t reserved;  // 0
  void* restart;      // the frame's restart point: ending the variable resumes there
} SrvContext;

// An exit returns 0 to go on. The init exit may return SRV_DECLINE to refuse the variable
// without a message; any other non-zero result is reported and ends the variable (or, from the
// init exit, declines it).
typedef int (*SrvExit)(SrvContext* ctx);
#define SRV_DECLINE (-31415927)

// Runs until Shutdown; any exit may be null. The init exit runs before a variable is accepted,
// the wait exit before every wait for the variable's next event, the process exit with the
// partner's value, the end exit when the variable ends. A process exit that leaves the value
// buffer untouched sends the partner's value back as the result. Returns 0 after Shutdown and
// sign-off, else the failing return code.
int apserver(int argc, char** argv, SrvExit init, SrvExit wait, SrvExit process, SrvExit end);

// Gives the context a value buffer of size bytes for the result (in shared memory when the
// variable allows it now, else a private block specified later; no buffer when the value is
// too large). The partner's value may share that space: copy what is still needed of it first.
// A request that fails otherwise ends the variable: the call does not return, so an exit that
// calls it must hold nothing that needs releasing.
SrvContext* srv_alloc(SrvContext* ctx, int size);
// Completes the reference of the partner's value and drops the value buffer (no result).
// Like srv_alloc it does not return when the request fails.
void srv_free(SrvContext* ctx);

#ifdef __cplusplus
}
#endif
