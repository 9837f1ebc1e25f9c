// Keys, clicks and the in-place editor of the grid model: focus moves, selection renewal, drag
// selection and column or row sizing, and the edit that becomes a cell value only when it is
// committed. A read-only cell never opens an editor, whatever the key.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "kalo/gridkit.h"

namespace kalo::grid {

namespace {
// The Windows virtual-key codes that keyDown handles.
constexpr UINT kPrior = 0x21, kNext = 0x22, kEnd = 0x23, kHome = 0x24, kLeft = 0x25, kUp = 0x26, kRight = 0x27,
               kDown = 0x28, kInsert = 0x2D, kDelete = 0x2E;
// Bits of the shift argument. A test such as shift == kCtrl demands that modifier alone, while
// shift & kCtrl also accepts others held with it.
constexpr int kShift = 1, kCtrl = 2, kAlt = 4;
}  // namespace

// ---- Focus -------------------------------------------------------------------------------------------

bool GridModel::anyFocusable() const {
  for (int32_t r = 0; r < rows_; ++r)
    for (int32_t c = 0; c < cols_; ++c)
      if (cell(r, c).focusable()) return true;
  return false;
}

// Moves the focus by a distance, or to a place named by one of four special values, and returns 1
// only if it moved. It neither notifies the host nor touches the selection; keyDown and charIn do
// that after a 1.
int GridModel::moveFocus(int32_t dCol, int32_t dRow) {
  if (rows_ == 0 || cols_ == 0) return 0;
  auto target = [&](int32_t focus, int32_t d, int32_t n, int32_t page, int32_t spanExtent) -> int32_t {
    // The special values are compared before d is treated as a distance. A forward step also
    // clears a merged cell: from column 2 in a span 3 columns wide, a step of 1 gives 2 + 1 + 2 =
    // 5. Sums are made in 64 bits and then clamped to the grid.
    int64_t t;
    if (d == kPageBack) t = int64_t(focus) - page;
    else if (d == kPageFwd) t = int64_t(focus) + page;
    else if (d == kFirst) t = 0;
    else if (d == kLast) t = n - 1;
    else t = int64_t(focus) + d + (d > 0 ? spanExtent - 1 : 0);
    return int32_t(std::clamp<int64_t>(t, 0, n - 1));
  };
  const CellRange* span = spanAt(focusRow, focusCol);
  int32_t spanCols = span ? span->lastCol - span->firstCol + 1 : 1,
          spanRows = span ? span->lastRow - span->firstRow + 1 : 1;
  // A page is what is visible, but at least one line, so the page keys still move in a very small
  // window.
  int32_t c = target(focusCol, dCol, cols_, std::max(visibleCols, 1), spanCols);
  int32_t r = target(focusRow, dRow, rows_, std::max(visibleRows, 1), spanRows);
  // spanResolve can change r and c, so the tests for "no move" and for a focusable cell must come
  // after it. An unfocusable target refuses the move; no further cell is tried.
  spanResolve(r, c);
  if (r == focusRow && c == focusCol) return 0;
  if (!cell(r, c).focusable()) return 0;
  focusRow = r, focusCol = c;
  scrollIntoFocus();
  h().repaint();
  return 1;
}

// Scrolls by the least amount that shows the focus. With first column 4 and 3 visible, columns 4
// to 6 show; a focus at 8 gives 8 - 7 + 1 = 2, so 6 to 8 show.
void GridModel::scrollIntoFocus() {
  int32_t dc = 0, dr = 0;
  if (focusCol < firstCol) dc = focusCol - firstCol;
  else if (visibleCols > 0 && focusCol >= firstCol + visibleCols) dc = focusCol - (firstCol + visibleCols) + 1;
  if (focusRow < firstRow) dr = focusRow - firstRow;
  else if (visibleRows > 0 && focusRow >= firstRow + visibleRows) dr = focusRow - (firstRow + visibleRows) + 1;
  scrollBy(dc, dr);
}

// Searches from the focus to the last cell, then from the first cell up to the focus. If no cell
// can take the focus, it stays where it is.
void GridModel::moveToFocusable() {
  if (rows_ == 0 || cols_ == 0 || cell(focusRow, focusCol).focusable()) return;
  int64_t start = int64_t(focusRow) * cols_ + focusCol, n = int64_t(rows_) * cols_;
  for (int64_t k = start; k < n; ++k)
    if (cells_[size_t(k)].focusable()) {
      moveFocus(int32_t(k % cols_) - focusCol, int32_t(k / cols_) - focusRow);
      return;
    }
  for (int64_t k = 0; k < start; ++k)
    if (cells_[size_t(k)].focusable()) {
      moveFocus(int32_t(k % cols_) - focusCol, int32_t(k / cols_) - focusRow);
      return;
    }
}

// ---- Keys --------------------------------------------------------------------------------------------

int GridModel::keyDown(UINT vk, int shift) {
  int32_t oldRow = focusRow, oldCol = focusCol;
  // Moves first and returns if the focus did not move, so a key pressed at the grid's edge leaves
  // the selection alone and sends no notification.
  auto renew = [&](int32_t dc, int32_t dr, int rule) {  // rule 0 collapse, 1 extend, 2 from old
    if (!moveFocus(dc, dr)) return;
    h().notify(GN_FOCUSMOVED);
    if (rule == 1) {
      // Extending moves the last corner only; the first is the anchor, and the extra ranges are
      // kept.
      current.lastRow = focusRow, current.lastCol = focusCol, current.kind = RK_CELLS;
    } else {
      extra.clear();
      current = rule == 2 ? CellRange{oldRow, oldCol, focusRow, focusCol, RK_CELLS}
                          : CellRange{focusRow, focusCol, focusRow, focusCol, RK_CELLS};
    }
    h().repaint();
  };
  bool ctrl = shift & kCtrl, sh = shift & kShift, alt = shift & kAlt;
  switch (vk) {
    case kPrior:
    case kNext:
    case kEnd:
    case kHome: {
      if (alt) return 1;
      int32_t far = vk == kPrior ? kPageBack : vk == kNext ? kPageFwd : vk == kEnd ? kLast : kFirst;
      // Ctrl turns the page keys sideways. sh serves as the rule here: false collapses the
      // selection, true extends it.
      if (vk == kPrior || vk == kNext) ctrl ? renew(far, 0, sh) : renew(0, far, sh);
      else renew(far, ctrl ? far : 0, sh);
      return 1;
    }
    case kLeft:
    case kUp:
    case kRight:
    case kDown: {
      int dc = vk == kLeft ? -1 : vk == kRight ? 1 : 0, dr = vk == kUp ? -1 : vk == kDown ? 1 : 0;
      if (alt) {
        // Without this style Alt with an arrow does nothing, yet it is reported as handled.
        if (!(style & GS_ALTINSERT)) return 1;
        clearSelection();
        if (ctrl) {
          deleteLines(dc != 0);
          return 1;
        }
        // One of dc and dr is zero, so their sum gives the direction. After a successful insertion
        // by Right or Down the focus steps on by one line; after Left or Up it is not moved here.
        if (insertLines(dc != 0, dc + dr < 0, 1) == 0 && dc + dr > 0) renew(dc, dr, 0);
        return 1;
      }
      if (ctrl) {
        // Ctrl jumps to the end of the row or column, and the 0 leaves the other axis in place.
        // With Shift, rule 2 selects from the old focus to the new one and drops the earlier
        // anchor.
        int32_t fc = dc < 0 ? kFirst : dc > 0 ? kLast : 0, fr = dr < 0 ? kFirst : dr > 0 ? kLast : 0;
        renew(fc, fr, sh ? 2 : 0);
      } else {
        renew(dc, dr, sh ? 1 : 0);
      }
      return 1;
    }
    case kInsert:
      if (shift == kShift) h().clipboardOp(WM_PASTE);
      if (shift == kCtrl) h().clipboardOp(WM_COPY);
      return 1;
    case kDelete:
      // confirmNumberChange goes first, so the host can refuse before any cell is cleared.
      // Shift+Delete hands the cut to the host instead.
      if (shift == 0 && confirmNumberChange()) clearSelected();
      if (shift == kShift) h().clipboardOp(WM_CUT);
      return 1;
    default: return 0;
  }
}

void GridModel::keyUp() {
  if (rows_ == 0 || cols_ == 0) return;
  GridCell& cl = cell(focusRow, focusCol);
  // Bit 4 is a button's pushed state. charIn sets it on Space or Enter, and the release of the key
  // ends it here.
  if (cl.type() == CT_BUTTON && cl.pushed()) cl.setBit(4, false), h().repaint();
}

int GridModel::charIn(char16_t ch, int shift) {
  // A character outside the BMP comes as two messages; only the whole of it opens the editor.
  char16_t high = std::exchange(pendingHigh_, u'\0');
  if (rows_ == 0 || cols_ == 0) return 0;
  // The same order as rule 0 in keyDown: a focus that cannot move leaves the selection as it was.
  auto collapseMove = [&](int32_t dc, int32_t dr) {
    if (!moveFocus(dc, dr)) return;
    h().notify(GN_FOCUSMOVED);
    extra.clear();
    current = {focusRow, focusCol, focusRow, focusCol, RK_CELLS};
    h().repaint();
  };
  GridCell* fc = &cell(focusRow, focusCol);
  bool editable = fc->type() == CT_ENTRY && !fc->readOnly() && enabled;
  // Opens the editor empty, so typing replaces the cell's text. The editorChanged call matters:
  // beginEdit marks the edit unmodified, and endEdit would otherwise throw the typed text away.
  auto typeInto = [&](std::u16string typed) {
    std::u16string empty;
    beginEdit(&empty);
    if (editing) {
      editorText = std::move(typed);
      h().editorSetText(editorText);
      editorChanged(editorText);
    }
  };
  auto push = [&] {
    fc->setBit(4, true);
    h().repaint();
    h().notify(GN_BUTTONPUSHED);
  };
  switch (ch) {
    case 8:
    case 127:
      // Backspace and 127 open the editor on the existing text, as beginEdit gets no initial
      // string. Shift is tolerated; Ctrl and Alt are not.
      if ((shift & ~kShift) == 0 && editable) beginEdit();
      return 0;
    case 9:
      // The edit is committed before the focus leaves, whether it goes to another cell or to
      // another control of the dialog.
      endEdit(true);
      if (style & GS_TABLEAVES) {
        if (shift == 0 || shift == kShift) h().nextDlgCtl(shift == kShift);
      } else if (shift == 0) {
        collapseMove(1, 0);
      } else if (shift == kShift) {
        collapseMove(-1, 0);
      }
      return 0;
    case 10:
    case 13:
      if (shift == 0) {
        endEdit(true);
        // endEdit calls out to the host, so the focus cell is looked up again before its type is
        // used.
        fc = &cell(focusRow, focusCol);
        if (fc->type() == CT_BUTTON) {
          if (!fc->readOnly()) push();
        } else {
          collapseMove(0, 1);
        }
      } else if (shift == kShift) {
        endEdit(true);
        collapseMove(0, -1);
      } else if (shift == kCtrl) {
        // Ctrl+Enter toggles: it commits an open edit, or opens one without moving the focus.
        if (editing) endEdit(true);
        else if (editable) beginEdit();
      }
      return 0;
    case 27:
      if (shift == 0) endEdit(false);
      return 0;
    case 32:
      // Shift+Space selects the focus column and Ctrl+Space the focus row, both as plain cell
      // ranges.
      if (shift == kShift) {
        extra.clear();
        current = {0, focusCol, rows_ - 1, focusCol, RK_CELLS};
        h().repaint();
      } else if (shift == kCtrl) {
        extra.clear();
        current = {focusRow, 0, focusRow, cols_ - 1, RK_CELLS};
        h().repaint();
      } else if (shift == 0 && !fc->readOnly()) {
        if (fc->type() == CT_ENTRY) typeInto(std::u16string(1, ch));
        else if (fc->type() == CT_BUTTON) push();
      }
      return 0;
    default:
      // A high surrogate is held until the next message; U+1D400 arrives as D835 and then DC00.
      // Any character in between discards it, since the held half is taken out at each call, and a
      // low surrogate without its partner is ignored.
      if (ch >= 0xD800 && ch < 0xDC00) pendingHigh_ = ch;
      else if (ch >= 0xDC00 && ch < 0xE000) {
        if (editable && high) typeInto(std::u16string{high, ch});
      } else if (editable && ch >= 32) {
        typeInto(std::u16string(1, ch));
      }
      return 0;
  }
}

// ---- Mouse -------------------------------------------------------------------------------------------

namespace {
// The index of the line whose span [start, start + size) holds pos, or -1.
int32_t lineAt(const std::vector<int64_t>& start, const std::vector<int32_t>& size, int32_t n, int64_t pos) {
  if (n == 0 || pos < 0) return -1;
  auto it = std::upper_bound(start.begin(), start.begin() + n, pos);
  int32_t i = int32_t(it - start.begin()) - 1;
  if (i < 0 || pos >= start[size_t(i)] + size[size_t(i)]) return -1;
  return i;
}
}  // namespace

GridModel::Area GridModel::hitTest(int x, int y, int32_t& row, int32_t& col) const {
  // Both indices start at -1; a heading hit sets just its own one.
  row = col = -1;
  int hx = headX(), hy = headY();
  // Turns window positions into grid positions by removing the heading and adding what is scrolled
  // off. With a 40 pixel heading and 200 pixels scrolled off, x = 70 becomes 230. An empty grid
  // has no first line to ask about.
  int64_t cx = int64_t(x) - hx + (cols_ ? colLeft(firstCol) : 0), cy = int64_t(y) - hy + (rows_ ? rowTop(firstRow) : 0);
  if (y < hy) {
    if (x < hx) return (style & GS_ROWHEADINGS) && (style & GS_COLHEADINGS) ? kCorner : kNothing;
    col = lineAt(colX_, colW_, cols_, cx);
    return col < 0 ? kNothing : kColHead;
  }
  if (x < hx) {
    row = lineAt(rowY_, rowH_, rows_, cy);
    return row < 0 ? kNothing : kRowHead;
  }
  row = lineAt(rowY_, rowH_, rows_, cy), col = lineAt(colX_, colW_, cols_, cx);
  // Resets both, so a caller doesn't get a valid row paired with a missing column.
  if (row < 0 || col < 0) return row = col = -1, kNothing;
  // A point anywhere in a merged block is resolved through the span before it is reported.
  spanResolve(row, col);
  return kCell;
}

namespace {
bool insideShrunk(const RECT& r, int by, int x, int y) {
  // True for the part of r more than the border strip away from its sides. For 10 to 50 with a
  // strip of 4, x from 14 to 45 is inside.
  return x >= r.left + by && x < r.right - by && y >= r.top + by && y < r.bottom - by;
}
}  // namespace

int GridModel::sizingCursorAt(int x, int y) const {
  // During a drag the answer depends on what is being sized, not on the pointer: 2 for a column, 1
  // for a row, 0 for other drags.
  if (captured) return sizingCol >= 0 ? 2 : sizingRow >= 0 ? 1 : 0;
  int32_t row, col;
  Area a = hitTest(x, y, row, col);
  int e = metrics.edge;
  // The border zones a press would start sizing from: never the first column's left edge nor
  // the first row's top, nor the window's own first edge pixels.
  if (a == kColHead && (style & GS_COLSIZE)) {
    RECT r = colHeadingRect(col);
    if (insideShrunk(r, e, x, y)) return 0;
    // The strip near the left side belongs to the column before. For a heading from 100 to 160
    // with a strip of 4, x = 102 sizes the previous column and x = 158 this one. lButtonDown uses
    // the same rule, and the two must agree or the cursor would promise a different action.
    int32_t c = (x - r.left < r.right - x) ? col - 1 : col;
    return c >= 0 && x >= e ? 2 : 0;
  }
  if (a == kRowHead && (style & GS_ROWSIZE)) {
    RECT r = rowHeadingRect(row);
    if (insideShrunk(r, e, x, y)) return 0;
    int32_t rr = (y - r.top < r.bottom - y) ? row - 1 : row;
    return rr >= 0 && y >= e ? 1 : 0;
  }
  return 0;
}

void GridModel::lButtonDown(int x, int y, int shift) {
  int32_t row, col;
  Area a = hitTest(x, y, row, col);
  int e = metrics.edge;
  bool sh = shift & kShift, ctrl = shift & kCtrl;
  // dragMode is 2 for columns, 3 for rows and 4 for cells, and mouseMove uses it to decide which
  // axes follow the pointer. With Shift the first line stays as the anchor and only the last one
  // moves.
  auto startLineSelect = [&](bool columns) {
    dragMode = columns ? 2 : 3;
    if (!sh) {
      if (ctrl && (style & GS_MULTIRANGE)) addRangeToSelection();
      else clearSelection();
    }
    if (columns) {
      if (!sh) current.firstCol = col;
      // The max keeps the last row at 0 in a grid that has columns but no rows.
      current.firstRow = 0, current.lastRow = std::max(rows_ - 1, 0), current.lastCol = col, current.kind = RK_COLUMNS;
    } else {
      if (!sh) current.firstRow = row;
      current.firstCol = 0, current.lastCol = std::max(cols_ - 1, 0), current.lastRow = row, current.kind = RK_ROWS;
    }
    captured = true;
    h().repaint();
  };
  switch (a) {
    case kCorner: selectAll(); return;
    case kColHead: {
      h().takeFocus();
      endEdit(true);
      RECT r = colHeadingRect(col);
      if (insideShrunk(r, e, x, y)) {
        if (style & GS_COLSELECT) {
          startLineSelect(true);
        } else {
          // Set before the notification, so the host can ask which heading was clicked.
          headingIndex = col;
          h().notify(GN_COLHEADING);
        }
      } else if (style & GS_COLSIZE) {
        int32_t c = (x - r.left < r.right - x) ? col - 1 : col;
        // sizingCol is what makes mouseMove size rather than select. A c of -1 means the first
        // column's left side, which sizes nothing.
        if (c >= 0 && x >= e) sizingCol = c, captured = true, dragMode = 2;
      }
      return;
    }
    case kRowHead: {
      h().takeFocus();
      endEdit(true);
      RECT r = rowHeadingRect(row);
      if (insideShrunk(r, e, x, y)) {
        if (style & GS_ROWSELECT) {
          startLineSelect(false);
        } else {
          headingIndex = row;
          h().notify(GN_ROWHEADING);
        }
      } else if (style & GS_ROWSIZE) {
        int32_t rr = (y - r.top < r.bottom - y) ? row - 1 : row;
        if (rr >= 0 && y >= e) sizingRow = rr, captured = true, dragMode = 3;
      }
      return;
    }
    case kCell: {
      // A press in the cell being edited is left alone; going on would commit and close the
      // editor.
      if (editing && editorCell == row * cols_ + col) return;
      if (!insideShrunk(cellRect(row, col), e, x, y)) return;
      h().takeFocus();
      endEdit(true);
      dragMode = 4;
      GridCell& cl = cell(row, col);
      auto focusOn = [&] {
        int32_t dc = col - focusCol, dr = row - focusRow;
        if (dc || dr) {
          focusRow = row, focusCol = col;  // the click reaches the cell directly, past any span rule
          h().notify(GN_FOCUSMOVED);
        }
      };
      if (sh) {
        // Shift extends the selection to the pressed cell, while the focus stays where it was.
        current.lastRow = row, current.lastCol = col, current.kind = RK_CELLS;
        captured = true;
      } else {
        if (ctrl && (style & GS_MULTIRANGE)) addRangeToSelection();
        else clearSelection();
        current = {row, col, row, col, RK_CELLS};
        captured = true;
        // A cell that cannot take the focus is still selected and can still start a drag.
        if (cl.focusable()) {
          focusOn();
          if (!ctrl && cl.type() == CT_BUTTON) {
            cl.setBit(4, true);
            h().notify(GN_BUTTONPUSHED);
          }
        }
      }
      h().repaint();
      return;
    }
    case kNothing: return;
  }
}

void GridModel::mouseMove(int x, int y) {
  if (!captured) return;
  int e = metrics.edge;
  // Sizing is tested before dragMode, because a sizing press also sets dragMode to 2 or 3 and
  // would otherwise be taken for a selection drag.
  if (sizingCol >= 0) {
    // The column's right side in window pixels. If that is 200, the width 60 and x 215, the new
    // width is 60 + 15 = 75. It never goes below the border strip, so the column can still be
    // grabbed.
    int64_t right = headX() - colLeft(firstCol) + colLeft(sizingCol) + colWidth(sizingCol);
    int64_t w = std::max<int64_t>(colWidth(sizingCol) + (x - right), e);
    if (w != colWidth(sizingCol)) {
      setColWidth(sizingCol, int(std::min<int64_t>(w, 1000000)));
      h().notify(GN_CHANGED);
    }
    return;
  }
  if (sizingRow >= 0) {
    int64_t bottom = headY() - rowTop(firstRow) + rowTop(sizingRow) + rowHeight(sizingRow);
    int64_t hgt = std::max<int64_t>(rowHeight(sizingRow) + (y - bottom), e);
    if (hgt != rowHeight(sizingRow)) {
      setRowHeight(sizingRow, int(std::min<int64_t>(hgt, 1000000)));
      h().notify(GN_CHANGED);
    }
    return;
  }
  if (dragMode < 2 || rows_ == 0 || cols_ == 0) return;
  int hx = headX(), hy = headY();
  // The right end of the cells: the last column's side or the window's, whichever comes first.
  int64_t cellsRight = std::min<int64_t>(hx - colLeft(firstCol) + colLeft(cols_ - 1) + colWidth(cols_ - 1), clientW);
  int64_t cellsBottom = std::min<int64_t>(hy - rowTop(firstRow) + rowTop(rows_ - 1) + rowHeight(rows_ - 1), clientH);
  int dc = 0, dr = 0;
  if (dragMode != 3) dc = x < hx ? -1 : x >= cellsRight ? 1 : 0;
  if (dragMode != 2) dr = y < hy ? -1 : y >= cellsBottom ? 1 : 0;
  // A pointer beyond the cells scrolls one line per mouse message, along the axes this drag uses.
  scrollBy(dc, dr);
  // Worked out again because the scroll may have changed firstCol and firstRow.
  cellsRight = std::min<int64_t>(hx - colLeft(firstCol) + colLeft(cols_ - 1) + colWidth(cols_ - 1), clientW);
  cellsBottom = std::min<int64_t>(hy - rowTop(firstRow) + rowTop(rows_ - 1) + rowHeight(rows_ - 1), clientH);
  // Pulls the point back into the cell area, so a pointer outside still picks the nearest shown
  // cell. The inner max keeps the upper bound from falling below the lower, which std::clamp
  // requires.
  int px = int(std::clamp<int64_t>(x, hx, std::max<int64_t>(cellsRight - 1, hx)));
  int py = int(std::clamp<int64_t>(y, hy, std::max<int64_t>(cellsBottom - 1, hy)));
  int32_t row, col;
  if (hitTest(px, py, row, col) != kCell) return;
  bool change = false;
  if (dragMode != 3 && col != current.lastCol) current.lastCol = col, change = true;
  if (dragMode != 2 && row != current.lastRow) current.lastRow = row, change = true;
  if (change) h().repaint();
}

void GridModel::lButtonUp() {
  captured = false;
  // The anchor cell is the one that was pressed, wherever the pointer is now. Its indices are
  // checked against the grid's present size before the cell is touched.
  if (dragMode == 4 && rows_ && cols_ && current.firstRow < rows_ && current.firstCol < cols_) {
    GridCell& cl = cell(current.firstRow, current.firstCol);
    if (cl.type() == CT_BUTTON && cl.pushed()) cl.setBit(4, false), h().repaint();
  }
  sizingCol = sizingRow = -1;
}

void GridModel::lButtonDblClk(int x, int y) {
  int32_t row, col;
  if (hitTest(x, y, row, col) != kCell) return;
  if (editing && editorCell == row * cols_ + col) return;
  GridCell& cl = cell(row, col);
  if (cl.type() != CT_ENTRY || cl.readOnly() || !insideShrunk(cellRect(row, col), metrics.edge, x, y)) return;
  if (row != focusRow || col != focusCol) {
    // The focus has to be set before beginEdit, which opens the editor on the focus cell and takes
    // no position.
    focusRow = row, focusCol = col;
    h().notify(GN_FOCUSMOVED);
  }
  beginEdit();
  scrollIntoFocus();
}

void GridModel::wheel(int delta, int lines) {
  // Movements under one notch of 120 are dropped and not added up.
  if (std::abs(delta) < 120 || lines == 0) return;
  int step = std::max(visibleRows, 1);
  // A lines value of -1 means a page at a time; otherwise the step is at most a page.
  if (lines != -1) step = std::min(step, lines);
  // The division truncates and flips the sign: a delta of 240 with a step of 3 gives -6, towards
  // the top.
  scrollBy(0, (delta / -120) * step);
}

// ---- Editing -----------------------------------------------------------------------------------------

void GridModel::beginEdit(const std::u16string* initial) {
  // Starts on the initial text if given, else on the cell's own. The editor state is complete
  // before the host is called, and editorModified is false, so leaving without typing won't
  // rewrite the cell.
  if (editing || !enabled || rows_ == 0 || cols_ == 0) return;
  editorCell = focusRow * cols_ + focusCol;
  editorText = initial ? *initial : cellText(cell(focusRow, focusCol));
  editorModified = false;
  editing = true;
  h().editorOpened(editorText);
  h().notify(GN_EDITOPENED);
}

void GridModel::editorChanged(const std::u16string& t) {
  if (!editing) return;
  editorText = t;
  editorModified = true;
  changed();
}

// Builds the new cell in scratch and leaves the real one untouched. False means there is nothing
// to store: no edit, no modification, or a host that refused to let a number become text.
bool GridModel::readEditorValue(GridCell& scratch) {
  if (!editing || !editorModified || editorCell < 0) return false;
  const GridCell& was = cells_[size_t(editorCell)];
  scratch = was;
  // scratch begins as a copy of the cell, so its v is emptied; releasing scratch's text must not
  // act on a value the real cell still holds.
  scratch.v = {};
  int kind = CK_TEXT;
  ParsedNumber p;
  // The host is asked only when the style is set, and its zero answer keeps the input as text even
  // if it looks like a number.
  if ((style & GS_NUMBERENTRY) && h().notify(GN_TEXTTONUMBER)) {
    p = parseCellNumber(editorText);
    if (p.kind > 1) kind = p.kind;
  }
  if (was.isNumber() && kind == CK_TEXT && !h().notify(GN_NUMBERCHANGE)) return false;
  if (kind == CK_TEXT) {
    scratch.setKind(CK_NONE);
    setText(scratch, editorText);
  } else {
    storeParsed(scratch, p);
  }
  if (style & GS_KINDCOLOURS) {
    scratch.setFg(kind == CK_TEXT ? 3 : 4);
    scratch.setJustify(kind == CK_TEXT ? 1 : 3);
  }
  // A single character replacing a number takes rankForChar, text of any other length, empty
  // included, gets rank 1, and a number replacing a non-number takes rankForNumber. In the
  // remaining cases the copied rank stays, as when one number replaces another.
  if (kind == CK_TEXT && editorText.size() == 1 && was.isNumber()) scratch.rank = uint8_t(rankForChar());
  else if (kind == CK_TEXT && editorText.size() != 1) scratch.rank = 1;
  else if (kind != CK_TEXT && !was.isNumber()) scratch.rank = uint8_t(rankForNumber());
  return true;
}

// The text is released before v is cleared, while the cell still refers to it. The kind is set
// only for 2, 3 and 4, so callers first check that p.kind is above 1.
void GridModel::storeParsed(GridCell& cl, const ParsedNumber& p) {
  releaseText(cl);
  cl.v = {};
  if (p.kind == 2) cl.v.i = p.i, cl.setKind(CK_INT);
  if (p.kind == 3) cl.v.r = p.r, cl.setKind(CK_REAL);
  if (p.kind == 4) cl.v.c[0] = p.r, cl.v.c[1] = p.im, cl.setKind(CK_CMPX);
}

void GridModel::endEdit(bool commit) {
  if (!editing) return;
  GridCell scratch;
  // A cell made a window cell meanwhile keeps its window: the edit is dropped.
  if (commit && cells_[size_t(editorCell)].type() != CT_WINDOW && readEditorValue(scratch)) {
    // The old text is released before scratch overwrites the cell; whatever scratch holds then
    // belongs to the cell.
    GridCell& cl = cells_[size_t(editorCell)];
    releaseText(cl);
    cl = scratch;
    changed();
  }
  // Runs whether or not a value was stored, so a refused or unmodified edit closes too.
  dropEdit();
}

void GridModel::dropEdit() {
  if (!editing) return;
  // The state is reset before the host is told, so a call back into endEdit or dropEdit finds no
  // edit and returns at once.
  editing = false;
  editorCell = -1;
  editorModified = false;
  h().editorClosed();
  h().repaint();
  h().notify(GN_EDITCLOSED);
}

// ---- Clearing and copying --------------------------------------------------------------------------

bool GridModel::confirmNumberChange() {
  auto hasNumber = [&](const CellRange& r0) {
    CellRange r = normalized(r0);
    for (int32_t i = std::max(r.firstRow, 0); i <= r.lastRow && i < rows_; ++i)
      for (int32_t j = std::max(r.firstCol, 0); j <= r.lastCol && j < cols_; ++j)
        if (cell(i, j).isNumber()) return true;
    return false;
  };
  // The host is asked at most once, however many numbers the ranges hold. Without a number the
  // answer is true and no notification is sent.
  bool any = hasNumber(current);
  for (const auto& r : extra) any = any || hasNumber(r);
  return !any || h().notify(GN_NUMBERCHANGE) != 0;
}

void GridModel::clearRange(const CellRange& r0) {
  CellRange r = normalized(r0);
  // The range is cut to the grid, so a selection reaching past the last row or column does no
  // harm.
  for (int32_t i = std::max(r.firstRow, 0); i <= r.lastRow && i < rows_; ++i)
    for (int32_t j = std::max(r.firstCol, 0); j <= r.lastCol && j < cols_; ++j) {
      GridCell& cl = cell(i, j);
      // Read-only cells and cells of other types are passed over silently; the rest of the range
      // is still cleared.
      if (cl.type() != CT_ENTRY || cl.readOnly()) continue;
      setText(cl, u"");
    }
  h().repaint();
}

void GridModel::clearSelected() {
  clearRange(current);
  for (const auto& r : extra) clearRange(r);
  changed();
}

// Covers the current range only, not the extra ones. Columns are separated by tabs and each row
// ends with CR LF, the last one too.
std::u16string GridModel::selectionText() const {
  std::u16string out;
  CellRange r = normalized(current);
  for (int32_t i = std::max(r.firstRow, 0); i <= r.lastRow && i < rows_; ++i) {
    for (int32_t j = std::max(r.firstCol, 0); j <= r.lastCol && j < cols_; ++j) {
      if (j > r.firstCol) out += u'\t';
      // A cell being edited contributes the editor's text, so a copy matches the screen before the
      // edit is committed.
      out += editing && editorCell == i * cols_ + j ? editorText : cellText(cell(i, j));
    }
    out += u"\r\n";
  }
  return out;
}

}  // namespace kalo::grid
