// The non-client area: borders, window scroll bars and the frame messages (WM_NCCALCSIZE,
// WM_NCHITTEST, WM_NCPAINT, WM_SETCURSOR, a press on a scroll bar), AdjustWindowRectEx,
// DeferWindowPos and SystemParametersInfo. A window's client insets are what its last
// WM_NCCALCSIZE answered; the frame is painted when BeginPaint finds it invalid.
#include <algorithm>

#include "wl_gdi.h"

namespace kalo::wl {

namespace {

int barSize() { return GetSystemMetrics(SM_CXVSCROLL); }

// Anything other than SB_VERT counts as horizontal, so callers narrow the bar to SB_HORZ or
// SB_VERT first.
DWORD barStyle(int bar) { return bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL; }

// A top-level window with a caption or a sizing frame has the window manager's frame around it;
// every other window draws the border its style asks for.
int borderOf(DWORD style, DWORD ex) {
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together, so it is compared whole: testing
  // for any bit would take a plain bordered window for a captioned one.
  bool managed = !(style & WS_CHILD) && ((style & WS_CAPTION) == WS_CAPTION || (style & WS_THICKFRAME));
  int b = 0;
  if (!managed) {
    if (style & WS_THICKFRAME) b = GetSystemMetrics(SM_CXFRAME);
    else if (style & WS_DLGFRAME) b = GetSystemMetrics(SM_CXDLGFRAME);
    else if (style & WS_BORDER) b = GetSystemMetrics(SM_CXBORDER);
  }
  // The sunken client edge lies inside the frame, so it is added for managed windows too.
  if (ex & WS_EX_CLIENTEDGE) b += GetSystemMetrics(SM_CXEDGE);
  return b;
}

// A scroll bar laid out along its length: arrows at both ends, the track between, the thumb in it.
struct BarLayout {
  RECT r{};  // in window coordinates
  bool vert = false;
  int len = 0, thick = 0, arrow = 0;
  int thumbAt = 0, thumb = 0;  // thumb start (from the bar's start) and length; 0: no thumb
  int64_t span = 0;            // positions the thumb travels (a range may span all of int)
  int movable = 0;             // pixels it travels
  bool enabled = true;
};

// The names give the direction towards min (up) or max (down); on a horizontal bar they mean left
// and right.
enum class Part { none, lineUp, pageUp, thumb, pageDown, lineDown };

// The highest position the thumb can reach, where the last page ends at max. With a range of 0 to
// 99 and a page of 10 it is 90; with a page of 0 or 1 it is max itself.
int maxPos(const ScrollBarState& b) { return b.max - std::max(b.page - 1, 0); }

// Works out the geometry from the window's current insets and bar state: the bar lies directly
// outside the client area, on its right or bottom edge. Callers hold state().mu, since the window
// is read throughout.
BarLayout layoutOf(const Window& w, int bar) {
  BarLayout l;
  l.vert = bar == SB_VERT;
  POINT off = clientOffset(w);
  RECT c = clientRectOf(w);
  int s = barSize();
  l.r = l.vert ? RECT{off.x + c.right, off.y, off.x + c.right + s, off.y + c.bottom}
               : RECT{off.x, off.y + c.bottom, off.x + c.right, off.y + c.bottom + s};
  l.len = l.vert ? l.r.bottom - l.r.top : l.r.right - l.r.left;
  l.thick = s;
  // On a bar shorter than two full arrows, each gets half the length, so they never overlap.
  l.arrow = std::min(s, l.len / 2);
  const ScrollBarState& b = w.bars[bar];
  l.enabled = !(w.style & WS_DISABLED) && (b.arrows & ESB_DISABLE_BOTH) != ESB_DISABLE_BOTH;
  int track = l.len - 2 * l.arrow;
  // Counted in 64 bits, because a range over all of int has more positions than an int can hold.
  int64_t range = int64_t(b.max) - b.min + 1;
  l.span = int64_t(maxPos(b)) - b.min;
  // Leaving here keeps thumb at 0: the bar is disabled, has nothing to scroll or is too short for
  // a thumb of 8 pixels. It also keeps the division by span below away from zero.
  if (!l.enabled || l.span <= 0 || range <= 0 || track < 8) return l;
  // The thumb takes the share of the track that a page takes of the range: a track of 100 pixels,
  // range 0 to 99 and page 10 give 10 pixels. Without a page it is as long as the bar is thick, if
  // the track allows.
  l.thumb = b.page > 0 ? std::clamp(int(track * int64_t(b.page) / range), 8, track) : std::min(s, track);
  l.movable = track - l.thumb;
  // During a drag the thumb follows the dragged position, since the window may leave pos unchanged
  // until the button comes up.
  int at = b.tracking ? b.track : b.pos;
  // Scales the position to pixels. With an arrow of 16, movable 90, min 0 and span 90, position 45
  // puts the thumb at 16 + 90 * 45 / 90 = 61.
  l.thumbAt = l.arrow + int(l.movable * (int64_t(std::clamp(at, b.min, maxPos(b))) - b.min) / l.span);
  return l;
}

// Maps a distance along the bar to its part; each part includes its first pixel and excludes its
// end. With no thumb, the track is split at the middle so that paging still works on a very short
// bar.
Part partAt(const BarLayout& l, int along) {
  if (along < 0 || along >= l.len) return Part::none;
  if (along < l.arrow) return Part::lineUp;
  if (along >= l.len - l.arrow) return Part::lineDown;
  if (l.thumb == 0) return along < l.len / 2 ? Part::pageUp : Part::pageDown;
  if (along < l.thumbAt) return Part::pageUp;
  if (along >= l.thumbAt + l.thumb) return Part::pageDown;
  return Part::thumb;
}

// The window's top-left corner in screen coordinates.
POINT windowScreenOrigin(const Window& w) {
  POINT o = clientOrigin(w), off = clientOffset(w);
  return {o.x - off.x, o.y - off.y};
}

// Draws one raised button with a triangle on it; `first` is the arrow at the bar's top or left
// end. The triangle is 4s wide at the base and 2s high, so a 16 by 16 button gives s = 3 and a
// triangle of 12 by 6.
void drawArrow(HDC dc, RECT a, bool vert, bool first, bool enabled) {
  FillRect(dc, &a, GetSysColorBrush(COLOR_BTNFACE));
  RECT e = a;
  DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
  int cx = (a.left + a.right) / 2, cy = (a.top + a.bottom) / 2;
  int s = std::max(2, std::min(a.right - a.left, a.bottom - a.top) / 5);
  POINT p[3];
  if (vert && first) p[0] = {cx - s * 2, cy + s}, p[1] = {cx + s * 2, cy + s}, p[2] = {cx, cy - s};
  else if (vert) p[0] = {cx - s * 2, cy - s}, p[1] = {cx + s * 2, cy - s}, p[2] = {cx, cy + s};
  else if (first) p[0] = {cx + s, cy - s * 2}, p[1] = {cx + s, cy + s * 2}, p[2] = {cx - s, cy};
  else p[0] = {cx - s, cy - s * 2}, p[1] = {cx - s, cy + s * 2}, p[2] = {cx + s, cy};
  HBRUSH ob = SelectObject(dc, GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  // Without a pen Polygon fills the triangle but draws no outline, which would otherwise enlarge
  // it in the pen's colour.
  HPEN op = SelectObject(dc, HPEN(uint32_t(GetStockObject(NULL_PEN))));
  Polygon(dc, p, 3);
  SelectObject(dc, op);
  SelectObject(dc, ob);
}

// Paints back to front: the trough, the two arrows, then the thumb. An arrow is greyed when the
// bar is disabled, when there is nothing to scroll or when its own bit in `arrows` is set.
void drawBar(HDC dc, const BarLayout& l, UINT arrows) {
  if (l.len <= 0) return;
  FillRect(dc, &l.r, GetSysColorBrush(COLOR_SCROLLBAR));
  RECT a1 = l.vert ? RECT{l.r.left, l.r.top, l.r.right, l.r.top + l.arrow}
                   : RECT{l.r.left, l.r.top, l.r.left + l.arrow, l.r.bottom};
  RECT a2 = l.vert ? RECT{l.r.left, l.r.bottom - l.arrow, l.r.right, l.r.bottom}
                   : RECT{l.r.right - l.arrow, l.r.top, l.r.right, l.r.bottom};
  drawArrow(dc, a1, l.vert, true, l.enabled && l.span > 0 && !(arrows & ESB_DISABLE_LTUP));
  drawArrow(dc, a2, l.vert, false, l.enabled && l.span > 0 && !(arrows & ESB_DISABLE_RTDN));
  if (l.thumb > 0) {
    RECT t = l.vert ? RECT{l.r.left, l.r.top + l.thumbAt, l.r.right, l.r.top + l.thumbAt + l.thumb}
                    : RECT{l.r.left + l.thumbAt, l.r.top, l.r.left + l.thumbAt + l.thumb, l.r.bottom};
    FillRect(dc, &t, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &t, EDGE_RAISED, BF_RECT);
  }
}

// Draws the window's scroll bars (and the corner between them) now, if it shows.
void paintBars(HWND h) {
  BarLayout bars[2];
  bool has[2]{};
  UINT arrows[2]{};
  RECT corner{};
  {
    // Layouts and flags are copied under the lock, and the drawing below works from the copies
    // after it is released.
    std::lock_guard lk(state().mu);
    auto w = win(h);
    if (!w || !visibleChain(*w)) return;
    for (int b : {SB_HORZ, SB_VERT})
      if ((has[b] = w->style & barStyle(b))) bars[b] = layoutOf(*w, b), arrows[b] = w->bars[b].arrows;
    // The corner spans from the horizontal bar's right end to the vertical bar's right edge, and
    // from the vertical bar's bottom end to the horizontal bar's bottom edge.
    if (has[0] && has[1]) corner = {bars[0].r.right, bars[1].r.bottom, bars[1].r.right, bars[0].r.bottom};
  }
  if (!has[0] && !has[1]) return;
  HDC dc = GetWindowDC(h);
  for (int b : {SB_HORZ, SB_VERT})
    if (has[b]) drawBar(dc, bars[b], arrows[b]);
  if (!IsRectEmpty(&corner)) FillRect(dc, &corner, GetSysColorBrush(COLOR_BTNFACE));
  ReleaseDC(h, dc);
}

// MAKEWPARAM keeps only the low 16 bits of pos, so 70000 arrives as 4464; a window with a longer
// range reads the full value through SIF_TRACKPOS. The zero lParam marks the window's own bar as
// the source, not a control.
void sendScroll(HWND h, int bar, int code, int pos) {
  SendMessageW(h, bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, pos), 0);
}

// Where the pointer is along the bar and which part it is on, from a screen point.
bool pointOnBar(HWND h, int bar, POINT screen, BarLayout& l, int& along, ScrollBarState& st) {
  // Layout and state are read afresh on each call, because handlers run during tracking can change
  // the range, the size or the bar itself. False means the window or the bar is gone. `along` may
  // lie outside 0 to len, and the distance across the bar is not checked.
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w || !(w->style & barStyle(bar))) return false;
  l = layoutOf(*w, bar);
  st = w->bars[bar];
  POINT o = windowScreenOrigin(*w);
  along = l.vert ? screen.y - o.y - l.r.top : screen.x - o.x - l.r.left;
  return true;
}

// Runs until the button comes up, the capture goes elsewhere or WM_QUIT arrives: the messages of
// this thread are served meanwhile, the mouse ones of the tracked window come to `onMouse`
// (message, screen point); `onTick` runs every `period` ms after `firstDelay`, when given.
template <class Mouse, class Tick>
void trackLoop(HWND h, Mouse onMouse, Tick onTick, DWORD firstDelay, DWORD period) {
  auto next = Clock::now() + std::chrono::milliseconds(firstDelay);
  for (;;) {
    MSG m;
    // The queue is emptied before the capture and the timer are looked at, so a release already
    // waiting ends the loop before another tick.
    while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        // The quit message was taken off the queue here, so it is posted again for the outer
        // message loop to end on.
        PostQuitMessage(int(m.wParam));
        return;
      }
      // Pointer input is the tracker's whatever window it was routed to before the capture.
      bool client = m.message >= WM_MOUSEMOVE && m.message <= WM_MBUTTONDBLCLK;
      bool frame = m.message >= WM_NCMOUSEMOVE && m.message <= WM_NCMBUTTONDBLCLK;
      if (client || frame) {
        if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) {
          // Both kinds of release reach the callback as WM_LBUTTONUP, and m.pt is in screen
          // coordinates for client and frame messages alike.
          onMouse(UINT(WM_LBUTTONUP), m.pt);
          return;
        }
        if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) onMouse(UINT(WM_MOUSEMOVE), m.pt);
        // Other button messages are dropped, so a right click during a drag reaches no window.
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    // A handler dispatched above may have destroyed the window or moved the capture, so this is
    // checked after each round of messages.
    if (GetCapture() != h || !IsWindow(h)) return;
    auto now = Clock::now();
    if (period && now >= next) {
      onTick();
      // Counted from now and not from the time that was due, so a slow handler does not cause a
      // burst of late ticks.
      next = now + std::chrono::milliseconds(period);
      continue;
    }
    // The cast cuts off fractions of a millisecond; adding 1 keeps the last part of the wait from
    // becoming 0 and the loop from spinning. Without a period only an event ends the wait.
    auto ms = period ? DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1) : INFINITE;
    modalWait(ms);  // shared-variable events go on being served while the bar is held
  }
}

