// Files dropped on a window: the drop goes to the deepest window under the point that accepts
// files (WS_EX_ACCEPTFILES, DragAcceptFiles), as WM_DROPFILES with a drop handle that lists the
// names in full UTF-16 and stays valid until DragFinish. Handles are checked against the live
// set, so a stale or made-up one is refused rather than read.
#include "wl_internal.h"

#include <set>

namespace kalo::wl {
namespace {

struct DropList {
  HWND w{};
  POINT client{};
  bool nonClient = false;
  std::vector<std::u16string> names;
};

std::mutex dropMu;
std::set<DropList*>& liveDrops() {
  static auto* s = new std::set<DropList*>;
  return *s;
}

// Runs fn on the drop under the drop lock; false for a handle that is no live drop.
template <class F>
bool withDrop(HDROP h, F fn) {
  std::lock_guard lk(dropMu);
  auto* d = static_cast<DropList*>(h);
  if (!liveDrops().count(d)) return false;
  fn(*d);
  return true;
}

}  // namespace

HWND dropTargetAt(POINT screen) {
  HWND h = hitTest(screen);
  while (auto w = win(h)) {
    if (w->exStyle & WS_EX_ACCEPTFILES) return h;
    if (!(w->style & WS_CHILD)) break;
    h = w->parent;
  }
  return HWND{};
}

bool deliverDrop(POINT screen, std::vector<std::u16string> names) {
  if (names.empty()) return false;
  auto* d = new DropList;
  d->names = std::move(names);
  {
    std::lock_guard lk(state().mu);
    d->w = dropTargetAt(screen);
    auto w = win(d->w);
    if (!w) {
      delete d;
      return false;
    }
    POINT o = clientOrigin(*w);
    RECT c = clientRectOf(*w);
    d->client = {screen.x - o.x, screen.y - o.y};
    d->nonClient = d->client.x < 0 || d->client.y < 0 || d->client.x >= c.right || d->client.y >= c.bottom;
  }
  HWND to = d->w;
  {
    std::lock_guard lk(dropMu);
    liveDrops().insert(d);
  }
  if (PostMessageW(to, WM_DROPFILES, WPARAM(d), 0)) return true;
  DragFinish(d);
  return false;
}

bool injectDropFiles(int x, int y, const WCHAR* names) {
  std::vector<std::u16string> list;
  for (const WCHAR* p = names; p && *p; p += list.back().size() + 1) list.emplace_back(p);
  return deliverDrop(POINT{x, y}, std::move(list));
}

}  // namespace kalo::wl

using namespace kalo::wl;

void DragAcceptFiles(HWND w, BOOL accept) {
  LONG_PTR ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
  SetWindowLongPtrW(w, GWL_EXSTYLE, accept ? ex | WS_EX_ACCEPTFILES : ex & ~LONG_PTR(WS_EX_ACCEPTFILES));
}

UINT DragQueryFileW(HDROP h, UINT i, LPWSTR buf, UINT size) {
  UINT r = 0;
  withDrop(h, [&](DropList& d) {
    if (i == 0xFFFFFFFF) {
      r = UINT(d.names.size());
    } else if (i < d.names.size()) {
      const std::u16string& n = d.names[i];
      if (!buf) {
        r = UINT(n.size());
      } else if (size > 0) {
        r = UINT(std::min<size_t>(n.size(), size - 1));
        std::copy_n(n.data(), r, buf);
        buf[r] = 0;
      }
    }
  });
  return r;
}

UINT DragQueryFileA(HDROP h, UINT i, LPSTR buf, UINT size) {
  UINT r = 0;
  withDrop(h, [&](DropList& d) {
    if (i == 0xFFFFFFFF) {
      r = UINT(d.names.size());
    } else if (i < d.names.size()) {
      std::string n = narrow(d.names[i].data(), d.names[i].size());
      if (!buf) {
        r = UINT(n.size());
      } else if (size > 0) {
        r = UINT(std::min<size_t>(n.size(), size - 1));
        std::copy_n(n.data(), r, buf);
        buf[r] = 0;
      }
    }
  });
  return r;
}

BOOL DragQueryPoint(HDROP h, POINT* p) {
  BOOL inClient = FALSE;
  withDrop(h, [&](DropList& d) {
    if (p) *p = d.client;
    inClient = !d.nonClient;
  });
  return inClient;
}

void DragFinish(HDROP h) {
  std::lock_guard lk(dropMu);
  auto* d = static_cast<DropList*>(h);
  if (liveDrops().erase(d)) delete d;
}
