// The print object of processor 145: a hidden window of "KALO PRINT" (one-byte texts) or
// "KALO PRINT UNICODE" (UTF-16 texts) that a program drives with WinSendMsg, one print message
// per operation, printing through the layer's printer contexts (a CUPS printer or a PDF file).
// Invariant: the printer context exists exactly while a document is open; every length a
// program gives or gets is in points, kept here in device units of the open document.
#include <langinfo.h>

#include <cerrno>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <kalo/winlayer_gdi.h>
#include <kalo/wl_resource.h>
#include <kalo/pk_fontface.h>

#include "propengine.h"

namespace p145 {
namespace {

// The window property holding the PrintData pointer. printProc sets it at WM_CREATE and removes it
// at WM_DESTROY, and the property functions below reach the data through it.
constexpr const char* kWindowData = "KALO Property - Window data";
constexpr const char16_t* kPrintClass = u"KALO PRINT";
constexpr const char16_t* kPrintClassUnicode = u"KALO PRINT UNICODE";
// What DosQueryProcAddr answers for AplPrintObject and WinRegisterClass expects back: a token,
// since a program never calls the procedure itself.
constexpr int32_t kPrintProcToken = 0x14500001;
// The longest text in characters that printSentence takes. A longer one is refused whole with 1
// instead of being cut.
constexpr int kMaxText = 32000;

// The numbers are the message values programs send, so they must not change. They have gaps, and
// PrintMessageTexts spells those gaps out, so a message added in one needs a change there too.
enum : UINT {
  kOpenDocument = 4107,
  kPageSetup = 4108,
  kPrintText = 4109,
  kNewLine = 4110,
  kNewPage = 4111,
  kCloseDocument = 4112,
  kCancelDocument = 4113,
  kSetIndent = 4114,
  kSetWordBreak = 4115,
  kSetHeader = 4116,
  kSetFooter = 4117,
  kSetFont = 4118,
  kSetPageNumbers = 4120,
  kQueryPage = 4121,
  kSetColor = 4124,
  kQueryTextWidth = 4125,
  kSetGutter = 4126,
  kSetSpacing = 4127,
  kSetOption = 4128,
  kReset = 4197,
  kFormatPage = 4198,
};
// These values equal the page setup dialog's own flags for inches and millimetres, which is why
// d->units can be or-ed into psd.Flags and read back from it without a conversion.
enum : DWORD { kThousandthsInch = 4, kHundredthsMm = 8 };
// Indexes both fonts and lineHeight, and is also the slot number a program passes with kSetFont,
// so the order is part of the interface.
enum Slot { kBody = 0, kPageNumber = 1, kHeader = 2, kFooter = 3 };

// One per print window, made at WM_CREATE and deleted at WM_DESTROY. It has no destructor, so
// copying it is harmless to its handles, but whoever drops one must release them himself, as the
// WM_DESTROY branch does.
struct PrintData {
  bool unicode = false;
  // One of the two unit flags, or 0 for not yet chosen; setMeasureUnits fills in only a 0.
  DWORD units = 0;
  RECT margins{}, minMargins{};  // in the units
  bool mirror = false, spacing = true, pageNumbers = false, wordBreak = false, option = false;
  int page = 0;
  // started means StartPage has succeeded and an EndPage is owed. formatted means formatPage has
  // laid out the current page, so x, y, right and bottom hold for it.
  bool started = false, formatted = false;
  // The print position and the edges of the body area. Text is drawn with TA_BOTTOM, so y is the
  // lower edge of the current line, not its top.
  int x = 0, y = 0, right = 0, bottom = 0, indent = 0, gutter = 0;
  int left = 0, top = 0, rightMargin = 0, bottomMargin = 0;  // device units
  // Borrowed handles: a slot points at bodyDefault or at a font owned by fontStack, so nothing is
  // deleted through this array.
  HFONT fonts[4]{};
  int lineHeight[4]{};
  int leading = 0;
  // The fallback font, created by the first document opened and kept for later ones until the
  // window is destroyed.
  HFONT bodyDefault{};
  COLORREF color = 0;
  HDC dc{};
  std::u16string header, footer;
  int physW = 0, physH = 0, mmW = 0, mmH = 0, dpiX = 72, dpiY = 72;
  std::u16string file, printer;
  DEVMODEW settings{};  // the printer's settings a program chose; none while dmFields is 0
  HWND cancelDialog{};
  // The fonts created so far, keyed by the exact specification text. This list owns them, and
  // resetFonts deletes them.
  std::vector<std::pair<std::u16string, HFONT>> fontStack;
};

// a * b / c rounded to the nearest, as the platform's MulDiv; 0 for c = 0.
int MulDiv(int a, int b, int c) { return c ? int(std::llround(double(a) * b / c)) : 0; }

// Null for a window without print data, which includes a print window whose WM_CREATE has not
// finished; callers test for it.
PrintData* dataOf(HWND w) { return static_cast<PrintData*>(GetPropA(w, kWindowData)); }

std::u16string defaultPrinter() {
  WCHAR name[256] = {};
  DWORD size = 256;
  if (!GetDefaultPrinterW(name, &size)) return u"";
  return reinterpret_cast<const char16_t*>(name);
}

// The unit of margins: the locale's measurement system, metric unless it is the U.S. one.
int setMeasureUnits(PrintData* d) {
  // A unit already chosen is kept. To have the locale read again a caller must set units to 0
  // first, as setPrinter does on its copy.
  if (d->units & (kThousandthsInch | kHundredthsMm)) return 0;
  // The locale item is a single byte with the numeric value 1 or 2, not a digit character, hence
  // the comparison with 2 and not '2'.
  const char* m = nl_langinfo(_NL_MEASUREMENT_MEASUREMENT);
  d->units = m && m[0] == 2 ? kThousandthsInch : kHundredthsMm;
  return 0;
}

// An empty printer name is resolved to the default printer at this moment, so a changed system
// default is followed until a program names a printer. The caller owns the context and must delete
// it.
HDC createPrinterDC(PrintData* d) {
  std::u16string name = d->printer.empty() ? defaultPrinter() : d->printer;
  return CreateDCW(reinterpret_cast<LPCWSTR>(u"WINSPOOL"), reinterpret_cast<LPCWSTR>(name.c_str()), nullptr,
                   d->settings.dmFields ? &d->settings : nullptr);
}

// The settings of a DEVMODE block the layer's dialogs gave back, kept as the program's choice.
void takeSettings(PrintData* d, HGLOBAL block) {
  // From here on the block belongs to this function, which frees it on either outcome, so callers
  // must not free it again.
  if (!block) return;
  // A block smaller than DEVMODEW would be read past its end by the copy, so it leaves the
  // settings as they were.
  if (GlobalSize(block) >= sizeof(DEVMODEW))
    if (const auto* dm = static_cast<const DEVMODEW*>(GlobalLock(block))) {
      d->settings = *dm;
      GlobalUnlock(block);
    }
  GlobalFree(block);
}

// The program's printer and settings as the blocks the layer's dialogs read.
void giveSettings(const PrintData* d, HGLOBAL* devMode, HGLOBAL* devNames) {
  std::u16string name = d->printer.empty() ? defaultPrinter() : d->printer;
  std::u16string driver = u"WINSPOOL";
  // Offsets in DEVNAMES count characters from the start of the block. With its 8 bytes first is 4,
  // "WINSPOOL" takes 4 to 12 with its terminator, and the device name starts at 13. A three-letter
  // name puts the output at 17 in a block of 18 characters; the 3 added here are the three
  // terminators.
  size_t first = sizeof(DEVNAMES) / sizeof(char16_t), chars = first + driver.size() + name.size() + 3;
  *devNames = GlobalAlloc(GHND, chars * sizeof(char16_t));
  if (auto* dn = static_cast<DEVNAMES*>(GlobalLock(*devNames))) {
    auto* base = reinterpret_cast<char16_t*>(dn);
    dn->wDriverOffset = WORD(first);
    dn->wDeviceOffset = WORD(first + driver.size() + 1);
    // Nothing is copied to this offset: GHND memory is zeroed, so the output name is already an
    // empty string.
    dn->wOutputOffset = WORD(first + driver.size() + name.size() + 2);
    std::copy_n(driver.c_str(), driver.size() + 1, base + dn->wDriverOffset);
    std::copy_n(name.c_str(), name.size() + 1, base + dn->wDeviceOffset);
    GlobalUnlock(*devNames);
  }
  *devMode = HGLOBAL{};
  if (!d->settings.dmFields) return;
  *devMode = GlobalAlloc(GHND, sizeof(DEVMODEW));
  if (auto* dm = static_cast<DEVMODEW*>(GlobalLock(*devMode))) {
    *dm = d->settings;
    GlobalUnlock(*devMode);
  }
}

// Device units to margin units, cutting the fraction: 150 dots at 600 dpi give 250 thousandths of
// an inch. The metric branch scales by page size instead of resolution and gives 0 while no
// printer has been measured.
LONG toUnits(const PrintData* d, int offset, bool xAxis) {
  int dpi = xAxis ? d->dpiX : d->dpiY, mm = xAxis ? d->mmW : d->mmH, phys = xAxis ? d->physW : d->physH;
  if (d->units & kThousandthsInch) return dpi ? LONG(int64_t(offset) * 1000 / dpi) : 0;
  return phys ? LONG(int64_t(mm) * offset * 100 / phys) : 0;
}

// The reverse of toUnits, also cutting. On a page 210 mm and 4960 dots wide, 2540 hundredths of a
// millimetre give 12598400 / 21000 = 599 dots, and toUnits turns these into 2536, so a round trip
// can lose a little.
int toDevice(const PrintData* d, LONG value, bool xAxis) {
  int dpi = xAxis ? d->dpiX : d->dpiY, mm = xAxis ? d->mmW : d->mmH, phys = xAxis ? d->physW : d->physH;
  if (d->units & kThousandthsInch) return int(int64_t(dpi) * value / 1000);
  return mm ? int(int64_t(phys) * value / (int64_t(mm) * 100)) : 0;
}

// Must run again whenever printer, paper or orientation changes, since the conversions between
// points, margin units and dots read what it stores. It needs units to be set already.
void queryMetrics(PrintData* d, HDC dc) {
  // Kept at 1 or more because points and the text width query divide by the resolution.
  d->dpiX = std::max(1, GetDeviceCaps(dc, LOGPIXELSX));
  d->dpiY = std::max(1, GetDeviceCaps(dc, LOGPIXELSY));
  d->mmW = GetDeviceCaps(dc, HORZSIZE), d->mmH = GetDeviceCaps(dc, VERTSIZE);
  d->physW = GetDeviceCaps(dc, PHYSICALWIDTH), d->physH = GetDeviceCaps(dc, PHYSICALHEIGHT);
  int ox = GetDeviceCaps(dc, PHYSICALOFFSETX), oy = GetDeviceCaps(dc, PHYSICALOFFSETY);
  // toUnits reads the resolution and sizes stored just above, so this has to come after them. The
  // offset of the printable area at the left and top is taken for the right and bottom as well.
  d->minMargins = RECT{toUnits(d, ox, true), toUnits(d, oy, false), toUnits(d, ox, true), toUnits(d, oy, false)};
  // The margins are only ever raised here to what the printer can reach; a wider margin stays as
  // the program set it.
  d->margins.left = std::max(d->margins.left, d->minMargins.left);
  d->margins.top = std::max(d->margins.top, d->minMargins.top);
  d->margins.right = std::max(d->margins.right, d->minMargins.right);
  d->margins.bottom = std::max(d->margins.bottom, d->minMargins.bottom);
}

// Both conversions round to the nearest: at 600 dpi 10 points become 83 dots, and 83 dots become
// 10 points again.
int points(const PrintData* d, int device, bool xAxis) { return MulDiv(device, 72, xAxis ? d->dpiX : d->dpiY); }
int fromPoints(const PrintData* d, int pts, bool xAxis) { return MulDiv(pts, xAxis ? d->dpiX : d->dpiY, 72); }

// A font of a specification "size.Face Name [Bold] [Italic] [Underline] [Strikeout]" scaled to
// the printer: 0 made, 1 no such face, 2 failure, 3 no period. An empty text is the body font.
int createPrintFont(PrintData* d, const std::u16string& spec, HFONT* out, bool checkFace) {
  // The handle is borrowed from the body slot, not created, so the caller must not take ownership
  // of it.
  if (spec.empty()) {
    *out = d->fonts[kBody];
    return 0;
  }
  size_t dot = spec.find(u'.');
  if (dot == std::u16string::npos) return 3;
  long size = 0;
  // Reads digits up to the period and stops at the first other character, so "12x.Arial" has size
  // 12 and ".Arial" size 0. The mask keeps the number within 16 bits.
  for (size_t i = 0; i < dot; ++i) {
    if (spec[i] < u'0' || spec[i] > u'9') break;
    size = (size * 10 + long(spec[i] - u'0')) & 0xFFFF;
  }
  // lower is searched and rest keeps the program's spelling for the face name. Only A to Z are
  // lowered, so both strings stay equally long and positions found in one hold in the other.
  std::u16string rest = spec.substr(dot + 1), lower = rest;
  for (char16_t& ch : lower)
    if (ch >= u'A' && ch <= u'Z') ch = char16_t(ch + 32);
  bool word[4] = {};
  const char16_t* words[4] = {u" italic", u" strikeout", u" underline", u" bold"};
  for (int i = 0; i < 4; ++i) {
    size_t at = lower.find(words[i]);
    if (at == std::u16string::npos) continue;
    word[i] = true;
    size_t n = std::char_traits<char16_t>::length(words[i]);
    // The style word is blanked, not erased, to keep the positions valid. "12.Arial Bold Italic"
    // loses " Italic", then " Bold", and the trimming below leaves "Arial".
    std::fill(rest.begin() + long(at), rest.begin() + long(at + n), u' ');
    std::fill(lower.begin() + long(at), lower.begin() + long(at + n), u' ');
  }
  while (!rest.empty() && rest.back() == u' ') rest.pop_back();
  // lfFaceName has room for 32 characters, and the last must remain the zero that LOGFONTW lf{}
  // put there.
  if (rest.size() > 31) rest.resize(31);
  if (checkFace && !kalo::pk::fontFaceExists(rest)) return 1;
  LOGFONTW lf{};
  std::copy(rest.begin(), rest.end(), lf.lfFaceName);
  lf.lfItalic = word[0], lf.lfStrikeOut = word[1], lf.lfUnderline = word[2];
  lf.lfWeight = word[3] ? 700 : 400;
  lf.lfCharSet = DEFAULT_CHARSET;
  // A negative height asks for the character height, a positive one for the whole cell. So 10
  // points at 600 dpi give -83, while size 0 gives a font whose cell is as high as the current
  // body line.
  lf.lfHeight = size ? -MulDiv(int(size), d->dpiY, 72) : d->lineHeight[kBody];
  HFONT f = CreateFontIndirectW(&lf);
  if (!uint32_t(f)) return 2;
  *out = f;
  return 0;
}

// Measures the font selected in the context. The external leading is not part of the height;
// newLine adds it separately when spacing is on. On failure the answer is 0 and leading is left
// alone.
int textHeight(HDC dc, int* leading) {
  TEXTMETRICW tm{};
  if (!GetTextMetricsW(dc, &tm)) return 0;
  if (leading) *leading = tm.tmExternalLeading;
  return tm.tmHeight;
}

// The width in device units in whichever font is selected, so callers select the slot's font
// first. A failed measurement counts as 0.
int textWidth(HDC dc, const std::u16string& s) {
  SIZE sz{};
  GetTextExtentPoint32W(dc, reinterpret_cast<LPCWSTR>(s.data()), int(s.size()), &sz);
  return sz.cx;
}

void dropCancelDialog(PrintData* d) {
  if (uint32_t(d->cancelDialog)) DestroyWindow(d->cancelDialog);
  d->cancelDialog = HWND{};
}

// Ends a document without finishing it; openDocument and newPage also use it to clean up after a
// failure. Without an open document it only takes down a leftover dialog. The page number is left
// as it is until the next document opens.
void cancelDocument(PrintData* d) {
  dropCancelDialog(d);
  if (!uint32_t(d->dc)) return;
  AbortDoc(d->dc);
  DeleteDC(d->dc);
  d->dc = HDC{};
  d->started = d->formatted = false;
}

// With mirroring on, odd pages have the gutter at the left and header, footer and number at the
// right; even pages, and all pages without mirroring, have it the other way round.
bool oddMirrored(const PrintData* d) { return d->mirror && (d->page & 1); }
// Must give the same x as formatPage does: printSentence compares the position with it to tell
// whether anything has been printed on the line yet.
int lineStart(const PrintData* d) { return d->indent + d->left + 1 + (oddMirrored(d) ? d->gutter : 0); }

void drawText(PrintData* d, int x, int y, const std::u16string& s) {
  TextOutW(d->dc, x, y, reinterpret_cast<LPCWSTR>(s.data()), int(s.size()));
}

// Lays out the current page with the settings in force now: it sets the body area, draws header,
// page number and footer, and puts the position on the first line. It is called lazily by the
// first operation that needs a position, or directly through kFormatPage.
int formatPage(PrintData* d) {
  d->x = d->indent + d->left + 1;
  d->y = d->top + d->lineHeight[kBody];
  d->right = d->physW - d->rightMargin - 1;
  d->bottom = d->physH - d->bottomMargin - 1;
  if (oddMirrored(d)) d->x += d->gutter;
  else d->right -= d->gutter;
  SetTextAlign(d->dc, TA_LEFT | TA_BOTTOM);
  SetBkMode(d->dc, TRANSPARENT);
  // Header, number and footer are printed in black; the program's colour is put back for the body
  // at the end.
  SetTextColor(d->dc, 0);
  if (!d->header.empty()) {
    SelectObject(d->dc, d->fonts[kHeader]);
    int w = textWidth(d->dc, d->header);
    int x = oddMirrored(d) ? d->physW - d->rightMargin - w - 1 : d->left + 1;
    drawText(d, x, d->top + d->lineHeight[kHeader], d->header);
    // Two header lines are taken from the body: one for the header itself and one left blank
    // beneath it.
    d->y += 2 * d->lineHeight[kHeader];
  }
  int numberWidth = 0;
  if (d->pageNumbers) {
    SelectObject(d->dc, d->fonts[kPageNumber]);
    std::string t = "   " + std::to_string(d->page) + "   ";
    std::u16string text(t.begin(), t.end());
    numberWidth = textWidth(d->dc, text);
    int x = oddMirrored(d) ? d->physW - d->rightMargin - numberWidth - 1 : d->left + 1;
    drawText(d, x, d->physH - d->bottomMargin - d->lineHeight[kPageNumber] - 1, text);
    // The body ends where the number's line begins. With a page of 6600 dots, a margin of 600 and
    // a line of 95, the number's lower edge is at 5904 and the body's limit becomes 5809, which is
    // 95 above it.
    d->bottom = std::min(d->bottom, d->physH - 2 * d->lineHeight[kPageNumber] - d->bottomMargin - 1);
  }
  if (!d->footer.empty()) {
    SelectObject(d->dc, d->fonts[kFooter]);
    int w = textWidth(d->dc, d->footer);
    // The footer shares the line area with the page number, so it is moved inwards by the number's
    // width, which is 0 when numbers are off.
    int x = oddMirrored(d) ? d->physW - d->rightMargin - w - numberWidth - 1 : d->left + numberWidth + 1;
    drawText(d, x, d->physH - d->bottomMargin - d->lineHeight[kFooter] - 1, d->footer);
    d->bottom = std::min(d->bottom, d->physH - 2 * d->lineHeight[kFooter] - d->bottomMargin - 1);
  }
  SetTextColor(d->dc, d->color);
  // Body text is measured and drawn without selecting a font again, so the body font has to be the
  // selected one whenever a message has been handled.
  SelectObject(d->dc, d->fonts[kBody]);
  d->formatted = true;
  return 0;
}

// With room 0 it starts a new page at once. Otherwise it does so only if no more than room points
// are left below the position: at 600 dpi a room of 36 needs more than 300 dots to stay on the
// page. A failure cancels the whole document and gives 1.
int newPage(PrintData* d, int room) {
  if (room) {
    if (!d->formatted && formatPage(d)) return 1;
    if (d->bottom - d->y > fromPoints(d, room, false)) return 0;
  }
  // EndPage is due only if a page was started, which is not so for the first page of a document.
  if ((d->started && EndPage(d->dc) <= 0) || StartPage(d->dc) <= 0) {
    aplprintf("%s failed in routine %s.  Last error: %li", d->started ? "EndPage" : "StartPage",
              "AplPrintObject APLPRT_NEWPAGE", long(errno));
    cancelDocument(d);
    return 1;
  }
  ++d->page;
  d->started = true;
  // The layout waits for the first operation that needs it. This is why a header or footer set
  // after the document was opened still appears on page 1, and why a page ended without such an
  // operation carries neither.
  d->formatted = false;
  return 0;
}

int newLine(PrintData* d) {
  if (!d->formatted && formatPage(d)) return 1;
  d->x = lineStart(d);
  // On a page not yet laid out the position was just set to the first line, so this moves to the
  // second one.
  d->y += d->lineHeight[kBody] + (d->spacing && d->started ? d->leading : 0);
  // y is the line's lower edge, so a line that ends exactly at bottom still fits. After a page
  // change the new position comes from the next formatPage.
  return d->y > d->bottom ? newPage(d, 0) : 0;
}

bool blank(char16_t c) { return c == u' '; }

// Prints from the current position; with wrap the rest goes on over following lines (and
// pages), broken at blanks when word break is on.
int printSentence(PrintData* d, std::u16string text, bool wrap) {
  // Refused before anything is printed.
  if (text.size() > size_t(kMaxText)) return 1;
  for (char16_t& c : text)
    if (c < u' ') c = u' ';
  size_t at = 0;
  while (at < text.size()) {
    // Tested on every pass, since the newLine calls below may have begun a page that has no layout
    // yet.
    if (!d->formatted && formatPage(d)) return 1;
    int room = d->right - d->x;
    int fit = 0;
    std::u16string rest = text.substr(at);
    // No room leaves fit at 0, which the test below treats like a first character that is too
    // wide.
    if (room > 0) {
      SIZE sz{};
      if (!GetTextExtentExPointW(d->dc, reinterpret_cast<LPCWSTR>(rest.data()), int(rest.size()), room, &fit, nullptr,
                                 &sz)) {
        aplprintf("%s failed in routine %s.  Last error: %li", "GetTextExtentExPoint", "PrintSentence", long(errno));
        cancelDocument(d);
        return 1;
      }
    }
    bool atStart = d->x == lineStart(d);
    if (fit <= 0) {
      // Not even one character fits on a fresh line, so another line would not help; without this
      // return the loop would not end.
      if (atStart) return 1;
      if (newLine(d)) return 1;
      continue;
    }
    size_t n = size_t(fit);
    // Only a cut inside a word is moved. In "alpha beta" with 7 characters fitting, the cut falls
    // between "b" and "e", so it goes back to the blank at 5: "alpha" is printed, the blank
    // skipped, and "beta" starts the next line.
    if (wrap && d->wordBreak && n < rest.size() && !blank(rest[n - 1]) && !blank(rest[n])) {
      size_t b = rest.find_last_of(u' ', n - 1);
      if (b == std::u16string::npos || b == 0) {
        // The word has no usable blank before it. If the line already holds something the word is
        // tried again on a new line; on a fresh line it is too long anyway and is broken where it
        // stops fitting.
        if (!atStart) {
          if (newLine(d)) return 1;
          continue;
        }
      } else {
        n = b;
      }
    }
    std::u16string piece = rest.substr(0, n);
    drawText(d, d->x, d->y, piece);
    d->x += textWidth(d->dc, piece);
    if (n == rest.size() || !wrap) return 0;
    at += n;
    // Blanks at the break are swallowed so that the next line does not start with them; if nothing
    // else is left, no new line is begun.
    if (d->wordBreak) {
      while (at < text.size() && blank(text[at])) ++at;
      if (at == text.size()) return 0;
    }
    if (newLine(d)) return 1;
  }
  return 0;
}

// The slots in fonts may still point at these handles, so this may run only with no document open;
// openDocument fills the slots anew.
void resetFonts(PrintData* d) {
  for (auto& [spec, font] : d->fontStack) DeleteObject(font);
  d->fontStack.clear();
}

// The cancel dialog: its Cancel, or its close command, cancels the print window's document
// (which takes the dialog down with it).
constexpr const char* kPrintWindowProp = "KALO Property - Print window";
INT_PTR abortPrintDlgProc(HWND dlg, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    // The print window's handle arrives as the dialog's creation parameter and is kept as a
    // property, since the procedure has no other way to find it.
    SetPropA(dlg, kPrintWindowProp, reinterpret_cast<HANDLE>(uintptr_t(uint32_t(lp))));
    return TRUE;
  }
  // The low four bits of a system command are used by the system itself, so they are masked off
  // before comparing with the close command.
  bool cancel = (m == WM_COMMAND && LOWORD(wp) == IDCANCEL) || (m == WM_SYSCOMMAND && (wp & 0xFFF0) == 0xF060);
  if (!cancel) return FALSE;
  // Removing the property while reading it makes a repeated Cancel find no window and send
  // nothing.
  auto print = HWND(uint32_t(reinterpret_cast<uintptr_t>(RemovePropA(dlg, kPrintWindowProp))));
  if (H32(print) && IsWindow(print)) SendMessageW(print, 4113, 0, 0);
  return TRUE;
}

// The low word of lp turns mirroring on, and a high word of 0 asks for the cancel dialog. Once the
// context exists, each failure goes through cancelDocument, so a failed opening leaves neither
// context nor dialog behind.
int openDocument(HWND w, PrintData* d, const std::u16string& name, LPARAM lp) {
  d->dc = createPrinterDC(d);
  if (!uint32_t(d->dc)) {
    aplprintf("CreateDC failed.  Last error: %li", long(errno));
    return 1;
  }
  // Has to precede the margin conversions and the font, which both depend on the resolution read
  // here.
  queryMetrics(d, d->dc);
  d->left = toDevice(d, d->margins.left, true), d->rightMargin = toDevice(d, d->margins.right, true);
  d->top = toDevice(d, d->margins.top, false), d->bottomMargin = toDevice(d, d->margins.bottom, false);
  if (!uint32_t(d->bodyDefault)) createPrintFont(d, u"10.Courier New", &d->bodyDefault, false);
  if (!uint32_t(d->bodyDefault)) {
    aplprintf("CreatePrintFontA failed.  Last error: %li", long(errno));
    cancelDocument(d);
    return 1;
  }
  SelectObject(d->dc, d->bodyDefault);
  int h = textHeight(d->dc, &d->leading);
  // All four slots start from the default font, so fonts set for an earlier document do not carry
  // over, whereas header, footer, indent and the switches do until kReset.
  for (int i = 0; i < 4; ++i) d->fonts[i] = d->bodyDefault, d->lineHeight[i] = h;
  if (HIWORD(lp) == 0) {
    d->cancelDialog =
        CreateDialogParamW(ResourceDllInstance, MAKEINTRESOURCEW(1035), HWND{}, abortPrintDlgProc, LPARAM(H32(w)));
    if (!uint32_t(d->cancelDialog)) {
      aplprintf("%s failed in routine %s.  Last error: %li", "CreateDialogParam", "AplPrintObject APLPRT_OPEN_DOCUMENT",
                long(errno));
      cancelDocument(d);
      return 1;
    }
    ActivateWindow(d->cancelDialog);
  }
  DOCINFOW di{};
  di.cbSize = sizeof di;
  di.lpszDocName = reinterpret_cast<LPCWSTR>(name.c_str());
  // An output file name sends the document to that file; without one it goes to the printer.
  if (!d->file.empty()) di.lpszOutput = reinterpret_cast<LPCWSTR>(d->file.c_str());
  if (StartDocW(d->dc, &di) <= 0) {
    aplprintf("%s failed in routine %s.  Last error: %li", "StartDoc", "AplPrintObject APLPRT_OPEN_DOCUMENT",
              long(errno));
    cancelDocument(d);
    return 1;
  }
  d->mirror = LOWORD(lp) != 0;
  // newPage counts up from here, so the first page is 1.
  d->page = 0;
  d->started = d->formatted = false;
  return newPage(d, 0);
}

UINT_PTR pageSetupHook(HWND dlg, UINT m, WPARAM, LPARAM) {
  if (m != WM_INITDIALOG) return 0;
  ActivateWindow(dlg);
  return 1;
}

// The platform's page setup owned by the print window: its margins, and a printer chosen there
// replaces the one named before; the output file is forgotten.
int pageSetup(HWND w, PrintData* d) {
  PAGESETUPDLGW psd{};
  psd.lStructSize = sizeof psd;
  psd.hwndOwner = w;
  psd.Flags = PSD_MARGINS | PSD_ENABLEPAGESETUPHOOK | (d->units & (kThousandthsInch | kHundredthsMm));
  psd.rtMargin = d->margins;
  psd.rtMinMargin = d->minMargins;
  psd.lpfnPageSetupHook = pageSetupHook;
  if (!PageSetupDlgW(&psd)) {
    if (CommDlgExtendedError()) return -1;
    return 0;
  }
  std::u16string printer;
  if (psd.hDevNames) {
    if (auto* names = static_cast<const DEVNAMES*>(GlobalLock(psd.hDevNames))) {
      // The name lies inside the block, so it is copied to a string before the block is unlocked
      // and freed.
      printer = reinterpret_cast<const char16_t*>(names) + names->wDeviceOffset;
      GlobalUnlock(psd.hDevNames);
    }
    GlobalFree(psd.hDevNames);
  }
  takeSettings(d, psd.hDevMode);
  d->margins = psd.rtMargin;
  // The dialog may come back with the other unit, and its margins are in that unit, so both are
  // taken together and before queryMetrics compares the margins with the minimum.
  d->units = psd.Flags & (kThousandthsInch | kHundredthsMm);
  setMeasureUnits(d);
  d->printer = printer;
  d->file.clear();
  HDC dc = createPrinterDC(d);
  if (!uint32_t(dc)) return 1;
  queryMetrics(d, dc);
  DeleteDC(dc);
  return 0;
}

// Puts a font in a slot and measures it. It gives 0 for the font asked for, 1 when the face is
// missing and the default font stands in, 2 when it could not be created, and 3 for a bad slot or
// specification.
int setFont(PrintData* d, int slot, const std::u16string& spec) {
  if (slot < 0 || slot > 3) return 3;
  HFONT f{};
  int used = 0;
  auto found = std::find_if(d->fontStack.begin(), d->fontStack.end(), [&](const auto& e) { return e.first == spec; });
  if (found != d->fontStack.end()) {
    f = found->second;
  } else {
    int r = createPrintFont(d, spec, &f, true);
    if (r == 1) f = d->bodyDefault, used = 1;
    else if (r != 0) return r;
    // Only a font created here is recorded. The fallback and the empty specification's font belong
    // elsewhere, and resetFonts would delete them along with the list.
    if (r == 0 && !spec.empty()) d->fontStack.emplace_back(spec, f);
  }
  SelectObject(d->dc, f);
  int leading = 0, h = textHeight(d->dc, &leading);
  d->fonts[slot] = f;
  d->lineHeight[slot] = h;
  if (slot == kBody) d->leading = leading;
  else SelectObject(d->dc, d->fonts[kBody]);
  return used;
}

}  // namespace

