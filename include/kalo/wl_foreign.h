// Windows shown across processes: a window of this process may be the child of a window of
// another process of the same user (SetParent with that window's handle). What is known of a
// window of another process is asked of that process each time, never read from a handle.
#pragma once
#include "kalo/winlayer.h"

namespace kalo::wl {

// A window as its own process sees it.
struct WindowFacts {
  HWND window{};  // the window asked about (a dialog item when one was named)
  HWND root{};    // its top-level window
  SIZE client{};  // its client area
  DWORD style = 0, exStyle = 0;
  bool unicode = false;
  HWND hosted{};  // its child with the identifier 32776, wherever that window lives
};

// Facts of a live window of this user, local or another process's; item non-zero names the
// window's dialog item by identifier instead. False when there is no such window.
bool describeWindow(HWND w, int item, WindowFacts* out);
// Adds extended style bits to a window of this user, local or another process's.
bool addExStyle(HWND w, DWORD bits);
// The X window of a window of this process shown in another process's window, else 0 (for tests).
unsigned long hostedNative(HWND w);

}  // namespace kalo::wl
