// The layer's two backends. Headless: top-level windows exist only as their backing surfaces and
// input arrives by injection. X11 (Xlib, keys through xkbcommon): each top-level window is an X
// window showing its backing surface; X events become the platform's input messages. Every X
// call runs under the layer's mutex, so one connection serves all threads.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrender.h>
#include <cairo-xlib.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "wl_gdi.h"
#include "wl_xkb.h"

namespace kalo::wl {

namespace {

struct X11 {
  Display* dpy = nullptr;
  Atom wmDelete = 0, wmProtocols = 0, netWmName = 0, utf8String = 0;
  std::map<unsigned long, HWND> byId;
  std::unique_ptr<XkbKeys> keys;  // the server's keymap and compose state
  int xkbEvent = -1;              // the XKB extension's first event code
  bool tried = false;
  std::map<unsigned, Cursor> cursors;            // font cursors by shape, cursors from files by handle
  std::map<unsigned long, unsigned> shownShape;  // what each window shows now
  // The request serial of each window's latest move or resize: a ConfigureNotify made before it
  // tells an old geometry and must not undo the newer one.
  std::map<unsigned long, unsigned long> movedAt;
  ::Window popupGrab = 0;  // the popup that tracks the pointer
  ::Window confine = 0;    // input-only, over ClipCursor's rectangle
};
// Shown on no window: the next cursor set there always goes out.
constexpr unsigned kNoShape = ~1u;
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
    x.keys = XkbKeys::fromX11(XGetXCBConnection(x.dpy));
    // A server without XKB still sends evdev keycodes and core modifier states: read them
    // through the default keymap (XKB_DEFAULT_LAYOUT and its kin) rather than drop every key.
    if (!x.keys) x.keys = XkbKeys::fromNames(nullptr, nullptr, nullptr);
    int opcode, error, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (x.keys && XkbQueryExtension(x.dpy, &opcode, &x.xkbEvent, &error, &major, &minor)) {
      unsigned kinds = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
      XkbSelectEvents(x.dpy, XkbUseCoreKbd, kinds, kinds);  // a new keymap (setxkbmap) reaches us
    }
    XkbSetDetectableAutoRepeat(x.dpy, True, nullptr);  // repeats come as presses alone
    s.backend = Backend::x11;
    auto d2 = win(s.desktop);
    s.screenW = DisplayWidth(x.dpy, DefaultScreen(x.dpy));
    s.screenH = DisplayHeight(x.dpy, DefaultScreen(x.dpy));
    if (d2) d2->rect = {0, 0, s.screenW, s.screenH};
  }
  return x.dpy != nullptr;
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
               ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   StructureNotifyMask | FocusChangeMask);
  XSetWMProtocols(x.dpy, id, &x.wmDelete, 1);
  xdndAware(x.dpy, id);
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
  x.movedAt.erase(w.native);
  if (xDead) return;
  XDestroyWindow(x.dpy, w.native);
  XFlush(x.dpy);
  w.native = 0;
}

// A minimised window is mapped asking to start as an icon, or iconified when it is mapped
// already; the window manager, when there is one, does the rest.
void backendShow(Window& w, bool show, bool iconic) {
  X11& x = x11();
  if (!live()) return;
  if (show) {
    if (XWMHints* h = XAllocWMHints()) {
      h->flags = StateHint;
      h->initial_state = iconic ? IconicState : NormalState;
      XSetWMHints(x.dpy, w.native, h);
      XFree(h);
    }
    XWindowAttributes a{};
    bool mapped = XGetWindowAttributes(x.dpy, w.native, &a) && a.map_state != IsUnmapped;
    if (iconic && mapped) XIconifyWindow(x.dpy, w.native, DefaultScreen(x.dpy));
    else if (iconic) XMapWindow(x.dpy, w.native);
    else XMapRaised(x.dpy, w.native);
  } else {
    XUnmapWindow(x.dpy, w.native);
  }
  XFlush(x.dpy);
}

namespace {
// One active grab serves both a tracking popup and the confinement: owner events, so our own
// windows get their events as usual, confined while ClipCursor holds.
bool regrab(X11& x) {
  RECT r;
  bool confined = clipRect(r) && x.confine;
  bool ok = true;
  if (x.popupGrab || confined)
    ok = XGrabPointer(x.dpy, x.popupGrab ? x.popupGrab : DefaultRootWindow(x.dpy), True,
                      ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync,
                      confined ? x.confine : None, None, CurrentTime) == GrabSuccess;
  else XUngrabPointer(x.dpy, CurrentTime);
  XSync(x.dpy, False);  // done before we return: the pointer is free for any client's next request
  return ok;
}
}  // namespace

