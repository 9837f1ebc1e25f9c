// The published raster formats the kit reads and writes with its own code: Windows bitmaps
// (with their run-length forms), binary grey and pixel maps, X bitmaps, Targa and PCX. Every
// count read from a file is checked against what the image can hold before it is used.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "imgkit_internal.h"

namespace imgkit {

namespace {

// Gate for the depths that BmpHeader, BmpWrite and PcxWrite accept: 1, 4 and 8 bits are palette
// indexes, 24 is blue, green, red. 16 and 32 bits are refused.
bool SupportedDepth(int bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24; }

// ---- Windows bitmaps
// aux: 0 offset of the bits, 1 compression, 2 palette offset, 3 palette entries, 4 bytes per
// palette entry, 5 top-down.

int BmpHeader(ReadCtx& c) {
  // Fills the size, depth and aux that BmpPalette and BmpData depend on, so it has to run before
  // them. The header's own length picks the layout: 12 bytes has 16-bit sides and no compression
  // field, 40 to 256 has signed 32-bit sides, and of a longer header just the first 40 bytes are
  // read.
  uint8_t fh[14], ih[40] = {};
  if (!ReadAll(c.io, c.fd, fh, 14) || !ReadAll(c.io, c.fd, ih, 4)) return GBM_ERR_READ;
  if (fh[0] != 'B' || fh[1] != 'M') return GBM_ERR_BAD_MAGIC;
  uint32_t size = Le32(ih);
  int64_t w, h;
  int bpp, comp = 0;
  uint32_t used = 0;
  if (size == 12) {
    if (!ReadAll(c.io, c.fd, ih + 4, 8)) return GBM_ERR_READ;
    w = Le16(ih + 4), h = Le16(ih + 6), bpp = Le16(ih + 10);
    // The 12-byte header goes with three-byte palette entries, the longer ones with four;
    // BmpPalette steps through the table by this number.
    c.aux[4] = 3;
  } else if (size >= 40 && size <= 256) {
    if (!ReadAll(c.io, c.fd, ih + 4, 36)) return GBM_ERR_READ;
    w = int32_t(Le32(ih + 4)), h = int32_t(Le32(ih + 8)), bpp = Le16(ih + 14), comp = int(Le32(ih + 16));
    used = Le32(ih + 32);
    c.aux[4] = 4;
  } else {
    return GBM_ERR_BAD_MAGIC;
  }
  if (!SupportedDepth(bpp)) return GBM_ERR_NOT_SUPP;
  // Each run-length form is tied to one depth, 1 to 8 bits and 2 to 4 bits, so BmpData can tell
  // the pixel size from the compression alone.
  if (!(comp == 0 || (comp == 1 && bpp == 8) || (comp == 2 && bpp == 4))) return GBM_ERR_NOT_SUPP;
  // A negative height means the rows are stored from the top. The sign is kept in aux before it is
  // dropped, and the 64-bit type lets even the lowest 32-bit value be negated without overflow.
  c.aux[5] = h < 0;
  if (h < 0) h = -h;
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return GBM_ERR_BAD_SIZE;
  c.img->w = int(w);
  c.img->h = int(h);
  c.img->bpp = bpp;
  c.aux[0] = Le32(fh + 10);
  c.aux[1] = comp;
  c.aux[2] = 14 + int64_t(size);
  // A count of zero or one too large for the depth becomes the full table, which bounds the
  // palette at 256 entries. With 4 bits, a count of 10 stays 10, while 0 and 300 both give 16.
  c.aux[3] = bpp == 24 ? 0 : (used && used < (1u << bpp) ? used : (1u << bpp));
  return GBM_ERR_OK;
}

// Reads the table in one go from right behind the header. For 24 bits the entry count is 0, so
// nothing is read and the palette stays as it was.
int BmpPalette(ReadCtx& c) {
  int n = int(c.aux[3]), each = int(c.aux[4]);
  std::vector<uint8_t> raw(size_t(n * each));
  c.io.Seek(c.fd, c.aux[2], 0);
  if (!ReadAll(c.io, c.fd, raw.data(), int64_t(raw.size()))) return GBM_ERR_READ;
  for (int i = 0; i < n; ++i) {
    size_t at = size_t(i) * size_t(each);
    // Entries are stored blue, green, red; a fourth byte, where there is one, is skipped by the
    // step.
    c.img->pal[i] = Rgb{raw[at + 2], raw[at + 1], raw[at]};
  }
  return GBM_ERR_OK;
}

// Plain rows go straight into the image; run-length data is loaded whole and decoded from memory,
// so that the bounds checks are simple index tests.
int BmpData(ReadCtx& c) {
  Image& im = *c.img;
  c.io.Seek(c.fd, c.aux[0], 0);
  size_t stride = im.Stride();
  if (c.aux[1] == 0) {
    // Each read takes a full Stride, padding included, so this relies on the image rows being laid
    // out like the file's rows, which the format pads to four bytes.
    for (int y = 0; y < im.h; ++y) {
      uint8_t* d = c.aux[5] ? im.TopRow(y) : im.Row(y);
      if (!ReadAll(c.io, c.fd, d, int64_t(stride))) return GBM_ERR_READ;
    }
    return GBM_ERR_OK;
  }
  // Run-length forms: pairs (count, index) or escapes; everything stays inside the image.
  std::vector<uint8_t> src;
  // All bytes from the start of the bits to the end of the stream count as run-length data;
  // decoding stops by itself at the end marker or past the last row.
  int64_t avail = StreamSize(c.io, c.fd) - c.aux[0];
  if (avail <= 0) return GBM_ERR_READ;
  src.resize(size_t(avail));
  c.io.Seek(c.fd, c.aux[0], 0);
  if (!ReadAll(c.io, c.fd, src.data(), avail)) return GBM_ERR_READ;
  bool four = c.aux[1] == 2;
  int x = 0, y = 0;
  size_t i = 0;
  // Pixels outside the image are dropped but x still advances, so an overlong run is cut at the
  // right edge and does not wrap into the next row. Decoded y counts from the bottom unless the
  // file is top-down.
  auto put = [&](int v) {
    if (x < im.w && y < im.h) im.SetIndex(x, c.aux[5] ? im.h - 1 - y : y, v);
    ++x;
  };
  while (i + 1 < src.size()) {
    uint8_t n = src[i++], v = src[i++];
    if (n) {
      // A run in the 4-bit form alternates the two halves of the byte, high half first: count 5
      // with 0x12 gives 1, 2, 1, 2, 1. In the 8-bit form the byte itself is repeated.
      for (int k = 0; k < n; ++k) put(four ? (k & 1 ? v & 15 : v >> 4) : v);
    } else if (v == 0) {
      x = 0, ++y;
    } else if (v == 1) {
      return GBM_ERR_OK;
    } else if (v == 2) {
      // A jump needs two more bytes, right and up in file order. It may land outside the image:
      // put ignores a large x, and a large y ends the decoding below.
      if (i + 1 >= src.size()) return GBM_ERR_READ;
      x += src[i++];
      y += src[i++];
    } else {
      // Literal pixels: v is a pixel count of 3 or more, so the 4-bit form needs half as many
      // bytes, rounded up. Five pixels take three bytes.
      size_t bytes = four ? (v + 1u) / 2 : v;
      if (i + bytes > src.size()) return GBM_ERR_READ;
      for (int k = 0; k < v; ++k)
        put(four ? (k & 1 ? src[i + size_t(k / 2)] & 15 : src[i + size_t(k / 2)] >> 4) : src[i + size_t(k)]);
      // Literal blocks are padded to an even length, so three bytes move the index by four.
      // Without this the next pair would be read one byte off.
      i += (bytes + 1) & ~size_t(1);
    }
    if (y >= im.h) return GBM_ERR_OK;
  }
  // Data that ends without an end marker is accepted; pixels not reached keep what the image held
  // before.
  return GBM_ERR_OK;
}

// Writes an uncompressed bitmap with the 40-byte header and a full palette for the depth. The
// pixel rows go out in one piece from im.rows, so their order and padding in memory must be those
// of the file, bottom row first.
int BmpWrite(WriteCtx& c) {
  const Image& im = c.img;
  if (!SupportedDepth(im.bpp)) return GBM_ERR_NOT_SUPP;
  uint32_t entries = im.bpp == 24 ? 0 : 1u << im.bpp;
  uint64_t bits = uint64_t(im.Stride()) * uint64_t(im.h);
  // The pixels start behind both headers and the palette: 14 + 40 + 256 * 4 = 1078 for 8 bits, and
  // 54 for 24 bits, which has no palette.
  uint32_t off = 14 + 40 + entries * 4;
  // The sum is taken in 64 bits because the file size and the pixel size are stored in 32-bit
  // fields and would otherwise wrap.
  if (bits + off > UINT32_MAX) return GBM_ERR_BAD_SIZE;
  std::vector<uint8_t> h(off, 0);
  h[0] = 'B', h[1] = 'M';
  PutLe32(&h[2], uint32_t(off + bits));
  PutLe32(&h[10], off);
  PutLe32(&h[14], 40);
  PutLe32(&h[18], uint32_t(im.w));
  PutLe32(&h[22], uint32_t(im.h));
  PutLe16(&h[26], 1);
  PutLe16(&h[28], unsigned(im.bpp));
  PutLe32(&h[34], uint32_t(bits));
  PutLe32(&h[38], 2835);
  PutLe32(&h[42], 2835);
  PutLe32(&h[46], entries);
  for (uint32_t i = 0; i < entries; ++i) {
    h[54 + 4 * i] = im.pal[i].b;
    h[55 + 4 * i] = im.pal[i].g;
    h[56 + 4 * i] = im.pal[i].r;
  }
  if (!WriteAll(c.io, c.fd, h.data(), off) || !WriteAll(c.io, c.fd, im.rows.data(), int64_t(bits)))
    return GBM_ERR_WRITE;
  return GBM_ERR_OK;
}

// ---- Portable grey and pixel maps (binary)

// Reads the header's numbers after the magic, skipping blanks and comments; aux 0 is the data start.
bool PnmNumbers(ReadCtx& c, int count, long* out) {
  // Reads byte by byte so as to consume exactly one blank after the last number. The pixels start
  // with the next byte, which may itself look like a blank or a digit, so reading ahead would lose
  // the data start.
  uint8_t ch;
  for (int k = 0; k < count; ++k) {
    // -1 means no digit seen yet, which tells leading blanks, to be skipped, from the blank that
    // ends a number.
    long v = -1;
    for (;;) {
      if (c.io.Read(c.fd, &ch, 1) != 1) return false;
      if (ch == '#') {
        while (c.io.Read(c.fd, &ch, 1) == 1 && ch != '\n') {
        }
        continue;
      }
      if (isdigit(ch)) {
        v = v < 0 ? ch - '0' : v * 10 + (ch - '0');
        // The cap keeps the value from overflowing however many digits the file holds.
        if (v > 1000000) return false;
      } else if (isspace(ch)) {
        if (v >= 0) break;
      } else {
        return false;
      }
    }
    out[k] = v;
  }
  return true;
}

// Shared by the grey and colour forms, which differ in the magic digit and the depth. A maximum
// above 255 is refused because such files use two bytes per sample.
int PnmHeader(ReadCtx& c, char kind) {
  uint8_t m[2];
  if (!ReadAll(c.io, c.fd, m, 2)) return GBM_ERR_READ;
  if (m[0] != 'P' || m[1] != uint8_t(kind)) return GBM_ERR_BAD_MAGIC;
  long n[3];
  if (!PnmNumbers(c, 3, n)) return GBM_ERR_READ;
  if (n[2] < 1 || n[2] > 255) return GBM_ERR_NOT_SUPP;
  if (n[0] <= 0 || n[1] <= 0 || n[0] > kMaxSide || n[1] > kMaxSide) return GBM_ERR_BAD_SIZE;
  c.img->w = int(n[0]);
  c.img->h = int(n[1]);
  c.img->bpp = kind == '5' ? 8 : 24;
  // PnmNumbers has just consumed the blank after the maximum, so the current position is the data
  // start. For "P5", "4 2" and "255", each ended by a newline, that is 3 + 4 + 4 = 11.
  c.aux[0] = c.io.Seek(c.fd, 0, 1);
  c.aux[1] = n[2];
  return GBM_ERR_OK;
}

int PgmHeader(ReadCtx& c) { return PnmHeader(c, '5'); }
int PpmHeader(ReadCtx& c) { return PnmHeader(c, '6'); }

// Grey samples are kept unscaled as indexes, and the palette does the scaling to 255. With a
// maximum of 15, index 7 becomes 119; indexes above the maximum are capped at white. The header's
// check for at least 1 rules out a division by zero.
int PgmPalette(ReadCtx& c) {
  for (int i = 0; i < 256; ++i) {
    auto v = uint8_t(std::min<int64_t>(255, int64_t(i) * 255 / c.aux[1]));
    c.img->pal[i] = Rgb{v, v, v};
  }
  return GBM_ERR_OK;
}

// File rows run from the top and have no padding, so just w bytes are read per row and the image's
// own padding is left alone.
int PgmData(ReadCtx& c) {
  c.io.Seek(c.fd, c.aux[0], 0);
  for (int y = 0; y < c.img->h; ++y)
    if (!ReadAll(c.io, c.fd, c.img->TopRow(y), c.img->w)) return GBM_ERR_READ;
  return GBM_ERR_OK;
}

// Colour samples have no palette to scale them, so unlike PgmData this changes the pixels
// themselves: red and blue swap places, then each sample is stretched to 255. With a maximum of
// 100, 50 becomes 127.
int PpmData(ReadCtx& c) {
  Image& im = *c.img;
  c.io.Seek(c.fd, c.aux[0], 0);
  for (int y = 0; y < im.h; ++y) {
    uint8_t* d = im.TopRow(y);
    if (!ReadAll(c.io, c.fd, d, int64_t(im.w) * 3)) return GBM_ERR_READ;
    for (int x = 0; x < im.w; ++x) std::swap(d[3 * x], d[3 * x + 2]);
    if (c.aux[1] != 255)
      for (int k = 0; k < 3 * im.w; ++k) d[k] = uint8_t(std::min<int64_t>(255, d[k] * 255 / c.aux[1]));
  }
  return GBM_ERR_OK;
}

bool PnmWriteHeader(WriteCtx& c, char kind) {
  std::string h =
      "P" + std::string(1, kind) + "\n" + std::to_string(c.img.w) + " " + std::to_string(c.img.h) + "\n255\n";
  return WriteAll(c.io, c.fd, h.data(), int64_t(h.size()));
}

// Takes 8-bit images and turns each index into the grey value of its palette colour through a
// table, so the file needs no palette and its maximum is 255.
int PgmWrite(WriteCtx& c) {
  const Image& im = c.img;
  if (im.bpp != 8) return GBM_ERR_NOT_SUPP;
  if (!PnmWriteHeader(c, '5')) return GBM_ERR_WRITE;
  uint8_t grey[256];
  for (int i = 0; i < 256; ++i) grey[i] = uint8_t(Grey(im.pal[i].r, im.pal[i].g, im.pal[i].b));
  std::vector<uint8_t> row(size_t(im.w));
  for (int y = 0; y < im.h; ++y) {
    const uint8_t* s = im.TopRow(y);
    for (int x = 0; x < im.w; ++x) row[size_t(x)] = grey[s[x]];
    if (!WriteAll(c.io, c.fd, row.data(), im.w)) return GBM_ERR_WRITE;
  }
  return GBM_ERR_OK;
}

// Copies each row into a separate buffer to swap red and blue, since the source image is const and
// its rows may carry padding that the format does not have.
int PpmWrite(WriteCtx& c) {
  const Image& im = c.img;
  if (im.bpp != 24) return GBM_ERR_NOT_SUPP;
  if (!PnmWriteHeader(c, '6')) return GBM_ERR_WRITE;
  std::vector<uint8_t> row(size_t(im.w) * 3);
  for (int y = 0; y < im.h; ++y) {
    const uint8_t* s = im.TopRow(y);
    for (int x = 0; x < im.w; ++x) {
      uint8_t* d = &row[3 * size_t(x)];
      d[0] = s[3 * x + 2], d[1] = s[3 * x + 1], d[2] = s[3 * x];
    }
    if (!WriteAll(c.io, c.fd, row.data(), int64_t(row.size()))) return GBM_ERR_WRITE;
  }
  return GBM_ERR_OK;
}

// ---- X bitmaps: C source text; bit 0 of each byte is the leftmost pixel, 1 is foreground.

bool ReadText(ReadCtx& c, std::string* text) {
  // Loads the whole file as text, limited to 64 MiB because the size sets the allocation. An empty
  // file counts as a failure.
  int64_t n = StreamSize(c.io, c.fd);
  if (n <= 0 || n > (int64_t(64) << 20)) return false;
  text->resize(size_t(n));
  c.io.Seek(c.fd, 0, 0);
  return ReadAll(c.io, c.fd, text->data(), n);
}

// Returns the number behind the first #define whose line holds the suffix followed by a number, or
// -1. Each line is cut out before parsing, so strtol cannot run on into the next line and pick up
// a number there.
long XbmDefine(const std::string& t, const char* suffix) {
  size_t at = 0;
  while ((at = t.find("#define", at)) != std::string::npos) {
    size_t e = t.find('\n', at);
    std::string line = t.substr(at, e == std::string::npos ? std::string::npos : e - at);
    at += 7;
    size_t s = line.find(suffix);
    if (s == std::string::npos) continue;
    const char* p = line.c_str() + s + strlen(suffix);
    char* end = nullptr;
    long v = strtol(p, &end, 10);
    if (end != p) return v;
  }
  return -1;
}

// A missing width or height comes back as -1 and means the text is not an X bitmap, while a zero
// or overlarge one is a bad size.
int XbmHeader(ReadCtx& c) {
  std::string t;
  if (!ReadText(c, &t)) return GBM_ERR_READ;
  long w = XbmDefine(t, "_width"), h = XbmDefine(t, "_height");
  if (w < 0 || h < 0) return GBM_ERR_BAD_MAGIC;
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return GBM_ERR_BAD_SIZE;
  c.img->w = int(w);
  c.img->h = int(h);
  c.img->bpp = 1;
  return GBM_ERR_OK;
}

int XbmPalette(ReadCtx& c) {
  c.img->pal[0] = Rgb{255, 255, 255};
  c.img->pal[1] = Rgb{0, 0, 0};
  return GBM_ERR_OK;
}

// Reads the text again and needs just the image's width and height from XbmHeader. Values are
// taken from behind the first brace until the image is full; anything after that is ignored.
int XbmData(ReadCtx& c) {
  Image& im = *c.img;
  std::string t;
  if (!ReadText(c, &t)) return GBM_ERR_READ;
  size_t at = t.find('{');
  if (at == std::string::npos) return GBM_ERR_READ;
  // Rows are whole bytes: 10 by 3 pixels take 2 bytes per row, 6 in all. Byte 3 of these lands in
  // row 1, byte 1.
  size_t perRow = size_t(im.w + 7) / 8, need = perRow * size_t(im.h), got = 0;
  const char* p = t.c_str() + at + 1;
  while (got < need) {
    while (*p && *p != '0' && *p != '}') ++p;
    // Each value is found by its leading 0, as in 0x1f. Meeting the closing brace or the end of
    // the text here means there are too few values.
    if (*p != '0') return GBM_ERR_READ;
    char* end = nullptr;
    long v = strtol(p, &end, 16);
    if (end == p || v < 0 || v > 255) return GBM_ERR_READ;
    p = end;
    // The bits are mirrored because the image keeps its leftmost pixel in the high bit.
    im.TopRow(int(got / perRow))[got % perRow] = Reverse8(uint8_t(v));
    ++got;
  }
  return GBM_ERR_OK;
}

int XbmWrite(WriteCtx& c) {
  const Image& im = c.img;
  if (im.bpp != 1) return GBM_ERR_NOT_SUPP;
  // The C identifier is built from the file name: directories and everything from the first dot
  // go, other characters become underscores, and a leading digit gets an x in front.
  // "/a/my-icon.xbm" gives my_icon and "9.xbm" gives x9.
  std::string base =
      c.name.substr(c.name.find_last_of("/\\") == std::string::npos ? 0 : c.name.find_last_of("/\\") + 1);
  base = base.substr(0, base.find('.'));
  for (char& ch : base)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  if (base.empty() || isdigit(static_cast<unsigned char>(base[0]))) base = "x" + base;
  std::string out = "#define " + base + "_width " + std::to_string(im.w) + "\n#define " + base + "_height " +
                    std::to_string(im.h) + "\nstatic char " + base + "_bits[] = {";
  size_t perRow = size_t(im.w + 7) / 8;
  char hex[8];
  for (int y = 0; y < im.h; ++y)
    for (size_t i = 0; i < perRow; ++i) {
      uint8_t b = im.TopRow(y)[i];
      // Clears the unused bits of the last byte so that stray padding does not reach the file. For
      // a width of 10, 0xFF00 >> 2 leaves 0xC0, the two leftmost pixels. This must come before the
      // bits are mirrored.
      if (i == perRow - 1 && im.w % 8) b &= uint8_t(0xFF00 >> (im.w % 8));
      snprintf(hex, sizeof hex, "0x%02x", Reverse8(b));
      size_t k = size_t(y) * perRow + i;
      // The separator is written before each value, so no comma follows the last one; a new line
      // starts after every twelve values.
      out += (k ? (k % 12 ? ", " : ",\n  ") : "\n  ");
      out += hex;
    }
  out += "};\n";
  return WriteAll(c.io, c.fd, out.data(), int64_t(out.size())) ? GBM_ERR_OK : GBM_ERR_WRITE;
}

// ---- Targa
// aux: 0 data offset, 1 image type, 2 colour map start, 3 entries, 4 entry bits, 5 top-down,
// 6 pixel bits.

int TgaHeader(ReadCtx& c) {
  // Types 1, 2 and 3 are mapped, colour and grey; adding 8 gives the run-length form of each,
  // which TgaData tests for. Colour pixels of 32 bits are accepted but end up as 24.
  uint8_t h[18];
  if (!ReadAll(c.io, c.fd, h, 18)) return GBM_ERR_READ;
  int type = h[2], pixBits = h[16];
  bool mapped = type == 1 || type == 9, grey = type == 3 || type == 11, rgb = type == 2 || type == 10;
  if (!mapped && !grey && !rgb) return GBM_ERR_BAD_MAGIC;
  if ((mapped || grey) && pixBits != 8) return GBM_ERR_NOT_SUPP;
  if (rgb && pixBits != 24 && pixBits != 32) return GBM_ERR_NOT_SUPP;
  int mapBits = h[7];
  if (mapped && mapBits != 24 && mapBits != 32) return GBM_ERR_NOT_SUPP;
  c.img->w = Le16(h + 12);
  c.img->h = Le16(h + 14);
  c.img->bpp = rgb ? 24 : 8;
  // The pixels follow the 18-byte header, the identification text and the colour map. With no text
  // and 256 entries of 24 bits that is 18 + 768 = 786.
  c.aux[0] = 18 + int64_t(h[0]) + (h[1] ? int64_t(Le16(h + 5)) * (mapBits / 8) : 0);
  c.aux[1] = type;
  c.aux[2] = Le16(h + 3);
  c.aux[3] = Le16(h + 5);
  c.aux[4] = mapBits;
  c.aux[5] = (h[17] & 0x20) != 0;
  c.aux[6] = pixBits;
  return GBM_ERR_OK;
}

int TgaPalette(ReadCtx& c) {
  Rgb* pal = c.img->pal;
  // Grey images use the sample as index, so a straight ramp makes each index its own brightness.
  if (c.aux[1] == 3 || c.aux[1] == 11) {
    for (int i = 0; i < 256; ++i) pal[i] = Rgb{uint8_t(i), uint8_t(i), uint8_t(i)};
    return GBM_ERR_OK;
  }
  int each = int(c.aux[4] / 8);
  int64_t n = c.aux[3];
  std::vector<uint8_t> raw(size_t(n * each));
  uint8_t idLen;
  c.io.Seek(c.fd, 0, 0);
  if (!ReadAll(c.io, c.fd, &idLen, 1)) return GBM_ERR_READ;
  // The text length is read again from byte 0 because aux keeps the start of the pixels but not
  // that of the map.
  c.io.Seek(c.fd, 18 + idLen, 0);
  if (!ReadAll(c.io, c.fd, raw.data(), int64_t(raw.size()))) return GBM_ERR_READ;
  for (int64_t i = 0; i < n; ++i) {
    int64_t at = c.aux[2] + i;
    if (at < 256) pal[at] = Rgb{raw[size_t(i * each + 2)], raw[size_t(i * each + 1)], raw[size_t(i * each)]};
  }
  return GBM_ERR_OK;
}

// Decodes into one flat buffer, then copies row by row. This lets a packet run across the end of a
// row, and keeps the row order and the loss of the fourth byte out of the decoding.
int TgaData(ReadCtx& c) {
  Image& im = *c.img;
  int in = int(c.aux[6] / 8), out = im.bpp / 8;
  bool rle = c.aux[1] >= 9;
  c.io.Seek(c.fd, c.aux[0], 0);
  std::vector<uint8_t> px(size_t(im.w) * size_t(im.h) * size_t(in));
  if (!rle) {
    if (!ReadAll(c.io, c.fd, px.data(), int64_t(px.size()))) return GBM_ERR_READ;
  } else {
    size_t at = 0;
    uint8_t head, one[4];
    while (at < px.size()) {
      if (!ReadAll(c.io, c.fd, &head, 1)) return GBM_ERR_READ;
      // The low seven bits hold the count minus one and the high bit tells a repeat from literals:
      // 0x83 repeats one pixel four times, 0x03 is followed by four separate pixels. Both kinds
      // are cut at the end of the buffer.
      size_t n = (head & 0x7F) + 1u;
      if (head & 0x80) {
        if (!ReadAll(c.io, c.fd, one, in)) return GBM_ERR_READ;
        for (size_t k = 0; k < n && at < px.size(); ++k, at += size_t(in)) memcpy(&px[at], one, size_t(in));
      } else {
        size_t bytes = std::min(n * size_t(in), px.size() - at);
        if (!ReadAll(c.io, c.fd, &px[at], int64_t(bytes))) return GBM_ERR_READ;
        at += bytes;
      }
    }
  }
  for (int y = 0; y < im.h; ++y) {
    const uint8_t* s = &px[size_t(y) * size_t(im.w) * size_t(in)];
    uint8_t* d = c.aux[5] ? im.TopRow(y) : im.Row(y);
    // With 32-bit input, three of every four bytes are copied, which drops the last one; the
    // colour order already matches the image.
    for (int x = 0; x < im.w; ++x) memcpy(d + x * out, s + x * in, size_t(out));
  }
  return GBM_ERR_OK;
}

// Writes uncompressed data. The descriptor byte stays 0, which says bottom row first, so the rows
// go out through Row and not TopRow, without the image's padding.
int TgaWrite(WriteCtx& c) {
  const Image& im = c.img;
  if (im.bpp != 8 && im.bpp != 24) return GBM_ERR_NOT_SUPP;
  uint8_t h[18] = {};
  bool mapped = im.bpp == 8;
  h[1] = mapped;
  h[2] = mapped ? 1 : 2;
  if (mapped) PutLe16(h + 5, 256), h[7] = 24;
  PutLe16(h + 12, unsigned(im.w));
  PutLe16(h + 14, unsigned(im.h));
  h[16] = uint8_t(im.bpp);
  if (!WriteAll(c.io, c.fd, h, 18)) return GBM_ERR_WRITE;
  if (mapped) {
    uint8_t map[768];
    for (int i = 0; i < 256; ++i) map[3 * i] = im.pal[i].b, map[3 * i + 1] = im.pal[i].g, map[3 * i + 2] = im.pal[i].r;
    if (!WriteAll(c.io, c.fd, map, 768)) return GBM_ERR_WRITE;
  }
  int64_t bytes = int64_t(im.w) * (im.bpp / 8);
  for (int y = 0; y < im.h; ++y)
    if (!WriteAll(c.io, c.fd, im.Row(y), bytes)) return GBM_ERR_WRITE;
  return GBM_ERR_OK;
}

// ---- PCX
// aux: 0 bits per pixel per plane, 1 planes, 2 bytes per plane line.

int PcxHeader(ReadCtx& c) {
  // Accepts the plane layouts that PcxData can unpack; one bit in four planes and four bits in one
  // plane both become a 4-bit image.
  uint8_t h[128];
  if (!ReadAll(c.io, c.fd, h, 128)) return GBM_ERR_READ;
  if (h[0] != 10 || h[2] != 1) return GBM_ERR_BAD_MAGIC;
  int bits = h[3], planes = h[65];
  int bpp = bits == 1 && planes == 1   ? 1
            : bits == 1 && planes == 4 ? 4
            : bits == 4 && planes == 1 ? 4
            : bits == 8 && planes == 1 ? 8
            : bits == 8 && planes == 3 ? 24
                                       : 0;
  if (!bpp) return GBM_ERR_NOT_SUPP;
  // The header stores the corners of the picture, both included, so 0 to 9 is a width of 10.
  // Corners in the wrong order give zero or less and are refused.
  int64_t w = int64_t(Le16(h + 8)) - Le16(h + 4) + 1, hh = int64_t(Le16(h + 10)) - Le16(h + 6) + 1;
  int64_t lineBytes = Le16(h + 66);
  if (w <= 0 || hh <= 0 || w > kMaxSide || hh > kMaxSide) return GBM_ERR_BAD_SIZE;
  // PcxData indexes its line buffer by x without further checks, so this test is what keeps those
  // reads inside the buffer.
  if (lineBytes * 8 < w * bits) return GBM_ERR_BAD_SIZE;
  c.img->w = int(w);
  c.img->h = int(hh);
  c.img->bpp = bpp;
  c.aux[0] = bits;
  c.aux[1] = planes;
  c.aux[2] = lineBytes;
  return GBM_ERR_OK;
}

// The 256-colour table sits in the last 769 bytes of the file behind a marker byte of 12; smaller
// palettes are in the header from byte 16.
int PcxPalette(ReadCtx& c) {
  Rgb* pal = c.img->pal;
  if (c.img->bpp == 8) {
    int64_t size = StreamSize(c.io, c.fd);
    uint8_t tail[769];
    if (size < 128 + 769) return GBM_ERR_READ;
    c.io.Seek(c.fd, size - 769, 0);
    if (!ReadAll(c.io, c.fd, tail, 769) || tail[0] != 12) return GBM_ERR_READ;
    for (int i = 0; i < 256; ++i) pal[i] = Rgb{tail[1 + 3 * i], tail[2 + 3 * i], tail[3 + 3 * i]};
    return GBM_ERR_OK;
  }
  uint8_t h[128];
  c.io.Seek(c.fd, 0, 0);
  if (!ReadAll(c.io, c.fd, h, 128)) return GBM_ERR_READ;
  for (int i = 0; i < 16; ++i) pal[i] = Rgb{h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i]};
  // Two equal colours would make a 1-bit picture invisible, so black and white are used in their
  // place.
  if (c.img->bpp == 1 && pal[0] == pal[1]) pal[0] = Rgb{0, 0, 0}, pal[1] = Rgb{255, 255, 255};
  return GBM_ERR_OK;
}

// Each pass unpacks one row with all its planes into scan, then gathers the pixels. A run may
// cross from plane to plane, but what reaches past the row is dropped and the next row starts with
// a new code.
int PcxData(ReadCtx& c) {
  Image& im = *c.img;
  int64_t line = c.aux[2], planes = c.aux[1], bits = c.aux[0];
  std::vector<uint8_t> scan(size_t(line * planes));
  c.io.Seek(c.fd, 128, 0);
  uint8_t b, v;
  for (int y = 0; y < im.h; ++y) {
    size_t at = 0;
    while (at < scan.size()) {
      if (!ReadAll(c.io, c.fd, &b, 1)) return GBM_ERR_READ;
      size_t n = 1;
      v = b;
      // Two high bits set mark a count in the low six, followed by the value: 0xC5 0x07 gives five
      // sevens. A count of 0 adds nothing.
      if ((b & 0xC0) == 0xC0) {
        n = b & 0x3F;
        if (!ReadAll(c.io, c.fd, &v, 1)) return GBM_ERR_READ;
      }
      for (size_t k = 0; k < n && at < scan.size(); ++k) scan[at++] = v;
    }
    for (int x = 0; x < im.w; ++x) {
      if (im.bpp == 24) {
        uint8_t* d = im.TopRow(y) + 3 * x;
        d[2] = scan[size_t(x)], d[1] = scan[size_t(line + x)], d[0] = scan[size_t(2 * line + x)];
      } else if (bits == 1) {
        int idx = 0;
        // Each plane gives one bit of the index, plane 0 the lowest. A pixel set in planes 0 and 2
        // has index 1 + 4 = 5.
        for (int64_t p = 0; p < planes; ++p) idx |= ((scan[size_t(p * line + x / 8)] >> (7 - x % 8)) & 1) << p;
        im.SetIndex(x, im.h - 1 - y, idx);
      } else if (bits == 4) {
        im.SetIndex(x, im.h - 1 - y, x & 1 ? scan[size_t(x / 2)] & 15 : scan[size_t(x / 2)] >> 4);
      } else {
        im.SetIndex(x, im.h - 1 - y, scan[size_t(x)]);
      }
    }
  }
  return GBM_ERR_OK;
}

bool PcxLine(WriteCtx& c, const uint8_t* s, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n;) {
    size_t run = 1;
    while (i + run < n && run < 63 && s[i + run] == s[i]) ++run;
    // A single byte of 0xC0 or more must be written as a run of one, or a reader would take it for
    // a count: 0xC8 becomes 0xC1 0xC8. A hundred fives become 0xFF 0x05 0xE5 0x05, for 63 and 37.
    if (run > 1 || (s[i] & 0xC0) == 0xC0) out.push_back(uint8_t(0xC0 | run));
    out.push_back(s[i]);
    i += run;
  }
  return WriteAll(c.io, c.fd, out.data(), int64_t(out.size()));
}

