// Popup menus in windows of their own: each open level of a tracked menu is a top-level window of
// the class "#32768" (a tool window, so X11 shows it without decoration wherever it falls, past
// its owner's edges too). The tracking loop owns every level: it reads the thread's input itself,
// by screen position, and lets every other message through; a level never takes activation.
// An item's picture sits in the check column, which widens to the widest picture of its level;
// a row grows to its picture's height. A picture whose bitmap is gone is left out.
#include "wl_internal.h"

#include <algorithm>
#include <cwctype>

namespace kalo::wl {
namespace {

constexpr int kRow = kMenuBarHeight, kSeparator = 9, kPad = 8, kCheck = 18, kArrow = 14;
constexpr int kPictureMargin = 2;  // around a picture, inside its row and column

struct Row {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::u16string label, accel;  // the label keeps its '&'; the accelerator text follows a tab
  char16_t mnemonic = 0;
  int top = 0, bottom = 0;
  uint32_t picture = 0;  // a live bitmap: beside the label, or with MF_BITMAP the whole item
  SIZE pictureSize{0, 0};
};

struct Level {
  HMENU menu{};
  HWND w{};
  std::vector<Row> rows;
  RECT r{};  // on the screen
  int hot = -1;
  int check = kCheck;  // the check column's width: the label starts there
};

bool isSubmenu(const Row& r) { return r.flags & MF_POPUP; }
bool isSeparator(const Row& r) { return r.flags & MF_SEPARATOR; }
bool enabled(const Row& r) { return !(r.flags & (MF_GRAYED | MF_DISABLED)) && !isSeparator(r); }

char16_t mnemonicOf(const std::u16string& t) {
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if (t[i] == u'&') {
      if (t[i + 1] != u'&') return char16_t(std::towlower(wint_t(t[i + 1])));
      ++i;
    }
  return 0;
}

HFONT menuFont() { return HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT))); }

// A picture at (x, y); a disabled item's picture is embossed from its dark pixels, as the
// system draws a greyed image.
void drawPicture(HDC dc, const Row& r, int x, int y, bool grey) {
  HDC mem = CreateCompatibleDC(dc);
  HBITMAP old = SelectObject(mem, HBITMAP(r.picture));
  if (!grey) {
    BitBlt(dc, x, y, r.pictureSize.cx, r.pictureSize.cy, mem, 0, 0, SRCCOPY);
  } else {
    COLORREF light = GetSysColor(COLOR_BTNHIGHLIGHT), shade = GetSysColor(COLOR_BTNSHADOW);
    auto dark = [&](int i, int j) {
      COLORREF c = GetPixel(mem, i, j);
      return (c & 0xFF) * 30 + ((c >> 8) & 0xFF) * 59 + ((c >> 16) & 0xFF) * 11 < 128 * 100;
    };
    for (int pass = 0; pass < 2; ++pass)
      for (int j = 0; j < r.pictureSize.cy; ++j)
        for (int i = 0; i < r.pictureSize.cx; ++i)
          if (dark(i, j)) SetPixel(dc, x + i + 1 - pass, y + j + 1 - pass, pass ? shade : light);
  }
  SelectObject(mem, old);
  DeleteDC(mem);
}

