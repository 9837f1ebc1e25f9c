// The text windows' print command on a grid editor's grid, headless: the print dialog taken as
// it comes sends the whole grid, in bands with its headings, to the PDF printer, read back with
// pdftotext; a window that is neither a text window nor a grid editor's grid is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <kalo/gridkit.h>
#include <kalo/mle.h>
#include <kalo/panekit.h>
#include <kalo/winlayer.h>
#include "wl_print_kit.h"

namespace {

struct Headless {
  Headless() {
    kalo::wl::init(kalo::wl::Backend::headless);
    // The options store and the PDF printer's folder are the test's own.
    char tmpl[] = "/tmp/kalo-gridedit-print-XXXXXX";
    home = mkdtemp(tmpl);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    setenv("CUPS_SERVER", "/nonexistent/kalo-test-cups.sock", 1);
    ok = InitializeProcess() == 0 && RegisterGridClasses() == 0;
  }
  ~Headless() { std::filesystem::remove_all(home); }
  std::string home;
  bool ok = false;
};
const Headless& env() {
  static Headless h;
  return h;
}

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

// A grid editor's frame as the printer sees it: "Window Type" 4, the grid its child 32776.
struct EditorFrame {
  HWND frame{}, grid{};
  EditorFrame(int rows, int cols) {
    frame = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 400, 300, HWND{}, 0, nullptr, nullptr);
    SetPropW(frame, u"KALO Property - Window Type", reinterpret_cast<HANDLE>(intptr_t(4)));
    GridCtlData d{10, rows, cols};
    grid = CreateWindowExW(0, u"KALO Grid Unicode Class1", u"", WS_CHILD | DWORD(GS_ROWHEADINGS | GS_COLHEADINGS), 0, 0,
                           400, 300, frame, 32776, nullptr, &d);
  }
  ~EditorFrame() {
    RemovePropW(frame, u"KALO Property - Window Type");
    DestroyWindow(frame);
  }
};

TEST(GridEditorPrint, TheWholeGridGoesToThePrinterInBands) {
  ASSERT_TRUE(env().ok);
  // Wide cells: the columns need more than one band of the page.
  EditorFrame f(40, 12);
  ASSERT_NE(f.grid, HWND{});
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 12; ++c) {
      std::string s = "r" + std::to_string(r) + "c" + std::to_string(c) + "wwwwwwwwwwwwww";
      std::u16string t(s.begin(), s.end());
      const WCHAR* p = t.c_str();
      SetDataCellStrings(f.grid, r, c, 1, 1, &p, 1);
    }
  textwin::PrintSettings settings{};
  std::string pdf = env().home + "/kalo-grid-editor-print.pdf";
  remove(pdf.c_str());
  SetTimer(HWND{}, 0, 20, kt::pressPrintOk);
  ASSERT_EQ(textwin::Print(f.grid, &settings, false, u"kalo-grid-editor-print"), 0);
  std::string out = run("pdftotext -layout '" + pdf + "' - 2>/dev/null");
  ASSERT_FALSE(out.empty()) << "no PDF at " << pdf;
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 12; ++c) {
      std::string want = "r" + std::to_string(r) + "c" + std::to_string(c) + "w";
      EXPECT_NE(out.find(want), std::string::npos) << want;
    }
  // More than one page: the bands did not all fit one.
  EXPECT_GE(std::count(out.begin(), out.end(), '\f'), 2);
  // The settings are kept for the next print.
  EXPECT_NE(settings.setup.lStructSize, 0u);
  GlobalFree(settings.print.hDevMode);
  GlobalFree(settings.print.hDevNames);
}

TEST(GridEditorPrint, AWindowThatIsNeitherTextNorAnEditorsGridIsRefused) {
  ASSERT_TRUE(env().ok);
  // A grid whose frame is no grid editor, and a plain window.
  EditorFrame f(2, 2);
  RemovePropW(f.frame, u"KALO Property - Window Type");
  textwin::PrintSettings settings{};
  EXPECT_EQ(textwin::Print(f.grid, &settings, false, u"kalo-grid-not-printed"), 1);
  EXPECT_EQ(textwin::Print(f.frame, &settings, true, u"kalo-grid-not-printed"), 1);
  EXPECT_EQ(settings.setup.lStructSize, 0u);
}

}  // namespace
