// What the analyser asks of the display layer above it: a statement's text with its carets for an
// error report, and a value shown on the session. The bodies are the display's, which fills these
// slots as the library loads (upcall.h).
#pragma once
#include <cstdint>
#include <string>

#include "../base/fwd.h"
#include "../base/upcall.h"

namespace kalo {

struct StatementCarets {
  int32_t left = -1, right = -1;  // positions in the text, -1 when not reached
};
// The statement of line lineri as one-byte text, with carets under the offsets leftoff and
// rightoff (-1: none) found in *carets.
extern Upcall<std::string(PMR* pm, int32_t lineri, int32_t leftoff, int32_t rightoff, StatementCarets* carets)> SDPY;
// Shows the value ri on the session as a statement's result (display mode DM_RESULT).
extern Upcall<void(PMR* pm, int32_t ri)> ShowValue;

}  // namespace kalo