// Publishes the dragged position in the window's state, where layoutOf places the thumb by it and
// ncGetScrollInfo reports it as nTrackPos.
void setTracking(HWND h, int bar, bool on, int track) {
  std::lock_guard lk(state().mu);
  if (auto w = win(h)) {
    w->bars[bar].tracking = on;
    w->bars[bar].track = track;
  }
}

// A press on a scroll bar, as the platform's default procedure tracks it.
void trackBar(HWND h, int bar, POINT screen) {
  BarLayout l;
  ScrollBarState st;
  int along;
  if (!pointOnBar(h, bar, screen, l, along, st) || !l.enabled || l.span <= 0) return;
  Part part = partAt(l, along);
  if (part == Part::none) return;
  if ((part == Part::lineUp && (st.arrows & ESB_DISABLE_LTUP)) ||
      (part == Part::lineDown && (st.arrows & ESB_DISABLE_RTDN)))
    return;
  // Has to come before trackLoop, which returns as soon as h no longer holds the capture.
  SetCapture(h);
  if (part == Part::thumb) {
    // `grab` is how far into the thumb the press landed. Keeping that distance stops the thumb
    // from jumping to put its start under the pointer.
    int grab = along - l.thumbAt, track = st.pos;
    setTracking(h, bar, true, track);
    paintBars(h);
    trackLoop(
        h,
        [&](UINT m, POINT pt) {
          BarLayout now;
          ScrollBarState cur;
          int a;
          if (!pointOnBar(h, bar, pt, now, a, cur)) return;
          if (now.movable > 0) {
            // The pixel the thumb would start at, counted from the track's start; a pointer beyond
            // either end holds the thumb at that end.
            int start = std::clamp(a - grab - now.arrow, 0, now.movable);
            // The reverse of the scaling in layoutOf. Adding half of movable rounds to the nearest
            // position: start 37, span 10 and movable 100 give (370 + 50) / 100 = 4, where plain
            // division would give 3.
            int pos = int(cur.min + (start * now.span + now.movable / 2) / now.movable);
            // On a short range many pixels share one position, and the window hears only of real
            // changes.
            if (pos != track) {
              track = pos;
              setTracking(h, bar, true, track);
              paintBars(h);
              sendScroll(h, bar, SB_THUMBTRACK, track);
            }
          }
          // Sent only for a real release, after the move above has brought `track` up to date. If
          // the capture is lost, the drag ends without it.
          if (m == WM_LBUTTONUP) sendScroll(h, bar, SB_THUMBPOSITION, track);
        },
        [] {}, 0, 0);
    // From here the thumb is placed by pos again, so it springs back at the last repaint unless
    // the window took over the new position.
    setTracking(h, bar, false, track);
  } else {
    int code = part == Part::lineUp     ? SB_LINEUP
               : part == Part::lineDown ? SB_LINEDOWN
               : part == Part::pageUp   ? SB_PAGEUP
                                        : SB_PAGEDOWN;
    POINT last = screen;
    // Held down, the action repeats while the pointer stays on its part (for a page, until
    // the thumb reaches the pointer).
    auto repeat = [&] {
      BarLayout now;
      ScrollBarState cur;
      int a;
      // After enough pages the thumb lies under the pointer, the part no longer matches and the
      // repeats pause. They resume if the pointer moves back onto the pressed part.
      if (pointOnBar(h, bar, last, now, a, cur) && partAt(now, a) == part) sendScroll(h, bar, code, 0);
    };
    // The first step comes at once; the delay applies only to the repeats.
    sendScroll(h, bar, code, 0);
    int delay = 400, speed = 50;
    // The answer is a step number from 0, so the 1 given below makes the first repeat wait (1 + 1)
    // * 250 = 500 ms; later ones follow every 50 ms.
    SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
    trackLoop(
        h, [&](UINT, POINT pt) { last = pt; }, repeat, DWORD((delay + 1) * 250), DWORD(speed));
  }
  // The capture is released only if it is still this window's; another window may have taken it
  // during tracking.
  if (GetCapture() == h) ReleaseCapture();
  sendScroll(h, bar, SB_ENDSCROLL, 0);
  paintBars(h);
}

