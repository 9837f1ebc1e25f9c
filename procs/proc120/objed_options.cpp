// The text editors' options, kept per slot: the n-th editor open reads slot n and, when it goes,
// saves into the slot of the count just before it closed. So options follow how many editors
// are open, not which object; a value missing or of the wrong size reads as its default.
#include <cstdio>
#include <cstring>

#include "editors.h"

namespace proc120 {

namespace {

constexpr char kSection[] = "Session Manager";

struct Flag {
  const char* name;
  uint32_t EditorOptions::*field;
};
constexpr Flag kFlags[] = {
    {"Always on top", &EditorOptions::alwaysOnTop},
    {"Tool Bar", &EditorOptions::toolBar},
    {"APL Assist", &EditorOptions::aplAssist},
    {"Status Area", &EditorOptions::statusArea},
    {"APL On", &EditorOptions::aplOn},
    {"Line Numbers", &EditorOptions::lineNumbers},
    {"Ruler", &EditorOptions::ruler},
    {"Use Default Font", &EditorOptions::defaultFont},
};

bool readExact(const std::string& sub, const char* name, void* into, uint32_t size) {
  uint32_t len = size;
  return ReadOption(kSection, sub.c_str(), name, into, &len) == 0 && len == size;
}

}  // namespace

std::string EditorOptionsSubsection(int32_t partner, int32_t slot) {
  char buf[96];
  snprintf(buf, sizeof buf, "Processor %d\\Object Editor\\Object %d", int(partner), int(slot));
  return buf;
}

EditorOptions ReadEditorOptions(const std::string& subsection) {
  EditorOptions o;
  for (const Flag& f : kFlags) {
    uint32_t v = 0;
    if (readExact(subsection, f.name, &v, 4)) o.*f.field = v != 0;
  }
  o.havePlacement = readExact(subsection, kEditorPlacement, o.placement, sizeof o.placement);
  o.haveFind = readExact(subsection, "Find Dialog Unicode", &o.find, sizeof o.find);
  if (o.haveFind) {
    // Texts are kept ended: a stored value without its end is cut at the last unit.
    o.find.search[255] = 0;
    o.find.replacement[255] = 0;
  }
  return o;
}

void SaveEditorOptions(const std::string& subsection, const EditorOptions& o) {
  for (const Flag& f : kFlags) {
    uint32_t v = o.*f.field;
    SaveOption(kSection, subsection.c_str(), f.name, &v, 4);
  }
  if (o.havePlacement) SaveOption(kSection, subsection.c_str(), kEditorPlacement, o.placement, sizeof o.placement);
  if (o.haveFind) SaveOption(kSection, subsection.c_str(), "Find Dialog Unicode", &o.find, sizeof o.find);
}

}  // namespace proc120