// Tells which parameters of a message are texts: bit 0 for the first, bit 1 for the second, so
// kSetFont with its slot and specification gives 2. The answer is 0 for numbers only and -1 for a
// number that is no print message.
int PrintMessageTexts(UINT m) {
  switch (m) {
    case kOpenDocument:
    case kPrintText:
    case kSetHeader:
    case kSetFooter:
    case kQueryTextWidth: return 1;
    case kSetFont: return 2;
    default:
      return m < kOpenDocument || m > kFormatPage || m == 4119 || m == 4122 || m == 4123 ||
                     (m > kSetOption && m < kReset)
                 ? -1
                 : 0;
  }
}

namespace {

// Makes an own copy, so the sender's buffer is needed only during the message. The parameter must
// be 0 or the address of a zero-terminated text in the window's width.
std::u16string textParam(const PrintData* d, WPARAM p) {
  if (!p) return u"";
  if (d->unicode) return reinterpret_cast<const char16_t*>(p);
  std::string s = reinterpret_cast<const char*>(p);
  std::u16string out;
  out.reserve(s.size());
  // Each byte becomes the character of the same number. Without the unsigned cast a byte such as
  // 0xE9 could be sign-extended to 0xFFE9 instead of 0x00E9.
  for (char c : s) out.push_back(char16_t(static_cast<unsigned char>(c)));
  return out;
}

LRESULT printProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  PrintData* d = dataOf(w);
  if (m == WM_CREATE) {
    auto* nd = new PrintData;
    nd->unicode = GetClassCode(w) == 279 && [&] {
      char16_t name[32] = {};
      GetClassNameW(w, reinterpret_cast<LPWSTR>(name), 32);
      return std::u16string(name) == kPrintClassUnicode;
    }();
    setMeasureUnits(nd);
    // One inch in either unit is the starting margin on all sides; queryMetrics raises it if the
    // printer needs more.
    LONG inch = nd->units & kThousandthsInch ? 1000 : 2540;
    nd->margins = RECT{inch, inch, inch, inch};
    HDC dc = createPrinterDC(nd);
    // The window is created even without a usable printer; the resolution then stays at its
    // initial 72.
    if (uint32_t(dc)) {
      queryMetrics(nd, dc);
      DeleteDC(dc);
    }
    SetPropA(w, kWindowData, nd);
    return 0;
  }
  if (m == WM_DESTROY) {
    if (d) {
      // The context goes first, because a font still selected in a context should not be deleted.
      cancelDocument(d);
      resetFonts(d);
      if (uint32_t(d->bodyDefault)) DeleteObject(d->bodyDefault);
      delete d;
      RemovePropA(w, kWindowData);
    }
    ForgetDialog(VarOf(w), w);
    FreeWindowData(w);
    return 0;
  }
  if (PrintMessageTexts(m) < 0) return DefWindowProcW(w, m, wp, lp);
  bool open = d && uint32_t(d->dc);
  // Opening and page setup need the document closed, kReset works in both states, and the other
  // messages need it open. A message in the wrong state gives 1, kQueryPage included.
  if (!d || (m == kOpenDocument || m == kPageSetup ? open : (m != kReset && !open))) return 1;
  switch (m) {
    case kOpenDocument: return openDocument(w, d, textParam(d, wp), lp);
    case kPageSetup: return pageSetup(w, d);
    case kPrintText: return printSentence(d, textParam(d, wp), LOWORD(lp) != 0);
    case kNewLine: return newLine(d);
    case kNewPage: return newPage(d, int(int32_t(wp)));
    case kCloseDocument: {
      dropCancelDialog(d);
      // The last page is ended before the document. If EndPage fails EndDoc is skipped, but the
      // context is deleted all the same and the program gets 1.
      int r = (d->started && EndPage(d->dc) <= 0) || EndDoc(d->dc) <= 0 ? 1 : 0;
      DeleteDC(d->dc);
      d->dc = HDC{};
      d->started = d->formatted = false;
      return r;
    }
    case kCancelDocument: cancelDocument(d); return 0;
    // The new indent counts from the next line or page on, as the current x is not moved.
    case kSetIndent: d->indent = fromPoints(d, int(int32_t(wp)), true); return 0;
    case kSetWordBreak: d->wordBreak = wp != 0; return 0;
    case kSetHeader: d->header = textParam(d, wp); return 0;
    case kSetFooter: d->footer = textParam(d, wp); return 0;
    case kSetFont: return setFont(d, int(int32_t(wp)), textParam(d, WPARAM(lp)));
    case kSetPageNumbers: d->pageNumbers = wp != 0; return 0;
    case kQueryPage: return d->page;
    case kSetColor:
      d->color = COLORREF(wp & 0xFFFFFF);
      SetTextColor(d->dc, d->color);
      return 0;
    // Measured in the body font, which is kept selected between messages. At 600 dpi 100 dots give
    // exactly 12 points and 101 dots give 13.
    case kQueryTextWidth: {
      int dev = textWidth(d->dc, textParam(d, wp));
      // The width in points by the horizontal resolution, rounded up.
      return (int64_t(dev) * 72 + d->dpiX - 1) / d->dpiX;
    }
    // The width comes in the second parameter, unlike the indent's, which is in the first.
    case kSetGutter: d->gutter = fromPoints(d, int(int32_t(lp)), true); return 0;
    case kSetSpacing: d->spacing = wp != 0; return 0;
    case kSetOption: d->option = wp != 0; return 0;
    case kReset:
      d->spacing = true;
      d->pageNumbers = d->wordBreak = false;
      d->indent = d->gutter = 0;
      d->header.clear(), d->footer.clear();
      // With a document open the slots and the context still use these fonts, so they stay until a
      // later reset or the window's end.
      if (!open) resetFonts(d);
      return 0;
    case kFormatPage: return formatPage(d);
    default: return DefWindowProcW(w, m, wp, lp);
  }
}