// The part of the window under a screen point, as DefWindowProc answers WM_NCHITTEST.
LRESULT hitTestFrame(HWND h, POINT screen) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w) return HTNOWHERE;
  POINT o = windowScreenOrigin(*w);
  // From here on the tests work in window coordinates, with the origin at the window's top-left
  // corner, menu bar included.
  POINT p{screen.x - o.x, screen.y - o.y};
  if (p.x < 0 || p.y < 0 || p.x >= w->rect.right - w->rect.left || p.y >= w->rect.bottom - w->rect.top)
    return HTNOWHERE;
  if (p.y < menuBarHeight(*w)) return HTMENU;
  POINT off = clientOffset(*w);
  RECT c = clientRectOf(*w);
  OffsetRect(&c, off.x, off.y);
  if (PtInRect(&c, p)) return HTCLIENT;
  for (int b : {SB_VERT, SB_HORZ})
    if (w->style & barStyle(b)) {
      RECT r = layoutOf(*w, b).r;
      if (PtInRect(&r, p)) return b == SB_VERT ? HTVSCROLL : HTHSCROLL;
    }
  // With both bars shown, the square between them belongs to neither, so a press there starts no
  // scrolling.
  if ((w->style & WS_VSCROLL) && (w->style & WS_HSCROLL) && p.x >= c.right && p.y >= c.bottom) return HTNOWHERE;
  return HTBORDER;
}

