// The trackbar ("msctls_trackbar32"): a thumb on a channel between a minimum and a maximum, with
// tick marks and an optional selection range. Every move the user makes is reported to the parent
// as WM_HSCROLL (WM_VSCROLL with TBS_VERT) with a TB_ code, the position for thumb moves, and
// the trackbar as lParam; TB_ENDTRACK follows when the key or button is let go.
#include <algorithm>
#include <vector>

#include "wl_ccmodel.h"

namespace kalo::wl {
namespace {

// The margin exceeds half the thumb's width, so the thumb stays inside the client area at both
// ends: centred on offset 8 it covers 3 to 13.
constexpr int kThumbW = 11, kMargin = 8;
constexpr UINT_PTR kRepeatTimer = 1;

// The range messages keep lo no greater than hi and clamp pos again after each change. Ticks and
// the selection are left as they were when the range moves.
struct Trackbar {
  int lo = 0, hi = 100, pos = 0, line = 1, page = 20, freq = 1;
  int selStart = -1, selEnd = -1;
  std::vector<int> tics;
  bool dragging = false, paging = false, hasFocus = false;
  int dragOffset = 0, pageDir = 0;
};

// Allocated once and never freed, so the table is still valid while static objects are being
// destroyed.
Models<Trackbar>& bars() {
  static auto* m = new Models<Trackbar>;
  return *m;
}

DWORD styleOf(HWND w) { return DWORD(GetWindowLongPtrW(w, GWL_STYLE)); }
bool vertical(HWND w) { return styleOf(w) & TBS_VERT; }
// The argument is 64-bit so that posAt can pass its wide result and have it limited before it is
// narrowed to int.
int clampTo(const Trackbar& t, long long v) { return int(std::max<long long>(t.lo, std::min<long long>(t.hi, v))); }

// The channel's ends along the bar's length.
void channel(HWND w, int& from, int& to) {
  RECT rc;
  GetClientRect(w, &rc);
  int length = vertical(w) ? rc.bottom : rc.right;
  // The far end is kept at least one pixel past the near one, so a bar too short for both margins
  // still has a channel.
  from = kMargin, to = std::max(from + 1, length - kMargin);
}

int offsetOf(HWND w, const Trackbar& t, int pos) {
  int from = 0, to = 0;
  channel(w, from, to);
  // A range of one value (lo equal to hi) would divide by zero; with a span of 1 its only position
  // falls on the channel's start.
  long long span = std::max(1, t.hi - t.lo);
  return from + int((long long)(pos - t.lo) * (to - from) / span);
}

int posAt(HWND w, const Trackbar& t, int offset) {
  int from = 0, to = 0;
  channel(w, from, to);
  long long span = t.hi - t.lo;
  // Adding half the channel's length rounds to the nearest position. With a channel of 8 to 208
  // and a range of 0 to 10, offset 97 gives 990 / 200 = 4 and offset 98 gives 1000 / 200 = 5.
  // Offsets beyond the ends are clamped.
  return clampTo(t, t.lo + ((long long)(offset - from) * span + (to - from) / 2) / std::max(1, to - from));
}

RECT thumbRect(HWND w, const Trackbar& t) {
  RECT rc;
  GetClientRect(w, &rc);
  int at = offsetOf(w, t, t.pos), thick = vertical(w) ? rc.right : rc.bottom;
  // The thumb's length across the bar is the thickness less 8, held between 8 and 21: 20 pixels
  // give 12, 40 give 21. With TBS_BOTH it is centred to leave room for ticks on either side.
  int len = std::min(21, std::max(8, thick - 8)), start = (styleOf(w) & TBS_BOTH) ? (thick - len) / 2 : 4;
  if (vertical(w)) return RECT{start, at - kThumbW / 2, start + len, at - kThumbW / 2 + kThumbW};
  return RECT{at - kThumbW / 2, start, at - kThumbW / 2 + kThumbW, start + len};
}

void tell(HWND w, int code, int pos) {
  HWND p = GetParent(w);
  if (!uint32_t(p)) return;
  // Sent, not posted, so the parent has handled the report before the move goes on. The position
  // travels in 16 bits: 70000 arrives as 4464, and TBM_GETPOS gives the whole value.
  SendMessageW(p, vertical(w) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, pos), LPARAM(uint32_t(w)));
}

// A user's move: the new position, then the report with its code.
void move(HWND w, Trackbar& t, int to, int code) {
  // The position is stored before the report, so a parent that asks for TBM_GETPOS while handling
  // it sees the new one. A move stopped by an end is still reported, only not redrawn.
  int was = t.pos;
  t.pos = clampTo(t, to);
  if (t.pos != was) InvalidateRect(w, nullptr, TRUE);
  tell(w, code, code == TB_THUMBTRACK || code == TB_THUMBPOSITION ? t.pos : 0);
}

void pageOnce(HWND w, Trackbar& t) {
  RECT th = thumbRect(w, t);
  POINT pt;
  // WM_TIMER carries no pointer position, so the current one is read. The direction stays as it
  // was at the press; a pointer on the other side of the thumb moves nothing.
  GetCursorPos(&pt);
  ScreenToClient(w, &pt);
  int at = vertical(w) ? pt.y : pt.x, mid = vertical(w) ? (th.top + th.bottom) / 2 : (th.left + th.right) / 2;
  // Paging stops when the thumb reaches the pointer.
  if ((t.pageDir < 0 && at >= mid - kThumbW / 2) || (t.pageDir > 0 && at <= mid + kThumbW / 2)) return;
  move(w, t, t.pos + t.pageDir * t.page, t.pageDir < 0 ? TB_PAGEUP : TB_PAGEDOWN);
}

std::vector<int> ticPositions(HWND w, const Trackbar& t) {
  std::vector<int> out;
  if (styleOf(w) & TBS_NOTICKS) return out;
  out.push_back(t.lo);
  // The loop stops short of hi, which is added last, so it is not listed twice: 0 to 100 with a
  // frequency of 20 gives 0, 20, 40, 60, 80, 100. The 64-bit counter cannot wrap near the top of
  // int, and the cap bounds the work for huge ranges.
  if (styleOf(w) & TBS_AUTOTICKS)
    for (long long v = (long long)t.lo + t.freq; t.freq > 0 && v < t.hi && out.size() < 10000; v += t.freq)
      out.push_back(int(v));
  for (int v : t.tics) out.push_back(v);
  out.push_back(t.hi);
  return out;
}

void paint(HWND w, const Trackbar& t) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT rc;
  GetClientRect(w, &rc);
  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  RECT th = thumbRect(w, t);
  int from = 0, to = 0;
  channel(w, from, to);
  bool vert = vertical(w);
  int mid = vert ? (th.left + th.right) / 2 : (th.top + th.bottom) / 2;
  RECT ch = vert ? RECT{mid - 2, from, mid + 2, to} : RECT{from, mid - 2, to, mid + 2};
  RECT e = ch;
  DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT | BF_MIDDLE);
  // The cleared selection, -1 to -1, fails the first test when the minimum is 0 or more.
  if ((styleOf(w) & TBS_ENABLESELRANGE) && t.selStart >= t.lo && t.selEnd >= t.selStart) {
    int a = offsetOf(w, t, t.selStart), b = offsetOf(w, t, t.selEnd);
    RECT s = vert ? RECT{ch.left + 1, a, ch.right - 1, b} : RECT{a, ch.top + 1, b, ch.bottom - 1};
    FillRect(dc, &s, GetSysColorBrush(COLOR_HIGHLIGHT));
  }
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
  HPEN op = SelectObject(dc, pen);
  // Ticks go below or to the right by default, above or to the left with TBS_TOP, and on both
  // sides with TBS_BOTH.
  bool before = styleOf(w) & (TBS_TOP | TBS_BOTH), after = !(styleOf(w) & TBS_TOP) || (styleOf(w) & TBS_BOTH);
  for (int v : ticPositions(w, t)) {
    int at = offsetOf(w, t, v);
    if (after) {
      int s = vert ? th.right + 2 : th.bottom + 2;
      MoveToEx(dc, vert ? s : at, vert ? at : s, nullptr);
      LineTo(dc, vert ? s + 3 : at, vert ? at : s + 3);
    }
    if (before) {
      int s = vert ? th.left - 2 : th.top - 2;
      MoveToEx(dc, vert ? s : at, vert ? at : s, nullptr);
      LineTo(dc, vert ? s - 3 : at, vert ? at : s - 3);
    }
  }
  // The pen must be out of the device context before it is deleted.
  SelectObject(dc, op);
  DeleteObject(pen);
  if (!(styleOf(w) & TBS_NOTHUMB)) {
    RECT tr = th;
    DrawEdge(dc, &tr, EDGE_RAISED, BF_RECT | BF_MIDDLE);
  }
  if (t.hasFocus) {
    RECT f = rc;
    DrawFocusRect(dc, &f);
  }
  EndPaint(w, &ps);
}

