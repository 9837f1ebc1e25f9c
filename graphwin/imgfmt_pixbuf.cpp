// GIF, JPEG and TIFF: decoded by gdk-pixbuf's loaders, which are fed the stream in pieces so an
// image announcing a size beyond the kit's limit is dropped before its pixels are allocated, and
// a GIF holding an image of no width or height before the loader meets it (it asks for a row
// stride of that size, which the library refuses with a critical warning).
// JPEG and TIFF are written by gdk-pixbuf too; GIF by our own LZW encoder, since gdk-pixbuf
// cannot write it.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "imgkit_internal.h"

namespace imgkit {

namespace {

struct Sized {
  bool tooBig = false;
};

void OnSizePrepared(GdkPixbufLoader*, int w, int h, gpointer data) {
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || int64_t(w) * h > (int64_t(1) << 28))
    static_cast<Sized*>(data)->tooBig = true;
}

// Follows a GIF stream's blocks as they arrive, as gdk-pixbuf's reader does (a byte that starts
// no block is passed over), and tells of an image of no width or height. A stream cut short or
// otherwise wrong is left to the loader to refuse.
class GifFrames {
 public:
  // False once the bytes fed so far hold an empty image.
  bool Feed(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n && !empty_;) {
      if (skip_ > 0) {  // a colour table or the bytes of a sub-block
        size_t k = std::min(skip_, n - i);
        skip_ -= k, i += k;
        continue;
      }
      uint8_t b = p[i++];
      switch (at_) {
        case At::header:  // signature and screen descriptor
          got_[have_++] = b;
          if (have_ == kHeader) {
            skip_ = Table(got_[10]);
            at_ = At::block;
          }
          break;
        case At::block:
          if (b == ',') at_ = At::descriptor, have_ = 0;
          else if (b == '!') at_ = At::label;
          else if (b == ';') at_ = At::end;
          break;
        case At::label: at_ = At::size; break;
        case At::descriptor:
          got_[have_++] = b;
          if (have_ == kDescriptor) {
            empty_ = Le16(got_ + 4) == 0 || Le16(got_ + 6) == 0;
            skip_ = Table(got_[8]);
            at_ = At::codeSize;
          }
          break;
        case At::codeSize: at_ = At::size; break;
        case At::size:  // a sub-block's length; none ends the blocks
          if (b == 0) at_ = At::block;
          else skip_ = b;
          break;
        case At::end: return true;
      }
    }
    return !empty_;
  }

 private:
  static constexpr size_t kHeader = 13, kDescriptor = 9;  // after the ','
  static size_t Table(uint8_t flags) { return flags & 0x80 ? size_t(3) << ((flags & 7) + 1) : 0; }
  static unsigned Le16(const uint8_t* q) { return unsigned(q[0]) | unsigned(q[1]) << 8; }
  enum class At { header, block, label, descriptor, codeSize, size, end } at_ = At::header;
  uint8_t got_[kHeader] = {};
  size_t have_ = 0, skip_ = 0;
  bool empty_ = false;
};

// Decodes the whole stream with the named loader; the pixbuf is kept in the read state. A GIF's
// blocks are followed on the way (frames).
int Decode(ReadCtx& c, const char* type, GifFrames* frames = nullptr) {
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &err);
  if (!loader) {
    g_clear_error(&err);
    return GBM_ERR_NOT_SUPP;
  }
  Sized sized;
  g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &sized);
  c.io.Seek(c.fd, 0, 0);
  std::vector<uint8_t> buf(65536);
  bool ok = true, empty = false;
  for (;;) {
    int64_t n = c.io.Read(c.fd, buf.data(), int64_t(buf.size()));
    if (n <= 0) break;
    if (frames && !frames->Feed(buf.data(), size_t(n))) {
      ok = false, empty = true;
      break;
    }
    if (!gdk_pixbuf_loader_write(loader, buf.data(), gsize(n), &err) || sized.tooBig) {
      ok = false;
      break;
    }
  }
  bool closed = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr);
  g_clear_error(&err);
  GdkPixbuf* pb = ok && closed && !sized.tooBig ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pb) g_object_ref(pb);
  g_object_unref(loader);
  if (sized.tooBig || empty) {
    if (pb) g_object_unref(pb);
    return GBM_ERR_BAD_SIZE;
  }
  if (!pb) return GBM_ERR_BAD_MAGIC;
  c.state = std::shared_ptr<void>(pb, [](void* p) { g_object_unref(p); });
  c.img->w = gdk_pixbuf_get_width(pb);
  c.img->h = gdk_pixbuf_get_height(pb);
  c.img->bpp = 24;
  return GBM_ERR_OK;
}

