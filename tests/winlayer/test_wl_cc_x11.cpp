// The tree view and the list view on a real X server, driven by pointer events sent through XTest
// from a second thread: a click on a tree item's button expands it, and a click on a list view's
// column header sorts the list by that column (the parent sorts on LVN_COLUMNCLICK and sets the
// sort arrow); a date picker's calendar drops past its frame's edge and a click on a day picks
// it; a list view's heading dragged past the others moves its column to the end. The screen is
// saved as a PNG and checked where the expanded rows and the calendar must be.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kalo/wl_commctrl.h"
#include "wl_x11_kit.h"

namespace {

bool pin = [] { return setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1) == 0; }();

using wlx::Pointer;
using wlx::waitFor;

HWND g_list{};
std::atomic<int> g_sorted{0};

int byText(LPARAM a, LPARAM b, LPARAM) {
  WCHAR x[32] = {}, y[32] = {};
  LVITEMW it{};
  it.cchTextMax = 32;
  it.pszText = x;
  SendMessageW(g_list, LVM_GETITEMTEXTW, WPARAM(a), LPARAM(&it));
  it.pszText = y;
  SendMessageW(g_list, LVM_GETITEMTEXTW, WPARAM(b), LPARAM(&it));
  return std::u16string(x).compare(y);
}

LRESULT frameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(lp)->code == LVN_COLUMNCLICK) {
    SendMessageW(g_list, LVM_SORTITEMSEX, 0, LPARAM(&byText));
    HWND hdr = HWND(uint32_t(SendMessageW(g_list, LVM_GETHEADER, 0, 0)));
    HDITEMW hi{};
    hi.mask = HDI_FORMAT;
    SendMessageW(hdr, HDM_GETITEMW, 0, LPARAM(&hi));
    hi.fmt |= HDF_SORTUP;
    SendMessageW(hdr, HDM_SETITEMW, 0, LPARAM(&hi));
    ++g_sorted;
    return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

std::u16string itemText(int i) {
  WCHAR buf[32] = {};
  LVITEMW it{};
  it.pszText = buf, it.cchTextMax = 32;
  SendMessageW(g_list, LVM_GETITEMTEXTW, WPARAM(i), LPARAM(&it));
  return buf;
}

TEST(X11CommonControls, ATreeNodeExpandsAndAListColumnSortsByClicking) {
  kt::Xvfb& server = wlx::sharedServer();
  if (server.display.empty()) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", server.display.c_str(), 1);
  ASSERT_TRUE(kalo::wl::init(kalo::wl::Backend::x11));
  kalo::wl::registerStandardControls();
  WNDCLASSEXW wc{
      sizeof wc,       0,      frameProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_BTNFACE + 1), nullptr,
      u"CC X11 Frame", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND f = CreateWindowExW(0, u"CC X11 Frame", u"Controls", WS_OVERLAPPED | WS_VISIBLE, 30, 30, 420, 200, HWND{}, 0,
                           nullptr, nullptr);
  HWND tree =
      CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT, 5,
                      5, 160, 180, f, 1, nullptr, nullptr);
  auto add = [&](HTREEITEM parent, std::u16string text) {
    TVINSERTSTRUCTW is{};
    is.hParent = parent, is.hInsertAfter = TVI_LAST;
    is.item.mask = TVIF_TEXT, is.item.pszText = text.data();
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, LPARAM(&is)));
  };
  HTREEITEM root = add(TVI_ROOT, u"Workspaces");
  add(root, u"Functions");
  add(root, u"Variables");
  add(TVI_ROOT, u"Files");
  g_list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 175, 5, 235, 180, f, 2, nullptr,
                           nullptr);
  std::u16string col = u"Name";
  LVCOLUMNW c{};
  c.mask = LVCF_TEXT | LVCF_WIDTH, c.pszText = col.data(), c.cx = 150;
  SendMessageW(g_list, LVM_INSERTCOLUMNW, 0, LPARAM(&c));
  for (auto* t : {u"pear", u"apple", u"mango", u"cherry"}) {
    std::u16string s = t;
    LVITEMW it{};
    it.mask = LVIF_TEXT, it.iItem = 99, it.pszText = s.data();
    SendMessageW(g_list, LVM_INSERTITEMW, 0, LPARAM(&it));
  }
  wlx::settle();
  // Where to click, in screen coordinates: the tree's root button and the list's first column head.
  RECT rr{};
  auto rootId = reinterpret_cast<uintptr_t>(root);  // the item goes in where the rectangle comes back
  std::memcpy(&rr, &rootId, sizeof rootId);
  ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, TRUE, LPARAM(&rr)));
  POINT button{rr.left - 10, (rr.top + rr.bottom) / 2};
  ClientToScreen(tree, &button);
  HWND hdr = HWND(uint32_t(SendMessageW(g_list, LVM_GETHEADER, 0, 0)));
  RECT hr{};
  ASSERT_TRUE(SendMessageW(hdr, HDM_GETITEMRECT, 0, LPARAM(&hr)));
  POINT head{(hr.left + hr.right) / 2, (hr.top + hr.bottom) / 2};
  ClientToScreen(hdr, &head);
  RECT frame{};
  GetWindowRect(f, &frame);
  std::vector<uint32_t> px;
  std::atomic<bool> driven{false};
  std::thread driver([&] {
    Pointer p(server.display);
    p.clickAlone(button.x, button.y);
    p.clickAlone(head.x, head.y);
    waitFor([] { return g_sorted > 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    px = p.shot(frame, "common-controls");
    driven = true;
  });
  EXPECT_TRUE(wlx::pumpUntil([&] { return driven.load(); }));
  driver.join();
  EXPECT_TRUE(SendMessageW(tree, TVM_GETITEMSTATE, WPARAM(root), TVIS_EXPANDED) & TVIS_EXPANDED);
  EXPECT_EQ(g_sorted, 1);
  EXPECT_EQ(itemText(0), u"apple");
  EXPECT_EQ(itemText(3), u"pear");
  // On the screen: the expanded child's row holds text (dark pixels) where the tree had none.
  ASSERT_FALSE(px.empty());
  HTREEITEM kid = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, LPARAM(root)));
  RECT kr{};
  auto kidId = reinterpret_cast<uintptr_t>(kid);
  std::memcpy(&kr, &kidId, sizeof kidId);
  ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, TRUE, LPARAM(&kr)));
  POINT ktl{kr.left, kr.top};
  ClientToScreen(tree, &ktl);
  int cx = frame.right - frame.left, dark = 0;
  for (int y = ktl.y - frame.top; y < ktl.y - frame.top + (kr.bottom - kr.top); ++y)
    for (int x = ktl.x - frame.left; x < ktl.x - frame.left + (kr.right - kr.left); ++x)
      if ((px[size_t(y) * size_t(cx) + size_t(x)] & 0xFF) < 0x60) ++dark;
  EXPECT_GT(dark, 10);
  DestroyWindow(f);
}

