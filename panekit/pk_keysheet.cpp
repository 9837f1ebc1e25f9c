// The Keyboard Properties sheet: one modeless sheet for the desktop (its window in the shared
// KeyboardPropertiesDialog word) with the Layout, Unicode Windows, Numeric Keypad and Product
// Info pages. The Layout page edits the shared EditLayout copy; only its Apply changes the active
// layout, while Add and Delete write the options store at once. Also the keystroke texts the
// assist popup shows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kalo/charcodes.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"
#include "kalo/wl_resource.h"
#include "pk_store.h"

namespace {

// Private messages of the Layout page, handled in LayoutPageProc. The font dialog and the
// new-layout dialog send them to reach the page by window handle alone.
constexpr UINT kRefreshKeys = 4101, kRefillPage = 4102, kUseFont = 4104;
// Control ids of the Layout page. The key buttons take a contiguous run from kFirstKey, one per
// key position, so no other control may use an id in that run. Id 101 is also the check box of the
// two flag pages and the name field of the new-layout dialog.
constexpr int kList = 101, kAdd = 105, kDelete = 106, kShift = 108, kCtrl = 109, kAlt = 110, kFrame = 111, kTab = 112,
              kNotebook = 113, kFont = 114, kCode = 115, kPreview = 117, kFirstKey = 1020;
// kEntries must stay equal to kRows * kCols (12 * 5 = 60), because entryOfItem and itemOfEntry map
// one full grid onto the other.
constexpr int kPages = 6, kEntries = 60, kRows = 12, kCols = 5;
// Means that no character is selected. Zero cannot serve for this: it is a valid selection, taken
// from an empty cell, and assigning it leaves a key without a character.
constexpr WCHAR kNone = 0xFFFF;
// Marks a window as a dialog. refreshKeys stops at a window with this property when it climbs from
// the target to find the accelerator table.
constexpr const char* kDialogProp = "KALO Property - Dialog";
constexpr const char* kLayoutSubclass = "KALO Property - Layout Subclass";
constexpr const char* kSheetSubclass = "KALO PROPERTY - Property sheet destruction";
constexpr const char* kFontHookTarget = "KALO Property - Font Hook Target";
constexpr const char16_t* kTitle = u"KALO Keyboard Handler Message";

// The notebook pages' characters in order, 0 for an empty cell (the rest of a page is empty).
constexpr WCHAR kNotebookPages[kPages][kEntries + 1] = {
    u"^⍲∨⍱~⍒⍋∇⍫∆⊥⊤⊣⊢⍂⎕⍞⌷⌹⌻○⌽⊖⍉⍟∘¨⍀⌿⋄⌈⌊÷×¯⊂⊃∪∩⍝↑↓←→⍴⍳∊⍷⍎⍕≥≤≠≡⍸⍺⍵⌶∵⍙",                                     // APL
    u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",                                             // abc
    u"1234567890!@#$%^&*()`~-_=+[]{}\\/|;:'\",.<>?",                                                     // 123
    u"ÇüéâäàåçêëèïîìÄÅôöòûùÖÜøáíóúñÑÌß\0\0\0\0\0\0\0\0£₧¿¡€",                                            // NLS
    u"┌┬┐─\0├┼┤│\0└┴┘\0\0╔╦╗═\0╠╬╣║\0╚╩╝\0\0░▒▓\0\0█▄▀",                                                 // Box
    u"\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17\20\21\22\23\24\25\26\27\30\31\32\33\34\35\36\37\177ªº¬½¦",  // Ctl
};

// The layouts the list starts with, in its order.
constexpr const char* kBuiltInNames[] = {"KALO/PC",
                                         "KALO Union",
                                         "KALO Union with European Characters",
                                         "KALO Union with Box Characters",
                                         "Relay Union 1",
                                         "Relay Union 2",
                                         "Relay Union 3",
                                         "APL+Win Classic APL Keyboard",
                                         "APL+Win Union Keyboard",
                                         "APL/W APL/ASCII",
                                         "APL/W Unified",
                                         "Manugistics Style APL",
                                         "Manugistics Style Unified",
                                         "CodePage"};

// The US keyboard's characters by key position, without and with Shift: which key an
// accelerator's character names.
constexpr char16_t kUsBase[] = u"`1234567890-=qwertyuiop[]\\asdfghjkl;'\\\\zxcvbnm,./";
// Must line up with kUsBase index by index, since the index found in either string is the key
// position: q and Q are both 13. Backslash stands at 25, 37 and 38, and a search from the left
// yields 25.
constexpr char16_t kUsShift[] = u"~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"||ZXCVBNM<>?";

// Plane index from the modifier mask (Shift 1, Ctrl 2, Alt 4) and back: the table is its own
// inverse.
constexpr int kPlaneOf[8] = {0, 1, 2, 4, 3, 5, 7, 6};

// The Layout page's own state, per process.
struct LayoutState {
  WCHAR selected = kNone;
  // The plane is an index into the layout's planes, not the modifier mask; kPlaneOf converts
  // between them.
  int plane = 0, page = 0;
  // The window the sheet was opened for. While it exists, it supplies the view font and the
  // shortcut keys to block.
  HWND target{};
  // Owned by the page: useFont deletes the font it replaces, and WM_DESTROY deletes the last one.
  HFONT font{};
  // Set by useFont along with the font. Texts made by shown() depend on it, so the notebook and
  // the key captions must be rebuilt after it changes.
  bool byteFont = false;
  bool settingCode = false;  // the page itself is writing the code field
  // Pending check-box values of the two flag pages. flagPage loads them from the shared words at
  // WM_INITDIALOG, so these defaults are overwritten before a page uses them.
  uint32_t unicodeInput = 1, aplKeyPad = 0;
} st;

KeyboardBlock& kb() { return *KeyboardState(); }

// Converts one byte to one UTF-16 unit, so the length carries over unchanged. The input must end
// in a zero byte.
std::u16string wide(const char* c1) {
  std::u16string w(std::strlen(c1), u'\0');
  C1toC2(reinterpret_cast<const uint8_t*>(c1), reinterpret_cast<uint16_t*>(w.data()), w.size());
  return w;
}

std::string narrow(const std::u16string& w) {
  std::string s(w.size(), '\0');
  C2toC1(reinterpret_cast<const uint16_t*>(w.data()), reinterpret_cast<uint8_t*>(s.data()), w.size(), 0);
  return s;
}

// A layout is one flat array, plane after plane, so plane 2, position 5 is at 2 * kKeyPositions +
// 5. Neither index is checked here.
WCHAR& entry(WCHAR* layout, int plane, int pos) { return layout[plane * kKeyPositions + pos]; }

HWND key(HWND page, int pos) { return GetDlgItem(page, kFirstKey + pos); }

// A dialog procedure's own return value says just whether it handled a notification. The answer
// the sheet reads goes through DWLP_MSGRESULT, and the caller must then return TRUE.
void answer(HWND dlg, LRESULT r) { SetWindowLongPtrW(dlg, DWLP_MSGRESULT, r); }

// The page's parent is the sheet, which enables its Apply button on this message.
void markChanged(HWND page) { SendMessageW(GetParent(page), PSM_CHANGED, WPARAM(uint32_t(page)), 0); }

int ask(HWND owner, const char16_t* text, UINT type) {
  return MessageBoxW(owner, text, kTitle, type | MB_ICONWARNING | MB_SETFOREGROUND);
}

// A context-help popup with text at a screen point, owned by w.
void popupHelp(HWND w, POINT at, const char16_t* text) {
  // The text travels as the creation parameter, as a pointer. The callers in this file pass string
  // literals, which outlive the popup.
  CreateWindowExW(WS_EX_TOOLWINDOW, u"KALO Context Help Unicode Class", u"", WS_POPUP | WS_VISIBLE, at.x, at.y, 0, 0, w,
                  0, CodeDllInstance, const_cast<char16_t*>(text));
}

// Shared by the Layout page and the new-layout dialog, which differ in their textOf. A null text
// means the control has no help, and nothing is shown.
void controlHelp(HWND dlg, const HELPINFO* info, const char16_t* (*textOf)(int id)) {
  if (!info || info->iContextType != HELPINFO_WINDOW) return;
  const char16_t* text = textOf(info->iCtrlId);
  if (!text) return;
  RECT r;
  GetWindowRect(HWND(uint32_t(reinterpret_cast<uintptr_t>(info->hItemHandle))), &r);
  popupHelp(dlg, {r.left, r.top}, text);
}

void pageHelp(HWND page, const char16_t* text) {
  RECT r;
  GetWindowRect(page, &r);
  popupHelp(page, {r.right, r.bottom}, text);
}

// -10 points as a font height on this display.
LONG tenPoints(HWND w) {
  HDC dc = GetDC(w);
  // At 96 dots per inch this is -(960 / 72) = -13. A negative height asks for the character height
  // without the internal leading, which is how point sizes are measured.
  LONG h = -(10 * GetDeviceCaps(dc, LOGPIXELSY) / 72);
  ReleaseDC(w, dc);
  return h;
}

LOGFONTW wideFont(const LOGFONTA& a) {
  LOGFONTW w{};
  // The two structures have the same layout up to the face name, so that part is copied as bytes
  // and the name alone is converted.
  std::memcpy(&w, &a, offsetof(LOGFONTA, lfFaceName));
  // The bytes can come from the options store, so the length is bounded in case the face name has
  // no terminator. At most 31 characters are copied, which leaves the final zero in place.
  std::u16string face = wide(std::string(a.lfFaceName, strnlen(a.lfFaceName, 31)).c_str());
  for (size_t i = 0; i < face.size() && i < 31; ++i) w.lfFaceName[i] = face[i];
  return w;
}

LOGFONTA narrowFont(const LOGFONTW& w) {
  LOGFONTA a{};
  std::memcpy(&a, &w, offsetof(LOGFONTW, lfFaceName));
  std::u16string face;
  for (int i = 0; i < 31 && w.lfFaceName[i]; ++i) face += w.lfFaceName[i];
  std::string n = narrow(face);
  // At most 31 bytes, since the loop above stops there, so the zeroed structure keeps its
  // terminator.
  std::memcpy(a.lfFaceName, n.data(), n.size());
  return a;
}

// What a character looks like in the view font: a one-byte APL face shows it by its byte.
WCHAR shown(WCHAR ch) { return st.byteFont ? UnicodeToByteFontTable[ch] : ch; }

// The key position an accelerator names, or -1.
int acceleratorPosition(const ACCEL& a) {
  char16_t c = char16_t(a.key);
  // Virtual-key codes of digits and letters equal their ASCII capitals, so VK 'Q' is looked up as
  // q and gives position 13. Function keys, arrows and the like have no button here and give -1.
  if (a.fVirt & FVIRTKEY) {
    if (c >= '0' && c <= '9') return int(std::u16string_view(kUsBase).find(c));
    if (c >= 'A' && c <= 'Z') return int(std::u16string_view(kUsBase).find(char16_t(c - 'A' + 'a')));
    return -1;
  }
  // Character accelerators are looked up as typed, first without and then with Shift: '!' is
  // missing from kUsBase and is found at 1 in kUsShift. Control characters and the space are left
  // out.
  if (c < 33 || c > 126) return -1;
  size_t at = std::u16string_view(kUsBase).find(c);
  if (at == std::u16string_view::npos) at = std::u16string_view(kUsShift).find(c);
  return at == std::u16string_view::npos ? -1 : int(at);
}

// Redraws the key buttons for st.plane in three passes: reset them all, block those taken by
// shortcuts, then write the captions from EditLayout. The reset has to come first because the
// blocked keys differ from plane to plane.
void refreshKeys(HWND page) {
  KeyboardBlock& k = kb();
  for (int p = 0; p < kKeyPositions; ++p) {
    EnableWindow(key(page, p), TRUE);
    SendMessageW(key(page, p), BM_SETSTATE, FALSE, 0);
  }
  // Position 25 is swapped for positions 37 and 38 on a non-US keyboard. The hidden buttons still
  // get state and captions, so a switch of keyboard needs nothing more than a refresh.
  ShowWindow(key(page, 25), k.NonUsKeyboard ? SW_HIDE : SW_SHOW);
  ShowWindow(key(page, 37), k.NonUsKeyboard ? SW_SHOW : SW_HIDE);
  ShowWindow(key(page, 38), k.NonUsKeyboard ? SW_SHOW : SW_HIDE);
  // Keys the target's dialog uses as shortcuts win over the layout: shown pressed and disabled.
  HWND at = st.target;
  if (IsWindow(at)) {
    // Climbs from a child control to the window that can hold the accelerator table. It stops at a
    // window that is not a child, at one marked with kDialogProp, or where there is no valid
    // parent.
    while ((DWORD(GetWindowLongW(at, GWL_STYLE)) & WS_CHILD) && !GetPropA(at, kDialogProp) && IsWindow(GetParent(at)))
      at = GetParent(at);
    auto table = HACCEL(uint32_t(uintptr_t(GetPropA(at, "KALO Property - Accelerator"))));
    // With a null buffer the call returns the number of entries, which sizes the vector for the
    // second call. A window without the property gives 0 and blocks no keys.
    int n = uint32_t(table) ? CopyAcceleratorTableW(table, nullptr, 0) : 0;
    std::vector<ACCEL> accels(size_t(std::max(n, 0)));
    if (n > 0) CopyAcceleratorTableW(table, accels.data(), n);
    for (const ACCEL& a : accels) {
      int mods = ((a.fVirt & FSHIFT) ? 1 : 0) | ((a.fVirt & FCONTROL) ? 2 : 0) | ((a.fVirt & FALT) ? 4 : 0);
      // Entries for other planes are skipped. Ctrl+Shift gives mask 3, and kPlaneOf[3] is 4, so
      // such a shortcut blocks its key just while Ctrl and Shift are both checked.
      int pos = kPlaneOf[mods] == st.plane ? acceleratorPosition(a) : -1;
      if (pos < 0) continue;
      SendMessageW(key(page, pos), BM_SETSTATE, TRUE, 0);
      EnableWindow(key(page, pos), FALSE);
    }
  }
  for (int p = 0; p < kKeyPositions; ++p) {
    WCHAR ch = entry(k.EditLayout, st.plane, p);
    std::u16string text;
    // A single & in a button caption marks the next letter as a mnemonic and is not drawn, so it
    // is doubled. A zero entry leaves the caption empty.
    if (ch == u'&') text = u"&&";
    else if (ch) text = char16_t(shown(ch));
    SetWindowTextW(key(page, p), text.c_str());
  }
}

// List item i of the notebook (columns flow top to bottom) and the page entry it shows.
int entryOfItem(int item) { return (item % kRows) * kCols + item / kRows; }
// Inverse of entryOfItem. Entry 7 is row 1, column 2 of the page, so it is item 2 * 12 + 1 = 25;
// back again, (25 % 12) * 5 + 25 / 12 = 7.
int itemOfEntry(int e) { return (e % kCols) * kRows + e / kCols; }

// Brings the preview and the code field in line with st.selected. For character 0 the preview is
// empty but the code reads 0; for kNone both are empty.
void showSelected(HWND page) {
  std::u16string preview;
  if (st.selected != kNone && st.selected) preview = char16_t(shown(st.selected));
  SetDlgItemTextW(page, kPreview, preview.c_str());
  // Setting the field's text raises EN_CHANGE at once, inside the call. Without this flag
  // layoutCommand would treat it as typing, and codeTyped could switch the notebook to another
  // page.
  st.settingCode = true;
  std::u16string code;
  if (st.selected != kNone)
    for (char c : std::to_string(unsigned(st.selected))) code += char16_t(c);
  SetDlgItemTextW(page, kCode, code.c_str());
  st.settingCode = false;
}

// Rebuilds the list for st.page and keeps the selected cell by its index, not by its character. It
// does not touch st.selected; that is left to the caller.
void fillNotebook(HWND page) {
  HWND list = GetDlgItem(page, kNotebook);
  // Read before the reset, which drops the selection.
  int cell = int(SendMessageW(list, LB_GETCURSEL, 0, 0));
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (int i = 0; i < kEntries; ++i) {
    WCHAR ch = kNotebookPages[st.page][entryOfItem(i)];
    // Empty cells are added as blanks and not skipped, because the item index alone tells
    // entryOfItem which character a cell stands for.
    char16_t text[4] = {u' ', ch ? char16_t(shown(ch)) : u' ', u' ', 0};
    SendMessageW(list, LB_ADDSTRING, 0, LPARAM(text));
  }
  if (cell >= 0) SendMessageW(list, LB_SETCURSEL, WPARAM(cell), 0);
}

// The selected cell stays where it is and its character changes with the page: item 12 is entry 1,
// so going from APL to abc turns the selection from ⍲ into b. With no cell selected, a character
// typed by code survives the switch.
void refillPage(HWND page) {
  fillNotebook(page);
  int cell = int(SendDlgItemMessageW(page, kNotebook, LB_GETCURSEL, 0, 0));
  if (cell >= 0) st.selected = kNotebookPages[st.page][entryOfItem(cell)];
  showSelected(page);
}

// TCM_SETCURSEL sends no TCN_SELCHANGE, so the list still shows the old page until the caller
// refills it.
void showNotebookPage(HWND page, int p) {
  st.page = p;
  SendDlgItemMessageW(page, kTab, TCM_SETCURSEL, WPARAM(p), 0);
}

// The code-point field as typed: a number up to 65535 selects that character, anything else
// selects none.
void codeTyped(HWND page) {
  char16_t buf[16] = {};
  GetDlgItemTextW(page, kCode, buf, 16);
  std::u16string t(buf);
  // Five digits are enough for 65535. Longer text is refused by its length, so it does not matter
  // if v wraps around in the loop.
  bool number = !t.empty() && t.size() <= 5;
  unsigned v = 0;
  for (char16_t c : t) number = number && c >= u'0' && c <= u'9', v = v * 10 + unsigned(c - u'0');
  HWND list = GetDlgItem(page, kNotebook);
  // Five digits can still exceed a UTF-16 unit: 70000 passes the digit test and is refused here.
  if (!number || v > 0xFFFF) {
    st.selected = kNone;
    SendMessageW(list, LB_SETCURSEL, WPARAM(-1), 0);
    SetDlgItemTextW(page, kPreview, u"");
    return;
  }
  st.selected = WCHAR(v);
  // The first match in page order wins. Code 94, the caret, is on both the APL and the 123 page
  // and selects cell 0 of APL. Code 0 matches the first empty cell, which is on the abc page.
  int foundPage = -1, foundEntry = -1;
  for (int p = 0; p < kPages && foundPage < 0; ++p)
    for (int e = 0; e < kEntries; ++e)
      if (kNotebookPages[p][e] == st.selected) {
        foundPage = p, foundEntry = e;
        break;
      }
  if (foundPage >= 0) {
    showNotebookPage(page, foundPage);
    // Cleared first, as fillNotebook would otherwise put back the cell selected before.
    SendMessageW(list, LB_SETCURSEL, WPARAM(-1), 0);
    fillNotebook(page);
    SendMessageW(list, LB_SETCURSEL, WPARAM(itemOfEntry(foundEntry)), 0);
  } else {
    // The character is on no page, so no cell is highlighted, but st.selected still holds it and a
    // key press assigns it.
    SendMessageW(list, LB_SETCURSEL, WPARAM(-1), 0);
  }
  // The preview is set here and not through showSelected, which would rewrite the code field while
  // the user is typing in it.
  std::u16string preview;
  if (st.selected) preview = char16_t(shown(st.selected));
  SetDlgItemTextW(page, kPreview, preview.c_str());
}

// Takes ownership of font. It sets fonts and cell sizes but leaves the texts alone, so the caller
// must follow with a refill and a key refresh in case byteFont has changed.
void useFont(HWND page, HFONT font, BOOL redraw) {
  if (uint32_t(st.font) && st.font != font) DeleteObject(st.font);
  st.font = font;
  st.byteFont = IsBytKaloFont(font) != 0;
  HWND list = GetDlgItem(page, kNotebook);
  SendMessageW(list, WM_SETFONT, WPARAM(uint32_t(font)), redraw);
  // Cells are a fifth of the client width and a twelfth of its height. That gives 12 items to a
  // column, the arrangement entryOfItem assumes.
  RECT r;
  GetClientRect(list, &r);
  SendMessageW(list, LB_SETCOLUMNWIDTH, WPARAM(r.right / kCols), 0);
  SendMessageW(list, LB_SETITEMHEIGHT, 0, LPARAM(r.bottom / kRows));
  for (int p = 0; p < kKeyPositions; ++p) SendMessageW(key(page, p), WM_SETFONT, WPARAM(uint32_t(font)), redraw);
  SendDlgItemMessageW(page, kPreview, WM_SETFONT, WPARAM(uint32_t(font)), redraw);
}

// Takes the face from the target window if there is one, otherwise from the saved option, and
// shows the Font button in the second case alone. The caller receives a new font and has to pass
// it on to useFont or delete it.
HFONT viewFont(HWND page) {
  LOGFONTW lf{};
  if (IsWindow(st.target)) {
    HFONT f = GetFontHandle(st.target);
    // A failed read leaves no face name, which leads to the default face below.
    if (!uint32_t(f) || !GetObjectW(toObj(f), sizeof lf, &lf)) lf = LOGFONTW{};
    ShowWindow(GetDlgItem(page, kFont), SW_HIDE);
  } else {
    LOGFONTA saved{};
    uint32_t length = sizeof saved;
    if (ReadOption("Keyboard Handler", nullptr, "Logical Font", &saved, &length) == 0) lf = wideFont(saved);
    ShowWindow(GetDlgItem(page, kFont), SW_SHOW);
  }
  if (!lf.lfFaceName[0]) {
    const char16_t* face = u"Courier KALO";
    for (int i = 0; face[i]; ++i) lf.lfFaceName[i] = face[i];
    lf.lfWeight = FW_NORMAL;
  }
  // Whatever the source, the size is forced to 10 points so that the text fits the buttons and
  // cells. Zero width lets the font mapper pick the natural one.
  lf.lfHeight = tenPoints(page);
  lf.lfWidth = 0;
  return CreateFontIndirectW(&lf);
}

void subclassChildren(HWND dlg) {
  // Walks the direct children that exist at this moment; controls created later are not covered.
  for (HWND c = GetWindow(dlg, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT))
    AplSubclassWindow(c, kLayoutSubclass, LayoutSubclassProc);
}

std::string editName() { return std::string(kb().EditLayoutName, strnlen(kb().EditLayoutName, 259)); }

// Clears the whole buffer first, so a shorter name leaves nothing of a longer one behind and the
// last byte remains zero.
void setEditName(const std::string& name) {
  std::memset(kb().EditLayoutName, 0, sizeof kb().EditLayoutName);
  std::memcpy(kb().EditLayoutName, name.data(), std::min<size_t>(name.size(), 259));
}

// Fills EditLayout from the layout named in EditLayoutName and sets its built-in flag. The name
// goes in as a writable buffer, and what BuildLayout leaves there becomes the edit name.
void rebuildEdited() {
  char name[260] = {};
  std::memcpy(name, kb().EditLayoutName, 259);
  BuildLayout(kb().EditLayout, name, &kb().EditLayoutBuiltIn);
  setEditName(name);
}

// Built-in layouts take their letters from the current keyboard, so they are built again when that
// may have changed. User layouts are left alone, as a rebuild would throw away key changes not yet
// applied.
void rebuildBuiltIns() {
  KeyboardBlock& k = kb();
  if (k.ActiveLayoutBuiltIn) {
    char name[260] = {};
    std::memcpy(name, k.ActiveLayoutName, 259);
    BuildLayout(k.ActiveLayout, name, &k.ActiveLayoutBuiltIn);
  }
  if (k.EditLayoutBuiltIn) rebuildEdited();
}

std::u16string comboText(HWND combo, int i) {
  auto n = SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(i), 0);
  if (n < 0) return {};
  // One unit more for the terminator that CB_GETLBTEXT writes; the resize below takes it off
  // again.
  std::u16string t(size_t(n) + 1, u'\0');
  SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), LPARAM(t.data()));
  t.resize(size_t(n));
  return t;
}

