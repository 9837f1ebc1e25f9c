// Screenshots for the tests on a private X server: the server's pixels of a part of the screen as
// 0x00RRGGBB rows, kept as a PNG in TMPDIR (or /tmp) for a person to look at when a comparison
// fails. Include it after the test framework: the X headers define None, Bool and Status as
// macros.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kt {

// $TMPDIR/<name>.png, or /tmp/<name>.png without a TMPDIR.
inline std::string shotPath(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + ".png";
}

// Writes the image's first width by height pixels to a PNG at path; true when it is written.
// pixels, when given, gets them as 0x00RRGGBB rows.
inline bool savePng(XImage* img, int width, int height, const std::string& path,
                    std::vector<uint32_t>* pixels = nullptr) {
  if (pixels) pixels->assign(size_t(width) * size_t(height), 0);
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_flush(s);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s));
    for (int x = 0; x < width; ++x) {
      uint32_t v = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
      row[x] = v;
      if (pixels) (*pixels)[size_t(y) * size_t(width) + size_t(x)] = v;
    }
  }
  cairo_surface_mark_dirty(s);
  bool written = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return written;
}

// The screen's pixels in the rectangle at (x, y), cx by cy, as 0x00RRGGBB rows, kept as
// shotPath(name); empty when the server gives no image. saved, when given, tells whether the PNG
// was written.
inline std::vector<uint32_t> grab(Display* dpy, int x, int y, int cx, int cy, const std::string& name,
                                  bool* saved = nullptr) {
  std::vector<uint32_t> px;
  if (saved) *saved = false;
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, unsigned(cx), unsigned(cy), AllPlanes, ZPixmap);
  if (!img) return px;
  bool written = savePng(img, cx, cy, shotPath(name), &px);
  if (saved) *saved = written;
  XDestroyImage(img);
  return px;
}

// The whole of the default screen kept as a PNG at path; false when the server gives no image.
inline bool saveScreen(Display* dpy, const std::string& path) {
  int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(sw), unsigned(sh), AllPlanes, ZPixmap);
  if (!img) return false;
  savePng(img, sw, sh, path);
  XDestroyImage(img);
  return true;
}

}  // namespace kt