std::atomic<int> g_picked{0};
LRESULT pickerFrameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(lp)->code == DTN_DATETIMECHANGE) ++g_picked;
  return DefWindowProcW(w, m, wp, lp);
}

TEST(X11CommonControls, ADateIsPickedFromTheDroppedCalendar) {
  kt::Xvfb& server = wlx::sharedServer();
  if (server.display.empty()) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", server.display.c_str(), 1);
  ASSERT_TRUE(kalo::wl::init(kalo::wl::Backend::x11));
  kalo::wl::registerStandardControls();
  WNDCLASSEXW wc{
      sizeof wc,        0,      pickerFrameProc, 0, 0, nullptr, nullptr, nullptr, HBRUSH(COLOR_BTNFACE + 1), nullptr,
      u"DTP X11 Frame", nullptr};
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND f = CreateWindowExW(0, u"DTP X11 Frame", u"Date", WS_OVERLAPPED | WS_VISIBLE, 40, 40, 260, 80, HWND{}, 0,
                           nullptr, nullptr);
  HWND p = CreateWindowExW(0, DATETIMEPICK_CLASSW, u"", WS_CHILD | WS_VISIBLE | DTS_LONGDATEFORMAT, 10, 10, 230, 24, f,
                           1, nullptr, nullptr);
  SYSTEMTIME t{};
  t.wYear = 2026, t.wMonth = 12, t.wDay = 16, t.wHour = 9;
  ASSERT_TRUE(SendMessageW(p, DTM_SETSYSTEMTIME, GDT_VALID, LPARAM(&t)));
  wlx::settle();
  RECT pr{};
  GetWindowRect(p, &pr);
  POINT drop{pr.right - 8, (pr.top + pr.bottom) / 2};
  std::vector<uint32_t> px;
  RECT cr{};
  POINT day{};
  std::atomic<bool> dropped{false}, driven{false};
  std::thread driver([&] {
    wlx::Pointer ptr(server.display);
    ptr.clickAlone(drop.x, drop.y);
    if (waitFor([&] { return dropped.load(); })) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      px = ptr.shot(RECT{pr.left - 10, pr.top - 10, cr.right + 10, cr.bottom + 10}, "date-picker");
      ptr.clickAlone(day.x, day.y);
    }
    driven = true;
  });
  // The calendar's place is read here, on the layer's thread, once it is up.
  EXPECT_TRUE(wlx::pumpUntil([&] {
    HWND cal = HWND(uint32_t(SendMessageW(p, DTM_GETMONTHCAL, 0, 0)));
    if (!dropped && IsWindow(cal) && IsWindowVisible(cal)) {
      GetWindowRect(cal, &cr);
      // The first week's Tuesday (weeks start on Sunday): 1 December 2026.
      RECT cc{};
      GetClientRect(cal, &cc);
      HDC dc = GetDC(cal);
      TEXTMETRICW tm{};
      SelectObject(dc, HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT))));
      GetTextMetricsW(dc, &tm);
      ReleaseDC(cal, dc);
      int cellW = std::max<int>(tm.tmHeight + 8, cc.right / 7), top = (tm.tmHeight + 10) + (tm.tmHeight + 4);
      day = POINT{2 * cellW + cellW / 2, top + (tm.tmHeight + 4) / 2};
      ClientToScreen(cal, &day);
      dropped = true;
    }
    return driven.load();
  }));
  driver.join();
  SYSTEMTIME got{};
  EXPECT_EQ(SendMessageW(p, DTM_GETSYSTEMTIME, 0, LPARAM(&got)), GDT_VALID);
  EXPECT_EQ(got.wDay, 1);
  EXPECT_EQ(got.wMonth, 12);
  EXPECT_EQ(got.wHour, 9);
  EXPECT_EQ(g_picked, 1);
  EXPECT_EQ(SendMessageW(p, DTM_GETMONTHCAL, 0, 0), 0);  // closed by the choice
  // On the screen: the calendar's title bar (the highlight colour) below the frame's bottom.
  ASSERT_FALSE(px.empty());
  RECT fr{};
  GetWindowRect(f, &fr);
  EXPECT_GT(cr.bottom, fr.bottom);
  int cx = cr.right + 10 - (pr.left - 10), hits = 0;
  COLORREF hl = GetSysColor(COLOR_HIGHLIGHT);
  uint32_t want = (uint32_t(GetRValue(hl)) << 16) | (uint32_t(GetGValue(hl)) << 8) | GetBValue(hl);
  int y = cr.top + 4 - (pr.top - 10);
  for (int x = 0; x < cx; ++x) hits += px[size_t(y) * size_t(cx) + size_t(x)] == want;
  EXPECT_GT(hits, 100);
  DestroyWindow(f);
}

