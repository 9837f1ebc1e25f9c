// Colours of windows: the control colour calls by control kind, the colour properties that keep a
// window's colours, and the colour dialog of the GUI programs (the colour chooser with a hook that
// edits a table of kinds of data). The 16 custom colours live in a section that every process of
// the user maps, so every open dialog shows one set; a change is announced by broadcast.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kalo/cdr.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"
#include "kalo/wl_resource.h"
#include "plat_kobj.h"

namespace {

constexpr const char* kStateProp = "KALO Property - Dialog Data";
constexpr const char* kIndexProp = "KALO Property - Custom color index";
constexpr const char* kSampleSubclass = "KALO Property - Subclass Custom Color";
constexpr const char* kWindowTypeProp = "KALO Property - Window Type";
constexpr int kCombo = 600, kSample = 601, kApply = 603, kDefault = 604, kPrintBox = 31415, kReverseBox = 31416;
constexpr UINT kColoursChangedToFrame = 2031, kUpdateLater = WM_APP + 0x31;

// The section is mapped once per process and stays mapped: dialogs of every thread read it.
COLORREF* customColours() {
  static COLORREF* colours = [] {
    plat::SharedMap map;
    bool created = false;
    if (plat::shm_create(plat::kobj_path("s", "PANEKIT CUSTOM COLORS"), 16 * sizeof(COLORREF), map, &created) == 0)
      return static_cast<COLORREF*>(map.addr);
    static COLORREF own[16];  // a private set when no section can be made
    return own;
  }();
  return colours;
}

struct Args {
  ColorEntry* table;
  const ColorEntry* defaults;
  int* printFlag;
  int inherited;
  const void* windowList;
};

int frameType(HWND target) { return int(reinterpret_cast<intptr_t>(GetPropA(GetParent(target), kWindowTypeProp))); }

ColorDlgState* stateOf(HWND dlg) { return static_cast<ColorDlgState*>(GetPropA(dlg, kStateProp)); }

int entryCount(const ColorEntry* t) {
  int n = 0;
  while (t && t[n].name) ++n;
  return n;
}

void setBrushes(ColorDlgState* s) {
  if (uint32_t(s->backBrush)) DeleteObject(s->backBrush);
  if (uint32_t(s->textBrush)) DeleteObject(s->textBrush);
  s->backBrush = CreateSolidBrush(s->backColor);
  s->textBrush = CreateSolidBrush(s->textColor);
}

// The six colour fields are closed to the background entry of an inherited background, except
// on a frame of type 7 (which owns its background).
bool fieldsOpen(const ColorDlgState* s) { return frameType(s->target) == 7 || !s->inherited || s->selected != 0; }

void selectEntry(HWND dlg, ColorDlgState* s, int k) {
  s->selected = k;
  ColorEntry* w = s->working;
  COLORREF chooser;
  if (k > 0) {
    CheckDlgButton(dlg, kReverseBox, w[k].reverse ? BST_CHECKED : BST_UNCHECKED);
    EnableWindow(GetDlgItem(dlg, kReverseBox), TRUE);
    s->textColor = w[k].color;
    s->backColor = w[0].color;
    chooser = w[k].color;
  } else {
    CheckDlgButton(dlg, kReverseBox, BST_UNCHECKED);
    EnableWindow(GetDlgItem(dlg, kReverseBox), FALSE);
    s->backColor = w[0].color;
    s->textColor = w[1].name ? w[1].color : w[0].color;
    chooser = w[0].color;
  }
  SendMessageW(dlg, RegisterWindowMessageW(SETRGBSTRINGW), 0, LPARAM(chooser));
  SetDlgItemTextA(dlg, kSample, w[k].sample ? w[k].sample : "");
  for (int id = COLOR_HUE; id <= COLOR_BLUE; ++id) EnableWindow(GetDlgItem(dlg, id), fieldsOpen(s));
  UpdateColorSample(s, dlg);
}

// The HTML Help text popup of the dialog's own controls, left of and below the mouse.
void showControlHelp(HWND dlg, const HELPINFO* info) {
  const char16_t* text = nullptr;
  switch (info->iCtrlId) {
    case kCombo:
      text = u"Lists the types of data the window may contain.  Select the one whose color you want to set.";
      break;
    case kSample:
      text = u"Shows a sample of how the selected type of data will appear with the specified color settings.";
      break;
    case kApply: text = u"Applies any changes you have made."; break;
    case kDefault: text = u"Resets the color settings to the defaults."; break;
    case kPrintBox: text = u"Check to print using colors."; break;
    case kReverseBox: text = u"Check to display the type of data in reverse video."; break;
    default: return;
  }
  CreateWindowExW(WS_EX_TOOLWINDOW, u"KALO Context Help Unicode Class", u"", WS_POPUP | WS_VISIBLE,
                  info->MousePos.x - 50, info->MousePos.y + 25, 0, 0, dlg, 0, CodeDllInstance,
                  const_cast<char16_t*>(text));
}

void apply(HWND dlg, ColorDlgState* s) {
  int n = entryCount(s->table);
  if (!s->windowList) {
    if (s->printFlag) *s->printFlag = IsDlgButtonChecked(dlg, kPrintBox) == BST_CHECKED;
    std::memcpy(s->table, s->working, size_t(n) * sizeof(ColorEntry));
    int type = frameType(s->target);
    if (type == 4) SendMessageW(s->target, kColoursChangedToFrame, 0, 0);
    else if (type == 7) SendMessageW(GetParent(s->target), kColoursChangedToFrame, 0, 0);
    InvalidateRect(s->target, nullptr, TRUE);
    return;
  }
  // A window list colours the target and each listed window; the caller's table stays.
  auto paint = [&](HWND w) {
    SetBackColorProperty(s->working[0].color, w);
    if (n > 1) SetTextColorProperty(w, s->working[1].color);
  };
  paint(s->target);
  const auto* list = static_cast<const CdrHeader*>(s->windowList);
  if (list->type != CDR_NESTED) return;
  const auto* offsets = reinterpret_cast<const uint32_t*>(CdrDataC(list));
  for (uint32_t i = 1; i < list->count; ++i) {
    int32_t h = 0;
    if (IntegerFromScalar(reinterpret_cast<const uint8_t*>(list) + offsets[i], &h) == 0 && IsWindow(HWND(uint32_t(h))))
      paint(HWND(uint32_t(h)));
  }
}

void resetToDefaults(HWND dlg, ColorDlgState* s) {
  int n = entryCount(s->table);
  int from = frameType(s->target) != 7 && s->inherited ? 1 : 0;
  for (int k = from; k < n && s->defaults && s->defaults[k].name; ++k) s->working[k] = s->defaults[k];
  selectEntry(dlg, s, s->selected);
}

INT_PTR initDialog(HWND dlg, const CHOOSECOLORW* cc) {
  const auto* a = reinterpret_cast<const Args*>(cc->lCustData);
  RemovePropA(dlg, kIndexProp);
  AplSubclassWindow(GetDlgItem(dlg, COLOR_CUSTOM1), kSampleSubclass, ColorSampleProc);
  RegisterWindowMessageW(SETRGBSTRINGW);
  RegisterWindowMessageW(u"KALO Custom Colors Changed");
  ShowWindow(GetDlgItem(dlg, COLOR_MIX), SW_HIDE);
  int n = entryCount(a->table);
  auto* s = static_cast<ColorDlgState*>(calloc(1, sizeof(ColorDlgState)));
  auto* working = static_cast<ColorEntry*>(calloc(size_t(n) + 1, sizeof(ColorEntry)));
  if (!s || !working || n == 0) {  // the chooser alone
    free(s);
    free(working);
    return TRUE;
  }
  std::memcpy(working, a->table, size_t(n) * sizeof(ColorEntry));
  *s = ColorDlgState{a->defaults, a->table,     working,       a->printFlag,  0,      0, HBRUSH{}, HBRUSH{},
                     0,           a->inherited, cc->hwndOwner, a->windowList, HFONT{}};
  SetPropA(dlg, kStateProp, s);
  if (a->inherited) SetWindowTextA(dlg, "Color - Background inherited");
  if (frameType(s->target) == 4) ShowWindow(GetDlgItem(dlg, kReverseBox), SW_HIDE);
  if (a->windowList) ShowWindow(GetDlgItem(dlg, kPrintBox), SW_HIDE);
  CheckDlgButton(dlg, kPrintBox, a->printFlag && *a->printFlag ? BST_CHECKED : BST_UNCHECKED);
  // The sample shows the target's own font at 10 points.
  LOGFONTA lf{};
  if (BuildLogFont(s->target, HDC{}, &lf) == 0) {
    HDC dc = GetDC(dlg);
    LOGFONTW wide{};
    std::memcpy(&wide, &lf, offsetof(LOGFONTA, lfFaceName));
    for (int i = 0; i < 31 && lf.lfFaceName[i]; ++i) wide.lfFaceName[i] = char16_t(uint8_t(lf.lfFaceName[i]));
    wide.lfHeight = -(10 * GetDeviceCaps(dc, LOGPIXELSY) + 36) / 72;
    ReleaseDC(dlg, dc);
    s->sampleFont = CreateFontIndirectW(&wide);
    SendMessageW(GetDlgItem(dlg, kSample), WM_SETFONT, WPARAM(uint32_t(s->sampleFont)), FALSE);
  }
  HWND combo = GetDlgItem(dlg, kCombo);
  for (int k = 0; k < n; ++k) SendMessageA(combo, CB_ADDSTRING, 0, LPARAM(working[k].name));
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  selectEntry(dlg, s, 0);
  return TRUE;
}

void destroyDialog(HWND dlg) {
  AplUnsubclassWindow(GetDlgItem(dlg, COLOR_CUSTOM1), kSampleSubclass);
  ColorDlgState* s = static_cast<ColorDlgState*>(RemovePropA(dlg, kStateProp));
  RemovePropA(dlg, kIndexProp);
  if (!s) return;
  if (uint32_t(s->sampleFont)) DeleteObject(s->sampleFont);
  if (uint32_t(s->backBrush)) DeleteObject(s->backBrush);
  if (uint32_t(s->textBrush)) DeleteObject(s->textBrush);
  free(s->working);
  free(s);
}

int selectedCustom(HWND dlg) { return int(reinterpret_cast<intptr_t>(GetPropA(dlg, kIndexProp))) & 15; }

COLORREF fieldColour(HWND dlg) {
  return RGB(GetDlgItemInt(dlg, COLOR_RED, nullptr, FALSE) & 0xFF,
             GetDlgItemInt(dlg, COLOR_GREEN, nullptr, FALSE) & 0xFF,
             GetDlgItemInt(dlg, COLOR_BLUE, nullptr, FALSE) & 0xFF);
}

}  // namespace

