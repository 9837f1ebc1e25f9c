// TOOL TIP of processor 145's controls: the first one gives the form a tip window that knows
// the control as a tool, the text is asked from the form each time the tip shows (so a new
// TOOL TIP needs nothing more), a spin button's field and arrows show its tip, and a closed control
// leaves no tool behind.
#include <gtest/gtest.h>

#include <string>

#include "p145_request_kit.h"
#include "proc145.h"

namespace {

using p145k::call;
using p145k::control;
using p145k::set;

class Proc145ToolTip : public p145k::ProcessorTest {};

HWND tipOf(HWND form) {
  return HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(form, "KALO Property - Tool Tip"))));
}

// What the tip window would show for a tool: the form's answer to its question.
std::u16string shownFor(HWND form, HWND tool) {
  NMTTDISPINFOW di{};
  di.hdr = {tipOf(form), UINT_PTR(p145::H32(tool)), TTN_GETDISPINFOW};
  SendMessageW(form, WM_NOTIFY, di.hdr.idFrom, LPARAM(reinterpret_cast<uintptr_t>(&di)));
  return di.lpszText ? std::u16string(reinterpret_cast<const char16_t*>(di.lpszText)) : u"";
}

LRESULT toolCount(HWND form) { return SendMessageW(tipOf(form), TTM_GETTOOLCOUNT, 0, 0); }

TEST_F(Proc145ToolTip, TheFirstTipMakesTheTipWindowAndTheTextIsAskedEachTime) {
  p145k::Reply d = call(p145::WinCreateDlg, {"WinCreateDlg", 1, 1, 0, "visible", 0});
  ASSERT_EQ(d.rc, 0);
  auto form = HWND(uint32_t(d.numeric));
  int32_t button = control(d.numeric, "push button", "");
  int32_t spin = control(d.numeric, "spin button", "");
  EXPECT_FALSE(p145::H32(tipOf(form)));

  set(button, "TOOL TIP", "Saves the file");
  ASSERT_TRUE(p145::H32(tipOf(form)));
  EXPECT_EQ(toolCount(form), 1);
  EXPECT_EQ(shownFor(form, HWND(uint32_t(button))), u"Saves the file");
  set(button, "UNICODE TOOL TIP", "Saves every file");
  EXPECT_EQ(toolCount(form), 1) << "the tool is added once";
  EXPECT_EQ(shownFor(form, HWND(uint32_t(button))), u"Saves every file");

  // A spin button is a tool, and so are its field and its arrows.
  set(spin, "TOOL TIP", "Copies");
  HWND field = GetDlgItem(HWND(uint32_t(spin)), 101), arrows = GetDlgItem(HWND(uint32_t(spin)), 102);
  EXPECT_EQ(toolCount(form), 2 + (p145::H32(field) ? 1 : 0) + (p145::H32(arrows) ? 1 : 0));
  if (p145::H32(field)) {
    EXPECT_EQ(shownFor(form, field), u"Copies");
  }

  // 81 characters are refused and the old text stays; a closed control takes its tool along.
  EXPECT_EQ(call(p145::AplSetProperty, {"AplSetProperty", button, "TOOL TIP", std::string(81, 'x').c_str()}).numeric,
            4);
  EXPECT_EQ(shownFor(form, HWND(uint32_t(button))), u"Saves every file");
  call(p145::WinDestroyWindow, {"WinDestroyWindow", button});
  EXPECT_EQ(toolCount(form), 1 + (p145::H32(field) ? 1 : 0) + (p145::H32(arrows) ? 1 : 0));
  call(p145::WinDestroyWindow, {"WinDestroyWindow", spin});
  EXPECT_EQ(toolCount(form), 0) << "a spin button takes its field and arrows along";
  HWND tip = tipOf(form);
  call(p145::WinDestroyWindow, {"WinDestroyWindow", d.numeric});
  EXPECT_FALSE(IsWindow(tip)) << "the tip window goes with its form";
}

}  // namespace
