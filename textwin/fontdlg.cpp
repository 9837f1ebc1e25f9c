// The text windows' font dialog: a hook on the layer's font chooser. The window gets a new font
// on every Apply and on OK, so Cancel after Apply keeps what was applied. The fonts the dialog
// makes for a window are its own: each replaces and deletes the one it made before.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kalo/fontdlg.h"
#include "kalo/panekit.h"

namespace kalo::tw {
namespace {

// Runs the font chooser for a text window and puts the chosen font into that window. FontDlg fills
// in the starting font and passes the window and the caller's flag to FontDlgHook, which keeps
// both as properties of the dialog from WM_INITDIALOG to WM_NCDESTROY. OK and Apply both go
// through apply, which asks the chooser for its present choice. When the caller gives a flag, a
// check box is added that fills the lists from the default font in the settings. fixedPitchFace
// stands apart from the dialog and picks the name of a fixed-pitch face.
const char* const kTargetProp = "KALO Property - Font Hook Target";
const char* const kFlagProp = "KALO Property - Use Default Font";
const char* const kInClickProp = "KALO Property - In Click";
const char* const kMadeFontProp = "KALO Property - Font Dialog Font";
const char* const kTypeProp = "KALO Property - Window Type";
constexpr int kTextWindow = 5;
constexpr int kBoxHeightDlu = 14;
constexpr int kStyleItalic = 1, kStyleBold = 2;  // the chooser's style list: Regular, Italic, Bold, Bold Italic

HWND targetOf(HWND dlg) { return HWND(uint32_t(uintptr_t(GetPropA(dlg, kTargetProp)))); }
int32_t* flagOf(HWND dlg) { return static_cast<int32_t*>(GetPropA(dlg, kFlagProp)); }

// The type may sit on the window or on its parent. A stored 0 looks the same as no property, so it
// too leads on to the parent, and 0 comes back when neither has a type.
int windowType(HWND w) {
  if (HANDLE t = GetPropA(w, kTypeProp)) return int(uintptr_t(t));
  HWND parent = GetParent(w);
  return uint32_t(parent) ? int(uintptr_t(GetPropA(parent, kTypeProp))) : 0;
}

void apply(HWND dlg) {
  HWND target = targetOf(dlg);
  LOGFONTW lf{};
  SendMessageW(dlg, WM_CHOOSEFONT_GETLOGFONT, 0, LPARAM(&lf));
  HFONT f = CreateFontIndirectW(&lf);
  if (!uint32_t(f)) return;
  // The new font goes into the window before the earlier one is deleted, so the window is not left
  // with a dead handle. When the font could not be made, the return above leaves window, property
  // and flag as they were.
  SetFontHandle(target, f);
  HFONT before = HFONT(uint32_t(uintptr_t(GetPropA(target, kMadeFontProp))));
  // This property sits on the window, not on the dialog, and WM_NCDESTROY leaves it there: the
  // next run of the dialog finds in it the font it has to delete.
  SetPropA(target, kMadeFontProp, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(f))));
  if (uint32_t(before) && before != f) DeleteObject(before);
  // The caller's flag changes here alone, after a font was applied, so a plain Cancel leaves it as
  // it was.
  if (int32_t* flag = flagOf(dlg)) *flag = IsDlgButtonChecked(dlg, kUseDefaultFontBox) == BST_CHECKED;
}

