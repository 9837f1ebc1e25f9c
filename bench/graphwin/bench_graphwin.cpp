// The graphic window beside plain cairo in the same run: 10^5 line segments, each its own
// message, and 10^4 filled polygons, each an area of five corners (filled and outlined, as the
// window does for the solid pattern and the thin pen). Each figure ends by reading every pixel
// back, so all the drawing is done. Target: the window within 1.5x of cairo.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../common/figures.h"
#include "kalo/graphwin.h"
#include "kalo/panekit.h"
#include "kalo/winlayer.h"

using namespace graphwin;

namespace {

// Draws one random scene through window messages and again through cairo calls, and compares the
// best times of the two. The scene is made once from a fixed seed, so both sides get the same
// points; px and py turn them into pixels for cairo, while the window does its own mapping. Each
// run ends in a pixel sum added to a volatile sink, so the drawing cannot be put off or dropped.
// The cairo context is shared by both figures, and its line width and antialiasing carry over from
// lines to polygons.
constexpr int kW = 800, kH = 600;
constexpr int kSegments = 100000, kPolygons = 10000;

// Segment i starts at segs[2 * i] and polygon i at polys[5 * i]; main passes the address of that
// first point, so the points of a figure must stay adjacent.
struct Scene {
  std::vector<DPoint> segs;   // two points each, world units 0..999
  std::vector<DPoint> polys;  // five points each
};

Scene scene() {
  std::mt19937 rng(207);
  std::uniform_real_distribution<double> u(0, 999), r(5, 60);
  Scene s;
  for (int i = 0; i < kSegments; ++i) {
    double x = u(rng), y = u(rng);
    s.segs.push_back(DPoint{x, y});
    // The second point lies -25 to 30 units from the first on each axis, so segments are short;
    // clamping keeps them inside the world range.
    s.segs.push_back(DPoint{std::clamp(x + r(rng) - 30, 0.0, 999.0), std::clamp(y + r(rng) - 30, 0.0, 999.0)});
  }
  for (int i = 0; i < kPolygons; ++i) {
    double cx = u(rng), cy = u(rng), rad = r(rng);
    for (int k = 0; k < 5; ++k) {
      // Steps of 144 degrees visit the corners as 0, 144, 288, 72, 216, which makes a star whose
      // outline crosses itself.
      double a = k * 4 * 3.14159265358979 / 5;
      s.polys.push_back(DPoint{cx + rad * std::cos(a), cy + rad * std::sin(a)});
    }
  }
  return s;
}

// The window's mapping of the default virtual device onto the client (aspect kept, centred).
double px(double x) {
  // The scale is min(0.8, 0.6) = 0.6 and the left margin 100, so x = 500 lands on pixel 400.
  double s = std::min(double(kW) / 1000, double(kH) / 1000), ox = (kW - 1000 * s) / 2;
  return std::floor(ox + s * x + 0.5);
}
double py(double y) {
  // World y grows upwards and pixel rows downwards: y = 0 gives row 599 and y = 999 gives row 0.
  double s = std::min(double(kW) / 1000, double(kH) / 1000), oy = (kH - 1000 * s) / 2;
  return std::floor((kH - 1) - (oy + s * y) + 0.5);
}

uint64_t sum(const uint32_t* p, size_t n) {
  uint64_t t = 0;
  // The top byte of an RGB24 pixel is unused and its value is not defined, so it is masked out.
  for (size_t i = 0; i < n; ++i) t += p[i] & 0xFFFFFF;
  return t;
}

uint64_t windowSum(HWND w) {
  // Pending painting has to be done before the pixels are copied.
  UpdateWindow(w);
  std::basic_string<uint32_t> px;
  int cx = 0, cy = 0;
  kalo::wl::snapshotPixels(w, px, cx, cy);
  return sum(px.data(), px.size());
}

uint64_t cairoSum(cairo_surface_t* s) {
  // Cairo requires a flush before the image memory is read directly.
  cairo_surface_flush(s);
  auto* d = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s));
  // The stride is in bytes and may include padding, so the row length in pixels comes from it and
  // not from kW.
  return sum(d, size_t(cairo_image_surface_get_stride(s) / 4) * kH);
}

