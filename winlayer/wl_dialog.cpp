// Dialog boxes built from DLGTEMPLATE blocks (the published in-memory form, always UTF-16), the
// dialog manager's default procedure and keyboard interface, modal loops, and message boxes.
// A dialog's procedure sits in its window words (DWLP_DLGPROC); its font, default button and
// end state in a record that lives from creation to WM_NCDESTROY.
#include "kalo/wl_resource.h"
#include "wl_dlgtemplate.h"
#include "wl_internal.h"

#include <algorithm>
#include <cstring>

namespace kalo::wl {
void registerControls();
namespace {

// One record for each live dialog, keyed by its window handle and guarded by dlgMu.
// createFromTemplate adds it right after the window exists, so messages sent during
// CreateWindowExW find no record, and users of rec have to cope with null.
struct DlgRec {
  HFONT font{};
  // True when createFromTemplate made the font from the template. The record then owns it, and
  // WM_NCDESTROY deletes it.
  bool ownFont = false;
  int baseX = 4, baseY = 8;  // pixels per 4 horizontal and 8 vertical dialog units
  // Set by DM_SETDEFID. Zero means unset, and defaultId then searches the buttons instead.
  int defId = 0;
  // EndDialog sets this flag and the result but does not destroy the window. The modal loop polls
  // the flag and does the destroying.
  bool ended = false;
  INT_PTR result = 0;
  // The child that had the focus when the dialog was deactivated, restored on the next activation
  // if it is still a child of the dialog.
  HWND lastFocus{};
};

// Guards both the dialog records and the registered templates. It is not recursive, so it must be
// released before a call that can send messages back into DefDlgProcW.
std::mutex dlgMu;
std::map<uint32_t, DlgRec>& dlgs() {
  // Allocated on the heap and not freed, so the map stays usable by windows torn down during
  // static destruction.
  static auto* m = new std::map<uint32_t, DlgRec>;
  return *m;
}

// The caller must hold dlgMu, and the pointer is good only while it does: WM_NCDESTROY erases the
// entry.
DlgRec* rec(HWND w) {
  auto it = dlgs().find(uint32_t(w));
  return it == dlgs().end() ? nullptr : &it->second;
}

const char16_t kDialogClass[] = u"#32770";

// Reads a word-aligned name field: none, an ordinal, or a zero-ended string.
const WORD* readName(const WORD* p, std::u16string& name, WORD& ordinal) {
  name.clear();
  ordinal = 0;
  if (p[0] == 0) return p + 1;
  if (p[0] == 0xFFFF) {
    ordinal = p[1];
    return p + 2;
  }
  while (*p) name.push_back(char16_t(*p++));
  return p + 1;
}

// Rounds an address up to a multiple of n, which must be a power of two. With n = 4, 0x1002
// becomes 0x1004 and 0x1004 stays as it is.
const BYTE* alignTo(const void* p, uintptr_t n) {
  auto v = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<const BYTE*>((v + n - 1) & ~(n - 1));
}

// Maps the predefined class numbers of the template format to class names. An unknown number gives
// an empty string.
std::u16string ordinalClass(WORD ord) {
  switch (ord) {
    case 0x80: return u"Button";
    case 0x81: return u"Edit";
    case 0x82: return u"Static";
    case 0x83: return u"ListBox";
    case 0x84: return u"ScrollBar";
    case 0x85: return u"ComboBox";
  }
  return {};
}

// Copies byte by byte because a template's fields need not be aligned for their type.
WORD readWord(const BYTE* p) {
  WORD v;
  memcpy(&v, p, 2);
  return v;
}
DWORD readDword(const BYTE* p) {
  DWORD v;
  memcpy(&v, p, 4);
  return v;
}

// Base units of a font as the dialog manager measures them: the average width of the letters
// (rounded) and the character height.
void baseUnits(HFONT font, int& bx, int& by) {
  HDC dc = CreateCompatibleDC(HDC{});
  // A null font is measured as the default GUI font, which is what a template without DS_SETFONT
  // gets.
  HFONT old = SelectObject(dc, uint32_t(font) ? font : HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT))));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SIZE sz{};
  const char16_t letters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  GetTextExtentPoint32W(dc, letters, 52, &sz);
  // The old font goes back in before the DC is deleted, so the measured font is no longer selected
  // and can be deleted later.
  SelectObject(dc, old);
  DeleteDC(dc);
  // Halves the width per letter pair with rounding. If the 52 letters span 364 pixels, 364 / 26 =
  // 14 and (14 + 1) / 2 = 7. The floor of 1 keeps a failed measurement from collapsing every size
  // to zero.
  bx = std::max(1, int((sz.cx / 26 + 1) / 2));
  by = std::max(1, int(tm.tmHeight));
}

