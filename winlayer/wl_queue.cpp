// Per-thread message queues: posted messages, messages sent from other threads, quit, paint
// and timers, retrieved in that order; waits are one poll() over the queue's eventfd, the
// backend's connection and the caller's handles. A thread that waits for the reply to a send
// keeps handling messages sent to it, so two threads sending to each other cannot deadlock.
#include "wl_internal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "plat_kobj.h"

namespace kalo::wl {

namespace {
// Layer-private messages lie above the 16-bit range programs use.
constexpr UINT kActivate = 0x10001;

DWORD ticks() {
  return DWORD(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

struct QueueHolder {
  Queue* q = nullptr;
  ~QueueHolder();
};
thread_local QueueHolder tlsQueue;

// Windows that die with their thread go first, then anyone waiting on this thread is released.
QueueHolder::~QueueHolder() {
  if (!q) return;
  State& s = state();
  std::vector<HWND> mine;
  {
    std::lock_guard lk(s.mu);
    for (auto& o : s.slots)
      if (o && o->kind == Kind::window && static_cast<Window&>(*o).queue == q) mine.push_back(HWND(o->handle));
  }
  for (HWND h : mine) DestroyWindow(h);
  {
    std::lock_guard lk(s.mu);
    s.queues.erase(q->tid);
    for (auto& sent : q->incoming) {
      sent->done = true;
      if (sent->replyFd >= 0) close(sent->replyFd);  // the sender sees the end and fails
      else if (!sent->abandoned) sent->from->signal();
    }
    q->incoming.clear();
  }
  close(q->wake);
  delete q;
  q = nullptr;
}

LRESULT callProc(WNDPROC proc, HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == kActivate) {
    SetActiveWindow(h);
    return 0;
  }
  if (LRESULT r = 0; m > 0xFFFF && foreignMessage(h, m, wp, lp, r)) return r;
  return proc ? proc(h, m, wp, lp) : DefWindowProcW(h, m, wp, lp);
}

void handleSent(Queue& q, const std::shared_ptr<Sent>& sent) {
  WNDPROC proc = nullptr;
  bool alive;
  {
    std::lock_guard lk(state().mu);
    auto w = win(sent->w);
    alive = w && w->queue == &q;
    if (alive) proc = w->proc;
  }
  LRESULT r = 0;
  if (alive) {
    q.inSend++;
    r = callProc(proc, sent->w, sent->m, sent->wp, sent->lp);
    q.inSend--;
  }
  if (sent->replyFd >= 0) {
    answerRemote(sent->replyFd, r, alive);
    sent->replyFd = -1;
    return;
  }
  std::lock_guard lk(state().mu);
  sent->result = r;
  sent->done = true;
  if (!sent->abandoned) sent->from->signal();
}

// Handles every message other threads have sent to this one.
void processSent(Queue& q) {
  for (;;) {
    std::shared_ptr<Sent> s;
    {
      std::lock_guard lk(state().mu);
      if (q.incoming.empty()) return;
      s = q.incoming.front();
      q.incoming.pop_front();
    }
    handleSent(q, s);
  }
}

bool matches(const MSG& m, HWND h, UINT first, UINT last) {
  if (uint32_t(h) == 0xFFFFFFFF) {
    if (uint32_t(m.hwnd) != 0) return false;
  } else if (uint32_t(h) != 0 && m.hwnd != h) {
    return false;
  }
  return (first == 0 && last == 0) || (m.message >= first && m.message <= last);
}

DWORD kindOf(UINT m) {
  if (m >= WM_KEYDOWN && m <= WM_SYSDEADCHAR) return QS_KEY;
  if (m == WM_MOUSEMOVE) return QS_MOUSEMOVE;
  if (m >= WM_LBUTTONDOWN && m <= WM_MOUSEWHEEL) return QS_MOUSEBUTTON;
  return QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
}

bool needsPaint(const Window& w) { return (w.update && !cairo_region_is_empty(w.update)) || w.ncDirty; }

// The next window of the queue to paint: the oldest listed that still needs it and shows, or
// its highest ancestor that needs it too, so a parent paints before its children. Entries
// already painted leave from the front, so a fetch costs what is pending, not the whole tree.
HWND paintPending(Queue& q, HWND filter) {
  if (uint32_t(filter)) {
    auto w = win(filter);
    return w && w->queue == &q && needsPaint(*w) && visibleChain(*w) ? filter : HWND{};
  }
  while (!q.paints.empty()) {
    auto w = win(q.paints.front());
    if (w && w->queue == &q && needsPaint(*w)) break;
    if (w) w->paintQueued = false;
    q.paints.pop_front();
  }
  HWND desk = state().desktop;
  for (HWND h : q.paints) {
    auto w = win(h);
    if (!w || w->queue != &q || !needsPaint(*w) || !visibleChain(*w)) continue;
    HWND pick = h;
    for (auto p = win(w->parent); p && HWND(p->handle) != desk; p = win(p->parent))
      if (p->queue == &q && needsPaint(*p)) pick = HWND(p->handle);
    return pick;
  }
  return HWND{};
}

// Finds the next message under the lock; false when there is none.
bool nextMessage(Queue& q, MSG* out, HWND h, UINT first, UINT last, bool remove, DWORD mask) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    // A key goes to the window that has the focus when it is taken, as on Win32: a key read from
    // the server behind one that moves the focus (a grid cell that opens its editor) follows it.
    if (it->lPrivate & kInputKeyFlag) {
      HWND now = uint32_t(q.focus) ? q.focus : q.active;
      if (uint32_t(now) && now != it->hwnd && win(now)) it->hwnd = now;
    }
    if ((kindOf(it->message) & mask) && matches(*it, h, first, last)) {
      if (out) {
        *out = *it;
        out->lPrivate &= ~kInputKeyFlag;
      }
      if (remove) {
        noteTakenKey(*it);
        q.posted.erase(it);
      }
      return true;
    }
  }
  if (q.quit && (mask & QS_POSTMESSAGE)) {
    if (out) *out = MSG{HWND{}, WM_QUIT, WPARAM(q.quitCode), 0, ticks(), {0, 0}, 0};
    if (remove) q.quit = false;
    return true;
  }
  bool rangeHas = [&](UINT m) { return (first == 0 && last == 0) || (m >= first && m <= last); }(WM_PAINT);
  if ((mask & QS_PAINT) && rangeHas && uint32_t(h) != 0xFFFFFFFF) {
    HWND p = paintPending(q, h);
    if (uint32_t(p)) {
      if (out) *out = MSG{p, WM_PAINT, 0, 0, ticks(), {0, 0}, 0};
      return true;
    }
  }
  bool timerRange = (first == 0 && last == 0) || (WM_TIMER >= first && WM_TIMER <= last);
  if ((mask & QS_TIMER) && timerRange) {
    auto now = Clock::now();
    for (auto& t : q.timers)
      if (t.due <= now && (uint32_t(h) == 0 || t.w == h)) {
        if (out) *out = MSG{t.w, WM_TIMER, t.id, LPARAM(t.fn), ticks(), {0, 0}, 0};
        if (remove) t.due = now + std::chrono::milliseconds(t.ms);
        return true;
      }
  }
  return false;
}

// Sleeps until the queue is signalled, a handle fd is readable, the deadline or a timer.
void sleepOn(Queue& q, const std::vector<pollfd>& extra, Clock::time_point deadline, bool timers) {
  backendPresent();
  std::vector<pollfd> fds;
  fds.push_back({q.wake, POLLIN, 0});
  int bfd = backendFd();
  if (bfd >= 0) fds.push_back({bfd, POLLIN, 0});
  fds.insert(fds.end(), extra.begin(), extra.end());
  auto until = deadline;
  if (timers) {
    std::lock_guard lk(state().mu);
    for (auto& t : q.timers) until = std::min(until, t.due);
  }
  long ms = -1;
  if (until != Clock::time_point::max()) {
    auto d = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    ms = std::max<long>(0, d + 1);
  }
  // The presenting above, or any X call since the last pump, may have read events off the
  // connection: the descriptor would not wake us for them, so the caller pumps again at once.
  if (backendQueued()) ms = 0;
  poll(fds.data(), fds.size(), int(std::min<long>(ms, 1 << 30)));
  // A fetch reads the wake count only when a signal is pending, so a count written after the
  // flag was cleared is taken here; left, it would make every later poll return at once.
  if (fds[0].revents & POLLIN) {
    uint64_t v;
    [[maybe_unused]] auto n = read(q.wake, &v, sizeof v);
  }
}

}  // namespace

