// Key events for the windows processors read keystrokes from: each key message becomes a 12-byte
// key record on the window's input queue (a property FIFO), and a waiting reader is woken by a
// posted WM_INPUTQUEUED. AplCharToExtended turns a record into the (character, PC BIOS extended
// code) pair a processor answers with. Records are the reader's to free once taken.
#include <cstdlib>

#include "kalo/panekit.h"

namespace {

const char* const kInputQueue = "KALO Property - Input Queue";
const char* const kWaiting = "KALO Property - Waiting Window";
const char* const kInsert = "KALO Property - Insert";
const char* const kAplInput = "KALO Property - APL Input";
constexpr UINT kNumLock = 0x90;

enum Shift : uint8_t { kShift = 1, kCtrl = 2, kAlt = 4 };

bool down(int vk) { return GetKeyState(vk) < 0; }

uint8_t shiftState(HWND w, LPARAM lp) {
  bool read = GetPropA(w, kAplInput) == reinterpret_cast<HANDLE>(1) || ((lp >> 16) & 0xFF) != 0;
  if (!read) return 0;
  uint8_t s = uint8_t((down(VK_SHIFT) ? kShift : 0) | (down(VK_CONTROL) ? kCtrl : 0) | (down(VK_MENU) ? kAlt : 0));
  if ((s & kAlt) && down(VK_RMENU) && !down(VK_RCONTROL)) s &= uint8_t(~kCtrl);  // AltGr is Alt alone
  return s;
}

// The extended keys' functions by virtual key; 0 for the other extended keys.
uint16_t extendedFunction(WPARAM vk) {
  switch (vk) {
    case 3:
    case 19: return 114;
    case 13: return 104;
    case 33: return 109;
    case 34: return 108;
    case 35: return 103;
    case 36: return 105;
    case 37: return 107;
    case 38: return 112;
    case 39: return 110;
    case 40: return 102;
    case 42: return 116;
    case 45: return 106;
    case 46: return 101;
  }
  return 0;
}

// The keypad's keys without the extended bit, by scan code 0x47 to 0x53: digit and function.
constexpr char kPadDigit[13] = {'7', '8', '9', 0, '4', '5', '6', 0, '1', '2', '3', '0', '.'};
constexpr uint16_t kPadFunction[13] = {105, 112, 109, 0, 107, 0, 110, 0, 103, 102, 108, 106, 101};

// The US keyboard's key at a scan code, for Alt with a key: 0 for none.
char usKey(UINT scan) {
  static constexpr char kRow1[] = "1234567890-=", kRow2[] = "qwertyuiop", kRow3[] = "asdfghjkl", kRow4[] = "zxcvbnm";
  if (scan >= 2 && scan <= 13) return kRow1[scan - 2];
  if (scan >= 16 && scan <= 25) return kRow2[scan - 16];
  if (scan >= 30 && scan <= 38) return kRow3[scan - 30];
  if (scan >= 44 && scan <= 50) return kRow4[scan - 44];
  return scan == 74 ? '-' : 0;
}

bool navigationVk(WPARAM vk) {
  return vk == 3 || vk == 19 || (vk >= 33 && vk <= 40) || vk == 42 || vk == 45 || vk == 46;
}

void queue(HWND w, uint8_t kind, uint8_t state, uint16_t ch, uint16_t function) {
  auto* r = static_cast<KeyRecord*>(calloc(1, sizeof(KeyRecord)));
  if (!r) return;
  r->kind = kind;
  r->shift = state;
  r->character = ch;
  r->function = function;
  r->insert = uint32_t(reinterpret_cast<uintptr_t>(GetPropA(w, kInsert)));
  if (Push(w, reinterpret_cast<uintptr_t>(r), kInputQueue) != 0) {
    free(r);
    return;
  }
  if (HWND waiting = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(w, kWaiting)))); uint32_t(waiting))
    PostMessageW(waiting, WM_INPUTQUEUED, 0, 0);
}

void keyDown(HWND w, WPARAM vk, LPARAM lp, uint8_t state) {
  UINT scan = UINT(lp >> 16) & 0xFF;
  if ((lp >> 24) & 1) {  // an extended key
    uint16_t f = extendedFunction(vk);
    if (scan == 0x35 && state > 1) f = 118;
    return queue(w, 0, state, 0, f);
  }
  if (scan >= 0x47 && scan <= 0x53 && scan != 0x4A && scan != 0x4E) {
    bool numLock = GetKeyState(kNumLock) & 1;
    size_t i = scan - 0x47;
    if (state == kShift && !numLock) return queue(w, 1, 0, uint16_t(kPadDigit[i]), 0);
    if (numLock && ((state == 0 && !navigationVk(vk)) || state >= 2)) return;  // WM_CHAR brings the digit
    if (kPadFunction[i]) queue(w, 0, state, 0, kPadFunction[i]);
    return;
  }
  switch (vk) {
    case 8:
    case 127:
      if (state == 1 || state >= kAlt) return;
      if (state & kCtrl) EnableAplInput(w, GetPropA(w, kAplInput) != reinterpret_cast<HANDLE>(2));
      return queue(w, 0, state, 0, 100);
    case 9: return queue(w, 0, state, 0, 111);
    case 13: return queue(w, 0, state, 0, 104);
    case 27: return queue(w, 0, state, 0, 113);
    case 32: return queue(w, 1, state, 32, 0);
  }
  if (vk >= 112 && vk <= 123) return queue(w, 0, state, 0, uint16_t(vk - 111));
  if (state >= kAlt) {
    if (char c = usKey(scan)) queue(w, 1, state, uint16_t(uint8_t(c)), 0);
  } else if (state >= kCtrl) {
    uint16_t f = scan == 0x37 ? 119 : scan == 0x4A ? 120 : scan == 0x4E ? 117 : 0;
    if (f) queue(w, 0, state, 0, f);
  }
}

