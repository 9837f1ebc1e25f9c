// Search and change over the grid's cells in cell-index order from the focus cell: a find marks
// the first cell whose text holds the search text; a change rewrites every occurrence in a cell
// (a number cell is read again as a number) and never lets a text grow past the cell limit.
#include <algorithm>
#include <cwctype>

#include "kalo/gridkit.h"
#include "kalo/panekit.h"
#include "kalo/wl_resource.h"

namespace kalo::grid {

namespace {

// Maps unit by unit, so the length never changes. findOrChange relies on that: an offset found in
// the upper-cased copy is used on the original text as well.
std::u16string upper(std::u16string t) {
  for (auto& c : t) c = char16_t(std::towupper(wint_t(c)));
  return t;
}

// Name characters form one token class, everything else another.
bool nameChar(char16_t c) {
  // The high minus counts as a name character, so ¯5 is one token and a whole-name search for 5
  // does not match inside it.
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'∆' ||
         c == u'⍙' || c == u'¯' || (c >= 0xC0 && c <= 0x24F);
}

// The first counted occurrence of what in t from pos, or npos.
size_t findIn(const std::u16string& t, const std::u16string& what, size_t pos, bool names) {
  // A rejected hit moves the search on by one unit, so overlapping candidates are still tried.
  // With names set, "ab" in "cab ab" is refused at 1, where c precedes it, and accepted at 4. what
  // must not be empty, since what[0] is read; findOrChange turns an empty search away.
  for (size_t at = t.find(what, pos); at != std::u16string::npos; at = t.find(what, at + 1)) {
    if (!names) return at;
    // The first character's class is used for both ends. A search for "+" therefore counts in
    // "a+b" but not in "a++b", where each plus has another beside it.
    bool cls = nameChar(what[0]);
    bool before = at == 0 || nameChar(t[at - 1]) != cls,
         after = at + what.size() >= t.size() || nameChar(t[at + what.size()]) != cls;
    if (before && after) return at;
  }
  return std::u16string::npos;
}

}  // namespace

// Commands 104 and 105 find forward and back, 106 and 107 change one cell forward and back, and
// 108 changes throughout. The returned text is the status to show; empty means success, or an
// empty search text, which just beeps.
std::u16string GridModel::findOrChange(int command, const FindRequest& q) {
  // lastFound is read before it is cleared: it tells whether the previous call was a find that
  // hit, and only a new hit sets it again.
  bool again = lastFound;
  lastFound = false;
  if (q.what.empty()) return h().beep(), u"";
  if (rows_ == 0 || cols_ == 0) return h().beep(), u"String not found";
  std::u16string what = q.ignoreCase ? upper(q.what) : q.what;
  bool change = command >= 106, all = command == 108, back = command == 105 || command == 107;
  // Cells are numbered row by row, so with 3 columns row 2, column 1 is 7. The products are made
  // in 64 bits.
  int64_t n = int64_t(rows_) * cols_, lo = 0, hi = n - 1;
  CellRange sel = normalized(current);
  if (q.inSelection) {
    if (sel.firstRow == sel.lastRow && sel.firstCol == sel.lastCol) return u"No marked text";
    // lo and hi are the numbers of the selection's corner cells, and cells outside the block can
    // lie between them. With 5 columns and a selection of rows 1 to 2, columns 1 to 2, they are 6
    // and 12; the contains test in the loop skips 8, 9 and 10.
    lo = int64_t(sel.firstRow) * cols_ + sel.firstCol, hi = int64_t(sel.lastRow) * cols_ + sel.lastCol;
  }
  int64_t start = all ? (back ? hi : lo) : int64_t(focusRow) * cols_ + focusCol;
  // Steps off the cell of the last hit, or a repeated find would stop there again. There is no
  // wrapping: from the last cell, start becomes n, the loop doesn't run and the answer is "String
  // not found".
  if (!all && again) start += back ? -1 : 1;
  if (!all && q.inSelection) start = std::clamp(start, lo, hi);
  // Commits an open edit first, so the search sees the text just typed and no editor stays open
  // over a cell about to be rewritten.
  endEdit(true);
  // Bit 6 marks a found cell. It is cleared throughout so that at most one cell carries it after a
  // find.
  for (auto& cl : cells_) cl.setBit(6, false);
  bool any = false;
  int64_t lastVisited = start;
  for (int64_t k = start; k >= lo && k <= hi; k += back ? -1 : 1) {
    int32_t r = int32_t(k / cols_), c = int32_t(k % cols_);
    if (q.inSelection && !contains(sel, r, c)) continue;
    GridCell& cl = cells_[size_t(k)];
    if (!hasText(cl)) continue;
    // text keeps its case for storing, while seen is the copy that is searched. Both receive the
    // same replacements below, which keeps their offsets equal.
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
      // Checked before the replacement, and the difference is taken only when positive because
      // sizes are unsigned. On refusal this cell keeps its old text, but cells already rewritten
      // by a change of all stay changed.
      if (text.size() + (q.with.size() > what.size() ? q.with.size() - what.size() : 0) > size_t(kMaxCellText)) {
        h().beep();
        return u"Changed string would be too long";
      }
      text.replace(at, what.size(), q.with);
      // The next search starts after the inserted text, so changing "a" to "aa" in "aba" gives
      // "aabaa" and ends. Searching the inserted text again would never finish.
      seen.replace(at, what.size(), q.ignoreCase ? upper(q.with) : q.with);
    }
    if (cl.isNumber()) {
      ParsedNumber p = parseCellNumber(text);
      // Kinds 2 to 4 are the numeric ones storeParsed knows. Anything else turns the cell into
      // text, with its old value and kind cleared before setText.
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
  // The repaint is needed even without a hit, because the marks of an earlier find were cleared
  // above.
  if (!any) {
    h().beep();
    h().repaint();
    return u"String not found";
  }
  // moveFocus takes distances, column first, so the hit's position is turned into an offset from
  // the present focus. A change of all leaves the focus where it was.
  if (!all) moveFocus(int32_t(lastVisited % cols_) - focusCol, int32_t(lastVisited / cols_) - focusRow);
  h().repaint();
  return u"";
}

}  // namespace kalo::grid

// ---- The find dialog ------------------------------------------------------------------------------

namespace {

constexpr char kGridProp[] = "KALO Property - Grid", kDialogProp[] = "KALO Property - Find Dialog",
               kLastAction[] = "KALO Property - Last Action";
// Control numbers of the check boxes, in the order of GridFindData's boxes array. keep and
// ShowGridFind both index by this order, so it must stay the same for both.
constexpr int kBoxes[4] = {112, 16, 15, 19};

HWND gridOfDialog(HWND dlg) { return HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(dlg, kGridProp)))); }

