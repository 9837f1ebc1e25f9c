// The standard controls as tables of messages in and state and notifications out: list boxes of
// each selection kind, columns, extents and owner-drawn items; buttons of every style and owner
// draw; statics with pictures; the simple combo box; and goldens of the controls in their main
// states. The parent is a recorder window that answers the owner-draw questions.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "wl_test_kit.h"

namespace {

struct Record {
  std::vector<std::pair<int, int>> notes;  // (id, code) of WM_COMMAND
  std::vector<DRAWITEMSTRUCT> draws;
  std::vector<UINT> deleted;  // item data of WM_DELETEITEM
  std::vector<MEASUREITEMSTRUCT> measures;
  int compares = 0;
  int measureHeight = 20;  // the answer to WM_MEASUREITEM (item id + this for variable lists)
  bool variable = false;
  LRESULT vkeyAnswer = -1;
  std::vector<WPARAM> vkeys;
};
Record rec;

LRESULT parentProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_COMMAND:
      if (lp) rec.notes.emplace_back(LOWORD(wp), HIWORD(wp));
      return 0;
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      rec.draws.push_back(*di);
      // Selected items red, others a shade by their data, so a golden shows what was asked.
      COLORREF c = (di->itemState & ODS_SELECTED) ? RGB(200, 40, 40) : RGB(40, 40 + int(di->itemData % 5) * 40, 160);
      if (di->CtlType == ODT_BUTTON) c = (di->itemState & ODS_SELECTED) ? RGB(30, 120, 30) : RGB(120, 220, 120);
      HBRUSH b = CreateSolidBrush(c);
      FillRect(di->hDC, &di->rcItem, b);
      DeleteObject(b);
      if (di->itemState & ODS_FOCUS) DrawFocusRect(di->hDC, &di->rcItem);
      return TRUE;
    }
    case WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      rec.measures.push_back(*mi);
      mi->itemHeight = UINT(rec.measureHeight + (rec.variable ? int(mi->itemData) : 0));
      return TRUE;
    }
    case WM_COMPAREITEM: {
      auto* ci = reinterpret_cast<COMPAREITEMSTRUCT*>(lp);
      ++rec.compares;
      return ci->itemData1 < ci->itemData2 ? -1 : ci->itemData1 > ci->itemData2;
    }
    case WM_DELETEITEM: rec.deleted.push_back(UINT(reinterpret_cast<DELETEITEMSTRUCT*>(lp)->itemData)); return TRUE;
    case WM_VKEYTOITEM: rec.vkeys.push_back(LOWORD(wp)); return rec.vkeyAnswer;
  }
  return DefWindowProcW(w, m, wp, lp);
}

const WCHAR* kParent = u"StdCtl Test Parent";

HWND parent(int cx = 400, int cy = 300) {
  static bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = parentProc;
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kParent;
    return RegisterClassExW(&wc) != 0;
  }();
  EXPECT_TRUE(registered);
  kalo::wl::registerStandardControls();
  rec = Record{};
  return CreateWindowExW(0, kParent, u"", WS_POPUP | WS_VISIBLE, 10, 10, cx, cy, HWND{}, 0, nullptr, nullptr);
}

HWND child(HWND p, const char16_t* cls, DWORD style, int x, int y, int cx, int cy, int id, const char16_t* text = u"") {
  return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, p, uintptr_t(id), nullptr, nullptr);
}

void keysDown(std::initializer_list<int> vks) {
  BYTE k[256]{};
  for (int vk : vks) k[vk] = 0x80;
  SetKeyboardState(k);
}

