// The bundled standard toolbar pictures (STD_CUT ... STD_PRINT), drawn with cairo at any size
// from a 16-unit design, so the small and large sets are the same pictures. Pixels outside the
// drawing are 0xFF00FF, the colour image lists take as transparent.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "kalo/wl_commctrl.h"

namespace kalo::wl {
namespace {

void rgb(cairo_t* cr, double r, double g, double b) { cairo_set_source_rgb(cr, r, g, b); }

// A sheet with its top right corner cut by 3 units, so w and h must be larger than that. The fill
// preserves the path for the outline, and the stroke then clears it. Positions ending in .5 put a
// line of width 1 exactly on one pixel column or row at 16 pixels.
void page(cairo_t* cr, double x, double y, double w, double h) {
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x + w - 3, y);
  cairo_line_to(cr, x + w, y + 3);
  cairo_line_to(cr, x + w, y + h);
  cairo_line_to(cr, x, y + h);
  cairo_close_path(cr);
  rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  rgb(cr, 0.25, 0.25, 0.35);
  cairo_stroke(cr);
}

// Gathers n lines, 2 units apart, in one path: y 8.5 with n 3 draws at 8.5, 10.5 and 12.5.
void lines(cairo_t* cr, double x, double y, double w, int n) {
  rgb(cr, 0.45, 0.45, 0.6);
  for (int i = 0; i < n; ++i) {
    cairo_move_to(cr, x, y + 2 * i);
    cairo_line_to(cr, x + w, y + 2 * i);
  }
  cairo_stroke(cr);
}

// The factor 0.7 is about the cosine of 45 degrees, so the handle starts on the rim and runs down
// to the right, y growing downwards. It leaves the line width at 1, whatever it was before.
void magnifier(cairo_t* cr, double x, double y, double r) {
  cairo_arc(cr, x, y, r, 0, 2 * M_PI);
  rgb(cr, 0.85, 0.95, 1);
  cairo_fill_preserve(cr);
  rgb(cr, 0.1, 0.1, 0.3);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, x + r * 0.7, y + r * 0.7);
  cairo_line_to(cr, x + r * 0.7 + 3.5, y + r * 0.7 + 3.5);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 1);
}

