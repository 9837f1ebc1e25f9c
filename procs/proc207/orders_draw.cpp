// The drawing orders: each reads its argument, sends the graphic window one or more primitives in
// world coordinates and answers at once. The window keeps the current position and the retained
// picture; images go to it as 8-bit device-independent bitmaps it then owns.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "p207.h"

namespace p207 {

using namespace graphwin;

namespace {

// 8-bit bitmap header, colour table and bottom-up rows.
constexpr size_t kInfoHeader = 40;

bool paletteMode(Frame& f) {
  (void)f;
  return false;  // the window's store is true colour: images always carry their colours
}

int arcLike(Frame& f, const CdrHeader* a, Item* slot, UINT message) {
  // The rank is tested before the length, so a one-row matrix of six numbers gets kBadRank. Of the
  // values only the third and fourth are restricted: they may be zero but not negative.
  if (a->rank != 1) return Answer(f, slot, kBadRank);
  if (a->count != 6) return Answer(f, slot, kBadLength);
  std::vector<double> v;
  if (int rc = GetRealVector(a, &v)) return Answer(f, slot, rc);
  if (v[2] < 0 || v[3] < 0) return Answer(f, slot, kBadValue);
  ArcElement e{v[0], v[1], v[2], v[3], v[4], v[5]};
  return Answer(f, slot, Code(Send(f, message, 1, LPARAM(&e))));
}

int emptyCharOrder(Frame& f, const CdrHeader* a, Item* slot, UINT message) {
  // These orders take no operand, so the argument must be exactly an empty one-byte character
  // vector; an empty numeric vector is refused with kBadType.
  if (a->type != CDR_CHAR1) return Answer(f, slot, kBadType);
  if (a->rank != 1) return Answer(f, slot, kBadRank);
  if (a->count != 0) return Answer(f, slot, kBadLength);
  return Answer(f, slot, Code(Send(f, message)));
}

int writeText(Frame& f, const CdrHeader* a, Item* slot, bool draw) {
  // Shared by WRITE and QWRITE and kept between calls, for all frames of the process. It starts as
  // six zeros, which is what a failure before the first success answers.
  static std::vector<double> s_event(6, 0.0);
  TextBlock b{};
  void* text = nullptr;
  int rc = kDone;
  if (f.unicode) {
    std::u16string t;
    rc = GetWideTextItem(a, &t);
    if (rc == kDone) {
      // The extra element leaves a zero terminator after the text, while b.length counts only the
      // characters. The block comes from calloc because it is released with free, as is any copy
      // the window puts in its place.
      text = std::calloc(t.size() + 1, 2);
      if (!text) return Answer(f, slot, kNoStorage);
      std::memcpy(text, t.data(), t.size() * 2);
      b.length = int32_t(t.size());
    }
  } else {
    std::string t;
    rc = GetTextItem(a, &t);
    if (rc == kDone) {
      text = std::calloc(t.size() + 1, 1);
      if (!text) return Answer(f, slot, kNoStorage);
      std::memcpy(text, t.data(), t.size());
      b.length = int32_t(t.size());
    }
  }
  // Text that can't be read answers a bare code; nothing has been allocated by then. A failure
  // reported by the window comes later and still carries the six numbers.
  if (rc != kDone) return Answer(f, slot, rc);
  b.text = text;
  // Drawing and measuring differ only in the message, each with a wide variant to match the buffer
  // built above.
  UINT m = draw ? (f.unicode ? WM_WRITETEXTW : WM_WRITETEXT) : (f.unicode ? WM_QUERYTEXTW : WM_QUERYTEXT);
  rc = Code(Send(f, m, WPARAM(&b)));
  // The window may swap the text for a converted copy; it is ours to free either way.
  std::free(b.text);
  // After a failure the item keeps what the last successful text order measured.
  if (rc == kDone)
    s_event = {b.startBottom.x, b.startBottom.y, b.startTop.x, b.startTop.y, b.endBottom.x, b.endBottom.y};
  Item ev = RealVector(s_event);
  return Answer(f, slot, rc, {ev.head()});
}

}  // namespace

// Turns an 8-bit bitmap into a character matrix of colour map indexes, top row first. The mode
// gives the colour table's form: 0 for 256 four-byte colours (1024 bytes), otherwise 256 two-byte
// palette indexes (512 bytes). The image stays the caller's to free.
int BuildColorMap(Frame& f, int mode, const uint8_t* image, Item* out) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, image, sizeof h);
  if (h.biBitCount != 8) return kNot8Bit;
  uint32_t w = uint32_t(h.biWidth), rows = uint32_t(std::abs(h.biHeight));
  // Rows are padded to a multiple of four bytes: a width of 5 gives a stride of 8.
  size_t stride = (size_t(w) + 3) / 4 * 4;
  const uint8_t* table = image + kInfoHeader;
  const uint8_t* bits = table + (mode == 0 ? 1024 : 512);
  ColmapEntry map[256];
  Send(f, WM_QUERYCOLMAP, WPARAM(map));
  // Each of the 256 possible pixel values is translated once here, so the pixel loop needs only a
  // table lookup.
  uint8_t tr[256];
  for (int i = 0; i < 256; ++i) {
    int r = 0, g = 0, b = 0;
    if (mode == 0) {
      b = table[4 * i], g = table[4 * i + 1], r = table[4 * i + 2];
    } else {
      uint16_t p;
      std::memcpy(&p, table + 2 * i, 2);
      int found = -1;
      // The first colour map entry that uses this palette slot wins, which gives back an exact
      // index. Only a slot that no entry uses is matched by its colour.
      for (int k = 0; k < 256 && found < 0; ++k)
        if (map[k].palette == p) found = k;
      if (found >= 0) {
        tr[i] = uint8_t(found);
        continue;
      }
      PaletteEntry pe{};
      Send(f, WM_QUERYPALETTEENTRY, WPARAM(p), LPARAM(&pe));
      // A negative result from the nearest-colour search becomes index 0. The palette's components
      // go in unscaled, unlike the bytes of the mode 0 table.
      tr[i] = uint8_t(std::max(0, GetNearestColmapIndex(map, pe.red, pe.green, pe.blue)));
      continue;
    }
    // Colour map components run in thousandths, so bytes are scaled up first: 255 becomes 1000 and
    // 128 becomes 502.
    auto scale = [](int c) { return int(std::floor(c * 3.9216 + 0.5)); };
    tr[i] = uint8_t(std::max(0, GetNearestColmapIndex(map, scale(r), scale(g), scale(b))));
  }
  std::vector<uint8_t> m(size_t(w) * rows);
  for (uint32_t y = 0; y < rows; ++y) {
    // The bitmap's rows run bottom-up, so the matrix's row 0 is read from the last stored row.
    const uint8_t* src = bits + stride * (rows - 1 - y);
    for (uint32_t x = 0; x < w; ++x) m[size_t(y) * w + x] = tr[src[x]];
  }
  *out = CharMatrix(rows, w, m.data());
  return kDone;
}

