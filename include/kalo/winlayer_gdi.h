// The window layer's drawing beyond lines and rectangles: hatch brushes, arcs, pies, chords,
// rounded rectangles, paths, stretched blits, device-independent bitmaps, icons, palettes and
// printing. Win32 names, numbers and semantics; every handle is checked against the layer's
// handle table, so a stale or foreign one fails as Win32 would.
#pragma once
#include "kalo/winlayer.h"

// ---- Brushes, positions, fill modes ------------------------------------------------------------
enum : int { HS_HORIZONTAL = 0, HS_VERTICAL = 1, HS_FDIAGONAL = 2, HS_BDIAGONAL = 3, HS_CROSS = 4, HS_DIAGCROSS = 5 };
HBRUSH CreateHatchBrush(int hatch, COLORREF c);
HBRUSH CreateBrushIndirect(const LOGBRUSH* lb);
BOOL GetCurrentPositionEx(HDC dc, POINT* p);
enum : int { ALTERNATE = 1, WINDING = 2 };
int SetPolyFillMode(HDC dc, int mode);
int GetPolyFillMode(HDC dc);
enum : int { AD_COUNTERCLOCKWISE = 1, AD_CLOCKWISE = 2 };
int SetArcDirection(HDC dc, int dir);
int GetArcDirection(HDC dc);

// ---- Curved shapes: the figure inside (l, t)-(r, b), right and bottom edges excluded ------------
// An arc runs in the context's arc direction from where the line from the centre to the start
// point meets the ellipse to where the line to the end point does; equal points give the whole
// ellipse. ArcTo draws a line from the current position to the arc's start and moves to its end.
BOOL Arc(HDC dc, int l, int t, int r, int b, int xs, int ys, int xe, int ye);
BOOL ArcTo(HDC dc, int l, int t, int r, int b, int xs, int ys, int xe, int ye);
BOOL Pie(HDC dc, int l, int t, int r, int b, int xs, int ys, int xe, int ye);
BOOL Chord(HDC dc, int l, int t, int r, int b, int xs, int ys, int xe, int ye);
BOOL RoundRect(HDC dc, int l, int t, int r, int b, int cornerW, int cornerH);
BOOL PolyBezier(HDC dc, const POINT* pts, DWORD n);
BOOL PolyBezierTo(HDC dc, const POINT* pts, DWORD n);

// ---- Paths --------------------------------------------------------------------------------------
// Between BeginPath and EndPath, MoveToEx, LineTo, Polyline, Polygon, Rectangle, Ellipse, Arc,
// ArcTo, Pie, Chord, RoundRect and the Béziers add figures to the path instead of drawing.
BOOL BeginPath(HDC dc);
BOOL EndPath(HDC dc);
BOOL AbortPath(HDC dc);
BOOL CloseFigure(HDC dc);
BOOL StrokePath(HDC dc);
BOOL FillPath(HDC dc);
BOOL StrokeAndFillPath(HDC dc);
BOOL SelectClipPath(HDC dc, int mode);  // RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY
HRGN PathToRegion(HDC dc);

// ---- Stretched blits and device-independent bitmaps ----------------------------------------------
enum : int { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4 };
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
// A negative width or height (source or destination) mirrors the picture along that axis.
BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int sx, int sy, int scx, int scy, DWORD rop);
enum : DWORD { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3 };
enum : UINT { DIB_RGB_COLORS = 0, DIB_PAL_COLORS = 1 };
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth, biHeight;  // a positive height is a bottom-up picture
  WORD biPlanes, biBitCount;
  DWORD biCompression, biSizeImage;
  LONG biXPelsPerMeter, biYPelsPerMeter;
  DWORD biClrUsed, biClrImportant;
};
struct RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];  // the colour table (or three masks with BI_BITFIELDS) follows
};
// A bitmap whose bits the program reads and writes. 32-bit pictures share their bits with what
// the layer draws; other depths are read into the layer's pixels when the bitmap is selected into
// a context, and written back by GdiFlush and when it leaves the context.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* bi, UINT usage, void** bits, HANDLE section, DWORD offset);
BOOL GdiFlush();
int StretchDIBits(HDC dc, int xd, int yd, int cxd, int cyd, int xs, int ys, int cxs, int cys, const void* bits,
                  const BITMAPINFO* bi, UINT usage, DWORD rop);