void paintBorders(HWND h) {
  DWORD style, ex;
  RECT r;
  {
    std::lock_guard lk(state().mu);
    auto w = win(h);
    if (!w) return;
    style = w->style;
    ex = w->exStyle;
    // The frame begins below the menu bar, which takes the top strip of the window.
    r = {0, menuBarHeight(*w), w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  }
  if (borderOf(style, ex) == 0) return;
  HDC dc = GetWindowDC(h);
  // Passing 0 for the extended style gives the style's own border without the client edge, which
  // is drawn separately below.
  if (borderOf(style, 0) > 0) {
    if (style & (WS_THICKFRAME | WS_DLGFRAME)) {
      DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
      InflateRect(&r, -2, -2);
      // The raised edge takes the outer 2 pixels; single-pixel rings fill what is left, so a
      // border of 4 gets 2 rings.
      for (int i = borderOf(style, 0) - 2; i > 0; --i) {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        InflateRect(&r, -1, -1);
      }
    } else {
      FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
      InflateRect(&r, -1, -1);
    }
  }
  // By now r has shrunk past the border, so the sunken edge lands directly around the client area
  // and the bars.
  if (ex & WS_EX_CLIENTEDGE) DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
  ReleaseDC(h, dc);
}

// Shows or hides a window's bar by its style bit; true when the client area changed.
bool setBarShown(HWND h, int bar, bool show) {
  {
    std::lock_guard lk(state().mu);
    auto w = win(h);
    if (!w || bool(w->style & barStyle(bar)) == show) return false;
    w->style = show ? (w->style | barStyle(bar)) : (w->style & ~barStyle(bar));
  }
  // Called after the lock is released, because it sends WM_NCCALCSIZE to the window's own
  // procedure.
  return recalcFrame(h);
}

void resized(HWND h) {
  RECT cr{};
  GetClientRect(h, &cr);
  SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cr.right, cr.bottom));
}

}  // namespace

