// The grid window: `GridProc` routes messages to the window's `GridModel`, paints what the model
// holds (only the rows and columns in view, so a page costs the same at any extent), keeps the
// in-place Edit control in step with the model's editor text and serves the clipboard. The model
// is the only state; the window keeps handles (brushes, the editor, the colour block) alone.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "kalo/cdr.h"
#include "kalo/gridkit.h"
#include "kalo/panekit.h"
#include "kalo/wl_resource.h"

using kalo::grid::GridModel;

namespace {

// Ties a heap-allocated GridWindow to its window through this property: create() sets it once the
// model exists, GridProc and the exported functions look it up, and WM_DESTROY removes it before
// deleting the record. Input goes from GridProc into the model, which calls back through the
// GridHost overrides to repaint, open the editor, scroll coupled grids or notify the parent.
// Painting and printing share paintCell, with the printing flag choosing the printed look.
// Printing works out sizes, then column bands, then pages.
constexpr LPCWSTR kRecordProp = u"KALO Grid Record";
// Holds the Edit control's former window procedure, which editSubclass needs for the messages it
// passes on.
constexpr LPCWSTR kEditProcProp = u"KALO Property - Grid Subclass";
// Given to the Edit control at creation and matched in command() to recognise its EN_CHANGE.
constexpr UINT kEditId = 1;
constexpr UINT_PTR kDragTimer = 31415;  // keeps a drag scrolling while the mouse is held still

// Owned by its window: allocated in create(), deleted in WM_DESTROY. The model's host pointer
// leads back here, so the two live and die together.
struct GridWindow final : kalo::grid::GridHost {
  HWND wnd{}, parent{}, editor{};
  GridModel model;
  // Borrowed from whoever sent WM_SETFONT, unless it is also ownFont. May be empty, in which case
  // the DC's default font serves.
  HFONT font{};
  // Handed out by address through GM_GETCOLOURBLOCK; GM_APPLYCOLOURS then reads three colours from
  // it, at byte offsets 4, 20 and 36.
  uint8_t colourBlock[64]{};
  std::unordered_map<COLORREF, HBRUSH> brushes;
  // Set while the grid itself fills the editor, so that the resulting EN_CHANGE is not taken for
  // typing.
  bool settingEditor = false;
  // printing changes how paintCell draws and must be false whenever the screen is painted;
  // printInColour lets cells keep their own colours on paper.
  bool printing = false, printInColour = false;
  HFONT ownFont{};  // a font the grid made itself (font steps), deleted when replaced
  // Links to coupled grids, one pair for each axis. couple() sets both ends, and uncouple() clears
  // them when a grid goes away.
  HWND hSlave{}, hMaster{}, vSlave{}, vMaster{};

  ~GridWindow() override {
    for (auto& [c, b] : brushes) DeleteObject(b);
    if (ownFont != HFONT{}) DeleteObject(ownFont);
  }
  // The font one unit of height larger or smaller (never below 1), keeping the height's sign.
  void stepFont(int direction) {
    LOGFONTW lf{};
    // Without a usable font the step starts from a height of -13.
    if (font == HFONT{} || !GetObjectW(toObj(font), sizeof lf, &lf)) lf.lfHeight = -13;
    // The step works on the size without its sign: -13 made larger becomes 13, 14 and then -14.
    // The sign matters because Windows reads negative heights as character height and positive
    // ones as cell height.
    LONG hgt = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
    hgt = direction > 0 ? hgt + 1 : std::max<LONG>(hgt - 1, 1);
    lf.lfHeight = lf.lfHeight < 0 ? -hgt : hgt;
    HFONT made = CreateFontIndirectW(&lf), old = ownFont;
    // A failed creation leaves the present font in use.
    if (made == HFONT{}) return;
    ownFont = made;
    // WM_SETFONT moves the grid and an open editor to the new font first; only then can the old
    // one be deleted without being in use.
    SendMessageW(wnd, WM_SETFONT, WPARAM(uint32_t(made)), 1);
    if (old != HFONT{}) DeleteObject(old);
  }
  // The cache keeps ownership of the brush it returns, so callers must not delete it. A colour
  // gets its brush on first use.
  HBRUSH brush(COLORREF c) {
    auto it = brushes.find(c);
    if (it != brushes.end()) return it->second;
    return brushes[c] = CreateSolidBrush(c);
  }

  int32_t notify(int32_t code) override {
    // SendMessage returns after the receiver is done, so n can live on the stack and an answer
    // written to its result field is read back.
    GridNotify n{wnd, uint32_t(GetDlgCtrlID(wnd)), code, 0};
    // Asked anew each time, so a grid moved to another parent notifies that one; modifiedFirst
    // keeps to the parent given at creation.
    HWND to = GetParent(wnd);
    if (to == HWND{}) to = GetDesktopWindow();
    SendMessageW(to, WM_NOTIFY, WPARAM(n.id), LPARAM(&n));
    return n.result;
  }
  void modifiedFirst() override {
    if (parent != HWND{}) SendMessageW(parent, GM_MODIFIED, 1, 0);
  }
  void repaint() override {
    syncScrollBars();
    placeEditor();
    layoutCellWindows();
    // No erase is asked for, since paint() fills the whole client area itself.
    InvalidateRect(wnd, nullptr, FALSE);
  }
  // Window cells in view sit over their cells; the others are hidden.
  void layoutCellWindows() {
    GridModel& g = model;
    for (const CellRange& range : g.windowRanges) {
      CellRange r = GridModel::normalized(range);
      for (int32_t i = r.firstRow; i <= r.lastRow && i < g.rows(); ++i)
        for (int32_t j = r.firstCol; j <= r.lastCol && j < g.cols(); ++j) {
          const GridCell& cl = g.cell(i, j);
          // A cell can count as a window cell only while it holds a handle; others in the range
          // are passed over.
          if (cl.type() != CT_WINDOW || !cl.v.window) continue;
          HWND cw = HWND(cl.v.window);
          // Reaches past visibleRows and visibleCols so that lines cut off by the client's edge
          // count as in view.
          bool inView = i >= g.firstRow && i <= g.firstRow + g.visibleRows + 1 && j >= g.firstCol &&
                        j <= g.firstCol + g.visibleCols + 1;
          if (!inView) {
            if (IsWindowVisible(cw)) ShowWindow(cw, SW_HIDE);
            continue;
          }
          RECT c = g.cellRect(i, j), now{};
          GetWindowRect(cw, &now);
          // GetWindowRect gives screen coordinates while cellRect is in the grid's client area, so
          // the rectangle is mapped as two points before they are compared.
          MapWindowPoints(HWND{}, wnd, reinterpret_cast<POINT*>(&now), 2);
          UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW;
          // Position and size that already match are left alone, which spares the child window
          // needless moves.
          if (now.left == c.left && now.top == c.top) flags |= SWP_NOMOVE;
          if (now.right - now.left == c.right - c.left && now.bottom - now.top == c.bottom - c.top) flags |= SWP_NOSIZE;
          SetWindowPos(cw, HWND{}, c.left, c.top, c.right - c.left, c.bottom - c.top, flags);
        }
    }
  }
  void beep() override { MessageBeep(0); }
  void editorOpened(const std::u16string& text) override;
  void editorClosed() override;
  void editorSetText(const std::u16string& text) override {
    if (editor == HWND{}) return;
    settingEditor = true;
    SetWindowTextW(editor, text.c_str());
    // Puts the caret behind the last character.
    SendMessageW(editor, EM_SETSEL, text.size(), LPARAM(text.size()));
    settingEditor = false;
  }
  // Passes the same distance on to the coupled grid. couple() allows one link per axis, so at most
  // one call of each pair runs; a window without a record is ignored.
  void scrolled(int dCols, int dRows) override {
    auto peer = [](HWND g, int dc, int dr) {
      if (GridModel* m = GridModelOf(g)) m->scrollBy(dc, dr, true);
    };
    if (dCols && hSlave != HWND{}) peer(hSlave, dCols, 0);
    if (dCols && hMaster != HWND{}) peer(hMaster, dCols, 0);
    if (dRows && vSlave != HWND{}) peer(vSlave, 0, dRows);
    if (dRows && vMaster != HWND{}) peer(vMaster, 0, dRows);
  }
  // A grid going away leaves its peers free to take another: none keeps naming it.
  void uncouple() {
    // All four links of a peer are checked, because two grids may be coupled on both axes at once.
    for (HWND peer : {hSlave, hMaster, vSlave, vMaster})
      if (GridWindow* p = peer != HWND{} ? static_cast<GridWindow*>(GetPropW(peer, kRecordProp)) : nullptr)
        for (HWND* link : {&p->hSlave, &p->hMaster, &p->vSlave, &p->vMaster})
          if (*link == wnd) *link = HWND{};
    hSlave = hMaster = vSlave = vMaster = HWND{};
  }
  void insertOrDeleteRefused(const char* text) override {
    // Widens character by character, which holds for plain ASCII messages such as those the model
    // passes.
    std::u16string t(text, text + std::strlen(text));
    MessageBoxW(wnd, t.c_str(), u"KALO Grid Control Message", MB_OK | MB_ICONINFORMATION);
  }
  // False as long as no session thread id is set.
  bool onSessionThread() override { return SessionThreadId && GetCurrentThreadId() == SessionThreadId; }
  // Goes through GridProc like a message from outside, so an open editor gets the operation first.
  void clipboardOp(UINT msg) override { SendMessageW(wnd, msg, 0, 0); }
  void nextDlgCtl(bool previous) override { SendMessageW(GetRealParent(wnd), WM_NEXTDLGCTL, previous, 0); }
  void takeFocus() override {
    // Leaves the focus where it is when the grid or its own editor already has it.
    if (GetFocus() != wnd && (editor == HWND{} || GetFocus() != editor)) SetFocus(wnd);
  }
  int askEnlarge() override {
    // Returns the button pressed: IDYES, IDNO or IDCANCEL.
    return MessageBoxW(wnd,
                       u"The data on the clipboard is larger than the extent of matrix.Do you want to enlarge the "
                       u"matrix or truncate the data?\n\nPress Yes to enlarge the matrix.\nPress No to truncate the "
                       u"data.\nPress Cancel to cancel the paste.",
                       u"KALO Grid Control Message", MB_YESNOCANCEL | MB_ICONINFORMATION);
  }