LRESULT dialogClassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefDlgProcW(w, m, wp, lp); }

// Runs on every dialog creation. The dialog class is registered once, while registerControls is
// called each time and so has to tolerate repeats.
void registerDialogClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
    wc.lpfnWndProc = dialogClassProc;
    // Reserves the window words that hold DWLP_MSGRESULT, DWLP_DLGPROC and DWLP_USER. DefDlgProcW
    // reads the first two on most messages.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.lpszClassName = kDialogClass;
    RegisterClassExW(&wc);
  });
  registerControls();
}

// Shared by the modeless and modal entry points. It parses the header, creates the frame hidden,
// stores the record and procedure, creates the controls, sends WM_INITDIALOG and only then shows
// the dialog. It returns null if a step fails or the window is destroyed on the way.
HWND createFromTemplate(HINSTANCE inst, const DLGTEMPLATE* t, HWND parent, DLGPROC proc, LPARAM init) {
  if (!t) return HWND{};
  if (uint32_t(parent) && !IsWindow(parent)) return HWND{};  // a stale or foreign parent fails the dialog
  registerDialogClass();
  auto* p = reinterpret_cast<const BYTE*>(t);
  // An extended template opens with version 1 and signature 0xFFFF, then the help id; its
  // fields are those of the plain form, styles swapped, with wider ids and a fuller font.
  bool ex = readWord(p) == 1 && readWord(p + 2) == 0xFFFF;
  // The extended form's version, signature and help id take 8 bytes. From there both forms have
  // the same 18-byte layout except that style and extended style trade places.
  int at = ex ? 8 : 0;
  DWORD style = readDword(p + at + (ex ? 4 : 0)), exStyle = readDword(p + at + (ex ? 0 : 4));
  WORD count = readWord(p + at + 8);
  // Coordinates are signed 16-bit values, so a dialog may lie left of or above its owner's origin.
  auto sh = [&](int off) { return int(int16_t(readWord(p + at + off))); };
  int x = sh(10), y = sh(12), cx = sh(14), cy = sh(16);
  auto* q = reinterpret_cast<const WORD*>(p + at + 18);
  std::u16string menuName, clsName, title, face;
  WORD menuOrd, clsOrd, dummy;
  q = readName(q, menuName, menuOrd);
  q = readName(q, clsName, clsOrd);
  q = readName(q, title, dummy);
  HFONT font{};
  bool ownFont = false;
  // The font fields are present in the template only with this style. Reading them without it
  // would misplace the first item.
  if (style & DS_SETFONT) {
    WORD points = *q++, weight = FW_NORMAL;
    BYTE italic = 0, charset = DEFAULT_CHARSET;
    if (ex) {
      weight = *q++;
      auto* b2 = reinterpret_cast<const BYTE*>(q);
      italic = b2[0], charset = b2[1];
      ++q;
    }
    q = readName(q, face, dummy);
    LOGFONTW lf{};
    // Points to pixels at 96 dpi, rounded: 8 points give (768 + 36) / 72 = 11. The minus sign asks
    // for character height rather than cell height.
    lf.lfHeight = -LONG((points * 96 + 36) / 72);
    lf.lfWeight = weight ? LONG(weight) : LONG(FW_NORMAL);
    lf.lfItalic = italic ? 1 : 0;
    lf.lfCharSet = charset;
    // lfFaceName holds 32 characters. Copying at most 31 into the zeroed structure leaves the
    // terminator in place.
    size_t k = std::min<size_t>(face.size(), 31);
    std::copy(face.begin(), face.begin() + long(k), lf.lfFaceName);
    font = CreateFontIndirectW(&lf);
    ownFont = uint32_t(font) != 0;
  }
  int bx, by;
  baseUnits(font, bx, by);
  // Dialog units to pixels, rounded to nearest. With bx = 7, 50 units give (350 + 2) / 4 = 88.
  auto px = [&](int du) { return (du * bx + 2) / 4; };
  auto py = [&](int du) { return (du * by + 4) / 8; };

  bool child = style & WS_CHILD;
  int left = px(x), top = py(y), width = px(cx), height = py(cy);
  HWND owner = parent;
  // A popup is owned by a top-level window, so a child passed as parent is replaced by its root.
  // The template position is then taken from that root's client origin and turned into screen
  // coordinates.
  if (!child && uint32_t(owner)) owner = GetAncestor(owner, GA_ROOT);
  if (!child && uint32_t(owner)) {
    POINT o{0, 0};
    ClientToScreen(owner, &o);
    left += o.x;
    top += o.y;
  }
  if (style & DS_CENTER) {
    RECT ref;
    if (uint32_t(owner) && !child) GetWindowRect(owner, &ref);
    else GetWindowRect(GetDesktopWindow(), &ref);
    left = (ref.left + ref.right - width) / 2;
    top = (ref.top + ref.bottom - height) / 2;
  }
  std::u16string cls = clsName.empty() ? std::u16string(kDialogClass) : clsName;
  // WS_VISIBLE is held back so that the user does not see the dialog before its controls exist and
  // WM_INITDIALOG has run. The saved style decides at the end whether to show it.
  HWND dlg = CreateWindowExW(exStyle, cls.c_str(), title.c_str(), style & ~DWORD(WS_VISIBLE), left, top, width, height,
                             child ? parent : owner, 0, inst, nullptr);
  if (!uint32_t(dlg)) {
    // No record exists yet to own the font, so it must be freed here. Once the record is stored,
    // destroying the dialog frees it.
    if (ownFont) DeleteObject(font);
    return HWND{};
  }
  {
    std::lock_guard lk(dlgMu);
    DlgRec& r = dlgs()[uint32_t(dlg)];
    r.font = font;
    r.ownFont = ownFont;
    r.baseX = bx;
    r.baseY = by;
  }
  // Set after creation, so the procedure does not see the creation messages. WM_SETFONT just below
  // is the first message sent after it is in place.
  SetWindowLongPtrW(dlg, DWLP_DLGPROC, LONG_PTR(reinterpret_cast<uintptr_t>(proc)));
  if (uint32_t(font)) SendMessageW(dlg, WM_SETFONT, WPARAM(uint32_t(font)), 0);

  auto* b = reinterpret_cast<const BYTE*>(q);
  // The window is checked on every pass because creating a control sends messages, and a handler
  // may destroy the dialog.
  for (WORD i = 0; i < count && IsWindow(dlg); ++i) {
    // Each item starts on a 4-byte boundary, while the names and creation data before it can end
    // on any word.
    b = alignTo(b, 4);
    int ia = ex ? 4 : 0;  // the extended item's help id comes first
    DWORD is = readDword(b + ia + (ex ? 4 : 0)), ix = readDword(b + ia + (ex ? 0 : 4));
    int ixp = int(int16_t(readWord(b + ia + 8))), iyp = int(int16_t(readWord(b + ia + 10)));
    int icx = int(int16_t(readWord(b + ia + 12))), icy = int(int16_t(readWord(b + ia + 14)));
    // The id is 32 bits wide in the extended form and 16 in the plain one, which is why the names
    // start at offset 20 or 18 after the help id.
    DWORD id = ex ? readDword(b + ia + 16) : readWord(b + 16);
    auto* iq = reinterpret_cast<const WORD*>(b + ia + (ex ? 20 : 18));
    std::u16string icls, itext;
    WORD iclsOrd, itextOrd;
    iq = readName(iq, icls, iclsOrd);
    iq = readName(iq, itext, itextOrd);
    // Length in bytes of the creation data that follows. It reaches the control as its creation
    // parameter, null when the length is zero, and is skipped to find the next item.
    WORD extra = *iq++;
    const void* data = extra ? static_cast<const void*>(iq) : nullptr;
    b = reinterpret_cast<const BYTE*>(iq) + extra;
    if (icls.empty()) icls = ordinalClass(iclsOrd);
    if (is & WS_BORDER) is = (is & ~DWORD(WS_BORDER)), ix |= WS_EX_CLIENTEDGE;  // dialogs give controls the 3D edge
    HWND c = CreateWindowExW(ix | WS_EX_NOPARENTNOTIFY, icls.c_str(), itext.c_str(), is | WS_CHILD, px(ixp), py(iyp),
                             px(icx), py(icy), dlg, id, inst, const_cast<void*>(data));
    if (!uint32_t(c)) {  // a control that cannot be made fails the dialog, as in Win32
      // WM_NCDESTROY drops the record and frees the template's font, so no further cleanup is
      // needed here.
      DestroyWindow(dlg);
      return HWND{};
    }
    // Controls stay in template order, first on top: that order is the tab order.
    SetWindowPos(c, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOREDRAW);
    if (uint32_t(font)) SendMessageW(c, WM_SETFONT, WPARAM(uint32_t(font)), 0);
  }
  if (!IsWindow(dlg)) return HWND{};
  HWND first = GetNextDlgTabItem(dlg, HWND{}, FALSE);
  // A nonzero answer asks for the focus to go to the first tab stop. Zero means the procedure
  // placed it itself. The window is checked again because the procedure may have destroyed it.
  if (SendMessageW(dlg, WM_INITDIALOG, WPARAM(uint32_t(first)), init) && uint32_t(first) && IsWindow(dlg))
    SetFocus(first);
  if (IsWindow(dlg) && (style & WS_VISIBLE)) {
    bool ended;
    {
      std::lock_guard lk(dlgMu);
      DlgRec* r = rec(dlg);
      // The procedure may have called EndDialog during WM_INITDIALOG. Showing the window now would
      // undo the hiding done there.
      ended = r && r->ended;
    }
    if (!ended) ShowWindow(dlg, SW_SHOWNORMAL);
  }
  return IsWindow(dlg) ? dlg : HWND{};
}

