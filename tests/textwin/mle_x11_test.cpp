// The MLE on a private Xvfb with real X events: a small function typed through XTest, its first
// line marked with Shift+End, copied and pasted at the end with Ctrl+C and Ctrl+V, a drag marking
// part of a line; the server's screenshot matches what the layer drew. In an editor's window a
// drag down the stop column stops the lines it sweeps.
#include <gtest/gtest.h>

#include "kalo/mle.h"
// The X headers define None, Bool and Status as macros: they come after the test framework and
// the line store, which has a Status of its own.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>

#include <chrono>
#include <string>

#include "kalo/winlayer.h"
#include "wl_x11_kit.h"

namespace {

// Set from a static initializer, so the font configuration is in the environment before main runs
// and before a test can lay out any text.
bool pin = [] { return setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1) == 0; }();

using wlx::pumpUntil;

// Waits inside pumpUntil instead of sleeping: the window under test belongs to this thread, so its
// events are handled only while the thread pumps.
void settle(int ms = 80) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

// Brackets make line ends and empty lines visible: two lines "A" and "" read "[A][]". Each unit is
// narrowed to char, so only ASCII text compares faithfully.
std::string linesOf(textwin::Mle& m) {
  std::string o;
  for (int32_t i = 0; i < m.store.RecordCount(); ++i) {
    o += "[";
    for (char16_t c : m.store.LineText(i)) o += char(c);
    o += "]";
  }
  return o;
}

