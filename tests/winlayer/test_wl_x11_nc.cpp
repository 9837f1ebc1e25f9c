// Window scroll bars on a real X server (a private Xvfb): pointer clicks and a drag sent through
// XTest scroll a window of numbered lines, and what the server shows afterwards is the old
// picture moved by exactly that many lines, so the scrolled pixels and only the changed
// rectangles reached the server. The pointer's shape follows the window's cursor.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_internal.h"
#include "wl_x11_kit.h"

namespace {

using wlx::pumpUntil;

bool pin = [] { return setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1) == 0; }();

constexpr int kLine = 16, kLines = 200;
int paints = 0;

// A list of 200 coloured, numbered lines; the vertical bar's position is the first line shown.
LRESULT linesProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_VSCROLL: {
      SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
      GetScrollInfo(h, SB_VERT, &si);
      int pos = si.nPos;
      switch (LOWORD(wp)) {
        case SB_LINEUP: pos--; break;
        case SB_LINEDOWN: pos++; break;
        case SB_PAGEUP: pos -= int(si.nPage); break;
        case SB_PAGEDOWN: pos += int(si.nPage); break;
        case SB_THUMBTRACK: pos = si.nTrackPos; break;
        default: return 0;
      }
      int old = si.nPos;
      SetScrollPos(h, SB_VERT, pos, TRUE);
      pos = GetScrollPos(h, SB_VERT);
      if (pos != old) {
        ScrollWindowEx(h, 0, (old - pos) * kLine, nullptr, nullptr, HRGN{}, nullptr, SW_INVALIDATE | SW_ERASE);
        UpdateWindow(h);
      }
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      int first = GetScrollPos(h, SB_VERT);
      SetBkMode(dc, TRANSPARENT);
      for (int i = ps.rcPaint.top / kLine; i * kLine < ps.rcPaint.bottom; ++i) {
        int n = first + i;
        RECT r{0, i * kLine, 400, (i + 1) * kLine};
        HBRUSH b = CreateSolidBrush(RGB((n * 37) & 0xFF, (n * 91) & 0xFF, 200));
        FillRect(dc, &r, b);
        DeleteObject(b);
        std::string digits = std::to_string(n);
        std::u16string t = u"line " + std::u16string(digits.begin(), digits.end());
        TextOutW(dc, 4, i * kLine, t.data(), int(t.size()));
      }
      EndPaint(h, &ps);
      ++paints;
      return 0;
    }
  }
  return DefWindowProcW(h, m, wp, lp);
}

void settle() {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
}

// The server's pixels of a screen rectangle, and a PNG of them for a person to look at.
std::vector<uint32_t> shot(Display* dpy, RECT r, const std::string& name) {
  int cx = r.right - r.left, cy = r.bottom - r.top;
  std::vector<uint32_t> px = kt::grab(dpy, r.left, r.top, cx, cy, "kalo-winlayer-" + name);
  px.resize(size_t(cx) * size_t(cy));  // black where the server gave no image
  return px;
}

// Rows [from, from + n) of `a` equal rows [to, to + n) of `b` (width cx).
int rowsDiffer(const std::vector<uint32_t>& a, int from, const std::vector<uint32_t>& b, int to, int n, int cx) {
  int bad = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < cx; ++x)
      if (a[size_t(from + y) * size_t(cx) + size_t(x)] != b[size_t(to + y) * size_t(cx) + size_t(x)]) ++bad;
  return bad;
}

using X11ScrollBars = wlx::OnServer;
using X11Cursor = wlx::OnServer;
using X11Tracking = wlx::OnServer;

