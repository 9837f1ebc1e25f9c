// Image push buttons under the common control procedure, drawn by it: the face, a black frame
// while focused, a raised edge that is bumped while pushed, a focus rectangle on pictures of 33
// pixels and more, and the picture centred, a pixel right and down while pushed.
#include "kalo/panekit.h"
#include "wl_test_kit.h"

namespace {

uint32_t rgb(COLORREF c) { return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c); }

TEST(ImageButtons, TheControlProcedureDrawsFramesEdgesAndFocus) {
  ASSERT_TRUE(kalo::wl::init(kalo::wl::Backend::headless));
  kalo::wl::registerStandardControls();
  HWND p = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 240, 70, HWND{}, 0, nullptr, nullptr);
  std::vector<uint32_t> big(40 * 40, 0x00A000), small(16 * 16, 0x2040C0);
  HBITMAP large = CreateBitmap(40, 40, 1, 32, big.data()), little = CreateBitmap(16, 16, 1, 32, small.data());
  auto button = [&](int x, HBITMAP bm, int id) {
    HWND b = CreateWindowExW(0, u"Button", u"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_BITMAP, x, 5,
                             54, 54, p, UINT_PTR(id), nullptr, nullptr);
    EXPECT_EQ(AplSubclassControl(b, 23, 1), 0);
    SendMessageW(b, BM_SETIMAGE, IMAGE_BITMAP, LPARAM(uint32_t(bm)));
    return b;
  };
  HWND plain = button(5, large, 1), focused = button(63, large, 2), pushed = button(121, large, 3),
       smallFocused = button(179, little, 4);
  (void)plain;
  SetFocus(focused);
  SendMessageW(pushed, BM_SETSTATE, TRUE, 0);
  pumpAll();
  Pixels px = grab(p);
  uint32_t face = rgb(GetSysColor(COLOR_BTNFACE)), light = rgb(GetSysColor(COLOR_3DLIGHT));
  // Focused: the black frame outside the edge; not focused: the edge at the border.
  EXPECT_EQ(px.at(63, 5), 0x000000u);
  EXPECT_NE(px.at(5, 5), 0x000000u);
  EXPECT_EQ(px.at(5, 5), light);  // the raised edge's light outer line
  // The picture centred: 7 pixels in on a 54-pixel button with a 40-pixel bitmap; pushed, one more.
  EXPECT_EQ(px.at(5 + 7, 5 + 7), 0x00A000u);
  EXPECT_NE(px.at(121 + 7, 5 + 7), 0x00A000u);
  EXPECT_EQ(px.at(121 + 8, 5 + 8), 0x00A000u);
  // The focus rectangle lies over a picture of 33 pixels and more, never a smaller one.
  auto dotted = [&](int x0, int y) {
    int dark = 0;
    for (int x = x0 + 10; x < x0 + 44; ++x) dark += px.at(x, y) != 0x00A000u && px.at(x, y) != face;
    return dark;
  };
  EXPECT_GT(dotted(63, 5 + 1 + 2 + 4), 5);  // frame 1, edge 2, then 2 × 1 + 2
  EXPECT_EQ(dotted(5, 5 + 2 + 4), 0);       // not focused, not pushed
  SetFocus(smallFocused);
  pumpAll();
  px = grab(p);
  EXPECT_EQ(px.at(179, 5), 0x000000u);
  int marks = 0;
  for (int x = 179 + 8; x < 179 + 46; ++x) marks += px.at(x, 5 + 7) != face;
  EXPECT_EQ(marks, 0);
  SetFocus(focused);
  pumpAll();
  expectGolden(p, "pk_image_buttons");
  DestroyWindow(p);
  DeleteObject(large);
  DeleteObject(little);
}

}  // namespace
