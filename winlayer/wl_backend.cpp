// The layer's two backends. Headless: top-level windows exist only as their backing surfaces and
// input arrives by injection. X11 (Xlib, keys through xkbcommon): each top-level window is an X
// window showing its backing surface; X events become the platform's input messages. Every X
// call runs under the layer's mutex, so one connection serves all threads.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <xkbcommon/xkbcommon.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "wl_gdi.h"

namespace kalo::wl {

namespace {

struct X11 {
  Display* dpy = nullptr;
  Atom wmDelete = 0, wmProtocols = 0, netWmName = 0, utf8String = 0;
  std::map<unsigned long, HWND> byId;
  bool tried = false;
  std::map<unsigned, Cursor> cursors;          // font cursors made so far, by shape
  std::map<unsigned long, unsigned> shownShape;  // what each window shows now
};
X11& x11() {
  static X11* x = new X11;
  return *x;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// A lost connection is only marked where Xlib reports it: that runs inside an X call, under the
// layer's lock, so the process is ended later by lostConnection(), once the lock is free.
std::atomic<bool> xDead{false};
int noteIoError(Display*) {
  xDead = true;
  return 0;
}
void noteIoExit(Display*, void*) { xDead = true; }

bool live() { return x11().dpy && !xDead; }

// Ends the process with status 1: exit() runs the clean-up of this thread and the process; a
// watchdog ends it outright should that clean-up wait on a lock another thread holds. The
// clean-up itself (windows told of their end) may come back here: it carries on without X.
void lostConnection() {
  static std::atomic<bool> ending{false};
  static thread_local bool ender = false;
  if (ender) return;
  if (!ending.exchange(true)) {
    ender = true;
    std::fputs("kalo: the connection to the X server was lost\n", stderr);
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      _exit(1);
    }).detach();
    std::exit(1);
  }
  for (;;) pause();  // another thread is already ending the process
}

// Decides the backend on first use (caller holds the lock).
bool useX11() {
  State& s = state();
  X11& x = x11();
  if (s.backend == Backend::headless) return false;
  if (!x.tried) {
    x.tried = true;
    const char* d = std::getenv("DISPLAY");
    if (s.backend == Backend::x11 || (d && *d)) {
      XInitThreads();
      x.dpy = XOpenDisplay(nullptr);
    }
    if (!x.dpy) {
      s.backend = Backend::headless;
      return false;
    }
    XSetErrorHandler(ignoreErrors);
    XSetIOErrorHandler(noteIoError);
    XSetIOErrorExitHandler(x.dpy, noteIoExit, nullptr);
    x.wmDelete = XInternAtom(x.dpy, "WM_DELETE_WINDOW", False);
    x.wmProtocols = XInternAtom(x.dpy, "WM_PROTOCOLS", False);
    x.netWmName = XInternAtom(x.dpy, "_NET_WM_NAME", False);
    x.utf8String = XInternAtom(x.dpy, "UTF8_STRING", False);
    s.backend = Backend::x11;
    auto d2 = win(s.desktop);
    s.screenW = DisplayWidth(x.dpy, DefaultScreen(x.dpy));
    s.screenH = DisplayHeight(x.dpy, DefaultScreen(x.dpy));
    if (d2) d2->rect = {0, 0, s.screenW, s.screenH};
  }
  return x.dpy != nullptr;
}

UINT vkFromKeysym(KeySym k) {
  if (k >= XK_a && k <= XK_z) return UINT('A' + (k - XK_a));
  if (k >= XK_A && k <= XK_Z) return UINT(k);
  if (k >= XK_0 && k <= XK_9) return UINT(k);
  if (k >= XK_F1 && k <= XK_F24) return UINT(VK_F1 + (k - XK_F1));
  if (k >= XK_KP_0 && k <= XK_KP_9) return UINT(VK_NUMPAD0 + (k - XK_KP_0));
  switch (k) {
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_BackSpace: return VK_BACK;
    case XK_Tab: case XK_ISO_Left_Tab: return VK_TAB;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Left: return VK_LEFT;
    case XK_Up: return VK_UP;
    case XK_Right: return VK_RIGHT;
    case XK_Down: return VK_DOWN;
    case XK_Home: return VK_HOME;
    case XK_End: return VK_END;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_Insert: return VK_INSERT;
    case XK_Delete: return VK_DELETE;
    case XK_Shift_L: case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L: case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return VK_MENU;
    case XK_Caps_Lock: return VK_CAPITAL;
    case XK_Pause: return VK_PAUSE;
    case XK_semicolon: return VK_OEM_1;
    case XK_equal: return VK_OEM_PLUS;
    case XK_comma: return VK_OEM_COMMA;
    case XK_minus: return VK_OEM_MINUS;
    case XK_period: return VK_OEM_PERIOD;
    case XK_slash: return VK_OEM_2;
    case XK_grave: return VK_OEM_3;
    case XK_bracketleft: return VK_OEM_4;
    case XK_backslash: return VK_OEM_5;
    case XK_bracketright: return VK_OEM_6;
    case XK_apostrophe: return VK_OEM_7;
    case XK_less: return VK_OEM_102;
    case XK_KP_Multiply: return VK_MULTIPLY;
    case XK_KP_Add: return VK_ADD;
    case XK_KP_Subtract: return VK_SUBTRACT;
    case XK_KP_Decimal: return VK_DECIMAL;
    case XK_KP_Divide: return VK_DIVIDE;
  }
  return 0;
}

void setTitle(Window& w) {
  X11& x = x11();
  std::string t = utf8(w.text.data(), w.text.size());
  XChangeProperty(x.dpy, w.native, x.netWmName, x.utf8String, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(t.data()), int(t.size()));
  XStoreName(x.dpy, w.native, t.c_str());
}

}  // namespace

