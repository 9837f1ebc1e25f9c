// The list view and image lists headless: items, columns, states and their notifications,
// sorting, label editing, owner-data lists, and the report view with a sort arrow as a golden.
#include <algorithm>
#include <string>

#include "wl_cc_kit.h"

namespace {

HWND makeList(HWND parent, DWORD style, int cx = 300, int cy = 180) {
  return CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, cx, cy, parent, 5, nullptr,
                         nullptr);
}

void addColumn(HWND lv, int at, const char16_t* text, int cx, int fmt = LVCFMT_LEFT) {
  std::u16string t = text;
  LVCOLUMNW c{};
  c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
  c.pszText = t.data(), c.cx = cx, c.fmt = fmt, c.iSubItem = at;
  ASSERT_EQ(SendMessageW(lv, LVM_INSERTCOLUMNW, WPARAM(at), LPARAM(&c)), at);
}

int addItem(HWND lv, int at, std::u16string text, LPARAM param = 0, std::initializer_list<const char16_t*> subs = {}) {
  LVITEMW it{};
  it.mask = LVIF_TEXT | LVIF_PARAM;
  it.iItem = at, it.pszText = text.data(), it.lParam = param;
  int i = int(SendMessageW(lv, LVM_INSERTITEMW, 0, LPARAM(&it)));
  int k = 1;
  for (auto* s : subs) {
    std::u16string st = s;
    LVITEMW si{};
    si.iSubItem = k++, si.pszText = st.data();
    SendMessageW(lv, LVM_SETITEMTEXTW, WPARAM(i), LPARAM(&si));
  }
  return i;
}

std::u16string textOf(HWND lv, int i, int sub = 0) {
  WCHAR buf[64] = {};
  LVITEMW it{};
  it.iSubItem = sub, it.pszText = buf, it.cchTextMax = 64;
  SendMessageW(lv, LVM_GETITEMTEXTW, WPARAM(i), LPARAM(&it));
  return buf;
}

std::vector<std::u16string> column(HWND lv, int sub = 0) {
  std::vector<std::u16string> out;
  int n = int(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0));
  out.reserve(size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i) out.push_back(textOf(lv, i, sub));
  return out;
}

UINT stateOf(HWND lv, int i) {
  return UINT(SendMessageW(lv, LVM_GETITEMSTATE, WPARAM(i), LVIS_SELECTED | LVIS_FOCUSED));
}

void setState(HWND lv, int i, UINT state, UINT mask) {
  LVITEMW it{};
  it.state = state, it.stateMask = mask;
  SendMessageW(lv, LVM_SETITEMSTATE, WPARAM(i), LPARAM(&it));
}

RECT itemRect(HWND lv, int i, int part = LVIR_LABEL) {
  RECT r{part, 0, 0, 0};
  EXPECT_TRUE(SendMessageW(lv, LVM_GETITEMRECT, WPARAM(i), LPARAM(&r)));
  return r;
}

TEST(ListView, ItemsKeepTheirTextsParamsAndSubItems) {
  HWND p = cc::parent();
  HWND lv = makeList(p, LVS_REPORT);
  addColumn(lv, 0, u"Name", 100);
  addColumn(lv, 1, u"Size", 60, LVCFMT_RIGHT);
  EXPECT_EQ(addItem(lv, 0, u"beta", 20, {u"2 KB"}), 0);
  EXPECT_EQ(addItem(lv, 0, u"alpha", 10, {u"1 KB"}), 0);
  EXPECT_EQ(addItem(lv, 99, u"gamma", 30), 2);  // past the end: appended
  EXPECT_EQ(column(lv), (std::vector<std::u16string>{u"alpha", u"beta", u"gamma"}));
  EXPECT_EQ(textOf(lv, 1, 1), u"2 KB");
  EXPECT_EQ(textOf(lv, 2, 1), u"");
  LVITEMW it{};
  it.mask = LVIF_PARAM, it.iItem = 1;
  ASSERT_TRUE(SendMessageW(lv, LVM_GETITEMW, 0, LPARAM(&it)));
  EXPECT_EQ(it.lParam, 20);
  // A short buffer takes what fits, ended.
  WCHAR small[3];
  LVITEMW st{};
  st.pszText = small, st.cchTextMax = 3;
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMTEXTW, 0, LPARAM(&st)), 2);
  EXPECT_EQ(std::u16string(small), u"al");
  // Items that are not there fail and change nothing.
  it.iItem = 3;
  EXPECT_FALSE(SendMessageW(lv, LVM_GETITEMW, 0, LPARAM(&it)));
  EXPECT_FALSE(SendMessageW(lv, LVM_GETITEMW, 0, 0));
  EXPECT_FALSE(SendMessageW(lv, LVM_DELETEITEM, 7, 0));
  EXPECT_EQ(SendMessageW(lv, LVM_INSERTITEMW, 0, 0), -1);
  EXPECT_EQ(cc::count(LVN_INSERTITEM), 3);
  // Column one is always left-aligned; others keep theirs.
  LVCOLUMNW c{};
  c.mask = LVCF_FMT | LVCF_WIDTH;
  ASSERT_TRUE(SendMessageW(lv, LVM_GETCOLUMNW, 1, LPARAM(&c)));
  EXPECT_EQ(c.fmt, LVCFMT_RIGHT);
  EXPECT_EQ(c.cx, 60);
  EXPECT_EQ(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 0, 0), 100);
  HWND hdr = HWND(uint32_t(SendMessageW(lv, LVM_GETHEADER, 0, 0)));
  EXPECT_EQ(SendMessageW(hdr, HDM_GETITEMCOUNT, 0, 0), 2);
  // Deleting tells the parent each item's param.
  cc::notes().clear();
  EXPECT_TRUE(SendMessageW(lv, LVM_DELETEITEM, 1, 0));
  EXPECT_EQ(column(lv), (std::vector<std::u16string>{u"alpha", u"gamma"}));
  EXPECT_TRUE(SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0));
  EXPECT_EQ(cc::codes({LVN_DELETEITEM, LVN_DELETEALLITEMS}),
            (std::vector<UINT>{LVN_DELETEITEM, LVN_DELETEALLITEMS, LVN_DELETEITEM, LVN_DELETEITEM}));
  DestroyWindow(p);
}

