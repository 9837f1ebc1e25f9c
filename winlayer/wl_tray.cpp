// The notification area. Icons are kept per window and number under the layer's lock; on X11
// each one shows in a small window of its own, docked into the freedesktop system tray (the
// owner of _NET_SYSTEM_TRAY_S<screen>) by the XEmbed dock request. Buttons pressed on that
// window come back to the icon's window as its callback message. With no tray the icon is kept
// all the same and shows nowhere until a tray announces itself (MANAGER on the root window);
// an icon whose tray went is docked into the next one. Icons go with their window.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <memory>
#include <string>

#include "kalo/wl_notify.h"
#include "wl_gdi.h"

namespace kalo::wl {

Display* backendDisplay();  // wl_backend.cpp: the connection, or null (caller holds the lock)

namespace {

constexpr int kPictureSize = 32;  // drawn once at this size, scaled to what the tray gives
constexpr long kDockRequest = 0;  // SYSTEM_TRAY_REQUEST_DOCK
constexpr long kXembedMapped = 1;

struct TrayIcon {
  HWND owner{};
  UINT id = 0;
  UINT callback = 0;
  std::u16string tip;
  cairo_surface_t* picture = nullptr;  // ARGB32, premultiplied; null: no icon given
  ::Window shown = 0;                  // the docked window; 0 where there is no tray
  int cx = 0, cy = 0;                  // its size, as the tray sets it
  unsigned lastButton = 0;
  Clock::time_point lastPress;
  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon() {
    if (picture) cairo_surface_destroy(picture);
  }
};

std::vector<std::unique_ptr<TrayIcon>>& icons() {
  static auto* v = new std::vector<std::unique_ptr<TrayIcon>>;  // outlives thread-exit clean-ups
  return *v;
}

TrayIcon* findIcon(HWND owner, UINT id) {
  for (auto& i : icons())
    if (i->owner == owner && i->id == id) return i.get();
  return nullptr;
}

// The icon's pixels with their transparency: drawn over black and over white, a pixel that
// comes out the same both times is the icon's, one that differs is the background showing.
cairo_surface_t* pictureOf(HICON icon) {
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), kPictureSize, -kPictureSize, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(HDC{});
  HBITMAP bm = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!uint32_t(dc) || !uint32_t(bm) || !bits) {
    if (uint32_t(bm)) DeleteObject(bm);
    if (uint32_t(dc)) DeleteDC(dc);
    return nullptr;
  }
  HBITMAP old = SelectObject(dc, bm);
  std::vector<uint32_t> onBlack(size_t(kPictureSize) * kPictureSize);
  bool drawn = true;
  for (DWORD ground : {DWORD(BLACKNESS), DWORD(WHITENESS)}) {
    PatBlt(dc, 0, 0, kPictureSize, kPictureSize, ground);
    drawn = drawn && DrawIconEx(dc, 0, 0, icon, kPictureSize, kPictureSize, 0, HBRUSH{}, DI_NORMAL);
    GdiFlush();
    if (ground == BLACKNESS) std::copy_n(static_cast<const uint32_t*>(bits), onBlack.size(), onBlack.data());
  }
  cairo_surface_t* s = nullptr;
  if (drawn) {
    s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPictureSize, kPictureSize);
    cairo_surface_flush(s);
    auto* out = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    const auto* onWhite = static_cast<const uint32_t*>(bits);
    for (int y = 0; y < kPictureSize; ++y)
      for (int x = 0; x < kPictureSize; ++x) {
        size_t i = size_t(y) * kPictureSize + size_t(x);
        uint32_t b = onBlack[i] & 0xFFFFFF, w = onWhite[i] & 0xFFFFFF;
        reinterpret_cast<uint32_t*>(out + ptrdiff_t(y) * stride)[x] = b == w ? 0xFF000000U | b : 0;
      }
    cairo_surface_mark_dirty(s);
  }
  SelectObject(dc, old);
  DeleteObject(bm);
  DeleteDC(dc);
  return s;
}

