// The grid's data model: extent, cells, headings, geometry, spans, selection and scrolling, and
// the block functions of the exported interface. Every block is checked in 64 bits before any
// cell changes; a cell's text is owned by exactly one cell and released when its value changes.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "kalo/gridkit.h"
#include "kalo/panekit.h"

namespace kalo::grid {

namespace {
// Largest cell count: a cell index is a signed 32-bit number.
constexpr int64_t kMaxCells = INT32_MAX;

// Allocates with new[] to match the delete[] in releaseText. Empty text still gets a one-character
// buffer, so a null result means the allocation failed and nothing else.
char16_t* copyText(std::u16string_view t) {
  auto* p = new (std::nothrow) char16_t[t.size() + 1];
  if (!p) return nullptr;
  std::copy(t.begin(), t.end(), p);
  p[t.size()] = 0;
  return p;
}
}  // namespace

int GridModel::defCharRank() { return SettingsBlock ? int(SettingsBlock->DefCharRank) : 1; }
int GridModel::defNumbRank() { return SettingsBlock ? int(SettingsBlock->DefNumbRank) : 0; }

GridModel::~GridModel() {
  // Headings are stored as GridCells too, so their text is released by the same routine as the
  // data cells.
  for (auto* v : {&cells_, &colHead_, &rowHead_})
    for (auto& cl : *v) releaseText(cl);
}

bool GridModel::create(int64_t rows, int64_t cols, uint32_t st, const GridMetrics& m) {
  // Both factors are limited before they are multiplied, so the product fits in 64 bits. 65536
  // rows by 32768 columns give 2147483648 cells, one over the limit, and are refused.
  if (rows < 0 || cols < 0 || rows > INT32_MAX || cols > INT32_MAX || rows * cols > kMaxCells) return false;
  try {
    // An empty grid still gets one element in each of these arrays, so the extent must be read
    // from rows_ and cols_, not from the array sizes.
    cells_.assign(size_t(std::max<int64_t>(rows * cols, 1)), gridDataCell());
    colW_.assign(size_t(std::max<int64_t>(cols, 1)), 0);
    colX_.assign(colW_.size(), 0);
    rowH_.assign(size_t(std::max<int64_t>(rows, 1)), 0);
    rowY_.assign(rowH_.size(), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Set after the last allocation, so a failed create leaves the previous extent in place.
  rows_ = int32_t(rows), cols_ = int32_t(cols);
  metrics = m;
  style = st;
  // With fontHeight 16, focusH 1 and edge 1 this is 16 + 2 + 2 + 4 = 24. The data rows start at
  // the same height.
  colHeadHeight = m.fontHeight + 2 * m.focusH + 2 * m.edge + 4;
  newColWidth = 10 * m.aveCharWidth + 2 * m.edge + 2 * m.focusW + 4;
  std::fill(rowH_.begin(), rowH_.end(), colHeadHeight);
  std::fill(colW_.begin(), colW_.end(), newColWidth);
  rebuildOffsets();
  // Indices 0 to 18 match the range that setColour accepts; a change in the table size must be
  // made in both places.
  static constexpr uint32_t kColours[19] = {0,        0,        0,        0,        0xFF0000, 0x008080, 0xFFFF00,
                                            0x800000, 0x808000, 0x808080, 0x008000, 0x800080, 0x000080, 0x00FF00,
                                            0xC0C0C0, 0xFF00FF, 0x0000FF, 0xFFFFFF, 0x00FFFF};
  std::copy(std::begin(kColours), std::end(kColours), bgTable);
  std::copy(std::begin(kColours), std::end(kColours), fgTable);
  setPrecision(10);
  // Comes last because the headings depend on the extent, the metrics and the style set above.
  createDefaultHeadings();
  return true;
}

// Keeps running sums, so widths 10, 20, 30 give left edges 0, 10, 30. It must run after a change
// to colW_ or rowH_, or cellRect works from stale positions. The sums are 64-bit because many wide
// columns can pass the 32-bit range.
void GridModel::rebuildOffsets() {
  int64_t x = 0;
  for (int32_t c = 0; c < cols_; ++c) colX_[size_t(c)] = x, x += colW_[size_t(c)];
  int64_t y = 0;
  for (int32_t r = 0; r < rows_; ++r) rowY_[size_t(r)] = y, y += rowH_[size_t(r)];
}

void GridModel::createDefaultHeadings() {
  // Default labels are made while the heading array is still empty, so a later setStyle keeps
  // labels the caller has set. Clearing the style bit does not discard them either.
  if ((style & GS_COLHEADINGS) && colHead_.empty()) {
    colHead_.assign(size_t(cols_), gridHeadingCell());
    for (int32_t c = 0; c < cols_; ++c) setText(colHead_[size_t(c)], formatInteger(c));
  }
  if (style & GS_ROWHEADINGS) {
    std::u16string last = rows_ ? formatInteger(rows_ - 1) : u"0";
    // Sized for the last row number, the longest default label. For 120 rows that is "119": with
    // edge 1, nWidth 8 and digitWidth 7 the width is 2 * 9 + 3 * 7 = 39.
    rowHeadWidth = 2 * (metrics.edge + metrics.nWidth) + int(last.size()) * metrics.digitWidth;
    if (rowHead_.empty()) {
      rowHead_.assign(size_t(rows_), gridHeadingCell());
      for (int32_t r = 0; r < rows_; ++r) setText(rowHead_[size_t(r)], formatInteger(r));
    }
  }
  updateScroll();
  h().repaint();
}

void GridModel::setStyle(uint32_t s) {
  style = s;
  createDefaultHeadings();
}

void GridModel::setPrecision(int64_t p) {
  // Outside 0..17 "%.*G" has nothing more to give; held there so formatting stays bounded.
  precision = int(std::clamp<int64_t>(p, 0, 17));
  // Precision 10 gives 9, precision 17 gives 16, and both 0 and 1 give 0.
  sigDigits = std::clamp(precision - 1, 0, 16);
}

void GridModel::setModified(bool on) {
  // Taken before the flag is stored, so modifiedFirst fires on the change from unmodified to
  // modified, while GN_CHANGED follows each call with on set.
  bool first = on && !modified;
  modified = on;
  if (first) h().modifiedFirst();
  if (on) h().notify(GN_CHANGED);
}

void GridModel::changed() { setModified(true); }

void GridModel::applyColours(uint32_t bg0, uint32_t fg3, uint32_t fg4) {
  bgTable[0] = bg0, fgTable[3] = fg3, fgTable[4] = fg4;
  // Overwrites colours set on individual cells: text cells go to foreground entry 3, while numbers
  // and empty cells go to entry 4.
  for (auto& cl : cells_) cl.setBg(0), cl.setFg(cl.kind() == CK_TEXT ? 3 : 4);
  h().repaint();
}

// ---- Values ----------------------------------------------------------------------------------------

void GridModel::releaseText(GridCell& cl) {
  // A cell of type CT_WINDOW holds a window handle in its value, not heap text, so it must not
  // reach delete[].
  if (cl.kind() == CK_TEXT && cl.type() != CT_WINDOW) delete[] cl.v.text;
  // The kind stays CK_TEXT with a null pointer, so a second release is harmless and cellText reads
  // the cell as empty.
  if (cl.kind() == CK_TEXT) cl.v.text = nullptr;
}

// The old text is freed before the new is copied, so t must not view this cell's own text. If the
// copy fails, the cell is left as CK_TEXT with a null pointer, which setStrings looks for.
void GridModel::setText(GridCell& cl, std::u16string_view t) {
  releaseText(cl);
  cl.v = {};
  cl.v.text = copyText(t);
  cl.setKind(CK_TEXT);
}

// Numbers are formatted at the grid's current precision, so the text can hold fewer digits than
// the value: at precision 10, one third reads 0.3333333333. A cell without a value gives empty
// text.
std::u16string GridModel::cellText(const GridCell& cl) const {
  switch (cl.kind()) {
    case CK_TEXT: return cl.v.text ? std::u16string(cl.v.text) : std::u16string();
    case CK_INT: return formatInteger(cl.v.i);
    case CK_REAL: return formatReal(cl.v.r, precision);
    case CK_CMPX: return formatComplex(cl.v.c[0], cl.v.c[1], precision);
    default: return {};
  }
}

bool GridModel::badBlock(int64_t r, int64_t c, int64_t nr, int64_t nc) const {
  // The sums are 64-bit, so int arguments near the limit cannot wrap round and pass. With 10 rows,
  // r 8 and nr 2 pass, while nr 3 is refused. An empty grid refuses every block, because nr and nc
  // must be at least 1.
  return r < 0 || c < 0 || nr < 1 || nc < 1 || r + nr > rows_ || c + nc > cols_;
}

namespace {
template <class F>
void eachCell(int r, int c, int nr, int nc, F f) {
  // The running index k goes row by row through the block: in a 2 by 3 block, k 4 is the second
  // row, second column. Nothing is checked here, so callers run badBlock first.
  size_t k = 0;
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < nc; ++j) f(r + i, c + j, k++);
}
bool inRange(const int32_t* v, size_t n, int lo, int hi) {
  for (size_t i = 0; i < n; ++i)
    if (v[i] < lo || v[i] > hi) return false;
  return true;
}
}  // namespace

// With one set, s points to a single string used for the whole block; otherwise it holds nr * nc
// strings, row by row. A failed allocation also returns 1, but by then the other cells have been
// written.
int GridModel::setStrings(int r, int c, int nr, int nc, const std::u16string* s, bool one) {
  if (badBlock(r, c, nr, nc) || !s) return 1;
  size_t n = one ? 1 : size_t(nr) * size_t(nc);
  // The lengths are all checked before the first write, so one overlong string leaves the whole
  // block as it was.
  for (size_t i = 0; i < n; ++i)
    if (s[i].size() > size_t(kMaxCellText)) return 1;
  int rc = 0;
  eachCell(r, c, nr, nc, [&](int i, int j, size_t k) {
    const std::u16string& t = s[one ? 0 : k];
    // While a cell is being edited its current text lives in the editor, so the new text goes
    // there and the stored value is not touched. The index cannot overflow, since create limits
    // the cell count to 32 bits.
    if (editing && editorCell == i * cols_ + j) {
      editorText = t;
      h().editorSetText(t);
      return;
    }
    GridCell& cl = cell(i, j);
    if (cl.type() == CT_WINDOW) return;  // its value is its window
    setText(cl, t);
    if (!cl.v.text) rc = 1;
    cl.rank = 1;
  });
  h().repaint();
  return rc;
}

int GridModel::getStrings(int r, int c, int nr, int nc, std::vector<std::u16string>& out) {
  if (badBlock(r, c, nr, nc)) return 1;
  out.clear();
  eachCell(r, c, nr, nc, [&](int i, int j, size_t) {
    // Reads the cell under edit from editorText, the counterpart of setStrings, so a caller gets
    // back what it has just set.
    out.push_back(editing && editorCell == i * cols_ + j ? editorText : cellText(cell(i, j)));
  });
  return 0;
}

int GridModel::setChar(int r, int c, int nr, int nc, char16_t ch) {
  if (badBlock(r, c, nr, nc)) return 1;
  eachCell(r, c, nr, nc, [&](int i, int j, size_t) {
    GridCell& cl = cell(i, j);
    if (cl.type() == CT_WINDOW) return;
    setText(cl, std::u16string_view(&ch, 1));
    // Rank 0 marks a single character as a scalar, where setStrings gives even a one-character
    // string rank 1.
    cl.rank = 0;
  });
  h().repaint();
  return 0;
}

namespace {
// Shared by the three number setters. The store callback writes value k and its kind into the cell
// it is given, and this routine handles the block check, the editor, window cells, release and
// rank.
template <class Store>
int setNumbers(GridModel& g, int r, int c, int nr, int nc, int rank, Store store) {
  if (g.badBlock(r, c, nr, nc)) return 1;
  eachCell(r, c, nr, nc, [&](int i, int j, size_t k) {
    if (g.editing && g.editorCell == i * g.cols() + j) {
      // The editor needs text, so the number is put in a temporary cell and formatted by cellText,
      // the same way a stored number is shown.
      GridCell scratch = gridDataCell();
      store(scratch, k);
      g.editorText = g.cellText(scratch);
      g.h().editorSetText(g.editorText);
      return;
    }
    GridCell& cl = g.cell(i, j);
    if (cl.type() == CT_WINDOW) return;
    // Must come before store, which changes the kind: after that releaseText would no longer
    // recognise the old text and it would leak.
    GridModel::releaseText(cl);
    cl.v = {};
    store(cl, k);
    cl.rank = uint8_t(rank);
  });
  g.h().repaint();
  return 0;
}
}  // namespace

int GridModel::setIntegers(int r, int c, int nr, int nc, const int32_t* v, int rank) {
  if (!v) return 1;
  return setNumbers(*this, r, c, nr, nc, rank, [&](GridCell& cl, size_t k) { cl.v.i = v[k], cl.setKind(CK_INT); });
}
int GridModel::setReals(int r, int c, int nr, int nc, const double* v, int rank) {
  if (!v) return 1;
  return setNumbers(*this, r, c, nr, nc, rank, [&](GridCell& cl, size_t k) { cl.v.r = v[k], cl.setKind(CK_REAL); });
}
int GridModel::setComplex(int r, int c, int nr, int nc, const double* v, int rank) {
  if (!v) return 1;
  // Values come as pairs of real and imaginary parts, so v holds 2 * nr * nc doubles; cell 3 reads
  // v[6] and v[7].
  return setNumbers(*this, r, c, nr, nc, rank, [&](GridCell& cl, size_t k) {
    cl.v.c[0] = v[2 * k], cl.v.c[1] = v[2 * k + 1], cl.setKind(CK_CMPX);
  });
}

// ---- Attributes --------------------------------------------------------------------------------------

namespace {
template <class Apply>
int setAttr(GridModel& g, int r, int c, int nr, int nc, const int32_t* v, bool one, int lo, int hi, Apply apply) {
  if (g.badBlock(r, c, nr, nc) || !v) return 1;
  // The values are all tested before the first cell is changed, so one out of range leaves the
  // block untouched. badBlock has to run first, because it guarantees that nr and nc are positive.
  if (!inRange(v, one ? 1 : size_t(nr) * size_t(nc), lo, hi)) return 1;
  eachCell(r, c, nr, nc, [&](int i, int j, size_t k) { apply(g.cell(i, j), v[one ? 0 : k]); });
  g.h().repaint();
  return 0;
}
template <class Read>
int getAttr(GridModel& g, int r, int c, int nr, int nc, std::vector<int32_t>& out, Read read) {
  if (g.badBlock(r, c, nr, nc)) return 1;
  // Cleared after the block check, so a refused call leaves the caller's earlier contents in out.
  out.clear();
  eachCell(r, c, nr, nc, [&](int i, int j, size_t) { out.push_back(read(g.cell(i, j))); });
  return 0;
}
}  // namespace

int GridModel::setColour(int r, int c, int nr, int nc, const int32_t* v, bool one, bool fg) {
  return setAttr(*this, r, c, nr, nc, v, one, 0, 18, [&](GridCell& cl, int x) { fg ? cl.setFg(x) : cl.setBg(x); });
}
int GridModel::getColour(int r, int c, int nr, int nc, std::vector<int32_t>& out, bool fg) {
  return getAttr(*this, r, c, nr, nc, out, [&](const GridCell& cl) { return fg ? cl.fg() : cl.bg(); });
}
int GridModel::setType(int r, int c, int nr, int nc, const int32_t* v, bool one) {
  return setAttr(*this, r, c, nr, nc, v, one, 0, 2, [&](GridCell& cl, int x) {
    // A window cell owns its window, so the window is destroyed even when the new type is
    // CT_WINDOW again. The kind becomes CK_NONE so that the old handle is not taken for a value.
    if (cl.type() == CT_WINDOW) {
      if (cl.v.window) DestroyWindow(HWND(cl.v.window));
      cl.v = {};
      cl.setKind(CK_NONE);
    }
    cl.setType(x);
    // Changing the type resets justification and both colours, so a caller that wants its own must
    // set them after the type.
    if (x == CT_ENTRY) cl.setJustify(1), cl.setFg(0), cl.setBg(0);
    else cl.setJustify(2), cl.setFg(1), cl.setBg(1);
  });
}
int GridModel::getType(int r, int c, int nr, int nc, std::vector<int32_t>& out) {
  return getAttr(*this, r, c, nr, nc, out, [](const GridCell& cl) { return cl.type(); });
}
int GridModel::setJustify(int r, int c, int nr, int nc, const int32_t* v, bool one) {
  return setAttr(*this, r, c, nr, nc, v, one, 1, 3, [](GridCell& cl, int x) { cl.setJustify(x); });
}
int GridModel::getJustify(int r, int c, int nr, int nc, std::vector<int32_t>& out) {
  return getAttr(*this, r, c, nr, nc, out, [](const GridCell& cl) { return cl.justify(); });
}
int GridModel::setEdges(int r, int c, int nr, int nc, const int32_t* v, bool one) {
  return setAttr(*this, r, c, nr, nc, v, one, 0, 15, [](GridCell& cl, int x) { cl.setEdges(x); });
}
int GridModel::getEdges(int r, int c, int nr, int nc, std::vector<int32_t>& out) {
  return getAttr(*this, r, c, nr, nc, out, [](const GridCell& cl) { return cl.edges(); });
}

namespace {
// An unknown state gives -1, which setState and getState must refuse before it is used as a shift
// count.
int stateBit(int which) { return which == CS_READONLY ? 3 : which == CS_PUSHED ? 4 : which == CS_WRAP ? 5 : -1; }
}  // namespace

int GridModel::setState(int r, int c, int nr, int nc, int which, const int32_t* v, bool one) {
  int bit = stateBit(which);
  if (bit < 0 || badBlock(r, c, nr, nc) || !v) return 1;
  eachCell(r, c, nr, nc, [&](int i, int j, size_t k) {
    GridCell& cl = cell(i, j);
    // Just the lowest bit counts, so 2 switches the state off and 3 switches it on. That is why no
    // range check is made.
    bool on = v[one ? 0 : k] & 1;
    cl.setBit(bit, on);
    // Locked text shows grey; unlocking gives the ordinary colour back rather than leaving it grey.
    if (which == CS_READONLY) cl.setFg(on ? 2 : (cl.type() == CT_ENTRY ? 0 : 1));
  });
  h().repaint();
  return 0;
}
int GridModel::getState(int r, int c, int nr, int nc, int which, std::vector<int32_t>& out) {
  int bit = stateBit(which);
  if (bit < 0) return 1;
  return getAttr(*this, r, c, nr, nc, out, [&](const GridCell& cl) { return (cl.state >> bit) & 1; });
}

int GridModel::getFormat(int r, int c, int nr, int nc, std::vector<int32_t>& out) {
  if (badBlock(r, c, nr, nc)) return 1;
  // The same test as in setFormats: while it holds, the focus cell reports -1 here, and setFormats
  // refuses a block that contains that cell.
  bool busy = editing || !extra.empty() || !singleCellSelection();
  out.clear();
  int rc = 0;
  eachCell(r, c, nr, nc, [&](int i, int j, size_t) {
    const GridCell& cl = cell(i, j);
    // One empty cell fails the whole call, and the results gathered so far are dropped at the end.
    if (cl.kind() == CK_NONE) rc = 1;
    out.push_back(busy && i == focusRow && j == focusCol ? -1 : cl.kind() == CK_TEXT ? 0 : 1);
  });
  if (rc) out.clear();
  return rc;
}

int GridModel::setFormats(int r, int c, int nr, int nc, const int32_t* v, bool one) {
  if (badBlock(r, c, nr, nc) || !v || !inRange(v, one ? 1 : size_t(nr) * size_t(nc), 0, 1)) return 1;
  bool busy = editing || !extra.empty() || !singleCellSelection();
  if (busy && focusRow >= r && focusRow < r + nr && focusCol >= c && focusCol < c + nc) return 1;
  int rc = 0;
  // A value of 1 asks convertCell for code 1 and a value of 0 for code 5. The results are
  // combined, so one failing cell makes the call report failure while the remaining cells are
  // still converted.
  eachCell(r, c, nr, nc, [&](int i, int j, size_t k) { rc |= convertCell(v[one ? 0 : k] ? 1 : 5, i, j); });
  return rc;
}

// ---- Spans ------------------------------------------------------------------------------------------

const CellRange* GridModel::spanAt(int32_t row, int32_t col) const {
  // At most one span can match, because setSpan refuses overlaps. The pointer leads into spans_,
  // so it must not be kept across a call to setSpan.
  for (const auto& s : spans_)
    if (contains(s, row, col)) return &s;
  return nullptr;
}

int GridModel::setSpan(int r, int c, int nr, int nc) {
  if (badBlock(r, c, nr, nc)) return 1;
  // A span is identified by its top left cell. Setting it again from that cell resizes it, and a
  // size of 1 by 1 removes it.
  auto at = std::find_if(spans_.begin(), spans_.end(), [&](auto& s) { return s.firstRow == r && s.firstCol == c; });
  if (nr == 1 && nc == 1) {
    if (at != spans_.end()) spans_.erase(at);
    h().repaint();
    return 0;
  }
  CellRange want{r, c, r + nr - 1, c + nc - 1, RK_CELLS};
  // The span being resized is skipped, or it would collide with its own old extent. On a refusal
  // the old span stays as it was.
  for (auto it = spans_.begin(); it != spans_.end(); ++it)
    if (it != at && overlaps(*it, want)) return 1;
  if (at != spans_.end()) *at = want;
  else spans_.push_back(want);
  h().repaint();
  return 0;
}

int GridModel::getSpan(int r, int c, int32_t& nr, int32_t& nc) const {
  // Both outputs are set even when the cell is outside the grid. A cell covered by a span but not
  // at its top left also reports 1 by 1.
  nr = nc = 1;
  if (r < 0 || c < 0 || r >= rows_ || c >= cols_) return 1;
  for (const auto& s : spans_)
    if (s.firstRow == r && s.firstCol == c) nr = s.lastRow - s.firstRow + 1, nc = s.lastCol - s.firstCol + 1;
  return 0;
}

void GridModel::spanResolve(int32_t& row, int32_t& col) const {
  // Moves a covered cell to the top left cell of its span; a cell outside all spans is left
  // unchanged.
  if (const CellRange* s = spanAt(row, col)) row = s->firstRow, col = s->firstCol;
}

// ---- Ranges and selection --------------------------------------------------------------------------

CellRange GridModel::normalized(const CellRange& r) {
  return {std::min(r.firstRow, r.lastRow), std::min(r.firstCol, r.lastCol), std::max(r.firstRow, r.lastRow),
          std::max(r.firstCol, r.lastCol), r.kind};
}

bool GridModel::overlaps(const CellRange& a0, const CellRange& b0) {
  CellRange a = normalized(a0), b = normalized(b0);
  // Both ends are inclusive, so rows 0 to 2 and rows 2 to 4 meet in row 2. The ranges must meet in
  // rows and in columns to overlap.
  return a.firstRow <= b.lastRow && b.firstRow <= a.lastRow && a.firstCol <= b.lastCol && b.firstCol <= a.lastCol;
}

bool GridModel::contains(const CellRange& r0, int32_t row, int32_t col) {
  CellRange r = normalized(r0);
  return row >= r.firstRow && row <= r.lastRow && col >= r.firstCol && col <= r.lastCol;
}

CellRange GridModel::widened(const CellRange& r0) const {
  CellRange r = normalized(r0);
  if (r.kind != RK_CELLS) return r;
  // A span reached by the range pulls the range over it, which may reach further spans.
  for (bool grew = true; grew;) {
    grew = false;
    // A pass can miss a span that comes earlier in the list and is reached only after a later one
    // has widened r, hence another pass. The loop ends because r can only grow and the spans are
    // finite.
    for (const auto& s : spans_)
      if (overlaps(s, r)) {
        CellRange u{std::min(r.firstRow, s.firstRow), std::min(r.firstCol, s.firstCol), std::max(r.lastRow, s.lastRow),
                    std::max(r.lastCol, s.lastCol), r.kind};
        if (!(u == r)) r = u, grew = true;
      }
  }
  return r;
}

bool GridModel::singleCellSelection() const {
  return extra.empty() && current.firstRow == current.lastRow && current.firstCol == current.lastCol;
}

bool GridModel::isSelected(int32_t row, int32_t col, int headingKind) const {
  bool multi = current.firstRow != current.lastRow || current.firstCol != current.lastCol;
  // A current range of one cell does not count as selected here, whereas with headingKind 0 a
  // single cell in extra does.
  if (multi && (headingKind == 0 || current.kind == headingKind) && contains(widened(current), row, col)) return true;
  for (const auto& r : extra) {
    bool single = r.firstRow == r.lastRow && r.firstCol == r.lastCol;
    if (headingKind && single) return false;
    if ((headingKind == 0 || r.kind == headingKind) && contains(r, row, col)) return true;
  }
  return false;
}

void GridModel::clearSelection() {
  extra.clear();
  // Collapses to the first corner instead of emptying the range, so current still names a cell.
  current = {current.firstRow, current.firstCol, current.firstRow, current.firstCol, RK_CELLS};
  h().repaint();
}

void GridModel::selectAll() {
  if (editing) {
    h().beep();
    return;
  }
  extra.clear();
  // On an empty grid this becomes the single position 0, 0 rather than a range ending at -1.
  current = {0, 0, std::max(rows_ - 1, 0), std::max(cols_ - 1, 0), RK_CELLS};
  h().repaint();
}

int GridModel::addRangeToSelection() {
  if (style & GS_MULTIRANGE) extra.push_back(normalized(current));
  else clearSelection();
  return 0;
}

int GridModel::setSelection(int r, int c, int nr, int nc) {
  if (badBlock(r, c, nr, nc)) return 1;
  extra.clear();
  current = {r, c, r + nr - 1, c + nc - 1, RK_CELLS};
  h().repaint();
  return 0;
}

void GridModel::getSelection(int32_t& r, int32_t& c, int32_t& nr, int32_t& nc) const {
  r = current.firstRow, c = current.firstCol;
  nr = current.lastRow - current.firstRow + 1, nc = current.lastCol - current.firstCol + 1;
}

// ---- Headings ---------------------------------------------------------------------------------------

int GridModel::setColHeadings(const std::u16string* s) {
  // The heading array stays empty until the style asks for headings, so the size test refuses
  // labels for a heading that was not created. s must hold cols_ strings.
  if (!s || colHead_.size() != size_t(cols_)) return 1;
  for (int32_t c = 0; c < cols_; ++c) setText(colHead_[size_t(c)], s[c]);
  h().repaint();
  return 0;
}

int GridModel::setRowHeadings(const std::u16string* s) {
  if (!s || rowHead_.size() != size_t(rows_)) return 1;
  size_t longest = 0;
  for (int32_t r = 0; r < rows_; ++r) setText(rowHead_[size_t(r)], s[r]), longest = std::max(longest, s[r].size());
  int64_t want = int64_t(longest) * metrics.aveCharWidth + 2 * (metrics.edge + metrics.focusW) + 4;
  // The width grows to fit but does not shrink for shorter labels. Twelve characters at
  // aveCharWidth 7, with edge and focusW 1, want 84 + 4 + 4 = 92; the request is capped at 32767.
  rowHeadWidth = int(std::max<int64_t>(rowHeadWidth, std::min<int64_t>(want, 32767)));
  updateScroll();
  h().repaint();
  return 0;
}

// ---- Geometry and scrolling -----------------------------------------------------------------------

RECT GridModel::cellRect(int32_t row, int32_t col) const {
  if (row < 0 || col < 0 || row >= rows_ || col >= cols_) return {0, 0, 0, 0};
  // The client position of column 0 and row 0 after scrolling. With headX 40 and the first visible
  // column starting at 200, x0 is -160, so a column starting at 230 is drawn at 70.
  int64_t x0 = headX() - colLeft(firstCol < cols_ ? firstCol : 0),
          y0 = headY() - rowTop(firstRow < rows_ ? firstRow : 0);
  int64_t left = x0 + colLeft(col), top = y0 + rowTop(row), right = left + colWidth(col), bottom = top + rowHeight(row);
  // The top left cell of a span gets the rectangle of the whole span, while the cells it covers
  // still get their own.
  for (const auto& s : spans_)
    if (s.firstRow == row && s.firstCol == col)
      right = x0 + colLeft(s.lastCol) + colWidth(s.lastCol), bottom = y0 + rowTop(s.lastRow) + rowHeight(s.lastRow);
  // Keeps far-off cells within LONG. The limits also keep a width or height to at most 2000000000,
  // which still fits in 32 bits.
  auto clampPx = [](int64_t v) { return LONG(std::clamp<int64_t>(v, -1000000000, 1000000000)); };
  return {clampPx(left), clampPx(top), clampPx(right), clampPx(bottom)};
}

RECT GridModel::colHeadingRect(int32_t col) const {
  RECT r = cellRect(0 < rows_ ? firstRow : 0, col);
  // Without rows cellRect returns an empty rectangle, so the horizontal position is worked out
  // directly.
  if (rows_ == 0) {
    int64_t left = headX() - colLeft(firstCol) + colLeft(col);
    r = {LONG(left), 0, LONG(left + colWidth(col)), 0};
  }
  // The width is taken from the column again, because cellRect may have returned the wider
  // rectangle of a span that starts in this row.
  return {r.left, 0, LONG(r.left + colWidth(col)), headY()};
}

RECT GridModel::rowHeadingRect(int32_t row) const {
  int64_t top = headY() - rowTop(firstRow) + rowTop(row);
  return {0, LONG(top), headX(), LONG(top + rowHeight(row))};
}

void GridModel::setClient(int w, int hgt) {
  clientW = std::max(w, 0), clientH = std::max(hgt, 0);
  updateScroll();
}

void GridModel::updateScroll() {
  auto axis = [](int32_t n, int32_t first, int64_t room, const std::vector<int32_t>& size, int32_t& visible,
                 int32_t& maxFirst) {
    visible = 0;
    int64_t used = 0;
    // Counts whole columns or rows from the first one shown; one that is partly cut off is not
    // counted.
    for (int32_t i = first; i < n && used + size[size_t(i)] <= room; ++i) used += size[size_t(i)], ++visible;
    int32_t page = 0;
    used = 0;
    // Counts back from the end to find how many fit on the last page. Ten columns of 50 in a room
    // of 220 give a page of 4, so maxFirst is 6.
    for (int32_t i = n - 1; i >= 0 && used + size[size_t(i)] <= room; --i) used += size[size_t(i)], ++page;
    // At least one item is counted for the page, so a last column wider than the room can still be
    // scrolled to.
    maxFirst = std::max(n - std::max(page, 1), 0);
    if (n == 0) maxFirst = 0;
  };
  axis(cols_, firstCol, int64_t(clientW) - headX(), colW_, visibleCols, maxFirstCol);
  axis(rows_, firstRow, int64_t(clientH) - headY(), rowH_, visibleRows, maxFirstRow);
}

void GridModel::scrollBy(int32_t dCols, int32_t dRows, bool fromPeer) {
  // Added in 64 bits so that a very large step is clamped to the end instead of wrapping round.
  int64_t nc = std::clamp<int64_t>(int64_t(firstCol) + dCols, 0, maxFirstCol);
  int64_t nr = std::clamp<int64_t>(int64_t(firstRow) + dRows, 0, maxFirstRow);
  // The distance really moved, which can be less than asked for: from column 5 with maxFirstCol 6,
  // a step of 3 becomes 1. This is what scrolled receives.
  int32_t dc = int32_t(nc - firstCol), dr = int32_t(nr - firstRow);
  if (!dc && !dr) return;
  firstCol = int32_t(nc), firstRow = int32_t(nr);
  // A scroll that came from a peer is not reported again, so grids that pass scrolls to each other
  // do not keep answering.
  if (!fromPeer) h().scrolled(dc, dr);
  updateScroll();
  h().repaint();
}

int GridModel::setColWidth(int32_t c, int w) {
  if (c < 0 || c >= cols_) return 1;
  // A negative width becomes 0, which leaves the column in the grid without taking any space.
  // Offsets and scroll limits both depend on the width, so they are renewed before the repaint.
  colW_[size_t(c)] = std::max(w, 0);
  rebuildOffsets();
  updateScroll();
  h().repaint();
  return 0;
}

int GridModel::setRowHeight(int32_t r, int hgt) {
  if (r < 0 || r >= rows_) return 1;
  // Works as setColWidth does, for one row; the height of the column headings is held separately
  // and does not change.
  rowH_[size_t(r)] = std::max(hgt, 0);
  rebuildOffsets();
  updateScroll();
  h().repaint();
  return 0;
}

}  // namespace kalo::grid
