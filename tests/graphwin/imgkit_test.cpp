// The imaging kit: each of the system's own formats written and read back byte for byte with the
// refusals its readers owe, the published formats through the kit, colour reductions, and the
// graphic file services with their return codes.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <kalo/imgkit.h>

using namespace imgkit;

namespace {

using Bytes = std::vector<uint8_t>;

// A palette image with a recognisable pattern.
Image Indexed(int w, int h, int bpp) {
  Image im;
  im.w = w, im.h = h, im.bpp = bpp;
  EXPECT_TRUE(im.Allocate());
  int n = 1 << bpp;
  for (int i = 0; i < n; ++i) im.pal[i] = Rgb{uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 11)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) im.SetIndex(x, y, (x * 3 + y * 5) % n);
  return im;
}

Image Colour(int w, int h) {
  Image im;
  im.w = w, im.h = h, im.bpp = 24;
  EXPECT_TRUE(im.Allocate());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = im.Row(y) + 3 * x;
      p[0] = uint8_t(x * 7), p[1] = uint8_t(y * 13), p[2] = uint8_t((x + y) * 5);
    }
  return im;
}

Bytes Write(const std::string& name, const std::string& options, const Image& im, int* rc = nullptr) {
  MemIo io;
  int fd = io.NewTarget();
  int r = WriteImage(io, fd, name, options, im);
  if (rc) *rc = r;
  else EXPECT_EQ(r, GBM_ERR_OK) << ErrorText(r);
  return io.Take(fd);
}

int Read(const std::string& name, const std::string& options, const Bytes& b, Image* out) {
  MemIo io;
  return ReadImage(io, io.Source(b.data(), b.size()), name, options, out);
}

// Written, read back and written again: the two files are the same bytes.
void RoundTrip(const std::string& name, const std::string& options, const Image& im) {
  SCOPED_TRACE(name);
  Bytes first = Write(name, options, im);
  Image back;
  ASSERT_EQ(Read(name, options, first, &back), GBM_ERR_OK);
  EXPECT_EQ(back.w, im.w);
  EXPECT_EQ(back.h, im.h);
  EXPECT_EQ(Write(name, options, back), first);
}

struct TempDir {
  std::string path;
  TempDir() {
    char t[] = "/tmp/imgkitXXXXXX";
    path = mkdtemp(t);
  }
  ~TempDir() { (void)!system(("rm -rf " + path).c_str()); }
};