TEST(ListView, SortedStylesInsertInOrder) {
  HWND p = cc::parent();
  for (DWORD style : {LVS_SORTASCENDING, LVS_SORTDESCENDING}) {
    HWND lv = makeList(p, LVS_LIST | style);
    for (auto* t : {u"pear", u"Apple", u"fig", u"apple", u"Zucchini"}) addItem(lv, 0, t);
    auto got = column(lv);
    std::vector<std::u16string> want{u"Apple", u"apple", u"fig", u"pear", u"Zucchini"};
    if (style == LVS_SORTDESCENDING) want = {u"Zucchini", u"pear", u"fig", u"Apple", u"apple"};
    EXPECT_EQ(got, want) << style;
    DestroyWindow(lv);
  }
  DestroyWindow(p);
}

TEST(ListView, StateChangesAreAskedAndTold) {
  HWND p = cc::parent();
  HWND lv = makeList(p, LVS_REPORT);
  addColumn(lv, 0, u"Name", 100);
  for (int i = 0; i < 4; ++i) addItem(lv, i, u"item " + std::u16string(1, char16_t(u'0' + i)), i);
  cc::notes().clear();
  setState(lv, 2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(stateOf(lv, 2), UINT(LVIS_SELECTED | LVIS_FOCUSED));
  ASSERT_EQ(cc::codes(), (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGED}));
  EXPECT_EQ(cc::notes()[1].item, 2);
  EXPECT_EQ(cc::notes()[1].newState, UINT(LVIS_SELECTED | LVIS_FOCUSED));
  EXPECT_EQ(cc::notes()[1].oldState, 0u);
  // Setting what is already there tells nobody.
  cc::notes().clear();
  setState(lv, 2, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_TRUE(cc::notes().empty());
  // A parent refusing the change keeps the state.
  cc::answer() = [](NMHDR* h) -> LRESULT { return h->code == LVN_ITEMCHANGING; };
  setState(lv, 0, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_EQ(stateOf(lv, 0), 0u);
  cc::answer() = nullptr;
  // Focus is one item's: focusing another takes it from the first.
  setState(lv, 3, LVIS_FOCUSED, LVIS_FOCUSED);
  EXPECT_EQ(stateOf(lv, 2), UINT(LVIS_SELECTED));
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), 3);
  // -1 selects every item; the counts and searches follow.
  setState(lv, -1, LVIS_SELECTED, LVIS_SELECTED);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 4);
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, 1, LVNI_SELECTED), 2);
  setState(lv, -1, 0, LVIS_SELECTED);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED), -1);
  // A parent that deletes the item while told of its change leaves a consistent list.
  cc::answer() = [lv](NMHDR* h) -> LRESULT {
    if (h->code == LVN_ITEMCHANGING) SendMessageW(lv, LVM_DELETEITEM, 1, 0);
    return 0;
  };
  setState(lv, 1, LVIS_SELECTED, LVIS_SELECTED);
  cc::answer() = nullptr;
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0), 3);
  DestroyWindow(p);
}

int byParamDown(LPARAM a, LPARAM b, LPARAM) { return a < b ? 1 : a > b ? -1 : 0; }
int byIndexTextUp(LPARAM a, LPARAM b, LPARAM lv) {
  return textOf(HWND(uint32_t(lv)), int(a)).compare(textOf(HWND(uint32_t(lv)), int(b)));
}
unsigned lie = 12345;
int liar(LPARAM, LPARAM, LPARAM) {
  lie = lie * 1103515245u + 12345u;
  return int((lie >> 16) % 3) - 1;
}

