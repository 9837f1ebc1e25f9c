// CURSOR from .cur and .ani files: a file the test writes with known pixels becomes the window's
// cursor at its own size with its hot spot (an animation shows its first step's frame); a missing
// file, another extension and damaged bytes answer 1 and keep the cursor the window had.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p145_request_kit.h"
#include "proc145.h"
#include "wl_cursor_files.h"
#include "wl_test_kit.h"

#include <kalo/winlayer_gdi.h>

namespace {

using p145k::call;
using p145k::Reply;

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kClear = 0;

// A 20 by 24 arrow-ish cursor: red left column and top row, the rest see-through.
uint32_t redCorner(int x, int y) { return x == 0 || y == 0 ? kRed : kClear; }
uint32_t greenBlock(int x, int y) { return x < 8 && y < 8 ? kGreen : kClear; }

struct Shape {
  int cx, cy, hotX, hotY;
  uint32_t pixel00;  // the colour at (0, 0), 0x00RRGGBB
};

// The shown cursor's size, hot spot and top-left pixel.
Shape shapeOf(HCURSOR c) {
  ICONINFO ii{};
  if (!GetIconInfo(c, &ii)) return {0, 0, -1, -1, 0};
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  HDC dc = CreateCompatibleDC(HDC{});
  GetDIBits(dc, ii.hbmColor, 0, 0, nullptr, &info, DIB_RGB_COLORS);
  Shape s{info.bmiHeader.biWidth, std::abs(info.bmiHeader.biHeight), int(ii.xHotspot), int(ii.yHotspot), 0};
  std::vector<uint32_t> px(size_t(s.cx) * size_t(s.cy));
  info.bmiHeader.biHeight = -s.cy, info.bmiHeader.biBitCount = 32, info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biPlanes = 1;
  if (!px.empty() && GetDIBits(dc, ii.hbmColor, 0, UINT(s.cy), px.data(), &info, DIB_RGB_COLORS))
    s.pixel00 = px[0] & 0xFFFFFF;
  DeleteDC(dc);
  DeleteObject(ii.hbmColor);
  DeleteObject(ii.hbmMask);
  return s;
}

class Proc145CursorFile : public p145k::FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    if (HasFatalFailure()) return;
    button = p145k::control(dlg, "push button", "");
  }
  void TearDown() override {
    FormTest::TearDown();
    pumpAll();
  }
  Reply setCursor(p145k::Item v) {
    return call(p145::AplSetProperty, {"AplSetProperty", button, "CURSOR", std::move(v)});
  }
  static std::string dir() { return testing::TempDir(); }
  int32_t button = 0;
};

TEST_F(Proc145CursorFile, CursorFilesBecomeTheWindowsCursorAtTheirOwnSizeAndHotSpot) {
  wlc::writeFile(dir() + "p145_corner.cur", wlc::curFile(20, 24, 3, 5, redCorner));
  wlc::writeFile(dir() + "P145_SHOUT.CUR", wlc::curFile(16, 16, 15, 15, greenBlock));
  // Two frames; the steps show the second frame first.
  wlc::writeFile(
      dir() + "p145_spin.ani",
      wlc::aniFile({wlc::curFile(16, 16, 1, 2, redCorner), wlc::curFile(32, 32, 8, 9, greenBlock)}, {6, 12}, {1, 0}));
  struct Case {
    const char* file;
    Shape want;
  };
  const Case cases[] = {
      {"p145_corner.cur", {20, 24, 3, 5, 0xFF0000}},
      {"P145_SHOUT.CUR", {16, 16, 15, 15, 0x00FF00}},
      {"p145_spin.ani", {32, 32, 8, 9, 0x00FF00}},
  };
  for (const Case& c : cases) {
    Reply r = setCursor((dir() + c.file).c_str());
    EXPECT_EQ(r.numeric, 0) << c.file;
    Shape s = shapeOf(GetCursor());
    EXPECT_EQ(s.cx, c.want.cx) << c.file;
    EXPECT_EQ(s.cy, c.want.cy) << c.file;
    EXPECT_EQ(s.hotX, c.want.hotX) << c.file;
    EXPECT_EQ(s.hotY, c.want.hotY) << c.file;
    EXPECT_EQ(s.pixel00, c.want.pixel00) << c.file;
  }
}

TEST_F(Proc145CursorFile, FilesThatAreNoCursorAnswerOneAndKeepTheCursor) {
  const std::string cur = wlc::curFile(16, 16, 2, 2, redCorner);
  std::string truncated = cur.substr(0, cur.size() / 2);
  std::string farEntry = cur;
  farEntry[21] = '\x7F';                                           // the image's offset far past the end
  std::string badStep = wlc::aniFile({cur, cur}, {6, 6}, {0, 2});  // step 2 names no frame
  std::string noFrames = wlc::aniFile({}, {});
  wlc::writeFile(dir() + "p145_bitmap.bmp", "BM not a cursor");
  struct Case {
    const char* file;
    std::string bytes;  // written under that name; empty: no file
  };
  const Case cases[] = {
      {"p145_missing.cur", ""},
      {"p145_bitmap.bmp", ""},
      {"p145_truncated.cur", truncated},
      {"p145_far.cur", farEntry},
      {"p145_badstep.ani", badStep},
      {"p145_noframes.ani", noFrames},
      {"p145_text.cur", "just some text, no cursor"},
  };
  Reply keep = setCursor(12);  // the hourglass
  ASSERT_EQ(keep.numeric, 0);
  HCURSOR before = GetCursor();
  for (const Case& c : cases) {
    if (!c.bytes.empty()) wlc::writeFile(dir() + c.file, c.bytes);
    Reply r = setCursor((dir() + c.file).c_str());
    EXPECT_EQ(r.rc, 0) << c.file;
    EXPECT_EQ(r.numeric, 4) << c.file;
    // The old cursor stays: setting it again shows the same shape.
    SendMessageW(HWND(uint32_t(button)), WM_SETCURSOR, WPARAM(uint32_t(button)), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(GetCursor(), before) << c.file;
  }
}

// A cursor read from a file is the window's own: replacing it or closing the window destroys it.
TEST_F(Proc145CursorFile, ReplacedCursorsAreDestroyed) {
  wlc::writeFile(dir() + "p145_once.cur", wlc::curFile(16, 16, 0, 0, redCorner));
  ASSERT_EQ(setCursor((dir() + "p145_once.cur").c_str()).numeric, 0);
  HCURSOR first = GetCursor();
  ICONINFO ii{};
  ASSERT_TRUE(GetIconInfo(first, &ii));
  DeleteObject(ii.hbmColor);
  DeleteObject(ii.hbmMask);
  ASSERT_EQ(setCursor(2).numeric, 0);
  EXPECT_FALSE(GetIconInfo(first, &ii));
}

}  // namespace
