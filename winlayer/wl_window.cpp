// Window classes, the window tree and the handle table. A window's rectangle is kept in its
// parent's client coordinates; top-level windows are children of the desktop window, in Z
// order with the topmost first. Destruction sends WM_DESTROY top-down and WM_NCDESTROY
// bottom-up and frees the handle last, so a procedure never sees a half-freed window.
#include "wl_internal.h"
#include "kalo/utf8.h"

#include <algorithm>
#include <cstring>

namespace kalo::wl {

State& state() {
  static State* s = new State;  // outlives every thread-exit clean-up
  return *s;
}

// Runs when the last shared_ptr goes, which can be after the handle was dropped: code that still
// holds the window, as DestroyWindow does, keeps its surface and regions usable until it lets go.
Window::~Window() {
  if (update) cairo_region_destroy(update);
  if (surface) cairo_surface_destroy(surface);
  if (damage) cairo_region_destroy(damage);
}

// Puts an object in the table and returns its handle: the tag from bit 23, the generation from bit
// 15, the slot index below. Slot 5 in generation 3 with tag 0 gives (3 << 15) | 5 = 0x18005.
// Windows and other objects draw freed slots from separate pools. It takes no lock itself; the
// callers here hold the state's mutex.
uint32_t addObject(std::shared_ptr<Object> o, Kind k) {
  State& s = state();
  bool isWin = k == Kind::window;
  auto& pool = isWin ? s.freeWindowSlots : s.freeSlots;
  uint32_t i;
  // A window slot waits among many freed ones before it is used again, so a stale window handle
  // keeps failing long after its window died.
  constexpr size_t kWindowPool = 1024;
  // A window reuses a slot only when more than 1024 are waiting or the table can't grow; with
  // exactly 1024 waiting it still takes a new one. Other kinds reuse a free slot at once.
  if (!pool.empty() && (!isWin || pool.size() > kWindowPool || s.slots.size() >= kIndexMask)) {
    // Slots are taken from the front and given back at the back, so the one freed longest ago is
    // used first.
    i = pool.front();
    pool.pop_front();
  } else if (s.slots.size() < kIndexMask) {  // index 0x7FFF stays free: HWND_BROADCAST's
    i = uint32_t(s.slots.size());
    s.slots.push_back(nullptr);
    s.gens.push_back(0);
  } else if (!s.freeSlots.empty() || !s.freeWindowSlots.empty()) {
    // The table is full and this kind's own pool is empty, or the first branch would have been
    // taken, so the slot must come from the other kind's pool.
    auto& other = s.freeSlots.empty() ? s.freeWindowSlots : s.freeSlots;
    i = other.front();
    other.pop_front();
  } else {
    // A zero handle means the table is exhausted, and callers have to test for it before they link
    // the object anywhere.
    return 0;
  }
  // Generations start at 1 so a handle is never 0.
  uint32_t limit = isWin ? 0xFF : 0xFFFF;
  // The count runs from 1 to the limit and wraps past 0: for a window 254 becomes 255 and 255
  // becomes 1. The remainder also brings a slot taken over from the other pool into a window's 8
  // bits: 300 becomes 46.
  s.gens[i] = uint16_t(s.gens[i] % limit + 1);
  o->kind = k;
  uint32_t tag = isWin ? localTag() : 0;
  o->handle = (tag << 23) | (uint32_t(s.gens[i]) << 15) | i;
  // The table takes over the caller's reference here, so the handle below has to be read through
  // the slot: o is empty after the move.
  s.slots[i] = std::move(o);
  return s.slots[i]->handle;
}

// Compares the whole handle, not just the index, so a handle from an earlier generation of the
// slot fails instead of reaching its new occupant. A null handle fails because index 0 is refused.
// Callers hold the state's mutex.
std::shared_ptr<Object> findObject(uint32_t h, Kind k) {
  State& s = state();
  uint32_t i = h & kIndexMask;
  if (i == 0 || i >= s.slots.size() || !s.slots[i] || s.slots[i]->handle != h || s.slots[i]->kind != k) return nullptr;
  return s.slots[i];
}

// Empties the slot at once but leaves its generation alone; addObject advances that when the slot
// is used again. Dropping the same handle twice is harmless, as the second call finds no match and
// can't put the index in the pool again.
void dropObject(uint32_t h) {
  State& s = state();
  uint32_t i = h & kIndexMask;
  if (i == 0 || i >= s.slots.size() || !s.slots[i] || s.slots[i]->handle != h) return;
  bool isWin = s.slots[i]->kind == Kind::window;
  // This may be the last reference, in which case the object's destructor runs here, under the
  // caller's lock.
  s.slots[i] = nullptr;
  (isWin ? s.freeWindowSlots : s.freeSlots).push_back(i);
}

// The shared_ptr keeps the window's memory alive after the lock is released, but not its handle:
// code that has sent a message in between looks the handle up again.
std::shared_ptr<Window> win(HWND w) { return find<Window>(uint32_t(w), Kind::window); }

std::u16string u16(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Converts by length, not up to a terminator, so zero characters inside the text are kept.
// Unpaired surrogates become U+FFFD.
std::string utf8(const WCHAR* s, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char32_t c = s[i];
    // A high surrogate counts as a pair only if a low one follows within n. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the increment of i inside the sum skips the
    // second half.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000) c = 0xFFFD;
    kalo::AppendUtf8(out, c);
  }
  return out;
}

// ---- Atoms -------------------------------------------------------------------------------
// Local atoms and registered messages share one table: 0xC000 upwards, names compared
// without regard to case as the platform does.
namespace {
// An entry's position is its atom, so entries are never erased or moved. Deleting only lowers the
// count, and an entry at 0 waits for atomAdd to fill it again.
struct AtomTable {
  std::vector<std::pair<std::u16string, int>> names;  // index + 0xC000 = atom; count 0 = free
};
AtomTable& atoms() {
  static AtomTable* t = new AtomTable;
  return *t;
}
// Folds only the letters a to z; other characters compare exactly. The result is also the key for
// window classes and properties, so a change here changes which names count as equal in all three.
std::u16string fold(std::u16string s) {
  for (auto& c : s)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return s;
}
// A linear search that skips entries with count 0, since those still hold the text of their former
// name. Returns 0 when nothing matches.
ATOM atomFind(const std::u16string& name) {
  auto& t = atoms();
  auto f = fold(name);
  for (size_t i = 0; i < t.names.size(); ++i)
    if (t.names[i].second > 0 && fold(t.names[i].first) == f) return ATOM(0xC000 + i);
  return 0;
}
// Adds a reference to an existing name or makes an entry for a new one. The spelling of the first
// caller stays: adding "ABC" after "abc" raises the count and keeps "abc".
ATOM atomAdd(const std::u16string& name) {
  if (name.empty() || name.size() > 255) return 0;
  auto& t = atoms();
  if (ATOM a = atomFind(name)) {
    t.names[a - 0xC000].second++;
    return a;
  }
  for (size_t i = 0; i < t.names.size(); ++i)
    if (t.names[i].second == 0) {
      t.names[i] = {name, 1};
      return ATOM(0xC000 + i);
    }
  // At most 0x3FFF entries, so the highest atom is 0xC000 + 0x3FFE = 0xFFFE and the sum never
  // leaves 16 bits.
  if (t.names.size() >= 0x3FFF) return 0;
  t.names.push_back({name, 1});
  return ATOM(0xC000 + t.names.size() - 1);
}
// A name argument that is an integer atom (below 0x10000) names the atom's string.
bool nameArg(LPCWSTR name, std::u16string& out) {
  // Turns a name argument into text, reading the atom table on the way, so the caller must hold
  // the state's mutex. A null name is the one input that fails.
  if (!name) return false;
  uintptr_t v = reinterpret_cast<uintptr_t>(name);
  // Values this small are not addresses and must not be read as strings.
  if (v < 0x10000) {
    auto& t = atoms();
    if (v >= 0xC000 && v - 0xC000 < t.names.size() && t.names[v - 0xC000].second > 0) {
      out = t.names[v - 0xC000].first;
      return true;
    }
    // An integer that names no living atom becomes a two-character key, '#' and the character with
    // that code, so equal integers still give equal keys.
    out = u"#" + std::u16string(1, char16_t(v));
    return v != 0;
  }
  out = name;
  return true;
}
}  // namespace

}  // namespace kalo::wl

