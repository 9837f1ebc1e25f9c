// Printer device contexts. A printer's context draws in device pixels at its resolution onto a
// cairo PDF or PostScript surface scaled to points; its document is a file that EndDoc hands to
// CUPS, or, for the always-present PDF-file printer and for a document given an output file, the
// file itself. Printers come from CUPS; without a CUPS server only the PDF-file printer is listed.
#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cairo-pdf.h>
#include <cerrno>
#include <cairo-ps.h>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "wl_gdi.h"

namespace kalo::wl {

// The state behind one printer context, kept across its documents. A non-null doc means a document
// is open: StartDocW sets it last, EndDoc and AbortDoc clear it, and the document and page calls
// test it to refuse a wrong order. The remaining document fields are filled afresh by each
// StartDocW, while settings, idle and abortProc carry over.
struct PrintJob {
  std::string printer;  // the CUPS destination; empty for the PDF-file printer
  PrintSettings settings;
  cairo_surface_t* idle = nullptr;  // drawn on outside a document, so nothing is lost or crashes
  cairo_surface_t* doc = nullptr;
  std::string path;        // the document's file
  std::string drawn;       // the file being written: path, or a new file beside it renamed at the end
  bool ownsDrawn = false;  // drawn was made by this document, so it may go
  bool temporary = false;  // a spool file removed once sent
  bool inPage = false;
  std::string title;
  ABORTPROC abortProc = nullptr;
  // What an unfinished document leaves: never the file that was at its output path before.
  void dropDrawn() const {
    if (ownsDrawn) unlink(drawn.c_str());
  }
  // A context that goes away with its document still open discards the output; nothing is sent to
  // CUPS or renamed into place. The surface is finished explicitly, so cairo is done with the file
  // before it is unlinked, even if another reference to the surface remains.
  ~PrintJob() {
    if (doc) {
      cairo_surface_finish(doc);
      cairo_surface_destroy(doc);
      dropDrawn();
    }
    if (idle) cairo_surface_destroy(idle);
  }
};

namespace {

struct Paper {
  short id;
  int w, h;  // tenths of a millimetre
};
// Sizes are for portrait; pageGeometry swaps them for landscape. A paper id that is not in this
// table leaves the settings as they were.
constexpr Paper kPapers[] = {{DMPAPER_LETTER, 2159, 2794},
                             {DMPAPER_LEGAL, 2159, 3556},
                             {DMPAPER_A3, 2970, 4200},
                             {DMPAPER_A4, 2100, 2970},
                             {DMPAPER_A5, 1480, 2100}};

std::string utf8Of(LPCWSTR s) { return s ? utf8(s, std::char_traits<char16_t>::length(s)) : std::string(); }

// The page in device pixels and the scale from them to points.
void pageGeometry(const PrintSettings& s, int& wpx, int& hpx, double& wpt, double& hpt) {
  // Paper sizes are in tenths of a millimetre, 254 to the inch. A4 at 300 dpi: 2100 / 254 = 8.268
  // in gives 2480 pixels and 595.3 points, 2970 / 254 = 11.693 in gives 3508 pixels and 841.9
  // points. Only the pixels are rounded, so the page in the file keeps its exact size.
  double w = s.paperWidth / 254.0, h = s.paperLength / 254.0;  // inches
  if (s.orientation == DMORIENT_LANDSCAPE) std::swap(w, h);
  wpx = int(std::lround(w * s.dpi)), hpx = int(std::lround(h * s.dpi));
  wpt = w * 72, hpt = h * 72;
}

// The length test keeps the subtraction from wrapping and asks for at least one character before
// the suffix.
bool endsWithPs(const std::string& p) { return p.size() > 3 && strcasecmp(p.c_str() + p.size() - 3, ".ps") == 0; }

// A document name made safe as a file name: no folders, no control characters, no leading dot.
std::string fileNameOf(std::string t) {
  // The cast matters where char is signed: without it the bytes of non-ASCII UTF-8 characters
  // would be negative, count as below 0x20 and turn into underscores.
  for (char& c : t)
    if (c == '/' || (unsigned char)c < 0x20) c = '_';
  // A title of nothing but dots and spaces gives npos here, which erases it all and leads to
  // "Document" below. "../a" has become ".._a" by now and ends as "_a".
  t.erase(0, t.find_first_not_of(". "));
  if (t.size() > 100) t.resize(100);
  return t.empty() ? "Document" : t;
}

// Picks a name that is not taken yet: "Report.pdf", then "Report (2).pdf", "Report (3).pdf" and so
// on. Without a HOME the file goes to the current directory.
std::string homePdf(const std::string& title) {
  const char* home = std::getenv("HOME");
  std::string dir = home && *home ? home : ".", base = dir + "/" + fileNameOf(title);
  std::string p = base + ".pdf";
  for (int i = 2; access(p.c_str(), F_OK) == 0 && i < 1000; ++i) p = base + " (" + std::to_string(i) + ").pdf";
  return p;
}

// The gate of the document calls: null both for a handle that is no context and for a context
// without a print job, which they answer with SP_ERROR. The returned pointer also keeps the
// context and its job alive for the length of the call.
std::shared_ptr<DC> printerDC(HDC h) {
  auto dc = dcOf(h);
  return dc && dc->job ? dc : nullptr;
}

// A document given a file is drawn into a new file beside it, renamed over it only when the
// document ends well, so a cancel or a failure leaves a file that was there before as it was.
// The new file takes the old one's permissions, or the usual ones under the umask. Where no
// file can be made beside it (a folder not writable), the document is drawn in place.
void drawBeside(PrintJob& j) {
  // Together with the process id this keeps names apart between processes and between threads of
  // one process.
  static std::atomic<unsigned> counter{0};
  struct stat old {};
  bool existed = stat(j.path.c_str(), &old) == 0;
  // The fallback is set first, so every early return below, and running out of tries, means
  // drawing in place. A file that was already there is then not ours, and dropDrawn will leave it
  // alone.
  j.drawn = j.path;
  j.ownsDrawn = !existed;
  for (int tries = 0; tries < 100; ++tries) {
    std::string t = j.path + ".kalo-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".part";
    // O_EXCL makes the open fail rather than reuse an existing file, so whatever it opens was made
    // here and may be deleted. A taken name moves on to the next counter value; any other error
    // gives up on a file beside the target.
    int fd = open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return;
    // The mask strips the file type from st_mode and keeps the permission bits. If they can't be
    // carried over, the new file is dropped and the old one is drawn in place, which keeps its
    // mode.
    if (existed && fchmod(fd, old.st_mode & 07777) != 0) {
      close(fd);
      unlink(t.c_str());
      return;
    }
    // Only the name is needed from here on: cairo opens the file again by its path.
    close(fd);
    j.drawn = t;
    j.ownsDrawn = true;
    return;
  }
}

// Points the context at another surface. The cairo context is bound to the old surface, so it is
// destroyed and cr is left null; the clip is marked dirty because it went with it. No reference to
// s is taken here, so a caller must switch away from a surface before destroying it.
void useSurface(DC& dc, cairo_surface_t* s) {
  if (dc.cr) cairo_destroy(dc.cr);
  dc.cr = nullptr;
  dc.surf = s;
  dc.clipDirty = true;
}

}  // namespace

std::vector<PrinterEntry> printers() {
  std::vector<PrinterEntry> out;
  cups_dest_t* dests = nullptr;
  int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  bool haveDefault = false;
  for (int i = 0; i < n; ++i) {
    // An instance is a saved set of options for a queue that is listed under its own name as well.
    if (dests[i].instance) continue;
    PrinterEntry e;
    e.name = dests[i].name;
    e.isDefault = dests[i].is_default;
    if (const char* d = cupsGetOption("printer-info", dests[i].num_options, dests[i].options)) e.comment = d;
    if (const char* l = cupsGetOption("printer-location", dests[i].num_options, dests[i].options)) e.location = l;
    haveDefault = haveDefault || e.isDefault;
    out.push_back(std::move(e));
  }
  cupsFreeDests(n, dests);
  PrinterEntry pdf;
  pdf.name = kPdfPrinterName;
  pdf.comment = "Writes a PDF file";
  // Becomes the default when CUPS names none, so the list always has a default printer for
  // defaultPrinter to find.
  pdf.isDefault = !haveDefault;
  pdf.pdfFile = true;
  out.push_back(std::move(pdf));
  return out;
}

PrintSettings defaultSettings() {
  PrintSettings s;
  const char* paper = std::getenv("PAPERSIZE");  // the user's paper when it says so
  if (paper && strcasecmp(paper, "letter") == 0)
    s.paperSize = DMPAPER_LETTER, s.paperWidth = 2159, s.paperLength = 2794;
  return s;
}

// Takes over only fields that are flagged in the mask and hold a usable value; anything else keeps
// the setting it had. The order decides conflicts: an explicit length or width overrides the named
// paper, and the y resolution overrides the print quality.
void applyDevMode(PrintSettings& s, DWORD fields, short orient, short paper, short length, short width, short copies,
                  short quality, short yres, short collate) {
  if ((fields & DM_ORIENTATION) && (orient == DMORIENT_PORTRAIT || orient == DMORIENT_LANDSCAPE))
    s.orientation = orient;
  if (fields & DM_PAPERSIZE)
    for (const Paper& p : kPapers)
      if (p.id == paper) s.paperSize = paper, s.paperWidth = p.w, s.paperLength = p.h;
  // A size of one's own clears the paper id. A4 with a length of 1000 becomes 2100 by 1000 with
  // paperSize 0.
  if ((fields & DM_PAPERLENGTH) && length > 0) s.paperLength = length, s.paperSize = 0;
  if ((fields & DM_PAPERWIDTH) && width > 0) s.paperWidth = width, s.paperSize = 0;
  if ((fields & DM_COPIES) && copies > 0) s.copies = std::min<short>(copies, 999);
  // The range also drops the negative DMRES_ values, which name a quality level and not a number
  // of dots. One dpi serves both axes.
  if ((fields & DM_PRINTQUALITY) && quality >= 72 && quality <= 1200) s.dpi = quality;
  if ((fields & DM_YRESOLUTION) && yres >= 72 && yres <= 1200) s.dpi = yres;
  if (fields & DM_COLLATE) s.collate = collate == DMCOLLATE_TRUE;
}

// Looks the name up in a fresh printer list and returns a null handle when it isn't there, which
// covers an empty name too. An empty job->printer afterwards is what tells StartDocW to write a
// PDF file.
HDC createPrinterDC(const std::string& name, const PrintSettings& s) {
  auto list = printers();
  auto it = std::find_if(list.begin(), list.end(), [&](const PrinterEntry& e) { return e.name == name; });
  if (it == list.end()) return HDC{};
  auto job = std::make_shared<PrintJob>();
  job->printer = it->pdfFile ? std::string() : name;
  job->settings = s;
  job->idle = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  int wpx, hpx;
  double wpt, hpt;
  pageGeometry(s, wpx, hpx, wpt, hpt);
  auto dc = std::make_shared<DC>();
  GetStockObject(WHITE_BRUSH);  // the stock objects the defaults name exist
  dc->st.pen = HPEN(uint32_t(GetStockObject(BLACK_PEN)));
  dc->st.brush = HBRUSH(uint32_t(GetStockObject(WHITE_BRUSH)));
  dc->surf = job->idle;
  // The extent is the whole page although the surface is only the 1 by 1 idle one until a document
  // starts.
  dc->extent = {0, 0, wpx, hpx};
  dc->job = job;
  // Taken only for adding the object, after the CUPS query in printers() is over, so other threads
  // don't wait on that.
  std::lock_guard lk(state().mu);
  return HDC(addObject(dc, Kind::dc));
}

// Needs a live dc.cr. While the document's surface is selected, device pixels are scaled to
// points: at 300 dpi the factor is 0.24, so pixel 2480 lands at 595.2 points. The idle surface and
// contexts without a job stay at one unit per pixel.
void deviceMatrix(DC& dc) {
  cairo_identity_matrix(dc.cr);
  if (dc.job && dc.surf == dc.job->doc) cairo_scale(dc.cr, 72.0 / dc.job->settings.dpi, 72.0 / dc.job->settings.dpi);
}

// Returns false with v untouched for an index it doesn't handle. The context's job decides between
// the screen answers and the printer ones.
bool extraDeviceCaps(HDC h, int index, int& v) {
  auto dc = dcOf(h);
  if (!dc) return false;
  if (!dc->job) {
    switch (index) {
      case TECHNOLOGY: v = DT_RASDISPLAY; return true;
      // Millimetres at 96 dpi in whole numbers: 25.4 / 96 is 254 / 960, so 1920 pixels give 508.
      case HORZSIZE: v = GetSystemMetrics(SM_CXSCREEN) * 254 / 960; return true;
      case VERTSIZE: v = GetSystemMetrics(SM_CYSCREEN) * 254 / 960; return true;
      case NUMCOLORS: v = -1; return true;
      case RASTERCAPS: v = RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_STRETCHBLT | RC_STRETCHDIB; return true;
      case SIZEPALETTE:
      case NUMRESERVED: v = 0; return true;
      case COLORRES: v = 24; return true;
    }
    return false;
  }
  const PrintSettings& s = dc->job->settings;
  int wpx, hpx;
  double wpt, hpt;
  pageGeometry(s, wpx, hpx, wpt, hpt);
  switch (index) {
    case TECHNOLOGY: v = DT_RASPRINTER; return true;
    case HORZRES:
    case PHYSICALWIDTH: v = wpx; return true;
    case VERTRES:
    case PHYSICALHEIGHT: v = hpx; return true;
    // No unprintable margin is reported, in keeping with the physical size being equal to the
    // printable one above.
    case PHYSICALOFFSETX:
    case PHYSICALOFFSETY: v = 0; return true;
    case LOGPIXELSX:
    case LOGPIXELSY: v = s.dpi; return true;
    case HORZSIZE: v = int(std::lround(wpt * 25.4 / 72)); return true;
    case VERTSIZE: v = int(std::lround(hpt * 25.4 / 72)); return true;
    case BITSPIXEL: v = 24; return true;
    case PLANES: v = 1; return true;
    case NUMCOLORS: v = -1; return true;
    case RASTERCAPS: v = RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_STRETCHBLT | RC_STRETCHDIB; return true;
    case SIZEPALETTE:
    case NUMRESERVED: v = 0; return true;
    case COLORRES: v = 24; return true;
  }
  return false;
}

}  // namespace kalo::wl

