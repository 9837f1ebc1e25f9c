// The standard controls the programs create (Button, Static, Edit, ListBox, ComboBox,
// ScrollBar), registered once per process as global classes and drawn by the layer. Each keeps
// its state in a record keyed by its window, made at WM_NCCREATE and dropped at WM_NCDESTROY;
// the parent hears of changes by WM_COMMAND with the Win32 notification codes.
#include "wl_internal.h"

#include <algorithm>

namespace kalo::wl {

LRESULT editProc(HWND w, UINT m, WPARAM wp, LPARAM lp);  // wl_edit.cpp

namespace {

struct Ctl {
  HFONT font{};
  // Button.
  int check = 0;
  bool pressed = false, tracking = false;
  // ListBox and ComboBox.
  std::vector<std::pair<std::u16string, LPARAM>> items;
  int cur = -1, top = 0;
  bool vbar = false;  // made with WS_VSCROLL: the bar shows while the items overflow
  // ScrollBar.
  int minPos = 0, maxPos = 100, pos = 0, page = 0;
};

std::mutex ctlMu;
std::map<uint32_t, std::shared_ptr<Ctl>>& ctls() {
  static auto* m = new std::map<uint32_t, std::shared_ptr<Ctl>>;
  return *m;
}
std::shared_ptr<Ctl> ctl(HWND w) {
  std::lock_guard lk(ctlMu);
  auto it = ctls().find(uint32_t(w));
  return it == ctls().end() ? nullptr : it->second;
}

DWORD styleOf(HWND w) { return DWORD(GetWindowLongPtrW(w, GWL_STYLE)); }
int idOf(HWND w) { return int(GetWindowLongPtrW(w, GWLP_ID)); }

void notify(HWND w, int code) {
  HWND p = GetParent(w);
  if (uint32_t(p)) SendMessageW(p, WM_COMMAND, MAKEWPARAM(idOf(w), code), LPARAM(uint32_t(w)));
}

std::u16string textOf(HWND w) {
  int n = GetWindowTextLengthW(w);
  std::u16string s(size_t(n) + 1, u'\0');
  GetWindowTextW(w, s.data(), n + 1);
  s.resize(size_t(n));
  return s;
}

HFONT fontFor(const Ctl& c) { return uint32_t(c.font) ? c.font : HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT))); }

// The background the parent asks for (WM_CTLCOLOR*), else the button face.
HBRUSH backBrush(HWND w, HDC dc, UINT msg) {
  HWND p = GetParent(w);
  if (uint32_t(p))
    if (LRESULT b = SendMessageW(p, msg, WPARAM(uint32_t(dc)), LPARAM(uint32_t(w)))) return HBRUSH(uint32_t(b));
  return GetSysColorBrush(msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX ? COLOR_WINDOW : COLOR_BTNFACE);
}

// Common handling every control shares: its record, its font, enabling.
bool common(HWND w, UINT m, WPARAM wp, LPARAM, LRESULT& r) {
  switch (m) {
    case WM_NCCREATE: {
      std::lock_guard lk(ctlMu);
      ctls()[uint32_t(w)] = std::make_shared<Ctl>();
      r = TRUE;
      return true;
    }
    case WM_NCDESTROY: {
      std::lock_guard lk(ctlMu);
      ctls().erase(uint32_t(w));
      r = 0;
      return true;
    }
    case WM_SETFONT:
      if (auto c = ctl(w)) c->font = HFONT(uint32_t(wp));
      InvalidateRect(w, nullptr, TRUE);
      r = 0;
      return true;
    case WM_GETFONT: {
      auto c = ctl(w);
      r = c ? LRESULT(uint32_t(c->font)) : 0;
      return true;
    }
    case WM_ENABLE:
      InvalidateRect(w, nullptr, TRUE);
      r = 0;
      return true;
    case WM_ERASEBKGND:
      r = 1;  // each control paints its whole face
      return true;
  }
  return false;
}

// ---- Button -------------------------------------------------------------------------------------
UINT buttonKind(HWND w) { return styleOf(w) & 0xF; }
bool isCheck(UINT k) { return k == BS_CHECKBOX || k == BS_AUTOCHECKBOX || k == BS_3STATE || k == BS_AUTO3STATE; }
bool isRadio(UINT k) { return k == BS_RADIOBUTTON || k == BS_AUTORADIOBUTTON; }

