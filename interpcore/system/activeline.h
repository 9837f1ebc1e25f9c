// The active line as the session manager asks for it at each input prompt: where execution
// stands (the most recent defined function's name and line) and the last event with its message.
#pragma once
#include <cstdint>
#include <vector>

#include "../base/fwd.h"

namespace kalo {

// A nested vector of four items as one host CDR item: (event type pair) (line number) (function
// name, one-byte) (event message, one-byte or four-byte). Line 0 and an empty name when no
// function is on the stack; (0 0) and an empty message when no event is recorded. Empty when
// there is no room.
std::vector<uint8_t> ActiveLineItem(PMR* pm);

}  // namespace kalo
