// The dialog editor's event handler dialog: one row per GUI event of the target's kind, each
// with the APL expression that handles it. Row texts live as the combo box's item data while the
// dialog is open; OK writes the changed ones into the target's "KALO Property - Event Data" as
// separate character blocks, and leaves an entry whose block is no character vector alone.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kalo/cdr.h"
#include "kalo/dlged.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"

using namespace kalo::dlged;

namespace {

constexpr int kRows = 1037, kField = 1105, kAssist = 32791;
constexpr uint32_t kSystemCommand = 33770;
constexpr const char* kEditableProp = "ExpCdr is PSZ";
constexpr const char16_t* kEventData = u"KALO Property - Event Data";
constexpr const char* kNotCharacter = "Handler is not a character vector";

// A row: its handler code and its text (null: the row never had one).
struct Row {
  uint32_t code;
  char* text;
};

SIZE g_openSize{0, 0};  // the dialog's size at opening, kept once per process

DlgEditRecord* recordOf(HWND dlg) { return reinterpret_cast<DlgEditRecord*>(GetWindowLongPtrW(dlg, DWLP_USER)); }

HWND targetOf(const DlgEditRecord* r) {
  if (r->selCount == 1) return r->sel[0];
  return r->selCount == 0 ? r->dialog : HWND{};
}

Row* rowAt(HWND dlg, int i) {
  LRESULT d = SendDlgItemMessageW(dlg, kRows, CB_GETITEMDATA, WPARAM(i), 0);
  return d == CB_ERR || d == 0 ? nullptr : reinterpret_cast<Row*>(d);
}

int rowCount(HWND dlg) { return int(SendDlgItemMessageW(dlg, kRows, CB_GETCOUNT, 0, 0)); }

bool editable(HWND dlg, int i) {
  auto* marks = static_cast<const int32_t*>(GetPropA(dlg, kEditableProp));
  return marks && i >= 0 && i < rowCount(dlg) && marks[i] == 1;
}

// The character text of a handler block: its elements after its axis words; false when the block
// is no character scalar or vector.
bool handlerText(const void* data, std::string* out) {
  auto* h = static_cast<const CdrHeader*>(data);
  if (!h || h->type != CDR_CHAR1 || h->rank > 1) return false;
  out->assign(static_cast<const char*>(CdrDataC(h)), h->count);
  return true;
}

void showRow(HWND dlg, int i) {
  HWND field = GetDlgItem(dlg, kField);
  Row* row = rowAt(dlg, i);
  SetWindowAplText(field, row && row->text ? row->text : "");
  EnableWindow(field, editable(dlg, i));
  SendMessageW(field, EM_SETMODIFY, 0, 0);
}

// The field's text into the current row; the record learns that something changed.
void commitField(HWND dlg, DlgEditRecord* r) {
  if (r->eventRow < 0 || !editable(dlg, r->eventRow)) return;
  Row* row = rowAt(dlg, r->eventRow);
  if (!row) return;
  HWND field = GetDlgItem(dlg, kField);
  int n = GetWindowAplTextLength(field);
  // A row that never had a handler gets one only when something was written for it.
  if (!row->text && n <= 0) return;
  auto* text = static_cast<char*>(calloc(size_t(n > 0 ? n : 0) + 1, 1));
  if (!text) return;  // the row keeps what it had
  if (n > 0) GetWindowAplText(field, text, n + 1);
  free(row->text);
  row->text = text;
  r->eventsChanged = 1;
}

// A character vector block of the text, as the editor keeps its handlers.
void* newHandler(const char* text) {
  size_t n = strlen(text);
  uint32_t size = round16(uint32_t(20 + n));
  auto* cdr = static_cast<uint8_t*>(calloc(1, size));
  if (!cdr) return nullptr;
  CdrPutHeader(cdr, size, uint32_t(n), CDR_CHAR1, 1);
  uint32_t dim = uint32_t(n);
  memcpy(cdr + 16, &dim, 4);
  std::copy(text, text + n, cdr + 20);  // a vector of n characters: no zero byte after them
  return cdr;
}

// Stores the rows that have text into the target's event list, in row order.
void storeRows(HWND dlg, HWND target) {
  for (int i = 0; i < rowCount(dlg); ++i) {
    Row* row = rowAt(dlg, i);
    if (!row || !row->text || !editable(dlg, i)) continue;
    if (DlgEditStoreHandler(target, row->code, row->text) == 2) return;  // no memory: what is stored stays
  }
}

void freeRows(HWND dlg) {
  for (int i = 0; i < rowCount(dlg); ++i)
    if (Row* row = rowAt(dlg, i)) {
      free(row->text);
      delete row;
      SendDlgItemMessageW(dlg, kRows, CB_SETITEMDATA, WPARAM(i), 0);
    }
}

void finish(HWND dlg, INT_PTR result) {
  freeRows(dlg);
  EnableAplInput(GetDlgItem(dlg, kField), 0);
  AplEndDialog(dlg, result);
}

void toggleAssist(HWND dlg) {
  HWND bar = GetDlgItem(dlg, kAssist);
  RECT wr;
  GetWindowRect(dlg, &wr);
  if (uint32_t(bar)) {
    DestroyWindow(bar);
    SetWindowPos(dlg, HWND{}, 0, 0, g_openSize.cx, g_openSize.cy, SWP_NOMOVE | SWP_NOZORDER);
    return;
  }
  RECT client;
  GetClientRect(dlg, &client);
  bar = CreateWindowExW(0, u"KALO Assist Class", u"", WS_CHILD | WS_VISIBLE, 0, client.bottom, client.right, 28, dlg,
                        kAssist, HINSTANCE{}, nullptr);
  if (!uint32_t(bar)) return;
  RECT br;
  GetWindowRect(bar, &br);
  RECT want{0, 0, std::max(client.right, LONG(br.right - br.left)), client.bottom + (br.bottom - br.top)};
  AdjustWindowRectEx(&want, DWORD(GetWindowLongW(dlg, GWL_STYLE)), FALSE, DWORD(GetWindowLongW(dlg, GWL_EXSTYLE)));
  SetWindowPos(dlg, HWND{}, 0, 0, want.right - want.left, want.bottom - want.top, SWP_NOMOVE | SWP_NOZORDER);
}

BOOL init(HWND dlg, HWND editor) {
  DlgEditRecord* r = GetDlgEditRecord(editor);
  HWND field = GetDlgItem(dlg, kField);
  AplSubclassControl(field, 12, 0);
  char font[] = "10.Courier KALO";
  SetWindowFontA(field, font);
  RECT wr;
  GetWindowRect(dlg, &wr);
  if (!g_openSize.cx) g_openSize = SIZE{wr.right - wr.left, wr.bottom - wr.top};
  SetWindowLongPtrW(dlg, DWLP_USER, LONG_PTR(r));
  EnableAplInput(field, 1);
  if (!r) {
    AplEndDialog(dlg, 2);
    return TRUE;
  }
  r->eventRow = -1;
  r->eventsChanged = 0;
  HWND target = targetOf(r);
  int kind = !uint32_t(target) ? -1 : target == r->dialog ? kDialog : GetControlKind(target);
  if (kind < 0 || kind >= kKindCount) {
    MessageBeep(MB_ICONWARNING);
    AplEndDialog(dlg, 2);
    return TRUE;
  }
  const KindRow& k = kindRow(kind);
  std::string title = std::string(k.name) + " event handlers";
  SetWindowTextA(dlg, title.c_str());
  if (!k.events || !k.events[0].code) {
    MessageBeep(MB_ICONWARNING);
    AplEndDialog(dlg, 2);
    return TRUE;
  }
  bool system = kind == kPushButton && GetPropW(target, u"KALO Property - System Command");
  int n = 0, first = 0;
  while (k.events[n].code) ++n;
  auto* marks = static_cast<int32_t*>(calloc(size_t(n), sizeof(int32_t)));
  if (!marks) {
    AplEndDialog(dlg, 2);
    return TRUE;
  }
  SetPropA(dlg, kEditableProp, marks);
  auto* table = static_cast<const EventEntry*>(GetPropW(target, kEventData));
  for (int i = 0; i < n; ++i) {
    const KindEvent& ev = k.events[i];
    uint32_t code = system ? kSystemCommand : ev.code;
    std::u16string label;
    for (const char* c = system ? "System Command" : ev.name; *c; ++c) label += char16_t(uint8_t(*c));
    SendDlgItemMessageW(dlg, kRows, CB_ADDSTRING, 0, LPARAM(label.c_str()));
    auto* row = new Row{code, nullptr};
    marks[i] = 1;
    for (const EventEntry* e = table; e && e->code; ++e)
      if (e->code == code) {
        std::string text;
        if (!handlerText(e->data, &text)) {
          text = kNotCharacter;
          marks[i] = 0;
        }
        row->text = strdup(text.c_str());
        break;
      }
    SendDlgItemMessageW(dlg, kRows, CB_SETITEMDATA, WPARAM(i), LPARAM(row));
    if (ev.isDefault && !first) first = i;
  }
  SendDlgItemMessageW(dlg, kRows, CB_SETCURSEL, WPARAM(first), 0);
  r->eventRow = first;
  showRow(dlg, first);
  SetFocus(field);
  return FALSE;
}

}  // namespace