bool registerPrintClasses() {
  // Runs once per process, and its result is remembered, a failure too, so a later call does not
  // try again.
  static bool done = [] {
    for (const char16_t* name : {kPrintClass, kPrintClassUnicode}) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.style = 3;
      wc.lpfnWndProc = printProc;
      wc.hInstance = CodeDllInstance;
      wc.lpszClassName = reinterpret_cast<LPCWSTR>(name);
      if (!RegisterClassExW(&wc)) return false;
    }
    return true;
  }();
  return done;
}

const char16_t* platformPrintClass() { return PlatformId == 2 ? kPrintClassUnicode : kPrintClass; }

// Appends the items' values in the order listed, not by item number, so callers index the vector
// by position in the list. The first item that is no integer sets c.rc and ends the reading.
bool readInts(ApiCall& c, std::initializer_list<uint32_t> items, std::vector<int32_t>* out) {
  for (uint32_t i : items) {
    int32_t v;
    if ((c.rc = CdrToInteger(c.item(i), &v)) != kOk) return false;
    out->push_back(v);
  }
  return true;
}

// ---- Properties ----------------------------------------------------------------------------

int getFileName(HWND w, Cdr* out, int wide) {
  PrintData* d = dataOf(w);
  if (!d) return 1;
  *out = TextValue(d->file, wide);
  return 0;
}
// Refused while a document is open, since openDocument reads the name only at the start. An empty
// name makes later documents go to the printer again.
int setFileName(HWND w, const CdrHeader* v, int) {
  PrintData* d = dataOf(w);
  std::u16string s;
  if (!d || uint32_t(d->dc) || !IsCharItem(v) || CdrToWideString(v, &s) != kOk) return 1;
  d->file = s;
  return 0;
}
int getPrinter(HWND w, Cdr* out, int wide) {
  PrintData* d = dataOf(w);
  if (!d) return 1;
  *out = TextValue(d->printer.empty() ? defaultPrinter() : d->printer, wide);
  return 0;
}
int setPrinter(HWND w, const CdrHeader* v, int) {
  PrintData* d = dataOf(w);
  std::u16string s;
  if (!d || uint32_t(d->dc) || !IsCharItem(v) || CdrToWideString(v, &s) != kOk) return 1;
  // The name is tried on a copy, so a printer that cannot be opened leaves the window's data
  // unchanged. Clearing the copied list frees no font; the originals stay with d.
  PrintData probe = *d;
  probe.fontStack.clear();
  probe.printer = s;
  probe.units = 0;
  setMeasureUnits(&probe);
  HDC dc = createPrinterDC(&probe);
  if (!uint32_t(dc)) return 1;
  DeleteDC(dc);
  d->printer = s;
  d->units = probe.units;
  dc = createPrinterDC(d);
  queryMetrics(d, dc);
  DeleteDC(dc);
  return 0;
}
int getPrinters(HWND, Cdr* out, int wide) {
  DWORD needed = 0, count = 0;
  // The first call only asks for the size of the buffer; 0 means there is no printer to list.
  EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr, 0, &needed, &count);
  if (!needed) return 1;
  std::vector<BYTE> buf(needed);
  if (!EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, buf.data(), needed, &needed, &count) ||
      !count)
    return 1;
  auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buf.data());
  std::vector<Cdr> names;
  std::vector<const CdrHeader*> heads;
  names.reserve(count);
  heads.reserve(count);
  for (DWORD i = 0; i < count; ++i)
    names.push_back(TextValue(reinterpret_cast<const char16_t*>(info[i].pPrinterName), wide));
  // The heads are collected once all names are in place, and names must outlive their use in the
  // nested result.
  for (const Cdr& n : names) heads.push_back(n.head());
  *out = NewNestedCdr(heads);
  return 0;
}
// Margins in points: left, top, right, bottom.
int marginsInPoints(HWND w, Cdr* out, bool minimum) {
  PrintData* d = dataOf(w);
  if (!d) return 1;
  const RECT& r = minimum ? d->minMargins : d->margins;
  *out = NewIntegerVectorCdr({points(d, toDevice(d, r.left, true), true), points(d, toDevice(d, r.top, false), false),
                              points(d, toDevice(d, r.right, true), true),
                              points(d, toDevice(d, r.bottom, false), false)});
  return 0;
}
int getMargins(HWND w, Cdr* out, int) { return marginsInPoints(w, out, false); }
int getMinMargins(HWND w, Cdr* out, int) { return marginsInPoints(w, out, true); }
int setMargins(HWND w, const CdrHeader* v, int) {
  PrintData* d = dataOf(w);
  int32_t m[4];
  if (!d || uint32_t(d->dc) || CdrToIntegerQuad(v, m) != kOk) return 1;
  // All four values are tested before any is stored. The printer's minimum is not applied here but
  // by the next queryMetrics, at the latest when a document opens.
  for (int32_t x : m)
    if (x < 0) return 1;
  d->margins = RECT{toUnits(d, fromPoints(d, m[0], true), true), toUnits(d, fromPoints(d, m[1], false), false),
                    toUnits(d, fromPoints(d, m[2], true), true), toUnits(d, fromPoints(d, m[3], false), false)};
  return 0;
}

