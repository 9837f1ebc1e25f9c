// The graphic window's procedure: every private message of the protocol, the add-primitive
// routine, the backing store and its replay, reset and clear, pointer echo, keys and focus, the
// 8-bit pictures and the graphic data exchange. Each primitive is drawn once, on the backing
// store, and the pixels it touched are invalidated, so the screen always shows the store.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "gw_internal.h"
#include "kalo/charcodes.h"
#include "kalo/imgkit.h"

namespace graphwin {

namespace {

const WCHAR* const kWindowType = u"KALO Property - Window Type";
const WCHAR* const kInsert = u"KALO Property - Insert";
const WCHAR* const kParent207 = u"KALO Property - Parent 207";
const WCHAR* const kDialogProp = u"KALO Property - Dialog";
// Set on a button press and removed on its release, so mouseButton can tell a release whose press
// this window never had.
const WCHAR* const kButtonProps[3] = {u"KALO Property - Button 1 down", u"KALO Property - Button 2 down",
                                      u"KALO Property - Button 3 down"};

std::unique_ptr<Primitive> prim(int kind) {
  auto p = std::make_unique<Primitive>();
  p->kind = kind;
  return p;
}

// Only a zero extent is bad, because the mapping divides by it. Reversed edges are accepted and
// mirror the picture.
bool badRect(const DRect& r) { return r.x0 == r.x1 || r.y0 == r.y1; }

// The mask keeps any colour number inside the 256 entries of the table.
int paletteOf(const GraphicContext& g, int colour) { return g.colmap[size_t(colour & 0xFF)].palette; }

uint32_t backgroundRgb(const GraphicContext& g) { return PaletteRgb(g, g.backPal); }

// A fresh drawing state on a target, as a new device context has it.
void resetTarget(Target& t) {
  // The font, its angle, underline and strike are left alone, so a replay starts with the font the
  // target already holds.
  t.rop2 = R2_COPYPEN;
  t.pen = Pen{};
  t.brush = Brush{};
  t.textRgb = 0;
  t.cur = IPt{0, 0};
  t.clipOn = false;
  t.pathOpen = false;
  t.figures.clear();
  t.textAlign = TA_UPDATECP_;
}

void releaseStore(GraphicContext& g) {
  // The store draws on the bitmap's pixels, so it lets go of them before the bitmap is deleted.
  // The old bitmap goes back into the memory context first, since a bitmap still selected into a
  // context cannot be deleted. Clearing the handles makes a second call harmless.
  g.store.release();
  if (uint32_t(g.memDC)) {
    SelectObject(g.memDC, g.oldBmp);
    DeleteDC(g.memDC);
  }
  if (uint32_t(g.bmp)) DeleteObject(g.bmp);
  g.memDC = HDC{}, g.bmp = HBITMAP{}, g.oldBmp = HBITMAP{};
}

// Builds a new backing store of the client size (the drawing objects carry over) and replays.
void createStore(GraphicContext& g) {
  Pen pen = g.store.pen;
  Brush brush = g.store.brush;
  int rop = g.store.rop2;
  uint32_t text = g.store.textRgb;
  // The description is copied because the store that owns the current one is released a few lines
  // below; the copy then belongs to the new store.
  PangoFontDescription* font = g.store.font ? pango_font_description_copy(g.store.font) : nullptr;
  double angle = g.store.fontAngle;
  UINT align = g.store.textAlign;
  bool ul = g.store.underline, st = g.store.strike;
  releaseStore(g);
  HDC screen = GetDC(g.w);
  g.memDC = CreateCompatibleDC(screen);
  if (!uint32_t(g.memDC)) aplprintf("CreateCompatibleDC failed.  Last error: %li", 0L);
  BITMAPINFO bi{};
  // The negative height asks for rows from the top down, which is the order Target::row addresses.
  // At 32 bits a pixel a row is exactly width times 4 bytes, without padding. The lower limit of 1
  // avoids an empty bitmap.
  bi.bmiHeader = BITMAPINFOHEADER{40, std::max(g.clientW, 1), -std::max(g.clientH, 1), 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  g.bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(g.w, screen);
  if (!uint32_t(g.bmp) || !bits) {
    aplprintf("CreateCompatibleBitmap failed.  Last error: %li", 0L);
    // Without a DIB section the store gets pixels of its own, so that primitives still have a
    // surface to be drawn on.
    g.store.create(g.clientW, g.clientH);
  } else {
    g.oldBmp = SelectObject(g.memDC, g.bmp);
    g.store.attach(static_cast<uint8_t*>(bits), std::max(g.clientW, 1), std::max(g.clientH, 1),
                   std::max(g.clientW, 1) * 4);
  }
  g.store.logPixelsX = 96;
  // From now on WM_PALETTECHANGED from another window leads to a rebuild.
  g.palInUse = 1;
  g.store.pen = pen, g.store.brush = brush, g.store.rop2 = rop, g.store.textRgb = text;
  g.store.font = font, g.store.fontAngle = angle, g.store.textAlign = align, g.store.underline = ul,
  g.store.strike = st;
  // Replay begins with resetTarget, so pen, brush, raster operation, text colour and alignment
  // come from the stacked primitives, while the font fields set above stay until a font primitive
  // changes them.
  Replay(g, g.store, backgroundRgb(g));
}

// Invalidates what the drawing touched, grown into one box until the next paint: a box that
// already holds it asks nothing of the layer.
void invalidateDirty(GraphicContext& g, Target& t) {
  // The touched box is taken and emptied in one go, so the next primitive starts its own. An empty
  // box means nothing visible was drawn.
  RECT d = t.dirty;
  t.dirty = RECT{0, 0, 0, 0};
  if (d.right <= d.left) return;
  RECT& v = g.invalid;
  // WM_PAINT empties g.invalid, so a box found here is still waiting to be painted. With
  // (0,0)-(100,100) waiting, a touch of (90,90)-(120,110) is not inside it and the box grows to
  // (0,0)-(120,110).
  if (v.right > v.left && d.left >= v.left && d.top >= v.top && d.right <= v.right && d.bottom <= v.bottom) return;
  if (v.right > v.left)
    d = RECT{std::min(d.left, v.left), std::min(d.top, v.top), std::max(d.right, v.right),
             std::max(d.bottom, v.bottom)};
  v = d;
  InvalidateRect(g.w, &d, FALSE);
}

// The points are copied into the primitive, so the sender's array need only last for the message.
// A null array is accepted when the count is zero.
int addPoints(GraphicContext& g, int kind, WPARAM n, LPARAM lp) {
  auto p = prim(kind);
  const auto* pts = reinterpret_cast<const DPoint*>(lp);
  if (n && !pts) return kBadArgument;
  p->pts.assign(pts, pts + n);
  return AddGraphicPrimitive(g, std::move(p));
}

int addFlagged(GraphicContext& g, int kind, WPARAM n, LPARAM lp) {
  auto p = prim(kind);
  const auto* e = reinterpret_cast<const FlaggedPoint*>(lp);
  if (n && !e) return kBadArgument;
  p->pts.resize(n), p->flags.resize(n);
  for (size_t i = 0; i < n; ++i) p->pts[i] = DPoint{e[i].x, e[i].y}, p->flags[i] = e[i].flag != 0;
  // WM_SETMARKER puts nothing on the stack, so the marker in force now has to travel in the
  // primitive for a replay to draw the same one.
  p->a = g.marker;
  return AddGraphicPrimitive(g, std::move(p));
}

// A zero extent is not refused here, because reset sends an all-zero scissor. The three mapping
// messages test their rectangle before calling.
int addRect(GraphicContext& g, int kind, WPARAM wp) {
  const auto* r = reinterpret_cast<const DRect*>(wp);
  if (!r) return kBadArgument;
  auto p = prim(kind);
  p->rect = *r;
  return AddGraphicPrimitive(g, std::move(p));
}

int addPen(GraphicContext& g) {
  auto p = prim(kPen);
  double w = std::min(g.lineWidth, 256.0);
  // Widths 0 and 1 pass unchanged; others become half the width, converted from virtual to world
  // units. With world and area both 0 to 999, width 10 is stored as 5. The cap of 256 applies only
  // to the primitive: g.lineWidth keeps the value set, and a query returns it.
  p->width = (w == 0 || w == 1) ? w : std::abs(VirtualToWorldMagnitude(g, DPoint{w / 2, 0}).x);
  p->a = g.lineType, p->b = g.colourPal, p->c = g.colour;
  return AddGraphicPrimitive(g, std::move(p));
}

// Shared by the write and query messages: both measure the text and fill the caller's block, and
// only a write goes on to change the state and add a primitive.
int textMessage(GraphicContext& g, TextBlock* b, bool wide, bool draw) {
  if (!b) return kBadArgument;
  auto p = prim(kText);
  int n = std::max(b->length, 0);
  if (n && !b->text) return kBadArgument;
  // A font of kind 1 takes one byte a character, so the wide text is converted first. On success
  // the block's text is freed and replaced by the converted copy, so the caller must have
  // allocated it with malloc and finds a byte string there afterwards. On failure the original
  // text is untouched.
  if (wide && g.font.kind == 1) {
    auto* src = static_cast<const uint16_t*>(b->text);
    auto* conv = static_cast<char*>(std::malloc(size_t(n) + 1));
    if (!conv) return kNoStorage;
    if (n && C2toC1(src, reinterpret_cast<uint8_t*>(conv), size_t(n), 1) != 0) {
      std::free(conv);
      return kBadElement;
    }
    conv[n] = 0;
    std::free(b->text);
    b->text = conv;
    wide = false;
  }
  if (wide) p->wtext.assign(static_cast<const char16_t*>(b->text), size_t(n)), p->wide = true;
  else p->text.assign(static_cast<const char*>(b->text), size_t(n));
  MeasureText(g, *p, b);
  if (!draw) return kDone;
  // Only a drawn text sets the extent that WM_QUERYTEXTEXTENT returns. An empty one sets it too,
  // but leaves no primitive behind.
  g.textExtent = DPoint{b->endBottom.x - b->startBottom.x, b->startTop.y - b->startBottom.y};
  if (n == 0) return kDone;
  return AddGraphicPrimitive(g, std::move(p));
}

int addArcs(GraphicContext& g, int kind, WPARAM n, LPARAM lp) {
  // Mix 4 is the raster operation that leaves the destination as it is, so the arcs could never
  // show. They are dropped before the arguments are even looked at, and the stack does not grow.
  if (g.mix == 4) return kDone;
  const auto* a = reinterpret_cast<const ArcElement*>(lp);
  if (n && !a) return kBadArgument;
  auto p = prim(kind);
  p->arcs.assign(a, a + n);
  return AddGraphicPrimitive(g, std::move(p));
}

int setPels(GraphicContext& g, WPARAM n, LPARAM lp) {
  const auto* e = reinterpret_cast<const PelElement*>(lp);
  if (n && !e) return kBadArgument;
  // All colours are checked before anything is drawn, so one bad element leaves the picture
  // unchanged. The condition is stated positively and then negated so that NaN fails as well; 12
  // is accepted, 12.5 and 256 are not.
  for (size_t i = 0; i < n; ++i)
    if (!(e[i].colour >= 0 && e[i].colour <= 255 && std::floor(e[i].colour) == e[i].colour)) return kBadElement;
  auto p = prim(kPels);
  p->pts.resize(n), p->pal.resize(n);
  // The primitive stores the palette index found now, not the colour number it was looked up from.
  for (size_t i = 0; i < n; ++i) p->pts[i] = DPoint{e[i].x, e[i].y}, p->pal[i] = paletteOf(g, int(e[i].colour));
  return AddGraphicPrimitive(g, std::move(p));
}

// The bitmap changes hands with the call: it is freed here when an argument is missing, and
// otherwise by the primitive's destructor, whether drawing succeeds or not. The sender must
// allocate it with malloc and not use it again.
int addImage(GraphicContext& g, int kind, WPARAM wp, LPARAM lp) {
  void* dib = reinterpret_cast<void*>(wp);
  const auto* size = reinterpret_cast<const double*>(lp);
  if (!dib || !size) {
    std::free(dib);
    return kBadArgument;
  }
  auto p = prim(kind);
  p->dib = dib;  // ours from here on, whatever the result
  p->pt = DPoint{size[0], size[1]};
  return AddGraphicPrimitive(g, std::move(p));
}

int addMetafile(GraphicContext& g, Emf* emf) {
  // Fitted into the client area, aspect kept, centred.
  int w = 0, h = 0;
  EmfBounds(*emf, &w, &h);
  DPoint tl = DeviceToWorld(g, DPoint{0, 0}),
         br = DeviceToWorld(g, DPoint{double(g.clientW - 1), double(g.clientH - 1)});
  double cw = g.clientW - 1, ch = g.clientH - 1;
  double pw = cw, ph = ch;
  // The tighter side decides. In a 401 by 201 client cw is 400 and ch 200; a square picture has
  // ratio 1 against 0.5, so it becomes 200 by 200 with its left edge at 100 and its top at 0.
  // Without usable bounds the picture fills the client area.
  if (w > 0 && h > 0 && cw > 0) {
    if (double(h) / w < ch / cw) ph = cw * h / w;
    else pw = ch * w / h;
  }
  double px0 = (cw - pw) / 2, py0 = (ch - ph) / 2;
  (void)tl, (void)br;
  auto p = prim(kMetafile);
  // The corners are stored in world units, so a later resize moves the picture with the rest. The
  // lower left has the larger pixel y, hence the added height.
  p->pt = DeviceToWorld(g, DPoint{px0, py0 + ph});
  p->pt2 = DeviceToWorld(g, DPoint{px0 + pw, py0});
  // The primitive owns the metafile from here and frees it.
  p->emf.reset(emf);
  return AddGraphicPrimitive(g, std::move(p));
}

// Accepts regular files below 2 GiB that can be read in full. The test is made on the open file,
// so it describes the same file that is then read. A null name counts as a file that cannot be
// opened.
bool readWhole(const char* name, std::vector<uint8_t>* out) {
  FILE* f = name ? std::fopen(name, "rb") : nullptr;
  if (!f) return false;
  struct stat st {};
  bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) < (uint64_t(1) << 31);
  if (ok) {
    out->resize(size_t(st.st_size));
    ok = std::fread(out->data(), 1, out->size(), f) == out->size();
  }
  std::fclose(f);
  return ok;
}

// ---- Pictures ------------------------------------------------------------------------------------
// The palette index nearest a stored pixel (the store holds only palette colours, so exact).
struct IndexOf {
  const GraphicContext& g;
  // Pixels are masked to 24 bits before the comparison, so this start value matches none and the
  // first call always searches.
  uint32_t lastRgb = 0xFFFFFFFF;
  int last = 0;
  int operator()(uint32_t rgb) {
    rgb &= 0xFFFFFF;
    if (rgb == lastRgb) return last;
    int best = 0;
    long bd = -1;
    // The search goes by the squared distance over red, green and blue. The strict comparison lets
    // the lowest index win a tie, and an exact match ends the loop. Remembering the last colour
    // saves the search along runs of equal pixels.
    for (int i = 0; i < 256; ++i) {
      uint32_t p = PaletteRgb(g, i);
      long dr = long((p >> 16) & 0xFF) - long((rgb >> 16) & 0xFF), dg = long((p >> 8) & 0xFF) - long((rgb >> 8) & 0xFF),
           db = long(p & 0xFF) - long(rgb & 0xFF);
      long d = dr * dr + dg * dg + db * db;
      if (bd < 0 || d < bd) bd = d, best = i;
      if (d == 0) break;
    }
    lastRgb = rgb, last = best;
    return best;
  }
};

// 96 pixels an inch is 96 / 0.0254, about 3779.5 a metre, cut to 3779.
int pixelsPerMeter() { return int(1000.0 / (1000 * 25.4 / 96) * 1000); }

// Makes a packed 8-bit bitmap from the backing store's pixels. The block comes from calloc and
// passes to the caller, who frees it; it is handed out only on success.
int indexBitmap(GraphicContext& g, void** out, const DRect* r, bool rgb) {
  if (!out || !r) return kBadArgument;
  if (badRect(*r)) return kBadArgument;
  IPt a = WorldToDevice(g, DPoint{r->x0, r->y0}), b = WorldToDevice(g, DPoint{r->x1, r->y1});
  // The corners may come in any order and both belong to the picture, hence the added 1: columns
  // 10 and 14 give a width of 5.
  int l = std::min(a.x, b.x), t = std::min(a.y, b.y), w = std::abs(a.x - b.x) + 1, h = std::abs(a.y - b.y) + 1;
  // Rows are padded to 4 bytes, so a width of 5 takes 8. The colour table is 1024 bytes of colour
  // values or 512 bytes of 16-bit palette indices.
  size_t stride = (size_t(w) + 3) / 4 * 4, table = 256 * (rgb ? 4 : 2);
  uint64_t total = 40 + uint64_t(table) + uint64_t(stride) * uint64_t(h);
  if (total > (uint64_t(1) << 31)) return kNoStorage;
  auto* blk = static_cast<uint8_t*>(std::calloc(1, size_t(total)));
  if (!blk) return kNoStorage;
  BITMAPINFOHEADER bh{40, w, h, 1, 8, BI_RGB, uint32_t(stride * size_t(h)), pixelsPerMeter(), pixelsPerMeter(), 256, 0};
  std::memcpy(blk, &bh, 40);
  for (int i = 0; i < 256; ++i) {
    if (rgb) {
      uint32_t c = PaletteRgb(g, i);
      // Table entries are stored blue, green, red and a zero byte.
      uint8_t q[4] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0};
      std::memcpy(blk + 40 + 4 * i, q, 4);
    } else {
      uint16_t v = uint16_t(i);
      std::memcpy(blk + 40 + 2 * i, &v, 2);
    }
  }
  uint8_t* bits = blk + 40 + table;
  IndexOf idx{g};
  for (int y = 0; y < h; ++y) {
    int sy = t + (h - 1 - y);
    uint8_t* row = bits + size_t(y) * stride;
    for (int x = 0; x < w; ++x) {
      int sx = l + x;
      // The rectangle may reach beyond the window, and the part outside the store takes the
      // background colour.
      uint32_t c = (sx >= 0 && sy >= 0 && sx < g.store.w && sy < g.store.h) ? g.store.row(sy)[sx] : backgroundRgb(g);
      row[x] = uint8_t(idx(c));
    }
  }
  *out = blk;
  return kDone;
}

// ---- Reset and clear ------------------------------------------------------------------------------
void replayAttributes(GraphicContext& g, bool withFont) {
  // Locals are sent rather than the context's own fields, because the messages carry pointers and
  // handling them can change those fields.
  DRect area = g.area, world = g.world, sc = g.scissor;
  DPoint cur = g.cur;
  // Going through the ordinary messages turns each attribute into a primitive at the bottom of the
  // freshly emptied stack. Replay starts from resetTarget, so with retain on this is what brings
  // the attributes back each time.
  SendMessageW(g.w, WM_SETWINDOWAREA, WPARAM(&area), 0);
  SendMessageW(g.w, WM_SETWORLDWINDOW, WPARAM(&world), 0);
  SendMessageW(g.w, WM_SETSCISSOR, WPARAM(&sc), 0);
  SendMessageW(g.w, WM_MOVETO, WPARAM(&cur), 0);
  SendMessageW(g.w, WM_SETMIX, WPARAM(g.mix), 0);
  if (withFont) {
    FontRecord f = g.font;
    SendMessageW(g.w, WM_SETGRAPHICFONT, WPARAM(&f), 0);
  }
  // Colour goes before pattern, line type and width, since those primitives carry the current
  // colour and palette index with them.
  SendMessageW(g.w, WM_SETCOLOR, WPARAM(g.colour), 0);
  SendMessageW(g.w, WM_SETPATTERN, WPARAM(g.pattern), 0);
  SendMessageW(g.w, WM_SETLINETYPE, WPARAM(g.lineType), 0);
  double lw = g.lineWidth;
  SendMessageW(g.w, WM_SETLINEWIDTH, WPARAM(&lw), 0);
}

// Fills a fixed field with blanks and writes no terminating zero; a longer source is cut to n
// bytes.
void padded(char* dst, size_t n, const char* src) {
  size_t k = std::min(std::strlen(src), n);
  std::copy_n(src, k, dst);
  std::memset(dst + k, ' ', n - k);
}

// The low 16 bits of wp are the device width and the next 16 the height. 1000 by 1000 gives a
// world, area and viewport of 0 to 999 on both axes.
int reset(GraphicContext& g, WPARAM wp) {
  // An area still open is abandoned, not filled, because the primitive that began it is about to
  // leave the stack.
  if (g.areaOpen) g.store.pathOpen = false, g.store.figures.clear(), g.areaOpen = 0;
  SetPropW(g.w, kInsert, HANDLE(nullptr));
  int W = int(wp & 0xFFFF), H = int((wp >> 16) & 0xFFFF);
  g.lineWidth = 0;
  g.cur = DPoint{0, 0};
  g.W = std::max(W, 1), g.H = std::max(H, 1);
  g.world = g.area = g.view = DRect{0, 0, double(W - 1), double(H - 1)};
  g.scissor = DRect{0, 0, 0, 0};
  g.pointerInput = 0, g.shape = 0, g.pattern = 0, g.lineType = 0, g.marker = 0, g.mix = 0, g.retain = 1;
  RECT cr{0, 0, 0, 0};
  GetClientRect(g.w, &cr);
  g.dev = RECT{0, 0, std::max(int(cr.right), 1), std::max(int(cr.bottom), 1)};
  UpdateDeviceMapping(g);
  g.fonts.clear(), g.fontData.clear(), g.curVector.reset();
  // The stack must be empty before WM_SETPALETTE, whose handler rebuilds the store and would
  // otherwise draw the old picture again.
  g.stack.clear();
  SendMessageW(g.w, WM_SETPALETTE, WPARAM(-1), 0);
  // Colours run from 0 to 1000 a component, so these pick the entries nearest black and white. The
  // search has to follow the palette message, and the palette indices are taken from the same
  // table.
  g.colour = GetNearestColmapIndex(g.colmap.data(), 0, 0, 0), g.colourPal = paletteOf(g, g.colour);
  g.back = GetNearestColmapIndex(g.colmap.data(), 1000, 1000, 1000), g.backPal = paletteOf(g, g.back);
  // The rebuild inside WM_SETPALETTE still used the previous background, so the store is filled
  // again with the new one.
  g.store.fillRect(RECT{0, 0, g.store.w, g.store.h}, backgroundRgb(g));
  char slot[12], face[128];
  padded(slot, 12, "DEFAULT"), padded(face, 128, "Courier KALO");
  // The DEFAULT slot must exist before the font is set, since WM_SETGRAPHICFONT looks the slot up
  // by name.
  SendMessageW(g.w, WM_SETFONTDEF, WPARAM(slot), LPARAM(face));
  g.font = FontRecord{};
  padded(g.font.slot, 12, "DEFAULT");
  g.font.widthFactor = 1;
  FontRecord f = g.font;
  SendMessageW(g.w, WM_SETGRAPHICFONT, WPARAM(&f), 0);
  // The font has just been sent, so it is left out here.
  replayAttributes(g, false);
  InvalidateRect(g.w, nullptr, TRUE);
  return kDone;
}

// Colour tables, fonts and mapping survive a clear. The attributes are sent before createStore so
// that, with retain on, they are already on the new stack when the rebuilt store is replayed from
// it.
int clear(GraphicContext& g) {
  if (g.areaOpen) g.store.pathOpen = false, g.store.figures.clear(), g.areaOpen = 0;
  g.stack.clear();
  replayAttributes(g, true);
  createStore(g);
  InvalidateRect(g.w, nullptr, TRUE);
  return kDone;
}

// ---- Graphic data ---------------------------------------------------------------------------------
const char* const kReductions[18] = {nullptr, "8:8:8", "7x8x4", "8:8:8", "7x8x4", "7x8x4", "8:8:8", "8:8:8", "7x8x4",
                                     "8:8:8", "bw",    "8:8:8", "8:8:8", "7x8x4", "8:8:8", "8:8:8", "bw",    "8:8:8"};

// Mode 0 asks for a picture's pixel size, mode 1 draws the picture, and mode 2 returns a rectangle
// of the window as a file of the given type. Type 18 is the metafile and has its own branch; types
// 1 to 17 go through bitmaps.
int graphicData(GraphicContext& g, GRAPHICDATA* r) {
  if (!r) return kBadArgument;
  if (r->type == 18) {
    if (r->mode == 0 || r->mode == 1) {
      Emf* e = nullptr;
      if (!r->data || ReadEmf(static_cast<const uint8_t*>(r->data), r->length, &e)) {
        aplprintf("GetEnhMetaFile failed. Last error: %li", 0L);
        return kFailed;
      }
      if (r->mode == 0) {
        int w, h;
        EmfBounds(*e, &w, &h);
        r->pixelWidth = uint32_t(w), r->pixelHeight = uint32_t(h);
        FreeEmf(e);
        return kDone;
      }
      auto p = prim(kMetafile);
      // x and y are the lower-left corner in world units; adding width and height gives the
      // upper-right one.
      p->pt = DPoint{r->x, r->y}, p->pt2 = DPoint{r->x + r->width, r->y + r->height};
      p->emf.reset(e);
      return AddGraphicPrimitive(g, std::move(p));
    }
    if (r->mode == 2) {
      void* h = nullptr;
      double ll[2] = {r->x, r->y}, sz[2] = {r->width, r->height};
      // With no file name the metafile is made in memory only. Its bytes are copied to a malloc
      // block for the caller, so the handle can be deleted at once.
      int rc = AplCreateMetaFile(g.w, nullptr, ll, sz, "VE 207", "", &h);
      if (rc) return rc;
      std::vector<uint8_t> bytes = EmfBytes(*static_cast<Emf*>(h));
      AplDeleteMetaFile(h);
      void* out = std::malloc(bytes.size());
      if (!out) return kNoStorage;
      std::memcpy(out, bytes.data(), bytes.size());
      r->data = out, r->length = uint32_t(bytes.size());
      return kDone;
    }
    return kBadArgument;
  }
  if (r->type < 1 || r->type > 17) return kBadArgument;
  if (r->mode == 0) return QueryGraphicFileImageSize(r);
  if (r->mode == 1) {
    void* bmp = nullptr;
    uint32_t len = 0;
    int rc = ConvertGraphicFileImage(r->type, r->data, r->length, 1, &bmp, &len, nullptr, nullptr);
    if (rc) return rc;
    auto* b = static_cast<uint8_t*>(bmp);
    uint32_t fileSize = 0;
    // The file's own length stands at offset 2 of a BMP. It decides how much is copied below, so
    // it must cover the two headers, 14 + 40 = 54 bytes, and not exceed what was returned.
    if (len >= 14) std::memcpy(&fileSize, b + 2, 4);
    if (len < 54 || fileSize < 54 || fileSize > len) {
      std::free(bmp);
      return kFailed;
    }
    void* dib = std::malloc(fileSize - 14);
    if (!dib) {
      std::free(bmp);
      return kNoStorage;
    }
    // Dropping the 14-byte file header leaves the packed bitmap that WM_DRAWIMAGE takes.
    std::memcpy(dib, b + 14, fileSize - 14);
    std::free(bmp);
    // WM_DRAWIMAGE carries only a size, so the position is moved to the corner first and put back
    // afterwards. The moves are primitives too, so a replay repeats the same sequence. The bitmap
    // belongs to the message's handler from then on.
    DPoint saved{}, corner{r->x, r->y};
    SendMessageW(g.w, WM_QUERYPOSITION, WPARAM(&saved), 0);
    SendMessageW(g.w, WM_MOVETO, WPARAM(&corner), 0);
    double size[2] = {r->width, r->height};
    SendMessageW(g.w, WM_DRAWIMAGE, WPARAM(dib), LPARAM(size));
    SendMessageW(g.w, WM_MOVETO, WPARAM(&saved), 0);
    return kDone;
  }
  if (r->mode == 2) {
    void* dib = nullptr;
    double ll[2] = {r->x, r->y}, sz[2] = {r->width, r->height};
    // The rectangle becomes a packed bitmap, then a BMP file in memory, then the wanted type. Each
    // block is freed as soon as the next stage has used it.
    int rc = CreateMappedBitmap(g.w, ll, sz, &dib);
    if (rc) return rc;
    void* file = nullptr;
    uint32_t flen = 0;
    rc = PackedDibToBmpFile(dib, &file, &flen);
    std::free(dib);
    if (rc) return rc;
    std::vector<uint8_t> out;
    std::string target = std::string("TARGET.") + imgkit::GraphicTypeExtension(r->type);
    int internal =
        imgkit::ConvertImageBpp(kReductions[r->type], "SOURCE.BMP", target, static_cast<uint8_t*>(file), flen, &out);
    std::free(file);
    rc = imgkit::MapGraphicResult(internal);
    if (rc) return rc;
    // At least one byte is asked for, because malloc of zero may return null and would be taken
    // for a lack of storage.
    void* data = std::malloc(std::max<size_t>(out.size(), 1));
    if (!data) return kNoStorage;
    std::memcpy(data, out.data(), out.size());
    r->data = data, r->length = uint32_t(out.size());
    return kDone;
  }
  return kBadArgument;
}

// ---- Pointer echo, mouse, keys --------------------------------------------------------------------
void copyStoreTo(GraphicContext& g, HDC dc) {
  if (!BitBlt(dc, 0, 0, g.clientW, g.clientH, g.memDC, 0, 0, SRCCOPY)) aplprintf("BitBlt failed.  Last error: %li", 0L);
}

// The echo is drawn on the window only and never on the store, so copying the store to the window
// wipes it. Shapes 1 to 4 do that before each drawing and follow the pointer; -1 shows nothing.
void echo(GraphicContext& g, POINT p) {
  if (g.echo == -1) return;
  DPoint P = DeviceToWorld(g, DPoint{double(p.x), double(p.y)});
  HDC dc = GetDC(g.w);
  uint32_t c = PaletteRgb(g, g.colourPal);
  // Palette colours hold red in the high byte and a COLORREF holds it in the low one, so the
  // components are taken apart and put together again.
  COLORREF cref = RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
  HPEN pen = CreatePen(PS_SOLID, 1, cref);
  HPEN old = SelectObject(dc, pen);
  int oldRop = SetROP2(dc, R2_COPYPEN);
  IPt a1 = WorldToDevice(g, g.anchor1), a2 = WorldToDevice(g, g.anchor2), q = WorldToDevice(g, P);
  if (g.echo >= 1) copyStoreTo(g, dc);
  switch (g.echo) {
    case 1:
      MoveToEx(dc, a1.x, a1.y, nullptr);
      LineTo(dc, q.x, q.y);
      // LineTo leaves out its end pixel, so the pixel under the pointer is set separately.
      SetPixel(dc, q.x, q.y, cref);
      break;
    case 2:
    case 3: {
      // Shape 2 draws the first three points, an open line from one anchor through the pointer to
      // the other; shape 3 draws all four and closes the triangle.
      POINT pts[4] = {{a1.x, a1.y}, {q.x, q.y}, {a2.x, a2.y}, {a1.x, a1.y}};
      if (!Polyline(dc, pts, g.echo == 2 ? 3 : 4)) aplprintf("PolyLine failed.  Last error: %li", 0L);
      break;
    }
    case 4: {
      POINT pts[5] = {{a1.x, a1.y}, {q.x, a1.y}, {q.x, q.y}, {a1.x, q.y}, {a1.x, a1.y}};
      Polyline(dc, pts, 5);
      break;
    }
    case -2:
      MoveToEx(dc, a1.x, a1.y, nullptr);
      LineTo(dc, q.x, q.y);
      // Nothing was wiped for -2, and moving the anchor to the pointer makes the next segment
      // start where this one ended, so the movement leaves a trail.
      g.anchor1 = P;
      break;
    default: break;
  }
  SetROP2(dc, oldRop);
  // The pen has to leave the context before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(pen);
  ReleaseDC(g.w, dc);
}

// Starts at the window recorded on the frame and climbs through child windows until one has the
// dialog property or is not a child. Without a recorded window the result is null, which callers
// take as not being embedded.
HWND embeddingDialog(const GraphicContext& g) {
  HWND start = HWND(uint32_t(uintptr_t(GetPropW(g.frame, kParent207))));
  if (!uint32_t(start)) return HWND{};
  HWND d = start;
  while (uint32_t(d) && (uint32_t(GetWindowLongW(d, GWL_STYLE)) & WS_CHILD) && !GetPropW(d, kDialogProp))
    d = GetParent(d);
  return d;
}

LRESULT mouseButton(GraphicContext& g, UINT m, WPARAM wp, LPARAM lp) {
  int n = (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP) ? 1 : (m == WM_MBUTTONDOWN || m == WM_MBUTTONUP) ? 2 : 3;
  bool down = m == WM_LBUTTONDOWN || m == WM_MBUTTONDOWN || m == WM_RBUTTONDOWN;
  if (down) {
    SetPropW(g.w, kButtonProps[n - 1], HANDLE(uintptr_t(1)));
  } else {
    // A release without a recorded press, such as a button pressed elsewhere and let go here, is
    // ignored.
    if (!GetPropW(g.w, kButtonProps[n - 1])) return 0;
    RemovePropW(g.w, kButtonProps[n - 1]);
  }
  // The coordinates are signed 16-bit values, so 0xFFFF is -1, just outside the client area, and
  // not 65535.
  DPoint p = DeviceToWorld(g, DPoint{double(GET_X_LPARAM(lp)), double(int16_t((lp >> 16) & 0xFFFF))});
  // The record lives on the stack; that is enough because SendMessageW returns only after the
  // frame has handled it.
  MouseRecord r{1, n, down ? 1 : 0, 0, p.x, p.y};
  SendMessageW(g.frame, WM_GRAPHICMOUSE, WPARAM(uint32_t(g.w)), LPARAM(&r));
  return DefWindowProcW(g.w, m, wp, lp);
}

// ---- Creation and destruction -------------------------------------------------------------------
LRESULT create(HWND w, const CREATESTRUCTW* cs) {
  auto* g = new (std::nothrow) GraphicContext();
  if (!g) return -1;
  g->w = w;
  g->frame = cs ? cs->hwndParent : GetParent(w);
  if (uint32_t(g->frame)) SetPropW(g->frame, kWindowType, HANDLE(uintptr_t(6)));
  // The context is attached early because the messages sent further down reach it through
  // ContextOf.
  SetWindowLongPtrW(w, GWLP_USERDATA, LONG_PTR(g));
  HDC dc = GetDC(w);
  TEXTMETRICW tm{};
  if (GetTextMetricsW(dc, &tm)) g->sysCharHeight = std::max(1, int(tm.tmHeight - tm.tmInternalLeading));
  ReleaseDC(w, dc);
  DefaultPalette(g->paldef.data());
  for (int i = 0; i < 256; ++i) {
    const PaletteEntry& p = g->paldef[size_t(i)];
    g->logpal[size_t(i)] = PALETTEENTRY{ToByte(p.red), ToByte(p.green), ToByte(p.blue), PC_NOCOLLAPSE};
    // The colour map starts as the identity: colour i uses palette entry i and has its components.
    g->colmap[size_t(i)] = ColmapEntry{i, i, p.red, p.green, p.blue};
  }
  // LOGPALETTE already contains one entry, so room is added for the other 255.
  std::vector<uint8_t> lp(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
  auto* L = reinterpret_cast<LOGPALETTE*>(lp.data());
  L->palVersion = 0x300, L->palNumEntries = 256;
  std::memcpy(L->palPalEntry, g->logpal.data(), 256 * sizeof(PALETTEENTRY));
  g->palette = CreatePalette(L);
  if (!uint32_t(g->palette)) {
    aplprintf("CreatePalette failed. LastError: %li", 0L);
    // The pointer is cleared before the context is deleted, so later messages find no context and
    // go to the default procedure. The result -1 makes the creation of the window fail.
    SetWindowLongPtrW(w, GWLP_USERDATA, 0);
    delete g;
    return -1;
  }
  RECT r{};
  GetClientRect(w, &r);
  g->clientW = std::max(int(r.right), 1), g->clientH = std::max(int(r.bottom), 1);
  g->dev = RECT{0, 0, g->clientW, g->clientH};
  UpdateDeviceMapping(*g);
  // The store must exist before the reset, because AddGraphicPrimitive refuses to work without a
  // drawing surface.
  createStore(*g);
  SendMessageW(w, WM_RESETGRAPHIC, WPARAM(1000 | (1000 << 16)), 0);
  return 0;
}

// The pointer kept to the client area on the screen.
void confine(GraphicContext& g) {
  RECT rc;
  GetClientRect(g.w, &rc);
  POINT o{0, 0};
  ClientToScreen(g.w, &o);
  OffsetRect(&rc, o.x, o.y);
  // The result is kept so that the pointer is released later only if this window did confine it.
  g.confining = ClipCursor(&rc);
}

void destroy(GraphicContext* g) {
  RemovePropW(g->w, kInsert);
  for (const WCHAR* p : kButtonProps) RemovePropW(g->w, p);
  g->stack.clear();
  releaseStore(*g);
  if (uint32_t(g->palette)) DeleteObject(g->palette);
  // Cleared before the delete so that a message arriving afterwards cannot reach the freed
  // context.
  SetWindowLongPtrW(g->w, GWLP_USERDATA, 0);
  delete g;
}

// Replays the stack on a temporary target, so the store and the screen keep their picture. On a
// printer the target has the page's pixel size, so the drawing is made at the printer's resolution
// and not enlarged from the screen's.
LRESULT printClient(GraphicContext& g, HDC dc, LPARAM flags) {
  if (!(flags & PRF_CLIENT)) return 1;
  if ((flags & PRF_CHECKVISIBLE) && !IsWindowVisible(g.w)) return 1;
  RECT keepDev = g.dev;
  int keepW = g.clientW, keepH = g.clientH;
  int w = g.clientW, h = g.clientH;
  if (GetDeviceCaps(dc, TECHNOLOGY) == DT_RASPRINTER) w = GetDeviceCaps(dc, HORZRES), h = GetDeviceCaps(dc, VERTRES);
  w = std::max(w, 1), h = std::max(h, 1);
  // Primitives map through the context, so it takes on the page size for the length of the replay.
  // It must be restored on every path, or later drawing would use the page's scale on the window.
  g.dev = RECT{0, 0, w, h}, g.clientW = w, g.clientH = h;
  UpdateDeviceMapping(g);
  Target t;
  int rc = t.create(w, h) ? kDone : kNoStorage;
  if (rc == kDone) {
    Replay(g, t, backgroundRgb(g));
    BITMAPINFO bi{};
    bi.bmiHeader = BITMAPINFOHEADER{40, t.w, -t.h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    // Cairo must finish pending work before the pixels are read directly.
    cairo_surface_flush(t.surf);
    SetDIBitsToDevice(dc, 0, 0, DWORD(t.w), DWORD(t.h), 0, 0, 0, UINT(t.h), t.data, &bi, DIB_RGB_COLORS);
  }
  g.dev = keepDev, g.clientW = keepW, g.clientH = keepH;
  UpdateDeviceMapping(g);
  return 1;
}

LRESULT setCursor(GraphicContext& g, HWND w, WPARAM wp, LPARAM lp) {
  static LPCWSTR const kShapes[14] = {IDC_ARROW,    IDC_CROSS,       IDC_IBEAM,  IDC_WAIT,   IDC_UPARROW,
                                      IDC_SIZENWSE, IDC_SIZENESW,    IDC_SIZEWE, IDC_SIZENS, IDC_SIZEALL,
                                      IDC_NO,       IDC_APPSTARTING, IDC_HELP,   IDC_HAND};
  bool inside = LOWORD(lp) == HTCLIENT;
  (void)wp;
  (void)w;
  // Shape 0 and places outside the client area show the arrow.
  SetCursor(LoadCursorW(nullptr, (g.shape > 0 && g.shape <= 13 && inside) ? kShapes[g.shape] : IDC_ARROW));
  return 1;
}

}  // namespace

GraphicContext* ContextOf(HWND w) { return reinterpret_cast<GraphicContext*>(GetWindowLongPtrW(w, GWLP_USERDATA)); }

// Works on any target: the store, a printer page or a picture being made. The first primitive that
// fails ends the loop, and what was drawn so far stays.
int Replay(GraphicContext& g, Target& t, uint32_t background) {
  resetTarget(t);
  t.fillRect(RECT{0, 0, t.w, t.h}, background);
  // The area flag is cleared because the begin and end primitives on the stack are about to run
  // again.
  g.areaOpen = 0;
  for (const auto& p : g.stack)
    if (DrawGraphicPrimitive(*p, g, t) != kDone) break;
  // The touched box is dropped, since callers either invalidate the whole window or draw off
  // screen.
  t.dirty = RECT{0, 0, 0, 0};
  return kDone;
}

int AddGraphicPrimitive(GraphicContext& g, std::unique_ptr<Primitive> p) {
  Target& t = g.store;
  if (!t.cr) return kFailed;
  int rc = DrawGraphicPrimitive(*p, g, t);
  // Invalidated even when drawing failed, because part of the primitive may already be on the
  // store.
  invalidateDirty(g, t);
  if (rc == kNoStorage) return rc;
  if (rc != kDone) return kFailed;
  // Only a primitive that was drawn without error is kept. With retain off it shows for now but is
  // gone at the next rebuild, such as a resize.
  if (g.retain) g.stack.push_back(std::move(p));
  return kDone;
}

LRESULT GraphicProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CREATE) return create(w, reinterpret_cast<const CREATESTRUCTW*>(lp));
  GraphicContext* gp = ContextOf(w);
  if (!gp) return DefWindowProcW(w, m, wp, lp);
  GraphicContext& g = *gp;
  // Takes the low 32 bits as a signed number, so -1 arrives as -1 whether or not the sender
  // extended it to 64 bits.
  auto i32 = [](WPARAM v) { return int32_t(uint32_t(v)); };
  switch (m) {
    case WM_DESTROY:
      if (g.confining) ClipCursor(nullptr);
      destroy(gp);
      return 0;
    case WM_SIZE: {
      int cx = LOWORD(lp), cy = HIWORD(lp);
      // A minimised window reports size zero; the old store and mapping are kept until a real size
      // comes.
      if (cx == 0 || cy == 0) return 0;
      g.clientW = cx, g.clientH = cy;
      g.dev = RECT{0, 0, cx, cy};
      UpdateDeviceMapping(g);
      createStore(g);
      InvalidateRect(w, nullptr, TRUE);
      if (g.confining) confine(g);  // the client area the pointer keeps to moved with it
      return 0;
    }
    case WM_MOVE:
      if (g.confining) confine(g);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      // Emptied so that the next drawing asks for a paint again; otherwise invalidateDirty would
      // believe one was still to come.
      g.invalid = RECT{0, 0, 0, 0};
      copyStoreTo(g, dc);
      EndPaint(w, &ps);
      return 1;
    }
    // The paint covers the whole client area from the store, so erasing first would only cause
    // flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PRINTCLIENT: return printClient(g, HDC(uint32_t(wp)), lp);
    case WM_QUERYNEWPALETTE:
      createStore(g);
      InvalidateRect(w, nullptr, TRUE);
      return 1;
    case WM_PALETTECHANGED:
      // A change made by this window itself is skipped, so that it does not answer its own
      // message.
      if (HWND(uint32_t(wp)) != w && g.palInUse) SendMessageW(w, WM_QUERYNEWPALETTE, 0, 0);
      return 0;
    case WM_SETFONT: {
      g.setFont = HFONT(uint32_t(wp));
      // The handle goes on the stack as well, so that a replay selects it again at the same point.
      auto p = prim(kFontHandle);
      p->a = int(uint32_t(wp));
      AddGraphicPrimitive(g, std::move(p));
      if (LOWORD(lp) == 1) InvalidateRect(w, nullptr, TRUE);
      return 0;
    }
    case WM_GETFONT: return LRESULT(uint32_t(g.setFont));
    case WM_SETCURSOR: return setCursor(g, w, wp, lp);
    case WM_MOUSEMOVE:
      g.lastPtr = POINT{GET_X_LPARAM(lp), int16_t((lp >> 16) & 0xFFFF)};
      if (g.pointerInput) echo(g, g.lastPtr);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: return mouseButton(g, m, wp, lp);
    case WM_MOUSEACTIVATE:
      if (GetFocus() != w) {
        SetForegroundWindow(GetAncestor(w, GA_ROOT));
        SetFocus(w);
        // The click that brings the focus is discarded, so it does not reach mouseButton as a
        // press.
        return MA_NOACTIVATEANDEAT;
      }
      return DefWindowProcW(w, m, wp, lp);
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      HWND d = embeddingDialog(g);
      if (uint32_t(d)) {
        // As a control does, the window reports to its dialog with the notification code in the
        // high word and its own id in the low word.
        WPARAM code = (m == WM_SETFOCUS ? 0x0100u : 0x0200u) << 16 | WPARAM(uint16_t(GetDlgCtrlID(w)));
        SendMessageW(d, WM_COMMAND, code, LPARAM(uint32_t(w)));
      }
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (wp == VK_TAB) {
        HWND d = embeddingDialog(g);
        if (uint32_t(d)) {
          int state = (GetKeyState(VK_SHIFT) < 0 ? 1 : 0) | (GetKeyState(VK_CONTROL) < 0 ? 2 : 0) |
                      (GetKeyState(VK_MENU) < 0 ? 4 : 0);
          // The right Alt key of some keyboards comes with a simulated left Control, so Control
          // counts here only if the right one is down as well.
          if (GetKeyState(VK_RMENU) < 0 && GetKeyState(VK_RCONTROL) >= 0) state &= ~2;
          // Tab alone moves to the next control and Shift+Tab to the previous one. Other
          // combinations are swallowed while embedded; outside a dialog Tab is queued like other
          // keys.
          if (state == 0 || state == 1) SendMessageW(d, WM_NEXTDLGCTL, WPARAM(state), 0);
          return 0;
        }
      }
      return QueueKeyEvent(w, m, wp, lp);
    case WM_CHAR:
    case WM_SYSCHAR:
      // Bit 31 marks a key being released, and only presses are queued.
      if (lp & (LPARAM(1) << 31)) return DefWindowProcW(w, m, wp, lp);
      return QueueKeyEvent(w, m, wp, lp);
    case WM_GETDLGCODE: return 0x87;
    case WM_HELP: {
      auto* hi = reinterpret_cast<HELPINFO*>(lp);
      if (!uint32_t(embeddingDialog(g)) || !hi) return DefWindowProcW(w, m, wp, lp);
      // The record is changed to name this window before it is passed on to the parent.
      hi->iCtrlId = GetDlgCtrlID(w);
      hi->hItemHandle = HANDLE(uintptr_t(uint32_t(w)));
      SendMessageW(GetParent(w), WM_HELP, wp, lp);
      return 1;
    }

