// Enhanced metafiles, our own subset: pictures are written as a header, one stretched
// device-independent bitmap and the end record; reading accepts any well-formed metafile and
// plays its bitmap records (8, 24 and 32 bits), skipping the others. A metafile is outside
// input: every record's size and every offset inside it is checked in 64 bits before use.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gw_internal.h"

namespace graphwin {

namespace {
enum : uint32_t { EMR_HEADER = 1, EMR_EOF = 14, EMR_STRETCHDIBITS = 81 };
constexpr uint32_t kSignature = 0x464D4520;  // " EMF"
constexpr size_t kHeaderSize = 88;
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;
constexpr int32_t kMaxCoord = 1 << 28;  // device coordinates beyond this are no picture

// The copy lets a field be read at whatever alignment it has in the input; the value is taken in
// the machine's own byte order.
uint32_t rd32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
int32_t rdi(const uint8_t* p) { return int32_t(rd32(p)); }
void put32(std::vector<uint8_t>& v, uint32_t x) {
  uint8_t b[4];
  std::memcpy(b, &x, 4);
  v.insert(v.end(), b, b + 4);
}

// The destination keeps the signs of the record's extents, so right may be less than left for a
// mirrored picture.
struct Picture {
  RECT dest;                 // in the recording's device pixels
  int w = 0, h = 0;          // source size
  std::vector<uint32_t> px;  // top-down 0x00RRGGBB
};
}  // namespace

// The whole input is kept beside the decoded pictures, so EmfBytes also gives back the records
// that reading skipped.
struct Emf {
  std::vector<uint8_t> bytes;
  RECT bounds{0, 0, 0, 0};
  std::vector<Picture> pictures;
};

void FreeEmf(Emf* e) { delete e; }

namespace {
// One EMR_STRETCHDIBITS record's picture; false when it is malformed or of a kind not played.
bool readStretch(const uint8_t* r, size_t n, Picture* out) {
  if (n < 80) return false;
  int32_t xd = rdi(r + 24), yd = rdi(r + 28);
  uint64_t offBmi = rd32(r + 48), cbBmi = rd32(r + 52), offBits = rd32(r + 56), cbBits = rd32(r + 60);
  int32_t cxd = rdi(r + 72), cyd = rdi(r + 76);
  // With position and extent each within 2^28, the sums stored in dest and the subtractions in
  // PlayEmf stay inside an int.
  for (int32_t v : {xd, yd, cxd, cyd})
    if (v > kMaxCoord || v < -kMaxCoord) return false;
  // Two 32-bit values cannot wrap a 64-bit sum, so an offset near 2^32 cannot pass as a small one.
  // The bitmap header copied below takes 40 bytes.
  if (offBmi + cbBmi > n || offBits + cbBits > n || cbBmi < 40) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, r + offBmi, sizeof h);
  // The lower limit on the height must come before std::abs, which has no valid result for the
  // most negative int.
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biWidth > 65535 || h.biHeight > 65535 || h.biHeight < -65535) return false;
  if (h.biCompression != BI_RGB || (h.biBitCount != 8 && h.biBitCount != 24 && h.biBitCount != 32)) return false;
  int w = h.biWidth, hh = std::abs(h.biHeight);
  if (uint64_t(w) * uint64_t(hh) > kMaxPixels) return false;
  // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4 gives
  // 16 bytes.
  uint64_t stride = (uint64_t(w) * h.biBitCount + 31) / 32 * 4;
  if (stride * uint64_t(hh) > cbBits) return false;
  // A colour count of zero, or of 256 and more, is taken as a full table of 256 entries.
  uint64_t entries = h.biBitCount == 8 ? (h.biClrUsed && h.biClrUsed < 256 ? h.biClrUsed : 256) : 0;
  if (uint64_t(h.biSize) + 4 * entries > cbBmi || h.biSize < 40) return false;
  const uint8_t* table = r + offBmi + h.biSize;
  const uint8_t* bits = r + offBits;
  out->w = w, out->h = hh;
  out->dest = RECT{xd, yd, xd + cxd, yd + cyd};
  // Sized only after the pixel bytes were found present: at 8 bits a pixel the buffer is four
  // times the pixel count, so a short record cannot ask for a huge one.
  out->px.resize(size_t(w) * size_t(hh));
  for (int y = 0; y < hh; ++y) {
    // A positive height means rows stored bottom-up: with 3 rows, y = 0 reads stored row 2.
    const uint8_t* row = bits + size_t(h.biHeight > 0 ? hh - 1 - y : y) * stride;
    for (int x = 0; x < w; ++x) {
      uint32_t c;
      if (h.biBitCount == 8) {
        uint32_t i = row[x];
        // An index past a short table takes entry 0, because only the table's own entries were
        // checked to lie in the record.
        const uint8_t* q = table + 4 * size_t(i < entries ? i : 0);
        c = (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
      } else {
        const uint8_t* q = row + size_t(x) * (h.biBitCount / 8);
        c = (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
      }
      out->px[size_t(y) * size_t(w) + size_t(x)] = c;
    }
  }
  return true;
}
}  // namespace

// On success the caller owns the result and releases it with FreeEmf; on failure *out stays null
// and the partly built object is dropped.
int ReadEmf(const uint8_t* data, size_t len, Emf** out) {
  *out = nullptr;
  if (!data || len < kHeaderSize) return kFailed;
  if (rd32(data) != EMR_HEADER || rd32(data + 40) != kSignature) return kFailed;
  uint64_t hsize = rd32(data + 4);
  if (hsize < kHeaderSize || hsize > len || hsize % 4) return kFailed;
  auto e = std::make_unique<Emf>();
  e->bounds = RECT{rdi(data + 8), rdi(data + 12), rdi(data + 16), rdi(data + 20)};
  for (int32_t v : {e->bounds.left, e->bounds.top, e->bounds.right, e->bounds.bottom})
    if (v > kMaxCoord || v < -kMaxCoord) return kFailed;
  bool ended = false;
  for (size_t at = size_t(hsize); at < len && !ended;) {
    if (len - at < 8) return kFailed;
    uint32_t type = rd32(data + at);
    uint64_t n = rd32(data + at + 4);
    // The minimum of 8 also keeps the loop moving: a size of zero would leave it at the same
    // record.
    if (n < 8 || n % 4 || n > len - at) return kFailed;
    if (type == EMR_EOF) ended = true;
    if (type == EMR_STRETCHDIBITS) {
      Picture p;
      // A bitmap record that is refused loses only its own picture; reading goes on with the next
      // record.
      if (readStretch(data + at, size_t(n), &p)) e->pictures.push_back(std::move(p));
    }
    at += size_t(n);
  }
  // Input that runs out before an end record fails as a whole, while bytes after the end record
  // are not examined.
  if (!ended) return kFailed;
  e->bytes.assign(data, data + len);
  *out = e.release();
  return kDone;
}

// The plain difference of the edges: bounds from 0 to 99 give 99, where PlayEmf scales by 100.
void EmfBounds(const Emf& e, int* w, int* h) {
  *w = e.bounds.right - e.bounds.left;
  *h = e.bounds.bottom - e.bounds.top;
}

std::vector<uint8_t> EmfBytes(const Emf& e) { return e.bytes; }

void PlayEmf(const Emf& e, Target& t, RECT dst) {
  // The recording's bounds (both edges included) onto the destination (both edges included).
  double bw = double(e.bounds.right) - e.bounds.left + 1, bh = double(e.bounds.bottom) - e.bounds.top + 1;
  double dw = double(dst.right) - dst.left + 1, dh = double(dst.bottom) - dst.top + 1;
  if (bw <= 0 || bh <= 0 || dw <= 0 || dh <= 0) return;
  RECT keep = t.clip;
  bool keepOn = t.clipOn;
  // The destination includes its last pixel but clip edges exclude theirs, hence the + 1.
  RECT c{dst.left, dst.top, dst.right + 1, dst.bottom + 1};
  if (t.clipOn) {
    c.left = std::max(c.left, keep.left), c.top = std::max(c.top, keep.top);
    c.right = std::min(c.right, keep.right), c.bottom = std::min(c.bottom, keep.bottom);
  }
  t.clip = c, t.clipOn = true;
  // Asked for only after the narrowed clip is in place; this rectangle limits the pixel loops
  // below.
  RECT b = t.bounds();
  for (const Picture& p : e.pictures) {
    // For example, bounds 0 to 99 played onto 10 to 209 give bw = 100 and dw = 200, so a left edge
    // of 50 lands at 10 + 50 * 200 / 100 = 110.
    double x0 = dst.left + (p.dest.left - e.bounds.left) * dw / bw,
           y0 = dst.top + (p.dest.top - e.bounds.top) * dh / bh;
    double x1 = dst.left + (p.dest.right - e.bounds.left) * dw / bw,
           y1 = dst.top + (p.dest.bottom - e.bounds.top) * dh / bh;
    // Ordering the two edges gives a mirrored picture a normal span to loop over; the mirroring
    // itself survives in the sign of sx and sy.
    int l = std::max(int(std::lround(std::min(x0, x1))), int(b.left)),
        r = std::min(int(std::lround(std::max(x0, x1))), int(b.right));
    int tp = std::max(int(std::lround(std::min(y0, y1))), int(b.top)),
        bt = std::min(int(std::lround(std::max(y0, y1))), int(b.bottom));
    double sx = (x1 - x0) / p.w, sy = (y1 - y0) / p.h;
    if (sx == 0 || sy == 0) continue;
    for (int y = tp; y < bt; ++y) {
      // Sampling at the pixel's centre picks the nearest source row: with y0 = 0 and sy = 2, y = 3
      // gives 3.5 / 2, row 1. The clamp absorbs rounding at the edges.
      int v = std::clamp(int((y + 0.5 - y0) / sy), 0, p.h - 1);
      uint32_t* row = t.row(y);
      for (int x = l; x < r; ++x) {
        int u = std::clamp(int((x + 0.5 - x0) / sx), 0, p.w - 1);
        row[x] = p.px[size_t(v) * size_t(p.w) + size_t(u)];
      }
    }
    t.touch(l, tp, r, bt);
  }
  // The caller's clip comes back here; the early return above happens before it is changed.
  t.clip = keep, t.clipOn = keepOn;
}

std::vector<uint8_t> WriteEmf(const Target& pic, RECT frame, const std::string& description) {
  std::vector<uint8_t> v;
  int w = pic.w, h = pic.h;
  size_t descUnits = description.size();
  // Two bytes a character, rounded up to four so that the next record starts aligned: 5 characters
  // take 10 bytes, padded to 12.
  size_t descBytes = (descUnits * 2 + 3) / 4 * 4;
  size_t stride = (size_t(w) * 3 + 3) / 4 * 4, bits = stride * size_t(h);
  // The total is needed before anything is written, because the header carries it. The last 20
  // bytes are the end record.
  size_t stretch = 80 + 40 + bits, total = kHeaderSize + descBytes + stretch + 20;
  // Header.
  put32(v, EMR_HEADER), put32(v, uint32_t(kHeaderSize + descBytes));
  // The bounds include both edges, so the last column is w - 1.
  put32(v, 0), put32(v, 0), put32(v, uint32_t(w - 1)), put32(v, uint32_t(h - 1));
  put32(v, uint32_t(frame.left)), put32(v, uint32_t(frame.top)), put32(v, uint32_t(frame.right)),
      put32(v, uint32_t(frame.bottom));
  put32(v, kSignature), put32(v, 0x10000), put32(v, uint32_t(total)), put32(v, 3);
  put32(v, 1);  // handles 1, reserved 0
  put32(v, uint32_t(descUnits)), put32(v, descUnits ? uint32_t(kHeaderSize) : 0), put32(v, 0);
  put32(v, uint32_t(w)), put32(v, uint32_t(h));
  // The + 1 keeps the size above zero for tiny pictures: a width of 3 gives 762 / 960 = 0, then 1.
  put32(v, uint32_t(w * 254 / 960 + 1)), put32(v, uint32_t(h * 254 / 960 + 1));
  for (char ch : description) v.push_back(uint8_t(ch)), v.push_back(0);
  v.resize(kHeaderSize + descBytes, 0);
  // The picture, bottom-up 24 bits.
  put32(v, EMR_STRETCHDIBITS), put32(v, uint32_t(stretch));
  put32(v, 0), put32(v, 0), put32(v, uint32_t(w - 1)), put32(v, uint32_t(h - 1));
  put32(v, 0), put32(v, 0), put32(v, 0), put32(v, 0), put32(v, uint32_t(w)), put32(v, uint32_t(h));
  // Offsets count from the start of the record: the bitmap header at 80, its 40 bytes, then the
  // pixels at 120.
  put32(v, 80), put32(v, 40), put32(v, 120), put32(v, uint32_t(bits));
  put32(v, DIB_RGB_COLORS), put32(v, SRCCOPY), put32(v, uint32_t(w)), put32(v, uint32_t(h));
  // The positive height declares bottom-up rows, which the loop below must match by starting at
  // the last one.
  BITMAPINFOHEADER bh{40, w, h, 1, 24, BI_RGB, uint32_t(bits), 3780, 3780, 0, 0};
  const auto* hb = reinterpret_cast<const uint8_t*>(&bh);
  v.insert(v.end(), hb, hb + 40);
  for (int y = h - 1; y >= 0; --y) {
    const uint32_t* row = pic.row(y);
    size_t start = v.size();
    for (int x = 0; x < w; ++x)
      v.push_back(uint8_t(row[x])), v.push_back(uint8_t(row[x] >> 8)), v.push_back(uint8_t(row[x] >> 16));
    // Fills the row up to its stride with zeros: 5 pixels are 15 bytes, padded to 16.
    v.resize(start + stride, 0);
  }
  put32(v, EMR_EOF), put32(v, 20), put32(v, 0), put32(v, 16), put32(v, 20);
  return v;
}

}  // namespace graphwin
