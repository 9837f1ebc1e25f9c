// The grid window headless: created from its control data, driven by window messages, telling its
// parent through WM_NOTIFY and message 4335, serving the clipboard (a foreign "KALO CDR" block is
// checked before use), and drawn (goldens: KALO_UPDATE_GOLDEN=1 rewrites them).
#include <cstring>
#include <vector>

#include "cdrtext.h"
#include "kobj_namespace.h"
#include "kalo/gridkit.h"
#include "kalo/panekit.h"
#include "wl_test_kit.h"

namespace {

std::vector<int> gNotes;
int gModified = 0;
int gAnswer9 = 1;

LRESULT parentProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NOTIFY) {
    auto* n = reinterpret_cast<GridNotify*>(lp);
    gNotes.push_back(n->code);
    if (n->code == GN_NUMBERCHANGE) n->result = gAnswer9;
    if (n->code == GN_TEXTTONUMBER) n->result = 1;
    return 0;
  }
  if (msg == GM_MODIFIED) return ++gModified, 0;
  return DefWindowProcW(w, msg, wp, lp);
}

struct GridWindowTest : ::testing::Test {
  pltest::Namespace ns;  // a clipboard of its own
  HWND parent{}, grid{};
  static void SetUpTestSuite() {
    ASSERT_EQ(RegisterGridClasses(), 0);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = parentProc;
    wc.lpszClassName = u"Grid Test Parent";
    RegisterClassExW(&wc);
  }
  void make(int rows, int cols, DWORD style, int w = 360, int h = 200) {
    gNotes.clear();
    gModified = 0;
    parent =
        CreateWindowExW(0, u"Grid Test Parent", u"", WS_POPUP | WS_VISIBLE, 0, 0, w, h, HWND{}, 0, nullptr, nullptr);
    GridCtlData d{10, rows, cols};
    grid = CreateWindowExW(0, u"KALO Grid Unicode Class1", u"", WS_CHILD | WS_VISIBLE | style, 0, 0, w, h, parent, 7,
                           nullptr, &d);
    ASSERT_TRUE(IsWindow(grid));
    pumpAll();
  }
  void TearDown() override {
    if (IsWindow(parent)) DestroyWindow(parent);
    pumpAll();
  }
  kalo::grid::GridModel& model() { return *GridModelOf(grid); }
  std::u16string text(int r, int c) { return model().cellText(model().cell(r, c)); }
};

TEST_F(GridWindowTest, CreationDataAndDefaults) {
  make(7, 3, GS_ROWHEADINGS | GS_COLHEADINGS);
  GridCtlData d{};
  EXPECT_EQ(SendMessageW(grid, GM_GETCTLDATA, 0, LPARAM(&d)), 0);
  int size = d.size, rows = d.rows, cols = d.cols;  // the record is packed: read its fields by value
  EXPECT_EQ(size, 10);
  EXPECT_EQ(rows, 7);
  EXPECT_EQ(cols, 3);
  EXPECT_EQ(SendMessageW(grid, GM_GETHEADINGS, 0, 0), 3);
  EXPECT_EQ(SendMessageW(grid, WM_GETDLGCODE, 0, 0), 0x87);
  HWND bare = CreateWindowExW(0, u"KALO Grid Class1", u"", WS_CHILD, 0, 0, 100, 100, parent, 8, nullptr, nullptr);
  ASSERT_TRUE(IsWindow(bare));
  EXPECT_EQ(GridModelOf(bare)->rows(), 100);
  EXPECT_EQ(GridModelOf(bare)->cols(), 100);
  int32_t plain = 0;
  EXPECT_EQ(SetDataCellType(bare, 0, 0, 100, 100, &plain, 1), 0);
  EXPECT_EQ(SendMessageW(bare, WM_GETDLGCODE, 0, 0), 0x100);
}

// A grid is never sized below its headings' corner and its scroll bars (or one new column's width
// without row headings), and may grow to the drawing limit.
TEST_F(GridWindowTest, TrackingSizesHoldTheHeadingsAndTheScrollBars) {
  const int bar = GetSystemMetrics(SM_CXVSCROLL);
  for (DWORD style : {DWORD(GS_ROWHEADINGS | GS_COLHEADINGS), DWORD(GS_COLHEADINGS)}) {
    HWND top =
        CreateWindowExW(0, u"KALO Grid Unicode Class1", u"", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL | style, 0,
                        0, 300, 200, HWND{}, 0, nullptr, nullptr);
    ASSERT_TRUE(IsWindow(top));
    const kalo::grid::GridModel& g = *GridModelOf(top);
    MINMAXINFO mm{};
    SendMessageW(top, WM_GETMINMAXINFO, 0, LPARAM(&mm));
    int wantX = ((style & GS_ROWHEADINGS) ? g.rowHeadWidth : g.newColWidth) + bar, wantY = g.colHeadHeight + bar;
    EXPECT_EQ(mm.ptMinTrackSize.x, wantX);
    EXPECT_EQ(mm.ptMinTrackSize.y, wantY);
    EXPECT_EQ(mm.ptMaxTrackSize.x, 32767);
    SetWindowPos(top, HWND{}, 0, 0, 1, 1, SWP_NOMOVE | SWP_NOZORDER);
    RECT r;
    GetWindowRect(top, &r);
    EXPECT_EQ(r.right - r.left, wantX);
    EXPECT_EQ(r.bottom - r.top, wantY);
    DestroyWindow(top);
  }
}

