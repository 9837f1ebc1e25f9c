// Window API functions: small requests that work on windows directly. Only windows of this
// process are reached. Messages a program sends or posts never carry an address it chose:
// the standard messages whose parameters point at memory take a text (copied for the call) or
// 0, and private messages (from WM_USER up) are refused.
#include <unistd.h>

#include <cstring>

#include "proc145.h"

namespace p145 {
namespace {

bool countIs(ApiCall& c, uint32_t n) {
  if (c.items() == n) return true;
  c.rc = kRcCount;
  return false;
}

bool readInts(ApiCall& c, uint32_t from, uint32_t to, int32_t* out) {
  for (uint32_t i = from; i <= to; ++i)
    if ((c.rc = CdrToInteger(c.item(i), &out[i - from])) != kOk) return false;
  return true;
}

// Messages a program may send whose wparam (1), lparam (2) or both (3) point at memory (those
// only the system sends are refused before this is asked).
int pointerParams(UINT m) {
  switch (m) {
    case WM_SETTEXT:
    case WM_GETTEXT:
    case 0x00B2:  // EM_GETRECT
    case 0x00B3:  // EM_SETRECT
    case 0x00B4:  // EM_SETRECTNP
    case 0x00C2:  // EM_REPLACESEL
    case 0x00C4:  // EM_GETLINE
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
    case LB_GETTEXT:
    case 0x018D:  // LB_DIR
    case 0x018F:  // LB_FINDSTRING
    case 0x018C:  // LB_SELECTSTRING
    case LB_GETSELITEMS:
    case 0x0198:  // LB_GETITEMRECT
    case 0x01A2:  // LB_FINDSTRINGEXACT
    case CB_ADDSTRING:
    case CB_INSERTSTRING:
    case CB_GETLBTEXT:
    case 0x0145:  // CB_DIR
    case 0x014C:  // CB_FINDSTRING
    case 0x014D:  // CB_SELECTSTRING
    case 0x0152:  // CB_GETDROPPEDCONTROLRECT
    case 0x0158:  // CB_FINDSTRINGEXACT
      return 2;
    case EM_GETSEL:
    case 0x0140:  // CB_GETEDITSEL
      return 3;
    default: return m >= WM_USER ? 3 : 0;
  }
}

// Of the parameters that point at memory, those that take a text to read (2: the lparam). The
// others point at a structure, or at a buffer the receiver writes, which no value of a program's
// is: they take 0 only.
int textParams(UINT m) {
  switch (m) {
    case WM_SETTEXT:
    case 0x00C2:  // EM_REPLACESEL
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
    case 0x018D:  // LB_DIR
    case 0x018F:  // LB_FINDSTRING
    case 0x018C:  // LB_SELECTSTRING
    case 0x01A2:  // LB_FINDSTRINGEXACT
    case CB_ADDSTRING:
    case CB_INSERTSTRING:
    case 0x0145:  // CB_DIR
    case 0x014C:  // CB_FINDSTRING
    case 0x014D:  // CB_SELECTSTRING
    case 0x0158:  // CB_FINDSTRINGEXACT
      return 2;
    default: return 0;
  }
}

// Messages only the system sends: their receivers read the structure they point at, or free what
// the window holds while the window lives on (WinDestroyWindow ends a window). Refused.
bool systemMessage(UINT m) {
  switch (m) {
    case 0x0001:  // WM_CREATE
    case 0x0002:  // WM_DESTROY
    case 0x0082:  // WM_NCDESTROY
    case 0x0081:  // WM_NCCREATE
    case 0x0024:  // WM_GETMINMAXINFO
    case 0x0046:  // WM_WINDOWPOSCHANGING
    case 0x0047:  // WM_WINDOWPOSCHANGED
    case 0x004A:  // WM_COPYDATA
    case 0x0053:  // WM_HELP
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case 0x0039:  // WM_COMPAREITEM
    case 0x007C:  // WM_STYLECHANGING
    case 0x007D:  // WM_STYLECHANGED
    case 0x0083:  // WM_NCCALCSIZE
      return true;
    default: return false;
  }
}

// A message parameter: an integer as it is, or a text passed as the address of its copy.
bool messageParam(ApiCall& c, uint32_t i, bool pointer, bool takesText, std::u16string* text, uintptr_t* out) {
  const CdrHeader* h = c.item(i);
  if (IsCharItem(h)) {
    if (pointer && !takesText) {
      c.rc = kRcValue;
      return false;
    }
    if ((c.rc = CdrToWideString(h, text)) != kOk) return false;
    *out = reinterpret_cast<uintptr_t>(text->c_str());
    return true;
  }
  int32_t v;
  if ((c.rc = CdrToInteger(h, &v)) != kOk) return false;
  if (pointer && v != 0) {
    c.rc = kRcValue;
    return false;
  }
  *out = uintptr_t(uint32_t(v));
  return true;
}

int32_t sendOrPost(ApiCall& c, bool send) {
  if (!countIs(c, 5)) return 0;
  int32_t handle, msg;
  if (!readInts(c, 1, 1, &handle) || !readInts(c, 2, 2, &msg)) return 0;
  HWND w = WindowArgument(handle);
  if (!H32(w) || w == GetDesktopWindow()) {
    c.rc = kRcValue;
    return 0;
  }
  if (send && IsPrintObject(w) && PrintMessageTexts(UINT(msg)) >= 0) return SendPrintMessage(c, w, UINT(msg));
  if (UINT(msg) >= WM_USER || msg < 0 || systemMessage(UINT(msg))) {
    c.rc = kRcValue;
    return 0;
  }
  int ptr = pointerParams(UINT(msg)), texts = textParams(UINT(msg));
  std::u16string t1, t2;
  uintptr_t wp, lp;
  if (!messageParam(c, 3, ptr & 1, texts & 1, &t1, &wp) || !messageParam(c, 4, ptr & 2, texts & 2, &t2, &lp)) return 0;
  // A posted message outlives this call, so its parameters cannot point at our copies.
  if (!send && ((IsCharItem(c.item(3))) || IsCharItem(c.item(4)) || ptr)) {
    c.rc = kRcValue;
    return 0;
  }
  if (send) return int32_t(SendMessageW(w, UINT(msg), WPARAM(wp), LPARAM(lp)));
  return PostMessageW(w, UINT(msg), WPARAM(wp), LPARAM(lp)) ? 1 : 0;
}

struct Children {
  HWND of;
  std::vector<int32_t> found;
};

BOOL collectChild(HWND child, LPARAM l) {
  auto* c = reinterpret_cast<Children*>(l);
  if (GetRealParent(child) != c->of) return TRUE;
  int cls = ClassCodeOf(child);
  if ((cls >= 128 && cls <= 133) || cls == 264 || cls == 265 || (cls >= 273 && cls <= 278) || cls == 280 ||
      cls == 281 || cls == 288 || cls == 32770)
    c->found.push_back(int32_t(H32(child)));
  return TRUE;
}

BOOL collectTopLevel(HWND w, LPARAM l) {
  auto* c = reinterpret_cast<Children*>(l);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == DWORD(getpid()) && ClassCodeOf(w) == 32770 && GetRealParent(w) == c->of)
    c->found.push_back(int32_t(H32(w)));
  return TRUE;
}

BOOL releaseWindow(HWND w, LPARAM) {
  FreeWindowData(w);
  return TRUE;
}

}  // namespace

