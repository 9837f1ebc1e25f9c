// Class atoms and class codes, by which the runtime and the GUI processor tell controls apart,
// with the user-defined class's procedure and CenterWindow. The atoms are added once per
// environment and deleted when it ends; a class code is found from a window's class name.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "kalo/panekit.h"

namespace {

struct ClassCode {
  const char16_t* name;
  int code;
};

// In the order the atoms are added.
const ClassCode kCodes[] = {
    {u"KALO Custom Class", 280},
    {u"KALO Custom Unicode Class", 280},
    {u"Button", 128},
    {u"Combobox", 133},
    {u"Edit", 129},
    {u"ListBox", 131},
    {u"Scrollbar", 132},
    {u"Static", 130},
    {u"KALO Menu Class", 272},
    {u"KALO Graphic Class Unicode", 256},
    {u"KALO Grid Class1", 278},
    {u"KALO Grid Unicode Class1", 278},
    {u"msctls_trackbar32", 264},
    {u"KALO Spin Button Class", 265},
    {u"KALO Spin Button Unicode Class", 265},
    {u"KALO User Defined Class", 257},
    {u"KALO PROC145 OBJECT CLASS - TIMER", 258},
    {u"KALO PROC145 OBJECT CLASS - DDE DATA", 259},
    {u"KALO PROC145 OBJECT CLASS - DDE COMMAND", 260},
    {u"KALO PROC145 OBJECT CLASS - DDE SERVER", 261},
    {u"KALO PROC145 OBJECT CLASS - DDE TOPIC", 262},
    {u"KALO PROC145 OBJECT CLASS - DDE ITEM", 263},
    {u"SysDateTimePick32", 273},
    {u"SysMonthCal32", 274},
    {u"SysListView32", 275},
    {u"msctls_progress32", 281},
    {u"SysTreeView32", 276},
    {u"SysTabControl32", 277},
    {u"KALO PRINT", 279},
    {u"KALO PRINT UNICODE", 279},
};

struct Env {
  std::mutex mu;
  std::vector<std::pair<ATOM, int>> atoms;
};
Env& env() {
  static Env* e = new Env;
  return *e;
}

}  // namespace

extern "C" {

// The ActiveX host class (code 288) joins the list when the bridge that hosts controls exists.
void InitializeGuiEnvironment() {
  InitActiveXClasses();
  Env& e = env();
  std::lock_guard lk(e.mu);
  if (!e.atoms.empty()) return;
  for (const auto& c : kCodes)
    if (ATOM a = AddAtomW(c.name)) e.atoms.emplace_back(a, c.code);
}

void TerminateGuiEnvironment() {
  Env& e = env();
  std::lock_guard lk(e.mu);
  for (auto& [a, code] : e.atoms) DeleteAtom(a);
  e.atoms.clear();
}

int ClassCodeFromAtom(ATOM atom) {
  if (atom == 32769 || atom == 32770) return atom;
  Env& e = env();
  std::lock_guard lk(e.mu);
  for (auto& [a, code] : e.atoms)
    if (a == atom) return code;
  return 0;
}

int GetClassCode(HWND w) {
  WCHAR name[257];
  if (GetClassNameW(w, name, 257) <= 0) return 0;
  ATOM a = FindAtomW(name);
  return a ? ClassCodeFromAtom(a) : 0;
}

LRESULT UserDefinedProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_CREATE: return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;  // BeginPaint sends WM_ERASEBKGND when the background needs it
      BeginPaint(w, &ps);
      EndPaint(w, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH blue = CreateSolidBrush(0xFF0000);
      RECT r;
      GetClientRect(w, &r);
      FillRect(HDC(uint32_t(wp)), &r, blue);
      DeleteObject(blue);
      return 1;
    }
    case WM_MOUSEACTIVATE: return uint32_t(GetActiveWindow()) == 0 ? MA_ACTIVATEANDEAT : MA_ACTIVATE;
  }
  return DefWindowProcW(w, m, wp, lp);
}