  void syncScrollBars() {
    auto st = uint32_t(GetWindowLongW(wnd, GWL_STYLE));
    // Windows lets the thumb reach nMax - nPage + 1: with 100 rows and a page of 20 the range is 0
    // to 99 and the last position 80. An empty axis gives range 0 and page 1. SIF_DISABLENOSCROLL
    // greys out a bar that is not needed instead of hiding it, so the client size stays put.
    auto bar = [&](int which, int32_t n, int32_t page, int32_t pos) {
      SCROLLINFO si{
          sizeof(SCROLLINFO), SIF_ALL | SIF_DISABLENOSCROLL, 0, std::max(n - 1, 0), UINT(std::max(page, 1)), pos, 0};
      SetScrollInfo(wnd, which, &si, TRUE);
    };
    // Only bars in the window's style are set, as SetScrollInfo could otherwise bring up one the
    // grid was made without.
    if (st & WS_HSCROLL) bar(SB_HORZ, model.cols(), model.visibleCols, model.firstCol);
    if (st & WS_VSCROLL) bar(SB_VERT, model.rows(), model.visibleRows, model.firstRow);
  }
  RECT editorRect() const {
    RECT r = model.cellRect(model.focusRow, model.focusCol);
    const auto& m = model.metrics;
    // Keeps the cell's edge and focus frame visible around the editor: with edge 2 and focusW 1,
    // it is inset by 5 pixels on each side.
    InflateRect(&r, -(m.edge + m.focusW + 2), -(m.edge + m.focusH + 2));
    return r;
  }
  void placeEditor() {
    if (editor == HWND{}) return;
    RECT r = editorRect();
    // A cell smaller than the insets would give a negative size, so each side stays at least 1.
    MoveWindow(editor, r.left, r.top, std::max<LONG>(r.right - r.left, 1), std::max<LONG>(r.bottom - r.top, 1), TRUE);
  }
  void measure();
  void paint();
  void paintCell(HDC dc, RECT r, const GridCell& cl, bool marked, bool focus, bool data);
  int copy();
  int paste();
};

// Null for a window that is not a grid, whose creation has not finished or whose record is already
// gone; callers must test for it.
GridWindow* recordOf(HWND w) { return static_cast<GridWindow*>(GetPropW(w, kRecordProp)); }

// Adds up 1 for Shift, 2 for Ctrl and 4 for Alt, so Ctrl with Shift is 3. GetKeyState is negative
// while a key is down.
int shiftState() {
  return (GetKeyState(VK_SHIFT) < 0 ? 1 : 0) | (GetKeyState(VK_CONTROL) < 0 ? 2 : 0) |
         (GetKeyState(VK_MENU) < 0 ? 4 : 0);
}

// Takes the keys that end or move an edit away from the Edit control and hands them to the grid as
// GM_CHAR. They are posted, not sent, so the grid may destroy the editor without its own procedure
// still running.
LRESULT editSubclass(HWND e, UINT msg, WPARAM wp, LPARAM lp) {
  auto old = reinterpret_cast<WNDPROC>(GetPropW(e, kEditProcProp));
  HWND grid = GetParent(e);
  int shift = shiftState();
  switch (msg) {
    case WM_GETDLGCODE: return CallWindowProcW(old, e, msg, wp, lp) | 0x87;
    case WM_KEYDOWN:
      if (wp == VK_ESCAPE && shift == 0) return PostMessageW(grid, GM_CHAR, 27, lp), 0;
      break;
    case WM_CHAR:
      // Tab goes to the grid alone or with Shift, Enter or line feed with a state of 0, 1 or 2.
      // Other combinations, such as Ctrl with Shift (3), stay with the control.
      if ((wp == 9 && (shift == 0 || shift == 1)) || ((wp == 13 || wp == 10) && shift <= 2))
        return PostMessageW(grid, GM_CHAR, wp, lp), 0;
      // The grid already got Escape from the key-down message; swallowing its character keeps it
      // from counting twice.
      if (wp == 27) return 0;
      break;
    default: break;
  }
  return CallWindowProcW(old, e, msg, wp, lp);
}

// Creates the control hidden, sets it up and shows it last. If creation fails, editor stays empty,
// which is why its users test it first.
void GridWindow::editorOpened(const std::u16string& text) {
  const GridCell& cl = model.cell(model.focusRow, model.focusCol);
  DWORD st = WS_CHILD | (cl.wrap() ? ES_MULTILINE | ES_AUTOVSCROLL : ES_AUTOHSCROLL);
  // Editor text follows the cell's alignment, except in a number-entry grid, where it stays at the
  // left.
  if (!(model.style & GS_NUMBERENTRY)) st |= cl.justify() == 2 ? ES_CENTER : cl.justify() == 3 ? ES_RIGHT : 0;
  RECT r = editorRect();
  settingEditor = true;
  editor = CreateWindowExW(0, u"Edit", text.c_str(), st, r.left, r.top, std::max<LONG>(r.right - r.left, 1),
                           std::max<LONG>(r.bottom - r.top, 1), wnd, uintptr_t(kEditId), nullptr, nullptr);
  settingEditor = false;
  if (editor == HWND{}) {
    aplprintf("%s failed.  Last error: %li", "CreateWindowExW", 0L);
    return;
  }
  SendMessageW(editor, EM_LIMITTEXT, kalo::grid::kMaxCellText, 0);
  if (font != HFONT{}) SendMessageW(editor, WM_SETFONT, WPARAM(uint32_t(font)), 1);
  // The old procedure is stored before the new one is installed, because editSubclass reads it
  // from its first message on.
  SetPropW(editor, kEditProcProp, reinterpret_cast<HANDLE>(GetWindowLongPtrW(editor, GWLP_WNDPROC)));
  SetWindowLongPtrW(editor, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&editSubclass));
  SendMessageW(editor, EM_SETSEL, 0, 0);
  // The editor types what the grid would: APL characters when the grid takes them.
  if (QueryAplInput(wnd)) EnableAplInput(editor, 1);
  ShowWindow(editor, SW_SHOW);
  // editor is already set here, so the grid's WM_KILLFOCUS sees its own editor taking the focus
  // and keeps its focus state.
  SetFocus(editor);
}

void GridWindow::editorClosed() {
  if (editor == HWND{}) return;
  HWND e = editor;
  // Cleared before the control is destroyed, so messages raised meanwhile find no editor to work
  // on.
  editor = HWND{};
  // Read before the control goes, since destroying it loses the focus. The grid takes the focus
  // back only if the editor had it, and so never pulls it from another window.
  bool hadFocus = GetFocus() == e;
  // The former procedure must be back in place before its property is removed, or a later message
  // would reach editSubclass with nothing to call.
  SetWindowLongPtrW(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GetPropW(e, kEditProcProp)));
  RemovePropW(e, kEditProcProp);
  DestroyWindow(e);
  if (hadFocus) SetFocus(wnd);
}

// Takes the character sizes the model lays out with from the present font. Must run after the font
// changes and before sizes are worked out from it; create() calls it before the model exists in
// full.
void GridWindow::measure() {
  HDC dc = GetDC(wnd);
  HGDIOBJ old{};
  if (font != HFONT{}) old = SelectObject(dc, toObj(font));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SIZE n{}, zero{};
  GetTextExtentPoint32W(dc, u"n", 1, &n);
  GetTextExtentPoint32W(dc, u"0", 1, &zero);
  if (font != HFONT{}) SelectObject(dc, old);
  ReleaseDC(wnd, dc);
  auto& m = model.metrics;
  // Metrics stay at least 1, so sizes built from them do not collapse to nothing.
  m.fontHeight = std::max<int>(tm.tmHeight, 1);
  m.aveCharWidth = std::max<int>(tm.tmAveCharWidth, 1);
  m.edge = GetSystemMetrics(SM_CXEDGE);
  m.focusW = m.focusH = 1;
  m.nWidth = std::max<int>(n.cx, 1);
  m.digitWidth = std::max<int>(zero.cx, 1);
}

