// The resource library as the processes load it: each kind found by id in the library that
// InitializeProcess loads, nothing from an unknown id or an instance that is no loaded library,
// and damaged menu templates refused whole.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "kalo/panekit.h"
#include "kalo/winlayer_gdi.h"
#include "kalo/wl_resource.h"
#include "../common/child.h"

namespace {

using testproc::Scratch;

// Exercises the resource loaders against the library that InitializeProcess puts in
// ResourceDllInstance, with the window layer switched to its headless backend by a static object
// before any test runs. The Resources fixture sets up a scratch directory and the process state
// for each test and releases the process afterwards. Its tests load a resource by number, read it
// back through the ordinary window calls and compare text, commands or pixels with fixed values.
// The template suite at the end uses no fixture and hands hand-built bytes straight to
// LoadMenuIndirectW.
struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

// The member scratch is built before the constructor body and destroyed after the destructor body,
// so the directory exists for the whole span from InitializeProcess to ReleaseProcess.
struct Resources : ::testing::Test {
  Scratch scratch{"pk", "pk", ""};
  Resources() {
    scratch.use_here();
    // Set before InitializeProcess, so that a configuration looked up during start-up comes from
    // the scratch directory. The last argument, 1, replaces a value already in the environment.
    setenv("XDG_CONFIG_HOME", scratch.dir().c_str(), 1);
    EXPECT_EQ(InitializeProcess(), 0);
  }
  ~Resources() override { ReleaseProcess(); }
  // Gives an empty string when the call reports zero or a negative count, so a missing item shows
  // as a text mismatch. The buffer holds 127 characters and the end mark.
  static std::u16string itemText(HMENU m, int pos) {
    WCHAR buf[128]{};
    int n = GetMenuStringW(m, UINT(pos), buf, 128, MF_BYPOSITION);
    return std::u16string(buf, size_t(n > 0 ? n : 0));
  }
  // A bitmap can be read by GetPixel once it is selected into a memory context. The former bitmap
  // is put back before DeleteDC, because the caller still owns bm and deletes it later. A point
  // outside the bitmap gives 0xFFFFFFFF.
  static COLORREF pixel(HBITMAP bm, int x, int y) {
    HDC dc = CreateCompatibleDC(HDC{});
    HBITMAP old = SelectObject(dc, bm);
    COLORREF c = GetPixel(dc, x, y);
    SelectObject(dc, old);
    DeleteDC(dc);
    return c;
  }
};

TEST_F(Resources, TheLibraryIsLoadedBesideTheRuntime) { ASSERT_NE(ResourceDllInstance, nullptr); }

TEST_F(Resources, StringsByIdInBothForms) {
  struct Case {
    UINT id;
    std::u16string text;
  } cases[] = {{1, u"KALO"}, {2, u"KALO Session Manager"}, {5, u"KALO Printing"}, {6, u""}, {4000, u""}};
  // Ids 6 and 4000 expect length 0 and an empty text. Since buf starts uninitialised, the second
  // check also requires the loader to write the end mark when it finds nothing.
  for (const Case& c : cases) {
    WCHAR buf[64];
    EXPECT_EQ(LoadStringW(ResourceDllInstance, c.id, buf, 64), int(c.text.size())) << c.id;
    EXPECT_EQ(std::u16string(buf), c.text) << c.id;
  }
  char small[5];
  EXPECT_EQ(LoadStringA(ResourceDllInstance, 2, small, 5), 4);  // cut to the buffer, ended by 0
  EXPECT_STREQ(small, "KALO");
  // A buffer size of 0 asks for a pointer to the stored text instead of a copy, which is why the
  // address of a pointer is passed as the buffer. The text need not end in 0 there, so the string
  // is built from the returned length, 18.
  const WCHAR* direct = nullptr;
  EXPECT_EQ(LoadStringW(ResourceDllInstance, 3, reinterpret_cast<LPWSTR>(&direct), 0), 18);
  EXPECT_EQ(std::u16string(direct, 18), u"KALO Object Editor");
}

TEST_F(Resources, MenusWithTheirSubmenusAndCommands) {
  HMENU session = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(1009));
  ASSERT_TRUE(IsMenu(session));
  EXPECT_EQ(GetMenuItemCount(session), 8);
  EXPECT_EQ(itemText(session, 4), u"&Debug");
  EXPECT_EQ(GetMenuItemID(GetSubMenu(session, 4), 0), 1403u);  // stops at every line
  EXPECT_EQ(itemText(session, 1), u"&Edit");
  EXPECT_EQ(itemText(session, 2), u"&Session");
  EXPECT_EQ(GetMenuItemID(GetSubMenu(session, 2), 0), 1210u);  // attention
  // A submenu belongs to the menu that holds it. Destroying session destroys edit too, so edit
  // gets no DestroyMenu of its own and must not be used after that call.
  HMENU edit = GetSubMenu(session, 1);
  EXPECT_EQ(GetMenuItemID(edit, 0), 1640u);
  EXPECT_EQ(GetMenuState(edit, 2, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
  EXPECT_EQ(itemText(edit, 4), u"&Copy\tCtrl+C");
  EXPECT_EQ(GetMenuItemID(edit, 4), 1540u);
  DestroyMenu(session);

  // The editors' menu bar: its Debug submenu, which the gutter opens, holds the stop and trace items.
  HMENU gutter = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(1005));
  // The submenu is searched for by its plain name, without the & that marks a mnemonic in a menu
  // text.
  HMENU debug = FindSubMenuHandle(gutter, u"Debug");
  ASSERT_TRUE(IsMenu(debug));
  EXPECT_EQ(GetMenuItemID(debug, 0), 1402u);
  EXPECT_EQ(GetMenuItemID(debug, 1), 1408u);
  DestroyMenu(gutter);

  EXPECT_FALSE(IsMenu(LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(4321))));
}