Bytes FileBytes(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

TEST(ImgKit, OwnFormatsRoundTripByteForByte) {
  RoundTrip("a.vtx", "width=40", Indexed(40, 7, 8));
  RoundTrip("a.spr", "", Indexed(13, 6, 1));
  RoundTrip("a.spr", "", Indexed(13, 6, 4));
  RoundTrip("a.pse", "", Indexed(24, 9, 1));
  RoundTrip("a.cvp", "", Colour(512, 512));
  RoundTrip("a.bmp", "", Indexed(13, 6, 1));
  RoundTrip("a.bmp", "", Indexed(13, 6, 4));
  RoundTrip("a.bmp", "", Indexed(13, 6, 8));
  RoundTrip("a.bmp", "", Colour(13, 6));
  RoundTrip("a.ppm", "", Colour(13, 6));
  RoundTrip("a.xbm", "", Indexed(13, 6, 1));
  RoundTrip("a.tga", "", Colour(13, 6));
  RoundTrip("a.tga", "", Indexed(13, 6, 8));
  RoundTrip("a.pcx", "", Colour(13, 6));
  RoundTrip("a.pcx", "", Indexed(13, 6, 8));
  RoundTrip("a.pcx", "", Indexed(13, 6, 1));
  for (const char* planar : {"a.img", "a.iff"}) {
    RoundTrip(planar, "", Indexed(13, 6, 1));
    RoundTrip(planar, "", Indexed(13, 6, 4));
    RoundTrip(planar, "", Indexed(13, 6, 8));
    RoundTrip(planar, "", Colour(13, 6));
  }
}

// An interleaved bitmap whose header gives no planes holds no pixels at all: refused, where it
// was read as a 16-colour image of empty rows.
TEST(ImgKit, AnInterleavedBitmapWithoutPlanesIsRefused) {
  Bytes file = Write("a.iff", "", Indexed(13, 6, 4));
  Image back;
  ASSERT_EQ(Read("a.iff", "", file, &back), GBM_ERR_OK);
  auto at = std::search(file.begin(), file.end(), std::begin("BMHD"), std::end("BMHD") - 1);
  ASSERT_NE(at, file.end());
  *(at + 8 + 8) = 0;  // the header's count of planes
  EXPECT_EQ(Read("a.iff", "", file, &back), GBM_ERR_NOT_SUPP);
}

TEST(ImgKit, ZelkKeepsItsPaletteInAFileBeside) {
  TempDir d;
  Image im = Indexed(5, 3, 8);
  for (const char* opt : {"zpl", ""}) {
    SCOPED_TRACE(opt);
    FileIo io;
    std::string name = d.path + "/pic.zlk";
    int fd = io.Create(name);
    ASSERT_EQ(WriteImage(io, fd, name, opt, im), GBM_ERR_OK);
    io.Close(fd);
    Bytes img = FileBytes(name);
    ASSERT_EQ(img.size(), 32u + 15);
    EXPECT_EQ(memcmp(img.data(), "DFIMAG00\x03\x00\x05\x00\x01", 13), 0);
    Bytes pal = FileBytes(d.path + (*opt ? "/pic.zpl" : "/pic.pal"));
    EXPECT_EQ(pal.size(), *opt ? 32u + 768 : 1024u);
    Image back;
    fd = io.Open(name);
    ASSERT_EQ(ReadImage(io, fd, name, opt, &back), GBM_ERR_OK);
    io.Close(fd);
    EXPECT_EQ(back.rows, im.rows);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(back.pal[i], im.pal[i]) << i;
  }
  // Without its palette file the image cannot be read.
  unlink((d.path + "/pic.pal").c_str());
  FileIo io;
  Image back;
  int fd = io.Open(d.path + "/pic.zlk");
  EXPECT_EQ(ReadImage(io, fd, d.path + "/pic.zlk", "", &back), 500);
  io.Close(fd);
  EXPECT_EQ(ErrorText(500), "can't open complementary palette file");
  Bytes zero = Write("a.zlk", "", im);
  zero[8] = zero[9] = 0;
  EXPECT_EQ(Read("a.zlk", "", zero, &back), GBM_ERR_BAD_SIZE);
  EXPECT_EQ(Read("a.zlk", "zpl pal", zero, &back), GBM_ERR_BAD_OPTION);
}

TEST(ImgKit, VtxTakesItsWidthFromAnOption) {
  Bytes raw(262144, 7);
  Image im;
  ASSERT_EQ(Read("a.vtx", "", raw, &im), GBM_ERR_OK);
  EXPECT_EQ(im.w, 512);
  EXPECT_EQ(im.h, 512);
  EXPECT_EQ(Read("a.vtx", "width=1000", raw, &im), 1500);
  EXPECT_EQ(ErrorText(1500), "file length is not a multiple of its width");
  Image p = Indexed(4, 2, 8);
  Bytes red = Write("a.vtx", "r", p);
  EXPECT_EQ(red[1], p.pal[p.Index(1, 1)].r);
  int rc = 0;
  Write("a.vtx", "r g", p, &rc);
  EXPECT_EQ(rc, GBM_ERR_BAD_OPTION);
  Write("a.vtx", "", Colour(4, 2), &rc);
  EXPECT_EQ(rc, GBM_ERR_NOT_SUPP);
}

TEST(ImgKit, Yuv12cGroupsFourPixels) {
  Bytes f = Write("a.vid", "", Colour(10, 2));
  EXPECT_EQ(f[12], 8);  // width cut to a multiple of 4
  EXPECT_EQ(f.size(), 16u + 2 * 2 * 6);
  f[12] = 6;
  Image im;
  EXPECT_EQ(Read("a.vid", "", f, &im), 1000);
  EXPECT_EQ(ErrorText(1000), "width not a multiple of 4 pixels");
  // A grey pixel comes back grey, its level rounded down to an even value.
  Image grey;
  grey.w = 4, grey.h = 1, grey.bpp = 24;
  ASSERT_TRUE(grey.Allocate());
  memset(grey.rows.data(), 201, 12);
  Bytes once = Write("a.vid", "xpos=3 ypos=4", grey);
  EXPECT_EQ(once[8], 3);
  EXPECT_EQ(once[10], 4);
  ASSERT_EQ(Read("a.vid", "", once, &im), GBM_ERR_OK);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(im.rows[size_t(k)], 200) << k;
  EXPECT_EQ(Write("a.vid", "xpos=3 ypos=4", im), once);
}

// A sprite area with the given sprites (each: mode, bits, palette entries), 4 by 2 pixels.
Bytes SpriteFile(const std::vector<std::array<int, 2>>& sprites) {
  Bytes f(12, 0);
  f[0] = uint8_t(sprites.size());
  f[4] = 16;
  for (auto [mode, entries] : sprites) {
    size_t at = f.size();
    uint32_t len = 44 + uint32_t(entries) * 8 + 2 * 4;
    f.resize(at + len, 0);
    {
      auto put = [&](size_t o, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + o + size_t(i)] = uint8_t(v >> (8 * i));
      };
      put(0, len);
      put(16, 0);
      put(20, 1);
      put(24, 0);
      put(28, 31);
      put(32, 44 + uint32_t(entries) * 8);
      put(36, 44 + uint32_t(entries) * 8);
      put(40, uint32_t(mode));
    }
  }
  return f;
}

