// The status bar control ("msctls_statusbar32"): a row of parts along the parent's bottom, each
// with its text drawn in a sunken edge. Part right edges are kept as set (-1 reaches the right
// side); the bar's height is its font's line plus the vertical borders, never below the minimum.
#include "wl_internal.h"

#include <algorithm>

namespace kalo::wl {
namespace {

// Horizontal border, vertical border, gap between parts (what SB_GETBORDERS reports).
constexpr int kBorderX = 0, kBorderY = 2, kBetween = 2;

// The left edge isn't stored: partRect derives it from the previous part, so parts only have a
// meaning in their order. type holds bits 8 to 15 of the SB_SETTEXT wParam, unshifted.
struct Part {
  int right = -1;
  UINT type = 0;  // SBT_ bits
  std::u16string text;
};

// A new bar has one part reaching the right side, so part 0 can take text before SB_SETPARTS
// comes. simpleText lies apart from parts, so switching simple mode on and off loses neither.
struct Bar {
  HFONT font{};
  std::vector<Part> parts{Part{}};
  Part simpleText;
  bool simple = false;
  int minHeight = 0;
};

// Guards the map and each Bar in it. It isn't recursive, so it must be released before a call that
// can send this window a message, as statusProc locks it again.
std::mutex barMu;
// Allocated once and never deleted, so windows destroyed late in process exit still find the map.
std::map<uint32_t, Bar>& bars() {
  static auto* m = new std::map<uint32_t, Bar>;
  return *m;
}

HFONT fontOf(const Bar& b) { return uint32_t(b.font) ? b.font : HFONT(uint32_t(GetStockObject(DEFAULT_GUI_FONT))); }

// With a 13-pixel font line and no minimum this gives 13 + 4 + 2 * 2 = 21; with a minimum of 30 it
// gives 34, as the borders are added on top of the minimum.
int barHeight(HWND w, const Bar& b) {
  HDC dc = GetDC(w);
  HFONT old = SelectObject(dc, fontOf(b));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(w, dc);
  return std::max(b.minHeight, int(tm.tmHeight) + 4) + 2 * kBorderY;
}

// Spans the parent's client width at its bottom, unless told to stay where it was put.
void placeSelf(HWND w) {
  if (GetWindowLongPtrW(w, GWL_STYLE) & CCS_NORESIZE) return;
  HWND p = GetParent(w);
  if (!uint32_t(p)) return;
  // Works on a copy so that barMu is free again before SetWindowPos, which can send WM_SIZE back
  // to this window and so re-enter this function.
  Bar copy;
  {
    std::lock_guard lk(barMu);
    auto it = bars().find(uint32_t(w));
    if (it == bars().end()) return;
    copy = it->second;
  }
  RECT pr;
  GetClientRect(p, &pr);
  int h = barHeight(w, copy);
  // A client rectangle starts at 0,0, so right and bottom are the parent's width and height: in a
  // 400 x 300 parent a bar 21 high goes to 0,279 and is 400 wide.
  SetWindowPos(w, HWND{}, 0, pr.bottom - h, pr.right, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Edges 100, 200, -1 in a client 400 wide give 0..100, 102..200 and 202..400. Outside simple mode
// i must be below parts.size(); in simple mode it is ignored.
RECT partRect(const Bar& b, size_t i, const RECT& client) {
  if (b.simple)
    return RECT{client.left + kBorderX, client.top + kBorderY, client.right - kBorderX, client.bottom - kBorderY};
  int left = i == 0 ? kBorderX : b.parts[i - 1].right + kBetween;
  // The part before already reaches the right side, so nothing is left for this one and it ends up
  // with no width.
  if (i > 0 && b.parts[i - 1].right < 0) left = client.right;
  int right = b.parts[i].right < 0 ? client.right - kBorderX : b.parts[i].right;
  // The maximum keeps falling edges from turning the rectangle inside out: edges 100, 50 make the
  // second part 102..102.
  return RECT{left, client.top + kBorderY, std::max(left, right), client.bottom - kBorderY};
}

void paint(HWND w) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT rc;
  GetClientRect(w, &rc);
  // Stays a default Bar, painted as one empty part, if the window has no entry; otherwise it is a
  // snapshot, so all drawing runs without the lock.
  Bar b;
  {
    std::lock_guard lk(barMu);
    auto it = bars().find(uint32_t(w));
    if (it != bars().end()) b = it->second;
  }
  // The whole background is filled here because WM_ERASEBKGND only reports it as done.
  FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
  HFONT old = SelectObject(dc, fontOf(b));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  size_t n = b.simple ? 1 : b.parts.size();
  for (size_t i = 0; i < n; ++i) {
    const Part& p = b.simple ? b.simpleText : b.parts[i];
    RECT r = partRect(b, i, rc);
    if (!(p.type & SBT_NOBORDERS)) DrawEdge(dc, &r, (p.type & SBT_POPOUT) ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT);
    // A leading tab centres the text, two right-align it.
    std::u16string t = p.text;
    UINT align = DT_LEFT;
    // Counting stops at two, so a third tab stays in the text. The counted ones are removed before
    // drawing.
    size_t tabs = 0;
    while (tabs < 2 && tabs < t.size() && t[tabs] == u'\t') ++tabs;
    t.erase(0, tabs);
    if (tabs == 1) align = DT_CENTER;
    if (tabs == 2) align = DT_RIGHT;
    RECT tr{r.left + 3, r.top + 1, r.right - 3, r.bottom - 1};
    DrawTextW(dc, t.c_str(), int(t.size()), &tr, align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

// Returns the length in the low word and the type above it: five characters with type 0x0200 give
// 0x02000005. A null buf asks for that value only; otherwise buf must have room for the text and
// its terminator, as no size is passed.
LRESULT getText(const Part& p, void* buf, bool wide) {
  if (buf) {
    if (wide) {
      auto* out = static_cast<WCHAR*>(buf);
      std::copy(p.text.begin(), p.text.end(), out);
      out[p.text.size()] = 0;
    } else {
      auto* out = static_cast<char*>(buf);
      for (char16_t c : p.text) *out++ = c < 0x100 ? char(c) : '?';
      *out = 0;
    }
  }
  return LRESULT((DWORD(p.text.size()) & 0xFFFF) | (DWORD(p.type) << 16));
}

// Works in two stages: creation, destruction, sizing and painting manage the lock themselves, then
// the remaining messages run with barMu held and the window's Bar looked up once.
LRESULT statusProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    // The entry has to exist before WM_CREATE, since placeSelf does nothing without one. The break
    // goes on to the lookup below and from there to DefWindowProcW.
    case WM_NCCREATE: {
      std::lock_guard lk(barMu);
      bars()[uint32_t(w)] = Bar{};
      break;
    }
    // With the entry gone, the lookup below fails and the message still reaches DefWindowProcW.
    case WM_NCDESTROY: {
      std::lock_guard lk(barMu);
      bars().erase(uint32_t(w));
      break;
    }
    case WM_CREATE: placeSelf(w); return 0;
    case WM_SIZE:
      // The parent passes its own WM_SIZE on; the bar answers by following the parent's bottom.
      placeSelf(w);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_PAINT: paint(w); return 0;
    case WM_ERASEBKGND: return 1;
    default: break;
  }
  std::unique_lock lk(barMu);
  auto it = bars().find(uint32_t(w));
  if (it == bars().end()) {
    lk.unlock();
    return DefWindowProcW(w, m, wp, lp);
  }
  Bar& b = it->second;
  // The low byte picks the part, with SB_SIMPLEID standing for the simple text. The pointer is
  // good only while barMu is held, as SB_SETPARTS can move the parts.
  auto partAt = [&](WPARAM which) -> Part* {
    size_t i = which & 0xFF;
    if (i == SB_SIMPLEID) return &b.simpleText;
    return i < b.parts.size() ? &b.parts[i] : nullptr;
  };
  switch (m) {
    case WM_SETFONT:
      b.font = HFONT(uint32_t(wp));
      lk.unlock();
      if (LOWORD(lp)) InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return LRESULT(uint32_t(b.font));
    case WM_SETTEXT:
    case SB_SETTEXTA:
    case SB_SETTEXTW: {
      // WM_SETTEXT has no part number, so it writes part 0 and leaves that part's type alone.
      Part* p = partAt(m == WM_SETTEXT ? 0 : wp);
      if (!p) return FALSE;
      if (m == SB_SETTEXTA) p->text = lp ? widen(reinterpret_cast<LPCSTR>(lp)) : std::u16string();
      else p->text = lp ? u16(reinterpret_cast<LPCWSTR>(lp)) : std::u16string();
      // A wParam of 0x0203 sets part 3 with type 0x0200.
      if (m != WM_SETTEXT) p->type = UINT(wp & 0xFF00);
      lk.unlock();
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case SB_GETTEXTA:
    case SB_GETTEXTW:
    case SB_GETTEXTLENGTHA:
    case SB_GETTEXTLENGTHW: {
      Part* p = partAt(wp);
      if (!p) return 0;
      bool fill = m == SB_GETTEXTA || m == SB_GETTEXTW;
      return getText(*p, fill ? reinterpret_cast<void*>(lp) : nullptr, m == SB_GETTEXTW);
    }
    case SB_SETPARTS: {
      auto* edges = reinterpret_cast<const int*>(lp);
      if (wp == 0 || wp > 256 || !edges) return FALSE;
      // Parts that remain keep their text and type, added ones start empty, and those cut off lose
      // theirs.
      b.parts.resize(wp);
      for (size_t i = 0; i < wp; ++i) b.parts[i].right = edges[i];
      lk.unlock();
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case SB_GETPARTS: {
      auto* edges = reinterpret_cast<int*>(lp);
      // Writes no more edges than the caller has room for but returns the full count: room for 2
      // with 3 parts fills two and returns 3.
      if (edges)
        for (size_t i = 0; i < std::min(size_t(wp), b.parts.size()); ++i) edges[i] = b.parts[i].right;
      return LRESULT(b.parts.size());
    }
    case SB_GETBORDERS: {
      auto* out = reinterpret_cast<int*>(lp);
      if (!out) return FALSE;
      out[0] = kBorderX, out[1] = kBorderY, out[2] = kBetween;
      return TRUE;
    }
    case SB_SETMINHEIGHT: b.minHeight = std::max(0, int(wp)); return 0;
    case SB_SIMPLE:
      b.simple = wp != 0;
      lk.unlock();
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case SB_GETRECT: {
      auto* out = reinterpret_cast<RECT*>(lp);
      size_t i = wp & 0xFF;
      // In simple mode every index is accepted and answered with the one rectangle of the whole
      // bar.
      if (!out || (!b.simple && i >= b.parts.size())) return FALSE;
      Bar copy = b;
      lk.unlock();
      RECT rc;
      GetClientRect(w, &rc);
      *out = partRect(copy, b.simple ? 0 : i, rc);
      return TRUE;
    }
    default: break;
  }
  lk.unlock();
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

// No background brush is set, as paint fills the client area; the two redraw styles repaint all of
// it when the size changes.
void registerStatusBar() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  wc.lpfnWndProc = statusProc;
  wc.lpszClassName = STATUSCLASSNAMEW;
  RegisterClassExW(&wc);
}

}  // namespace kalo::wl
