// Windows hosted across processes. A window of this process made the child of another process's
// window stays this process's: its thread paints it and takes its input, in an X window of its
// own reparented into the host's top-level X window. To the layer it is a top-level whose
// rectangle is kept in the host's client coordinates; only the X position adds the host's place
// in its top-level. The host's process lists the foreign children of its windows, so dialog items,
// moves and sizes reach them. Every fact about another process's window is asked of that
// process by a send (the connection checks its peer is this user), never read from a handle.
#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "kalo/wl_foreign.h"
#include "wl_internal.h"

namespace kalo::wl {

Display* backendDisplay();  // wl_backend.cpp: the connection, or null (caller holds the lock)

namespace {

// Asked of a window's own thread; layer-private, above the 16-bit range programs use.
enum : UINT {
  kAskRoot = 0x10010,
  kAskNative,
  kAskOrigin,
  kAskClient,
  kAskStyle,
  kAskUnicode,
  kAskItem,
  kAddExStyle,
  kAdopt,
  kRelease,
  kPlace,
};
constexpr UINT kAskMs = 5000;  // a live peer answers at once; a hung one must not hang us
constexpr int kHostedId = 32776;

struct Hosted {
  HWND host{}, root{};
  POINT offset{};  // the host's client origin in its top-level X window
};
struct Guest {
  HWND child{};
  LONG_PTR id = 0;
};

// Taken after the state lock, never before it.
std::mutex mu;
std::map<HWND, Hosted>& hosted() {  // this process's windows shown in another's
  static auto* m = new std::map<HWND, Hosted>;
  return *m;
}
std::map<HWND, std::vector<Guest>>& guests() {  // other processes' windows shown in ours
  static auto* m = new std::map<HWND, std::vector<Guest>>;
  return *m;
}

LRESULT pack(int32_t a, int32_t b) { return LRESULT(uint64_t(uint32_t(a)) | uint64_t(uint32_t(b)) << 32); }
int32_t low(uint64_t v) { return int32_t(uint32_t(v)); }
int32_t high(uint64_t v) { return int32_t(uint32_t(v >> 32)); }

bool ask(HWND w, UINT m, WPARAM wp, LPARAM lp, LRESULT* r) {
  uintptr_t out = 0;
  if (!IsWindow(w) || !SendMessageTimeoutW(w, m, wp, lp, SMTO_NORMAL, kAskMs, &out)) return false;
  *r = LRESULT(out);
  return true;
}

}  // namespace

bool foreignMessage(HWND h, UINT m, WPARAM wp, LPARAM lp, LRESULT& r) {
  if (m < kAskRoot || m > kPlace) return false;
  r = 0;
  switch (m) {
    case kAskRoot: r = LRESULT(uint32_t(GetAncestor(h, GA_ROOT))); break;
    case kAskNative:
    case kAskOrigin: {
      std::lock_guard lk(state().mu);
      auto w = win(h), t = win(topLevelOf(h));
      if (!w || !t) break;
      POINT o = clientOrigin(*w);
      r = m == kAskNative ? LRESULT(t->native) : pack(o.x - t->rect.left, o.y - t->rect.top);
      break;
    }
    case kAskClient: {
      RECT c{};
      if (GetClientRect(h, &c)) r = pack(c.right, c.bottom);
      break;
    }
    case kAskStyle: r = pack(GetWindowLongW(h, GWL_STYLE), GetWindowLongW(h, GWL_EXSTYLE)); break;
    case kAskUnicode: r = IsWindowUnicode(h) ? 1 : 0; break;
    case kAskItem: r = LRESULT(uint32_t(GetDlgItem(h, int(wp)))); break;
    case kAddExStyle:
      SetWindowLongW(h, GWL_EXSTYLE, LONG(DWORD(GetWindowLongW(h, GWL_EXSTYLE)) | DWORD(wp)));
      r = 1;
      break;
    case kAdopt: {
      // The child is another process's live window, or nothing is noted.
      HWND c = HWND(uint32_t(wp));
      if (!isRemote(c) || !IsWindow(c)) break;
      std::lock_guard lk(mu);
      auto& list = guests()[h];
      std::erase_if(list, [c](const Guest& g) { return g.child == c; });
      list.push_back({c, LONG_PTR(lp)});
      r = 1;
      break;
    }
    case kRelease: {
      std::lock_guard lk(mu);
      if (auto it = guests().find(h); it != guests().end()) {
        std::erase_if(it->second, [wp](const Guest& g) { return g.child == HWND(uint32_t(wp)); });
        if (it->second.empty()) guests().erase(it);
      }
      r = 1;
      break;
    }
    case kPlace: {
      auto flags = UINT(uint64_t(lp) >> 32);
      int cx = int(uint64_t(lp) & 0xFFFF), cy = int((uint64_t(lp) >> 16) & 0xFFFF);
      r = SetWindowPos(h, HWND{}, low(wp), high(wp), cx, cy, flags | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    default: break;
  }
  return true;
}

HWND foreignSetParent(HWND h, HWND host) {
  LRESULT root = 0, native = 0, origin = 0;
  if (!ask(host, kAskRoot, 0, 0, &root) || !ask(host, kAskNative, 0, 0, &native) ||
      !ask(host, kAskOrigin, 0, 0, &origin))
    return HWND{};
  HWND old{};
  LONG_PTR id = 0;
  {
    State& s = state();
    std::lock_guard lk(s.mu);
    auto w = win(h);
    auto desk = win(s.desktop);
    if (!w || !desk || h == s.desktop || !w->queue) return HWND{};
    Display* d = backendDisplay();
    XWindowAttributes a{};
    if (d && native && !XGetWindowAttributes(d, ::Window(native), &a)) return HWND{};
    old = w->parent == s.desktop ? HWND{} : w->parent;
    {
      std::lock_guard fl(mu);
      if (auto it = hosted().find(h); it != hosted().end()) old = it->second.host;
      hosted()[h] = Hosted{host, HWND(uint32_t(root)), POINT{low(uint64_t(origin)), high(uint64_t(origin))}};
    }
    if (auto op = win(w->parent)) std::erase(op->children, h);
    w->parent = s.desktop;
    desk->children.insert(desk->children.begin(), h);
    id = w->id;
    if (d && native) {
      if (!w->native) backendCreate(*w);
      XReparentWindow(d, ::Window(w->native), ::Window(native), w->rect.left + low(uint64_t(origin)),
                      w->rect.top + high(uint64_t(origin)));
      if (w->style & WS_VISIBLE) XMapRaised(d, ::Window(w->native));
      XFlush(d);
    }
    ensureSurface(*w);
    invalidate(h, nullptr, true);
  }
  LRESULT r = 0;
  if (uint32_t(old) && isRemote(old) && old != host) ask(old, kRelease, WPARAM(uint32_t(h)), 0, &r);
  ask(host, kAdopt, WPARAM(uint32_t(h)), LPARAM(id), &r);
  return old;
}

void foreignDetach(HWND h) {
  Hosted was;
  {
    std::lock_guard fl(mu);
    auto it = hosted().find(h);
    if (it == hosted().end()) return;
    was = it->second;
    hosted().erase(it);
  }
  LRESULT r = 0;
  ask(was.host, kRelease, WPARAM(uint32_t(h)), 0, &r);
  std::shared_ptr<Window> w;
  {
    std::lock_guard lk(state().mu);
    w = win(h);
  }
  if (w && w->native) backendDestroy(*w);  // the window goes back to drawing on its parent
}

void foreignWindowGone(HWND h) {
  HWND host{};
  {
    std::lock_guard fl(mu);
    guests().erase(h);
    if (auto it = hosted().find(h); it != hosted().end()) {
      host = it->second.host;
      hosted().erase(it);
    }
  }
  if (uint32_t(host)) PostMessageW(host, kRelease, WPARAM(uint32_t(h)), 0);
}

HWND foreignHost(HWND h, UINT ga) {
  std::lock_guard fl(mu);
  auto it = hosted().find(h);
  if (it == hosted().end()) return HWND{};
  return ga == GA_PARENT ? it->second.host : it->second.root;
}

POINT foreignOffset(HWND h) {
  std::lock_guard fl(mu);
  auto it = hosted().find(h);
  return it == hosted().end() ? POINT{0, 0} : it->second.offset;
}

HWND foreignItem(HWND parent, int id) {
  std::lock_guard fl(mu);
  auto it = guests().find(parent);
  if (it == guests().end()) return HWND{};
  for (const Guest& g : it->second)
    if (g.id == id) return g.child;
  return HWND{};
}

BOOL foreignPlace(HWND h, int x, int y, int cx, int cy, UINT flags) {
  LRESULT r = 0;
  LPARAM size = LPARAM(uint64_t(uint16_t(std::clamp(cx, 0, 0xFFFF))) |
                       uint64_t(uint16_t(std::clamp(cy, 0, 0xFFFF))) << 16 | uint64_t(flags) << 32);
  return ask(h, kPlace, WPARAM(pack(x, y)), size, &r) && r;
}

bool describeWindow(HWND w, int item, WindowFacts* out) {
  LRESULT r = 0;
  if (item) {
    if (!ask(w, kAskItem, WPARAM(item), 0, &r) || !r) return false;
    w = HWND(uint32_t(r));
  }
  WindowFacts f;
  f.window = w;
  LRESULT client = 0, style = 0, uni = 0, held = 0;
  if (!ask(w, kAskRoot, 0, 0, &r) || !ask(w, kAskClient, 0, 0, &client) || !ask(w, kAskStyle, 0, 0, &style) ||
      !ask(w, kAskUnicode, 0, 0, &uni) || !ask(w, kAskItem, kHostedId, 0, &held))
    return false;
  f.root = HWND(uint32_t(r));
  f.client = SIZE{low(uint64_t(client)), high(uint64_t(client))};
  f.style = DWORD(low(uint64_t(style))), f.exStyle = DWORD(high(uint64_t(style)));
  f.unicode = uni != 0;
  f.hosted = HWND(uint32_t(held));
  if (out) *out = f;
  return true;
}

bool addExStyle(HWND w, DWORD bits) {
  LRESULT r = 0;
  return ask(w, kAddExStyle, WPARAM(bits), 0, &r) && r;
}

unsigned long hostedNative(HWND h) {
  {
    std::lock_guard fl(mu);
    if (!hosted().contains(h)) return 0;
  }
  std::lock_guard lk(state().mu);
  auto w = win(h);
  return w ? w->native : 0;
}

}  // namespace kalo::wl
