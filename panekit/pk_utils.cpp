// Window utilities shared by the GUI programs: a CDR character vector from text, the nearest
// real parent of a window, and typed atoms ("type name" in the process's atom table).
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

}  // extern "C"
