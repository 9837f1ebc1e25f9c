// Keys of an xkb keymap as the platform's key messages: a key press or release becomes strokes
// {virtual key, set-1 scan code with 0x100 for an E0 key, character, dead flag, Alt-as-system}.
// The keymap is the X server's (through xkbcommon-x11) or one compiled from rule names; the
// character comes from the keymap's group and level, then from its compose table.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "kalo/winlayer.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct xkb_compose_table;
struct xkb_compose_state;

namespace kalo::wl {

struct KeyStroke {
  bool down = false;
  UINT vk = 0;
  UINT scan = 0;      // set-1 code; 0x100 marks the E0 prefix (the lParam's extended bit)
  char32_t ch = 0;    // the character TranslateMessage makes of it (0: none)
  bool dead = false;  // ch is a dead key's spacing form: WM_DEADCHAR, not WM_CHAR
  bool alt = false;   // Alt without Ctrl: the system key messages
  bool operator==(const KeyStroke&) const = default;
};

class XkbKeys {
 public:
  // The X server's keymap; null when the server has no XKB.
  static std::unique_ptr<XkbKeys> fromX11(void* xcbConnection);
  // A keymap compiled from rule names (null or "" for the defaults); null when it cannot be.
  static std::unique_ptr<XkbKeys> fromNames(const char* layout, const char* variant, const char* options);
  ~XkbKeys();
  XkbKeys(const XkbKeys&) = delete;
  XkbKeys& operator=(const XkbKeys&) = delete;

  // One key event. With xstate (the X event's state: modifiers, group in bits 13-14) the
  // state is taken from the server; without, it is tracked here from the keys themselves.
  std::vector<KeyStroke> key(uint32_t keycode, bool down, const unsigned* xstate = nullptr);
  // The keycode of an xkb key name ("AD08", "RALT"), 0 when the keymap has none.
  uint32_t keycodeOf(const char* name) const;
  // Reloads the server's keymap after a mapping change (X11 only).
  void reload();
  // Each set-1 scan code's character in the current group without and with Shift (0: none; a
  // dead key gives its spacing accent), and the Windows layout number of the keymap's first
  // layout name (0 when it has none).
  void characters(char16_t base[256], char16_t shifted[256]) const;
  uint32_t layoutId() const;

 private:
  XkbKeys() = default;
  void setKeymap(xkb_keymap* km);
  void readRuleNames();
  UINT vkOf(uint32_t keycode, uint32_t layout) const;

  xkb_context* ctx_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  xkb_compose_table* composeTable_ = nullptr;
  xkb_compose_state* compose_ = nullptr;
  void* xcb_ = nullptr;
  std::string layout_, variant_;  // the first of the rule names' layouts and variants
  int32_t device_ = -1;
  bool altGrDown_ = false;  // the fake left Ctrl of AltGr is down
};

// The set-1 scan code of an xkb key name (0x100 for an E0 key), 0 for an unknown name.
UINT scanOfKeyName(const char* name);
// The server's keys (X11, lock held) or null.
XkbKeys* backendKeys();
// MK_* flags of an X pointer or key state; button (1-3) is the one just pressed or released.
WPARAM mouseKeys(unsigned xstate, unsigned button = 0, bool press = false);

}  // namespace kalo::wl