TEST(ImgKit, SpritesArePickedByIndexAndChecked) {
  Image im;
  Bytes two = SpriteFile({{28, 0}, {12, 0}});
  ASSERT_EQ(Read("a.spr", "index=1", two, &im), GBM_ERR_OK);
  EXPECT_EQ(im.bpp, 4);
  EXPECT_EQ(im.w, 8);
  EXPECT_EQ(Read("a.spr", "index=2", two, &im), 1402);
  EXPECT_EQ(Read("a.spr", "", SpriteFile({{3, 0}}), &im), 1401);
  EXPECT_EQ(ErrorText(1401), "sprite defined in unknown mode");
  EXPECT_EQ(Read("a.spr", "", SpriteFile({{28, 256}}), &im), 1403);
  ASSERT_EQ(Read("a.spr", "", SpriteFile({{28, 0}}), &im), GBM_ERR_OK);
  EXPECT_EQ(im.pal[0x10], (Rgb{128, 0, 0}));  // the standard palette
  // Written under the services' name: sprite "target", mode 17, 16 entries.
  Bytes w = Write("TARGET.SPR", "", Indexed(5, 2, 4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&w[16]), 7), std::string("target\0", 7));
  EXPECT_EQ(w[12 + 40], 17);
  EXPECT_EQ(w[12 + 32], 16 * 8 + 44);
}

