// The list view ("SysListView32"): items with sub-item texts, images and states shown in report,
// icon, small-icon or list view, with a header for the report's columns. An owner-data list
// keeps only its count, selection and focus; texts come from LVN_GETDISPINFO. Every view is laid
// out as cells in lines (rows, or columns for the list view) so painting and hit testing touch
// only the lines on screen, whatever the number of items.
#include <algorithm>
#include <set>
#include <vector>

#include "wl_ccmodel.h"

namespace kalo::wl {

// LVM_SETIMAGELIST calls this to hand the header the same small image list that the rows draw
// from.
void setHeaderImages(HWND w, HIMAGELIST il);

namespace {

constexpr int kMaxText = 260;          // the display-info buffer, as the common controls give it
constexpr int kListColumnWidth = 120;  // list and small-icon cells until LVM_SETCOLUMNWIDTH
// Fixed width in pixels, so a client 300 pixels wide holds 300 / 76 = 3 icons in a line.
constexpr int kIconCellWidth = 76;

// One item of a list that stores its own data. An owner-data list leaves the vector of these
// empty, so code must test ownerData() before it indexes `items`.
struct LvItem {
  std::vector<std::u16string> text;  // [0] the item, [k] sub-item k
  // There are bits for sub-items 0 to 63; writeText() and textOf() test the number before
  // shifting, because a shift by 64 or more is undefined.
  uint64_t callback = 0;             // bit k: sub-item k's text is asked for (LPSTR_TEXTCALLBACK)
  // May hold I_IMAGECALLBACK, which makes imageOf() ask the parent each time the image is needed.
  int image = 0;
  // Kept without LVIS_FOCUSED: the focus lives in ListView::focus, and stateOf() merges the two.
  UINT state = 0;
  LPARAM lParam = 0;
  // Counted in steps of 16 pixels, clamped to 0 or more when set, and used by partsOf() in report
  // view alone.
  int indent = 0;
};

struct Column {
  // `subItem` names the sub-item whose text the column shows; it need not equal the column's own
  // index in `cols`.
  int fmt = LVCFMT_LEFT, cx = 60, subItem = 0, image = -1;
  std::u16string text;
};

// The state of one list view window. The window procedure holds it by shared_ptr for the length of
// a message, because a notification can run parent code that destroys the window while a method is
// still working on it.
struct ListView {
  std::vector<LvItem> items;
  // The item count of an owner-data list; countOf() picks between this and items.size().
  int virtualCount = 0;
  // Being ordered, the set lets nextItem() jump to the first selected index after a given one
  // without walking the whole count.
  std::set<int> virtualSel;  // an owner-data list's selected items
  // `mark` is the fixed end of a Shift selection. Both are -1 when there is none, and
  // shiftIndexes() moves them along when items are inserted or deleted.
  int focus = -1, mark = -1;
  std::vector<Column> cols;
  // Holds each index of `cols` exactly once. The code that inserts, deletes or reorders columns
  // must keep this so, since painting and hit testing index `cols` straight from it.
  std::vector<int> order;  // column indexes left to right; the header shows the same order
  HWND header{};
  // Indexed by LVSIL_NORMAL, LVSIL_SMALL and LVSIL_STATE. WM_NCDESTROY destroys them unless the
  // window has LVS_SHAREIMAGELISTS.
  HIMAGELIST images[3]{};
  HFONT font{};
  DWORD ex = 0;
  // CLR_DEFAULT is kept as it is and turned into a system colour on use, so a change of system
  // colours shows at the next paint.
  COLORREF bk = CLR_DEFAULT, text = CLR_DEFAULT, textBk = CLR_DEFAULT;
  int top = 0;   // first line shown (row, or column of the list view)
  int xoff = 0;  // report: pixels scrolled to the right
  int listCx = kListColumnWidth;
  HWND editor{};
  // The item whose label is being edited, or -1. drawItem() leaves out its text, and the edit's
  // end callback reads the item from here.
  int editing = -1;
  // Set when the parent refuses LVN_BEGINLABELEDIT, so that closing the editor sends no
  // LVN_ENDLABELEDIT for an edit that never began.
  bool editRefused = false;
  bool hasFocus = false;
  bool placing = false;  // inside the scroll bars' own resizing
};

// The map is allocated once and not freed, so no static destructor can remove it while windows are
// still being destroyed at exit.
Models<ListView>& views() {
  static auto* m = new Models<ListView>;
  return *m;
}

DWORD styleOf(HWND w) { return DWORD(GetWindowLongPtrW(w, GWL_STYLE)); }
// The view is stored nowhere but in the window style, so a change of style changes the layout at
// the next layoutOf().
DWORD viewOf(HWND w) { return styleOf(w) & LVS_TYPEMASK; }
bool ownerData(HWND w) { return styleOf(w) & LVS_OWNERDATA; }
int countOf(HWND w, const ListView& v) { return ownerData(w) ? v.virtualCount : int(v.items.size()); }
// Since -1 fails this test, the "none" value of the focus, the mark and a missed hit test can be
// passed in without a check of its own.
bool valid(HWND w, const ListView& v, long i) { return i >= 0 && i < countOf(w, v); }

// Builds the state from where each bit is kept: selection from virtualSel for an owner-data list,
// the stored bits for others, and the focus from v.focus. An invalid index has state 0.
UINT stateOf(HWND w, const ListView& v, int i) {
  if (!valid(w, v, i)) return 0;
  UINT s = ownerData(w) ? (v.virtualSel.count(i) ? UINT(LVIS_SELECTED) : 0u) : v.items[size_t(i)].state & ~LVIS_FOCUSED;
  return s | (v.focus == i ? UINT(LVIS_FOCUSED) : 0u);
}

// ---- Geometry ---------------------------------------------------------------------------------
struct Layout {
  // These measures are worked out afresh from the client area, view, font and images, and are not
  // cached. Take a new Layout after anything that can change those, such as the scroll bars or a
  // notification to the parent.
  RECT client{};
  int headerH = 0;
  int cellW = 0, cellH = 0;
  int perLine = 1;  // cells in a line
  // True for the list view alone, where a line is a column of cells and scrolling by lines is
  // horizontal.
  bool columnMajor = false;
  // A partly shown last line is not counted here; visibleRange() adds one line for it.
  int visibleLines = 1;  // whole lines that fit
};

// Returns the image height of any of the three lists, not just the small one, and partsOf() uses
// it as the width too. Without a usable list it falls back to 32 for LVSIL_NORMAL and 16 for the
// others.
int smallIconSize(const ListView& v, int which) {
  int cx = 0, cy = 0;
  if (v.images[which] && ImageList_GetIconSize(v.images[which], &cx, &cy)) return cy;
  return which == LVSIL_NORMAL ? 32 : 16;
}

int totalWidth(const ListView& v) {
  int t = 0;
  for (auto& c : v.cols) t += c.cx;
  return t;
}

// A report column's left edge within the row, by the order the columns show in.
int columnLeft(const ListView& v, size_t k) {
  // Sums the widths of the columns shown before k. With widths 100, 80 and 60 and order {2, 0, 1},
  // column 0 starts at 60 and column 1 at 60 + 100 = 160.
  int x = 0;
  for (int c : v.order) {
    if (size_t(c) == k) return x;
    x += v.cols[size_t(c)].cx;
  }
  return x;
}

// Each case fixes the cell size first and then divides the client area by it. The cell counts are
// held to at least 1 because linesOf(), cellRect() and others divide by perLine, even when the
// window is smaller than one cell.
Layout layoutOf(HWND w, const ListView& v) {
  Layout l;
  GetClientRect(w, &l.client);
  int fh = fontHeight(w, v.font);
  // A row fits the taller of text and small image. With a font height of 13 and 16-pixel images it
  // is max(13 + 3, 16 + 2) = 18.
  int rowH = std::max(fh + 3, (v.images[LVSIL_SMALL] ? smallIconSize(v, LVSIL_SMALL) : 0) + 2);
  int cw = std::max(1, int(l.client.right)), ch = std::max(1, int(l.client.bottom));
  switch (viewOf(w)) {
    case LVS_REPORT:
      // With LVS_NOCOLUMNHEADER placeHeader() hides the header, and headerH then stays 0 so the
      // rows start at the top.
      if (uint32_t(v.header) && IsWindowVisible(v.header)) {
        RECT hr;
        GetWindowRect(v.header, &hr);
        l.headerH = hr.bottom - hr.top;
      }
      // A row is at least as wide as the client, so that repainting it also covers the space to
      // the right of the last column.
      l.cellW = std::max(cw, totalWidth(v)), l.cellH = rowH, l.perLine = 1;
      // With a client height of 200, a header of 20 and rows of 18, (200 - 20) / 18 = 10 rows fit.
      l.visibleLines = std::max(1, (ch - l.headerH) / rowH);
      break;
    case LVS_LIST:
      l.cellW = std::max(1, v.listCx), l.cellH = rowH, l.columnMajor = true;
      l.perLine = std::max(1, ch / rowH);
      l.visibleLines = std::max(1, cw / l.cellW);
      break;
    case LVS_SMALLICON:
      l.cellW = std::max(1, v.listCx), l.cellH = rowH;
      l.perLine = std::max(1, cw / l.cellW);
      l.visibleLines = std::max(1, ch / rowH);
      break;
    default:  // icons: the image above a label of up to two lines
      // With 32-pixel images and a font height of 13 the cell is 32 + 26 + 10 = 68 pixels high.
      l.cellW = kIconCellWidth, l.cellH = smallIconSize(v, LVSIL_NORMAL) + 2 * fh + 10;
      l.perLine = std::max(1, cw / l.cellW);
      l.visibleLines = std::max(1, ch / l.cellH);
      break;
  }
  return l;
}

// Rounds up so that a part-filled last line counts: 7 items at 3 to a line give (7 + 2) / 3 = 3.
// An empty list has 0 lines.
int linesOf(const Layout& l, int count) { return (count + l.perLine - 1) / l.perLine; }

// Gives the cell in client coordinates for any index, shown or not; an item above the first shown
// line gets a negative position.
RECT cellRect(const ListView& v, const Layout& l, int i) {
  int line = i / l.perLine, at = i % l.perLine;
  int rel = line - v.top;
  if (l.columnMajor) return RECT{rel * l.cellW, at * l.cellH, (rel + 1) * l.cellW, (at + 1) * l.cellH};
  // An icon or small-icon view narrow enough for one cell a line comes here too. The result is the
  // same, because headerH is 0 there and clampScroll() holds xoff at 0.
  if (l.perLine == 1) {
    int y = l.headerH + rel * l.cellH;
    return RECT{-v.xoff, y, -v.xoff + l.cellW, y + l.cellH};
  }
  return RECT{at * l.cellW, rel * l.cellH, (at + 1) * l.cellW, (rel + 1) * l.cellH};
}

// The item's parts inside its cell: state image, icon and label.
struct Parts {
  // A part that the item does not have is left with no width, and hitTest() checks for that before
  // it reports a hit on the state image or icon.
  RECT state{}, icon{}, label{}, bounds{};
};

// The index must be valid: in report view the item's indent is read straight from `items`. Outside
// icon view the parts are set side by side, each starting where the one before it ends.
Parts partsOf(HWND w, const ListView& v, const Layout& l, int i) {
  Parts p;
  RECT c = cellRect(v, l, i);
  p.bounds = c;
  bool icons = viewOf(w) == LVS_ICON;
  if (icons) {
    int s = smallIconSize(v, LVSIL_NORMAL);
    // Centres the image in the cell: a cell from 76 to 152 with a 32-pixel image gives (228 - 32)
    // / 2 = 98.
    int x = (c.left + c.right - s) / 2;
    p.icon = RECT{x, c.top + 2, x + s, c.top + 2 + s};
    // Empty in icon view, so a click there cannot hit the state image.
    p.state = RECT{p.icon.left, p.icon.top, p.icon.left, p.icon.top};
    p.label = RECT{c.left + 2, p.icon.bottom + 2, c.right - 2, c.bottom};
    return p;
  }
  bool report = viewOf(w) == LVS_REPORT;
  int first = report && !v.cols.empty() ? columnLeft(v, 0) : 0;  // the item's own column may be moved
  int x = c.left + first + 2;
  bool stateImages = v.images[LVSIL_STATE] || (v.ex & LVS_EX_CHECKBOXES);
  int indent = !ownerData(w) && viewOf(w) == LVS_REPORT ? v.items[size_t(i)].indent * 16 : 0;
  x += indent;
  // 16 pixels are set aside for the state image on each item as soon as check boxes or a state
  // list are in use, so labels stay lined up whether or not an item shows one.
  p.state = RECT{x, c.top, x + (stateImages ? 16 : 0), c.bottom};
  x = p.state.right;
  p.icon = RECT{x, c.top, x + (v.images[LVSIL_SMALL] ? smallIconSize(v, LVSIL_SMALL) + 2 : 0), c.bottom};
  // In a report the label ends at the right edge of column 0, wherever that column now stands; in
  // the other views it runs to the end of the cell.
  int right = report ? (v.cols.empty() ? c.right : c.left + first + v.cols[0].cx) : c.right;
  // When the column is narrower than the indent and images the label gets zero width and not a
  // negative one.
  p.label = RECT{p.icon.right, c.top, std::max(p.icon.right, right), c.bottom};
  // The cell may reach past the last column to the client's edge; cutting the bounds here makes a
  // click in that empty space miss the item.
  if (viewOf(w) == LVS_REPORT) p.bounds.right = std::min(p.bounds.right, c.left + totalWidth(v));
  return p;
}

// The first and last items whose cells can show.
void visibleRange(HWND w, const ListView& v, const Layout& l, int& from, int& to) {
  // The range is inclusive, and for an empty list it is 0 to -1, so a loop from `from` to `to`
  // does nothing.
  int n = countOf(w, v);
  from = std::min(n, v.top * l.perLine);
  // The extra line covers one shown in part. With top 2, 4 whole lines, 3 cells to a line and 20
  // items, the range is 6 to min(20, 21) - 1 = 19.
  to = std::min(n, (v.top + l.visibleLines + 1) * l.perLine) - 1;
}

// ---- Texts and images, asked for when kept by the parent -------------------------------------
std::u16string dispText(HWND w, int i, int sub, LPARAM lParam) {
  // The parent may write the text into `buf` or point pszText at a string of its own, so the
  // result is read through pszText and not from `buf`.
  NMLVDISPINFOW di{};
  WCHAR buf[kMaxText] = {};
  di.item.mask = LVIF_TEXT;
  di.item.iItem = i, di.item.iSubItem = sub, di.item.lParam = lParam;
  di.item.pszText = buf, di.item.cchTextMax = kMaxText;
  notifyParent(w, LVN_GETDISPINFOW, &di.hdr);
  if (!di.item.pszText) return {};
  return textFromLparam(di.item.pszText, kMaxText);
}

// The one way to an item's text for painting, searching, measuring and editing. It can send
// LVN_GETDISPINFO, so parent code may run during the call. An invalid item or a negative sub-item
// gives an empty string.
std::u16string textOf(HWND w, ListView& v, int i, int sub) {
  if (!valid(w, v, i) || sub < 0) return {};
  if (ownerData(w)) return dispText(w, i, sub, 0);
  const LvItem& it = v.items[size_t(i)];
  if (sub < 64 && (it.callback >> sub) & 1) return dispText(w, i, sub, it.lParam);
  // `text` grows only as far as the highest sub-item written, so one that was never set reads as
  // empty.
  return size_t(sub) < it.text.size() ? it.text[size_t(sub)] : std::u16string();
}

int imageOf(HWND w, ListView& v, int i) {
  if (!valid(w, v, i)) return -1;
  // An owner-data list stores no images, so its items are treated as if each had asked for the
  // callback.
  int img = ownerData(w) ? I_IMAGECALLBACK : v.items[size_t(i)].image;
  if (img != I_IMAGECALLBACK) return img;
  NMLVDISPINFOW di{};
  di.item.mask = LVIF_IMAGE;
  di.item.iItem = i;
  // Preset so that a parent that does not answer means "no image"; drawItem() draws only indexes
  // of 0 or more.
  di.item.iImage = -1;
  if (!ownerData(w)) di.item.lParam = v.items[size_t(i)].lParam;
  notifyParent(w, LVN_GETDISPINFOW, &di.hdr);
  return di.item.iImage;
}

// ---- Scrolling -----------------------------------------------------------------------------
void placeHeader(HWND w, ListView& v) {
  if (!uint32_t(v.header)) return;
  bool show = viewOf(w) == LVS_REPORT && !(styleOf(w) & LVS_NOCOLUMNHEADER);
  RECT rc;
  GetClientRect(w, &rc);
  if (show) {
    RECT r = rc;
    WINDOWPOS wp{};
    // The header answers HDM_LAYOUT by filling `wp`; only the height is taken from it, as the
    // width depends on the scroll position.
    HDLAYOUT lay{&r, &wp};
    SendMessageW(v.header, HDM_LAYOUT, 0, LPARAM(&lay));
    // The header scrolls by being moved left, and is widened by the same amount so it still
    // reaches the right edge. With columns of 500, a client of 300 and xoff 100 it goes to -100
    // with width 600 and so spans -100 to 500.
    SetWindowPos(v.header, HWND{}, -v.xoff, 0, std::max(int(rc.right), totalWidth(v)) + v.xoff, wp.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  } else if (IsWindowVisible(v.header)) {
    ShowWindow(v.header, SW_HIDE);
  }
}

// Brings a scroll position back into range after items, columns or the window's size have changed.
// It expects a Layout that matches the present state.
void clampScroll(HWND w, ListView& v, const Layout& l) {
  int lines = linesOf(l, countOf(w, v));
  // With 100 lines and 10 showing, the top line is at most 90. When all lines fit the difference
  // is negative or 0 and the outer max gives 0.
  v.top = std::max(0, std::min(v.top, lines - l.visibleLines));
  // Views other than the report have nothing to scroll sideways by pixels, so xoff is forced to 0
  // there.
  int spare = viewOf(w) == LVS_REPORT ? totalWidth(v) - int(l.client.right) : 0;
  v.xoff = std::max(0, std::min(v.xoff, spare));
}

// Call this after any change to the count, columns, font, images, view or size: it corrects the
// scroll position, sets both bars and places the header.
void updateScrollBars(HWND w, ListView& v) {
  // Showing or hiding a bar resizes the client area and sends WM_SIZE, which calls this method
  // again; the flag ends that inner call at once.
  if (v.placing) return;
  v.placing = true;
  for (int pass = 0; pass < 2; ++pass) {  // a bar shown or hidden changes the other's page
    Layout l = layoutOf(w, v);
    clampScroll(w, v, l);
    if (styleOf(w) & LVS_NOSCROLL) break;
    int lines = linesOf(l, countOf(w, v));
    // With range 0 to lines - 1 and this page, the furthest thumb position is lines -
    // visibleLines, the same limit that clampScroll() applies.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, lines - 1), UINT(l.visibleLines), v.top, 0};
    // A range of 0 to 0 makes SetScrollInfo hide the bar.
    SCROLLINFO none{sizeof none, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 0, 0, 0, 0};
    if (l.columnMajor) {
      SetScrollInfo(w, SB_HORZ, &si, TRUE);
      SetScrollInfo(w, SB_VERT, &none, TRUE);
    } else {
      SetScrollInfo(w, SB_VERT, &si, TRUE);
      if (viewOf(w) == LVS_REPORT) {
        SCROLLINFO h{
            sizeof h, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, totalWidth(v) - 1), UINT(l.client.right), v.xoff,
            0};
        SetScrollInfo(w, SB_HORZ, &h, TRUE);
      } else {
        SetScrollInfo(w, SB_HORZ, &none, TRUE);
      }
    }
  }
  // Comes last because the header's width and offset depend on the final client width and the
  // clamped xoff. It runs with LVS_NOSCROLL too, since that leaves the loop and not the method.
  placeHeader(w, v);
  v.placing = false;
}

// Takes any position, even a negative one, and clamps it, so callers can add or subtract a step
// without checking the limits.
void scrollTo(HWND w, ListView& v, int top, int xoff) {
  Layout l = layoutOf(w, v);
  int oldTop = v.top, oldX = v.xoff;
  v.top = top, v.xoff = xoff;
  clampScroll(w, v, l);
  // Compared after clamping, so a request at the end of the range causes no repaint.
  if (v.top == oldTop && v.xoff == oldX) return;
  updateScrollBars(w, v);
  InvalidateRect(w, nullptr, TRUE);
}

void ensureVisible(HWND w, ListView& v, int i) {
  if (!valid(w, v, i)) return;
  Layout l = layoutOf(w, v);
  int line = i / l.perLine, top = v.top;
  if (line < top) top = line;
  else if (line >= top + l.visibleLines) top = line - l.visibleLines + 1;
  scrollTo(w, v, top, v.xoff);
}

void invalidateItem(HWND w, ListView& v, int i) {
  if (!valid(w, v, i)) return;
  Layout l = layoutOf(w, v);
  RECT r = cellRect(v, l, i);
  // Widened to the whole client width, since a highlight or a moved column may lie outside the
  // item's own cell. In views with several cells to a line the neighbours are repainted as well.
  r.left = 0, r.right = std::max(int(r.right), int(l.client.right));
  InvalidateRect(w, &r, TRUE);
}

// ---- States and their notifications --------------------------------------------------------
NMLISTVIEW changeNote(int i, UINT newState, UINT oldState, LPARAM lParam) {
  NMLISTVIEW nm{};
  nm.iItem = i, nm.uNewState = newState, nm.uOldState = oldState, nm.uChanged = LVIF_STATE, nm.lParam = lParam;
  return nm;
}

// Sets the masked bits of one item's state, asking and telling the parent; false when refused.
bool setState(HWND w, const std::shared_ptr<ListView>& vp, int i, UINT state, UINT mask) {
  // Selection, focus and check boxes go through here for single items. The order is ask, store,
  // repaint, tell: the parent sees LVN_ITEMCHANGING before anything is stored and LVN_ITEMCHANGED
  // once the new state can be read back.
  ListView& v = *vp;
  if (!valid(w, v, i)) return false;
  // Bits outside the mask keep their value: with old = LVIS_SELECTED, state 0 and mask
  // LVIS_FOCUSED, the item stays selected.
  UINT old = stateOf(w, v, i), now = (old & ~mask) | (state & mask);
  // No change counts as success and sends nothing, which keeps repeated calls from flooding the
  // parent.
  if (now == old) return true;
  LPARAM lParam = ownerData(w) ? 0 : v.items[size_t(i)].lParam;
  if (!ownerData(w)) {
    NMLISTVIEW nm = changeNote(i, now, old, lParam);
    // A nonzero answer refuses the change. Owner-data lists skip this question and send only the
    // later notification.
    if (notifyParent(w, LVN_ITEMCHANGING, &nm.hdr)) return false;
    // The parent may have deleted items while it answered, so the index is checked again before
    // use.
    if (!valid(w, v, i)) return false;
  }
  if ((mask & LVIS_FOCUSED)) {
    if (now & LVIS_FOCUSED) {
      // One field holds the focus, so giving it to this item takes it from the old one, which then
      // needs repainting.
      int was = v.focus;
      v.focus = i;
      if (was != i && valid(w, v, was)) invalidateItem(w, v, was);
    } else if (v.focus == i) {
      v.focus = -1;
    }
  }
  // Of an owner-data item's state, only selection and focus are kept; other bits are not stored.
  if (ownerData(w)) {
    if (now & LVIS_SELECTED) v.virtualSel.insert(i);
    else v.virtualSel.erase(i);
  } else {
    v.items[size_t(i)].state = now & ~LVIS_FOCUSED;
  }
  invalidateItem(w, v, i);
  NMLISTVIEW nm = changeNote(i, now, old, lParam);
  notifyParent(w, LVN_ITEMCHANGED, &nm.hdr);
  return true;
}

// Returns a copy in ascending order, so callers can change the selection, or let the parent do so,
// while they loop over it.
std::vector<int> selected(HWND w, const ListView& v) {
  if (ownerData(w)) return std::vector<int>(v.virtualSel.begin(), v.virtualSel.end());
  std::vector<int> out;
  for (size_t i = 0; i < v.items.size(); ++i)
    if (v.items[i].state & LVIS_SELECTED) out.push_back(int(i));
  return out;
}

// Pass -1 to clear the whole selection, as no item has that index. Each item goes through
// setState(), so the parent may refuse to let one be deselected.
void deselectAllBut(HWND w, const std::shared_ptr<ListView>& vp, int keep) {
  for (int i : selected(w, *vp))
    if (i != keep) setState(w, vp, i, 0, LVIS_SELECTED);
}

// Selects items a to b (inclusive) and no others, for Shift with the mouse or keys.
void selectRange(HWND w, const std::shared_ptr<ListView>& vp, int a, int b) {
  // The range may be given either way round, as a Shift selection can run upwards from the mark.
  if (a > b) std::swap(a, b);
  for (int i : selected(w, *vp))
    if (i < a || i > b) setState(w, vp, i, 0, LVIS_SELECTED);
  if (ownerData(w)) {
    // Filled in directly and reported by one LVN_ODSTATECHANGED, so a long range does not cost one
    // notification per item.
    for (int i = a; i <= b; ++i) vp->virtualSel.insert(i);
    NMLVODSTATECHANGE nm{};
    nm.iFrom = a, nm.iTo = b, nm.uNewState = LVIS_SELECTED;
    notifyParent(w, LVN_ODSTATECHANGED, &nm.hdr);
    InvalidateRect(w, nullptr, TRUE);
    return;
  }
  for (int i = a; i <= b; ++i) setState(w, vp, i, LVIS_SELECTED, LVIS_SELECTED);
}

// Moves the focus as a key or click does: alone with Ctrl, extending from the mark with Shift,
// else selecting the item alone.
void moveTo(HWND w, const std::shared_ptr<ListView>& vp, int i, bool shift, bool ctrl) {
  // The mark stays put while Shift is held, so each further move reselects from the same anchor:
  // with mark 3, Shift to 7 selects 3 to 7, and Shift to 1 then selects 1 to 3.
  ListView& v = *vp;
  if (!valid(w, v, i)) return;
  bool single = styleOf(w) & LVS_SINGLESEL;
  if (shift && !single && valid(w, v, v.mark)) {
    // Needs a valid mark; without one a Shift move falls through to the plain case, which sets the
    // mark.
    selectRange(w, vp, v.mark, i);
  } else if (!ctrl || single) {
    // The others are cleared before the new item is selected, so the list does not pass through a
    // state with both selected.
    deselectAllBut(w, vp, i);
    setState(w, vp, i, LVIS_SELECTED, LVIS_SELECTED);
    v.mark = i;
  }
  setState(w, vp, i, LVIS_FOCUSED, LVIS_FOCUSED);
  ensureVisible(w, v, i);
}

// ---- Items ------------------------------------------------------------------------------------
void writeText(LvItem& it, int sub, LPCWSTR s) {
  // The upper limit stops a stray sub-item number from making the text vector huge.
  if (sub < 0 || sub > 4096) return;
  // Sub-items skipped over are filled with empty strings.
  if (size_t(sub) >= it.text.size()) it.text.resize(size_t(sub) + 1);
  // LPSTR_TEXTCALLBACKW is a marker value and not an address, so it must be recognised before the
  // pointer is read.
  if (s == LPSTR_TEXTCALLBACKW) {
    if (sub < 64) it.callback |= uint64_t(1) << sub;
    it.text[size_t(sub)].clear();
  } else {
    // Storing a real text ends an earlier request for the callback.
    if (sub < 64) it.callback &= ~(uint64_t(1) << sub);
    it.text[size_t(sub)] = textFromLparam(s);
  }
}

// Returns -1, 0 or 1. Only the letters A to Z are folded; other characters compare by code unit. A
// text that is the start of a longer one comes first, so "ab" < "ABC".
int caselessCompare(const std::u16string& a, const std::u16string& b) {
  auto low = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    char16_t x = low(a[i]), y = low(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Renumbers the focus, mark and label editor after items from `at` on moved by delta.
void shiftIndexes(ListView& v, int at, int delta, int removed = -1) {
  // For an insertion at 3, a focus of 5 becomes 6 and one of 2 stays. For the deletion of 3 the
  // call has at = 4, delta = -1 and removed = 3, so 5 becomes 4 and 3 becomes -1.
  for (int* p : {&v.focus, &v.mark, &v.editing}) {
    if (*p < 0) continue;
    if (*p == removed) *p = -1;
    else if (*p >= at) *p += delta;
  }
}

// Returns the index the item really got, which in a sorted list can differ from the one asked for,
// or -1 on failure. Sub-item texts are not accepted here; they are set afterwards.
int insertItem(HWND w, const std::shared_ptr<ListView>& vp, const LVITEMW* in) {
  ListView& v = *vp;
  // The size limit keeps each index within an int.
  if (!in || ownerData(w) || in->iSubItem != 0 || v.items.size() >= size_t(INT32_MAX - 1)) return -1;
  LvItem it;
  writeText(it, 0, (in->mask & LVIF_TEXT) ? in->pszText : nullptr);
  if (in->mask & LVIF_IMAGE) it.image = in->iImage;
  if (in->mask & LVIF_PARAM) it.lParam = in->lParam;
  if (in->mask & LVIF_INDENT) it.indent = std::max(0, in->iIndent);
  UINT st = (in->mask & LVIF_STATE) ? in->state & in->stateMask : 0;
  it.state = st & ~LVIS_FOCUSED;
  // A negative position inserts at the start, and one past the end appends.
  size_t at = std::min(size_t(std::max(0, in->iItem)), v.items.size());
  DWORD s = styleOf(w);
  // A sort style overrides the requested position. An item with a callback text keeps the
  // requested one, because there is no stored text to compare.
  if ((s & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) && !(it.callback & 1)) {
    bool down = s & LVS_SORTDESCENDING;
    // The binary search relies on the items being in this order already. upper_bound puts the new
    // item after those with an equal text, so equal items stay in order of insertion.
    auto pos =
        std::upper_bound(v.items.begin(), v.items.end(), it.text[0], [&](const std::u16string& t, const LvItem& x) {
          int c = caselessCompare(t, x.text.empty() ? std::u16string() : x.text[0]);
          return down ? c > 0 : c < 0;
        });
    at = size_t(pos - v.items.begin());
  }
  v.items.insert(v.items.begin() + long(at), std::move(it));
  shiftIndexes(v, int(at), 1);
  // Must follow shiftIndexes(), which would otherwise move the new focus on by one.
  if (st & LVIS_FOCUSED) v.focus = int(at);
  updateScrollBars(w, v);
  InvalidateRect(w, nullptr, TRUE);
  NMLISTVIEW nm{};
  nm.iItem = int(at);
  // Sent last, when the item, indexes and scroll bars agree, as the parent may call straight back
  // into the list.
  notifyParent(w, LVN_INSERTITEM, &nm.hdr);
  return int(at);
}

bool deleteItem(HWND w, const std::shared_ptr<ListView>& vp, int i) {
  ListView& v = *vp;
  if (!valid(w, v, i)) return false;
  // The editor is closed first, while `editing` still names this item.
  if (v.editing == i && uint32_t(v.editor)) endLabelEdit(v.editor, true);
  NMLISTVIEW nm{};
  nm.iItem = i;
  nm.lParam = ownerData(w) ? 0 : v.items[size_t(i)].lParam;
  // Sent before the removal so the parent can still read the item and free what lParam refers to.
  notifyParent(w, LVN_DELETEITEM, &nm.hdr);
  // The parent may have changed the list during the notification, so the index is tested again
  // before erasing.
  if (!valid(w, v, i)) return false;
  if (ownerData(w)) {
    std::set<int> moved;
    // Later selected indexes move down by one: deleting 5 from {2, 5, 7} leaves {2, 6}.
    for (int s : v.virtualSel)
      if (s != i) moved.insert(s > i ? s - 1 : s);
    v.virtualSel.swap(moved);
    --v.virtualCount;
  } else {
    v.items.erase(v.items.begin() + i);
  }
  // Passing i + 1 moves only the items after the deleted one; an index equal to i is reset to -1.
  shiftIndexes(v, i + 1, -1, i);
  updateScrollBars(w, v);
  InvalidateRect(w, nullptr, TRUE);
  return true;
}

void deleteAll(HWND w, const std::shared_ptr<ListView>& vp) {
  ListView& v = *vp;
  if (uint32_t(v.editor)) endLabelEdit(v.editor, true);
  NMLISTVIEW nm{};
  nm.iItem = -1;
  // An answer of TRUE asks for no LVN_DELETEITEM per item.
  bool quiet = notifyParent(w, LVN_DELETEALLITEMS, &nm.hdr) || ownerData(w);
  // The items are still in place while these are sent. The size is read again on each pass, so a
  // parent that deletes items meanwhile does not lead the loop past the end.
  if (!quiet)
    for (size_t i = 0; i < v.items.size(); ++i) {
      NMLISTVIEW d{};
      d.iItem = int(i);
      d.lParam = v.items[i].lParam;
      notifyParent(w, LVN_DELETEITEM, &d.hdr);
    }
  v.items.clear();
  v.virtualSel.clear();
  v.virtualCount = 0;
  v.focus = v.mark = -1;
  // The sideways offset is left alone because the columns remain, and updateScrollBars() clamps
  // it.
  v.top = 0;
  updateScrollBars(w, v);
  InvalidateRect(w, nullptr, TRUE);
}

// Fills in just the fields that `mask` asks for. Only the text depends on iSubItem; the other
// fields describe the item as a whole.
bool getItem(HWND w, ListView& v, LVITEMW* out) {
  if (!out || !valid(w, v, out->iItem) || out->iSubItem < 0) return false;
  int i = out->iItem;
  if (out->mask & LVIF_TEXT) copyOut(textOf(w, v, i, out->iSubItem), out->pszText, out->cchTextMax);
  // The stored value is returned as it is, so the caller may see I_IMAGECALLBACK; the parent is
  // asked only when the list is owner-data.
  if (out->mask & LVIF_IMAGE) out->iImage = ownerData(w) ? imageOf(w, v, i) : v.items[size_t(i)].image;
  if (out->mask & LVIF_PARAM) out->lParam = ownerData(w) ? 0 : v.items[size_t(i)].lParam;
  if (out->mask & LVIF_STATE) out->state = stateOf(w, v, i) & out->stateMask;
  if (out->mask & LVIF_INDENT) out->iIndent = ownerData(w) ? 0 : v.items[size_t(i)].indent;
  return true;
}

bool setItem(HWND w, const std::shared_ptr<ListView>& vp, const LVITEMW* in) {
  ListView& v = *vp;
  if (!in || !valid(w, v, in->iItem) || in->iSubItem < 0) return false;
  int i = in->iItem;
  // An owner-data list ignores all but the state and still returns success.
  if (!ownerData(w)) {
    LvItem& it = v.items[size_t(i)];
    if (in->mask & LVIF_TEXT) writeText(it, in->iSubItem, in->pszText);
    // Image, lParam and indent belong to the item, so they are ignored when a sub-item is being
    // set.
    if (in->iSubItem == 0) {
      if (in->mask & LVIF_IMAGE) it.image = in->iImage;
      if (in->mask & LVIF_PARAM) it.lParam = in->lParam;
      if (in->mask & LVIF_INDENT) it.indent = std::max(0, in->iIndent);
    }
  }
  invalidateItem(w, v, i);
  // Goes through setState() so the parent is asked and told; the result is false if it refuses.
  if ((in->mask & LVIF_STATE) && in->iSubItem == 0) return setState(w, vp, i, in->state, in->stateMask);
  return true;
}

// A stable merge sort on the items' order: the parent's comparison may be inconsistent, and a
// sort must still end, keep every item and never read outside the list.
template <class Less>
void mergeSort(std::vector<int>& idx, Less less) {
  // Each pass merges neighbouring runs of `width` into `tmp`, with widths 1, 2, 4 and so on. The
  // loop bounds do not depend on what `less` answers, so each index is copied exactly once per
  // pass.
  std::vector<int> tmp(idx.size());
  for (size_t width = 1; width < idx.size(); width *= 2) {
    for (size_t lo = 0; lo < idx.size(); lo += 2 * width) {
      // Both ends are cut to the size: with 5 entries and width 2, the run at 4 has mid = hi = 5
      // and is simply copied.
      size_t mid = std::min(lo + width, idx.size()), hi = std::min(lo + 2 * width, idx.size());
      // The right entry is taken only when it is strictly less, so equal entries keep their order.
      size_t a = lo, b = mid, o = lo;
      while (a < mid && b < hi) tmp[o++] = less(idx[b], idx[a]) ? idx[b++] : idx[a++];
      while (a < mid) tmp[o++] = idx[a++];
      while (b < hi) tmp[o++] = idx[b++];
    }
    // The merged result becomes the input of the next pass.
    idx.swap(tmp);
  }
}

// Sorts a list of indexes and moves the items afterwards, so the parent's comparison, which may
// call back into the list, never meets a half-sorted one.
bool sortItems(HWND w, const std::shared_ptr<ListView>& vp, PFNLVCOMPARE cmp, LPARAM data, bool byIndex) {
  ListView& v = *vp;
  if (!cmp || ownerData(w)) return false;
  size_t n = v.items.size();
  std::vector<int> idx(n);
  // Copied beforehand so that the comparison does not read `items` while parent code is running.
  std::vector<LPARAM> params(n);
  for (size_t i = 0; i < n; ++i) idx[i] = int(i), params[i] = v.items[i].lParam;
  mergeSort(idx, [&](int a, int b) {
    // With byIndex the comparison receives the positions from before the sort, otherwise the
    // items' lParam values.
    return byIndex ? cmp(LPARAM(a), LPARAM(b), data) < 0 : cmp(params[size_t(a)], params[size_t(b)], data) < 0;
  });
  if (v.items.size() != n) return false;  // the comparison changed the list
  std::vector<LvItem> sorted;
  sorted.reserve(n);
  // The inverse of `idx`, from old place to new. With idx {2, 0, 1} the old item 0 is now at 1, so
  // a focus of 0 becomes 1. The selection needs no such step, as it moves within each item.
  std::vector<int> where(n);
  for (size_t k = 0; k < n; ++k) {
    sorted.push_back(std::move(v.items[size_t(idx[k])]));
    where[size_t(idx[k])] = int(k);
  }
  v.items.swap(sorted);
  for (int* p : {&v.focus, &v.mark})
    if (*p >= 0 && size_t(*p) < n) *p = where[size_t(*p)];
  InvalidateRect(w, nullptr, TRUE);
  return true;
}

// The search starts after `start`, so -1 begins at item 0 and passing the last result finds the
// next match.
int findItem(HWND w, ListView& v, int start, const LVFINDINFOW* f) {
  int n = countOf(w, v);
  if (!f || n == 0) return -1;
  std::u16string key = (f->flags & (LVFI_STRING | LVFI_PARTIAL)) ? textFromLparam(f->psz) : std::u16string();
  int first = std::max(0, start + 1);
  // At most n items are looked at. With 5 items, start 3 and LVFI_WRAP the order is 4, 0, 1, 2, 3,
  // so the starting item comes last.
  for (int k = 0; k < n; ++k) {
    int i = first + k;
    if (i >= n) {
      if (!(f->flags & LVFI_WRAP)) break;
      i -= n;
    }
    // A search by lParam ignores texts, and in an owner-data list it finds nothing because no
    // lParam is stored.
    if (f->flags & LVFI_PARAM) {
      if (!ownerData(w) && v.items[size_t(i)].lParam == f->lParam) return i;
      continue;
    }
    std::u16string t = textOf(w, v, i, 0);
    // Cuts the item's text to the key's length, so the key "re" matches "Report".
    if (f->flags & LVFI_PARTIAL) t = t.substr(0, key.size());
    if (caselessCompare(t, key) == 0) return i;
  }
  return -1;
}

// Finds the nearest item after `start` that has each wanted state bit, or -1. With no state bits
// in the flags, any item matches.
int nextItem(HWND w, ListView& v, int start, UINT flags) {
  int n = countOf(w, v);
  UINT want = flags & (LVNI_FOCUSED | LVNI_SELECTED);
  Layout l = layoutOf(w, v);
  int step = 1;
  // Up and down cross a line of cells, except in the list view where they move within it. In an
  // icon view with 4 to a line, LVNI_BELOW from item 5 tries 9, 13 and so on.
  if (flags & (LVNI_ABOVE | LVNI_BELOW)) step = l.columnMajor ? 1 : l.perLine;
  if (flags & (LVNI_TOLEFT | LVNI_TORIGHT)) step = l.columnMajor ? l.perLine : 1;
  bool back = flags & (LVNI_ABOVE | LVNI_TOLEFT);
  if (flags & (LVNI_ABOVE | LVNI_BELOW | LVNI_TOLEFT | LVNI_TORIGHT)) {
    int i = back ? start - step : start + step;
    for (; i >= 0 && i < n; i += back ? -step : step)
      if ((stateOf(w, v, i) & want) == want) return i;
    return -1;
  }
  // At most one item has the focus, so no search is needed.
  if (want == LVNI_FOCUSED) return start < v.focus ? v.focus : -1;
  // Walks the selected set and not the whole count, which matters for a list with very many items.
  // upper_bound() gives the first entry beyond `start`, so -1 finds the first one selected.
  if (ownerData(w) && (want & LVNI_SELECTED)) {
    auto it = v.virtualSel.upper_bound(start);
    for (; it != v.virtualSel.end(); ++it)
      if ((stateOf(w, v, *it) & want) == want) return *it;
    return -1;
  }
  for (int i = std::max(0, start + 1); i < n; ++i)
    if ((stateOf(w, v, i) & want) == want) return i;
  return -1;
}

// ---- Columns -----------------------------------------------------------------------------------
void pushOrder(const ListView& v) {
  // Repeats v.order to the header so the headings stand above their columns. The header must have
  // the same number of items as `order` by then.
  if (uint32_t(v.header) && !v.order.empty())
    SendMessageW(v.header, HDM_SETORDERARRAY, v.order.size(), LPARAM(v.order.data()));
}

bool setOrder(HWND w, ListView& v, size_t n, const int* in) {
  if (!in || n != v.cols.size()) return false;
  // The count matches and no index is out of range or repeated, which together make the array a
  // rearrangement of all columns: {0, 2, 1} passes and {0, 0, 2} is refused.
  std::vector<bool> seen(n, false);
  for (size_t i = 0; i < n; ++i) {
    if (in[i] < 0 || size_t(in[i]) >= n || seen[size_t(in[i])]) return false;
    seen[size_t(in[i])] = true;
  }
  v.order.assign(in, in + n);
  pushOrder(v);
  InvalidateRect(w, nullptr, TRUE);
  return true;
}

// Copies column k to header item k. The two share one index whatever order they are shown in.
void syncHeaderItem(ListView& v, size_t k, bool insert) {
  if (!uint32_t(v.header)) return;
  const Column& c = v.cols[k];
  HDITEMW hi{};
  hi.mask = HDI_WIDTH | HDI_TEXT | HDI_FORMAT | HDI_IMAGE;
  hi.cxy = c.cx;
  std::u16string t = c.text;
  hi.pszText = t.data();
  hi.iImage = c.image;
  // The sort arrow belongs to the header's own item and stays when the column is changed.
  HDITEMW old{};
  old.mask = HDI_FORMAT;
  int keep =
      !insert && SendMessageW(v.header, HDM_GETITEMW, k, LPARAM(&old)) ? old.fmt & (HDF_SORTUP | HDF_SORTDOWN) : 0;
  // The justification bits can be copied because LVCFMT_ and HDF_ use the same values for left,
  // right and centre.
  hi.fmt = (c.fmt & LVCFMT_JUSTIFYMASK) | HDF_STRING | ((c.fmt & LVCFMT_IMAGE) ? HDF_IMAGE : 0) | keep;
  SendMessageW(v.header, insert ? HDM_INSERTITEMW : HDM_SETITEMW, k, LPARAM(&hi));
}

int insertColumn(HWND w, ListView& v, size_t at, const LVCOLUMNW* in) {
  if (!in || v.cols.size() >= 4096) return -1;
  Column c;
  if (in->mask & LVCF_FMT) c.fmt = in->fmt;
  if (in->mask & LVCF_WIDTH) c.cx = std::max(0, in->cx);
  if (in->mask & LVCF_TEXT) c.text = textFromLparam(in->pszText);
  c.subItem = (in->mask & LVCF_SUBITEM) ? in->iSubItem : int(std::min(at, v.cols.size()));
  if (in->mask & LVCF_IMAGE) c.image = in->iImage;
  at = std::min(at, v.cols.size());
  // The first column is always left-aligned.
  if (at == 0) c.fmt &= ~LVCFMT_JUSTIFYMASK;
  v.cols.insert(v.cols.begin() + long(at), c);
  // `order` holds column indexes, so those at or after the new column move up. With {1, 0} and a
  // column inserted at 1, it becomes {2, 0} and then {2, 1, 0}.
  for (int& k : v.order)
    if (k >= int(at)) ++k;
  size_t pos = (in->mask & LVCF_ORDER) && in->iOrder >= 0 ? std::min(size_t(in->iOrder), v.order.size()) : at;
  v.order.insert(v.order.begin() + long(std::min(pos, v.order.size())), int(at));
  // The header gets its item before the order is sent, because the order array already counts the
  // new column.
  syncHeaderItem(v, at, true);
  pushOrder(v);
  updateScrollBars(w, v);
  InvalidateRect(w, nullptr, TRUE);
  return int(at);
}

// Measures in the font that paint() selects, so widths found here match what is drawn.
int textWidth(HWND w, HFONT f, const std::u16string& t) {
  HDC dc = GetDC(w);
  HFONT old = SelectObject(dc, controlFont(f));
  SIZE sz{};
  GetTextExtentPoint32W(dc, t.c_str(), int(t.size()), &sz);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  return sz.cx;
}

// `cx` is a width in pixels or one of the two LVSCW_ values, which ask for a width that fits the
// contents.
void setColumnWidth(HWND w, ListView& v, size_t k, int cx) {
  if (cx == LVSCW_AUTOSIZE || cx == LVSCW_AUTOSIZE_USEHEADER) {
    int best = cx == LVSCW_AUTOSIZE_USEHEADER ? textWidth(w, v.font, v.cols[k].text) + 16 : 0;
    int n = countOf(w, v);
    // The limit of 10000 bounds the time taken, since each text is measured and may have to be
    // asked from the parent.
    for (int i = 0; i < n && i < 10000; ++i)
      best = std::max(best, textWidth(w, v.font, textOf(w, v, i, v.cols[k].subItem)) + 12);
    // Column 0 also needs room for the item's icon. A widest text of 80 gives 80 + 12 = 92, and
    // with 16-pixel images 92 + 18 = 110.
    cx = best + (k == 0 && v.images[LVSIL_SMALL] ? smallIconSize(v, LVSIL_SMALL) + 2 : 0);
  }
  v.cols[k].cx = std::max(0, cx);
  syncHeaderItem(v, k, false);
  updateScrollBars(w, v);
  InvalidateRect(w, nullptr, TRUE);
}

// ---- Painting ------------------------------------------------------------------------------
COLORREF colour(COLORREF c, int sys) { return c == CLR_DEFAULT || c == CLR_NONE ? GetSysColor(sys) : c; }

// A 13-pixel box centred in the row: for a row from 0 to 18 it starts at (18 - 13) / 2 = 2.
void drawCheck(HDC dc, RECT r, bool on) {
  int s = 13, x = r.left + 1, y = (r.top + r.bottom - s) / 2;
  RECT box{x, y, x + s, y + s};
  FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
  FrameRect(dc, &box, GetSysColorBrush(COLOR_BTNSHADOW));
  if (!on) return;
  HPEN p = CreatePen(PS_SOLID, 2, GetSysColor(COLOR_WINDOWTEXT));
  HPEN op = SelectObject(dc, p);
  POINT t[3] = {{x + 3, y + 6}, {x + 5, y + 9}, {x + 10, y + 3}};
  Polyline(dc, t, 3);
  // The pen must be taken out of the device context before it is deleted.
  SelectObject(dc, op);
  DeleteObject(p);
}

// Draws in layers: highlight, state image, icon, label, the other columns and the focus rectangle.
// It may ask the parent for texts and images on the way.
void drawItem(HWND w, HDC dc, ListView& v, const Layout& l, int i) {
  DWORD view = viewOf(w);
  Parts p = partsOf(w, v, l, i);
  UINT st = stateOf(w, v, i);
  // Without the keyboard focus a selection is shown only if the window has LVS_SHOWSELALWAYS, and
  // then in the button face colour.
  bool sel = (st & LVIS_SELECTED) && (v.hasFocus || (styleOf(w) & LVS_SHOWSELALWAYS));
  COLORREF fg = colour(v.text, COLOR_WINDOWTEXT);
  RECT hl = p.label;
  if (view == LVS_REPORT && (v.ex & LVS_EX_FULLROWSELECT)) {
    hl.right = p.bounds.right;
    // The left edge stays at the label while column 0 comes first. Once another column stands
    // before it, the highlight must start at the row's edge to cover that one too.
    if (!v.order.empty() && v.order[0] != 0) hl.left = p.bounds.left;
  }
  std::u16string t0 = textOf(w, v, i, v.cols.empty() ? 0 : v.cols[0].subItem);
  UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
  if (view == LVS_ICON) {
    fmt = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX;
  } else if (view != LVS_REPORT || (v.ex & LVS_EX_FULLROWSELECT) == 0) {
    // Outside icon view and full-row selection the highlight hugs the text and does not fill the
    // cell.
    hl.right = std::min(int(hl.right), int(hl.left) + textWidth(w, v.font, t0) + 6);
  }
  if (sel) FillRect(dc, &hl, GetSysColorBrush(v.hasFocus ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
  // Over the highlight, which spans them when a full row is selected with its column moved.
  // The state image: a check box drawn by the control, or the state list's image.
  UINT stateImage = (st & LVIS_STATEIMAGEMASK) >> 12;
  // The state image number sits in the bits from 12 up: 0x2000 >> 12 = 2, which means checked.
  // State images count from 1 with 0 meaning none, hence the - 1 when drawing from the list.
  if (v.ex & LVS_EX_CHECKBOXES) drawCheck(dc, p.state, stateImage == 2);
  else if (v.images[LVSIL_STATE] && stateImage > 0)
    ImageList_Draw(v.images[LVSIL_STATE], int(stateImage) - 1, dc, p.state.left,
                   (p.state.top + p.state.bottom - 16) / 2, ILD_TRANSPARENT);
  HIMAGELIST il = v.images[view == LVS_ICON ? LVSIL_NORMAL : LVSIL_SMALL];
  if (il) {
    int img = imageOf(w, v, i), s = smallIconSize(v, view == LVS_ICON ? LVSIL_NORMAL : LVSIL_SMALL);
    if (img >= 0)
      ImageList_Draw(il, img, dc, p.icon.left, (p.icon.top + p.icon.bottom - s) / 2,
                     sel ? ILD_SELECTED : ILD_TRANSPARENT);
  }
  COLORREF selFg = GetSysColor(v.hasFocus ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
  SetTextColor(dc, sel ? selFg : fg);
  RECT tr{p.label.left + 2, p.label.top, p.label.right - 2, p.label.bottom};
  // The label under edit is left out so that it does not show around the editor.
  if (v.editing != i) DrawTextW(dc, t0.c_str(), int(t0.size()), &tr, fmt);
  if (view == LVS_REPORT) {
    // The row's left edge already includes the sideways scroll, so the columns are placed by
    // adding up widths from there.
    int x = p.bounds.left;
    for (int k : v.order) {
      const Column& c = v.cols[size_t(k)];
      RECT cr{x + 6, p.bounds.top, x + c.cx - 6, p.bounds.bottom};
      x += c.cx;
      if (k == 0) continue;  // drawn above with the item's icon
      // Columns scrolled out of sight are skipped before their text is fetched, which saves the
      // parent a request.
      if (cr.right <= 0 || cr.left >= l.client.right) continue;
      std::u16string t = textOf(w, v, i, c.subItem);
      UINT al = (c.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_RIGHT    ? DT_RIGHT
                : (c.fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_CENTER ? DT_CENTER
                                                                : DT_LEFT;
      // The highlight covers the other columns only with full-row selection; elsewhere they keep
      // the normal text colour.
      SetTextColor(dc, sel && (v.ex & LVS_EX_FULLROWSELECT) ? selFg : fg);
      DrawTextW(dc, t.c_str(), int(t.size()), &cr, al | fmt);
    }
  }
  if ((st & LVIS_FOCUSED) && v.hasFocus) DrawFocusRect(dc, &hl);
}

void paint(HWND w, const std::shared_ptr<ListView>& vp) {
  ListView& v = *vp;
  Layout l = layoutOf(w, v);
  int from = 0, to = -1;
  visibleRange(w, v, l, from, to);
  // An owner-data parent fills its cache before the items are asked for.
  if (ownerData(w) && from <= to) {
    NMLVCACHEHINT hint{};
    hint.iFrom = from, hint.iTo = to;
    notifyParent(w, LVN_ODCACHEHINT, &hint.hdr);
    // The parent may have changed the list while answering the hint, so the layout and range are
    // worked out again.
    l = layoutOf(w, v);
    visibleRange(w, v, l, from, to);
  }
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT body = l.client;
  // The header is a child window that paints itself, so the background, rows and grid start below
  // it.
  body.top = l.headerH;
  HBRUSH bk = CreateSolidBrush(colour(v.bk, COLOR_WINDOW));
  FillRect(dc, &body, bk);
  DeleteObject(bk);
  IntersectClipRect(dc, body.left, body.top, body.right, body.bottom);
  HFONT old = SelectObject(dc, controlFont(v.font));
  SetBkMode(dc, TRANSPARENT);
  // The count is read again for each item because drawing one can run parent code that shortens
  // the list.
  for (int i = from; i <= to && i < countOf(w, v); ++i) {
    RECT c = cellRect(v, l, i), hit;
    // Only cells that touch the area to be repainted are drawn, so texts are not requested for the
    // rest.
    if (IntersectRect(&hit, &c, &ps.rcPaint)) drawItem(w, dc, v, l, i);
  }
  if (viewOf(w) == LVS_REPORT && (v.ex & LVS_EX_GRIDLINES)) {
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DLIGHT));
    HPEN op = SelectObject(dc, pen);
    // The lines go on to the bottom of the window, past the last item. With a header of 20 and
    // rows of 18 they fall at 37, 55, 73 and so on.
    for (int y = l.headerH + l.cellH - 1; y < l.client.bottom; y += l.cellH) {
      MoveToEx(dc, 0, y, nullptr);
      LineTo(dc, l.client.right, y);
    }
    int x = -v.xoff;
    for (int k : v.order) {
      x += v.cols[size_t(k)].cx;
      MoveToEx(dc, x - 1, l.headerH, nullptr);
      LineTo(dc, x - 1, l.client.bottom);
    }
    SelectObject(dc, op);
    DeleteObject(pen);
  }
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

// ---- Hit testing --------------------------------------------------------------------------------
int hitTest(HWND w, ListView& v, POINT pt, UINT& flags, int* sub) {
  // Returns the item under a client point or -1, with `flags` telling which part was hit. `sub`
  // receives a column index, or 0 where no other column applies.
  Layout l = layoutOf(w, v);
  flags = LVHT_NOWHERE;
  if (sub) *sub = 0;
  if (pt.y < l.headerH) {
    flags = LVHT_ABOVE;
    return -1;
  }
  if (pt.y >= l.client.bottom) flags = LVHT_BELOW;
  if (pt.x < 0) flags |= LVHT_TOLEFT;
  if (pt.x >= l.client.right) flags |= LVHT_TORIGHT;
  if (flags != LVHT_NOWHERE) return -1;
  int from = 0, to = -1;
  // Just the items that can show are tested, so the cost does not grow with the list.
  visibleRange(w, v, l, from, to);
  for (int i = from; i <= to; ++i) {
    Parts p = partsOf(w, v, l, i);
    if (!PtInRect(&p.bounds, pt)) continue;
    if (sub && viewOf(w) == LVS_REPORT) {
      int x = p.bounds.left;
      for (int k : v.order) {
        if (pt.x >= x && pt.x < x + v.cols[size_t(k)].cx) *sub = k;
        x += v.cols[size_t(k)].cx;
      }
    }
    // The state image and icon are tried before the label. Outside the report any other place in
    // the cell counts as the label, and in the report so does the rest of the row with full-row
    // selection.
    if (PtInRect(&p.state, pt) && p.state.right > p.state.left) flags = LVHT_ONITEMSTATEICON;
    else if (PtInRect(&p.icon, pt) && p.icon.right > p.icon.left) flags = LVHT_ONITEMICON;
    else if (PtInRect(&p.label, pt) || viewOf(w) != LVS_REPORT || (v.ex & LVS_EX_FULLROWSELECT))
      flags = LVHT_ONITEMLABEL;
    else continue;  // beside the first column of a report row
    return i;
  }
  return -1;
}

// ---- Label editing -----------------------------------------------------------------------------
HWND editLabel(HWND w, const std::shared_ptr<ListView>& vp, int i) {
  ListView& v = *vp;
  // An edit already under way is finished, not cancelled. This can run parent code, so the index
  // is checked after it and not before.
  if (uint32_t(v.editor)) endLabelEdit(v.editor, false);
  if (!valid(w, v, i)) return HWND{};
  // Scrolling comes before the layout is taken, so the editor is placed where the label ends up.
  ensureVisible(w, v, i);
  Layout l = layoutOf(w, v);
  Parts p = partsOf(w, v, l, i);
  std::u16string text = textOf(w, v, i, 0);
  RECT r = p.label;
  // The icon view's label area is two lines high, while the editor gets a single line; in the
  // other views the editor is widened to fit the text with room to type.
  if (viewOf(w) == LVS_ICON) r.bottom = r.top + fontHeight(w, v.font) + 6;
  else r.right = std::max(int(r.right), int(r.left) + textWidth(w, v.font, text) + 24);
  // The editor's callback holds the model weakly, so it neither keeps it alive nor uses it after
  // the window has gone.
  std::weak_ptr<ListView> weak = vp;
  v.editRefused = false;
  v.editing = i;
  HWND ed = beginLabelEdit(w, r, v.font, text, [w, weak](const std::u16string* t) {
    auto vp2 = weak.lock();
    if (!vp2) return;
    // Read from the model and not captured as `i`, because shiftIndexes() may have renumbered the
    // item during the edit.
    int item = vp2->editing;
    bool refused = vp2->editRefused;
    // Cleared before the parent is told, so the parent can start a new edit from its handler and
    // nothing tries to close this editor again.
    vp2->editor = HWND{};
    vp2->editing = -1;
    if (refused) return;
    NMLVDISPINFOW di{};
    // A writable copy, since pszText is not const. A null `t` is passed on as a null pszText,
    // which tells the parent that the edit was cancelled.
    std::u16string copy = t ? *t : std::u16string();
    di.item.mask = LVIF_TEXT;
    di.item.iItem = item;
    di.item.pszText = t ? copy.data() : nullptr;
    di.item.cchTextMax = int(copy.size()) + 1;
    if (valid(w, *vp2, item) && !ownerData(w)) di.item.lParam = vp2->items[size_t(item)].lParam;
    LRESULT keep = notifyParent(w, LVN_ENDLABELEDITW, &di.hdr);
    // The new text is stored only if the parent answers nonzero. An owner-data list stores
    // nothing, as its parent keeps the texts.
    if (t && keep && valid(w, *vp2, item) && !ownerData(w)) writeText(vp2->items[size_t(item)], 0, copy.c_str());
    invalidateItem(w, *vp2, item);
  });
  if (!uint32_t(ed)) {
    v.editing = -1;
    return HWND{};
  }
  // Set before the notification so that the parent can get the editor with LVM_GETEDITCONTROL
  // while handling it.
  v.editor = ed;
  NMLVDISPINFOW di{};
  di.item.mask = LVIF_TEXT;
  di.item.iItem = i;
  di.item.pszText = text.data();
  di.item.cchTextMax = int(text.size()) + 1;
  if (!ownerData(w)) di.item.lParam = v.items[size_t(i)].lParam;
  if (notifyParent(w, LVN_BEGINLABELEDITW, &di.hdr)) {
    // Must be set before the editor is closed, because the end callback reads it.
    v.editRefused = true;
    if (uint32_t(v.editor)) endLabelEdit(v.editor, true);
    return HWND{};
  }
  invalidateItem(w, v, i);
  // Returns the field and not `ed`: if the parent closed the editor meanwhile, the field is
  // already empty.
  return v.editor;
}

// ---- Input ----------------------------------------------------------------------------------------
void click(HWND w, const std::shared_ptr<ListView>& vp, UINT m, LPARAM lp, WPARAM keys) {
  ListView& v = *vp;
  // Taken before SetFocus(), whose WM_SETFOCUS sets hasFocus; otherwise the click that brings the
  // focus to the list could also start an edit.
  bool hadFocus = v.hasFocus;
  if (GetFocus() != w) SetFocus(w);
  POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  UINT flags = 0;
  int sub = 0;
  int i = hitTest(w, v, pt, flags, &sub);
  bool shift = keys & MK_SHIFT, ctrl = keys & MK_CONTROL;
  NMITEMACTIVATE nm{};
  nm.iItem = i, nm.iSubItem = sub, nm.ptAction = pt;
  nm.uKeyFlags = (shift ? 0x4 : 0) | (ctrl ? 0x1 : 0);  // LVKF_SHIFT, LVKF_CONTROL
  if (m == WM_RBUTTONDOWN) {
    // A right click on a selected item leaves the selection alone, so a menu can act on several
    // items.
    if (i >= 0 && !(stateOf(w, v, i) & LVIS_SELECTED)) moveTo(w, vp, i, false, false);
    notifyParent(w, NM_RCLICK, &nm.hdr);
    return;
  }
  if (m == WM_LBUTTONDBLCLK) {
    notifyParent(w, NM_DBLCLK, &nm.hdr);
    if (i >= 0) {
      NMITEMACTIVATE act = nm;
      notifyParent(w, LVN_ITEMACTIVATE, &act.hdr);
    }
    return;
  }
  if (i < 0) {
    // A plain click on empty space clears the selection; with Ctrl or Shift it is kept.
    if (!ctrl && !shift) deselectAllBut(w, vp, -1);
  } else if ((flags & LVHT_ONITEMSTATEICON) && (v.ex & LVS_EX_CHECKBOXES)) {
    // Toggles between 1 (unchecked) and 2 (checked). An item with no state image yet, value 0,
    // becomes checked. The click changes neither selection nor focus.
    UINT now = (stateOf(w, v, i) & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2) ? 1 : 2;
    setState(w, vp, i, INDEXTOSTATEIMAGEMASK(now), LVIS_STATEIMAGEMASK);
  } else if (ctrl && !shift && !(styleOf(w) & LVS_SINGLESEL)) {
    setState(w, vp, i, stateOf(w, v, i) & LVIS_SELECTED ? 0u : UINT(LVIS_SELECTED), LVIS_SELECTED);
    setState(w, vp, i, LVIS_FOCUSED, LVIS_FOCUSED);
    // The toggled item becomes the anchor for a later Shift click.
    v.mark = i;
  } else {
    // A second click on the focused, selected label edits it.
    bool again = hadFocus && v.focus == i && (stateOf(w, v, i) & LVIS_SELECTED) && (flags & LVHT_ONITEMLABEL) && !shift;
    // `again` has to be worked out before this call, which gives the item the focus and selection
    // that `again` tests for.
    moveTo(w, vp, i, shift, false);
    if (again && (styleOf(w) & LVS_EDITLABELS)) {
      notifyParent(w, NM_CLICK, &nm.hdr);
      editLabel(w, vp, i);
      return;
    }
  }
  notifyParent(w, NM_CLICK, &nm.hdr);
}

void key(HWND w, const std::shared_ptr<ListView>& vp, WPARAM vk) {
  ListView& v = *vp;
  NMLVKEYDOWN kd{};
  kd.wVKey = WORD(vk);
  // The parent hears of the key first, so the count, focus and layout are read afterwards in case
  // it changed the list.
  notifyParent(w, LVN_KEYDOWN, &kd.hdr);
  int n = countOf(w, v);
  bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
  Layout l = layoutOf(w, v);
  // With no valid focus `at` is -1, and the first arrow key goes to item 0.
  int at = valid(w, v, v.focus) ? v.focus : -1, to = at;
  bool lineMove = !l.columnMajor;  // up and down step by a line of cells unless the lines are columns
  switch (vk) {
    case VK_UP: to = at < 0 ? 0 : at - (lineMove ? l.perLine : 1); break;
    case VK_DOWN: to = at < 0 ? 0 : at + (lineMove ? l.perLine : 1); break;
    case VK_LEFT:
      // A report has no cell to the left or right, so these keys scroll sideways by 20 pixels
      // instead.
      if (viewOf(w) == LVS_REPORT) return scrollTo(w, v, v.top, v.xoff - 20);
      to = at < 0 ? 0 : at - (lineMove ? 1 : l.perLine);
      break;
    case VK_RIGHT:
      if (viewOf(w) == LVS_REPORT) return scrollTo(w, v, v.top, v.xoff + 20);
      to = at < 0 ? 0 : at + (lineMove ? 1 : l.perLine);
      break;
    case VK_HOME: to = 0; break;
    case VK_END: to = n - 1; break;
    // A page is one line less than fits, so a line of the old page stays in view, but it is at
    // least one line.
    case VK_PRIOR: to = at - l.perLine * std::max(1, l.visibleLines - 1); break;
    case VK_NEXT: to = at + l.perLine * std::max(1, l.visibleLines - 1); break;
    case VK_SPACE:
      if (at < 0) return;
      // With check boxes Space toggles the box and leaves the selection alone. Otherwise Ctrl
      // toggles the selection and a plain Space selects the item.
      if (v.ex & LVS_EX_CHECKBOXES) {
        UINT now = (stateOf(w, v, at) & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2) ? 1 : 2;
        setState(w, vp, at, INDEXTOSTATEIMAGEMASK(now), LVIS_STATEIMAGEMASK);
      } else if (ctrl) {
        setState(w, vp, at, stateOf(w, v, at) & LVIS_SELECTED ? 0u : UINT(LVIS_SELECTED), LVIS_SELECTED);
      } else {
        moveTo(w, vp, at, shift, false);
      }
      return;
    case VK_RETURN: {
      notifyParent(w, NM_RETURN);
      if (at >= 0) {
        NMITEMACTIVATE act{};
        act.iItem = at;
        notifyParent(w, LVN_ITEMACTIVATE, &act.hdr);
      }
      return;
    }
    case VK_F1 + 1:  // F2
      if ((styleOf(w) & LVS_EDITLABELS) && at >= 0) editLabel(w, vp, at);
      return;
    default: return;
  }
  // An empty list has no item to move to, and clamping below would give a wrong index of -1 or 0.
  if (n == 0) return;
  // Clamping lets the cases above overshoot: Down from item 9 of 11 with 4 to a line asks for 13
  // and gets 10.
  to = std::max(0, std::min(n - 1, to));
  moveTo(w, vp, to, shift, ctrl);
}

void scrollMessage(HWND w, ListView& v, UINT m, WPARAM wp) {
  Layout l = layoutOf(w, v);
  // True for the vertical bar when lines are rows and for the horizontal bar when they are
  // columns. The other bar moves xoff in pixels.
  bool lines = (m == WM_VSCROLL) != l.columnMajor;  // the bar that moves lines of cells
  int pos = lines ? v.top : v.xoff;
  int unit = lines ? 1 : 20, page = lines ? std::max(1, l.visibleLines - 1) : std::max(1, int(l.client.right) - 20);
  std::optional<int> to = scrollRequest(w, m, wp, pos, unit, page);
  // No value means that the message asks for no move.
  if (!to) return;
  if (lines) scrollTo(w, v, *to, v.xoff);
  else scrollTo(w, v, v.top, *to);
}

LRESULT notifyFromHeader(HWND w, const std::shared_ptr<ListView>& vp, const NMHDR* hdr) {
  ListView& v = *vp;
  // Notifications from any window other than the list's own header are ignored.
  if (!hdr || hdr->hwndFrom != v.header) return 0;
  auto* nm = reinterpret_cast<const NMHEADERW*>(hdr);
  switch (hdr->code) {
    case HDN_ITEMCLICKW: {
      if (styleOf(w) & LVS_NOSORTHEADER) return 0;
      NMLISTVIEW lv{};
      // A heading belongs to no item, so iItem is -1 and the column's index goes in iSubItem.
      lv.iItem = -1, lv.iSubItem = nm->iItem;
      notifyParent(w, LVN_COLUMNCLICK, &lv.hdr);
      return 0;
    }
    case HDN_ITEMCHANGEDW:
      if (nm->pitem && (nm->pitem->mask & HDI_WIDTH) && nm->iItem >= 0 && size_t(nm->iItem) < v.cols.size()) {
        // The header already has this width, so it is stored without going through
        // setColumnWidth(), which would send it back.
        v.cols[size_t(nm->iItem)].cx = nm->pitem->cxy;
        updateScrollBars(w, v);
        InvalidateRect(w, nullptr, TRUE);
      }
      return 0;
    // The user's drag of a heading: the parent may refuse it; else the columns take the new order.
    case HDN_BEGINDRAG: {
      // TRUE stops the drag, so headings stay put unless the extended style allows moving them.
      if (!(v.ex & LVS_EX_HEADERDRAGDROP)) return TRUE;
      // The header's own structure is const here, so the notification is passed on in a copy.
      NMHEADERW copy = *nm;
      return notifyParent(w, HDN_BEGINDRAG, &copy.hdr);
    }
    case HDN_ENDDRAG: {
      NMHEADERW copy = *nm;
      if (notifyParent(w, HDN_ENDDRAG, &copy.hdr)) return TRUE;
      if (!nm->pitem || nm->iItem < 0 || size_t(nm->iItem) >= v.cols.size()) return TRUE;
      // Works on a copy that setOrder() checks and stores. With {0, 1, 2, 3} and column 0 dropped
      // at place 2, erasing leaves {1, 2, 3} and inserting gives {1, 2, 0, 3}.
      std::vector<int> order = v.order;
      order.erase(std::find(order.begin(), order.end(), nm->iItem));
      order.insert(order.begin() + std::clamp(nm->pitem->iOrder, 0, int(order.size())), nm->iItem);
      setOrder(w, v, order.size(), order.data());
      return TRUE;  // already placed
    }
    case HDN_DIVIDERDBLCLICKW:
      if (nm->iItem >= 0 && size_t(nm->iItem) < v.cols.size())
        setColumnWidth(w, v, size_t(nm->iItem), LVSCW_AUTOSIZE_USEHEADER);
      return 0;
    default: return 0;
  }
}

// The model is made at WM_NCCREATE and dropped at WM_NCDESTROY; messages outside that span go to
// DefWindowProcW. Most of the rest unpacks parameters and calls the methods above.
LRESULT listViewProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) views().make(w);
  if (m == WM_NCDESTROY) {
    if (auto vp = views().get(w); vp && !(styleOf(w) & LVS_SHAREIMAGELISTS))
      for (auto& il : vp->images)
        if (il) ImageList_Destroy(il);
    views().drop(w);
    return DefWindowProcW(w, m, wp, lp);
  }
  auto vp = views().get(w);
  if (!vp) return DefWindowProcW(w, m, wp, lp);
  ListView& v = *vp;
  switch (m) {
    case WM_CREATE:
      // Created without WS_VISIBLE; placeHeader(), reached through updateScrollBars(), shows it
      // when the view and style call for it.
      v.header = CreateWindowExW(0, WC_HEADERW, u"", WS_CHILD | HDS_BUTTONS, 0, 0, 10, 10, w, 0, nullptr, nullptr);
      updateScrollBars(w, v);
      return 0;
    case WM_SIZE:
      updateScrollBars(w, v);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_PAINT: paint(w, vp); return 0;
    // Reports the background as erased, because paint() fills it itself; erasing here as well
    // would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT:
      v.font = HFONT(uint32_t(wp));
      if (uint32_t(v.header)) SendMessageW(v.header, WM_SETFONT, wp, lp);
      updateScrollBars(w, v);
      if (LOWORD(lp)) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return LRESULT(uint32_t(v.font));
    // Without this a dialog would use the arrow keys to move between its controls.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      v.hasFocus = true;
      InvalidateRect(w, nullptr, TRUE);
      notifyParent(w, NM_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      v.hasFocus = false;
      InvalidateRect(w, nullptr, TRUE);
      notifyParent(w, NM_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: click(w, vp, m, lp, wp); return 0;
    case WM_KEYDOWN: key(w, vp, wp); return 0;
    case WM_VSCROLL:
    case WM_HSCROLL: scrollMessage(w, v, m, wp); return 0;
    case WM_MOUSEWHEEL: {
      // A wheel notch is 120, so one notch moves three lines: -120 / 40 = -3, upwards when the
      // wheel turns forward.
      int lines = -int16_t(HIWORD(wp)) / 40;
      scrollTo(w, v, v.top + lines, v.xoff);
      return 0;
    }
    case WM_NOTIFY: return notifyFromHeader(w, vp, reinterpret_cast<const NMHDR*>(lp));

    case LVM_GETITEMCOUNT: return countOf(w, v);
    case LVM_SETITEMCOUNT:
      // A list that stores its items gets its count from them, so the call is accepted and does
      // nothing.
      if (!ownerData(w)) return TRUE;
      if (LONG(wp) < 0) return FALSE;
      v.virtualCount = int(wp);
      // Selection, focus and mark must not point past the new count, so entries beyond it are
      // dropped.
      for (auto it = v.virtualSel.lower_bound(v.virtualCount); it != v.virtualSel.end();) it = v.virtualSel.erase(it);
      if (v.focus >= v.virtualCount) v.focus = -1;
      if (v.mark >= v.virtualCount) v.mark = -1;
      updateScrollBars(w, v);
      if (!(lp & LVSICF_NOINVALIDATEALL)) InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case LVM_INSERTITEMW: return insertItem(w, vp, reinterpret_cast<const LVITEMW*>(lp));
    case LVM_DELETEITEM: return deleteItem(w, vp, int(wp));
    case LVM_DELETEALLITEMS: deleteAll(w, vp); return TRUE;
    case LVM_GETITEMW: return getItem(w, v, reinterpret_cast<LVITEMW*>(lp));
    case LVM_SETITEMW: return setItem(w, vp, reinterpret_cast<const LVITEMW*>(lp));
    case LVM_SETITEMTEXTW: {
      auto* in = reinterpret_cast<const LVITEMW*>(lp);
      if (!in || !valid(w, v, long(wp)) || ownerData(w)) return FALSE;
      writeText(v.items[wp], in->iSubItem, in->pszText);
      invalidateItem(w, v, int(wp));
      return TRUE;
    }
    case LVM_GETITEMTEXTW: {
      auto* out = reinterpret_cast<LVITEMW*>(lp);
      if (!out || !valid(w, v, long(wp))) return 0;
      return copyOut(textOf(w, v, int(wp), out->iSubItem), out->pszText, out->cchTextMax);
    }
    case LVM_SETITEMSTATE: {
      auto* in = reinterpret_cast<const LVITEMW*>(lp);
      if (!in) return FALSE;
      int i = int(LONG(wp));
      // Index -1 applies the change to each item in turn.
      if (i != -1) return setState(w, vp, i, in->state, in->stateMask);
      // Selecting or clearing all of an owner-data list edits the set directly and sends one
      // notification for the whole range.
      if (ownerData(w) && (in->stateMask & LVIS_SELECTED)) {
        int n = countOf(w, v);
        if (in->state & LVIS_SELECTED)
          for (int k = 0; k < n; ++k) v.virtualSel.insert(k);
        else v.virtualSel.clear();
        NMLVODSTATECHANGE nm{};
        nm.iFrom = 0, nm.iTo = n - 1, nm.uNewState = in->state & LVIS_SELECTED,
        nm.uOldState = ~in->state & LVIS_SELECTED;
        notifyParent(w, LVN_ODSTATECHANGED, &nm.hdr);
        InvalidateRect(w, nullptr, TRUE);
        return TRUE;
      }
      // The focus bit is masked out because one item at most can have it.
      for (int k = 0; k < countOf(w, v); ++k) setState(w, vp, k, in->state, in->stateMask & ~LVIS_FOCUSED);
      return TRUE;
    }
    case LVM_GETITEMSTATE: return LRESULT(stateOf(w, v, int(wp)) & UINT(lp));
    case LVM_GETNEXTITEM: return nextItem(w, v, int(LONG(wp)), UINT(LOWORD(lp)));
    case LVM_GETSELECTEDCOUNT: return LRESULT(selected(w, v).size());
    case LVM_GETSELECTIONMARK: return v.mark;
    case LVM_SETSELECTIONMARK: {
      int old = v.mark;
      v.mark = valid(w, v, lp) ? int(lp) : -1;
      return old;
    }
    case LVM_INSERTCOLUMNW: return insertColumn(w, v, size_t(wp), reinterpret_cast<const LVCOLUMNW*>(lp));
    case LVM_DELETECOLUMN:
      if (wp >= v.cols.size()) return FALSE;
      v.cols.erase(v.cols.begin() + long(wp));
      // The column leaves the order and higher indexes drop by one: deleting column 0 from {2, 0,
      // 1} leaves {2, 1}, which becomes {1, 0}.
      v.order.erase(std::find(v.order.begin(), v.order.end(), int(wp)));
      for (int& k : v.order)
        if (k > int(wp)) --k;
      if (uint32_t(v.header)) SendMessageW(v.header, HDM_DELETEITEM, wp, 0);
      updateScrollBars(w, v);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case LVM_GETCOLUMNW: {
      auto* out = reinterpret_cast<LVCOLUMNW*>(lp);
      if (!out || wp >= v.cols.size()) return FALSE;
      const Column& c = v.cols[wp];
      if (out->mask & LVCF_FMT) out->fmt = c.fmt;
      if (out->mask & LVCF_WIDTH) out->cx = c.cx;
      if (out->mask & LVCF_TEXT) copyOut(c.text, out->pszText, out->cchTextMax);
      if (out->mask & LVCF_SUBITEM) out->iSubItem = c.subItem;
      if (out->mask & LVCF_IMAGE) out->iImage = c.image;
      // The place a column is shown at is not stored with it, so it is found by searching the
      // order.
      if (out->mask & LVCF_ORDER)
        out->iOrder = int(std::find(v.order.begin(), v.order.end(), int(wp)) - v.order.begin());
      return TRUE;
    }
    case LVM_SETCOLUMNW: {
      auto* in = reinterpret_cast<const LVCOLUMNW*>(lp);
      if (!in || wp >= v.cols.size()) return FALSE;
      Column& c = v.cols[wp];
      // Keeps column 0 left-aligned, as insertColumn() does.
      if (in->mask & LVCF_FMT) c.fmt = wp == 0 ? in->fmt & ~LVCFMT_JUSTIFYMASK : in->fmt;
      if (in->mask & LVCF_WIDTH) c.cx = std::max(0, in->cx);
      if (in->mask & LVCF_TEXT) c.text = textFromLparam(in->pszText);
      if (in->mask & LVCF_SUBITEM) c.subItem = in->iSubItem;
      if (in->mask & LVCF_IMAGE) c.image = in->iImage;
      if ((in->mask & LVCF_ORDER) && in->iOrder >= 0) {
        std::vector<int> order = v.order;
        order.erase(std::find(order.begin(), order.end(), int(wp)));
        order.insert(order.begin() + std::min(in->iOrder, int(order.size())), int(wp));
        setOrder(w, v, order.size(), order.data());
      }
      syncHeaderItem(v, wp, false);
      updateScrollBars(w, v);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
      if (viewOf(w) == LVS_LIST) return v.listCx;
      return wp < v.cols.size() ? v.cols[wp].cx : 0;
    case LVM_SETCOLUMNWIDTH:
      // These two views share one cell width, so only index 0 with a nonzero width is accepted.
      if (viewOf(w) == LVS_LIST || viewOf(w) == LVS_SMALLICON) {
        if (wp != 0 || int(LOWORD(lp)) <= 0) return FALSE;
        v.listCx = int(int16_t(LOWORD(lp)));
        updateScrollBars(w, v);
        InvalidateRect(w, nullptr, TRUE);
        return TRUE;
      }
      if (wp >= v.cols.size()) return FALSE;
      // The low word is sign-extended so that the negative LVSCW_ values survive: 0xFFFF becomes
      // -1, which is LVSCW_AUTOSIZE.
      setColumnWidth(w, v, wp, int(int16_t(LOWORD(lp))));
      return TRUE;
    case LVM_GETHEADER: return LRESULT(uint32_t(v.header));
    case LVM_SETCOLUMNORDERARRAY: return setOrder(w, v, wp, reinterpret_cast<const int*>(lp));
    case LVM_GETCOLUMNORDERARRAY: {
      auto* out = reinterpret_cast<int*>(lp);
      if (!out || wp != v.order.size()) return FALSE;
      std::copy(v.order.begin(), v.order.end(), out);
      return TRUE;
    }
    case LVM_SETIMAGELIST: {
      if (wp > LVSIL_STATE) return 0;
      // The old list is returned and not destroyed, so it passes to the caller.
      HIMAGELIST old = v.images[wp];
      v.images[wp] = reinterpret_cast<HIMAGELIST>(lp);
      if (wp == LVSIL_SMALL && uint32_t(v.header)) setHeaderImages(v.header, v.images[wp]);
      updateScrollBars(w, v);
      InvalidateRect(w, nullptr, TRUE);
      return LRESULT(old);
    }
    case LVM_GETIMAGELIST: return wp <= LVSIL_STATE ? LRESULT(v.images[wp]) : 0;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      // A mask of 0 means that all bits are replaced; otherwise bits outside the mask keep their
      // value.
      DWORD old = v.ex, mask = wp ? DWORD(wp) : 0xFFFFFFFF;
      v.ex = (v.ex & ~mask) | (DWORD(lp) & mask);
      if (uint32_t(v.header)) {
        DWORD hs = DWORD(GetWindowLongPtrW(v.header, GWL_STYLE));
        // Heading drags are begun by the header, so its own style has to follow the list's
        // extended style.
        hs = (v.ex & LVS_EX_HEADERDRAGDROP) ? hs | HDS_DRAGDROP : hs & ~HDS_DRAGDROP;
        SetWindowLongPtrW(v.header, GWL_STYLE, LONG_PTR(hs));
      }
      InvalidateRect(w, nullptr, TRUE);
      return LRESULT(old);
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return LRESULT(v.ex);
    case LVM_SETVIEW:
      // LV_VIEW_ICON to LV_VIEW_LIST have the same values as the LVS_ view styles, so the number
      // can go straight into the style. Higher ones, such as the tile view, do not fit the mask.
      if (wp > LV_VIEW_LIST) return -1;
      SetWindowLongPtrW(w, GWL_STYLE, LONG_PTR((styleOf(w) & ~LVS_TYPEMASK) | DWORD(wp)));
      // The old offsets count lines and pixels of the former layout and mean nothing in the new
      // one.
      v.top = 0, v.xoff = 0;
      updateScrollBars(w, v);
      InvalidateRect(w, nullptr, TRUE);
      return 1;
    case LVM_GETVIEW: return LRESULT(viewOf(w));
    case LVM_GETITEMRECT:
    case LVM_GETSUBITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!r || !valid(w, v, long(wp))) return FALSE;
      Layout l = layoutOf(w, v);
      Parts p = partsOf(w, v, l, int(wp));
      // The rectangle also carries input: `top` holds the sub-item and `left` the LVIR_ part
      // wanted, so both are read before it is overwritten.
      if (m == LVM_GETSUBITEMRECT && r->top > 0) {
        if (viewOf(w) != LVS_REPORT || size_t(r->top) >= v.cols.size()) return FALSE;
        int x = p.bounds.left + columnLeft(v, size_t(r->top));
        *r = RECT{x, p.bounds.top, x + v.cols[size_t(r->top)].cx, p.bounds.bottom};
        return TRUE;
      }
      switch (r->left) {
        case LVIR_ICON: *r = p.icon; break;
        case LVIR_LABEL: *r = p.label; break;
        case LVIR_SELECTBOUNDS: *r = RECT{p.icon.left, p.bounds.top, p.label.right, p.bounds.bottom}; break;
        default: *r = p.bounds; break;
      }
      return TRUE;
    }
    case LVM_GETITEMPOSITION: {
      auto* pt = reinterpret_cast<POINT*>(lp);
      if (!pt || !valid(w, v, long(wp))) return FALSE;
      Layout l = layoutOf(w, v);
      RECT c = cellRect(v, l, int(wp));
      *pt = POINT{c.left, c.top};
      return TRUE;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
      auto* ht = reinterpret_cast<LVHITTESTINFO*>(lp);
      if (!ht) return -1;
      int sub = 0;
      ht->iItem = hitTest(w, v, ht->pt, ht->flags, &sub);
      if (m == LVM_SUBITEMHITTEST) ht->iSubItem = ht->iItem >= 0 ? sub : 0;
      return ht->iItem;
    }
    case LVM_ENSUREVISIBLE: ensureVisible(w, v, int(wp)); return valid(w, v, long(wp));
    case LVM_SCROLL: {
      Layout l = layoutOf(w, v);
      // The distance comes in pixels while `top` counts lines, so it is cut to whole cells: 40
      // pixels with rows of 18 scroll 2 lines.
      if (l.columnMajor) scrollTo(w, v, v.top + int(wp) / std::max(1, l.cellW), v.xoff);
      else scrollTo(w, v, v.top + int(lp) / std::max(1, l.cellH), v.xoff + int(wp));
      return TRUE;
    }
    case LVM_GETTOPINDEX: {
      Layout l = layoutOf(w, v);
      // The first item on the top line: with top 3 and 4 cells to a line, item 12.
      return countOf(w, v) ? v.top * l.perLine : 0;
    }
    case LVM_GETCOUNTPERPAGE: {
      Layout l = layoutOf(w, v);
      return l.visibleLines * l.perLine;
    }
    case LVM_GETORIGIN: {
      auto* pt = reinterpret_cast<POINT*>(lp);
      if (!pt) return FALSE;
      Layout l = layoutOf(w, v);
      *pt = l.columnMajor ? POINT{v.top * l.cellW, 0} : POINT{v.xoff, v.top * l.cellH};
      return TRUE;
    }
    case LVM_SORTITEMS: return sortItems(w, vp, reinterpret_cast<PFNLVCOMPARE>(lp), LPARAM(wp), false);
    case LVM_SORTITEMSEX: return sortItems(w, vp, reinterpret_cast<PFNLVCOMPARE>(lp), LPARAM(wp), true);
    case LVM_FINDITEMW: return findItem(w, v, int(LONG(wp)), reinterpret_cast<const LVFINDINFOW*>(lp));
    case LVM_EDITLABELW:
      // Index -1 cancels the edit under way.
      if (LONG(wp) == -1) {
        if (uint32_t(v.editor)) endLabelEdit(v.editor, true);
        return 0;
      }
      return LRESULT(uint32_t(editLabel(w, vp, int(wp))));
    case LVM_GETEDITCONTROL: return LRESULT(uint32_t(v.editor));
    case LVM_CANCELEDITLABEL:
      if (uint32_t(v.editor)) endLabelEdit(v.editor, true);
      return 0;
    case LVM_GETSTRINGWIDTHW: return textWidth(w, v.font, textFromLparam(reinterpret_cast<LPCWSTR>(lp)));
    case LVM_SETBKCOLOR:
      v.bk = COLORREF(lp);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case LVM_GETBKCOLOR: return LRESULT(colour(v.bk, COLOR_WINDOW));
    case LVM_SETTEXTCOLOR:
      v.text = COLORREF(lp);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case LVM_GETTEXTCOLOR: return LRESULT(colour(v.text, COLOR_WINDOWTEXT));
    case LVM_SETTEXTBKCOLOR:
      v.textBk = COLORREF(lp);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    // Unless it is set, the text background follows the list's own background colour.
    case LVM_GETTEXTBKCOLOR: return LRESULT(v.textBk == CLR_DEFAULT ? colour(v.bk, COLOR_WINDOW) : v.textBk);
    case LVM_REDRAWITEMS:
      for (long i = long(wp); i <= long(lp) && valid(w, v, i); ++i) invalidateItem(w, v, int(i));
      return TRUE;
    case LVM_UPDATE: invalidateItem(w, v, int(wp)); return valid(w, v, long(wp));
    case LVM_ARRANGE: InvalidateRect(w, nullptr, TRUE); return TRUE;
    case CCM_SETUNICODEFORMAT:
    case CCM_GETUNICODEFORMAT: return TRUE;
    default: break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

void registerListView() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK to be sent at all, and CS_GLOBALCLASS lets other
  // modules in the process create the control by its class name.
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
  wc.lpfnWndProc = listViewProc;
  wc.lpszClassName = WC_LISTVIEWW;
  RegisterClassExW(&wc);
}

}  // namespace kalo::wl