int PcxWrite(WriteCtx& c) {
  const Image& im = c.img;
  if (!SupportedDepth(im.bpp)) return GBM_ERR_NOT_SUPP;
  int bits = im.bpp == 24 ? 8 : im.bpp, planes = im.bpp == 24 ? 3 : 1;
  // Rounds the line up to an even number of bytes: 11 pixels of 8 bits give 12.
  int64_t line = ((int64_t(im.w) * bits + 15) / 16) * 2;
  uint8_t h[128] = {10, 5, 1, uint8_t(bits)};
  PutLe16(h + 8, unsigned(im.w - 1));
  PutLe16(h + 10, unsigned(im.h - 1));
  PutLe16(h + 12, 72);
  PutLe16(h + 14, 72);
  if (im.bpp <= 4)
    for (int i = 0; i < 16; ++i) h[16 + 3 * i] = im.pal[i].r, h[17 + 3 * i] = im.pal[i].g, h[18 + 3 * i] = im.pal[i].b;
  h[65] = uint8_t(planes);
  PutLe16(h + 66, unsigned(line));
  PutLe16(h + 68, 1);
  if (!WriteAll(c.io, c.fd, h, 128)) return GBM_ERR_WRITE;
  std::vector<uint8_t> scan(size_t(line * planes));
  for (int y = 0; y < im.h; ++y) {
    // Clearing the buffer keeps the fill bytes at the end of each line at zero.
    std::fill(scan.begin(), scan.end(), 0);
    const uint8_t* s = im.TopRow(y);
    if (im.bpp == 24) {
      for (int x = 0; x < im.w; ++x)
        scan[size_t(x)] = s[3 * x + 2], scan[size_t(line + x)] = s[3 * x + 1], scan[size_t(2 * line + x)] = s[3 * x];
    } else {
      memcpy(scan.data(), s, (size_t(im.w) * size_t(bits) + 7) / 8);
    }
    if (!PcxLine(c, scan.data(), scan.size())) return GBM_ERR_WRITE;
  }
  // The large palette goes behind the last row, where PcxPalette looks for it by counting back
  // from the end, so nothing may be written after it.
  if (im.bpp == 8) {
    uint8_t tail[769] = {12};
    for (int i = 0; i < 256; ++i)
      tail[1 + 3 * i] = im.pal[i].r, tail[2 + 3 * i] = im.pal[i].g, tail[3 + 3 * i] = im.pal[i].b;
    if (!WriteAll(c.io, c.fd, tail, 769)) return GBM_ERR_WRITE;
  }
  return GBM_ERR_OK;
}

}  // namespace