    // Drawing primitives.
    case WM_WRITETEXT: return textMessage(g, reinterpret_cast<TextBlock*>(wp), false, true);
    case WM_WRITETEXTW: return textMessage(g, reinterpret_cast<TextBlock*>(wp), true, true);
    case WM_QUERYTEXT: return textMessage(g, reinterpret_cast<TextBlock*>(wp), false, false);
    case WM_QUERYTEXTW: return textMessage(g, reinterpret_cast<TextBlock*>(wp), true, false);
    case WM_DRAWLINES: return addPoints(g, kPolyline, uint32_t(wp), lp);
    case WM_DRAWLINESEX: return addFlagged(g, kFlagged, uint32_t(wp), lp);
    case WM_DRAWBOX: return addPoints(g, kBox, uint32_t(wp), lp);
    case WM_DRAWARC: return addArcs(g, kArc, uint32_t(wp), lp);
    case WM_DRAWSECTOR: return addArcs(g, kSector, uint32_t(wp), lp);
    case WM_SETPELS: return setPels(g, uint32_t(wp), lp);
    case WM_DRAWMARKERS: return addFlagged(g, kMarkers, uint32_t(wp), lp);
    case WM_MOVETO: {
      const auto* pt = reinterpret_cast<const DPoint*>(wp);
      if (!pt) return kBadArgument;
      auto p = prim(kMove);
      p->pt = *pt;
      return AddGraphicPrimitive(g, std::move(p));
    }
    case WM_BEGINAREA:
      // Areas do not nest: beginning a new one first ends the one still open.
      if (g.areaOpen) {
        int rc = AddGraphicPrimitive(g, prim(kEndArea));
        if (rc) return rc;
      }
      return AddGraphicPrimitive(g, prim(kBeginArea));
    case WM_ENDAREA:
      if (!g.areaOpen) return kNoArea;
      return AddGraphicPrimitive(g, prim(kEndArea));
    case WM_PLAYMETAFILE: {
      Emf* e = nullptr;
      if (lp) {
        const auto* src = reinterpret_cast<const Emf*>(wp);
        if (!src) return kFailed;
        // The metafile is copied by writing out its bytes and reading them back, so the primitive
        // owns its copy and the sender keeps the original. With lp zero, wp is a file name
        // instead.
        std::vector<uint8_t> b = EmfBytes(*src);
        if (ReadEmf(b.data(), b.size(), &e)) return kFailed;
      } else {
        std::vector<uint8_t> b;
        if (!readWhole(reinterpret_cast<const char*>(wp), &b) || ReadEmf(b.data(), b.size(), &e)) {
          aplprintf("GetEnhMetaFile failed. Last error: %li", 0L);
          return kFailed;
        }
      }
      return addMetafile(g, e);
    }
    case WM_DRAWIMAGE: return addImage(g, kImage, wp, lp);
    case WM_DRAWIMAGEEX: return addImage(g, kIndexImage, wp, lp);

