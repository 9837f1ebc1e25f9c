// The keyboard state table and accelerator tables. The state is the process's, as the input
// routed so far left it (one table for every thread: input reaches one foreground queue at a
// time). An accelerator table is an object of the handle table holding a copy of its entries.
#include "wl_internal.h"

#include <array>
#include <atomic>

namespace kalo::wl {
namespace {

struct AccelTable : Object {
  std::vector<ACCEL> entries;
};

using KeyTable = std::array<std::atomic<uint8_t>, 256>;  // bit 7 down, bit 0 toggled
KeyTable routed;                                         // as input arrived
KeyTable keys;                                           // as the messages were taken: what GetKeyState answers

void setKey(KeyTable& t, UINT vk, bool down) {
  if (vk > 0xFF) return;
  uint8_t was = t[vk].load();
  uint8_t now = down ? uint8_t(was | 0x80) : uint8_t(was & ~0x80);
  if (down && !(was & 0x80)) now ^= 1;  // a press, not a repeat, toggles
  t[vk].store(now);
}

// The side of a modifier: the extended bit, or the evdev numbers X11 gives the right-hand keys.
bool rightHand(UINT vk, UINT scan) {
  if (vk == VK_SHIFT) return scan == 0x36;
  return (scan & 0x100) || (vk == VK_CONTROL && scan == 97) || (vk == VK_MENU && scan == 100);
}

bool down(int vk) { return GetKeyState(vk) < 0; }

void note(KeyTable& t, bool isDown, UINT vk, UINT scan) {
  setKey(t, vk, isDown);
  if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) {
    UINT left = vk == VK_SHIFT ? VK_LSHIFT : vk == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
    setKey(t, rightHand(vk, scan) ? left + 1 : left, isDown);
    // The generic key is down while either side is.
    bool either = (t[left].load() & 0x80) || (t[left + 1].load() & 0x80);
    t[vk].store(uint8_t((t[vk].load() & ~0x80) | (either ? 0x80 : 0)));
  }
}

}  // namespace

void noteKey(bool isDown, UINT vk, UINT scan) { note(routed, isDown, vk, scan); }

void noteTakenKey(const MSG& m) {
  if (!(m.lPrivate & kInputKeyFlag) || m.message < WM_KEYDOWN || m.message > WM_SYSKEYUP) return;
  bool isDown = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
  note(keys, isDown, UINT(m.wParam), UINT(m.lParam >> 16) & 0x1FF);
}

bool keyHeld(UINT vk) { return vk <= 0xFF && (routed[vk].load() & 0x80); }

}  // namespace kalo::wl

using namespace kalo::wl;

int16_t GetKeyState(int vk) {
  if (vk < 0 || vk > 0xFF) return 0;
  uint8_t k = keys[size_t(vk)].load();
  return int16_t(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

BOOL GetKeyboardState(BYTE* out) {
  if (!out) return FALSE;
  for (size_t i = 0; i < keys.size(); ++i) out[i] = keys[i].load();
  return TRUE;
}

// Only the two bits the layer keeps are taken: a caller's other bits mean nothing here.
BOOL SetKeyboardState(const BYTE* in) {
  if (!in) return FALSE;
  for (size_t i = 0; i < keys.size(); ++i) keys[i].store(uint8_t(in[i] & 0x81));
  for (size_t i = 0; i < routed.size(); ++i) routed[i].store(uint8_t(in[i] & 0x81));
  return TRUE;
}

HACCEL CreateAcceleratorTableW(const ACCEL* entries, int n) {
  if (!entries || n < 1) return HACCEL{};
  auto t = std::make_shared<AccelTable>();
  t->entries.assign(entries, entries + n);
  std::lock_guard lk(state().mu);
  return HACCEL(addObject(t, Kind::accel));
}

BOOL DestroyAcceleratorTable(HACCEL a) {
  std::lock_guard lk(state().mu);
  if (!findObject(uint32_t(a), Kind::accel)) return FALSE;
  dropObject(uint32_t(a));
  return TRUE;
}

int CopyAcceleratorTableW(HACCEL a, ACCEL* out, int n) {
  std::lock_guard lk(state().mu);
  auto t = find<AccelTable>(uint32_t(a), Kind::accel);
  if (!t) return 0;
  if (!out) return int(t->entries.size());
  int k = std::min(n, int(t->entries.size()));
  for (int i = 0; i < k; ++i) out[i] = t->entries[size_t(i)];
  return k;
}

int TranslateAcceleratorW(HWND w, HACCEL a, MSG* m) {
  if (!m) return 0;
  bool keyMsg = m->message == WM_KEYDOWN || m->message == WM_SYSKEYDOWN;
  bool charMsg = m->message == WM_CHAR || m->message == WM_SYSCHAR;
  if (!keyMsg && !charMsg) return 0;
  std::vector<ACCEL> entries;
  {
    std::lock_guard lk(state().mu);
    auto t = find<AccelTable>(uint32_t(a), Kind::accel);
    if (!t || !win(w)) return 0;
    entries = t->entries;
  }
  bool alt = down(VK_MENU) || ((m->message == WM_SYSKEYDOWN || m->message == WM_SYSCHAR) && (m->lParam & (1 << 29)));
  BYTE mods = BYTE((down(VK_SHIFT) ? FSHIFT : 0) | (down(VK_CONTROL) ? FCONTROL : 0) | (alt ? FALT : 0));
  for (const ACCEL& e : entries) {
    bool hit;
    if (e.fVirt & FVIRTKEY)  // a virtual key with exactly its modifiers
      hit = keyMsg && e.key == m->wParam && (e.fVirt & (FSHIFT | FCONTROL | FALT)) == mods;
    else  // a character: only Alt is told apart, the character carries Shift and Ctrl
      hit = charMsg && e.key == m->wParam && bool(e.fVirt & FALT) == alt;
    if (hit) {
      SendMessageW(w, WM_COMMAND, MAKEWPARAM(e.cmd, 1), 0);
      return 1;
    }
  }
  return 0;
}
