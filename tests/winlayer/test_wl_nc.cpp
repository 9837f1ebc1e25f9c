// The non-client area headless: client rectangles left by borders and scroll bars, the frame
// messages, scroll bars driven by injected clicks and drags, the caret, scrolling and
// redrawing, deferred moves, the per-queue paint order and handles that do not come back soon.
#include <algorithm>
#include <set>
#include <vector>

#include "wl_test_kit.h"

namespace {

struct Scroll {
  UINT msg;
  int code, pos;
};
std::vector<Scroll> scrolls;
std::vector<HWND> painted;
int nccalcs = 0;

// A window that scrolls its bars as a program does: lines of 1, pages of the bar's page, the
// thumb's tracked position.
LRESULT scrollerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_VSCROLL:
    case WM_HSCROLL: {
      int bar = m == WM_VSCROLL ? SB_VERT : SB_HORZ;
      scrolls.push_back({m, LOWORD(wp), HIWORD(wp)});
      SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
      GetScrollInfo(h, bar, &si);
      int64_t pos = si.nPos;
      switch (LOWORD(wp)) {
        case SB_LINEUP: pos--; break;
        case SB_LINEDOWN: pos++; break;
        case SB_PAGEUP: pos -= si.nPage; break;
        case SB_PAGEDOWN: pos += si.nPage; break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: pos = si.nTrackPos; break;
        default: return 0;
      }
      SetScrollPos(h, bar, int(std::clamp<int64_t>(pos, INT32_MIN, INT32_MAX)), TRUE);
      return 0;
    }
    case WM_PAINT: {
      painted.push_back(h);
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
  }
  return DefWindowProcW(h, m, wp, lp);
}