using namespace kalo::wl;

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const DEVMODEW* dm) {
  std::string drv = utf8Of(driver), name = utf8Of(device);
  // The array may fill all 32 characters without a terminator. The temporary string adds one, and
  // c_str() then stops at the first null.
  if (name.empty() && dm) name = utf8Of(std::u16string(dm->dmDeviceName, dm->dmDeviceName + 32).c_str());
  // A null or empty driver is accepted as well; any other name gets a null handle.
  if (!drv.empty() && strcasecmp(drv.c_str(), "WINSPOOL") != 0) return HDC{};
  PrintSettings s = defaultSettings();
  if (dm)
    applyDevMode(s, dm->dmFields, dm->dmOrientation, dm->dmPaperSize, dm->dmPaperLength, dm->dmPaperWidth, dm->dmCopies,
                 dm->dmPrintQuality, dm->dmYResolution, dm->dmCollate);
  return createPrinterDC(name, s);
}

// Widens the arguments and passes them on, keeping null as null. Only the DEVMODE fields that
// CreateDCW reads are copied, so a new one used there has to be added here too.
HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* dm) {
  std::u16string d = driver ? widen(driver) : u"", n = device ? widen(device) : u"", p = port ? widen(port) : u"";
  DEVMODEW w{};
  if (dm) {
    w.dmFields = dm->dmFields;
    w.dmOrientation = dm->dmOrientation, w.dmPaperSize = dm->dmPaperSize, w.dmPaperLength = dm->dmPaperLength;
    w.dmPaperWidth = dm->dmPaperWidth, w.dmCopies = dm->dmCopies, w.dmPrintQuality = dm->dmPrintQuality;
    w.dmYResolution = dm->dmYResolution, w.dmCollate = dm->dmCollate;
    std::u16string dn = widen(std::string(dm->dmDeviceName, strnlen(dm->dmDeviceName, 32)).c_str());
    // At most 31 characters are copied into the zeroed array, which leaves its terminator in
    // place.
    std::copy_n(dn.begin(), std::min<size_t>(dn.size(), 31), w.dmDeviceName);
  }
  return CreateDCW(driver ? d.c_str() : nullptr, device ? n.c_str() : nullptr, port ? p.c_str() : nullptr,
                   dm ? &w : nullptr);
}

