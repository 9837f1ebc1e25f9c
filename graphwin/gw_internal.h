// Inside the graphic window: the graphic context (drawing state, mapping, colour tables, fonts,
// the graphic stack), the primitive record, and the raster target every primitive draws on.
// Invariant: the backing store always holds the picture the stack replays to; the screen is
// refreshed from it.
#pragma once
#include <cairo.h>
#include <pango/pangocairo.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kalo/graphwin.h"
#include "kalo/panekit.h"
#include "kalo/winlayer_gdi.h"

namespace graphwin {

enum : UINT { TA_UPDATECP_ = 1 };

// A pixel point in device space and a float one for shapes drawn through cairo.
struct IPt {
  int x, y;
  bool operator==(const IPt&) const = default;
};
struct FPt {
  double x, y;
};

// A vector font as read: header fields in machine order, the stroke bytes as they were.
struct VectorFont {
  std::vector<uint8_t> bytes;  // the whole file, header converted
  int proportional = 0, fixedWidth = 0, designHeight = 1, cellHeight = 0, descent = 0;
  int index(int c) const;  // stroke index of code c (0..256)
  int width(int c) const;
  const uint8_t* strokes() const { return bytes.data() + 1058; }
  size_t strokeCount() const { return (bytes.size() - 1058) / 2; }
};
// Checks and converts a whole file's bytes; 0 or 62 (not a vector font).
int ParseVectorFont(const uint8_t* data, size_t len, VectorFont* out);

enum PrimKind : int {
  kMove = 0,
  kPen = 2,
  kMix = 3,
  kColour = 4,
  kFontHandle = 5,
  kPolyline = 6,
  kText = 7,
  kTextAlign = 8,
  kArc = 9,
  kPels = 10,
  kMarkers = 11,
  kBeginArea = 12,
  kEndArea = 13,
  kPattern = 14,
  kFlagged = 15,
  kScissor = 16,
  kSector = 17,
  kWorldWindow = 18,
  kWindowArea = 19,
  kView = 20,
  kMetafile = 21,
  kBox = 22,
  kImage = 23,
  kFont = 25,
  kIndexImage = 26,
};

struct Emf;  // a metafile held in memory (gw_emf.cpp)
void FreeEmf(Emf* e);
struct EmfDeleter {
  void operator()(Emf* e) const { FreeEmf(e); }
};

struct Primitive {
  int kind = 0;
  int a = 0, b = 0, c = 0, d = 0;  // by kind: line type, palette/colour index, pattern, rop, flags
  double width = 0;                // pen width in world units
  DPoint pt{};                     // move target; image size; metafile lower-left
  DPoint pt2{};                    // metafile upper-right
  DRect rect{};
  std::vector<DPoint> pts;
  std::vector<uint8_t> flags;
  std::vector<int> pal;
  std::vector<ArcElement> arcs;
  std::string text;
  std::u16string wtext;
  bool wide = false;
  void* dib = nullptr;  // malloc'ed packed bitmap, taken over
  FontRecord font{};
  std::shared_ptr<const VectorFont> vfont;
  std::unique_ptr<Emf, EmfDeleter> emf;
  ~Primitive() { std::free(dib); }
};

// ---- The raster target ---------------------------------------------------------------------------
struct Pen {
  bool null = false;
  bool thin = true;            // a cosmetic pen one pixel wide
  int width = 1;               // pixels, for the geometric pen
  std::vector<int> style;      // thin pen: on/off runs in pixels, empty = solid
  std::vector<double> dashes;  // geometric pen: dash, gap ... in pixels, empty = solid
  uint32_t rgb = 0;
};
struct Brush {
  enum { kSolid, kHollow, kHatch } kind = kSolid;
  int hatch = 0;
  uint32_t rgb = 0;
};

// One surface with the drawing objects selected into it: the backing store, a printer page or a
// picture being made. Drawing goes straight to its pixels (0x00RRGGBB words).
struct Target {
  cairo_surface_t* surf = nullptr;
  cairo_t* cr = nullptr;
  uint8_t* data = nullptr;
  int w = 0, h = 0, stride = 0;
  int rop2 = R2_COPYPEN;
  Pen pen;
  Brush brush;
  uint32_t textRgb = 0;
  IPt cur{0, 0};
  bool clipOn = false;
  RECT clip{0, 0, 0, 0};  // right and bottom excluded
  bool pathOpen = false;
  std::vector<std::vector<FPt>> figures;
  UINT textAlign = TA_UPDATECP_;
  PangoFontDescription* font = nullptr;
  double fontAngle = 0;  // degrees
  bool underline = false, strike = false;
  RECT dirty{0, 0, 0, 0};
  int logPixelsX = 96;

  Target() = default;
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target();
  bool attach(uint8_t* bits, int cx, int cy, int rowBytes);  // over borrowed pixels
  bool create(int cx, int cy);                               // over its own pixels
  void release();
  uint32_t* row(int y) const { return reinterpret_cast<uint32_t*>(data + size_t(y) * size_t(stride)); }
  RECT bounds() const;  // the surface, cut by the clip
  void touch(int l, int t, int r, int b);