std::vector<int> selected(HWND l) {
  std::vector<int> out;
  int n = int(SendMessageW(l, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i)
    if (SendMessageW(l, LB_GETSEL, WPARAM(i), 0) > 0) out.push_back(i);
  return out;
}

void fill(HWND l, int n) {
  for (int i = 0; i < n; ++i) {
    std::u16string s = u"item " + std::u16string(1, char16_t(u'A' + i));
    SendMessageW(l, LB_ADDSTRING, 0, LPARAM(s.c_str()));
  }
}

LPARAM itemPoint(HWND l, int i) {
  RECT r{};
  SendMessageW(l, LB_GETITEMRECT, WPARAM(i), LPARAM(&r));
  return MAKELPARAM(r.left + 3, r.top + 2);
}

// One step of a selection table: a click on an item or a key, with the modifiers held, and the
// selection, caret and whether LBN_SELCHANGE was told after it.
struct Step {
  const char* what;
  bool click;  // else a key
  int itemOrKey;
  std::initializer_list<int> held;
  std::vector<int> sel;
  int caret;
  bool told;
};

void runSteps(DWORD style, const std::vector<Step>& steps) {
  HWND p = parent();
  HWND l = child(p, u"ListBox", style | LBS_NOTIFY, 0, 0, 120, 200, 7);
  fill(l, 8);
  SetFocus(l);
  for (auto& s : steps) {
    keysDown(s.held);
    rec.notes.clear();
    if (s.click) {
      WPARAM mk = MK_LBUTTON;
      for (int vk : s.held) mk |= vk == VK_SHIFT ? MK_SHIFT : vk == VK_CONTROL ? MK_CONTROL : 0;
      SendMessageW(l, WM_LBUTTONDOWN, mk, itemPoint(l, s.itemOrKey));
      SendMessageW(l, WM_LBUTTONUP, 0, itemPoint(l, s.itemOrKey));
    } else {
      SendMessageW(l, WM_KEYDOWN, WPARAM(s.itemOrKey), 0);
    }
    EXPECT_EQ(selected(l), s.sel) << s.what;
    EXPECT_EQ(SendMessageW(l, LB_GETCARETINDEX, 0, 0), s.caret) << s.what;
    bool told = std::count(rec.notes.begin(), rec.notes.end(), std::pair<int, int>{7, LBN_SELCHANGE}) > 0;
    EXPECT_EQ(told, s.told) << s.what;
  }
  keysDown({});
  DestroyWindow(p);
}

TEST(ListBoxes, ExtendedSelectionFollowsShiftAndCtrlWithClicksAndKeys) {
  runSteps(LBS_EXTENDEDSEL,
           {
               {"click selects one", true, 2, {}, {2}, 2, true},
               {"shift-click makes a range from the anchor", true, 5, {VK_SHIFT}, {2, 3, 4, 5}, 5, true},
               {"ctrl-click adds an item and anchors there", true, 0, {VK_CONTROL}, {0, 2, 3, 4, 5}, 0, true},
               {"ctrl-click again takes it away", true, 0, {VK_CONTROL}, {2, 3, 4, 5}, 0, true},
               {"shift+down ranges from the new anchor", false, VK_DOWN, {VK_SHIFT}, {0, 1}, 1, true},
               {"ctrl+down moves the caret alone", false, VK_DOWN, {VK_CONTROL}, {0, 1}, 2, false},
               {"ctrl+space adds the caret's item", false, VK_SPACE, {VK_CONTROL}, {0, 1, 2}, 2, true},
               {"a plain key selects one", false, VK_END, {}, {7}, 7, true},
               {"the same key again changes nothing", false, VK_END, {}, {7}, 7, false},
           });
}

TEST(ListBoxes, MultipleSelectionTogglesByClickAndSpace) {
  runSteps(LBS_MULTIPLESEL, {
                                {"click selects", true, 1, {}, {1}, 1, true},
                                {"click another adds it", true, 4, {}, {1, 4}, 4, true},
                                {"click again takes it away", true, 1, {}, {4}, 1, true},
                                {"arrows move the caret only", false, VK_DOWN, {}, {4}, 2, false},
                                {"space toggles the caret's item", false, VK_SPACE, {}, {2, 4}, 2, true},
                            });
}

TEST(ListBoxes, SingleSelectionMovesByKeysAndRefusesTheMultipleMessages) {
  runSteps(0, {
                  {"click selects", true, 3, {}, {3}, 3, true},
                  {"down moves it", false, VK_DOWN, {}, {4}, 4, true},
                  {"page down goes a page less one", false, VK_NEXT, {}, {7}, 7, true},
                  {"home", false, VK_HOME, {}, {0}, 0, true},
                  {"up at the top stays", false, VK_UP, {}, {0}, 0, false},
              });
  HWND p = parent();
  HWND l = child(p, u"ListBox", 0, 0, 0, 100, 100, 7);
  fill(l, 3);
  EXPECT_EQ(SendMessageW(l, LB_SETSEL, TRUE, 1), LB_ERR);
  EXPECT_EQ(SendMessageW(l, LB_GETSELCOUNT, 0, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(l, LB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(SendMessageW(l, LB_SETCURSEL, 9, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), LB_ERR);  // cleared by the bad index
  DestroyWindow(p);
}

TEST(ListBoxes, SelectionMessagesOfAMultipleList) {
  HWND p = parent();
  HWND l = child(p, u"ListBox", LBS_EXTENDEDSEL, 0, 0, 100, 100, 7);
  fill(l, 6);
  struct {
    const char* what;
    UINT m;
    WPARAM wp;
    LPARAM lp;
    std::vector<int> sel;
  } const cases[] = {
      {"all on", LB_SETSEL, TRUE, -1, {0, 1, 2, 3, 4, 5}},
      {"one off", LB_SETSEL, FALSE, 2, {0, 1, 3, 4, 5}},
      {"a range off", LB_SELITEMRANGE, FALSE, MAKELPARAM(0, 4), {5}},
      {"a range on", LB_SELITEMRANGEEX, 1, 3, {1, 2, 3, 5}},
      {"a reversed range off", LB_SELITEMRANGEEX, 5, 3, {1, 2}},
  };
  for (auto& c : cases) {
    SendMessageW(l, c.m, c.wp, c.lp);
    EXPECT_EQ(selected(l), c.sel) << c.what;
  }
  int items[8]{};
  EXPECT_EQ(SendMessageW(l, LB_GETSELCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(l, LB_GETSELITEMS, 1, LPARAM(items)), 1);  // no more than asked
  EXPECT_EQ(items[0], 1);
  EXPECT_EQ(SendMessageW(l, LB_SETSEL, TRUE, 6), LB_ERR);
  // Deleting an item moves the selection of those after it up.
  SendMessageW(l, LB_DELETESTRING, 0, 0);
  EXPECT_EQ(selected(l), (std::vector<int>{0, 1}));
  DestroyWindow(p);
}

TEST(ListBoxes, SortedInsertionIgnoresCaseAndTakesLogarithmicComparisons) {
  HWND p = parent();
  HWND l = child(p, u"ListBox", LBS_SORT, 0, 0, 100, 100, 7);
  for (const char16_t* s : {u"pear", u"Apple", u"banana", u"apricot", u"Cherry", u"Éclair", u"date"})
    SendMessageW(l, LB_ADDSTRING, 0, LPARAM(s));
  std::u16string order;
  WCHAR buf[32];
  for (int i = 0; i < 7; ++i) {
    SendMessageW(l, LB_GETTEXT, WPARAM(i), LPARAM(buf));
    order += std::u16string(buf) + u" ";
  }
  EXPECT_EQ(order, u"Apple apricot banana Cherry date pear Éclair ");
  // LB_INSERTSTRING places where told, sorted or not.
  EXPECT_EQ(SendMessageW(l, LB_INSERTSTRING, 0, LPARAM(u"zz")), 0);

  // An owner-drawn list without strings asks the parent; each insertion asks about log2 n times.
  HWND o = child(p, u"ListBox", LBS_SORT | LBS_OWNERDRAWFIXED, 0, 0, 100, 100, 8);
  const int n = 2000;
  for (int i = 0; i < n; ++i) SendMessageW(o, LB_ADDSTRING, 0, LPARAM((i * 7919) % n));
  EXPECT_LE(rec.compares, n * int(std::ceil(std::log2(n + 1))));
  bool ordered = true;
  for (int i = 0; i < n; ++i) ordered = ordered && SendMessageW(o, LB_GETITEMDATA, WPARAM(i), 0) == i;
  EXPECT_TRUE(ordered);
  EXPECT_EQ(SendMessageW(o, LB_FINDSTRING, WPARAM(-1), 1234), 1234);  // by data without strings
  // The one-byte entry point passes the data as it is: it is no text to convert.
  EXPECT_EQ(SendMessageA(o, LB_FINDSTRINGEXACT, WPARAM(-1), 7), 7);
  EXPECT_GE(SendMessageA(o, LB_ADDSTRING, 0, 5), 0);
  DestroyWindow(p);
}

TEST(ListBoxes, ColumnsFlowTopToBottomAndScrollSideways) {
  HWND p = parent();
  HWND l = child(p, u"ListBox", LBS_MULTICOLUMN | WS_HSCROLL | LBS_NOTIFY, 0, 0, 200, 100, 7);
  SendMessageW(l, LB_SETCOLUMNWIDTH, 50, 0);
  fill(l, 30);  // more columns than the four that show
  UpdateWindow(l);
  int h = int(SendMessageW(l, LB_GETITEMHEIGHT, 0, 0));
  RECT cl;
  GetClientRect(l, &cl);
  int rows = int(cl.bottom) / h;
  ASSERT_GT(rows, 1);
  RECT r{};
  SendMessageW(l, LB_GETITEMRECT, WPARAM(rows) + 1, LPARAM(&r));
  EXPECT_EQ(r.left, 50);  // second column, second row
  EXPECT_EQ(r.top, h);
  EXPECT_EQ(SendMessageW(l, LB_ITEMFROMPOINT, 0, MAKELPARAM(60, h + 1)), rows + 1);
  // Right moves a column; a line of the bar scrolls a column's worth of items.
  SendMessageW(l, LB_SETCURSEL, 1, 0);
  SendMessageW(l, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 1 + rows);
  SendMessageW(l, WM_HSCROLL, SB_LINERIGHT, 0);
  EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), rows);
  SendMessageW(l, WM_VSCROLL, SB_LINEDOWN, 0);  // no vertical scrolling in columns
  EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), rows);
  DestroyWindow(p);
}

TEST(ListBoxes, AHorizontalExtentScrollsTheItemsInPixels) {
  HWND p = parent();
  HWND l = child(p, u"ListBox", WS_HSCROLL, 0, 0, 100, 100, 7);
  fill(l, 3);
  SendMessageW(l, LB_SETHORIZONTALEXTENT, 400, 0);
  EXPECT_EQ(SendMessageW(l, LB_GETHORIZONTALEXTENT, 0, 0), 400);
  UpdateWindow(l);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(l, SB_HORZ, &si));
  EXPECT_EQ(si.nMax, 399);
  RECT cl;
  GetClientRect(l, &cl);
  SendMessageW(l, WM_HSCROLL, SB_PAGERIGHT, 0);
  RECT r{};
  SendMessageW(l, LB_GETITEMRECT, 0, LPARAM(&r));
  EXPECT_EQ(r.left, -cl.right);
  SendMessageW(l, WM_HSCROLL, SB_BOTTOM, 0);
  SendMessageW(l, LB_GETITEMRECT, 0, LPARAM(&r));
  EXPECT_EQ(r.right, cl.right);  // the extent's end at the right edge, no further
  DestroyWindow(p);
}

