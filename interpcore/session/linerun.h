// The line runner: runs every statement of the current line through the analyser, and recovers
// the analyser's state after an error. Above the analyser and the defined-function caller.
#pragma once
#include <cstdint>

#include "../base/fwd.h"

namespace kalo {

// Runs every statement of the current line (the session's path for one line).
void ExecuteLine(PMR* pm);
// Tokenizes and executes one line of one-byte text (the session loop's path for a typed line).
void ExecuteText(PMR* pm, const uint8_t* text, int32_t len);
// After an error: releases what the analyser held and the stack elements above `top`.
void AnalyserRecover(PMR* pm, int32_t top);

}  // namespace kalo