TEST(ListView, SortingReordersItemsAndKeepsFocusOnItsItem) {
  HWND p = cc::parent();
  HWND lv = makeList(p, LVS_REPORT);
  addColumn(lv, 0, u"Name", 100);
  const char16_t* names[] = {u"d", u"b", u"e", u"a", u"c"};
  for (int i = 0; i < 5; ++i) addItem(lv, i, names[i], i);
  setState(lv, 0, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);  // "d"
  EXPECT_TRUE(SendMessageW(lv, LVM_SORTITEMS, 0, LPARAM(&byParamDown)));
  EXPECT_EQ(column(lv), (std::vector<std::u16string>{u"c", u"a", u"e", u"b", u"d"}));
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), 4);
  EXPECT_EQ(stateOf(lv, 4), UINT(LVIS_FOCUSED | LVIS_SELECTED));
  EXPECT_TRUE(SendMessageW(lv, LVM_SORTITEMSEX, WPARAM(uint32_t(lv)), LPARAM(&byIndexTextUp)));
  EXPECT_EQ(column(lv), (std::vector<std::u16string>{u"a", u"b", u"c", u"d", u"e"}));
  // A comparison that contradicts itself still ends with every item once.
  for (int i = 0; i < 200; ++i) addItem(lv, i, u"x" + std::u16string(1, char16_t(u'A' + i % 26)), i);
  EXPECT_TRUE(SendMessageW(lv, LVM_SORTITEMS, 0, LPARAM(&liar)));
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0), 205);
  auto all = column(lv);
  EXPECT_EQ(std::count(all.begin(), all.end(), u"d"), 1);
  EXPECT_FALSE(SendMessageW(lv, LVM_SORTITEMS, 0, 0));
  DestroyWindow(p);
}

TEST(ListView, MouseAndKeysSelectAndNotify) {
  HWND p = cc::parent();
  HWND lv = makeList(p, LVS_REPORT | LVS_SHOWSELALWAYS);
  addColumn(lv, 0, u"Name", 120);
  addColumn(lv, 1, u"Kind", 80);
  for (int i = 0; i < 30; ++i) addItem(lv, i, u"row " + std::u16string(1, char16_t(u'A' + i)), i, {u"k"});
  pumpAll();
  RECT r1 = itemRect(lv, 1), r3 = itemRect(lv, 3);
  cc::notes().clear();
  cc::clickAt(lv, r1.left + 5, r1.top + 3);
  EXPECT_EQ(stateOf(lv, 1), UINT(LVIS_SELECTED | LVIS_FOCUSED));
  EXPECT_EQ(cc::codes({NM_CLICK}), (std::vector<UINT>{NM_CLICK}));
  EXPECT_EQ(cc::notes().back().item, 1);
  // Ctrl adds, and a plain click selects the one item alone.
  cc::clickAt(lv, r3.left + 5, r3.top + 3, MK_CONTROL);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 2);
  cc::clickAt(lv, r3.left + 5, r3.top + 3);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 1);
  // Shift extends from the mark (item 3) to the clicked item.
  cc::clickAt(lv, r1.left + 5, r1.top + 3, MK_SHIFT);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 3);
  // Keys move the focus and the selection with it, and scroll to keep it in view.
  SendMessageW(lv, WM_KEYDOWN, VK_END, 0);
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), 29);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 1);
  EXPECT_GT(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 0);
  SendMessageW(lv, WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(stateOf(lv, 28), UINT(LVIS_SELECTED | LVIS_FOCUSED));
  SendMessageW(lv, WM_KEYDOWN, VK_HOME, 0);
  EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 0);
  // Enter and a double click activate the item.
  cc::notes().clear();
  SendMessageW(lv, WM_KEYDOWN, VK_RETURN, 0);
  r1 = itemRect(lv, 1);
  cc::clickAt(lv, r1.left + 5, r1.top + 3, 0, WM_LBUTTONDBLCLK);
  EXPECT_EQ(cc::codes({NM_RETURN, LVN_ITEMACTIVATE, NM_DBLCLK}),
            (std::vector<UINT>{NM_RETURN, LVN_ITEMACTIVATE, NM_DBLCLK, LVN_ITEMACTIVATE}));
  // A click on nothing clears the selection; a click beside a report row's first column, too.
  cc::clickAt(lv, 250, r1.top + 3);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 0);
  LVHITTESTINFO ht{};
  ht.pt = {r1.left + 130, r1.top + 3};
  EXPECT_EQ(SendMessageW(lv, LVM_SUBITEMHITTEST, 0, LPARAM(&ht)), -1);
  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  EXPECT_EQ(SendMessageW(lv, LVM_SUBITEMHITTEST, 0, LPARAM(&ht)), 1);
  EXPECT_EQ(ht.iSubItem, 1);
  EXPECT_EQ(ht.flags, UINT(LVHT_ONITEMLABEL));
  DestroyWindow(p);
}

