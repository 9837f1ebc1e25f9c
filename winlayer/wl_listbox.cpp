// The ListBox control: a model of items (text, data, selected flag, height) with one selection,
// several (LBS_MULTIPLESEL, LBS_EXTENDEDSEL) or none, laid out in one column or in columns that
// flow top to bottom, drawn by the layer or by the parent (owner-draw). Painting and hit-testing
// read the model alone; every change that the parent should know of is told by WM_COMMAND. A
// sorted list finds each new item's place by binary search: O(log n) comparisons, which matters
// most when every comparison is a WM_COMPAREITEM sent to the parent.
#include "wl_internal.h"

#include <algorithm>
#include <cstring>

namespace kalo::wl {
namespace {

// One row of the list. In a list with strings the program's pointer is read into text and data
// starts at 0; in an owner-draw list without LBS_HASSTRINGS text stays empty and data holds the
// value the program passed in.
struct Item {
  std::u16string text;
  uintptr_t data = 0;
  // Counts only in lists with several selections; a single-selection list goes by ListBox::cur and
  // leaves this flag alone.
  bool sel = false;
  int height = 0;  // owner-draw variable lists only
};

// The state of one window. cur, caret and anchor are indexes into items, with -1 for none, and
// must be moved whenever an item is inserted or deleted before them. top is 0 in an empty list.
struct ListBox {
  HFONT font{};
  std::vector<Item> items;
  int cur = -1;     // the selection of a single-selection list
  int caret = -1;   // the item with the focus rectangle
  int anchor = -1;  // where an extended range starts
  int top = 0;      // first visible item (a column's first in a multi-column list)
  int hpos = 0;     // pixels scrolled sideways (horizontal extent)
  // A colWidth of 0 means the default of 16 average characters. itemH is 0 until WM_CREATE sets
  // it, which is why divisions by it go through max(1, ...).
  int extent = 0, colWidth = 0, itemH = 0;
  bool heightSet = false;  // the program chose the height: a new font keeps it
  // True from a press until the button is released or the capture is lost; mouse moves are ignored
  // without it.
  bool tracking = false;
  int dragFrom = -1;  // selection flags at the press, for an extended drag
  // The flags as they stood once the press had been applied, so that a drag that shrinks can give
  // items back their earlier state.
  std::vector<bool> atPress;
};

// Guards the map alone. The contents of a ListBox are used without this lock, so messages can be
// sent to the parent without holding it.
std::mutex lbMu;
// The map lives on the heap and is not deleted, so no destructor runs at exit while a window may
// still look itself up.
std::map<uint32_t, std::shared_ptr<ListBox>>& boxes() {
  static auto* m = new std::map<uint32_t, std::shared_ptr<ListBox>>;
  return *m;
}
// Returns a shared owner rather than a plain pointer, so a state in use outlives its removal from
// the map. Null before WM_NCCREATE and after WM_NCDESTROY.
std::shared_ptr<ListBox> boxOf(HWND w) {
  std::lock_guard lk(lbMu);
  auto it = boxes().find(uint32_t(w));
  return it == boxes().end() ? nullptr : it->second;
}

DWORD styleOf(HWND w) { return DWORD(GetWindowLongPtrW(w, GWL_STYLE)); }
int idOf(HWND w) { return int(GetWindowLongPtrW(w, GWLP_ID)); }
bool ownerDrawn(DWORD st) { return st & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE); }
// A list drawn here must have text to draw; an owner-draw list has it only when LBS_HASSTRINGS
// asks for it.
bool hasStrings(DWORD st) { return !ownerDrawn(st) || (st & LBS_HASSTRINGS); }
bool multi(DWORD st) { return st & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL); }
HFONT fontFor(const ListBox& b) {
  return uint32_t(b.font) ? b.font : HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT)));
}

// Sends rather than posts, so the parent's handler runs before this returns and may send messages
// back to the list. LBS_NOTIFY is not tested here; callers do that.
void notify(HWND w, int code) {
  HWND p = GetParent(w);
  if (uint32_t(p)) SendMessageW(p, WM_COMMAND, MAKEWPARAM(idOf(w), code), LPARAM(uint32_t(w)));
}

// Row height for text: the font's height and one pixel more, so a tmHeight of 13 gives 14. The old
// font goes back into the DC before the DC is released.
int fontHeight(HWND w, const ListBox& b) {
  HDC dc = GetDC(w);
  HFONT old = SelectObject(dc, fontFor(b));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  return tm.tmHeight + 1;
}

int averageWidth(HWND w, const ListBox& b) {
  HDC dc = GetDC(w);
  HFONT old = SelectObject(dc, fontFor(b));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  // At least 1, because the default column width is a multiple of this and is used as a divisor.
  return std::max(1, int(tm.tmAveCharWidth));
}

// The parent chooses an owner-drawn item's height; id -1 asks for a fixed list's one height.
int measure(HWND w, int id, uintptr_t data, int fallback) {
  // The fallback is put in itemHeight beforehand, so it stands when there is no parent or the
  // parent leaves the field alone.
  MEASUREITEMSTRUCT mi{ODT_LISTBOX, UINT(idOf(w)), UINT(id), 0, UINT(fallback), data};
  HWND p = GetParent(w);
  if (uint32_t(p)) SendMessageW(p, WM_MEASUREITEM, WPARAM(idOf(w)), LPARAM(&mi));
  // The same 1 to 255 range that LB_SETITEMHEIGHT accepts. A height of 0 would give rows that take
  // no space.
  return std::clamp(int(mi.itemHeight), 1, 255);
}

// Only a single-column variable list has a height per item. Columns place their rows by
// multiplying by itemH, so they need one height for all; an index out of range gets itemH too.
int heightOf(const ListBox& b, DWORD st, int i) {
  if ((st & LBS_OWNERDRAWVARIABLE) && !(st & LBS_MULTICOLUMN) && i >= 0 && i < int(b.items.size()))
    return b.items[size_t(i)].height;
  return b.itemH;
}

RECT clientOf(HWND w) {
  RECT rc;
  GetClientRect(w, &rc);
  return rc;
}

// Items per column of a multi-column list, and the rows a single column shows from top.
int rowsPerColumn(HWND w, const ListBox& b) { return std::max(1, int(clientOf(w).bottom) / std::max(1, b.itemH)); }
int columnWidth(HWND w, const ListBox& b) { return b.colWidth > 0 ? b.colWidth : 16 * averageWidth(w, b); }