// From the window's corner to its client area. nc.top does not include the menu bar, so its height
// is added here.
POINT clientOffset(const Window& w) { return {w.nc.left, menuBarHeight(w) + w.nc.top}; }

// Climbs the parent chain, adding each child's position and its parent's client offset. A child at
// (10, 20) in a top-level parent whose client area starts at (2, 22) yields (12, 42). A window
// that is not a child yields (0, 0).
POINT surfaceOrigin(const Window& w) {
  POINT o{0, 0};
  for (const Window* c = &w; c && (c->style & WS_CHILD);) {
    auto p = win(c->parent);
    if (!p || p->handle == uint32_t(state().desktop)) break;  // a child hosted elsewhere has its own surface
    POINT off = clientOffset(*p);
    o.x += c->rect.left + off.x;
    o.y += c->rect.top + off.y;
    c = p.get();
  }
  return o;
}

// The default insets, used when a window leaves WM_NCCALCSIZE to ncDefProc. A border of 2 with a
// vertical bar of 16 gives 2 on the left, top and bottom and 18 on the right. The menu bar is not
// counted.
RECT frameInsets(const Window& w) {
  int b = borderOf(w.style, w.exStyle);
  RECT in{b, b, b, b};
  if (w.style & WS_VSCROLL) in.right += barSize();
  if (w.style & WS_HSCROLL) in.bottom += barSize();
  return in;
}

// Asks the window for its client area through WM_NCCALCSIZE and stores the answer as insets. True
// means they changed and a repaint was requested; sending WM_SIZE is left to the caller. Must be
// called without the lock, since the window's procedure runs in the middle.
bool recalcFrame(HWND h) {
  NCCALCSIZE_PARAMS p{};
  WINDOWPOS pos{};
  {
    std::lock_guard lk(state().mu);
    auto w = win(h);
    if (!w || h == state().desktop) return false;
    RECT r = w->rect;
    r.top += menuBarHeight(*w);
    RECT old{r.left + w->nc.left, r.top + w->nc.top, r.right - w->nc.right, r.bottom - w->nc.bottom};
    // On entry rgrc[0] is the proposed window rectangle, less the menu bar, and rgrc[2] the old
    // client area. The procedure answers by rewriting rgrc[0].
    p.rgrc[0] = p.rgrc[1] = r;
    p.rgrc[2] = old;
    pos = {h,
           HWND{},
           int(w->rect.left),
           int(w->rect.top),
           int(w->rect.right - w->rect.left),
           int(w->rect.bottom - w->rect.top),
           UINT(SWP_NOZORDER) | UINT(SWP_FRAMECHANGED)};
    p.lppos = &pos;
  }
  // Copied before the send, because the procedure may overwrite any of the three rectangles.
  RECT r = p.rgrc[1];
  SendMessageW(h, WM_NCCALCSIZE, TRUE, LPARAM(&p));
  std::lock_guard lk(state().mu);
  // Looked up again, as the window may have been destroyed while handling the message.
  auto w = win(h);
  if (!w) return false;
  RECT c = p.rgrc[0];
  // Holds the answer inside the window and its edges in order, so no inset can be negative.
  c.left = std::clamp(c.left, r.left, r.right);
  c.right = std::clamp(c.right, c.left, r.right);
  c.top = std::clamp(c.top, r.top, r.bottom);
  c.bottom = std::clamp(c.bottom, c.top, r.bottom);
  RECT in{c.left - r.left, c.top - r.top, r.right - c.right, r.bottom - c.bottom};
  if (EqualRect(&in, &w->nc)) return false;
  w->nc = in;
  w->ncDirty = true;
  invalidate(h, nullptr, true);
  return true;
}

