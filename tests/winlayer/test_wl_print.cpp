// Printing through a printer's device context: the PDF-file printer listed whether or not CUPS
// answers, a two-page document whose text pdftotext reads back in order, page geometry from the
// device mode, PostScript by the output's extension, and the document calls refused out of order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_test_kit.h"

namespace {

// No CUPS server is reachable: the client library is pointed at a socket that does not exist.
const bool kNoCups = [] {
  setenv("CUPS_SERVER", "/nonexistent/kalo-test-cups.sock", 1);
  return true;
}();

std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

std::string tempPath(const std::string& ext) { return "/tmp/kalo-print-test-" + std::to_string(getpid()) + ext; }

HDC pdfPrinter(const DEVMODEW* dm = nullptr) { return CreateDCW(u"WINSPOOL", u"" KALO_PDF_PRINTER_NAME, nullptr, dm); }

TEST(Printers, ThePdfFilePrinterIsListedAndIsTheDefaultWithoutCups) {
  ASSERT_TRUE(kNoCups);
  DWORD needed = 0, count = 0;
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr, 0, &needed, &count));
  ASSERT_GT(needed, 0u);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(
      EnumPrintersW(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, nullptr, 4, buf.data(), needed, &needed, &count));
  ASSERT_EQ(count, 1u);
  auto* info = reinterpret_cast<PRINTER_INFO_4W*>(buf.data());
  EXPECT_EQ(std::u16string(info->pPrinterName), u"" KALO_PDF_PRINTER_NAME);
  EXPECT_TRUE(info->Attributes & PRINTER_ATTRIBUTE_DEFAULT);
  // The one-byte form, level 2, and the default printer.
  ASSERT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count));
  std::vector<BYTE> abuf(needed);
  ASSERT_TRUE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, abuf.data(), needed, &needed, &count));
  EXPECT_STREQ(reinterpret_cast<PRINTER_INFO_2A*>(abuf.data())->pPrinterName, KALO_PDF_PRINTER_NAME);
  EXPECT_STREQ(reinterpret_cast<PRINTER_INFO_2A*>(abuf.data())->pPortName, "FILE:");
  EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 3, buf.data(), needed, &needed, &count));
  char name[64];
  DWORD size = sizeof name;
  ASSERT_TRUE(GetDefaultPrinterA(name, &size));
  EXPECT_STREQ(name, KALO_PDF_PRINTER_NAME);
  EXPECT_EQ(uint32_t(CreateDCW(u"WINSPOOL", u"No Such Printer", nullptr, nullptr)), 0u);
}

TEST(Printing, TwoPagesToAPdfFileReadBackInOrder) {
  HDC dc = pdfPrinter();
  ASSERT_NE(uint32_t(dc), 0u);
  EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
  int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  EXPECT_EQ(dpi, 300);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 2480);  // A4 at 300 dpi
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 3508);
  EXPECT_EQ(GetDeviceCaps(dc, HORZSIZE), 210);
  LOGFONTW lf{};
  lf.lfHeight = -(12 * dpi / 72);
  lf.lfWeight = FW_NORMAL;
  std::u16string face = u"DejaVu Sans";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT font = CreateFontIndirectW(&lf);
  SelectObject(dc, font);
  EXPECT_TRUE(TextOutW(dc, 10, 10, u"drawn before the document", 25));  // harmless, not printed
  std::string path = tempPath(".pdf");
  std::u16string wpath(path.begin(), path.end());
  DOCINFOW di{sizeof di, u"Two pages", wpath.c_str(), nullptr, 0};
  ASSERT_GT(StartDocW(dc, &di), 0);
  EXPECT_EQ(StartDocW(dc, &di), SP_ERROR);  // one document at a time
  EXPECT_EQ(EndPage(dc), SP_ERROR);         // no page started
  const char16_t* lines[2][2] = {{u"Alpha first page", u"Beta still the first"},
                                 {u"Gamma second page", u"Delta the end"}};
  for (auto& page : lines) {
    ASSERT_GT(StartPage(dc), 0);
    for (int i = 0; i < 2; ++i)
      TextOutW(dc, 300, 300 + i * 100, page[i], int(std::char_traits<char16_t>::length(page[i])));
    HBRUSH hatch = CreateHatchBrush(HS_CROSS, RGB(0, 0, 200));
    SelectObject(dc, hatch);
    Ellipse(dc, 300, 600, 900, 1000);  // shapes reach the page too
    SelectObject(dc, HBRUSH(uint32_t(GetStockObject(WHITE_BRUSH))));
    DeleteObject(hatch);
    ASSERT_GT(EndPage(dc), 0);
  }
  ASSERT_GT(EndDoc(dc), 0);
  EXPECT_TRUE(DeleteDC(dc));
  DeleteObject(font);
  std::string info = run("pdfinfo '" + path + "' 2>&1");
  size_t pages = info.find("Pages:");
  ASSERT_NE(pages, std::string::npos) << info;
  EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 2) << info;
  EXPECT_NE(info.find("595.2"), std::string::npos) << info;  // A4 in points
  EXPECT_NE(info.find("Two pages"), std::string::npos) << info;
  std::string text = run("pdftotext -layout '" + path + "' - 2>&1");
  size_t a = text.find("Alpha first page"), b = text.find("Beta still the first"), ff = text.find('\f'),
         c = text.find("Gamma second page"), d = text.find("Delta the end");
  ASSERT_NE(a, std::string::npos) << text;
  ASSERT_NE(d, std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_LT(b, ff);  // the page break lies between the pages' texts
  EXPECT_LT(ff, c);
  EXPECT_LT(c, d);
  EXPECT_EQ(text.find("drawn before"), std::string::npos);
  unlink(path.c_str());
}

