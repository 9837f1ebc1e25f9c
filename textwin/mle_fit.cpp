// Fitting a text window's owner to its text: the owner is resized (never moved) so the window
// shows every line whole and the widest line without scrolling, with the owner's status bar, its
// find bar when shown and one row of its tool bar around it. Only the owner's size changes.
#include <algorithm>

#include "kalo/mle.h"

namespace textwin {

namespace {

constexpr int kStatusBarId = 32789, kToolBarId = 32790;

int childHeight(HWND owner, int id, bool shownOnly) {
  HWND c = GetDlgItem(owner, id);
  if (c == HWND{} || (shownOnly && !IsWindowVisible(c))) return 0;
  RECT r{};
  GetWindowRect(c, &r);
  return r.bottom - r.top;
}

void resizeOwner(HWND owner, int width, int height) {
  RECT r{0, 0, width, height};
  AdjustWindowRectEx(&r, DWORD(GetWindowLongW(owner, GWL_STYLE)), GetMenu(owner) != HMENU{},
                     DWORD(GetWindowLongW(owner, GWL_EXSTYLE)));
  SetWindowPos(owner, HWND{}, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

int FitOwnerToText(Mle& m) {
  HWND owner = m.owner != HWND{} ? m.owner : GetParent(m.self);
  if (owner == HWND{}) return 1;
  m.widest = -1;  // the store may have changed behind the window's back
  bool edged = (DWORD(GetWindowLongW(m.self, GWL_EXSTYLE)) & WS_EX_CLIENTEDGE) != 0;
  int width = m.Widest() + GetSystemMetrics(SM_CXVSCROLL) + m.stopWidth + m.traceWidth + m.leftMargin + m.gutterWidth +
              (edged ? 2 * GetSystemMetrics(SM_CXEDGE) : 0);
  // The layer's tool bars keep their buttons on one row.
  int toolRow = childHeight(owner, kToolBarId, true);
  int height = m.lineHeight * std::max(1, m.store.RecordCount()) + m.rulerHeight + GetSystemMetrics(SM_CYHSCROLL) +
               (edged ? 2 * GetSystemMetrics(SM_CYEDGE) : 0) + childHeight(owner, kStatusBarId, false) +
               childHeight(owner, kFindBarId, true) + toolRow;
  resizeOwner(owner, width, height);
  // The first size may wrap the tool bar or the menu: the second allows for the font's own
  // leading and the tool bar's row once more.
  TEXTMETRICW tm{};
  int leading = m.measure != HDC{} && GetTextMetricsW(m.measure, &tm) ? int(tm.tmAscent - tm.tmInternalLeading) : 0;
  resizeOwner(owner, width, height + std::max(0, leading) + toolRow);
  return 1;
}

}  // namespace textwin