// The window a find dialog searches: the grid that made it, else control 32776 of the frame
// that owns the dialog.
HWND findTarget(HWND dlg) {
  // IsWindow guards against a stored handle whose grid has since been destroyed; the frame is
  // tried instead.
  if (HWND g = gridOfDialog(dlg); g != HWND{} && IsWindow(g)) return g;
  HWND frame = GetParent(dlg);
  if (frame == HWND{}) frame = GetWindow(dlg, GW_OWNER);
  return frame == HWND{} ? HWND{} : GetDlgItem(frame, 32776);
}

// 256 units hold the 255 that the fields are limited to, plus the terminator. The buffer starts
// zeroed, so a failed read gives an empty string.
std::u16string fieldText(HWND dlg, int id) {
  WCHAR buf[256] = {};
  GetDlgItemTextW(dlg, id, buf, 256);
  return std::u16string(buf);
}

// The data hangs on the grid's parent window, so grids with the same parent share it. Null is an
// ordinary answer that callers must test for.
GridFindData* findData(HWND dlg) {
  HWND g = findTarget(dlg);
  HWND parent = g == HWND{} ? HWND{} : GetParent(g);
  return parent == HWND{} ? nullptr : static_cast<GridFindData*>(GetPropA(parent, "KALO Property - Find Data"));
}

// The dialog's boxes and texts into the find data, for the next opening.
void keep(HWND dlg) {
  GridFindData* d = findData(dlg);
  if (!d) return;
  for (int k = 0; k < 4; ++k) d->boxes[k] = IsDlgButtonChecked(dlg, kBoxes[k]) == BST_CHECKED;
  GetDlgItemTextW(dlg, 11, d->what, 256);
  GetDlgItemTextW(dlg, 12, d->with, 256);
}

// One APL name or system name.
bool oneName(const std::u16string& t) {
  // One leading ⎕ is allowed, but not alone, and the name proper may not start with a digit. ⎕IO
  // and X2 pass; ⎕ and 2X fail.
  if (t.empty()) return false;
  size_t from = t[0] == u'⎕' ? 1 : 0;
  if (from == t.size() || (t[from] >= u'0' && t[from] <= u'9') || t[from] == u'¯') return false;
  return std::all_of(t.begin() + ptrdiff_t(from), t.end(),
                     [](char16_t c) { return kalo::grid::nameChar(c) && c != u'¯'; });
}

