// Text read at proc120's outside boundary (the terminal, the test folder) is UTF-8 and becomes
// the log's UTF-16 only when it is well formed: no overlong form, no surrogate, nothing above
// U+10FFFF, no stray or missing continuation byte. A line that is not is refused whole.
#pragma once
#include <string>

namespace proc120 {

// The line as UTF-16 in *out, and an empty result; or, for text that is not well-formed UTF-8,
// the reason the line is refused (the bytes at fault and where they are), *out left empty.
std::string Utf8ToUtf16(const std::string& s, std::u16string* out);

}  // namespace proc120
