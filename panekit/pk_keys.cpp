// The keyboard handler's APL key translation: the key position table (scan code to one of 49
// key positions), the built-in layouts (8 shift planes by 49 positions of UTF-16, 0 = none) and
// TranslateAplKey, which turns a key press in an APL-input window into the active layout's
// character. The keyboard the layouts copy their letters from ("the key's character" and "the
// key's shifted character") is the one the X keymap describes, read through the window layer;
// the US keyboard stands in when there is none to read.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "kalo/charcodes.h"
#include "kalo/panekit.h"

namespace {

// EnableAplInput stores 2 here for on and 1 for off. QueryAplInput looks for the 2, while
// TranslateAplKey only asks whether the property is there at all.
const char* const kAplInputProp = "KALO Property - APL Input";
const char* const kDialogProp = "KALO Property - Dialog";
// The window procedure that LayoutSubclassProc hands messages on to is found under this property.
const char* const kLayoutSubclass = "KALO Property - Layout Subclass";
// Positions run from 0 to 48, so 0xFF can't collide with one, and being a single byte it can be
// the memset fill of the table.
constexpr uint8_t kNoPosition = 0xFF;
// copyRow stores 0 for it, so a row can't give a key a real U+00B7. The KALO/PC strings bypass
// copyRow and don't use this mark.
constexpr WCHAR kEmpty = 0x00B7;  // the empty key in the layout rows below

// The US keyboard: each key position's scan code, and its character without and with Shift.
// Position 25 has no scan code of its own; its characters are those of 0x2B (position 37).
constexpr uint8_t kScanOf[kKeyPositions] = {
    0x29, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,  // ` 1-0 - =
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x2B,  // Q-] and \ .
    0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,              // A-'
    0x2B, 0x56,                                                                    // ISO keys
    0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35,                    // Z-/
};
// Both strings are indexed by key position, not by scan code: index 13 is q, 26 is a and 39 is z.
// BuildCodePageLayout uses them only when the keyboard can't be read.
constexpr char16_t kUsBase[] = u"`1234567890-=qwertyuiop[]\\asdfghjkl;'\\\\zxcvbnm,./";
constexpr char16_t kUsShift[] = u"~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"||ZXCVBNM<>?";
// The extra 1 is the terminator. One character too many or too few would move each later key to
// its neighbour's character, so the count is checked at compile time.
static_assert(sizeof kUsBase / 2 == kKeyPositions + 1 && sizeof kUsShift / 2 == kKeyPositions + 1);

// One row fills one plane of one layout. Planes without a row keep what the layout buffer already
// held, so a layout can be laid over another.
struct Row {
  const char* layout;
  int plane;
  // copyRow reads exactly 49 characters and doesn't look for the terminator. No static_assert
  // covers these rows, so count them by hand after an edit.
  const char16_t* keys;  // 49 characters, U+00B7 for none
};
// The constant planes of the built-in layouts.
constexpr Row kRows[] = {
    {"KALO Union", 2,
     u"\u2342\u2336\u236B\u2352\u234B\u233D\u2349\u2296\u235F\u2371\u2372\u00B7\u2339\u00B7\u00B7\u2377\u00B7\u00B7"
     u"\u00B7\u00B7\u2378\u00B7\u00B7\u2192\u2337\u2261\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u235E\u00B7"
     u"\u00B7\u2261\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u235D\u2340\u233F"},
    {"KALO Union", 3,
     u"\u233B\u00A8\u00AF\u00B7\u00B7\u00B7\u2264\u2265\u2260\u2228^\u00D7\u00F7\u00B7\u2375\u220A\u2374~"
     u"\u2191\u2193\u2373\u25CB\u00B7\u2190\u22C4\u2235\u237A\u2308\u230A\u2359\u2207\u2206\u2218\u00B7\u2395\u234E"
     u"\u2355\u2235\u00B7\u2282\u2283\u2229\u222A\u22A5\u22A4\u00B7\u22A3\u22A2\u00B7"},
    {"KALO Union with European Characters", 2,
     u"\u2342\u2336\u236B\u2352\u234B\u233D\u2349\u2296\u235F\u2371\u2372\u00B7\u2339\u00C7\u00FC\u2377\u00E9\u00E2"
     u"\u00E4\u00E0\u2378\u00E5\u00E7\u2192\u2337\u2261\u00EA\u00EB\u00E8\u00EF\u00EE\u00EC\u00C4\u00C5\u235E\u00B7"
     u"\u00B7\u2261\u00F4\u00F6\u00F2\u00FB\u00F9\u00D6\u00DC\u00F8\u235D\u2340\u233F"},
    {"KALO Union with European Characters", 3,
     u"\u233B\u00A8\u00AF\u00A3\u00E1\u00FA\u2264\u2265\u2260\u2228^\u00D7\u00F7\u00F1\u2375\u220A\u2374~"
     u"\u2191\u2193\u2373\u25CB\u00D1\u2190\u22C4\u2235\u237A\u2308\u230A\u2359\u2207\u2206\u2218\u00AA\u2395\u234E"
     u"\u2355\u2235\u00BA\u2282\u2283\u2229\u222A\u22A5\u22A4\u00BF\u22A3\u22A2\u00B7"},
    {"KALO Union with Box Characters", 2,
     u"\u2342\u2336\u236B\u2352\u234B\u233D\u2349\u2296\u235F\u2371\u2372\u00B7\u2339\u250C\u252C\u2510\u2500\u2554"
     u"\u2566\u2557\u2550\u00B7\u00B7\u2192\u2337\u2261\u251C\u253C\u2524\u2502\u2560\u256C\u2563\u2551\u235E\u00B7"
     u"\u00B7\u2261\u00B7\u2514\u2534\u2518\u00B7\u255A\u2569\u255D\u235D\u2340\u233F"},
    {"Relay Union 1", 0, u"`1234567890-=qwertyuiop[]\\asdfghjkl;'\\\u00B7zxcvbnm,./"},
    {"Relay Union 1", 1, u"~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"|\u00B7ZXCVBNM<>?"},
    {"Relay Union 1", 2,
     u"\u233B\u00A8\u00AF<\u2264=\u2265>\u2260\u2228^\u00D7\u00F7\u2378\u2375\u220A\u2374~"
     u"\u2191\u2193\u2373\u25CB\u2337\u2190\u2192\u22C4\u237A\u2308\u230A_\u2207\u2206\u2218'"
     u"\u2395\u2377\u2261\u22C4\u00B7\u2282\u2283\u2229\u222A\u22A5\u22A4|\u22A3\u22A2\\"},
    {"Relay Union 1", 3,
     u"\u2342\u2336\u236B\u2352\u234B\u233D\u2349\u2296\u235F\u2371\u2372!"
     u"\u2339\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u235E\u2359\u2235\u00B7\u00B7\u00B7\u00B7"
     u"\u00B7\u00B7\u00B7\u00B7\u00B7\u234E\u2355\u2235\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u235D\u2340"
     u"\u233F"},
    {"Relay Union 3", 2,
     u"\u2342\u2336\u236B\u2352\u234B\u233D\u2349\u2296\u235F\u2371\u2372!"
     u"\u2339qwertyuiop\u235E\u2359\u2235asdfghjkl\u234E\u2355\u2235\u00B7zxcvbnm\u235D\u2340\u233F"},
    {"Manugistics Style APL", 0,
     u"\u22C41234567890+\u00D7QWERTYUIOP\u2190\u2192\u22A3ASDFGHJKL[]\u22A3\u00B7ZXCVBNM,./"},
    {"Manugistics Style APL", 1,
     u"$\u00A8\u00AF<\u2264=\u2265>\u2260\u2228^-\u00F7?\u2375\u220A\u2374~\u2191\u2193\u2373\u25CB*{}"
     u"\u22A2\u237A\u2308\u230A_\u2207\u2206\u2218'\u2395()\u22A2\u00B7\u2282\u2283\u2229\u222A\u22A5\u22A4|;:\\"},
    {"Manugistics Style APL", 3,
     u"\u00B7\u2336\u236B\u2352\u234B\u233D\u2349\u2296\u235F\u2371\u2372!"
     u"\u2339qwertyuiop\u235E\u00B7\u2359asdfghjkl\u234E\u2355\u2359\u00B7zxcvbnm\u235D\u233F\u2340"},
    {"Manugistics Style APL", 5,
     u"~!@#$%^&*()_+\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7|"
     u"\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7:\"|\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7<>?"},
    {"Manugistics Style Unified", 3,
     u"\u22C4\u00A8\u00AF<\u2264=\u2265>\u2260\u2228^\u00D7\u00F7?\u2375\u220A\u2374~\u2191\u2193\u2373\u25CB*"
     u"\u2190\u2192\u22A3\u237A\u2308\u230A_\u2207\u2206\u2218'"
     u"\u2395\u234E\u2355\u22A3\u00B7\u2282\u2283\u2229\u222A\u22A5\u22A4|\u235D\u233F\u2340"},
    {"Manugistics Style Unified", 5,
     u"\u00B7\u2261\u236B\u2352\u234B\u233D\u2349\u2296\u235F\u2371\u2372!"
     u"\u2339\u00B7\u00B7\u2377\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u235E\u00B7\u22A2\u00B7\u00B7\u00B7\u00B7"
     u"\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u22A2\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7"
     u"\u00B7"},
    {"APL/W APL/ASCII", 0, u"\u22C41234567890+\u00D7QWERTYUIOP\u2190\u2192#ASDFGHJKL[]\u22A3\u00B7ZXCVBNM,./"},
    {"APL/W APL/ASCII", 1,
     u"\u2377\u00A8\u00AF<\u2264=\u2265>\u2260\u2228^-\u00F7?\u2375\u220A\u2374~\u2191\u2193\u2373\u25CB*"
     u"\u2261\u00B7\u22A2\u237A\u2308\u230A_\u2207\u2206\u2218'\u2395()"
     u"\u22A2\u00B7\u2282\u2283\u2229\u222A\u22A5\u22A4|;:\\"},
    {"APL/W APL/ASCII", 4,
     u"\u00B7!"
     u"\u236B\u2352\u234B\u233D\u2349\u2296\u235F\u2371\u2372\u00B7\u2339qwertyuiop\u235E\u2359\u00B7asdfghjkl\u234E"
     u"\u2355\u00B7\u00B7zxcvbnm\u235D\u233F\u2340"},
    {"APL/W Unified", 2,
     u"\u22C4\u00A8\u00AF<\u2264=\u2265>\u2260\u2228^\u00D7\u00F7?\u2375\u220A\u2374~\u2191\u2193\u2373\u25CB*"
     u"\u2190\u2192\u22A3\u237A\u2308\u230A_\u2207\u2206\u2218'"
     u"\u2395\u234E\u2355\u22A3\u00B7\u2282\u2283\u2229\u222A\u22A5\u22A4|\u235D\u233F\u2340"},
    {"APL/W Unified", 4,
     u"\u00B7\u2261\u236B\u2352\u234B\u233D\u2349\u2296\u235F\u2371\u2372!"
     u"\u2339qwertyuiop\u235E\u00B7\u22A2asdfghjkl\u2261\u00B7\u22A2\u00B7zxcvbnm\u2377\u2359\u00B7"},
    {"APL+Win Classic APL Keyboard", 0,
     u"\u00D81234567890+\u00F5QWERTYUIOP\u00BD\u00B8\u00D7ASDFGHJKL[]\u00D7\u00B7ZXCVBNM,./"},
    {"APL+Win Classic APL Keyboard", 1,
     u"$\u00FE\u00FD<\u00F3=\u00F2>\u00F4\u00EB^-\u00F6?\u00F9\u00EE\u00E6~\u00C6\u00C7\u00EC\u00EA*{}"
     u"\u00D6\u00E0\u00A9\u00BE_\u00B7\u00B6\u00F8'#()\u00D6\u00B7\u00E2\u00E3\u00EF\u00AC##|;:\\"},
    {"APL+Win Classic APL Keyboard", 3,
     u"\u00B7\u00CF\u00FA\u00FC\u00FB\u00E8\u00ED\u00E9\u00B5\u00E7\u00E5!#qwertyuiop#"
     u"\u00B7\u00F7asdfghjkl\u00AF\u00AE\u00F7\u00B7zxcvbnm\u00E4\u00F0\u00F1"},
    {"APL+Win Classic APL Keyboard", 5, u"~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJK\u00D3:\"|\u00B7ZXCVBNM<>?"},
    {"APL+Win Union Keyboard", 3,
     u"\u00D8\u00FE\u00FD<\u00F3=\u00F2>\u00F4\u00EB^\u00F5\u00F6?\u00F9\u00EE\u00E6~\u00C6\u00C7\u00EC\u00EA*"
     u"\u00BD\u00B8\u00D7\u00E0\u00A9\u00BE_\u00B7\u00B6\u00F8'#\u00AF\u00AE\u00D7\u00B7\u00E2\u00E3\u00EF\u00AC##|"
     u"\u00E4\u00F0\u00F1"},
    {"APL+Win Union Keyboard", 5,
     u"\u00B7\u00CF\u00FA\u00FC\u00FB\u00E8\u00ED\u00E9\u00B5\u00E7\u00E5!#\u00B7\u00B7\u00D1\u00B7\u00B7\u00B7\u00B7#"
     u"\u00B7\u00B7#"
     u"\u00B7\u00D6\u00B7\u00B7\u00B7\u00B7\u00B7\u00F7\u00B7\u00B7\u00D3\u00B7\u00B7\u00D6\u00B7\u00B7\u00B7\u00B7"
     u"\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7\u00B7"},
};

// KALO/PC: base, Shift and Alt of the keys whose characters are constants; S marks "the key's
// shifted character" and u "the key's character" (positions 13-22, 26-34, 39-45 take S, the
// APL symbol, u).
constexpr char16_t kPcBase[] = u"\u22C41234567890+\u00D7SSSSSSSSSS\u2190\u2337\u2261SSSSSSSSS[]\u2261\u2337SSSSSSS,./";
// This plane has no S or u marks; it is the same on each keyboard until kaloPc makes its French
// changes.
constexpr char16_t kPcShift[] =
    u"\u233B\u00A8\u00AF<\u2264=\u2265>\u2260\u2228^-\u00F7?\u2375\u220A\u2374~\u2191\u2193\u2373\u25CB*"
    u"\u2192\u2378\u2377"
    u"\u237A\u2308\u230A_\u2207\u2206\u2218'\u2395()\u2377\u2378\u2282\u2283\u2229\u222A\u22A5\u22A4|;:\\";
// These go to plane 3. KALO/PC fills no Ctrl plane.
constexpr char16_t kPcAlt[] =
    u"\u2342\u2336\u236B\u2352\u234B\u233D\u2349\u2296\u235F\u2371\u2372!\u2339uuuuuuuuuu\u235E\u2359\u2235"
    u"uuuuuuuuu\u234E\u2355\u2235\u233Buuuuuuu\u235D\u2340\u233F";
static_assert(sizeof kPcBase / 2 == kKeyPositions + 1 && sizeof kPcShift / 2 == kKeyPositions + 1 &&
              sizeof kPcAlt / 2 == kKeyPositions + 1);

// buildBuiltIn rejects a name that isn't listed here, and BuildLayout then looks for a user
// layout. A user layout saved under one of these names is therefore never reached.
const char* const kBuiltIn[] = {
    "KALO/PC",
    "KALO Union",
    "KALO Union with European Characters",
    "KALO Union with Box Characters",
    "CodePage",
    "Relay Union 1",
    "Relay Union 2",
    "Relay Union 3",
    "Manugistics Style APL",
    "Manugistics Style Unified",
    "APL/W APL/ASCII",
    "APL/W Unified",
    "APL+Win Classic APL Keyboard",
    "APL+Win Union Keyboard",
};

// Control-range codes the two APL+Win layouts hold where their rows show "#".
struct Mark {
  // Must match the layout's name in kRows exactly, since copyRows compares both with strcmp.
  const char* layout;
  int plane, pos;
  WCHAR code;
};
// In the Classic layout's Shift plane, for example, the row shows "#" at position 34 and the mark
// replaces it with 0x90. If a row is edited so that its "#" moves, the position here must move
// too.
constexpr Mark kMarks[] = {
    {"APL+Win Classic APL Keyboard", 1, 34, 0x90}, {"APL+Win Classic APL Keyboard", 1, 43, 0x9D},
    {"APL+Win Classic APL Keyboard", 1, 44, 0x98}, {"APL+Win Classic APL Keyboard", 3, 12, 0x92},
    {"APL+Win Classic APL Keyboard", 3, 23, 0x91}, {"APL+Win Union Keyboard", 3, 34, 0x90},
    {"APL+Win Union Keyboard", 3, 43, 0x9D},       {"APL+Win Union Keyboard", 3, 44, 0x98},
    {"APL+Win Union Keyboard", 5, 12, 0x92},       {"APL+Win Union Keyboard", 5, 20, 0x95},
    {"APL+Win Union Keyboard", 5, 23, 0x91},
};

KeyboardBlock localBlock;  // before InitializeProcess maps the shared one
// The choice is made at each call. What was built in localBlock isn't carried over when
// SettingsBlock appears; that block's own Ready flag decides whether InitKeyboardHandler must run
// again. Don't keep the reference across that change.
KeyboardBlock& kb() { return SettingsBlock ? SettingsBlock->Keyboard : localBlock; }

// Planes lie one after the other, 49 cells each: plane 3, position 35 is cell 3 * 49 + 35 = 182.
// Nothing checks the range.
WCHAR& at(WCHAR* layout, int plane, int pos) { return layout[plane * kKeyPositions + pos]; }

void copyRow(WCHAR* layout, int plane, const char16_t* keys) {
  for (int p = 0; p < kKeyPositions; ++p) at(layout, plane, p) = keys[p] == kEmpty ? 0 : keys[p];
}

// Copies the constant planes listed for a layout; false when it has none.
bool copyRows(WCHAR* layout, const char* name) {
  bool any = false;
  // The scan goes on after a match because a layout may own several planes.
  for (const Row& r : kRows)
    if (!strcmp(r.layout, name)) copyRow(layout, r.plane, r.keys), any = true;
  // The marks must follow the rows, which would otherwise put the "#" back.
  for (const Mark& m : kMarks)
    if (!strcmp(m.layout, name)) at(layout, m.plane, m.pos) = m.code;
  return any;
}

// The keyboard's characters, "the key's character" and "the key's shifted character".
WCHAR keyChar(int pos) { return at(kb().CodePageLayout, 0, pos); }
// Both helpers read CodePageLayout, so BuildCodePageLayout has to run before a layout that uses
// them is built.
WCHAR keyShifted(int pos) { return at(kb().CodePageLayout, 1, pos); }

// French keyboards (not Canadian French) and the Belgian Dutch one put the digits on Shift.
bool frenchKeyboard() {
  const KeyboardBlock& k = kb();
  uint16_t sub = k.SubLanguage;
  // Language 0x040C splits into primary 12 and sub 1 and counts as French; Canadian French,
  // 0x0C0C, has sub 3 and doesn't. 0x0813, primary 19 with sub 2, is the Belgian Dutch case.
  return (k.PrimaryLanguage == 12 && (sub <= 2 || sub == 4 || sub == 5)) || (k.PrimaryLanguage == 19 && sub == 2);
}

// The CodePage layout: the keyboard's characters in planes 0 and 1.
void codePage(WCHAR* layout) {
  for (int p = 0; p < kKeyPositions; ++p) at(layout, 0, p) = keyChar(p), at(layout, 1, p) = keyShifted(p);
}

// Fills the base, Shift and Alt planes from the three strings, then rearranges some keys for
// French keyboards. The caller must have cleared the layout and refreshed CodePageLayout.
void kaloPc(WCHAR* layout) {
  const char16_t* planes[3] = {kPcBase, kPcShift, kPcAlt};
  const int index[3] = {0, 1, 3};
  for (int k = 0; k < 3; ++k)
    for (int p = 0; p < kKeyPositions; ++p) {
      char16_t c = planes[k][p];
      // On a US keyboard position 13 gets Q from the S in the base string and q from the u in the
      // Alt string, with the constant "?" on Shift.
      at(layout, index[k], p) = c == u'S' ? keyShifted(p) : c == u'u' ? keyChar(p) : c;
    }
  if (!frenchKeyboard()) return;
  // Positions 1 to 10 are the digit row. Position 1 starts with 1 as base and the dieresis on
  // Shift; after the swap the digit needs Shift, as on the keyboard itself. The Alt plane stays as
  // it is.
  for (int p = 1; p <= 10; ++p) std::swap(at(layout, 0, p), at(layout, 1, p));
  struct Entry {
    int pos;
    WCHAR base, shift, alt;
  };
  // French keyboards have M at scan code 0x27, position 35, so the letter's entries move there
  // from position 45, including its "|" on Shift. The brackets move on from 35 and 36 to 36 and
  // 37, and what position 37 held goes to 45.
  const Entry kFrench[] = {{35, keyShifted(35), u'|', keyChar(35)},
                           {36, u'[', u'(', 0x234E},
                           {37, u']', u')', 0x2355},
                           {45, 0x2261, 0x2377, 0x2235}};
  for (const Entry& e : kFrench)
    at(layout, 0, e.pos) = e.base, at(layout, 1, e.pos) = e.shift, at(layout, 3, e.pos) = e.alt;
}

// Returns false only for a name that is not built in, and the buffer has been cleared by then.
bool buildBuiltIn(WCHAR* layout, const char* name) {
  // Comes first because it refreshes both the characters the layouts copy and the language fields
  // that frenchKeyboard and NonUsKeyboard depend on.
  BuildCodePageLayout();
  std::memset(layout, 0, kLayoutSize * sizeof(WCHAR));
  if (!strcmp(name, "KALO/PC")) return kaloPc(layout), true;
  if (!strcmp(name, "CodePage")) return codePage(layout), true;
  if (!strcmp(name, "KALO Union") || !strcmp(name, "KALO Union with European Characters") ||
      !strcmp(name, "KALO Union with Box Characters")) {  // base, Shift and (box: all of) Alt shared
    codePage(layout);
    // The variants replace whole planes of the plain layout: the European one both Ctrl and Alt,
    // the box one only Ctrl.
    copyRows(layout, "KALO Union");
    if (strcmp(name, "KALO Union") != 0) copyRows(layout, name);
    // These three cells are empty in the rows. They are set after copyRows because copying a row
    // writes 0 to its empty cells.
    if (kb().NonUsKeyboard) at(layout, 2, 35) = u'[', at(layout, 2, 36) = u']', at(layout, 3, 48) = u'\\';
    return true;
  }
  // Layouts built on another: Relay Union 2 swaps Relay Union 1's Ctrl and Alt planes, Relay
  // Union 3 is Relay Union 2 with a Ctrl plane of its own; the rest take Relay Union 1's base
  // and Shift planes unless they list their own.
  const char* relay = "Relay Union 1";
  if (!strcmp(name, "Relay Union 2") || !strcmp(name, "Relay Union 3")) {
    copyRows(layout, relay);
    // The swap has to precede Relay Union 3's own row. The other way round, that Ctrl row would
    // end up on Alt.
    for (int p = 0; p < kKeyPositions; ++p) std::swap(at(layout, 2, p), at(layout, 3, p));
    if (!strcmp(name, "Relay Union 3")) copyRows(layout, name);
    return true;
  }
  bool known = false;
  for (const char* b : kBuiltIn) known = known || !strcmp(b, name);
  if (!known) return false;
  if (!strcmp(name, "Manugistics Style Unified") || !strcmp(name, "APL/W Unified") ||
      !strcmp(name, "APL+Win Union Keyboard")) {
    // Only the base and Shift planes are borrowed; the layout's own rows then supply the others.
    for (const Row& r : kRows)
      if (!strcmp(r.layout, relay) && r.plane < 2) copyRow(layout, r.plane, r.keys);
  }
  copyRows(layout, name);
  return true;
}

// Which form a translated character takes in the window: 0 the one-byte APL code, 1 the
// one-byte font's code, 2 UTF-16.
int classifyInputWindow(HWND w) {
  DWORD thread = GetWindowThreadProcessId(w, nullptr);
  // For a window that isn't Unicode the calling thread decides, not the thread that owns the
  // window.
  if (!IsWindowUnicode(w)) return Proc124ThreadId && GetCurrentThreadId() == Proc124ThreadId ? 1 : 0;
  if (Proc145ThreadId && thread == Proc145ThreadId) {
    // Climbs from the control to the nearest ancestor that is not a child window, carries the
    // dialog property or has no parent. If that one isn't Unicode the answer is the byte font;
    // otherwise the choice falls to the UnicodeInput setting below.
    HWND at = w;
    while ((DWORD(GetWindowLongW(at, GWL_STYLE)) & WS_CHILD) && !GetPropA(at, kDialogProp) && uint32_t(GetParent(at)))
      at = GetParent(at);
    if (!IsWindowUnicode(at)) return 1;
  } else if ((SessionThreadId && thread == SessionThreadId) || (ExteditorThreadId && thread == ExteditorThreadId)) {
    WCHAR cls[64] = {0};
    GetClassNameW(GetParent(w), cls, 64);
    std::u16string c(cls);
    // Under these two parent classes the control's current font decides, so the answer can change
    // when the font does.
    if (c == u"KALO Grid Unicode Class1" || c == u"KALO Assist Class")
      return IsBytKaloFont(HFONT(uint32_t(SendMessageW(w, WM_GETFONT, 0, 0)))) ? 1 : 2;
    return 2;
  }
  // UTF-16 is also the answer while there are no settings to ask.
  return !SettingsBlock || SettingsBlock->UnicodeInput ? 2 : 0;
}

void ensureKeyboard() {
  if (!kb().Ready) InitKeyboardHandler();
}

// GetKeyState sets the high bit of a short for a pressed key, hence the sign test. It gives the
// state as of the message being handled, not the present moment.
bool keyDown(int vk) { return GetKeyState(vk) < 0; }

}  // namespace

KeyboardBlock* KeyboardState() { return &kb(); }

void BuildKeyPositionTable() {
  KeyboardBlock& k = kb();
  std::memset(k.KeyPositionTable, kNoPosition, sizeof k.KeyPositionTable);
  for (int p = 0; p < kKeyPositions; ++p)
    if (p != 25) k.KeyPositionTable[kScanOf[p]] = uint8_t(p);  // 0x2B always reads position 37
}

// Returns 0 on success. On failure it returns 1 and leaves the block's earlier characters and
// language fields as they were.
int BuildCharacterTable() {
  KeyboardBlock& k = kb();
  char16_t base[256], shifted[256];
  uint32_t id = 0;
  if (!kalo::wl::keyboardLayout(base, shifted, &id)) {
    aplprintf("Get keyboard layout name failed %li", 0L);
    return 1;
  }
  // Eight hexadecimal digits and the terminator: US English gives "00000409".
  char name[9];
  std::snprintf(name, sizeof name, "%08X", unsigned(id));
  std::memcpy(k.WindowsKeyboardName, name, sizeof name);
  // The low 10 bits are the primary language and the next 6 the sublanguage: 0x0409 gives 9 and 1.
  // British English, 0x0809, gives 9 and 2 and so counts as a non-US keyboard below.
  k.PrimaryLanguage = uint16_t(id & 0x3FF);
  k.SubLanguage = uint16_t((id >> 10) & 0x3F);
  // Hebrew, primary language 13, is grouped with US English here.
  k.NonUsKeyboard = k.PrimaryLanguage == 13 || (k.PrimaryLanguage == 9 && k.SubLanguage == 1) ? 0 : 1;
  // Copied every time: two keymaps without a Windows number share the name.
  std::memcpy(k.WindowsChars[0], base, sizeof base);
  std::memcpy(k.WindowsChars[1], shifted, sizeof shifted);
  return 0;
}

// The layout is filled whatever the result; a nonzero return only tells that the US characters
// were used.
int BuildCodePageLayout() {
  KeyboardBlock& k = kb();
  int rc = BuildCharacterTable();
  std::memset(k.CodePageLayout, 0, sizeof k.CodePageLayout);
  for (int p = 0; p < kKeyPositions; ++p) {
    uint8_t scan = kScanOf[p];  // position 25 reads the key at 0x2B, as position 37 does
    if (rc == 0) {
      at(k.CodePageLayout, 0, p) = k.WindowsChars[0][scan];
      at(k.CodePageLayout, 1, p) = k.WindowsChars[1][scan];
    } else {  // no keyboard to read: the US one
      at(k.CodePageLayout, 0, p) = kUsBase[p];
      at(k.CodePageLayout, 1, p) = kUsShift[p];
    }
  }
  return rc;
}

// Tries the built-in layouts, then the Unicode user layouts, then the older one-byte ones, and
// settles for KALO/PC. The name is written to in that last case, so it must be a writable buffer
// of at least 260 bytes.
void BuildLayout(WCHAR* layout, char* name, uint32_t* builtIn) {
  if (builtIn) *builtIn = 1;
  if (buildBuiltIn(layout, name)) return;
  uint32_t len = kLayoutSize * sizeof(WCHAR);
  std::memset(layout, 0, len);
  // If the first read fails but leaves len below the full size, the second one tries again with
  // that smaller length.
  if (ReadOption("Keyboard Handler", "Unicode User Layouts", name, layout, &len) == 0 ||
      (len < kLayoutSize * sizeof(WCHAR) &&
       ReadOption("Keyboard Handler", "Unicode User Layouts", name, layout, &len) == 0)) {
    if (builtIn) *builtIn = 0;
    kb().UnicodeForm = 1;
    return;
  }
  uint8_t old[kLayoutSize * 2] = {0};
  len = sizeof old;
  if (ReadOption("Keyboard Handler", "User Layouts", name, old, &len) == 0 ||
      (len < sizeof old && ReadOption("Keyboard Handler", "User Layouts", name, old, &len) == 0)) {
    // The older form holds one byte for each key, which has to be widened to UTF-16.
    C1toC2(old, reinterpret_cast<uint16_t*>(layout), kLayoutSize);
    if (builtIn) *builtIn = 0;
    kb().UnicodeForm = 0;
    return;
  }
  // The caller's name is replaced so that it matches the layout really built, and the saved
  // preference is overwritten with it. builtIn keeps the 1 set at the top.
  std::memset(name, 0, 260);
  std::strcpy(name, "KALO/PC");
  SaveOption("Keyboard Handler", nullptr, "Preferred layout", name, 260);
  buildBuiltIn(layout, name);
}

void InitKeyboardHandler() {
  static bool done = false;
  // Both tests are needed: a process runs this at least once for itself, and again if kb() has
  // switched to a block that isn't ready.
  if (done && kb().Ready) return;
  done = true;
  KeyboardBlock& k = kb();
  BuildKeyPositionTable();
  if (SettingsBlock) {
    uint32_t v = 1, len = 4;
    SettingsBlock->UnicodeInput = ReadOption("Keyboard Handler", nullptr, "Unicode Input", &v, &len) == 0 ? v : 1;
    v = 0, len = 4;
    SettingsBlock->AplKeyPad = ReadOption("Keyboard Handler", nullptr, "APL Key Pad", &v, &len) == 0 ? v : 0;
  }
  char name[260] = "KALO/PC";
  uint32_t len = sizeof name;
  if (ReadOption("Keyboard Handler", nullptr, "Preferred layout", name, &len) != 0) std::strcpy(name, "KALO/PC");
  name[259] = 0;
  BuildLayout(k.ActiveLayout, name, &k.ActiveLayoutBuiltIn);
  // Copied after BuildLayout, which may have changed the name to KALO/PC.
  std::memcpy(k.ActiveLayoutName, name, sizeof name);
  k.Ready = 1;
}

// Returns 1 when the key has been dealt with, either turned into a WM_CHAR or swallowed, and 0
// when the message is left unchanged for ordinary handling. With dispatch 0 the caller finds the
// result in the message itself.
int TranslateAplKey(MSG* m, int dispatch) {
  if (!m) return 0;
  if (m->message == 4097 || m->message == 4100) return 1;
  if (m->message == 4098 || m->message == 4099) {
    OpenKeyboardProperties(m->hwnd);
    return 1;
  }
  if (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN) return 0;
  ensureKeyboard();
  UINT scan = UINT(m->lParam >> 16) & 0xFF;
  bool extended = (m->lParam >> 24) & 1;
  // Bit 31 marks a key being released.
  if ((m->lParam >> 31) & 1) return 0;
  if (scan == 0x70 || scan == 0x79 || scan == 0x7B) return 1;  // the Japanese conversion keys
  auto finish = [&](WCHAR ch) {
    m->message = WM_CHAR;
    // Clears the scan code: 0x001E0001 becomes 0x00000001. QueueKeyEvent recognises a finished
    // character by that zero and queues it without the filtering it gives ordinary WM_CHARs.
    m->lParam = LPARAM(uint32_t(m->lParam) & 0xFF00FFFFu);  // repeat count and bits 24-31 stay
    switch (classifyInputWindow(m->hwnd)) {
      case 0: {
        uint8_t c1 = 0;
        uint16_t c2 = ch;
        C2toC1(&c2, &c1, 1, 0);
        m->wParam = c1;
        break;
      }
      case 1: m->wParam = UnicodeToByteFontTable[ch]; break;
      default: m->wParam = ch;
    }
    if (dispatch) DispatchMessageW(m);
    return 1;
  };
  // Space gives a space under each modifier and never consults the layout.
  if (m->wParam == VK_SPACE) {
    m->message = WM_CHAR, m->wParam = 32, m->lParam &= 0xFFFF;
    if (dispatch) DispatchMessageW(m);
    return 1;
  }
  int mods = (keyDown(VK_SHIFT) ? 1 : 0) | (keyDown(VK_CONTROL) ? 2 : 0) | (keyDown(VK_MENU) ? 4 : 0);
  // Windows reports AltGr as right Alt together with left Ctrl. Without this, AltGr would pick the
  // Ctrl+Alt plane instead of the Alt one.
  if (keyDown(VK_RMENU) && !keyDown(VK_RCONTROL)) mods &= ~2;  // AltGr counts as Alt alone
  if (SettingsBlock && SettingsBlock->AplKeyPad && mods == 0) {
    if (scan == 0x35 && extended) return finish(0x00F7);
    if (scan == 0x37) return finish(0x00D7);
    if (scan == 0x4A) return finish(u'-');
    if (scan == 0x4E) return finish(u'+');
  }
  if (m->wParam == VK_DECIMAL) {
    const char* dp = localeconv()->decimal_point;
    return finish(WCHAR(uint8_t(dp && *dp ? *dp : '.')));
  }
  int pos = kb().KeyPositionTable[scan];
  if (pos == kNoPosition) return 0;
  // Caps Lock inverts Shift, so both together give the base plane again. It acts on the letter
  // positions, or on all of them on a French keyboard, and not at all with Ctrl or Alt held.
  if (!(mods & 6) && (GetKeyState(VK_CAPITAL) & 1) &&
      (frenchKeyboard() || (pos >= 13 && pos <= 22) || (pos >= 26 && pos <= 34) || (pos >= 38 && pos <= 45)))
    mods ^= 1;
  // It shares scan code 0x35, and so position 48, with the main slash key. Shift is ignored for
  // it, and Ctrl or Alt alone swallows the key.
  if (scan == 0x35 && extended) {  // keypad /
    if (mods == 1) mods = 0;
    if (mods == 2 || mods == 4) {
      m->message = WM_NULL, m->wParam = 0, m->lParam = 0;
      return 1;
    }
  }
  // Indexed by Shift 1, Ctrl 2 and Alt 4 added together. Alt alone is 4 and reads plane 3;
  // Ctrl+Shift is 3 and reads plane 4; Ctrl+Alt is 6 and reads plane 7.
  static constexpr int kPlaneOf[8] = {0, 1, 2, 4, 3, 5, 7, 6};
  WCHAR ch = at(kb().ActiveLayout, kPlaneOf[mods], pos);
  if (!ch) {
    if (!GetPropA(m->hwnd, kAplInputProp)) return 0;
    m->message = WM_NULL, m->wParam = 0, m->lParam = 0;  // swallowed in an APL-input window
    return 1;
  }
  return finish(ch);
}

int QueryAplInput(HWND w) { return GetPropA(w, kAplInputProp) == reinterpret_cast<HANDLE>(2) ? 1 : 0; }

int EnableAplInput(HWND w, int on) {
  WCHAR cls[64] = {0};
  GetClassNameW(w, cls, 64);
  std::u16string c(cls);
  HWND target = w;
  // The property and the subclass belong on the control that receives the keys, so composite
  // controls are replaced by their inner one.
  if (c == u"KALO Spin Button Class" || c == u"KALO Spin Button Unicode Class") target = GetDlgItem(w, 101);
  else if (c == u"ComboBox") target = GetWindow(w, GW_CHILD);  // the combo box's edit field
  if (!uint32_t(target)) return 0;
  // Turning input off stores 1 instead of removing the property. shiftState tests for that 1 and
  // then reads the modifier keys even when a message has no scan code.
  SetPropA(target, kAplInputProp, reinterpret_cast<HANDLE>(uintptr_t(on ? 2 : 1)));
  if (on) AplSubclassWindow(target, kLayoutSubclass, LayoutSubclassProc);
  else AplUnsubclassWindow(target, kLayoutSubclass);
  return 0;
}

LRESULT LayoutSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // 1 is activation by other means than the mouse, 2 activation by a click; deactivation, 0, needs
  // no rebuild.
  bool activated = m == WM_ACTIVATE && (LOWORD(wp) == 1 || LOWORD(wp) == 2);
  if (activated || m == WM_INPUTLANGCHANGE) {
    // A built-in layout copies the keyboard's characters: build it again from the new keyboard.
    KeyboardBlock& k = kb();
    if (k.Ready && k.ActiveLayoutBuiltIn) {
      // BuildLayout may write to the name it is given, so it gets a copy and not the block's own
      // field.
      char name[260];
      std::memcpy(name, k.ActiveLayoutName, sizeof name);
      name[259] = 0;
      BuildLayout(k.ActiveLayout, name, &k.ActiveLayoutBuiltIn);
    }
    if (SettingsBlock && SettingsBlock->KeyboardPropertiesDialog && k.EditLayoutBuiltIn) {
      char name[260];
      std::memcpy(name, k.EditLayoutName, sizeof name);
      name[259] = 0;
      BuildLayout(k.EditLayout, name, &k.EditLayoutBuiltIn);
    }
    // Sent after both rebuilds, so the page is told when the new characters are already in place.
    if (k.LayoutPage) SendMessageW(HWND(k.LayoutPage), 4101, 0, 0);
  }
  // The message is passed on whether or not a layout was rebuilt; this procedure only listens.
  auto kept = reinterpret_cast<WNDPROC>(GetPropA(w, kLayoutSubclass));
  return kept ? CallWindowProcW(kept, w, m, wp, lp) : DefWindowProcW(w, m, wp, lp);
}
