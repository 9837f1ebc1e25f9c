// Icons: a monochrome AND mask and a colour XOR picture, each the icon's own copy. Drawn, each
// destination pixel becomes (pixel AND mask) XOR colour, sampled to the size asked for; on a
// printer's page, where pixels cannot be read back, the masked colour is laid over instead.
#include <algorithm>

#include "wl_gdi.h"

namespace kalo::wl {

namespace {

// Painting into a fresh surface cuts the tie to the source bitmap, so drawing on or deleting that
// bitmap later cannot change an icon made from it.
std::shared_ptr<Bitmap> copyBitmap(const Bitmap& b) {
  auto c = std::make_shared<Bitmap>();
  c->mono = b.mono;
  c->cx = b.cx, c->cy = b.cy;
  c->surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, b.cx, b.cy);
  cairo_t* cr = cairo_create(c->surf);
  cairo_set_source_surface(cr, b.surf, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(c->surf);
  return c;
}

// Callers flush the surface first and keep x and y inside it, as nothing is checked here. The row
// step is cairo's stride in bytes, and the top byte is masked off because RGB24 leaves it
// undefined.
uint32_t at(const Bitmap& b, int x, int y) {
  auto* d = cairo_image_surface_get_data(b.surf);
  return reinterpret_cast<const uint32_t*>(d + ptrdiff_t(y) * cairo_image_surface_get_stride(b.surf))[x] & 0xFFFFFF;
}

HICON toIcon(uint32_t h) { return reinterpret_cast<HICON>(uintptr_t(h)); }

// Takes the state lock itself, so call it without that lock. A value wider than 32 bits is refused
// before the cast, which could otherwise cut it down to some live handle. The shared pointer keeps
// the icon usable even if it is destroyed meanwhile.
std::shared_ptr<Icon> iconOf(HICON h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v > 0xFFFFFFFFu) return nullptr;
  std::lock_guard lk(state().mu);
  return find<Icon>(uint32_t(v), Kind::icon);
}

}  // namespace
}  // namespace kalo::wl

using namespace kalo::wl;

HICON CreateIconIndirect(const ICONINFO* ii) {
  if (!ii) return nullptr;
  std::shared_ptr<Bitmap> mask, color;
  {
    // The lock covers just the lookups; the shared pointers hold the bitmaps while they are
    // copied.
    std::lock_guard lk(state().mu);
    mask = find<Bitmap>(uint32_t(ii->hbmMask), Kind::bitmap);
    // No colour bitmap means a monochrome icon, but a colour handle that names no bitmap is a
    // failure.
    if (uint32_t(ii->hbmColor)) {
      color = find<Bitmap>(uint32_t(ii->hbmColor), Kind::bitmap);
      if (!color) return nullptr;
    }
  }
  if (!mask) return nullptr;
  auto ic = std::make_shared<Icon>();
  ic->mask = copyBitmap(*mask);
  if (color) ic->color = copyBitmap(*color);
  ic->isIcon = ii->fIcon;
  ic->cx = mask->cx;
  // Without colour the mask holds two pictures, AND above XOR, so a 32x64 mask makes a 32x32 icon.
  // A mask one row high halves to 0 and is refused.
  ic->cy = color ? mask->cy : mask->cy / 2;
  if (ic->cy < 1) return nullptr;
  // An icon's hot spot is its centre, whatever the caller gave; a cursor keeps the caller's.
  ic->hot = ii->fIcon ? POINT{ic->cx / 2, ic->cy / 2} : POINT{LONG(ii->xHotspot), LONG(ii->yHotspot)};
  std::lock_guard lk(state().mu);
  return toIcon(addObject(ic, Kind::icon));
}

// Hands out new bitmaps that the caller must delete, as ImageList_ReplaceIcon does. A monochrome
// icon gives a null colour and its double-height mask.
BOOL GetIconInfo(HICON h, ICONINFO* ii) {
  auto ic = iconOf(h);
  if (!ic || !ii) return FALSE;
  ii->fIcon = ic->isIcon;
  ii->xHotspot = DWORD(ic->hot.x), ii->yHotspot = DWORD(ic->hot.y);
  std::lock_guard lk(state().mu);
  ii->hbmMask = HBITMAP(addObject(copyBitmap(*ic->mask), Kind::bitmap));
  ii->hbmColor = ic->color ? HBITMAP(addObject(copyBitmap(*ic->color), Kind::bitmap)) : HBITMAP{};
  return TRUE;
}