// The procedure belongs to the context, not to a document: EndPage calls it after each page until
// it is replaced, and null turns it off.
int SetAbortProc(HDC h, ABORTPROC proc) {
  auto dc = printerDC(h);
  if (!dc) return SP_ERROR;
  dc->job->abortProc = proc;
  return 1;
}

// Chooses where the document goes: the given output file, else a PDF in the home folder for the
// PDF-file printer, else a spool file for CUPS. An output file wins even on a CUPS printer, and
// such a document is not sent. Failure leaves doc null, so the context can try again.
int StartDocW(HDC h, const DOCINFOW* di) {
  auto dc = printerDC(h);
  if (!dc || !di || dc->job->doc) return SP_ERROR;
  PrintJob& j = *dc->job;
  j.title = di->lpszDocName ? utf8Of(di->lpszDocName) : "Document";
  std::string out = utf8Of(di->lpszOutput);
  j.temporary = false;
  if (!out.empty()) {
    j.path = out;
  } else if (j.printer.empty()) {
    j.path = homePdf(j.title);
  } else {
    // The spool file: private to the user, removed once CUPS has it.
    const char* tmp = std::getenv("TMPDIR");
    std::string tpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalo-print-XXXXXX";
    std::vector<char> buf(tpl.begin(), tpl.end());
    buf.push_back(0);
    int fd = mkstemp(buf.data());
    if (fd < 0) return SP_ERROR;
    close(fd);
    j.path = buf.data();
    j.temporary = true;
  }
  if (j.temporary) {
    j.drawn = j.path;
    j.ownsDrawn = true;
  } else {
    drawBeside(j);
  }
  int wpx, hpx;
  double wpt, hpt;
  pageGeometry(j.settings, wpx, hpx, wpt, hpt);
  // The format follows the requested path, not drawn, whose name may end in ".part".
  cairo_surface_t* s = endsWithPs(j.path) ? cairo_ps_surface_create(j.drawn.c_str(), wpt, hpt)
                                          : cairo_pdf_surface_create(j.drawn.c_str(), wpt, hpt);
  // cairo reports failure through the status of a surface object, not a null pointer, so the
  // failed surface still has to be destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    j.dropDrawn();
    return SP_ERROR;
  }
  if (cairo_surface_get_type(s) == CAIRO_SURFACE_TYPE_PDF) {
    cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_TITLE, j.title.c_str());
    cairo_pdf_surface_set_metadata(s, CAIRO_PDF_METADATA_CREATOR, "Kalo");
  }
  j.doc = s;
  useSurface(*dc, s);
  // Job numbers start at 1, since Win32 callers take zero or less as failure. They are not CUPS
  // job ids.
  static int jobs = 0;
  return ++jobs;
}

