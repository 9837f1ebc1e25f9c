// Reading kalo.ini, the system's initialisation file: a plain profile file of
// "[Section]" headers and "key = value" lines. Section and key names are compared
// without regard to case, values lose the blanks around them (and one pair of
// enclosing double quotes), lines beginning with ";" or "#" are comments. Every call
// sees the file's current contents: the bytes last read are reused only while the
// file's identity, size and times are unchanged.
#pragma once
#include <string>
#include <vector>

namespace kini {

// Longest value returned, as through a 1,024-byte buffer with its terminating zero.
constexpr size_t kValueMax = 1023;
// Upper bound on the key names returned by section_keys, counted with a zero after each.
constexpr size_t kKeyListMax = 65535;

// Where kalo.ini is: the file named by $KALOINI when that is set (and then nowhere
// else), otherwise kalo.ini in the program's own directory, otherwise in the user's
// configuration directory. Never the current directory. Empty when there is none.
std::string kalo_ini_path();

// Value of key in section of file; false when the file, section or key is missing.
// A longer value is cut to kValueMax bytes.
bool read_value(const std::string& file, const std::string& section, const std::string& key, std::string& value);

// Key names of section, in file order, as written (at most kKeyListMax bytes in all).
std::vector<std::string> section_keys(const std::string& file, const std::string& section);

}  // namespace kini
