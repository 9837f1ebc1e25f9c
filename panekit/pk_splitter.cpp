// Splitter bars that divide a dialog into two panes. The layout lives in the dialog's property
// "KALO Property - Splitter Data" while its frame style asks for a bar; a position of 0 means the
// middle of the area. Dragging the bar is the dialog procedure's business: it sets the tracked
// position and calls MoveSplitter.
#include "kalo/panekit.h"

namespace {

constexpr const WCHAR* kData = u"KALO Property - Splitter Data";
constexpr const WCHAR* kStyle = u"KALO Property - Frame style";
constexpr const WCHAR* kStatus = u"KALO Property - Status handle";
constexpr const WCHAR* kUnderTest = u"KALO Property - Dialog under test";

SplitterData* dataOf(HWND dlg) { return static_cast<SplitterData*>(GetPropW(dlg, kData)); }

uint32_t frameStyle(HWND dlg) { return uint32_t(reinterpret_cast<uintptr_t>(GetPropW(dlg, kStyle))); }

// Status bars, toolbars, spin buttons and the like are never panes.
bool paneKind(HWND w) {
  int k = GetWindowType(w);
  return k <= 33 && !(k >= 5 && k <= 10) && k != 16 && k != 21 && k != 32;
}

void findPanes(HWND dlg, SplitterData* d) {
  d->panes = 0;
  d->pane[0] = d->pane[1] = HWND{};
  for (HWND c = GetWindow(dlg, GW_CHILD); uint32_t(c) && d->panes < 2; c = GetWindow(c, GW_HWNDNEXT))
    if (IsWindowVisible(c) && paneKind(c)) d->pane[d->panes++] = c;
}

// The bar and both pane rectangles for the current positions; true for a vertical bar.
bool layout(SplitterData* d, uint32_t style) {
  const RECT& a = d->area;
  if (style & 1) {
    int pos = d->vpos ? d->vpos : (a.right - a.left) / 2;
    d->bar = {pos - d->edgeW - 2, a.top, pos + d->edgeW + 3, a.bottom};
    d->paneRect[0][0] = {a.left, a.top, d->bar.left, a.bottom};
    d->paneRect[0][1] = {d->bar.right, a.top, a.right, a.bottom};
    return true;
  }
  int pos = d->hpos ? d->hpos : (a.bottom - a.top) / 2;
  d->bar = {a.left, pos - d->edgeH - 2, a.right, pos + d->edgeH + 3};
  d->paneRect[1][0] = {a.left, a.top, a.right, d->bar.top};
  d->paneRect[1][1] = {a.left, d->bar.bottom, a.right, a.bottom};
  return false;
}

void placePanes(HWND dlg, SplitterData* d, bool vertical) {
  for (int i = 0; i < 2; ++i) {
    const RECT& r = d->paneRect[vertical ? 0 : 1][i];
    if (i < d->panes && uint32_t(d->pane[i]))
      SetWindowPos(d->pane[i], HWND{}, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOCOPYBITS | SWP_NOACTIVATE);
    else InvalidateRect(dlg, &r, TRUE);
  }
}

void paintBar(HWND dlg, SplitterData* d, uint32_t style) {
  HDC dc = GetDC(dlg);
  if (!uint32_t(dc)) return;
  DrawSplitterBar(&d->bar, dc, style);
  ReleaseDC(dlg, dc);
}

void redrawAll(HWND dlg) {
  InvalidateRect(dlg, nullptr, TRUE);
  UpdateWindow(dlg);
  for (HWND c = GetWindow(dlg, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) {
    InvalidateRect(c, nullptr, TRUE);
    UpdateWindow(c);
  }
}

}  // namespace

extern "C" {

void DrawSplitterBar(const RECT* bar, HDC dc, uint32_t style) {
  RECT r = *bar;
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, &r, EDGE_RAISED, (style & 1) ? BF_LEFT | BF_RIGHT : BF_TOP | BF_BOTTOM);
}

int SplitterSize(HWND dlg) {
  SplitterData* d = dataOf(dlg);
  if (!d) return 0;
  GetClientRect(dlg, &d->area);
  HWND status = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropW(dlg, kStatus))));
  if (uint32_t(status) && IsWindowVisible(status)) {
    SendMessageW(status, WM_SIZE, 0, MAKELPARAM(d->area.right, d->area.bottom));
    RECT s;
    GetWindowRect(status, &s);
    d->area.bottom -= s.bottom - s.top;
  }
  // The session manager places its own panes, except in the dialog editor's test.
  if (GetCurrentThreadId() != SessionThreadId || GetPropW(dlg, kUnderTest)) findPanes(dlg, d);
  uint32_t style = frameStyle(dlg);
  if (!(style & 3)) {
    RemovePropW(dlg, kData);
    delete d;
    InvalidateRect(dlg, nullptr, TRUE);
    UpdateWindow(dlg);
    return 0;
  }
  bool vertical = layout(d, style);
  placePanes(dlg, d, vertical);
  paintBar(dlg, d, style);
  return 0;
}

int MoveSplitter(SplitterData* d, HWND dlg) {
  uint32_t style = frameStyle(dlg);
  bool vertical = style & 1;
  int& pos = vertical ? d->vpos : d->hpos;
  int track = vertical ? d->vtrack : d->htrack;
  if (track != pos) {
    pos = track;
    layout(d, style);
    placePanes(dlg, d, vertical);
    paintBar(dlg, d, style);
    UpdateWindow(dlg);
  }
  return vertical;
}

void InitializeSplitter(HWND dlg) {
  if (SplitterData* old = dataOf(dlg)) {
    RemovePropW(dlg, kData);
    delete old;
  }
  if (frameStyle(dlg) & 3) {
    auto* d = new SplitterData{};
    d->window = dlg;
    // The resource library's split cursors are the system's sizing shapes here.
    d->vcursor = LoadCursorW(nullptr, IDC_SIZEWE);
    d->hcursor = LoadCursorW(nullptr, IDC_SIZENS);
    d->edgeW = GetSystemMetrics(SM_CXEDGE);
    d->edgeH = GetSystemMetrics(SM_CYEDGE);
    SetPropW(dlg, kData, d);
    SplitterSize(dlg);
  }
  redrawAll(dlg);
}

}  // extern "C"
