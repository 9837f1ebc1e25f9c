// What the template dialog and dialog editor tests under Xvfb share: the test program's one X
// server, the window layer on it with the windowing set-up every process makes (the grid and the
// dialog editor classes too), and fonts pinned so drawings compare. A test skips when no server
// can be had.
#pragma once
#include <gtest/gtest.h>
// The X headers define None, Bool and Status as macros: they come after the test framework.
#include "wl_x11_kit.h"

#include <cstdlib>

#include "kalo/dlged.h"
#include "kalo/gridkit.h"
#include "kalo/panekit.h"

namespace dtx {

inline const bool kFontsPinned = [] { return setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1) == 0; }();

struct DialogX11 : ::testing::Test {
  kt::Xvfb& server = wlx::sharedServer();

  void SetUp() override {
    if (server.display.empty()) GTEST_SKIP() << "Xvfb is not available";
    setenv("DISPLAY", server.display.c_str(), 1);
    ASSERT_TRUE(kalo::wl::init(kalo::wl::Backend::x11));
    ASSERT_EQ(InitializeProcess(), 0);
    ASSERT_EQ(InitializeThread(), 0);
    InitializeGuiEnvironment();
    RegisterAplClasses();
    ASSERT_EQ(RegisterGridClasses(), 0);
    ASSERT_EQ(RegisterDialogEditor(), 0);
    kalo::wl::registerStandardControls();
  }
};

}  // namespace dtx