TEST(ImgKit, PageSegmentsReadTheirRecords) {
  Image one = Indexed(10, 3, 1);
  Bytes f = Write("TARGET.PSE", "", one);
  // The descriptor says width 16; rows are 2 bytes whose last 6 bits are clear.
  size_t iid = 9 + 14 + 9 + 8 + 9 + 8 + 9 + 24;
  EXPECT_EQ(f[iid + 9 + 18], 0);
  EXPECT_EQ(f[iid + 9 + 19], 16);
  size_t raster = iid + 9 + 36;
  EXPECT_EQ(f[raster + 2], 10);  // 8 + 2 data bytes
  EXPECT_EQ(f[raster + 9 + 1] & 0x3F, 0);
  // The segment name is the first 8 characters of the name, in EBCDIC.
  const uint8_t name[8] = {0xE3, 0xC1, 0xD9, 0xC7, 0xC5, 0xE3, 0x4B, 0xD7};
  EXPECT_EQ(memcmp(&f[9 + 14 + 9], name, 8), 0);
  Image back;
  ASSERT_EQ(Read("a.pse", "", f, &back), GBM_ERR_OK);
  EXPECT_EQ(back.w, 16);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(back.Index(x, y), one.Index(x, y));
  // A stray byte between two records.
  Bytes stray = f;
  stray.insert(stray.begin() + long(raster), 0x00);
  EXPECT_EQ(Read("a.pse", "", stray, &back), 1600);
  EXPECT_EQ(Read("a.pse", "fixrec", stray, &back), GBM_ERR_OK);
  Bytes narrow = f;
  narrow[iid + 9 + 19] = 100;
  EXPECT_EQ(Read("a.pse", "", narrow, &back), 1603);
  EXPECT_EQ(ErrorText(1603), "width must be a multiple of 8");
  int rc = 0;
  Write("a.pse", "", Indexed(2401, 1, 1), &rc);
  EXPECT_EQ(rc, GBM_ERR_BAD_SIZE);
}

TEST(ImgKit, PortraitsAreExactly512Square) {
  Image c = Colour(512, 512);
  Bytes f = Write("a.cvp", "", c);
  ASSERT_EQ(f.size(), 786432u);
  EXPECT_EQ(f[0], c.TopRow(0)[3 * 511 + 2]);  // red of the top-right pixel
  f.pop_back();
  Image im;
  EXPECT_EQ(Read("a.cvp", "", f, &im), 1800);
  EXPECT_EQ(ErrorText(1800), "file is not correct size");
  int rc = 0;
  Write("a.cvp", "", Colour(640, 480), &rc);
  EXPECT_EQ(rc, 1801);
  EXPECT_EQ(ErrorText(1801), "portrait files can only hold 512x512 images");
  EXPECT_EQ(ErrorText(42), "general error");
}

TEST(ImgKit, ReductionsFollowTheirTables) {
  Image c = Colour(9, 4), out;
  int bpp = 0;
  const struct {
    const char* option;
    int bpp;
  } ok[] = {{"8:8:8", 24}, {"5:6:5", 24}, {"freq6:6:6:16", 8}, {"mcut9", 8}, {"BW", 1}, {"vga", 4},
            {"8", 4},      {"4g", 4},     {"7x8x4", 8},        {"6x6x6", 8}, {"8g", 8}, {"tripel", 8}};
  for (const auto& o : ok) {
    SCOPED_TRACE(o.option);
    ASSERT_EQ(ParseReduction(o.option, &bpp), 0);
    EXPECT_EQ(bpp, o.bpp);
    ASSERT_EQ(Reduce(o.option, c, &out), 0);
    EXPECT_EQ(out.bpp, o.bpp);
  }
  for (const char* bad : {"8:8", "9:8:8", "freq8:8:8:0", "mcut257", "gray", ""})
    EXPECT_EQ(ParseReduction(bad, &bpp), 2) << bad;
  ASSERT_EQ(Reduce("8g", c, &out), 0);
  const uint8_t* p = c.Row(1) + 3 * 2;
  EXPECT_EQ(out.Index(2, 1), (p[1] * 150 + p[2] * 77 + p[0] * 29) / 256);
  ASSERT_EQ(Reduce("3:0:8", c, &out), 0);
  EXPECT_EQ(out.Row(1)[3 * 2 + 2], p[2] & 0xE0);
  EXPECT_EQ(out.Row(1)[3 * 2 + 1], 0);
}

// An image file of a published format, made through gdk-pixbuf's own writer.
Bytes Published(const char* type) {
  Image c = Colour(20, 10);
  MemIo io;
  int fd = io.NewTarget();
  EXPECT_EQ(WriteImage(io, fd, std::string("a.") + type, "", c), GBM_ERR_OK);
  return io.Take(fd);
}

