// The menu window: a template gives its parent a menu bar with the items, states, submenus and
// code-page texts it describes, and destroying the window takes the bar away and frees the item
// data; templates that do not hold together fail the creation and leave nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

// A template built item by item; nested templates are templates too.
struct Tmpl {
  std::vector<uint8_t> b;
  explicit Tmpl(uint16_t page = 1252) : b(10, 0) { b[4] = uint8_t(page), b[5] = uint8_t(page >> 8); }
  void w16(uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
  Tmpl& item(uint16_t style, uint16_t id, const std::string& text = {}, const Tmpl* sub = nullptr) {
    w16(style), w16(0), w16(id);
    if (style & 1) b.insert(b.end(), text.begin(), text.end()), b.push_back(0);
    if (style & 2) b.insert(b.end(), 4, 0);
    if (sub) {
      std::vector<uint8_t> s = sub->bytes();
      b.insert(b.end(), s.begin(), s.end());
    }
    return *this;
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out = b;
    auto n = uint32_t(out.size());
    std::memcpy(out.data(), &n, 4);
    return out;
  }
};

std::u16string textOf(HMENU m, UINT pos) {
  WCHAR buf[64] = {};
  GetMenuStringW(m, pos, buf, 64, MF_BYPOSITION);
  return buf;
}

struct MenuWindow : ::testing::Test {
  HWND owner{};
  void SetUp() override {
    PlatformId = 2;
    ASSERT_EQ(RegisterKeyboardClasses(), 0);
    WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW, 0,      0, nullptr, nullptr, nullptr,
                   HBRUSH{},  nullptr, u"Menu Owner",  nullptr};
    RegisterClassExW(&wc);
    owner = CreateWindowExW(0, u"Menu Owner", u"", WS_OVERLAPPED, 0, 0, 200, 100, HWND{}, 0, nullptr, nullptr);
  }
  void TearDown() override { DestroyWindow(owner); }
  HWND make(const std::vector<uint8_t>& t) {
    return CreateWindowExW(0, u"KALO Menu Class", u"", WS_CHILD, 0, 0, 0, 0, owner, 1, CodeDllInstance,
                           const_cast<uint8_t*>(t.data()));
  }
};

TEST_F(MenuWindow, ATemplateBecomesTheOwnersMenuBarAndGoesWithTheWindow) {
  Tmpl file;
  file.item(0x0001, 101, "&Open")
      .item(0x0004, 0)
      .item(0x2001, 102, "Caf\xe9")
      .item(0x0002, 103)
      .item(0x4001, 104, "Gone");
  Tmpl bar;
  bar.item(0x0011, 0, "&File", &file).item(0x0401, 200, "&Help");
  std::vector<uint8_t> t = bar.bytes();
  HWND mw = make(t);
  ASSERT_TRUE(IsWindow(mw));
  HMENU m = GetMenu(owner);
  ASSERT_TRUE(uint32_t(m));
  auto* rec = static_cast<MenuData*>(GetPropA(mw, "KALO Property - Menu Data"));
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(GetPropA(owner, "KALO Property - Menu Data"), rec);
  EXPECT_EQ(rec->menu, m);
  EXPECT_EQ(rec->owner, owner);
  EXPECT_EQ(rec->window, mw);
  ASSERT_EQ(GetMenuItemCount(m), 2);
  EXPECT_EQ(textOf(m, 0), u"&File");
  EXPECT_EQ(textOf(m, 1), u"&Help");
  EXPECT_TRUE(GetMenuState(m, 1, MF_BYPOSITION) & MF_MENUBREAK);
  HMENU sub = GetSubMenu(m, 0);
  ASSERT_EQ(GetMenuItemCount(sub), 5);
  EXPECT_EQ(GetMenuItemID(sub, 0), 101u);
  EXPECT_TRUE(GetMenuState(sub, 1, MF_BYPOSITION) & MF_SEPARATOR);
  EXPECT_EQ(textOf(sub, 2), u"Caf\u00e9");  // the template's code page, 1252
  EXPECT_TRUE(GetMenuState(sub, 2, MF_BYPOSITION) & MF_CHECKED);
  EXPECT_EQ(textOf(sub, 3), u"Bitmap");
  EXPECT_EQ(GetMenuItemID(sub, 3), 103u);
  EXPECT_EQ(GetMenuState(sub, 4, MF_BYPOSITION) & (MF_DISABLED | MF_GRAYED), UINT(MF_DISABLED));

  // Item data the GUI processor hangs on items goes with the window (the leak check sees it).
  for (UINT id : {101u, 102u}) {
    auto* d = static_cast<MenuItemData*>(calloc(1, sizeof(MenuItemData)));
    d->help = malloc(16);
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_DATA;
    mi.dwItemData = uintptr_t(d);
    ASSERT_TRUE(SetMenuItemInfoW(m, id, FALSE, &mi));
  }
  rec->data[0] = malloc(8);
  DestroyWindow(mw);
  EXPECT_EQ(uint32_t(GetMenu(owner)), 0u);
  EXPECT_EQ(GetPropA(owner, "KALO Property - Menu Data"), nullptr);
  EXPECT_FALSE(IsMenu(m));
}

