// List views, status bars and tab controls as properties: rows and headings as nested arrays of
// texts, views, widths, justification, checks, selections and focus; a dialog's status bar with
// its parts; tab pages with their windows. Texts are one-byte characters for the plain keywords
// and four-byte ones for the UNICODE keywords; every value is checked whole before a control
// changes.
#include <cstring>

#include <kalo/charcodes.h>
#include <kalo/wl_commctrl.h>

#include "propengine.h"

namespace p145 {
namespace {

// These are the property numbers that ResolveLists switches on. Two of them depend on the window
// class: kData and kSelection mean rows and selected items for a list view, but pages and the
// current page for a tab control.
enum Code : int {
  kUnicodeData = 6,
  kSelection = 15,
  kStateChecked = 18,
  kJustify = 71,
  kData = 73,
  kView = 94,
  kPictureIndexes = 96,
  kHeadings = 97,
  kUnicodeHeadings = 98,
  kHeadingSelection = 99,
  kWidths = 100,
  kStatusData = 102,
  kStatusPartsCode = 103,
  kStatusVisible = 104,
  kTopIndex = 106,
  kFocus = 157,
  kUnicodeStatusData = 163,
};

// Packs a pointer into a message parameter. SendMessageW returns after the message has been
// handled, so locals and temporaries may be passed this way.
template <typename T>
LPARAM ptr(T* p) {
  return LPARAM(reinterpret_cast<uintptr_t>(p));
}

// Builds a text value in the width the keyword asks for. The one-byte form converts unit for unit
// into a buffer of equal length, so both forms have the same count; an empty text skips the
// conversion.
Cdr textCdr(const std::u16string& s, int wide) {
  if (wide) return NewWideStringCdr(s);
  std::string b(s.size(), '\0');
  if (!s.empty())
    C2toC1(reinterpret_cast<const uint16_t*>(s.data()), reinterpret_cast<uint8_t*>(b.data()), s.size(), 0);
  return NewStringCdr(b);
}

// A text item of rank 0 or 1; the one-byte keywords take four-byte characters only when they have
// one-byte codes.
bool readText(const CdrHeader* item, int wide, std::u16string* out) {
  if (!IsCharItem(item) || item->rank > 1) return false;
  if (CdrToWideString(item, out) != kOk) return false;
  // Four-byte text under a one-byte keyword is converted as a trial: the result is thrown away and
  // only its success counts, while the caller still gets the wide text from above.
  if (!wide && item->type == CDR_CHAR4) {
    std::string b;
    return CdrToString(item, &b) == kOk;
  }
  return true;
}

// Joins values into a nested vector. The heads point into parts, which therefore must stay alive
// and unchanged until NewNestedCdr returns. The empty text of the same width goes along as the
// prototype.
Cdr nestedOf(const std::vector<Cdr>& parts, int wide) {
  std::vector<const CdrHeader*> heads;
  heads.reserve(parts.size());
  for (const Cdr& p : parts) heads.push_back(p.head());
  Cdr proto = textCdr(u"", wide);
  return NewNestedCdr(heads, proto.head());
}

int32_t count(HWND w, UINT m) { return int32_t(SendMessageW(w, m, 0, 0)); }

// ---- List view ---------------------------------------------------------------------------------

HWND header(HWND lv) { return HWND(uint32_t(SendMessageW(lv, LVM_GETHEADER, 0, 0))); }
// Columns are counted through the header control, since the list view has no count message of its
// own. Without a header the answer is 0, which the per-column properties treat as nothing to do.
int32_t columns(HWND lv) {
  HWND h = header(lv);
  return H32(h) ? count(h, HDM_GETITEMCOUNT) : 0;
}
int32_t items(HWND lv) { return count(lv, LVM_GETITEMCOUNT); }

// Reads one cell; sub 0 is the item's own text. The message returns the number of characters
// copied, which trims the buffer, and a result of 0 or less gives an empty text.
std::u16string itemText(HWND lv, int item, int sub) {
  std::u16string buf(32776, u'\0');
  LVITEMW it{};
  it.iSubItem = sub;
  it.pszText = buf.data();
  it.cchTextMax = int(buf.size());
  auto n = int(SendMessageW(lv, LVM_GETITEMTEXTW, WPARAM(item), ptr(&it)));
  buf.resize(size_t(n > 0 ? n : 0));
  return buf;
}

// Reads the titles first, then takes one of two paths. With an unchanged column count the titles
// are replaced in place, so rows, widths and justification survive; otherwise rows and columns are
// removed and built anew. Three titles for three columns keep the rows, two titles for three
// columns lose them.
int setHeadings(HWND w, const CdrHeader* v, int wide) {
  std::vector<std::u16string> titles;
  if (v->count != 0) {
    if (!IsNestedVector(v)) return 1;
    for (uint32_t i = 0; i < v->count; ++i) {
      std::u16string s;
      if (!readText(CdrSubC(v, i), wide, &s)) return 1;
      titles.push_back(std::move(s));
    }
  }
  int32_t had = columns(w);
  if (!titles.empty() && int32_t(titles.size()) == had) {
    for (size_t i = 0; i < titles.size(); ++i) {
      LVCOLUMNW c{};
      // Only the text is marked as valid, so the column's width and format stay as they are.
      c.mask = LVCF_TEXT;
      c.pszText = titles[i].data();
      SendMessageW(w, LVM_SETCOLUMNW, WPARAM(i), ptr(&c));
    }
    return 0;
  }
  SendMessageW(w, LVM_DELETEALLITEMS, 0, 0);
  // Deletes from the last column to the first, so the indexes still to be deleted don't shift:
  // with three columns the order is 2, 1, 0.
  for (int32_t i = had - 1; i >= 0; --i) SendMessageW(w, LVM_DELETECOLUMN, WPARAM(i), 0);
  // An empty value leaves one column with a blank title instead of no column, so rows still have a
  // place to go.
  if (titles.empty()) titles.emplace_back();
  for (size_t i = 0; i < titles.size(); ++i) {
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    c.fmt = LVCFMT_LEFT;
    c.cx = 100;
    c.iSubItem = int(i);
    c.pszText = titles[i].data();
    if (SendMessageW(w, LVM_INSERTCOLUMNW, WPARAM(i), ptr(&c)) < 0) return 1;
  }
  return 0;
}

// Reads the titles from the header control, in column index order. A list view without columns
// gives an empty text instead of a nested vector.
int getHeadings(HWND w, Cdr* out, int wide) {
  int32_t n = columns(w);
  if (n == 0) {
    *out = textCdr(u"", wide);
    return 0;
  }
  std::vector<Cdr> parts;
  for (int32_t i = 0; i < n; ++i) {
    std::u16string buf(32776, u'\0');
    HDITEMW h{};
    h.mask = HDI_TEXT;
    h.pszText = buf.data();
    h.cchTextMax = int(buf.size());
    if (!SendMessageW(header(w), HDM_GETITEMW, WPARAM(i), ptr(&h))) return 1;
    // HDM_GETITEMW reports success but no length, so the text is cut at its first null.
    buf.resize(std::char_traits<char16_t>::length(buf.c_str()));
    parts.push_back(textCdr(buf, wide));
  }
  *out = nestedOf(parts, wide);
  return 0;
}

// Rows of texts: a nested matrix, one row per item and one column per list view column.
int setRows(HWND w, const CdrHeader* v, int wide) {
  // Every cell is read and checked before the old rows are deleted, so a refused value leaves the
  // list as it was. An empty value passes with no rows and simply clears the list.
  std::vector<std::u16string> cells;
  uint32_t rows = 0, cols = 0;
  if (v->count != 0) {
    if (v->type != CDR_NESTED || v->rank != 2) return 1;
    // Cells are kept row after row, so the cell at row r and column c is at r * cols + c: in a
    // value of 3 rows and 2 columns, row 2 and column 1 is cell 5.
    rows = CdrDimsC(v)[0], cols = CdrDimsC(v)[1];
    cells.reserve(v->count);
    for (uint32_t i = 0; i < v->count; ++i) {
      std::u16string s;
      if (!readText(CdrSubC(v, i), wide, &s)) return 1;
      cells.push_back(std::move(s));
    }
  }
  SendMessageW(w, LVM_DELETEALLITEMS, 0, 0);
  // One redraw for the whole fill.
  SendMessageW(w, WM_SETREDRAW, FALSE, 0);
  // Tells the control how many rows will come so that it can reserve memory once; it adds no rows.
  SendMessageW(w, LVM_SETITEMCOUNT, WPARAM(rows), 0);
  int rc = 0;
  for (uint32_t r = 0; r < rows && !rc; ++r) {
    // Inserting an item sets the text of column 0 only. The other columns are subitems, which can
    // be set only once the item exists, hence the inner loop starting at 1.
    LVITEMW it{};
    it.mask = LVIF_TEXT | LVIF_STATE;
    it.iItem = int(r);
    it.stateMask = LVIS_STATEIMAGEMASK;
    it.pszText = cells[size_t(r) * cols].data();
    if (SendMessageW(w, LVM_INSERTITEMW, 0, ptr(&it)) < 0) rc = 1;
    for (uint32_t c = 1; c < cols && !rc; ++c) {
      LVITEMW sub{};
      sub.iSubItem = int(c);
      sub.pszText = cells[size_t(r) * cols + c].data();
      if (!SendMessageW(w, LVM_SETITEMTEXTW, WPARAM(r), ptr(&sub))) {
        aplprintf("ListView_SetItem failed.  Last error: %li", 0L);
        rc = 1;
      }
    }
  }
  // Reached after a failed insert too, because failures end the loops through rc instead of
  // returning. An early return above would leave the control with its drawing switched off.
  SendMessageW(w, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(w, nullptr, TRUE);
  return rc;
}

// The counterpart of setRows: a nested matrix read row by row, with as many columns as the control
// has now.
int getRows(HWND w, Cdr* out, int wide) {
  int32_t n = items(w), m = columns(w);
  if (n == 0 || m == 0) {
    // With no cells to nest, an empty character matrix is built by hand so that the shape
    // survives: no rows under three headings gives 0 by 3.
    Cdr e(aplobjsize(wide ? CDR_CHAR4 : CDR_CHAR1, 2, 0));
    CdrPutHeader(e.data(), uint32_t(e.words.size() * 8), 0, wide ? CDR_CHAR4 : CDR_CHAR1, 2);
    CdrDims(e.head())[0] = uint32_t(n), CdrDims(e.head())[1] = uint32_t(m);
    *out = std::move(e);
    return 0;
  }
  std::vector<Cdr> parts;
  parts.reserve(size_t(n) * size_t(m));
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < m; ++c) parts.push_back(textCdr(itemText(w, r, c), wide));
  std::vector<const CdrHeader*> heads;
  heads.reserve(parts.size());
  for (const Cdr& p : parts) heads.push_back(p.head());
  *out = NewNestedMatrixCdr(uint32_t(n), uint32_t(m), heads);
  return 0;
}

// The value is 0 for icons, 1 for small icons, 2 for a list and 3 for a report. These numbers
// differ from the style bits, so setView and getView each hold a table, and the two must stay
// inverse to each other.
int setView(HWND w, const CdrHeader* v, int) {
  static const DWORD bits[4] = {LVS_ICON, LVS_SMALLICON, LVS_LIST, LVS_REPORT};
  int32_t n;
  if (CdrToInteger(v, &n) != kOk || n < 0 || n > 3) return 1;
  auto style = DWORD(GetWindowLongW(w, GWL_STYLE));
  // The view type is a field of two bits, so the old value has to be cleared before the new one is
  // added; the other style bits are kept.
  SetWindowLongW(w, GWL_STYLE, LONG((style & ~LVS_TYPEMASK) | bits[n]));
  SendMessageW(w, LVM_ARRANGE, 0, 0);
  return 0;
}
int getView(HWND w, Cdr* out, int) {
  // Indexed by the style bits, in the order icon, report, small icon, list. A report view has
  // style bits 1 and so reads as 3, the number setView takes for it.
  static const int32_t views[4] = {0, 3, 1, 2};
  *out = NewIntegerScalarCdr(views[DWORD(GetWindowLongW(w, GWL_STYLE)) & LVS_TYPEMASK]);
  return 0;
}

// A vector of exactly one element per column (or per item); no columns: nothing to do.
int perEntry(const CdrHeader* v, int32_t n, std::vector<int32_t>* out) {
  // A scalar is refused even when there is exactly one entry. For n of 0 an empty vector is
  // accepted without looking at its type, and out stays empty, so the callers' loops do nothing.
  if (v->rank != 1 || v->count != uint32_t(n)) return 1;
  if (n == 0) return 0;
  return CdrToIntegerVector(v, out) == kOk ? 0 : 1;
}

// Sets one width per column, in pixels. Negative numbers are refused before the first column
// changes, because the control gives some of them a special meaning, such as fitting the width to
// the text.
int setWidths(HWND w, const CdrHeader* v, int) {
  std::vector<int32_t> ws;
  int32_t n = columns(w);
  if (perEntry(v, n, &ws)) return 1;
  for (int32_t x : ws)
    if (x < 0) return 1;
  for (size_t i = 0; i < ws.size(); ++i)
    if (!SendMessageW(w, LVM_SETCOLUMNWIDTH, WPARAM(i), LPARAM(ws[i]))) return 1;
  return 0;
}
int getWidths(HWND w, Cdr* out, int) {
  std::vector<int32_t> ws;
  for (int32_t i = 0, n = columns(w); i < n; ++i) {
    auto x = int32_t(SendMessageW(w, LVM_GETCOLUMNWIDTH, WPARAM(i), 0));
    if (x == 0) return 1;
    ws.push_back(x);
  }
  *out = ws.empty() ? NewEmptyIntegerVector() : NewIntegerVectorCdr(ws);
  return 0;
}

// Takes -1 for left, 0 for centred and 1 for right, one per column. The vector -1 0 1 thus sets
// three columns left, centred and right.
int setJustify(HWND w, const CdrHeader* v, int) {
  std::vector<int32_t> js;
  if (perEntry(v, columns(w), &js)) return 1;
  for (int32_t j : js)
    if (j < -1 || j > 1) return 1;
  for (size_t i = 0; i < js.size(); ++i) {
    LVCOLUMNW c{};
    // Only the format is marked as valid, so title and width are untouched.
    c.mask = LVCF_FMT;
    c.fmt = js[i] < 0 ? LVCFMT_LEFT : js[i] > 0 ? LVCFMT_RIGHT : LVCFMT_CENTER;
    SendMessageW(w, LVM_SETCOLUMNW, WPARAM(i), ptr(&c));
  }
  return 0;
}
int getJustify(HWND w, Cdr* out, int) {
  std::vector<int32_t> js;
  for (int32_t i = 0, n = columns(w); i < n; ++i) {
    LVCOLUMNW c{};
    c.mask = LVCF_FMT;
    if (!SendMessageW(w, LVM_GETCOLUMNW, WPARAM(i), ptr(&c))) return 1;
    // The format field also carries flags for images and the like; the mask leaves just the
    // justification to compare. Whatever is neither right nor centred reads as -1.
    int f = c.fmt & LVCFMT_JUSTIFYMASK;
    js.push_back(f == LVCFMT_RIGHT ? 1 : f == LVCFMT_CENTER ? 0 : -1);
  }
  *out = js.empty() ? NewEmptyIntegerVector() : NewIntegerVectorCdr(js);
  return 0;
}

// The selected heading is a number kept as a window property of the list view; setting it changes
// nothing on the screen. The number itself is stored in the handle, so there is no memory to free.
constexpr const char* kHeadingSel = "KALO Property - Heading Selection";
int setHeadingSel(HWND w, const CdrHeader* v, int) {
  int32_t n;
  if (CdrToInteger(v, &n) != kOk || n < 0 || n >= columns(w)) return 1;
  SetPropA(w, kHeadingSel, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(n))));
  return 0;
}
// A missing property reads as a null handle and so gives 0, the same as a stored 0. Heading 0 is
// therefore the default.
int getHeadingSel(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(int32_t(reinterpret_cast<uintptr_t>(GetPropA(w, kHeadingSel))));
  return 0;
}