using namespace kalo::wl;

ATOM AddAtomW(LPCWSTR name) {
  std::lock_guard lk(state().mu);
  std::u16string n;
  if (!name) return 0;
  // Integer atoms below 0xC000 stand for themselves: they get no table entry and no count, and
  // DeleteAtom accepts them without doing anything.
  if (reinterpret_cast<uintptr_t>(name) < 0xC000) return ATOM(reinterpret_cast<uintptr_t>(name));
  if (!nameArg(name, n)) return 0;
  return atomAdd(n);
}

// Leaves the reference count as it is, so a found atom is not the caller's to delete.
ATOM FindAtomW(LPCWSTR name) {
  std::lock_guard lk(state().mu);
  std::u16string n;
  if (!nameArg(name, n)) return 0;
  return atomFind(n);
}

// Returns 0 on success and the atom itself on failure. The name stays findable until as many
// deletes as adds have been made.
ATOM DeleteAtom(ATOM a) {
  std::lock_guard lk(state().mu);
  auto& t = atoms();
  if (a < 0xC000) return 0;
  size_t i = a - 0xC000;
  if (i >= t.names.size() || t.names[i].second == 0) return a;
  t.names[i].second--;
  return 0;
}

UINT GetAtomNameW(ATOM a, LPWSTR buf, int size) {
  std::lock_guard lk(state().mu);
  auto& t = atoms();
  size_t i = a - 0xC000;
  // For an atom below 0xC000 the subtraction above wraps to a huge index, which is why the range
  // is tested before the table is touched.
  if (a < 0xC000 || i >= t.names.size() || t.names[i].second == 0 || !buf || size <= 0) return 0;
  const auto& n = t.names[i].first;
  // One place is kept for the terminator: a name of 10 characters in a buffer of 4 gives 3
  // characters and the result 3.
  size_t k = std::min(n.size(), size_t(size - 1));
  std::copy(n.begin(), n.begin() + long(k), buf);
  buf[k] = 0;
  return UINT(k);
}

// ---- Classes -------------------------------------------------------------------------------
namespace {
// The common end of both registration calls. It takes the lock itself, so callers must have
// released theirs. Extra bytes are limited to 0 through 40000 because create allocates that many
// for each window of the class.
ATOM registerClass(const WNDCLASSEXW& wc, const std::u16string& name, bool unicode) {
  State& s = state();
  if (!wc.lpfnWndProc || name.empty() || wc.cbWndExtra < 0 || wc.cbWndExtra > 40000) return 0;
  std::lock_guard lk(s.mu);
  auto key = fold(name);
  if (s.classes.count(key)) return 0;  // already registered: ERROR_CLASS_ALREADY_EXISTS
  auto c = std::make_shared<WndClass>();
  c->name = name;
  c->unicode = unicode;
  c->style = wc.style;
  c->proc = wc.lpfnWndProc;
  c->wndExtra = wc.cbWndExtra;
  c->inst = wc.hInstance;
  c->background = wc.hbrBackground;
  c->cursor = wc.hCursor;
  // The class holds one reference to its atom, which UnregisterClassW gives back.
  c->atom = atomAdd(name);
  s.classes[key] = c;
  return c->atom;
}
// Expects the caller to hold the state's mutex. The pointer returned shares ownership, so a window
// keeps its class object through it.
std::shared_ptr<WndClass> findClass(const std::u16string& name) {
  auto it = state().classes.find(fold(name));
  return it == state().classes.end() ? nullptr : it->second;
}
}  // namespace

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  std::u16string n;
  if (!wc) return 0;
  {
    // The lock covers only the reading of the name and ends with this scope, because registerClass
    // locks the same mutex again.
    std::lock_guard lk(state().mu);
    if (!nameArg(wc->lpszClassName, n)) return 0;
  }
  return registerClass(*wc, n, true);
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc || !wc->lpszClassName) return 0;
  WNDCLASSEXW w{};
  // The narrow and wide structures differ only in the character type of their string pointers, so
  // the bytes can be copied whole. The two strings are then cleared so that nobody reads narrow
  // text as wide; the class name travels separately, converted.
  std::memcpy(&w, wc, sizeof w);
  w.lpszClassName = nullptr;
  w.lpszMenuName = nullptr;
  return registerClass(w, widen(wc->lpszClassName), false);
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) {
  State& s = state();
  std::lock_guard lk(s.mu);
  std::u16string n;
  if (!nameArg(name, n)) return FALSE;
  auto it = s.classes.find(fold(n));
  if (it == s.classes.end()) return FALSE;
  // Walks the whole handle table under the lock, so no window of the class can be created between
  // this test and the erase below.
  for (auto& o : s.slots)  // a class with windows stays registered
    if (o && o->kind == Kind::window && static_cast<Window&>(*o).cls == it->second) return FALSE;
  atoms().names[it->second->atom - 0xC000].second--;
  s.classes.erase(it);
  return TRUE;
}

BOOL UnregisterClassA(LPCSTR name, HINSTANCE inst) {
  if (!name) return FALSE;
  auto w = widen(name);
  return UnregisterClassW(w.c_str(), inst);
}

// The name field of the answer is the caller's own pointer, not a copy of the stored name, and the
// result is the class's atom used as a true value.
BOOL GetClassInfoExW(HINSTANCE, LPCWSTR name, WNDCLASSEXW* out) {
  std::lock_guard lk(state().mu);
  std::u16string n;
  if (!out || !nameArg(name, n)) return FALSE;
  auto c = findClass(n);
  if (!c) return FALSE;
  *out = WNDCLASSEXW{sizeof(WNDCLASSEXW), c->style,      c->proc, 0,    c->wndExtra, c->inst, nullptr,
                     c->cursor,           c->background, nullptr, name, nullptr};
  return c->atom;
}

int GetClassNameW(HWND w, LPWSTR buf, int size) {
  std::lock_guard lk(state().mu);
  auto p = win(w);
  if (!p || !p->cls || !buf || size <= 0) return 0;
  const auto& n = p->cls->name;
  size_t k = std::min(n.size(), size_t(size - 1));
  std::copy(n.begin(), n.begin() + long(k), buf);
  buf[k] = 0;
  return int(k);
}

