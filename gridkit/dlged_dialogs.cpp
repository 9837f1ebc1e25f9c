// The dialog editor's small dialogs: the editor settings (grid, margins, spacing, kept as the
// option "Settings" in dialog units), a control's font and colours, its tool tip and its context
// help. Each dialog reads the live windows at opening and changes them only on OK; a refused value
// keeps the dialog open with its message.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/cdr.h"
#include "kalo/dlged.h"
#include "kalo/panekit.h"

using namespace kalo::dlged;

namespace {

// Four dialog procedures share one runner, which takes a small table of an init step, an OK step,
// a help id and the end codes. Init stores the window handle given at opening in DWLP_USER, and
// the later steps use it to look up the edit record, so that store must come before any lookup.
// The settings dialog instead works on a block of nine words kept as an option. The other three
// read and write window properties of the selected control, or of the dialog being edited, and set
// the editor's modify flag. An OK step that returns false leaves the dialog open.
constexpr int kHelpButton = 9, kDefaults = 1055;
constexpr const char* kCaption = "KALO Dialog Editor";

// The record is looked up by handle on each call, not held as a pointer. The lookup can give null,
// which the callers test before using it.
DlgEditRecord* recordOf(HWND d) { return GetDlgEditRecord(HWND(uint32_t(GetWindowLongPtrW(d, DWLP_USER)))); }

// Rounds to the nearest whole number, halves away from zero: 7*4/8 is (28+4)/8 = 4, and -7*4/8 is
// -4. The product is held in 64 bits so it cannot overflow; a zero divisor gives -1. The rounding
// term assumes a positive divisor.
int muldiv(int a, int b, int c) {
  if (!c) return -1;
  int64_t p = int64_t(a) * b;
  return int((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

// The field read as a whole signed number; false when it is none.
bool number(HWND d, int item, int* out) {
  char t[32] = {};
  GetDlgItemTextA(d, item, t, int(sizeof t));
  char* end = nullptr;
  long v = strtol(t, &end, 10);
  // Refuses an empty field and trailing text such as "12a". On refusal `*out` keeps its old value.
  if (end == t || *end || v < -0x7FFFFFFFL || v > 0x7FFFFFFFL) return false;
  *out = int(v);
  return true;
}

// ---- Editor settings ----------------------------------------------------------------------------

// The settings words and the field each is shown in: button margins v/h, (a copy of word 3),
// button gaps h/v, even spacing v/h, grid v/h. Horizontal words are 4 to a character width.
struct Word {
  // 0 marks a word that has no field; loops over the table must skip it.
  int item;
  // Picks the value the Defaults button puts in the field: 4 when true, 8 when false.
  bool horizontal;
};
// The position in this table is the position in the stored option, so reordering the entries would
// misread settings already saved.
const Word kWords[9] = {{1122, false}, {1121, true}, {0, true},     {1141, true}, {1142, false},
                        {1040, false}, {1039, true}, {1104, false}, {1076, true}};

void readSettings(int32_t out[9]) {
  const int32_t defaults[9] = {8, 4, 16, 4, 8, 8, 4, 8, 4};
  int32_t read[9];
  uint32_t len = sizeof read;
  // The stored block counts only if it is exactly nine words, 36 bytes. Otherwise all nine
  // defaults are taken; stored and default words are never mixed.
  bool ok = ReadOption("Session Manager", "Dialog Editor", "Settings", read, &len) == 0 && len == sizeof read;
  for (int i = 0; i < 9; ++i) out[i] = ok ? read[i] : defaults[i];
}

INT_PTR settingsInit(HWND d, LPARAM lp) {
  SetWindowLongPtrW(d, DWLP_USER, LONG_PTR(uint32_t(HWND(uint32_t(lp)))));
  int32_t words[9];
  readSettings(words);
  for (int i = 0; i < 9; ++i) {
    if (!kWords[i].item) continue;
    // Two characters allow 99 at most, but also "-5", which is why OK still checks the lower
    // bound.
    SendDlgItemMessageW(d, kWords[i].item, EM_LIMITTEXT, 2, 0);
    SetDlgItemInt(d, kWords[i].item, UINT(words[i]), TRUE);
  }
  SetFocus(GetDlgItem(d, 1076));
  // FALSE tells the system to leave the focus where the line above put it.
  return FALSE;
}

// OK: every field checked in the order the user reads them; the first bad one keeps the dialog
// open with its message and the focus.
bool settingsOk(HWND d) {
  struct Rule {
    int items[2];
    int least;
    const char* message;
  };
  // A grid step must be at least 1, while margins, gaps and spacing may be 0.
  const Rule rules[] = {{{1076, 1104}, 1, "Invalid Grid Value"},
                        {{1121, 1122}, 0, "Should be positive Value"},
                        {{1039, 1040}, 0, "Should be positive Value"},
                        {{1141, 1142}, 0, "Should be positive Value"}};
  for (const Rule& rule : rules)
    for (int item : rule.items) {
      int v = 0;
      if (!number(d, item, &v) || v < rule.least) {
        MessageBoxA(d, rule.message, kCaption, MB_ICONWARNING);
        SetFocus(GetDlgItem(d, rule.items[0]));
        return false;
      }
    }
  // Nothing is gathered until all the rules have passed. The rules cover each field in the table,
  // so these second reads find numbers already checked.
  int32_t words[9];
  for (int i = 0; i < 9; ++i) {
    int v = 0;
    if (kWords[i].item) number(d, kWords[i].item, &v);
    words[i] = v;
  }
  // Word 2 has no field and got 0 in the loop; it takes the value of field 1141.
  words[2] = words[3];
  SaveOption("Session Manager", "Dialog Editor", "Settings", words, sizeof words);
  return true;
}

// ---- Font and colours ---------------------------------------------------------------------------

constexpr const char16_t* kTextColor = u"KALO Property - Text Color";
constexpr const char16_t* kBackColor = u"KALO Property - Back Color";
constexpr const char16_t* kBackBrush = u"KALO Property - Back Brush";
// Marks a stored colour as present. Without it black would be the value 0, the same as a missing
// property.
constexpr uintptr_t kColorSet = 0xFF000000u;
const int kTextItems[3] = {1068, 1067, 1066}, kBackItems[3] = {1010, 1009, 1008};

// Exactly one selected control is the target; with none or several selected, the dialog being
// edited is.
HWND colorTarget(const DlgEditRecord* r) { return r->selCount == 1 ? r->sel[0] : r->dialog; }

void showColor(HWND d, const int items[3], uintptr_t v) {
  // An unset colour leaves its three fields blank, which reads back as unset on OK.
  if (!(v & kColorSet)) return;
  // The lowest byte goes to the first field: 0xFF0080FF shows 255, 128, 0.
  for (int i = 0; i < 3; ++i) SetDlgItemInt(d, items[i], UINT((v >> (8 * i)) & 0xFF), FALSE);
}

// A colour of three fields: none when all are empty; false when a field is no number 0 to 255.
bool readColor(HWND d, const int items[3], bool* set, uintptr_t* v) {
  char t[8];
  int empty = 0;
  // Blank fields are counted first so that three blanks mean "no colour". One or two blanks fall
  // through to the number check and are refused, as in 255, blank, 0.
  for (int i = 0; i < 3; ++i) empty += GetDlgItemTextA(d, items[i], t, int(sizeof t)) == 0;
  *set = empty < 3;
  *v = 0;
  if (!*set) return true;
  for (int i = 0; i < 3; ++i) {
    int c = 0;
    if (!number(d, items[i], &c) || c < 0 || c > 255) return false;
    *v |= uintptr_t(c) << (8 * i);
  }
  *v |= kColorSet;
  return true;
}

// Gives the font as size, dot, face, or an empty string when it cannot be read. The text handed
// back by the call is owned here and freed on both paths.
std::string fontText(HWND w) {
  char* text = nullptr;
  std::string out;
  if (GetWindowFontA(w, &text) == 0 && text) out = text;
  free(text);
  return out;
}

INT_PTR fontInit(HWND d, LPARAM lp) {
  SetWindowLongPtrW(d, DWLP_USER, LONG_PTR(uint32_t(HWND(uint32_t(lp)))));
  DlgEditRecord* r = recordOf(d);
  if (!r) return FALSE;
  HWND t = colorTarget(r);
  SendDlgItemMessageW(d, 1070, EM_LIMITTEXT, 3, 0);
  SendDlgItemMessageW(d, 1069, EM_LIMITTEXT, 32, 0);
  for (const int* items : {kTextItems, kBackItems})
    for (int i = 0; i < 3; ++i) SendDlgItemMessageW(d, items[i], EM_LIMITTEXT, 3, 0);
  showColor(d, kTextItems, reinterpret_cast<uintptr_t>(GetPropW(t, kTextColor)));
  showColor(d, kBackItems, reinterpret_cast<uintptr_t>(GetPropW(t, kBackColor)));
  std::string font = fontText(t);
  // Split at the first dot, so "10.Arial" gives 10 and Arial, and a face name may hold dots
  // itself. Without a dot the whole text goes to the size field.
  size_t dot = font.find('.');
  if (!font.empty()) {
    SetDlgItemTextA(d, 1070, font.substr(0, dot).c_str());
    SetDlgItemTextA(d, 1069, dot == std::string::npos ? "" : font.substr(dot + 1).c_str());
  }
  return TRUE;
}

// Keeps the dialog's layout in dialog units when its font changes: every size is converted with
// the old character size and back with the new one.
void keepLayout(DlgEditRecord* r, int oldW, int oldH) {
  // The record must already hold the new character size; the old one comes in as arguments.
  int w = r->aveW, h = r->aveH;
  // With the old width 8 and the new one 10, 100 pixels become 50 units and then 125 pixels.
  // Heights work the same way with 8 units to a character.
  auto cvx = [&](int v) { return muldiv(muldiv(v, 4, oldW), w, 4); };
  auto cvy = [&](int v) { return muldiv(muldiv(v, 8, oldH), h, 8); };
  RECT dr;
  GetWindowRect(r->dialog, &dr);
  // The selection window and the wrapper get the same new size as the dialog, so the three stay
  // matched.
  int cx = cvx(dr.right - dr.left), cy = cvy(dr.bottom - dr.top);
  SetWindowPos(r->selection, HWND{}, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  MoveWindow(r->wrapper, 0, 0, cx, cy, TRUE);
  MoveWindow(r->dialog, 0, 0, cx, cy, TRUE);
  for (HWND c = GetWindow(r->dialog, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) {
    RECT q;
    GetWindowRect(c, &q);
    // Child rectangles come in screen coordinates, but MoveWindow wants them relative to the
    // parent.
    MapWindowPoints(HWND{}, r->dialog, reinterpret_cast<POINT*>(&q), 2);
    MoveWindow(c, cvx(q.left), cvy(q.top), cvx(q.right - q.left), cvy(q.bottom - q.top), TRUE);
  }
}

// Checks all fields before touching the target, so a refused value leaves its font and colours as
// they were. Properties are then replaced, and the layout is converted only when the dialog's own
// font changed.
bool fontOk(HWND d) {
  DlgEditRecord* r = recordOf(d);
  if (!r) return true;
  HWND t = colorTarget(r);
  bool textSet = false, backSet = false;
  uintptr_t text = 0, back = 0;
  if (!readColor(d, kTextItems, &textSet, &text) || !readColor(d, kBackItems, &backSet, &back)) {
    MessageBoxA(d, "Color values must be from 0 to 255", nullptr, MB_OK);
    return false;
  }
  char size[8] = {}, face[40] = {};
  GetDlgItemTextA(d, 1070, size, int(sizeof size));
  GetDlgItemTextA(d, 1069, face, int(sizeof face));
  if (*size && !*face) {
    MessageBoxA(d, "Please enter font name.", nullptr, MB_OK);
    return false;
  }
  if (*face && !*size) {
    MessageBoxA(d, "Please enter font size.", nullptr, MB_OK);
    return false;
  }
  // Size and face are both filled or both empty here. The joined form matches what `fontText`
  // returns, so the two can be compared directly.
  std::string font = *size ? std::string(size) + "." + face : std::string();
  bool fontChanged = font != fontText(t);
  uintptr_t oldText = reinterpret_cast<uintptr_t>(GetPropW(t, kTextColor));
  uintptr_t oldBack = reinterpret_cast<uintptr_t>(GetPropW(t, kBackColor));
  bool changed = fontChanged || oldText != text || oldBack != back;
  // Fetched before the property is overwritten, since afterwards the old brush could no longer be
  // reached to delete it.
  HBRUSH oldBrush = HBRUSH(uint32_t(reinterpret_cast<uintptr_t>(GetPropW(t, kBackBrush))));
  if (backSet) {
    // The mark in the top byte is stripped, as a brush takes only the 24 colour bits.
    HBRUSH brush = CreateSolidBrush(COLORREF(back & 0xFFFFFF));
    if (!uint32_t(brush)) return false;
    SetPropW(t, kBackColor, HANDLE(back));
    SetPropW(t, kBackBrush, HANDLE(uintptr_t(uint32_t(brush))));
  } else {
    RemovePropW(t, kBackColor);
    RemovePropW(t, kBackBrush);
  }
  // Deleted only after the property has been replaced or removed, so the target never refers to a
  // dead brush.
  if (uint32_t(oldBrush)) DeleteObject(oldBrush);
  if (textSet) SetPropW(t, kTextColor, HANDLE(text));
  else RemovePropW(t, kTextColor);
  if (fontChanged) {
    // Saved first because `GetAverageUnits` overwrites both fields, and `keepLayout` needs old and
    // new sizes together.
    int oldW = r->aveW, oldH = r->aveH;
    // Empty size and face fields put the target back to no font of its own.
    if (font.empty()) SetFontHandle(t, HFONT{});
    else SetWindowFontA(t, font.data());
    // Dialog units follow the dialog's font alone; a new font on one control moves nothing.
    if (t == r->dialog) {
      GetAverageUnits(GetFontHandle(r->dialog), &r->aveW, &r->aveH);
      keepLayout(r, oldW, oldH);
      UpdateDlgEditTools(r);
    }
  }
  // Pressing OK with the same values neither redraws nor marks the editor as modified.
  if (changed) {
    RedrawWindow(t, nullptr, HRGN{}, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    SendMessageW(r->editor, EM_SETMODIFY, 1, 0);
  }
  return true;
}

// ---- Tool tip -----------------------------------------------------------------------------------

constexpr const char16_t* kToolCdr = u"KALO Property - Tool Cdr";

INT_PTR toolInit(HWND d, LPARAM lp) {
  SetWindowLongPtrW(d, DWLP_USER, LONG_PTR(uint32_t(HWND(uint32_t(lp)))));
  DlgEditRecord* r = recordOf(d);
  if (!r || r->selCount < 1) return TRUE;
  char* text = nullptr;
  // Only the first selected control is shown, and `toolOk` writes to that same one.
  if (const void* cdr = GetPropW(r->sel[0], kToolCdr); cdr && ListItemToAnsi(cdr, &text) == 0 && text) {
    SetDlgItemTextA(d, 1177, text);
    auto n = LPARAM(strlen(text));
    // Start and end are both the text length, which puts the caret at the end with nothing
    // selected.
    SendDlgItemMessageW(d, 1177, EM_SETSEL, WPARAM(n), n);
  }
  free(text);
  return TRUE;
}

bool toolOk(HWND d) {
  DlgEditRecord* r = recordOf(d);
  if (!r || r->selCount < 1) return true;
  HWND t = r->sel[0];
  // The property owns its block, and removing it hands the block back to be freed. An empty field
  // then simply leaves the control without a tip.
  free(RemovePropW(t, kToolCdr));
  HWND field = GetDlgItem(d, 1177);
  int n = GetWindowTextLengthW(field);
  if (n > 0) {
    std::string text(size_t(n) + 1, '\0');
    GetWindowTextA(field, text.data(), n + 1);
    if (void* cdr = String2Cdr(text.c_str())) SetPropW(t, kToolCdr, cdr);
  }
  SendMessageW(r->editor, EM_SETMODIFY, 1, 0);
  return true;
}

// ---- Context help -------------------------------------------------------------------------------

constexpr const char16_t* kContextHelp = u"KALO Property - Context Help";
constexpr UINT kPlainText = 1;

// One format rendered into another, sized first; empty when it cannot be.
std::vector<uint8_t> render(UINT from, const void* source, uint32_t length, UINT to) {
  uint32_t size = 0;
  // Called without a buffer, the renderer must answer 1 and give a size; with the buffer it must
  // answer 0.
  if (RenderData(from, source, length, to, nullptr, &size) != 1 || !size) return {};
  std::vector<uint8_t> out(size);
  if (RenderData(from, source, length, to, out.data(), &size) != 0) return {};
  // The second call may report another length, which becomes the length of the result.
  out.resize(size);
  return out;
}

INT_PTR helpInit(HWND d, LPARAM lp) {
  SetWindowLongPtrW(d, DWLP_USER, LONG_PTR(uint32_t(HWND(uint32_t(lp)))));
  // A limit of 0 lifts the edit field's default text limit instead of forbidding input.
  SendDlgItemMessageW(d, 1038, EM_LIMITTEXT, 0, 0);
  DlgEditRecord* r = recordOf(d);
  if (!r || r->selCount < 1) return TRUE;
  if (const auto* cdr = static_cast<const CdrHeader*>(GetPropW(r->sel[0], kContextHelp))) {
    std::vector<uint8_t> plain = render(FormatKALOCdr, cdr, cdr->size, kPlainText);
    std::string text(plain.begin(), plain.end());
    // Cuts the text at its first zero byte, so a terminator in the rendered data does not count in
    // the caret position below.
    text.resize(strnlen(text.c_str(), text.size()));
    SetDlgItemTextA(d, 1038, text.c_str());
    auto n = LPARAM(text.size());
    SendDlgItemMessageW(d, 1038, EM_SETSEL, WPARAM(n), n);
  }
  return TRUE;
}

bool helpOk(HWND d) {
  DlgEditRecord* r = recordOf(d);
  if (!r || r->selCount < 1) return true;
  HWND t = r->sel[0];
  free(RemovePropW(t, kContextHelp));
  HWND field = GetDlgItem(d, 1038);
  if (int n = GetWindowTextLengthW(field); n > 0) {
    std::string text(size_t(n) + 1, '\0');
    GetWindowTextA(field, text.data(), n + 1);
    // The length passed includes the terminating zero.
    std::vector<uint8_t> cdr = render(kPlainText, text.c_str(), uint32_t(strlen(text.c_str()) + 1), FormatKALOCdr);
    if (!cdr.empty())
      if (void* block = malloc(cdr.size())) {
        // The vector dies with this scope, so the property gets a malloc block of its own, which
        // the next OK releases with `free`.
        memcpy(block, cdr.data(), cdr.size());
        SetPropW(t, kContextHelp, block);
      }
  }
  SendMessageW(r->editor, EM_SETMODIFY, 1, 0);
  return true;
}

// ---- One procedure shape for the four ------------------------------------------------------------

struct SmallDialog {
  int help;
  INT_PTR (*init)(HWND d, LPARAM lp);
  // True ends the dialog with `okEnd`; false keeps it open.
  bool (*ok)(HWND d);
  int okEnd, cancelEnd;
  bool closeEnds;  // the system close ends it with 0
};

// Messages not handled here return FALSE, which leaves them to the system's dialog handling.
INT_PTR runSmall(const SmallDialog& s, HWND d, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG: return s.init(d, lp);
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
          if (s.ok(d)) AplEndDialog(d, s.okEnd);
          return TRUE;
        case IDCANCEL: AplEndDialog(d, s.cancelEnd); return TRUE;
        case kHelpButton: ShowDialogHelp(d, uintptr_t(s.help)); return TRUE;
        default: return FALSE;
      }
    case WM_HELP: ShowDialogHelp(d, uintptr_t(s.help)); return TRUE;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of this value itself, so they are masked off before the
      // comparison: 0xF063 also counts as close.
      if (!s.closeEnds || (wp & 0xFFF0) != 0xF060) return FALSE;
      AplEndDialog(d, 0);
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

// The Defaults button is caught before the shared runner sees it. It only refills the fields;
// nothing is stored until OK.
extern "C" INT_PTR DlgEditSettingsDlgProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND && LOWORD(wp) == kDefaults) {
    for (const Word& w : kWords)
      if (w.item) SetDlgItemInt(d, w.item, w.horizontal ? 4 : 8, FALSE);
    return TRUE;
  }
  static constexpr SmallDialog kSettings{8003, settingsInit, settingsOk, 1, 2, false};
  return runSmall(kSettings, d, m, wp, lp);
}

// Ends with 1 on OK and 2 on Cancel, so the caller can tell them apart.
extern "C" INT_PTR ControlFontColorDlgProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  static constexpr SmallDialog kFont{2016, fontInit, fontOk, 1, 2, false};
  return runSmall(kFont, d, m, wp, lp);
}

// OK, Cancel and close all end with 0; a change shows only in the property and the editor's modify
// flag.
extern "C" INT_PTR ToolCdrDlgProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  static constexpr SmallDialog kTool{2023, toolInit, toolOk, 0, 0, true};
  return runSmall(kTool, d, m, wp, lp);
}

// Ends with 0 in each case, like the tool tip dialog, so the result does not tell whether the help
// text was replaced.
extern "C" INT_PTR ContextHelpDlgProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  static constexpr SmallDialog kHelp{2002, helpInit, helpOk, 0, 0, true};
  return runSmall(kHelp, d, m, wp, lp);
}