TEST(ListBoxes, OwnerDrawnItemsAreMeasuredDrawnAndToldOfWhenTheyGo) {
  HWND p = parent();
  rec.measureHeight = 18;
  HWND f = child(p, u"ListBox", LBS_OWNERDRAWFIXED | LBS_EXTENDEDSEL, 0, 0, 100, 100, 7);
  EXPECT_EQ(SendMessageW(f, LB_GETITEMHEIGHT, 0, 0), 18);
  for (int i = 1; i <= 3; ++i) SendMessageW(f, LB_ADDSTRING, 0, i * 10);
  SendMessageW(f, LB_SETSEL, TRUE, 1);
  rec.draws.clear();
  InvalidateRect(f, nullptr, TRUE);
  UpdateWindow(f);
  ASSERT_EQ(rec.draws.size(), 3u);
  for (UINT i = 0; i < 3; ++i) {
    auto& d = rec.draws[i];
    EXPECT_EQ(d.CtlType, UINT(ODT_LISTBOX));
    EXPECT_EQ(d.CtlID, 7u);
    EXPECT_EQ(d.itemID, i);
    EXPECT_EQ(d.itemAction, UINT(ODA_DRAWENTIRE));
    EXPECT_EQ(d.itemData, uintptr_t((i + 1) * 10));
    EXPECT_EQ(d.itemState & ODS_SELECTED, i == 1 ? UINT(ODS_SELECTED) : 0u);
    EXPECT_EQ(d.rcItem.top, LONG(i * 18));
    EXPECT_EQ(d.hwndItem, f);
  }
  SendMessageW(f, LB_DELETESTRING, 0, 0);
  EXPECT_EQ(rec.deleted, (std::vector<UINT>{10}));
  // An empty owner-drawn list with the focus draws the focus alone, item -1.
  SendMessageW(f, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(rec.deleted, (std::vector<UINT>{10, 20, 30}));
  SetFocus(f);
  rec.draws.clear();
  UpdateWindow(f);
  ASSERT_EQ(rec.draws.size(), 1u);
  EXPECT_EQ(rec.draws[0].itemID, UINT(-1));
  EXPECT_EQ(rec.draws[0].itemAction, UINT(ODA_FOCUS));

  // A variable list measures each item as it comes; rectangles stack their heights.
  rec.variable = true;
  rec.measureHeight = 10;
  HWND v = child(p, u"ListBox", LBS_OWNERDRAWVARIABLE, 0, 0, 100, 100, 8);
  for (int d : {5, 15, 1}) SendMessageW(v, LB_ADDSTRING, 0, d);
  RECT r{};
  SendMessageW(v, LB_GETITEMRECT, 2, LPARAM(&r));
  EXPECT_EQ(r.top, 15 + 25);
  EXPECT_EQ(r.bottom - r.top, 11);
  EXPECT_EQ(SendMessageW(v, LB_GETITEMHEIGHT, 1, 0), 25);
  EXPECT_EQ(SendMessageW(v, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, 20)), 1);
  rec.deleted.clear();
  DestroyWindow(p);
  EXPECT_EQ(rec.deleted, (std::vector<UINT>{5, 15, 1}));  // destruction tells of every item
}

TEST(ListBoxes, KeyboardInputGoesToTheParentFirstWhenAskedAndCharactersFindItems) {
  HWND p = parent();
  HWND l = child(p, u"ListBox", LBS_WANTKEYBOARDINPUT, 0, 0, 100, 100, 7);
  for (const char16_t* s : {u"alpha", u"beta", u"bravo", u"charlie"}) SendMessageW(l, LB_ADDSTRING, 0, LPARAM(s));
  SendMessageW(l, LB_SETCURSEL, 0, 0);
  rec.vkeyAnswer = -2;  // handled: the list does nothing
  SendMessageW(l, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 0);
  rec.vkeyAnswer = 3;  // go to item 3
  SendMessageW(l, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(rec.vkeys, (std::vector<WPARAM>{VK_DOWN, VK_DOWN}));
  SendMessageW(l, WM_CHAR, u'b', 0);
  EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 1);
  SendMessageW(l, WM_CHAR, u'B', 0);  // the next one with that letter
  EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessageW(l, LB_SELECTSTRING, WPARAM(-1), LPARAM(u"CH")), 3);
  DestroyWindow(p);
}

