// Loading resources by type and id from a library's compiled table. An instance is honoured
// only when it is one of the libraries now loaded (its dlopen handle or its base address), so a
// stale or made-up instance finds nothing. Every length inside a resource is checked against the
// resource's size before it is followed.
#include "kalo/wl_resource.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "kalo/winlayer_gdi.h"
#include "wl_internal.h"

namespace {

// The loaded object an instance stands for, or null. The chain is walked each time: a library
// may have been unloaded since the last call.
link_map* loadedObject(HINSTANCE inst) {
  // A null instance has to be refused before the walk, because a program that is not
  // position-independent has an l_addr of 0 and would match it.
  if (!inst) return nullptr;
  // Opening null gives the main program, whose link map heads the chain. The handle serves only to
  // reach that map and is closed again at once, so that the reference dlopen took is given back.
  void* self = dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD);
  link_map* lm = nullptr;
  if (!self || dlinfo(self, RTLD_DI_LINKMAP, &lm) != 0) lm = nullptr;
  if (self) dlclose(self);
  for (; lm; lm = lm->l_next)
    if (static_cast<void*>(lm) == inst || reinterpret_cast<void*>(lm->l_addr) == inst) return lm;
  return nullptr;
}

const KaloResourceEntry* findEntry(HINSTANCE inst, uint16_t type, uintptr_t id) {
  // Only numeric ids are looked up. A larger value is a pointer to a name, which the 16-bit half
  // of the search key could not hold.
  if (id == 0 || id > 0xFFFF) return nullptr;
  link_map* lm = loadedObject(inst);
  if (!lm) return nullptr;
  // A link map is the loader's handle for its object.
  auto* table = static_cast<const KaloResourceEntry*>(dlsym(lm, "KaloResourceTable"));
  auto* count = static_cast<const uint32_t*>(dlsym(lm, "KaloResourceCount"));
  if (!table || !count) return nullptr;
  const KaloResourceEntry* end = table + *count;
  // Type in the high half and id in the low one, so type 5 with id 3 gives 0x00050003. The binary
  // search relies on the table being sorted in ascending order of this key.
  auto key = [](const KaloResourceEntry& e) { return (uint32_t(e.type) << 16) | e.id; };
  uint32_t want = (uint32_t(type) << 16) | uint32_t(id);
  const KaloResourceEntry* it =
      std::lower_bound(table, end, want, [&](const KaloResourceEntry& e, uint32_t k) { return key(e) < k; });
  return it != end && key(*it) == want ? it : nullptr;
}

// Found resources are numbered for their HRSRC; the entries live as long as their library.
std::mutex foundMu;
// Entries are appended by FindResourceW and not removed here, so a position once handed out keeps
// its meaning.
std::vector<const KaloResourceEntry*>& found() {
  static auto* v = new std::vector<const KaloResourceEntry*>;
  return *v;
}

// Handles count from 1, which leaves 0 to mean no resource; handle 1 is found()[0]. The lock is
// needed because an insertion by FindResourceW can move the vector's storage.
const KaloResourceEntry* entryOf(HRSRC r) {
  std::lock_guard lk(foundMu);
  auto i = size_t(uint32_t(r));
  return i >= 1 && i <= found().size() ? found()[i - 1] : nullptr;
}

// A bounds-checked cursor over resource bytes. Once a read runs short, ok stays false, so a caller
// may read several fields and test it once afterwards.
struct Reader {
  const unsigned char* p;
  size_t left;
  bool ok = true;
  WORD word() {
    if (left < 2) return ok = false, 0;
    WORD v;
    // Copied rather than dereferenced, since a word in a resource may lie at an unaligned address.
    std::memcpy(&v, p, 2);
    p += 2, left -= 2;
    return v;
  }
  std::u16string text() {
    std::u16string s;
    // A text cut off before its terminator also ends the loop, as word() then returns 0; only ok
    // tells it from a complete one.
    for (WORD c; ok && (c = word()) != 0;) s.push_back(char16_t(c));
    return s;
  }
};