// Each scroll bar code moves the report's top row by a line, a page (less the line kept in view)
// or to an end; the top stays within the rows and a code that moves nothing leaves it.
TEST(ListView, ScrollBarCodesMoveTheTopRow) {
  HWND p = cc::parent();
  HWND lv = makeList(p, LVS_REPORT);
  addColumn(lv, 0, u"Name", 120);
  for (int i = 0; i < 30; ++i) addItem(lv, i, u"row");
  pumpAll();
  int page = int(SendMessageW(lv, LVM_GETCOUNTPERPAGE, 0, 0));
  ASSERT_GT(page, 2);
  ASSERT_LT(page, 20);
  struct Step {
    WORD code;
    int top;
  } steps[] = {
      {SB_LINEDOWN, 1}, {SB_LINEDOWN, 2},       {SB_LINEUP, 1},           {SB_PAGEDOWN, page},
      {SB_PAGEUP, 1},   {SB_BOTTOM, 30 - page}, {SB_LINEDOWN, 30 - page}, {SB_ENDSCROLL, 30 - page},
      {SB_TOP, 0},      {SB_LINEUP, 0},
  };
  for (const Step& s : steps) {
    SendMessageW(lv, WM_VSCROLL, s.code, 0);
    EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), s.top) << "code " << s.code;
  }
  DestroyWindow(p);
}

TEST(ListView, AColumnClickReachesTheParent) {
  HWND p = cc::parent();
  HWND lv = makeList(p, LVS_REPORT);
  addColumn(lv, 0, u"Name", 100);
  addColumn(lv, 1, u"Size", 80);
  HWND hdr = HWND(uint32_t(SendMessageW(lv, LVM_GETHEADER, 0, 0)));
  RECT r{};
  ASSERT_TRUE(SendMessageW(hdr, HDM_GETITEMRECT, 1, LPARAM(&r)));
  cc::notes().clear();
  cc::clickAt(hdr, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ASSERT_EQ(cc::count(LVN_COLUMNCLICK), 1);
  auto it =
      std::find_if(cc::notes().begin(), cc::notes().end(), [](const cc::Note& n) { return n.code == LVN_COLUMNCLICK; });
  EXPECT_EQ(it->sub, 1);
  EXPECT_EQ(it->item, -1);
  // Dragging the divider resizes the column, and the list view follows.
  SendMessageW(hdr, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 5));
  SendMessageW(hdr, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(140, 5));
  SendMessageW(hdr, WM_LBUTTONUP, 0, MAKELPARAM(140, 5));
  EXPECT_EQ(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 0, 0), 140);
  DestroyWindow(p);
}

std::vector<int> columnOrder(HWND lv, size_t n) {
  std::vector<int> o(n, -1);
  EXPECT_TRUE(SendMessageW(lv, LVM_GETCOLUMNORDERARRAY, n, LPARAM(o.data())));
  return o;
}

// Three columns of widths 100, 60 and 80 with one row, full-row selection so every cell hits.
HWND threeColumns(HWND p) {
  HWND lv = makeList(p, LVS_REPORT);
  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
  addColumn(lv, 0, u"Name", 100);
  addColumn(lv, 1, u"Size", 60);
  addColumn(lv, 2, u"Kind", 80);
  addItem(lv, 0, u"apl.ws", 0, {u"120", u"ws"});
  return lv;
}

