// The ∇ editor's pieces that other parts of the system use: line labels, and the hook through
// which a chosen external editor takes a definition over.
#pragma once
#include <cstdint>
#include <string>

#include "../base/fwd.h"

namespace kalo {

// "[n]" or "[n.m]" (m in ten-thousandths, trailing zeros left out) without blanks; "[]" for the
// invalid line of a frame (INT32_MIN).
std::string LineLabel(int32_t n, int32_t m);

// Called when a definition opens without closing on the same line. True when an external
// editor took the definition over (and finished it); false leaves it to the line editor.
bool ExternalEditDefinition(PMR* pm, int32_t entry);

}  // namespace kalo
