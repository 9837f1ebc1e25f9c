// The dialog editor's properties panel: a modeless child dialog over the editor that shows the
// target's text, id, name and place (the primary control, or the dialog when nothing is selected)
// and writes edits back to it. The panel never holds state of its own: every field is refilled
// from the live windows after each change of the selection.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kalo/dlged.h"
#include "kalo/panekit.h"

using namespace kalo::dlged;

namespace {

constexpr const char16_t* kDialogIdProp = u"KALO Property - Dialog Id";
constexpr const char16_t* kNameProp = u"KALO Property - Name";
constexpr const char16_t* kLastIdProp = u"KALO Dialog Editor Last Id";  // one above it; 0 none
constexpr UINT kTextMultiline = ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL;

// The id list's entries, in list order, and the id each stands for.
struct IdEntry {
  const char16_t* text;
  int id;
};
const IdEntry kIdEntries[] = {
    {u"(User Defined)", 0}, {u"(Unused)", -1}, {u"DID_OK", 1}, {u"DID_CANCEL", 2}, {u"FID_CLIENT", 32776}};

DlgEditRecord* panelRecord(HWND panel) { return GetDlgEditRecord(HWND(uint32_t(GetWindowLongPtrW(panel, DWLP_USER)))); }

void markModified(const DlgEditRecord* r) { SendMessageW(r->editor, EM_SETMODIFY, 1, 0); }

HWND targetOf(const DlgEditRecord* r) { return r->selCount ? r->sel[0] : r->dialog; }

int listEntryOf(int id) {
  switch (id) {
    case 1: return 2;
    case 2: return 3;
    case 32776: return 4;
    case -1: return 1;
    default: return 0;
  }
}

int dialogId(HWND dlg) { return int(reinterpret_cast<uintptr_t>(GetPropW(dlg, kDialogIdProp)) & 0xFFFF); }

// The text of a field read as a whole signed (or unsigned) number; false when it is none.
bool fieldNumber(HWND panel, int item, bool isSigned, long long* out) {
  char t[32] = {};
  GetDlgItemTextA(panel, item, t, int(sizeof t));
  const char* s = t;
  while (*s == ' ') ++s;
  if (!*s || (!isSigned && *s == '-')) return false;
  char* end = nullptr;
  long long v = strtoll(s, &end, 10);
  while (end && *end == ' ') ++end;
  if (!end || *end || v > 0xFFFFFFFFLL || v < -0x80000000LL) return false;
  *out = v;
  return true;
}

bool clashes(const DlgEditRecord* r, int id) {
  if (id == 0 || id == -1) return false;
  for (HWND c = GetWindow(r->dialog, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT))
    if (c != r->sel[0] && GetDlgCtrlID(c) == id) return true;
  return false;
}

// The id field or the id list committed to the target; false on a clash, the focus back on
// the field that has to change.
bool commitId(DlgEditRecord* r, HWND panel, bool fromList) {
  LRESULT entry = SendDlgItemMessageW(panel, 14006, CB_GETCURSEL, 0, 0);
  if (!fromList && entry < 0) return false;
  if (entry > 0 && !fromList) return true;
  long long v = 0;
  if (!fieldNumber(panel, 14007, true, &v)) return true;
  int id = int(v);
  if (r->selCount) {
    if (id == GetDlgCtrlID(r->sel[0])) return true;
    if (clashes(r, id)) {
      MessageBeep(MB_ICONWARNING);
      MessageBoxA(panel, "Another control already has this Id.", nullptr, MB_OK);
      SetFocus(GetDlgItem(panel, fromList ? 14006 : 14007));
      return false;
    }
    if (!fromList) {
      int at = listEntryOf(id);
      SendDlgItemMessageW(panel, 14006, CB_SETCURSEL, WPARAM(at), 0);
      EnableWindow(GetDlgItem(panel, 14007), at == 0);
    }
    SetWindowLongW(r->sel[0], GWLP_ID, LONG(id));
  } else {
    if (id == dialogId(r->dialog)) return true;
    SetPropW(r->dialog, kDialogIdProp, HANDLE(uintptr_t(uint32_t(id) & 0xFFFF)));
  }
  markModified(r);
  return true;
}

// The name field becomes the target's name; an empty field removes it.
void commitName(DlgEditRecord* r, HWND panel) {
  HWND target = targetOf(r);
  // The field loses the focus also while the editor goes, after its dialog went.
  if (!IsWindow(target)) return;
  HWND field = GetDlgItem(panel, 14009);
  int n = GetWindowTextLengthW(field);
  std::string text(size_t(n) + 1, '\0');
  GetWindowTextA(field, text.data(), n + 1);
  text.resize(strlen(text.c_str()));
  free(RemovePropW(target, kNameProp));
  if (text.empty()) return;
  auto* copy = static_cast<char*>(malloc(text.size() + 1));
  if (!copy) return;
  memcpy(copy, text.c_str(), text.size() + 1);
  SetPropW(target, kNameProp, copy);
}

// The field that has the focus committed before the owner saves; false on a clash.
bool commitFocused(DlgEditRecord* r, HWND panel) {
  HWND focus = GetFocus();
  if (focus == GetDlgItem(panel, 14007)) return commitId(r, panel, false);
  if (focus == GetDlgItem(panel, 14006)) return commitId(r, panel, true);
  if (focus == GetDlgItem(panel, 14009)) commitName(r, panel);
  return true;
}

bool textKind(int kind) {
  switch (kind) {
    case kCheckBox:
    case kComboBox:
    case kEntryField:
    case kGroupBox:
    case kMle:
    case kPushButton:
    case kRadioButton:
    case kText: return true;
    default: return false;
  }
}

// The target's place in dialog units, counted upward from the bottom of its parent as the
// template counts it.
void showControlPosition(const DlgEditRecord* r, int parentHeight, RECT rc) {
  auto md = [](int a, int b, int c) {
    if (!c) return -1;
    int64_t p = int64_t(a) * b;
    return int((p >= 0 ? p + c / 2 : p - c / 2) / c);
  };
  int x = md(rc.left, 4, r->aveW), y = md(parentHeight - rc.bottom, 8, r->aveH);
  int cx = md(rc.right - rc.left, 4, r->aveW), cy = md(rc.bottom - rc.top, 8, r->aveH);
  char t[64];
  snprintf(t, sizeof t, "(%hi,%i)", short(x), y);
  SetDlgItemTextA(r->panel, 14001, t);
  snprintf(t, sizeof t, "(%i,%i)", x + cx, y + cy);
  SetDlgItemTextA(r->panel, 14002, t);
  snprintf(t, sizeof t, "cy: %i", cy);
  SetDlgItemTextA(r->panel, 14003, t);
  snprintf(t, sizeof t, "cx: %i", cx);
  SetDlgItemTextA(r->panel, 14004, t);
}

// Fills the panel without the edits it makes counting as the user's.
struct Filling {
  explicit Filling(HWND panel) : panel_(panel) { SetPropW(panel, u"KALO Dialog Editor Filling", HANDLE(uintptr_t(1))); }
  ~Filling() { RemovePropW(panel_, u"KALO Dialog Editor Filling"); }
  Filling(const Filling&) = delete;
  Filling& operator=(const Filling&) = delete;
  static bool on(HWND panel) { return GetPropW(panel, u"KALO Dialog Editor Filling") != nullptr; }