void serveSent(Queue& q) { processSent(q); }

void notePaint(Window& w) {
  if (!w.queue) return;
  if (!w.paintQueued) {
    w.paintQueued = true;
    Queue& q = *w.queue;
    // A thread that makes and destroys windows without fetching messages would keep an entry
    // for every window it ever made; sweeping the dead ones each time the list doubles keeps it
    // to the windows alive, at a constant cost per entry.
    if (q.paints.size() >= q.paintsSweepAt) {
      std::erase_if(q.paints, [&q](HWND h) {
        auto x = win(h);
        return !x || x->queue != &q;
      });
      q.paintsSweepAt = std::max<size_t>(64, 2 * q.paints.size());
    }
    q.paints.push_back(HWND(w.handle));
  }
  w.queue->signal();
}

void Queue::signal() {
  if (woken.exchange(true)) return;  // the thread will look at everything queued so far
  uint64_t one = 1;
  [[maybe_unused]] auto n = write(wake, &one, sizeof one);
}

// The flag is cleared after the read, never before: a signal between the two finds it set and
// writes nothing, and every caller looks at its queues after this, so that look sees its work;
// a signal after the clear writes again. Cleared first, a signal's write could be read here
// and the flag left set with nothing written, and the next signal would never wake the thread.
void Queue::drain() {
  uint64_t v;
  [[maybe_unused]] auto n = read(wake, &v, sizeof v);
  woken.exchange(false);
}

