// The imaging kit's core: streams, the handler table, reading and writing through a handler,
// widening and colour reduction, and the conversion driver behind the graphic file services.
// A conversion touches its outputs only when it succeeds.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <unordered_map>

#include "imgkit_internal.h"

namespace imgkit {

// The size limits come first so the byte count below is worked out from bounded values. Success
// leaves the rows zero-filled, so palette index 0 is what a pixel holds until something sets it.
// Callers must set the size and depth beforehand, because the stride depends on them.
bool Image::Allocate() {
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return false;
  // The product is taken in 64 bits and refused above 2^31 bytes, before the vector is asked for
  // any storage.
  uint64_t bytes = uint64_t(Stride()) * uint64_t(h);
  if (bytes > (uint64_t(1) << 31)) return false;
  try {
    rows.assign(size_t(bytes), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Pixels are packed with the leftmost in the high bits. At 1 bit, x = 10 reads byte 1 shifted
// right by 5; at 4 bits, an even x takes the high nibble and an odd x the low one. The coordinates
// are not checked here.
int Image::Index(int x, int y) const {
  const uint8_t* r = Row(y);
  switch (bpp) {
    case 1: return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? r[x >> 1] & 15 : r[x >> 1] >> 4;
    default: return r[x];
  }
}

// The counterpart of Index, with the same packing. Neighbouring pixels in a shared byte are kept.
// At 1 bit any nonzero value sets the pixel, at 4 bits the value is cut to its low four bits, and
// otherwise to a byte.
void Image::SetIndex(int x, int y, int v) {
  uint8_t* r = Row(y);
  switch (bpp) {
    case 1: {
      uint8_t bit = uint8_t(0x80 >> (x & 7));
      r[x >> 3] = uint8_t(v ? r[x >> 3] | bit : r[x >> 3] & ~bit);
      break;
    }
    case 4:
      r[x >> 1] = (x & 1) ? uint8_t((r[x >> 1] & 0xF0) | (v & 15)) : uint8_t((r[x >> 1] & 0x0F) | (v & 15) << 4);
      break;
    default: r[x] = uint8_t(v);
  }
}

// ---- memory streams

MemIo::Stream* MemIo::at(int fd) {
  // A descriptor is an index into the stream list, so a closed or out-of-range one gives null,
  // which the other methods turn into a failure result or a no-op. The pointer returned lasts just
  // until a stream is added, since growing the vector may move its elements.
  if (fd < 0 || size_t(fd) >= streams_.size() || !streams_[size_t(fd)].open) return nullptr;
  return &streams_[size_t(fd)];
}

// The bytes are borrowed, not copied, so the caller must keep them alive while the stream is read.
// A borrowed stream refuses writes.
int MemIo::Source(const uint8_t* data, size_t len) {
  Stream s;
  s.borrowed = data;
  s.size = int64_t(len);
  s.open = true;
  streams_.push_back(std::move(s));
  return int(streams_.size() - 1);
}

int MemIo::NewTarget() {
  Stream s;
  s.open = true;
  streams_.push_back(std::move(s));
  return int(streams_.size() - 1);
}

int MemIo::Create(const std::string&) {
  // A second file made while writing (a palette beside the image) goes nowhere.
  return NewTarget();
}

// Hands over the written bytes by moving them out, so this should be the last use of the stream:
// its size and position stay as they were although the bytes are gone. It must come before Close,
// as a closed descriptor yields an empty result.
std::vector<uint8_t> MemIo::Take(int fd) {
  Stream* s = at(fd);
  if (!s) return {};
  // Write grows the buffer ahead of need; this trims it to the length really written.
  s->own.resize(size_t(s->size));
  return std::move(s->own);
}

// The entry is flagged and not removed, since erasing it would shift the index that later
// descriptors stand for.
void MemIo::Close(int fd) {
  if (Stream* s = at(fd)) s->open = false;
}

// Whence 0, 1 and 2 count from the start, the current position and the end. A result below zero is
// pulled up to 0, whereas one past the end is kept: a read there gives 0 bytes and a write fills
// the gap with zeros.
int64_t MemIo::Seek(int fd, int64_t offset, int whence) {
  Stream* s = at(fd);
  if (!s) return -1;
  if (whence == 0) s->pos = offset;
  else if (whence == 1) s->pos += offset;
  else if (whence == 2) s->pos = s->size + offset;
  if (s->pos < 0) s->pos = 0;
  return s->pos;
}

// May return fewer bytes than asked when the stream runs out, and 0 at the end or for a bad
// descriptor, so callers have to compare the count with what they need.
int64_t MemIo::Read(int fd, void* buf, int64_t len) {
  Stream* s = at(fd);
  if (!s || len <= 0 || s->pos >= s->size) return 0;
  int64_t n = std::min(len, s->size - s->pos);
  const uint8_t* src = s->borrowed ? s->borrowed : s->own.data();
  memcpy(buf, src + s->pos, size_t(n));
  s->pos += n;
  return n;
}

// Overwrites in place and extends the stream when the write passes its end. With size 10, position
// 14 and 4 bytes to write, the size becomes 18 and bytes 10 to 13 read as zero. A failed
// allocation returns 0 and leaves size and position unchanged.
int64_t MemIo::Write(int fd, const void* buf, int64_t len) {
  Stream* s = at(fd);
  if (!s || s->borrowed || len < 0) return 0;
  if (s->pos + len > s->size) {
    try {
      // Growing to at least double keeps many small writes from copying the buffer each time. The
      // buffer may therefore be longer than the stream's size, which alone marks where the data
      // ends.
      if (size_t(s->pos + len) > s->own.size()) s->own.resize(std::max(size_t(s->pos + len), s->own.size() * 2), 0);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    s->size = s->pos + len;
  }
  memcpy(s->own.data() + s->pos, buf, size_t(len));
  s->pos += len;
  return len;
}

// ---- disk files

int FileIo::Open(const std::string& name) { return ::open(name.c_str(), O_RDONLY | O_CLOEXEC); }
// An existing file is emptied on opening. A newly created one gets owner-only read and write
// permission.
int FileIo::Create(const std::string& name) {
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}
void FileIo::Close(int fd) {
  // The check lets a caller pass on the -1 of a failed open without harm.
  if (fd >= 0) ::close(fd);
}
int64_t FileIo::Seek(int fd, int64_t offset, int whence) { return ::lseek(fd, offset, whence); }
// One system call may deliver less than requested, so this repeats until the length is met, the
// file ends or a call fails. The last two look alike to the caller: a short count.
int64_t FileIo::Read(int fd, void* buf, int64_t len) {
  int64_t done = 0;
  while (done < len) {
    ssize_t n = ::read(fd, static_cast<char*>(buf) + done, size_t(len - done));
    if (n <= 0) break;
    done += n;
  }
  return done;
}
// Repeats after partial writes. A result below the requested length is the sign of failure.
int64_t FileIo::Write(int fd, const void* buf, int64_t len) {
  int64_t done = 0;
  while (done < len) {
    ssize_t n = ::write(fd, static_cast<const char*>(buf) + done, size_t(len - done));
    if (n <= 0) break;
    done += n;
  }
  return done;
}

// ---- options

namespace {

std::string Lower(std::string s) {
  // The cast matters because tolower is undefined for negative values, which a plain char above
  // 127 can have.
  for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The word starting at each blank- or comma-separated position.
template <typename F>
bool EachWord(const std::string& options, F f) {
  // The callback receives lower-cased words, so whatever it compares with must be lower case too.
  // It returns true to stop the walk, and that also becomes the result here.
  std::string o = Lower(options);
  size_t i = 0;
  while (i < o.size()) {
    while (i < o.size() && (o[i] == ' ' || o[i] == ',' || o[i] == '\t')) ++i;
    size_t j = i;
    while (j < o.size() && o[j] != ' ' && o[j] != ',' && o[j] != '\t') ++j;
    // Trailing separators leave i equal to j, and the test keeps that empty word from the
    // callback.
    if (j > i && f(o.substr(i, j - i))) return true;
    i = j;
  }
  return false;
}

}  // namespace

// Matches whole words regardless of case, unlike OptionNumber, which matches by prefix.
bool HasOption(const std::string& options, const char* word) {
  std::string w = Lower(word);
  return EachWord(options, [&](const std::string& x) { return x == w; });
}

// Looks for the first word that begins with the given text and reads the rest as a decimal number.
// With the word "n=", the options "x n=12" give 12. A missing option gives the default and true; a
// malformed one gives false, so the result must be checked before the number is used.
bool OptionNumber(const std::string& options, const char* word, long dflt, long* out) {
  std::string w = Lower(word);
  *out = dflt;
  bool ok = true;
  EachWord(options, [&](const std::string& x) {
    if (x.compare(0, w.size(), w) != 0) return false;
    std::string digits = x.substr(w.size());
    char* end = nullptr;
    errno = 0;
    long v = strtol(digits.c_str(), &end, 10);
    // The number must be present, reach the end of the word and fit a long: "n=" fails on the
    // empty digits, and "n=12z" because parsing stops at the z.
    ok = !digits.empty() && *end == 0 && errno == 0;
    *out = v;
    return true;
  });
  return ok;
}

// ---- the handler table

namespace {

// FindHandler takes the first entry that claims an extension, so the order decides if two claim
// the same one. ErrorText asks the entries in this order as well.
const Handler* const kTable[] = {&kBitmapHandler,   &kGifHandler,    &kPcxHandler,     &kTiffHandler,   &kTargaHandler,
                                 &kIlbmHandler,     &kYuv12cHandler, &kGreymapHandler, &kPixmapHandler, &kZelkHandler,
                                 &kVtxHandler,      &kXbmHandler,    &kSpriteHandler,  &kPsegHandler,   &kGemRasHandler,
                                 &kPortraitHandler, &kJpegHandler};

// ErrorText uses the code as the index, so a text's position is its code and entries cannot be
// reordered freely.
const char* const kKitTexts[] = {"ok",
                                 "out of memory",
                                 "not supported",
                                 "bad option(s)",
                                 "not found",
                                 "bad magic number / signiture block",
                                 "bad bitmap size",
                                 "can't read file",
                                 "can't write file",
                                 "bad argument to gbm function"};

// Splits "NAME,options" at its first comma.
void SplitName(const std::string& full, std::string* name, std::string* options) {
  // With no comma, find gives npos, and substr(0, npos) then takes the whole string as the name.
  size_t c = full.find(',');
  *name = full.substr(0, c);
  *options = c == std::string::npos ? "" : full.substr(c + 1);
}

}  // namespace

// Chooses by the text after the last dot, ignoring case. Content is not examined. The result
// points into the static table, so nobody frees it; null means no usable extension or no handler
// for it.
const Handler* FindHandler(const std::string& fileName) {
  size_t slash = fileName.find_last_of("/\\");
  size_t dot = fileName.rfind('.');
  // A dot before the last slash belongs to a directory: "a.b/c" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  std::string ext = Lower(fileName.substr(dot + 1));
  if (ext.empty()) return nullptr;
  for (const Handler* h : kTable)
    if (EachWord(h->extensions, [&](const std::string& x) { return x == ext; })) return h;
  return nullptr;
}

const char* HandlerName(const Handler* h) { return h ? h->name : nullptr; }
unsigned HandlerFlags(const Handler* h) { return h ? h->flags : 0; }

// Codes within the kit's table are answered from it; others are offered to each handler in turn
// until one knows a text. A handler may have no errtext function, hence the null test.
std::string ErrorText(int code) {
  if (code >= 0 && code < int(std::size(kKitTexts))) return kKitTexts[code];
  for (const Handler* h : kTable)
    if (const char* t = h->errtext ? h->errtext(code) : nullptr) return t;
  return "general error";
}

namespace {

// The header step; the handler's state stays in the context for the rest.
int ReadHeaderStep(const Handler* h, ReadCtx& c) {
  int rc = h->header(c);
  if (rc != GBM_ERR_OK) return rc;
  const Image& im = *c.img;
  // Sizes come from the file, so they are bounded here once for every handler, before anything is
  // allocated or looped over by them.
  if (im.w <= 0 || im.h <= 0 || im.w > kMaxSide || im.h > kMaxSide) return GBM_ERR_BAD_SIZE;
  return GBM_ERR_OK;
}

// The palette and the rows after a header step; `stage` tells which failed (1 palette,
// 2 storage, 3 rows).
int ReadRestStep(const Handler* h, ReadCtx& c, int* stage) {
  Image& im = *c.img;
  *stage = 1;
  // Clearing first keeps entries that the handler does not set from carrying over colours of an
  // image read earlier into the same object.
  for (Rgb& p : im.pal) p = Rgb{};
  // A 24-bit image holds its colours in the rows and has no palette to read.
  if (int rc = im.bpp != 24 ? h->palette(c) : GBM_ERR_OK; rc != GBM_ERR_OK) return rc;
  *stage = 2;
  if (!im.Allocate()) return GBM_ERR_MEM;
  *stage = 3;
  return h->data(c);
}

}  // namespace

// The descriptor stays open and belongs to the caller. After an error the output image may be
// partly filled and should not be used.
int ReadImage(Io& io, int fd, const std::string& name, const std::string& options, Image* out) {
  const Handler* h = FindHandler(name);
  if (!h) return GBM_ERR_NOT_FOUND;
  ReadCtx c{io, fd, name, options, out, 0, {}, {}};
  int stage = 0;
  int rc = ReadHeaderStep(h, c);
  return rc != GBM_ERR_OK ? rc : ReadRestStep(h, c, &stage);
}

// Stops after the header, so no palette is read and no row storage allocated. The three results
// are set on success alone.
int ReadHeader(Io& io, int fd, const std::string& name, const std::string& options, int* w, int* h, int* bpp) {
  const Handler* hd = FindHandler(name);
  if (!hd) return GBM_ERR_NOT_FOUND;
  Image img;
  ReadCtx c{io, fd, name, options, &img, 0, {}, {}};
  int rc = ReadHeaderStep(hd, c);
  if (rc == GBM_ERR_OK) *w = img.w, *h = img.h, *bpp = img.bpp;
  return rc;
}

int WriteImage(Io& io, int fd, const std::string& name, const std::string& options, const Image& img) {
  const Handler* h = FindHandler(name);
  if (!h) return GBM_ERR_NOT_FOUND;
  // Every writer reads whole rows of the size given; an empty image is no image of any format.
  if (img.w <= 0 || img.h <= 0 || img.rows.size() < img.Stride() * size_t(img.h)) return GBM_ERR_BAD_SIZE;
  WriteCtx c{io, fd, name, options, img};
  return h->write(c);
}

// ---- widening and reduction

int WidenTo24(const Image& in, Image* out) {
  out->w = in.w;
  out->h = in.h;
  out->bpp = 24;
  if (!out->Allocate()) return GBM_ERR_MEM;
  if (in.bpp == 24) {
    // Width and depth agree, so the strides do too and the rows can be copied whole.
    out->rows = in.rows;
    return GBM_ERR_OK;
  }
  for (int y = 0; y < in.h; ++y) {
    uint8_t* d = out->Row(y);
    for (int x = 0; x < in.w; ++x) {
      const Rgb& c = in.pal[in.Index(x, y)];
      d[3 * x] = c.b;
      d[3 * x + 1] = c.g;
      d[3 * x + 2] = c.r;
    }
  }
  return GBM_ERR_OK;
}

namespace {

// The parsed form of a reduction option. The bits apply to kMask and kFreq, and the count to kFreq
// and kMcut; bpp is the depth of the reduced image, which the conversion driver checks against the
// target handler.
struct Reduction {
  enum Kind { kMask, kFreq, kMcut, kBw, kVga, k8, k4g, k7x8x4, k6x6x6, k8g, kTripel } kind = kMask;
  int bits[3] = {8, 8, 8};
  int count = 0;
  int bpp = 24;
};

// Keeps the top n bits of a byte. For n = 3, 0xFF00 >> 3 is 0x1FE0, whose low byte is 0xE0; n = 0
// gives 0 and n = 8 gives 0xFF.
uint8_t MaskOf(int n) { return uint8_t(0xFF00 >> n); }

// Accepts exactly three single digits from 0 to 8 with colons between, in the order red, green,
// blue. "7x8x4" is also five characters long but fails on the colons, so it can go on to the named
// reductions.
bool ParseMasks(const std::string& s, int bits[3]) {
  if (s.size() != 5 || s[1] != ':' || s[3] != ':') return false;
  for (int i = 0; i < 3; ++i) {
    char c = s[2 * size_t(i)];
    if (c < '0' || c > '8') return false;
    bits[i] = c - '0';
  }
  return true;
}

// The range 1 to 256 matches what an 8-bit index can address. Three digits at most also keep atoi
// from overflowing.
bool ParseCount(const std::string& s, int* n) {
  if (s.empty() || s.size() > 3) return false;
  for (char c : s)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  *n = atoi(s.c_str());
  return *n >= 1 && *n <= 256;
}

bool Parse(const std::string& option, Reduction* r) {
  std::string o = Lower(option);
  if (ParseMasks(o, r->bits)) {
    r->kind = Reduction::kMask;
    r->bpp = 24;
    return true;
  }
  if (o.compare(0, 4, "freq") == 0) {
    std::string rest = o.substr(4);
    // "freq3:3:2:64" leaves "3:3:2:64": the masks are the first five characters, position 5 is the
    // colon and the count starts at 6. Seven characters is the shortest valid rest.
    if (rest.size() < 7 || rest[5] != ':' || !ParseMasks(rest.substr(0, 5), r->bits) ||
        !ParseCount(rest.substr(6), &r->count))
      return false;
    r->kind = Reduction::kFreq;
    r->bpp = 8;
    return true;
  }
  if (o.compare(0, 4, "mcut") == 0) {
    if (!ParseCount(o.substr(4), &r->count)) return false;
    r->kind = Reduction::kMcut;
    r->bpp = 8;
    return true;
  }
  static const struct {
    const char* name;
    Reduction::Kind kind;
    int bpp;
  } kNamed[] = {{"bw", Reduction::kBw, 1}, {"vga", Reduction::kVga, 4},      {"8", Reduction::k8, 4},
                {"4g", Reduction::k4g, 4}, {"7x8x4", Reduction::k7x8x4, 8},  {"6x6x6", Reduction::k6x6x6, 8},
                {"8g", Reduction::k8g, 8}, {"tripel", Reduction::kTripel, 8}};
  for (const auto& n : kNamed)
    if (o == n.name) {
      r->kind = n.kind;
      r->bpp = n.bpp;
      return true;
    }
  return false;
}

const Rgb kVga[16] = {{0, 0, 0},     {0, 0, 128},     {0, 128, 0},     {0, 128, 128},  {128, 0, 0}, {128, 0, 128},
                      {128, 128, 0}, {192, 192, 192}, {128, 128, 128}, {0, 0, 255},    {0, 255, 0}, {0, 255, 255},
                      {255, 0, 0},   {255, 0, 255},   {255, 255, 0},   {255, 255, 255}};

// Least squared distance over the three components. The strict comparison gives ties to the lowest
// index, so palette order affects the outcome.
int Nearest(const Rgb* pal, int n, int r, int g, int b) {
  int best = 0;
  long bestD = LONG_MAX;
  for (int i = 0; i < n; ++i) {
    long dr = r - pal[i].r, dg = g - pal[i].g, db = b - pal[i].b;
    long d = dr * dr + dg * dg + db * db;
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}

// Packs a colour into 24 bits with red highest, so different colours have different keys and
// numeric order sorts by red, then green, then blue.
uint32_t Key(int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

// Maps every pixel through a palette chosen for the image, caching each colour's entry.
void MapToPalette(const Image& in, Image* out, int n) {
  std::unordered_map<uint32_t, uint8_t> cache;
  for (int y = 0; y < in.h; ++y) {
    const uint8_t* s = in.Row(y);
    for (int x = 0; x < in.w; ++x) {
      int b = s[3 * x], g = s[3 * x + 1], r = s[3 * x + 2];
      uint32_t k = Key(r, g, b);
      auto it = cache.find(k);
      int idx = it != cache.end() ? it->second : (cache[k] = uint8_t(Nearest(out->pal, n, r, g, b)));
      out->SetIndex(x, y, idx);
    }
  }
}

// Builds a palette of up to n colours by splitting the colour set, then maps each pixel to the
// nearest entry, which need not be the average of the box its colour fell in.
void MedianCut(const Image& in, Image* out, int n) {
  // Colours with their counts; boxes split at the median of their widest component.
  std::unordered_map<uint32_t, uint32_t> hist;
  for (int y = 0; y < in.h; ++y) {
    const uint8_t* s = in.Row(y);
    for (int x = 0; x < in.w; ++x) ++hist[Key(s[3 * x + 2], s[3 * x + 1], s[3 * x])];
  }
  struct Entry {
    uint8_t c[3];
    uint32_t count;
  };
  std::vector<Entry> all;
  all.reserve(hist.size());
  for (auto& [k, cnt] : hist) all.push_back({{uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)}, cnt});
  // The hash map's iteration order is unspecified; sorting gives the splitting a starting order
  // that depends on the colours alone.
  std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return memcmp(a.c, b.c, 3) < 0; });
  // A half-open range [lo, hi) of the colour list. Together the boxes cover the list without
  // overlap, so sorting within one leaves the others intact.
  struct Box {
    size_t lo, hi;
  };
  std::vector<Box> boxes{{0, all.size()}};
  // Returns the largest range among the three components and stores which one it is. On a tie the
  // earlier component wins, red before green before blue.
  auto span = [&](const Box& bx, int* comp) {
    int best = -1;
    for (int c = 0; c < 3; ++c) {
      int mn = 255, mx = 0;
      for (size_t i = bx.lo; i < bx.hi; ++i) mn = std::min<int>(mn, all[i].c[c]), mx = std::max<int>(mx, all[i].c[c]);
      if (mx - mn > best) best = mx - mn, *comp = c;
    }
    return best;
  };
  while (int(boxes.size()) < n) {
    int pick = -1, comp = 0, widest = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      int c = 0;
      int s = boxes[i].hi - boxes[i].lo > 1 ? span(boxes[i], &c) : 0;
      if (s > widest) widest = s, pick = int(i), comp = c;
    }
    // When no box has two different colours left, the image has fewer than n colours and each
    // already has a box of its own.
    if (pick < 0) break;
    Box bx = boxes[size_t(pick)];
    std::sort(all.begin() + long(bx.lo), all.begin() + long(bx.hi),
              [comp](const Entry& a, const Entry& b) { return a.c[comp] < b.c[comp]; });
    uint64_t total = 0, half = 0;
    for (size_t i = bx.lo; i < bx.hi; ++i) total += all[i].count;
    size_t mid = bx.lo + 1;
    // Finds the median by pixel count, not by number of colours. Counts 1, 1, 6, 2 total 10; the
    // running sum reaches 8 at the third, so three colours go left and one right. Stopping before
    // the last entry keeps the right half from being empty, even when the last colour outweighs
    // the rest.
    for (size_t i = bx.lo; i < bx.hi - 1; ++i) {
      half += all[i].count;
      mid = i + 1;
      if (half * 2 >= total) break;
    }
    boxes[size_t(pick)] = {bx.lo, mid};
    boxes.push_back({mid, bx.hi});
  }
  int k = 0;
  for (const Box& bx : boxes) {
    uint64_t sum[3] = {}, cnt = 0;
    for (size_t i = bx.lo; i < bx.hi; ++i) {
      // Weighting by count makes the entry the mean of the box's pixels, so a frequent colour
      // pulls it harder than a rare one.
      for (int c = 0; c < 3; ++c) sum[c] += uint64_t(all[i].c[c]) * all[i].count;
      cnt += all[i].count;
    }
    if (cnt) out->pal[k] = Rgb{uint8_t(sum[0] / cnt), uint8_t(sum[1] / cnt), uint8_t(sum[2] / cnt)};
    ++k;
  }
  MapToPalette(in, out, std::max(k, 1));
}

}  // namespace

// Lets a caller validate an option and learn the resulting depth without an image. The depth is
// left alone when 2 is returned.
int ParseReduction(const std::string& option, int* bpp) {
  Reduction r;
  if (!Parse(option, &r)) return 2;
  *bpp = r.bpp;
  return 0;
}

// Expects a 24-bit input, such as WidenTo24 produces, and a separate output object. Returns 0 on
// success, 2 for an unknown option and 4 for a wrong input depth or failed storage.
int Reduce(const std::string& option, const Image& in, Image* out) {
  Reduction r;
  if (!Parse(option, &r)) return 2;
  if (in.bpp != 24) return 4;
  out->w = in.w;
  out->h = in.h;
  out->bpp = r.bpp;
  for (Rgb& p : out->pal) p = Rgb{};
  if (!out->Allocate()) return 4;
  // Serves the reductions with a fixed palette: the function computes an index directly from the
  // colour and position, with no search. The stored blue, green, red order is turned round in the
  // call.
  auto each = [&](auto f) {
    for (int y = 0; y < in.h; ++y) {
      const uint8_t* s = in.Row(y);
      for (int x = 0; x < in.w; ++x) out->SetIndex(x, y, f(s[3 * x + 2], s[3 * x + 1], s[3 * x], x, y));
    }
  };
  switch (r.kind) {
    case Reduction::kMask: {
      uint8_t m[3] = {MaskOf(r.bits[0]), MaskOf(r.bits[1]), MaskOf(r.bits[2])};
      for (int y = 0; y < in.h; ++y) {
        const uint8_t* s = in.Row(y);
        uint8_t* d = out->Row(y);
        for (int x = 0; x < in.w; ++x) {
          // The masks are in red, green, blue order but the bytes start with blue, so the mask
          // index runs backwards.
          d[3 * x] = s[3 * x] & m[2];
          d[3 * x + 1] = s[3 * x + 1] & m[1];
          d[3 * x + 2] = s[3 * x + 2] & m[0];
        }
      }
      break;
    }
    case Reduction::kFreq: {
      uint8_t m[3] = {MaskOf(r.bits[0]), MaskOf(r.bits[1]), MaskOf(r.bits[2])};
      // The masked copy is kept because the palette is drawn from masked colours; mapping from it
      // lets those chosen match exactly.
      Image masked;
      masked.w = in.w, masked.h = in.h, masked.bpp = 24;
      if (!masked.Allocate()) return 4;
      std::unordered_map<uint32_t, uint32_t> hist;
      for (int y = 0; y < in.h; ++y) {
        const uint8_t* s = in.Row(y);
        uint8_t* d = masked.Row(y);
        for (int x = 0; x < in.w; ++x) {
          d[3 * x] = s[3 * x] & m[2], d[3 * x + 1] = s[3 * x + 1] & m[1], d[3 * x + 2] = s[3 * x + 2] & m[0];
          ++hist[Key(d[3 * x + 2], d[3 * x + 1], d[3 * x])];
        }
      }
      std::vector<std::pair<uint32_t, uint32_t>> byCount(hist.begin(), hist.end());
      // Most frequent first. Equal counts fall back to the colour key, so the hash map's order
      // cannot change which colours make the cut.
      std::sort(byCount.begin(), byCount.end(),
                [](auto& a, auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
      int n = std::min<int>(r.count, int(byCount.size()));
      for (int i = 0; i < n; ++i) {
        uint32_t k = byCount[size_t(i)].first;
        out->pal[i] = Rgb{uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)};
      }
      MapToPalette(masked, out, std::max(n, 1));
      break;
    }
    case Reduction::kMcut: MedianCut(in, out, r.count); break;
    case Reduction::kBw:
      out->pal[0] = Rgb{255, 255, 255};
      out->pal[1] = Rgb{0, 0, 0};
      // Index 1 is black here and 0 is white, so dark pixels, those with grey below 128, become
      // set bits.
      each([](int R, int G, int B, int, int) { return Grey(R, G, B) < 128 ? 1 : 0; });
      break;
    case Reduction::kVga:
      std::copy(std::begin(kVga), std::end(kVga), out->pal);
      MapToPalette(in, out, 16);
      break;
    case Reduction::k8:
      for (int i = 0; i < 8; ++i)
        out->pal[i] = Rgb{uint8_t(i & 4 ? 255 : 0), uint8_t(i & 2 ? 255 : 0), uint8_t(i & 1 ? 255 : 0)};
      // One bit per component, matching the palette loop above: (200, 100, 130) gives 4 + 0 + 1 =
      // 5, which is (255, 0, 255).
      each([](int R, int G, int B, int, int) { return (R >= 128) << 2 | (G >= 128) << 1 | (B >= 128); });
      break;
    case Reduction::k4g:
      // The factor 17 spreads 0 to 15 evenly over the full range, since 15 * 17 is 255.
      for (int i = 0; i < 16; ++i) out->pal[i] = Rgb{uint8_t(i * 17), uint8_t(i * 17), uint8_t(i * 17)};
      each([](int R, int G, int B, int, int) { return Grey(R, G, B) / 16; });
      break;
    case Reduction::k7x8x4:
      for (int i = 0; i < 224; ++i)
        out->pal[i] = Rgb{uint8_t(i / 32 * 255 / 6), uint8_t(i / 4 % 8 * 255 / 7), uint8_t(i % 4 * 255 / 3)};
      // Seven reds, eight greens and four blues make 224 entries. Dividing before the last
      // multiplication drops the fraction and must stay in that order: (200, 100, 50) gives levels
      // 5, 3, 0, so index 5 * 32 + 3 * 4 + 0 = 172, whose entry is (212, 109, 0).
      each([](int R, int G, int B, int, int) { return R * 7 / 256 * 32 + G * 8 / 256 * 4 + B * 4 / 256; });
      break;
    case Reduction::k6x6x6:
      for (int i = 0; i < 216; ++i)
        out->pal[i] = Rgb{uint8_t(i / 36 * 51), uint8_t(i / 6 % 6 * 51), uint8_t(i % 6 * 51)};
      // Six levels a component, 51 apart, so the top level is exactly 255. A red of 200 gives 1200
      // / 256 = 4, shown as 204.
      each([](int R, int G, int B, int, int) { return R * 6 / 256 * 36 + G * 6 / 256 * 6 + B * 6 / 256; });
      break;
    case Reduction::k8g:
      for (int i = 0; i < 256; ++i) out->pal[i] = Rgb{uint8_t(i), uint8_t(i), uint8_t(i)};
      each([](int R, int G, int B, int, int) { return Grey(R, G, B); });
      break;
    case Reduction::kTripel:
      // Three ramps of 64 shades, one for each primary, starting at 0, 64 and 128.
      for (int k = 0; k < 64; ++k) {
        out->pal[k] = Rgb{uint8_t(4 * k), 0, 0};
        out->pal[64 + k] = Rgb{0, uint8_t(4 * k), 0};
        out->pal[128 + k] = Rgb{0, 0, uint8_t(4 * k)};
      }
      // Rows count from the top here, as a viewer sees them.
      each([&](int R, int G, int B, int x, int y) {
        int i = in.h - 1 - y;
        // Each pixel keeps a single component, chosen by its diagonal, so neighbours along a row
        // or column show different primaries. A red of 200 becomes index 50, whose entry is red 4
        // * 50 = 200.
        switch ((i + x) % 3) {
          case 0: return R / 4;
          case 1: return 64 + G / 4;
          default: return 128 + B / 4;
        }
      });
      break;
  }
  return 0;
}

// ---- the conversion driver

int ConvertImageBpp(const std::string& reduction, const std::string& source, const std::string& target,
                    const uint8_t* data, size_t len, std::vector<uint8_t>* out) {
  // Returns 0 or a code for the step that failed: 1 storage, 2 reduction option, 3 no handler for
  // a name, 4 reducing or writing, 5 header or rows, 6 target depth, 7 palette. MapGraphicResult
  // turns these into the service's results.
  Reduction r;
  if (!Parse(reduction, &r)) return 2;
  std::string srcName, srcOpts, dstName, dstOpts;
  SplitName(source, &srcName, &srcOpts);
  SplitName(target, &dstName, &dstOpts);
  const Handler* from = FindHandler(srcName);
  const Handler* to = FindHandler(dstName);
  if (!from || !to) return 3;
  MemIo io;
  int fd = io.Source(data, len);
  Image img;
  ReadCtx c{io, fd, srcName, srcOpts, &img, 0, {}, {}};
  if (ReadHeaderStep(from, c) != GBM_ERR_OK) return 5;
  // Indexed by depth; the nonzero slots are 1, 4, 8 and 24, the depths Parse can yield.
  static const unsigned kWrites[25] = {0, GBM_FT_W1, 0, 0, GBM_FT_W4, 0, 0, 0, GBM_FT_W8, 0, 0, 0,         0,
                                       0, 0,         0, 0, 0,         0, 0, 0, 0,         0, 0, GBM_FT_W24};
  // Checked ahead of the palette and rows, so a target that cannot hold the result costs no
  // decoding.
  if (!(to->flags & kWrites[r.bpp])) return 6;
  int stage = 0;
  // The stage separates the causes that a handler's own error code would blur.
  if (ReadRestStep(from, c, &stage) != GBM_ERR_OK) return stage == 1 ? 7 : stage == 2 ? 1 : 5;
  Image wide, reduced;
  if (WidenTo24(img, &wide) != GBM_ERR_OK) return 1;
  img.rows = {};
  if (Reduce(reduction, wide, &reduced) != 0) return 4;
  wide.rows = {};
  int dfd = io.NewTarget();
  WriteCtx wc{io, dfd, dstName, dstOpts, reduced};
  // The handler writes to a memory stream, so a failure midway leaves the caller's vector
  // untouched.
  if (to->write(wc) != GBM_ERR_OK) return 4;
  *out = io.Take(dfd);
  return 0;
}

// Runs the header step alone, so damage further on in the data goes unnoticed. Any header failure,
// including a size out of bounds, returns 5.
int QueryImageSize(const uint8_t* data, size_t len, const std::string& name, int* w, int* h) {
  std::string n, opts;
  SplitName(name, &n, &opts);
  const Handler* hd = FindHandler(n);
  if (!hd) return 3;
  MemIo io;
  int fd = io.Source(data, len);
  Image img;
  ReadCtx c{io, fd, n, opts, &img, 0, {}, {}};
  if (ReadHeaderStep(hd, c) != GBM_ERR_OK) return 5;
  *w = img.w;
  *h = img.h;
  return 0;
}

// Storage and unreadable-source failures keep results of their own; the driver's other codes, 2,
// 3, 4, 6 and 7, merge into 1.
int MapGraphicResult(int internal) {
  switch (internal) {
    case 0: return 0;
    case 1: return -26;
    case 5: return 39;
    default: return 1;
  }
}

namespace {

// Indexed by type number, with slot 0 empty because types start at 1. The reduction applies when
// the type is the target, and its depth must be one that the extension's handler can write, or the
// conversion ends with code 6.
const struct {
  const char* ext;
  const char* reduction;
} kTypes[18] = {{nullptr, nullptr}, {"BMP", "8:8:8"}, {"GIF", "7x8x4"}, {"IMG", "8:8:8"}, {"PGM", "7x8x4"},
                {"VTX", "7x8x4"},   {"IFF", "8:8:8"}, {"JPG", "8:8:8"}, {"ZLK", "7x8x4"}, {"PCX", "8:8:8"},
                {"PSE", "bw"},      {"PPM", "8:8:8"}, {"CVP", "8:8:8"}, {"SPR", "7x8x4"}, {"TIF", "8:8:8"},
                {"TGA", "8:8:8"},   {"XBM", "bw"},    {"VID", "8:8:8"}};

}  // namespace

// Null for a type outside the table. The entry points rely on this check before they index the
// table themselves.
const char* GraphicTypeExtension(int type) { return type >= 1 && type <= 17 ? kTypes[type].ext : nullptr; }

}  // namespace imgkit

using namespace imgkit;

extern "C" int ConvertGraphicFileImage(int sourceType, const void* sourceData, uint32_t sourceLength, int targetType,
                                       void** targetData, uint32_t* targetLength, void*, void*) {
  const char* from = GraphicTypeExtension(sourceType);
  const char* to = GraphicTypeExtension(targetType);
  // A null source is accepted when its length is 0; the conversion then deals with an empty
  // stream.
  if (!from || !to || !targetData || !targetLength || (!sourceData && sourceLength)) return 1;
  std::vector<uint8_t> out;
  // No files by these names are opened. They carry the extension by which FindHandler picks each
  // handler, and its comparison ignores case.
  int rc = ConvertImageBpp(kTypes[targetType].reduction, std::string("SOURCE.") + from, std::string("TARGET.") + to,
                           static_cast<const uint8_t*>(sourceData), sourceLength, &out);
  if (rc == 0) {
    // The length is reported in 32 bits, so a larger result is refused instead of being cut short.
    if (out.size() > UINT32_MAX) return 1;
    // The caller takes ownership of this block, which comes from malloc and so is released with
    // free. At least one byte is requested because malloc(0) may return null, which would look
    // like a lack of memory.
    void* p = malloc(std::max<size_t>(out.size(), 1));
    if (!p) return MapGraphicResult(1);
    if (!out.empty()) memcpy(p, out.data(), out.size());
    *targetData = p;
    *targetLength = uint32_t(out.size());
  }
  return MapGraphicResult(rc);
}

// Reads the type, data and length from the block and fills in the two pixel sizes on success;
// after an error they keep their old values.
extern "C" int QueryGraphicFileImageSize(GRAPHICDATA* block) {
  if (!block) return 1;
  const char* ext = GraphicTypeExtension(block->type);
  if (!ext || (!block->data && block->length)) return 1;
  int w = 0, h = 0;
  int rc =
      QueryImageSize(static_cast<const uint8_t*>(block->data), block->length, std::string("GRDATA.") + ext, &w, &h);
  if (rc == 0) {
    block->pixelWidth = uint32_t(w);
    block->pixelHeight = uint32_t(h);
  }
  return MapGraphicResult(rc);
}
