// Pop-up windows on the headless backend, driven by injected input as a person would: a context
// menu in windows of its own that reaches past its owner, with a cascading submenu, chosen by
// mouse and by keys and turned back from the screen's edge; the combo box's drop-down list chosen
// by mouse and by keys, cancelled by a press elsewhere, and the edit part of a CBS_DROPDOWN combo;
// a tool tip that shows below the pointer, past its owner, and hides when the pointer leaves;
// menu items with pictures beside their text or as the whole item.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_dlgtemplate.h"
#include "wl_test_kit.h"

namespace {

// Steps run one per timer tick from whatever loop is running (the popup's own, while it tracks).
std::vector<std::function<void()>> steps;
size_t stepAt = 0;
void runSteps(std::vector<std::function<void()>> s) {
  steps = std::move(s);
  stepAt = 0;
  SetTimer(HWND{}, 0, 15, [](HWND, UINT, UINT_PTR id, DWORD) {
    if (stepAt < steps.size()) {
      auto f = steps[stepAt++];
      f();
    } else {
      KillTimer(HWND{}, id);
    }
  });
}

std::u16string classOf(HWND w) {
  WCHAR buf[64] = {};
  GetClassNameW(w, buf, 64);
  return buf;
}

// The visible top-level windows of a class, topmost first.
std::vector<HWND> shown(const std::u16string& cls) {
  std::vector<HWND> out;
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); uint32_t(w); w = GetWindow(w, GW_HWNDNEXT))
    if (IsWindowVisible(w) && classOf(w) == cls) out.push_back(w);
  return out;
}

RECT rectOf(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r;
}

void click(int x, int y) {
  kalo::wl::injectMouse(WM_MOUSEMOVE, x, y, 0);
  kalo::wl::injectMouse(WM_LBUTTONDOWN, x, y, MK_LBUTTON);
  kalo::wl::injectMouse(WM_LBUTTONUP, x, y, 0);
}

void key(UINT vk) {
  kalo::wl::injectKey(true, vk, 0, 0);
  kalo::wl::injectKey(false, vk, 0, 0);
}

std::vector<WPARAM> initPopups;
LRESULT ownerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITMENUPOPUP) initPopups.push_back(wp);
  return DefWindowProcW(w, m, wp, lp);
}