// The list's item holding exactly this name, or -1.
int findExact(HWND combo, const std::u16string& name) {
  // Compares the texts directly because CB_FINDSTRINGEXACT ignores case, and here names that
  // differ in case are different layouts.
  int n = int(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i)
    if (comboText(combo, i) == name) return i;
  return -1;
}

// Sets up the page in a fixed order: the edit copy, the page state, the notebook controls, the
// font, and then the texts that depend on all of these.
void initLayoutPage(HWND page, const PROPSHEETPAGEW* psp) {
  KeyboardBlock& k = kb();
  // The active layout must be filled in before it is copied for editing.
  if (!k.Ready) InitKeyboardHandler();
  std::memcpy(k.EditLayout, k.ActiveLayout, sizeof k.EditLayout);
  std::memcpy(k.EditLayoutName, k.ActiveLayoutName, sizeof k.EditLayoutName);
  k.EditLayoutBuiltIn = k.ActiveLayoutBuiltIn;
  k.LayoutPage = uint32_t(page);
  EnableWindow(GetDlgItem(page, kDelete), !k.EditLayoutBuiltIn);
  SetPropA(page, kDialogProp, reinterpret_cast<HANDLE>(1));
  // Starts afresh each time the sheet opens. This must come before viewFont, which reads
  // st.target.
  st = LayoutState{};
  st.target = psp ? HWND(uint32_t(psp->lParam)) : HWND{};
  HFONT font = viewFont(page);

  // The notebook: a tab control over the frame, and inside it the list of characters.
  HWND frame = GetDlgItem(page, kFrame);
  RECT r;
  GetWindowRect(frame, &r);
  // Turns both corners of the frame from screen into page coordinates, since the new controls are
  // created as children of the page.
  MapWindowPoints(HWND{}, page, reinterpret_cast<POINT*>(&r), 2);
  ShowWindow(frame, SW_HIDE);
  HWND tab = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, r.left,
                             r.top, r.right - r.left, r.bottom - r.top, page, kTab, CodeDllInstance, nullptr);
  SendMessageW(tab, WM_SETFONT, WPARAM(SendMessageW(page, WM_GETFONT, 0, 0)), FALSE);
  const char16_t* tabs[kPages] = {u"APL", u"abc", u"123", u"NLS", u"Box", u"Ctl"};
  for (int i = 0; i < kPages; ++i) {
    TCITEMW it{};
    it.mask = TCIF_TEXT;
    std::u16string t = tabs[i];
    it.pszText = t.data();
    SendMessageW(tab, TCM_INSERTITEMW, WPARAM(i), LPARAM(&it));
  }
  // The tab control works out its display area from a rectangle starting at 0,0, so the result is
  // an offset within the control. That is why r.left and r.top are added for the list below.
  RECT area{0, 0, r.right - r.left, r.bottom - r.top};
  SendMessageW(tab, TCM_ADJUSTRECT, FALSE, LPARAM(&area));
  // The list is a child of the page, not of the tab control, so its LBN_SELCHANGE reaches
  // layoutCommand. It has no sort style, as items must stay in page order.
  CreateWindowExW(0, u"ListBox", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | LBS_NOTIFY | LBS_MULTICOLUMN,
                  r.left + area.left, r.top + area.top, area.right - area.left, area.bottom - area.top, page, kNotebook,
                  CodeDllInstance, nullptr);
  // Has to follow the creation of the list, whose client size determines the cells.
  SendMessageW(page, kUseFont, WPARAM(uint32_t(font)), FALSE);

  FillLayoutList(GetDlgItem(page, kList));
  showNotebookPage(page, 0);
  SendMessageW(page, kRefillPage, 0, 0);
  // LB_SETCURSEL sends no notification, so the selected character is set by hand on the next line.
  SendDlgItemMessageW(page, kNotebook, LB_SETCURSEL, 0, 0);
  st.selected = kNotebookPages[0][0];
  showSelected(page);
  // If the active layout's name is not in the list, this is -1 and the combo box shows no
  // selection.
  int at = findExact(GetDlgItem(page, kList), wide(editName().c_str()));
  SendDlgItemMessageW(page, kList, CB_SETCURSEL, WPARAM(at), 0);
  st.plane = 0;
  SendMessageW(page, kRefreshKeys, 0, 0);
  // Comes last so that the tab control and the list made above are included.
  subclassChildren(page);
}

