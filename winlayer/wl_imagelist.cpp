// Image lists: images of one size, each kept as its own premultiplied ARGB surface so a masked
// image draws with its transparent pixels left alone. A handle is live only while listed in the
// registry; every entry point checks it there, so a destroyed or made-up handle fails.
#include <algorithm>
#include <set>

#include "kalo/wl_commctrl.h"
#include "wl_gdi.h"

// The record behind an HIMAGELIST. It owns its surfaces: code that takes one out of images must
// destroy it, and the destructor frees the rest. An image's index is its place in the vector, so
// removals renumber those after it. Each surface is cx by cy, and bk is painted behind images
// unless it is CLR_NONE.
struct ImageListRec {
  int cx = 0, cy = 0;
  UINT flags = 0;
  COLORREF bk = CLR_NONE;
  std::vector<cairo_surface_t*> images;
  ~ImageListRec() {
    for (auto* s : images) cairo_surface_destroy(s);
  }
};

namespace kalo::wl {
namespace {

// Guards the registry set, not the records it points to.
std::mutex listMu;
// Allocated once and never freed, so it stays usable while other statics are destroyed at exit.
std::set<HIMAGELIST>& lists() {
  static auto* s = new std::set<HIMAGELIST>;
  return *s;
}

// Compares the pointer's value without following it, so even a handle already destroyed can be
// tested. It takes listMu, so the caller must not hold it.
bool live(HIMAGELIST il) {
  std::lock_guard lk(listMu);
  return il && lists().count(il);
}

// Cairo clears a new image surface to zeros, which in ARGB32 is fully transparent.
cairo_surface_t* blank(int cx, int cy) { return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cx, cy); }

// The bitmap's pixels as 0x00RRGGBB rows; false for a handle that is not a bitmap.
bool bitmapPixels(HBITMAP h, std::vector<uint32_t>& px, int& cx, int& cy) {
  std::shared_ptr<Bitmap> b;
  {
    // Held for the lookup alone; the shared pointer keeps the bitmap while its pixels are read.
    std::lock_guard lk(state().mu);
    b = find<Bitmap>(uint32_t(h), Kind::bitmap);
  }
  if (!b || !b->surf) return false;
  cairo_surface_flush(b->surf);
  cx = cairo_image_surface_get_width(b->surf), cy = cairo_image_surface_get_height(b->surf);
  int stride = cairo_image_surface_get_stride(b->surf);
  auto* data = cairo_image_surface_get_data(b->surf);
  // Rows are packed without the surface's stride padding, so pixel (x, y) is at y * cx + x.
  px.resize(size_t(cx) * size_t(cy));
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x)
      px[size_t(y) * size_t(cx) + size_t(x)] = reinterpret_cast<uint32_t*>(data + ptrdiff_t(y) * stride)[x] & 0xFFFFFF;
  return true;
}

// A COLORREF has red in its low byte, while the pixels have it in the high one: RGB(255, 0, 0) is
// 0x0000FF and becomes 0xFF0000.
inline uint32_t rgbOf(COLORREF c) {
  return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

// One image cut from a strip at column x0; a pixel is transparent where the mask is white or
// where it has the transparent colour.
cairo_surface_t* cut(const ImageListRec& il, const uint32_t* px, int stripW, int stripH, int x0, const uint32_t* mask,
                     bool useKey, uint32_t key) {
  // Starting from a transparent surface matters when the strip is shorter or narrower than the
  // image: the part it does not cover stays transparent.
  cairo_surface_t* s = blank(il.cx, il.cy);
  cairo_surface_flush(s);
  auto* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < il.cy && y < stripH; ++y)
    for (int x = 0; x < il.cx && x0 + x < stripW; ++x) {
      // The mask is read with the same index as the pixels, so it must have the strip's exact
      // size; callers check that first.
      size_t at = size_t(y) * size_t(stripW) + size_t(x0 + x);
      uint32_t v = px[at];
      // Only pure white in the mask counts as transparent. The key is compared with the whole
      // value, so the pixels must come with their top byte cleared.
      bool clear = (mask && (mask[at] & 0xFFFFFF) == 0xFFFFFF) || (useKey && v == key);
      reinterpret_cast<uint32_t*>(data + ptrdiff_t(y) * stride)[x] = clear ? 0 : (0xFF000000u | v);
    }
  cairo_surface_mark_dirty(s);
  return s;
}

// Cuts whole images from left to right and returns the index of the first, or -1 if not even one
// fits. A strip 50 wide with 16-wide images adds three and ignores the last 2 columns.
int addStrip(HIMAGELIST il, const std::vector<uint32_t>& px, int w, int h, const std::vector<uint32_t>* mask,
             bool useKey, uint32_t key) {
  if (il->cx <= 0 || w < il->cx) return -1;
  int first = int(il->images.size());
  for (int x0 = 0; x0 + il->cx <= w; x0 += il->cx)
    il->images.push_back(cut(*il, px.data(), w, h, x0, mask ? mask->data() : nullptr, useKey, key));
  return first;
}

}  // namespace
}  // namespace kalo::wl

