// Cursors read from .cur and .ani files. A CUR file is an icon directory whose entries carry hot
// spots; gdk-pixbuf decodes its best image and we take that entry's hot spot. An ANI file is a
// RIFF list of such files with a step order and delays, read here. Every count, size and offset
// comes from outside and is checked before it is used: a damaged file is no cursor.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "wl_gdi.h"

namespace kalo::wl {
namespace {

constexpr size_t kMaxFileBytes = size_t(4) << 20;
constexpr int kMaxSide = 256;                   // the largest a cursor directory can describe
constexpr uint32_t kMaxFrames = 256;            // frames and steps of an animation
constexpr size_t kMaxPixels = size_t(1) << 22;  // over all frames of one cursor
constexpr uint32_t kDirEntryBytes = 16, kDirHeaderBytes = 6, kAniHeaderBytes = 36;
constexpr uint16_t kIconType = 1, kCursorType = 2;
constexpr uint32_t kAniFramesAreIcons = 0x1;  // anih flag: frames are icon/cursor files
constexpr unsigned kJiffiesPerSecond = 60;    // delays count sixtieths of a second

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Span {
  const uint8_t* p = nullptr;
  size_t n = 0;
};

// One decoded cursor image: straight-alpha 0xAARRGGBB pixels and its hot spot.
struct Image {
  std::vector<uint32_t> argb;
  int cx = 0, cy = 0;
  POINT hot{0, 0};
};

void refuseLarge(GdkPixbufLoader* l, int w, int h, gpointer tooBig) {
  if (w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide) return;
  *static_cast<bool*>(tooBig) = true;
  gdk_pixbuf_loader_set_size(l, 1, 1);
}

GdkPixbuf* decodeIco(Span s) {
  GdkPixbufLoader* l = gdk_pixbuf_loader_new_with_type("ico", nullptr);
  if (!l) return nullptr;
  bool tooBig = false;
  g_signal_connect(l, "size-prepared", G_CALLBACK(refuseLarge), &tooBig);
  GdkPixbuf* pb = nullptr;
  if (gdk_pixbuf_loader_write(l, s.p, s.n, nullptr) && gdk_pixbuf_loader_close(l, nullptr)) {
    pb = tooBig ? nullptr : gdk_pixbuf_loader_get_pixbuf(l);
    if (pb) g_object_ref(pb);
  } else {
    gdk_pixbuf_loader_close(l, nullptr);
  }
  g_object_unref(l);
  return pb;
}

int hotOption(GdkPixbuf* pb, const char* key) {
  const gchar* v = gdk_pixbuf_get_option(pb, key);
  if (!v) return -1;
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  return end != v && *end == '\0' && n >= 0 && n < kMaxSide ? int(n) : -1;
}

// A CUR (or ICO) file in memory: its directory must lie inside the bytes and every entry's image
// too; the hot spot is the decoder's, else that of the entry of the decoded size.
bool decodeCur(Span s, Image& out) {
  if (s.n < kDirHeaderBytes + kDirEntryBytes) return false;
  uint16_t type = le16(s.p + 2), count = le16(s.p + 4);
  if (le16(s.p) != 0 || (type != kIconType && type != kCursorType) || count == 0 ||
      size_t(count) > (s.n - kDirHeaderBytes) / kDirEntryBytes)
    return false;
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* e = s.p + kDirHeaderBytes + size_t(i) * kDirEntryBytes;
    uint32_t size = le32(e + 8), at = le32(e + 12);
    if (size == 0 || at > s.n || size > s.n - at) return false;
  }
  GdkPixbuf* pb = decodeIco(s);
  if (!pb) return false;
  int cx = gdk_pixbuf_get_width(pb), cy = gdk_pixbuf_get_height(pb), ch = gdk_pixbuf_get_n_channels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  bool alpha = gdk_pixbuf_get_has_alpha(pb);
  if (cx <= 0 || cy <= 0 || cx > kMaxSide || cy > kMaxSide || ch < 3 || stride < cx * ch ||
      gdk_pixbuf_get_bits_per_sample(pb) != 8) {
    g_object_unref(pb);
    return false;
  }
  out.cx = cx, out.cy = cy;
  out.hot = {0, 0};
  if (type == kCursorType) {
    int hx = hotOption(pb, "x_hot"), hy = hotOption(pb, "y_hot");
    if (hx < 0 || hy < 0) {
      for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* e = s.p + kDirHeaderBytes + size_t(i) * kDirEntryBytes;
        if ((e[0] ? e[0] : kMaxSide) == cx && (e[1] ? e[1] : kMaxSide) == cy) {
          hx = le16(e + 4), hy = le16(e + 6);
          break;
        }
      }
    }
    out.hot = {std::clamp(hx, 0, cx - 1), std::clamp(hy, 0, cy - 1)};
  }
  const guint8* px = gdk_pixbuf_read_pixels(pb);
  out.argb.resize(size_t(cx) * size_t(cy));
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      const guint8* p = px + size_t(y) * size_t(stride) + size_t(x) * size_t(ch);
      uint32_t a = alpha && ch >= 4 ? p[3] : 0xFF;
      out.argb[size_t(y) * size_t(cx) + size_t(x)] = a << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
  g_object_unref(pb);
  return true;
}