TEST_F(GridWindowTest, TypingEditsThroughTheEditorAndTellsTheParent) {
  make(5, 4, GS_NUMBERENTRY);
  SetFocus(grid);
  SendMessageW(grid, WM_CHAR, u'1', 0);
  ASSERT_TRUE(model().editing);
  HWND edit = GetDlgItem(grid, 1);
  ASSERT_TRUE(IsWindow(edit));
  SendMessageW(edit, WM_CHAR, u'5', 0);
  pumpAll();
  SendMessageW(edit, WM_CHAR, 13, 0);  // posted back to the grid, which commits and moves down
  pumpAll();
  EXPECT_FALSE(model().editing);
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(model().cell(0, 0).kind(), CK_INT);
  EXPECT_EQ(model().cell(0, 0).v.i, 15);
  EXPECT_EQ(model().focusRow, 1);
  EXPECT_EQ(gModified, 1);
  for (int code : {GN_EDITOPENED, GN_CHANGED, GN_EDITCLOSED, GN_FOCUSMOVED})
    EXPECT_NE(std::find(gNotes.begin(), gNotes.end(), code), gNotes.end()) << code;
  // A second edit sends no second 4335.
  SendMessageW(grid, WM_CHAR, u'2', 0);
  SendMessageW(grid, GM_CHAR, 13, 0);
  EXPECT_EQ(gModified, 1);
  EXPECT_EQ(SendMessageW(grid, EM_GETMODIFY, 0, 0), 1);
}

// APL input is switched on the grid and reaches the editor it opens, and the editor open now.
TEST_F(GridWindowTest, AplInputReachesTheEditor) {
  make(3, 3, 0);
  EXPECT_EQ(SendMessageW(grid, GM_QUERYAPLINPUT, 0, 0), 0);
  SendMessageW(grid, GM_ENABLEAPLINPUT, 1, 0);
  EXPECT_EQ(SendMessageW(grid, GM_QUERYAPLINPUT, 0, 0), 1);
  SetFocus(grid);
  SendMessageW(grid, WM_CHAR, u'A', 0);
  ASSERT_TRUE(model().editing);
  HWND edit = GetDlgItem(grid, 1);
  ASSERT_TRUE(IsWindow(edit));
  EXPECT_EQ(QueryAplInput(edit), 1);
  SendMessageW(grid, GM_ENABLEAPLINPUT, 0, 0);
  EXPECT_EQ(QueryAplInput(edit), 0);
  EXPECT_EQ(SendMessageW(grid, GM_QUERYAPLINPUT, 0, 0), 0);
}