// ---- Buttons ------------------------------------------------------------------------------------
TEST(Buttons, AnOwnerDrawnButtonIsDrawnByItsParentInEachState) {
  HWND p = parent();
  HWND b = child(p, u"Button", BS_OWNERDRAW, 10, 10, 80, 24, 5, u"Own");
  rec.draws.clear();
  UpdateWindow(b);
  ASSERT_EQ(rec.draws.size(), 1u);
  EXPECT_EQ(rec.draws[0].CtlType, UINT(ODT_BUTTON));
  EXPECT_EQ(rec.draws[0].itemAction, UINT(ODA_DRAWENTIRE));
  EXPECT_EQ(rec.draws[0].rcItem.right, 80);
  struct {
    const char* what;
    UINT m;
    WPARAM wp;
    UINT action, state;
  } const cases[] = {
      {"pressed", BM_SETSTATE, TRUE, ODA_SELECT, ODS_SELECTED},
      {"released", BM_SETSTATE, FALSE, ODA_SELECT, 0},
      {"focused", WM_SETFOCUS, 0, ODA_FOCUS, ODS_FOCUS},
  };
  for (auto& c : cases) {
    rec.draws.clear();
    if (c.m == WM_SETFOCUS) SetFocus(b);
    else SendMessageW(b, c.m, c.wp, 0);
    ASSERT_FALSE(rec.draws.empty()) << c.what;
    EXPECT_EQ(rec.draws.back().itemAction, c.action) << c.what;
    EXPECT_EQ(rec.draws.back().itemState & (ODS_SELECTED | ODS_FOCUS), c.state) << c.what;
  }
  EnableWindow(b, FALSE);
  rec.draws.clear();
  UpdateWindow(b);
  ASSERT_FALSE(rec.draws.empty());
  EXPECT_TRUE(rec.draws.back().itemState & ODS_DISABLED);
  EnableWindow(b, TRUE);
  // A click is a click; a double click is told as one.
  rec.notes.clear();
  SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SendMessageW(b, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  SendMessageW(b, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5));
  EXPECT_EQ(rec.notes, (std::vector<std::pair<int, int>>{{5, BN_CLICKED}, {5, BN_DOUBLECLICKED}}));
  EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), LRESULT(DLGC_BUTTON));
  DestroyWindow(p);
}

TEST(Buttons, EachKindChecksAndTellsAsItsStyleSays) {
  HWND p = parent();
  struct {
    const char* what;
    DWORD style;
    std::vector<int> checks;                 // BM_GETCHECK after each of three clicks
    std::vector<std::pair<int, int>> notes;  // of the focus and a double click
  } const cases[] = {
      {"push", BS_PUSHBUTTON, {0, 0, 0}, {{5, BN_CLICKED}}},
      {"auto check box", BS_AUTOCHECKBOX, {1, 0, 1}, {{5, BN_CLICKED}}},
      {"check box (the parent checks)", BS_CHECKBOX, {0, 0, 0}, {{5, BN_CLICKED}}},
      {"auto three-state", BS_AUTO3STATE, {1, 2, 0}, {{5, BN_CLICKED}}},
      {"auto radio", BS_AUTORADIOBUTTON, {1, 1, 1}, {{5, BN_DOUBLECLICKED}}},
      {"push-like check box", BS_AUTOCHECKBOX | BS_PUSHLIKE, {1, 0, 1}, {{5, BN_CLICKED}}},
      {"notifying push",
       BS_PUSHBUTTON | BS_NOTIFY,
       {0, 0, 0},
       {{5, BN_SETFOCUS}, {5, BN_DOUBLECLICKED}, {5, BN_KILLFOCUS}}},
      {"user button", BS_USERBUTTON, {0, 0, 0}, {{5, BN_DOUBLECLICKED}}},
  };
  for (auto& c : cases) {
    HWND b = child(p, u"Button", c.style, 10, 10, 100, 20, 5, u"Kind");
    std::vector<int> got;
    for (int k = 0; k < 3; ++k) {
      SendMessageW(b, BM_CLICK, 0, 0);
      got.push_back(int(SendMessageW(b, BM_GETCHECK, 0, 0)));
    }
    EXPECT_EQ(got, c.checks) << c.what;
    rec.notes.clear();
    SetFocus(b);
    SendMessageW(b, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 3));
    SendMessageW(b, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    SetFocus(p);
    EXPECT_EQ(rec.notes, c.notes) << c.what;
    DestroyWindow(b);
  }
  DestroyWindow(p);
}

// Where a check box draws its box: on the left, or on the right with BS_LEFTTEXT.
TEST(Buttons, LeftTextPutsTheBoxOnTheRight) {
  HWND p = parent(200, 40);
  HWND a = child(p, u"Button", BS_AUTOCHECKBOX, 0, 0, 100, 20, 1, u"x");
  HWND b = child(p, u"Button", BS_AUTOCHECKBOX | BS_LEFTTEXT, 100, 0, 100, 20, 2, u"x");
  pumpAll();
  Pixels px = grab(p);
  auto window = [&](int x) { return px.at(x, 10) == (GetSysColor(COLOR_WINDOW) & 0xFFFFFF); };
  EXPECT_TRUE(window(6));         // a's box, white inside
  EXPECT_FALSE(window(100 + 6));  // b's left is its text's side
  EXPECT_TRUE(window(200 - 6));   // b's box at its right
  DestroyWindow(a);
  DestroyWindow(b);
  DestroyWindow(p);
}

