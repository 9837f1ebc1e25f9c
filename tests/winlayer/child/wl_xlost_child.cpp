// A layer program on the X display it is given: a visible window whose procedure destroys
// nothing of its own, a second thread that waits in the layer too, and the main thread in
// GetMessage. It says "ready" once the window is up; it should end by itself, with status 1,
// as soon as the server goes away.
#include <cstdio>
#include <thread>

#include "kalo/winlayer.h"

int main() {
  if (!kalo::wl::init(kalo::wl::Backend::x11)) return 2;
  WNDCLASSEXW wc{
      sizeof wc,     0,      DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
      u"Lost Frame", nullptr};
  if (!RegisterClassExW(&wc)) return 3;
  HWND w = CreateWindowExW(0, u"Lost Frame", u"Lost", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100, HWND{}, 0,
                           nullptr, nullptr);
  if (!IsWindow(w)) return 4;
  std::thread other([] {
    for (;;) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  });
  other.detach();
  kalo::wl::flush();
  std::puts("ready");
  std::fflush(stdout);
  MSG m;
  while (GetMessageW(&m, HWND{}, 0, 0)) DispatchMessageW(&m);
  return 0;
}