// Items up to and including the one marked last; popups recurse.
bool readMenu(Reader& r, HMENU m, int depth) {
  constexpr UINT kPopup = 0x10, kEnd = 0x80;
  // Bounds the recursion, so that deeply nested data cannot exhaust the stack.
  if (depth > 16) return false;
  for (;;) {
    UINT flags = r.word();
    if (!r.ok) return false;
    if (flags & kPopup) {
      std::u16string t = r.text();
      HMENU sub = CreatePopupMenu();
      // Until it is appended, sub belongs to no menu, so a failure has to destroy it here. Each
      // outer level does the same with its own popup on the way out.
      if (!r.ok || !readMenu(r, sub, depth + 1)) {
        DestroyMenu(sub);
        return false;
      }
      AppendMenuW(m, (flags & ~kEnd) | MF_POPUP, UINT_PTR(uint32_t(sub)), t.c_str());
    } else {
      WORD id = r.word();
      std::u16string t = r.text();
      if (!r.ok) return false;
      if (id == 0 && t.empty() && (flags & ~kEnd) == 0u) AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
      else AppendMenuW(m, flags & ~kEnd, id, t.c_str());
    }
    if (flags & kEnd) return true;
  }
}

// A packed 32-bit DIB: its size and pixels top-down, or false.
bool readDib(const unsigned char* p, size_t n, int& cx, int& cy, std::vector<uint32_t>& px) {
  BITMAPINFOHEADER h;
  if (n < sizeof h) return false;
  std::memcpy(&h, p, sizeof h);
  bool bottomUp = h.biHeight > 0;
  cx = h.biWidth, cy = bottomUp ? h.biHeight : -h.biHeight;
  // The size limits come before the product, which is at most 4096 * 4096 * 4 bytes and so cannot
  // overflow size_t. Subtracting the header from n cannot wrap either, as n was checked above.
  if (h.biSize != sizeof h || h.biBitCount != 32 || h.biCompression != 0 || cx <= 0 || cy <= 0 || cx > 4096 ||
      cy > 4096 || n - sizeof h < size_t(cx) * size_t(cy) * 4)
    return false;
  px.resize(size_t(cx) * size_t(cy));
  for (int y = 0; y < cy; ++y)
    std::memcpy(&px[size_t(y) * size_t(cx)], p + sizeof h + size_t(bottomUp ? cy - 1 - y : y) * size_t(cx) * 4,
                size_t(cx) * 4);
  return true;
}

}  // namespace

namespace kalo::wl {

const unsigned char* resourceBytes(HINSTANCE inst, uint16_t type, uintptr_t id, size_t* bytes) {
  const KaloResourceEntry* e = findEntry(inst, type, id);
  if (bytes) *bytes = e ? e->size : 0;
  return e ? e->data : nullptr;
}

}  // namespace kalo::wl

HRSRC FindResourceW(HINSTANCE inst, LPCWSTR name, LPCWSTR type) {
  const KaloResourceEntry* e =
      findEntry(inst, uint16_t(reinterpret_cast<uintptr_t>(type)), reinterpret_cast<uintptr_t>(name));
  // findEntry saw the type cut to 16 bits, so a type above 0xFFFF could have matched by accident
  // and is rejected here.
  if (!e || reinterpret_cast<uintptr_t>(type) > 0xFFFF) return HRSRC{};
  std::lock_guard lk(foundMu);
  // A resource found before gets its earlier number again, so repeated lookups do not lengthen the
  // list.
  auto it = std::find(found().begin(), found().end(), e);
  if (it == found().end()) it = found().insert(found().end(), e);
  return HRSRC(uint32_t(it - found().begin() + 1));
}

HGLOBAL LoadResource(HINSTANCE, HRSRC r) {
  const KaloResourceEntry* e = entryOf(r);
  return e ? const_cast<unsigned char*>(e->data) : nullptr;
}

void* LockResource(HGLOBAL g) { return g; }

DWORD SizeofResource(HINSTANCE, HRSRC r) {
  const KaloResourceEntry* e = entryOf(r);
  return e ? e->size : 0;
}

int LoadStringW(HINSTANCE inst, UINT id, LPWSTR buf, int size) {
  if (!buf || size < 0) return 0;
  size_t n = 0;
  // Strings are stored in blocks of sixteen. Id 35 is in block 3, (35 >> 4) + 1, at position 35 &
  // 15 = 3.
  const unsigned char* block = kalo::wl::resourceBytes(inst, RT_STRING, (id >> 4) + 1, &n);
  Reader r{block, block ? n : 0};
  WORD len = 0;
  for (UINT i = 0; i <= (id & 15); ++i) {
    // Each string is a length word followed by that many characters, so the ones before the wanted
    // one must be stepped over. The length was checked against the bytes left in the previous
    // round.
    if (i) r.p += size_t(len) * 2, r.left -= size_t(len) * 2;
    len = r.word();
    if (!r.ok || r.left < size_t(len) * 2) len = 0, r.ok = false;
  }
  if (!r.ok || len == 0) {
    if (size > 0) buf[0] = 0;
    return 0;
  }
  // With size 0, buf is really the address of a pointer, which is set to the text inside the
  // resource. That text has no terminator, so the caller must use the returned length.
  if (size == 0) {
    *reinterpret_cast<const WCHAR**>(buf) = reinterpret_cast<const WCHAR*>(r.p);
    return len;
  }
  int copy = std::min(int(len), size - 1);
  std::memcpy(buf, r.p, size_t(copy) * 2);
  buf[copy] = 0;
  return copy;
}