void layoutChosen(HWND page) {
  HWND list = GetDlgItem(page, kList);
  int i = int(SendMessageW(list, CB_GETCURSEL, 0, 0));
  if (i < 0) return;
  // The name must be in place before the rebuild, which looks the layout up by it. Key changes to
  // the previous layout that were not applied are lost at this point.
  setEditName(narrow(comboText(list, i)));
  rebuildEdited();
  EnableWindow(GetDlgItem(page, kDelete), !kb().EditLayoutBuiltIn);
  refreshKeys(page);
  markChanged(page);
}

void deleteLayout(HWND page) {
  if (ask(page, u"Are you sure you want to delete this layout?", MB_YESNO) != IDYES) return;
  HWND list = GetDlgItem(page, kList);
  int i = int(SendMessageW(list, CB_GETCURSEL, 0, 0));
  if (i < 0) return;
  // Read before the item is removed, since the index then refers to another name or to none.
  std::string name = narrow(comboText(list, i));
  SendMessageW(list, CB_DELETESTRING, WPARAM(i), 0);
  // Wherever it is stored: a layout kept in both forms would otherwise come back.
  DeleteOption("Keyboard Handler", "Unicode User Layouts", name.c_str());
  DeleteOption("Keyboard Handler", "User Layouts", name.c_str());
  KeyboardBlock& k = kb();
  // The active layout cannot stay on a deleted name, so it falls back to the built-in KALO/PC
  // without waiting for Apply.
  if (name == std::string(k.ActiveLayoutName, strnlen(k.ActiveLayoutName, 259))) {
    char pc[260] = "KALO/PC";
    BuildLayout(k.ActiveLayout, pc, &k.ActiveLayoutBuiltIn);
    std::memcpy(k.ActiveLayoutName, pc, sizeof pc);
  }
  setEditName("KALO/PC");
  rebuildEdited();
  // Relies on KALO/PC being item 0, the first name FillLayoutList adds. If kBuiltInNames began
  // with another name, the list would disagree with the layout being edited.
  SendMessageW(list, CB_SETCURSEL, 0, 0);
  EnableWindow(GetDlgItem(page, kDelete), FALSE);
  refreshKeys(page);
}