BOOL DestroyWithData(HWND w) {
  // What the processor hung on the window and its descendants goes with them.
  EnumChildWindows(w, releaseWindow, 0);
  FreeWindowData(w);
  return DestroyWindow(w);
}

int32_t WinDestroyWindow(ApiCall& c) {
  if (!countIs(c, 2)) return 0;
  if (c.item(1)->count == 0) return 1;
  int32_t handle;
  if (!readInts(c, 1, 1, &handle)) return 0;
  if (handle == 0) return 1;
  HWND w = WindowArgument(handle);
  if (!H32(w) || w == GetDesktopWindow()) return 0;
  ShowWindow(w, SW_HIDE);
  return DestroyWithData(w) ? 1 : 0;
}

int32_t WinSendMsg(ApiCall& c) { return sendOrPost(c, true); }
int32_t WinPostMsg(ApiCall& c) { return sendOrPost(c, false); }

int32_t WinIsWindow(ApiCall& c) {
  int32_t v[2];
  if (!countIs(c, 3) || !readInts(c, 1, 2, v)) return 0;
  return H32(WindowArgument(v[1])) ? 1 : 0;
}

int32_t WinEnableWindow(ApiCall& c) {
  int32_t v[2];
  if (!countIs(c, 3) || !readInts(c, 1, 2, v)) return 0;
  HWND w = WindowArgument(v[0]);
  if (!H32(w) || (v[1] != 0 && v[1] != 1)) {
    c.rc = kRcValue;
    return 0;
  }
  return EnableWindow(w, v[1]);
}

