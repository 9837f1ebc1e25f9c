// Pictures leaving and entering the graphic window: the frame's menu commands (Open, Save as,
// Copy, Paste, Print, Printer setup), the MENU order that runs them and sets printer options,
// BITMAP files, GRDATA image data in the kit's formats and PRINT. Printers are the layer's (CUPS
// and the PDF-file printer, which always exists), so a printer is always available.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <kalo/imgkit.h>
#include <kalo/winlayer_gdi.h>

#include "p207.h"

namespace p207 {

using namespace graphwin;

namespace {

// Kept apart from the other types because metafiles take their own path when opened and saved. No
// format name leads to it, so GRDATA doesn't accept it.
constexpr int kEmf = 18;

struct FileCloser {
  // Needs no null test: unique_ptr calls its deleter only for a non-null pointer, so a failed
  // fopen is never closed.
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The system error of the last failing call, as the processor reports it.
int errnoCode() {
  // Reads the global errno, so it must be called right after the failing call, before another
  // library call can change it. Errors not listed share the last code.
  switch (errno) {
    case ENOENT:
    case ENOTDIR: return map207_errno(2);
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY: return map207_errno(5);
    case ENOMEM: return map207_errno(8);
    default: return map207_errno(31);
  }
}

// The graphic file type of a name's extension; 0 when not supported.
int typeOfName(const std::string& name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  // A dot before the last slash belongs to a directory, so "/a.b/pic" has no extension. Only the
  // last dot counts: "x.old.GIF" is looked up as "GIF", and case doesn't matter.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
  std::string ext = name.substr(dot + 1);
  static const struct {
    const char* ext;
    int type;
  } kTypes[] = {{"bmp", 1},   {"bga", 1},  {"dib", 1},  {"rle", 1},     {"rl4", 1},  {"rl8", 1},
                {"vga", 1},   {"gif", 2},  {"img", 3},  {"pgm", 4},     {"iff", 6},  {"lbm", 6},
                {"jpg", 7},   {"jpeg", 7}, {"jpe", 7},  {"pcx", 9},     {"pcc", 9},  {"pse", 10},
                {"pseg", 10}, {"ppm", 11}, {"spr", 13}, {"sprite", 13}, {"tif", 14}, {"tiff", 14},
                {"tga", 15},  {"vst", 15}, {"afi", 15}, {"xbm", 16},    {"vid", 17}, {"emf", kEmf}};
  for (const auto& t : kTypes)
    if (strcasecmp(t.ext, ext.c_str()) == 0) return t.type;
  return 0;
}

int typeOfFormat(const std::string& name) {
  // The format names GRDATA takes, compared without regard to case. They lead to the same type
  // numbers as the extensions above; 0 means unknown.
  static const struct {
    const char* name;
    int type;
  } kFormats[] = {{"Bitmap", 1}, {"GIF", 2},    {"GemRas", 3},   {"Greymap", 4}, {"ILBM", 6},
                  {"JPEG", 7},   {"PCX", 9},    {"PSEG", 10},    {"Pixmap", 11}, {"Sprite", 13},
                  {"TIFF", 14},  {"Targa", 15}, {"XBitmap", 16}, {"YUV12C", 17}};
  for (const auto& t : kFormats)
    if (strcasecmp(t.name, name.c_str()) == 0) return t.type;
  return 0;
}

int message(Frame& f, const char* text) {
  // Returns 0 so that a caller can show the message and return in one step. For OpenPicture and
  // SavePicture an unsupported type thus gives 0, as a cancelled dialog does in MenuCommand.
  MessageBoxA(f.frame, text, "VE 207 Message", MB_OK);
  return 0;
}

// Fits a picture of the given proportions into the world rectangle, centred, aspect kept.
DRect fitted(Frame& f, double picW, double picH, bool pixels) {
  // The result is a corner plus a size: x0, y0 is the lower left corner, but x1, y1 hold the width
  // and height. The callers depend on this.
  DRect world{};
  Send(f, WM_QUERYWORLDRECT, WPARAM(&world));
  // The world's axes may run either way, so the corners are sorted before widths are taken.
  double x0 = std::min(world.x0, world.x1), x1 = std::max(world.x0, world.x1);
  double y0 = std::min(world.y0, world.y1), y1 = std::max(world.y0, world.y1);
  double ww = x1 - x0, wh = y1 - y0;
  RECT cr{};
  GetClientRect(f.graphic, &cr);
  // With pixels set, proportions are compared on the screen, where a world unit may be wider than
  // it is high; otherwise they are compared in world units. The lower bounds here and below keep
  // the divisions away from zero.
  double cw = pixels ? std::max<double>(cr.right, 1) : ww, ch = pixels ? std::max<double>(cr.bottom, 1) : wh;
  double g = picH / std::max(picW, 1e-9), h = ch / std::max(cw, 1e-9);
  // The longer side fills the world and the other shrinks. For a 100 by 100 world in a 200 by 100
  // pixel window, a square picture has g = 1 and h = 0.5, so w = 100 * (100 / 1) / 200 = 50 and x0
  // = 25.
  double w = ww, hgt = wh;
  if (g < h) hgt = wh * (g * cw) / ch;
  else if (g > h) w = ww * (ch / g) / cw;
  return DRect{x0 + (ww - w) / 2, y0 + (wh - hgt) / 2, w, hgt};
}

// Whether a packed bitmap of len bytes holds the masks, colour table and rows its header gives:
// the window reads them by the header alone.
bool dibFits(const void* dib, size_t len) {
  if (len < 40) return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, 40);
  // The height may be negative for top-down rows. It is widened before abs because the lowest
  // 32-bit value has no positive counterpart in 32 bits.
  uint64_t w = h.biWidth > 0 ? uint64_t(h.biWidth) : 0, rows = uint64_t(std::abs(int64_t(h.biHeight)));
  uint64_t entries = 0;
  // Only depths up to 8 bits have a counted table here. Zero or an oversized count in biClrUsed
  // means the full table, so 8 bits gives 256 entries unless a smaller number is stated.
  if (h.biBitCount <= 8) entries = h.biClrUsed && h.biClrUsed < (1u << h.biBitCount) ? h.biClrUsed : 1u << h.biBitCount;
  uint64_t masks = h.biCompression == BI_BITFIELDS ? 12 : 0;
  // Rows are rounded up to 32 bits: 5 pixels of 8 bits make 40 bits and 8 bytes. With 3 such rows
  // and a full table, 40 + 1024 + 24 = 1088 bytes must be there.
  uint64_t stride = (w * h.biBitCount + 31) / 32 * 4;
  return uint64_t(h.biSize) + masks + 4 * entries + stride * rows <= len;
}

}  // namespace

// ---- Pictures from and to files -----------------------------------------------------------------
int OpenPicture(Frame& f, const std::string& name) {
  int type = typeOfName(name);
  if (type == 0) return message(f, "Unsupported file type.  Picture can not be opened.");
  if (type == kEmf) {
    // A metafile has no sizing pass: the window is cleared and the file played straight into it.
    Send(f, WM_CLEARGRAPHIC);
    return Send(f, WM_PLAYMETAFILE, WPARAM(name.c_str()), 0) ? 1 : 0;
  }
  void* data = nullptr;
  uint32_t len = 0;
  if (ReadFile207(name.c_str(), &data, &len)) return 1;
  GRAPHICDATA g{};
  // Mode 0 only examines the data and fills in the pixel size. The same structure is then sent
  // again in mode 1 to draw, once fitted has turned that size into a rectangle.
  g.mode = 0, g.type = uint8_t(type), g.data = data, g.length = len;
  int rc = Code(Send(f, WM_GRAPHICDATA, WPARAM(&g)));
  if (rc == kDone) {
    DRect r = fitted(f, g.pixelWidth, g.pixelHeight, true);
    // The clear waits until the data has passed the first pass, so a file that can't be decoded
    // leaves the old picture standing. A nonzero reply counts as failure.
    if (Send(f, WM_CLEARGRAPHIC)) {
      std::free(data);
      return 1;
    }
    // fitted returns its width and height in x1 and y1, so they go straight into the size fields.
    g.mode = 1, g.x = r.x0, g.y = r.y0, g.width = r.x1, g.height = r.y1;
    rc = Code(Send(f, WM_GRAPHICDATA, WPARAM(&g)));
  }
  // The file's bytes stay ours through both passes, and are freed here whether the drawing worked
  // or not.
  std::free(data);
  if (rc != kDone) {
    message(f, "Unable to display picture.");
    return 1;
  }
  return 0;
}

int SavePicture(Frame& f, const std::string& name) {
  DPoint corner{}, size{};
  if (Send(f, WM_QUERYPRINTRECT, WPARAM(&corner), LPARAM(&size))) return 1;
  int type = typeOfName(name);
  if (type == 0) return message(f, "Unsupported file type.  Picture can not be opened.");
  if (type == kEmf) {
    // The print rectangle comes as its top left corner and size, while the metafile wants the
    // lower left: corner (0, 100) with size (200, 100) gives (0, 0).
    double ll[2] = {corner.x, corner.y - size.y}, sz[2] = {size.x, size.y};
    void* h = nullptr;
    if (AplCreateMetaFile(f.graphic, name.c_str(), ll, sz, "VE 207", f.title.c_str(), &h)) return 1;
    AplDeleteMetaFile(h);
    return 0;
  }
  GRAPHICDATA g{};
  // Mode 2 asks the window to encode the rectangle. It is described from the top with a negative
  // height, which covers the same area as the lower left form used for metafiles.
  g.mode = 2, g.type = uint8_t(type), g.x = corner.x, g.y = corner.y, g.width = size.x, g.height = -size.y;
  if (Send(f, WM_GRAPHICDATA, WPARAM(&g))) return 1;
  int rc = WriteFile207(name.c_str(), g.data, g.length);
  // The window allocated the encoded bytes and leaves them to the caller, so they are freed
  // whether or not the write succeeded.
  std::free(const_cast<void*>(g.data));
  return rc ? 1 : 0;
}

namespace {

// ---- Dialogs and the clipboard ------------------------------------------------------------------
bool fileDialog(Frame& f, bool save, std::string* name) {
  // Pairs of a label and its patterns, each ended by a zero byte. The list ends at an empty
  // string, which the literal's own terminator supplies after the last \0.
  static const char kFilter[] =
      "All Image Files\0*.bmp;*.vga;*.bga;*.rle;*.dib;*.rl4;*.rl8;*.emf;*.img;*.gif;*.pgm;*.iff;*.lbm;*.jpg;*.jpeg;"
      "*.jpe;*.pcx;*.pcc;*.pse;*.pseg;*.ppm;*.spr;*.sprite;*.tif;*.tiff;*.tga;*.vst;*.afi;*.xbm;*.zlk\0"
      "Bitmaps (*.bmp,*.vga,*.bga,*.rle,*.dib,*.rl4,*.rl8)\0*.bmp;*.vga;*.bga;*.rle;*.dib;*.rl4;*.rl8\0"
      "Enhanced Metafiles (*.emf)\0*.emf\0GemRas (*.img)\0*.img\0GIF (*.gif)\0*.gif\0Greymap (*.pgm)\0*.pgm\0"
      "ILBM (*.iff,*.lbm)\0*.iff;*.lbm\0JPEG File Interchange Format (*.jpg,*.jpeg,*.jpe)\0*.jpg;*.jpeg;*.jpe\0"
      "PC Paintbrush (*.pcx,*.pcc)\0*.pcx;*.pcc\0PSeg (*.pse,*.pseg)\0*.pse;*.pseg\0Pixmap (*.ppm)\0*.ppm\0"
      "Sprite (*.spr,*.sprite)\0*.spr;*.sprite\0TIFF (*.tif,*.tiff)\0*.tif;*.tiff\0"
      "Targa (*.tga,*.vst,*.afi)\0*.tga;*.vst;*.afi\0XBitmap (*.xbm)\0*.xbm\0";
  // The last accepted name is offered again, and Open and Save as share it. The buffer is both
  // input and output for the dialog; a longer remembered name is cut to fit.
  char file[260] = {0};
  std::snprintf(file, sizeof file, "%s", f.fileName.c_str());
  OPENFILENAMEA o{};
  o.lStructSize = 88;
  o.hwndOwner = uint32_t(f.parent) ? f.parent : f.frame;
  o.lpstrFilter = kFilter;
  o.lpstrFile = file;
  o.nMaxFile = sizeof file;
  o.Flags = 0xA80804;
  // The dialog appends this when a name is typed without an extension, so typeOfName then finds a
  // bitmap.
  o.lpstrDefExt = "BMP";
  // Cancelling returns before f.fileName is assigned, which keeps the remembered name.
  if (!(save ? GetSaveFileNameA(&o) : GetOpenFileNameA(&o))) return false;
  f.fileName = file;
  *name = file;
  return true;
}

int copyPicture(Frame& f) {
  DPoint corner{}, size{};
  if (Send(f, WM_QUERYPRINTRECT, WPARAM(&corner), LPARAM(&size))) return 1;
  double ll[2] = {corner.x, corner.y - size.y}, sz[2] = {size.x, size.y};
  GRAPHICDATA meta{};
  // The clipboard gets two forms: a metafile of the print rectangle, made here in memory, and a
  // bitmap of the whole world rectangle, made below.
  meta.mode = 2, meta.type = kEmf, meta.x = ll[0], meta.y = ll[1], meta.width = sz[0], meta.height = sz[1];
  if (Send(f, WM_GRAPHICDATA, WPARAM(&meta))) return 1;
  std::unique_ptr<void, decltype(&std::free)> metaBytes(const_cast<void*>(meta.data), &std::free);
  DRect world{};
  Send(f, WM_QUERYWORLDRECT, WPARAM(&world));
  void* dib = nullptr;
  if (Send(f, WM_GETRGBBITMAP, WPARAM(&dib), LPARAM(&world))) {
    aplprintf("WM_GETRGBBITMAP failed.");
    return 1;
  }
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  // The size of an 8-bit bitmap: header, 256 four-byte colours and padded rows.
  size_t bytes = 40 + 1024 + (size_t(h.biWidth) + 3) / 4 * 4 * size_t(std::abs(h.biHeight));
  // The clipboard takes movable global memory, so both pictures are copied out of their malloc
  // blocks. A failed allocation leaves a null handle, and that form is then not offered.
  HGLOBAL g1 = GlobalAlloc(GMEM_MOVEABLE, bytes), g2 = GlobalAlloc(GMEM_MOVEABLE, meta.length);
  if (g1) std::memcpy(GlobalLock(g1), dib, bytes), GlobalUnlock(g1);
  if (g2) std::memcpy(GlobalLock(g2), meta.data, meta.length), GlobalUnlock(g2);
  std::free(dib);
  if (!OpenClipboard(f.graphic)) {
    aplprintf("OpenClipboard failed.  Last error: %li", 0L);
  } else {
    // Emptying makes this window the clipboard's owner and must come before the new data is set.
    if (!EmptyClipboard()) aplprintf("EmptyClipboard failed.  Last error: %li", 0L);
    // On success the system owns the handle, so it is cleared to keep the GlobalFree below away
    // from it. A handle still set after both calls was not taken and remains ours to free.
    if (g1 && SetClipboardData(CF_DIB, g1)) g1 = nullptr;
    if (g2 && SetClipboardData(kCfEnhMetafile, g2)) g2 = nullptr;
    if (g1 || g2) aplprintf("SetClipBoardData failed.  Last error: %li", 0L);
    CloseClipboard();
  }
  if (g1) GlobalFree(g1);
  if (g2) GlobalFree(g2);
  return 1;
}

int pastePicture(Frame& f) {
  if (!OpenClipboard(f.graphic)) return 1;
  // The bitmap is preferred when both forms are present; the metafile is used only when no bitmap
  // is offered.
  if (IsClipboardFormatAvailable(CF_DIB)) {
    HGLOBAL g = HGLOBAL(GetClipboardData(CF_DIB));
    size_t n = g ? GlobalSize(g) : 0;
    // The block must hold a whole header before it is locked and examined. The handle belongs to
    // the clipboard and is never freed here.
    const void* src = n >= 40 ? GlobalLock(g) : nullptr;
    if (src && dibFits(src, n)) {
      BITMAPINFOHEADER h;
      std::memcpy(&h, src, sizeof h);
      // The window takes ownership of the bitmap it draws, so it gets a malloc copy rather than
      // the clipboard's memory.
      void* copy = std::malloc(n);
      if (copy) {
        std::memcpy(copy, src, n);
        DRect r = fitted(f, h.biWidth, std::abs(h.biHeight), false);
        Send(f, WM_CLEARGRAPHIC);
        // The image is drawn at the current position, so that is moved to the fitted rectangle's
        // corner first. Proportions are kept in world units here, not in pixels as for an opened
        // file.
        DPoint at{r.x0, r.y0};
        Send(f, WM_MOVETO, WPARAM(&at));
        double size[2] = {r.x1, r.y1};
        Send(f, WM_DRAWIMAGE, WPARAM(copy), LPARAM(size));
      }
    }
    if (src) GlobalUnlock(g);
  } else if (IsClipboardFormatAvailable(kCfEnhMetafile)) {
    HGLOBAL g = HGLOBAL(GetClipboardData(kCfEnhMetafile));
    if (g) {
      DRect world{};
      Send(f, WM_QUERYWORLDRECT, WPARAM(&world));
      Send(f, WM_CLEARGRAPHIC);
      GRAPHICDATA d{};
      // The metafile is played from the clipboard's own memory, which must stay locked until the
      // send returns. It fills the whole world rectangle; no proportions are kept.
      d.mode = 1, d.type = kEmf, d.data = GlobalLock(g), d.length = uint32_t(GlobalSize(g));
      d.x = std::min(world.x0, world.x1), d.y = std::min(world.y0, world.y1);
      d.width = std::abs(world.x1 - world.x0), d.height = std::abs(world.y1 - world.y0);
      Send(f, WM_GRAPHICDATA, WPARAM(&d));
      GlobalUnlock(g);
    }
  }
  // Comes last because the handles from GetClipboardData may be used only while the clipboard is
  // open.
  CloseClipboard();
  return 1;
}

// ---- Printing -----------------------------------------------------------------------------------
std::string printerName(Frame& f) {
  // A printer chosen by dialog or by the MENU order comes first, then the system's default, then
  // the PDF printer, so the name is never empty for want of a choice.
  if (!f.print.printer.empty()) return f.print.printer;
  char buf[256] = {0};
  DWORD n = sizeof buf;
  if (GetDefaultPrinterA(buf, &n)) return buf;
  return KALO_PDF_PRINTER_NAME;
}

int printerSetup(Frame& f) {
  if (!f.print.available) return kNoPrinter;
  PRINTDLGA pd{};
  pd.lStructSize = 66;
  pd.hwndOwner = f.frame;
  pd.Flags = 0x0004004C;
  // Cancelling returns 0 and leaves the settings as they were; accepting returns 1.
  if (!PrintDlgA(&pd)) return 0;
  if (pd.hDevNames) {
    auto* dn = static_cast<const DEVNAMES*>(GlobalLock(pd.hDevNames));
    // DEVNAMES holds offsets from its own start, and the strings follow in the same block. The
    // name is copied into the string before the block is released.
    f.print.printer = reinterpret_cast<const char*>(dn) + dn->wDeviceOffset;
    GlobalUnlock(pd.hDevNames);
    GlobalFree(pd.hDevNames);
  }
  if (pd.hDevMode) {
    auto* dm = static_cast<const DEVMODEA*>(GlobalLock(pd.hDevMode));
    // A DEVMODE member counts only when its bit in dmFields is set, so the orientation is
    // otherwise left alone. Both blocks come from the dialog and are freed here.
    if (dm->dmFields & DM_ORIENTATION) f.print.orientation = dm->dmOrientation;
    GlobalUnlock(pd.hDevMode);
    GlobalFree(pd.hDevMode);
  }
  return 1;
}

}  // namespace

int PrintGraphicWindow(Frame& f, const char* output) {
  if (!f.print.available) return kNoPrinter;
  std::string name = printerName(f);
  DEVMODEA dm{};
  // Only the orientation is marked as given, which leaves the other settings to the driver.
  dm.dmSize = sizeof dm;
  dm.dmFields = DM_ORIENTATION;
  dm.dmOrientation = short(f.print.orientation);
  HDC dc = CreateDCA("WINSPOOL", name.c_str(), nullptr, &dm);
  if (!uint32_t(dc)) return map207_errno(2);
  std::string doc = f.title.substr(0, 255);
  DOCINFOA di{};
  di.cbSize = sizeof di;
  di.lpszDocName = doc.c_str();
  // A null output prints to the device; a path sends the job to that file instead.
  di.lpszOutput = output;
  int rc = kDone;
  if (StartDocA(dc, &di) <= 0) {
    rc = map207_errno(5);
  } else if (StartPage(dc) <= 0) {
    rc = map207_errno(5);
    // A document that was started must be ended or aborted, so the later failures call AbortDoc.
    // When StartDocA itself fails there is nothing to abort.
    AbortDoc(dc);
  } else {
    // The window paints the picture itself, into the printer's context instead of the screen's.
    Send(f, WM_PRINTCLIENT, WPARAM(uint32_t(dc)), PRF_CLIENT);
    if (EndPage(dc) <= 0 || EndDoc(dc) <= 0) {
      rc = map207_errno(5);
      AbortDoc(dc);
    }
  }
  DeleteDC(dc);
  return rc;
}

void InitPrintData(Frame& f) {
  // The PDF-file printer always stands in when CUPS names no default.
  f.print.available = true;
}

int MenuCommand(Frame& f, int id) {
  std::string name;
  switch (id) {
    // The dialog comes first and a cancel returns 0 without touching the picture. These ids are
    // also what menuWord passes for its words.
    case 2230: return fileDialog(f, false, &name) ? OpenPicture(f, name) : 0;
    case 2720: return fileDialog(f, true, &name) ? SavePicture(f, name) : 0;
    case 1540: return copyPicture(f);
    case 1600: return pastePicture(f);
    // Always goes to the printer and reduces an error code to 1. The PRINT word in menuWord
    // instead honours the file setting and keeps the code.
    case 2480: return PrintGraphicWindow(f, nullptr) ? 1 : 0;
    case 2500: return printerSetup(f);
    default: return 0;
  }
}

namespace {

// Words must match exactly, in capitals. The result is used as the order's answer code, and an
// unknown word gives kBadType.
int menuWord(Frame& f, const std::string& w) {
  if (w == "OPEN") return MenuCommand(f, 2230) ? 1 : 0;
  if (w == "SAVE AS") return MenuCommand(f, 2720) ? 1 : 0;
  if (w == "PRINTER SETUP") return MenuCommand(f, 2500);
  if (w == "PRINT") {
    if (!f.print.available) return kNoPrinter;
    // With output set to a file, a file name must have been set earlier through the FILENAME
    // attribute.
    if (f.print.toFile) {
      if (f.print.outputFile.empty()) return kBadType;
      return PrintGraphicWindow(f, f.print.outputFile.c_str());
    }
    return PrintGraphicWindow(f, nullptr);
  }
  if (w == "COPY") return MenuCommand(f, 1540);
  if (w == "PASTE") {
    // The formats are tested first so that PASTE answers 0 without running the command when the
    // clipboard has neither form.
    if (IsClipboardFormatAvailable(CF_DIB) || IsClipboardFormatAvailable(kCfEnhMetafile)) return MenuCommand(f, 1600);
    return 0;
  }
  return kBadType;
}

bool directoryExists(const std::string& file) {
  size_t slash = file.rfind('/');
  // "pic.pdf" checks the current directory and "/tmp/pic.pdf" checks "/tmp". The lower limit of 1
  // keeps the slash for "/pic.pdf", whose directory would otherwise be an empty name. The file
  // itself need not exist.
  std::string dir = slash == std::string::npos ? "." : file.substr(0, std::max<size_t>(slash, 1));
  struct stat st {};
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int menuAttribute(Frame& f, const CdrHeader* a, Item* slot) {
  if (a->rank != 1) return Answer(f, slot, kBadType);
  if (a->count != 3) return Answer(f, slot, kBadType);
  if (!f.print.available) return Answer(f, slot, kNoPrinter);
  std::string head, attr, value;
  // The argument is the words PRINTER SETUP, an attribute and a value. Trouble with the first two
  // gives kBadType; trouble reading the value keeps its own code.
  if (GetTextItem(CdrSubC(a, 0), &head) || head != "PRINTER SETUP") return Answer(f, slot, kBadType);
  if (GetTextItem(CdrSubC(a, 1), &attr)) return Answer(f, slot, kBadType);
  const CdrHeader* v = CdrSubC(a, 2);
  // An empty value asks for the setting. A set falls through to the same answer, so both forms
  // return the value now in force.
  bool query = v->count == 0;
  if (!query)
    if (int rc = GetTextItem(v, &value)) return Answer(f, slot, rc);
  std::string answer;
  if (attr == "ORIENTATION") {
    if (!query) {
      if (value == "PORTRAIT") f.print.orientation = 1;
      else if (value == "LANDSCAPE") f.print.orientation = 2;
      else return Answer(f, slot, kBadType);
    }
    // Any orientation other than 2 reads as PORTRAIT. PrintGraphicWindow passes the same number to
    // the driver.
    answer = f.print.orientation == 2 ? "LANDSCAPE" : "PORTRAIT";
  } else if (attr == "PRINTERS") {
    if (!query) return Answer(f, slot, kBadType);
    DWORD needed = 0, count = 0;
    // The first call has no buffer and only reports the bytes needed; the second fills the list.
    // The minimum of one byte keeps the buffer real when there is nothing to list.
    EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr, 0, &needed, &count);
    std::vector<BYTE> buf(std::max<DWORD>(needed, 1));
    if (!EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, buf.data(), DWORD(buf.size()),
                       &needed, &count))
      return Answer(f, slot, kFailed);
    auto* info = reinterpret_cast<const PRINTER_INFO_4A*>(buf.data());
    std::vector<Item> names;
    names.reserve(count);
    // The names point into buf, behind the PRINTER_INFO_4A records, so buf must live until they
    // are copied.
    for (DWORD i = 0; i < count; ++i) names.push_back(CharVector(info[i].pPrinterName ? info[i].pPrinterName : ""));
    std::vector<const CdrHeader*> heads;
    heads.reserve(names.size());
    // Head pointers are gathered only after all the items exist, and names must outlive the call
    // to Nested that reads them.
    for (const Item& n : names) heads.push_back(n.head());
    Item list = Nested(heads);
    return Answer(f, slot, kDone, {list.head()});
  } else if (attr == "PRINTER") {
    if (!query) {
      DWORD needed = 0, count = 0;
      EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr, 0, &needed, &count);
      std::vector<BYTE> buf(std::max<DWORD>(needed, 1));
      bool found = false;
      if (EnumPrintersA(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, buf.data(), DWORD(buf.size()),
                        &needed, &count)) {
        auto* info = reinterpret_cast<const PRINTER_INFO_4A*>(buf.data());
        // The name must match a listed printer exactly, case included. A failed listing leaves
        // found false, so the name is refused and the old choice stays.
        for (DWORD i = 0; i < count && !found; ++i) found = info[i].pPrinterName && value == info[i].pPrinterName;
      }
      if (!found) return Answer(f, slot, kBadType);
      f.print.printer = value;
    }
    answer = printerName(f);
  } else if (attr == "FILENAME") {
    if (!query) {
      // Only the directory is checked. The name is used later, when PRINT runs with OUTPUT set to
      // FILE.
      if (!directoryExists(value)) return Answer(f, slot, kBadValue);
      f.print.outputFile = value;
    }
    answer = f.print.outputFile;
  } else if (attr == "OUTPUT") {
    if (!query) {
      // Takes effect in menuWord, where PRINT picks the file or the printer.
      if (value == "FILE") f.print.toFile = true;
      else if (value == "PRINTER") f.print.toFile = false;
      else return Answer(f, slot, kBadType);
    }
    answer = f.print.toFile ? "FILE" : "PRINTER";
  } else {
    return Answer(f, slot, kBadType);
  }
  Item it = CharVector(answer);
  return Answer(f, slot, kDone, {it.head()});
}

