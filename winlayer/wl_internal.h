// The window layer's private records: the handle table, windows, classes, message queues and
// drawing objects. One process-wide mutex (state().mu) guards every record here; window
// procedures, sends and drawing run without it, holding shared pointers to what they use.
#pragma once
#include "kalo/winlayer.h"

#include <cairo.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kalo::wl {

enum class Kind : uint8_t { window, dc, pen, brush, font, region, bitmap, accel, icon, palette };

struct Object {
  virtual ~Object() = default;
  Kind kind{};
  uint32_t handle = 0;
  bool permanent = false;  // stock objects survive DeleteObject
};

using Clock = std::chrono::steady_clock;

struct WndClass {
  std::u16string name;
  ATOM atom = 0;
  bool unicode = true;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int wndExtra = 0;
  HINSTANCE inst = nullptr;
  HBRUSH background{};
  HCURSOR cursor = nullptr;
};

struct Queue;

// One window scroll bar (SB_HORZ, SB_VERT): its settings, and the thumb's place while dragged.
struct ScrollBarState {
  int min = 0, max = 0, page = 0, pos = 0, track = 0;
  bool tracking = false;
  UINT arrows = 0;  // ESB_DISABLE_* bits
};

struct Window : Object {
  std::shared_ptr<WndClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0, exStyle = 0;
  LONG_PTR id = 0, user = 0;
  HINSTANCE inst = nullptr;
  HWND parent{}, owner{};
  std::vector<HWND> children;  // Z order, topmost first
  RECT rect{};                 // in the parent's client coordinates (screen for top-level)
  std::u16string text;
  std::vector<uint8_t> extra;
  std::vector<std::pair<std::u16string, HANDLE>> props;
  Queue* queue = nullptr;
  cairo_region_t* update = nullptr;  // invalid area in client coordinates
  bool erase = false;
  bool destroying = false;
  cairo_surface_t* surface = nullptr;  // backing pixels of a top-level window
  unsigned long native = 0;            // the backend's window id
  bool dirty = false;                  // drawn since last presented
  RECT nc{};                           // client insets below the menu bar (WM_NCCALCSIZE)
  ScrollBarState bars[2];              // SB_HORZ, SB_VERT
  bool ncDirty = false;                // the frame waits for WM_NCPAINT
  bool paintQueued = false;            // listed in its queue's paints
  bool noRedraw = false;               // WM_SETREDRAW FALSE
  int openDCs = 0;                     // device contexts not yet released
  std::vector<HWND> owned;             // windows this one owns
  cairo_region_t* damage = nullptr;    // top-level: surface area changed since presented
  ~Window() override;
};

struct Sent {
  HWND w{};
  UINT m = 0;
  WPARAM wp = 0;
  LPARAM lp = 0;
  LRESULT result = 0;
  bool done = false;
  Queue* from = nullptr;   // null for a send from another process
  int replyFd = -1;        // that send's connection, answered and closed once handled
  bool abandoned = false;  // the sender timed out and its queue may be gone
};

struct Timer {
  HWND w{};
  UINT_PTR id = 0;
  UINT ms = 0;
  TIMERPROC fn = nullptr;
  Clock::time_point due;
};

struct Queue {
  DWORD tid = 0;
  int wake = -1;                   // eventfd: written whenever something arrives for this thread
  std::atomic<bool> woken{false};  // wake written and not yet drained: one write serves a burst
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<Sent>> incoming;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  HWND focus{}, active{}, capture{};
  int inSend = 0;             // depth of sent messages being handled
  std::deque<HWND> paints;    // windows that may need WM_PAINT, oldest first; stale ones dropped lazily
  size_t paintsSweepAt = 64;  // list length at which entries of destroyed windows are swept out
  void signal();
  void drain();
};

struct State {
  std::mutex mu;
  std::vector<std::shared_ptr<Object>> slots{nullptr};  // slot 0 is never used
  std::vector<uint16_t> gens{0};
  std::deque<uint32_t> freeSlots, freeWindowSlots;
  std::map<std::u16string, std::shared_ptr<WndClass>> classes;
  std::map<DWORD, Queue*> queues;
  HWND desktop{};
  HWND foreground{};
  int screenW = 1024, screenH = 768;
  Backend backend = Backend::automatic;
};
State& state();