int setOrientation(HWND w, const CdrHeader* v, int) {
  PrintData* d = dataOf(w);
  int32_t landscape;
  if (!d || uint32_t(d->dc) || CdrToUnsigned(v, &landscape) != kOk) return 1;
  DEVMODEW before = d->settings;
  d->settings.dmSize = sizeof d->settings;
  // A nonzero dmFields also makes createPrinterDC pass the settings on from now on, so the
  // orientation lasts for later documents.
  d->settings.dmFields |= DM_ORIENTATION;
  d->settings.dmOrientation = landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  HDC dc = createPrinterDC(d);
  if (!uint32_t(dc)) {
    // No context could be made with the new orientation, so the former settings come back.
    d->settings = before;
    return 1;
  }
  // Turning the page changes its width, height and offsets, so the stored sizes must be read
  // again.
  queryMetrics(d, dc);
  DeleteDC(dc);
  return 0;
}

// The printer's document properties: its paper and orientation; the margins and the printer
// itself stay as they are (they have their own properties and the page setup).
UINT_PTR documentPropertiesHook(HWND dlg, UINT m, WPARAM, LPARAM) {
  if (m != WM_INITDIALOG) return 0;
  SetWindowTextW(dlg, reinterpret_cast<LPCWSTR>(u"Document Properties"));
  // AplPrinterProperties does not read margins or the device name back from the dialog, so changes
  // in these controls would have no effect.
  for (int id : {cmb4, edt4, edt5, edt6, edt7}) EnableWindow(GetDlgItem(dlg, id), FALSE);
  ActivateWindow(dlg);
  return 1;
}

}  // namespace