using namespace kalo::wl;

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
  (void)initial, (void)grow;
  // Sizes must be positive, which the divisions by cx and cy in ImageList_ReplaceIcon rely on.
  if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096) return nullptr;
  auto* il = new ImageListRec;
  il->cx = cx, il->cy = cy, il->flags = flags;
  std::lock_guard lk(listMu);
  lists().insert(il);
  return il;
}

BOOL ImageList_Destroy(HIMAGELIST il) {
  {
    std::lock_guard lk(listMu);
    // Erasing under the lock lets just one of two competing calls succeed, so the record is
    // deleted once.
    if (!il || !lists().erase(il)) return FALSE;
  }
  delete il;
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST il) { return live(il) ? int(il->images.size()) : 0; }

// Shrinking destroys surfaces from the end; growing appends transparent images, to be filled by
// ImageList_Replace. Counts above 1048576 are refused.
BOOL ImageList_SetImageCount(HIMAGELIST il, UINT n) {
  if (!live(il) || n > 1u << 20) return FALSE;
  while (il->images.size() > n) {
    cairo_surface_destroy(il->images.back());
    il->images.pop_back();
  }
  while (il->images.size() < n) il->images.push_back(blank(il->cx, il->cy));
  return TRUE;
}

int ImageList_Add(HIMAGELIST il, HBITMAP image, HBITMAP mask) {
  std::vector<uint32_t> px, mpx;
  int w = 0, h = 0, mw = 0, mh = 0;
  if (!live(il) || !bitmapPixels(image, px, w, h)) return -1;
  // The mask counts only if the list was made with ILC_MASK and the mask matches the picture's
  // size; otherwise it is ignored and the images are opaque.
  bool masked = (il->flags & ILC_MASK) && uint32_t(mask) && bitmapPixels(mask, mpx, mw, mh) && mw == w && mh == h;
  return addStrip(il, px, w, h, masked ? &mpx : nullptr, false, 0);
}

// Transparency comes from the colour alone, so this works without ILC_MASK. CLR_NONE turns the key
// off and adds opaque images.
int ImageList_AddMasked(HIMAGELIST il, HBITMAP image, COLORREF mask) {
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  if (!live(il) || !bitmapPixels(image, px, w, h)) return -1;
  return addStrip(il, px, w, h, nullptr, mask != CLR_NONE, rgbOf(mask));
}

// Takes one image of exactly cx * cy pixels in packed rows, which the caller must supply in full.
int ImageList_AddPixels(HIMAGELIST il, const uint32_t* px, COLORREF transparent) {
  if (!live(il) || !px) return -1;
  std::vector<uint32_t> copy(px, px + size_t(il->cx) * size_t(il->cy));
  // Clears the top byte so that a caller's alpha cannot stop a pixel from matching the transparent
  // colour.
  for (auto& v : copy) v &= 0xFFFFFF;
  return addStrip(il, copy, il->cx, il->cy, nullptr, transparent != CLR_NONE, rgbOf(transparent));
}

BOOL ImageList_Replace(HIMAGELIST il, int i, HBITMAP image, HBITMAP mask) {
  if (!live(il) || i < 0 || size_t(i) >= il->images.size()) return FALSE;
  std::vector<uint32_t> px, mpx;
  int w = 0, h = 0, mw = 0, mh = 0;
  if (!bitmapPixels(image, px, w, h)) return FALSE;
  bool masked = (il->flags & ILC_MASK) && uint32_t(mask) && bitmapPixels(mask, mpx, mw, mh) && mw == w && mh == h;
  // The old surface goes only once the new pixels have been read, so a bad bitmap leaves the list
  // as it was.
  cairo_surface_destroy(il->images[size_t(i)]);
  il->images[size_t(i)] = cut(*il, px.data(), w, h, 0, masked ? mpx.data() : nullptr, false, 0);
  return TRUE;
}

