// Dialog navigation by keys: Tab and Shift+Tab through the tab stops (into child windows marked
// WS_EX_CONTROLPARENT), arrows within a group, Enter and Esc as the default and cancel buttons,
// and mnemonics. Each control says what it keeps for itself through WM_GETDLGCODE; the default
// push button's style follows the focus, as the user sees it in a dialog.
#include <algorithm>
#include <vector>

#include "kalo/wl_commctrl.h"
#include "wl_internal.h"

namespace kalo::wl {
namespace {

constexpr DWORD kTypeMask = 0x0F;

bool usable(HWND c) { return (GetWindowLongPtrW(c, GWL_STYLE) & (WS_VISIBLE | WS_DISABLED)) == WS_VISIBLE; }
bool controlParent(HWND c) { return (GetWindowLongPtrW(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) != 0; }
LRESULT dlgCode(HWND c, MSG* m = nullptr) { return SendMessageW(c, WM_GETDLGCODE, m ? m->wParam : 0, LPARAM(m)); }

// The dialog's controls in navigation order: children in Z order, a control parent's own
// controls in its place (itself never a stop), none from a tab page that is not showing.
void collect(HWND parent, std::vector<HWND>& out) {
  for (HWND c = GetWindow(parent, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) {
    if (!usable(c) || onHiddenTabPage(c)) continue;
    if (controlParent(c)) collect(c, out);
    else out.push_back(c);
  }
}

// The control of the navigation list that stands for w (w itself, or the ancestor in the list).
long indexOf(const std::vector<HWND>& list, HWND w) {
  for (HWND a = w; uint32_t(a); a = GetParent(a)) {
    auto it = std::find(list.begin(), list.end(), a);
    if (it != list.end()) return long(it - list.begin());
  }
  return -1;
}

bool isPushButton(HWND c) { return dlgCode(c) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON); }

void setButtonStyle(HWND b, DWORD kind) {
  DWORD s = DWORD(GetWindowLongPtrW(b, GWL_STYLE));
  if ((s & kTypeMask) != kind) SendMessageW(b, BM_SETSTYLE, (s & 0xFFFF & ~kTypeMask) | kind, TRUE);
}

// The control for a mnemonic character: the first usable one whose text has "&" before it.
HWND mnemonicTarget(HWND dlg, char16_t ch) {
  auto low = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  std::vector<HWND> all;
  collect(dlg, all);
  for (HWND c : all) {
    WCHAR buf[256];
    int n = GetWindowTextW(c, buf, 256);
    for (int i = 0; i + 1 < n; ++i)
      if (buf[i] == u'&') {
        if (buf[i + 1] == u'&') {
          ++i;
          continue;
        }
        if (low(buf[i + 1]) == low(ch)) return c;
        break;
      }
  }
  return HWND{};
}

// A mnemonic: a button is focused and pressed; a label gives the focus to the control after it.
bool mnemonic(HWND dlg, char16_t ch) {
  HWND t = mnemonicTarget(dlg, ch);
  if (!uint32_t(t)) return false;
  LRESULT code = dlgCode(t);
  if (code & DLGC_STATIC) {
    std::vector<HWND> all;
    collect(dlg, all);
    long i = indexOf(all, t);
    for (size_t k = size_t(i + 1); i >= 0 && k < all.size(); ++k)
      if (!(dlgCode(all[k]) & DLGC_STATIC)) {
        dialogFocus(dlg, all[k]);
        break;
      }
    return true;
  }
  dialogFocus(dlg, t);
  if (code & DLGC_BUTTON) SendMessageW(t, BM_CLICK, 0, 0);
  return true;
}

}  // namespace

void dialogFocus(HWND dlg, HWND to) {
  if (!uint32_t(to) || !IsWindow(to)) return;
  HWND was = GetFocus();
  SetFocus(to);
  if (dlgCode(to) & DLGC_HASSETSEL) SendMessageW(to, EM_SETSEL, 0, -1);
  // The default push button: the focused one while a push button has the focus, else the
  // dialog's own default.
  bool toPush = isPushButton(to), wasPush = uint32_t(was) && IsWindow(was) && isPushButton(was);
  if (!toPush && !wasPush) return;
  int defId = LOWORD(SendMessageW(dlg, DM_GETDEFID, 0, 0));
  // Pinned before the styles move: the dialog's default is otherwise read from them.
  if (toPush && !wasPush) SendMessageW(dlg, DM_SETDEFID, WPARAM(defId), 0);
  std::vector<HWND> all;
  collect(dlg, all);
  for (HWND c : all)
    if (isPushButton(c))
      setButtonStyle(c, (toPush ? c == to : GetDlgCtrlID(c) == defId) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
}

}  // namespace kalo::wl

using namespace kalo::wl;

HWND GetNextDlgTabItem(HWND dlg, HWND from, BOOL previous) {
  std::vector<HWND> all, stops;
  collect(dlg, all);
  for (HWND c : all)
    if (GetWindowLongPtrW(c, GWL_STYLE) & WS_TABSTOP) stops.push_back(c);
  if (stops.empty()) return from;
  long at = indexOf(all, from);
  if (at < 0) return previous ? stops.back() : stops.front();
  HWND self = all[size_t(at)];
  // The stop after (before) the control's place in the list, wrapping around.
  size_t n = all.size();
  for (size_t k = 1; k <= n; ++k) {
    HWND c = all[(size_t(at) + (previous ? n - k : k)) % n];
    if (c != self && (GetWindowLongPtrW(c, GWL_STYLE) & WS_TABSTOP)) return c;
  }
  return self;
}

HWND GetNextDlgGroupItem(HWND dlg, HWND from, BOOL previous) {
  std::vector<HWND> all;
  collect(dlg, all);
  long at = indexOf(all, from);
  if (at < 0) return all.empty() ? from : all.front();
  // The group: from the nearest WS_GROUP at or before the control to the next one.
  auto group = [&](size_t i) { return (GetWindowLongPtrW(all[i], GWL_STYLE) & WS_GROUP) != 0; };
  size_t first = size_t(at), last = size_t(at);
  while (first > 0 && !group(first)) --first;
  while (last + 1 < all.size() && !group(last + 1)) ++last;
  size_t span = last - first + 1, pos = size_t(at) - first;
  for (size_t k = 1; k < span; ++k) {
    HWND c = all[first + (pos + (previous ? span - k : k)) % span];
    if (!(dlgCode(c) & DLGC_STATIC)) return c;
  }
  return all[size_t(at)];
}

BOOL IsDialogMessageW(HWND dlg, MSG* m) {
  if (!m || !IsWindow(dlg) || (m->hwnd != dlg && !IsChild(dlg, m->hwnd))) return FALSE;
  HWND focus = GetFocus();
  if (m->message == WM_KEYDOWN) {
    LRESULT c = dlgCode(m->hwnd, m);
    if (!(c & DLGC_WANTALLKEYS)) {
      bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
      switch (m->wParam) {
        case VK_TAB:
          if ((c & DLGC_WANTTAB) || ctrl) break;
          dialogFocus(dlg, GetNextDlgTabItem(dlg, focus, shift));
          return TRUE;
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: {
          if (c & DLGC_WANTARROWS) break;
          bool back = m->wParam == VK_LEFT || m->wParam == VK_UP;
          HWND next = GetNextDlgGroupItem(dlg, focus, back);
          if (!uint32_t(next) || next == focus) return TRUE;
          dialogFocus(dlg, next);
          // An automatic radio button is checked by moving onto it.
          if ((dlgCode(next) & DLGC_RADIOBUTTON) &&
              (GetWindowLongPtrW(next, GWL_STYLE) & kTypeMask) == BS_AUTORADIOBUTTON)
            SendMessageW(next, BM_CLICK, 0, 0);
          return TRUE;
        }
        case VK_RETURN: {
          LRESULT fc = uint32_t(focus) && IsChild(dlg, focus) ? dlgCode(focus) : 0;
          int id = (fc & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) ? GetDlgCtrlID(focus)
                                                                      : LOWORD(SendMessageW(dlg, DM_GETDEFID, 0, 0));
          HWND btn = GetDlgItem(dlg, id);
          if (uint32_t(btn) && !IsWindowEnabled(btn)) return TRUE;
          SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(uint32_t(btn)));
          return TRUE;
        }
        case VK_ESCAPE: {
          HWND cancel = GetDlgItem(dlg, IDCANCEL);
          if (uint32_t(cancel) && !IsWindowEnabled(cancel)) return TRUE;
          SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(uint32_t(cancel)));
          return TRUE;
        }
      }
    }
  } else if (m->message == WM_CHAR) {
    LRESULT c = dlgCode(m->hwnd, m);
    if (!(c & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) && m->wParam > 32 && mnemonic(dlg, char16_t(m->wParam))) return TRUE;
    if (m->wParam == u'\t' && !(c & (DLGC_WANTTAB | DLGC_WANTALLKEYS))) return TRUE;  // Tab moved the focus
  } else if (m->message == WM_SYSCHAR) {
    if (m->wParam > 32 && mnemonic(dlg, char16_t(m->wParam))) return TRUE;
  }
  TranslateMessage(m);
  DispatchMessageW(m);
  return TRUE;
}

BOOL IsDialogMessageA(HWND dlg, MSG* m) { return IsDialogMessageW(dlg, m); }
