// Key events for processor windows: key messages with their modifiers and scan codes become key
// records on the window's input queue (or nothing), a waiting reader is woken, and each record
// gives the (character, extended code) pair of the PC keyboard interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kalo/panekit.h"

namespace {

// Feeds single key messages to QueueKeyEvent while injected modifiers are down, then pops the
// records from the window's queue and compares their fields. AplCharToExtended is checked on
// hand-built records and on those queued by Ctrl+Backspace. QueueKeyEvent has to run between the
// two hold calls, because the modifiers come from the key state and not from the message. The
// headless backend is started by a global object, before the first test runs.
struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

struct Key {
  UINT vk, scan;
};
// The 0x100 bit marks an extended key: right Ctrl and AltGr share their virtual key with the
// left-hand keys and differ only there.
constexpr Key kShift{VK_SHIFT, 0x2A}, kCtrl{VK_CONTROL, 0x1D}, kRCtrl{VK_CONTROL, 0x11D}, kAlt{VK_MENU, 0x38},
    kAltGr{VK_MENU, 0x138};
constexpr UINT kNumLockVk = 0x90;

void hold(const std::vector<Key>& keys, bool down) {
  for (const Key& k : keys) kalo::wl::injectKey(down, k.vk, k.scan, 0);
}

// The low bit of GetKeyState is the toggle state. One press and release flips it, so keys are
// injected only when the state differs from the one wanted.
void setNumLock(bool on) {
  if (bool(GetKeyState(kNumLockVk) & 1) != on) {
    kalo::wl::injectKey(true, kNumLockVk, 0x145, 0);
    kalo::wl::injectKey(false, kNumLockVk, 0x145, 0);
  }
}

// Repeat count 1 in the low word, the scan code in bits 16 to 23 and the extended flag in bit 24:
// 0x147 gives 0x01470001.
LPARAM keyData(UINT scan) { return LPARAM(1 | ((scan & 0x1FF) << 16)); }

std::vector<UINT> wakes;
LRESULT waiterProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INPUTQUEUED) wakes.push_back(m);
  return DefWindowProcW(w, m, wp, lp);
}