int ClearOrder(Frame& f, const CdrHeader* a, Item* slot) {
  int index = 0;
  if (int rc = CdrToColorIndexC(f.graphic, a, &index, 1)) return Answer(f, slot, rc);
  // The back colour goes first so that the clear runs with the new colour in force. An argument
  // that gives no index returns above, leaving the picture and colour untouched.
  Send(f, WM_SETBACKCOLOR, WPARAM(index));
  Send(f, WM_CLEARGRAPHIC);
  Item it = IntegerVector({index});
  return Answer(f, slot, kDone, {it.head()});
}

int DrawOrder(Frame& f, const CdrHeader* a, Item* slot) {
  std::vector<double> v;
  if (int rc = GetRealVector(a, &v)) return Answer(f, slot, rc);
  if (a->rank > 2) return Answer(f, slot, kBadRank);
  // WM_DRAWLINES takes explicit points, so a line from the current position has to ask the window
  // for that position first. It doesn't set the new position; the callers follow it with moveTo.
  auto lineTo = [&](double x, double y) {
    DPoint pts[2]{};
    Send(f, WM_QUERYPOSITION, WPARAM(&pts[0]));
    pts[1] = DPoint{x, y};
    Send(f, WM_DRAWLINES, 2, LPARAM(pts));
  };
  auto moveTo = [&](double x, double y) {
    DPoint p{x, y};
    Send(f, WM_MOVETO, WPARAM(&p));
  };
  if (a->rank <= 1) {
    if (v.size() == 2) {
      lineTo(v[0], v[1]);
      moveTo(v[0], v[1]);
    } else if (v.size() == 3) {
      // Three numbers are a flag and a point: 0 10 20 only moves to (10, 20), while 1 10 20 draws
      // a line there first.
      if (v[0] != 0) lineTo(v[1], v[2]);
      moveTo(v[1], v[2]);
    } else {
      return Answer(f, slot, kBadLength);
    }
    return Answer(f, slot, kDone);
  }
  uint32_t n = Rows(a), c = Cols(a);
  if (c == 2) {
    moveTo(v[0], v[1]);
    // Two-column rows already lie in memory as consecutive x, y pairs, so the matrix is sent as
    // the point array without a copy.
    Send(f, WM_DRAWLINES, n, LPARAM(v.data()));
    moveTo(v[2 * (n - 1)], v[2 * (n - 1) + 1]);
  } else if (c == 3) {
    Send(f, WM_DRAWLINESEX, n, LPARAM(v.data()));
    // The rows are flag, x, y, so the last point starts one element in: with two rows the position
    // becomes v[4], v[5].
    moveTo(v[3 * (n - 1) + 1], v[3 * (n - 1) + 2]);
  } else {
    return Answer(f, slot, kBadLength);
  }
  return Answer(f, slot, kDone);
}

