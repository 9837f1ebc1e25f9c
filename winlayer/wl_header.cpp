// The header control ("SysHeader32"): a row of column buttons, each with a width, text,
// alignment and sort arrow. A click on a button reports HDN_ITEMCLICK; dragging a divider
// resizes the column on its left, reported as HDN_BEGINTRACK, HDN_ITEMCHANGING/ED, HDN_ENDTRACK.
#include <algorithm>
#include <vector>

#include "wl_ccmodel.h"

namespace kalo::wl {
namespace {

constexpr int kDividerSlop = 4;  // pixels either side of a divider that grab it

struct HItem {
  int cxy = 50;
  std::u16string text;
  int fmt = HDF_LEFT | HDF_STRING;
  LPARAM lParam = 0;
  int image = -1;
};

struct Header {
  std::vector<HItem> items;
  HFONT font{};
  HIMAGELIST images = nullptr;
  int pressed = -1, tracking = -1, trackStart = 0, trackWidth = 0;
  bool pressedInside = false;
};

Models<Header>& headers() {
  static auto* m = new Models<Header>;
  return *m;
}

RECT itemRect(const Header& h, size_t i, int height) {
  int x = 0;
  for (size_t k = 0; k < i && k < h.items.size(); ++k) x += h.items[k].cxy;
  return RECT{x, 0, x + (i < h.items.size() ? h.items[i].cxy : 0), height};
}

// What lies under x: a divider (the item on its left) or an item.
UINT hitTest(const Header& h, int x, int& item) {
  int right = 0;
  item = -1;
  for (size_t k = 0; k < h.items.size(); ++k) {
    right += h.items[k].cxy;
    if (std::abs(x - right) <= kDividerSlop) {
      item = int(k);
      return HHT_ONDIVIDER;
    }
  }
  int left = 0;
  for (size_t k = 0; k < h.items.size(); ++k) {
    if (x >= left && x < left + h.items[k].cxy) {
      item = int(k);
      return HHT_ONHEADER;
    }
    left += h.items[k].cxy;
  }
  return HHT_NOWHERE;
}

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
  for (size_t i = 0; i < h.items.size() && x < rc.right; ++i) {
    const HItem& it = h.items[i];
    RECT r{x, 0, x + it.cxy, rc.bottom};
    x += it.cxy;
    if (r.right <= ps.rcPaint.left || it.cxy <= 0) continue;
    RECT e = r;
    DrawEdge(dc, &e, int(i) == h.pressed && h.pressedInside ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    RECT tr{r.left + 6, r.top + 1, r.right - 6, r.bottom - 1};
    if (int(i) == h.pressed && h.pressedInside) OffsetRect(&tr, 1, 1);
    bool arrow = it.fmt & (HDF_SORTUP | HDF_SORTDOWN);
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
    if (arrow && r.right - r.left > 20) drawSortArrow(dc, r.right - 16, (r.top + r.bottom) / 2, it.fmt & HDF_SORTUP);
  }
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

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

// A width change as the user makes it: asked first, then made and reported.
void setWidth(HWND w, Header& h, int item, int cxy) {
  HDITEMW hi{};
  hi.mask = HDI_WIDTH;
  hi.cxy = std::max(0, cxy);
  if (notifyItem(w, HDN_ITEMCHANGINGW, item, &hi)) return;
  if (size_t(item) >= h.items.size()) return;
  h.items[size_t(item)].cxy = hi.cxy;
  InvalidateRect(w, nullptr, TRUE);
  notifyItem(w, HDN_ITEMCHANGEDW, item, &hi);
}

LRESULT headerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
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
      size_t at = std::min(size_t(wp), h.items.size());
      h.items.insert(h.items.begin() + long(at), it);
      InvalidateRect(w, nullptr, TRUE);
      return LRESULT(at);
    }
    case HDM_DELETEITEM:
      if (wp >= h.items.size()) return FALSE;
      h.items.erase(h.items.begin() + long(wp));
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case HDM_GETITEMW: {
      auto* out = reinterpret_cast<HDITEMW*>(lp);
      if (!out || wp >= h.items.size()) return FALSE;
      readItem(h.items[wp], out);
      return TRUE;
    }
    case HDM_SETITEMW: {
      auto* in = reinterpret_cast<const HDITEMW*>(lp);
      if (!in || wp >= h.items.size()) return FALSE;
      HDITEMW copy = *in;
      if (notifyItem(w, HDN_ITEMCHANGINGW, int(wp), &copy)) return FALSE;
      if (wp >= h.items.size()) return FALSE;
      writeItem(h.items[wp], in);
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
        h.tracking = item, h.trackStart = GET_X_LPARAM(lp), h.trackWidth = hi.cxy;
        SetCapture(w);
        return 0;
      }
      if (where == HHT_ONHEADER && (GetWindowLongPtrW(w, GWL_STYLE) & HDS_BUTTONS)) {
        if (m == WM_LBUTTONDBLCLK) {
          HDITEMW hi{};
          notifyItem(w, HDN_ITEMDBLCLICKW, item, &hi);
        }
        h.pressed = item, h.pressedInside = true;
        SetCapture(w);
        InvalidateRect(w, nullptr, TRUE);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (h.tracking >= 0 && size_t(h.tracking) < h.items.size()) {
        int cxy = std::max(0, h.trackWidth + GET_X_LPARAM(lp) - h.trackStart);
        HDITEMW hi{};
        hi.mask = HDI_WIDTH;
        hi.cxy = cxy;
        if (notifyItem(w, HDN_TRACKW, h.tracking, &hi)) return 0;
        setWidth(w, h, h.tracking, cxy);
      } else if (h.pressed >= 0) {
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
      int tracking = h.tracking, pressed = h.pressed;
      bool inside = h.pressedInside;
      h.tracking = h.pressed = -1;
      h.pressedInside = false;
      if (m == WM_LBUTTONUP && GetCapture() == w) ReleaseCapture();
      if (tracking >= 0 && size_t(tracking) < h.items.size()) {
        HDITEMW hi{};
        hi.mask = HDI_WIDTH;
        hi.cxy = h.items[size_t(tracking)].cxy;
        notifyItem(w, HDN_ENDTRACKW, tracking, &hi);
      }
      if (pressed >= 0) {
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
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = headerProc;
  wc.lpszClassName = WC_HEADERW;
  RegisterClassExW(&wc);
}

}  // namespace kalo::wl
