// A full repaint of a window holding 2,000 short text runs and 2,000 rectangles through the
// window layer (WM_PAINT, erase, device context, fonts), beside the same drawing done with raw
// cairo and pango calls on a surface of the same size in the same run. Target: within 1.5×.
#include <pango/pangocairo.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../common/figures.h"
#include "kalo/winlayer.h"

namespace {

constexpr int kW = 1000, kH = 800, kRuns = 2000, kRects = 2000;
std::vector<std::u16string> gText16;
std::vector<std::string> gText8;
const COLORREF kColours[4] = {RGB(200, 0, 0), RGB(0, 140, 0), RGB(0, 0, 200), RGB(120, 120, 120)};

// Twenty runs to a row, rows 8 px apart: run 1999 starts at (950, 792), the last slot inside the
// 1000×800 client.
POINT textAt(int i) { return {(i % 20) * 50, (i / 20) * 8}; }
// Forty 20×10 boxes to a row on a 25×16 grid, so none overlap: i = 41 gives {25, 16, 45, 26}, and
// the last box ends at y = 794.
RECT rectAt(int i) { return {(i % 40) * 25, (i / 40) * 16, (i % 40) * 25 + 20, (i / 40) * 16 + 10}; }

HBRUSH gBrushes[4];
HFONT gFont;

LRESULT paintProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  // Everything but WM_PAINT takes the default path, including the erase with the class brush,
  // whose counterpart below is the white cairo_paint.
  if (m != WM_PAINT) return DefWindowProcW(h, m, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  for (int i = 0; i < kRects; ++i) {
    RECT r = rectAt(i);
    FillRect(dc, &r, gBrushes[i & 3]);
  }
  HFONT old = SelectObject(dc, gFont);
  // Only the glyphs are drawn, as pango_cairo_show_layout does; an opaque mode would also fill a
  // box behind each run, over the rectangles.
  SetBkMode(dc, TRANSPARENT);
  for (int i = 0; i < kRuns; ++i) {
    POINT p = textAt(i);
    TextOutW(dc, p.x, p.y, gText16[size_t(i)].data(), int(gText16[size_t(i)].size()));
  }
  SelectObject(dc, old);
  EndPaint(h, &ps);
  return 0;
}

}  // namespace

int main() {
  kalo::wl::init(kalo::wl::Backend::headless);
  // Both paint paths index these arrays up to kRuns, so they are filled before the window is
  // created. The text is ASCII, so widening it byte by byte gives valid UTF-16.
  for (int i = 0; i < kRuns; ++i) {
    gText8.push_back("run " + std::to_string(i));
    gText16.emplace_back(gText8.back().begin(), gText8.back().end());
  }
  for (int i = 0; i < 4; ++i) gBrushes[i] = CreateSolidBrush(kColours[i]);
  LOGFONTW lf{};
  // A negative height asks for a character height of 12 px rather than a cell height, matching the
  // absolute size given to pango below.
  lf.lfHeight = -12;
  std::u16string face = u"DejaVu Sans Mono";
  // The copy brings no terminator; the zeroed LOGFONTW supplies it after the 16 characters.
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  gFont = CreateFontIndirectW(&lf);
  WNDCLASSEXW wc{sizeof wc,      0,      paintProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
                 u"Bench Paint", nullptr};
  RegisterClassExW(&wc);
  HWND w =
      CreateWindowExW(0, u"Bench Paint", u"", WS_OVERLAPPED | WS_VISIBLE, 0, 0, kW, kH, HWND{}, 0, nullptr, nullptr);
  // Paints once before timing, so first-use work is not in the measured passes.
  UpdateWindow(w);
  double layer = kbench::Best(
      [&] {
        InvalidateRect(w, nullptr, TRUE);
        // Sends WM_PAINT at once instead of leaving it to a message loop, so the whole repaint
        // falls inside the timed call.
        UpdateWindow(w);
      },
      9);

  // The same picture with cairo and pango directly.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  PangoFontMap* fm = pango_cairo_font_map_new();
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fm), 96);
  PangoContext* ctx = pango_font_map_create_context(fm);
  PangoLayout* layout = pango_layout_new(ctx);
  PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans Mono");
  pango_font_description_set_absolute_size(desc, 12 * PANGO_SCALE);
  pango_layout_set_font_description(layout, desc);
  double raw = kbench::Best(
      [&] {
        cairo_t* cr = cairo_create(s);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (int i = 0; i < kRects; ++i) {
          RECT r = rectAt(i);
          COLORREF c = kColours[i & 3];
          cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
          cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
          cairo_fill(cr);
        }
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (int i = 0; i < kRuns; ++i) {
          POINT p = textAt(i);
          // One layout serves every run; new text discards the old line layout, so each run is
          // shaped again in each pass.
          pango_layout_set_text(layout, gText8[size_t(i)].data(), int(gText8[size_t(i)].size()));
          cairo_move_to(cr, p.x, p.y);
          pango_cairo_show_layout(cr, layout);
        }
        cairo_destroy(cr);
        // Pending drawing has to reach the surface before the clock stops.
        cairo_surface_flush(s);
      },
      9);
  double ratio = layer / raw;
  std::printf(
      "full repaint, 2,000 text runs + 2,000 rectangles   layer %8.2f ms   raw cairo/pango %8.2f ms   ratio %.2f  %s "
      "(target: within 1.5x)\n",
      layer * 1e3, raw * 1e3, ratio, kbench::Verdict(ratio, 1.5));
  g_object_unref(layout);
  g_object_unref(ctx);
  g_object_unref(fm);
  pango_font_description_free(desc);
  cairo_surface_destroy(s);
  DestroyWindow(w);
  return 0;
}
