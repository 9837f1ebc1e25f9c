// Menus: menu bars and popups as item lists (command id or submenu, text, picture, state bits),
// found by command through submenus or by position. A picture is a bitmap handle the caller
// owns. A menu bar belongs to its window; choosing an item sends WM_INITMENU and
// WM_INITMENUPOPUP first and delivers WM_COMMAND only for an item that is neither grayed nor
// disabled, as a mouse or keyboard choice would.
#include "wl_gdi.h"
#include "wl_internal.h"

#include <algorithm>
#include <cwctype>

namespace kalo::wl {
namespace {

struct Item {
  UINT flags = 0;   // MF_ state and type bits
  UINT_PTR id = 0;  // command id, or the submenu with MF_POPUP
  std::u16string text;
  uintptr_t data = 0;    // the program's item data word (MIIM_DATA)
  uint32_t picture = 0;  // hbmpItem: drawn left of the text
  uint32_t image = 0;    // with MF_BITMAP: the bitmap that is the item
};

constexpr UINT kTypeBits = MF_BITMAP | MF_MENUBARBREAK | MF_MENUBREAK | MF_OWNERDRAW | MF_SEPARATOR;
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE;

struct Menu {
  bool popup = false;
  std::vector<Item> items;
};

struct Menus {
  std::mutex mu;
  std::map<uint32_t, Menu> all;
  uint32_t next = 0x10000;  // apart from window and drawing handles, never 0
  // A choice injected for the popup being tracked: -1 none yet, 0 cancel, else the command.
  long long choice = -1;
  int tracking = 0;
};
Menus& menus() {
  static auto* m = new Menus;
  return *m;
}

Menu* menuOf(HMENU h) {
  auto& all = menus().all;
  auto it = all.find(uint32_t(h));
  return it == all.end() ? nullptr : &it->second;
}

// The item of the command (searching submenus) or at the position; the menu holding it.
Item* findItem(HMENU h, UINT which, UINT flags, int depth = 0) {
  Menu* m = menuOf(h);
  if (!m || depth > 16) return nullptr;
  if (flags & MF_BYPOSITION) return which < m->items.size() ? &m->items[which] : nullptr;
  for (auto& it : m->items) {
    if (!(it.flags & MF_POPUP) && it.id == which && !(it.flags & MF_SEPARATOR)) return &it;
    if (it.flags & MF_POPUP)
      if (Item* sub = findItem(HMENU(uint32_t(it.id)), which, flags, depth + 1)) return sub;
  }
  return nullptr;
}

// The popup holding the command, for WM_INITMENUPOPUP before it is chosen.
HMENU popupHolding(HMENU h, UINT id, int depth = 0) {
  Menu* m = menuOf(h);
  if (!m || depth > 16) return HMENU{};
  for (auto& it : m->items) {
    if (!(it.flags & MF_POPUP)) {
      if (it.id == id) return h;
      continue;
    }
    if (HMENU sub = popupHolding(HMENU(uint32_t(it.id)), id, depth + 1); uint32_t(sub)) return sub;
  }
  return HMENU{};
}

void destroy(uint32_t h, int depth = 0) {
  auto& all = menus().all;
  auto it = all.find(h);
  if (it == all.end() || depth > 16) return;
  std::vector<uint32_t> subs;
  for (auto& i : it->second.items)
    if (i.flags & MF_POPUP) subs.push_back(uint32_t(i.id));
  all.erase(it);
  for (uint32_t s : subs) destroy(s, depth + 1);
}

HMENU create(bool popup) {
  auto& m = menus();
  std::lock_guard lk(m.mu);
  uint32_t h = m.next++;
  m.all[h].popup = popup;
  return HMENU(h);
}

// Puts the item at the position (past the end: last) of the menu.
BOOL insert(HMENU h, size_t at, Item item) {
  auto& m = menus();
  std::lock_guard lk(m.mu);
  Menu* menu = menuOf(h);
  if (!menu) return FALSE;
  if ((item.flags & MF_POPUP) && !menuOf(HMENU(uint32_t(item.id)))) return FALSE;
  at = std::min(at, menu->items.size());
  menu->items.insert(menu->items.begin() + long(at), std::move(item));
  return TRUE;
}

// The item of the text argument of AppendMenu: a string, or with MF_BITMAP the bitmap's handle.
Item appendedItem(UINT flags, UINT_PTR id, const void* text, std::u16string (*read)(const void*)) {
  Item it{flags, id, {}};
  if (flags & MF_BITMAP) it.image = uint32_t(reinterpret_cast<uintptr_t>(text));
  else if (!(flags & (MF_SEPARATOR | MF_OWNERDRAW))) it.text = read(text);
  return it;
}

// The menu (searching submenus) holding the command's item, and its index there; no menu (0)
// when none does.
std::pair<uint32_t, size_t> commandPlace(HMENU h, UINT id, int depth = 0) {
  Menu* m = menuOf(h);
  if (!m || depth > 16) return {0, 0};
  for (size_t i = 0; i < m->items.size(); ++i) {
    const Item& it = m->items[i];
    if (!(it.flags & (MF_POPUP | MF_SEPARATOR)) && it.id == id) return {uint32_t(h), i};
    if (it.flags & MF_POPUP)
      if (auto sub = commandPlace(HMENU(uint32_t(it.id)), id, depth + 1); sub.first) return sub;
  }
  return {0, 0};
}

bool choosable(HMENU menu, UINT id) {
  auto& m = menus();
  std::lock_guard lk(m.mu);
  Item* it = findItem(menu, id, MF_BYCOMMAND);
  return it && !(it->flags & (MF_GRAYED | MF_DISABLED));
}

}  // namespace

bool isMenuHandle(uint32_t h) {
  std::lock_guard lk(menus().mu);
  return menuOf(HMENU(h)) != nullptr;
}

bool chooseMenuItem(HWND w, UINT id) {
  HMENU bar = GetMenu(w);
  if (!uint32_t(bar)) return false;
  SendMessageW(w, WM_INITMENU, WPARAM(uint32_t(bar)), 0);
  HMENU popup;
  {
    std::lock_guard lk(menus().mu);
    popup = popupHolding(bar, id);
  }
  if (uint32_t(popup) && popup != bar) SendMessageW(w, WM_INITMENUPOPUP, WPARAM(uint32_t(popup)), 0);
  if (!choosable(bar, id)) return false;
  return PostMessageW(w, WM_COMMAND, MAKEWPARAM(int(id), 0), 0);
}

std::vector<MenuRow> menuRows(HMENU h) {
  std::lock_guard lk(menus().mu);
  std::vector<MenuRow> rows;
  if (Menu* m = menuOf(h))
    for (auto& it : m->items)
      rows.push_back(MenuRow{it.flags, it.id, it.text, (it.flags & MF_BITMAP) ? it.image : it.picture});
  return rows;
}

bool menuCommandChoosable(HMENU h, UINT id) { return choosable(h, id); }

bool beginPopupTracking() {
  auto& m = menus();
  std::lock_guard lk(m.mu);
  if (m.tracking) return false;  // one popup at a time, as in Win32
  m.tracking = 1;
  m.choice = -1;
  return true;
}

long long injectedPopupChoice() {
  std::lock_guard lk(menus().mu);
  return menus().choice;
}

void endPopupTracking() {
  std::lock_guard lk(menus().mu);
  menus().tracking = 0;
}

bool choosePopupItem(UINT id) {
  auto& m = menus();
  std::lock_guard lk(m.mu);
  if (!m.tracking) return false;
  m.choice = id;
  return true;
}

// ---- Menu bar ------------------------------------------------------------------------------------
// The bar is laid out left to right in the menu font, each item padded by kPad each side; its
// pixels are the top-level surface's strip above the client area, which no client DC reaches.
namespace {

constexpr int kPad = 8;

struct BarItem {
  int left = 0, right = 0;
  std::u16string text;  // without the '&'
  int mnemonic = -1;    // index in text of the underlined character
  UINT flags = 0;
  UINT_PTR id = 0;
};

std::u16string plain(const std::u16string& t, int& mnemonic) {
  std::u16string out;
  mnemonic = -1;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == u'&' && i + 1 < t.size()) {
      ++i;
      if (t[i] != u'&') mnemonic = int(out.size());
    }
    out += t[i];
  }
  return out;
}

