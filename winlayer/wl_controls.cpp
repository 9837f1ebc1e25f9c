// The standard controls the programs create (Button, Static, Edit, ListBox, ComboBox,
// ScrollBar), registered once per process as global classes and drawn by the layer. Each keeps
// its state in a record keyed by its window, made at WM_NCCREATE and dropped at WM_NCDESTROY;
// the parent hears of changes by WM_COMMAND with the Win32 notification codes.
#include "wl_gdi.h"
#include "wl_internal.h"

#include <algorithm>

namespace kalo::wl {

LRESULT editProc(HWND w, UINT m, WPARAM wp, LPARAM lp);  // wl_edit.cpp
WNDPROC listBoxClassProc();                              // wl_listbox.cpp

namespace {

// One record type serves the control kinds in this file, and each kind uses its own group of
// fields. The font is shared by them, and is a handle that nothing here deletes.
struct Ctl {
  HFONT font{};
  // Button.
  int check = 0;
  // pressed is whether the face looks down; tracking is whether a mouse press is being followed.
  // They differ when the pointer is dragged off the button (tracking alone) and when the space bar
  // holds it down (pressed alone).
  bool pressed = false, tracking = false;
  // ListBox and ComboBox.
  std::vector<std::pair<std::u16string, LPARAM>> items;
  // cur is -1 when nothing is selected, and otherwise an index into items that inserting and
  // deleting must keep on the same item.
  int cur = -1, top = 0;
  // ScrollBar.
  int minPos = 0, maxPos = 100, pos = 0, page = 0;
  // Static pictures: a bitmap (IMAGE_BITMAP) or an icon handle (IMAGE_ICON).
  uintptr_t image = 0;
  // Tells how to read image: as a bitmap handle, or for other values as an icon handle. The two
  // must change together.
  UINT imageType = IMAGE_BITMAP;
};

// Guards the map alone, not the fields of the records. It is not recursive, so nothing may call
// ctl while holding it.
std::mutex ctlMu;
std::map<uint32_t, std::shared_ptr<Ctl>>& ctls() {
  static auto* m = new std::map<uint32_t, std::shared_ptr<Ctl>>;
  return *m;
}
// The caller shares ownership of the record. A notification sent in the middle of a handler can
// destroy the window and erase the map entry, and the handler's reference stays valid until it
// returns.
std::shared_ptr<Ctl> ctl(HWND w) {
  std::lock_guard lk(ctlMu);
  auto it = ctls().find(uint32_t(w));
  return it == ctls().end() ? nullptr : it->second;
}

DWORD styleOf(HWND w) { return DWORD(GetWindowLongPtrW(w, GWL_STYLE)); }
int idOf(HWND w) { return int(GetWindowLongPtrW(w, GWLP_ID)); }

void notify(HWND w, int code) {
  HWND p = GetParent(w);
  // The send is synchronous: the parent's handler has run by the time this returns, and may have
  // changed or destroyed the control. Callers therefore finish their own state changes first.
  if (uint32_t(p)) SendMessageW(p, WM_COMMAND, MAKEWPARAM(idOf(w), code), LPARAM(uint32_t(w)));
}

std::u16string textOf(HWND w) {
  int n = GetWindowTextLengthW(w);
  std::u16string s(size_t(n) + 1, u'\0');
  GetWindowTextW(w, s.data(), n + 1);
  // The buffer had one unit more for the terminator that GetWindowTextW writes; it is cut off here
  // so that size() is the text's length.
  s.resize(size_t(n));
  return s;
}

HFONT fontFor(const Ctl& c) { return uint32_t(c.font) ? c.font : HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT))); }

// The background the parent asks for (WM_CTLCOLOR*), else the button face.
HBRUSH backBrush(HWND w, HDC dc, UINT msg) {
  // The parent may also set the text colour and background mode on dc while it answers, so a
  // caller that sets default colours does so before this call, or it would overwrite the parent's
  // choice.
  HWND p = GetParent(w);
  if (uint32_t(p))
    if (LRESULT b = SendMessageW(p, msg, WPARAM(uint32_t(dc)), LPARAM(uint32_t(w)))) return HBRUSH(uint32_t(b));
  return GetSysColorBrush(msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX ? COLOR_WINDOW : COLOR_BTNFACE);
}

// Common handling every control shares: its record, its font, enabling.
bool common(HWND w, UINT m, WPARAM wp, LPARAM, LRESULT& r) {
  // A true return means that r is the answer and the control's procedure must stop. That includes
  // WM_NCCREATE and WM_NCDESTROY, so neither reaches DefWindowProcW from the controls here.
  // Messages that arrive before the record exists find none and go to DefWindowProcW.
  switch (m) {
    case WM_NCCREATE: {
      std::lock_guard lk(ctlMu);
      ctls()[uint32_t(w)] = std::make_shared<Ctl>();
      r = TRUE;
      return true;
    }
    case WM_NCDESTROY: {
      std::lock_guard lk(ctlMu);
      ctls().erase(uint32_t(w));
      r = 0;
      return true;
    }
    case WM_SETFONT:
      if (auto c = ctl(w)) c->font = HFONT(uint32_t(wp));
      InvalidateRect(w, nullptr, TRUE);
      r = 0;
      return true;
    case WM_GETFONT: {
      auto c = ctl(w);
      r = c ? LRESULT(uint32_t(c->font)) : 0;
      return true;
    }
    case WM_ENABLE:
      // Faces are drawn in other colours when disabled, so the whole window is painted again.
      InvalidateRect(w, nullptr, TRUE);
      r = 0;
      return true;
    case WM_ERASEBKGND:
      r = 1;  // each control paints its whole face
      return true;
  }
  return false;
}

}  // namespace

// ---- Pictures -----------------------------------------------------------------------------------
bool bitmapSize(uintptr_t h, SIZE* sz) {
  std::lock_guard lk(state().mu);
  auto b = find<Bitmap>(uint32_t(h), Kind::bitmap);
  // Handles are 32 bits wide. A larger value is refused, because its low half alone could name
  // some other bitmap. *sz is left untouched on failure.
  if (!b || h > 0xFFFFFFFFu) return false;
  *sz = SIZE{b->cx, b->cy};
  return true;
}