// Assigns the selected character to one key of the current plane, in EditLayout alone. Nothing
// happens without a selection, and built-in layouts are refused.
void keyPressed(HWND page, int pos) {
  if (st.selected == kNone) return;
  KeyboardBlock& k = kb();
  if (k.EditLayoutBuiltIn) {
    ask(page, u"Built-in layouts can not be modified or deleted.", MB_OK);
    return;
  }
  uint16_t c2 = st.selected;
  uint8_t c1 = 0;
  // Asked when a one-byte view font is in use and C2toC1 reports no byte for the character. The
  // assignment itself is possible, so the user may go ahead.
  if (st.byteFont && !C2toC1(&c2, &c1, 1, 1) &&
      ask(page,
          u"The currently selected font can only display characters that are in the KALO Atomic Vector.  The "
          u"selected character is not in the Atomic Vector and is displayed incorrectly.  To see the character "
          u"displayed correctly, select a Unicode font.\n\nAre you sure you want to assign this character to a key?",
          MB_YESNO) != IDYES)
    return;
  entry(k.EditLayout, st.plane, pos) = st.selected;
  // Positions 25 and 37 hold the same character whichever of the two was pressed. A layout edited
  // on a US keyboard thus keeps it on a non-US one, where button 25 is hidden.
  if (pos == 25 || pos == 37) entry(k.EditLayout, st.plane, 25) = entry(k.EditLayout, st.plane, 37) = st.selected;
  refreshKeys(page);
  markChanged(page);
}

