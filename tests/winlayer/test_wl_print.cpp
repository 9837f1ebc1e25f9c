// Printing through a printer's device context: the PDF-file printer listed whether or not CUPS
// answers, a two-page document whose text pdftotext reads back in order, page geometry from the
// device mode, PostScript by the output's extension, and the document calls refused out of order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

}  // namespace
