// X keys through xkbcommon: the server's keymap and modifier state give each key its group and
// level (so AltGr reaches level 3), the locale's compose table joins dead keys and Multi_key
// sequences, and the key's xkb name gives its set-1 scan code whatever the server's keycodes.
// AltGr is told to programs as Windows does: a left Ctrl beside the right Alt.
#include "wl_xkb.h"

#include "wl_internal.h"

#include <X11/X.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kalo::wl {

namespace {

constexpr UINT kExt = 0x100;
constexpr UINT VK_CANCEL = 0x03, VK_CLEAR = 0x0C, VK_SNAPSHOT = 0x2C, VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D,
               VK_SEPARATOR = 0x6C, VK_NUMLOCK = 0x90, VK_SCROLL = 0x91;

struct NamedScan {
  const char* name;
  UINT scan;
};
// Names of the xkb keycodes files (evdev and xfree86 alike) and the PC keyboard's set-1 codes.
constexpr NamedScan kNamedScans[] = {
    {"ESC", 0x01},         {"AE01", 0x02},        {"AE02", 0x03},        {"AE03", 0x04},        {"AE04", 0x05},
    {"AE05", 0x06},        {"AE06", 0x07},        {"AE07", 0x08},        {"AE08", 0x09},        {"AE09", 0x0A},
    {"AE10", 0x0B},        {"AE11", 0x0C},        {"AE12", 0x0D},        {"BKSP", 0x0E},        {"TAB", 0x0F},
    {"AD01", 0x10},        {"AD02", 0x11},        {"AD03", 0x12},        {"AD04", 0x13},        {"AD05", 0x14},
    {"AD06", 0x15},        {"AD07", 0x16},        {"AD08", 0x17},        {"AD09", 0x18},        {"AD10", 0x19},
    {"AD11", 0x1A},        {"AD12", 0x1B},        {"RTRN", 0x1C},        {"LCTL", 0x1D},        {"AC01", 0x1E},
    {"AC02", 0x1F},        {"AC03", 0x20},        {"AC04", 0x21},        {"AC05", 0x22},        {"AC06", 0x23},
    {"AC07", 0x24},        {"AC08", 0x25},        {"AC09", 0x26},        {"AC10", 0x27},        {"AC11", 0x28},
    {"TLDE", 0x29},        {"LFSH", 0x2A},        {"BKSL", 0x2B},        {"AC12", 0x2B},        {"AB01", 0x2C},
    {"AB02", 0x2D},        {"AB03", 0x2E},        {"AB04", 0x2F},        {"AB05", 0x30},        {"AB06", 0x31},
    {"AB07", 0x32},        {"AB08", 0x33},        {"AB09", 0x34},        {"AB10", 0x35},        {"RTSH", 0x36},
    {"KPMU", 0x37},        {"LALT", 0x38},        {"SPCE", 0x39},        {"CAPS", 0x3A},        {"FK01", 0x3B},
    {"FK02", 0x3C},        {"FK03", 0x3D},        {"FK04", 0x3E},        {"FK05", 0x3F},        {"FK06", 0x40},
    {"FK07", 0x41},        {"FK08", 0x42},        {"FK09", 0x43},        {"FK10", 0x44},        {"NMLK", 0x45 | kExt},
    {"SCLK", 0x46},        {"KP7", 0x47},         {"KP8", 0x48},         {"KP9", 0x49},         {"KPSU", 0x4A},
    {"KP4", 0x4B},         {"KP5", 0x4C},         {"KP6", 0x4D},         {"KPAD", 0x4E},        {"KP1", 0x4F},
    {"KP2", 0x50},         {"KP3", 0x51},         {"KP0", 0x52},         {"KPDL", 0x53},        {"LSGT", 0x56},
    {"FK11", 0x57},        {"FK12", 0x58},        {"FK13", 0x64},        {"FK14", 0x65},        {"FK15", 0x66},
    {"FK16", 0x67},        {"FK17", 0x68},        {"FK18", 0x69},        {"FK19", 0x6A},        {"FK20", 0x6B},
    {"FK21", 0x6C},        {"FK22", 0x6D},        {"FK23", 0x6E},        {"FK24", 0x76},        {"HKTG", 0x70},
    {"AB11", 0x73},        {"HENK", 0x79},        {"MUHE", 0x7B},        {"AE13", 0x7D},        {"PAUS", 0x45},
    {"KPEN", 0x1C | kExt}, {"RCTL", 0x1D | kExt}, {"KPDV", 0x35 | kExt}, {"PRSC", 0x37 | kExt}, {"RALT", 0x38 | kExt},
    {"HOME", 0x47 | kExt}, {"UP", 0x48 | kExt},   {"PGUP", 0x49 | kExt}, {"LEFT", 0x4B | kExt}, {"RGHT", 0x4D | kExt},
    {"END", 0x4F | kExt},  {"DOWN", 0x50 | kExt}, {"PGDN", 0x51 | kExt}, {"INS", 0x52 | kExt},  {"DELE", 0x53 | kExt},
    {"LWIN", 0x5B | kExt}, {"RWIN", 0x5C | kExt}, {"COMP", 0x5D | kExt}, {"MENU", 0x5D | kExt},
};

// Virtual keys of the US keyboard by scan code: the key's own key when no group names one.
UINT vkOfScan(UINT scan) {
  // Letter and digit virtual keys equal their ASCII codes, so each row is a string indexed from
  // its first scan code: 0x12 is kRow2[2], 'E', and 0x0B is kRow1[9], '0'.
  static constexpr char kRow1[] = "1234567890", kRow2[] = "QWERTYUIOP", kRow3[] = "ASDFGHJKL", kRow4[] = "ZXCVBNM";
  if (scan >= 0x02 && scan <= 0x0B) return UINT(kRow1[scan - 0x02]);
  if (scan >= 0x10 && scan <= 0x19) return UINT(kRow2[scan - 0x10]);
  if (scan >= 0x1E && scan <= 0x26) return UINT(kRow3[scan - 0x1E]);
  if (scan >= 0x2C && scan <= 0x32) return UINT(kRow4[scan - 0x2C]);
  switch (scan) {
    case 0x0C: return VK_OEM_MINUS;
    case 0x0D: return VK_OEM_PLUS;
    case 0x1A: return VK_OEM_4;
    case 0x1B: return VK_OEM_6;
    case 0x27: return VK_OEM_1;
    case 0x28: return VK_OEM_7;
    case 0x29: return VK_OEM_3;
    case 0x2B: return VK_OEM_5;
    case 0x33: return VK_OEM_COMMA;
    case 0x34: return VK_OEM_PERIOD;
    case 0x35: return VK_OEM_2;
    case 0x56: return VK_OEM_102;
  }
  return 0;
}

// Depends on the keysym alone. A result of 0, as for an accented letter, tells key() to try its
// next source for the virtual key.
UINT vkOfSym(xkb_keysym_t k) {
  if (k >= XK_a && k <= XK_z) return UINT('A' + (k - XK_a));
  if (k >= XK_A && k <= XK_Z) return UINT(k);
  if (k >= XK_0 && k <= XK_9) return UINT(k);
  if (k >= XK_F1 && k <= XK_F24) return UINT(VK_F1 + (k - XK_F1));
  if (k >= XK_KP_0 && k <= XK_KP_9) return UINT(VK_NUMPAD0 + (k - XK_KP_0));
  switch (k) {
    // The main and keypad keys share a virtual key here and in the cases below; the 0x100 bit of
    // the scan code tells them apart, as in 0x1C and 0x11C for the two Enter keys.
    case XK_Return:
    case XK_KP_Enter: return VK_RETURN;
    case XK_BackSpace: return VK_BACK;
    case XK_Tab:
    case XK_ISO_Left_Tab:
    case XK_KP_Tab: return VK_TAB;
    case XK_Escape: return VK_ESCAPE;
    case XK_space:
    case XK_KP_Space: return VK_SPACE;
    case XK_Left:
    case XK_KP_Left: return VK_LEFT;
    case XK_Up:
    case XK_KP_Up: return VK_UP;
    case XK_Right:
    case XK_KP_Right: return VK_RIGHT;
    case XK_Down:
    case XK_KP_Down: return VK_DOWN;
    case XK_Home:
    case XK_KP_Home: return VK_HOME;
    case XK_End:
    case XK_KP_End: return VK_END;
    case XK_Prior:
    case XK_KP_Prior: return VK_PRIOR;
    case XK_Next:
    case XK_KP_Next: return VK_NEXT;
    case XK_Insert:
    case XK_KP_Insert: return VK_INSERT;
    case XK_Delete:
    case XK_KP_Delete: return VK_DELETE;
    case XK_KP_Begin: return VK_CLEAR;
    // Left and right modifiers give the same general virtual key, and the side shows only in the
    // scan code.
    case XK_Shift_L:
    case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R: return VK_MENU;
    case XK_Super_L: return VK_LWIN;
    case XK_Super_R: return VK_RWIN;
    case XK_Menu: return VK_APPS;
    case XK_Caps_Lock: return VK_CAPITAL;
    case XK_Num_Lock: return VK_NUMLOCK;
    case XK_Scroll_Lock: return VK_SCROLL;
    case XK_Pause: return VK_PAUSE;
    case XK_Break: return VK_CANCEL;
    case XK_Print:
    case XK_Sys_Req: return VK_SNAPSHOT;
    case XK_semicolon: return VK_OEM_1;
    case XK_equal: return VK_OEM_PLUS;
    case XK_comma: return VK_OEM_COMMA;
    case XK_minus: return VK_OEM_MINUS;
    case XK_period: return VK_OEM_PERIOD;
    case XK_slash: return VK_OEM_2;
    case XK_grave: return VK_OEM_3;
    case XK_bracketleft: return VK_OEM_4;
    case XK_backslash: return VK_OEM_5;
    case XK_bracketright: return VK_OEM_6;
    case XK_apostrophe: return VK_OEM_7;
    case XK_less: return VK_OEM_102;
    case XK_KP_Multiply: return VK_MULTIPLY;
    case XK_KP_Add: return VK_ADD;
    case XK_KP_Subtract: return VK_SUBTRACT;
    case XK_KP_Decimal: return VK_DECIMAL;
    case XK_KP_Separator: return VK_SEPARATOR;
    case XK_KP_Divide: return VK_DIVIDE;
  }
  return 0;
}

// Covers the keypad's digits and operators and also its navigation keysyms, which it gives with
// Num Lock off.
bool isKeypadSym(xkb_keysym_t k) { return k >= XK_KP_Space && k <= XK_KP_9; }
bool isAltGrSym(xkb_keysym_t k) {
  return k == XK_ISO_Level3_Shift || k == XK_ISO_Level3_Latch || k == XK_ISO_Level3_Lock || k == XK_Mode_switch;
}

// The spacing form a dead key shows (WM_DEADCHAR's character); 0 for other keysyms.
char32_t deadChar(xkb_keysym_t k) {
  switch (k) {
    case XK_dead_grave: return U'`';
    case XK_dead_acute: return U'\u00B4';
    case XK_dead_circumflex: return U'^';
    case XK_dead_tilde: return U'~';
    case XK_dead_macron: return U'\u00AF';
    case XK_dead_breve: return U'\u02D8';
    case XK_dead_abovedot: return U'\u02D9';
    case XK_dead_diaeresis: return U'\u00A8';
    case XK_dead_abovering: return U'\u02DA';
    case XK_dead_doubleacute: return U'\u02DD';
    case XK_dead_caron: return U'\u02C7';
    case XK_dead_cedilla: return U'\u00B8';
    case XK_dead_ogonek: return U'\u02DB';
    case XK_dead_iota: return U'\u037A';
    case XK_dead_belowdot: return U'.';
  }
  return k >= XK_dead_grave && k <= 0xFE8F ? U'\u00B4' : 0;  // another dead key: a generic accent
}

// The compose table's locale: the environment's, and a UTF-8 one where that is plain C.
std::string composeLocale() {
  // The first variable that is set and not empty decides, in the usual order of precedence.
  for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* s = std::getenv(v); s && *s) {
      // Plain C ends the search instead of moving on to the next variable: LC_ALL=C with
      // LANG=fr_FR.UTF-8 still gives en_US.UTF-8.
      if (!std::strcmp(s, "C") || !std::strcmp(s, "POSIX")) break;
      return s;
    }
  return "en_US.UTF-8";
}

