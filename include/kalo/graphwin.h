// The graphic window: a child window ("KALO Graphic Class Unicode") that the graphics processor
// and the GUI processor drive with private messages, each adding one primitive to its graphic
// stack, changing one piece of drawing state or exchanging pictures. This header is the map of
// that protocol: every message number, every record crossing it (fields in order, pointers 64
// bits wide) and the routines the processors call. Results are processor 207 return codes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kalo/winlayer.h"

namespace graphwin {

// ---- Messages -----------------------------------------------------------------------------------
enum : UINT {
  WM_WRITETEXT = 4197,
  WM_SETBACKCOLOR = 4199,
  WM_QUERYBACKCOLOR = 4202,
  WM_WRITETEXTW = 4225,
  WM_GRAPHICMOUSE = 4305,
  WM_QUERYGRAPHICCONTEXT = 4349,
  WM_CLEARGRAPHIC = 4396,
  WM_SETPOINTERPOS = 4399,
  WM_QUERYPOINTERPOS = 4400,
  WM_SETCOLOR = 4407,
  WM_QUERYCOLOR = 4408,
  WM_SETLINEWIDTH = 4417,
  WM_QUERYLINEWIDTH = 4418,
  WM_CONFINEPOINTER = 4422,
  WM_SETLINETYPE = 4505,
  WM_QUERYLINETYPE = 4506,
  WM_SETMIX = 4507,
  WM_QUERYMIX = 4508,
  WM_QUERYPOINTINPUT = 4509,
  WM_SETPOINTINPUT = 4510,
  WM_DRAWLINES = 4511,
  WM_MOVETO = 4513,
  WM_QUERYPOSITION = 4514,
  WM_QUERYTEXTEXTENT = 4515,
  WM_QUERYTEXTALIGN = 4516,
  WM_SETTEXTALIGN = 4517,
  WM_DRAWARC = 4518,
  WM_SETPELS = 4520,
  WM_SETRETAIN = 4521,
  WM_QUERYRETAIN = 4522,
  WM_SETMARKER = 4524,
  WM_QUERYMARKER = 4525,
  WM_DRAWMARKERS = 4526,
  WM_BEGINAREA = 4527,
  WM_ENDAREA = 4528,
  WM_SETPATTERN = 4529,
  WM_QUERYPATTERN = 4530,
  WM_SETGRAPHICCURSOR = 4531,
  WM_QUERYGRAPHICCURSOR = 4532,
  WM_SETECHOPOINT = 4533,
  WM_DRAWLINESEX = 4534,
  WM_SETSCISSOR = 4535,
  WM_QUERYSCISSOR = 4536,
  WM_RESETGRAPHIC = 4539,
  WM_SETWORLDWINDOW = 4540,
  WM_QUERYWORLDWINDOW = 4541,
  WM_SETVIEWPORT = 4542,
  WM_QUERYVIEWPORT = 4543,
  WM_SETWINDOWAREA = 4544,
  WM_QUERYWINDOWAREA = 4545,
  WM_DRAWSECTOR = 4546,
  WM_PLAYMETAFILE = 4547,
  WM_DRAWBOX = 4548,
  WM_DRAWIMAGE = 4550,
  WM_SETCOLMAP = 4553,
  WM_QUERYCOLMAP = 4554,
  WM_QUERYCOLMAPSIZE = 4555,
  WM_QUERYCOLMAPENTRY = 4556,
  WM_QUERYDEVICE = 4557,
  WM_QUERYFONTDEF = 4558,
  WM_SETFONTDEF = 4559,
  WM_RESETFONTDEF = 4560,
  WM_QUERYGRAPHICFONT = 4561,
  WM_SETGRAPHICFONT = 4562,
  WM_QUERYTEXT = 4563,
  WM_SETPALETTE = 4564,
  WM_QUERYPALETTE = 4565,
  WM_QUERYPALETTESIZE = 4566,
  WM_QUERYPALETTEENTRY = 4567,
  WM_DRAWIMAGEEX = 4568,
  WM_GETINDEXBITMAP = 4569,
  WM_GETRGBBITMAP = 4570,
  WM_QUERYWORLDRECT = 4571,
  WM_GRAPHICDATA = 4572,
  WM_QUERYPRINTRECT = 4573,
  WM_QUERYTEXTW = 4574,
};
enum : UINT { WM_PRINTCLIENT = 0x0318, WM_QUERYNEWPALETTE = 0x030F, WM_PALETTECHANGED = 0x0311 };
enum : LPARAM { PRF_CHECKVISIBLE = 1, PRF_ERASEBKGND = 8, PRF_CLIENT = 4 };

// ---- Return codes ---------------------------------------------------------------------------
enum : int {
  kDone = 0,
  kFailed = 1,        // a drawing or system call failed, or an alignment code is out of range
  kBadName = 31,      // a colour name not in the table
  kBadElement = 32,   // an element value outside its domain
  kBadLength = 33,    // an element count (or a name) of the wrong length
  kBadRank = 34,      // an item of the wrong rank
  kBadArgument = 39,  // an argument outside its domain
  kNoArea = 52,       // END AREA without BEGIN AREA
  kDiskFull = 56,
  kNoSlot = 61,    // font slot not defined
  kNoFont = 62,    // font or font file not found
  kNoAccess = 64,  // access denied, file in use
  kNoStorage = -26,
};

// ---- Records --------------------------------------------------------------------------------
struct DPoint {
  double x, y;
};
struct DRect {
  double x0, y0, x1, y1;  // first corner, opposite corner
};
// Messages 4197, 4225, 4563, 4574: the window fills the corners of the text's box.
struct TextBlock {
  int32_t length;
  void* text;  // one-byte characters, or UTF-16 code units for the wide messages
  DPoint startBottom, startTop, endBottom, endTop;
};
static_assert(offsetof(TextBlock, text) == 8 && offsetof(TextBlock, startBottom) == 16 && sizeof(TextBlock) == 80);
struct ArcElement {
  double cx, cy, rx, ry, a0, a1;  // degrees, counter-clockwise from the positive x axis
};
struct PelElement {
  double colour, x, y;
};
struct FlaggedPoint {
  double flag, x, y;
};
struct ColmapEntryIn {
  int32_t index, red, green, blue;  // thousandths
};
struct ColmapEntry {
  int32_t index, palette, red, green, blue;
};
struct PaletteEntry {
  int32_t index, red, green, blue;
};
// The current font record and the record of 4561/4562.
struct FontRecord {
  char slot[12];
  int32_t pad0;
  double size;   // world units; 0: the font's own size
  double angle;  // degrees
  int32_t halign, valign;
  int32_t zero40, pad44;
  double shear, widthFactor;
  int32_t zero64, pad68;
  double cellHeight, descent, charWidth, scale;  // filled in by the window
  int32_t kind;                                  // 0 GDI, 1 vector, 2 TrueType
  uint32_t font;                                 // HFONT
  const void* vectorData;
  int32_t byteFont, uniFont;
};
static_assert(offsetof(FontRecord, size) == 16 && offsetof(FontRecord, halign) == 32 &&
              offsetof(FontRecord, zero40) == 40 && offsetof(FontRecord, shear) == 48 &&
              offsetof(FontRecord, zero64) == 64 && offsetof(FontRecord, cellHeight) == 72 &&
              offsetof(FontRecord, kind) == 104 && offsetof(FontRecord, vectorData) == 112 &&
              offsetof(FontRecord, byteFont) == 120 && sizeof(FontRecord) == 128);
// One slot of the font table, read in place by the graphics processor (4558).
struct FontTableEntry {
  char slot[12];
  char definition[128];
  char face[129];
  char current;  // 'A' the current font's slot
  char kind;     // 'P' TrueType, 'I' other system face, 'V' vector font, ' ' free
  char unused;
  const void* vectorData;
};
static_assert(offsetof(FontTableEntry, current) == 269 && offsetof(FontTableEntry, vectorData) == 272 &&
              sizeof(FontTableEntry) == 280);
// Sent with WM_GRAPHICMOUSE.
struct MouseRecord {
  int32_t kind;     // always 1
  int32_t button;   // 1 left, 2 middle, 3 right
  int32_t pressed;  // 1 pressed, 0 released
  int32_t unset;
  double x, y;
};
static_assert(sizeof(MouseRecord) == 32);

// ---- Exported routines ------------------------------------------------------------------------
struct GraphicContext;  // in the window's GWLP_USERDATA word

// Installs the window procedure of "KALO Graphic Class Unicode" (registered by the runtime).
void InstallGraphicWindow();
LRESULT GraphicProc(HWND w, UINT m, WPARAM wp, LPARAM lp);

}  // namespace graphwin

