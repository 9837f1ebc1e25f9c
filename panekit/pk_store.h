// The options store read as the registry is: values by key path under the store's root (the
// backslashed path below "Software\QOR\KALO\2.0"), and a key's subkeys in name order. Private to
// the runtime; key paths and value names are in the APL code page.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kalo::pk {
std::string storeDir(const char* key);  // empty when the user has no configuration directory
bool readStoreValue(const std::string& dir, const char* name, std::vector<uint8_t>& out);
std::vector<std::string> storeSubkeys(const std::string& dir);  // their folders, in name order
// The value names of a section's subsection, in the APL code page, in name order.
std::vector<std::string> optionValueNames(const char* section, const char* subsection);
}  // namespace kalo::pk