    // Attributes.
    case WM_SETCOLOR: {
      if (uint32_t(wp) > 255) return kBadArgument;
      auto p = prim(kColour);
      // Pattern, line type and pen width go along with the colour, so the primitive holds what
      // SelectPen and SelectBrush take.
      p->a = int(wp), p->b = paletteOf(g, int(wp)), p->c = g.pattern, p->d = g.lineType, p->width = g.penWorld;
      return AddGraphicPrimitive(g, std::move(p));
    }
    case WM_QUERYCOLOR: *reinterpret_cast<int32_t*>(wp) = g.colour; return 0;
    case WM_SETBACKCOLOR:
      if (uint32_t(wp) > 255) return kBadArgument;
      // No primitive is added and nothing is repainted; the new background appears when the store
      // is next rebuilt, and in pictures made from now on.
      g.back = int(wp), g.backPal = paletteOf(g, int(wp));
      return 0;
    case WM_QUERYBACKCOLOR: *reinterpret_cast<int32_t*>(wp) = g.back; return 0;
    case WM_SETLINETYPE: g.lineType = i32(wp); return addPen(g);
    case WM_QUERYLINETYPE: return g.lineType;
    case WM_SETLINEWIDTH: {
      double v = *reinterpret_cast<const double*>(wp);
      if (v < 0) return kBadArgument;
      g.lineWidth = v;
      return addPen(g);
    }
    case WM_QUERYLINEWIDTH: *reinterpret_cast<double*>(wp) = g.lineWidth; return 0;
    case WM_SETPATTERN: {
      auto p = prim(kPattern);
      p->a = i32(wp), p->b = g.colourPal, p->c = g.colour;
      return AddGraphicPrimitive(g, std::move(p));
    }
    case WM_QUERYPATTERN: return g.pattern;
    case WM_SETMIX: {
      // wp is unsigned, so a negative mix is refused here too and the table index stays within 0
      // to 4.
      if (wp > 4) return kFailed;
      static const int kRop[5] = {R2_COPYPEN, R2_MASKPEN, R2_MERGEPEN, R2_XORPEN, R2_NOP};
      g.mix = int(wp);
      auto p = prim(kMix);
      p->a = kRop[wp];
      return AddGraphicPrimitive(g, std::move(p));
    }
    case WM_QUERYMIX: return g.mix;
    // Out-of-range markers are clamped, not refused: 25 becomes 19.
    case WM_SETMARKER: g.marker = std::clamp(i32(wp), 0, 19); return 0;
    case WM_QUERYMARKER: return g.marker;
    case WM_SETTEXTALIGN: {
      int h = i32(wp), v = int(int32_t(lp));
      if (h < 0 || h > 2 || (v != 0 && v != 3 && v != 4)) return kFailed;
      g.halign = h, g.valign = v;
      auto p = prim(kTextAlign);
      // The two settings become one set of text alignment flags; 1 and 4, for example, give
      // TA_CENTER with TA_TOP.
      p->a = int((h == 1   ? TA_CENTER
                  : h == 2 ? TA_RIGHT
                           : TA_LEFT) |
                 (v == 0   ? TA_BASELINE
                  : v == 3 ? TA_BOTTOM
                           : TA_TOP));
      return AddGraphicPrimitive(g, std::move(p));
    }
    case WM_QUERYTEXTALIGN:
      *reinterpret_cast<int32_t*>(wp) = g.halign, *reinterpret_cast<int32_t*>(lp) = g.valign;
      return 0;
    case WM_QUERYTEXTEXTENT: *reinterpret_cast<DPoint*>(wp) = g.textExtent; return 0;
    case WM_QUERYPOSITION: *reinterpret_cast<DPoint*>(wp) = g.cur; return 0;
    case WM_SETRETAIN: g.retain = wp != 0; return 0;
    case WM_QUERYRETAIN: return g.retain;
    case WM_SETSCISSOR: return addRect(g, kScissor, wp);
    case WM_QUERYSCISSOR: *reinterpret_cast<DRect*>(wp) = g.scissor; return 0;

