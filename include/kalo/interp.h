// The interpreter's exports: the host entry and the program interface.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Program-interface request block. Request 0 creates an instance (argc/argv in, handle out),
// 255 ends the instance named by handle; other codes are served on an existing instance.
typedef struct PiBlock {
  int16_t request;   // request code in, return code out
  int16_t reason;
  uint32_t instance; // instance handle: a number from the interpreter's table of live instances
  int32_t context;   // caller's context word (request 0)
  int32_t argc;      // request 0
  char** argv;       // request 0
} PiBlock;

// Starts one interpreter instance, runs its session to the end and ends it: 0 when the session
// ended normally, 1 when the start failed.
int kaloii(int argc, char** argv, int hostflag);
// Program-interface request; the return code is also left in the block.
int16_t kalopi(PiBlock* block);

#ifdef __cplusplus
}
#endif
