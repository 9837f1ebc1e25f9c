// Window utilities: font records, one-byte text on symbol-font windows, opening manuals.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "../common/child.h"
#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

HFONT kept{};
LRESULT keepFont(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_SETFONT) kept = HFONT(uint32_t(wp));
  if (m == WM_GETFONT) return LRESULT(uint32_t(kept));
  return DefWindowProcW(w, m, wp, lp);
}

HWND window() {
  static bool reg = [] {
    WNDCLASSEXW wc{sizeof wc, 0, keepFont, 0, 0, nullptr, nullptr, nullptr, HBRUSH{}, nullptr, u"Pk Utils", nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(reg);
  return CreateWindowExW(0, u"Pk Utils", u"", WS_OVERLAPPED, 0, 0, 50, 20, HWND{}, 0, nullptr, nullptr);
}

TEST(WindowUtilities, FontRecordsAndSymbolText) {
  testproc::Scratch scratch{"pu", "pu", ""};  // the character tables come with the process set-up
  scratch.use_here();
  setenv("XDG_CONFIG_HOME", scratch.dir().c_str(), 1);
  ASSERT_EQ(InitializeProcess(), 0);
  HWND w = window();
  LOGFONTW lf{};
  lf.lfHeight = -16;
  lf.lfWeight = FW_BOLD;
  lf.lfCharSet = SYMBOL_CHARSET;
  std::u16string face = u"DejaVu Sans";
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  HFONT f = CreateFontIndirectW(&lf);
  SendMessageW(w, WM_SETFONT, WPARAM(uint32_t(f)), 0);
  LOGFONTA out{};
  ASSERT_EQ(BuildLogFont(w, HDC{}, &out), 0);
  EXPECT_STREQ(out.lfFaceName, "DejaVu Sans");
  EXPECT_EQ(out.lfHeight, -16);
  EXPECT_EQ(out.lfWeight, FW_BOLD);
  HDC mem = CreateCompatibleDC(HDC{});
  ASSERT_EQ(BuildLogFont(w, mem, &out), 0);  // same resolution: 12 points stay 16 pixels
  EXPECT_EQ(out.lfHeight, -16);
  DeleteDC(mem);
  EXPECT_EQ(BuildLogFont(w, HDC{}, nullptr), 1);

  // Byte 0x80 of a symbol font is its glyph there: the ANSI character of that code.
  ASSERT_TRUE(SetWindowByteText(w,
                                "\x80"
                                "A"));
  WCHAR buf[8];
  GetWindowTextW(w, buf, 8);
  EXPECT_EQ(std::u16string(buf), u"\u20ACA");
  lf.lfCharSet = ANSI_CHARSET;
  HFONT plain = CreateFontIndirectW(&lf);
  SendMessageW(w, WM_SETFONT, WPARAM(uint32_t(plain)), 0);
  SetWindowByteText(w, "\x80");
  GetWindowTextW(w, buf, 8);
  EXPECT_EQ(buf[0], u'\x80');
  DestroyWindow(w);
  DeleteObject(f);
  DeleteObject(plain);
  ReleaseProcess();
}

TEST(WindowUtilities, ManualsOpenWithXdgOpenOrExplainWhyNot) {
  testproc::Scratch s{"pu", "pu", ""};
  std::string bin = s.dir() + "/bin", shelf = s.dir() + "/shelf", log = s.dir() + "/opened";
  mkdir(bin.c_str(), 0700);
  mkdir(shelf.c_str(), 0700);
  {
    std::ofstream sh(bin + "/xdg-open");
    sh << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << log << "'\n";
  }
  chmod((bin + "/xdg-open").c_str(), 0700);
  std::ofstream(shelf + "/guide.pdf") << "%PDF";
  std::ofstream("missing.pdf") << "%PDF";  // the current directory is never looked at
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  setenv("BOOKSHELF", ("relative:" + shelf).c_str(), 1);
  EXPECT_GT(OpenPdf(HWND{}, "guide"), 32);
  EXPECT_TRUE(testproc::wait_until([&] { return testproc::read_file(log) == shelf + "/guide.pdf|"; }));
  SetTimer(HWND{}, 0, 20, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(HWND{}, id);
    kalo::wl::injectKey(true, VK_RETURN, 0, U'\r');
  });
  EXPECT_EQ(OpenPdf(HWND{}, "missing"), IDOK);  // the message box was shown and answered
  unlink("missing.pdf");
  setenv("PATH", oldPath.c_str(), 1);
  unsetenv("BOOKSHELF");
}

}  // namespace

namespace {

// The status-bar text width is the bar font's own measure plus the gap between parts each side.
TEST(WindowUtilities, StatusTextWidthIsTheBarFontsMeasurePlusTheGaps) {
  kalo::wl::registerStandardControls();
  HWND host = window();
  HWND bar = CreateWindowExW(0, STATUSCLASSNAMEW, u"", WS_CHILD, 0, 0, 0, 0, host, 1, nullptr, nullptr);
  ASSERT_TRUE(IsWindow(bar));
  int borders[3] = {-1, -1, -1};
  ASSERT_TRUE(SendMessageW(bar, SB_GETBORDERS, 0, LPARAM(borders)));
  HDC dc = GetDC(bar);
  SelectObject(dc, HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT))));
  for (const char* text : {"", "Ready", "Line 12, Col 7  INS"}) {
    SIZE sz{};
    GetTextExtentPoint32A(dc, text, int(strlen(text)), &sz);
    EXPECT_EQ(GetStatusTextWidth(text), sz.cx + 2 * borders[2]) << text;
  }
  EXPECT_GT(GetStatusTextWidth("Ready"), GetStatusTextWidth("R"));
  ReleaseDC(bar, dc);
  DestroyWindow(host);
}

}  // namespace