int GetClassNameA(HWND w, LPSTR buf, int size) {
  if (!buf || size <= 0) return 0;
  std::vector<WCHAR> tmp(size_t(size) + 1);
  int n = GetClassNameW(w, tmp.data(), size);
  std::string b = narrow(tmp.data(), size_t(n));
  std::memcpy(buf, b.data(), b.size());
  buf[n] = 0;
  return n;
}

// ---- Tree helpers ------------------------------------------------------------------------
namespace kalo::wl {

// Makes the desktop window on first use: until then the stored handle is not in the table and the
// lookup fails. The caller must hold the lock. This window has no class, so code that reads a
// window's class has to allow for none.
static HWND desktopLocked() {
  State& s = state();
  if (!win(s.desktop)) {
    auto d = std::make_shared<Window>();
    d->style = WS_VISIBLE | WS_CLIPCHILDREN;
    d->rect = {0, 0, s.screenW, s.screenH};
    s.desktop = HWND(addObject(d, Kind::window));
  }
  return s.desktop;
}

// A top-level window keeps its menu handle in the id field, where a child keeps its control id.
// The style is therefore tested first, so that a child's id is never taken for a menu.
int menuBarHeight(const Window& w) {
  if ((w.style & WS_CHILD) || !w.id || w.handle == uint32_t(state().desktop)) return 0;
  return isMenuHandle(uint32_t(w.id)) ? kMenuBarHeight : 0;
}

// Takes the frame and the menu bar off the outer size and puts the origin at 0,0. A window 200
// wide with 2 of frame on each side has a client width of 196; one 3 wide gives 0, not -1.
RECT clientRectOf(const Window& w) {
  int bar = menuBarHeight(w);
  return RECT{0, 0, std::max<LONG>(0, w.rect.right - w.rect.left - w.nc.left - w.nc.right),
              std::max<LONG>(0, w.rect.bottom - w.rect.top - bar - w.nc.top - w.nc.bottom)};
}

// The screen position of the client area, summed up the parent chain, since each rectangle is
// relative to the parent's client area. With no frames, a child at (10, 20) in a top-level at
// (100, 50) gives (110, 70). The desktop ends the walk.
POINT clientOrigin(const Window& w) {
  POINT off = clientOffset(w);
  POINT p{w.rect.left + off.x, w.rect.top + off.y};
  auto par = win(w.parent);
  while (par && par->handle != uint32_t(state().desktop)) {
    off = clientOffset(*par);
    p.x += par->rect.left + off.x;
    p.y += par->rect.top + off.y;
    par = win(par->parent);
  }
  return p;
}

// Climbs until the parent is the desktop. If a parent is already gone it returns the last living
// window it reached, and for a dead handle a null one.
HWND topLevelOf(HWND w) {
  auto p = win(w);
  while (p && p->parent != state().desktop) {
    auto q = win(p->parent);
    if (!q) break;
    p = q;
  }
  return p ? HWND(p->handle) : HWND{};
}

// A window is seen only if it and all its ancestors carry WS_VISIBLE. The desktop is not asked.
bool visibleChain(const Window& w) {
  if (!(w.style & WS_VISIBLE)) return false;
  auto p = win(w.parent);
  while (p && p->handle != uint32_t(state().desktop)) {
    if (!(p->style & WS_VISIBLE)) return false;
    p = win(p->parent);
  }
  return true;
}

// The deepest visible window under the point. A disabled child is not entered, so its enabled
// ancestor receives the click, as on the platform.
static HWND hitIn(const Window& par, POINT local) {
  // Children are kept topmost first, so the first one that qualifies decides and those below it
  // are not tried.
  for (HWND c : par.children) {
    auto cw = win(c);
    if (!cw || !(cw->style & WS_VISIBLE) || cw->destroying) continue;
    RECT r = cw->rect;
    if (local.x < r.left || local.x >= r.right || local.y < r.top || local.y >= r.bottom) continue;
    // A disabled top-level window blocks the point altogether and gives a null handle, rather than
    // letting the click fall to a window beneath it.
    if (cw->style & WS_DISABLED) return (cw->style & WS_CHILD) ? HWND(par.handle) : HWND{};
    if (cw->exStyle & WS_EX_TRANSPARENT) continue;
    POINT off = clientOffset(*cw);
    // From the parent's client coordinates to the child's: the point (50, 40) over a child at (10,
    // 10) whose client area begins at (2, 22) becomes (38, 8).
    POINT inner{local.x - r.left - off.x, local.y - r.top - off.y};
    RECT cr = clientRectOf(*cw);
    if (inner.x < 0 || inner.y < 0 || inner.x >= cr.right || inner.y >= cr.bottom) return c;  // its frame
    return hitIn(*cw, inner);
  }
  return HWND(par.handle);
}

// Needs the lock held. The desktop lies at 0,0, so screen coordinates are its client coordinates;
// a point over no window gives a null handle, not the desktop.
HWND hitTest(POINT screen) {
  auto d = win(desktopLocked());
  HWND h = hitIn(*d, screen);
  return h == HWND(d->handle) ? HWND{} : h;
}

// Limits a wanted size by what the window's procedure answers to WM_GETMINMAXINFO, and passes the
// limits on to the backend. Returns false, with the size untouched, for children and for
// top-levels without caption or sizing frame. It sends a message, so it must be called without the
// lock.
bool holdToTrackSizes(HWND h, int* cx, int* cy, bool atLeastMinimum) {
  {
    std::lock_guard lk(state().mu);
    auto w = win(h);
    if (!w || (w->style & WS_CHILD)) return false;
    // A top-level with neither caption nor frame is a bare surface here (the platform would give
    // an overlapped window a caption): it takes any size.
    bool overlapped = !(w->style & WS_POPUP) && (w->style & WS_CAPTION) == WS_CAPTION;
    if (!overlapped && !(w->style & WS_THICKFRAME)) return false;
  }
  MINMAXINFO mm{};
  int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
  mm.ptMaxSize = {sx, sy};
  // The platform's own smallest size is that of a caption's buttons and frame, which here are the
  // window manager's and outside the window's rectangle: only a procedure's minimum holds.
  mm.ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
  SendMessageW(h, WM_GETMINMAXINFO, 0, LPARAM(&mm));
  // A procedure's answer is held to the drawing layer's extents; a minimum above the maximum wins.
  constexpr int kLimit = 1 << 27;
  // The answer comes from the program and can hold anything; negative values become 0 and huge
  // ones the limit.
  POINT lo{std::clamp(int(mm.ptMinTrackSize.x), 0, kLimit), std::clamp(int(mm.ptMinTrackSize.y), 0, kLimit)};
  POINT hi{std::clamp(int(mm.ptMaxTrackSize.x), 0, kLimit), std::clamp(int(mm.ptMaxTrackSize.y), 0, kLimit)};
  *cx = std::min(*cx, int(hi.x)), *cy = std::min(*cy, int(hi.y));
  // The minimum is applied after the maximum so that it wins: a wanted 250 with minimum 300 and
  // maximum 200 goes to 200 and then to 300.
  if (atLeastMinimum) *cx = std::max(*cx, int(lo.x)), *cy = std::max(*cy, int(lo.y));
  std::lock_guard lk(state().mu);
  // The window is looked up again because its procedure may have destroyed it while answering. The
  // upper hint is raised to the lower one where needed, so the backend never gets an inverted
  // range.
  if (auto w = win(h); w && w->native) backendTrackHints(*w, lo, {std::max(lo.x, hi.x), std::max(lo.y, hi.y)});
  return true;
}

}  // namespace kalo::wl