TEST(ImgKit, ServicesConvertBetweenTypes) {
  Bytes gif = Write("a.gif", "", Indexed(20, 10, 8));
  void* out = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(ConvertGraphicFileImage(2, gif.data(), uint32_t(gif.size()), 1, &out, &len, nullptr, nullptr), 0);
  ASSERT_GT(len, 54u);
  EXPECT_EQ(static_cast<uint8_t*>(out)[28], 24);  // a 24-bit bitmap
  // Read back through the kit, every pixel is the GIF's colour.
  Image bmp, src = Indexed(20, 10, 8);
  ASSERT_EQ(Read("a.bmp", "", Bytes(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + len), &bmp), 0);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      const uint8_t* q = bmp.Row(y) + 3 * x;
      EXPECT_EQ((Rgb{q[2], q[1], q[0]}), src.pal[src.Index(x, y)]) << x << "," << y;
    }
  free(out);
  ASSERT_EQ(ConvertGraphicFileImage(2, gif.data(), uint32_t(gif.size()), 16, &out, &len, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(static_cast<char*>(out), 8), "#define ");
  free(out);
  // Every target type takes it; a page segment after reducing it to black and white.
  for (int type = 1; type <= 17; ++type) {
    if (type == 12) continue;  // portraits hold 512 by 512 only
    SCOPED_TRACE(type);
    ASSERT_EQ(ConvertGraphicFileImage(2, gif.data(), uint32_t(gif.size()), type, &out, &len, nullptr, nullptr), 0);
    free(out);
  }
  const char junk[] = "not an image at all";
  out = nullptr;
  EXPECT_EQ(ConvertGraphicFileImage(2, junk, sizeof junk, 1, &out, &len, nullptr, nullptr), 39);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ConvertGraphicFileImage(0, gif.data(), uint32_t(gif.size()), 1, &out, &len, nullptr, nullptr), 1);
  EXPECT_EQ(ConvertGraphicFileImage(2, gif.data(), uint32_t(gif.size()), 18, &out, &len, nullptr, nullptr), 1);
  // A Zelk image cannot be read from memory: its palette is a second file.
  Bytes zlk = Write("a.zlk", "", Indexed(4, 4, 8));
  EXPECT_EQ(ConvertGraphicFileImage(8, zlk.data(), uint32_t(zlk.size()), 1, &out, &len, nullptr, nullptr), 1);
  // JPEG and TIFF through gdk-pixbuf, to BMP and back.
  for (int type : {7, 14}) {
    Bytes f = Published(type == 7 ? "jpg" : "tif");
    GRAPHICDATA q{};
    q.type = uint8_t(type);
    q.data = f.data();
    q.length = uint32_t(f.size());
    ASSERT_EQ(QueryGraphicFileImageSize(&q), 0) << type;
    EXPECT_EQ(q.pixelWidth, 20u);
    EXPECT_EQ(q.pixelHeight, 10u);
    ASSERT_EQ(ConvertGraphicFileImage(type, f.data(), uint32_t(f.size()), 1, &out, &len, nullptr, nullptr), 0) << type;
    free(out);
  }
  GRAPHICDATA q{};
  q.type = 2;
  q.data = junk;
  q.length = sizeof junk;
  EXPECT_EQ(QueryGraphicFileImageSize(&q), 39);
}

// Our GIF encoder, read back by gdk-pixbuf: noise fills the code table past 12 bits, so the
// encoder must widen its codes and clear the table where the decoder expects it.
TEST(ImgKit, GifWrittenIsReadBackExactly) {
  uint32_t seed = 12345;
  for (int bpp : {1, 4, 8}) {
    SCOPED_TRACE(bpp);
    Image im = Indexed(300, 120, bpp);
    for (int y = 0; y < im.h; ++y)
      for (int x = 0; x < im.w; ++x) {
        seed = seed * 1103515245 + 12345;
        if (y % 3) im.SetIndex(x, y, int(seed >> 16) % (1 << bpp));
      }
    Image back;
    ASSERT_EQ(Read("a.gif", "", Write("a.gif", "", im), &back), GBM_ERR_OK);
    ASSERT_EQ(back.bpp, 24);
    for (int y = 0; y < im.h; ++y)
      for (int x = 0; x < im.w; ++x) {
        const uint8_t* q = back.Row(y) + 3 * x;
        ASSERT_EQ((Rgb{q[2], q[1], q[0]}), im.pal[im.Index(x, y)]) << x << "," << y;
      }
  }
}