extern "C" {
// Position 0..255 of the colour map entry nearest to (red, green, blue); -1 when none is.
int GetNearestColmapIndex(const graphwin::ColmapEntry* map, int red, int green, int blue);
// The thousandths of a colour named by a CDR character item.
int GetColorNameRGB(HWND w, const void* item, int* red, int* green, int* blue, int flag);
// A CDR item as a colour index: an index, an RGB triple or a name.
int CdrToColorIndexC(HWND w, const void* item, int* index, int flag);
// The world displacement of a pixel displacement (its y with the opposite sign).
int LPtoAPLMag(const graphwin::GraphicContext* gc, const int32_t* pixels, double* world);
int map207_errno(int windowsError);
// Records the window area from the lower-left world point over the world size as an enhanced
// metafile, into the named file (or memory when null); the caller owns the handle.
int AplCreateMetaFile(HWND w, const char* fileName, const double* lowerLeft, const double* size, const char* app,
                      const char* picture, void** metafile);
void AplDeleteMetaFile(void* metafile);
// A 24-bit packed bitmap of the request's world rectangle (lower-left point, width, height).
int CreateMappedBitmap(HWND w, const double* lowerLeft, const double* size, void** bitmap);
int PackedDibToBmpFile(const void* dib, void** file, uint32_t* length);
// Reads a vector font file (".avf") into a block the caller frees; 0, 62 or -26.
int LoadVectorFontFile(const char* name, void** data, uint32_t* length);
}
