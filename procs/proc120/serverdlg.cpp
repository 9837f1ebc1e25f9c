// The server dialog: the session manager's small window, minimised while the program serves and
// hidden while a session window shows, so that a program with no session can still be closed by
// its user. Closing it clears WinServer's running flag; there is at most one per process.
#include <kalo/winlayer.h>

#include "sessdebug.h"

namespace proc120 {

namespace {
int* g_running = nullptr;
HWND g_dialog{};

void closeServer(HWND dlg) {
  if (g_running) *g_running = 0;
  DestroyWindow(dlg);
}
}  // namespace

INT_PTR ServerDialogProc(HWND dlg, UINT m, WPARAM wp, LPARAM) {
  switch (m) {
    case WM_INITDIALOG: SetPropA(dlg, kPropDialog, reinterpret_cast<HANDLE>(uintptr_t(1))); return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) != IDCANCEL) return FALSE;
      closeServer(dlg);
      return TRUE;
    case WM_CLOSE: closeServer(dlg); return TRUE;
    case WM_DESTROY:
      RemovePropA(dlg, kPropDialog);
      if (dlg == g_dialog) g_dialog = HWND{}, g_running = nullptr;
      return FALSE;
    default: return FALSE;
  }
}

HWND CreateServerDialog(int* running) {
  if (uint32_t(g_dialog) && IsWindow(g_dialog)) return g_dialog;
  g_running = running;
  g_dialog = CreateDialogParamW(ResourceDllInstance, reinterpret_cast<LPCWSTR>(uintptr_t(kServerDialogTemplate)),
                                HWND{}, ServerDialogProc, 0);
  if (!uint32_t(g_dialog)) g_running = nullptr;
  return g_dialog;
}

HWND ServerDialog() { return uint32_t(g_dialog) && IsWindow(g_dialog) ? g_dialog : HWND{}; }

}  // namespace proc120
