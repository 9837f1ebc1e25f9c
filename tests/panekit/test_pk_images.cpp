// Pictures from bytes and files as bitmaps and icons, the start and stop of the picture services,
// the conversions between icons and bitmaps, and the control initialisation block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

// A 2 by 2 PNG: red and see-through white over green and blue.
const unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49,
                              0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06,
                              0x00, 0x00, 0x00, 0x72, 0xB6, 0x0D, 0x24, 0x00, 0x00, 0x00, 0x14, 0x49, 0x44,
                              0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x08, 0x18, 0x80,
                              0x14, 0x03, 0x98, 0x0D, 0x00, 0x51, 0xC0, 0x08, 0xF8, 0x5D, 0x26, 0x5F, 0xFF,
                              0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// The bitmap's pixels, top row first, as 0xRRGGBB.
std::vector<uint32_t> pixels(HBITMAP bm, int* cx, int* cy) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  HDC dc = CreateCompatibleDC(HDC{});
  GetDIBits(dc, bm, 0, 0, nullptr, &info, DIB_RGB_COLORS);
  *cx = info.bmiHeader.biWidth, *cy = std::abs(info.bmiHeader.biHeight);
  info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), *cx, -*cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<uint32_t> px(size_t(*cx) * size_t(*cy));
  GetDIBits(dc, bm, 0, UINT(*cy), px.data(), &info, DIB_RGB_COLORS);
  DeleteDC(dc);
  for (auto& p : px) p &= 0xFFFFFF;
  return px;
}

TEST(PictureServices, BytesAndFilesBecomeBitmapsAndIconsOfTheAskedSize) {
  ASSERT_EQ(GdiPlusRun(1), 0);
  auto bm = HBITMAP(uint32_t(GdiPlusLoadImageData(kPng, sizeof kPng, 0, 0, 1)));
  ASSERT_TRUE(uint32_t(bm));
  int cx = 0, cy = 0;
  // The see-through pixel lies on white.
  EXPECT_EQ(pixels(bm, &cx, &cy), (std::vector<uint32_t>{0xFF0000, 0xFFFFFF, 0x00FF00, 0x0000FF}));
  EXPECT_EQ(cx, 2);
  DeleteObject(bm);

  bm = HBITMAP(uint32_t(GdiPlusLoadImageData(kPng, sizeof kPng, 8, 6, 1)));
  pixels(bm, &cx, &cy);
  EXPECT_EQ(cx * 100 + cy, 806);
  DeleteObject(bm);

  EXPECT_EQ(GdiPlusLoadImageData(kPng, sizeof kPng, 0, 0, 2), 0u);  // no such kind
  EXPECT_EQ(GdiPlusLoadImageData("not a picture", 13, 0, 0, 1), 0u);
  EXPECT_EQ(GdiPlusLoadImageData(kPng, 30, 0, 0, 1), 0u);  // cut short
  // A BMP header claiming 30000 by 30000 pixels is refused before anything that size is made.
  unsigned char huge[54] = {'B', 'M', 0, 0,    0,    0, 0, 0,    0,    0, 54, 0, 0, 0,  40,
                            0,   0,   0, 0x30, 0x75, 0, 0, 0x30, 0x75, 0, 0,  1, 0, 24, 0};
  EXPECT_EQ(GdiPlusLoadImageData(huge, sizeof huge, 0, 0, 1), 0u);

  std::string file = std::string(testing::TempDir()) + "/pk picture.png";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  std::u16string wide(file.begin(), file.end());
  auto icon = reinterpret_cast<HICON>(GdiPlusLoadImageFile(wide.c_str(), 0, 0, 3));
  ASSERT_NE(icon, nullptr);
  ICONINFO ii{};
  ASSERT_TRUE(GetIconInfo(icon, &ii));
  DeleteObject(ii.hbmColor);
  DeleteObject(ii.hbmMask);

  // An icon's see-through parts become opaque black; a bitmap becomes an icon.
  bm = HBITMAP(GdiPlusIconToBitmap(icon));
  EXPECT_EQ(pixels(bm, &cx, &cy), (std::vector<uint32_t>{0xFF0000, 0x000000, 0x00FF00, 0x0000FF}));
  HICON back = GdiPlusBitmapToIcon(bm);
  EXPECT_NE(back, nullptr);
  DestroyIcon(back);
  DeleteObject(bm);
  DestroyIcon(icon);
  EXPECT_EQ(GdiPlusLoadImageFile(u"/no/such/picture.png", 0, 0, 1), 0u);

  // Stopped, the services give nothing until started again.
  GdiPlusRun(0);
  EXPECT_EQ(EnsureGdiPlus(), 0);
  EXPECT_EQ(GdiPlusLoadImageData(kPng, sizeof kPng, 0, 0, 1), 0u);
  GdiPlusRun(1);
  bm = HBITMAP(uint32_t(GdiPlusLoadImageData(kPng, sizeof kPng, 0, 0, 1)));
  EXPECT_TRUE(uint32_t(bm));
  DeleteObject(bm);
  unlink(file.c_str());
}

TEST(PictureServices, TheInitialisationBlockHoldsTheTextInUtf16) {
  InitializeProcess();  // the code-page tables
  auto* empty = static_cast<uint8_t*>(MakeDlgInitA(""));
  ASSERT_NE(empty, nullptr);
  uint16_t w0, w1;
  uint32_t n;
  std::memcpy(&w0, empty, 2);
  std::memcpy(&n, empty + 8, 4);
  EXPECT_EQ(w0, 10);
  EXPECT_EQ(n, 0u);
  free(empty);
  auto* b = static_cast<uint8_t*>(MakeDlgInitA("Ab\xE9"));
  ASSERT_NE(b, nullptr);
  std::memcpy(&w0, b, 2);
  std::memcpy(&w1, b + 2, 2);
  std::memcpy(&n, b + 8, 4);
  EXPECT_EQ(w0, 16);
  EXPECT_EQ(w1, 0x376);
  EXPECT_EQ(n, 3u);
  char16_t text[3];
  std::memcpy(text, b + 12, 6);
  EXPECT_EQ(std::u16string(text, 3), u"Ab\u00E9");
  free(b);
  ReleaseProcess();
}

}  // namespace
