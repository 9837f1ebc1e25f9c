// Subclassing of standard controls: AplControlSubclassProc sits in front of every control the
// windowed programs make, keeps the control's own copy of its font, sends colour requests and
// presses to the parent, and keeps Tab moving through the controls of the whole root window
// (nested dialogs included). A subclassed control owns its record and font copy; both go with
// the control, and the previous procedure is put back then.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kalo/panekit.h"
#include "kalo/winlayer_gdi.h"

namespace {

const char* const kSubclassProp = "KALO Property - Subclass Control";
const char* const kRecordProp = "KALO Property - Subclass Control Data";
const char* const kFontProp = "KALO Property - Font Handle";
const char* const kInClick = "KALO Property - In Click";
const char* const kPicture = "KALO Property - Picture";
const char* const kCursor = "KALO Property - Cursor";

// The values are stored in ControlRecord::kind by AplSubclassControl. kPlain doubles as the answer
// for a window that has no record.
enum Kind : int32_t {
  kCheck = 1,
  kCombo = 2,
  kEntry = 12,
  kFrame = 13,
  kGroup = 16,
  kListBox = 17,
  kListView = 18,
  kMle = 19,
  kPush = 23,
  kRadio = 24,
  kRectangle = 25,
  kSlider = 27,
  kSpin = 28,
  kTab = 29,
  kText = 30,
  kPlain = 35
};

// These travel as notification codes in the high word of WM_COMMAND, next to the standard BN_ and
// EN_ codes.
constexpr WORD kPressed = 91, kReleased = 92, kHScrolled = 0x601, kVScrolled = 0x602;
constexpr UINT kSliderFocus = 100, kSliderBlur = 101;
constexpr uint32_t kContextMenuEvent = 0x83F0;
constexpr UINT kListViewNotify = 5330, kListViewNotified = 1047, kHovered = 1048;

struct NotifyHeader {
  HWND from;
  UINT_PTR id;
  UINT code;
};

HANDLE asHandle(uintptr_t v) { return reinterpret_cast<HANDLE>(v); }
template <class T>
T* prop(HWND w, const char* name) {
  return static_cast<T*>(GetPropA(w, name));
}

// Null for a window that AplSubclassControl has not taken, and again once destroy has freed the
// record, so callers test it or go through kindOf.
ControlRecord* record(HWND w) { return prop<ControlRecord>(w, kRecordProp); }
int kindOf(HWND w) {
  ControlRecord* r = record(w);
  return r ? r->kind : kPlain;
}
WNDPROC previous(HWND w) { return reinterpret_cast<WNDPROC>(GetPropA(w, kSubclassProp)); }
HWND parentOf(HWND w) { return GetParent(w); }
WORD idOf(HWND w) { return WORD(GetDlgCtrlID(w)); }

// Falls back to the default procedure when the property is missing, so a message is still handled
// when no previous procedure is recorded.
LRESULT callPrevious(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  WNDPROC p = previous(w);
  return p ? CallWindowProcW(p, w, m, wp, lp) : DefWindowProcW(w, m, wp, lp);
}

// Delivered with "In Click" set on the parent, for the parent's own handlers to see.
LRESULT inClick(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // The parent is fetched before the call, because a handler running inside it may destroy the
  // control.
  HWND p = parentOf(w);
  SetPropA(p, kInClick, asHandle(1));
  LRESULT r = callPrevious(w, m, wp, lp);
  RemovePropA(p, kInClick);
  return r;
}

void command(HWND to, WORD id, WORD code, HWND from) {
  SendMessageW(to, WM_COMMAND, MAKEWPARAM(id, code), LPARAM(uint32_t(from)));
}

// DM_GETDEFID answers with DC_HASDEFID in the high word and the id in the low one. 0 stands for no
// default button.
int defaultId(HWND dlg) {
  LRESULT d = SendMessageW(dlg, DM_GETDEFID, 0, 0);
  return HIWORD(d) == DC_HASDEFID ? LOWORD(d) : 0;
}

void tellChildren(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  for (HWND c = GetWindow(w, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) SendMessageW(c, m, wp, lp);
}

// The control's own copy of a font (of DialogFont for none).
HFONT copyFont(HFONT f) {
  // GetObjectW fails on a handle that is no font, and the result is then a null font. The caller
  // owns the new font and must delete it.
  LOGFONTW lf{};
  if (!GetObjectW(toObj(uint32_t(f) ? f : DialogFont), sizeof lf, &lf)) return HFONT{};
  return CreateFontIndirectW(&lf);
}

// The default push button of the root: the focused push button while one has the focus.
void moveDefault(HWND root, HWND focused) {
  // The buttons are gathered first and restyled afterwards, so no BM_SETSTYLE runs while the
  // windows are being enumerated.
  int defId = defaultId(root);
  std::vector<HWND> buttons;
  EnumChildWindows(
      root,
      [](HWND c, LPARAM l) {
        if (GetWindowType(c) == kPush) reinterpret_cast<std::vector<HWND>*>(l)->push_back(c);
        return TRUE;
      },
      LPARAM(&buttons));
  for (HWND b : buttons) {
    // With a focused push button only that one is drawn as default; with a null handle the mark
    // returns to the button whose id the root holds as its default.
    bool def = uint32_t(focused) ? b == focused : GetDlgCtrlID(b) == defId;
    DWORD s = DWORD(GetWindowLongPtrW(b, GWL_STYLE));
    DWORD want = def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    // The low four bits are the button type. Comparing them first spares buttons that are already
    // right a repaint, and the mask keeps the other low style bits: 0x40 becomes 0x41 for a
    // default button.
    if ((s & 0x0F) != want) SendMessageW(b, BM_SETSTYLE, (s & 0xFFF0) | want, TRUE);
  }
}

// A group box is click-through inside its frame, below the caption.
LRESULT groupHit(HWND w, LPARAM lp) {
  // WM_NCHITTEST gives signed screen coordinates, which are negative on a monitor left of or above
  // the primary one.
  POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
  ScreenToClient(w, &p);
  RECT r;
  GetClientRect(w, &r);
  HDC dc = GetDC(w);
  HFONT old = SelectObject(dc, HFONT(uint32_t(SendMessageW(w, WM_GETFONT, 0, 0))));
  SIZE s{};
  GetTextExtentPoint32W(dc, u"M", 1, &s);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  // The caption height is that of an "M" in the box's font. With a client area of 100 by 60 and a
  // height of 16, points with x from 2 to 97 and y from 18 to 57 pass through to what lies
  // beneath.
  bool inside = p.x >= 2 && p.x < r.right - 2 && p.y >= s.cy + 2 && p.y < r.bottom - 2;
  return inside ? HTTRANSPARENT : HTCLIENT;
}

// Push buttons report presses and releases themselves, and take Enter and Esc for the dialog.
bool pushButton(HWND w, ControlRecord& rec, UINT m, WPARAM wp, LPARAM lp, LRESULT& out) {
  // True means that out is the final answer. False lets the message go on through the common part
  // of AplControlSubclassProc to the button's own procedure, even if the parent has been told
  // already.
  HWND parent = parentOf(w);
  bool focused = GetFocus() == w;
  switch (m) {
    // Asking for all keys stops the dialog manager from acting on Enter, Esc and the arrows before
    // they arrive here.
    case WM_GETDLGCODE: out = callPrevious(w, m, wp, lp) | DLGC_WANTALLKEYS; return true;
    case WM_KEYDOWN:
      if (wp == VK_RIGHT || wp == VK_DOWN || wp == VK_LEFT || wp == VK_UP) {
        // Left and Up go backwards through the group. The search returns the button itself when it
        // is alone, hence the test against w.
        HWND next = GetNextDlgGroupItem(parent, w, wp == VK_LEFT || wp == VK_UP);
        if (uint32_t(next) && next != w) SetFocus(next);
        out = 0;
        return true;
      }
      return false;
    case WM_CHAR:
      if ((lp >> 31) & 1) return false;  // a key release
      if (wp == 27) {
        command(parent, IDCANCEL, BN_CLICKED, GetDlgItem(parent, IDCANCEL));
        out = 0;
        return true;
      }
      // A focused button reports its own press. Without the focus, Enter presses the dialog's
      // default button and a space presses nothing.
      if (wp == 13 || wp == 10 || wp == 32) {
        if (focused) {
          command(parent, idOf(w), kPressed, w);
          rec.pressed = 1;
        } else if (wp != 32) {
          int d = defaultId(parent);
          command(parent, WORD(d), kPressed, GetDlgItem(parent, d));
          rec.pressed = 1;
        }
      }
      return false;
    case WM_KEYUP:
      // The Enter click is made on release, and only if the press was seen here: a key that went
      // down in another window and comes up over this button does not click it.
      if (wp == VK_RETURN && rec.pressed) {
        // Cleared before the click is sent, since the handler may destroy the control and free rec
        // with it.
        rec.pressed = 0;
        if (focused) {
          command(parent, idOf(w), BN_CLICKED, w);
        } else {
          int d = defaultId(parent);
          HWND b = GetDlgItem(parent, d);
          command(parent, WORD(d), BN_CLICKED, b);
          command(parent, WORD(d), kReleased, b);
        }
        out = 0;
        return true;
      }
      // The button's own procedure still gets this release and sends the click itself. Posting
      // kReleased puts it behind that click.
      if (wp == VK_SPACE && rec.pressed) {
        rec.pressed = 0;
        PostMessageW(parent, WM_COMMAND, MAKEWPARAM(idOf(w), kReleased), LPARAM(uint32_t(w)));
      }
      return false;
    case WM_LBUTTONDOWN:
      command(parent, idOf(w), kPressed, w);
      rec.pressed = 1;
      return false;
    case WM_LBUTTONUP:
      // The capture is tested before the button's procedure sees the message and gives it up. The
      // notice is posted so that it follows the click, as for the space key.
      if (rec.pressed && GetCapture() == w) {
        rec.pressed = 0;
        PostMessageW(parent, WM_COMMAND, MAKEWPARAM(idOf(w), kReleased), LPARAM(uint32_t(w)));
      }
      return false;
  }
  return false;
}

LRESULT destroy(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  // The control lets go of its copy of the font before the copy is deleted.
  callPrevious(w, WM_SETFONT, 0, 0);
  tellChildren(w, WM_SETFONT, 0, 0);
  // The property is taken off before the font is deleted, so WM_GETFONT cannot hand out the dead
  // handle.
  HFONT own = HFONT(uint32_t(reinterpret_cast<uintptr_t>(RemovePropA(w, kFontProp))));
  if (uint32_t(own)) DeleteObject(own);
  RemoveControlData(w);
  // Read before AplUnsubclassWindow removes the property that holds it; callPrevious would find
  // nothing afterwards, so the last message goes to p directly.
  WNDPROC p = previous(w);
  AplUnsubclassWindow(w, kSubclassProp);
  // From here on the caller's rec pointer is invalid, which is why the WM_DESTROY case returns
  // this result at once.
  free(RemovePropA(w, kRecordProp));
  free(RemovePropA(w, "KALO Property - Dropped Files"));
  return p ? CallWindowProcW(p, w, m, wp, lp) : DefWindowProcW(w, m, wp, lp);
}

}  // namespace

extern "C" {

// Returns 0 when done, 1 when the name is already used on this window and 2 when w is no window.
// The name keys the saved procedure, so one window can carry several subclassings under different
// names.
int AplSubclassWindow(HWND w, const char* name, WNDPROC proc) {
  if (!IsWindow(w)) return 2;
  if (GetPropA(w, name)) return 1;
  auto old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
  SetPropA(w, name, reinterpret_cast<HANDLE>(old));
  return 0;
}

// Simply puts the saved procedure back, so several subclassings of one window must be removed in
// the reverse order of their making; otherwise a later one is cut out of the chain.
int AplUnsubclassWindow(HWND w, const char* name) {
  HANDLE old = RemovePropA(w, name);
  if (!old) return 1;
  SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
  return 0;
}

// Returns 1 for a control that already has a record and leaves that record as it is, so the first
// kind and flags stand.
int AplSubclassControl(HWND control, int kind, int flags) {
  if (!IsWindow(control) || GetPropA(control, kRecordProp)) return 1;
  auto* r = static_cast<ControlRecord*>(calloc(1, sizeof(ControlRecord)));
  if (!r) return 1;
  r->kind = kind;
  r->flags = flags;
  // The record is attached before the procedure is swapped, so the first message through
  // AplControlSubclassProc already finds its kind. If the swap fails, the record is taken off and
  // freed again.
  SetPropA(control, kRecordProp, r);
  if (AplSubclassWindow(control, kSubclassProp, AplControlSubclassProc) != 0) {
    free(RemovePropA(control, kRecordProp));
    return 1;
  }
  return 0;
}

// A colour property set by the program carries 0xFF in its top byte; 0 means unset.
bool colourProp(HWND w, const char* name, COLORREF& c) {
  // The marker byte tells a chosen black from no choice: 0xFF000000 gives colour 0 and true, while
  // a missing property gives colour 0 and false. Callers must look at the result and not at c.
  auto v = uint32_t(uintptr_t(GetPropA(w, name)));
  c = v & 0xFFFFFF;
  return (v >> 24) == 0xFF;
}

// An icon or bitmap static, stretched to the client area and drawn off-screen. The icon's
// background comes from "Owner draw": 5-7 a solid fill, 8-10 an outlined rectangle, else none.
void paintPicture(HWND w, DWORD type) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT rc;
  GetClientRect(w, &rc);
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP canvas = CreateCompatibleBitmap(dc, rc.right, rc.bottom);
  HBITMAP oldCanvas = SelectObject(mem, canvas);
  // Starts from what is on the screen, because the erase message is swallowed for these controls
  // and an icon's transparent parts must show something.
  BitBlt(mem, 0, 0, rc.right, rc.bottom, dc, 0, 0, SRCCOPY);
  if (type == SS_ICON) {
    auto how = int(uintptr_t(GetPropA(w, "KALO Property - Owner draw")));
    static const int sys[3] = {COLOR_BTNTEXT, COLOR_GRAYTEXT, COLOR_BTNFACE};
    COLORREF text = 0, back = 0;
    bool hasText = colourProp(w, "KALO Property - Text Color", text);
    bool hasBack = colourProp(w, "KALO Property - Back Color", back);
    // The remainder maps both ranges to the same three colours: 5 and 8 to the first, 6 and 9 to
    // the second, 7 and 10 to the third. For 9, (9 - 5) % 3 = 1 picks COLOR_GRAYTEXT. A text
    // colour set by the program wins.
    if (how >= 5 && how <= 10 && !hasText) text = GetSysColor(sys[(how - 5) % 3]);
    if (how >= 5 && how <= 7) {
      HBRUSH b = CreateSolidBrush(text);
      FillRect(mem, &rc, b);
      DeleteObject(b);
    } else if (how >= 8 && how <= 10) {
      HBRUSH b = CreateSolidBrush(hasBack ? back : GetSysColor(COLOR_BTNFACE));
      HPEN pen = CreatePen(PS_SOLID, GetSystemMetrics(SM_CXBORDER), text);
      HBRUSH oldBrush = SelectObject(mem, b);
      HPEN oldPen = SelectObject(mem, pen);
      Rectangle(mem, rc.left, rc.top, rc.right, rc.bottom);
      // A pen, brush or bitmap has to be out of the device context before it can be deleted, so
      // the old ones are selected back first.
      SelectObject(mem, oldPen);
      SelectObject(mem, oldBrush);
      DeleteObject(pen);
      DeleteObject(b);
    }
    auto icon = reinterpret_cast<HICON>(uintptr_t(SendMessageW(w, STM_GETICON, 0, 0)));
    if (icon) DrawIconEx(mem, 0, 0, icon, rc.right, rc.bottom, 0, HBRUSH{}, DI_NORMAL);
  } else if (auto bm = HBITMAP(uint32_t(SendMessageW(w, STM_GETIMAGE, IMAGE_BITMAP, 0))); uint32_t(bm)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    HDC src = CreateCompatibleDC(dc);
    // Without a buffer GetDIBits only fills in the header, which is all that is needed for the
    // size. It runs before the bitmap is selected, as GetDIBits requires.
    if (GetDIBits(src, bm, 0, 0, nullptr, &info, DIB_RGB_COLORS)) {
      HBITMAP oldSrc = SelectObject(src, bm);
      SetStretchBltMode(mem, COLORONCOLOR);
      // A top-down bitmap has a negative height.
      int cy = std::abs(info.bmiHeader.biHeight);
      StretchBlt(mem, 0, 0, rc.right, rc.bottom, src, 0, 0, info.bmiHeader.biWidth, cy, SRCCOPY);
      SelectObject(src, oldSrc);
    }
    DeleteDC(src);
  }
  // The finished picture is copied in one step, so its stages do not flicker on the screen.
  BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
  SelectObject(mem, oldCanvas);
  DeleteObject(canvas);
  DeleteDC(mem);
  EndPaint(w, &ps);
}

// An icon or bitmap push button, drawn off-screen: the face, a black frame while focused, a
// raised edge (bumped while pushed), a focus rectangle on images of 33 pixels and more, and the
// image centred in what is left, one pixel right and down while pushed.
void paintImageButton(HWND w, DWORD style) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT rc;
  GetClientRect(w, &rc);
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP canvas = CreateCompatibleBitmap(dc, rc.right, rc.bottom);
  HBITMAP oldCanvas = SelectObject(mem, canvas);
  FillRect(mem, &rc, GetSysColorBrush(COLOR_BTNFACE));
  bool focused = GetFocus() == w, pushed = (SendMessageW(w, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
  RECT r = rc;
  if (focused) {
    FrameRect(mem, &r, HBRUSH(uint32_t(GetStockObject(BLACK_BRUSH))));
    InflateRect(&r, -1, -1);
  }
  // BF_ADJUST shrinks r to the inside of the edge. The centring, the clipping and the focus
  // rectangle below all work with this smaller r.
  DrawEdge(mem, &r, pushed ? EDGE_BUMP : EDGE_RAISED, BF_RECT | BF_ADJUST);
  bool icon = style & BS_ICON;
  uintptr_t image = uintptr_t(SendMessageW(w, BM_GETIMAGE, icon ? IMAGE_ICON : IMAGE_BITMAP, 0));
  int cx = 0, cy = 0;
  HBITMAP bm{};
  // Leaves both sizes untouched when the bitmap cannot be read; they start at 0, and the cx > 0
  // tests below then skip the drawing.
  auto sizeOf = [&](HBITMAP b, int& w0, int& h0) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    HDC probe = CreateCompatibleDC(dc);
    if (GetDIBits(probe, b, 0, 0, nullptr, &info, DIB_RGB_COLORS))
      w0 = info.bmiHeader.biWidth, h0 = std::abs(info.bmiHeader.biHeight);
    DeleteDC(probe);
  };
  if (icon && image) {
    ICONINFO ii{};
    // GetIconInfo creates new bitmaps that belong to the caller, so both are deleted once
    // measured. The icon itself stays the button's.
    if (GetIconInfo(reinterpret_cast<HICON>(image), &ii)) {
      bool colour = uint32_t(ii.hbmColor) != 0;
      sizeOf(colour ? ii.hbmColor : ii.hbmMask, cx, cy);
      if (colour) DeleteObject(ii.hbmColor);
      if (uint32_t(ii.hbmMask)) DeleteObject(ii.hbmMask);
      if (!colour) cy /= 2;  // a monochrome icon's mask holds both halves
    }
  } else if (image) {
    bm = HBITMAP(uint32_t(image));
    sizeOf(bm, cx, cy);
  }
  int shift = pushed ? 1 : 0;
  // With r from 3 to 97 and an image 32 wide, x is (3 + 97 - 32) / 2 = 34, or 35 while pushed. An
  // image 120 wide starts at -10, and the clip region below keeps it off the edge.
  int x = (r.left + r.right - cx) / 2 + shift, y = (r.top + r.bottom - cy) / 2 + shift;
  HRGN clip = CreateRectRgn(r.left, r.top, r.right, r.bottom);
  SelectClipRgn(mem, clip);
  if (icon && image && cx > 0) {
    DrawIconEx(mem, x, y, reinterpret_cast<HICON>(image), cx, cy, 0, HBRUSH{}, DI_NORMAL);
  } else if (uint32_t(bm) && cx > 0) {
    HDC src = CreateCompatibleDC(dc);
    HBITMAP oldSrc = SelectObject(src, bm);
    BitBlt(mem, x, y, cx, cy, src, 0, 0, SRCCOPY);
    SelectObject(src, oldSrc);
    DeleteDC(src);
  }
  SelectClipRgn(mem, HRGN{});
  DeleteObject(clip);
  // Over the picture, or a picture as large as the face would hide it.
  if (cx >= 33 && cy >= 33 && (focused || pushed)) {
    RECT f = r;
    // With a focus border of 1 pixel the rectangle is inset by 2 * 1 + 2 = 4 pixels on each side.
    InflateRect(&f, -(2 * GetSystemMetrics(SM_CXFOCUSBORDER) + 2), -(2 * GetSystemMetrics(SM_CYFOCUSBORDER) + 2));
    DrawFocusRect(mem, &f);
  }
  BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
  SelectObject(mem, oldCanvas);
  DeleteObject(canvas);
  DeleteDC(mem);
  EndPaint(w, &ps);
}

// A message passes three stages: Tab handling, the switch on the control's kind, and the switch on
// messages common to all kinds. A case that returns ends the journey; one that breaks goes on, and
// what nobody claims reaches the previous procedure. A control without a record is treated as
// kPlain and skips the first switch.
LRESULT AplControlSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (HandleDialogKey(w, m, wp)) return 0;
  ControlRecord* rec = record(w);
  int kind = rec ? rec->kind : kPlain;
  HWND parent = parentOf(w);
  switch (kind) {
    case kCheck:
    case kRadio:
      if (m == BM_CLICK) return inClick(w, m, wp, lp);
      break;
    case kCombo:
      // The request comes from the combo box's inner windows; the combo's own handle replaces
      // theirs, because that is the control the parent knows. This must come before the common
      // colour cases, which pass lp unchanged.
      if (m == WM_CTLCOLOREDIT || m == WM_CTLCOLORLISTBOX) return SendMessageW(parent, m, wp, LPARAM(uint32_t(w)));
      break;
    case kEntry:
    case kMle:
      // The parent hears of the scroll before the control has carried it out.
      if ((m == WM_HSCROLL || m == WM_VSCROLL) && LOWORD(wp) == SB_THUMBPOSITION)
        command(parent, idOf(w), m == WM_HSCROLL ? kHScrolled : kVScrolled, w);
      break;
    case kFrame:
    case kGroup:
    case kRectangle:
    case kText:
      // The picture is stretched to the client area, so a new size makes all of it out of date,
      // not just the uncovered strip.
      if (m == WM_SIZE && GetPropA(w, kPicture)) InvalidateRect(w, nullptr, TRUE);
      if (DWORD type = DWORD(GetWindowLongPtrW(w, GWL_STYLE)) & SS_TYPEMASK; type == SS_ICON || type == SS_BITMAP) {
        if (m == WM_PAINT) {
          paintPicture(w, type);
          return 0;
        }
        // Claims the erase as done: paintPicture covers the whole client area, and wiping it first
        // would flicker.
        if (m == WM_ERASEBKGND) return 1;
      } else if (m == WM_ERASEBKGND && type == SS_OWNERDRAW) {
        return 1;
      }
      if (m == WM_CONTEXTMENU) return SendMessageW(parent, m, WPARAM(uint32_t(w)), lp);
      // Lets the mouse fall through to what lies beneath. A group box does so only inside its
      // frame, so its caption and border still take clicks.
      if (m == WM_NCHITTEST) return kind == kGroup ? groupHit(w, lp) : LRESULT(HTTRANSPARENT);
      break;
    case kListBox:
    case kListView:
      if (m == WM_GETDLGCODE) return callPrevious(w, m, wp, lp) | DLGC_WANTALLKEYS;
      if (kind == kListView && m == kListViewNotify) {
        // Turns the private message into a WM_NOTIFY for the parent; the header may live on the
        // stack because the send waits for the answer.
        NotifyHeader h{w, idOf(w), kListViewNotified};
        return SendMessageW(parent, WM_NOTIFY, idOf(w), LPARAM(&h));
      }
      break;
    case kPush:
      if (DWORD style = DWORD(GetWindowLongPtrW(w, GWL_STYLE)); style & (BS_ICON | BS_BITMAP)) {
        if (m == WM_PAINT) {
          paintImageButton(w, style);
          return 0;
        }
        if (m == WM_ERASEBKGND) return 1;
      }
      if (LRESULT out = 0; rec && pushButton(w, *rec, m, wp, lp, out)) return out;
      break;
    case kSlider:
      // Only adds a notice for the parent; the message then goes on to the common focus handling
      // and the slider itself.
      if (m == WM_SETFOCUS || m == WM_KILLFOCUS) {
        NotifyHeader h{w, idOf(w), m == WM_SETFOCUS ? kSliderFocus : kSliderBlur};
        SendMessageW(parent, WM_NOTIFY, idOf(w), LPARAM(&h));
      }
      break;
  }
  switch (m) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    // Requests from windows nested in this control climb one level at a time, and lp still names
    // the window that asked.
    case WM_CTLCOLORSTATIC: return SendMessageW(parent, m, wp, lp);
    case WM_CONTEXTMENU:
      if (HasControlEvent(w, kContextMenuEvent)) {
        SendMessageW(parent, m, wp, lp);
        return 1;
      }
      break;
    case WM_MOUSEMOVE:
      if (rec && (rec->flags & kControlHovers)) {
        // Tracking ends once its event has been delivered, so every move asks for it again.
        TRACKMOUSEEVENT t{sizeof t, TME_HOVER | TME_LEAVE, w, HOVER_DEFAULT};
        TrackMouseEvent(&t);
      }
      break;
    case WM_MOUSEHOVER:
      if (rec && (rec->flags & kControlHovers)) {
        NotifyHeader h{w, idOf(w), kHovered};
        SendMessageW(parent, WM_NOTIFY, idOf(w), LPARAM(&h));
        return 0;
      }
      break;
    case WM_MOUSELEAVE:
      if (rec && (rec->flags & kControlHovers)) {
        TRACKMOUSEEVENT t{sizeof t, TME_CANCEL | TME_HOVER | TME_LEAVE, w, 0};
        TrackMouseEvent(&t);
      }
      break;
    case WM_DROPFILES: HandleDropFiles(w, HDROP(wp)); return 0;
    case WM_DESTROY: return destroy(w, m, wp, lp);
    case WM_SETFOCUS: {
      HWND root = GetAncestor(w, GA_ROOT);
      HWND from = HWND(uint32_t(wp));
      // Only a direct child of the root may become its default by id; in a nested dialog the same
      // id could belong to a different button of the root.
      if (kind == kPush && parent == root) SendMessageW(root, DM_SETDEFID, idOf(w), 0);
      // Needed only when a push button gains or loses the focus. On a loss to another kind of
      // control the null handle gives the mark back to the default id.
      if (kind == kPush || (uint32_t(from) && GetWindowType(from) == kPush))
        moveDefault(root, kind == kPush ? w : HWND{});
      // Entering a field by any route selects its whole text, before the control handles the focus
      // itself.
      if (kind == kEntry || kind == kMle) SendMessageW(w, EM_SETSEL, 0, -1);
      return inClick(w, m, wp, lp);
    }
    case WM_SETCURSOR: {
      struct CursorRecord {
        int32_t kind;
        HCURSOR cursor;
      };
      // A record of kind 2 carries a cursor of the control's own. Returning TRUE stops the search,
      // which would otherwise set another shape.
      if (auto* c = prop<CursorRecord>(w, kCursor); c && c->kind == 2) {
        SetCursor(c->cursor);
        return TRUE;
      }
      break;
    }
    case WM_SETFONT: {
      // The control works with a copy, so the sender may delete its font at any time. The new copy
      // goes to the control and its children before the old one is deleted, so none of them is
      // left holding a dead font.
      HFONT copy = copyFont(HFONT(uint32_t(wp)));
      callPrevious(w, m, WPARAM(uint32_t(copy)), lp);
      tellChildren(w, m, WPARAM(uint32_t(copy)), lp);
      HFONT old = HFONT(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(w, kFontProp))));
      SetPropA(w, kFontProp, asHandle(uint32_t(copy)));
      if (uint32_t(old)) DeleteObject(old);
      return 1;
    }
    case WM_GETFONT: {
      // The answer is the control's copy, not the handle the program passed in, and it lasts only
      // until the next WM_SETFONT or the end of the control.
      if (HANDLE f = GetPropA(w, kFontProp)) return LRESULT(reinterpret_cast<uintptr_t>(f));
      break;
    }
  }
  return callPrevious(w, m, wp, lp);
}

