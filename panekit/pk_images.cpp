// Pictures from files and bytes as bitmaps and icons, and the glue the dialogs need to host
// objects. Decoding is gdk-pixbuf's, linked in, so the decoder is always there: the start and stop
// calls only gate the services (after a stop no handle is given until the next start), and the
// retry box for a missing decoder never has to be shown.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <dlfcn.h>

#include "kalo/comkit.h"
#include "kalo/panekit.h"
#include "kalo/utf8.h"

namespace {

enum : int { kBitmap = 1, kIcon = 3 };
constexpr int kMaxSide = 16384;

// The first service call sets both flags. A stop clears only g_started, so EnsureGdiPlus sees
// g_loaded still set and does not start again; GdiPlusRun with a nonzero flag does.
bool g_loaded = false, g_started = false;

// The loader owns its picture, so a reference is added for the caller, who releases it after the
// loader has gone. Null when nothing was decoded.
GdkPixbuf* decoded(GdkPixbufLoader* l) {
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(l);
  if (pb) g_object_ref(pb);
  return pb;
}

void refuseHuge(GdkPixbufLoader* l, int w, int h, gpointer tooBig) {
  // The area limit applies beside the side limit: 16384 by 1024 just passes, 16384 by 1025 does
  // not. The product is taken in 64 bits so it can't overflow.
  if (w <= kMaxSide && h <= kMaxSide && int64_t(w) * h <= int64_t(4096) * 4096) return;
  *static_cast<bool*>(tooBig) = true;
  gdk_pixbuf_loader_set_size(l, 1, 1);
}

// What the caller asked for, of the picture at its own size or redrawn at w by h.
uintptr_t convert(GdkPixbuf* image, int w, int h, int kind, COLORREF background) {
  if ((kind != kBitmap && kind != kIcon) || !image) return 0;
  GdkPixbuf* pb = image;
  // Both sides must be positive for a redraw. If either is 0 or less, the picture keeps its own
  // size.
  if (w > 0 && h > 0) {
    if (w > kMaxSide || h > kMaxSide) return 0;
    pb = gdk_pixbuf_scale_simple(image, w, h, GDK_INTERP_HYPER);
    if (!pb) return 0;
  }
  uintptr_t r = PixelsToImage(gdk_pixbuf_read_pixels(pb), gdk_pixbuf_get_width(pb), gdk_pixbuf_get_height(pb),
                              gdk_pixbuf_get_rowstride(pb), gdk_pixbuf_get_n_channels(pb), gdk_pixbuf_get_has_alpha(pb),
                              kind, background);
  // Only the scaled copy is released here; the image passed in still belongs to the caller.
  if (pb != image) g_object_unref(pb);
  return r;
}

// A bitmap's or icon's pixels as a pixbuf with alpha (the icon's mask made transparent).
GdkPixbuf* pixbufOf(HBITMAP colour, HBITMAP mask) {
  // The bitmaps remain the caller's, and the pixbuf returned is a new reference to be released.
  // Null means the size could not be read, was out of range, or no memory was left.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  HDC dc = CreateCompatibleDC(HDC{});
  int ok = GetDIBits(dc, colour, 0, 0, nullptr, &info, DIB_RGB_COLORS);
  int cx = info.bmiHeader.biWidth, cy = std::abs(info.bmiHeader.biHeight);
  if (!ok || cx <= 0 || cy <= 0 || cx > kMaxSide || cy > kMaxSide) {
    DeleteDC(dc);
    return nullptr;
  }
  // The negative height asks for rows from the top down, in the pixbuf's order. At 32 bits a row
  // has no padding, so pixel x, y is word y * cx + x.
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), cx, -cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<uint32_t> px(size_t(cx) * size_t(cy)), maskPx;
  GetDIBits(dc, colour, 0, UINT(cy), px.data(), &info, DIB_RGB_COLORS);
  if (uint32_t(mask)) {
    maskPx.resize(px.size());
    GetDIBits(dc, mask, 0, UINT(cy), maskPx.data(), &info, DIB_RGB_COLORS);
  }
  DeleteDC(dc);
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, cx, cy);
  if (!pb) return nullptr;
  guchar* out = gdk_pixbuf_get_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      size_t i = size_t(y) * size_t(cx) + size_t(x);
      uint32_t p = px[i];
      guchar* o = out + size_t(y) * size_t(stride) + size_t(x) * 4;
      // The word holds red above green above blue, while the pixbuf wants the bytes in that order:
      // 0x00FF8040 becomes 255, 128, 64. The word's top byte is not used; alpha comes from the
      // mask alone.
      o[0] = guchar(p >> 16), o[1] = guchar(p >> 8), o[2] = guchar(p);
      o[3] = !maskPx.empty() && (maskPx[i] & 0xFFFFFF) ? 0 : 255;  // a set mask bit is see-through
    }
  return pb;
}

