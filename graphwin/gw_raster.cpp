// The raster target: lines, fills and pixels in device space on a 0x00RRGGBB image, with the
// sixteen binary raster operations. Thin (cosmetic) lines are our own Bresenham with the end
// pixel left out, so a polyline's shared corners are drawn once, as XOR needs; shapes go through
// cairo without antialiasing, straight onto the pixels for copy, else into a mask that is then
// combined pixel by pixel.
#include <algorithm>
#include <cmath>

#include "gw_internal.h"

namespace graphwin {

// Pen and destination are 0x00RRGGBB values. The shortcuts for copy, mask, merge and no-op return
// without masking, so a set top byte in an argument can come through.
uint32_t Rop2(int rop, uint32_t p, uint32_t d) {
  switch (rop) {
    case R2_COPYPEN: return p;
    case R2_XORPEN: return (p ^ d) & 0xFFFFFF;
    case R2_MASKPEN: return p & d;
    case R2_MERGEPEN: return p | d;
    case R2_NOP: return d;
    default: break;
  }
  // The code less one is the truth table over (pen, destination) bits.
  unsigned t = unsigned(rop - 1) & 0xF;
  // Each set bit i of t adds one term of the sum: bit 1 of i picks pen or its complement, bit 0
  // the destination's. Code 10 gives t = 9, so terms 0 and 3 join as (~p & ~d) | (p & d), the
  // inverse of XOR.
  uint32_t r = 0;
  for (unsigned i = 0; i < 4; ++i)
    if (t & (1u << i)) r |= ((i & 2) ? p : ~p) & ((i & 1) ? d : ~d);
  return r & 0xFFFFFF;
}

// Hatches on the 8 x 8 cell of the device grid.
bool HatchOn(int hatch, int x, int y) {
  // Masking also works below zero, as -1 & 7 is 7, so the pattern runs on unbroken across the
  // origin. The cell hangs on the device grid, not on the shape, so hatches of adjoining shapes
  // meet.
  x &= 7, y &= 7;
  switch (hatch) {
    case HS_HORIZONTAL: return y == 4;
    case HS_VERTICAL: return x == 4;
    case HS_FDIAGONAL: return x == y;
    case HS_BDIAGONAL: return x == 7 - y;
    case HS_CROSS: return x == 4 || y == 4;
    case HS_DIAGCROSS: return x == y || x == 7 - y;
    default: return false;
  }
}

Target::~Target() { release(); }

// Pixels given to attach are not freed here, since the surface only borrowed them. Clearing the
// pointers makes a second call harmless, and the zero size makes bounds() empty, so direct pixel
// writes stop.
void Target::release() {
  if (cr) cairo_destroy(cr);
  if (surf) cairo_surface_destroy(surf);
  if (font) pango_font_description_free(font);
  cr = nullptr, surf = nullptr, font = nullptr, data = nullptr;
  w = h = stride = 0;
}

// The caller keeps ownership of bits and must keep them alive until release(), create() or another
// attach(). rowBytes must be a stride cairo accepts for this format.
bool Target::attach(uint8_t* bits, int cx, int cy, int rowBytes) {
  release();
  surf = cairo_image_surface_create_for_data(bits, CAIRO_FORMAT_RGB24, cx, cy, rowBytes);
  if (cairo_surface_status(surf) != CAIRO_STATUS_SUCCESS) {
    // create() begins with release(), which disposes of the failed surface; the target then draws
    // on its own single pixel, not on the caller's bits.
    create(1, 1);
    return false;
  }
  cr = cairo_create(surf);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  data = bits, w = cx, h = cy, stride = rowBytes;
  return true;
}

bool Target::create(int cx, int cy) {
  release();
  surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(cx, 1), std::max(cy, 1));
  bool made = cairo_surface_status(surf) == CAIRO_STATUS_SUCCESS;
  if (!made) {
    // A picture larger than memory allows leaves one pixel to draw on: the orders go on and
    // show nothing, rather than draw through a surface that is not there.
    cairo_surface_destroy(surf);
    surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    if (cairo_surface_status(surf) != CAIRO_STATUS_SUCCESS) return false;
  }
  cr = cairo_create(surf);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // Cairo wants a flush before its pixels are reached directly. The data pointer belongs to the
  // surface and dies with it.
  cairo_surface_flush(surf);
  data = cairo_image_surface_get_data(surf);
  // Size is read back from the surface because it may differ from the request: a zero or negative
  // side became 1, or the one-pixel fallback was taken.
  w = cairo_image_surface_get_width(surf), h = cairo_image_surface_get_height(surf);
  stride = cairo_image_surface_get_stride(surf);
  return made;
}