// "us,de" gives "us". Without a comma, find returns npos and the whole string is kept.
std::string firstName(const std::string& list) { return list.substr(0, list.find(',')); }

}  // namespace

UINT scanOfKeyName(const char* name) {
  // xkbcommon returns null for a keycode without a name, and callers pass that result straight in.
  if (!name) return 0;
  for (const NamedScan& n : kNamedScans)
    if (!std::strcmp(n.name, name)) return n.scan;
  return 0;
}

WPARAM mouseKeys(unsigned xstate, unsigned button, bool press) {
  // Button 2 is the middle one and 3 the right one in X. Pressing button 1 with no state gives
  // MK_LBUTTON, and releasing it while Button1Mask is still reported gives 0. Other buttons, such
  // as the wheel's, change nothing.
  unsigned b = button == 1 ? Button1Mask : button == 2 ? Button2Mask : button == 3 ? Button3Mask : 0;
  xstate = press ? (xstate | b) : (xstate & ~b);  // X reports the state before the event
  return ((xstate & Button1Mask) ? MK_LBUTTON : 0) | ((xstate & Button3Mask) ? MK_RBUTTON : 0) |
         ((xstate & Button2Mask) ? MK_MBUTTON : 0) | ((xstate & ShiftMask) ? MK_SHIFT : 0) |
         ((xstate & ControlMask) ? MK_CONTROL : 0);
}

