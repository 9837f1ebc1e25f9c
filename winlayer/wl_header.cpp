// The header control ("SysHeader32"): a row of column buttons, each with a width, text,
// alignment and sort arrow. A click on a button reports HDN_ITEMCLICK; dragging a divider
// resizes the column on its left, reported as HDN_BEGINTRACK, HDN_ITEMCHANGING/ED, HDN_ENDTRACK.
// Items show in `order` (a permutation of their indexes); with HDS_DRAGDROP a button dragged
// past kDragSlop is moved to where it is dropped, as HDN_BEGINDRAG and HDN_ENDDRAG allow.
#include <algorithm>
#include <vector>

#include "wl_ccmodel.h"

namespace kalo::wl {
namespace {

// With a divider at x = 100, x from 96 to 104 grabs it. A column at most 9 pixels wide that has a
// left neighbour is covered by the two dividers' zones and leaves no place to press its button.
constexpr int kDividerSlop = 4;  // pixels either side of a divider that grab it
constexpr int kDragSlop = 5;     // a press moved this far becomes a drag of the button

struct HItem {
  int cxy = 50;
  std::u16string text;
  int fmt = HDF_LEFT | HDF_STRING;
  LPARAM lParam = 0;
  int image = -1;
};

// The state of one header window. `order` holds each index of `items` exactly once, so inserting
// or deleting an item must change both and renumber `order`. `pressed` and `tracking` are item
// indexes, not places in the row, and -1 means none.
struct Header {
  std::vector<HItem> items;
  std::vector<int> order;  // item indexes left to right
  HFONT font{};
  HIMAGELIST images = nullptr;
  // trackStart is the mouse x at the press and trackWidth the column's width then; each move
  // computes the new width from these two.
  int pressed = -1, tracking = -1, trackStart = 0, trackWidth = 0;
  // Whether the pointer is still over the pressed button: it decides the sunken look and whether
  // letting go counts as a click.
  bool pressedInside = false;
  // pressX is where the press began, to measure kDragSlop from; dragX is the pointer's last x in a
  // drag, from which paint places the mark.
  int pressX = 0, dragX = 0;
  bool dragging = false, dragRefused = false;
};

// Allocated once and never deleted, so the models can still be reached while static objects are
// destroyed at exit.
Models<Header>& headers() {
  static auto* m = new Models<Header>;
  return *m;
}

// With order {2, 0, 1}, item 0 is at position 1. An index that is not in the order gives -1.
int positionOf(const Header& h, int item) {
  auto it = std::find(h.order.begin(), h.order.end(), item);
  return it == h.order.end() ? -1 : int(it - h.order.begin());
}

// Adds up widths in display order. With widths 50, 80, 30 and order {2, 0, 1}, item 1 spans 80 to
// 160. An index not found gives an empty rectangle at the right end of the row.
RECT itemRect(const Header& h, size_t i, int height) {
  int x = 0;
  for (int k : h.order) {
    if (size_t(k) == i) return RECT{x, 0, x + h.items[i].cxy, height};
    x += h.items[size_t(k)].cxy;
  }
  return RECT{x, 0, x, height};
}

// What lies under x: a divider (the item on its left) or an item.
UINT hitTest(const Header& h, int x, int& item) {
  // Dividers are tried along the whole row before any button, so near an edge the divider wins
  // over the button under x.
  int right = 0;
  item = -1;
  for (int k : h.order) {
    right += h.items[size_t(k)].cxy;
    // The first match from the left wins: when a zero-width column follows another, both dividers
    // share one x and the left column is taken.
    if (std::abs(x - right) <= kDividerSlop) {
      item = k;
      return HHT_ONDIVIDER;
    }
  }
  int left = 0;
  for (int k : h.order) {
    if (x >= left && x < left + h.items[size_t(k)].cxy) {
      item = k;
      return HHT_ONHEADER;
    }
    left += h.items[size_t(k)].cxy;
  }
  return HHT_NOWHERE;
}

// The place a dragged button lands when let go at x: before the first button whose middle is
// right of x, counted without the dragged one.
int dropPosition(const Header& h, int item, int x) {
  // `left` also moves past the dragged button, so the middles are those seen on screen. Three
  // columns of 50 with item 0 dragged to x = 80: item 1's middle, 75, is passed, item 2's, 125, is
  // not, so the position is 1.
  int left = 0, pos = 0;
  for (int k : h.order) {
    int cx = h.items[size_t(k)].cxy;
    if (k != item) {
      if (x < left + cx / 2) return pos;
      ++pos;
    }
    left += cx;
  }
  return pos;
}

// The x of the gap a drop at position `pos` (counted without `item`) falls into.
int gapX(const Header& h, int item, int pos) {
  // Turns dropPosition's result back into a screen x. In the same example, item 0 at position 1
  // gives x = 100, the edge between items 1 and 2.
  int x = 0, seen = 0;
  for (int k : h.order) {
    if (k == item) {
      if (seen == pos) return x;  // back where it was
      x += h.items[size_t(k)].cxy;
      continue;
    }
    if (seen == pos) return x;
    x += h.items[size_t(k)].cxy;
    ++seen;
  }
  return x;
}

// `pos` counts the buttons without the moved one, as dropPosition does, so the item is taken out
// before it is put back: {0, 1, 2} with item 0 to position 1 becomes {1, 0, 2}.
void moveToPosition(Header& h, int item, int pos) {
  int from = positionOf(h, item);
  if (from < 0) return;
  h.order.erase(h.order.begin() + from);
  // Clamped after the erase, when the size is the last valid place to insert: too large a position
  // puts the item last, a negative one first.
  pos = std::clamp(pos, 0, int(h.order.size()));
  h.order.insert(h.order.begin() + pos, item);
}

// n entries, all in range and none repeated, must name every index once. The rest of the code
// looks up items by the entries of `order` unchecked, so nothing else may be let in.
bool isPermutation(const int* a, size_t n) {
  std::vector<bool> seen(n, false);
  for (size_t i = 0; i < n; ++i) {
    if (a[i] < 0 || size_t(a[i]) >= n || seen[size_t(a[i])]) return false;
    seen[size_t(a[i])] = true;
  }
  return true;
}

// The parent gets `hi` itself, so what it writes there comes back to the caller. Where a caller
// asks for permission, a nonzero answer means no.
LRESULT notifyItem(HWND w, UINT code, int item, HDITEMW* hi, int button = 0) {
  NMHEADERW nm{};
  nm.iItem = item;
  nm.iButton = button;
  nm.pitem = hi;
  return notifyParent(w, code, &nm.hdr);
}

void drawSortArrow(HDC dc, int x, int cy, bool up) {
  HBRUSH b = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
  HPEN p = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  HBRUSH ob = SelectObject(dc, b);
  HPEN op = SelectObject(dc, p);
  POINT t[3];
  if (up) t[0] = {x, cy + 2}, t[1] = {x + 8, cy + 2}, t[2] = {x + 4, cy - 2};
  else t[0] = {x, cy - 2}, t[1] = {x + 8, cy - 2}, t[2] = {x + 4, cy + 2};
  Polygon(dc, t, 3);
  // The old objects go back in first, since a brush or pen must not be deleted while it is
  // selected.
  SelectObject(dc, ob);
  SelectObject(dc, op);
  DeleteObject(b);
  DeleteObject(p);
}

void paint(HWND w, const Header& h) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT rc;
  GetClientRect(w, &rc);
  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  HFONT old = SelectObject(dc, controlFont(h.font));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  int x = 0;
  for (int i : h.order) {
    if (x >= rc.right) break;
    const HItem& it = h.items[size_t(i)];
    RECT r{x, 0, x + it.cxy, rc.bottom};
    // Advanced before the skip below, or the columns after a skipped one would be drawn too far
    // left.
    x += it.cxy;
    if (r.right <= ps.rcPaint.left || it.cxy <= 0) continue;
    RECT e = r;
    // A dragged button stays sunk wherever the pointer goes; a pressed one only while the pointer
    // is over it.
    bool sunk = i == h.pressed && (h.pressedInside || h.dragging);
    DrawEdge(dc, &e, sunk ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    RECT tr{r.left + 6, r.top + 1, r.right - 6, r.bottom - 1};
    if (sunk) OffsetRect(&tr, 1, 1);
    bool arrow = it.fmt & (HDF_SORTUP | HDF_SORTDOWN);
    // The text then ends 20 pixels before the column's right edge, and the 8 pixel wide arrow
    // starts 16 before it, leaving a gap of 4.
    if (arrow) tr.right -= 14;
    if ((it.fmt & HDF_IMAGE) && h.images && it.image >= 0) {
      int ix = 0, iy = 0;
      ImageList_GetIconSize(h.images, &ix, &iy);
      ImageList_Draw(h.images, it.image, dc, tr.left, (r.top + r.bottom - iy) / 2, ILD_TRANSPARENT);
      tr.left += ix + 4;
    }
    UINT align = (it.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT    ? DT_RIGHT
                 : (it.fmt & HDF_JUSTIFYMASK) == HDF_CENTER ? DT_CENTER
                                                            : DT_LEFT;
    DrawTextW(dc, it.text.c_str(), int(it.text.size()), &tr,
              align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    // A column of 20 pixels or less shows no arrow.
    if (arrow && r.right - r.left > 20) drawSortArrow(dc, r.right - 16, (r.top + r.bottom) / 2, it.fmt & HDF_SORTUP);
  }
  // Drawn after the buttons so that they don't cover it.
  if (h.dragging) {  // where the dragged button would land
    int gx = gapX(h, h.pressed, dropPosition(h, h.pressed, h.dragX));
    RECT mark{gx - 1, 0, gx + 1, rc.bottom};
    FillRect(dc, &mark, GetSysColorBrush(COLOR_HIGHLIGHT));
  }
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

// Fills just the fields the mask asks for. HDI_ORDER is left to the caller, as an item does not
// know its place.
void readItem(const HItem& it, HDITEMW* out) {
  if (out->mask & HDI_WIDTH) out->cxy = it.cxy;
  if (out->mask & HDI_FORMAT) out->fmt = it.fmt;
  if (out->mask & HDI_LPARAM) out->lParam = it.lParam;
  if (out->mask & HDI_IMAGE) out->iImage = it.image;
  if (out->mask & HDI_TEXT) copyOut(it.text, out->pszText, out->cchTextMax);
}

void writeItem(HItem& it, const HDITEMW* in) {
  if (in->mask & HDI_WIDTH) it.cxy = std::max(0, in->cxy);
  if (in->mask & HDI_FORMAT) it.fmt = in->fmt;
  if (in->mask & HDI_LPARAM) it.lParam = in->lParam;
  if (in->mask & HDI_IMAGE) it.image = in->iImage;
  if (in->mask & HDI_TEXT) it.text = textFromLparam(in->pszText);
}

// A press moved far enough becomes a drag when the program allows; refused, it stays a press and
// is not asked again.
bool startDrag(HWND w, Header& h, int x) {
  if (h.dragRefused || !(GetWindowLongPtrW(w, GWL_STYLE) & HDS_DRAGDROP) || std::abs(x - h.pressX) < kDragSlop)
    return false;
  HDITEMW hi{};
  if (notifyItem(w, HDN_BEGINDRAG, h.pressed, &hi)) {
    // Holds until the next press clears it.
    h.dragRefused = true;
    return false;
  }
  h.dragging = true, h.dragX = x;
  return true;
}

// A finished drag: the program may keep the old order.
void endDrag(HWND w, Header& h, int item, int x) {
  HDITEMW hi{};
  hi.mask = HDI_ORDER;
  // The program can change iOrder in its answer; the move below uses the value it leaves.
  hi.iOrder = dropPosition(h, item, x);
  if (notifyItem(w, HDN_ENDDRAG, item, &hi)) return;
  // The program may have deleted items while it was being notified, so the index is checked again.
  if (size_t(item) >= h.items.size()) return;
  moveToPosition(h, item, hi.iOrder);
}

// A width change as the user makes it: asked first, then made and reported.
void setWidth(HWND w, Header& h, int item, int cxy) {
  HDITEMW hi{};
  hi.mask = HDI_WIDTH;
  hi.cxy = std::max(0, cxy);
  if (notifyItem(w, HDN_ITEMCHANGINGW, item, &hi)) return;
  if (size_t(item) >= h.items.size()) return;
  // Takes the width from `hi`, so a value the program put there while being asked is the one used.
  h.items[size_t(item)].cxy = hi.cxy;
  InvalidateRect(w, nullptr, TRUE);
  notifyItem(w, HDN_ITEMCHANGEDW, item, &hi);
}

LRESULT headerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // The model lives from WM_NCCREATE to WM_NCDESTROY; messages outside that span get the default
  // handling.
  if (m == WM_NCCREATE) headers().make(w);
  if (m == WM_NCDESTROY) {
    headers().drop(w);
    return DefWindowProcW(w, m, wp, lp);
  }
  auto hp = headers().get(w);
  if (!hp) return DefWindowProcW(w, m, wp, lp);
  Header& h = *hp;
  switch (m) {
    case WM_PAINT: paint(w, h); return 0;
    // paint fills the whole client area itself, so erasing first would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT:
      h.font = HFONT(uint32_t(wp));
      if (LOWORD(lp)) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return LRESULT(uint32_t(h.font));
    case HDM_GETITEMCOUNT: return LRESULT(h.items.size());
    case HDM_INSERTITEMW: {
      auto* in = reinterpret_cast<const HDITEMW*>(lp);
      if (!in) return -1;
      HItem it;
      writeItem(it, in);
      // An index past the end appends.
      size_t at = std::min(size_t(wp), h.items.size());
      h.items.insert(h.items.begin() + long(at), it);
      // Items from `at` on have moved up by one, so their entries must follow before the new one
      // goes in: inserting at 0 into order {1, 0} gives {2, 1}, then {0, 2, 1}.
      for (int& k : h.order)
        if (k >= int(at)) ++k;
      size_t pos = (in->mask & HDI_ORDER) && in->iOrder >= 0 ? size_t(in->iOrder) : at;
      h.order.insert(h.order.begin() + long(std::min(pos, h.order.size())), int(at));
      InvalidateRect(w, nullptr, TRUE);
      return LRESULT(at);
    }
    case HDM_DELETEITEM:
      if (wp >= h.items.size()) return FALSE;
      h.items.erase(h.items.begin() + long(wp));
      // The entry is looked up by its old number, so this comes before the renumbering: deleting
      // item 0 from {2, 0, 1} leaves {2, 1}, which becomes {1, 0}.
      h.order.erase(h.order.begin() + positionOf(h, int(wp)));
      for (int& k : h.order)
        if (k > int(wp)) --k;
      // The pressed index may now name another button, so the press is dropped.
      if (h.pressed >= 0) h.pressed = -1, h.dragging = false;
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case HDM_GETITEMW: {
      auto* out = reinterpret_cast<HDITEMW*>(lp);
      if (!out || wp >= h.items.size()) return FALSE;
      readItem(h.items[wp], out);
      if (out->mask & HDI_ORDER) out->iOrder = positionOf(h, int(wp));
      return TRUE;
    }
    case HDM_ORDERTOINDEX: return wp < h.order.size() ? h.order[wp] : LRESULT(wp);
    case HDM_GETORDERARRAY: {
      auto* out = reinterpret_cast<int*>(lp);
      if (!out || wp != h.order.size()) return FALSE;
      std::copy(h.order.begin(), h.order.end(), out);
      return TRUE;
    }
    case HDM_SETORDERARRAY: {
      auto* in = reinterpret_cast<const int*>(lp);
      if (!in || wp != h.items.size() || !isPermutation(in, wp)) return FALSE;
      h.order.assign(in, in + wp);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case HDM_SETITEMW: {
      auto* in = reinterpret_cast<const HDITEMW*>(lp);
      if (!in || wp >= h.items.size()) return FALSE;
      HDITEMW copy = *in;
      if (notifyItem(w, HDN_ITEMCHANGINGW, int(wp), &copy)) return FALSE;
      // The program may have removed items while being asked.
      if (wp >= h.items.size()) return FALSE;
      writeItem(h.items[wp], in);
      if (in->mask & HDI_ORDER) moveToPosition(h, int(wp), in->iOrder);
      InvalidateRect(w, nullptr, TRUE);
      notifyItem(w, HDN_ITEMCHANGEDW, int(wp), &copy);
      return TRUE;
    }
    case HDM_GETITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lp);
      if (!out || wp >= h.items.size()) return FALSE;
      RECT rc;
      GetClientRect(w, &rc);
      *out = itemRect(h, wp, rc.bottom);
      return TRUE;
    }
    case HDM_HITTEST: {
      auto* ht = reinterpret_cast<HDHITTESTINFO*>(lp);
      if (!ht) return -1;
      ht->flags = hitTest(h, ht->pt.x, ht->iItem);
      return ht->iItem;
    }
    case HDM_LAYOUT: {
      auto* lay = reinterpret_cast<HDLAYOUT*>(lp);
      if (!lay || !lay->prc) return FALSE;
      bool hidden = GetWindowLongPtrW(w, GWL_STYLE) & HDS_HIDDEN;
      int height = hidden ? 0 : fontHeight(w, h.font) + 8;
      if (lay->pwpos) {
        *lay->pwpos = WINDOWPOS{w, HWND{}, lay->prc->left, lay->prc->top, lay->prc->right - lay->prc->left, height, 0};
      }
      // What is left of the rectangle is the room below the header.
      lay->prc->top += height;
      return TRUE;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      int item = -1;
      UINT where = hitTest(h, GET_X_LPARAM(lp), item);
      if (where == HHT_ONDIVIDER) {
        if (m == WM_LBUTTONDBLCLK) {
          HDITEMW hi{};
          notifyItem(w, HDN_DIVIDERDBLCLICKW, item, &hi);
          return 0;
        }
        HDITEMW hi{};
        hi.mask = HDI_WIDTH;
        hi.cxy = h.items[size_t(item)].cxy;
        if (notifyItem(w, HDN_BEGINTRACKW, item, &hi)) return 0;
        // The starting width is read from `hi`, which the program may have changed in its answer.
        h.tracking = item, h.trackStart = GET_X_LPARAM(lp), h.trackWidth = hi.cxy;
        SetCapture(w);
        return 0;
      }
      if (where == HHT_ONHEADER && (GetWindowLongPtrW(w, GWL_STYLE) & HDS_BUTTONS)) {
        if (m == WM_LBUTTONDBLCLK) {
          HDITEMW hi{};
          notifyItem(w, HDN_ITEMDBLCLICKW, item, &hi);
        }
        // The second press of a double click is also an ordinary press, so letting go reports a
        // click as well.
        h.pressed = item, h.pressedInside = true, h.dragging = h.dragRefused = false;
        h.pressX = GET_X_LPARAM(lp);
        SetCapture(w);
        InvalidateRect(w, nullptr, TRUE);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (h.tracking >= 0 && size_t(h.tracking) < h.items.size()) {
        // Measured from the start of the drag, so rounding at zero does not add up: width 80,
        // pressed at 100 and now at 130 gives 110.
        int cxy = std::max(0, h.trackWidth + GET_X_LPARAM(lp) - h.trackStart);
        HDITEMW hi{};
        hi.mask = HDI_WIDTH;
        hi.cxy = cxy;
        if (notifyItem(w, HDN_TRACKW, h.tracking, &hi)) return 0;
        setWidth(w, h, h.tracking, cxy);
      } else if (h.pressed >= 0 && h.dragging) {
        h.dragX = GET_X_LPARAM(lp);
        InvalidateRect(w, nullptr, TRUE);
      } else if (h.pressed >= 0 && startDrag(w, h, GET_X_LPARAM(lp))) {
        InvalidateRect(w, nullptr, TRUE);
      } else if (h.pressed >= 0) {
        // Reached while the press has not become a drag, also after the program refused one.
        int item = -1;
        bool inside = hitTest(h, GET_X_LPARAM(lp), item) == HHT_ONHEADER && item == h.pressed;
        if (inside != h.pressedInside) {
          h.pressedInside = inside;
          InvalidateRect(w, nullptr, TRUE);
        }
      }
      return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED: {
      // The state is copied and cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back
      // here; that inner call finds nothing in progress, so the end is reported once.
      int tracking = h.tracking, pressed = h.pressed;
      bool inside = h.pressedInside, dragged = h.dragging;
      h.tracking = h.pressed = -1;
      h.pressedInside = h.dragging = false;
      if (m == WM_LBUTTONUP && GetCapture() == w) ReleaseCapture();
      // Losing the capture ends the tracking too, and the width reached so far stays.
      if (tracking >= 0 && size_t(tracking) < h.items.size()) {
        HDITEMW hi{};
        hi.mask = HDI_WIDTH;
        hi.cxy = h.items[size_t(tracking)].cxy;
        notifyItem(w, HDN_ENDTRACKW, tracking, &hi);
      }
      // Only letting the button go drops the column; a lost capture abandons the drag and keeps
      // the order.
      if (pressed >= 0 && dragged && m == WM_LBUTTONUP) {
        endDrag(w, h, pressed, GET_X_LPARAM(lp));
        InvalidateRect(w, nullptr, TRUE);
      } else if (pressed >= 0) {
        InvalidateRect(w, nullptr, TRUE);
        if (inside && m == WM_LBUTTONUP) {
          HDITEMW hi{};
          notifyItem(w, HDN_ITEMCLICKW, pressed, &hi);
        }
      }
      return 0;
    }
    case WM_SETCURSOR: {
      POINT p;
      GetCursorPos(&p);
      ScreenToClient(w, &p);
      int item = -1;
      if (hitTest(h, p.x, item) == HHT_ONDIVIDER) {
        SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
        return TRUE;
      }
      break;
    }
    default: break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

// The list view's header shares its image list through this message-free hook.
void setHeaderImages(HWND w, HIMAGELIST il) {
  if (auto h = headers().get(w)) h->images = il;
}

void registerHeader() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Without CS_DBLCLKS the window would get no WM_LBUTTONDBLCLK, on which the two double-click
  // notifications depend.
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = headerProc;
  wc.lpszClassName = WC_HEADERW;
  RegisterClassExW(&wc);
}

}  // namespace kalo::wl
