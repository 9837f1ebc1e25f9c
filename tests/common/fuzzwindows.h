// What the window fuzz drivers share: the top-level windows, so that a timer can tell the modal
// windows a step brought up from those that were there before it.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "kalo/winlayer.h"

namespace kt {

inline std::vector<HWND> topWindows() {
  std::vector<HWND> v;
  for (HWND t = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(t); t = GetWindow(t, GW_HWNDNEXT)) v.push_back(t);
  return v;
}

// The visible top-level windows not among before.
inline std::vector<HWND> freshWindows(const std::vector<HWND>& before) {
  std::vector<HWND> fresh;
  for (HWND t : topWindows())
    if (IsWindowVisible(t) && std::find(before.begin(), before.end(), t) == before.end()) fresh.push_back(t);
  return fresh;
}

}  // namespace kt