extern "C" {

COLORREF* SharedCustomColors() { return customColours(); }

int IntegerFromScalar(const void* item, int32_t* out) {
  const auto* h = static_cast<const CdrHeader*>(item);
  if (!h || h->count != 1 || h->rank > 1) return 1;
  const uint8_t* d = static_cast<const uint8_t*>(CdrDataC(h));
  switch (h->type) {
    case CDR_BOOL: *out = d[0] >> 7; return 0;
    case CDR_INT:
    case CDR_APV: std::memcpy(out, d, 4); return 0;
    case CDR_REAL:
    case CDR_CMPX: {
      double v[2] = {0, 0};
      std::memcpy(v, d, h->type == CDR_REAL ? 8 : 16);
      if (v[1] != 0 || v[0] != v[0] || v[0] < -2147483648.0 || v[0] > 2147483647.0 || v[0] != double(int64_t(v[0])))
        return 1;
      *out = int32_t(v[0]);
      return 0;
    }
    default: return 1;
  }
}

int SetWindowTextColor(HWND w, COLORREF c) {
  bool visible = GetWindowLongPtrW(w, GWL_STYLE) & WS_VISIBLE;  // its own flag: the form may be hidden
  switch (GetClassCode(w)) {
    case 273:
      for (WPARAM i : {1u, 3u, 5u}) SendMessageW(w, DTM_SETMCCOLOR, i, LPARAM(c));
      break;
    case 274:
      for (WPARAM i : {1u, 3u, 5u}) SendMessageW(w, MCM_SETCOLOR, i, LPARAM(c));
      break;
    case 275:
      SendMessageW(w, LVM_SETTEXTCOLOR, 0, LPARAM(c));
      ShowWindow(w, SW_HIDE);
      ShowWindow(w, SW_SHOW);
      break;
    case 276:
      SendMessageW(w, TVM_SETLINECOLOR, 0, LPARAM(c));
      SendMessageW(w, TVM_SETTEXTCOLOR, 0, LPARAM(c));
      break;
    case 281: SendMessageW(w, PBM_SETBARCOLOR, 0, LPARAM(c)); break;
  }
  return ShowWindow(w, visible ? SW_SHOW : SW_HIDE);
}

int SetWindowBkColor(HWND w, COLORREF c) {
  bool visible = GetWindowLongPtrW(w, GWL_STYLE) & WS_VISIBLE;  // its own flag: the form may be hidden
  int kind = GetClassCode(w);
  COLORREF back = c == COLORREF(-1) && kind >= 273 && kind <= 275 ? GetSysColor(COLOR_WINDOW) : c;
  switch (kind) {
    case 273:
      for (WPARAM i : {0u, 4u, 2u}) SendMessageW(w, DTM_SETMCCOLOR, i, LPARAM(back));
      break;
    case 274:
      for (WPARAM i : {0u, 4u, 2u}) SendMessageW(w, MCM_SETCOLOR, i, LPARAM(back));
      break;
    case 275:
      SendMessageW(w, LVM_SETBKCOLOR, 0, LPARAM(back));
      SendMessageW(w, LVM_SETTEXTBKCOLOR, 0, LPARAM(back));
      break;
    case 276: SendMessageW(w, TVM_SETBKCOLOR, 0, LPARAM(back)); break;
    case 281: SendMessageW(w, PBM_SETBKCOLOR, 0, LPARAM(back)); break;
  }
  return ShowWindow(w, visible ? SW_SHOW : SW_HIDE);
}

int SetTextColorProperty(HWND w, COLORREF c) {
  // Every display here is true colour, so the nearest colour is the colour itself.
  HDC dc = GetDC(w);
  if (!uint32_t(dc)) return 1;
  ReleaseDC(w, dc);
  COLORREF near = c & 0xFFFFFF;
  if (char* name = static_cast<char*>(RemovePropA(w, "KALO Property - Text Color Name"))) free(name);
  SetPropA(w, "KALO Property - Text Color", reinterpret_cast<HANDLE>(uintptr_t((near & 0xFFFFFF) | 0xFF000000u)));
  SetWindowTextColor(w, near);
  InvalidateRect(w, nullptr, TRUE);
  return 0;
}

int SetBackColorProperty(COLORREF c, HWND w) {
  HBRUSH brush = CreateSolidBrush(c);
  if (!uint32_t(brush)) return 1;
  if (char* name = static_cast<char*>(RemovePropA(w, "KALO Property - Back Color Name"))) free(name);
  if (HANDLE old = RemovePropA(w, "KALO Property - Back Brush")) DeleteObject(HBRUSH(uint32_t(uintptr_t(old))));
  SetPropA(w, "KALO Property - Back Color", reinterpret_cast<HANDLE>(uintptr_t((c & 0xFFFFFF) | 0xFF000000u)));
  SetPropA(w, "KALO Property - Back Brush", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(brush))));
  SetWindowBkColor(w, c);
  InvalidateRect(w, nullptr, TRUE);
  return 0;
}