TEST_F(X11ScrollBars, AClickOnTheArrowScrollsALineAndAThumbDragItsDistance) {
  WNDCLASSEXW wc{sizeof wc,    0,      linesProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
                 u"X11 Lines", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND w = CreateWindowExW(0, u"X11 Lines", u"Lines", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, 40, 30, 260,
                           20 * kLine, HWND{}, 0, nullptr, nullptr);
  ASSERT_TRUE(IsWindow(w));
  RECT cr;
  GetClientRect(w, &cr);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, kLines - 1, UINT(cr.bottom / kLine), 0, 0};
  SetScrollInfo(w, SB_VERT, &si, TRUE);
  ASSERT_TRUE(pumpUntil([] { return paints > 0; }));
  settle();

  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  RECT wr;
  GetWindowRect(w, &wr);
  const int sb = GetSystemMetrics(SM_CXVSCROLL), cx = cr.right, height = cr.bottom;
  RECT client{wr.left, wr.top, wr.left + cx, wr.top + height};
  auto pointer = [&](int x, int y, int button) {  // button 0: move only; 1 press; -1 release
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), wr.left + x, wr.top + y, 0);
    if (button) XTestFakeButtonEvent(dpy, 1, button > 0 ? True : False, 0);
    XSync(dpy, False);
  };
  auto before = shot(dpy, client, "x11-lines-before");

  // The down arrow: one line.
  pointer(cx + sb / 2, height - sb / 2, 1);
  pointer(cx + sb / 2, height - sb / 2, -1);
  ASSERT_TRUE(pumpUntil([&] { return GetScrollPos(w, SB_VERT) == 1; })) << GetScrollPos(w, SB_VERT);
  settle();
  auto afterLine = shot(dpy, client, "x11-lines-after-arrow");
  EXPECT_EQ(rowsDiffer(before, kLine, afterLine, 0, height - 2 * kLine, cx), 0) << "moved up by one line";
  EXPECT_GT(rowsDiffer(before, 0, afterLine, 0, kLine, cx), 0) << "the top line changed";

  // The thumb, dragged down 60 pixels: the position moves by 60 × positions ÷ pixels travelled.
  int page = int(si.nPage), track = height - 2 * sb, thumb = std::max(8, track * page / kLines);
  int travel = track - thumb, span = kLines - page;
  int thumbTop = sb + travel * 1 / span;
  int y0 = thumbTop + thumb / 2;
  pointer(cx + sb / 2, y0, 1);
  for (int d = 10; d <= 60; d += 10) pointer(cx + sb / 2, y0 + d, 0);
  pointer(cx + sb / 2, y0 + 60, -1);
  int want = (60 * span + travel / 2) / travel;  // from position 1
  ASSERT_TRUE(pumpUntil([&] { return std::abs(GetScrollPos(w, SB_VERT) - 1 - want) <= 1; }))
      << GetScrollPos(w, SB_VERT) << " want " << 1 + want;
  settle();
  int moved = GetScrollPos(w, SB_VERT) - 1;
  auto afterDrag = shot(dpy, client, "x11-lines-after-drag");
  int keep = height - moved * kLine - kLine;
  if (keep > 0) {
    EXPECT_EQ(rowsDiffer(afterLine, moved * kLine, afterDrag, 0, keep, cx), 0) << "moved by " << moved;
  }

  // What the server shows is what the window's surface holds: nothing was left behind.
  std::basic_string<uint32_t> px;
  int sx = 0, sy = 0;
  ASSERT_TRUE(kalo::wl::snapshotPixels(w, px, sx, sy));
  auto whole = shot(dpy, wr, "x11-lines-window");
  int differ = 0;
  for (size_t i = 0; i < whole.size() && i < px.size(); ++i) differ += whole[i] != px[i];
  EXPECT_EQ(differ, 0);
  DestroyWindow(w);
  XCloseDisplay(dpy);
}

// The server's current pointer image, as bytes to compare.
std::vector<unsigned long> cursorImage(Display* dpy) {
  XFixesCursorImage* c = XFixesGetCursorImage(dpy);
  if (!c) return {};
  std::vector<unsigned long> v{c->width, c->height, c->xhot, c->yhot};
  v.insert(v.end(), c->pixels, c->pixels + size_t(c->width) * c->height);
  XFree(c);
  return v;
}

