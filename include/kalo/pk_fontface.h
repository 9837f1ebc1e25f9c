// Whether a font face is installed, asked the way the windowing runtime and the GUI processor
// both ask it: through the layer's font enumeration, by the first 31 characters of the name (all
// a LOGFONT holds). Implemented in libpanekit.so.
#pragma once
#include <string_view>

namespace kalo::pk {
bool fontFaceExists(std::u16string_view face);
}  // namespace kalo::pk