// Each entry names the setter, then the getter; a null one means the property cannot be used that
// way. So 136 can only be set, while 138 and 149 can only be read.
Handlers ResolvePrintProperty(int code) {
  switch (code) {
    case 136: return {setOrientation, nullptr, 0};
    case 137: return {setMargins, getMargins, 0};
    case 138: return {nullptr, getMinMargins, 0};
    case 149: return {nullptr, getPrinters, 0};
    case 150: return {setPrinter, getPrinter, 0};
    case 151: return {setFileName, getFileName, 0};
    default: return {};
  }
}

int32_t DosQueryProcAddr(ApiCall& c) {
  if (c.items() != 5) {
    c.rc = kRcCount;
    return 0;
  }
  std::vector<int32_t> v;
  if (!readInts(c, {1, 2, 4}, &v)) return 0;
  std::string name;
  if ((c.rc = CdrToString(c.item(3), &name)) != kOk) return 0;
  if (name != "AplPrintObject") {
    c.rc = kRcValue;
    return 0;
  }
  Cdr address = NewIntegerScalarCdr(kPrintProcToken);
  // The result repeats the call's first four items and puts the token in place of the fifth. The
  // program passes that token on to WinRegisterClass.
  c.result = NewNestedCdr({c.item(0), c.item(1), c.item(2), c.item(3), address.head()});
  return 0;
}

