// Bringing windows to the front, the Yes/No question, and the menu check marks every program
// shares. One-byte texts are in the APL code page and are widened before they are shown.
#include <cstring>
#include <vector>

#include "kalo/charcodes.h"
#include "kalo/panekit.h"

namespace {
std::u16string aplText(const char* s) {
  if (!s) return {};
  size_t n = strlen(s);
  std::u16string w(n, u'\0');
  C1toC2(reinterpret_cast<const uint8_t*>(s), reinterpret_cast<uint16_t*>(w.data()), n);
  return w;
}
}  // namespace

extern "C" {

int ActivateWindow(HWND w) {
  if (!IsWindow(w)) return 0;
  HWND top = w;
  while (GetWindowLongPtrW(top, GWL_STYLE) & WS_CHILD) {
    HWND p = GetParent(top);
    if (!uint32_t(p)) break;
    top = p;
  }
  // The layer keeps one input state for all threads, so no input attaching is needed; it has
  // no minimised state either, so showing the window is its restoring.
  ShowWindow(top, SW_SHOW);
  SetForegroundWindow(top);
  int rc = SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  if (top != w) ActivateChildWindow(w);
  return rc;
}

int ActivateChildWindow(HWND child) {
  HWND parent = GetParent(child);
  if (!uint32_t(parent)) parent = GetDesktopWindow();
  std::vector<HWND> others;
  EnumChildWindows(
      parent,
      [](HWND h, LPARAM l) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
        return TRUE;
      },
      LPARAM(&others));
  for (HWND h : others)
    if (h != child) SendMessageW(h, WM_NCACTIVATE, FALSE, 0);
  SendMessageW(child, WM_NCACTIVATE, TRUE, 0);
  if (GetPropW(child, u"KALO Property - Dialog") && !GetPropW(parent, u"KALO Property - Splitter Data"))
    SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  return 0;
}

int Quit(HWND owner, const char* caption, const char* question) {
  MessageBeep(MB_ICONQUESTION);
  auto c = aplText(caption), q = aplText(question);
  return MessageBoxW(owner, q.c_str(), c.c_str(), MB_ICONQUESTION | MB_YESNO) == IDYES ? 0 : 1;
}

DWORD SetMenuItemCheck(HWND w, int checked, UINT id) {
  return CheckMenuItem(GetMenu(w), id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

int GetMenuItemCheck(HWND w, UINT id) {
  UINT state = GetMenuState(GetMenu(w), id, MF_BYCOMMAND);
  return state != UINT(-1) && (state & MF_CHECKED) ? 1 : 0;
}

LRESULT ToggleMenuItemCheck(HWND w, UINT id, UINT message) {
  return SendMessageW(w, message, GetMenuItemCheck(w, id) ? 0 : 1, LPARAM(id));
}

}  // extern "C"
