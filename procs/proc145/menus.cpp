// Menus of processor 145: menu bars built from a program's description and kept by a hidden
// "KALO Menu Class" child of their owner, and popup menus that run until a choice. The menu
// data record sits on the menu window and on the owner; its two data words are the menu's events
// (data[0] the program's value, data[1] the (identifier, data item) entries ended by identifier
// 0), both malloc'd so that the menu window frees them with the record.
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include <kalo/winlayer_gdi.h>

#include "propengine.h"

namespace p145 {

int32_t g_menuItem = 0;

namespace {

constexpr const char* kMenuData = "KALO Property - Menu Data";
constexpr const char* kStatusHandle = "KALO Property - Status handle";
constexpr const char* kUnicodeProp = "KALO Property - Unicode";
constexpr int kDataCode = 73, kUnicodeDataCode = 6, kCheckedCode = 18, kEnableCode = 19;
constexpr int kUnicodeHelpCode = 81, kHelpCode = 84;
constexpr int kTextKindOneByte = 4;
constexpr int kMenuClassCode = 272;       // the runtime's code of "KALO Menu Class"
constexpr int64_t kCoordLimit = 1 << 27;  // the drawing layer's coordinate space

struct MenuEventEntry {
  int32_t id;
  const CdrHeader* data;
};

bool isInteger(const CdrHeader* h, int32_t* v) {
  return !IsCharItem(h) && h->type != CDR_NESTED && CdrToInteger(h, v) == kOk;
}

// A text of the program's in the text kind: one-byte texts must have one-byte codes.
bool menuText(const CdrHeader* h, int kind, std::u16string* out) {
  if (!IsCharItem(h)) return false;
  if (kind == kTextKindOneByte) {
    std::string check;
    if (CdrToString(h, &check) != kOk) return false;
  }
  return CdrToWideString(h, out) == kOk;
}

// Gives the menu's last item its picture: the bitmap is shown left of the text and belongs to
// the item, whose data keeps a copy of the picture's description (FreeMenuItemData lets both go).
bool givePicture(HMENU menu, HBITMAP picture, const CdrHeader* description) {
  UINT last = UINT(GetMenuItemCount(menu) - 1);
  auto* d = static_cast<MenuItemData*>(calloc(1, sizeof(MenuItemData)));
  void* copy = malloc(description->size);
  if (!d || !copy) {
    free(d);
    free(copy);
    return false;
  }
  std::memcpy(copy, description, description->size);
  d->more = copy;
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_DATA | MIIM_BITMAP;
  mi.dwItemData = reinterpret_cast<uintptr_t>(d);
  mi.hbmpItem = reinterpret_cast<void*>(uintptr_t(uint32_t(picture)));
  if (SetMenuItemInfoW(menu, last, TRUE, &mi)) return true;
  free(copy);
  free(d);
  return false;
}

bool addEntry(HMENU menu, const CdrHeader* e, int kind);

// A submenu: its first entry is its own item here, the others fill it.
bool addSubmenu(HMENU menu, const CdrHeader* e, int kind) {
  int position = GetMenuItemCount(menu);
  HMENU popup = CreatePopupMenu();
  if (!uint32_t(popup)) return false;
  for (uint32_t i = 1; i < e->count; ++i)
    if (!addEntry(popup, CdrSubC(e, i), kind)) {
      FreeMenuItemData(popup);
      DestroyMenu(popup);
      return false;
    }
  if (!addEntry(menu, CdrSubC(e, 0), kind) || GetMenuItemCount(menu) != position + 1) {
    if (GetMenuItemCount(menu) > position) DeleteMenu(menu, UINT(position), MF_BYPOSITION);
    FreeMenuItemData(popup);
    DestroyMenu(popup);
    return false;
  }
  // The item just added becomes the submenu's title: it is replaced by a popup item of its text.
  char16_t text[257] = {};
  GetMenuStringW(menu, UINT(position), reinterpret_cast<LPWSTR>(text), 257, MF_BYPOSITION);
  UINT state =
      GetMenuState(menu, UINT(position), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED | MF_MENUBREAK | MF_MENUBARBREAK);
  if (GetMenuState(menu, UINT(position), MF_BYPOSITION) & MF_SEPARATOR) {
    DeleteMenu(menu, UINT(position), MF_BYPOSITION);
    FreeMenuItemData(popup);
    DestroyMenu(popup);
    return false;
  }
  // The title's picture and item data go over to the popup item.
  MENUITEMINFOW title{};
  title.cbSize = sizeof title;
  title.fMask = MIIM_DATA | MIIM_BITMAP;
  GetMenuItemInfoW(menu, UINT(position), TRUE, &title);
  DeleteMenu(menu, UINT(position), MF_BYPOSITION);
  if (!AppendMenuW(menu, MF_POPUP | state, UINT_PTR(uint32_t(popup)), reinterpret_cast<LPCWSTR>(text))) {
    FreeMenuItemData(popup);
    DestroyMenu(popup);
    return false;
  }
  SetMenuItemInfoW(menu, UINT(position), TRUE, &title);
  return true;
}

bool addCommand(HMENU menu, const CdrHeader* e, int kind) {
  if (e->count < 2 || e->count > 4 || e->rank > 1) return false;
  int32_t id, style = 0, attributes = 0;
  if (!isInteger(CdrSubC(e, 0), &id)) return false;
  if (e->count >= 3 && CdrToInteger(CdrSubC(e, 2), &style) != kOk) return false;
  if (e->count == 4 && CdrToInteger(CdrSubC(e, 3), &attributes) != kOk) return false;
  if (style & 0x4) return AppendMenuW(menu, MF_SEPARATOR, 0, nullptr) != FALSE;
  const CdrHeader* t = CdrSubC(e, 1);
  std::u16string text;
  HBITMAP picture{};
  if (t->type == CDR_NESTED) {
    if (t->count != 2 || t->rank != 1 || !menuText(CdrSubC(t, 0), kind, &text)) return false;
    bool known = false;
    picture = HBITMAP(MenuItemPicture(CdrSubC(t, 1), GetSystemMetrics(SM_CYMENU) - 4, &known));
    if (!known) return false;
  } else if (!menuText(t, kind, &text)) {
    return false;
  }
  UINT flags = MF_STRING;
  if (style & 0x400) flags |= MF_MENUBREAK;
  if (style & 0x800) flags |= MF_MENUBARBREAK;
  if ((style & 0x100) || (attributes & 0x4000)) flags |= MF_GRAYED;
  if (attributes & 0x2000) flags |= MF_CHECKED;
  if (!AppendMenuW(menu, flags, UINT_PTR(uint32_t(id) & 0xFFFF), reinterpret_cast<LPCWSTR>(text.c_str()))) {
    DeleteObject(picture);
    return false;
  }
  if (uint32_t(picture) && !givePicture(menu, picture, CdrSubC(t, 1))) {
    DeleteMenu(menu, UINT(GetMenuItemCount(menu) - 1), MF_BYPOSITION);
    DeleteObject(picture);
    return false;
  }
  return true;
}

bool addEntry(HMENU menu, const CdrHeader* e, int kind) {
  if (e->type == CDR_NESTED) {
    if (e->count == 0 || e->rank > 1) return false;
    int32_t id;
    return isInteger(CdrSubC(e, 0), &id) ? addCommand(menu, e, kind) : addSubmenu(menu, e, kind);
  }
  std::vector<int32_t> v;
  if (IsCharItem(e) || e->rank > 1 || (e->count != 3 && e->count != 4) || CdrToIntegerVector(e, &v) != kOk || v[2] != 4)
    return false;
  return AppendMenuW(menu, MF_SEPARATOR, 0, nullptr) != FALSE;
}

HMENU buildBar(const CdrHeader* desc, int kind) {
  if (desc->type != CDR_NESTED || desc->rank > 1 || desc->count == 0) return HMENU{};
  HMENU bar = CreateMenu();
  if (!uint32_t(bar)) return bar;
  for (uint32_t i = 0; i < desc->count; ++i)
    if (!addEntry(bar, CdrSubC(desc, i), kind)) {
      FreeMenuItemData(bar);
      DestroyMenu(bar);
      return HMENU{};
    }
  return bar;
}

MenuData* menuData(HWND w) { return static_cast<MenuData*>(GetPropA(w, kMenuData)); }

// Gives the owner its new bar: an old menu window is let go of the owner first and destroyed;
// the children move up so that they keep their places on the screen under the new bar.
void attach(HWND owner, MenuData* rec) {
  if (MenuData* old = menuData(owner); old && old != rec) {
    HWND oldWindow = old->window;
    old->owner = HWND{};
    RemovePropA(owner, kMenuData);
    SetMenu(owner, HMENU{});
    if (IsWindow(oldWindow)) DestroyWithData(oldWindow);
  }
  SetPropA(owner, kMenuData, rec);
  SendMessageW(owner, WM_SETREDRAW, FALSE, 0);
  RECT client;
  GetClientRect(owner, &client);
  HWND status = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(owner, kStatusHandle))));
  if (H32(status) && IsWindowVisible(status)) {
    SendMessageW(status, WM_SIZE, 0, 0);
    RECT s;
    GetWindowRect(status, &s);
    client.bottom -= s.bottom - s.top;
  }
  bool hadBar = uint32_t(GetMenu(owner)) != 0;
  HWND area = GetDlgItem(owner, 32776);
  if (H32(area)) {
    SetWindowPos(area, HWND{}, 0, 0, int(client.right), int(client.bottom) - (hadBar ? 0 : GetSystemMetrics(SM_CYMENU)),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (!hadBar) {
    int h = GetSystemMetrics(SM_CYMENU);
    for (HWND c = GetWindow(owner, GW_CHILD); H32(c); c = GetWindow(c, GW_HWNDNEXT)) {
      if (c == rec->window) continue;
      RECT r;
      GetWindowRect(c, &r);
      MapWindowPoints(HWND{}, owner, reinterpret_cast<POINT*>(&r), 2);
      SetWindowPos(c, HWND{}, int(r.left), int(r.top) - h, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    SplitterSize(owner);
  }
  SetMenu(owner, rec->menu);
  DrawMenuBar(owner);
  SendMessageW(owner, WM_SETREDRAW, TRUE, 0);
}

// A menu window owns no bar: the new window would be its child, destroyed with it when the
// bar it carries is replaced.
HWND ownerArgument(ApiCall& c) {
  int32_t handle;
  if ((c.rc = CdrToInteger(c.item(1), &handle)) != kOk) return HWND{};
  HWND owner = WindowArgument(handle);
  if (!H32(owner) || handle == 1 || ClassCodeOf(owner) == kMenuClassCode) c.rc = kRcValue;
  return owner;
}

// The menu window: a hidden child of the owner that carries the record, the events and properties.
HWND newMenuWindow(HWND owner, HWND var, const void* param) {
  HWND w = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(u"KALO Menu Class"), nullptr, WS_CHILD, -50, -50, 50, 50, owner,
                           0, HINSTANCE{}, const_cast<void*>(param));
  if (H32(w) && H32(var)) SetVarOf(w, var);
  return w;
}

int32_t createMenu(ApiCall& c, int kind) {
  if (c.items() != 3) {
    c.rc = kRcCount;
    return 0;
  }
  HWND owner = ownerArgument(c);
  if (c.rc) return 0;
  auto* rec = static_cast<MenuData*>(calloc(1, sizeof(MenuData)));
  if (!rec) {
    c.rc = kRcNoMemory;
    return 0;
  }
  rec->menu = buildBar(c.item(2), kind);
  if (!uint32_t(rec->menu)) {
    free(rec);
    c.rc = kRcValue;
    return 0;
  }
  HWND w = newMenuWindow(owner, c.var, nullptr);
  if (!H32(w)) {
    FreeMenuItemData(rec->menu);
    DestroyMenu(rec->menu);
    free(rec);
    return 1;
  }
  rec->window = w;
  rec->owner = owner;
  SetPropA(w, kMenuData, rec);
  attach(owner, rec);
  return int32_t(H32(w));
}

// ---- Popup menus ---------------------------------------------------------------------------

// One popup item: a text is a command numbered in depth-first order (an empty text a
// separator); a nested item a submenu titled by its first item.
int appendPopupItem(HMENU menu, const CdrHeader* item, int32_t* next, int kind) {
  if (IsCharItem(item)) {
    std::u16string text;
    if (!menuText(item, kind, &text)) return kRcValue;
    if (text.empty()) return AppendMenuW(menu, MF_SEPARATOR, 0, nullptr) ? kOk : kRcResource;
    int32_t id = (*next)++;
    return AppendMenuW(menu, MF_STRING, UINT_PTR(id), reinterpret_cast<LPCWSTR>(text.c_str())) ? kOk : kRcResource;
  }
  if (item->type != CDR_NESTED) return kRcValue;
  if (item->rank != 1) return kRcValue;
  if (item->count < 2) return kRcCount;
  std::u16string title;
  if (!menuText(CdrSubC(item, 0), kind, &title)) return kRcValue;
  HMENU popup = CreatePopupMenu();
  if (!uint32_t(popup)) return kRcResource;
  for (uint32_t i = 1; i < item->count; ++i)
    if (int rc = appendPopupItem(popup, CdrSubC(item, i), next, kind)) {
      DestroyMenu(popup);
      return rc;
    }
  if (!AppendMenuW(menu, MF_POPUP, UINT_PTR(uint32_t(popup)), reinterpret_cast<LPCWSTR>(title.c_str()))) {
    DestroyMenu(popup);
    return kRcResource;
  }
  return kOk;
}

int32_t popupMenu(ApiCall& c, int kind) {
  if (c.items() != 5) {
    c.rc = kRcCount;
    return 0;
  }
  int32_t handle, x, y;
  if ((c.rc = CdrToInteger(c.item(1), &handle)) != kOk || (c.rc = CdrToInteger(c.item(2), &x)) != kOk ||
      (c.rc = CdrToInteger(c.item(3), &y)) != kOk)
    return 0;
  HWND w = WindowArgument(handle);
  if (!H32(w) || handle == 1) {
    c.rc = kRcValue;
    return 0;
  }
  const CdrHeader* items = c.item(4);
  if (items->type != CDR_NESTED || items->rank != 1) {
    c.rc = kRcValue;
    return 0;
  }
  if (items->count == 0) {
    c.rc = kRcCount;
    return 0;
  }
  HMENU popup = CreatePopupMenu();
  if (!uint32_t(popup)) {
    c.rc = kRcResource;
    return 0;
  }
  int32_t next = 1;
  for (uint32_t i = 0; i < items->count; ++i) {
    const CdrHeader* it = CdrSubC(items, i);
    if (!IsCharItem(it) && it->type != CDR_NESTED) continue;
    if (int rc = appendPopupItem(popup, it, &next, kind)) {
      DestroyMenu(popup);
      c.rc = rc == kRcResource ? kRcResource : rc;
      return 0;
    }
  }
  RECT r;
  GetWindowRect(w, &r);
  // Offsets at the ends of the integers put the menu at the edge of the coordinate space.
  auto place = [](int64_t v) { return int(std::clamp<int64_t>(v, -kCoordLimit, kCoordLimit)); };
  // The layer hands the choice back, so no command reaches the window's own menu events.
  BOOL chosen = TrackPopupMenu(popup, TPM_RIGHTBUTTON | TPM_RETURNCMD, place(int64_t(r.left) + x),
                               place(int64_t(r.bottom) - y), 0, w, nullptr);
  DestroyMenu(popup);
  return chosen > 0 ? int32_t(chosen) : -1;
}

// ---- Menu item properties ------------------------------------------------------------------

HMENU menuOfWindow(HWND w) {
  MenuData* rec = menuData(w);
  return rec ? rec->menu : HMENU{};
}

int setItemText(HWND w, const CdrHeader* v, int wide) {
  std::u16string s;
  if (!menuText(v, wide ? 5 : kTextKindOneByte, &s)) return 1;
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_STRING;
  mi.dwTypeData = reinterpret_cast<LPWSTR>(s.data());
  if (!SetMenuItemInfoW(menuOfWindow(w), UINT(g_menuItem), FALSE, &mi)) return 1;
  if (MenuData* rec = menuData(w); rec && H32(rec->owner)) DrawMenuBar(rec->owner);
  return 0;
}
int getItemText(HWND w, Cdr* out, int wide) {
  char16_t text[257] = {};
  if (GetMenuStringW(menuOfWindow(w), UINT(g_menuItem), reinterpret_cast<LPWSTR>(text), 257, MF_BYCOMMAND) < 0)
    return 1;
  *out = TextValue(text, wide);
  return 0;
}
int setItemChecked(HWND w, const CdrHeader* v, int) {
  int32_t on;
  if (CdrToUnsigned(v, &on) != kOk) return 1;
  return CheckMenuItem(menuOfWindow(w), UINT(g_menuItem), MF_BYCOMMAND | (on ? UINT(MF_CHECKED) : 0u)) == DWORD(-1) ? 1
                                                                                                                    : 0;
}
int getItemChecked(HWND w, Cdr* out, int) {
  UINT s = GetMenuState(menuOfWindow(w), UINT(g_menuItem), MF_BYCOMMAND);
  if (s == UINT(-1)) return 1;
  *out = NewBooleanScalarCdr(s & MF_CHECKED);
  return 0;
}
int setItemEnabled(HWND w, const CdrHeader* v, int) {
  int32_t on;
  if (CdrToUnsigned(v, &on) != kOk) return 1;
  if (EnableMenuItem(menuOfWindow(w), UINT(g_menuItem), MF_BYCOMMAND | (on ? 0u : UINT(MF_GRAYED))) == BOOL(-1))
    return 1;
  if (MenuData* rec = menuData(w); rec && H32(rec->owner)) DrawMenuBar(rec->owner);
  return 0;
}
int getItemEnabled(HWND w, Cdr* out, int) {
  UINT s = GetMenuState(menuOfWindow(w), UINT(g_menuItem), MF_BYCOMMAND);
  if (s == UINT(-1)) return 1;
  *out = NewBooleanScalarCdr(!(s & (MF_GRAYED | MF_DISABLED)));
  return 0;
}

// The help text rides in the item's data record, which the menu window frees with the menu.
int setItemHelp(HWND w, const CdrHeader* v, int wide) {
  // Only a value with a text form can be shown as help.
  std::u16string s;
  std::string b;
  if (wide ? CdrToWideString(v, &s) != kOk : CdrToString(v, &b) != kOk) return 1;
  HMENU menu = menuOfWindow(w);
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_DATA;
  if (!GetMenuItemInfoW(menu, UINT(g_menuItem), FALSE, &mi)) return 1;
  void* copy = malloc(v->size);
  if (!copy) return 1;
  std::memcpy(copy, v, v->size);
  auto* d = reinterpret_cast<MenuItemData*>(mi.dwItemData);
  if (!d) {
    d = static_cast<MenuItemData*>(calloc(1, sizeof *d));
    mi.dwItemData = reinterpret_cast<uintptr_t>(d);
    if (!d || !SetMenuItemInfoW(menu, UINT(g_menuItem), FALSE, &mi)) {
      free(d);
      free(copy);
      return 1;
    }
  }
  free(d->help);
  d->help = copy;
  if (wide) SetPropA(w, kUnicodeProp, reinterpret_cast<HANDLE>(1));
  else RemovePropA(w, kUnicodeProp);
  return 0;
}
int getItemHelp(HWND w, Cdr* out, int) {
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_DATA;
  if (!GetMenuItemInfoW(menuOfWindow(w), UINT(g_menuItem), FALSE, &mi)) return 1;
  const auto* d = reinterpret_cast<const MenuItemData*>(mi.dwItemData);
  *out = d && d->help ? CopyCdr(static_cast<const CdrHeader*>(d->help)) : NewEmptyIntegerVector();
  return 0;
}

}  // namespace

int32_t AplCreateMenu(ApiCall& c) { return createMenu(c, kTextKindOneByte); }
int32_t UniCreateMenu(ApiCall& c) { return createMenu(c, 5); }

int32_t WinCreateMenu(ApiCall& c) {
  if (c.items() != 3) {
    c.rc = kRcCount;
    return 0;
  }
  HWND owner = ownerArgument(c);
  if (c.rc) return 0;
  std::string bytes;
  if ((c.rc = CdrToString(c.item(2), &bytes)) != kOk) return 0;
  if (bytes.empty()) {
    c.rc = kRcCount;
    return 0;
  }
  // The menu window reads the template itself; its stated size must lie within the bytes given.
  uint32_t total = 0;
  if (bytes.size() >= 4) memcpy(&total, bytes.data(), 4);
  if (bytes.size() < 10 || total > bytes.size()) {
    c.rc = kRcValue;
    return 0;
  }
  MenuData* old = menuData(owner);
  HWND oldWindow = old ? old->window : HWND{};
  if (old) {
    // The new window records itself on the owner; the old one must not take the new bar away.
    old->owner = HWND{};
    RemovePropA(owner, kMenuData);
  }
  HWND w = newMenuWindow(owner, c.var, bytes.data());
  if (H32(oldWindow) && IsWindow(oldWindow)) DestroyWithData(oldWindow);
  if (!H32(w)) return 1;
  if (MenuData* rec = menuData(w)) {
    SetMenu(owner, HMENU{});
    attach(owner, rec);
  }
  return int32_t(H32(w));
}

int32_t AplPopupMenu(ApiCall& c) { return popupMenu(c, kTextKindOneByte); }
int32_t UniPopupMenu(ApiCall& c) { return popupMenu(c, 5); }

int SetMenuEventsProperty(HWND w, const CdrHeader* v, int) {
  MenuData* rec = menuData(w);
  if (!rec) return 1;
  if (v->count == 0) {
    free(rec->data[0]);
    free(rec->data[1]);
    rec->data[0] = rec->data[1] = nullptr;
    return 0;
  }
  if (v->rank != 2 || CdrDimsC(v)[1] != 2) return 1;
  Cdr copy;
  if (v->type == CDR_NESTED) {
    copy = CopyCdr(v);
  } else {
    std::vector<int32_t> ints;
    if (IsCharItem(v) || CdrToIntegerVector(v, &ints) != kOk) return 1;
    std::vector<Cdr> parts;
    std::vector<const CdrHeader*> heads;
    parts.reserve(ints.size());
    for (int32_t i : ints) parts.push_back(NewIntegerScalarCdr(i));
    heads.reserve(parts.size());
    for (const Cdr& p : parts) heads.push_back(p.head());
    copy = NewNestedMatrixCdr(v->count / 2, 2, heads);
  }
  if (copy.empty()) return 1;
  uint32_t rows = copy.head()->count / 2;
  auto* block = static_cast<uint8_t*>(malloc(copy.size()));
  auto* entries = static_cast<MenuEventEntry*>(calloc(size_t(rows) + 1, sizeof(MenuEventEntry)));
  if (!block || !entries) {
    free(block);
    free(entries);
    return 1;
  }
  memcpy(block, copy.data(), copy.size());
  auto* held = reinterpret_cast<const CdrHeader*>(block);
  for (uint32_t r = 0; r < rows; ++r) {
    int32_t id;
    if (CdrToInteger(CdrSubC(held, 2 * r), &id) != kOk || id == 0) {
      free(block);
      free(entries);
      return 1;
    }
    entries[r] = MenuEventEntry{id, CdrSubC(held, 2 * r + 1)};
  }
  free(rec->data[0]);
  free(rec->data[1]);
  rec->data[0] = block;
  rec->data[1] = entries;
  return 0;
}

int GetMenuEventsProperty(HWND w, Cdr* out, int) {
  MenuData* rec = menuData(w);
  *out = rec && rec->data[0] ? CopyCdr(static_cast<const CdrHeader*>(rec->data[0])) : NewNestedMatrixCdr(0, 2, {});
  return 0;
}

const CdrHeader* MenuEventData(HWND owner, uint32_t id) {
  MenuData* rec = menuData(owner);
  if (!rec || !rec->data[1]) return nullptr;
  for (auto* e = static_cast<const MenuEventEntry*>(rec->data[1]); e->id; ++e)
    if (uint32_t(e->id & 0xFFFF) == id) return e->data;
  return nullptr;
}

int ResolveMenuItem(HWND w, int32_t item, int code, Handlers* h) {
  g_menuItem = item;
  *h = {};
  HMENU menu = menuOfWindow(w);
  if (GetMenuState(menu, UINT(item), MF_BYCOMMAND) == UINT(-1)) {
    aplprintf("Menu item does not exist");
    return 1;
  }
  UINT state = GetMenuState(menu, UINT(item), MF_BYCOMMAND);
  switch (code) {
    case kDataCode:
    case kUnicodeDataCode:
      if (state & (MF_SEPARATOR | MF_BITMAP)) return 0;
      *h = {setItemText, getItemText, code == kUnicodeDataCode ? 1 : 0};
      return 0;
    case kCheckedCode: *h = {setItemChecked, getItemChecked, 0}; return 0;
    case kEnableCode: *h = {setItemEnabled, getItemEnabled, 0}; return 0;
    case kHelpCode:
    case kUnicodeHelpCode: *h = {setItemHelp, getItemHelp, code == kUnicodeHelpCode ? 1 : 0}; return 0;
    default: return 0;
  }
}

}  // namespace p145