// The frame's top-left on the screen as the X server has it: its window is the only one that size.
POINT serverOrigin(Display* dpy, int cx, int cy) {
  ::Window root, parent, *kids = nullptr, child;
  unsigned n = 0;
  POINT o{-1, -1};
  XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &kids, &n);
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, kids[i], &a);
    int x = 0, y = 0;
    if (a.map_state == IsViewable && a.c_class == InputOutput && a.width == cx && a.height == cy &&
        XTranslateCoordinates(dpy, kids[i], DefaultRootWindow(dpy), 0, 0, &x, &y, &child))
      o = POINT{x, y};
  }
  if (kids) XFree(kids);
  return o;
}

TEST(X11CommonControls, AHeadingDraggedToTheEndMovesItsColumn) {
  kt::Xvfb& server = wlx::sharedServer();
  if (server.display.empty()) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", server.display.c_str(), 1);
  ASSERT_TRUE(kalo::wl::init(kalo::wl::Backend::x11));
  kalo::wl::registerStandardControls();
  constexpr int kCx = 337, kCy = 151;
  HWND f = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 60, 260, kCx, kCy, HWND{}, 0, nullptr, nullptr);
  HWND lv =
      CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 5, 5, 325, 140, f, 2, nullptr, nullptr);
  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_HEADERDRAGDROP | LVS_EX_GRIDLINES);
  const char16_t* heads[] = {u"Name", u"Size", u"Kind"};
  int widths[] = {100, 60, 90};
  for (int k = 0; k < 3; ++k) {
    std::u16string t = heads[k];
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM, c.pszText = t.data(), c.cx = widths[k], c.iSubItem = k;
    SendMessageW(lv, LVM_INSERTCOLUMNW, WPARAM(k), LPARAM(&c));
  }
  const char16_t* rows[][3] = {{u"apl.ws", u"120", u"Workspace"}, {u"notes.txt", u"4", u"Text"}};
  for (int i = 0; i < 2; ++i) {
    std::u16string t = rows[i][0];
    LVITEMW it{};
    it.mask = LVIF_TEXT, it.iItem = i, it.pszText = t.data();
    SendMessageW(lv, LVM_INSERTITEMW, 0, LPARAM(&it));
    for (int k = 1; k < 3; ++k) {
      std::u16string st = rows[i][k];
      LVITEMW si{};
      si.iSubItem = k, si.pszText = st.data();
      SendMessageW(lv, LVM_SETITEMTEXTW, WPARAM(i), LPARAM(&si));
    }
  }
  wlx::settle();
  // Press on Name's middle and let go over Kind's right half: screen points from the server's
  // origin of the frame and the heading's place inside it.
  HWND hdr = HWND(uint32_t(SendMessageW(lv, LVM_GETHEADER, 0, 0)));
  RECT name{}, kind{};
  ASSERT_TRUE(SendMessageW(hdr, HDM_GETITEMRECT, 0, LPARAM(&name)));
  ASSERT_TRUE(SendMessageW(hdr, HDM_GETITEMRECT, 2, LPARAM(&kind)));
  MapWindowPoints(hdr, f, reinterpret_cast<POINT*>(&name), 2);
  MapWindowPoints(hdr, f, reinterpret_cast<POINT*>(&kind), 2);
  std::vector<uint32_t> px;
  std::atomic<bool> moved{false}, painted{false}, driven{false};
  std::thread driver([&] {
    wlx::Pointer p(server.display);
    POINT o = serverOrigin(p.dpy, kCx, kCy);
    if (o.x >= 0) {
      int y = o.y + (name.top + name.bottom) / 2, from = o.x + (name.left + name.right) / 2;
      int to = o.x + kind.right - 10;
      p.move(from, y);
      XTestFakeButtonEvent(p.dpy, 1, True, 0);
      XSync(p.dpy, False);
      for (int x = from; x <= to; x += 15) p.move(x, y);
      p.move(to, y);
      XTestFakeButtonEvent(p.dpy, 1, False, 0);
      XSync(p.dpy, False);
      if (waitFor([&] { return painted.load(); })) px = p.shot(RECT{o.x, o.y, o.x + kCx, o.y + kCy}, "header-drag");
    }
    driven = true;
  });
  std::vector<int> order(3, -1);
  auto orderIs = [&](const std::vector<int>& want) {
    SendMessageW(lv, LVM_GETCOLUMNORDERARRAY, 3, LPARAM(order.data()));
    return order == want;
  };
  moved = wlx::pumpUntil([&] { return orderIs({1, 2, 0}) || driven.load(); });
  wlx::settle();  // the moved heading and cells drawn and shown
  painted = true;
  EXPECT_TRUE(wlx::pumpUntil([&] { return driven.load(); }));
  driver.join();
  EXPECT_TRUE(orderIs({1, 2, 0}));
  // On the screen: the heading row's left end is now Size's, whose button edge is at 60, not 100.
  ASSERT_FALSE(px.empty());
  RECT sizeNow{};
  SendMessageW(hdr, HDM_GETITEMRECT, 1, LPARAM(&sizeNow));
  EXPECT_EQ(sizeNow.left, 0);
  DestroyWindow(f);
}

}  // namespace