LRESULT applyLayout(HWND page) {
  KeyboardBlock& k = kb();
  std::memcpy(k.ActiveLayoutName, k.EditLayoutName, sizeof k.ActiveLayoutName);
  std::memcpy(k.ActiveLayout, k.EditLayout, sizeof k.ActiveLayout);
  k.ActiveLayoutBuiltIn = k.EditLayoutBuiltIn;
  // Stores the whole fixed-size name buffer, including the zeros after the name.
  SaveOption("Keyboard Handler", nullptr, "Preferred layout", k.ActiveLayoutName, 260);
  // A built-in layout is known by its name alone; the key table is stored just for user layouts.
  if (!k.EditLayoutBuiltIn) {
    // Asked as long as UnicodeForm is not set. Adding a layout or completing an Apply sets it, and
    // later calls save without asking.
    if (!k.UnicodeForm &&
        ask(page,
            u"This level of KALO saves keyboard layouts in a Unicode format.  Layouts saved in Unicode format will "
            u"not be recognized by earlier levels of KALO.\n\nDo you want to save the layout?",
            MB_YESNO) != IDYES) {
      // PSNRET_INVALID keeps the sheet open on this page, and marking it changed keeps Apply
      // available for another try.
      markChanged(page);
      return PSNRET_INVALID;
    }
    SaveOption("Keyboard Handler", "Unicode User Layouts", editName().c_str(), k.EditLayout, sizeof k.EditLayout);
  }
  k.UnicodeForm = 1;
  return PSNRET_NOERROR;
}

const char16_t* layoutHelp(int id) {
  if (id >= kFirstKey && id < kFirstKey + kKeyPositions)
    return u"These buttons display the characters associated with the corresponding keyboard keys.\n\nIn KALO "
           u"windows, shortcut keys override keyboard layout definitions.  Buttons in use for shortcut keys are "
           u"depressed and disabled.";
  switch (id) {
    case kList:
      return u"Lists the built-in and user-defined keyboard layouts.  The built-in layouts follow the APL "
             u"keyboards they are named after, and copy their letters from the keyboard you type on; they can "
             u"not be changed.  User-defined layouts are made with Add and can be changed key by key.";
    case kAdd: return u"Adds a new user-defined keyboard layout.";
    case kDelete: return u"Deletes the current keyboard layout.";
    case kShift:
    case kCtrl:
    case kAlt:
      return u"Use Shift, Ctrl, and Alt to display the characters associated with the different keyboard state "
             u"combinations.";
    case kTab:
    case kNotebook:
      return u"Displays the characters that can be associated with alphanumeric keys.  The characters are arranged "
             u"into several pages:\n\n   APL characters\n   English alphabetic characters\n   Numeric and "
             u"punctuation characters\n   National language characters\n   Box drawing characters\n   ASCII control "
             u"characters";
    case kFont: return u"Sets the font used by the notebook and key buttons.";
    case kCode:
      return u"To use a character that is not available on any of the notebook's pages, enter the character's "
             u"Unicode codepoint in this field.";
    default: return nullptr;
  }
}

INT_PTR layoutNotify(HWND page, const NMHDR* h) {
  switch (h->code) {
    case PSN_APPLY: answer(page, applyLayout(page)); return TRUE;
    // FALSE lets the page give up the focus, so switching pages keeps the pending edits without
    // applying them.
    case PSN_KILLACTIVE: answer(page, FALSE); return TRUE;
    case PSN_SETACTIVE:
      // The keyboard language may have changed while another page was in front.
      rebuildBuiltIns();
      refreshKeys(page);
      answer(page, 0);
      return TRUE;
    case TCN_SELCHANGE:
      // The tab control has already moved to the new tab when this arrives, so its current index
      // is the new page.
      st.page = int(SendDlgItemMessageW(page, kTab, TCM_GETCURSEL, 0, 0));
      refillPage(page);
      return TRUE;
    case PSN_HELP:
      pageHelp(page,
               u"Keyboard layouts define the characters that are produced by keystrokes while the KALO keyboard "
               u"handler is active and APL input is On.  Use this dialog to select, add, and modify keyboard "
               u"layouts.\n\nTo associate a character with a key, select the character in the notebook, select the "
               u"desired combination of state checkboxes, and then select the button corresponding with the "
               u"key.\n\nFor Help on an item, click ? at the top of the dialog box, and then click the item.");
      return TRUE;
    default: return FALSE;
  }
}

INT_PTR layoutCommand(HWND page, int id, int code) {
  if (id >= kFirstKey && id < kFirstKey + kKeyPositions) {
    if (code == BN_CLICKED) keyPressed(page, id - kFirstKey);
    return TRUE;
  }
  switch (id) {
    case kList:
      if (code == CBN_SELCHANGE) layoutChosen(page);
      return TRUE;
    case kAdd:
      // Modal. NewLayoutDlgProc updates the list, the edit name and the store itself, using the
      // page handle passed here, so the result is not needed.
      DialogBoxParamW(ResourceDllInstance, MAKEINTRESOURCEW(1004), page, NewLayoutDlgProc, LPARAM(uint32_t(page)));
      return TRUE;
    case kDelete: deleteLayout(page); return TRUE;
    case kShift:
    case kCtrl:
    case kAlt: {
      // The whole mask is read again whichever box was clicked. Ctrl and Alt together give 2 + 4 =
      // 6, and kPlaneOf[6] is plane 7.
      int mods = (IsDlgButtonChecked(page, kShift) == BST_CHECKED ? 1 : 0) |
                 (IsDlgButtonChecked(page, kCtrl) == BST_CHECKED ? 2 : 0) |
                 (IsDlgButtonChecked(page, kAlt) == BST_CHECKED ? 4 : 0);
      st.plane = kPlaneOf[mods];
      refreshKeys(page);
      return TRUE;
    }
    case kNotebook:
      if (code == LBN_SELCHANGE) {
        int cell = int(SendDlgItemMessageW(page, kNotebook, LB_GETCURSEL, 0, 0));
        if (cell >= 0) st.selected = kNotebookPages[st.page][entryOfItem(cell)];
        showSelected(page);
      }
      return TRUE;
    case kFont: ChooseLayoutFont(GetDlgItem(page, kNotebook), page); return TRUE;
    case kCode:
      // Text written by showSelected arrives here too and must not be taken as typing.
      if (code == EN_CHANGE && !st.settingCode) codeTyped(page);
      return TRUE;
    default: return FALSE;
  }
}