void paintFrame(HWND h) {
  paintBorders(h);
  paintBars(h);
}

// True means the message was handled and r holds its result; false leaves the message to the
// caller, with r untouched.
bool ncDefProc(HWND h, UINT m, WPARAM wp, LPARAM lp, LRESULT& r) {
  switch (m) {
    case WM_NCCALCSIZE: {
      auto* rc = reinterpret_cast<RECT*>(lp);  // rgrc[0] leads NCCALCSIZE_PARAMS too
      if (!rc) return (r = 0, true);
      std::lock_guard lk(state().mu);
      auto w = win(h);
      if (w) {
        RECT in = frameInsets(*w);
        rc->left += in.left;
        rc->top += in.top;
        // A window smaller than its insets gets an empty client area, not an inverted one: 10
        // pixels wide with insets of 2 and 18, left and right both become 2.
        rc->right = std::max(rc->left, rc->right - in.right);
        rc->bottom = std::max(rc->top, rc->bottom - in.bottom);
      }
      r = 0;
      return true;
    }
    case WM_NCHITTEST: r = hitTestFrame(h, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}); return true;
    case WM_NCPAINT: paintFrame(h); return (r = 0, true);
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      // The hit-test code in wp picks the bar. A double click counts as another press, so quick
      // clicks on an arrow each scroll.
      if (wp != HTVSCROLL && wp != HTHSCROLL) return false;
      // Returns only when tracking is over; messages for the whole thread are served inside it.
      trackBar(h, wp == HTVSCROLL ? SB_VERT : SB_HORZ, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      return (r = 0, true);
    case WM_SETCURSOR: {
      // A child's parent decides first; in the client area the class cursor, elsewhere the arrow.
      HWND p = GetParent(h);
      // A parent that answers nonzero has set the cursor itself, and the child then leaves it
      // alone.
      if (uint32_t(p) && (GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD) && SendMessageW(p, m, wp, lp))
        return (r = TRUE, true);
      HCURSOR c = nullptr;
      if (LOWORD(lp) == HTCLIENT) {
        std::lock_guard lk(state().mu);
        if (auto w = win(h); w && w->cls) c = w->cls->cursor;
        // A class without a cursor leaves the choice to the window, so the current cursor stays as
        // it is.
        if (!c) return (r = FALSE, true);
      }
      SetCursor(c ? c : LoadCursorW(nullptr, IDC_ARROW));
      r = TRUE;
      return true;
    }
    case WM_SETREDRAW: {
      bool on = wp != 0;
      {
        std::lock_guard lk(state().mu);
        auto w = win(h);
        if (!w) return (r = 0, true);
        // Only the flag is kept: turning redraw on again paints nothing by itself.
        w->noRedraw = !on;
      }
      r = 0;
      return true;
    }
  }
  return false;
}

