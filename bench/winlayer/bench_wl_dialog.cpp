// A dialog of 50 standard controls made from a template and painted, headless, beside the same
// picture drawn straight with cairo and pango (the same rectangles, edges and labels on a surface
// of the same size). The ratio is what the window layer's model, messages and device contexts add
// to the pixel work; the Parts set no target, so the figure is printed for the record.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../common/figures.h"
#include "kalo/winlayer.h"
#include "wl_dlgtemplate.h"

namespace {

using Template = kalo::wl::DialogTemplate;

// Ten rows of five: a label, an edit, a push button, a check box, and a list or combo box.
struct Cell {
  unsigned cls;
  DWORD style;
  int x, w, h;
  const char16_t* text;
};
constexpr Cell kRow[5] = {
    {0x82, SS_LEFT, 4, 50, 10, u"Label:"},       {0x81, WS_BORDER, 58, 70, 12, u"some text"},
    {0x80, BS_PUSHBUTTON, 132, 50, 14, u"Push"}, {0x80, BS_AUTOCHECKBOX, 186, 60, 10, u"Check"},
    {0x85, CBS_DROPDOWNLIST, 250, 70, 60, u""},
};

Template dialogTemplate() {
  Template t(WS_POPUP, u"", 50, 326, 170);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 5; ++c) {
      const Cell& k = kRow[c];
      t.item(k.style, k.x, 4 + r * 16, k.w, k.h, 100 + r * 5 + c, k.cls, k.text);
    }
  return t;
}

INT_PTR dlgProc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

double layerRun(const Template& t, int* cx, int* cy) {
  return kbench::Seconds([&] {
    HWND d = CreateDialogIndirectParamW(nullptr, t.get(), HWND{}, dlgProc, 0);
    for (int i = 0; i < 10; ++i) {
      HWND combo = GetDlgItem(d, 100 + i * 5 + 4);
      SendMessageW(combo, CB_ADDSTRING, 0, LPARAM(u"choice"));
      SendMessageW(combo, CB_SETCURSEL, 0, 0);
    }
    ShowWindow(d, SW_SHOWNA);
    MSG m;
    while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    RECT r;
    GetWindowRect(d, &r);
    *cx = r.right - r.left, *cy = r.bottom - r.top;
    DestroyWindow(d);
  });
}

// The same picture by hand: face, edges as lines, labels laid out by pango.
double cairoRun(int cx, int cy) {
  return kbench::Seconds([&] {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cx, cy);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 8");
    pango_layout_set_font_description(layout, font);
    cairo_set_source_rgb(cr, 0.94, 0.94, 0.94);
    cairo_paint(cr);
    double ux = cx / 326.0, uy = cy / 170.0;
    for (int r = 0; r < 10; ++r)
      for (const Cell& k : kRow) {
        double x = k.x * ux, y = (4 + r * 16) * uy, w = k.w * ux, h = k.h * uy;
        bool white = k.cls == 0x81 || k.cls == 0x85;
        cairo_set_source_rgb(cr, white ? 1.0 : 0.94, white ? 1.0 : 0.94, white ? 1.0 : 0.94);
        cairo_rectangle(cr, x, y, w, h);
        cairo_fill(cr);
        if (k.cls != 0x82) {
          cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
          cairo_set_line_width(cr, 1);
          cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
          cairo_stroke(cr);
        }
        std::string label = k.cls == 0x85              ? "choice"
                            : k.cls == 0x81            ? "some text"
                            : k.cls == 0x80 && k.style ? "Check"
                            : k.cls == 0x80            ? "Push"
                                                       : "Label:";
        pango_layout_set_text(layout, label.c_str(), -1);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_move_to(cr, x + 3, y + 1);
        pango_cairo_show_layout(cr, layout);
      }
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
  });
}

}  // namespace

int main() {
  kalo::wl::init(kalo::wl::Backend::headless);
  kalo::wl::registerStandardControls();
  Template t = dialogTemplate();
  int cx = 0, cy = 0;
  layerRun(t, &cx, &cy);  // warm: fonts, classes, the handle table
  cairoRun(cx, cy);
  double layer = 1e30, plain = 1e30;
  for (int k = 0; k < 20; ++k) {
    layer = std::min(layer, layerRun(t, &cx, &cy));
    plain = std::min(plain, cairoRun(cx, cy));
  }
  kbench::Layout l{44, false, "layer:", "cairo/pango:",
                   8,  3,     "   ",    [](double, double) { return std::string("(50 controls, no target)"); }};
  kbench::Beside(l, "a dialog of 50 controls made and painted", layer, plain, 0);
  return 0;
}