TEST(X11Mle, AFunctionTypedMarkedCopiedAndPastedWithRealEvents) {
  kt::Xvfb& server = wlx::sharedServer();
  if (server.display.empty()) GTEST_SKIP() << "Xvfb is not available";
  // Overwrites an inherited DISPLAY, and does so before init, so that the layer works on the
  // private server.
  setenv("DISPLAY", server.display.c_str(), 1);
  ASSERT_TRUE(kalo::wl::init(kalo::wl::Backend::x11));
  ASSERT_TRUE(textwin::RegisterMleClass());
  HWND w = CreateWindowExW(0, textwin::kMleClass, u"MLE", WS_OVERLAPPED | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 40, 30,
                           320, 160, HWND{}, 0, nullptr, nullptr);
  ASSERT_NE(w, HWND{});
  SendMessageW(w, textwin::MLE_SETCOLORING, 1, 0);
  SendMessageW(w, textwin::MLE_SETLINENUMBERS, 1, 0);
  textwin::Mle& m = *textwin::MleOf(w);
  SetFocus(w);
  // A connection of the test's own: the fake input sent over it reaches the window through the
  // server, as a user's would.
  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  // Fake keys go to whichever window holds the server's focus. Values 0 (None) and 1 (PointerRoot)
  // mean that no particular window has it yet, and keys typed then could be lost.
  ASSERT_TRUE(pumpUntil([&] {
    ::Window focus;
    int revert;
    XGetInputFocus(dpy, &focus, &revert);
    return focus != PointerRoot && focus > 1;
  }));
  settle();

  // XTest presses keys, not characters, so keysyms become keycodes first. The modifier goes down
  // before the key and up after it; XSync makes the server process the requests before the pumping
  // starts.
  auto tap = [&](KeySym sym, KeySym held = 0) {
    KeyCode mod = held ? XKeysymToKeycode(dpy, held) : 0, k = XKeysymToKeycode(dpy, sym);
    if (mod) XTestFakeKeyEvent(dpy, mod, True, 0);
    XTestFakeKeyEvent(dpy, k, True, 0);
    XSync(dpy, False);
    settle(30);  // the key is handled while the modifier is still down
    XTestFakeKeyEvent(dpy, k, False, 0);
    if (mod) XTestFakeKeyEvent(dpy, mod, False, 0);
    XSync(dpy, False);
    settle(30);
  };
  // Shifted characters are spelled out for a US layout. For 'F' the offset from 'A' is 5, which
  // gives XK_f with Shift. The last branch relies on Latin-1 keysyms being equal to their
  // character codes.
  auto type = [&](const std::string& s) {
    for (char c : s) {
      if (c == '\n') tap(XK_Return);
      else if (c == ' ') tap(XK_space);
      else if (c == '+') tap(XK_equal, XK_Shift_L);
      else if (c == '(') tap(XK_9, XK_Shift_L);
      else if (c == ')') tap(XK_0, XK_Shift_L);
      else if (c >= 'A' && c <= 'Z') tap(KeySym(XK_a + (c - 'A')), XK_Shift_L);
      else tap(KeySym(c));
    }
  };
  type("R FOO X\nR=X+1\nR=(R");
  EXPECT_TRUE(pumpUntil([&] { return linesOf(m) == "[R FOO X][R=X+1][R=(R]"; })) << linesOf(m);
  tap(XK_Home, XK_Control_L);
  tap(XK_End, XK_Shift_L);
  tap(XK_c, XK_Control_L);
  tap(XK_End, XK_Control_L);
  tap(XK_Return);
  tap(XK_v, XK_Control_L);
  EXPECT_TRUE(pumpUntil([&] { return linesOf(m) == "[R FOO X][R=X+1][R=(R][R FOO X]"; })) << linesOf(m);
  // Column first, then line, both from zero: the caret stands after the seven pasted characters.
  EXPECT_EQ(m.Caret(), (textwin::TextPos{7, 3}));

  // A drag from the second character of line 1 to past the end of line 2.
  auto screenAt = [&](textwin::TextPos p) {
    POINT s{LONG(m.textRect.left - m.horzOffset + m.LineX(p.line, p.column) + 1),
            LONG(m.textRect.top + (p.line - m.store.TopRecord()) * m.lineHeight + m.lineHeight / 2)};
    // Fake motion takes positions on the screen, not in the window.
    ClientToScreen(w, &s);
    return s;
  };
  POINT a = screenAt({1, 1}), b = screenAt({9, 2});
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), a.x, a.y, 0);
  XSync(dpy, False);
  settle(400);
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XSync(dpy, False);
  settle(30);
  // An intermediate position with the button held, so the drag is more than a single jump to its
  // end.
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), (a.x + b.x) / 2, b.y, 0);
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), b.x, b.y, 0);
  XSync(dpy, False);
  settle(60);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XSync(dpy, False);
  auto marked = [&] {
    std::string o;
    for (char16_t c : m.MarkedText()) o += char(c);
    return o;
  };
  EXPECT_TRUE(pumpUntil([&] { return marked() == "=X+1\r\nR=(R"; })) << marked();
  // Lets the last painting reach the server before the two pictures are taken.
  settle(150);

  // The server shows what the layer drew.
  std::basic_string<uint32_t> px;
  int cx = 0, cy = 0;
  ASSERT_TRUE(kalo::wl::snapshotPixels(w, px, cx, cy));
  RECT wr;
  GetWindowRect(w, &wr);
  // Read from the root window, so this is what the screen shows. The rectangle must lie wholly on
  // the screen, or XGetImage fails.
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), wr.left, wr.top, unsigned(cx), unsigned(cy), AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  int differ = 0, markedPixels = 0;
  cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cx, cy);
  // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards.
  cairo_surface_flush(shot);
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      // Keeps the 24 colour bits. The layer's pixel is compared unmasked, so its top byte has to
      // be zero to match.
      uint32_t s = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
      // The stride counts bytes, so the row is found before the cast to 32-bit pixels.
      reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(shot) + y * cairo_image_surface_get_stride(shot))[x] = s;
      if (s != px[size_t(y) * size_t(cx) + size_t(x)]) ++differ;
      if (s == 0xC0C0C0) ++markedPixels;  // the marking's background on white
    }
  cairo_surface_mark_dirty(shot);
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalo-mle-x11.png";
  // Written ahead of the pixel checks, so the picture is there to look at when they fail.
  EXPECT_EQ(cairo_surface_write_to_png(shot, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(shot);
  XDestroyImage(img);
  EXPECT_EQ(differ, 0);
  // Equal pictures alone would also pass if the marking were missing from both.
  EXPECT_GT(markedPixels, 200);

  XCloseDisplay(dpy);
  DestroyWindow(w);
}

// In an object editor's text window, a real drag down the stop column from line 2 to line 5
// puts a stop on each of those lines, and the drawn stop marks show on the server.
TEST(X11Mle, AMarkColumnDragSetsStopsWithRealEvents) {
  kt::Xvfb& server = wlx::sharedServer();
  if (server.display.empty()) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", server.display.c_str(), 1);
  ASSERT_TRUE(kalo::wl::init(kalo::wl::Backend::x11));
  ASSERT_TRUE(textwin::RegisterMleClass());
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"MLE x11 editor frame";
  RegisterClassExW(&wc);
  HWND frame = CreateWindowExW(0, wc.lpszClassName, u"Editor", WS_OVERLAPPED | WS_VISIBLE, 60, 60, 320, 200, HWND{}, 0,
                               nullptr, nullptr);
  SetPropW(frame, u"KALO Property - Window Type", reinterpret_cast<HANDLE>(intptr_t(1)));
  SetPropW(frame, u"KALO Property - Name Class", reinterpret_cast<HANDLE>(intptr_t(3)));
  RECT c{};
  GetClientRect(frame, &c);
  HWND w = CreateWindowExW(0, textwin::kMleClass, u"", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0, 0, int(c.right),
                           int(c.bottom), frame, 32776, nullptr, nullptr);
  ASSERT_NE(w, HWND{});
  SendMessageW(w, textwin::MLE_SETMARKCOLUMNS, 1, 0);
  SendMessageW(w, textwin::MLE_SETLINENUMBERS, 1, 0);
  textwin::Mle& m = *textwin::MleOf(w);
  // Seven lines, 0 to 6; the drag will cover "B=2" to "E=5".
  m.InsertText(u"R FOO X\nA=1\nB=2\nC=3\nD=4\nE=5\nR=X");
  m.SetCaret({0, 0});
  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  auto gutterAt = [&](int32_t line) {
    // Two pixels inside the gutter's right edge, at the middle of the line's height.
    POINT s{LONG(m.gutterRect.right - 2),
            LONG(m.textRect.top + (line - m.store.TopRecord()) * m.lineHeight + m.lineHeight / 2)};
    ClientToScreen(w, &s);
    return s;
  };
  settle(200);
  POINT a = gutterAt(2), b = gutterAt(5);
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), a.x, a.y, 0);
  XSync(dpy, False);
  settle(200);
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XSync(dpy, False);
  settle(30);
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), b.x, (a.y + b.y) / 2, 0);
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), b.x, b.y, 0);
  XSync(dpy, False);
  settle(60);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XSync(dpy, False);
  auto stops = [&] {
    std::string o;
    for (int32_t i = 0; i < m.store.RecordCount(); ++i) o += (m.store.At(i).flags & textwin::LF_STOP) ? '1' : '.';
    return o;
  };
  // The released capture shows that the button's release has been handled too.
  EXPECT_TRUE(pumpUntil([&] { return stops() == "..1111." && GetCapture() == HWND{}; })) << stops();
  settle(150);
  RECT wr;
  // No snapshot of the layer is taken here, so the size comes from the window; the picture is
  // saved, not compared.
  GetWindowRect(w, &wr);
  const int cx = int(wr.right - wr.left), cy = int(wr.bottom - wr.top);
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), wr.left, wr.top, unsigned(cx), unsigned(cy), AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cx, cy);
  cairo_surface_flush(shot);
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x)
      reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(shot) + y * cairo_image_surface_get_stride(shot))[x] =
          uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
  cairo_surface_mark_dirty(shot);
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalo-mle-x11-stops.png";
  EXPECT_EQ(cairo_surface_write_to_png(shot, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(shot);
  XDestroyImage(img);
  XCloseDisplay(dpy);
  // Destroying the frame also destroys the MLE, its child.
  DestroyWindow(frame);
}

}  // namespace