TEST_F(MenuWindow, ItemLengthsFollowTheirKind) {
  HMENU m = CreatePopupMenu();
  Tmpl t;
  t.item(0x0001, 7, "Four");
  EXPECT_EQ(AppendMenuTemplateItem(m, t.b.data() + 10, 1252), 11u);
  Tmpl p;
  p.item(0x0002, 8);
  EXPECT_EQ(AppendMenuTemplateItem(m, p.b.data() + 10, 1252), 10u);
  Tmpl inner;
  inner.item(0x0001, 9, "In");
  Tmpl outer;
  outer.item(0x0011, 0, "Sub", &inner);
  EXPECT_EQ(AppendMenuTemplateItem(m, outer.b.data() + 10, 1252), 6u + 4u + inner.bytes().size());
  EXPECT_EQ(GetMenuItemCount(m), 3);
  PlatformId = 3;  // a platform that is neither of the two
  EXPECT_EQ(AppendMenuTemplateItem(m, t.b.data() + 10, 1252), 0u);
  PlatformId = 2;
  DestroyMenu(m);
}

TEST_F(MenuWindow, ShortTemplatesGiveAnEmptyBarAndBrokenOnesFailTheCreation) {
  std::vector<uint8_t> empty = Tmpl().bytes();
  HWND mw = make(empty);
  ASSERT_TRUE(IsWindow(mw));
  EXPECT_EQ(GetMenuItemCount(GetMenu(owner)), 0);
  DestroyWindow(mw);

  Tmpl ok;
  ok.item(0x0001, 1, "Fine");
  std::vector<uint8_t> cut = ok.bytes();
  cut[0] = uint8_t(cut.size() - 1);  // the text's ending 0 lies past the total size
  Tmpl inner;
  inner.item(0x0001, 2, "x");
  Tmpl outer;
  outer.item(0x0011, 0, "Sub", &inner);
  std::vector<uint8_t> tooBig = outer.bytes();
  tooBig[tooBig.size() - inner.bytes().size()] = 0xFF;  // the nested template claims more than there is
  std::vector<uint8_t> shortItem = Tmpl().bytes();
  shortItem.insert(shortItem.end(), {1, 0, 0});
  shortItem[0] = uint8_t(shortItem.size());
  for (const auto* t : {&cut, &tooBig, &shortItem}) {
    EXPECT_FALSE(IsWindow(make(*t)));
    EXPECT_EQ(uint32_t(GetMenu(owner)), 0u);
    EXPECT_EQ(GetPropA(owner, "KALO Property - Menu Data"), nullptr);
  }
}

TEST_F(MenuWindow, WithoutATemplateTheWindowLeavesTheMenuToItsMaker) {
  HWND mw = CreateWindowExW(0, u"KALO Menu Class", u"", WS_CHILD, 0, 0, 0, 0, owner, 1, CodeDllInstance, nullptr);
  ASSERT_TRUE(IsWindow(mw));
  EXPECT_EQ(GetPropA(mw, "KALO Property - Menu Data"), nullptr);
  EXPECT_EQ(uint32_t(GetMenu(owner)), 0u);
  DestroyWindow(mw);
}

}  // namespace
