// Search and change over the grid's cells in cell-index order from the focus cell: a find marks
// the first cell whose text holds the search text; a change rewrites every occurrence in a cell
// (a number cell is read again as a number) and never lets a text grow past the cell limit.
#include <algorithm>
#include <cwctype>

#include "kalo/gridkit.h"
#include "kalo/panekit.h"

namespace kalo::grid {

namespace {

std::u16string upper(std::u16string t) {
  for (auto& c : t) c = char16_t(std::towupper(wint_t(c)));
  return t;
}

// Name characters form one token class, everything else another.
bool nameChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'∆' ||
         c == u'⍙' || c == u'¯' || (c >= 0xC0 && c <= 0x24F);
}

// The first counted occurrence of what in t from pos, or npos.
size_t findIn(const std::u16string& t, const std::u16string& what, size_t pos, bool names) {
  for (size_t at = t.find(what, pos); at != std::u16string::npos; at = t.find(what, at + 1)) {
    if (!names) return at;
    bool cls = nameChar(what[0]);
    bool before = at == 0 || nameChar(t[at - 1]) != cls,
         after = at + what.size() >= t.size() || nameChar(t[at + what.size()]) != cls;
    if (before && after) return at;
  }
  return std::u16string::npos;
}

}  // namespace

std::u16string GridModel::findOrChange(int command, const FindRequest& q) {
  bool again = lastFound;
  lastFound = false;
  if (q.what.empty()) return h().beep(), u"";
  if (rows_ == 0 || cols_ == 0) return h().beep(), u"String not found";
  std::u16string what = q.ignoreCase ? upper(q.what) : q.what;
  bool change = command >= 106, all = command == 108, back = command == 105 || command == 107;
  int64_t n = int64_t(rows_) * cols_, lo = 0, hi = n - 1;
  CellRange sel = normalized(current);
  if (q.inSelection) {
    if (sel.firstRow == sel.lastRow && sel.firstCol == sel.lastCol) return u"No marked text";
    lo = int64_t(sel.firstRow) * cols_ + sel.firstCol, hi = int64_t(sel.lastRow) * cols_ + sel.lastCol;
  }
  int64_t start = all ? (back ? hi : lo) : int64_t(focusRow) * cols_ + focusCol;
  if (!all && again) start += back ? -1 : 1;
  if (!all && q.inSelection) start = std::clamp(start, lo, hi);
  endEdit(true);
  for (auto& cl : cells_) cl.setBit(6, false);
  bool any = false;
  int64_t lastVisited = start;
  for (int64_t k = start; k >= lo && k <= hi; k += back ? -1 : 1) {
    int32_t r = int32_t(k / cols_), c = int32_t(k % cols_);
    if (q.inSelection && !contains(sel, r, c)) continue;
    GridCell& cl = cells_[size_t(k)];
    if (!hasText(cl)) continue;
    std::u16string text = cellText(cl), seen = q.ignoreCase ? upper(text) : text;
    size_t at = findIn(seen, what, 0, q.names);
    if (at == std::u16string::npos) continue;
    lastVisited = k;
    if (!change) {
      cl.setBit(6, true);
      lastFound = any = true;
      break;
    }
    // Every occurrence in the cell, the search going on after each replacement.
    for (; at != std::u16string::npos; at = findIn(seen, what, at + q.with.size(), q.names)) {
      if (text.size() + (q.with.size() > what.size() ? q.with.size() - what.size() : 0) > size_t(kMaxCellText)) {
        h().beep();
        return u"Changed string would be too long";
      }
      text.replace(at, what.size(), q.with);
      seen.replace(at, what.size(), q.ignoreCase ? upper(q.with) : q.with);
    }
    if (cl.isNumber()) {
      ParsedNumber p = parseCellNumber(text);
      if (p.kind > 1) {
        storeParsed(cl, p);
      } else {
        cl.v = {};
        cl.setKind(CK_NONE);
        setText(cl, text);
      }
    } else {
      setText(cl, text);
    }
    any = true;
    changed();
    if (!all) break;
  }
  if (!any) {
    h().beep();
    h().repaint();
    return u"String not found";
  }
  if (!all) moveFocus(int32_t(lastVisited % cols_) - focusCol, int32_t(lastVisited / cols_) - focusRow);
  h().repaint();
  return u"";
}

}  // namespace kalo::grid

// ---- The find dialog's commands --------------------------------------------------------------------

namespace {

// The window a find dialog searches: control 32776 of the frame that owns the dialog.
HWND findTarget(HWND dlg) {
  HWND frame = GetParent(dlg);
  if (frame == HWND{}) frame = GetWindow(dlg, GW_OWNER);
  return frame == HWND{} ? HWND{} : GetDlgItem(frame, 32776);
}

std::u16string fieldText(HWND dlg, int id) {
  WCHAR buf[256] = {};
  GetDlgItemTextW(dlg, id, buf, 256);
  return std::u16string(buf);
}

}  // namespace

extern "C" int GridFindOrChange(int command, HWND dlg) {
  HWND grid = findTarget(dlg);
  kalo::grid::GridModel* g = GridModelOf(grid);
  if (!g || command < 104 || command > 108) return 1;
  kalo::grid::GridModel::FindRequest q;
  q.what = fieldText(dlg, 11);
  q.with = fieldText(dlg, 12);
  q.ignoreCase = IsDlgButtonChecked(dlg, 15) == BST_CHECKED;
  q.names = IsDlgButtonChecked(dlg, 16) == BST_CHECKED;
  q.inSelection = IsDlgButtonChecked(dlg, 19) == BST_CHECKED;
  // Change all repaints once, at the end.
  if (command == 108) SendMessageW(grid, WM_SETREDRAW, FALSE, 0);
  std::u16string status = g->findOrChange(command, q);
  if (command == 108) SendMessageW(grid, WM_SETREDRAW, TRUE, 0);
  if (g->lastFound) SetPropA(dlg, "KALO Property - Last Action", reinterpret_cast<HANDLE>(intptr_t(1)));
  else RemovePropA(dlg, "KALO Property - Last Action");
  StatusMessage(status.empty() ? 0u : UINT(MB_ICONEXCLAMATION), GetParent(grid), -1, status.c_str());
  InvalidateRect(grid, nullptr, TRUE);
  UpdateWindow(grid);
  return 1;
}