// Dialog templates registered under (instance, name), standing in for resources.
std::map<std::pair<HINSTANCE, std::u16string>, std::vector<BYTE>>& resources() {
  static auto* m = new std::map<std::pair<HINSTANCE, std::u16string>, std::vector<BYTE>>;
  return *m;
}

// Looks among the registered templates first, then in the compiled resources, where only numeric
// names are tried. Returns null when nothing matches.
const DLGTEMPLATE* findResource(HINSTANCE inst, LPCWSTR name) {
  // A value below 0x10000 is a number rather than a pointer, and must not be read as a string. It
  // is keyed as "#" plus one character with that code, so 101 becomes "#e".
  std::u16string key = reinterpret_cast<uintptr_t>(name) < 0x10000
                           ? u"#" + std::u16string(1, char16_t(reinterpret_cast<uintptr_t>(name)))
                           : u16(name);
  {
    std::lock_guard lk(dlgMu);
    auto it = resources().find({inst, key});
    if (it != resources().end()) return reinterpret_cast<const DLGTEMPLATE*>(it->second.data());
  }
  // Otherwise the instance's own compiled resources.
  auto id = reinterpret_cast<uintptr_t>(name);
  return id < 0x10000 ? reinterpret_cast<const DLGTEMPLATE*>(resourceBytes(inst, RT_DIALOG, id, nullptr)) : nullptr;
}