// A clip wholly outside the image yields an empty or even inverted rectangle. Callers cope by
// comparing edges, never by trusting the width to be positive.
RECT Target::bounds() const {
  RECT r{0, 0, w, h};
  if (clipOn) {
    r.left = std::max(r.left, clip.left), r.top = std::max(r.top, clip.top);
    r.right = std::min(r.right, clip.right), r.bottom = std::min(r.bottom, clip.bottom);
  }
  return r;
}

// Grows the dirty rectangle, whose right and bottom edges are exclusive. Nothing is clipped here,
// and line and stroke code passes raw extents, so dirty may reach outside the image.
void Target::touch(int l, int t, int r, int b) {
  if (r <= l || b <= t) return;
  if (dirty.right <= dirty.left) {
    dirty = RECT{l, t, r, b};
    return;
  }
  dirty.left = std::min(dirty.left, l), dirty.top = std::min(dirty.top, t);
  dirty.right = std::max(dirty.right, r), dirty.bottom = std::max(dirty.bottom, b);
}

// Leaves dirty alone, as cosmeticLine has already touched the whole line. The top byte of a stored
// pixel carries no colour and is masked off before combining.
void Target::plot(int x, int y, uint32_t rgb) {
  RECT b = bounds();
  if (x < b.left || y < b.top || x >= b.right || y >= b.bottom) return;
  uint32_t& p = row(y)[x];
  p = Rop2(rop2, rgb, p & 0xFFFFFF);
}

// Stores the colour as it is, whatever rop2 says.
void Target::setPixel(int x, int y, uint32_t rgb) {
  RECT b = bounds();
  if (x < b.left || y < b.top || x >= b.right || y >= b.bottom) return;
  row(y)[x] = rgb;
  touch(x, y, x + 1, y + 1);
}

namespace {

// Steps of a line walk from a to b: one per pixel of its longer axis.
int64_t walkSteps(IPt a, IPt b) { return std::max(std::abs(int64_t(b.x) - a.x), std::abs(int64_t(b.y) - a.y)); }

}  // namespace

