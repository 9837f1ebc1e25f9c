// One form of processor 145 holding every control kind, built headless in this process through
// the processor's own API functions (creation and properties, as a program's requests reach
// them), with fonts, colours, pictures and states other than the defaults; its pixels are
// compared with a golden PNG drawn with the window layer's pinned fonts.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "p145_request_kit.h"
#include "proc145.h"
#include "wl_test_kit.h"

namespace {

using p145k::call;
using p145k::Cdr;
using p145k::control;
using p145k::intMatrix;
using p145k::ints;
using p145k::Item;
using p145k::nested;
using p145k::Reply;
using p145k::set;
using p145k::texts;

// Builds the nested matrix that tables and trees take as DATA. The cells are listed row by row, so
// {"a", "1", "b", "2"} with 2 rows and 2 columns gives the rows a 1 and b 2. Nothing here checks
// that there are rows times cols of them; the caller must keep the counts equal.
Cdr matrix(uint32_t rows, uint32_t cols, const std::vector<Item>& cells) {
  std::vector<const CdrHeader*> heads;
  heads.reserve(cells.size());
  // These pointers are borrowed from the items, so the cells must stay alive until the matrix has
  // been built.
  for (const Item& i : cells) heads.push_back(i.c.head());
  return p145::NewNestedMatrixCdr(rows, cols, heads);
}

// A 24 by 24 picture file: a red disc on a transparent ground.
std::string writePicture() {
  // The name is fixed, so a later run overwrites the file.
  std::string path = testing::TempDir() + "p145_disc.png";
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 24, 24);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
  // Centre 12 and radius 10 leave a margin of 2 pixels on each side, and 6.2832 is just over two
  // pi, so the circle closes.
  cairo_arc(cr, 12, 12, 10, 0, 6.2832);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
  return path;
}

// The base class only starts the processor, so each test makes its own form and must destroy it.
class Proc145Golden : public p145k::ProcessorTest {};

// Compares a window's pixels with a golden of this folder (KALO_UPDATE_GOLDEN=1 writes it).
void expectFormGolden(HWND w, const std::string& name) {
  // The name goes into both paths, so each form needs one of its own or two tests would share a
  // golden.
  expectGoldenFile(w, std::string(P145_GOLDEN_DIR) + "/" + name + ".png", "/tmp/kalo-proc145-" + name + ".png");
}

