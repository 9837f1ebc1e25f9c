// Device contexts, regions, pens, brushes and bitmaps drawn with cairo. Copy operations go
// through cairo without antialiasing, as the platform draws; every other raster operation is
// computed per pixel from its truth table over pattern, source and destination, so each of the
// 256 ternary and 16 binary operations gives the platform's exact bits.
#include "wl_gdi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace kalo::wl {

// Each clip freed here has one owner: SaveDC clones st.clip before pushing it, and RestoreDC pops
// the entry whose clip it takes over, so the current state and the saved ones do not share a
// region and nothing is freed twice.
DC::~DC() {
  if (cr) cairo_destroy(cr);
  if (vis) cairo_region_destroy(vis);
  if (eff) cairo_region_destroy(eff);
  if (st.clip) cairo_region_destroy(st.clip);
  for (auto& s : saved)
    if (s.clip) cairo_region_destroy(s.clip);
}

// Takes the lock for the lookup and lets it go before returning. The shared pointer keeps the
// context alive for the rest of the call even if another thread drops the handle meanwhile.
std::shared_ptr<DC> dcOf(HDC h) {
  std::lock_guard lk(state().mu);
  return find<DC>(uint32_t(h), Kind::dc);
}

namespace {

// A COLORREF holds red in its low byte, while the surface holds blue there, so the two ends are
// swapped: RGB(0, 120, 215) is 0xD77800 as a COLORREF and 0x0078D7 as a pixel. The top byte is
// dropped.
uint32_t pix(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }
COLORREF cref(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

// Right and bottom are exclusive, so plain subtraction gives the size. An inverted RECT yields a
// negative width or height, which forPixels tests for before it makes a region.
cairo_rectangle_int_t crect(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// A null pointer counts as an empty region. The type follows the number of rectangles cairo keeps,
// so one rectangle is simple and two or more are complex.
int regionType(const cairo_region_t* r) {
  if (!r || cairo_region_is_empty(r)) return NULLREGION;
  return cairo_region_num_rectangles(r) == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// System colours of the classic scheme.
const COLORREF kSysColors[31] = {RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219),
                                 RGB(240, 240, 240), RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),
                                 RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(180, 180, 180), RGB(244, 247, 252),
                                 RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255), RGB(240, 240, 240),
                                 RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
                                 RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),
                                 RGB(255, 255, 225), RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234),
                                 RGB(215, 228, 242), RGB(0, 120, 215),   RGB(240, 240, 240)};

// Handles indexed directly by stock number and by system colour number. Slots that stock() does
// not fill, such as those for fonts and the palette, stay zero; GetStockObject answers for those
// before it reads the table.
struct Stock {
  HGDIOBJ objs[20]{};
  HBRUSH sys[31]{};
};

// The flag makes DeleteObject report success without dropping the object, so a program may delete
// a stock pen or brush and still use it afterwards. Call with the lock held, as stock() does.
template <class T>
uint32_t addPermanent(std::shared_ptr<T> o, Kind k) {
  o->permanent = true;
  return addObject(std::move(o), k);
}

// Built once, on the first call, and kept until the process ends. That first call takes the lock
// itself, so code that needs stock objects while holding the lock must have called stock()
// beforehand, as windowDC does.
Stock& stock() {
  static Stock* s = [] {
    auto* st = new Stock;
    std::lock_guard lk(state().mu);
    auto brush = [](UINT style, COLORREF c) {
      auto b = std::make_shared<Brush>();
      b->style = style;
      b->color = c;
      return HGDIOBJ(addPermanent(b, Kind::brush));
    };
    auto pen = [](int style, COLORREF c) {
      auto p = std::make_shared<Pen>();
      p->style = style;
      p->color = c;
      return HGDIOBJ(addPermanent(p, Kind::pen));
    };
    st->objs[WHITE_BRUSH] = brush(BS_SOLID, RGB(255, 255, 255));
    st->objs[LTGRAY_BRUSH] = brush(BS_SOLID, RGB(192, 192, 192));
    st->objs[GRAY_BRUSH] = brush(BS_SOLID, RGB(128, 128, 128));
    st->objs[DKGRAY_BRUSH] = brush(BS_SOLID, RGB(64, 64, 64));
    st->objs[BLACK_BRUSH] = brush(BS_SOLID, 0);
    st->objs[NULL_BRUSH] = brush(BS_NULL, 0);
    st->objs[DC_BRUSH] = brush(BS_SOLID, RGB(255, 255, 255));
    st->objs[WHITE_PEN] = pen(PS_SOLID, RGB(255, 255, 255));
    st->objs[BLACK_PEN] = pen(PS_SOLID, 0);
    st->objs[NULL_PEN] = pen(PS_NULL, 0);
    st->objs[DC_PEN] = pen(PS_SOLID, 0);
    for (int i = 0; i < 31; ++i) st->sys[i] = HBRUSH(uint32_t(brush(BS_SOLID, kSysColors[i])));
    return st;
  }();
  return *s;
}

// The state stores handles rather than references, which is why currentPen and currentBrush look
// them up again on each use. This calls stock(), so its rule about the lock applies here too.
void defaults(DCState& st) {
  Stock& s = stock();
  st.pen = HPEN(uint32_t(s.objs[BLACK_PEN]));
  st.brush = HBRUSH(uint32_t(s.objs[WHITE_BRUSH]));
  st.font = HFONT{};  // the system font, made on first use
}

// Copies the ROP2 truth table (over pen and destination) into ternary form (pattern = pen).
uint8_t rop3FromRop2(int r2) {
  // The ROP2 codes run from 1 to 16 and are the truth table plus one, with the pen as the high
  // index bit and the destination as the low one. R2_COPYPEN is 13, which gives binary 1100: set
  // wherever the pen is set.
  uint8_t t2 = uint8_t((r2 - 1) & 0xF), t3 = 0;
  // Bit 2 of i is the pattern, bit 1 the source and bit 0 the destination. The source bit is
  // skipped, so each binary entry lands in two places: R2_COPYPEN becomes 0xF0 and R2_NOT, code 6
  // with table 0101, becomes 0x55.
  for (int i = 0; i < 8; ++i)
    if (t2 & (1 << ((((i >> 2) & 1) << 1) | (i & 1)))) t3 |= uint8_t(1 << i);
  return t3;
}

// Treats all 24 colour bits at once: each set table entry adds the bits where pattern, source and
// destination have that entry's combination. For 0xCC the entries 2, 3, 6 and 7 are set, which
// together cover exactly the bits where the source is 1, so the result is s. The mask clears the
// byte that RGB24 does not use.
uint32_t ropBits(uint8_t table, uint32_t p, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (table & (1 << i)) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  return r & 0xFFFFFF;
}

// Shifting by two lines up the entries with the source bit set against those with it clear; if the
// halves agree the source has no effect. For 0xCC they are 0x33 and 0x00, so it matters; for 0xF0
// both are 0x30, so it does not.
bool needsSource(uint8_t t) { return ((t >> 2) & 0x33) != (t & 0x33); }
// The same test with the pattern bit, four places up: 0xF0 compares 0x0F with 0x00 and needs the
// pattern, while 0x55 compares 5 with 5 and does not.
bool needsPattern(uint8_t t) { return ((t >> 4) & 0x0F) != (t & 0x0F); }

// Values 1 to 31 are taken as system colours before any handle lookup, so COLOR_BTNFACE + 1, which
// is 16, gives sys[15]. stock() runs before the lock is taken because its first call locks too.
// The result is null for an unknown handle.
std::shared_ptr<Brush> brushOf(HBRUSH h) {
  uint32_t v = uint32_t(h);
  if (v >= 1 && v <= 31) v = uint32_t(stock().sys[v - 1]);  // COLOR_x + 1 names a system brush
  std::lock_guard lk(state().mu);
  return find<Brush>(v, Kind::brush);
}

std::shared_ptr<Pen> penOf(HPEN h) {
  std::lock_guard lk(state().mu);
  return find<Pen>(uint32_t(h), Kind::pen);
}

// Visits every pixel of the device rectangle inside the clip: f(surfaceX, surfaceY, pixel&).
void forPixels(DC& dc, RECT dev, const std::function<void(int, int, uint32_t&)>& f) {
  // A surface without pixels in memory, such as a printer's page, is left alone and f is not
  // called, so callers must not count on a visit.
  if (!isImageSurface(dc.surf)) return;
  cairo_region_t* clip = effectiveClip(dc);
  // The caller has already added the viewport origin; this adds the context's own origin, which
  // takes device coordinates to the surface.
  RECT s{dev.left + dc.origin.x, dev.top + dc.origin.y, dev.right + dc.origin.x, dev.bottom + dc.origin.y};
  cairo_rectangle_int_t cr = crect(s);
  if (cr.width <= 0 || cr.height <= 0) return;
  cairo_region_t* area = cairo_region_create_rectangle(&cr);
  cairo_region_intersect(area, clip);
  // cairo may hold drawing back, so it is flushed before the pixels are touched directly and told
  // of the change afterwards. Without the pair, earlier drawing could be missed or the new pixels
  // overlooked.
  cairo_surface_flush(dc.surf);
  auto* data = cairo_image_surface_get_data(dc.surf);
  int stride = cairo_image_surface_get_stride(dc.surf);
  for (int i = 0, n = cairo_region_num_rectangles(area); i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(area, i, &r);
    for (int y = r.y; y < r.y + r.height; ++y) {
      // There is no check against the surface size here: the clip region is what keeps x and y
      // within the rows. A new way of making contexts must give an extent or visible region that
      // fits its surface.
      auto* row = reinterpret_cast<uint32_t*>(data + ptrdiff_t(y) * stride);
      for (int x = r.x; x < r.x + r.width; ++x) f(x, y, row[x]);
    }
  }
  cairo_surface_mark_dirty(dc.surf);
  cairo_region_destroy(area);
}

// Reads straight from memory with neither a range check nor a flush, so x and y must lie inside
// the bitmap and pending drawing must already be flushed. Monochrome bitmaps use the same 32-bit
// layout, with 0 for a clear bit and a non-zero value for a set one.
uint32_t bitmapPixel(const Bitmap& b, int x, int y) {
  auto* data = cairo_image_surface_get_data(b.surf);
  int stride = cairo_image_surface_get_stride(b.surf);
  return reinterpret_cast<const uint32_t*>(data + ptrdiff_t(y) * stride)[x] & 0xFFFFFF;
}

