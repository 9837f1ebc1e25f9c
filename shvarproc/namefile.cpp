// File names of stored names: the one codec of the options store and the registry. Only three
// bytes are escaped, so a plain name reads as itself in a file listing.
#include "kalo/namefile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "kalo/utf8.h"

namespace kalo {

std::string NameToFileName(std::u16string_view name, std::u16string_view escapeFirst) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t u = name[i];
    if (u == u'%' || u == u'/' || u == 0 || (i == 0 && escapeFirst.find(u) != std::u16string_view::npos)) {
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", unsigned(u & 0xFF));
      out += buf;
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::u16string FileNameToName(const char* file) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(file);
  while (*p) {
    unsigned u = *p++;
    if (u == '%' && isxdigit(p[0]) && isxdigit(p[1])) {
      char hex[3] = {char(p[0]), char(p[1]), 0};
      u = unsigned(strtoul(hex, nullptr, 16));
      p += 2;
    } else if (u >= 0xE0 && p[0] && p[1]) {
      u = ((u & 0x0F) << 12) | ((p[0] & 0x3Fu) << 6) | (p[1] & 0x3Fu);
      p += 2;
    } else if (u >= 0xC0 && p[0]) {
      u = ((u & 0x1F) << 6) | (p[0] & 0x3Fu);
      p += 1;
    }
    out += char16_t(u);
  }
  return out;
}

}  // namespace kalo