int LoadStringA(HINSTANCE inst, UINT id, LPSTR buf, int size) {
  if (!buf || size <= 0) return 0;
  const WCHAR* text = nullptr;
  // Size 0 asks for a pointer into the resource instead of a copy, so the text is converted whole
  // and only the UTF-8 result is cut to fit.
  int len = LoadStringW(inst, id, reinterpret_cast<LPWSTR>(&text), 0);
  std::string s = len ? kalo::wl::utf8(text, size_t(len)) : std::string();
  size_t copy = std::min(s.size(), size_t(size - 1));
  while (copy && copy < s.size() && (uint8_t(s[copy]) & 0xC0) == 0x80) --copy;  // never half a character
  std::memcpy(buf, s.data(), copy);
  buf[copy] = 0;
  return int(copy);
}

HMENU LoadMenuIndirectW(const void* tmpl, size_t bytes) {
  Reader r{static_cast<const unsigned char*>(tmpl), tmpl ? bytes : 0};
  WORD version = r.word(), offset = r.word();
  if (!r.ok || version != 0 || offset > r.left) return HMENU{};
  // The offset counts from the end of the two header words, which the reader has already passed.
  r.p += offset, r.left -= offset;
  HMENU m = CreateMenu();
  if (!readMenu(r, m, 0)) {
    DestroyMenu(m);
    return HMENU{};
  }
  return m;
}

HMENU LoadMenuW(HINSTANCE inst, LPCWSTR name) {
  size_t n = 0;
  const unsigned char* p = kalo::wl::resourceBytes(inst, RT_MENU, reinterpret_cast<uintptr_t>(name), &n);
  return p ? LoadMenuIndirectW(p, n) : HMENU{};
}

HBITMAP LoadBitmapW(HINSTANCE inst, LPCWSTR name) {
  size_t n = 0;
  const unsigned char* p = kalo::wl::resourceBytes(inst, RT_BITMAP, reinterpret_cast<uintptr_t>(name), &n);
  int cx = 0, cy = 0;
  std::vector<uint32_t> px;
  if (!p || !readDib(p, n, cx, cy, px)) return HBITMAP{};
  return CreateBitmap(cx, cy, 1, 32, px.data());
}

HICON LoadIconW(HINSTANCE inst, LPCWSTR name) {
  size_t n = 0;
  const unsigned char* p = kalo::wl::resourceBytes(inst, RT_ICON, reinterpret_cast<uintptr_t>(name), &n);
  int cx = 0, cy = 0;
  std::vector<uint32_t> px;
  if (!p || !readDib(p, n, cx, cy, px)) return nullptr;
  // A pixel of alpha below one half is transparent: mask bit set, colour black.
  size_t rowBytes = size_t((cx + 15) / 16) * 2;
  // Mask rows are padded to whole 16-bit words: 20 pixels take (35 / 16) * 2 = 4 bytes. Within a
  // byte the leftmost pixel is the highest bit, so x = 10 sets 0x20 in byte 1.
  std::vector<BYTE> mask(rowBytes * size_t(cy), 0);
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x) {
      uint32_t& v = px[size_t(y) * size_t(cx) + size_t(x)];
      if ((v >> 24) < 0x80) {
        mask[size_t(y) * rowBytes + size_t(x / 8)] |= BYTE(0x80 >> (x % 8));
        v = 0;
      }
    }
  ICONINFO ii{TRUE, 0, 0, CreateBitmap(cx, cy, 1, 1, mask.data()), CreateBitmap(cx, cy, 1, 32, px.data())};
  HICON icon = CreateIconIndirect(&ii);
  DeleteObject(ii.hbmMask);
  DeleteObject(ii.hbmColor);
  return icon;
}