LRESULT menuWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  auto* lv = reinterpret_cast<Level*>(GetWindowLongPtrW(w, GWLP_USERDATA));
  switch (m) {
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT rc;
      GetClientRect(w, &rc);
      FillRect(dc, &rc, GetSysColorBrush(COLOR_MENU));
      FrameRect(dc, &rc, GetSysColorBrush(COLOR_BTNSHADOW));
      if (lv) {
        HFONT old = SelectObject(dc, menuFont());
        SetBkMode(dc, TRANSPARENT);
        for (size_t i = 0; i < lv->rows.size(); ++i) {
          const Row& r = lv->rows[i];
          if (isSeparator(r)) {
            RECT line{rc.left + 3, (r.top + r.bottom) / 2, rc.right - 3, (r.top + r.bottom) / 2 + 1};
            FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
            continue;
          }
          bool hot = int(i) == lv->hot, grey = !enabled(r);
          RECT band{rc.left + 1, r.top, rc.right - 1, r.bottom};
          if (hot) FillRect(dc, &band, GetSysColorBrush(COLOR_HIGHLIGHT));
          COLORREF ink = GetSysColor(grey ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
          SetTextColor(dc, ink);
          int picTop = (r.top + r.bottom - int(r.pictureSize.cy)) / 2;
          if (r.picture && (r.flags & MF_BITMAP)) {
            drawPicture(dc, r, rc.left + lv->check, picTop, grey);
          } else if (r.picture) {
            int x = rc.left + (lv->check - int(r.pictureSize.cx)) / 2;
            drawPicture(dc, r, x, picTop, grey);
            if (r.flags & MF_CHECKED) {  // a checked picture is framed instead of ticked
              RECT f{x - 1, picTop - 1, x + r.pictureSize.cx + 1, picTop + r.pictureSize.cy + 1};
              FrameRect(dc, &f, GetSysColorBrush(COLOR_BTNSHADOW));
            }
          } else if (r.flags & MF_CHECKED) {  // a tick in the check column
            HPEN pen = CreatePen(PS_SOLID, 2, ink);
            HPEN op = SelectObject(dc, pen);
            int cy = (r.top + r.bottom) / 2;
            MoveToEx(dc, rc.left + 5, cy, nullptr);
            LineTo(dc, rc.left + 8, cy + 3);
            LineTo(dc, rc.left + 14, cy - 4);
            SelectObject(dc, op);
            DeleteObject(pen);
          }
          RECT tr{rc.left + lv->check, r.top, rc.right - kArrow, r.bottom};
          DrawTextW(dc, r.label.c_str(), int(r.label.size()), &tr, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
          if (!r.accel.empty())
            DrawTextW(dc, r.accel.c_str(), int(r.accel.size()), &tr,
                      DT_RIGHT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
          if (isSubmenu(r)) {
            int cx = rc.right - kArrow / 2 - 2, cy = (r.top + r.bottom) / 2;
            POINT tri[3] = {{cx - 2, cy - 4}, {cx + 2, cy}, {cx - 2, cy + 4}};
            HBRUSH ob = SelectObject(dc, CreateSolidBrush(ink));
            HPEN op = SelectObject(dc, HPEN(uint32_t(GetStockObject(NULL_PEN))));
            Polygon(dc, tri, 3);
            SelectObject(dc, op);
            DeleteObject(SelectObject(dc, ob));
          }
        }
        SelectObject(dc, old);
      }
      EndPaint(w, &ps);
      return 0;
    }
  }
  return DefWindowProcW(w, m, wp, lp);
}

void registerMenuClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
    wc.lpfnWndProc = menuWindowProc;
    wc.lpszClassName = u"#32768";
    RegisterClassExW(&wc);
  });
}

