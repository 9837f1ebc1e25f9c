// The progress bar ("msctls_progress32"): a position within a range shown as a filled bar, in
// blocks or smooth, across or (PBS_VERTICAL) up. The position always lies in the range; a step
// past the end starts again from the low end, as PBM_STEPIT does.
#include <algorithm>

#include "wl_ccmodel.h"

namespace kalo::wl {
namespace {

// Each window's Progress record is made on WM_NCCREATE, changed by the PBM_ messages, read by
// paint and dropped on WM_NCDESTROY. Messages that set or move the position pass through clampTo,
// and changes that affect the picture invalidate the window, so drawing happens only in WM_PAINT.
// The setters answer with the previous value, which they save before overwriting it.
struct Progress {
  int lo = 0, hi = 100, pos = 0, step = 10;
  COLORREF bar = CLR_DEFAULT, bk = CLR_DEFAULT;
};

Models<Progress>& bars() {
  static auto* m = new Models<Progress>;
  return *m;
}

// Takes a long long so that callers can add a step to a position near the int limits without
// overflow before the result is cut to the range.
int clampTo(const Progress& p, long long v) { return int(std::max<long long>(p.lo, std::min<long long>(p.hi, v))); }

void paint(HWND w, const Progress& p) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  RECT rc;
  GetClientRect(w, &rc);
  HBRUSH bk = CreateSolidBrush(p.bk == CLR_DEFAULT ? GetSysColor(COLOR_BTNFACE) : p.bk);
  FillRect(dc, &rc, bk);
  DeleteObject(bk);
  RECT edge = rc;
  DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
  RECT in{rc.left + 2, rc.top + 2, rc.right - 2, rc.bottom - 2};
  bool vertical = GetWindowLongPtrW(w, GWL_STYLE) & PBS_VERTICAL;
  bool smooth = GetWindowLongPtrW(w, GWL_STYLE) & PBS_SMOOTH;
  // An empty range (lo equal to hi) would divide by zero below; with a span of 1 the filled length
  // is simply 0.
  long long span = std::max(1, p.hi - p.lo);
  int length = vertical ? in.bottom - in.top : in.right - in.left;
  // Position 30 in 0 to 100 over 200 pixels fills 60.
  int filled = int((long long)(p.pos - p.lo) * length / span);
  HBRUSH bar = CreateSolidBrush(p.bar == CLR_DEFAULT ? GetSysColor(COLOR_HIGHLIGHT) : p.bar);
  int thick = vertical ? in.right - in.left : in.bottom - in.top;
  // Smooth draws one block as long as the fill. Otherwise a bar 15 pixels thick gets blocks of 10
  // with gaps of 2, so a fill of 25 draws 0 to 10, 12 to 22 and a cut block 24 to 25.
  int block = smooth ? std::max(1, filled) : std::max(2, thick * 2 / 3), gap = smooth ? 0 : 2;
  for (int at = 0; at < filled; at += block + gap) {
    int end = std::min(filled, at + block);
    RECT r = vertical ? RECT{in.left, in.bottom - end, in.right, in.bottom - at}
                      : RECT{in.left + at, in.top, in.left + end, in.bottom};
    FillRect(dc, &r, bar);
  }
  DeleteObject(bar);
  EndPaint(w, &ps);
}

LRESULT progressProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_NCCREATE) bars().make(w);
  if (m == WM_NCDESTROY) {
    bars().drop(w);
    return DefWindowProcW(w, m, wp, lp);
  }
  auto pp = bars().get(w);
  if (!pp) return DefWindowProcW(w, m, wp, lp);
  Progress& p = *pp;
  auto moved = [&](int old) {
    if (old != p.pos) InvalidateRect(w, nullptr, TRUE);
    return LRESULT(old);
  };
  switch (m) {
    case WM_PAINT: paint(w, p); return 0;
    // Claims the erase as done, because paint fills the whole client area itself.
    case WM_ERASEBKGND: return 1;
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      // Packs only the low 16 bits of each old limit.
      LRESULT old = MAKELPARAM(p.lo, p.hi);
      // The 16-bit range is unsigned, the 32-bit one signed.
      int lo = m == PBM_SETRANGE ? int(LOWORD(lp)) : int(wp), hi = m == PBM_SETRANGE ? int(HIWORD(lp)) : int(lp);
      p.lo = lo, p.hi = std::max(lo, hi);
      p.pos = clampTo(p, p.pos);
      InvalidateRect(w, nullptr, TRUE);
      return old;
    }
    case PBM_GETRANGE: {
      if (auto* r = reinterpret_cast<PBRANGE*>(lp)) r->iLow = p.lo, r->iHigh = p.hi;
      return wp ? p.lo : p.hi;
    }
    case PBM_SETPOS: {
      int old = p.pos;
      p.pos = clampTo(p, int(wp));
      return moved(old);
    }
    case PBM_DELTAPOS: {
      int old = p.pos;
      p.pos = clampTo(p, (long long)p.pos + int(wp));
      return moved(old);
    }
    case PBM_GETPOS: return p.pos;
    case PBM_SETSTEP: {
      int old = p.step;
      p.step = int(wp);
      return old;
    }
    case PBM_GETSTEP: return p.step;
    case PBM_STEPIT: {
      int old = p.pos;
      long long next = (long long)p.pos + p.step;
      // From 95 in 0 to 100, a step of 10 gives 105 and lands on 5. Landing exactly on hi stays
      // there.
      if (next > p.hi) next = p.lo + (next - p.hi) % std::max(1LL, (long long)p.hi - p.lo);
      // A negative step that passes the low end goes to hi, without carrying the remainder over.
      if (next < p.lo) next = p.hi;
      p.pos = clampTo(p, next);
      return moved(old);
    }
    case PBM_SETBARCOLOR:
    case PBM_SETBKCOLOR: {
      COLORREF& c = m == PBM_SETBARCOLOR ? p.bar : p.bk;
      COLORREF old = c;
      c = COLORREF(lp);
      InvalidateRect(w, nullptr, TRUE);
      return LRESULT(old);
    }
    case PBM_GETBARCOLOR: return LRESULT(p.bar);
    case PBM_GETBKCOLOR: return LRESULT(p.bk);
    default: break;
  }
  return DefWindowProcW(w, m, wp, lp);
}

}  // namespace

void registerProgress() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = progressProc;
  wc.lpszClassName = PROGRESS_CLASSW;
  RegisterClassExW(&wc);
}

}  // namespace kalo::wl