// Counts rows that fit whole, but at least 1, so paging still moves when the client area is lower
// than a row. With equal heights, 100 pixels and an itemH of 16 give 6. A variable list must add
// up heights from top, so its answer changes as it scrolls.
int visibleRows(HWND w, const ListBox& b, DWORD st) {
  int h = clientOf(w).bottom, n = int(b.items.size()), rows = 0;
  if (!(st & LBS_OWNERDRAWVARIABLE)) return std::max(1, h / std::max(1, b.itemH));
  for (int i = b.top, y = 0; i < n && y + heightOf(b, st, i) <= h; y += heightOf(b, st, i), ++i) ++rows;
  return std::max(1, rows);
}

RECT itemRect(HWND w, const ListBox& b, DWORD st, int i) {
  RECT rc = clientOf(w);
  if (st & LBS_MULTICOLUMN) {
    int rows = rowsPerColumn(w, b), cw = columnWidth(w, b);
    // Columns are counted from the one that holds top. With 5 rows and top 10, item 17 lies in
    // column 3 - 2 = 1, row 2. An item in an earlier column gets a negative col and so lies left
    // of the client area.
    int col = i / rows - b.top / rows, row = i % rows;
    return RECT{col * cw, row * b.itemH, (col + 1) * cw, (row + 1) * b.itemH};
  }
  int y = 0;
  // Items before top get a negative y: with top 3 and items 1 and 2 being 10 and 20 high, item 1
  // starts at -30.
  if (i >= b.top)
    for (int k = b.top; k < i; ++k) y += heightOf(b, st, k);
  else
    for (int k = i; k < b.top; ++k) y -= heightOf(b, st, k);
  // The row is as wide as the larger of client area and extent, then moved left by hpos, so a
  // selection bar still reaches the right edge after scrolling sideways.
  int width = std::max(int(rc.right), b.extent);
  return RECT{-b.hpos, y, width - b.hpos, y + heightOf(b, st, i)};
}

// The item under a client point; *outside when the point is past the items (the nearest then).
int itemAt(HWND w, const ListBox& b, DWORD st, POINT p, bool* outside) {
  int n = int(b.items.size());
  *outside = true;
  // The only case that returns -1: when there are items, the result is always a valid index.
  if (!n) return -1;
  RECT rc = clientOf(w);
  int i;
  if (st & LBS_MULTICOLUMN) {
    int rows = rowsPerColumn(w, b), cw = columnWidth(w, b);
    // A point left of the columns counts as the first one, and a point above or below as the
    // nearest row, so a drag that leaves the window keeps finding an item.
    int col = std::max(0, int(p.x)) / cw, row = std::clamp(int(p.y) / std::max(1, b.itemH), 0, rows - 1);
    i = (b.top / rows + col) * rows + row;
    *outside = p.x < 0 || p.y < 0 || p.y >= rows * b.itemH || i >= n;
  } else {
    i = b.top;
    int y = 0;
    if (p.y < 0) {
      *outside = true;
      // Above the client area the answer is the item just before top. Dragging there therefore
      // scrolls the list back one item for each mouse move that is handled.
      return std::max(0, b.top - 1);
    }
    while (i < n && y + heightOf(b, st, i) <= p.y) y += heightOf(b, st, i++);
    *outside = i >= n || p.x < 0 || p.x >= rc.right;
  }
  // A point below the last item, or in an empty part of the last column, yields the last item,
  // with *outside already set.
  return std::clamp(i, 0, n - 1);
}

// Scrolls so that item i shows whole.
void makeVisible(HWND w, ListBox& b, DWORD st, int i) {
  int n = int(b.items.size());
  if (i < 0 || i >= n) return;
  if (st & LBS_MULTICOLUMN) {
    // Counts columns that fit whole, so a column cut off at the right edge counts as not visible
    // and is scrolled in.
    int rows = rowsPerColumn(w, b), cols = std::max(1, int(clientOf(w).right) / columnWidth(w, b));
    // With 5 rows, 2 whole columns and top 0, item 13 is in column 2, so first becomes 2 - 2 + 1 =
    // 1 and top becomes 5.
    int col = i / rows, first = b.top / rows;
    if (col < first) first = col;
    else if (col >= first + cols) first = col - cols + 1;
    // In a multi-column list top has to stay a multiple of rows, since layout and hit-testing
    // divide by it to find the first column.
    b.top = first * rows;
    return;
  }
  if (i < b.top) {
    b.top = i;
    return;
  }
  int h = clientOf(w).bottom;
  // Moves top down one item at a time until top..i fits the height, which also works when heights
  // differ. It stops at i itself, so an item higher than the client area shows from its upper
  // edge.
  while (b.top < i) {
    int y = 0;
    for (int k = b.top; k <= i; ++k) y += heightOf(b, st, k);
    if (y <= h) break;
    ++b.top;
  }
}

// Brings a wanted top into range. It is also called with the current top after a deletion, a
// resize or a new height, to repair a value that no longer fits.
void setTop(HWND w, ListBox& b, DWORD st, int top) {
  int n = int(b.items.size());
  if (st & LBS_MULTICOLUMN) {
    int rows = rowsPerColumn(w, b), cols = std::max(1, int(clientOf(w).right) / columnWidth(w, b));
    // The column count is rounded up: 23 items in 5 rows make 5 columns, and with 3 of them
    // visible the last first column is 2, which is item 10.
    int last = std::max(0, (n + rows - 1) / rows - cols);
    b.top = std::clamp(top / rows, 0, last) * rows;
    return;
  }
  // The last page is full: the top goes no further than leaves the client area filled.
  int h = clientOf(w).bottom, lowest = n, y = 0;
  while (lowest > 0 && y + heightOf(b, st, lowest - 1) <= h) y += heightOf(b, st, --lowest);
  // If the last item alone is higher than the client area, lowest is still n, so n - 1 limits it.
  // In an empty list n - 1 is -1 and the outer max gives 0.
  b.top = std::clamp(top, 0, std::max(0, std::min(lowest, n - 1)));
}