// ---- Creation and destruction -----------------------------------------------------------------
namespace {

// The window enters the table and the tree before its first message, because messages are
// addressed by handle. From then on a refusal has to go through DestroyWindow to undo the links.
// The lock is held only for the table work and never across a message, since the procedure may
// call back into the layer.
HWND create(DWORD exStyle, const std::u16string& clsName, const std::u16string& text, DWORD style, int x, int y, int cx,
            int cy, HWND parent, uintptr_t menuOrId, HINSTANCE inst, void* param, LPCWSTR clsArg) {
  State& s = state();
  Queue& q = myQueue();
  std::shared_ptr<Window> w;
  HWND h{};
  {
    std::lock_guard lk(s.mu);
    auto c = findClass(clsName);
    if (!c) return HWND{};
    HWND desk = desktopLocked();
    auto par = win(parent);
    // A child can't exist without a living parent, whereas a top-level given a dead one is simply
    // made without an owner.
    if ((style & WS_CHILD) && !par) return HWND{};
    w = std::make_shared<Window>();
    w->cls = c;
    w->proc = c->proc;
    // The window starts hidden whatever was asked. ShowWindow at the end then sees a real change
    // from hidden to shown and does its full work; with the bit already set it would return early.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->inst = inst;
    w->text = text;
    w->extra.assign(size_t(c->wndExtra), 0);
    w->queue = &q;
    if (style & WS_CHILD) {
      w->parent = parent;
      w->id = LONG_PTR(menuOrId);
    } else {
      w->parent = desk;
      w->id = LONG_PTR(menuOrId);  // a top-level window's menu bar
      // The owner is the top-level window above the given parent, so passing a control as parent
      // of a dialog makes the control's top-level the owner.
      if (par) w->owner = HWND(uint32_t(topLevelOf(parent)));
    }
    // The default in x or in cx settles both values of its pair, whatever y or cy holds.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (cx == CW_USEDEFAULT) cx = 640, cy = 480;
    w->rect = {x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
    h = HWND(addObject(w, Kind::window));
    // Nothing is linked yet at this point, so a full table needs no clean-up.
    if (uint32_t(h) == 0) return HWND{};
    auto pw = win(w->parent);
    // The front of the list is the top of the Z order.
    pw->children.insert(pw->children.begin(), h);
    if (auto ow = win(w->owner)) ow->owned.push_back(h);
    if (!(style & WS_CHILD)) backendCreate(*w);
  }
  // Carries the style as asked for, with WS_VISIBLE still in it, and the position and size after
  // the defaults were filled in. The text pointer is good only while this call runs.
  CREATESTRUCTW cs{param, inst, nullptr, parent, cy, cx, y, x, LONG(style), text.c_str(), clsArg, exStyle};
  if (haveHooks(WH_CBT)) {  // a CBT hook may refuse the window
    CBT_CREATEWNDW cbt{&cs, HWND_TOP};
    if (callHooks(WH_CBT, HCBT_CREATEWND, WPARAM(uint32_t(h)), LPARAM(&cbt))) {
      DestroyWindow(h);
      return HWND{};
    }
  }
  if (!SendMessageW(h, WM_NCCREATE, 0, LPARAM(&cs))) {
    DestroyWindow(h);
    return HWND{};
  }
  recalcFrame(h);
  if (SendMessageW(h, WM_CREATE, 0, LPARAM(&cs)) == -1) {
    DestroyWindow(h);
    return HWND{};
  }
  // The procedure may have destroyed its own window during WM_CREATE without returning -1.
  if (!IsWindow(h)) return HWND{};
  // The tracking sizes are asked once the procedure has made its window, so that it can answer;
  // as on the platform, a window is made no larger than its maximum but may start below its minimum.
  if (int tx = w->rect.right - w->rect.left, ty = w->rect.bottom - w->rect.top; holdToTrackSizes(h, &tx, &ty, false)) {
    bool sized = false;
    {
      std::lock_guard lk(s.mu);
      if (tx != w->rect.right - w->rect.left || ty != w->rect.bottom - w->rect.top) {
        w->rect.right = w->rect.left + tx;
        w->rect.bottom = w->rect.top + ty;
        if (w->native) backendMove(*w);
        sized = true;
      }
    }
    if (sized) recalcFrame(h);
  }
  RECT r;
  GetClientRect(h, &r);
  SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right, r.bottom));
  {
    // The rectangle is copied under the lock and sent after its release.
    std::lock_guard lk(s.mu);
    r = w->rect;
  }
  SendMessageW(h, WM_MOVE, 0, MAKELPARAM(r.left, r.top));
  if ((style & WS_CHILD) && !(exStyle & WS_EX_NOPARENTNOTIFY))
    SendMessageW(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, int(menuOrId)), LPARAM(uint32_t(h)));
  if (style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  // The messages above ran the program's code, which may have destroyed the window, so the handle
  // is checked once more before it is handed out.
  return IsWindow(h) ? h : HWND{};
}

// Lists a window before its descendants, so reading the list forwards meets parents first and
// backwards children first. DestroyWindow relies on both. The caller holds the lock.
void collect(HWND h, std::vector<HWND>& order) {
  order.push_back(h);
  auto w = win(h);
  if (w)
    for (HWND c : w->children) collect(c, order);
}

}  // namespace

HWND CreateWindowExW(DWORD exStyle, LPCWSTR cls, LPCWSTR name, DWORD style, int x, int y, int cx, int cy, HWND parent,
                     uintptr_t menuOrId, HINSTANCE inst, void* param) {
  std::u16string c;
  {
    // Only the class name needs the atom table. The caller's original pointer goes on to create,
    // so the procedure sees the same class argument, atom or string, in its CREATESTRUCTW.
    std::lock_guard lk(state().mu);
    if (!nameArg(cls, c)) return HWND{};
  }
  return create(exStyle, c, u16(name), style, x, y, cx, cy, parent, menuOrId, inst, param, cls);
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR cls, LPCSTR name, DWORD style, int x, int y, int cx, int cy, HWND parent,
                     uintptr_t menuOrId, HINSTANCE inst, void* param) {
  if (!cls) return HWND{};
  auto c = widen(cls);
  return create(exStyle, c, widen(name), style, x, y, cx, cy, parent, menuOrId, inst, param, c.c_str());
}