int32_t WinRegisterClass(ApiCall& c) {
  if (c.items() != 6) {
    c.rc = kRcCount;
    return 0;
  }
  std::vector<int32_t> v;
  if (!readInts(c, {1, 3, 4, 5}, &v)) return 0;
  std::u16string name;
  if ((c.rc = CdrToWideString(c.item(2), &name)) != kOk) return 0;
  // v holds items 1, 3, 4 and 5. Any value other than the expected one gives 0 without an error
  // code, and the classes are registered only after all the others have matched.
  return v[0] == 0 && v[1] == kPrintProcToken && v[2] == 0 && v[3] == 8 && name == platformPrintClass() &&
                 registerPrintClasses()
             ? 1
             : 0;
}

int32_t WinCreateWindow(ApiCall& c) {
  if (c.items() != 14) {
    c.rc = kRcCount;
    return 0;
  }
  std::vector<int32_t> v;
  if (!readInts(c, {1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, &v)) return 0;
  std::u16string cls, text;
  if ((c.rc = CdrToWideString(c.item(2), &cls)) != kOk) return 0;
  if (!IsCharItem(c.item(3)) && !CdrIsEmpty(c.item(3))) return 0;
  if (IsCharItem(c.item(3)) && ((c.rc = CdrToWideString(c.item(3), &text)) != kOk)) return 0;
  // The values of items 1 and 4 to 13 in that order; only this one form of the call creates a
  // window, and any other gives 0.
  const std::vector<int32_t> wanted = {2, 0, 0, 0, 0, 0, 1, 3, 0, 0, 0};
  // Registers the classes itself, so the window can be created even if WinRegisterClass was not
  // called before.
  if (v != wanted || cls != platformPrintClass() || !text.empty() || !registerPrintClasses()) return 0;
  HWND w = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(cls.c_str()), nullptr, 0, 0, 0, 0, 0, HWND{}, 0,
                           CodeDllInstance, nullptr);
  if (!H32(w)) {
    aplprintf("%s failed in routine %s.  Last error: %li", "CreateWindowEx", "WinCreateWindow", long(errno));
    return 0;
  }
  // WM_CREATE has already run inside CreateWindowExW, so printProc cannot count on the variable
  // there. The registration made here is undone by ForgetDialog at WM_DESTROY.
  SetVarOf(w, c.var);
  PushDialog(c.var, w);
  return int32_t(H32(w));
}