// The find dialog's commands act on the grid of the dialog's owner with the dialog's texts and
// boxes: a find moves the focus to the match and the next find goes past it; change all changes
// every occurrence, numbers read again; an empty search text changes nothing.
TEST_F(GridWindowTest, FindDialogCommandsSearchTheOwnersGrid) {
  parent =
      CreateWindowExW(0, u"Grid Test Parent", u"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, HWND{}, 0, nullptr, nullptr);
  GridCtlData d{10, 3, 3};
  grid = CreateWindowExW(0, u"KALO Grid Unicode Class1", u"", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200, parent, 32776,
                         nullptr, &d);
  ASSERT_TRUE(IsWindow(grid));
  const char16_t* cells[9] = {u"abc", u"x", u"ABC", u"12", u"y", u"abcabc", u"z", u"w", u"v"};
  ASSERT_EQ(SetDataCellStrings(grid, 0, 0, 3, 3, reinterpret_cast<const WCHAR* const*>(cells), 0), 0);
  int32_t n = 125;
  ASSERT_EQ(SetDataCellInteger(grid, 2, 2, 1, 1, &n, 0), 0);
  HWND dlg = CreateWindowExW(0, u"Grid Test Parent", u"", WS_POPUP, 0, 0, 200, 100, parent, 0, nullptr, nullptr);
  HWND what = CreateWindowExW(0, u"Edit", u"", WS_CHILD, 0, 0, 50, 12, dlg, 11, nullptr, nullptr);
  HWND with = CreateWindowExW(0, u"Edit", u"", WS_CHILD, 0, 20, 50, 12, dlg, 12, nullptr, nullptr);
  for (int id : {15, 16, 19})
    CreateWindowExW(0, u"Button", u"", WS_CHILD | BS_AUTOCHECKBOX, 0, 40, 50, 12, dlg, uintptr_t(id), nullptr, nullptr);
  SetWindowTextW(what, u"abc");
  model().focusRow = 0, model().focusCol = 1;
  EXPECT_EQ(GridFindOrChange(104, dlg), 1);
  EXPECT_EQ(model().focusRow * 10 + model().focusCol, 12);  // "abc" in row 1, the case kept
  EXPECT_EQ(GridFindOrChange(104, dlg), 1);
  EXPECT_EQ(model().focusRow * 10 + model().focusCol, 12) << "nothing after it: the focus stays";
  SendDlgItemMessageW(dlg, 15, BM_SETCHECK, BST_CHECKED, 0);
  model().focusRow = 0, model().focusCol = 1;
  GridFindOrChange(104, dlg);
  EXPECT_EQ(model().focusRow * 10 + model().focusCol, 2);  // "ABC" found ignoring case
  // Change all: every occurrence in every cell; "2" in the number 125 makes 1x5, now text.
  SendDlgItemMessageW(dlg, 15, BM_SETCHECK, BST_UNCHECKED, 0);
  SetWindowTextW(with, u"Q");
  GridFindOrChange(108, dlg);
  EXPECT_EQ(text(0, 0), u"Q");
  EXPECT_EQ(text(1, 2), u"QQ");
  EXPECT_EQ(text(0, 2), u"ABC");
  SetWindowTextW(what, u"2");
  SetWindowTextW(with, u"7");
  GridFindOrChange(108, dlg);
  EXPECT_EQ(model().cell(2, 2).kind(), CK_INT);
  EXPECT_EQ(model().cell(2, 2).v.i, 175);
  EXPECT_EQ(text(1, 0), u"17");
  SetWindowTextW(what, u"");
  GridFindOrChange(108, dlg);
  EXPECT_EQ(text(1, 0), u"17");
  EXPECT_EQ(GridFindOrChange(103, dlg), 1);
  DestroyWindow(dlg);
}

// Date pickers as window cells: each sits over its cell with its identifier, follows scrolling
// (hidden out of view), and goes when the cell's type is set again; bad requests change nothing.
TEST_F(GridWindowTest, DatePickerCellsSitOverTheirCells) {
  make(40, 4, GS_ROWHEADINGS | GS_COLHEADINGS, 300, 200);
  int32_t ids[2] = {501, 502};
  EXPECT_EQ(CreateCellDatePickers(grid, 1, 1, 2, 1, 2, ids), 1);   // no such time flag
  EXPECT_EQ(CreateCellDatePickers(grid, 39, 1, 2, 1, 0, ids), 1);  // past the last row
  EXPECT_FALSE(IsWindow(GetDlgItem(grid, 501)));
  ASSERT_EQ(CreateCellDatePickers(grid, 1, 1, 2, 1, 1, ids), 0);
  HWND second = GetDlgItem(grid, 502);
  ASSERT_TRUE(IsWindow(second));
  WCHAR cls[64] = {};
  GetClassNameW(second, cls, 64);
  EXPECT_EQ(std::u16string(cls), u"SysDateTimePick32");
  EXPECT_EQ(model().cell(2, 1).type(), CT_WINDOW);
  auto placeOf = [&](HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    MapWindowPoints(HWND{}, grid, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  RECT cell = model().cellRect(2, 1), at = placeOf(second);
  EXPECT_EQ(at.left, cell.left);
  EXPECT_EQ(at.top, cell.top);
  EXPECT_EQ(at.right, cell.right);
  EXPECT_TRUE(IsWindowVisible(second));
  // Scrolled far down the pickers are out of view; back up they sit over their cells again.
  for (int k = 0; k < 3; ++k) SendMessageW(grid, WM_VSCROLL, SB_PAGEDOWN, 0);
  pumpAll();
  EXPECT_GT(model().firstRow, 3);
  EXPECT_FALSE(IsWindowVisible(second));
  for (int k = 0; k < 3; ++k) SendMessageW(grid, WM_VSCROLL, SB_PAGEUP, 0);
  pumpAll();
  EXPECT_TRUE(IsWindowVisible(second));
  EXPECT_EQ(placeOf(second).top, model().cellRect(2, 1).top);
  // A new type ends the cell's window.
  int32_t entry = CT_ENTRY;
  ASSERT_EQ(SetDataCellType(grid, 2, 1, 1, 1, &entry, 1), 0);
  EXPECT_FALSE(IsWindow(second));
  EXPECT_TRUE(IsWindow(GetDlgItem(grid, 501)));
}

TEST_F(GridWindowTest, PrivateMessagesReshapeAndConvert) {
  make(3, 3, GS_COLHEADINGS);
  EXPECT_EQ(SendMessageW(grid, GM_APPEND, 2, 1), 0);
  EXPECT_EQ(model().rows() * 10 + model().cols(), 54);
  EXPECT_EQ(SendMessageW(grid, GM_RESIZE, 0, 2), 1);
  EXPECT_EQ(SendMessageW(grid, GM_RESIZE, 2, 2), 0);
  const WCHAR* t[] = {u"3.5"};
  SetDataCellStrings(grid, 1, 1, 1, 1, t, 1);
  int32_t rc[2] = {1, 1};
  EXPECT_EQ(SendMessageW(grid, GM_CONVERTCELL, 5, LPARAM(rc)), 0);
  EXPECT_EQ(model().cell(1, 1).kind(), CK_REAL);
  SendMessageW(grid, GM_SETPRECISION, 1, 0);
  EXPECT_EQ(text(1, 1), u"4");
  SendMessageW(grid, GM_SETPRECISION, WPARAM(-1), 0);
  EXPECT_EQ(model().precision, 0);
  WCHAR** back = nullptr;
  ASSERT_EQ(GetDataCellStrings(grid, 1, 0, 1, 2, &back), 0);
  EXPECT_EQ(std::u16string(back[1]), u"4");
  free(back[0]), free(back[1]), free(back);
  EXPECT_EQ(GetDataCellStrings(grid, 1, 0, 1, 3, &back), 1);
}

TEST_F(GridWindowTest, CopyAndPasteThroughTheClipboard) {
  make(4, 4, 0);
  int32_t v[4] = {1, 2, 3, 4};
  SetDataCellInteger(grid, 0, 0, 2, 2, v, 0);
  SetGridSelection(grid, 0, 0, 2, 2);
  EXPECT_EQ(SendMessageW(grid, WM_COPY, 0, 0), 0);
  model().focusRow = 2, model().focusCol = 2;
  model().clearSelection();
  EXPECT_EQ(SendMessageW(grid, WM_PASTE, 0, 0), 0);
  EXPECT_EQ(text(3, 3), u"4");
  EXPECT_EQ(model().cell(3, 3).kind(), CK_INT);
  // Text alone on the clipboard: rows of tab-separated cells.
  ASSERT_TRUE(OpenClipboard(grid));
  EmptyClipboard();
  const char16_t rows[] = u"a\tb\r\nc\td\r\n";
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, sizeof rows);
  std::memcpy(GlobalLock(mem), rows, sizeof rows);
  GlobalUnlock(mem);
  SetClipboardData(CF_UNICODETEXT, mem);
  CloseClipboard();
  model().focusRow = 0, model().focusCol = 0;
  EXPECT_EQ(SendMessageW(grid, WM_PASTE, 0, 0), 0);
  EXPECT_EQ(text(1, 1), u"d");
}

// A one-byte grid copies its text as CF_TEXT in the APL code page and one-byte characters in its
// block, and pastes one-byte text (the clipboard makes the other text form from either).
TEST_F(GridWindowTest, AOneByteGridCopiesOneByteText) {
  make(2, 2, 0);
  HWND narrow = CreateWindowExW(0, u"KALO Grid Class1", u"", WS_CHILD, 0, 0, 200, 100, parent, 9, nullptr, nullptr);
  ASSERT_TRUE(IsWindow(narrow));
  const char16_t* cells[4] = {u"\u2374x", u"b", u"c", u"d"};
  for (HWND g : {narrow, grid}) {
    ASSERT_EQ(SetDataCellStrings(g, 0, 0, 2, 2, reinterpret_cast<const WCHAR* const*>(cells), 0), 0);
    ASSERT_EQ(SetGridSelection(g, 0, 0, 2, 2), 0);
    ASSERT_EQ(SendMessageW(g, WM_COPY, 0, 0), 0);
    bool wide = g == grid;
    ASSERT_TRUE(OpenClipboard(g));
    if (!wide) {
      HGLOBAL mem = GetClipboardData(CF_TEXT);
      ASSERT_TRUE(mem);
      std::string t(static_cast<const char*>(GlobalLock(mem)));
      GlobalUnlock(mem);
      EXPECT_EQ(t, kalo::grid::narrowText(u"\u2374x\tb\r\nc\td\r\n"));
      UINT cdr = RegisterClipboardFormatW(u"KALO CDR");
      HGLOBAL block = GetClipboardData(cdr);
      ASSERT_TRUE(block);
      const auto* h = static_cast<const CdrHeader*>(GlobalLock(block));
      EXPECT_EQ(CdrSubC(h, 0)->type, CDR_CHAR1);
      GlobalUnlock(block);
    }
    CloseClipboard();
  }
  // One-byte text alone pastes as rows of cells.
  ASSERT_TRUE(OpenClipboard(narrow));
  EmptyClipboard();
  std::string rows = kalo::grid::narrowText(u"\u2373\tq\r\n");
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, rows.size() + 1);
  std::memcpy(GlobalLock(mem), rows.c_str(), rows.size() + 1);
  GlobalUnlock(mem);
  SetClipboardData(CF_TEXT, mem);
  CloseClipboard();
  GridModelOf(narrow)->clearSelection();
  GridModelOf(narrow)->focusRow = 1, GridModelOf(narrow)->focusCol = 0;
  EXPECT_EQ(SendMessageW(narrow, WM_PASTE, 0, 0), 0);
  EXPECT_EQ(GridModelOf(narrow)->cellText(GridModelOf(narrow)->cell(1, 0)), u"\u2373");
  EXPECT_EQ(GridModelOf(narrow)->cellText(GridModelOf(narrow)->cell(1, 1)), u"q");
}

// A "KALO CDR" from another program: whatever its bytes say, the paste reads only what the
// clipboard holds and refuses what does not check.
TEST_F(GridWindowTest, AForeignCdrIsBoundedAndCheckedBeforeUse) {
  make(3, 3, 0);
  UINT fmt = FormatKALOCdr ? FormatKALOCdr : RegisterClipboardFormatW(u"KALO CDR");
  auto offer = [&](const std::string& bytes) {
    ASSERT_TRUE(OpenClipboard(grid));
    EmptyClipboard();
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(mem), bytes.data(), bytes.size());
    GlobalUnlock(mem);
    SetClipboardData(fmt, mem);
    CloseClipboard();
  };
  std::string good = cdrtext::ints({9}, 0);
  std::string claimsMore = good;
  cdrtext::put32(claimsMore, 4, 4096);  // the size field reaches past the block
  std::string badOffset = cdrtext::nested({cdrtext::chars("x")});
  cdrtext::put32(badOffset, 20, 0x7FFFFFF0);
  std::string shortBlock = good.substr(0, 10);
  for (const std::string& bad : {claimsMore, badOffset, shortBlock}) {
    offer(bad);
    EXPECT_EQ(SendMessageW(grid, WM_PASTE, 0, 0), 1);
    EXPECT_EQ(text(0, 0), u"");
  }
  offer(good);
  EXPECT_EQ(SendMessageW(grid, WM_PASTE, 0, 0), 0);
  EXPECT_EQ(text(0, 0), u"9");
}

