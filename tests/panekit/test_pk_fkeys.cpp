// Function keys and accelerator tables: the defaults, stored definitions over them, and the five
// tables built from the resource library's accelerators, the defined F keys and the Windows
// shortcuts, never beyond 100 entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/child.h"
#include "kalo/charcodes.h"
#include "kalo/panekit.h"

// Compares member by member so padding never counts. It sits outside the unnamed namespace because
// gtest's templates find it by argument-dependent lookup on ACCEL.
static bool operator==(const ACCEL& a, const ACCEL& b) {
  return a.fVirt == b.fVirt && a.key == b.key && a.cmd == b.cmd;
}

namespace {

using testproc::Scratch;

// Built during static initialization, so the headless backend is chosen before main runs a test.
struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

struct FKeys : ::testing::Test {
  // Being a member, it exists before the constructor body and outlives the destructor body, so
  // ReleaseProcess still runs with the directory in place.
  Scratch scratch{"pk", "pk", ""};
  // The scratch directory and XDG_CONFIG_HOME must be set before InitializeProcess, which already
  // reads the stored F keys.
  FKeys() {
    scratch.use_here();
    setenv("XDG_CONFIG_HOME", scratch.dir().c_str(), 1);
    kalo::pk::resetOptionsMigrated();
    EXPECT_EQ(InitializeProcess(), 0);
  }
  ~FKeys() override {
    // Accelerator resources are registered per library and id, outside the fixture, so each id a
    // test fills is given back as null with zero entries before the next test.
    for (uintptr_t id : {1001u, 1003u, 1005u, 1011u, 1013u, 1015u})
      kalo::wl::addAcceleratorResource(ResourceDllInstance, id, nullptr, 0);
    ReleaseProcess();
  }
  // An entry is a four-byte flag followed by its text, hence the offset of 4.
  static std::string text(const char* entry) { return entry + 4; }
  static uint32_t flag(const char* entry) {
    uint32_t f;
    std::memcpy(&f, entry, 4);
    return f;
  }
  static std::vector<ACCEL> table(const ACCEL* t, uint32_t n) { return {t, t + n}; }
};

// The first index is the shift state and the second the key counted from zero, so [0][1] is F2 and
// [0][11] is F12.
TEST_F(FKeys, DefaultsThenStoredDefinitionsMakeTheKeysInUse) {
  EXPECT_EQ(text(DefaultFKeys[0][1]), ")Reset");
  EXPECT_EQ(flag(DefaultFKeys[0][1]), 1u);
  EXPECT_EQ(text(DefaultFKeys[0][2]), ")Sis");
  EXPECT_EQ(flag(DefaultFKeys[0][2]), 0u);
  EXPECT_EQ(text(DefaultFKeys[0][0]), "");
  EXPECT_EQ(text(DefaultFKeys[0][9]), "");
  uint16_t f12[3];
  C1toC2(reinterpret_cast<const uint8_t*>(DefaultFKeys[0][11] + 4), f12, 3);
  EXPECT_EQ(std::u16string(f12, f12 + 3), u"→⍳0");
  EXPECT_EQ(std::memcmp(SettingsBlock->InUseFKeys, DefaultFKeys, sizeof DefaultFKeys),
            0);  // the first process read them

  // 260 bytes are the 4 of the flag and 256 of text, zeroed so the text is terminated.
  char entry[260] = {0};
  uint32_t one = 1;
  std::memcpy(entry, &one, 4);
  std::strcpy(entry + 4, ")Vars");
  // Option names count keys from zero too: "Shift F0" lands in InUseFKeys[1][0], the Shift F1 key.
  ASSERT_EQ(SaveOption("Keyboard Handler", "F Keys", "Shift F0", entry, 260), 0);
  // Only the text is cleared and the flag stays 1; an empty text alone leaves a key undefined.
  std::memset(entry + 4, 0, 256);
  ASSERT_EQ(SaveOption("Keyboard Handler", "F Keys", "Base F1", entry, 260), 0);  // F2 undefined
  // Rereads the stored entries and also rebuilds the tables, as the session table is checked below
  // without another build call.
  EXPECT_EQ(ReadFKeys(), 0);
  EXPECT_EQ(text(SettingsBlock->InUseFKeys[1][0]), ")Vars");
  EXPECT_EQ(text(SettingsBlock->InUseFKeys[0][1]), "");
  EXPECT_EQ(text(SettingsBlock->InUseFKeys[0][2]), ")Sis");
  std::vector<ACCEL> session = table(SettingsBlock->AccelTable, SettingsBlock->AccelCount);
  // The resource library's session table, then Base F3 to F9, F11, F12 and Shift F1, each its
  // state's flags and command, then the Windows shortcuts.
  auto entries = [](uintptr_t id) {
    // A null buffer makes CopyAcceleratorTableW return the entry count.
    HACCEL a = LoadAcceleratorsW(ResourceDllInstance, id);
    auto n = size_t(CopyAcceleratorTableW(a, nullptr, 0));
    DestroyAcceleratorTable(a);
    return n;
  };
  size_t own = entries(1013), shortcuts = entries(1015);
  ASSERT_EQ(session.size(), own + 10 + shortcuts);
  // Commands run 6101 + 12 * state + key: F3 gives 6103, F12 gives 6112, Shift F1 gives 6113. The
  // defaults also make ten keys, so these entries, not the count, prove the stored definitions
  // were used.
  EXPECT_EQ(session[own + 0], (ACCEL{FVIRTKEY | FNOINVERT, VK_F1 + 2, 6103}));
  EXPECT_EQ(session[own + 8], (ACCEL{FVIRTKEY | FNOINVERT, VK_F1 + 11, 6112}));
  EXPECT_EQ(session[own + 9], (ACCEL{FVIRTKEY | FNOINVERT | FSHIFT, VK_F1, 6113}));
  // The object table takes no F keys.
  EXPECT_EQ(SettingsBlock->ObjAccelCount, entries(1005) + shortcuts);
}

TEST_F(FKeys, TablesTakeTheirResourcesAndTheWindowsShortcutsWhenKept) {
  // Each table gets its own command number, so a mixed-up resource id would show.
  const ACCEL session[] = {{FVIRTKEY | FCONTROL, 'S', 1}}, object[] = {{FVIRTKEY, VK_F1 + 1, 2}},
              dialog[] = {{FVIRTKEY, 'D', 3}}, grid[] = {{FVIRTKEY, 'G', 4}}, editor[] = {{FVIRTKEY, 'E', 5}},
              shortcuts[] = {{FVIRTKEY | FCONTROL, 'C', 57634}, {FVIRTKEY | FCONTROL, 'V', 57637}};
  kalo::wl::addAcceleratorResource(ResourceDllInstance, 1013, session, 1);
  kalo::wl::addAcceleratorResource(ResourceDllInstance, 1005, object, 1);
  kalo::wl::addAcceleratorResource(ResourceDllInstance, 1003, dialog, 1);
  kalo::wl::addAcceleratorResource(ResourceDllInstance, 1011, grid, 1);
  kalo::wl::addAcceleratorResource(ResourceDllInstance, 1001, editor, 1);
  kalo::wl::addAcceleratorResource(ResourceDllInstance, 1015, shortcuts, 2);
  EXPECT_EQ(BuildAcceleratorTables(), 0);
  EXPECT_EQ(SettingsBlock->WinShortCuts, 1u);  // kept when the option is missing
  struct Row {
    const ACCEL* t;
    uint32_t n;
    ACCEL first;
  } rows[] = {{SettingsBlock->ObjAccelTable, SettingsBlock->ObjAccelCount, object[0]},
              {SettingsBlock->DlgAccelTable, SettingsBlock->DlgAccelCount, dialog[0]},
              {SettingsBlock->GrdAccelTable, SettingsBlock->GrdAccelCount, grid[0]},
              {SettingsBlock->EdtAccelTable, SettingsBlock->EdtAccelCount, editor[0]}};
  for (const Row& r : rows) {
    // One resource entry plus two shortcuts; asserted because the lines below index up to 2.
    ASSERT_EQ(r.n, 3u);
    EXPECT_EQ(r.t[0], r.first);
    EXPECT_EQ(r.t[1], shortcuts[0]);
    EXPECT_EQ(r.t[2], shortcuts[1]);
  }
  // The ten default keys are F2 to F9, F11 and F12, as F1 and F10 have empty texts.
  ASSERT_EQ(SettingsBlock->AccelCount, 1u + 10u + 2u);  // its resource, the default F keys, the shortcuts
  EXPECT_EQ(SettingsBlock->AccelTable[0], session[0]);
  EXPECT_EQ(SettingsBlock->AccelTable[12], shortcuts[1]);

  uint32_t off = 0;
  // The option is read while building, so it must be saved before the next build.
  ASSERT_EQ(SaveOption("Keyboard Handler", nullptr, "Windows Shortcuts", &off, 4), 0);
  BuildAcceleratorTables();
  EXPECT_EQ(SettingsBlock->WinShortCuts, 0u);
  EXPECT_EQ(SettingsBlock->ObjAccelCount, 1u);
  EXPECT_EQ(SettingsBlock->AccelCount, 11u);

  // With shortcuts still off, the 130 resource entries alone pass the limit.
  std::vector<ACCEL> many(130, ACCEL{FVIRTKEY, 'X', 9});
  kalo::wl::addAcceleratorResource(ResourceDllInstance, 1003, many.data(), 130);
  BuildAcceleratorTables();
  EXPECT_EQ(SettingsBlock->DlgAccelCount, 100u);  // never beyond the table
}

}  // namespace
