// The exports of comlink: the external function COM, entered with the request block of its
// association (1 associate, 0 call, -1 expunge); it answers in the block and returns 0.
#pragma once
#include <kalo/kalopi.h>

#ifdef __cplusplus
extern "C" {
#endif

int COM(PiBlock* b);

#ifdef __cplusplus
}
#endif
