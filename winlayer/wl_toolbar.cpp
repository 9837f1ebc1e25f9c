// The toolbar ("ToolbarWindow32"): a row of buttons (images, texts, states, check groups and
// separators) along the top of its parent. Images come from the toolbar's own list, filled by
// TB_ADDBITMAP (the bundled standard set) or given with TB_SETIMAGELIST. With TBSTYLE_TOOLTIPS
// each button is a tool of the toolbar's tip, whose text the parent gives by TTN_GETDISPINFOW.
#include <algorithm>
#include <vector>

#include "wl_ccmodel.h"

namespace kalo::wl {
namespace {

// Pixels given to a separator whose image field holds no positive width of its own.
constexpr int kSepWidth = 8;

// One button as the bar keeps it. In a separator the image field is a width in pixels, not an
// image index; in a button a negative image means no picture. The text is a copy, so later
// additions to the string pool do not touch it.
struct Button {
  int image = 0, command = 0;
  BYTE state = TBSTATE_ENABLED, style = TBSTYLE_BUTTON;
  uintptr_t data = 0;
  std::u16string text;
};

// State of one toolbar window. No button rectangle is kept here: painting, hit testing and the
// tips each compute the layout anew from these fields, and only the tip holds copies, which
// syncTips refreshes.
struct Toolbar {
  std::vector<Button> buttons;
  std::vector<std::u16string> strings;  // TB_ADDSTRINGW's pool
  // The own list is created by TB_ADDBITMAP and destroyed with the window. The given list stays
  // the caller's, is not freed here, and takes the place of the own one while it is set.
  HIMAGELIST own = nullptr, given = nullptr;
  // The image size used for measuring, then the least button size asked for by TB_SETBUTTONSIZE,
  // where zero leaves the measured size alone.
  int bmpW = 16, bmpH = 16, btnW = 0, btnH = 0;
  HWND tips{};
  std::vector<UINT_PTR> tools;  // the commands given to the tip as tools
  HFONT font{};
  // The button the mouse went down on, or -1, and below it whether the pointer is still over that
  // button. The mouse's press shows only while both hold, and a release outside sends no command.
  int pressed = -1;
  bool inside = false;
  bool placing = false;  // inside placeSelf, whose move sends WM_SIZE back
};

// Allocated at first use and not deleted, so no static destructor takes the states away from
// windows that are still closing at exit.
Models<Toolbar>& bars() {
  static auto* m = new Models<Toolbar>;
  return *m;
}

// Read from the window at each use, so a style changed after creation counts from the next layout
// or paint.
DWORD styleOf(HWND w) { return DWORD(GetWindowLongPtrW(w, GWL_STYLE)); }
HIMAGELIST imagesOf(const Toolbar& t) { return t.given ? t.given : t.own; }

// A single labelled button is enough for buttonSize to make room for text in the common height,
// which keeps the whole bar at one row height.
bool anyText(const Toolbar& t) {
  return std::any_of(t.buttons.begin(), t.buttons.end(), [](const Button& b) { return !b.text.empty(); });
}

// A separator that also carries the autosize bit remains a separator and takes its width from its
// image field.
bool autosized(const Button& b) { return (b.style & TBSTYLE_AUTOSIZE) && !(b.style & TBSTYLE_SEP); }

// Measures in whatever font is selected into dc, so the caller must select the control's font
// first. An empty text is 0 wide.
int textWidth(HDC dc, const Button& b) {
  SIZE sz{};
  if (!b.text.empty()) GetTextExtentPoint32W(dc, b.text.c_str(), int(b.text.size()), &sz);
  return int(sz.cx);
}

// The common button size. Its width is widened by the texts of fixed-size buttons only: an
// autosized button measures itself, so a long label never widens the picture buttons.
SIZE buttonSize(HWND w, const Toolbar& t) {
  int textH = anyText(t) ? fontHeight(w, t.font) + 2 : 0;
  bool list = styleOf(w) & TBSTYLE_LIST;
  // With 16 by 16 images and a font 13 high, textH is 15. A list bar, with text beside the
  // picture, is max(22, 21) = 22 high; any other bar puts the text below and needs 16 + 6 + 15 =
  // 37. The width starts from 16 + 7 = 23.
  int cx = t.bmpW + 7, cy = list ? std::max(t.bmpH + 6, textH + 6) : t.bmpH + 6 + textH;
  if (anyText(t)) {
    HDC dc = GetDC(w);
    HFONT old = SelectObject(dc, controlFont(t.font));
    for (auto& b : t.buttons) {
      if (autosized(b) || b.text.empty()) continue;
      int tw = textWidth(dc, b);
      // A text 40 wide asks for 16 + 10 + 40 = 66 in a list bar, where the picture stands beside
      // it, and for 48 otherwise.
      cx = std::max(cx, list ? t.bmpW + 10 + tw : tw + 8);
    }
    SelectObject(dc, old);
    ReleaseDC(w, dc);
  }
  // The size set by TB_SETBUTTONSIZE is a minimum: 50 widens a measured 23 to 50, but does not cut
  // a button that needs 66.
  return SIZE{std::max(cx, t.btnW), std::max(cy, t.btnH)};
}

// Each button's width: separators their own, autosized buttons their picture and text, the
// others the common width.
std::vector<int> buttonWidths(HWND w, const Toolbar& t, int common) {
  // Starting from the common width leaves only separators and autosized buttons for the loop to
  // change.
  std::vector<int> out(t.buttons.size(), common);
  bool list = styleOf(w) & TBSTYLE_LIST;
  HDC dc = GetDC(w);
  HFONT old = SelectObject(dc, controlFont(t.font));
  for (size_t i = 0; i < t.buttons.size(); ++i) {
    const Button& b = t.buttons[i];
    if (b.style & TBSTYLE_SEP) {
      out[i] = b.image > 0 ? b.image : kSepWidth;
    } else if (autosized(b)) {
      // The floor for an autosized button, so a short label never makes it narrower than a picture
      // button. In a list bar with 16-pixel images a text 40 wide gives 20 + 40 + 10 = 70 with a
      // picture and 50 without; a text 6 wide without a picture gives 16 and is raised to 23.
      int picture = std::max(t.btnW, t.bmpW + 7);
      if (b.text.empty()) out[i] = picture;
      else if (list) out[i] = std::max(picture, (b.image >= 0 ? t.bmpW + 4 : 0) + textWidth(dc, b) + 10);
      else out[i] = std::max(picture, textWidth(dc, b) + 8);
    }
  }
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  return out;
}

// The buttons' places at a bar width: a wrapable bar starts a new row where the next button
// would pass its right edge, so every button stays within the bar.
std::vector<RECT> layoutAt(HWND w, const Toolbar& t, int width) {
  // One rectangle for each button, at the button's own index. Hidden buttons and dropped
  // separators get an empty one, so callers can index the result by button number.
  std::vector<RECT> out(t.buttons.size());
  SIZE b = buttonSize(w, t);
  std::vector<int> widths = buttonWidths(w, t, b.cx);
  // With a divider the rows start at 4, clear of the two-pixel line that paint draws along the
  // top.
  int x = 4, y = (styleOf(w) & CCS_NODIVIDER) ? 2 : 4;
  bool wrap = styleOf(w) & TBSTYLE_WRAPABLE;
  for (size_t i = 0; i < t.buttons.size(); ++i) {
    const Button& bt = t.buttons[i];
    if (bt.state & TBSTATE_HIDDEN) {
      // An empty rectangle takes no room in the row, and no point lies inside it.
      out[i] = RECT{x, y, x, y};
      continue;
    }
    int cx = widths[i];
    // With a width of 60 and buttons of 23, the first covers 4 to 27 and the second 27 to 50; the
    // third would end at 73, so it opens a new row at 4. The test x > 4 keeps a button wider than
    // the whole bar from leaving an empty row above itself.
    if (wrap && x > 4 && x + cx > width) {
      x = 4, y += b.cy + 2;
      // A separator that would open a row is not drawn.
      if (bt.style & TBSTYLE_SEP) {
        out[i] = RECT{x, y, x, y};
        continue;
      }
    }
    out[i] = RECT{x, y, x + cx, y + b.cy};
    x += cx;
    // This state ends the row after its button even on a bar without TBSTYLE_WRAPABLE. A hidden
    // button does not get this far, so its wrap bit has no effect.
    if (bt.state & TBSTATE_WRAP) x = 4, y += b.cy + 2;
  }
  return out;
}

// The layout at the present client width. Painting, hit testing, TB_GETITEMRECT and the tip's
// tools go through here, so what is seen and what is hit agree.
std::vector<RECT> layoutOf(HWND w, const Toolbar& t) {
  RECT rc;
  GetClientRect(w, &rc);
  return layoutAt(w, t, rc.right);
}

// Takes the width as a parameter because placeSelf asks before the window has it. With a divider
// and buttons 22 high, one row ends at 26 and the bar is 22 + 8 = 30; a second row runs from 28 to
// 50 and makes it 53.
int barHeight(HWND w, const Toolbar& t, int width) {
  int h = buttonSize(w, t).cy + ((styleOf(w) & CCS_NODIVIDER) ? 4 : 8);
  for (auto& r : layoutAt(w, t, width)) h = std::max(h, int(r.bottom) + 3);
  return h;
}

// Along the parent's top, as tall as its rows at the parent's width, unless told to stay
// where it was put.
void placeSelf(HWND w, Toolbar& t) {
  // Either style bit leaves both the place and the height to the owner.
  if (t.placing || (styleOf(w) & (CCS_NORESIZE | CCS_NOPARENTALIGN))) return;
  HWND p = GetParent(w);
  if (!uint32_t(p)) return;
  RECT pr;
  GetClientRect(p, &pr);
  // SetWindowPos brings WM_SIZE back to toolbarProc, which calls this function again. The flag
  // makes that inner call return at once; without it the bar would be moved again from within its
  // own move.
  t.placing = true;
  SetWindowPos(w, HWND{}, 0, 0, pr.right, barHeight(w, t, pr.right), SWP_NOZORDER | SWP_NOACTIVATE);
  t.placing = false;
}

// Takes all the tools back and adds them anew, since buttons may have come, gone or moved. The old
// ones are removed by the ids noted in t.tools, because the buttons they came from may no longer
// exist. Without a living tip it does nothing.
void syncTips(HWND w, Toolbar& t) {
  if (!IsWindow(t.tips)) return;
  auto rects = layoutOf(w, t);
  for (UINT_PTR id : t.tools) {
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti, ti.hwnd = w, ti.uId = id;
    SendMessageW(t.tips, TTM_DELTOOLW, 0, LPARAM(&ti));
  }
  t.tools.clear();
  for (size_t i = 0; i < t.buttons.size(); ++i) {
    if (t.buttons[i].style & TBSTYLE_SEP) continue;
    TOOLINFOW ti{};
    // TTF_SUBCLASS lets the tip watch the bar's mouse messages itself, so toolbarProc relays none.
    // The button's command is the tool's id, and the callback text makes the tip ask this window
    // by WM_NOTIFY whenever it is about to show.
    ti.cbSize = sizeof ti, ti.uFlags = TTF_SUBCLASS, ti.hwnd = w, ti.uId = UINT_PTR(t.buttons[i].command);
    ti.rect = rects[i], ti.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(t.tips, TTM_ADDTOOLW, 0, LPARAM(&ti));
    t.tools.push_back(ti.uId);
  }
}

// To be called after a change to the buttons, because the tip's rectangles are copies. It does not
// resize the bar; where placeSelf is needed it comes first, so that the rectangles are taken at
// the final width.
void changed(HWND w, Toolbar& t) {
  syncTips(w, t);
  InvalidateRect(w, nullptr, TRUE);
}

// Gives the first button with this command, or -1. Separators are passed over, since the command
// they carry, often 0, could equal a real button's.
int indexOf(const Toolbar& t, int command) {
  for (size_t i = 0; i < t.buttons.size(); ++i)
    if (t.buttons[i].command == command && !(t.buttons[i].style & TBSTYLE_SEP)) return int(i);
  return -1;
}

// A position past the end appends. It refuses to go beyond 4096 buttons, and it leaves placing and
// repainting to the caller, so a batch is laid out once.
bool insertButton(HWND w, Toolbar& t, size_t at, const TBBUTTON& in) {
  if (t.buttons.size() >= 4096) return false;
  Button b;
  b.image = in.iBitmap, b.command = in.idCommand, b.state = in.fsState, b.style = in.fsStyle, b.data = in.dwData;
  // The field is either a pool index or a pointer: values up to 0xFFFF are looked up in t.strings,
  // larger ones are read as text. An index outside the pool leaves the button without text.
  if (in.iString > 0xFFFF) b.text = textFromLparam(reinterpret_cast<LPCWSTR>(in.iString), 256);
  else if (in.iString >= 0 && size_t(in.iString) < t.strings.size()) b.text = t.strings[size_t(in.iString)];
  t.buttons.insert(t.buttons.begin() + long(std::min(at, t.buttons.size())), b);
  (void)w;
  return true;
}

// Checks a button; in a check group the others of its group are let go.
void setChecked(Toolbar& t, int i, bool on) {
  Button& b = t.buttons[size_t(i)];
  // TBSTYLE_CHECKGROUP is made of two bits, group and check, so both must be compared; a plain bit
  // test would also take an ordinary check button for a member.
  if (on && (b.style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) {
    auto inGroup = [&](int k) {
      return k >= 0 && size_t(k) < t.buttons.size() &&
             (t.buttons[size_t(k)].style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP;
    };
    // A group is the unbroken run of check-group buttons around i, and the first button of another
    // style ends it on either side. Two such runs with a separator between them are therefore
    // independent.
    for (int k = i - 1; inGroup(k); --k) t.buttons[size_t(k)].state &= BYTE(~TBSTATE_CHECKED);
    for (int k = i + 1; inGroup(k); ++k) t.buttons[size_t(k)].state &= BYTE(~TBSTATE_CHECKED);
  }
  if (on) b.state |= TBSTATE_CHECKED;
  else b.state &= BYTE(~TBSTATE_CHECKED);
}

// Draws everything from the state, background included, since WM_ERASEBKGND leaves that to this
// function.
void paint(HWND w, const Toolbar& t) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT rc;
  GetClientRect(w, &rc);
  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  if (!(styleOf(w) & CCS_NODIVIDER)) {
    RECT d{rc.left, rc.top, rc.right, rc.top + 2};
    DrawEdge(dc, &d, EDGE_ETCHED, BF_TOP);
  }
  auto rects = layoutOf(w, t);
  HFONT old = SelectObject(dc, controlFont(t.font));
  SetBkMode(dc, TRANSPARENT);
  bool flat = styleOf(w) & TBSTYLE_FLAT, list = styleOf(w) & TBSTYLE_LIST;
  for (size_t i = 0; i < t.buttons.size(); ++i) {
    const Button& b = t.buttons[i];
    RECT r = rects[i];
    if ((b.state & TBSTATE_HIDDEN) || r.right <= r.left) continue;
    if (b.style & TBSTYLE_SEP) {
      // A two-pixel line in the middle of the separator: between 27 and 35 it covers 30 to 32.
      RECT s{(r.left + r.right) / 2 - 1, r.top + 2, (r.left + r.right) / 2 + 1, r.bottom - 2};
      DrawEdge(dc, &s, EDGE_ETCHED, BF_LEFT);
      continue;
    }
    // Pressed by message, checked, and held by the mouse all look sunken. The mouse's press lives
    // in t.pressed and not in the button's state, so TB_GETSTATE does not report it.
    bool down = (b.state & (TBSTATE_PRESSED | TBSTATE_CHECKED)) || (int(i) == t.pressed && t.inside);
    if (down) {
      RECT e = r;
      if (b.state & TBSTATE_CHECKED) FillRect(dc, &e, GetSysColorBrush(COLOR_3DLIGHT));
      DrawEdge(dc, &e, flat ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
    } else if (!flat) {
      RECT e = r;
      DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
    }
    int off = down ? 1 : 0;
    bool enabled = b.state & TBSTATE_ENABLED;
    // Outside a list bar the picture is centred: on a button from 4 to 27 an image 16 wide starts
    // at (31 - 16) / 2 = 7.
    int ix = list ? r.left + 4 : (r.left + r.right - t.bmpW) / 2, iy = r.top + 3;
    if (HIMAGELIST il = imagesOf(t); il && b.image >= 0)
      ImageList_Draw(il, b.image, dc, ix + off, iy + off, enabled ? ILD_TRANSPARENT : ILD_BLEND25);
    if (!b.text.empty()) {
      // A list button without a picture starts its text near the left edge instead of behind an
      // empty picture space.
      int tx = b.image >= 0 ? ix + t.bmpW + 4 : r.left + 4;
      RECT tr = list ? RECT{tx + off, r.top + off, r.right - 2 + off, r.bottom + off}
                     : RECT{r.left + 2 + off, iy + t.bmpH + 1 + off, r.right - 2 + off, r.bottom - 1 + off};
      SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
      DrawTextW(dc, b.text.c_str(), int(b.text.size()), &tr, (list ? DT_LEFT | DT_VCENTER : DT_CENTER) | DT_SINGLELINE);
    }
  }
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

// Index of the button under a client point, or -1. Separators count as hits, so a caller that
// presses buttons must test the style itself.
int hitTest(HWND w, const Toolbar& t, POINT pt) {
  auto rects = layoutOf(w, t);
  for (size_t i = 0; i < rects.size(); ++i)
    if (PtInRect(&rects[i], pt) && !(t.buttons[i].state & TBSTATE_HIDDEN)) return int(i);
  return -1;
}

// The state lives from WM_NCCREATE to WM_NCDESTROY; a message that arrives outside that span finds
// none and gets the default handling.
LRESULT toolbarProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) bars().make(w);
  if (m == WM_NCDESTROY) {
    // These handles are kept only in the state, so they are released before it is dropped. A tip
    // owned by the bar may already have gone with it, hence the IsWindow test.
    if (auto tp = bars().get(w)) {
      if (tp->own) ImageList_Destroy(tp->own);
      if (IsWindow(tp->tips)) DestroyWindow(tp->tips);
    }
    bars().drop(w);
    return DefWindowProcW(w, m, wp, lp);
  }
  auto tp = bars().get(w);
  if (!tp) return DefWindowProcW(w, m, wp, lp);
  Toolbar& t = *tp;
  auto byCommand = [&](WPARAM id) { return indexOf(t, int(id)); };
  switch (m) {
    case WM_CREATE:
      // The style is looked at only here: a bar created without it has no tip until TB_SETTOOLTIPS
      // gives one.
      if (styleOf(w) & TBSTYLE_TOOLTIPS)
        t.tips = CreateWindowExW(0, TOOLTIPS_CLASSW, u"", WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, w, 0, nullptr, nullptr);
      placeSelf(w, t);
      return 0;
    case WM_SIZE:
      // The parent passes its own size on: the bar follows its width and wraps again.
      placeSelf(w, t);
      syncTips(w, t);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_PAINT: paint(w, t); return 0;
    // Nonzero says the background is dealt with; erasing it first and filling it again in paint
    // would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT:
      t.font = HFONT(uint32_t(wp));
      if (LOWORD(lp)) changed(w, t);
      return 0;
    case WM_GETFONT: return LRESULT(uint32_t(t.font));
    case WM_NOTIFY: {
      // The tip's question about a button goes to the parent, which knows the texts.
      auto* h = reinterpret_cast<NMHDR*>(lp);
      // The parent gets the same record pointer, so the text it fills in reaches the tip without
      // being copied here.
      if (h && h->hwndFrom == t.tips && uint32_t(GetParent(w))) return SendMessageW(GetParent(w), WM_NOTIFY, wp, lp);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      int i = hitTest(w, t, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      if (i < 0 || (t.buttons[size_t(i)].style & TBSTYLE_SEP) || !(t.buttons[size_t(i)].state & TBSTATE_ENABLED))
        return 0;
      t.pressed = i, t.inside = true;
      // The capture keeps mouse messages coming when the pointer leaves the bar, so the release is
      // seen wherever it happens.
      SetCapture(w);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (t.pressed >= 0) {
        bool in = hitTest(w, t, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}) == t.pressed;
        // Repaints only when the pointer crosses the button's edge, not at each move.
        if (in != t.inside) t.inside = in, InvalidateRect(w, nullptr, TRUE);
      }
      return 0;
    case WM_LBUTTONUP:
    // Losing the capture ends a press as a release does, but is never a click. ReleaseCapture
    // sends WM_CAPTURECHANGED back here, so the fields are reset before it: the inner call finds
    // pressed at -1 and returns, while the click goes on from the locals.
    case WM_CAPTURECHANGED: {
      int i = t.pressed;
      bool in = t.inside && m == WM_LBUTTONUP;
      t.pressed = -1, t.inside = false;
      if (m == WM_LBUTTONUP && GetCapture() == w) ReleaseCapture();
      // Buttons may have been deleted while one was held, so the index is checked again.
      if (i < 0 || size_t(i) >= t.buttons.size()) return 0;
      InvalidateRect(w, nullptr, TRUE);
      if (!in) return 0;
      Button& b = t.buttons[size_t(i)];
      // A click in a check group only ever checks, so one member stays down, while a plain check
      // button toggles. This comes before WM_COMMAND, so a parent that asks for the state in its
      // handler reads the new one.
      if ((b.style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) setChecked(t, i, true);
      else if (b.style & TBSTYLE_CHECK) setChecked(t, i, !(b.state & TBSTATE_CHECKED));
      // Copied out because the parent may delete buttons or destroy the bar while it handles the
      // command; nothing after the send touches b or t.
      int command = b.command;
      if (uint32_t(GetParent(w)))
        SendMessageW(GetParent(w), WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), LPARAM(uint32_t(w)));
      return 0;
    }

    case TB_BUTTONSTRUCTSIZE: return 0;
    case TB_ADDBUTTONSW:
    case TB_INSERTBUTTONW: {
      auto* in = reinterpret_cast<const TBBUTTON*>(lp);
      if (!in) return FALSE;
      // For an insertion wp is a position and lp one record; for an addition wp is a count and lp
      // an array of that many records.
      if (m == TB_INSERTBUTTONW) {
        if (!insertButton(w, t, size_t(wp), *in)) return FALSE;
      } else {
        if (wp > 4096) return FALSE;
        for (size_t k = 0; k < wp; ++k)
          if (!insertButton(w, t, t.buttons.size(), in[k])) return FALSE;
      }
      placeSelf(w, t);
      changed(w, t);
      return TRUE;
    }
    case TB_DELETEBUTTON:
      if (wp >= t.buttons.size()) return FALSE;
      t.buttons.erase(t.buttons.begin() + long(wp));
      changed(w, t);
      return TRUE;
    case TB_BUTTONCOUNT: return LRESULT(t.buttons.size());
    case TB_GETBUTTON: {
      auto* out = reinterpret_cast<TBBUTTON*>(lp);
      if (!out || wp >= t.buttons.size()) return FALSE;
      const Button& b = t.buttons[wp];
      *out = TBBUTTON{b.image, b.command, b.state, b.style, {}, b.data, 0};
      return TRUE;
    }
    case TB_COMMANDTOINDEX: return byCommand(wp);
    case TB_CHANGEBITMAP: {
      int i = byCommand(wp);
      if (i < 0) return FALSE;
      t.buttons[size_t(i)].image = int(LOWORD(lp));
      changed(w, t);
      return TRUE;
    }
    case TB_ADDSTRINGW: {
      if (wp) return -1;  // strings from resources: none here
      auto* s = reinterpret_cast<LPCWSTR>(lp);
      if (!s) return -1;
      int first = int(t.strings.size());
      // Several strings, each ended by a zero, the list by two.
      for (size_t guard = 0; *s && guard < 4096; ++guard) {
        std::u16string one = textFromLparam(s, 256);
        t.strings.push_back(one);
        // Steps over the text and its zero: for "Cut" and "Copy" the steps are 4 and 5, after
        // which the closing zero ends the loop.
        s += one.size() + 1;
      }
      return first;
    }
    case TB_ADDBITMAP: {
      auto* ab = reinterpret_cast<const TBADDBITMAP*>(lp);
      if (!ab) return -1;
      // The size matters only for the first bitmap, because the list is created once; later images
      // go into the size it already has.
      int size = ab->hInst == HINST_COMMCTRL && ab->nID == IDB_STD_LARGE_COLOR ? 24 : t.bmpW;
      if (!t.own) t.own = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 16, 16);
      if (ab->hInst == HINST_COMMCTRL) {
        if (ab->nID != IDB_STD_SMALL_COLOR && ab->nID != IDB_STD_LARGE_COLOR) return -1;
        int cx = 0, cy = 0;
        ImageList_GetIconSize(t.own, &cx, &cy);
        std::vector<uint32_t> px(size_t(cx) * size_t(cy));
        int first = -1;
        // Added in the order of the STD_ numbers, which start at 0, so an image is found at the
        // returned index plus its number: after 16 earlier images STD_COPY, which is 1, is at 17.
        for (int k = STD_CUT; k <= STD_PRINT; ++k) {
          standardIcon(k, cx, px.data());
          int at = ImageList_AddPixels(t.own, px.data(), RGB(255, 0, 255));
          if (first < 0) first = at;
        }
        changed(w, t);
        return first;
      }
      // A bitmap handle of the caller's, cut into images of the bitmap size.
      if (ab->hInst) return -1;
      int at = ImageList_AddMasked(t.own, HBITMAP(uint32_t(ab->nID)), RGB(192, 192, 192));
      changed(w, t);
      return at;
    }
    case TB_SETIMAGELIST: {
      // The former list is handed back, still the caller's to free. The new list's image size
      // feeds the measuring, which is why the bar is placed again; a null list brings the own one
      // back and leaves the sizes as they are.
      HIMAGELIST old = t.given;
      t.given = reinterpret_cast<HIMAGELIST>(lp);
      if (t.given) ImageList_GetIconSize(t.given, &t.bmpW, &t.bmpH);
      placeSelf(w, t);
      changed(w, t);
      return LRESULT(old);
    }
    case TB_GETIMAGELIST: return LRESULT(imagesOf(t));
    case TB_SETBITMAPSIZE:
      if (LOWORD(lp) == 0 || HIWORD(lp) == 0) return FALSE;
      t.bmpW = LOWORD(lp), t.bmpH = HIWORD(lp);
      return TRUE;
    case TB_SETBUTTONSIZE:
      t.btnW = LOWORD(lp), t.btnH = HIWORD(lp);
      changed(w, t);
      return TRUE;
    case TB_GETBUTTONSIZE: {
      SIZE b = buttonSize(w, t);
      return MAKELPARAM(b.cx, b.cy);
    }
    case TB_AUTOSIZE: placeSelf(w, t), changed(w, t); return 0;
    case TB_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!r || wp >= t.buttons.size()) return FALSE;
      *r = layoutOf(w, t)[wp];
      return TRUE;
    }
    case TB_HITTEST: {
      auto* pt = reinterpret_cast<POINT*>(lp);
      if (!pt) return -1;
      int i = hitTest(w, t, *pt);
      return i < 0 ? -1 : i;
    }
    case TB_GETTOOLTIPS: return LRESULT(uint32_t(t.tips));
    case TB_SETTOOLTIPS:
      t.tips = HWND(uint32_t(wp));
      syncTips(w, t);
      return 0;
    case TB_ENABLEBUTTON:
    case TB_CHECKBUTTON:
    case TB_PRESSBUTTON:
    case TB_HIDEBUTTON:
    case TB_INDETERMINATE: {
      int i = byCommand(wp);
      if (i < 0) return FALSE;
      Button& b = t.buttons[size_t(i)];
      // TB_CHECKBUTTON also ends up with the last bit here but does not use it: checking goes
      // through setChecked, which looks after the group.
      BYTE bit = m == TB_ENABLEBUTTON  ? TBSTATE_ENABLED
                 : m == TB_PRESSBUTTON ? TBSTATE_PRESSED
                 : m == TB_HIDEBUTTON  ? TBSTATE_HIDDEN
                                       : TBSTATE_INDETERMINATE;
      bool on = LOWORD(lp) != 0;
      if (m == TB_CHECKBUTTON) setChecked(t, i, on);
      else b.state = on ? BYTE(b.state | bit) : BYTE(b.state & ~bit);
      changed(w, t);
      return TRUE;
    }
    case TB_ISBUTTONENABLED:
    case TB_ISBUTTONCHECKED:
    case TB_ISBUTTONPRESSED:
    case TB_ISBUTTONHIDDEN: {
      int i = byCommand(wp);
      if (i < 0) return 0;
      BYTE bit = m == TB_ISBUTTONENABLED   ? TBSTATE_ENABLED
                 : m == TB_ISBUTTONCHECKED ? TBSTATE_CHECKED
                 : m == TB_ISBUTTONPRESSED ? TBSTATE_PRESSED
                                           : TBSTATE_HIDDEN;
      return (t.buttons[size_t(i)].state & bit) != 0;
    }
    case TB_GETSTATE: {
      int i = byCommand(wp);
      // The state is a byte, 0 to 255, so -1 for an unknown command cannot be mistaken for one.
      return i < 0 ? -1 : t.buttons[size_t(i)].state;
    }
    case TB_SETSTATE: {
      int i = byCommand(wp);
      if (i < 0) return FALSE;
      // Replaces all the bits at once, so a caller must include TBSTATE_ENABLED for the button to
      // stay usable.
      t.buttons[size_t(i)].state = BYTE(LOWORD(lp));
      changed(w, t);
      return TRUE;
    }
    default: break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

void registerToolbar() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
  wc.lpfnWndProc = toolbarProc;
  wc.lpszClassName = TOOLBARCLASSNAMEW;
  RegisterClassExW(&wc);
}

}  // namespace kalo::wl