// Brings the scroll bars in line with the model. Inserting or deleting an item does not call this;
// the repaint those changes ask for does.
void updateBars(HWND w, ListBox& b, DWORD st) {
  int n = int(b.items.size());
  // With LBS_DISABLENOSCROLL a bar with nothing to scroll is greyed instead of hidden.
  UINT keep = (st & LBS_DISABLENOSCROLL) ? UINT(SIF_DISABLENOSCROLL) : 0u;
  if (st & LBS_MULTICOLUMN) {
    if (!(st & WS_HSCROLL)) return;
    int rows = rowsPerColumn(w, b), cols = std::max(1, int(clientOf(w).right) / columnWidth(w, b));
    // This bar counts columns, not items: 23 items in 5 rows give the range 0 to 4. scroll
    // multiplies the position by the rows to get back to an item.
    SCROLLINFO si{sizeof si,  SIF_RANGE | SIF_PAGE | SIF_POS | keep,
                  0,          std::max(0, (n + rows - 1) / rows - 1),
                  UINT(cols), b.top / rows,
                  0};
    SetScrollInfo(w, SB_HORZ, &si, TRUE);
    return;
  }
  if (st & WS_VSCROLL) {
    SCROLLINFO si{
        sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | keep, 0, std::max(0, n - 1), UINT(visibleRows(w, b, st)), b.top, 0};
    SetScrollInfo(w, SB_VERT, &si, TRUE);
  }
  if (st & WS_HSCROLL) {
    int width = clientOf(w).right;
    // The extent may have shrunk or the window grown since hpos was set, so it is brought back
    // into range before the bar shows it.
    b.hpos = std::clamp(b.hpos, 0, std::max(0, b.extent - width));
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | keep, 0, std::max(0, b.extent - 1), UINT(width), b.hpos,
                  0};
    SetScrollInfo(w, SB_HORZ, &si, TRUE);
  }
}

// Reads the style afresh, so a program can set LBS_NOREDRAW while it fills the list and clear it
// afterwards.
void redraw(HWND w) {
  if (!(styleOf(w) & LBS_NOREDRAW)) InvalidateRect(w, nullptr, TRUE);
}

// ---- Items --------------------------------------------------------------------------------------
}  // namespace

// Lowers A to Z and the Latin-1 capitals U+00C0 to U+00DE, whose small letters lie 32 higher:
// U+00C9 becomes U+00E9. U+00D7 in that range is the multiplication sign and stays. Characters
// elsewhere are unchanged, so they compare with regard to case.
std::u16string foldCase(std::u16string t) {
  for (auto& ch : t)
    if ((ch >= u'A' && ch <= u'Z') || (ch >= 0xC0 && ch <= 0xDE && ch != 0xD7)) ch = char16_t(ch + 32);
  return t;
}

namespace {
std::u16string fold(std::u16string t) { return foldCase(std::move(t)); }

// The order of a sorted list: text without regard to case, or the parent's WM_COMPAREITEM.
int compare(HWND w, DWORD st, const Item& a, int ia, const Item& b, int ib) {
  if (hasStrings(st)) {
    // Compares code units of the folded texts, not by a locale's rules, and reduces the result to
    // -1, 0 or 1.
    int c = fold(a.text).compare(fold(b.text));
    return c < 0 ? -1 : c > 0;
  }
  // The new item is the first of the pair, with index -1 because it is not in the list yet.
  // Without a parent the items count as equal.
  COMPAREITEMSTRUCT ci{ODT_LISTBOX, UINT(idOf(w)), w, UINT(ia), a.data, UINT(ib), b.data, 0};
  HWND p = GetParent(w);
  return uint32_t(p) ? int(SendMessageW(p, WM_COMPAREITEM, WPARAM(idOf(w)), LPARAM(&ci))) : 0;
}

// Finds the place after any equal items, so these keep the order they were added in. Adding "PEAR"
// to apple, pear, plum: mid 1 is equal, so lo becomes 2; mid 2 is greater, so hi becomes 2, and
// the place is 2.
int sortedPlace(HWND w, ListBox& b, DWORD st, const Item& it) {
  int lo = 0, hi = int(b.items.size());
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (mid >= int(b.items.size())) break;  // the parent changed the list while comparing
    // A copy, because the parent may change the list during WM_COMPAREITEM and a reference into
    // the vector would then dangle.
    Item probe = b.items[size_t(mid)];
    if (compare(w, st, it, -1, probe, mid) < 0) hi = mid;
    else lo = mid + 1;
  }
  return std::min(lo, int(b.items.size()));
}

// Moves the stored indexes at or after a position. Inserting at 2 turns a caret of 2 into 3. An
// index of -1 stays, as the positions passed in are not negative.
void shiftIndexes(ListBox& b, int at, int by) {
  for (int* k : {&b.cur, &b.caret, &b.anchor})
    if (*k >= at) *k += by;
}

int insertItem(HWND w, ListBox& b, DWORD st, int at, LPARAM lp, bool sorted) {
  Item it;
  if (hasStrings(st)) {
    if (!lp) return LB_ERR;
    it.text = u16(reinterpret_cast<LPCWSTR>(lp));
  } else {
    it.data = uintptr_t(lp);
  }
  int n = int(b.items.size());
  // Measured or not, an unsorted place below 0 or past the end means the end, so LB_INSERTSTRING
  // with -1 appends.
  if (sorted) at = sortedPlace(w, b, st, it);
  else if (at < 0 || at > n) at = n;
  // Asked before the item goes in, with the index it is about to get.
  if ((st & LBS_OWNERDRAWVARIABLE) && !(st & LBS_MULTICOLUMN)) it.height = measure(w, at, it.data, b.itemH);
  // The parent may have removed items while it compared or measured, so the place is checked
  // against the current size before the insert.
  at = std::min(at, int(b.items.size()));
  b.items.insert(b.items.begin() + at, std::move(it));
  shiftIndexes(b, at, 1);
  redraw(w);
  return at;
}

// An owner-draw parent hears of every deleted item; for a list drawn here, only of items with
// nonzero data, since the parent may have something to free there.
void tellDeleted(HWND w, DWORD st, int i, uintptr_t data) {
  if (!ownerDrawn(st) && !data) return;
  DELETEITEMSTRUCT di{ODT_LISTBOX, UINT(idOf(w)), UINT(i), w, data};
  HWND p = GetParent(w);
  if (uint32_t(p)) SendMessageW(p, WM_DELETEITEM, WPARAM(idOf(w)), LPARAM(&di));
}