// The steps of an ANI file: which frame each shows and for how long.
struct Animation {
  std::vector<Image> frames;
  std::vector<uint32_t> order, jiffies;
};

bool chunkAt(Span s, size_t at, size_t end, const uint8_t** id, Span* body, size_t* next) {
  if (at > end || end - at < 8) return false;
  uint32_t size = le32(s.p + at + 4);
  if (size > end - at - 8) return false;
  *id = s.p + at;
  *body = {s.p + at + 8, size};
  *next = at + 8 + size + (size & 1);
  return true;
}

bool isAni(Span s) { return s.n >= 12 && !memcmp(s.p, "RIFF", 4) && !memcmp(s.p + 8, "ACON", 4); }

bool decodeAni(Span s, Animation& out) {
  size_t end = std::min(s.n, size_t(le32(s.p + 4)) + 8);
  Span header, rate, seq;
  std::vector<Span> icons;
  const uint8_t* id;
  Span body;
  for (size_t at = 12, next = 0; at + 8 <= end; at = next) {
    if (!chunkAt(s, at, end, &id, &body, &next)) return false;
    if (!memcmp(id, "anih", 4)) header = body;
    else if (!memcmp(id, "rate", 4)) rate = body;
    else if (!memcmp(id, "seq ", 4)) seq = body;
    else if (!memcmp(id, "LIST", 4) && body.n >= 4 && !memcmp(body.p, "fram", 4)) {
      size_t listEnd = size_t(body.p - s.p) + body.n;
      Span icon;
      for (size_t in = size_t(body.p - s.p) + 4, after = 0; in + 8 <= listEnd; in = after) {
        if (!chunkAt(s, in, listEnd, &id, &icon, &after)) return false;
        if (!memcmp(id, "icon", 4)) {
          if (icons.size() >= kMaxFrames) return false;
          icons.push_back(icon);
        }
      }
    }
  }
  if (header.n < kAniHeaderBytes) return false;
  uint32_t frames = le32(header.p + 4), steps = le32(header.p + 8), every = le32(header.p + 28);
  if (!(le32(header.p + 32) & kAniFramesAreIcons) || frames == 0 || frames > kMaxFrames || icons.size() < frames)
    return false;
  if (steps == 0) steps = frames;
  if (steps > kMaxFrames) return false;
  if (seq.p && seq.n / 4 < steps) return false;
  if (rate.p && rate.n / 4 < steps) return false;
  size_t pixels = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    Image im;
    if (!decodeCur(icons[i], im)) return false;
    pixels += im.argb.size();
    if (pixels > kMaxPixels) return false;
    out.frames.push_back(std::move(im));
  }
  for (uint32_t i = 0; i < steps; ++i) {
    uint32_t f = seq.p ? le32(seq.p + 4 * size_t(i)) : i % frames;
    if (f >= frames) return false;
    out.order.push_back(f);
    out.jiffies.push_back(
        std::max<uint32_t>(1, std::min<uint32_t>(rate.p ? le32(rate.p + 4 * size_t(i)) : every, 3600)));
  }
  return true;
}

std::shared_ptr<Bitmap> surfaceBitmap(int cx, int cy, bool mono) {
  auto b = std::make_shared<Bitmap>();
  b->cx = cx, b->cy = cy, b->mono = mono;
  b->surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cx, cy);
  return b;
}