int SetDIBitsToDevice(HDC dc, int xd, int yd, DWORD cx, DWORD cy, int xs, int ys, UINT startScan, UINT lines,
                      const void* bits, const BITMAPINFO* bi, UINT usage);
// Reads a bitmap's rows as a 24- or 32-bit BI_RGB picture; bits null fills only the header.
int GetDIBits(HDC dc, HBITMAP bm, UINT start, UINT lines, void* bits, BITMAPINFO* bi, UINT usage);

// ---- Icons ----------------------------------------------------------------------------------------
// An icon is a mask and a colour bitmap: drawn, the destination is ANDed with the mask and XORed
// with the colour. Without a colour bitmap the mask holds both halves, AND above XOR.
struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot, yHotspot;
  HBITMAP hbmMask, hbmColor;
};
enum : UINT { DI_MASK = 0x1, DI_IMAGE = 0x2, DI_NORMAL = 0x3, DI_COMPAT = 0x4, DI_DEFAULTSIZE = 0x8 };
HICON CreateIconIndirect(const ICONINFO* ii);
BOOL GetIconInfo(HICON icon, ICONINFO* ii);  // the bitmaps are new copies the caller deletes
BOOL DestroyIcon(HICON icon);
BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int cx, int cy, UINT step, HBRUSH flicker, UINT flags);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);

// ---- Palettes -----------------------------------------------------------------------------------
// The display is true colour: a palette names colours for PALETTEINDEX and DIB_PAL_COLORS, and
// realizing it maps nothing.
enum class HPALETTE : uint32_t {};
inline constexpr HGDIOBJ toObj(HPALETTE h) { return HGDIOBJ(uint32_t(h)); }
inline BOOL DeleteObject(HPALETTE h) { return DeleteObject(toObj(h)); }
struct PALETTEENTRY {
  BYTE peRed, peGreen, peBlue, peFlags;
};
struct LOGPALETTE {
  WORD palVersion, palNumEntries;
  PALETTEENTRY palPalEntry[1];
};
enum : BYTE { PC_RESERVED = 0x1, PC_EXPLICIT = 0x2, PC_NOCOLLAPSE = 0x4 };
enum : int { DEFAULT_PALETTE = 15 };
constexpr COLORREF PALETTEINDEX(WORD i) { return 0x01000000u | i; }
constexpr COLORREF PALETTERGB(int r, int g, int b) { return 0x02000000u | RGB(r, g, b); }
HPALETTE CreatePalette(const LOGPALETTE* lp);
HPALETTE SelectPalette(HDC dc, HPALETTE pal, BOOL background);
UINT RealizePalette(HDC dc);
UINT GetPaletteEntries(HPALETTE pal, UINT start, UINT n, PALETTEENTRY* out);
UINT SetPaletteEntries(HPALETTE pal, UINT start, UINT n, const PALETTEENTRY* in);
BOOL ResizePalette(HPALETTE pal, UINT n);
UINT GetNearestPaletteIndex(HPALETTE pal, COLORREF c);
enum : int {
  TECHNOLOGY = 2,
  HORZSIZE = 4,
  VERTSIZE = 6,
  NUMCOLORS = 24,
  RASTERCAPS = 38,
  SIZEPALETTE = 104,
  NUMRESERVED = 106,
  COLORRES = 108,
  PHYSICALWIDTH = 110,
  PHYSICALHEIGHT = 111,
  PHYSICALOFFSETX = 112,
  PHYSICALOFFSETY = 113,
};
enum : int { DT_RASDISPLAY = 1, DT_RASPRINTER = 2 };
enum : int {
  RC_BITBLT = 0x1,
  RC_BITMAP64 = 0x8,
  RC_DI_BITMAP = 0x80,
  RC_PALETTE = 0x100,
  RC_STRETCHBLT = 0x800,
  RC_STRETCHDIB = 0x2000
};