void backendGrab(Window& w, bool on) {
  X11& x = x11();
  if (!live() || !w.native) return;
  x.popupGrab = on ? w.native : 0;
  regrab(x);
}

bool backendConfine(const RECT* r) {
  X11& x = x11();
  if (!live()) return true;
  if (!r) {
    if (x.confine) XDestroyWindow(x.dpy, x.confine);
    x.confine = 0;
    return regrab(x);
  }
  unsigned cx = unsigned(std::max(1, int(r->right - r->left))), cy = unsigned(std::max(1, int(r->bottom - r->top)));
  if (!x.confine) {
    // Lowest of all, so it is viewable (as confinement needs) yet takes no input from our windows.
    XSetWindowAttributes a{};
    a.override_redirect = True;
    x.confine = XCreateWindow(x.dpy, DefaultRootWindow(x.dpy), r->left, r->top, cx, cy, 0, 0, InputOnly, CopyFromParent,
                              CWOverrideRedirect, &a);
    XMapWindow(x.dpy, x.confine);
  } else {
    XMoveResizeWindow(x.dpy, x.confine, r->left, r->top, cx, cy);
  }
  XLowerWindow(x.dpy, x.confine);
  return regrab(x);
}

void backendMove(Window& w) {
  X11& x = x11();
  if (!live()) return;
  x.movedAt[w.native] = NextRequest(x.dpy);
  POINT at = foreignOffset(HWND(w.handle));  // 0, 0 but for a window hosted in another process
  XMoveResizeWindow(x.dpy, w.native, w.rect.left + at.x, w.rect.top + at.y,
                    unsigned(std::max(1, int(w.rect.right - w.rect.left))),
                    unsigned(std::max(1, int(w.rect.bottom - w.rect.top))));
  XFlush(x.dpy);
}

void backendTrackHints(Window& w, POINT lo, POINT hi) {
  X11& x = x11();
  if (!live() || !w.native) return;
  XSizeHints hints{};
  hints.flags = PPosition | PSize | PMinSize | PMaxSize;
  hints.min_width = std::max(1, int(lo.x)), hints.min_height = std::max(1, int(lo.y));
  hints.max_width = std::max(hints.min_width, int(std::min(hi.x, LONG(32767))));
  hints.max_height = std::max(hints.min_height, int(std::min(hi.y, LONG(32767))));
  XSetWMNormalHints(x.dpy, w.native, &hints);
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

namespace {

// One frame as an ARGB cursor through XRender; 0 when the server cannot show one.
Cursor argbCursor(Display* dpy, const Icon& c) {
  XRenderPictFormat* fmt = XRenderFindStandardFormat(dpy, PictStandardARGB32);
  if (!fmt || c.cx <= 0 || c.cy <= 0 || c.argb.size() != size_t(c.cx) * size_t(c.cy)) return 0;
  Pixmap pm = XCreatePixmap(dpy, DefaultRootWindow(dpy), unsigned(c.cx), unsigned(c.cy), 32);
  XImage* img = XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 32, ZPixmap, 0,
                             reinterpret_cast<char*>(const_cast<uint32_t*>(c.argb.data())), unsigned(c.cx),
                             unsigned(c.cy), 32, c.cx * 4);
  if (!img) {
    XFreePixmap(dpy, pm);
    return 0;
  }
  img->byte_order = LSBFirst;  // the pixels are this machine's 32-bit words
  GC gc = XCreateGC(dpy, pm, 0, nullptr);
  XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, unsigned(c.cx), unsigned(c.cy));
  img->data = nullptr;  // ours, not Xlib's to free
  XDestroyImage(img);
  XFreeGC(dpy, gc);
  Picture pic = XRenderCreatePicture(dpy, pm, fmt, 0, nullptr);
  Cursor cur = XRenderCreateCursor(dpy, pic, unsigned(c.hot.x), unsigned(c.hot.y));
  XRenderFreePicture(dpy, pic);
  XFreePixmap(dpy, pm);
  return cur;
}