// The functions stand in the order header, palette, data, write. The three reading steps share one
// ReadCtx, and the header step must come first because the others use the size and aux it sets.
const Handler kBitmapHandler{"Bitmap",
                             "Pemix 1.1, 1.2, 2.0 / Windows 3.0 bitmap",
                             "BMP VGA BGA RLE DIB RL4 RL8",
                             0xFF,
                             BmpHeader,
                             BmpPalette,
                             BmpData,
                             BmpWrite,
                             NoErrors};
const Handler kGreymapHandler{
    "Greymap", "Portable Greyscale-map (binary P5 type)", "PGM", 0x44, PgmHeader, PgmPalette, PgmData, PgmWrite,
    NoErrors};
// Pixels here are direct colours, so the palette step is the shared NoPalette.
const Handler kPixmapHandler{
    "Pixmap", "Portable Pixel-map (binary P6 type)", "PPM", 0x88, PpmHeader, NoPalette, PpmData, PpmWrite, NoErrors};
const Handler kXbmHandler{"XBitmap", "X Windows Bitmap", "XBM",   0x11, XbmHeader, XbmPalette,
                          XbmData,   XbmWrite,           NoErrors};
const Handler kTargaHandler{
    "Targa", "Truevision Targa/Vista bitmap", "TGA VST AFI", 0xCC, TgaHeader, TgaPalette, TgaData, TgaWrite, NoErrors};
const Handler kPcxHandler{
    "PCX", "ZSoft PC Paintbrush Image format", "PCX PCC", 0xFF, PcxHeader, PcxPalette, PcxData, PcxWrite, NoErrors};

}  // namespace imgkit
