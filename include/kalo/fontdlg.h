// The text windows' font dialog (FontDlg in libtextwin.so): the layer's font chooser with a hook
// that gives the window each font applied (OK or Apply) at once, fixed-pitch faces only for the
// character-cell window, and, when the caller passes its use-default flag, a check box that ties
// the window to the process-wide DefaultFont.
#pragma once
#include <cstdint>

#include "kalo/winlayer.h"

extern "C" {
// 0 when the user confirmed, 1 when cancelled; the font was applied already either way.
int FontDlg(HWND w, int32_t* useDefault);
UINT_PTR FontDlgHook(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
}

namespace kalo::tw {
// The face to use for a fixed-pitch face asked for by name: the name itself when installed, else
// DejaVu Sans Mono (it draws the APL symbols), else the first monospaced family fontconfig lists.
// faceOut holds 32 units.
void fixedPitchFace(const WCHAR* face, WCHAR* faceOut);
enum : int {
  kUseDefaultFontBox = 4097,
  kScriptLabel = 1091,
  kScriptList = 1139,
};
inline constexpr const char* kUseDefaultFontHelp =
    "Check the Use default font option to use the font selected in the Default Font... system option.\n\nThe Use "
    "default font option is turned off if you change the font in this dialog or by holding down Ctrl and using the "
    "mouse wheel or the numeric keypad + and - keys in the data window.";
}  // namespace kalo::tw