TEST_F(GridWindowTest, ExportedCdrIsCheckedAgainstItsOwnSize) {
  make(2, 2, 0);
  std::string m = cdrtext::item(CDR_INT, 2, {2, 2}, std::string(16, '\x01'), 4);
  EXPECT_EQ(SetDataCellCdr(grid, 0, 0, 2, 2, m.data(), 1), 0);
  EXPECT_EQ(text(1, 1), u"16843009");
  cdrtext::put32(m, 8, 5);  // the count disagrees with the shape
  EXPECT_EQ(SetDataCellCdr(grid, 0, 0, 2, 2, m.data(), 1), 1);
  uint32_t size = 0;
  EXPECT_EQ(GetDataCellCdr(grid, 0, 0, 2, 2, nullptr, &size, 1, 0), 1);
  EXPECT_EQ(size, 48u);
}

TEST_F(GridWindowTest, SlavesCoupleOnlyMatchingGridsAndScrollTogether) {
  make(40, 30, 0);
  GridCtlData d10{10, 10, 30}, d40{10, 40, 12};
  HWND other = CreateWindowExW(0, u"KALO Grid Unicode Class1", u"", WS_CHILD, 0, 0, 200, 100, parent, 8, nullptr, &d10);
  HWND slave = CreateWindowExW(0, u"KALO Grid Unicode Class1", u"", WS_CHILD, 0, 0, 200, 100, parent, 9, nullptr, &d40);
  EXPECT_EQ(SetVertSlave(grid, other), 1);  // 40 rows and 10
  EXPECT_EQ(SetVertSlave(grid, slave), 0);
  EXPECT_EQ(SetVertSlave(grid, slave), 1);  // coupled already
  EXPECT_EQ(GetVertSlave(grid), slave);
  RECT a, b;
  GetClientRect(grid, &a);
  GetClientRect(slave, &b);
  EXPECT_EQ(a.bottom, b.bottom);
  SendMessageW(grid, WM_VSCROLL, SB_PAGEDOWN, 0);
  EXPECT_GT(model().firstRow, 0);
  EXPECT_EQ(GridModelOf(slave)->firstRow, model().firstRow);
  SendMessageW(slave, WM_VSCROLL, SB_LINEUP, 0);
  EXPECT_EQ(GridModelOf(slave)->firstRow, model().firstRow);
  SendMessageW(grid, WM_HSCROLL, SB_LINEDOWN, 0);  // the other axis is not coupled
  EXPECT_EQ(GridModelOf(slave)->firstCol, 0);
}

