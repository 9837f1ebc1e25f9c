// Hatch brushes, curved shapes and paths. A figure is built once as a cairo path in pixel-index
// coordinates (shifted half a pixel, so one-pixel strokes cover whole pixels) and then filled and
// stroked; under a binary raster operation other than copy it is rasterised into a mask and each
// covered pixel is combined by the operation's truth table. A path records figures in device
// coordinates while open, so a later viewport change does not move it.
#include <algorithm>
#include <utility>
#include <cmath>

#include "wl_gdi.h"

namespace kalo::wl {

// One path of a device context, from BeginPath to its use. While open is set, recording() hands cr
// to the drawing functions, which then add figures instead of painting. EndPath copies the result
// into done and clears open, and takePath removes the record from the context so that it serves
// once. The cairo objects go with the last shared_ptr, so replacing or resetting the context's
// pointer is enough to drop a path.
struct PathRec {
  cairo_surface_t* scratch = nullptr;  // the recording context's 1×1 target
  cairo_t* cr = nullptr;               // accumulates figures while the path is open
  cairo_path_t* done = nullptr;        // the closed path, until used
  bool open = true;
  ~PathRec() {
    if (done) cairo_path_destroy(done);
    if (cr) cairo_destroy(cr);
    if (scratch) cairo_surface_destroy(scratch);
  }
};

bool isImageSurface(cairo_surface_t* s) { return s && cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_IMAGE; }

bool hatchOn(int hatch, int x, int y) {
  // Masking repeats the 8 by 8 cell in both directions and holds for negative coordinates too: -3
  // & 7 is 5.
  x &= 7, y &= 7;
  switch (hatch) {
    case HS_HORIZONTAL: return y == 4;
    case HS_VERTICAL: return x == 4;
    case HS_FDIAGONAL: return x == y;
    case HS_BDIAGONAL: return x + y == 7;
    case HS_CROSS: return x == 4 || y == 4;
    case HS_DIAGCROSS: return x == y || x + y == 7;
  }
  return false;
}

namespace {

// COLORREF keeps red in its low byte while cairo's 32-bit pixels keep blue there, so the channels
// are swapped: RGB(255, 128, 0) becomes 0xFF8000. The top byte is left 0, and callers that need
// alpha add it.
uint32_t pix(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

// A repeating source aligned, as brushes are, to the device origin less the brush origin.
void setRepeating(DC& dc, cairo_t* cr, cairo_surface_t* s) {
  cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
  cairo_matrix_t m;
  // A pattern matrix maps drawing coordinates to pattern ones. With a viewport origin of 10 and a
  // brush origin of 3, x = 0 takes column 7 of the tile, so neighbouring figures share one
  // continuous pattern.
  cairo_matrix_init_translate(&m, dc.st.vp.x - dc.st.brushOrg.x, dc.st.vp.y - dc.st.brushOrg.y);
  cairo_pattern_set_matrix(p, &m);
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
  // This function takes over the caller's reference to s. The pattern holds its own, and the
  // context in turn holds the pattern, so both can be released here.
  cairo_surface_destroy(s);
}

}  // namespace

// Sets the source and the operator together, as each style needs its own operator. False means a
// null brush, with the context left as it was; the caller should then not fill with whatever
// source was set before.
bool setBrushSource(DC& dc, cairo_t* cr, const Brush& b) {
  switch (b.style) {
    case BS_NULL: return false;
    case BS_HATCHED: {
      // Lines in the brush's colour; the gaps in the background colour unless transparent.
      cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
      cairo_surface_flush(s);
      auto* data = cairo_image_surface_get_data(s);
      int stride = cairo_image_surface_get_stride(s);
      // A transparent gap is a pixel of 0, which only OVER leaves unpainted; with SOURCE it would
      // wipe out what lies beneath.
      uint32_t gap = dc.st.bkMode == OPAQUE ? 0xFF000000u | pix(dc.st.bk) : 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          reinterpret_cast<uint32_t*>(data + ptrdiff_t(y) * stride)[x] =
              hatchOn(b.hatch, x, y) ? 0xFF000000u | pix(b.color) : gap;
      cairo_surface_mark_dirty(s);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      setRepeating(dc, cr, s);
      return true;
    }
    case BS_PATTERN:
      if (b.pattern) {
        const Bitmap& bm = *b.pattern;
        // The bitmap is copied into a fresh tile because a monochrome one takes its colours from
        // the context, and those may differ at the next use. Flushing bm.surf first makes pending
        // drawing visible to the direct read.
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, bm.cx, bm.cy);
        cairo_surface_flush(s);
        cairo_surface_flush(bm.surf);
        auto* d = cairo_image_surface_get_data(s);
        auto* sd = cairo_image_surface_get_data(bm.surf);
        int ds = cairo_image_surface_get_stride(s), ss = cairo_image_surface_get_stride(bm.surf);
        for (int y = 0; y < bm.cy; ++y)
          for (int x = 0; x < bm.cx; ++x) {
            uint32_t v = reinterpret_cast<const uint32_t*>(sd + y * ss)[x] & 0xFFFFFF;
            if (bm.mono) v = v ? pix(dc.st.bk) : pix(dc.st.text);  // white takes the background colour
            reinterpret_cast<uint32_t*>(d + y * ds)[x] = v;
          }
        cairo_surface_mark_dirty(s);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        setRepeating(dc, cr, s);
        return true;
      }
      // A pattern brush without a bitmap is painted as a solid brush of its colour.
      [[fallthrough]];
    default:
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      setSourceColor(cr, b.color);
      return true;
  }
}

void fillHatched(DC& dc, RECT r, const Brush& b) {
  cairo_t* cr = prepare(dc);
  if (!setBrushSource(dc, cr, b)) return;
  // The coordinates here are pixel edges, not pixel indices, so the rectangle goes without the
  // half-pixel shift that paintFigure applies.
  cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_fill(cr);
}

namespace {

using Build = std::function<void(cairo_t*)>;

struct Oval {
  double cx, cy, rx, ry;  // pixel-index coordinates
};

// Accepts corners in either order. The right and bottom edges are excluded: from 0 to 10 the
// centre is 4.5 and the radius 4.5, so the outline runs through pixels 0 to 9. The minimum radius
// of 0.25 keeps ellipseArc from scaling by zero, which would put the cairo context into an error
// state.
Oval ellipseIn(int l, int t, int r, int b) {
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  return {(l + r - 1) / 2.0, (t + b - 1) / 2.0, std::max(0.25, (r - l - 1) / 2.0), std::max(0.25, (b - t - 1) / 2.0)};
}

// The angle on the unit circle the ellipse is scaled from, of the line from its centre to p.
double angleTo(const Oval& e, int x, int y) { return std::atan2((y - e.cy) / e.ry, (x - e.cx) / e.rx); }

// The inverse of angleTo, rounded to the nearest pixel; ArcTo uses it to find where the arc ended.
POINT pointAt(const Oval& e, double a) {
  return {LONG(std::lround(e.cx + e.rx * std::cos(a))), LONG(std::lround(e.cy + e.ry * std::sin(a)))};
}

// Adds an elliptic arc to the path; with y downwards, counterclockwise on the screen is cairo's
// negative direction.
void ellipseArc(cairo_t* cr, const Oval& e, double a1, double a2, bool clockwise) {
  // The unit circle is scaled into the ellipse only while the arc is added. Restoring before any
  // stroke keeps the pen's width from being scaled as well.
  cairo_save(cr);
  cairo_translate(cr, e.cx, e.cy);
  cairo_scale(cr, e.rx, e.ry);
  // Equal angles mean the whole ellipse, and a full turn has to be added because cairo would draw
  // nothing between them. pathEllipse relies on this by passing 0 and 0.
  if (clockwise) cairo_arc(cr, 0, 0, 1, a1, a1 == a2 ? a1 + 2 * M_PI : a2);
  else cairo_arc_negative(cr, 0, 0, 1, a1, a1 == a2 ? a1 - 2 * M_PI : a2);
  cairo_restore(cr);
}

void strokeSettings(cairo_t* cr, const Pen& pen) {
  // A pen of width 0 still draws one pixel wide.
  cairo_set_line_width(cr, std::max(1, pen.width));
  cairo_set_line_cap(cr, pen.width > 1 ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, pen.width > 1 ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
  static const double dash[] = {18, 6}, dot[] = {1, 1}, dashDot[] = {9, 6, 3, 6}, dashDotDot[] = {9, 3, 3, 3, 3, 3};
  switch (pen.style) {
    case PS_DASH: cairo_set_dash(cr, dash, 2, 0); break;
    case PS_DOT: cairo_set_dash(cr, dot, 2, 0); break;
    case PS_DASHDOT: cairo_set_dash(cr, dashDot, 4, 0); break;
    case PS_DASHDOTDOT: cairo_set_dash(cr, dashDotDot, 6, 0); break;
    // The dash has to be cleared explicitly, as the context may still carry one from an earlier
    // stroke.
    default: cairo_set_dash(cr, nullptr, 0, 0); break;
  }
}

cairo_fill_rule_t fillRule(const DC& dc) {
  return dc.st.polyFill == WINDING ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD;
}

// A figure under a binary raster operation: rasterised into a mask of the surface, then each
// covered pixel combined with the pen's colour or the brush's pixel.
void ropFigure(DC& dc, const Build& build, const Pen* pen, const Brush* brush) {
  int W = cairo_image_surface_get_width(dc.surf), H = cairo_image_surface_get_height(dc.surf);
  cairo_surface_t* m = cairo_image_surface_create(CAIRO_FORMAT_A8, W, H);
  cairo_t* c = cairo_create(m);
  // Without antialiasing a pixel is either covered or not, which a bitwise operation needs, as it
  // has no meaning for partial coverage.
  cairo_set_antialias(c, CAIRO_ANTIALIAS_NONE);
  cairo_translate(c, dc.origin.x + dc.st.vp.x + 0.5, dc.origin.y + dc.st.vp.y + 0.5);
  build(c);
  double x1, y1, x2, y2;
  if (pen) {
    strokeSettings(c, *pen);
    // The extents must be read before painting, because cairo_stroke and cairo_fill clear the
    // path.
    cairo_stroke_extents(c, &x1, &y1, &x2, &y2);
    cairo_stroke(c);
  } else {
    cairo_set_fill_rule(c, fillRule(dc));
    cairo_fill_extents(c, &x1, &y1, &x2, &y2);
    cairo_fill(c);
  }
  cairo_destroy(c);
  cairo_surface_flush(m);
  const uint8_t* md = cairo_image_surface_get_data(m);
  int ms = cairo_image_surface_get_stride(m);
  // The extents are in surface coordinates; forDevicePixels wants the context's device ones.
  RECT dev{int(std::floor(x1)) - dc.origin.x - 1, int(std::floor(y1)) - dc.origin.y - 1,
           int(std::ceil(x2)) - dc.origin.x + 1, int(std::ceil(y2)) - dc.origin.y + 1};
  forDevicePixels(dc, dev, [&](int x, int y, uint32_t& p) {
    if (x < 0 || y < 0 || x >= W || y >= H || !md[y * ms + x]) return;
    // A pen gives one colour for the whole figure, while a brush is asked pixel by pixel, as a
    // hatch or pattern varies. Exactly one of pen and brush is non-null.
    uint32_t src = pen ? pix(pen->color) : brushColorAt(dc, *brush, x, y);
    p = rop2Bits(dc.st.rop2, src, p);
  });
  cairo_surface_destroy(m);
}

// Fills first and strokes second, so the outline lies over the interior. The build function runs
// once for each pass, so it must add the same figure every time and change nothing else.
void paintFigure(DC& dc, const Build& build, bool fill, bool stroke) {
  auto br = selectedBrush(dc);
  auto pen = selectedPen(dc);
  // The mask method reads and writes pixels directly, so on another kind of surface the figure is
  // drawn as a plain copy, whatever the raster operation.
  bool rop = dc.st.rop2 != R2_COPYPEN && isImageSurface(dc.surf);
  auto path = [&](cairo_t* cr) {
    cairo_new_path(cr);
    cairo_save(cr);
    // Pixel index 3 becomes 3.5, the middle of that pixel, so a one-pixel line there covers
    // exactly 3 to 4. Points are transformed as they are added, so the later restore does not move
    // the path, yet the brush source is set without the shift.
    cairo_translate(cr, 0.5, 0.5);
    build(cr);
    cairo_restore(cr);
  };
  if (fill && br->style != BS_NULL) {
    if (rop) {
      ropFigure(dc, build, nullptr, br.get());
    } else {
      cairo_t* cr = prepare(dc);
      path(cr);
      setBrushSource(dc, cr, *br);
      cairo_set_fill_rule(cr, fillRule(dc));
      cairo_fill(cr);
    }
  }
  if (stroke && pen->style != PS_NULL) {
    if (rop) {
      ropFigure(dc, build, pen.get(), nullptr);
    } else {
      cairo_t* cr = prepare(dc);
      path(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      setSourceColor(cr, pen->color);
      strokeSettings(cr, *pen);
      cairo_stroke(cr);
      cairo_set_dash(cr, nullptr, 0, 0);
    }
  }
  cairo_new_path(prepare(dc));
}

// Returns the open path ready to receive logical coordinates, or null when drawing should go to
// the surface. The matrix is set anew on each call from the present viewport origin: with an
// origin of 10, x = 5 is recorded as 15 and stays there.
PathRec* recording(DC& dc) {
  if (!dc.path || !dc.path->open) return nullptr;
  cairo_t* cr = dc.path->cr;
  cairo_identity_matrix(cr);
  cairo_translate(cr, dc.st.vp.x, dc.st.vp.y);
  return dc.path.get();
}

// Draws the figure, or adds it to the open path.
BOOL figure(HDC h, const Build& build, bool fill, bool stroke, bool newFigure = true) {
  auto dc = dcOf(h);
  if (!dc) return FALSE;
  if (PathRec* p = recording(*dc)) {
    // Drops the current point, so that an arc is not joined by a line to the end of the previous
    // figure. ArcTo and the other continuing functions pass false to keep that join.
    if (newFigure) cairo_new_sub_path(p->cr);
    build(p->cr);
    return TRUE;
  }
  paintFigure(*dc, build, fill, stroke);
  return TRUE;
}

enum class ArcKind { arc, pie, chord };

BOOL arcFigure(HDC h, int l, int t, int r, int b, int xs, int ys, int xe, int ye, ArcKind kind) {
  auto dc = dcOf(h);
  if (!dc) return FALSE;
  if (l == r || t == b) return FALSE;
  Oval e = ellipseIn(l, t, r, b);
  // The two given points need not lie on the ellipse; only their directions from its centre count.
  double a1 = angleTo(e, xs, ys), a2 = angleTo(e, xe, ye);
  bool cw = dc->st.arcDir == AD_CLOCKWISE;
  return figure(
      h,
      [&](cairo_t* cr) {
        // cairo draws a line from the current point to the start of an arc, so starting at the
        // centre gives the first side of the slice and closing the path gives the second. A chord
        // has no such start and closes straight from end to start.
        if (kind == ArcKind::pie) cairo_move_to(cr, e.cx, e.cy);
        ellipseArc(cr, e, a1, a2, cw);
        if (kind != ArcKind::arc) cairo_close_path(cr);
      },
      kind != ArcKind::arc, true);
}

}  // namespace

// ---- Recording into paths ------------------------------------------------------------------------
bool pathMoveTo(DC& dc, int x, int y) {
  PathRec* p = recording(dc);
  if (!p) return false;
  cairo_move_to(p->cr, x, y);
  return true;
}

bool pathLineTo(DC& dc, int x, int y) {
  PathRec* p = recording(dc);
  if (!p) return false;
  // A line that opens a path starts from the context's current position, which is logical like x
  // and y and passes through the same matrix.
  if (!cairo_has_current_point(p->cr)) cairo_move_to(p->cr, dc.st.cur.x, dc.st.cur.y);
  cairo_line_to(p->cr, x, y);
  return true;
}

bool pathPoly(DC& dc, const POINT* pts, int n, bool closed) {
  PathRec* p = recording(dc);
  if (!p) return false;
  // Reads the first point unconditionally, so the caller must pass at least one.
  cairo_move_to(p->cr, pts[0].x, pts[0].y);
  for (int i = 1; i < n; ++i) cairo_line_to(p->cr, pts[i].x, pts[i].y);
  if (closed) cairo_close_path(p->cr);
  return true;
}

bool pathRect(DC& dc, int l, int t, int r, int b) {
  PathRec* p = recording(dc);
  if (!p) return false;
  cairo_move_to(p->cr, l, t);
  // The path is kept in pixel indices, so the excluded right and bottom edges are reduced by one:
  // a rectangle from 0 to 10 is recorded with corners at 0 and 9.
  cairo_line_to(p->cr, r - 1, t);
  cairo_line_to(p->cr, r - 1, b - 1);
  cairo_line_to(p->cr, l, b - 1);
  cairo_close_path(p->cr);
  return true;
}

bool pathEllipse(DC& dc, int l, int t, int r, int b) {
  PathRec* p = recording(dc);
  if (!p) return false;
  cairo_new_sub_path(p->cr);
  ellipseArc(p->cr, ellipseIn(l, t, r, b), 0, 0, true);
  cairo_close_path(p->cr);
  return true;
}

}  // namespace kalo::wl

using namespace kalo::wl;

// ---- Brushes and context settings ------------------------------------------------------------------
HBRUSH CreateHatchBrush(int hatch, COLORREF c) {
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) return HBRUSH{};
  auto b = std::make_shared<Brush>();
  b->style = BS_HATCHED;
  b->hatch = hatch;
  b->color = keptColor(c);
  std::lock_guard lk(state().mu);
  return HBRUSH(addObject(b, Kind::brush));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb) return HBRUSH{};
  switch (lb->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(lb->lbColor);
    case BS_NULL: return HBRUSH(uint32_t(GetStockObject(NULL_BRUSH)));
    case BS_HATCHED: return CreateHatchBrush(int(lb->lbHatch), lb->lbColor);
    // lbHatch carries a hatch style or a bitmap handle, depending on lbStyle.
    case BS_PATTERN: return CreatePatternBrush(HBITMAP(uint32_t(lb->lbHatch)));
  }
  return HBRUSH{};
}

