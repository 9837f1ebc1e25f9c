// Immediate execution: the session loop, session output, and ⎕ and ⍞ for the analyser.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "../base/fwd.h"
#include "../base/synstate.h"

namespace kalo {

// Execute-element kind of evaluated ⎕ input.
constexpr uint8_t kXqQuadInput = 3;

// One turn of the loop: prompt, read, run the line (or the command).
void ExecutionLoop(PMR* pm);
// Reads one line (read service) and sets the instance's line buffer and current line: leading
// and trailing blanks are dropped. Returns the line as one-byte text.
std::string NextInputLine(PMR* pm, int cls);
// Writes one-byte text with the instance's output class; a carriage return ends a line.
void PutLine(PMR* pm, const uint8_t* text, size_t len);
// Writes text folded at the print width; returns the characters in the last piece.
int PutLineFolded(PMR* pm, const uint8_t* text, size_t len);
// Evaluated input: prompts with ⎕: and starts the answer as an execute line of its own; its end
// hands the value to the analyser (EndQuadInput). Returns the analyser's re-entry code.
int QuadInput(PMR* pm);
// The end of an evaluated-input line: the caller's state comes back with the value as its current
// item, or ⎕: asks again when the line had no value. Never returns.
[[noreturn]] void EndQuadInput(PMR* pm, const SyntaxState& caller, int32_t value);

// ⎕ and ⍞ as the analyser meets them.
int SessionAction(PMR* pm, uint16_t token);

}  // namespace kalo