int StartDocA(HDC h, const DOCINFOA* di) {
  if (!di) return SP_ERROR;
  std::u16string name = di->lpszDocName ? widen(di->lpszDocName) : u"", out;
  if (di->lpszOutput) out = widen(di->lpszOutput);
  // Null names are passed on as null, so StartDocW still picks its default title and destination.
  DOCINFOW w{sizeof w, di->lpszDocName ? name.c_str() : nullptr, di->lpszOutput ? out.c_str() : nullptr, nullptr, 0};
  return StartDocW(h, &w);
}

// Only marks the page as open. The surface has taken drawing since StartDocW, and cairo begins the
// next page by itself once EndPage has emitted the last.
int StartPage(HDC h) {
  auto dc = printerDC(h);
  if (!dc || !dc->job->doc || dc->job->inPage) return SP_ERROR;
  dc->job->inPage = true;
  return 1;
}

int EndPage(HDC h) {
  auto dc = printerDC(h);
  if (!dc || !dc->job->doc || !dc->job->inPage) return SP_ERROR;
  PrintJob& j = *dc->job;
  cairo_surface_show_page(j.doc);
  // Cleared before the abort procedure runs, so the job is already between pages if that procedure
  // calls back into these functions.
  j.inPage = false;
  // Zero from the procedure cancels the document. If it has called AbortDoc itself, the call here
  // finds no open document and does nothing.
  if (j.abortProc && !j.abortProc(h, 0)) {
    AbortDoc(h);
    return SP_APPABORT;
  }
  return 1;
}

