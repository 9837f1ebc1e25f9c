// Stretched blits, device-independent bitmaps and palettes. A packed DIB is validated and decoded
// into 0x00RRGGBB rows (top-down) by one reader before any drawing sees it; every blit then maps
// each destination pixel to its source pixel by nearest sampling (mirrored for negative extents)
// and copies through cairo, or combines by the raster operation's truth table.
#include <algorithm>
#include <utility>
#include <cmath>
#include <cstring>

#include "wl_gdi.h"

namespace kalo::wl {

// Entries keep the PALETTEENTRY channel order, red first, so code that needs 0x00RRGGBB words has
// to convert them.
struct Palette : Object {
  std::vector<PALETTEENTRY> e;
};

// A DIB section: the program's bits beside the layer's pixels. 32-bit pictures share one buffer.
struct DibBitmap : Bitmap {
  BITMAPINFOHEADER hdr{};
  std::vector<uint32_t> colors;  // 0x00RRGGBB colour table
  // Red, green and blue masks in that order; they stay zero for depths up to 8, where the colour
  // table is used instead.
  uint32_t masks[3]{};
  // Allocated with calloc in CreateDIBSection and owned here, hence the std::free in the
  // destructor. The program holds the same pointer, so it must not be reallocated during the
  // section's life.
  uint8_t* bits = nullptr;
  size_t bytes = 0;
  bool shared = false;
  // The surface goes first because a shared one draws straight into `bits`. Setting `surf` to null
  // matters because the base destructor runs after this one and would otherwise see a dangling
  // pointer.
  ~DibBitmap() override {
    if (surf) cairo_surface_destroy(surf);
    surf = nullptr;
    std::free(bits);
  }
};

namespace {

// A picture of 0x00RRGGBB pixels; `valid` is false where the source holds nothing (left alone).
struct Image {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  std::vector<uint8_t> valid;  // empty: all valid
};

// Checked before pixel buffers are sized from a caller's numbers; at four bytes a pixel the limit
// is 1 GiB.
constexpr int64_t kMaxDibPixels = int64_t(1) << 28;

uint32_t fromQuad(const RGBQUAD& q) { return (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue; }

// The zero test is needed because __builtin_ctz(0) is undefined.
int maskShift(uint32_t m) { return m ? __builtin_ctz(m) : 0; }
int maskBits(uint32_t m) { return m ? __builtin_popcount(m) : 0; }
// Takes one channel out of v and brings it to 0..255. Wider channels lose their low bits; narrower
// ones are scaled with rounding: for mask 0x7C00 a raw 16 gives (16 * 255 + 15) / 31 = 132, and 31
// gives exactly 255.
uint32_t maskChannel(uint32_t v, uint32_t m) {
  if (!m) return 0;
  uint32_t c = (v & m) >> maskShift(m);
  int n = maskBits(m);
  if (n >= 8) return (c >> (n - 8)) & 0xFF;
  uint32_t top = (1u << n) - 1;  // widened so the channel's full value is 255
  return (c * 255 + top / 2) / top;
}

std::vector<PALETTEENTRY> paletteEntries(uint32_t h);

// The layout of a DIB header, checked: colour table, masks and row size.
struct DibLayout {
  int w = 0, h = 0, bpp = 0;
  bool bottomUp = true;
  size_t stride = 0;
  std::vector<uint32_t> colors;
  uint32_t masks[3]{};
};

// Fills `out` only as far as the checks pass, so callers must ignore it after a false return. The
// palette handle matters only for DIB_PAL_COLORS with a depth of 8 or less.
bool readLayout(const BITMAPINFO* bi, UINT usage, uint32_t palette, DibLayout& out) {
  if (!bi) return false;
  const BITMAPINFOHEADER& h = bi->bmiHeader;
  // INT32_MIN is refused because the height is negated below, and that value has no positive
  // counterpart.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biPlanes != 1 || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biHeight == INT32_MIN)
    return false;
  int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  bool fields = h.biCompression == BI_BITFIELDS;
  if (h.biCompression != BI_RGB && !(fields && (bpp == 16 || bpp == 32))) return false;
  out.w = h.biWidth;
  out.h = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // The product is taken in 64 bits, as two large 32-bit extents would overflow an int before the
  // comparison.
  if (int64_t(out.w) * out.h > kMaxDibPixels) return false;
  out.bpp = bpp;
  out.bottomUp = h.biHeight > 0;
  // Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, so 16 bytes.
  out.stride = ((size_t(out.w) * size_t(bpp) + 31) / 32) * 4;
  const uint8_t* after = reinterpret_cast<const uint8_t*>(bi) + h.biSize;
  if (fields) {
    // A 40-byte header is followed by the masks; longer ones hold them at offset 40.
    const uint8_t* m = h.biSize == sizeof(BITMAPINFOHEADER) ? after : reinterpret_cast<const uint8_t*>(bi) + 40;
    std::memcpy(out.masks, m, sizeof out.masks);
    if (h.biSize == sizeof(BITMAPINFOHEADER)) after += sizeof out.masks;
  } else if (bpp == 16) {
    // Without explicit masks a 16-bit pixel is 5-5-5, with the top bit unused.
    out.masks[0] = 0x7C00, out.masks[1] = 0x03E0, out.masks[2] = 0x001F;
  } else if (bpp >= 24) {
    out.masks[0] = 0xFF0000, out.masks[1] = 0xFF00, out.masks[2] = 0xFF;
  }
  if (bpp <= 8) {
    // Zero means a full table, 256 colours for 8 bits; a count above what the depth can index is
    // refused.
    uint32_t n = h.biClrUsed ? h.biClrUsed : (1u << bpp);
    if (n > (1u << bpp)) return false;
    // The table gets its full size even when fewer colours are given, so dibPixel can index it
    // with any pixel value without a bounds check. Entries not supplied stay black.
    out.colors.assign(size_t(1) << bpp, 0);
    // Here the table holds 16-bit indices into the palette rather than colours, so its entries are
    // 2 bytes apart instead of 4. An index beyond the palette leaves the colour black.
    if (usage == DIB_PAL_COLORS) {
      auto pal = paletteEntries(palette);
      for (uint32_t i = 0; i < n; ++i) {
        WORD idx;
        std::memcpy(&idx, after + i * 2, 2);
        // RGB() puts its first argument in the lowest byte, so passing blue first yields
        // 0x00RRGGBB rather than a COLORREF.
        if (idx < pal.size()) out.colors[i] = RGB(pal[idx].peBlue, pal[idx].peGreen, pal[idx].peRed);
      }
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        RGBQUAD q;
        std::memcpy(&q, after + i * 4, 4);
        out.colors[i] = fromQuad(q);
      }
    }
  }
  return true;
}

// Reads pixel x of one row as 0x00RRGGBB. The caller guarantees that x lies within the width and
// that `row` points at the start of a scan line.
uint32_t dibPixel(const DibLayout& L, const uint8_t* row, int x) {
  switch (L.bpp) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1 and shifts it by 7 - 2 = 5.
    case 1: return L.colors[(row[x >> 3] >> (7 - (x & 7))) & 1];
    // Even pixels sit in the high half of the byte, odd ones in the low half.
    case 4: return L.colors[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
    case 8: return L.colors[row[x]];
    case 16: {
      uint16_t v;
      // Copied rather than cast, since the caller's bits need not be aligned for the wider type.
      std::memcpy(&v, row + 2 * x, 2);
      return (maskChannel(v, L.masks[0]) << 16) | (maskChannel(v, L.masks[1]) << 8) | maskChannel(v, L.masks[2]);
    }
    // The bytes are stored blue, green, red, so the first one is the low byte of the result.
    case 24: return uint32_t(row[3 * x]) | (uint32_t(row[3 * x + 1]) << 8) | (uint32_t(row[3 * x + 2]) << 16);
    default: {
      uint32_t v;
      std::memcpy(&v, row + 4 * x, 4);
      // A shortcut for the usual layout, which already matches the result once the top byte is
      // dropped.
      if (L.masks[0] == 0xFF0000 && L.masks[1] == 0xFF00 && L.masks[2] == 0xFF) return v & 0xFFFFFF;
      return (maskChannel(v, L.masks[0]) << 16) | (maskChannel(v, L.masks[1]) << 8) | maskChannel(v, L.masks[2]);
    }
  }
}

// Scan lines first..first+n-1 of the DIB (scan 0 is the bottom row of a bottom-up picture)
// into a top-down picture of the whole height; rows outside the band are not valid.
Image decode(const DibLayout& L, const void* bits, int first, int n) {
  Image im;
  im.w = L.w, im.h = L.h;
  im.px.assign(size_t(L.w) * size_t(L.h), 0);
  // `valid` stays empty for a complete picture, which blit reads as every pixel present; only a
  // partial band pays for the mask.
  if (first != 0 || n != L.h) im.valid.assign(im.px.size(), 0);
  auto* src = static_cast<const uint8_t*>(bits);
  for (int s = 0; s < n; ++s) {
    int scan = first + s;
    if (scan < 0 || scan >= L.h) continue;
    // In a bottom-up picture of 100 rows, scan 0 lands in row 99 and scan 99 in row 0.
    int y = L.bottomUp ? L.h - 1 - scan : scan;
    // Indexed by s, not by scan, because the caller's buffer begins with scan `first`.
    const uint8_t* row = src + size_t(s) * L.stride;
    uint32_t* out = im.px.data() + size_t(y) * size_t(L.w);
    for (int x = 0; x < L.w; ++x) out[x] = dibPixel(L, row, x);
    if (!im.valid.empty()) std::fill_n(im.valid.begin() + ptrdiff_t(size_t(y) * size_t(L.w)), L.w, 1);
  }
  return im;
}

// A COLORREF has red in its low byte, so the outer channels change places: RGB(1, 2, 3) is
// 0x030201 and becomes 0x010203.
uint32_t pix(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

// Copies the source rectangle of the picture onto the destination rectangle (logical units),
// scaled by nearest sampling; negative extents mirror.
bool blit(DC& dc, int x, int y, int cx, int cy, const Image& im, int sx, int sy, int scx, int scy, uint8_t rop) {
  if (!cx || !cy || !scx || !scy) return false;
  // Mirroring depends on the signs differing: when both extents are negative the two reversals
  // cancel out.
  bool flipX = (cx < 0) != (scx < 0), flipY = (cy < 0) != (scy < 0);
  // Both rectangles are reduced to a corner and positive size: x = 10 with cx = -4 covers 6 up to,
  // but not including, 10.
  int dl = std::min(x, x + cx), dt = std::min(y, y + cy), dw = std::abs(cx), dh = std::abs(cy);
  int sl = std::min(sx, sx + scx), st = std::min(sy, sy + scy), sw = std::abs(scx), sh = std::abs(scy);
  auto srcAt = [&](int i, int j, uint32_t& v) {  // i, j: destination offsets within the rectangle
    // Stretching 2 source pixels over 4 gives offsets 0, 0, 1, 1, or 1, 1, 0, 0 when mirrored. The
    // product is 64-bit so large extents cannot overflow, and the quotient stays below sw and sh.
    int u = int((int64_t(flipX ? dw - 1 - i : i) * sw) / dw), w = int((int64_t(flipY ? dh - 1 - j : j) * sh) / dh);
    int px = sl + u, py = st + w;
    // Source positions outside the picture or its valid rows report false, and both drawing paths
    // then leave the destination pixel as it was.
    if (px < 0 || py < 0 || px >= im.w || py >= im.h) return false;
    size_t k = size_t(py) * size_t(im.w) + size_t(px);
    if (!im.valid.empty() && !im.valid[k]) return false;
    v = im.px[k];
    return true;
  };
  // The truth table has to read destination pixels, which only an image surface offers, so any
  // other surface takes this path whatever the operation.
  if (rop == 0xCC || !isImageSurface(dc.surf)) {
    // Through cairo, so a printer's page gets the picture too: the sampled picture at 1:1.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, dw, dh);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s);
      return false;
    }
    cairo_surface_flush(s);
    auto* d = cairo_image_surface_get_data(s);
    int ds = cairo_image_surface_get_stride(s);
    for (int j = 0; j < dh; ++j)
      for (int i = 0; i < dw; ++i) {
        uint32_t v = 0;
        // Pixels without a source become fully transparent, so the OVER operator below keeps what
        // is already there; the others are opaque and replace it.
        reinterpret_cast<uint32_t*>(d + j * ds)[i] = srcAt(i, j, v) ? 0xFF000000u | v : 0;
      }
    cairo_surface_mark_dirty(s);
    cairo_t* cr = prepare(dc);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_surface(cr, s, dl, dt);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, dl, dt, dw, dh);
    cairo_fill(cr);
    cairo_surface_destroy(s);
    return true;
  }
  auto br = selectedBrush(dc);
  RECT dev{dl + dc.st.vp.x, dt + dc.st.vp.y, dl + dw + dc.st.vp.x, dt + dh + dc.st.vp.y};
  // srcAt wants offsets from the rectangle's corner, so the corner, including the context's
  // origin, is subtracted from each px and py.
  int bx = dev.left + dc.origin.x, by = dev.top + dc.origin.y;
  forDevicePixels(dc, dev, [&](int px, int py, uint32_t& p) {
    uint32_t s = 0;
    if (!srcAt(px - bx, py - by, s)) return;
    // The brush is looked up only for operations that depend on it; otherwise the pattern input
    // has no effect on the result.
    uint32_t pat = ropUsesPattern(rop) ? brushColorAt(dc, *br, px, py) : 0;
    p = rop3Bits(rop, pat, s, p);
  });
  return true;
}

// The pixels of a context's surface (a memory context's bitmap, or a window), converted as a
// monochrome source is when it reaches a colour destination.
bool readContext(DC& src, DC& dst, int sx, int sy, int scx, int scy, Image& im, int& ox, int& oy) {
  if (!isImageSurface(src.surf)) return false;
  int l = std::min(sx, sx + scx) + src.origin.x + src.st.vp.x, t = std::min(sy, sy + scy) + src.origin.y + src.st.vp.y;
  int W = cairo_image_surface_get_width(src.surf), H = cairo_image_surface_get_height(src.surf);
  im.w = std::abs(scx), im.h = std::abs(scy);
  if (int64_t(im.w) * im.h > kMaxDibPixels) return false;
  im.px.assign(size_t(im.w) * size_t(im.h), 0);
  // Everything starts as not valid; only positions that really lie on the surface are marked, so
  // parts hanging over its edge leave the destination alone.
  im.valid.assign(im.px.size(), 0);
  bool srcMono = src.bitmapRef && src.bitmapRef->mono && !uint32_t(src.w);
  bool dstMono = dst.bitmapRef && dst.bitmapRef->mono && !uint32_t(dst.w);
  cairo_surface_flush(src.surf);
  auto* data = cairo_image_surface_get_data(src.surf);
  int stride = cairo_image_surface_get_stride(src.surf);
  for (int j = 0; j < im.h; ++j)
    for (int i = 0; i < im.w; ++i) {
      int px = l + i, py = t + j;
      if (px < 0 || py < 0 || px >= W || py >= H) continue;
      uint32_t v = reinterpret_cast<const uint32_t*>(data + ptrdiff_t(py) * stride)[px] & 0xFFFFFF;
      // From monochrome to colour, black takes the destination's text colour and any other value
      // its background colour.
      if (srcMono && !dstMono) v = v ? pix(dst.st.bk) : pix(dst.st.text);
      // From colour to monochrome, only pixels equal to the source's background colour turn white;
      // the rest turn black. Between two surfaces of the same kind neither line applies.
      if (!srcMono && dstMono) v = v == pix(src.st.bk) ? 0xFFFFFF : 0;
      im.px[size_t(j) * size_t(im.w) + size_t(i)] = v;
      im.valid[size_t(j) * size_t(im.w) + size_t(i)] = 1;
    }
  ox = std::min(sx, sx + scx), oy = std::min(sy, sy + scy);
  return true;
}

// Takes state().mu itself. The returned pointer keeps the palette alive after the lock is
// released.
std::shared_ptr<Palette> paletteOf(uint32_t h) {
  std::lock_guard lk(state().mu);
  return find<Palette>(h, Kind::palette);
}

// Handle 0 stands for the stock palette and an unknown handle gives an empty list. stockPalette()
// is evaluated before paletteOf locks, which matters because its first call takes the same mutex.
std::vector<PALETTEENTRY> paletteEntries(uint32_t h) {
  auto p = paletteOf(h ? h : stockPalette());
  return p ? p->e : std::vector<PALETTEENTRY>{};
}

// A DIB section of a depth other than 32: its bits to pixels, and back.
void bitsToPixels(DibBitmap& d) {
  DibLayout L;
  L.w = d.cx, L.h = d.cy, L.bpp = d.hdr.biBitCount, L.bottomUp = d.hdr.biHeight > 0;
  L.stride = ((size_t(L.w) * size_t(L.bpp) + 31) / 32) * 4;
  L.colors = d.colors;
  std::memcpy(L.masks, d.masks, sizeof L.masks);
  // decode returns top-down rows whichever way the section is stored, so they can be copied to the
  // surface in order.
  Image im = decode(L, d.bits, 0, L.h);
  // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards, or it
  // may go on using stale contents.
  cairo_surface_flush(d.surf);
  auto* data = cairo_image_surface_get_data(d.surf);
  int stride = cairo_image_surface_get_stride(d.surf);
  for (int y = 0; y < d.cy; ++y)
    std::memcpy(data + ptrdiff_t(y) * stride, im.px.data() + size_t(y) * size_t(d.cx), size_t(d.cx) * 4);
  cairo_surface_mark_dirty(d.surf);
}

// Smallest squared distance over red, green and blue. Only a strictly smaller distance replaces
// the best, so among duplicate colours the lowest index wins; an empty table gives 0.
int nearestIndex(const std::vector<uint32_t>& colors, uint32_t v) {
  int best = 0;
  long bestD = -1;
  for (size_t i = 0; i < colors.size(); ++i) {
    long dr = long((colors[i] >> 16) & 0xFF) - long((v >> 16) & 0xFF),
         dg = long((colors[i] >> 8) & 0xFF) - long((v >> 8) & 0xFF), db = long(colors[i] & 0xFF) - long(v & 0xFF);
    long dd = dr * dr + dg * dg + db * db;
    if (bestD < 0 || dd < bestD) bestD = dd, best = int(i);
  }
  return best;
}

void pixelsToBits(DibBitmap& d) {
  cairo_surface_flush(d.surf);
  auto* data = cairo_image_surface_get_data(d.surf);
  int stride = cairo_image_surface_get_stride(d.surf), bpp = d.hdr.biBitCount;
  size_t rowBytes = ((size_t(d.cx) * size_t(bpp) + 31) / 32) * 4;
  for (int y = 0; y < d.cy; ++y) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(data + ptrdiff_t(y) * stride);
    // The surface is top-down, so for a positive height the rows are written in reverse, undoing
    // the flip made by decode.
    uint8_t* row = d.bits + size_t(d.hdr.biHeight > 0 ? d.cy - 1 - y : y) * rowBytes;
    std::memset(row, 0, rowBytes);
    for (int x = 0; x < d.cx; ++x) {
      uint32_t v = in[x] & 0xFFFFFF;
      switch (bpp) {
        // The index is ORed into place because eight pixels share the byte; this relies on the row
        // having been cleared first.
        case 1: row[x >> 3] |= uint8_t(nearestIndex(d.colors, v) << (7 - (x & 7))); break;
        case 4: row[x >> 1] |= uint8_t(nearestIndex(d.colors, v) << ((x & 1) ? 0 : 4)); break;
        case 8: row[x] = uint8_t(nearestIndex(d.colors, v)); break;
        case 16: {
          // The reverse of maskChannel for narrow channels: 255 under mask 0x7C00 becomes 255 >> 3
          // = 31, shifted left by 10 to 0x7C00.
          auto put = [&](uint32_t c, uint32_t m) {
            return m ? ((c >> (8 - std::min(8, maskBits(m)))) << maskShift(m)) & m : 0;
          };
          uint16_t o = uint16_t(put((v >> 16) & 0xFF, d.masks[0]) | put((v >> 8) & 0xFF, d.masks[1]) |
                                put(v & 0xFF, d.masks[2]));
          std::memcpy(row + 2 * x, &o, 2);
          break;
        }
        case 24: row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16); break;
      }
    }
  }
}

}  // namespace