    // Mapping.
    case WM_SETWORLDWINDOW:
    case WM_SETWINDOWAREA:
    case WM_SETVIEWPORT: {
      const auto* r = reinterpret_cast<const DRect*>(wp);
      // Refused before a primitive is made, since a zero extent would become a divisor in the
      // mapping.
      if (!r || badRect(*r)) return kBadArgument;
      int rc = addRect(g, m == WM_SETWORLDWINDOW ? kWorldWindow : m == WM_SETWINDOWAREA ? kWindowArea : kView, wp);
      if (rc == kDone && m == WM_SETVIEWPORT) InvalidateRect(w, nullptr, FALSE);
      return rc;
    }
    case WM_QUERYWORLDWINDOW: *reinterpret_cast<DRect*>(wp) = g.world; return 0;
    case WM_QUERYWINDOWAREA: *reinterpret_cast<DRect*>(wp) = g.area; return 0;
    case WM_QUERYVIEWPORT: *reinterpret_cast<DRect*>(wp) = g.view; return 0;
    case WM_QUERYDEVICE: {
      auto* v = reinterpret_cast<int32_t*>(wp);
      v[0] = g.W, v[1] = g.H;
      return 0;
    }
    case WM_QUERYWORLDRECT: {
      // The corners are the top-left and bottom-right pixels, so y0 is the upper edge and normally
      // the larger value. Any margin around the centred device is included.
      DPoint a = DeviceToWorld(g, DPoint{0, 0}),
             b = DeviceToWorld(g, DPoint{double(g.clientW - 1), double(g.clientH - 1)});
      *reinterpret_cast<DRect*>(wp) = DRect{a.x, a.y, b.x, b.y};
      return 0;
    }
    case WM_QUERYPRINTRECT: {
      *reinterpret_cast<DPoint*>(wp) = DeviceToWorld(g, DPoint{0, 0});
      // World y runs against pixel y, so the height normally comes out negative and its size alone
      // is returned.
      DPoint s = PixelToWorldMagnitude(g, DPoint{double(g.clientW), double(g.clientH)});
      *reinterpret_cast<DPoint*>(lp) = DPoint{std::abs(s.x), std::abs(s.y)};
      return 0;
    }