// Answers WM_NCCALCSIZE with its own frame: 10 pixels on top, nothing elsewhere.
LRESULT topBandProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCALCSIZE) {
    ++nccalcs;
    reinterpret_cast<NCCALCSIZE_PARAMS*>(lp)->rgrc[0].top += 10;
    return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

const bool kClasses = [] {
  WNDCLASSEXW wc{sizeof wc,
                 0,
                 scrollerProc,
                 0,
                 0,
                 nullptr,
                 nullptr,
                 LoadCursorW(nullptr, IDC_IBEAM),
                 HBRUSH(COLOR_WINDOW + 1),
                 nullptr,
                 u"NC Scroller",
                 nullptr};
  RegisterClassExW(&wc);
  wc.lpfnWndProc = topBandProc;
  wc.lpszClassName = u"NC Band";
  RegisterClassExW(&wc);
  return true;
}();

HWND frame(int w = 300, int h = 200) {
  return CreateWindowExW(0, u"NC Scroller", u"", WS_POPUP | WS_VISIBLE, 0, 0, w, h, HWND{}, 0, nullptr, nullptr);
}

HWND child(HWND parent, DWORD style, DWORD ex, int x, int y, int w, int h, const char16_t* cls = u"NC Scroller") {
  return CreateWindowExW(ex, cls, u"", WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent, 0, nullptr, nullptr);
}

void setBar(HWND w, int bar, int lo, int hi, int page, int pos) {
  SCROLLINFO si{sizeof si, SIF_ALL, lo, hi, UINT(page), pos, 0};
  SetScrollInfo(w, bar, &si, TRUE);
}

TEST(NonClient, BordersAndScrollBarsLeaveTheClientRectangleAdjustWindowRectAgrees) {
  HWND top = frame();
  const int sb = GetSystemMetrics(SM_CXVSCROLL);
  struct Case {
    DWORD style, ex;
    int l, t, r, b;  // client insets
  } const cases[] = {
      {0, 0, 0, 0, 0, 0},
      {WS_BORDER, 0, 1, 1, 1, 1},
      {0, WS_EX_CLIENTEDGE, 2, 2, 2, 2},
      {WS_BORDER, WS_EX_CLIENTEDGE, 3, 3, 3, 3},
      {WS_DLGFRAME, 0, 3, 3, 3, 3},
      {WS_THICKFRAME, 0, 4, 4, 4, 4},
      {WS_VSCROLL, 0, 0, 0, sb, 0},
      {WS_HSCROLL, 0, 0, 0, 0, sb},
      {WS_VSCROLL | WS_HSCROLL, WS_EX_CLIENTEDGE, 2, 2, 2 + sb, 2 + sb},
  };
  for (const auto& c : cases) {
    HWND w = child(top, c.style, c.ex, 10, 10, 120, 90);
    RECT cr, wr;
    GetClientRect(w, &cr);
    GetWindowRect(w, &wr);
    EXPECT_EQ(cr.right, 120 - c.l - c.r) << std::hex << c.style << " " << c.ex;
    EXPECT_EQ(cr.bottom, 90 - c.t - c.b) << std::hex << c.style << " " << c.ex;
    POINT o{0, 0};
    ClientToScreen(w, &o);
    EXPECT_EQ(o.x - wr.left, c.l);
    EXPECT_EQ(o.y - wr.top, c.t);
    // Without scroll bars the window rectangle around a client rectangle is AdjustWindowRectEx's.
    RECT adj{0, 0, 50, 40};
    AdjustWindowRectEx(&adj, WS_CHILD | (c.style & ~DWORD(WS_VSCROLL | WS_HSCROLL)), FALSE, c.ex);
    int side = c.l;
    EXPECT_EQ(adj.right - adj.left, 50 + 2 * side);
    DestroyWindow(w);
  }
  // A top-level window with a caption has the window manager's frame: only its menu counts.
  RECT adj{0, 0, 50, 40};
  AdjustWindowRectEx(&adj, WS_OVERLAPPEDWINDOW, TRUE, 0);
  EXPECT_EQ(adj.left, 0);
  EXPECT_EQ(adj.top, -GetSystemMetrics(SM_CYMENU));
  DestroyWindow(top);
}

TEST(NonClient, ThePartsAnswerHitTestsAndAWindowsOwnCalcSizeDecidesItsClient) {
  HWND top = frame();
  HWND w = child(top, WS_VSCROLL | WS_HSCROLL | WS_BORDER, 0, 20, 20, 150, 100);
  RECT wr;
  GetWindowRect(w, &wr);
  const int sb = GetSystemMetrics(SM_CXVSCROLL);
  struct Probe {
    int x, y;
    LRESULT hit;
  } const probes[] = {
      {0, 50, HTBORDER},
      {5, 5, HTCLIENT},
      {150 - 1 - sb / 2, 10, HTVSCROLL},
      {10, 100 - 1 - sb / 2, HTHSCROLL},
      {150 - 1 - sb / 2, 100 - 1 - sb / 2, HTNOWHERE},  // the corner between the bars
      {-3, 10, HTNOWHERE},
  };
  for (const auto& p : probes)
    EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(wr.left + p.x, wr.top + p.y)), p.hit) << p.x << "," << p.y;
  EXPECT_EQ(WindowFromPoint(POINT{wr.left + 150 - 1 - sb / 2, wr.top + 10}), w);  // the frame is the window's

  nccalcs = 0;
  HWND band = child(top, 0, 0, 200, 10, 80, 60, u"NC Band");
  EXPECT_GE(nccalcs, 1);
  RECT cr;
  GetClientRect(band, &cr);
  EXPECT_EQ(cr.bottom, 50);
  EXPECT_EQ(SendMessageW(band, WM_NCHITTEST, 0, MAKELPARAM(200 + 5, 10 + 5)), HTBORDER);
  // Its frame goes with it when it grows, asked again.
  int before = nccalcs;
  SetWindowPos(band, HWND{}, 0, 0, 80, 90, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_GT(nccalcs, before);
  GetClientRect(band, &cr);
  EXPECT_EQ(cr.bottom, 80);
  DestroyWindow(top);
}