// An icon drawn into the list's size through its own mask: its transparent pixels stay
// transparent whatever the list's flags. i = -1 appends.
int ImageList_ReplaceIcon(HIMAGELIST il, int i, HICON icon) {
  if (!live(il) || i < -1 || (i >= 0 && size_t(i) >= il->images.size())) return -1;
  ICONINFO ii{};
  if (!GetIconInfo(icon, &ii)) return -1;
  std::vector<uint32_t> px, mpx;
  int w = 0, h = 0, mw = 0, mh = 0;
  bool color = uint32_t(ii.hbmColor) != 0;
  bool ok = bitmapPixels(ii.hbmMask, mpx, mw, mh) && (!color || bitmapPixels(ii.hbmColor, px, w, h));
  // GetIconInfo made these copies for this call. Their pixels are already in the vectors, so they
  // are deleted before any of the later returns.
  DeleteObject(ii.hbmMask);
  if (color) DeleteObject(ii.hbmColor);
  if (!ok) return -1;
  if (!color) {  // one bitmap: the AND mask over the XOR picture
    mh /= 2, w = mw, h = mh;
    // The lower half must be copied out before the resize drops it. For a 32x64 mask, mh is now 32
    // and the picture starts at element 1024.
    px.assign(mpx.begin() + ptrdiff_t(mh) * mw, mpx.end());
    mpx.resize(size_t(mw) * size_t(mh));
  }
  // One index serves both picture and mask below, so their sizes must agree.
  if (w <= 0 || h <= 0 || mw != w || mh != h) return -1;
  std::vector<uint32_t> fit(size_t(il->cx) * size_t(il->cy)), fitMask(fit.size());
  for (int y = 0; y < il->cy; ++y)
    for (int x = 0; x < il->cx; ++x) {
      // Nearest sampling to the list's size: from a 32-wide icon to a 16-wide list, column 5 reads
      // column 10.
      size_t from = size_t(int64_t(y) * h / il->cy) * size_t(w) + size_t(int64_t(x) * w / il->cx);
      fit[size_t(y) * size_t(il->cx) + size_t(x)] = px[from],
                                       fitMask[size_t(y) * size_t(il->cx) + size_t(x)] = mpx[from];
    }
  cairo_surface_t* s = cut(*il, fit.data(), il->cx, il->cy, 0, fitMask.data(), false, 0);
  if (i == -1) {
    il->images.push_back(s);
    return int(il->images.size()) - 1;
  }
  cairo_surface_destroy(il->images[size_t(i)]);
  il->images[size_t(i)] = s;
  return i;
}

// An index of -1 empties the list. Otherwise later images move down by one, so callers holding
// indexes must adjust them.
BOOL ImageList_Remove(HIMAGELIST il, int i) {
  if (!live(il)) return FALSE;
  if (i == -1) return ImageList_SetImageCount(il, 0);
  if (i < 0 || size_t(i) >= il->images.size()) return FALSE;
  cairo_surface_destroy(il->images[size_t(i)]);
  il->images.erase(il->images.begin() + i);
  return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST il, int i, HDC hdc, int x, int y, UINT style) {
  if (!live(il) || i < 0 || size_t(i) >= il->images.size()) return FALSE;
  auto dc = dcOf(hdc);
  if (!dc) return FALSE;
  cairo_t* cr = prepare(*dc);
  cairo_save(cr);
  // The background goes down first and shows through the image's transparent pixels;
  // ILD_TRANSPARENT leaves it out for this draw.
  if (il->bk != CLR_NONE && !(style & ILD_TRANSPARENT)) {
    setSourceColor(cr, il->bk);
    cairo_rectangle(cr, x, y, il->cx, il->cy);
    cairo_fill(cr);
  }
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_surface(cr, il->images[size_t(i)], x, y);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, x, y, il->cx, il->cy);
  if (style & ILD_MASK) {
    // Paints black through the image's alpha, giving its silhouette instead of its colours.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_mask_surface(cr, il->images[size_t(i)], x, y);
  } else if (style & (ILD_SELECTED | ILD_BLEND25)) {
    // Selected images are blended toward the highlight colour, as the user expects.
    cairo_fill(cr);
    setSourceColor(cr, GetSysColor(COLOR_HIGHLIGHT));
    // The highlight is first shaped by the image's alpha in a group, then laid on at one strength,
    // so transparent pixels get no tint. A channel of 200 under a highlight of 0 ends at 100 when
    // selected and 150 with ILD_BLEND25.
    cairo_push_group(cr);
    cairo_mask_surface(cr, il->images[size_t(i)], x, y);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, (style & ILD_SELECTED) ? 0.5 : 0.25);
  } else {
    cairo_fill(cr);
  }
  cairo_restore(cr);
  return TRUE;
}

BOOL ImageList_GetIconSize(HIMAGELIST il, int* cx, int* cy) {
  if (!live(il) || !cx || !cy) return FALSE;
  *cx = il->cx, *cy = il->cy;
  return TRUE;
}

// Returns the previous colour. CLR_NONE can mean either a dead handle or a list that had no
// background.
COLORREF ImageList_SetBkColor(HIMAGELIST il, COLORREF c) {
  if (!live(il)) return CLR_NONE;
  COLORREF old = il->bk;
  il->bk = c;
  return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST il) { return live(il) ? il->bk : CLR_NONE; }
