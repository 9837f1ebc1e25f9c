// Drawing objects and device contexts of the window layer. A device context draws on a cairo
// image surface (a top-level window's backing pixels or a bitmap) at an origin, clipped to the
// window's visible area and the selected clip region; clip regions are in device coordinates.
#pragma once
#include "wl_internal.h"

#include <pango/pangocairo.h>

namespace kalo::wl {

struct Pen : Object {
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct Bitmap : Object {
  cairo_surface_t* surf = nullptr;  // RGB24; a monochrome bitmap holds black and white only
  bool mono = false;
  int cx = 0, cy = 0;
  ~Bitmap() override {
    if (surf) cairo_surface_destroy(surf);
  }
};

struct Brush : Object {
  UINT style = BS_SOLID;
  COLORREF color = 0;
  std::shared_ptr<Bitmap> pattern;
};

struct Region : Object {
  cairo_region_t* r = nullptr;
  ~Region() override {
    if (r) cairo_region_destroy(r);
  }
};

struct Font : Object {
  LOGFONTW lf{};
  PangoFontDescription* desc = nullptr;
  PangoLayout* layout = nullptr;  // reused for every run drawn or measured in this font
  TEXTMETRICW tm{};
  ~Font() override;
};

struct DCState {
  HPEN pen{};
  HBRUSH brush{};
  HFONT font{};
  COLORREF text = 0, bk = 0xFFFFFF;
  int bkMode = OPAQUE;
  int rop2 = R2_COPYPEN;
  UINT align = TA_LEFT | TA_TOP;
  POINT vp{0, 0}, cur{0, 0}, brushOrg{0, 0};
  cairo_region_t* clip = nullptr;  // owned; null = no clip region
};

struct DC : Object {
  HWND w{};
  bool paint = false;
  HBITMAP bitmap{};                  // memory device context: the selected bitmap
  std::shared_ptr<Bitmap> bitmapRef;
  cairo_surface_t* surf = nullptr;   // borrowed from the window or the bitmap
  POINT origin{0, 0};                // device (0,0) on the surface
  RECT extent{0, 0, 0, 0};           // device rectangle the context covers
  cairo_region_t* vis = nullptr;     // owned; visible area in surface coordinates
  DCState st;
  std::vector<DCState> saved;
  cairo_t* cr = nullptr;
  bool clipDirty = true;
  cairo_region_t* eff = nullptr;     // owned cache: vis ∩ clip, surface coordinates
  ~DC() override;
};

std::shared_ptr<DC> dcOf(HDC h);  // takes the lock itself
cairo_t* prepare(DC& dc);         // the context with clip and device transform applied
cairo_region_t* effectiveClip(DC& dc);
std::shared_ptr<Font> fontOf(DC& dc);
std::shared_ptr<Font> stockFont(int which);
std::mutex& textMutex();
PangoContext* pangoContext();
void setSourceColor(cairo_t* cr, COLORREF c);
// The visible part of a window's client area on its top-level surface (caller holds the lock
// and destroys the region); origin receives the client origin there.
cairo_region_t* clientVisible(HWND h, POINT& origin);

}  // namespace kalo::wl