TEST(ListView, ColumnOrderMovesCellsButNotIndexes) {
  HWND p = cc::parent();
  HWND lv = threeColumns(p);
  HWND hdr = HWND(uint32_t(SendMessageW(lv, LVM_GETHEADER, 0, 0)));
  EXPECT_EQ(columnOrder(lv, 3), (std::vector<int>{0, 1, 2}));
  // Refused orders leave the old one: a wrong count, a repeat, an index past the end, no array.
  std::vector<std::vector<int>> bad = {{0, 1}, {0, 1, 1}, {0, 1, 3}, {-1, 0, 1}, {0, 1, 2, 3}};
  for (auto& o : bad) EXPECT_FALSE(SendMessageW(lv, LVM_SETCOLUMNORDERARRAY, o.size(), LPARAM(o.data())));
  EXPECT_FALSE(SendMessageW(lv, LVM_SETCOLUMNORDERARRAY, 3, 0));
  std::vector<int> o{2, 0, 1};
  ASSERT_TRUE(SendMessageW(lv, LVM_SETCOLUMNORDERARRAY, 3, LPARAM(o.data())));
  EXPECT_EQ(columnOrder(lv, 3), o);
  std::vector<int> ho(3, -1);
  ASSERT_TRUE(SendMessageW(hdr, HDM_GETORDERARRAY, 3, LPARAM(ho.data())));
  EXPECT_EQ(ho, o);  // the header shows the same order
  EXPECT_EQ(SendMessageW(hdr, HDM_ORDERTOINDEX, 0, 0), 2);
  LVCOLUMNW c{};
  c.mask = LVCF_ORDER;
  SendMessageW(lv, LVM_GETCOLUMNW, 0, LPARAM(&c));
  EXPECT_EQ(c.iOrder, 1);
  RECT hr{};
  SendMessageW(hdr, HDM_GETITEMRECT, 0, LPARAM(&hr));
  EXPECT_EQ(hr.left, 80);
  // The cells follow: Kind is first, Name (with the item's label) after it, Size last.
  RECT sub{LVIR_BOUNDS, 2, 0, 0};
  ASSERT_TRUE(SendMessageW(lv, LVM_GETSUBITEMRECT, 0, LPARAM(&sub)));
  EXPECT_EQ(sub.left, 0);
  EXPECT_GE(itemRect(lv, 0).left, 80);
  EXPECT_LE(itemRect(lv, 0).right, 180);
  RECT b = itemRect(lv, 0, LVIR_BOUNDS);
  for (auto [x, want] : {std::pair{10, 2}, {90, 0}, {200, 1}}) {
    LVHITTESTINFO ht{};
    ht.pt = POINT{x, (b.top + b.bottom) / 2};
    EXPECT_EQ(SendMessageW(lv, LVM_SUBITEMHITTEST, 0, LPARAM(&ht)), 0) << x;
    EXPECT_EQ(ht.iSubItem, want) << x;
  }
  // A column moved by LVCF_ORDER, then columns inserted and deleted keep the order of the rest.
  c.iOrder = 0;
  SendMessageW(lv, LVM_SETCOLUMNW, 1, LPARAM(&c));
  EXPECT_EQ(columnOrder(lv, 3), (std::vector<int>{1, 2, 0}));
  ASSERT_TRUE(SendMessageW(lv, LVM_DELETECOLUMN, 2, 0));
  EXPECT_EQ(columnOrder(lv, 2), (std::vector<int>{1, 0}));
  std::u16string t = u"New";
  LVCOLUMNW in{};
  in.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_ORDER;
  in.pszText = t.data(), in.cx = 40, in.iOrder = 1;
  ASSERT_EQ(SendMessageW(lv, LVM_INSERTCOLUMNW, 0, LPARAM(&in)), 0);
  EXPECT_EQ(columnOrder(lv, 3), (std::vector<int>{2, 0, 1}));
  EXPECT_EQ(textOf(lv, 0, 0), u"apl.ws");  // the items' subitems are not renumbered by the order
  DestroyWindow(p);
}

// A heading dragged by the mouse: only with LVS_EX_HEADERDRAGDROP, and the parent may refuse.
TEST(ListView, HeaderDragReordersColumns) {
  HWND p = cc::parent();
  HWND lv = threeColumns(p);
  HWND hdr = HWND(uint32_t(SendMessageW(lv, LVM_GETHEADER, 0, 0)));
  auto drag = [&](int from, int to) {
    SendMessageW(hdr, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from, 5));
    SendMessageW(hdr, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM((from + to) / 2, 5));
    SendMessageW(hdr, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(to, 5));
    SendMessageW(hdr, WM_LBUTTONUP, 0, MAKELPARAM(to, 5));
  };
  drag(50, 230);  // Name onto the right of Kind
  EXPECT_EQ(columnOrder(lv, 3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(cc::count(HDN_BEGINDRAG), 0);
  EXPECT_EQ(cc::count(LVN_COLUMNCLICK), 0);  // released off the heading: not a click
  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_HEADERDRAGDROP, LVS_EX_HEADERDRAGDROP);
  EXPECT_TRUE(GetWindowLongPtrW(hdr, GWL_STYLE) & HDS_DRAGDROP);
  struct Case {
    int from, to;
    LRESULT refuseBegin, refuseEnd;
    std::vector<int> order;
  };
  const Case cases[] = {
      {50, 230, 0, 0, {1, 2, 0}},   // to the end
      {20, 5, 0, 0, {1, 2, 0}},     // let go over itself: the same place
      {200, 2, 0, 0, {0, 1, 2}},    // back to the front
      {130, 235, 1, 0, {0, 1, 2}},  // the parent refuses the start: a press only
      {130, 235, 0, 1, {0, 1, 2}},  // the parent refuses the drop
      {130, 10, 0, 0, {1, 0, 2}},
  };
  for (auto& k : cases) {
    cc::notes().clear();
    cc::answer() = [&](NMHDR* h) -> LRESULT {
      if (h->code == HDN_BEGINDRAG) return k.refuseBegin;
      if (h->code == HDN_ENDDRAG) return k.refuseEnd;
      return 0;
    };
    drag(k.from, k.to);
    EXPECT_EQ(columnOrder(lv, 3), k.order) << k.from << "->" << k.to;
    EXPECT_EQ(cc::count(HDN_ENDDRAG), k.refuseBegin ? 0 : 1) << k.from << "->" << k.to;
    EXPECT_EQ(cc::count(LVN_COLUMNCLICK), 0);
  }
  // A press that does not move is still a column click.
  cc::notes().clear();
  cc::clickAt(hdr, 30, 5);
  EXPECT_EQ(cc::count(LVN_COLUMNCLICK), 1);
  EXPECT_EQ(cc::count(HDN_BEGINDRAG), 0);
  DestroyWindow(p);
}

