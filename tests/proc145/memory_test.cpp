// Processor 145's own memory over a thousand forms, measured in this process through the
// processor's API functions: each form holds a push button, an entry field, a list box and a
// combo box with texts, items, a font, colours, a tool tip and events, and a menu bar replaced by
// another, and is closed again. After a warm-up that fills the layer's pool of window handles
// waiting for reuse, the heap ends within a few kilobytes of where it was (the layer's lists swept
// in steps), so a leak of even eight bytes a form shows, and no window is left.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <vector>

#include "p145_request_kit.h"
#include "proc145.h"

namespace {

using p145k::call;
using p145k::control;
using p145k::ints;
using p145k::set;
using p145k::texts;

class Proc145Memory : public p145k::ProcessorTest {};

void oneForm() {
  p145k::Reply d = call(p145::WinCreateDlg, {"WinCreateDlg", 1, 1, 0, "visible sizeborder", 0});
  ASSERT_EQ(d.rc, 0);
  int32_t dlg = d.numeric;
  set(dlg, "DATA", "A form");
  set(dlg, "SIZE", ints({300, 200}));
  set(dlg, "RGB COLOR BACKGROUND", ints({240, 240, 250}));
  int32_t push = control(dlg, "push button", "");
  set(push, "DATA", "OK");
  set(push, "FONT", "10.DejaVu Sans Bold");
  set(push, "TOOL TIP", "Takes the form");
  int32_t entry = control(dlg, "entry field", "");
  set(entry, "DATA", "typed text");
  set(entry, "RGB COLOR FOREGROUND", ints({200, 0, 0}));
  int32_t list = control(dlg, "list box", "");
  set(list, "DATA", texts({"one", "two", "three"}));
  set(list, "SELECTION", 1);
  int32_t combo = control(dlg, "combo box", "");
  set(combo, "DATA LIST", texts({"red", "green"}));
  set(combo, "DATA", "red");
  p145k::Cdr name = p145::NewStringCdr("Command"), data = p145::NewStringCdr("clicked");
  set(push, "EVENTS", p145::NewNestedMatrixCdr(1, 2, {name.head(), data.head()}));
  // A menu bar with what a program may hang on its menu window, replaced by another.
  for (const char* title : {"&File", "&Tools"}) {
    p145k::Cdr bar = p145k::nested({p145k::nested({p145k::nested({0, title}), p145k::nested({1, "&Open"})})});
    p145k::Reply m = call(p145::AplCreateMenu, {"AplCreateMenu", dlg, bar});
    ASSERT_GT(m.numeric, 0);
    set(m.numeric, "APPLICATION DATA", texts({"kept", "with the menu"}));
  }
  p145k::Reply g = call(p145::AplGetProperty, {"AplGetProperty", list, "DATA", 0});
  EXPECT_EQ(g.rc, 0);
  p145k::Reply x = call(p145::WinDestroyWindow, {"WinDestroyWindow", dlg});
  EXPECT_EQ(x.rc, 0);
}

size_t heapInUse() { return mallinfo2().uordblks; }

// The desktop's windows: forms, and whatever the layer keeps at the top (tool tips, lists).
size_t topWindows() {
  size_t n = 0;
  for (HWND t = GetWindow(GetDesktopWindow(), GW_CHILD); p145::H32(t); t = GetWindow(t, GW_HWNDNEXT)) ++n;
  return n;
}

TEST_F(Proc145Memory, AThousandFormsMadeAndClosedLeaveTheHeapWhereItWas) {
  for (int i = 0; i < 300; ++i) oneForm();
  size_t before = heapInUse();
  size_t windows = topWindows();
  for (int i = 0; i < 1000; ++i) oneForm();
  size_t after = heapInUse();
#if defined(__SANITIZE_ADDRESS__)
  (void)before, (void)after;  // the sanitizer's heap is not glibc's: its leak check stands in
#else
  EXPECT_LT(after, before + 8 * 1000) << "before " << before << ", after " << after;
#endif
  EXPECT_EQ(topWindows(), windows);
}

}  // namespace