// Also runs on half-built objects when a factory returns early; the unref functions accept null.
// The xcb connection is borrowed and is not closed here.
XkbKeys::~XkbKeys() {
  xkb_compose_state_unref(compose_);
  xkb_compose_table_unref(composeTable_);
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
  xkb_context_unref(ctx_);
}

// Takes over the caller's reference to km. A new state has no key down and no modifier set, so the
// AltGr flag and a half-typed compose sequence are dropped along with the old one. state_ can end
// up null, which the factories check after the call.
void XkbKeys::setKeymap(xkb_keymap* km) {
  xkb_state_unref(state_);
  xkb_keymap_unref(keymap_);
  keymap_ = km;
  state_ = xkb_state_new(km);
  altGrDown_ = false;
  if (compose_) xkb_compose_state_reset(compose_);
}

std::unique_ptr<XkbKeys> XkbKeys::fromNames(const char* layout, const char* variant, const char* options) {
  std::unique_ptr<XkbKeys> k(new XkbKeys);
  const char* l = layout && *layout ? layout : std::getenv("XKB_DEFAULT_LAYOUT");
  // The environment's variant goes with the environment's layout, so it is not used when the
  // caller names a layout without a variant.
  const char* v = variant && *variant ? variant : layout && *layout ? "" : std::getenv("XKB_DEFAULT_VARIANT");
  // These two names serve layoutId() only. The keymap is compiled from the arguments as they came,
  // and xkbcommon fills in its own defaults for the null or empty ones.
  k->layout_ = firstName(l && *l ? l : "us");
  k->variant_ = firstName(v ? v : "");
  k->ctx_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!k->ctx_) return nullptr;
  xkb_rule_names names{nullptr, nullptr, layout, variant, options};
  xkb_keymap* km = xkb_keymap_new_from_names(k->ctx_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!km) return nullptr;
  k->setKeymap(km);
  if (!k->state_) return nullptr;
  k->composeTable_ = xkb_compose_table_new_from_locale(k->ctx_, composeLocale().c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
  // A missing compose table is no failure: compose_ stays null, and key() then gives each key's
  // own character.
  if (k->composeTable_) k->compose_ = xkb_compose_state_new(k->composeTable_, XKB_COMPOSE_STATE_NO_FLAGS);
  return k;
}