TEST(ListView, LabelEditingAsksAndTellsTheParent) {
  HWND p = cc::parent();
  HWND lv = makeList(p, LVS_REPORT | LVS_EDITLABELS);
  addColumn(lv, 0, u"Name", 120);
  addItem(lv, 0, u"old name", 7);
  // The edit control exists while the parent is asked, as the parent may change it then.
  HWND seen{};
  cc::answer() = [&](NMHDR* h) -> LRESULT {
    if (h->code == LVN_BEGINLABELEDITW) seen = HWND(uint32_t(SendMessageW(lv, LVM_GETEDITCONTROL, 0, 0)));
    if (h->code == LVN_ENDLABELEDITW) {
      auto* di = reinterpret_cast<NMLVDISPINFOW*>(h);
      EXPECT_EQ(di->item.iItem, 0);
      EXPECT_EQ(di->item.lParam, 7);
      return di->item.pszText && std::u16string(di->item.pszText) != u"refused";
    }
    return 0;
  };
  HWND ed = HWND(uint32_t(SendMessageW(lv, LVM_EDITLABELW, 0, 0)));
  ASSERT_TRUE(IsWindow(ed));
  EXPECT_EQ(seen, ed);
  EXPECT_EQ(GetFocus(), ed);
  SetWindowTextW(ed, u"new name");
  SendMessageW(ed, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_FALSE(IsWindow(ed));
  EXPECT_EQ(textOf(lv, 0), u"new name");
  EXPECT_EQ(SendMessageW(lv, LVM_GETEDITCONTROL, 0, 0), 0);
  // Esc ends with no text; a refused text and a focus change away keep or take as told.
  ed = HWND(uint32_t(SendMessageW(lv, LVM_EDITLABELW, 0, 0)));
  SetWindowTextW(ed, u"dropped");
  SendMessageW(ed, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(textOf(lv, 0), u"new name");
  ed = HWND(uint32_t(SendMessageW(lv, LVM_EDITLABELW, 0, 0)));
  SetWindowTextW(ed, u"refused");
  SetFocus(lv);
  EXPECT_FALSE(IsWindow(ed));
  EXPECT_EQ(textOf(lv, 0), u"new name");
  // A parent that answers the beginning with TRUE stops the edit before it shows.
  cc::answer() = [](NMHDR* h) -> LRESULT { return h->code == LVN_BEGINLABELEDITW; };
  cc::notes().clear();
  EXPECT_EQ(SendMessageW(lv, LVM_EDITLABELW, 0, 0), 0);
  EXPECT_EQ(cc::count(LVN_ENDLABELEDITW), 0);
  EXPECT_EQ(SendMessageW(lv, LVM_GETEDITCONTROL, 0, 0), 0);
  cc::answer() = nullptr;
  EXPECT_EQ(SendMessageW(lv, LVM_EDITLABELW, 5, 0), 0);
  DestroyWindow(p);
}

// An owner-data list of a hundred thousand rows: only what shows is asked for.
TEST(ListView, OwnerDataAsksOnlyForTheRowsShown) {
  HWND p = cc::parent();
  HWND lv = makeList(p, LVS_REPORT | LVS_OWNERDATA);
  addColumn(lv, 0, u"Row", 100);
  addColumn(lv, 1, u"Square", 100);
  int asked = 0, hintFrom = -1, hintTo = -1;
  std::vector<std::u16string> keep;
  cc::answer() = [&](NMHDR* h) -> LRESULT {
    if (h->code == LVN_GETDISPINFOW) {
      auto* di = reinterpret_cast<NMLVDISPINFOW*>(h);
      ++asked;
      if (di->item.mask & LVIF_TEXT) {
        std::string s = std::to_string(di->item.iSubItem ? long(di->item.iItem) * di->item.iItem : di->item.iItem);
        int n = 0;
        for (char c : s)
          if (n + 1 < di->item.cchTextMax) di->item.pszText[n++] = char16_t(c);
        di->item.pszText[n] = 0;
      }
    }
    if (h->code == LVN_ODCACHEHINT) {
      auto* hint = reinterpret_cast<NMLVCACHEHINT*>(h);
      hintFrom = hint->iFrom, hintTo = hint->iTo;
    }
    return 0;
  };
  EXPECT_TRUE(SendMessageW(lv, LVM_SETITEMCOUNT, 100000, 0));
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0), 100000);
  UpdateWindow(lv);
  int page = int(SendMessageW(lv, LVM_GETCOUNTPERPAGE, 0, 0));
  EXPECT_GT(page, 3);
  EXPECT_LE(asked, (page + 2) * 2);
  EXPECT_EQ(hintFrom, 0);
  EXPECT_LE(hintTo, page + 1);
  EXPECT_EQ(textOf(lv, 400, 1), u"160000");
  // Scrolled far down, the hint and the questions follow the rows on screen.
  SendMessageW(lv, WM_KEYDOWN, VK_END, 0);
  asked = 0;
  UpdateWindow(lv);
  EXPECT_GE(hintFrom, 100000 - page - 1);
  EXPECT_LE(asked, (page + 2) * 2);
  // Selection lives in the list itself: ranges with Shift, all at once with -1.
  EXPECT_EQ(stateOf(lv, 99999), UINT(LVIS_SELECTED | LVIS_FOCUSED));
  SendMessageW(lv, LVM_SETSELECTIONMARK, 0, 99990);
  RECT r = itemRect(lv, 99995);
  cc::clickAt(lv, r.left + 3, r.top + 3, MK_SHIFT);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 6);
  EXPECT_GE(cc::count(LVN_ODSTATECHANGED), 1);
  setState(lv, -1, 0, LVIS_SELECTED);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 0);
  // Shrinking the count drops focus and selection beyond it.
  EXPECT_TRUE(SendMessageW(lv, LVM_SETITEMCOUNT, 10, 0));
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED), -1);
  EXPECT_LE(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 10 - std::min(10, page));
  cc::answer() = nullptr;
  DestroyWindow(p);
}