// The rows of a level measured in the menu font: the widest label and accelerator set the width.
SIZE layout(Level& lv) {
  HDC dc = CreateCompatibleDC(HDC{});
  HFONT old = SelectObject(dc, menuFont());
  int label = 40, accel = 0, y = 1;
  lv.check = kCheck;
  for (MenuRow& m : menuRows(lv.menu)) {
    Row r;
    r.flags = m.flags, r.id = m.id;
    int height = isSeparator(r) ? kSeparator : kRow;
    if (m.picture && !isSeparator(r) && bitmapSize(m.picture, &r.pictureSize)) {
      r.picture = m.picture;
      height = std::max(height, int(r.pictureSize.cy) + 2 * kPictureMargin);
      if (r.flags & MF_BITMAP) label = std::max(label, int(r.pictureSize.cx));
      else lv.check = std::max(lv.check, int(r.pictureSize.cx) + 2 * kPictureMargin);
    }
    size_t tab = m.text.find(u'\t');
    r.label = m.text.substr(0, tab);
    if (tab != std::u16string::npos) r.accel = m.text.substr(tab + 1);
    r.mnemonic = mnemonicOf(r.label);
    RECT calc{0, 0, 0, 0};
    DrawTextW(dc, r.label.c_str(), int(r.label.size()), &calc, DT_CALCRECT | DT_SINGLELINE);
    label = std::max(label, int(calc.right));
    SIZE a{};
    if (!r.accel.empty() && GetTextExtentPoint32W(dc, r.accel.c_str(), int(r.accel.size()), &a))
      accel = std::max(accel, int(a.cx));
    r.top = y;
    y += height;
    r.bottom = y;
    lv.rows.push_back(std::move(r));
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  return SIZE{lv.check + label + (accel ? 2 * kPad + accel : 0) + kArrow + kPad, y + 1};
}

struct Tracker {
  HWND owner{};
  UINT flags = 0;
  std::vector<std::unique_ptr<Level>> levels;
  bool grabbed = false;
  bool noInit = false;  // the menu bar has told the owner of the first level already

  // Opens the menu as the next level: the first at (x, y) as the flags align it, a submenu beside
  // its row; each turned back from the screen's edges.
  void open(HMENU menu, int index, POINT at, const RECT* beside) {
    if (!noInit) SendMessageW(owner, WM_INITMENUPOPUP, WPARAM(uint32_t(menu)), MAKELPARAM(index, 0));
    auto lv = std::make_unique<Level>();
    lv->menu = menu;
    SIZE sz = layout(*lv);
    int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    int x = at.x, y = at.y;
    if (!beside) {
      if (flags & TPM_RIGHTALIGN) x -= sz.cx;
      else if (flags & TPM_CENTERALIGN) x -= sz.cx / 2;
      if (x + sz.cx > sw) x = at.x - sz.cx;
      if (y + sz.cy > sh) y = at.y - sz.cy;
    } else {
      x = beside->right - 3;
      if (x + sz.cx > sw) x = beside->left - sz.cx + 3;
      if (y + sz.cy > sh) y = sh - sz.cy;
    }
    x = std::clamp(x, 0, std::max(0, sw - int(sz.cx)));
    y = std::clamp(y, 0, std::max(0, sh - int(sz.cy)));
    lv->r = {x, y, x + sz.cx, y + sz.cy};
    registerMenuClass();
    lv->w = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, u"#32768", u"", WS_POPUP, x, y, sz.cx, sz.cy, owner, 0,
                            nullptr, nullptr);
    if (!IsWindow(lv->w)) return;
    SetWindowLongPtrW(lv->w, GWLP_USERDATA, LONG_PTR(lv.get()));
    ShowWindow(lv->w, SW_SHOWNA);
    UpdateWindow(lv->w);
    levels.push_back(std::move(lv));
    grab();
  }

  void grab() {
    std::lock_guard lk(state().mu);
    for (auto& l : levels)
      if (auto w = win(l->w)) backendGrab(*w, false);
    if (!levels.empty())
      if (auto w = win(levels.back()->w)) {
        backendGrab(*w, true);
        grabbed = true;
      }
  }

  void closeFrom(size_t n) {
    while (levels.size() > n) {
      HWND w = levels.back()->w;
      {
        std::lock_guard lk(state().mu);
        if (auto p = win(w)) backendGrab(*p, false);
      }
      if (IsWindow(w)) DestroyWindow(w);  // before its level, which its procedure reads
      levels.pop_back();
    }
    grab();
  }

  void setHot(Level& lv, int row) {
    if (lv.hot == row) return;
    lv.hot = row;
    InvalidateRect(lv.w, nullptr, TRUE);
  }

  // The level and row under a screen point: level -1 outside every level, row -1 on its border.
  std::pair<int, int> at(POINT p) const {
    for (int i = int(levels.size()) - 1; i >= 0; --i) {
      const Level& lv = *levels[size_t(i)];
      if (!PtInRect(&lv.r, p)) continue;
      int y = p.y - lv.r.top;
      for (size_t k = 0; k < lv.rows.size(); ++k)
        if (y >= lv.rows[k].top && y < lv.rows[k].bottom) return {i, int(k)};
      return {i, -1};
    }
    return {-1, -1};
  }

  // Opens the submenu of a row of level i (closing any deeper level), when it has one.
  void openSubmenu(size_t i, int row, bool hotFirst) {
    Level& lv = *levels[i];
    const Row& r = lv.rows[size_t(row)];
    if (levels.size() > i + 1 && levels[i + 1]->menu == HMENU(uint32_t(r.id))) return;
    closeFrom(i + 1);
    if (!isSubmenu(r) || !enabled(r)) return;
    RECT rowRect{lv.r.left, lv.r.top + r.top - 1, lv.r.right, lv.r.top + r.bottom};
    open(HMENU(uint32_t(r.id)), row, POINT{rowRect.right, rowRect.top}, &rowRect);
    if (hotFirst && levels.size() > i + 1) step(*levels.back(), 1);
  }

  void step(Level& lv, int dir) {
    int n = int(lv.rows.size());
    if (n == 0) return;
    int r = lv.hot < 0 ? (dir > 0 ? n - 1 : 0) : lv.hot;
    for (int k = 0; k < n; ++k) {
      r = (r + dir + n) % n;
      if (!isSeparator(lv.rows[size_t(r)])) break;
    }
    setHot(lv, r);
  }
};