// For these messages the procedure's return value is itself the answer, such as a brush or a
// comparison result. For others a nonzero return just means handled, and the answer lies in
// DWLP_MSGRESULT.
bool wantsMessage(UINT m) {
  return m == WM_INITDIALOG || (m >= WM_CTLCOLORMSGBOX && m <= WM_CTLCOLORSTATIC) || m == WM_COMPAREITEM ||
         m == WM_VKEYTOITEM || m == WM_CHARTOITEM || m == WM_QUERYDRAGICON;
}

// Order of choice: the id set by DM_SETDEFID, the first child that reports itself as a default
// push button, then IDOK. The lock is released before the search because that sends messages.
int defaultId(HWND dlg) {
  {
    std::lock_guard lk(dlgMu);
    if (DlgRec* r = rec(dlg); r && r->defId) return r->defId;
  }
  for (HWND c = GetWindow(dlg, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT))
    if (SendMessageW(c, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) return GetDlgCtrlID(c);
  return IDOK;
}

// ---- Message boxes --------------------------------------------------------------------------------
struct BoxInfo {
  UINT type;
  std::u16string text;  // set once the box is made: a template takes a text starting with U+FFFF for a number
};
constexpr WORD kBoxTextId = 0xFFFF;

INT_PTR boxProc(HWND w, UINT m, WPARAM wp, LPARAM) {
  if (m == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
    auto* info = reinterpret_cast<BoxInfo*>(GetWindowLongPtrW(w, DWLP_USER));
    int id = LOWORD(wp);
    // IDCANCEL can arrive from Escape or WM_CLOSE though the box has no such button. A plain OK
    // box then ends as if OK were pressed, and a Yes/No box ignores it and stays open.
    if (id == IDCANCEL && !uint32_t(GetDlgItem(w, IDCANCEL))) {
      if (!info || (info->type & 0xF) != MB_OK) return TRUE;  // Escape means nothing without Cancel
      id = IDOK;
    }
    EndDialog(w, id);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// Copies the template, so the caller may free its memory afterwards. The key is built as in
// findResource and must stay the same there. A second registration under the same key replaces the
// first.
void addDialogResource(HINSTANCE inst, LPCWSTR name, const void* tmpl, size_t bytes) {
  std::u16string key = reinterpret_cast<uintptr_t>(name) < 0x10000
                           ? u"#" + std::u16string(1, char16_t(reinterpret_cast<uintptr_t>(name)))
                           : u16(name);
  std::lock_guard lk(dlgMu);
  auto* b = static_cast<const BYTE*>(tmpl);
  resources()[{inst, key}] = std::vector<BYTE>(b, b + bytes);
}

}  // namespace kalo::wl

using namespace kalo::wl;

HWND CreateDialogIndirectParamW(HINSTANCE inst, const DLGTEMPLATE* t, HWND parent, DLGPROC proc, LPARAM init) {
  return createFromTemplate(inst, t, parent, proc, init);
}

// Templates are UTF-16 in both forms; only the dialog's text messages differ in Win32.
HWND CreateDialogIndirectParamA(HINSTANCE inst, const DLGTEMPLATE* t, HWND parent, DLGPROC proc, LPARAM init) {
  return createFromTemplate(inst, t, parent, proc, init);
}

HWND CreateDialogParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init) {
  return createFromTemplate(inst, findResource(inst, name), parent, proc, init);
}

HWND CreateDialogParamA(HINSTANCE inst, LPCSTR name, HWND parent, DLGPROC proc, LPARAM init) {
  // A numeric name is passed through unchanged, since widening would read it as an address. A real
  // string is widened into a local that outlives the call.
  if (reinterpret_cast<uintptr_t>(name) < 0x10000)
    return CreateDialogParamW(inst, reinterpret_cast<LPCWSTR>(name), parent, proc, init);
  auto n = widen(name);
  return CreateDialogParamW(inst, n.c_str(), parent, proc, init);
}

// Creates the dialog, disables the owner and pumps messages until EndDialog is called, the window
// goes away or WM_QUIT arrives. Returns EndDialog's value, or -1 if the dialog could not be made
// or vanished without one.
INT_PTR DialogBoxIndirectParamW(HINSTANCE inst, const DLGTEMPLATE* t, HWND owner, DLGPROC proc, LPARAM init) {
  if (uint32_t(owner) && !IsWindow(owner)) return -1;  // a stale or foreign owner fails the box
  if (uint32_t(owner)) owner = GetAncestor(owner, GA_ROOT);
  HWND dlg = createFromTemplate(inst, t, owner, proc, init);
  if (!uint32_t(dlg)) return -1;
  auto ended = [&](INT_PTR* result) {
    std::lock_guard lk(dlgMu);
    DlgRec* r = rec(dlg);
    if (!r || !r->ended) return false;
    if (result) *result = r->result;
    return true;
  };
  bool ownerWasEnabled = false;
  INT_PTR result = -1;
  // If WM_INITDIALOG already ended the dialog, it is neither shown nor run, and the owner is left
  // enabled.
  if (!ended(nullptr)) {
    // Remembers whether this call did the disabling. An owner already disabled, say by another
    // modal dialog, must not be enabled on the way out.
    if (uint32_t(owner) && IsWindowEnabled(owner)) {
      ownerWasEnabled = true;
      EnableWindow(owner, FALSE);
    }
    ShowWindow(dlg, SW_SHOWNORMAL);
    SetActiveWindow(dlg);
    for (;;) {
      // Tested before each message, so the loop stops as soon as a handler has ended or destroyed
      // the dialog.
      if (ended(&result) || !IsWindow(dlg)) break;
      MSG m;
      if (!PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) {
        // Blocks while the queue is empty. The WM_NULL posted by EndDialog brings the loop back to
        // its test.
        modalWait(INFINITE);
        continue;
      }
      if (m.message == WM_QUIT) {  // handed on to the loop outside, which owns the ending
        PostQuitMessage(int(m.wParam));
        break;
      }
      if (CallMsgFilterW(&m, MSGF_DIALOGBOX)) continue;
      // Dialog keys such as Tab, Enter and Escape are handled there. Whatever it declines,
      // including messages for other windows of the thread, is dispatched normally.
      if (!IsDialogMessageW(dlg, &m)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
  }
  ended(&result);
  // Enabled before the dialog is destroyed, because a disabled owner could not take the activation
  // and another window might come forward.
  if (ownerWasEnabled) EnableWindow(owner, TRUE);
  if (IsWindow(dlg)) DestroyWindow(dlg);
  if (uint32_t(owner) && IsWindow(owner)) SetActiveWindow(owner);
  return result;
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE inst, const DLGTEMPLATE* t, HWND owner, DLGPROC proc, LPARAM init) {
  return DialogBoxIndirectParamW(inst, t, owner, proc, init);
}

INT_PTR DialogBoxParamW(HINSTANCE inst, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM init) {
  const DLGTEMPLATE* t = findResource(inst, name);
  return t ? DialogBoxIndirectParamW(inst, t, owner, proc, init) : -1;
}

INT_PTR DialogBoxParamA(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM init) {
  if (reinterpret_cast<uintptr_t>(name) < 0x10000)
    return DialogBoxParamW(inst, reinterpret_cast<LPCWSTR>(name), owner, proc, init);
  auto n = widen(name);
  return DialogBoxParamW(inst, n.c_str(), owner, proc, init);
}

// Hides the dialog and records the result. Destroying is left to the modal loop, so a modeless
// dialog ended this way stays alive but hidden. Returns FALSE for a window with no record.
BOOL EndDialog(HWND dlg, INT_PTR result) {
  {
    std::lock_guard lk(dlgMu);
    DlgRec* r = rec(dlg);
    if (!r) return FALSE;
    r->ended = true;
    r->result = result;
  }
  ShowWindow(dlg, SW_HIDE);
  PostMessageW(dlg, WM_NULL, 0, 0);  // wakes the modal loop
  return TRUE;
}

// Offers each message to the dialog procedure first and applies the defaults below when it returns
// zero. The procedure is null until createFromTemplate sets it, so earlier messages go straight to
// the defaults.
LRESULT DefDlgProcW(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  auto proc = reinterpret_cast<DLGPROC>(uintptr_t(GetWindowLongPtrW(dlg, DWLP_DLGPROC)));
  if (proc) {
    INT_PTR r = proc(dlg, m, wp, lp);
    if (m == WM_INITDIALOG) return r;  // FALSE: the procedure placed the focus itself
    if (r) return wantsMessage(m) ? r : GetWindowLongPtrW(dlg, DWLP_MSGRESULT);
  }
  switch (m) {
    case WM_INITDIALOG: return TRUE;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(dlg, &r);
      HBRUSH b{};
      // Asks the procedure directly for a background brush, with the erase DC in wp. Null, or no
      // procedure, means the button face colour.
      if (proc) b = HBRUSH(uint32_t(proc(dlg, WM_CTLCOLORDLG, wp, LPARAM(uint32_t(dlg)))));
      FillRect(HDC(uint32_t(wp)), &r, uint32_t(b) ? b : GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: return 0;  // the control's own colours
    case WM_SETFONT: {
      std::lock_guard lk(dlgMu);
      if (DlgRec* r = rec(dlg)) r->font = HFONT(uint32_t(wp));
      return 0;
    }
    case WM_GETFONT: {
      std::lock_guard lk(dlgMu);
      DlgRec* r = rec(dlg);
      return r ? LRESULT(uint32_t(r->font)) : 0;
    }
    case DM_GETDEFID: return MAKELPARAM(defaultId(dlg), DC_HASDEFID);
    case DM_SETDEFID: {
      std::lock_guard lk(dlgMu);
      if (DlgRec* r = rec(dlg)) r->defId = int(wp);
      return TRUE;
    }
    case WM_NEXTDLGCTL: {
      // With lp nonzero, wp is the handle of the control to focus. Otherwise wp is a direction:
      // zero moves to the next tab stop, nonzero to the previous one.
      dialogFocus(dlg, lp ? HWND(uint32_t(wp)) : GetNextDlgTabItem(dlg, GetFocus(), wp != 0));
      return 0;
    }
    case WM_CLOSE:
      // Closing becomes a Cancel click, so the procedure decides what happens. The window is not
      // destroyed here.
      PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(uint32_t(GetDlgItem(dlg, IDCANCEL))));
      return 0;
    case WM_ACTIVATE: {
      std::lock_guard lk(dlgMu);
      DlgRec* r = rec(dlg);
      if (!r) break;
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND f = GetFocus();
        if (IsChild(dlg, f)) r->lastFocus = f;
        return 0;
      }
      if (IsWindow(r->lastFocus) && IsChild(dlg, r->lastFocus)) {
        HWND f = r->lastFocus;
        // SetFocus sends messages that come back here and take the lock, so holding it would
        // deadlock. The handle is copied first, as the record may be gone afterwards, and the lock
        // is retaken because the guard will release it.
        dlgMu.unlock();
        SetFocus(f);
        dlgMu.lock();
        return 0;
      }
      break;
    }
    case WM_NCDESTROY: {
      std::lock_guard lk(dlgMu);
      if (DlgRec* r = rec(dlg); r && r->ownFont) DeleteObject(r->font);
      dlgs().erase(uint32_t(dlg));
      break;
    }
  }
  return DefWindowProcW(dlg, m, wp, lp);
}

BOOL MapDialogRect(HWND dlg, RECT* r) {
  std::lock_guard lk(dlgMu);
  DlgRec* d = rec(dlg);
  if (!d || !r) return FALSE;
  r->left = r->left * d->baseX / 4;
  r->right = r->right * d->baseX / 4;
  r->top = r->top * d->baseY / 8;
  r->bottom = r->bottom * d->baseY / 8;
  return TRUE;
}

LONG GetDialogBaseUnits() {
  int bx, by;
  baseUnits(HFONT{}, bx, by);
  return LONG(MAKELPARAM(bx, by));
}

BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dlg, id);
  // Reached with null when the control does not exist, which gives FALSE.
  return uint32_t(c) ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dlg, int id, LPWSTR buf, int size) {
  HWND c = GetDlgItem(dlg, id);
  if (!uint32_t(c)) {
    // Leaves a valid empty string when the control is missing, so the caller does not read stale
    // text.
    if (buf && size > 0) buf[0] = 0;
    return 0;
  }
  return UINT(GetWindowTextW(c, buf, size));
}