void character(HWND w, WPARAM c, LPARAM lp, uint8_t state) {
  if (((lp >> 16) & 0xFF) == 0) return queue(w, 1, state, uint16_t(c), 0);
  switch (c) {
    case 3:
    case 8:
    case 9:
    case 10:
    case 13:
    case 27:
    case 32:
    case 127: return;  // their key-downs are queued
    case '-':
      if (state > 1) return;
      break;
    case '/':
      if ((lp >> 24) & 1) return queue(w, 0, state, state <= 1 ? u'/' : 0, 118);
      break;
  }
  queue(w, 1, state, uint16_t(c), 0);
}

// Extended codes of the function records: plain, Shift, Ctrl, Alt. kNone gives no pair; a
// value with kChar is a character with extended code 0.
constexpr int kNone = -1, kChar = 0x10000;
struct FunctionRow {
  uint16_t function;
  int codes[4];
};
constexpr FunctionRow kFunctions[] = {
    {11, {133, 135, 137, 139}},
    {12, {134, 136, 138, 140}},
    {100, {kChar + 8, kNone, 0, kNone}},
    {101, {83, kNone, 147, 163}},
    {102, {80, kNone, 145, 160}},
    {103, {79, kNone, 117, 159}},
    {104, {kChar + 13, kNone, 143, 166}},
    {105, {71, kNone, 119, 151}},
    {106, {82, kNone, 146, 162}},
    {107, {75, kNone, 115, 155}},
    {108, {81, kNone, 118, 161}},
    {109, {73, kNone, 132, 153}},
    {110, {77, kNone, 116, 157}},
    {111, {kChar + 9, 15, 148, 165}},
    {112, {72, kNone, 141, 152}},
    {113, {kChar + 27, kNone, kNone, kNone}},
    {114, {kNone, kNone, 0, kNone}},
    {115, {3, kNone, 0, kNone}},
    {116, {kNone, kNone, 114, kNone}},
    {117, {kChar + 43, kChar + 43, 144, kNone}},
    {118, {kChar + 47, kChar + 47, 149, 164}},
    {119, {kChar + 42, kChar + 42, 150, kNone}},
    {120, {kChar + 45, kChar + 45, 142, kChar + 130}},
};

int functionCode(uint16_t f, int column) {
  static constexpr int kFirstF[4] = {59, 84, 94, 104};  // F1's code; F2 to F10 follow
  if (f >= 1 && f <= 10) return int(f) - 1 + kFirstF[column];
  for (const FunctionRow& r : kFunctions)
    if (r.function == f) return r.codes[column];
  return kNone;
}

}  // namespace

extern "C" {

int QueueKeyEvent(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m != WM_KEYDOWN && m != WM_SYSKEYDOWN && m != WM_CHAR) return 0;
  uint8_t state = shiftState(w, lp);
  if (m == WM_CHAR) character(w, wp, lp, state);
  else keyDown(w, wp, lp, state);
  return 0;
}

int AplCharToExtended(const KeyRecord* r, uint32_t* pair, int unicode) {
  if (!pair) return 0;
  pair[0] = pair[1] = 0;
  if (!r) return 0;
  int column = r->shift >= kAlt ? 3 : r->shift >= kCtrl ? 2 : r->shift;
  if (r->kind == 1) {
    uint16_t c = r->character;
    if (column < 2 || (column == 3 && unicode)) return pair[0] = c, 1;
    if (column == 2) return 0;
    if (c >= 'a' && c <= 'z') {
      static constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                                  49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
      return pair[1] = kLetterScan[c - 'a'], 1;
    }
    if (c >= '1' && c <= '9') return pair[1] = 120u + (c - '1'), 1;
    if (c == '0') return pair[1] = 129, 1;
    if (c == '-') return pair[1] = 130, 1;
    if (c == '=') return pair[1] = 131, 1;
    return 0;
  }
  if (r->kind != 0) return 0;
  int code = functionCode(r->function, column);
  if (code == kNone) return 0;
  if (code >= kChar) pair[0] = uint32_t(code - kChar);
  else pair[1] = uint32_t(code);
  return 1;
}

}  // extern "C"
