// Help for menu commands and dialogs, and the product logo box. Help is always two calls on one
// file, the topic and then the contents, so the contents pane follows the topic.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kalo/panekit.h"
#include "kalo/wl_resource.h"

namespace {

constexpr UINT kHelpContext = 0x000F, kHelpContents = 0x0001;
constexpr int kLogoPicture = 123;
constexpr UINT_PTR kCloseTimer = 1;

// The result is that of the contents call; whether the topic was found is not reported.
int showTopic(HWND w, const char* file, uintptr_t context) {
  AplHtmlHelp(w, file, kHelpContext, context);
  return AplHtmlHelp(w, file, kHelpContents, 0);
}

// The logo bitmap stretched to the control's size.
HBITMAP sizedLogo(HWND control) {
  // The caller owns the bitmap returned and must delete it, whether it is the stretched copy or
  // the logo at its own size. A logo that can't be loaded gives a null handle.
  HBITMAP logo = LoadBitmapW(ResourceDllInstance, MAKEINTRESOURCEW(1012));
  if (!uint32_t(logo)) return logo;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  HDC screen = GetDC(control);
  // Without a buffer for bits, GetDIBits only fills in the header, which is how the logo's size is
  // learned. The height can be negative for top-down rows, hence the abs.
  int known = GetDIBits(screen, logo, 0, 0, nullptr, &info, DIB_RGB_COLORS);
  int cx = info.bmiHeader.biWidth, cy = std::abs(info.bmiHeader.biHeight);
  RECT rc;
  GetClientRect(control, &rc);
  if (!known || cx <= 0 || cy <= 0 || rc.right <= 0 || rc.bottom <= 0) {
    ReleaseDC(control, screen);
    return logo;
  }
  HBITMAP sized = CreateCompatibleBitmap(screen, rc.right, rc.bottom);
  HDC from = CreateCompatibleDC(screen), to = CreateCompatibleDC(screen);
  HBITMAP oldFrom = SelectObject(from, logo), oldTo = SelectObject(to, sized);
  SetStretchBltMode(to, HALFTONE);
  StretchBlt(to, 0, 0, rc.right, rc.bottom, from, 0, 0, cx, cy, SRCCOPY);
  // Both bitmaps are taken out of their contexts first, since a bitmap that is still selected
  // can't be deleted and the sized one is handed to the caller.
  SelectObject(from, oldFrom);
  SelectObject(to, oldTo);
  DeleteDC(from);
  DeleteDC(to);
  ReleaseDC(control, screen);
  DeleteObject(logo);
  return sized;
}

}  // namespace

extern "C" {

int ShowMenuHelp(HWND w, int tableId, const char* file, const HELPINFO* request) {
  size_t bytes = 0;
  const unsigned char* table =
      kalo::wl::resourceBytes(ResourceDllInstance, RT_RCDATA, uintptr_t(uint16_t(tableId)), &bytes);
  if (!table || !request) return 0;
  // The table is a run of 4-byte entries, a command and its help context as 16-bit words, ended by
  // command 0 or by the resource's end. The bytes 05 00 2A 00 map command 5 to context 42.
  for (size_t at = 0; at + 4 <= bytes; at += 4) {
    uint16_t command, context;
    std::memcpy(&command, table + at, 2);
    std::memcpy(&context, table + at + 2, 2);
    if (command == 0) break;
    if (command == uint16_t(request->iCtrlId)) return showTopic(w, file, context);
  }
  return 0;
}

int ShowDialogHelp(HWND dlg, uintptr_t context) {
  bool child = GetWindowLongPtrW(dlg, GWL_STYLE) & WS_CHILD;
  // A child dialog climbs through parents, any other through owners. The choice is made once from
  // the dialog's own style and holds for the whole climb, which starts above the dialog itself.
  auto up = [child](HWND w) { return child ? GetParent(w) : GetWindow(w, GW_OWNER); };
  for (HWND w = up(dlg); uint32_t(w); w = up(w)) {
    if (const char* file = static_cast<const char*>(GetPropA(w, "KALO Property - Help Library"))) {
      showTopic(w, file, context);
      return 1;
    }
  }
  MessageBoxA(dlg, "The dialog's owner window can not be located.  No help panel will be shown.", "KALO Error Message",
              MB_OK | MB_ICONERROR);
  return 1;
}

INT_PTR LogoDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: {
      HWND picture = GetDlgItem(dlg, kLogoPicture);
      // The low five bits are the static control's type. It must be the bitmap type before
      // STM_SETIMAGE can give it the logo.
      SetWindowLongPtrW(picture, GWL_STYLE, (GetWindowLongPtrW(picture, GWL_STYLE) & ~LONG_PTR(0x1F)) | SS_BITMAP);
      if (HBITMAP logo = sizedLogo(picture); uint32_t(logo))
        SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, LPARAM(uint32_t(logo)));
      if (HICON icon = LoadIconW(ResourceDllInstance, MAKEINTRESOURCEW(1027))) {
        SendMessageW(dlg, WM_SETICON, ICON_BIG, LPARAM(icon));
        SendMessageW(dlg, WM_SETICON, ICON_SMALL, LPARAM(icon));
      }
      if (lp) SetTimer(dlg, kCloseTimer, 3000, nullptr);
      return TRUE;
    }
    case WM_TIMER:
      // The timer closes the box by the same path as the Cancel button, so there is one place that
      // ends the dialog.
      if (wp == kCloseTimer) SendMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(dlg, 0);
      return TRUE;
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC: return INT_PTR(uint32_t(GetStockObject(WHITE_BRUSH)));
    case WM_DESTROY: {
      KillTimer(dlg, kCloseTimer);
      // The control does not free a bitmap it was given, so the one set at the start is fetched
      // back and deleted here.
      auto logo = HBITMAP(uint32_t(SendMessageW(GetDlgItem(dlg, kLogoPicture), STM_GETIMAGE, IMAGE_BITMAP, 0)));
      if (uint32_t(logo)) DeleteObject(logo);
      return FALSE;
    }
  }
  return FALSE;
}

int ProductInfo(HWND parent, int closeAfter3s) {
  // The flag travels as the dialog's parameter, and WM_INITDIALOG starts the timer when it is not
  // zero.
  DialogBoxParamA(ResourceDllInstance, reinterpret_cast<LPCSTR>(uintptr_t(1041)), parent, LogoDlgProc,
                  LPARAM(closeAfter3s));
  return 0;
}

}  // extern "C"