int ArcOrder(Frame& f, const CdrHeader* a, Item* slot) { return arcLike(f, a, slot, WM_DRAWARC); }
int SectorOrder(Frame& f, const CdrHeader* a, Item* slot) { return arcLike(f, a, slot, WM_DRAWSECTOR); }

int SetpelOrder(Frame& f, const CdrHeader* a, Item* slot) {
  if (a->rank > 2) return Answer(f, slot, kBadRank);
  // The empty test is needed besides the column test, because a matrix of no rows can still have
  // three columns. What is left holds whole triples, so a 4 by 3 matrix sends a count of 4.
  if (Cols(a) != 3 || a->count == 0) return Answer(f, slot, kBadLength);
  std::vector<double> v;
  if (int rc = GetRealVector(a, &v)) return Answer(f, slot, rc);
  return Answer(f, slot, Code(Send(f, WM_SETPELS, v.size() / 3, LPARAM(v.data()))));
}

int MoveOrder(Frame& f, const CdrHeader* a, Item* slot) {
  DPoint p{};
  if (a->count == 0) {
    Send(f, WM_QUERYPOSITION, WPARAM(&p));
  } else {
    // Length comes before rank here, so a 1 by 2 matrix gets kBadRank and a 1 by 3 matrix
    // kBadLength. After a move the answer is the point given, not one read back.
    if (a->count != 2) return Answer(f, slot, kBadLength);
    if (a->rank != 1) return Answer(f, slot, kBadRank);
    std::vector<double> v;
    if (int rc = GetRealVector(a, &v)) return Answer(f, slot, rc);
    p = DPoint{v[0], v[1]};
    Send(f, WM_MOVETO, WPARAM(&p));
  }
  Item it = RealVector({p.x, p.y});
  return Answer(f, slot, kDone, {it.head()});
}