std::unique_ptr<XkbKeys> XkbKeys::fromX11(void* xcbConnection) {
  auto* conn = static_cast<xcb_connection_t*>(xcbConnection);
  // The extension must be set up on the connection before the other xkb_x11 calls can be used.
  if (!conn || !xkb_x11_setup_xkb_extension(conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
    return nullptr;
  std::unique_ptr<XkbKeys> k(new XkbKeys);
  k->ctx_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!k->ctx_) return nullptr;
  // A set xcb_ also marks the keymap as the server's, which is what reload() tests.
  k->xcb_ = conn;
  k->device_ = xkb_x11_get_core_keyboard_device_id(conn);
  if (k->device_ < 0) return nullptr;
  xkb_keymap* km = xkb_x11_keymap_new_from_device(k->ctx_, conn, k->device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!km) return nullptr;
  k->setKeymap(km);
  // The layout and variant names for layoutId() come from a property of the root window, not from
  // the keymap just fetched.
  k->readRuleNames();
  if (!k->state_) return nullptr;
  k->composeTable_ = xkb_compose_table_new_from_locale(k->ctx_, composeLocale().c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
  if (k->composeTable_) k->compose_ = xkb_compose_state_new(k->composeTable_, XKB_COMPOSE_STATE_NO_FLAGS);
  return k;
}

void XkbKeys::reload() {
  // A keymap made by fromNames has no connection and stays as it is.
  if (!xcb_) return;
  auto* conn = static_cast<xcb_connection_t*>(xcb_);
  // If the server gives no keymap, the old one and its state stay in use.
  if (xkb_keymap* km = xkb_x11_keymap_new_from_device(ctx_, conn, device_, XKB_KEYMAP_COMPILE_NO_FLAGS)) setKeymap(km);
  readRuleNames();
}

void XkbKeys::readRuleNames() {
  // The root window's _XKB_RULES_NAMES: rules, model, layout, variant and options, each ended.
  auto* conn = static_cast<xcb_connection_t*>(xcb_);
  const char name[] = "_XKB_RULES_NAMES";
  // The 1 asks for the atom only if it already exists, so a server without the property does not
  // get a new atom. The length leaves out the terminating zero.
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 1, sizeof name - 1, name), nullptr);
  if (!atom) return;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
  xcb_get_property_reply_t* p =
      xcb_get_property_reply(conn, xcb_get_property(conn, 0, root, atom->atom, XCB_ATOM_STRING, 0, 1024), nullptr);
  free(atom);
  if (!p) return;
  const char* v = static_cast<const char*>(xcb_get_property_value(p));
  // The value is copied with its inner zeros, by length, before the reply that holds it is freed.
  std::string all(v, size_t(xcb_get_property_value_length(p)));
  free(p);
  std::vector<std::string> parts;
  // Splits at the zeros, keeping empty fields so that the positions hold: "evdev", "pc105",
  // "us,de", "nodeadkeys,", "" gives layout "us" and variant "nodeadkeys". At most five parts are
  // taken.
  for (size_t at = 0; at <= all.size() && parts.size() < 5;) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    parts.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  // An empty or absent layout field leaves the earlier layout name, while the variant is always
  // replaced, by "" if need be, so that an old variant does not outlive a layout change.
  if (parts.size() > 2 && !parts[2].empty()) layout_ = firstName(parts[2]);
  variant_ = parts.size() > 3 ? firstName(parts[3]) : "";
}