// The brush's colour at a surface pixel, as the platform aligns patterns to the brush origin.
uint32_t brushPixel(DC& dc, const Brush& b, int sx, int sy) {
  // The surface position is brought back to device coordinates and then made relative to the brush
  // origin, so the hatch does not shift when the window lies elsewhere on its surface. Gaps take
  // the background colour.
  if (b.style == BS_HATCHED)
    return hatchOn(b.hatch, sx - dc.origin.x - dc.st.brushOrg.x, sy - dc.origin.y - dc.st.brushOrg.y) ? pix(b.color)
                                                                                                      : pix(dc.st.bk);
  // A pattern brush without a bitmap is treated as solid, the same choice fillWithBrush makes.
  if (b.style != BS_PATTERN || !b.pattern) return pix(b.color);
  const Bitmap& bm = *b.pattern;
  // The remainder of a negative number is negative in C++, so the width is added and the remainder
  // taken again. Three pixels left of the brush origin with a bitmap 8 wide: -3 % 8 is -3, plus 8
  // is 5, so column 5 is used.
  int px = ((sx - dc.origin.x - dc.st.brushOrg.x) % bm.cx + bm.cx) % bm.cx;
  int py = ((sy - dc.origin.y - dc.st.brushOrg.y) % bm.cy + bm.cy) % bm.cy;
  uint32_t v = bitmapPixel(bm, px, py);
  // A monochrome pattern has no colours of its own: set bits take the context's background colour
  // and clear bits its text colour, read at the time of drawing.
  if (bm.mono) return v ? pix(dc.st.bk) : pix(dc.st.text);
  return v;
}

// Fills a logical rectangle with a brush under a ternary raster operation (no source).
void ropRect(DC& dc, RECT lr, uint8_t table, const Brush* b, COLORREF solid) {
  // Only the viewport origin is added here; forPixels adds the surface origin. Adding both here
  // would move the fill twice.
  RECT dev{lr.left + dc.st.vp.x, lr.top + dc.st.vp.y, lr.right + dc.st.vp.x, lr.bottom + dc.st.vp.y};
  uint32_t sp = pix(solid);
  forPixels(dc, dev, [&](int x, int y, uint32_t& p) {
    // A null brush means the plain colour, which is how penRect and InvertRect use this. The
    // source is passed as 0, so the table should be one for which needsSource is false.
    uint32_t pat = b ? brushPixel(dc, *b, x, y) : sp;
    p = ropBits(table, pat, 0, p);
  });
}

// The caller gets a reference to release in both cases: an extra one on the bitmap's own surface
// for a colour pattern, or a new surface for a monochrome one. The monochrome copy is made anew
// each time since it bakes in the context's current text and background colours.
cairo_surface_t* patternSurface(DC& dc, const Brush& b) {
  const Bitmap& bm = *b.pattern;
  if (!bm.mono) return cairo_surface_reference(bm.surf);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bm.cx, bm.cy);
  cairo_surface_flush(s);
  auto* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < bm.cy; ++y)
    for (int x = 0; x < bm.cx; ++x)
      reinterpret_cast<uint32_t*>(data + ptrdiff_t(y) * stride)[x] =
          bitmapPixel(bm, x, y) ? pix(dc.st.bk) : pix(dc.st.text);
  cairo_surface_mark_dirty(s);
  return s;
}

// Fills a logical rectangle with a brush by copying (the common case, through cairo).
// A solid fill on an image is written straight through the clip's rectangles: the pixels cairo
// would set, without making a cairo context for every paint of every small window.
bool fillSolidDirect(DC& dc, const RECT& r, COLORREF c) {
  // False means nothing was drawn and the caller must take the cairo route; true means the fill is
  // finished, even if no pixel was inside the clip.
  if (dc.job || !isImageSurface(dc.surf) || cairo_image_surface_get_format(dc.surf) != CAIRO_FORMAT_RGB24) return false;
  cairo_region_t* clip = effectiveClip(dc);
  cairo_rectangle_int_t ext;
  cairo_region_get_extents(clip, &ext);
  // The sums with the rectangle's edges are made in 64 bits, so a program may pass a huge
  // rectangle to mean everything. A right edge of 2147483647 plus an offset of 10 stays positive
  // and is then cut to the clip's extents, after which the values fit an int again.
  long long dx = dc.origin.x + dc.st.vp.x, dy = dc.origin.y + dc.st.vp.y;
  long long l = std::max<long long>(r.left + dx, ext.x), t = std::max<long long>(r.top + dy, ext.y);
  long long rt = std::min<long long>(r.right + dx, ext.x + ext.width);
  long long b = std::min<long long>(r.bottom + dy, ext.y + ext.height);
  if (rt <= l || b <= t) return true;
  cairo_rectangle_int_t box{int(l), int(t), int(rt - l), int(b - t)};
  cairo_surface_flush(dc.surf);
  auto* data = cairo_image_surface_get_data(dc.surf);
  int stride = cairo_image_surface_get_stride(dc.surf);
  uint32_t v = 0xFF000000U | pix(c);
  auto fill = [&](const cairo_rectangle_int_t& f) {
    for (int y = f.y; y < f.y + f.height; ++y)
      std::fill_n(reinterpret_cast<uint32_t*>(data + ptrdiff_t(y) * stride) + f.x, f.width, v);
  };
  // When the clip holds the whole box, as for an uncovered window, one pass is enough and no
  // region has to be built. Otherwise the box is cut into the clip's rectangles.
  if (cairo_region_contains_rectangle(clip, &box) == CAIRO_REGION_OVERLAP_IN) {
    fill(box);
  } else {
    cairo_region_t* area = cairo_region_create_rectangle(&box);
    cairo_region_intersect(area, clip);
    for (int i = 0, n = cairo_region_num_rectangles(area); i < n; ++i) {
      cairo_rectangle_int_t f;
      cairo_region_get_rectangle(area, i, &f);
      fill(f);
    }
    cairo_region_destroy(area);
  }
  cairo_surface_mark_dirty_rectangle(dc.surf, box.x, box.y, box.width, box.height);
  return true;
}

// Picks the cheapest route that gives the right pixels: nothing for a null brush or an empty
// rectangle, fillHatched for hatches, direct writing for solid colours on an image, and cairo for
// patterns and for surfaces fillSolidDirect refuses. The rectangle is in logical coordinates.
void fillWithBrush(DC& dc, RECT r, const Brush& b) {
  if (b.style == BS_NULL || r.right <= r.left || r.bottom <= r.top) return;
  if (b.style == BS_HATCHED) return fillHatched(dc, r, b);
  if ((b.style != BS_PATTERN || !b.pattern) && fillSolidDirect(dc, r, b.color)) return;
  cairo_t* cr = prepare(dc);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (b.style == BS_PATTERN && b.pattern) {
    cairo_surface_t* s = patternSurface(dc, b);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    cairo_matrix_t m;
    // A cairo pattern matrix maps from user space to the pattern, so it adds the viewport origin
    // and takes away the brush origin. With a viewport x of 10 and a brush origin of 4, logical
    // column 0 shows bitmap column 6, the same column brushPixel works out.
    cairo_matrix_init_translate(&m, dc.st.vp.x - dc.st.brushOrg.x, dc.st.vp.y - dc.st.brushOrg.y);
    cairo_pattern_set_matrix(p, &m);
    cairo_set_source(cr, p);
    // The cairo context holds its own reference to the source, and the pattern holds one to the
    // surface, so both local references can go before the fill.
    cairo_pattern_destroy(p);
    cairo_surface_destroy(s);
  } else {
    setSourceColor(cr, b.color);
  }
  cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_fill(cr);
}

// Fills a rectangle in the pen's colour under the context's binary raster operation.
void penRect(DC& dc, RECT r, COLORREF c) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  // Plain copying goes through cairo, which also works on surfaces that are not images. The other
  // operations need the old destination pixels and so go pixel by pixel, with the pen colour as
  // the pattern.
  if (dc.st.rop2 == R2_COPYPEN) {
    cairo_t* cr = prepare(dc);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    setSourceColor(cr, c);
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr);
  } else {
    ropRect(dc, r, rop3FromRop2(dc.st.rop2), nullptr, c);
  }
}