BOOL GetCurrentPositionEx(HDC h, POINT* p) {
  auto dc = dcOf(h);
  if (!dc || !p) return FALSE;
  *p = dc->st.cur;
  return TRUE;
}

int SetPolyFillMode(HDC h, int mode) {
  auto dc = dcOf(h);
  if (!dc || (mode != ALTERNATE && mode != WINDING)) return 0;
  // Returns the previous mode. Both modes are non-zero, so 0 can only mean failure.
  return std::exchange(dc->st.polyFill, mode);
}

int GetPolyFillMode(HDC h) {
  auto dc = dcOf(h);
  return dc ? dc->st.polyFill : 0;
}

int SetArcDirection(HDC h, int dir) {
  auto dc = dcOf(h);
  if (!dc || (dir != AD_COUNTERCLOCKWISE && dir != AD_CLOCKWISE)) return 0;
  return std::exchange(dc->st.arcDir, dir);
}

int GetArcDirection(HDC h) {
  auto dc = dcOf(h);
  return dc ? dc->st.arcDir : 0;
}

// ---- Curved shapes -------------------------------------------------------------------------------------
BOOL Arc(HDC h, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return arcFigure(h, l, t, r, b, xs, ys, xe, ye, ArcKind::arc);
}

BOOL Pie(HDC h, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return arcFigure(h, l, t, r, b, xs, ys, xe, ye, ArcKind::pie);
}