Queue& myQueue() {
  if (!tlsQueue.q) {
    auto* q = new Queue;
    q->tid = plat::thread_id();
    q->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::lock_guard lk(state().mu);
    state().queues[q->tid] = q;
    tlsQueue.q = q;
  }
  return *tlsQueue.q;
}

// ---- Wait objects ------------------------------------------------------------------------------
namespace {
struct WaitObject {
  int fd;
  bool event;
  bool manual;
  std::shared_ptr<plat::EventObject> named;  // a kernel event of the shared-variable processor
  std::unique_ptr<plat::EventWatch> watch;   // makes it pollable; fd is the watch's
};
bool signalled(WaitObject* o) {
  if (o->named) {
    o->watch->clear();
    return o->named->ev.wait(0) == 0;  // takes an auto-reset event, as a wait on it would
  }
  pollfd p{o->fd, POLLIN, 0};
  if (poll(&p, 1, 0) != 1 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return false;
  if (o->event && !o->manual) {  // an auto-reset event is taken by the one waiter that reads it
    uint64_t v;
    return read(o->fd, &v, sizeof v) == sizeof v;
  }
  return true;
}
}  // namespace

HANDLE fdHandle(int fd) { return fd < 0 ? nullptr : new WaitObject{fd, false, false, nullptr, nullptr}; }

HANDLE kernelEventHandle(uint32_t token) {
  auto ev = plat::handle_ref_as<plat::EventObject>(token);
  if (!ev) return nullptr;
  auto watch = std::make_unique<plat::EventWatch>();
  if (watch->start(ev->ev) != 0) return nullptr;
  int fd = watch->fd();
  return new WaitObject{fd, false, false, std::move(ev), std::move(watch)};
}

}  // namespace kalo::wl

using namespace kalo::wl;

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, LPCWSTR) {
  int fd = eventfd(initialState ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return nullptr;
  return new WaitObject{fd, true, manualReset != 0, nullptr, nullptr};
}

BOOL SetEvent(HANDLE e) {
  auto* o = static_cast<WaitObject*>(e);
  if (!o || !o->event) return FALSE;
  pollfd p{o->fd, POLLIN, 0};
  if (poll(&p, 1, 0) == 1) return TRUE;  // already set: the count stays 1
  uint64_t one = 1;
  return write(o->fd, &one, sizeof one) == sizeof one;
}

BOOL ResetEvent(HANDLE e) {
  auto* o = static_cast<WaitObject*>(e);
  if (!o || !o->event) return FALSE;
  uint64_t v;
  [[maybe_unused]] auto n = read(o->fd, &v, sizeof v);
  return TRUE;
}

BOOL CloseHandle(HANDLE h) {
  auto* o = static_cast<WaitObject*>(h);
  if (!o) return FALSE;
  if (o->event) close(o->fd);
  delete o;
  return TRUE;
}

DWORD GetCurrentThreadId() { return myQueue().tid; }

DWORD GetWindowThreadProcessId(HWND h, DWORD* pid) {
  if (isRemote(h)) {
    DWORD tid = 0;
    return remoteQuery(h, &tid, pid) ? tid : 0;
  }
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w || !w->queue) return 0;
  if (pid) *pid = DWORD(getpid());
  return w->queue->tid;
}

BOOL InSendMessage() { return myQueue().inSend > 0; }

// ---- Send and post --------------------------------------------------------------------------
LRESULT CallWindowProcW(WNDPROC proc, HWND h, UINT m, WPARAM wp, LPARAM lp) { return proc ? proc(h, m, wp, lp) : 0; }