void setTip(Display* d, const TrayIcon& i) {
  std::string t = utf8(i.tip.data(), i.tip.size());
  XChangeProperty(d, i.shown, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(t.data()), int(t.size()));
  XStoreName(d, i.shown, t.c_str());
}

void paint(Display* d, const TrayIcon& i) {
  if (!i.shown || i.cx <= 0 || i.cy <= 0) return;
  // The window goes with its tray, at any moment. Cairo drawing on a window already gone keeps
  // a failed GC in its cache for the display and draws nothing from then on (no icon, no
  // window), so the window is looked up and drawn while the server serves no one else.
  XGrabServer(d);
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, i.shown, &a)) {
    XClearWindow(d, i.shown);  // the tray's own background, as ParentRelative gives it
    if (i.picture) {
      cairo_surface_t* xs = cairo_xlib_surface_create(d, i.shown, a.visual, i.cx, i.cy);
      cairo_t* cr = cairo_create(xs);
      double side = std::min(i.cx, i.cy);
      cairo_translate(cr, (i.cx - side) / 2, (i.cy - side) / 2);
      cairo_scale(cr, side / kPictureSize, side / kPictureSize);
      cairo_set_source_surface(cr, i.picture, 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      cairo_surface_flush(xs);
      cairo_surface_destroy(xs);
    }
  }
  XUngrabServer(d);
  XFlush(d);
}

// The selection a tray owns on the default screen.
Atom traySelection(Display* d) {
  return XInternAtom(d, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d))).c_str(), False);
}

// Docks the icon when a tray is there: a window of its own, marked for XEmbed and mapped by
// the tray once it has taken it.
void dock(Display* d, TrayIcon& i) {
  int scr = DefaultScreen(d);
  ::Window tray = XGetSelectionOwner(d, traySelection(d));
  if (tray == 0) return;
  XSetWindowAttributes a{};
  a.background_pixmap = ParentRelative;
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  i.cx = i.cy = 22;
  i.shown = XCreateWindow(d, RootWindow(d, scr), 0, 0, unsigned(i.cx), unsigned(i.cy), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixmap | CWEventMask, &a);
  long info[2] = {0, kXembedMapped};  // protocol version, flags
  Atom xembedInfo = XInternAtom(d, "_XEMBED_INFO", False);
  XChangeProperty(d, i.shown, xembedInfo, xembedInfo, 32, PropModeReplace, reinterpret_cast<unsigned char*>(info), 2);
  setTip(d, i);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = tray;
  e.xclient.message_type = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = kDockRequest;
  e.xclient.data.l[2] = long(i.shown);
  XSendEvent(d, tray, False, NoEventMask, &e);
  XFlush(d);
}

// A tray that starts later says so to the root window's structure listeners.
void watchForTrays(Display* d) {
  static Display* watching = nullptr;
  if (watching == d) return;
  watching = d;
  XSelectInput(d, DefaultRootWindow(d), StructureNotifyMask);
}

void undock(Display* d, TrayIcon& i) {
  if (!d || !i.shown) return;
  XDestroyWindow(d, i.shown);
  XFlush(d);
  i.shown = 0;
}

}  // namespace