TEST(ScrollBars, TheRangeShowsAndHidesTheBarAndTheClientFollows) {
  HWND top = frame();
  HWND w = child(top, 0, 0, 0, 0, 200, 150);
  const int sb = GetSystemMetrics(SM_CXVSCROLL);
  RECT cr;
  setBar(w, SB_VERT, 0, 99, 10, 5);  // needed: the bar appears
  EXPECT_TRUE(GetWindowLongPtrW(w, GWL_STYLE) & WS_VSCROLL);
  GetClientRect(w, &cr);
  EXPECT_EQ(cr.right, 200 - sb);
  setBar(w, SB_VERT, 0, 99, 100, 0);  // the page holds everything: hidden again
  EXPECT_FALSE(GetWindowLongPtrW(w, GWL_STYLE) & WS_VSCROLL);
  GetClientRect(w, &cr);
  EXPECT_EQ(cr.right, 200);
  SCROLLINFO si{sizeof si, SIF_ALL | SIF_DISABLENOSCROLL, 0, 9, 10, 0, 0};  // kept, disabled
  SetScrollInfo(w, SB_HORZ, &si, TRUE);
  EXPECT_FALSE(GetWindowLongPtrW(w, GWL_STYLE) & WS_HSCROLL);
  ShowScrollBar(w, SB_HORZ, TRUE);
  SetScrollInfo(w, SB_HORZ, &si, TRUE);
  EXPECT_TRUE(GetWindowLongPtrW(w, GWL_STYLE) & WS_HSCROLL);
  GetClientRect(w, &cr);
  EXPECT_EQ(cr.bottom, 150 - sb);
  // Positions are kept within the range less the page.
  setBar(w, SB_VERT, 0, 99, 10, 500);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 90);
  int lo = -1, hi = -1;
  GetScrollRange(w, SB_VERT, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 99);
  ShowScrollBar(w, SB_BOTH, FALSE);
  GetClientRect(w, &cr);
  EXPECT_EQ(cr.right, 200);
  EXPECT_EQ(cr.bottom, 150);
  // Ranges at the ends of int draw and track without overflow; a reversed range is empty.
  struct Extreme {
    int lo, hi;
    UINT page;
    int pos, want;
  } const extremes[] = {
      {INT32_MIN, INT32_MAX, 0xFFFFFFFFu, 0, 0},
      {INT32_MIN, INT32_MAX, 1u << 30, INT32_MAX, INT32_MAX - (1 << 30) + 1},
      {INT32_MIN, INT32_MAX, 0, INT32_MIN, INT32_MIN},
      {50, 10, 0, 30, 50},
  };
  RECT wr;
  GetWindowRect(w, &wr);
  for (const auto& e : extremes) {
    ShowScrollBar(w, SB_VERT, TRUE);
    setBar(w, SB_VERT, e.lo, e.hi, int(e.page), e.pos);
    EXPECT_EQ(GetScrollPos(w, SB_VERT), e.want) << e.lo << " " << e.hi << " " << e.page;
    kalo::wl::injectMouse(WM_LBUTTONDOWN, wr.right - 3, wr.top + 75, MK_LBUTTON);
    kalo::wl::injectMouse(WM_MOUSEMOVE, wr.right - 3, wr.top + 100, MK_LBUTTON);
    kalo::wl::injectMouse(WM_LBUTTONUP, wr.right - 3, wr.top + 100, 0);
    pumpAll();
  }
  DestroyWindow(top);
}

