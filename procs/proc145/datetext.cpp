// How many characters a date/time picker's value can take in the user's locale: the locale's date
// or time picture (in the picker's letters: d M y g for dates, H h m s t for times) counted as
// its literal characters plus a width per element. The locale is the C library's; its strftime
// formats are read as pictures.
#include <langinfo.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "proc145.h"

namespace p145 {
namespace {

// A strftime format in picture letters; literal text is quoted when it holds picture letters.
std::string pictureOf(const char* fmt) {
  std::string out, literal;
  auto flush = [&] {
    if (literal.find_first_of("dMygHhmst") != std::string::npos) out += "'" + literal + "'";
    else out += literal;
    literal.clear();
  };
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%' || !p[1]) {
      literal += *p;
      continue;
    }
    const char* piece = nullptr;
    switch (*++p) {
      case 'd': piece = "dd"; break;
      case 'e': piece = "d"; break;
      case 'm': piece = "MM"; break;
      case 'y': piece = "yy"; break;
      case 'Y': piece = "yyyy"; break;
      case 'a': piece = "ddd"; break;
      case 'A': piece = "dddd"; break;
      case 'b':
      case 'h': piece = "MMM"; break;
      case 'B': piece = "MMMM"; break;
      case 'H': piece = "HH"; break;
      case 'I': piece = "hh"; break;
      case 'M': piece = "mm"; break;
      case 'S': piece = "ss"; break;
      case 'p': piece = "tt"; break;
      case 'D': piece = "MM/dd/yy"; break;
      case 'T': piece = "HH:mm:ss"; break;
      case 'R': piece = "HH:mm"; break;
      case '%': literal += '%'; continue;
      default: continue;  // an element the picker does not show
    }
    flush();
    out += piece;
  }
  flush();
  return out;
}

size_t longestName(int first, int count) {
  size_t n = 0;
  for (int i = 0; i < count; ++i) n = std::max(n, strlen(nl_langinfo(nl_item(first + i))));
  return n + 1;  // the size of a buffer that holds it
}

}  // namespace

int PictureCharacters(const std::string& picture, bool time, const DateNameSizes& names) {
  const char* skipped = time ? "Hhst" : "Mdgy";
  int n = 0;
  bool quoted = false;
  for (char ch : picture) {
    if (ch == '\'') quoted = !quoted;
    else if (quoted || !strchr(skipped, ch)) ++n;
  }
  auto has = [&](const char* s) { return picture.find(s) != std::string::npos; };
  if (time) {
    n += (has("h") || has("H") ? 2 : 0) + (has("m") ? 2 : 0) + (has("s") ? 2 : 0);
    n += has("tt") ? 2 : has("t") ? 1 : 0;
    return n;
  }
  n += has("dddd") ? names.day : has("ddd") ? 3 : has("d") ? 2 : 0;
  n += has("MMMM") ? names.month : has("MMM") ? 3 : has("M") ? 2 : 0;
  n += has("yyyy") ? 4 : has("y") ? 2 : 0;
  n += has("gg") ? names.language : 0;
  return n;
}

int DateTimeTextWidth(DWORD style) {
  DateNameSizes names{int(longestName(DAY_1, 7)), int(longestName(MON_1, 12)),
                      int(strlen(nl_langinfo(_NL_ADDRESS_LANG_NAME))) + 1};
  if ((style & 0xD) == 0x9) return PictureCharacters(pictureOf(nl_langinfo(T_FMT)), true, names);
  // The C library has no long date of its own: the weekday and month names in full, as the
  // usual long date shows them.
  std::string picture = (style & 0xC) == 0x4 ? "dddd, MMMM d, yyyy" : pictureOf(nl_langinfo(D_FMT));
  return PictureCharacters(picture, false, names);
}

}  // namespace p145
