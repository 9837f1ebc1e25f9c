// Files dragged from another X client onto a layer window, on a real X server: a second
// connection plays the drag source of XDND (enter, position, drop, then answering the selection
// request with a text/uri-list). A window that accepts files is told "yes" and gets
// WM_DROPFILES with the names decoded; one that does not is told "no" and the drop finishes
// without files.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_x11_kit.h"

namespace {

bool pin = [] { return setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1) == 0; }();

std::vector<std::u16string> dropped;
HWND droppedOn{};
LRESULT dropProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_DROPFILES) {
    auto drop = reinterpret_cast<HDROP>(wp);
    for (UINT i = 0, n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0); i < n; ++i) {
      std::u16string s(DragQueryFileW(drop, i, nullptr, 0) + 1, u'\0');
      s.resize(DragQueryFileW(drop, i, s.data(), UINT(s.size())));
      dropped.push_back(s);
    }
    droppedOn = w;
    DragFinish(drop);
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// The drag source: its own connection and window, and what the target answered.
struct Source {
  Display* dpy;
  ::Window self = 0;
  Atom enter, position, status, drop, finished, selection, uriList, leave;
  std::string list;
  long accepted = -1, finishedOk = -1;

  Source(const std::string& display, std::string uris) : dpy(XOpenDisplay(display.c_str())), list(std::move(uris)) {
    if (!dpy) return;
    self = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    auto atom = [&](const char* n) { return XInternAtom(dpy, n, False); };
    enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus");
    drop = atom("XdndDrop"), finished = atom("XdndFinished"), selection = atom("XdndSelection");
    uriList = atom("text/uri-list"), leave = atom("XdndLeave");
    XSetSelectionOwner(dpy, selection, self, CurrentTime);
    XSync(dpy, False);
  }
  ~Source() {
    if (dpy) XCloseDisplay(dpy);
  }

  // The top-level window whose title is the name.
  ::Window find(const char* title) {
    ::Window root, parent, *kids = nullptr;
    unsigned n = 0;
    ::Window found = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n);
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(dpy, kids[i], &name) && name) {
        if (std::string(name) == title) found = kids[i];
        XFree(name);
      }
    }
    if (kids) XFree(kids);
    return found;
  }

  void send(::Window to, Atom type, long l1, long l2, long l3 = 0, long l4 = 0) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(self);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(dpy, to, False, NoEventMask, &e);
    XSync(dpy, False);
  }

  // Serves events until the type arrives (a status or the finish) or three seconds pass.
  bool await(Atom type) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(dpy)) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == SelectionRequest) answer(e.xselectionrequest);
        if (e.type == ClientMessage && e.xclient.message_type == type) {
          if (type == status) accepted = e.xclient.data.l[1] & 1;
          if (type == finished) finishedOk = e.xclient.data.l[1] & 1;
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void answer(const XSelectionRequestEvent& r) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    if (r.target == uriList) {
      XChangeProperty(dpy, r.requestor, r.property, uriList, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
      reply.xselection.property = r.property;
    }
    XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
    XSync(dpy, False);
  }

  // A whole drag onto the point: whether the target said yes at the position, and at the finish.
  void dragTo(::Window target, int x, int y) {
    send(target, enter, 5L << 24, long(uriList));
    send(target, position, 0, (long(x) << 16) | y, CurrentTime, 0);
    if (!await(status)) return;
    send(target, drop, 0, CurrentTime);
    await(finished);
  }
};

TEST(X11FileDrops, AFileDraggedFromAnotherClientArrivesAsWmDropFiles) {
  kt::Xvfb& server = wlx::sharedServer();
  if (server.display.empty()) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", server.display.c_str(), 1);
  ASSERT_TRUE(kalo::wl::init(kalo::wl::Backend::x11));
  WNDCLASSEXW wc{sizeof wc,      0,      dropProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
                 u"Drop Target", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND top = CreateWindowExW(WS_EX_TOOLWINDOW, u"Drop Target", u"KaloDropTarget", WS_POPUP | WS_VISIBLE, 60, 60, 200,
                             120, HWND{}, 0, nullptr, nullptr);
  HWND well = CreateWindowExW(0, u"Drop Target", u"", WS_CHILD | WS_VISIBLE, 100, 20, 80, 80, top, 7, nullptr, nullptr);
  DragAcceptFiles(well, TRUE);
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  wlx::pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });

  Source src(server.display, "file:///tmp/first%20file.apl\r\nfile:///tmp/%E2%8D%B3.txt\r\nhttp://example.com/no\r\n");
  ASSERT_NE(src.dpy, nullptr);
  ::Window target = src.find("KaloDropTarget");
  ASSERT_NE(target, 0u);

  // Over the part that takes no files: refused, and the drop brings nothing.
  std::atomic<bool> done{false};
  std::thread refusedDrag([&] {
    src.dragTo(target, 60 + 30, 60 + 30);
    done = true;
  });
  wlx::pumpUntil([&] { return done.load(); });
  refusedDrag.join();
  EXPECT_EQ(src.accepted, 0);
  EXPECT_EQ(src.finishedOk, 0);
  EXPECT_TRUE(dropped.empty());

  done = false;
  std::thread drag([&] {
    src.dragTo(target, 60 + 140, 60 + 60);
    done = true;
  });
  EXPECT_TRUE(wlx::pumpUntil([&] { return done.load() && !dropped.empty(); }));
  drag.join();
  EXPECT_EQ(src.accepted, 1);
  EXPECT_EQ(src.finishedOk, 1);
  EXPECT_EQ(droppedOn, well);
  EXPECT_EQ(dropped, (std::vector<std::u16string>{u"/tmp/first file.apl", u"/tmp/\u2373.txt"}));
  DestroyWindow(top);
}

}  // namespace