    // Colour map and palette.
    case WM_SETCOLMAP: return SetColmap(g, intptr_t(int32_t(uint32_t(wp))), reinterpret_cast<const ColmapEntryIn*>(lp));
    case WM_QUERYCOLMAP: std::memcpy(reinterpret_cast<void*>(wp), g.colmap.data(), sizeof g.colmap); return 0;
    case WM_QUERYCOLMAPSIZE:
    case WM_QUERYPALETTESIZE: return 256;
    case WM_QUERYCOLMAPENTRY:
      if (uint32_t(wp) > 255) return kBadElement;
      *reinterpret_cast<ColmapEntry*>(lp) = g.colmap[wp];
      return 0;
    case WM_SETPALETTE: {
      int rc = SetPalette(g, intptr_t(int32_t(uint32_t(wp))), reinterpret_cast<const PaletteEntry*>(lp));
      if (rc) return rc;
      // The palette indices are looked up again before the rebuild, because the store is filled
      // with backPal.
      g.colourPal = paletteOf(g, g.colour), g.backPal = paletteOf(g, g.back);
      createStore(g);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    }
    case WM_QUERYPALETTE: std::memcpy(reinterpret_cast<void*>(wp), g.paldef.data(), sizeof g.paldef); return 0;
    case WM_QUERYPALETTEENTRY:
      if (uint32_t(wp) > 255) return kBadElement;
      *reinterpret_cast<PaletteEntry*>(lp) = g.paldef[wp];
      return 0;