void line(const char* what, double gw, double cr, double target) {
  double ratio = gw / cr;
  std::printf("%-44s window %9.2f ms   cairo %9.2f ms   ratio %5.2f  target %.1fx  %s\n", what, gw * 1e3, cr * 1e3,
              ratio, target, kbench::Verdict(ratio, target));
}

}  // namespace

int main() {
  kalo::wl::init(kalo::wl::Backend::headless);
  RegisterAplClasses();
  InstallGraphicWindow();
  HWND frame = CreateWindowExW(0, u"KALO Graphic Class Unicode", u"", WS_POPUP | WS_VISIBLE, 0, 0, kW, kH, HWND{}, 0,
                               nullptr, nullptr);
  HWND w = frame;
  Scene s = scene();
  volatile uint64_t sink = 0;

  double gwLines = kbench::Best(
      [&] {
        // Clearing is part of each timed run, as the white paint is on the cairo side.
        SendMessageW(w, WM_CLEARGRAPHIC, 0, 0);
        for (int i = 0; i < kSegments; ++i) SendMessageW(w, WM_DRAWLINES, 2, LPARAM(&s.segs[2 * size_t(i)]));
        sink = sink + windowSum(w);
      },
      3);
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kW, kH);
  cairo_t* cr = cairo_create(surf);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1);
  double cairoLines = kbench::Best(
      [&] {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (int i = 0; i < kSegments; ++i) {
          const DPoint &a = s.segs[2 * size_t(i)], &b = s.segs[2 * size_t(i) + 1];
          // The half-pixel shift puts a line of width 1 on pixel centres; on whole coordinates it
          // would straddle two rows or columns.
          cairo_move_to(cr, px(a.x) + 0.5, py(a.y) + 0.5);
          cairo_line_to(cr, px(b.x) + 0.5, py(b.y) + 0.5);
          cairo_stroke(cr);
        }
        sink = sink + cairoSum(surf);
      },
      3);

  double gwPolys = kbench::Best(
      [&] {
        SendMessageW(w, WM_CLEARGRAPHIC, 0, 0);
        SendMessageW(w, WM_SETCOLOR, 2, 0);
        for (int i = 0; i < kPolygons; ++i) {
          SendMessageW(w, WM_BEGINAREA, 0, 0);
          SendMessageW(w, WM_DRAWLINES, 5, LPARAM(&s.polys[5 * size_t(i)]));
          SendMessageW(w, WM_ENDAREA, 0, 0);
        }
        sink = sink + windowSum(w);
      },
      3);
  double cairoPolys = kbench::Best(
      [&] {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 1);
        // With the star's crossing outline, the even-odd rule leaves the middle empty, where the
        // winding rule would fill it.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        for (int i = 0; i < kPolygons; ++i) {
          const DPoint* p = &s.polys[5 * size_t(i)];
          cairo_move_to(cr, px(p[0].x), py(p[0].y));
          for (int k = 1; k < 5; ++k) cairo_line_to(cr, px(p[k].x), py(p[k].y));
          cairo_close_path(cr);
          cairo_fill(cr);
          // cairo_fill consumes the path, so the outline is built again, now with the half-pixel
          // shift that strokes need and fills do not.
          cairo_move_to(cr, px(p[0].x) + 0.5, py(p[0].y) + 0.5);
          for (int k = 1; k < 5; ++k) cairo_line_to(cr, px(p[k].x) + 0.5, py(p[k].y) + 0.5);
          cairo_close_path(cr);
          cairo_stroke(cr);
        }
        sink = sink + cairoSum(surf);
      },
      3);
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
  DestroyWindow(frame);
  line("graphic window: 10^5 line segments", gwLines, cairoLines, 1.5);
  line("graphic window: 10^4 filled polygons", gwPolys, cairoPolys, 1.5);
  return 0;
}