// A destroyed grid, master or slave, on either axis: its peer names it no more, takes a new
// partner and scrolls without it.
TEST_F(GridWindowTest, ADestroyedPeerFreesItsCoupling) {
  struct Case {
    bool vertical, masterGoes;
  };
  for (Case k : {Case{true, false}, Case{false, false}, Case{true, true}, Case{false, true}}) {
    SCOPED_TRACE(testing::Message() << "vertical " << k.vertical << ", master goes " << k.masterGoes);
    make(40, 30, 0);
    GridCtlData d{10, 40, 30};
    auto another = [&] {
      return CreateWindowExW(0, u"KALO Grid Unicode Class1", u"", WS_CHILD, 0, 0, 200, 100, parent, 9, nullptr, &d);
    };
    auto couple = [&](HWND m, HWND s) { return k.vertical ? SetVertSlave(m, s) : SetHorzSlave(m, s); };
    auto slaveOf = [&](HWND m) { return k.vertical ? GetVertSlave(m) : GetHorzSlave(m); };
    HWND peer = another();
    HWND master = k.masterGoes ? peer : grid, slave = k.masterGoes ? grid : peer;
    ASSERT_EQ(couple(master, slave), 0);
    DestroyWindow(peer);
    EXPECT_EQ(slaveOf(grid), HWND{});
    SendMessageW(grid, k.vertical ? WM_VSCROLL : WM_HSCROLL, SB_PAGEDOWN, 0);
    EXPECT_GT(k.vertical ? model().firstRow : model().firstCol, 0);
    HWND next = another();
    EXPECT_EQ(k.masterGoes ? couple(next, grid) : couple(grid, next), 0);
    DestroyWindow(parent);
    pumpAll();
  }
}