int HandleDialogKey(HWND w, UINT m, WPARAM wp) {
  if (m != WM_KEYDOWN || wp != VK_TAB) return 0;
  // A negative state means the key is down. Tab with Ctrl or Alt is left to other handlers.
  if (GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0) return 0;  // AltGr counts as Alt
  HWND next = GetNextTabItem(w, GetKeyState(VK_SHIFT) >= 0);
  if (!uint32_t(next)) return 0;
  // TRUE says that wp is a window handle and not a direction. The root gets the message because
  // the next stop may lie in another nested dialog.
  SendMessageW(GetAncestor(w, GA_ROOT), WM_NEXTDLGCTL, WPARAM(uint32_t(next)), TRUE);
  return 1;
}

// Lists every descendant of the root in enumeration order and scans for the nearest stop on the
// wanted side of w, wrapping at the ends. With stops A, B and C, forward from C gives A and
// backward from A gives C. The result is null when there is no other stop.
HWND GetNextTabItem(HWND w, BOOL forward) {
  struct Walk {
    std::vector<HWND> all;
  } walk;
  HWND root = GetAncestor(w, GA_ROOT);
  if (!uint32_t(root)) return HWND{};
  EnumChildWindows(
      root,
      [](HWND c, LPARAM l) {
        reinterpret_cast<Walk*>(l)->all.push_back(c);
        return TRUE;
      },
      LPARAM(&walk));
  // A candidate stands for itself, or a plain child of a combo box, list box, list view or spin
  // button for that control; -1 when the window is no stop.
  auto standsFor = [](HWND c) -> HWND {
    HWND control = c;
    if (!record(c)) {
      HWND p = GetParent(c);
      int k = kindOf(p);
      // kindOf gives kPlain for a window without a record, so passing this test also proves that p
      // has one, and r below is not null.
      if (k != kCombo && k != kListBox && k != kListView && k != kSpin) return HWND{};
      control = p;
    }
    ControlRecord* r = record(control);
    if (!(r->flags & kControlNavigates) || !IsWindowEnabled(control) || !IsWindowVisible(control)) return HWND{};
    if (!(GetWindowLongPtrW(control, GWL_STYLE) & WS_TABSTOP)) return HWND{};
    // Controls that describe themselves as static text take no focus by Tab, whatever their style
    // says.
    if (SendMessageW(control, WM_GETDLGCODE, 0, 0) & DLGC_STATIC) return HWND{};
    return control;
  };
  long at = -1;
  for (size_t i = 0; i < walk.all.size(); ++i)
    if (walk.all[i] == w) at = long(i);
  // When w is the inner field of a combo box, self is the combo box, so its other inner windows
  // are skipped and Tab leaves the control.
  HWND self = at >= 0 ? standsFor(w) : HWND{};
  HWND first{}, last{}, after{}, before{};
  for (size_t i = 0; i < walk.all.size(); ++i) {
    HWND c = standsFor(walk.all[i]);
    if (!uint32_t(c) || c == self) continue;
    if (!uint32_t(first)) first = c;
    last = c;
    // after keeps the first stop beyond w, while before is overwritten until the scan reaches w
    // and so ends as the nearest one in front. If w is not in the list both stay null, and the
    // wrap to first or last decides.
    if (at >= 0 && long(i) > at && !uint32_t(after)) after = c;
    if (at >= 0 && long(i) < at) before = c;
  }
  if (forward) return uint32_t(after) ? after : first;
  return uint32_t(before) ? before : last;
}