void XkbKeys::characters(char16_t base[256], char16_t shifted[256]) const {
  std::fill(base, base + 256, u'\0');
  std::fill(shifted, shifted + 256, u'\0');
  if (!keymap_ || !state_) return;
  // Only the group is taken from the live state. The two scratch states carry no other modifiers,
  // so a held Ctrl or an active Caps Lock does not show in the tables, and the live state is not
  // touched.
  xkb_layout_index_t group = xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE);
  xkb_state* plain = xkb_state_new(keymap_);
  xkb_state* shift = xkb_state_new(keymap_);
  if (!plain || !shift) {
    // Either one may have been made, and unref accepts null for the other.
    xkb_state_unref(plain);
    xkb_state_unref(shift);
    return;
  }
  xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
  xkb_state_update_mask(plain, 0, 0, 0, 0, 0, group);
  // The modifier's index becomes a bit in the mask. A keymap without Shift gets mask 0, so both
  // tables come out the same. The group goes in as the locked layout.
  xkb_state_update_mask(shift, shiftIndex == XKB_MOD_INVALID ? 0 : 1u << shiftIndex, 0, 0, 0, 0, group);
  auto charOf = [](xkb_keysym_t sym) -> char16_t {
    // Dead keys are looked up first because they have no Unicode value of their own:
    // dead_circumflex gives '^'.
    if (char32_t d = deadChar(sym)) return char16_t(d);
    char32_t c = xkb_keysym_to_utf32(sym);
    // Control characters, such as Return's 0x0D, and characters that do not fit one UTF-16 unit
    // count as none.
    return c >= 0x20 && c != 0x7F && c < 0x10000 ? char16_t(c) : u'\0';
  };
  // Several keycodes can have the same scan code, as BKSL and AC12 do with 0x2B; the highest
  // keycode's characters then stay in the table.
  for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap_); k <= xkb_keymap_max_keycode(keymap_); ++k) {
    UINT scan = scanOfKeyName(xkb_keymap_key_get_name(keymap_, k));
    if (!scan || scan > 0xFF) continue;  // none, or an E0 key
    base[scan] = charOf(xkb_state_key_get_one_sym(plain, k));
    shifted[scan] = charOf(xkb_state_key_get_one_sym(shift, k));
  }
  xkb_state_unref(plain);
  xkb_state_unref(shift);
}

