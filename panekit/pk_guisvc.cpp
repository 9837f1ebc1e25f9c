// GUI services for ordinary window chores: button sizes from text sizes, submenus by text, the
// placing of dialog children that follow their parent's size, text measurement, and the
// check-box and radio-button drawing in a control's colour properties. No platform visual styles
// exist here, so the classic forms of the sizes and the box are the ones used.
#include <algorithm>
#include <string>

#include "kalo/panekit.h"

namespace {

constexpr int kClientId = 32776;  // the frame's client child: never placed by its Offset record
constexpr int kMenuCheck = 13;    // the menu check mark's size, as the classic scheme draws it

std::u16string menuText(HMENU m, int pos) {
  WCHAR buf[256]{};
  int n = GetMenuStringW(m, UINT(pos), buf, 256, MF_BYPOSITION);
  return std::u16string(buf, size_t(std::max(n, 0)));
}

COLORREF propColor(HWND w, const WCHAR* name, bool& set) {
  auto v = uint32_t(uintptr_t(GetPropW(w, name)));
  set = v != 0;  // a colour is stored with its top byte 0xFF, so 0 means none
  return v & 0xFFFFFF;
}

}  // namespace

extern "C" {

void CalculateButtonSize(int* width, int* height) {
  if (!width || !height) return;
  RECT r{0, 0, *width, *height};
  int focus = 1;  // the focus border: the system does not say otherwise
  InflateRect(&r, 2, 2);
  if (r.right - r.left > 32 && r.bottom - r.top > 32) InflateRect(&r, 2 * focus + 2, 2 * focus + 2);
  InflateRect(&r, GetSystemMetrics(SM_CXEDGE), GetSystemMetrics(SM_CYEDGE));
  InflateRect(&r, 1, 1);
  *width = r.right - r.left;
  *height = r.bottom - r.top;
}

HMENU FindSubMenuHandle(HMENU menu, const WCHAR* text) {
  if (!text || !IsMenu(menu)) return HMENU{};
  std::u16string want(text);
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    HMENU sub = GetSubMenu(menu, i);
    if (!uint32_t(sub)) continue;
    if (menuText(menu, i) == want) return sub;
    if (HMENU inner = FindSubMenuHandle(sub, text); uint32_t(inner)) return inner;
  }
  return HMENU{};
}

int FindSubMenuIndex(HMENU menu, const WCHAR* text) {
  if (!text || !IsMenu(menu)) return 0;
  std::u16string want(text);
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i)
    if (uint32_t(GetSubMenu(menu, i)) && menuText(menu, i) == want) return i;  // index 0 reads as none
  return 0;
}

BOOL CountOffsetChildrenProc(HWND child, LPARAM lp) {
  auto* c = reinterpret_cast<OffsetCount*>(lp);
  if (c && GetParent(child) == c->window && GetDlgCtrlID(child) != kClientId &&
      GetPropW(child, u"KALO Property - Offset"))
    ++c->count;
  return TRUE;
}

BOOL LayoutOffsetChildProc(HWND child, LPARAM lp) {
  auto* l = reinterpret_cast<OffsetLayout*>(lp);
  if (!l || GetParent(child) != l->window || GetDlgCtrlID(child) == kClientId) return TRUE;
  auto* o = static_cast<const OffsetRecord*>(GetPropW(child, u"KALO Property - Offset"));
  if (!o) return TRUE;
  RECT pc;
  GetClientRect(l->window, &pc);
  int W = pc.right, H = pc.bottom;
  RECT n{o->percent[0] * W / 100 + o->pixels[0], (100 - o->percent[1]) * H / 100 + o->pixels[1],
         o->percent[2] * W / 100 + o->pixels[2], (100 - o->percent[3]) * H / 100 + o->pixels[3]};
  RECT cur;
  GetWindowRect(child, &cur);
  MapWindowPoints(HWND{}, l->window, reinterpret_cast<POINT*>(&cur), 2);
  if (EqualRect(&n, &cur)) return TRUE;
  UINT flags = SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOCOPYBITS;
  if (n.left == cur.left && n.top == cur.top) flags |= SWP_NOMOVE;
  if (n.right - n.left == cur.right - cur.left && n.bottom - n.top == cur.bottom - cur.top) flags |= SWP_NOSIZE;
  if (l->batch)
    l->batch = DeferWindowPos(l->batch, child, HWND{}, n.left, n.top, n.right - n.left, n.bottom - n.top, flags);
  return TRUE;
}