std::vector<BarItem> barLayout(HMENU bar) {
  std::vector<BarItem> items;
  {
    std::lock_guard lk(menus().mu);
    Menu* m = menuOf(bar);
    if (!m) return items;
    for (auto& it : m->items) {
      BarItem b;
      b.text = plain(it.text, b.mnemonic);
      b.flags = it.flags, b.id = it.id;
      items.push_back(std::move(b));
    }
  }
  auto font = stockFont(DEFAULT_GUI_FONT);
  std::lock_guard tl(textMutex());
  int x = 0;
  for (auto& b : items) {
    std::string u = utf8(b.text.data(), b.text.size());
    pango_layout_set_attributes(font->layout, nullptr);
    pango_layout_set_text(font->layout, u.c_str(), int(u.size()));
    int w = 0, h = 0;
    pango_layout_get_pixel_size(font->layout, &w, &h);
    b.left = x, b.right = x + w + 2 * kPad;
    x = b.right;
  }
  return items;
}

struct BarTrack {
  HWND w{};
  int open = -1;  // the bar item shown open (highlighted)
};
thread_local BarTrack* tracking = nullptr;

void drawBar(HWND top, int open) {
  HMENU bar = GetMenu(top);
  auto items = barLayout(bar);
  auto font = stockFont(DEFAULT_GUI_FONT);
  cairo_surface_t* surface = nullptr;
  int width = 0;
  {
    // Drawn on a reference to the pixels, so that the state lock is never held with the text lock.
    std::lock_guard lk(state().mu);
    auto w = win(top);
    if (!w || menuBarHeight(*w) == 0 || !ensureSurface(*w)) return;
    surface = cairo_surface_reference(w->surface);
    width = int(w->rect.right - w->rect.left);
  }
  cairo_t* cr = cairo_create(surface);
  setSourceColor(cr, GetSysColor(COLOR_MENU));
  cairo_rectangle(cr, 0, 0, width, kMenuBarHeight);
  cairo_fill(cr);
  std::unique_lock tl(textMutex());
  for (size_t i = 0; i < items.size(); ++i) {
    const BarItem& b = items[i];
    bool hot = int(i) == open;
    if (hot) {
      setSourceColor(cr, GetSysColor(COLOR_HIGHLIGHT));
      cairo_rectangle(cr, b.left, 0, b.right - b.left, kMenuBarHeight);
      cairo_fill(cr);
    }
    std::string u = utf8(b.text.data(), b.text.size());
    PangoAttrList* attrs = pango_attr_list_new();
    if (b.mnemonic >= 0) {
      std::string before = utf8(b.text.data(), size_t(b.mnemonic));
      std::string ch = utf8(b.text.data() + b.mnemonic, 1);
      PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
      a->start_index = guint(before.size());
      a->end_index = guint(before.size() + ch.size());
      pango_attr_list_insert(attrs, a);
    }
    pango_layout_set_text(font->layout, u.c_str(), int(u.size()));
    pango_layout_set_attributes(font->layout, attrs);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(font->layout, &tw, &th);
    bool grey = b.flags & (MF_GRAYED | MF_DISABLED);
    setSourceColor(cr, GetSysColor(grey ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    cairo_move_to(cr, b.left + kPad, (kMenuBarHeight - th) / 2.0);
    pango_cairo_show_layout(cr, font->layout);
    pango_layout_set_attributes(font->layout, nullptr);
    pango_attr_list_unref(attrs);
  }
  tl.unlock();
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  markDirty(top);
}

// What a tracked bar does with one message: false to go on, true when tracking ends (with
// chosen holding the command, 0 for none).
struct Popup {
  HMENU menu{};
  int left = 0, top = 0, right = 0;
  std::vector<UINT_PTR> ids;  // per row: the command, or 0 for a separator or submenu
  std::vector<UINT> flags;
  std::vector<char16_t> mnemonics;
  std::vector<std::u16string> texts;
  std::vector<int> marks;  // index of the underlined character, or -1
  int hot = -1;
};

Popup popupFor(HWND w, const BarItem& b) {
  Popup p;
  if (!(b.flags & MF_POPUP)) return p;
  p.menu = HMENU(uint32_t(b.id));
  POINT o{0, 0};
  ClientToScreen(w, &o);  // the bar's bottom is the client origin
  p.left = o.x + b.left, p.top = o.y, p.right = p.left + 160;
  std::lock_guard lk(menus().mu);
  if (Menu* m = menuOf(p.menu))
    for (auto& it : m->items) {
      int mn;
      std::u16string t = plain(it.text, mn);
      p.ids.push_back((it.flags & (MF_POPUP | MF_SEPARATOR)) ? 0 : it.id);
      p.flags.push_back(it.flags);
      p.mnemonics.push_back(mn >= 0 ? char16_t(std::towlower(wint_t(t[size_t(mn)]))) : 0);
      p.texts.push_back(t);
      p.marks.push_back(mn);
    }
  return p;
}

bool rowChoosable(const Popup& p, int row) {
  return row >= 0 && p.ids[size_t(row)] && !(p.flags[size_t(row)] & (MF_GRAYED | MF_DISABLED));
}

void invalidateTree(HWND w, int depth = 0) {
  InvalidateRect(w, nullptr, TRUE);
  if (depth < 64)
    for (HWND c = GetWindow(w, GW_CHILD); uint32_t(c); c = GetWindow(c, GW_HWNDNEXT)) invalidateTree(c, depth + 1);
}

void repaintAll(HWND w) {
  invalidateTree(w);
  UpdateWindow(w);
}

int barItemAt(const std::vector<BarItem>& items, HWND w, POINT screen) {
  POINT o{0, 0};
  ClientToScreen(w, &o);
  RECT wr;
  GetWindowRect(w, &wr);
  int x = screen.x - wr.left;
  if (screen.y < o.y - kMenuBarHeight || screen.y >= o.y) return -1;
  for (size_t i = 0; i < items.size(); ++i)
    if (x >= items[i].left && x < items[i].right) return int(i);
  return -1;
}

}  // namespace

// Runs the bar's modal loop on the window's thread: the mouse moves between items and rows,
// a click or Enter chooses, Escape or a click elsewhere cancels, Alt or F10 leaves.
void trackMenuBar(HWND w, int start, POINT screen) {
  HMENU bar = GetMenu(w);
  if (!uint32_t(bar) || tracking) return;
  auto items = barLayout(bar);
  bool clicked = start < 0;
  if (start < 0) start = barItemAt(items, w, screen);
  if (start < 0 || size_t(start) >= items.size()) return;
  BarTrack t{w, start};
  tracking = &t;
  SendMessageW(w, WM_INITMENU, WPARAM(uint32_t(bar)), 0);
  UINT_PTR chosen = 0;
  auto open = [&](int i) {
    t.open = i;
    Popup p = popupFor(w, items[size_t(i)]);
    if (uint32_t(p.menu)) SendMessageW(w, WM_INITMENUPOPUP, WPARAM(uint32_t(p.menu)), MAKELPARAM(i, 0));
    drawBar(w, i);
    items = barLayout(bar);  // WM_INITMENUPOPUP may have enabled or greyed items
    return popupFor(w, items[size_t(i)]);
  };
  Popup p = open(start);
  bool done = false;
  if (clicked && !(items[size_t(start)].flags & MF_POPUP)) {  // a command on the bar itself
    if (!(items[size_t(start)].flags & (MF_GRAYED | MF_DISABLED))) chosen = items[size_t(start)].id;
    done = true;
  }
  HMENU shown{};
  HWND level{};  // the open popup, a window of its own
  while (!done && IsWindow(w)) {
    if (uint32_t(p.menu) && !p.ids.empty()) {
      // The popup tracker runs the dropped menu with its cascades; the bar stays live around it.
      if (uint32_t(level)) closeMenuLevel(level);
      level = HWND{}, shown = HMENU{};
      BarLink link{[&](POINT pt) { return barItemAt(items, w, pt); }, t.open, true};
      long long r = trackPopup(p.menu, TPM_LEFTALIGN, p.left, p.top, w, &link);
      int n = int(items.size());
      if (r > 0) chosen = UINT_PTR(r);
      if (r == kBarLeft) p = open((t.open + n - 1) % n);
      else if (r == kBarRight) p = open((t.open + 1) % n);
      else if (r <= kBarItem && kBarItem - r < n) p = open(int(kBarItem - r));
      else done = true;
      continue;
    }
    if (p.menu != shown) {
      if (uint32_t(level)) closeMenuLevel(level);
      level = uint32_t(p.menu) && !p.ids.empty() ? showMenuLevel(p.menu, POINT{p.left, p.top}, w) : HWND{};
      shown = p.menu;
    }
    setMenuLevelHot(level, p.hot);
    MSG msg;
    if (!PeekMessageW(&msg, HWND{}, 0, 0, PM_REMOVE)) {
      modalWait(50);
      continue;
    }
    switch (msg.message) {
      case WM_QUIT:
        PostQuitMessage(int(msg.wParam));
        done = true;
        break;
      case WM_NCLBUTTONDOWN:
      case WM_LBUTTONDOWN: {
        if (int b = barItemAt(items, w, msg.pt); b >= 0) {
          if (!(items[size_t(b)].flags & MF_POPUP)) {
            if (!(items[size_t(b)].flags & (MF_GRAYED | MF_DISABLED))) chosen = items[size_t(b)].id;
            done = true;
          } else if (b != t.open) {
            p = open(b);
          } else {
            done = true;  // a second click on the open item closes it
          }
          break;
        }
        int row = menuLevelRow(level, msg.pt);
        if (row >= 0 && !rowChoosable(p, row) && p.ids[size_t(row)] == 0) break;  // a separator
        if (rowChoosable(p, row)) chosen = p.ids[size_t(row)];
        done = true;  // a disabled row or a click outside closes without a command
        break;
      }
      case WM_MOUSEMOVE: {
        p.hot = menuLevelRow(level, msg.pt);
        if (int b = barItemAt(items, w, msg.pt); b >= 0 && b != t.open) p = open(b);
        break;
      }
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN: {
        TranslateMessage(&msg);  // mnemonics arrive as the characters it makes
        UINT vk = UINT(msg.wParam);
        int n = int(items.size()), rows = int(p.ids.size());
        if (vk == VK_ESCAPE || vk == VK_F10 || vk == VK_MENU) done = true;
        else if (vk == VK_LEFT) p = open((t.open + n - 1) % n);
        else if (vk == VK_RIGHT) p = open((t.open + 1) % n);
        else if ((vk == VK_DOWN || vk == VK_UP) && rows > 0) {
          int step = vk == VK_DOWN ? 1 : rows - 1;
          int r = p.hot < 0 ? (vk == VK_DOWN ? rows - 1 : 0) : p.hot;
          for (int k = 0; k < rows; ++k) {
            r = (r + step) % rows;
            if (!(p.flags[size_t(r)] & MF_SEPARATOR)) break;
          }
          p.hot = r;
        } else if (vk == VK_RETURN) {
          if (!uint32_t(p.menu)) {
            if (!(items[size_t(t.open)].flags & (MF_GRAYED | MF_DISABLED))) chosen = items[size_t(t.open)].id;
            done = true;
          } else if (p.hot >= 0) {
            if (rowChoosable(p, p.hot)) chosen = p.ids[size_t(p.hot)];
            done = true;
          }
        }
        break;
      }
      case WM_CHAR:
      case WM_SYSCHAR: {
        char16_t c = char16_t(std::towlower(wint_t(msg.wParam)));
        for (size_t r = 0; r < p.mnemonics.size(); ++r)
          if (p.mnemonics[r] == c) {
            if (rowChoosable(p, int(r))) chosen = p.ids[r];
            done = true;
            break;
          }
        break;
      }
      case WM_KEYUP:
      case WM_SYSKEYUP:
      case WM_LBUTTONUP: break;  // the press did the work
      default: TranslateMessage(&msg); DispatchMessageW(&msg);
    }
  }
  tracking = nullptr;
  if (uint32_t(level)) closeMenuLevel(level);
  if (IsWindow(w)) {
    repaintAll(w);
    drawBar(w, -1);
    if (chosen) PostMessageW(w, WM_COMMAND, MAKEWPARAM(int(chosen), 0), 0);
  }
}

// Alt+letter opens the bar item with that mnemonic; F10 or Alt alone opens the first.
bool menuBarKey(HWND w, UINT vk, char16_t ch) {
  HMENU bar = GetMenu(w);
  if (!uint32_t(bar) || tracking) return false;
  auto items = barLayout(bar);
  if (items.empty()) return false;
  if (ch) {
    char16_t c = char16_t(std::towlower(wint_t(ch)));
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].mnemonic >= 0 && char16_t(std::towlower(wint_t(items[i].text[size_t(items[i].mnemonic)]))) == c) {
        trackMenuBar(w, int(i), POINT{0, 0});
        return true;
      }
    return false;
  }
  if (vk != VK_F10 && vk != VK_MENU) return false;
  trackMenuBar(w, 0, POINT{0, 0});
  return true;
}