BOOL SetDlgItemInt(HWND dlg, int id, UINT value, BOOL isSigned) {
  // The same bits print differently by sign: 0xFFFFFFFF gives "-1" when signed and "4294967295"
  // when not.
  std::string s = isSigned ? std::to_string(int(value)) : std::to_string(value);
  std::u16string w(s.begin(), s.end());
  return SetDlgItemTextW(dlg, id, w.c_str());
}

// Accepts spaces around one run of digits, with a minus sign only when signed. " -12 " gives -12,
// while "12a" and an empty text give 0 with *ok FALSE. As 0 is also a valid value, callers need ok
// to tell them apart.
UINT GetDlgItemInt(HWND dlg, int id, BOOL* ok, BOOL isSigned) {
  WCHAR buf[64];
  int n = int(GetDlgItemTextW(dlg, id, buf, 64));
  int i = 0;
  while (i < n && buf[i] == u' ') ++i;
  bool neg = isSigned && i < n && buf[i] == u'-';
  if (neg) ++i;
  long long v = 0;
  bool digits = false;
  for (; i < n && buf[i] >= u'0' && buf[i] <= u'9'; ++i, digits = true) v = v * 10 + (buf[i] - u'0');
  while (i < n && buf[i] == u' ') ++i;
  // The negative range reaches one further, so neg adds 1 to the limit: -2147483648 is accepted
  // and 2147483648 is not.
  bool good = digits && i == n && v <= (isSigned ? 0x7FFFFFFFLL + neg : 0xFFFFFFFFLL);
  if (ok) *ok = good;
  return good ? UINT(neg ? -v : v) : 0;
}

