// Drawing objects and device contexts of the window layer. A device context draws on a cairo
// image surface (a top-level window's backing pixels or a bitmap) at an origin, clipped to the
// window's visible area and the selected clip region; clip regions are in device coordinates.
#pragma once
#include "wl_internal.h"

#include <pango/pangocairo.h>

#include <functional>
#include <span>
#include <vector>

namespace kalo::wl {

struct Pen : Object {
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct Bitmap : Object {
  cairo_surface_t* surf = nullptr;  // RGB24; a monochrome bitmap holds black and white only
  bool mono = false;
  int cx = 0, cy = 0;
  ~Bitmap() override {
    if (surf) cairo_surface_destroy(surf);
  }
};

// An icon or cursor: a monochrome AND mask and a colour XOR picture. An animated cursor keeps its
// frames (each a cursor of its own) with their delays; the icon's own pictures are the first
// frame's.
struct Icon : Object {
  std::shared_ptr<Bitmap> mask, color;  // mask: white keeps the destination; color null: mask is AND over XOR
  bool isIcon = true;
  POINT hot{0, 0};
  int cx = 0, cy = 0;
  struct Frame {
    std::shared_ptr<Icon> image;
    unsigned delayMs = 0;
  };
  std::vector<Frame> frames;
  std::vector<uint32_t> argb;  // a cursor read from a file: its premultiplied pixels, as the display takes them
};

struct Brush : Object {
  UINT style = BS_SOLID;
  COLORREF color = 0;
  std::shared_ptr<Bitmap> pattern;
  int hatch = 0;  // HS_* of a BS_HATCHED brush
};

struct Region : Object {
  cairo_region_t* r = nullptr;
  ~Region() override {
    if (r) cairo_region_destroy(r);
  }
};

struct Font : Object {
  LOGFONTW lf{};
  PangoFontDescription* desc = nullptr;
  PangoLayout* layout = nullptr;  // reused for every run drawn or measured in this font
  TEXTMETRICW tm{};
  ~Font() override;
};

struct DCState {
  HPEN pen{};
  HBRUSH brush{};
  HFONT font{};
  COLORREF text = 0, bk = 0xFFFFFF;
  int bkMode = OPAQUE;
  int rop2 = R2_COPYPEN;
  UINT align = TA_LEFT | TA_TOP;
  POINT vp{0, 0}, cur{0, 0}, brushOrg{0, 0};
  cairo_region_t* clip = nullptr;                 // owned; null = no clip region
  int stretchMode = 1, polyFill = 1, arcDir = 1;  // BLACKONWHITE, ALTERNATE, AD_COUNTERCLOCKWISE
  uint32_t palette = 0;                           // the selected palette; 0 the default one
};

struct DC : Object {
  HWND w{};
  bool paint = false;
  HBITMAP bitmap{};  // memory device context: the selected bitmap
  std::shared_ptr<Bitmap> bitmapRef;
  cairo_surface_t* surf = nullptr;  // borrowed from the window or the bitmap
  POINT origin{0, 0};               // device (0,0) on the surface
  RECT extent{0, 0, 0, 0};          // device rectangle the context covers
  cairo_region_t* vis = nullptr;    // owned; visible area in surface coordinates
  DCState st;
  std::vector<DCState> saved;
  cairo_t* cr = nullptr;
  bool clipDirty = true;
  cairo_region_t* eff = nullptr;         // owned cache: vis ∩ clip, surface coordinates
  std::shared_ptr<struct PathRec> path;  // the path being recorded or recorded (wl_shapes.cpp)
  std::shared_ptr<struct PrintJob> job;  // a printer's context: its document (wl_print.cpp)
  ~DC() override;
};

std::shared_ptr<DC> dcOf(HDC h);  // takes the lock itself
cairo_t* prepare(DC& dc);         // the context with clip and device transform applied
cairo_region_t* effectiveClip(DC& dc);
std::shared_ptr<Font> fontOf(DC& dc);
std::shared_ptr<Font> stockFont(int which);
std::mutex& textMutex();
PangoContext* pangoContext();
// Where the characters at the given byte indices (ascending) of the layout's text begin, in
// Pango units from its left: pango_layout_index_to_pos's leading edges, read in one pass or asked
// one by one. The caller holds textMutex().
std::vector<int> leadingEdges(PangoLayout* l, std::span<const int> at);
std::vector<int> leadingEdgesOneByOne(PangoLayout* l, std::span<const int> at);
void setSourceColor(cairo_t* cr, COLORREF c);
// The visible part of a window's client area on its top-level surface (caller holds the lock
// and destroys the region); origin receives the client origin there.
cairo_region_t* clientVisible(HWND h, POINT& origin);

// Shared with the shapes, blits, icons and printing (wl_gdi.cpp exports, the rest their own).
uint32_t rop3Bits(uint8_t table, uint32_t pat, uint32_t src, uint32_t dst);
uint32_t rop2Bits(int rop2, uint32_t pen, uint32_t dst);
bool ropUsesSource(uint8_t table);
bool ropUsesPattern(uint8_t table);
// Visits every pixel of the device rectangle inside the clip: f(surfaceX, surfaceY, pixel&);
// nothing on a surface that is not an image (a printer's page).
void forDevicePixels(DC& dc, RECT dev, const std::function<void(int, int, uint32_t&)>& f);
uint32_t brushColorAt(DC& dc, const Brush& b, int sx, int sy);
std::shared_ptr<Brush> brushFor(HBRUSH h);
std::shared_ptr<Pen> selectedPen(DC& dc);
std::shared_ptr<Brush> selectedBrush(DC& dc);
bool hatchOn(int hatch, int x, int y);                     // the HS_* pattern's 8×8 cell
bool setBrushSource(DC& dc, cairo_t* cr, const Brush& b);  // false for a null brush
void fillHatched(DC& dc, RECT r, const Brush& b);
bool isImageSurface(cairo_surface_t* s);
// Path recording: true when the figure went into the open path instead of being drawn.
bool pathMoveTo(DC& dc, int x, int y);
bool pathLineTo(DC& dc, int x, int y);
bool pathPoly(DC& dc, const POINT* pts, int n, bool closed);
bool pathRect(DC& dc, int l, int t, int r, int b);
bool pathEllipse(DC& dc, int l, int t, int r, int b);
void dibSelected(Bitmap& bm);  // a DIB section's bits read into its pixels
uint32_t stockPalette();
// A colour as drawn through a palette (0: the default one): PALETTEINDEX names an entry (one past
// the end reads as entry 0), PALETTERGB is the colour itself on this true-colour display.
COLORREF paletteColor(uint32_t palette, COLORREF c);
// A pen's or brush's colour as kept: a PALETTEINDEX stays one, to be looked up when drawn.
inline COLORREF keptColor(COLORREF c) { return (c >> 24) == 1 ? (c & 0x0100FFFF) : (c & 0xFFFFFF); }
bool extraDeviceCaps(HDC h, int index, int& value);  // printers and palettes
// Printing (wl_print.cpp): settings of a printer's context and the printers offered.
struct PrintSettings {
  short orientation = DMORIENT_PORTRAIT, paperSize = DMPAPER_A4, copies = 1;
  int paperWidth = 2100, paperLength = 2970;  // tenths of a millimetre, portrait
  int dpi = 300;
  bool collate = true;
};
struct PrinterEntry {
  std::string name, comment, location;
  bool isDefault = false, pdfFile = false;
};
inline constexpr const char* kPdfPrinterName = KALO_PDF_PRINTER_NAME;
std::vector<PrinterEntry> printers();
PrintSettings defaultSettings();
void applyDevMode(PrintSettings& s, DWORD fields, short orient, short paper, short length, short width, short copies,
                  short quality, short yres, short collate);
HDC createPrinterDC(const std::string& name, const PrintSettings& s);
void deviceMatrix(DC& dc);  // identity, or a printer page's pixels to points

}  // namespace kalo::wl