// Picks up what the program wrote into its own bits. Plain bitmaps need nothing, and shared
// sections already show every write.
void dibSelected(Bitmap& bm) {
  if (auto* d = dynamic_cast<DibBitmap*>(&bm); d && !d->shared) bitsToPixels(*d);
}

// Resolves a COLORREF by its top byte: 2 carries a plain colour whose marker is stripped, 1
// carries a palette index in the low 16 bits, and anything else is returned unchanged.
COLORREF paletteColor(uint32_t palette, COLORREF c) {
  if ((c >> 24) == 2) return c & 0xFFFFFF;
  if ((c >> 24) != 1) return c;
  auto p = paletteOf(palette ? palette : stockPalette());
  if (!p || p->e.empty()) return 0;
  size_t i = c & 0xFFFF;
  // An index past the end falls back to entry 0.
  const PALETTEENTRY& e = p->e[i < p->e.size() ? i : 0];
  return RGB(e.peRed, e.peGreen, e.peBlue);
}

// Built on the first call and reused after that. That call locks state().mu, so code already
// holding the mutex should not be the first to ask for it.
uint32_t stockPalette() {
  static uint32_t h = [] {
    // The twenty static colours of a palette display.
    static const uint8_t c[20][3] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
                                     {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
                                     {192, 220, 192}, {166, 202, 240}, {255, 251, 240}, {160, 160, 164},
                                     {128, 128, 128}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                     {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    auto p = std::make_shared<Palette>();
    for (auto& e : c) p->e.push_back({e[0], e[1], e[2], 0});
    // SetPaletteEntries and ResizePalette refuse permanent palettes, which keeps these shared
    // colours fixed.
    p->permanent = true;
    std::lock_guard lk(state().mu);
    return addObject(p, Kind::palette);
  }();
  return h;
}

}  // namespace kalo::wl

using namespace kalo::wl;

// ---- Stretched blits --------------------------------------------------------------------------------
int SetStretchBltMode(HDC h, int mode) {
  auto dc = dcOf(h);
  if (!dc || mode < BLACKONWHITE || mode > HALFTONE) return 0;
  return std::exchange(dc->st.stretchMode, mode);
}

int GetStretchBltMode(HDC h) {
  auto dc = dcOf(h);
  return dc ? dc->st.stretchMode : 0;
}

BOOL StretchBlt(HDC hd, int x, int y, int cx, int cy, HDC hs, int sx, int sy, int scx, int scy, DWORD rop) {
  auto dc = dcOf(hd);
  if (!dc) return FALSE;
  // The truth table is in bits 16 to 23: SRCCOPY, 0x00CC0020, gives 0xCC.
  uint8_t t = uint8_t(rop >> 16);
  // Decided before the source context is looked up, so operations without a source work with a
  // null one.
  if (!ropUsesSource(t)) return PatBlt(hd, x, y, cx, cy, rop);
  auto src = dcOf(hs);
  if (!src || !cx || !cy || !scx || !scy) return FALSE;
  Image im;
  int ox = 0, oy = 0;
  if (!readContext(*src, *dc, sx, sy, scx, scy, im, ox, oy)) return FALSE;
  // The snapshot starts at 0, so the source position is made relative to it. With scx = -8, sx -
  // ox is 8 and blit gets the range 0 to 8 back, still knowing it is mirrored.
  return blit(*dc, x, y, cx, cy, im, sx - ox, sy - oy, scx, scy, t) ? TRUE : FALSE;
}

// ---- Device-independent bitmaps ----------------------------------------------------------------------
int StretchDIBits(HDC h, int xd, int yd, int cxd, int cyd, int xs, int ys, int cxs, int cys, const void* bits,
                  const BITMAPINFO* bi, UINT usage, DWORD rop) {
  auto dc = dcOf(h);
  DibLayout L;
  if (!dc || !bits || usage > DIB_PAL_COLORS || !readLayout(bi, usage, dc->st.palette, L)) return 0;
  uint8_t t = uint8_t(rop >> 16);
  if (!ropUsesSource(t)) return PatBlt(h, xd, yd, cxd, cyd, rop) ? L.h : 0;
  Image im = decode(L, bits, 0, L.h);
  // A bottom-up picture's source rectangle is measured from its lower-left corner.
  int top = L.bottomUp ? L.h - ys - cys : ys;
  // A negative source height runs from ys downwards in scans, so its upper edge is L.h - ys. Both
  // heights change sign together, which keeps the mirroring blit derives from them.
  if (L.bottomUp && cys < 0) top = L.h - ys, cys = -cys, cyd = -cyd;
  return blit(*dc, xd, yd, cxd, cyd, im, xs, top, cxs, cys, t) ? std::abs(cys) : 0;
}

int SetDIBitsToDevice(HDC h, int xd, int yd, DWORD cx, DWORD cy, int xs, int ys, UINT startScan, UINT lines,
                      const void* bits, const BITMAPINFO* bi, UINT usage) {
  auto dc = dcOf(h);
  DibLayout L;
  if (!dc || !bits || usage > DIB_PAL_COLORS || !readLayout(bi, usage, dc->st.palette, L)) return 0;
  // The bounds keep the unsigned extents positive once they are cast to int.
  if (cx > 32767 || cy > 32767 || startScan >= UINT(L.h)) return 0;
  lines = std::min<UINT>(lines, UINT(L.h) - startScan);
  // Only the given band is decoded, but at its place in the full picture, so successive calls with
  // different bands and the same rectangle fill in one image.
  Image im = decode(L, bits, int(startScan), int(lines));
  int top = L.bottomUp ? L.h - ys - int(cy) : ys;
  return blit(*dc, xd, yd, int(cx), int(cy), im, xs, top, int(cx), int(cy), 0xCC) ? int(lines) : 0;
}

HBITMAP CreateDIBSection(HDC h, const BITMAPINFO* bi, UINT usage, void** bits, HANDLE section, DWORD offset) {
  // Cleared first so that every failing return leaves the program with a null pointer.
  if (bits) *bits = nullptr;
  if (section || offset) return HBITMAP{};  // file mappings are not offered
  auto dc = uint32_t(h) ? dcOf(h) : nullptr;
  DibLayout L;
  // Without a context the palette handle is 0, which paletteEntries resolves to the stock palette.
  if (usage > DIB_PAL_COLORS || !readLayout(bi, usage, dc ? dc->st.palette : 0, L)) return HBITMAP{};
  auto d = std::make_shared<DibBitmap>();
  d->hdr = bi->bmiHeader;
  d->cx = L.w, d->cy = L.h;
  d->colors = L.colors;
  std::memcpy(d->masks, L.masks, sizeof d->masks);
  d->bytes = L.stride * size_t(L.h);
  d->bits = static_cast<uint8_t*>(std::calloc(1, d->bytes));
  if (!d->bits) return HBITMAP{};
  // Only plain BI_RGB qualifies: bit-field masks may put the channels in places other than the
  // surface's format.
  d->shared = L.bpp == 32 && bi->bmiHeader.biCompression == BI_RGB;
  if (d->shared) {
    // The layer's 0x00RRGGBB words are the DIB's blue, green, red bytes: one buffer serves both,
    // read bottom row first for a bottom-up picture.
    int stride = int(L.stride);
    // Cairo wants the address of the top row, which a bottom-up buffer keeps last; the negative
    // stride then walks back towards its start.
    uint8_t* first = L.bottomUp ? d->bits + size_t(L.h - 1) * L.stride : d->bits;
    d->surf = cairo_image_surface_create_for_data(first, CAIRO_FORMAT_RGB24, L.w, L.h, L.bottomUp ? -stride : stride);
  } else {
    d->surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, L.w, L.h);
  }
  if (cairo_surface_status(d->surf) != CAIRO_STATUS_SUCCESS) return HBITMAP{};
  // Zeroed bits mean colour 0 of the table, which need not be black; decoding them makes the new
  // surface agree from the start.
  if (!d->shared) bitsToPixels(*d);
  if (bits) *bits = d->bits;
  std::lock_guard lk(state().mu);
  return HBITMAP(addObject(d, Kind::bitmap));
}