BOOL DestroyWindow(HWND h) {
  State& s = state();
  // The hooks are asked before anything changes, so a refusal leaves the window whole.
  if (haveHooks(WH_CBT) && IsWindow(h) && callHooks(WH_CBT, HCBT_DESTROYWND, WPARAM(uint32_t(h)), 0)) return FALSE;
  std::vector<HWND> order, owned;
  HWND parent{};
  DWORD exStyle = 0;
  LONG_PTR id = 0;
  bool child = false;
  {
    std::lock_guard lk(s.mu);
    auto w = win(h);
    if (!w || w->destroying || h == s.desktop) return FALSE;
    // Set under the same lock as the test above: a nested DestroyWindow on this handle, say from
    // one of its own message handlers, returns FALSE instead of starting a second teardown.
    w->destroying = true;
    parent = w->parent;
    exStyle = w->exStyle;
    child = w->style & WS_CHILD;
    id = w->id;
    // The list is copied because each owned window takes itself out of it while it is destroyed.
    for (HWND o : w->owned)
      if (auto ow = win(o); ow && ow->owner == h) owned.push_back(o);
  }
  for (HWND o : owned) DestroyWindow(o);  // owned windows go first
  if (IsWindowVisible(h)) ShowWindow(h, SW_HIDE);
  if (child && !(exStyle & WS_EX_NOPARENTNOTIFY))
    SendMessageW(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, int(id)), LPARAM(uint32_t(h)));
  // Focus, capture and activation leave the window before it hears WM_DESTROY.
  {
    Queue& q = myQueue();
    bool focusInside, activeIs, captureInside;
    {
      std::lock_guard lk(s.mu);
      // isChildLocked does not count a window as its own child, hence the separate comparison.
      focusInside = q.focus == h || isChildLocked(h, q.focus);
      activeIs = q.active == h;
      captureInside = q.capture == h || isChildLocked(h, q.capture);
    }
    if (captureInside) ReleaseCapture();
    if (focusInside) {
      HWND f = q.focus;
      {
        std::lock_guard lk(s.mu);
        // The focus is cleared before WM_KILLFOCUS goes out, so a handler that asks for it no
        // longer finds the dying window.
        q.focus = HWND{};
      }
      SendMessageW(f, WM_KILLFOCUS, 0, 0);
    }
    if (activeIs) {
      SendMessageW(h, WM_ACTIVATE, WA_INACTIVE, 0);
      std::lock_guard lk(s.mu);
      q.active = HWND{};
      if (s.foreground == h) s.foreground = HWND{};
    }
  }
  {
    std::lock_guard lk(s.mu);
    // The subtree is collected only now, because the handlers run so far may have added or removed
    // children.
    collect(h, order);
  }
  for (HWND c : order) {  // parent first
    {
      std::lock_guard lk(s.mu);
      // Marks each descendant too, so that destroying it from a handler is refused and hit testing
      // passes it over.
      if (auto w = win(c)) w->destroying = true;
    }
    SendMessageW(c, WM_DESTROY, 0, 0);
  }
  // Each window is unlinked from its parent only when the parent lives on, and its messages and
  // timers are only in its own queue: the work is the subtree's, not the whole table's.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {  // children first
    {
      std::lock_guard lk(s.mu);
      // Drops the handles of children that are already freed, so WM_NCDESTROY finds no dead
      // entries in the list.
      if (auto w = win(*it)) std::erase_if(w->children, [](HWND c) { return !win(c); });
    }
    // The handle still resolves during this message; it is dropped only further down, once the
    // other parts of the layer have let go of it.
    SendMessageW(*it, WM_NCDESTROY, 0, 0);
    caretWindowGone(*it);
    trackWindowGone(*it);
    clipOwnerLost(*it);
    trayWindowGone(*it);
    foreignWindowGone(*it);
    std::shared_ptr<Window> w;
    bool dcs;
    {
      std::lock_guard lk(s.mu);
      w = win(*it);
      // A handler of WM_DESTROY may have destroyed this child by itself before it was marked; then
      // its clean-up is already done.
      if (!w) continue;
      // The root always leaves its parent's list. A descendant is unlinked only if its parent is
      // not dying, which happens when a handler moved it elsewhere.
      if (auto p = win(w->parent); p && (*it == h || !p->destroying)) std::erase(p->children, *it);
      if (auto o = win(w->owner)) std::erase(o->owned, *it);
      if (Queue* q = w->queue) {
        if (!q->timers.empty()) std::erase_if(q->timers, [&](const Timer& t) { return t.w == *it; });
        if (!q->posted.empty())
          std::erase_if(q->posted, [&](const MSG& m) {
            if (m.hwnd != *it) return false;
            noteTakenKey(m);  // keys dropped with their window still change the state
            return true;
          });
      }
      // All threads' queues are cleared, not just the window's own, so none is left pointing at a
      // freed handle.
      for (auto& [qid, q] : s.queues) {
        if (q->focus == *it) q->focus = HWND{};
        if (q->capture == *it) q->capture = HWND{};
        if (q->active == *it) q->active = HWND{};
      }
      if (s.foreground == *it) s.foreground = HWND{};
      dcs = w->openDCs > 0;
      // Frees the handle but not the object: w holds it until the backend is done with it below.
      dropObject(uint32_t(*it));
    }
    if (dcs) releaseWindowDCs(*it);
    // Called after the lock is released because the backend takes it itself.
    if (w->native) backendDestroy(*w);
  }
  return TRUE;
}

BOOL IsWindow(HWND w) {
  if (isRemote(w)) return remoteQuery(w, nullptr, nullptr);
  std::lock_guard lk(state().mu);
  return win(w) != nullptr;
}

// Tells whether the class was registered through the wide call; a window without a class, such as
// the desktop, gives FALSE.
BOOL IsWindowUnicode(HWND w) {
  std::lock_guard lk(state().mu);
  auto p = win(w);
  return p && p->cls && p->cls->unicode;
}

HWND GetDesktopWindow() {
  std::lock_guard lk(state().mu);
  return desktopLocked();
}

// A window hosted by another process answers with its host. Otherwise a child gives its parent, a
// popup its owner, and an overlapped window nothing, even if it has an owner.
HWND GetParent(HWND w) {
  if (HWND host = foreignHost(w, GA_PARENT); uint32_t(host)) return host;
  std::lock_guard lk(state().mu);
  auto p = win(w);
  if (!p) return HWND{};
  if (p->style & WS_CHILD) return p->parent;
  return (p->style & WS_POPUP) ? p->owner : HWND{};
}

// Moves a window in the tree and returns its former parent or host. The style bits are not
// touched, so turning a top-level into a child also needs WS_CHILD set by the caller.
HWND SetParent(HWND h, HWND parent) {
  if (isRemote(parent)) return isRemote(h) ? HWND{} : foreignSetParent(h, parent);
  HWND host = foreignHost(h, GA_PARENT);
  foreignDetach(h);
  State& s = state();
  std::unique_lock lk(s.mu);
  auto w = win(h);
  HWND np = uint32_t(parent) ? parent : desktopLocked();
  auto p = win(np);
  if (!w || !p || h == s.desktop) return HWND{};
  // Climbs from the new parent to the root. Meeting h on the way means the new parent is h itself
  // or lies inside it, and linking them would make every walk up the tree endless.
  for (auto a = p; a; a = win(a->parent))  // no cycles
    if (a->handle == uint32_t(h)) return HWND{};
  HWND old = w->parent;
  if (auto op = win(old)) std::erase(op->children, h);
  w->parent = np;
  // The window arrives on top of its new siblings.
  p->children.insert(p->children.begin(), h);
  // A top-level that becomes a child draws on its new parent: its own X window goes, rather than
  // stay on the screen with stale pixels (and have a window manager's resizes move the child). A
  // child that becomes a top-level gets one.
  if (old == s.desktop && np != s.desktop && w->native) {
    lk.unlock();
    backendDestroy(*w);  // takes the lock itself
    lk.lock();
  } else if (old != s.desktop && np == s.desktop && !w->native) {
    backendCreate(*w);
    if (w->native && (w->style & WS_VISIBLE)) backendShow(*w, true, false);
    // A fresh top-level has nothing drawn yet, so it gets a surface and its whole area is marked
    // for painting.
    ensureSurface(*w);
    invalidate(h, nullptr, true);
  }
  if (uint32_t(host)) return host;
  return old == s.desktop ? desktopLocked() : old;
}

