// What the window layer's tests share: the fonts pinned to the DejaVu faces (set before
// fontconfig starts), the backend chosen, and a pump that handles every pending message.
#pragma once
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kalo/winlayer.h"

inline bool pinFonts() {
  setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1);
  return true;
}

inline const bool kFontsPinned = pinFonts();

inline void pumpAll() {
  MSG m;
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

struct HeadlessBackend {
  HeadlessBackend() { kalo::wl::init(kalo::wl::Backend::headless); }
};
inline const HeadlessBackend kHeadless;

struct Pixels {
  std::basic_string<uint32_t> px;
  int cx = 0, cy = 0;
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(cx) + size_t(x)]; }
};

inline Pixels grab(HWND w) {
  Pixels p;
  EXPECT_TRUE(kalo::wl::snapshotPixels(w, p.px, p.cx, p.cy));
  return p;
}

// Compares a window's pixels with the golden PNG at path (KALO_UPDATE_GOLDEN=1 writes it): a
// pixel differs when a channel is off by more than 40, and at most perThousand of every 1000
// pixels may differ (antialiased glyph edges across FreeType builds). A failure leaves the
// window's pixels in failed.
inline void expectGoldenFile(HWND w, const std::string& path, const std::string& failed, int perThousand = 10) {
  const char* upd = std::getenv("KALO_UPDATE_GOLDEN");
  if (upd && *upd == '1') {
    ASSERT_TRUE(kalo::wl::snapshotPng(w, path));
    return;
  }
  Pixels p = grab(w);
  cairo_surface_t* g = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(g), CAIRO_STATUS_SUCCESS) << "missing golden " << path;
  ASSERT_EQ(cairo_image_surface_get_width(g), p.cx);
  ASSERT_EQ(cairo_image_surface_get_height(g), p.cy);
  auto* data = cairo_image_surface_get_data(g);
  int stride = cairo_image_surface_get_stride(g), bad = 0;
  for (int y = 0; y < p.cy; ++y)
    for (int x = 0; x < p.cx; ++x) {
      uint32_t a = reinterpret_cast<uint32_t*>(data + y * stride)[x] & 0xFFFFFF, b = p.at(x, y);
      for (int sh = 0; sh < 24; sh += 8)
        if (std::abs(int((a >> sh) & 0xFF) - int((b >> sh) & 0xFF)) > 40) {
          ++bad;
          break;
        }
    }
  cairo_surface_destroy(g);
  int allowed = p.cx * p.cy * perThousand / 1000;
  EXPECT_LE(bad, allowed) << path << ": " << bad << " pixels differ";
  if (bad > allowed) kalo::wl::snapshotPng(w, failed);
}

// A golden of the layer's own tests.
inline void expectGolden(HWND w, const std::string& name) {
  expectGoldenFile(w, std::string(WL_TEST_DIR) + "/golden/" + name + ".png", "/tmp/kalo-winlayer-" + name + ".png");
}