// ---- The object host: a window that makes the object its text names and keeps it ----------------
// The object model stands on this runtime, so it is reached at run time, as a host library is.
struct ObjectModel {
  HRESULT (*progId)(LPCOLESTR, CLSID*) = nullptr;
  HRESULT (*create)(REFCLSID, IUnknown*, DWORD, REFIID, void**) = nullptr;
  const IID* unknown = nullptr;
  const IID* dispatch = nullptr;
};

const ObjectModel& objectModel() {
  // Looked up once, on first use. A failed load is remembered too and leaves the pointers null, so
  // callers test each one before using it. The library stays open because the pointers lead into
  // it.
  static ObjectModel m = [] {
    ObjectModel o;
    void* lib = dlopen("libcomkit.so", RTLD_NOW | RTLD_GLOBAL);
    if (!lib) return o;
    o.progId = reinterpret_cast<HRESULT (*)(LPCOLESTR, CLSID*)>(dlsym(lib, "CLSIDFromProgID"));
    o.create =
        reinterpret_cast<HRESULT (*)(REFCLSID, IUnknown*, DWORD, REFIID, void**)>(dlsym(lib, "CoCreateInstance"));
    o.unknown = static_cast<const IID*>(dlsym(lib, "IID_IUnknown"));
    o.dispatch = static_cast<const IID*>(dlsym(lib, "IID_IDispatch"));
    return o;
  }();
  return m;
}

constexpr const char* kHostedProp = "KALO Property - Hosted Object";
constexpr DWORD kInProcServer = 1;

UINT getControlMessage() {
  static const UINT m = RegisterWindowMessageW(u"WM_ATLGETCONTROL");
  return m;
}

LRESULT hostProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CREATE) {
    // The window's text names the object (a program id); a host without one stays empty.
    WCHAR name[256] = {};
    GetWindowTextW(w, name, 256);
    const ObjectModel& om = objectModel();
    CLSID clsid{};
    IUnknown* object = nullptr;
    // The tests run in order, so nothing is called through a null pointer. The reference that the
    // creation returns passes to the window's property and is released on WM_DESTROY.
    if (name[0] && om.progId && om.create && om.unknown && om.progId(name, &clsid) >= 0 &&
        om.create(clsid, nullptr, kInProcServer, *om.unknown, reinterpret_cast<void**>(&object)) >= 0 && object)
      SetPropA(w, kHostedProp, object);
    return 0;
  }
  if (m == getControlMessage()) {
    auto* object = static_cast<IUnknown*>(GetPropA(w, kHostedProp));
    // The reference added here belongs to the sender of the message, who must release it.
    if (object) object->AddRef();
    return reinterpret_cast<LRESULT>(object);
  }
  if (m == WM_DESTROY) {
    // Taking the property off before the release means that a later request finds no object
    // instead of a dead one.
    if (auto* object = static_cast<IUnknown*>(RemovePropA(w, kHostedProp))) object->Release();
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

extern "C" {

char AtlClassNameA[256];
WCHAR AtlClassNameW[256];

int InitActiveXClasses() {
  static std::once_flag once;
  // The class is registered and the two names are filled in once, however many threads call. The
  // names are empty until then.
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = hostProc;
    wc.lpszClassName = u"AtlAxWin71";
    RegisterClassExW(&wc);
    std::strcpy(AtlClassNameA, "AtlAxWin71");
    for (int i = 0; AtlClassNameA[i]; ++i) AtlClassNameW[i] = WCHAR(AtlClassNameA[i]);
  });
  return 0;
}

