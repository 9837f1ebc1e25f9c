// The graphic windows' drawing calls on the headless backend: hatch brushes, arcs, pies, chords
// and rounded rectangles, paths, stretched blits, device-independent bitmaps and DIB sections,
// icons and palettes, and stale or foreign handles refused. Goldens: hatch brushes, arcs and a
// stretched DIB (KALO_UPDATE_GOLDEN=1 rewrites them).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_test_kit.h"

namespace {

const WCHAR* kCanvas = u"Test Draw Canvas";

HWND canvas(int cx, int cy) {
  static bool reg = [] {
    WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW,           0,       0,       nullptr,
                   nullptr,   nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr, kCanvas, nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(reg);
  HWND w = CreateWindowExW(0, kCanvas, u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, cx, cy, HWND{}, 0, nullptr, nullptr);
  pumpAll();
  return w;
}

constexpr uint32_t kWhite = 0xFFFFFF;
uint32_t px(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }
HBRUSH stockBrush(int i) { return HBRUSH(uint32_t(GetStockObject(i))); }
HPEN stockPen(int i) { return HPEN(uint32_t(GetStockObject(i))); }

TEST(HatchBrushes, EachPatternDrawsItsLinesAndGapsFollowTheBackgroundMode) {
  HWND w = canvas(200, 70);
  HDC dc = GetDC(w);
  const COLORREF blue = RGB(0, 0, 200), yellow = RGB(255, 255, 0);
  SetBkColor(dc, yellow);
  HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
  for (int hs = HS_HORIZONTAL; hs <= HS_DIAGCROSS; ++hs) {
    HBRUSH b = CreateHatchBrush(hs, blue);
    ASSERT_NE(uint32_t(b), 0u);
    RECT opaque{hs * 32 + 4, 4, hs * 32 + 28, 32}, clear{hs * 32 + 4, 36, hs * 32 + 28, 64};
    SetBkMode(dc, OPAQUE);
    FillRect(dc, &opaque, b);
    FillRect(dc, &clear, grey);
    SetBkMode(dc, TRANSPARENT);
    FillRect(dc, &clear, b);
    DeleteObject(b);
  }
  Pixels p = grab(w);
  // Horizontal: row 4 of each 8-row cell is the line; the rows between are background.
  EXPECT_EQ(p.at(10, 4), px(blue));
  EXPECT_EQ(p.at(10, 5), px(yellow));
  EXPECT_EQ(p.at(10, 44), px(blue));
  EXPECT_EQ(p.at(10, 45), 0x808080u);  // transparent gaps keep what was there
  // Vertical, the two diagonals and the crosses, one cell each.
  EXPECT_EQ(p.at(36, 10), px(blue));
  EXPECT_EQ(p.at(37, 10), px(yellow));
  EXPECT_EQ(p.at(72, 8), px(blue));  // forward diagonal: x == y in the cell
  EXPECT_EQ(p.at(73, 8), px(yellow));
  EXPECT_EQ(p.at(101, 10), px(blue));  // backward diagonal: x + y == 7
  EXPECT_EQ(p.at(132, 9), px(blue));   // cross: both lines
  EXPECT_EQ(p.at(137, 12), px(blue));
  EXPECT_EQ(p.at(168, 8), px(blue));  // diagonal cross
  EXPECT_EQ(p.at(167, 8), px(blue));
  expectGolden(w, "hatch");
  // A brush's pixels follow the brush origin.
  SetBrushOrgEx(dc, 1, 0, nullptr);
  HBRUSH v = CreateHatchBrush(HS_VERTICAL, blue);
  RECT r{4, 4, 28, 32};
  SetBkMode(dc, OPAQUE);
  FillRect(dc, &r, v);
  EXPECT_EQ(grab(w).at(5, 10), px(blue));
  EXPECT_EQ(uint32_t(CreateHatchBrush(6, blue)), 0u);
  DeleteObject(v);
  DeleteObject(grey);
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

TEST(CurvedShapes, ArcsRunCounterclockwiseAndPiesAndChordsFillWithTheBrush) {
  HWND w = canvas(240, 100);
  HDC dc = GetDC(w);
  HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HBRUSH green = CreateSolidBrush(RGB(0, 160, 0));
  SelectObject(dc, red);
  SelectObject(dc, green);
  // The upper half: from the right end counterclockwise to the left end passes over the top.
  EXPECT_TRUE(Arc(dc, 10, 10, 51, 51, 60, 30, 0, 30));
  // The same points clockwise take the lower half.
  SetArcDirection(dc, AD_CLOCKWISE);
  EXPECT_TRUE(Arc(dc, 10, 50, 51, 91, 60, 70, 0, 70));
  SetArcDirection(dc, AD_COUNTERCLOCKWISE);
  EXPECT_TRUE(Pie(dc, 60, 10, 101, 51, 101, 30, 80, 0));  // the upper-right quarter
  EXPECT_TRUE(Chord(dc, 110, 10, 151, 51, 151, 30, 110, 30));
  EXPECT_TRUE(RoundRect(dc, 160, 10, 231, 51, 20, 20));
  HBRUSH hatch = CreateHatchBrush(HS_DIAGCROSS, RGB(0, 0, 255));
  SelectObject(dc, hatch);
  EXPECT_TRUE(Ellipse(dc, 60, 55, 140, 95));
  MoveToEx(dc, 150, 90, nullptr);
  EXPECT_TRUE(ArcTo(dc, 160, 55, 201, 96, 201, 75, 160, 75));
  POINT cur;
  GetCurrentPositionEx(dc, &cur);
  EXPECT_EQ(cur.x, 160);
  EXPECT_EQ(cur.y, 75);
  Pixels p = grab(w);
  const uint32_t r = 0xFF0000, g = 0x00A000;
  EXPECT_EQ(p.at(30, 10), r);       // top of the first arc
  EXPECT_EQ(p.at(30, 50), kWhite);  // its bottom is not drawn
  EXPECT_EQ(p.at(30, 90), r);       // bottom of the clockwise arc
  EXPECT_EQ(p.at(30, 50 + 0), kWhite);
  EXPECT_EQ(p.at(88, 22), g);       // inside the pie's quarter
  EXPECT_EQ(p.at(70, 40), kWhite);  // outside it
  EXPECT_EQ(p.at(130, 20), g);      // the chord's upper half filled
  EXPECT_EQ(p.at(130, 40), kWhite);
  EXPECT_EQ(p.at(195, 30), g);       // the rounded rectangle's inside
  EXPECT_EQ(p.at(160, 10), kWhite);  // its corner is cut off
  EXPECT_EQ(p.at(195, 10), r);
  expectGolden(w, "arcs");
  // Under R2_XORPEN a figure drawn twice leaves the pixels as they were.
  SelectObject(dc, stockBrush(NULL_BRUSH));
  SetROP2(dc, R2_XORPEN);
  Pixels before = grab(w);
  Pie(dc, 5, 5, 95, 95, 95, 50, 50, 5);
  EXPECT_NE(grab(w).px, before.px);
  Pie(dc, 5, 5, 95, 95, 95, 50, 50, 5);
  EXPECT_EQ(grab(w).px, before.px);
  SelectObject(dc, stockPen(BLACK_PEN));
  SelectObject(dc, stockBrush(WHITE_BRUSH));
  for (auto o : {toObj(red), toObj(green), toObj(hatch)}) DeleteObject(o);
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

TEST(Paths, FiguresRecordedInAPathAreFilledStrokedOrClipped) {
  HWND w = canvas(100, 60);
  HDC dc = GetDC(w);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  SelectObject(dc, blue);
  EXPECT_FALSE(FillPath(dc));  // no path yet
  ASSERT_TRUE(BeginPath(dc));
  MoveToEx(dc, 10, 10, nullptr);
  LineTo(dc, 40, 10);
  LineTo(dc, 10, 40);
  CloseFigure(dc);
  Rectangle(dc, 50, 10, 70, 30);
  ASSERT_TRUE(EndPath(dc));
  EXPECT_EQ(grab(w).at(15, 15), kWhite);  // recorded, not drawn
  SetViewportOrgEx(dc, 20, 0, nullptr);   // the path keeps its place
  ASSERT_TRUE(FillPath(dc));
  SetViewportOrgEx(dc, 0, 0, nullptr);
  Pixels p = grab(w);
  EXPECT_EQ(p.at(15, 15), 0x0000FFu);
  EXPECT_EQ(p.at(35, 35), kWhite);  // beyond the triangle's hypotenuse
  EXPECT_EQ(p.at(60, 20), 0x0000FFu);
  EXPECT_FALSE(FillPath(dc));  // a path is used up
  // A path as the clip: only its inside is painted.
  BeginPath(dc);
  Ellipse(dc, 10, 10, 50, 50);
  EndPath(dc);
  HRGN whole = CreateRectRgn(0, 0, 100, 60);
  RECT all{0, 0, 100, 60};
  ASSERT_TRUE(BeginPath(dc));
  Ellipse(dc, 10, 10, 50, 50);
  EndPath(dc);
  ASSERT_TRUE(SelectClipPath(dc, RGN_COPY));
  FillRect(dc, &all, stockBrush(BLACK_BRUSH));
  p = grab(w);
  EXPECT_EQ(p.at(30, 30), 0u);
  EXPECT_EQ(p.at(11, 11), 0x0000FFu);  // outside the circle: untouched
  EXPECT_EQ(p.at(80, 50), kWhite);
  SelectClipRgn(dc, HRGN{});
  // PathToRegion gives the inside as a region; AbortPath drops a path.
  BeginPath(dc);
  POINT tri[3] = {{0, 0}, {20, 0}, {0, 20}};
  Polygon(dc, tri, 3);
  EndPath(dc);
  HRGN r = PathToRegion(dc);
  ASSERT_NE(uint32_t(r), 0u);
  EXPECT_TRUE(PtInRegion(r, 3, 3));
  EXPECT_FALSE(PtInRegion(r, 18, 18));
  BeginPath(dc);
  LineTo(dc, 5, 5);
  EXPECT_TRUE(AbortPath(dc));
  EXPECT_FALSE(EndPath(dc));
  for (auto o : {toObj(blue), toObj(whole), toObj(r)}) DeleteObject(o);
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

// A 2×2 picture (top-left red, top-right green, bottom-left blue, bottom-right white) as a DIB
// of the given depth and direction, with its header and colour table.
struct Dib {
  std::vector<uint8_t> info, bits;
  const BITMAPINFO* bi() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

Dib twoByTwo(int bpp, bool bottomUp, DWORD compression = BI_RGB) {
  const uint32_t colors[4] = {0xFF0000, 0x00FF00, 0x0000FF,
                              0xFFFFFF};  // top-left, top-right, bottom-left, bottom-right
  Dib d;
  BITMAPINFOHEADER h{sizeof h, 2, bottomUp ? 2 : -2, 1, WORD(bpp), compression, 0, 0, 0, bpp <= 8 ? 4u : 0u, 0};
  d.info.resize(sizeof h);
  std::memcpy(d.info.data(), &h, sizeof h);
  auto add32 = [&](uint32_t v) {
    d.info.resize(d.info.size() + 4);
    std::memcpy(d.info.data() + d.info.size() - 4, &v, 4);
  };
  if (bpp <= 8)
    for (uint32_t c : colors) add32(c);  // RGBQUAD: blue, green, red bytes = 0x00RRGGBB little-endian
  if (compression == BI_BITFIELDS) {
    if (bpp == 16) add32(0xF800), add32(0x07E0), add32(0x001F);
    else add32(0xFF0000), add32(0xFF00), add32(0xFF);
  }
  size_t stride = ((2 * size_t(bpp) + 31) / 32) * 4;
  d.bits.assign(stride * 2, 0);
  for (int y = 0; y < 2; ++y) {
    uint8_t* row = d.bits.data() + stride * size_t(bottomUp ? 1 - y : y);
    for (int x = 0; x < 2; ++x) {
      int i = y * 2 + x;
      uint32_t c = colors[i];
      switch (bpp) {
        case 1: break;
        case 4: row[0] |= uint8_t(i << (x ? 0 : 4)); break;
        case 8: row[x] = uint8_t(i); break;
        case 16: {
          uint16_t v = compression == BI_BITFIELDS
                           ? uint16_t(((c >> 19) << 11) | (((c >> 10) & 0x3F) << 5) | ((c >> 3) & 0x1F))
                           : uint16_t(((c >> 19) << 10) | (((c >> 11) & 0x1F) << 5) | ((c >> 3) & 0x1F));
          std::memcpy(row + 2 * x, &v, 2);
          break;
        }
        case 24: row[3 * x] = uint8_t(c), row[3 * x + 1] = uint8_t(c >> 8), row[3 * x + 2] = uint8_t(c >> 16); break;
        case 32: std::memcpy(row + 4 * x, &c, 4); break;
      }
    }
  }
  return d;
}

TEST(DeviceIndependentBitmaps, EveryDepthAndDirectionDecodesToTheSamePicture) {
  HWND w = canvas(40, 12);
  HDC dc = GetDC(w);
  struct Case {
    int bpp;
    bool bottomUp;
    DWORD compression;
  } cases[] = {{4, true, BI_RGB},   {8, true, BI_RGB},         {8, false, BI_RGB},
               {16, true, BI_RGB},  {16, false, BI_BITFIELDS}, {24, true, BI_RGB},
               {24, false, BI_RGB}, {32, true, BI_RGB},        {32, false, BI_BITFIELDS}};
  for (const Case& c : cases) {
    Dib d = twoByTwo(c.bpp, c.bottomUp, c.compression);
    // Each source pixel becomes a 2×2 block.
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 4, 4, 0, 0, 2, 2, d.bits.data(), d.bi(), DIB_RGB_COLORS, SRCCOPY), 2)
        << c.bpp << " bits";
    Pixels p = grab(w);
    EXPECT_EQ(p.at(1, 1), 0xFF0000u) << c.bpp << " bits, bottom-up " << c.bottomUp;
    EXPECT_EQ(p.at(3, 0), 0x00FF00u) << c.bpp << " bits, bottom-up " << c.bottomUp;
    EXPECT_EQ(p.at(0, 3), 0x0000FFu) << c.bpp << " bits, bottom-up " << c.bottomUp;
    EXPECT_EQ(p.at(2, 2), 0xFFFFFFu) << c.bpp << " bits, bottom-up " << c.bottomUp;
    EXPECT_EQ(p.at(4, 0), kWhite) << "nothing beyond the destination";
  }
  // A negative destination width mirrors; the source rectangle of a bottom-up picture is
  // measured from its lower-left corner.
  Dib d = twoByTwo(24, true);
  StretchDIBits(dc, 10, 0, 2, 2, 0, 0, 2, 2, d.bits.data(), d.bi(), DIB_RGB_COLORS, SRCCOPY);
  StretchDIBits(dc, 13, 0, -2, 2, 0, 0, 2, 2, d.bits.data(), d.bi(), DIB_RGB_COLORS, SRCCOPY);
  StretchDIBits(dc, 16, 0, 1, 1, 0, 0, 1, 1, d.bits.data(), d.bi(), DIB_RGB_COLORS, SRCCOPY);
  Pixels p = grab(w);
  EXPECT_EQ(p.at(10, 0), 0xFF0000u);
  EXPECT_EQ(p.at(11, 0), 0x00FF00u);  // mirrored into the two pixels left of x 13
  EXPECT_EQ(p.at(12, 0), 0xFF0000u);
  EXPECT_EQ(p.at(13, 0), kWhite);
  EXPECT_EQ(p.at(16, 0), 0x0000FFu);  // (0, 0) of a bottom-up picture is its lower-left pixel
  // SetDIBitsToDevice with a band of one scan line leaves the other row alone.
  RECT all{0, 0, 40, 12};
  FillRect(dc, &all, stockBrush(WHITE_BRUSH));
  EXPECT_EQ(SetDIBitsToDevice(dc, 20, 0, 2, 2, 0, 0, 1, 1, d.bits.data() + 8, d.bi(), DIB_RGB_COLORS), 1);
  p = grab(w);
  EXPECT_EQ(p.at(20, 0), 0xFF0000u);  // scan 1 of a bottom-up picture is its top row
  EXPECT_EQ(p.at(20, 1), kWhite);
  // Headers that cannot be read are refused without drawing.
  for (auto bad : {0, 1, 2, 3}) {
    Dib b = twoByTwo(8, true);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(b.info.data());
    if (bad == 0) h->biBitCount = 7;
    if (bad == 1) h->biCompression = BI_RLE8;
    if (bad == 2) h->biClrUsed = 300;
    if (bad == 3) h->biWidth = 1 << 20, h->biHeight = 1 << 20;
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 2, 2, 0, 0, 2, 2, b.bits.data(), b.bi(), DIB_RGB_COLORS, SRCCOPY), 0) << bad;
  }
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

TEST(DeviceIndependentBitmaps, AStretchedPictureMatchesItsGolden) {
  HWND w = canvas(140, 80);
  HDC dc = GetDC(w);
  // An 8-bit 8×6 picture of stripes over a ramp, stretched, squeezed and mirrored.
  std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * 4);
  BITMAPINFOHEADER h{sizeof h, 8, 6, 1, 8, BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(info.data(), &h, sizeof h);
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = (i * 37 % 256) << 16 | (255 - i * 20 % 256) << 8 | (i * 90 % 256);
    std::memcpy(info.data() + sizeof h + i * 4, &c, 4);
  }
  std::vector<uint8_t> bits(8 * 6);
  for (int i = 0; i < 48; ++i) bits[size_t(i)] = uint8_t(i % 8 + (i / 8) * 3);
  auto* bi = reinterpret_cast<const BITMAPINFO*>(info.data());
  EXPECT_EQ(StretchDIBits(dc, 4, 4, 64, 48, 0, 0, 8, 6, bits.data(), bi, DIB_RGB_COLORS, SRCCOPY), 6);
  EXPECT_EQ(StretchDIBits(dc, 72, 4, 32, 72, 0, 0, 8, 6, bits.data(), bi, DIB_RGB_COLORS, SRCCOPY), 6);
  EXPECT_EQ(StretchDIBits(dc, 136, 56, -28, 20, 0, 0, 8, 6, bits.data(), bi, DIB_RGB_COLORS, SRCCOPY), 6);
  expectGolden(w, "stretched-dib");
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

TEST(StretchedBlits, ScaledMirroredAndCombinedByTheRasterOperation) {
  HWND w = canvas(60, 20);
  HDC dc = GetDC(w);
  HDC mem = CreateCompatibleDC(dc);
  const uint32_t quad[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x000000};
  HBITMAP bm = CreateBitmap(2, 2, 1, 32, quad);
  SelectObject(mem, bm);
  EXPECT_TRUE(StretchBlt(dc, 0, 0, 8, 8, mem, 0, 0, 2, 2, SRCCOPY));
  EXPECT_TRUE(StretchBlt(dc, 20, 0, -8, 8, mem, 0, 0, 2, 2, SRCCOPY));   // x 12..19, mirrored
  EXPECT_TRUE(StretchBlt(dc, 30, 0, 4, 4, mem, 0, 0, 2, 2, SRCINVERT));  // white XOR picture
  Pixels p = grab(w);
  EXPECT_EQ(p.at(3, 3), 0xFF0000u);
  EXPECT_EQ(p.at(4, 0), 0x00FF00u);
  EXPECT_EQ(p.at(7, 7), 0x000000u);
  EXPECT_EQ(p.at(12, 0), 0x00FF00u);  // the mirrored copy's left half is the source's right
  EXPECT_EQ(p.at(19, 0), 0xFF0000u);
  EXPECT_EQ(p.at(20, 0), kWhite);
  EXPECT_EQ(p.at(30, 0), 0x00FFFFu);
  EXPECT_EQ(p.at(33, 3), 0xFFFFFFu);
  // A 32-bit DIB section shares its bits: written bits show at once, drawing shows in the bits.
  BITMAPINFO bi{};
  bi.bmiHeader = {sizeof(BITMAPINFOHEADER), 4, 4, 1, 32, BI_RGB, 0, 0, 0, 0, 0};  // bottom-up
  void* raw = nullptr;
  HBITMAP sec = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &raw, nullptr, 0);
  ASSERT_NE(uint32_t(sec), 0u);
  auto* bits = static_cast<uint32_t*>(raw);
  bits[0] = 0x123456;  // the bottom-left pixel
  SelectObject(mem, sec);
  RECT top{0, 0, 4, 1};
  FillRect(mem, &top, stockBrush(BLACK_BRUSH));
  GdiFlush();
  EXPECT_EQ(bits[12] & 0xFFFFFF, 0u);  // the top row is the last in the bits
  EXPECT_TRUE(BitBlt(dc, 40, 0, 4, 4, mem, 0, 0, SRCCOPY));
  EXPECT_EQ(grab(w).at(40, 3), 0x123456u);
  // An 8-bit section: read in when selected, written back by GdiFlush.
  std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 2 * 4);
  BITMAPINFOHEADER h8{sizeof h8, 4, -2, 1, 8, BI_RGB, 0, 0, 0, 2, 0};
  std::memcpy(info.data(), &h8, sizeof h8);
  uint32_t pal[2] = {0x000000, 0xFFFFFF};
  std::memcpy(info.data() + sizeof h8, pal, sizeof pal);
  void* raw8 = nullptr;
  HBITMAP sec8 = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &raw8, nullptr, 0);
  ASSERT_NE(uint32_t(sec8), 0u);
  auto* b8 = static_cast<uint8_t*>(raw8);
  b8[1] = 1;
  SelectObject(mem, sec8);
  EXPECT_EQ(GetPixel(mem, 1, 0), RGB(255, 255, 255));
  SetPixel(mem, 2, 1, RGB(250, 250, 250));
  GdiFlush();
  EXPECT_EQ(b8[4 + 2], 1);  // the nearest table entry
  SelectObject(mem, bm);
  DeleteDC(mem);
  for (HBITMAP b : {bm, sec, sec8}) DeleteObject(b);
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

TEST(Icons, TheMaskKeepsTheColourReplacesOrInvertsTheDestination) {
  HWND w = canvas(60, 20);
  HDC dc = GetDC(w);
  RECT all{0, 0, 60, 20};
  HBRUSH grey = CreateSolidBrush(RGB(0x40, 0x40, 0x40));
  FillRect(dc, &all, grey);
  // Columns: transparent (mask 1, colour 0), opaque red (mask 0), inverting (mask 1, colour white).
  const uint8_t maskBits[4] = {0xA0, 0, 0xA0, 0};  // rows of 3 pixels, word aligned: 1 0 1
  const uint32_t colour[6] = {0x000000, 0xFF0000, 0xFFFFFF, 0x000000, 0xFF0000, 0xFFFFFF};
  ICONINFO ii{TRUE, 0, 0, CreateBitmap(3, 2, 1, 1, maskBits), CreateBitmap(3, 2, 1, 32, colour)};
  HICON ic = CreateIconIndirect(&ii);
  ASSERT_NE(ic, nullptr);
  DeleteObject(ii.hbmMask);  // the icon keeps its own copies
  DeleteObject(ii.hbmColor);
  EXPECT_TRUE(DrawIconEx(dc, 0, 0, ic, 30, 20, 0, HBRUSH{}, DI_NORMAL));  // stretched to 10×10 cells
  Pixels p = grab(w);
  EXPECT_EQ(p.at(5, 5), 0x404040u);
  EXPECT_EQ(p.at(15, 5), 0xFF0000u);
  EXPECT_EQ(p.at(25, 15), 0xBFBFBFu);
  ICONINFO back{};
  ASSERT_TRUE(GetIconInfo(ic, &back));
  EXPECT_TRUE(DeleteObject(back.hbmMask));
  EXPECT_TRUE(DeleteObject(back.hbmColor));
  EXPECT_TRUE(DestroyIcon(ic));
  EXPECT_FALSE(DestroyIcon(ic));
  EXPECT_FALSE(DrawIconEx(dc, 0, 0, ic, 0, 0, 0, HBRUSH{}, DI_NORMAL));
  DeleteObject(grey);
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

TEST(Palettes, APaletteNamesColoursOnATrueColourDisplay) {
  HWND w = canvas(20, 10);
  HDC dc = GetDC(w);
  std::vector<uint8_t> raw(sizeof(LOGPALETTE) + 2 * sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(raw.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = 3;
  PALETTEENTRY e[3] = {{10, 20, 30, 0}, {200, 0, 0, 0}, {0, 0, 250, 0}};
  std::memcpy(lp->palPalEntry, e, sizeof e);
  HPALETTE pal = CreatePalette(lp);
  ASSERT_NE(uint32_t(pal), 0u);
  EXPECT_EQ(GetPaletteEntries(pal, 0, 0, nullptr), 3u);
  EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(190, 10, 5)), 1u);
  HPALETTE old = SelectPalette(dc, pal, FALSE);
  EXPECT_EQ(uint32_t(old), uint32_t(GetStockObject(DEFAULT_PALETTE)));
  EXPECT_EQ(RealizePalette(dc), 0u);
  EXPECT_FALSE(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE);
  // DIB_PAL_COLORS: the colour table holds indices into the selected palette.
  std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 4);
  BITMAPINFOHEADER h{sizeof h, 2, 1, 1, 8, BI_RGB, 0, 0, 0, 2, 0};
  std::memcpy(info.data(), &h, sizeof h);
  const uint16_t idx[2] = {2, 1};
  std::memcpy(info.data() + sizeof h, idx, sizeof idx);
  const uint8_t bits[4] = {0, 1, 0, 0};
  StretchDIBits(dc, 0, 0, 2, 1, 0, 0, 2, 1, bits, reinterpret_cast<BITMAPINFO*>(info.data()), DIB_PAL_COLORS, SRCCOPY);
  Pixels p = grab(w);
  EXPECT_EQ(p.at(0, 0), 0x0000FAu);
  EXPECT_EQ(p.at(1, 0), 0xC80000u);
  SelectPalette(dc, old, FALSE);
  EXPECT_TRUE(DeleteObject(pal));
  EXPECT_EQ(uint32_t(SelectPalette(dc, pal, FALSE)), 0u);                          // stale
  EXPECT_TRUE(DeleteObject(HPALETTE(uint32_t(GetStockObject(DEFAULT_PALETTE)))));  // a stock object stays
  EXPECT_EQ(GetPaletteEntries(HPALETTE(uint32_t(GetStockObject(DEFAULT_PALETTE))), 0, 0, nullptr), 20u);
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

// Pens and brushes of PALETTEINDEX colours draw the entry of the palette selected when they are
// used, so the same objects follow a new palette; PALETTERGB is the colour itself.
TEST(Palettes, PaletteIndexPensAndBrushesDrawThroughTheSelectedPalette) {
  HWND w = canvas(40, 10);
  HDC dc = GetDC(w);
  std::vector<uint8_t> raw(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY));
  auto* lp = reinterpret_cast<LOGPALETTE*>(raw.data());
  lp->palVersion = 0x300;
  lp->palNumEntries = 2;
  PALETTEENTRY e[2] = {{10, 20, 30, 0}, {200, 0, 0, 0}};
  std::memcpy(lp->palPalEntry, e, sizeof e);
  HPALETTE pal = CreatePalette(lp);
  HBRUSH byIndex = CreateSolidBrush(PALETTEINDEX(1)), pastEnd = CreateSolidBrush(PALETTEINDEX(7)),
         byRgb = CreateSolidBrush(PALETTERGB(1, 2, 3));
  HPEN pen = CreatePen(PS_SOLID, 1, PALETTEINDEX(0));
  auto draw = [&] {
    RECT a{0, 0, 10, 10}, b{10, 0, 20, 10}, c{20, 0, 30, 10};
    FillRect(dc, &a, byIndex);
    FillRect(dc, &b, pastEnd);
    FillRect(dc, &c, byRgb);
    HPEN op = SelectObject(dc, pen);
    MoveToEx(dc, 30, 5, nullptr);
    LineTo(dc, 40, 5);
    SelectObject(dc, op);
    return grab(w);
  };
  // The default palette: the twenty system colours, entry 1 dark red, 7 light grey, 0 black.
  Pixels p = draw();
  EXPECT_EQ(p.at(5, 5), 0x800000u);
  EXPECT_EQ(p.at(15, 5), 0xC0C0C0u);
  EXPECT_EQ(p.at(25, 5), 0x010203u);
  EXPECT_EQ(p.at(35, 5), 0x000000u);
  HPALETTE old = SelectPalette(dc, pal, FALSE);
  p = draw();
  EXPECT_EQ(p.at(5, 5), 0xC80000u);
  EXPECT_EQ(p.at(15, 5), 0x0A141Eu);  // past the end: entry 0
  EXPECT_EQ(p.at(35, 5), 0x0A141Eu);
  // The selected brush too, through a pattern blit.
  HBRUSH ob = SelectObject(dc, byIndex);
  PatBlt(dc, 0, 0, 10, 10, PATCOPY);
  SelectObject(dc, ob);
  EXPECT_EQ(grab(w).at(5, 5), 0xC80000u);
  SelectPalette(dc, old, FALSE);
  for (HBRUSH b : {byIndex, pastEnd, byRgb}) DeleteObject(b);
  DeleteObject(pen);
  DeleteObject(pal);
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

TEST(Handles, StaleAndForeignHandlesFailWithoutHarm) {
  HWND w = canvas(20, 10);
  HDC dc = GetDC(w);
  HDC mem = CreateCompatibleDC(dc);
  HBRUSH b = CreateHatchBrush(HS_CROSS, 0);
  HBITMAP bm = CreateCompatibleBitmap(dc, 4, 4);
  DeleteObject(b);
  DeleteObject(bm);
  DeleteDC(mem);
  HDC foreign = HDC(uint32_t(w));  // a window's handle is no device context
  HDC stale = mem;
  EXPECT_EQ(uint32_t(SelectObject(dc, toObj(b))), 0u);
  EXPECT_EQ(uint32_t(CreatePatternBrush(bm)), 0u);
  for (HDC h : {stale, foreign, HDC(0), HDC(0x7FFF1234)}) {
    EXPECT_FALSE(StretchBlt(dc, 0, 0, 4, 4, h, 0, 0, 2, 2, SRCCOPY));
    EXPECT_FALSE(StretchBlt(h, 0, 0, 4, 4, dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_FALSE(Arc(h, 0, 0, 10, 10, 0, 0, 0, 0));
    EXPECT_FALSE(Pie(h, 0, 0, 10, 10, 0, 0, 0, 0));
    EXPECT_FALSE(RoundRect(h, 0, 0, 10, 10, 2, 2));
    EXPECT_FALSE(BeginPath(h));
    EXPECT_FALSE(StrokeAndFillPath(h));
    EXPECT_EQ(uint32_t(SelectPalette(h, HPALETTE(uint32_t(GetStockObject(DEFAULT_PALETTE))), FALSE)), 0u);
    EXPECT_EQ(SetStretchBltMode(h, COLORONCOLOR), 0);
    EXPECT_EQ(StartDocW(h, nullptr), SP_ERROR);
    EXPECT_EQ(EndPage(h), SP_ERROR);
  }
  ICONINFO ii{TRUE, 0, 0, bm, HBITMAP{}};
  EXPECT_EQ(CreateIconIndirect(&ii), nullptr);
  EXPECT_FALSE(DrawIconEx(dc, 0, 0, reinterpret_cast<HICON>(uintptr_t(uint32_t(w))), 0, 0, 0, HBRUSH{}, DI_NORMAL));
  EXPECT_FALSE(DestroyIcon(reinterpret_cast<HICON>(uintptr_t(0x123456789ULL))));
  ReleaseDC(w, dc);
  DestroyWindow(w);
}

}  // namespace