int PixbufData(ReadCtx& c) {
  auto* pb = static_cast<GdkPixbuf*>(c.state.get());
  if (!pb) return GBM_ERR_READ;
  Image& im = *c.img;
  int nch = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  bool alpha = gdk_pixbuf_get_has_alpha(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  for (int y = 0; y < im.h; ++y) {
    const guchar* s = px + size_t(y) * size_t(stride);
    uint8_t* d = im.TopRow(y);
    for (int x = 0; x < im.w; ++x, s += nch) {
      // Transparent pixels are shown over white, as a page would.
      int a = alpha ? s[3] : 255;
      d[3 * x] = uint8_t((s[2] * a + 255 * (255 - a)) / 255);
      d[3 * x + 1] = uint8_t((s[1] * a + 255 * (255 - a)) / 255);
      d[3 * x + 2] = uint8_t((s[0] * a + 255 * (255 - a)) / 255);
    }
  }
  return GBM_ERR_OK;
}

int Save(WriteCtx& c, const char* type, const char* key, const char* value) {
  const Image& im = c.img;
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, im.w, im.h);
  if (!pb) return GBM_ERR_MEM;
  guchar* px = gdk_pixbuf_get_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  for (int y = 0; y < im.h; ++y) {
    guchar* d = px + size_t(y) * size_t(stride);
    for (int x = 0; x < im.w; ++x) {
      Rgb p;
      if (im.bpp == 24) {
        const uint8_t* s = im.TopRow(y) + 3 * x;
        p = Rgb{s[2], s[1], s[0]};
      } else {
        p = im.pal[im.Index(x, im.h - 1 - y)];
      }
      d[3 * x] = p.r, d[3 * x + 1] = p.g, d[3 * x + 2] = p.b;
    }
  }
  gchar* out = nullptr;
  gsize len = 0;
  GError* err = nullptr;
  gboolean ok = gdk_pixbuf_save_to_buffer(pb, &out, &len, type, &err, key, value, nullptr);
  g_object_unref(pb);
  g_clear_error(&err);
  if (!ok) return GBM_ERR_WRITE;
  bool wrote = WriteAll(c.io, c.fd, out, int64_t(len));
  g_free(out);
  return wrote ? GBM_ERR_OK : GBM_ERR_WRITE;
}

// ---- GIF

int GifHeader(ReadCtx& c) {
  GifFrames frames;
  return Decode(c, "gif", &frames);
}

// LZW codes packed least significant bit first into sub-blocks of at most 255 bytes.
class GifCodes {
 public:
  explicit GifCodes(std::vector<uint8_t>* out) : out_(out) {}
  void Put(int code, int size) {
    acc_ |= uint32_t(code) << bits_;
    bits_ += size;
    while (bits_ >= 8) {
      Byte(uint8_t(acc_));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  void Finish() {
    if (bits_ > 0) Byte(uint8_t(acc_));
    if (!block_.empty()) Flush();
    out_->push_back(0);
  }

 private:
  void Byte(uint8_t b) {
    block_.push_back(b);
    if (block_.size() == 255) Flush();
  }
  void Flush() {
    out_->push_back(uint8_t(block_.size()));
    out_->insert(out_->end(), block_.begin(), block_.end());
    block_.clear();
  }
  std::vector<uint8_t>* out_;
  std::vector<uint8_t> block_;
  uint32_t acc_ = 0;
  int bits_ = 0;
};

int GifWrite(WriteCtx& c) {
  const Image& im = c.img;
  if (im.bpp != 1 && im.bpp != 4 && im.bpp != 8) return GBM_ERR_NOT_SUPP;
  if (im.w > 65535 || im.h > 65535) return GBM_ERR_BAD_SIZE;
  std::vector<uint8_t> out = {'G', 'I', 'F', '8', '7', 'a', 0, 0, 0, 0, 0, 0, 0};
  PutLe16(&out[6], unsigned(im.w));
  PutLe16(&out[8], unsigned(im.h));
  out[10] = uint8_t(0x80 | (im.bpp - 1) << 4 | (im.bpp - 1));
  for (int i = 0; i < (1 << im.bpp); ++i) out.insert(out.end(), {im.pal[i].r, im.pal[i].g, im.pal[i].b});
  out.insert(out.end(), {',', 0, 0, 0, 0, 0, 0, 0, 0, 0});
  PutLe16(&out[out.size() - 5], unsigned(im.w));
  PutLe16(&out[out.size() - 3], unsigned(im.h));
  int minSize = std::max(2, im.bpp);
  out.push_back(uint8_t(minSize));
  const int clear = 1 << minSize, eoi = clear + 1;
  GifCodes codes(&out);
  std::unordered_map<uint32_t, int> dict;
  int size = minSize + 1, next = eoi + 1;
  codes.Put(clear, size);
  int prefix = -1;
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x) {
      int px = im.Index(x, im.h - 1 - y);
      if (prefix < 0) {
        prefix = px;
        continue;
      }
      uint32_t key = uint32_t(prefix) << 8 | uint32_t(px);
      auto it = dict.find(key);
      if (it != dict.end()) {
        prefix = it->second;
        continue;
      }
      codes.Put(prefix, size);
      if (next < 4096) {
        if (next == (1 << size)) ++size;
        dict[key] = next++;
      } else {
        codes.Put(clear, size);
        dict.clear();
        size = minSize + 1;
        next = eoi + 1;
      }
      prefix = px;
    }
  codes.Put(prefix, size);
  codes.Put(eoi, size);
  codes.Finish();
  out.push_back(';');
  return WriteAll(c.io, c.fd, out.data(), int64_t(out.size())) ? GBM_ERR_OK : GBM_ERR_WRITE;
}

// ---- JPEG and TIFF

int JpegHeader(ReadCtx& c) { return Decode(c, "jpeg"); }
int JpegWrite(WriteCtx& c) {
  if (c.img.bpp != 24) return GBM_ERR_NOT_SUPP;
  return Save(c, "jpeg", "quality", "90");
}

int TiffHeader(ReadCtx& c) { return Decode(c, "tiff"); }
int TiffWrite(WriteCtx& c) { return Save(c, "tiff", "compression", "1"); }

}  // namespace

const Handler kGifHandler{
    "GIF", "CompuServe Graphics Interchange Format", "GIF", 0x77, GifHeader, NoPalette, PixbufData, GifWrite, NoErrors};
const Handler kTiffHandler{"TIFF",     "Tagged Image File Format support (almost TIFF 6.0 Baseline)",
                           "TIF TIFF", 0xFF,
                           TiffHeader, NoPalette,
                           PixbufData, TiffWrite,
                           NoErrors};
const Handler kJpegHandler{
    "JPEG",  "JPEG File Interchange Format", "JPG JPEG JPE", 0x8C, JpegHeader, NoPalette, PixbufData, JpegWrite,
    NoErrors};

}  // namespace imgkit
