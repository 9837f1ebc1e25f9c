// The grid control: a matrix of cells with headings, a focus cell, selected ranges, in-place
// editing and the clipboard. `GridModel` holds every piece of state and answers every key, click
// and private message without a window; the window class only paints it and routes messages to
// it. Cell text is kept in UTF-16 in every grid; the one-byte entry points convert through the
// APL code page.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kalo/winlayer.h"

// ---- Private messages, notifications, styles ----------------------------------------------------
enum : UINT {
  GM_GETCTLDATA = 2025,
  GM_KEYDOWN = 2026,
  GM_SYSKEYDOWN = 2027,
  GM_CHAR = 2028,
  GM_SETPRECISION = 2029,
  GM_GETCOLOURBLOCK = 2030,
  GM_APPLYCOLOURS = 2031,
  GM_GETRANGECOUNT = 2032,
  GM_GETFOCUSKIND = 2033,
  GM_CONVERTCELL = 2034,
  GM_DELETE = 2035,
  GM_INSERT = 2036,
  GM_APPEND = 2037,
  GM_RESIZE = 2038,
  GM_GETHEADINGS = 4299,
  GM_SETHEADINGS = 4300,
  GM_ISMULTICELL = 4302,
  GM_ENABLEAPLINPUT = 4303,
  GM_QUERYAPLINPUT = 4304,
  GM_SIZEFRAME = 4326,
  GM_MODIFIED = 4335,  // to the parent named at creation, once, on the first change
  GM_SETPRINTPACKING = 4346,
  GM_GETPRINTPACKING = 4347,
};

// Codes of the grid notification (WM_NOTIFY to the parent).
enum GridNotifyCode : int32_t {
  GN_EDITOPENED = 1,
  GN_BUTTONPUSHED = 2,
  GN_CHANGED = 3,
  GN_EDITCLOSED = 4,
  GN_FOCUSMOVED = 6,
  GN_ROWHEADING = 7,
  GN_COLHEADING = 8,
  GN_NUMBERCHANGE = 9,  // answer 0 refuses
  GN_TEXTTONUMBER = 10  // answer 0 keeps text
};

// The block WM_NOTIFY's lparam points at: four 32-bit words; the parent writes `result`.
struct GridNotify {
  HWND grid;
  uint32_t id;
  int32_t code;
  int32_t result;
};
static_assert(sizeof(GridNotify) == 16);

enum : uint32_t {
  GS_ROWHEADINGS = 0x0001,
  GS_COLHEADINGS = 0x0002,
  GS_ROWSELECT = 0x0004,
  GS_COLSELECT = 0x0008,
  GS_ROWSIZE = 0x0010,
  GS_COLSIZE = 0x0020,
  GS_MULTIRANGE = 0x0040,
  GS_FITFONT = 0x0080,
  GS_NUMBERENTRY = 0x0100,
  GS_ALTINSERT = 0x0200,
  GS_KINDCOLOURS = 0x0400,
  GS_TABLEAVES = 0x10000,
};

// The creation data of a grid window: 10 bytes.
#pragma pack(push, 1)
struct GridCtlData {
  uint16_t size;
  int32_t rows;
  int32_t cols;
};
#pragma pack(pop)
static_assert(sizeof(GridCtlData) == 10);

// ---- Cells and ranges ----------------------------------------------------------------------------
enum CellKind : uint8_t { CK_NONE = 0, CK_TEXT = 1, CK_INT = 2, CK_REAL = 3, CK_CMPX = 4 };
enum CellType : uint8_t { CT_PLAIN = 0, CT_ENTRY = 1, CT_BUTTON = 2, CT_WINDOW = 3 };
enum CellState : int { CS_READONLY = 1, CS_PUSHED = 3, CS_WRAP = 4 };

// One data cell, heading or the corner: five attribute bytes and the value. The bytes follow
// the packed record of the interface (fg, bg, edges|type|justify, kind|states, rank); the text
// is owned by the model that holds the cell.
struct GridCell {
  uint8_t fgByte = 0, bgByte = 0, layout = 0, state = 0, rank = 0;
  // The widest member first: `v = {}` then clears every byte, a text pointer's included.
  union {
    double c[2];
    int32_t i;
    double r;
    char16_t* text;
    uint32_t window;
  } v{};