struct KeyEvents : ::testing::Test {
  HWND w{}, waiter{};
  KeyEvents() {
    WNDCLASSEXW wc{sizeof wc, 0,       waiterProc,    0,      0, nullptr, nullptr, nullptr,
                   HBRUSH{},  nullptr, u"Key Reader", nullptr};
    RegisterClassExW(&wc);
    w = CreateWindowExW(0, u"Key Reader", u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
    waiter = CreateWindowExW(0, u"Key Reader", u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  }
  // The queue hangs on the window as a property, so its records are freed while the window still
  // exists.
  ~KeyEvents() override {
    Purge(w, "KALO Property - Input Queue", PurgeProcFree);
    DestroyWindow(w);
    DestroyWindow(waiter);
  }
  // Empties the queue, oldest record first. Each entry is a pointer to an allocated record that
  // belongs to whoever pops it, so it is copied and then freed.
  std::vector<KeyRecord> taken() {
    std::vector<KeyRecord> out;
    uintptr_t d;
    while (PopFifo(w, &d, "KALO Property - Input Queue") == 0) {
      out.push_back(*reinterpret_cast<KeyRecord*>(d));
      free(reinterpret_cast<void*>(d));
    }
    return out;
  }
};

TEST_F(KeyEvents, KeyMessagesBecomeRecordsByModifiersScanCodeAndNumLock) {
  struct Case {
    const char* what;
    std::vector<Key> mods;
    bool numLock;
    UINT m;
    WPARAM wp;
    UINT scan;  // with 0x100 for the extended bit
    bool queued;
    uint8_t kind, shift;
    uint16_t ch, fn;
  };
  // In shift, 1 is Shift, 2 Ctrl and 4 Alt. Kind 1 carries a character and kind 0 a function
  // number, though keypad / typed has both. Where queued is false the last four values are not
  // compared. AltGr with the left Ctrl gives 4, as that Ctrl comes with AltGr itself; with the
  // right Ctrl it gives 2 + 4 = 6. Shift+keypad 7 gives 0, the Shift being used up in making the
  // digit.
  const Case cases[] = {
      {"Shift+keypad 7, Num Lock off", {kShift}, false, WM_KEYDOWN, VK_HOME, 0x47, true, 1, 0, '7', 0},
      {"keypad 7, Num Lock off", {}, false, WM_KEYDOWN, VK_HOME, 0x47, true, 0, 0, 0, 105},
      {"keypad 7, Num Lock on", {}, true, WM_KEYDOWN, VK_NUMPAD0 + 7, 0x47, false, 0, 0, 0, 0},
      {"its character", {}, true, WM_CHAR, '7', 0x47, true, 1, 0, '7', 0},
      {"Ctrl+keypad 7, Num Lock on", {kCtrl}, true, WM_KEYDOWN, VK_NUMPAD0 + 7, 0x47, false, 0, 0, 0, 0},
      {"keypad 5, Num Lock off", {}, false, WM_KEYDOWN, 0x0C, 0x4C, false, 0, 0, 0, 0},
      {"Home", {}, false, WM_KEYDOWN, VK_HOME, 0x147, true, 0, 0, 0, 105},
      {"Ctrl+Home", {kCtrl}, false, WM_KEYDOWN, VK_HOME, 0x147, true, 0, 2, 0, 105},
      {"right Ctrl", {}, false, WM_KEYDOWN, VK_CONTROL, 0x11D, true, 0, 0, 0, 0},
      {"Ctrl+keypad /", {kCtrl}, false, WM_KEYDOWN, VK_DIVIDE, 0x135, true, 0, 2, 0, 118},
      {"keypad / typed", {}, false, WM_CHAR, '/', 0x135, true, 0, 0, '/', 118},
      {"/ typed", {}, false, WM_CHAR, '/', 0x35, true, 1, 0, '/', 0},
      {"Ctrl+keypad *", {kCtrl}, false, WM_KEYDOWN, VK_MULTIPLY, 0x37, true, 0, 2, 0, 119},
      {"Ctrl+- typed", {kCtrl}, false, WM_CHAR, '-', 0x0C, false, 0, 0, 0, 0},
      {"Enter", {}, false, WM_KEYDOWN, VK_RETURN, 0x1C, true, 0, 0, 0, 104},
      {"Enter's character", {}, false, WM_CHAR, 13, 0x1C, false, 0, 0, 0, 0},
      {"a character without a scan code", {}, false, WM_CHAR, 13, 0, true, 1, 0, 13, 0},
      {"Shift+F5", {kShift}, false, WM_KEYDOWN, VK_F1 + 4, 0x3F, true, 0, 1, 0, 5},
      {"Space", {kShift}, false, WM_KEYDOWN, VK_SPACE, 0x39, true, 1, 1, 32, 0},
      {"Alt+Q", {kAlt}, false, WM_SYSKEYDOWN, 'Q', 0x10, true, 1, 4, 'q', 0},
      {"Alt+F, a key of its own", {kAlt}, false, WM_SYSKEYDOWN, 'F', 0x21, true, 1, 4, 'f', 0},
      {"Alt+Home has no US key", {kAlt}, false, WM_SYSKEYDOWN, VK_F1 + 20, 0x64, false, 0, 0, 0, 0},
      {"AltGr+I: Alt alone", {kCtrl, kAltGr}, false, WM_KEYDOWN, 'I', 0x17, true, 1, 4, 'i', 0},
      {"AltGr with the right Ctrl", {kRCtrl, kAltGr}, false, WM_KEYDOWN, 'I', 0x17, true, 1, 6, 'i', 0},
      {"Q alone: its character comes", {}, false, WM_KEYDOWN, 'Q', 0x10, false, 0, 0, 0, 0},
      {"Shift+Backspace", {kShift}, false, WM_KEYDOWN, VK_BACK, 0x0E, false, 0, 0, 0, 0},
      {"Backspace", {}, false, WM_KEYDOWN, VK_BACK, 0x0E, true, 0, 0, 0, 100},
      {"a key-up", {}, false, WM_KEYUP, 'Q', 0x10, false, 0, 0, 0, 0},
  };
  // Every queued record is expected to repeat this value in its insert field.
  SetPropA(w, "KALO Property - Insert", reinterpret_cast<HANDLE>(1));
  for (const Case& c : cases) {
    setNumLock(c.numLock);
    hold(c.mods, true);
    EXPECT_EQ(QueueKeyEvent(w, c.m, c.wp, keyData(c.scan)), 0);
    hold(c.mods, false);
    std::vector<KeyRecord> got = taken();
    // Stops the test on a wrong count, since got[0] is read below.
    ASSERT_EQ(got.size(), c.queued ? 1u : 0u) << c.what;
    if (!c.queued) continue;
    EXPECT_EQ(got[0].kind, c.kind) << c.what;
    EXPECT_EQ(got[0].shift, c.shift) << c.what;
    EXPECT_EQ(got[0].character, c.ch) << c.what;
    EXPECT_EQ(got[0].function, c.fn) << c.what;
    EXPECT_EQ(got[0].insert, 1u) << c.what;
  }
  // The toggle state belongs to the keyboard and not to the fixture, so it would carry over into
  // the next test.
  setNumLock(false);
}

TEST_F(KeyEvents, CtrlBackspaceSwitchesAplInputAndAWaitingReaderIsWoken) {
  SetPropA(w, "KALO Property - APL Input", reinterpret_cast<HANDLE>(1));
  // The property holds the handle of the window to wake, here a different one from the window that
  // gets the keys.
  SetPropA(w, "KALO Property - Waiting Window", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(waiter))));
  hold({kCtrl}, true);
  // Each Ctrl+Backspace flips the APL input state and still queues a record, hence two records
  // below.
  QueueKeyEvent(w, WM_KEYDOWN, VK_BACK, keyData(0x0E));
  EXPECT_EQ(QueryAplInput(w), 1);
  QueueKeyEvent(w, WM_KEYDOWN, VK_BACK, keyData(0x0E));
  EXPECT_EQ(QueryAplInput(w), 0);
  hold({kCtrl}, false);
  std::vector<KeyRecord> got = taken();
  ASSERT_EQ(got.size(), 2u);
  uint32_t pair[2] = {9, 9};
  EXPECT_EQ(AplCharToExtended(&got[0], pair, 0), 1);  // Ctrl makes it the pair (0, 0)
  EXPECT_EQ(pair[0], 0u);
  EXPECT_EQ(pair[1], 0u);
  // Messages posted to the waiter reach waiterProc only when dispatched, so the queue is drained
  // before the wakes are counted.
  MSG m;
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(wakes.size(), 2u);
  // With APL input off ("1") the modifiers are read even for a message without a scan code.
  hold({kShift}, true);
  // A zero lParam means no scan code; Shift must still be down during this call to show up in the
  // record.
  QueueKeyEvent(w, WM_CHAR, 'a', 0);
  hold({kShift}, false);
  got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].shift, 1);
}