int EndDoc(HDC h) {
  auto dc = printerDC(h);
  if (!dc || !dc->job->doc) return SP_ERROR;
  PrintJob& j = *dc->job;
  // Closes a page the caller left open, which also runs the abort procedure; hence the second look
  // at doc.
  if (j.inPage) EndPage(h);
  if (!j.doc) return SP_ERROR;  // the abort procedure ended it
  // The context must let go of the document's surface before that is destroyed below.
  useSurface(*dc, j.idle);
  // Finishing writes the rest of the file, so a write error such as a full disk may show only in
  // the status read after it.
  cairo_surface_finish(j.doc);
  bool ok = cairo_surface_status(j.doc) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(j.doc);
  j.doc = nullptr;
  if (ok && j.temporary) {
    cups_option_t* opts = nullptr;
    // cupsAddOption returns the new number of options, which each further call needs as its
    // starting count.
    int n = cupsAddOption("copies", std::to_string(j.settings.copies).c_str(), 0, &opts);
    if (j.settings.copies > 1) n = cupsAddOption("collate", j.settings.collate ? "true" : "false", n, &opts);
    // Returns the job id, or 0 when the job was not accepted.
    ok = cupsPrintFile2(CUPS_HTTP_DEFAULT, j.printer.c_str(), j.path.c_str(), j.title.c_str(), n, opts) != 0;
    cupsFreeOptions(n, opts);
  }
  // Only a file drawn beside its target needs the rename, which replaces an existing target in one
  // step. A document drawn in place is there already.
  if (ok && !j.temporary && j.drawn != j.path) ok = rename(j.drawn.c_str(), j.path.c_str()) == 0;
  // A spool file goes whether or not it was sent; another document's file goes only on failure,
  // and only if this document made it.
  if (!ok || j.temporary) j.dropDrawn();
  return ok ? 1 : SP_ERROR;
}

