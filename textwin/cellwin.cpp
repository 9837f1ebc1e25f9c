// The character-cell text window: the screen model (codes, colours, kinds and owners per cell,
// the fields and their flags, the saved formats) and the window procedure that serves processor
// 124's messages over it. A field's cells are listed in field order (row by row, a one-row field
// running on past column 80); cells that would lie past the screen's end are never listed, so
// every index the model writes is below CellCount.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kalo/cellwin.h"
#include "kalo/wl_resource.h"
#include "kalo/fontdlg.h"
#include "kalo/panekit.h"

namespace kalo::tw {
namespace {

// Cell indexes count row by row from 0, index = row * kColumns + column, with row and column
// 0-based, while descriptors and cursor messages use 1-based places.
constexpr int kColumns = kScreenColumns;
// The floor buildFormat hands to rowsFor, so a format with just a few fields still counts 25 rows
// in use.
constexpr int kMinRowsInUse = 25;
constexpr uint8_t kBlank = ' ';
constexpr uint8_t kHighMinus = 253;
constexpr int kDefaultPoints = 10;
constexpr int kSmallScreenHeight = 480;
// A colour byte holds the foreground in its low four bits and the background in its high four, so
// 1 is palette entry 1 on entry 0, dark blue on black.
constexpr uint8_t kFirstDefaultColor = 1;
constexpr uint8_t kShiftState = 1, kCtrlState = 2;
constexpr WPARAM kScClose = 0xF060;  // WM_SYSCOMMAND's close
constexpr uint8_t kKindKey = 0, kKindChar = 1;

// Window state hangs on the window handle as properties under these names; the saved formats and
// the input queue are reached by name in the same way.
const char* const kRecordProp = "KALO Property - Window data";
const char* const kTypeProp = "KALO Property - Window Type";
const char* const kInsertProp = "KALO Property - Insert";
const char* const kFormatStack = "KALO Property - Format Stack";
const char* const kInputQueue = "KALO Property - Input Queue";
const char* const kWaitingProp = "KALO Property - Waiting Window";
const char* const kSvObjectProp = "KALO Property - SvObject handle";

// Indexed by half a colour byte, masked or shifted to 0 through 15, so a lookup stays inside the
// table.
constexpr COLORREF kPalette[16] = {RGB(0, 0, 0),       RGB(0, 0, 128),   RGB(0, 128, 0),   RGB(0, 128, 128),
                                   RGB(128, 0, 0),     RGB(128, 0, 128), RGB(255, 255, 0), RGB(128, 128, 128),
                                   RGB(192, 192, 192), RGB(0, 0, 255),   RGB(0, 255, 0),   RGB(0, 255, 255),
                                   RGB(255, 0, 0),     RGB(255, 0, 255), RGB(128, 128, 0), RGB(255, 255, 255)};

// What a push saves and a pop brings back.
struct Format {
  // The window's height in rows when showRows is 0; it may exceed maxRows, which lastRow allows
  // for.
  int rowsInUse = 0;
  std::vector<FieldDescriptor> fields;
  // changed and modified have one entry per field, at field number - 1; cells, kinds and colors
  // have one per screen cell. changed asks the next refresh for a repaint, modified records the
  // user's edits until TW_CLEARMODIFIED or WM_CLEAR.
  std::vector<uint8_t> changed, cells, kinds, modified, colors;
  // The 1-based number of the field holding each cell, 0 for none. There is one entry more than
  // there are cells, and it stays 0.
  std::vector<uint16_t> owners;
  // Kept with the format so that a pop brings back the setting in force before the push.
  int highlight = 0;
};

// One record per window: create allocates it and hangs it on kRecordProp, destroy removes the
// property and deletes it.
struct TextData {
  int byteFont = 0, uniFont = 0;
  // Makes the next refresh invalidate the whole window instead of the changed fields alone.
  bool repaintAll = false;
  Format f;  // the current format and screen
  // The parent when there is one, otherwise the window itself; AdjustTextWindowSize fits this
  // window around the cells.
  HWND frame{};
  HINSTANCE instance{};
  HFONT font{};
  HFONT ownFont{};  // the font made at creation, deleted with the window
  // Fixed at creation from the first font and the usable screen. A later font leaves them alone,
  // so the per-cell vectors of saved formats still fit when popped.
  int maxRows = 0, cellCount = 0;
  // 0 means no override: AdjustTextWindowSize then takes rowsInUse and kScreenColumns.
  int showRows = 0, showColumns = 0;
  int cellWidth = 8, cellHeight = 16, leading = 0;
  int cursorColumn = 0, cursorRow = 0;
  uint8_t defaultColor = kFirstDefaultColor;
};

// Null before create has stored the record and after destroy has removed it; TextProc then leaves
// the message to the default procedure.
TextData* dataOf(HWND w) { return static_cast<TextData*>(GetPropA(w, kRecordProp)); }

// ---- Fields and cells ------------------------------------------------------------------------

bool placed(const FieldDescriptor& d) { return d.row > 0 && d.column > 0; }

// The field's cells in field order, those past the screen's end left out.
std::vector<int> cellsOf(const FieldDescriptor& d, int cellCount) {
  std::vector<int> out;
  if (!placed(d) || d.height <= 0 || d.width <= 0) return out;
  // A one-row field at row 2, column 75, width 10 starts at 80 + 74 = 154 and lists 154 to 163;
  // the last four cells, 160 on, lie at the start of row 3.
  int start = (d.row - 1) * kColumns + (d.column - 1);
  for (int r = 0; r < d.height; ++r)
    for (int c = 0; c < d.width; ++c) {
      long i = long(start) + long(r) * kColumns + c;
      // For validated fields the indexes only rise along the list, so the first one past the end
      // means the rest are past it too.
      if (i >= cellCount) return out;
      out.push_back(int(i));
    }
  return out;
}

// The last screen row (1-based) the field covers, a wrapping one-row field by its wrapped rows.
int bottomRow(const FieldDescriptor& d) {
  // An unplaced field covers no row, and 0 cannot raise the maximum in rowsFor.
  if (!placed(d)) return 0;
  // Row 2, column 75, width 10 gives 2 + (74 + 10 - 1) / 80 = 3, the row that holds its last cell.
  // A width of 0 counts as 1.
  if (d.height == 1) return d.row + (d.column - 1 + std::max(d.width, 1) - 1) / kColumns;
  return d.row + std::max(d.height, 1) - 1;
}

int rowsFor(const std::vector<FieldDescriptor>& fields, int atLeast) {
  int rows = atLeast;
  for (const auto& d : fields) rows = std::max(rows, bottomRow(d));
  return rows;
}

// Returns 0 or the code of the first rule broken. A field with row or column 0 is legal but
// unplaced: it keeps its number and descriptor and has no cells, so the screen limits are skipped
// for it.
LRESULT validate(const TextData& t, const FieldDescriptor& d) {
  if (d.type < 0 || d.type > kFieldProtectedStop) return kTwBadType;
  if (d.row < 0 || d.column < 0 || d.height < 0 || d.width < 0) return kTwOutOfRange;
  if (d.color > 255) return kTwBadValue;
  if (!placed(d)) return 0;
  if (d.row > t.maxRows || d.column > kColumns) return kTwOffScreen;
  if (d.height <= 1) {
    // A one-row field may run on over several rows, so its linear end is tested instead of its
    // right edge. With 30 rows (2400 cells), row 30, column 71 takes width 10 (end 2400) but not
    // 11.
    long end = long(d.row - 1) * kColumns + (d.column - 1) + d.width;
    if (end > t.cellCount) return kTwOffScreen;
  } else if (d.row + d.height - 1 > t.maxRows || d.width > kColumns) {
    return kTwOffScreen;
  }
  return 0;
}

// Callers run this before they change anything, so one bad descriptor rejects the whole request
// and the screen stays as it was. A null list is accepted when n is 0.
LRESULT validateAll(const TextData& t, const FieldDescriptor* d, int n) {
  if (n < 0 || (n > 0 && !d)) return kTwOutOfRange;
  for (int i = 0; i < n; ++i)
    if (LRESULT rc = validate(t, d[i])) return rc;
  return 0;
}

// 0-based, and held to maxRows because the 25-row minimum can be more than a low screen has. The
// cursor keys wrap at this row.
int lastRow(const TextData& t) { return std::max(1, std::min(t.f.rowsInUse, t.maxRows)) - 1; }
int cursorIndex(const TextData& t) { return t.cursorRow * kColumns + t.cursorColumn; }

// The field (1-based) under a cell, 0 for none.
int fieldAt(const TextData& t, int cell) { return cell >= 0 && cell < t.cellCount ? t.f.owners[size_t(cell)] : 0; }

// WPARAM is unsigned, so the two comparisons reject 0 and numbers beyond the list alike.
bool validField(const TextData& t, WPARAM n) { return n >= 1 && n <= t.f.fields.size(); }

RECT cellRect(const TextData& t, int cell) {
  int r = cell / kColumns, c = cell % kColumns;
  return RECT{c * t.cellWidth, r * t.cellHeight, (c + 1) * t.cellWidth, (r + 1) * t.cellHeight};
}

// No background erase is asked for, because paint fills the box of each cell it draws.
void repaintCell(HWND w, const TextData& t, int cell) {
  RECT r = cellRect(t, cell);
  InvalidateRect(w, &r, FALSE);
}

// The field's rows, whole: a highlighted field changes colour across its columns.
void repaintField(HWND w, const TextData& t, int field) {
  // Field 0 is ignored, so callers can pass the result of fieldAt without testing for an unowned
  // cell.
  if (field < 1 || field > int(t.f.fields.size())) return;
  for (int cell : cellsOf(t.f.fields[size_t(field - 1)], t.cellCount)) repaintCell(w, t, cell);
}

void applyType(TextData& t, int field) {
  const auto& d = t.f.fields[size_t(field - 1)];
  for (int c : cellsOf(d, t.cellCount)) t.f.kinds[size_t(c)] = uint8_t(d.type);
}
// Overwrites colours set cell by cell through setCellColors; the field is marked changed and shows
// the new colour at the next refresh.
void applyColor(TextData& t, int field) {
  const auto& d = t.f.fields[size_t(field - 1)];
  for (int c : cellsOf(d, t.cellCount)) t.f.colors[size_t(c)] = uint8_t(d.color);
  t.f.changed[size_t(field - 1)] = 1;
}
// Where fields overlap, the one applied last holds the shared cells. Formats apply their fields in
// the order 1 to n, so there the higher number wins until TW_FILLOWNERS names another.
void applyOwners(TextData& t, int field) {
  for (int c : cellsOf(t.f.fields[size_t(field - 1)], t.cellCount)) t.f.owners[size_t(c)] = uint16_t(field);
}
// applyColor sets changed again after it is cleared here, so a freshly applied field ends up
// marked for repaint and unmodified.
void applyField(TextData& t, int field) {
  t.f.changed[size_t(field - 1)] = 0;
  t.f.modified[size_t(field - 1)] = 0;
  applyType(t, field);
  applyColor(t, field);
  applyOwners(t, field);
}

// A fresh screen for the descriptors: blank, the default colour, no owners.
bool buildFormat(const TextData& t, Format& f, const FieldDescriptor* d, int n) {
  // Fills a Format apart from the current one, so running out of memory is reported as false with
  // t.f untouched.
  try {
    f.fields.assign(d, d + n);
    f.rowsInUse = rowsFor(f.fields, kMinRowsInUse);
    f.changed.assign(size_t(n), 0);
    f.modified.assign(size_t(n), 0);
    f.cells.assign(size_t(t.cellCount), kBlank);
    f.colors.assign(size_t(t.cellCount), t.defaultColor);
    f.kinds.assign(size_t(t.cellCount), kFieldProtected);
    f.owners.assign(size_t(t.cellCount) + 1, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// ---- Requests --------------------------------------------------------------------------------

void refresh(HWND w, TextData& t, bool front);

// Replaces the format and its text: cells start blank and nothing of the old screen is kept but
// the highlight setting.
LRESULT setFormat(HWND w, TextData& t, int n, const FieldDescriptor* d) {
  if (LRESULT rc = validateAll(t, d, n)) return rc;
  Format f;
  // The descriptors are copied before t.f is replaced. TW_GETFORMAT hands out a pointer to the
  // current list, and a caller may pass that same list back in.
  if (!buildFormat(t, f, d, n)) return kTwNoMemory;
  f.highlight = t.f.highlight;
  t.f = std::move(f);
  // The apply functions work on t.f, so they must follow the move.
  for (int i = 1; i <= n; ++i) applyField(t, i);
  AdjustTextWindowSize(w);
  // Nothing is drawn yet; the flag waits for the refresh that follows.
  t.repaintAll = true;
  return 0;
}

// The descriptor check, the allocations and the Push come before t.f is touched, so each of those
// failures leaves the current format in place.
LRESULT pushFormat(HWND w, TextData& t, int n, const FieldDescriptor* d) {
  if (LRESULT rc = validateAll(t, d, n)) return rc;
  auto* saved = new (std::nothrow) Format;
  if (!saved) return kTwNoMemory;
  Format next;
  if (!buildFormat(t, next, d, n)) {
    delete saved;
    return kTwNoMemory;
  }
  // The still empty Format goes on the stack first and is filled by the move below. From here the
  // stack owns it, and popFormats or destroy deletes it.
  if (Push(w, uintptr_t(saved), kFormatStack) != 0) {
    delete saved;
    return kTwNoMemory;
  }
  // The old screen stays visible under the new fields.
  next.cells = t.f.cells;
  // The new fields then overwrite the colours of the cells they cover; the old colours remain
  // visible elsewhere.
  next.colors = t.f.colors;
  // The window must not shrink below the rows of the old screen that still shows.
  next.rowsInUse = std::max(t.f.rowsInUse, next.rowsInUse);
  *saved = std::move(t.f);
  // Must come after the old format has been moved into saved, or the format to be restored would
  // be lost.
  t.f = std::move(next);
  for (int i = 1; i <= n; ++i) applyField(t, i);
  t.f.highlight = 0;
  AdjustTextWindowSize(w);
  t.repaintAll = true;
  refresh(w, t, false);
  return 0;
}

// Each round replaces the current format by the one saved last, so a count of 2 lands on the
// format before the last two pushes. A count beyond the stack's depth stops when it is empty.
LRESULT popFormats(HWND w, TextData& t, WPARAM count) {
  for (WPARAM i = 0; i < count; ++i) {
    uintptr_t top = 0;
    if (PopLifo(w, &top, kFormatStack) != 0) break;
    auto* saved = reinterpret_cast<Format*>(top);
    // Text written and edits made since the push go with the format replaced here.
    t.f = std::move(*saved);
    delete saved;
  }
  AdjustTextWindowSize(w);
  t.repaintAll = true;
  refresh(w, t, false);
  return 0;
}

LRESULT redefineFields(HWND w, TextData& t, const int32_t* numbers, const FieldDescriptor* d) {
  if (!numbers) return kTwNoField;
  std::vector<int> list;
  // The list of field numbers ends at a 0, and d must supply one descriptor per number, in the
  // same order. The whole list is checked before the first field changes.
  for (const int32_t* p = numbers; *p; ++p) {
    if (*p < 1 || *p > int32_t(t.f.fields.size())) return kTwNoField;
    list.push_back(*p);
  }
  if (LRESULT rc = validateAll(t, d, int(list.size()))) return rc;
  for (size_t i = 0; i < list.size(); ++i) {
    int n = list[i];
    // The old cells are released through the old descriptor, before it is overwritten. Their codes
    // and colours stay on the screen as unowned, protected cells.
    for (int c : cellsOf(t.f.fields[size_t(n - 1)], t.cellCount)) {
      t.f.owners[size_t(c)] = 0;
      t.f.kinds[size_t(c)] = kFieldProtected;
    }
    t.f.fields[size_t(n - 1)] = d[i];
    applyField(t, n);
  }
  // The row count can grow here but does not shrink, even when a field moves up.
  t.f.rowsInUse = std::max(t.f.rowsInUse, rowsFor(t.f.fields, kMinRowsInUse));
  AdjustTextWindowSize(w);
  t.repaintAll = true;
  return 0;
}

LRESULT writeField(TextData& t, WPARAM wp, const uint8_t* codes) {
  // wp packs two values: 0x00050002 writes 5 codes to field 2.
  WPARAM n = wp & 0xFFFF;
  size_t length = (wp >> 16) & 0xFFFF;
  if (!validField(t, n)) return kTwNoField;
  const auto& d = t.f.fields[n - 1];
  if (!placed(d)) return 0;
  std::vector<int> cells = cellsOf(d, t.cellCount);
  // The whole field is blanked first, so a shorter text leaves no tail of the old one. Null codes
  // simply clear the field, and codes beyond its cells are dropped.
  for (int c : cells) t.f.cells[size_t(c)] = kBlank;
  if (codes)
    for (size_t i = 0; i < std::min(length, cells.size()); ++i) t.f.cells[size_t(cells[i])] = codes[i];
  // The text appears on the window at the next refresh, which repaints fields by this flag.
  t.f.changed[n - 1] = 1;
  return 0;
}

// Writes one byte per listed cell and no terminator. A buffer of height * width bytes, the figure
// TW_GETFIELDSIZE gives, is large enough.
LRESULT readField(const TextData& t, WPARAM n, uint8_t* out) {
  if (!validField(t, n)) return kTwNoField;
  const auto& d = t.f.fields[n - 1];
  if (!placed(d) || !out) return 0;
  std::vector<int> cells = cellsOf(d, t.cellCount);
  for (size_t i = 0; i < cells.size(); ++i) out[i] = t.f.cells[size_t(cells[i])];
  return 0;
}

// colors must hold one entry per listed cell; -1 leaves that cell's colour alone.
LRESULT setCellColors(HWND w, TextData& t, WPARAM n, const int32_t* colors) {
  if (!validField(t, n)) return kTwNoField;
  const auto& d = t.f.fields[n - 1];
  if (!placed(d) || !colors) return 0;
  std::vector<int> cells = cellsOf(d, t.cellCount);
  // A separate pass over the values, so a bad one late in the list does not leave the field half
  // recoloured.
  for (size_t i = 0; i < cells.size(); ++i)
    if (colors[i] < -1 || colors[i] > 255) return kTwBadValue;
  for (size_t i = 0; i < cells.size(); ++i)
    if (colors[i] >= 0 && t.f.colors[size_t(cells[i])] != uint8_t(colors[i])) {
      t.f.colors[size_t(cells[i])] = uint8_t(colors[i]);
      // Invalidated right here, cell by cell, so this change does not wait for the field's changed
      // flag and a refresh.
      repaintCell(w, t, cells[i]);
    }
  return 0;
}

LRESULT getCellColors(const TextData& t, WPARAM n, uint8_t* out) {
  if (!validField(t, n)) return kTwNoField;
  const auto& d = t.f.fields[n - 1];
  if (!placed(d) || !out) return 0;
  std::vector<int> cells = cellsOf(d, t.cellCount);
  // The full height * width entries are filled; places without a listed cell get the default
  // colour, so the caller's array has no gaps.
  size_t all = size_t(std::max(d.height, 0)) * size_t(std::max(d.width, 0));
  for (size_t i = 0; i < all; ++i) out[i] = i < cells.size() ? t.f.colors[size_t(cells[i])] : t.defaultColor;
  return 0;
}

// ---- The cursor ------------------------------------------------------------------------------

void placeCaret(HWND w, const TextData& t) {
  // The system has one caret, which belongs to the window with the focus; moving it from another
  // window would be wrong.
  if (GetFocus() == w) SetCaretPos(t.cursorColumn * t.cellWidth, t.cursorRow * t.cellHeight);
}

void moveCursorTo(HWND w, TextData& t, int cell) {
  repaintField(w, t, fieldAt(t, cursorIndex(t)));  // its highlight goes
  // Cell 165 is row 2, column 5, both 0-based. The repaint above must come first, since it finds
  // the old field through the old position.
  t.cursorRow = cell / kColumns;
  t.cursorColumn = cell % kColumns;
  placeCaret(w, t);
  repaintField(w, t, fieldAt(t, cell));
}

LRESULT setCursor(HWND w, TextData& t, const int32_t* p) {
  if (!p) return kTwOutOfRange;
  int32_t field = p[0], row = p[1], column = p[2];
  // Field 0 means screen coordinates: row 2, column 5 is cell 84. With a field number, row and
  // column count inside that field.
  if (field == 0) {
    if (row < 1 || row > t.maxRows || column < 1 || column > kColumns) return kTwOutOfRange;
    moveCursorTo(w, t, (row - 1) * kColumns + column - 1);
    return 0;
  }
  if (field < 1 || field > int32_t(t.f.fields.size())) return kTwNoPlace;
  const auto& d = t.f.fields[size_t(field - 1)];
  if (!placed(d)) return kTwNoPlace;
  if (row < 1 || row > d.height || column < 1 || column > d.width) return kTwOutOfRange;
  std::vector<int> cells = cellsOf(d, t.cellCount);
  // In a field 10 wide, row 2, column 3 is place 10 + 2 = 12 of its cell list.
  size_t k = size_t(row - 1) * size_t(d.width) + size_t(column - 1);
  if (k >= cells.size()) return kTwOutOfRange;
  moveCursorTo(w, t, cells[k]);
  return 0;
}

// The inverse of setCursor: the three words it writes can be passed back to it.
void getCursor(const TextData& t, int32_t* p) {
  if (!p) return;
  int cell = cursorIndex(t), field = fieldAt(t, cell);
  if (field) {
    const auto& d = t.f.fields[size_t(field - 1)];
    std::vector<int> cells = cellsOf(d, t.cellCount);
    auto at = std::find(cells.begin(), cells.end(), cell);
    if (at != cells.end() && d.width > 0) {
      // Place 12 in a field 10 wide comes back as row 2, column 3.
      int k = int(at - cells.begin());
      p[0] = field, p[1] = k / d.width + 1, p[2] = k % d.width + 1;
      return;
    }
  }
  p[0] = 0, p[1] = t.cursorRow + 1, p[2] = t.cursorColumn + 1;
}

// Relies on the order of the type codes: those up to kFieldNumeric take typing, while code
// elsewhere treats kFieldProtected and above as closed to it.
bool isInput(const TextData& t, int cell) { return t.f.kinds[size_t(cell)] <= kFieldNumeric; }

// The first cell after the field under the cursor (the next cell when there is none).
int afterField(const TextData& t) {
  int cell = cursorIndex(t), field = fieldAt(t, cell);
  if (field) {
    std::vector<int> cells = cellsOf(t.f.fields[size_t(field - 1)], t.cellCount);
    if (!cells.empty()) cell = cells.back();
  }
  // The last cell of the screen is followed by cell 0.
  return (cell + 1) % t.cellCount;
}

// From start on, wrapping once round the screen, the first cell the test accepts; start itself
// when none does.
template <class Accept>
int searchForward(const TextData& t, int start, Accept accept) {
  // The test starts with start itself and visits each cell once, so the search ends even on a
  // screen with no match.
  for (int i = 0; i < t.cellCount; ++i) {
    int c = (start + i) % t.cellCount;
    if (accept(c)) return c;
  }
  return start;
}

// Stops at cells that take typing and passes over the protected stops where tab halts. With no
// input field on the screen the cursor goes to the cell after the current field.
void nextInput(HWND w, TextData& t) {
  int start = afterField(t);
  int to = t.f.kinds[size_t(start)] >= kFieldProtected ? searchForward(t, start, [&](int c) { return isInput(t, c); })
                                                       : start;
  moveCursorTo(w, t, to);
}

// Differs from nextInput in halting at every kind but plain kFieldProtected, so protected stop
// fields are reached too.
void tab(HWND w, TextData& t) {
  int start = afterField(t);
  int to = t.f.kinds[size_t(start)] == kFieldProtected
               ? searchForward(t, start, [&](int c) { return t.f.kinds[size_t(c)] != kFieldProtected; })
               : start;
  moveCursorTo(w, t, to);
}

void backTab(HWND w, TextData& t) {
  int from = cursorIndex(t);
  // Walks back from the cell before the cursor and tests the cursor's own cell last. The target is
  // the nearest such cell, which may be in the middle or at the end of a field.
  for (int i = 1; i <= t.cellCount; ++i) {
    // The remainder of a negative number is negative in C++, hence the added cellCount: from cell
    // 0 one step back on 2400 cells gives -1, then 2399.
    int c = ((from - i) % t.cellCount + t.cellCount) % t.cellCount;
    if (t.f.kinds[size_t(c)] != kFieldProtected) {
      moveCursorTo(w, t, c);
      return;
    }
  }
}

// The cursor's place in its field's cell list, or -1 with no field.
int placeInField(const TextData& t, std::vector<int>& cells) {
  int cell = cursorIndex(t), field = fieldAt(t, cell);
  // cells is left as the caller passed it when there is no field, so callers must test for -1
  // before using it.
  if (!field) return -1;
  cells = cellsOf(t.f.fields[size_t(field - 1)], t.cellCount);
  auto at = std::find(cells.begin(), cells.end(), cell);
  return at == cells.end() ? -1 : int(at - cells.begin());
}

void deleteChar(HWND w, TextData& t) {
  int cell = cursorIndex(t);
  std::vector<int> cells;
  int k = placeInField(t, cells);
  // The test on k also guards the steps below, which need a non-empty cell list. A refusal beeps
  // and changes nothing.
  if (t.f.kinds[size_t(cell)] >= kFieldProtected || k < 0) {
    MessageBeep(0);
    return;
  }
  int field = fieldAt(t, cell);
  t.f.modified[size_t(field - 1)] = 1;
  // Closes the gap within the field, across its rows in field order: ABCD with the cursor on B
  // becomes ACD and a blank.
  for (size_t i = size_t(k); i + 1 < cells.size(); ++i) t.f.cells[size_t(cells[i])] = t.f.cells[size_t(cells[i + 1])];
  t.f.cells[size_t(cells.back())] = kBlank;
  repaintField(w, t, field);
}

// Ctrl+End blanks the field from the cursor on; Ctrl+Home from its start through the cursor.
void eraseField(HWND w, TextData& t, bool toEnd) {
  int cell = cursorIndex(t);
  std::vector<int> cells;
  int k = placeInField(t, cells);
  if (t.f.kinds[size_t(cell)] >= kFieldProtected || k < 0) {
    MessageBeep(0);
    return;
  }
  // A half-open range: in a field of 5 cells with the cursor at place 2, Ctrl+End blanks places 2
  // to 4 and Ctrl+Home 0 to 2.
  size_t from = toEnd ? size_t(k) : 0, to = toEnd ? cells.size() : size_t(k) + 1;
  for (size_t i = from; i < to; ++i) t.f.cells[size_t(cells[i])] = kBlank;
  int field = fieldAt(t, cell);
  t.f.modified[size_t(field - 1)] = 1;
  repaintField(w, t, field);
}

// strchr also matches the string's terminating zero, so code 0 has to be ruled out first.
bool numericCode(uint8_t c) { return c == kHighMinus || (c && std::strchr("+-.0123456789DEJRdejr", c)); }

// Each refusal (protected cell, non-numeric code in a numeric field, no field, no room to insert)
// beeps before anything is changed.
void typeChar(HWND w, TextData& t, uint8_t code, bool insert) {
  int cell = cursorIndex(t);
  if (cell >= t.cellCount || !isInput(t, cell) || (t.f.kinds[size_t(cell)] == kFieldNumeric && !numericCode(code))) {
    MessageBeep(0);
    return;
  }
  std::vector<int> cells;
  int k = placeInField(t, cells);
  if (k < 0) {
    MessageBeep(0);
    return;
  }
  if (insert) {
    // Inserting pushes the field's last code out, so it is allowed only while that cell is blank.
    if (t.f.cells[size_t(cells.back())] != kBlank) {
      MessageBeep(0);
      return;
    }
    // Runs from the end backwards so that each code is copied on before its cell is overwritten.
    for (size_t i = cells.size() - 1; i > size_t(k); --i) t.f.cells[size_t(cells[i])] = t.f.cells[size_t(cells[i - 1])];
  }
  int field = fieldAt(t, cell);
  t.f.modified[size_t(field - 1)] = 1;
  t.f.cells[size_t(cell)] = code;
  if (insert) repaintField(w, t, field);
  else repaintCell(w, t, cell);
  // One column on; at column 79 only where the field runs on into the next row.
  int next = cell;
  // Steps one column right even at a field's right edge. If that cell is closed to typing, the
  // last line goes on to the next input cell, which for a field of several rows can be its own
  // next row.
  if (t.cursorColumn < kColumns - 1) next = cell + 1;
  else if (size_t(k) + 1 < cells.size()) next = cells[size_t(k) + 1];
  moveCursorTo(w, t, next);
  if (t.f.kinds[size_t(next)] >= kFieldProtected) nextInput(w, t);
}

void rebuildCaret(HWND w, const TextData& t) {
  if (GetFocus() != w) return;
  // A caret's shape is fixed when it is made, so a change of font or insert mode needs a new one.
  // Insert mode shows a thin bar, overtype a full cell.
  DestroyCaret();
  // The presence of the property is the mode; its value is not looked at.
  bool insert = GetPropA(w, kInsertProp) != nullptr;
  int width = 1;
  SystemParametersInfoW(SPI_GETCARETWIDTH, 0, &width, 0);
  CreateCaret(w, HBITMAP{}, insert ? std::max(width, 1) : t.cellWidth, t.cellHeight);
  placeCaret(w, t);
  // A newly created caret is hidden until it is shown.
  ShowCaret(w);
}

// Editing happens here, on TW_KEYEVENT. The keyboard messages themselves are merely queued by
// TextProc, so a key has no effect on the screen until its record comes back through this message.
void keyEvent(HWND w, TextData& t, const KeyRecord* k) {
  if (!k) return;
  if (k->kind == kKindChar) {
    typeChar(w, t, uint8_t(k->character & 0xFF), k->insert != 0);
    return;
  }
  if (k->kind != kKindKey) return;
  uint8_t shift = k->shift;
  int row = t.cursorRow, col = t.cursorColumn, last = lastRow(t);
  auto go = [&](int r, int c) { moveCursorTo(w, t, r * kColumns + c); };
  switch (k->function) {
    case kKeyBackspace: {
      if (shift) return;
      if (col > 0) {
        --col;
      } else {
        col = kColumns - 1;
        row = row > 0 ? row - 1 : last;
      }
      go(row, col);
      int cell = cursorIndex(t);
      // The cursor has already moved left. The code there is deleted only if the next cell has the
      // same owner, so from just behind a field Backspace steps onto its last cell without erasing
      // it.
      if (isInput(t, cell) && cell + 1 < t.cellCount && t.f.owners[size_t(cell) + 1] == t.f.owners[size_t(cell)])
        deleteChar(w, t);
      return;
    }
    case kKeyDelete: deleteChar(w, t); return;
    case kKeyDown: go(row >= last ? 0 : row + 1, col); return;
    case kKeyEnd:
    case kKeyHome:
      // Without Ctrl alone held, Home and End do nothing here.
      if (shift == kCtrlState) eraseField(w, t, k->function == kKeyEnd);
      return;
    case kKeyInsert:
      if (GetPropA(w, kInsertProp)) RemovePropA(w, kInsertProp);
      else SetPropA(w, kInsertProp, reinterpret_cast<HANDLE>(1));
      rebuildCaret(w, t);
      return;
    case kKeyLeft:
      if (col > 0) go(row, col - 1);
      else go(row > 0 ? row - 1 : last, kColumns - 1);
      return;
    case kKeyRight:
      if (col < kColumns - 1) go(row, col + 1);
      else go(row >= last ? 0 : row + 1, 0);
      return;
    case kKeyTab:
      if (shift == 0) tab(w, t);
      else if (shift == kShiftState) backTab(w, t);
      return;
    case kKeyUp: go(row > 0 ? row - 1 : last, col); return;
    case kKeyPadSlash:
      if (shift == 0 || shift == kShiftState) {
        // The record is const, so a copy is turned into a character event, and the slash is typed
        // from the record's own character value.
        KeyRecord c = *k;
        c.kind = kKindChar;
        keyEvent(w, t, &c);
      }
      return;
  }
}

// Puts pending changes on the window: the whole client area when repaintAll is set, otherwise the
// fields marked changed.
void refresh(HWND w, TextData& t, bool front) {
  if (t.repaintAll) {
    InvalidateRect(w, nullptr, TRUE);
  } else {
    for (size_t i = 0; i < t.f.changed.size(); ++i)
      if (t.f.changed[i]) repaintField(w, t, int(i) + 1);
  }
  t.repaintAll = false;
  std::fill(t.f.changed.begin(), t.f.changed.end(), 0);
  // Paints at once instead of waiting for the message queue to run empty.
  UpdateWindow(w);
  if (front) ActivateWindow(w);
}

// ---- Font, painting, creation ------------------------------------------------------------------

LOGFONTW wideFont(const LOGFONTA& a) {
  LOGFONTW lf{};
  // The two structures have the same layout up to the face name, so that part is copied as it
  // stands. The name is widened byte by byte, at most 31 characters, and the zeroed structure
  // supplies the terminator.
  std::memcpy(&lf, &a, offsetof(LOGFONTA, lfFaceName));
  for (int i = 0; i < 31 && a.lfFaceName[i]; ++i) lf.lfFaceName[i] = char16_t(uint8_t(a.lfFaceName[i]));
  return lf;
}

// The usable screen: the work area less the frame, caption and menu of the window's style.
SIZE usableScreen(HWND frame) {
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT nc{0, 0, 0, 0};
  // Adjusting an empty rectangle yields just the borders: its width and height afterwards are what
  // the frame takes from the work area.
  AdjustWindowRectEx(&nc, DWORD(GetWindowLongW(frame, GWL_STYLE)), uint32_t(GetMenu(frame)) != 0,
                     DWORD(GetWindowLongW(frame, GWL_EXSTYLE)));
  return SIZE{std::max(1, int(work.right - work.left) - int(nc.right - nc.left)),
              std::max(1, int(work.bottom - work.top) - int(nc.bottom - nc.top))};
}

HFONT initialFont(HWND frame) {
  LOGFONTA saved{};
  uint32_t len = sizeof saved;
  static_assert(sizeof(LOGFONTA) == 60);
  LOGFONTW lf{};
  // A font saved by chooseFont wins; the defaults below apply when the option cannot be read.
  if (ReadOption("AP 124", nullptr, "Logical Font", &saved, &len) == 0) {
    lf = wideFont(saved);
  } else {
    SIZE screen = usableScreen(frame);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    if (work.bottom - work.top == kSmallScreenHeight) {
      // On a work area 480 pixels high the font is fitted to the screen, 32 rows by 80 columns,
      // instead of being given a point size.
      lf.lfHeight = screen.cy / 32;
      lf.lfWidth = screen.cx / kColumns;
    } else {
      HDC dc = GetDC(HWND{});
      int dpi = uint32_t(dc) ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
      if (uint32_t(dc)) ReleaseDC(HWND{}, dc);
      // A negative height asks for character height without internal leading. The 36 rounds to
      // nearest: 10 points at 96 dpi is (960 + 36) / 72 = 13.
      lf.lfHeight = -LONG((kDefaultPoints * dpi + 36) / 72);
    }
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = SYMBOL_CHARSET;
    lf.lfPitchAndFamily = FIXED_PITCH;
    std::u16string face = u"Courier KALO";
    std::copy(face.begin(), face.end(), lf.lfFaceName);
  }
  // The product's faces may not be installed: a monospaced face stands in.
  WCHAR face[32];
  fixedPitchFace(lf.lfFaceName, face);
  std::memcpy(lf.lfFaceName, face, sizeof face);
  return CreateFontIndirectW(&lf);
}

// Measures the font and makes it current without taking ownership: destroy deletes ownFont alone,
// so a font given by WM_SETFONT remains the sender's.
void takeFont(HWND w, TextData& t, HFONT font, bool redraw) {
  HDC dc = GetDC(w);
  if (!uint32_t(dc)) {
    aplprintf("GetDC failed");
    return;
  }
  HFONT old = SelectObject(dc, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  t.font = font;
  // At least 1, because paint and create divide by the cell height.
  t.cellWidth = std::max(1, int(tm.tmAveCharWidth));
  t.cellHeight = std::max(1, int(tm.tmHeight + tm.tmExternalLeading));
  t.leading = int(tm.tmExternalLeading);
  t.byteFont = IsBytKaloFont(font);
  t.uniFont = IsUniKaloFont(font);
  AdjustTextWindowSize(w);
  if (redraw) {
    InvalidateRect(w, nullptr, TRUE);
    UpdateWindow(w);
  }
  // The caret has the size of a cell, so it is remade once the new measurements are in.
  rebuildCaret(w, t);
}

void paint(HWND w, const TextData& t) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  HFONT old = SelectObject(dc, t.font);
  SetBkMode(dc, TRANSPARENT);
  // Rows are painted whole, across 80 columns. With cells 16 high, a damaged strip from 20 to 50
  // gives rows 1 up to but not including (50 + 15) / 16 = 4.
  int firstRow = std::max(0, int(ps.rcPaint.top) / t.cellHeight);
  int endRow = std::min(t.maxRows, (int(ps.rcPaint.bottom) + t.cellHeight - 1) / t.cellHeight);
  // The reverse highlight: the cursor's row, across the columns of its field.
  int hiField = 0, hiFrom = 0, hiTo = -1;
  if (t.f.highlight) {
    int field = fieldAt(t, cursorIndex(t));
    if (field) {
      const auto& d = t.f.fields[size_t(field - 1)];
      bool wraps = d.height == 1 && d.column - 1 + d.width > kColumns;
      // 0-based and inclusive: column 5, width 3 highlights columns 4 to 6. Protected fields and
      // fields that run on into another row get no highlight.
      if (d.type != kFieldProtected && !wraps) hiField = field, hiFrom = d.column - 1, hiTo = d.column - 2 + d.width;
    }
  }
  // Faces other than the one-byte APL ones take the codes as their Unicode characters.
  int uni = t.uniFont || !t.byteFont;
  for (int r = firstRow; r < endRow; ++r)
    for (int c = 0; c < kColumns; ++c) {
      int cell = r * kColumns + c;
      uint8_t attr = t.f.colors[size_t(cell)];
      COLORREF fg = kPalette[attr & 15], bg = kPalette[attr >> 4];
      // The owner test keeps cells that an overlapping field has taken out of the highlight.
      if (hiField && r == t.cursorRow && c >= hiFrom && c <= hiTo && t.f.owners[size_t(cell)] == hiField)
        std::swap(fg, bg);
      RECT box = cellRect(t, cell);
      HBRUSH b = CreateSolidBrush(bg);
      FillRect(dc, &box, b);
      DeleteObject(b);
      SetTextColor(dc, fg);
      char code = char(t.f.cells[size_t(cell)]);
      UniTextOut(uni, t.byteFont, dc, box.left, box.top + t.leading, &code, 1);
    }
  // The old font goes back before the device context is given up, so t.font is not left selected
  // in it.
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

// Closing hides the window and keeps its record and formats; they are freed on WM_DESTROY. A
// waiting partner is first told through the shared variable.
void closeWindow(HWND w) {
  if (HANDLE waiting = GetPropA(w, kWaitingProp)) {
    // Removed before the notice goes out, so closing again does not send it twice.
    RemovePropA(w, kWaitingProp);
    HWND frame = HWND(uint32_t(uintptr_t(waiting)));
    HWND var = HWND(uint32_t(uintptr_t(GetPropA(frame, kSvObjectProp))));
    alignas(16) uint8_t cdr[32] = {};
    FillCdrHeader(cdr, sizeof cdr, 1, 1, 0);
    int32_t value = kClosedWhileWaiting;
    // The value follows the 16 bytes of header.
    std::memcpy(cdr + 16, &value, sizeof value);
    SpecifyVariable(uint32_t(var) ? var : frame, cdr);
  }
  ShowWindow(w, SW_HIDE);
}

void chooseFont(HWND w) {
  if (FontDlg(w, nullptr) != 0) return;
  // The font is read back from the window itself and saved under the name initialFont reads, so
  // later windows start with it.
  HFONT f = HFONT(uint32_t(SendMessageW(w, WM_GETFONT, 0, 0)));
  LOGFONTW lf{};
  if (!uint32_t(f) || !GetObjectW(toObj(f), sizeof lf, &lf)) return;
  LOGFONTA a{};
  std::memcpy(&a, &lf, offsetof(LOGFONTA, lfFaceName));
  for (int i = 0; i < 31 && lf.lfFaceName[i]; ++i)
    a.lfFaceName[i] = lf.lfFaceName[i] < 0x80 ? char(lf.lfFaceName[i]) : '?';
  SaveOption("AP 124", nullptr, "Logical Font", &a, sizeof a);
}

LRESULT create(HWND w, const CREATESTRUCTW* cs) {
  SetPropA(w, kTypeProp, reinterpret_cast<HANDLE>(uintptr_t(kTextWindowType)));
  RemovePropA(w, kInsertProp);
  // A top-level cell window has the text windows' menu (copy, select all, font).
  if (!(DWORD(GetWindowLongW(w, GWL_STYLE)) & WS_CHILD) && !uint32_t(GetMenu(w)) && ResourceDllInstance)
    if (HMENU menu = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(1001)); uint32_t(menu)) SetMenu(w, menu);
  auto* t = new (std::nothrow) TextData;
  if (!t) {
    aplprintf("calloc WINDATA_TEXT failed");
    return -1;
  }
  // Must precede takeFont and setFormat: both call AdjustTextWindowSize, which finds the record
  // through this property.
  SetPropA(w, kRecordProp, t);
  t->frame = cs && uint32_t(cs->hwndParent) ? cs->hwndParent : w;
  t->instance = cs ? cs->hInstance : nullptr;
  HFONT font = initialFont(t->frame);
  if (!uint32_t(font)) {
    aplprintf("CreateFontIndirect failed");
    return -1;
  }
  t->ownFont = font;
  takeFont(w, *t, font, false);
  // Needs the cell height that takeFont has just measured; the per-cell vectors are then sized
  // from cellCount in setFormat.
  t->maxRows = std::max(1, int(usableScreen(t->frame).cy) / t->cellHeight);
  t->cellCount = t->maxRows * kColumns;
  t->defaultColor = kFirstDefaultColor;
  // The opening format is one protected field over the whole screen, so typing is refused until a
  // format with input fields is set.
  FieldDescriptor first{1, 1, t->maxRows, kColumns, kFieldProtected, 1};
  if (setFormat(w, *t, 1, &first) != 0) return -1;
  t->cursorRow = t->cursorColumn = 0;
  t->showRows = t->showColumns = 0;
  return 0;
}

void destroy(HWND w, TextData* t) {
  // Formats pushed and not popped are still owned by the stack and are deleted with it.
  Purge(w, kFormatStack, [](uintptr_t d) { delete reinterpret_cast<Format*>(d); });
  Purge(w, kInputQueue, PurgeProcFree);
  RemovePropA(w, kInsertProp);
  // Taken off before the record is deleted, so a later message finds no record and goes to the
  // default procedure.
  RemovePropA(w, kRecordProp);
  RemovePropA(w, kTypeProp);
  if (t && uint32_t(t->ownFont)) DeleteObject(t->ownFont);
  delete t;
}

}  // namespace

COLORREF cellPalette(int index) { return kPalette[index & 15]; }

void installTextProc() { SetAplClassProc("TextProc", TextProc); }

}  // namespace kalo::tw

using namespace kalo::tw;

// Called after each change of format or font. It sizes the frame so that its client area holds the
// rows and columns shown, leaving position, stacking order and activation alone.
extern "C" int AdjustTextWindowSize(HWND w) {
  TextData* t = dataOf(w);
  if (!t) return 0;
  int columns = t->showColumns ? t->showColumns : kScreenColumns;
  int rows = t->showRows ? t->showRows : t->f.rowsInUse;
  RECT r{0, 0, columns * t->cellWidth, rows * t->cellHeight};
  HWND sized = t->frame;
  AdjustWindowRectEx(&r, DWORD(GetWindowLongW(sized, GWL_STYLE)), uint32_t(GetMenu(sized)) != 0,
                     DWORD(GetWindowLongW(sized, GWL_EXSTYLE)));
  constexpr UINT keep = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
  SetWindowPos(sized, HWND{}, 0, 0, r.right - r.left, r.bottom - r.top, keep);
  // A window inside a separate frame is also set to the bare cell area, without borders.
  if (sized != w) SetWindowPos(w, HWND{}, 0, 0, columns * t->cellWidth, rows * t->cellHeight, keep);
  return 0;
}

extern "C" LRESULT TextProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // Handled ahead of the lookup, since the record does not exist until create has run.
  if (m == WM_CREATE) return create(w, reinterpret_cast<const CREATESTRUCTW*>(lp));
  TextData* t = dataOf(w);
  if (!t) return DefWindowProcW(w, m, wp, lp);
  // For some messages wp is a pointer to 32-bit words, for others a number; the cases that use it
  // as a pointer read it through this.
  auto* words = reinterpret_cast<int32_t*>(wp);
  switch (m) {
    case WM_DESTROY: destroy(w, t); return 0;
    case TW_KEYEVENT: keyEvent(w, *t, reinterpret_cast<const KeyRecord*>(wp)); return 0;
    case TW_SETFORMAT: return setFormat(w, *t, int(wp), reinterpret_cast<const FieldDescriptor*>(lp));
    case TW_WRITEFIELD:
    case TW_WRITEFIELD2: return writeField(*t, wp, reinterpret_cast<const uint8_t*>(lp));
    case TW_SETDEFCOLOR:
      if (wp > 255) return kTwBadValue;
      t->defaultColor = uint8_t(wp);
      // Cells belonging to a field keep their colours; just the unowned ones take the new default.
      for (int c = 0; c < t->cellCount; ++c)
        if (!t->f.owners[size_t(c)]) t->f.colors[size_t(c)] = t->defaultColor;
      t->repaintAll = true;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case TW_GETFORMAT:
      if (words) *words = int32_t(t->f.fields.size());
      // Hands out the live list, not a copy: the pointer holds until a set, push, pop or destroy
      // replaces the list.
      if (lp) *reinterpret_cast<const FieldDescriptor**>(lp) = t->f.fields.data();
      return 0;
    case TW_READFIELD: return readField(*t, wp, reinterpret_cast<uint8_t*>(lp));
    case TW_GETDEFCOLOR: return t->defaultColor;
    case TW_GETSCREENSIZE:
      if (words) *words = t->maxRows;
      if (lp) *reinterpret_cast<int32_t*>(lp) = kScreenColumns;
      return 0;
    case TW_READSCREEN:
      // Copies maxRows * 80 codes, so the caller sizes the buffer from TW_GETSCREENSIZE.
      if (wp) std::memcpy(reinterpret_cast<uint8_t*>(wp), t->f.cells.data(), size_t(t->cellCount));
      return 0;
    case TW_SETCURSOR: return setCursor(w, *t, words);
    case TW_SETHIGHLIGHT:
      t->f.highlight = wp != 0;
      repaintField(w, *t, fieldAt(*t, cursorIndex(*t)));
      return 0;
    case TW_SETFIELDTYPE:
      if (!validField(*t, wp)) return kTwNoField;
      if (lp < 0 || lp > kFieldProtectedStop) return kTwBadType;
      t->f.fields[wp - 1].type = int32_t(lp);
      applyType(*t, int(wp));
      return 0;
    case TW_SETFIELDCOLOR:
      if (!validField(*t, wp)) return kTwNoField;
      if (lp < 0 || lp > 255) return kTwBadValue;
      t->f.fields[wp - 1].color = int32_t(lp);
      // Shows at the next refresh, through the changed flag.
      applyColor(*t, int(wp));
      return 0;
    case TW_SETCELLCOLORS: return setCellColors(w, *t, wp, reinterpret_cast<const int32_t*>(lp));
    case TW_GETFIELDSIZE: {
      if (!validField(*t, wp)) return kTwNoField;
      const auto& d = t->f.fields[wp - 1];
      if (lp) *reinterpret_cast<int32_t*>(lp) = d.height * d.width;
      return 0;
    }
    case TW_GETCELLCOLORS: return getCellColors(*t, wp, reinterpret_cast<uint8_t*>(lp));
    case TW_GETCELLSIZE:
      if (wp) *reinterpret_cast<uint16_t*>(wp) = uint16_t(t->cellWidth);
      if (lp) *reinterpret_cast<uint16_t*>(lp) = uint16_t(t->cellHeight);
      return 0;
    case TW_CLEARMODIFIED: std::fill(t->f.modified.begin(), t->f.modified.end(), 0); return 0;
    case TW_GETCURSOR: getCursor(*t, words); return 0;
    case TW_GETHIGHLIGHT: return t->f.highlight;
    case TW_FILLOWNERS:
      if (!validField(*t, wp)) return kTwNoField;
      applyOwners(*t, int(wp));
      return 0;
    case TW_NEXTINPUT: nextInput(w, *t); return 0;
    case TW_DELETECHAR: deleteChar(w, *t); return 0;
    case TW_BACKTAB: backTab(w, *t); return 0;
    case TW_TAB: tab(w, *t); return 0;
    case TW_PUSHFORMAT: return pushFormat(w, *t, int(wp), reinterpret_cast<const FieldDescriptor*>(lp));
    case TW_POPFORMAT: return popFormats(w, *t, wp);
    case TW_REDEFINEFIELDS:
      return redefineFields(w, *t, reinterpret_cast<const int32_t*>(wp), reinterpret_cast<const FieldDescriptor*>(lp));
    case TW_REFRESH: refresh(w, *t, wp != 0); return 0;

    case WM_SETFOCUS: rebuildCaret(w, *t); return 0;
    case WM_KILLFOCUS:
      HideCaret(w);
      DestroyCaret();
      return 0;
    case WM_PAINT: paint(w, *t); return 0;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(w, &r);
      // The background half of the default colour, matching what paint uses for cells of that
      // colour.
      HBRUSH b = CreateSolidBrush(kPalette[t->defaultColor >> 4]);
      FillRect(HDC(uint32_t(wp)), &r, b);
      DeleteObject(b);
      return 1;
    }
    // With no active window, the click that activates this one is swallowed and not passed on as a
    // mouse message.
    case WM_MOUSEACTIVATE: return uint32_t(GetActiveWindow()) ? MA_ACTIVATE : MA_ACTIVATEANDEAT;
    // Lifts the system's limit on window size, so a format larger than the screen can still be
    // given its full size.
    case WM_GETMINMAXINFO: reinterpret_cast<MINMAXINFO*>(lp)->ptMaxTrackSize = {32767, 32767}; return 0;
    case WM_SETFONT: takeFont(w, *t, HFONT(uint32_t(wp)), LOWORD(lp) != 0); return 0;
    case WM_GETFONT: return LRESULT(uint32_t(t->font));
    case WM_CLEAR:
      // Clears text and edit marks across the screen; fields, types and colours stay.
      std::fill(t->f.cells.begin(), t->f.cells.end(), uint8_t(' '));
      std::fill(t->f.modified.begin(), t->f.modified.end(), 0);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_IME_CHAR:
      // Bit 31 of lp marks a key release, which carries no character to queue.
      if (lp & LPARAM(0x80000000u)) return 0;
      [[fallthrough]];
    case WM_CHAR:
    case WM_SYSCHAR:
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: QueueKeyEvent(w, m, wp, lp); return 0;
    case WM_COMMAND:
      if (LOWORD(wp) == kTextFontCommand) chooseFont(w);
      return 0;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of a WM_SYSCOMMAND code itself, so they are masked off
      // before comparing.
      if ((wp & 0xFFF0) == kScClose) {
        closeWindow(w);
        return 0;
      }
      break;
    case WM_CLOSE: closeWindow(w); return 0;  // the layer's close box sends this alone
  }
  return DefWindowProcW(w, m, wp, lp);
}