int BoxOrder(Frame& f, const CdrHeader* a, Item* slot) {
  if (a->rank > 1) return Answer(f, slot, kBadRank);
  if (a->count != 2 && a->count != 4) return Answer(f, slot, kBadLength);
  std::vector<double> v;
  if (int rc = GetRealVector(a, &v)) return Answer(f, slot, rc);
  DPoint pts[3]{};
  // The box starts at the current position; the first pair of numbers is the second point. The
  // third is the second pair, or zeros when only two numbers came. The order itself doesn't move
  // the position.
  Send(f, WM_QUERYPOSITION, WPARAM(&pts[0]));
  pts[1] = DPoint{v[0], v[1]};
  pts[2] = v.size() == 4 ? DPoint{v[2], v[3]} : DPoint{0, 0};
  Send(f, WM_DRAWBOX, 3, LPARAM(pts));
  Item zero = IntegerScalar(0);
  return Answer(f, slot, kDone, {zero.head()});
}

int BegareaOrder(Frame& f, const CdrHeader* a, Item* slot) { return emptyCharOrder(f, a, slot, WM_BEGINAREA); }
int EndareaOrder(Frame& f, const CdrHeader* a, Item* slot) { return emptyCharOrder(f, a, slot, WM_ENDAREA); }

int MarkerOrder(Frame& f, const CdrHeader* a, Item* slot) {
  int rc = kDone;
  // The count picks the action: one number sets the marker kind, more draw markers, none does
  // neither. Each success then ends in the query below and answers the kind in force.
  if (a->count == 1) {
    int32_t kind = 0;
    rc = GetIntegerItem(a, &kind);
    if (rc == kDone) Send(f, WM_SETMARKER, WPARAM(kind));
  } else if (a->count > 1) {
    std::vector<double> v;
    rc = GetRealVector(a, &v);
    if (rc == kDone) {
      if (a->rank > 2) {
        rc = kBadRank;
      } else if (a->rank <= 1) {
        if (v.size() != 2) {
          rc = kBadLength;
        } else {
          // Plain points get a flag of 1, so one message serves both forms. A three-column matrix
          // already has the flag, x, y layout of FlaggedPoint and is sent as it stands.
          FlaggedPoint p{1, v[0], v[1]};
          rc = Code(Send(f, WM_DRAWMARKERS, 1, LPARAM(&p)));
        }
      } else if (Cols(a) == 2) {
        uint32_t n = Rows(a);
        std::vector<FlaggedPoint> pts(n);
        for (uint32_t i = 0; i < n; ++i) pts[i] = FlaggedPoint{1, v[2 * i], v[2 * i + 1]};
        rc = Code(Send(f, WM_DRAWMARKERS, n, LPARAM(pts.data())));
      } else if (Cols(a) == 3) {
        rc = Code(Send(f, WM_DRAWMARKERS, Rows(a), LPARAM(v.data())));
      } else {
        rc = kBadLength;
      }
    }
  }
  if (rc != kDone) return Answer(f, slot, rc);
  Item kind = IntegerScalar(Code(Send(f, WM_QUERYMARKER)));
  return Answer(f, slot, kDone, {kind.head()});
}

int WriteOrder(Frame& f, const CdrHeader* a, Item* slot) { return writeText(f, a, slot, true); }
int QwriteOrder(Frame& f, const CdrHeader* a, Item* slot) { return writeText(f, a, slot, false); }