// The two check-box pages: a pending copy of one shared word and its option.
INT_PTR flagPage(HWND page, UINT m, WPARAM wp, LPARAM lp, uint32_t* shared, uint32_t& pending, const char* option,
                 const char16_t* sheetHelp, const char16_t* boxHelp) {
  switch (m) {
    case WM_INITDIALOG:
      // Without a shared word the box starts unchecked, and Apply then writes just the stored
      // option.
      pending = shared ? *shared : 0;
      CheckDlgButton(page, 101, pending ? BST_CHECKED : BST_UNCHECKED);
      subclassChildren(page);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) != 101) return FALSE;
      // The click changes the pending copy alone; the shared word waits for PSN_APPLY, so Cancel
      // has nothing to undo.
      pending = IsDlgButtonChecked(page, 101) == BST_CHECKED;
      markChanged(page);
      return TRUE;
    case WM_HELP: {
      auto* info = reinterpret_cast<const HELPINFO*>(lp);
      if (info && info->iCtrlId == 101) {
        RECT r;
        GetWindowRect(GetDlgItem(page, 101), &r);
        popupHelp(page, {r.left, r.top}, boxHelp);
      }
      return TRUE;
    }
    case WM_NOTIFY: {
      auto* h = reinterpret_cast<const NMHDR*>(lp);
      if (h->code == PSN_APPLY) {
        if (shared) *shared = pending;
        SaveOption("Keyboard Handler", nullptr, option, &pending, 4);
        answer(page, PSNRET_NOERROR);
        return TRUE;
      }
      if (h->code == PSN_KILLACTIVE) {
        answer(page, FALSE);
        return TRUE;
      }
      if (h->code == PSN_HELP) {
        pageHelp(page, sheetHelp);
        return TRUE;
      }
      return FALSE;
    }
    default: return FALSE;
  }
}

// Apply in the font dialog: false when the user keeps the dialog open.
bool applyFont(HWND dlg) {
  auto owner = HWND(uint32_t(uintptr_t(GetPropA(dlg, kFontHookTarget))));
  LOGFONTW lf{};
  // Reads the current choice from the open dialog, which is how Apply can work without closing it.
  SendMessageW(dlg, WM_CHOOSEFONT_GETLOGFONT, 0, LPARAM(&lf));
  lf.lfHeight = tenPoints(dlg);
  lf.lfWidth = 0;
  HFONT font = CreateFontIndirectW(&lf);
  if (!uint32_t(font)) return false;
  if (IsBytKaloFont(font) &&
      ask(dlg,
          u"This font can only display characters that are in the KALO Atomic Vector.  Other characters will not "
          u"display correctly.  For example, the Euro character on the NLS page of the character notebook will not "
          u"be displayed correctly.\n\nAre you sure you want to use this font?",
          MB_YESNO) != IDYES) {
    // The font has not been handed to the page yet, so it is deleted here.
    DeleteObject(font);
    if (IsWindow(owner)) markChanged(owner);
    return false;
  }
  // Stored in the one-byte form, which is what viewFont reads back.
  LOGFONTA saved = narrowFont(lf);
  SaveOption("Keyboard Handler", nullptr, "Logical Font", &saved, sizeof saved);
  // With the page gone nobody would own the font, though the choice is already saved for the next
  // time.
  if (!IsWindow(owner)) {
    DeleteObject(font);
    return true;
  }
  // The page owns the font from here on. This message goes first because it sets byteFont, which
  // the two rebuilds after it use to choose the characters to draw.
  SendMessageW(owner, kUseFont, WPARAM(uint32_t(font)), TRUE);
  SendMessageW(owner, kRefillPage, 0, 0);
  SendMessageW(owner, kRefreshKeys, 0, 0);
  return true;
}

UINT_PTR fontHook(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: {
      // At WM_INITDIALOG lParam points to the CHOOSEFONT structure, and lCustData holds the page
      // handle ChooseLayoutFont put there. It is kept as a property for applyFont.
      auto* cf = reinterpret_cast<const CHOOSEFONTW*>(lp);
      SetPropA(dlg, kFontHookTarget, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(cf ? cf->lCustData : 0))));
      ShowWindow(GetDlgItem(dlg, 1090), SW_HIDE);  // the size is always 10 points
      ShowWindow(GetDlgItem(dlg, cmb3), SW_HIDE);
      subclassChildren(dlg);
      return TRUE;
    }
    case WM_COMMAND:
      // psh3 is the dialog's Apply button. Returning nonzero keeps the dialog's own handling from
      // running as well.
      if (LOWORD(wp) == psh3) return applyFont(dlg), 1;
      if (LOWORD(wp) == IDOK) return applyFont(dlg) ? 0 : 1;  // OK applies, and stays when refused
      return 0;
    case WM_NCDESTROY: RemovePropA(dlg, kFontHookTarget); return 0;
    default: return 0;
  }
}

// A page template from the resource library, for the sheet to size and make its pages.
const DLGTEMPLATE* pageTemplate(int id) {
  // Returns null if the resource is missing, which makes KeyboardProperties fail. Resource memory
  // stays valid while the module is loaded and is not freed.
  HRSRC r = FindResourceW(ResourceDllInstance, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(RT_DIALOG));
  return uint32_t(r) ? static_cast<const DLGTEMPLATE*>(LockResource(LoadResource(ResourceDllInstance, r))) : nullptr;
}

std::string keystroke(WCHAR ch) {
  // Indexed by plane, not by modifier mask: entry 3 is Alt and entry 4 is Ctrl+Shift. The colour
  // numbers refer to the colour table LayoutToRtf writes: cf1 is black and cf2 blue.
  static const char* const kPrefix[8] = {"",
                                         "Shift\\cf2 +\\cf1",
                                         "Ctrl\\cf2 +\\cf1",
                                         "Alt\\cf2 +\\cf1",
                                         "Ctrl\\cf2 +\\cf1Shift\\cf2 +\\cf1",
                                         "Alt\\cf2 +\\cf1Shift\\cf2 +\\cf1",
                                         "Shift\\cf2 +\\cf1Ctrl\\cf2 +\\cf1Alt\\cf2 +\\cf1",
                                         "Ctrl\\cf2 +\\cf1Alt\\cf2 +\\cf1"};
  KeyboardBlock& k = kb();
  if (!k.Ready) InitKeyboardHandler();
  // Returns the first key found, plane by plane, so a key that needs no modifier is preferred when
  // a character is on several keys.
  for (int plane = 0; plane < 8; ++plane)
    for (int pos = 0; pos < kKeyPositions; ++pos) {
      if (entry(k.ActiveLayout, plane, pos) != ch) continue;
      // Letter keys are named by their capitals.
      bool letter = (pos >= 13 && pos <= 22) || (pos >= 26 && pos <= 34) || (pos >= 38 && pos <= 45);
      // The key is named by what it has in CodePageLayout, not by what the active layout puts on
      // it. Plane 1 is the Shift plane, which supplies the capitals.
      WCHAR name = entry(k.CodePageLayout, letter ? 1 : 0, pos);
      std::string out = kPrefix[plane];
      out += "\\b ";
      // These three have a meaning in RTF and need a backslash to appear as text.
      if (name == u'\\' || name == u'{' || name == u'}') out += '\\';
      if (name >= 0x20 && name < 0x80) out += char(name);
      else out += "\\u" + std::to_string(int(int16_t(name))) + "?";
      out += "\\b0";
      return out;
    }
  return "None";
}