void backendCreate(Window& w) {
  if (!useX11()) return;
  X11& x = x11();
  int scr = DefaultScreen(x.dpy);
  unsigned cx = unsigned(std::max(1, int(w.rect.right - w.rect.left)));
  unsigned cy = unsigned(std::max(1, int(w.rect.bottom - w.rect.top)));
  ::Window id = XCreateSimpleWindow(x.dpy, RootWindow(x.dpy, scr), w.rect.left, w.rect.top, cx, cy, 0,
                                    BlackPixel(x.dpy, scr), WhitePixel(x.dpy, scr));
  XSelectInput(x.dpy, id,
               ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | StructureNotifyMask | FocusChangeMask);
  XSetWMProtocols(x.dpy, id, &x.wmDelete, 1);
  // Menus, drop-down lists and tips are placed by the layer, undecorated, without the window
  // manager; an owned window stays with its owner.
  bool placed = (w.exStyle & WS_EX_TOOLWINDOW) || (w.cls && (w.cls->style & CS_SAVEBITS));
  if ((w.style & WS_POPUP) && placed && (w.style & WS_CAPTION) != WS_CAPTION) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.save_under = True;
    XChangeWindowAttributes(x.dpy, id, CWOverrideRedirect | CWSaveUnder, &a);
  }
  if (auto o = win(w.owner); o && o->native) XSetTransientForHint(x.dpy, id, o->native);
  XSizeHints hints{};
  hints.flags = PPosition | PSize;
  XSetWMNormalHints(x.dpy, id, &hints);
  w.native = id;
  x.byId[id] = HWND(w.handle);
  setTitle(w);
  XFlush(x.dpy);
}

void backendDestroy(Window& w) {
  std::lock_guard lk(state().mu);
  X11& x = x11();
  if (!x.dpy || !w.native) return;
  x.byId.erase(w.native);
  x.shownShape.erase(w.native);
  if (xDead) return;
  XDestroyWindow(x.dpy, w.native);
  XFlush(x.dpy);
  w.native = 0;
}

void backendShow(Window& w, bool show) {
  X11& x = x11();
  if (!live()) return;
  if (show)
    XMapRaised(x.dpy, w.native);
  else
    XUnmapWindow(x.dpy, w.native);
  XFlush(x.dpy);
}

void backendGrab(Window& w, bool on) {
  X11& x = x11();
  if (!live() || !w.native) return;
  if (on)
    XGrabPointer(x.dpy, w.native, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                 GrabModeAsync, 0, 0, CurrentTime);
  else
    XUngrabPointer(x.dpy, CurrentTime);
  XFlush(x.dpy);
}

void backendMove(Window& w) {
  X11& x = x11();
  if (!live()) return;
  XMoveResizeWindow(x.dpy, w.native, w.rect.left, w.rect.top, unsigned(std::max(1, int(w.rect.right - w.rect.left))),
                    unsigned(std::max(1, int(w.rect.bottom - w.rect.top))));
  XFlush(x.dpy);
}

void backendSetText(Window& w) {
  if (live()) setTitle(w);
}

void backendSetCursor(Window& top, unsigned shape) {
  X11& x = x11();
  if (!live() || !top.native) return;
  auto it = x.shownShape.find(top.native);
  if (it != x.shownShape.end() && it->second == shape) return;  // set on every mouse move: only changes go out
  x.shownShape[top.native] = shape;
  if (shape == ~0u) {
    XUndefineCursor(x.dpy, top.native);
  } else {
    Cursor& c = x.cursors[shape];
    if (!c) c = XCreateFontCursor(x.dpy, shape);
    XDefineCursor(x.dpy, top.native, c);
  }
  XFlush(x.dpy);
}