int32_t WinQueryDesktopWindow(ApiCall& c) {
  int32_t v[2];
  if (!countIs(c, 3) || !readInts(c, 1, 2, v)) return 0;
  return int32_t(H32(GetDesktopWindow()));
}

int32_t WinQueryWindowULong(ApiCall& c) {
  int32_t v[2];
  if (!countIs(c, 3) || !readInts(c, 1, 2, v)) return 0;
  return v[1] == -4 ? 1 : 0;
}

int32_t WinQueryWindowUShort(ApiCall& c) {
  int32_t v[2];
  if (!countIs(c, 3) || !readInts(c, 1, 2, v)) return 0;
  HWND w = WindowArgument(v[0]);
  if (v[1] != -1 || !H32(w)) {
    c.rc = kRcValue;
    return 0;
  }
  if (DWORD(GetWindowLongW(w, GWL_STYLE)) & WS_CHILD) return GetDlgCtrlID(w);
  return int32_t(reinterpret_cast<uintptr_t>(GetPropA(w, "KALO Property - Dialog Id")));
}

int32_t WinQueryCp(ApiCall& c) {
  int32_t q;
  if (!countIs(c, 2) || !readInts(c, 1, 1, &q)) return 0;
  return q == 1 ? 1252 : 0;
}

int32_t WinSetWindowPos(ApiCall& c) {
  int32_t v[7];
  if (!countIs(c, 8) || !readInts(c, 1, 7, v)) return 0;
  HWND w = WindowArgument(v[0]);
  if (!H32(w) || w == GetDesktopWindow()) {
    c.rc = kRcValue;
    return 0;
  }
  UINT flags = 0x17;
  int32_t f = v[6];
  if (f & 0x10) flags |= 0x80;
  if (f & 0x08) flags |= 0x40;
  if (f & 0x20) flags |= 0x08;
  if (f & 0x80) flags &= ~0x10u;
  if (f & 0x02) flags &= ~0x02u;
  if (f & 0x01) flags &= ~0x01u;
  if (f & 0x04) flags &= ~0x04u;
  HWND after = v[1] == 4 ? HWND(uint32_t(1)) : HWND{};  // HWND_BOTTOM, else the top
  return SetWindowPos(w, after, v[2], v[3], v[4], v[5], flags);
}

int32_t AplGetParent(ApiCall& c) {
  int32_t h;
  if (!countIs(c, 2) || !readInts(c, 1, 1, &h)) return 0;
  HWND w = WindowArgument(h);
  if (!H32(w)) {
    c.rc = kRcValue;
    return 0;
  }
  return int32_t(H32(GetRealParent(w)));
}

int32_t AplGetChildren(ApiCall& c) {
  int32_t h;
  if (!countIs(c, 3) || !readInts(c, 1, 1, &h)) return 0;
  HWND w = WindowArgument(h);
  if (!H32(w)) {
    c.rc = kRcValue;
    return 0;
  }
  Children ch{w, {}};
  if (w == GetDesktopWindow()) {
    for (HWND t = GetWindow(w, GW_CHILD); H32(t); t = GetWindow(t, GW_HWNDNEXT))
      collectTopLevel(t, LPARAM(reinterpret_cast<uintptr_t>(&ch)));
  } else {
    HWND root = (DWORD(GetWindowLongW(w, GWL_STYLE)) & WS_CHILD) ? GetParent(w) : w;
    EnumChildWindows(root, collectChild, LPARAM(reinterpret_cast<uintptr_t>(&ch)));
  }
  Cdr list = NewIntegerVectorCdr(ch.found);
  c.result = NewNestedCdr({c.item(0), c.item(1), list.head()});
  return 0;
}

int32_t AplDebugMsg(ApiCall& c) {
  if (!countIs(c, 2)) return 0;
  std::u16string s;
  if ((c.rc = CdrToWideString(c.item(1), &s)) != kOk) return 0;
  AplTrace(reinterpret_cast<const WCHAR*>(s.c_str()), int(s.size()), GetSysColor(COLOR_WINDOWTEXT));
  return 0;
}

