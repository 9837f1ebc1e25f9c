// The up-down control ("msctls_updown32"): two arrows that step a position within a range,
// optionally beside a buddy window whose text shows the position (UDS_SETBUDDYINT). Each step is
// offered to the parent as UDN_DELTAPOS (which may refuse), then reported as WM_VSCROLL
// (WM_HSCROLL with UDS_HORZ) with SB_THUMBPOSITION; SB_ENDSCROLL follows when the press ends.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wl_ccmodel.h"

namespace kalo::wl {
namespace {

// Timer id set on the control's own window; it runs from a mouse press until endPress kills it.
constexpr UINT_PTR kRepeatTimer = 1;
constexpr int kWidth = 16;  // beside its buddy

// State of one control, made on WM_NCCREATE and dropped on WM_NCDESTROY. lo may exceed hi: the
// direction of a step comes from comparing them, while clamping sorts them first.
struct UpDown {
  int lo = 100, hi = 0, pos = 0, base = 10;  // the default range runs from 100 down to 0
  HWND buddy{};
  // The buddy's own window procedure, held while this control subclasses it; null when the buddy
  // is not subclassed.
  WNDPROC buddyProc = nullptr;
  // Seconds held and the step size from then on. WM_SETACCEL's handler refuses an empty table, so
  // there is at least one entry.
  std::vector<UDACCEL> accels{{0, 1}};
  int pressed = 0;  // +1 the up arrow, -1 the down arrow, 0 none
  // Timer ticks since the press began; endPress sets it back to 0.
  int repeats = 0;
};

// Allocated once and not deleted, so it stays usable while static destructors run.
Models<UpDown>& spins() {
  static auto* m = new Models<UpDown>;
  return *m;
}
// Guards buddyOwners, which maps a subclassed buddy's handle to its up-down window so that
// buddyProc can find the model.
std::mutex buddyMu;
std::map<uint32_t, HWND>& buddyOwners() {
  static auto* m = new std::map<uint32_t, HWND>;
  return *m;
}

DWORD styleOf(HWND w) { return DWORD(GetWindowLongPtrW(w, GWL_STYLE)); }

std::u16string formatPos(HWND w, const UpDown& u) {
  std::string s;
  if (u.base == 16) {
    char buf[16];
    // Hex shows the 32-bit pattern, so -1 reads 0xFFFFFFFF, and it is never grouped.
    std::snprintf(buf, sizeof buf, "0x%X", unsigned(u.pos));
    s = buf;
  } else {
    // Digits are grouped before the sign goes on, so the sign is not counted: -1234567 becomes
    // 1234,567, then 1,234,567, then -1,234,567.
    s = std::to_string(std::abs(long(u.pos)));
    if (!(styleOf(w) & UDS_NOTHOUSANDS))
      for (int i = int(s.size()) - 3; i > 0; i -= 3) s.insert(size_t(i), ",");
    if (u.pos < 0) s.insert(0, "-");
  }
  return std::u16string(s.begin(), s.end());
}

// The buddy's number, read as the user left it; false when it is not one.
bool parseBuddy(HWND w, const UpDown& u, int& out) {
  WCHAR buf[64] = {};
  int n = GetWindowTextW(u.buddy, buf, 64);
  std::string s;
  // Commas and spaces are dropped so that formatPos's grouping reads back: "1,234" gives 1234.
  // Non-ASCII characters become '?', which strtol stops at, so the text is rejected.
  for (int i = 0; i < n; ++i)
    if (buf[i] != u',' && buf[i] != u' ') s.push_back(char(buf[i] < 128 ? buf[i] : '?'));
  if (s.empty()) return false;
  char* end = nullptr;
  long v = u.base == 16 ? std::strtol(s.c_str(), &end, 16) : std::strtol(s.c_str(), &end, 10);
  // Trailing characters fail the whole text: "12a" is no number in base 10. out is left untouched
  // on failure.
  if (!end || *end) return false;
  (void)w;
  out = int(std::max(long(INT32_MIN), std::min(long(INT32_MAX), v)));
  return true;
}

void showInBuddy(HWND w, const UpDown& u) {
  if ((styleOf(w) & UDS_SETBUDDYINT) && IsWindow(u.buddy)) SetWindowTextW(u.buddy, formatPos(w, u).c_str());
}

// Sorts the ends first, so the default range of 100 down to 0 clamps 150 to 100 and -5 to 0.
int clampTo(const UpDown& u, long long v) {
  long long a = std::min(u.lo, u.hi), b = std::max(u.lo, u.hi);
  return int(std::max(a, std::min(b, v)));
}

// One step of the user's: toward the range's upper end for the up arrow.
void step(HWND w, const std::shared_ptr<UpDown>& up, int dir) {
  UpDown& u = *up;
  // Picks up what the user typed before stepping from it; unreadable text leaves the last position
  // in force.
  if (styleOf(w) & UDS_SETBUDDYINT) {
    int v = 0;
    if (IsWindow(u.buddy) && parseBuddy(w, u, v)) u.pos = clampTo(u, v);
  }
  // The last matching entry wins, so the table has to run in ascending nSec. With {0,1},{2,5},
  // ticks 0 to 9 step by 1 and tick 10 (10 / 5 = 2) starts stepping by 5.
  UINT inc = 1;
  for (auto& a : u.accels)
    if (UINT(u.repeats / 5) >= a.nSec) inc = a.nInc;  // repeats come five to the second
  // In the default range hi is below lo, so sign is -1 and the up arrow lowers the position: from
  // 50 it goes to 49.
  int sign = u.hi >= u.lo ? 1 : -1;
  NMUPDOWN nm{};
  nm.iPos = u.pos, nm.iDelta = dir * int(inc);
  // iDelta is read back afterwards, so the parent can change the step as well as refuse it.
  if (notifyParent(w, UDN_DELTAPOS, &nm.hdr)) return;
  long long next = (long long)u.pos + (long long)nm.iDelta * sign;
  long long a = std::min(u.lo, u.hi), b = std::max(u.lo, u.hi);
  // Wrapping lands on the opposite end and drops the excess: 98 + 5 in 0..100 gives 0, not 2.
  // Without UDS_WRAP it stops at 100.
  if (next < a || next > b) {
    if (styleOf(w) & UDS_WRAP) next = next < a ? b : a;
    else next = std::max(a, std::min(b, next));
  }
  u.pos = int(next);
  showInBuddy(w, u);
  InvalidateRect(w, nullptr, TRUE);
  HWND p = GetParent(w);
  if (uint32_t(p))
    SendMessageW(p, (styleOf(w) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, u.pos),
                 LPARAM(uint32_t(w)));
}

void endPress(HWND w, UpDown& u) {
  // Releasing capture and the button-up message both lead here; this test lets SB_ENDSCROLL go out
  // once per press.
  if (!u.pressed) return;
  u.pressed = 0, u.repeats = 0;
  KillTimer(w, kRepeatTimer);
  InvalidateRect(w, nullptr, TRUE);
  HWND p = GetParent(w);
  if (uint32_t(p))
    SendMessageW(p, (styleOf(w) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, u.pos),
                 LPARAM(uint32_t(w)));
}

// Arrow keys in the buddy step the control (UDS_ARROWKEYS).
LRESULT buddyProc(HWND b, UINT m, WPARAM wp, LPARAM lp) {
  HWND owner{};
  {
    // The lock covers only the lookup, so it is not held while step sends messages to the parent.
    std::lock_guard lk(buddyMu);
    auto it = buddyOwners().find(uint32_t(b));
    if (it != buddyOwners().end()) owner = it->second;
  }
  auto up = spins().get(owner);
  if (!up || up->buddy != b || !up->buddyProc) return DefWindowProcW(b, m, wp, lp);
  // Copied now because WM_NCDESTROY clears the field before the final call below.
  WNDPROC old = up->buddyProc;
  if (m == WM_KEYDOWN && (wp == VK_UP || wp == VK_DOWN)) {
    // A held key repeats as more WM_KEYDOWN messages, which do not advance repeats; acceleration
    // comes from the mouse timer alone. Returning 0 keeps the arrow from the buddy's own
    // procedure.
    step(owner, up, wp == VK_UP ? 1 : -1);
    return 0;
  }
  if (m == WM_KEYUP && (wp == VK_UP || wp == VK_DOWN)) {
    HWND p = GetParent(owner);
    if (uint32_t(p)) SendMessageW(p, WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, up->pos), LPARAM(uint32_t(owner)));
    return 0;
  }
  if (m == WM_NCDESTROY) {
    SetWindowLongPtrW(b, GWLP_WNDPROC, LONG_PTR(old));
    up->buddy = HWND{}, up->buddyProc = nullptr;
    std::lock_guard lk(buddyMu);
    buddyOwners().erase(uint32_t(b));
  }
  return CallWindowProcW(old, b, m, wp, lp);
}

// Puts the buddy's procedure back if it was replaced, then forgets the buddy. Does no harm when
// there is none.
void releaseBuddy(UpDown& u) {
  if (IsWindow(u.buddy) && u.buddyProc) SetWindowLongPtrW(u.buddy, GWLP_WNDPROC, LONG_PTR(u.buddyProc));
  std::lock_guard lk(buddyMu);
  buddyOwners().erase(uint32_t(u.buddy));
  u.buddy = HWND{}, u.buddyProc = nullptr;
}

// Replaces the buddy and returns the previous one. The old buddy is released first, so an invalid
// handle simply detaches it.
HWND setBuddy(HWND w, UpDown& u, HWND b) {
  HWND old = u.buddy;
  releaseBuddy(u);
  if (!IsWindow(b)) return old;
  u.buddy = b;
  if (styleOf(w) & UDS_ARROWKEYS) {
    {
      std::lock_guard lk(buddyMu);
      // Recorded before the procedure is swapped, so buddyProc can find its owner from its first
      // message.
      buddyOwners()[uint32_t(b)] = w;
    }
    u.buddyProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(b, GWLP_WNDPROC, LONG_PTR(buddyProc)));
  }
  // Aligned to a side, the control takes its place inside the buddy's rectangle.
  DWORD s = styleOf(w);
  // Both windows must share a parent, since one set of parent coordinates places them both.
  if ((s & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) && GetParent(b) == GetParent(w)) {
    RECT r;
    GetWindowRect(b, &r);
    POINT tl{r.left, r.top}, br{r.right, r.bottom};
    ScreenToClient(GetParent(w), &tl);
    ScreenToClient(GetParent(w), &br);
    // At most half the buddy is taken. A buddy from x 10 to 110 gives cx 16: aligned right, it
    // shrinks to 84 wide and the control sits at x 94. A 20-wide buddy gives up 10.
    int cx = std::min(kWidth, int(br.x - tl.x) / 2);
    if (s & UDS_ALIGNRIGHT) {
      SetWindowPos(b, HWND{}, tl.x, tl.y, br.x - tl.x - cx, br.y - tl.y, SWP_NOZORDER | SWP_NOACTIVATE);
      SetWindowPos(w, HWND{}, br.x - cx, tl.y, cx, br.y - tl.y, SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
      SetWindowPos(b, HWND{}, tl.x + cx, tl.y, br.x - tl.x - cx, br.y - tl.y, SWP_NOZORDER | SWP_NOACTIVATE);
      SetWindowPos(w, HWND{}, tl.x, tl.y, cx, br.y - tl.y, SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  showInBuddy(w, u);
  return old;
}

// dir 1 points up, or right when horz; -1 points the other way. A pressed arrow shifts one pixel
// down and right.
void drawArrowButton(HDC dc, RECT r, bool pressed, int dir, bool horz) {
  DrawEdge(dc, &r, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_MIDDLE);
  HBRUSH b = CreateSolidBrush(GetSysColor(COLOR_BTNTEXT));
  HBRUSH ob = SelectObject(dc, b);
  int cx = (r.left + r.right) / 2 + (pressed ? 1 : 0), cy = (r.top + r.bottom) / 2 + (pressed ? 1 : 0);
  POINT t[3];
  if (horz) {
    t[0] = {cx - dir * 2, cy - 3}, t[1] = {cx - dir * 2, cy + 3}, t[2] = {cx + dir * 1, cy};
  } else {
    t[0] = {cx - 3, cy + dir * 1}, t[1] = {cx + 3, cy + dir * 1}, t[2] = {cx, cy - dir * 2};
  }
  Polygon(dc, t, 3);
  // The brush must be out of the DC before it can be deleted.
  SelectObject(dc, ob);
  DeleteObject(b);
}

// Painting and hit testing both split the control here, so they agree. An odd pixel goes to the
// second half: height 21 gives 10 for up and 11 for down.
void halves(HWND w, RECT& upR, RECT& downR) {
  RECT rc;
  GetClientRect(w, &rc);
  if (styleOf(w) & UDS_HORZ) {
    int mid = rc.right / 2;
    downR = RECT{0, 0, mid, rc.bottom}, upR = RECT{mid, 0, rc.right, rc.bottom};
  } else {
    int mid = rc.bottom / 2;
    upR = RECT{0, 0, rc.right, mid}, downR = RECT{0, mid, rc.right, rc.bottom};
  }
}

LRESULT upDownProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) spins().make(w);
  if (m == WM_NCDESTROY) {
    if (auto up = spins().get(w)) releaseBuddy(*up);
    spins().drop(w);
    return DefWindowProcW(w, m, wp, lp);
  }
  auto up = spins().get(w);
  // Messages that arrive before WM_NCCREATE or after the drop have no model and get default
  // handling.
  if (!up) return DefWindowProcW(w, m, wp, lp);
  UpDown& u = *up;
  switch (m) {
    case WM_CREATE:
      if (styleOf(w) & UDS_AUTOBUDDY) setBuddy(w, u, GetWindow(w, GW_HWNDNEXT));
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT a, b;
      halves(w, a, b);
      bool horz = styleOf(w) & UDS_HORZ;
      drawArrowButton(dc, a, u.pressed > 0, 1, horz);
      drawArrowButton(dc, b, u.pressed < 0, -1, horz);
      EndPaint(w, &ps);
      return 0;
    }
    // The two buttons fill the whole client area, so erasing first would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN: {
      RECT a, b;
      halves(w, a, b);
      POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      u.pressed = PtInRect(&a, pt) ? 1 : PtInRect(&b, pt) ? -1 : 0;
      if (!u.pressed) return 0;
      SetCapture(w);
      if (IsWindow(u.buddy)) SetFocus(u.buddy);
      step(w, up, u.pressed);
      SetTimer(w, kRepeatTimer, 200, nullptr);
      return 0;
    }
    case WM_TIMER:
      // A tick still queued after the press has ended is ignored.
      if (wp == kRepeatTimer && u.pressed) {
        ++u.repeats;
        step(w, up, u.pressed);
      }
      return 0;
    case WM_LBUTTONUP:
      // ReleaseCapture sends WM_CAPTURECHANGED at once, so endPress has usually run already when
      // the next line calls it.
      if (GetCapture() == w) ReleaseCapture();
      endPress(w, u);
      return 0;
    case WM_CAPTURECHANGED: endPress(w, u); return 0;
    case WM_KEYDOWN:
      if ((styleOf(w) & UDS_ARROWKEYS) && (wp == VK_UP || wp == VK_DOWN)) step(w, up, wp == VK_UP ? 1 : -1);
      return 0;

    // The low word is the upper end. The casts keep the sign: 0xFFF6 is -10. The position is not
    // clamped until it is next set, stepped or read from the buddy.
    case UDM_SETRANGE: u.hi = int16_t(LOWORD(lp)), u.lo = int16_t(HIWORD(lp)); return 0;
    case UDM_GETRANGE: return MAKELPARAM(u.hi, u.lo);
    case UDM_SETRANGE32: u.lo = int(wp), u.hi = int(lp); return 0;
    case UDM_GETRANGE32:
      if (auto* a = reinterpret_cast<int*>(wp)) *a = u.lo;
      if (auto* b = reinterpret_cast<int*>(lp)) *b = u.hi;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      int old = u.pos;
      // Setting the position updates the buddy's text but sends the parent no notification.
      u.pos = clampTo(u, m == UDM_SETPOS ? int16_t(LOWORD(lp)) : int(lp));
      showInBuddy(w, u);
      return old;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: {
      // With a numeric buddy the position is what it shows; an unreadable text is an error.
      bool bad = false;
      if ((styleOf(w) & UDS_SETBUDDYINT) && IsWindow(u.buddy)) {
        int v = 0;
        if (parseBuddy(w, u, v)) u.pos = clampTo(u, v);
        else bad = true;
      }
      if (m == UDM_GETPOS32) {
        if (auto* err = reinterpret_cast<BOOL*>(lp)) *err = bad;
        return u.pos;
      }
      // The 16-bit form carries the error flag in the high word and the low 16 bits of the
      // position; on error that is the last good position.
      return MAKELPARAM(u.pos, bad ? 1 : 0);
    }
    case UDM_SETBUDDY: return LRESULT(uint32_t(setBuddy(w, u, HWND(uint32_t(wp)))));
    case UDM_GETBUDDY: return LRESULT(uint32_t(u.buddy));
    case UDM_SETACCEL: {
      auto* a = reinterpret_cast<const UDACCEL*>(lp);
      if (!a || wp == 0 || wp > 64) return FALSE;
      u.accels.assign(a, a + wp);
      return TRUE;
    }
    case UDM_GETACCEL: {
      auto* a = reinterpret_cast<UDACCEL*>(lp);
      if (a) std::copy_n(u.accels.begin(), std::min(size_t(wp), u.accels.size()), a);
      // Returns the full table size however many entries were copied, so a caller can ask for the
      // count with no buffer.
      return LRESULT(u.accels.size());
    }
    case UDM_SETBASE: {
      // Other bases are refused with 0, which cannot be mistaken for a previous base.
      if (wp != 10 && wp != 16) return 0;
      int old = u.base;
      u.base = int(wp);
      showInBuddy(w, u);
      return old;
    }
    case UDM_GETBASE: return u.base;
    case CCM_SETUNICODEFORMAT:
    case CCM_GETUNICODEFORMAT: return TRUE;
    default: break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

void registerUpDown() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // A resize in either direction repaints everything, because both halves depend on the client
  // size.
  wc.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = upDownProc;
  wc.lpszClassName = UPDOWN_CLASSW;
  RegisterClassExW(&wc);
}

}  // namespace kalo::wl