int backendFd() {
  std::lock_guard lk(state().mu);
  X11& x = x11();
  return live() ? ConnectionNumber(x.dpy) : -1;
}

void backendPresent() {
  std::lock_guard lk(state().mu);
  X11& x = x11();
  if (!live()) return;
  auto d = win(state().desktop);
  if (!d) return;
  bool any = false;
  for (HWND c : d->children) {
    auto w = win(c);
    if (!w || !w->dirty || !w->native || !w->surface || !(w->style & WS_VISIBLE)) continue;
    w->dirty = false;
    int cx = cairo_image_surface_get_width(w->surface), cy = cairo_image_surface_get_height(w->surface);
    int scr = DefaultScreen(x.dpy);
    cairo_surface_t* xs = cairo_xlib_surface_create(x.dpy, w->native, DefaultVisual(x.dpy, scr), cx, cy);
    cairo_t* cr = cairo_create(xs);
    if (w->damage) {  // only what changed
      for (int i = 0, n = cairo_region_num_rectangles(w->damage); i < n; ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(w->damage, i, &r);
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
      }
      cairo_clip(cr);
      cairo_region_destroy(w->damage);
      w->damage = nullptr;
    }
    cairo_set_source_surface(cr, w->surface, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(xs);
    cairo_surface_destroy(xs);
    any = true;
  }
  if (any) XFlush(x.dpy);
}

Display* backendDisplay() { return useX11() && live() ? x11().dpy : nullptr; }

void backendPump() {
  if (xDead) lostConnection();
  std::vector<std::function<void()>> later;  // input routing and sends run without the lock
  {
    std::lock_guard lk(state().mu);
    X11& x = x11();
    if (!x.dpy) return;
    while (!xDead && XPending(x.dpy)) {
      XEvent ev;
      XNextEvent(x.dpy, &ev);
      if (xclipEvent(&ev)) continue;
      auto it = x.byId.find(ev.xany.window);
      if (it == x.byId.end()) continue;
      HWND h = it->second;
      auto w = win(h);
      if (!w) continue;
      switch (ev.type) {
        case Expose: {
          cairo_rectangle_int_t r{ev.xexpose.x, ev.xexpose.y, ev.xexpose.width, ev.xexpose.height};
          addDamage(*w, r);
          break;
        }
        case MapNotify:
          if (state().foreground == h) XSetInputFocus(x.dpy, w->native, RevertToParent, CurrentTime);
          w->dirty = true;
          if (w->damage) cairo_region_destroy(w->damage);
          w->damage = nullptr;
          break;
        case ConfigureNotify: {
          RECT nr{ev.xconfigure.x, ev.xconfigure.y, ev.xconfigure.x + ev.xconfigure.width,
                  ev.xconfigure.y + ev.xconfigure.height};
          if (!ev.xconfigure.send_event) nr = {w->rect.left, w->rect.top, w->rect.left + ev.xconfigure.width,
                                               w->rect.top + ev.xconfigure.height};
          bool sized = nr.right - nr.left != w->rect.right - w->rect.left || nr.bottom - nr.top != w->rect.bottom - w->rect.top;
          bool moved = nr.left != w->rect.left || nr.top != w->rect.top;
          w->rect = nr;
          if (sized) {
            ensureSurface(*w);
            invalidate(h, nullptr, true);
            later.push_back([h] {
              recalcFrame(h);
              RECT cr{};
              GetClientRect(h, &cr);
              SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cr.right, cr.bottom));
            });
          }
          if (moved) later.push_back([h, nr] { SendMessageW(h, WM_MOVE, 0, MAKELPARAM(nr.left, nr.top)); });
          break;
        }
        case KeyPress:
        case KeyRelease: {
          char buf[16];
          KeySym sym = 0;
          int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
          char32_t ch = n == 1 ? char32_t(uint8_t(buf[0])) : char32_t(xkb_keysym_to_utf32(uint32_t(sym)));
          UINT vk = vkFromKeysym(XLookupKeysym(&ev.xkey, 0));
          if (!vk) vk = vkFromKeysym(sym);
          UINT scan = ev.xkey.keycode >= 8 ? ev.xkey.keycode - 8 : 0;
          bool down = ev.type == KeyPress, alt = ev.xkey.state & Mod1Mask;
          if (vk == VK_MENU || vk == VK_SHIFT || vk == VK_CONTROL) ch = 0;
          later.push_back([=] { routeKey(down, vk, scan, ch, alt); });
          break;
        }
        case ButtonPress:
        case ButtonRelease: {
          int sx = w->rect.left + ev.xbutton.x, sy = w->rect.top + ev.xbutton.y;
          unsigned b = ev.xbutton.button;
          WPARAM keys = ((ev.xbutton.state & Button1Mask) ? MK_LBUTTON : 0) | ((ev.xbutton.state & Button3Mask) ? MK_RBUTTON : 0) |
                        ((ev.xbutton.state & ShiftMask) ? MK_SHIFT : 0) | ((ev.xbutton.state & ControlMask) ? MK_CONTROL : 0);
          if (b == 4 || b == 5) {
            if (ev.type == ButtonPress) {
              auto q = w->queue;
              HWND target = q && uint32_t(q->focus) ? q->focus : h;
              if (q) {
                q->posted.push_back(MSG{target, WM_MOUSEWHEEL, MAKEWPARAM(int(keys), b == 4 ? 120 : -120),
                                        MAKELPARAM(sx, sy), 0, {sx, sy}, 0});
                q->signal();
              }
            }
            break;
          }
          UINT m = b == 1 ? UINT(WM_LBUTTONDOWN) : b == 3 ? UINT(WM_RBUTTONDOWN) : b == 2 ? UINT(WM_MBUTTONDOWN) : 0;
          if (!m) break;
          if (ev.type == ButtonRelease) m += 1;
          later.push_back([=] { routeMouse(m, sx, sy, keys); });
          break;
        }
        case MotionNotify: {
          int sx = w->rect.left + ev.xmotion.x, sy = w->rect.top + ev.xmotion.y;
          later.push_back([=] { routeMouse(WM_MOUSEMOVE, sx, sy, 0); });
          break;
        }
        case FocusIn:
          if (state().foreground != h) later.push_back([h] { SetForegroundWindow(h); });
          break;
        case ClientMessage:
          if (Atom(ev.xclient.data.l[0]) == x.wmDelete) later.push_back([h] { PostMessageW(h, WM_CLOSE, 0, 0); });
          break;
      }
    }
  }
  if (xDead) lostConnection();
  for (auto& f : later) f();
}