// Walks the menu depth first and appends the command ids to out. A separator gives id 0 and an
// item without a command gives UINT(-1), so both are skipped. Repeated ids are kept, which lets
// the callers detect a command offered twice.
void collectCommands(HMENU m, std::vector<UINT>& out) {
  for (int i = 0, n = GetMenuItemCount(m); i < n; ++i) {
    if (HMENU sub = GetSubMenu(m, i); IsMenu(sub)) collectCommands(sub, out);
    else if (UINT id = GetMenuItemID(m, i); id != 0 && id != UINT(-1)) out.push_back(id);
  }
}

// The monitor's menu offers each command its window answers, once, and its keys reach two of them.
TEST_F(Resources, TheMonitorMenuOffersEveryMonitorCommand) {
  HMENU m = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(1010));
  ASSERT_TRUE(IsMenu(m));
  std::vector<UINT> got;
  collectCommands(m, got);
  // The order within the menu does not matter, as both lists are sorted before comparing. Equality
  // then means the same 17 ids with the same counts: a missing, extra or doubled command fails.
  std::vector<UINT> want{2560, 2480, 2500, 3030, 3050, 2980, 2510, 2890, 2880,
                         2910, 2040, 1260, 1810, 1840, 1890, 2520, 2580};
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  DestroyMenu(m);
  HACCEL a = LoadAcceleratorsW(ResourceDllInstance, 1002);
  ACCEL e[4];
  // The buffer has room for four entries although two are expected, so a table that runs on too
  // far is seen as a count of 3 or 4. The assertion also keeps the loop below from reading entries
  // that were not filled.
  ASSERT_EQ(CopyAcceleratorTableW(a, e, 4), 2);
  for (int i = 0; i < 2; ++i) EXPECT_NE(std::find(want.begin(), want.end(), UINT(e[i].cmd)), want.end());
  DestroyAcceleratorTable(a);
}