TEST(KeyRecords, GiveTheCharacterAndExtendedCodeOfThePcKeyboard) {
  auto fn = [](uint16_t f, uint8_t shift) { return KeyRecord{0, shift, 0, 0, f, 0}; };
  auto ch = [](uint16_t c, uint8_t shift) { return KeyRecord{1, shift, 0, c, 0, 0}; };
  struct Case {
    KeyRecord r;
    int unicode;
    int ok;
    uint32_t c, e;
  };
  // Function keys count up from a base for each modifier: F1 plain is 59, Shift+F10 is 83 + 10 =
  // 93 and Alt+F1 is 103 + 1 = 104. Ctrl goes before Shift, so F5 with both is 93 + 5 = 98. A kind
  // other than 0 and 1 is refused.
  const Case cases[] = {
      {ch('q', 4), 0, 1, 0, 16},  // Alt+Q on a one-byte window: the BIOS Alt code
      {ch('q', 4), 1, 1, 'q', 0}, {ch('m', 5), 0, 1, 0, 50},
      {ch('1', 4), 0, 1, 0, 120}, {ch('0', 4), 0, 1, 0, 129},
      {ch('=', 4), 0, 1, 0, 131}, {ch('[', 4), 0, 0, 0, 0},
      {ch('a', 0), 0, 1, 'a', 0}, {ch('A', 1), 0, 1, 'A', 0},
      {ch('a', 2), 0, 0, 0, 0},   {fn(104, 0), 0, 1, 13, 0},  // Enter
      {fn(104, 1), 0, 0, 0, 0},   {fn(104, 2), 0, 1, 0, 143},
      {fn(104, 4), 0, 1, 0, 166}, {fn(1, 0), 0, 1, 0, 59},
      {fn(10, 1), 0, 1, 0, 93},   {fn(5, 3), 0, 1, 0, 98},
      {fn(1, 4), 0, 1, 0, 104},   {fn(12, 4), 0, 1, 0, 140},
      {fn(111, 1), 0, 1, 0, 15},  // Shift+Tab
      {fn(114, 2), 0, 1, 0, 0},   // Ctrl+Break
      {fn(114, 0), 0, 0, 0, 0},   {fn(115, 0), 0, 1, 0, 3},
      {fn(120, 4), 0, 1, 130, 0},                          // Alt+keypad -
      {fn(118, 1), 0, 1, '/', 0}, {fn(0, 0), 0, 0, 0, 0},  // right Ctrl and the other extended keys
      {fn(121, 0), 0, 0, 0, 0},   {KeyRecord{2, 0, 0, 'a', 0, 0}, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Filled with 7 so that the zeros expected for refused records prove that the pair is written
    // even when the answer is 0.
    uint32_t pair[2] = {7, 7};
    EXPECT_EQ(AplCharToExtended(&c.r, pair, c.unicode), c.ok)
        << int(c.r.kind) << " " << c.r.function << " " << c.r.character;
    EXPECT_EQ(pair[0], c.c) << int(c.r.kind) << " " << c.r.function << " " << c.r.character;
    EXPECT_EQ(pair[1], c.e) << int(c.r.kind) << " " << c.r.function << " " << c.r.character;
  }
}

}  // namespace