 private:
  HWND panel_;
};

}  // namespace

void UpdateDlgEditTools(DlgEditRecord* r) {
  if (!r || !uint32_t(r->panel)) return;
  int kind = r->selCount == 1 ? GetControlKind(r->sel[0]) : -1;
  HWND field = GetDlgItem(r->panel, 14005);
  EnableWindow(field, r->selCount == 0 || (r->selCount == 1 && textKind(kind)));
  DWORD s = DWORD(GetWindowLongW(field, GWL_STYLE));
  bool lines = r->selCount == 1 && (kind == kMle || kind == kText);
  SetWindowLongW(field, GWL_STYLE, LONG(lines ? s | kTextMultiline : s & ~DWORD(kTextMultiline)));
  SetWindowPos(field, HWND{}, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  if (r->selCount) {
    RECT rc;
    GetWindowRect(r->sel[0], &rc);
    MapWindowPoints(HWND{}, r->dialog, reinterpret_cast<POINT*>(&rc), 2);
    RECT client;
    GetClientRect(r->dialog, &client);
    showControlPosition(r, client.bottom, rc);
  } else {
    RECT rc, desk;
    GetWindowRect(r->dialog, &rc);
    GetClientRect(GetDesktopWindow(), &desk);
    showControlPosition(r, desk.bottom, rc);
  }
}

void ShowSelectionInfo(DlgEditRecord* r) {
  if (!r || !uint32_t(r->panel) || !uint32_t(r->dialog)) return;
  HWND p = r->panel;
  Filling filling(p);
  char text[256] = {};
  int id = 0;
  if (r->selCount) {
    GetWindowTextA(r->sel[0], text, 256);
    id = GetDlgCtrlID(r->sel[0]);
    auto* name = static_cast<const char*>(GetPropW(r->sel[0], kNameProp));
    SetDlgItemTextA(p, 14009, name ? name : "");
    EnableWindow(GetDlgItem(p, 14009), !r->restricted);
  } else {
    GetWindowTextA(r->dialog, text, 256);
    id = dialogId(r->dialog);
    SetDlgItemTextA(p, 14009, "");
    EnableWindow(GetDlgItem(p, 14009), FALSE);
  }
  int entry = listEntryOf(id);
  SendDlgItemMessageW(p, 14006, CB_SETCURSEL, WPARAM(entry), 0);
  SetDlgItemInt(p, 14007, UINT(id), TRUE);
  SetPropW(p, kLastIdProp, HANDLE(id >= 0 ? uintptr_t(id) + 1 : 0));
  EnableWindow(GetDlgItem(p, 14007), entry == 0 && !r->restricted);
  SetDlgItemTextA(p, 14005, text);
  HWND focus = GetWindow(r->dialog, GW_CHILD);
  char first[256] = "(Default Focus)";
  for (; uint32_t(focus); focus = GetWindow(focus, GW_HWNDNEXT))
    if (DWORD(GetWindowLongW(focus, GWL_STYLE)) & WS_TABSTOP) {
      auto* name = static_cast<const char*>(GetPropW(focus, kNameProp));
      if (name && *name) snprintf(first, sizeof first, "%s", name);
      else snprintf(first, sizeof first, "%d", GetDlgCtrlID(focus));
      break;
    }
  SetDlgItemTextA(p, 14008, first);
  UpdateDlgEditTools(r);
}

extern "C" INT_PTR PropertiesPanelDlgProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(w, DWLP_USER, LONG_PTR(uint32_t(HWND(uint32_t(lp)))));
      SetPropW(w, u"KALO Property - Dialog", HANDLE(uintptr_t(1)));
      Filling filling(w);
      SendDlgItemMessageW(w, 14005, EM_LIMITTEXT, 256, 0);
      SetDlgItemTextA(w, 14005, "Dialog Title");
      SetDlgItemTextA(w, 14008, "(Default Focus)");
      for (const IdEntry& e : kIdEntries) SendDlgItemMessageW(w, 14006, CB_ADDSTRING, 0, LPARAM(e.text));
      SendDlgItemMessageW(w, 14006, CB_SETCURSEL, 0, 0);
      return FALSE;
    }
    case WM_COMMAND: {
      DlgEditRecord* r = panelRecord(w);
      if (!r || Filling::on(w)) return FALSE;
      int item = LOWORD(wp), code = HIWORD(wp);
      if (code == 1 && !lp) {
        // An accelerator: the owner's save commands wait for the focused field to be committed.
        if ((item == 2710 || item == 2730) && !commitFocused(r, w)) return TRUE;
        SendMessageW(r->owner, WM_COMMAND, wp, lp);
        return TRUE;
      }
      if (item == 14005 && code == EN_CHANGE && IsWindowEnabled(GetDlgItem(w, 14005))) {
        HWND target = targetOf(r);
        char now[256] = {}, was[256] = {};
        GetDlgItemTextA(w, 14005, now, 256);
        GetWindowTextA(target, was, 256);
        if (strcmp(now, was) != 0) {
          SetWindowTextA(target, now);
          InvalidateRect(target, nullptr, TRUE);
          markModified(r);
        }
      } else if (item == 14006 && code == CBN_SELCHANGE) {
        LRESULT entry = SendDlgItemMessageW(w, 14006, CB_GETCURSEL, 0, 0);
        Filling filling(w);
        if (entry == 0) {
          SetDlgItemInt(w, 14007, UINT(r->selCount ? GetDlgCtrlID(r->sel[0]) : dialogId(r->dialog)), TRUE);
          EnableWindow(GetDlgItem(w, 14007), TRUE);
        } else if (entry > 0 && size_t(entry) < std::size(kIdEntries)) {
          SetDlgItemInt(w, 14007, UINT(kIdEntries[entry].id), TRUE);
          EnableWindow(GetDlgItem(w, 14007), FALSE);
        }
        markModified(r);
      } else if (item == 14006 && code == CBN_KILLFOCUS) {
        commitId(r, w, true);
      } else if (item == 14007 && (code == EN_UPDATE || code == EN_CHANGE)) {
        // A number past 16 bits is taken back to the last one the field held.
        long long v = 0;
        if (fieldNumber(w, 14007, false, &v)) {
          if (v < 65536) {
            SendDlgItemMessageW(w, 14007, EM_EMPTYUNDOBUFFER, 0, 0);
            SetPropW(w, kLastIdProp, HANDLE(uintptr_t(v) + 1));
          } else {
            Filling filling(w);
            auto last = reinterpret_cast<uintptr_t>(GetPropW(w, kLastIdProp));
            if (last) SetDlgItemInt(w, 14007, UINT(last - 1), FALSE);
            else SendDlgItemMessageW(w, 14007, EM_UNDO, 0, 0);
            MessageBeep(MB_ICONWARNING);
          }
        }
      } else if (item == 14007 && code == EN_KILLFOCUS) {
        commitId(r, w, false);
      } else if (item == 14009 && code == EN_KILLFOCUS) {
        commitName(r, w);
      }
      return TRUE;
    }
    case WM_HELP: {
      HWND grand = GetParent(GetParent(w));
      auto* lib = static_cast<const char*>(GetPropW(grand, u"KALO Property - Help Library"));
      if (lib) {
        AplHtmlHelp(w, lib, 15, 407);
        AplHtmlHelp(w, lib, 1, 0);
      }
      return TRUE;
    }
    default: break;
  }
  return FALSE;
}
