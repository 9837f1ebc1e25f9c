// Menus: menu bars and popups as item lists (command id or submenu, text, state bits), found by
// command through submenus or by position. A menu bar belongs to its window; choosing an item
// sends WM_INITMENU and WM_INITMENUPOPUP first and delivers WM_COMMAND only for an item that is
// neither grayed nor disabled, as a mouse or keyboard choice would.
#include "wl_internal.h"

#include <algorithm>

namespace kalo::wl {
namespace {

struct Item {
  UINT flags = 0;  // MF_ state and type bits
  UINT_PTR id = 0;  // command id, or the submenu with MF_POPUP
  std::u16string text;
};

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

BOOL append(HMENU h, UINT flags, UINT_PTR id, std::u16string text) {
  auto& m = menus();
  std::lock_guard lk(m.mu);
  Menu* menu = menuOf(h);
  if (!menu) return FALSE;
  if ((flags & MF_POPUP) && !menuOf(HMENU(uint32_t(id)))) return FALSE;
  menu->items.push_back(Item{flags, id, std::move(text)});
  return TRUE;
}

bool choosable(HMENU menu, UINT id) {
  auto& m = menus();
  std::lock_guard lk(m.mu);
  Item* it = findItem(menu, id, MF_BYCOMMAND);
  return it && !(it->flags & (MF_GRAYED | MF_DISABLED));
}

}  // namespace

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

bool choosePopupItem(UINT id) {
  auto& m = menus();
  std::lock_guard lk(m.mu);
  if (!m.tracking) return false;
  m.choice = id;
  return true;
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
  bool str = !(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW));
  return append(h, flags, id, str ? u16(text) : std::u16string());
}

BOOL AppendMenuA(HMENU h, UINT flags, UINT_PTR id, LPCSTR text) {
  bool str = !(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW));
  return append(h, flags, id, str ? widen(text) : std::u16string());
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
  return TRUE;
}

BOOL DrawMenuBar(HWND w) { return IsWindow(w); }

// The popup stays up, with the caller's messages flowing, until an item is chosen (injected
// by the backend or a test), the popup is cancelled, or the owner goes away.
BOOL TrackPopupMenu(HMENU h, UINT flags, int, int, int, HWND owner, const RECT*) {
  if (!IsMenu(h) || !IsWindow(owner)) return FALSE;
  auto& m = menus();
  {
    std::lock_guard lk(m.mu);
    if (m.tracking) return FALSE;  // one popup at a time, as in Win32
    m.tracking = 1;
    m.choice = -1;
  }
  SendMessageW(owner, WM_INITMENUPOPUP, WPARAM(uint32_t(h)), 0);
  long long choice = 0;
  for (;;) {
    {
      std::lock_guard lk(m.mu);
      if (m.choice >= 0) {
        choice = m.choice;
        break;
      }
    }
    if (!IsWindow(owner)) break;
    MSG msg;
    if (PeekMessageW(&msg, HWND{}, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(int(msg.wParam));
        break;
      }
      if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) break;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      continue;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  {
    std::lock_guard lk(m.mu);
    m.tracking = 0;
    if (choice > 0) {
      Item* it = findItem(h, UINT(choice), MF_BYCOMMAND);
      if (!it || (it->flags & (MF_GRAYED | MF_DISABLED))) choice = 0;
    }
  }
  if (flags & TPM_RETURNCMD) return BOOL(choice);
  if (choice > 0) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(int(choice), 0), 0);
  return choice > 0 || !(flags & TPM_RETURNCMD);
}

BOOL TrackPopupMenuEx(HMENU h, UINT flags, int x, int y, HWND owner, void*) {
  return TrackPopupMenu(h, flags, x, y, 0, owner, nullptr);
}
