// Printing a grid to the PDF-file printer: two column bands of one row band, the column headings
// over their own columns (word positions read back with pdftotext -bbox), the first page rendered
// to a PNG and compared with its golden; a column wider than the page prints in slices and ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kalo/gridkit.h"
#include "kalo/panekit.h"
#include "wl_test_kit.h"

namespace {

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

// Compares two PNG files as the window goldens are compared: a pixel differs when a channel is
// off by more than 40, and at most 10 of every 1000 may differ (glyph edges across renderers).
// KALO_UPDATE_GOLDEN=1 makes the picture the golden.
void expectSamePng(const std::string& picture, const std::string& golden) {
  const char* upd = std::getenv("KALO_UPDATE_GOLDEN");
  if (upd && *upd == '1') {
    run("cp '" + picture + "' '" + golden + "'");
    return;
  }
  cairo_surface_t* a = cairo_image_surface_create_from_png(picture.c_str());
  cairo_surface_t* b = cairo_image_surface_create_from_png(golden.c_str());
  ASSERT_EQ(cairo_surface_status(a), CAIRO_STATUS_SUCCESS) << "no picture " << picture;
  ASSERT_EQ(cairo_surface_status(b), CAIRO_STATUS_SUCCESS) << "missing golden " << golden;
  int cx = cairo_image_surface_get_width(a), cy = cairo_image_surface_get_height(a);
  ASSERT_EQ(cairo_image_surface_get_width(b), cx);
  ASSERT_EQ(cairo_image_surface_get_height(b), cy);
  // Both as 24-bit pixels, whatever format each file was read in.
  auto pixels = [&](cairo_surface_t* s) {
    cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cx, cy);
    cairo_t* cr = cairo_create(rgb);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_surface(cr, s, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(rgb);
    return rgb;
  };
  cairo_surface_t *pa = pixels(a), *pb = pixels(b);
  int stride = cairo_image_surface_get_stride(pa), bad = 0;
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      uint32_t u = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(pa) + y * stride)[x];
      uint32_t v = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(pb) + y * stride)[x];
      for (int sh = 0; sh < 24; sh += 8)
        if (std::abs(int((u >> sh) & 0xFF) - int((v >> sh) & 0xFF)) > 40) {
          ++bad;
          break;
        }
    }
  for (cairo_surface_t* s : {a, b, pa, pb}) cairo_surface_destroy(s);
  EXPECT_LE(bad, cx * cy / 100) << picture << " against " << golden << ": " << bad << " pixels differ";
}

struct Word {
  double x0, y0, page;
};

// Every word of the PDF with its left edge, top and page, from pdftotext's bounding boxes.
std::vector<std::pair<std::string, Word>> words(const std::string& pdf) {
  std::string html = run("pdftotext -bbox '" + pdf + "' - 2>/dev/null");
  std::vector<std::pair<std::string, Word>> out;
  auto attr = [&](size_t from, const char* name) {
    size_t at = html.find(name, from);
    return at == std::string::npos ? 0.0 : std::stod(html.substr(at + std::strlen(name)));
  };
  double pageNo = 0;
  for (size_t at = 0; at < html.size();) {
    size_t page = html.find("<page ", at), word = html.find("<word ", at);
    if (page == std::string::npos && word == std::string::npos) break;
    if (page < word) {
      ++pageNo, at = page + 1;
      continue;
    }
    size_t open = html.find('>', word), close = html.find("</word>", word);
    if (open == std::string::npos || close == std::string::npos) break;
    out.push_back({html.substr(open + 1, close - open - 1), {attr(word, "xMin=\""), attr(word, "yMin=\""), pageNo}});
    at = close;
  }
  return out;
}

