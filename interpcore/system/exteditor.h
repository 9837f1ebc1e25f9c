// The external editor: )EDITOR chooses an editor program, and a definition opened with ∇ is then
// written to an exchange file in the home directory, edited by that program and read back. The
// exchange file is UTF-8 text, one row a line; it exists only while an edit runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../base/fwd.h"

namespace kalo {

// The rows of text read back from the editor: split at LF (a CR before it dropped), a Ctrl-Z
// ending the text dropped, and an empty piece after the last LF not counted as a row.
std::vector<std::string> EditTextLines(const std::string& text);

// The text of a UTF-8 line as Unicode characters; a malformed sequence becomes U+FFFD.
std::u32string DecodeUtf8(const std::string& s);

}  // namespace kalo