// A slave made smaller than its scroll bar on the coupled axis still gets the master's client
// extent there, however small that is.
TEST_F(GridWindowTest, ATinySlaveGetsTheMastersClientExtent) {
  struct Case {
    bool vertical;
    DWORD bars;
    int masterExtent;
  };
  for (Case k : {Case{true, WS_HSCROLL, 200}, Case{false, WS_VSCROLL, 360}, Case{true, WS_HSCROLL | WS_VSCROLL, 200},
                 Case{false, 0, 360}, Case{true, WS_HSCROLL, 1}, Case{false, WS_VSCROLL, 2}}) {
    SCOPED_TRACE(testing::Message() << "vertical " << k.vertical << ", bars " << std::hex << k.bars << ", master "
                                    << std::dec << k.masterExtent);
    make(40, 30, 0, k.vertical ? 360 : k.masterExtent, k.vertical ? k.masterExtent : 200);
    GridCtlData d{10, 40, 30};
    HWND slave = CreateWindowExW(0, u"KALO Grid Unicode Class1", u"", WS_CHILD | k.bars, 0, 0, k.vertical ? 200 : 1,
                                 k.vertical ? 1 : 100, parent, 9, nullptr, &d);
    ASSERT_EQ(k.vertical ? SetVertSlave(grid, slave) : SetHorzSlave(grid, slave), 0);
    RECT a, b;
    GetClientRect(grid, &a);
    GetClientRect(slave, &b);
    EXPECT_EQ(k.vertical ? b.bottom : b.right, k.vertical ? a.bottom : a.right);
    DestroyWindow(parent);
    pumpAll();
  }
}

TEST_F(GridWindowTest, FocusCellAndSizesFromOutside) {
  make(4, 3, GS_COLHEADINGS);
  int32_t plain = 0, button = 2, one = 1;
  SetDataCellType(grid, 1, 1, 1, 1, &plain, 1);
  SetDataCellType(grid, 2, 2, 1, 1, &button, 1);
  SetDataCellState(grid, 2, 2, 1, 1, CS_READONLY, &one, 1);
  EXPECT_EQ(SetFocusCell(grid, 1, 1), 1);
  EXPECT_EQ(SetFocusCell(grid, 2, 2), 0);  // accepted, but a locked button takes no focus
  int32_t r = -1, c = -1;
  GetFocusCell(grid, &r, &c);
  EXPECT_EQ(r * 10 + c, 0);
  EXPECT_EQ(SetFocusCell(grid, 3, 0), 0);
  GetFocusCell(grid, &r, &c);
  EXPECT_EQ(r * 10 + c, 30);
  EXPECT_EQ(SetFocusCell(grid, 4, 0), 1);
  int32_t w[3] = {10, 20, 30};
  SetColSizes(grid, w);
  EXPECT_EQ(model().colLeft(1) * 100 + model().colLeft(2), 1030);
  int32_t back[3];
  GetColSizes(grid, back);
  EXPECT_EQ(back[2], 30);
  EXPECT_EQ(SizeGridToFont(grid), 1);
  const auto& m = model().metrics;
  EXPECT_EQ(model().colWidth(0), std::max(m.digitWidth, 1) + 2 * (m.edge + m.nWidth));
  EXPECT_EQ(model().rowHeight(0), m.fontHeight + 2 * m.edge + 7);
}