// Unlike GetParent, GA_PARENT gives the tree parent, which for a top-level window is the desktop.
HWND GetAncestor(HWND h, UINT flags) {
  if (HWND host = foreignHost(h, flags); uint32_t(host)) return host;
  State& s = state();
  std::lock_guard lk(s.mu);
  auto w = win(h);
  if (!w || h == s.desktop) return HWND{};
  if (flags == GA_PARENT) return w->parent;
  HWND top = topLevelOf(h);
  // Goes from owner to owner until one has none: for a message box owned by a dialog that the main
  // window owns, the result is the main window.
  if (flags == GA_ROOTOWNER)
    while (auto t = win(top)) {
      if (!win(t->owner)) break;
      top = t->owner;
    }
  return top;
}

HWND GetWindow(HWND h, UINT cmd) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w) return HWND{};
  if (cmd == GW_CHILD) return w->children.empty() ? HWND{} : w->children.front();
  if (cmd == GW_OWNER) return w->owner;
  auto p = win(w->parent);
  if (!p) return HWND{};
  auto& sib = p->children;
  // Siblings run from top to bottom, so the next one lies beneath h and the previous one above it;
  // either end gives a null handle.
  auto it = std::find(sib.begin(), sib.end(), h);
  switch (cmd) {
    case GW_HWNDFIRST: return sib.front();
    case GW_HWNDLAST: return sib.back();
    case GW_HWNDNEXT: return (it == sib.end() || it + 1 == sib.end()) ? HWND{} : *(it + 1);
    case GW_HWNDPREV: return (it == sib.begin() || it == sib.end()) ? HWND{} : *(it - 1);
  }
  return HWND{};
}

namespace kalo::wl {
// Climbs only through windows with WS_CHILD, so a popup is never a child of its owner, and a
// window is not its own child. The caller must hold the lock.
bool isChildLocked(HWND parent, HWND h) {
  auto w = win(h);
  while (w && (w->style & WS_CHILD)) {
    if (w->parent == parent) return true;
    w = win(w->parent);
  }
  return false;
}
}  // namespace kalo::wl

BOOL IsChild(HWND parent, HWND h) {
  std::lock_guard lk(state().mu);
  return isChildLocked(parent, h);
}

// Works on a list taken beforehand, so the callback runs without the lock and may create or
// destroy windows. Those destroyed meanwhile are skipped and new ones are not visited. A callback
// that stops the walk still leaves the result TRUE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC fn, LPARAM l) {
  std::vector<HWND> all;
  {
    std::lock_guard lk(state().mu);
    auto w = win(parent);
    if (!w || !fn) return FALSE;
    for (HWND c : w->children) collect(c, all);
  }
  for (HWND c : all)
    if (IsWindow(c) && !fn(c, l)) break;
  return TRUE;
}

// ---- Longs, ids, properties, text -------------------------------------------------------------
LONG_PTR GetWindowLongPtrW(HWND h, int index) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w) return 0;
  if (index >= 0) {
    // The whole value must fit: with 12 extra bytes and an 8-byte LONG_PTR, index 4 works and 5
    // fails. The copy below goes through memcpy because the offset need not be aligned.
    if (size_t(index) + sizeof(LONG_PTR) > w->extra.size()) return 0;
    LONG_PTR v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  switch (index) {
    case GWLP_WNDPROC: return LONG_PTR(w->proc);
    case GWLP_HINSTANCE: return LONG_PTR(w->inst);
    case GWLP_HWNDPARENT: return LONG_PTR(uint32_t((w->style & WS_CHILD) ? w->parent : w->owner));
    case GWLP_ID: return w->id;
    case GWL_STYLE: return LONG_PTR(w->style);
    case GWL_EXSTYLE: return LONG_PTR(w->exStyle);
    case GWLP_USERDATA: return w->user;
  }
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND h, int index, LONG_PTR v) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w) return 0;
  LONG_PTR old = 0;
  if (index >= 0) {
    if (size_t(index) + sizeof(LONG_PTR) > w->extra.size()) return 0;
    std::memcpy(&old, w->extra.data() + index, sizeof old);
    std::memcpy(w->extra.data() + index, &v, sizeof v);
    return old;
  }
  switch (index) {
    case GWLP_WNDPROC:
      old = LONG_PTR(w->proc);
      // A zero is not stored, so the call then only reports the present procedure; SetWindowLongW
      // depends on this.
      if (v) w->proc = reinterpret_cast<WNDPROC>(v);
      return old;
    case GWLP_HINSTANCE:
      old = LONG_PTR(w->inst);
      w->inst = reinterpret_cast<HINSTANCE>(v);
      return old;
    case GWLP_HWNDPARENT:
      old = LONG_PTR(uint32_t(w->owner));
      // Owner and owned list must agree, since DestroyWindow finds the windows to destroy first
      // through the list. The old owner loses the entry before the new one gains it.
      if (auto o = win(w->owner)) std::erase(o->owned, h);
      w->owner = HWND(uint32_t(v));
      if (auto o = win(w->owner)) o->owned.push_back(h);
      return old;
    case GWLP_ID:
      old = w->id;
      w->id = v;
      return old;
    case GWL_STYLE:
      old = LONG_PTR(w->style);
      // Only the stored bits change: no message is sent and nothing is repainted, as ShowWindow
      // and EnableWindow would do.
      w->style = DWORD(v);
      return old;
    case GWL_EXSTYLE:
      old = LONG_PTR(w->exStyle);
      w->exStyle = DWORD(v);
      return old;
    case GWLP_USERDATA:
      old = w->user;
      w->user = v;
      return old;
  }
  return 0;
}

// The 32-bit forms read and write 4 bytes of extra data, as the design's records expect.
LONG GetWindowLongW(HWND h, int index) {
  if (index < 0) return LONG(GetWindowLongPtrW(h, index));
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w || size_t(index) + 4 > w->extra.size()) return 0;
  LONG v;
  std::memcpy(&v, w->extra.data() + index, 4);
  return v;
}

LONG SetWindowLongW(HWND h, int index, LONG v) {
  // A 32-bit value can't carry a procedure's address, so 0 is passed and the procedure stays.
  // Styles are widened without sign, so 0x80000000 keeps its upper half clear, while other values
  // keep their sign and an id of -1 stays -1.
  if (index < 0)
    return LONG(SetWindowLongPtrW(
        h, index,
        index == GWLP_WNDPROC ? 0 : LONG_PTR(index == GWL_STYLE || index == GWL_EXSTYLE ? LONG_PTR(DWORD(v)) : v)));
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w || size_t(index) + 4 > w->extra.size()) return 0;
  LONG old;
  std::memcpy(&old, w->extra.data() + index, 4);
  std::memcpy(w->extra.data() + index, &v, 4);
  return old;
}