HWND IsChildOfTab(HWND w) {
  // Climbs until it meets a tab control or a window that is no child. The nearest tab control
  // decides: with style bit 0x100 the answer is null, and no outer one is tried.
  for (HWND a = w; uint32_t(a) && (GetWindowLongPtrW(a, GWL_STYLE) & WS_CHILD);) {
    a = GetParent(a);
    if (kindOf(a) == kTab) return (GetWindowLongPtrW(a, GWL_STYLE) & 0x100) ? HWND{} : a;
  }
  return HWND{};
}

HWND GetDlgItemByName(HWND w, const char* name) {
  // A null or empty name and "0" all mean the window itself.
  if (!name || !*name || !std::strcmp(name, "0")) return w;
  for (HWND c = GetWindow(w, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) {
    // Only direct children are searched, and the first exact match wins; case counts.
    auto* n = prop<const char>(c, "KALO Property - Name");
    if (n && !std::strcmp(n, name)) return c;
  }
  return HWND{};
}

BOOL ChildControlFromPointProc(HWND child, LPARAM l) {
  auto* q = reinterpret_cast<ChildFromPoint*>(l);
  // TRUE asks the enumeration to go on. Deeper descendants are passed over by the parent test, as
  // are hidden windows and those without a record.
  if (!q || GetParent(child) != q->parent || !IsWindowVisible(child) || !record(child)) return TRUE;
  RECT r;
  GetWindowRect(child, &r);
  POINT tl{r.left, r.top}, br{r.right, r.bottom};
  ScreenToClient(q->parent, &tl);
  ScreenToClient(q->parent, &br);
  // The right and bottom edges are outside: a control from 10 to 50 is hit at 10 to 49, so
  // neighbours that touch do not both match.
  if (q->point.x < tl.x || q->point.x >= br.x || q->point.y < tl.y || q->point.y >= br.y) return TRUE;
  // A later match replaces a group box found earlier; if none follows, the group box remains the
  // answer.
  q->found = child;
  return kindOf(child) == kGroup;  // a group box lets a control inside it be found
}

}  // extern "C"