namespace {

// A send to a window of this process; false when the window is gone or the time ran out.
bool sendLocal(HWND h, UINT m, WPARAM wp, LPARAM lp, bool serve, DWORD ms, LRESULT* result) {
  State& s = state();
  Queue& me = myQueue();
  Queue* target;
  WNDPROC proc;
  {
    std::lock_guard lk(s.mu);
    auto w = win(h);
    if (!w) return false;
    target = w->queue;
    proc = w->proc;
  }
  if (target == &me || !target) {
    *result = callProc(proc, h, m, wp, lp);
    return true;
  }
  auto deadline = ms == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
  auto sent = std::make_shared<Sent>();
  sent->w = h, sent->m = m, sent->wp = wp, sent->lp = lp, sent->from = &me;
  {
    std::lock_guard lk(s.mu);
    if (!s.queues.count(target->tid) || s.queues[target->tid] != target) return false;
    target->incoming.push_back(sent);
    target->signal();
  }
  for (;;) {
    me.drain();
    if (serve) processSent(me);
    {
      std::lock_guard lk(s.mu);
      if (sent->done) {
        *result = sent->result;
        return true;
      }
      if (Clock::now() >= deadline) {
        sent->abandoned = true;
        return false;
      }
    }
    long wait = -1;
    if (deadline != Clock::time_point::max())
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count() + 1;
    pollfd p{me.wake, POLLIN, 0};
    poll(&p, 1, int(std::clamp<long>(wait, -1, 1 << 30)));
  }
}

bool sendAny(HWND h, UINT m, WPARAM wp, LPARAM lp, bool serve, DWORD ms, LRESULT* result) {
  if (isRemote(h)) return remoteSend(h, m, wp, lp, serve, ms, result);
  return sendLocal(h, m, wp, lp, serve, ms, result);
}

// The top-level windows of this process, then of every other one.
std::vector<HWND> broadcastTargets() {
  std::vector<HWND> all;
  {
    std::lock_guard lk(state().mu);
    if (auto d = win(state().desktop))
      for (HWND c : d->children)
        if (auto w = win(c); w && w->queue) all.push_back(c);
  }
  auto others = otherTopLevels();
  all.insert(all.end(), others.begin(), others.end());
  return all;
}

}  // namespace

LRESULT SendMessageW(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  LRESULT r = 0;
  if (h == HWND_BROADCAST) {
    for (HWND t : broadcastTargets()) sendAny(t, m, wp, lp, true, INFINITE, &r);
    return 0;
  }
  return sendAny(h, m, wp, lp, true, INFINITE, &r) ? r : 0;
}

LRESULT SendMessageTimeoutW(HWND h, UINT m, WPARAM wp, LPARAM lp, UINT flags, UINT ms, uintptr_t* result) {
  bool serve = !(flags & SMTO_BLOCK);
  LRESULT r = 0;
  if (h == HWND_BROADCAST) {
    for (HWND t : broadcastTargets()) sendAny(t, m, wp, lp, serve, ms, &r);
    if (result) *result = 0;
    return 1;
  }
  if (!sendAny(h, m, wp, lp, serve, ms, &r)) return 0;
  if (result) *result = uintptr_t(r);
  return 1;
}

BOOL PostMessageW(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (uint32_t(h) == 0) return PostThreadMessageW(GetCurrentThreadId(), m, wp, lp);
  if (h == HWND_BROADCAST) {
    for (HWND t : broadcastTargets()) PostMessageW(t, m, wp, lp);
    return TRUE;
  }
  if (isRemote(h)) return remotePost(h, m, wp, lp);
  std::lock_guard lk(state().mu);
  auto w = win(h);
  if (!w || !w->queue) return FALSE;
  w->queue->posted.push_back(MSG{h, m, wp, lp, ticks(), {0, 0}, 0});
  w->queue->signal();
  return TRUE;
}

BOOL PostThreadMessageW(DWORD tid, UINT m, WPARAM wp, LPARAM lp) {
  if (tid == 0) return FALSE;
  if (tid == plat::thread_id()) myQueue();
  std::lock_guard lk(state().mu);
  auto it = state().queues.find(tid);
  if (it == state().queues.end()) return FALSE;
  it->second->posted.push_back(MSG{HWND{}, m, wp, lp, ticks(), {0, 0}, 0});
  it->second->signal();
  return TRUE;
}

void PostQuitMessage(int code) {
  Queue& q = myQueue();
  std::lock_guard lk(state().mu);
  q.quit = true;
  q.quitCode = code;
  q.signal();
}