// Handle table (callers hold state().mu). A handle is the slot index (bits 0-14) and the slot's
// generation, never 0: for windows 8 bits (15-22) beside the process tag (23-30) that makes it
// name one window machine-wide, for other objects 16 bits (15-30); bit 31 stays clear so APL
// reads a positive integer. Freed slots are reused oldest first, and window slots only once
// many are free, so a window handle value comes back only after very many windows.
inline constexpr uint32_t kIndexMask = 0x7FFF;
// Every object handle carries a generation above its index, so a smaller number is never one:
// the system cursors are named by such numbers (IDC_*).
inline constexpr uint32_t kFirstObjectHandle = kIndexMask + 1;
inline uint32_t tagOf(uint32_t h) { return (h >> 23) & 0xFF; }
uint32_t addObject(std::shared_ptr<Object> o, Kind k);
std::shared_ptr<Object> findObject(uint32_t h, Kind k);
void dropObject(uint32_t h);
template <class T>
std::shared_ptr<T> find(uint32_t h, Kind k) {
  return std::static_pointer_cast<T>(findObject(h, k));
}
std::shared_ptr<Window> win(HWND w);  // caller holds the lock

Queue& myQueue();
std::u16string widen(LPCSTR s);                   // one-byte text through the APL code page (wl_ansi.cpp)
std::string narrow(const char16_t* s, size_t n);  // and back, the page's replacement for what it lacks
std::string utf8(const WCHAR* s, size_t n);
std::u16string u16(LPCWSTR s);

// Geometry in the tree (caller holds the lock).
RECT clientRectOf(const Window& w);                 // client area in its own coordinates (0,0 based)
inline constexpr int kMenuBarHeight = 20;           // as GetSystemMetrics(SM_CYMENU) reports
int menuBarHeight(const Window& w);                 // the menu bar above a top-level window's client area, or 0
bool isMenuHandle(uint32_t h);                      // takes the menus' own lock, never the state's
void trackMenuBar(HWND w, int item, POINT screen);  // item -1: the one under the point
bool menuBarKey(HWND w, UINT vk, char16_t ch);      // opens the bar from the keyboard
void paintMenuBar(HWND w);                          // redraws the bar strip (state lock not held)
POINT clientOrigin(const Window& w);                // client origin in screen coordinates
HWND topLevelOf(HWND w);
bool isChildLocked(HWND parent, HWND w);
bool visibleChain(const Window& w);
HWND hitTest(POINT screen);
// An overlapped top-level window with a caption, or a sizable one, is held between the tracking
// sizes its procedure answers to WM_GETMINMAXINFO; the window manager is told them too. False (and
// the size left as it is) for any other window. Lock not held.
bool holdToTrackSizes(HWND h, int* cx, int* cy, bool atLeastMinimum);

// Non-client geometry (wl_nc.cpp; callers hold the lock unless noted).
POINT clientOffset(const Window& w);   // the client area's top-left in window coordinates
POINT surfaceOrigin(const Window& w);  // the window's top-left on its top-level surface
RECT frameInsets(const Window& w);     // DefWindowProc's client insets for the window's style
bool recalcFrame(HWND h);              // sends WM_NCCALCSIZE (lock not held); true when it changed
void paintFrame(HWND h);               // DefWindowProc's WM_NCPAINT (lock not held)
bool ncDefProc(HWND h, UINT m, WPARAM wp, LPARAM lp, LRESULT& r);         // lock not held
void notePaint(Window& w);                                                // lists the window in its queue's paints
int ncSetScrollInfo(HWND h, int bar, const SCROLLINFO* si, BOOL redraw);  // window bars (lock not held)
BOOL ncGetScrollInfo(HWND h, int bar, SCROLLINFO* si);
void backendSetCursor(Window& top, unsigned shape);  // an X font cursor shape (lock held)
struct Icon;
void backendSetImageCursor(Window& top, uint32_t handle, const Icon& cursor);  // a cursor made from pixels (lock held)
void backendDropCursor(uint32_t handle);                                       // its X cursor goes (lock held)
// The caret (wl_caret.cpp): hidden around painting, drawn by the blink of its thread's timer.
void caretPaintBegin(HWND h);
void caretPaintEnd(HWND h);
void caretWindowGone(HWND h);
// Damage (wl_damage.cpp, lock held): the surface rectangle of a top-level that changed.
void addDamage(Window& top, const cairo_rectangle_int_t& r);
void addDamageRegion(Window& top, const cairo_region_t* r);

