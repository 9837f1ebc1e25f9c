// The workspace heap (heap.cpp): committing and sizing it, placing blocks, growing and cutting
// them, and the compaction that reclaims freed blocks.
#pragma once
#include <cstdint>
#include <string>

#include "../base/pmr.h"
#include "blockfit.h"
#include "layout.h"

namespace kalo {

uint8_t* CommitHeap(PMR* pm, uint32_t bytes);
void ReleaseHeap(PMR* pm);
int SetWorkspaceSize(PMR* pm, int64_t bytes);
uint8_t* GETSPACE(PMR* pm, int64_t n);
// Whether a block made for a bound of n bytes on a result's size, to be cut to the result once
// it is known (SHORTEN), is placed at once: without a compaction, growth of the workspace or of
// the reference table, and so without WS FULL; and where the result itself would go. Else the
// caller sizes the result first.
bool PlacesBound(PMR* pm, int64_t n);
int GET(PMR* pm, Descriptor* d, int32_t ri);
int Alget(PMR* pm, uint32_t n, uint8_t** out);
int XPND(PMR* pm, uint8_t* b, uint8_t** out, uint32_t extra);
uint8_t* SHORTEN(PMR* pm, int32_t ri, uint32_t size);
// Grows block b by extra bytes (cleared) in place, over the free blocks that follow it below the
// top; null, having done nothing, when they are too few.
uint8_t* GrowIntoFree(PMR* pm, uint8_t* b, uint32_t extra);
void GCOL(PMR* pm);
int GcolRc(PMR* pm);
int EnsureSpace(PMR* pm, int64_t n);
void FreeTrace(PMR* pm, const char* fmt, ...);
int64_t FreeBelowTop(PMR* pm);  // the bytes of free blocks below ALM, the pending block not counted
// Moves ri's small block down to free space at `to` when every other block from there to the
// top is free, and lowers the top to its end: what a compaction would make of them. A function's
// result is made above its frame, and without this every call would leave the frame as a hole.
void SettleOnFreed(PMR* pm, uint8_t* to, int32_t ri);
void ForgetHoles(PMR* pm);  // after the heap was rebuilt or compacted
// The part of ReleaseTemporaries below the mark: drops what was placed in a hole while the
// temporaries mark stood at `mark`, when the top stood below offset `upto` at its placing; true when
// anything was dropped.
bool ReleaseHoleTemporaries(PMR* pm, uint8_t* mark, int64_t upto);
void BuildClearHeap(PMR* pm);  // reference table, symbol table, stack
// What is wrong with the quick-path records (noted holes, the last free block, the marks, the
// pending block, the blocks placed in holes), empty when nothing is.
std::string HeapRecordsFault(PMR* pm);

}  // namespace kalo