// Draws in a fixed order: edges, fill, focus frame, text, then the selection mask over all of it.
// data is false for headings and the corner, which never take the found colours.
void GridWindow::paintCell(HDC dc, RECT r, const GridCell& cl, bool marked, bool focus, bool data) {
  RECT full = r;
  // Colour numbers above 18 use entry 18, which keeps the lookup inside the range used here.
  COLORREF text = model.fgTable[std::min(cl.fg(), 18)], fill = model.bgTable[std::min(cl.bg(), 18)];
  if (printing) {
    // On paper the cells get a flat frame on all sides whatever their type. BF_ADJUST shrinks r to
    // the inside, so the fill leaves the frame alone.
    DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_FLAT | BF_ADJUST);
  } else if (cl.type() != CT_PLAIN && cl.edges()) {
    // A button looks raised until pushed; other cells with edges look sunken.
    UINT edge = cl.type() == CT_BUTTON && !cl.pushed() ? EDGE_RAISED : EDGE_SUNKEN;
    DrawEdge(dc, &r, edge, UINT(cl.edges()) | BF_ADJUST);
  }
  // The text colour is worked out first because it too starts from the unchanged fill. White (255,
  // 255, 255) gives text (223, 63, 63) on fill (127, 223, 191).
  if (data && cl.found()) {
    // Sums wrap at 256, the colour's byte.
    text = RGB((GetRValue(fill) + 224) & 255, (GetGValue(fill) + 64) & 255, (GetBValue(fill) + 64) & 255);
    fill = RGB((GetRValue(fill) + 128) & 255, (GetGValue(fill) + 224) & 255, (GetBValue(fill) + 192) & 255);
  }
  // A disabled grid shows button face on the screen, but prints in its cells' colours.
  FillRect(dc, &r, brush(model.enabled || printing ? fill : GetSysColor(COLOR_BTNFACE)));
  InflateRect(&r, -1, -1);
  if (focus && model.hasFocus && !printing) {
    SetTextColor(dc, 0);
    DrawFocusRect(dc, &r);
  }
  if ((cl.kind() == CK_TEXT && cl.v.text) || cl.isNumber()) {
    InflateRect(&r, -1, -1);
    SetTextColor(dc, text);
    std::u16string t = model.cellText(cl);
    UINT fmt = cl.justify() == 2 ? DT_CENTER : cl.justify() == 3 ? DT_RIGHT : DT_LEFT;
    fmt |= cl.wrap() && t.find(u'\n') == std::u16string::npos && cl.kind() == CK_TEXT ? DT_WORDBREAK : DT_SINGLELINE;
    // DT_BOTTOM takes effect only together with DT_SINGLELINE, so wrapped text starts at the top
    // of the cell.
    if (fmt & DT_SINGLELINE) fmt |= DT_BOTTOM;
    DrawTextW(dc, t.c_str(), int(t.size()), &r, fmt);
  }
  if (marked) {
    // The selection darkens the cell through a checker mask, so its colours still show.
    static HBITMAP maskBits = [] {
      static const WORD rows[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
      return CreateBitmap(8, 8, 1, 1, rows);
    }();
    // Made on first use and shared by all grids of the process.
    static HBRUSH mask = CreatePatternBrush(maskBits);
    HGDIOBJ oldBrush = SelectObject(dc, toObj(mask));
    // A monochrome pattern brush paints its 0 bits in the text colour and its 1 bits in the
    // background colour. Black and white here make the AND darken half the pixels and keep the
    // others.
    SetTextColor(dc, 0);
    SetBkColor(dc, 0xFFFFFF);
    // Destination AND pattern: the mask pen's effect, on the full cell and one pixel beyond.
    PatBlt(dc, full.left, full.top, full.right - full.left + 1, full.bottom - full.top + 1, 0x00A000C9);
    SelectObject(dc, oldBrush);
  }
}

// Draws headings first, then cells under a clip, then spans over their blocks. BeginPaint and
// EndPaint must enclose it all, or the area stays invalid and WM_PAINT keeps coming.
void GridWindow::paint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(wnd, &ps);
  HGDIOBJ oldFont{};
  if (font != HFONT{}) oldFont = SelectObject(dc, toObj(font));
  SetBkMode(dc, TRANSPARENT);
  GridModel& g = model;
  RECT client{0, 0, g.clientW, g.clientH};
  RECT upd = ps.rcPaint;
  int hx = g.headX(), hy = g.headY();
  // What lies outside every cell shows the window colour.
  FillRect(dc, &client, brush(GetSysColor(COLOR_WINDOW)));
  // Finds the last column and row worth drawing: the walk stops at the first one starting beyond
  // the update area, so the cost follows the view and not the extent.
  int32_t lastCol = g.firstCol, lastRow = g.firstRow;
  for (int32_t c = g.firstCol; c < g.cols(); ++c) {
    lastCol = c;
    if (g.colHeadingRect(c).left >= std::min(upd.right, client.right)) break;
  }
  for (int32_t r = g.firstRow; r < g.rows(); ++r) {
    lastRow = r;
    if (g.rowHeadingRect(r).top >= std::min(upd.bottom, client.bottom)) break;
  }
  if ((g.style & GS_ROWHEADINGS) && (g.style & GS_COLHEADINGS))
    paintCell(dc, RECT{0, 0, hx, hy}, g.corner, false, false, false);
  if (g.style & GS_COLHEADINGS)
    for (int32_t c = g.firstCol; c <= lastCol && c < g.cols() && size_t(c) < g.colHeadings().size(); ++c)
      paintCell(dc, g.colHeadingRect(c), g.colHeadings()[size_t(c)], g.isSelected(0, c, RK_COLUMNS), false, false);
  if (g.style & GS_ROWHEADINGS)
    for (int32_t r = g.firstRow; r <= lastRow && r < g.rows() && size_t(r) < g.rowHeadings().size(); ++r)
      paintCell(dc, g.rowHeadingRect(r), g.rowHeadings()[size_t(r)], g.isSelected(r, 0, RK_ROWS), false, false);
  if (g.rows() && g.cols()) {
    // Without this clip a cell, or the selection mask reaching one pixel past it, could draw over
    // the headings.
    IntersectClipRect(dc, hx, hy, client.right, client.bottom);
    bool focusCell;
    for (int32_t r = g.firstRow; r <= lastRow; ++r)
      for (int32_t c = g.firstCol; c <= lastCol; ++c) {
        // Cells inside a span are left to the span loop, which would otherwise draw over them.
        if (g.spanAt(r, c)) continue;
        focusCell = r == g.focusRow && c == g.focusCol;
        paintCell(dc, g.cellRect(r, c), g.cell(r, c), g.isSelected(r, c), focusCell, true);
      }
    // Spans reaching into view, each drawn once over its whole block.
    for (const auto& s : g.spans()) {
      // A span whose first cell is scrolled out of view still counts as long as part of its block
      // reaches into it.
      if (s.lastRow < g.firstRow || s.lastCol < g.firstCol || s.firstRow > lastRow || s.firstCol > lastCol) continue;
      focusCell = s.firstRow == g.focusRow && s.firstCol == g.focusCol;
      paintCell(dc, g.cellRect(s.firstRow, s.firstCol), g.cell(s.firstRow, s.firstCol),
                g.isSelected(s.firstRow, s.firstCol), focusCell, true);
    }
  }
  if (font != HFONT{}) SelectObject(dc, oldFont);
  EndPaint(wnd, &ps);
}

// The row-sizing (1001) and column-sizing (1002) cursors of the resource library, loaded once.
HCURSOR sizingCursor(int kind) {
  static HCURSOR rows = LoadCursorW(ResourceDllInstance, MAKEINTRESOURCEW(1001));
  static HCURSOR cols = LoadCursorW(ResourceDllInstance, MAKEINTRESOURCEW(1002));
  return kind == 2 ? cols : rows;
}

// Registering the same name again gives the same number, so the fallback may run repeatedly.
UINT cdrFormat() { return FormatKALOCdr ? FormatKALOCdr : RegisterClipboardFormatW(u"KALO CDR"); }

