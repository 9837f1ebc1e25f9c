// Resources of a loaded library, found by type and numeric id: a library carries them as one
// table, `KaloResourceTable`, sorted by type and then id, which the resource compiler writes.
// Menus, dialogs, string blocks and accelerator tables keep their Win32 binary forms; bitmaps and
// icons are packed 32-bit DIBs; a cursor names one of the layer's shapes. Only numeric ids exist.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kalo/winlayer.h"

extern "C" {
struct KaloResourceEntry {
  uint16_t type, id;
  uint32_t size;
  const unsigned char* data;
};
// What a resource library exports.
extern const KaloResourceEntry KaloResourceTable[];
extern const uint32_t KaloResourceCount;
}

enum : uint16_t {
  RT_CURSOR = 1,
  RT_BITMAP = 2,
  RT_ICON = 3,
  RT_MENU = 4,
  RT_DIALOG = 5,
  RT_STRING = 6,
  RT_ACCELERATOR = 9,
  RT_RCDATA = 10,
  RT_HELPTEXT = 300,  // rich-text help pages
};

template <class Id>
inline LPCWSTR MAKEINTRESOURCEW(Id id) {
  return reinterpret_cast<LPCWSTR>(uintptr_t(uint16_t(id)));
}

enum class HRSRC : uint32_t {};
// The resource of the type and id in the library the instance stands for: a dlopen handle or the
// library's base address; a handle of no loaded library finds nothing.
HRSRC FindResourceW(HINSTANCE inst, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HINSTANCE inst, HRSRC r);  // the bytes stay valid while the library is loaded
void* LockResource(HGLOBAL g);
DWORD SizeofResource(HINSTANCE inst, HRSRC r);

// The string's length in characters (0 when there is none); size 0 puts a read-only pointer to
// the text (not ended by 0) in *buf.
int LoadStringW(HINSTANCE inst, UINT id, LPWSTR buf, int size);
int LoadStringA(HINSTANCE inst, UINT id, LPSTR buf, int size);  // UTF-8
HMENU LoadMenuW(HINSTANCE inst, LPCWSTR name);
HMENU LoadMenuIndirectW(const void* tmpl, size_t bytes);  // a checked MENUTEMPLATE
HICON LoadIconW(HINSTANCE inst, LPCWSTR name);            // a new icon the caller destroys
HBITMAP LoadBitmapW(HINSTANCE inst, LPCWSTR name);        // a new bitmap the caller deletes

// Makes the fonts of a file (an absolute path) available to this process by their family names:
// the count of faces added; 0 for a file that holds none. Only FR_PRIVATE is accepted.
enum : DWORD { FR_PRIVATE = 0x10 };
int AddFontResourceExW(LPCWSTR name, DWORD flags, void* reserved);

namespace kalo::wl {
// The bytes of a resource, or null; bytes gets their count.
const unsigned char* resourceBytes(HINSTANCE inst, uint16_t type, uintptr_t id, size_t* bytes);
}  // namespace kalo::wl