// The cursor's X cursor: its frames as an animated cursor when the server has them.
Cursor imageCursor(Display* dpy, const Icon& c) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XRenderQueryExtension(dpy, &event, &error) || !XRenderQueryVersion(dpy, &major, &minor)) return 0;
  if (major == 0 && minor < 5) return 0;  // ARGB cursors came with 0.5, animated ones with 0.8
  if (c.frames.size() < 2 || (major == 0 && minor < 8)) return argbCursor(dpy, c);
  std::vector<XAnimCursor> steps;
  for (const Icon::Frame& f : c.frames) {
    Cursor one = f.image ? argbCursor(dpy, *f.image) : 0;
    if (!one) break;
    steps.push_back({one, f.delayMs});
  }
  Cursor cur = steps.size() == c.frames.size() ? XRenderCreateAnimCursor(dpy, int(steps.size()), steps.data()) : 0;
  for (const XAnimCursor& s : steps) XFreeCursor(dpy, s.cursor);  // the animation keeps its own
  return cur ? cur : argbCursor(dpy, c);
}

}  // namespace

void backendSetImageCursor(Window& top, uint32_t handle, const Icon& cursor) {
  X11& x = x11();
  if (!live() || !top.native) return;
  auto it = x.shownShape.find(top.native);
  if (it != x.shownShape.end() && it->second == handle) return;
  Cursor& c = x.cursors[handle];
  if (!c) c = imageCursor(x.dpy, cursor);
  if (!c) {  // a server without ARGB cursors shows the arrow
    x.cursors.erase(handle);
    backendSetCursor(top, XC_left_ptr);
    return;
  }
  x.shownShape[top.native] = handle;
  XDefineCursor(x.dpy, top.native, c);
  XFlush(x.dpy);
}

void backendDropCursor(uint32_t handle) {
  X11& x = x11();
  auto it = x.cursors.find(handle);
  if (it == x.cursors.end()) return;
  // A window showing it keeps it until told otherwise; the next SetCursor there must go out.
  for (auto& [native, shown] : x.shownShape)
    if (shown == handle) shown = kNoShape;
  if (live() && it->second) XFreeCursor(x.dpy, it->second);
  x.cursors.erase(it);
}

int backendFd() {
  std::lock_guard lk(state().mu);
  X11& x = x11();
  return live() ? ConnectionNumber(x.dpy) : -1;
}