    // Fonts.
    case WM_SETFONTDEF: return SetFontDef(g, reinterpret_cast<const char*>(wp), reinterpret_cast<const char*>(lp));
    case WM_RESETFONTDEF: return ResetFontDef(g, reinterpret_cast<const char*>(wp));
    // The caller gets a pointer into the context's own table, not a copy, so it holds only until
    // the fonts are next changed.
    case WM_QUERYFONTDEF:
      *reinterpret_cast<int32_t*>(wp) = int32_t(g.fonts.size());
      *reinterpret_cast<const FontTableEntry**>(lp) = g.fonts.data();
      return 0;
    case WM_SETGRAPHICFONT: {
      FontRecord r;
      // Checked on a copy, so the fields CheckFontRecord fills in do not reach the caller's
      // record.
      std::memcpy(&r, reinterpret_cast<const void*>(wp), sizeof r);
      int rc = CheckFontRecord(g, r);
      if (rc) return rc;
      auto p = prim(kFont);
      p->font = r;
      // The primitive shares ownership of the vector font, so redefining or clearing the slot does
      // not take it away from the stack.
      p->vfont = g.fontData[size_t(FindSlot(g, r.slot))];
      return AddGraphicPrimitive(g, std::move(p));
    }
    case WM_QUERYGRAPHICFONT: std::memcpy(reinterpret_cast<void*>(wp), &g.font, sizeof g.font); return 0;

