// The property engine's handler convention: a keyword resolves, by the window's class code and
// style, to a setter and a getter. Setters answer 0 when applied and nonzero when the value is
// refused (nothing changed then); getters answer 0 with a new value, nonzero when none exists.
#pragma once
#include "proc145.h"

namespace p145 {

using Setter = int (*)(HWND w, const CdrHeader* v, int wide);
using Getter = int (*)(HWND w, Cdr* out, int wide);
struct Handlers {
  Setter set = nullptr;
  Getter get = nullptr;
  int wide = 0;  // 1: four-byte characters out
};

enum Cls : int {
  kButton = 128,
  kEdit = 129,
  kStatic = 130,
  kListBox = 131,
  kScrollbar = 132,
  kCombo = 133,
  kGraphic = 256,
  kUserDefined = 257,
  kTimer = 258,
  kSlider = 264,
  kSpin = 265,
  kMenu = 272,
  kDateTime = 273,
  kMonth = 274,
  kListView = 275,
  kTreeView = 276,
  kTab = 277,
  kGrid = 278,
  kPrint = 279,
  kCustom = 280,
  kProgress = 281,
  kActiveX = 288,
  kDesktop = 0x8001,
  kDialog = 32770
};

// Menu windows: EVENTS of the menu (item 0) and the handlers of a menu item, which they find
// by the item number of the current access; 1 when the item does not exist.
int SetMenuEventsProperty(HWND w, const CdrHeader* v, int wide);
int GetMenuEventsProperty(HWND w, Cdr* out, int wide);
int ResolveMenuItem(HWND w, int32_t item, int code, Handlers* h);
// The print object's MARGINS, MINIMUM MARGINS, PRINTERS, PRINTER and FILENAME.
Handlers ResolvePrintProperty(int code);

// The pairs of the families beyond text, basic geometry and the common states: class and style,
// font and colour, offsets and size limits, values and ranges, the further states, identity and
// help, accelerators, the clipboard, list views, status bars, tabs and month calendars. An
// empty pair when no family serves (class, code).
Handlers ResolveFamily(HWND w, int cls, int code, LONG style);
// List views, tab controls and a dialog's status bar.
Handlers ResolveLists(HWND w, int cls, int code, LONG style);
void FreeListData(HWND w);
// The grid-wide properties of grids.
Handlers ResolveGrid(HWND w, int cls, int code, LONG style);
// Tree view items and their states.
Handlers ResolveTree(HWND w, int cls, int code, LONG style);
// Pictures, cursors, slider scales and ticks, month calendars and the clipboard.
Handlers ResolveMedia(HWND w, int cls, int code, LONG style);
// The bitmap a menu item shows for a picture value, side × side for a button face (1 to 32) or
// a description, a copy of a bitmap handle of this process as it is; the bitmap is the caller's.
// known: the value names a picture at all (a face missing from the strips gives 0 all the same).
uint32_t MenuItemPicture(const CdrHeader* v, int side, bool* known);
void FreeMediaData(HWND w);
// A picture description (file name, image bytes or resource) made a bitmap (kind 1) or an icon
// (kind 3) of cx by cy pixels (0: its own size); wanted 0 keeps an icon file an icon. 0 and the
// kind and handle, or 1.
int LoadPictureHandle(const CdrHeader* v, int cx, int cy, int wanted, int* kind, uint32_t* handle);
void DestroyPictureHandle(int kind, uint32_t handle);
// The bold days of a month calendar's highlighted days for count months from (year, month).
void FillDayStates(HWND month, int year, int firstMonth, int count, DWORD* states);
// The colours a program gave a control, for its parent's WM_CTLCOLOR* answer: the background
// brush, or 0 when the control keeps the default background.
INT_PTR ControlColours(HDC dc, HWND control);
// Places the children anchored by OFFSET after their parent changed size.
void LayoutOffsetChildren(HWND parent);
// Frees what the families stored on a window.
void FreeFamilyData(HWND w);
// The text of a TOOL TIP as the dialog's tip window asks for it; false for other notices.
bool AnswerToolTip(NMHDR* hdr);

}  // namespace p145
