// The menu window ("KALO Menu Class"): an invisible child whose creation builds its owner's menu
// bar from a menu template of the maker's OS (items with texts in the template's code page,
// nested templates for submenus) and whose destruction takes the bar away and frees the menu,
// its item data and the menu data record. Every offset of a template is checked against its own
// total size before it is read; a template that does not hold together fails the creation.
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kalo/panekit.h"

namespace {

const char* const kMenuData = "KALO Property - Menu Data";
constexpr uint32_t kHeader = 10;

enum : uint16_t {
  kText = 0x0001,
  kPicture = 0x0002,
  kSeparator = 0x0004,
  kSubmenu = 0x0010,
  kBreak = 0x0400,
  kBarBreak = 0x0800,
  kChecked = 0x2000,
  kDisabled = 0x4000
};

uint16_t word16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t word32(const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8) | (p[2] << 16)) | (uint32_t(p[3]) << 24); }

// The text in the code page as UTF-16; a page the system has no table for reads as Latin-1.
std::u16string fromCodePage(const char* text, uint16_t page) {
  std::u16string out;
  std::string name = page == 65001 ? "UTF-8" : "CP" + std::to_string(page);
  iconv_t cd = page ? iconv_open("UTF-16LE", name.c_str()) : iconv_t(-1);
  if (cd != iconv_t(-1)) {
    size_t inLeft = strlen(text);
    std::string in(text, inLeft);
    std::u16string buf(inLeft * 2 + 2, u'\0');
    char* ip = in.data();
    auto* op = reinterpret_cast<char*>(buf.data());
    size_t outLeft = buf.size() * 2;
    bool ok = iconv(cd, &ip, &inLeft, &op, &outLeft) != size_t(-1);
    iconv_close(cd);
    if (ok) {
      buf.resize((buf.size() * 2 - outLeft) / 2);
      return buf;
    }
  }
  for (const char* p = text; *p; ++p) out += char16_t(uint8_t(*p));
  return out;
}

// Appends the items of the template at t (total size checked by the caller) to the menu.
bool appendItems(HMENU menu, const uint8_t* t, uint32_t total, uint16_t page, int depth) {
  for (uint32_t at = kHeader; at < total;) {
    uint32_t n = depth > 32 ? 0 : AppendMenuTemplateItemChecked(menu, t + at, total - at, page);
    if (!n) return false;
    at += n;
  }
  return true;
}

}  // namespace

extern "C" {

uint32_t AppendMenuTemplateItemChecked(HMENU menu, const uint8_t* item, uint32_t room, uint16_t page) {
  if (room < 6) return 0;
  uint16_t style = word16(item);
  UINT flags = MF_STRING;
  if (style & kSeparator) flags |= MF_SEPARATOR;
  if (style & kBreak) flags |= MF_MENUBREAK;
  if (style & kBarBreak) flags |= MF_MENUBARBREAK;
  if (style & kChecked) flags |= MF_CHECKED;
  if (style & kDisabled) flags |= MF_DISABLED;
  uint32_t length = 6;
  std::string text;
  if (style & kPicture) {
    text = "Bitmap";
    length = 10;
  } else if (style & kText) {
    auto* end = static_cast<const uint8_t*>(memchr(item + 6, 0, room - 6));
    if (!end) return 0;
    text.assign(reinterpret_cast<const char*>(item + 6), size_t(end - (item + 6)));
    length = uint32_t(end - item) + 1;
  }
  if (length > room) return 0;
  bool hasText = (style & (kPicture | kText)) && !(style & kSeparator);
  auto append = [&](UINT f, UINT_PTR id) -> BOOL {
    if (PlatformId == 1) return AppendMenuA(menu, f, id, hasText ? text.c_str() : nullptr);
    if (PlatformId != 2) return FALSE;
    std::u16string wide = hasText ? fromCodePage(text.c_str(), page) : std::u16string();
    return AppendMenuW(menu, f, id, hasText ? wide.c_str() : nullptr);
  };
  if (!(style & kSubmenu)) return append(flags, word16(item + 4)) ? length : 0;
  const uint8_t* nested = item + length;
  if (room - length < kHeader) return 0;
  uint32_t size = word32(nested);
  if (size < kHeader || size > room - length) return 0;
  HMENU popup = CreatePopupMenu();
  if (!uint32_t(popup)) return 0;
  if (!appendItems(popup, nested, size, page, 1) || !append(flags | MF_POPUP, UINT_PTR(uint32_t(popup)))) {
    FreeMenuItemData(popup);
    DestroyMenu(popup);
    return 0;
  }
  return length + size;
}

uint32_t AppendMenuTemplateItem(HMENU menu, const void* item, uint16_t page) {
  // Without a length of its own an item may reach as far as its text and nested template say.
  return AppendMenuTemplateItemChecked(menu, static_cast<const uint8_t*>(item), 0x7FFFFFFF, page);
}

int FreeMenuItemData(HMENU menu) {
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    if (HMENU sub = GetSubMenu(menu, i); uint32_t(sub)) FreeMenuItemData(sub);
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_DATA | MIIM_BITMAP;
    if (!GetMenuItemInfoW(menu, UINT(i), TRUE, &mi) || !mi.dwItemData) continue;
    auto* d = reinterpret_cast<MenuItemData*>(mi.dwItemData);
    if (d->more && mi.hbmpItem) DeleteObject(HBITMAP(uint32_t(reinterpret_cast<uintptr_t>(mi.hbmpItem))));
    free(d->help);
    free(d->more);
    free(d);
    mi.dwItemData = 0;
    mi.hbmpItem = nullptr;
    SetMenuItemInfoW(menu, UINT(i), TRUE, &mi);
  }
  return 0;
}

LRESULT MenuProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CREATE) {
    auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
    auto* t = static_cast<const uint8_t*>(cs ? cs->lpCreateParams : nullptr);
    if (!t) return 0;  // the GUI processor builds the menu and the record itself
    auto* rec = static_cast<MenuData*>(calloc(1, sizeof(MenuData)));
    if (!rec) return -1;
    auto fail = [&] {  // nothing of a failed creation is left behind
      RemovePropA(w, kMenuData);
      if (uint32_t(rec->menu)) {
        FreeMenuItemData(rec->menu);
        DestroyMenu(rec->menu);
      }
      free(rec);
      return LRESULT(-1);
    };
    SetPropA(w, kMenuData, rec);
    rec->window = w;
    rec->menu = CreateMenu();
    if (!uint32_t(rec->menu)) return fail();
    uint32_t total = word32(t);
    if (total > kHeader && !appendItems(rec->menu, t, total, word16(t + 4), 0)) return fail();
    rec->owner = GetParent(w);
    if (uint32_t(rec->owner)) {
      SetPropA(rec->owner, kMenuData, rec);
      SetMenu(rec->owner, rec->menu);
    }
    return 0;
  }
  if (m == WM_DESTROY) {
    if (auto* rec = static_cast<MenuData*>(RemovePropA(w, kMenuData))) {
      if (uint32_t(rec->owner) && IsWindow(rec->owner)) {
        if (GetPropA(rec->owner, kMenuData) == rec) RemovePropA(rec->owner, kMenuData);
        if (uint32_t(rec->menu) && GetMenu(rec->owner) == rec->menu) SetMenu(rec->owner, HMENU{});
      }
      if (uint32_t(rec->menu)) {
        FreeMenuItemData(rec->menu);
        DestroyMenu(rec->menu);
      }
      free(rec->data[0]);
      free(rec->data[1]);
      free(rec);
    }
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // extern "C"
