// The translation hooks are this process's own and come and go once; the private messages 4098
// and 4099 open the Keyboard Properties sheet through the procedure it installs, on the window
// of the message.
#include <gtest/gtest.h>

#include "kalo/panekit.h"

namespace {

struct Headless {
  Headless() { kalo::wl::init(kalo::wl::Backend::headless); }
} headless;

HWND opened[2];
void openSheet(HWND owner, HWND target) { opened[0] = owner, opened[1] = target; }

TEST(KeyboardHooks, HooksComeAndGoAndTheSheetMessagesReachItsProcedure) {
  PlatformId = 2;
  EXPECT_EQ(EstablishHooks(), 0);
  EXPECT_EQ(EstablishHooks(), 0);  // once per process
  EXPECT_EQ(RemoveHooks(), 0);
  EXPECT_EQ(RemoveHooks(), 0);
  PlatformId = 7;
  EXPECT_EQ(EstablishHooks(), 1);
  PlatformId = 2;

  MSG m{HWND(0x1234), 4098, 0, 0, 0, {0, 0}, 0};
  EXPECT_EQ(TranslateAplKey(&m, 0), 1);  // no sheet yet: taken, nothing opens
  SetKeyboardPropertiesProc(openSheet);
  m.message = 4099;
  EXPECT_EQ(TranslateAplKey(&m, 0), 1);
  EXPECT_EQ(opened[0], HWND(0x1234));
  EXPECT_EQ(opened[1], HWND(0x1234));
  SetKeyboardPropertiesProc(nullptr);
}

}  // namespace