bool init(Backend b) {
  std::lock_guard lk(state().mu);
  X11& x = x11();
  if (x.tried) return b != Backend::x11 || x.dpy;
  state().backend = b;
  if (b == Backend::headless) {
    x.tried = true;
    return true;
  }
  return useX11() || b != Backend::x11;
}

Backend backend() {
  std::lock_guard lk(state().mu);
  useX11();
  return state().backend;
}

void setScreenSize(int cx, int cy) {
  std::lock_guard lk(state().mu);
  state().screenW = cx;
  state().screenH = cy;
  if (auto d = win(state().desktop)) d->rect = {0, 0, cx, cy};
}

void flush() {
  backendPump();
  backendPresent();
  std::lock_guard lk(state().mu);
  if (live()) XSync(x11().dpy, False);
}

bool snapshotPixels(HWND h, std::basic_string<uint32_t>& px, int& cx, int& cy) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w) return false;
  auto top = win(topLevelOf(h));
  if (!top || !ensureSurface(*top)) return false;
  POINT o = surfaceOrigin(*w);
  cx = w->rect.right - w->rect.left;
  cy = w->rect.bottom - w->rect.top;
  px.assign(size_t(cx) * size_t(cy), 0xFFFFFF);
  cairo_surface_flush(top->surface);
  auto* data = cairo_image_surface_get_data(top->surface);
  int stride = cairo_image_surface_get_stride(top->surface);
  int sw = cairo_image_surface_get_width(top->surface), sh = cairo_image_surface_get_height(top->surface);
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      int sx = x + o.x, sy = y + o.y;
      if (sx >= 0 && sy >= 0 && sx < sw && sy < sh)
        px[size_t(y) * size_t(cx) + size_t(x)] = reinterpret_cast<uint32_t*>(data + sy * stride)[sx] & 0xFFFFFF;
    }
  return true;
}

bool snapshotPng(HWND h, const std::string& path) {
  std::basic_string<uint32_t> px;
  int cx, cy;
  if (!snapshotPixels(h, px, cx, cy) || cx <= 0 || cy <= 0) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cx, cy);
  cairo_surface_flush(s);
  auto* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < cy; ++y)
    std::copy(px.begin() + long(y) * cx, px.begin() + long(y + 1) * cx, reinterpret_cast<uint32_t*>(data + y * stride));
  cairo_surface_mark_dirty(s);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace kalo::wl
