// The session window's options in the options store: section "Session Manager", the empty
// subkey for what every session shares and "Processor <partner>" for the rest. Every value has
// one size; a value of another size reads as missing, so a damaged option gives its default.
#include <cstdio>
#include <cstring>

#include <kalo/charcodes.h>

#include "sesswin.h"

namespace proc120 {

namespace {

// Loads a whole SessionSettings from the options store and writes back the part that the window
// changes. ReadSessionSettings starts from the struct's own defaults and lets each helper
// overwrite a field only when its value is found, so a missing option costs nothing but itself.
// SaveSessionSettings mirrors it: names, sizes and subkeys must agree on both sides, or a saved
// value is not found at the next start. Texts are stored as zero-padded blocks of fixed size,
// lists as a count and numbered entries.
constexpr const char* kSection = "Session Manager";

// Reads into a temporary, so a failed read leaves the caller's default in *v. The width of T is
// the stored size: the 16-bit log size and the 32-bit switches cannot be swapped.
template <typename T>
void readWord(const char* sub, const char* name, T* v) {
  T got{};
  uint32_t len = sizeof got;
  if (ReadOption(kSection, sub, name, &got, &len) == 0) *v = got;
}

// The result ends at the first zero byte, which drops the padding saveText adds. A missing value
// and a stored empty text both give "", so callers cannot tell them apart.
std::string readText(const char* sub, const char* name, uint32_t size) {
  std::string buf(size, '\0');
  uint32_t len = size;
  if (ReadOption(kSection, sub, name, buf.data(), &len) != 0) return {};
  return buf.c_str();
}

void saveText(const char* sub, const char* name, const std::string& text, uint32_t size) {
  std::string buf(size, '\0');
  // At most size - 1 bytes are copied so that the last one stays zero: with size 260, a text of
  // 300 bytes keeps its first 259.
  memcpy(buf.data(), text.data(), std::min<size_t>(text.size(), size - 1));
  SaveOption(kSection, sub, name, buf.data(), size);
}

// A list of at most ten texts of one size: a count outside 1..10, or any entry missing, is none.
std::vector<std::string> readList(const char* sub, const char* count, const char* entry, uint32_t size) {
  uint16_t n = 0;
  readWord(sub, count, &n);
  std::vector<std::string> out;
  if (n < 1 || n > 10) return out;
  for (int i = 0; i < n; ++i) {
    char name[64];
    snprintf(name, sizeof name, entry, i);
    std::string buf(size, '\0');
    uint32_t len = size;
    // One missing entry discards those already read, so a caller gets the complete list or none.
    if (ReadOption(kSection, sub, name, buf.data(), &len) != 0) return {};
    out.push_back(buf.c_str());
  }
  return out;
}

void saveList(const char* sub, const char* count, const char* entry, uint32_t size,
              const std::vector<std::string>& list) {
  // Only the first ten entries are kept, the limit readList accepts: a list of 12 saves count 10
  // and entries 0 to 9. An empty list saves count 0, which reads back as none; older entries
  // beyond the count are not erased.
  auto n = uint16_t(std::min<size_t>(list.size(), 10));
  SaveOption(kSection, sub, count, &n, sizeof n);
  for (uint16_t i = 0; i < n; ++i) {
    char name[64];
    snprintf(name, sizeof name, entry, int(i));
    saveText(sub, name, list[i], size);
  }
}

// The order is that of SessionSettings::debug: name i is read into and saved from debug[i].
constexpr const char* kDebugNames[6] = {"Open Object On Stop", "Open Object On Error", "Close Object on Exit",
                                        "Use DISPLAY",         "Verbose Log",          "Show Errors"};

// The find record; the older form with one-byte texts is widened when the newer is missing.
void readFindData(const char* sub, textwin::FindData* out) {
  // Read into a local first, so that a failure leaves the defaults in *out, such as last button
  // 105.
  textwin::FindData d{};
  uint32_t len = sizeof d;
  if (ReadOption(kSection, sub, "Find Dialog Unicode", &d, &len) == 0) {
    *out = d;
  } else {
    struct {
      int32_t words[6];
      uint8_t search[256], replacement[256];
    } old{};
    // The length is set again because the first read was given its address and the older record
    // has another size.
    len = sizeof old;
    if (ReadOption(kSection, sub, "Find Dialog", &old, &len) != 0) return;
    // Relies on FindData starting with the same six 32-bit words in the same order; only the texts
    // after them need widening.
    memcpy(out, old.words, sizeof old.words);
    C1toC2(old.search, reinterpret_cast<uint16_t*>(out->search), 256);
    C1toC2(old.replacement, reinterpret_cast<uint16_t*>(out->replacement), 256);
  }
  // Texts are kept ended: a stored value without its end is cut at the last unit.
  out->search[255] = out->replacement[255] = 0;
}

}  // namespace

std::string ProcessorKey(int32_t partner) { return "Processor " + std::to_string(partner); }

SessionSettings ReadSessionSettings(int32_t partner, uint32_t sessionCount) {
  SessionSettings s;
  std::string key = ProcessorKey(partner);
  const char* p = key.c_str();
  readWord(nullptr, "Session Close", &s.sessionClose);
  readWord(nullptr, "Save Continue", &s.saveContinue);
  readWord(nullptr, "Object Taskbar", &s.objectTaskbar);
  readWord(nullptr, "Display Logo", &s.displayLogo);
  // An empty text counts as missing here, so the default "10m" stays.
  if (std::string w = readText(nullptr, "Watch workspace size", 32); !w.empty()) s.watchWsSize = w;
  s.logFile = readText(p, "Log File", 260);
  if (s.logFile.empty()) {
    char name[32];
    // The count is padded to five digits: session 7 gives "apl00007.log".
    snprintf(name, sizeof name, "apl%05lu.log", static_cast<unsigned long>(sessionCount));
    s.logFile = name;
  }
  readWord(p, "Open Object Class", &s.openObjectClass);
  readWord(p, "Open Object Type", &s.openObjectType);
  readWord(p, "Log Size", &s.logSize);
  s.recentObjects = readList(p, "Recent object count", "Recent object %i", 255);
  s.recentFiles = readList(p, "Recent file count", "Recent File %i", 324);
  readWord(p, "Tool Bar", &s.toolBar);
  readWord(p, "APL Assist", &s.aplAssist);
  readWord(p, "Status Area", &s.statusArea);
  readWord(p, "APL On", &s.aplOn);
  readWord(p, "Scroll", &s.scroll);
  readWord(p, "Display Stack", &s.displayStack);
  for (int i = 0; i < 6; ++i) readWord(p, kDebugNames[i], &s.debug[i]);
  readWord(p, "Use Default Font", &s.useDefaultFont);
  // The first name found wins. Saving writes only the first name, so the second matters just until
  // a font has been saved under the first.
  for (const char* name : {"Logical Proportional Font", "Logical Font"}) {
    uint32_t len = sizeof s.font;
    if (ReadOption(kSection, p, name, &s.font, &len) == 0) {
      s.haveFont = true;
      break;
    }
  }
  uint32_t len = sizeof s.placement;
  s.havePlacement = ReadOption(kSection, p, "Size and Position", s.placement, &len) == 0;
  readFindData(p, &s.find);
  return s;
}

// Not everything read is written: the four global switches, the watched workspace size and the
// class and type for opening objects are left as they are in the store.
void SaveSessionSettings(int32_t partner, const SessionSettings& s) {
  std::string key = ProcessorKey(partner);
  const char* p = key.c_str();
  saveList(p, "Recent object count", "Recent object %i", 255, s.recentObjects);
  saveList(p, "Recent file count", "Recent File %i", 324, s.recentFiles);
  SaveOption(kSection, p, "Log Size", &s.logSize, sizeof s.logSize);
  SaveOption(kSection, p, "APL On", &s.aplOn, 4);
  SaveOption(kSection, p, "Tool Bar", &s.toolBar, 4);
  SaveOption(kSection, p, "APL Assist", &s.aplAssist, 4);
  SaveOption(kSection, p, "Status Area", &s.statusArea, 4);
  SaveOption(kSection, p, "Scroll", &s.scroll, 4);
  SaveOption(kSection, p, "Display Stack", &s.displayStack, 4);
  for (int i = 0; i < 6; ++i) SaveOption(kSection, p, kDebugNames[i], &s.debug[i], 4);
  SaveOption(kSection, p, "Use Default Font", &s.useDefaultFont, 4);
  // With the default font in use the stored font is left alone, so it is not lost while the switch
  // is on.
  if (!s.useDefaultFont && s.haveFont) SaveOption(kSection, p, "Logical Proportional Font", &s.font, sizeof s.font);
  if (s.havePlacement) SaveOption(kSection, p, "Size and Position", s.placement, sizeof s.placement);
  saveText(p, "Log File", s.logFile, 260);
  SaveOption(kSection, p, "Find Dialog Unicode", &s.find, sizeof s.find);
}

}  // namespace proc120