// Changes just the state bits named in mask. An item of -1 applies the change to all items, which
// the callers use to clear a state before setting it anew.
void setState(HWND w, int item, UINT state, UINT mask) {
  LVITEMW it{};
  it.state = state;
  it.stateMask = mask;
  SendMessageW(w, LVM_SETITEMSTATE, WPARAM(item), ptr(&it));
}

// An empty value takes the focus from whichever item has it. Here n stays -1, so the second
// setState is skipped.
int setFocusItem(HWND w, const CdrHeader* v, int) {
  int32_t n = -1;
  if (v->count != 0 && (CdrToInteger(v, &n) != kOk || n < 0 || n >= items(w))) return 1;
  setState(w, -1, 0, LVIS_FOCUSED);
  if (n >= 0) setState(w, n, LVIS_FOCUSED, LVIS_FOCUSED);
  return 0;
}
// Searching from -1 starts before the first item, so item 0 can be found as well. No focused item
// gives an empty vector, which setFocusItem accepts back.
int getFocusItem(HWND w, Cdr* out, int) {
  auto i = int32_t(SendMessageW(w, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED));
  *out = i < 0 ? NewEmptyIntegerVector() : NewIntegerScalarCdr(i);
  return 0;
}

// Takes one number per item, which is the index of its state image: with the standard check boxes
// 0 shows no box, 1 an empty one and 2 a checked one.
int setChecks(HWND w, const CdrHeader* v, int) {
  std::vector<int32_t> cs;
  if (perEntry(v, items(w), &cs)) return 1;
  for (int32_t c : cs)
    if (c < 0 || c > 2) return 1;
  // The state image index sits in bits 12 to 15 of the item state, so a check of 2 becomes 0x2000.
  // getChecks undoes this by shifting right by 12 and keeping four bits.
  for (size_t i = 0; i < cs.size(); ++i) setState(w, int(i), INDEXTOSTATEIMAGEMASK(UINT(cs[i])), LVIS_STATEIMAGEMASK);
  return 0;
}
int getChecks(HWND w, Cdr* out, int) {
  std::vector<int32_t> cs;
  for (int32_t i = 0, n = items(w); i < n; ++i)
    cs.push_back(int32_t((SendMessageW(w, LVM_GETITEMSTATE, WPARAM(i), LVIS_STATEIMAGEMASK) >> 12) & 0xF));
  *out = cs.empty() ? NewEmptyIntegerVector() : NewIntegerVectorCdr(cs);
  return 0;
}