TEST(Printing, TheDeviceModeSetsThePageAndAbortingRemovesTheDocument) {
  DEVMODEW dm{};
  dm.dmSize = sizeof dm;
  dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_PRINTQUALITY;
  dm.dmOrientation = DMORIENT_LANDSCAPE;
  dm.dmPaperSize = DMPAPER_LETTER;
  dm.dmPrintQuality = 600;
  HDC dc = pdfPrinter(&dm);
  ASSERT_NE(uint32_t(dc), 0u);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 600);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 6600);  // 11 inches across
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 5100);
  HBITMAP bm = CreateBitmap(2, 2, 1, 32, nullptr);
  EXPECT_EQ(uint32_t(SelectObject(dc, bm)), 0u);  // a printer's context is no memory context
  DeleteObject(bm);
  // PostScript by the output's extension.
  std::string ps = tempPath(".ps");
  DOCINFOA di{sizeof di, "PostScript", ps.c_str(), nullptr, 0};
  ASSERT_GT(StartDocA(dc, &di), 0);
  StartPage(dc);
  Rectangle(dc, 100, 100, 2000, 2000);
  EndPage(dc);
  ASSERT_GT(EndDoc(dc), 0);
  std::ifstream f(ps);
  std::string head(4, '\0');
  f.read(head.data(), 4);
  EXPECT_EQ(head, "%!PS");
  unlink(ps.c_str());
  // An aborted document leaves no file.
  std::string pdf = tempPath("-aborted.pdf");
  DOCINFOA d2{sizeof d2, "Aborted", pdf.c_str(), nullptr, 0};
  ASSERT_GT(StartDocA(dc, &d2), 0);
  StartPage(dc);
  EXPECT_GT(AbortDoc(dc), 0);
  EXPECT_NE(access(pdf.c_str(), F_OK), 0);
  EXPECT_EQ(EndDoc(dc), SP_ERROR);
  // An abort procedure that answers FALSE ends the document after the page.
  ASSERT_GT(StartDocA(dc, &d2), 0);
  SetAbortProc(dc, [](HDC, int) -> BOOL { return FALSE; });
  StartPage(dc);
  EXPECT_EQ(EndPage(dc), SP_APPABORT);
  EXPECT_NE(access(pdf.c_str(), F_OK), 0);
  DeleteDC(dc);
}