// Injected presses on the parts of a vertical bar, each with the messages it sends.
TEST(ScrollBars, ArrowsPagesAndTheThumbSendTheirScrollCodes) {
  HWND top = frame(300, 260);
  HWND w = child(top, WS_VSCROLL, 0, 20, 20, 200, 220);
  setBar(w, SB_VERT, 0, 199, 20, 50);
  pumpAll();
  RECT wr;
  GetWindowRect(w, &wr);
  const int sb = GetSystemMetrics(SM_CXVSCROLL);
  int x = wr.right - sb / 2, len = 220;
  auto press = [&](std::vector<POINT> path) {  // down at the first point, moves, up at the last
    scrolls.clear();
    kalo::wl::injectMouse(WM_LBUTTONDOWN, path.front().x, path.front().y, MK_LBUTTON);
    for (size_t i = 1; i < path.size(); ++i) kalo::wl::injectMouse(WM_MOUSEMOVE, path[i].x, path[i].y, MK_LBUTTON);
    kalo::wl::injectMouse(WM_LBUTTONUP, path.back().x, path.back().y, 0);
    pumpAll();
  };
  press({{x, wr.top + 3}});
  ASSERT_EQ(scrolls.size(), 2u);
  EXPECT_EQ(scrolls[0].code, SB_LINEUP);
  EXPECT_EQ(scrolls[1].code, SB_ENDSCROLL);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 49);
  press({{x, wr.top + len - 3}});
  EXPECT_EQ(scrolls.at(0).code, SB_LINEDOWN);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 50);
  press({{x, wr.top + len - sb - 5}});  // below the thumb
  EXPECT_EQ(scrolls.at(0).code, SB_PAGEDOWN);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 70);
  press({{x, wr.top + sb + 2}});  // above it
  EXPECT_EQ(scrolls.at(0).code, SB_PAGEUP);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 50);

  // The thumb: track = 220 - 2 × 17 = 186 px, thumb 186 × 20 / 200 = 18 px, it travels 168 px
  // over 180 positions. Dragged 42 px down it moves by 42 × 180 / 168 = 45 positions.
  int track = len - 2 * sb, thumb = track * 20 / 200, travel = track - thumb;
  int thumbTop = sb + travel * 50 / 180;
  int grabY = wr.top + thumbTop + thumb / 2;
  press({{x, grabY}, {x, grabY + 20}, {x, grabY + 42}});
  ASSERT_GE(scrolls.size(), 3u);
  EXPECT_EQ(scrolls[0].code, SB_THUMBTRACK);
  EXPECT_EQ(scrolls[scrolls.size() - 2].code, SB_THUMBPOSITION);
  EXPECT_EQ(scrolls.back().code, SB_ENDSCROLL);
  int expect = 50 + (42 * 180 + travel / 2) / travel;
  EXPECT_NEAR(scrolls[scrolls.size() - 2].pos, expect, 1);
  EXPECT_NEAR(GetScrollPos(w, SB_VERT), expect, 1);
  // A disabled arrow does nothing.
  EnableScrollBar(w, SB_VERT, ESB_DISABLE_LTUP);
  press({{x, wr.top + 3}});
  EXPECT_TRUE(scrolls.empty());
  DestroyWindow(top);
}

TEST(NonClient, TheCursorIsTheClassCursorInTheClientAndTheArrowOnTheFrame) {
  HWND top = frame();
  HWND w = child(top, WS_VSCROLL, 0, 0, 0, 200, 150);
  RECT wr;
  GetWindowRect(w, &wr);
  kalo::wl::injectMouse(WM_MOUSEMOVE, wr.left + 20, wr.top + 20, 0);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_IBEAM));
  kalo::wl::injectMouse(WM_MOUSEMOVE, wr.right - 3, wr.top + 40, 0);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
  pumpAll();
  DestroyWindow(top);
}

LRESULT caretProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    RECT r{0, 0, 400, 400};
    FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
    const std::u16string text = u"⍳⍴ caret";
    TextOutW(dc, 4, 4, text.data(), int(text.size()));
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