BOOL PeekMessageW(MSG* m, HWND h, UINT first, UINT last, UINT remove) {
  Queue& q = myQueue();
  // The queues are looked at under the lock below whatever the flag says; the read only resets
  // the count, and a read per fetch would be a system call per message.
  if (q.woken.load()) q.drain();
  processSent(q);
  backendPump();
  MSG tmp;
  {
    std::lock_guard lk(state().mu);
    if (!nextMessage(q, &tmp, h, first, last, remove & PM_REMOVE, QS_ALLINPUT)) return FALSE;
  }
  if (haveHooks(WH_GETMESSAGE)) callHooks(WH_GETMESSAGE, HC_ACTION, remove & PM_REMOVE, LPARAM(&tmp));
  if (m) *m = tmp;
  return TRUE;
}

BOOL GetMessageW(MSG* m, HWND h, UINT first, UINT last) {
  Queue& q = myQueue();
  MSG tmp;
  while (!PeekMessageW(&tmp, h, first, last, PM_REMOVE)) sleepOn(q, {}, Clock::time_point::max(), true);
  if (m) *m = tmp;
  return tmp.message != WM_QUIT;
}

// The characters go ahead of input still waiting, as Win32 keeps input behind posted messages:
// keys typed quickly arrive as key, character, key, character.
BOOL TranslateMessage(const MSG* m) {
  if (!m || (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN) || m->lPrivate == 0) return FALSE;
  char32_t c = m->lPrivate;
  bool dead = c & kDeadKeyFlag;
  c &= ~kDeadKeyFlag;
  UINT out = m->message == WM_KEYDOWN ? (dead ? WM_DEADCHAR : WM_CHAR) : (dead ? WM_SYSDEADCHAR : WM_SYSCHAR);
  std::vector<WPARAM> units;
  if (c >= 0x10000) {
    units = {0xD800 + ((c - 0x10000) >> 10), 0xDC00 + ((c - 0x10000) & 0x3FF)};
  } else {
    units = {c};
  }
  std::lock_guard lk(state().mu);
  auto w = win(m->hwnd);
  if (!w || !w->queue) return TRUE;
  auto& posted = w->queue->posted;
  auto at = std::find_if(posted.begin(), posted.end(), [](const MSG& x) {
    return (x.message >= WM_KEYDOWN && x.message <= WM_SYSDEADCHAR) ||
           (x.message >= WM_MOUSEMOVE && x.message <= WM_MOUSEWHEEL);
  });
  for (WPARAM u : units) {
    at = posted.insert(at, MSG{m->hwnd, out, u, m->lParam, ticks(), {0, 0}, 0});
    ++at;
  }
  w->queue->signal();
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* m) {
  if (!m) return 0;
  if (m->message == WM_TIMER && m->lParam) {
    reinterpret_cast<TIMERPROC>(m->lParam)(m->hwnd, WM_TIMER, m->wParam, ticks());
    return 0;
  }
  if (uint32_t(m->hwnd) == 0) return 0;
  WNDPROC proc;
  {
    std::lock_guard lk(state().mu);
    auto w = win(m->hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return callProc(proc, m->hwnd, m->message, m->wParam, m->lParam);
}

// ---- Timers ---------------------------------------------------------------------------------
UINT_PTR SetTimer(HWND h, UINT_PTR id, UINT ms, TIMERPROC fn) {
  Queue* q = &myQueue();
  std::lock_guard lk(state().mu);
  if (uint32_t(h)) {
    auto w = win(h);
    if (!w || !w->queue) return 0;
    q = w->queue;
  } else {
    static UINT_PTR next = 0x7000;
    id = ++next;
  }
  ms = std::clamp<UINT>(ms, 10, 0x7FFFFFFF);  // the platform's minimum interval
  Timer t{h, id, ms, fn, Clock::now() + std::chrono::milliseconds(ms)};
  auto it = std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& x) { return x.w == h && x.id == id; });
  if (it != q->timers.end()) *it = t;
  else q->timers.push_back(t);
  q->signal();
  return uint32_t(h) && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND h, UINT_PTR id) {
  std::lock_guard lk(state().mu);
  for (auto& [tid, q] : state().queues) {
    auto n = std::erase_if(q->timers, [&](const Timer& t) { return t.w == h && t.id == id; });
    if (n) return TRUE;
  }
  return FALSE;
}