BOOL Chord(HDC h, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  return arcFigure(h, l, t, r, b, xs, ys, xe, ye, ArcKind::chord);
}

BOOL ArcTo(HDC h, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  auto dc = dcOf(h);
  if (!dc || l == r || t == b) return FALSE;
  Oval e = ellipseIn(l, t, r, b);
  double a1 = angleTo(e, xs, ys), a2 = angleTo(e, xe, ye);
  bool cw = dc->st.arcDir == AD_CLOCKWISE;
  // Taken before drawing, since the current position is moved to the arc's end below, whether the
  // arc was painted or recorded.
  POINT from = dc->st.cur;
  BOOL ok = figure(
      h,
      [&](cairo_t* cr) {
        if (!cairo_has_current_point(cr)) cairo_move_to(cr, from.x, from.y);
        ellipseArc(cr, e, a1, a2, cw);
      },
      false, true, false);
  dc->st.cur = pointAt(e, a1 == a2 ? a1 : a2);
  return ok;
}

BOOL RoundRect(HDC h, int l, int t, int r, int b, int cw, int ch) {
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  // An empty rectangle counts as success with nothing drawn, provided the context is valid.
  if (r - l < 1 || b - t < 1) return dcOf(h) ? TRUE : FALSE;
  double L = l, T = t, R = r - 1, B = b - 1;
  // cw and ch are the full width and height of the corner ellipse, hence the halving, and a radius
  // can take at most half a side. For a rectangle 20 wide, R - L is 19, so a cw of 30 gives 15,
  // cut to 9.5.
  double rx = std::clamp(std::abs(cw) / 2.0, 0.0, (R - L) / 2), ry = std::clamp(std::abs(ch) / 2.0, 0.0, (B - T) / 2);
  return figure(
      h,
      [&](cairo_t* cr) {
        if (rx < 0.5 || ry < 0.5) {
          cairo_rectangle(cr, L, T, R - L, B - T);
          return;
        }
        auto corner = [&](double x, double y, double a) { ellipseArc(cr, {x, y, rx, ry}, a, a + M_PI / 2, true); };
        // The corners run clockwise from the top right, a quarter turn each. The straight sides
        // are not drawn explicitly: cairo joins the end of one arc to the start of the next.
        cairo_move_to(cr, L + rx, T);
        corner(R - rx, T + ry, -M_PI / 2);
        corner(R - rx, B - ry, 0);
        corner(L + rx, B - ry, M_PI / 2);
        corner(L + rx, T + ry, M_PI);
        cairo_close_path(cr);
      },
      true, true);
}