// Reads a bitmap file's headers: 0, or the order's code.
int readBitmapHeaders(FILE* fp, uint8_t* fileHeader, BITMAPINFOHEADER* info) {
  // Checks the 14-byte file header and then the 40-byte information header. A short read, a wrong
  // signature or another header size all give kBadValue.
  if (std::fread(fileHeader, 1, 14, fp) != 14 || fileHeader[0] != 'B' || fileHeader[1] != 'M') return kBadValue;
  if (std::fread(info, 1, 40, fp) != 40 || info->biSize != 40) return kBadValue;
  return kDone;
}

}  // namespace

int MenuOrder(Frame& f, const CdrHeader* a, Item* slot) {
  // A nested argument reads or changes a printer setting; plain text runs a command.
  if (a->type == CDR_NESTED) return menuAttribute(f, a, slot);
  std::string word;
  if (int rc = GetTextItem(a, &word)) return Answer(f, slot, rc);
  return Answer(f, slot, menuWord(f, word));
}

int BitmapOrder(Frame& f, const CdrHeader* a, Item* slot) {
  // Three forms: a name alone answers the file's width and height, a name with two numbers draws
  // the file at that size, and a name with four numbers saves that rectangle to the file.
  if (IsCharacter(a)) {
    if (a->rank > 1) return Answer(f, slot, kBadRank);
    if (a->count == 0) return Answer(f, slot, kBadLength);
    std::string name;
    if (int rc = GetTextItem(a, &name)) return Answer(f, slot, rc);
    File fp(std::fopen(name.c_str(), "rb"));
    if (!fp) return Answer(f, slot, errnoCode());
    uint8_t fh[14];
    BITMAPINFOHEADER info{};
    if (int rc = readBitmapHeaders(fp.get(), fh, &info)) return Answer(f, slot, rc);
    // A file with top-down rows stores a negative height, so the sign is dropped for the answer.
    Item size = IntegerVector({info.biWidth, std::abs(info.biHeight)});
    return Answer(f, slot, kDone, {size.head()});
  }
  if (a->type != CDR_NESTED) return Answer(f, slot, kBadType);
  if (a->count != 3 && a->count != 5) return Answer(f, slot, kBadLength);
  std::string name;
  if (int rc = GetTextItem(CdrSubC(a, 0), &name)) return Answer(f, slot, rc);
  std::vector<double> n(a->count - 1);
  // The numbers are all read before the file is opened, so a bad one can't leave a new or
  // truncated file behind.
  for (uint32_t i = 1; i < a->count; ++i)
    if (int rc = GetRealItem(CdrSubC(a, i), &n[i - 1])) return Answer(f, slot, rc);
  if (a->count == 3) {
    File fp(std::fopen(name.c_str(), "rb"));
    if (!fp) return Answer(f, slot, errnoCode());
    uint8_t fh[14];
    if (std::fread(fh, 1, 14, fp.get()) != 14 || fh[0] != 'B' || fh[1] != 'M') return Answer(f, slot, kBadValue);
    struct stat st {};
    if (fstat(fileno(fp.get()), &st) != 0 || st.st_size < 14 + 40) return Answer(f, slot, kBadValue);
    // The file's own size word is not trusted: the rest of the file is what is there.
    size_t rest = size_t(st.st_size) - 14;
    void* dib = std::malloc(rest);
    if (!dib) return Answer(f, slot, kNoStorage);
    BITMAPINFOHEADER info{};
    // The order matters: the header is copied only after a complete read, and dibFits runs only
    // once the header size is known to be 40.
    if (std::fread(dib, 1, rest, fp.get()) != rest || (std::memcpy(&info, dib, 40), info.biSize != 40) ||
        !dibFits(dib, rest)) {
      std::free(dib);
      return Answer(f, slot, kBadValue);
    }
    double size[2] = {n[0], n[1]};
    // From here the window owns the bitmap, so it isn't freed even when the reply is an error
    // code.
    return Answer(f, slot, Code(Send(f, WM_DRAWIMAGE, WPARAM(dib), LPARAM(size))));
  }
  DRect r{n[0], n[1], n[2], n[3]};
  void* image = nullptr;
  if (int rc = Code(Send(f, WM_GETRGBBITMAP, WPARAM(&image), LPARAM(&r)))) return Answer(f, slot, rc);
  // Owns the bitmap through the early returns below; p points into it and BuildColorMap still
  // reads it at the end.
  std::unique_ptr<void, decltype(&std::free)> own(image, &std::free);
  BITMAPINFOHEADER info;
  std::memcpy(&info, image, 40);
  size_t pixels = (size_t(info.biWidth) + 3) / 4 * 4 * size_t(std::abs(info.biHeight));
  size_t body = 40 + 1024 + pixels;
  File fp(std::fopen(name.c_str(), "wb"));
  if (!fp) return Answer(f, slot, errnoCode());
  uint8_t fh[14] = {'B', 'M'};
  // The pixels start after both headers and the colour table: 14 + 40 + 1024 = 1078. A 5 by 3
  // picture has 24 bytes of rows, so the total is 1102.
  uint32_t total = uint32_t(14 + body), offset = 1078;
  std::memcpy(fh + 2, &total, 4);
  std::memcpy(fh + 10, &offset, 4);
  bool ok = std::fwrite(fh, 1, 14, fp.get()) == 14;
  const auto* p = static_cast<const uint8_t*>(image);
  for (size_t at = 0; ok && at < body; at += 65535) {
    // The last block holds whatever remains; the loop stops at the first short write.
    size_t n2 = std::min<size_t>(65535, body - at);
    ok = std::fwrite(p + at, 1, n2, fp.get()) == n2;
  }
  // Buffered data may fail only when it is flushed at the close, so that result counts too. The
  // close stands first so that it runs even after a failed write, and release keeps unique_ptr
  // from closing twice.
  ok = std::fclose(fp.release()) == 0 && ok;
  if (!ok) return Answer(f, slot, errnoCode());
  Item m;
  // Mode 0 fits the four-byte colours of this bitmap. The answer is the saved picture as colour
  // map indexes.
  if (int rc = BuildColorMap(f, 0, p, &m)) return Answer(f, slot, rc);
  return Answer(f, slot, kDone, {m.head()});
}