// A window cell's value is its window: texts, characters, numbers and blocks stored over it leave
// it alone (a number there once stood for the window, and setting the type destroyed whichever
// window had that handle), and an edit open on a cell that becomes one is dropped.
TEST_F(GridWindowTest, ValuesStoredOverWindowCellsLeaveTheirWindows) {
  make(3, 3, 0);
  int32_t ids[3] = {601, 602, 603};
  SetFocus(grid);
  SendMessageW(grid, WM_CHAR, u'7', 0);  // an editor open on the first cell
  ASSERT_TRUE(model().editing);
  ASSERT_EQ(CreateCellDatePickers(grid, 0, 0, 1, 3, 0, ids), 0);
  EXPECT_FALSE(model().editing);
  const WCHAR* t[] = {u"text"};
  int32_t parentNumber = int32_t(uint32_t(parent));
  double reals[2] = {1.5, 2};
  std::string block = cdrtext::ints({int32_t(uint32_t(parent))}, 0);
  EXPECT_EQ(SetDataCellStrings(grid, 0, 0, 1, 1, t, 1), 0);
  EXPECT_EQ(SetDataCellChar(grid, 0, 0, 1, 1, u'c'), 0);
  EXPECT_EQ(SetDataCellInteger(grid, 0, 1, 1, 1, &parentNumber, 0), 0);
  EXPECT_EQ(SetDataCellComplex(grid, 0, 1, 1, 1, reals, 0), 0);
  EXPECT_EQ(SetDataCellCdr(grid, 0, 2, 1, 1, block.data(), 1), 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(model().cell(0, c).type(), CT_WINDOW) << c;
    EXPECT_EQ(HWND(model().cell(0, c).v.window), GetDlgItem(grid, ids[c])) << c;
  }
  int32_t entry = CT_ENTRY;
  SetDataCellType(grid, 0, 0, 1, 3, &entry, 1);
  EXPECT_TRUE(IsWindow(parent));
  for (int32_t id : ids) EXPECT_FALSE(IsWindow(GetDlgItem(grid, id))) << id;
}