// ---- Statics ------------------------------------------------------------------------------------
TEST(Statics, ABitmapStaticTakesItsPictureAndRefusesAStaleHandle) {
  HWND p = parent(200, 100);
  HWND s = child(p, u"Static", SS_BITMAP, 10, 10, 5, 5, 3);
  uint32_t pixels[6 * 4];
  for (auto& v : pixels) v = 0x00FF0000;  // red
  HBITMAP bm = CreateBitmap(6, 4, 1, 32, pixels);
  ASSERT_NE(uint32_t(bm), 0u);
  EXPECT_EQ(SendMessageW(s, STM_SETIMAGE, IMAGE_BITMAP, LPARAM(uint32_t(bm))), 0);
  RECT r;
  GetClientRect(s, &r);
  EXPECT_EQ(r.right, 6);  // sized to the bitmap
  EXPECT_EQ(r.bottom, 4);
  pumpAll();
  Pixels px = grab(p);
  EXPECT_EQ(px.at(12, 12), 0xFF0000u);
  EXPECT_EQ(SendMessageW(s, STM_GETIMAGE, IMAGE_BITMAP, 0), LRESULT(uint32_t(bm)));
  // A handle that names no bitmap (a deleted one, a brush) is refused and the picture stays.
  HBITMAP gone = CreateBitmap(2, 2, 1, 32, nullptr);
  DeleteObject(gone);
  EXPECT_EQ(SendMessageW(s, STM_SETIMAGE, IMAGE_BITMAP, LPARAM(uint32_t(gone))), 0);
  EXPECT_EQ(SendMessageW(s, STM_SETIMAGE, IMAGE_BITMAP, LPARAM(uint32_t(GetSysColorBrush(COLOR_WINDOW)))), 0);
  EXPECT_EQ(SendMessageW(s, STM_GETIMAGE, IMAGE_BITMAP, 0), LRESULT(uint32_t(bm)));
  // An icon static keeps its icon handle.
  HWND i = child(p, u"Static", SS_ICON, 50, 10, 32, 32, 4);
  auto icon = reinterpret_cast<HICON>(uintptr_t(0x1234));
  EXPECT_EQ(SendMessageW(i, STM_SETICON, WPARAM(icon), 0), 0);
  EXPECT_EQ(SendMessageW(i, STM_GETICON, 0, 0), LRESULT(0x1234));
  // An owner-drawn static asks its parent.
  rec.draws.clear();
  HWND o = child(p, u"Static", SS_OWNERDRAW, 100, 10, 40, 20, 9);
  UpdateWindow(o);
  ASSERT_EQ(rec.draws.size(), 1u);
  EXPECT_EQ(rec.draws[0].CtlType, UINT(ODT_STATIC));
  EXPECT_EQ(rec.draws[0].CtlID, 9u);
  DestroyWindow(p);
  DeleteObject(bm);
}

// ---- The simple combo box -----------------------------------------------------------------------
TEST(Combos, ASimpleComboShowsItsListAndChoosesFromIt) {
  HWND p = parent();
  HWND c = child(p, u"ComboBox", CBS_SIMPLE | CBS_SORT, 10, 10, 120, 120, 6);
  HWND list = GetDlgItem(c, 1000), edit = GetDlgItem(c, 1001);
  ASSERT_TRUE(IsWindow(list));
  ASSERT_TRUE(IsWindow(edit));
  EXPECT_TRUE(IsWindowVisible(list));
  for (const char16_t* s : {u"gamma", u"Alpha", u"beta"}) SendMessageW(c, CB_ADDSTRING, 0, LPARAM(s));
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
  WCHAR buf[32];
  SendMessageW(list, LB_GETTEXT, 0, LPARAM(buf));
  EXPECT_EQ(std::u16string(buf), u"Alpha");
  SendMessageW(c, CB_GETLBTEXT, 0, LPARAM(buf));
  EXPECT_EQ(std::u16string(buf), u"Alpha");  // the core and the list agree on the order
  // A click in the list chooses: the field shows it and the parent is told.
  rec.notes.clear();
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, itemPoint(list, 1));
  SendMessageW(list, WM_LBUTTONUP, 0, itemPoint(list, 1));
  EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 1);
  GetWindowTextW(c, buf, 32);
  EXPECT_EQ(std::u16string(buf), u"beta");
  EXPECT_NE(std::find(rec.notes.begin(), rec.notes.end(), std::pair<int, int>{6, CBN_SELCHANGE}), rec.notes.end());
  SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, itemPoint(list, 1));
  EXPECT_EQ(rec.notes.back(), (std::pair<int, int>{6, CBN_DBLCLK}));
  // Keys in the field move the selection, and the list follows; nothing drops.
  SendMessageW(edit, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
  SendMessageW(edit, WM_KEYDOWN, VK_F1 + 3, 0);
  EXPECT_EQ(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0), 0);
  SendMessageW(c, CB_DELETESTRING, 0, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 2);
  DestroyWindow(p);
}

TEST(KeyboardState, SetKeyboardStateIsWhatGetKeyStateReads) {
  BYTE k[256]{}, back[256]{};
  k[VK_SHIFT] = 0x80;
  k[VK_CAPITAL] = 0x01;
  k[size_t('A')] = 0xFF;  // only the down and toggled bits are kept
  ASSERT_TRUE(SetKeyboardState(k));
  EXPECT_LT(GetKeyState(VK_SHIFT), 0);
  EXPECT_EQ(GetKeyState(VK_CAPITAL), 1);
  ASSERT_TRUE(GetKeyboardState(back));
  EXPECT_EQ(back[size_t('A')], 0x81);
  EXPECT_FALSE(SetKeyboardState(nullptr));
  EXPECT_FALSE(GetKeyboardState(nullptr));
  keysDown({});
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);
}

