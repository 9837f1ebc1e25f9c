// The TEMPLATE of a live dialog: its bytes are a template the template reader takes, and it grows
// with the dialog's controls; setting it changes nothing.
#include <gtest/gtest.h>

#include <kalo/dlgtpl.h>

#include <string>

#include "p145_request_kit.h"
#include "proc145.h"

namespace {

using p145k::call;
using p145k::control;

class Proc145Template : public p145k::ProcessorTest {};

std::string templateOf(int32_t dlg) {
  p145k::Cdr req = p145k::nested({"AplGetProperty", dlg, "TEMPLATE", 0});
  p145::ApiCall c{HWND{}, HWND{}, req.head(), {}};
  EXPECT_EQ(p145::AplGetProperty(c), 0);
  EXPECT_EQ(c.rc, 0);
  std::string bytes;
  if (!c.result.empty()) {
    EXPECT_EQ(p145::CdrToString(CdrSubC(c.result.head(), 3), &bytes), p145::kOk);
  }
  return bytes;
}

TEST_F(Proc145Template, ALiveDialogReadsAsATemplateOfItsControls) {
  p145k::Reply d = call(p145::WinCreateDlg, {"WinCreateDlg", 1, 1, 0, "visible", 0});
  ASSERT_EQ(d.rc, 0);
  std::string bare = templateOf(d.numeric);
  ASSERT_FALSE(bare.empty());
  EXPECT_EQ(IsDlgTemplate(uint32_t(bare.size()), bare.data()), 1);
  control(d.numeric, "push button", "");
  control(d.numeric, "entry field", "");
  std::string full = templateOf(d.numeric);
  EXPECT_EQ(IsDlgTemplate(uint32_t(full.size()), full.data()), 1);
  EXPECT_GT(full.size(), bare.size());
  p145k::set(d.numeric, "TEMPLATE", "ignored");
  EXPECT_EQ(templateOf(d.numeric), full);
  // Only dialogs have one.
  p145k::Reply b = call(p145::AplGetProperty, {"AplGetProperty", control(d.numeric, "push button", ""), "TEMPLATE", 0});
  EXPECT_NE(b.numeric, 0);
  call(p145::WinDestroyWindow, {"WinDestroyWindow", d.numeric});
}

}  // namespace
