// The bit-plane formats: GEM raster images (with the XIMG palette) and Amiga IFF/ILBM. Both keep
// each row as one line of bits per plane; a pixel's index has plane 0 as its lowest bit, and the
// 24-plane forms hold red, green and blue in planes 0-7, 8-15 and 16-23. Decoders write only inside
// the row they are filling, however the runs in the file claim otherwise.
#include <algorithm>
#include <vector>

#include "imgkit_internal.h"

namespace imgkit {

namespace {

// Rounds a file's plane count up to a depth the image can hold: 3 planes become 4 bits, 5 to 8
// become 8, and 24 stays 24. Any other count, such as 16, gives 0, which both header readers turn
// into GBM_ERR_NOT_SUPP. The true plane count is kept apart in aux, because the row decoders need
// it and not the rounded depth.
int DepthOfPlanes(int planes) {
  // No planes (or a negative count) is no image: its rows would hold no bytes at all.
  if (planes < 1) return 0;
  return planes == 1 ? 1 : planes <= 4 ? 4 : planes <= 8 ? 8 : planes == 24 ? 24 : 0;
}

// Gathers one row of pixels from its planes (each `lineBytes` long, most significant bit left).
void PlanesToRow(const std::vector<uint8_t>& planes, size_t lineBytes, int count, Image& im, int y) {
  // Collects the pixel's bit from each plane in turn, plane p supplying bit p of v. Pixel 10 lies
  // in byte 1 of every plane at bit 5, since 7 - 10 % 8 is 5.
  for (int x = 0; x < im.w; ++x) {
    uint32_t v = 0;
    size_t byte = size_t(x) / 8;
    int bit = 7 - x % 8;
    for (int p = 0; p < count; ++p) v |= uint32_t((planes[size_t(p) * lineBytes + byte] >> bit) & 1) << p;
    if (im.bpp == 24) {
      uint8_t* d = im.TopRow(y) + 3 * x;
      // The lowest byte of v came from planes 0-7 and is red, while the image stores blue first,
      // so the bytes go in reversed.
      d[2] = uint8_t(v), d[1] = uint8_t(v >> 8), d[0] = uint8_t(v >> 16);
    } else {
      // SetIndex counts rows from the bottom and TopRow from the top, so the same row y needs h -
      // 1 - y here.
      im.SetIndex(x, im.h - 1 - y, int(v));
    }
  }
}

// The inverse of PlanesToRow. The buffer is reused from row to row and bits are only ever OR-ed
// in, so it must be cleared first; that also leaves the padding bits past the width at zero.
void RowToPlanes(const Image& im, int y, int count, size_t lineBytes, std::vector<uint8_t>* planes) {
  std::fill(planes->begin(), planes->end(), 0);
  for (int x = 0; x < im.w; ++x) {
    uint32_t v;
    if (im.bpp == 24) {
      const uint8_t* s = im.TopRow(y) + 3 * x;
      v = uint32_t(s[2]) | uint32_t(s[1]) << 8 | uint32_t(s[0]) << 16;
    } else {
      v = uint32_t(im.Index(x, im.h - 1 - y));
    }
    for (int p = 0; p < count; ++p)
      if ((v >> p) & 1) (*planes)[size_t(p) * lineBytes + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
  }
}

// ---- GEM raster
// aux: 0 header bytes, 1 planes, 2 pattern length, 3 has an XIMG palette.

int GemHeader(ReadCtx& c) {
  uint8_t h[16];
  if (!ReadAll(c.io, c.fd, h, 16)) return GBM_ERR_READ;
  int headerWords = Be16(h + 2), planes = Be16(h + 4), pattern = Be16(h + 6);
  // Eight words are the 16 bytes just read, so a smaller header contradicts itself. The upper
  // bound on the pattern length matters to GemData, which reads each pattern into an eight-byte
  // buffer.
  if (headerWords < 8 || pattern < 1 || pattern > 8) return GBM_ERR_BAD_MAGIC;
  int bpp = DepthOfPlanes(planes);
  if (!bpp) return GBM_ERR_NOT_SUPP;
  c.img->w = Be16(h + 12);
  c.img->h = Be16(h + 14);
  c.img->bpp = bpp;
  // The length is given in 16-bit words; doubled, it is the offset where GemData starts reading.
  c.aux[0] = int64_t(headerWords) * 2;
  c.aux[1] = planes;
  c.aux[2] = pattern;
  uint8_t x[6];
  // The read carries on at byte 16, and 11 words make the 22 bytes needed to hold the tag and the
  // word after it. A different tag, a non-zero word or a failed read is no error: the flag stays 0
  // and GemPalette makes up its own colours.
  c.aux[3] = headerWords >= 11 && ReadAll(c.io, c.fd, x, 6) && memcmp(x, "XIMG", 4) == 0 && Be16(x + 4) == 0;
  return GBM_ERR_OK;
}

int GemPalette(ReadCtx& c) {
  Rgb* pal = c.img->pal;
  int n = 1 << c.aux[1];
  // The header must be long enough for all the entries, or the stored palette is passed over. With
  // 4 planes there are 16 entries of 6 bytes, so 22 + 96 = 118 bytes are needed.
  if (c.aux[3] && c.aux[0] >= 22 + 6 * int64_t(n)) {
    std::vector<uint8_t> raw(size_t(n) * 6);
    c.io.Seek(c.fd, 22, 0);
    if (!ReadAll(c.io, c.fd, raw.data(), int64_t(raw.size()))) return GBM_ERR_READ;
    // Scales a level of 0-1000 to 0-255 with rounding, so 500 gives 128. Larger values are capped
    // at 1000 first, as they would wrap in the byte.
    auto level = [](unsigned v) { return uint8_t((std::min(v, 1000u) * 255 + 500) / 1000); };
    for (int i = 0; i < n; ++i) {
      const uint8_t* e = &raw[6 * size_t(i)];
      pal[i] = Rgb{level(Be16(e)), level(Be16(e + 2)), level(Be16(e + 4))};
    }
    return GBM_ERR_OK;
  }
  // Without a stored palette, index 0 is white and the highest index black. Deeper images get an
  // even grey ramp going down: with 16 colours entry 1 is 255 - 17 = 238.
  if (n == 2) {
    pal[0] = Rgb{255, 255, 255}, pal[1] = Rgb{0, 0, 0};
  } else {
    for (int i = 0; i < n; ++i) {
      auto g = uint8_t(255 - i * 255 / (n - 1));
      pal[i] = Rgb{g, g, g};
    }
  }
  return GBM_ERR_OK;
}

// Unpacks one line at a time, plane after plane, and hands the finished line to PlanesToRow for as
// many rows as it is to be repeated. A run may overshoot its plane's line, and the surplus is
// dropped.
int GemData(ReadCtx& c) {
  Image& im = *c.img;
  int planes = int(c.aux[1]);
  int64_t pattern = c.aux[2];
  size_t lineBytes = size_t(im.w + 7) / 8;
  std::vector<uint8_t> line(lineBytes * size_t(planes));
  c.io.Seek(c.fd, c.aux[0], 0);
  auto byte = [&](uint8_t* b) { return c.io.Read(c.fd, b, 1) == 1; };
  int y = 0;
  while (y < im.h) {
    int repeat = 1;
    for (int p = 0; p < planes; ++p) {
      uint8_t* dst = &line[size_t(p) * lineBytes];
      size_t at = 0;
      // The position moves on even when the byte is not stored, so a run that is too long still
      // ends the loop below without touching the next plane.
      auto put = [&](uint8_t v) {
        if (at < lineBytes) dst[at] = v;
        ++at;
      };
      while (at < lineBytes) {
        uint8_t b, n;
        if (!byte(&b)) return GBM_ERR_READ;
        if (b == 0) {
          if (!byte(&n)) return GBM_ERR_READ;
          // The count covers the whole line, all planes included, and adds no bytes to it, so
          // decoding goes on with the next code. A count of 0 is taken as 1, so that a decoded
          // line always moves y forward.
          if (n == 0) {  // vertical replication: 00 00 FF count
            uint8_t ff, count;
            if (!byte(&ff) || !byte(&count) || ff != 0xFF) return GBM_ERR_READ;
            repeat = std::max(1, int(count));
            continue;
          }
          uint8_t pat[8];
          if (!ReadAll(c.io, c.fd, pat, pattern)) return GBM_ERR_READ;
          // The pattern is laid down n times: with a pattern length of 2, a count of 3 gives 6
          // bytes.
          for (int k = 0; k < n; ++k)
            for (int64_t j = 0; j < pattern; ++j) put(pat[j]);
        } else if (b == 0x80) {
          if (!byte(&n)) return GBM_ERR_READ;
          for (int k = 0; k < n; ++k) {
            uint8_t v;
            if (!byte(&v)) return GBM_ERR_READ;
            put(v);
          }
        } else {
          // A solid run: the low seven bits are its length and the top bit its colour. 0x83 gives
          // three bytes of 0xFF, 0x05 five bytes of 0x00.
          for (int k = 0; k < (b & 0x7F); ++k) put(b & 0x80 ? 0xFF : 0x00);
        }
      }
    }
    for (int r = 0; r < repeat && y < im.h; ++r, ++y) PlanesToRow(line, lineBytes, planes, im, y);
  }
  return GBM_ERR_OK;
}

int GemWrite(WriteCtx& c) {
  const Image& im = c.img;
  if (im.bpp != 1 && im.bpp != 4 && im.bpp != 8 && im.bpp != 24) return GBM_ERR_NOT_SUPP;
  int planes = im.bpp;
  bool ximg = im.bpp != 24;
  int n = ximg ? 1 << planes : 0;
  // A palette image of 4 planes gets 22 + 96 = 118 header bytes, written as 59 words; a 24-plane
  // one stops at 16 bytes. The zero fill also leaves the word after the XIMG tag at 0, which
  // GemHeader insists on.
  std::vector<uint8_t> h(ximg ? 22 + 6 * size_t(n) : 16, 0);
  PutBe16(&h[0], 1);
  PutBe16(&h[2], unsigned(h.size() / 2));
  PutBe16(&h[4], unsigned(planes));
  PutBe16(&h[6], 2);
  PutBe16(&h[8], 85);
  PutBe16(&h[10], 85);
  PutBe16(&h[12], unsigned(im.w));
  PutBe16(&h[14], unsigned(im.h));
  if (ximg) {
    memcpy(&h[16], "XIMG", 4);
    for (int i = 0; i < n; ++i) {
      // Scales 0-255 to 0-1000 with rounding, so that GemPalette gets the same byte back: 128 is
      // stored as 502, which reads as 128 again.
      PutBe16(&h[22 + 6 * size_t(i)], (unsigned(im.pal[i].r) * 1000 + 127) / 255);
      PutBe16(&h[24 + 6 * size_t(i)], (unsigned(im.pal[i].g) * 1000 + 127) / 255);
      PutBe16(&h[26 + 6 * size_t(i)], (unsigned(im.pal[i].b) * 1000 + 127) / 255);
    }
  }
  if (!WriteAll(c.io, c.fd, h.data(), int64_t(h.size()))) return GBM_ERR_WRITE;
  size_t lineBytes = size_t(im.w + 7) / 8;
  std::vector<uint8_t> line(lineBytes * size_t(planes)), out;
  for (int y = 0; y < im.h; ++y) {
    RowToPlanes(im, y, planes, lineBytes, &line);
    out.clear();
    for (int p = 0; p < planes; ++p)
      for (size_t at = 0; at < lineBytes; at += 255) {
        // Every line is written as literal pieces, without compression. A piece's count is one
        // byte, so a plane line of 600 bytes goes out as 255, 255 and 90.
        size_t k = std::min<size_t>(255, lineBytes - at);
        out.push_back(0x80);
        out.push_back(uint8_t(k));
        out.insert(out.end(), line.begin() + long(size_t(p) * lineBytes + at),
                   line.begin() + long(size_t(p) * lineBytes + at + k));
      }
    if (!WriteAll(c.io, c.fd, out.data(), int64_t(out.size()))) return GBM_ERR_WRITE;
  }
  return GBM_ERR_OK;
}

// ---- IFF ILBM
// aux: 0 BODY offset, 1 BODY length, 2 planes, 3 masking, 4 compression, 5 CMAP offset, 6 CMAP length.

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// Walks the chunks and only notes where the palette and the body lie, so they may come in any
// order. If a chunk appears twice, the later one counts.
int IlbmHeader(ReadCtx& c) {
  uint8_t h[12];
  if (!ReadAll(c.io, c.fd, h, 12)) return GBM_ERR_READ;
  if (memcmp(h, "FORM", 4) != 0 || memcmp(h + 8, "ILBM", 4) != 0) return GBM_ERR_BAD_MAGIC;
  // The smaller of the length the file claims and the length it has, so no chunk is looked for
  // past the real end. The 8 added bytes are the FORM tag and its length, which the length does
  // not count.
  int64_t end = std::min<int64_t>(8 + int64_t(Be32(h + 4)), StreamSize(c.io, c.fd));
  int64_t at = 12;
  bool header = false;
  c.aux[0] = c.aux[5] = -1;
  while (at + 8 <= end) {
    uint8_t ch[8];
    c.io.Seek(c.fd, at, 0);
    if (!ReadAll(c.io, c.fd, ch, 8)) return GBM_ERR_READ;
    int64_t len = Be32(ch + 4);
    if (memcmp(ch, "BMHD", 4) == 0) {
      uint8_t b[20];
      if (len < 20 || !ReadAll(c.io, c.fd, b, 20)) return GBM_ERR_READ;
      c.img->w = Be16(b);
      c.img->h = Be16(b + 2);
      c.aux[2] = b[8];
      c.aux[3] = b[9];
      c.aux[4] = b[10];
      header = true;
    } else if (memcmp(ch, "CMAP", 4) == 0) {
      c.aux[5] = at + 8, c.aux[6] = len;
    } else if (memcmp(ch, "BODY", 4) == 0) {
      // A body cut short is trimmed to what is there, which also bounds the buffer IlbmData
      // allocates. IlbmData then fails only if the rows really need more.
      c.aux[0] = at + 8, c.aux[1] = std::min(len, end - at - 8);
    }
    // A chunk of odd length is followed by a pad byte its length leaves out: one of 5 bytes takes
    // 8 + 5 + 1 = 14.
    at += 8 + len + (len & 1);
  }
  if (!header || c.aux[0] < 0) return GBM_ERR_BAD_MAGIC;
  int bpp = DepthOfPlanes(int(c.aux[2]));
  if (!bpp || c.aux[4] > 1) return GBM_ERR_NOT_SUPP;
  c.img->bpp = bpp;
  return GBM_ERR_OK;
}

int IlbmPalette(ReadCtx& c) {
  int n = 1 << c.aux[2];
  if (c.aux[5] >= 0) {
    // A colour map may be shorter or longer than the depth asks for. Surplus entries are ignored,
    // and those missing from the file are left as they were in the palette.
    int64_t entries = std::min<int64_t>(n, c.aux[6] / 3);
    std::vector<uint8_t> raw(size_t(entries) * 3);
    c.io.Seek(c.fd, c.aux[5], 0);
    if (!ReadAll(c.io, c.fd, raw.data(), int64_t(raw.size()))) return GBM_ERR_READ;
    for (int64_t i = 0; i < entries; ++i)
      c.img->pal[i] = Rgb{raw[size_t(3 * i)], raw[size_t(3 * i + 1)], raw[size_t(3 * i + 2)]};
  } else {
    for (int i = 0; i < n; ++i) {
      auto g = uint8_t(i * 255 / std::max(1, n - 1));
      c.img->pal[i] = Rgb{g, g, g};
    }
  }
  return GBM_ERR_OK;
}

int IlbmData(ReadCtx& c) {
  Image& im = *c.img;
  // With masking 1 each row carries one more plane after the colour planes. It has to be read to
  // stay in step, but PlanesToRow is given only the colour planes.
  int planes = int(c.aux[2]), stored = planes + (c.aux[3] == 1 ? 1 : 0);
  // Lines are padded to whole 16-bit words: a width of 17 takes 4 bytes per plane.
  size_t lineBytes = size_t((im.w + 15) / 16) * 2;
  std::vector<uint8_t> body(static_cast<size_t>(c.aux[1])), row(lineBytes * size_t(stored));
  c.io.Seek(c.fd, c.aux[0], 0);
  if (!ReadAll(c.io, c.fd, body.data(), c.aux[1])) return GBM_ERR_READ;
  size_t at = 0;
  for (int y = 0; y < im.h; ++y) {
    if (c.aux[4] == 0) {
      if (at + row.size() > body.size()) return GBM_ERR_READ;
      memcpy(row.data(), &body[at], row.size());
      at += row.size();
    } else {
      size_t got = 0;
      // The runs fill all planes of the row as one buffer, so a run may cross from plane to plane.
      // What exceeds the row is dropped, while the input position still moves past the whole run
      // to the next control byte.
      while (got < row.size()) {
        if (at >= body.size()) return GBM_ERR_READ;
        // The control byte is signed: 2 copies the next 3 bytes, -3 repeats the next byte 4 times,
        // and -128 does nothing.
        auto n = int8_t(body[at++]);
        if (n >= 0) {
          size_t k = size_t(n) + 1;
          if (at + k > body.size()) return GBM_ERR_READ;
          for (size_t j = 0; j < k; ++j, ++at)
            if (got < row.size()) row[got++] = body[at];
        } else if (n != -128) {
          if (at >= body.size()) return GBM_ERR_READ;
          for (int j = 0; j < 1 - n; ++j)
            if (got < row.size()) row[got++] = body[at];
          ++at;
        }
      }
    }
    PlanesToRow(row, lineBytes, planes, im, y);
  }
  return GBM_ERR_OK;
}

int IlbmWrite(WriteCtx& c) {
  const Image& im = c.img;
  if (im.bpp != 1 && im.bpp != 4 && im.bpp != 8 && im.bpp != 24) return GBM_ERR_NOT_SUPP;
  int planes = im.bpp;
  size_t lineBytes = size_t((im.w + 15) / 16) * 2;
  uint64_t bodyLen = uint64_t(lineBytes) * uint64_t(planes) * uint64_t(im.h);
  uint32_t cmapLen = im.bpp == 24 ? 0 : 3u << planes;
  // Counts everything after the first 8 bytes. A 16x1 image of 4 planes has 8 body bytes and 48 of
  // colours: 4 + 28 + 56 + 8 + 8 = 104. It is summed in 64 bits so that the check below can see a
  // size the 32-bit field cannot hold.
  uint64_t formLen = 4 + 8 + 20 + (cmapLen ? 8 + cmapLen : 0) + 8 + bodyLen + (bodyLen & 1);
  if (formLen > UINT32_MAX) return GBM_ERR_BAD_SIZE;
  std::vector<uint8_t> h(12 + 8 + 20, 0);
  memcpy(&h[0], "FORM", 4);
  PutBe32(&h[4], uint32_t(formLen));
  memcpy(&h[8], "ILBMBMHD", 8);
  PutBe32(&h[16], 20);
  PutBe16(&h[20], unsigned(im.w));
  PutBe16(&h[22], unsigned(im.h));
  // The masking and compression bytes that follow stay 0, which matches the plain rows written
  // below.
  h[28] = uint8_t(planes);
  h[34] = 10, h[35] = 11;
  PutBe16(&h[36], unsigned(im.w));
  PutBe16(&h[38], unsigned(im.h));
  if (cmapLen) {
    size_t at = h.size();
    h.resize(at + 8 + cmapLen);
    memcpy(&h[at], "CMAP", 4);
    PutBe32(&h[at + 4], cmapLen);
    for (uint32_t i = 0; i < cmapLen / 3; ++i) {
      h[at + 8 + 3 * i] = im.pal[i].r;
      h[at + 9 + 3 * i] = im.pal[i].g;
      h[at + 10 + 3 * i] = im.pal[i].b;
    }
  }
  size_t at = h.size();
  h.resize(at + 8);
  memcpy(&h[at], "BODY", 4);
  PutBe32(&h[at + 4], uint32_t(bodyLen));
  if (!WriteAll(c.io, c.fd, h.data(), int64_t(h.size()))) return GBM_ERR_WRITE;
  std::vector<uint8_t> row(lineBytes * size_t(planes));
  for (int y = 0; y < im.h; ++y) {
    RowToPlanes(im, y, planes, lineBytes, &row);
    if (!WriteAll(c.io, c.fd, row.data(), int64_t(row.size()))) return GBM_ERR_WRITE;
  }
  uint8_t pad = 0;
  if ((bodyLen & 1) && !WriteAll(c.io, c.fd, &pad, 1)) return GBM_ERR_WRITE;
  return GBM_ERR_OK;
}

}  // namespace

// Both formats return only the kit's own codes, so NoErrors fills the place of a text lookup.
const Handler kGemRasHandler{"GemRas", "GEM Raster", "IMG", 0xFF, GemHeader, GemPalette, GemData, GemWrite, NoErrors};
const Handler kIlbmHandler{
    "ILBM",  "Amiga IFF / ILBM Interleaved bitmap", "IFF LBM", 0xFF, IlbmHeader, IlbmPalette, IlbmData, IlbmWrite,
    NoErrors};

}  // namespace imgkit
