// The symbol toolbar and the character-cell window on a private Xvfb: symbols clicked with real
// pointer events arrive in the focused Edit control and in a focused MLE (the server's
// screenshots are kept for a look and match what the layer drew), and the cell window fits the work area the window
// manager sets on the root window (_NET_WORKAREA).
#include <gtest/gtest.h>

#include "kalo/mle.h"  // before Xlib, whose Status macro its line store would meet
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "kalo/cellwin.h"
#include "kalo/panekit.h"
#include "kalo/symbar.h"
#include "wl_x11_kit.h"

namespace {

using namespace kalo::tw;
using wlx::pumpUntil;

// Runs during static initialization, so the variable is in the environment before main and before
// any test starts the layer. The last argument of 1 replaces a value inherited from the shell.
bool pin = [] { return setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1) == 0; }();

// Waits by pumping messages rather than sleeping, so input and paints that arrive in the meantime
// are handled. The predicate turns true only once the deadline has passed.
void settle(int ms = 80) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

// Gives the test an X connection of its own, beside the layer's, to inject input and read the
// screen; the caller closes it. Null means no server or a failed set-up, and the tests then skip.
Display* startX11() {
  kt::Xvfb& server = wlx::sharedServer();
  if (server.display.empty()) return nullptr;
  // Must come before init, which is passed no display name.
  setenv("DISPLAY", server.display.c_str(), 1);
  // Process set-up runs once however many tests call this. A failure is remembered too, so later
  // calls return null without trying again.
  static bool ready = [] {
    char tmpl[] = "/tmp/kalo-textwin-x11-XXXXXX";
    // mkdtemp fills in the X's inside tmpl and returns that same array; setenv copies the string,
    // so the array may go out of scope.
    setenv("XDG_CONFIG_HOME", mkdtemp(tmpl), 1);
    return kalo::wl::init(kalo::wl::Backend::x11) && InitializeProcess() == 0 && RegisterAplClasses() == 0;
  }();
  return ready ? XOpenDisplay(server.display.c_str()) : nullptr;
}

std::u16string textOf(HWND w) {
  WCHAR buf[64] = {};
  int n = GetWindowTextW(w, buf, 64);
  return std::u16string(buf, size_t(n));
}

TEST(X11SymbolToolbar, AGlyphClickedOnTheToolbarArrivesInTheFocusedEditWindow) {
  Display* dpy = startX11();
  if (!dpy) GTEST_SKIP() << "Xvfb is not available";
  kalo::wl::registerStandardControls();
  installAssistProc();
  WNDCLASSEXW wc{
      sizeof wc,      0,      DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_BTNFACE + 1), nullptr,
      u"Symbar Host", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND top = CreateWindowExW(0, u"Symbar Host", u"Symbols", WS_OVERLAPPED | WS_VISIBLE, 20, 40, 600, 110, HWND{}, 0,
                             nullptr, nullptr);
  HWND bar = CreateWindowExW(0, u"KALO Assist Class", u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top, kAssistToolbarId,
                             CodeDllInstance, nullptr);
  HWND edit = CreateWindowExW(0, u"Edit", u"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 40, 300, 28, top,
                              kAssistEditId, nullptr, nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -18;
  std::u16string face = u"DejaVu Sans Mono";
  // The copy brings no terminator; the zeroed structure supplies it, as the 16 characters leave
  // room in the 32 of lfFaceName.
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  SendMessageW(edit, WM_SETFONT, WPARAM(uint32_t(font)), TRUE);
  SetFocus(edit);
  // SetFocus is the layer's view; this waits for the server's. None is 0 and PointerRoot is 1, so
  // only a real window passes the test.
  ASSERT_TRUE(pumpUntil([&] {
    ::Window focus;
    int revert;
    XGetInputFocus(dpy, &focus, &revert);
    return focus != PointerRoot && focus > 1;
  }));
  settle();

  RECT client;
  GetClientRect(bar, &client);
  // The width is read back from the window, not taken from the 10 passed at creation. Each
  // character of the assist text, blanks included, takes one cell, so an index in the text is also
  // a cell number.
  int cell = client.right / int(std::u16string(assistText()).size());
  auto click = [&](int i) {
    // Aims at the middle of cell i, past a 1-pixel left edge. With cells 8 wide, index 6 gives 1 +
    // 48 + 4 = 53.
    POINT p{1 + i * cell + cell / 2, GetSystemMetrics(SM_CYEDGE) + 6};
    ClientToScreen(bar, &p);
    // A fake button event carries no position and acts wherever the pointer is, so the motion has
    // to come first, in root window coordinates.
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), p.x, p.y, 0);
    // XSync returns once the server has processed the request; the settle after it lets the layer
    // handle the resulting events before the next step.
    XSync(dpy, False);
    settle(30);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XSync(dpy, False);
    settle(30);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XSync(dpy, False);
    settle(30);
  };
  std::u16string text = assistText();
  click(int(text.find(u'⍴')));
  click(int(text.find(u'⍳')));
  click(6);  // a blank between groups: nothing
  click(int(text.find(u'⍵')));
  // The exact comparison also proves that the click on the blank inserted nothing.
  EXPECT_TRUE(pumpUntil([&] { return textOf(edit) == u"⍴⍳⍵"; })) << textOf(edit).size();
  // A click on the toolbar must leave the focus where it was, or the next symbol would have no
  // edit window to go to.
  EXPECT_EQ(GetFocus(), edit);
  settle(150);

  // The server shows what the layer drew; the screenshot is kept for a look.
  std::basic_string<uint32_t> px;
  int cx = 0, cy = 0;
  ASSERT_TRUE(kalo::wl::snapshotPixels(top, px, cx, cy));
  RECT wr;
  GetWindowRect(top, &wr);
  // Read from the root window, so this is what the screen shows, including anything lying over the
  // window. The rectangle must be wholly on the screen, or the server answers BadMatch.
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), wr.left, wr.top, unsigned(cx), unsigned(cy), AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  int differ = 0;
  cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cx, cy);
  cairo_surface_flush(shot);
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      // The top byte of a pixel carries no colour and may differ between the two sides, so it is
      // masked off before the comparison.
      uint32_t s = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
      reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(shot) + y * cairo_image_surface_get_stride(shot))[x] = s;
      if (s != px[size_t(y) * size_t(cx) + size_t(x)]) ++differ;
    }
  cairo_surface_mark_dirty(shot);
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalo-textwin-x11-symbar.png";
  // Written before the difference count is checked, so a mismatch still leaves a picture to look
  // at.
  EXPECT_EQ(cairo_surface_write_to_png(shot, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(shot);
  XDestroyImage(img);
  EXPECT_EQ(differ, 0);

  XCloseDisplay(dpy);
  DestroyWindow(top);
  DeleteObject(font);
}

// The top-level X window whose title is `title`, and its place on the screen as the server has it.
bool serverPlace(Display* dpy, const char* title, int* x, int* y) {
  ::Window root, parent, *kids = nullptr;
  unsigned n = 0;
  bool found = false;
  // Only direct children of the root are listed; a window reparented into a window manager's frame
  // would not be found.
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n)) return false;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(dpy, kids[i], &name) && name) {
      if (std::string(name) == title) {
        ::Window child;
        // Turns the window's own origin into root coordinates. x and y are written only on a
        // match, so they keep their old values when the result is false.
        XTranslateCoordinates(dpy, kids[i], DefaultRootWindow(dpy), 0, 0, x, y, &child);
        found = true;
      }
      XFree(name);
    }
  }
  XFree(kids);
  return found;
}