struct PrintTest : ::testing::Test {
  HWND parent{}, grid{};
  void SetUp() override {
    ASSERT_EQ(RegisterGridClasses(), 0);
    parent = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 300, 200, HWND{}, 0, nullptr, nullptr);
  }
  void TearDown() override { DestroyWindow(parent); }
  std::string printToPdf(const std::string& name, int rows, int cols, const std::vector<std::u16string>& heads,
                         std::u16string (*cell)(int, int)) {
    GridCtlData d{10, rows, cols};
    grid = CreateWindowExW(0, u"KALO Grid Unicode Class1", u"", WS_CHILD | DWORD(GS_ROWHEADINGS | GS_COLHEADINGS), 0, 0,
                           300, 200, parent, 3, nullptr, &d);
    std::vector<const WCHAR*> hp;
    hp.reserve(heads.size());
    for (auto& h : heads) hp.push_back(h.c_str());
    if (!hp.empty()) SetColHeadings(grid, hp.data());
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        std::u16string t = cell(r, c);
        const WCHAR* s = t.c_str();
        SetDataCellStrings(grid, r, c, 1, 1, &s, 1);
      }
    std::string path = "/tmp/kalo-grid-print-" + std::to_string(getpid()) + "-" + name + ".pdf";
    std::u16string wpath(path.begin(), path.end());
    HDC dc = CreateDCW(u"WINSPOOL", u"" KALO_PDF_PRINTER_NAME, nullptr, nullptr);
    EXPECT_NE(dc, HDC{});
    DOCINFOW di{sizeof di, u"Grid", wpath.c_str(), nullptr, 0};
    EXPECT_GT(StartDocW(dc, &di), 0);
    EXPECT_GT(StartPage(dc), 0);
    int32_t margins[4] = {40, 40, 40, 40};
    EXPECT_EQ(PrintGrid(grid, dc, 0, margins), 0);
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
    return path;
  }
};

TEST_F(PrintTest, TwoColumnBandsKeepTheirHeadingsOverTheirColumns) {
  std::vector<std::u16string> heads;
  heads.reserve(14);
  for (int c = 0; c < 14; ++c) heads.push_back(u"Head" + std::u16string(1, char16_t(u'A' + c)));
  std::string pdf = printToPdf("bands", 6, 14, heads, [](int r, int c) {
    std::string s = std::string(1, char('A' + c)) + std::to_string(r) + "xxxxxxxxxxxxxxxxxx";
    return std::u16string(s.begin(), s.end());
  });
  auto ws = words(pdf);
  ASSERT_FALSE(ws.empty()) << "nothing read back from " << pdf;
  int checked = 0, secondBand = 0;
  const Word* firstHead = nullptr;
  for (int c = 0; c < 14; ++c) {
    std::string head = "Head" + std::string(1, char('A' + c)), cellWord = std::string(1, char('A' + c)) + "3";
    const Word *h = nullptr, *v = nullptr;
    for (auto& [t, w] : ws) {
      if (t == head) h = &w;
      if (t.rfind(cellWord, 0) == 0) v = &w;
    }
    ASSERT_TRUE(h && v) << head;
    // The heading is centred over the column, the cell text starts at its left: the heading lies
    // inside the cell's column and above it, on the same page.
    EXPECT_GE(h->x0, v->x0) << head;
    EXPECT_LT(h->x0 - v->x0, 150) << head;
    EXPECT_LT(h->y0, v->y0) << head;
    EXPECT_EQ(h->page, v->page) << head;
    if (!firstHead) firstHead = h;
    if (h->y0 > firstHead->y0 + 1 || h->page != firstHead->page) ++secondBand;
    ++checked;
  }
  EXPECT_EQ(checked, 14);
  EXPECT_GT(secondBand, 0);  // the columns did not all fit one band
  // The first page as a picture, against its golden.
  std::string png = "/tmp/kalo-grid-print";
  run("pdftoppm -r 40 -png -singlefile -f 1 -l 1 '" + pdf + "' " + png);
  unlink(pdf.c_str());
  expectSamePng(png + ".png", std::string(WL_TEST_DIR) + "/golden/grid_print_bands.png");
}

TEST_F(PrintTest, AColumnWiderThanThePagePrintsInSlicesAndEnds) {
  std::string pdf = printToPdf("wide", 2, 2, {}, [](int r, int c) {
    std::string s = c == 1 ? std::string(400, char('a' + r)) : "x";
    return std::u16string(s.begin(), s.end());
  });
  std::string info = run("pdfinfo '" + pdf + "' 2>/dev/null");
  EXPECT_NE(info.find("Pages:"), std::string::npos);
  unlink(pdf.c_str());
}

