// The dialog editor window: the edited dialog is a live dialog made from its template, held in a
// disabled wrapper inside a selection window laid over it, so every click on the dialog reaches
// the editor. The palette picks the kind the next click places; the pointer selects, moves and
// sizes; duplicate goes through templates; handlers are kept as the GUI processor reads them.
// The record lives as long as the editor window; the saved form is always built from the dialog.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kalo/cdr.h"
#include "kalo/dlged.h"
#include "kalo/dlgtpl.h"
#include "kalo/gridkit.h"
#include "kalo/panekit.h"
#include "kalo/wl_commctrl.h"
#include "kalo/wl_resource.h"

using namespace kalo::dlged;

namespace {

constexpr const char16_t* kRecordProp = u"KALO Property - Dialog Editor Record";
constexpr const char16_t* kWrapperClass = u"KALO Dialog Editor Wrapper Class";
constexpr const char16_t* kSelectionClass = u"KALO Dialog Editor Selection Class";
constexpr const char16_t* kPaletteClass = u"KALO Dialog Editor Palette Class";
constexpr UINT kModifiedChanged = 4335, kScClose = 0xF060;
constexpr int kPaletteId = 32792, kPaletteWidth = 166, kCell = 32, kMinTrack = 15;
// These numbers reach command() from the owner's menu, from accelerators and from the keys in
// selectionProc. initMenu repeats several of them as plain numbers, so a value changed here must
// be changed there too.
enum : UINT {
  kCmdDelete = 1260,
  kCmdDuplicate = 1520,
  kCmdPointer = 1690,
  kCmdEvents = 1700,
  kCmdEditorSettings = 1170,
  kCmdTabOrder = 2270,
  kCmdFontColor = 2550,
  kCmdToolTip = 3010,
  kCmdContextHelp = 1290,
  kCmdPanel = 2900,
  kCmdSettings = 2920,
  kCmdTestMode = 2960,
  kCmdRestricted = 3040,
};
constexpr int kPanelDialog = 1055;

// The palette: bitmap id and kind of each of its 30 cells, row by row.
struct PaletteCell {
  // A bitmap of 0 means the cell is drawn as an empty frame. A kind of 0 means no tool, so a click
  // on such a cell gives the pointer back.
  int bitmap, kind;
};
// The index is the place: cellRect puts five cells in a row, so entry 7 is the third cell of the
// second row. The four empty entries at the end fill up the sixth row.
const PaletteCell kPalette[30] = {{1018, 0},
                                  {1003, kActiveX},
                                  {1024, kCheckBox},
                                  {1025, kComboBox},
                                  {1026, kCustom},
                                  {1027, kDate},
                                  {1035, kEntryField},
                                  {1037, kFrame},
                                  {1038, kGrid},
                                  {1039, kGroupBox},
                                  {1041, kHScroll},
                                  {1045, kListBox},
                                  {1046, kListView},
                                  {1047, kMle},
                                  {1048, kMonth},
                                  {1051, kProgress},
                                  {1052, kPushButton},
                                  {1053, kRadioButton},
                                  {1054, kRectangle},
                                  {1056, kSlider},
                                  {1060, kSpinButton},
                                  {1062, kTab},
                                  {1063, kText},
                                  {1064, kTime},
                                  {1065, kTreeView},
                                  {1067, kVScroll},
                                  {0, 0},
                                  {0, 0},
                                  {0, 0},
                                  {0, 0}};

// Tool commands and the kinds they choose.
const std::pair<UINT, int> kToolCommands[] = {
    {1020, kActiveX},  {1250, kCheckBox},   {1280, kComboBox},   {1340, kCustom},      {1680, kEntryField},
    {1770, kFrame},    {1780, kGrid},       {1790, kGroupBox},   {1930, kHScroll},     {2050, kListBox},
    {2100, kMle},      {2540, kProgress},   {2570, kPushButton}, {2610, kRadioButton}, {2630, kRectangle},
    {2840, kSlider},   {2870, kSpinButton}, {2970, kText},       {3100, kUserDefined}, {3130, kVScroll},
    {15010, kDate},    {15020, kTime},      {15030, kMonth},     {15060, kListView},   {15080, kTab},
    {15100, kTreeView}};

// Scales a by b/c and rounds halves away from zero by adding half the divisor before the division,
// with the sign of the product: 5 * 3 / 2 gives (15 + 1) / 2 = 8, and -5 * 3 / 2 gives -8. The
// product is formed in 64 bits so it cannot overflow. A zero divisor yields -1. The rounding
// expects c to be positive.
int MulDivRound(int a, int b, int c) {
  if (!c) return -1;
  int64_t p = int64_t(a) * b;
  return int((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

// The record hangs on the editor window as a property, so this gives null before create() has
// attached it and after destroy() has taken it off. Message handlers have to test the result,
// because windows also get messages in those two periods.
DlgEditRecord* recordOf(HWND w) { return static_cast<DlgEditRecord*>(GetPropW(w, kRecordProp)); }

// Shared by the painting and the hit test of the palette, so the two agree. Cell 7 has column 2
// and row 1: x = 2 + 64 = 66, y = 2 + 32 = 34, giving the rectangle 66, 34, 98, 66.
RECT cellRect(int i) {
  int x = 2 + kCell * (i % 5), y = 2 + kCell * (i / 5);
  return RECT{x, y, x + kCell, y + kCell};
}

// Goes through the editor's own message instead of writing the field, because the EM_SETMODIFY
// handler is what tells the owner when the state changes.
void setModified(DlgEditRecord* r) { SendMessageW(r->editor, EM_SETMODIFY, 1, 0); }

// The palette stands at the right, below the properties panel, down to the bottom.
void placePalette(const DlgEditRecord* r) {
  // With a client area of 800 by 600 and a panel 200 high, the palette goes to x = 634, y = 200
  // and is 166 by 400. Without a panel pr stays zero and the palette starts at the top. The height
  // is held at 0 when the panel is taller than the editor.
  RECT cr, pr{0, 0, 0, 0};
  GetClientRect(r->editor, &cr);
  if (uint32_t(r->panel)) GetClientRect(r->panel, &pr);
  MoveWindow(r->palette, cr.right - kPaletteWidth, pr.bottom, kPaletteWidth, std::max(0, int(cr.bottom - pr.bottom)),
             TRUE);
}

void clearSelection(DlgEditRecord* r) { r->selCount = 0; }

// sel[0] is the primary control throughout the editor: it gets the filled handles, the sizing
// corner and the settings dialog. The entries after it are the other selected controls.
void selectOnly(DlgEditRecord* r, HWND c) {
  r->sel[0] = c;
  r->selCount = 1;
}

// The dialog's client point of a selection-window point.
POINT toDialog(const DlgEditRecord* r, POINT p) { return POINT{p.x - r->originX, p.y - r->originY}; }

// Walks the children from the top of the z-order down, so where controls overlap the front one
// wins. Window rectangles are compared in the dialog's client coordinates, with the right and
// bottom edges outside. A null handle means the point is beside every control.
HWND controlAt(const DlgEditRecord* r, POINT client) {
  for (HWND c = GetWindow(r->dialog, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) {
    RECT w;
    GetWindowRect(c, &w);
    MapWindowPoints(HWND{}, r->dialog, reinterpret_cast<POINT*>(&w), 2);
    if (client.x >= w.left && client.x < w.right && client.y >= w.top && client.y < w.bottom) return c;
  }
  return HWND{};
}

RECT clientRectOf(HWND dlg, HWND c) {
  RECT w;
  GetWindowRect(c, &w);
  MapWindowPoints(HWND{}, dlg, reinterpret_cast<POINT*>(&w), 2);
  return w;
}

// Lays the selection window over the dialog, the wrapper and the dialog filling it.
void adoptDialog(DlgEditRecord* r, HWND dlg) {
  // The rectangle is read in screen coordinates while the dialog is still a top-level window. It
  // gives the selection window its place; the wrapper and the dialog then both go to 0, 0 inside
  // it with the same size, so a point in the selection window is also a point in the dialog's
  // window rectangle.
  RECT wr;
  GetWindowRect(dlg, &wr);
  DWORD s = DWORD(GetWindowLongW(dlg, GWL_STYLE));
  // The style is switched from popup to child before SetParent, which does not change these bits
  // itself. A window left as a popup would not behave as a child of the wrapper.
  SetWindowLongW(dlg, GWL_STYLE, LONG((s & ~WS_POPUP) | WS_CHILD));
  SetParent(dlg, r->wrapper);
  int cx = wr.right - wr.left, cy = wr.bottom - wr.top;
  MoveWindow(r->selection, wr.left, wr.top, cx, cy, TRUE);
  MoveWindow(r->wrapper, 0, 0, cx, cy, TRUE);
  MoveWindow(dlg, 0, 0, cx, cy, TRUE);
  POINT o{0, 0};
  ClientToScreen(dlg, &o);
  RECT now;
  GetWindowRect(dlg, &now);
  // The origin is the distance from the window's corner to its client area. With a frame of 3 and
  // a caption of 23 pixels it is 3, 26, and toDialog turns a click at 50, 60 into the client point
  // 47, 34. It must be measured after the style change and the move, since both can alter the
  // frame.
  r->originX = o.x - now.left, r->originY = o.y - now.top;
  r->snap = 1;
  r->dialog = dlg;
  // The average character size of the dialog's font is what placeControl and pasteOffset scale by,
  // so it is read again for each dialog that is adopted.
  GetAverageUnits(GetFontHandle(dlg), &r->aveW, &r->aveH);
  ShowWindow(dlg, SW_SHOW);
}

// Serves both the edited dialog and the test dialog. Each keeps the editor's window handle, not
// the record, in DWLP_USER, so a message that arrives after the record is gone finds null through
// recordOf instead of a stale pointer.
INT_PTR editDialogProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    struct InitPair {
      const void* tmpl;
      LPARAM param;
    };
    auto* pair = reinterpret_cast<const InitPair*>(lp);
    // Window handles have 32 significant bits, so passing one through uint32_t here and when it is
    // read back loses nothing.
    if (pair) SetWindowLongPtrW(w, DWLP_USER, LONG_PTR(uint32_t(HWND(uint32_t(pair->param)))));
  }
  // A high word of 1 marks a command from an accelerator key. It is meant for the program around
  // the editor, so it goes to the owner, and a control's own notifications fall through to
  // PemixDlgProc.
  if (m == WM_COMMAND && HIWORD(wp) == 1) {
    HWND editor = HWND(uint32_t(GetWindowLongPtrW(w, DWLP_USER)));
    if (DlgEditRecord* r = recordOf(editor)) SendMessageW(r->owner, WM_COMMAND, wp, lp);
    SetWindowLongPtrW(w, DWLP_MSGRESULT, 0);
    return TRUE;
  }
  // Closing the test dialog leaves test mode.
  if ((m == WM_SYSCOMMAND && (wp & 0xFFF0) == kScClose) || m == WM_CLOSE) {
    HWND editor = HWND(uint32_t(GetWindowLongPtrW(w, DWLP_USER)));
    DlgEditRecord* r = recordOf(editor);
    if (r && r->testMode && r->testDialog == w) {
      SendMessageW(editor, WM_COMMAND, kCmdTestMode, 0);
      SetWindowLongPtrW(w, DWLP_MSGRESULT, 1);
      return TRUE;
    }
  }
  return PemixDlgProc(w, m, wp, lp);
}

// Every dialog made here gets the editor's handle as its parameter, which editDialogProc stores at
// WM_INITDIALOG. The template only has to live for the call in the uses here: callers pass local
// buffers and drop them afterwards.
HWND makeDialog(DlgEditRecord* r, const void* tmpl, HWND owner) {
  return PemixCreateDlg(HWND{}, owner, editDialogProc, tmpl, LPARAM(uint32_t(r->editor)), 0, 0);
}

// Declared ahead because placeControl needs it to ask for the ActiveX object before it can create
// the control.
INT_PTR runEditorDialog(DlgEditRecord* r, int id, DLGPROC proc, LPARAM param);

// Places a control of the tool's kind with its top-left corner at the selection-window point.
HWND placeControl(DlgEditRecord* r, POINT at) {
  int kind = r->tool;
  const CreateRow& row = createRow(kind);
  POINT p = toDialog(r, at);
  // The table gives sizes in dialog units, a quarter of the average width and an eighth of the
  // average height. A row of 40 by 14 with averages of 6 and 13 becomes 240 / 4 = 60 by 182 / 8 =
  // 22.75, rounded to 23 pixels.
  int cx = MulDivRound(row.cx, r->aveW, 4), cy = MulDivRound(row.cy, r->aveH, 8);
  // A grid takes this structure as its creation data; the other kinds get null. It may sit on the
  // stack because CreateWindowExW sends WM_CREATE before it returns.
  GridCtlData grid{10, 100, 100};
  void* data = kind == kGrid ? &grid : nullptr;
  int id = nextControlId(r->dialog);
  std::u16string text(row.text, row.text + strlen(row.text));
  std::string object;
  if (kind == kActiveX) {
    // The host is made for the object chosen first; a cancel puts the tool down.
    char* chosen = nullptr;
    INT_PTR rc = runEditorDialog(r, 1002, InsertActiveXDlgProc, LPARAM(&chosen));
    if (chosen) object = chosen;
    // The dialog hands back a block from the C heap, so it is copied into object and freed here
    // before any of the early exits.
    free(chosen);
    if (rc == 2 || rc == -1 || object.empty()) {
      r->tool = 0;
      InvalidateRect(r->palette, nullptr, TRUE);
      InvalidateRect(r->selection, nullptr, TRUE);
      return HWND{};
    }
    text.assign(object.begin(), object.end());
  }
  HWND c = CreateWindowExW(row.exStyle, row.className, text.c_str(), row.style | WS_CHILD | WS_VISIBLE, p.x, p.y, cx,
                           cy, r->dialog, UINT_PTR(uint32_t(id)), CodeDllInstance, data);
  // On failure nothing has been recorded yet: the selection, the modified state and the chosen
  // tool stay as they were, so the next click tries the same tool again.
  if (!uint32_t(c)) {
    MessageBeep(MB_ICONWARNING);
    MessageBoxA(r->owner, "Control creation failed.", "KALO Dialog Editor Warning", MB_ICONWARNING);
    return HWND{};
  }
  AplSubclassControl(c, 0, 0);
  SetFontHandle(c, GetFontHandle(r->dialog));
  auto set = [&](const char16_t* name, uintptr_t v) { SetPropW(c, name, HANDLE(v)); };
  // Properties and start values that a kind needs beyond its creation row. They are set on the
  // finished window, since they hang on its handle.
  switch (kind) {
    case kEntryField:
    case kMle:
    case kTreeView: set(u"KALO Property - Border", 1); break;
    case kFrame: set(u"KALO Property - Owner draw", 8); break;
    case kRectangle: set(u"KALO Property - Owner draw", 5); break;
    case kProgress: SendMessageW(c, PBM_SETPOS, 45, 0); break;
    case kActiveX:
      // The property takes over the block made by String2Cdr, so it is not freed here.
      if (void* cdr = String2Cdr(object.c_str())) SetPropW(c, u"KALO Property - Control Data", cdr);
      break;
    case kSlider:
      set(u"KALO Property - Slider Scale", 0);
      set(u"KALO Property - Slider Scale 1", 101);
      set(u"KALO Property - Slider Scale 2", 101);
      break;
    default: break;
  }
  selectOnly(r, c);
  setModified(r);
  // A tool places one control per choice. The new control is the sole selection and the pointer is
  // active again, so the next click can move or size it.
  r->tool = 0;
  InvalidateRect(r->palette, nullptr, TRUE);
  SetFocus(r->selection);
  return c;
}

// The modal loop of a drag: each mouse move and the release reach `follow` as selection-window
// points until the button is released. Escape or the right button cancel: false.
template <class Follow>
bool followMouse(DlgEditRecord* r, Follow follow) {
  // Capture brings the mouse messages here even when the pointer leaves the selection window,
  // which a drag towards the edges depends on. The calls before and after the loop must stay
  // paired.
  SetCapture(r->selection);
  bool cancelled = false;
  MSG m;
  while (GetMessageW(&m, HWND{}, 0, 0)) {
    if ((m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) || m.message == WM_RBUTTONDOWN) {
      cancelled = true;
      break;
    }
    if (m.message == WM_MOUSEMOVE || m.message == WM_LBUTTONUP) {
      // The coordinates are signed: during capture a point left of or above the window is
      // negative, and 0xFFFB has to be read as -5 and not as 65531.
      POINT at{short(LOWORD(m.lParam)), short(HIWORD(m.lParam))};
      // The queue may hold mouse messages for other windows. Their points are relative to those
      // windows, so they are carried over the screen into the selection window before use.
      if (m.hwnd != r->selection) {
        ClientToScreen(m.hwnd, &at);
        ScreenToClient(r->selection, &at);
      }
      follow(at);
      // follow has already seen this point, so the place of the release counts. The test of
      // MK_LBUTTON ends the drag on the next move if the release itself went unseen.
      if (m.message == WM_LBUTTONUP || !(m.wParam & MK_LBUTTON)) break;
      continue;
    }
    // Keys are swallowed during a drag. Dispatched, they would reach the keyboard commands in
    // selectionProc and could move or delete the control being dragged.
    if (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_CHAR) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  ReleaseCapture();
  return !cancelled;
}

// The modal tracking of one rectangle (dialog client coordinates, or the screen for the dialog
// itself): the bottom-right corner (sizing) or the whole (moving) follows the mouse until the
// button is released; Escape or the right button restores it. true when it changed.
bool trackRect(DlgEditRecord* r, RECT* rect, bool sizing, POINT start, bool onScreen = false) {
  // Each step is computed from the starting rectangle plus the whole distance from the start
  // point, not from the previous step. Clamping therefore leaves no error behind: a mouse that
  // returns from outside the limits finds the rectangle under it again.
  RECT from = *rect, now = *rect;
  RECT limit;
  GetClientRect(onScreen ? GetDesktopWindow() : r->dialog, &limit);
  bool moved = false;
  // The selection window moves with a dragged dialog only at the end, so its points stay put.
  bool done = followMouse(r, [&](POINT at) {
    int dx = at.x - start.x, dy = at.y - start.y;
    if (dx || dy) moved = true;
    if (sizing) {
      // The lower bound is applied first and the dialog's edge last, so the edge wins if they
      // conflict. A control from 10 to 60 dragged 48 to the left would end at 12, and is held at
      // 10 + 15 = 25.
      now.right = std::min(std::max(from.right + dx, from.left + kMinTrack), limit.right);
      now.bottom = std::min(std::max(from.bottom + dy, from.top + kMinTrack), limit.bottom);
    } else {
      int w = from.right - from.left, h = from.bottom - from.top;
      // The position stays between 0 and the room left over. A 50 wide control in a 300 wide
      // dialog can go to x = 250 at most. One wider than the dialog has no room and is pinned to
      // 0, since the upper bound must not fall below the lower one for std::clamp.
      now.left = std::clamp(int(from.left + dx), 0, std::max(0, int(limit.right - w)));
      now.top = std::clamp(int(from.top + dy), 0, std::max(0, int(limit.bottom - h)));
      now.right = now.left + w, now.bottom = now.top + h;
    }
  });
  // A press and release without movement changes nothing, so a plain click to select does not mark
  // the dialog as modified. On a false result the caller's rectangle is untouched.
  if (!done || !moved) return false;
  *rect = now;
  return !EqualRect(&now, &from);
}

// A rubber band dragged from the point (selection-window coordinates) until the button is
// released; the controls it overlaps join the selection in the dialog's order. Escape or the
// right button drops it.
void rubberBand(DlgEditRecord* r, POINT start) {
  r->snap = 0;
  POINT now = start;
  bool done = followMouse(r, [&](POINT at) { now = at; });
  r->snap = 1;
  if (!done || (now.x == start.x && now.y == start.y)) return;
  POINT a = toDialog(r, start), b = toDialog(r, now);
  // The band is put in order from its two corners, so a drag up or to the left works as well.
  // IntersectRect finds no overlap with a band that has no width or no height.
  RECT band{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  for (HWND c = GetWindow(r->dialog, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) {
    RECT q = clientRectOf(r->dialog, c), both;
    // The selection array has a fixed size; controls past selCapacity are passed over. A control
    // already in it is not entered twice.
    if (!IntersectRect(&both, &q, &band) || r->selCount >= r->selCapacity) continue;
    if (std::find(r->sel, r->sel + r->selCount, c) == r->sel + r->selCount) r->sel[r->selCount++] = c;
  }
  InvalidateRect(r->selection, nullptr, TRUE);
}

// The dialog's caption: across the dialog window, from its top down to its client area
// (selection-window point).
bool onCaption(const DlgEditRecord* r, POINT at) {
  // The selection window covers the dialog exactly, so its points can be compared with the
  // dialog's outer size. originY is the height of everything above the client area, the caption
  // and the upper frame; a dialog without either has no such strip.
  RECT w;
  GetWindowRect(r->dialog, &w);
  return at.x >= 0 && at.x < w.right - w.left && at.y >= 0 && at.y < r->originY;
}

// The dialog dragged by its caption across the desktop; the selection window carries it.
void dragDialog(DlgEditRecord* r, POINT at) {
  RECT w;
  // Here the rectangle is in screen coordinates while the mouse points belong to the selection
  // window. That works because trackRect uses the points only for differences.
  GetWindowRect(r->selection, &w);
  if (!trackRect(r, &w, false, at, true)) return;
  SetWindowPos(r->selection, HWND{}, w.left, w.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  setModified(r);
}

// Tab-order mode: a clicked control follows the one placed before it (the first goes to the
// top); a click beside every control ends the mode.
void tabOrderClick(DlgEditRecord* r, POINT at) {
  HWND c = controlAt(r, toDialog(r, at));
  if (!uint32_t(c)) {
    r->tabOrder = 0;
    r->lastTabControl = HWND{};
    InvalidateRect(r->selection, nullptr, TRUE);
    return;
  }
  // The z-order of the children is the tab order. Clicks on A, B and C put A at the top, B behind
  // A and C behind B. The IsWindow test covers a remembered control that has been destroyed in the
  // meantime, in which case the order starts again at the top.
  HWND after = uint32_t(r->lastTabControl) && IsWindow(r->lastTabControl) ? r->lastTabControl : HWND_TOP;
  // A second click on the same control would ask to place it behind itself, so that move is left
  // out.
  if (c != after) SetWindowPos(c, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  r->lastTabControl = c;
  setModified(r);
  InvalidateRect(r->selection, nullptr, TRUE);
}

void pointerDown(DlgEditRecord* r, POINT at) {
  POINT p = toDialog(r, at);
  // The primary control's bottom-right handle sizes it; anywhere on a control moves it.
  if (r->selCount == 1) {
    // The corner is tested before controlAt because half of the area lies outside the control,
    // where its frame is drawn. For a corner at 100, 50 the area runs from 96 to 103 across and
    // from 46 to 53 down.
    RECT c = clientRectOf(r->dialog, r->sel[0]);
    if (p.x >= c.right - 4 && p.x < c.right + 4 && p.y >= c.bottom - 4 && p.y < c.bottom + 4) {
      if (trackRect(r, &c, true, at)) {
        MoveWindow(r->sel[0], c.left, c.top, c.right - c.left, c.bottom - c.top, TRUE);
        setModified(r);
      }
      return;
    }
  }
  HWND c = controlAt(r, p);
  if (!uint32_t(c)) {
    clearSelection(r);
    InvalidateRect(r->selection, nullptr, TRUE);
    // The selection is dropped first, so the rubber band starts from an empty list. A press on the
    // caption moves the dialog instead.
    if (onCaption(r, at)) dragDialog(r, at);
    else rubberBand(r, at);
    return;
  }
  bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
  // With Ctrl or Shift a click edits the list and starts no drag. Shift on a selected control
  // removes it and the last entry fills the gap, but the last remaining control stays. Ctrl on a
  // selected one swaps it into first place. An unselected control becomes the primary and the old
  // primary goes to the end: A, B plus C gives C, B, A.
  auto* end = r->sel + r->selCount;
  bool selected = std::find(r->sel, end, c) != end;
  if (r->selCount && (ctrl || shift)) {
    if (selected && shift && r->selCount > 1) {
      *std::find(r->sel, end, c) = r->sel[r->selCount - 1];
      --r->selCount;
    } else if (selected && ctrl) {
      std::swap(*std::find(r->sel, end, c), r->sel[0]);
    } else if (!selected && r->selCount < r->selCapacity) {
      r->sel[r->selCount++] = r->sel[0];
      r->sel[0] = c;
    }
    return;
  }
  selectOnly(r, c);
  RECT rc = clientRectOf(r->dialog, c);
  // trackRect changes only the rectangle. The control itself moves once, after the release, so a
  // cancelled drag has nothing to undo.
  if (trackRect(r, &rc, false, at)) {
    MoveWindow(c, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
    setModified(r);
  }
}

LRESULT command(DlgEditRecord* r, UINT id);

// ---- Selection frames -------------------------------------------------------------------------

// A control's frame: its window rectangle in selection-window coordinates, 4 pixels out.
RECT controlFrame(const DlgEditRecord* r, HWND c) {
  RECT q;
  GetWindowRect(c, &q);
  MapWindowPoints(HWND{}, r->selection, reinterpret_cast<POINT*>(&q), 2);
  InflateRect(&q, 4, 4);
  return q;
}

// The eight 4 x 4 handles of a frame: corners flush, middles centred on the edges.
void handleRects(const RECT& f, RECT out[8]) {
  // Odd sizes fall to different sides: a frame from 0 to 29 has its middle at 14 across, but at 29
  // - 14 = 15 down.
  int m = f.left + (f.right - f.left) / 2, n = f.bottom - (f.bottom - f.top) / 2;
  out[0] = {f.left, f.top, f.left + 4, f.top + 4};
  out[1] = {f.right - 4, f.top, f.right, f.top + 4};
  out[2] = {f.right - 4, f.bottom - 4, f.right, f.bottom};
  out[3] = {f.left, f.bottom - 4, f.left + 4, f.bottom};
  out[4] = {m - 2, f.top, m + 2, f.top + 4};
  out[5] = {f.right - 4, n - 2, f.right, n + 2};
  out[6] = {m - 2, f.bottom - 4, m + 2, f.bottom};
  out[7] = {f.left, n - 2, f.left + 4, n + 2};
}

// The frame's four strips white and dotted in the highlight colour, then its handles: filled for
// the primary control, hollow for the others.
void drawSelectionFrame(HDC dc, const RECT& f, bool filled) {
  COLORREF hi = GetSysColor(COLOR_HIGHLIGHT);
  HBRUSH white = HBRUSH(uint32_t(GetStockObject(WHITE_BRUSH)));
  // The upright strips stop short of the horizontal ones by 4 pixels, so no corner is filled
  // twice.
  const RECT strips[4] = {{f.left, f.top, f.right, f.top + 4},
                          {f.left, f.bottom - 4, f.right, f.bottom},
                          {f.left, f.top + 4, f.left + 4, f.bottom - 4},
                          {f.right - 4, f.top + 4, f.right, f.bottom - 4}};
  for (const RECT& s : strips) {
    FillRect(dc, &s, white);
    bool wide = s.right - s.left > s.bottom - s.top;
    int rowStep = wide ? 2 : 4, dotStep = wide ? 4 : 2;
    // The bounds leave out the strip's edge rows and right column. A strip of 20 by 4 gets one row
    // of dots at y = 1, at x = 0, 4, 8, 12 and 16. A strip of 4 by 20 gets one dot in each of the
    // rows 1, 5, 9, 13 and 17, alternating between columns 1 and 2.
    for (int y = s.top + 1, row = 0; y < s.bottom - 1; y += rowStep, ++row)
      for (int x = s.left + (wide ? (row % 2) * 2 : 1 + row % 2); x < s.right - 1; x += dotStep) SetPixel(dc, x, y, hi);
  }
  RECT hs[8];
  handleRects(f, hs);
  // This brush belongs to the system, like the stock white one, and must not be deleted.
  HBRUSH hiBrush = GetSysColorBrush(COLOR_HIGHLIGHT);
  for (const RECT& h : hs) {
    FillRect(dc, &h, filled ? hiBrush : white);
    if (!filled) FrameRect(dc, &h, hiBrush);
  }
}

// The marks over the dialog: the selected controls' frames, or the dialog's own when nothing is
// selected; in tab-order mode each control's place in the order.
void paintSelection(DlgEditRecord* r, HWND w) {
  // The dialog below is painted completely and at once, by RDW_UPDATENOW, before any mark is
  // drawn. Painted later it would cover the marks.
  RedrawWindow(r->wrapper, nullptr, HRGN{},
               RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
  // There is no BeginPaint here, so the area has to be validated by hand or Windows would go on
  // sending WM_PAINT. The DC from GetDC reaches over the wrapper because the selection window is
  // created without WS_CLIPCHILDREN.
  ValidateRect(w, nullptr);
  HDC dc = GetDC(w);
  if (r->tabOrder) {
    if (uint32_t(r->lastTabControl) && IsWindow(r->lastTabControl))
      drawSelectionFrame(dc, controlFrame(r, r->lastTabControl), true);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 255, 255));
    int n = 0;
    for (HWND c = GetWindow(r->dialog, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) {
      RECT f = controlFrame(r, c);
      // The frame lies 4 pixels outside the control, so adding 4 gives the control's own corner;
      // the box is 14 by 14 and centred on it.
      RECT box{f.left + 4 - 7, f.top + 4 - 7, f.left + 4 + 7, f.top + 4 + 7};
      FillRect(dc, &box, GetSysColorBrush(COLOR_HIGHLIGHT));
      WCHAR t[12];
      int len = 0;
      // The digits come out lowest first and are then turned round: 12 is stored as 2, 1 and
      // reversed. The count starts at 1, so there is at least one digit.
      for (int v = ++n; v; v /= 10) t[len++] = char16_t(u'0' + v % 10);
      std::reverse(t, t + len);
      DrawTextW(dc, t, len, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
  } else if (r->selCount == 0) {
    RECT all;
    GetClientRect(w, &all);
    drawSelectionFrame(dc, all, true);
  } else {
    // Drawn from the last to the first, so the primary control's filled frame ends up on top where
    // frames overlap.
    for (int i = r->selCount - 1; i >= 0; --i) drawSelectionFrame(dc, controlFrame(r, r->sel[i]), i == 0);
  }
  ReleaseDC(w, dc);
}

LRESULT selectionProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // The user data holds the editor's handle. It is still 0 while the window is being created, and
  // the record is already detached when destroy() removes the window, so r can be null in each
  // case below.
  DlgEditRecord* r = recordOf(HWND(uint32_t(GetWindowLongPtrW(w, GWLP_USERDATA))));
  switch (m) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      if (!r || r->testMode) return 0;
      // The order of the tests ranks the modes: tab order comes before a chosen tool, and a tool
      // before the pointer. In restricted mode a tool is ignored and the press goes to the
      // pointer.
      if (r->tabOrder && m == WM_LBUTTONDOWN) {
        tabOrderClick(r, POINT{short(LOWORD(lp)), short(HIWORD(lp))});
        ShowSelectionInfo(r);
        return 0;
      }
      if (r->tool && m == WM_LBUTTONDOWN && !r->restricted) {
        if (onCaption(r, POINT{short(LOWORD(lp)), short(HIWORD(lp))})) {
          // Nothing is placed on the caption: the tool is put down.
          MessageBeep(MB_OK);
          r->tool = 0;
          InvalidateRect(r->palette, nullptr, TRUE);
          return 0;
        }
        placeControl(r, POINT{short(LOWORD(lp)), short(HIWORD(lp))});
        ShowSelectionInfo(r);
        return 0;
      }
      if (m == WM_LBUTTONDOWN) pointerDown(r, POINT{short(LOWORD(lp)), short(HIWORD(lp))});
      ShowSelectionInfo(r);
      return 0;
    case WM_RBUTTONDBLCLK:
      // The one selected control becomes the dialog's first focus; with none the dialog chooses.
      if (r && !r->testMode && !r->restricted && !r->tabOrder) {
        if (r->selCount == 1)
          SetPropW(r->dialog, u"KALO Property - Initial Focus", HANDLE(uintptr_t(uint32_t(GetDlgCtrlID(r->sel[0])))));
        else if (r->selCount == 0) RemovePropW(r->dialog, u"KALO Property - Initial Focus");
        ShowSelectionInfo(r);
        setModified(r);
      }
      return 0;
    case WM_LBUTTONDBLCLK:
      if (r && r->tabOrder && !r->restricted) {
        // In tab-order mode a double click puts the control first.
        HWND c = controlAt(r, toDialog(r, POINT{short(LOWORD(lp)), short(HIWORD(lp))}));
        // The first press of the double click has already gone through tabOrderClick and made this
        // control the last one placed. The next clicked control therefore follows it from its new
        // place at the top.
        if (uint32_t(c)) {
          SetWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
          setModified(r);
          ShowSelectionInfo(r);
          InvalidateRect(r->selection, nullptr, TRUE);
        }
        return 0;
      }
      // A double click on a control opens its settings.
      if (r && !r->testMode && !r->restricted && !r->tool) {
        HWND c = controlAt(r, toDialog(r, POINT{short(LOWORD(lp)), short(HIWORD(lp))}));
        if (uint32_t(c)) {
          selectOnly(r, c);
          ShowSelectionInfo(r);
          EditControlSettings(r);
        }
      }
      return 0;
    case WM_COMMAND:
      if (r && HIWORD(wp) == 1) return SendMessageW(r->owner, WM_COMMAND, wp, lp);
      break;
    case WM_KEYDOWN:
      // The editor's keys: arrows move the selection a grid step, with Shift they size it;
      // Delete deletes it; Tab and Shift+Tab select the next or previous control.
      if (r && !r->testMode) {
        bool shift = GetKeyState(VK_SHIFT) < 0;
        UINT id = 0;
        switch (wp) {
          case VK_LEFT: id = shift ? 2790 : 2120; break;
          case VK_RIGHT: id = shift ? 1720 : 2130; break;
          case VK_UP: id = shift ? 2800 : 2140; break;
          case VK_DOWN: id = shift ? 1710 : 2110; break;
          // An id of 0 means no command, so in restricted mode Delete falls through to the default
          // handling. The arrow and Tab numbers are not cases of command() and go on from there to
          // DlgEditLayoutCommand.
          case VK_DELETE: id = r->restricted ? 0u : UINT(kCmdDelete); break;
          case VK_TAB: id = shift ? 2770 : 2760; break;
          default: break;
        }
        if (id) {
          command(r, id);
          return 0;
        }
      }
      break;
    case WM_PAINT:
      if (r && !r->testMode) {
        paintSelection(r, w);
        return 0;
      }
      break;
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;  // the press that activates is a press on the dialog too
    case WM_CLOSE:
    // Both messages are swallowed. The default handling of WM_CLOSE would destroy the selection
    // window and with it the wrapper and the dialog; an erase would wipe out the dialog's picture
    // before the marks are drawn.
    case WM_ERASEBKGND: return 1;
    default: break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

LRESULT paletteProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // The palette is a direct child of the editor window, so its parent leads to the record. Without
  // one it still paints, with no cell pressed.
  DlgEditRecord* r = recordOf(GetParent(w));
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT all;
      GetClientRect(w, &all);
      FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
      // Each picture is ANDed onto the face; while the palette is disabled it is greyed: the cell
      // whitened, then the picture's dark pixels drawn in the shadow colour.
      bool enabled = IsWindowEnabled(w);
      HDC mem = CreateCompatibleDC(dc);
      HBRUSH shadow = GetSysColorBrush(COLOR_BTNSHADOW);
      for (int i = 0; i < 30; ++i) {
        RECT c = cellRect(i);
        const PaletteCell& cell = kPalette[i];
        HBITMAP pic = cell.bitmap ? LoadBitmapW(ResourceDllInstance, MAKEINTRESOURCEW(cell.bitmap)) : HBITMAP{};
        if (uint32_t(pic)) {
          HBITMAP old = SelectObject(mem, pic);
          if (enabled) {
            BitBlt(dc, c.left, c.top, kCell, kCell, mem, 0, 0, SRCAND);
          } else {
            PatBlt(dc, c.left, c.top, kCell, kCell, WHITENESS);
            HBRUSH was = SelectObject(dc, shadow);
            StretchBlt(dc, c.left, c.top, kCell, kCell, mem, 0, 0, kCell, kCell, 0x00B8074A);
            SelectObject(dc, was);
          }
          // The old bitmap goes back into the DC first, because a bitmap that is still selected
          // cannot be deleted. Each picture is loaded and released within one paint.
          SelectObject(mem, old);
          DeleteObject(pic);
        }
        // The test for a non-zero tool keeps the pointer cell and the empty cells raised, since
        // they all have the kind 0.
        bool down = r && r->tool && r->tool == cell.kind;
        RECT edge = c;
        DrawEdge(dc, &edge, down ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
      }
      DeleteDC(mem);
      EndPaint(w, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN: {
      if (!r) return 0;
      POINT p{short(LOWORD(lp)), short(HIWORD(lp))};
      for (int i = 0; i < 30; ++i) {
        RECT c = cellRect(i);
        if (PtInRect(&c, p)) {
          r->tool = kPalette[i].kind;
          InvalidateRect(w, nullptr, TRUE);
          break;
        }
      }
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// The panel is shown while the owner's menu item says so (always when the owner has no menu).
void showPanel(DlgEditRecord* r) {
  if (!uint32_t(r->panel)) return;
  HMENU menu = GetMenu(r->owner);
  // GetMenuState also gives -1 for an item the menu lacks, and that counts as shown, just like an
  // owner without a menu. SW_SHOWNA keeps the focus where it is.
  UINT state = uint32_t(menu) ? GetMenuState(menu, kCmdPanel, MF_BYCOMMAND) : UINT(-1);
  bool shown = state == UINT(-1) || (state & MF_CHECKED);
  ShowWindow(r->panel, shown ? SW_SHOWNA : SW_HIDE);
  RedrawWindow(r->editor, nullptr, HRGN{}, RDW_INVALIDATE | RDW_ERASE);
}

void registerAux() {
  // Both RegisterDialogEditor and create() come here, so the flag keeps the classes from being
  // registered twice.
  static bool done = false;
  if (done) return;
  done = true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = kWrapperClass;
  RegisterClassExW(&wc);
  // CS_DBLCLKS is what makes Windows send the double-click messages that selectionProc handles.
  // The structure is reused, so a field that is not set again carries over: the palette class also
  // gets the arrow cursor.
  wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = selectionProc;
  wc.hCursor = LoadCursorW(HINSTANCE{}, IDC_ARROW);
  wc.lpszClassName = kSelectionClass;
  RegisterClassExW(&wc);
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = paletteProc;
  wc.lpszClassName = kPaletteClass;
  RegisterClassExW(&wc);
}

LRESULT create(HWND w, const CREATESTRUCTW* cs) {
  // The creation parameter points to an array of pointers whose first entry is the template.
  auto* words = static_cast<void* const*>(cs->lpCreateParams);
  if (!words || !words[0]) return -1;
  auto* src = static_cast<const uint8_t*>(words[0]);
  // The template begins with its own length, low byte first: the bytes 0x34, 0x02 mean 564.
  // readTemplate checks the template against this length before the bytes are copied or used for a
  // dialog.
  uint32_t len = uint32_t(src[0] | (src[1] << 8));
  kalo::dt::Template t;
  std::string message;
  if (kalo::dt::readTemplate(src, len, &t, &message, false) != kalo::dt::Check::ok) return -1;
  auto* r = static_cast<DlgEditRecord*>(calloc(1, sizeof(DlgEditRecord)));
  if (!r) return -1;
  r->owner = uint32_t(cs->hwndParent) ? cs->hwndParent : w;
  r->editor = w;
  r->reserved = cs->hInstance;
  // calloc has left the other fields at zero, meaning no tool, no selection and not modified. The
  // fields set to -1 need a value that is distinct from a real 0.
  r->snap = 1, r->selCapacity = 20, r->handle = -1, r->eventRow = -1, r->place.left = -1;
  r->sel = static_cast<HWND*>(calloc(20, sizeof(HWND)));
  r->tmplCopy = malloc(len);
  if (!r->sel || !r->tmplCopy) {
    free(r->sel);
    free(r->tmplCopy);
    free(r);
    return -1;
  }
  memcpy(r->tmplCopy, src, len);
  // From here the record belongs to the window. Earlier failures free it themselves; a later one
  // just returns -1, upon which Windows destroys the window and destroy() cleans up.
  SetPropW(w, kRecordProp, r);
  registerAux();
  RECT cr;
  GetClientRect(w, &cr);
  r->panel = CreateDialogParamW(ResourceDllInstance, MAKEINTRESOURCEW(kPanelDialog), w, PropertiesPanelDlgProc,
                                LPARAM(uint32_t(w)));
  r->palette = CreateWindowExW(0, kPaletteClass, u"", WS_CHILD | WS_VISIBLE | WS_BORDER, cr.right - kPaletteWidth, 0,
                               kPaletteWidth, cr.bottom, w, kPaletteId, HINSTANCE{}, nullptr);
  placePalette(r);
  // A popup owned by the editor, so it stays above it and goes by screen coordinates. The sizes of
  // 100 are provisional, as adoptDialog fits both windows to the dialog.
  r->selection = CreateWindowExW(0, kSelectionClass, u"", WS_POPUP, 0, 0, 100, 100, w, 0, HINSTANCE{}, nullptr);
  SetWindowLongPtrW(r->selection, GWLP_USERDATA, LONG_PTR(uint32_t(w)));
  // The wrapper is disabled because Windows gives mouse input over a disabled child to its parent.
  // That is how presses on the dialog's controls arrive in selectionProc.
  r->wrapper = CreateWindowExW(0, kWrapperClass, u"", WS_CHILD | WS_DISABLED, 0, 0, 100, 100, r->selection, 0,
                               HINSTANCE{}, nullptr);
  HWND dlg = makeDialog(r, r->tmplCopy, r->wrapper);
  if (!uint32_t(dlg)) return -1;
  adoptDialog(r, dlg);
  char title[256] = {};
  GetWindowTextA(dlg, title, 256);
  if (uint32_t(r->panel)) SetDlgItemTextA(r->panel, 14005, title);
  showPanel(r);
  ShowWindow(r->selection, SW_SHOWNA);
  ShowWindow(r->wrapper, SW_SHOW);
  SetFocus(r->selection);
  ShowSelectionInfo(r);
  // Setting up may have marked the dialog as changed, so a freshly opened one is put back to
  // unmodified last.
  SendMessageW(w, EM_SETMODIFY, 0, 0);
  return 0;
}

void destroy(HWND w) {
  // The panel goes first, while its procedure can still find the record through the editor window.
  if (DlgEditRecord* r = recordOf(w); r && uint32_t(r->panel) && IsWindow(r->panel)) DestroyWindow(r->panel);
  // The property is removed before the remaining windows are destroyed, so messages they receive
  // on the way out find no record. The wrapper is a child of the selection window and goes with
  // it. The memory is freed last.
  DlgEditRecord* r = static_cast<DlgEditRecord*>(RemovePropW(w, kRecordProp));
  if (!r) return;
  if (uint32_t(r->testDialog) && IsWindow(r->testDialog)) DestroyWindow(r->testDialog);
  if (uint32_t(r->dialog) && IsWindow(r->dialog)) DestroyWindow(r->dialog);
  if (uint32_t(r->selection) && IsWindow(r->selection)) DestroyWindow(r->selection);
  free(r->tmplCopy);
  free(r->sel);
  free(r);
}

// Builds a template of the dialog holding only the selected controls, in their places.
std::vector<uint8_t> selectionTemplate(DlgEditRecord* r) {
  std::vector<uint8_t> none;
  uint32_t n = 0;
  // BuildDlgTemplate is called twice wherever it is used here: with no buffer it reports the size
  // in n, then it fills a buffer of that size and returns 0 on success.
  BuildDlgTemplate(r->dialog, nullptr, &n);
  std::vector<uint8_t> all(n);
  if (BuildDlgTemplate(r->dialog, all.data(), &n) != 0) return none;
  all[size_t(kalo::dt::kHeaderSize) + size_t(kalo::dt::kItStyle) + 3] &= 0x7F;  // the working copy stays hidden
  // The unwanted controls are removed from a hidden copy made from the full template, which leaves
  // the edited dialog untouched. The copy has the controls in the same order, so an index in one
  // is the index in the other.
  HWND work = makeDialog(r, all.data(), HWND{});
  if (!uint32_t(work)) return none;
  std::vector<bool> keep(size_t(CountDirectChildren(r->dialog)), false);
  for (int i = 0; i < r->selCount; ++i)
    if (int at = DirectChildIndex(r->dialog, r->sel[i]); at >= 0 && size_t(at) < keep.size()) keep[size_t(at)] = true;
  // The handles are collected before anything is destroyed. Each removal shifts the indexes behind
  // it, so looking up and destroying in one loop would hit the wrong controls.
  std::vector<HWND> drop;
  for (size_t i = 0; i < keep.size(); ++i)
    if (!keep[i]) drop.push_back(NthDirectChild(work, int(i)));
  for (HWND c : drop)
    if (uint32_t(c)) DestroyTemplateControl(c);
  n = 0;
  BuildDlgTemplate(work, nullptr, &n);
  std::vector<uint8_t> part(n);
  if (BuildDlgTemplate(work, part.data(), &n) != 0) part.clear();
  DestroyWindow(work);
  return part;
}

// Moves the controls of a dialog made from a template into the edited dialog, ids and names
// that clash dropped.
void adoptControls(DlgEditRecord* r, HWND from, int dx, int dy) {
  std::vector<HWND> kids;
  // The children are listed first because SetParent takes them out of the chain that GW_HWNDNEXT
  // follows.
  for (HWND c = GetWindow(from, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) kids.push_back(c);
  clearSelection(r);
  for (HWND c : kids) {
    int id = GetDlgCtrlID(c);
    // An id already used in the dialog is set to 0 so that GetDlgItem keeps finding the original.
    // The ids 0 and -1 stand for no id of its own and may occur repeatedly.
    if (id != 0 && id != -1 && uint32_t(GetDlgItem(r->dialog, id))) SetWindowLongW(c, GWLP_ID, 0);
    if (auto* name = static_cast<char*>(GetPropW(c, u"KALO Property - Name"))) {
      // The property owns the name's memory. RemovePropW returns the block, so it is freed at the
      // moment it is detached.
      if (!*name || strcmp(name, "0") == 0 || uint32_t(GetDlgItemByName(r->dialog, name)))
        free(RemovePropW(c, u"KALO Property - Name"));
    }
    // The place is taken relative to the old parent before the move, then applied in the new one
    // with the offset added.
    RECT rc = clientRectOf(from, c);
    SetParent(c, r->dialog);
    MoveWindow(c, rc.left + dx, rc.top + dy, rc.right - rc.left, rc.bottom - rc.top, TRUE);
    // The moved controls become the selection, the first one as primary. Those beyond the capacity
    // are moved as well but stay unselected.
    if (r->selCount < r->selCapacity) r->sel[r->selCount++] = c;
  }
}

void duplicate(DlgEditRecord* r) {
  if (!r->selCount) return;
  std::vector<uint8_t> part = selectionTemplate(r);
  if (part.empty()) return;
  HWND second = makeDialog(r, part.data(), r->wrapper);
  if (!uint32_t(second)) return;
  // With no offset the copies lie exactly over their originals. They are the selection afterwards,
  // so the next arrow key or layout command applies to them.
  adoptControls(r, second, 0, 0);
  DestroyWindow(second);
  InvalidateRect(r->selection, nullptr, TRUE);
  setModified(r);
}

// ---- The clipboard ------------------------------------------------------------------------------

constexpr size_t kVisibleByte = size_t(kalo::dt::kHeaderSize) + size_t(kalo::dt::kItStyle) + 3;

UINT clipFormat() {
  // Registration gives the same number for the same name in the whole session, so one call is
  // enough and copies can pass between running editors.
  static UINT format = RegisterClipboardFormatW(kClipFormat);
  return format;
}

// The selected controls in a template of their own, or the whole dialog when nothing is selected;
// the visible bit of the dialog's style says whether it is shown at run time. false when the
// template cannot be made or the clipboard opened: the clipboard is as it was.
bool copySelection(DlgEditRecord* r) {
  bool whole = r->selCount == 0;
  std::vector<uint8_t> tmpl;
  if (whole) {
    uint32_t n = 0;
    BuildDlgTemplate(r->dialog, nullptr, &n);
    tmpl.resize(n);
    if (!n || BuildDlgTemplate(r->dialog, tmpl.data(), &n) != 0) return false;
  } else {
    tmpl = selectionTemplate(r);
  }
  // Covers the empty result of a failed selectionTemplate as well as a template too short to hold
  // the byte changed next.
  if (tmpl.size() <= kVisibleByte) return false;
  // The bit is rebuilt from the property and not taken from the window, because the dialog is
  // being shown in the editor whatever it does at run time. pasteClipboard turns the bit back into
  // the property.
  tmpl[kVisibleByte] &= 0x7F;
  if (GetPropW(r->dialog, u"KALO Property - Visible")) tmpl[kVisibleByte] |= 0x80;
  std::vector<uint8_t> block = makeClipBlock(whole, tmpl.data(), uint32_t(tmpl.size()));
  // The clipboard requires a movable block, which must be unlocked before it is handed over.
  HGLOBAL g = GlobalAlloc(0x2, block.size());
  void* at = g ? GlobalLock(g) : nullptr;
  if (!at) {
    if (g) GlobalFree(g);
    return false;
  }
  memcpy(at, block.data(), block.size());
  GlobalUnlock(g);
  if (!OpenClipboard(r->editor)) {
    GlobalFree(g);
    return false;
  }
  EmptyClipboard();
  // From here the system owns the block, so it is not freed. On the earlier exits it still belongs
  // to this function.
  SetClipboardData(clipFormat(), g);
  CloseClipboard();
  return true;
}

// How far pasted controls go so that the first does not land exactly on a control's corner:
// half a character cell right and down per step.
POINT pasteOffset(const DlgEditRecord* r, HWND from) {
  HWND first = GetWindow(from, GW_CHILD);
  // If either dialog has no controls nothing can coincide, and the pasted ones keep their places.
  if (!uint32_t(first) || !uint32_t(GetWindow(r->dialog, GW_CHILD))) return POINT{0, 0};
  RECT f = clientRectOf(from, first);
  // With averages of 7 and 16 the steps are 4 and 8. A first control at 10, 10 that finds another
  // with this corner is tried at 14, 18, then at 18, 26. The offset found applies to all pasted
  // controls, so they keep their arrangement.
  int stepX = MulDivRound(1, r->aveW, 2), stepY = MulDivRound(1, r->aveH, 2);
  for (int k = 0;; ++k) {
    POINT at{f.left + k * stepX, f.top + k * stepY};
    bool taken = false;
    for (HWND c = GetWindow(r->dialog, GW_CHILD); uint32_t(c) && !taken; c = GetWindow(c, GW_HWNDNEXT)) {
      RECT q = clientRectOf(r->dialog, c);
      taken = q.left == at.x && q.top == at.y;
    }
    // The limit on k ends the search in any case, even if both steps were 0.
    if (!taken || k > 1000) return POINT{k * stepX, k * stepY};
  }
}

void pasteClipboard(DlgEditRecord* r) {
  ClipBlock clip;
  if (!OpenClipboard(r->editor)) return;
  HANDLE data = IsClipboardFormatAvailable(clipFormat()) ? GetClipboardData(clipFormat()) : HANDLE{};
  const auto* bytes = data ? static_cast<const uint8_t*>(GlobalLock(data)) : nullptr;
  // The contents are read into clip while the block is locked. The clipboard is closed before any
  // window is made, so other programs are not kept from it meanwhile.
  bool sound = bytes && readClipBlock(bytes, GlobalSize(data), &clip);
  if (bytes) GlobalUnlock(data);
  CloseClipboard();
  if (!sound || clip.tmpl.size() <= kVisibleByte) return;
  bool visible = (clip.tmpl[kVisibleByte] & 0x80) != 0;
  clip.tmpl[kVisibleByte] &= 0x7F;
  HWND made = makeDialog(r, clip.tmpl.data(), r->wrapper);
  if (!uint32_t(made)) return;
  if (visible) SetPropW(made, u"KALO Property - Visible", HANDLE(uintptr_t(1)));
  // The selection has to go before the dialog is exchanged, as its handles belong to controls of
  // the old one.
  clearSelection(r);
  if (clip.whole) {
    HWND old = r->dialog;
    // The new dialog is in place before the old one is destroyed, so r->dialog does not point to a
    // dead window in between.
    adoptDialog(r, made);
    if (uint32_t(old) && IsWindow(old)) DestroyWindow(old);
  } else {
    POINT d = pasteOffset(r, made);
    adoptControls(r, made, d.x, d.y);
    DestroyWindow(made);
    // Pasted controls do not stay selected, unlike duplicated ones.
    clearSelection(r);
  }
  InvalidateRect(r->selection, nullptr, TRUE);
  setModified(r);
  SetFocus(r->selection);
}

void deleteSelection(DlgEditRecord* r) {
  if (!r->selCount) return;
  setModified(r);
  for (int i = 1; i < r->selCount; ++i) DestroyTemplateControl(r->sel[i]);
  // The neighbour is looked up after the other selected controls are gone, so it cannot be one of
  // them, and before the primary itself goes. It becomes the new selection, which lets repeated
  // deletes work down the order; after the last control nothing is selected.
  HWND primary = r->sel[0], next = GetWindow(primary, GW_HWNDNEXT);
  r->selCount = uint32_t(next) ? 1 : 0;
  r->sel[0] = next;
  DestroyTemplateControl(primary);
}

// The owner's menu as the editor's state has it: editing items grayed in test mode, the items
// that need a selection, one control or several by what is selected.
void initMenu(DlgEditRecord* r, HMENU menu) {
  if (!uint32_t(menu)) return;
  auto gray = [&](UINT item, bool off) { EnableMenuItem(menu, item, MF_BYCOMMAND | (off ? MF_GRAYED : MF_ENABLED)); };
  static const UINT kEditing[] = {1550, 1540, 1260, 1520, 2920,  2550,  2830,  1290,  3010,  1700, 1020, 1250, 1340,
                                  1280, 1680, 1770, 1790, 2050,  2100,  2540,  2570,  2610,  2630, 1930, 3130, 2840,
                                  2870, 2970, 1050, 1080, 1060,  1070,  1040,  1030,  2860,  2850, 1190, 1180, 1150,
                                  1160, 2270, 3040, 1780, 15010, 15020, 15030, 15060, 15100, 15080};
  bool test = r->testMode != 0;
  // All editing items are first set by test mode alone. The lines below then refine some of them,
  // so they must come later. In test mode the refinement is skipped and everything stays grayed.
  for (UINT item : kEditing) gray(item, test);
  // Pasting also needs a block in the editor's own clipboard format; text or pictures do not
  // enable it.
  gray(1600, test || !IsClipboardFormatAvailable(clipFormat()));
  CheckMenuItem(menu, kCmdTestMode, MF_BYCOMMAND | (test ? MF_CHECKED : MF_UNCHECKED));
  if (test) return;
  CheckMenuItem(menu, 3040, MF_BYCOMMAND | (r->restricted ? MF_CHECKED : MF_UNCHECKED));
  CheckMenuItem(menu, 2270, MF_BYCOMMAND | (r->tabOrder ? MF_CHECKED : MF_UNCHECKED));
  HMENU arrange = FindSubMenuHandle(menu, u"Arrange");
  auto grayGroup = [&](const WCHAR* name, bool off) {
    int at = uint32_t(arrange) ? FindSubMenuIndex(arrange, name) : -1;
    if (at > 0) EnableMenuItem(arrange, UINT(at), MF_BYPOSITION | (off ? MF_GRAYED : MF_ENABLED));
  };
  bool several = r->selCount >= 2;
  for (const WCHAR* group : {u"Align", u"Even spacing", u"Same size"}) grayGroup(group, !several);
  gray(2830, true);
  gray(1290, true);
  gray(3010, true);
  gray(1700, false);
  gray(1260, r->selCount == 0);
  gray(1520, r->selCount == 0);
  if (r->selCount == 1) {
    int kind = GetControlKind(r->sel[0]);
    static const int kSized[] = {kCheckBox, kComboBox, kEntryField, kGroupBox, kMle, kPushButton, kRadioButton, kText};
    static const int kSilent[] = {kFrame, kGroupBox, kProgress, kRectangle, kText};
    // These two lists decide by kind: the first names the kinds for which item 2830 is enabled,
    // the second those for which the handlers item is grayed. With no selection the handlers item
    // stays enabled, since the dialog itself can have handlers.
    gray(2830, std::find(std::begin(kSized), std::end(kSized), kind) == std::end(kSized));
    gray(1700, std::find(std::begin(kSilent), std::end(kSilent), kind) != std::end(kSilent));
    gray(1290, false);
    gray(3010, false);
  }
}

// Test mode: a working copy of the dialog, made from its template, runs as the program would
// see it while the edited dialog and its selection window are hidden. 1 when it cannot start.
LRESULT toggleTestMode(DlgEditRecord* r) {
  if (r->testMode) {
    // The mode and the handle are cleared before the window is destroyed. A close message that
    // reaches editDialogProc during this then no longer matches the test dialog and cannot switch
    // the mode a second time.
    r->testMode = 0;
    HWND test = r->testDialog;
    r->testDialog = HWND{};
    if (uint32_t(test) && IsWindow(test)) DestroyWindow(test);
  } else {
    uint32_t n = 0;
    BuildDlgTemplate(r->dialog, nullptr, &n);
    std::vector<uint8_t> tmpl(n);
    // Both failure exits come before any state is changed, so the edited dialog stays visible and
    // the mode stays off.
    if (!n || BuildDlgTemplate(r->dialog, tmpl.data(), &n) != 0) return 1;
    HWND test = PemixCreateDlg(HWND{}, HWND{}, editDialogProc, tmpl.data(), LPARAM(uint32_t(r->editor)), 0, 1);
    if (!uint32_t(test)) return 1;
    r->testDialog = test;
    r->testMode = 1;
  }
  ShowWindow(r->selection, r->testMode ? SW_HIDE : SW_SHOWNA);
  ShowWindow(r->wrapper, r->testMode ? SW_HIDE : SW_SHOW);
  HMENU menu = GetMenu(r->owner);
  if (uint32_t(menu)) CheckMenuItem(menu, kCmdTestMode, MF_BYCOMMAND | (r->testMode ? MF_CHECKED : MF_UNCHECKED));
  if (r->testMode) ShowWindow(r->testDialog, SW_SHOW);
  InvalidateRect(r->palette, nullptr, TRUE);
  return 0;
}

// Runs one of the editor's dialogs modally, owned by the owner, with the selection window
// disabled meanwhile; the focus goes back where it was. The dialog's result, -1 when none.
INT_PTR runEditorDialog(DlgEditRecord* r, int id, DLGPROC proc, LPARAM param) {
  HWND focus = GetFocus();
  EnableWindow(r->selection, FALSE);
  INT_PTR rc = RunModalDialog(ResourceDllInstance, MAKEINTRESOURCEW(id), r->owner, proc, param, 1);
  // The editor may have been closed while the dialog ran, so the window is checked before it is
  // enabled. It is enabled before SetFocus, because a disabled window cannot take the focus.
  if (IsWindow(r->selection)) EnableWindow(r->selection, TRUE);
  SetFocus(uint32_t(focus) && IsWindow(focus) ? focus : r->selection);
  return rc;
}

LRESULT command(DlgEditRecord* r, UINT id) {
  // Tool commands are looked up first. In restricted mode they leave the tool as it is. The
  // user-defined kind has no palette cell, so choosing it shows no cell as pressed.
  for (auto [cmd, kind] : kToolCommands)
    if (cmd == id) {
      if (!r->restricted) r->tool = kind;
      InvalidateRect(r->palette, nullptr, TRUE);
      return 0;
    }
  // Restricted mode keeps the dialog's make-up: these commands only repaint the palette.
  static const UINT kRestricted[] = {kCmdDelete,   kCmdDuplicate, kCmdPointer, kCmdEvents,
                                     kCmdTabOrder, kCmdFontColor, kCmdSettings};
  if (r->restricted && std::find(std::begin(kRestricted), std::end(kRestricted), id) != std::end(kRestricted)) {
    InvalidateRect(r->palette, nullptr, TRUE);
    return 0;
  }
  switch (id) {
    case kCmdPointer: r->tool = 0; break;
    case kCmdDelete:
      if (!r->restricted) deleteSelection(r);
      break;
    case kCmdDuplicate:
      if (!r->restricted) duplicate(r);
      break;
    case kCmdTestMode: return toggleTestMode(r);
    case kCmdPanel: showPanel(r); break;
    case kCmdTabOrder:
      if (r->restricted) break;
      r->tabOrder = !r->tabOrder;
      r->lastTabControl = HWND{};
      // Entering and leaving the mode both start with nothing selected and no last control, so the
      // first click afterwards goes to the top of the order.
      clearSelection(r);
      InvalidateRect(r->selection, nullptr, TRUE);
      break;
    case kCmdSettings: EditControlSettings(r); break;
    case kCmdEditorSettings:
      if (runEditorDialog(r, 1049, DlgEditSettingsDlgProc, LPARAM(uint32_t(r->editor))) == 1) {
        InvalidateRect(r->dialog, nullptr, TRUE);
        InvalidateRect(r->palette, nullptr, TRUE);
      }
      break;
    case kCmdFontColor:
      // Works on one control, or on the dialog when nothing is selected. Several controls at once
      // are not accepted.
      if (!r->restricted && r->selCount <= 1)
        runEditorDialog(r, 1034, ControlFontColorDlgProc, LPARAM(uint32_t(r->editor)));
      break;
    case kCmdToolTip:
      if (r->selCount) runEditorDialog(r, 1058, ToolCdrDlgProc, LPARAM(uint32_t(r->editor)));
      break;
    case kCmdContextHelp:
      if (r->selCount) runEditorDialog(r, 1008, ContextHelpDlgProc, LPARAM(uint32_t(r->editor)));
      break;
    case kCmdRestricted:
      r->restricted = !r->restricted;
      // A disabled palette gets no clicks and paints its pictures greyed, which the repaint at the
      // end brings about. A tool already chosen is put down so that it does not come back to life
      // when the mode ends.
      EnableWindow(r->palette, !r->restricted);
      for (int item : {14007, 14009, 14006}) EnableWindow(GetDlgItem(r->panel, item), !r->restricted);
      if (r->restricted) r->tool = 0;
      ShowSelectionInfo(r);
      break;
    case kCmdEvents:
      runEditorDialog(r, 1014, EventHandlersDlgProc, LPARAM(uint32_t(r->editor)));
      InvalidateRect(r->selection, nullptr, TRUE);
      break;
    default: DlgEditLayoutCommand(r->editor, id); break;
  }
  ShowSelectionInfo(r);
  InvalidateRect(r->palette, nullptr, TRUE);
  return 0;
}

}  // namespace

// Builds the dialog afresh from its own template and swaps it in. On failure it returns null and
// the old dialog stays in use. On success the old window and its controls are destroyed, so the
// selection is cleared and callers must drop any handles they hold to them.
HWND DlgEditRemakeDialog(DlgEditRecord* r) {
  uint32_t n = 0;
  BuildDlgTemplate(r->dialog, nullptr, &n);
  std::vector<uint8_t> tmpl(n);
  if (n <= kVisibleByte || BuildDlgTemplate(r->dialog, tmpl.data(), &n) != 0) return HWND{};
  tmpl[kVisibleByte] &= 0x7F;
  HWND made = makeDialog(r, tmpl.data(), r->wrapper);
  if (!uint32_t(made)) return HWND{};
  HWND old = r->dialog;
  clearSelection(r);
  adoptDialog(r, made);
  if (uint32_t(old) && IsWindow(old)) DestroyWindow(old);
  return made;
}

void EditControlSettings(DlgEditRecord* r) {
  if (!r || r->restricted || r->selCount > 1) return;
  // With nothing selected the settings are those of the dialog. The range test protects the table
  // lookup, and a child window that reports the dialog's kind is refused.
  int kind = r->selCount ? GetControlKind(r->sel[0]) : kDialog;
  if (kind < 0 || kind >= kKindCount || (r->selCount && kind == kDialog)) return;
  // The dialog works on a copy of the kind's row, so the target can be entered without touching
  // the shared table. The copy has to last until the modal dialog has ended and is freed at the
  // very end.
  auto* row = static_cast<KindRow*>(malloc(sizeof(KindRow)));
  if (!row) return;
  *row = kindRow(kind);
  row->target = uintptr_t(uint32_t(r->selCount ? r->sel[0] : r->dialog));
  if (runEditorDialog(r, row->settingsDialog, ControlSettingsDlgProc, LPARAM(row)) == 1) {
    // The window is read back from the row and not from the selection, so whatever the settings
    // dialog left there is used.
    HWND t = HWND(uint32_t(row->target));
    if (kind == kDialog) {
      RECT wr;
      GetWindowRect(t, &wr);
      int cx = wr.right - wr.left, cy = wr.bottom - wr.top;
      // Windows sends no size message when the size does not change. So the dialog is made one
      // pixel smaller without redrawing and then put back, 100 to 99 to 100, which makes it lay
      // itself out with the new settings. The control below is treated the same way.
      SetWindowPos(t, HWND{}, 0, 0, cx, cy - 1, SWP_NOZORDER | SWP_NOREDRAW);
      SetWindowPos(t, HWND{}, 0, 0, cx, cy, SWP_NOZORDER);
      // The wrapper and the selection window follow, because the settings may have changed the
      // dialog's size and the three must stay equal.
      SetWindowPos(r->wrapper, HWND{}, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOMOVE);
      SetWindowPos(r->selection, HWND{}, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
      RedrawWindow(t, nullptr, HRGN{}, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    } else {
      RECT rc = clientRectOf(r->dialog, t);
      int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
      SetWindowPos(t, HWND{}, rc.left, rc.top, cx - 1, cy - 1, SWP_NOZORDER | SWP_NOREDRAW);
      SetWindowPos(t, HWND{}, rc.left, rc.top, cx, cy, SWP_NOZORDER);
      InvalidateRect(t, nullptr, TRUE);
    }
    InvalidateRect(r->selection, nullptr, TRUE);
    setModified(r);
    ShowSelectionInfo(r);
  }
  SetFocus(r->selection);
  free(row);
}

extern "C" {

DlgEditRecord* GetDlgEditRecord(HWND editor) { return recordOf(editor); }

LRESULT DlgEditProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  DlgEditRecord* r = recordOf(w);
  switch (m) {
    case WM_CREATE: return create(w, reinterpret_cast<const CREATESTRUCTW*>(lp));
    case WM_DESTROY: destroy(w); return 0;
    case WM_SIZE:
      if (r && uint32_t(r->palette)) placePalette(r);
      return 0;
    case WM_ERASEBKGND: {
      RECT cr;
      GetClientRect(w, &cr);
      uintptr_t back = reinterpret_cast<uintptr_t>(GetPropW(w, u"KALO Property - Back Color"));
      // A value of 0 means the property is absent and selects the default colour. Only the low 24
      // bits are the colour, so black has to be stored with a higher bit set to be told from a
      // missing property.
      HBRUSH b = CreateSolidBrush(back ? COLORREF(back & 0xFFFFFF) : COLORREF(0x0080FFFF & 0xFFFFFF));
      FillRect(HDC(uint32_t(wp)), &cr, b);
      DeleteObject(b);
      return 1;
    }
    case EM_GETMODIFY: return r ? r->modified : 0;
    case EM_SETMODIFY: {
      if (!r) return 0;
      // Any non-zero value counts as modified. The owner hears only of real changes, so the many
      // setModified calls during editing cause one message, not one each.
      int now = wp != 0;
      if (now != r->modified) {
        r->modified = now;
        SendMessageW(r->owner, kModifiedChanged, WPARAM(now), 0);
      }
      return 0;
    }
    case WM_INITMENU:
      if (r) initMenu(r, HMENU(uint32_t(wp)));
      return 0;
    case WM_COPY:
    case WM_CUT:
      // The controls are deleted only after the copy has succeeded, so a failed cut loses nothing.
      // With no selection a cut copies the whole dialog and deletes nothing; in restricted mode it
      // is also just a copy.
      if (r && copySelection(r) && m == WM_CUT && r->selCount && !r->restricted) deleteSelection(r);
      return 0;
    case WM_PASTE:
      if (r) pasteClipboard(r);
      ShowSelectionInfo(r);
      return 0;
    case WM_COMMAND:
      // Lets through menu commands, with a high word of 0, and accelerators, with 1. Larger values
      // are notifications from child controls, whose ids could otherwise be mistaken for commands.
      if (!r || wp > 0x1FFFF) return 0;
      if (LOWORD(wp) == 2580 || LOWORD(wp) == 3140) return SendMessageW(r->owner, WM_COMMAND, wp, lp);
      return command(r, LOWORD(wp));
    default: break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

int RegisterDialogEditor() {
  registerAux();
  SetAplClassProc("DlgEditProc", DlgEditProc);
  return 0;
}

int DlgEditSetEventHandler(HWND editor, uint32_t code, const char* text) {
  DlgEditRecord* r = recordOf(editor);
  // The editor's handlers are blocks of their own, as the editor's thread keeps them.
  if (!r || !text || !SessionThreadId || GetCurrentThreadId() != SessionThreadId) return 1;
  // One selected control is the target, or the dialog when none is selected. With several there is
  // no single target and the call fails with 1.
  HWND target = r->selCount == 1 ? r->sel[0] : r->selCount == 0 ? r->dialog : HWND{};
  if (!uint32_t(target)) return 1;
  int rc = DlgEditStoreHandler(target, code, text);
  if (rc == 0) setModified(r);
  // The caller learns only success or failure: any other code from DlgEditStoreHandler becomes 1,
  // and the dialog is then not marked as modified.
  return rc == 0 ? 0 : 1;
}

}  // extern "C"