// styleRuns alternates on and off lengths in pixels, starting with on; an empty list means solid.
// phase counts the steps walked so far and is handed back, so the next segment continues the
// pattern. A line with equal ends draws nothing.
void Target::cosmeticLine(IPt a, IPt b, const std::vector<int>& styleRuns, int& phase) {
  if (pen.null || rop2 == R2_NOP) return;
  RECT bb = bounds();
  int period = 0;
  for (int v : styleRuns) period += v;
  if (period > 0) phase %= period;
  // Points may lie a billion pixels out: such a line is first cut to the part near the target,
  // the pattern's phase moved on by the steps left out. Lines of any drawable length walk whole,
  // so their pixels stay exactly where they were.
  constexpr int64_t kLongest = 1 << 16;
  // The limit also keeps the int differences in the walk below from overflowing. From x = -100000
  // to 100000 over a target 0 to 100 wide, the cut runs from -2 to 102: 99998 steps are skipped,
  // 104 walked and 99898 skipped.
  if (walkSteps(a, b) > kLongest) {
    double x0 = a.x, y0 = a.y, ddx = double(b.x) - a.x, ddy = double(b.y) - a.y, t0 = 0, t1 = 1;
    // Two pixels of slack keep the rounded cut ends outside the visible area.
    const double lo[2] = {double(bb.left) - 2, double(bb.top) - 2},
                 hi[2] = {double(bb.right) + 2, double(bb.bottom) + 2};
    const double from[2] = {x0, y0}, d[2] = {ddx, ddy};
    bool seen = true;
    for (int k = 0; k < 2 && seen; ++k) {
      // A line parallel to this axis never crosses its edges, and dividing by zero is avoided; it
      // is seen only if it lies within the band.
      if (d[k] == 0) {
        seen = from[k] >= lo[k] && from[k] <= hi[k];
        continue;
      }
      double ta = (lo[k] - from[k]) / d[k], tb = (hi[k] - from[k]) / d[k];
      // t0 to t1 is the part of the line inside both bands. min and max sort the crossings, which
      // come swapped when the line runs towards lower coordinates.
      t0 = std::max(t0, std::min(ta, tb)), t1 = std::min(t1, std::max(ta, tb));
      seen = t0 < t1;
    }
    auto skip = [&](int64_t steps) {
      if (period > 0) phase = int((phase + steps % period) % period);
    };
    if (!seen) {
      // An unseen line still uses up pattern steps, or the dashes of the next segment would shift.
      skip(walkSteps(a, b));
      return;
    }
    IPt na{int(std::lround(x0 + t0 * ddx)), int(std::lround(y0 + t0 * ddy))};
    IPt nb{int(std::lround(x0 + t1 * ddx)), int(std::lround(y0 + t1 * ddy))};
    skip(walkSteps(a, na));
    // The inner call passes the length test and walks, moving phase on by its own steps through
    // the reference.
    if (walkSteps(na, nb) <= kLongest) cosmeticLine(na, nb, styleRuns, phase);
    skip(walkSteps(nb, b));
    return;
  }
  touch(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x) + 1, std::max(a.y, b.y) + 1);
  int dx = std::abs(b.x - a.x), sx = a.x < b.x ? 1 : -1;
  int dy = -std::abs(b.y - a.y), sy = a.y < b.y ? 1 : -1;
  // dy is held negative, so err balances both axes. From (0,0) to (3,1), err starts at 2 and the
  // pixels are (0,0), (1,0) and (2,1); the walk stops on reaching (3,1) without drawing it.
  int err = dx + dy, x = a.x, y = a.y;
  const uint32_t c = pen.rgb;
  const bool copy = rop2 == R2_COPYPEN;
  // Whole line inside and solid: the plain loop.
  const bool inside = std::min(a.x, b.x) >= bb.left && std::max(a.x, b.x) < bb.right && std::min(a.y, b.y) >= bb.top &&
                      std::max(a.y, b.y) < bb.bottom;
  while (x != b.x || y != b.y) {
    bool on = true;
    if (period > 0) {
      int at = phase % period, k = 0;
      // With runs {4, 2} the period is 6: steps 0 to 3 fall in run 0 and draw, steps 4 and 5 fall
      // in run 1 and are gaps.
      for (size_t i = 0; i < styleRuns.size(); ++i) {
        if (at < k + styleRuns[i]) {
          on = (i % 2) == 0;
          break;
        }
        k += styleRuns[i];
      }
      // Counts gap pixels and clipped pixels too, so clipping never moves the dashes.
      ++phase;
    }
    if (on) {
      if (inside) {
        uint32_t& p = row(y)[x];
        p = copy ? c : Rop2(rop2, c, p & 0xFFFFFF);
      } else {
        plot(x, y, c);
      }
    }
    // Both tests must use the same doubled error, taken before either changes err; when both hold,
    // the step is diagonal.
    int e2 = 2 * err;
    if (e2 >= dy) err += dy, x += sx;
    if (e2 <= dx) err += dx, y += sy;
  }
}

void Target::moveTo(IPt p) {
  if (pathOpen) figures.push_back({FPt{double(p.x), double(p.y)}});
  cur = p;
}

