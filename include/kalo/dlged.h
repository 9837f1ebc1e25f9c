// The dialog editor's vocabulary: the control kinds it knows (codes 0 the dialog to 26), each
// with its name, help id, settings dialog, the style bits its settings show as check boxes and
// the GUI events it can have handlers for; the rows it places new controls from; the kind of a
// live window; and the editor's clipboard block, read as carefully as any template from outside.
#pragma once
#include <cstdint>
#include <vector>

#include "kalo/winlayer.h"

namespace kalo::dlged {

// Control kind codes.
enum : int {
  kDialog = 0,
  kActiveX = 1,
  kCheckBox = 2,
  kComboBox = 3,
  kCustom = 4,
  kDate = 5,
  kEntryField = 6,
  kFrame = 7,
  kGrid = 8,
  kGroupBox = 9,
  kHScroll = 10,
  kListBox = 11,
  kListView = 12,
  kMonth = 13,
  kMle = 14,
  kProgress = 15,
  kPushButton = 16,
  kRadioButton = 17,
  kRectangle = 18,
  kSlider = 19,
  kSpinButton = 20,
  kTab = 21,
  kText = 22,
  kTime = 23,
  kTreeView = 24,
  kVScroll = 25,
  kUserDefined = 26,
  kKindCount = 27,
};

// An event a kind can have a handler for; the list ends with code 0.
struct KindEvent {
  int isDefault;  // the row the handler dialog shows first
  uint32_t code;  // the GUI event code
  const char* name;
};
// A settings check box: checked when the style has any of the bits; OK sets or clears them.
struct StylePair {
  int item;
  uint32_t bits;
};
struct KindRow {
  int help;
  int settingsDialog;
  int pairCount;
  const StylePair* pairs;
  const KindEvent* events;  // null: the kind has no events
  uintptr_t target;         // 0 here; the settings dialog's copy holds its window
  const char* name;
};
const KindRow& kindRow(int code);  // 0..26

// The row a new control is created from: its text, class, the palette's name for it, its style
// (WS_CHILD and WS_VISIBLE are added) and extended style, and its size in dialog units.
struct CreateRow {
  const char* text;
  const char16_t* className;
  const char* display;
  uint32_t style, exStyle;
  int cx, cy;
};
const CreateRow& createRow(int code);  // 1..26
// The Month row's size, measured once per process by the first editor.
void setMonthSize(int cx, int cy);

// The id a new control gets: one above the larger of the dialog's "Dialog Id" and its
// controls' highest id.
int nextControlId(HWND dlg);

// ---- Clipboard ----------------------------------------------------------------------------------
// "KALO Dialog Editor Template": u32 whole-dialog flag, u32 n, then n bytes of template.
constexpr const char16_t* kClipFormat = u"KALO Dialog Editor Template";
struct ClipBlock {
  bool whole = false;
  std::vector<uint8_t> tmpl;  // a copy, checked by the template reader
};
// false when the block is short, n leads past it, or the template is not sound; out untouched.
bool readClipBlock(const uint8_t* bytes, size_t len, ClipBlock* out);
std::vector<uint8_t> makeClipBlock(bool whole, const uint8_t* tmpl, uint32_t n);

}  // namespace kalo::dlged

// The editor's record, one per editor window, in the order the owner reads it (the owner window
// first, the edited dialog fifth). Window handles and addresses are this process's own.
struct DlgEditRecord {
  HWND owner;
  HWND editor;
  HINSTANCE reserved;
  HWND panel;
  HWND dialog;  // the live dialog the saved template is built from
  int32_t modified;
  void* tmplCopy;  // the template as it was opened
  int32_t tool;    // the kind the next click places; 0 the pointer
  RECT place;      // the placement rectangle; left -1 none
  HWND palette;
  HWND selection;
  HWND wrapper;
  HWND* sel;  // element 0 the primary control
  int32_t selCapacity;
  int32_t selCount;
  int32_t handle;
  HWND paletteTip;
  int32_t originX, originY;  // the dialog's client origin within its window
  int32_t snap;
  int32_t restricted;
  int32_t tabOrder;
  int32_t testMode;
  HWND testDialog;
  HWND lastTabControl;
  int32_t eventRow;
  int32_t eventsChanged;
  int32_t aveW, aveH;  // the dialog font's average character size
};

extern "C" {
// The control kind code of a window (1..26), or -1.
int GetControlKind(HWND w);
// "KALO Dialog Editor Class": created as the child 32776 of its owner with, as creation data, the
// address of a record whose first word is the address of the template to edit.
LRESULT DlgEditProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// Installs DlgEditProc for the runtime's editor class and registers the editor's own classes; 0.
int RegisterDialogEditor();
DlgEditRecord* GetDlgEditRecord(HWND editor);
// What the event handler dialog's OK stores: the handler text (one-byte APL text) of the event
// code on the target (the one selected control, or the dialog when none), replacing a character
// handler or adding an entry; a handler that is not a character vector is left alone. 0, or 1.
int DlgEditSetEventHandler(HWND editor, uint32_t code, const char* text);
// Stores a handler text on a window's event list: a character handler of the code is replaced
// (kept when it already holds the text), one that is no character vector is left alone (1), and
// a new code adds an entry. 0, 1, or 2 when memory ran out.
int DlgEditStoreHandler(HWND target, uint32_t code, const char* text);
// The layout commands of the selection (align 1030-1080, same size 1180/1190, even spacing
// 2850/2860, push buttons in a row or column 1150/1160), the keyboard steps (1710, 1720, 2790,
// 2800 size; 2110-2140 move) and the next and previous control (2760/2770). 1 when the command
// is one of them.
int DlgEditLayoutCommand(HWND editor, UINT id);
// The event handler dialog (resource 1014), its parameter the editor window; ends with 1 or 2.
INT_PTR EventHandlersDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
// The properties panel (resource 1055), a child of the editor, its parameter the editor window.
INT_PTR PropertiesPanelDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
// The settings dialogs of the 27 kinds (resources 1001-1066), their parameter a heap copy of the
// kind's row with the target in it; end with 1 (applied), 2 (Cancel) or 0 (closed).
INT_PTR ControlSettingsDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
// The editor settings (resource 1049), the font and colours of the one selected control or of the
// dialog (1034), and the tool tip (1058) and context help (1008) of the primary control; their
// parameter the editor window.
INT_PTR DlgEditSettingsDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
INT_PTR ControlFontColorDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
INT_PTR ToolCdrDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
INT_PTR ContextHelpDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
// The object an ActiveX host keeps (resource 1002), its parameter the address of a char* that
// OK fills with a heap copy of the program id; ends with 1 (chosen) or 2.
INT_PTR InsertActiveXDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
}

// The panel refilled from the selection: after every change of it and at creation.
void ShowSelectionInfo(DlgEditRecord* r);
// The panel's text field enabled by the target's kind, and the target's place shown.
void UpdateDlgEditTools(DlgEditRecord* r);
// The settings dialog of the target's kind (command 2920, or a double click on a control).
void EditControlSettings(DlgEditRecord* r);
// The edited dialog made again from its own template (hidden at run time as it was), in its
// place in the wrapper; the old one destroyed. The new dialog, or none when it cannot be made.
HWND DlgEditRemakeDialog(DlgEditRecord* r);
