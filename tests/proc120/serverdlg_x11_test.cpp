// The server dialog on a private Xvfb, in this process: made minimised as the program makes it,
// restored as a user would, seen on the screen (a screenshot is saved), and its Cancel button
// clicked with a real X click, which clears the running flag and takes the dialog away.
#include <gtest/gtest.h>

#include <kalo/panekit.h>
#include <kalo/winlayer.h>

#include "sessdebug.h"
// The X headers define None, Bool and Status as macros: they come last.
#include "proc120_x11_kit.h"
#include "wl_x11_kit.h"

namespace {

// The dialog is made by the program's own code under the sanitizers: give it time.
template <class F>
bool pumpUntil(F done) {
  return wlx::pumpUntil(done, std::chrono::seconds(20));
}

TEST(ServerDialogX11, ItsCancelButtonEndsTheProgramsLoop) {
  kt::Xvfb& server = p120x::server();
  if (server.display.empty()) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", server.display.c_str(), 1);
  setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1);
  ASSERT_TRUE(kalo::wl::init(kalo::wl::Backend::x11));
  InitializeProcess();
  InitializeThread();
  kalo::wl::registerStandardControls();
  p120x::Screen screen;
  ASSERT_TRUE(screen.open());

  int running = 1;
  HWND dlg = proc120::CreateServerDialog(&running);
  ASSERT_TRUE(IsWindow(dlg));
  ShowWindow(dlg, SW_SHOWMINIMIZED);
  EXPECT_TRUE(IsIconic(dlg));
  ShowWindow(dlg, SW_RESTORE);
  ::Window xw = 0;
  ASSERT_TRUE(pumpUntil([&] { return (xw = screen.findWindow("KALO Server", true)) != 0; }));
  ASSERT_TRUE(pumpUntil([&] { return screen.ink(xw) > 100; })) << "the dialog's texts are not drawn";
  screen.grab(xw).save("serverdlg");

  // Cancel's centre: the window's corner as the server has it, the button's place within it as
  // the layer has it.
  RECT b{}, w{};
  GetWindowRect(GetDlgItem(dlg, IDCANCEL), &b);
  GetWindowRect(dlg, &w);
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(screen.dpy, xw, &a));
  POINT inside{(b.left + b.right) / 2 - w.left, (b.top + b.bottom) / 2 - w.top};
  if (a.width != w.right - w.left) {
    // The server's window is the client area alone.
    POINT c{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
    ScreenToClient(dlg, &c);
    inside = c;
  }
  int x = 0, y = 0;
  screen.origin(xw, &x, &y);
  screen.click(x + inside.x, y + inside.y);
  ASSERT_TRUE(pumpUntil([&] { return running == 0; })) << "Cancel did not clear the running flag";
  EXPECT_FALSE(IsWindow(dlg));
  EXPECT_EQ(uint32_t(proc120::ServerDialog()), 0u);
  EXPECT_TRUE(pumpUntil([&] { return screen.findWindow("KALO Server", true) == 0; }));
  screen.close();
}

}  // namespace