// The dialog editor's menu holds every command its menu state and pictures name, and its two
// key tables load.
TEST_F(Resources, TheDialogEditorMenuHoldsTheEditorsCommands) {
  HMENU m = LoadMenuW(ResourceDllInstance, MAKEINTRESOURCEW(1004));
  ASSERT_TRUE(IsMenu(m));
  std::vector<UINT> got;
  collectCommands(m, got);
  // Unlike the monitor test, this list need not be complete: each id here has to occur exactly
  // once in the menu, while further commands in the menu do not fail the test.
  const UINT named[] = {1030, 1040,  1050,  1060,  1070,  1080,  1150,  1160, 1180, 1190, 2850, 2860, 1550, 1540, 1600,
                        1260, 1520,  2920,  2550,  2830,  1290,  3010,  1700, 1020, 1250, 1340, 1280, 1680, 1770, 1790,
                        2050, 2100,  2540,  2570,  2610,  2630,  1930,  3130, 2840, 2870, 2970, 2270, 3040, 2960, 2900,
                        1780, 15010, 15020, 15030, 15060, 15100, 15080, 2710, 2580, 1690, 3100, 2760, 2770, 1170};
  for (UINT id : named) EXPECT_EQ(std::count(got.begin(), got.end(), id), 1) << id;
  // Looked up by command, so the item is found in whichever submenu holds it. The mask leaves its
  // other state flags out of the comparison.
  EXPECT_EQ(GetMenuState(m, 2900, MF_BYCOMMAND) & MF_CHECKED, UINT(MF_CHECKED));
  DestroyMenu(m);
  for (uintptr_t id : {1004u, 1014u}) {
    HACCEL a = LoadAcceleratorsW(ResourceDllInstance, id);
    ASSERT_NE(uint32_t(a), 0u) << id;
    ACCEL e[8];
    int n = CopyAcceleratorTableW(a, e, 8);
    EXPECT_GT(n, 0) << id;
    // Command 9 is accepted in the key tables although it is not in the named list. Other keys
    // must lead to a command the menu was just shown to hold.
    for (int i = 0; i < n; ++i) EXPECT_TRUE(e[i].cmd == 9 || std::count(named, std::end(named), e[i].cmd)) << id;
    DestroyAcceleratorTable(a);
  }
}

TEST_F(Resources, AcceleratorTablesEndAtTheirLastEntry) {
  HACCEL a = LoadAcceleratorsW(ResourceDllInstance, 1015);
  ASSERT_NE(uint32_t(a), 0u);
  ACCEL e[16];
  // Sixteen slots for seven entries: a loader that missed the end of the table would return a
  // larger count.
  ASSERT_EQ(CopyAcceleratorTableW(a, e, 16), 7);
  EXPECT_EQ(e[0].fVirt, FVIRTKEY | FCONTROL);
  EXPECT_EQ(e[0].key, 'A');
  EXPECT_EQ(e[0].cmd, 1590);
  EXPECT_EQ(e[6].key, 'Z');
  EXPECT_EQ(e[6].fVirt, FVIRTKEY | FCONTROL);  // the end mark is not a flag of the entry
  DestroyAcceleratorTable(a);
  // A table given to the layer comes before the library's own.
  ACCEL mine{FVIRTKEY, 0x70, 77};
  // The same id now has two sources. The count tells them apart: 1 for the table given here, 7 for
  // the one in the library.
  kalo::wl::addAcceleratorResource(ResourceDllInstance, 1015, &mine, 1);
  a = LoadAcceleratorsW(ResourceDllInstance, 1015);
  // With no buffer and size 0 the call copies nothing and returns the number of entries.
  EXPECT_EQ(CopyAcceleratorTableW(a, nullptr, 0), 1);
  DestroyAcceleratorTable(a);
  // The test withdraws its own table by passing none, so that it is not left standing for tests
  // that run later in this process.
  kalo::wl::addAcceleratorResource(ResourceDllInstance, 1015, nullptr, 0);
  EXPECT_EQ(uint32_t(LoadAcceleratorsW(ResourceDllInstance, 1999)), 0u);
}

