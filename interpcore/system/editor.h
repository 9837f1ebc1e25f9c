// The ∇ editor's pieces that other parts of the system use: line labels (declared with the line
// starts, stoptrace.h), and the hook through
// which a chosen external editor takes a definition over.
#pragma once
#include <cstdint>
#include <string>

#include "../analyser/stoptrace.h"
#include "../base/fwd.h"

namespace kalo {

// Called with the opening text (after ∇) when a definition opens without closing on the same
// line and without bracket commands. True when an external editor is chosen: it has taken the
// definition over and finished it, messages included; false leaves it to the line editor.
bool ExternalEditDefinition(PMR* pm, const std::string& opening);

}  // namespace kalo