int32_t AplEnableAplInput(ApiCall& c) {
  int32_t v[2];
  if (!countIs(c, 3) || !readInts(c, 1, 2, v)) return 0;
  HWND w = WindowArgument(v[0]);
  if (!H32(w) || w == GetDesktopWindow()) {
    c.rc = kRcValue;
    return 0;
  }
  return EnableAplInput(w, v[1] != 0);
}

int32_t AplSetFont(ApiCall& c) {
  int32_t h;
  if (!countIs(c, 3) || !readInts(c, 1, 1, &h)) return 0;
  std::string spec;
  if ((c.rc = CdrToString(c.item(2), &spec)) != kOk) return 0;
  HWND w = WindowArgument(h);
  if (!H32(w) || w == GetDesktopWindow()) {
    c.rc = kRcValue;
    return 0;
  }
  return SetWindowFontA(w, spec.data());
}

int32_t WinQuerySysColor(ApiCall& c) {
  int32_t v[3];
  if (!countIs(c, 4) || !readInts(c, 1, 3, v)) return 0;
  // The older system's colour indexes -50 to -10 and the platform's colour of each; -43 has none.
  static const int kColour[41] = {13, 14, 18, 24, 17, 14, 13, -1, 15, 20, 15, 16, 15, 15, 15, 8,  15, 14, 13, 3, 2,
                                  19, 9,  8,  18, 0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 24, 23, 13};
  int32_t i = v[1];
  if (i < -50 || i > -10 || kColour[i + 50] < 0) {
    c.rc = kRcValue;
    return 0;
  }
  DWORD rgb = GetSysColor(kColour[i + 50]);
  return int32_t(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

// A message box of an older system's style: its buttons, icon and flags become the platform's,
// and the platform's answer comes back, with OK told apart for the two styles that ask for it.
int32_t ShowMessageBox(ApiCall& c, bool unicode) {
  int32_t v[2], id, style;
  if (!countIs(c, 7) || !readInts(c, 1, 2, v)) return 0;
  std::u16string text, title;
  if (unicode) {
    if ((c.rc = CdrToWideString(c.item(3), &text)) != kOk || (c.rc = CdrToWideString(c.item(4), &title)) != kOk)
      return 0;
  } else {
    std::string t, h;
    if ((c.rc = CdrToString(c.item(3), &t)) != kOk || (c.rc = CdrToString(c.item(4), &h)) != kOk) return 0;
    for (char ch : t) text += char16_t(AnsiToUnicodeTable[uint8_t(ch)]);
    for (char ch : h) title += char16_t(AnsiToUnicodeTable[uint8_t(ch)]);
  }
  if ((c.rc = CdrToInteger(c.item(5), &id)) != kOk || (c.rc = CdrToInteger(c.item(6), &style)) != kOk) return 0;
  HWND owner = v[1] == 1 ? HWND{} : WindowArgument(v[1]);
  static const UINT kButtons[16] = {MB_OK,       MB_OKCANCEL,    MB_RETRYCANCEL, MB_ABORTRETRYIGNORE,
                                    MB_YESNO,    MB_YESNOCANCEL, MB_OK,          MB_OK,
                                    MB_OKCANCEL, MB_OK,          MB_OK,          MB_OK,
                                    MB_OK,       MB_OK,          MB_OK,          MB_OK};
  UINT type = kButtons[style & 0xF];
  switch (style & 0x70) {
    case 0x10: type |= MB_ICONQUESTION; break;
    case 0x20: type |= MB_ICONWARNING; break;
    case 0x30: type |= MB_ICONINFORMATION; break;
    case 0x40: type |= MB_ICONERROR; break;
  }
  type |= UINT(style) & (0x80 | MB_DEFBUTTON2 | MB_DEFBUTTON3 | MB_SYSTEMMODAL);
  if (style & 0x2000) type |= 0x4000;  // the help button
  int answer =
      MessageBoxW(owner, reinterpret_cast<LPCWSTR>(text.c_str()), reinterpret_cast<LPCWSTR>(title.c_str()), type);
  if (answer == 0) return 0xFFFF;
  bool okTold = (style & 0xF) == 7 || (style & 0xF) == 8;
  return answer == IDOK && okTold ? 9 : answer;
}

int32_t WinMessageBox(ApiCall& c) { return ShowMessageBox(c, false); }
int32_t UniMessageBox(ApiCall& c) { return ShowMessageBox(c, true); }

}  // namespace p145
