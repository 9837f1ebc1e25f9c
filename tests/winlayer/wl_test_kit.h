// What the window layer's tests share: the fonts pinned to the DejaVu faces (set before
// fontconfig starts), the backend chosen, and a pump that handles every pending message.
#pragma once
#include <cstdlib>

#include "kalo/winlayer.h"

inline bool pinFonts() {
  setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1);
  return true;
}

inline const bool kFontsPinned = pinFonts();

inline void pumpAll() {
  MSG m;
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

struct HeadlessBackend {
  HeadlessBackend() { kalo::wl::init(kalo::wl::Backend::headless); }
};
inline const HeadlessBackend kHeadless;
