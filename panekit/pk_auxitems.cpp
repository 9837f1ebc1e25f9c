// Small pieces of the auxiliary classes: the texts of a spin button's list items in one-byte or
// UTF-16 form, and the subclass of a dialog control that hosts a graphics window (the child with
// the client identifier 32776), which keeps the hosted window the control's size and focus and
// answers help and context-menu requests for the control unless the hosted window has its own.
// A list item is read only after its header, dimensions and data are found inside its size.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kalo/cdr.h"
#include "kalo/charcodes.h"
#include "kalo/panekit.h"

namespace {

constexpr int kHostedId = 32776;
const char* const kHosted = "KALO Property - Child 207";
const char* const kPrevious = "KALO Property - 207 Subclass";
const char* const kHelp = "KALO Property - Context Help";
constexpr UINT kContextMenu = 0x007B;

// The characters of a character scalar or vector item, or false.
bool characters(const void* item, int& type, uint32_t& count, const void*& data) {
  auto* h = static_cast<const CdrHeader*>(item);
  if (!h || h->size < 16 || CdrValidate(item, h->size, nullptr) != CDR_OK || h->rank > 1) return false;
  if (h->type != CDR_CHAR1 && h->type != CDR_CHAR4) return false;
  type = h->type, count = h->count, data = CdrDataC(h);
  return true;
}

LRESULT previous(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  auto p = reinterpret_cast<WNDPROC>(GetPropA(w, kPrevious));
  return p ? CallWindowProcW(p, w, m, wp, lp) : DefWindowProcW(w, m, wp, lp);
}

// The control answers for itself when it has help and the point is not on a hosted window that
// has its own.
bool controlAnswers(HWND w, POINT screen) {
  if (!GetPropA(w, kHelp)) return false;
  HWND hosted = HWND(uint32_t(reinterpret_cast<uintptr_t>(GetPropA(w, kHosted))));
  if (!uint32_t(hosted) || !IsWindow(hosted) || !GetPropA(hosted, kHelp)) return true;
  RECT r;
  GetWindowRect(hosted, &r);
  return !PtInRect(&r, screen);
}

}  // namespace

extern "C" {

int ListItemToAnsi(const void* item, char** out) {
  int type;
  uint32_t n;
  const void* data;
  if (!out || !characters(item, type, n, data)) return 1;
  auto* buf = static_cast<char*>(calloc(size_t(n) + 1, 1));
  if (!buf) return 1;
  if (type == CDR_CHAR1) {
    std::memcpy(buf, data, n);
  } else {
    std::vector<uint16_t> wide(n);
    auto* c = static_cast<const uint32_t*>(data);
    for (uint32_t i = 0; i < n; ++i) wide[i] = c[i] > 0xFFFF ? uint16_t(0x2375) : uint16_t(c[i]);
    C2toC1(wide.data(), reinterpret_cast<uint8_t*>(buf), n, 0);
  }
  *out = buf;
  return 0;
}

int ListItemToWide(const void* item, WCHAR** out) {
  int type;
  uint32_t n;
  const void* data;
  if (!out || !characters(item, type, n, data)) return 1;
  auto* buf = static_cast<WCHAR*>(calloc(size_t(n) + 1, sizeof(WCHAR)));
  if (!buf) return 1;
  auto* dst = reinterpret_cast<uint16_t*>(buf);
  if (type == CDR_CHAR1) {
    C1toC2(static_cast<const uint8_t*>(data), dst, n);
  } else {
    if (C4toC2(static_cast<const uint32_t*>(data), dst, n, 1)) {  // stops at a character without a unit
      free(buf);
      return 1;
    }
  }
  *out = buf;
  return 0;
}

LRESULT Child207SubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  HWND hosted = GetDlgItem(w, kHostedId);
  switch (m) {
    case WM_SIZE:
      if (uint32_t(hosted)) {
        SetWindowPos(hosted, HWND{}, 0, 0, LOWORD(lp), HIWORD(lp),
                     UINT(SWP_NOCOPYBITS) | UINT(SWP_FRAMECHANGED) | SWP_NOZORDER);
        InvalidateRect(hosted, nullptr, TRUE);
        UpdateWindow(hosted);
      }
      break;
    case WM_SETFOCUS:
      if (uint32_t(hosted)) SetFocus(hosted);
      return 0;
    case WM_KILLFOCUS: return 0;
    case WM_HELP: {
      auto* hi = reinterpret_cast<HELPINFO*>(lp);
      if (hi && controlAnswers(w, hi->MousePos)) {
        hi->iCtrlId = GetDlgCtrlID(w);
        hi->hItemHandle = reinterpret_cast<HANDLE>(uintptr_t(uint32_t(w)));
      }
      SendMessageW(GetParent(w), m, wp, lp);
      return 1;
    }
    case kContextMenu: {
      POINT at{LOWORD(lp), HIWORD(lp)};
      if (controlAnswers(w, at)) wp = WPARAM(uint32_t(w));
      SendMessageW(GetParent(w), m, wp, lp);
      return 0;
    }
    case 0x030F:  // WM_QUERYNEWPALETTE
    case 0x0311:  // WM_PALETTECHANGED
      return uint32_t(hosted) ? SendMessageW(hosted, m, wp, lp) : 0;
  }
  return previous(w, m, wp, lp);
}

}  // extern "C"