// Replaces the whole selection by the given items. A scalar or a vector will do, repeated indexes
// have no further effect, and an empty value clears the selection.
int setSelection(HWND w, const CdrHeader* v, int) {
  std::vector<int32_t> sel;
  int32_t n = items(w);
  if (v->count != 0) {
    if (v->rank > 1 || CdrToIntegerVector(v, &sel) != kOk) return 1;
    // A single-selection list takes exactly one index here. An empty value doesn't reach this
    // test, so clearing remains possible.
    if ((DWORD(GetWindowLongW(w, GWL_STYLE)) & LVS_SINGLESEL) && sel.size() != 1) return 1;
    for (int32_t i : sel)
      if (i < 0 || i >= n) return 1;
  }
  // The program's own change raises no selection events.
  HANDLE events = RemovePropA(w, kEventData);
  // The old selection is cleared first, so items missing from the value end up unselected. No
  // return may come between removing the event property and putting it back, or the control would
  // lose its events.
  setState(w, -1, 0, LVIS_SELECTED);
  for (int32_t i : sel) setState(w, i, LVIS_SELECTED, LVIS_SELECTED);
  if (events) SetPropA(w, kEventData, events);
  return 0;
}
// Each search starts after the item found last, so the indexes come out in ascending order,
// whatever order they were set in.
int getSelection(HWND w, Cdr* out, int) {
  std::vector<int32_t> sel;
  for (auto i = int32_t(SendMessageW(w, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)); i >= 0;
       i = int32_t(SendMessageW(w, LVM_GETNEXTITEM, WPARAM(i), LVNI_SELECTED)))
    sel.push_back(i);
  *out = sel.empty() ? NewEmptyIntegerVector() : NewIntegerVectorCdr(sel);
  return 0;
}