// Writes drawn pixels back into the program's bits for sections with separate buffers. The list is
// collected under the lock and converted after it; the shared pointers keep each section alive
// even if its handle is deleted meanwhile.
BOOL GdiFlush() {
  std::vector<std::shared_ptr<DibBitmap>> dibs;
  {
    std::lock_guard lk(state().mu);
    for (auto& o : state().slots)
      if (o && o->kind == Kind::bitmap)
        if (auto d = std::dynamic_pointer_cast<DibBitmap>(o); d && !d->shared) dibs.push_back(d);
  }
  for (auto& d : dibs) pixelsToBits(*d);
  return TRUE;
}

int GetDIBits(HDC h, HBITMAP hb, UINT start, UINT lines, void* bits, BITMAPINFO* bi, UINT usage) {
  if (!dcOf(h) || !bi || usage != DIB_RGB_COLORS) return 0;
  std::shared_ptr<Bitmap> bm;
  {
    std::lock_guard lk(state().mu);
    bm = find<Bitmap>(uint32_t(hb), Kind::bitmap);
  }
  if (!bm) return 0;
  BITMAPINFOHEADER& hd = bi->bmiHeader;
  // A null buffer is a query: the header is filled in for the whole bitmap, keeping a requested
  // depth of 24 or 32 and choosing 32 otherwise.
  if (!bits) {
    bool keep = hd.biBitCount == 24 || hd.biBitCount == 32;
    hd = {sizeof(BITMAPINFOHEADER), bm->cx, bm->cy, 1, WORD(keep ? hd.biBitCount : 32), BI_RGB, 0, 0, 0, 0, 0};
    hd.biSizeImage = DWORD(((size_t(bm->cx) * hd.biBitCount + 31) / 32) * 4 * size_t(bm->cy));
    return bm->cy;
  }
  // The header must match the bitmap's size exactly, as nothing is scaled or clipped; only the
  // sign of the height is free, and it selects the row order.
  if (hd.biSize < sizeof(BITMAPINFOHEADER) || (hd.biBitCount != 24 && hd.biBitCount != 32) ||
      hd.biCompression != BI_RGB || hd.biWidth != bm->cx || (hd.biHeight != bm->cy && hd.biHeight != -bm->cy) ||
      start >= UINT(bm->cy))
    return 0;
  lines = std::min<UINT>(lines, UINT(bm->cy) - start);
  size_t rowBytes = ((size_t(bm->cx) * hd.biBitCount + 31) / 32) * 4;
  cairo_surface_flush(bm->surf);
  auto* data = cairo_image_surface_get_data(bm->surf);
  int stride = cairo_image_surface_get_stride(bm->surf);
  for (UINT s = 0; s < lines; ++s) {
    // Scans count from the bottom for a positive height: with 100 rows, scan 0 reads surface row
    // 99. The output row depends on s alone, so the buffer starts with scan `start`.
    int y = hd.biHeight > 0 ? bm->cy - 1 - int(start + s) : int(start + s);
    const uint32_t* in = reinterpret_cast<const uint32_t*>(data + ptrdiff_t(y) * stride);
    uint8_t* row = static_cast<uint8_t*>(bits) + size_t(s) * rowBytes;
    for (int x = 0; x < bm->cx; ++x) {
      uint32_t v = in[x] & 0xFFFFFF;
      if (hd.biBitCount == 32) {
        std::memcpy(row + 4 * x, &v, 4);
      } else {
        row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16);
      }
    }
  }
  return int(lines);
}