BOOL PolyBezier(HDC h, const POINT* pts, DWORD n) {
  // One starting point and then three for each curve: 7 points make two curves, read from indices
  // 1 and 4.
  if (!pts || n < 4 || (n - 1) % 3) return FALSE;
  return figure(
      h,
      [&](cairo_t* cr) {
        cairo_move_to(cr, pts[0].x, pts[0].y);
        for (DWORD i = 1; i + 2 < n; i += 3)
          cairo_curve_to(cr, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
      },
      false, true);
}

BOOL PolyBezierTo(HDC h, const POINT* pts, DWORD n) {
  auto dc = dcOf(h);
  // The current position serves as the starting point, so the count is a plain multiple of three.
  if (!dc || !pts || n < 3 || n % 3) return FALSE;
  POINT from = dc->st.cur;
  BOOL ok = figure(
      h,
      [&](cairo_t* cr) {
        if (!cairo_has_current_point(cr)) cairo_move_to(cr, from.x, from.y);
        for (DWORD i = 0; i + 2 < n; i += 3)
          cairo_curve_to(cr, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
      },
      false, true, false);
  dc->st.cur = pts[n - 1];
  return ok;
}

// ---- Paths ---------------------------------------------------------------------------------------------
BOOL BeginPath(HDC h) {
  auto dc = dcOf(h);
  if (!dc) return FALSE;
  auto p = std::make_shared<PathRec>();
  // Nothing is painted here; cairo merely needs some surface to create a context that can hold a
  // path.
  p->scratch = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  p->cr = cairo_create(p->scratch);
  dc->path = std::move(p);
  return TRUE;
}

BOOL EndPath(HDC h) {
  auto dc = dcOf(h);
  if (!dc || !dc->path || !dc->path->open) return FALSE;
  PathRec& p = *dc->path;
  // cairo_copy_path gives points in the current user space, so the viewport translation has to be
  // removed first for done to hold device coordinates.
  cairo_identity_matrix(p.cr);
  p.done = cairo_copy_path(p.cr);
  p.open = false;
  return TRUE;
}

BOOL AbortPath(HDC h) {
  auto dc = dcOf(h);
  if (!dc) return FALSE;
  dc->path.reset();
  return TRUE;
}

BOOL CloseFigure(HDC h) {
  auto dc = dcOf(h);
  if (!dc || !dc->path || !dc->path->open) return FALSE;
  cairo_close_path(dc->path->cr);
  return TRUE;
}

namespace {

// The closed path taken from the context (a path is used up by drawing or clipping with it).
std::shared_ptr<PathRec> takePath(DC& dc) {
  // An open path is refused and left in place, so a call made before EndPath does not lose it.
  if (!dc.path || dc.path->open || !dc.path->done) return nullptr;
  return std::exchange(dc.path, nullptr);
}

BOOL drawPath(HDC h, bool fill, bool stroke) {
  auto dc = dcOf(h);
  if (!dc) return FALSE;
  auto p = takePath(*dc);
  if (!p) return FALSE;
  POINT vp = dc->st.vp;
  cairo_path_t* path = p->done;
  paintFigure(
      *dc,
      [&](cairo_t* cr) {
        // The path is in device coordinates but paintFigure applies the viewport origin again, so
        // it is subtracted first: a recorded 15 with an origin of 10 is passed on as 5.
        cairo_translate(cr, -vp.x, -vp.y);
        cairo_append_path(cr, path);
      },
      fill, stroke);
  return TRUE;
}

// The pixels whose centres the path's inside holds, as a region in device coordinates.
cairo_region_t* pathRegion(DC& dc, cairo_path_t* path) {
  cairo_surface_t* m = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
  cairo_t* c = cairo_create(m);
  cairo_append_path(c, path);
  double x1, y1, x2, y2;
  cairo_path_extents(c, &x1, &y1, &x2, &y2);
  cairo_destroy(c);
  cairo_surface_destroy(m);
  cairo_region_t* out = cairo_region_create();
  // The mask covers just the path's bounds with a margin. For x from 3 to 9, ox is 2 and W is 9,
  // so its columns stand for device x 2 to 10.
  int ox = int(std::floor(x1)) - 1, oy = int(std::floor(y1)) - 1;
  int W = int(std::ceil(x2)) - ox + 2, H = int(std::ceil(y2)) - oy + 2;
  // A path too large for a cairo image surface yields an empty region.
  if (x2 < x1 || W <= 0 || H <= 0 || W > 32767 || H > 32767) return out;
  m = cairo_image_surface_create(CAIRO_FORMAT_A8, W, H);
  c = cairo_create(m);
  cairo_set_antialias(c, CAIRO_ANTIALIAS_NONE);
  cairo_translate(c, -ox + 0.5, -oy + 0.5);
  cairo_append_path(c, path);
  cairo_set_fill_rule(c, fillRule(dc));
  cairo_fill(c);
  cairo_destroy(c);
  cairo_surface_flush(m);
  const uint8_t* d = cairo_image_surface_get_data(m);
  int stride = cairo_image_surface_get_stride(m);
  std::vector<cairo_rectangle_int_t> runs;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W;) {
      if (!d[ptrdiff_t(y) * stride + x]) {
        ++x;
        continue;
      }
      int s = x;
      while (x < W && d[ptrdiff_t(y) * stride + x]) ++x;
      // Each unbroken run of covered pixels in a row becomes a rectangle one pixel high, moved
      // back from mask to device coordinates.
      runs.push_back({s + ox, y + oy, x - s, 1});
    }
  cairo_surface_destroy(m);
  cairo_region_destroy(out);
  return cairo_region_create_rectangles(runs.data(), int(runs.size()));
}

}  // namespace

BOOL StrokePath(HDC h) { return drawPath(h, false, true); }
BOOL FillPath(HDC h) { return drawPath(h, true, false); }
BOOL StrokeAndFillPath(HDC h) { return drawPath(h, true, true); }

HRGN PathToRegion(HDC h) {
  auto dc = dcOf(h);
  if (!dc) return HRGN{};
  auto p = takePath(*dc);
  if (!p) return HRGN{};
  auto rg = std::make_shared<Region>();
  rg->r = pathRegion(*dc, p->done);
  std::lock_guard lk(state().mu);
  return HRGN(addObject(rg, Kind::region));
}

BOOL SelectClipPath(HDC h, int mode) {
  auto dc = dcOf(h);
  // The mode is checked before takePath, so a bad one does not use up the path.
  if (!dc || mode < RGN_AND || mode > RGN_COPY) return FALSE;
  auto p = takePath(*dc);
  if (!p) return FALSE;
  cairo_region_t* r = pathRegion(*dc, p->done);
  cairo_region_t* cur = dc->st.clip;
  if (mode != RGN_COPY && cur) {
    switch (mode) {
      case RGN_AND: cairo_region_intersect(cur, r); break;
      case RGN_OR: cairo_region_union(cur, r); break;
      case RGN_XOR: cairo_region_xor(cur, r); break;
      case RGN_DIFF: cairo_region_subtract(cur, r); break;
    }
    // The result was merged into cur, so r is released here; in the last branch r itself becomes
    // the clip and the context owns it.
    cairo_region_destroy(r);
  } else if (mode == RGN_DIFF) {  // no clip yet: the whole context less the path
    cairo_rectangle_int_t all{dc->extent.left, dc->extent.top, dc->extent.right - dc->extent.left,
                              dc->extent.bottom - dc->extent.top};
    cairo_region_t* c = cairo_region_create_rectangle(&all);
    cairo_region_subtract(c, r);
    cairo_region_destroy(r);
    dc->st.clip = c;
  } else {
    // Reached for a copy, and also for an intersection when there is no clip yet, where the path
    // alone is the result.
    if (cur) cairo_region_destroy(cur);
    dc->st.clip = r;
  }
  dc->clipDirty = true;
  return TRUE;
}
