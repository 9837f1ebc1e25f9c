// A setting's or key's name as one file name, and back: UTF-8 of the name's characters, with
// '%', '/' and NUL written as %XX so that a name never leaves its folder. The options store and
// the registry keep names on disk this way, so the bytes of a stored name never change.
#pragma once
#include <string>
#include <string_view>

namespace kalo {

// escapeFirst: characters escaped too when they begin the name.
std::string NameToFileName(std::u16string_view name, std::u16string_view escapeFirst = {});
// Reads %XX back wherever it stands, so a name escaped more than needed still reads right.
std::u16string FileNameToName(const char* file);

}  // namespace kalo
