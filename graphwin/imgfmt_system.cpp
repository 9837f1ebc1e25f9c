// The system's own image file formats: Zelk (with its palette file beside it), VTX raw grey
// images, YUV12C frame buffers, sprites, printer page segments and portraits. Each reader takes
// its sizes from the file and checks them before it allocates or indexes anything.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imgkit_internal.h"

namespace imgkit {

namespace {

// ---- Zelk

const char kZelkMagic[8] = {'D', 'F', 'I', 'M', 'A', 'G', '0', '0'};

// The palette file's name: the image's extension replaced, or one appended.
std::string ZelkPaletteName(const std::string& name, bool zpl) {
  // Both kinds of separator count, and a dot is an extension only after the last of them:
  // "a/pic.zlk" becomes "a/pic.pal", while "dir.x/pic" becomes "dir.x/pic.pal".
  size_t slash = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  std::string base =
      (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? name.substr(0, dot) : name;
  return base + (zpl ? ".zpl" : ".pal");
}

// Fills the 32-byte header shared by images and .zpl palettes. The height comes before the width,
// in the arguments as in the file.
void ZelkHeaderBytes(uint8_t* h, int height, int width) {
  memset(h, 0, 32);
  memcpy(h, kZelkMagic, 8);
  PutLe16(h + 8, unsigned(height));
  PutLe16(h + 10, unsigned(width));
  h[12] = 1;
}

// The two palette options exclude each other. With neither given aux 0 stays 0, so the .pal file
// is the default.
int ZelkHeader(ReadCtx& c) {
  bool zpl = HasOption(c.options, "zpl");
  if (zpl && HasOption(c.options, "pal")) return GBM_ERR_BAD_OPTION;
  uint8_t h[32];
  if (!ReadAll(c.io, c.fd, h, 32)) return GBM_ERR_READ;
  if (memcmp(h, kZelkMagic, 8) != 0) return GBM_ERR_BAD_MAGIC;
  c.img->h = Le16(h + 8);
  c.img->w = Le16(h + 10);
  if (c.img->w == 0 || c.img->h == 0) return GBM_ERR_BAD_SIZE;
  c.img->bpp = 8;
  c.aux[0] = zpl;
  return GBM_ERR_OK;
}

// The palette is read through a descriptor of its own, so the image stream stays just past its
// header, where ZelkData needs it. Failures are gathered in rc instead of returned at once, so
// that the descriptor is closed on every path.
int ZelkPalette(ReadCtx& c) {
  bool zpl = c.aux[0] != 0;
  int fd = c.io.Open(ZelkPaletteName(c.name, zpl));
  if (fd < 0) return 500;
  int rc = GBM_ERR_OK;
  // A .zpl file is itself laid out as an image 256 wide and 3 high, its rows holding red, blue and
  // green in that order. Hence green is taken from offset 512 and blue from 256.
  if (zpl) {
    uint8_t h[32], comp[768];
    if (!ReadAll(c.io, fd, h, 32)) rc = GBM_ERR_READ;
    else if (memcmp(h, kZelkMagic, 8) != 0) rc = GBM_ERR_BAD_MAGIC;
    else if (Le16(h + 8) != 3 || Le16(h + 10) != 256) rc = GBM_ERR_BAD_SIZE;
    else if (!ReadAll(c.io, fd, comp, 768)) rc = GBM_ERR_READ;
    else
      for (int i = 0; i < 256; ++i) c.img->pal[i] = Rgb{comp[i], comp[512 + i], comp[256 + i]};
  } else {
    // A .pal file has four bytes per entry: red, blue, green and one that is ignored.
    uint8_t e[1024];
    if (!ReadAll(c.io, fd, e, 1024)) rc = GBM_ERR_READ;
    else
      for (int i = 0; i < 256; ++i) c.img->pal[i] = Rgb{e[4 * i], e[4 * i + 2], e[4 * i + 1]};
  }
  c.io.Close(fd);
  return rc;
}

// Rows lie top first without padding. It reads from the current position and does not seek, so the
// caller must have the stream at the first pixel.
int ZelkData(ReadCtx& c) {
  for (int y = 0; y < c.img->h; ++y)
    if (!ReadAll(c.io, c.fd, c.img->TopRow(y), c.img->w)) return GBM_ERR_READ;
  return GBM_ERR_OK;
}

int ZelkWrite(WriteCtx& c) {
  const Image& im = c.img;
  if (im.bpp != 8) return GBM_ERR_NOT_SUPP;
  bool zpl = HasOption(c.options, "zpl");
  if (zpl && HasOption(c.options, "pal")) return GBM_ERR_BAD_OPTION;
  if (im.w > 65535 || im.h > 65535) return GBM_ERR_BAD_SIZE;
  uint8_t h[32];
  ZelkHeaderBytes(h, im.h, im.w);
  if (!WriteAll(c.io, c.fd, h, 32)) return GBM_ERR_WRITE;
  for (int y = 0; y < im.h; ++y)
    if (!WriteAll(c.io, c.fd, im.TopRow(y), im.w)) return GBM_ERR_WRITE;
  // The palette file is created only after all pixels are written, so error 501 leaves a complete
  // image without its palette beside it.
  int fd = c.io.Create(ZelkPaletteName(c.name, zpl));
  if (fd < 0) return 501;
  bool ok;
  if (zpl) {
    uint8_t out[32 + 768];
    // The palette goes out as an image 3 high and 256 wide, the very sizes ZelkPalette checks for.
    ZelkHeaderBytes(out, 3, 256);
    for (int i = 0; i < 256; ++i) {
      out[32 + i] = im.pal[i].r;
      out[32 + 256 + i] = im.pal[i].b;
      out[32 + 512 + i] = im.pal[i].g;
    }
    ok = WriteAll(c.io, fd, out, sizeof out);
  } else {
    uint8_t out[1024];
    for (int i = 0; i < 256; ++i) {
      out[4 * i] = im.pal[i].r;
      out[4 * i + 1] = im.pal[i].b;
      out[4 * i + 2] = im.pal[i].g;
      out[4 * i + 3] = 0;
    }
    ok = WriteAll(c.io, fd, out, sizeof out);
  }
  c.io.Close(fd);
  return ok ? GBM_ERR_OK : GBM_ERR_WRITE;
}

// Gives the text for this format's own codes; any other code yields null, and the other lookups
// here do likewise.
const char* ZelkError(int code) {
  switch (code) {
    case 500: return "can't open complementary palette file";
    case 501: return "can't create complementary palette file";
    default: return nullptr;
  }
}

// ---- VTX

int VtxHeader(ReadCtx& c) {
  // The file has no header, so the width comes from the option and the height from the length:
  // 153600 bytes at the default width of 512 give 300 rows.
  long width = 512;
  if (!OptionNumber(c.options, "width=", 512, &width)) return GBM_ERR_BAD_OPTION;
  int64_t len = StreamSize(c.io, c.fd);
  // The first test also guards the division below, and the second refuses an empty file or one
  // shorter than a row.
  if (width < 1 || len < width) return GBM_ERR_BAD_SIZE;
  if (len % width != 0) return 1500;
  // Checked while the values are still wide, before they are narrowed to int.
  if (width > kMaxSide || len / width > kMaxSide) return GBM_ERR_BAD_SIZE;
  c.img->w = int(width);
  c.img->h = int(len / width);
  c.img->bpp = 8;
  return GBM_ERR_OK;
}

// The stored bytes are grey levels already, so the palette maps each index to itself.
int VtxPalette(ReadCtx& c) {
  for (int i = 0; i < 256; ++i) c.img->pal[i] = Rgb{uint8_t(i), uint8_t(i), uint8_t(i)};
  return GBM_ERR_OK;
}

// The pixels begin at byte 0 and are laid out as in a Zelk image, so after rewinding the same row
// reader serves.
int VtxData(ReadCtx& c) {
  c.io.Seek(c.fd, 0, 0);
  return ZelkData(c);
}

int VtxWrite(WriteCtx& c) {
  const Image& im = c.img;
  if (im.bpp != 8) return GBM_ERR_NOT_SUPP;
  bool k = HasOption(c.options, "k"), r = HasOption(c.options, "r"), g = HasOption(c.options, "g"),
       b = HasOption(c.options, "b");
  int comps = int(r) + int(g) + int(b);
  // At most one channel may be chosen, and k cannot go with any of them. On its own k gives the
  // same result as no option: the grey value of each colour.
  if (comps > 1 || (k && comps)) return GBM_ERR_BAD_OPTION;
  // The conversion is worked out once per palette entry, so each pixel below costs only a lookup.
  uint8_t xl[256];
  for (int i = 0; i < 256; ++i) {
    const Rgb& p = im.pal[i];
    xl[i] = r ? p.r : g ? p.g : b ? p.b : uint8_t(Grey(p.r, p.g, p.b));
  }
  std::vector<uint8_t> row(size_t(im.w));
  for (int y = 0; y < im.h; ++y) {
    const uint8_t* s = im.TopRow(y);
    for (int x = 0; x < im.w; ++x) row[size_t(x)] = xl[s[x]];
    if (!WriteAll(c.io, c.fd, row.data(), im.w)) return GBM_ERR_WRITE;
  }
  return GBM_ERR_OK;
}

const char* VtxError(int code) { return code == 1500 ? "file length is not a multiple of its width" : nullptr; }

// ---- YUV12C

int YuvHeader(ReadCtx& c) {
  uint8_t h[16];
  if (!ReadAll(c.io, c.fd, h, 16)) return GBM_ERR_READ;
  if (memcmp(h, "YUV12C", 6) != 0) return GBM_ERR_BAD_MAGIC;
  // The width is stored low byte first, so the low two bits of byte 12 are its remainder by 4. It
  // must be 0, because pixels are packed in groups of four.
  if (h[12] & 3) return 1000;
  c.img->w = Le16(h + 12);
  c.img->h = Le16(h + 14);
  if (c.img->w == 0 || c.img->h == 0) return GBM_ERR_BAD_SIZE;
  c.img->bpp = 24;
  return GBM_ERR_OK;
}

uint8_t Clamp255(int v) { return uint8_t(std::clamp(v, 0, 255)); }

int YuvData(ReadCtx& c) {
  Image& im = *c.img;
  c.io.Seek(c.fd, 16, 0);
  // Each group of 4 pixels takes 6 bytes, so a width of 640 gives rows of 960.
  std::vector<uint8_t> row(size_t(im.w) / 4 * 6);
  for (int y = 0; y < im.h; ++y) {
    if (!ReadAll(c.io, c.fd, row.data(), int64_t(row.size()))) return GBM_ERR_READ;
    uint8_t* d = im.TopRow(y);
    for (int g = 0; g < im.w / 4; ++g) {
      const uint8_t* b = &row[size_t(g) * 6];
      int Y[4];
      // The first and third pixels have their brightness split: the high nibble in one byte, and
      // bits 3 to 1 at the top of another. The second and fourth have a byte each. The lowest bit
      // is not stored and reads as 0.
      Y[0] = (b[1] & 0x0F) << 4 | (b[0] >> 6) << 2 | ((b[0] >> 5) & 1) << 1;
      Y[1] = b[3] & 0xFE;
      Y[2] = (b[2] & 0x0F) << 4 | (b[5] >> 6) << 2 | ((b[5] >> 5) & 1) << 1;
      Y[3] = b[4] & 0xFE;
      // The group shares one U and one V, each gathered from four places: two bits at a time from
      // the top down, then bit 1. Bit 0 is again 0.
      int U = (b[1] >> 6) << 6 | ((b[0] >> 2) & 3) << 4 | (b[2] >> 6) << 2 | ((b[5] >> 3) & 1) << 1;
      int V = ((b[1] >> 4) & 3) << 6 | (b[0] & 3) << 4 | ((b[2] >> 4) & 3) << 2 | ((b[5] >> 1) & 1) << 1;
      // Both are signed bytes held as unsigned, so they are reinterpreted before halving: 0xFE is
      // -2 and gives -1.
      int u = int8_t(U) / 2, v = int8_t(V) / 2;
      int db = int(std::trunc(2.8598 * u));
      // The two green terms are cut toward zero separately, so merging them into one expression
      // could change a result by one.
      int dg = int(std::trunc(-0.5430 * u)) + int(std::trunc(-1.1505 * v));
      int dr = int(std::trunc(2.2551 * v));
      for (int k = 0; k < 4; ++k) {
        uint8_t* p = d + 3 * (4 * g + k);
        // The colour offset can leave the byte range: with u = 63 blue gains 180, and a brightness
        // of 200 would reach 380, which is held at 255.
        p[0] = Clamp255(Y[k] + db);
        p[1] = Clamp255(Y[k] + dg);
        p[2] = Clamp255(Y[k] + dr);
      }
    }
  }
  return GBM_ERR_OK;
}

int YuvWrite(WriteCtx& c) {
  const Image& im = c.img;
  if (im.bpp != 24) return GBM_ERR_NOT_SUPP;
  long xpos = 0, ypos = 0;
  // Both positions default to 0. They are stored in the header, but YuvHeader does not look at
  // them.
  if (!OptionNumber(c.options, "xpos=", 0, &xpos) || !OptionNumber(c.options, "ypos=", 0, &ypos))
    return GBM_ERR_BAD_OPTION;
  if (im.w > 65535 || im.h > 65535) return GBM_ERR_BAD_SIZE;
  uint8_t h[16] = {'Y', 'U', 'V', '1', '2', 'C', 0, 0};
  PutLe16(h + 8, unsigned(xpos));
  PutLe16(h + 10, unsigned(ypos));
  // The width is rounded down to whole groups, in step with the row size below, so a 642-pixel row
  // is written as 640 and its last two pixels are dropped.
  PutLe16(h + 12, unsigned(im.w) & ~3u);
  PutLe16(h + 14, unsigned(im.h));
  if (!WriteAll(c.io, c.fd, h, 16)) return GBM_ERR_WRITE;
  std::vector<uint8_t> row(size_t(im.w) / 4 * 6);
  for (int y = 0; y < im.h; ++y) {
    const uint8_t* s = im.TopRow(y);
    for (int g = 0; g < im.w / 4; ++g) {
      int Y[4], Us = 0, Vs = 0;
      for (int k = 0; k < 4; ++k) {
        const uint8_t* p = s + 3 * (4 * g + k);
        int B = p[0], G = p[1], R = p[2];
        // The weights add up to 170, so white stays 255 and a grey pixel keeps its value and adds
        // nothing to either colour sum.
        Y[k] = (100 * G + 19 * B + 51 * R) / 170;
        Us += (B - Y[k]) * 635 / 908;
        Vs += (R - Y[k]) * 635 / 716;
      }
      // The group's mean can exceed a signed byte: pure blue has brightness 28 and gives 227 * 635
      // / 908 = 158, which is held at 127. Masking then drops the unstored bit and leaves a two's
      // complement byte, so -3 becomes 0xFC.
      int U = std::clamp(int(std::floor(Us / 4.0)), -128, 127) & 0xFE;
      int V = std::clamp(int(std::floor(Vs / 4.0)), -128, 127) & 0xFE;
      for (int& yk : Y) yk &= 0xFE;
      uint8_t* b = &row[size_t(g) * 6];
      // Packs the bits exactly where YuvData picks them up; a change to one side needs the same
      // change in the other.
      b[0] = uint8_t(((Y[0] >> 2) & 3) << 6 | ((Y[0] >> 1) & 1) << 5 | ((U >> 4) & 3) << 2 | ((V >> 4) & 3));
      b[1] = uint8_t(((U >> 6) & 3) << 6 | ((V >> 6) & 3) << 4 | ((Y[0] >> 6) & 3) << 2 | ((Y[0] >> 4) & 3));
      b[2] = uint8_t(((U >> 2) & 3) << 6 | ((V >> 2) & 3) << 4 | ((Y[2] >> 6) & 3) << 2 | ((Y[2] >> 4) & 3));
      b[3] = uint8_t(Y[1]);
      b[4] = uint8_t(Y[3]);
      b[5] = uint8_t(((Y[2] >> 2) & 3) << 6 | ((Y[2] >> 1) & 1) << 5 | ((U >> 1) & 1) << 3 | ((V >> 1) & 1) << 1);
    }
    if (!WriteAll(c.io, c.fd, row.data(), int64_t(row.size()))) return GBM_ERR_WRITE;
  }
  return GBM_ERR_OK;
}

const char* YuvError(int code) { return code == 1000 ? "width not a multiple of 4 pixels" : nullptr; }

// ---- Sprites

const int kModeBpp[29] = {1, 2, 4, 0, 1, 2, 2, 0, 2, 4, 8, 2, 4, 8, 4, 8, 4, 4, 1, 2, 4, 8, 0, 1, 8, 1, 2, 4, 8};

// The colours of a 4-bit sprite that brings no palette: eight greys from white down to black, then
// eight colours.
const Rgb kSprite4[16] = {{255, 255, 255}, {219, 219, 219}, {182, 182, 182}, {146, 146, 146},
                          {109, 109, 109}, {73, 73, 73},    {36, 36, 36},    {0, 0, 0},
                          {0, 0, 255},     {255, 255, 0},   {0, 255, 0},     {255, 0, 0},
                          {255, 216, 216}, {64, 128, 64},   {255, 156, 0},   {0, 185, 255}};

// The low two bits of j lift all three channels by 0 to 48, bit 2 adds 64 to red and bit 3 adds 64
// to blue. Entry 13 is thus (80, 16, 80).
Rgb StandardBase(int j) {
  return Rgb{uint8_t((j & 7) * 16), uint8_t((j & 3) * 16), uint8_t((j & 8) * 8 + (j & 3) * 16)};
}

// Entry i of a 256-colour palette grown from 16 base entries.
Rgb FromBase16(const Rgb* base, int i) {
  // The high bits of i replace the top bits of the base colour: bit 4 sets red's, bits 5-6 green's
  // two and bit 7 blue's. Index 255 over the standard base (112, 48, 112) gives (240, 240, 240).
  Rgb c = base[i % 16];
  c.r = uint8_t((c.r & 0x7F) | ((i >> 4) & 1) << 7);
  c.g = uint8_t((c.g & 0x3F) | ((i >> 5) & 3) << 6);
  c.b = uint8_t((c.b & 0x7F) | ((i >> 7) & 1) << 7);
  return c;
}

// aux: 0 sprite file position, 1 bits per pixel in the file, 2 first bit, 3 image offset,
// 4 row bytes, 5 palette entries.
int SpriteHeader(ReadCtx& c) {
  long index = 0;
  if (!OptionNumber(c.options, "index=", 0, &index) || index < 0) return GBM_ERR_BAD_OPTION;
  uint8_t fh[12];
  if (!ReadAll(c.io, c.fd, fh, 12)) return GBM_ERR_READ;
  uint32_t count = Le32(fh);
  if (uint64_t(index) >= count) return 1402;
  // The offsets in the file header are 4 more than the file position, so a first sprite right
  // after the 12-byte header is stored as 16.
  int64_t pos = int64_t(Le32(fh + 4)) - 4;
  uint8_t sh[44];
  // Each sprite begins with the distance to the next one, so reaching a given index means reading
  // every sprite header before it.
  for (long n = 0;; ++n) {
    if (pos < 12 || c.io.Seek(c.fd, pos, 0) != pos || !ReadAll(c.io, c.fd, sh, 44)) return GBM_ERR_READ;
    if (n == index) break;
    uint32_t next = Le32(sh);
    // A step shorter than the sprite header cannot be right, and one of 0 would read the same
    // sprite again for every index.
    if (next < 44) return GBM_ERR_READ;
    pos += next;
  }
  uint32_t widthWords = Le32(sh + 16), heightRows = Le32(sh + 20), first = Le32(sh + 24), last = Le32(sh + 28);
  uint32_t imageOff = Le32(sh + 32), mode = Le32(sh + 40);
  // SpriteData skips the unused start of a row in whole bytes, so any other first bit cannot be
  // handled.
  if (first % 8) return 1400;
  // The range test must come first, since it guards the table; a 0 in the table marks a mode that
  // is not supported.
  if (mode >= 29 || kModeBpp[mode] == 0) return 1401;
  int bpp = kModeBpp[mode];
  // The stored word count is one less than the real one, and the first and last bits trim the
  // row's ends. With 19 stored, bits 0 to 31 and 4 bits per pixel, the width is (608 + 32) / 4 =
  // 160.
  int64_t width = (int64_t(widthWords) * 32 + int64_t(last) - int64_t(first) + 1) / bpp;
  int64_t height = int64_t(heightRows) + 1;
  // The word count is limited as well as the width it leads to, because it alone decides how big a
  // row SpriteData allocates.
  if (width < 0 || width > 10000 || height > 10000 || widthWords > 10000) return GBM_ERR_BAD_SIZE;
  if (imageOff < 44) return GBM_ERR_READ;
  c.img->w = int(width);
  c.img->h = int(height);
  // Two-bit pixels are widened to four when read; aux 1 keeps the depth in the file for the
  // palette and the data.
  c.img->bpp = bpp == 2 ? 4 : bpp;
  c.aux[0] = pos;
  c.aux[1] = bpp;
  c.aux[2] = first;
  c.aux[3] = imageOff;
  c.aux[4] = (int64_t(widthWords) + 1) * 4;
  // Whatever lies between the 44-byte header and the pixels is palette, 8 bytes an entry: an image
  // offset of 172 means 128 / 8 = 16 entries, and 44 means none.
  c.aux[5] = (int64_t(imageOff) - 44) / 8;
  return GBM_ERR_OK;
}

int SpritePalette(ReadCtx& c) {
  int bpp = int(c.aux[1]);
  int64_t entries = c.aux[5];
  Rgb* pal = c.img->pal;
  if (entries > 0) {
    // An 8-bit sprite holds only the base of its palette, which is grown to 256 entries below;
    // that is defined here for 16 or 64 base colours only.
    if (bpp == 8 && entries != 16 && entries != 64) return 1403;
    int64_t take = std::min<int64_t>(entries, 256);
    std::vector<uint8_t> raw(size_t(take) * 8);
    c.io.Seek(c.fd, c.aux[0] + 44, 0);
    if (!ReadAll(c.io, c.fd, raw.data(), int64_t(raw.size()))) return GBM_ERR_READ;
    // An entry is two words. The first holds an unused byte and then red, green and blue; the
    // second is not looked at.
    Rgb got[256];
    for (int64_t i = 0; i < take; ++i)
      got[i] = Rgb{raw[size_t(8 * i + 1)], raw[size_t(8 * i + 2)], raw[size_t(8 * i + 3)]};
    if (bpp == 8 && take == 16) {
      for (int i = 0; i < 256; ++i) pal[i] = FromBase16(got, i);
    } else if (bpp == 8) {
      // With 64 base colours only two index bits are left to place: bit 6 becomes green's top bit
      // and bit 7 blue's.
      for (int i = 0; i < 256; ++i) {
        Rgb e = got[i % 64];
        e.g = uint8_t((e.g & 0x7F) | ((i >> 6) & 1) << 7);
        e.b = uint8_t((e.b & 0x7F) | ((i >> 7) & 1) << 7);
        pal[i] = e;
      }
    } else {
      for (int64_t i = 0; i < take; ++i) pal[i] = got[i];
    }
    return GBM_ERR_OK;
  }
  // The sprite has no palette, so each depth gets a fixed one. The default case is 8 bits, the
  // only other depth the mode table holds, and is grown from the standard base.
  switch (bpp) {
    case 1: pal[0] = Rgb{255, 255, 255}, pal[1] = Rgb{0, 0, 0}; break;
    case 2:
      pal[0] = Rgb{255, 255, 255}, pal[1] = Rgb{170, 170, 170}, pal[2] = Rgb{85, 85, 85}, pal[3] = Rgb{0, 0, 0};
      break;
    case 4: std::copy(std::begin(kSprite4), std::end(kSprite4), pal); break;
    default: {
      Rgb base[16];
      for (int j = 0; j < 16; ++j) base[j] = StandardBase(j);
      for (int i = 0; i < 256; ++i) pal[i] = FromBase16(base, i);
    }
  }
  return GBM_ERR_OK;
}

int SpriteData(ReadCtx& c) {
  Image& im = *c.img;
  int bpp = int(c.aux[1]);
  int64_t skip = c.aux[2] / 8, rowBytes = c.aux[4];
  int64_t need = bpp == 1 ? (im.w + 7) / 8 : bpp == 2 ? (im.w + 3) / 4 : bpp == 4 ? (im.w + 1) / 2 : im.w;
  // Makes sure the used bytes lie inside the stored row, so the loop below cannot read beyond the
  // buffer.
  if (skip + need > rowBytes) return GBM_ERR_READ;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  int64_t at = c.aux[0] + c.aux[3];
  for (int y = 0; y < im.h; ++y) {
    // Seeks for every row from the sprite's own start, so the position left by the palette reader
    // does not matter.
    if (c.io.Seek(c.fd, at + y * rowBytes, 0) < 0 || !ReadAll(c.io, c.fd, row.data(), rowBytes)) return GBM_ERR_READ;
    const uint8_t* s = row.data() + skip;
    uint8_t* d = im.TopRow(y);
    size_t stride = im.Stride();
    for (int64_t i = 0; i < need; ++i) {
      // Sprites keep the leftmost pixel of a byte in the lowest bits and the image in the highest,
      // so each depth below a byte has its pixels turned round.
      switch (bpp) {
        case 1: d[i] = Reverse8(s[i]); break;
        case 2:
          // One file byte becomes two image bytes. 0xE4 holds pixels 0, 1, 2, 3 from its low end
          // and gives 0x01 and 0x23. The stride tests keep the second byte within the row when the
          // width ends early in a file byte.
          if (size_t(2 * i) < stride) d[2 * i] = uint8_t((s[i] & 3) << 4 | ((s[i] >> 2) & 3));
          if (size_t(2 * i + 1) < stride) d[2 * i + 1] = uint8_t(((s[i] >> 4) & 3) << 4 | ((s[i] >> 6) & 3));
          break;
        case 4: d[i] = uint8_t(s[i] << 4 | s[i] >> 4); break;
        default: d[i] = s[i];
      }
    }
  }
  return GBM_ERR_OK;
}

// The inverse of FromBase16 over the standard base: each index bit is taken from the colour bit it
// controls, and the low two are the mean of bits 4-5 of the three channels. White gives 255. Lower
// colour bits are cut off, so this is not a search for the nearest colour.
uint8_t StandardIndex(const Rgb& p) {
  int tint = ((p.r & 0x30) + (p.g & 0x30) + (p.b & 0x30)) / 3 / 16;
  return uint8_t((tint & 3) | ((p.r >> 6) & 1) << 2 | ((p.b >> 6) & 1) << 3 | ((p.r >> 7) & 1) << 4 |
                 ((p.g >> 6) & 3) << 5 | ((p.b >> 7) & 1) << 7);
}

int SpriteWrite(WriteCtx& c) {
  const Image& im = c.img;
  if (im.bpp != 1 && im.bpp != 4 && im.bpp != 8) return GBM_ERR_NOT_SUPP;
  // Rows are padded to whole words: 10 pixels of 4 bits are 40 bits and take 8 bytes.
  uint32_t rowLen = uint32_t((int64_t(im.w) * im.bpp + 31) / 32 * 4);
  // The number of palette entries written. An 8-bit image gets just the 16 standard base colours,
  // which SpritePalette grows back to 256.
  uint32_t P = im.bpp == 1 ? 2 : 16;
  uint64_t image = uint64_t(im.h) * rowLen;
  // The 60 is the 12-byte file header, the 44-byte sprite header and the 4 that file offsets are
  // raised by. The sum must fit the 32-bit field written below.
  if (image + P * 8 + 60 > UINT32_MAX) return GBM_ERR_BAD_SIZE;
  std::vector<uint8_t> out(12 + 44 + P * 8);
  PutLe32(&out[0], 1);
  PutLe32(&out[4], 16);
  PutLe32(&out[8], uint32_t(image + P * 8 + 60));
  uint8_t* sh = &out[12];
  PutLe32(sh, uint32_t(image + P * 8 + 44));
  std::string base =
      c.name.substr(c.name.find_last_of("/\\") == std::string::npos ? 0 : c.name.find_last_of("/\\") + 1);
  for (char& ch : base) ch = char(tolower(static_cast<unsigned char>(ch)));
  // Eleven characters fit between the name's start at byte 4 and the width field at byte 16.
  base = base.substr(0, 11);
  if (base.size() >= 4 && base.compare(base.size() - 4, 4, ".spr") == 0) base.resize(base.size() - 4);
  std::copy(base.begin(), base.end(), sh + 4);  // zero-padded, not terminated
  PutLe32(sh + 16, rowLen / 4 - 1);
  PutLe32(sh + 20, uint32_t(im.h - 1));
  PutLe32(sh + 24, 0);
  // The last used bit in the final word, counted from 0. Ten 4-bit pixels give 39 % 32 = 7, and
  // with a stored word count of 1 SpriteHeader gets back (32 + 7 + 1) / 4 = 10.
  PutLe32(sh + 28, uint32_t((int64_t(im.w) * im.bpp - 1) % 32));
  PutLe32(sh + 32, P * 8 + 44);
  PutLe32(sh + 36, P * 8 + 44);
  // The modes must match kModeBpp, where 23, 17 and 24 stand for 1, 4 and 8 bits.
  PutLe32(sh + 40, im.bpp == 1 ? 23 : im.bpp == 4 ? 17 : 24);
  for (uint32_t i = 0; i < P; ++i) {
    Rgb p = im.bpp == 8 ? StandardBase(int(i)) : im.pal[i];
    // The top four bits of each channel are repeated in the lower four, so 200 becomes 12 * 17 =
    // 204. Red starts at the second byte, where SpritePalette expects it.
    uint32_t word = uint32_t(p.r / 16 * 17) << 8 | uint32_t(p.g / 16 * 17) << 16 | uint32_t(p.b / 16 * 17) << 24;
    PutLe32(sh + 44 + 8 * i, word);
    PutLe32(sh + 48 + 8 * i, word);
  }
  if (!WriteAll(c.io, c.fd, out.data(), int64_t(out.size()))) return GBM_ERR_WRITE;
  std::vector<uint8_t> row(rowLen);
  for (int y = 0; y < im.h; ++y) {
    std::fill(row.begin(), row.end(), 0);
    const uint8_t* s = im.TopRow(y);
    size_t used = (size_t(im.w) * size_t(im.bpp) + 7) / 8;
    // Narrow pixels are only reordered, while 8-bit ones are recoded from their own colour into
    // the standard palette, since the image's palette is not written.
    for (size_t i = 0; i < used; ++i) {
      if (im.bpp == 1) row[i] = Reverse8(s[i]);
      else if (im.bpp == 4) row[i] = uint8_t(s[i] << 4 | s[i] >> 4);
      else row[i] = StandardIndex(im.pal[s[i]]);
    }
    // Pixels past the width stay zero.
    if (im.bpp == 1 && im.w % 8) row[used - 1] &= uint8_t((1u << (im.w % 8)) - 1);
    // After the swap the last real pixel sits in the low nibble, so the high one is cleared.
    if (im.bpp == 4 && im.w % 2) row[used - 1] &= 0x0F;
    if (!WriteAll(c.io, c.fd, row.data(), rowLen)) return GBM_ERR_WRITE;
  }
  return GBM_ERR_OK;
}

const char* SpriteError(int code) {
  switch (code) {
    case 1400: return "sprite has first bit that is not a multiple of 8";
    case 1401: return "sprite defined in unknown mode";
    case 1402: return "less sprites in file than index requested";
    case 1403: return "8 bit file does not have 0, 16 or 64 palette entries in it";
    default: return nullptr;
  }
}

// ---- Page segments

const uint8_t kEbcdic[256] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12,
    0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x22, 0x1D, 0x35, 0x1F, 0x40, 0x5A, 0x7F, 0x7B, 0x5B, 0x6C,
    0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F, 0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2,
    0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xAD, 0xE0, 0xBD, 0x5F,
    0x6D, 0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98,
    0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x4F, 0xD0, 0xA1, 0x07, 0x43, 0x20, 0x21, 0x1C, 0x23,
    0xEB, 0x24, 0x9B, 0x71, 0x28, 0x38, 0x49, 0x90, 0xBA, 0xEC, 0xDF, 0x45, 0x29, 0x2A, 0x9D, 0x72, 0x2B, 0x8A, 0x9A,
    0x67, 0x56, 0x64, 0x4A, 0x53, 0x68, 0x59, 0x46, 0xEA, 0xDA, 0x2C, 0xDE, 0x8B, 0x55, 0x41, 0xFE, 0x58, 0x51, 0x52,
    0x48, 0x69, 0xDB, 0x8E, 0x8D, 0x73, 0x74, 0x75, 0xFA, 0x15, 0xB0, 0xB1, 0xB3, 0xB4, 0xB5, 0x6A, 0xB7, 0xB8, 0xB9,
    0xCC, 0xBC, 0xAB, 0x3E, 0x3B, 0x0A, 0xBF, 0x8F, 0x3A, 0x14, 0xA0, 0x17, 0xCB, 0xCA, 0x1A, 0x1B, 0x9C, 0x04, 0x34,
    0xEF, 0x1E, 0x06, 0x08, 0x09, 0x77, 0x70, 0xBE, 0xBB, 0xAC, 0x54, 0x63, 0x65, 0x66, 0x62, 0x30, 0x42, 0x47, 0x57,
    0xEE, 0x33, 0xB6, 0xE1, 0xCD, 0xED, 0x36, 0x44, 0xCE, 0xCF, 0x31, 0xAA, 0xFC, 0x9E, 0xAE, 0x8C, 0xDD, 0xDC, 0x39,
    0xFB, 0x80, 0xAF, 0xFD, 0x78, 0x76, 0xB2, 0x9F, 0xFF};

// Three-byte record identifiers, compared with bytes 3 to 5 of each record's introducer.
enum PsegRecord : uint32_t {
  kComment = 0xD3EEEE,
  kBeginSegment = 0xD3A85F,
  kEndSegment = 0xD3A95F,
  kBeginImage = 0xD3A87B,
  kEndImage = 0xD3A97B,
  kOutputControl = 0xD3A77B,
  kInputDescriptor = 0xD3A67B,
  kCellPosition = 0xD3AC7B,
  kRasterData = 0xD3EE7B,
};

struct PsegIntro {
  uint32_t id = 0;
  int64_t start = 0;  // of the introducer
  int64_t dataLen = 0;
};

// Reads the introducer at the current position and leaves the stream at the record's first data
// byte, so a caller may read the data or pass the record to SkipRecord.
int NextRecord(ReadCtx& c, PsegIntro* r) {
  bool fix = HasOption(c.options, "fixrec");
  int64_t at = c.io.Seek(c.fd, 0, 1);
  for (int tries = 0;; ++tries) {
    uint8_t h[9];
    c.io.Seek(c.fd, at, 0);
    if (!ReadAll(c.io, c.fd, h, 9)) return GBM_ERR_READ;
    if (h[0] == 0x5A) {
      // The length leaves out the leading 0x5A but counts the other 8 introducer bytes, so 22
      // means 14 bytes of data; less than 8 is impossible.
      int len = Be16(h + 1);
      if (len < 8) return 1601;
      r->id = uint32_t(h[3]) << 16 | uint32_t(h[4]) << 8 | h[5];
      r->start = at;
      r->dataLen = len - 8;
      return GBM_ERR_OK;
    }
    // Stray bytes between records: move on a byte at a time, a few times.
    if (!fix || tries >= 10) return 1600;
    ++at;
  }
}

// Works from the record's start, so it lands on the next record however much of the data was read
// before.
void SkipRecord(ReadCtx& c, const PsegIntro& r) { c.io.Seek(c.fd, r.start + 9 + r.dataLen, 0); }

// aux: 0 position of the first cell or raster record, 1 default cell width, 2 default cell height.
int PsegHeader(ReadCtx& c) {
  bool described = false;
  for (;;) {
    PsegIntro r;
    if (int rc = NextRecord(c, &r)) return rc;
    switch (r.id) {
      case kComment:
      case kBeginSegment:
      case kBeginImage:
      case kOutputControl: SkipRecord(c, r); break;
      case kInputDescriptor: {
        uint8_t d[36] = {};
        if (r.dataLen < 32 || !ReadAll(c.io, c.fd, d, std::min<int64_t>(r.dataLen, 36))) return GBM_ERR_READ;
        int w = Be16(d + 18), h = Be16(d + 20), cw = Be16(d + 28), ch = Be16(d + 30);
        // Sizes must be whole bytes wide, because PsegData copies pixels a byte at a time.
        if (w % 8) return 1603;
        if (cw % 8) return 1604;
        c.img->w = w;
        c.img->h = h;
        c.aux[1] = cw;
        c.aux[2] = ch;
        described = true;
        SkipRecord(c, r);
        break;
      }
      case kCellPosition:
      case kRasterData:
        if (!described) return 1602;
        // Keeps the start of the introducer, not of the data, so that PsegData can read this same
        // record again from the top.
        c.aux[0] = r.start;
        c.img->bpp = 1;
        return GBM_ERR_OK;
      default: return 1601;
    }
  }
}

int PsegPalette(ReadCtx& c) {
  c.img->pal[0] = Rgb{255, 255, 255};
  c.img->pal[1] = Rgb{0, 0, 0};
  return GBM_ERR_OK;
}

int PsegData(ReadCtx& c) {
  Image& im = *c.img;
  int64_t cx = 0, cy = 0, cw = c.aux[1], ch = c.aux[2];
  // No default cell size means that one cell covers the whole image.
  if (cw == 0 && ch == 0) cw = im.w, ch = im.h;
  int64_t rowAt = cy;
  c.io.Seek(c.fd, c.aux[0], 0);
  std::vector<uint8_t> data;
  for (;;) {
    PsegIntro r;
    if (int rc = NextRecord(c, &r)) return rc;
    switch (r.id) {
      case kComment: SkipRecord(c, r); break;
      case kBeginSegment:
      case kBeginImage:
      case kOutputControl:
      case kInputDescriptor: return 1607;
      case kCellPosition: {
        uint8_t d[12];
        if (r.dataLen < 12 || !ReadAll(c.io, c.fd, d, 12)) return GBM_ERR_READ;
        int x = Be16(d), y = Be16(d + 2), w = Be16(d + 4), h = Be16(d + 6), fw = Be16(d + 8), fh = Be16(d + 10);
        if (x % 8) return 1606;
        if (w % 8) return 1605;
        cx = x, cy = y, cw = w, ch = h;
        rowAt = cy;
        // Clears the stated area to white, clipped to the image. A size of 0xFFFF in either
        // direction, or a height of 0, leaves the pixels alone.
        if (fw != 0xFFFF && fh != 0xFFFF && fh != 0)
          for (int64_t yy = cy; yy < std::min<int64_t>(cy + fh, im.h); ++yy)
            for (int64_t xx = cx; xx < std::min<int64_t>(cx + fw, im.w); ++xx)
              im.SetIndex(int(xx), int(im.h - 1 - yy), 0);
        SkipRecord(c, r);
        break;
      }
      case kRasterData: {
        // A cell narrower than a byte has no row to copy, and testing for it keeps the division
        // below from dividing by 0.
        int64_t rowBytes = cw / 8;
        if (rowBytes > 0) {
          data.resize(size_t(r.dataLen));
          if (!ReadAll(c.io, c.fd, data.data(), r.dataLen)) return GBM_ERR_READ;
          // A record may hold several rows: 600 bytes in a cell 600 pixels wide make 8 rows of 75.
          // rowAt runs on from one record to the next until a new cell position sets it.
          int64_t rows = r.dataLen / rowBytes;
          size_t stride = im.Stride();
          for (int64_t k = 0; k < rows; ++k, ++rowAt) {
            // Rows below the cell or the image are counted but not drawn.
            if (rowAt < 0 || rowAt >= im.h || rowAt >= cy + ch) continue;
            uint8_t* d = im.TopRow(int(rowAt));
            for (int64_t i = 0; i < rowBytes; ++i) {
              size_t col = size_t(cx / 8 + i);
              if (col < stride) d[col] = data[size_t(k * rowBytes + i)];
            }
          }
        }
        SkipRecord(c, r);
        break;
      }
      case kEndImage: {
        // Bits past the width read as white.
        if (im.w % 8)
          for (int y = 0; y < im.h; ++y) im.Row(y)[im.w / 8] &= uint8_t(0xFF00 >> (im.w % 8));
        return GBM_ERR_OK;
      }
      default: return 1601;
    }
  }
}

// Writes one record in the form NextRecord reads: 14 bytes of data are announced as 22.
bool PutRecord(WriteCtx& c, uint32_t id, const uint8_t* data, size_t len) {
  uint8_t h[9] = {0x5A, 0, 0, uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id), 0, 0, 0};
  PutBe16(h + 1, unsigned(8 + len));
  return WriteAll(c.io, c.fd, h, 9) && (len == 0 || WriteAll(c.io, c.fd, data, int64_t(len)));
}

int PsegWrite(WriteCtx& c) {
  const Image& im = c.img;
  if (im.bpp != 1) return GBM_ERR_NOT_SUPP;
  if (im.w > 2400 || im.h > 2400) return GBM_ERR_BAD_SIZE;
  uint8_t name[8];
  // The first eight characters of c.name, filled up with spaces and turned into EBCDIC; the same
  // bytes name the segment and the image, at their start and end.
  for (size_t i = 0; i < 8; ++i) name[i] = kEbcdic[i < c.name.size() ? uint8_t(c.name[i]) : uint8_t(' ')];
  const char* comment = "Written by GBM";
  uint8_t text[14];
  for (size_t i = 0; i < 14; ++i) text[i] = kEbcdic[uint8_t(comment[i])];
  uint8_t ioc[24] = {};
  ioc[8] = 0x2D;
  unsigned res = HasOption(c.options, "double") ? 2000 : 1000;
  PutBe16(ioc + 18, res);
  PutBe16(ioc + 20, res);
  ioc[22] = ioc[23] = 0xFF;
  uint8_t iid[36] = {};
  for (int at : {2, 4, 14, 16}) PutBe16(iid + at, 2400);
  // Rounded up to whole bytes, as PsegHeader refuses other widths, so an image 13 pixels wide is
  // read back as 16. The default cell size further on stays 0, which PsegData takes as one cell
  // for the whole image.
  PutBe16(iid + 18, unsigned((im.w + 7) / 8 * 8));
  PutBe16(iid + 20, unsigned(im.h));
  iid[26] = 0x2D;
  iid[32] = 0x00, iid[33] = 0x01, iid[34] = 0xFF, iid[35] = 0xFF;
  if (!PutRecord(c, kComment, text, 14) || !PutRecord(c, kBeginSegment, name, 8) ||
      !PutRecord(c, kBeginImage, name, 8) || !PutRecord(c, kOutputControl, ioc, 24) ||
      !PutRecord(c, kInputDescriptor, iid, 36))
    return GBM_ERR_WRITE;
  size_t rowBytes = size_t(im.w + 7) / 8;
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; y < im.h; ++y) {
    memcpy(row.data(), im.TopRow(y), rowBytes);
    // Blanks the padding pixels to white, which is index 0. With a width of 13 the mask is 0xF8
    // and keeps the 5 real pixels.
    if (im.w % 8) row[rowBytes - 1] &= uint8_t(0xFF00 >> (im.w % 8));
    if (!PutRecord(c, kRasterData, row.data(), rowBytes)) return GBM_ERR_WRITE;
  }
  if (!PutRecord(c, kEndImage, name, 8) || !PutRecord(c, kEndSegment, name, 8)) return GBM_ERR_WRITE;
  return GBM_ERR_OK;
}