// Painting support shared by the window core and device contexts.
void invalidate(HWND w, const cairo_region_t* rgnClient, bool erase);  // rgn null = whole
cairo_region_t* regionOf(HRGN r);                                      // borrowed; null when not a region
bool ensureSurface(Window& top);
void markDirty(HWND top);

// Backend hooks.
void backendCreate(Window& w);
void backendDestroy(Window& w);
void backendShow(Window& w, bool show, bool iconic = false);
void backendMove(Window& w);
void backendTrackHints(Window& w, POINT lo, POINT hi);  // the sizes the window manager may give (lock held)
void backendSetText(Window& w);
void backendPresent();
int backendFd();
// Events Xlib has already read from the connection (a round trip reads all that came before its
// reply), which a poll on backendFd() no longer sees.
bool backendQueued();
void backendPump();
void routeMouse(UINT message, int x, int y, WPARAM keys);
// scan: set-1 code, 0x100 for an E0 key; ch with kDeadKeyFlag: a dead key's spacing character.
void routeKey(bool down, UINT vk, UINT scan, char32_t ch, bool alt);
inline constexpr char32_t kDeadKeyFlag = 0x80000000;
// The keyboard as input reaches the layer (noteKey, when a key is routed), and as the thread
// has taken it from its queue, which GetKeyState reads: a key message routed to a queue carries
// kInputKeyFlag in lPrivate until it is taken (noteTakenKey), then the flag is cleared.
void noteKey(bool down, UINT vk, UINT scan);
void noteTakenKey(const MSG& m);
bool keyHeld(UINT vk);  // down as routed so far
inline constexpr DWORD kInputKeyFlag = 0x40000000;

// Hook chains: the first hook's answer (0 without hooks); cursor position of the last input.
LRESULT callHooks(int kind, int code, WPARAM wp, LPARAM lp);
bool haveHooks(int kind);
void noteCursorPos(int x, int y);

// The clipboard on X11's CLIPBOARD selection (wl_xclip.cpp); inactive without a display.
bool xclipActive();
bool xclipOwner();
void xclipOwn(const std::map<UINT, std::vector<uint8_t>>& data);
bool xclipEvent(void* xevent);  // true when the event was the clipboard window's (lock held)
bool xclipRead(UINT fmt, std::vector<uint8_t>& out);
std::vector<UINT> xclipFormats();

// Windows of other processes (wl_remote.cpp). localTag() registers this process on first use
// (0 when it cannot: its windows are then local only); the caller may hold the state lock.
uint32_t localTag();
bool isRemote(HWND h);
bool refusedAcross(UINT m);  // its parameters are pointers, meaningless in another process
bool remotePost(HWND h, UINT m, WPARAM wp, LPARAM lp);
// ms INFINITE waits until answered or the peer is gone; serve: handle sends to this thread.
bool remoteSend(HWND h, UINT m, WPARAM wp, LPARAM lp, bool serve, DWORD ms, LRESULT* result);
bool remoteQuery(HWND h, DWORD* tid, DWORD* pid);
std::vector<HWND> otherTopLevels();                  // the top-level windows of every other process
void answerRemote(int fd, LRESULT result, bool ok);  // closes fd
void serveSent(Queue& q);                            // handles the sends waiting for this thread

// A bitmap's size, or false when the handle names no live bitmap (wl_controls.cpp).
bool bitmapSize(uintptr_t h, SIZE* sz);