// A document given a file that is already there: every way it can end short of EndDoc leaves
// that file as it was, and only a finished document replaces it, keeping its permissions.
// Nothing else is left in the folder.
TEST(Printing, AnExistingOutputFileSurvivesACancelAndIsReplacedOnlyAtTheEnd) {
  char tpl[] = "/tmp/kalo-print-keep-XXXXXX";
  ASSERT_NE(mkdtemp(tpl), nullptr);
  std::string dir = tpl, path = dir + "/report.pdf";
  auto write = [&] {
    std::ofstream(path) << "the user's own file";
    chmod(path.c_str(), 0640);
  };
  auto read = [&] {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  auto listing = [&] { return run("ls -A '" + dir + "'"); };
  enum class End { abort, abortProc, deleteDC };
  for (End end : {End::abort, End::abortProc, End::deleteDC}) {
    SCOPED_TRACE(int(end));
    write();
    HDC dc = pdfPrinter();
    DOCINFOA di{sizeof di, "Cancelled", path.c_str(), nullptr, 0};
    ASSERT_GT(StartDocA(dc, &di), 0);
    if (end == End::abortProc) SetAbortProc(dc, [](HDC, int) -> BOOL { return FALSE; });
    StartPage(dc);
    Rectangle(dc, 100, 100, 500, 500);
    if (end == End::abort) {
      EXPECT_GT(AbortDoc(dc), 0);
    } else if (end == End::abortProc) {
      EXPECT_EQ(EndPage(dc), SP_APPABORT);
    }
    DeleteDC(dc);
    EXPECT_EQ(read(), "the user's own file");
    EXPECT_EQ(listing(), "report.pdf\n");
  }
  write();
  HDC dc = pdfPrinter();
  DOCINFOA di{sizeof di, "Finished", path.c_str(), nullptr, 0};
  ASSERT_GT(StartDocA(dc, &di), 0);
  StartPage(dc);
  EndPage(dc);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  EXPECT_EQ(read().substr(0, 5), "%PDF-");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(listing(), "report.pdf\n");
  unlink(path.c_str());
  rmdir(dir.c_str());
}

// The hook fills the dialog as a user would and presses OK (or Cancel).
UINT_PTR choosePages(HWND dlg, UINT m, WPARAM, LPARAM lp) {
  if (m != WM_INITDIALOG) return 0;
  auto* pd = reinterpret_cast<PRINTDLGW*>(lp);
  EXPECT_EQ(pd->lCustData, 42);  // the hook is given the caller's record
  SetDlgItemTextW(dlg, edt3, u"3");
  CheckDlgButton(dlg, rad1, BST_UNCHECKED);
  CheckDlgButton(dlg, rad3, BST_CHECKED);
  SetDlgItemTextW(dlg, edt1, u"2");
  SetDlgItemTextW(dlg, edt2, u"40");  // beyond the last page: the last page
  EXPECT_EQ(SendDlgItemMessageW(dlg, cmb4, CB_GETCOUNT, 0, 0), 1);
  PostMessageW(dlg, WM_COMMAND, IDOK, 0);
  return 1;
}

UINT_PTR cancel(HWND dlg, UINT m, WPARAM, LPARAM) {
  if (m == WM_INITDIALOG) PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  return m == WM_INITDIALOG;
}

TEST(PrintDialog, TheChoicesComeBackInTheRecordWithAPrinterContext) {
  PRINTDLGW pd{};
  pd.lStructSize = sizeof pd;
  pd.Flags = PD_RETURNDEFAULT;
  ASSERT_TRUE(PrintDlgW(&pd));
  ASSERT_NE(pd.hDevNames, nullptr);
  auto* dn = static_cast<const DEVNAMES*>(GlobalLock(pd.hDevNames));
  EXPECT_EQ(std::u16string(reinterpret_cast<const WCHAR*>(dn) + dn->wDriverOffset), u"WINSPOOL");
  EXPECT_EQ(std::u16string(reinterpret_cast<const WCHAR*>(dn) + dn->wDeviceOffset), u"" KALO_PDF_PRINTER_NAME);
  EXPECT_TRUE(dn->wDefault & DN_DEFAULTPRN);
  GlobalUnlock(pd.hDevNames);
  // Asking for the default again with blocks in hand is the caller's mistake.
  EXPECT_FALSE(PrintDlgW(&pd));
  EXPECT_EQ(CommDlgExtendedError(), DWORD(PDERR_RETDEFFAILURE));
  pd.Flags = PD_RETURNDC | PD_ENABLEPRINTHOOK | PD_NOSELECTION;
  pd.lpfnPrintHook = choosePages;
  pd.lCustData = 42;
  pd.nMinPage = 1, pd.nMaxPage = 9, pd.nFromPage = 1, pd.nToPage = 9, pd.nCopies = 1;
  ASSERT_TRUE(PrintDlgW(&pd));
  EXPECT_TRUE(pd.Flags & PD_PAGENUMS);
  EXPECT_EQ(pd.nFromPage, 2);
  EXPECT_EQ(pd.nToPage, 9);
  EXPECT_EQ(pd.nCopies, 3);
  ASSERT_NE(uint32_t(pd.hDC), 0u);
  EXPECT_EQ(GetDeviceCaps(pd.hDC, TECHNOLOGY), DT_RASPRINTER);
  DeleteDC(pd.hDC);
  // With the device mode's copies the count goes there instead.
  pd.Flags = PD_ENABLEPRINTHOOK | PD_USEDEVMODECOPIESANDCOLLATE;
  ASSERT_TRUE(PrintDlgW(&pd));
  EXPECT_EQ(pd.nCopies, 1);
  EXPECT_EQ(static_cast<const DEVMODEW*>(GlobalLock(pd.hDevMode))->dmCopies, 3);
  GlobalUnlock(pd.hDevMode);
  EXPECT_EQ(uint32_t(pd.hDC), 0u);
  pd.lpfnPrintHook = cancel;
  EXPECT_FALSE(PrintDlgW(&pd));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  GlobalFree(pd.hDevMode);
  GlobalFree(pd.hDevNames);
}

UINT_PTR landscape(HWND dlg, UINT m, WPARAM, LPARAM) {
  if (m != WM_INITDIALOG) return 0;
  CheckDlgButton(dlg, rad1, BST_UNCHECKED);
  CheckDlgButton(dlg, rad2, BST_CHECKED);
  SendDlgItemMessageW(dlg, cmb2, CB_SETCURSEL, 3, 0);  // Letter
  SetDlgItemTextW(dlg, edt4, u"10");
  PostMessageW(dlg, WM_COMMAND, IDOK, 0);
  return 1;
}

TEST(PageSetupDialog, PaperOrientationAndMarginsInTheCallersUnits) {
  PAGESETUPDLGA psd{};
  psd.lStructSize = 84;  // a caller of the 32-bit layout asks for no more than the fields it reads
  psd.Flags = PSD_RETURNDEFAULT;
  ASSERT_TRUE(PageSetupDlgA(&psd));
  EXPECT_TRUE(psd.Flags & PSD_INHUNDREDTHSOFMILLIMETERS);
  EXPECT_EQ(psd.ptPaperSize.x, 21000);
  EXPECT_EQ(psd.ptPaperSize.y, 29700);
  EXPECT_EQ(psd.rtMargin.left, 2500);
  auto* dn = static_cast<const DEVNAMES*>(GlobalLock(psd.hDevNames));
  EXPECT_STREQ(reinterpret_cast<const char*>(dn) + dn->wDeviceOffset, KALO_PDF_PRINTER_NAME);
  GlobalUnlock(psd.hDevNames);
  psd.Flags = PSD_MARGINS | PSD_INHUNDREDTHSOFMILLIMETERS | PSD_ENABLEPAGESETUPHOOK;
  psd.lpfnPageSetupHook = landscape;
  ASSERT_TRUE(PageSetupDlgA(&psd));
  EXPECT_EQ(psd.ptPaperSize.x, 27940);  // Letter across
  EXPECT_EQ(psd.ptPaperSize.y, 21590);
  EXPECT_EQ(psd.rtMargin.left, 1000);
  EXPECT_EQ(psd.rtMargin.top, 2500);
  auto* dm = static_cast<const DEVMODEA*>(GlobalLock(psd.hDevMode));
  EXPECT_EQ(dm->dmOrientation, DMORIENT_LANDSCAPE);
  EXPECT_EQ(dm->dmPaperSize, DMPAPER_LETTER);
  GlobalUnlock(psd.hDevMode);
  // The blocks make a printer context with that page.
  dn = static_cast<const DEVNAMES*>(GlobalLock(psd.hDevNames));
  dm = static_cast<const DEVMODEA*>(GlobalLock(psd.hDevMode));
  HDC dc = CreateDCA(reinterpret_cast<const char*>(dn) + dn->wDriverOffset,
                     reinterpret_cast<const char*>(dn) + dn->wDeviceOffset, nullptr, dm);
  GlobalUnlock(psd.hDevNames);
  GlobalUnlock(psd.hDevMode);
  ASSERT_NE(uint32_t(dc), 0u);
  EXPECT_GT(GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES));
  DeleteDC(dc);
  GlobalFree(psd.hDevMode);
  GlobalFree(psd.hDevNames);
}

}  // namespace
