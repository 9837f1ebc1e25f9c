// Hooks, the caret and the cursor. Hooks form one chain per kind, newest first; a hook set for
// thread 0 sees every thread of the process (the layer has no other processes' messages to
// show it). The caret is per thread, as in Win32; it is state only: the controls draw their own
// insertion point. Cursors are shapes named by their IDC_ number.
#include "wl_internal.h"

#include <algorithm>

#include "plat_kobj.h"

namespace kalo::wl {
namespace {

struct Hook {
  int kind;
  HOOKPROC proc;
  DWORD tid;
};

std::mutex hookMu;
std::vector<Hook*>& chain() {
  static auto* v = new std::vector<Hook*>;
  return *v;
}

// The first hook of the kind after `after` (null: from the start) that sees this thread.
Hook* nextHook(int kind, const Hook* after) {
  DWORD me = plat::thread_id();
  std::lock_guard lk(hookMu);
  auto& c = chain();
  auto it = c.begin();
  if (after) {
    it = std::find(c.begin(), c.end(), after);
    if (it == c.end()) return nullptr;
    ++it;
  }
  for (; it != c.end(); ++it)
    if ((*it)->kind == kind && ((*it)->tid == 0 || (*it)->tid == me)) return *it;
  return nullptr;
}

struct Caret {
  HWND w{};
  POINT pos{};
  int cx = 0, cy = 0;
  int hidden = 1;  // a new caret is hidden until ShowCaret
};
thread_local Caret caret;

HCURSOR currentCursor = nullptr;
POINT cursorPos{0, 0};

}  // namespace

LRESULT callHooks(int kind, int code, WPARAM wp, LPARAM lp) {
  Hook* h = nextHook(kind, nullptr);
  return h ? h->proc(code, wp, lp) : 0;
}

bool haveHooks(int kind) { return nextHook(kind, nullptr) != nullptr; }

}  // namespace kalo::wl

using namespace kalo::wl;

HHOOK SetWindowsHookExW(int kind, HOOKPROC proc, HINSTANCE, DWORD tid) {
  if (!proc) return nullptr;
  switch (kind) {
    case WH_MSGFILTER:
    case WH_GETMESSAGE:
    case WH_CBT:
    case WH_SYSMSGFILTER:
    case WH_MOUSE:
    case WH_KEYBOARD: break;
    default: return nullptr;  // kinds no program here installs
  }
  auto* h = new Hook{kind, proc, tid};
  std::lock_guard lk(hookMu);
  chain().insert(chain().begin(), h);
  return h;
}

HHOOK SetWindowsHookExA(int kind, HOOKPROC proc, HINSTANCE inst, DWORD tid) {
  return SetWindowsHookExW(kind, proc, inst, tid);
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  std::lock_guard lk(hookMu);
  auto& c = chain();
  auto it = std::find(c.begin(), c.end(), static_cast<Hook*>(hook));
  if (it == c.end()) return FALSE;
  c.erase(it);
  // The record stays: a hook procedure running now may still pass its call on through it.
  return TRUE;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wp, LPARAM lp) {
  auto* h = static_cast<Hook*>(hook);
  if (!h) return 0;
  Hook* next = nextHook(h->kind, h);
  return next ? next->proc(code, wp, lp) : 0;
}

BOOL CallMsgFilterW(MSG* m, int code) {
  if (!m) return FALSE;
  if (callHooks(WH_SYSMSGFILTER, code, 0, LPARAM(m))) return TRUE;
  return callHooks(WH_MSGFILTER, code, 0, LPARAM(m)) != 0;
}

BOOL CallMsgFilterA(MSG* m, int code) { return CallMsgFilterW(m, code); }

// ---- Caret ----------------------------------------------------------------------------------------
BOOL CreateCaret(HWND w, HBITMAP, int cx, int cy) {
  if (!IsWindow(w)) return FALSE;
  caret = Caret{w, {0, 0}, cx > 0 ? cx : 1, cy > 0 ? cy : 16, 1};
  return TRUE;
}

BOOL DestroyCaret() {
  if (!uint32_t(caret.w)) return FALSE;
  caret = Caret{};
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  if (!uint32_t(caret.w)) return FALSE;
  caret.pos = {x, y};
  return TRUE;
}

BOOL GetCaretPos(POINT* p) {
  if (!p || !uint32_t(caret.w)) return FALSE;
  *p = caret.pos;
  return TRUE;
}

BOOL ShowCaret(HWND w) {
  if (!uint32_t(caret.w) || (uint32_t(w) && w != caret.w) || caret.hidden == 0) return FALSE;
  caret.hidden--;
  return TRUE;
}

BOOL HideCaret(HWND w) {
  if (!uint32_t(caret.w) || (uint32_t(w) && w != caret.w)) return FALSE;
  caret.hidden++;
  return TRUE;
}

UINT GetCaretBlinkTime() { return 530; }

// ---- Cursor ---------------------------------------------------------------------------------------
HCURSOR LoadCursorW(HINSTANCE inst, LPCWSTR name) {
  auto id = reinterpret_cast<uintptr_t>(name);
  if (inst || id >= 0x10000) return nullptr;  // only the system's shapes exist
  static const uintptr_t shapes[] = {32512, 32513, 32514, 32515, 32516, 32642, 32643,
                                     32644, 32645, 32646, 32648, 32649, 32650, 32651};
  for (uintptr_t s : shapes)
    if (s == id) return reinterpret_cast<HCURSOR>(id);
  return nullptr;
}

HCURSOR LoadCursorA(HINSTANCE inst, LPCSTR name) { return LoadCursorW(inst, reinterpret_cast<LPCWSTR>(name)); }

HCURSOR SetCursor(HCURSOR c) {
  HCURSOR old = currentCursor;
  currentCursor = c;
  return old;
}

HCURSOR GetCursor() { return currentCursor; }

BOOL GetCursorPos(POINT* p) {
  if (!p) return FALSE;
  *p = cursorPos;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  cursorPos = {x, y};
  return TRUE;
}

namespace kalo::wl {
void noteCursorPos(int x, int y) { cursorPos = {x, y}; }
}  // namespace kalo::wl
