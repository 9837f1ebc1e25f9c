// The context-help popup: a word-wrapped note in a bumped box with a checkered shadow, opened
// by ShowContextHelp from a control's (or its group's) or a menu item's help text, and closed
// by the first click, a key pressed and released while it is up, or losing activation. One
// popup at a time: its text, font and measures are the process's, replaced by the next popup.
#include <cstdlib>
#include <mutex>
#include <string>

#include "kalo/cdr.h"
#include "kalo/charcodes.h"
#include "kalo/panekit.h"

namespace {

// Finds the help block for a control or menu item, renders it as text and puts it in a small popup
// window. ShowContextHelp does the lookup and rendering, then passes the text as the creation
// parameter. During WM_CREATE the window procedure copies the text into the shared popup state,
// measures it and sizes the window, so painting needs only that state. Handlers compare the
// state's window with their own before using it, because a newer popup may have taken it over.
const char* const kHelpProp = "KALO Property - Context Help";
constexpr int kWrapUnits = 65;

struct Popup {
  HWND w{};
  std::u16string text;
  HFONT font{};
  int unit = 1, line = 1;
  // Set by a key press that reaches the popup itself, so releasing the key that summoned the help
  // does not close it.
  bool keyDown = false;
};
Popup popup;

// The width unit and line height of the font, as GetAverageUnits measures them.
void measure(HWND w, HFONT f, int& unit, int& line) {
  static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  HDC dc = GetDC(w);
  HFONT old = SelectObject(dc, f);
  SIZE s{};
  GetTextExtentPoint32W(dc, kLetters, 52, &s);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  // The 52 letters' width over 26 is twice the average, so adding 1 and halving rounds to nearest:
  // 390 pixels give 15, then 8. The floor of 1 keeps later layout sums from collapsing.
  unit = std::max(1, int((s.cx / 26 + 1) / 2));
  line = std::max(1, int(tm.tmHeight));
}

HFONT popupFont(bool image) {
  LOGFONTW lf{};
  if (image) {
    lf.lfHeight = SettingsBlock && SettingsBlock->DefaultFont.lfHeight ? SettingsBlock->DefaultFont.lfHeight
                                                                       : DialogLogFont.lfHeight;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = SYMBOL_CHARSET;
    lf.lfPitchAndFamily = FIXED_PITCH;
    // The copy writes no terminator; the zeroed LOGFONTW supplies it.
    std::u16string face = u"KALO Image";
    face.copy(lf.lfFaceName, face.size());
  } else {
    NONCLIENTMETRICSW nc{};
    nc.cbSize = sizeof nc;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof nc, &nc, 0);
    lf = nc.lfStatusFont;
  }
  return CreateFontIndirectW(&lf);
}