int QueryTextSizeW(HFONT font, const WCHAR* text) {
  if (!text) return 0;
  HDC dc = CreateCompatibleDC(HDC{});  // measured as on the screen
  HGDIOBJ old = SelectObject(dc, toObj(font));
  SIZE sz{0, 0};
  GetTextExtentPoint32W(dc, text, int(std::char_traits<char16_t>::length(text)), &sz);
  if (uint32_t(old)) SelectObject(dc, old);
  DeleteDC(dc);
  return sz.cx;
}

void QueryTextSizeWrapW(HFONT font, const WCHAR* text, int* width, int* height) {
  if (!width || !height) return;
  *width = *height = 0;
  if (!text) return;
  int unit = 0, lineHeight = 0;
  GetAverageUnits(font, &unit, &lineHeight);
  int wrap = std::min(60 * unit, GetSystemMetrics(SM_CXSCREEN) * 3 / 4);
  HDC dc = CreateCompatibleDC(HDC{});
  HGDIOBJ old = SelectObject(dc, toObj(font));
  RECT r{0, 0, wrap, 0};
  DrawTextW(dc, text, -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
  if (uint32_t(old)) SelectObject(dc, old);
  DeleteDC(dc);
  *width = r.right - r.left;
  *height = r.bottom - r.top;
}

void DrawThemedButton(HWND button, HDC dc, int kind) {
  bool focus = GetFocus() == button;
  bool checked = SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED;
  bool enabled = IsWindowEnabled(button);
  RECT client;
  GetClientRect(button, &client);
  bool hasText = false, hasBack = false;
  COLORREF text = propColor(button, u"KALO Property - Text Color", hasText);
  COLORREF back = propColor(button, u"KALO Property - Back Color", hasBack);
  if (hasBack) {
    HBRUSH b = CreateSolidBrush(back);
    FillRect(dc, &client, b);
    DeleteObject(b);
  } else {
    // The parent's background, as it colours its buttons.
    HBRUSH b = HBRUSH(
        uint32_t(SendMessageW(GetParent(button), WM_CTLCOLORBTN, WPARAM(uint32_t(dc)), LPARAM(uint32_t(button)))));
    FillRect(dc, &client, uint32_t(b) ? b : GetSysColorBrush(COLOR_BTNFACE));
  }
  if (!hasText) text = GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  // The box: the classic transparent check box for both kinds, marked as the state says.
  RECT box{0, 1, kMenuCheck, 1 + kMenuCheck};
  if (kind == 1 || kind == 24) {
    RECT edge = box;
    DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
    if (checked) {
      HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
      HGDIOBJ oldPen = SelectObject(dc, toObj(pen));
      for (int d = 0; d < 3; ++d) {  // a tick three pixels thick
        MoveToEx(dc, 3, 5 + d, nullptr);
        LineTo(dc, 5, 7 + d);
        LineTo(dc, 10, 2 + d);
      }
      SelectObject(dc, oldPen);
      DeleteObject(pen);
    }
  }
  HFONT font = HFONT(uint32_t(SendMessageW(button, WM_GETFONT, 0, 0)));
  if (!uint32_t(font)) font = HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT)));
  HGDIOBJ oldFont = SelectObject(dc, toObj(font));
  int oldMode = SetBkMode(dc, TRANSPARENT);
  COLORREF oldColor = SetTextColor(dc, text);
  int n = GetWindowTextLengthW(button);
  std::u16string label(size_t(n) + 1, u'\0');
  GetWindowTextW(button, label.data(), n + 1);
  label.resize(size_t(n));
  RECT tr{box.right + 3, client.top, client.right, client.bottom};
  DrawTextW(dc, label.c_str(), n, &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  if (focus && n) {
    RECT ext = tr;
    DrawTextW(dc, label.c_str(), n, &ext, DT_SINGLELINE | DT_CALCRECT);
    int h = ext.bottom - ext.top;
    RECT fr{tr.left - 1, (client.bottom - h) / 2 - 1, ext.right + 1, (client.bottom - h) / 2 + h + 1};
    DrawFocusRect(dc, &fr);
  }
  SetTextColor(dc, oldColor);
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldFont);
}

}  // extern "C"