  int fg() const { return fgByte & 0x1F; }
  int bg() const { return bgByte & 0x1F; }
  void setFg(int x) { fgByte = uint8_t((fgByte & 0xE0) | (x & 0x1F)); }
  void setBg(int x) { bgByte = uint8_t((bgByte & 0xE0) | (x & 0x1F)); }
  int edges() const { return layout & 0x0F; }
  int type() const { return (layout >> 4) & 3; }
  int justify() const { return (layout >> 6) & 3; }
  void setEdges(int x) { layout = uint8_t((layout & 0xF0) | (x & 0x0F)); }
  void setType(int x) { layout = uint8_t((layout & 0xCF) | ((x & 3) << 4)); }
  void setJustify(int x) { layout = uint8_t((layout & 0x3F) | ((x & 3) << 6)); }
  int kind() const { return state & 7; }
  void setKind(int k) { state = uint8_t((state & 0xF8) | (k & 7)); }
  bool readOnly() const { return state & 0x08; }
  bool pushed() const { return state & 0x10; }
  bool wrap() const { return state & 0x20; }
  bool found() const { return state & 0x40; }
  void setBit(int bit, bool on) { state = uint8_t(on ? state | (1u << bit) : state & ~(1u << bit)); }
  bool isNumber() const { return kind() >= CK_INT && kind() <= CK_CMPX; }
  // An entry cell, or a button that is not read-only.
  bool focusable() const { return type() == CT_ENTRY || (type() == CT_BUTTON && !readOnly()); }
};

// The three templates (value empty).
inline GridCell gridDataCell() { return GridCell{0x00, 0x00, 0x5F, 0x21, 0x01, {}}; }
inline GridCell gridHeadingCell() { return GridCell{0x01, 0x01, 0xAF, 0x21, 0x01, {}}; }
inline GridCell gridCornerCell() { return GridCell{0x01, 0x01, 0xAF, 0x29, 0x00, {}}; }

enum RangeKind : int32_t { RK_CELLS = 0, RK_COLUMNS = 1, RK_ROWS = 2 };
// First is the anchor, last the moving corner; stored unordered.
struct CellRange {
  int32_t firstRow = 0, firstCol = 0, lastRow = 0, lastCol = 0, kind = RK_CELLS;
  bool operator==(const CellRange&) const = default;
};

// ---- Numbers as cell text ------------------------------------------------------------------------
namespace kalo::grid {

inline constexpr char16_t kHighMinus = u'\u00AF';
inline constexpr int kMaxCellText = 32768;

struct ParsedNumber {
  int kind = 1;  // 1 not a number, 2 integer, 3 real, 4 complex
  int32_t i = 0;
  double r = 0, im = 0;
};

// "%.*G" in the C locale with the precision; "+" dropped, "-" as the high minus.
std::u16string formatReal(double v, int precision);
std::u16string formatComplex(double re, double im, int precision);
std::u16string formatInteger(int64_t v);
// The number syntax: optional leading blanks, high-minus reals with E exponents, then
// optionally D, J or R and a second real.
bool isCellNumber(std::u16string_view t);
ParsedNumber parseCellNumber(std::u16string_view t);
// One-byte (APL code page) forms of cell text.
std::string narrowText(std::u16string_view t);
std::u16string widenText(std::string_view t);

// ---- The model -----------------------------------------------------------------------------------
// What the model asks of its window: notifications, repainting and the in-place editor. Every
// member has a default that does nothing, so the model runs bare in tests.
struct GridHost {
  virtual ~GridHost() = default;
  virtual int32_t notify(int32_t /*code*/) { return 0; }
  virtual void modifiedFirst() {}  // message 4335 to the parent
  virtual void repaint() {}
  virtual void beep() {}
  virtual void editorOpened(const std::u16string& /*text*/) {}
  virtual void editorClosed() {}
  virtual void editorSetText(const std::u16string& /*text*/) {}
  virtual void scrolled(int /*dCols*/, int /*dRows*/) {}  // for slave grids
  virtual void insertOrDeleteRefused(const char* /*text*/) {}
  virtual bool onSessionThread() { return false; }
  virtual void clipboardOp(UINT /*msg*/) {}  // WM_COPY, WM_CUT, WM_PASTE from the keys
  virtual void nextDlgCtl(bool /*previous*/) {}
  virtual void takeFocus() {}
  // Yes (6) enlarges the matrix for a paste that reaches past it, No (7) truncates, Cancel (2).
  virtual int askEnlarge() { return 7; }
};

struct GridMetrics {
  int fontHeight = 16, aveCharWidth = 7, edge = 2, focusW = 1, focusH = 1, nWidth = 7, digitWidth = 7;
};

class GridModel {
 public:
  // Refuses negative counts and extents whose cell count does not fit (false).
  bool create(int64_t rows, int64_t cols, uint32_t style, const GridMetrics& m);
  ~GridModel();
  GridModel() = default;
  GridModel(const GridModel&) = delete;
  GridModel& operator=(const GridModel&) = delete;

