// What the layers above the analyser do with its live statement state, without its layout: only
// the analyser's own files read the state's fields, so a change to them rebuilds no other file.
#pragma once
#include <cstdint>
#include <vector>

#include "../base/fwd.h"
#include "../base/symlayout.h"

namespace kalo {

// Clears the live state, releasing the references it holds; its mode stays ('V' for none).
void ReleaseLiveState(PMR* pm);
// After an error: releases what the analyser held and the stack elements above `top`.
void AnalyserRecover(PMR* pm, int32_t top);
// The live state's call position (the caret of an error shown for the current line).
int32_t LiveCallPos(PMR* pm);
// The references the analyser holds outside the heap: the live state's and a function's pending
// axis (unless the state's function or operand slot holds it).
void AnalyserHeldRefs(PMR* pm, std::vector<int32_t>& out);

// The live state put aside while a line of another's runs in a fresh one, then put back as it
// was (its references are the caller's all along).
struct SavedLiveState {
  alignas(4) uint8_t bytes[kSyntaxStateBytes];
};
SavedLiveState SetLiveStateAside(PMR* pm);
void PutLiveStateBack(PMR* pm, const SavedLiveState& saved);
// Makes an empty live state in the storage given (kSyntaxStateBytes, aligned to 4).
SyntaxState* PlaceLiveState(void* storage);

}  // namespace kalo
