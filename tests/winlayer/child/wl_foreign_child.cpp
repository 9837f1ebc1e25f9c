// The host process of the cross-process hosting test: a borderless grey top-level window at
// (60, 60) holding a white pane (identifier 77) at (40, 30). It tells the test's window about
// both with a send (kHostHello: wParam the top-level, lParam the pane), then answers until closed:
//   kHostGrow (sent to the pane)  sizes the pane's item 32776 to wParam × lParam; answers that
//                                 item's handle, or 0 when the pane has no such item.
#include <cstdlib>

#include "kalo/winlayer.h"
#include "wl_foreign_ids.h"

namespace {

LRESULT paneProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == kHostGrow) {
    HWND item = GetDlgItem(w, 32776);
    if (!uint32_t(item) || !SetWindowPos(item, HWND{}, 0, 0, int(wp), int(lp), SWP_NOZORDER)) return 0;
    return LRESULT(uint32_t(item));
  }
  return DefWindowProcW(w, m, wp, lp);
}

LRESULT topProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !kalo::wl::init(kalo::wl::Backend::x11)) return 2;
  HWND test = HWND(uint32_t(std::strtoul(argv[1], nullptr, 10)));
  WNDCLASSEXW top{};
  top.cbSize = sizeof top;
  top.lpfnWndProc = topProc;
  top.hbrBackground = CreateSolidBrush(RGB(128, 128, 128));
  top.lpszClassName = u"KaloForeignHostTop";
  WNDCLASSEXW pane = top;
  pane.lpfnWndProc = paneProc;
  pane.hbrBackground = CreateSolidBrush(RGB(255, 255, 255));
  pane.lpszClassName = u"KaloForeignHostPane";
  if (!RegisterClassExW(&top) || !RegisterClassExW(&pane)) return 3;
  HWND t = CreateWindowExW(0, u"KaloForeignHostTop", u"Host", WS_POPUP | WS_VISIBLE, 60, 60, 320, 240, HWND{}, 0,
                           nullptr, nullptr);
  HWND p =
      CreateWindowExW(0, u"KaloForeignHostPane", u"", WS_CHILD | WS_VISIBLE, 40, 30, 200, 150, t, 77, nullptr, nullptr);
  if (!uint32_t(t) || !uint32_t(p)) return 4;
  if (!SendMessageW(test, kHostHello, WPARAM(uint32_t(t)), LPARAM(uint32_t(p)))) return 5;
  MSG msg;
  while (GetMessageW(&msg, HWND{}, 0, 0)) DispatchMessageW(&msg);
  return 0;
}
