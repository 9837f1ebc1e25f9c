// Sizes of the grid model set from outside: column widths and row heights as arrays, the focus
// cell set by position, and fitting rows and columns to the font and to what the cells show.
#include <algorithm>

#include "kalo/gridkit.h"

namespace kalo::grid {

// Takes sizes and the focus position from callers, or works sizes out from the texts through a
// width function, and stores them in the model. The size arrays must hold one entry for each line,
// and negative sizes become 0. Offsets are rebuilt before the scroll state and the repaint.
void GridModel::setColSizes(const int32_t* w) {
  for (int32_t c = 0; c < cols_; ++c) colW_[size_t(c)] = std::max(w[c], 0);
  rebuildOffsets();
  updateScroll();
  h().repaint();
}

void GridModel::setRowSizes(const int32_t* hgt) {
  for (int32_t r = 0; r < rows_; ++r) rowH_[size_t(r)] = std::max(hgt[r], 0);
  rebuildOffsets();
  updateScroll();
  h().repaint();
}

// Refuses cells outside the extent and plain cells. The distances are taken after endEdit, from
// the focus as it then stands.
int GridModel::setFocusCell(int64_t row, int64_t col) {
  if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return 1;
  if (cell(int32_t(row), int32_t(col)).type() == CT_PLAIN) return 1;
  endEdit(true);
  moveFocus(int32_t(col - focusCol), int32_t(row - focusRow));
  scrollIntoFocus();
  return 0;
}

void GridModel::sizeToFont(const std::function<int(std::u16string_view)>& width) {
  int rowH = metrics.fontHeight + 2 * metrics.edge + 7, pad = 2 * (metrics.edge + metrics.nWidth);
  // Stops at rows_, since the array keeps one entry even without rows.
  std::fill(rowH_.begin(), rowH_.begin() + rows_, rowH);
  if (style & GS_ROWHEADINGS) {
    int widest = 0;
    for (const auto& hd : rowHead_) widest = std::max(widest, width(cellText(hd)));
    rowHeadWidth = widest + pad;
  }
  if (style & GS_COLHEADINGS) colHeadHeight = rowH;
  for (int32_t c = 0; c < cols_; ++c) {
    int widest = 0;
    // Integers are measured by their extremes alone: -5, 7 and 1200 need only -5 and 1200
    // measured.
    int32_t lo = 0, hi = 0;
    for (int32_t r = 0; r < rows_; ++r) {
      const GridCell& cl = cell(r, c);
      if (editing && editorCell == r * cols_ + c) {
        widest = std::max(widest, width(editorText));
      } else if (cl.kind() == CK_TEXT) {
        bool spanFirst = false;
        for (const auto& s : spans_) spanFirst |= s.firstRow == r && s.firstCol == c;
        // A 40-character text counts with its first 32 characters, or 8 when it wraps or starts a
        // span.
        size_t take = spanFirst || cl.wrap() ? 8 : 32;
        std::u16string t = cellText(cl);
        widest = std::max(widest, width(std::u16string_view(t).substr(0, take)));
      } else if (cl.kind() == CK_INT) {
        lo = std::min(lo, cl.v.i), hi = std::max(hi, cl.v.i);
      } else if (cl.isNumber()) {
        widest = std::max(widest, width(cellText(cl)));
      }
    }
    widest = std::max({widest, width(formatInteger(lo)), width(formatInteger(hi))});
    if ((style & GS_COLHEADINGS) && size_t(c) < colHead_.size())
      widest = std::max(widest, width(cellText(colHead_[size_t(c)])));
    colW_[size_t(c)] = widest + pad;
  }
  rebuildOffsets();
  updateScroll();
  h().repaint();
}

}  // namespace kalo::grid
