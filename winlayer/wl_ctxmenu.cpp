// Where WM_CONTEXTMENU comes from: DefWindowProc turns a right-button release (client or frame),
// Shift+F10 and the Applications key into WM_CONTEXTMENU (wParam the window, lParam the screen
// point, or -1 from the keyboard), and passes one it does not handle on to the parent, so the
// nearest window that wants the menu shows it.
#include "wl_internal.h"

namespace kalo::wl {

constexpr UINT kVkApps = 0x5D;

bool contextMenuDefProc(HWND h, UINT m, WPARAM wp, LPARAM lp, LRESULT& r) {
  switch (m) {
    case WM_RBUTTONUP: {
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      ClientToScreen(h, &p);
      SendMessageW(h, WM_CONTEXTMENU, WPARAM(uint32_t(h)), MAKELPARAM(p.x, p.y));
      r = 0;
      return true;
    }
    case WM_NCRBUTTONUP:
      SendMessageW(h, WM_CONTEXTMENU, WPARAM(uint32_t(h)), lp);  // already a screen point
      r = 0;
      return true;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (wp == kVkApps || (wp == VK_F10 && GetKeyState(VK_SHIFT) < 0)) {
        SendMessageW(h, WM_CONTEXTMENU, WPARAM(uint32_t(h)), -1);
        r = 0;
        return true;
      }
      return false;
    case WM_SYSKEYDOWN:
      if (wp == VK_F10 && GetKeyState(VK_SHIFT) < 0) {  // the menu comes with the release, not the bar
        r = 0;
        return true;
      }
      return false;
    case WM_CONTEXTMENU: {
      HWND p = (GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : HWND{};
      r = uint32_t(p) ? SendMessageW(p, WM_CONTEXTMENU, wp, lp) : 0;
      return true;
    }
  }
  return false;
}

}  // namespace kalo::wl