  GridHost* host = nullptr;
  GridHost& h() { return host ? *host : nullHost_; }

  // Extent and cells.
  int32_t rows() const { return rows_; }
  int32_t cols() const { return cols_; }
  GridCell& cell(int32_t r, int32_t c) { return cells_[size_t(r) * size_t(cols_) + size_t(c)]; }
  const GridCell& cell(int32_t r, int32_t c) const { return cells_[size_t(r) * size_t(cols_) + size_t(c)]; }
  std::vector<GridCell>& colHeadings() { return colHead_; }
  std::vector<GridCell>& rowHeadings() { return rowHead_; }
  GridCell corner = gridCornerCell();
  // True when the block is refused (negative start, count < 1, reaching past the extent).
  bool badBlock(int64_t r, int64_t c, int64_t nr, int64_t nc) const;

  // Values. Text is copied; set* release an old text.
  static void setText(GridCell& cl, std::u16string_view t);
  static void releaseText(GridCell& cl);
  std::u16string cellText(const GridCell& cl) const;  // numbers formatted
  bool hasText(const GridCell& cl) const { return cl.kind() == CK_TEXT || cl.isNumber(); }

  // Block functions of the exported interface: 0 done, 1 refused.
  int setStrings(int r, int c, int nr, int nc, const std::u16string* s, bool one);
  int getStrings(int r, int c, int nr, int nc, std::vector<std::u16string>& out);
  int setChar(int r, int c, int nr, int nc, char16_t ch);
  int setIntegers(int r, int c, int nr, int nc, const int32_t* v, int rank);
  int setReals(int r, int c, int nr, int nc, const double* v, int rank);
  int setComplex(int r, int c, int nr, int nc, const double* v, int rank);
  int setColour(int r, int c, int nr, int nc, const int32_t* v, bool one, bool fg);
  int getColour(int r, int c, int nr, int nc, std::vector<int32_t>& out, bool fg);
  int setType(int r, int c, int nr, int nc, const int32_t* v, bool one);
  int getType(int r, int c, int nr, int nc, std::vector<int32_t>& out);
  int setJustify(int r, int c, int nr, int nc, const int32_t* v, bool one);
  int getJustify(int r, int c, int nr, int nc, std::vector<int32_t>& out);
  int setEdges(int r, int c, int nr, int nc, const int32_t* v, bool one);
  int getEdges(int r, int c, int nr, int nc, std::vector<int32_t>& out);
  int setState(int r, int c, int nr, int nc, int which, const int32_t* v, bool one);
  int getState(int r, int c, int nr, int nc, int which, std::vector<int32_t>& out);
  int getFormat(int r, int c, int nr, int nc, std::vector<int32_t>& out);
  int setFormats(int r, int c, int nr, int nc, const int32_t* v, bool one);
  int setSpan(int r, int c, int nr, int nc);
  int getSpan(int r, int c, int32_t& nr, int32_t& nc) const;
  int setSelection(int r, int c, int nr, int nc);
  void getSelection(int32_t& r, int32_t& c, int32_t& nr, int32_t& nc) const;
  int setColHeadings(const std::u16string* s);
  int setRowHeadings(const std::u16string* s);

  // CDR exchange of a block. get: 0 written, 1 too small (`size` gets the need), 2 bad block.
  int getCdr(int r, int c, int nr, int nc, void* buf, uint32_t& size, bool wide, bool rankFlag);
  // The CDR must be whole and sound (the caller validated its bytes). 0 stored, 1 refused.
  int setCdr(int r, int c, int nr, int nc, const void* cdr, bool wide);

  // Ranges and spans.
  static CellRange normalized(const CellRange& r);
  static bool overlaps(const CellRange& a, const CellRange& b);
  static bool contains(const CellRange& r, int32_t row, int32_t col);
  const CellRange* spanAt(int32_t row, int32_t col) const;  // the span covering the cell
  const std::vector<CellRange>& spans() const { return spans_; }
  CellRange widened(const CellRange& r) const;  // over every span it overlaps
  bool isSelected(int32_t row, int32_t col, int headingKind = 0) const;
  bool singleCellSelection() const;
  CellRange current;
  std::vector<CellRange> extra;
  std::vector<CellRange> windowRanges;  // blocks that hold window cells
  void clearSelection();
  void selectAll();
  int addRangeToSelection();

