// Pictures on tabs: a tab control's DATA rows with a third column of picture descriptions fill
// its 16 by 16 image list (bitmaps and icons alike) and each tab shows its own; a row whose
// picture does not load refuses the whole value and keeps the tabs. The drawn tabs are compared
// with a golden.
#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "p145_request_kit.h"
#include "proc145.h"
#include "wl_cursor_files.h"
#include "wl_test_kit.h"

#include <kalo/wl_commctrl.h>

namespace {

using p145k::call;
using p145k::Cdr;
using p145k::control;
using p145k::ints;
using p145k::Item;
using p145k::Reply;
using p145k::set;

Cdr matrix(uint32_t rows, uint32_t cols, const std::vector<Item>& cells) {
  std::vector<const CdrHeader*> heads;
  heads.reserve(cells.size());
  for (const Item& i : cells) heads.push_back(i.c.head());
  return p145::NewNestedMatrixCdr(rows, cols, heads);
}

// A 24 by 24 PNG: a green square on a transparent ground, drawn at 16 by 16 on the tab.
std::string writeSquare() {
  std::string path = testing::TempDir() + "p145_tab_square.png";
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 24, 24);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.0, 0.6, 0.0);
  cairo_rectangle(cr, 3, 3, 18, 18);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
  return path;
}

// A 16 by 16 icon: a blue frame round a see-through middle.
constexpr uint32_t kBlue = 0xFF0000FFu;
std::string writeFrameIcon() {
  std::string path = testing::TempDir() + "p145_tab_frame.ico";
  wlc::writeFile(path, wlc::iconFile(wlc::kIcoType, 16, 16, 0, 0,
                                     [](int x, int y) { return x < 3 || y < 3 || x > 12 || y > 12 ? kBlue : 0u; }));
  return path;
}

class Proc145TabPictures : public p145k::FormTest {
 protected:
  void SetUp() override {
    FormTest::SetUp();
    if (HasFatalFailure()) return;
    set(dlg, "SIZE", ints({300, 120}));
    tab = control(dlg, "tab", "", {10, 10}, {280, 80});
  }
  void TearDown() override {
    FormTest::TearDown();
    pumpAll();
  }
  HWND tabWindow() const { return HWND(uint32_t(tab)); }
  HIMAGELIST images() const { return HIMAGELIST(SendMessageW(tabWindow(), TCM_GETIMAGELIST, 0, 0)); }
  int tabImage(int i) const {
    TCITEMW it{};
    it.mask = TCIF_IMAGE;
    it.iImage = -99;
    return SendMessageW(tabWindow(), TCM_GETITEMW, WPARAM(i), LPARAM(reinterpret_cast<uintptr_t>(&it))) ? it.iImage
                                                                                                        : -99;
  }
  int tabCount() const { return int(SendMessageW(tabWindow(), TCM_GETITEMCOUNT, 0, 0)); }
  Reply setData(const Cdr& v) { return call(p145::AplSetProperty, {"AplSetProperty", tab, "DATA", Cdr(v)}); }
  int32_t tab = 0;
};

TEST_F(Proc145TabPictures, PicturesGoIntoTheImageListAndShowOnTheirTabs) {
  std::string square = writeSquare(), frame = writeFrameIcon();
  Cdr none = p145::NewEmptyIntegerVector();
  set(tab, "DATA", matrix(3, 3, {0, "Green", square.c_str(), 0, "Plain", Item(Cdr(none)), 0, "Blue", frame.c_str()}));
  ASSERT_NE(images(), nullptr);
  int cx = 0, cy = 0;
  ASSERT_TRUE(ImageList_GetIconSize(images(), &cx, &cy));
  EXPECT_EQ(cx, 16);
  EXPECT_EQ(cy, 16);
  EXPECT_EQ(ImageList_GetImageCount(images()), 2);
  const int expected[] = {0, -1, 1};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tabImage(i), expected[i]) << "tab " << i;

  pumpAll();
  expectGoldenFile(tabWindow(), std::string(P145_GOLDEN_DIR) + "/tab_pictures.png",
                   "/tmp/kalo-proc145-tab_pictures.png");

  // New pictures empty the same list first.
  set(tab, "DATA", matrix(1, 3, {0, "Only", frame.c_str()}));
  EXPECT_EQ(ImageList_GetImageCount(images()), 1);
  EXPECT_EQ(tabImage(0), 0);
}

TEST_F(Proc145TabPictures, ARowWhosePictureDoesNotLoadRefusesTheValueAndKeepsTheTabs) {
  std::string square = writeSquare();
  std::string damaged = testing::TempDir() + "p145_tab_damaged.png";
  wlc::writeFile(damaged, "\x89PNG\r\n\x1a\n not a picture");
  set(tab, "DATA", matrix(2, 3, {0, "One", square.c_str(), 0, "Two", square.c_str()}));
  struct Case {
    const char* what;
    Item picture;
  };
  const Case cases[] = {
      {"missing file", (testing::TempDir() + "p145_no_such_picture.png").c_str()},
      {"unknown extension", (testing::TempDir() + "p145_tab_square.xyz").c_str()},
      {"damaged file", damaged.c_str()},
      {"a number is no description", 5},
      {"a library other than the runtime's", p145k::nested({"bitmap", 1001, "libc.so.6"})},
  };
  for (const Case& c : cases) {
    Reply r = setData(matrix(2, 3, {0, "Fine", square.c_str(), 0, "Bad", Item(Cdr(c.picture.c))}));
    EXPECT_EQ(r.rc, 0) << c.what;
    EXPECT_EQ(r.numeric, 4) << c.what;
    EXPECT_EQ(tabCount(), 2) << c.what;
    EXPECT_EQ(ImageList_GetImageCount(images()), 2) << c.what;
  }
}

// An image list that takes no more images fails the insertion: every tab goes and the set fails.
TEST_F(Proc145TabPictures, APictureTheListRefusesDeletesAllTabs) {
  std::string square = writeSquare();
  set(tab, "DATA", matrix(1, 2, {0, "Before"}));
  HIMAGELIST gone = ImageList_Create(16, 16, ILC_COLOR4 | ILC_MASK, 1, 1);
  ImageList_Destroy(gone);
  SendMessageW(tabWindow(), TCM_SETIMAGELIST, 0, LPARAM(reinterpret_cast<uintptr_t>(gone)));
  Reply r = setData(matrix(2, 3, {0, "One", square.c_str(), 0, "Two", square.c_str()}));
  SendMessageW(tabWindow(), TCM_SETIMAGELIST, 0, 0);
  EXPECT_EQ(r.numeric, 4);
  EXPECT_EQ(tabCount(), 0);
}

}  // namespace