uint32_t XkbKeys::layoutId() const {
  struct Named {
    const char* layout;
    const char* variant;  // null: any
    uint32_t id;
  };
  // Windows layout numbers: the primary language in bits 0-9, the sublanguage in 10-15.
  static constexpr Named kIds[] = {
      {"us", nullptr, 0x0409}, {"gb", nullptr, 0x0809}, {"fr", nullptr, 0x040C}, {"be", nullptr, 0x0813},
      {"ca", "fr", 0x0C0C},    {"ca", "", 0x0C0C},      {"ca", nullptr, 0x1009}, {"ch", "fr", 0x100C},
      {"ch", nullptr, 0x0807}, {"lu", nullptr, 0x140C}, {"de", nullptr, 0x0407}, {"il", nullptr, 0x040D},
      {"es", nullptr, 0x040A}, {"it", nullptr, 0x0410}, {"dk", nullptr, 0x0406}, {"se", nullptr, 0x041D},
      {"no", nullptr, 0x0414}, {"fi", nullptr, 0x040B}, {"nl", nullptr, 0x0413}, {"pt", nullptr, 0x0816},
      {"br", nullptr, 0x0416}, {"jp", nullptr, 0x0411},
  };
  // The first match wins, so the rows with a variant must stand before the layout's null row: "ca"
  // with "fr" or no variant gives 0x0C0C, and with any other variant 0x1009.
  for (const Named& n : kIds)
    if (layout_ == n.layout && (!n.variant || variant_ == n.variant)) return n.id;
  return 0;
}

