// The F Keys dialog: the texts and flags of the twelve function keys in the four shift states,
// edited on a per-process working copy of InUseFKeys. Only Save (and OK) writes the keys back,
// stores them as options and rebuilds the accelerators; the dialog is modeless and single, its
// window kept in the shared FKeysDlg word.
#include <cstring>

#include "kalo/panekit.h"
#include "kalo/wl_resource.h"

namespace {

// Edits the F-key texts and flags through an array holding all four shift states, while the
// controls show just the one picked by state. Opening the dialog copies the shared InUseFKeys into
// the array and fill puts one state on screen; store carries the controls back before the state
// changes or a save. Save writes the array to the shared block, then to the options, then rebuilds
// the accelerators and posts the change. FKeysDlgProc routes the messages and, at the end,
// releases what init hung on the window as properties.
constexpr int kStates = 4, kKeys = 12, kEntry = 260, kTextMax = 254;
constexpr int kHelp = 9, kBase = 13, kSave = 10, kUndo = 11, kDefault = 12, kAplInput = 1130, kSymbols = 1200;
constexpr int kFirstFlag = 101, kFirstField = 201, kAssistId = 32791, kClientId = 32776;
constexpr UINT kFill = 4106, kStore = 4107, kSetAplInput = 4303;
constexpr const char* kFontProp = "KALO Property - Field Font";
constexpr const char* kSizeProp = "KALO Property - Dialog Size";

// An entry is a 4-byte flag followed by 256 text bytes, of which at most 254 are used, so a text
// ends in at least two zero bytes. The array outlives the dialog, so init loads it afresh.
char working[kStates][kKeys][kEntry];
int state = 0;

uint32_t flagOf(const char* entry) {
  uint32_t f;
  std::memcpy(&f, entry, 4);
  return f;
}

void enableSave(HWND dlg, bool on) {
  EnableWindow(GetDlgItem(dlg, kSave), on);
  EnableWindow(GetDlgItem(dlg, kUndo), on);
}

HWND ownerClient(HWND dlg) {
  HWND owner = HWND(uint32_t(GetWindowLongPtrW(dlg, GWLP_USERDATA)));
  return uint32_t(owner) ? GetDlgItem(owner, kClientId) : HWND{};
}

void setFieldsAplInput(HWND dlg, int on) {
  for (int k = 0; k < kKeys; ++k) EnableAplInput(GetDlgItem(dlg, kFirstField + k), on);
}

// Setting a field's text can raise EN_CHANGE, which enables Save and Undo; a caller that wants
// them off has to disable them after this.
void fill(HWND dlg) {
  for (int k = 0; k < kKeys; ++k) {
    CheckDlgButton(dlg, kFirstFlag + k, flagOf(working[state][k]) ? BST_CHECKED : BST_UNCHECKED);
    SetWindowAplText(GetDlgItem(dlg, kFirstField + k), working[state][k] + 4);
  }
}

void store(HWND dlg) {
  for (int k = 0; k < kKeys; ++k) {
    uint32_t flag = IsDlgButtonChecked(dlg, kFirstFlag + k) == BST_CHECKED;
    std::memcpy(working[state][k], &flag, 4);
    char text[kTextMax + 2] = {};
    int n = GetWindowAplText(GetDlgItem(dlg, kFirstField + k), text, kTextMax + 1);
    if (n > kTextMax) n = kTextMax;
    // Clearing the whole text area first keeps the tail of a longer, older text out of the 260
    // bytes that save stores as an option.
    std::memset(working[state][k] + 4, 0, kEntry - 4);
    std::memcpy(working[state][k] + 4, text, size_t(n > 0 ? n : 0));
  }
}

void checkState(HWND dlg, int s) {
  for (int k = 0; k < kStates; ++k) CheckDlgButton(dlg, kBase + k, k == s ? BST_CHECKED : BST_UNCHECKED);
}

void chooseState(HWND dlg, int s) {
  // The controls still belong to the old state here, so they are stored before state moves; the
  // other way round the old texts would land in the new state's entries.
  store(dlg);
  state = s;
  checkState(dlg, s);
  fill(dlg);
}

void save(HWND dlg) {
  store(dlg);
  if (!SettingsBlock) return;
  std::memcpy(SettingsBlock->InUseFKeys, working, sizeof working);
  static const char* const kNames[kStates] = {"Base", "Shift", "Ctrl", "Alt"};
  for (int s = 0; s < kStates; ++s)
    for (int k = 0; k < kKeys; ++k) {
      char name[16];
      // The key number counts from 0, so F1 with Shift is stored as Shift F0 and F12 as Shift F11.
      snprintf(name, sizeof name, "%s F%i", kNames[s], k);
      SaveOption("Keyboard Handler", "F Keys", name, working[s][k], kEntry);
    }
  BuildAcceleratorTables();
  PostMessageW(HWND_BROADCAST, SettingsBlock->WM_FKEYSCHANGED, 0, 0);
  enableSave(dlg, false);
}

void help(HWND dlg) {
  AplHtmlHelp(dlg, "proc120.chm", 0x000F, 4108);
  AplHtmlHelp(dlg, "proc120.chm", 0x0001, 0);
}

// Shows or hides the APL symbol bar at the top, growing the dialog by the bar's height.
void toggleSymbols(HWND dlg) {
  if (HWND bar = GetDlgItem(dlg, kAssistId); uint32_t(bar)) {
    DestroyWindow(bar);
    // init packed the window size as width | height << 16: 400 by 300 is 19661200, and the two
    // halves give 400 and 300 again.
    auto size = uint32_t(uintptr_t(GetPropA(dlg, kSizeProp)));
    SetWindowPos(dlg, HWND{}, 0, 0, int(size & 0xFFFF), int(size >> 16), SWP_NOMOVE | SWP_NOZORDER);
    return;
  }
  HWND bar = CreateWindowExW(0, u"KALO Assist Class", u"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, dlg, kAssistId,
                             CodeDllInstance, nullptr);
  if (!uint32_t(bar)) return;
  RECT client, barRect;
  GetClientRect(dlg, &client);
  GetWindowRect(bar, &barRect);
  int barWidth = barRect.right - barRect.left, barHeight = barRect.bottom - barRect.top;
  // The bar is created 0 by 0 and measured afterwards, so its size is its own doing. A client area
  // of 400 by 300 with a bar of 450 by 40 asks for 450 by 340, which AdjustWindowRectEx turns into
  // a window size.
  RECT want{0, 0, std::max(int(client.right), barWidth), client.bottom + barHeight};
  AdjustWindowRectEx(&want, DWORD(GetWindowLongPtrW(dlg, GWL_STYLE)), GetMenu(dlg) != HMENU{},
                     DWORD(GetWindowLongPtrW(dlg, GWL_EXSTYLE)));
  SetWindowPos(dlg, HWND{}, 0, 0, want.right - want.left, want.bottom - want.top, SWP_NOMOVE | SWP_NOZORDER);
}

void init(HWND dlg, HWND owner) {
  SetWindowLongPtrW(dlg, GWLP_USERDATA, LONG_PTR(uint32_t(owner)));
  HICON icon = LoadIconW(ResourceDllInstance, MAKEINTRESOURCEW(1006));
  if (icon) {
    SendMessageW(dlg, WM_SETICON, ICON_SMALL, LPARAM(icon));
    SendMessageW(dlg, WM_SETICON, ICON_BIG, LPARAM(icon));
  }
  RECT r;
  GetWindowRect(dlg, &r);
  SetPropA(dlg, kSizeProp,
           reinterpret_cast<HANDLE>(uintptr_t(uint32_t(r.right - r.left) | uint32_t(r.bottom - r.top) << 16)));
  SetPropA(dlg, "KALO Property - Dialog", reinterpret_cast<HANDLE>(1));
  bool unicode = IsWindowUnicode(dlg);
  LOGFONTW lf{};
  HDC dc = GetDC(dlg);
  // Ten points in pixels, negative to mean character height: at 96 dpi -(960 + 36) / 72 gives -13.
  lf.lfHeight = -(10 * GetDeviceCaps(dc, LOGPIXELSY) + 36) / 72;
  ReleaseDC(dlg, dc);
  lf.lfWeight = 400;
  lf.lfCharSet = unicode ? DEFAULT_CHARSET : SYMBOL_CHARSET;
  const char16_t* face = unicode ? u"Courier KALO Unicode" : u"Courier KALO";
  for (int i = 0; face[i] && i < 31; ++i) lf.lfFaceName[i] = face[i];
  HFONT font = CreateFontIndirectW(&lf);
  SetPropA(dlg, kFontProp, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(font))));
  for (int k = 0; k < kKeys; ++k) {
    HWND field = GetDlgItem(dlg, kFirstField + k);
    SendMessageW(field, WM_SETFONT, WPARAM(uint32_t(font)), FALSE);
    SendMessageW(field, EM_LIMITTEXT, kTextMax, 0);
  }
  if (SettingsBlock) std::memcpy(working, SettingsBlock->InUseFKeys, sizeof working);
  state = 0;
  checkState(dlg, 0);
  fill(dlg);
  enableSave(dlg, false);
  SetFocus(GetDlgItem(dlg, kFirstField));
}

}  // namespace