// Returns 0 for success and 1 for failure. On success the caller holds a reference to the dispatch
// interface and must release it.
int AtlGetDispatch(HWND host, void** dispatch) {
  if (!dispatch) return 1;
  *dispatch = nullptr;
  auto* object = reinterpret_cast<IUnknown*>(SendMessageW(host, getControlMessage(), 0, 0));
  if (!object) return 1;
  const ObjectModel& om = objectModel();
  HRESULT hr = om.dispatch ? object->QueryInterface(*om.dispatch, dispatch) : E_NOINTERFACE;
  // This gives back the reference that the host window added for the message; the interface found
  // above has its own.
  object->Release();
  return hr >= 0 && *dispatch ? 0 : 1;
}

uintptr_t PixelsToImage(const uint8_t* pixels, int cx, int cy, int stride, int channels, int hasAlpha, int kind,
                        COLORREF background) {
  if (!pixels || cx <= 0 || cy <= 0 || cx > kMaxSide || cy > kMaxSide || channels < 3 || stride < cx * channels)
    return 0;
  std::vector<uint32_t> px(size_t(cx) * size_t(cy));
  // Mask rows hold one bit for each pixel and are padded to 16 bits, as CreateBitmap expects: a
  // width of 17 takes 4 bytes.
  size_t rowBytes = size_t((cx + 15) / 16) * 2;
  std::vector<BYTE> mask(rowBytes * size_t(cy), 0);
  uint32_t br = background & 0xFF, bg = background >> 8 & 0xFF, bb = background >> 16 & 0xFF;
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      const uint8_t* p = pixels + size_t(y) * size_t(stride) + size_t(x) * size_t(channels);
      uint32_t a = hasAlpha && channels >= 4 ? p[3] : 255, r = p[0], g = p[1], b = p[2];
      if (kind == kBitmap) {
        // Bitmaps come out opaque, so each channel is blended with the background by its alpha.
        // Red 200 at alpha 128 over white gives (200 * 128 + 255 * 127) / 255 = 227.
        r = (r * a + br * (255 - a)) / 255;
        g = (g * a + bg * (255 - a)) / 255;
        b = (b * a + bb * (255 - a)) / 255;
      } else if (a < 0x80) {
        // Icons are not blended: alpha below 128 is see-through and anything above is opaque. The
        // mask's leftmost pixel is the high bit, so x = 10 sets 0x20 in the row's second byte. The
        // colour is made black so that it adds nothing to what shows through.
        mask[size_t(y) * rowBytes + size_t(x / 8)] |= BYTE(0x80 >> (x % 8));
        r = g = b = 0;
      }
      px[size_t(y) * size_t(cx) + size_t(x)] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  if (kind == kBitmap) return uint32_t(CreateBitmap(cx, cy, 1, 32, px.data()));
  if (kind != kIcon) return 0;
  ICONINFO ii{TRUE, 0, 0, CreateBitmap(cx, cy, 1, 1, mask.data()), CreateBitmap(cx, cy, 1, 32, px.data())};
  HICON icon = CreateIconIndirect(&ii);
  // CreateIconIndirect makes its own copies, so both bitmaps are deleted whether or not an icon
  // came back.
  DeleteObject(ii.hbmMask);
  DeleteObject(ii.hbmColor);
  return reinterpret_cast<uintptr_t>(icon);
}

int GdiPlusRun(int flag) {
  if (flag) {
    g_loaded = g_started = true;
  } else if (g_started) {
    g_started = false;  // still counted as loaded: no new start until the next run
  }
  return 0;
}

int EnsureGdiPlus() {
  if (g_loaded) return 0;
  g_loaded = g_started = true;
  return 0;
}

uintptr_t ConvertGdiPlusImage(void* image, int width, int height, int kind) {
  if (EnsureGdiPlus() != 0 || !g_started) return 0;
  return convert(static_cast<GdkPixbuf*>(image), width, height, kind, RGB(255, 255, 255));
}