// A framed window with both scroll bars, a bordered child and a shown caret: the golden, and
// the caret as it survives a repaint and goes on a hide.
TEST(Golden, ScrollBarsBordersAndTheCaret) {
  WNDCLASSEXW wc{sizeof wc, 0,           caretProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1),
                 nullptr,   u"NC Caret", nullptr};
  RegisterClassExW(&wc);
  HWND top = CreateWindowExW(0, u"NC Caret", u"", WS_POPUP | WS_VISIBLE | WS_BORDER, 0, 0, 260, 180, HWND{}, 0, nullptr,
                             nullptr);
  HWND w = child(top, WS_VSCROLL | WS_HSCROLL, WS_EX_CLIENTEDGE, 10, 10, 180, 120, u"NC Caret");
  setBar(w, SB_VERT, 0, 99, 25, 30);
  setBar(w, SB_HORZ, 0, 9, 0, 0);
  HWND plain = child(top, 0, WS_EX_CLIENTEDGE, 200, 10, 50, 50);
  pumpAll();
  SetFocus(w);
  ASSERT_TRUE(CreateCaret(w, HBITMAP{}, 2, 16));
  SetCaretPos(30, 30);
  POINT at{};
  GetCaretPos(&at);
  EXPECT_EQ(at.x, 30);
  ShowCaret(w);
  uint32_t under = grab(w).at(2 + 30, 2 + 31);
  EXPECT_EQ(under, 0x000000u);  // inverted white
  InvalidateRect(w, nullptr, TRUE);
  UpdateWindow(w);  // painting hides it and shows it again
  EXPECT_EQ(grab(w).at(2 + 30, 2 + 31), 0x000000u);
  expectGolden(top, "scrollbars");
  HideCaret(w);
  EXPECT_EQ(grab(w).at(2 + 30, 2 + 31), 0xFFFFFFu);
  ShowCaret(w);
  EXPECT_EQ(grab(w).at(2 + 30, 2 + 31), 0x000000u);
  // It blinks on its thread's timer.
  SetCaretBlinkTime(20);
  bool off = false;
  for (int i = 0; i < 50 && !off; ++i) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    pumpAll();
    off = grab(w).at(2 + 30, 2 + 31) == 0xFFFFFFu;
  }
  EXPECT_TRUE(off);
  SetCaretBlinkTime(530);
  DestroyCaret();
  EXPECT_FALSE(SetCaretPos(1, 1));
  DestroyWindow(plain);
  DestroyWindow(top);
}

LRESULT stripesProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    painted.push_back(h);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    for (int y = 0; y < 200; y += 10) {  // a band of colour every 10 rows
      RECT r{0, y, 200, y + 10};
      HBRUSH b = CreateSolidBrush(RGB(y, 255 - y, 0));
      FillRect(dc, &r, b);
      DeleteObject(b);
    }
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

TEST(Scrolling, ScrollWindowExMovesThePixelsAndInvalidatesWhatItUncovers) {
  WNDCLASSEXW wc{sizeof wc,     0,      stripesProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
                 u"NC Stripes", nullptr};
  RegisterClassExW(&wc);
  HWND top = frame(300, 260);
  HWND w = child(top, 0, 0, 0, 0, 200, 200, u"NC Stripes");
  HWND kid = child(w, 0, 0, 50, 150, 20, 20);
  pumpAll();
  Pixels before = grab(w);
  RECT upd;
  HRGN rgn = CreateRectRgn(0, 0, 0, 0);
  int kind = ScrollWindowEx(w, 0, -30, nullptr, nullptr, rgn, &upd, SW_INVALIDATE | SW_SCROLLCHILDREN);
  EXPECT_EQ(kind, SIMPLEREGION);
  EXPECT_EQ(upd.top, 170);
  EXPECT_EQ(upd.bottom, 200);
  RECT box;
  GetRgnBox(rgn, &box);
  EXPECT_TRUE(EqualRect(&box, &upd));
  Pixels after = grab(w);
  EXPECT_EQ(after.at(5, 5), before.at(5, 35));  // row 35 is now at 5
  EXPECT_EQ(after.at(5, 100), before.at(5, 130));
  RECT kr;
  GetWindowRect(kid, &kr);
  EXPECT_EQ(kr.top, 120);  // the child went with them
  RECT u;
  EXPECT_TRUE(GetUpdateRect(w, &u, FALSE));
  EXPECT_EQ(u.top, 170);
  painted.clear();
  pumpAll();
  EXPECT_NE(std::find(painted.begin(), painted.end(), w), painted.end());
  DeleteObject(rgn);
  DestroyWindow(top);
}