int deleteItem(HWND w, ListBox& b, DWORD st, int i) {
  if (i < 0 || i >= int(b.items.size())) return LB_ERR;
  // Kept aside because WM_DELETEITEM needs it after the item has been erased.
  uintptr_t data = b.items[size_t(i)].data;
  b.items.erase(b.items.begin() + i);
  // Indexes at the deleted item are cleared before the later ones shift. With item 2 deleted, a
  // caret of 2 becomes -1 and an anchor of 4 becomes 3.
  for (int* k : {&b.cur, &b.caret, &b.anchor})
    if (*k == i) *k = -1;
  shiftIndexes(b, i + 1, -1);
  setTop(w, b, st, b.top);
  // Sent once items, indexes and top agree again, so a parent that queries the list from its
  // handler sees a consistent one.
  tellDeleted(w, st, i, data);
  redraw(w);
  return int(b.items.size());
}

void clearItems(HWND w, ListBox& b, DWORD st) {
  std::vector<Item> gone;
  // The list is already empty when the parent is told, so its handlers can neither see the old
  // items nor disturb the loop over them.
  gone.swap(b.items);
  b.cur = b.caret = b.anchor = -1;
  b.top = b.hpos = 0;
  for (size_t i = 0; i < gone.size(); ++i) tellDeleted(w, st, int(i), gone[i].data);
  redraw(w);
}

// Searches from the item after the given one, wraps round and tries that item last: with 5 items
// and after 3 the order is 4, 0, 1, 2, 3. A start out of range, or -1, begins at item 0.
int findItem(const ListBox& b, DWORD st, int after, LPARAM lp, bool exact) {
  int n = int(b.items.size());
  if (!n) return LB_ERR;
  if (after < -1 || after >= n) after = -1;
  // A null pointer gives an empty key, which a prefix search finds at the first item it tries and
  // an exact search only at an item without text.
  std::u16string key = hasStrings(st) && lp ? fold(u16(reinterpret_cast<LPCWSTR>(lp))) : std::u16string();
  for (int k = 1; k <= n; ++k) {
    int i = (after + k) % n;
    const Item& it = b.items[size_t(i)];
    // Without strings the search value is compared with the item's data, and exact makes no
    // difference.
    if (!hasStrings(st)) {
      if (it.data == uintptr_t(lp)) return i;
      continue;
    }
    auto t = fold(it.text);
    if (exact ? t == key : t.compare(0, key.size(), key) == 0) return i;
  }
  return LB_ERR;
}

// ---- Selection ----------------------------------------------------------------------------------
bool isSelected(const ListBox& b, DWORD st, int i) {
  if (i < 0 || i >= int(b.items.size())) return false;
  return multi(st) ? b.items[size_t(i)].sel : i == b.cur;
}

// Sets the selected flags of lo..hi (either order); true when one changed.
bool selectRange(ListBox& b, int lo, int hi, bool on) {
  int n = int(b.items.size());
  if (lo > hi) std::swap(lo, hi);
  bool changed = false;
  // The range is cut to the list, so callers may pass bounds past either end.
  for (int i = std::max(0, lo); i <= std::min(hi, n - 1); ++i)
    if (b.items[size_t(i)].sel != on) b.items[size_t(i)].sel = on, changed = true;
  return changed;
}

// Clears every flag, then sets lo..hi; a negative lo only clears. The result also counts flags
// that were cleared and set again, so choose and drag ignore it and compare snapshots from flags
// instead.
bool selectOnly(ListBox& b, int lo, int hi) {
  bool changed = selectRange(b, 0, int(b.items.size()) - 1, false);
  if (lo >= 0) {
    auto before = changed;
    changed = selectRange(b, lo, hi, true) || before;
  }
  return changed;
}

std::vector<bool> flags(const ListBox& b) {
  std::vector<bool> f;
  f.reserve(b.items.size());
  for (auto& it : b.items) f.push_back(it.sel);
  return f;
}

// Moves the caret to i as a click or key with these modifiers does; true when the selection changed.
bool choose(ListBox& b, DWORD st, int i, bool shift, bool ctrl, bool toggle) {
  int n = int(b.items.size());
  if (i < 0 || i >= n) return false;
  // LBS_NOSEL comes before the other styles: the caret still moves, but nothing gets selected or
  // reported.
  if (st & LBS_NOSEL) {
    b.caret = i;
    return false;
  }
  if (!multi(st)) {
    b.caret = i;
    // Choosing the current item again returns false, so the parent gets no LBN_SELCHANGE for it.
    if (b.cur == i) return false;
    b.cur = i;
    return true;
  }
  auto before = flags(b);
  // LBS_MULTIPLESEL wins when both styles are set. It ignores Shift and Ctrl, and without toggle
  // only the caret moves.
  if (st & LBS_MULTIPLESEL) {
    if (toggle) b.items[size_t(i)].sel = !b.items[size_t(i)].sel;
  } else if (shift) {
    // Shift leaves the anchor where it is, so successive Shift clicks stretch or shrink the same
    // range. With anchor 3, a click on 7 selects 3..7 and a later one on 5 leaves 3..5. Ctrl as
    // well adds the range to what is selected.
    int from = b.anchor >= 0 ? b.anchor : i;
    if (!ctrl) selectOnly(b, from, i);
    else selectRange(b, from, i, true);
  } else if (ctrl) {
    if (toggle) b.items[size_t(i)].sel = !b.items[size_t(i)].sel;
    b.anchor = i;
  } else {
    selectOnly(b, i, i);
    b.anchor = i;
  }
  b.caret = i;
  return flags(b) != before;
}