// ---- Goldens ------------------------------------------------------------------------------------
// A parent without WS_CLIPCHILDREN paints over its children: whatever painted before it paints
// again after it, and a group box lets the controls inside it show through.
TEST(Painting, ChildrenShowOverAParentThatDoesNotClipThem) {
  auto frameColour = [] { return GetSysColor(COLOR_WINDOWFRAME) & 0xFFFFFF; };
  auto pixel = [](HWND w, int x, int y) {
    Pixels px = grab(w);
    uint32_t v = px.at(x, y) & 0xFFFFFF;
    return (v >> 16 & 0xFF) | (v & 0xFF00) | (v & 0xFF) << 16;  // as a COLORREF
  };
  // A child painted at once, after its parent was invalidated and before the parent painted.
  HWND p = parent();
  pumpAll();
  InvalidateRect(p, nullptr, TRUE);
  HWND mark = child(p, u"Static", SS_BLACKRECT, 40, 40, 20, 20, 1);
  UpdateWindow(mark);
  pumpAll();
  EXPECT_EQ(pixel(p, 50, 50), frameColour());
  DestroyWindow(p);
  // Inside a group box, made before or after it, through a redraw of everything.
  for (bool groupFirst : {true, false}) {
    p = parent();
    if (groupFirst) child(p, u"Button", BS_GROUPBOX, 10, 10, 200, 100, 2, u"Group");
    child(p, u"Static", SS_BLACKRECT, 40, 40, 20, 20, 1);
    if (!groupFirst) child(p, u"Button", BS_GROUPBOX, 10, 10, 200, 100, 2, u"Group");
    pumpAll();
    RedrawWindow(p, nullptr, HRGN{}, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    pumpAll();
    EXPECT_EQ(pixel(p, 50, 50), frameColour()) << (groupFirst ? "group made first" : "group made last");
    EXPECT_NE(pixel(p, 150, 80), frameColour());
    DestroyWindow(p);
  }
}

TEST(Goldens, ButtonsInEveryStyleAndState) {
  HWND p = parent(360, 150);
  SendMessageW(p, WM_SETFONT, 0, 0);
  struct {
    DWORD style;
    int x, y;
    const char16_t* text;
    int check;
  } const kinds[] = {
      {BS_PUSHBUTTON, 5, 5, u"Push", 0},
      {BS_DEFPUSHBUTTON, 95, 5, u"Default", 0},
      {BS_PUSHBUTTON | BS_FLAT, 185, 5, u"Flat", 0},
      {BS_PUSHBOX, 275, 5, u"Push box", 0},
      {BS_AUTOCHECKBOX, 5, 35, u"Checked", 1},
      {BS_AUTO3STATE, 95, 35, u"Mixed", 2},
      {BS_AUTOCHECKBOX | BS_LEFTTEXT, 185, 35, u"Left text", 1},
      {BS_AUTOCHECKBOX | BS_PUSHLIKE, 275, 35, u"Push-like", 1},
      {BS_AUTORADIOBUTTON, 5, 65, u"Radio on", 1},
      {BS_AUTORADIOBUTTON | BS_RIGHT, 95, 65, u"Right", 0},
      {BS_PUSHBUTTON | BS_MULTILINE, 185, 65, u"Two lines of label", 0},
      {BS_OWNERDRAW, 275, 65, u"", 0},
      {BS_PUSHBUTTON | BS_LEFT | BS_TOP, 5, 95, u"Top left", 0},
      {BS_PUSHBUTTON | BS_RIGHT | BS_BOTTOM, 95, 95, u"Bottom right", 0},
      {BS_PUSHBUTTON | WS_DISABLED, 185, 95, u"Disabled", 0},
      {BS_GROUPBOX | BS_CENTER, 275, 95, u"Group", 0},
  };
  for (auto& k : kinds) {
    HWND b = child(p, u"Button", k.style, k.x, k.y, 82, (k.style & BS_TYPEMASK) == BS_GROUPBOX ? 50 : 26, 100, k.text);
    if (k.check) SendMessageW(b, BM_SETCHECK, WPARAM(k.check), 0);
  }
  pumpAll();
  expectGolden(p, "buttons");
  DestroyWindow(p);
}

std::vector<UINT> drawnItems(UINT ctlType, bool field) {
  std::vector<UINT> out;
  for (auto& d : rec.draws)
    if (d.CtlType == ctlType && bool(d.itemState & ODS_COMBOBOXEDIT) == field) out.push_back(d.itemID);
  return out;
}

TEST(Combos, AnOwnerDrawnComboIsMeasuredDrawnAndToldOfWhenItsItemsGo) {
  HWND p = parent();
  rec.measureHeight = 22;
  HWND c = child(p, u"ComboBox", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_SORT, 10, 10, 120, 150, 6);
  // Made: the selection field (-1) and the list's one height are asked of the parent.
  ASSERT_EQ(rec.measures.size(), 2u);
  EXPECT_EQ(rec.measures[0].CtlType, UINT(ODT_COMBOBOX));
  EXPECT_EQ(rec.measures[0].CtlID, 6u);
  EXPECT_EQ(rec.measures[0].itemID, UINT(-1));
  EXPECT_EQ(rec.measures[1].itemID, 0u);
  EXPECT_EQ(SendMessageW(c, CB_GETITEMHEIGHT, WPARAM(-1), 0), 22);
  EXPECT_EQ(SendMessageW(c, CB_GETITEMHEIGHT, 0, 0), 22);
  RECT wr;
  GetWindowRect(c, &wr);
  EXPECT_EQ(wr.bottom - wr.top, 28);  // the field and its edge; the rest of the made height drops
  // Without CBS_HASSTRINGS an item is its data, placed by the parent's comparisons.
  for (int d : {30, 10, 20}) SendMessageW(c, CB_ADDSTRING, 0, d);
  EXPECT_GT(rec.compares, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SendMessageW(c, CB_GETITEMDATA, WPARAM(i), 0), 10 * (i + 1));
  LPARAM got = 0;
  EXPECT_EQ(SendMessageW(c, CB_GETLBTEXT, 1, LPARAM(&got)), LRESULT(sizeof got));
  EXPECT_EQ(got, 20);
  // The field: the parent draws the selected item, marked as the combo's edit part.
  SendMessageW(c, CB_SETCURSEL, 1, 0);
  SetFocus(c);
  rec.draws.clear();
  InvalidateRect(c, nullptr, TRUE);
  UpdateWindow(c);
  ASSERT_EQ(drawnItems(ODT_COMBOBOX, true), (std::vector<UINT>{1}));
  EXPECT_EQ(rec.draws[0].hwndItem, c);
  EXPECT_EQ(rec.draws[0].itemData, 20u);
  EXPECT_EQ(rec.draws[0].itemState & (ODS_FOCUS | ODS_SELECTED), UINT(ODS_FOCUS | ODS_SELECTED));
  // The dropped list: each row drawn by the parent as the combo's, at the measured height.
  rec.draws.clear();
  SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
  EXPECT_EQ(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0), 1);
  ASSERT_EQ(drawnItems(ODT_COMBOBOX, false), (std::vector<UINT>{0, 1, 2}));
  EXPECT_TRUE(drawnItems(ODT_LISTBOX, false).empty());
  for (auto& d : rec.draws) {
    if (d.itemState & ODS_COMBOBOXEDIT) continue;
    EXPECT_EQ(d.hwndItem, c);
    EXPECT_EQ(d.CtlID, 6u);
    EXPECT_EQ(d.itemData, uintptr_t(10 * (d.itemID + 1)));
    EXPECT_EQ(d.rcItem.top, LONG(22 * d.itemID));
    EXPECT_EQ(d.rcItem.bottom - d.rcItem.top, 22);
    EXPECT_EQ(bool(d.itemState & ODS_SELECTED), d.itemID == 1);
  }
  SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0);
  // Items that go are told of once each, by the combo, never by its list's copies.
  SendMessageW(c, CB_DELETESTRING, 0, 0);
  EXPECT_EQ(rec.deleted, (std::vector<UINT>{10}));
  SendMessageW(c, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(rec.deleted, (std::vector<UINT>{10, 20, 30}));
  DestroyWindow(p);
}