TEST_F(GridWindowTest, ControlWithPadMinusShrinksTheFontButNotBelowOne) {
  make(3, 3, 0);
  LOGFONTW lf{};
  lf.lfHeight = -2;
  HFONT small = CreateFontIndirectW(&lf);
  SendMessageW(grid, WM_SETFONT, WPARAM(uint32_t(small)), 0);
  BYTE keys[256] = {};
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  for (int i = 0; i < 3; ++i) SendMessageW(grid, WM_KEYUP, VK_SUBTRACT, 0);
  SendMessageW(grid, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  SendMessageW(grid, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  keys[VK_CONTROL] = 0;
  SetKeyboardState(keys);
  LOGFONTW now{};
  ASSERT_TRUE(GetObjectW(toObj(HFONT(uint32_t(SendMessageW(grid, WM_GETFONT, 0, 0)))), sizeof now, &now));
  EXPECT_EQ(now.lfHeight, -3);  // 2 -> 1 -> 1 -> 1, then two notches up
  DestroyWindow(parent);
  DeleteObject(small);
}

TEST_F(GridWindowTest, AHeldDragBelowTheCellsKeepsScrolling) {
  make(200, 3, 0, 300, 200);
  RECT cell = model().cellRect(1, 1);
  SendMessageW(grid, WM_LBUTTONDOWN, 1, MAKELPARAM(cell.left + 5, cell.top + 5));
  POINT below{cell.left + 5, 230};
  ClientToScreen(grid, &below);
  SetCursorPos(below.x, below.y);
  for (int i = 0; i < 40 && model().firstRow < 3; ++i) {
    pumpAll();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  EXPECT_GE(model().firstRow, 3);  // the mouse never moved
  SendMessageW(grid, WM_LBUTTONUP, 0, MAKELPARAM(cell.left + 5, 230));
  int32_t stopped = model().firstRow;
  for (int i = 0; i < 5; ++i) pumpAll(), MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  EXPECT_EQ(model().firstRow, stopped);
  EXPECT_GT(model().current.lastRow, 1);
}

TEST_F(GridWindowTest, GoldenDefaultGrid) {
  make(12, 6, GS_ROWHEADINGS | GS_COLHEADINGS);
  UpdateWindow(parent);
  UpdateWindow(grid);
  expectGolden(parent, "grid_default");
}

TEST_F(GridWindowTest, GoldenSpansHeadingsAndSelection) {
  make(10, 6, GS_ROWHEADINGS | GS_COLHEADINGS | GS_KINDCOLOURS, 420, 240);
  const WCHAR* heads[] = {u"Name", u"Qty", u"Price", u"Total", u"Note", u"Z"};
  SetColHeadings(grid, heads);
  const WCHAR* names[] = {u"apples", u"pears", u"plums", u"figs"};
  SetDataCellStrings(grid, 0, 0, 4, 1, names, 0);
  int32_t qty[] = {3, -12, 7, 0};
  SetDataCellInteger(grid, 0, 1, 4, 1, qty, 0);
  double price[] = {0.25, 1.5, -0.001234, 1e20};
  SetDataCellFloat(grid, 0, 2, 4, 1, price, 0);
  double z[] = {1, -2};
  SetDataCellComplex(grid, 0, 3, 1, 1, z, 0);
  int32_t right = 3;
  SetDataCellJustify(grid, 0, 1, 4, 3, &right, 1);
  const WCHAR* wide[] = {u"A cell spanning two rows and three columns, wrapped"};
  SetDataCellStrings(grid, 5, 1, 1, 1, wide, 1);
  EXPECT_EQ(SetDataCellSize(grid, 5, 1, 2, 3), 0);
  int32_t yellow = 6, button = 2;
  SetDataCellColor(grid, 8, 0, 1, 6, &yellow, 1, 0);
  SetDataCellType(grid, 9, 0, 1, 2, &button, 1);
  const WCHAR* ok[] = {u"OK"};
  SetDataCellStrings(grid, 9, 0, 1, 1, ok, 1);
  SetGridSelection(grid, 1, 1, 3, 2);
  SetFocus(grid);
  pumpAll();
  UpdateWindow(grid);
  expectGolden(parent, "grid_spans_selection");
}

// The grid's own find (command 1730): one dialog, owned by the grid's parent, shown without
// taking the focus, its boxes and texts from the parent's find data and kept back there; its
// actions enabled by the search text and the selection, and its Find Next searching this grid
// wherever it sits. The dialog goes with the grid.
TEST_F(GridWindowTest, CommandFindOpensTheGridsOwnDialog) {
  if (!ResourceDllInstance) {
    ASSERT_EQ(InitializeProcess(), 0);  // the dialog's template
  }
  make(3, 3, 0);
  const char16_t* cells[9] = {u"ab", u"x", u"AB", u"cab", u"y", u"z", u"ab", u"w", u"v"};
  ASSERT_EQ(SetDataCellStrings(grid, 0, 0, 3, 3, reinterpret_cast<const WCHAR* const*>(cells), 0), 0);
  GridFindData data{};
  data.show = 1;
  data.boxes[2] = 1;  // ignore case
  std::u16string held = u"AB";
  std::copy(held.begin(), held.end(), data.what);
  SetPropA(parent, "KALO Property - Find Data", &data);
  SetFocus(grid);
  HWND dlg = HWND(uint32_t(SendMessageW(grid, WM_COMMAND, 1730, 0)));
  ASSERT_TRUE(IsWindow(dlg));
  EXPECT_TRUE(IsWindowVisible(dlg));
  EXPECT_EQ(GetWindow(dlg, GW_OWNER), parent);
  EXPECT_EQ(GetFocus(), grid);
  EXPECT_EQ(HWND(uint32_t(SendMessageW(grid, WM_COMMAND, 1730, 0))), dlg) << "made once";
  WCHAR what[256] = {};
  GetDlgItemTextW(dlg, 11, what, 256);
  EXPECT_EQ(std::u16string(what), u"AB");
  EXPECT_EQ(IsDlgButtonChecked(dlg, 15), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 16), BST_UNCHECKED);
  // The actions need a search text; "selection only" a selection of more than one cell; "match
  // names" a search text that is one name.
  struct Case {
    const char16_t* text;
    bool actions, names;
  } cases[] = {
      {u"", false, false}, {u"ab", true, true}, {u"a b", true, false}, {u"⎕IO", true, true}, {u"1a", true, false}};
  for (const Case& c : cases) {
    SetDlgItemTextW(dlg, 11, reinterpret_cast<const WCHAR*>(c.text));
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(dlg, 104)) != 0, c.actions) << int(c.text[0]);
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(dlg, 108)) != 0, c.actions);
    EXPECT_EQ(IsWindowEnabled(GetDlgItem(dlg, 16)) != 0, c.names);
  }
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, 19)));
  SetGridSelection(grid, 0, 0, 2, 2);
  GridUpdateFindButtons(dlg);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, 19)));
  // Find Next from the focus cell, ignoring case: "AB" at [0;2], then "ab" inside "cab" at [1;0].
  SetDlgItemTextW(dlg, 11, u"ab");
  model().focusRow = 0, model().focusCol = 1;
  SendMessageW(dlg, WM_COMMAND, 104, 0);
  EXPECT_EQ(model().focusRow * 10 + model().focusCol, 2);
  SendMessageW(dlg, WM_COMMAND, 104, 0);
  EXPECT_EQ(model().focusRow * 10 + model().focusCol, 10);
  // What the dialog held goes back to the parent's data.
  CheckDlgButton(dlg, 16, BST_CHECKED);
  SendMessageW(dlg, WM_COMMAND, 16, 0);
  EXPECT_EQ(std::u16string(data.what), u"ab");
  EXPECT_EQ(data.boxes[1], 1);
  EXPECT_EQ(data.last, 104);
  // Cancel hides it and gives the grid the focus; the grid's end takes it along.
  SendMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  EXPECT_FALSE(IsWindowVisible(dlg));
  EXPECT_EQ(GetFocus(), grid);
  DestroyWindow(grid);
  EXPECT_FALSE(IsWindow(dlg));
  RemovePropA(parent, "KALO Property - Find Data");
}

}  // namespace