// Applies the fields named in fMask, then brings page and position into the range, shows or hides
// the bar as needed, and returns the position that resulted. If showing or hiding changes the
// client area, the window receives WM_SIZE before this returns.
int ncSetScrollInfo(HWND h, int bar, const SCROLLINFO* si, BOOL redraw) {
  if ((bar != SB_HORZ && bar != SB_VERT) || !si) return 0;
  int result;
  int show = -1;  // the bar to show (1) or hide (0) because its range changed
  bool visible, changed;
  {
    std::lock_guard lk(state().mu);
    auto w = win(h);
    if (!w) return 0;
    ScrollBarState& b = w->bars[bar];
    const ScrollBarState was = b;
    if (si->fMask & SIF_RANGE) {
      // A max below min is raised to min, leaving a range of one position.
      b.min = si->nMin, b.max = std::max(si->nMin, si->nMax);
      b.page = int(std::min<int64_t>(b.page, int64_t(b.max) - b.min + 1));
    }
    // nPage is unsigned and the range may exceed int, so the smallest is picked in 64 bits before
    // the value is narrowed.
    if (si->fMask & SIF_PAGE) b.page = int(std::min<int64_t>({si->nPage, int64_t(b.max) - b.min + 1, INT32_MAX}));
    if (si->fMask & SIF_POS) b.pos = si->nPos;
    // Runs after range and page are settled, whatever the mask: with 0 to 99 and page 10, a
    // position of 95 becomes 90. The inner max keeps the bounds in the order std::clamp requires.
    b.pos = std::clamp(b.pos, b.min, std::max(b.min, maxPos(b)));
    if (si->fMask & (SIF_RANGE | SIF_PAGE)) {
      // A bar is needed only if there is more than one page: 0 to 9 with a page of 10 has a
      // highest position of 0 and needs none.
      bool needed = maxPos(b) > b.min;
      if (si->fMask & SIF_DISABLENOSCROLL) {
        // With this flag an unneeded bar stays in place and is disabled, so the client area does
        // not change size.
        b.arrows = needed ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH;
        if (needed && !(w->style & barStyle(bar))) show = 1;
      } else if (needed != bool(w->style & barStyle(bar))) {
        show = needed;
      }
    }
    visible = (w->style & barStyle(bar)) && visibleChain(*w) && !w->noRedraw;
    changed = b.min != was.min || b.max != was.max || b.page != was.page || b.pos != was.pos || b.arrows != was.arrows;
    result = b.pos;
  }
  // A bar that shows what it showed is not drawn again: a control that sets its bars after each
  // item it takes would draw them as often.
  if (show >= 0 && setBarShown(h, bar, show == 1)) resized(h);
  else if (redraw && visible && changed) paintBars(h);
  // The value was taken under the lock, so whatever the window does in response to WM_SIZE does
  // not alter it.
  return result;
}

BOOL ncGetScrollInfo(HWND h, int bar, SCROLLINFO* si) {
  if ((bar != SB_HORZ && bar != SB_VERT) || !si) return FALSE;
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w) return FALSE;
  const ScrollBarState& b = w->bars[bar];
  if (si->fMask & SIF_RANGE) si->nMin = b.min, si->nMax = b.max;
  if (si->fMask & SIF_PAGE) si->nPage = UINT(b.page);
  if (si->fMask & SIF_POS) si->nPos = b.pos;
  // Gives the whole dragged position, free of the 16-bit limit of the scroll message; outside a
  // drag it equals pos.
  if (si->fMask & SIF_TRACKPOS) si->nTrackPos = b.tracking ? b.track : b.pos;
  return TRUE;
}

}  // namespace kalo::wl

using namespace kalo::wl;

BOOL ShowScrollBar(HWND h, int bar, BOOL show) {
  // For SB_CTL, h is the scroll bar control itself.
  if (bar == SB_CTL) {
    ShowWindow(h, show ? SW_SHOW : SW_HIDE);
    return TRUE;
  }
  if (!IsWindow(h) || bar < SB_HORZ || bar > SB_BOTH) return FALSE;
  bool changed = false;
  // setBarShown stands left of the || so that it runs for both bars; the other way round, a change
  // to the first would skip the second. Both changes share one WM_SIZE.
  for (int b : {SB_HORZ, SB_VERT})
    if (bar == SB_BOTH || bar == b) changed = setBarShown(h, b, show != 0) || changed;
  if (changed) resized(h);
  return TRUE;
}

BOOL EnableScrollBar(HWND h, UINT bar, UINT arrows) {
  if (bar == UINT(SB_CTL)) return BOOL(SendMessageW(h, SBM_ENABLE_ARROWS, arrows, 0));
  if (bar > UINT(SB_BOTH)) return FALSE;
  bool changed = false;
  {
    std::lock_guard lk(state().mu);
    auto w = win(h);
    if (!w) return FALSE;
    for (int b : {SB_HORZ, SB_VERT})
      if (bar == UINT(SB_BOTH) || bar == UINT(b)) {
        // Only the two disable bits are compared and stored. The result tells whether a bar
        // changed, so a repeated call returns FALSE and paints nothing.
        changed = changed || w->bars[b].arrows != (arrows & ESB_DISABLE_BOTH);
        w->bars[b].arrows = arrows & ESB_DISABLE_BOTH;
      }
  }
  if (changed) paintBars(h);
  return changed;
}

BOOL GetScrollRange(HWND h, int bar, int* lo, int* hi) {
  SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
  // On failure both limits are reported as 0, and the call still returns TRUE.
  if (!GetScrollInfo(h, bar, &si)) si.nMin = si.nMax = 0;
  if (lo) *lo = si.nMin;
  if (hi) *hi = si.nMax;
  return TRUE;
}

// Grows a client rectangle by the border and the menu bar. A managed window without a client edge
// has a border of 0, so only a menu moves its top. Scroll bars are not included; the caller adds
// their size.
BOOL AdjustWindowRectEx(RECT* r, DWORD style, BOOL menu, DWORD ex) {
  if (!r) return FALSE;
  int b = borderOf(style, ex);
  InflateRect(r, b, b);
  if (menu && !(style & WS_CHILD)) r->top -= kMenuBarHeight;
  return TRUE;
}

