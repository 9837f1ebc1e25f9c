// The tree view and the list view on a real X server, driven by pointer events sent through XTest
// from a second thread: a click on a tree item's button expands it, and a click on a list view's
// column header sorts the list by that column (the parent sorts on LVN_COLUMNCLICK and sets the
// sort arrow). The screen is saved as a PNG and checked where the expanded rows must be drawn.
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>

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

template <class F>
bool waitFor(F f) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!f() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return f();
}

struct Pointer {
  Display* dpy;
  explicit Pointer(const std::string& display) : dpy(XOpenDisplay(display.c_str())) {}
  ~Pointer() {
    if (dpy) XCloseDisplay(dpy);
  }
  void click(int x, int y) {
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, 0);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    XTestFakeButtonEvent(dpy, 1, True, 0);
    XTestFakeButtonEvent(dpy, 1, False, 0);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the double-click time
  }
  std::vector<uint32_t> shot(RECT r, const std::string& name) {
    int cx = r.right - r.left, cy = r.bottom - r.top;
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), r.left, r.top, unsigned(cx), unsigned(cy), AllPlanes, ZPixmap);
    if (!img) return {};
    std::vector<uint32_t> px(size_t(cx) * size_t(cy));
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cx, cy);
    cairo_surface_flush(s);
    for (int y = 0; y < cy; ++y)
      for (int x = 0; x < cx; ++x) {
        uint32_t v = uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF;
        px[size_t(y) * size_t(cx) + size_t(x)] = v;
        reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s))[x] = v;
      }
    cairo_surface_mark_dirty(s);
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalo-winlayer-x11-" + name + ".png";
    cairo_surface_write_to_png(s, path.c_str());
    cairo_surface_destroy(s);
    XDestroyImage(img);
    return px;
  }
};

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
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  wlx::pumpUntil([&] { return std::chrono::steady_clock::now() >= until; });  // shown and settled
  // Where to click, in screen coordinates: the tree's root button and the list's first column head.
  RECT rr{};
  std::memcpy(&rr, &root, sizeof root);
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
    p.click(button.x, button.y);
    p.click(head.x, head.y);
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
  std::memcpy(&kr, &kid, sizeof kid);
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

}  // namespace