bool IsPrintObject(HWND w) { return dataOf(w) != nullptr; }

// Gives 0 when the settings were taken and 1 when the user dismissed the dialog. It is refused
// with kRcValue for a window that is no print object or has a document open.
int32_t AplPrinterProperties(ApiCall& c) {
  if (c.items() != 2) return c.rc = kRcCount, 0;
  int32_t handle;
  if ((c.rc = CdrToInteger(c.item(1), &handle)) != kOk) return 0;
  HWND w = WindowArgument(handle);
  PrintData* d = H32(w) && ClassCodeOf(w) == kPrint ? dataOf(w) : nullptr;
  if (H32(w) && ClassCodeOf(w) == kPrint && !d) aplprintf("PWINDATA_PRT == 0");
  if (!d || uint32_t(d->dc)) return c.rc = kRcValue, 0;
  PAGESETUPDLGW psd{};
  psd.lStructSize = sizeof psd;
  psd.Flags = PSD_MARGINS | PSD_ENABLEPAGESETUPHOOK | (d->units & (kThousandthsInch | kHundredthsMm));
  psd.rtMargin = d->margins;
  psd.lpfnPageSetupHook = documentPropertiesHook;
  giveSettings(d, &psd.hDevMode, &psd.hDevNames);
  BOOL ok = PageSetupDlgW(&psd);
  DWORD error = ok ? 0 : CommDlgExtendedError();
  if (!ok) {
    // The blocks from giveSettings are still owned here when the dialog was not completed. After
    // success psd may hold other handles, so it is the fields of psd that are freed, and
    // takeSettings frees the settings block.
    if (psd.hDevMode) GlobalFree(psd.hDevMode);
    if (psd.hDevNames) GlobalFree(psd.hDevNames);
    if (error) return c.rc = kRcResource, 0;
    return 1;
  }
  if (psd.hDevNames) GlobalFree(psd.hDevNames);
  DEVMODEW before = d->settings;
  takeSettings(d, psd.hDevMode);
  setMeasureUnits(d);
  HDC dc = createPrinterDC(d);
  if (!uint32_t(dc)) {
    d->settings = before;
    return c.rc = kRcValue, 0;
  }
  queryMetrics(d, dc);
  DeleteDC(dc);
  return 0;
}