// A one-pixel line by Bresenham, the end point excluded, as spans of the pen.
void penLine(DC& dc, const Pen& pen, int x0, int y0, int x1, int y1) {
  if (pen.style == PS_NULL) return;
  if (pen.width > 1 && dc.st.rop2 == R2_COPYPEN) {
    cairo_t* cr = prepare(dc);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    setSourceColor(cr, pen.color);
    cairo_set_line_width(cr, pen.width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Half a pixel is added because whole coordinates in cairo lie on pixel edges; this puts the
    // line's centre on the middle of the pixels named by the end points.
    cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
    cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
    cairo_stroke(cr);
    return;
  }
  bool dashed = pen.style != PS_SOLID && pen.style != PS_INSIDEFRAME;
  if (!dashed && (y0 == y1 || x0 == x1)) {
    // The one-pixel shifts leave out the end point in either direction. From 2 to 5 the rectangle
    // spans 2 to 5 and covers columns 2, 3 and 4; from 5 to 2 it spans 3 to 6 and covers 5, 4 and
    // 3. One rectangle replaces a call for each pixel.
    if (y0 == y1) penRect(dc, RECT{std::min(x0, x1 + 1), y0, std::max(x0 + 1, x1), y0 + 1}, pen.color);
    else penRect(dc, RECT{x0, std::min(y0, y1 + 1), x0 + 1, std::max(y0 + 1, y1)}, pen.color);
    return;
  }
  int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  // dy is kept negative, so err is the balance of both axes. From (0,0) to (3,1), dx is 3, dy is
  // -1 and err starts at 2; the loop paints (0,0), (1,0) and (2,1) and stops on reaching (3,1)
  // without painting it.
  int err = dx + dy, step = 0;
  while (x0 != x1 || y0 != y1) {
    // Dots alternate single pixels, and the other broken styles share one rhythm of 18 pixels on
    // and 6 off. The count starts afresh for each call, so each segment of a polyline begins with
    // a painted pixel.
    bool on = !dashed || (pen.style == PS_DOT ? step % 2 == 0 : step % 24 < 18);
    if (on) penRect(dc, RECT{x0, y0, x0 + 1, y0 + 1}, pen.color);
    ++step;
    // Taken once before both tests: the first test changes err, and the second must still judge
    // the old value, or diagonal steps would go wrong.
    int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

// A pen or brush whose colour is palette-relative (PALETTEINDEX, PALETTERGB) as the context's
// palette draws it: a copy, so the object keeps what the program gave and follows a new palette.
template <class T>
std::shared_ptr<T> throughPalette(const DC& dc, std::shared_ptr<T> o) {
  // An ordinary RGB value has a zero top byte and is returned as the shared object itself. A
  // non-zero top byte marks a palette-relative colour, which is worked out on a copy.
  if (!o || (o->color >> 24) == 0) return o;
  auto c = std::make_shared<T>(*o);
  c->color = paletteColor(dc.st.palette, o->color);
  return c;
}

// A pen deleted while selected is no longer found by its handle, and the black stock pen takes its
// place. Stock pens cannot be deleted, so callers may use the result without testing for null.
std::shared_ptr<Pen> currentPen(DC& dc) {
  auto p = penOf(dc.st.pen);
  if (!p) p = penOf(HPEN(uint32_t(stock().objs[BLACK_PEN])));
  return throughPalette(dc, p);
}

// Falls back to the white stock brush in the same way as currentPen. The result may still have the
// style BS_NULL, which callers have to handle.
std::shared_ptr<Brush> currentBrush(DC& dc) {
  auto b = brushOf(dc.st.brush);
  if (!b) b = brushOf(HBRUSH(uint32_t(stock().objs[WHITE_BRUSH])));
  return throughPalette(dc, b);
}

// The part of a window that is visible on its top-level surface, in surface coordinates: its
// client area, or with `whole` the window with its frame.
cairo_region_t* visibleRegion(HWND h, bool whole, POINT& origin, RECT& extent) {
  // The window is used without a test, so the handle must be valid and the lock held. The caller
  // owns the region returned.
  auto w = win(h);
  POINT wo = surfaceOrigin(*w), off = clientOffset(*w);
  POINT co{wo.x + off.x, wo.y + off.y};
  extent = whole ? RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top} : clientRectOf(*w);
  origin = whole ? wo : co;
  cairo_rectangle_int_t full = crect(extent);
  full.x += origin.x;
  full.y += origin.y;
  cairo_region_t* r = cairo_region_create_rectangle(&full);
  // Each ancestor's client area clips, and siblings above clip when asked.
  POINT cur = wo;  // the window origin of c on the surface
  for (auto c = w; c && (c->style & WS_CHILD);) {
    auto p = win(c->parent);
    if (!p || p->handle == uint32_t(state().desktop)) break;
    // A child's rect is relative to its parent's client area, so taking it from the child's place
    // on the surface gives the parent's client origin. A child at (50,40) on the surface with a
    // rect starting at (10,5) has a parent whose client area starts at (40,35).
    POINT pco{cur.x - c->rect.left, cur.y - c->rect.top};  // p's client origin
    cairo_rectangle_int_t pr = crect(clientRectOf(*p));
    pr.x += pco.x;
    pr.y += pco.y;
    cairo_region_intersect_rectangle(r, &pr);
    // The flag is tested on c at each level, so an ancestor that clips its siblings also cuts this
    // window. The walk through the children ends at c itself, so just the siblings listed before
    // it are taken away.
    if (c->style & WS_CLIPSIBLINGS)
      for (HWND sib : p->children) {
        if (sib == HWND(c->handle)) break;
        auto sw = win(sib);
        if (!sw || !(sw->style & WS_VISIBLE)) continue;
        cairo_rectangle_int_t sr = crect(sw->rect);
        sr.x += pco.x;
        sr.y += pco.y;
        cairo_region_subtract_rectangle(r, &sr);
      }
    POINT poff = clientOffset(*p);
    // Steps back from the parent's client origin to its window origin, since the next turn
    // subtracts the parent's own rect from that.
    cur = {pco.x - poff.x, pco.y - poff.y};
    c = p;
  }
  if ((w->style & WS_CLIPCHILDREN) && !w->children.empty()) {
    std::vector<cairo_rectangle_int_t> kids;  // subtracted as one region: many children stay cheap
    kids.reserve(w->children.size());
    for (HWND ch : w->children) {
      auto cw = win(ch);
      if (!cw || !(cw->style & WS_VISIBLE)) continue;
      cairo_rectangle_int_t cr = crect(cw->rect);
      // Children are placed relative to the client area, so co is used here even when `whole` has
      // made origin the window's corner.
      cr.x += co.x;
      cr.y += co.y;
      kids.push_back(cr);
    }
    cairo_region_t* k = cairo_region_create_rectangles(kids.data(), int(kids.size()));
    cairo_region_subtract(r, k);
    cairo_region_destroy(k);
  }
  return r;
}

// Invalidates the visible children under rgn (in w's client coordinates), lock held.
void invalidateChildren(const Window& w, const cairo_region_t* rgn, bool erase) {
  for (HWND c : w.children) {
    auto cw = win(c);
    if (!cw || !(cw->style & WS_VISIBLE)) continue;
    POINT off = clientOffset(*cw);  // into the child's client coordinates
    // Each child gets its own copy because the translation changes the region in place.
    // invalidate() then cuts the copy to the child's client area and goes on to its children where
    // needed, so the two functions recurse down the window tree.
    cairo_region_t* sub = cairo_region_copy(rgn);
    cairo_region_translate(sub, -cw->rect.left - off.x, -cw->rect.top - off.y);
    invalidate(c, sub, erase);
    cairo_region_destroy(sub);
  }
}

// With `paint` set, ps must not be null and the context is limited to the update region, which is
// used up in the process. Without it the whole visible part can be drawn on and the update state
// is left alone.
HDC windowDC(HWND h, bool paint, PAINTSTRUCT* ps, bool whole = false) {
  // Called before the lock is taken, because the first call locks and defaults() below needs the
  // table while the lock is held.
  stock();
  State& s = state();
  std::lock_guard lk(s.mu);
  auto w = win(h);
  if (!w || h == s.desktop) return HDC{};
  HWND top = topLevelOf(h);
  auto tw = win(top);
  if (!tw || !ensureSurface(*tw)) {
    // Nothing can be drawn (a surface of that size cannot be made): what needed painting counts
    // as painted, or the window would be handed WM_PAINT for ever.
    if (paint && w->update) {
      cairo_region_destroy(w->update);
      w->update = nullptr;
      w->erase = false;
    }
    return HDC{};
  }
  auto dc = std::make_shared<DC>();
  dc->w = h;
  dc->paint = paint;
  dc->surf = tw->surface;
  dc->vis = visibleRegion(h, whole, dc->origin, dc->extent);
  // Balanced by ReleaseDC, which counts it down again.
  w->openDCs++;
  defaults(dc->st);
  if (paint) {
    // With no update region an empty one stands in, so the context is valid but its visible region
    // comes out empty and drawing changes nothing. This temporary is freed below, while a real
    // update region is freed together with the window's pointer to it.
    cairo_region_t* upd = w->update ? w->update : cairo_region_create();
    cairo_rectangle_int_t box;
    cairo_region_get_extents(upd, &box);
    ps->rcPaint = {box.x, box.y, box.x + box.width, box.y + box.height};
    cairo_region_t* t = cairo_region_copy(upd);
    // The update region is kept in client coordinates and the visible region in surface
    // coordinates, so a shifted copy is needed. The one in upd must stay unshifted, as
    // invalidateChildren expects client coordinates.
    cairo_region_translate(t, dc->origin.x, dc->origin.y);
    cairo_region_intersect(dc->vis, t);
    cairo_region_destroy(t);
    // A parent that does not clip its children paints over them: those that painted since it was
    // invalidated (at once, or placed there afterwards) paint again after it.
    if (!(w->style & WS_CLIPCHILDREN) && !cairo_region_is_empty(upd)) invalidateChildren(*w, upd, true);
    if (!w->update) cairo_region_destroy(upd);
    // Cleared when painting begins rather than when it ends, so that whatever is invalidated
    // during the painting gathers in a new region and leads to another WM_PAINT.
    if (w->update) {
      cairo_region_destroy(w->update);
      w->update = nullptr;
    }
    ps->fErase = w->erase;
    w->erase = false;
    w->ncDirty = false;
  }
  HDC hdc = HDC(addObject(dc, Kind::dc));
  if (ps) ps->hdc = hdc;
  return hdc;
}

}  // namespace

// Gives the caller a region to destroy and takes no lock itself; the handle must name an existing
// window.
cairo_region_t* clientVisible(HWND h, POINT& origin) {
  RECT extent;
  return visibleRegion(h, false, origin, extent);
}

void setSourceColor(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// The result is in surface coordinates and belongs to the context: callers must not destroy it or
// keep it past the next change of clip. Any code that changes st.clip or the extent has to set
// clipDirty, or the old region goes on being used.
cairo_region_t* effectiveClip(DC& dc) {
  if (!dc.clipDirty && dc.eff) return dc.eff;
  if (dc.eff) cairo_region_destroy(dc.eff);
  // Window contexts start from what is visible of the window. Others, such as memory contexts,
  // have no vis and start from their full extent.
  if (dc.vis) {
    dc.eff = cairo_region_copy(dc.vis);
  } else {
    cairo_rectangle_int_t r{dc.origin.x + dc.extent.left, dc.origin.y + dc.extent.top, dc.extent.right - dc.extent.left,
                            dc.extent.bottom - dc.extent.top};
    dc.eff = cairo_region_create_rectangle(&r);
  }
  if (dc.st.clip) {
    cairo_region_t* c = cairo_region_copy(dc.st.clip);
    // The program's clip is in device coordinates, so just the surface origin is added. The
    // viewport origin plays no part, which is why SetViewportOrgEx need not mark the clip as
    // dirty.
    cairo_region_translate(c, dc.origin.x, dc.origin.y);
    cairo_region_intersect(dc.eff, c);
    cairo_region_destroy(c);
  }
  if (dc.cr) {
    // prepare() leaves a translation on the cairo context, while these rectangles are in surface
    // coordinates, so the matrix is put back before the path is built.
    deviceMatrix(dc);
    cairo_reset_clip(dc.cr);
    // If the region is empty the path is empty too, and cairo then clips everything away, which is
    // the wanted result.
    for (int i = 0, n = cairo_region_num_rectangles(dc.eff); i < n; ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(dc.eff, i, &r);
      cairo_rectangle(dc.cr, r.x, r.y, r.width, r.height);
    }
    cairo_clip(dc.cr);
  }
  dc.clipDirty = false;
  return dc.eff;
}

// Returns a cairo context in logical coordinates with the clip in place. It belongs to the DC and
// is kept between calls, so callers must not destroy it, and should set the operator and source
// they need rather than rely on those left by earlier drawing.
cairo_t* prepare(DC& dc) {
  if (!dc.cr) {
    dc.cr = cairo_create(dc.surf);
    cairo_set_antialias(dc.cr, CAIRO_ANTIALIAS_NONE);
    // A clip region may already be cached from before this cairo context existed. Marking it dirty
    // makes effectiveClip run in full and apply the clip to the new context.
    dc.clipDirty = true;
  }
  if (dc.clipDirty) effectiveClip(dc);
  // Done again after effectiveClip and on each call, so the translation starts from a known matrix
  // and does not pile up.
  deviceMatrix(dc);
  cairo_translate(dc.cr, dc.origin.x + dc.st.vp.x, dc.origin.y + dc.st.vp.y);
  return dc.cr;
}

// Makes the surface match the window's size, at least 1 by 1 so that a collapsed window still has
// one. On failure the old surface and its state stay as they were and false is returned.
bool ensureSurface(Window& top) {
  int cx = std::max(1, int(top.rect.right - top.rect.left)), cy = std::max(1, int(top.rect.bottom - top.rect.top));
  if (top.surface && cairo_image_surface_get_width(top.surface) == cx &&
      cairo_image_surface_get_height(top.surface) == cy)
    return true;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cx, cy);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return false;
  }
  cairo_t* cr = cairo_create(s);
  // White first, then the old pixels from the top left corner: growing a window shows white in the
  // new strip until it is painted, and shrinking it cuts off the rest.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (top.surface) {
    cairo_set_source_surface(cr, top.surface, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(top.surface);
  }
  cairo_destroy(cr);
  top.surface = s;
  top.dirty = true;  // shown whole
  // The dirty flag already covers the whole surface, and the old region described a surface of
  // another size.
  if (top.damage) cairo_region_destroy(top.damage);
  top.damage = nullptr;
  // Device contexts still open on the old pixels keep drawing there harmlessly until released.
  return true;
}