const char* PsegError(int code) {
  switch (code) {
    case 1600: return "record in the PSEG file does not start with 0x5a (try fixrec option)";
    case 1601: return "bad/unknown record in PSEG file";
    case 1602: return "size record not seen before raster data or image cell position records";
    case 1603: return "width must be a multiple of 8";
    case 1604: return "default cell size must be a multiple of 8";
    case 1605: return "cell size must be a multiple of 8";
    case 1606: return "cell position must be a multiple of 8";
    case 1607: return "record found in an unexpected place";
    default: return nullptr;
  }
}

// ---- Portraits

constexpr int64_t kPortraitSize = 512 * 512 * 3;

int PortraitHeader(ReadCtx& c) {
  // The file has no header or magic, so its exact length of 786432 bytes is the only thing to
  // recognise it by.
  if (StreamSize(c.io, c.fd) != kPortraitSize) return 1800;
  c.img->w = c.img->h = 512;
  c.img->bpp = 24;
  return GBM_ERR_OK;
}

// The file holds all of red, then green, then blue, with every row mirrored: the last byte of a
// file row is the leftmost pixel.
int PortraitData(ReadCtx& c) {
  Image& im = *c.img;
  c.io.Seek(c.fd, 0, 0);
  uint8_t row[512];
  for (int plane = 0; plane < 3; ++plane) {
    int comp = 2 - plane;  // red, green, blue into (blue, green, red) pixels
    for (int y = 0; y < 512; ++y) {
      if (!ReadAll(c.io, c.fd, row, 512)) return GBM_ERR_READ;
      uint8_t* d = im.TopRow(y);
      for (int x = 0; x < 512; ++x) d[3 * x + comp] = row[511 - x];
    }
  }
  return GBM_ERR_OK;
}

