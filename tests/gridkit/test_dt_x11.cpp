// A template dialog on a private Xvfb with real X events: made from a template, clicked and typed
// into (its procedure sees the command and the text), turned back into a template, and shown again
// from that template; the server's screenshot (TMPDIR/kalo-winlayer-x11-dlgtpl.png) matches what
// the layer drew.
#include "dt_x11_kit.h"
// clang-format off
#include <X11/keysym.h>
// clang-format on

#include <atomic>
#include <string>
#include <thread>

#include "dt_craft.h"
#include "kalo/dlgtpl.h"
#include "kalo/gridkit.h"
#include "kalo/panekit.h"

namespace {

using X11DialogTemplate = dtx::DialogX11;

std::atomic<int> gCommands{0};
std::atomic<int> gLastId{0};

INT_PTR proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND && HIWORD(wp) == BN_CLICKED) {
    gLastId = LOWORD(wp);
    ++gCommands;
    return TRUE;
  }
  return PemixDlgProc(w, m, wp, lp);
}

dtc::Bytes orderForm() {
  dtc::Craft c;
  c.frame().text = "Order";
  c.frame().x = 20, c.frame().y = 40, c.frame().cx = 220, c.frame().cy = 130;
  c.frame().style = 0x80000080u;
  c.frame().data = dtc::u32(0x01 | 0x02 | 0x100);
  auto place = [&](dtc::CItem& it, int16_t x, int16_t y, int16_t cx, int16_t cy) -> dtc::CItem& {
    it.x = x, it.y = y, it.cx = cx, it.cy = cy;
    return it;
  };
  place(c.add(5, 0x80000000u | 0x4001, 10, "Name:"), 8, 110, 30, 10);
  place(c.add(6, 0x80020000u | 0x08, 11, ""), 44, 108, 90, 12);
  place(c.add(3, 0x80030000u | 4, 13, "Small"), 14, 80, 50, 10);
  place(c.add(3, 0x80000000u | 4, 14, "Large"), 14, 66, 50, 10);
  place(c.add(3, 0x80020000u | 2, 15, "Gift wrap"), 14, 54, 58, 10);
  // The group box after its buttons: the first item lies on top.
  place(c.add(5, 0x80000000u | 2, 12, "Size"), 8, 50, 70, 52);
  auto& list = place(c.add(7, 0x80020000u, 16, ""), 90, 50, 60, 52);
  list.params.push_back({34473, dtc::u32(1)});
  place(c.add(38, 0x80020000u, 17, ""), 156, 86, 56, 14).data = {12, 0, 0, 0, 11, 0, 0, 0, 5, 0, 0, 0};
  place(c.add(281, 0x80000000u, 18, ""), 156, 70, 56, 10);
  place(c.add(5, 0x80000000u | 9, 19, ""), 156, 50, 56, 16);
  auto& ok = place(c.add(3, 0x80020000u | 0x400, 1, "OK"), 110, 8, 48, 14);
  dtc::Bytes handler(4, 0);
  dtc::put32(handler, 0, 8);
  for (char ch : std::string("'ordered'")) handler.push_back(uint8_t(ch));
  dtc::put32(handler, 0, uint32_t(handler.size() - 4));
  ok.params.push_back({33769, handler});
  place(c.add(3, 0x80020000u, 2, "Cancel"), 164, 8, 48, 14);
  return c.bytes();
}

TEST_F(X11DialogTemplate, ShownClickedTypedAndShownAgainFromItsTemplate) {
  dtc::Bytes t0 = orderForm();
  ASSERT_EQ(IsDlgTemplate(uint32_t(t0.size()), t0.data()), 1);
  HWND d0 = PemixCreateDlg(HWND(1), HWND(1), proc, t0.data(), 0, 0, 0);
  ASSERT_TRUE(uint32_t(d0));
  ASSERT_TRUE(IsWindowVisible(d0));
  wlx::settle();

  wlx::Pointer pointer(server.display);
  ASSERT_NE(pointer.dpy, nullptr);
  auto centre = [](HWND w) {
    RECT r;
    GetWindowRect(w, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  };
  HWND entry = GetDlgItem(d0, 11), ok = GetDlgItem(d0, 1), large = GetDlgItem(d0, 14);
  POINT e = centre(entry), o = centre(ok), l = centre(large);
  std::atomic<bool> done{false};
  std::thread driver([&] {
    pointer.clickAlone(e.x, e.y);
    for (KeySym s : {KeySym(XK_t), KeySym(XK_e), KeySym(XK_a)}) {
      KeyCode k = XKeysymToKeycode(pointer.dpy, s);
      XTestFakeKeyEvent(pointer.dpy, k, True, 0);
      XTestFakeKeyEvent(pointer.dpy, k, False, 0);
      XSync(pointer.dpy, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    pointer.clickAlone(l.x, l.y);
    pointer.clickAlone(o.x, o.y);
    done = true;
  });
  EXPECT_TRUE(wlx::pumpUntil([&] { return done.load() && gLastId == 1; }));
  driver.join();
  wlx::settle();
  WCHAR text[32] = {};
  GetWindowTextW(entry, text, 32);
  EXPECT_EQ(std::u16string(text), u"tea");
  EXPECT_EQ(SendMessageW(large, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_GE(gCommands.load(), 1);
  // The handler the program gave the button is on it, as the GUI processor reads it.
  EXPECT_TRUE(HasControlEvent(ok, 33769));

  // The live dialog back to a template, and a dialog again from that.
  uint32_t n = 0;
  ASSERT_EQ(BuildDlgTemplate(d0, nullptr, &n), 1);
  dtc::Bytes t1(n);
  ASSERT_EQ(BuildDlgTemplate(d0, t1.data(), &n), 0);
  DestroyWindow(d0);
  HWND d1 = PemixCreateDlg(HWND(1), HWND(1), proc, t1.data(), 0, 0, 0);
  ASSERT_TRUE(uint32_t(d1));
  wlx::settle();
  HWND again = GetDlgItem(d1, 11);
  GetWindowTextW(again, text, 32);
  EXPECT_EQ(std::u16string(text), u"tea");
  EXPECT_TRUE(HasControlEvent(GetDlgItem(d1, 1), 33769));

  wlx::LayerShot shot = wlx::compareWithLayer(pointer.dpy, d1, "kalo-winlayer-x11-dlgtpl");
  ASSERT_TRUE(shot.ok);
  EXPECT_EQ(shot.differ, 0u);
  DestroyWindow(d1);
}

}  // namespace