TEST_F(X11Cursor, ThePointerShowsTheClassCursorInTheClientAndTheArrowOnTheScrollBar) {
  WNDCLASSEXW wc{sizeof wc,
                 0,
                 linesProc,
                 0,
                 0,
                 nullptr,
                 nullptr,
                 LoadCursorW(nullptr, IDC_IBEAM),
                 HBRUSH(COLOR_WINDOW + 1),
                 nullptr,
                 u"X11 Text",
                 nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND w = CreateWindowExW(0, u"X11 Text", u"Text", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, 40, 30, 200, 160,
                           HWND{}, 0, nullptr, nullptr);
  ASSERT_TRUE(pumpUntil([] { return paints > 0; }));
  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  RECT wr;
  GetWindowRect(w, &wr);
  auto over = [&](int x, int y) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    XSync(dpy, False);
    settle();
    return cursorImage(dpy);
  };
  auto outside = over(wr.right + 40, wr.bottom + 40);
  auto text = over(wr.left + 30, wr.top + 30);
  auto bar = over(wr.right - GetSystemMetrics(SM_CXVSCROLL) / 2, wr.top + 60);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text, outside);
  EXPECT_NE(bar, text);
  EXPECT_NE(bar, outside);
  EXPECT_EQ(over(wr.left + 50, wr.top + 50), text);  // back in the client: the I-beam again
  DestroyWindow(w);
  XCloseDisplay(dpy);
}

// A sizable window's tracking sizes reach the window manager as its size hints, and a size given
// from outside beyond them (as a window manager that ignores the hints would give) is answered
// with the nearest size the window takes, without pixels being made for the size given first.
int widestSurface = 0;

LRESULT limitedProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_GETMINMAXINFO) {
    {
      std::lock_guard lk(kalo::wl::state().mu);
      if (auto w = kalo::wl::win(h); w && w->surface)
        widestSurface = std::max(widestSurface, cairo_image_surface_get_width(w->surface));
    }
    auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
    mm->ptMinTrackSize = {200, 150};
    mm->ptMaxTrackSize = {400, 300};
    return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

TEST_F(X11Tracking, TheWindowManagerHearsTheTrackingSizesAndASizeBeyondThemIsAnswered) {
  WNDCLASSEXW wc{
      sizeof wc,      0,      limitedProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
      u"X11 Limited", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND w = CreateWindowExW(0, u"X11 Limited", u"Limited", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 30, 300, 200, HWND{}, 0,
                           nullptr, nullptr);
  ASSERT_TRUE(IsWindow(w));
  settle();
  Display* dpy = XOpenDisplay(server.display.c_str());
  ASSERT_NE(dpy, nullptr);
  ::Window root, parent, *kids = nullptr, xw = 0;
  unsigned n = 0;
  ASSERT_TRUE(XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n));
  for (unsigned i = 0; i < n && !xw; ++i) {
    char* name = nullptr;
    if (XFetchName(dpy, kids[i], &name) && name) {
      if (std::string(name) == "Limited") xw = kids[i];
      XFree(name);
    }
  }
  if (kids) XFree(kids);
  ASSERT_NE(xw, 0u);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(dpy, xw, &hints, &supplied));
  EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
  EXPECT_EQ(hints.min_width, 200);
  EXPECT_EQ(hints.min_height, 150);
  EXPECT_EQ(hints.max_width, 400);
  EXPECT_EQ(hints.max_height, 300);
  auto xSize = [&] {
    ::Window r;
    int x, y;
    unsigned cx = 0, cy = 0, bw, depth;
    XGetGeometry(dpy, xw, &r, &x, &y, &cx, &cy, &bw, &depth);
    return SIZE{LONG(cx), LONG(cy)};
  };
  auto held = [&](SIZE want) {
    return pumpUntil([&] {
      RECT wr;
      GetWindowRect(w, &wr);
      SIZE x = xSize();
      return wr.right - wr.left == want.cx && wr.bottom - wr.top == want.cy && x.cx == want.cx && x.cy == want.cy;
    });
  };
  XResizeWindow(dpy, xw, 700, 650);
  XSync(dpy, False);
  EXPECT_TRUE(held({400, 300}));
  EXPECT_LE(widestSurface, 400);
  XResizeWindow(dpy, xw, 20, 20);
  XSync(dpy, False);
  EXPECT_TRUE(held({200, 150}));
  XResizeWindow(dpy, xw, 321, 222);  // within the limits: taken as it is
  XSync(dpy, False);
  EXPECT_TRUE(held({321, 222}));
  DestroyWindow(w);
  XCloseDisplay(dpy);
}

}  // namespace
