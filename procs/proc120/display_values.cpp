// Values as the interpreter's answers carry them, read for the tools: whole items copied out,
// character rows, integer lists, type names, and fix times in the user's locale. Every reader
// takes an item of an answer that already passed CdrValidate.
#include <clocale>
#include <cstring>
#include <ctime>

#include <kalo/charcodes.h>

#include "tools.h"
#include "utf8text.h"

namespace proc120 {

std::string ItemBytes(const CdrHeader* item) {
  if (!item) return {};
  return std::string(reinterpret_cast<const char*>(item), item->size);
}

std::optional<std::vector<std::u16string>> CharacterRows(const CdrHeader* it) {
  if (!it || (it->type != CDR_CHAR1 && it->type != CDR_CHAR4) || it->rank > 2) return std::nullopt;
  uint32_t height = it->rank == 2 ? CdrDimsC(it)[0] : 1;
  uint32_t width = it->rank == 2 ? CdrDimsC(it)[1] : it->count;
  std::vector<std::u16string> out;
  out.reserve(height);
  for (uint32_t r = 0; r < height; ++r) {
    std::u16string row(width, u' ');
    if (it->type == CDR_CHAR1) {
      const auto* d = static_cast<const uint8_t*>(CdrDataC(it)) + size_t(r) * width;
      if (width) C1toC2(d, reinterpret_cast<uint16_t*>(row.data()), width);
    } else {
      const auto* d = static_cast<const uint32_t*>(CdrDataC(it)) + size_t(r) * width;
      for (uint32_t k = 0; k < width; ++k) row[k] = (d[k] & 0xFFFF0000u) == 0 ? char16_t(d[k]) : u'\uFFFD';
    }
    out.push_back(std::move(row));
  }
  return out;
}

const char16_t* TypeName(int32_t type) {
  static const char16_t* const names[8] = {
      u"Boolean",      u"Integer", u"Real", u"Complex", u"Character", u"Long character", u"Integer progression",
      u"General array"};
  if (type >= 0 && type < 8) return names[type];
  return type == 69 ? u"External array" : u"Unknown";
}

namespace {

// The user's locale for dates, whatever the program's own locale is.
locale_t userTimeLocale() {
  static locale_t l = [] {
    locale_t made = newlocale(LC_TIME_MASK, "", locale_t(0));
    return made ? made : newlocale(LC_TIME_MASK, "C", locale_t(0));
  }();
  return l;
}

std::u16string formatStamp(const int32_t t[7], const char* format) {
  bool none = true;
  for (int i = 0; i < 7; ++i) none = none && t[i] == 0;
  if (none) return {};
  struct tm when {};
  when.tm_year = t[0] - 1900;
  when.tm_mon = t[1] - 1;
  when.tm_mday = t[2];
  when.tm_hour = t[3];
  when.tm_min = t[4];
  when.tm_sec = t[5];
  when.tm_isdst = -1;
  // The weekday some formats show is the date's own.
  struct tm probe = when;
  if (timegm(&probe) != time_t(-1)) when.tm_wday = probe.tm_wday, when.tm_yday = probe.tm_yday;
  char buf[128];
  size_t n = userTimeLocale() ? strftime_l(buf, sizeof buf, format, &when, userTimeLocale())
                              : strftime(buf, sizeof buf, format, &when);
  std::u16string out;
  if (!Utf8ToUtf16(std::string(buf, n), &out).empty()) return Widen1(std::string(buf, n));
  return out;
}

}  // namespace

std::u16string FixDate(const int32_t t[7]) { return formatStamp(t, "%x"); }
std::u16string FixTime(const int32_t t[7]) { return formatStamp(t, "%X"); }

}  // namespace proc120