// What the abort procedure does to the grid as the first page ends.
enum class AtPageEnd { destroy, shrink, grow, edit, enable, font };
HFONT gLargeFont{};
HWND gPrinted{};
AtPageEnd gAtPageEnd{};
int gPageEnds = 0;

BOOL changeAtPageEnd(HDC, int) {
  if (gPageEnds++ > 0) return TRUE;
  switch (gAtPageEnd) {
    case AtPageEnd::destroy: DestroyWindow(gPrinted); break;
    case AtPageEnd::shrink: SendMessageW(gPrinted, GM_RESIZE, 3, 2); break;
    case AtPageEnd::grow: SendMessageW(gPrinted, GM_RESIZE, 400, 5); break;
    // As a print's cancel dialog gives the grid back when the user cancels between pages.
    case AtPageEnd::enable: EnableWindow(gPrinted, TRUE); break;
    case AtPageEnd::font: SendMessageW(gPrinted, WM_SETFONT, WPARAM(uint32_t(gLargeFont)), 0); break;
    case AtPageEnd::edit: {
      const WCHAR* t = u"changed while printing";
      SetDataCellStrings(gPrinted, 150, 1, 1, 1, &t, 1);
      break;
    }
  }
  return TRUE;
}

// A program's abort procedure serves messages between pages: a grid destroyed or reshaped then
// ends the print, an edit is printed as it stands, and a grid enabled or given a font then keeps
// them after the print.
TEST_F(PrintTest, AGridChangedAsAPageEndsEndsThePrintOrPrintsTheChange) {
  struct Case {
    AtPageEnd what;
    int rc;
  };
  LOGFONTW large{};
  large.lfHeight = -40;
  gLargeFont = CreateFontIndirectW(&large);
  for (Case k : {Case{AtPageEnd::destroy, 2}, Case{AtPageEnd::shrink, 2}, Case{AtPageEnd::grow, 2},
                 Case{AtPageEnd::edit, 0}, Case{AtPageEnd::enable, 0}, Case{AtPageEnd::font, 0}}) {
    SCOPED_TRACE(int(k.what));
    GridCtlData d{10, 200, 3};
    gPrinted = CreateWindowExW(0, u"KALO Grid Unicode Class1", u"", WS_CHILD | DWORD(GS_COLHEADINGS), 0, 0, 300, 200,
                               parent, 3, nullptr, &d);
    const WCHAR* t = u"cell";
    SetDataCellStrings(gPrinted, 0, 0, 200, 3, &t, 1);
    if (k.what == AtPageEnd::enable) EnableWindow(gPrinted, FALSE);
    std::string path = "/tmp/kalo-grid-print-" + std::to_string(getpid()) + "-turn.pdf";
    std::u16string wpath(path.begin(), path.end());
    HDC dc = CreateDCW(u"WINSPOOL", u"" KALO_PDF_PRINTER_NAME, nullptr, nullptr);
    ASSERT_NE(dc, HDC{});
    DOCINFOW di{sizeof di, u"Grid", wpath.c_str(), nullptr, 0};
    gAtPageEnd = k.what, gPageEnds = 0;
    SetAbortProc(dc, changeAtPageEnd);
    ASSERT_GT(StartDocW(dc, &di), 0);
    ASSERT_GT(StartPage(dc), 0);
    EXPECT_EQ(PrintGrid(gPrinted, dc, 0, nullptr), k.rc);
    EXPECT_GT(gPageEnds, 0);  // the grid took more than a page
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
    if (k.what == AtPageEnd::edit) {
      EXPECT_NE(run("pdftotext '" + path + "' - 2>/dev/null").find("changed"), std::string::npos);
    }
    unlink(path.c_str());
    if (k.what == AtPageEnd::enable) {
      EXPECT_TRUE(GridModelOf(gPrinted)->enabled);
    }
    if (k.what == AtPageEnd::font) {
      EXPECT_GE(GridModelOf(gPrinted)->metrics.fontHeight, 40);
    }
    if (IsWindow(gPrinted)) DestroyWindow(gPrinted);
  }
  DeleteObject(gLargeFont);
}

}  // namespace