// The window must have its print data and msg must be a message PrintMessageTexts knows: d is used
// without a test, and an answer of -1 would mark both parameters as texts.
int32_t SendPrintMessage(ApiCall& c, HWND w, UINT msg) {
  PrintData* d = dataOf(w);
  uintptr_t params[2] = {};
  // These own the texts whose addresses are sent. SendMessageW returns only after printProc has
  // handled the message, so they live long enough.
  std::u16string wide[2];
  std::string narrow[2];
  int texts = PrintMessageTexts(msg);
  for (int i = 0; i < 2; ++i) {
    const CdrHeader* item = c.item(uint32_t(3 + i));
    // A text parameter is the address of a copy: a number there other than 0 (no text) would be
    // read as one, and a text where a number belongs is no number.
    bool text = texts & (1 << i);
    // A mismatch is allowed in one case: the number 0 where a text belongs, which textParam reads
    // as an empty text.
    if (IsCharItem(item) != text) {
      int32_t v = 1;
      if (!text || CdrToInteger(item, &v) != kOk || v != 0) return c.rc = kRcValue, 0;
    }
    if (IsCharItem(item)) {
      if (d->unicode) {
        if ((c.rc = CdrToWideString(item, &wide[i])) != kOk) return 0;
        params[i] = reinterpret_cast<uintptr_t>(wide[i].c_str());
      } else {
        if ((c.rc = CdrToString(item, &narrow[i])) != kOk) return 0;
        params[i] = reinterpret_cast<uintptr_t>(narrow[i].c_str());
      }
    } else {
      int32_t v;
      if ((c.rc = CdrToInteger(item, &v)) != kOk) return 0;
      // Goes through 32 unsigned bits, so -1 is sent as 0xFFFFFFFF; printProc casts back to
      // int32_t where a sign matters.
      params[i] = uintptr_t(uint32_t(v));
    }
  }
  return int32_t(SendMessageW(w, msg, WPARAM(params[0]), LPARAM(params[1])));
}

}  // namespace p145