  // Drawing in device pixels under the raster operation.
  void plot(int x, int y, uint32_t rgb);                                       // under the raster operation, clipped
  void setPixel(int x, int y, uint32_t rgb);                                   // copies whatever the operation
  void cosmeticLine(IPt a, IPt b, const std::vector<int>& style, int& phase);  // end pixel excluded
  void moveTo(IPt p);
  void lineTo(IPt p);                                          // in a path: added to it
  void polyline(const IPt* pts, size_t n);                     // with the pen; the last pixel not drawn
  void strokeShape(const std::vector<FPt>& pts, bool closed);  // pixel-edge coordinates
  void fillShape(const std::vector<std::vector<FPt>>& figures, const Brush& b);  // even-odd
  void fillRect(RECT r, uint32_t rgb);
  void beginPath();
  void endAndFillPath(bool stroke);  // the outline filled with the brush (and stroked)
};

uint32_t Rop2(int rop, uint32_t pen, uint32_t dst);
bool HatchOn(int hatch, int x, int y);
// Points of the ellipse inside (l, t)-(r, b) from the radial line through s to the one through e,
// counter-clockwise on screen; equal points give the whole ellipse.
std::vector<FPt> ArcPoints(double l, double t, double r, double b, FPt s, FPt e, bool whole);

// ---- The graphic context ---------------------------------------------------------------------------
struct GraphicContext {
  HWND w{}, frame{};
  // World to virtual device.
  DRect world{0, 0, 999, 999}, area{0, 0, 999, 999}, view{0, 0, 999, 999}, scissor{0, 0, 0, 0};
  // Virtual device to pixels.
  RECT dev{0, 0, 1, 1};
  int W = 1000, H = 1000;
  double s = 1, ox = 0, oy = 0;
  int clientW = 1, clientH = 1;
  // Text matrix: x-axis image, y-axis image, origin.
  double tx[2]{1, 0}, ty[2]{0, 1}, to[2]{0, 0};
  std::vector<FontTableEntry> fonts;
  std::vector<std::shared_ptr<const VectorFont>> fontData;  // beside each slot
  int sysCharHeight = 13;
  FontRecord font{};
  std::shared_ptr<const VectorFont> curVector;
  int palInUse = 0, pointerInput = 0, areaOpen = 0, shape = 0, retain = 1;
  bool confining = false;  // this window holds the layer's ClipCursor; a reset keeps it
  int colour = 0, colourPal = 0, back = 0, backPal = 0;
  DPoint cur{0, 0}, textExtent{0, 0};
  int pattern = 0, halign = 0, valign = 0, lineType = 0, marker = 0, mix = 0;
  double lineWidth = 0, penWorld = 0;
  int penPixels = 0;
  std::array<PALETTEENTRY, 256> logpal{};
  std::array<ColmapEntry, 256> colmap{};
  std::array<PaletteEntry, 256> paldef{};
  HPALETTE palette{};
  int echo = -1;
  POINT lastPtr{0, 0};
  DPoint anchor1{0, 0}, anchor2{0, 0};
  HFONT setFont{};
  RECT invalid{0, 0, 0, 0};  // the box invalidated since the last paint
  // The backing store: a 32-bit DIB section the layer blits from, drawn on through `store`.
  HDC memDC{};
  HBITMAP bmp{}, oldBmp{};
  Target store;
  std::vector<std::unique_ptr<Primitive>> stack;
};

GraphicContext* ContextOf(HWND w);

// Mapping (gw_map.cpp).
void UpdateDeviceMapping(GraphicContext& g);
DPoint WorldToVirtual(const GraphicContext& g, DPoint p);
DPoint VirtualToWorld(const GraphicContext& g, DPoint p);
DPoint VirtualToDevice(const GraphicContext& g, DPoint p);
DPoint DeviceToVirtual(const GraphicContext& g, DPoint p);
IPt WorldToDevice(const GraphicContext& g, DPoint p);
DPoint DeviceToWorld(const GraphicContext& g, DPoint p);
IPt WorldToDeviceMagnitude(const GraphicContext& g, DPoint d);
DPoint VirtualToWorldMagnitude(const GraphicContext& g, DPoint d);
DPoint PixelToWorldMagnitude(const GraphicContext& g, DPoint d);

// Colours (gw_colour.cpp).
void DefaultPalette(PaletteEntry out[256]);
uint8_t ToByte(int thousandths);
uint32_t PaletteRgb(const GraphicContext& g, int paletteIndex);  // 0x00RRGGBB
int SetColmap(GraphicContext& g, intptr_t n, const ColmapEntryIn* e);
int SetPalette(GraphicContext& g, intptr_t n, const PaletteEntry* e);

// Drawing (gw_draw.cpp).
int DrawGraphicPrimitive(const Primitive& p, GraphicContext& g, Target& t);
void SelectPen(GraphicContext& g, Target& t, int lineType, double worldWidth, int palIndex);
void SelectBrush(GraphicContext& g, Target& t, int pattern, int palIndex);

// Fonts and text (gw_font.cpp).
int SetFontDef(GraphicContext& g, const char* slot, const char* face);
int ResetFontDef(GraphicContext& g, const char* slot);
int CheckFontRecord(GraphicContext& g, FontRecord& r);  // fills the window's fields; 0, 39, 61
int DrawFont(const Primitive& p, GraphicContext& g, Target& t);
int DrawFontHandle(const Primitive& p, GraphicContext& g, Target& t);
int DrawText(const Primitive& p, GraphicContext& g, Target& t);
void MeasureText(GraphicContext& g, const Primitive& text, TextBlock* out);
int FindSlot(const GraphicContext& g, const char* slot);
std::u16string ByteToWide(const std::string& s);

// Pictures and metafiles (gw_emf.cpp).
int ReadEmf(const uint8_t* data, size_t len, Emf** out);  // 0 or 1 (not a metafile we play)
void EmfBounds(const Emf& e, int* w, int* h);
std::vector<uint8_t> EmfBytes(const Emf& e);
void PlayEmf(const Emf& e, Target& t, RECT dst);
std::vector<uint8_t> WriteEmf(const Target& picture, RECT frame01mm, const std::string& description);

// The add routine and replay (gw_proc.cpp).
int AddGraphicPrimitive(GraphicContext& g, std::unique_ptr<Primitive> p);
int Replay(GraphicContext& g, Target& t, uint32_t backgroundRgb);

}  // namespace graphwin