void Target::lineTo(IPt p) {
  if (pathOpen) {
    // A line with no move since beginPath() starts its figure at the current position.
    if (figures.empty()) figures.push_back({FPt{double(cur.x), double(cur.y)}});
    figures.back().push_back(FPt{double(p.x), double(p.y)});
  } else {
    // The phase is local to polyline, so dashes start afresh with each separate lineTo.
    polyline(std::array<IPt, 2>{cur, p}.data(), 2);
  }
  cur = p;
}

// One phase runs through all segments, carrying dashes round corners. With a thin pen the last
// point of an open polyline stays undrawn.
void Target::polyline(const IPt* pts, size_t n) {
  if (n < 2 || pen.null) return;
  if (pen.thin) {
    int phase = 0;
    for (size_t i = 1; i < n; ++i) cosmeticLine(pts[i - 1], pts[i], pen.style, phase);
    return;
  }
  std::vector<FPt> f(n);
  // Half a pixel moves the points to pixel centres, where cairo centres the wide stroke.
  for (size_t i = 0; i < n; ++i) f[i] = FPt{pts[i].x + 0.5, pts[i].y + 0.5};
  strokeShape(f, false);
}

namespace {

void tracePath(cairo_t* cr, const std::vector<FPt>& pts, bool closed, double off) {
  if (pts.empty()) return;
  cairo_move_to(cr, pts[0].x + off, pts[0].y + off);
  for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x + off, pts[i].y + off);
  if (closed) cairo_close_path(cr);
}

// A thin pen takes its dashes from the integer style runs, other pens from their own list; a count
// of zero turns dashing off in cairo.
void applyPen(cairo_t* cr, const Pen& pen) {
  cairo_set_line_width(cr, pen.thin ? 1.0 : pen.width);
  cairo_set_line_cap(cr, pen.thin ? CAIRO_LINE_CAP_BUTT : CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, pen.thin ? CAIRO_LINE_JOIN_MITER : CAIRO_LINE_JOIN_ROUND);
  if (pen.thin) {
    std::vector<double> d(pen.style.begin(), pen.style.end());
    cairo_set_dash(cr, d.data(), int(d.size()), 0);
  } else {
    cairo_set_dash(cr, pen.dashes.data(), int(pen.dashes.size()), 0);
  }
}

struct Box {
  int l, t, r, b;
};

// Renders the shape into a one-byte mask over its box and hands each covered pixel to f.
template <class Build, class F>
void throughMask(Target& t, Build build, F f) {
  RECT bb = t.bounds();
  cairo_save(t.cr);
  cairo_new_path(t.cr);
  double x0, y0, x1, y1;
  // build runs twice: here with pointers, only to measure the shape on the target's context, and
  // later with nulls, to paint it into the mask.
  build(t.cr, &x0, &y0, &x1, &y1);
  // Measuring leaves the path in place and cairo_restore does not bring back the old one, so it is
  // dropped here, or the next drawing would include it.
  cairo_new_path(t.cr);
  cairo_restore(t.cr);
  // One pixel of margin allows for rounding. Cutting to bounds() means f can write without a test
  // of its own.
  Box box{std::max(int(std::floor(x0)) - 1, int(bb.left)), std::max(int(std::floor(y0)) - 1, int(bb.top)),
          std::min(int(std::ceil(x1)) + 1, int(bb.right)), std::min(int(std::ceil(y1)) + 1, int(bb.bottom))};
  if (box.r <= box.l || box.b <= box.t) return;
  cairo_surface_t* m = cairo_image_surface_create(CAIRO_FORMAT_A8, box.r - box.l, box.b - box.t);
  cairo_t* mc = cairo_create(m);
  cairo_set_antialias(mc, CAIRO_ANTIALIAS_NONE);
  // Device pixel (box.l, box.t) becomes mask pixel (0, 0), so build uses the same coordinates both
  // times.
  cairo_translate(mc, -box.l, -box.t);
  build(mc, nullptr, nullptr, nullptr, nullptr);
  cairo_destroy(mc);
  cairo_surface_flush(m);
  const uint8_t* md = cairo_image_surface_get_data(m);
  int ms = cairo_image_surface_get_stride(m);
  // Each covered pixel reaches f once, even where a stroke crosses itself, so XOR does not cancel
  // at the crossing.
  for (int y = box.t; y < box.b; ++y) {
    const uint8_t* mr = md + size_t(y - box.t) * size_t(ms);
    uint32_t* row = t.row(y);
    for (int x = box.l; x < box.r; ++x)
      if (mr[x - box.l] >= 128) f(x, y, row[x]);
  }
  cairo_surface_destroy(m);
  t.touch(box.l, box.t, box.r, box.b);
}