// Puts the selection on the clipboard twice, as a CDR block and as text. Returns 0 only when the
// text is there, and WM_CUT relies on that before it clears the cells.
int GridWindow::copy() {
  GridModel& g = model;
  // Several ranges at once do not form one block, so they are refused before the clipboard is
  // touched.
  if (!g.extra.empty()) return beep(), 1;
  CellRange r = GridModel::normalized(g.current);
  int nr = r.lastRow - r.firstRow + 1, nc = r.lastCol - r.firstCol + 1;
  if (!OpenClipboard(wnd)) return aplprintf("%s failed.  Last error: %li", "OpenClipboard", 0L), 1;
  // Emptying also makes this window the clipboard's owner, which SetClipboardData needs.
  EmptyClipboard();
  // A one-byte grid copies one-byte characters, as text and in its block.
  bool wide = IsWindowUnicode(wnd) != 0;
  uint32_t size = 0;
  // The first call has no buffer and serves to learn the size; it may return 1. The second fills
  // the block and must return 0.
  if (g.getCdr(r.firstRow, r.firstCol, nr, nc, nullptr, size, wide, onSessionThread()) > 1) return CloseClipboard(), 1;
  // If this allocation fails, the block is left out and the text is still copied.
  if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, size)) {
    void* p = GlobalLock(mem);
    int rc = g.getCdr(r.firstRow, r.firstCol, nr, nc, p, size, wide, onSessionThread());
    GlobalUnlock(mem);
    if (rc != 0) return GlobalFree(mem), CloseClipboard(), 1;
    // Once SetClipboardData succeeds the memory belongs to the system; it is freed here only when
    // the call fails.
    if (!SetClipboardData(cdrFormat(), mem)) GlobalFree(mem);
  }
  std::u16string text = g.selectionText();
  std::string narrow = wide ? std::string() : kalo::grid::narrowText(text);
  // Room for the terminator is included: two characters take 6 bytes as UTF-16 or 3 as narrow
  // text.
  size_t bytes = wide ? (text.size() + 1) * 2 : narrow.size() + 1;
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!mem) return aplprintf("%s failed.  Last error: %li", "GlobalAlloc", 0L), CloseClipboard(), 1;
  std::memcpy(GlobalLock(mem), wide ? static_cast<const void*>(text.c_str()) : narrow.c_str(), bytes);
  GlobalUnlock(mem);
  if (!SetClipboardData(wide ? CF_UNICODETEXT : CF_TEXT, mem)) {
    aplprintf("%s failed.  Last error: %li", "SetClipboardData", 0L);
    GlobalFree(mem);
    CloseClipboard();
    return 1;
  }
  CloseClipboard();
  return 0;
}

// Tries the CDR block, then Unicode text, then narrow text, and takes the first one that can be
// read. Data is copied out while the clipboard is open; the model gets the copies.
int GridWindow::paste() {
  if (!OpenClipboard(wnd)) return beep(), 1;
  std::unique_ptr<char[]> cdr;
  std::u16string text;
  bool haveText = false;
  if (HGLOBAL mem = IsClipboardFormatAvailable(cdrFormat()) ? GetClipboardData(cdrFormat()) : HGLOBAL{}) {
    // Another program's block: bounded by what the clipboard holds, checked, put in host form.
    size_t have = GlobalSize(mem);
    const void* p = GlobalLock(mem);
    uint32_t need = 0;
    // Called without a buffer, the conversion reports the size it needs through need; the second
    // call fills a buffer of that size.
    if (p && have >= 16 && aosxdcdr(CDR_FORM_HOST, p, have, nullptr, &need) == CDR_TOO_SMALL && need) {
      cdr.reset(new char[need]);
      if (aosxdcdr(CDR_FORM_HOST, p, have, cdr.get(), &need) > CDR_RANGE) cdr.reset();
    } else if (p && have >= 16 && CdrValidate(p, have, nullptr) == CDR_OK) {
      // The block is already usable as it stands. Its length comes from bytes 4 to 7, copied out
      // because the memory has no promised alignment, and must not exceed what the clipboard
      // holds.
      uint32_t size;
      std::memcpy(&size, static_cast<const char*>(p) + 4, 4);
      if (size <= have) cdr.reset(new char[size]), std::memcpy(cdr.get(), p, size);
    }
    GlobalUnlock(mem);
  }
  if (!cdr && IsWindowUnicode(wnd) && IsClipboardFormatAvailable(CF_UNICODETEXT)) {
    if (HGLOBAL mem = GetClipboardData(CF_UNICODETEXT)) {
      // GlobalSize counts bytes, so half of it bounds the characters. The search ends there even
      // when the text has no terminator.
      size_t have = GlobalSize(mem) / 2;
      const auto* p = static_cast<const char16_t*>(GlobalLock(mem));
      if (p) text.assign(p, std::find(p, p + have, u'\0')), haveText = true;
      GlobalUnlock(mem);
    }
  }
  // Also reached by a Unicode grid when the clipboard offers no Unicode text.
  if (!cdr && !haveText && IsClipboardFormatAvailable(CF_TEXT)) {
    if (HGLOBAL mem = GetClipboardData(CF_TEXT)) {
      size_t have = GlobalSize(mem);
      const auto* p = static_cast<const char*>(GlobalLock(mem));
      if (p)
        text = kalo::grid::widenText(std::string_view(p, size_t(std::find(p, p + have, '\0') - p))), haveText = true;
      GlobalUnlock(mem);
    }
  }
  // Closed before the model pastes, since the paste may ask the user about enlarging and would
  // keep other programs from the clipboard meanwhile.
  CloseClipboard();
  if (cdr) return model.pasteCdr(cdr.get(), IsWindowUnicode(wnd) != 0);
  if (haveText) return model.pasteText(text);
  return beep(), 1;
}

// Answers WM_CREATE; -1 makes the window's creation fail. The record is attached only after the
// model is built, so until then GridProc passes messages to DefWindowProcW.
LRESULT create(HWND w, const CREATESTRUCTW* cs) {
  auto* gw = new (std::nothrow) GridWindow;
  if (!gw) return -1;
  gw->wnd = w;
  gw->parent = cs->hwndParent;
  gw->model.host = gw;
  // The extent used when the creator passes no parameters.
  int64_t rows = 100, cols = 100;
  if (cs->lpCreateParams) {
    GridCtlData d;
    std::memcpy(&d, cs->lpCreateParams, sizeof d);
    rows = d.rows, cols = d.cols;
  }
  // The metrics must be there first, as model.create is given them.
  gw->measure();
  if (!gw->model.create(rows, cols, uint32_t(cs->style), gw->model.metrics)) {
    // Nothing refers to the record yet, so deleting it is all the cleanup needed.
    delete gw;
    return -1;
  }
  GridModel& g = gw->model;
  g.bgTable[0] = GetSysColor(COLOR_WINDOW), g.bgTable[1] = g.bgTable[2] = GetSysColor(COLOR_BTNFACE);
  g.fgTable[0] = GetSysColor(COLOR_WINDOWTEXT), g.fgTable[1] = GetSysColor(COLOR_BTNTEXT);
  g.fgTable[2] = GetSysColor(COLOR_GRAYTEXT);
  SetPropW(w, kRecordProp, gw);
  RECT rc;
  GetClientRect(w, &rc);
  g.setClient(rc.right, rc.bottom);
  return 0;
}

LRESULT command(GridWindow* gw, WPARAM wp) {
  GridModel& g = gw->model;
  if (LOWORD(wp) == kEditId && HIWORD(wp) == EN_CHANGE) {
    // Changes the grid made itself are skipped; only what the user types goes on to the model.
    if (!gw->settingEditor && gw->editor != HWND{}) {
      int n = GetWindowTextLengthW(gw->editor);
      // One extra character for the terminator that GetWindowTextW writes, cut off again before
      // the text is passed on.
      std::u16string t(size_t(n) + 1, u'\0');
      GetWindowTextW(gw->editor, t.data(), n + 1);
      t.resize(size_t(n));
      g.editorChanged(t);
    }
    return 0;
  }
  switch (LOWORD(wp)) {
    case 1560: SendMessageW(gw->wnd, WM_CLEAR, 0, 0); break;
    // While a cell is edited, select all and deselect act on the editor's text instead of the
    // cells.
    case 1590:
      if (g.editing) SendMessageW(gw->editor, EM_SETSEL, 0, -1);
      else g.selectAll();
      break;
    case 1650:
      if (g.editing) SendMessageW(gw->editor, EM_SETSEL, 0, 0);
      else g.clearSelection();
      break;
    case 1730: return LRESULT(uint32_t(ShowGridFind(gw->wnd)));
    default: break;
  }
  return 0;
}

LRESULT scroll(GridWindow* gw, bool vertical, WPARAM wp) {
  GridModel& g = gw->model;
  int code = LOWORD(wp);
  int32_t page = vertical ? g.visibleRows : g.visibleCols, pos = vertical ? g.firstRow : g.firstCol, d = 0;
  // The position in the message has only 16 bits, so row 100000 would arrive as 34464. nTrackPos
  // gives the full value during a drag.
  SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
  switch (code) {
    case SB_LINEUP: d = -1; break;
    case SB_LINEDOWN: d = 1; break;
    // A page counts as at least one line, so paging still moves when none fits whole.
    case SB_PAGEUP: d = -std::max(page, 1); break;
    case SB_PAGEDOWN: d = std::max(page, 1); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      GetScrollInfo(gw->wnd, vertical ? SB_VERT : SB_HORZ, &si);
      // scrollBy takes a distance, so the present position is subtracted.
      d = si.nTrackPos - pos;
      break;
    default: return 0;
  }
  vertical ? g.scrollBy(0, d) : g.scrollBy(d, 0);
  return 0;
}