void clickButton(HWND w, Ctl& c) {
  UINT k = buttonKind(w);
  if (k == BS_AUTOCHECKBOX) c.check = !c.check;
  if (k == BS_AUTO3STATE) c.check = (c.check + 1) % 3;
  if (k == BS_AUTORADIOBUTTON) {
    // The other automatic radio buttons of the parent lose their check.
    HWND p = GetParent(w);
    for (HWND s = GetWindow(p, GW_CHILD); uint32_t(s); s = GetWindow(s, GW_HWNDNEXT))
      if (s != w && (styleOf(s) & 0xF) == BS_AUTORADIOBUTTON) SendMessageW(s, BM_SETCHECK, BST_UNCHECKED, 0);
    c.check = 1;
  }
  InvalidateRect(w, nullptr, TRUE);
  notify(w, BN_CLICKED);
}

void paintButton(HWND w, Ctl& c) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT r;
  GetClientRect(w, &r);
  UINT k = buttonKind(w);
  bool enabled = IsWindowEnabled(w);
  HFONT old = SelectObject(dc, fontFor(c));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  auto text = textOf(w);
  if (k == BS_GROUPBOX) {
    FillRect(dc, &r, backBrush(w, dc, WM_CTLCOLORSTATIC));
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    RECT frame{r.left, r.top + tm.tmHeight / 2, r.right, r.bottom};
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    if (!text.empty()) {
      SIZE sz;
      GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &sz);
      RECT tr{r.left + 8, r.top, r.left + 12 + sz.cx, r.top + tm.tmHeight};
      FillRect(dc, &tr, backBrush(w, dc, WM_CTLCOLORSTATIC));
      DrawTextW(dc, text.c_str(), int(text.size()), &tr, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
  } else if (isCheck(k) || isRadio(k)) {
    FillRect(dc, &r, backBrush(w, dc, WM_CTLCOLORSTATIC));
    int box = 13, y = (r.top + r.bottom - box) / 2;
    RECT b{r.left, y, r.left + box, y + box};
    if (isRadio(k)) {
      HBRUSH face = GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE);
      HBRUSH ob = SelectObject(dc, face);
      HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
      HPEN op = SelectObject(dc, pen);
      Ellipse(dc, b.left, b.top, b.right, b.bottom);
      if (c.check) {
        SelectObject(dc, GetSysColorBrush(COLOR_WINDOWTEXT));
        Ellipse(dc, b.left + 4, b.top + 4, b.right - 4, b.bottom - 4);
      }
      SelectObject(dc, op);
      SelectObject(dc, ob);
      DeleteObject(pen);
    } else {
      FillRect(dc, &b, GetSysColorBrush(c.check == 2 || !enabled ? COLOR_BTNFACE : COLOR_WINDOW));
      RECT e = b;
      DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
      if (c.check) {
        HPEN pen = CreatePen(PS_SOLID, 2, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
        HPEN op = SelectObject(dc, pen);
        POINT tick[3] = {{b.left + 3, b.top + 6}, {b.left + 5, b.top + 9}, {b.left + 10, b.top + 3}};
        Polyline(dc, tick, 3);
        SelectObject(dc, op);
        DeleteObject(pen);
      }
    }
    RECT tr{r.left + box + 4, r.top, r.right, r.bottom};
    DrawTextW(dc, text.c_str(), int(text.size()), &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (GetFocus() == w) {
      RECT fr;
      DrawTextW(dc, text.c_str(), int(text.size()), &(fr = tr), DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
      fr.top = tr.top + (tr.bottom - tr.top - (fr.bottom - fr.top)) / 2;
      fr.bottom = fr.top + (fr.bottom - tr.top);
      InflateRect(&fr, 1, 0);
      DrawFocusRect(dc, &fr);
    }
  } else {  // push buttons
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    bool def = k == BS_DEFPUSHBUTTON;
    RECT e = r;
    if (def) {
      FrameRect(dc, &e, GetSysColorBrush(COLOR_WINDOWFRAME));
      InflateRect(&e, -1, -1);
    }
    bool down = c.pressed || c.check;
    DrawEdge(dc, &e, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    RECT tr = r;
    if (down) OffsetRect(&tr, 1, 1);
    DrawTextW(dc, text.c_str(), int(text.size()), &tr, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (GetFocus() == w) {
      RECT fr = r;
      InflateRect(&fr, -4, -4);
      DrawFocusRect(dc, &fr);
    }
  }
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

LRESULT buttonProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  LRESULT r;
  if (common(w, m, wp, lp, r)) return r;
  auto c = ctl(w);
  if (!c) return DefWindowProcW(w, m, wp, lp);
  switch (m) {
    case WM_PAINT: paintButton(w, *c); return 0;
    case WM_GETDLGCODE: {
      UINT k = buttonKind(w);
      if (k == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (k == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (isRadio(k)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (k == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    }
    case BM_GETCHECK: return c->check;
    case BM_SETCHECK: c->check = int(wp); InvalidateRect(w, nullptr, TRUE); return 0;
    case BM_GETSTATE: return LRESULT(c->check) | LRESULT(c->pressed ? UINT(BST_PUSHED) : 0u) | LRESULT(GetFocus() == w ? UINT(BST_FOCUS) : 0u);
    case BM_SETSTATE: c->pressed = wp != 0; InvalidateRect(w, nullptr, TRUE); return 0;
    case BM_SETSTYLE:
      SetWindowLongPtrW(w, GWL_STYLE, LONG_PTR((styleOf(w) & ~0xFFFFu) | (wp & 0xFFFF)));
      if (lp) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case BM_CLICK: clickButton(w, *c); return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (buttonKind(w) == BS_GROUPBOX) return 0;
      SetFocus(w);
      SetCapture(w);
      c->tracking = c->pressed = true;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_MOUSEMOVE:
      if (c->tracking) {
        RECT rc;
        GetClientRect(w, &rc);
        bool in = PtInRect(&rc, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
        if (in != c->pressed) {
          c->pressed = in;
          InvalidateRect(w, nullptr, TRUE);
        }
      }
      return 0;
    case WM_LBUTTONUP: {
      if (!c->tracking) return 0;
      bool hit = c->pressed;
      c->tracking = c->pressed = false;
      ReleaseCapture();
      InvalidateRect(w, nullptr, TRUE);
      if (hit) clickButton(w, *c);
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == VK_SPACE) {
        c->pressed = true;
        InvalidateRect(w, nullptr, TRUE);
      }
      return 0;
    case WM_KEYUP:
      if (wp == VK_SPACE && c->pressed) {
        c->pressed = false;
        clickButton(w, *c);
      }
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (m == WM_KILLFOCUS && c->pressed) c->pressed = c->tracking = false;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_SETTEXT: {
      LRESULT res = DefWindowProcW(w, m, wp, lp);
      InvalidateRect(w, nullptr, TRUE);
      return res;
    }
  }
  return DefWindowProcW(w, m, wp, lp);
}

// ---- Static -------------------------------------------------------------------------------------
LRESULT staticProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  LRESULT r;
  if (common(w, m, wp, lp, r)) return r;
  auto c = ctl(w);
  if (!c) return DefWindowProcW(w, m, wp, lp);
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT rc;
      GetClientRect(w, &rc);
      DWORD st = styleOf(w);
      UINT kind = st & SS_TYPEMASK;
      SetTextColor(dc, GetSysColor(IsWindowEnabled(w) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      HBRUSH back = backBrush(w, dc, WM_CTLCOLORSTATIC);
      if (kind == SS_BLACKRECT || kind == SS_GRAYRECT || kind == SS_WHITERECT) {
        int col = kind == SS_BLACKRECT ? COLOR_WINDOWFRAME : kind == SS_GRAYRECT ? COLOR_BTNSHADOW : COLOR_WINDOW;
        FillRect(dc, &rc, GetSysColorBrush(col));
      } else if (kind == SS_ETCHEDHORZ || kind == SS_ETCHEDVERT || kind == SS_ETCHEDFRAME) {
        FillRect(dc, &rc, back);
        UINT sides = kind == SS_ETCHEDHORZ ? BF_TOP : kind == SS_ETCHEDVERT ? BF_LEFT : BF_RECT;
        DrawEdge(dc, &rc, EDGE_ETCHED, sides);
      } else {
        FillRect(dc, &rc, back);
        HFONT old = SelectObject(dc, fontFor(*c));
        SetBkMode(dc, TRANSPARENT);
        auto text = textOf(w);
        UINT fmt = kind == SS_CENTER ? DT_CENTER : kind == SS_RIGHT ? DT_RIGHT : DT_LEFT;
        if (kind == SS_SIMPLE || kind == SS_LEFTNOWORDWRAP) fmt |= DT_SINGLELINE;
        else fmt |= DT_WORDBREAK;
        if (st & SS_NOPREFIX) fmt |= DT_NOPREFIX;
        if (st & SS_CENTERIMAGE) fmt = (fmt & ~UINT(DT_WORDBREAK)) | DT_SINGLELINE | DT_VCENTER;
        DrawTextW(dc, text.c_str(), int(text.size()), &rc, fmt | DT_EXPANDTABS);
        SelectObject(dc, old);
      }
      EndPaint(w, &ps);
      return 0;
    }
    case WM_NCHITTEST: return (styleOf(w) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONDOWN:
      if (styleOf(w) & SS_NOTIFY) notify(w, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (styleOf(w) & SS_NOTIFY) notify(w, STN_DBLCLK);
      return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_SETTEXT: {
      LRESULT res = DefWindowProcW(w, m, wp, lp);
      InvalidateRect(w, nullptr, TRUE);
      return res;
    }
  }
  return DefWindowProcW(w, m, wp, lp);
}

// ---- ListBox and ComboBox -------------------------------------------------------------------------
int itemHeight(HWND w, Ctl& c) {
  HDC dc = GetDC(w);
  HFONT old = SelectObject(dc, fontFor(c));
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  return tm.tmHeight + 1;
}

int findItem(Ctl& c, int after, const std::u16string& s, bool exact) {
  int n = int(c.items.size());
  auto fold = [](std::u16string t) {
    for (auto& ch : t)
      if (ch >= u'A' && ch <= u'Z') ch = char16_t(ch + 32);
    return t;
  };
  auto key = fold(s);
  for (int k = 1; k <= n; ++k) {
    int i = ((after < 0 ? -1 : after) + k) % n;
    auto t = fold(c.items[size_t(i)].first);
    if (exact ? t == key : t.compare(0, key.size(), key) == 0) return i;
  }
  return -1;
}

// The messages list boxes and combo boxes share, by their list-box numbers; -2 when not one.
LRESULT listMessage(HWND w, Ctl& c, UINT m, WPARAM wp, LPARAM lp, bool sorted) {
  int n = int(c.items.size());
  auto text = [&] { return u16(reinterpret_cast<LPCWSTR>(lp)); };
  switch (m) {
    case LB_ADDSTRING: {
      auto s = text();
      int at = n;
      if (sorted)
        at = int(std::upper_bound(c.items.begin(), c.items.end(), s, [](const std::u16string& a, const auto& it) { return a < it.first; }) - c.items.begin());
      c.items.insert(c.items.begin() + at, {s, 0});
      if (c.cur >= at) c.cur++;
      InvalidateRect(w, nullptr, TRUE);
      return at;
    }
    case LB_INSERTSTRING: {
      int at = int(intptr_t(wp));
      if (at < 0 || at > n) at = n;
      c.items.insert(c.items.begin() + at, {text(), 0});
      if (c.cur >= at) c.cur++;
      InvalidateRect(w, nullptr, TRUE);
      return at;
    }
    case LB_DELETESTRING: {
      int i = int(wp);
      if (i < 0 || i >= n) return LB_ERR;
      c.items.erase(c.items.begin() + i);
      if (c.cur == i) c.cur = -1;
      else if (c.cur > i) c.cur--;
      InvalidateRect(w, nullptr, TRUE);
      return n - 1;
    }
    case LB_RESETCONTENT:
      c.items.clear();
      c.cur = -1;
      c.top = 0;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case LB_GETCOUNT: return n;
    case LB_GETCURSEL: return c.cur;
    case LB_SETCURSEL: {
      int i = int(intptr_t(wp));
      c.cur = i >= 0 && i < n ? i : -1;
      InvalidateRect(w, nullptr, TRUE);
      return i >= 0 && i < n ? i : LB_ERR;
    }
    case LB_GETTEXT: {
      int i = int(wp);
      if (i < 0 || i >= n || !lp) return LB_ERR;
      auto& s = c.items[size_t(i)].first;
      auto* out = reinterpret_cast<LPWSTR>(lp);
      std::copy(s.begin(), s.end(), out);
      out[s.size()] = 0;
      return LRESULT(s.size());
    }
    case LB_GETTEXTLEN: {
      int i = int(wp);
      return i < 0 || i >= n ? LB_ERR : LRESULT(c.items[size_t(i)].first.size());
    }
    case LB_GETITEMDATA: {
      int i = int(wp);
      return i < 0 || i >= n ? LB_ERR : c.items[size_t(i)].second;
    }
    case LB_SETITEMDATA: {
      int i = int(wp);
      if (i < 0 || i >= n) return LB_ERR;
      c.items[size_t(i)].second = lp;
      return TRUE;
    }
    case LB_FINDSTRING: return n ? findItem(c, int(intptr_t(wp)), text(), false) : LB_ERR;
    case LB_FINDSTRINGEXACT: return n ? findItem(c, int(intptr_t(wp)), text(), true) : LB_ERR;
    case LB_GETTOPINDEX: return c.top;
    case LB_SETTOPINDEX:
      if (int(wp) < 0 || int(wp) >= std::max(n, 1)) return LB_ERR;
      c.top = int(wp);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
  }
  return -2;
}

void paintList(HWND w, Ctl& c, HDC dc, RECT rc, bool focus) {
  FillRect(dc, &rc, backBrush(w, dc, WM_CTLCOLORLISTBOX));
  HFONT old = SelectObject(dc, fontFor(c));
  SetBkMode(dc, TRANSPARENT);
  int h = itemHeight(w, c);
  for (int i = c.top, y = rc.top; i < int(c.items.size()) && y < rc.bottom; ++i, y += h) {
    RECT ir{rc.left, y, rc.right, y + h};
    bool sel = i == c.cur;
    if (sel) FillRect(dc, &ir, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(sel ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT tr{ir.left + 2, ir.top, ir.right, ir.bottom};
    auto& s = c.items[size_t(i)].first;
    DrawTextW(dc, s.c_str(), int(s.size()), &tr, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (sel && focus) DrawFocusRect(dc, &ir);
  }
  SelectObject(dc, old);
}

LRESULT listProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  LRESULT r;
  if (common(w, m, wp, lp, r)) return r;
  auto c = ctl(w);
  if (!c) return DefWindowProcW(w, m, wp, lp);
  DWORD st = styleOf(w);
  LRESULT lr = listMessage(w, *c, m, wp, lp, st & LBS_SORT);
  if (lr != -2) return lr;
  auto select = [&](int i, bool tell) {
    if (i < 0 || i >= int(c->items.size()) || i == c->cur) return;
    c->cur = i;
    RECT rc;
    GetClientRect(w, &rc);
    int h = itemHeight(w, *c), rows = std::max(1, int(rc.bottom / h));
    if (i < c->top) c->top = i;
    if (i >= c->top + rows) c->top = i - rows + 1;
    InvalidateRect(w, nullptr, TRUE);
    if (tell && (st & LBS_NOTIFY)) notify(w, LBN_SELCHANGE);
  };
  auto rows = [&] {
    RECT rc;
    GetClientRect(w, &rc);
    return std::max(1, int(rc.bottom / itemHeight(w, *c)));
  };
  switch (m) {
    case WM_CREATE: c->vbar = st & WS_VSCROLL; return 0;
    case WM_VSCROLL: {
      int n = int(c->items.size()), page = rows(), top = c->top;
      SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
      switch (LOWORD(wp)) {
        case SB_LINEUP: top--; break;
        case SB_LINEDOWN: top++; break;
        case SB_PAGEUP: top -= page; break;
        case SB_PAGEDOWN: top += page; break;
        case SB_TOP: top = 0; break;
        case SB_BOTTOM: top = n; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          if (GetScrollInfo(w, SB_VERT, &si)) top = si.nTrackPos;
          break;
      }
      top = std::clamp(top, 0, std::max(0, n - page));
      if (top != c->top) {
        c->top = top;
        InvalidateRect(w, nullptr, TRUE);
      }
      return 0;
    }
    case WM_PAINT: {
      if (c->vbar) {  // the bar follows the items before they are drawn
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, int(c->items.size()) - 1), UINT(rows()), c->top, 0};
        SetScrollInfo(w, SB_VERT, &si, TRUE);
      }
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT rc;
      GetClientRect(w, &rc);
      paintList(w, *c, dc, rc, GetFocus() == w);
      EndPaint(w, &ps);
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(w);
      int y = GET_Y_LPARAM(lp);
      int i = c->top + y / itemHeight(w, *c);
      select(i, true);
      if (m == WM_LBUTTONDBLCLK && i == c->cur && (st & LBS_NOTIFY)) notify(w, LBN_DBLCLK);
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == VK_DOWN) select(c->cur + 1, true);
      if (wp == VK_UP) select(std::max(0, c->cur - 1), true);
      if (wp == VK_HOME) select(0, true);
      if (wp == VK_END) select(int(c->items.size()) - 1, true);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(w, nullptr, TRUE);
      if (st & LBS_NOTIFY) notify(w, m == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
      return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// Combo boxes keep their list themselves; the selection changes by keys or CB_SETCURSEL, and
// the shown text is the selected item's (an editable combo keeps what was typed in its text).
UINT toListMessage(UINT m) {
  switch (m) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_GETCURSEL: return LB_GETCURSEL;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_RESETCONTENT: return LB_RESETCONTENT;
    case CB_FINDSTRING: return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
    case CB_SETCURSEL: return LB_SETCURSEL;
    case CB_GETITEMDATA: return LB_GETITEMDATA;
    case CB_SETITEMDATA: return LB_SETITEMDATA;
  }
  return 0;
}

LRESULT comboProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  LRESULT r;
  if (common(w, m, wp, lp, r)) return r;
  auto c = ctl(w);
  if (!c) return DefWindowProcW(w, m, wp, lp);
  DWORD st = styleOf(w);
  if (UINT lm = toListMessage(m)) {
    LRESULT lr = listMessage(w, *c, lm, wp, lp, st & CBS_SORT);
    if (lm == LB_SETCURSEL || lm == LB_RESETCONTENT || lm == LB_DELETESTRING) {
      auto s = c->cur >= 0 ? c->items[size_t(c->cur)].first : std::u16string();
      DefWindowProcW(w, WM_SETTEXT, 0, LPARAM(s.c_str()));
    }
    return lr == LB_ERR ? CB_ERR : lr;
  }
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT rc;
      GetClientRect(w, &rc);
      FillRect(dc, &rc, GetSysColorBrush(IsWindowEnabled(w) ? COLOR_WINDOW : COLOR_BTNFACE));
      RECT e = rc;
      DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
      int bw = GetSystemMetrics(SM_CXVSCROLL);
      RECT btn{rc.right - 2 - bw, rc.top + 2, rc.right - 2, rc.bottom - 2};
      FillRect(dc, &btn, GetSysColorBrush(COLOR_BTNFACE));
      RECT be = btn;
      DrawEdge(dc, &be, EDGE_RAISED, BF_RECT);
      int cx = (btn.left + btn.right) / 2, cy = (btn.top + btn.bottom) / 2;
      POINT tri[3] = {{cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 2}};
      HBRUSH ob = SelectObject(dc, GetSysColorBrush(COLOR_BTNTEXT));
      HPEN op = SelectObject(dc, HPEN(uint32_t(GetStockObject(NULL_PEN))));
      Polygon(dc, tri, 3);
      SelectObject(dc, op);
      SelectObject(dc, ob);
      RECT tr{rc.left + 2, rc.top + 2, btn.left, rc.bottom - 2};
      bool focus = GetFocus() == w;
      if (focus && (st & 3) == CBS_DROPDOWNLIST) FillRect(dc, &tr, GetSysColorBrush(COLOR_HIGHLIGHT));
      HFONT old = SelectObject(dc, fontFor(*c));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(focus && (st & 3) == CBS_DROPDOWNLIST ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      auto text = textOf(w);
      RECT tx = tr;
      tx.left += 2;
      DrawTextW(dc, text.c_str(), int(text.size()), &tx, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      SelectObject(dc, old);
      if (focus) DrawFocusRect(dc, &tr);
      EndPaint(w, &ps);
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN: {
      int n = int(c->items.size()), i = c->cur;
      if (wp == VK_DOWN) i = std::min(n - 1, i + 1);
      if (wp == VK_UP) i = std::max(0, i - 1);
      if (wp == VK_HOME) i = 0;
      if (wp == VK_END) i = n - 1;
      if (i != c->cur && i >= 0) {
        SendMessageW(w, CB_SETCURSEL, WPARAM(i), 0);
        notify(w, CBN_SELCHANGE);
        InvalidateRect(w, nullptr, TRUE);
      }
      return 0;
    }
    case WM_LBUTTONDOWN: SetFocus(w); return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(w, nullptr, TRUE);
      notify(w, m == WM_SETFOCUS ? CBN_SETFOCUS : CBN_KILLFOCUS);
      return 0;
    case WM_SETTEXT: {
      LRESULT res = DefWindowProcW(w, m, wp, lp);
      InvalidateRect(w, nullptr, TRUE);
      return res;
    }
    case CB_SHOWDROPDOWN: return TRUE;
    case CB_GETDROPPEDSTATE: return FALSE;
    case CB_LIMITTEXT: return TRUE;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// ---- ScrollBar ----------------------------------------------------------------------------------
int clampPos(const Ctl& c, int p) {
  int hi = c.maxPos - std::max(c.page - 1, 0);
  return std::clamp(p, c.minPos, std::max(c.minPos, hi));
}

void paintScroll(HWND w, Ctl& c) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT rc;
  GetClientRect(w, &rc);
  bool vert = styleOf(w) & SBS_VERT;
  int len = vert ? rc.bottom : rc.right, thick = vert ? rc.right : rc.bottom;
  int arrow = std::min(thick, len / 2);
  FillRect(dc, &rc, GetSysColorBrush(COLOR_SCROLLBAR));
  RECT a1 = vert ? RECT{0, 0, thick, arrow} : RECT{0, 0, arrow, thick};
  RECT a2 = vert ? RECT{0, len - arrow, thick, len} : RECT{len - arrow, 0, len, thick};
  for (RECT* a : {&a1, &a2}) {
    FillRect(dc, a, GetSysColorBrush(COLOR_BTNFACE));
    RECT e = *a;
    DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
  }
  HBRUSH ob = SelectObject(dc, GetSysColorBrush(COLOR_BTNTEXT));
  HPEN op = SelectObject(dc, HPEN(uint32_t(GetStockObject(NULL_PEN))));
  auto tri = [&](RECT a, bool first) {
    int cx = (a.left + a.right) / 2, cy = (a.top + a.bottom) / 2, s = std::max(2, arrow / 5);
    POINT p[3];
    if (vert && first) p[0] = {cx - s * 2, cy + s}, p[1] = {cx + s * 2, cy + s}, p[2] = {cx, cy - s};
    else if (vert) p[0] = {cx - s * 2, cy - s}, p[1] = {cx + s * 2, cy - s}, p[2] = {cx, cy + s};
    else if (first) p[0] = {cx + s, cy - s * 2}, p[1] = {cx + s, cy + s * 2}, p[2] = {cx - s, cy};
    else p[0] = {cx - s, cy - s * 2}, p[1] = {cx - s, cy + s * 2}, p[2] = {cx + s, cy};
    Polygon(dc, p, 3);
  };
  tri(a1, true);
  tri(a2, false);
  SelectObject(dc, op);
  SelectObject(dc, ob);
  int track = len - 2 * arrow, range = c.maxPos - c.minPos + 1;
  if (track > 8 && range > 0 && IsWindowEnabled(w)) {
    int thumb = c.page > 0 ? std::max(8, track * std::min(c.page, range) / range) : std::min(thick, track);
    int span = range - std::max(c.page, 1);
    int at = arrow + (span > 0 ? (track - thumb) * (c.pos - c.minPos) / span : 0);
    RECT t = vert ? RECT{0, at, thick, at + thumb} : RECT{at, 0, at + thumb, thick};
    FillRect(dc, &t, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &t, EDGE_RAISED, BF_RECT);
  }
  EndPaint(w, &ps);
}

LRESULT scrollProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  LRESULT r;
  if (common(w, m, wp, lp, r)) return r;
  auto c = ctl(w);
  if (!c) return DefWindowProcW(w, m, wp, lp);
  bool vert = styleOf(w) & SBS_VERT;
  auto tell = [&](int code) {
    HWND p = GetParent(w);
    if (uint32_t(p)) SendMessageW(p, vert ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, c->pos), LPARAM(uint32_t(w)));
  };
  switch (m) {
    case WM_PAINT: paintScroll(w, *c); return 0;
    case SBM_GETPOS: return c->pos;
    case SBM_SETPOS: {
      int old = c->pos;
      c->pos = clampPos(*c, int(intptr_t(wp)));
      if (lp) InvalidateRect(w, nullptr, TRUE);
      return old;
    }
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      int old = c->pos;
      c->minPos = int(intptr_t(wp));
      c->maxPos = int(lp);
      c->pos = clampPos(*c, c->pos);
      if (m == SBM_SETRANGEREDRAW) InvalidateRect(w, nullptr, TRUE);
      return old;
    }
    case SBM_GETRANGE:
      if (wp) *reinterpret_cast<int*>(wp) = c->minPos;
      if (lp) *reinterpret_cast<int*>(lp) = c->maxPos;
      return 0;
    case SBM_SETSCROLLINFO: {
      auto* si = reinterpret_cast<const SCROLLINFO*>(lp);
      if (!si) return 0;
      if (si->fMask & SIF_RANGE) c->minPos = si->nMin, c->maxPos = si->nMax;
      if (si->fMask & SIF_PAGE) c->page = int(si->nPage);
      if (si->fMask & SIF_POS) c->pos = si->nPos;
      c->pos = clampPos(*c, c->pos);
      if (wp) InvalidateRect(w, nullptr, TRUE);
      return c->pos;
    }
    case SBM_GETSCROLLINFO: {
      auto* si = reinterpret_cast<SCROLLINFO*>(lp);
      if (!si) return FALSE;
      if (si->fMask & SIF_RANGE) si->nMin = c->minPos, si->nMax = c->maxPos;
      if (si->fMask & SIF_PAGE) si->nPage = UINT(c->page);
      if (si->fMask & SIF_POS) si->nPos = c->pos;
      if (si->fMask & SIF_TRACKPOS) si->nTrackPos = c->pos;
      return TRUE;
    }
    case WM_LBUTTONDOWN: {
      RECT rc;
      GetClientRect(w, &rc);
      int len = vert ? rc.bottom : rc.right, thick = vert ? rc.right : rc.bottom;
      int arrow = std::min(thick, len / 2), at = vert ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp);
      int mid = len / 2;
      if (at < arrow) tell(SB_LINEUP);
      else if (at >= len - arrow) tell(SB_LINEDOWN);
      else tell(at < mid ? SB_PAGEUP : SB_PAGEDOWN);
      tell(SB_ENDSCROLL);
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == (vert ? VK_UP : VK_LEFT)) tell(SB_LINEUP);
      else if (wp == (vert ? VK_DOWN : VK_RIGHT)) tell(SB_LINEDOWN);
      else if (wp == VK_PRIOR) tell(SB_PAGEUP);
      else if (wp == VK_NEXT) tell(SB_PAGEDOWN);
      else if (wp == VK_HOME) tell(SB_TOP);
      else if (wp == VK_END) tell(SB_BOTTOM);
      else return 0;
      tell(SB_ENDSCROLL);
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

LRESULT comboCoreProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return comboProc(w, m, wp, lp); }

// Registered on first use by any thread; registering twice is harmless, so a failure midway is
// simply retried on the next call.
void registerStatusBar();
void registerToolTips();
void registerCommonControls();

void registerControls() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerStatusBar();
    registerToolTips();
    registerCommonControls();
    struct {
      const char16_t* name;
      WNDPROC proc;
      UINT style;
    } const kinds[] = {
        {u"Button", buttonProc, CS_DBLCLKS}, {u"Static", staticProc, 0},        {u"Edit", editProc, CS_DBLCLKS},
        {u"ListBox", listProc, CS_DBLCLKS},  {u"ComboBox", comboBoxProc, CS_DBLCLKS}, {u"ScrollBar", scrollProc, 0},
    };
    for (auto& k : kinds) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.style = k.style | CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
      wc.lpfnWndProc = k.proc;
      wc.lpszClassName = k.name;
      RegisterClassExW(&wc);
    }
  });
}

void registerStandardControls() { registerControls(); }

// The scroll settings of an SB_CTL bar are its control's; window bars are the frame's.
int setScrollInfo(HWND w, int bar, const SCROLLINFO* si, BOOL redraw) {
  if (bar == SB_CTL) return int(SendMessageW(w, SBM_SETSCROLLINFO, WPARAM(redraw), LPARAM(si)));
  return ncSetScrollInfo(w, bar, si, redraw);
}

BOOL getScrollInfo(HWND w, int bar, SCROLLINFO* si) {
  if (bar == SB_CTL) return BOOL(SendMessageW(w, SBM_GETSCROLLINFO, 0, LPARAM(si)));
  return ncGetScrollInfo(w, bar, si);
}

}  // namespace kalo::wl

using namespace kalo::wl;

int SetScrollInfo(HWND w, int bar, const SCROLLINFO* si, BOOL redraw) { return setScrollInfo(w, bar, si, redraw); }
BOOL GetScrollInfo(HWND w, int bar, SCROLLINFO* si) { return getScrollInfo(w, bar, si); }

int SetScrollPos(HWND w, int bar, int pos, BOOL redraw) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  SCROLLINFO old{sizeof old, SIF_POS, 0, 0, 0, 0, 0};
  GetScrollInfo(w, bar, &old);
  si.nPos = pos;
  SetScrollInfo(w, bar, &si, redraw);
  return old.nPos;
}

int GetScrollPos(HWND w, int bar) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  return GetScrollInfo(w, bar, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND w, int bar, int lo, int hi, BOOL redraw) {
  SCROLLINFO si{sizeof si, SIF_RANGE, lo, hi, 0, 0, 0};
  SetScrollInfo(w, bar, &si, redraw);
  return TRUE;
}
