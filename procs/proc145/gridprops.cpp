// Grids through processor 145: the grid-wide properties, the cell properties over a block of
// cells (AplGetRange/AplSetRange) and merged cells (AplGetCellSize/AplSetCellSize). The handlers
// only check a value's shape against the grid or the block and convert it; the grid library keeps
// the cells and refuses a bad block or value before it changes anything.
#include <cstdlib>
#include <cstring>
#include <optional>

#include <kalo/gridkit.h>

#include "propengine.h"

namespace p145 {
namespace {

enum GridProp : int {
  kControlDataProp = 5,
  kSelectionProp = 15,
  kColumnWidths = 107,
  kRowHeights = 108,
  kHorizontalSlave = 109,
  kVerticalSlave = 110,
  kHeightColumnHeadings = 111,
  kWidthRowHeadings = 112,
  kUnicodeRowHeadings = 113,
  kUnicodeColumnHeadings = 114,
  kCellBackground = 115,
  kCellForeground = 116,
  kCellEdge = 117,
  kCellJustification = 118,
  kCellType = 119,
  kCellStatePushed = 120,
  kCellStateReadOnly = 121,
  kCellStateWordWrap = 122,
  kUnicodeCellData = 124,
  kCellData = 125,
  kRowHeadings = 126,
  kColumnHeadings = 127,
  kFocusCell = 128,
  kCellFormat = 160,
};

constexpr int kMenuWindowClass = 272;
constexpr int kGridOfArrays = 0x100;  // grid style: an APL array per cell
constexpr int kKindOneByte = 4, kKindWide = 5;

// ---- Grid-wide properties ----------------------------------------------------------------------

bool gridSize(HWND g, int32_t* rows, int32_t* cols) {
  GridCtlData d{};
  if (GetGridCtlData(g, &d) != 0) return false;
  *rows = d.rows;
  *cols = d.cols;
  return true;
}

int setControlData(HWND g, const CdrHeader* v, int) {
  int32_t rows, cols;
  if (CdrToIntegerPair(v, &rows, &cols) != kOk) return 1;
  return SendMessageW(g, GM_RESIZE, WPARAM(intptr_t(rows)), LPARAM(cols)) == 0 ? 0 : 1;
}
int getControlData(HWND g, Cdr* out, int) {
  int32_t rows, cols;
  if (!gridSize(g, &rows, &cols)) return 1;
  *out = NewIntegerPairCdr(rows, cols);
  return 0;
}

int setFocusCell(HWND g, const CdrHeader* v, int) {
  int32_t row, col;
  if (CdrToIntegerPair(v, &row, &col) != kOk) return 1;
  return SetFocusCell(g, row, col) == 0 ? 0 : 1;
}
int getFocusCell(HWND g, Cdr* out, int) {
  int32_t row, col;
  if (GetFocusCell(g, &row, &col) != 0) return 1;
  *out = NewIntegerPairCdr(row, col);
  return 0;
}

// The paired properties of columns and rows (or vertical and horizontal) share one worker each,
// told apart by its template argument.

// A slave is a grid of this process, or 0 to uncouple.
template <bool vertical>
int setSlave(HWND g, const CdrHeader* v, int) {
  int32_t h;
  if (CdrToInteger(v, &h) != kOk) return 1;
  HWND slave = HWND(uint32_t(h));
  if (h != 0 && (!OwnWindow(slave) || ClassCodeOf(slave) != kGrid)) return 1;
  return (vertical ? SetVertSlave(g, slave) : SetHorzSlave(g, slave)) == 0 ? 0 : 1;
}
template <bool vertical>
int getSlave(HWND g, Cdr* out, int) {
  *out = NewIntegerScalarCdr(int32_t(H32(vertical ? GetVertSlave(g) : GetHorzSlave(g))));
  return 0;
}

template <bool column>
int setHeadSize(HWND g, const CdrHeader* v, int) {
  int32_t n;
  if (CdrToInteger(v, &n) != kOk) return 1;
  return (column ? SetColHeadSize(g, n) : SetRowHeadSize(g, n)) == 0 ? 0 : 1;
}
template <bool column>
int getHeadSize(HWND g, Cdr* out, int) {
  *out = NewIntegerScalarCdr(column ? GetColHeadSize(g) : GetRowHeadSize(g));
  return 0;
}

// Sizes: one element per column or row, no more and no fewer.
template <bool columns>
int setSizes(HWND g, const CdrHeader* v, int) {
  int32_t rows, cols;
  std::vector<int32_t> sizes;
  if (!gridSize(g, &rows, &cols) || v->rank > 1 || v->count != uint32_t(columns ? cols : rows) ||
      CdrToIntegerVector(v, &sizes) != kOk)
    return 1;
  return (columns ? SetColSizes(g, sizes.data()) : SetRowSizes(g, sizes.data())) == 0 ? 0 : 1;
}
template <bool columns>
int getSizes(HWND g, Cdr* out, int) {
  int32_t rows, cols;
  if (!gridSize(g, &rows, &cols)) return 1;
  std::vector<int32_t> sizes(size_t(columns ? cols : rows));
  if (sizes.empty() || (columns ? GetColSizes(g, sizes.data()) : GetRowSizes(g, sizes.data())) != 0) return 1;
  *out = NewIntegerVectorCdr(sizes);
  return 0;
}

// One text of a value in the text kind: UTF-16 as it stands for the wide kind, the APL code
// page's one-byte text widened for the other, so both kinds store the same characters.
int textOf(const CdrHeader* v, int kind, std::u16string* out) {
  if (kind == kKindWide) return CdrToWideString(v, out);
  std::string s;
  if (int rc = CdrToString(v, &s)) return rc;
  *out = kalo::grid::widenText(s);
  return kOk;
}

Cdr textValue(const std::u16string& s, int kind) {
  return kind == kKindWide ? NewWideStringCdr(s) : NewStringCdr(kalo::grid::narrowText(s));
}

Cdr textMatrix(const std::vector<std::u16string>& texts, uint32_t rows, uint32_t cols, int kind) {
  std::vector<Cdr> parts;
  std::vector<const CdrHeader*> heads;
  parts.reserve(texts.size());
  for (const auto& s : texts) parts.push_back(textValue(s, kind));
  heads.reserve(parts.size());
  for (const Cdr& p : parts) heads.push_back(p.head());
  return rows == 0 ? NewNestedCdr(heads) : NewNestedMatrixCdr(rows, cols, heads);
}

// Headings: a vector of one text per column or row. A simple character vector is the vector of
// its characters, each a heading of one character.
template <bool columns, int kind>
int setHeadings(HWND g, const CdrHeader* v, int) {
  int32_t rows, cols;
  bool simple = IsCharItem(v);
  if (!gridSize(g, &rows, &cols) || v->rank != 1 || (!simple && v->type != CDR_NESTED) ||
      v->count != uint32_t(columns ? cols : rows))
    return 1;
  std::vector<std::u16string> texts(v->count);
  if (simple) {
    std::u16string all;
    if (textOf(v, kind, &all) != kOk || all.size() != texts.size()) return 1;
    for (size_t i = 0; i < all.size(); ++i) texts[i] = all.substr(i, 1);
  }
  for (uint32_t i = 0; i < v->count && !simple; ++i) {
    const CdrHeader* item = CdrSubC(v, i);
    if (!IsCharItem(item) || item->rank > 1 || textOf(item, kind, &texts[i]) != kOk) return 1;
  }
  std::vector<const WCHAR*> ptrs;
  ptrs.reserve(texts.size());
  for (const auto& s : texts) ptrs.push_back(reinterpret_cast<const WCHAR*>(s.c_str()));
  return (columns ? SetColHeadings(g, ptrs.data()) : SetRowHeadings(g, ptrs.data())) == 0 ? 0 : 1;
}
template <bool columns, int kind>
int getHeadings(HWND g, Cdr* out, int) {
  int32_t rows, cols;
  if (!gridSize(g, &rows, &cols)) return 1;
  std::vector<WCHAR*> ptrs(size_t(columns ? cols : rows), nullptr);
  if (ptrs.empty() || (columns ? GetColHeadings(g, ptrs.data()) : GetRowHeadings(g, ptrs.data())) != 0) return 1;
  std::vector<std::u16string> texts;
  texts.reserve(ptrs.size());
  for (WCHAR* p : ptrs) {
    texts.emplace_back(reinterpret_cast<const char16_t*>(p));
    std::free(p);
  }
  *out = textMatrix(texts, 0, 0, kind);
  return 0;
}

int setGridSelection(HWND g, const CdrHeader* v, int) {
  int32_t q[4];
  if (CdrToIntegerQuad(v, q) != kOk) return 1;
  return SetGridSelection(g, q[0], q[1], q[2], q[3]) == 0 ? 0 : 1;
}
int getGridSelection(HWND g, Cdr* out, int) {
  int32_t q[4];
  if (GetGridSelection(g, &q[0], &q[1], &q[2], &q[3]) != 0) return 1;
  *out = NewIntegerVectorCdr({q[0], q[1], q[2], q[3]});
  return 0;
}

// ---- Cells over a block ------------------------------------------------------------------------

struct Block {
  int32_t row, col, rows, cols;
};

bool readBlock(const CdrHeader* range, Block* b) {
  int32_t q[4];
  if (CdrToIntegerQuad(range, q) != kOk) return false;
  *b = {q[0], q[1], q[2], q[3]};
  return true;
}

bool matchesBlock(const CdrHeader* v, const Block& b) {
  if (v->rank != 2) return false;
  const uint32_t* d = CdrDimsC(v);
  return b.rows > 0 && b.cols > 0 && d[0] == uint32_t(b.rows) && d[1] == uint32_t(b.cols);
}

// The values of a setter: one for every cell (`one`), or a rows-by-columns matrix read row by
// row. Flags are 0 or 1.
bool readCellValues(const CdrHeader* v, const Block& b, bool flags, std::vector<int32_t>* out, bool* one) {
  if (v->count == 1) {
    int32_t x;
    if ((flags ? CdrToBoolean(v, &x) : CdrToInteger(v, &x)) != kOk) return false;
    *out = {x};
    *one = true;
    return true;
  }
  if (!matchesBlock(v, b) || CdrToIntegerVector(v, out) != kOk) return false;
  if (flags)
    for (int32_t x : *out)
      if (x != 0 && x != 1) return false;
  *one = false;
  return true;
}

Cdr integerMatrix(const Block& b, const int32_t* values) {
  Cdr m = NewEmptyIntegerMatrix(uint32_t(b.rows), uint32_t(b.cols));
  std::memcpy(CdrData(m.head()), values, 4 * size_t(b.rows) * size_t(b.cols));
  return m;
}

// The cell routines a keyword reaches: setters take the block and the value, getters the block
// and the place of the result; both answer 0 or 1.
using CellSetter = int (*)(HWND g, const CdrHeader* range, const CdrHeader* v, int which);
using CellGetter = int (*)(HWND g, const CdrHeader* range, Cdr* out, int which);
struct CellHandlers {
  CellSetter set = nullptr;
  CellGetter get = nullptr;
  int which = 0;  // the colour side, the state, the attribute or the text kind
};

enum Which : int { kBackground, kForeground, kEdges, kJustify, kType, kFormat };

int callSetter(HWND g, const Block& b, int which, const int32_t* v, bool one) {
  int o = one ? 1 : 0;
  switch (which) {
    case kBackground: return SetDataCellColor(g, b.row, b.col, b.rows, b.cols, v, o, 0);
    case kForeground: return SetDataCellColor(g, b.row, b.col, b.rows, b.cols, v, o, 1);
    case kEdges: return SetDataCellEdgeSides(g, b.row, b.col, b.rows, b.cols, v, o);
    case kJustify: return SetDataCellJustify(g, b.row, b.col, b.rows, b.cols, v, o);
    case kType: return SetDataCellType(g, b.row, b.col, b.rows, b.cols, v, o);
    case kFormat: return SetDataCellFormats(g, b.row, b.col, b.rows, b.cols, v, o);
    default: return 1;
  }
}

int callGetter(HWND g, const Block& b, int which, int32_t** out) {
  switch (which) {
    case kBackground: return GetDataCellColor(g, b.row, b.col, b.rows, b.cols, out, 0);
    case kForeground: return GetDataCellColor(g, b.row, b.col, b.rows, b.cols, out, 1);
    case kEdges: return GetDataCellEdgeSides(g, b.row, b.col, b.rows, b.cols, out);
    case kJustify: return GetDataCellJustify(g, b.row, b.col, b.rows, b.cols, out);
    case kType: return GetDataCellType(g, b.row, b.col, b.rows, b.cols, out);
    case kFormat: return GetDataCellFormat(g, b.row, b.col, b.rows, b.cols, out);
    default: return 1;
  }
}

int setCellValues(HWND g, const CdrHeader* range, const CdrHeader* v, int which) {
  Block b;
  std::vector<int32_t> values;
  bool one;
  if (!readBlock(range, &b) || !readCellValues(v, b, false, &values, &one)) return 1;
  return callSetter(g, b, which, values.data(), one) == 0 ? 0 : 1;
}

// A block's integers as the grid hands them out (the grid's array is freed here).
int blockMatrix(const Block& b, int rc, int32_t* values, Cdr* out) {
  if (rc != 0 || !values) {
    std::free(values);
    return 1;
  }
  *out = integerMatrix(b, values);
  std::free(values);
  return 0;
}

int getCellValues(HWND g, const CdrHeader* range, Cdr* out, int which) {
  Block b;
  if (!readBlock(range, &b)) return 1;
  int32_t* values = nullptr;
  int rc = callGetter(g, b, which, &values);
  return blockMatrix(b, rc, values, out);
}

int setCellStates(HWND g, const CdrHeader* range, const CdrHeader* v, int state) {
  Block b;
  std::vector<int32_t> values;
  bool one;
  if (!readBlock(range, &b) || !readCellValues(v, b, true, &values, &one)) return 1;
  // The grid refuses a block outside it; the routine has done its part once it asked.
  SetDataCellState(g, b.row, b.col, b.rows, b.cols, state, values.data(), one ? 1 : 0);
  return 0;
}

int getCellStates(HWND g, const CdrHeader* range, Cdr* out, int state) {
  Block b;
  if (!readBlock(range, &b)) return 1;
  int32_t* values = nullptr;
  int rc = GetDataCellState(g, b.row, b.col, b.rows, b.cols, state, &values);
  return blockMatrix(b, rc, values, out);
}

bool gridOfArrays(HWND g) { return (GetWindowLongW(g, GWL_STYLE) & kGridOfArrays) != 0; }

int setCellData(HWND g, const CdrHeader* range, const CdrHeader* v, int kind) {
  Block b;
  if (!readBlock(range, &b)) return 1;
  if (gridOfArrays(g)) {
    Cdr own = CopyCdr(v);  // a whole item of its own, aligned
    return SetDataCellCdr(g, b.row, b.col, b.rows, b.cols, own.data(), kind == kKindWide) == 0 ? 0 : 1;
  }
  const CdrHeader* text = nullptr;
  if (IsCharItem(v)) text = v;
  else if (v->type == CDR_NESTED && v->count == 1 && IsCharItem(CdrSubC(v, 0))) text = CdrSubC(v, 0);
  std::vector<std::u16string> texts;
  if (text) {
    texts.resize(1);
    if (text->rank > 1 || textOf(text, kind, &texts[0]) != kOk) return 1;
  } else {
    if (v->type != CDR_NESTED || !matchesBlock(v, b)) return 1;
    texts.resize(v->count);
    for (uint32_t i = 0; i < v->count; ++i) {
      const CdrHeader* item = CdrSubC(v, i);
      if (!IsCharItem(item) || item->rank > 1 || textOf(item, kind, &texts[i]) != kOk) return 1;
    }
  }
  std::vector<const WCHAR*> ptrs;
  ptrs.reserve(texts.size());
  for (const auto& s : texts) ptrs.push_back(reinterpret_cast<const WCHAR*>(s.c_str()));
  SetDataCellStrings(g, b.row, b.col, b.rows, b.cols, ptrs.data(), text ? 1 : 0);
  return 0;
}

int getCellData(HWND g, const CdrHeader* range, Cdr* out, int kind) {
  Block b;
  if (!readBlock(range, &b)) return 1;
  if (gridOfArrays(g)) {
    uint32_t size = 0;
    if (GetDataCellCdr(g, b.row, b.col, b.rows, b.cols, nullptr, &size, kind == kKindWide, 0) > 1 ||
        size < sizeof(CdrHeader))
      return 1;
    Cdr block(size);
    if (GetDataCellCdr(g, b.row, b.col, b.rows, b.cols, block.data(), &size, kind == kKindWide, 0) != 0) return 1;
    *out = std::move(block);
    return 0;
  }
  WCHAR** texts = nullptr;
  if (GetDataCellStrings(g, b.row, b.col, b.rows, b.cols, &texts) != 0 || !texts) return 1;
  size_t n = size_t(b.rows) * size_t(b.cols);
  std::vector<std::u16string> cells;
  cells.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    cells.emplace_back(texts[i] ? reinterpret_cast<const char16_t*>(texts[i]) : u"");
    std::free(texts[i]);
  }
  std::free(static_cast<void*>(texts));
  *out = textMatrix(cells, uint32_t(b.rows), uint32_t(b.cols), kind);
  return 0;
}

// A keyword's cell routines; none for any other keyword ("CELL STATE SELECTED" included).
CellHandlers resolveCellPropertyHandlers(int code) {
  switch (code) {
    case kCellBackground: return {setCellValues, getCellValues, kBackground};
    case kCellForeground: return {setCellValues, getCellValues, kForeground};
    case kCellEdge: return {setCellValues, getCellValues, kEdges};
    case kCellJustification: return {setCellValues, getCellValues, kJustify};
    case kCellType: return {setCellValues, getCellValues, kType};
    case kCellStatePushed: return {setCellStates, getCellStates, CS_PUSHED};
    case kCellStateReadOnly: return {setCellStates, getCellStates, CS_READONLY};
    case kCellStateWordWrap: return {setCellStates, getCellStates, CS_WRAP};
    case kUnicodeCellData: return {setCellData, getCellData, kKindWide};
    case kCellData: return {setCellData, getCellData, kKindOneByte};
    case kCellFormat: return {setCellValues, getCellValues, kFormat};
    default: return {};
  }
}

// The grid a request names: its window (item 2), through the item argument when there is one.
// Numeric result 1 when there is no such window or it is not a grid; rc for unreadable items.
int targetGrid(ApiCall& c, uint32_t itemArg, HWND* grid) {
  int32_t handle;
  if ((c.rc = CdrToInteger(c.item(1), &handle)) != kOk) return 0;
  HWND w = WindowArgument(handle);
  if (!H32(w) || ClassCodeOf(w) == kMenuWindowClass) return 1;
  if (c.items() > itemArg) {
    w = ResolveWindowArgument(w, c.item(itemArg), &c.rc);
    if (c.rc) return 0;
  }
  if (!H32(w) || !OwnWindow(w) || ClassCodeOf(w) != kGrid) return 1;
  *grid = w;
  return 0;
}

// The request rebuilt with `value` as item `at` (0-based).
Cdr withItem(const ApiCall& c, uint32_t at, const CdrHeader* value) {
  std::vector<const CdrHeader*> items;
  items.reserve(c.items());
  for (uint32_t i = 0; i < c.items(); ++i) items.push_back(i == at ? value : c.item(i));
  return NewNestedCdr(items);
}

// Opens a range call (5 or 6 items, the grid's and the property's name among them): the grid and
// the property's handlers, or the call's answer when it ends here.
std::optional<int32_t> openRangeCall(ApiCall& c, HWND* g, CellHandlers* h) {
  if (c.items() != 5 && c.items() != 6) {
    c.rc = kRcCount;
    return 0;
  }
  if (int numeric = targetGrid(c, 5, g); numeric || c.rc) return numeric;
  std::string keyword;
  if ((c.rc = CdrToString(c.item(2), &keyword)) != kOk) return 0;
  *h = resolveCellPropertyHandlers(PropertyCodeFromName(keyword));
  return std::nullopt;
}

}  // namespace

