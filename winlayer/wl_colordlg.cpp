// The colour chooser (ChooseColorW): a modal dialog whose controls are found by their published
// ids, so that a caller's template holding them gets the chooser's behaviour. The colour lives in
// one record on the dialog (the property below) as RGB with its hue, saturation and luminosity;
// every field and box is drawn from that record, and the caller's CHOOSECOLORW is written only by
// OK and by Add to Custom Colors (the custom colours, as in Win32).
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "kalo/winlayer.h"
#include "wl_dlgtemplate.h"

namespace {

// Runs a modal colour picker around one record that lives on the stack of ChooseColorW and hangs
// on the dialog as a property from WM_INITDIALOG to WM_DESTROY. A click on a part, a typed number
// or the registered set-colour message ends in setColor, setHsl or fieldChanged; these bring RGB
// and HSL into step, rewrite the fields and invalidate the parts, which repaint from the record
// found through their parent. The caller's hook sees a message before the dialog acts on it,
// except WM_INITDIALOG, which it gets after the controls are filled.
const char16_t kProp[] = u"Kalo Colour Chooser";
const char16_t kPartClass[] = u"Kalo Colour Chooser Part";
constexpr int kMax = 240;  // hue, saturation and luminosity run 0-240

// Six rows of eight: greys, then hues from light to dark.
constexpr std::array<COLORREF, 48> kBasic = {
    RGB(255, 128, 128), RGB(255, 255, 128), RGB(128, 255, 128), RGB(0, 255, 128),   RGB(128, 255, 255),
    RGB(0, 128, 255),   RGB(255, 128, 192), RGB(255, 128, 255), RGB(255, 0, 0),     RGB(255, 255, 0),
    RGB(128, 255, 0),   RGB(0, 255, 64),    RGB(0, 255, 255),   RGB(0, 128, 192),   RGB(128, 128, 192),
    RGB(255, 0, 255),   RGB(128, 64, 64),   RGB(255, 128, 64),  RGB(0, 255, 0),     RGB(0, 128, 128),
    RGB(0, 64, 128),    RGB(128, 128, 255), RGB(128, 0, 64),    RGB(255, 0, 128),   RGB(128, 0, 0),
    RGB(255, 128, 0),   RGB(0, 128, 0),     RGB(0, 128, 64),    RGB(0, 0, 255),     RGB(0, 0, 160),
    RGB(128, 0, 128),   RGB(128, 0, 255),   RGB(64, 0, 0),      RGB(128, 64, 0),    RGB(0, 64, 0),
    RGB(0, 64, 64),     RGB(0, 0, 128),     RGB(0, 0, 64),      RGB(64, 0, 64),     RGB(64, 0, 128),
    RGB(0, 0, 0),       RGB(128, 128, 0),   RGB(128, 128, 64),  RGB(128, 128, 128), RGB(64, 128, 128),
    RGB(192, 192, 192), RGB(64, 0, 64),     RGB(255, 255, 255),
};

// The defaults are what toHsl returns for black, and a grey keeps this hue of 160 because it has
// none of its own.
struct Hsl {
  int h = 160, s = 0, l = 0;
};

// The published integer conversions of the 0-240 scale, so that the fields read as users expect.
Hsl toHsl(COLORREF c) {
  int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  int hi = std::max({r, g, b}), lo = std::min({r, g, b});
  Hsl o;
  // Adding 255, half the divisor 510, rounds to nearest: pure red has hi 255 and lo 0, so 61455 /
  // 510 gives 120.
  o.l = ((hi + lo) * kMax + 255) / (2 * 255);
  if (hi == lo) return o;  // grey: no hue, saturation 0
  int d = hi - lo;
  // Neither divisor can be zero here: hi + lo is 0 only for black and 510 - hi - lo only for
  // white, and both have returned as greys.
  o.s = o.l <= kMax / 2 ? (d * kMax + (hi + lo) / 2) / (hi + lo)
                        : (d * kMax + (2 * 255 - hi - lo) / 2) / (2 * 255 - hi - lo);
  // Each value is that channel's distance below the largest one, scaled so that the full spread d
  // counts 40, a sixth of the circle.
  int rd = ((hi - r) * (kMax / 6) + d / 2) / d, gd = ((hi - g) * (kMax / 6) + d / 2) / d,
      bd = ((hi - b) * (kMax / 6) + d / 2) / d;
  // The largest channel picks the base hue (red 0, green 80, blue 160) and the other two shift it
  // by up to 40 either way. On a tie red wins over green, and green over blue.
  int h = r == hi ? bd - gd : g == hi ? kMax / 3 + rd - bd : 2 * kMax / 3 + gd - rd;
  // Hues just below red come out negative and wrap: RGB(255, 0, 128) has gd 40 and bd 20, so h is
  // -20 and becomes 220.
  o.h = (h % kMax + kMax) % kMax;
  return o;
}

// One channel's level as a trapezoid over the hue circle: it climbs from n1 to n2 over 0-39, stays
// at n2 to 119, falls back over 120-159 and rests at n1 for the remainder. The wrap at the top
// lets toRgb pass hues shifted a third of the circle either way.
int hueToRgb(int n1, int n2, int hue) {
  hue = (hue % kMax + kMax) % kMax;
  if (hue < kMax / 6) return n1 + (((n2 - n1) * hue + kMax / 12) / (kMax / 6));
  if (hue < kMax / 2) return n2;
  if (hue < kMax * 2 / 3) return n1 + (((n2 - n1) * (kMax * 2 / 3 - hue) + kMax / 12) / (kMax / 6));
  return n1;
}

COLORREF toRgb(Hsl c) {
  if (c.s == 0) {
    // This truncates, so a grey may not survive the round trip: 128 has luminosity 120, which
    // comes back as 127. Code that is given an RGB value must therefore store it and not rebuild
    // it from the HSL.
    int v = c.l * 255 / kMax;
    return RGB(v, v, v);
  }
  // m2 is the level of the strongest channel and m1 of the weakest, both on the 0-240 scale. For
  // hue 0, saturation 80, luminosity 90: m2 is 28920 / 240 = 120 and m1 is 60, which scale to 128
  // and 64, giving RGB(128, 64, 64).
  int m2 = c.l <= kMax / 2 ? (c.l * (kMax + c.s) + kMax / 2) / kMax : c.l + c.s - (c.l * c.s + kMax / 2) / kMax;
  int m1 = 2 * c.l - m2;
  auto ch = [&](int hue) { return std::clamp((hueToRgb(m1, m2, hue) * 255 + kMax / 2) / kMax, 0, 255); };
  // Red, green and blue read the same trapezoid a third of the circle (80) apart.
  return RGB(ch(c.h + kMax / 3), ch(c.h), ch(c.h - kMax / 3));
}

struct Chooser {
  // The caller's structure, not owned; it has to stay valid until the dialog ends.
  CHOOSECOLORW* cc = nullptr;
  COLORREF color = 0;
  Hsl hsl;
  // basic is -1 while no basic cell is selected; custom is always a valid index, as it is also the
  // cell that the next Add writes.
  int basic = -1, custom = 0;  // the selected cells
  bool filling = false;        // the fields are being set from the record
  UINT setRgbMsg = 0, okMsg = 0;
  // The dialog's width before it was ever narrowed, in pixels; 0 until the first openFull.
  int fullWidth = 0;
};

Chooser* chooserOf(HWND dlg) { return static_cast<Chooser*>(GetPropW(dlg, kProp)); }

// Returns 0 when there is no hook to call, which callers read as "not handled".
UINT_PTR hook(Chooser& c, HWND d, UINT m, WPARAM wp, LPARAM lp) {
  return (c.cc->Flags & CC_ENABLEHOOK) && c.cc->lpfnHook ? c.cc->lpfnHook(d, m, wp, lp) : 0;
}

void redrawParts(HWND d) {
  // A caller's template may leave parts out, so each control is looked up and skipped when absent.
  for (int id : {COLOR_CURRENT, COLOR_LUMSCROLL, COLOR_RAINBOW, COLOR_BOX1, COLOR_CUSTOM1})
    if (HWND p = GetDlgItem(d, id); uint32_t(p)) InvalidateRect(p, nullptr, TRUE);
}

// Shows the record in the six fields without taking their changes back as input.
void showFields(HWND d, Chooser& c) {
  // SetDlgItemInt makes an edit control send EN_CHANGE before it returns. Without the flag,
  // fieldChanged would take each half-updated field as typing and convert the colour again.
  c.filling = true;
  const int values[6] = {c.hsl.h, c.hsl.s, c.hsl.l, GetRValue(c.color), GetGValue(c.color), GetBValue(c.color)};
  // Relies on the ids from COLOR_HUE to COLOR_BLUE being consecutive and in the order of values.
  for (int k = 0; k < 6; ++k)
    if (uint32_t(GetDlgItem(d, COLOR_HUE + k))) SetDlgItemInt(d, COLOR_HUE + k, UINT(values[k]), FALSE);
  c.filling = false;
  redrawParts(d);
}

void setColor(HWND d, Chooser& c, COLORREF rgb) {
  // Only the three colour bytes are kept, so later comparisons and the result carry no stray high
  // byte. The RGB is stored exactly and only the HSL is derived from it.
  c.color = rgb & 0xFFFFFF;
  c.hsl = toHsl(c.color);
  showFields(d, c);
}

void setHsl(HWND d, Chooser& c, Hsl h) {
  // Hue stops at 239 because 240 would be the same point of the circle as 0. The HSL is kept as
  // asked for, not recomputed from the RGB: with saturation 0 a round trip would reset the hue to
  // 160.
  c.hsl = Hsl{std::clamp(h.h, 0, kMax - 1), std::clamp(h.s, 0, kMax), std::clamp(h.l, 0, kMax)};
  c.color = toRgb(c.hsl);
  showFields(d, c);
}

// A typed field: red, green and blue make the colour; hue, saturation and luminosity make it too.
void fieldChanged(HWND d, Chooser& c, int id) {
  if (c.filling) return;
  BOOL ok = FALSE;
  int v = int(GetDlgItemInt(d, id, &ok, FALSE));
  // An empty or unreadable field leaves the colour as it was, so a user can clear a field before
  // typing a new number.
  if (!ok) return;
  int r = GetRValue(c.color), g = GetGValue(c.color), b = GetBValue(c.color);
  switch (id) {
    case COLOR_RED: r = std::min(v, 255); break;
    case COLOR_GREEN: g = std::min(v, 255); break;
    case COLOR_BLUE: b = std::min(v, 255); break;
    case COLOR_HUE: c.hsl.h = std::min(v, kMax - 1); break;
    case COLOR_SAT: c.hsl.s = std::min(v, kMax); break;
    case COLOR_LUM: c.hsl.l = std::min(v, kMax); break;
  }
  // The ids at or above COLOR_RED are the RGB fields. Either way the edited side is the master and
  // the other is derived, so typing a hue for a grey keeps that hue although the RGB does not
  // change.
  if (id >= COLOR_RED) {
    c.color = RGB(r, g, b);
    c.hsl = toHsl(c.color);
  } else {
    c.color = toRgb(c.hsl);
  }
  // The other fields follow; the one being typed in keeps what was typed.
  c.filling = true;
  const int values[6] = {c.hsl.h, c.hsl.s, c.hsl.l, GetRValue(c.color), GetGValue(c.color), GetBValue(c.color)};
  // Rewriting the field in use would disturb the typing, so it may differ from the record: 300
  // typed into red stays visible while the record holds 255.
  for (int k = 0; k < 6; ++k)
    if (COLOR_HUE + k != id && uint32_t(GetDlgItem(d, COLOR_HUE + k)))
      SetDlgItemInt(d, COLOR_HUE + k, UINT(values[k]), FALSE);
  c.filling = false;
  redrawParts(d);
}

// Shows or hides the right half (the custom-colour definition part).
void openFull(HWND d, Chooser& c, bool full) {
  for (int id : {COLOR_RAINBOW, COLOR_LUMSCROLL, COLOR_CURRENT, COLOR_ADD, COLOR_HUE, COLOR_SAT, COLOR_LUM, COLOR_RED,
                 COLOR_GREEN, COLOR_BLUE})
    if (HWND p = GetDlgItem(d, id); uint32_t(p)) ShowWindow(p, full ? SW_SHOW : SW_HIDE);
  for (int id = 0x450; id <= 0x455; ++id)  // the fields' labels
    if (HWND p = GetDlgItem(d, id); uint32_t(p)) ShowWindow(p, full ? SW_SHOW : SW_HIDE);
  RECT r;
  GetWindowRect(d, &r);
  // Has to be read before the first resize below; later calls would otherwise take the narrowed
  // width for the full one.
  if (!c.fullWidth) c.fullWidth = r.right - r.left;
  // 150 dialog units is the cut between the halves: in the built-in template the left half's
  // controls end at 144 and the right half's start at 152. MapDialogRect turns it into pixels for
  // the dialog's font.
  RECT half{0, 0, 150, 0};
  MapDialogRect(d, &half);
  int width = full ? c.fullWidth : half.right;
  SetWindowPos(d, HWND_TOP, 0, 0, width, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The button only opens the right half, so it is disabled once that is open, or for good with
  // CC_PREVENTFULLOPEN.
  if (HWND mix = GetDlgItem(d, COLOR_MIX); uint32_t(mix))
    EnableWindow(mix, !full && !(c.cc->Flags & CC_PREVENTFULLOPEN));
}

INT_PTR chooserProc(HWND d, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_INITDIALOG) {
    auto* c = reinterpret_cast<Chooser*>(lp);
    // Set before the fields are filled, because the messages this causes look the record up by
    // this property.
    SetPropW(d, kProp, c);
    setColor(d, *c, (c->cc->Flags & CC_RGBINIT) ? c->cc->rgbResult : 0);
    for (size_t k = 0; k < kBasic.size(); ++k)
      if (kBasic[k] == c->color) c->basic = int(k);
    if (HWND help = GetDlgItem(d, pshHelp); uint32_t(help) && !(c->cc->Flags & CC_SHOWHELP)) ShowWindow(help, SW_HIDE);
    openFull(d, *c, c->cc->Flags & CC_FULLOPEN);
    // The hook gets the caller's CHOOSECOLORW in lp, not the internal record, and its answer
    // becomes the answer to WM_INITDIALOG.
    if (c->cc->Flags & CC_ENABLEHOOK) return INT_PTR(hook(*c, d, m, wp, LPARAM(c->cc)));
    return TRUE;
  }
  Chooser* c = chooserOf(d);
  // Messages that arrive before WM_INITDIALOG or after WM_DESTROY find no record and get default
  // handling.
  if (!c) return FALSE;
  if (m == WM_DESTROY) {
    hook(*c, d, m, wp, lp);
    // The record belongs to ChooseColorW's stack frame, so the property must not outlast the
    // dialog; child windows that still get messages then see null.
    RemovePropW(d, kProp);
    return FALSE;
  }
  // A non-zero answer from the hook ends the handling here, for commands and the set-colour
  // message too.
  if (UINT_PTR r = hook(*c, d, m, wp, lp)) return INT_PTR(r);
  // The test of m keeps message 0 (WM_NULL) from matching if the registration failed and left
  // setRgbMsg at 0.
  if (m == c->setRgbMsg && m) {
    setColor(d, *c, COLORREF(lp));
    return TRUE;
  }
  if (m != WM_COMMAND) return FALSE;
  int id = LOWORD(wp);
  switch (id) {
    case IDOK:
      if (c->okMsg && hook(*c, d, c->okMsg, 0, LPARAM(c->cc))) return TRUE;  // the hook keeps it open
      c->cc->rgbResult = c->color;
      EndDialog(d, TRUE);
      return TRUE;
    case IDCANCEL: EndDialog(d, FALSE); return TRUE;
    case COLOR_MIX: openFull(d, *c, true); return TRUE;
    case COLOR_ADD:
      if (c->cc->lpCustColors) {
        // Written to the caller's array at once, so an added colour stays there even if the dialog
        // is then cancelled.
        c->cc->lpCustColors[c->custom] = c->color;
        // The next Add goes to the following cell and wraps from 15 to 0, which keeps the index
        // inside the sixteen entries.
        c->custom = (c->custom + 1) % 16;
        InvalidateRect(GetDlgItem(d, COLOR_CUSTOM1), nullptr, TRUE);
      }
      return TRUE;
  }
  if (HIWORD(wp) == EN_CHANGE && id >= COLOR_HUE && id <= COLOR_BLUE) fieldChanged(d, *c, id);
  return FALSE;
}

// ---- The drawn parts: the two boxes of cells, the colour field, the luminosity bar, the sample --
struct Cells {
  int cols, rows;
  // Without a custom array the custom cells show, and pick, white.
  COLORREF at(const Chooser& c, int id, int k) const {
    if (id == COLOR_BOX1) return kBasic[size_t(k)];
    return c.cc->lpCustColors ? c.cc->lpCustColors[k] & 0xFFFFFF : RGB(255, 255, 255);
  }
};
Cells cellsOf(int id) { return id == COLOR_BOX1 ? Cells{8, 6} : Cells{8, 2}; }

void fill(HDC dc, RECT r, COLORREF col) {
  HBRUSH b = CreateSolidBrush(col);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

void paintPart(HWND w, const Chooser& c, HDC dc) {
  RECT rc;
  GetClientRect(w, &rc);
  int id = GetDlgCtrlID(w);
  // The part paints its own background, since partProc answers WM_ERASEBKGND without erasing.
  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  if (id == COLOR_BOX1 || id == COLOR_CUSTOM1) {
    Cells cells = cellsOf(id);
    int cw = rc.right / cells.cols, ch = rc.bottom / cells.rows;
    int sel = id == COLOR_BOX1 ? c.basic : c.custom;
    for (int k = 0; k < cells.cols * cells.rows; ++k) {
      // Cells run row by row: k = 10 with 8 columns is column 2, row 1.
      RECT cell{(k % cells.cols) * cw, (k / cells.cols) * ch, (k % cells.cols + 1) * cw, (k / cells.cols + 1) * ch};
      RECT in = cell;
      InflateRect(&in, -3, -3);
      // BF_ADJUST shrinks the rectangle to the inside of the edge, so the fill that follows does
      // not cover it.
      DrawEdge(dc, &in, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
      fill(dc, in, cells.at(c, id, k));
      if (k == sel) {
        RECT f = cell;
        // The selection frame lies in the 3-pixel margin left around the sunken edge.
        InflateRect(&f, -1, -1);
        FrameRect(dc, &f, GetSysColorBrush(COLOR_WINDOWTEXT));
      }
    }
  } else if (id == COLOR_RAINBOW) {
    constexpr int step = 4;  // blocks keep the field cheap to draw
    // Hue runs 0-239 from left to right and saturation 240-0 from top to bottom, at a fixed
    // luminosity of 120, so the field looks the same whatever the record's luminosity. std::max
    // guards the division when the part is one pixel wide or high.
    for (int y = 0; y < rc.bottom; y += step)
      for (int x = 0; x < rc.right; x += step)
        fill(dc, RECT{x, y, x + step, y + step},
             toRgb(Hsl{x * (kMax - 1) / std::max(1, int(rc.right) - 1),
                       kMax - y * kMax / std::max(1, int(rc.bottom) - 1), kMax / 2}));
    // The inverse of the mapping above: in a part 240 pixels wide, hue 120 puts the cross at x =
    // 120.
    int cx = c.hsl.h * (rc.right - 1) / (kMax - 1), cy = (kMax - c.hsl.s) * (rc.bottom - 1) / kMax;
    HBRUSH black = GetSysColorBrush(COLOR_WINDOWTEXT);
    RECT hbar{cx - 6, cy - 1, cx + 7, cy + 1}, vbar{cx - 1, cy - 6, cx + 1, cy + 7};
    FillRect(dc, &hbar, black);
    FillRect(dc, &vbar, black);
  } else if (id == COLOR_LUMSCROLL) {
    // The bar takes two thirds of the width; the rest is left for the arrow at the current
    // luminosity.
    int bar = rc.right * 2 / 3;
    for (int y = 0; y < rc.bottom; y += 2)
      fill(dc, RECT{0, y, bar, y + 2}, toRgb(Hsl{c.hsl.h, c.hsl.s, kMax - y * kMax / std::max(1, int(rc.bottom) - 1)}));
    int at = (kMax - c.hsl.l) * (rc.bottom - 1) / kMax;
    POINT tri[3] = {{bar + 1, at}, {rc.right, at - 4}, {rc.right, at + 4}};
    // The old brush is selected back afterwards; the system brush is shared and is not deleted.
    HBRUSH ob = SelectObject(dc, GetSysColorBrush(COLOR_WINDOWTEXT));
    Polygon(dc, tri, 3);
    SelectObject(dc, ob);
  } else {  // the current colour
    RECT e = rc;
    DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    fill(dc, e, c.color);
  }
}

void pressPart(HWND w, Chooser& c, POINT p) {
  HWND d = GetParent(w);
  RECT rc;
  GetClientRect(w, &rc);
  int id = GetDlgCtrlID(w);
  if (!PtInRect(&rc, p)) return;
  if (id == COLOR_BOX1 || id == COLOR_CUSTOM1) {
    Cells cells = cellsOf(id);
    // Integer division can leave spare pixels at the right and bottom, which count as the last
    // cell: at width 100 a cell is 12 wide, so x = 98 gives 8 and is held to 7.
    int col = std::min(cells.cols - 1, int(p.x) / std::max(1, int(rc.right) / cells.cols));
    int row = std::min(cells.rows - 1, int(p.y) / std::max(1, int(rc.bottom) / cells.rows));
    int k = row * cells.cols + col;
    if (id == COLOR_BOX1) c.basic = k;
    else c.custom = k;
    setColor(d, c, cells.at(c, id, k));
  } else if (id == COLOR_RAINBOW) {
    // Uses the same mapping as paintPart, so the cross lands where the user clicked; the two must
    // change together. Only hue and saturation change here, and the bar below changes only
    // luminosity.
    setHsl(d, c,
           Hsl{int(p.x) * (kMax - 1) / std::max(1, int(rc.right) - 1),
               kMax - int(p.y) * kMax / std::max(1, int(rc.bottom) - 1), c.hsl.l});
  } else if (id == COLOR_LUMSCROLL) {
    setHsl(d, c, Hsl{c.hsl.h, c.hsl.s, kMax - int(p.y) * kMax / std::max(1, int(rc.bottom) - 1)});
  }
}

LRESULT partProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  Chooser* c = chooserOf(GetParent(w));
  switch (m) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      // BeginPaint and EndPaint run even without a record; otherwise the update region would stay
      // invalid and WM_PAINT would keep coming.
      if (c) paintPart(w, *c, dc);
      EndPaint(w, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      if (c) pressPart(w, *c, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// ---- The built-in template ----------------------------------------------------------------------
using Template = kalo::wl::DialogTemplate;
// The ordinals by which a dialog template names the predefined window classes.
enum : unsigned { kButton = 0x80, kEdit = 0x81, kStatic = 0x82 };

Template chooserTemplate() {
  // The 24 equals the number of items added below (8 on the left, 3 parts, 6 labels with 6 fields,
  // and the Add button), so it has to follow when an item is added or removed.
  Template t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, u"Color", 24, 298, 186);
  t.item(SS_LEFT, 4, 4, 140, 9, 0xFFFF, kStatic, u"&Basic colors:");
  t.item(WS_TABSTOP, 4, 14, 140, 86, COLOR_BOX1, kPartClass);
  t.item(SS_LEFT, 4, 104, 140, 9, 0xFFFF, kStatic, u"&Custom colors:");
  t.item(WS_TABSTOP, 4, 114, 140, 28, COLOR_CUSTOM1, kPartClass);
  t.item(WS_TABSTOP, 4, 148, 140, 14, COLOR_MIX, kButton, u"&Define Custom Colors >>");
  t.item(WS_TABSTOP | BS_DEFPUSHBUTTON, 4, 168, 44, 14, IDOK, kButton, u"OK");
  t.item(WS_TABSTOP, 52, 168, 44, 14, IDCANCEL, kButton, u"Cancel");
  t.item(WS_TABSTOP, 100, 168, 44, 14, pshHelp, kButton, u"&Help");
  t.item(0, 152, 4, 118, 116, COLOR_RAINBOW, kPartClass);
  t.item(0, 276, 4, 16, 116, COLOR_LUMSCROLL, kPartClass);
  t.item(0, 152, 124, 44, 38, COLOR_CURRENT, kPartClass);
  const char16_t* labels[6] = {u"Hu&e:", u"&Sat:", u"&Lum:", u"&Red:", u"&Green:", u"Bl&ue:"};
  for (int k = 0; k < 6; ++k) {
    // Two columns of three: k = 4 is the green field, with its label at x 248 and y 141 and its
    // edit at x 272 and y 139.
    int x = k < 3 ? 200 : 248, y = 126 + (k % 3) * 13;
    // Each label comes right before its edit, so that its mnemonic moves the focus there. The ids
    // 0x450 to 0x455 are the range openFull shows and hides.
    t.item(SS_RIGHT, x, y + 2, 22, 9, 0x450 + k, kStatic, labels[k]);
    t.item(WS_TABSTOP | WS_BORDER | ES_NUMBER, x + 24, y, 20, 12, COLOR_HUE + k, kEdit, u"");
  }
  t.item(WS_TABSTOP, 152, 168, 140, 14, COLOR_ADD, kButton, u"&Add to Custom Colors");
  return t;
}

void registerPartClass() {
  // The static's initializer registers the class once per process, even with several threads
  // calling; a failure is not retried.
  static bool once = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    // A global class can be found from any module, so a caller's own template can name the part
    // class too.
    wc.style = CS_GLOBALCLASS;
    wc.lpfnWndProc = partProc;
    wc.lpszClassName = kPartClass;
    return RegisterClassExW(&wc) != 0;
  }();
  (void)once;
}

}  // namespace

BOOL ChooseColorW(CHOOSECOLORW* cc) {
  if (!cc || cc->lStructSize < sizeof(CHOOSECOLORW)) return FALSE;
  if (uint32_t(cc->hwndOwner) && !IsWindow(cc->hwndOwner)) return FALSE;
  registerPartClass();
  // A local is enough because both dialog calls below are modal and return only after the dialog
  // has ended.
  Chooser c;
  c.cc = cc;
  c.setRgbMsg = RegisterWindowMessageW(SETRGBSTRINGW);
  c.okMsg = RegisterWindowMessageW(COLOROKSTRINGW);
  INT_PTR r;
  // The template flag without a name falls back to the built-in template.
  if ((cc->Flags & CC_ENABLETEMPLATE) && cc->lpTemplateName) {
    r = DialogBoxParamW(cc->hInstance, cc->lpTemplateName, cc->hwndOwner, chooserProc, LPARAM(&c));
  } else {
    Template t = chooserTemplate();
    r = DialogBoxIndirectParamW(nullptr, t.get(), cc->hwndOwner, chooserProc, LPARAM(&c));
  }
  // Only OK ends the dialog with TRUE; Cancel's 0 and the -1 of a dialog that could not be created
  // both become FALSE.
  return r == TRUE;
}