// ---- Printing -------------------------------------------------------------------------------------
// Printers are CUPS's destinations and the PDF-file printer (always listed; the default when CUPS
// names none). A printer's context (CreateDC with driver "WINSPOOL" or none) draws in pixels of
// its resolution onto PDF pages; StartDoc's output file, when given, receives the document (as
// PostScript when it ends in ".ps"); otherwise a CUPS printer gets it as a job, and the PDF-file
// printer writes "<document name>.pdf" in the home folder without replacing a file.
#define KALO_PDF_PRINTER_NAME "To a PDF file"
enum : DWORD {
  DM_ORIENTATION = 0x1,
  DM_PAPERSIZE = 0x2,
  DM_PAPERLENGTH = 0x4,
  DM_PAPERWIDTH = 0x8,
  DM_COPIES = 0x100,
  DM_PRINTQUALITY = 0x400,
  DM_COLOR = 0x800,
  DM_YRESOLUTION = 0x2000,
  DM_COLLATE = 0x8000,
};
enum : short { DMORIENT_PORTRAIT = 1, DMORIENT_LANDSCAPE = 2, DMCOLLATE_FALSE = 0, DMCOLLATE_TRUE = 1 };
enum : short { DMPAPER_LETTER = 1, DMPAPER_LEGAL = 5, DMPAPER_A3 = 8, DMPAPER_A4 = 9, DMPAPER_A5 = 11 };
template <class Ch>
struct DEVMODE_T {
  Ch dmDeviceName[32];
  WORD dmSpecVersion, dmDriverVersion, dmSize, dmDriverExtra;
  DWORD dmFields;
  short dmOrientation, dmPaperSize, dmPaperLength, dmPaperWidth, dmScale, dmCopies, dmDefaultSource, dmPrintQuality;
  short dmColor, dmDuplex, dmYResolution, dmTTOption, dmCollate;
  Ch dmFormName[32];
  WORD dmLogPixels;
  DWORD dmBitsPerPel, dmPelsWidth, dmPelsHeight, dmDisplayFlags, dmDisplayFrequency, dmICMMethod, dmICMIntent,
      dmMediaType, dmDitherType, dmReserved1, dmReserved2, dmPanningWidth, dmPanningHeight;
};
using DEVMODEW = DEVMODE_T<WCHAR>;
using DEVMODEA = DEVMODE_T<char>;
struct DOCINFOW {
  int cbSize;
  LPCWSTR lpszDocName, lpszOutput, lpszDatatype;
  DWORD fwType;
};
struct DOCINFOA {
  int cbSize;
  LPCSTR lpszDocName, lpszOutput, lpszDatatype;
  DWORD fwType;
};
using ABORTPROC = BOOL (*)(HDC, int);
enum : int { SP_ERROR = -1, SP_APPABORT = -2, SP_USERABORT = -3, SP_OUTOFDISK = -4, SP_OUTOFMEMORY = -5 };
HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* dm);
HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* dm);
int StartDocW(HDC dc, const DOCINFOW* di);
int StartDocA(HDC dc, const DOCINFOA* di);
int StartPage(HDC dc);
int EndPage(HDC dc);
int EndDoc(HDC dc);
int AbortDoc(HDC dc);                      // the document's file is removed
int SetAbortProc(HDC dc, ABORTPROC proc);  // asked after every page; FALSE aborts the document
enum : DWORD {
  PRINTER_ENUM_DEFAULT = 0x1,
  PRINTER_ENUM_LOCAL = 0x2,
  PRINTER_ENUM_CONNECTIONS = 0x4,
  PRINTER_ENUM_ICON8 = 0x800000,
  PRINTER_ATTRIBUTE_DEFAULT = 0x4,
  PRINTER_ATTRIBUTE_LOCAL = 0x40,
};
template <class Ch>
struct PRINTER_INFO_1_T {
  DWORD Flags;
  Ch *pDescription, *pName, *pComment;
};
#pragma push_macro("Status")  // Xlib's macro of that name
#undef Status
template <class Ch>
struct PRINTER_INFO_2_T {
  Ch *pServerName, *pPrinterName, *pShareName, *pPortName, *pDriverName, *pComment, *pLocation;
  DEVMODE_T<Ch>* pDevMode;
  Ch *pSepFile, *pPrintProcessor, *pDatatype, *pParameters;
  void* pSecurityDescriptor;
  DWORD Attributes, Priority, DefaultPriority, StartTime, UntilTime, Status, cJobs, AveragePPM;
};
#pragma pop_macro("Status")
template <class Ch>
struct PRINTER_INFO_4_T {
  Ch *pPrinterName, *pServerName;
  DWORD Attributes;
};
template <class Ch>
struct PRINTER_INFO_5_T {
  Ch *pPrinterName, *pPortName;
  DWORD Attributes, DeviceNotSelectedTimeout, TransmissionRetryTimeout;
};
using PRINTER_INFO_1W = PRINTER_INFO_1_T<WCHAR>;
using PRINTER_INFO_1A = PRINTER_INFO_1_T<char>;
using PRINTER_INFO_2W = PRINTER_INFO_2_T<WCHAR>;
using PRINTER_INFO_2A = PRINTER_INFO_2_T<char>;
using PRINTER_INFO_4W = PRINTER_INFO_4_T<WCHAR>;
using PRINTER_INFO_4A = PRINTER_INFO_4_T<char>;
using PRINTER_INFO_5W = PRINTER_INFO_5_T<WCHAR>;
using PRINTER_INFO_5A = PRINTER_INFO_5_T<char>;
// Levels 1, 2, 4 and 5; a short buffer gives FALSE with the size needed.
BOOL EnumPrintersW(DWORD flags, LPWSTR name, DWORD level, BYTE* buf, DWORD cb, DWORD* needed, DWORD* returned);
BOOL EnumPrintersA(DWORD flags, LPSTR name, DWORD level, BYTE* buf, DWORD cb, DWORD* needed, DWORD* returned);
BOOL GetDefaultPrinterW(LPWSTR buf, DWORD* size);
BOOL GetDefaultPrinterA(LPSTR buf, DWORD* size);

