// Helpers of the auxiliary window classes: the child walker with which frames and controls pass
// system messages on, the dialog-unit cell of a font, and the subclass of a combo box's entry
// field that lets Enter choose and press the dialog's default button.
#include <cstring>

#include "kalo/panekit.h"

namespace {

const char* const kComboEdit = "KALO Property - Subclass Comboedit";
const char* const kStatusHandle = "KALO Property - Status handle";
constexpr WORD kComboDoubleClick = 2;  // CBN_DBLCLK

}  // namespace

extern "C" {

BOOL SendMessageChildProc(HWND child, LPARAM l) {
  auto* r = reinterpret_cast<const ChildMessage*>(l);
  if (!r) return FALSE;
  // The status bar keeps its own font.
  if (r->message == WM_SETFONT && GetParent(child) == r->window &&
      uint32_t(reinterpret_cast<uintptr_t>(GetPropA(r->window, kStatusHandle))) == uint32_t(child))
    return TRUE;
  SendMessageW(child, r->message, r->wParam, r->lParam);
  return TRUE;
}

int GetAverageUnits(HFONT font, int* unit, int* height) {
  static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  HDC dc = CreateCompatibleDC(HDC{});  // the screen's measures, as the desktop's device context gives
  HFONT old = SelectObject(dc, uint32_t(font) ? font : DialogFont);
  SIZE s{};
  GetTextExtentPoint32W(dc, kLetters, 52, &s);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  DeleteDC(dc);
  if (unit) *unit = (s.cx / 26 + 1) / 2;
  if (height) *height = tm.tmHeight;
  return 0;
}

LRESULT ComboEditSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  HWND control = GetPropA(w, "KALO Property - Subclass Control Data") ? w : GetParent(w);
  auto previous = reinterpret_cast<WNDPROC>(GetPropA(w, kComboEdit));
  auto pass = [&] { return previous ? CallWindowProcW(previous, w, m, wp, lp) : DefWindowProcW(w, m, wp, lp); };
  if (HandleDialogKey(w, m, wp)) return 0;
  if (m == WM_GETDLGCODE) return pass() | DLGC_WANTALLKEYS;
  if ((m == WM_KEYDOWN || m == WM_SYSKEYDOWN) && (wp == VK_RETURN || wp == 10)) {
    HWND parent = GetParent(control);
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), kComboDoubleClick), LPARAM(uint32_t(control)));
    LRESULT def = SendMessageW(parent, DM_GETDEFID, 0, 0);
    if (HIWORD(def) == DC_HASDEFID) SendMessageW(GetDlgItem(parent, LOWORD(def)), BM_CLICK, 0, 0);
  }
  return pass();
}

}  // extern "C"