constexpr const char* kPictureList = "KALO Property - Picture list";
// Sets one picture index per item, where -1 stands for no picture. The upper bound comes from the
// picture list stored on the window; without such a list just the lower bound is checked.
int setPictureIndexes(HWND w, const CdrHeader* v, int) {
  std::vector<int32_t> ps;
  if (perEntry(v, items(w), &ps)) return 1;
  auto* list = static_cast<const CdrHeader*>(GetPropA(w, kPictureList));
  // Adding 1 before the unsigned comparison lets -1 pass as 0. With a list of 4 pictures, index 3
  // gives 4 and passes, while index 4 gives 5 and is refused.
  for (int32_t p : ps)
    if (p < -1 || (list && uint32_t(p + 1) > list->count)) return 1;
  for (size_t i = 0; i < ps.size(); ++i) {
    LVITEMW it{};
    it.mask = LVIF_IMAGE;
    it.iItem = int(i);
    it.iImage = ps[i] < 0 ? I_IMAGENONE : ps[i];
    SendMessageW(w, LVM_SETITEMW, 0, ptr(&it));
  }
  return 0;
}
int getPictureIndexes(HWND w, Cdr* out, int) {
  std::vector<int32_t> ps;
  for (int32_t i = 0, n = items(w); i < n; ++i) {
    LVITEMW it{};
    it.mask = LVIF_IMAGE;
    it.iItem = i;
    if (!SendMessageW(w, LVM_GETITEMW, 0, ptr(&it))) return 1;
    // The control has several negative codes for images, among them the I_IMAGENONE that
    // setPictureIndexes writes; they are all reported as -1.
    ps.push_back(it.iImage < 0 ? -1 : it.iImage);
  }
  *out = ps.empty() ? NewEmptyIntegerVector() : NewIntegerVectorCdr(ps);
  return 0;
}