TEST(Combos, AVariableOwnerDrawnComboKeepsAHeightPerItem) {
  HWND p = parent();
  rec.variable = true;
  rec.measureHeight = 10;
  HWND c = child(p, u"ComboBox", CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE, 10, 10, 120, 24, 6);
  for (int d : {5, 15, 1}) SendMessageW(c, CB_ADDSTRING, 0, d);
  EXPECT_EQ(SendMessageW(c, CB_GETITEMHEIGHT, WPARAM(-1), 0), 10);
  struct {
    int item;
    LRESULT height;
  } const heights[] = {{0, 15}, {1, 25}, {2, 11}, {3, CB_ERR}, {-2, CB_ERR}};
  for (auto& h : heights) EXPECT_EQ(SendMessageW(c, CB_GETITEMHEIGHT, WPARAM(h.item), 0), h.height) << h.item;
  SendMessageW(c, CB_INSERTSTRING, 0, 7);  // measured too, and the others keep theirs
  EXPECT_EQ(SendMessageW(c, CB_GETITEMHEIGHT, 0, 0), 17);
  EXPECT_EQ(SendMessageW(c, CB_GETITEMHEIGHT, 2, 0), 25);
  EXPECT_EQ(SendMessageW(c, CB_SETITEMHEIGHT, 1, 40), 0);
  EXPECT_EQ(SendMessageW(c, CB_SETITEMHEIGHT, 1, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(c, CB_SETITEMHEIGHT, 9, 20), CB_ERR);
  SendMessageW(c, CB_DELETESTRING, 0, 0);
  EXPECT_EQ(SendMessageW(c, CB_GETITEMHEIGHT, 0, 0), 40);
  // The dropped rows stack those heights.
  rec.draws.clear();
  SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
  std::vector<std::pair<LONG, LONG>> rows;
  for (auto& d : rec.draws)
    if (!(d.itemState & ODS_COMBOBOXEDIT)) rows.emplace_back(d.rcItem.top, d.rcItem.bottom);
  EXPECT_EQ(rows, (std::vector<std::pair<LONG, LONG>>{{0, 40}, {40, 65}, {65, 76}}));
  SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0);
  // A field height set by the program resizes the combo.
  EXPECT_EQ(SendMessageW(c, CB_SETITEMHEIGHT, WPARAM(-1), 30), 0);
  RECT wr;
  GetWindowRect(c, &wr);
  EXPECT_EQ(wr.bottom - wr.top, 36);
  DestroyWindow(p);
}

TEST(Combos, ASimpleOwnerDrawnComboDrawsItsShownListThroughTheParent) {
  HWND p = parent();
  rec.measureHeight = 16;
  HWND c = child(p, u"ComboBox", CBS_SIMPLE | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | CBS_SORT, 10, 10, 120, 120, 6);
  HWND list = GetDlgItem(c, 1000);
  ASSERT_TRUE(IsWindow(list));
  for (const char16_t* s : {u"gamma", u"Alpha", u"beta"}) SendMessageW(c, CB_ADDSTRING, 0, LPARAM(s));
  SendMessageW(c, CB_SETITEMDATA, 2, 99);
  WCHAR buf[32];
  SendMessageW(list, LB_GETTEXT, 0, LPARAM(buf));
  EXPECT_EQ(std::u16string(buf), u"Alpha");
  EXPECT_EQ(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0), 16);
  rec.draws.clear();
  InvalidateRect(list, nullptr, TRUE);
  UpdateWindow(list);
  ASSERT_EQ(drawnItems(ODT_COMBOBOX, false), (std::vector<UINT>{0, 1, 2}));
  EXPECT_EQ(rec.draws[2].hwndItem, c);
  EXPECT_EQ(rec.draws[2].itemData, 99u);
  DestroyWindow(p);
}

// Owner-drawn combos: a drop-down list's field with the focus (red, the selected item) and a
// simple combo's shown list of variable rows, each shaded by its data.
TEST(Goldens, OwnerDrawnCombos) {
  HWND p = parent(280, 130);
  rec.measureHeight = 20;
  HWND field = child(p, u"ComboBox", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED, 10, 10, 120, 100, 1);
  for (int d : {1, 2, 3}) SendMessageW(field, CB_ADDSTRING, 0, d);
  SendMessageW(field, CB_SETCURSEL, 1, 0);
  rec.variable = true;
  rec.measureHeight = 12;
  HWND simple = child(p, u"ComboBox", CBS_SIMPLE | CBS_OWNERDRAWVARIABLE, 145, 10, 120, 110, 2);
  for (int d : {0, 8, 4, 2}) SendMessageW(simple, CB_ADDSTRING, 0, d);
  SendMessageW(simple, CB_SETCURSEL, 2, 0);
  SetFocus(field);
  pumpAll();
  expectGolden(p, "owner_combos");
  DestroyWindow(p);
}

TEST(Goldens, ListsStaticsAndASimpleCombo) {
  HWND p = parent(420, 160);
  HWND ext = child(p, u"ListBox", LBS_EXTENDEDSEL | WS_VSCROLL, 5, 5, 100, 90, 1);
  fill(ext, 10);
  SendMessageW(ext, LB_SELITEMRANGEEX, 1, 3);
  SendMessageW(ext, LB_SETCARETINDEX, 3, 0);
  SetFocus(ext);
  HWND cols = child(p, u"ListBox", LBS_MULTICOLUMN | WS_HSCROLL, 110, 5, 150, 90, 2);
  SendMessageW(cols, LB_SETCOLUMNWIDTH, 50, 0);
  fill(cols, 14);
  SendMessageW(cols, LB_SETCURSEL, 6, 0);
  rec.variable = true;
  rec.measureHeight = 12;
  HWND own = child(p, u"ListBox", LBS_OWNERDRAWVARIABLE, 265, 5, 60, 90, 3);
  for (int d : {2, 8, 4, 0, 6}) SendMessageW(own, LB_ADDSTRING, 0, d);
  SendMessageW(own, LB_SETCURSEL, 1, 0);
  HWND simple = child(p, u"ComboBox", CBS_SIMPLE, 330, 5, 85, 90, 4);
  for (const char16_t* s : {u"one", u"two", u"three"}) SendMessageW(simple, CB_ADDSTRING, 0, LPARAM(s));
  SendMessageW(simple, CB_SETCURSEL, 1, 0);
  child(p, u"Static", SS_ETCHEDFRAME, 5, 100, 100, 50, 5);
  child(p, u"Static", SS_LEFT | SS_SUNKEN, 110, 100, 100, 20, 6, u"Sunken text");
  HWND pic = child(p, u"Static", SS_BITMAP | SS_CENTERIMAGE, 215, 100, 40, 40, 7);
  std::vector<uint32_t> bits(16 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) bits[size_t(y) * 16 + size_t(x)] = ((x / 4 + y / 4) % 2) ? 0x0000A0 : 0xF0C000;
  HBITMAP bm = CreateBitmap(16, 16, 1, 32, bits.data());
  SendMessageW(pic, STM_SETIMAGE, IMAGE_BITMAP, LPARAM(uint32_t(bm)));
  pumpAll();
  expectGolden(p, "lists_statics");
  DestroyWindow(p);
  DeleteObject(bm);
}

