// Hooks: one chain per kind, newest first; a hook set for thread 0 sees every thread of the
// process (the layer has no other processes' messages to show it).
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
// Removed hooks' records: never freed, but kept where they can be found, not lost.
std::vector<Hook*>& retired() {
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
  // The record stays: a hook procedure running now may still pass its call on through it.
  retired().push_back(*it);
  c.erase(it);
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