  // Focus, keys and mouse. Shift state: 1 Shift, 2 Control, 4 Alt.
  int32_t focusRow = 0, focusCol = 0;
  static constexpr int32_t kPageBack = -2147483646, kPageFwd = 2147483646, kFirst = -2147483647, kLast = 2147483647;
  int moveFocus(int32_t dCol, int32_t dRow);
  void moveToFocusable();
  bool anyFocusable() const;
  int keyDown(UINT vk, int shift);  // 1 handled
  int charIn(char16_t ch, int shift);
  void keyUp();
  enum Area { kNothing = 0, kCorner = 1, kColHead = 2, kRowHead = 3, kCell = 4 };
  Area hitTest(int x, int y, int32_t& row, int32_t& col) const;
  // The sizing cursor a position asks for: 2 columns, 1 rows, 0 none (also while a size drags).
  int sizingCursorAt(int x, int y) const;
  void lButtonDown(int x, int y, int shift);
  void mouseMove(int x, int y);
  void lButtonUp();
  void lButtonDblClk(int x, int y);
  void wheel(int delta, int lines);
  bool captured = false;
  int dragMode = 0, sizingCol = -1, sizingRow = -1, headingIndex = 0;

  // Geometry and scrolling.
  GridMetrics metrics;
  uint32_t style = 0;
  int clientW = 0, clientH = 0;
  int rowHeadWidth = 0, colHeadHeight = 0, newColWidth = 0;
  int32_t firstRow = 0, firstCol = 0, visibleRows = 0, visibleCols = 0, maxFirstRow = 0, maxFirstCol = 0;
  int colWidth(int32_t c) const { return colW_[size_t(c)]; }
  int rowHeight(int32_t r) const { return rowH_[size_t(r)]; }
  int64_t colLeft(int32_t c) const { return colX_[size_t(c)]; }
  int64_t rowTop(int32_t r) const { return rowY_[size_t(r)]; }
  int headX() const { return (style & GS_ROWHEADINGS) ? rowHeadWidth : 0; }
  int headY() const { return (style & GS_COLHEADINGS) ? colHeadHeight : 0; }
  RECT cellRect(int32_t row, int32_t col) const;  // client coordinates, spans whole
  RECT colHeadingRect(int32_t col) const;
  RECT rowHeadingRect(int32_t row) const;
  void setClient(int w, int h);
  void updateScroll();
  void scrollBy(int32_t dCols, int32_t dRows, bool fromPeer = false);
  int setColWidth(int32_t c, int w);
  int setRowHeight(int32_t r, int hgt);
  void createDefaultHeadings();
  void setStyle(uint32_t s);
  // Sizes from outside: negative sizes count as 0.
  void setColSizes(const int32_t* w);
  void setRowSizes(const int32_t* h);
  // Refused (1) outside the matrix or on a plain cell; commits an edit, then moves as a key would.
  int setFocusCell(int64_t row, int64_t col);
  // Fits rows to the font and columns to their texts (first 32 characters, 8 in a span's first
  // cell or a wrapped cell), numbers and headings; `width` measures a text in the grid's font.
  void sizeToFont(const std::function<int(std::u16string_view)>& width);

  // Editing.
  bool editing = false;
  int32_t editorCell = -1;
  std::u16string editorText;
  bool editorModified = false;
  bool enabled = true, hasFocus = false;
  void beginEdit(const std::u16string* initial = nullptr);
  void endEdit(bool commit);
  void editorChanged(const std::u16string& t);
  // The editor's text as the value it would store: false when the cell's own value stands.
  bool readEditorValue(GridCell& scratch);

  // Shape and conversion (the GM_ messages): 0 done, 1 refused.
  int convertCell(int to, int32_t row, int32_t col);
  int deleteLines(bool columns);
  int insertLines(bool columns, bool before, int64_t n);
  int append(int64_t addRows, int64_t addCols);
  int resize(int64_t newRows, int64_t newCols);