// ---- Waiting --------------------------------------------------------------------------------
DWORD MsgWaitForMultipleObjectsEx(DWORD n, const HANDLE* handles, DWORD ms, DWORD mask, DWORD) {
  Queue& q = myQueue();
  auto deadline = ms == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
  std::vector<pollfd> extra;
  for (DWORD i = 0; i < n; ++i) {
    auto* o = static_cast<WaitObject*>(handles[i]);
    if (!o) return WAIT_FAILED;
    extra.push_back({o->fd, POLLIN, 0});
  }
  for (;;) {
    q.drain();
    for (DWORD i = 0; i < n; ++i)
      if (signalled(static_cast<WaitObject*>(handles[i]))) return WAIT_OBJECT_0 + i;
    {
      std::lock_guard lk(state().mu);
      if ((mask & QS_SENDMESSAGE) && !q.incoming.empty()) return WAIT_OBJECT_0 + n;
    }
    processSent(q);  // a send the caller does not want to see is answered here
    backendPump();
    {
      std::lock_guard lk(state().mu);
      if (nextMessage(q, nullptr, HWND{}, 0, 0, false, mask)) return WAIT_OBJECT_0 + n;
    }
    if (Clock::now() >= deadline) return WAIT_TIMEOUT;
    sleepOn(q, extra, deadline, mask & QS_TIMER);
  }
}

DWORD MsgWaitForMultipleObjects(DWORD n, const HANDLE* handles, BOOL, DWORD ms, DWORD mask) {
  return MsgWaitForMultipleObjectsEx(n, handles, ms, mask, 0);
}

// ---- Capture, focus, activation ---------------------------------------------------------------
HWND SetCapture(HWND h) {
  Queue& q = myQueue();
  HWND old;
  {
    std::lock_guard lk(state().mu);
    if (!win(h)) return HWND{};
    old = q.capture;
    q.capture = h;
  }
  if (uint32_t(old) && old != h) SendMessageW(old, WM_CAPTURECHANGED, 0, LPARAM(uint32_t(h)));
  return old;
}