BOOL AdjustWindowRect(RECT* r, DWORD style, BOOL menu) { return AdjustWindowRectEx(r, style, menu, 0); }

// ---- Deferred moves ----------------------------------------------------------------------------
struct WLDeferList {
  std::vector<WINDOWPOS> moves;
};

// `count` only reserves room; the list grows if more moves are added.
HDWP BeginDeferWindowPos(int count) {
  if (count < 0) return nullptr;
  auto* d = new WLDeferList;
  d->moves.reserve(size_t(count));
  return d;
}

// The caller goes on with the returned handle: after a null return the list has already been freed
// and must not be used or ended.
HDWP DeferWindowPos(HDWP d, HWND w, HWND after, int x, int y, int cx, int cy, UINT flags) {
  if (!d) return nullptr;
  if (!IsWindow(w)) {  // as the platform does, a bad window ends the whole list
    delete d;
    return nullptr;
  }
  for (auto& m : d->moves)
    if (m.hwnd == w) {  // a later move of the same window replaces what it names
      // Clearing the "no" bit merges the two requests: a move without sizing followed by a sizing
      // without moving ends as one call that does both.
      if (!(flags & SWP_NOMOVE)) m.x = x, m.y = y, m.flags &= ~UINT(SWP_NOMOVE);
      if (!(flags & SWP_NOSIZE)) m.cx = cx, m.cy = cy, m.flags &= ~UINT(SWP_NOSIZE);
      if (!(flags & SWP_NOZORDER)) m.hwndInsertAfter = after, m.flags &= ~UINT(SWP_NOZORDER);
      // The remaining flags add up over the calls. The three "no" bits are left out so that a
      // later call cannot cancel what an earlier one asked for.
      m.flags |= flags & ~UINT(SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
      return d;
    }
  d->moves.push_back(WINDOWPOS{w, after, x, y, cx, cy, flags});
  return d;
}

BOOL EndDeferWindowPos(HDWP d) {
  if (!d) return FALSE;
  // Takes ownership, so the list is freed on return and the handle is dead even if a move fails.
  std::unique_ptr<WLDeferList> own(d);
  BOOL ok = TRUE;
  for (auto& m : d->moves)
    if (!SetWindowPos(m.hwnd, m.hwndInsertAfter, m.x, m.y, m.cx, m.cy, m.flags)) ok = FALSE;
  return ok;
}

// ---- System parameters -------------------------------------------------------------------------
BOOL SystemParametersInfoW(UINT action, UINT, void* pv, UINT) {
  if (!pv) return FALSE;
  switch (action) {
    case SPI_GETWORKAREA: *static_cast<RECT*>(pv) = kalo::wl::workArea(); return TRUE;
    case SPI_GETKEYBOARDDELAY: *static_cast<int*>(pv) = 1; return TRUE;   // 0-3: 250 ms steps after 250
    case SPI_GETKEYBOARDSPEED: *static_cast<int*>(pv) = 31; return TRUE;  // 0-31: about 30 a second
    case SPI_GETWHEELSCROLLLINES: *static_cast<UINT*>(pv) = 3; return TRUE;
    case SPI_GETCARETWIDTH: *static_cast<DWORD*>(pv) = 1; return TRUE;
    case SPI_GETNONCLIENTMETRICS: {
      auto* m = static_cast<NONCLIENTMETRICSW*>(pv);
      // The caller fills in cbSize first; a size other than this structure's is refused before
      // anything is written.
      if (m->cbSize != sizeof *m) return FALSE;
      LOGFONTW lf{};
      GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
      *m = NONCLIENTMETRICSW{};
      // The reset above cleared the size too, so it is set again.
      m->cbSize = sizeof *m;
      m->iBorderWidth = GetSystemMetrics(SM_CXFRAME);
      m->iScrollWidth = GetSystemMetrics(SM_CXVSCROLL);
      m->iScrollHeight = GetSystemMetrics(SM_CYHSCROLL);
      m->iCaptionWidth = m->iCaptionHeight = GetSystemMetrics(SM_CYCAPTION);
      m->iSmCaptionWidth = m->iSmCaptionHeight = GetSystemMetrics(SM_CYCAPTION) - 4;
      m->iMenuWidth = m->iMenuHeight = GetSystemMetrics(SM_CYMENU);
      m->lfCaptionFont = m->lfSmCaptionFont = m->lfMenuFont = m->lfStatusFont = m->lfMessageFont = lf;
      // Comes after the shared font is copied to every field, so only the main caption font
      // becomes bold.
      m->lfCaptionFont.lfWeight = FW_BOLD;
      return TRUE;
    }
  }
  return FALSE;
}