  // Clearing, copy and paste.
  bool confirmNumberChange();
  void clearRange(const CellRange& r);
  void clearSelected();
  std::u16string selectionText() const;  // tab-separated, CR LF ended
  int pasteCdr(const void* cdr, bool wide);
  int pasteText(std::u16string_view t);
  // One value of a pasted or stored block.
  struct Item {
    int kind = CK_NONE;  // CK_TEXT with `text`, or a number
    int32_t i = 0;
    double r = 0, im = 0;
    std::u16string text;
    int rank = 0;
    bool nested = false;  // an item that is itself nested (refused)
  };
  int pasteItems(int32_t nr, int32_t nc, std::vector<Item>& items, bool matrix);

  // Search and change over the cells' texts (commands 104 find forward, 105 backward, 106 change
  // forward, 107 backward, 108 change all). Answers the status text, empty after success.
  struct FindRequest {
    std::u16string what, with;
    bool ignoreCase = false, names = false, inSelection = false;
  };
  std::u16string findOrChange(int command, const FindRequest& q);
  bool lastFound = false;

  // Numbers, colours and flags.
  int precision = 10, sigDigits = 9;
  void setPrecision(int64_t p);
  uint32_t bgTable[19]{}, fgTable[19]{};
  void applyColours(uint32_t bg0, uint32_t fg3, uint32_t fg4);
  bool modified = false;
  void setModified(bool on);
  uint8_t charRank = 1, numberRank = 0;
  bool printPacking = true;

 private:
  void changed();  // modified flag, then notification 3
  void spanResolve(int32_t& row, int32_t& col) const;
  void scrollIntoFocus();
  void dropEdit();
  void rebuildOffsets();
  bool grow(int64_t newRows, int64_t newCols);
  void storeParsed(GridCell& cl, const ParsedNumber& p);
  int rankForChar() { return h().onSessionThread() ? defCharRank() : charRank; }
  int rankForNumber() { return h().onSessionThread() ? defNumbRank() : numberRank; }
  static int defCharRank();
  static int defNumbRank();
  int32_t rows_ = 0, cols_ = 0;
  char16_t pendingHigh_ = u'\0';  // the first half of a typed surrogate pair
  std::vector<GridCell> cells_, colHead_, rowHead_;
  std::vector<int32_t> colW_, rowH_;
  std::vector<int64_t> colX_, rowY_;
  std::vector<CellRange> spans_;
  GridHost nullHost_;
};

}  // namespace kalo::grid