// Brings item n to the top by scrolling, as a list view has no message to set the top index
// directly. The distance is counted in pixels from the present top item.
int setTop(HWND w, const CdrHeader* v, int) {
  int32_t n;
  if (CdrToInteger(v, &n) != kOk || n < 0) return 1;
  auto top = int32_t(SendMessageW(w, LVM_GETTOPINDEX, 0, 0));
  RECT r{};
  // LVM_GETITEMRECT reads the wanted part of the item from left before it fills the rectangle, so
  // this must be set before the call.
  r.left = LVIR_BOUNDS;
  if (items(w) == 0 || !SendMessageW(w, LVM_GETITEMRECT, WPARAM(top), ptr(&r))) return 0;
  // The height of the top row serves for all rows. With rows of 17 pixels, going from top item 10
  // to item 4 scrolls by 17 * -6 = -102, that is upwards.
  SendMessageW(w, LVM_SCROLL, 0, LPARAM(r.bottom - r.top) * (n - top));
  return 0;
}
int getTop(HWND w, Cdr* out, int) {
  *out = NewIntegerScalarCdr(int32_t(SendMessageW(w, LVM_GETTOPINDEX, 0, 0)));
  return 0;
}

// ---- Status bar ----------------------------------------------------------------------------------

constexpr const char* kStatusHandle = "KALO Property - Status handle";
// Holds a malloc copy of the 2-row parts matrix, owned by the dialog's property. setStatusParts
// frees it when replacing it, and FreeListData frees the last one.
constexpr const char* kStatusParts = "KALO Property - Status Parts";

HWND statusBar(HWND dlg) { return HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(dlg, kStatusHandle)))); }

// The bar's simple mode, as this processor last set it.
constexpr const char* kStatusSimple = "KALO Property - Status Simple";
void setSimple(HWND bar, bool on) {
  SendMessageW(bar, SB_SIMPLE, on, 0);
  // Stored as 1 or 2 because a missing property reads as 0. simpleMode tests for 2, so a bar
  // without the property counts as simple.
  SetPropA(bar, kStatusSimple, reinterpret_cast<HANDLE>(uintptr_t(on ? 1 : 2)));
}
bool simpleMode(HWND bar) { return reinterpret_cast<uintptr_t>(GetPropA(bar, kStatusSimple)) != 2; }
// Divides the dialog's client area between a visible status bar and the rest. With 300 pixels of
// height and a bar of 22, the client window gets 278; a hidden bar takes no space.
void layoutClient(HWND dlg) {
  RECT c;
  GetClientRect(dlg, &c);
  HWND bar = statusBar(dlg);
  if (H32(bar) && IsWindowVisible(bar)) {
    // On WM_SIZE the bar places itself at the bottom of its parent and works out its own height,
    // so this must come before its rectangle is measured.
    SendMessageW(bar, WM_SIZE, 0, 0);
    RECT b;
    GetWindowRect(bar, &b);
    c.bottom -= b.bottom - b.top;
  }
  HWND client = GetDlgItem(dlg, 0x8008);
  if (H32(client)) {
    SetWindowPos(client, HWND{}, 0, 0, c.right, c.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    SplitterSize(dlg);
  }
}

// The bar is created when it is first shown; later calls just show or hide it, so its texts and
// parts survive hiding. Hiding a bar that doesn't exist succeeds and does nothing.
int setStatusVisible(HWND w, const CdrHeader* v, int) {
  int32_t b;
  if (CdrToBoolean(v, &b) != kOk) return 1;
  HWND bar = statusBar(w);
  if (b && !H32(bar)) {
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_GROUP;
    // A grip for resizing is added only when the dialog has a frame that can be resized.
    if (DWORD(GetWindowLongW(w, GWL_STYLE)) & WS_THICKFRAME) style |= SBARS_SIZEGRIP;
    bar = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(STATUSCLASSNAMEW), nullptr, style, 0, 0, 0, 0, w, 0,
                          CodeDllInstance, nullptr);
    if (!H32(bar)) return 1;
    // A new bar has no parts yet, so it begins in simple mode with a single text. Recording the
    // handle on the dialog next is what lets statusBar find it.
    setSimple(bar, true);
    SetPropA(w, kStatusHandle, reinterpret_cast<HANDLE>(uintptr_t(H32(bar))));
  }
  if (!H32(bar)) return 0;
  ShowWindow(bar, b ? SW_SHOWNA : SW_HIDE);
  layoutClient(w);
  return 0;
}
int getStatusVisible(HWND w, Cdr* out, int) {
  HWND bar = statusBar(w);
  *out = NewBooleanScalarCdr(H32(bar) && IsWindowVisible(bar));
  return 0;
}

int32_t parts(HWND bar) { return int32_t(SendMessageW(bar, SB_GETPARTS, 0, 0)); }

// Turns the stored style of a part into the drawing flags for SB_SETTEXTW: -1 gives 0, the usual
// sunken border, 0 gives no border and 1 a raised one. Without a stored matrix, or past its last
// column, the result is also 0.
UINT borderFlags(HWND dlg, int part) {
  auto* m = static_cast<const CdrHeader*>(GetPropA(dlg, kStatusParts));
  if (!m || uint32_t(part) >= CdrDimsC(m)[1]) return 0;
  int32_t style;
  // The styles are the second row, so they start after one full row of edges: with 3 parts, the
  // style of part 1 is at byte 4 * (3 + 1) = 16.
  memcpy(&style, static_cast<const uint8_t*>(CdrDataC(m)) + 4 * (size_t(CdrDimsC(m)[1]) + size_t(part)), 4);
  if (style < 0) return 0;
  return style == 0 ? UINT(SBT_NOBORDERS) : UINT(SBT_POPOUT);
}

std::u16string partText(HWND bar, int part) {
  // The low word of the answer is the length and the high word the drawing type, so the high word
  // must be dropped. SB_GETTEXTW also writes a closing null, hence the extra character.
  auto len = int(LOWORD(SendMessageW(bar, SB_GETTEXTLENGTHW, WPARAM(part), 0)));
  std::u16string s(size_t(len) + 1, u'\0');
  SendMessageW(bar, SB_GETTEXTW, WPARAM(part), ptr(s.data()));
  s.resize(size_t(len));
  return s;
}