// Call with the lock held. The region is in client coordinates and stays the caller's; null means
// the whole window. Requests for the desktop, an unknown window or one with redraw turned off are
// dropped.
void invalidate(HWND h, const cairo_region_t* rgn, bool erase) {
  auto w = win(h);
  if (!w || h == state().desktop || w->noRedraw) return;
  cairo_rectangle_int_t cr = crect(clientRectOf(*w));
  bool framed = w->nc.left || w->nc.top || w->nc.right || w->nc.bottom;
  if (!rgn) {
    w->ncDirty = w->ncDirty || framed;  // the whole window: its frame too
  } else if (framed) {
    cairo_rectangle_int_t ext;  // a part that reaches beyond the client area reaches the frame
    cairo_region_get_extents(rgn, &ext);
    // With a client area 100 wide, a region ending at 105 marks the frame for painting as well,
    // while one ending at 100 does not.
    if (ext.x < 0 || ext.y < 0 || ext.x + ext.width > cr.width || ext.y + ext.height > cr.height) w->ncDirty = true;
  }
  cairo_region_t* add = rgn ? cairo_region_copy(rgn) : cairo_region_create_rectangle(&cr);
  // Cutting to the client area keeps w->update inside it, so the rectangle given out by BeginPaint
  // and GetUpdateRect does not reach into the frame or beyond the window.
  cairo_region_intersect_rectangle(add, &cr);
  if (cairo_region_is_empty(add)) {
    cairo_region_destroy(add);
    // No client area is affected, yet the frame may still be waiting, and that alone is reason
    // enough to ask for a paint.
    if (w->ncDirty) notePaint(*w);
    return;
  }
  if (!w->update) w->update = cairo_region_create();
  cairo_region_union(w->update, add);
  // The erase request adds up: once any invalidation has asked for it, a later one without it does
  // not take it back.
  w->erase = w->erase || erase;
  notePaint(*w);
  // A parent without WS_CLIPCHILDREN paints across its children, so they have to be painted again
  // too. The region already cut to the client area is passed on.
  if (!(w->style & WS_CLIPCHILDREN)) invalidateChildren(*w, add, erase);
  cairo_region_destroy(add);
}

// Gives a borrowed pointer. It stays valid just while the lock is held and the region is not
// replaced, so callers that go on to draw copy it first. The result is null for an unknown handle.
cairo_region_t* regionOf(HRGN r) {
  auto o = find<Region>(uint32_t(r), Kind::region);
  return o ? o->r : nullptr;
}

void releaseWindowDCs(HWND h) {
  std::vector<std::shared_ptr<Object>> dead;  // freed after the lock is let go
  std::lock_guard lk(state().mu);
  for (auto& o : state().slots)
    if (o && o->kind == Kind::dc && static_cast<DC&>(*o).w == h) {
      // The reference is stored before the handle is dropped, so the context outlives its slot and
      // its destructor does not run inside the loop.
      dead.push_back(o);
      dropObject(o->handle);
    }
}

}  // namespace kalo::wl

using namespace kalo::wl;

// ---- Painting ----------------------------------------------------------------------------------
BOOL InvalidateRect(HWND h, const RECT* r, BOOL erase) {
  std::lock_guard lk(state().mu);
  // A zero handle means each top-level window in turn, reached as the desktop's children.
  if (uint32_t(h) == 0) {
    if (auto d = win(state().desktop))
      for (HWND c : d->children) invalidate(c, nullptr, erase);
    return TRUE;
  }
  if (!win(h)) return FALSE;
  if (!r) {
    invalidate(h, nullptr, erase);
    return TRUE;
  }
  cairo_rectangle_int_t cr{r->left, r->top, r->right - r->left, r->bottom - r->top};
  if (cr.width <= 0 || cr.height <= 0) return TRUE;
  cairo_region_t* rg = cairo_region_create_rectangle(&cr);
  invalidate(h, rg, erase);
  cairo_region_destroy(rg);
  return TRUE;
}

// A zero region handle stands for the whole window, frame included, as a null rectangle does in
// InvalidateRect.
BOOL InvalidateRgn(HWND h, HRGN r, BOOL erase) {
  std::lock_guard lk(state().mu);
  if (!win(h)) return FALSE;
  invalidate(h, uint32_t(r) ? regionOf(r) : nullptr, erase);
  return TRUE;
}

BOOL ValidateRect(HWND h, const RECT* r) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w) return FALSE;
  if (!w->update) return TRUE;
  if (!r) {
    cairo_region_destroy(w->update);
    w->update = nullptr;
    w->erase = false;
  } else {
    cairo_rectangle_int_t cr{r->left, r->top, r->right - r->left, r->bottom - r->top};
    // Subtracting can leave an empty region rather than a null pointer, so code that asks whether
    // painting is due must test for emptiness as well, as UpdateWindow does. The erase flag stays
    // set.
    cairo_region_subtract_rectangle(w->update, &cr);
  }
  return TRUE;
}

// Without an update region the rectangle comes back as all zeros and the result is FALSE. The
// window's update state is not changed.
BOOL GetUpdateRect(HWND h, RECT* r, BOOL) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w) return FALSE;
  cairo_rectangle_int_t box{0, 0, 0, 0};
  if (w->update) cairo_region_get_extents(w->update, &box);
  if (r) *r = {box.x, box.y, box.x + box.width, box.y + box.height};
  return box.width > 0 && box.height > 0;
}

// The state is read under the lock, but the message is sent after the lock is released, because
// the handler runs program code that will call BeginPaint and take the lock again. A window hidden
// by itself or an ancestor gets no message.
BOOL UpdateWindow(HWND h) {
  bool pending;
  {
    std::lock_guard lk(state().mu);
    auto w = win(h);
    if (!w) return FALSE;
    pending = ((w->update && !cairo_region_is_empty(w->update)) || w->ncDirty) && visibleChain(*w);
  }
  if (pending) SendMessageW(h, WM_PAINT, 0, 0);
  return TRUE;
}

// The order matters: menu bar and frame first, then the caret is dealt with, then the context is
// made, and last the background is erased through it. Each message goes out without the lock held,
// since its handler may call back into these functions.
HDC BeginPaint(HWND h, PAINTSTRUCT* ps) {
  if (!ps) return HDC{};
  *ps = PAINTSTRUCT{};
  if (!(GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD) && uint32_t(GetMenu(h))) paintMenuBar(h);
  bool frame;
  {
    std::lock_guard lk(state().mu);
    auto w = win(h);
    frame = w && w->ncDirty;
    // The flag is read and cleared in one step under the lock, so one request for the frame leads
    // to one WM_NCPAINT from here.
    if (frame) w->ncDirty = false;
  }
  if (frame) SendMessageW(h, WM_NCPAINT, 1, 0);
  caretPaintBegin(h);
  HDC dc = windowDC(h, true, ps);
  // The handler answers non-zero when it has erased the background. If it returns 0, fErase stays
  // TRUE and tells the program to erase for itself.
  if (uint32_t(dc) && ps->fErase) ps->fErase = !SendMessageW(h, WM_ERASEBKGND, WPARAM(uint32_t(dc)), 0);
  return dc;
}

// Releasing the context records what was painted before the caret is brought back, in the reverse
// order of BeginPaint.
BOOL EndPaint(HWND h, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  ReleaseDC(h, ps->hdc);
  caretPaintEnd(h);
  return TRUE;
}

HDC GetDC(HWND h) { return windowDC(h, false, nullptr); }

HDC GetWindowDC(HWND h) { return windowDC(h, false, nullptr, true); }