// Popup menus in windows of their own (wl_popup.cpp) over the menus' items (wl_menu.cpp).
struct MenuRow {
  UINT flags = 0;
  UINT_PTR id = 0;  // the command, or the submenu with MF_POPUP
  std::u16string text;
  uint32_t picture = 0;  // the bitmap drawn left of the text (hbmpItem), or with MF_BITMAP the item
};
std::vector<MenuRow> menuRows(HMENU m);
bool menuCommandChoosable(HMENU m, UINT id);
bool beginPopupTracking();        // false while another popup is tracked
long long injectedPopupChoice();  // -1 none yet, 0 cancel, else a command (choosePopupItem)
void endPopupTracking();
// A menu dropped from a menu bar: the bar's items stay live while it is tracked. The tracker
// then also ends on the pointer reaching another bar item (kBarItem - item) or on Left/Right at
// its first level (kBarLeft, kBarRight).
struct BarLink {
  std::function<int(POINT)> itemAt;  // the bar item under a screen point, or -1
  int open = -1;                     // the item whose menu this is
  bool noInit = false;               // the bar sent WM_INITMENUPOPUP for the first level
};
inline constexpr long long kBarLeft = -2, kBarRight = -3, kBarItem = -10;
// The command, 0 none, -1 refused.
long long trackPopup(HMENU m, UINT flags, int x, int y, HWND owner, const BarLink* bar = nullptr);
// One menu shown as a level window for the menu bar's loop, which reads the input itself.
HWND showMenuLevel(HMENU m, POINT at, HWND owner);
int menuLevelRow(HWND level, POINT screen);  // the row under the point, or -1
void setMenuLevelHot(HWND level, int row);
void closeMenuLevel(HWND level);
// While a popup tracks the mouse every press on the display comes to it (X11 only).
void backendGrab(Window& w, bool on);
// Pointer confinement (wl_clip.cpp): the rectangle held by the X server (null frees it; false
// when the server refused); the clip's owner losing the activation or going ends it.
bool backendConfine(const RECT* r);
void clipOwnerLost(HWND h);
bool clipRect(RECT& r);  // the confinement now (lock held)
// The combo box with its drop-down list (wl_combo.cpp) over the list-keeping core (wl_controls.cpp).
LRESULT comboCoreProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
LRESULT comboBoxProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
// An owner-drawn combo's selection field drawn by its parent; false when the combo draws its text.
bool comboDrawField(HWND w, HDC dc, RECT r, bool focus);

// Gives a dialog's control the focus as navigation does: its text selected, the default push
// button's style following (wl_dlgnav.cpp).
void dialogFocus(HWND dlg, HWND to);

// DefWindowProc's part in WM_CONTEXTMENU (wl_ctxmenu.cpp); true when it handled the message.
bool contextMenuDefProc(HWND h, UINT m, WPARAM wp, LPARAM lp, LRESULT& r);

// The order of sorted list and combo boxes: text compared without regard to case (Latin-1 letters).
std::u16string foldCase(std::u16string t);

// Frees a window's per-window drawing state when it is destroyed.
void releaseWindowDCs(HWND w);

// Mouse tracking (wl_track.cpp, lock not held): every routed mouse message moves the pointer,
// owing WM_MOUSELEAVE to a tracked window whose client area it left and restarting the hover.
void trackMouseMoved(HWND target, POINT screen, bool client, WPARAM keys);
void trackWindowGone(HWND w);
// Dropped files (wl_drop.cpp): the window that takes a drop at the point (lock held), and the
// drop posted to it (lock not held; false when none takes it).
HWND dropTargetAt(POINT screen);
bool deliverDrop(POINT screen, std::vector<std::u16string> names);
// XDND on X11 (wl_xdnd.cpp, lock held): marks a new top-level as a drop site, and takes the
// protocol's events; `then` is what to run once the lock is free.
void xdndAware(void* display, unsigned long window);
bool xdndEvent(void* xevent, std::function<void()>& then);
// The notification area's windows on X11 (wl_tray.cpp, lock held): true when the event was one
// of theirs; then, when set, runs after the lock is let go.
bool trayEvent(void* xevent, std::function<void()>& then);
void trayWindowGone(HWND w);  // takes the lock: the window's icons go

// Windows hosted across processes (wl_foreign.cpp; lock not held unless noted).
bool foreignMessage(HWND h, UINT m, WPARAM wp, LPARAM lp, LRESULT& r);  // true for the layer's own asks
HWND foreignSetParent(HWND h, HWND host);  // host: another process's window; the old parent, or 0
void foreignDetach(HWND h);                // before a hosted window goes back to a parent of ours
void foreignWindowGone(HWND h);
HWND foreignHost(HWND h, UINT ga);      // GA_PARENT the host, else the host's top-level; 0 when not hosted
POINT foreignOffset(HWND h);            // where the host's client origin lies in its X window (lock may be held)
HWND foreignItem(HWND parent, int id);  // another process's window hosted in ours (lock may be held)
BOOL foreignPlace(HWND h, int x, int y, int cx, int cy, UINT flags);  // SetWindowPos of another process's window
// The local file names of a text/uri-list; names that are not local files or not UTF-8 are left out.
std::vector<std::u16string> uriListFiles(const std::string& list);

// The common dialogs' last failure, as CommDlgExtendedError reports it (wl_printdlg.cpp).
void setCommDlgError(DWORD code);

}  // namespace kalo::wl