BOOL ReleaseCapture() {
  Queue& q = myQueue();
  HWND old;
  {
    std::lock_guard lk(state().mu);
    old = q.capture;
    q.capture = HWND{};
  }
  if (uint32_t(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() { return myQueue().capture; }

HWND SetFocus(HWND h) {
  Queue& q = myQueue();
  HWND top{};
  {
    std::lock_guard lk(state().mu);
    if (uint32_t(h)) {
      auto w = win(h);
      if (!w || w->queue != &q) return HWND{};
      top = topLevelOf(h);
    }
  }
  if (uint32_t(top) && q.active != top) {
    SetActiveWindow(top);
    if (q.focus == h) return top;
  }
  HWND old = q.focus;
  if (old == h) return old;
  // A CBT hook hears of the change first and may refuse it.
  if (haveHooks(WH_CBT) && callHooks(WH_CBT, HCBT_SETFOCUS, WPARAM(uint32_t(h)), LPARAM(uint32_t(old)))) return HWND{};
  {
    std::lock_guard lk(state().mu);
    q.focus = h;
  }
  if (uint32_t(old)) SendMessageW(old, WM_KILLFOCUS, WPARAM(uint32_t(h)), 0);
  if (uint32_t(h)) SendMessageW(h, WM_SETFOCUS, WPARAM(uint32_t(old)), 0);
  return old;
}

HWND GetFocus() { return myQueue().focus; }

HWND SetActiveWindow(HWND h) {
  Queue& q = myQueue();
  HWND old = q.active;
  {
    std::lock_guard lk(state().mu);
    if (uint32_t(h)) {
      auto w = win(h);
      if (!w || w->queue != &q) return HWND{};
      h = topLevelOf(h);
    }
    if (old == h) return old;
    q.active = h;
    if (uint32_t(h)) state().foreground = h;
  }
  if (uint32_t(old)) {
    SendMessageW(old, WM_NCACTIVATE, FALSE, 0);
    SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, LPARAM(uint32_t(h)));
    clipOwnerLost(old);
  }
  if (uint32_t(h)) {
    SendMessageW(h, WM_NCACTIVATE, TRUE, 0);
    SendMessageW(h, WM_ACTIVATE, WA_ACTIVE, LPARAM(uint32_t(old)));
  }
  return old;
}

HWND GetActiveWindow() { return myQueue().active; }

HWND GetForegroundWindow() {
  std::lock_guard lk(state().mu);
  return state().foreground;
}

BOOL SetForegroundWindow(HWND h) {
  if (!IsWindow(h)) return FALSE;
  SendMessageW(h, kActivate, 0, 0);
  return TRUE;
}

BOOL MessageBeep(UINT) { return TRUE; }

// ---- The default procedure -----------------------------------------------------------------
namespace {
// Registered on first need: the same number in every process of the user.
UINT repaintMessage() {
  static const UINT id = RegisterWindowMessageW(u"KALO Layer Repaint Every Window");
  return id;
}
}  // namespace

void kalo::wl::repaintEveryWindow() { PostMessageW(HWND_BROADCAST, repaintMessage(), 0, 0); }

LRESULT DefWindowProcW(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m >= 0xC000 && m == repaintMessage()) {
    RedrawWindow(h, nullptr, HRGN{}, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    return 0;
  }
  if (LRESULT r; ncDefProc(h, m, wp, lp, r)) return r;
  if (LRESULT r; contextMenuDefProc(h, m, wp, lp, r)) return r;
  switch (m) {
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT: {
      std::lock_guard lk(state().mu);
      auto w = win(h);
      if (!w) return FALSE;
      w->text = u16(reinterpret_cast<LPCWSTR>(lp));
      if (w->native) backendSetText(*w);
      return TRUE;
    }
    case WM_GETTEXT: {
      std::lock_guard lk(state().mu);
      auto w = win(h);
      auto* buf = reinterpret_cast<LPWSTR>(lp);
      if (!w || !buf || wp == 0) return 0;
      size_t k = std::min(w->text.size(), size_t(wp - 1));
      std::copy(w->text.begin(), w->text.begin() + long(k), buf);
      buf[k] = 0;
      return LRESULT(k);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard lk(state().mu);
      auto w = win(h);
      return w ? LRESULT(w->text.size()) : 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH b;
      {
        std::lock_guard lk(state().mu);
        auto w = win(h);
        if (!w || !w->cls) return 0;
        b = w->cls->background;
      }
      if (uint32_t(b) == 0) return 0;
      if (uint32_t(b) <= 31) b = GetSysColorBrush(int(uint32_t(b)) - 1);  // COLOR_x + 1
      RECT r;
      GetClientRect(h, &r);
      FillRect(HDC(uint32_t(wp)), &r, b);
      return 1;
    }
    case WM_CLOSE: DestroyWindow(h); return 0;
    case WM_NCLBUTTONDOWN:
      if (wp == HTMENU) trackMenuBar(h, -1, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      return 0;
    case WM_SYSKEYDOWN:
      if (wp == VK_F10) menuBarKey(GetAncestor(h, GA_ROOT), VK_F10, 0);
      return 0;
    case WM_SYSKEYUP:
      if (wp == VK_MENU) menuBarKey(GetAncestor(h, GA_ROOT), VK_MENU, 0);
      return 0;
    case WM_SYSCHAR: menuBarKey(GetAncestor(h, GA_ROOT), 0, char16_t(wp)); return 0;
    case WM_NCHITTEST: return HTCLIENT;
    case WM_MOUSEACTIVATE: {
      HWND p = GetParent(h);
      if (uint32_t(p) && (GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD))
        if (LRESULT r = SendMessageW(p, m, wp, lp)) return r;
      return MA_ACTIVATE;
    }
    case WM_ACTIVATE:
      if (LOWORD(wp) != WA_INACTIVE) {
        HWND f = GetFocus();
        if (f != h && !IsChild(h, f)) SetFocus(h);
      }
      return 0;
    case WM_NCACTIVATE: return TRUE;
    case WM_MOUSEWHEEL: {
      HWND p = GetParent(h);
      if (uint32_t(p) && (GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD)) return SendMessageW(p, m, wp, lp);
      return 0;
    }
  }
  return 0;
}

// ---- Input routing ----------------------------------------------------------------------------
namespace kalo::wl {

void routeMouse(UINT message, int x, int y, WPARAM keys) {
  State& s = state();
  HWND target{}, top{};
  bool needActivate = false, captured = false;
  {
    std::lock_guard lk(s.mu);
    if (auto fg = win(s.foreground); fg && fg->queue && uint32_t(fg->queue->capture)) {
      target = fg->queue->capture;
      captured = true;
    } else {
      target = hitTest(POINT{x, y});
    }
    noteCursorPos(x, y);
    if (uint32_t(target)) top = topLevelOf(target);
    bool down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
    needActivate = down && top != s.foreground;
  }
  // The window says which part of it the point is on, and picks the cursor shown there.
  LRESULT hit = !uint32_t(target) ? LRESULT(HTNOWHERE)
                : captured        ? LRESULT(HTCLIENT)
                                  : SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(x, y));
  trackMouseMoved(target, POINT{x, y}, hit == HTCLIENT, keys);
  if (hit == HTTRANSPARENT || !uint32_t(target)) return;
  if (!captured &&
      (message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN))
    SendMessageW(target, WM_SETCURSOR, WPARAM(uint32_t(target)), MAKELPARAM(int(hit), int(message)));
  if (haveHooks(WH_MOUSE)) {  // a hook that answers nonzero swallows the input
    MOUSEHOOKSTRUCT mh{{x, y}, target, UINT(hit), 0};
    if (callHooks(WH_MOUSE, HC_ACTION, message, LPARAM(&mh))) return;
  }
  if (needActivate) {
    LRESULT r = SendMessageW(target, WM_MOUSEACTIVATE, WPARAM(uint32_t(top)), MAKELPARAM(int(hit), int(message)));
    if (r == MA_ACTIVATE || r == MA_ACTIVATEANDEAT) SendMessageW(top, kActivate, 0, 0);
    if (r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT) return;
  }
  std::lock_guard lk(s.mu);
  auto w = win(target);
  if (!w || !w->queue) return;
  // Double clicks are made here, for classes that ask for them.
  static HWND lastWin{};
  static UINT lastMsg = 0;
  static Clock::time_point lastTime;
  static POINT lastPt;
  bool down = message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN;
  if (down) {
    auto now = Clock::now();
    if (lastWin == target && lastMsg == message && now - lastTime < std::chrono::milliseconds(500) &&
        std::abs(lastPt.x - x) <= 2 && std::abs(lastPt.y - y) <= 2 && w->cls && (w->cls->style & CS_DBLCLKS)) {
      lastMsg = 0;
      message += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
    } else {
      lastWin = target, lastMsg = message, lastTime = now, lastPt = {x, y};
    }
  }
  if (hit != HTCLIENT) {  // the frame: the non-client form of the message, in screen coordinates
    UINT nm = message == WM_MOUSEMOVE ? UINT(WM_NCMOUSEMOVE) : UINT(message - WM_LBUTTONDOWN + UINT(WM_NCLBUTTONDOWN));
    if (message != WM_MOUSEWHEEL) {
      w->queue->posted.push_back(MSG{target, nm, WPARAM(hit), MAKELPARAM(x, y), ticks(), {x, y}, 0});
      w->queue->signal();
    }
    return;
  }
  POINT o = clientOrigin(*w);
  w->queue->posted.push_back(MSG{target, message, keys, MAKELPARAM(x - o.x, y - o.y), ticks(), {x, y}, 0});
  w->queue->signal();
}

void routeKey(bool down, UINT vk, UINT scan, char32_t ch, bool alt) {
  bool repeat = down && keyHeld(vk);  // the previous-state bit
  noteKey(down, vk, scan);
  State& s = state();
  std::lock_guard lk(s.mu);
  auto fg = win(s.foreground);
  Queue* q = fg ? fg->queue : nullptr;
  HWND target = q ? (uint32_t(q->focus) ? q->focus : q->active) : HWND{};
  LPARAM lp = 1 | LPARAM((scan & 0x1FF) << 16);
  if (!win(target)) {  // no message to take: the state changes now
    noteTakenKey(MSG{HWND{}, down ? UINT(WM_KEYDOWN) : UINT(WM_KEYUP), vk, lp, 0, {0, 0}, kInputKeyFlag});
    return;
  }
  // Alt opens the menu bar only when released with no other key pressed while it was held
  // (Alt+key typed an APL character or chose a shortcut): else its release is a plain key up.
  static bool altAlone = false;
  if (down) altAlone = vk == VK_MENU ? (repeat ? altAlone : true) : false;
  // F10 is a system key of its own, as on Win32: it takes the window to its menu bar (with Ctrl it
  // stays a plain key).
  bool sys = (alt && (down || vk != VK_MENU || altAlone)) || (vk == VK_F10 && !keyHeld(VK_CONTROL));
  UINT m = sys ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
  // The context bit goes with the system messages: a plain key up has none.
  lp |= (alt && (sys || down) ? LPARAM(1) << 29 : 0) | (down ? (repeat ? LPARAM(1) << 30 : 0) : (LPARAM(3) << 30));
  q->posted.push_back(MSG{target, m, vk, lp, ticks(), {0, 0}, (down ? DWORD(ch) : 0) | kInputKeyFlag});
  q->signal();
}

void injectMouse(UINT message, int x, int y, WPARAM keys) { routeMouse(message, x, y, keys); }
void injectKey(bool down, UINT vk, UINT scan, char32_t ch, bool alt) { routeKey(down, vk, scan, ch, alt); }

}  // namespace kalo::wl