// ---- Pictures on buttons and statics ------------------------------------------------------------
// A 16×16 icon: a blue square with a yellow centre and transparent 4-pixel corners.
HICON squareIcon() {
  uint8_t mask[16 * 2]{};
  std::vector<uint32_t> colour(16 * 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      bool corner = (x < 4 || x >= 12) && (y < 4 || y >= 12);
      if (corner) mask[y * 2 + x / 8] = uint8_t(mask[y * 2 + x / 8] | (0x80 >> (x % 8)));
      bool centre = x >= 6 && x < 10 && y >= 6 && y < 10;
      colour[size_t(y) * 16 + size_t(x)] = corner ? 0 : centre ? 0xFFE000 : 0x2040C0;
    }
  ICONINFO ii{TRUE, 0, 0, CreateBitmap(16, 16, 1, 1, mask), CreateBitmap(16, 16, 1, 32, colour.data())};
  HICON ic = CreateIconIndirect(&ii);
  DeleteObject(ii.hbmMask);
  DeleteObject(ii.hbmColor);
  return ic;
}

TEST(Pictures, ImageButtonsKeepTheirPictureOfTheirKindAndDrawIt) {
  HWND p = parent(260, 80);
  HICON ic = squareIcon();
  ASSERT_NE(ic, nullptr);
  auto icon = LPARAM(reinterpret_cast<uintptr_t>(ic));
  uint32_t green[8 * 8];
  for (auto& v : green) v = 0x00A000;
  HBITMAP bm = CreateBitmap(8, 8, 1, 32, green);
  HWND ib = child(p, u"Button", BS_PUSHBUTTON | BS_ICON, 10, 10, 40, 40, 1);
  HWND bb = child(p, u"Button", BS_PUSHBUTTON | BS_BITMAP, 60, 10, 40, 40, 2);
  HWND is = child(p, u"Static", SS_ICON, 110, 10, 32, 32, 3);
  EXPECT_EQ(SendMessageW(ib, BM_SETIMAGE, IMAGE_ICON, icon), 0);
  EXPECT_EQ(SendMessageW(ib, BM_GETIMAGE, IMAGE_ICON, 0), icon);
  EXPECT_EQ(SendMessageW(ib, BM_GETIMAGE, IMAGE_BITMAP, 0), 0);
  EXPECT_EQ(SendMessageW(bb, BM_SETIMAGE, IMAGE_BITMAP, LPARAM(uint32_t(bm))), 0);
  // Refused, the picture staying: a deleted bitmap, a brush as a bitmap, a bitmap as an icon, a cursor type.
  HBITMAP gone = CreateBitmap(2, 2, 1, 32, nullptr);
  DeleteObject(gone);
  for (auto [type, h] : {std::pair<WPARAM, LPARAM>{IMAGE_BITMAP, LPARAM(uint32_t(gone))},
                         {IMAGE_BITMAP, LPARAM(uint32_t(GetSysColorBrush(COLOR_WINDOW)))},
                         {IMAGE_ICON, LPARAM(uint32_t(bm))},
                         {IMAGE_CURSOR, icon}})
    EXPECT_EQ(SendMessageW(bb, BM_SETIMAGE, type, h), 0) << type;
  EXPECT_EQ(SendMessageW(bb, BM_GETIMAGE, IMAGE_BITMAP, 0), LPARAM(uint32_t(bm)));
  SendMessageW(is, STM_SETICON, WPARAM(icon), 0);
  pumpAll();
  Pixels px = grab(p);
  uint32_t face = GetSysColor(COLOR_BTNFACE) & 0xFFFFFF;
  face = ((face & 0xFF) << 16) | (face & 0xFF00) | (face >> 16);  // COLORREF to 0xRRGGBB
  // The icon centred in the face (12 in from the button's edges), its corners letting the face through.
  EXPECT_EQ(px.at(10 + 20, 10 + 20), 0xFFE000u);
  EXPECT_EQ(px.at(10 + 12 + 5, 10 + 12 + 1), 0x2040C0u);
  EXPECT_EQ(px.at(10 + 12, 10 + 12), face);
  EXPECT_EQ(px.at(60 + 16, 10 + 16), 0x00A000u);
  EXPECT_EQ(px.at(60 + 15, 10 + 15), face);
  EXPECT_EQ(px.at(110 + 7, 10 + 7), 0xFFE000u);  // the static's icon at its top left
  // Pushed, the bitmap moves a pixel right and down; a new picture hands back the old one.
  SendMessageW(bb, BM_SETSTATE, TRUE, 0);
  pumpAll();
  px = grab(p);
  EXPECT_EQ(px.at(60 + 15, 10 + 15), face);
  EXPECT_EQ(px.at(60 + 24, 10 + 24), 0x00A000u);
  SendMessageW(bb, BM_SETSTATE, FALSE, 0);
  EXPECT_EQ(SendMessageW(bb, BM_SETIMAGE, IMAGE_BITMAP, 0), LPARAM(uint32_t(bm)));
  SendMessageW(bb, BM_SETIMAGE, IMAGE_BITMAP, LPARAM(uint32_t(bm)));
  HWND ir = child(p, u"Button", BS_PUSHBUTTON | BS_ICON | BS_RIGHT | BS_BOTTOM, 160, 10, 60, 40, 4);
  SendMessageW(ir, BM_SETIMAGE, IMAGE_ICON, icon);
  pumpAll();
  expectGolden(p, "image_buttons");
  DestroyWindow(p);
  DeleteObject(bm);
  DestroyIcon(ic);
}

}  // namespace