int ImageOrder(Frame& f, const CdrHeader* a, Item* slot) {
  if (IsNumeric(a)) {
    if (a->rank != 1) return Answer(f, slot, kBadType);
    if (a->count != 4) return Answer(f, slot, kBadLength);
    std::vector<double> v;
    if (int rc = GetRealVector(a, &v)) return Answer(f, slot, rc);
    DRect r{v[0], v[1], v[2], v[3]};
    void* image = nullptr;
    // The rectangle comes back as a bitmap whose colour table holds palette indexes, hence mode 1
    // for BuildColorMap.
    if (int rc = Code(Send(f, WM_GETINDEXBITMAP, WPARAM(&image), LPARAM(&r)))) return Answer(f, slot, rc);
    Item m;
    int rc = BuildColorMap(f, 1, static_cast<const uint8_t*>(image), &m);
    // The matrix has its own copy of the pixels by now, so the bitmap is freed before the code is
    // looked at, and neither outcome leaks it.
    std::free(image);
    if (rc) return Answer(f, slot, rc);
    return Answer(f, slot, kDone, {m.head()});
  }
  if (a->type != CDR_CHAR1) return Answer(f, slot, kBadType);
  if (a->rank != 2) return Answer(f, slot, kBadRank);
  if (a->count == 0) return Answer(f, slot, kBadLength);
  uint32_t rows = Rows(a), cols = Cols(a);
  size_t stride = (size_t(cols) + 3) / 4 * 4;
  bool pal = paletteMode(f);
  size_t table = pal ? 512 : 1024;
  // Zeroed memory also settles the padding bytes at the end of each row, which the copy below
  // doesn't write.
  auto* img = static_cast<uint8_t*>(std::calloc(1, kInfoHeader + table + stride * rows));
  if (!img) return Answer(f, slot, kNoStorage);
  // A positive height marks the rows as bottom-up, which is how they are copied below.
  BITMAPINFOHEADER h{40, int32_t(cols), int32_t(rows), 1, 8, BI_RGB, 0, 0, 0, 0, 0};
  std::memcpy(img, &h, sizeof h);
  ColmapEntry map[256];
  Send(f, WM_QUERYCOLMAP, WPARAM(map));
  // Colour table entry i is built from colour map entry i, so the argument's characters serve as
  // pixel values without translation.
  for (int i = 0; i < 256; ++i) {
    if (pal) {
      auto p = uint16_t(map[i].palette);
      std::memcpy(img + kInfoHeader + 2 * i, &p, 2);
    } else {
      // Thousandths become bytes, rounded down: 1000 gives 255 and 500 gives 127. The clamp keeps
      // values outside 0 to 1000 from wrapping in the cast. Entries are stored blue, green, red,
      // then a zero.
      auto byte = [](int thousandths) { return uint8_t(std::clamp(thousandths * 255 / 1000, 0, 255)); };
      // The colour map's own components: an entry may differ from the palette slot it uses.
      uint8_t q[4] = {byte(map[i].blue), byte(map[i].green), byte(map[i].red), 0};
      std::memcpy(img + kInfoHeader + 4 * i, q, 4);
    }
  }
  const auto* src = static_cast<const uint8_t*>(CdrDataC(a));
  uint8_t* bits = img + kInfoHeader + table;
  for (uint32_t y = 0; y < rows; ++y) std::memcpy(bits + stride * (rows - 1 - y), src + size_t(y) * cols, cols);
  // The size sent is the pixel count itself: 3 rows of 5 columns go out as 5 by 3. The bitmap is
  // not freed afterwards, since the window owns it from the send on.
  double size[2] = {double(cols), double(rows)};
  Send(f, pal ? WM_DRAWIMAGEEX : WM_DRAWIMAGE, WPARAM(img), LPARAM(size));
  return Answer(f, slot, kDone);
}

int PlayOrder(Frame& f, const CdrHeader* a, Item* slot) {
  std::string name;
  if (int rc = GetTextItem(a, &name)) return Answer(f, slot, rc);
  // Adds the metafile to the picture as it stands; OpenPicture sends the same message but clears
  // the window first.
  return Answer(f, slot, Code(Send(f, WM_PLAYMETAFILE, WPARAM(name.c_str()), 0)));
}

}  // namespace p207