void UpdateColorSample(ColorDlgState* s, HWND dlg) {
  if (!s) return;
  COLORREF c = fieldColour(dlg);
  if (s->selected > 0) {
    s->working[s->selected].color = c;
    s->working[s->selected].reverse = IsDlgButtonChecked(dlg, kReverseBox) == BST_CHECKED;
    s->textColor = c;
  } else if (frameType(s->target) == 7 || !s->inherited) {
    s->working[0].color = c;
    s->backColor = c;
  }
  setBrushes(s);
  InvalidateRect(GetDlgItem(dlg, kSample), nullptr, TRUE);
}

UINT_PTR ColorDlgHookProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  static const UINT setRgb = RegisterWindowMessageW(SETRGBSTRINGW);
  static const UINT changed = RegisterWindowMessageW(u"KALO Custom Colors Changed");
  if (m == WM_INITDIALOG) return UINT_PTR(initDialog(dlg, reinterpret_cast<const CHOOSECOLORW*>(lp)));
  if (m == WM_DESTROY) {
    destroyDialog(dlg);
    return 0;
  }
  ColorDlgState* s = stateOf(dlg);
  if (m == changed) {
    InvalidateRect(GetDlgItem(dlg, COLOR_CUSTOM1), nullptr, TRUE);
    return 0;
  }
  if (!s) return 0;
  if (SettingsBlock && m == SettingsBlock->ColorOkMsg) {
    UpdateColorSample(s, dlg);
    apply(dlg, s);
    return 0;  // the chooser closes
  }
  (void)setRgb;
  switch (m) {
    case kUpdateLater: UpdateColorSample(s, dlg); return TRUE;
    case WM_CTLCOLORSTATIC: {
      if (HWND(uint32_t(lp)) != GetDlgItem(dlg, kSample)) return 0;
      HDC dc = HDC(uint32_t(wp));
      bool reverse = s->selected > 0 && IsDlgButtonChecked(dlg, kReverseBox) == BST_CHECKED;
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, reverse ? s->backColor : s->textColor);
      SetBkColor(dc, reverse ? s->textColor : s->backColor);
      return UINT_PTR(uint32_t(reverse ? s->textBrush : s->backBrush));
    }
    case WM_HELP: showControlHelp(dlg, reinterpret_cast<const HELPINFO*>(lp)); return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(wp), code = HIWORD(wp);
      if (id == kCombo && code == CBN_SELCHANGE) {
        int k = int(SendMessageW(GetDlgItem(dlg, kCombo), CB_GETCURSEL, 0, 0));
        if (k >= 0) selectEntry(dlg, s, k);
        return TRUE;
      }
      if (id >= COLOR_HUE && id <= COLOR_BLUE && code == EN_CHANGE) {
        // Taken once the chooser has brought the other fields in line with this one.
        if (fieldsOpen(s)) PostMessageW(dlg, kUpdateLater, 0, 0);
        return 0;
      }
      if (id == kReverseBox && code == BN_CLICKED) {
        UpdateColorSample(s, dlg);
        return TRUE;
      }
      if (id == kApply) {
        apply(dlg, s);
        return TRUE;
      }
      if (id == kDefault) {
        resetToDefaults(dlg, s);
        return TRUE;
      }
      if (id == COLOR_ADD) {
        COLORREF* shared = customColours();
        shared[selectedCustom(dlg)] = fieldColour(dlg);
        SaveOption("Color Dialog", nullptr, "Custom Colors", shared, 16 * sizeof(COLORREF));
        PostMessageW(HWND_BROADCAST, changed, 0, 0);
        InvalidateRect(GetDlgItem(dlg, COLOR_CUSTOM1), nullptr, TRUE);
        return TRUE;
      }
      return 0;
    }
  }
  return 0;
}

