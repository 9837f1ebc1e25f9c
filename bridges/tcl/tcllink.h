// The exports of tcllink: three external functions entered with the request block of their
// association (state 1 associate, 0 call, -1 expunge); each answers in the block and returns 0.
#pragma once
#include <kalo/kalopi.h>

#ifdef __cplusplus
extern "C" {
#endif

int TCL(PiBlock* b);
int MTL(PiBlock* b);
int LTM(PiBlock* b);

#ifdef __cplusplus
}
#endif