// ---- The window class and its exports ------------------------------------------------------------
extern "C" {
// The grid's window procedure, installed for both grid classes by RegisterGridClasses.
LRESULT GridProc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
// Registers the runtime's classes and installs GridProc: 0, or the failing registration's code.
int RegisterGridClasses();
// The model behind a grid window (null for another window).
kalo::grid::GridModel* GridModelOf(HWND w);

int SetDataCellStrings(HWND g, int r, int c, int nr, int nc, const WCHAR* const* s, int one);
int SetDataCellStringsSbcs(HWND g, int r, int c, int nr, int nc, const char* const* s, int one);
int GetDataCellStrings(HWND g, int r, int c, int nr, int nc, WCHAR*** out);
int GetDataCellStringsSbcs(HWND g, int r, int c, int nr, int nc, char*** out);
int SetDataCellChar(HWND g, int r, int c, int nr, int nc, WCHAR ch);
int SetCellBlockChar(HWND g, int r, int c, int nr, int nc, char ch);
int SetDataCellInteger(HWND g, int r, int c, int nr, int nc, const int32_t* v, int rank);
int SetDataCellFloat(HWND g, int r, int c, int nr, int nc, const double* v, int rank);
int SetDataCellComplex(HWND g, int r, int c, int nr, int nc, const double* v, int rank);
int SetDataCellColor(HWND g, int r, int c, int nr, int nc, const int32_t* v, int one, int fg);
int GetDataCellColor(HWND g, int r, int c, int nr, int nc, int32_t** out, int fg);
int SetDataCellType(HWND g, int r, int c, int nr, int nc, const int32_t* v, int one);
int GetDataCellType(HWND g, int r, int c, int nr, int nc, int32_t** out);
int SetDataCellJustify(HWND g, int r, int c, int nr, int nc, const int32_t* v, int one);
int GetDataCellJustify(HWND g, int r, int c, int nr, int nc, int32_t** out);
int SetDataCellEdgeSides(HWND g, int r, int c, int nr, int nc, const int32_t* v, int one);
int GetDataCellEdgeSides(HWND g, int r, int c, int nr, int nc, int32_t** out);
int SetDataCellState(HWND g, int r, int c, int nr, int nc, int which, const int32_t* v, int one);
int GetDataCellState(HWND g, int r, int c, int nr, int nc, int which, int32_t** out);
int GetDataCellFormat(HWND g, int r, int c, int nr, int nc, int32_t** out);
int SetDataCellFormats(HWND g, int r, int c, int nr, int nc, const int32_t* v, int one);
int SetDataCellSize(HWND g, int r, int c, int nr, int nc);
int GetDataCellSize(HWND g, int r, int c, int32_t* nr, int32_t* nc);
int SetGridSelection(HWND g, int r, int c, int nr, int nc);
int GetGridSelection(HWND g, int32_t* r, int32_t* c, int32_t* nr, int32_t* nc);
int GetColHeadings(HWND g, WCHAR** out);
int GetRowHeadings(HWND g, WCHAR** out);
int SetColHeadings(HWND g, const WCHAR* const* s);
int SetRowHeadings(HWND g, const WCHAR* const* s);
int GetGridCtlData(HWND g, GridCtlData* out);
int GetColHeadSize(HWND g);
int GetRowHeadSize(HWND g);
int SetColHeadSize(HWND g, int height);
int SetRowHeadSize(HWND g, int width);
int GetColSizes(HWND g, int32_t* out);
int GetRowSizes(HWND g, int32_t* out);
int SetColSizes(HWND g, const int32_t* w);
int SetRowSizes(HWND g, const int32_t* h);
HWND GetVertSlave(HWND g);
HWND GetHorzSlave(HWND g);
int SetVertSlave(HWND g, HWND slave);
int SetHorzSlave(HWND g, HWND slave);
int SetFocusCell(HWND g, int row, int col);
int GetFocusCell(HWND g, int32_t* row, int32_t* col);
int GetHeadingIndex(HWND g, int32_t* index);
int SizeGridToFont(HWND g);
// Makes each cell of the block a window cell holding a new date-time picker over it (time flag 1:
// the time format), with the identifiers when given; an earlier cell window is destroyed. 1 for a
// bad block, a time flag other than 0 or 1, or a picker that cannot be made.
int CreateCellDatePickers(HWND g, int r, int c, int nr, int nc, int timeFlag, const int32_t* ids);
// Prints the matrix (or, with the flag, the current range) on a printer device context whose
// document and first page the caller started, in bands of rows and columns with their headings,
// inside the margins (left, top, right, bottom in device units). 0, 1 nothing fits the page, 2 a
// page could not be ended or started, or the grid was destroyed or changed its extent as a page
// ended, 1003 the device context could not be saved or restored.
int PrintGrid(HWND g, HDC printer, int selectionOnly, const int32_t* margins);
// Where a cell lies in the grid's client area (a span's whole block for its first cell); the
// empty rectangle for a negative position. Takes the model, as the session manager holds it.
void GetDataCellRect(const kalo::grid::GridModel* g, RECT* out, int row, int col);
int GetDataCellCdr(HWND g, int r, int c, int nr, int nc, void* buf, uint32_t* size, int wide, int rankFlag);
// A find dialog's command (104 find forward, 105 backward, 106 change forward, 107 backward, 108
// change all) on the grid (control 32776) of the dialog's owner, with the dialog's texts (11, 12)
// and boxes (15 ignore case, 16 names, 19 selection only); the outcome goes to the owner's status.
// 1.
int GridFindOrChange(int command, HWND dlg);
// The grid's find dialog (template 1016 of the resource library): command 1730 makes it once,
// owned by the grid's parent, and shows it without taking the focus; its commands search the
// grid that made it. The parent's "KALO Property - Find Data", when it has one, carries the
// boxes and texts between uses (laid out as the text windows' find data): the dialog takes them
// when `show` is set and keeps them up to date.
struct GridFindData {
  int32_t show;
  int32_t boxes[4];  // 112 highlight, 16 names, 15 ignore case, 19 selection only
  int32_t last;      // the last action, 104-108
  char16_t what[256], with[256];
};
// The dialog, shown (null when it cannot be made).
HWND ShowGridFind(HWND g);
INT_PTR GridFindDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp);
// Enables the actions when there is a search text, "selection only" when the grid's selection
// is more than one cell, "match names" when the search text is one name.
void GridUpdateFindButtons(HWND dlg);
int SetDataCellCdr(HWND g, int r, int c, int nr, int nc, const void* cdr, int wide);
}