TEST(ListView, ViewsLayCellsOutInTheirOwnOrder) {
  HWND p = cc::parent();
  HWND lv = makeList(p, LVS_LIST, 300, 100);
  for (int i = 0; i < 20; ++i) addItem(lv, i, u"i" + std::u16string(1, char16_t(u'a' + i)));
  // The list view fills columns top to bottom; small icons fill rows left to right.
  RECT a = itemRect(lv, 0, LVIR_BOUNDS), b = itemRect(lv, 1, LVIR_BOUNDS);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(b.top, a.bottom);
  EXPECT_EQ(SendMessageW(lv, LVM_SETVIEW, LV_VIEW_SMALLICON, 0), 1);
  a = itemRect(lv, 0, LVIR_BOUNDS), b = itemRect(lv, 1, LVIR_BOUNDS);
  EXPECT_EQ(a.top, b.top);
  EXPECT_EQ(b.left, a.right);
  EXPECT_EQ(SendMessageW(lv, LVM_GETVIEW, 0, 0), LV_VIEW_SMALLICON);
  EXPECT_EQ(GetWindowLongPtrW(lv, GWL_STYLE) & LVS_TYPEMASK, LONG_PTR(LVS_SMALLICON));
  EXPECT_EQ(SendMessageW(lv, LVM_SETVIEW, 9, 0), -1);
  // Hit testing finds the item in each view.
  for (DWORD view : {LV_VIEW_ICON, LV_VIEW_SMALLICON, LV_VIEW_LIST, LV_VIEW_DETAILS}) {
    SendMessageW(lv, LVM_SETVIEW, view, 0);
    if (view == LV_VIEW_DETAILS) addColumn(lv, 0, u"Name", 100);
    RECT r = itemRect(lv, 2, LVIR_LABEL);
    LVHITTESTINFO ht{};
    ht.pt = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    EXPECT_EQ(SendMessageW(lv, LVM_HITTEST, 0, LPARAM(&ht)), 2) << view;
  }
  DestroyWindow(p);
}

