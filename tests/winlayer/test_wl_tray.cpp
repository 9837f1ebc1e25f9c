// Notification icons without a display: the answers of add, modify and delete, which an icon
// kept for a tray that is not there gives just as a shown one would.
#include <gtest/gtest.h>

#include "kalo/wl_notify.h"
#include "wl_test_kit.h"

namespace {

TEST(NotifyIcon, AddModifyAndDeleteAnswerAsTheIconsKeptSay) {
  WNDCLASSEXW wc{sizeof wc, 0,       DefWindowProcW, 0,      0, nullptr, nullptr, nullptr,
                 HBRUSH{},  nullptr, u"Icon Owner",  nullptr};
  RegisterClassExW(&wc);
  HWND owner = CreateWindowExW(0, u"Icon Owner", u"", WS_POPUP, 0, 0, 10, 10, HWND{}, 0, nullptr, nullptr);
  ASSERT_NE(uint32_t(owner), 0u);
  auto data = [&](HWND w, UINT id) {
    NOTIFYICONDATAW n{};
    n.cbSize = sizeof n;
    n.hWnd = w;
    n.uID = id;
    n.uFlags = NIF_TIP | NIF_MESSAGE;
    n.uCallbackMessage = WM_APP;
    n.szTip[0] = u'T';
    return n;
  };
  struct Step {
    DWORD message;
    HWND w;
    UINT id;
    BOOL answer;
  };
  const Step steps[] = {
      {NIM_MODIFY, owner, 1, FALSE},      // nothing to change yet
      {NIM_DELETE, owner, 1, FALSE},      // nor to delete
      {NIM_ADD, owner, 1, TRUE},          //
      {NIM_ADD, owner, 1, FALSE},         // one icon per window and number
      {NIM_ADD, owner, 2, TRUE},          // another number is another icon
      {NIM_MODIFY, owner, 1, TRUE},       //
      {NIM_ADD, HWND(0x7777), 1, FALSE},  // not a window
      {7, owner, 1, FALSE},               // not a message
      {NIM_DELETE, owner, 1, TRUE},       //
      {NIM_DELETE, owner, 1, FALSE},      // gone
      {NIM_MODIFY, owner, 2, TRUE},       // the other stays
      {NIM_DELETE, owner, 2, TRUE},
  };
  for (const Step& s : steps) {
    NOTIFYICONDATAW n = data(s.w, s.id);
    EXPECT_EQ(Shell_NotifyIconW(s.message, &n), s.answer) << s.message << " " << s.id;
  }
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, nullptr));
  NOTIFYICONDATAW n = data(owner, 3);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &n));
  EXPECT_EQ(kalo::wl::notifyIconWindow(owner, 3), 0u);  // no display: shown nowhere
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &n));
  DestroyWindow(owner);
}

}  // namespace