int ReleaseDC(HWND h, HDC dc) {
  // Declared outside the locked block, so if this is the last reference the context is destroyed
  // after the lock is released.
  std::shared_ptr<DC> d;
  {
    std::lock_guard lk(state().mu);
    d = find<DC>(uint32_t(dc), Kind::dc);
    // A memory context has no window and is refused with 0; DeleteDC is the call that frees it.
    if (!d || !uint32_t(d->w)) return 0;
    dropObject(uint32_t(dc));
    if (auto w = win(d->w); w && w->openDCs > 0) w->openDCs--;
    auto t = win(topLevelOf(d->w));
    // If the window still has the surface this context drew on, just its visible region needs
    // showing again. If the surface has been replaced since, that region no longer fits, and the
    // whole window is marked instead.
    if (t && t->surface == d->surf && d->vis) {
      addDamageRegion(*t, d->vis);  // what the context could reach is what may have changed
    } else if (t) {
      t->dirty = true;
      if (t->damage) cairo_region_destroy(t->damage);
      t->damage = nullptr;
    }
  }
  (void)h;
  return 1;
}

// ---- Device contexts -----------------------------------------------------------------------------
HDC CreateCompatibleDC(HDC) {
  auto bm = std::make_shared<Bitmap>();  // a memory context starts with a 1×1 monochrome bitmap
  bm->mono = true;
  bm->cx = bm->cy = 1;
  bm->surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  auto dc = std::make_shared<DC>();
  stock();
  defaults(dc->st);
  dc->surf = bm->surf;
  // This reference keeps the surface alive for the context. The bitmap gets no handle, so
  // dc->bitmap stays zero, a case SelectObject looks for.
  dc->bitmapRef = bm;
  dc->extent = {0, 0, 1, 1};
  std::lock_guard lk(state().mu);
  return HDC(addObject(dc, Kind::dc));
}

BOOL DeleteDC(HDC h) {
  // Declared before the lock so that it is destroyed after it: the context's cleanup then runs
  // with the lock already released.
  std::shared_ptr<Object> keep;
  std::lock_guard lk(state().mu);
  keep = findObject(uint32_t(h), Kind::dc);
  if (!keep) return FALSE;
  dropObject(uint32_t(h));
  return TRUE;
}

int SaveDC(HDC h) {
  auto dc = dcOf(h);
  if (!dc) return 0;
  DCState s = dc->st;
  // The plain copy shares the clip pointer, so the region is cloned; otherwise the saved and
  // current states would both free it. The result is the new depth, so the first save returns 1.
  if (s.clip) s.clip = cairo_region_copy(s.clip);
  dc->saved.push_back(s);
  return int(dc->saved.size());
}

BOOL RestoreDC(HDC h, int level) {
  auto dc = dcOf(h);
  if (!dc) return FALSE;
  int n = int(dc->saved.size());
  // A negative level counts back from the latest save: with three saved states, -1 gives 3 and -3
  // gives 1. A positive level is used as it is, and 0 or anything beyond the depth is refused
  // before the state is touched.
  int target = level < 0 ? n + level + 1 : level;
  if (target < 1 || target > n) return FALSE;
  while (int(dc->saved.size()) > target) {
    if (dc->saved.back().clip) cairo_region_destroy(dc->saved.back().clip);
    dc->saved.pop_back();
  }
  if (dc->st.clip) cairo_region_destroy(dc->st.clip);
  // Ownership of the clip region passes from the saved entry to the current state, so the entry is
  // popped without freeing it. Restoring uses up that level as well as those above it.
  dc->st = dc->saved.back();
  dc->saved.pop_back();
  dc->clipDirty = true;
  return TRUE;
}

// The palette and the fonts come from their own functions. The numbers left over are read from the
// table, where a slot with no object gives a zero handle.
HGDIOBJ GetStockObject(int which) {
  if (which < 0 || which >= 20) return HGDIOBJ{};
  if (which == DEFAULT_PALETTE) return HGDIOBJ(stockPalette());
  if (which == SYSTEM_FONT || which == ANSI_FIXED_FONT || which == ANSI_VAR_FONT || which == OEM_FIXED_FONT ||
      which == DEFAULT_GUI_FONT || which == DEVICE_DEFAULT_FONT || which == SYSTEM_FIXED_FONT) {
    auto f = stockFont(which);
    return f ? HGDIOBJ(f->handle) : HGDIOBJ{};
  }
  return stock().objs[which];
}

HPEN CreatePen(int style, int width, COLORREF c) {
  auto p = std::make_shared<Pen>();
  // An unknown style becomes a solid pen rather than a failure, and a width of 0 or less becomes
  // 1.
  p->style = (style >= PS_SOLID && style <= PS_INSIDEFRAME) ? style : PS_SOLID;
  p->width = std::max(1, width);
  p->color = keptColor(c);
  std::lock_guard lk(state().mu);
  return HPEN(addObject(p, Kind::pen));
}

HBRUSH CreateSolidBrush(COLORREF c) {
  auto b = std::make_shared<Brush>();
  b->color = keptColor(c);
  std::lock_guard lk(state().mu);
  return HBRUSH(addObject(b, Kind::brush));
}

HBRUSH CreatePatternBrush(HBITMAP h) {
  std::lock_guard lk(state().mu);
  auto bm = find<Bitmap>(uint32_t(h), Kind::bitmap);
  if (!bm) return HBRUSH{};
  // The brush keeps its own copy: the bitmap may be changed or deleted afterwards.
  auto copy = std::make_shared<Bitmap>();
  copy->mono = bm->mono;
  copy->cx = bm->cx;
  copy->cy = bm->cy;
  copy->surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bm->cx, bm->cy);
  cairo_t* cr = cairo_create(copy->surf);
  cairo_set_source_surface(cr, bm->surf, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  // brushPixel later reads these pixels directly through bitmapPixel, which does not flush, so the
  // copy has to be complete in memory now.
  cairo_surface_flush(copy->surf);
  auto b = std::make_shared<Brush>();
  b->style = BS_PATTERN;
  b->pattern = copy;
  return HBRUSH(addObject(b, Kind::brush));
}

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= 31) return HBRUSH{};
  return stock().sys[index];
}

DWORD GetSysColor(int index) { return (index < 0 || index >= 31) ? 0 : kSysColors[index]; }

HBITMAP CreateBitmap(int cx, int cy, UINT planes, UINT bpp, const void* bits) {
  // One-bit and 32-bit bitmaps are supported, with a single plane. Both are stored as 32-bit
  // RGB24, and `mono` records which kind the program asked for.
  if (cx <= 0 || cy <= 0 || cx > 32767 || cy > 32767 || planes != 1 || (bpp != 1 && bpp != 32)) return HBITMAP{};
  auto bm = std::make_shared<Bitmap>();
  bm->mono = bpp == 1;
  bm->cx = cx;
  bm->cy = cy;
  bm->surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cx, cy);
  if (cairo_surface_status(bm->surf) != CAIRO_STATUS_SUCCESS) return HBITMAP{};
  cairo_surface_flush(bm->surf);
  auto* data = cairo_image_surface_get_data(bm->surf);
  int stride = cairo_image_surface_get_stride(bm->surf);
  auto* src = static_cast<const uint8_t*>(bits);
  // A row 16 pixels wide takes 2 bytes and one 17 wide takes 4: (17 + 15) / 16 is 2 words.
  int rowBytes = bm->mono ? ((cx + 15) / 16) * 2 : cx * 4;  // monochrome rows are word aligned
  for (int y = 0; y < cy; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + ptrdiff_t(y) * stride);
    for (int x = 0; x < cx; ++x) {
      if (!src) {
        row[x] = 0;
      } else if (bm->mono) {
        // The leftmost pixel is the highest bit of its byte: pixel 10 is in byte 1 under the mask
        // 0x20.
        row[x] = (src[y * rowBytes + x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFF : 0;
      } else {
        uint32_t v;
        // Copied rather than read through a pointer because the program's buffer need not be
        // aligned for 32-bit access.
        std::memcpy(&v, src + y * rowBytes + x * 4, 4);
        row[x] = v & 0xFFFFFF;
      }
    }
  }
  cairo_surface_mark_dirty(bm->surf);
  std::lock_guard lk(state().mu);
  return HBITMAP(addObject(bm, Kind::bitmap));
}

// Gives a colour bitmap whatever the context, with all pixels zero, which is black. It does not
// turn monochrome when the context still holds its first 1×1 bitmap.
HBITMAP CreateCompatibleBitmap(HDC, int cx, int cy) {
  if (cx <= 0 || cy <= 0) return HBITMAP{};
  return CreateBitmap(cx, cy, 1, 32, nullptr);
}

BOOL DeleteObject(HGDIOBJ h) {
  // Holds the last reference past the release of the lock, since it is declared first and so
  // destroyed last.
  std::shared_ptr<Object> keep;
  std::lock_guard lk(state().mu);
  uint32_t v = uint32_t(h);
  // Device contexts are not among these kinds, so passing one returns FALSE. A pen or brush that
  // is still selected can be deleted; drawing then falls back to the stock one.
  for (Kind k : {Kind::pen, Kind::brush, Kind::font, Kind::region, Kind::bitmap, Kind::palette})
    if ((keep = findObject(v, k))) {
      if (!keep->permanent) dropObject(v);
      return TRUE;
    }
  return FALSE;
}