HWND owner() {
  static bool reg = [] {
    WNDCLASSEXW wc{
        sizeof wc,      0,      ownerProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
        u"Popup Owner", nullptr};
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(reg);
  HWND w = CreateWindowExW(0, u"Popup Owner", u"", WS_OVERLAPPED | WS_VISIBLE, 100, 100, 120, 80, HWND{}, 0, nullptr,
                           nullptr);
  pumpAll();
  return w;
}

struct ContextMenu {
  HMENU top = CreatePopupMenu(), more = CreatePopupMenu();
  ContextMenu() {
    AppendMenuW(top, MF_STRING, 301, u"&Copy\tCtrl+C");
    AppendMenuW(top, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(top, MF_POPUP, UINT_PTR(uint32_t(more)), u"&More");
    AppendMenuW(top, MF_STRING | MF_GRAYED, 303, u"&Gone");
    AppendMenuW(more, MF_STRING | MF_CHECKED, 311, u"&First");
    AppendMenuW(more, MF_STRING, 312, u"&Second");
  }
  ~ContextMenu() { DestroyMenu(top); }
};

// Rows are 20 pixels from a 1-pixel frame; a separator is 9.
POINT rowPoint(HWND level, int y) {
  RECT r = rectOf(level);
  return POINT{r.left + 30, r.top + 1 + y};
}

TEST(PopupMenus, AContextMenuPastItsOwnerCascadesAndIsChosenByMouse) {
  ContextMenu m;
  HWND w = owner();
  RECT ow = rectOf(w);
  initPopups.clear();
  std::vector<HWND> levels;
  RECT first{}, second{};
  runSteps({
      [&] {
        levels = shown(u"#32768");
        ASSERT_EQ(levels.size(), 1u);
        first = rectOf(levels[0]);
        POINT p = rowPoint(levels[0], 20 + 9 + 10);  // onto "More": its submenu opens
        kalo::wl::injectMouse(WM_MOUSEMOVE, p.x, p.y, 0);
      },
      [&] {
        levels = shown(u"#32768");
        ASSERT_EQ(levels.size(), 2u);
        second = rectOf(levels[0]);
        POINT p = rowPoint(levels[0], 20 + 10);  // "Second"
        click(p.x, p.y);
      },
  });
  EXPECT_EQ(TrackPopupMenu(m.top, TPM_RETURNCMD, ow.right - 20, ow.bottom - 20, 0, w, nullptr), 312);
  EXPECT_GT(first.right, ow.right);  // the menu reaches past its owner
  EXPECT_GT(first.bottom, ow.bottom);
  EXPECT_EQ(first.left, ow.right - 20);
  EXPECT_GE(second.left, first.right - 3);  // the submenu beside its row
  EXPECT_EQ(second.top, first.top + 1 + 20 + 9 - 1);
  EXPECT_EQ(initPopups, (std::vector<WPARAM>{WPARAM(uint32_t(m.top)), WPARAM(uint32_t(m.more))}));
  EXPECT_TRUE(shown(u"#32768").empty());  // every level is gone

  // A click on a grayed row chooses nothing; a press outside every level cancels.
  runSteps({[&] {
              HWND l = shown(u"#32768").at(0);
              POINT p = rowPoint(l, 20 + 9 + 20 + 10);
              click(p.x, p.y);
            },
            [&] { click(ow.left + 5, ow.top + 5); }});
  EXPECT_EQ(TrackPopupMenu(m.top, TPM_RETURNCMD, ow.left + 10, ow.top + 10, 0, w, nullptr), 0);
  DestroyWindow(w);
}

TEST(PopupMenus, KeysWalkTheRowsOpenAndCloseSubmenusAndChoose) {
  ContextMenu m;
  HWND w = owner();
  struct Case {
    const char* what;
    std::vector<UINT> keys;
    long long command;
  } const cases[] = {
      {"down skips the separator, right opens, return chooses", {VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}, 312},
      {"a mnemonic opens the submenu and another chooses", {}, 311},
      {"escape closes the submenu only", {VK_DOWN, VK_DOWN, VK_RIGHT, VK_ESCAPE, VK_UP, VK_RETURN}, 301},
      {"escape at the top cancels", {VK_DOWN, VK_ESCAPE}, 0},
      {"return on a grayed row chooses nothing", {VK_UP, VK_RETURN, VK_ESCAPE}, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::function<void()>> s;
    if (c.keys.empty()) {
      s.push_back([] {
        kalo::wl::injectKey(true, 'M', 0, U'm');
        kalo::wl::injectKey(false, 'M', 0, 0);
      });
      s.push_back([] {
        kalo::wl::injectKey(true, 'F', 0, U'f');
        kalo::wl::injectKey(false, 'F', 0, 0);
      });
    }
    for (UINT k : c.keys) s.push_back([k] { key(k); });
    runSteps(s);
    EXPECT_EQ(TrackPopupMenu(m.top, TPM_RETURNCMD, 150, 150, 0, w, nullptr), c.command) << c.what;
    EXPECT_TRUE(shown(u"#32768").empty()) << c.what;
    KillTimer(HWND{}, 0);
  }
  DestroyWindow(w);
}

TEST(PopupMenus, AMenuAtTheScreensCornerIsTurnedBackOntoTheScreen) {
  ContextMenu m;
  HWND w = owner();
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  RECT r{};
  runSteps({[&] {
    HWND l = shown(u"#32768").at(0);
    r = rectOf(l);
    expectGolden(l, "popup_menu");
    key(VK_ESCAPE);
  }});
  EXPECT_EQ(TrackPopupMenu(m.top, TPM_RETURNCMD, sw - 4, sh - 4, 0, w, nullptr), 0);
  EXPECT_EQ(r.right, sw - 4);  // flipped to the left of the point and above it
  EXPECT_EQ(r.bottom, sh - 4);
  DestroyWindow(w);
}

// ---- Item pictures -------------------------------------------------------------------------------
// A picture of the size in one colour with a dark square in its middle (what a greyed item keeps).
HBITMAP picture(int cx, int cy, COLORREF fill) {
  HDC screen = GetDC(HWND{});
  HBITMAP b = CreateCompatibleBitmap(screen, cx, cy);
  ReleaseDC(HWND{}, screen);
  HDC dc = CreateCompatibleDC(HDC{});
  HBITMAP old = SelectObject(dc, b);
  RECT all{0, 0, cx, cy}, middle{cx / 4, cy / 4, cx - cx / 4, cy - cy / 4};
  HBRUSH f = CreateSolidBrush(fill), k = CreateSolidBrush(RGB(0, 0, 0));
  FillRect(dc, &all, f);
  FillRect(dc, &middle, k);
  DeleteObject(f);
  DeleteObject(k);
  SelectObject(dc, old);
  DeleteDC(dc);
  return b;
}

void setPicture(HMENU m, UINT id, HBITMAP b) {
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_BITMAP;
  mi.hbmpItem = reinterpret_cast<void*>(uintptr_t(uint32_t(b)));
  EXPECT_TRUE(SetMenuItemInfoW(m, id, FALSE, &mi)) << id;
}

HBITMAP pictureOf(HMENU m, UINT which, BOOL byPosition) {
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_BITMAP;
  if (!GetMenuItemInfoW(m, which, byPosition, &mi)) return HBITMAP(0xFFFFFFFFu);
  return HBITMAP(uint32_t(reinterpret_cast<uintptr_t>(mi.hbmpItem)));
}

// The menu's owner keeps the pictures: the menu only shows them.
struct PictureMenu {
  HMENU m = CreatePopupMenu();
  HBITMAP red = picture(16, 16, RGB(255, 0, 0)), tall = picture(24, 32, RGB(0, 160, 0)),
          blue = picture(16, 16, RGB(0, 0, 255)), grey = picture(16, 16, RGB(255, 255, 0)),
          face = picture(40, 12, RGB(255, 0, 255));
  PictureMenu() {
    AppendMenuW(m, MF_STRING, 401, u"&Red");
    AppendMenuW(m, MF_STRING, 402, u"&Plain");
    AppendMenuW(m, MF_STRING, 403, u"&Tall");
    AppendMenuW(m, MF_STRING | MF_CHECKED, 404, u"&Checked");
    AppendMenuW(m, MF_STRING | MF_GRAYED, 405, u"&Greyed");
    AppendMenuW(m, MF_BITMAP, 406, reinterpret_cast<LPCWSTR>(uintptr_t(uint32_t(face))));
    setPicture(m, 401, red);
    setPicture(m, 403, tall);
    setPicture(m, 404, blue);
    setPicture(m, 405, grey);
  }
  ~PictureMenu() {
    DestroyMenu(m);
    for (HBITMAP b : {red, tall, blue, grey, face}) DeleteObject(b);
  }
};

uint32_t rgb(COLORREF c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

TEST(MenuPictures, APictureSitsInTheCheckColumnAndItsRowGrowsToFitIt) {
  PictureMenu pm;
  HWND w = owner();
  RECT r{};
  Pixels px;
  runSteps({[&] {
    HWND l = shown(u"#32768").at(0);
    r = rectOf(l);
    px = grab(l);
    expectGolden(l, "popup_menu_pictures");
    key(VK_ESCAPE);
  }});
  EXPECT_EQ(TrackPopupMenu(pm.m, TPM_RETURNCMD, 40, 40, 0, w, nullptr), 0);
  // Rows of 20 from the frame; the tall picture's row is 32 + 4, the bitmap item's 20.
  EXPECT_EQ(r.bottom - r.top, 1 + 20 + 20 + 36 + 20 + 20 + 20 + 1);
  // The check column is as wide as the widest picture and its margins: 28 (the red picture is
  // centred in it, at 6), then the text; the bitmap item shows at the column's edge.
  const int column = 24 + 4;
  EXPECT_EQ(px.at(6, 1 + 2), rgb(RGB(255, 0, 0)));        // red's top-left corner
  EXPECT_EQ(px.at(6 + 15, 1 + 17), rgb(RGB(255, 0, 0)));  // and its bottom-right one
  EXPECT_NE(px.at(5, 1 + 10), rgb(RGB(255, 0, 0)));
  EXPECT_EQ(px.at(2, 41 + 2), rgb(RGB(0, 160, 0)));  // tall, in its grown row
  EXPECT_EQ(px.at(2, 41 + 33), rgb(RGB(0, 160, 0)));
  EXPECT_EQ(px.at(6 + 8, 77 + 10), 0u);  // the checked blue picture's dark middle
  EXPECT_EQ(px.at(6, 77 + 2), rgb(RGB(0, 0, 255)));
  EXPECT_NE(px.at(6 + 8, 97 + 10), rgb(RGB(255, 255, 0)));  // greyed: no yellow shows
  EXPECT_NE(px.at(6 + 2, 97 + 4), rgb(RGB(255, 255, 0)));
  EXPECT_EQ(px.at(column, 117 + 4), rgb(RGB(255, 0, 255)));  // the bitmap item, 12 high in 20
  EXPECT_EQ(px.at(column + 39, 117 + 15), rgb(RGB(255, 0, 255)));
  EXPECT_TRUE(r.right - r.left >= column + 40);
  DestroyWindow(w);
}

TEST(MenuPictures, ABitmapItemIsChosenLikeAnyOtherAndAGonePictureIsLeftOut) {
  PictureMenu pm;
  HWND w = owner();
  DeleteObject(pm.tall);  // the owner let it go: the row is a plain one again
  pm.tall = HBITMAP{};
  RECT r{};
  runSteps({[&] {
    HWND l = shown(u"#32768").at(0);
    r = rectOf(l);
    click(r.left + 40, r.top + 1 + 5 * 20 + 10);
  }});
  EXPECT_EQ(TrackPopupMenu(pm.m, TPM_RETURNCMD, 40, 40, 0, w, nullptr), 406);
  EXPECT_EQ(r.bottom - r.top, 1 + 6 * 20 + 1);
  DestroyWindow(w);
}

TEST(MenuPictures, ItemInfoGivesThePictureAndTypeBack) {
  HMENU m = CreatePopupMenu(), sub = CreatePopupMenu();
  HBITMAP a = picture(16, 16, RGB(1, 2, 3)), b = picture(16, 16, RGB(4, 5, 6));
  AppendMenuW(m, MF_STRING, 10, u"Ten");
  AppendMenuW(m, MF_POPUP, UINT_PTR(uint32_t(sub)), u"Sub");
  AppendMenuW(sub, MF_STRING, 20, u"Twenty");
  AppendMenuW(m, MF_BITMAP, 30, reinterpret_cast<LPCWSTR>(uintptr_t(uint32_t(b))));
  EXPECT_EQ(pictureOf(m, 10, FALSE), HBITMAP{});  // none until one is given
  setPicture(m, 10, a);
  setPicture(m, 20, b);  // found by command inside the submenu
  EXPECT_EQ(pictureOf(m, 10, FALSE), a);
  EXPECT_EQ(pictureOf(m, 0, TRUE), a);
  EXPECT_EQ(pictureOf(sub, 20, FALSE), b);
  EXPECT_EQ(pictureOf(m, 99, FALSE), HBITMAP(0xFFFFFFFFu));  // no such item

  // Inserted items: by position (past the end appends) and before a command's item.
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_STRING | MIIM_ID | MIIM_BITMAP | MIIM_STATE;
  mi.wID = 40;
  mi.fState = MF_CHECKED;
  mi.dwTypeData = const_cast<LPWSTR>(u"Forty");
  mi.hbmpItem = reinterpret_cast<void*>(uintptr_t(uint32_t(a)));
  EXPECT_TRUE(InsertMenuItemW(m, 1, TRUE, &mi));
  mi.wID = 50;
  mi.dwTypeData = const_cast<LPWSTR>(u"Fifty");
  EXPECT_TRUE(InsertMenuItemW(m, 20, FALSE, &mi));  // before "Twenty", in the submenu
  mi.wID = 60;
  EXPECT_TRUE(InsertMenuItemW(m, 999, TRUE, &mi));
  EXPECT_FALSE(InsertMenuItemW(m, 77, FALSE, &mi));  // no item of that command
  struct Case {
    HMENU menu;
    int position;
    UINT id;
    UINT type, state;
    HBITMAP pic;
  } const cases[] = {
      {m, 0, 10, MFT_STRING, 0, a},   {m, 1, 40, MFT_STRING, MF_CHECKED, a}, {sub, 0, 50, MFT_STRING, MF_CHECKED, a},
      {sub, 1, 20, MFT_STRING, 0, b}, {m, 3, 30, MFT_BITMAP, 0, HBITMAP{}},  {m, 4, 60, MFT_STRING, MF_CHECKED, a},
  };
  for (const Case& c : cases) {
    MENUITEMINFOW got{};
    got.cbSize = sizeof got;
    got.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_BITMAP;
    ASSERT_TRUE(GetMenuItemInfoW(c.menu, UINT(c.position), TRUE, &got)) << c.id;
    EXPECT_EQ(got.wID, c.id);
    EXPECT_EQ(got.fType, c.type) << c.id;
    EXPECT_EQ(got.fState, c.state) << c.id;
    EXPECT_EQ(HBITMAP(uint32_t(reinterpret_cast<uintptr_t>(got.hbmpItem))), c.pic) << c.id;
  }
  WCHAR text[16]{};
  GetMenuStringW(m, 1, text, 16, MF_BYPOSITION);
  EXPECT_EQ(std::u16string(text), u"Forty");
  // A picture taken away again.
  setPicture(m, 10, HBITMAP{});
  EXPECT_EQ(pictureOf(m, 10, FALSE), HBITMAP{});
  DestroyMenu(m);
  DeleteObject(a);
  DeleteObject(b);
}

// ---- The combo box's drop-down list ---------------------------------------------------------------
std::vector<std::pair<int, int>> notes;
INT_PTR noteProc(HWND, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND && lp) notes.emplace_back(LOWORD(wp), HIWORD(wp));
  return m == WM_INITDIALOG;
}

constexpr unsigned kCombo = 0x85;  // the combo box's predefined class atom

HWND comboDialog() {
  kalo::wl::registerStandardControls();
  kalo::wl::DialogTemplate t(WS_POPUP | WS_VISIBLE, u"Combos", 2, 120, 50, 40, 40);
  t.item(CBS_DROPDOWNLIST | WS_TABSTOP, 6, 34, 100, 12, 50, kCombo, u"")
      .item(CBS_DROPDOWN | WS_TABSTOP, 6, 6, 100, 12, 60, kCombo, u"");
  HWND d = CreateDialogIndirectParamW(nullptr, t.get(), HWND{}, noteProc, 0);
  for (int id : {50, 60})
    for (const char16_t* s : {u"alpha", u"beta", u"gamma", u"delta"})
      SendDlgItemMessageW(d, id, CB_ADDSTRING, 0, LPARAM(s));
  pumpAll();
  return d;
}

std::u16string textOf(HWND w) {
  WCHAR buf[64] = {};
  GetWindowTextW(w, buf, 64);
  return buf;
}

TEST(ComboDropDown, AListBelowTheDialogIsChosenByMouse) {
  HWND d = comboDialog();
  HWND combo = GetDlgItem(d, 50);
  RECT cr = rectOf(combo), dr = rectOf(d);
  notes.clear();
  click((cr.left + cr.right) / 2, (cr.top + cr.bottom) / 2);
  pumpAll();
  ASSERT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  auto lists = shown(u"ComboLBox");
  ASSERT_EQ(lists.size(), 1u);
  RECT lr = rectOf(lists[0]);
  EXPECT_EQ(lr.top, cr.bottom);
  EXPECT_EQ(lr.left, cr.left);
  EXPECT_GT(lr.bottom, dr.bottom);  // the list leaves its dialog
  EXPECT_EQ(GetFocus(), combo);     // and the focus stays with the combo
  expectGolden(lists[0], "combo_dropped");
  int row = (lr.bottom - lr.top - 2) / 4;
  click(lr.left + 10, lr.top + 1 + 2 * row + row / 2);  // "gamma": the list keeps the order of adding
  pumpAll();
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_TRUE(shown(u"ComboLBox").empty());
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(textOf(combo), u"gamma");
  EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{
                       {50, CBN_DROPDOWN}, {50, CBN_SELCHANGE}, {50, CBN_SELENDOK}, {50, CBN_CLOSEUP}}));

  // A press elsewhere closes the list and changes nothing.
  notes.clear();
  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  pumpAll();
  click(dr.left + 3, dr.top + 3);
  pumpAll();
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{{50, CBN_DROPDOWN}, {50, CBN_SELENDCANCEL}, {50, CBN_CLOSEUP}}));
  DestroyWindow(d);
}