Handlers ResolveGrid(HWND, int cls, int code, LONG) {
  if (cls != kGrid) return {};
  switch (code) {
    case kControlDataProp: return {setControlData, getControlData, 0};
    case kFocusCell: return {setFocusCell, getFocusCell, 0};
    case kVerticalSlave: return {setSlave<true>, getSlave<true>, 0};
    case kHorizontalSlave: return {setSlave<false>, getSlave<false>, 0};
    case kHeightColumnHeadings: return {setHeadSize<true>, getHeadSize<true>, 0};
    case kWidthRowHeadings: return {setHeadSize<false>, getHeadSize<false>, 0};
    case kColumnWidths: return {setSizes<true>, getSizes<true>, 0};
    case kRowHeights: return {setSizes<false>, getSizes<false>, 0};
    case kUnicodeColumnHeadings: return {setHeadings<true, kKindWide>, getHeadings<true, kKindWide>, 1};
    case kUnicodeRowHeadings: return {setHeadings<false, kKindWide>, getHeadings<false, kKindWide>, 1};
    case kColumnHeadings: return {setHeadings<true, kKindOneByte>, getHeadings<true, kKindOneByte>, 0};
    case kRowHeadings: return {setHeadings<false, kKindOneByte>, getHeadings<false, kKindOneByte>, 0};
    case kSelectionProp: return {setGridSelection, getGridSelection, 0};
    default: return {};
  }
}