// Takes a matrix of 2 rows and one column per part: right edges first, then border styles from -1
// to 1. The limit of 256 keeps a part's index in the low byte, as the border flags are combined
// with it above that byte.
int setStatusParts(HWND w, const CdrHeader* v, int) {
  HWND bar = statusBar(w);
  std::vector<int32_t> m;
  if (!H32(bar) || v->rank != 2 || CdrDimsC(v)[0] != 2 || CdrDimsC(v)[1] > 256 || CdrDimsC(v)[1] == 0 ||
      CdrToIntegerVector(v, &m) != kOk)
    return 1;
  uint32_t n = CdrDimsC(v)[1];
  for (uint32_t i = 0; i < n; ++i)
    if (m[n + i] < -1 || m[n + i] > 1) return 1;
  std::vector<int32_t> edges(m.begin(), m.begin() + n);
  setSimple(bar, false);
  SendMessageW(bar, SB_SETPARTS, WPARAM(n), ptr(edges.data()));
  // The matrix is rebuilt as four-byte integers from the converted numbers instead of being copied
  // from v, because borderFlags reads it at fixed four-byte offsets.
  Cdr keep(aplobjsize(CDR_INT, 2, 2 * n));
  CdrPutHeader(keep.data(), uint32_t(keep.words.size() * 8), 2 * n, CDR_INT, 2);
  CdrDims(keep.head())[0] = 2, CdrDims(keep.head())[1] = n;
  memcpy(CdrData(keep.head()), m.data(), m.size() * 4);
  free(RemovePropA(w, kStatusParts));
  // The stored copy must outlive this call, while keep is released on return. If there is no
  // memory for it, no property is set: borders fall back to sunken and the parts read as empty.
  void* copy = malloc(keep.size());
  if (copy) {
    memcpy(copy, keep.head(), keep.size());
    SetPropA(w, kStatusParts, copy);
  }
  // A part's border is set together with its text, so each text is read and sent back with the new
  // flags. This has to follow the storing of the matrix, where borderFlags looks them up.
  for (uint32_t i = 0; i < n; ++i) {
    std::u16string s = partText(bar, int(i));
    SendMessageW(bar, SB_SETTEXTW, WPARAM(i | borderFlags(w, int(i))), ptr(s.c_str()));
  }
  return 0;
}
// In simple mode the answer is an empty vector, although the matrix stays stored. Once nested data
// switches the bar back to parts, the same matrix is returned again.
int getStatusParts(HWND w, Cdr* out, int) {
  HWND bar = statusBar(w);
  auto* m = static_cast<const CdrHeader*>(GetPropA(w, kStatusParts));
  if (!H32(bar) || simpleMode(bar) || !m) {
    *out = NewEmptyIntegerVector();
    return 0;
  }
  *out = CopyCdr(m);
  return 0;
}

// The form of the value picks the mode: a plain text switches the bar to simple mode, and a nested
// vector of one text per part switches it to parts. Both are checked before the mode changes.
int setStatusData(HWND w, const CdrHeader* v, int wide) {
  HWND bar = statusBar(w);
  if (!H32(bar)) return 1;
  if (IsCharItem(v)) {
    std::u16string s;
    if (!readText(v, wide, &s)) return 1;
    setSimple(bar, true);
    SendMessageW(bar, SB_SETTEXTW, SB_SIMPLEID, ptr(s.c_str()));
    return 0;
  }
  int32_t n = parts(bar);
  if (!IsNestedVector(v) || v->count != uint32_t(n)) return 1;
  std::vector<std::u16string> texts;
  for (uint32_t i = 0; i < v->count; ++i) {
    std::u16string s;
    if (!readText(CdrSubC(v, i), wide, &s)) return 1;
    texts.push_back(std::move(s));
  }
  setSimple(bar, false);
  for (size_t i = 0; i < texts.size(); ++i)
    SendMessageW(bar, SB_SETTEXTW, WPARAM(i | borderFlags(w, int(i))), ptr(texts[i].c_str()));
  return 0;
}
// Follows the mode last set: one plain text in simple mode, otherwise a nested vector with one
// text per part. Either result can be given back to setStatusData.
int getStatusData(HWND w, Cdr* out, int wide) {
  HWND bar = statusBar(w);
  if (!H32(bar)) return 1;
  if (simpleMode(bar)) {
    *out = textCdr(partText(bar, SB_SIMPLEID), wide);
    return 0;
  }
  std::vector<Cdr> ps;
  for (int32_t i = 0, n = parts(bar); i < n; ++i) ps.push_back(textCdr(partText(bar, int(i)), wide));
  *out = nestedOf(ps, wide);
  return 0;
}

// ---- Tab control ------------------------------------------------------------------------------

constexpr const char* kTabCdr = "KALO Property - Tab Cdr";

