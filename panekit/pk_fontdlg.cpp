// The default-font dialog: the font chooser run on DefaultFont with an Apply button. One such
// dialog is open at a time (its window is in the shared DefaultFontDlg); a font taken by OK or
// Apply becomes DefaultFont, is saved as an option and announced to every top-level window.
#include <cstddef>
#include <cstring>
#include <vector>

#include "kalo/panekit.h"

namespace {

LOGFONTW wideFont(const LOGFONTA& a) {
  LOGFONTW w{};
  std::memcpy(&w, &a, offsetof(LOGFONTA, lfFaceName));
  for (int i = 0; i < 31 && a.lfFaceName[i]; ++i) w.lfFaceName[i] = char16_t(uint8_t(a.lfFaceName[i]));
  return w;
}

LOGFONTA narrowFont(const LOGFONTW& w) {
  LOGFONTA a{};
  std::memcpy(&a, &w, offsetof(LOGFONTA, lfFaceName));
  for (int i = 0; i < 31 && w.lfFaceName[i]; ++i)
    a.lfFaceName[i] = w.lfFaceName[i] < 0x80 ? char(w.lfFaceName[i]) : '?';
  return a;
}

void takeFont(HWND dlg) {
  LOGFONTW lf{};
  SendMessageW(dlg, WM_CHOOSEFONT_GETLOGFONT, 0, LPARAM(&lf));
  LOGFONTA a = narrowFont(lf);
  SettingsBlock->DefaultFont = a;
  SaveOption("Font Settings", nullptr, "Default Proportional Font", &a, sizeof a);
  // Collected first: a window may go away while the message is posted to the others.
  std::vector<HWND> tops;
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(w); w = GetWindow(w, GW_HWNDNEXT)) tops.push_back(w);
  for (HWND w : tops) PostMessageW(w, SettingsBlock->WM_DEFAULTFONTCHANGE, 0, 0);
}

UINT_PTR defaultFontHook(HWND dlg, UINT m, WPARAM wp, LPARAM) {
  switch (m) {
    case WM_INITDIALOG:
      SetWindowTextW(dlg, u"Default Font");
      SetSharedWindow(&SettingsBlock->DefaultFontDlg, dlg);
      return TRUE;
    case WM_DESTROY:
      if (SettingsBlock->DefaultFontDlg == uint32_t(dlg)) SetSharedWindow(&SettingsBlock->DefaultFontDlg, HWND{});
      return 0;
    case WM_COMMAND:
      if (LOWORD(wp) == psh3) {
        takeFont(dlg);
        return TRUE;
      }
      if (LOWORD(wp) == IDOK) takeFont(dlg);  // then the chooser closes as for OK
      return 0;
  }
  return 0;
}

}  // namespace

extern "C" {

int DefFontDlg() {
  if (!SettingsBlock) return 1;
  if (HWND open = HWND(SettingsBlock->DefaultFontDlg); uint32_t(open) && IsWindow(open)) {
    ActivateWindow(open);
    return 0;
  }
  LOGFONTW lf = wideFont(SettingsBlock->DefaultFont);
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof cf;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_NOVERTFONTS | CF_FORCEFONTEXIST | CF_INITTOLOGFONTSTRUCT | CF_APPLY | CF_ENABLEHOOK;
  cf.lpfnHook = defaultFontHook;
  return ChooseFontW(&cf) ? 0 : 1;
}

}  // extern "C"