LRESULT create(HWND w, const CREATESTRUCTW* cs) {
  // Returning -1 makes window creation fail, and the shared state has not been touched yet.
  if (!cs || !cs->lpCreateParams) return -1;
  if (uint32_t(popup.font)) DeleteObject(popup.font);  // a popup still up gives its state over
  popup = Popup{};
  popup.w = w;
  // The parameter carries no type, so this test has to agree with the text format ShowContextHelp
  // rendered for the class it chose.
  if (IsWindowUnicode(w)) {
    popup.text = static_cast<const char16_t*>(cs->lpCreateParams);
  } else {
    std::string bytes = static_cast<const char*>(cs->lpCreateParams);
    popup.text.assign(bytes.size(), u'\0');
    C1toC2(reinterpret_cast<const uint8_t*>(bytes.data()), reinterpret_cast<uint16_t*>(popup.text.data()),
           bytes.size());
  }
  bool image = cs->style & 1;
  popup.font = popupFont(image);
  measure(w, popup.font, popup.unit, popup.line);
  int u = popup.unit, h = popup.line;
  RECT text{0, 0, kWrapUnits * u, 0};
  HDC dc = GetDC(w);
  HFONT old = SelectObject(dc, popup.font);
  DrawTextW(dc, popup.text.c_str(), int(popup.text.size()), &text, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  // Must match the insets in paint. With a unit of 7, a line height of 16 and text of 200 by 48,
  // the window is 223 by 77; paint then has 202 pixels of width for the text, so it wraps as
  // measured.
  int width = 3 * u + (text.right - text.left) + 2;
  int height = (text.bottom - text.top) + u + int(1.25 * h) + 2;
  int x = cs->x, y = cs->y;
  if (!image) {
    x = std::max(x - width / 2, u);
    y = std::max(y + h, h);
  }
  RECT desk{};
  GetWindowRect(GetDesktopWindow(), &desk);
  x = std::min(x, int(desk.right) - width - u);
  y = std::min(y, int(desk.bottom) - h / 2 - height);
  // Repeated because fitting a tall popup to the bottom edge can push its top above the screen.
  y = std::max(y, h);
  SetWindowPos(w, HWND{}, x, y, width, height, SWP_NOZORDER);
  return 0;
}

void paint(HWND w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT c;
  GetClientRect(w, &c);
  int u = popup.unit, h = popup.line;
  // The shadow: every other pixel darkened, below and right of the box.
  static const WORD kChecker[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
  HBITMAP bits = CreateBitmap(8, 8, 1, 1, kChecker);
  HBRUSH shade = CreatePatternBrush(bits);
  HBRUSH oldBrush = SelectObject(dc, shade);
  HPEN oldPen = SelectObject(dc, HPEN(uint32_t(GetStockObject(NULL_PEN))));
  // Masking combines the brush with what is already on screen: white brush pixels leave it alone
  // and black ones darken it. This relies on the device context's default colours, so it comes
  // before the text colour is set.
  int oldRop = SetROP2(dc, R2_MASKPEN);
  // With a null pen the rectangle comes out one pixel smaller each way, hence the extra 1 on the
  // right and bottom.
  Rectangle(dc, c.left + u, c.top + u, c.right + 1, c.bottom + 1);
  SetROP2(dc, oldRop);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(shade);
  DeleteObject(bits);
  RECT box{c.left, c.top, c.right - u, c.bottom - u};
  DrawEdge(dc, &box, EDGE_BUMP, BF_RECT | BF_ADJUST);
  FillRect(dc, &box, GetSysColorBrush(COLOR_INFOBK));
  RECT text = box;
  OffsetRect(&text, u, h / 2);
  // The offset moved the right edge out by one unit too; taking back one and a half ends the text
  // half a unit inside the box.
  text.right -= int(1.5 * u);
  HFONT oldFont = SelectObject(dc, popup.w == w ? popup.font : HFONT{});
  SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
  SetBkMode(dc, TRANSPARENT);
  // A window whose state was taken over draws its box without text.
  if (popup.w == w) DrawTextW(dc, popup.text.c_str(), int(popup.text.size()), &text, DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, oldFont);
  EndPaint(w, &ps);
}

}  // namespace

extern "C" {

LRESULT ContextHelpProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE: return create(w, reinterpret_cast<const CREATESTRUCTW*>(lp));
    case WM_PAINT: paint(w); return 1;
    // Leaves the pixels under the popup in place for the shadow to darken.
    case WM_ERASEBKGND: return 0;
    case WM_GETDLGCODE: return 256;  // the design's answer: the popup wants the keys
    case WM_ACTIVATE:
      // Posted, not destroyed here, so the window does not go away in the middle of the activation
      // change.
      if (LOWORD(wp) == WA_INACTIVE) PostMessageW(w, WM_USER, 0, 0);
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (popup.w == w) popup.keyDown = true;
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (popup.w == w && popup.keyDown) DestroyWindow(w);  // a key that went down before stays
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_USER: DestroyWindow(w); return 0;
    case WM_DESTROY:
      // A replaced popup closing late must not delete the font or clear the text of its successor.
      if (popup.w == w) {
        if (uint32_t(popup.font)) DeleteObject(popup.font);
        popup = Popup{};
      }
      return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

int ShowContextHelp(HWND w, const HELPINFO* info) {
  if (!info) return 0;
  const void* help = nullptr;
  POINT at{};
  if (info->iContextType == HELPINFO_WINDOW) {
    HWND control = HWND(uint32_t(reinterpret_cast<uintptr_t>(info->hItemHandle)));
    if (!IsChild(w, control)) return 0;
    help = GetPropA(control, kHelpProp);
    if (!help) {
      // A control that starts its own group has no earlier one to inherit help from.
      if (GetWindowLongPtrW(control, GWL_STYLE) & WS_GROUP) return 0;
      HWND dlg = GetParent(control);
      HWND c = control;
      do {  // back through the group to the control that starts it
        c = GetNextDlgGroupItem(dlg, c, TRUE);
      } while (uint32_t(c) && c != control && !(GetWindowLongPtrW(c, GWL_STYLE) & WS_GROUP));
      if (!uint32_t(c) || c == control) return 0;
      help = GetPropA(c, kHelpProp);
    }
    RECT r;
    // Placed by the control that was asked about, even when the text comes from its group's first
    // control.
    GetWindowRect(control, &r);
    at = {r.left, r.top};
  } else if (info->iContextType == HELPINFO_MENUITEM) {
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_DATA;
    HMENU menu = HMENU(uint32_t(reinterpret_cast<uintptr_t>(info->hItemHandle)));
    if (!GetMenuItemInfoW(menu, UINT(info->iCtrlId), FALSE, &mi) || !mi.dwItemData) return 0;
    help = reinterpret_cast<const MenuItemData*>(mi.dwItemData)->help;
    at = info->MousePos;
  } else {
    return 0;
  }
  if (!help) return 0;
  uint32_t length = static_cast<const CdrHeader*>(help)->size;
  if (CdrValidate(help, length, nullptr) != CDR_OK) return 0;
  bool unicode = IsWindowUnicode(w);
  UINT target = unicode ? CF_UNICODETEXT : CF_TEXT;
  uint32_t size = 0;
  // The first call has no buffer and answers 1 with the size needed; the second fills the buffer
  // and answers 0.
  if (RenderData(FormatKALOCdr, help, length, target, nullptr, &size) != 1 || !size) return 0;
  // The two extra zero bytes end the text in either character width, since create reads up to a
  // terminator.
  void* buf = calloc(1, size + 2);
  if (!buf) return 0;
  if (RenderData(FormatKALOCdr, help, length, target, buf, &size) != 0) {
    free(buf);
    return 0;
  }
  // Created with no size; create works out the final place and size from the text.
  HWND shown = unicode ? CreateWindowExW(WS_EX_TOOLWINDOW, u"KALO Context Help Unicode Class", u"",
                                         WS_POPUP | WS_VISIBLE, at.x, at.y, 0, 0, w, 0, CodeDllInstance, buf)
                       : CreateWindowExA(WS_EX_TOOLWINDOW, "KALO Context Help Class", "", WS_POPUP | WS_VISIBLE, at.x,
                                         at.y, 0, 0, w, 0, CodeDllInstance, buf);
  // WM_CREATE has run by the time the create call returns, and create keeps its own copy of the
  // text.
  free(buf);
  return uint32_t(shown) ? 1 : 0;
}

}  // extern "C"