TEST_F(Proc145Golden, EveryControlKindWithFontsColoursPicturesAndStates) {
  Reply d = call(p145::WinCreateDlg, {"WinCreateDlg", 1, 1, 0, "visible sizeborder", 0});
  // Fatal, because every later call needs the form's handle.
  ASSERT_EQ(d.rc, 0);
  // Handles come back as signed 32-bit numbers; the cast through uint32_t further down restores
  // the bits when an HWND is needed.
  int32_t dlg = d.numeric;
  set(dlg, "SIZE", ints({640, 510}));
  set(dlg, "DATA", "Every control");
  set(dlg, "RGB COLOR BACKGROUND", ints({232, 240, 248}));

  // Row by row from the bottom, above the status bar: each control is placed and sized, then
  // given its look.
  int32_t push = control(dlg, "push button", "", {10, 40}, {90, 30});
  set(push, "DATA", "Bold");
  set(push, "FONT", "11.DejaVu Sans Bold");
  // PICTURE is given as a file path here and as a number on the next button, so both kinds of
  // value are drawn.
  int32_t pic = control(dlg, "push button", "", {110, 40}, {40, 30});
  set(pic, "PICTURE", writePicture().c_str());
  int32_t face = control(dlg, "push button", "", {160, 40}, {40, 30});
  set(face, "PICTURE", 9);
  // The 3state style is what gives the check value 2 a look of its own, beside 0 and 1.
  int32_t check = control(dlg, "check box", "3state", {210, 40}, {100, 24});
  set(check, "DATA", "Maybe");
  set(check, "STATE CHECKED", 2);
  int32_t radio = control(dlg, "radio button", "", {320, 40}, {90, 24});
  set(radio, "DATA", "Chosen");
  set(radio, "STATE CHECKED", 1);
  int32_t text = control(dlg, "text", "", {420, 40}, {100, 24});
  set(text, "DATA", "Red text");
  set(text, "RGB COLOR FOREGROUND", ints({200, 0, 0}));
  // These two get no properties: their style word alone sets their look, so the handles are
  // dropped.
  control(dlg, "rectangle", "halftone", {530, 40}, {40, 24});
  control(dlg, "frame", "foreground", {580, 40}, {40, 24});

  int32_t entry = control(dlg, "entry field", "", {10, 80}, {140, 26});
  set(entry, "DATA", "read only");
  set(entry, "STATE READONLY", 1);
  set(entry, "RGB COLOR BACKGROUND", ints({255, 255, 200}));
  int32_t combo = control(dlg, "combo box", "dropdownlist", {160, 80}, {120, 26});
  set(combo, "UNICODE DATA LIST", texts({"alpha", "beta", "gamma"}));
  set(combo, "SELECTION", 1);
  int32_t spin = control(dlg, "spin button", "numeric", {290, 80}, {80, 26});
  set(spin, "LIMITS", ints({10, 20}));
  set(spin, "SELECTION", 5);
  // Date and time are set to fixed values, since a control showing the current moment would never
  // match the golden twice.
  int32_t date = control(dlg, "date", "", {380, 80}, {120, 26});
  set(date, "DATA", ints({2024, 2, 29}));
  int32_t time = control(dlg, "time", "", {510, 80}, {110, 26});
  set(time, "DATA", ints({13, 45, 30, 0}));

  // Two selected items with a gap between them need the multiplesel style, and the items must be
  // there before they can be selected.
  int32_t list = control(dlg, "list box", "multiplesel", {10, 120}, {140, 90});
  set(list, "DATA", texts({"one", "two", "three", "four"}));
  set(list, "SELECTION", ints({0, 2}));
  set(list, "FONT", "10.DejaVu Serif Italic");
  int32_t mle = control(dlg, "MLE", "", {160, 120}, {150, 90});
  set(mle, "DATA", texts({"first line", "second line", "third"}));
  set(mle, "FONT", "9.DejaVu Sans Mono");
  set(mle, "RGB COLOR FOREGROUND", ints({0, 0, 160}));
  // Three thin controls share the height of the row, 120 to 210: the scroll bar takes 120 to 138,
  // the slider 145 to 179 and the progress bar 188 to 208.
  int32_t scroll = control(dlg, "scroll bar", "", {320, 120}, {150, 18});
  set(scroll, "LIMITS", ints({0, 100}));
  set(scroll, "SELECTION", 70);
  // The tick mark list has 11 entries, matching the first number of CONTROL DATA.
  int32_t slider = control(dlg, "slider", "", {320, 145}, {150, 34});
  set(slider, "CONTROL DATA", ints({11, 10, 5, 20}));
  set(slider, "SCALE 1 TICKMARK SIZES", ints({1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
  set(slider, "SELECTION", 6);
  // LIMITS comes first because 130 lies beyond the 0 to 100 a progress bar starts with; within 0
  // to 200 it fills 65 percent.
  int32_t progress = control(dlg, "progress bar", "smooth", {320, 188}, {150, 20});
  set(progress, "LIMITS", ints({0, 200}));
  set(progress, "SELECTION", 130);
  int32_t custom = control(dlg, "custom", "border", {480, 120}, {140, 90});
  set(custom, "RGB COLOR BACKGROUND", ints({180, 220, 180}));

  // Headings, data columns, widths and justifications must agree at two each; the widths add up to
  // 180 of the 200 pixels.
  int32_t lv = control(dlg, "listview", "gridlines fullrowsel", {10, 220}, {200, 120});
  set(lv, "HEADINGS", texts({"Name", "Size"}));
  set(lv, "DATA", matrix(3, 2, {"a.apl", "10", "b.png", "200", "c.txt", "3"}));
  set(lv, "WIDTHS", ints({110, 70}));
  set(lv, "JUSTIFY", ints({-1, 1}));
  set(lv, "SELECTION", ints({1}));
  // Each DATA row starts with its depth: 0, 1, 2, 0 puts leaf under child under root, with second
  // as another root. STATE EXPANDED has one flag a row, and root and child must both be open for
  // leaf to show.
  int32_t tv = control(dlg, "treeview", "hasbuttons haslines", {220, 220}, {130, 120});
  set(tv, "RGB COLOR BACKGROUND", ints({250, 245, 230}));
  set(tv, "DATA", matrix(4, 4, {0, "root", -1, -1, 1, "child", -1, -1, 2, "leaf", -1, -1, 0, "second", -1, -1}));
  set(tv, "STATE EXPANDED", ints({1, 1, 0, 0}));
  // TODAY is pinned, or the day marked as today would move with the calendar and break the
  // comparison.
  int32_t month = control(dlg, "month", "", {360, 220}, {260, 180});
  set(month, "TODAY", ints({2024, 5, 17}));
  set(month, "DATA", ints({2024, 5, 10}));
  set(month, "HIGHLIGHTED DAYS", intMatrix(2, 3, {2024, 5, 1, 2024, 5, 31}));

  int32_t group = control(dlg, "group box", "", {10, 350}, {200, 60});
  set(group, "DATA", "Group");
  int32_t tab = control(dlg, "tab", "", {220, 350}, {130, 60});
  set(tab, "DATA", matrix(2, 2, {0, "First", 0, "Second"}));
  set(tab, "SELECTION", 1);
  // Lies inside the group box's rectangle (x 10 to 210, y 350 to 410) but is a child of the form,
  // like the box itself.
  int32_t disabled = control(dlg, "push button", "", {30, 370}, {90, 26});
  set(disabled, "DATA", "Disabled");
  set(disabled, "STATE ENABLE", 0);
  set(dlg, "STATUS VISIBLE", 1);
  set(dlg, "STATUS DATA", "Ready");

  // Pending messages are worked off first, so that the pixels are read after the controls have
  // taken their settings.
  pumpAll();
  expectFormGolden(HWND(uint32_t(dlg)), "every_control");
  call(p145::WinDestroyWindow, {"WinDestroyWindow", dlg});
  pumpAll();
}

// A form of frame keywords split side by side: its first two controls are the panes, with the
// bar between them, and a new size lays them out again.
TEST_F(Proc145Golden, ASplitFormShowsItsPanesAndBar) {
  Reply d = call(p145::WinCreateDlg, {"WinCreateDlg", 1, 1, 0, "visible sizeborder split", 0});
  ASSERT_EQ(d.rc, 0);
  int32_t dlg = d.numeric;
  // No position or size is given to either control, as the split form places its panes itself. The
  // order of creation matters: the MLE must stay first and the list second.
  int32_t mle = control(dlg, "MLE", "");
  set(mle, "DATA", texts({"made first", "an MLE"}));
  int32_t list = control(dlg, "list box", "");
  set(list, "DATA", texts({"made second", "a list"}));
  set(dlg, "SIZE", ints({320, 160}));
  pumpAll();
  expectFormGolden(HWND(uint32_t(dlg)), "split_form");
  call(p145::WinDestroyWindow, {"WinDestroyWindow", dlg});
  pumpAll();
}

}  // namespace
