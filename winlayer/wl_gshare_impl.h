// The layer's side of shared global memory blocks (wl_gshare.cpp), for the GlobalAlloc family:
// a handle that isSharedGlobal names such a block and is never a pointer of this process.
#pragma once
#include "kalo/wl_gshare.h"

namespace kalo::wl {
bool isSharedGlobal(HGLOBAL h);
HGLOBAL sharedGlobalAlloc(size_t bytes);
void* sharedGlobalLock(HGLOBAL h);
BOOL sharedGlobalUnlock(HGLOBAL h);
size_t sharedGlobalSize(HGLOBAL h);
HGLOBAL sharedGlobalFree(HGLOBAL h);
}  // namespace kalo::wl