// The lists show DefaultFont; the chooser redraws its sample as for a choice of the user.
void showDefaultFont(HWND dlg) {
  if (!SettingsBlock) return;
  const LOGFONTA& d = SettingsBlock->DefaultFont;
  // The WM_COMMAND sent below runs the hook before SendMessageW returns. With this property set
  // the hook does not take the change for the user's own and leaves the box ticked.
  SetPropA(dlg, kInClickProp, reinterpret_cast<HANDLE>(1));
  std::u16string face;
  for (int i = 0; i < 31 && d.lfFaceName[i]; ++i) face.push_back(char16_t(uint8_t(d.lfFaceName[i])));
  LRESULT at = SendDlgItemMessageW(dlg, cmb1, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(face.c_str()));
  if (at >= 0) SendDlgItemMessageW(dlg, cmb1, LB_SETCURSEL, WPARAM(at), 0);
  // The two bits add up to the index in the style list: italic alone is 1, bold alone 2, both 3. A
  // weight other than exactly FW_BOLD counts as not bold.
  int style = (d.lfItalic ? kStyleItalic : 0) | (d.lfWeight == FW_BOLD ? kStyleBold : 0);
  SendDlgItemMessageW(dlg, cmb2, LB_SETCURSEL, WPARAM(style), 0);
  HDC dc = GetDC(HWND{});
  int dpi = uint32_t(dc) ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (uint32_t(dc)) ReleaseDC(HWND{}, dc);
  // Pixels to points, rounded: a height of -13 at 96 dots per inch gives (13 * 72 + 48) / 96 = 10.
  int points = (std::abs(int(d.lfHeight)) * 72 + dpi / 2) / dpi;
  // The layer's size list has no entry field: a size it lacks selects the nearest listed one.
  LRESULT n = SendDlgItemMessageW(dlg, cmb3, LB_GETCOUNT, 0, 0);
  int best = -1, bestGap = 0;
  for (int i = 0; i < int(n); ++i) {
    WCHAR text[16] = {};
    if (SendDlgItemMessageW(dlg, cmb3, LB_GETTEXTLEN, WPARAM(i), 0) >= 15) continue;
    SendDlgItemMessageW(dlg, cmb3, LB_GETTEXT, WPARAM(i), LPARAM(text));
    std::string digits;
    for (WCHAR* p = text; *p; ++p) digits.push_back(char(*p));
    int gap = std::abs(std::atoi(digits.c_str()) - points);
    // On equal gaps the earlier entry stays: for 11 points in a list with 10 before 12, 10 is
    // selected.
    if (best < 0 || gap < bestGap) best = i, bestGap = gap;
  }
  if (best >= 0) SendDlgItemMessageW(dlg, cmb3, LB_SETCURSEL, WPARAM(best), 0);
  // LB_SETCURSEL sends no LBN_SELCHANGE to the dialog, so the notification is sent by hand.
  SendMessageW(dlg, WM_COMMAND, WPARAM(cmb1 | (LBN_SELCHANGE << 16)), LPARAM(uint32_t(GetDlgItem(dlg, cmb1))));
  RemovePropA(dlg, kInClickProp);
}

// The check box goes below the chooser's controls; the dialog grows to hold it.
void addDefaultBox(HWND dlg, int32_t* flag) {
  RECT grow{0, 0, 0, kBoxHeightDlu}, box{7, 0, 160, 10};
  MapDialogRect(dlg, &grow);
  MapDialogRect(dlg, &box);
  RECT client, window;
  GetClientRect(dlg, &client);
  GetWindowRect(dlg, &window);
  // client was read before the dialog grows, so client.bottom is the top of the new strip and the
  // box is centred in it. With a dialog font 16 pixels high the strip is 28 pixels, the box 20,
  // and 4 stay free above it.
  SetWindowPos(dlg, HWND{}, 0, 0, window.right - window.left, window.bottom - window.top + grow.bottom,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  HWND b = CreateWindowExW(0, u"Button", u"&Use default font", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
                           box.left, client.bottom + (grow.bottom - box.bottom) / 2, box.right - box.left, box.bottom,
                           dlg, uintptr_t(kUseDefaultFontBox), nullptr, nullptr);
  SendMessageW(b, WM_SETFONT, WPARAM(SendMessageW(dlg, WM_GETFONT, 0, 0)), FALSE);
  CheckDlgButton(dlg, kUseDefaultFontBox, *flag ? BST_CHECKED : BST_UNCHECKED);
  SetPropA(dlg, kFlagProp, flag);
}

void showBoxHelp(HWND dlg, const HELPINFO* info) {
  if (!info || info->iCtrlId != kUseDefaultFontBox) return;
  RECT r;
  GetWindowRect(GetDlgItem(dlg, kUseDefaultFontBox), &r);
  CreateWindowExA(WS_EX_TOOLWINDOW, "KALO Context Help Class", "", WS_POPUP | WS_VISIBLE, r.left, r.bottom, 0, 0, dlg,
                  0, CodeDllInstance, const_cast<char*>(kUseDefaultFontHelp));
}

// Returning 0 ends the enumeration, and EnumFontFamiliesExW hands back the last value returned
// here. A result of 0 therefore tells fixedPitchFace that a face was found; `out` needs room for
// 32 characters.
int firstFixed(const LOGFONTW* lf, const TEXTMETRICW*, DWORD, LPARAM out) {
  if ((lf->lfPitchAndFamily & 3) != FIXED_PITCH) return 1;
  std::memcpy(reinterpret_cast<WCHAR*>(out), lf->lfFaceName, sizeof lf->lfFaceName);
  return 0;
}

bool installed(const WCHAR* face) {
  LOGFONTW want{};
  for (int i = 0; i < 31 && face[i]; ++i) want.lfFaceName[i] = face[i];
  want.lfCharSet = DEFAULT_CHARSET;
  return EnumFontFamiliesExW(
             HDC{}, &want, [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM) { return 0; }, 0, 0) == 0;
}

}  // namespace

