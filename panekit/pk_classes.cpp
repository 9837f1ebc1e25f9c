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

// No platform visual styles here: the classic drawing is always used.
int IsAppUsingThemes() { return 0; }

}  // extern "C"