TEST(ComboDropDown, KeysDropStepAndChoose) {
  HWND d = comboDialog();
  HWND combo = GetDlgItem(d, 50);
  SetFocus(combo);
  SendMessageW(combo, CB_SETCURSEL, 0, 0);
  notes.clear();
  key(VK_F1 + 3);  // F4
  pumpAll();
  EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  key(VK_DOWN);
  key(VK_DOWN);
  key(VK_RETURN);
  pumpAll();
  EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(textOf(combo), u"gamma");
  EXPECT_EQ(notes,
            (std::vector<std::pair<int, int>>{
                {50, CBN_DROPDOWN}, {50, CBN_SELCHANGE}, {50, CBN_SELCHANGE}, {50, CBN_SELENDOK}, {50, CBN_CLOSEUP}}));
  DestroyWindow(d);
}

TEST(ComboDropDown, TheEditPartTypesAndShowsTheChoice) {
  HWND d = comboDialog();
  HWND combo = GetDlgItem(d, 60), edit = GetDlgItem(combo, 1001);
  ASSERT_TRUE(IsWindow(edit));
  SetFocus(combo);
  EXPECT_EQ(GetFocus(), edit);
  notes.clear();
  for (char16_t c : std::u16string(u"zeta")) SendMessageW(edit, WM_CHAR, c, 0);
  EXPECT_EQ(textOf(combo), u"zeta");
  EXPECT_EQ(notes.back(), (std::pair<int, int>{60, CBN_EDITCHANGE}));
  // The button drops the list; a row chosen by mouse becomes the edit part's text.
  RECT cr = rectOf(combo);
  click(cr.right - 5, (cr.top + cr.bottom) / 2);
  pumpAll();
  auto lists = shown(u"ComboLBox");
  ASSERT_EQ(lists.size(), 1u);
  RECT lr = rectOf(lists[0]);
  int row = (lr.bottom - lr.top - 2) / 4;
  notes.clear();
  click(lr.left + 10, lr.top + 1 + row / 2);
  pumpAll();
  EXPECT_EQ(textOf(edit), u"alpha");
  EXPECT_EQ(textOf(combo), u"alpha");
  EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{{60, CBN_SELCHANGE}, {60, CBN_SELENDOK}, {60, CBN_CLOSEUP}}));
  DestroyWindow(d);
}

}  // namespace