TEST(Redrawing, RedrawWindowFlagsAndSetRedraw) {
  HWND top = frame();
  HWND w = child(top, 0, 0, 0, 0, 100, 100);
  HWND kid = child(w, 0, 0, 10, 10, 20, 20);
  pumpAll();
  RECT u;
  struct Case {
    UINT flags;
    bool parent, kid;  // left with an update region
  } const cases[] = {
      {RDW_INVALIDATE, true, true},
      {RDW_INVALIDATE | RDW_NOCHILDREN, true, false},
      {RDW_INVALIDATE | RDW_UPDATENOW, false, false},
  };
  for (const auto& c : cases) {
    RedrawWindow(w, nullptr, HRGN{}, c.flags);
    EXPECT_EQ(bool(GetUpdateRect(w, &u, FALSE)), c.parent) << c.flags;
    EXPECT_EQ(bool(GetUpdateRect(kid, &u, FALSE)), c.kid) << c.flags;
    pumpAll();
  }
  RedrawWindow(w, nullptr, HRGN{}, RDW_INVALIDATE | RDW_ALLCHILDREN);
  RedrawWindow(w, nullptr, HRGN{}, RDW_VALIDATE | RDW_ALLCHILDREN);
  EXPECT_FALSE(GetUpdateRect(w, &u, FALSE));
  EXPECT_FALSE(GetUpdateRect(kid, &u, FALSE));
  // WM_SETREDRAW FALSE: changes leave nothing to paint until it is TRUE again.
  SendMessageW(w, WM_SETREDRAW, FALSE, 0);
  InvalidateRect(w, nullptr, TRUE);
  EXPECT_FALSE(GetUpdateRect(w, &u, FALSE));
  SendMessageW(w, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(w, nullptr, TRUE);
  EXPECT_TRUE(GetUpdateRect(w, &u, FALSE));
  pumpAll();
  DestroyWindow(top);
}

TEST(Moves, DeferredMovesAreMadeTogetherAtTheEnd) {
  HWND top = frame();
  HWND a = child(top, 0, 0, 0, 0, 10, 10), b = child(top, 0, 0, 0, 0, 10, 10);
  HDWP d = BeginDeferWindowPos(2);
  d = DeferWindowPos(d, a, HWND{}, 5, 6, 30, 40, SWP_NOZORDER);
  d = DeferWindowPos(d, b, HWND{}, 50, 60, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
  d = DeferWindowPos(d, b, HWND{}, 0, 0, 70, 80, SWP_NOZORDER | SWP_NOMOVE);  // the same window again
  RECT r;
  GetWindowRect(a, &r);
  EXPECT_EQ(r.left, 0);  // nothing moves before the end
  ASSERT_TRUE(EndDeferWindowPos(d));
  RECT wantA{5, 6, 35, 46}, wantB{50, 60, 120, 140};
  GetWindowRect(a, &r);
  EXPECT_TRUE(EqualRect(&r, &wantA));
  GetWindowRect(b, &r);
  EXPECT_TRUE(EqualRect(&r, &wantB));
  EXPECT_EQ(DeferWindowPos(BeginDeferWindowPos(1), HWND{0x12345}, HWND{}, 0, 0, 1, 1, 0), nullptr);
  DestroyWindow(top);
}

// Places and sizes at the ends of the integers are held at the edge of the coordinate space;
// a negative size is none.
TEST(Moves, ExtremePlacesAndSizesAreHeldInTheCoordinateSpace) {
  HWND top = frame();
  HWND a = child(top, 0, 0, 0, 0, 10, 10);
  const int edge = 1 << 27;
  struct Case {
    int x, y, cx, cy;
    RECT want;
  } cases[] = {
      {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, {edge, edge, 2 * edge, 2 * edge}},
      {INT32_MIN, INT32_MIN, 20, 30, {-edge, -edge, -edge + 20, -edge + 30}},
      {5, 6, INT32_MIN, -1, {5, 6, 5, 6}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetWindowPos(a, HWND{}, c.x, c.y, c.cx, c.cy, SWP_NOZORDER));
    RECT r;
    GetWindowRect(a, &r);
    MapWindowPoints(HWND{}, top, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_TRUE(EqualRect(&r, &c.want)) << r.left << " " << r.top << " " << r.right << " " << r.bottom;
  }
  // Moved from the far edge to the other one.
  ASSERT_TRUE(SetWindowPos(a, HWND{}, INT32_MAX, 0, 0, 0, SWP_NOZORDER | SWP_NOSIZE));
  ASSERT_TRUE(SetWindowPos(a, HWND{}, INT32_MIN, 0, 0, 0, SWP_NOZORDER | SWP_NOSIZE));
  DestroyWindow(top);
}

// A window too large for any surface to hold is painted with no device context; it is not asked
// to paint again and again.
TEST(Moves, AWindowTooLargeToDrawIsNotAskedToPaintForEver) {
  HWND top = frame();
  ASSERT_TRUE(SetWindowPos(top, HWND{}, 0, 0, 100000, 100000, SWP_NOZORDER | SWP_NOMOVE));
  InvalidateRect(top, nullptr, TRUE);
  int paints = 0;
  MSG m;
  while (paints < 10 && PeekMessageW(&m, HWND{}, WM_PAINT, WM_PAINT, PM_REMOVE)) {
    ++paints;
    DispatchMessageW(&m);
  }
  EXPECT_LT(paints, 10);
  DestroyWindow(top);
}

// What a sized window's procedure answers to WM_GETMINMAXINFO (0 leaves the layer's own).
POINT answeredMin, answeredMax;
LRESULT limitedProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_GETMINMAXINFO) {
    auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
    if (answeredMin.x || answeredMin.y) mm->ptMinTrackSize = answeredMin;
    if (answeredMax.x || answeredMax.y) mm->ptMaxTrackSize = answeredMax;
    return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

// An overlapped window with a caption, or a sizable one, is held between the tracking sizes its
// procedure answers (by default no larger than the screen and its frame); other top-levels and
// children take any size. A window is made no larger than its maximum, but may start smaller than
// its minimum.
TEST(Moves, ACaptionedOrSizableTopLevelIsHeldBetweenItsTrackingSizes) {
  WNDCLASSEXW wc{sizeof wc, 0, limitedProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"NC Limited", nullptr};
  RegisterClassExW(&wc);
  const int screenX = GetSystemMetrics(SM_CXSCREEN), screenY = GetSystemMetrics(SM_CYSCREEN);
  ASSERT_EQ(GetSystemMetrics(SM_CXMAXTRACK), screenX + 8);
  struct Case {
    DWORD style;
    POINT min, max;
    SIZE made, asked;
    SIZE wantMade, wantAsked;
  } cases[] = {
      {WS_OVERLAPPEDWINDOW, {}, {}, {12345, 12345}, {20000, 30}, {screenX + 8, screenY + 8}, {screenX + 8, 30}},
      {WS_OVERLAPPEDWINDOW, {200, 150}, {}, {50, 50}, {60, 60}, {50, 50}, {200, 150}},
      {WS_POPUP | WS_THICKFRAME, {}, {300, 200}, {1000, 100}, {1000, 1000}, {300, 100}, {300, 200}},
      {WS_POPUP | WS_CAPTION, {200, 150}, {300, 200}, {1000, 10}, {12345, 12345}, {1000, 10}, {12345, 12345}},
      {0, {200, 150}, {300, 200}, {1000, 10}, {12345, 5}, {1000, 10}, {12345, 5}},
      // A minimum above the maximum wins; answers beyond the coordinate space are held to it.
      {WS_OVERLAPPEDWINDOW, {400, 300}, {100, 50}, {150, 10}, {250, 250}, {100, 10}, {400, 300}},
      {WS_OVERLAPPEDWINDOW,
       {-5, -7},
       {INT32_MAX, INT32_MAX},
       {70000, 70000},
       {80000, 90000},
       {70000, 70000},
       {80000, 90000}},
  };
  for (const Case& c : cases) {
    answeredMin = c.min, answeredMax = c.max;
    HWND w = CreateWindowExW(0, u"NC Limited", u"", c.style, 0, 0, c.made.cx, c.made.cy, HWND{}, 0, nullptr, nullptr);
    ASSERT_TRUE(IsWindow(w));
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, c.wantMade.cx) << c.style << " made";
    EXPECT_EQ(r.bottom - r.top, c.wantMade.cy) << c.style << " made";
    ASSERT_TRUE(SetWindowPos(w, HWND{}, 0, 0, c.asked.cx, c.asked.cy, SWP_NOMOVE | SWP_NOZORDER));
    GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, c.wantAsked.cx) << c.style << " asked";
    EXPECT_EQ(r.bottom - r.top, c.wantAsked.cy) << c.style << " asked";
    DestroyWindow(w);
  }
  answeredMin = answeredMax = {};
}

TEST(NonClient, SystemParametersReportTheMetricsTheLayerUses) {
  NONCLIENTMETRICSW m{};
  m.cbSize = sizeof m;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0));
  EXPECT_EQ(m.iScrollWidth, GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(m.iMenuHeight, GetSystemMetrics(SM_CYMENU));
  EXPECT_NE(m.lfMessageFont.lfFaceName[0], 0);
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.right, GetSystemMetrics(SM_CXSCREEN));
  m.cbSize = 4;
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 4, &m, 0));
}