extern "C" {

INT_PTR FKeysDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: init(dlg, HWND(uint32_t(lp))); return FALSE;  // the focus is on F1's text
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE) {
        if (HWND client = ownerClient(dlg); uint32_t(client)) setFieldsAplInput(dlg, QueryAplInput(client));
        // Loaded at each activation, so a changed Windows-shortcut setting takes effect when the
        // dialog is next entered. The property gets the new table before the old one is destroyed.
        HACCEL a = LoadAcceleratorsW(ResourceDllInstance, SettingsBlock && SettingsBlock->WinShortCuts ? 1010 : 1009);
        auto old = HACCEL(uint32_t(uintptr_t(GetPropA(dlg, "KALO Property - Accelerator"))));
        SetPropA(dlg, "KALO Property - Accelerator", reinterpret_cast<HANDLE>(uintptr_t(uint32_t(a))));
        if (uint32_t(old)) DestroyAcceleratorTable(old);
      }
      return FALSE;
    case kFill: fill(dlg); return TRUE;
    case kStore: store(dlg); return TRUE;
    case WM_HELP: help(dlg); return TRUE;
    case WM_DESTROY: {
      if (auto font = HFONT(uint32_t(uintptr_t(RemovePropA(dlg, kFontProp)))); uint32_t(font)) DeleteObject(font);
      if (auto a = HACCEL(uint32_t(uintptr_t(RemovePropA(dlg, "KALO Property - Accelerator")))); uint32_t(a))
        DestroyAcceleratorTable(a);
      RemovePropA(dlg, kSizeProp);
      RemovePropA(dlg, "KALO Property - Dialog");
      // Cleared just when the shared word still names this window, so that another dialog's entry
      // is left alone.
      if (SettingsBlock && SettingsBlock->FKeysDlg == uint32_t(dlg)) SetSharedWindow(&SettingsBlock->FKeysDlg, HWND{});
      return FALSE;
    }
    case WM_COMMAND: break;
    default: return FALSE;
  }
  int id = LOWORD(wp);
  if (id >= kFirstField && id < kFirstField + kKeys) {
    if (HIWORD(wp) == EN_CHANGE) enableSave(dlg, true);
    return TRUE;
  }
  if (id >= kFirstFlag && id < kFirstFlag + kKeys) {
    enableSave(dlg, true);
    return TRUE;
  }
  switch (id) {
    case kBase:
    case kBase + 1:
    case kBase + 2:
    case kBase + 3: chooseState(dlg, id - kBase); return TRUE;
    case kSave: save(dlg); return TRUE;
    case kUndo:
      // chooseState stores the fields into working, so the copy from the shared block must follow
      // it; done earlier, the edits would come back over the saved keys.
      chooseState(dlg, 0);
      if (SettingsBlock) std::memcpy(working, SettingsBlock->InUseFKeys, sizeof working);
      fill(dlg);
      enableSave(dlg, false);
      return TRUE;
    case kDefault:
      chooseState(dlg, 0);
      std::memcpy(working, DefaultFKeys, sizeof working);
      fill(dlg);
      enableSave(dlg, true);
      return TRUE;
    case IDOK: save(dlg); [[fallthrough]];
    case IDCANCEL: DestroyWindow(dlg); return TRUE;
    case kHelp: help(dlg); return TRUE;
    case kAplInput: {
      HWND client = ownerClient(dlg);
      // The owner's client is asked for the present setting, and the opposite goes to the client's
      // parent and to the twelve fields; without a client the fields get 0.
      int on = uint32_t(client) ? !QueryAplInput(client) : 0;
      if (HWND owner = GetParent(client); uint32_t(client) && uint32_t(owner))
        SendMessageW(owner, kSetAplInput, WPARAM(on), 0);
      setFieldsAplInput(dlg, on);
      return TRUE;
    }
    case kSymbols: toggleSymbols(dlg); return TRUE;
    case 1540:
    case 1550:
    case 1600: GetClipboardTextConverted(0, dlg, id); return TRUE;
  }
  return FALSE;
}

}  // extern "C"