TEST_F(Resources, DialogsFromTheirTemplates) {
  // Creates a modeless dialog, so the call returns with the window at once. No dialog procedure is
  // given: the title and the controls have to come from the template alone.
  HWND d = CreateDialogParamW(ResourceDllInstance, MAKEINTRESOURCEW(1016), HWND{}, nullptr, 0);
  ASSERT_TRUE(IsWindow(d));
  WCHAR title[64];
  GetWindowTextW(d, title, 64);
  EXPECT_EQ(std::u16string(title), u"Find and Change");
  for (int id : {11, 12, 15, 16, 19, 112, 104, 105, 106, 107, 108}) EXPECT_TRUE(IsWindow(GetDlgItem(d, id))) << id;
  WCHAR label[32];
  GetWindowTextW(GetDlgItem(d, 112), label, 32);
  EXPECT_EQ(std::u16string(label), u"&Highlight");
  DestroyWindow(d);
  EXPECT_FALSE(IsWindow(CreateDialogParamW(ResourceDllInstance, MAKEINTRESOURCEW(4321), HWND{}, nullptr, 0)));
}

TEST_F(Resources, PicturesCursorsAndPages) {
  // Icons: transparent corners in the mask, the face colour inside.
  HICON icon = LoadIconW(ResourceDllInstance, MAKEINTRESOURCEW(1001));
  ASSERT_NE(icon, nullptr);
  ICONINFO ii{};
  ASSERT_TRUE(GetIconInfo(icon, &ii));
  // In an icon's mask, white marks a transparent pixel and black an opaque one. The corner at (0,
  // 0) is therefore see-through and (1, 1) shows the colour bitmap.
  EXPECT_EQ(pixel(ii.hbmMask, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(pixel(ii.hbmMask, 1, 1), RGB(0, 0, 0));
  EXPECT_EQ(pixel(ii.hbmColor, 1, 1), RGB(0x1F, 0x5F, 0xA8));
  // GetIconInfo hands out new bitmaps that belong to the caller, so both are deleted here in
  // addition to the icon.
  DeleteObject(ii.hbmMask);
  DeleteObject(ii.hbmColor);
  DestroyIcon(icon);
  // Bitmaps: the strip of six 16-pixel pictures, top row first.
  HBITMAP strip = LoadBitmapW(ResourceDllInstance, MAKEINTRESOURCEW(1001));
  ASSERT_NE(uint32_t(strip), 0u);
  EXPECT_EQ(pixel(strip, 0, 0), RGB(0xC0, 0xC0, 0xC0));
  EXPECT_EQ(pixel(strip, 1, 0), RGB(0x20, 0x20, 0x20));
  // x = 16 * 5 + 1 = 81 is the second column of the sixth picture. The pictures cover columns 0 to
  // 95, so x = 96 below is the first column outside.
  EXPECT_EQ(pixel(strip, 16 * 5 + 1, 1), RGB(0x5D, 0x6D, 0x7E));
  EXPECT_EQ(pixel(strip, 96, 0), 0xFFFFFFFFu);  // six pictures wide: outside
  DeleteObject(strip);
  // Cursors name the system's sizing shapes.
  EXPECT_EQ(LoadCursorW(ResourceDllInstance, MAKEINTRESOURCEW(1001)), LoadCursorW(nullptr, IDC_SIZENS));
  EXPECT_EQ(LoadCursorW(ResourceDllInstance, MAKEINTRESOURCEW(1002)), LoadCursorW(nullptr, IDC_SIZEWE));
  EXPECT_EQ(LoadCursorW(ResourceDllInstance, MAKEINTRESOURCEW(1003)), nullptr);
  // A help page of the symbols, raw rich text.
  HRSRC r = FindResourceW(ResourceDllInstance, MAKEINTRESOURCEW(999), MAKEINTRESOURCEW(RT_HELPTEXT));
  ASSERT_NE(uint32_t(r), 0u);
  auto* p = static_cast<const char*>(LockResource(LoadResource(ResourceDllInstance, r)));
  // The resource is raw bytes with no promised end mark, so the string takes its length from
  // SizeofResource.
  std::string page(p, SizeofResource(ResourceDllInstance, r));
  // rfind with start position 0 can match at the very beginning only, which makes this a test of
  // the prefix.
  EXPECT_EQ(page.rfind("{\\rtf1", 0), 0u);
  EXPECT_NE(page.find("KeyCombination"), std::string::npos);
  EXPECT_EQ(uint32_t(FindResourceW(ResourceDllInstance, MAKEINTRESOURCEW(998), MAKEINTRESOURCEW(RT_HELPTEXT))), 0u);
}

TEST_F(Resources, AnInstanceThatIsNoLoadedLibraryFindsNothing) {
  int local = 0;
  // Three values that name no library: null, the address of a local variable, and an arbitrary low
  // number. The loaders have to reject them without reading through them as if they were library
  // handles.
  for (HINSTANCE inst : {HINSTANCE{}, HINSTANCE(&local), HINSTANCE(uintptr_t(0x1000))}) {
    EXPECT_FALSE(IsMenu(LoadMenuW(inst, MAKEINTRESOURCEW(1009))));
    WCHAR buf[8];
    EXPECT_EQ(LoadStringW(inst, 1, buf, 8), 0);
    EXPECT_EQ(LoadIconW(inst, MAKEINTRESOURCEW(1001)), nullptr);
    EXPECT_EQ(uint32_t(LoadAcceleratorsW(inst, 1015)), 0u);
  }
  // The library's base address stands for it as well as its handle.
  Dl_info info{};
  size_t n = 0;
  // The returned bytes lie inside the loaded library, so dladdr on that pointer yields the
  // library's base address. That differs in kind from the handle in ResourceDllInstance, and
  // LoadMenuW has to accept either.
  const unsigned char* any = kalo::wl::resourceBytes(ResourceDllInstance, RT_MENU, 1009, &n);
  ASSERT_TRUE(any && dladdr(any, &info));
  EXPECT_TRUE(IsMenu(LoadMenuW(info.dli_fbase, MAKEINTRESOURCEW(1009))));
}

TEST(MenuTemplates, DamagedTemplatesAreRefusedWhole) {
  // Writes each number as a 16-bit word, low byte first: 0x80 becomes 80 00 and 'A' becomes 41 00.
  auto w = [](std::initializer_list<int> v) {
    std::vector<BYTE> b;
    for (int x : v) b.push_back(BYTE(x & 0xFF)), b.push_back(BYTE(x >> 8));
    return b;
  };
  // The words are a version, an offset to the first item, then the items. A plain item is flags,
  // command and zero-ended text; a popup has no command and is followed by its own items. Flag
  // 0x80 marks the last item of a level and 0x10 a popup, so 0x90 is a popup that ends its level.
  // In the second case popup "P" holds item "x" with command 9.
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    bool ok;
  } cases[] = {
      {"one item", w({0, 0, 0x80, 7, 'A', 0}), true},
      {"a popup holding one item", w({0, 0, 0x90, 'P', 0, 0x80, 9, 'x', 0}), true},
      {"empty", {}, false},
      {"header only", w({0, 0}), false},
      {"version 1", w({1, 0, 0x80, 7, 'A', 0}), false},
      {"offset beyond the end", w({0, 40, 0x80, 7, 'A', 0}), false},
      {"text without its end", w({0, 0, 0x80, 7, 'A', 'B'}), false},
      {"no last item", w({0, 0, 0, 7, 'A', 0}), false},
      {"a popup without items", w({0, 0, 0x90, 'P', 0}), false},
      {"odd length", {0, 0, 0, 0, 0x80, 0, 7}, false},
  };
  // The byte count is passed with the data because several cases break off early, and only the
  // count shows where. The empty case passes size 0 with a pointer that may be null.
  for (const Case& c : cases) {
    HMENU m = LoadMenuIndirectW(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(IsMenu(m) != 0, c.ok) << c.what;
    if (IsMenu(m)) DestroyMenu(m);
  }
  // Popups nested without end are cut off rather than followed.
  std::vector<BYTE> deep = w({0, 0});
  // Each round adds three words, a popup "P" whose items start with the next popup, giving 4 + 40
  // * 6 = 244 bytes. No level ever reaches a plain item.
  for (int i = 0; i < 40; ++i) {
    auto item = w({0x90, 'P', 0});
    deep.insert(deep.end(), item.begin(), item.end());
  }
  EXPECT_FALSE(IsMenu(LoadMenuIndirectW(deep.data(), deep.size())));
}

}  // namespace