// Paints come parent first, from the queue's own list; a hidden window's pending paint does
// not hold the others back; a filter names one window.
TEST(PaintOrder, ParentsPaintBeforeTheirChildrenAndFiltersNameOneWindow) {
  HWND top = frame();
  HWND a = child(top, 0, 0, 0, 0, 100, 100);
  HWND a1 = child(a, 0, 0, 0, 0, 50, 50);
  HWND hidden = CreateWindowExW(0, u"NC Scroller", u"", WS_CHILD, 0, 0, 10, 10, top, 0, nullptr, nullptr);
  pumpAll();
  InvalidateRect(hidden, nullptr, TRUE);
  InvalidateRect(a1, nullptr, TRUE);
  InvalidateRect(a, nullptr, TRUE);  // the child first, then its parent
  painted.clear();
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, a1, WM_PAINT, WM_PAINT, PM_REMOVE));
  EXPECT_EQ(m.hwnd, a1);
  pumpAll();
  ASSERT_EQ(painted.size(), 2u);
  EXPECT_EQ(painted[0], a);
  EXPECT_EQ(painted[1], a1);
  DestroyWindow(top);
}

TEST(Handles, AWindowHandleValueDoesNotComeBackSoonAndDestroyTakesTheOwnedWindows) {
  std::set<uint32_t> seen;
  for (int i = 0; i < 600; ++i) {
    HWND w = frame(10, 10);
    EXPECT_TRUE(seen.insert(uint32_t(w)).second) << i;
    EXPECT_LT(uint32_t(w), 0x80000000u);
    DestroyWindow(w);
  }
  std::set<uint32_t> brushes;
  for (int i = 0; i < 600; ++i) {  // the same slot over and over: its generation tells them apart
    HBRUSH b = CreateSolidBrush(RGB(i, 0, 0));
    EXPECT_TRUE(brushes.insert(uint32_t(b)).second) << i;
    DeleteObject(b);
  }
  HWND owner = frame(),
       owned = CreateWindowExW(0, u"NC Scroller", u"", WS_POPUP, 0, 0, 5, 5, owner, 0, nullptr, nullptr);
  ASSERT_EQ(GetWindow(owned, GW_OWNER), owner);
  DestroyWindow(owner);
  EXPECT_FALSE(IsWindow(owned));
}

}  // namespace
