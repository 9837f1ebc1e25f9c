// Statement text: a token string turned back into APL text (one-byte codes), with the output
// positions of the two carets an error display puts under it.
#pragma once
#include <string>

#include "ws.h"

namespace kalo {

struct StatementCarets {
  int32_t left = -1, right = -1;   // positions in the text, -1 when not reached
};

// Renders the line object `lineri`. The left caret goes where token offset `leftoff` is written,
// the right one where `rightoff` is (either may be -1: no caret).
std::string SDPY(PMR* pm, int32_t lineri, int32_t leftoff, int32_t rightoff, StatementCarets* carets);

}  // namespace kalo