uint32_t XkbKeys::keycodeOf(const char* name) const {
  xkb_keycode_t k = xkb_keymap_key_by_name(keymap_, name);
  return k == XKB_KEYCODE_INVALID ? 0 : k;
}

// Uses the unshifted level of the given group, and 0 means that its symbol has no virtual key.
// key() calls it with group 0 when the current group gives none.
UINT XkbKeys::vkOf(uint32_t keycode, uint32_t layout) const {
  const xkb_keysym_t* syms = nullptr;
  if (xkb_keymap_key_get_syms_by_level(keymap_, keycode, layout, 0, &syms) > 0) return vkOfSym(syms[0]);
  return 0;
}

std::vector<KeyStroke> XkbKeys::key(uint32_t keycode, bool down, const unsigned* xstate) {
  std::vector<KeyStroke> out;
  // The state can be missing after a reload in which xkb_state_new failed; keys then give no
  // strokes.
  if (!state_) return out;
  if (xstate) {
    // The low eight bits are the X modifiers and bits 13 and 14 the group: 0x2001 is Shift in
    // group 1. X reports the state before the event, so a modifier's own press is not in it yet.
    unsigned s = *xstate;
    xkb_state_update_mask(state_, s & 0xFF, 0, 0, 0, 0, (s >> 13) & 3);
  }
  const char* name = xkb_keymap_key_get_name(keymap_, keycode);
  UINT scan = scanOfKeyName(name);
  if (!scan && keycode >= 9 && keycode < 8 + 0x59) scan = keycode - 8;  // evdev codes are set-1 codes there
  xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, keycode);
  xkb_layout_index_t layout = xkb_state_key_get_layout(state_, keycode);
  if (layout == XKB_LAYOUT_INVALID) layout = 0;
  const xkb_keysym_t* base = nullptr;
  // The unshifted symbol in the current group names the key, so that '1' and '!' on one key give
  // the same virtual key.
  xkb_keysym_t baseSym = xkb_keymap_key_get_syms_by_level(keymap_, keycode, layout, 0, &base) > 0 ? base[0] : 0;
  bool ctrl = xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
  bool alt = xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0;

  if (isAltGrSym(baseSym) || isAltGrSym(sym)) {  // AltGr: a left Ctrl, then the right Alt
    KeyStroke c{down, VK_CONTROL, 0x1D, 0, false, false}, a{down, VK_MENU, 0x38 | kExt, 0, false, false};
    // On auto-repeat the right Alt is sent again, but the left Ctrl only once, as altGrDown_ is
    // set by then. The release goes in the reverse order, Alt before Ctrl.
    if (down) {
      if (!altGrDown_) out.push_back(c);
      out.push_back(a);
    } else {
      out.push_back(a);
      out.push_back(c);
    }
    altGrDown_ = down;
  } else {
    // Keypad keys follow the actual symbol because Num Lock changes their virtual key: KP7 is
    // VK_NUMPAD7 with it and VK_HOME without. Other keys go by the unshifted symbol.
    UINT vk = isKeypadSym(sym) || sym == XK_Break ? vkOfSym(sym) : vkOfSym(baseSym);
    // A Cyrillic group's letters have no virtual key, so the same key in group 0, say Latin 'a',
    // supplies it.
    if (!vk && layout) vk = vkOf(keycode, 0);
    if (!vk) vk = vkOfSym(sym);
    // The last resort is the key's place on the US keyboard: a French layout's unshifted eacute on
    // AE02, scan code 0x03, becomes '2'.
    if (!vk) vk = vkOfScan(scan & 0xFF);
    if (sym == XK_Break) scan = 0x46 | kExt;  // Ctrl+Pause
    KeyStroke k{down, vk, scan, 0, false, false};
    bool isAlt = vk == VK_MENU;
    // The Alt key is tested by its own virtual key as well, since its press is not in the modifier
    // state yet. Ctrl or AltGr turns the flag off, so those combinations do not become system
    // keys.
    k.alt = (alt || isAlt) && !ctrl && !altGrDown_;
    if (down) {
      char32_t ch = xkb_state_key_get_utf32(state_, keycode);
      // xkbcommon gives Delete the character 0x7F, but the key is to type nothing; nor does a key
      // pressed with both Ctrl and Alt.
      if (sym == XK_Delete || sym == XK_KP_Delete || (ctrl && alt)) ch = 0;
      // Only presses are fed, as a release would count as a second key. Modifier keysyms are not
      // accepted by the feed, so pressing Shift in the middle of a sequence does not break it.
      if (compose_ && xkb_compose_state_feed(compose_, sym) == XKB_COMPOSE_FEED_ACCEPTED) {
        switch (xkb_compose_state_get_status(compose_)) {
          case XKB_COMPOSE_COMPOSING:
            // A dead key shows its spacing accent and is flagged as dead. Multi_key and ordinary
            // keys inside a sequence have none, so they give no character until the sequence ends.
            ch = deadChar(sym);
            k.dead = ch != 0;
            break;
          case XKB_COMPOSE_COMPOSED: {
            // dead_acute and then e gives the keysym eacute, so U+00E9 replaces the key's own 'e'.
            xkb_keysym_t got = xkb_compose_state_get_one_sym(compose_);
            char32_t c = got ? xkb_keysym_to_utf32(got) : 0;
            if (!c) {
              // A result without a usable keysym is read from its UTF-8 text. KeyStroke holds one
              // character, so only the first is decoded.
              char buf[16] = {0};
              xkb_compose_state_get_utf8(compose_, buf, sizeof buf);
              auto* u = reinterpret_cast<const unsigned char*>(buf);
              if (u[0] < 0x80) c = u[0];
              else if ((u[0] & 0xE0) == 0xC0) c = char32_t((u[0] & 0x1F) << 6 | (u[1] & 0x3F));
              else if ((u[0] & 0xF0) == 0xE0) c = char32_t((u[0] & 0x0F) << 12 | (u[1] & 0x3F) << 6 | (u[2] & 0x3F));
              else if ((u[0] & 0xF8) == 0xF0)
                c = char32_t((u[0] & 0x07) << 18 | (u[1] & 0x3F) << 12 | (u[2] & 0x3F) << 6 | (u[3] & 0x3F));
            }
            ch = c;
            xkb_compose_state_reset(compose_);
            break;
          }
          case XKB_COMPOSE_CANCELLED: xkb_compose_state_reset(compose_); break;  // the key types itself
          case XKB_COMPOSE_NOTHING: break;
        }
      }
      k.ch = ch;
    }
    out.push_back(k);
  }
  // Without server state the key is applied after it has been translated, so both ways translate
  // with the modifiers from before the event. With xstate the next call sets them afresh.
  if (!xstate) xkb_state_update_key(state_, keycode, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  return out;
}

bool keyboardLayout(char16_t base[256], char16_t shifted[256], uint32_t* layoutId) {
  if (!base || !shifted) return false;
  {
    // The lock is held while the backend's keys are in use and released before the fallback below.
    std::lock_guard lk(state().mu);
    if (XkbKeys* k = backendKeys()) {
      k->characters(base, shifted);
      if (layoutId) *layoutId = k->layoutId();
      return true;
    }
  }
  // Without a server: xkbcommon's defaults, which follow XKB_DEFAULT_LAYOUT and its kin.
  static const std::unique_ptr<XkbKeys> local = XkbKeys::fromNames(nullptr, nullptr, nullptr);
  // The fallback is built once, on the first call that finds no server keys. A failure is kept
  // too, so later calls that need it return false without trying again.
  if (!local) return false;
  local->characters(base, shifted);
  if (layoutId) *layoutId = local->layoutId();
  return true;
}

}  // namespace kalo::wl
