// Immediate execution: the session loop, session output, and ⎕ and ⍞ for the analyser.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "ws.h"

namespace kalo {

// One turn of the loop: prompt, read, run the line (or the command).
void ExecutionLoop(PMR* pm);
// Reads one line (read service) and sets the instance's line buffer and current line: leading
// and trailing blanks are dropped. Returns the line as one-byte text.
std::string NextInputLine(PMR* pm, int cls);
// Writes one-byte text with the instance's output class; a carriage return ends a line.
void PutLine(PMR* pm, const uint8_t* text, size_t len);
// Writes text folded at the print width; returns the characters in the last piece.
int PutLineFolded(PMR* pm, const uint8_t* text, size_t len);
// Evaluated input: prompts with ⎕: and returns the value of the answer (a counted reference).
int32_t QuadInput(PMR* pm);

}  // namespace kalo