// The same plane order and mirroring as PortraitData, so a picture written here reads back
// unchanged.
int PortraitWrite(WriteCtx& c) {
  const Image& im = c.img;
  if (im.bpp != 24) return GBM_ERR_NOT_SUPP;
  if (im.w != 512 || im.h != 512) return 1801;
  uint8_t row[512];
  for (int plane = 0; plane < 3; ++plane) {
    int comp = 2 - plane;
    for (int y = 0; y < 512; ++y) {
      const uint8_t* s = im.TopRow(y);
      for (int x = 0; x < 512; ++x) row[511 - x] = s[3 * x + comp];
      if (!WriteAll(c.io, c.fd, row, 512)) return GBM_ERR_WRITE;
    }
  }
  return GBM_ERR_OK;
}

const char* PortraitError(int code) {
  switch (code) {
    case 1800: return "file is not correct size";
    case 1801: return "portrait files can only hold 512x512 images";
    default: return nullptr;
  }
}

}  // namespace

const Handler kZelkHandler{"Zelk", "Qor Zelk", "ZLK", 0x44, ZelkHeader, ZelkPalette, ZelkData, ZelkWrite, ZelkError};
const Handler kVtxHandler{"VTX", "Qor Vantrix", "VTX", 0x44, VtxHeader, VtxPalette, VtxData, VtxWrite, VtxError};
// The pixels are 24-bit and use no palette, hence NoPalette; the same goes for portraits.
const Handler kYuv12cHandler{
    "YUV12C", "YUV12C Dranel Video Frame Buffer", "VID", 0x88, YuvHeader, NoPalette, YuvData, YuvWrite, YuvError};
const Handler kSpriteHandler{"Sprite",     "Archimedes Sprite from RiscOS",
                             "SPR SPRITE", 0x77,
                             SpriteHeader, SpritePalette,
                             SpriteData,   SpriteWrite,
                             SpriteError};
const Handler kPsegHandler{
    "PSEG", "Qor Printer Page Segment", "PSE PSEG", 0x11, PsegHeader, PsegPalette, PsegData, PsegWrite, PsegError};
const Handler kPortraitHandler{"Portrait", "Portrait",   "CVP",         0x88,         PortraitHeader,
                               NoPalette,  PortraitData, PortraitWrite, PortraitError};

}  // namespace imgkit
