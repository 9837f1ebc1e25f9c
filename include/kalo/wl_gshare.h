// Global memory shared by the processes of one user: GlobalAlloc with GMEM_DDESHARE makes a
// block that any of them can lock and free. Its number (0 for a block of one process only)
// travels in messages and gives the same block back in every process.
#pragma once
#include "kalo/winlayer.h"

enum : UINT { GMEM_DDESHARE = 0x2000, GMEM_SHARE = 0x2000 };
uint32_t GlobalHandleId(HGLOBAL h);
HGLOBAL GlobalHandleFromId(uint32_t id);