// Sizes the parent so the whole matrix shows, with the headings and scroll bars the grid has.
void sizeFrame(GridWindow* gw) {
  GridModel& g = gw->model;
  HWND frame = GetParent(gw->wnd);
  if (frame == HWND{}) return;
  auto st = uint32_t(GetWindowLongW(gw->wnd, GWL_STYLE));
  // Offset of the last column plus its width plus the headings: columns of 80 starting at 0, 80
  // and 160 with headX 40 give 280. The sum is 64 bits wide and capped at 32767 further on.
  int64_t w = (g.cols() ? g.colLeft(g.cols() - 1) + g.colWidth(g.cols() - 1) : 0) + g.headX();
  int64_t h = (g.rows() ? g.rowTop(g.rows() - 1) + g.rowHeight(g.rows() - 1) : 0) + g.headY();
  if (st & WS_VSCROLL) w += GetSystemMetrics(SM_CXVSCROLL);
  if (st & WS_HSCROLL) h += GetSystemMetrics(SM_CYHSCROLL);
  // A status bar with this id in the parent takes up client height too.
  if (HWND status = GetDlgItem(frame, 32789); status != HWND{}) {
    RECT r;
    GetWindowRect(status, &r);
    h += r.bottom - r.top;
  }
  RECT want{0, 0, LONG(std::min<int64_t>(w, 32767)), LONG(std::min<int64_t>(h, 32767))};
  // Turns the wanted client area into an outer size by adding the parent's border, caption and
  // menu.
  AdjustWindowRectEx(&want, DWORD(GetWindowLongW(frame, GWL_STYLE)), GetMenu(frame) != HMENU{},
                     DWORD(GetWindowLongW(frame, GWL_EXSTYLE)));
  SetWindowPos(frame, HWND{}, 0, 0, want.right - want.left, want.bottom - want.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Serves the grid's own messages, mostly passing them to the model. Where a message can fail, 0
// means done and 1 refused or not handled.
LRESULT privateMessage(GridWindow* gw, UINT msg, WPARAM wp, LPARAM lp) {
  GridModel& g = gw->model;
  HWND w = gw->wnd;
  switch (msg) {
    case GM_GETCTLDATA: {
      if (!lp) return 1;
      GridCtlData d{10, g.rows(), g.cols()};
      std::memcpy(reinterpret_cast<void*>(lp), &d, sizeof d);
      return 0;
    }
    case GM_KEYDOWN:
    case GM_SYSKEYDOWN: return g.keyDown(UINT(wp), shiftState()) ? 0 : 1;
    case GM_CHAR: return g.charIn(char16_t(wp), shiftState());
    case GM_SETPRECISION: g.setPrecision(int64_t(wp)); return 0;
    // Returns the address of the record's own block, valid while the window lives. Writing to it
    // changes nothing on screen until GM_APPLYCOLOURS.
    case GM_GETCOLOURBLOCK: return LRESULT(gw->colourBlock);
    case GM_APPLYCOLOURS: {
      uint32_t c[3];
      std::memcpy(&c[0], gw->colourBlock + 4, 4);
      std::memcpy(&c[1], gw->colourBlock + 20, 4);
      std::memcpy(&c[2], gw->colourBlock + 36, 4);
      g.applyColours(c[0], c[1], c[2]);
      return 0;
    }
    case GM_GETRANGECOUNT: return LRESULT(g.extra.size());
    case GM_GETFOCUSKIND:
      // Answers 0 while editing, with more than one cell selected or with an empty grid.
      return !g.editing && g.singleCellSelection() && g.rows() && g.cols() ? g.cell(g.focusRow, g.focusCol).kind() : 0;
    case GM_CONVERTCELL: {
      if (!lp) return 1;
      // lp points to two 32-bit numbers, row then column.
      int32_t rc[2];
      std::memcpy(rc, reinterpret_cast<void*>(lp), sizeof rc);
      int res = g.convertCell(int(wp), rc[0], rc[1]);
      if (res == 0) UpdateWindow(w);
      return res;
    }
    case GM_DELETE: return g.deleteLines(LOWORD(wp) == 1);
    // The low word is 1 for columns, the high word 1 for inserting before the focus line, and lp
    // is the count.
    case GM_INSERT: return g.insertLines(LOWORD(wp) == 1, HIWORD(wp) == 1, int64_t(lp));
    // The signed cast keeps a negative count negative, so append can refuse it.
    case GM_APPEND: return g.append(int64_t(intptr_t(wp)), int64_t(lp));
    case GM_RESIZE: return g.resize(int64_t(intptr_t(wp)), int64_t(lp));
    case GM_GETHEADINGS: return LRESULT(g.style & 3);
    case GM_SETHEADINGS: {
      LONG st = GetWindowLongW(w, GWL_STYLE);
      // Both heading bits go on or off together, in the window style and the model's style alike,
      // so the two agree.
      st = wp ? st | 3 : st & ~3;
      SetWindowLongW(w, GWL_STYLE, st);
      g.setStyle(uint32_t(st));
      return 0;
    }
    case GM_ISMULTICELL:
      return g.current.firstRow != g.current.lastRow || g.current.firstCol != g.current.lastCol ? 1 : 0;
    case GM_ENABLEAPLINPUT:
      EnableAplInput(w, wp != 0);
      if (gw->editor != HWND{}) EnableAplInput(gw->editor, wp != 0);
      return 0;
    case GM_QUERYAPLINPUT: return QueryAplInput(w);
    case GM_SIZEFRAME: sizeFrame(gw); return 0;
    case GM_SETPRINTPACKING: g.printPacking = wp != 0; return 0;
    case GM_GETPRINTPACKING: return g.printPacking;
    default: return 0;
  }
}

}  // namespace

extern "C" {

// The pointer is good only while the window lives; null when w is not a grid.
kalo::grid::GridModel* GridModelOf(HWND w) {
  GridWindow* gw = recordOf(w);
  return gw ? &gw->model : nullptr;
}

LRESULT GridProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) return create(w, reinterpret_cast<const CREATESTRUCTW*>(lp));
  GridWindow* gw = recordOf(w);
  // Covers messages that come before WM_CREATE or after the record is removed in WM_DESTROY.
  if (!gw) return DefWindowProcW(w, msg, wp, lp);
  GridModel& g = gw->model;
  if (msg >= GM_GETCTLDATA && msg <= GM_RESIZE) return privateMessage(gw, msg, wp, lp);
  if (msg >= GM_GETHEADINGS && msg <= GM_QUERYAPLINPUT) return privateMessage(gw, msg, wp, lp);
  if (msg == GM_SETPRINTPACKING || msg == GM_GETPRINTPACKING || msg == GM_SIZEFRAME)
    return privateMessage(gw, msg, wp, lp);
  switch (msg) {
    case WM_DESTROY: {
      // The find dialog is the parent's window, but it searches this grid.
      if (HWND find = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(w, "KALO Property - Find Dialog"))));
          find != HWND{} && IsWindow(find))
        DestroyWindow(find);
      RemovePropA(w, "KALO Property - Find Dialog");
      // Clearing the flag first keeps the focus change from the closing editor from acting on a
      // live edit.
      g.editing = false;  // closed without committing
      gw->editorClosed();
      gw->uncouple();
      // Removed before the record is deleted: messages still to come, such as WM_NCDESTROY, then
      // find no record instead of a dead pointer.
      RemovePropW(w, kRecordProp);
      // The model must not call back into a host that is being destroyed.
      g.host = nullptr;
      delete gw;
      return DefWindowProcW(w, msg, wp, lp);
    }
    case WM_SIZE: {
      RECT rc;
      GetClientRect(w, &rc);
      g.setClient(rc.right, rc.bottom);
      gw->repaint();
      return DefWindowProcW(w, msg, wp, lp);
    }
    case WM_PAINT: gw->paint(); return 1;
    case WM_ERASEBKGND: return 1;
    case WM_GETMINMAXINFO: {
      // Small enough to show the headings' corner and the scroll bars, never less.
      auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
      DWORD style = DWORD(GetWindowLongW(w, GWL_STYLE));
      // Without row headings, the width of a new column stands in for theirs.
      RECT r{0, 0, (g.style & GS_ROWHEADINGS) ? g.rowHeadWidth : g.newColWidth, g.colHeadHeight};
      if (style & WS_VSCROLL) r.right += GetSystemMetrics(SM_CXVSCROLL);
      if (style & WS_HSCROLL) r.bottom += GetSystemMetrics(SM_CYHSCROLL);
      AdjustWindowRectEx(&r, style, uint32_t(GetMenu(w)) != 0, DWORD(GetWindowLongW(w, GWL_EXSTYLE)));
      mm->ptMinTrackSize = {r.right - r.left, r.bottom - r.top};
      mm->ptMaxTrackSize = {32767, 32767};
      return 0;
    }
    case WM_ENABLE:
      g.enabled = wp != 0;
      gw->repaint();
      return 0;
    case WM_SETFOCUS:
      g.hasFocus = true;
      // An open edit gets the focus back. The WM_KILLFOCUS this causes is recognised as going to
      // the editor, so hasFocus stays true.
      if (g.editing && gw->editor != HWND{}) SetFocus(gw->editor);
      g.moveToFocusable();
      gw->repaint();
      return 0;
    case WM_KILLFOCUS:
      // The focus moving into the grid's own editor is no loss: the grid still counts as focused.
      if (HWND(uint32_t(wp)) == gw->editor && gw->editor != HWND{}) return 0;
      g.hasFocus = false;
      // Losing the focus ends a running selection or sizing drag, with its timer and mouse
      // capture.
      g.captured = false;
      g.sizingCol = g.sizingRow = -1;
      KillTimer(w, kDragTimer);
      if (GetCapture() == w) ReleaseCapture();
      gw->repaint();
      return 0;
    case WM_SETFONT:
      gw->font = HFONT(uint32_t(wp));
      // Measured before the fit and the repaint, as both depend on the new metrics.
      gw->measure();
      if (gw->editor != HWND{}) SendMessageW(gw->editor, WM_SETFONT, wp, 1);
      if (g.style & GS_FITFONT) SizeGridToFont(w);
      if (LOWORD(lp)) gw->repaint();
      return 0;
    case WM_GETFONT: return LRESULT(uint32_t(gw->font));
    case WM_GETDLGCODE: return g.anyFocusable() ? 0x87 : 0x100;
    // Text typed into the open editor counts as modified even before it is committed.
    case EM_GETMODIFY: return g.modified || (g.editing && g.editorModified);
    case EM_SETMODIFY:
      g.modified = wp != 0;
      if (gw->editor != HWND{}) SendMessageW(gw->editor, EM_SETMODIFY, wp, 0);
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (g.keyDown(UINT(wp), shiftState())) return 0;
      return DefWindowProcW(w, msg, wp, lp);
    case WM_KEYUP:
    case WM_SYSKEYUP:
      // Ctrl with the numeric keypad's plus or minus steps the font as the key is released, while
      // Ctrl is still held.
      if (shiftState() == 2 && (wp == VK_ADD || wp == VK_SUBTRACT)) {
        gw->stepFont(wp == VK_ADD ? 1 : -1);
        return 0;
      }
      g.keyUp();
      return DefWindowProcW(w, msg, wp, lp);
    case WM_CHAR:
      if (lp & (LPARAM(1) << 31)) return DefWindowProcW(w, msg, wp, lp);
      return g.charIn(char16_t(wp), shiftState());
    case WM_COMMAND: return command(gw, wp);
    case WM_HSCROLL: return scroll(gw, false, wp);
    case WM_VSCROLL: return scroll(gw, true, wp);
    case WM_CTLCOLOREDIT: {
      // Without cells there is no focus cell to take colours from.
      if (g.rows() == 0 || g.cols() == 0) return 0;
      const GridCell& cl = g.cell(g.focusRow, g.focusCol);
      HDC dc = HDC(uint32_t(wp));
      SetTextColor(dc, g.fgTable[std::min(cl.fg(), 18)]);
      SetBkColor(dc, g.bgTable[std::min(cl.bg(), 18)]);
      // The brush stays in the cache, as the system does not delete what this message returns.
      return LRESULT(uint32_t(gw->brush(g.bgTable[std::min(cl.bg(), 18)])));
    }
    case WM_SETCURSOR: {
      // Over a child window, such as the editor, or outside the client area the default cursor
      // applies.
      if (LOWORD(lp) != HTCLIENT || HWND(uint32_t(wp)) != w) return DefWindowProcW(w, msg, wp, lp);
      POINT pt;
      GetCursorPos(&pt);
      ScreenToClient(w, &pt);
      int kind = g.sizingCursorAt(pt.x, pt.y);
      if (kind == 0) return DefWindowProcW(w, msg, wp, lp);
      SetCursor(sizingCursor(kind));
      return TRUE;
    }
    case WM_LBUTTONDOWN:
      g.lButtonDown(GET_X_LPARAM(lp), GET_Y_LPARAM(lp), shiftState());
      // The capture keeps mouse messages coming when the pointer leaves the grid, and the timer
      // repeats the move while it is held still. Windows raises an interval of 0 to its minimum.
      if (g.captured) SetCapture(w), SetTimer(w, kDragTimer, 0, nullptr);
      // A size drag shows its cursor for as long as it lasts.
      if (int kind = g.sizingCursorAt(GET_X_LPARAM(lp), GET_Y_LPARAM(lp)); kind) SetCursor(sizingCursor(kind));
      return 0;
    case WM_TIMER: {
      if (wp != kDragTimer) return DefWindowProcW(w, msg, wp, lp);
      // A drag that ended by another way stops its timer here.
      if (!g.captured) return KillTimer(w, kDragTimer), 0;
      POINT pt;
      // A timer message carries no mouse position, so it is asked for.
      GetCursorPos(&pt);
      ScreenToClient(w, &pt);
      g.mouseMove(pt.x, pt.y);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (g.captured) g.mouseMove(GET_X_LPARAM(lp), GET_Y_LPARAM(lp));
      return 0;
    case WM_LBUTTONUP:
      // The model closes the drag before the capture is released.
      g.lButtonUp();
      KillTimer(w, kDragTimer);
      if (GetCapture() == w) ReleaseCapture();
      return 0;
    case WM_LBUTTONDBLCLK: g.lButtonDblClk(GET_X_LPARAM(lp), GET_Y_LPARAM(lp)); return 0;
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: SetFocus(w); return DefWindowProcW(w, msg, wp, lp);
    case WM_MOUSEWHEEL: {
      UINT lines = 3;
      SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
      // Turns below a full notch of 120 are left to the default handling.
      if (LOWORD(wp) & 0x13 || std::abs(int16_t(HIWORD(wp))) < 120) return DefWindowProcW(w, msg, wp, lp);
      // Ctrl alone steps the font, other combinations with Ctrl or Alt are swallowed, and plain or
      // Shift turns scroll.
      if (int shift = shiftState(); shift >= 2) {
        if (shift == 2) gw->stepFont(int16_t(HIWORD(wp)) > 0 ? 1 : -1);
        return 0;
      }
      g.wheel(int16_t(HIWORD(wp)), int(lines));
      return 0;
    }
    case WM_COPY:
    case WM_CUT:
    case WM_PASTE:
    case WM_CLEAR:
      // While a cell is edited, the clipboard works on the editor's text and not on the selection.
      if (g.editing && gw->editor != HWND{}) return SendMessageW(gw->editor, msg, wp, lp);
      if (msg == WM_COPY) return gw->copy();
      if (msg == WM_PASTE) return gw->paste();
      if (!g.confirmNumberChange()) return 0;
      // A cut clears only after the copy succeeded, so a failed copy loses no data.
      if (msg == WM_CUT && gw->copy() != 0) return 0;
      g.clearSelected();
      return 0;
    default: return DefWindowProcW(w, msg, wp, lp);
  }
}

