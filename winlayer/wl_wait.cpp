// Each thread's wait registry: handles with a callback that the layer's modal loops (dialog
// boxes, message boxes, menu tracking, the font chooser) wait on beside their messages, so that
// a program's own events keep being served while one runs. The registry is the thread's own;
// callbacks run on that thread, outside every lock of the layer, and may register or unregister.
#include "wl_internal.h"

#include <algorithm>

namespace kalo::wl {

namespace {
struct Registered {
  HANDLE h;
  WaitCallback fn;
  void* data;
};
thread_local std::vector<Registered> registry;
}  // namespace

bool registerWait(HANDLE h, WaitCallback fn, void* data) {
  if (!h || !fn) return false;
  if (std::any_of(registry.begin(), registry.end(), [&](const Registered& r) { return r.h == h; })) return false;
  registry.push_back({h, fn, data});
  return true;
}

bool unregisterWait(HANDLE h) {
  return std::erase_if(registry, [&](const Registered& r) { return r.h == h; }) > 0;
}

DWORD waitServed(DWORD n, const HANDLE* handles, DWORD ms, DWORD mask) {
  auto deadline = ms == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    std::vector<HANDLE> all(handles, handles + n);
    std::vector<Registered> extra;
    for (const Registered& r : registry)
      if (std::find(all.begin(), all.end(), r.h) == all.end()) extra.push_back(r);
    for (const Registered& r : extra) all.push_back(r.h);
    DWORD left = INFINITE;
    if (deadline != Clock::time_point::max()) {
      auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      left = DWORD(std::max<long long>(0, d));
    }
    DWORD r = MsgWaitForMultipleObjectsEx(DWORD(all.size()), all.data(), left, mask, 0);
    if (r == WAIT_FAILED || r == WAIT_TIMEOUT || r < WAIT_OBJECT_0 + n) return r;
    DWORD input = WAIT_OBJECT_0 + DWORD(all.size());
    if (r == input) return WAIT_OBJECT_0 + n;
    const Registered& fired = extra[r - WAIT_OBJECT_0 - n];
    fired.fn(fired.h, fired.data);  // the event was taken by the wait: its owner serves it now
    if (ms == 0 || Clock::now() >= deadline) return WAIT_TIMEOUT;
  }
}

DWORD modalWait(DWORD ms) { return waitServed(0, nullptr, ms, QS_ALLINPUT); }

}  // namespace kalo::wl
