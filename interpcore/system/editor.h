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

// Called with the opening text (after ∇) when a definition opens without closing on the same
// line and without bracket commands. True when an external editor is chosen: it has taken the
// definition over and finished it, messages included; false leaves it to the line editor.
bool ExternalEditDefinition(PMR* pm, const std::string& opening);

}  // namespace kalo