// ---- Painting -----------------------------------------------------------------------------------
void drawItem(HWND w, ListBox& b, DWORD st, HDC dc, int i, RECT r, bool focus, bool enabled, COLORREF text) {
  bool sel = isSelected(b, st, i);
  // An index of -1 stands for the focus mark of an empty list; there is then no item to read,
  // which the tests on i below allow for.
  bool caretHere = focus && i == b.caret;
  if (ownerDrawn(st)) {
    DRAWITEMSTRUCT di{};
    di.CtlType = ODT_LISTBOX;
    di.CtlID = UINT(idOf(w));
    di.itemID = UINT(i);
    di.itemAction = i < 0 ? ODA_FOCUS : ODA_DRAWENTIRE;
    di.itemState = (sel ? UINT(ODS_SELECTED) : 0u) | (caretHere || (i < 0 && focus) ? UINT(ODS_FOCUS) : 0u) |
                   (enabled ? 0u : UINT(ODS_DISABLED));
    di.hwndItem = w;
    di.hDC = dc;
    di.rcItem = r;
    di.itemData = i >= 0 ? b.items[size_t(i)].data : 0;
    // The parent may change font, colours or clipping while it draws. Saving the DC and restoring
    // it afterwards keeps that from reaching the next item, and the clip keeps the drawing within
    // this one.
    int saved = SaveDC(dc);
    IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
    HWND p = GetParent(w);
    if (uint32_t(p)) SendMessageW(p, WM_DRAWITEM, WPARAM(idOf(w)), LPARAM(&di));
    RestoreDC(dc, saved);
    return;
  }
  if (i >= 0) {
    if (sel) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    // Disabled comes first, so a selected item in a disabled list has grey text on the highlight.
    SetTextColor(dc, !enabled ? GetSysColor(COLOR_GRAYTEXT) : sel ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
    RECT tr{r.left + 2, r.top, r.right, r.bottom};
    auto& s = b.items[size_t(i)].text;
    // DT_NOPREFIX shows an ampersand as it is instead of underlining the next character.
    UINT fmt = DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | ((st & LBS_USETABSTOPS) ? UINT(DT_EXPANDTABS) : 0u);
    DrawTextW(dc, s.c_str(), int(s.size()), &tr, fmt);
  }
  if (caretHere || (i < 0 && focus)) DrawFocusRect(dc, &r);
}

void paint(HWND w, ListBox& b, DWORD st) {
  // Done before the client area is read, because showing or hiding a bar can change its size.
  updateBars(w, b, st);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT rc = clientOf(w);
  HWND p = GetParent(w);
  HBRUSH back{};
  // Set before the parent is asked, so the default colour stands if the parent sets none during
  // WM_CTLCOLORLISTBOX.
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  if (uint32_t(p))
    back = HBRUSH(uint32_t(SendMessageW(p, WM_CTLCOLORLISTBOX, WPARAM(uint32_t(dc)), LPARAM(uint32_t(w)))));
  if (!uint32_t(back)) back = GetSysColorBrush(COLOR_WINDOW);
  FillRect(dc, &rc, back);
  COLORREF text = SetTextColor(dc, 0);  // as the parent left it
  SetTextColor(dc, text);
  HFONT old = SelectObject(dc, fontFor(b));
  SetBkMode(dc, TRANSPARENT);
  bool focus = GetFocus() == w, enabled = IsWindowEnabled(w);
  int n = int(b.items.size());
  if (!n) {
    if (focus) drawItem(w, b, st, dc, -1, RECT{0, 0, rc.right, b.itemH}, true, enabled, text);
  } else if (st & LBS_MULTICOLUMN) {
    int rows = rowsPerColumn(w, b), cw = columnWidth(w, b);
    // One column more than fits whole, for the one cut off at the right edge: with 5 rows, a width
    // of 200 and columns of 80, (2 + 1) * 5 = 15 items are drawn.
    int last = std::min(n, b.top + rows * (int(rc.right) / cw + 1));
    for (int i = b.top; i < last; ++i) drawItem(w, b, st, dc, i, itemRect(w, b, st, i), focus, enabled, text);
  } else {
    // Runs while an item's upper edge is inside the client area, so the last row may be drawn in
    // part.
    for (int i = b.top, y = 0; i < n && y < rc.bottom; y += heightOf(b, st, i), ++i)
      drawItem(w, b, st, dc, i, itemRect(w, b, st, i), focus, enabled, text);
  }
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

// ---- Input --------------------------------------------------------------------------------------
bool keyDown(int vk) { return GetKeyState(vk) < 0; }

// The common end of mouse and keyboard moves. The notification goes last, so a parent that asks
// for the selection in its handler reads the final state.
void afterMove(HWND w, ListBox& b, DWORD st, bool changed) {
  makeVisible(w, b, st, b.caret);
  redraw(w);
  if (changed && (st & LBS_NOTIFY)) notify(w, LBN_SELCHANGE);
}

void press(HWND w, ListBox& b, DWORD st, POINT pt, bool dbl, WPARAM keys) {
  // Taking the focus runs the WM_SETFOCUS handling first, so LBN_SETFOCUS reaches the parent
  // before any LBN_SELCHANGE of this click.
  SetFocus(w);
  bool outside;
  int i = itemAt(w, b, st, pt, &outside);
  if (i < 0) return;
  bool shift = keys & MK_SHIFT, ctrl = keys & MK_CONTROL;
  if ((st & LBS_MULTIPLESEL) && outside) return;  // toggles only what it hits
  bool changed = choose(b, st, i, shift, ctrl, true);
  // Items of an LBS_MULTIPLESEL list are toggled one by one, so a drag there does nothing.
  b.tracking = !(st & LBS_MULTIPLESEL);
  // Taken after choose, so the snapshot holds the effect of the click itself.
  b.atPress = flags(b);
  b.dragFrom = i;
  if (b.tracking) SetCapture(w);
  afterMove(w, b, st, changed);
  // A double-click outside the items may still select the nearest one, but is not reported as a
  // double-click.
  if (dbl && !outside && (st & LBS_NOTIFY)) notify(w, LBN_DBLCLK);
}

void drag(HWND w, ListBox& b, DWORD st, POINT pt) {
  bool outside;
  int i = itemAt(w, b, st, pt, &outside);
  // Nothing to do while the pointer stays on the same item, which spares a redraw for each small
  // move.
  if (i < 0 || i == b.caret) return;
  bool changed;
  if (st & LBS_EXTENDEDSEL) {
    // The range from the anchor follows the pointer over what the press left.
    auto before = flags(b);
    // Each step starts again from the press. In a Ctrl drag from 2 to 6 and back to 4, items 5 and
    // 6 regain the flags they had then.
    for (size_t k = 0; k < b.items.size() && k < b.atPress.size(); ++k) b.items[k].sel = b.atPress[k];
    int from = b.anchor >= 0 ? b.anchor : b.dragFrom;
    if (!keyDown(VK_CONTROL)) selectOnly(b, from, i);
    else selectRange(b, from, i, true);
    b.caret = i;
    changed = flags(b) != before;
  } else {
    changed = choose(b, st, i, false, false, false);
  }
  afterMove(w, b, st, changed);
}

// The item a navigation key leads to from the caret, or -1 when it is no such key.
int keyTarget(HWND w, ListBox& b, DWORD st, UINT vk) {
  // Without a caret the keys count from item 0, except that Down and Right go to item 0 itself
  // rather than past it.
  int n = int(b.items.size()), c = std::max(b.caret, 0);
  int page = (st & LBS_MULTICOLUMN) ? rowsPerColumn(w, b) : visibleRows(w, b, st);
  // In a single column Left and Right move by one item, like Up and Down; in several they move by
  // a whole column.
  int col = (st & LBS_MULTICOLUMN) ? rowsPerColumn(w, b) : 1;
  int t;
  switch (vk) {
    case VK_UP: t = c - 1; break;
    case VK_DOWN: t = b.caret < 0 ? 0 : c + 1; break;
    case VK_LEFT: t = c - col; break;
    case VK_RIGHT: t = b.caret < 0 ? 0 : c + col; break;
    // A page less one item, so one item of the old page stays in view: with 10 rows the caret
    // moves 9. The max keeps it moving when only one row fits.
    case VK_PRIOR: t = c - std::max(1, page - 1); break;
    case VK_NEXT: t = c + std::max(1, page - 1); break;
    case VK_HOME: t = 0; break;
    case VK_END: t = n - 1; break;
    default: return -1;
  }
  // Needs at least one item, since the upper bound would otherwise lie below the lower one;
  // keyPress returns early on an empty list.
  return std::clamp(t, 0, n - 1);
}

void keyPress(HWND w, ListBox& b, DWORD st, UINT vk) {
  int n = int(b.items.size());
  // The parent sees the key first. It answers -2 when it has dealt with the key, an index to have
  // that item chosen, or -1 for the usual handling below.
  if (st & LBS_WANTKEYBOARDINPUT) {
    HWND p = GetParent(w);
    LRESULT r = uint32_t(p)
                    ? SendMessageW(p, WM_VKEYTOITEM, MAKEWPARAM(int(vk), std::max(b.caret, 0)), LPARAM(uint32_t(w)))
                    : -1;
    if (r == -2) return;
    if (r >= 0 && r < n) {
      afterMove(w, b, st, choose(b, st, int(r), false, false, false));
      return;
    }
  }
  if (!n) return;
  bool shift = keyDown(VK_SHIFT), ctrl = keyDown(VK_CONTROL);
  // Space acts on the caret item. With LBS_EXTENDEDSEL it behaves as if Ctrl were held, so other
  // selections stay: alone it toggles the item and moves the anchor there, with Shift it adds the
  // range from the anchor.
  if (vk == VK_SPACE && (st & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) && b.caret >= 0) {
    bool changed;
    if (st & LBS_MULTIPLESEL) changed = choose(b, st, b.caret, false, false, true);
    else changed = choose(b, st, b.caret, shift, true, ctrl || !shift);
    afterMove(w, b, st, changed);
    return;
  }
  int t = keyTarget(w, b, st, vk);
  if (t < 0) return;
  bool changed;
  // Keys move only the focus here; Space does the selecting.
  if (st & LBS_MULTIPLESEL) {
    b.caret = t;
    changed = false;
  } else if ((st & LBS_EXTENDEDSEL) && ctrl && !shift) {
    b.caret = t;  // Ctrl moves the focus alone; Ctrl+Space chooses
    changed = false;
  } else {
    changed = choose(b, st, t, shift, false, false);
  }
  afterMove(w, b, st, changed);
}

// A typed character goes to the next item that starts with it.
void charPress(HWND w, ListBox& b, DWORD st, WPARAM ch) {
  // Only a list without strings asks the parent about characters, as it has no text of its own to
  // search.
  if (st & LBS_WANTKEYBOARDINPUT && !hasStrings(st)) {
    HWND p = GetParent(w);
    LRESULT r = uint32_t(p)
                    ? SendMessageW(p, WM_CHARTOITEM, MAKEWPARAM(int(ch), std::max(b.caret, 0)), LPARAM(uint32_t(w)))
                    : -1;
    if (r >= 0 && r < LRESULT(b.items.size())) afterMove(w, b, st, choose(b, st, int(r), false, false, false));
    return;
  }
  // Leaves out control characters such as Enter, Tab and Backspace.
  if (!hasStrings(st) || ch < 0x20) return;
  std::u16string key(1, char16_t(ch));
  // The search starts after the caret, so typing the same letter again steps through the matches.
  // In apple, bear, avocado with the caret on 0, "a" leads to 2 and the next "a" wraps round to 0.
  int i = findItem(b, st, b.caret, LPARAM(key.c_str()), false);
  if (i >= 0) afterMove(w, b, st, choose(b, st, i, false, false, false));
}

void scroll(HWND w, ListBox& b, DWORD st, bool vertical, WPARAM wp) {
  int n = int(b.items.size());
  if (vertical && (st & LBS_MULTICOLUMN)) return;  // its columns scroll sideways
  if (!vertical && !(st & LBS_MULTICOLUMN)) {      // the horizontal extent, in pixels
    int width = clientOf(w).right, step = averageWidth(w, b), pos = b.hpos;
    // The thumb position is read from the scroll bar because the message itself carries only 16
    // bits of it.
    SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
    switch (LOWORD(wp)) {
      case SB_LINELEFT: pos -= step; break;
      case SB_LINERIGHT: pos += step; break;
      case SB_PAGELEFT: pos -= width; break;
      case SB_PAGERIGHT: pos += width; break;
      case SB_TOP: pos = 0; break;
      case SB_BOTTOM: pos = b.extent; break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION:
        if (GetScrollInfo(w, SB_HORZ, &si)) pos = si.nTrackPos;
        break;
    }
    pos = std::clamp(pos, 0, std::max(0, b.extent - width));
    if (pos != b.hpos) b.hpos = pos, redraw(w);
    return;
  }
  // One line is one item in a single column and one whole column in several, which keeps top a
  // multiple of the rows.
  int unit = (st & LBS_MULTICOLUMN) ? rowsPerColumn(w, b) : 1;
  int page =
      (st & LBS_MULTICOLUMN) ? unit * std::max(1, int(clientOf(w).right) / columnWidth(w, b)) : visibleRows(w, b, st);
  int top = b.top;
  SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
  switch (LOWORD(wp)) {
    case SB_LINEUP: top -= unit; break;
    case SB_LINEDOWN: top += unit; break;
    case SB_PAGEUP: top -= page; break;
    case SB_PAGEDOWN: top += page; break;
    case SB_TOP: top = 0; break;
    // Past the end on purpose; setTop brings it back to the last full page.
    case SB_BOTTOM: top = n; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
      if (GetScrollInfo(w, vertical ? SB_VERT : SB_HORZ, &si)) top = si.nTrackPos * unit;
      break;
    default: return;
  }
  // setTop may leave top where it was at either end, and then no redraw is needed.
  int was = b.top;
  setTop(w, b, st, top);
  if (b.top != was) redraw(w);
}

// ---- Messages -----------------------------------------------------------------------------------
LRESULT listMessage(HWND w, ListBox& b, DWORD st, UINT m, WPARAM wp, LPARAM lp) {
  int n = int(b.items.size());
  // wParam is unsigned, so the casts turn a -1 from the program back into -1. In some messages i
  // is not an index but a count, an extent or a width.
  int i = int(intptr_t(wp));
  bool valid = i >= 0 && i < n;
  switch (m) {
    case LB_ADDSTRING: return insertItem(w, b, st, n, lp, st & LBS_SORT);
    // Puts the item where it is told even in a list with LBS_SORT. Later sorted inserts assume an
    // ordered list, so their places depend on what was inserted this way.
    case LB_INSERTSTRING: return insertItem(w, b, st, i, lp, false);
    case LB_DELETESTRING: return deleteItem(w, b, st, i);
    case LB_RESETCONTENT: clearItems(w, b, st); return 0;
    case LB_GETCOUNT: return n;
    case LB_GETCURSEL: return multi(st) ? b.caret : b.cur;
    // An invalid index, -1 included, clears the selection and returns LB_ERR, so that result also
    // comes from a wanted clearing. Changes made by message send no LBN_SELCHANGE.
    case LB_SETCURSEL:
      if (multi(st)) return LB_ERR;
      b.cur = valid ? i : -1;
      if (valid) b.caret = i, makeVisible(w, b, st, i);
      redraw(w);
      return valid ? i : LB_ERR;
    case LB_GETSEL: return valid ? LRESULT(isSelected(b, st, i)) : LB_ERR;
    // Here wParam is the new state and lParam the item, the reverse of most item messages. An
    // lParam of -1 means all items and leaves caret and anchor alone.
    case LB_SETSEL: {
      if (!multi(st)) return LB_ERR;
      int k = int(lp);
      if (k == -1) selectRange(b, 0, n - 1, wp != 0);
      else if (k >= 0 && k < n) b.items[size_t(k)].sel = wp != 0, b.caret = b.anchor = k;
      else return LB_ERR;
      redraw(w);
      return 0;
    }
    case LB_SELITEMRANGE:
      if (!multi(st)) return LB_ERR;
      selectRange(b, LOWORD(lp), HIWORD(lp), wp != 0);
      redraw(w);
      return 0;
    // The order of the bounds picks the action: 3 and 7 select 3..7, while 7 and 3 clear the same
    // items.
    case LB_SELITEMRANGEEX: {
      if (!multi(st)) return LB_ERR;
      int first = int(intptr_t(wp)), last = int(lp);
      if (first <= last) selectRange(b, first, last, true);
      else selectRange(b, last, first, false);
      redraw(w);
      return 0;
    }
    case LB_GETSELCOUNT: {
      if (!multi(st)) return LB_ERR;
      return std::count_if(b.items.begin(), b.items.end(), [](const Item& it) { return it.sel; });
    }
    case LB_GETSELITEMS: {
      if (!multi(st)) return LB_ERR;
      auto* out = reinterpret_cast<int*>(lp);
      int got = 0;
      // i is the room in the caller's array, counted in ints. The indexes come out in ascending
      // order and stop when the array is full.
      for (int k = 0; k < n && got < i && out; ++k)
        if (b.items[size_t(k)].sel) out[got++] = k;
      return got;
    }
    case LB_GETANCHORINDEX: return b.anchor;
    case LB_SETANCHORINDEX:
      if (!valid) return LB_ERR;
      b.anchor = i;
      return 0;
    case LB_GETCARETINDEX: return b.caret;
    case LB_SETCARETINDEX:
      if (!valid) return LB_ERR;
      b.caret = i;
      if (!lp) makeVisible(w, b, st, i);
      redraw(w);
      return 0;
    // No buffer size is passed, so the caller must provide room for LB_GETTEXTLEN characters and
    // the closing zero, or for one uintptr_t when the list has no strings.
    case LB_GETTEXT: {
      if (!valid || !lp) return LB_ERR;
      if (!hasStrings(st)) {  // the item's data stands for its text
        auto d = b.items[size_t(i)].data;
        memcpy(reinterpret_cast<void*>(lp), &d, sizeof d);
        return LRESULT(sizeof d);
      }
      auto& s = b.items[size_t(i)].text;
      auto* out = reinterpret_cast<LPWSTR>(lp);
      std::copy(s.begin(), s.end(), out);
      out[s.size()] = 0;
      return LRESULT(s.size());
    }
    case LB_GETTEXTLEN:
      if (!valid) return LB_ERR;
      return hasStrings(st) ? LRESULT(b.items[size_t(i)].text.size()) : LRESULT(sizeof(uintptr_t));
    case LB_GETITEMDATA: return valid ? LRESULT(b.items[size_t(i)].data) : LB_ERR;
    case LB_SETITEMDATA:
      if (i == -1) {
        for (auto& it : b.items) it.data = uintptr_t(lp);
        return TRUE;
      }
      if (!valid) return LB_ERR;
      b.items[size_t(i)].data = uintptr_t(lp);
      return TRUE;
    case LB_FINDSTRING: return findItem(b, st, i, lp, false);
    case LB_FINDSTRINGEXACT: return findItem(b, st, i, lp, true);
    case LB_SELECTSTRING: {
      // An LBS_EXTENDEDSEL list is allowed: choose without modifiers drops its other selections
      // and moves the anchor to the found item.
      if (st & LBS_MULTIPLESEL) return LB_ERR;
      int k = findItem(b, st, i, lp, false);
      if (k < 0) return LB_ERR;
      choose(b, st, k, false, false, false);
      makeVisible(w, b, st, k);
      redraw(w);
      return k;
    }
    case LB_GETTOPINDEX: return b.top;
    case LB_SETTOPINDEX:
      // Index 0 is accepted for an empty list too. Near the end, setTop may stop at an earlier
      // item than the one asked for.
      if (i < 0 || i >= std::max(n, 1)) return LB_ERR;
      setTop(w, b, st, i);
      redraw(w);
      return 0;
    case LB_GETHORIZONTALEXTENT: return b.extent;
    case LB_SETHORIZONTALEXTENT:
      b.extent = std::max(0, i);
      updateBars(w, b, st);
      redraw(w);
      return 0;
    case LB_SETCOLUMNWIDTH:
      // At least 1: the width is a divisor, and 0 would mean the default width in columnWidth.
      b.colWidth = std::max(1, i);
      setTop(w, b, st, b.top);
      redraw(w);
      return 0;
    case LB_GETITEMHEIGHT:
      if ((st & LBS_OWNERDRAWVARIABLE) && !(st & LBS_MULTICOLUMN)) return valid ? heightOf(b, st, i) : LB_ERR;
      return b.itemH;
    case LB_SETITEMHEIGHT: {
      int h = int(LOWORD(lp));
      if (h < 1 || h > 255) return LB_ERR;
      if ((st & LBS_OWNERDRAWVARIABLE) && !(st & LBS_MULTICOLUMN)) {
        if (!valid) return LB_ERR;
        b.items[size_t(i)].height = h;
      } else {
        b.itemH = h;
        // From here on WM_SETFONT no longer derives the row height from the font.
        b.heightSet = true;
      }
      setTop(w, b, st, b.top);
      redraw(w);
      return 0;
    }
    case LB_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      // An empty list still answers for index 0, with the place its first item would take.
      if (!r || i < 0 || (i >= n && !(n == 0 && i == 0))) return LB_ERR;
      *r = itemRect(w, b, st, i);
      return 1;
    }
    case LB_ITEMFROMPOINT: {
      bool outside;
      int k = itemAt(w, b, st, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, &outside);
      // The low word is the nearest item and the high word is 1 when the point lies outside. An
      // empty list gives 0 and 1.
      return MAKELPARAM(std::max(k, 0), outside ? 1 : 0);
    }
  }
  // Tells listBoxProc that no case here took the message, so it goes on to its own switch.
  return -3;
}

// Creates the state at WM_NCCREATE and drops it at WM_NCDESTROY; between them each message goes to
// listMessage first and then to the window messages below.
LRESULT listBoxProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) {
    std::lock_guard lk(lbMu);
    boxes()[uint32_t(w)] = std::make_shared<ListBox>();
    return DefWindowProcW(w, m, wp, lp);
  }
  if (m == WM_NCDESTROY) {
    std::lock_guard lk(lbMu);
    boxes().erase(uint32_t(w));
    return 0;
  }
  // Held for the whole message: a parent's handler may destroy this window during a notification,
  // and this reference keeps the state alive until the call returns.
  auto b = boxOf(w);
  if (!b) return DefWindowProcW(w, m, wp, lp);
  DWORD st = styleOf(w);
  LRESULT lr = listMessage(w, *b, st, m, wp, lp);
  if (lr != -3) return lr;
  switch (m) {
    case WM_CREATE:
      b->itemH = fontHeight(w, *b);
      // These lists have one height, so the parent is asked once, with the font's height as
      // fallback. A single-column variable list is asked for each item as it is inserted.
      if (st & LBS_OWNERDRAWFIXED || ((st & LBS_OWNERDRAWVARIABLE) && (st & LBS_MULTICOLUMN)))
        b->itemH = measure(w, 0, 0, b->itemH);
      return 0;
    // Done here rather than at WM_NCDESTROY, so the parent gets its WM_DELETEITEM messages while
    // the window still has its state.
    case WM_DESTROY: clearItems(w, *b, st); return 0;
    case WM_SETFONT:
      b->font = HFONT(uint32_t(wp));
      if (!ownerDrawn(st) && !b->heightSet) b->itemH = fontHeight(w, *b);
      if (lp) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return LRESULT(uint32_t(b->font));
    // paint fills the whole client area itself, so erasing beforehand would only add flicker.
    case WM_ERASEBKGND: return 1;
    case WM_ENABLE: InvalidateRect(w, nullptr, TRUE); return 0;
    // A larger client area may leave room below the last item, so top is moved back to fill it.
    case WM_SIZE: setTop(w, *b, st, b->top); return 0;
    case WM_PAINT: paint(w, *b, st); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      press(w, *b, st, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, m == WM_LBUTTONDBLCLK, wp);
      return 0;
    case WM_MOUSEMOVE:
      // The button is tested as well as the flag, so a move without the button held does not
      // extend the selection.
      if (b->tracking && (wp & MK_LBUTTON)) drag(w, *b, st, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      return 0;
    case WM_LBUTTONUP:
      if (b->tracking) {
        // Cleared first, because ReleaseCapture sends WM_CAPTURECHANGED back to this procedure.
        b->tracking = false;
        ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED: b->tracking = false; return 0;
    case WM_KEYDOWN: keyPress(w, *b, st, UINT(wp)); return 0;
    case WM_CHAR: charPress(w, *b, st, wp); return 0;
    case WM_VSCROLL: scroll(w, *b, st, true, wp); return 0;
    case WM_HSCROLL: scroll(w, *b, st, false, wp); return 0;
    case WM_MOUSEWHEEL: {
      // One notch is 120, so a turn away from the user gives -3, three lines up. A delta smaller
      // than 40 rounds to 0 and does not scroll.
      int lines = -int(int16_t(HIWORD(wp))) / 40;  // three lines a notch
      for (int k = 0; k < std::abs(lines); ++k)
        scroll(w, *b, st, !(st & LBS_MULTICOLUMN), lines < 0 ? SB_LINEUP : SB_LINEDOWN);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Gives the keyboard a place to start from: the selected item of a single-selection list,
      // otherwise item 0. It moves the focus rectangle only and selects nothing.
      if (b->caret < 0 && m == WM_SETFOCUS && !b->items.empty()) b->caret = multi(st) ? 0 : std::max(b->cur, 0);
      InvalidateRect(w, nullptr, TRUE);
      if (st & LBS_NOTIFY) notify(w, m == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
      return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

// listBoxProc has internal linkage, so this is how other files get at the window procedure.
WNDPROC listBoxClassProc() { return listBoxProc; }

}  // namespace kalo::wl