HGDIOBJ SelectObject(HDC h, HGDIOBJ obj) {
  auto dc = dcOf(h);
  if (!dc) return HGDIOBJ{};
  uint32_t v = uint32_t(obj);
  std::shared_ptr<Object> o;
  {
    // The lock covers the lookup alone, because the region case below calls SelectClipRgn, which
    // takes the lock itself.
    std::lock_guard lk(state().mu);
    for (Kind k : {Kind::pen, Kind::brush, Kind::font, Kind::region, Kind::bitmap})
      if ((o = findObject(v, k))) break;
  }
  if (!o) return HGDIOBJ{};
  uint32_t old = 0;
  switch (o->kind) {
    case Kind::pen:
      old = uint32_t(dc->st.pen);
      dc->st.pen = HPEN(v);
      break;
    case Kind::brush:
      old = uint32_t(dc->st.brush);
      dc->st.brush = HBRUSH(v);
      break;
    case Kind::font:
      old = uint32_t(dc->st.font);
      // A fresh context has no font handle, so the system font's is reported. The program can then
      // put back what it got, as it commonly does after drawing.
      if (!old) old = stockFont(SYSTEM_FONT)->handle;
      dc->st.font = HFONT(v);
      break;
    // For regions the result is the clip's type and not an earlier handle, so there is nothing to
    // select back.
    case Kind::region: return HGDIOBJ(uint32_t(SelectClipRgn(h, HRGN(v))));
    case Kind::bitmap: {
      if (uint32_t(dc->w) || dc->job) return HGDIOBJ{};  // only a memory context takes a bitmap
      auto bm = std::static_pointer_cast<Bitmap>(o);
      old = uint32_t(dc->bitmap);
      if (!old) old = 1;  // the context's own first bitmap has no handle of its own
      dc->bitmap = HBITMAP(v);
      dibSelected(*bm);
      // The context shares ownership of the bitmap, so its surface survives even if the program
      // deletes the handle while it is selected.
      dc->bitmapRef = bm;
      dc->surf = bm->surf;
      dc->extent = {0, 0, bm->cx, bm->cy};
      // A cairo context is tied to the surface it was made for, so it is thrown away here and
      // prepare() makes one for the new surface with the clip applied afresh.
      if (dc->cr) cairo_destroy(dc->cr);
      dc->cr = nullptr;
      dc->clipDirty = true;
      break;
    }
    default: break;
  }
  return HGDIOBJ(old);
}

COLORREF SetTextColor(HDC h, COLORREF c) {
  auto dc = dcOf(h);
  if (!dc) return 0xFFFFFFFF;
  COLORREF o = dc->st.text;
  // The top byte is cleared so that later comparisons and conversions see plain RGB.
  dc->st.text = c & 0xFFFFFF;
  return o;
}

COLORREF SetBkColor(HDC h, COLORREF c) {
  auto dc = dcOf(h);
  if (!dc) return 0xFFFFFFFF;
  COLORREF o = dc->st.bk;
  dc->st.bk = c & 0xFFFFFF;
  return o;
}

int SetBkMode(HDC h, int mode) {
  auto dc = dcOf(h);
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int o = dc->st.bkMode;
  dc->st.bkMode = mode;
  return o;
}

int SetROP2(HDC h, int rop) {
  auto dc = dcOf(h);
  // The range check matters beyond reporting an error: rop3FromRop2 relies on codes 1 to 16
  // mapping to the tables 0 to 15.
  if (!dc || rop < R2_BLACK || rop > R2_WHITE) return 0;
  int o = dc->st.rop2;
  dc->st.rop2 = rop;
  return o;
}

UINT SetTextAlign(HDC h, UINT a) {
  auto dc = dcOf(h);
  if (!dc) return 0xFFFFFFFF;
  UINT o = dc->st.align;
  dc->st.align = a;
  return o;
}

// The new origin takes effect with the next drawing call, since prepare(), ropRect and the others
// add it each time. The clip is held in device coordinates and stays where it is.
BOOL SetViewportOrgEx(HDC h, int x, int y, POINT* old) {
  auto dc = dcOf(h);
  if (!dc) return FALSE;
  if (old) *old = dc->st.vp;
  dc->st.vp = {x, y};
  return TRUE;
}

BOOL SetBrushOrgEx(HDC h, int x, int y, POINT* old) {
  auto dc = dcOf(h);
  if (!dc) return FALSE;
  if (old) *old = dc->st.brushOrg;
  // Measured in device coordinates, so moving the viewport does not move the pattern;
  // fillWithBrush and brushPixel both allow for that.
  dc->st.brushOrg = {x, y};
  return TRUE;
}

// ---- Regions ----------------------------------------------------------------------------------
HRGN CreateRectRgn(int l, int t, int r, int b) {
  auto rg = std::make_shared<Region>();
  // Corners may come in any order: from 10 to 4 gives a start of 4 and a width of 6. Equal edges
  // give an empty region.
  cairo_rectangle_int_t cr{std::min(l, r), std::min(t, b), std::abs(r - l), std::abs(b - t)};
  rg->r = cairo_region_create_rectangle(&cr);
  std::lock_guard lk(state().mu);
  return HRGN(addObject(rg, Kind::region));
}

HRGN CreateRectRgnIndirect(const RECT* r) { return r ? CreateRectRgn(r->left, r->top, r->right, r->bottom) : HRGN{}; }

int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode) {
  std::lock_guard lk(state().mu);
  cairo_region_t *d = regionOf(dst), *ra = regionOf(a), *rb = regionOf(b);
  if (!d || !ra || (mode != RGN_COPY && !rb)) return REGION_ERROR;
  // The result is built in a separate region, so dst may be the same handle as a or b. dst changes
  // just after the mode has proved valid.
  cairo_region_t* t = cairo_region_copy(ra);
  switch (mode) {
    case RGN_AND: cairo_region_intersect(t, rb); break;
    case RGN_OR: cairo_region_union(t, rb); break;
    case RGN_XOR: cairo_region_xor(t, rb); break;
    case RGN_DIFF: cairo_region_subtract(t, rb); break;
    case RGN_COPY: break;
    default: cairo_region_destroy(t); return REGION_ERROR;
  }
  auto rg = find<Region>(uint32_t(dst), Kind::region);
  cairo_region_destroy(rg->r);
  rg->r = t;
  return regionType(t);
}

int OffsetRgn(HRGN r, int dx, int dy) {
  std::lock_guard lk(state().mu);
  cairo_region_t* rg = regionOf(r);
  if (!rg) return REGION_ERROR;
  cairo_region_translate(rg, dx, dy);
  return regionType(rg);
}

int GetRgnBox(HRGN r, RECT* box) {
  std::lock_guard lk(state().mu);
  // An empty region is no error here: it reports NULLREGION with a box of no size.
  cairo_region_t* rg = regionOf(r);
  if (!rg || !box) return REGION_ERROR;
  cairo_rectangle_int_t e;
  cairo_region_get_extents(rg, &e);
  *box = {e.x, e.y, e.x + e.width, e.y + e.height};
  return regionType(rg);
}

BOOL PtInRegion(HRGN r, int x, int y) {
  std::lock_guard lk(state().mu);
  cairo_region_t* rg = regionOf(r);
  return rg && cairo_region_contains_point(rg, x, y);
}

BOOL SetRectRgn(HRGN r, int l, int t, int rr, int b) {
  std::lock_guard lk(state().mu);
  auto rg = find<Region>(uint32_t(r), Kind::region);
  if (!rg) return FALSE;
  cairo_region_destroy(rg->r);
  cairo_rectangle_int_t cr{std::min(l, rr), std::min(t, b), std::abs(rr - l), std::abs(b - t)};
  rg->r = cairo_region_create_rectangle(&cr);
  return TRUE;
}

// Replaces the clip with a copy, so the program may change or delete its region afterwards. The
// region is taken in device coordinates, and a zero handle removes the clip. The type returned is
// that of the clip after the visible area has been applied.
int SelectClipRgn(HDC h, HRGN r) {
  auto dc = dcOf(h);
  if (!dc) return REGION_ERROR;
  if (dc->st.clip) cairo_region_destroy(dc->st.clip);
  dc->st.clip = nullptr;
  if (uint32_t(r)) {
    std::lock_guard lk(state().mu);
    cairo_region_t* rg = regionOf(r);
    if (!rg) return REGION_ERROR;
    dc->st.clip = cairo_region_copy(rg);
  }
  dc->clipDirty = true;
  return regionType(effectiveClip(*dc));
}

namespace {
int clipRect(HDC h, int l, int t, int r, int b, bool exclude) {
  auto dc = dcOf(h);
  if (!dc) return REGION_ERROR;
  // Without a clip there would be nothing to cut from, so it starts as the full extent in device
  // coordinates.
  if (!dc->st.clip) {
    cairo_rectangle_int_t all{dc->extent.left, dc->extent.top, dc->extent.right - dc->extent.left,
                              dc->extent.bottom - dc->extent.top};
    dc->st.clip = cairo_region_create_rectangle(&all);
  }
  // The corners are put in order and moved by the viewport origin, because the program gives
  // logical coordinates while st.clip is kept in device ones.
  cairo_rectangle_int_t cr{std::min(l, r) + dc->st.vp.x, std::min(t, b) + dc->st.vp.y, std::abs(r - l),
                           std::abs(b - t)};
  if (exclude) cairo_region_subtract_rectangle(dc->st.clip, &cr);
  else cairo_region_intersect_rectangle(dc->st.clip, &cr);
  dc->clipDirty = true;
  return regionType(effectiveClip(*dc));
}
}  // namespace

int ExcludeClipRect(HDC h, int l, int t, int r, int b) { return clipRect(h, l, t, r, b, true); }
int IntersectClipRect(HDC h, int l, int t, int r, int b) { return clipRect(h, l, t, r, b, false); }

int GetClipBox(HDC h, RECT* r) {
  auto dc = dcOf(h);
  if (!dc || !r) return REGION_ERROR;
  cairo_region_t* e = effectiveClip(*dc);
  cairo_rectangle_int_t b;
  cairo_region_get_extents(e, &b);
  // Both origins are taken off to get back to logical coordinates: a surface x of 110 with a
  // surface origin of 100 and a viewport x of 4 is reported as 6.
  int dx = dc->origin.x + dc->st.vp.x, dy = dc->origin.y + dc->st.vp.y;
  *r = {b.x - dx, b.y - dy, b.x + b.width - dx, b.y + b.height - dy};
  // An empty clip would otherwise come out as an empty box at minus the offsets instead of at
  // zero.
  if (b.width == 0) *r = {0, 0, 0, 0};
  return regionType(e);
}