int GrdataOrder(Frame& f, const CdrHeader* a, Item* slot) {
  if (a->rank != 1) return Answer(f, slot, kBadRank);
  if (a->type != CDR_NESTED) return Answer(f, slot, kBadType);
  // Two items are a format and data, five a format and a rectangle, six a format, a rectangle and
  // data.
  if (a->count != 2 && a->count != 5 && a->count != 6) return Answer(f, slot, kBadLength);
  std::string format;
  if (int rc = GetTextItem(CdrSubC(a, 0), &format)) return Answer(f, slot, rc);
  GRAPHICDATA g{};
  if (a->count >= 5) {
    double v[4];
    for (uint32_t i = 0; i < 4; ++i)
      if (int rc = GetRealItem(CdrSubC(a, i + 1), &v[i])) return Answer(f, slot, rc);
    // Zero extents are refused, but negative ones pass; SavePicture describes its rectangle with a
    // negative height as well.
    if (v[2] == 0 || v[3] == 0) return Answer(f, slot, kBadValue);
    g.x = v[0], g.y = v[1], g.width = v[2], g.height = v[3];
  }
  // Data, when present, is the last item: index 1 of two or index 5 of six. It points into the
  // argument and is not ours to free.
  const CdrHeader* data = a->count != 5 ? CdrSubC(a, a->count - 1) : nullptr;
  if (data) {
    if (data->type != CDR_CHAR1) return Answer(f, slot, kBadType);
    if (data->rank > 1) return Answer(f, slot, kBadRank);
    g.data = CdrDataC(data), g.length = data->count;
  }
  int type = typeOfFormat(format);
  if (!type) return Answer(f, slot, kBadValue);
  g.type = uint8_t(type);
  // The item count decides the action: two items ask for the size (0), five fetch the rectangle as
  // data (2) and six draw the data (1).
  g.mode = a->count == 2 ? 0 : a->count == 5 ? 2 : 1;
  if (int rc = Code(Send(f, WM_GRAPHICDATA, WPARAM(&g)))) return Answer(f, slot, rc);
  if (g.mode == 0) {
    Item size = IntegerVector({int32_t(g.pixelWidth), int32_t(g.pixelHeight)});
    return Answer(f, slot, kDone, {size.head()});
  }
  if (g.mode == 2) {
    Item bytes = CharVector(std::string(static_cast<const char*>(g.data), g.length));
    // In mode 2 the window has replaced g.data with bytes it allocated, so they are freed here
    // once the string has copied them.
    std::free(const_cast<void*>(g.data));
    return Answer(f, slot, kDone, {bytes.head()});
  }
  return Answer(f, slot, kDone);
}

int PrintOrder(Frame& f, const CdrHeader* a, Item* slot) {
  // An empty argument does the same as the word PRINT in the MENU order, file setting included.
  if (a->count == 0) return Answer(f, slot, menuWord(f, "PRINT"));
  std::string name;
  if (int rc = GetTextItem(a, &name)) return Answer(f, slot, rc);
  DPoint corner{}, size{};
  if (Send(f, WM_QUERYPRINTRECT, WPARAM(&corner), LPARAM(&size))) return Answer(f, slot, kFailed);
  double ll[2] = {corner.x, corner.y - size.y}, sz[2] = {size.x, size.y};
  void* h = nullptr;
  // With a name the print rectangle is written as a metafile whatever the extension says, without
  // going through a printer. As in SavePicture, the corner is first moved from the top left to the
  // lower left.
  if (AplCreateMetaFile(f.graphic, name.c_str(), ll, sz, "VE 207", f.title.c_str(), &h))
    return Answer(f, slot, kFailed);
  AplDeleteMetaFile(h);
  return Answer(f, slot, kDone);
}

}  // namespace p207