BOOL DestroyIcon(HICON h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  std::shared_ptr<Object> keep;  // freed after the lock is let go
  // Declared after keep, so it is destroyed first and the lock is released before the icon can be.
  std::lock_guard lk(state().mu);
  if (v > 0xFFFFFFFFu || !(keep = findObject(uint32_t(v), Kind::icon))) return FALSE;
  if (!static_cast<Icon&>(*keep).isIcon) backendDropCursor(uint32_t(v));
  dropObject(uint32_t(v));
  return TRUE;
}

// A null handle fails, while small numbers such as IDC_ARROW (32512, below 32768) succeed
// untouched.
BOOL DestroyCursor(HCURSOR h) {
  // The system's shapes are shared: destroying one is a no-op, as in Win32.
  if (reinterpret_cast<uintptr_t>(h) < kFirstObjectHandle) return h != nullptr;
  return DestroyIcon(h);
}

BOOL DrawIconEx(HDC h, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH flicker, UINT flags) {
  auto dc = dcOf(h);
  auto ic = iconOf(icon);
  if (!dc || !ic || !(flags & DI_NORMAL)) return FALSE;
  // A size of 0 means the system icon size with DI_DEFAULTSIZE, else the icon's own.
  if (cx == 0) cx = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CXICON) : ic->cx;
  if (cy == 0) cy = (flags & DI_DEFAULTSIZE) ? GetSystemMetrics(SM_CYICON) : ic->cy;
  if (cx <= 0 || cy <= 0) return FALSE;
  if (uint32_t(flicker)) {
    RECT r{x, y, x + cx, y + cy};
    FillRect(h, &r, flicker);
  }
  cairo_surface_flush(ic->mask->surf);
  if (ic->color) cairo_surface_flush(ic->color->surf);
  // The icon's pixel under a destination offset: its AND and XOR values.
  auto sample = [&](int i, int j, uint32_t& andV, uint32_t& xorV) {
    // Nearest sampling: a 32-pixel icon drawn 16 wide takes column 10 for offset 5. The 64-bit
    // product cannot overflow, and i < cx keeps u inside the icon.
    int u = int(int64_t(i) * ic->cx / cx), v = int(int64_t(j) * ic->cy / cy);
    // Without DI_MASK the AND value is 0, so the picture replaces the destination; without
    // DI_IMAGE the XOR value is 0, which leaves just the mask's effect.
    andV = (flags & DI_MASK) ? at(*ic->mask, u, v) : 0;
    xorV = (flags & DI_IMAGE) ? (ic->color ? at(*ic->color, u, v) : at(*ic->mask, u, v + ic->cy)) : 0;
  };
  if (isImageSurface(dc->surf)) {
    RECT dev{x + dc->st.vp.x, y + dc->st.vp.y, x + cx + dc->st.vp.x, y + cy + dc->st.vp.y};
    int bx = dev.left + dc->origin.x, by = dev.top + dc->origin.y;
    forDevicePixels(*dc, dev, [&](int px, int py, uint32_t& p) {
      uint32_t a, c;
      sample(px - bx, py - by, a, c);
      // Mask white with colour 0 keeps the pixel, mask 0 replaces it with the colour, and white
      // with white inverts it.
      p = (p & a) ^ c;
    });
    return TRUE;
  }
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cx, cy);
  cairo_surface_flush(s);
  auto* d = cairo_image_surface_get_data(s);
  int ds = cairo_image_surface_get_stride(s);
  for (int j = 0; j < cy; ++j)
    for (int i = 0; i < cx; ++i) {
      uint32_t a, c;
      sample(i, j, a, c);
      // With no destination to invert, any nonzero mask value becomes fully transparent. Alpha is
      // only 0 or 255, so the colour needs no premultiplying.
      reinterpret_cast<uint32_t*>(d + ptrdiff_t(j) * ds)[i] = a ? 0 : 0xFF000000u | c;
    }
  cairo_surface_mark_dirty(s);
  cairo_t* cr = prepare(*dc);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_surface(cr, s, x, y);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, x, y, cx, cy);
  cairo_fill(cr);
  cairo_surface_destroy(s);
  return TRUE;
}

BOOL DrawIcon(HDC h, int x, int y, HICON icon) {
  return DrawIconEx(h, x, y, icon, 0, 0, 0, HBRUSH{}, DI_NORMAL | DI_DEFAULTSIZE);
}