namespace {

// ---- Tool tips ---------------------------------------------------------------------------------------
std::vector<UINT_PTR> asked;  // the tools whose text the owner was asked for
LRESULT tipOwnerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NOTIFY) {
    auto* h = reinterpret_cast<NMHDR*>(lp);
    if (h->code == TTN_GETDISPINFOW) {
      asked.push_back(h->idFrom);
      auto* di = reinterpret_cast<NMTTDISPINFOW*>(lp);
      std::u16string t = u"Run ⍳10 & see the result";
      std::copy(t.begin(), t.end(), di->szText);
      di->szText[t.size()] = 0;
    }
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

LRESULT plainButtonProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); }

// Pumps messages, waiting for more, until the condition holds or a second passes.
template <class F>
bool pumpFor(F done) {
  for (int i = 0; i < 100 && !done(); ++i) {
    pumpAll();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  pumpAll();
  return done();
}

TEST(ToolTips, ATipShowsBelowThePointerPastItsOwnerAndHidesWhenThePointerLeaves) {
  kalo::wl::registerStandardControls();
  static bool reg = [] {
    WNDCLASSEXW a{
        sizeof a,     0,      tipOwnerProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_WINDOW + 1), nullptr,
        u"Tip Owner", nullptr};
    WNDCLASSEXW b{sizeof b, 0,       plainButtonProc,           0,       0,           nullptr,
                  nullptr,  nullptr, HBRUSH(COLOR_BTNFACE + 1), nullptr, u"Tip Tool", nullptr};
    return RegisterClassExW(&a) != 0 && RegisterClassExW(&b) != 0;
  }();
  ASSERT_TRUE(reg);
  int sw = GetSystemMetrics(SM_CXSCREEN);
  HWND owner = CreateWindowExW(0, u"Tip Owner", u"", WS_OVERLAPPED | WS_VISIBLE, sw - 80, 100, 80, 60, HWND{}, 0,
                               nullptr, nullptr);
  HWND tool = CreateWindowExW(0, u"Tip Tool", u"", WS_CHILD | WS_VISIBLE, 10, 10, 60, 30, owner, 5, nullptr, nullptr);
  HWND tip = CreateWindowExW(0, TOOLTIPS_CLASSW, u"", WS_POPUP | TTS_NOPREFIX, 0, 0, 0, 0, owner, 0, nullptr, nullptr);
  ASSERT_TRUE(IsWindow(tip));
  auto before = GetWindowLongPtrW(tool, GWLP_WNDPROC);
  TOOLINFOW ti{sizeof ti, TTF_IDISHWND | TTF_SUBCLASS, owner, UINT_PTR(uint32_t(tool)), {},
               nullptr,   LPSTR_TEXTCALLBACKW,         0};
  ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, LPARAM(&ti)));
  EXPECT_NE(GetWindowLongPtrW(tool, GWLP_WNDPROC), before);  // the tip watches the tool's mouse
  SendMessageW(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 20);
  pumpAll();

  RECT tr = rectOf(tool), ow = rectOf(owner);
  POINT at{tr.left + 30, tr.top + 15};
  kalo::wl::injectMouse(WM_MOUSEMOVE, at.x, at.y, 0);
  ASSERT_TRUE(pumpFor([&] { return IsWindowVisible(tip); }));
  EXPECT_EQ(asked, std::vector<UINT_PTR>{UINT_PTR(uint32_t(tool))});
  RECT r = rectOf(tip);
  EXPECT_EQ(r.top, at.y + 20);   // below the pointer
  EXPECT_EQ(r.right, sw);        // turned back from the screen's right edge
  EXPECT_LT(r.left, ow.left);    // and so past its owner
  expectGolden(tip, "tooltip");  // the '&' shows as itself (TTS_NOPREFIX)

  // Off the tool: the tip goes.
  kalo::wl::injectMouse(WM_MOUSEMOVE, ow.left + 2, ow.top + 2, 0);
  SetCursorPos(ow.left + 2, ow.top + 2);
  EXPECT_TRUE(pumpFor([&] { return !IsWindowVisible(tip); }));

  // A rectangle tool with its own text, relayed by the owner; deleting the first gives the tool
  // window its procedure back.
  TOOLINFOW rt{sizeof rt, 0, owner, 9, {0, 45, 80, 60}, nullptr, const_cast<LPWSTR>(u"Status"), 0};
  SendMessageW(tip, TTM_ADDTOOLW, 0, LPARAM(&rt));
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 2);
  MSG m{owner, WM_MOUSEMOVE, 0, MAKELPARAM(5, 50), 0, {ow.left + 5, ow.top + 50}, 0};
  SetCursorPos(ow.left + 5, ow.top + 50);
  SendMessageW(tip, TTM_RELAYEVENT, 0, LPARAM(&m));
  EXPECT_TRUE(pumpFor([&] { return IsWindowVisible(tip); }));
  EXPECT_EQ(asked.size(), 1u);  // its text is its own
  SendMessageW(tip, TTM_POP, 0, 0);
  EXPECT_FALSE(IsWindowVisible(tip));
  SendMessageW(tip, TTM_DELTOOLW, 0, LPARAM(&ti));
  EXPECT_EQ(GetWindowLongPtrW(tool, GWLP_WNDPROC), before);
  TOOLINFOW q{sizeof q, 0, owner, 9, {}, nullptr, nullptr, 0};
  EXPECT_TRUE(SendMessageW(tip, TTM_GETTOOLINFOW, 0, LPARAM(&q)));
  EXPECT_EQ(q.rect.top, 45);
  DestroyWindow(owner);  // the tip goes with its owner
  EXPECT_FALSE(IsWindow(tip));
}

}  // namespace
