// The one-byte APL code page as the core uses it: C1 <-> Unicode for single characters, and
// UTF-8 <-> C1 at the terminal, command-line, environment and file-name boundaries.
#pragma once
#include <cstdint>
#include <string>

namespace kalo {

uint32_t C1ToUnicode(uint8_t c);
// Strict: true and the code when the four-byte character has a one-byte code.
bool C4ToC1Strict(uint32_t c4, uint8_t* out);
// UTF-8 text to one-byte codes; unmappable characters get the code page's replacement (0xF9).
std::string Utf8ToC1(const std::string& s);
std::string C1ToUtf8(const uint8_t* p, size_t n);
inline std::string C1ToUtf8(const std::string& s) {
  return C1ToUtf8(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace kalo