LRESULT ColorSampleProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  auto kept = reinterpret_cast<WNDPROC>(GetPropA(w, kSampleSubclass));
  HWND dlg = GetParent(w);
  switch (m) {
    case WM_ERASEBKGND:
    case WM_NCHITTEST: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT rc;
      GetClientRect(w, &rc);
      FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
      int cw = rc.right / 8, ch = rc.bottom / 2;
      int ex = GetSystemMetrics(SM_CXEDGE), ey = GetSystemMetrics(SM_CYEDGE);
      const COLORREF* shared = customColours();
      int selected = selectedCustom(dlg);
      for (int k = 0; k < 16; ++k) {
        RECT cell{(k % 8) * cw, (k / 8) * ch, (k % 8 + 1) * cw, (k / 8 + 1) * ch};
        RECT in{cell.left + ex, cell.top + ey, cell.right - ex, cell.bottom - ey};
        DrawEdge(dc, &in, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
        HBRUSH b = CreateSolidBrush(shared[k] & 0xFFFFFF);
        FillRect(dc, &in, b);
        DeleteObject(b);
        if (k == selected) DrawFocusRect(dc, &cell);
      }
      EndPaint(w, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      RECT rc;
      GetClientRect(w, &rc);
      int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
      int cw = rc.right / 8, ch = rc.bottom / 2;
      if (cw <= 0 || ch <= 0 || x < 0 || y < 0 || x >= cw * 8 || y >= ch * 2) return 0;
      int k = (y / ch) * 8 + x / cw;
      SetPropA(dlg, kIndexProp, reinterpret_cast<HANDLE>(intptr_t(k)));
      InvalidateRect(w, nullptr, TRUE);
      SendMessageW(dlg, RegisterWindowMessageW(SETRGBSTRINGW), 0, LPARAM(customColours()[k] & 0xFFFFFF));
      return 0;
    }
  }
  return kept ? CallWindowProcW(kept, w, m, wp, lp) : DefWindowProcW(w, m, wp, lp);
}