TEST(ImageList, ImagesAreCutAddedAndDrawnWithTransparency) {
  HIMAGELIST il = ImageList_Create(4, 4, ILC_COLOR32 | ILC_MASK, 2, 2);
  ASSERT_NE(il, nullptr);
  uint32_t px[16];
  for (int i = 0; i < 16; ++i) px[i] = i % 2 ? 0xFF0000 : 0x00FF00;
  EXPECT_EQ(ImageList_AddPixels(il, px, RGB(0, 255, 0)), 0);
  EXPECT_EQ(ImageList_GetImageCount(il), 1);
  // A bitmap two images wide gives two images.
  HDC screen = GetDC(HWND{});
  HBITMAP bm = CreateCompatibleBitmap(screen, 8, 4);
  ReleaseDC(HWND{}, screen);
  EXPECT_EQ(ImageList_Add(il, bm, HBITMAP{}), 1);
  EXPECT_EQ(ImageList_GetImageCount(il), 3);
  int cx = 0, cy = 0;
  EXPECT_TRUE(ImageList_GetIconSize(il, &cx, &cy));
  EXPECT_EQ(cx, 4);
  // Drawn over white: the transparent colour leaves the white.
  HWND p = cc::parent(60, 40);
  HDC dc = GetDC(p);
  RECT all{0, 0, 20, 20};
  FillRect(dc, &all, HBRUSH(uint32_t(GetStockObject(WHITE_BRUSH))));
  EXPECT_TRUE(ImageList_Draw(il, 0, dc, 2, 2, ILD_TRANSPARENT));
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 3, 2), RGB(255, 0, 0));
  EXPECT_FALSE(ImageList_Draw(il, 3, dc, 0, 0, 0));
  ReleaseDC(p, dc);
  EXPECT_TRUE(ImageList_Remove(il, 1));
  EXPECT_EQ(ImageList_GetImageCount(il), 2);
  EXPECT_TRUE(ImageList_Remove(il, -1));
  EXPECT_EQ(ImageList_GetImageCount(il), 0);
  DeleteObject(bm);
  // A destroyed or made-up list fails everywhere.
  EXPECT_TRUE(ImageList_Destroy(il));
  EXPECT_FALSE(ImageList_Destroy(il));
  EXPECT_EQ(ImageList_GetImageCount(il), 0);
  EXPECT_EQ(ImageList_AddPixels(il, px, CLR_NONE), -1);
  EXPECT_EQ(ImageList_Add(reinterpret_cast<HIMAGELIST>(uintptr_t(0x1234)), bm, HBITMAP{}), -1);
  DestroyWindow(p);
}

// A 16 x 16 picture of a page with a folded corner, for the golden.
HIMAGELIST pageImages() {
  HIMAGELIST il = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
  uint32_t px[256];
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      bool inside = x >= 3 && x <= 12 && y >= 1 && y <= 14 && !(x > 8 && y < 1 + (x - 8));
      bool edge = inside && (x == 3 || x == 12 || y == 14 || y == 1 || x - 8 == y - 1);
      px[y * 16 + x] = !inside ? 0xFF00FF : edge ? 0x404080 : 0xF0F0FF;
    }
  ImageList_AddPixels(il, px, RGB(255, 0, 255));
  return il;
}

// The report after its columns were reordered: Kind first, the item's own column (with its
// picture and label) in the middle.
TEST(ListView, ReorderedColumnsGolden) {
  HWND p = cc::parent(320, 120);
  HWND lv = makeList(p, LVS_REPORT | LVS_SHOWSELALWAYS, 320, 120);
  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  SendMessageW(lv, LVM_SETIMAGELIST, LVSIL_SMALL, LPARAM(pageImages()));
  addColumn(lv, 0, u"Name", 120);
  addColumn(lv, 1, u"Size", 70, LVCFMT_RIGHT);
  addColumn(lv, 2, u"Kind", 90);
  addItem(lv, 0, u"apl.ws", 0, {u"120 KB", u"Workspace"});
  addItem(lv, 1, u"notes.txt", 1, {u"4 KB", u"Text"});
  std::vector<int> order{2, 0, 1};
  ASSERT_TRUE(SendMessageW(lv, LVM_SETCOLUMNORDERARRAY, 3, LPARAM(order.data())));
  setState(lv, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  SetFocus(lv);
  pumpAll();
  expectGolden(p, "listview_reordered");
  DestroyWindow(p);
}

TEST(ListView, ReportWithSortArrowGolden) {
  HWND p = cc::parent(320, 160);
  HWND lv = makeList(p, LVS_REPORT | LVS_SHOWSELALWAYS, 320, 160);
  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  SendMessageW(lv, LVM_SETIMAGELIST, LVSIL_SMALL, LPARAM(pageImages()));
  addColumn(lv, 0, u"Name", 130);
  addColumn(lv, 1, u"Size", 70, LVCFMT_RIGHT);
  addColumn(lv, 2, u"Kind", 90);
  const char16_t* rows[][3] = {{u"apl.ws", u"120 KB", u"Workspace"},
                               {u"notes.txt", u"4 KB", u"Text"},
                               {u"report.pdf", u"88 KB", u"Document"},
                               {u"session.log", u"2 KB", u"Text"}};
  for (int i = 0; i < 4; ++i) addItem(lv, i, rows[i][0], i, {rows[i][1], rows[i][2]});
  HWND hdr = HWND(uint32_t(SendMessageW(lv, LVM_GETHEADER, 0, 0)));
  HDITEMW hi{};
  hi.mask = HDI_FORMAT;
  SendMessageW(hdr, HDM_GETITEMW, 0, LPARAM(&hi));
  hi.fmt |= HDF_SORTUP;
  SendMessageW(hdr, HDM_SETITEMW, 0, LPARAM(&hi));
  setState(lv, 2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  SetFocus(lv);
  pumpAll();
  expectGolden(p, "listview_report");
  DestroyWindow(p);
}

}  // namespace