int RegisterGridClasses() {
  // The classes must be registered before GridProc is set for them; a failure is returned as it
  // came.
  if (int rc = RegisterAplClasses()) return rc;
  SetAplClassProc("GridProc", &GridProc);
  return 0;
}

}  // extern "C"

// ---- Sizes, slaves and the focus cell ------------------------------------------------------------

namespace {
GridWindow* windowOf(HWND g) { return recordOf(g); }

// Gives the slave's client the master's client extent on the coupled axis. An empty client hides
// how much of the window its frame and scroll bars take, so the window first grows until its
// client shows, then takes the difference.
void matchClient(HWND master, HWND slave, bool vertical) {
  RECT mc;
  GetClientRect(master, &mc);
  const LONG want = vertical ? mc.bottom : mc.right;
  // The number of tries is bounded because a window may refuse the size it is asked for, for
  // example at its smallest size.
  for (int pass = 0; pass < 8; ++pass) {
    RECT sw, sc;
    GetWindowRect(slave, &sw);
    GetClientRect(slave, &sc);
    LONG outer = vertical ? sw.bottom - sw.top : sw.right - sw.left, inner = vertical ? sc.bottom : sc.right;
    if (inner == want) return;
    // With an outer size of 10, an empty client and 300 wanted, the first try is 20 + 300 + 64 =
    // 384. If the client then shows 363, the next is 384 + 300 - 363 = 321, which fits exactly.
    outer = inner == 0 ? 2 * outer + want + 64 : outer + want - inner;
    SetWindowPos(slave, HWND{}, 0, 0, vertical ? sw.right - sw.left : outer, vertical ? outer : sw.bottom - sw.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

int couple(HWND master, HWND slave, bool vertical) {
  GridWindow *m = windowOf(master), *s = windowOf(slave);
  // Both must be grids, and not the same one.
  if (!m || !s || m == s) return 1;
  if (vertical) {
    // Refused when either grid already has a partner on this axis or the extents along it differ,
    // so chains and unequal pairs cannot arise.
    if (m->vMaster != HWND{} || m->vSlave != HWND{} || s->vMaster != HWND{} || s->vSlave != HWND{} ||
        m->model.rows() != s->model.rows())
      return 1;
  } else if (m->hMaster != HWND{} || m->hSlave != HWND{} || s->hMaster != HWND{} || s->hSlave != HWND{} ||
             m->model.cols() != s->model.cols()) {
    return 1;
  }
  matchClient(master, slave, vertical);
  // Both grids start from the first line. The links are set afterwards, so scrolling caused here
  // is not passed on to the other grid.
  for (GridWindow* g : {m, s})
    vertical ? g->model.moveFocus(0, GridModel::kFirst) : g->model.moveFocus(GridModel::kFirst, 0);
  if (vertical) m->vSlave = slave, s->vMaster = master;
  else m->hSlave = slave, s->hMaster = master;
  return 0;
}
}  // namespace

extern "C" {

int GetGridCtlData(HWND g, GridCtlData* out) {
  GridWindow* gw = windowOf(g);
  if (!gw || !out) return 1;
  *out = GridCtlData{10, gw->model.rows(), gw->model.cols()};
  return 0;
}
int GetColHeadSize(HWND g) { return windowOf(g) ? windowOf(g)->model.colHeadHeight : 0; }
int GetRowHeadSize(HWND g) { return windowOf(g) ? windowOf(g)->model.rowHeadWidth : 0; }
int SetColHeadSize(HWND g, int height) {
  GridWindow* gw = windowOf(g);
  if (!gw) return 1;
  // Negative sizes become 0. The scroll state must be worked out anew before the repaint, because
  // the headings take room from the cells.
  gw->model.colHeadHeight = std::max(height, 0);
  gw->model.updateScroll();
  gw->repaint();
  return 0;
}
int SetRowHeadSize(HWND g, int width) {
  GridWindow* gw = windowOf(g);
  if (!gw) return 1;
  gw->model.rowHeadWidth = std::max(width, 0);
  gw->model.updateScroll();
  gw->repaint();
  return 0;
}
int GetColSizes(HWND g, int32_t* out) {
  GridWindow* gw = windowOf(g);
  if (!gw || !out) return 1;
  // out must have room for one width per column.
  for (int32_t c = 0; c < gw->model.cols(); ++c) out[c] = gw->model.colWidth(c);
  return 0;
}
int GetRowSizes(HWND g, int32_t* out) {
  GridWindow* gw = windowOf(g);
  if (!gw || !out) return 1;
  for (int32_t r = 0; r < gw->model.rows(); ++r) out[r] = gw->model.rowHeight(r);
  return 0;
}
int SetColSizes(HWND g, const int32_t* w) {
  GridWindow* gw = windowOf(g);
  // w must hold one width per column; the model reads that many.
  if (!gw || !w) return 1;
  gw->model.setColSizes(w);
  return 0;
}
int SetRowSizes(HWND g, const int32_t* h) {
  GridWindow* gw = windowOf(g);
  if (!gw || !h) return 1;
  gw->model.setRowSizes(h);
  return 0;
}
HWND GetVertSlave(HWND g) { return windowOf(g) ? windowOf(g)->vSlave : HWND{}; }
HWND GetHorzSlave(HWND g) { return windowOf(g) ? windowOf(g)->hSlave : HWND{}; }
int SetVertSlave(HWND g, HWND slave) { return couple(g, slave, true); }
int SetHorzSlave(HWND g, HWND slave) { return couple(g, slave, false); }
int SetFocusCell(HWND g, int row, int col) { return windowOf(g) ? windowOf(g)->model.setFocusCell(row, col) : 1; }
int GetFocusCell(HWND g, int32_t* row, int32_t* col) {
  GridWindow* gw = windowOf(g);
  if (!gw || !row || !col) return 1;
  *row = gw->model.focusRow, *col = gw->model.focusCol;
  return 0;
}
int GetHeadingIndex(HWND g, int32_t* index) {
  GridWindow* gw = windowOf(g);
  if (!gw || !index) return 1;
  *index = gw->model.headingIndex;
  return 0;
}
// Fills a block of cells with date pickers. ids may be null, else it holds nr * nc numbers row by
// row: in a block of 2 rows and 3 columns, the middle cell of the second row takes ids[4]. On a
// failure the pickers made before it stay.
int CreateCellDatePickers(HWND g, int r, int c, int nr, int nc, int timeFlag, const int32_t* ids) {
  GridWindow* gw = windowOf(g);
  if (!gw || (timeFlag != 0 && timeFlag != 1)) return 1;
  GridModel& m = gw->model;
  if (m.badBlock(r, c, nr, nc)) return 1;
  // An edit of a cell that becomes a window cell has nowhere to go.
  if (m.editing && GridModel::contains(CellRange{r, c, r + nr - 1, c + nc - 1, RK_CELLS}, m.focusRow, m.focusCol))
    m.endEdit(false);
  // layoutCellWindows finds window cells through these ranges, so an unlisted picker would not
  // follow scrolling.
  m.windowRanges.push_back(CellRange{r, c, r + nr - 1, c + nc - 1, RK_CELLS});
  DWORD style = WS_CHILD | WS_VISIBLE | (timeFlag ? 9u : 0u);
  size_t k = 0;
  for (int i = r; i < r + nr; ++i)
    for (int j = c; j < c + nc; ++j, ++k) {
      GridCell& cl = m.cell(i, j);
      // A picker from an earlier call must go first, or it would stay on screen with no cell
      // pointing to it.
      if (cl.type() == CT_WINDOW && cl.v.window) DestroyWindow(HWND(cl.v.window));
      GridModel::releaseText(cl);
      cl.v = {};
      cl.setKind(CK_NONE);
      RECT rc = m.cellRect(i, j);
      HWND picker = CreateWindowExW(0, u"SysDateTimePick32", u"", style, rc.left, rc.top, rc.right - rc.left,
                                    rc.bottom - rc.top, g, uintptr_t(ids ? ids[k] : 0), nullptr, nullptr);
      if (picker == HWND{}) {
        aplprintf("%s failed.  Last error: %li", "CreateWindowExA", 0L);
        return 1;
      }
      // Window handles have 32 significant bits, so the cell can hold one.
      cl.v.window = uint32_t(picker);
      cl.setType(CT_WINDOW);
    }
  // The pickers are created visible; this hides those whose cells are out of view.
  gw->layoutCellWindows();
  InvalidateRect(g, nullptr, FALSE);
  return 0;
}

// Returns 1 for done and 0 for failed, the reverse of the functions around it.
int SizeGridToFont(HWND g) {
  GridWindow* gw = windowOf(g);
  if (!gw) return 0;
  HDC dc = GetDC(g);
  if (dc == HDC{}) return 0;
  HGDIOBJ old{};
  if (gw->font != HFONT{}) old = SelectObject(dc, toObj(gw->font));
  // Texts are measured in the grid's own font, selected above. The function is used only during
  // this call, so it may refer to the DC, which is released afterwards.
  gw->model.sizeToFont([&](std::u16string_view t) {
    SIZE sz{};
    GetTextExtentPoint32W(dc, t.data(), int(t.size()), &sz);
    return int(sz.cx);
  });
  if (gw->font != HFONT{}) SelectObject(dc, old);
  ReleaseDC(g, dc);
  return 1;
}

}  // extern "C"

// ---- Printing ------------------------------------------------------------------------------------

namespace {

// The printed sizes of a block on the printer: one row height, the row heading width and each
// column's width, from the texts the cells show (first 32 characters), numbers and headings.
struct PrintSizes {
  int rowH = 0, headW = 0;
  // Indexed from the block's first column, not the grid's: column c is at c - firstCol.
  std::vector<int> colW;
};

// The printer font must already be selected into dc, as everything is measured with it.
PrintSizes printSizes(GridModel& g, HDC dc, const CellRange& b) {
  auto width = [&](std::u16string_view t) {
    SIZE sz{};
    GetTextExtentPoint32W(dc, t.data(), int(std::min<size_t>(t.size(), 32)), &sz);
    return int(sz.cx);
  };
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  int edge = GetSystemMetrics(SM_CXEDGE), pad = 2 * (edge + width(u"n"));
  PrintSizes p;
  // A text height of 100 and an edge of 2 give rows of 100 + 4 + 7 = 111 pixels.
  p.rowH = int(tm.tmHeight) + 2 * GetSystemMetrics(SM_CYEDGE) + 7;
  if (g.style & GS_ROWHEADINGS)
    for (int32_t r = b.firstRow; r <= b.lastRow && size_t(r) < g.rowHeadings().size(); ++r)
      p.headW = std::max(p.headW, width(g.cellText(g.rowHeadings()[size_t(r)])) + pad);
  for (int32_t c = b.firstCol; c <= b.lastCol; ++c) {
    // A column of empty cells still gets the width of one digit plus padding.
    int w = width(u"0");
    for (int32_t r = b.firstRow; r <= b.lastRow; ++r) w = std::max(w, width(g.cellText(g.cell(r, c))));
    if ((g.style & GS_COLHEADINGS) && size_t(c) < g.colHeadings().size())
      w = std::max(w, width(g.cellText(g.colHeadings()[size_t(c)])));
    p.colW.push_back(w + pad);
  }
  return p;
}

// In monochrome, cells print on white or button face with the character-data colour.
GridCell printForm(const GridCell& cl, bool colour) {
  if (colour) return cl;
  // Works on a copy, so the colours of the grid's own cell stay as they are.
  GridCell c = cl;
  if (c.type() == CT_PLAIN || c.type() == CT_BUTTON) c.setBg(1);
  if (c.type() == CT_ENTRY) c.setBg(0);
  c.setFg(3);
  return c;
}

}  // namespace

// Prints into a page the caller has already started; the caller also ends the last one. Returns 0
// when done or when the grid is empty, 1 when it cannot print, 2 when a page change fails or the
// grid changed meanwhile, and 1003 when the DC cannot be saved or restored.
extern "C" int PrintGrid(HWND grid, HDC dc, int selectionOnly, const int32_t* margins) {
  GridWindow* gw = recordOf(grid);
  if (!gw || dc == HDC{}) return 1;
  GridModel& g = gw->model;
  if (g.rows() == 0 || g.cols() == 0) return 0;
  // Margins in printer pixels, in the order left, top, right, bottom.
  int32_t m[4] = {0, 0, 0, 0};
  if (margins) std::copy(margins, margins + 4, m);
  int pageW = GetDeviceCaps(dc, HORZRES) - m[0] - m[2], pageH = GetDeviceCaps(dc, VERTRES) - m[1] - m[3];
  CellRange b = selectionOnly ? GridModel::normalized(g.current) : CellRange{0, 0, g.rows() - 1, g.cols() - 1};
  b.firstRow = std::clamp(b.firstRow, 0, g.rows() - 1), b.lastRow = std::clamp(b.lastRow, 0, g.rows() - 1);
  b.firstCol = std::clamp(b.firstCol, 0, g.cols() - 1), b.lastCol = std::clamp(b.lastCol, 0, g.cols() - 1);
  // The grid's font at the printer's resolution (a screen font is made for 96 pixels an inch).
  LOGFONTW lf{};
  if (gw->font == HFONT{} || !GetObjectW(toObj(gw->font), sizeof lf, &lf)) lf.lfHeight = -13;
  // A height of -13 at 600 pixels an inch becomes -13 * 600 / 96 = -81, so the print keeps the
  // size seen on screen.
  lf.lfHeight = lf.lfHeight * GetDeviceCaps(dc, LOGPIXELSY) / 96;
  if (lf.lfWidth) lf.lfWidth = lf.lfWidth * GetDeviceCaps(dc, LOGPIXELSX) / 96;
  HFONT printFont = CreateFontIndirectW(&lf);
  HGDIOBJ oldFont = SelectObject(dc, toObj(printFont));
  PrintSizes ps = printSizes(g, dc, b);
  bool colHeads = g.style & GS_COLHEADINGS, rowHeads = g.style & GS_ROWHEADINGS;
  int headW = rowHeads ? ps.headW : 0, headH = colHeads ? ps.rowH : 0;
  // A page height of 6600 with rows of 111 holds 59 rows, 58 of them data when column headings are
  // printed.
  int rowsPerPage = ps.rowH > 0 ? pageH / ps.rowH : 0, dataRows = rowsPerPage - (colHeads ? 1 : 0);
  int room = pageW - headW;
  if (dataRows < 1 || room < 1) {
    SelectObject(dc, oldFont);
    DeleteObject(printFont);
    return 1;  // not even one row or one pixel of a column fits: nothing can be printed
  }
  // Column bands: as many columns as fit; a column wider than the room is cut into slices, each
  // band advancing by at least one slice, so printing always moves on.
  struct Band {
    int32_t first, last;
    int shift, width;  // pixels of the first column skipped, pixels the band spans
  };
  // With a room of 1000 and widths 400, 500, 300 and 2500, the first band takes two columns (900),
  // the second the third column alone, and the wide one is cut into slices of 1000, 1000 and 500.
  std::vector<Band> bands;
  for (int32_t c = b.firstCol; c <= b.lastCol;) {
    int w0 = ps.colW[size_t(c - b.firstCol)];
    if (w0 > room) {
      for (int s = 0; s < w0; s += room) bands.push_back({c, c, s, std::min(room, w0 - s)});
      ++c;
      continue;
    }
    int used = 0;
    int32_t last = c;
    // The first column is known to fit here, so last moves past c and the outer loop goes on.
    while (last <= b.lastCol && used + ps.colW[size_t(last - b.firstCol)] <= room)
      used += ps.colW[size_t(last - b.firstCol)], ++last;
    bands.push_back({c, last - 1, 0, used});
    c = last;
  }
  SetTextAlign(dc, TA_BOTTOM);
  SetBkMode(dc, TRANSPARENT);
  // y counts pixels used on the page below the top margin.
  int rc = 0, y = 0;
  // An abort procedure serves messages as a page ends: the grid may be destroyed or reshaped
  // then, and the bands planned for it no longer hold.
  const int32_t rows0 = g.rows(), cols0 = g.cols();
  auto newPage = [&] {
    if (EndPage(dc) <= 0) return false;
    // The record is compared first: if the grid is gone, g refers to freed memory and must not be
    // read.
    if (recordOf(grid) != gw || g.rows() != rows0 || g.cols() != cols0) return false;
    if (StartPage(dc) <= 0) return false;
    // Font and background mode are set again for the new page.
    SelectObject(dc, toObj(printFont));
    SetBkMode(dc, TRANSPARENT);
    y = 0;
    return true;
  };
  // Rows are split into strips of one page's height, and all column bands of a strip are printed
  // before the next strip, which starts on a new page.
  for (int32_t r0 = b.firstRow; r0 <= b.lastRow && rc == 0; r0 += dataRows) {
    int32_t r1 = std::min<int32_t>(r0 + dataRows - 1, b.lastRow);
    int bandRows = int(r1 - r0 + 1) + (colHeads ? 1 : 0);
    if (r0 != b.firstRow && !newPage()) rc = 2;
    for (size_t k = 0; k < bands.size() && rc == 0; ++k) {
      const Band& bd = bands[k];
      if (k > 0) {
        y += ps.rowH;  // a blank row between bands on one page
        // With 59 rows a page and bands of 21, the second band starts at row 22 and ends within
        // the page. The third would start at 44 and need 65, so it gets a new page, as each band
        // does without packing.
        if (!g.printPacking || (y / ps.rowH) + bandRows > rowsPerPage) {
          if (!newPage()) {
            rc = 2;
            break;
          }
        }
      }
      if (SaveDC(dc) == 0) {
        rc = 1003;
        break;
      }
      // Cells take their printed form only while a band is drawn: between pages the grid may be
      // painted on the screen, enabled or disabled, and keeps its own state.
      gw->printing = true;
      // Moves the origin to the band's corner, so the drawing below counts from 0 and the clip
      // cuts a sliced column at the band's width.
      SetViewportOrgEx(dc, m[0], m[1] + y, nullptr);
      IntersectClipRect(dc, 0, 0, headW + bd.width, bandRows * ps.rowH);
      auto colX = [&](int32_t c) {
        // A slice starts left of its place by the pixels already printed: with headW 200 and shift
        // 1000, its column begins at -800.
        int x = headW - bd.shift;
        for (int32_t i = bd.first; i < c; ++i) x += ps.colW[size_t(i - b.firstCol)];
        return x;
      };
      if (colHeads && rowHeads) gw->paintCell(dc, RECT{0, 0, headW, headH}, g.corner, false, false, false);
      for (int32_t c = bd.first; c <= bd.last; ++c) {
        int x = colX(c), w = ps.colW[size_t(c - b.firstCol)];
        if (colHeads && size_t(c) < g.colHeadings().size())
          gw->paintCell(dc, RECT{x, 0, x + w, headH}, printForm(g.colHeadings()[size_t(c)], gw->printInColour), false,
                        false, false);
        for (int32_t r = r0; r <= r1; ++r) {
          int top = headH + int(r - r0) * ps.rowH;
          // The heading column is drawn after the cells so a sliced column never covers it.
          gw->paintCell(dc, RECT{x, top, x + w, top + ps.rowH}, printForm(g.cell(r, c), gw->printInColour), false,
                        false, true);
        }
      }
      if (rowHeads)
        for (int32_t r = r0; r <= r1; ++r) {
          int top = headH + int(r - r0) * ps.rowH;
          if (size_t(r) < g.rowHeadings().size())
            gw->paintCell(dc, RECT{0, top, headW, top + ps.rowH},
                          printForm(g.rowHeadings()[size_t(r)], gw->printInColour), false, false, false);
        }
      gw->printing = false;
      // Undoes the band's origin and clip before the next band sets its own.
      if (RestoreDC(dc, -1) == 0) rc = 1003;
      y += bandRows * ps.rowH;
    }
  }
  // The DC gets its former font back before the printer font is deleted. The grid is not touched
  // here, since a result of 2 may mean that it no longer exists.
  SelectObject(dc, oldFont);
  DeleteObject(printFont);
  return rc;
}