// ---- The print and page-setup common dialogs ----------------------------------------------------
// Both read and give back the printer as global blocks: hDevMode a DEVMODE, hDevNames a DEVNAMES
// (offsets in characters to the driver, device and port names). A hook sees the dialog's
// messages first (WM_INITDIALOG's lParam is the caller's record); a template of the caller's
// (PD_ENABLEPRINTTEMPLATE, PSD_ENABLEPAGESETUPTEMPLATE; named as for DialogBoxParam) replaces the
// built-in one and keeps its control ids. CommDlgExtendedError tells why one gave FALSE.
using LPPRINTHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using LPSETUPHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using LPPAGESETUPHOOK = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using LPPAGEPAINTHOOK = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
struct DEVNAMES {
  WORD wDriverOffset, wDeviceOffset, wOutputOffset, wDefault;
};
enum : WORD { DN_DEFAULTPRN = 0x1 };
template <class Ch>
struct PRINTDLG_T {
  DWORD lStructSize;
  HWND hwndOwner;
  HGLOBAL hDevMode, hDevNames;
  HDC hDC;
  DWORD Flags;
  WORD nFromPage, nToPage, nMinPage, nMaxPage, nCopies;
  HINSTANCE hInstance;
  LPARAM lCustData;
  LPPRINTHOOKPROC lpfnPrintHook;
  LPSETUPHOOKPROC lpfnSetupHook;
  const Ch *lpPrintTemplateName, *lpSetupTemplateName;
  HGLOBAL hPrintTemplate, hSetupTemplate;
};
using PRINTDLGW = PRINTDLG_T<WCHAR>;
using PRINTDLGA = PRINTDLG_T<char>;
template <class Ch>
struct PAGESETUPDLG_T {
  DWORD lStructSize;
  HWND hwndOwner;
  HGLOBAL hDevMode, hDevNames;
  DWORD Flags;
  POINT ptPaperSize;
  RECT rtMinMargin, rtMargin;
  HINSTANCE hInstance;
  LPARAM lCustData;
  LPPAGESETUPHOOK lpfnPageSetupHook;
  LPPAGEPAINTHOOK lpfnPagePaintHook;
  const Ch* lpPageSetupTemplateName;
  HGLOBAL hPageSetupTemplate;
};
using PAGESETUPDLGW = PAGESETUPDLG_T<WCHAR>;
using PAGESETUPDLGA = PAGESETUPDLG_T<char>;
enum : DWORD {
  PD_ALLPAGES = 0x0,
  PD_SELECTION = 0x1,
  PD_PAGENUMS = 0x2,
  PD_NOSELECTION = 0x4,
  PD_NOPAGENUMS = 0x8,
  PD_COLLATE = 0x10,
  PD_PRINTTOFILE = 0x20,
  PD_PRINTSETUP = 0x40,
  PD_NOWARNING = 0x80,
  PD_RETURNDC = 0x100,
  PD_RETURNIC = 0x200,
  PD_RETURNDEFAULT = 0x400,
  PD_SHOWHELP = 0x800,
  PD_ENABLEPRINTHOOK = 0x1000,
  PD_ENABLESETUPHOOK = 0x2000,
  PD_ENABLEPRINTTEMPLATE = 0x4000,
  PD_ENABLESETUPTEMPLATE = 0x8000,
  PD_USEDEVMODECOPIES = 0x40000,
  PD_USEDEVMODECOPIESANDCOLLATE = 0x40000,
  PD_DISABLEPRINTTOFILE = 0x80000,
  PD_HIDEPRINTTOFILE = 0x100000,
};
enum : DWORD {
  PSD_DEFAULTMINMARGINS = 0x0,
  PSD_MINMARGINS = 0x1,
  PSD_MARGINS = 0x2,
  PSD_INTHOUSANDTHSOFINCHES = 0x4,
  PSD_INHUNDREDTHSOFMILLIMETERS = 0x8,
  PSD_DISABLEMARGINS = 0x10,
  PSD_DISABLEPRINTER = 0x20,
  PSD_NOWARNING = 0x80,
  PSD_DISABLEORIENTATION = 0x100,
  PSD_DISABLEPAPER = 0x200,
  PSD_RETURNDEFAULT = 0x400,
  PSD_SHOWHELP = 0x800,
  PSD_ENABLEPAGESETUPHOOK = 0x2000,
  PSD_ENABLEPAGESETUPTEMPLATE = 0x8000,
};
enum : DWORD {
  CDERR_STRUCTSIZE = 0x1,
  CDERR_INITIALIZATION = 0x2,
  CDERR_NOTEMPLATE = 0x3,
  CDERR_MEMALLOCFAILURE = 0x9,
  PDERR_RETDEFFAILURE = 0x1003,
  PDERR_CREATEICFAILURE = 0x100A,
  PDERR_PRINTERNOTFOUND = 0x100B,
  PDERR_NODEFAULTPRN = 0x1008,
};
// Control ids of both dialogs: printer, paper, print to file, collate, range, pages, copies, margins.
enum : int {
  cmb4 = 0x473,
  chx1 = 0x410,
  chx2 = 0x411,
  rad1 = 0x420,
  rad2 = 0x421,
  rad3 = 0x422,
  edt1 = 0x480,
  edt2 = 0x481,
  edt3 = 0x482,
  edt4 = 0x483,
  edt5 = 0x484,
  edt6 = 0x485,
  edt7 = 0x486,
};
BOOL PrintDlgW(PRINTDLGW* pd);
BOOL PrintDlgA(PRINTDLGA* pd);
BOOL PageSetupDlgW(PAGESETUPDLGW* psd);
BOOL PageSetupDlgA(PAGESETUPDLGA* psd);
DWORD CommDlgExtendedError();
