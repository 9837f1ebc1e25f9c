// ⎕ and ⍞ as the analyser meets them: evaluated input runs as an execute line of its own. The
// analyser's part, which reads and sets its state, is quadio.cpp; reading and showing the lines are
// the session's (session/session.cpp), which fill these slots as the library loads (base/upcall.h).
#pragma once
#include <cstdint>

#include "../base/fwd.h"
#include "../base/upcall.h"

namespace kalo {

// Execute-element kind of evaluated ⎕ input.
constexpr uint8_t kXqQuadInput = 3;

// ⎕ or ⍞ read, or assigned to. Returns the analyser's re-entry code.
int SessionAction(PMR* pm, uint16_t token);
// The answer to ⎕: (the tokens of the line read) starts as an execute line of its own.
int StartQuadInputLine(PMR* pm, int32_t line);
// The end of an evaluated-input line: the caller's state comes back with the value as its current
// item, or ⎕: asks again when the line had no value. Returns the analyser's re-entry code.
int EndQuadInput(PMR* pm, const SyntaxState& caller, int32_t value);

// The session's part.
// Evaluated input: prompts with ⎕: and reads until a line is to be evaluated, which it starts
// (StartQuadInputLine). Returns the analyser's re-entry code.
extern Upcall<int(PMR* pm)> QuadInput;
// Shows the value assigned to ⎕ (or ⍞ when quote) as the assignment shows it.
extern Upcall<void(PMR* pm, int32_t value, bool quote)> ShowQuadAssigned;
// Reads a line of character input after ⍞'s prompt: a new character vector.
extern Upcall<int32_t(PMR* pm)> ReadQuoteQuad;

}  // namespace kalo
