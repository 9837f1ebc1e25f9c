// Changing the grid's extent (delete, insert, append, resize) and the kind of one cell. New
// arrays are built whole before the old ones go, so a failed allocation leaves the grid as it
// was; counts from outside are checked in 64 bits against the largest cell count.
#include <algorithm>
#include <climits>
#include <new>

#include "kalo/gridkit.h"

namespace kalo::grid {

namespace {
// Rebuilds the cell, size and heading arrays when lines are added or removed, and turns a single
// cell between text and number. Cells lie row by row, cell (r, c) at r * cols_ + c, so a new
// column count moves cells even where the rows stay. Growing in resize goes through append and
// grow, while shrinking packs the arrays in place. Once the arrays and counts agree, offsets are
// rebuilt before the scroll state, and repaint and changed come last. The int results are 0 for
// done and 1 for refused or failed.
constexpr int64_t kMaxCells = INT32_MAX;
}  // namespace

// Target 1 asks for text and 5 for a number; other targets are refused. A cell already of the
// wanted kind returns 0 early, so it is neither repainted nor reported as changed.
int GridModel::convertCell(int to, int32_t row, int32_t col) {
  if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return 1;
  GridCell& cl = cell(row, col);
  if (to == 1) {
    if (cl.kind() == CK_TEXT) return 0;
    if (!cl.isNumber()) return 1;
    // The shown text is taken while the cell still holds its number; value and kind are then
    // cleared so that setText starts from an empty cell.
    std::u16string t = cellText(cl);
    cl.v = {};
    cl.setKind(CK_NONE);
    setText(cl, t);
    // A number shown as one character takes rankForChar(), a longer one rank 1.
    cl.rank = uint8_t(t.size() == 1 ? rankForChar() : 1);
    cl.setFg(3), cl.setJustify(1);
  } else if (to == 5) {
    if (cl.isNumber()) return 0;
    if (cl.kind() != CK_TEXT) return 1;
    if (!cl.v.text || !cl.v.text[0]) {
      releaseText(cl);
      cl.v = {};
      cl.setKind(CK_INT);
    } else {
      ParsedNumber p = parseCellNumber(cl.v.text);
      // This refusal comes before the cell is written, so a text that does not parse as a number
      // stays as it was.
      if (p.kind < 2) return 1;
      storeParsed(cl, p);
    }
    cl.rank = uint8_t(rankForNumber());
    cl.setFg(4), cl.setJustify(3);
  } else {
    return 1;
  }
  updateScroll();
  h().repaint();
  changed();
  return 0;
}

// Marks the lines of the axis that the selection covers; the focus line when it covers none.
int GridModel::deleteLines(bool columns) {
  if (!spans_.empty()) {
    h().insertOrDeleteRefused("Columns and Rows can not be deleted if cells have been resized.");
    return 1;
  }
  dropEdit();
  int32_t n = columns ? cols_ : rows_;
  std::vector<char> gone(size_t(n), 0);
  auto mark = [&](const CellRange& r0) {
    CellRange r = normalized(r0);
    // A one-cell selection marks nothing here; the focus line stands in for it further down.
    if (r.firstRow == r.lastRow && r.firstCol == r.lastCol) return;
    // Whole-row ranges cross all columns, so deleting columns under one marks the full axis, and
    // whole-column ranges do the same for rows. Other ranges use their own ends: columns 2 to 4
    // mark 2, 3 and 4.
    bool all = columns ? r.kind == RK_ROWS : r.kind == RK_COLUMNS;
    int32_t lo = all ? 0 : columns ? r.firstCol : r.firstRow, hi = all ? n - 1 : columns ? r.lastCol : r.lastRow;
    for (int32_t i = std::max(lo, 0); i <= hi && i < n; ++i) gone[size_t(i)] = 1;
  };
  mark(current);
  for (const auto& r : extra) mark(r);
  if (std::find(gone.begin(), gone.end(), 1) == gone.end()) {
    int32_t f = columns ? focusCol : focusRow;
    if (f >= 0 && f < n) gone[size_t(f)] = 1;
  }
  int32_t keptRow = focusRow, keptCol = focusCol;
  try {
    // Copied cells carry their text pointers along, so kept texts pass to the new array and must
    // not be released; only the removed cells' texts are.
    std::vector<GridCell> cells;
    std::vector<int32_t> sizes;
    std::vector<GridCell> heads;
    std::vector<GridCell>& oldHeads = columns ? colHead_ : rowHead_;
    std::vector<int32_t>& oldSizes = columns ? colW_ : rowH_;
    int32_t kept = int32_t(std::count(gone.begin(), gone.end(), 0));
    cells.reserve(size_t(std::max<int64_t>(int64_t(kept) * (columns ? rows_ : cols_), 1)));
    for (int32_t r = 0; r < rows_; ++r)
      for (int32_t c = 0; c < cols_; ++c)
        if (!gone[size_t(columns ? c : r)]) cells.push_back(cell(r, c));
    for (int32_t i = 0; i < n; ++i)
      if (!gone[size_t(i)]) {
        sizes.push_back(oldSizes[size_t(i)]);
        if (!oldHeads.empty()) heads.push_back(oldHeads[size_t(i)]);
      }
    // Built: now the removed cells' texts go and the new arrays take over.
    for (int32_t r = 0; r < rows_; ++r)
      for (int32_t c = 0; c < cols_; ++c)
        if (gone[size_t(columns ? c : r)]) releaseText(cell(r, c));
    for (int32_t i = 0; i < int32_t(oldHeads.size()); ++i)
      if (gone[size_t(i)]) releaseText(oldHeads[size_t(i)]);
    // With no line left, the cell and size arrays still keep one entry while the count itself is
    // 0.
    if (cells.empty()) cells.push_back(gridDataCell());
    if (sizes.empty()) sizes.push_back(0);
    cells_.swap(cells);
    oldSizes.swap(sizes);
    if (!oldHeads.empty()) oldHeads.swap(heads);
    (columns ? cols_ : rows_) = kept;
    (columns ? colX_ : rowY_).assign(oldSizes.size(), 0);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  rebuildOffsets();
  // moveFocus takes distances, so the focus goes to 0 first and the old position then serves as
  // the distance. With five columns, focus on 4 and one column deleted, min(4, 3) gives column 3.
  focusRow = focusCol = 0;
  firstRow = firstCol = 0;
  updateScroll();
  moveFocus(std::min(keptCol, std::max(cols_ - 1, 0)), std::min(keptRow, std::max(rows_ - 1, 0)));
  clearSelection();
  current = {focusRow, focusCol, focusRow, focusCol, RK_CELLS};
  h().repaint();
  changed();
  return 0;
}

int GridModel::insertLines(bool columns, bool before, int64_t n) {
  if (!spans_.empty()) {
    h().insertOrDeleteRefused("Columns and Rows can not be inserted if cells have been resized.");
    return 1;
  }
  int32_t count = columns ? cols_ : rows_, other = columns ? rows_ : cols_;
  if (n < 1 || count + n > INT32_MAX || (count + n) * other > kMaxCells) return 1;
  dropEdit();
  clearSelection();
  int32_t f = columns ? focusCol : focusRow;
  int32_t at = count == 0 ? 0 : before ? f : f + 1;
  int32_t nc = columns ? int32_t(cols_ + n) : cols_, nr = columns ? rows_ : int32_t(rows_ + n);
  try {
    std::vector<GridCell> cells(size_t(std::max<int64_t>(int64_t(nr) * nc, 1)), gridDataCell());
    for (int32_t r = 0; r < rows_; ++r)
      for (int32_t c = 0; c < cols_; ++c) {
        int32_t tr = !columns && r >= at ? int32_t(r + n) : r, tc = columns && c >= at ? int32_t(c + n) : c;
        cells[size_t(tr) * size_t(nc) + size_t(tc)] = cell(r, c);
      }
    std::vector<int32_t>& sizes = columns ? colW_ : rowH_;
    std::vector<int32_t> ns(size_t(count + n));
    for (int32_t i = 0; i < count + n; ++i)
      ns[size_t(i)] = i < at ? sizes[size_t(i)] : i < at + n ? 0 : sizes[size_t(i - n)];
    std::vector<GridCell>& heads = columns ? colHead_ : rowHead_;
    std::vector<GridCell> nh;
    if (!heads.empty()) {
      nh.assign(size_t(count + n), gridHeadingCell());
      for (int32_t i = 0; i < count; ++i) nh[size_t(i < at ? i : i + n)] = heads[size_t(i)];
    }
    for (int32_t i = at; i < at + n; ++i) {
      // A new column is just wide enough for its index: two digits at digitWidth 7, with edge 2
      // and nWidth 7, give 14 + 18 = 32. A new row takes the column heading's height.
      int w = columns ? int(formatInteger(i).size()) * metrics.digitWidth + 2 * (metrics.edge + metrics.nWidth)
                      : colHeadHeight;
      ns[size_t(i)] = w;
    }
    cells_.swap(cells);
    sizes.swap(ns);
    if (!heads.empty()) {
      heads.swap(nh);
      // Every heading on the axis shows its new index.
      for (int32_t i = 0; i < count + n; ++i) setText(heads[size_t(i)], formatInteger(i));
    }
    (columns ? colX_ : rowY_).assign((columns ? colW_ : rowH_).size(), 0);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  rows_ = nr, cols_ = nc;
  rebuildOffsets();
  updateScroll();
  h().repaint();
  changed();
  return 0;
}

// Neither count may be below the present one, because the old heading arrays are copied whole. The
// caller checks the limits beforehand and refreshes the scroll state afterwards.
bool GridModel::grow(int64_t newRows, int64_t newCols) {
  try {
    std::vector<GridCell> cells(size_t(std::max<int64_t>(newRows * newCols, 1)), gridDataCell());
    for (int32_t r = 0; r < rows_ && r < newRows; ++r)
      for (int32_t c = 0; c < cols_ && c < newCols; ++c) cells[size_t(r) * size_t(newCols) + size_t(c)] = cell(r, c);
    std::vector<int32_t> cw(size_t(std::max<int64_t>(newCols, 1)), newColWidth),
        rh(size_t(std::max<int64_t>(newRows, 1)), colHeadHeight);
    std::copy(colW_.begin(), colW_.begin() + std::min<int64_t>(cols_, newCols), cw.begin());
    std::copy(rowH_.begin(), rowH_.begin() + std::min<int64_t>(rows_, newRows), rh.begin());
    std::vector<GridCell> ch, rhd;
    if (!colHead_.empty()) {
      ch.assign(size_t(newCols), gridHeadingCell());
      std::copy(colHead_.begin(), colHead_.end(), ch.begin());
    }
    if (!rowHead_.empty()) {
      rhd.assign(size_t(newRows), gridHeadingCell());
      std::copy(rowHead_.begin(), rowHead_.end(), rhd.begin());
    }
    std::vector<int64_t> cx(cw.size()), ry(rh.size());
    cells_.swap(cells);
    colW_.swap(cw), rowH_.swap(rh), colX_.swap(cx), rowY_.swap(ry);
    // Only headings past the old count get their index as text; the old ones keep theirs.
    if (!colHead_.empty())
      for (int64_t c = cols_; c < newCols; ++c) setText(ch[size_t(c)], formatInteger(c));
    if (!rowHead_.empty())
      for (int64_t r = rows_; r < newRows; ++r) setText(rhd[size_t(r)], formatInteger(r));
    if (!colHead_.empty()) colHead_.swap(ch);
    if (!rowHead_.empty()) rowHead_.swap(rhd);
  } catch (const std::bad_alloc&) {
    return false;
  }
  rows_ = int32_t(newRows), cols_ = int32_t(newCols);
  rebuildOffsets();
  return true;
}

int GridModel::append(int64_t addRows, int64_t addCols) {
  if (addRows == 0 && addCols == 0) return 0;
  int64_t nr = rows_ + addRows, nc = cols_ + addCols;
  // Both counts are bounded first, so their product fits in 64 bits.
  if (addRows < 0 || addCols < 0 || nr > INT32_MAX || nc > INT32_MAX || nr * nc > kMaxCells) return 1;
  dropEdit();
  clearSelection();
  if (!grow(nr, nc)) return 1;
  if (style & GS_ROWHEADINGS) {
    // Widens the row headings for the longest new index and never narrows them.
    int w = 2 * (metrics.edge + metrics.nWidth) + int(formatInteger(nr).size()) * metrics.digitWidth;
    rowHeadWidth = std::max(rowHeadWidth, w);
  }
  updateScroll();
  h().repaint();
  changed();
  return 0;
}

int GridModel::resize(int64_t r, int64_t c) {
  if (r < 1 || c < 1 || r > INT32_MAX || c > INT32_MAX || r * c > kMaxCells) return 1;
  if (r == rows_ && c == cols_) return 0;
  // One axis may grow while the other shrinks: 10 x 10 to 20 x 5 is first appended to 20 x 10 and
  // then cut to 5 columns below.
  if (r >= rows_ || c >= cols_) {
    if (append(std::max<int64_t>(r - rows_, 0), std::max<int64_t>(c - cols_, 0))) return 1;
    if (r >= rows_ && c >= cols_) return 0;
  }
  dropEdit();
  clearSelection();
  int32_t keepRow = int32_t(std::min<int64_t>(focusRow, r - 1)), keepCol = int32_t(std::min<int64_t>(focusCol, c - 1));
  // Texts of dropped cells must go before the packing overwrites the cells that point to them.
  for (int32_t i = 0; i < rows_; ++i)
    for (int32_t j = 0; j < cols_; ++j)
      if (i >= r || j >= c) releaseText(cell(i, j));
  for (size_t j = size_t(c); j < colHead_.size(); ++j) releaseText(colHead_[j]);
  for (size_t i = size_t(r); i < rowHead_.size(); ++i) releaseText(rowHead_[i]);
  if (!colHead_.empty()) colHead_.resize(size_t(c));
  if (!rowHead_.empty()) rowHead_.resize(size_t(r));
  // Kept cells packed row by row to the new column count.
  for (int32_t i = 0; i < r; ++i)
    for (int32_t j = 0; j < c; ++j)
      cells_[size_t(i) * size_t(c) + size_t(j)] = cells_[size_t(i) * size_t(cols_) + size_t(j)];
  // The packing above can work in place from front to back because no target lies beyond its
  // source: going from 3 columns to 2, cell (1, 0) moves from index 3 to 2.
  cells_.resize(size_t(r * c));
  colW_.resize(size_t(c)), colX_.resize(size_t(c)), rowH_.resize(size_t(r)), rowY_.resize(size_t(r));
  rows_ = int32_t(r), cols_ = int32_t(c);
  // Spans that no longer fit inside the extent are dropped rather than left pointing outside it.
  std::erase_if(spans_, [&](const CellRange& s) { return s.lastRow >= rows_ || s.lastCol >= cols_; });
  rebuildOffsets();
  firstRow = std::min(firstRow, rows_ - 1), firstCol = std::min(firstCol, cols_ - 1);
  focusRow = keepRow, focusCol = keepCol;
  current = {focusRow, focusCol, focusRow, focusCol, RK_CELLS};
  // The first call works out the limits for the new extent, the next line clamps to them, and the
  // second call follows the clamped position.
  updateScroll();
  firstRow = std::min(firstRow, maxFirstRow), firstCol = std::min(firstCol, maxFirstCol);
  updateScroll();
  h().repaint();
  changed();
  return 0;
}

}  // namespace kalo::grid