TEST(X11SymbolToolbar, AGlyphClickedOnTheToolbarArrivesInTheFocusedMle) {
  Display* dpy = startX11();
  if (!dpy) GTEST_SKIP() << "Xvfb is not available";
  installAssistProc();
  // The runtime registered the class; the MLE's procedure goes in its slot, as the session does.
  SetAplClassProc("MleProc", textwin::MleProc);
  WNDCLASSEXW wc{
      sizeof wc,          0,      DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_BTNFACE + 1), nullptr,
      u"Mle Symbar Host", nullptr};
  RegisterClassExW(&wc);
  HWND top = CreateWindowExW(0, u"Mle Symbar Host", u"Symbols MLE", WS_OVERLAPPED | WS_VISIBLE, 20, 40, 560, 150,
                             HWND{}, 0, nullptr, nullptr);
  HWND bar = CreateWindowExW(0, u"KALO Assist Class", u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top, kAssistToolbarId,
                             CodeDllInstance, nullptr);
  HWND mle =
      CreateWindowExW(0, textwin::kMleClass, u"", WS_CHILD | WS_VISIBLE, 0, 40, 550, 80, top, 32776, nullptr, nullptr);
  ASSERT_TRUE(uint32_t(mle));
  textwin::Mle& m = *textwin::MleOf(mle);
  m.InsertText(u"X←");
  SetFocus(mle);
  // Clicks go where the server has put the window, once it has.
  int sx = 0, sy = 0;
  ASSERT_TRUE(pumpUntil([&] { return serverPlace(dpy, "Symbols MLE", &sx, &sy); }));
  ASSERT_TRUE(pumpUntil([&] {
    ::Window focus;
    int revert;
    XGetInputFocus(dpy, &focus, &revert);
    return focus != PointerRoot && focus > 1;
  }));
  settle();
  RECT client, barRect, topRect;
  GetClientRect(bar, &client);
  GetWindowRect(bar, &barRect);
  GetWindowRect(top, &topRect);
  POINT topClient{0, 0};
  ClientToScreen(top, &topClient);
  // Asked again after settling, in case the window moved since it first appeared.
  ASSERT_TRUE(serverPlace(dpy, "Symbols MLE", &sx, &sy));
  int cell = client.right / int(std::u16string(assistText()).size());
  auto click = [&](int i) {
    // Adds the toolbar's offset within the client area to the origin the server reports, so the
    // click lands correctly even if the layer's idea of the window's position differs.
    int x = sx + int(barRect.left - topClient.x) + 1 + i * cell + cell / 2;
    int y = sy + int(barRect.top - topClient.y) + GetSystemMetrics(SM_CYEDGE) + 6;
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XSync(dpy, False);
  };
  std::u16string text = assistText();
  click(int(text.find(u'⍴')));
  // The second click waits for the first symbol to reach the store, which keeps the order of the
  // two certain.
  ASSERT_TRUE(pumpUntil([&] { return m.store.LineText(0) == u"X←⍴"; })) << m.store.LineText(0).size();
  click(int(text.find(u'⍳')));
  EXPECT_TRUE(pumpUntil([&] { return m.store.LineText(0) == u"X←⍴⍳"; })) << m.store.LineText(0).size();
  EXPECT_EQ(GetFocus(), mle);
  EXPECT_EQ(m.Caret(), (textwin::TextPos{4, 0}));
  // The screenshot, once the server shows what the layer drew.
  std::basic_string<uint32_t> px;
  int cx = 0, cy = 0;
  XImage* img = nullptr;
  auto same = [&] {
    if (img) XDestroyImage(img);
    // Carries out any pending paint first, so the snapshot is not compared in a stale state.
    UpdateWindow(top);
    if (!kalo::wl::snapshotPixels(top, px, cx, cy)) return false;
    img = XGetImage(dpy, DefaultRootWindow(dpy), sx, sy, unsigned(cx), unsigned(cy), AllPlanes, ZPixmap);
    if (!img) return false;
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x)
        if ((uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF) != px[size_t(y) * size_t(cx) + size_t(x)]) return false;
    return true;
  };
  // Not an ASSERT: if the pictures never agree, the last image is still saved below.
  EXPECT_TRUE(pumpUntil(same));
  ASSERT_NE(img, nullptr);
  cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cx, cy);
  cairo_surface_flush(shot);
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x)
      reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(shot) + y * cairo_image_surface_get_stride(shot))[x] =
          uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
  cairo_surface_mark_dirty(shot);
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalo-textwin-x11-symbar-mle.png";
  EXPECT_EQ(cairo_surface_write_to_png(shot, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(shot);
  XDestroyImage(img);
  XCloseDisplay(dpy);
  DestroyWindow(top);
}

TEST(X11CellWindow, FitsTheWorkAreaTheWindowManagerSets) {
  Display* dpy = startX11();
  if (!dpy) GTEST_SKIP() << "Xvfb is not available";
  installTextProc();
  int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
  // A panel of 30 pixels above and 50 below, as a window manager would announce it.
  long area[4] = {0, 30, sw, sh - 80};
  Atom workarea = XInternAtom(dpy, "_NET_WORKAREA", False);
  // Xlib takes format 32 data as an array of long, even where long has 64 bits, hence the type of
  // area. The 4 counts items, not bytes.
  XChangeProperty(dpy, DefaultRootWindow(dpy), workarea, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(area), 4);
  // The layer reads the property over another connection, so the server must have it before the
  // query below.
  XSync(dpy, False);
  RECT r{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0));
  EXPECT_EQ(r.top, 30);
  // The area starts at 30 and is sh - 80 high, so it ends at sh - 50: 718 on a screen 768 high.
  EXPECT_EQ(r.bottom, sh - 50);
  EXPECT_EQ(r.right, sw);

  HWND w = CreateWindowExW(0, u"KALO Text Class", u"cells", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 30, 100, 100, HWND{},
                           0, CodeDllInstance, nullptr);
  ASSERT_TRUE(uint32_t(w));
  int32_t rows = 0, columns = 0;
  SendMessageW(w, TW_GETSCREENSIZE, WPARAM(&rows), LPARAM(&columns));
  uint16_t cw = 0, ch = 0;
  SendMessageW(w, TW_GETCELLSIZE, WPARAM(&cw), LPARAM(&ch));
  RECT nc{0, 0, 0, 0};
  // Adjusting an empty rectangle leaves just the frame: top goes negative and bottom positive, and
  // their difference is the height of borders, caption and menu.
  AdjustWindowRectEx(&nc, WS_OVERLAPPEDWINDOW | WS_VISIBLE, TRUE, 0);  // with its menu
  EXPECT_EQ(columns, 80);
  // Whole rows only. With sh 768, a frame of 44 and cells 16 high, (688 - 44) / 16 gives 40, and
  // the 4 pixels left over are dropped.
  EXPECT_EQ(rows, (sh - 80 - (nc.bottom - nc.top)) / ch);

  // The server is shared, so the property must not outlive this test. Asking again also shows that
  // the earlier work area was not kept.
  XDeleteProperty(dpy, DefaultRootWindow(dpy), workarea);
  XSync(dpy, False);
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0));
  EXPECT_EQ(r.top, 0);  // no window manager: the whole screen
  EXPECT_EQ(r.bottom, sh);
  DestroyWindow(w);
  XCloseDisplay(dpy);
}

}  // namespace