// Returns the full length even when the text is cut, so a caller can measure with a null buffer
// and then pass that length plus one. The copy ends in a zero whenever there is room for at least
// one byte.
size_t copyOut(const std::string& s, char* out, size_t room) {
  if (!out || !room) return s.size();
  size_t n = std::min(s.size(), room - 1);
  std::memcpy(out, s.data(), n);
  out[n] = 0;
  return s.size();
}

}  // namespace

extern "C" {

// Gives null for a page out of range. The text has kEntries units and can contain zeros for empty
// cells, so its end cannot be found by looking for a terminator.
const WCHAR* NotebookPage(int page) { return page >= 0 && page < kPages ? kNotebookPages[page] : nullptr; }

INT_PTR KeyboardProperties(HWND parent, HWND target) {
  if (!SettingsBlock) return -1;
  // One sheet serves the whole desktop. If it is open it is brought forward, and the target passed
  // in this call is not used.
  if (uint32_t open = SettingsBlock->KeyboardPropertiesDialog) {
    ActivateWindow(HWND(open));
    return 0;
  }
  struct PageDef {
    int id;
    const char16_t* title;
    DLGPROC proc;
  } const defs[] = {{1030, u"Layout", LayoutPageProc},
                    {1060, u"Unicode Windows", UnicodeWindowsPageProc},
                    {1071, u"Numeric Keypad", NumericKeypadPageProc},
                    {1038, u"Product Info", ProductInfoPageProc}};
  PROPSHEETPAGEW pages[4] = {};
  UINT n = 0;
  for (const PageDef& d : defs) {
    const DLGTEMPLATE* t = pageTemplate(d.id);
    // A missing template leaves n below 4, and the sheet is then not made at all rather than shown
    // with pages missing.
    if (!t) continue;
    PROPSHEETPAGEW& p = pages[n++];
    p.dwSize = sizeof p;
    // PSP_DLGINDIRECT makes the sheet use the template in pResource. Product Info has no help
    // text, so its Help button stays off.
    p.dwFlags = PSP_DLGINDIRECT | PSP_USETITLE | (d.id == 1038 ? DWORD(0) : DWORD(PSP_HASHELP));
    p.hInstance = ResourceDllInstance;
    p.pResource = t;
    p.pszTitle = d.title;
    p.pfnDlgProc = d.proc;
    // initLayoutPage reads the target window from here.
    p.lParam = d.id == 1030 ? LPARAM(uint32_t(target)) : 0;
  }
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  h.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS | PSH_HASHELP;
  h.hwndParent = parent;
  h.hInstance = ResourceDllInstance;
  h.pszCaption = u"KALO Keyboard Properties";
  h.nPages = n;
  h.ppsp = pages;
  // For a modeless sheet PropertySheetW returns the window handle; zero or a negative value means
  // it failed.
  INT_PTR made = n == 4 ? PropertySheetW(&h) : -1;
  HWND sheet = made > 0 ? HWND(uint32_t(made)) : HWND{};
  if (!IsWindow(sheet)) {
    SetSharedWindow(&SettingsBlock->KeyboardPropertiesDialog, HWND{});
    return aplprintf("PropertySheet failed.  Last error: %li", 0L);
  }
  SetSharedWindow(&SettingsBlock->KeyboardPropertiesDialog, sheet);
  if (HICON icon = LoadIconW(ResourceDllInstance, MAKEINTRESOURCEW(1007))) {
    SendMessageW(sheet, WM_SETICON, ICON_SMALL, LPARAM(icon));
    SendMessageW(sheet, WM_SETICON, ICON_BIG, LPARAM(icon));
  }
  // The subclass clears the shared word when the sheet goes away. Without it the word would go on
  // naming a destroyed window.
  return AplSubclassWindow(sheet, kSheetSubclass, PropertySheetSubclassProc);
}

LRESULT PropertySheetSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // Clears the word just when it still names this window, so a sheet opened since then keeps its
  // entry.
  if (m == WM_DESTROY && SettingsBlock && SettingsBlock->KeyboardPropertiesDialog == uint32_t(w))
    SetSharedWindow(&SettingsBlock->KeyboardPropertiesDialog, HWND{});
  auto kept = reinterpret_cast<WNDPROC>(GetPropA(w, kSheetSubclass));
  LRESULT r = kept ? CallWindowProcW(kept, w, m, wp, lp) : DefWindowProcW(w, m, wp, lp);
  // WM_NCDESTROY is the last message a window gets. The property holds the original procedure, so
  // it is removed after that procedure has been called.
  if (m == WM_NCDESTROY) RemovePropA(w, kSheetSubclass);
  // A modeless sheet only hides itself when OK or Cancel closes it: it ends here then.
  if (m == WM_COMMAND && IsWindow(w) && !SendMessageW(w, PSM_GETCURRENTPAGEHWND, 0, 0)) DestroyWindow(w);
  return r;
}

INT_PTR LayoutPageProc(HWND page, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: initLayoutPage(page, reinterpret_cast<const PROPSHEETPAGEW*>(lp)); return TRUE;
    case kRefreshKeys: refreshKeys(page); return TRUE;
    case kRefillPage: refillPage(page); return TRUE;
    case kUseFont: useFont(page, HFONT(uint32_t(wp)), BOOL(lp)); return TRUE;
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) return FALSE;
      // Coming back to the window is treated like a language change, since the keyboard may have
      // been switched in the meantime. Both return FALSE so that default handling goes on.
      [[fallthrough]];
    case WM_INPUTLANGCHANGE:
      rebuildBuiltIns();
      refreshKeys(page);
      return FALSE;
    case WM_NOTIFY: return layoutNotify(page, reinterpret_cast<const NMHDR*>(lp));
    case WM_COMMAND: return layoutCommand(page, LOWORD(wp), HIWORD(wp));
    case WM_HELP: controlHelp(page, reinterpret_cast<const HELPINFO*>(lp), layoutHelp); return TRUE;
    case WM_DESTROY:
      // The page withdraws its handle just if it is still the registered one.
      if (kb().LayoutPage == uint32_t(page)) kb().LayoutPage = 0;
      if (uint32_t(st.font)) DeleteObject(st.font);
      st.font = HFONT{};
      RemovePropA(page, kDialogProp);
      return FALSE;
    default: return FALSE;
  }
}

INT_PTR UnicodeWindowsPageProc(HWND page, UINT m, WPARAM wp, LPARAM lp) {
  return flagPage(
      page, m, wp, lp, SettingsBlock ? &SettingsBlock->UnicodeInput : nullptr, st.unicodeInput, "Unicode Input",
      u"Windows applications accept either single-byte or Unicode input.  When the active window accepts Unicode "
      u"input, a blue U appears in the KALO Keyboard Handler taskbar icon.\n\nThis dialog allows you to control "
      u"whether the KALO keyboard handler produces single-byte or Unicode characters as input for windows which "
      u"accept Unicode input.\n\nFor Help on an item, click ? at the top of the dialog box, and then click the item.",
      u"To use Unicode characters, enable Unicode input and set the active application to use a Unicode font such "
      u"as KALO Unicode Italic or Courier KALO Unicode.\n\nTo use single-byte characters, disable Unicode input and "
      u"set the active application to use a single-byte font such as KALO Image, KALO Italic, or Courier KALO.");
}