std::mutex barMu;
std::map<uint32_t, std::unique_ptr<Level>>& barLevels() {
  static auto* m = new std::map<uint32_t, std::unique_ptr<Level>>;
  return *m;
}

}  // namespace

HWND showMenuLevel(HMENU menu, POINT at, HWND owner) {
  auto lv = std::make_unique<Level>();
  lv->menu = menu;
  SIZE sz = layout(*lv);
  int sh = GetSystemMetrics(SM_CYSCREEN), sw = GetSystemMetrics(SM_CXSCREEN);
  int x = std::clamp(int(at.x), 0, std::max(0, sw - int(sz.cx))), y = at.y;
  if (y + sz.cy > sh) y = std::max(0, sh - int(sz.cy));
  lv->r = {x, y, x + sz.cx, y + sz.cy};
  registerMenuClass();
  HWND w = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, u"#32768", u"", WS_POPUP, x, y, sz.cx, sz.cy, owner, 0,
                           nullptr, nullptr);
  if (!IsWindow(w)) return HWND{};
  lv->w = w;
  SetWindowLongPtrW(w, GWLP_USERDATA, LONG_PTR(lv.get()));
  {
    std::lock_guard lk(barMu);
    barLevels()[uint32_t(w)] = std::move(lv);
  }
  ShowWindow(w, SW_SHOWNA);
  UpdateWindow(w);
  std::lock_guard lk(state().mu);
  if (auto p = win(w)) backendGrab(*p, true);
  return w;
}

int menuLevelRow(HWND level, POINT screen) {
  std::lock_guard lk(barMu);
  auto it = barLevels().find(uint32_t(level));
  if (it == barLevels().end() || !PtInRect(&it->second->r, screen)) return -1;
  int y = screen.y - it->second->r.top;
  const auto& rows = it->second->rows;
  for (size_t k = 0; k < rows.size(); ++k)
    if (y >= rows[k].top && y < rows[k].bottom) return int(k);
  return -1;
}

void setMenuLevelHot(HWND level, int row) {
  {
    std::lock_guard lk(barMu);
    auto it = barLevels().find(uint32_t(level));
    if (it == barLevels().end() || it->second->hot == row) return;
    it->second->hot = row;
  }
  InvalidateRect(level, nullptr, TRUE);
}

void closeMenuLevel(HWND level) {
  {
    std::lock_guard lk(state().mu);
    if (auto p = win(level)) backendGrab(*p, false);
  }
  if (IsWindow(level)) DestroyWindow(level);
  std::lock_guard lk(barMu);
  barLevels().erase(uint32_t(level));
}