// ---- Palettes ----------------------------------------------------------------------------------------
HPALETTE CreatePalette(const LOGPALETTE* lp) {
  if (!lp || lp->palVersion != 0x300 || lp->palNumEntries == 0) return HPALETTE{};
  auto p = std::make_shared<Palette>();
  p->e.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
  std::lock_guard lk(state().mu);
  return HPALETTE(addObject(p, Kind::palette));
}

HPALETTE SelectPalette(HDC h, HPALETTE pal, BOOL) {
  auto dc = dcOf(h);
  if (!dc || !paletteOf(uint32_t(pal))) return HPALETTE{};
  uint32_t old = dc->st.palette ? dc->st.palette : stockPalette();
  // The stock palette is stored as 0, the value a context without a chosen palette has; the line
  // above turns 0 back into a real handle for the caller.
  dc->st.palette = uint32_t(pal) == stockPalette() ? 0 : uint32_t(pal);
  return HPALETTE(old);
}

UINT RealizePalette(HDC h) { return dcOf(h) ? 0 : 0xFFFFFFFF; }  // a true-colour display maps nothing

// With no output buffer it returns the palette's size. Otherwise the count is cut at the end: 20
// entries, start 18 and n = 5 copy 2.
UINT GetPaletteEntries(HPALETTE h, UINT start, UINT n, PALETTEENTRY* out) {
  auto p = paletteOf(uint32_t(h));
  if (!p) return 0;
  if (!out) return UINT(p->e.size());
  if (start >= p->e.size()) return 0;
  n = std::min<UINT>(n, UINT(p->e.size()) - start);
  std::copy_n(p->e.begin() + start, n, out);
  return n;
}

