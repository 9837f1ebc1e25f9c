// The caret and the mouse cursor. The caret belongs to a thread, as in Win32: drawn inverted in
// its window's client area while shown (hide count 0) and blinking on a thread timer; while it
// is drawn `on` is true, so every erase is one more inversion of the same rectangle. Cursors are
// the system shapes named by their IDC_ number, or cursors read from files; on X11 the top-level
// window under the pointer shows the matching X font cursor or the file's pixels.
#include <X11/cursorfont.h>

#include <algorithm>
#include <atomic>

#include "kalo/wl_resource.h"
#include "wl_gdi.h"

namespace kalo::wl {
namespace {

struct Caret {
  HWND w{};
  POINT pos{};
  int cx = 0, cy = 0;
  int hidden = 1;  // a new caret is hidden until ShowCaret
  bool on = false;
  UINT_PTR timer = 0;
};
thread_local Caret caret;

std::atomic<UINT> blinkMs{530};
std::atomic<HCURSOR> currentCursor{nullptr};
POINT cursorPos{0, 0};  // guarded by the state lock

void invertCaret() {
  HDC dc = GetDC(caret.w);
  if (!uint32_t(dc)) return;
  IntersectClipRect(dc, caret.pos.x, caret.pos.y, caret.pos.x + caret.cx, caret.pos.y + caret.cy);
  RECT r{caret.pos.x, caret.pos.y, caret.pos.x + caret.cx, caret.pos.y + caret.cy};
  InvertRect(dc, &r);
  ReleaseDC(caret.w, dc);
  caret.on = !caret.on;
}

void erase() {
  if (caret.on) invertCaret();
}

void blink(HWND, UINT, UINT_PTR, DWORD) {
  if (!uint32_t(caret.w) || caret.hidden > 0) return;
  if (!IsWindow(caret.w)) {
    DestroyCaret();
    return;
  }
  invertCaret();
}

// Shows the caret at once, and starts the blink over from there.
void draw() {
  if (!uint32_t(caret.w) || caret.hidden > 0) return;
  if (!caret.on) invertCaret();
  UINT ms = blinkMs;
  if (caret.timer) KillTimer(HWND{}, caret.timer);
  caret.timer = ms == INFINITE ? 0 : SetTimer(HWND{}, 0, ms, blink);
}

// The X font cursor of a system cursor id; XC_left_ptr for anything else.
unsigned shapeOf(HCURSOR c) {
  switch (reinterpret_cast<uintptr_t>(c)) {
    case 32513: return XC_xterm;
    case 32514: return XC_watch;
    case 32515: return XC_crosshair;
    case 32516: return XC_center_ptr;
    case 32642: return XC_bottom_right_corner;
    case 32643: return XC_bottom_left_corner;
    case 32644: return XC_sb_h_double_arrow;
    case 32645: return XC_sb_v_double_arrow;
    case 32646: return XC_fleur;
    case 32648: return XC_X_cursor;
    case 32649: return XC_hand2;
    case 32650: return XC_watch;
    case 32651: return XC_question_arrow;
  }
  return XC_left_ptr;
}

}  // namespace

void caretPaintBegin(HWND h) {
  if (caret.w == h) erase();  // painting draws over it: take it off first
}

void caretPaintEnd(HWND h) {
  if (caret.w == h && caret.hidden == 0 && !caret.on) invertCaret();
}

void caretWindowGone(HWND h) {
  if (caret.w == h) {
    if (caret.timer) KillTimer(HWND{}, caret.timer);
    caret = Caret{};
  }
}

void noteCursorPos(int x, int y) {
  cursorPos = {x, y};  // routeMouse holds the state lock
}

}  // namespace kalo::wl

using namespace kalo::wl;

// ---- Caret ----------------------------------------------------------------------------------------
BOOL CreateCaret(HWND w, HBITMAP shape, int cx, int cy) {
  {
    std::lock_guard lk(state().mu);
    auto p = win(w);
    if (!p || p->queue != &myQueue()) return FALSE;
  }
  if (uint32_t(caret.w)) DestroyCaret();
  // A bitmap gives its own size; 0 and the grey caret (1) take the given one.
  if (uint32_t(shape) > 1) {
    SIZE sz{};
    {
      std::lock_guard lk(state().mu);
      if (auto b = find<Bitmap>(uint32_t(shape), Kind::bitmap)) sz = {b->cx, b->cy};
    }
    if (sz.cx > 0) cx = sz.cx, cy = sz.cy;
  }
  caret = Caret{
      w, {0, 0}, cx > 0 ? cx : GetSystemMetrics(SM_CXBORDER), cy > 0 ? cy : GetSystemMetrics(SM_CYBORDER), 1, false, 0};
  return TRUE;
}

