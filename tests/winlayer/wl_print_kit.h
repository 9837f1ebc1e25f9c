// Presses OK in the print dialog once it is up, from a timer: the dialog runs a loop of its own.
#pragma once

#include <string>

#include "kalo/winlayer.h"

namespace kt {

inline void pressPrintOk(HWND, UINT, UINT_PTR id, DWORD) {
  HWND d = GetActiveWindow();
  char16_t title[32]{};
  if (d == HWND{} || !GetWindowTextW(d, title, 32) || std::u16string(title) != u"Print") return;
  KillTimer(HWND{}, id);
  PostMessageW(d, WM_COMMAND, IDOK, 0);
}

}  // namespace kt