BOOL FillRgn(HDC h, HRGN r, HBRUSH b) {
  auto dc = dcOf(h);
  auto br = brushOf(b);
  if (!dc || !br) return FALSE;
  br = throughPalette(*dc, br);
  cairo_region_t* copy;
  {
    std::lock_guard lk(state().mu);
    cairo_region_t* rg = regionOf(r);
    if (!rg) return FALSE;
    // Copied so that the filling below runs without the lock, as effects of other threads on the
    // region no longer matter.
    copy = cairo_region_copy(rg);
  }
  for (int i = 0, n = cairo_region_num_rectangles(copy); i < n; ++i) {
    cairo_rectangle_int_t c;
    cairo_region_get_rectangle(copy, i, &c);
    // The region's rectangles are passed on as logical coordinates, so the viewport origin moves
    // the filled shape, unlike a region used for clipping.
    fillWithBrush(*dc, RECT{c.x, c.y, c.x + c.width, c.y + c.height}, *br);
  }
  cairo_region_destroy(copy);
  return TRUE;
}

// ---- Drawing ----------------------------------------------------------------------------------
BOOL MoveToEx(HDC h, int x, int y, POINT* old) {
  auto dc = dcOf(h);
  if (!dc) return FALSE;
  if (old) *old = dc->st.cur;
  dc->st.cur = {x, y};
  pathMoveTo(*dc, x, y);
  return TRUE;
}

BOOL LineTo(HDC h, int x, int y) {
  auto dc = dcOf(h);
  if (!dc) return FALSE;
  // While a path is being recorded the line goes into it and nothing is drawn, but the current
  // position still moves.
  if (pathLineTo(*dc, x, y)) return dc->st.cur = {x, y}, TRUE;
  // The end point is left out, so a chain of LineTo calls paints each joint once. Under an
  // inverting operation a joint painted twice would vanish again.
  penLine(*dc, *currentPen(*dc), dc->st.cur.x, dc->st.cur.y, x, y);
  dc->st.cur = {x, y};
  return TRUE;
}

// Draws from the points given alone: the current position is neither used nor moved. Fewer than
// two points are refused.
BOOL Polyline(HDC h, const POINT* pts, int n) {
  auto dc = dcOf(h);
  if (!dc || !pts || n < 2) return FALSE;
  if (pathPoly(*dc, pts, n, false)) return TRUE;
  auto pen = currentPen(*dc);
  for (int i = 1; i < n; ++i) penLine(*dc, *pen, pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y);
  return TRUE;
}

BOOL Polygon(HDC h, const POINT* pts, int n) {
  auto dc = dcOf(h);
  if (!dc || !pts || n < 2) return FALSE;
  if (pathPoly(*dc, pts, n, true)) return TRUE;
  auto br = currentBrush(*dc);
  // setBrushSource returning false means there is nothing to fill with, and just the outline is
  // drawn.
  if (cairo_t* cr = prepare(*dc); setBrushSource(*dc, cr, *br)) {
    cairo_set_fill_rule(cr, dc->st.polyFill == 2 ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
    cairo_move_to(cr, pts[0].x, pts[0].y);
    for (int i = 1; i < n; ++i) cairo_line_to(cr, pts[i].x, pts[i].y);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  auto pen = currentPen(*dc);
  // The index wraps round to join the last point to the first: with three points the last turn
  // goes from point 2 to point 0.
  for (int i = 0; i < n; ++i) penLine(*dc, *pen, pts[i].x, pts[i].y, pts[(i + 1) % n].x, pts[(i + 1) % n].y);
  return TRUE;
}

BOOL Rectangle(HDC h, int l, int t, int r, int b) {
  auto dc = dcOf(h);
  if (!dc) return FALSE;
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  if (pathRect(*dc, l, t, r, b)) return TRUE;
  auto pen = currentPen(*dc);
  auto br = currentBrush(*dc);
  if (pen->style == PS_NULL) {  // the platform's null-pen rectangle is one pixel smaller
    fillWithBrush(*dc, RECT{l, t, r - 1, b - 1}, *br);
    return TRUE;
  }
  int w = pen->width;
  // The fill is kept inside the border, so the two do not overlap. For 0,0,10,8 and a pen 1 wide
  // it covers 1 to 8 across and 1 to 6 down. If the border takes up all the room, fillWithBrush
  // sees an empty rectangle and does nothing.
  fillWithBrush(*dc, RECT{l + w, t + w, r - w, b - w}, *br);
  // A wide pen is drawn as nested rings one pixel thick, each one step further in, which keeps the
  // whole border within the rectangle. The loop ends early when no room is left.
  for (int i = 0; i < w && l + i < r - i && t + i < b - i; ++i) {
    Pen one = *pen;
    one.width = 1;
    one.style = PS_SOLID;
    int L = l + i, T = t + i, R = r - 1 - i, B = b - 1 - i;
    // The + 1 makes up for penLine leaving out its end point. For 0,0,10,8 the first ring has R =
    // 9 and B = 7: rows 0 and 7 run from column 0 to 9, and the sides cover rows 1 to 6, so no
    // corner is painted twice under an inverting operation.
    penLine(*dc, one, L, T, R + 1, T);
    if (B > T) penLine(*dc, one, L, B, R + 1, B);
    if (B - T > 1) {
      penLine(*dc, one, L, T + 1, L, B);
      if (R > L) penLine(*dc, one, R, T + 1, R, B);
    }
  }
  return TRUE;
}

BOOL Ellipse(HDC h, int l, int t, int r, int b) {
  auto dc = dcOf(h);
  if (!dc || r <= l || b <= t) return FALSE;
  if (pathEllipse(*dc, l, t, r, b)) return TRUE;
  cairo_t* cr = prepare(*dc);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_save(cr);
  cairo_translate(cr, (l + r) / 2.0, (t + b) / 2.0);
  // One pixel less than the full size puts the outline on the pixel centres: for 0 to 11 the
  // centre is 5.5 and the radius 5, so it runs from 0.5 to 10.5.
  cairo_scale(cr, (r - l - 1) / 2.0, (b - t - 1) / 2.0);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  // The path keeps its shape when the matrix is restored, while the stroke below is then made in
  // unscaled units. Under the scaling the pen would be stretched along with the ellipse.
  cairo_restore(cr);
  auto br = currentBrush(*dc);
  // The path is preserved because the pen strokes the same outline.
  if (setBrushSource(*dc, cr, *br)) cairo_fill_preserve(cr);
  auto pen = currentPen(*dc);
  if (pen->style != PS_NULL) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    setSourceColor(cr, pen->color);
    cairo_set_line_width(cr, pen->width);
    cairo_stroke(cr);
  }
  // With a null pen the path would still be there, and the next shape drawn through this shared
  // cairo context would include it.
  cairo_new_path(cr);
  return TRUE;
}

int FillRect(HDC h, const RECT* r, HBRUSH b) {
  auto dc = dcOf(h);
  auto br = brushOf(b);
  if (!dc || !br || !r) return 0;
  br = throughPalette(*dc, br);
  fillWithBrush(*dc, *r, *br);
  return 1;
}

int FrameRect(HDC h, const RECT* r, HBRUSH b) {
  auto dc = dcOf(h);
  auto br = brushOf(b);
  if (!dc || !br || !r || IsRectEmpty(r)) return 0;
  br = throughPalette(*dc, br);
  // Top and bottom strips take the full width and the sides fit between them. In a frame one or
  // two pixels high the side strips are empty and fillWithBrush skips them.
  fillWithBrush(*dc, RECT{r->left, r->top, r->right, r->top + 1}, *br);
  fillWithBrush(*dc, RECT{r->left, r->bottom - 1, r->right, r->bottom}, *br);
  fillWithBrush(*dc, RECT{r->left, r->top + 1, r->left + 1, r->bottom - 1}, *br);
  fillWithBrush(*dc, RECT{r->right - 1, r->top + 1, r->right, r->bottom - 1}, *br);
  return 1;
}

BOOL InvertRect(HDC h, const RECT* r) {
  auto dc = dcOf(h);
  if (!dc || !r) return FALSE;
  // 0x55 is set exactly where the destination bit is clear, so it inverts the pixel whatever the
  // pattern. Doing it twice gives the old pixels back.
  ropRect(*dc, *r, 0x55, nullptr, 0);
  return TRUE;
}

BOOL PatBlt(HDC h, int x, int y, int cx, int cy, DWORD rop) {
  auto dc = dcOf(h);
  if (!dc) return FALSE;
  // Negative sizes reach left or up from the start: x = 10 with cx = -4 covers 6 to 10.
  RECT r{std::min(x, x + cx), std::min(y, y + cy), std::max(x, x + cx), std::max(y, y + cy)};
  // The truth table sits in bits 16 to 23 of the operation code: PATCOPY, 0x00F00021, gives 0xF0.
  uint8_t t = uint8_t(rop >> 16);
  if (needsSource(t)) return FALSE;
  auto br = currentBrush(*dc);
  // A pure pattern copy need not read the destination, so it takes the faster route, which also
  // works on surfaces that are not images.
  if (t == 0xF0 && br->style != BS_NULL) {
    fillWithBrush(*dc, r, *br);
    return TRUE;
  }
  // A null brush has no colour to combine, so nothing is drawn. Operations that ignore the
  // pattern, such as 0x55, still go ahead.
  if (needsPattern(t) && br->style == BS_NULL) return TRUE;
  ropRect(*dc, r, t, br.get(), 0);
  return TRUE;
}

BOOL BitBlt(HDC hd, int x, int y, int cx, int cy, HDC hs, int sx, int sy, DWORD rop) {
  auto dc = dcOf(hd);
  if (!dc) return FALSE;
  uint8_t t = uint8_t(rop >> 16);
  // Decided before the source is looked up, so a program may pass a zero source handle for an
  // operation that does not use one.
  if (!needsSource(t)) return PatBlt(hd, x, y, cx, cy, rop);
  auto src = dcOf(hs);
  if (!src || cx <= 0 || cy <= 0) return FALSE;
  if (!isImageSurface(src->surf)) return FALSE;  // a printer's page cannot be read back
  bool srcMono = src->bitmapRef && src->bitmapRef->mono && !uint32_t(src->w);
  bool dstMono = dc->bitmapRef && dc->bitmapRef->mono && !uint32_t(dc->w);
  if (t == 0xCC && (!srcMono || dstMono) && src->surf != dc->surf) {
    cairo_t* cr = prepare(*dc);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    int ox = src->origin.x + src->st.vp.x, oy = src->origin.y + src->st.vp.y;
    // The offset is where the source surface's corner lands in the target's logical coordinates.
    // With x = 20, sx = 5 and no source origin it is 15, so source column 5 appears at 20.
    cairo_set_source_surface(cr, src->surf, x - sx - ox, y - sy - oy);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, x, y, cx, cy);
    cairo_fill(cr);
    return TRUE;
  }
  // Per pixel: read the source first, so overlapping blits within one surface stay right.
  int sox = src->origin.x + src->st.vp.x, soy = src->origin.y + src->st.vp.y;
  int sw = cairo_image_surface_get_width(src->surf), sh = cairo_image_surface_get_height(src->surf);
  cairo_surface_flush(src->surf);
  // Filled with white first, so parts of the request that lie outside the source surface count as
  // white pixels in the operation.
  std::vector<uint32_t> copy(size_t(cx) * size_t(cy), 0xFFFFFF);
  auto* sdata = cairo_image_surface_get_data(src->surf);
  int sstride = cairo_image_surface_get_stride(src->surf);
  for (int j = 0; j < cy; ++j)
    for (int i = 0; i < cx; ++i) {
      int px = sx + i + sox, py = sy + j + soy;
      if (px < 0 || py < 0 || px >= sw || py >= sh) continue;
      uint32_t v = reinterpret_cast<uint32_t*>(sdata + py * sstride)[px] & 0xFFFFFF;
      // A monochrome source takes its colours from the target context: set pixels become its
      // background colour and clear ones its text colour.
      if (srcMono && !dstMono) v = v ? pix(dc->st.bk) : pix(dc->st.text);
      // Here the source context's background colour decides: a pixel equal to it becomes white and
      // any other becomes black.
      if (!srcMono && dstMono) v = v == pix(src->st.bk) ? 0xFFFFFF : 0;
      copy[size_t(j) * size_t(cx) + size_t(i)] = v;
    }
  auto br = currentBrush(*dc);
  RECT dev{x + dc->st.vp.x, y + dc->st.vp.y, x + cx + dc->st.vp.x, y + cy + dc->st.vp.y};
  int bx = dev.left + dc->origin.x, by = dev.top + dc->origin.y;
  forPixels(*dc, dev, [&](int px, int py, uint32_t& p) {
    // forPixels stays inside dev, whose corner on the surface is (bx, by), so the subtraction
    // gives a valid place in the copy even when the clip skips the first rows or columns.
    uint32_t s = copy[size_t(py - by) * size_t(cx) + size_t(px - bx)];
    uint32_t pat = needsPattern(t) ? brushPixel(*dc, *br, px, py) : 0;
    p = ropBits(t, pat, s, p);
  });
  return TRUE;
}