// The image as a cursor: the mask white where the pixel is mostly see-through, the colour black
// there; the pixels themselves kept premultiplied for the display.
std::shared_ptr<Icon> cursorOf(const Image& im) {
  auto c = std::make_shared<Icon>();
  c->isIcon = false;
  c->cx = im.cx, c->cy = im.cy, c->hot = im.hot;
  c->mask = surfaceBitmap(im.cx, im.cy, true);
  c->color = surfaceBitmap(im.cx, im.cy, false);
  if (cairo_surface_status(c->mask->surf) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_status(c->color->surf) != CAIRO_STATUS_SUCCESS)
    return nullptr;
  cairo_surface_flush(c->mask->surf);
  cairo_surface_flush(c->color->surf);
  auto* m = cairo_image_surface_get_data(c->mask->surf);
  auto* k = cairo_image_surface_get_data(c->color->surf);
  int ms = cairo_image_surface_get_stride(c->mask->surf), ks = cairo_image_surface_get_stride(c->color->surf);
  c->argb.resize(im.argb.size());
  for (int y = 0; y < im.cy; ++y)
    for (int x = 0; x < im.cx; ++x) {
      uint32_t v = im.argb[size_t(y) * size_t(im.cx) + size_t(x)], a = v >> 24;
      bool clear = a < 0x80;
      reinterpret_cast<uint32_t*>(m + ptrdiff_t(y) * ms)[x] = clear ? 0xFFFFFF : 0;
      reinterpret_cast<uint32_t*>(k + ptrdiff_t(y) * ks)[x] = clear ? 0 : v & 0xFFFFFF;
      auto pre = [a](uint32_t ch) { return (ch * a + 127) / 255; };
      c->argb[size_t(y) * size_t(im.cx) + size_t(x)] =
          a << 24 | pre(v >> 16 & 0xFF) << 16 | pre(v >> 8 & 0xFF) << 8 | pre(v & 0xFF);
    }
  cairo_surface_mark_dirty(c->mask->surf);
  cairo_surface_mark_dirty(c->color->surf);
  return c;
}

}  // namespace

HCURSOR cursorFromBytes(const void* bytes, size_t n) {
  if (!bytes || n == 0 || n > kMaxFileBytes) return nullptr;
  Span s{static_cast<const uint8_t*>(bytes), n};
  std::shared_ptr<Icon> cursor;
  if (isAni(s)) {
    Animation a;
    if (!decodeAni(s, a)) return nullptr;
    std::vector<std::shared_ptr<Icon>> frames;
    for (const Image& im : a.frames) {
      frames.push_back(cursorOf(im));
      if (!frames.back()) return nullptr;
    }
    // The cursor itself is its first step's picture; the frames follow the steps.
    const Icon& first = *frames[a.order[0]];
    cursor = std::make_shared<Icon>();
    cursor->isIcon = false;
    cursor->mask = first.mask, cursor->color = first.color, cursor->argb = first.argb;
    cursor->cx = first.cx, cursor->cy = first.cy, cursor->hot = first.hot;
    for (size_t i = 0; i < a.order.size(); ++i)
      cursor->frames.push_back({frames[a.order[i]], a.jiffies[i] * 1000 / kJiffiesPerSecond});
  } else {
    Image im;
    if (!decodeCur(s, im) || !(cursor = cursorOf(im))) return nullptr;
  }
  std::lock_guard lk(state().mu);
  return reinterpret_cast<HCURSOR>(uintptr_t(addObject(cursor, Kind::icon)));
}

}  // namespace kalo::wl

using namespace kalo::wl;

HANDLE LoadImageW(HINSTANCE inst, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  // Only cursor files at their own size are read here.
  if (inst || !name || type != IMAGE_CURSOR || !(flags & LR_LOADFROMFILE) || cx != 0 || cy != 0) return nullptr;
  std::string path = utf8(name, std::char_traits<WCHAR>::length(name));
  if (path.empty()) return nullptr;
  // Only a regular file is read: a pipe or device named like a cursor must not hang the caller.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  std::vector<uint8_t> bytes;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && size_t(st.st_size) <= kMaxFileBytes) {
    bytes.resize(size_t(st.st_size));
    size_t got = 0;
    for (ssize_t r; got < bytes.size() && (r = read(fd, bytes.data() + got, bytes.size() - got)) > 0;) got += size_t(r);
    bytes.resize(got);
  }
  close(fd);
  size_t n = bytes.size();
  if (n == 0) return nullptr;
  return cursorFromBytes(bytes.data(), n);
}
