// Small window procedures and text routines of the session manager: status texts of a frame,
// the lock snapshot's class, the caption subclass that hides a title from the default caption
// painting, the caption's text width, the combo box that takes the focus before a click, and the
// word splitter of name lists. Each keeps no state beyond its window's properties.
#include <cstring>

#include "sessdebug.h"

namespace proc120 {

namespace {

// Win32 values the window layer does not name.
constexpr int kSmCxSize = 30, kSmCxSmSize = 52;
constexpr DWORD kExContextHelp = 0x00000400;
constexpr size_t kStatusMax = 256;

std::u16string g_lastStatus;

}  // namespace

std::u16string LastStatusText() { return g_lastStatus; }

void ShowStatusText(HWND frame, int beep, int part, std::u16string_view text) {
  g_lastStatus = text.substr(0, kStatusMax);
  if (uint32_t(frame) && IsWindow(frame)) {
    StatusMessage(UINT(beep), frame, part, g_lastStatus.c_str());
  } else if (beep != BEEP_NONE) {
    MessageBeep(UINT(beep));
  }
}

std::u16string StatusPartText(HWND frame, int part) {
  HWND bar = uint32_t(frame) ? GetDlgItem(frame, kStatusId) : HWND{};
  if (!uint32_t(bar)) return {};
  if (part < 0) part = StatusDefaultPart(frame);
  WCHAR buf[kStatusMax + 1] = {};
  LRESULT n = SendMessageW(bar, SB_GETTEXTW, WPARAM(part), reinterpret_cast<LPARAM>(buf));
  (void)n;
  return std::u16string(buf);
}

LRESULT LockWindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CREATE) return 0;
  return DefWindowProcW(w, m, wp, lp);
}

bool RegisterLockClass() {
  static bool done = false;
  if (done) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = LockWindowProc;
  wc.lpszClassName = u"KALO LOCK CLASS";
  done = RegisterClassExW(&wc) != 0;
  return done;
}

// The default caption painting finds no title to draw: the caller draws it itself.
LRESULT CaptionSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_GETTEXT || m == WM_GETTEXTLENGTH) return 0;
  auto prev = reinterpret_cast<WNDPROC>(GetPropA(w, kPropCaptionSubclass));
  return prev ? CallWindowProcW(prev, w, m, wp, lp) : DefWindowProcW(w, m, wp, lp);
}

int CaptionTextWidth(int width, DWORD style, DWORD exStyle) {
  if (!(style & WS_SYSMENU)) return width;
  int button = GetSystemMetrics((exStyle & WS_EX_TOOLWINDOW) ? kSmCxSmSize : kSmCxSize);
  if (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) return width - 3 * button - 3;
  if (exStyle & kExContextHelp) return width - 2 * button - 2;
  return width - button - 1;
}

// A click on the combo box that does not own the focus gives it the focus and goes no further.
LRESULT ActivateAndEatSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_MOUSEACTIVATE) {
    HWND focus = GetFocus();
    if (focus == w || (uint32_t(focus) && (focus == GetComboEdit(w) || focus == GetComboList(w)))) return MA_ACTIVATE;
    SetFocus(w);
    return MA_ACTIVATEANDEAT;
  }
  auto prev = reinterpret_cast<WNDPROC>(GetPropA(w, kPropActivateAndEat));
  return prev ? CallWindowProcW(prev, w, m, wp, lp) : DefWindowProcW(w, m, wp, lp);
}

const char* NextWord(char* buffer, const char* text, int length) {
  int n = 0;
  while (n < length && text[n] && text[n] != ' ') {
    buffer[n] = text[n];
    ++n;
  }
  buffer[n] = 0;
  return text + n;
}

}  // namespace proc120