COLORREF SetPixel(HDC h, int x, int y, COLORREF c) {
  auto dc = dcOf(h);
  if (!dc) return 0xFFFFFFFF;
  RECT dev{x + dc->st.vp.x, y + dc->st.vp.y, x + dc->st.vp.x + 1, y + dc->st.vp.y + 1};
  forPixels(*dc, dev, [&](int, int, uint32_t& p) { p = pix(c); });
  // The colour is returned even if the clip kept the pixel from being set, so the result does not
  // show whether anything was drawn.
  return c & 0xFFFFFF;
}

COLORREF GetPixel(HDC h, int x, int y) {
  auto dc = dcOf(h);
  if (!dc) return 0xFFFFFFFF;
  COLORREF out = 0xFFFFFFFF;  // CLR_INVALID outside the clip
  RECT dev{x + dc->st.vp.x, y + dc->st.vp.y, x + dc->st.vp.x + 1, y + dc->st.vp.y + 1};
  // Reading uses the same clipped visit as writing: if the point is clipped away or the surface
  // has no pixels in memory, the lambda does not run and the initial value is returned.
  forPixels(*dc, dev, [&](int, int, uint32_t& p) { out = cref(p); });
  return out;
}

BOOL DrawEdge(HDC h, RECT* rc, UINT edge, UINT flags) {
  auto dc = dcOf(h);
  if (!dc || !rc) return FALSE;
  RECT r = *rc;
  // Draws one ring, a pixel thick, and then shrinks r, so the next ring and the middle fall inside
  // it. r is a working copy; the caller's rectangle changes just with BF_ADJUST.
  auto ring = [&](COLORREF lt, COLORREF rb) {
    Pen p;
    auto line = [&](COLORREF c, RECT x) {
      p.color = c;
      penRect(*dc, x, c);
    };
    int saved = dc->st.rop2;
    // penRect follows the context's raster operation, but an edge has to appear in its true
    // colours, so copying is forced for the time being.
    dc->st.rop2 = R2_COPYPEN;
    // The top and left lines stop one pixel short, and the bottom and right lines cover their full
    // length, so the top right and bottom left corners take the second colour.
    if (flags & BF_TOP) line(lt, RECT{r.left, r.top, r.right - 1, r.top + 1});
    if (flags & BF_LEFT) line(lt, RECT{r.left, r.top, r.left + 1, r.bottom - 1});
    if (flags & BF_BOTTOM) line(rb, RECT{r.left, r.bottom - 1, r.right, r.bottom});
    if (flags & BF_RIGHT) line(rb, RECT{r.right - 1, r.top, r.right, r.bottom});
    dc->st.rop2 = saved;
    // Sides that were not drawn do not move in, so a partial edge leaves the rest of the rectangle
    // at full size.
    if (flags & BF_LEFT) r.left++;
    if (flags & BF_TOP) r.top++;
    if (flags & BF_RIGHT) r.right--;
    if (flags & BF_BOTTOM) r.bottom--;
  };
  COLORREF light = GetSysColor(COLOR_3DLIGHT), hi = GetSysColor(COLOR_BTNHIGHLIGHT),
           shadow = GetSysColor(COLOR_BTNSHADOW), dark = GetSysColor(COLOR_3DDKSHADOW);
  if (flags & BF_MONO) {
    // The low two bits ask for an outer ring, raised or sunken, and the next two for an inner one.
    // In the flat and monochrome styles both directions look the same, so either bit will do.
    if (edge & 0x3) ring(GetSysColor(COLOR_WINDOWFRAME), GetSysColor(COLOR_WINDOWFRAME));
    if (edge & 0xC) ring(GetSysColor(COLOR_WINDOW), GetSysColor(COLOR_WINDOW));
  } else if (flags & BF_FLAT) {
    if (edge & 0x3) ring(shadow, shadow);
    if (edge & 0xC) ring(GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_BTNFACE));
  } else {
    // The soft style trades the top and left colours between the two rings: a raised edge gets the
    // highlight outside and the lighter face colour inside, instead of the other way round.
    bool soft = flags & BF_SOFT;
    if (edge & BDR_RAISEDOUTER) ring(soft ? hi : light, dark);
    else if (edge & BDR_SUNKENOUTER) ring(soft ? dark : shadow, hi);
    if (edge & BDR_RAISEDINNER) ring(soft ? light : hi, shadow);
    else if (edge & BDR_SUNKENINNER) ring(soft ? shadow : dark, light);
  }
  // Comes after the rings because r has by now shrunk to the area within them.
  if (flags & BF_MIDDLE) {
    auto face = brushOf(GetSysColorBrush(COLOR_BTNFACE));
    fillWithBrush(*dc, r, *face);
  }
  if (flags & BF_ADJUST) *rc = r;
  return TRUE;
}

// Inverts every other pixel of the frame, so drawing it twice restores what was there.
BOOL DrawFocusRect(HDC h, const RECT* r) {
  auto dc = dcOf(h);
  if (!dc || !r || IsRectEmpty(r)) return FALSE;
  int ox = dc->origin.x, oy = dc->origin.y;
  auto dots = [&](RECT e) {
    RECT dev{e.left + dc->st.vp.x, e.top + dc->st.vp.y, e.right + dc->st.vp.x, e.bottom + dc->st.vp.y};
    forPixels(*dc, dev, [&](int x, int y, uint32_t& p) {
      // The chequer is counted from the context's origin and not from the rectangle, so drawing
      // the same frame again meets the same pixels, even if the window now lies elsewhere on its
      // surface.
      if (((x - ox + y - oy) & 1) == 0) p = ~p & 0xFFFFFF;
    });
  };
  dots(RECT{r->left, r->top, r->right, r->top + 1});
  // A frame one pixel high has the same row as top and bottom, and inverting it twice would wipe
  // it out. The tests for the sides guard narrow frames likewise, and the sides leave the corner
  // rows alone.
  if (r->bottom - r->top > 1) dots(RECT{r->left, r->bottom - 1, r->right, r->bottom});
  if (r->bottom - r->top > 2) {
    dots(RECT{r->left, r->top + 1, r->left + 1, r->bottom - 1});
    if (r->right - r->left > 1) dots(RECT{r->right - 1, r->top + 1, r->right, r->bottom - 1});
  }
  return TRUE;
}

// ---- Exports for the shapes, blits, icons and printing --------------------------------------------
namespace kalo::wl {
uint32_t rop3Bits(uint8_t table, uint32_t pat, uint32_t src, uint32_t dst) { return ropBits(table, pat, src, dst); }
// The source can be passed as 0 because a table made by rop3FromRop2 has equal entries for both
// values of the source bit.
uint32_t rop2Bits(int rop2, uint32_t pen, uint32_t dst) { return ropBits(rop3FromRop2(rop2), pen, 0, dst); }
bool ropUsesSource(uint8_t table) { return needsSource(table); }
bool ropUsesPattern(uint8_t table) { return needsPattern(table); }
// dev is in device coordinates with the viewport origin already added, while f receives surface
// coordinates. Those are what brushColorAt expects, so the two can be used together directly.
void forDevicePixels(DC& dc, RECT dev, const std::function<void(int, int, uint32_t&)>& f) { forPixels(dc, dev, f); }
uint32_t brushColorAt(DC& dc, const Brush& b, int sx, int sy) { return brushPixel(dc, b, sx, sy); }
// Accepts COLOR_x + 1 values as well as handles and may return null, unlike selectedPen and
// selectedBrush, which fall back to stock objects.
std::shared_ptr<Brush> brushFor(HBRUSH h) { return brushOf(h); }
std::shared_ptr<Pen> selectedPen(DC& dc) { return currentPen(dc); }
std::shared_ptr<Brush> selectedBrush(DC& dc) { return currentBrush(dc); }
}  // namespace kalo::wl
