// Popup menus and template menu bars of processor 145 in the test's own process: keys posted to
// the window before the popup runs drive its modal loop, so the choice is known beforehand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "p145_request_kit.h"
#include "proc145.h"

namespace {

using p145k::call;

class Proc145Menu : public p145k::FormTest {};

// Cut 1, Copy 2, a More submenu with Alpha 3 and Beta 4, a separator, Paste 5: identifiers are
// counted depth first and separators take none.
p145k::Cdr popupItems() {
  return p145k::nested({"Cut", "Copy", p145k::nested({"More", "Alpha", "Beta"}), "", "Paste"});
}

TEST_F(Proc145Menu, KeysChooseFromAPopupAndItsSubmenu) {
  struct Case {
    const char* what;
    std::vector<UINT> keys;
    int32_t chosen;
  };
  const Case cases[] = {
      {"first item", {VK_DOWN, VK_RETURN}, 1},
      {"into the submenu", {VK_DOWN, VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}, 4},
      {"over the separator", {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, 5},
      {"escape", {VK_ESCAPE}, -1},
  };
  for (const Case& c : cases)
    for (auto fn : {p145::AplPopupMenu, p145::UniPopupMenu}) {
      for (UINT k : c.keys) PostMessageW(window(), WM_KEYDOWN, k, 0);
      p145k::Reply r = call(fn, {"AplPopupMenu", dlg, 10, 0, popupItems()});
      EXPECT_EQ(r.rc, 0) << c.what;
      EXPECT_EQ(r.numeric, c.chosen) << c.what;
    }
}

// Offsets at the ends of the integers put the popup at the edge of the coordinate space; it runs
// and answers as any other.
TEST_F(Proc145Menu, PopupOffsetsAtTheEndsOfTheIntegers) {
  const int32_t ends[][2] = {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}};
  for (const auto& e : ends) {
    PostMessageW(window(), WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(window(), WM_KEYDOWN, VK_RETURN, 0);
    p145k::Reply r = call(p145::AplPopupMenu, {"AplPopupMenu", dlg, e[0], e[1], popupItems()});
    EXPECT_EQ(r.rc, 0) << e[0] << " " << e[1];
    EXPECT_EQ(r.numeric, 1) << e[0] << " " << e[1];
  }
}

TEST_F(Proc145Menu, PopupItemsOfOtherTypesAreSkipped) {
  PostMessageW(window(), WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(window(), WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(window(), WM_KEYDOWN, VK_RETURN, 0);
  p145k::Reply r = call(p145::AplPopupMenu, {"AplPopupMenu", dlg, 0, 0, p145k::nested({"One", 7, "Two"})});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.numeric, 2);
}

// A template of two text items, "One" (5) and "Two" (6), and a submenu "Sub" holding "Three" (7).
std::string menuTemplate() {
  std::string t(10, '\0');
  auto word = [&](uint16_t v) { t += char(v & 0xFF), t += char(v >> 8); };
  auto item = [&](uint16_t style, uint16_t id, const char* text) {
    word(style), word(0), word(id);
    t += text;
    t += '\0';
  };
  item(0x0001, 5, "One");
  item(0x0001, 6, "Two");
  item(0x0011, 0, "Sub");
  size_t subStart = t.size();
  t += std::string(10, '\0');
  item(0x0001, 7, "Three");
  uint32_t subSize = uint32_t(t.size() - subStart);
  memcpy(t.data() + subStart, &subSize, 4);
  uint32_t total = uint32_t(t.size());
  memcpy(t.data(), &total, 4);
  return t;
}

TEST_F(Proc145Menu, ATemplateBecomesTheOwnersMenuBar) {
  p145k::Reply m = call(p145::WinCreateMenu, {"WinCreateMenu", dlg, p145k::Item(p145::NewStringCdr(menuTemplate()))});
  ASSERT_EQ(m.rc, 0);
  ASSERT_NE(m.numeric, 0);
  HMENU bar = GetMenu(window());
  ASSERT_NE(uint32_t(bar), 0u);
  EXPECT_EQ(GetMenuItemCount(bar), 3);
  EXPECT_EQ(GetMenuItemID(bar, 1), 6u);
  // Its items answer their properties through the menu window like those of a described menu.
  p145k::Cdr req = p145k::nested({"AplGetProperty", m.numeric, "DATA", 0, 6});
  p145::ApiCall c{HWND{}, HWND{}, req.head(), {}};
  EXPECT_EQ(p145::AplGetProperty(c), 0);
  std::string text;
  ASSERT_FALSE(c.result.empty());
  EXPECT_EQ(p145::CdrToString(CdrSubC(c.result.head(), 3), &text), p145::kOk);
  EXPECT_EQ(text, "Two");
  // A described bar replaces it and its window.
  p145k::Reply d = call(p145::AplCreateMenu, {"AplCreateMenu", dlg, p145k::nested({p145k::nested({1, "File"})})});
  EXPECT_EQ(d.rc, 0);
  EXPECT_FALSE(IsWindow(HWND(uint32_t(m.numeric))));
  EXPECT_EQ(GetMenuItemCount(GetMenu(window())), 1);
  // Bytes that are no template: empty, or a stated size beyond them.
  EXPECT_EQ(call(p145::WinCreateMenu, {"WinCreateMenu", dlg, p145k::Item(p145::NewStringCdr(""))}).rc, 3);
  std::string shortBytes = menuTemplate();
  shortBytes.resize(12);
  EXPECT_EQ(call(p145::WinCreateMenu, {"WinCreateMenu", dlg, p145k::Item(p145::NewStringCdr(shortBytes))}).rc, 4);
  EXPECT_EQ(GetMenuItemCount(GetMenu(window())), 1);
}

// A bitmap's width, 0 when the handle names none.
int bitmapWidth(HBITMAP b) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  HDC dc = CreateCompatibleDC(HDC{});
  int ok = GetDIBits(dc, b, 0, 0, nullptr, &info, DIB_RGB_COLORS);
  DeleteDC(dc);
  return ok ? int(info.bmiHeader.biWidth) : 0;
}

HBITMAP itemPicture(HMENU m, UINT which, BOOL byPosition) {
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_BITMAP;
  GetMenuItemInfoW(m, which, byPosition, &mi);
  return HBITMAP(uint32_t(reinterpret_cast<uintptr_t>(mi.hbmpItem)));
}

// Items described with (text, picture) show a button face, a copy of the program's bitmap or a
// picture of the resource library; the pictures go with the menu, the program's bitmap stays.
TEST_F(Proc145Menu, PictureItemsShowTheirPicturesUntilTheMenuGoes) {
  HDC screen = GetDC(HWND{});
  HBITMAP own = CreateCompatibleBitmap(screen, 12, 10);
  ReleaseDC(HWND{}, screen);
  int32_t handle = int32_t(uint32_t(own));
  p145k::Cdr bar = p145k::nested(
      {p145k::nested({p145k::nested({0, p145k::nested({"&File", 2})}), p145k::nested({1, p145k::nested({"Face", 1})}),
                      p145k::nested({2, p145k::nested({"Own", handle})}),
                      p145k::nested({3, p145k::nested({"Library", p145k::nested({"bitmap", 1004, "keyres"})})}),
                      p145k::nested({4, "Plain"})})});
  p145k::Reply m = call(p145::AplCreateMenu, {"AplCreateMenu", dlg, bar});
  ASSERT_EQ(m.rc, 0);
  HMENU menu = GetMenu(window());
  HMENU file = GetSubMenu(menu, 0);
  ASSERT_NE(uint32_t(file), 0u);
  HBITMAP title = itemPicture(menu, 0, TRUE), face = itemPicture(menu, 1, FALSE), copy = itemPicture(menu, 2, FALSE),
          library = itemPicture(menu, 3, FALSE);
  EXPECT_GT(bitmapWidth(title), 0);  // the submenu's own item keeps its picture
  EXPECT_GT(bitmapWidth(face), 0);
  EXPECT_NE(copy, own);
  EXPECT_EQ(bitmapWidth(copy), 12);
  EXPECT_EQ(bitmapWidth(library), 16);
  EXPECT_EQ(itemPicture(menu, 4, FALSE), HBITMAP{});
  // Its text is the item's text still.
  p145k::Reply t = call(p145::AplGetProperty, {"AplGetProperty", m.numeric, "DATA", 0, 2});
  EXPECT_EQ(t.rc, 0);

  // A picture that names nothing fails the description, and the bar stays.
  for (int32_t bad : {0, -5, handle + 7777}) {
    p145k::Cdr wrong = p145k::nested({p145k::nested({9, p145k::nested({"Bad", bad})})});
    EXPECT_EQ(call(p145::AplCreateMenu, {"AplCreateMenu", dlg, wrong}).rc, 4) << bad;
    EXPECT_EQ(GetMenu(window()), menu) << bad;
  }
  p145k::Cdr wrong =
      p145k::nested({p145k::nested({9, p145k::nested({"Bad", p145k::nested({"bitmap", 4321, "keyres"})})})});
  EXPECT_EQ(call(p145::AplCreateMenu, {"AplCreateMenu", dlg, wrong}).rc, 4);

  // A new bar lets the old one's pictures go; the program's bitmap is its own.
  p145k::Reply d = call(p145::AplCreateMenu, {"AplCreateMenu", dlg, p145k::nested({p145k::nested({1, "File"})})});
  EXPECT_EQ(d.rc, 0);
  for (HBITMAP b : {title, face, copy, library}) EXPECT_EQ(bitmapWidth(b), 0);
  EXPECT_EQ(bitmapWidth(own), 12);
  DeleteObject(own);
}

// A menu window given as the owner of a new bar is refused: the bar it carries would be replaced
// and the new menu window, its child, destroyed with it while still being set up.
TEST_F(Proc145Menu, AMenuWindowOwnsNoBar) {
  p145k::Reply m = call(p145::AplCreateMenu, {"AplCreateMenu", dlg, p145k::nested({p145k::nested({1, "File"})})});
  ASSERT_EQ(m.rc, 0);
  struct Case {
    p145::ApiFunction fn;
    p145k::Cdr desc;
  };
  const Case cases[] = {
      {p145::AplCreateMenu, p145k::nested({p145k::nested({2, "Edit"})})},
      {p145::UniCreateMenu, p145k::nested({p145k::nested({2, "Edit"})})},
      {p145::WinCreateMenu, p145::NewStringCdr(menuTemplate())},
  };
  for (const Case& c : cases) {
    p145k::Reply r = call(c.fn, {"AplCreateMenu", m.numeric, c.desc});
    EXPECT_EQ(r.rc, 4);
    EXPECT_TRUE(IsWindow(HWND(uint32_t(m.numeric))));
  }
  EXPECT_EQ(GetMenuItemCount(GetMenu(window())), 1);
}

}  // namespace