// ---- Empty images ----------------------------------------------------------------------------
// Warnings the image libraries log while alive: none is owed for any file, however wrong.
class LibraryWarnings {
 public:
  LibraryWarnings() {
    for (size_t i = 0; i < std::size(kDomains); ++i)
      ids_[i] = g_log_set_handler(kDomains[i], GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), Count, &said_);
  }
  ~LibraryWarnings() {
    for (size_t i = 0; i < std::size(kDomains); ++i) g_log_remove_handler(kDomains[i], ids_[i]);
  }
  LibraryWarnings(const LibraryWarnings&) = delete;
  LibraryWarnings& operator=(const LibraryWarnings&) = delete;
  const std::vector<std::string>& said() const { return said_; }

 private:
  static constexpr const char* kDomains[] = {"GdkPixbuf", "GLib", "GLib-GObject"};
  static void Count(const gchar*, GLogLevelFlags, const gchar* text, gpointer to) {
    static_cast<std::vector<std::string>*>(to)->push_back(text);
  }
  std::vector<std::string> said_;
  guint ids_[std::size(kDomains)] = {};
};

// A GIF of a 4×4 screen holding images of the given sizes, each with a few bytes of pixel codes
// and, when asked, a colour table of its own; `before` goes ahead of every image.
struct GifImage {
  int w, h;
  bool ownTable = false;
};
Bytes Gif(int screenW, int screenH, const std::vector<GifImage>& images, const Bytes& before = {}) {
  Bytes b = {'G',
             'I',
             'F',
             '8',
             '9',
             'a',
             uint8_t(screenW),
             uint8_t(screenW >> 8),
             uint8_t(screenH),
             uint8_t(screenH >> 8),
             0x80,
             0,
             0,
             0,
             0,
             0,
             255,
             255,
             255};
  for (const GifImage& im : images) {
    b.insert(b.end(), before.begin(), before.end());
    b.insert(b.end(), {',', 0, 0, 0, 0, uint8_t(im.w), uint8_t(im.w >> 8), uint8_t(im.h), uint8_t(im.h >> 8)});
    b.push_back(im.ownTable ? 0x80 : 0);
    if (im.ownTable) b.insert(b.end(), {9, 9, 9, 200, 200, 200});
    b.insert(b.end(), {2, 2, 0x4C, 0x01, 0});
  }
  b.push_back(';');
  return b;
}