extern "C" {

int DlgEditStoreHandler(HWND target, uint32_t code, const char* text) {
  if (code == 0) return 1;  // code 0 ends the list: a handler there could never be found
  auto* table = static_cast<EventEntry*>(GetPropW(target, kEventData));
  size_t count = 0;
  for (EventEntry* e = table; e && e->code; ++e, ++count)
    if (e->code == code) {
      std::string old;
      if (!handlerText(e->data, &old)) return 1;  // a handler that is no character vector is kept
      if (old == text) return 0;
      void* cdr = newHandler(text);
      if (!cdr) return 2;
      free(e->data);
      e->data = cdr;
      return 0;
    }
  void* cdr = newHandler(text);
  if (!cdr) return 2;
  auto* grown = static_cast<EventEntry*>(realloc(table, (count + 2) * sizeof(EventEntry)));
  if (!grown) {
    free(cdr);
    return 2;
  }
  grown[count] = {code, cdr};
  grown[count + 1] = {0, nullptr};
  SetPropW(target, kEventData, grown);
  return 0;
}

INT_PTR EventHandlersDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: return init(dlg, HWND(uint32_t(lp)));
    case WM_COMMAND: {
      DlgEditRecord* r = recordOf(dlg);
      int id = LOWORD(wp);
      if (id == kRows && HIWORD(wp) == CBN_SELENDOK && r) {
        commitField(dlg, r);
        int now = int(SendDlgItemMessageW(dlg, kRows, CB_GETCURSEL, 0, 0));
        r->eventRow = now;
        showRow(dlg, now);
        return TRUE;
      }
      switch (id) {
        case 1130: {
          HWND field = GetDlgItem(dlg, kField);
          EnableAplInput(field, GetPropW(field, u"KALO Property - APL Input") ? 0 : 1);
          return TRUE;
        }
        case 1200: toggleAssist(dlg); return TRUE;
        case IDOK:
          if (r) {
            commitField(dlg, r);
            HWND target = targetOf(r);
            if (r->eventsChanged && uint32_t(target)) {
              SendMessageW(r->editor, EM_SETMODIFY, 1, 0);
              storeRows(dlg, target);
            }
          }
          finish(dlg, IDOK);
          return TRUE;
        case IDCANCEL: finish(dlg, IDCANCEL); return TRUE;
        case 9: ShowDialogHelp(dlg, 2008); return TRUE;
        default: return FALSE;
      }
    }
    case WM_HELP: ShowDialogHelp(dlg, 2008); return TRUE;
    case WM_CLOSE: finish(dlg, IDCANCEL); return TRUE;
    case WM_DESTROY:
      freeRows(dlg);  // a dialog destroyed without OK or Cancel still lets its rows go
      free(RemovePropA(dlg, kEditableProp));
      return FALSE;
    default: return FALSE;
  }
}

}  // extern "C"