BOOL CenterWindow(HWND w, HWND reference) {
  RECT a, b;
  if (!GetWindowRect(w, &a) || !GetWindowRect(reference, &b)) return FALSE;
  int x = std::max(0, int((b.right - b.left) - (a.right - a.left)) / 2);
  int y = std::max(0, int((b.bottom - b.top) - (a.bottom - a.top)) / 2);
  return SetWindowPos(w, HWND{}, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

namespace {

void notifyParent(HWND w, HWND parent, UINT code, UINT m, WPARAM wp, LPARAM lp) {
  UINT_PTR id = UINT_PTR(GetDlgCtrlID(w));
  CustomNotify n{w, id, code, 0, m, wp, lp};
  SendMessageW(parent, WM_NOTIFY, WPARAM(id), LPARAM(&n));
}

// The notification of a scroll code, 0 for codes not reported.
UINT scrollCode(UINT m, WPARAM wp) {
  static const UINT horz[] = {9, 10, 11, 12, 13, 19}, vert[] = {14, 15, 16, 17, 18, 20};
  WPARAM sb = wp & 0xFFFF;
  if (sb > SB_THUMBTRACK) return 0;
  return m == WM_HSCROLL ? horz[sb] : vert[sb];
}

}  // namespace

LRESULT CustomProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m >= WM_LBUTTONDOWN && m <= WM_MBUTTONDBLCLK) {
    notifyParent(w, GetRealParent(w), 1, m, wp, lp);
  } else if (m == WM_MOUSEMOVE) {
    HWND p = GetParent(w);
    notifyParent(w, uint32_t(p) ? p : GetDesktopWindow(), 2, m, wp, lp);
  } else if ((m >= WM_KEYDOWN && m <= WM_SYSDEADCHAR) || m == WM_IME_CHAR) {
    notifyParent(w, GetRealParent(w), 3, m, wp, lp);
  } else if (m == WM_HSCROLL || m == WM_VSCROLL) {
    if (UINT code = scrollCode(m, wp)) {
      if ((wp & 0xFFFF) == SB_THUMBTRACK) {
        int bar = m == WM_HSCROLL ? SB_HORZ : SB_VERT;
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_ALL;
        if (GetScrollInfo(w, bar, &si)) SetScrollPos(w, bar, si.nTrackPos, TRUE);
      }
      notifyParent(w, GetRealParent(w), code, m, wp, lp);
    }
  } else {
    switch (m) {
      case WM_CREATE: return 0;
      case WM_MOUSEACTIVATE: return MA_ACTIVATE;
      case WM_GETDLGCODE: return 132;  // every key and character
      case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(w, &ps);
        EndPaint(w, &ps);
        notifyParent(w, GetRealParent(w), 4, m, wp, lp);
        return 1;
      }
      case WM_ERASEBKGND: {
        HDC dc = HDC(uint32_t(wp));
        RECT r;
        GetClientRect(w, &r);
        if (GetCurrentThreadId() == SessionThreadId) {
          FillRect(dc, &r, GetSysColorBrush(COLOR_INFOBK));
        } else if (GetPropW(w, u"KALO Property - Back Color")) {
          HBRUSH b = HBRUSH(uint32_t(SendMessageW(GetParent(w), WM_CTLCOLOREDIT, wp, LPARAM(uint32_t(w)))));
          if (uint32_t(b)) FillRect(dc, &r, b);
        }
        return 1;
      }
      case WM_SIZE: notifyParent(w, GetRealParent(w), 5, m, wp, lp); break;
      case WM_SETFOCUS: notifyParent(w, GetRealParent(w), 6, m, wp, lp); break;
      case WM_KILLFOCUS: notifyParent(w, GetRealParent(w), 7, m, wp, lp); break;
      case WM_SYSCOLORCHANGE: notifyParent(w, GetRealParent(w), 8, m, wp, lp); break;
      case WM_MOUSEWHEEL: notifyParent(w, GetRealParent(w), 21, m, wp, lp); break;
    }
  }
  return DefWindowProcW(w, m, wp, lp);
}

// No platform visual styles here: the classic drawing is always used.
int IsAppUsingThemes() { return 0; }

}  // extern "C"