    // Pointer input.
    case WM_CONFINEPOINTER:
      if (wp) {
        g.pointerInput = 1;
        confine(g);
      } else {
        // Copying the store over the window wipes the last echo before input ends.
        HDC dc = GetDC(w);
        copyStoreTo(g, dc);
        ReleaseDC(w, dc);
        g.pointerInput = 0;
        if (g.confining) ClipCursor(nullptr);
        g.confining = false;
      }
      return 0;
    case WM_SETPOINTINPUT: {
      int k = i32(wp);
      // Values from -2 to 4 are accepted, except 0.
      if (k == 0 || k < -2 || k > 4) return kBadArgument;
      g.echo = k;
      return 0;
    }
    case WM_QUERYPOINTINPUT: return g.echo;
    case WM_SETECHOPOINT:
      if (wp == 1) g.anchor1 = *reinterpret_cast<const DPoint*>(lp);
      if (wp == 2) g.anchor2 = *reinterpret_cast<const DPoint*>(lp);
      return 0;
    case WM_SETGRAPHICCURSOR: {
      int k = i32(wp);
      g.shape = (k < 0 || k > 13) ? 0 : k;
      return 0;
    }
    case WM_QUERYGRAPHICCURSOR: return g.shape;
    case WM_SETPOINTERPOS: {
      SetForegroundWindow(GetAncestor(w, GA_ROOT));
      SetFocus(w);
      IPt d = WorldToDevice(g, *reinterpret_cast<const DPoint*>(wp));
      POINT s{d.x, d.y};
      // Stored in client pixels before s is turned into screen coordinates, so a position query
      // gives the new place at once.
      g.lastPtr = s;
      ClientToScreen(w, &s);
      SetCursorPos(s.x, s.y);
      return 0;
    }
    case WM_QUERYPOINTERPOS:
      *reinterpret_cast<DPoint*>(wp) = DeviceToWorld(g, DPoint{double(g.lastPtr.x), double(g.lastPtr.y)});
      return 0;

    // Clearing, pictures and files.
    case WM_RESETGRAPHIC: return reset(g, wp);
    case WM_CLEARGRAPHIC: return clear(g);
    case WM_GETINDEXBITMAP:
    case WM_GETRGBBITMAP:
      return indexBitmap(g, reinterpret_cast<void**>(wp), reinterpret_cast<const DRect*>(lp), m == WM_GETRGBBITMAP);
    case WM_GRAPHICDATA: return graphicData(g, reinterpret_cast<GRAPHICDATA*>(wp));
    case WM_QUERYGRAPHICCONTEXT: return LRESULT(uint32_t(g.frame));
    default: break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

void InstallGraphicWindow() { SetAplClassProc("GraphicProc", GraphicProc); }

}  // namespace graphwin

