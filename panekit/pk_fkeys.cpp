// The function-key definitions and the accelerator tables of the GUI programs. InUseFKeys starts
// from DefaultFKeys with what the options store holds over it; the five tables are the resource
// library's accelerators, the defined F keys (session window only) and, when the user keeps
// them, the Windows shortcuts. No table ever holds more than its 100 entries.
#include <cstdio>
#include <cstring>

#include "kalo/panekit.h"

namespace {

constexpr int kStates = 4, kFKeys = 12, kEntry = 260, kTableSize = 100;

// An entry: the 32-bit flag, then the text in the APL code page.
struct DefaultKey {
  int key;
  uint32_t flag;
  const char* text;
};
constexpr DefaultKey kDefaults[] = {
    {2, 1, ")Reset"},
    {3, 0, ")Sis"},
    {4, 0, ")Wsid "},
    {5, 1, ")Save"},
    {6, 1, ")Out "},
    {7, 1, ")Copy "},
    {8, 1, ")In "},
    {9, 1, ")Clear"},
    {11, 1, ")Load "},
    {12, 0,
     "\xB8\xEC"
     "0"},  // →⍳0
};

struct Table {
  ACCEL* entries;
  uint32_t* count;
};

void append(const Table& t, const ACCEL& a) {
  if (*t.count < kTableSize) t.entries[(*t.count)++] = a;
}

// Appends every entry of an accelerator resource of the resource library.
void appendResource(const Table& t, uintptr_t id) {
  HACCEL a = LoadAcceleratorsW(ResourceDllInstance, id);
  if (!uint32_t(a)) return;
  ACCEL buf[kTableSize];
  int n = CopyAcceleratorTableW(a, buf, kTableSize);
  for (int i = 0; i < n; ++i) append(t, buf[i]);
  DestroyAcceleratorTable(a);
}

char defaultKeys[kStates][kFKeys][kEntry];
[[maybe_unused]] const bool defaultsFilled = [] {
  for (const DefaultKey& d : kDefaults) {
    std::memcpy(defaultKeys[0][d.key - 1], &d.flag, 4);
    std::strcpy(defaultKeys[0][d.key - 1] + 4, d.text);
  }
  return true;
}();

char (*inUse())[kFKeys][kEntry] { return SettingsBlock ? SettingsBlock->InUseFKeys : nullptr; }

}  // namespace

extern "C" {

const char (&DefaultFKeys)[kStates][kFKeys][kEntry] = defaultKeys;

int ReadFKeys() {
  auto keys = inUse();
  if (!keys) return 0;
  std::memcpy(keys, DefaultFKeys, sizeof DefaultFKeys);
  static const char* const kStateNames[kStates] = {"Base", "Shift", "Ctrl", "Alt"};
  for (int s = 0; s < kStates; ++s)
    for (int i = 0; i < kFKeys; ++i) {
      char name[16], buf[kEntry] = {0};
      std::snprintf(name, sizeof name, "%s F%i", kStateNames[s], i);
      uint32_t len = kEntry;
      if (ReadOption("Keyboard Handler", "F Keys", name, buf, &len) == 0) {
        buf[kEntry - 1] = 0;  // a stored text always ends
        std::memcpy(keys[s][i], buf, kEntry);
      }
    }
  return BuildAcceleratorTables();
}

int BuildAcceleratorTables() {
  SharedSettings* b = SettingsBlock;
  if (!b) return 0;
  uint32_t v = 1, len = 4;
  b->WinShortCuts = ReadOption("Keyboard Handler", nullptr, "Windows Shortcuts", &v, &len) == 0 ? v : 1;
  const Table session{b->AccelTable, &b->AccelCount}, object{b->ObjAccelTable, &b->ObjAccelCount},
      dialog{b->DlgAccelTable, &b->DlgAccelCount}, grid{b->GrdAccelTable, &b->GrdAccelCount},
      editor{b->EdtAccelTable, &b->EdtAccelCount};
  for (const Table* t : {&session, &object, &dialog, &grid, &editor}) *t->count = 0;
  appendResource(session, 1013);
  static constexpr BYTE kFlags[kStates] = {FVIRTKEY | FNOINVERT, FVIRTKEY | FNOINVERT | FSHIFT,
                                           FVIRTKEY | FNOINVERT | FCONTROL, FVIRTKEY | FNOINVERT | FALT};
  for (int s = 0; s < kStates; ++s)
    for (int i = 0; i < kFKeys; ++i)
      if (b->InUseFKeys[s][i][4]) append(session, ACCEL{kFlags[s], WORD(VK_F1 + UINT(i)), WORD(6101 + 12 * s + i)});
  appendResource(object, 1005);
  appendResource(dialog, 1003);
  appendResource(grid, 1011);
  appendResource(editor, 1001);
  if (b->WinShortCuts)
    for (const Table* t : {&session, &object, &dialog, &grid, &editor}) appendResource(*t, 1015);
  return 0;
}

}  // extern "C"