int ColorDlg(HWND target, ColorEntry* table, const ColorEntry* defaults, int* printFlag, int inherited,
             const void* windowList) {
  if (!table || !table[0].name) return 0;
  COLORREF* shared = customColours();
  uint32_t length = 16 * sizeof(COLORREF);
  COLORREF read[16];
  if (ReadOption("Color Dialog", nullptr, "Custom Colors", read, &length) == 0 && length == sizeof read) {
    std::memcpy(shared, read, sizeof read);
  } else {
    length = sizeof read;
    if (ReadOption("Session Manager", "Processor 1001", "Custom Colors", read, &length) == 0 && length == sizeof read)
      std::memcpy(shared, read, sizeof read);
  }
  Args args{table, defaults, printFlag, inherited, windowList};
  COLORREF local[16] = {};
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = target;
  cc.hInstance = ResourceDllInstance;
  cc.rgbResult = table[0].color;
  cc.lpCustColors = local;
  cc.Flags = CC_RGBINIT | CC_FULLOPEN | CC_SHOWHELP | CC_ENABLEHOOK | CC_ENABLETEMPLATE;
  cc.lCustData = LPARAM(&args);
  cc.lpfnHook = ColorDlgHookProc;
  cc.lpTemplateName = MAKEINTRESOURCEW(1006);
  return ChooseColorW(&cc);
}

}  // extern "C"