// Only the back arrow is designed; the other is its mirror image about x = 8. The arrowhead's tip
// at -4 lands on x 4 for back and on x 12 otherwise. Save and restore keep the flip and the line
// width from the caller.
void arrow(cairo_t* cr, bool back) {
  double s = back ? 1 : -1, cx = 8;
  cairo_save(cr);
  cairo_translate(cr, cx, 0);
  cairo_scale(cr, s, 1);
  cairo_set_line_width(cr, 2);
  rgb(cr, 0.1, 0.3, 0.7);
  // Runs from the left end of the circle (-4,9) over the top to the right; the arrowhead below
  // sits on that left end and points down.
  cairo_arc(cr, 1, 9, 5, M_PI, 1.6 * M_PI);
  cairo_stroke(cr);
  cairo_move_to(cr, -7, 5);
  cairo_line_to(cr, -4, 10);
  cairo_line_to(cr, -1, 6);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Coordinates are in the 16-unit design, and the caller's scale turns them into pixels. Later
// shapes cover earlier ones, so the order within a case matters. An unknown number draws nothing.
void draw(cairo_t* cr, int which) {
  cairo_set_line_width(cr, 1);
  switch (which) {
    case STD_CUT:
      rgb(cr, 0.2, 0.2, 0.2);
      cairo_move_to(cr, 5, 1), cairo_line_to(cr, 10, 10);
      cairo_move_to(cr, 11, 1), cairo_line_to(cr, 6, 10);
      cairo_stroke(cr);
      rgb(cr, 0.7, 0.1, 0.1);
      // Each ring is stroked by itself: cairo_arc joins a path still open to its start with a
      // straight line, which would link the two rings.
      cairo_arc(cr, 5, 12.5, 2.5, 0, 2 * M_PI), cairo_stroke(cr);
      cairo_arc(cr, 11, 12.5, 2.5, 0, 2 * M_PI), cairo_stroke(cr);
      break;
    case STD_COPY:
      page(cr, 1.5, 1.5, 8, 10);
      page(cr, 6.5, 4.5, 8, 10);
      lines(cr, 8.5, 8.5, 4, 3);
      break;
    case STD_PASTE:
      cairo_rectangle(cr, 2.5, 2.5, 10, 12);
      rgb(cr, 0.75, 0.55, 0.3), cairo_fill_preserve(cr), rgb(cr, 0.35, 0.2, 0.1), cairo_stroke(cr);
      cairo_rectangle(cr, 5.5, 1.5, 4, 3), rgb(cr, 0.6, 0.6, 0.6), cairo_fill(cr);
      page(cr, 7.5, 6.5, 7, 8);
      break;
    case STD_UNDO: arrow(cr, true); break;
    case STD_REDOW: arrow(cr, false); break;
    case STD_DELETE:
      cairo_set_line_width(cr, 2.5);
      rgb(cr, 0.8, 0.1, 0.1);
      cairo_move_to(cr, 3, 3), cairo_line_to(cr, 13, 13);
      cairo_move_to(cr, 13, 3), cairo_line_to(cr, 3, 13);
      cairo_stroke(cr);
      break;
    case STD_FILENEW: page(cr, 3.5, 1.5, 9, 13); break;
    case STD_FILEOPEN:
      cairo_move_to(cr, 1.5, 4.5), cairo_line_to(cr, 5.5, 4.5), cairo_line_to(cr, 6.5, 5.5),
          cairo_line_to(cr, 12.5, 5.5);
      cairo_line_to(cr, 12.5, 13.5), cairo_line_to(cr, 1.5, 13.5), cairo_close_path(cr);
      rgb(cr, 0.95, 0.8, 0.35), cairo_fill_preserve(cr), rgb(cr, 0.5, 0.35, 0.05), cairo_stroke(cr);
      // The front flap goes over the folder's back, so it must be drawn second.
      cairo_move_to(cr, 3.5, 8.5), cairo_line_to(cr, 15, 8.5), cairo_line_to(cr, 12.5, 13.5),
          cairo_line_to(cr, 1.5, 13.5);
      cairo_close_path(cr);
      rgb(cr, 1, 0.9, 0.55), cairo_fill_preserve(cr), rgb(cr, 0.5, 0.35, 0.05), cairo_stroke(cr);
      break;
    case STD_FILESAVE:
      cairo_rectangle(cr, 1.5, 1.5, 13, 13);
      rgb(cr, 0.2, 0.3, 0.6), cairo_fill_preserve(cr), rgb(cr, 0.1, 0.1, 0.3), cairo_stroke(cr);
      cairo_rectangle(cr, 4, 2, 8, 5), rgb(cr, 1, 1, 1), cairo_fill(cr);
      cairo_rectangle(cr, 5, 10, 6, 4), rgb(cr, 0.75, 0.75, 0.8), cairo_fill(cr);
      break;
    case STD_PRINTPRE:
      page(cr, 1.5, 1.5, 9, 12);
      magnifier(cr, 9, 9, 3.5);
      break;
    case STD_PROPERTIES:
      page(cr, 2.5, 1.5, 11, 13);
      lines(cr, 4.5, 4.5, 7, 5);
      break;
    case STD_HELP:
      cairo_arc(cr, 8, 8, 6.5, 0, 2 * M_PI);
      rgb(cr, 0.15, 0.35, 0.8), cairo_fill(cr);
      rgb(cr, 1, 1, 1);
      cairo_set_line_width(cr, 2);
      // The hook goes from the left over the top to the lower right, and the line after it
      // continues from there to the middle, making the question mark's stem.
      cairo_arc(cr, 8, 6, 2.2, M_PI, 2.3 * M_PI);
      cairo_line_to(cr, 8, 9.5);
      cairo_stroke(cr);
      cairo_arc(cr, 8, 12, 1.1, 0, 2 * M_PI), cairo_fill(cr);
      break;
    case STD_FIND: magnifier(cr, 6.5, 6.5, 4.5); break;
    case STD_REPLACE:
      magnifier(cr, 5.5, 5.5, 3.5);
      rgb(cr, 0.1, 0.5, 0.1);
      cairo_set_line_width(cr, 1.5);
      // The shaft is one stroke; the head is a second one from 13,12 to the tip at 15,14, finished
      // by the next line.
      cairo_move_to(cr, 9, 14), cairo_line_to(cr, 15, 14), cairo_move_to(cr, 13, 12), cairo_line_to(cr, 15, 14);
      cairo_line_to(cr, 13, 16);
      cairo_stroke(cr);
      break;
    case STD_PRINT:
      page(cr, 4.5, 1.5, 7, 6);
      cairo_rectangle(cr, 1.5, 6.5, 13, 6);
      rgb(cr, 0.7, 0.7, 0.72), cairo_fill_preserve(cr), rgb(cr, 0.25, 0.25, 0.3), cairo_stroke(cr);
      page(cr, 4.5, 10.5, 7, 4);
      cairo_rectangle(cr, 11.5, 8, 1.5, 1.5), rgb(cr, 0.1, 0.7, 0.1), cairo_fill(cr);
      break;
    default: break;
  }
}

}  // namespace

// out receives px * px values, row by row from the top without padding. Arguments out of range
// return false and leave out untouched.
bool standardIcon(int which, int px, uint32_t* out) {
  if (which < STD_CUT || which > STD_PRINT || px <= 0 || px > 256 || !out) return false;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px);
  cairo_t* cr = cairo_create(s);
  // At 24 pixels one design unit becomes 1.5 pixels.
  cairo_scale(cr, px / 16.0, px / 16.0);
  draw(cr, which);
  cairo_destroy(cr);
  // Cairo requires the flush before the surface's memory is read directly.
  cairo_surface_flush(s);
  auto* data = cairo_image_surface_get_data(s);
  // The stride is in bytes and chosen by cairo, so rows are found by it and not by px.
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < px; ++y)
    for (int x = 0; x < px; ++x) {
      // An ARGB32 pixel is a native-endian word with alpha in the top byte and colours already
      // multiplied by it.
      uint32_t v = reinterpret_cast<uint32_t*>(data + ptrdiff_t(y) * stride)[x];
      uint32_t a = v >> 24;
      // Edges drawn partly are blended over the button face, so no magenta fringe shows.
      if (a < 0x40) {
        out[size_t(y) * size_t(px) + size_t(x)] = 0xFF00FF;
        continue;
      }
      // As the colours are premultiplied, only the background's share is added: white at alpha 128
      // gives 128 + 240 * 127 / 255 = 247, and at alpha 255 nothing is added.
      auto ch = [&](int sh) { return ((v >> sh) & 0xFF) + (0xF0 * (255 - a)) / 255; };
      // The limit of 255 keeps a channel from carrying into the next one; the top byte of the
      // result stays 0.
      out[size_t(y) * size_t(px) + size_t(x)] =
          (std::min(255u, ch(16)) << 16) | (std::min(255u, ch(8)) << 8) | std::min(255u, ch(0));
    }
  cairo_surface_destroy(s);
  return true;
}

}  // namespace kalo::wl