bool trayEvent(void* xevent, std::function<void()>& then) {
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type == ClientMessage && ev->xclient.format == 32 && ev->xany.window == DefaultRootWindow(ev->xany.display) &&
      ev->xclient.message_type == XInternAtom(ev->xany.display, "MANAGER", False) &&
      Atom(ev->xclient.data.l[1]) == traySelection(ev->xany.display)) {
    for (auto& c : icons())
      if (!c->shown) dock(ev->xany.display, *c);
    return true;
  }
  TrayIcon* i = nullptr;
  for (auto& c : icons())
    if (c->shown && c->shown == ev->xany.window) i = c.get();
  if (!i) return false;
  Display* d = backendDisplay();
  switch (ev->type) {
    case Expose:
      if (d && ev->xexpose.count == 0) paint(d, *i);
      break;
    case ConfigureNotify: i->cx = ev->xconfigure.width, i->cy = ev->xconfigure.height; break;
    case DestroyNotify: i->shown = 0; break;
    case ReparentNotify:
      // Back on the root: its tray ended and kept it alive. The next tray takes a new one.
      if (d && ev->xreparent.parent == DefaultRootWindow(d)) {
        undock(d, *i);
        dock(d, *i);
      }
      break;
    case ButtonPress:
    case ButtonRelease: {
      unsigned b = ev->xbutton.button;
      UINT m = b == 1 ? UINT(WM_LBUTTONDOWN) : b == 3 ? UINT(WM_RBUTTONDOWN) : b == 2 ? UINT(WM_MBUTTONDOWN) : 0;
      if (!m || !i->callback) break;
      if (ev->type == ButtonRelease) {
        m += 1;
      } else {
        auto now = Clock::now();
        bool twice = i->lastButton == b && now - i->lastPress < std::chrono::milliseconds(500);
        i->lastButton = twice ? 0 : b;
        i->lastPress = now;
        if (twice) m += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
      }
      HWND owner = i->owner;
      UINT callback = i->callback, id = i->id;
      then = [=] { PostMessageW(owner, callback, WPARAM(id), LPARAM(m)); };
      break;
    }
    default: break;
  }
  return true;
}

void trayWindowGone(HWND w) {
  std::lock_guard lk(state().mu);
  Display* d = backendDisplay();
  std::erase_if(icons(), [&](const auto& i) {
    if (i->owner != w) return false;
    undock(d, *i);
    return true;
  });
}

unsigned long notifyIconWindow(HWND w, UINT id) {
  std::lock_guard lk(state().mu);
  TrayIcon* i = findIcon(w, id);
  return i ? i->shown : 0;
}

}  // namespace kalo::wl

using namespace kalo::wl;

BOOL Shell_NotifyIconW(DWORD message, const NOTIFYICONDATAW* data) {
  if (!data || message > NIM_DELETE) return FALSE;
  if (!IsWindow(data->hWnd)) return FALSE;
  // The picture is made before the lock is taken: drawing it takes the lock itself.
  cairo_surface_t* picture =
      message != NIM_DELETE && (data->uFlags & NIF_ICON) && data->hIcon ? pictureOf(data->hIcon) : nullptr;
  std::lock_guard lk(state().mu);
  Display* d = backendDisplay();
  TrayIcon* i = findIcon(data->hWnd, data->uID);
  if ((message == NIM_ADD) == (i != nullptr)) {  // a second add, or a change of what is not there
    if (picture) cairo_surface_destroy(picture);
    return FALSE;
  }
  if (message == NIM_DELETE) {
    undock(d, *i);
    std::erase_if(icons(), [i](const auto& p) { return p.get() == i; });
    return TRUE;
  }
  if (message == NIM_ADD) {
    icons().push_back(std::make_unique<TrayIcon>());
    i = icons().back().get();
    i->owner = data->hWnd;
    i->id = data->uID;
  }
  if (data->uFlags & NIF_MESSAGE) i->callback = data->uCallbackMessage;
  if (data->uFlags & NIF_TIP) {
    const WCHAR* t = data->szTip;
    i->tip.assign(t, std::find(t, t + std::size(data->szTip), u'\0'));
  }
  if (data->uFlags & NIF_ICON) {
    if (i->picture) cairo_surface_destroy(i->picture);
    i->picture = picture;
  }
  if (d && message == NIM_ADD) watchForTrays(d);
  if (d && !i->shown && message == NIM_ADD) dock(d, *i);
  if (d && i->shown && message == NIM_MODIFY) {
    if (data->uFlags & NIF_TIP) setTip(d, *i);
    paint(d, *i);
    XFlush(d);
  }
  return TRUE;
}