// Puts the context back on the idle surface, so a new StartDocW can follow on the same handle.
int AbortDoc(HDC h) {
  auto dc = printerDC(h);
  if (!dc || !dc->job->doc) return SP_ERROR;
  PrintJob& j = *dc->job;
  useSurface(*dc, j.idle);
  cairo_surface_finish(j.doc);
  cairo_surface_destroy(j.doc);
  j.doc = nullptr;
  j.inPage = false;
  j.dropDrawn();  // nothing of an abandoned document is kept
  return 1;
}

// ---- Printer lists ----------------------------------------------------------------------------------
namespace {

std::u16string fromUtf8(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t v = c;
    // The number of continuation bytes the lead byte announces; -1 for a byte that can't start a
    // character.
    int n = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    // A stray byte or a sequence cut off by the end of the string becomes one replacement
    // character, and decoding resumes at the very next byte.
    if (n < 0 || i + size_t(n) >= s.size() + (n ? 0 : 1)) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for n of 1, 2 or 3. C3 A9 gives
    // 3, then (3 << 6) | 0x29 = 0xE9.
    if (n) v = char32_t(c & (0x3F >> n));
    for (int k = 1; k <= n; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
    i += size_t(n) + 1;
    // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, whose upper part 0x3D
    // gives D83D and lower part 0x200 gives DE00.
    if (v >= 0x10000) {
      out += char16_t(0xD800 + ((v - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((v - 0x10000) & 0x3FF));
    } else {
      out += char16_t(v);
    }
  }
  return out;
}

template <class Ch>
std::basic_string<Ch> textOf(const std::string& s) {
  // The choice has to be made at compile time, because the two branches return different string
  // types.
  if constexpr (sizeof(Ch) == 2) {
    return fromUtf8(s);
  } else {
    std::u16string w = fromUtf8(s);
    return narrow(w.data(), w.size());
  }
}

// Printer records Win32's way: the records first, then their strings; FALSE with *needed when
// the buffer is short.
template <class Ch, class I1, class I2, class I4, class I5>
BOOL enumPrinters(DWORD level, BYTE* buf, DWORD cb, DWORD* needed, DWORD* returned) {
  if (!needed || !returned || (level != 1 && level != 2 && level != 4 && level != 5)) return FALSE;
  auto list = printers();
  size_t rec = level == 1 ? sizeof(I1) : level == 2 ? sizeof(I2) : level == 4 ? sizeof(I4) : sizeof(I5);
  size_t total = rec * list.size();
  auto strBytes = [](const std::string& s) { return (textOf<Ch>(s).size() + 1) * sizeof(Ch); };
  for (auto& e : list) {
    std::string port = e.pdfFile ? "FILE:" : "cups:" + e.name;
    // Counts every string any level may use, whatever the level, so the sum is an upper bound for
    // the smaller records. Strings written by put below must stay covered by it.
    total += strBytes(e.name) + strBytes(e.comment) + strBytes(e.location) + strBytes(port) + strBytes("Kalo") +
             strBytes(e.name + "," + "Kalo" + "," + e.location);
  }
  *needed = DWORD(total);
  *returned = 0;
  // The usual first call passes no buffer and ends here, with *needed telling how much to
  // allocate. The list is read anew on the next call, so the size can differ by then.
  if (!buf || cb < total) return FALSE;
  std::memset(buf, 0, total);
  BYTE* strings = buf + rec * list.size();
  // Appends a string with its terminator to the string area and returns its place there. The
  // records therefore point into the caller's own buffer and are good only as long as it is.
  auto put = [&](const std::string& s) {
    auto t = textOf<Ch>(s);
    auto* at = reinterpret_cast<Ch*>(strings);
    std::memcpy(strings, t.c_str(), (t.size() + 1) * sizeof(Ch));
    strings += (t.size() + 1) * sizeof(Ch);
    return at;
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const PrinterEntry& e = list[i];
    std::string port = e.pdfFile ? "FILE:" : "cups:" + e.name;
    DWORD attrs = PRINTER_ATTRIBUTE_LOCAL | (e.isDefault ? DWORD(PRINTER_ATTRIBUTE_DEFAULT) : 0u);
    BYTE* at = buf + rec * i;
    if (level == 1) {
      I1 r{};
      r.Flags = PRINTER_ENUM_ICON8;
      r.pDescription = put(e.name + "," + "Kalo" + "," + e.location);
      r.pName = put(e.name);
      r.pComment = put(e.comment);
      // Built in a local and copied, so the caller's byte buffer need not be aligned for the
      // record.
      std::memcpy(at, &r, sizeof r);
    } else if (level == 2) {
      I2 r{};
      r.pPrinterName = put(e.name);
      r.pPortName = put(port);
      r.pDriverName = put("Kalo");
      r.pComment = put(e.comment);
      r.pLocation = put(e.location);
      r.Attributes = attrs;
      std::memcpy(at, &r, sizeof r);
    } else if (level == 4) {
      I4 r{};
      r.pPrinterName = put(e.name);
      r.Attributes = attrs;
      std::memcpy(at, &r, sizeof r);
    } else {
      I5 r{};
      r.pPrinterName = put(e.name);
      r.pPortName = put(port);
      r.Attributes = attrs;
      std::memcpy(at, &r, sizeof r);
    }
  }
  *returned = DWORD(list.size());
  return TRUE;
}

// Sizes are in characters with the terminator, not bytes: "Office" needs 7. A missing or short
// buffer gets FALSE and the needed size in *size; success also stores the length there.
template <class Ch>
BOOL defaultPrinter(Ch* buf, DWORD* size) {
  if (!size) return FALSE;
  for (auto& e : printers())
    if (e.isDefault) {
      auto t = textOf<Ch>(e.name);
      DWORD need = DWORD(t.size() + 1);
      if (!buf || *size < need) {
        *size = need;
        return FALSE;
      }
      std::copy_n(t.c_str(), need, buf);
      *size = need;
      return TRUE;
    }
  return FALSE;
}

}  // namespace

BOOL EnumPrintersW(DWORD flags, LPWSTR, DWORD level, BYTE* buf, DWORD cb, DWORD* needed, DWORD* returned) {
  // A request for none of these kinds succeeds with an empty list, and the level is not checked in
  // that case.
  if (!(flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_DEFAULT))) {
    if (needed) *needed = 0;
    if (returned) *returned = 0;
    return TRUE;
  }
  return enumPrinters<WCHAR, PRINTER_INFO_1W, PRINTER_INFO_2W, PRINTER_INFO_4W, PRINTER_INFO_5W>(level, buf, cb, needed,
                                                                                                 returned);
}

BOOL EnumPrintersA(DWORD flags, LPSTR, DWORD level, BYTE* buf, DWORD cb, DWORD* needed, DWORD* returned) {
  if (!(flags & (PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_DEFAULT))) {
    if (needed) *needed = 0;
    if (returned) *returned = 0;
    return TRUE;
  }
  return enumPrinters<char, PRINTER_INFO_1A, PRINTER_INFO_2A, PRINTER_INFO_4A, PRINTER_INFO_5A>(level, buf, cb, needed,
                                                                                                returned);
}

// The buffer's character type selects the UTF-16 or the narrow version of the template.
BOOL GetDefaultPrinterW(LPWSTR buf, DWORD* size) { return defaultPrinter(buf, size); }
BOOL GetDefaultPrinterA(LPSTR buf, DWORD* size) { return defaultPrinter(buf, size); }
