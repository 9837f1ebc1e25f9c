// A second process for the cross-process message tests: it makes one top-level window, tells the
// test's window about it with a send (wParam its view of the test's process id, lParam the new
// window), and answers messages until it is closed:
//   kAdd (sent)       answers wParam + lParam
//   kEcho (posted)    sends kEchoed with the same wParam back to the test's window
//   kCross (posted)   sends kCrossed to the test's window while the test may be sending to us
//   kDie (sent)       ends the process without answering
//   kSlow (sent)      sleeps wParam milliseconds, then answers 1
//   the registered "Kalo Remote Test Broadcast" posts kHeard (lParam: this window) to the test
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kalo/winlayer.h"
#include "wl_remote_ids.h"

namespace {

HWND parent{};
UINT broadcastMsg = 0;

LRESULT proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case kAdd: return LRESULT(wp) + lp;
    case kEcho: SendMessageW(parent, kEchoed, wp, 0); return 0;
    case kCross: SendMessageW(parent, kCrossed, wp, 0); return 0;
    case kDie: _exit(3);
    case kSlow: usleep(useconds_t(wp) * 1000); return 1;
    case WM_DESTROY: PostQuitMessage(0); return 0;
  }
  if (m == broadcastMsg && broadcastMsg) {
    PostMessageW(parent, kHeard, wp, LPARAM(uint32_t(w)));
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  kalo::wl::init(kalo::wl::Backend::headless);
  parent = HWND(uint32_t(std::strtoul(argv[1], nullptr, 10)));
  broadcastMsg = RegisterWindowMessageW(kBroadcastName);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = u"KaloRemoteChild";
  RegisterClassExW(&wc);
  HWND w = CreateWindowExW(0, u"KaloRemoteChild", u"", WS_OVERLAPPED, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  if (!uint32_t(w)) return 4;
  DWORD pid = 0;
  GetWindowThreadProcessId(parent, &pid);
  if (!SendMessageW(parent, kHello, pid, LPARAM(uint32_t(w)))) return 5;
  MSG msg;
  while (GetMessageW(&msg, HWND{}, 0, 0)) DispatchMessageW(&msg);
  return 0;
}
