// The interpreter's exports: the host entry and the program interface (kalopi.h).
#pragma once
#include <stdint.h>

#include "kalopi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Starts one interpreter instance, runs its session to the end and ends it: 0 when the session
// ended normally, 1 when the start failed, 3 when the session manager went away while the
// session ran (the workspace then saved as CONTINUE).
enum { KALOII_SESSION_MANAGER_LOST = 3 };
int kaloii(int argc, char** argv, int hostflag);

#ifdef __cplusplus
}
#endif
