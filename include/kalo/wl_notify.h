// Icons in the desktop's notification area, Win32-shaped: an icon is known by its window and
// number; mouse events on it come back as the callback message (wparam the number, lparam the
// mouse message). On X11 the area is the freedesktop system tray; where there is none (or no
// display), an icon is still kept and answered for, and shows nothing, as a hidden tray would.
#pragma once
#include "kalo/winlayer.h"

enum : DWORD { NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2 };
enum : UINT { NIF_MESSAGE = 0x1, NIF_ICON = 0x2, NIF_TIP = 0x4 };

struct NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
};

BOOL Shell_NotifyIconW(DWORD message, const NOTIFYICONDATAW* data);

namespace kalo::wl {
// The X window showing the icon, 0 when it shows nowhere (for tests).
unsigned long notifyIconWindow(HWND w, UINT id);
}  // namespace kalo::wl
