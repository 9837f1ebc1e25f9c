// Mouse tracking (TrackMouseEvent): one tracked window per thread, told WM_MOUSELEAVE when the
// pointer leaves its client area and WM_MOUSEHOVER when the pointer rests there for the hover
// time. Each request is answered once; a window asks again to hear of the next hover or leave.
// The records belong to the threads' queues and are dropped with the window.
#include "wl_internal.h"

#include <cstdlib>

#include "plat_kobj.h"

namespace kalo::wl {
namespace {

constexpr UINT kDefaultHover = 400;  // ms, as SPI_GETMOUSEHOVERTIME reports
constexpr int kHoverSlack = 4;       // pixels the pointer may drift and still rest (SM_CXMOUSEHOVER)

struct Tracking {
  HWND w{};
  DWORD flags = 0;  // TME_HOVER | TME_LEAVE still owed
  UINT hoverMs = kDefaultHover;
  POINT rest{};  // screen point where the pointer came to rest
  WPARAM keys = 0;
  Clock::time_point since;
  UINT_PTR timer = 0;
};

std::mutex trackMu;
std::map<DWORD, Tracking>& tracks() {
  static auto* m = new std::map<DWORD, Tracking>;
  return *m;
}

void hoverTick(HWND, UINT, UINT_PTR, DWORD);

// The window under the point when its client area holds it (lock not held).
bool overClient(HWND w, POINT screen) {
  std::lock_guard lk(state().mu);
  auto p = win(w);
  if (!p || hitTest(screen) != w) return false;
  POINT o = clientOrigin(*p);
  RECT c = clientRectOf(*p);
  return screen.x >= o.x && screen.y >= o.y && screen.x < o.x + c.right && screen.y < o.y + c.bottom;
}

void stopTimer(Tracking& t) {
  if (t.timer) KillTimer(HWND{}, t.timer);
  t.timer = 0;
}

void startTimer(Tracking& t) {
  stopTimer(t);
  t.timer = SetTimer(HWND{}, 0, std::max(10u, t.hoverMs / 4), hoverTick);
}

LPARAM clientPoint(HWND w, POINT screen) {
  ScreenToClient(w, &screen);
  return MAKELPARAM(screen.x, screen.y);
}

// Runs on the tracking thread: a pointer at rest long enough is a hover, told once.
// A tick whose tracking has ended (dropped on another thread) stops its own timer.
void hoverTick(HWND, UINT, UINT_PTR id, DWORD) {
  HWND w{};
  POINT at{};
  WPARAM keys = 0;
  {
    std::lock_guard lk(trackMu);
    auto it = tracks().find(plat::thread_id());
    if (it == tracks().end() || it->second.timer != id) {
      KillTimer(HWND{}, id);
      return;
    }
    Tracking& t = it->second;
    if (!(t.flags & TME_HOVER)) return stopTimer(t);
    if (Clock::now() - t.since < std::chrono::milliseconds(t.hoverMs)) return;
    t.flags &= ~DWORD(TME_HOVER);
    stopTimer(t);
    w = t.w, at = t.rest, keys = t.keys;
    if (!t.flags) tracks().erase(it);
  }
  PostMessageW(w, WM_MOUSEHOVER, keys, clientPoint(w, at));
}

}  // namespace

void trackMouseMoved(HWND target, POINT screen, bool client, WPARAM keys) {
  std::vector<HWND> leaving;
  {
    std::lock_guard lk(trackMu);
    for (auto it = tracks().begin(); it != tracks().end();) {
      Tracking& t = it->second;
      if (t.w != target || !client) {  // left its client area: the leave is owed, the hover is not
        if (t.flags & TME_LEAVE) leaving.push_back(t.w);
        it = tracks().erase(it);  // its timer, the tracking thread's, stops at its next tick
        continue;
      }
      if (std::abs(screen.x - t.rest.x) > kHoverSlack || std::abs(screen.y - t.rest.y) > kHoverSlack) {
        t.rest = screen;
        t.since = Clock::now();
      }
      t.keys = keys;
      ++it;
    }
  }
  for (HWND w : leaving) PostMessageW(w, WM_MOUSELEAVE, 0, 0);
}

void trackWindowGone(HWND w) {
  std::lock_guard lk(trackMu);
  std::erase_if(tracks(), [&](const auto& kv) { return kv.second.w == w; });
}

}  // namespace kalo::wl

using namespace kalo::wl;

BOOL TrackMouseEvent(TRACKMOUSEEVENT* e) {
  if (!e || e->cbSize < sizeof *e) return FALSE;
  DWORD me = plat::thread_id();
  if (e->dwFlags & TME_QUERY) {
    std::lock_guard lk(trackMu);
    auto it = tracks().find(me);
    *e = TRACKMOUSEEVENT{sizeof *e, 0, HWND{}, 0};
    if (it != tracks().end()) *e = TRACKMOUSEEVENT{sizeof *e, it->second.flags, it->second.w, it->second.hoverMs};
    return TRUE;
  }
  if (!IsWindow(e->hwndTrack) || GetWindowThreadProcessId(e->hwndTrack, nullptr) != me) return FALSE;
  DWORD asked = e->dwFlags & (TME_HOVER | TME_LEAVE);
  if (e->dwFlags & TME_CANCEL) {
    std::lock_guard lk(trackMu);
    auto it = tracks().find(me);
    if (it != tracks().end() && it->second.w == e->hwndTrack) {
      it->second.flags &= ~asked;
      if (!(it->second.flags & TME_HOVER)) stopTimer(it->second);
      if (!it->second.flags) tracks().erase(it);
    }
    return TRUE;
  }
  POINT at{};
  GetCursorPos(&at);
  if (!overClient(e->hwndTrack, at)) {  // not there now: a leave is owed at once, a hover never
    if (asked & TME_LEAVE) PostMessageW(e->hwndTrack, WM_MOUSELEAVE, 0, 0);
    return TRUE;
  }
  std::lock_guard lk(trackMu);
  Tracking& t = tracks()[me];
  if (t.w != e->hwndTrack) {
    stopTimer(t);
    t = Tracking{};
    t.w = e->hwndTrack;
    t.rest = at;
    t.since = Clock::now();
  }
  t.flags |= asked;
  if (asked & TME_HOVER) {
    t.hoverMs = e->dwHoverTime == HOVER_DEFAULT || e->dwHoverTime == 0 ? kDefaultHover : e->dwHoverTime;
    t.rest = at;
    t.since = Clock::now();
    startTimer(t);
  }
  return TRUE;
}
