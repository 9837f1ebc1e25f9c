// The tab control ("SysTabControl32"): a row (or rows) of tabs over a display area, one of them
// current. A tab's item data may name the window shown as its page; dialog navigation passes over
// pages other than the current one. Clicks and arrow keys change the current tab with
// TCN_SELCHANGING (which may refuse) and TCN_SELCHANGE; TCM_SETCURSEL changes it silently.
// Each label's width is measured once, when its text or the font changes: a layout, asked at
// every paint, hit test and display-area question, adds up widths.
#include <algorithm>
#include <vector>

#include "wl_ccmodel.h"

namespace kalo::wl {
namespace {

constexpr int kPadX = 6, kPadY = 3;  // around a tab's label
constexpr int kArrows = 32;          // the scroll arrows of a row too long for the control

// textW is a cache filled by tabWidth. Whatever changes the text or the font must put it back to
// -1, as writeItem and WM_SETFONT do, or the layout keeps the old label's width.
struct TabItem {
  std::u16string text;
  int image = -1;
  LPARAM lParam = 0;
  DWORD state = 0;
  int textW = -1;  // the label's width in the control's font; -1 until measured
};

// cur and focus are indices into items, -1 for none. They can differ: a tab the parent refuses
// keeps the focus while cur stays put. The font and image list are borrowed handles that the
// control does not destroy.
struct Tab {
  std::vector<TabItem> items;
  int cur = -1, focus = -1, first = 0;  // first: the leftmost tab shown in one row
  HFONT font{};
  HIMAGELIST images = nullptr;
  int fixedW = 0, fixedH = 0;
  bool hasFocus = false;
};

// The map is allocated once and left allocated, so no destructor takes it away while windows are
// still closing at exit.
Models<Tab>& tabs() {
  static auto* m = new Models<Tab>;
  return *m;
}

DWORD styleOf(HWND w) { return DWORD(GetWindowLongPtrW(w, GWL_STYLE)); }
bool buttons(HWND w) { return styleOf(w) & TCS_BUTTONS; }

// A height set by TCM_SETITEMSIZE wins. Otherwise the taller of font and icon gets 8 pixels more:
// a 13 pixel font alone gives 21, with 16 pixel icons 24.
int tabHeight(HWND w, const Tab& t) {
  if (t.fixedH > 0) return t.fixedH;
  int icx = 0, icy = 0;
  if (t.images) ImageList_GetIconSize(t.images, &icx, &icy);
  return std::max(fontHeight(w, t.font), icy) + 2 * kPadY + 2;
}

// The item is not const because its label width is stored on first use. A 40 pixel label with a 16
// pixel icon takes 40 + 12 + 19 = 71; without an icon it takes 52. A fixed width counts only
// together with TCS_FIXEDWIDTH.
int tabWidth(HWND w, const Tab& t, TabItem& it) {
  if ((styleOf(w) & TCS_FIXEDWIDTH) && t.fixedW > 0) return t.fixedW;
  if (it.textW < 0) {
    HDC dc = GetDC(w);
    HFONT old = SelectObject(dc, controlFont(t.font));
    SIZE sz{};
    GetTextExtentPoint32W(dc, it.text.c_str(), int(it.text.size()), &sz);
    SelectObject(dc, old);
    ReleaseDC(w, dc);
    it.textW = int(sz.cx);
  }
  int icx = 0, icy = 0;
  if (t.images && it.image >= 0) ImageList_GetIconSize(t.images, &icx, &icy);
  return it.textW + 2 * kPadX + (icx ? icx + 3 : 0);
}

struct Layout {
  std::vector<RECT> rects;  // per tab; empty for a tab scrolled out of a single row
  int rows = 1, tabH = 0;
  bool arrows = false;  // a single row longer than the control
};

// Rectangles are in client coordinates, starting 2 pixels in from the left and top. In a 200 pixel
// wide multiline control, width is 196: tabs of 80 take 2-82 and 82-162, and the third would reach
// 242, so it opens a second row.
Layout layoutOf(HWND w, Tab& t) {
  Layout l;
  RECT rc;
  GetClientRect(w, &rc);
  l.tabH = tabHeight(w, t);
  l.rects.resize(t.items.size());
  int width = std::max(1, int(rc.right) - 4);
  bool multi = styleOf(w) & TCS_MULTILINE;
  int x = 2, row = 0;
  // The total counts tabs scrolled out on the left too, so the arrows stay while the row is
  // scrolled. A lone tab gets no arrows, having nothing to scroll to.
  if (!multi) {
    int total = 0;
    for (auto& it : t.items) total += tabWidth(w, t, it);
    l.arrows = total > width && t.items.size() > 1;
  }
  for (size_t i = 0; i < t.items.size(); ++i) {
    int cx = tabWidth(w, t, t.items[i]);
    // The rectangle stays all zero from the resize, which makes PtInRect miss the tab and paint
    // skip it. Indices still match those of items.
    if (!multi && int(i) < t.first) continue;
    // The test for x > 2 lets a tab wider than the control stay at the start of its row instead of
    // leaving an empty row before it.
    if (multi && x > 2 && x + cx > width) x = 2, ++row;
    l.rects[i] = RECT{x, 2 + row * l.tabH, x + cx, 2 + (row + 1) * l.tabH};
    x += cx + (buttons(w) ? 3 : 0);
  }
  l.rows = row + 1;
  return l;
}

// The two directions undo each other for the same layout. With one row of 21 pixel tabs, top is
// 23, so a window of (0,0,200,100) has the display area (4,25,196,96), and that area maps back to
// the window. Buttons have no border but leave 3 pixels under the row.
RECT displayRect(HWND w, const Layout& l, RECT r, bool toWindow) {
  int top = 2 + l.rows * l.tabH + (buttons(w) ? 3 : 0), border = buttons(w) ? 0 : 4;
  if (toWindow) return RECT{r.left - border, r.top - top - border / 2, r.right + border, r.bottom + border};
  return RECT{r.left + border, r.top + top + border / 2, r.right - border, r.bottom - border};
}

int hitTest(HWND w, Tab& t, POINT pt) {
  Layout l = layoutOf(w, t);
  RECT rc;
  GetClientRect(w, &rc);
  // Tabs run on beneath the arrows, so the arrow zone has to be ruled out before the rectangles
  // are searched.
  if (l.arrows && pt.x >= rc.right - kArrows && pt.y < 2 + l.tabH) return -1;
  for (size_t i = 0; i < l.rects.size(); ++i)
    if (PtInRect(&l.rects[i], pt)) return int(i);
  return -1;
}

// The user's choice of a tab: asked, made, told.
void choose(HWND w, const std::shared_ptr<Tab>& tp, int i) {
  // The caller's shared pointer keeps the Tab alive through both notifications, even if the parent
  // destroys the window in one of them.
  Tab& t = *tp;
  if (i < 0 || size_t(i) >= t.items.size()) return;
  // The focus moves before the parent is asked, so after a refusal the next arrow key goes on from
  // the refused tab.
  t.focus = i;
  if (i == t.cur) return;
  if (notifyParent(w, TCN_SELCHANGING)) return;
  // The parent may have deleted tabs while handling TCN_SELCHANGING, so the index is checked
  // again.
  if (size_t(i) >= t.items.size()) return;
  t.cur = i;
  if (!(styleOf(w) & TCS_MULTILINE)) {
    // Scroll a single row so the chosen tab shows.
    if (i < t.first) t.first = i;
    // Each step drops one tab on the left and lays the row out afresh. With a limit of 168 and
    // tabs of 80, choosing tab 3 from first 0 gives right edges 322, 242 and then 162, so first
    // ends at 2. A tab too wide to fit stops the loop once it is leftmost.
    for (int guard = 0; guard < int(t.items.size()); ++guard) {
      Layout l = layoutOf(w, t);
      RECT rc;
      GetClientRect(w, &rc);
      int limit = int(rc.right) - (l.arrows ? kArrows : 0);
      if (l.rects[size_t(i)].right <= limit || t.first >= i) break;
      ++t.first;
    }
  }
  InvalidateRect(w, nullptr, TRUE);
  // Sent after cur is updated, so a parent that answers with TCM_GETCURSEL gets the new tab.
  notifyParent(w, TCN_SELCHANGE);
}

void drawArrow(HDC dc, RECT r, bool left) {
  DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_MIDDLE);
  HBRUSH b = CreateSolidBrush(GetSysColor(COLOR_BTNTEXT));
  HBRUSH ob = SelectObject(dc, b);
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  POINT tri[3] = {{cx + (left ? 2 : -2), cy - 4}, {cx + (left ? 2 : -2), cy + 4}, {cx + (left ? -2 : 2), cy}};
  Polygon(dc, tri, 3);
  // The brush must be out of the DC before it can be deleted.
  SelectObject(dc, ob);
  DeleteObject(b);
}

// The order of drawing matters: background, the edge of the body, the tabs over that edge, and
// last the arrows, which cover whatever part of a tab runs under them.
void paint(HWND w, Tab& t) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT rc;
  GetClientRect(w, &rc);
  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  Layout l = layoutOf(w, t);
  if (!buttons(w)) {
    RECT body = displayRect(w, l, rc, false);
    // This takes the display area back to the body's outline. For one row of 21 pixel tabs the top
    // becomes 22, one pixel above the tabs' bottom at 23, so the current tab can paint over the
    // edge there.
    InflateRect(&body, 4, 2);
    body.top -= 1, body.bottom += 2;
    DrawEdge(dc, &body, EDGE_RAISED, BF_RECT);
  }
  HFONT old = SelectObject(dc, controlFont(t.font));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  int limit = int(rc.right) - (l.arrows ? kArrows : 0);
  for (size_t i = 0; i < t.items.size(); ++i) {
    RECT r = l.rects[i], reach = r, shows;
    InflateRect(&reach, 2, 2);  // the current tab stands out by as much
    // Skips tabs scrolled out on the left, tabs that start beneath the arrows and tabs outside the
    // area being repainted.
    if (r.right <= r.left || r.left >= limit || !IntersectRect(&shows, &reach, &ps.rcPaint)) continue;
    bool cur = int(i) == t.cur;
    if (buttons(w)) {
      DrawEdge(dc, &r, cur || (t.items[i].state & TCIS_BUTTONPRESSED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE);
    } else {
      // The current tab stands out and joins the display area below it.
      if (cur) InflateRect(&r, 2, 0), r.top -= 2;
      RECT e = r;
      // Reaching 2 pixels lower, with the middle filled and no bottom edge, wipes out the body's
      // top edge beneath the current tab.
      e.bottom += cur ? 2 : 0;
      DrawEdge(dc, &e, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT | (cur ? UINT(BF_MIDDLE) : 0u));
    }
    // The right side gives back 2 pixels of padding, so a label that exactly fits its measured
    // width has a little room before DrawTextW clips it.
    RECT tr{r.left + kPadX, r.top + 1, r.right - kPadX + 2, r.bottom};
    const TabItem& it = t.items[i];
    if (t.images && it.image >= 0) {
      int icx = 0, icy = 0;
      ImageList_GetIconSize(t.images, &icx, &icy);
      ImageList_Draw(t.images, it.image, dc, tr.left, (tr.top + tr.bottom - icy) / 2, ILD_TRANSPARENT);
      tr.left += icx + 3;
    }
    DrawTextW(dc, it.text.c_str(), int(it.text.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
    if (int(i) == t.focus && t.hasFocus) {
      RECT f = r;
      InflateRect(&f, -3, -3);
      DrawFocusRect(dc, &f);
    }
  }
  if (l.arrows) {
    drawArrow(dc, RECT{int(rc.right) - kArrows, 2, int(rc.right) - kArrows / 2, 2 + l.tabH - 2}, true);
    drawArrow(dc, RECT{int(rc.right) - kArrows / 2, 2, int(rc.right), 2 + l.tabH - 2}, false);
  }
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

// The mask chooses which fields are filled; the others keep the caller's values. State bits
// outside dwStateMask come back as zero.
void readItem(const TabItem& it, TCITEMW* out) {
  if (out->mask & TCIF_TEXT) copyOut(it.text, out->pszText, out->cchTextMax);
  if (out->mask & TCIF_IMAGE) out->iImage = it.image;
  if (out->mask & TCIF_PARAM) out->lParam = it.lParam;
  if (out->mask & TCIF_STATE) out->dwState = it.state & out->dwStateMask;
}

// State bits outside dwStateMask keep their value: state 1 with mask 2 and new state 2 becomes 3.
// Setting the text also drops the measured width.
void writeItem(TabItem& it, const TCITEMW* in) {
  if (in->mask & TCIF_TEXT) it.text = textFromLparam(in->pszText), it.textW = -1;
  if (in->mask & TCIF_IMAGE) it.image = in->iImage;
  if (in->mask & TCIF_PARAM) it.lParam = in->lParam;
  if (in->mask & TCIF_STATE) it.state = (it.state & ~in->dwStateMask) | (in->dwState & in->dwStateMask);
}

// The model lives from WM_NCCREATE to WM_NCDESTROY; messages outside that span go to
// DefWindowProcW. The local shared pointer keeps t valid while a handler calls out to the parent.
LRESULT tabProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) tabs().make(w);
  if (m == WM_NCDESTROY) {
    tabs().drop(w);
    return DefWindowProcW(w, m, wp, lp);
  }
  auto tp = tabs().get(w);
  if (!tp) return DefWindowProcW(w, m, wp, lp);
  Tab& t = *tp;
  switch (m) {
    case WM_PAINT: paint(w, t); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SIZE: InvalidateRect(w, nullptr, TRUE); return 0;
    case WM_SETFONT:
      t.font = HFONT(uint32_t(wp));
      for (auto& it : t.items) it.textW = -1;
      if (LOWORD(lp)) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return LRESULT(uint32_t(t.font));
    // Without this a dialog would use the arrow keys to move between controls and they would not
    // reach WM_KEYDOWN.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      t.hasFocus = m == WM_SETFOCUS;
      if (t.focus < 0) t.focus = t.cur;
      InvalidateRect(w, nullptr, TRUE);
      notifyParent(w, m == WM_SETFOCUS ? NM_SETFOCUS : NM_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN: {
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT rc;
      GetClientRect(w, &rc);
      Layout l = layoutOf(w, t);
      if (l.arrows && pt.x >= rc.right - kArrows && pt.y < 2 + l.tabH) {
        bool left = pt.x < rc.right - kArrows / 2;
        // Scrolling by the arrows leaves the current tab alone, and the clamp keeps at least the
        // last tab in the row.
        t.first = std::max(0, std::min(int(t.items.size()) - 1, t.first + (left ? -1 : 1)));
        InvalidateRect(w, nullptr, TRUE);
        return 0;
      }
      int i = hitTest(w, t, pt);
      if (i < 0) return 0;
      if (!(styleOf(w) & TCS_FOCUSNEVER) && ((styleOf(w) & TCS_FOCUSONBUTTONDOWN) || !buttons(w))) SetFocus(w);
      // A nonzero answer to NM_CLICK stops the selection. The parent may also have changed the
      // tabs here, which choose allows for by checking the index.
      if (notifyParent(w, NM_CLICK)) return 0;
      choose(w, tp, i);
      return 0;
    }
    case WM_RBUTTONDOWN: notifyParent(w, NM_RCLICK); return 0;
    case WM_KEYDOWN: {
      NMHDR h{};
      struct {
        NMHDR hdr;
        WORD wVKey;
        UINT flags;
      } kd{h, WORD(wp), 0};
      notifyParent(w, TCN_KEYDOWN, &kd.hdr);
      // Keys move from the focused tab, which a refusal may have left apart from the current one.
      // With no tabs each branch yields -1 or 0, and choose rejects both.
      int from = t.focus >= 0 ? t.focus : t.cur;
      if (wp == VK_LEFT || wp == VK_UP) choose(w, tp, std::max(0, from - 1));
      else if (wp == VK_RIGHT || wp == VK_DOWN) choose(w, tp, std::min(int(t.items.size()) - 1, from + 1));
      else if (wp == VK_HOME) choose(w, tp, 0);
      else if (wp == VK_END) choose(w, tp, int(t.items.size()) - 1);
      return 0;
    }

    case TCM_GETITEMCOUNT: return LRESULT(t.items.size());
    case TCM_INSERTITEMW: {
      auto* in = reinterpret_cast<const TCITEMW*>(lp);
      if (!in || t.items.size() >= 4096) return -1;
      TabItem it;
      writeItem(it, in);
      // An index past the end appends.
      size_t at = std::min(size_t(wp), t.items.size());
      t.items.insert(t.items.begin() + long(at), it);
      // The same tab stays current although its index moves: cur 2 becomes 3 after an insertion at
      // 1 or at 2. The first tab put into an empty control becomes current without a notification.
      if (t.cur >= int(at)) ++t.cur;
      if (t.focus >= int(at)) ++t.focus;
      if (t.items.size() == 1) t.cur = 0;
      InvalidateRect(w, nullptr, TRUE);
      return LRESULT(at);
    }
    case TCM_DELETEITEM:
      if (wp >= t.items.size()) return FALSE;
      t.items.erase(t.items.begin() + long(wp));
      // Deleting the current or focused tab leaves that index at -1, and later ones move down by
      // one. No neighbour is chosen and the parent is not told.
      for (int* p : {&t.cur, &t.focus}) {
        if (*p == int(wp)) *p = -1;
        else if (*p > int(wp)) --*p;
      }
      t.first = std::min(t.first, std::max(0, int(t.items.size()) - 1));
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case TCM_DELETEALLITEMS:
      t.items.clear();
      t.cur = t.focus = -1, t.first = 0;
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case TCM_GETITEMW: {
      auto* out = reinterpret_cast<TCITEMW*>(lp);
      if (!out || wp >= t.items.size()) return FALSE;
      readItem(t.items[wp], out);
      return TRUE;
    }
    case TCM_SETITEMW: {
      auto* in = reinterpret_cast<const TCITEMW*>(lp);
      if (!in || wp >= t.items.size()) return FALSE;
      writeItem(t.items[wp], in);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case TCM_GETCURSEL: return t.cur;
    case TCM_SETCURSEL: {
      if (wp >= t.items.size()) return -1;
      int old = t.cur;
      t.cur = t.focus = int(wp);
      InvalidateRect(w, nullptr, TRUE);
      return old;
    }
    case TCM_GETCURFOCUS: return t.focus >= 0 ? t.focus : t.cur;
    case TCM_SETCURFOCUS:
      if (wp >= t.items.size()) return 0;
      // With button style only the focus moves; with tabs this is a full choice, including both
      // notifications.
      if (buttons(w)) t.focus = int(wp);
      else choose(w, tp, int(wp));
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case TCM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!r || wp >= t.items.size()) return FALSE;
      *r = layoutOf(w, t).rects[wp];
      return TRUE;
    }
    case TCM_HITTEST: {
      auto* ht = reinterpret_cast<TCHITTESTINFO*>(lp);
      if (!ht) return -1;
      int i = hitTest(w, t, ht->pt);
      ht->flags = i < 0 ? TCHT_NOWHERE : TCHT_ONITEMLABEL;
      return i;
    }
    case TCM_ADJUSTRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!r) return 0;
      *r = displayRect(w, layoutOf(w, t), *r, wp != 0);
      return 0;
    }
    case TCM_GETROWCOUNT: return layoutOf(w, t).rows;
    case TCM_SETITEMSIZE: {
      // The old size is read before the fields change. Its height is the one in use, even if it
      // came from the font. Setting a part to zero returns it to being measured.
      LRESULT old = MAKELPARAM(t.fixedW, tabHeight(w, t));
      t.fixedW = LOWORD(lp), t.fixedH = HIWORD(lp);
      InvalidateRect(w, nullptr, TRUE);
      return old;
    }
    case TCM_SETIMAGELIST: {
      HIMAGELIST old = t.images;
      // Measured label widths stay valid, since tabWidth adds the icon's share afresh each time.
      // The old list goes back to the caller, who still has to free it.
      t.images = reinterpret_cast<HIMAGELIST>(lp);
      InvalidateRect(w, nullptr, TRUE);
      return LRESULT(old);
    }
    case TCM_GETIMAGELIST: return LRESULT(t.images);
    case CCM_SETUNICODEFORMAT:
    case CCM_GETUNICODEFORMAT: return TRUE;
    default: break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

// The caller needs both results. False with isPage false means the window is no page of this
// control; false with isPage true means it belongs to a tab that is not current. A window without
// a tab model answers true. Item data of zero names no page.
bool tabShowsPage(HWND tab, HWND page, bool& isPage) {
  isPage = false;
  auto tp = tabs().get(tab);
  if (!tp) return true;
  for (auto& it : tp->items)
    if (HWND(uint32_t(it.lParam)) == page && it.lParam) isPage = true;
  return tp->cur >= 0 && size_t(tp->cur) < tp->items.size() &&
         HWND(uint32_t(tp->items[size_t(tp->cur)].lParam)) == page;
}

void registerTabControl() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = tabProc;
  wc.lpszClassName = WC_TABCONTROLW;
  RegisterClassExW(&wc);
}

}  // namespace kalo::wl