// Tries the wanted face, then DejaVu Sans Mono, then the first fixed-pitch face found, then the
// name monospace. The wanted face is tested for being installed, not for its pitch. faceOut must
// hold 32 characters, as all of them are written.
void fixedPitchFace(const WCHAR* face, WCHAR* faceOut) {
  WCHAR chosen[32] = {};
  if (installed(face)) {
    for (int i = 0; i < 31 && face[i]; ++i) chosen[i] = face[i];
  } else if (installed(u"DejaVu Sans Mono")) {
    std::u16string d = u"DejaVu Sans Mono";
    std::copy(d.begin(), d.end(), chosen);
  } else if (EnumFontFamiliesExW(HDC{}, nullptr, firstFixed, LPARAM(chosen), 0) != 0) {
    std::u16string d = u"monospace";
    std::copy(d.begin(), d.end(), chosen);
  }
  std::memcpy(faceOut, chosen, sizeof chosen);
}

}  // namespace kalo::tw

using namespace kalo::tw;

extern "C" UINT_PTR FontDlgHook(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: {
      const auto* cf = reinterpret_cast<const CHOOSEFONTW*>(lp);
      SetPropA(dlg, kTargetProp, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(cf->hwndOwner))));
      for (int id : {kScriptLabel, kScriptList})
        if (HWND c = GetDlgItem(dlg, id); uint32_t(c)) ShowWindow(c, SW_HIDE);
      // Without a flag there is no box: flagOf then gives null, apply writes no flag and the list
      // changes below untick nothing.
      if (auto* flag = reinterpret_cast<int32_t*>(cf->lCustData)) addDefaultBox(dlg, flag);
      return 0;  // the chooser goes on with its own initialisation
    }
    case WM_COMMAND: {
      int id = LOWORD(wp), code = HIWORD(wp);
      if (id == IDOK) {
        apply(dlg);
        return 0;  // the chooser then closes as for OK
      }
      if (id == psh3) {
        apply(dlg);
        return TRUE;
      }
      if (id == kUseDefaultFontBox && code == BN_CLICKED) {
        if (IsDlgButtonChecked(dlg, kUseDefaultFontBox) == BST_CHECKED) showDefaultFont(dlg);
        return TRUE;
      }
      bool list = id >= cmb1 && id <= kScriptList;
      if (list && (code == LBN_SELCHANGE || code == CBN_EDITCHANGE) && !GetPropA(dlg, kInClickProp) && flagOf(dlg))
        CheckDlgButton(dlg, kUseDefaultFontBox, BST_UNCHECKED);
      return 0;
    }
    case WM_HELP: showBoxHelp(dlg, reinterpret_cast<const HELPINFO*>(lp)); return TRUE;
    case WM_NCDESTROY:
      RemovePropA(dlg, kTargetProp);
      RemovePropA(dlg, kFlagProp);
      RemovePropA(dlg, kInClickProp);
      return 0;
  }
  return 0;
}

// Returns 0 when the chooser ends with OK and 1 otherwise, also when the user had pressed Apply
// before Cancel.
extern "C" int FontDlg(HWND w, int32_t* useDefault) {
  LOGFONTW lf{};
  HFONT current = GetFontHandle(w);
  if (!uint32_t(current) || !GetObjectW(toObj(current), sizeof lf, &lf)) {
    lf = LOGFONTW{};
    if (SettingsBlock) {
      const LOGFONTA& d = SettingsBlock->DefaultFont;
      // The fields before the face name have the same layout in both structures and go over in one
      // copy; the name is widened character by character.
      std::memcpy(&lf, &d, offsetof(LOGFONTA, lfFaceName));
      for (int i = 0; i < 31 && d.lfFaceName[i]; ++i) lf.lfFaceName[i] = char16_t(uint8_t(d.lfFaceName[i]));
    }
  }
  CHOOSEFONTW cf{};
  cf.lStructSize = sizeof cf;
  cf.hwndOwner = w;
  cf.lpLogFont = &lf;
  cf.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_ENABLEHOOK | CF_APPLY | CF_NOVERTFONTS | CF_FORCEFONTEXIST;
  if (windowType(w) == kTextWindow) cf.Flags |= CF_FIXEDPITCHONLY | CF_EFFECTS;
  cf.lpfnHook = FontDlgHook;
  cf.lCustData = LPARAM(useDefault);
  return ChooseFontW(&cf) ? 0 : 1;
}