UINT SetPaletteEntries(HPALETTE h, UINT start, UINT n, const PALETTEENTRY* in) {
  auto p = paletteOf(uint32_t(h));
  if (!p || p->permanent || !in || start >= p->e.size()) return 0;
  n = std::min<UINT>(n, UINT(p->e.size()) - start);
  std::copy_n(in, n, p->e.begin() + start);
  return n;
}

// Growing adds black entries and shrinking drops those at the end. Size 0 is refused, so a palette
// always keeps an entry 0.
BOOL ResizePalette(HPALETTE h, UINT n) {
  auto p = paletteOf(uint32_t(h));
  if (!p || p->permanent || n == 0 || n > 1024) return FALSE;
  p->e.resize(n, PALETTEENTRY{0, 0, 0, 0});
  return TRUE;
}

// Converts the palette to 0x00RRGGBB so that nearestIndex can compare like with like; an unknown
// handle gives 0xFFFFFFFF, which no entry can have as its index.
UINT GetNearestPaletteIndex(HPALETTE h, COLORREF c) {
  auto p = paletteOf(uint32_t(h));
  if (!p) return 0xFFFFFFFF;
  std::vector<uint32_t> colors;
  for (auto& e : p->e) colors.push_back((uint32_t(e.peRed) << 16) | (uint32_t(e.peGreen) << 8) | e.peBlue);
  return UINT(nearestIndex(colors, pix(c)));
}
