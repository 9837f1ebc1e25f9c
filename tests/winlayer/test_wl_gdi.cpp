// Drawing through device contexts on the headless backend: clipping with subtracted regions,
// raster operations by their truth tables, paint regions, fonts and text measurement, and
// golden images (edges, focus rectangles, pattern brushes, APL text) compared with a tolerance.
// KALO_UPDATE_GOLDEN=1 rewrites the golden images instead of comparing.
#include <cairo.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_test_kit.h"

namespace {

const WCHAR* kPlain = u"Test Plain Class";

HWND canvas(int cx, int cy, DWORD style = WS_OVERLAPPED | WS_VISIBLE) {
  static bool reg = [] {
    WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW,           0,       0,      nullptr,
                   nullptr,   nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr, kPlain, nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(reg);
  HWND w = CreateWindowExW(0, kPlain, u"", style, 0, 0, cx, cy, HWND{}, 0, nullptr, nullptr);
  pumpAll();  // the first paint erases to the class background
  return w;
}

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0;

TEST(Clipping, SubtractedRegionsAndExcludedRectanglesAreNotPainted) {
  HWND w = canvas(60, 40);
  HDC dc = GetDC(w);
  HRGN all = CreateRectRgn(0, 0, 60, 40), hole = CreateRectRgn(10, 10, 30, 30), clip = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(clip, all, hole, RGN_DIFF), COMPLEXREGION);
  EXPECT_FALSE(PtInRegion(clip, 15, 15));
  EXPECT_TRUE(PtInRegion(clip, 5, 15));
  SaveDC(dc);
  SelectClipRgn(dc, clip);
  ExcludeClipRect(dc, 40, 0, 50, 40);
  RECT box;
  EXPECT_EQ(GetClipBox(dc, &box), COMPLEXREGION);
  EXPECT_TRUE(EqualRect(&box, std::array<RECT, 1>{RECT{0, 0, 60, 40}}.data()));
  RECT full{0, 0, 60, 40};
  FillRect(dc, &full, HBRUSH(uint32_t(GetStockObject(BLACK_BRUSH))));
  Pixels p = grab(w);
  EXPECT_EQ(p.at(5, 5), kBlack);
  EXPECT_EQ(p.at(15, 15), kWhite);  // the subtracted hole
  EXPECT_EQ(p.at(29, 29), kWhite);
  EXPECT_EQ(p.at(30, 30), kBlack);
  EXPECT_EQ(p.at(45, 5), kWhite);  // the excluded band
  EXPECT_EQ(p.at(55, 5), kBlack);
  // Restoring the context brings back the unclipped state.
  RestoreDC(dc, -1);
  FillRect(dc, &full, HBRUSH(uint32_t(GetStockObject(GRAY_BRUSH))));
  p = grab(w);
  EXPECT_EQ(p.at(15, 15), 0x808080u);
  EXPECT_EQ(p.at(45, 5), 0x808080u);
  // The viewport origin moves drawing and clip rectangles alike.
  SetViewportOrgEx(dc, 10, 5, nullptr);
  IntersectClipRect(dc, 0, 0, 5, 5);
  FillRect(dc, &full, HBRUSH(uint32_t(GetStockObject(WHITE_BRUSH))));
  p = grab(w);
  EXPECT_EQ(p.at(9, 5), 0x808080u);
  EXPECT_EQ(p.at(10, 5), kWhite);
  EXPECT_EQ(p.at(14, 9), kWhite);
  EXPECT_EQ(p.at(15, 9), 0x808080u);
  ReleaseDC(w, dc);
  for (HRGN r : {all, hole, clip}) DeleteObject(r);
  DestroyWindow(w);
}

TEST(RasterOperations, TernaryAndBinaryOperationsFollowTheirTruthTables) {
  HWND w = canvas(16, 4);
  HDC dc = GetDC(w);
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP bm = CreateCompatibleBitmap(dc, 16, 4);
  SelectObject(mem, bm);
  const COLORREF D = RGB(0xF0, 0x0F, 0x55), S = RGB(0xCC, 0x33, 0xAA), P = RGB(0x12, 0x34, 0x56);
  struct Case {
    DWORD rop;
    uint32_t (*f)(uint32_t, uint32_t, uint32_t);
  } cases[] = {
      {SRCCOPY, [](uint32_t, uint32_t s, uint32_t) { return s; }},
      {SRCAND, [](uint32_t, uint32_t s, uint32_t d) { return s & d; }},
      {SRCPAINT, [](uint32_t, uint32_t s, uint32_t d) { return s | d; }},
      {SRCINVERT, [](uint32_t, uint32_t s, uint32_t d) { return s ^ d; }},
      {SRCERASE, [](uint32_t, uint32_t s, uint32_t d) { return s & ~d; }},
      {NOTSRCCOPY, [](uint32_t, uint32_t s, uint32_t) { return ~s; }},
      {MERGECOPY, [](uint32_t p, uint32_t s, uint32_t) { return p & s; }},
      {PATINVERT, [](uint32_t p, uint32_t, uint32_t d) { return p ^ d; }},
      {DSTINVERT, [](uint32_t, uint32_t, uint32_t d) { return ~d; }},
      {0x00E20746, [](uint32_t p, uint32_t s, uint32_t d) { return (d & ~s) | (p & s); }},  // DSPDxax
  };
  auto rgb = [](COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); };
  HBRUSH pb = CreateSolidBrush(P);
  SelectObject(dc, pb);
  HBRUSH sb = CreateSolidBrush(S), db = CreateSolidBrush(D);
  RECT all{0, 0, 16, 4};
  FillRect(mem, &all, sb);
  for (auto& c : cases) {
    FillRect(dc, &all, db);
    BitBlt(dc, 2, 1, 4, 2, mem, 0, 0, c.rop);
    Pixels p = grab(w);
    EXPECT_EQ(p.at(3, 2), c.f(rgb(P), rgb(S), rgb(D)) & 0xFFFFFF) << std::hex << c.rop;
    EXPECT_EQ(p.at(7, 2), rgb(D)) << std::hex << c.rop;  // outside the blit
  }
  // Binary operations of the pen: XOR twice restores; R2_NOT inverts; R2_NOP leaves alone.
  FillRect(dc, &all, db);
  HPEN pen = CreatePen(PS_SOLID, 1, P);
  SelectObject(dc, pen);
  SetROP2(dc, R2_XORPEN);
  MoveToEx(dc, 0, 1, nullptr);
  LineTo(dc, 10, 1);
  EXPECT_EQ(grab(w).at(9, 1), rgb(P) ^ rgb(D));
  EXPECT_EQ(grab(w).at(10, 1), rgb(D));  // the end point is not drawn
  MoveToEx(dc, 0, 1, nullptr);
  LineTo(dc, 10, 1);
  EXPECT_EQ(grab(w).at(5, 1), rgb(D));
  SetROP2(dc, R2_NOT);
  Rectangle(dc, 0, 0, 16, 4);
  EXPECT_EQ(grab(w).at(0, 0), ~rgb(D) & 0xFFFFFF);
  EXPECT_EQ(grab(w).at(5, 1), rgb(P));  // the interior is the brush
  // A focus rectangle drawn twice leaves no trace.
  FillRect(dc, &all, db);
  RECT fr{1, 0, 12, 4};
  DrawFocusRect(dc, &fr);
  EXPECT_EQ(grab(w).at(2, 0), ~rgb(D) & 0xFFFFFF);  // every other pixel is inverted
  EXPECT_EQ(grab(w).at(3, 0), rgb(D));
  DrawFocusRect(dc, &fr);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(grab(w).at(x, 0), rgb(D));
  DeleteDC(mem);
  for (HGDIOBJ o : {toObj(bm), toObj(pb), toObj(sb), toObj(db), toObj(pen)}) EXPECT_TRUE(DeleteObject(o));
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

// Paints the whole client area red on every WM_PAINT, through BeginPaint's clip.
LRESULT paintRed(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    RECT r;
    GetClientRect(h, &r);
    FillRect(dc, &r, red);
    DeleteObject(red);
    SetWindowLongW(h, GWLP_USERDATA, GetWindowLongW(h, GWLP_USERDATA) + 1);
    SetPropW(h, u"last", reinterpret_cast<HANDLE>(uintptr_t(ps.rcPaint.left | (ps.rcPaint.right << 16))));
    EndPaint(h, &ps);
    return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

TEST(Painting, OnlyTheUpdateRegionIsPaintedAndChildrenAreClipped) {
  WNDCLASSEXW wc{sizeof wc, 0, paintRed, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"Red", nullptr};
  RegisterClassExW(&wc);
  HWND w = canvas(40, 20, WS_OVERLAPPED | WS_VISIBLE | WS_CLIPCHILDREN);
  HWND child = CreateWindowExW(0, kPlain, u"", WS_CHILD | WS_VISIBLE, 30, 0, 10, 20, w, 1, nullptr, nullptr);
  pumpAll();
  SetWindowLongPtrW(w, GWLP_WNDPROC, LONG_PTR(paintRed));
  RECT part{0, 0, 10, 20};
  InvalidateRect(w, &part, FALSE);
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, HWND{}, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, UINT(WM_PAINT));
  pumpAll();
  Pixels p = grab(w);
  EXPECT_EQ(p.at(5, 5), 0xFF0000u);
  EXPECT_EQ(p.at(15, 5), kWhite);  // outside the update region
  EXPECT_EQ(uintptr_t(GetPropW(w, u"last")), uintptr_t(0 | (10 << 16)));
  InvalidateRect(w, nullptr, FALSE);
  pumpAll();
  p = grab(w);
  EXPECT_EQ(p.at(25, 5), 0xFF0000u);
  EXPECT_EQ(p.at(35, 5), kWhite);  // the child is clipped out of its parent's painting
  EXPECT_EQ(GetWindowLongW(w, GWLP_USERDATA), 2);
  EXPECT_FALSE(PeekMessageW(&m, HWND{}, WM_PAINT, WM_PAINT, PM_NOREMOVE));  // painted means valid
  (void)child;
  DestroyWindow(w);
}

HFONT sessionFont() {
  LOGFONTW lf{};
  lf.lfHeight = -16;
  lf.lfWeight = FW_NORMAL;
  std::u16string face = u"DejaVu Sans Mono";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  return CreateFontIndirectW(&lf);
}

TEST(Text, FontMetricsAreStableAndAplCharactersShareTheCell) {
  HWND w = canvas(10, 10);
  HDC dc = GetDC(w);
  HFONT f = sessionFont();
  SelectObject(dc, f);
  TEXTMETRICW tm;
  ASSERT_TRUE(GetTextMetricsW(dc, &tm));
  // DejaVu Sans Mono at 16 pixels: a 10-pixel cell, ascent 15 and descent 4 with hinting.
  EXPECT_EQ(tm.tmAveCharWidth, 10);
  EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
  EXPECT_GE(tm.tmHeight, 18);
  EXPECT_LE(tm.tmHeight, 20);
  EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);  // set means variable pitch
  SIZE sz;
  const std::u16string apl = u"⍳⍴⌽⍉∘.×←→⎕";
  ASSERT_TRUE(GetTextExtentPoint32W(dc, apl.data(), int(apl.size()), &sz));
  EXPECT_EQ(sz.cx, int(apl.size()) * tm.tmAveCharWidth);
  EXPECT_EQ(sz.cy, tm.tmHeight);
  int widths[3];
  GetCharWidth32W(dc, u'⍴', u'⍴', widths);
  EXPECT_EQ(widths[0], 10);
  // The one-byte form reads the APL code page.
  char c1[2] = {'A', 'B'};
  ASSERT_TRUE(GetTextExtentPoint32A(dc, c1, 2, &sz));
  EXPECT_EQ(sz.cx, 20);
  // The logical font reads back as it was given; a positive height asks for the cell height.
  LOGFONTW back;
  EXPECT_EQ(GetObjectW(toObj(f), sizeof back, &back), int(sizeof back));
  EXPECT_EQ(back.lfHeight, -16);
  EXPECT_EQ(std::u16string(back.lfFaceName), u"DejaVu Sans Mono");
  LOGFONTW cell = back;
  cell.lfHeight = 24;
  HFONT f24 = CreateFontIndirectW(&cell);
  SelectObject(dc, f24);
  GetTextMetricsW(dc, &tm);
  EXPECT_NEAR(tm.tmHeight, 24, 1);
  SelectObject(dc, HFONT(uint32_t(GetStockObject(SYSTEM_FONT))));
  GetTextMetricsW(dc, &tm);
  EXPECT_NE(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
  ReleaseDC(w, dc);
  DeleteObject(f);
  DeleteObject(f24);
  DestroyWindow(w);
}

// The ink's bounding box: dark pixels only.
RECT ink(const Pixels& p) {
  RECT r{p.cx, p.cy, -1, -1};
  for (int y = 0; y < p.cy; ++y)
    for (int x = 0; x < p.cx; ++x)
      if ((p.at(x, y) & 0xFF) < 128)
        r = {std::min<LONG>(r.left, x), std::min<LONG>(r.top, y), std::max<LONG>(r.right, x + 1),
             std::max<LONG>(r.bottom, y + 1)};
  return r;
}

// The text tests' font: DejaVu Sans, 13 pixels.
HFONT dejaVu13() {
  LOGFONTW lf{};
  lf.lfHeight = -13;
  std::u16string face = u"DejaVu Sans";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  return CreateFontIndirectW(&lf);
}

// Prefix widths are what a text window caches per character: they must add up to the run's
// width exactly, grow with each character, and a surrogate pair counts once.
TEST(Text, PrefixWidthsAddUpToTheRunAndFitStopsAtTheExtent) {
  HWND w = canvas(10, 10);
  HDC dc = GetDC(w);
  HFONT f = dejaVu13();
  HFONT old = SelectObject(dc, f);
  const std::u16string s = u"Wil\U0001D400\u2374x";  // a pair in the middle
  int n = int(s.size()), fit = -1;
  std::vector<int> dx(static_cast<size_t>(n), 0);
  SIZE total{}, whole{};
  ASSERT_TRUE(GetTextExtentExPointW(dc, s.data(), n, 1 << 20, &fit, dx.data(), &total));
  ASSERT_TRUE(GetTextExtentPoint32W(dc, s.data(), n, &whole));
  EXPECT_EQ(fit, n);
  EXPECT_EQ(total.cx, whole.cx);
  EXPECT_EQ(dx.back(), whole.cx);
  for (int i = 1; i < n; ++i) EXPECT_GE(dx[size_t(i)], dx[size_t(i - 1)]) << i;
  EXPECT_EQ(dx[3], dx[2]);  // the pair's first unit adds nothing
  EXPECT_GT(dx[4], dx[3]);
  SIZE one{};
  GetTextExtentPoint32W(dc, s.data(), 1, &one);
  EXPECT_NEAR(dx[0], one.cx, 1);
  ASSERT_TRUE(GetTextExtentExPointW(dc, s.data(), n, dx[1], &fit, nullptr, nullptr));
  EXPECT_EQ(fit, 2);
  ASSERT_TRUE(GetTextExtentExPointW(dc, s.data(), n, dx[1] - 1, &fit, nullptr, nullptr));
  EXPECT_EQ(fit, 1);
  EXPECT_FALSE(GetTextExtentExPointW(dc, s.data(), -1, 0, &fit, nullptr, nullptr));
  SelectObject(dc, old);
  DeleteObject(f);
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

// A long text's prefix widths are those its characters have when the text is
// measured a piece at a time; pairs still count once.
TEST(Text, ALongTextHasThePrefixWidthsOfItsPieces) {
  HWND w = canvas(10, 10);
  HDC dc = GetDC(w);
  HFONT f = dejaVu13();
  HFONT old = SelectObject(dc, f);
  std::u16string s;
  while (s.size() < 12000) s += u"Wil 𝐀⍴x, ";
  int n = int(s.size()), fit = -1;
  std::vector<int> dx(static_cast<size_t>(n), 0);
  SIZE total{};
  ASSERT_TRUE(GetTextExtentExPointW(dc, s.data(), n, 1 << 30, &fit, dx.data(), &total));
  EXPECT_EQ(fit, n);
  EXPECT_EQ(dx.back(), total.cx);
  const int piece = 200;
  std::vector<int> part(static_cast<size_t>(piece), 0);
  ASSERT_TRUE(GetTextExtentExPointW(dc, s.data(), piece, 1 << 30, nullptr, part.data(), nullptr));
  for (int i = 0; i + 1 < piece; ++i) EXPECT_EQ(dx[size_t(i)], part[size_t(i)]) << i;
  SelectObject(dc, old);
  DeleteObject(f);
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

TEST(Text, DrawTextPlacesAndMeasuresByItsFlags) {
  HWND w = canvas(200, 60);
  HDC dc = GetDC(w);
  HFONT f = sessionFont();
  SelectObject(dc, f);
  TEXTMETRICW tm;
  GetTextMetricsW(dc, &tm);
  RECT calc{0, 0, 0, 0};
  EXPECT_EQ(DrawTextW(dc, u"one\ntwo lines", -1, &calc, DT_CALCRECT), 2 * tm.tmHeight);
  EXPECT_EQ(calc.right, 9 * 10);
  EXPECT_EQ(calc.bottom, 2 * tm.tmHeight);
  RECT pre{0, 0, 0, 0};
  DrawTextW(dc, u"&File", -1, &pre, DT_CALCRECT | DT_SINGLELINE);
  EXPECT_EQ(pre.right, 40);  // the prefix mark takes no room
  RECT np{0, 0, 0, 0};
  DrawTextW(dc, u"&File", -1, &np, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  EXPECT_EQ(np.right, 50);
  // A box wider than the text layer measures (a grid column millions of pixels wide) is as wide
  // as it can be: one line, whole or ended.
  for (UINT fmt : {UINT(DT_WORDBREAK), UINT(DT_END_ELLIPSIS | DT_SINGLELINE)}) {
    RECT wide{-10, 0, 8421588, 60};
    EXPECT_EQ(DrawTextW(dc, u"one line", -1, &wide, fmt | DT_CALCRECT), tm.tmHeight) << fmt;
    EXPECT_EQ(wide.right, -10 + 80) << fmt;
  }
  struct Case {
    UINT fmt;
    int left, top;  // expected ink box corner, from the 40-pixel text cell
  } cases[] = {
      {DT_SINGLELINE | DT_LEFT | DT_TOP, 0, 0},
      {DT_SINGLELINE | DT_CENTER | DT_VCENTER, 80, (60 - tm.tmHeight) / 2},
      {DT_SINGLELINE | DT_RIGHT | DT_BOTTOM, 160, 60 - tm.tmHeight},
  };
  SetBkMode(dc, TRANSPARENT);
  for (auto& c : cases) {
    RECT all{0, 0, 200, 60};
    FillRect(dc, &all, HBRUSH(uint32_t(GetStockObject(WHITE_BRUSH))));
    DrawTextW(dc, u"HHHH", 4, &all, c.fmt);
    RECT box = ink(grab(w));
    EXPECT_NEAR(box.left, c.left + 1, 2) << c.fmt;
    EXPECT_NEAR(box.right, c.left + 40 - 1, 2) << c.fmt;
    // 'H' stands on the baseline and reaches the cap height.
    EXPECT_NEAR(box.bottom, c.top + tm.tmAscent, 1) << c.fmt;
  }
  ReleaseDC(w, dc);
  DeleteObject(f);
  DestroyWindow(w);
}

TEST(Golden, EdgesAndFocusRectangles) {
  HWND w = canvas(120, 50);
  HDC dc = GetDC(w);
  RECT face{0, 0, 120, 50};
  FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
  UINT edges[] = {EDGE_RAISED, EDGE_SUNKEN, EDGE_ETCHED, EDGE_BUMP, BDR_SUNKENOUTER};
  for (int i = 0; i < 5; ++i) {
    RECT r{4 + i * 23, 4, 4 + i * 23 + 20, 24};
    DrawEdge(dc, &r, edges[i], BF_RECT | BF_ADJUST);
    EXPECT_EQ(r.left, 4 + i * 23 + (i == 4 ? 1 : 2));
  }
  RECT f1{4, 30, 60, 46}, f2{64, 30, 116, 46};
  DrawFocusRect(dc, &f1);
  FillRect(dc, &f2, HBRUSH(uint32_t(GetStockObject(WHITE_BRUSH))));
  DrawFocusRect(dc, &f2);
  ReleaseDC(w, dc);
  expectGolden(w, "edges");
  DestroyWindow(w);
}

TEST(Golden, PatternBrushesFollowTheBrushOriginAndTheColours) {
  HWND w = canvas(64, 32);
  HDC dc = GetDC(w);
  const WORD hatch[8] = {0x8100, 0x4200, 0x2400, 0x1800, 0x1800, 0x2400, 0x4200, 0x8100};  // an X, word rows
  uint8_t bits[16];
  for (int i = 0; i < 8; ++i) bits[2 * i] = uint8_t(~(hatch[i] >> 8)), bits[2 * i + 1] = 0;
  HBITMAP bm = CreateBitmap(8, 8, 1, 1, bits);
  HBRUSH br = CreatePatternBrush(bm);
  DeleteObject(bm);  // the brush keeps its own copy
  RECT left{0, 0, 32, 32}, right{32, 0, 64, 32};
  SetTextColor(dc, RGB(0, 0, 160));
  SetBkColor(dc, RGB(255, 255, 200));
  FillRect(dc, &left, br);
  SetBrushOrgEx(dc, 3, 2, nullptr);
  SetTextColor(dc, RGB(160, 0, 0));
  FillRect(dc, &right, br);
  Pixels p = grab(w);
  EXPECT_EQ(p.at(0, 0), 0x0000A0u);       // a 0 bit takes the text colour
  EXPECT_EQ(p.at(1, 0), 0xFFFFC8u);       // a 1 bit the background colour
  EXPECT_EQ(p.at(32 + 3, 2), 0xA00000u);  // the pattern starts at the brush origin
  EXPECT_EQ(p.at(8, 8), p.at(0, 0));
  ReleaseDC(w, dc);
  expectGolden(w, "patterns");
  DeleteObject(br);
  DestroyWindow(w);
}

TEST(Golden, AplLineInTheSessionFont) {
  HWND w = canvas(260, 24);
  HDC dc = GetDC(w);
  HFONT f = sessionFont();
  SelectObject(dc, f);
  SetBkColor(dc, RGB(255, 255, 225));
  const std::u16string line = u"      ⍝ Z←(⍳5)∘.×⍳3 ⋄ ⍴⌽⍉";
  TextOutW(dc, 2, 2, line.data(), int(line.size()));
  ReleaseDC(w, dc);
  expectGolden(w, "apltext");
  DeleteObject(f);
  DestroyWindow(w);
}

}  // namespace