void paintMenuBar(HWND w) {
  if (tracking && tracking->w == w) return drawBar(w, tracking->open);
  drawBar(w, -1);
}

}  // namespace kalo::wl

using namespace kalo::wl;

HMENU CreateMenu() { return create(false); }
HMENU CreatePopupMenu() { return create(true); }

BOOL DestroyMenu(HMENU h) {
  auto& m = menus();
  std::lock_guard lk(m.mu);
  if (!menuOf(h)) return FALSE;
  destroy(uint32_t(h));
  return TRUE;
}

BOOL IsMenu(HMENU h) {
  std::lock_guard lk(menus().mu);
  return menuOf(h) != nullptr;
}

BOOL AppendMenuW(HMENU h, UINT flags, UINT_PTR id, LPCWSTR text) {
  auto read = [](const void* t) { return u16(static_cast<LPCWSTR>(t)); };
  return insert(h, SIZE_MAX, appendedItem(flags, id, text, read));
}

BOOL AppendMenuA(HMENU h, UINT flags, UINT_PTR id, LPCSTR text) {
  auto read = [](const void* t) { return widen(static_cast<LPCSTR>(t)); };
  return insert(h, SIZE_MAX, appendedItem(flags, id, text, read));
}

BOOL DeleteMenu(HMENU h, UINT which, UINT flags) {
  auto& m = menus();
  std::lock_guard lk(m.mu);
  Menu* menu = menuOf(h);
  if (!menu) return FALSE;
  for (size_t i = 0; i < menu->items.size(); ++i) {
    Item& it = menu->items[i];
    bool hit = (flags & MF_BYPOSITION) ? i == which : !(it.flags & MF_POPUP) && it.id == which;
    if (!hit) continue;
    if (it.flags & MF_POPUP) destroy(uint32_t(it.id));
    menu->items.erase(menu->items.begin() + long(i));
    return TRUE;
  }
  return FALSE;
}