LRESULT SendDlgItemMessageW(HWND dlg, int id, UINT m, WPARAM wp, LPARAM lp) {
  HWND c = GetDlgItem(dlg, id);
  return uint32_t(c) ? SendMessageW(c, m, wp, lp) : 0;
}

BOOL CheckDlgButton(HWND dlg, int id, UINT check) {
  // The second test is needed because SendDlgItemMessageW also returns 0 for a missing control.
  return SendDlgItemMessageW(dlg, id, BM_SETCHECK, check, 0) == 0 && uint32_t(GetDlgItem(dlg, id));
}

UINT IsDlgButtonChecked(HWND dlg, int id) { return UINT(SendDlgItemMessageW(dlg, id, BM_GETCHECK, 0, 0)); }

// Builds a template in memory sized to the text and buttons, runs it as a modal dialog and returns
// the id of the button pressed, or 0 if the box failed.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::u16string t = u16(text), cap = caption ? u16(caption) : u"Error";
  struct Btn {
    WORD id;
    const char16_t* label;
  };
  std::vector<Btn> btns;
  switch (type & 0xF) {
    case MB_OKCANCEL: btns = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}}; break;
    case MB_ABORTRETRYIGNORE: btns = {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}}; break;
    case MB_YESNOCANCEL: btns = {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}}; break;
    case MB_YESNO: btns = {{IDYES, u"&Yes"}, {IDNO, u"&No"}}; break;
    case MB_RETRYCANCEL: btns = {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}}; break;
    default: btns = {{IDOK, u"OK"}}; break;
  }
  // The default button field counts from zero: MB_DEFBUTTON2 is 0x100 and gives 1. A number beyond
  // the last button falls back to the last one.
  size_t def = std::min<size_t>((type & MB_DEFMASK) >> 8, btns.size() - 1);
  // Layout in dialog units: the text wraps at 220, each line is 8 high.
  int longest = 0, lines = 1, run = 0;
  for (char16_t c : t) {
    if (c == u'\n') {
      ++lines;
      run = 0;
      continue;
    }
    // Estimates 4 units a character, so 55 fit on a line and the 56th starts a new one with run
    // back at 4.
    run += 4;
    if (run > 220) {
      ++lines;
      run = 4;
    }
    longest = std::max(longest, run);
  }
  int bw = 50, bh = 14, gap = 6, n = int(btns.size());
  // Wide enough for the text, the button row with margins, and at least 120. Three buttons need
  // 150 + 12 + 24 = 186, and the row then starts at x = 12.
  int width = std::max({longest + 24, n * bw + (n - 1) * gap + 24, 120});
  int textH = lines * 8;
  // Top margin, text, gap, button and bottom margin: one line of text gives 12 + 8 + 12 + 14 + 8 =
  // 54.
  int height = 12 + textH + 12 + bh + 8;
  DialogTemplate b;
  b.head(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, cap, 1 + n, width, height, 0, 0, u"Sans");
  b.item(SS_LEFT | SS_NOPREFIX, 12, 12, width - 24, textH, kBoxTextId, 0x82, u"");
  int x = (width - (n * bw + (n - 1) * gap)) / 2;
  for (size_t i = 0; i < btns.size(); ++i, x += bw + gap)
    b.item(DWORD(WS_TABSTOP) | DWORD(i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | (i == 0 ? DWORD(WS_GROUP) : 0u), x,
           height - 8 - bh, bw, bh, btns[i].id, 0x80, btns[i].label);
  // Lives on this stack frame, which is enough because the call below returns only after the
  // dialog has ended.
  BoxInfo info{type, t};
  HWND parent = owner;
  // A dead owner is dropped, since DialogBoxIndirectParamW would refuse it and the message would
  // not be shown.
  if (uint32_t(parent) && !IsWindow(parent)) parent = HWND{};
  MessageBeep(type & MB_ICONMASK);
  INT_PTR r = DialogBoxIndirectParamW(
      nullptr, b.get(), parent,
      [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> INT_PTR {
        if (m == WM_INITDIALOG) {
          // Stored first, because boxProc reads it back to learn which buttons the box has.
          SetWindowLongPtrW(w, DWLP_USER, lp);
          SetDlgItemTextW(w, kBoxTextId, reinterpret_cast<BoxInfo*>(lp)->text.c_str());
          int defId = LOWORD(SendMessageW(w, DM_GETDEFID, 0, 0));
          SetFocus(GetDlgItem(w, defId));  // the default button has the focus
          // FALSE keeps createFromTemplate from moving the focus to the first button.
          return FALSE;
        }
        return boxProc(w, m, wp, lp);
      },
      LPARAM(&info));
  return r < 0 ? 0 : int(r);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  auto t = widen(text);
  auto c = caption ? widen(caption) : std::u16string(u"Error");
  return MessageBoxW(owner, t.c_str(), c.c_str(), type);
}

// ---- System metrics ---------------------------------------------------------------------------------
int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      RECT r;
      GetWindowRect(GetDesktopWindow(), &r);
      return index == SM_CXSCREEN ? r.right - r.left : r.bottom - r.top;
    }
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return 17;
    case SM_CXMINTRACK: return 112;
    case SM_CYMINTRACK: return 27;
    case SM_CXMAXTRACK:  // the screen and a sizing frame on either side
    // The 8 is the 4-pixel frame counted twice, so a 1024-pixel screen gives 1032.
    case SM_CYMAXTRACK: return GetSystemMetrics(index == SM_CXMAXTRACK ? SM_CXSCREEN : SM_CYSCREEN) + 8;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXBORDER:
    case SM_CYBORDER:
    case SM_CXFOCUSBORDER:
    case SM_CYFOCUSBORDER: return 1;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_CYCAPTION: return 23;
    case SM_CYMENU: return 20;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CMOUSEBUTTONS: return 3;
  }
  return 0;
}