LRESULT trackbarProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // The state lives from WM_NCCREATE to WM_NCDESTROY; messages outside that span find none and get
  // default handling.
  if (m == WM_NCCREATE) bars().make(w);
  if (m == WM_NCDESTROY) {
    bars().drop(w);
    return DefWindowProcW(w, m, wp, lp);
  }
  auto tp = bars().get(w);
  if (!tp) return DefWindowProcW(w, m, wp, lp);
  Trackbar& t = *tp;
  auto redraw = [&](WPARAM flag) {
    if (flag) InvalidateRect(w, nullptr, TRUE);
  };
  switch (m) {
    case WM_PAINT: paint(w, t); return 0;
    // paint fills the whole client area itself, so erasing first would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      t.hasFocus = m == WM_SETFOCUS;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(w);
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      RECT th = thumbRect(w, t);
      // With the capture, moves and the release reach the bar even when the pointer is outside it.
      SetCapture(w);
      int at = vertical(w) ? pt.y : pt.x, mid = vertical(w) ? (th.top + th.bottom) / 2 : (th.left + th.right) / 2;
      if (PtInRect(&th, pt)) {
        t.dragging = true;
        // Keeps the grabbed spot under the pointer: pressed at 111 on a thumb centred at 108, the
        // offset is 3, and a pointer at 131 puts the centre at 128.
        t.dragOffset = at - mid;
        return 0;
      }
      t.paging = true;
      t.pageDir = at < mid ? -1 : 1;
      move(w, t, t.pos + t.pageDir * t.page, t.pageDir < 0 ? TB_PAGEUP : TB_PAGEDOWN);
      SetTimer(w, kRepeatTimer, 100, nullptr);
      return 0;
    }
    case WM_TIMER:
      // A timer message already queued when the button is let go finds paging false and does
      // nothing.
      if (wp == kRepeatTimer && t.paging) pageOnce(w, t);
      return 0;
    case WM_MOUSEMOVE:
      if (t.dragging) {
        int at = (vertical(w) ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp)) - t.dragOffset;
        int to = posAt(w, t, at);
        if (to != t.pos) move(w, t, to, TB_THUMBTRACK);
      }
      return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED: {
      bool dragged = t.dragging, paged = t.paging;
      // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back here; that second pass
      // finds both false and reports nothing. Capture lost to another window ends the move the
      // same way.
      t.dragging = t.paging = false;
      KillTimer(w, kRepeatTimer);
      if (m == WM_LBUTTONUP && GetCapture() == w) ReleaseCapture();
      if (dragged) tell(w, TB_THUMBPOSITION, t.pos);
      if (dragged || paged) tell(w, TB_ENDTRACK, 0);
      return 0;
    }
    case WM_KEYDOWN: {
      // Left and up move toward the minimum, as the user reads a horizontal bar.
      switch (wp) {
        case VK_LEFT:
        case VK_UP: move(w, t, t.pos - t.line, TB_LINEUP); break;
        case VK_RIGHT:
        case VK_DOWN: move(w, t, t.pos + t.line, TB_LINEDOWN); break;
        case VK_PRIOR: move(w, t, t.pos - t.page, TB_PAGEUP); break;
        case VK_NEXT: move(w, t, t.pos + t.page, TB_PAGEDOWN); break;
        case VK_HOME: move(w, t, t.lo, TB_TOP); break;
        case VK_END: move(w, t, t.hi, TB_BOTTOM); break;
        default: break;
      }
      return 0;
    }
    case WM_KEYUP:
      if (wp == VK_LEFT || wp == VK_UP || wp == VK_RIGHT || wp == VK_DOWN || wp == VK_PRIOR || wp == VK_NEXT ||
          wp == VK_HOME || wp == VK_END)
        tell(w, TB_ENDTRACK, 0);
      return 0;

    case TBM_GETPOS: return t.pos;
    case TBM_SETPOS:
      // A position set by the program is clamped but not reported to the parent.
      t.pos = clampTo(t, LONG(lp));
      redraw(wp);
      return 0;
    case TBM_GETRANGEMIN: return t.lo;
    case TBM_GETRANGEMAX: return t.hi;
    case TBM_SETRANGE:
      // Both ends are signed 16-bit values. A maximum below the minimum is raised to it: 50 and 20
      // give 50 to 50.
      t.lo = int16_t(LOWORD(lp)), t.hi = std::max(t.lo, int(int16_t(HIWORD(lp))));
      t.pos = clampTo(t, t.pos);
      redraw(wp);
      return 0;
    case TBM_SETRANGEMIN:
    case TBM_SETRANGEMAX:
      (m == TBM_SETRANGEMIN ? t.lo : t.hi) = int(LONG(lp));
      // The end just set wins and drags the other along: a minimum of 150 on 0 to 100 gives 150 to
      // 150.
      if (t.hi < t.lo) (m == TBM_SETRANGEMIN ? t.hi : t.lo) = int(LONG(lp));
      t.pos = clampTo(t, t.pos);
      redraw(wp);
      return 0;
    case TBM_SETTIC:
      // The ends are refused because ticPositions adds them itself.
      if (LONG(lp) <= t.lo || LONG(lp) >= t.hi || t.tics.size() >= 10000) return FALSE;
      t.tics.push_back(int(LONG(lp)));
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    // The index counts only ticks added by TBM_SETTIC, while TBM_GETNUMTICS also counts the ends
    // and the automatic ones.
    case TBM_GETTIC: return wp < t.tics.size() ? t.tics[wp] : -1;
    case TBM_CLEARTICS:
      t.tics.clear();
      redraw(wp);
      return 0;
    case TBM_GETNUMTICS: return (styleOf(w) & TBS_NOTICKS) ? 0 : LRESULT(ticPositions(w, t).size());
    case TBM_SETTICFREQ:
      t.freq = std::max(1, int(wp));
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case TBM_SETSEL:
      t.selStart = int16_t(LOWORD(lp)), t.selEnd = int16_t(HIWORD(lp));
      redraw(wp);
      return 0;
    case TBM_SETSELSTART:
    case TBM_SETSELEND:
      (m == TBM_SETSELSTART ? t.selStart : t.selEnd) = int(LONG(lp));
      redraw(wp);
      return 0;
    case TBM_GETSELSTART: return t.selStart;
    case TBM_GETSELEND: return t.selEnd;
    case TBM_CLEARSEL:
      t.selStart = t.selEnd = -1;
      redraw(wp);
      return 0;
    case TBM_SETPAGESIZE: {
      int old = t.page;
      t.page = int(LONG(lp));
      return old;
    }
    case TBM_GETPAGESIZE: return t.page;
    case TBM_SETLINESIZE: {
      int old = t.line;
      t.line = int(LONG(lp));
      return old;
    }
    case TBM_GETLINESIZE: return t.line;
    case TBM_GETTHUMBRECT:
      if (auto* r = reinterpret_cast<RECT*>(lp)) *r = thumbRect(w, t);
      return 0;
    case TBM_GETCHANNELRECT:
      if (auto* r = reinterpret_cast<RECT*>(lp)) {
        int from = 0, to = 0;
        channel(w, from, to);
        RECT th = thumbRect(w, t);
        int mid = vertical(w) ? (th.left + th.right) / 2 : (th.top + th.bottom) / 2;
        *r = vertical(w) ? RECT{mid - 2, from, mid + 2, to} : RECT{from, mid - 2, to, mid + 2};
      }
      return 0;
    default: break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

void registerTrackbar() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // Channel and thumb are worked out from the client size, so any resize must redraw the whole
  // bar.
  wc.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = trackbarProc;
  wc.lpszClassName = TRACKBAR_CLASSW;
  RegisterClassExW(&wc);
}

}  // namespace kalo::wl
