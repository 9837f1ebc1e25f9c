// ⎕ and ⍞ as the analyser meets them: evaluated input runs as an execute line of its own. The
// bodies are the session's (session/session.cpp), joined by the linker.
#pragma once
#include <cstdint>

#include "../base/fwd.h"
#include "../base/synstate.h"

namespace kalo {

// Execute-element kind of evaluated ⎕ input.
constexpr uint8_t kXqQuadInput = 3;

// Evaluated input: prompts with ⎕: and starts the answer as an execute line of its own; its end
// hands the value to the analyser (EndQuadInput). Returns the analyser's re-entry code.
int QuadInput(PMR* pm);
// The end of an evaluated-input line: the caller's state comes back with the value as its current
// item, or ⎕: asks again when the line had no value. Returns the analyser's re-entry code.
int EndQuadInput(PMR* pm, const SyntaxState& caller, int32_t value);
// ⎕ and ⍞ as the analyser meets them.
int SessionAction(PMR* pm, uint16_t token);

}  // namespace kalo