// Call it between cairo_save and cairo_restore, since cairo_clip can only narrow the clip, and
// before tracing the shape, since it consumes the current path.
void clipTo(Target& t) {
  if (!t.clipOn) return;
  RECT c = t.clip;
  cairo_rectangle(t.cr, c.left, c.top, std::max(0, int(c.right - c.left)), std::max(0, int(c.bottom - c.top)));
  cairo_clip(t.cr);
}

}  // namespace

void Target::strokeShape(const std::vector<FPt>& pts, bool closed) {
  if (pen.null || pts.size() < 2 || rop2 == R2_NOP) return;
  const Pen& p = pen;
  if (rop2 == R2_COPYPEN) {
    cairo_save(cr);
    clipTo(*this);
    applyPen(cr, p);
    tracePath(cr, pts, closed, 0);
    double x0, y0, x1, y1;
    // Extents must be taken before cairo_stroke, which clears the path. They ignore the clip, so
    // the touched area may be larger than what was painted.
    cairo_stroke_extents(cr, &x0, &y0, &x1, &y1);
    cairo_set_source_rgb(cr, ((p.rgb >> 16) & 0xFF) / 255.0, ((p.rgb >> 8) & 0xFF) / 255.0, (p.rgb & 0xFF) / 255.0);
    cairo_stroke(cr);
    cairo_restore(cr);
    touch(int(std::floor(x0)) - 1, int(std::floor(y0)) - 1, int(std::ceil(x1)) + 1, int(std::ceil(y1)) + 1);
    return;
  }
  uint32_t c = p.rgb;
  int rop = rop2;
  throughMask(
      *this,
      [&](cairo_t* k, double* x0, double* y0, double* x1, double* y1) {
        applyPen(k, p);
        tracePath(k, pts, closed, 0);
        if (x0) cairo_stroke_extents(k, x0, y0, x1, y1);
        else cairo_stroke(k);
      },
      [&](int, int, uint32_t& px) { px = Rop2(rop, c, px & 0xFFFFFF); });
}

void Target::fillShape(const std::vector<std::vector<FPt>>& figs, const Brush& b) {
  if (b.kind == Brush::kHollow || figs.empty() || rop2 == R2_NOP) return;
  auto build = [&](cairo_t* k) {
    // All figures form one path, so under the even-odd rule a figure lying inside another cuts a
    // hole.
    cairo_set_fill_rule(k, CAIRO_FILL_RULE_EVEN_ODD);
    for (const auto& f : figs)
      if (f.size() >= 2) tracePath(k, f, true, 0);
  };
  // Only a solid copy can go straight through cairo; a hatch needs the per-pixel test even when
  // copying.
  if (rop2 == R2_COPYPEN && b.kind == Brush::kSolid) {
    cairo_save(cr);
    clipTo(*this);
    build(cr);
    double x0, y0, x1, y1;
    cairo_fill_extents(cr, &x0, &y0, &x1, &y1);
    cairo_set_source_rgb(cr, ((b.rgb >> 16) & 0xFF) / 255.0, ((b.rgb >> 8) & 0xFF) / 255.0, (b.rgb & 0xFF) / 255.0);
    cairo_fill(cr);
    cairo_restore(cr);
    touch(int(std::floor(x0)), int(std::floor(y0)), int(std::ceil(x1)) + 1, int(std::ceil(y1)) + 1);
    return;
  }
  int rop = rop2;
  throughMask(
      *this,
      [&](cairo_t* k, double* x0, double* y0, double* x1, double* y1) {
        build(k);
        if (x0) cairo_fill_extents(k, x0, y0, x1, y1);
        else cairo_fill(k);
      },
      [&](int x, int y, uint32_t& px) {
        // The background mode is transparent: a hatch's gaps keep what is there.
        if (b.kind == Brush::kHatch && !HatchOn(b.hatch, x, y)) return;
        px = Rop2(rop, b.rgb, px & 0xFFFFFF);
      });
}