// ---- Exported picture routines ----------------------------------------------------------------------
using namespace graphwin;

// Many system error numbers fold into a few results; 5 and 32, for instance, both give kNoAccess,
// and a number not listed gives kFailed.
extern "C" int map207_errno(int e) {
  switch (e) {
    case 2:
    case 3:
    case 15:
    case 123: return 31;
    case 4:
    case 29:
    case 36:
    case 82:
    case 112: return kNoStorage;
    case 5:
    case 19:
    case 32:
    case 33:
    case 50:
    case 80:
    case 108:
    case 2404: return kNoAccess;
    case 206: return kBadLength;
    default: return kFailed;
  }
}

extern "C" int CreateMappedBitmap(HWND w, const double* lowerLeft, const double* size, void** bitmap) {
  GraphicContext* g = ContextOf(w);
  if (!g || !lowerLeft || !size || !bitmap) return kFailed;
  IPt a = WorldToDevice(*g, DPoint{lowerLeft[0], lowerLeft[1]});
  IPt b = WorldToDevice(*g, DPoint{lowerLeft[0] + size[0], lowerLeft[1] + size[1]});
  // Unlike indexBitmap, this leaves out the far corner's column and row, so columns 10 and 15 give
  // a width of 5.
  int wd = std::abs(b.x - a.x), ht = std::abs(b.y - a.y);
  if (wd == 0 || ht == 0) return kBadArgument;
  // The lower-left corner is always among the copied pixels. From 10 to 15 the columns are 10 to
  // 14, and from 15 to 10 they are 11 to 15; rows work the same way.
  int x0 = b.x > a.x ? a.x : b.x + 1, y0 = b.y < a.y ? b.y + 1 : a.y;  // top-left of the copied pixels
  // Three bytes a pixel, padded to 4: a width of 5 needs 15 bytes and takes 16.
  size_t stride = (size_t(wd) * 3 + 3) / 4 * 4;
  uint64_t total = 40 + uint64_t(stride) * uint64_t(ht);
  if (total > (uint64_t(1) << 31)) return kNoStorage;
  auto* blk = static_cast<uint8_t*>(std::calloc(1, size_t(total)));
  if (!blk) return kNoStorage;
  BITMAPINFOHEADER bh{40, wd, ht, 1, 24, BI_RGB, uint32_t(stride * size_t(ht)), pixelsPerMeter(), pixelsPerMeter(),
                      0,  0};
  std::memcpy(blk, &bh, 40);
  uint32_t bg = PaletteRgb(*g, g->backPal);
  for (int y = 0; y < ht; ++y) {
    int sy = y0 + (ht - 1 - y);
    uint8_t* row = blk + 40 + size_t(y) * stride;
    for (int x = 0; x < wd; ++x) {
      int sx = x0 + x;
      uint32_t c = (sx >= 0 && sy >= 0 && sx < g->store.w && sy < g->store.h) ? g->store.row(sy)[sx] : bg;
      row[3 * x] = uint8_t(c), row[3 * x + 1] = uint8_t(c >> 8), row[3 * x + 2] = uint8_t(c >> 16);
    }
  }
  *bitmap = blk;
  return kDone;
}

// Puts a file header before a packed bitmap with a 40-byte header. The sizes come from that
// header, so the block must really be that long. The input stays the caller's, and the new block
// is the caller's to free.
extern "C" int PackedDibToBmpFile(const void* dib, void** file, uint32_t* length) {
  *file = nullptr, *length = 0;
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  uint32_t entries = h.biClrUsed;
  // A zero count means the full table for the depth, and none above 8 bits.
  if (!entries) entries = h.biBitCount == 1 ? 2 : h.biBitCount <= 4 ? 16 : h.biBitCount <= 8 ? 256 : 0;
  uint64_t image = h.biSizeImage;
  // Rows are rounded up to 32 bits: 5 pixels of 24 bits are 120 bits, which take 16 bytes. The
  // height may be negative for top-down bitmaps, so its size is used.
  if (!image) image = (uint64_t(uint32_t(h.biWidth)) * h.biBitCount + 31) / 32 * 4 * uint64_t(std::abs(h.biHeight));
  uint64_t packed = 40 + 4 * uint64_t(entries) + image, size = 14 + packed;
  if (size > (uint64_t(1) << 31)) return kNoStorage;
  auto* out = static_cast<uint8_t*>(std::malloc(size_t(size)));
  if (!out) return kNoStorage;
  // The pixels start after both headers and the table, at 54 + 4 * 256 = 1078 with 256 colours.
  uint32_t s32 = uint32_t(size), off = 54 + 4 * entries, zero = 0;
  out[0] = 'B', out[1] = 'M';
  std::memcpy(out + 2, &s32, 4), std::memcpy(out + 6, &zero, 4), std::memcpy(out + 10, &off, 4);
  std::memcpy(out + 14, dib, size_t(packed));
  *file = out, *length = s32;
  return kDone;
}

extern "C" int AplCreateMetaFile(HWND w, const char* fileName, const double* lowerLeft, const double* size,
                                 const char* app, const char* picture, void** metafile) {
  GraphicContext* g = ContextOf(w);
  if (metafile) *metafile = nullptr;
  if (!g || !lowerLeft || !size) return kFailed;
  IPt p = WorldToDevice(*g, DPoint{lowerLeft[0], lowerLeft[1]});
  IPt s = WorldToDeviceMagnitude(*g, DPoint{size[0], size[1]});
  if (s.x == 0 || s.y == 0) return kBadArgument;
  // A positive world height normally maps to a negative s.y, and the rectangle then extends
  // upwards from p. With p.y 199 and s.y -50 the rows are 150 to 199.
  int left = s.x < 0 ? p.x - (std::abs(s.x) - 1) : p.x, top = s.y < 0 ? p.y - (std::abs(s.y) - 1) : p.y;
  int right = left + std::abs(s.x) - 1, bottom = top + std::abs(s.y) - 1;
  // The frame is in hundredths of a millimetre, 2540 to the inch, at 96 pixels an inch: pixel 96
  // gives 2540.
  RECT frame{left * 2540 / 96, top * 2540 / 96, right * 2540 / 96, bottom * 2540 / 96};
  std::string desc = std::string(app ? app : "") + '\0' + (picture ? picture : "") + '\0';
  if (fileName) {
    // A file that does not exist is no error. The old file is removed before the picture is made,
    // so it is gone even if a later step fails.
    if (unlink(fileName) != 0 && errno != ENOENT) {
      switch (errno) {
        case ENOTDIR: return kBadArgument;
        case EACCES:
        case EPERM:
        case EROFS:
        case EBUSY: return kNoAccess;
        case ENAMETOOLONG: return kBadLength;
        default: return kFailed;
      }
    }
    std::string dir(fileName);
    size_t slash = dir.rfind('/');
    // A name without a slash lies in the current directory. The lower limit of 1 keeps the root:
    // for /a.emf the slash is at 0 and the directory is "/".
    dir = slash == std::string::npos ? "." : dir.substr(0, std::max<size_t>(slash, 1));
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kBadArgument;
  }
  // The window area replayed at the client's size, then cut to the rectangle.
  Target whole;
  if (!whole.create(g->clientW, g->clientH)) return kNoStorage;
  // Drawn from the stack and not copied from the store, so primitives drawn with retain off do not
  // appear.
  Replay(*g, whole, PaletteRgb(*g, g->backPal));
  Target pic;
  int pw = right - left + 1, ph = bottom - top + 1;
  if (!pic.create(pw, ph)) return kNoStorage;
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      int sx = left + x, sy = top + y;
      pic.row(y)[x] = (sx >= 0 && sy >= 0 && sx < whole.w && sy < whole.h) ? whole.row(sy)[sx] & 0xFFFFFF
                                                                           : PaletteRgb(*g, g->backPal);
    }
  std::vector<uint8_t> bytes = WriteEmf(pic, frame, desc);
  if (fileName) {
    FILE* f = std::fopen(fileName, "wb");
    if (!f) return errno == ENOSPC || errno == EMFILE ? kDiskFull : kFailed;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered data may only be written on closing, so the result of fclose counts too. It is
    // called first, so the file is closed even after a short write.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) return kDiskFull;
  }
  Emf* e = nullptr;
  // The handle is made by reading back the bytes just written. It passes to the caller, who
  // releases it with AplDeleteMetaFile; without a place to return it, it is freed here.
  if (ReadEmf(bytes.data(), bytes.size(), &e)) return kFailed;
  if (metafile) *metafile = e;
  else FreeEmf(e);
  return kDone;
}

extern "C" void AplDeleteMetaFile(void* metafile) { FreeEmf(static_cast<Emf*>(metafile)); }
