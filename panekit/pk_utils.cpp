// Window utilities shared by the GUI programs: a CDR character vector from text, the nearest
// real parent of a window, typed atoms ("type name" in the process's atom table), list-view
// columns and library versions.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kalo/cdr.h"
#include "kalo/charcodes.h"
#include "kalo/panekit.h"

namespace {

std::u16string typed(const char* type, const char* name) {
  std::string s = std::string(type ? type : "") + " " + (name ? name : "");
  std::u16string out(s.size(), u'\0');
  C1toC2(reinterpret_cast<const uint8_t*>(s.data()), reinterpret_cast<uint16_t*>(out.data()), s.size());
  return out;
}

// A list view's column record, in the platform's field order.
struct ListViewColumn {
  UINT mask;
  int fmt, cx;
  WCHAR* text;
  int textMax, subItem, image, order, cxMin, cxDefault, cxIdeal;
};
constexpr UINT kGetColumnW = 0x1000 + 95, kColumnWidth = 0x2;

struct DllVersionInfo {
  DWORD size, major, minor, build, platform;
};

}  // namespace

extern "C" {

void* String2Cdr(const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  if (n > 0x7FFFFFF0u - 35) return nullptr;
  size_t size = (n + 35) & ~size_t(15);  // header, one dimension, the text, padded to 16
  auto* p = static_cast<uint8_t*>(calloc(1, size));
  if (!p) return nullptr;
  uint16_t marker = CDR_HOST_MARKER;
  uint32_t sz = uint32_t(size), count = uint32_t(n);
  memcpy(p, &marker, 2);
  memcpy(p + 4, &sz, 4);
  memcpy(p + 8, &count, 4);
  p[12] = CDR_CHAR1;
  p[13] = 1;
  memcpy(p + 16, &count, 4);
  memcpy(p + 20, text, n);
  return p;
}

HWND GetRealParent(HWND w) {
  HWND desk = GetDesktopWindow();
  if (uint32_t(w) == 0 || uint32_t(w) == 1 || w == desk) return desk;
  HWND p = GetAncestor(w, GA_PARENT);
  return uint32_t(p) ? p : desk;
}

ATOM AddTypeAtom(const char* type, const char* name) { return AddAtomW(typed(type, name).c_str()); }

ATOM FindTypeAtom(const char* type, const char* name) { return FindAtomW(typed(type, name).c_str()); }

int ListView_GetColumnCount(HWND listView) {
  int n = 0;
  for (;; ++n) {
    ListViewColumn c{};
    c.mask = kColumnWidth;
    if (!SendMessageW(listView, kGetColumnW, WPARAM(n), LPARAM(&c))) return n;
  }
}

DWORD GetDllVersion(const char* library) {
  if (!library || !*library) return 0;
  void* h = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (!h) return 0;
  using Entry = long (*)(DllVersionInfo*);
  auto fn = reinterpret_cast<Entry>(dlsym(h, "DllGetVersion"));
  DllVersionInfo v{sizeof v, 0, 0, 0, 0};
  DWORD packed = fn && fn(&v) == 0 ? v.major * 65536 + v.minor : 0;
  dlclose(h);
  return packed;
}

}  // extern "C"