namespace {

// An icon's size from its mask (which holds both halves when the icon has no colour bitmap).
bool iconSize(uintptr_t h, SIZE* sz) {
  // GetIconInfo makes new bitmaps for the caller, so both are deleted below whether or not the
  // size was found.
  ICONINFO ii{};
  if (h > 0xFFFFFFFFu || !GetIconInfo(reinterpret_cast<HICON>(h), &ii)) return false;
  bool ok = bitmapSize(uint32_t(ii.hbmMask), sz);
  // A mask of 32 by 64 without a colour bitmap stands for an icon of 32 by 32.
  if (ok && !uint32_t(ii.hbmColor)) sz->cy /= 2;
  DeleteObject(ii.hbmMask);
  if (uint32_t(ii.hbmColor)) DeleteObject(ii.hbmColor);
  return ok;
}

// Any type but IMAGE_BITMAP is read as an icon, which covers the IMAGE_CURSOR that setImage
// admits.
bool imageSize(uintptr_t h, UINT type, SIZE* sz) { return type == IMAGE_BITMAP ? bitmapSize(h, sz) : iconSize(h, sz); }

// Draws a picture at its own size at (x, y); a stale handle draws nothing.
void drawImage(HDC dc, int x, int y, uintptr_t image, UINT type) {
  SIZE sz;
  // The size query doubles as the test that the handle still names a picture.
  if (!imageSize(image, type, &sz)) return;
  if (type != IMAGE_BITMAP) {
    DrawIconEx(dc, x, y, reinterpret_cast<HICON>(image), 0, 0, 0, HBRUSH{}, DI_NORMAL);
    return;
  }
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP old = SelectObject(mem, HBITMAP(uint32_t(image)));
  BitBlt(dc, x, y, sz.cx, sz.cy, mem, 0, 0, SRCCOPY);
  // The bitmap is taken out before the DC goes, since a bitmap can be selected into just one DC at
  // a time and the next paint needs it again.
  SelectObject(mem, old);
  DeleteDC(mem);
}

// ---- Button -------------------------------------------------------------------------------------
UINT buttonKind(HWND w) { return styleOf(w) & 0xF; }
bool isCheck(UINT k) { return k == BS_CHECKBOX || k == BS_AUTOCHECKBOX || k == BS_3STATE || k == BS_AUTO3STATE; }
bool isRadio(UINT k) { return k == BS_RADIOBUTTON || k == BS_AUTORADIOBUTTON; }

// Changes the check first and notifies last, so a parent that asks BM_GETCHECK in its BN_CLICKED
// handler sees the new value. Kinds without AUTO keep their check here and leave it to the parent
// to set.
void clickButton(HWND w, Ctl& c) {
  UINT k = buttonKind(w);
  if (k == BS_AUTOCHECKBOX) c.check = !c.check;
  // Steps 0, 1, 2 and back to 0: unchecked, checked, indeterminate.
  if (k == BS_AUTO3STATE) c.check = (c.check + 1) % 3;
  if (k == BS_AUTORADIOBUTTON) {
    // The other automatic radio buttons of its group lose their check: the group runs from the
    // nearest sibling with WS_GROUP at or before it to the next one, so a dialog can hold several.
    HWND first = w;
    // With siblings A (WS_GROUP), B, C and D (WS_GROUP), a click on C walks back to A, then
    // forward over A, B and C, and stops at D. If no earlier sibling has WS_GROUP, the group
    // begins at the first one.
    while (!(styleOf(first) & WS_GROUP)) {
      HWND prev = GetWindow(first, GW_HWNDPREV);
      if (!uint32_t(prev)) break;
      first = prev;
    }
    for (HWND s = first; uint32_t(s); s = GetWindow(s, GW_HWNDNEXT)) {
      if (s != first && (styleOf(s) & WS_GROUP)) break;
      if (s != w && (styleOf(s) & 0xF) == BS_AUTORADIOBUTTON) SendMessageW(s, BM_SETCHECK, BST_UNCHECKED, 0);
    }
    c.check = 1;
  }
  InvalidateRect(w, nullptr, TRUE);
  notify(w, BN_CLICKED);
}

// The text format of a button's label: its alignment bits, or the kind's default (push
// buttons centred, the others left), one line unless BS_MULTILINE.
UINT labelFormat(DWORD st, bool push) {
  UINT f;
  // BS_CENTER is BS_LEFT and BS_RIGHT together, so it serves as the mask and as one of the values.
  // BS_VCENTER below is made the same way from BS_TOP and BS_BOTTOM.
  switch (st & BS_CENTER) {
    case BS_LEFT: f = DT_LEFT; break;
    case BS_RIGHT: f = DT_RIGHT; break;
    case BS_CENTER: f = DT_CENTER; break;
    default: f = push ? DT_CENTER : DT_LEFT;
  }
  // DrawTextW heeds the vertical flags for a single line alone, so none are given here and
  // drawLabel works out the top itself.
  if (st & BS_MULTILINE) return f | DT_WORDBREAK;
  switch (st & BS_VCENTER) {
    case BS_TOP: return f | DT_SINGLELINE | DT_TOP;
    case BS_BOTTOM: return f | DT_SINGLELINE | DT_BOTTOM;
    default: return f | DT_SINGLELINE | DT_VCENTER;
  }
}

// Draws a label in r as labelFormat says; a wrapped label is placed vertically by hand. The
// rectangle the text took comes back in *took (for the focus rectangle).
void drawLabel(HDC dc, const std::u16string& text, RECT r, DWORD st, bool push, RECT* took) {
  UINT f = labelFormat(st, push);
  RECT calc = r;
  // This pass just measures. The vertical flags are left out because the place is worked out below
  // from the height.
  DrawTextW(dc, text.c_str(), int(text.size()), &calc, (f & ~UINT(DT_VCENTER | DT_BOTTOM)) | DT_CALCRECT);
  int h = calc.bottom - calc.top, wd = calc.right - calc.left;
  // A text 13 high in a rectangle from 0 to 30 starts at (0 + 30 - 13) / 2 = 8 when centred, which
  // is also the case when no vertical bits are set.
  int top = (st & BS_VCENTER) == BS_TOP      ? r.top
            : (st & BS_VCENTER) == BS_BOTTOM ? r.bottom - h
                                             : (r.top + r.bottom - h) / 2;
  if (f & DT_WORDBREAK) {
    RECT at{r.left, top, r.right, top + h};
    DrawTextW(dc, text.c_str(), int(text.size()), &at, f);
  } else {
    DrawTextW(dc, text.c_str(), int(text.size()), &r, f);
  }
  // DrawTextW does not report where aligned text landed in r, so the left edge is worked out again
  // from the measured width.
  int left = (f & DT_CENTER) ? (r.left + r.right - wd) / 2 : (f & DT_RIGHT) ? r.right - wd : r.left;
  if (took) *took = RECT{left, top, left + wd, top + h};
}

// An owner-drawn button is drawn by its parent: the whole face on a paint, the change alone when
// it is pressed or gains or loses the focus.
void drawOwnerButton(HWND w, Ctl& c, HDC dc, UINT action) {
  DRAWITEMSTRUCT di{};
  di.CtlType = ODT_BUTTON;
  di.CtlID = UINT(idOf(w));
  di.itemID = 0;
  di.itemAction = action;
  // The parent learns the state from these bits alone, so callers must set c.pressed before they
  // ask for a drawing.
  di.itemState = (c.pressed ? UINT(ODS_SELECTED) : 0u) | (GetFocus() == w ? UINT(ODS_FOCUS) : 0u) |
                 (IsWindowEnabled(w) ? 0u : UINT(ODS_DISABLED));
  di.hwndItem = w;
  di.hDC = dc;
  GetClientRect(w, &di.rcItem);
  HWND p = GetParent(w);
  if (uint32_t(p)) SendMessageW(p, WM_DRAWITEM, WPARAM(idOf(w)), LPARAM(&di));
}

// Draws at once and does not invalidate: a WM_PAINT would reach the parent as ODA_DRAWENTIRE, and
// not as the one change.
void redrawOwnerButton(HWND w, Ctl& c, UINT action) {
  HDC dc = GetDC(w);
  drawOwnerButton(w, c, dc, action);
  ReleaseDC(w, dc);
}

// An image button's picture, placed in the face by the button's alignment (centred by default).
void drawButtonImage(HDC dc, const Ctl& c, const RECT& r, DWORD st) {
  UINT type = (st & BS_ICON) ? UINT(IMAGE_ICON) : UINT(IMAGE_BITMAP);
  SIZE sz;
  // BM_SETIMAGE takes either type whatever the style says, so a picture that does not match
  // BS_ICON or BS_BITMAP is kept but not drawn.
  if (c.imageType != type || !imageSize(c.image, type, &sz)) return;
  // A picture 16 wide, centred between 0 and 80, starts at (0 + 80 - 16) / 2 = 32.
  int x = (st & BS_CENTER) == BS_LEFT    ? r.left
          : (st & BS_CENTER) == BS_RIGHT ? r.right - sz.cx
                                         : (r.left + r.right - sz.cx) / 2;
  int y = (st & BS_VCENTER) == BS_TOP      ? r.top
          : (st & BS_VCENTER) == BS_BOTTOM ? r.bottom - sz.cy
                                           : (r.top + r.bottom - sz.cy) / 2;
  drawImage(dc, x, y, c.image, type);
}

void paintButton(HWND w, Ctl& c) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT r;
  GetClientRect(w, &r);
  UINT k = buttonKind(w);
  DWORD st = styleOf(w);
  // The parent gets the DC before any font, colour or mode is set in it.
  if (k == BS_OWNERDRAW) {
    drawOwnerButton(w, c, dc, ODA_DRAWENTIRE);
    EndPaint(w, &ps);
    return;
  }
  // Changing k sends these to the push button branch at the end, past the check and radio drawing.
  // buttonKind still gives the true kind, so a click goes on changing the check.
  if ((st & BS_PUSHLIKE) && (isCheck(k) || isRadio(k))) k = BS_PUSHBUTTON;  // down while checked
  bool enabled = IsWindowEnabled(w);
  HFONT old = SelectObject(dc, fontFor(c));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  auto text = textOf(w);
  if (k == BS_GROUPBOX) {
    // The box is transparent over a parent that paints beneath it, so that the controls it
    // groups show through; a parent that clips its children leaves the inside to the box.
    if (styleOf(GetParent(w)) & WS_CLIPCHILDREN) FillRect(dc, &r, backBrush(w, dc, WM_CTLCOLORSTATIC));
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    // The frame's top runs through the middle of the caption: for a text height of 16 it lies 8
    // below the window's top.
    RECT frame{r.left, r.top + tm.tmHeight / 2, r.right, r.bottom};
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    if (!text.empty()) {
      SIZE sz;
      GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &sz);
      // The strip is 4 wider than the text, so the centred case moves 2 to the left to keep the
      // text itself in the middle.
      int at = (st & BS_CENTER) == BS_CENTER  ? (r.left + r.right - sz.cx) / 2 - 2
               : (st & BS_CENTER) == BS_RIGHT ? r.right - 12 - sz.cx
                                              : r.left + 8;
      RECT tr{at, r.top, at + 4 + sz.cx, r.top + tm.tmHeight};
      // Wipes out the part of the frame behind the caption, so it must come after DrawEdge.
      FillRect(dc, &tr, backBrush(w, dc, WM_CTLCOLORSTATIC));
      DrawTextW(dc, text.c_str(), int(text.size()), &tr, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
  } else if (isCheck(k) || isRadio(k)) {
    FillRect(dc, &r, backBrush(w, dc, WM_CTLCOLORSTATIC));
    // In a face 20 high the box of 13 starts at (0 + 20 - 13) / 2 = 3, unless the style puts it at
    // the top or bottom.
    int box = 13, y = (r.top + r.bottom - box) / 2;
    if ((st & BS_VCENTER) == BS_TOP) y = r.top;
    if ((st & BS_VCENTER) == BS_BOTTOM) y = r.bottom - box;
    bool boxRight = st & BS_LEFTTEXT;
    RECT b{boxRight ? r.right - box : r.left, y, boxRight ? r.right : r.left + box, y + box};
    if (isRadio(k)) {
      HBRUSH face = GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE);
      // ob and op hold what the DC had before. The dot's brush replaces face without being saved,
      // so putting ob back at the end undoes both choices.
      HBRUSH ob = SelectObject(dc, face);
      HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
      HPEN op = SelectObject(dc, pen);
      Ellipse(dc, b.left, b.top, b.right, b.bottom);
      if (c.check) {
        SelectObject(dc, GetSysColorBrush(COLOR_WINDOWTEXT));
        // An inset of 4 on each side of the 13 wide circle leaves a dot 5 wide.
        Ellipse(dc, b.left + 4, b.top + 4, b.right - 4, b.bottom - 4);
      }
      SelectObject(dc, op);
      SelectObject(dc, ob);
      // A pen may be deleted only once it is out of the DC, hence after op is selected back.
      DeleteObject(pen);
    } else {
      // The indeterminate state (2) shows a grey face with a grey tick, so that it differs from
      // both checked and unchecked.
      FillRect(dc, &b, GetSysColorBrush(c.check == 2 || !enabled ? COLOR_BTNFACE : COLOR_WINDOW));
      RECT e = b;
      if (st & BS_FLAT) FrameRect(dc, &e, GetSysColorBrush(COLOR_WINDOWFRAME));
      else DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
      if (c.check) {
        HPEN pen = CreatePen(PS_SOLID, 2, GetSysColor(enabled && c.check != 2 ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
        HPEN op = SelectObject(dc, pen);
        POINT tick[3] = {{b.left + 3, b.top + 6}, {b.left + 5, b.top + 9}, {b.left + 10, b.top + 3}};
        Polyline(dc, tick, 3);
        SelectObject(dc, op);
        DeleteObject(pen);
      }
    }
    RECT tr =
        boxRight ? RECT{r.left, r.top, r.right - box - 4, r.bottom} : RECT{r.left + box + 4, r.top, r.right, r.bottom};
    RECT fr;
    drawLabel(dc, text, tr, st, false, &fr);
    // The focus rectangle surrounds the label and not the whole face, which is why drawLabel
    // reports where the text went.
    if (GetFocus() == w) {
      InflateRect(&fr, 1, 0);
      DrawFocusRect(dc, &fr);
    }
  } else {  // push buttons: the face the parent asks for with WM_CTLCOLORBTN, else the button face
    HWND parent = GetParent(w);
    LRESULT asked =
        uint32_t(parent) ? SendMessageW(parent, WM_CTLCOLORBTN, WPARAM(uint32_t(dc)), LPARAM(uint32_t(w))) : 0;
    FillRect(dc, &r, asked ? HBRUSH(uint32_t(asked)) : GetSysColorBrush(COLOR_BTNFACE));
    bool def = k == BS_DEFPUSHBUTTON;
    RECT e = r;
    // The dark outline of a default button takes the outer pixel, so the edge is drawn one pixel
    // further in.
    if (def) {
      FrameRect(dc, &e, GetSysColorBrush(COLOR_WINDOWFRAME));
      InflateRect(&e, -1, -1);
    }
    // check counts here for the push-like check and radio buttons, which stay down while checked.
    bool down = c.pressed || c.check;
    if (st & BS_FLAT) FrameRect(dc, &e, GetSysColorBrush(down ? COLOR_BTNSHADOW : COLOR_WINDOWFRAME));
    else if (k != BS_PUSHBOX) DrawEdge(dc, &e, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    RECT tr = r;
    InflateRect(&tr, -3, -2);
    // The label or picture moves by one pixel with the face, so that it seems to go down too.
    if (down) OffsetRect(&tr, 1, 1);
    if (st & (BS_ICON | BS_BITMAP)) drawButtonImage(dc, c, tr, st);
    else drawLabel(dc, text, tr, st, true, nullptr);
    if (GetFocus() == w) {
      RECT fr = r;
      InflateRect(&fr, -4, -4);
      DrawFocusRect(dc, &fr);
    }
  }
  // The control's font leaves the DC before EndPaint; the application owns it and may delete it
  // later.
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

LRESULT buttonProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  LRESULT r;
  if (common(w, m, wp, lp, r)) return r;
  // This reference holds the record for the whole message, so *c stays valid in clickButton and
  // the painting even if the parent destroys the button while it is being notified.
  auto c = ctl(w);
  if (!c) return DefWindowProcW(w, m, wp, lp);
  switch (m) {
    case WM_PAINT: paintButton(w, *c); return 0;
    // The dialog manager steers by these codes: they tell it which button Return presses, which
    // buttons may become the default, and which ones the arrow keys move between.
    case WM_GETDLGCODE: {
      UINT k = buttonKind(w);
      if (k == BS_OWNERDRAW) return DLGC_BUTTON;
      if (k == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (k == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (isRadio(k)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (k == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    }
    case BM_GETCHECK: return c->check;
    // Sends no notification. clickButton relies on that when it clears the other radio buttons of
    // a group, or each of them would report a click.
    case BM_SETCHECK:
      c->check = int(wp);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    // The check takes the two low bits and the flags lie above them: a checked button with the
    // focus gives 1 | 8 = 9.
    case BM_GETSTATE:
      return LRESULT(c->check) | LRESULT(c->pressed ? UINT(BST_PUSHED) : 0u) |
             LRESULT(GetFocus() == w ? UINT(BST_FOCUS) : 0u);
    case BM_SETSTATE:
      // An unchanged state returns early, so an owner-drawn button's parent is not asked to draw
      // the same face again.
      if (c->pressed == (wp != 0)) return 0;
      c->pressed = wp != 0;
      if (buttonKind(w) == BS_OWNERDRAW) redrawOwnerButton(w, *c, ODA_SELECT);
      else InvalidateRect(w, nullptr, TRUE);
      return 0;
    case BM_SETSTYLE:
      // The message carries the 16 button bits alone; the window's WS_ bits above them must
      // survive.
      SetWindowLongPtrW(w, GWL_STYLE, LONG_PTR((styleOf(w) & ~0xFFFFu) | (wp & 0xFFFF)));
      if (lp) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case BM_CLICK: clickButton(w, *c); return 0;
    case BM_SETIMAGE: {  // the old picture; a handle that names no live picture is refused
      SIZE sz;
      // A zero lp is accepted and clears the picture. The handle replaced is returned and not
      // deleted, so it stays the caller's to free.
      if ((wp != IMAGE_BITMAP && wp != IMAGE_ICON) || (lp && !imageSize(uintptr_t(lp), UINT(wp), &sz))) return 0;
      auto old = LRESULT(c->image);
      c->image = uintptr_t(lp);
      c->imageType = UINT(wp);
      InvalidateRect(w, nullptr, TRUE);
      return old;
    }
    case BM_GETIMAGE: return UINT(wp) == c->imageType ? LRESULT(c->image) : 0;
    // The class has CS_DBLCLKS, so the second of two quick presses arrives as this message and not
    // as WM_LBUTTONDOWN. Without the fall through, a quick second click on a push button would be
    // lost.
    case WM_LBUTTONDBLCLK: {
      // These kinds, and any button with BS_NOTIFY, tell of a double click; others take it as a press.
      UINT k = buttonKind(w);
      if ((styleOf(w) & BS_NOTIFY) || isRadio(k) || k == BS_OWNERDRAW || k == BS_USERBUTTON) {
        notify(w, BN_DOUBLECLICKED);
        return 0;
      }
      [[fallthrough]];
    }
    case WM_LBUTTONDOWN:
      if (buttonKind(w) == BS_GROUPBOX) return 0;
      SetFocus(w);
      // With the capture the button also hears of moves and of the release outside its face.
      SetCapture(w);
      c->tracking = c->pressed = true;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_MOUSEMOVE:
      // Dragging off the button lifts it and dragging back presses it again. The release then
      // clicks just if the button is down at that moment.
      if (c->tracking) {
        RECT rc;
        GetClientRect(w, &rc);
        bool in = PtInRect(&rc, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
        if (in != c->pressed) {
          c->pressed = in;
          InvalidateRect(w, nullptr, TRUE);
        }
      }
      return 0;
    case WM_LBUTTONUP: {
      if (!c->tracking) return 0;
      // pressed is copied and both flags are cleared before the capture goes and the parent is
      // told, because the parent's handler may run a message loop and must not find a press still
      // in progress.
      bool hit = c->pressed;
      c->tracking = c->pressed = false;
      ReleaseCapture();
      InvalidateRect(w, nullptr, TRUE);
      if (hit) clickButton(w, *c);
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == VK_SPACE) {
        c->pressed = true;
        InvalidateRect(w, nullptr, TRUE);
      }
      return 0;
    case WM_KEYUP:
      // pressed must still be set from the key going down. A loss of focus in between clears it,
      // so letting go of the space bar then clicks nothing.
      if (wp == VK_SPACE && c->pressed) {
        c->pressed = false;
        clickButton(w, *c);
      }
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (m == WM_KILLFOCUS && c->pressed) c->pressed = c->tracking = false;
      if (buttonKind(w) == BS_OWNERDRAW) redrawOwnerButton(w, *c, ODA_FOCUS);
      else InvalidateRect(w, nullptr, TRUE);
      if (styleOf(w) & BS_NOTIFY) notify(w, m == WM_SETFOCUS ? BN_SETFOCUS : BN_KILLFOCUS);
      return 0;
    case WM_SETTEXT: {
      LRESULT res = DefWindowProcW(w, m, wp, lp);
      InvalidateRect(w, nullptr, TRUE);
      return res;
    }
  }
  return DefWindowProcW(w, m, wp, lp);
}

// ---- Static -------------------------------------------------------------------------------------

void paintImage(HDC dc, const RECT& rc, uintptr_t image, UINT type, DWORD st) {
  SIZE sz;
  if (!imageSize(image, type, &sz)) return;
  int x = 0, y = 0;
  // Centring a picture 32 wide in a client area of 100 puts it at 34. A larger picture gets a
  // negative origin, so its middle shows.
  if (st & SS_CENTERIMAGE) x = (rc.right - sz.cx) / 2, y = (rc.bottom - sz.cy) / 2;
  drawImage(dc, x, y, image, type);
}

// STM_SETIMAGE and STM_SETICON: the old picture, or 0 when the new one is refused (a bitmap
// handle that names no bitmap). A bitmap static takes the picture's size unless it centres it.
LRESULT setImage(HWND w, Ctl& c, UINT type, uintptr_t h) {
  DWORD st = styleOf(w);
  SIZE sz{};
  // Bitmap handles are checked on entry. An icon or cursor handle is not, and if it names nothing,
  // drawImage leaves the area blank.
  if (type == IMAGE_BITMAP && h && !bitmapSize(h, &sz)) return 0;
  if (type != IMAGE_BITMAP && type != IMAGE_ICON && type != IMAGE_CURSOR) return 0;
  // The control does not own its pictures: the previous handle goes back to the caller.
  uintptr_t old = c.image;
  c.image = h;
  c.imageType = type;
  if (type == IMAGE_BITMAP && h && (st & SS_TYPEMASK) == SS_BITMAP && !(st & SS_CENTERIMAGE))
    SetWindowPos(w, HWND_TOP, 0, 0, sz.cx, sz.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(w, nullptr, TRUE);
  return LRESULT(old);
}

LRESULT staticProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  LRESULT r;
  if (common(w, m, wp, lp, r)) return r;
  auto c = ctl(w);
  if (!c) return DefWindowProcW(w, m, wp, lp);
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT rc;
      GetClientRect(w, &rc);
      DWORD st = styleOf(w);
      UINT kind = st & SS_TYPEMASK;
      // These are the defaults. backBrush comes after them so that the parent's answer to
      // WM_CTLCOLORSTATIC can replace the text colour.
      SetTextColor(dc, GetSysColor(IsWindowEnabled(w) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      HBRUSH back = backBrush(w, dc, WM_CTLCOLORSTATIC);
      if (kind == SS_OWNERDRAW) {
        DRAWITEMSTRUCT di{
            ODT_STATIC, UINT(idOf(w)), 0, ODA_DRAWENTIRE, IsWindowEnabled(w) ? 0u : UINT(ODS_DISABLED), w, dc, rc, 0};
        HWND p = GetParent(w);
        if (uint32_t(p)) SendMessageW(p, WM_DRAWITEM, WPARAM(idOf(w)), LPARAM(&di));
      } else if (kind == SS_BITMAP || kind == SS_ICON) {
        FillRect(dc, &rc, back);
        // An SS_BITMAP static draws bitmaps alone, and an SS_ICON one draws icons and cursors. A
        // picture of the other sort leaves the background showing.
        if ((kind == SS_BITMAP) == (c->imageType == IMAGE_BITMAP)) paintImage(dc, rc, c->image, c->imageType, st);
      } else if (kind == SS_BLACKRECT || kind == SS_GRAYRECT || kind == SS_WHITERECT) {
        int col = kind == SS_BLACKRECT ? COLOR_WINDOWFRAME : kind == SS_GRAYRECT ? COLOR_BTNSHADOW : COLOR_WINDOW;
        FillRect(dc, &rc, GetSysColorBrush(col));
      } else if (kind == SS_ETCHEDHORZ || kind == SS_ETCHEDVERT || kind == SS_ETCHEDFRAME) {
        FillRect(dc, &rc, back);
        UINT sides = kind == SS_ETCHEDHORZ ? BF_TOP : kind == SS_ETCHEDVERT ? BF_LEFT : BF_RECT;
        DrawEdge(dc, &rc, EDGE_ETCHED, sides);
      } else {
        FillRect(dc, &rc, back);
        HFONT old = SelectObject(dc, fontFor(*c));
        SetBkMode(dc, TRANSPARENT);
        auto text = textOf(w);
        UINT fmt = kind == SS_CENTER ? DT_CENTER : kind == SS_RIGHT ? DT_RIGHT : DT_LEFT;
        if (kind == SS_SIMPLE || kind == SS_LEFTNOWORDWRAP) fmt |= DT_SINGLELINE;
        else fmt |= DT_WORDBREAK;
        if (st & SS_NOPREFIX) fmt |= DT_NOPREFIX;
        // For text this style means one line centred vertically. DT_VCENTER works with
        // DT_SINGLELINE alone, so the word wrap chosen above has to go.
        if (st & SS_CENTERIMAGE) fmt = (fmt & ~UINT(DT_WORDBREAK)) | DT_SINGLELINE | DT_VCENTER;
        DrawTextW(dc, text.c_str(), int(text.size()), &rc, fmt | DT_EXPANDTABS);
        SelectObject(dc, old);
      }
      // Comes after the kinds have drawn, so that the edge lies on top of any of them.
      if (st & SS_SUNKEN) {
        RECT e = rc;
        DrawEdge(dc, &e, BDR_SUNKENOUTER, BF_RECT);
      }
      EndPaint(w, &ps);
      return 0;
    }
    // Without SS_NOTIFY the mouse passes through to the window beneath, such as a group box or the
    // dialog, and no click arrives here.
    case WM_NCHITTEST: return (styleOf(w) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONDOWN:
      if (styleOf(w) & SS_NOTIFY) notify(w, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (styleOf(w) & SS_NOTIFY) notify(w, STN_DBLCLK);
      return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case STM_SETIMAGE: return setImage(w, *c, UINT(wp), uintptr_t(lp));
    // STM_SETICON carries its handle in wp, where STM_SETIMAGE has the type.
    case STM_SETICON: return setImage(w, *c, IMAGE_ICON, uintptr_t(wp));
    case STM_GETIMAGE: return UINT(wp) == c->imageType ? LRESULT(c->image) : 0;
    case STM_GETICON: return c->imageType == IMAGE_ICON ? LRESULT(c->image) : 0;
    case WM_SETTEXT: {
      LRESULT res = DefWindowProcW(w, m, wp, lp);
      InvalidateRect(w, nullptr, TRUE);
      return res;
    }
  }
  return DefWindowProcW(w, m, wp, lp);
}

// ---- The combo box's list -------------------------------------------------------------------------
int findItem(Ctl& c, int after, const std::u16string& s, bool exact) {
  int n = int(c.items.size());
  // Folds just the letters A to Z; other characters must match exactly.
  auto fold = [](std::u16string t) {
    for (auto& ch : t)
      if (ch >= u'A' && ch <= u'Z') ch = char16_t(ch + 32);
    return t;
  };
  auto key = fold(s);
  for (int k = 1; k <= n; ++k) {
    // The search starts behind after, wraps round, and tries after itself last: with 4 items and
    // after 2 the order is 3, 0, 1, 2. A negative after starts at 0.
    int i = ((after < 0 ? -1 : after) + k) % n;
    auto t = fold(c.items[size_t(i)].first);
    // The inexact search matches a beginning, so an empty key matches the first item tried.
    if (exact ? t == key : t.compare(0, key.size(), key) == 0) return i;
  }
  return -1;
}

// The messages list boxes and combo boxes share, by their list-box numbers; -2 when not one.
LRESULT listMessage(HWND w, Ctl& c, UINT m, WPARAM wp, LPARAM lp, bool sorted) {
  int n = int(c.items.size());
  auto text = [&] { return u16(reinterpret_cast<LPCWSTR>(lp)); };
  switch (m) {
    case LB_ADDSTRING: {
      auto s = text();
      int at = n;
      // upper_bound puts a new item behind its equals: adding "b" to "a", "b", "b" gives index 3.
      // LB_INSERTSTRING below ignores the order and takes the index it is given.
      if (sorted)
        at = int(std::upper_bound(c.items.begin(), c.items.end(), foldCase(s),
                                  [](const std::u16string& a, const auto& it) { return a < foldCase(it.first); }) -
                 c.items.begin());
      c.items.insert(c.items.begin() + at, {s, 0});
      // Keeps the same item selected: with cur 2, an insertion at 1 makes it 3. With no selection
      // cur is -1, which is below any index, so it stays.
      if (c.cur >= at) c.cur++;
      InvalidateRect(w, nullptr, TRUE);
      return at;
    }
    case LB_INSERTSTRING: {
      int at = int(intptr_t(wp));
      // An index of -1 or one past the end appends.
      if (at < 0 || at > n) at = n;
      c.items.insert(c.items.begin() + at, {text(), 0});
      if (c.cur >= at) c.cur++;
      InvalidateRect(w, nullptr, TRUE);
      return at;
    }
    case LB_DELETESTRING: {
      int i = int(wp);
      if (i < 0 || i >= n) return LB_ERR;
      c.items.erase(c.items.begin() + i);
      // Deleting the selected item leaves no selection; deleting one before it moves cur down with
      // its item. The answer is the number of items left.
      if (c.cur == i) c.cur = -1;
      else if (c.cur > i) c.cur--;
      InvalidateRect(w, nullptr, TRUE);
      return n - 1;
    }
    case LB_RESETCONTENT:
      c.items.clear();
      c.cur = -1;
      c.top = 0;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case LB_GETCOUNT: return n;
    case LB_GETCURSEL: return c.cur;
    case LB_SETCURSEL: {
      int i = int(intptr_t(wp));
      // An index out of range, -1 included, clears the selection. The answer is then LB_ERR, even
      // when clearing was what the caller wanted.
      c.cur = i >= 0 && i < n ? i : -1;
      InvalidateRect(w, nullptr, TRUE);
      return i >= 0 && i < n ? i : LB_ERR;
    }
    case LB_GETTEXT: {
      int i = int(wp);
      if (i < 0 || i >= n || !lp) return LB_ERR;
      auto& s = c.items[size_t(i)].first;
      auto* out = reinterpret_cast<LPWSTR>(lp);
      // The message carries no buffer size, so the caller must provide room for LB_GETTEXTLEN
      // units and the terminator.
      std::copy(s.begin(), s.end(), out);
      out[s.size()] = 0;
      return LRESULT(s.size());
    }
    case LB_GETTEXTLEN: {
      int i = int(wp);
      return i < 0 || i >= n ? LB_ERR : LRESULT(c.items[size_t(i)].first.size());
    }
    case LB_GETITEMDATA: {
      int i = int(wp);
      return i < 0 || i >= n ? LB_ERR : c.items[size_t(i)].second;
    }
    case LB_SETITEMDATA: {
      int i = int(wp);
      if (i < 0 || i >= n) return LB_ERR;
      c.items[size_t(i)].second = lp;
      return TRUE;
    }
    case LB_FINDSTRING: return n ? findItem(c, int(intptr_t(wp)), text(), false) : LB_ERR;
    case LB_FINDSTRINGEXACT: return n ? findItem(c, int(intptr_t(wp)), text(), true) : LB_ERR;
    case LB_GETTOPINDEX: return c.top;
    case LB_SETTOPINDEX:
      // The max lets an empty list accept the index 0.
      if (int(wp) < 0 || int(wp) >= std::max(n, 1)) return LB_ERR;
      c.top = int(wp);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
  }
  return -2;
}

// Combo boxes keep their list themselves; the selection changes by keys or CB_SETCURSEL, and
// the shown text is the selected item's (an editable combo keeps what was typed in its text).
UINT toListMessage(UINT m) {
  // 0 means that the message does not concern the list; comboProc uses that as its test. The combo
  // and list messages have different numbers but take the same wp and lp here.
  switch (m) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_GETCURSEL: return LB_GETCURSEL;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_RESETCONTENT: return LB_RESETCONTENT;
    case CB_FINDSTRING: return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
    case CB_SETCURSEL: return LB_SETCURSEL;
    case CB_GETITEMDATA: return LB_GETITEMDATA;
    case CB_SETITEMDATA: return LB_SETITEMDATA;
  }
  return 0;
}

LRESULT comboProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  LRESULT r;
  if (common(w, m, wp, lp, r)) return r;
  auto c = ctl(w);
  if (!c) return DefWindowProcW(w, m, wp, lp);
  DWORD st = styleOf(w);
  // The list messages are answered here, ahead of the switch. CBS_SORT matters to LB_ADDSTRING
  // alone.
  if (UINT lm = toListMessage(m)) {
    LRESULT lr = listMessage(w, *c, lm, wp, lp, st & CBS_SORT);
    // These three can change the selection, so the window's text is set to match it, or emptied
    // when nothing is selected. The direct DefWindowProcW call avoids comboBoxProc, whose
    // WM_SETTEXT would also write to the edit part.
    if (lm == LB_SETCURSEL || lm == LB_RESETCONTENT || lm == LB_DELETESTRING) {
      auto s = c->cur >= 0 ? c->items[size_t(c->cur)].first : std::u16string();
      DefWindowProcW(w, WM_SETTEXT, 0, LPARAM(s.c_str()));
    }
    return lr == LB_ERR ? CB_ERR : lr;
  }
  switch (m) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT rc;
      GetClientRect(w, &rc);
      FillRect(dc, &rc, GetSysColorBrush(IsWindowEnabled(w) ? COLOR_WINDOW : COLOR_BTNFACE));
      RECT e = rc;
      DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
      int bw = GetSystemMetrics(SM_CXVSCROLL);
      // The button lies inside the 2 pixel edge at the right. comboBoxProc tests a press against
      // the same left edge, rc.right - 2 - SM_CXVSCROLL, so the two must change together.
      RECT btn{rc.right - 2 - bw, rc.top + 2, rc.right - 2, rc.bottom - 2};
      FillRect(dc, &btn, GetSysColorBrush(COLOR_BTNFACE));
      RECT be = btn;
      DrawEdge(dc, &be, EDGE_RAISED, BF_RECT);
      int cx = (btn.left + btn.right) / 2, cy = (btn.top + btn.bottom) / 2;
      POINT tri[3] = {{cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 2}};
      HBRUSH ob = SelectObject(dc, GetSysColorBrush(COLOR_BTNTEXT));
      HPEN op = SelectObject(dc, HPEN(uint32_t(GetStockObject(NULL_PEN))));
      Polygon(dc, tri, 3);
      SelectObject(dc, op);
      SelectObject(dc, ob);
      RECT tr{rc.left + 2, rc.top + 2, btn.left, rc.bottom - 2};
      bool focus = GetFocus() == w;
      if (focus && (st & 3) == CBS_DROPDOWNLIST) FillRect(dc, &tr, GetSysColorBrush(COLOR_HIGHLIGHT));
      HFONT old = SelectObject(dc, fontFor(*c));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(focus && (st & 3) == CBS_DROPDOWNLIST ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
      // For an owner-drawn combo this has the parent draw the field and returns true. The font,
      // colours and highlight are already in place by then, so the parent draws over them.
      if (!comboDrawField(w, dc, tr, focus)) {
        auto text = textOf(w);
        RECT tx = tr;
        tx.left += 2;
        DrawTextW(dc, text.c_str(), int(text.size()), &tx, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        if (focus) DrawFocusRect(dc, &tr);
      }
      SelectObject(dc, old);
      EndPaint(w, &ps);
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN: {
      int n = int(c->items.size()), i = c->cur;
      // With nothing selected (-1), Down goes to item 0; on the last item it stays there, and the
      // test below then sends no notification.
      if (wp == VK_DOWN) i = std::min(n - 1, i + 1);
      if (wp == VK_UP) i = std::max(0, i - 1);
      if (wp == VK_HOME) i = 0;
      if (wp == VK_END) i = n - 1;
      if (i != c->cur && i >= 0) {
        // Sent to the window and not handled here directly, so that comboBoxProc also updates its
        // edit part and the always-shown list. CB_SETCURSEL does not tell the parent, hence the
        // notification that follows.
        SendMessageW(w, CB_SETCURSEL, WPARAM(i), 0);
        notify(w, CBN_SELCHANGE);
        InvalidateRect(w, nullptr, TRUE);
      }
      return 0;
    }
    case WM_LBUTTONDOWN: SetFocus(w); return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(w, nullptr, TRUE);
      notify(w, m == WM_SETFOCUS ? CBN_SETFOCUS : CBN_KILLFOCUS);
      return 0;
    case WM_SETTEXT: {
      LRESULT res = DefWindowProcW(w, m, wp, lp);
      InvalidateRect(w, nullptr, TRUE);
      return res;
    }
    case CB_SHOWDROPDOWN: return TRUE;
    case CB_GETDROPPEDSTATE: return FALSE;
    case CB_LIMITTEXT: return TRUE;
  }
  return DefWindowProcW(w, m, wp, lp);
}

// ---- ScrollBar ----------------------------------------------------------------------------------
int clampPos(const Ctl& c, int p) {
  // The last position is the one where the page ends at maxPos: for 0 to 100 with a page of 10 it
  // is 100 - 9 = 91. A page of 0 or 1 allows maxPos itself. The inner max below covers a page
  // longer than the range, which pins the position to minPos.
  int hi = c.maxPos - std::max(c.page - 1, 0);
  return std::clamp(p, c.minPos, std::max(c.minPos, hi));
}

void paintScroll(HWND w, Ctl& c) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT rc;
  GetClientRect(w, &rc);
  bool vert = styleOf(w) & SBS_VERT;
  int len = vert ? rc.bottom : rc.right, thick = vert ? rc.right : rc.bottom;
  // The arrows are square, unless the bar is shorter than two of them; then each takes half and no
  // track is left.
  int arrow = std::min(thick, len / 2);
  HWND parent = GetParent(w);
  LRESULT asked =
      uint32_t(parent) ? SendMessageW(parent, WM_CTLCOLORSCROLLBAR, WPARAM(uint32_t(dc)), LPARAM(uint32_t(w))) : 0;
  FillRect(dc, &rc, asked ? HBRUSH(uint32_t(asked)) : GetSysColorBrush(COLOR_SCROLLBAR));
  RECT a1 = vert ? RECT{0, 0, thick, arrow} : RECT{0, 0, arrow, thick};
  RECT a2 = vert ? RECT{0, len - arrow, thick, len} : RECT{len - arrow, 0, len, thick};
  for (RECT* a : {&a1, &a2}) {
    FillRect(dc, a, GetSysColorBrush(COLOR_BTNFACE));
    RECT e = *a;
    DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
  }
  HBRUSH ob = SelectObject(dc, GetSysColorBrush(COLOR_BTNTEXT));
  HPEN op = SelectObject(dc, HPEN(uint32_t(GetStockObject(NULL_PEN))));
  // first is the arrow at the top or left end, which points away from the track; the other one
  // points down or right.
  auto tri = [&](RECT a, bool first) {
    int cx = (a.left + a.right) / 2, cy = (a.top + a.bottom) / 2, s = std::max(2, arrow / 5);
    POINT p[3];
    if (vert && first) p[0] = {cx - s * 2, cy + s}, p[1] = {cx + s * 2, cy + s}, p[2] = {cx, cy - s};
    else if (vert) p[0] = {cx - s * 2, cy - s}, p[1] = {cx + s * 2, cy - s}, p[2] = {cx, cy + s};
    else if (first) p[0] = {cx + s, cy - s * 2}, p[1] = {cx + s, cy + s * 2}, p[2] = {cx - s, cy};
    else p[0] = {cx - s, cy - s * 2}, p[1] = {cx - s, cy + s * 2}, p[2] = {cx + s, cy};
    Polygon(dc, p, 3);
  };
  tri(a1, true);
  tri(a2, false);
  SelectObject(dc, op);
  SelectObject(dc, ob);
  int track = len - 2 * arrow, range = c.maxPos - c.minPos + 1;
  if (track > 8 && range > 0 && IsWindowEnabled(w)) {
    // For a length of 200, a thickness of 16, the range 0 to 100 and a page of 10: track is 168,
    // range 101, thumb 168 * 10 / 101 = 16 and span 91. At position 91, the highest clampPos
    // allows, the thumb starts at 16 + 152 = 168 and ends at 184, where the second arrow begins.
    // Without a page the thumb is square.
    int thumb = c.page > 0 ? std::max(8, track * std::min(c.page, range) / range) : std::min(thick, track);
    int span = range - std::max(c.page, 1);
    int at = arrow + (span > 0 ? (track - thumb) * (c.pos - c.minPos) / span : 0);
    RECT t = vert ? RECT{0, at, thick, at + thumb} : RECT{at, 0, at + thumb, thick};
    FillRect(dc, &t, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &t, EDGE_RAISED, BF_RECT);
  }
  EndPaint(w, &ps);
}

LRESULT scrollProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  LRESULT r;
  if (common(w, m, wp, lp, r)) return r;
  auto c = ctl(w);
  if (!c) return DefWindowProcW(w, m, wp, lp);
  bool vert = styleOf(w) & SBS_VERT;
  // The bar does not move itself: it reports what was asked, and the thumb moves when the parent
  // sets a new position. The bar's handle in lParam tells the parent that this is a control and
  // not a window's own scroll bar.
  auto tell = [&](int code) {
    HWND p = GetParent(w);
    if (uint32_t(p)) SendMessageW(p, vert ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, c->pos), LPARAM(uint32_t(w)));
  };
  switch (m) {
    case WM_PAINT: paintScroll(w, *c); return 0;
    case SBM_GETPOS: return c->pos;
    case SBM_SETPOS: {
      // The answer is the position before the change, as for SBM_SETRANGE, whereas
      // SBM_SETSCROLLINFO returns the new one.
      int old = c->pos;
      c->pos = clampPos(*c, int(intptr_t(wp)));
      if (lp) InvalidateRect(w, nullptr, TRUE);
      return old;
    }
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      int old = c->pos;
      c->minPos = int(intptr_t(wp));
      c->maxPos = int(lp);
      c->pos = clampPos(*c, c->pos);
      if (m == SBM_SETRANGEREDRAW) InvalidateRect(w, nullptr, TRUE);
      return old;
    }
    case SBM_GETRANGE:
      if (wp) *reinterpret_cast<int*>(wp) = c->minPos;
      if (lp) *reinterpret_cast<int*>(lp) = c->maxPos;
      return 0;
    case SBM_SETSCROLLINFO: {
      auto* si = reinterpret_cast<const SCROLLINFO*>(lp);
      if (!si) return 0;
      if (si->fMask & SIF_RANGE) c->minPos = si->nMin, c->maxPos = si->nMax;
      if (si->fMask & SIF_PAGE) c->page = int(si->nPage);
      if (si->fMask & SIF_POS) c->pos = si->nPos;
      // Clamped after the fields are stored, because the limits depend on the range and page that
      // may have come in the same call. It also runs when just those changed, so pos never stays
      // outside them.
      c->pos = clampPos(*c, c->pos);
      if (wp) InvalidateRect(w, nullptr, TRUE);
      return c->pos;
    }
    case SBM_GETSCROLLINFO: {
      auto* si = reinterpret_cast<SCROLLINFO*>(lp);
      if (!si) return FALSE;
      if (si->fMask & SIF_RANGE) si->nMin = c->minPos, si->nMax = c->maxPos;
      if (si->fMask & SIF_PAGE) si->nPage = UINT(c->page);
      if (si->fMask & SIF_POS) si->nPos = c->pos;
      // The thumb is not dragged here, so the tracking position equals the position.
      if (si->fMask & SIF_TRACKPOS) si->nTrackPos = c->pos;
      return TRUE;
    }
    case WM_LBUTTONDOWN: {
      RECT rc;
      GetClientRect(w, &rc);
      int len = vert ? rc.bottom : rc.right, thick = vert ? rc.right : rc.bottom;
      int arrow = std::min(thick, len / 2), at = vert ? GET_Y_LPARAM(lp) : GET_X_LPARAM(lp);
      int mid = len / 2;
      // With a length of 200 and arrows of 16, a press below 16 is a line up, from 16 to 99 a page
      // up, from 100 to 183 a page down, and from 184 a line down.
      if (at < arrow) tell(SB_LINEUP);
      else if (at >= len - arrow) tell(SB_LINEDOWN);
      else tell(at < mid ? SB_PAGEUP : SB_PAGEDOWN);
      tell(SB_ENDSCROLL);
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == (vert ? VK_UP : VK_LEFT)) tell(SB_LINEUP);
      else if (wp == (vert ? VK_DOWN : VK_RIGHT)) tell(SB_LINEDOWN);
      else if (wp == VK_PRIOR) tell(SB_PAGEUP);
      else if (wp == VK_NEXT) tell(SB_PAGEDOWN);
      else if (wp == VK_HOME) tell(SB_TOP);
      else if (wp == VK_END) tell(SB_BOTTOM);
      else return 0;
      // Each request is closed with SB_ENDSCROLL, as for the mouse. Keys that ask for nothing have
      // returned before this.
      tell(SB_ENDSCROLL);
      return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

// Lets wl_combo.cpp reach the core, which is local to this file. The call does not pass through
// the window's procedure, so comboBoxProc can use it for the message it is handling without being
// entered again.
LRESULT comboCoreProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return comboProc(w, m, wp, lp); }

// Registered on first use by any thread; registering twice is harmless, so a failure midway is
// simply retried on the next call.
void registerStatusBar();
void registerToolTips();
void registerCommonControls();

void registerControls() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerStatusBar();
    registerToolTips();
    registerCommonControls();
    struct {
      const char16_t* name;
      WNDPROC proc;
      UINT style;
    } const kinds[] = {
        {u"Button", buttonProc, CS_DBLCLKS},     {u"Static", staticProc, 0},
        {u"Edit", editProc, CS_DBLCLKS},         {u"ListBox", listBoxClassProc(), CS_DBLCLKS},
        {u"ComboBox", comboBoxProc, CS_DBLCLKS}, {u"ScrollBar", scrollProc, 0},
    };
    for (auto& k : kinds) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      // The faces are laid out from the client rectangle, so a change of width or height must
      // repaint the whole window. CS_GLOBALCLASS lets windows made for any module use the class.
      wc.style = k.style | CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
      wc.lpfnWndProc = k.proc;
      wc.lpszClassName = k.name;
      RegisterClassExW(&wc);
    }
  });
}

void registerStandardControls() { registerControls(); }

// The scroll settings of an SB_CTL bar are its control's; window bars are the frame's.
int setScrollInfo(HWND w, int bar, const SCROLLINFO* si, BOOL redraw) {
  // Sent as a message, so the settings live in the control's own record and scrollProc clamps
  // them.
  if (bar == SB_CTL) return int(SendMessageW(w, SBM_SETSCROLLINFO, WPARAM(redraw), LPARAM(si)));
  return ncSetScrollInfo(w, bar, si, redraw);
}

BOOL getScrollInfo(HWND w, int bar, SCROLLINFO* si) {
  if (bar == SB_CTL) return BOOL(SendMessageW(w, SBM_GETSCROLLINFO, 0, LPARAM(si)));
  return ncGetScrollInfo(w, bar, si);
}

}  // namespace kalo::wl

using namespace kalo::wl;

int SetScrollInfo(HWND w, int bar, const SCROLLINFO* si, BOOL redraw) { return setScrollInfo(w, bar, si, redraw); }
BOOL GetScrollInfo(HWND w, int bar, SCROLLINFO* si) { return getScrollInfo(w, bar, si); }

int SetScrollPos(HWND w, int bar, int pos, BOOL redraw) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  SCROLLINFO old{sizeof old, SIF_POS, 0, 0, 0, 0, 0};
  // The old position is read before the new one is set. old.nPos starts at 0, which is the answer
  // when there are no settings to read.
  GetScrollInfo(w, bar, &old);
  si.nPos = pos;
  SetScrollInfo(w, bar, &si, redraw);
  return old.nPos;
}

int GetScrollPos(HWND w, int bar) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  return GetScrollInfo(w, bar, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND w, int bar, int lo, int hi, BOOL redraw) {
  // SIF_RANGE alone leaves the page as it was; for an SB_CTL bar the position is clamped into the
  // new range.
  SCROLLINFO si{sizeof si, SIF_RANGE, lo, hi, 0, 0, 0};
  SetScrollInfo(w, bar, &si, redraw);
  return TRUE;
}
