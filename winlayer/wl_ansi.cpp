// The one-byte (A) entry points. Every window is Unicode inside: its text, its class name and its
// property names are UTF-16, and its procedure gets the W form of every message whatever its class.
// The A functions only convert at the call, one byte to one unit through the system's APL code page
// (a unit the page lacks becomes its replacement, the code of U+2375), so A and W callers agree.
#include "wl_internal.h"

#include <algorithm>
#include <cstring>

#include "kalo/charcodes.h"

namespace kalo::wl {

std::u16string widen(LPCSTR s) {
  if (!s) return {};
  size_t n = std::strlen(s);
  std::u16string r(n, u'\0');
  C1toC2(reinterpret_cast<const uint8_t*>(s), reinterpret_cast<uint16_t*>(r.data()), n);
  return r;
}

std::string narrow(const char16_t* s, size_t n) {
  std::string r(n, '\0');
  C2toC1(reinterpret_cast<const uint16_t*>(s), reinterpret_cast<uint8_t*>(r.data()), n, 0);
  return r;
}

namespace {

// Copies the bytes of a wide text into a caller's buffer of size bytes, ended by a zero; the
// number of bytes copied without the zero.
LRESULT giveBytes(const std::u16string& t, LPSTR buf, size_t size) {
  if (!buf || size == 0) return 0;
  std::string b = narrow(t.data(), t.size());
  size_t k = std::min(b.size(), size - 1);
  std::memcpy(buf, b.data(), k);
  buf[k] = 0;
  return LRESULT(k);
}

// The messages whose lParam is a text to give, by their W numbers.
bool takesText(UINT m) {
  switch (m) {
    case WM_SETTEXT:
    case EM_REPLACESEL:
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case CB_ADDSTRING:
    case CB_INSERTSTRING:
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
    case SB_SETTEXTW: return true;
  }
  return false;
}

// An owner-drawn list or combo box without strings keeps the caller's number where a text
// would be: its item messages pass through unconverted.
bool keepsData(HWND h, UINT m) {
  bool list = m >= LB_ADDSTRING && m <= LB_ITEMFROMPOINT, combo = m >= CB_GETEDITSEL && m <= CB_GETITEMHEIGHT;
  if (!list && !combo) return false;
  WCHAR cls[16]{};
  GetClassNameW(h, cls, 16);
  std::u16string c(cls);
  DWORD st = DWORD(GetWindowLongPtrW(h, GWL_STYLE));
  if (c == u"ListBox" || c == u"ComboLBox")
    return (st & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) && !(st & LBS_HASSTRINGS);
  if (c == u"ComboBox") return (st & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) && !(st & CBS_HASSTRINGS);
  return false;
}

// A message in its A form, sent by way of its W form: texts in and out are converted.
LRESULT sendA(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (keepsData(h, m)) return SendMessageW(h, m, wp, lp);
  if (m == SB_SETTEXTA || m == SB_GETTEXTA || m == SB_GETTEXTLENGTHA)
    return SendMessageW(h, m, wp, lp);  // its own A forms
  if (takesText(m) && lp) {
    std::u16string t = widen(reinterpret_cast<LPCSTR>(lp));
    return SendMessageW(h, m, wp, LPARAM(t.c_str()));
  }
  if (m == WM_GETTEXT) {
    int n = int(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
    std::u16string t(size_t(std::max(n, 0)) + 1, u'\0');
    LRESULT got = SendMessageW(h, WM_GETTEXT, WPARAM(t.size()), LPARAM(t.data()));
    t.resize(size_t(std::clamp<LRESULT>(got, 0, LRESULT(t.size()))));
    return giveBytes(t, reinterpret_cast<LPSTR>(lp), size_t(wp));
  }
  if (m == LB_GETTEXT || m == CB_GETLBTEXT) {
    LRESULT n = SendMessageW(h, m == LB_GETTEXT ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, wp, 0);
    if (n < 0 || !lp) return n < 0 ? n : LB_ERR;
    std::u16string t(size_t(n) + 1, u'\0');
    LRESULT got = SendMessageW(h, m, wp, LPARAM(t.data()));
    if (got < 0) return got;
    t.resize(size_t(std::min(got, n)));
    return giveBytes(t, reinterpret_cast<LPSTR>(lp), t.size() + 1);  // the caller's buffer holds the item
  }
  if (m == WM_CHAR || m == WM_SYSCHAR) return SendMessageW(h, m, WPARAM(ATOUC[wp & 0xFF]), lp);  // a byte of the page
  return SendMessageW(h, m, wp, lp);
}

}  // namespace
}  // namespace kalo::wl

using namespace kalo::wl;

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) return 0;
  WNDCLASSEXA ex{sizeof ex, wc->style,   wc->lpfnWndProc,   wc->cbClsExtra,   wc->cbWndExtra,    wc->hInstance,
                 wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
  return RegisterClassExA(&ex);
}

LRESULT SendMessageA(HWND h, UINT m, WPARAM wp, LPARAM lp) { return sendA(h, m, wp, lp); }

BOOL PostMessageA(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CHAR || m == WM_SYSCHAR) wp = WPARAM(ATOUC[wp & 0xFF]);
  return PostMessageW(h, m, wp, lp);
}

// Procedures get the W forms, so the default procedure is the same for both.
LRESULT DefWindowProcA(HWND h, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(h, m, wp, lp); }

BOOL SetWindowTextA(HWND h, LPCSTR text) {
  std::u16string t = widen(text);
  return SetWindowTextW(h, t.c_str());
}

int GetWindowTextA(HWND h, LPSTR buf, int size) {
  return int(sendA(h, WM_GETTEXT, WPARAM(std::max(size, 0)), reinterpret_cast<LPARAM>(buf)));
}

// One byte per unit: a surrogate pair counts as two (each becomes the replacement).
int GetWindowTextLengthA(HWND h) { return GetWindowTextLengthW(h); }

BOOL SetDlgItemTextA(HWND dlg, int id, LPCSTR text) { return SetWindowTextA(GetDlgItem(dlg, id), text); }

UINT GetDlgItemTextA(HWND dlg, int id, LPSTR buf, int size) {
  return UINT(GetWindowTextA(GetDlgItem(dlg, id), buf, size));
}

LRESULT SendDlgItemMessageA(HWND dlg, int id, UINT m, WPARAM wp, LPARAM lp) {
  return sendA(GetDlgItem(dlg, id), m, wp, lp);
}