long long trackPopup(HMENU menu, UINT flags, int x, int y, HWND owner, const BarLink* bar) {
  if (!beginPopupTracking()) return -1;
  Tracker t;
  t.owner = owner;
  t.flags = flags;
  t.noInit = bar && bar->noInit;
  t.open(menu, 0, POINT{x, y}, nullptr);
  t.noInit = false;
  long long choice = 0;
  bool pressed = false;  // a button went down while tracking: the next release may choose
  for (bool done = t.levels.empty(); !done;) {
    if (long long c = injectedPopupChoice(); c >= 0) {
      choice = c;
      break;
    }
    if (!IsWindow(owner)) break;
    MSG msg;
    if (!PeekMessageW(&msg, HWND{}, 0, 0, PM_REMOVE)) {
      modalWait(50);
      continue;
    }
    UINT m = msg.message;
    auto choose = [&](const Row& r) {
      if (isSubmenu(r) || isSeparator(r)) return;
      if (!enabled(r)) {
        done = bar != nullptr;  // a bar's menu closes on a greyed item, as it always has
        return;
      }
      choice = static_cast<long long>(r.id);
      done = true;
    };
    if (m == WM_QUIT) {
      PostQuitMessage(int(msg.wParam));
      break;
    }
    if (m == WM_NCMOUSEMOVE) m = WM_MOUSEMOVE;  // over a menu bar, say: a move all the same
    if (m == WM_MOUSEMOVE || m == WM_NCLBUTTONDOWN || (m >= WM_LBUTTONDOWN && m <= WM_MBUTTONDBLCLK)) {
      auto [li, row] = t.at(msg.pt);
      bool down = m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN || m == WM_NCLBUTTONDOWN ||
                  m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDBLCLK;
      bool up = m == WM_LBUTTONUP || (m == WM_RBUTTONUP && (flags & TPM_RIGHTBUTTON));
      if (li < 0) {
        int b = bar && bar->itemAt ? bar->itemAt(msg.pt) : -1;
        if (b >= 0 && b != bar->open && (down || m == WM_MOUSEMOVE)) {
          choice = kBarItem - b;  // over another item of the bar: its menu drops instead
          done = true;
        } else if (down) {
          done = true;  // a press outside every level (or on the open bar item) cancels
        }
        continue;
      }
      Level& lv = *t.levels[size_t(li)];
      if (m == WM_MOUSEMOVE) {
        if (row >= 0 && isSeparator(lv.rows[size_t(row)])) row = -1;
        t.setHot(lv, row);
        if (row >= 0) {
          pressed = pressed || (msg.wParam & (MK_LBUTTON | MK_RBUTTON));
          t.openSubmenu(size_t(li), row, false);
        }
        continue;
      }
      if (row < 0) continue;
      const Row& r = lv.rows[size_t(row)];
      if (down) {
        pressed = true;
        t.setHot(lv, row);
        t.openSubmenu(size_t(li), row, false);
      } else if (up && (pressed || lv.hot == row)) {
        choose(r);
      }
      continue;
    }
    if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) {
      TranslateMessage(&msg);  // mnemonics arrive as the characters it makes
      Level& lv = *t.levels.back();
      size_t depth = t.levels.size();
      switch (msg.wParam) {
        case VK_ESCAPE:
          if (depth > 1) t.closeFrom(depth - 1);
          else done = true;
          break;
        case VK_MENU:
        case VK_F10: done = true; break;
        case VK_DOWN: t.step(lv, 1); break;
        case VK_UP: t.step(lv, -1); break;
        case VK_RIGHT:
          if (lv.hot >= 0 && isSubmenu(lv.rows[size_t(lv.hot)])) {
            t.openSubmenu(depth - 1, lv.hot, true);
          } else if (bar) {
            choice = kBarRight;
            done = true;
          }
          break;
        case VK_LEFT:
          if (depth > 1) {
            t.closeFrom(depth - 1);
          } else if (bar) {
            choice = kBarLeft;
            done = true;
          }
          break;
        case VK_RETURN:
          if (lv.hot < 0) break;
          if (isSubmenu(lv.rows[size_t(lv.hot)])) t.openSubmenu(depth - 1, lv.hot, true);
          else choose(lv.rows[size_t(lv.hot)]);
          break;
      }
      continue;
    }
    if (m == WM_CHAR || m == WM_SYSCHAR) {
      Level& lv = *t.levels.back();
      char16_t c = char16_t(std::towlower(wint_t(msg.wParam)));
      for (size_t k = 0; k < lv.rows.size(); ++k)
        if (lv.rows[k].mnemonic == c && !isSeparator(lv.rows[k])) {
          t.setHot(lv, int(k));
          if (isSubmenu(lv.rows[k])) t.openSubmenu(t.levels.size() - 1, int(k), true);
          else choose(lv.rows[k]);
          break;
        }
      continue;
    }
    if (m == WM_KEYUP || m == WM_SYSKEYUP) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  t.closeFrom(0);
  endPopupTracking();
  if (choice > 0 && !menuCommandChoosable(menu, UINT(choice))) choice = 0;
  if (choice < 0 && !bar) choice = 0;
  return choice;
}

}  // namespace kalo::wl