DWORD CheckMenuItem(HMENU h, UINT which, UINT flags) {
  std::lock_guard lk(menus().mu);
  Item* it = findItem(h, which, flags);
  if (!it) return DWORD(-1);
  DWORD old = it->flags & MF_CHECKED;
  it->flags = (it->flags & ~UINT(MF_CHECKED)) | (flags & MF_CHECKED);
  return old;
}

BOOL EnableMenuItem(HMENU h, UINT which, UINT flags) {
  std::lock_guard lk(menus().mu);
  Item* it = findItem(h, which, flags);
  if (!it) return -1;
  UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
  it->flags = (it->flags & ~UINT(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return BOOL(old);
}

UINT GetMenuState(HMENU h, UINT which, UINT flags) {
  std::lock_guard lk(menus().mu);
  Item* it = findItem(h, which, flags);
  if (!it) return UINT(-1);
  if (it->flags & MF_POPUP) {
    Menu* sub = menuOf(HMENU(uint32_t(it->id)));
    return (UINT(sub ? sub->items.size() : 0) << 8) | (it->flags & 0xFF) | MF_POPUP;
  }
  return it->flags & ~UINT(MF_POPUP);
}

int GetMenuItemCount(HMENU h) {
  std::lock_guard lk(menus().mu);
  Menu* m = menuOf(h);
  return m ? int(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU h, int pos) {
  std::lock_guard lk(menus().mu);
  Menu* m = menuOf(h);
  if (!m || pos < 0 || size_t(pos) >= m->items.size()) return UINT(-1);
  const Item& it = m->items[size_t(pos)];
  return (it.flags & MF_POPUP) ? UINT(-1) : UINT(it.id);
}

HMENU GetSubMenu(HMENU h, int pos) {
  std::lock_guard lk(menus().mu);
  Menu* m = menuOf(h);
  if (!m || pos < 0 || size_t(pos) >= m->items.size()) return HMENU{};
  const Item& it = m->items[size_t(pos)];
  return (it.flags & MF_POPUP) ? HMENU(uint32_t(it.id)) : HMENU{};
}

int GetMenuStringW(HMENU h, UINT which, LPWSTR buf, int size, UINT flags) {
  std::lock_guard lk(menus().mu);
  Item* it = findItem(h, which, flags);
  if (!it) return 0;
  if (!buf || size <= 0) return int(it->text.size());
  size_t k = std::min(it->text.size(), size_t(size - 1));
  std::copy(it->text.begin(), it->text.begin() + long(k), buf);
  buf[k] = 0;
  return int(k);
}

HMENU GetMenu(HWND w) {
  if (GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD) return HMENU{};
  return HMENU(uint32_t(GetWindowLongPtrW(w, GWLP_ID)));
}

BOOL SetMenu(HWND w, HMENU menu) {
  if (!IsWindow(w) || (GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD)) return FALSE;
  if (uint32_t(menu) && !IsMenu(menu)) return FALSE;
  SetWindowLongPtrW(w, GWLP_ID, LONG_PTR(uint32_t(menu)));
  // The client area changed size under the bar.
  RECT r;
  GetClientRect(w, &r);
  SendMessageW(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right, r.bottom));
  InvalidateRect(w, nullptr, TRUE);
  paintMenuBar(w);
  return TRUE;
}

BOOL DrawMenuBar(HWND w) {
  if (!IsWindow(w)) return FALSE;
  paintMenuBar(w);
  return TRUE;
}

// The popup is a window of its own, tracked modally until an item is chosen (by mouse, keys or
// choosePopupItem), the popup is cancelled, or the owner goes away.
BOOL TrackPopupMenu(HMENU h, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (!IsMenu(h) || !IsWindow(owner)) return FALSE;
  long long choice = trackPopup(h, flags, x, y, owner);
  if (choice < 0) return FALSE;
  if (flags & TPM_RETURNCMD) return BOOL(choice);
  if (choice > 0) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(int(choice), 0), 0);
  return TRUE;
}

BOOL TrackPopupMenuEx(HMENU h, UINT flags, int x, int y, HWND owner, void*) {
  return TrackPopupMenu(h, flags, x, y, 0, owner, nullptr);
}

// Item data, state, type and picture (MIIM_DATA, MIIM_ID, MIIM_STATE, MIIM_SUBMENU, MIIM_FTYPE,
// MIIM_BITMAP); the rest is not kept.
BOOL GetMenuItemInfoW(HMENU h, UINT which, BOOL byPosition, MENUITEMINFOW* mi) {
  if (!mi || mi->cbSize < sizeof *mi) return FALSE;
  std::lock_guard lk(menus().mu);
  Item* it = findItem(h, which, byPosition ? MF_BYPOSITION : MF_BYCOMMAND);
  if (!it) return FALSE;
  bool sub = it->flags & MF_POPUP;
  if (mi->fMask & MIIM_DATA) mi->dwItemData = it->data;
  if (mi->fMask & MIIM_ID) mi->wID = sub ? 0 : UINT(it->id);
  if (mi->fMask & MIIM_STATE) mi->fState = it->flags & kStateBits;
  if (mi->fMask & MIIM_SUBMENU) mi->hSubMenu = sub ? HMENU(uint32_t(it->id)) : HMENU{};
  if (mi->fMask & MIIM_FTYPE) mi->fType = it->flags & kTypeBits;
  if (mi->fMask & MIIM_BITMAP) mi->hbmpItem = reinterpret_cast<void*>(uintptr_t(it->picture));
  return TRUE;
}

BOOL SetMenuItemInfoW(HMENU h, UINT which, BOOL byPosition, const MENUITEMINFOW* mi) {
  if (!mi || mi->cbSize < sizeof *mi) return FALSE;
  std::lock_guard lk(menus().mu);
  Item* it = findItem(h, which, byPosition ? MF_BYPOSITION : MF_BYCOMMAND);
  if (!it) return FALSE;
  if (mi->fMask & MIIM_DATA) it->data = mi->dwItemData;
  if ((mi->fMask & MIIM_ID) && !(it->flags & MF_POPUP)) it->id = mi->wID;
  if ((mi->fMask & MIIM_STRING) && mi->dwTypeData) it->text = u16(mi->dwTypeData);
  if (mi->fMask & MIIM_STATE) it->flags = (it->flags & ~kStateBits) | (mi->fState & kStateBits);
  if (mi->fMask & MIIM_BITMAP) it->picture = uint32_t(reinterpret_cast<uintptr_t>(mi->hbmpItem));
  return TRUE;
}

BOOL InsertMenuItemW(HMENU h, UINT which, BOOL byPosition, const MENUITEMINFOW* mi) {
  if (!mi || mi->cbSize < sizeof *mi) return FALSE;
  Item it;
  if (mi->fMask & MIIM_FTYPE) {
    // A bitmap item names its bitmap only through MIIM_TYPE, which this layer does not take.
    if (mi->fType & MFT_BITMAP) return FALSE;
    it.flags |= mi->fType & (MF_MENUBARBREAK | MF_MENUBREAK | MF_SEPARATOR);
  }
  if (mi->fMask & MIIM_STATE) it.flags |= mi->fState & kStateBits;
  if ((mi->fMask & MIIM_STRING) && mi->dwTypeData && !(it.flags & MF_SEPARATOR)) it.text = u16(mi->dwTypeData);
  if (mi->fMask & MIIM_ID) it.id = mi->wID;
  if ((mi->fMask & MIIM_SUBMENU) && uint32_t(mi->hSubMenu)) {
    it.flags |= MF_POPUP;
    it.id = uint32_t(mi->hSubMenu);
  }
  if (mi->fMask & MIIM_DATA) it.data = mi->dwItemData;
  if (mi->fMask & MIIM_BITMAP) it.picture = uint32_t(reinterpret_cast<uintptr_t>(mi->hbmpItem));
  if (byPosition) return insert(h, which, std::move(it));
  std::pair<uint32_t, size_t> place;
  {
    std::lock_guard lk(menus().mu);
    place = commandPlace(h, which);
  }
  // Before the item of the command, in whichever menu holds it.
  return place.first && insert(HMENU(place.first), place.second, std::move(it));
}
