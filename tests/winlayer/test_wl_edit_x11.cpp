// The Edit control on a private Xvfb with real X events: keys typed through XTest become its
// text, Shift+Home selects and typing replaces the selection, a double click selects a word and
// a drag selects across lines; the server's screenshot matches what the layer drew.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "kalo/winlayer.h"
#include "wl_x11_kit.h"

namespace {

bool pin = [] { return setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1) == 0; }();

using wlx::pumpUntil;

void settle(int ms = 80) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

std::u16string textOf(HWND w) {
  WCHAR buf[256];
  int n = GetWindowTextW(w, buf, 256);
  return std::u16string(buf, size_t(n));
}

std::pair<int, int> selOf(HWND w) {
  DWORD a = 0, b = 0;
  SendMessageW(w, EM_GETSEL, WPARAM(&a), LPARAM(&b));
  return {int(a), int(b)};
}

using X11Edit = wlx::OnServer;

TEST_F(X11Edit, TypingSelectingAndClickingWorkWithRealEvents) {
  kalo::wl::registerStandardControls();
  WNDCLASSEXW wc{
      sizeof wc,    0,      DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_BTNFACE + 1), nullptr,
      u"Edit Host", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND top = CreateWindowExW(0, u"Edit Host", u"Edit", WS_OVERLAPPED | WS_VISIBLE, 40, 30, 300, 160, HWND{}, 0, nullptr,
                             nullptr);
  HWND edit = CreateWindowExW(0, u"Edit", u"",
                              WS_CHILD | WS_VISIBLE | WS_BORDER | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL, 10,
                              10, 280, 140, top, 5, nullptr, nullptr);
  LOGFONTW lf{};
  lf.lfHeight = -16;
  std::u16string face = u"DejaVu Sans Mono";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  SendMessageW(edit, WM_SETFONT, WPARAM(uint32_t(font)), TRUE);
  SetFocus(edit);
  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    ::Window focus;
    int revert;
    XGetInputFocus(dpy, &focus, &revert);
    return focus != PointerRoot && focus > 1;
  }));
  settle();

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
  for (KeySym s : {KeySym(XK_h), KeySym(XK_e), KeySym(XK_l), KeySym(XK_l), KeySym(XK_o), KeySym(XK_Return),
                   KeySym(XK_w), KeySym(XK_o), KeySym(XK_r), KeySym(XK_l), KeySym(XK_d)})
    tap(s);
  EXPECT_TRUE(pumpUntil([&] { return textOf(edit) == u"hello\r\nworld"; })) << "typed";
  tap(XK_Home, XK_Shift_L);
  EXPECT_EQ(selOf(edit), std::make_pair(7, 12));
  tap(XK_a, XK_Shift_L);
  tap(XK_p, XK_Shift_L);
  tap(XK_l, XK_Shift_L);
  EXPECT_TRUE(pumpUntil([&] { return textOf(edit) == u"hello\r\nAPL"; })) << "typed over the selection";
  tap(XK_Left);
  tap(XK_BackSpace);
  EXPECT_TRUE(pumpUntil([&] { return textOf(edit) == u"hello\r\nAL"; })) << "erased";

  // Pointer: a double click on "hello" selects it; a drag from "e" to the second line's end.
  auto screenAt = [&](int pos) {
    LRESULT p = SendMessageW(edit, EM_POSFROMCHAR, WPARAM(pos), 0);
    POINT s{GET_X_LPARAM(p) + 2, GET_Y_LPARAM(p) + 6};
    ClientToScreen(edit, &s);
    return s;
  };
  POINT h = screenAt(2);
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), h.x, h.y, 0);
  for (int i = 0; i < 2; ++i) {
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
  }
  XSync(dpy, False);
  EXPECT_TRUE(pumpUntil([&] { return selOf(edit) == std::make_pair(0, 5); }))
      << selOf(edit).first << " " << selOf(edit).second;
  POINT a = screenAt(1), b = screenAt(8);
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), a.x, a.y, 0);
  XSync(dpy, False);
  settle(400);  // not a double click
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XSync(dpy, False);
  settle(30);
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), (a.x + b.x) / 2, b.y, 0);
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), b.x + 40, b.y, 0);  // past the line's end
  XSync(dpy, False);
  settle(30);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XSync(dpy, False);
  EXPECT_TRUE(pumpUntil([&] { return selOf(edit) == std::make_pair(1, 9); }))
      << selOf(edit).first << " " << selOf(edit).second;
  settle(150);

  // The server shows what the layer drew: the text, the selection across two lines, the caret.
  std::basic_string<uint32_t> px;
  int cx = 0, cy = 0;
  ASSERT_TRUE(kalo::wl::snapshotPixels(top, px, cx, cy));
  RECT wr;
  GetWindowRect(top, &wr);
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), wr.left, wr.top, unsigned(cx), unsigned(cy), AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  int differ = 0, highlight = 0;
  cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cx, cy);
  cairo_surface_flush(shot);
  COLORREF hl = GetSysColor(COLOR_HIGHLIGHT);
  uint32_t hlRgb = (uint32_t(GetRValue(hl)) << 16) | (uint32_t(GetGValue(hl)) << 8) | GetBValue(hl);
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      uint32_t s = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
      reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(shot) + y * cairo_image_surface_get_stride(shot))[x] = s;
      if (s != px[size_t(y) * size_t(cx) + size_t(x)]) ++differ;
      if (s == hlRgb) ++highlight;
    }
  cairo_surface_mark_dirty(shot);
  const char* tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalo-winlayer-x11-edit.png";
  EXPECT_EQ(cairo_surface_write_to_png(shot, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(shot);
  XDestroyImage(img);
  EXPECT_EQ(differ, 0);
  EXPECT_GT(highlight, 200);  // the selection is shown

  XCloseDisplay(dpy);
  DestroyWindow(top);
  DeleteObject(font);
}

}  // namespace
