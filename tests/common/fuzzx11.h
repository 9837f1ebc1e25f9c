// What the window fuzz drivers use to run on a real display: a private Xvfb the layer's X11
// backend connects to, and an outside world that does what only a real display does to a
// program's windows. A second client (this side) resizes, moves, unmaps, maps and takes the focus
// from the top-level X windows as a window manager would, and sends real keys, clicks and wheel
// turns through XTest; a third, on a thread of its own, takes the clipboard and the primary
// selection from the program now and then and answers its pastes in good and bad ways, as other
// programs do. Every choice comes from kt::next(), so a run repeats as far as the server's timing
// lets it. A fourth client, on a thread with a generator of its own, does the same things at any
// moment, so they also come while the program sits in a modal loop (a dialog, a menu tracked, a
// message box, a drag): windows moved, resized, unmapped, raised, covered, the focus taken and the
// clipboard taken. It keeps still while the driver acts and checks. Include it after the window
// layer's header: the X headers define None, Bool and Status as macros.
#pragma once
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzzdrive.h"
#include "kalo/winlayer.h"
#include "xvfb.h"

namespace kt {

// "--x11" anywhere among the arguments: taken out, so the rest read as before.
inline bool takeFlag(int& argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], flag) == 0) {
      for (int k = i; k < argc; ++k) argv[k] = argv[k + 1];
      --argc;
      return true;
    }
  return false;
}

// The program's messages handed on, for drivers whose windows have no loop of their own.
inline void pumpMessages() {
  MSG m;
  for (int i = 0; i < 2000 && PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE); ++i) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// A visible top-level window of the program, any one; null when none is shown.
inline HWND anyShownWindow() {
  std::vector<HWND> shown;
  for (HWND t = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(t); t = GetWindow(t, GW_HWNDNEXT))
    if (IsWindowVisible(t)) shown.push_back(t);
  return shown.empty() ? HWND{} : shown[next() % shown.size()];
}

class FuzzX11 {
 public:
  // Starts the server and the layer's X11 backend on it; false (the driver skips) without Xvfb.
  bool start() {
    if (!server_.start("1280x1024x24")) return false;
    setenv("DISPLAY", server_.display.c_str(), 1);
    if (!kalo::wl::init(kalo::wl::Backend::x11)) return false;
    // One handler serves every connection of the process: the layer's errors are counted, by
    // request, as well as ignored (as the layer does itself), the outside world's only ignored.
    XSetErrorHandler(noteError);
    dpy_ = XOpenDisplay(server_.display.c_str());
    if (!dpy_) return false;
    outside(0) = dpy_;
    owner_ = std::thread([this] { serveSelections(); });
    meddler_ = std::thread([this, seed = next()] { meddle(seed); });
    return true;
  }

  ~FuzzX11() {
    quit_ = true;
    if (meddler_.joinable()) meddler_.join();
    if (owner_.joinable()) owner_.join();
    if (dpy_) XCloseDisplay(dpy_);
  }

  // X errors the layer's own requests met, by request code; the outside world's are not counted.
  static std::map<int, long>& layerErrors() {
    static std::map<int, long> m;
    return m;
  }