// The area inside the tabs where a page goes, in the tab control's client coordinates. The control
// derives it from its window rectangle, which is in screen coordinates, so the result is mapped
// back as two points.
RECT displayArea(HWND tab) {
  RECT r;
  GetWindowRect(tab, &r);
  SendMessageW(tab, TCM_ADJUSTRECT, FALSE, ptr(&r));
  MapWindowPoints(HWND{}, tab, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The page's window is kept as a number in the tab's own parameter. It may have been closed since,
// so it is checked again at each use; a negative index, a failed read, or a tab without a page
// gives a null window.
HWND pageOf(HWND tab, int i) {
  TCITEMW it{};
  it.mask = TCIF_PARAM;
  if (i < 0 || !SendMessageW(tab, TCM_GETITEMW, WPARAM(i), ptr(&it))) return HWND{};
  HWND p = HWND(uint32_t(it.lParam));
  return H32(p) && OwnWindow(p) ? p : HWND{};
}

void showPage(HWND tab, int i) {
  HWND p = pageOf(tab, i);
  if (!H32(p)) return;
  RECT r = displayArea(tab);
  // The page need not be a child of the tab control, so the rectangle is converted to the
  // coordinates of the page's actual parent, in which SetWindowPos places it.
  MapWindowPoints(tab, GetParent(p), reinterpret_cast<POINT*>(&r), 2);
  // SWP_NOZORDER is left out on purpose of the call's effect: a null second argument means the
  // top, so the page comes in front of the tab control.
  SetWindowPos(p, HWND{}, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

// A tab's picture: loaded once while the value is checked, added to the tab control's image list
// when the tabs are made, and released after.
struct TabPicture {
  int kind = 0;
  uint32_t handle = 0;
  TabPicture() = default;
  TabPicture(const TabPicture&) = delete;
  TabPicture& operator=(const TabPicture&) = delete;
  // Clearing the source leaves one owner per picture. Otherwise the handle would be destroyed
  // twice when pages are moved into the vector or the vector grows.
  TabPicture(TabPicture&& o) noexcept : kind(o.kind), handle(o.handle) { o.handle = 0; }
  ~TabPicture() {
    if (handle) DestroyPictureHandle(kind, handle);
  }
};

constexpr int kTabImageSide = 16;
constexpr int kIconKind = 3;

// The tab control's image list, made or emptied for a new set of pictures.
HIMAGELIST freshImageList(HWND tab) {
  // An existing list is emptied, where -1 removes all images, and used again, so the tab control
  // keeps one image list however often its pages are set.
  if (auto il = HIMAGELIST(SendMessageW(tab, TCM_GETIMAGELIST, 0, 0))) {
    ImageList_Remove(il, -1);
    return il;
  }
  HIMAGELIST il = ImageList_Create(kTabImageSide, kTabImageSide, ILC_COLOR4 | ILC_MASK, 4, 4);
  // The tab control doesn't destroy a list given to it in this way; FreeListData does so later.
  if (il) SendMessageW(tab, TCM_SETIMAGELIST, 0, ptr(il));
  return il;
}

// Each row holds a window, a text and, if there are three columns, a picture. Rows are checked and
// their pictures loaded before any tab is touched; on an early return the Page destructors release
// the pictures loaded so far.
int setTabPages(HWND w, const CdrHeader* v, int wide) {
  struct Page {
    int32_t window;
    std::u16string text;
    TabPicture picture;
  };
  std::vector<Page> pages;
  bool pictures = false;
  if (v->count != 0) {
    if (v->type != CDR_NESTED || v->rank != 2 || (CdrDimsC(v)[1] != 2 && CdrDimsC(v)[1] != 3)) return 1;
    uint32_t cols = CdrDimsC(v)[1];
    for (uint32_t r = 0; r < CdrDimsC(v)[0]; ++r) {
      Page p;
      const CdrHeader* text = CdrSubC(v, r * cols + 1);
      if (CdrToInteger(CdrSubC(v, r * cols), &p.window) != kOk) return 1;
      // A page window must be one of this program's windows, or 0 for none.
      if (p.window != 0 && !OwnWindow(WindowArgument(p.window))) return 1;
      // An empty item of any type is taken as a blank label, so it isn't passed to readText. An
      // empty picture item likewise means a tab without a picture.
      if (text->count != 0 && !readText(text, wide, &p.text)) return 1;
      if (const CdrHeader* pic = cols == 3 ? CdrSubC(v, r * cols + 2) : nullptr; pic && pic->count != 0) {
        if (LoadPictureHandle(pic, kTabImageSide, kTabImageSide, 0, &p.picture.kind, &p.picture.handle) != 0) return 1;
        pictures = true;
      }
      pages.push_back(std::move(p));
    }
  }
  // From here on the old tabs are gone, and the stored value goes with them so that getTabPages
  // can't describe tabs that no longer exist. An empty value ends here.
  SendMessageW(w, TCM_DELETEALLITEMS, 0, 0);
  free(RemovePropA(w, kTabCdr));
  if (pages.empty()) return 0;
  HIMAGELIST images = pictures ? freshImageList(w) : nullptr;
  if (pictures && !images) return 1;
  for (size_t i = 0; i < pages.size(); ++i) {
    TCITEMW it{};
    it.mask = TCIF_PARAM | TCIF_TEXT;
    it.lParam = LPARAM(uint32_t(pages[i].window));
    it.pszText = pages[i].text.data();
    int image = -1;
    if (const TabPicture& pic = pages[i].picture; pic.handle) {
      // The image list makes its own copy of the picture, so the handles can be released with
      // pages at the end. A failed add gives -1, which the test below turns into a failure.
      image = pic.kind == kIconKind ? ImageList_AddIcon(images, reinterpret_cast<HICON>(uintptr_t(pic.handle)))
                                    : ImageList_Add(images, HBITMAP(pic.handle), HBITMAP{});
      it.mask |= TCIF_IMAGE;
      it.iImage = image;
    }
    // On failure the tabs made so far are removed as well. The stored value was freed earlier, so
    // the control then reads as having no pages.
    if ((it.mask & TCIF_IMAGE && image < 0) || SendMessageW(w, TCM_INSERTITEMW, WPARAM(i), ptr(&it)) < 0) {
      SendMessageW(w, TCM_DELETEALLITEMS, 0, 0);
      return 1;
    }
    // Pages from the second on are hidden as their tabs are made; showPage brings up the first one
    // at the end.
    if (i > 0 && H32(pageOf(w, int(i)))) ShowWindow(pageOf(w, int(i)), SW_HIDE);
  }
  // Keeps the value for getTabPages, which takes windows and pictures from it. The copy belongs to
  // the window property and is freed by the next DATA or by FreeListData.
  if (void* copy = malloc(v->size)) {
    memcpy(copy, v, v->size);
    SetPropA(w, kTabCdr, copy);
  }
  // Selecting a tab by message sends no change notice, so the page has to be shown explicitly.
  SendMessageW(w, TCM_SETCURSEL, 0, 0);
  showPage(w, 0);
  return 0;
}

// Combines two sources: labels are read from the control as they are now, windows and pictures
// come from the stored value. The result has three columns even if two were given, with an empty
// vector as the picture; without a stored value it is 0 by 3.
int getTabPages(HWND w, Cdr* out, int wide) {
  auto* v = static_cast<const CdrHeader*>(GetPropA(w, kTabCdr));
  if (!v) {
    *out = NewEmptyIntegerMatrix(0, 3);
    return 0;
  }
  uint32_t rows = CdrDimsC(v)[0], cols = CdrDimsC(v)[1];
  std::vector<Cdr> labels;
  Cdr none = NewEmptyIntegerVector();
  std::vector<const CdrHeader*> cells;
  for (uint32_t r = 0; r < rows; ++r) {
    std::u16string buf(32776, u'\0');
    TCITEMW it{};
    it.mask = TCIF_TEXT;
    it.pszText = buf.data();
    it.cchTextMax = int(buf.size());
    SendMessageW(w, TCM_GETITEMW, WPARAM(r), ptr(&it));
    buf.resize(std::char_traits<char16_t>::length(buf.c_str()));
    labels.push_back(textCdr(buf, wide));
  }
  // A second loop, because the labels vector is complete by now: its elements no longer move when
  // their heads are taken.
  for (uint32_t r = 0; r < rows; ++r) {
    cells.push_back(CdrSubC(v, r * cols));
    cells.push_back(labels[r].head());
    cells.push_back(cols == 3 ? CdrSubC(v, r * cols + 2) : none.head());
  }
  *out = NewNestedMatrixCdr(rows, 3, cells);
  return 0;
}

// Moves to tab n and swaps the pages: the old one is hidden, then the new one is placed and shown.
// Choosing the current tab changes nothing, and with no current tab the value is refused.
int setTabSelection(HWND w, const CdrHeader* v, int) {
  int32_t n;
  if (CdrToInteger(v, &n) != kOk || n < 0 || n >= count(w, TCM_GETITEMCOUNT)) return 1;
  auto now = int32_t(SendMessageW(w, TCM_GETCURSEL, 0, 0));
  if (now < 0) return 1;
  if (now == n) return 0;
  SendMessageW(w, TCM_SETCURSEL, WPARAM(n), 0);
  if (HWND old = pageOf(w, now); H32(old)) ShowWindow(old, SW_HIDE);
  showPage(w, n);
  return 0;
}
int getTabSelection(HWND w, Cdr* out, int) {
  auto i = int32_t(SendMessageW(w, TCM_GETCURSEL, 0, 0));
  *out = i < 0 ? NewEmptyIntegerVector() : NewIntegerScalarCdr(i);
  return 0;
}

}  // namespace

// Picks the setter, the getter and the number passed to both as their last argument, which is 1
// for the UNICODE keywords and 0 otherwise. An unknown class or code gives an empty Handlers.
Handlers ResolveLists(HWND w, int cls, int code, LONG) {
  if (cls == kListView) {
    bool checks = SendMessageW(w, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_CHECKBOXES;
    switch (code) {
      case kData:
      case kUnicodeData: return {setRows, getRows, code == kUnicodeData};
      case kHeadings:
      case kUnicodeHeadings: return {setHeadings, getHeadings, code == kUnicodeHeadings};
      case kView: return {setView, getView, 0};
      case kWidths: return {setWidths, getWidths, 0};
      case kJustify: return {setJustify, getJustify, 0};
      case kHeadingSelection: return {setHeadingSel, getHeadingSel, 0};
      case kFocus: return {setFocusItem, getFocusItem, 0};
      // The checked state exists as a property only while the list view has check boxes; without
      // them it is answered like an unknown code.
      case kStateChecked: return checks ? Handlers{setChecks, getChecks, 0} : Handlers{};
      case kSelection: return {setSelection, getSelection, 0};
      case kPictureIndexes: return {setPictureIndexes, getPictureIndexes, 0};
      case kTopIndex: return {setTop, getTop, 0};
      default: return {};
    }
  }
  if (cls == kTab) {
    if (code == kData || code == kUnicodeData) return {setTabPages, getTabPages, code == kUnicodeData};
    if (code == kSelection) return {setTabSelection, getTabSelection, 0};
    return {};
  }
  if (cls == kDialog) {
    switch (code) {
      case kStatusVisible: return {setStatusVisible, getStatusVisible, 0};
      case kStatusPartsCode: return {setStatusParts, getStatusParts, 0};
      case kStatusData:
      case kUnicodeStatusData: return {setStatusData, getStatusData, code == kUnicodeStatusData};
      default: return {};
    }
  }
  return {};
}

// Releases what the setters here attached to a window, whatever its class: properties that aren't
// there come back as null, which free ignores. For a tab control, setting a null image list hands
// back the old one to destroy.
void FreeListData(HWND w) {
  free(RemovePropA(w, kTabCdr));
  // The pictures' image list is the tab control's own: made by its DATA, gone with it.
  if (ClassCodeOf(w) == kTab)
    if (auto il = HIMAGELIST(SendMessageW(w, TCM_SETIMAGELIST, 0, 0))) ImageList_Destroy(il);
  free(RemovePropA(w, kStatusParts));
  RemovePropA(w, kHeadingSel);
}

}  // namespace p145