uintptr_t GdiPlusLoadImageData(const void* bytes, uint32_t count, int width, int height, int kind) {
  if (EnsureGdiPlus() != 0 || !g_started || !bytes || count == 0) return 0;
  GdkPixbufLoader* l = gdk_pixbuf_loader_new();
  // A picture claiming a size beyond the limit is decoded at one pixel and refused, so outside
  // bytes never make a huge allocation.
  bool tooBig = false;
  g_signal_connect(l, "size-prepared", G_CALLBACK(refuseHuge), &tooBig);
  GError* err = nullptr;
  GdkPixbuf* pb = nullptr;
  // The loader is closed before its picture is taken, because closing finishes the decoding and
  // reports data that is cut short.
  if (gdk_pixbuf_loader_write(l, static_cast<const guchar*>(bytes), count, &err) && gdk_pixbuf_loader_close(l, &err)) {
    if (!tooBig) pb = decoded(l);
  } else {
    // A loader has to be closed before its last reference goes. The first error is already held,
    // so none is asked for here.
    gdk_pixbuf_loader_close(l, nullptr);
  }
  if (err) g_error_free(err);
  g_object_unref(l);
  uintptr_t r = pb ? ConvertGdiPlusImage(pb, width, height, kind) : 0;
  if (pb) g_object_unref(pb);
  return r;
}

uintptr_t GdiPlusLoadImageFile(const WCHAR* file, int width, int height, int kind) {
  if (EnsureGdiPlus() != 0 || !g_started || !file) return 0;
  std::string name;
  for (const WCHAR* c = file; *c; ++c) {
    char32_t cp = *c;
    // A surrogate pair is joined into one code point: D83D DE00 gives 1F600. A half without its
    // partner becomes U+FFFD. Looking at c[1] stays inside the string, as the terminator is there
    // at the latest.
    if (cp >= 0xD800 && cp < 0xDC00 && c[1] >= 0xDC00 && c[1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*++c - 0xDC00);
    else if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
    kalo::AppendUtf8(name, cp);
  }
  int w = 0, h = 0;
  // The size is read from the file's header first, so an oversized picture is refused before its
  // pixels are decoded.
  if (!gdk_pixbuf_get_file_info(name.c_str(), &w, &h) || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide ||
      int64_t(w) * h > int64_t(4096) * 4096)
    return 0;
  GError* err = nullptr;
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(name.c_str(), &err);
  if (err) g_error_free(err);
  uintptr_t r = pb ? ConvertGdiPlusImage(pb, width, height, kind) : 0;
  if (pb) g_object_unref(pb);
  return r;
}

uint32_t GdiPlusIconToBitmap(HICON icon) {
  if (EnsureGdiPlus() != 0 || !g_started || !icon) return 0;
  ICONINFO ii{};
  if (!GetIconInfo(icon, &ii)) return 0;
  GdkPixbuf* pb = pixbufOf(ii.hbmColor, ii.hbmMask);
  // GetIconInfo hands out new bitmaps that the caller must delete; the icon itself is left alone.
  DeleteObject(ii.hbmColor);
  DeleteObject(ii.hbmMask);
  if (!pb) return 0;
  auto r = uint32_t(convert(pb, 0, 0, kBitmap, RGB(0, 0, 0)));  // see-through parts become opaque black
  g_object_unref(pb);
  return r;
}

HICON GdiPlusBitmapToIcon(HBITMAP bitmap) {
  if (EnsureGdiPlus() != 0 || !g_started || !uint32_t(bitmap)) return nullptr;
  GdkPixbuf* pb = pixbufOf(bitmap, HBITMAP{});
  if (!pb) return nullptr;
  // With no mask every pixel is opaque, so the icon has no see-through parts and the background
  // given is not used.
  auto r = reinterpret_cast<HICON>(convert(pb, 0, 0, kIcon, 0));
  g_object_unref(pb);
  return r;
}

void* MakeDlgInitA(const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n > 0x7FF0) return nullptr;  // the block's first word holds 2n + 10
  // The block is 12 bytes of header and two for each character, with no terminator. For "AB" it is
  // 16 bytes: the first word says 14, the bytes after itself, the count 2 is at offset 8 and the
  // text starts at 12. The caller releases it with free.
  auto* b = static_cast<uint8_t*>(calloc(1, 2 * n + 12));
  if (!b) return nullptr;
  uint16_t length = uint16_t(2 * n + 10), mark = 0x376;
  uint32_t count = uint32_t(n);
  std::memcpy(b, &length, 2);
  std::memcpy(b + 2, &mark, 2);
  std::memcpy(b + 8, &count, 4);
  for (size_t i = 0; i < n; ++i) {
    // The cast keeps bytes above 127 from becoming negative indexes.
    uint16_t c = AnsiToUnicodeTable[uint8_t(text[i])];
    std::memcpy(b + 12 + 2 * i, &c, 2);
  }
  return b;
}

}  // extern "C"