// Overwrites without regard to rop2.
void Target::fillRect(RECT r, uint32_t rgb) {
  RECT b = bounds();
  int l = std::max(r.left, b.left), t = std::max(r.top, b.top), rr = std::min(r.right, b.right),
      bt = std::min(r.bottom, b.bottom);
  // When the rectangle misses the bounds, rr can be below l: left 120 against a right bound of 100
  // gives l = 120, rr = 100. The max turns that into an empty range.
  for (int y = t; y < bt; ++y) std::fill(row(y) + l, row(y) + std::max(l, rr), rgb);
  touch(l, t, rr, bt);
}

// Figures left from an unfinished path are dropped, while the current position stays.
void Target::beginPath() {
  pathOpen = true;
  figures.clear();
}

void Target::endAndFillPath(bool stroke) {
  if (!pathOpen) return;
  pathOpen = false;
  // Filling comes first so that the outline lies on top.
  fillShape(figures, brush);
  if (stroke)
    for (const auto& f : figures) {
      if (f.size() < 2) continue;
      std::vector<IPt> ip;
      ip.reserve(f.size() + 1);
      // The path's points came from integers, so the conversion back is exact.
      for (const FPt& p : f) ip.push_back(IPt{int(p.x), int(p.y)});
      // Repeating the first point closes the outline; a thin pen leaves out that final pixel,
      // which the first segment already drew.
      ip.push_back(ip.front());
      polyline(ip.data(), ip.size());
    }
  figures.clear();
}

// Points run counter-clockwise on screen, y being flipped. s and e only give directions from the
// centre and need not lie on the ellipse. An empty or inverted box gives no points.
std::vector<FPt> ArcPoints(double l, double t, double r, double b, FPt s, FPt e, bool whole) {
  double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
  std::vector<FPt> out;
  if (rx <= 0 || ry <= 0) return out;
  double a0 = std::atan2((cy - s.y) / ry, (s.x - cx) / rx), a1 = std::atan2((cy - e.y) / ry, (e.x - cx) / rx);
  // The sweep is brought above zero: from the top (a0 = pi/2) to the right (a1 = 0) it is -pi/2,
  // which becomes 3pi/2 and passes left and bottom.
  double sweep = a1 - a0;
  while (sweep <= 0) sweep += 2 * M_PI;
  // Ends that nearly coincide mean the full ellipse, where rounding could otherwise leave a tiny
  // arc.
  if (whole || (std::abs(s.x - e.x) < 1e-9 && std::abs(s.y - e.y) < 1e-9)) sweep = 2 * M_PI;
  // Roughly one chord for every two pixels of arc: a full circle of radius 100 gives 314 + 8 = 322
  // chords, and 323 points with both ends included.
  int n = std::clamp(int(sweep * std::max(rx, ry) / 2) + 8, 8, 4096);
  out.reserve(size_t(n) + 1);
  for (int i = 0; i <= n; ++i) {
    double a = a0 + sweep * i / n;
    out.push_back(FPt{cx + rx * std::cos(a), cy - ry * std::sin(a)});
  }
  return out;
}

}  // namespace graphwin