// The dialog is hidden and not destroyed, so the next ShowGridFind can bring the same window back.
void hide(HWND dlg) {
  ShowWindow(dlg, SW_HIDE);
  if (HWND g = findTarget(dlg); g != HWND{}) SetFocus(g);
}

}  // namespace

extern "C" void GridUpdateFindButtons(HWND dlg) {
  std::u16string what = fieldText(dlg, 11);
  for (int id = 104; id <= 108; ++id) EnableWindow(GetDlgItem(dlg, id), !what.empty());
  HWND g = findTarget(dlg);
  EnableWindow(GetDlgItem(dlg, 19), g != HWND{} && SendMessageW(g, GM_ISMULTICELL, 0, 0) != 0);
  EnableWindow(GetDlgItem(dlg, 16), oneName(what));
}

extern "C" INT_PTR GridFindDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_INITDIALOG:
      // lp is the grid handle given to CreateDialogParamW. findTarget reads this property first,
      // so it is stored before the dialog is used.
      SetPropA(dlg, kGridProp, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(lp))));
      SendDlgItemMessageW(dlg, 11, EM_LIMITTEXT, 255, 0);
      SendDlgItemMessageW(dlg, 12, EM_LIMITTEXT, 255, 0);
      return FALSE;  // the focus stays where it is: the dialog opens without taking it
    case WM_CLOSE: hide(dlg); return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(wp);
      if (id == 11 || id == 12) {
        if (HIWORD(wp) != EN_CHANGE) return FALSE;
        // The property records a find that hit; once either text is edited it no longer describes
        // the fields.
        RemovePropA(dlg, kLastAction);
        keep(dlg);
        GridUpdateFindButtons(dlg);
        return TRUE;
      }
      if (id == 15 || id == 16 || id == 19 || id == 112) {
        keep(dlg);
        return TRUE;
      }
      if (id >= 104 && id <= 108) {
        if (GridFindData* d = findData(dlg)) d->last = id;
        GridFindOrChange(id, dlg);
        return TRUE;
      }
      if (id == IDCANCEL) {
        hide(dlg);
        return TRUE;
      }
      return FALSE;
    }
    default: return FALSE;
  }
}

extern "C" HWND ShowGridFind(HWND grid) {
  if (!GridModelOf(grid)) return HWND{};
  HWND parent = GetParent(grid);
  HWND dlg = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(grid, kDialogProp))));
  // One dialog is kept per grid, through a property on the grid. IsWindow catches a dialog
  // destroyed since then, and a new one is made.
  if (dlg == HWND{} || !IsWindow(dlg)) {
    dlg = CreateDialogParamW(ResourceDllInstance, MAKEINTRESOURCEW(1016), parent, GridFindDlgProc,
                             LPARAM(uint32_t(grid)));
    if (dlg == HWND{}) return HWND{};
    SetPropA(grid, kDialogProp, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(dlg))));
  }
  if (GridFindData* d = findData(dlg); d && d->show) {
    // The boxes are set before the texts: changing a text runs keep, which reads the boxes back
    // into d, so old box states would overwrite the saved ones.
    for (int k = 0; k < 4; ++k) CheckDlgButton(dlg, kBoxes[k], d->boxes[k] ? BST_CHECKED : BST_UNCHECKED);
    GridFindData held = *d;  // setting a field's text rewrites the data from the fields
    held.what[255] = held.with[255] = u'\0';
    // EN_CHANGE from this field makes keep store the still-old text of field 12 in d->with; the
    // next line is right because it reads from held.
    SetDlgItemTextW(dlg, 11, held.what);
    SetDlgItemTextW(dlg, 12, held.with);
  }
  SendDlgItemMessageW(dlg, 11, EM_SETSEL, 0, -1);
  SendDlgItemMessageW(dlg, 12, EM_SETSEL, 0, -1);
  GridUpdateFindButtons(dlg);
  ShowWindow(dlg, SW_SHOWNOACTIVATE);
  return dlg;
}

// Answers 1 whether the command was refused, missed or succeeded. The outcome shows in the status
// message and the last-action property.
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
  // Redrawing must be back on before the InvalidateRect below, or the grid would not show its new
  // contents.
  if (command == 108) SendMessageW(grid, WM_SETREDRAW, TRUE, 0);
  if (g->lastFound) SetPropA(dlg, kLastAction, reinterpret_cast<HANDLE>(intptr_t(1)));
  else RemovePropA(dlg, kLastAction);
  StatusMessage(status.empty() ? 0u : UINT(MB_ICONEXCLAMATION), GetParent(grid), -1, status.c_str());
  InvalidateRect(grid, nullptr, TRUE);
  UpdateWindow(grid);
  return 1;
}