int GetDlgCtrlID(HWND h) { return int(GetWindowLongPtrW(h, GWLP_ID)); }

// Looks at direct children only and takes the topmost when several share an id. Only if none
// matches are items hosted from other processes asked.
HWND GetDlgItem(HWND parent, int id) {
  std::lock_guard lk(state().mu);
  auto w = win(parent);
  if (!w) return HWND{};
  for (HWND c : w->children)
    if (auto cw = win(c); cw && cw->id == id) return c;
  return foreignItem(parent, id);
}

namespace {
// Property names are compared folded, and an atom and the string it stands for give the same key.
// Reads the atom table, so the lock must be held.
std::u16string propKey(LPCWSTR name) {
  std::u16string n;
  nameArg(name, n);
  return fold(n);
}
}  // namespace

// Setting a name that exists replaces its data in place, so a name appears at most once and
// RemovePropW needs to erase just one entry.
BOOL SetPropW(HWND h, LPCWSTR name, HANDLE data) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w || !name) return FALSE;
  auto k = propKey(name);
  for (auto& p : w->props)
    if (p.first == k) {
      p.second = data;
      return TRUE;
    }
  w->props.emplace_back(k, data);
  return TRUE;
}

HANDLE GetPropW(HWND h, LPCWSTR name) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w || !name) return nullptr;
  auto k = propKey(name);
  for (auto& p : w->props)
    if (p.first == k) return p.second;
  return nullptr;
}

// Hands the stored handle back to the caller; nothing here frees what it refers to.
HANDLE RemovePropW(HWND h, LPCWSTR name) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w || !name) return nullptr;
  auto k = propKey(name);
  for (auto it = w->props.begin(); it != w->props.end(); ++it)
    if (it->first == k) {
      HANDLE d = it->second;
      w->props.erase(it);
      return d;
    }
  return nullptr;
}

BOOL SetPropA(HWND h, LPCSTR name, HANDLE d) { return name ? SetPropW(h, widen(name).c_str(), d) : FALSE; }
HANDLE GetPropA(HWND h, LPCSTR name) { return name ? GetPropW(h, widen(name).c_str()) : nullptr; }
HANDLE RemovePropA(HWND h, LPCSTR name) { return name ? RemovePropW(h, widen(name).c_str()) : nullptr; }

// Text calls go through the window's procedure rather than to the stored text, so a control can
// keep and report its own.
BOOL SetWindowTextW(HWND h, LPCWSTR text) { return BOOL(SendMessageW(h, WM_SETTEXT, 0, LPARAM(text))); }

int GetWindowTextW(HWND h, LPWSTR buf, int size) { return int(SendMessageW(h, WM_GETTEXT, WPARAM(size), LPARAM(buf))); }

int GetWindowTextLengthW(HWND h) { return int(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0)); }

// ---- Visibility, enabling, geometry -----------------------------------------------------------
BOOL ShowWindow(HWND h, int cmd) {
  bool show = cmd != SW_HIDE;
  bool minimise = cmd == SW_SHOWMINIMIZED || cmd == SW_MINIMIZE || cmd == SW_SHOWMINNOACTIVE;
  bool was, iconic;
  {
    std::lock_guard lk(state().mu);
    auto w = win(h);
    if (!w) return FALSE;
    was = w->style & WS_VISIBLE;
    bool wasIconic = w->style & WS_MINIMIZE;
    // Restoring and showing normally end the minimised state; other commands keep it.
    iconic = minimise || (wasIconic && cmd != SW_RESTORE && cmd != SW_SHOWNORMAL);
    // Children are never minimised here, whatever the command.
    if (w->style & WS_CHILD) iconic = false;
    // Nothing changes, so no message goes out and the window isn't activated either: SW_SHOW on a
    // visible window ends here.
    if (was == show && iconic == wasIconic) return was;
    w->style = iconic ? (w->style | WS_MINIMIZE) : (w->style & ~DWORD(WS_MINIMIZE));
    // Only the minimised state differs. The backend is told, but there is no WM_SHOWWINDOW, as
    // visibility stays the same.
    if (was == show) {
      if (w->native && show) backendShow(*w, true, iconic);
      return was;
    }
  }
  // Sent while the style still has the old visibility, and without the lock; the window is then
  // looked up again because the handler may have destroyed it.
  SendMessageW(h, WM_SHOWWINDOW, show, 0);
  bool top;
  {
    std::lock_guard lk(state().mu);
    auto w = win(h);
    if (!w) return was;
    w->style = show ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
    top = !(w->style & WS_CHILD);
    if (w->native) backendShow(*w, show, iconic);
    if (show) {
      invalidate(h, nullptr, true);
    } else if (auto p = win(w->parent); p && !top) {
      // A hidden child uncovers its parent. The child's rectangle is already in the parent's
      // client coordinates, so it serves as the region to repaint.
      cairo_rectangle_int_t r{w->rect.left, w->rect.top, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
      cairo_region_t* rg = cairo_region_create_rectangle(&r);
      invalidate(w->parent, rg, true);
      cairo_region_destroy(rg);
    }
  }
  // Activation waits until the lock is released.
  if (show && top && !iconic && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE) SetActiveWindow(h);
  return was;
}

BOOL IsIconic(HWND h) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  return w && (w->style & WS_MINIMIZE) != 0;
}

BOOL IsWindowVisible(HWND h) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  return w && visibleChain(*w);
}

BOOL EnableWindow(HWND h, BOOL enable) {
  bool wasDisabled;
  {
    std::lock_guard lk(state().mu);
    auto w = win(h);
    if (!w) return FALSE;
    wasDisabled = w->style & WS_DISABLED;
    // Asking for the state the window already has sends no message and leaves focus and capture
    // alone.
    if (wasDisabled == !enable) return wasDisabled;
    w->style = enable ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
  }
  // A disabled window must not go on receiving keys or mouse, so focus and capture leave it and
  // its descendants before it hears WM_ENABLE.
  if (!enable) {
    HWND f = GetFocus();
    if (f == h || IsChild(h, f)) SetFocus(HWND{});
    HWND c = GetCapture();
    if (c == h || IsChild(h, c)) ReleaseCapture();
  }
  SendMessageW(h, WM_ENABLE, WPARAM(enable), 0);
  return wasDisabled;
}

// Looks at the window's own bit only; a disabled parent does not count, unlike visibility, which
// IsWindowVisible checks up the whole chain.
BOOL IsWindowEnabled(HWND h) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  return w && !(w->style & WS_DISABLED);
}

// Places beyond the 27-bit coordinate space of the drawing layer are held at its edge, so that
// a rectangle's sides and extents never overflow.
constexpr int kCoordLimit = 1 << 27;

BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  // With positions within 2^27 and sizes up to 2^27, a right or bottom edge reaches at most 2^28
  // and fits an int.
  x = std::clamp(x, -kCoordLimit, kCoordLimit), y = std::clamp(y, -kCoordLimit, kCoordLimit);
  cx = std::clamp(cx, 0, kCoordLimit), cy = std::clamp(cy, 0, kCoordLimit);
  if (isRemote(h)) return foreignPlace(h, x, y, cx, cy, flags);
  // This sends a message to the window, so it comes before the lock is taken. A minimised window
  // isn't asked.
  if (!(flags & SWP_NOSIZE) && !IsIconic(h)) holdToTrackSizes(h, &cx, &cy, true);
  State& s = state();
  bool moved = false, sized = false;
  RECT nr;
  {
    std::lock_guard lk(s.mu);
    auto w = win(h);
    if (!w || h == s.desktop) return FALSE;
    RECT old = w->rect;
    nr = old;
    if (!(flags & SWP_NOMOVE)) {
      // The far edges shift before left and top are overwritten, because the shift is measured
      // from the old ones: left 10, right 110 moved to x = 30 gives right 130 and the width stays
      // 100.
      nr.right += x - nr.left;
      nr.bottom += y - nr.top;
      nr.left = x;
      nr.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
      nr.right = nr.left + cx;
      nr.bottom = nr.top + cy;
    }
    moved = nr.left != old.left || nr.top != old.top;
    sized = nr.right - nr.left != old.right - old.left || nr.bottom - nr.top != old.bottom - old.top;
    w->rect = nr;
    if (!(flags & SWP_NOZORDER)) {
      auto p = win(w->parent);
      auto& sib = p->children;
      std::erase(sib, h);
      if (after == HWND_BOTTOM) sib.push_back(h);
      else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) sib.insert(sib.begin(), h);
      else {
        // The window goes directly beneath the given sibling: in A, B, C, placing C after A gives
        // A, C, B. A handle that is no sibling puts it on top.
        auto it = std::find(sib.begin(), sib.end(), after);
        sib.insert(it == sib.end() ? sib.begin() : it + 1, h);
      }
    }
    // A top-level's X window moves, and so does a child hosted in another process's window; other
    // children with X windows of their own are placed by their parents.
    if ((moved || sized) && w->native && (!(w->style & WS_CHILD) || uint32_t(foreignHost(h, GA_PARENT))))
      backendMove(*w);
    if (!(flags & SWP_NOREDRAW) && (moved || sized || !(flags & SWP_NOZORDER) || (flags & SWP_FRAMECHANGED))) {
      if (w->style & WS_CHILD) {
        // The old area belongs to the parent again and is repainted there; the window's new area
        // is marked separately below.
        cairo_rectangle_int_t a{old.left, old.top, old.right - old.left, old.bottom - old.top};
        cairo_region_t* rg = cairo_region_create_rectangle(&a);
        invalidate(w->parent, rg, true);
        cairo_region_destroy(rg);
      }
      invalidate(h, nullptr, true);
    }
  }
  // The frame is worked out anew before WM_SIZE, so the client size that message reports is the
  // final one. A frame change by itself can cause the message too.
  if (sized || (flags & SWP_FRAMECHANGED)) sized = recalcFrame(h) || sized;
  if (moved) SendMessageW(h, WM_MOVE, 0, MAKELPARAM(nr.left, nr.top));
  if (sized) {
    RECT cr{};
    GetClientRect(h, &cr);
    SendMessageW(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cr.right, cr.bottom));
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(h, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(h, SW_HIDE);
  return TRUE;
}

BOOL MoveWindow(HWND h, int x, int y, int cx, int cy, BOOL repaint) {
  return SetWindowPos(h, HWND{}, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0u : UINT(SWP_NOREDRAW)));
}

// clientOrigin gives the corner of the client area, so the window's own offset is taken off again
// to reach the outer corner.
BOOL GetWindowRect(HWND h, RECT* r) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w || !r) return FALSE;
  POINT o = clientOrigin(*w), off = clientOffset(*w);
  o.x -= off.x;  // the window's own bar and frame are inside its rectangle
  o.y -= off.y;
  *r = {o.x, o.y, o.x + w->rect.right - w->rect.left, o.y + w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL GetClientRect(HWND h, RECT* r) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w || !r) return FALSE;
  *r = clientRectOf(*w);
  return TRUE;
}

BOOL ClientToScreen(HWND h, POINT* p) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w || !p) return FALSE;
  POINT o = clientOrigin(*w);
  p->x += o.x;
  p->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND h, POINT* p) {
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w || !p) return FALSE;
  POINT o = clientOrigin(*w);
  p->x -= o.x;
  p->y -= o.y;
  return TRUE;
}

// Shifts the points by the difference of the two client origins; the desktop or an unknown handle
// counts as (0, 0). From a window at (100, 50) to one at (30, 20), the point (5, 5) becomes (75,
// 35), and the result packs the shift, 70 low and 30 high.
int MapWindowPoints(HWND from, HWND to, POINT* pts, UINT n) {
  std::lock_guard lk(state().mu);
  POINT a{0, 0}, b{0, 0};
  if (auto f = win(from); f && from != state().desktop) a = clientOrigin(*f);
  if (auto t = win(to); t && to != state().desktop) b = clientOrigin(*t);
  for (UINT i = 0; i < n; ++i) {
    pts[i].x += a.x - b.x;
    pts[i].y += a.y - b.y;
  }
  return int(MAKELPARAM(a.x - b.x, a.y - b.y));
}

HWND WindowFromPoint(POINT screen) {
  std::lock_guard lk(state().mu);
  return hitTest(screen);
}

// Looks one level down only, and hidden or disabled children count too, unlike in WindowFromPoint.
// A point outside the client area gives a null handle, one over no child the parent itself.
HWND ChildWindowFromPoint(HWND parent, POINT client) {
  std::lock_guard lk(state().mu);
  auto w = win(parent);
  if (!w) return HWND{};
  RECT r = clientRectOf(*w);
  if (client.x < r.left || client.x >= r.right || client.y < r.top || client.y >= r.bottom) return HWND{};
  for (HWND c : w->children) {
    auto cw = win(c);
    if (cw && client.x >= cw->rect.left && client.x < cw->rect.right && client.y >= cw->rect.top &&
        client.y < cw->rect.bottom)
      return c;
  }
  return parent;
}

// ---- Rectangles ---------------------------------------------------------------------------
BOOL SetRect(RECT* r, int l, int t, int rr, int b) {
  if (!r) return FALSE;
  *r = {l, t, rr, b};
  return TRUE;
}
BOOL SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
// Right and bottom edges are outside: a rectangle from 0 to 10 holds 9 but not 10, so adjoining
// rectangles share no point.
BOOL PtInRect(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}
BOOL OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  *r = {r->left + dx, r->top + dy, r->right + dx, r->bottom + dy};
  return TRUE;
}
// Each side moves, so the width grows by twice dx; negative values shrink the rectangle.
BOOL InflateRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  *r = {r->left - dx, r->top - dy, r->right + dx, r->bottom + dy};
  return TRUE;
}
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // Built in a local first, so out may be the same rectangle as a or b. Rectangles that only
  // touch, 0 to 10 and 10 to 20, give left 10 and right 10, which counts as empty.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    *out = {0, 0, 0, 0};
    return FALSE;
  }
  *out = r;
  return TRUE;
}
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // An empty rectangle adds nothing, since its coordinates would otherwise stretch the result. If
  // both are empty, out gets b and the call returns FALSE.
  if (IsRectEmpty(a)) return (*out = *b, !IsRectEmpty(b));
  if (IsRectEmpty(b)) return (*out = *a, TRUE);
  *out = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
          std::max(a->bottom, b->bottom)};
  return TRUE;
}
// Compares coordinates only, so two empty rectangles at different places are not equal.
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