  // One thing of the outside world, on the program's top-level X window w; what it did is written
  // to what. Pumping is the caller's.
  void act(::Window w, std::string& what) {
    char buf[200];
    buf[0] = 0;
    unsigned pick = next() % 100;
    if (pick < 22) {  // a window manager's resize or move
      static const int sizes[][2] = {{1, 1}, {2, 3}, {40, 20}, {300, 200}, {640, 480}, {1280, 1024}, {4000, 3000}};
      const int* s = sizes[next() % 7];
      int x = int(next() % 300) - 50, y = int(next() % 300) - 50;
      if (next() % 3 == 0) {
        XMoveWindow(dpy_, w, x, y);
        snprintf(buf, sizeof buf, "move X %lx to %d,%d", w, x, y);
      } else {
        XMoveResizeWindow(dpy_, w, x, y, unsigned(s[0]), unsigned(s[1]));
        snprintf(buf, sizeof buf, "resize X %lx to %d,%d %dx%d", w, x, y, s[0], s[1]);
      }
    } else if (pick < 30) {  // unmapped (iconified, another desktop) and maybe mapped again
      XUnmapWindow(dpy_, w);
      bool back = next() % 3 != 0;
      if (back) XMapWindow(dpy_, w);
      else unmapped_.push_back(w);
      snprintf(buf, sizeof buf, "unmap X %lx%s", w, back ? " and map" : "");
    } else if (pick < 34) {  // the windows unmapped before shown again
      mapAll();
      snprintf(buf, sizeof buf, "map all");
    } else if (pick < 42) {  // the focus taken elsewhere or given back
      unsigned k = next() % 3;
      XSetInputFocus(dpy_,
                     k == 0   ? PointerRoot
                     : k == 1 ? DefaultRootWindow(dpy_)
                              : w,
                     RevertToPointerRoot, CurrentTime);
      snprintf(buf, sizeof buf, "focus %s", k == 0 ? "pointer root" : k == 1 ? "root" : "back");
    } else if (pick < 52) {  // the clipboard or the primary selection taken by another program
      bool primary = next() % 4 == 0;
      unsigned answer = next() % 8;
      takeSelection(primary, answer);
      snprintf(buf, sizeof buf, "%s taken, answered as %u", primary ? "primary" : "clipboard", answer);
    } else if (pick < 78) {  // real keys, perhaps with Shift or Control held
      static const KeySym syms[] = {XK_a,      XK_b,     XK_x,     XK_1,      XK_space, XK_Return, XK_BackSpace,
                                    XK_Delete, XK_Tab,   XK_Left,  XK_Right,  XK_Up,    XK_Down,   XK_Home,
                                    XK_End,    XK_Prior, XK_Next,  XK_Escape, XK_F1,    XK_F10,    XK_c,
                                    XK_v,      XK_z,     XK_comma, XK_Insert};
      KeySym s = syms[next() % (sizeof syms / sizeof syms[0])];
      bool shift = next() % 4 == 0, ctrl = next() % 5 == 0;
      for (int r = next() % 6 ? 1 : 1 + int(next() % 20); r > 0; --r) key(s, shift, ctrl);
      snprintf(buf, sizeof buf, "X key %s%s%s", shift ? "S-" : "", ctrl ? "C-" : "", XKeysymToString(s));
    } else {  // real clicks, drags and wheel turns on the window or just beyond it
      int ox = 0, oy = 0;
      unsigned cx = 1, cy = 1;
      geometry(w, ox, oy, cx, cy);
      auto at = [&] {
        int x = ox + int(next() % (cx + 20)) - 10, y = oy + int(next() % (cy + 20)) - 10;
        XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, 0);
        return std::pair{x, y};
      };
      unsigned button = next() % 6 == 0 ? 3 : next() % 5 == 0 ? 4 + next() % 2 : 1;
      auto [x, y] = at();
      int times = 1 + int(next() % 3);
      bool dragging = button == 1 && next() % 3 == 0;
      for (int i = 0; i < times; ++i) {
        XTestFakeButtonEvent(dpy_, button, True, 0);
        if (dragging)
          for (int k = int(next() % 6); k >= 0; --k) at();
        XTestFakeButtonEvent(dpy_, button, False, 0);
      }
      snprintf(buf, sizeof buf, "X button %u x%d at %d,%d%s", button, times, x, y, dragging ? " dragged" : "");
    }
    XSync(dpy_, False);
    what = buf;
  }

  // The program's top-level X window that shows top: the one at top's place and size (0 when
  // none is, as while a move is on its way, or when two windows of the same size lie on each other).
  ::Window native(HWND top) {
    RECT r{};
    GetWindowRect(top, &r);
    ::Window found = 0;
    for (::Window c : programWindows()) {
      int x, y;
      unsigned cx, cy;
      if (geometry(c, x, y, cx, cy) && x == r.left && y == r.top && int(cx) == std::max(1, int(r.right - r.left)) &&
          int(cy) == std::max(1, int(r.bottom - r.top))) {
        if (found) return 0;
        found = c;
      }
    }
    return found;
  }

  // Whether top's place and size are those of its X window: the layer must follow every resize
  // from outside and keep the server following its own. The size only: a program may place its
  // window anywhere, and an outside move that crosses one of ours in flight keeps the latest.
  bool sameSize(HWND top, ::Window w, std::string& why) {
    int x, y;
    unsigned cx, cy;
    RECT r{};
    GetWindowRect(top, &r);
    if (!w || !geometry(w, x, y, cx, cy)) return true;
    if (int(cx) == std::max(1, int(r.right - r.left)) && int(cy) == std::max(1, int(r.bottom - r.top))) return true;
    char buf[240], cls[64] = "";
    GetClassNameA(top, cls, sizeof cls);
    snprintf(buf, sizeof buf, "window %ldx%ld (%s, style %lx), X window %ux%u", long(r.right - r.left),
             long(r.bottom - r.top), cls, long(GetWindowLongW(top, GWL_STYLE)), cx, cy);
    why = buf;
    return false;
  }

  // One thing of the outside world on top, then time for the events it brings to arrive (pump
  // runs the program's message loop once); false, with why, when top did not follow its X
  // window's size.
  // When top's X window cannot be told, the act goes to any of the program's, unchecked.
  bool actAndSettle(HWND top, void (*pump)(), std::string& what, std::string& why) {
    std::lock_guard still(meddling_);  // the size checked is the one this act made
    ::Window w = native(top);
    if (!w) {
      std::vector<::Window> ours = programWindows();
      if (!ours.empty()) act(ours[next() % ours.size()], what);
      for (int i = 0; i < 3; ++i) kalo::wl::flush(), pump();
      return true;
    }
    act(w, what);
    for (int i = 0; i < 100; ++i) {
      kalo::wl::flush();
      pump();
      if (!IsWindow(top)) return true;
      if (i >= 2 && sameSize(top, w, why)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!sameSize(top, w, why)) return false;
    if (next() % 4 == 0) mapAll();
    return true;
  }

  // Maps again the windows an outside unmap left unmapped (those the program has not destroyed
  // since), so that the run goes on with them shown.
  void mapAll() {
    for (::Window c : unmapped_) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(dpy_, c, &a) && a.map_state == IsUnmapped) XMapWindow(dpy_, c);
    }
    unmapped_.clear();
    XSync(dpy_, False);
  }

  Display* display() const { return dpy_; }

  // What the thread at any moment did last (for a driver's report of a crash or a hang).
  static void printRecentMeddling(FILE* f) {
    const auto& r = recent();
    for (size_t i = 0; i < r.size(); ++i)
      if (const char* s = r[(recentNext() + i) % r.size()].data(); *s) fprintf(f, "  meanwhile: %s\n", s);
  }

 private:
  Xvfb server_;
  Display* dpy_ = nullptr;
  std::thread owner_, meddler_;
  std::mutex meddling_;  // held by the thread while it acts, by the driver while it checks
  std::atomic<bool> quit_{false};
  std::atomic<unsigned> take_{0};  // bit 8: a request; bit 9: the primary; low bits the answer
  std::vector<::Window> unmapped_;

  // The outside world's connections, whose errors are not the layer's.
  static std::atomic<Display*>& outside(int i) {
    static std::atomic<Display*> d[3];
    return d[i];
  }
  static int noteError(Display* d, XErrorEvent* e) {
    if (d != outside(0) && d != outside(1) && d != outside(2)) ++layerErrors()[e->request_code];
    return 0;
  }

  // The thread's last few acts, written by it alone; read at a crash, torn lines and all.
  static std::array<std::array<char, 120>, 8>& recent() {
    static std::array<std::array<char, 120>, 8> r{};
    return r;
  }
  static std::atomic<size_t>& recentNext() {
    static std::atomic<size_t> n{0};
    return n;
  }

  // The outside world at any moment, from a thread and a connection of its own.
  void meddle(uint32_t seed) {
    Display* d = XOpenDisplay(server_.display.c_str());
    if (!d) return;
    outside(2) = d;
    Rng r{0x9E3779B97F4A7C15ull ^ (uint64_t(seed) << 17)};
    ::Window cover = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0x808080);
    XSetWindowAttributes no{};
    no.override_redirect = True;
    XChangeWindowAttributes(d, cover, CWOverrideRedirect, &no);
    coverWindow_ = cover;
    while (!quit_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3 + r.below(40)));
      std::unique_lock lk(meddling_, std::try_to_lock);
      if (!lk) continue;
      std::vector<::Window> ours = programWindows(d, cover);
      if (ours.empty()) continue;
      ::Window w = ours[r.below(ours.size())];
      char buf[120];
      size_t pick = r.below(100);
      if (pick < 30) {
        static const int sizes[][2] = {{1, 1}, {3, 2}, {60, 30}, {250, 180}, {700, 500}, {2000, 1500}};
        const int* sz = sizes[r.below(6)];
        int x = int(r.below(400)) - 80, y = int(r.below(400)) - 80;
        XMoveResizeWindow(d, w, x, y, unsigned(sz[0]), unsigned(sz[1]));
        snprintf(buf, sizeof buf, "resize X %lx to %d,%d %dx%d", w, x, y, sz[0], sz[1]);
      } else if (pick < 42) {  // unmapped a moment, as by a desktop switch
        XUnmapWindow(d, w);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(r.below(30)));
        XMapWindow(d, w);
        snprintf(buf, sizeof buf, "unmap X %lx a moment", w);
      } else if (pick < 55) {
        size_t k = r.below(3);
        XSetInputFocus(d, k == 0 ? PointerRoot : k == 1 ? DefaultRootWindow(d) : w, RevertToPointerRoot, CurrentTime);
        snprintf(buf, sizeof buf, "focus to %s", k == 0 ? "pointer root" : k == 1 ? "root" : "a window");
      } else if (pick < 65) {
        bool up = r.below(2);
        up ? XRaiseWindow(d, w) : XLowerWindow(d, w);
        snprintf(buf, sizeof buf, "%s X %lx", up ? "raise" : "lower", w);
      } else if (pick < 82) {  // another program's window over part of ours, then gone
        ::Window root;
        int x = 0, y = 0;
        unsigned cx = 1, cy = 1, border, depth;
        XGetGeometry(d, w, &root, &x, &y, &cx, &cy, &border, &depth);
        XMoveResizeWindow(d, cover, x + int(r.below(cx)) - 20, y + int(r.below(cy)) - 20, 1 + unsigned(r.below(300)),
                          1 + unsigned(r.below(200)));
        XMapRaised(d, cover);
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(r.below(40)));
        XUnmapWindow(d, cover);
        snprintf(buf, sizeof buf, "cover X %lx a moment", w);
      } else {
        // Any answer but the huge text: laid out whole at every key, often, it only times the run out.
        static const unsigned answers[] = {0, 1, 2, 4, 5, 6, 7};
        unsigned t = 0x100u | (r.below(4) == 0 ? 0x200u : 0u) | answers[r.below(7)];
        unsigned idle = 0;
        take_.compare_exchange_strong(idle, t);  // the owner thread takes it on its next turn
        snprintf(buf, sizeof buf, "%s taken, answered as %u", (t & 0x200) ? "primary" : "clipboard", t & 0xFF);
      }
      XSync(d, False);
      size_t at = recentNext()++ % recent().size();
      memcpy(recent()[at].data(), buf, sizeof buf);
    }
    XCloseDisplay(d);
  }

  bool geometry(::Window w, int& x, int& y, unsigned& cx, unsigned& cy) {
    ::Window root;
    unsigned border, depth;
    return XGetGeometry(dpy_, w, &root, &x, &y, &cx, &cy, &border, &depth) != 0;
  }

  // The root's InputOutput children other than the selection owner's (and the one named); viewable
  // ones only unless all is asked for. On the connection given, the driver's by default.
  std::vector<::Window> programWindows(bool viewable = true) { return programWindows(dpy_, coverWindow_, viewable); }
  std::vector<::Window> programWindows(Display* dpy, ::Window also, bool viewable = true) {
    ::Window root, parent, *kids = nullptr;
    unsigned n = 0;
    std::vector<::Window> v;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n)) return v;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a{};
      if (kids[i] == ownerWindow_ || kids[i] == also || !XGetWindowAttributes(dpy, kids[i], &a) ||
          a.c_class != InputOutput)
        continue;
      if (a.width <= 1 && a.height <= 1 && a.x == 0 && a.y == 0) continue;  // the layer's selection window
      if (!viewable || a.map_state == IsViewable) v.push_back(kids[i]);
    }
    if (kids) XFree(kids);
    return v;
  }

  void key(KeySym s, bool shift, bool ctrl) {
    KeyCode code = XKeysymToKeycode(dpy_, s), sh = XKeysymToKeycode(dpy_, XK_Shift_L),
            ct = XKeysymToKeycode(dpy_, XK_Control_L);
    if (!code) return;
    if (shift) XTestFakeKeyEvent(dpy_, sh, True, 0);
    if (ctrl) XTestFakeKeyEvent(dpy_, ct, True, 0);
    XTestFakeKeyEvent(dpy_, code, True, 0);
    XTestFakeKeyEvent(dpy_, code, False, 0);
    if (ctrl) XTestFakeKeyEvent(dpy_, ct, False, 0);
    if (shift) XTestFakeKeyEvent(dpy_, sh, False, 0);
  }

  // Asks the owner thread to take a selection, and waits until it has.
  void takeSelection(bool primary, unsigned answer) {
    take_ = 0x100u | (primary ? 0x200u : 0u) | answer;
    for (int i = 0; i < 500 && take_ != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }

  std::atomic<::Window> ownerWindow_{0}, coverWindow_{0};

  // The other program: owns a selection when told to and answers the requests for it in the way
  // it was told: text of several kinds, bytes that are not UTF-8, a huge text at once (for one
  // paste: a line of megabytes is laid out whole at every key, slowly under the sanitizers), a
  // refusal, a promise of INCR that never comes, or no answer at all.
  void serveSelections() {
    Display* d = XOpenDisplay(server_.display.c_str());
    if (!d) return;
    outside(1) = d;
    ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    ownerWindow_ = w;
    Atom clipboard = XInternAtom(d, "CLIPBOARD", False), targets = XInternAtom(d, "TARGETS", False),
         utf8 = XInternAtom(d, "UTF8_STRING", False), incr = XInternAtom(d, "INCR", False);
    unsigned answer = 0;
    XSync(d, False);
    while (!quit_) {
      if (unsigned t = take_; t) {
        answer = t & 0xFF;
        XSetSelectionOwner(d, (t & 0x200) ? XA_PRIMARY : clipboard, w, CurrentTime);
        XSync(d, False);
        take_ = 0;
      }
      if (!XPending(d)) {
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, 5);
        continue;
      }
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != SelectionRequest) continue;
      XSelectionRequestEvent& rq = ev.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.display = d;
      reply.requestor = rq.requestor;
      reply.selection = rq.selection;
      reply.target = rq.target;
      reply.property = rq.property ? rq.property : rq.target;
      reply.time = rq.time;
      if (answer == 7) continue;  // silent
      std::string text;
      Atom type = utf8;
      switch (answer) {
        case 0: text = "pasted"; break;
        case 1: text = "\xE2\x8D\xB3\xE2\x8D\xB4 \xF0\x9F\x98\x80\r\nline\n\nlast"; break;
        case 2: text = "\xFF\xC0\x80\xED\xA0\x80 broken \xE2\x8D"; break;  // not UTF-8
        case 3: text.assign(300000, 'w'); break;                           // larger than one request
        case 4: reply.property = 0; break;                                 // refused
        case 5: type = incr; break;                                        // INCR never fed
        default: text.assign(1, '\0'), text += "nul inside"; break;
      }
      if (reply.property) {
        if (rq.target == targets) {
          Atom list[] = {targets, utf8, XA_STRING};
          XChangeProperty(d, rq.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(list), 3);
        } else if (type == incr) {
          long size = 1 << 20;
          XChangeProperty(d, rq.requestor, reply.property, incr, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(&size), 1);
        } else {
          XChangeProperty(d, rq.requestor, reply.property, type, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
          if (answer == 3) answer = 0;  // a held Ctrl+V pastes the huge text once, not thirty times
        }
      }
      XSendEvent(d, rq.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
      XFlush(d);
    }
    XCloseDisplay(d);
  }
};

}  // namespace kt