int32_t AplGetRange(ApiCall& c) {
  HWND g{};
  CellHandlers h;
  if (std::optional<int32_t> done = openRangeCall(c, &g, &h)) return *done;
  if (!h.get) return 2;
  Cdr values;
  if (h.get(g, c.item(3), &values, h.which) != 0 || values.empty()) values = NewEmptyIntegerVector();
  c.result = withItem(c, 4, values.head());
  return 0;
}

int32_t AplSetRange(ApiCall& c) {
  HWND g{};
  CellHandlers h;
  if (std::optional<int32_t> done = openRangeCall(c, &g, &h)) return *done;
  if (!h.set) return 2;
  return h.set(g, c.item(3), c.item(4), h.which) == 0 ? 0 : 4;
}

int32_t AplGetCellSize(ApiCall& c) {
  if (c.items() != 4 && c.items() != 5) {
    c.rc = kRcCount;
    return 0;
  }
  int32_t handle, row, col;
  if ((c.rc = CdrToInteger(c.item(1), &handle)) != kOk || (c.rc = CdrToIntegerPair(c.item(2), &row, &col)) != kOk)
    return 0;
  HWND g{};
  if (int numeric = targetGrid(c, 4, &g); numeric || c.rc) return numeric;
  int32_t rows = 1, cols = 1;
  if (GetDataCellSize(g, row, col, &rows, &cols) != 0) return 2;
  Cdr span = NewIntegerPairCdr(rows, cols);
  c.result = withItem(c, 3, span.head());
  return 0;
}

int32_t AplSetCellSize(ApiCall& c) {
  if (c.items() != 4 && c.items() != 5) {
    c.rc = kRcCount;
    return 0;
  }
  int32_t handle, row, col, rows, cols;
  if ((c.rc = CdrToInteger(c.item(1), &handle)) != kOk || (c.rc = CdrToIntegerPair(c.item(2), &row, &col)) != kOk ||
      (c.rc = CdrToIntegerPair(c.item(3), &rows, &cols)) != kOk)
    return 0;
  HWND g{};
  if (int numeric = targetGrid(c, 4, &g); numeric || c.rc) return numeric;
  return SetDataCellSize(g, row, col, rows, cols) == 0 ? 0 : 2;
}

}  // namespace p145