// An image with no width or height in a GIF is refused as a bad size before gdk-pixbuf meets it
// (the library asks for a row stride of that size and logs a critical warning), wherever the
// image stands; images of any size, and bytes between blocks that look like one, are read. JPEG
// and TIFF headers of no height, and a GIF screen of none, the libraries refuse quietly.
TEST(ImgKit, AnEmptyImageIsRefusedWithoutALibraryWarning) {
  const Bytes control = {0x21, 0xF9, 4, 0, 0, 0, 0, 0};     // a graphic control extension
  const Bytes comma = {0x21, 0xFE, 5, ',', 0, 0, 0, 0, 0};  // a comment that reads as an empty image
  const Bytes stray = {0x00, 0x7F, 0x13};                   // bytes that start no block
  auto zeroJpegHeight = [](Bytes b) {
    for (size_t i = 2; i + 9 < b.size(); i += 2 + size_t(b[i + 2] << 8 | b[i + 3]))
      if (b[i + 1] == 0xC0) return b[i + 5] = b[i + 6] = 0, b;
    return Bytes{};
  };
  auto zeroTiffHeight = [](Bytes b) {  // little-endian, as gdk-pixbuf writes it
    size_t ifd = size_t(b[4] | b[5] << 8 | b[6] << 16);
    for (size_t k = 0, n = size_t(b[ifd] | b[ifd + 1] << 8); k < n; ++k) {
      uint8_t* e = &b[ifd + 2 + 12 * k];
      if ((e[0] | e[1] << 8) == 257) std::fill(e + 8, e + 12, uint8_t(0));
    }
    return b;
  };
  struct Case {
    const char* what;
    const char* name;
    Bytes file;
    int rc;  // -1: any refusal
  } cases[] = {
      {"an image of no width", "a.gif", Gif(4, 4, {{0, 4}}), GBM_ERR_BAD_SIZE},
      {"an image of no height", "a.gif", Gif(4, 4, {{4, 0}}), GBM_ERR_BAD_SIZE},
      {"an empty image after a whole one", "a.gif", Gif(4, 4, {{4, 4}, {4, 0}}), GBM_ERR_BAD_SIZE},
      {"an empty image after an extension", "a.gif", Gif(4, 4, {{0, 0}}, control), GBM_ERR_BAD_SIZE},
      {"an empty image after stray bytes", "a.gif", Gif(4, 4, {{4, 0}}, stray), GBM_ERR_BAD_SIZE},
      {"an empty image behind a colour table", "a.gif", Gif(4, 4, {{4, 4, true}, {0, 4, true}}), GBM_ERR_BAD_SIZE},
      {"a whole image", "a.gif", Gif(4, 4, {{4, 4, true}}, control), GBM_ERR_OK},
      {"a comment that holds a comma", "a.gif", Gif(4, 4, {{4, 4}}, comma), GBM_ERR_OK},
      {"a screen of no size", "a.gif", Gif(0, 0, {{4, 4}}), -1},
      {"a JPEG of no height", "a.jpg", zeroJpegHeight(Published("jpg")), -1},
      {"a TIFF of no height", "a.tif", zeroTiffHeight(Published("tif")), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.file.empty());
    LibraryWarnings heard;
    Image im;
    int rc = Read(c.name, "", c.file, &im);
    if (c.rc >= 0) {
      EXPECT_EQ(rc, c.rc) << ErrorText(rc);
    } else {
      EXPECT_NE(rc, GBM_ERR_OK);
    }
    EXPECT_TRUE(rc != GBM_ERR_OK || (im.w == 4 && im.h == 4));
    EXPECT_EQ(heard.said(), std::vector<std::string>{});
  }
  // Nor is an empty image written, through gdk-pixbuf or our own writers.
  for (const char* name : {"a.jpg", "a.tif", "a.gif", "a.bmp", "a.pcx"}) {
    SCOPED_TRACE(name);
    LibraryWarnings heard;
    Image none;
    none.bpp = 24;
    int rc = GBM_ERR_OK;
    EXPECT_TRUE(Write(name, "", none, &rc).empty());
    EXPECT_EQ(rc, GBM_ERR_BAD_SIZE);
    EXPECT_EQ(heard.said(), std::vector<std::string>{});
  }
}

TEST(ImgKit, FileServices) {
  TempDir d;
  std::string dir = d.path + "/";
  char name[PATH_MAX];
  ASSERT_EQ(CreateTempFile207(dir.c_str(), "APL", "EMF", name), 0);
  EXPECT_EQ(std::string(name), dir + "APL0.EMF");
  ASSERT_EQ(CreateTempFile207(dir.c_str(), "APL", "EMF", name), 0);
  EXPECT_EQ(std::string(name), dir + "APL1.EMF");
  void* data = nullptr;
  uint32_t len = 7;
  ASSERT_EQ(ReadFile207(name, &data, &len), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_NE(data, nullptr);
  free(data);
  const char text[] = "some bytes";
  ASSERT_EQ(WriteFile207((dir + "f").c_str(), text, sizeof text), 0);
  ASSERT_EQ(ReadFile207((dir + "f").c_str(), &data, &len), 0);
  EXPECT_EQ(len, sizeof text);
  EXPECT_EQ(memcmp(data, text, len), 0);
  free(data);
  EXPECT_EQ(ReadFile207((dir + "missing").c_str(), &data, &len), 1);
  EXPECT_EQ(WriteFile207((dir + "no/such/dir").c_str(), text, 1), 1);
}

}  // namespace