BOOL DestroyCaret() {
  if (!uint32_t(caret.w)) return FALSE;
  if (IsWindow(caret.w)) erase();
  if (caret.timer) KillTimer(HWND{}, caret.timer);
  caret = Caret{};
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  if (!uint32_t(caret.w)) return FALSE;
  if (caret.pos.x == x && caret.pos.y == y) return TRUE;
  erase();
  caret.pos = {x, y};
  draw();
  return TRUE;
}

BOOL GetCaretPos(POINT* p) {
  if (!p || !uint32_t(caret.w)) return FALSE;
  *p = caret.pos;
  return TRUE;
}

BOOL ShowCaret(HWND w) {
  if (!uint32_t(caret.w) || (uint32_t(w) && w != caret.w) || caret.hidden == 0) return FALSE;
  if (--caret.hidden == 0) draw();
  return TRUE;
}

BOOL HideCaret(HWND w) {
  if (!uint32_t(caret.w) || (uint32_t(w) && w != caret.w)) return FALSE;
  if (caret.hidden++ == 0) erase();
  return TRUE;
}

UINT GetCaretBlinkTime() { return blinkMs; }

BOOL SetCaretBlinkTime(UINT ms) {
  if (ms == 0) return FALSE;
  blinkMs = ms == INFINITE ? INFINITE : std::max<UINT>(ms, 10);
  if (uint32_t(caret.w) && caret.hidden == 0) draw();
  return TRUE;
}

// ---- Cursor ---------------------------------------------------------------------------------------
HCURSOR LoadCursorW(HINSTANCE inst, LPCWSTR name) {
  auto id = reinterpret_cast<uintptr_t>(name);
  if (inst && id < 0x10000) {
    // A compiled cursor names one of the system's shapes.
    size_t n = 0;
    const unsigned char* p = kalo::wl::resourceBytes(inst, RT_CURSOR, id, &n);
    if (!p || n < 2) return nullptr;
    id = uintptr_t(p[0] | (p[1] << 8));
  } else if (inst || id >= 0x10000) {
    return nullptr;
  }
  static const uintptr_t shapes[] = {32512, 32513, 32514, 32515, 32516, 32642, 32643,
                                     32644, 32645, 32646, 32648, 32649, 32650, 32651};
  for (uintptr_t s : shapes)
    if (s == id) return reinterpret_cast<HCURSOR>(id);
  return nullptr;
}

HCURSOR LoadCursorA(HINSTANCE inst, LPCSTR name) { return LoadCursorW(inst, reinterpret_cast<LPCWSTR>(name)); }

HCURSOR SetCursor(HCURSOR c) {
  HCURSOR old = currentCursor.exchange(c);
  std::lock_guard lk(state().mu);
  if (state().backend != Backend::x11) return old;
  auto top = win(topLevelOf(hitTest(cursorPos)));
  if (!top || !top->native) return old;
  // A cursor read from a file is an object; the system's shapes are numbers below any object.
  if (auto v = reinterpret_cast<uintptr_t>(c); v >= kFirstObjectHandle && v <= 0xFFFFFFFFu)
    if (auto ic = find<Icon>(uint32_t(v), Kind::icon); ic && !ic->isIcon) {
      backendSetImageCursor(*top, uint32_t(v), *ic);
      return old;
    }
  backendSetCursor(*top, c ? shapeOf(c) : ~0u);
  return old;
}

HCURSOR GetCursor() { return currentCursor; }

BOOL GetCursorPos(POINT* p) {
  if (!p) return FALSE;
  std::lock_guard lk(state().mu);
  *p = cursorPos;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  std::lock_guard lk(state().mu);
  if (RECT c; clipRect(c))
    x = std::clamp(x, int(c.left), int(c.right) - 1), y = std::clamp(y, int(c.top), int(c.bottom) - 1);
  cursorPos = {x, y};
  return TRUE;
}