INT_PTR NumericKeypadPageProc(HWND page, UINT m, WPARAM wp, LPARAM lp) {
  const char16_t* help =
      u"By default, the / and * and . on the numeric keypad are not effected by the KALO keyboard handler. Check "
      u"this option to cause these keys to produce the APL divide and times characters and the user's decimal "
      u"separator.";
  return flagPage(page, m, wp, lp, SettingsBlock ? &SettingsBlock->AplKeyPad : nullptr, st.aplKeyPad, "APL Key Pad",
                  help, help);
}

INT_PTR ProductInfoPageProc(HWND page, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: return TRUE;
    case WM_NOTIFY:
      if (reinterpret_cast<const NMHDR*>(lp)->code != PSN_KILLACTIVE) return FALSE;
      answer(page, FALSE);
      return TRUE;
    case WM_COMMAND: return LOWORD(wp) == IDCANCEL;
    // The system uses the low four bits of a WM_SYSCOMMAND value itself, so they are masked off
    // before the comparison.
    case WM_SYSCOMMAND: return (wp & 0xFFF0) == 0xF060;  // the system Close
    default: return FALSE;
  }
}

INT_PTR NewLayoutDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG:
      // Keeps the Layout page's handle for the OK handling below.
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      SetPropA(dlg, kDialogProp, reinterpret_cast<HANDLE>(1));
      // 259 characters plus the terminator fill the 260-unit buffer that OK reads into.
      SendDlgItemMessageW(dlg, 101, EM_LIMITTEXT, 259, 0);
      subclassChildren(dlg);
      return TRUE;
    case WM_SYSCOMMAND:
      if ((wp & 0xFFF0) != 0xF060) return FALSE;
      EndDialog(dlg, 0);
      return TRUE;
    case WM_HELP:
      controlHelp(dlg, reinterpret_cast<const HELPINFO*>(lp), [](int id) -> const char16_t* {
        switch (id) {
          case IDOK:
            return u"Creates a new layout and closes the dialog box.\n\nThe new layout will be initialized with a "
                   u"copy of the currently selected layout.  The new layout will then be selected for editing.";
          case IDCANCEL: return u"Closes the dialog box without creating a new layout.";
          case 101: return u"Type the name you want associated with the new layout.";
          default: return nullptr;
        }
      });
      return TRUE;
    case WM_DESTROY: RemovePropA(dlg, kDialogProp); return FALSE;
    case WM_COMMAND: break;
    default: return FALSE;
  }
  if (LOWORD(wp) == IDCANCEL) {
    EndDialog(dlg, 0);
    return TRUE;
  }
  if (LOWORD(wp) != IDOK) return FALSE;
  auto page = HWND(uint32_t(GetWindowLongPtrW(dlg, DWLP_USER)));
  HWND list = GetDlgItem(page, kList);
  char16_t buf[260] = {};
  GetDlgItemTextW(dlg, 101, buf, 260);
  std::u16string name(buf);
  const char16_t* refusal = name.empty()                 ? u"Layout names must be non-blank."
                            : findExact(list, name) >= 0 ? u"This layout name is already used."
                                                         : nullptr;
  if (refusal) {
    ask(dlg, refusal, MB_OK);
    SetFocus(list);
    return TRUE;
  }
  KeyboardBlock& k = kb();
  // EditLayout itself is not changed, so the new layout starts with the keys now on the page,
  // including changes not yet applied.
  setEditName(narrow(name));
  // From here on keyPressed accepts changes to the layout.
  k.EditLayoutBuiltIn = 0;
  SaveOption("Keyboard Handler", "Unicode User Layouts", editName().c_str(), k.EditLayout, sizeof k.EditLayout);
  // The index comes from the combo box and is not assumed to be the end of the list. Item data 1
  // marks a user layout, as in FillLayoutList.
  int at = int(SendMessageW(list, CB_ADDSTRING, 0, LPARAM(name.c_str())));
  SendMessageW(list, CB_SETITEMDATA, WPARAM(at), 1);
  SendMessageW(list, CB_SETCURSEL, WPARAM(at), 0);
  EnableWindow(GetDlgItem(page, kDelete), TRUE);
  k.UnicodeForm = 1;
  markChanged(page);
  SendMessageW(page, kRefreshKeys, 0, 0);
  EndDialog(dlg, 1);
  return TRUE;
}

int ChooseLayoutFont(HWND w, HWND owner) {
  LOGFONTW lf{};
  // Opens the dialog on the font the notebook is using now.
  HFONT current = HFONT(uint32_t(SendMessageW(w, WM_GETFONT, 0, 0)));
  if (uint32_t(current)) GetObjectW(toObj(current), sizeof lf, &lf);
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = owner;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_ENABLEHOOK | CF_INITTOLOGFONTSTRUCT | CF_APPLY | CF_FORCEFONTEXIST | CF_NOVERTFONTS;
  // Reaches fontHook, whose applyFont saves the choice and sends it to this window. The lf filled
  // in by the dialog is therefore not used after it closes.
  cf.lCustData = LPARAM(uint32_t(owner));
  cf.lpfnHook = fontHook;
  // Returns 0 when the dialog closes with OK and 1 when it is cancelled or fails.
  return ChooseFontW(&cf) ? 0 : 1;
}

int FillLayoutList(HWND combo) {
  auto add = [&](const std::string& name, LPARAM data) {
    int at = int(SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(wide(name.c_str()).c_str())));
    SendMessageW(combo, CB_SETITEMDATA, WPARAM(at), data);
  };
  // The list is added to, not cleared, so the combo box is expected to be empty. Data 0 marks the
  // built-in names.
  for (const char* name : kBuiltInNames) add(name, 0);
  for (const std::string& name : kalo::pk::optionValueNames("Keyboard Handler", "Unicode User Layouts"))
    if (name.size() <= 256) add(name, 1);
  for (const std::string& name : kalo::pk::optionValueNames("Keyboard Handler", "User Layouts"))
    if (name.size() <= 256 && findExact(combo, wide(name.c_str())) < 0) add(name, 1);
  return 0;
}

// Produces an RTF fragment that uses colour numbers and bold marks, so it needs a surrounding
// document with a matching colour table, such as the one LayoutToRtf builds.
size_t FormatKeystroke(WCHAR ch, char* out, size_t room) { return copyOut(keystroke(ch), out, room); }

// Builds a complete RTF document with one line per character of the group: asking for ) describes
// both ( and ). A character in no group gets a single line with its keystroke.
size_t LayoutToRtf(WCHAR ch, char* out, size_t room) {
  // Characters described together, in the order shown.
  static const char16_t* const kGroups[] = {u"()", u"/⌿", u"→:", u"[]", u"\\⍀", u"∆⍙_", u"∇⍫", u"⌽⊖"};
  std::u16string group(1, char16_t(ch));
  bool grouped = false;
  for (const char16_t* g : kGroups)
    if (std::u16string_view(g).find(char16_t(ch)) != std::u16string_view::npos) group = g, grouped = true;
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033\\deflangfe1041\r\n{\\fonttbl\r\n{\\f0\\fmodern\\fprq1\\fcharset0 "
      "Courier KALO Unicode;}\r\n{\\f1\\froman\\fprq2\\fcharset0 Courier New;}\r\n}\r\n{\\colortbl;\r\n\\red0\\green0"
      "\\blue0;\r\n\\red64\\green64\\blue255;\r\n}\r\n\\viewkind4\\uc1\r\n\\pard\\fs24";
  for (size_t i = 0; i < group.size(); ++i) {
    if (i) rtf += "\r\n\\line";
    if (grouped) {
      char code[32];
      std::snprintf(code, sizeof code, "\\f0\\tab\\u%04i?", int(group[i]));
      rtf += code;
    }
    rtf += "\\f1\\tab " + keystroke(group[i]);
  }
  rtf += "}";
  return copyOut(rtf, out, room);
}

}  // extern "C"