bool backendQueued() {
  std::lock_guard lk(state().mu);
  X11& x = x11();
  return live() && XEventsQueued(x.dpy, QueuedAlready) > 0;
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
XkbKeys* backendKeys() { return useX11() && live() ? x11().keys.get() : nullptr; }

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
      if (std::function<void()> then; xdndEvent(&ev, then)) {
        if (then) later.push_back(std::move(then));
        continue;
      }
      if (std::function<void()> then; trayEvent(&ev, then)) {
        if (then) later.push_back(std::move(then));
        continue;
      }
      bool newKeymap = x.xkbEvent >= 0 && ev.type == x.xkbEvent;
      if (ev.type == MappingNotify || newKeymap) {  // a new keymap (setxkbmap, xmodmap)
        if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
        if (x.keys && (newKeymap || ev.xmapping.request != MappingPointer)) {
          x.keys->reload();
          later.push_back([] {  // the focus window hears of the new keyboard
            HWND f = GetFocus();
            if (uint32_t(f)) PostMessageW(f, WM_INPUTLANGCHANGE, 0, 0);
          });
        }
        continue;
      }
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
          if (auto m = x.movedAt.find(ev.xany.window); m != x.movedAt.end()) {
            if (long(ev.xany.serial - m->second) < 0) break;  // made before our latest request
            x.movedAt.erase(m);
          }
          RECT nr{ev.xconfigure.x, ev.xconfigure.y, ev.xconfigure.x + ev.xconfigure.width,
                  ev.xconfigure.y + ev.xconfigure.height};
          if (!ev.xconfigure.send_event)
            nr = {w->rect.left, w->rect.top, w->rect.left + ev.xconfigure.width, w->rect.top + ev.xconfigure.height};
          bool sized =
              nr.right - nr.left != w->rect.right - w->rect.left || nr.bottom - nr.top != w->rect.bottom - w->rect.top;
          bool moved = nr.left != w->rect.left || nr.top != w->rect.top;
          w->rect = nr;
          if (sized) {
            later.push_back([h, nr] {
              // A window manager that gave a size outside the window's tracking sizes is answered
              // with the nearest one the window takes, before any pixels are made for the size
              // given (which may be as large as the server allows).
              int cx = nr.right - nr.left, cy = nr.bottom - nr.top;
              if (holdToTrackSizes(h, &cx, &cy, true) && (cx != nr.right - nr.left || cy != nr.bottom - nr.top)) {
                SetWindowPos(h, HWND{}, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                return;
              }
              {
                std::lock_guard held(state().mu);
                auto top = win(h);
                if (!top) return;
                ensureSurface(*top);
                invalidate(h, nullptr, true);
              }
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
          if (!x.keys) break;
          unsigned st = ev.xkey.state;
          for (const KeyStroke& k : x.keys->key(ev.xkey.keycode, ev.type == KeyPress, &st)) {
            char32_t ch = k.dead ? (k.ch | kDeadKeyFlag) : k.ch;
            later.push_back([k, ch] { routeKey(k.down, k.vk, k.scan, ch, k.alt); });
          }
          break;
        }
        case ButtonPress:
        case ButtonRelease: {
          int sx = w->rect.left + ev.xbutton.x, sy = w->rect.top + ev.xbutton.y;
          unsigned b = ev.xbutton.button;
          WPARAM keys = mouseKeys(ev.xbutton.state, b, ev.type == ButtonPress);
          if (b == 4 || b == 5) {
            if (ev.type == ButtonPress) {
              auto q = w->queue;
              HWND target = q && uint32_t(q->focus) ? q->focus : h;
              if (q) {
                q->posted.push_back(MSG{target,
                                        WM_MOUSEWHEEL,
                                        MAKEWPARAM(int(keys), b == 4 ? 120 : -120),
                                        MAKELPARAM(sx, sy),
                                        0,
                                        {sx, sy},
                                        0});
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
          WPARAM keys = mouseKeys(ev.xmotion.state);
          later.push_back([=] { routeMouse(WM_MOUSEMOVE, sx, sy, keys); });
          break;
        }
        case FocusIn:
          if (state().foreground != h) later.push_back([h] { SetForegroundWindow(h); });
          break;
        case FocusOut:  // the focus went to another window, not within this one or for a grab
          if (ev.xfocus.mode == NotifyNormal && ev.xfocus.detail != NotifyInferior && ev.xfocus.detail != NotifyPointer)
            later.push_back([h] { clipOwnerLost(h); });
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

namespace {
RECT headlessWorkArea{};  // empty: the whole screen
}

void setWorkArea(const RECT& r) {
  std::lock_guard lk(state().mu);
  headlessWorkArea = r;
}

// The first desktop's rectangle of the root's _NET_WORKAREA (left, top, width, height as
// CARDINALs), clipped to the screen; the screen when no window manager sets it.
RECT workArea() {
  std::lock_guard lk(state().mu);
  RECT screen{0, 0, state().screenW, state().screenH}, r = screen;
  if (useX11() && live()) {
    Display* d = x11().dpy;
    Atom prop = XInternAtom(d, "_NET_WORKAREA", True), type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (prop &&
        XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 4, False, XA_CARDINAL, &type, &format, &n, &after,
                           &data) == Success &&
        data && format == 32 && n >= 4) {
      const auto* v = reinterpret_cast<const long*>(data);  // format 32 arrives as longs
      r = RECT{LONG(v[0]), LONG(v[1]), LONG(v[0] + v[2]), LONG(v[1] + v[3])};
    }
    if (data) XFree(data);
  } else if (headlessWorkArea.right > headlessWorkArea.left && headlessWorkArea.bottom > headlessWorkArea.top) {
    r = headlessWorkArea;
  }
  r = RECT{std::max(r.left, screen.left), std::max(r.top, screen.top), std::min(r.right, screen.right),
           std::min(r.bottom, screen.bottom)};
  return r.right > r.left && r.bottom > r.top ? r : screen;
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
        px[size_t(y) * size_t(cx) + size_t(x)] =
            reinterpret_cast<uint32_t*>(data + ptrdiff_t(sy) * stride)[sx] & 0xFFFFFF;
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
    std::copy(px.begin() + long(y) * cx, px.begin() + long(y + 1) * cx,
              reinterpret_cast<uint32_t*>(data + ptrdiff_t(y) * stride));
  cairo_surface_mark_dirty(s);
  bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

}  // namespace kalo::wl
