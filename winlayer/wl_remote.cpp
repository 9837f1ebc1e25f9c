// Windows of other processes. A process that makes windows takes a slot in the user's table of
// window processes; its window handles carry slot + 1 as their tag, so a handle names one window
// on the machine. The process listens on a Unix seqpacket socket named after its slot; a post,
// send or query for another process's window is one connection carrying one request and one
// answer. A peer that dies closes its end, so a waiting sender fails at once instead of hanging.
#include "wl_internal.h"

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "plat_kobj.h"
#include "plat_proctab.h"

namespace kalo::wl {
namespace {

constexpr uint32_t kMagic = 0x524c574b;
constexpr uint32_t kMaxTag = 0xFF;
constexpr uint32_t kMaxTops = 1024;  // top-level windows one answer lists

enum class Req : uint32_t { post = 1, send = 2, query = 3, tops = 4, answer = 5 };

// One request or answer; an answer to `tops` is followed by `count` window handles.
struct Wire {
  uint32_t magic = kMagic;
  Req kind{};
  uint32_t hwnd = 0, msg = 0;
  uint64_t wp = 0;
  int64_t lp = 0, result = 0;
  uint32_t ok = 0, tid = 0;
  int32_t pid = 0;
  uint32_t count = 0;
};

// Checks a record read from a socket before anything else looks at it.
bool decode(const uint8_t* p, size_t n, Wire& out, std::vector<uint32_t>* handles) {
  if (n < sizeof(Wire)) return false;
  std::memcpy(&out, p, sizeof out);
  if (out.magic != kMagic || out.kind < Req::post || out.kind > Req::answer) return false;
  if (out.kind != Req::answer) return n == sizeof(Wire);
  if (out.count > kMaxTops || n != sizeof(Wire) + size_t(out.count) * 4) return false;
  if (handles) {
    handles->resize(out.count);
    if (out.count) std::memcpy(handles->data(), p + sizeof(Wire), size_t(out.count) * 4);
  }
  return true;
}

// Win32 marshals these system messages' pointed-to data between processes; this layer does not,
// so they are refused rather than handing a foreign address to a window procedure.
constexpr UINT kPointerMessages[] = {
    WM_CREATE,
    WM_SETTEXT,
    WM_GETTEXT,
    WM_GETMINMAXINFO,
    WM_WINDOWPOSCHANGING,
    WM_WINDOWPOSCHANGED,
    WM_NOTIFY,
    WM_NCCREATE,
    WM_COMPAREITEM,
    0x002B /* WM_DRAWITEM */,
    0x002C /* WM_MEASUREITEM */,
    0x002D /* WM_DELETEITEM */,
    0x004A /* WM_COPYDATA */,
    0x0053 /* WM_HELP */,
    0x007C /* WM_STYLECHANGING */,
    0x007D /* WM_STYLECHANGED */,
    0x0083 /* WM_NCCALCSIZE */,
};

std::string portPath(uint32_t tag) { return plat::kobj_path("w", "wlport" + std::to_string(tag)); }

bool fillAddress(sockaddr_un& a, uint32_t tag) {
  std::string p = portPath(tag);
  if (p.size() >= sizeof a.sun_path) return false;
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
  return true;
}

bool sendRecord(int fd, const Wire& w, const std::vector<uint32_t>& extra = {}) {
  std::vector<uint8_t> buf(sizeof w + extra.size() * 4);
  std::memcpy(buf.data(), &w, sizeof w);
  if (!extra.empty()) std::memcpy(buf.data() + sizeof w, extra.data(), extra.size() * 4);
  return send(fd, buf.data(), buf.size(), MSG_NOSIGNAL) == ssize_t(buf.size());
}

// ---- This process's registration and listener --------------------------------------------------
struct Registration {
  std::mutex mu;
  pid_t pid = 0;       // the process that registered (a forked child registers anew)
  std::string prefix;  // the kernel-object namespace registered in (tests change it)
  uint32_t tag = 0;
  std::unique_ptr<plat::ProcessTable> table;
};
Registration& reg() {
  static auto* r = new Registration;  // the listener uses it until the process ends
  return *r;
}

// This process's tag for the quick test of every message's handle; a forked child has none
// until it makes a window of its own.
std::atomic<uint32_t> liveTag{0};
void forgetTagInChild() { liveTag.store(0); }

// The table of the current namespace, opened on first use (caller holds r.mu).
plat::ProcessTable* tableOf(Registration& r) {
  std::string pre = plat::kobj_prefix();
  if (r.table && r.prefix == pre && r.pid == getpid()) return r.table.get();
  if (r.table) {
    if (r.pid == getpid()) r.table->release();
    else r.table->forget_after_fork();
    r.table->close();
    r.table.reset();
  }
  r.pid = getpid(), r.prefix = pre, r.tag = 0;
  liveTag.store(0);
  auto t = std::make_unique<plat::ProcessTable>();
  if (t->open(plat::kobj_path("s", "wlprocs")) != 0) return nullptr;
  r.table = std::move(t);
  return r.table.get();
}

bool peerIsUs(int fd) {
  ucred c{};
  socklen_t n = sizeof c;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &n) == 0 && c.uid == getuid();
}

// Serves one request; the connection is closed here, or handed to the window's thread (a send).
void serve(int fd, const Wire& in) {
  Wire out;
  out.kind = Req::answer;
  std::vector<uint32_t> tops;
  {
    State& s = state();
    std::lock_guard lk(s.mu);
    auto w = in.kind == Req::tops ? nullptr : win(HWND(in.hwnd));
    bool alive = w && w->queue;
    switch (in.kind) {
      case Req::post:
        if (alive && !refusedAcross(in.msg)) {
          w->queue->posted.push_back(MSG{HWND(in.hwnd), in.msg, WPARAM(in.wp), LPARAM(in.lp), 0, {0, 0}, 0});
          w->queue->signal();
          out.ok = 1;
        }
        break;
      case Req::send:
        if (alive && !refusedAcross(in.msg)) {
          auto sent = std::make_shared<Sent>();
          sent->w = HWND(in.hwnd), sent->m = in.msg, sent->wp = WPARAM(in.wp), sent->lp = LPARAM(in.lp);
          sent->replyFd = fd;
          w->queue->incoming.push_back(sent);
          w->queue->signal();
          return;
        }
        break;
      case Req::query:
        if (alive) out.ok = 1, out.tid = w->queue->tid, out.pid = int32_t(getpid());
        break;
      case Req::tops:
        if (auto d = win(s.desktop))
          for (HWND c : d->children)
            if (auto cw = win(c); cw && cw->queue && tops.size() < kMaxTops) tops.push_back(uint32_t(c));
        out.ok = 1, out.count = uint32_t(tops.size());
        break;
      default: break;
    }
  }
  sendRecord(fd, out, tops);
  close(fd);
}

[[noreturn]] void listenLoop(int lfd) {
  std::vector<pollfd> fds{{lfd, POLLIN, 0}};
  std::vector<uint8_t> buf(sizeof(Wire) + 16);
  for (;;) {
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    std::vector<pollfd> keep{fds[0]};
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) {
        keep.push_back(fds[i]);
        continue;
      }
      ssize_t n = recv(fds[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        keep.push_back(fds[i]);
        continue;
      }
      Wire in;
      if (n > 0 && decode(buf.data(), size_t(n), in, nullptr) && in.kind != Req::answer) serve(fds[i].fd, in);
      else close(fds[i].fd);
    }
    fds.swap(keep);
    if (fds[0].revents & POLLIN) {
      int c = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0 && !peerIsUs(c)) close(c), c = -1;
      if (c >= 0) fds.push_back({c, POLLIN, 0});
    }
  }
}

// Takes a slot and binds its socket; the tag, or 0 when any step fails.
uint32_t registerProcess(plat::ProcessTable& table) {
  table.reap();
  if (!table.take(getpid())) return 0;
  uint32_t tag = uint32_t(table.slot()) + 1;
  sockaddr_un a;
  int fd = tag < kMaxTag && fillAddress(a, tag) ? socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0) : -1;
  if (fd >= 0) {
    unlink(a.sun_path);  // left by the slot's previous, ended owner
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || chmod(a.sun_path, 0600) != 0 ||
        ::listen(fd, 64) != 0)
      close(fd), fd = -1;
  }
  if (fd < 0) {
    table.release();
    return 0;
  }
  std::thread(listenLoop, fd).detach();
  return tag;
}

// A connection to the process of the handle's tag, or -1.
int connectTo(uint32_t tag) {
  sockaddr_un a;
  if (!fillAddress(a, tag)) return -1;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The listener must be this user's too: what it answers is taken as another window's facts.
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !peerIsUs(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends a request and waits for its answer until the deadline; a sender that serves keeps
// handling sends made to this thread meanwhile, so two processes sending to each other go on.
bool exchange(uint32_t tag, const Wire& req, Wire& ans, std::vector<uint32_t>* handles, Queue* serveQ,
              Clock::time_point deadline) {
  int fd = connectTo(tag);
  if (fd < 0) return false;
  bool got = false;
  if (sendRecord(fd, req)) {
    std::vector<uint8_t> buf(sizeof(Wire) + kMaxTops * 4);
    for (;;) {
      if (serveQ) {
        serveQ->drain();
        serveSent(*serveQ);
      }
      pollfd p[2] = {{fd, POLLIN, 0}, {serveQ ? serveQ->wake : -1, POLLIN, 0}};
      int ms = -1;
      if (deadline != Clock::time_point::max())
        ms = int(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count() + 1));
      int r = poll(p, serveQ ? 2 : 1, ms);
      if (r < 0 && errno == EINTR) continue;
      if (p[0].revents) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        got = n > 0 && decode(buf.data(), size_t(n), ans, handles) && ans.kind == Req::answer;
        break;
      }
      if (r < 0 || (r == 0 && Clock::now() >= deadline)) break;
    }
  }
  close(fd);
  return got;
}

// Requests that the listener answers by itself are bounded; a live peer answers at once.
Clock::time_point shortDeadline() { return Clock::now() + std::chrono::seconds(5); }

}  // namespace

uint32_t localTag() {
  Registration& r = reg();
  std::lock_guard lk(r.mu);
  // A forked child clears liveTag, so a tag that is still live is this process's own.
  if (r.tag && liveTag.load() == r.tag && r.prefix == plat::kobj_prefix()) return r.tag;
  static bool hooked = pthread_atfork(nullptr, nullptr, forgetTagInChild) == 0;
  (void)hooked;
  plat::ProcessTable* t = tableOf(r);
  if (t && t->slot() < 0) r.tag = registerProcess(*t);
  liveTag.store(r.tag);
  return r.tag;
}

bool isRemote(HWND h) {
  uint32_t t = tagOf(uint32_t(h));
  return t != 0 && t != liveTag.load();
}

bool refusedAcross(UINT m) {
  for (UINT p : kPointerMessages)
    if (m == p) return true;
  return false;
}

bool remotePost(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (refusedAcross(m)) return false;
  Wire req, ans;
  req.kind = Req::post, req.hwnd = uint32_t(h), req.msg = m, req.wp = wp, req.lp = lp;
  return exchange(tagOf(uint32_t(h)), req, ans, nullptr, nullptr, shortDeadline()) && ans.ok;
}

bool remoteSend(HWND h, UINT m, WPARAM wp, LPARAM lp, bool serveIncoming, DWORD ms, LRESULT* result) {
  if (refusedAcross(m)) return false;
  Wire req, ans;
  req.kind = Req::send, req.hwnd = uint32_t(h), req.msg = m, req.wp = wp, req.lp = lp;
  auto deadline = ms == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
  if (!exchange(tagOf(uint32_t(h)), req, ans, nullptr, serveIncoming ? &myQueue() : nullptr, deadline) || !ans.ok)
    return false;
  if (result) *result = LRESULT(ans.result);
  return true;
}

bool remoteQuery(HWND h, DWORD* tid, DWORD* pid) {
  Wire req, ans;
  req.kind = Req::query, req.hwnd = uint32_t(h);
  if (!exchange(tagOf(uint32_t(h)), req, ans, nullptr, nullptr, shortDeadline()) || !ans.ok) return false;
  if (tid) *tid = ans.tid;
  if (pid) *pid = DWORD(ans.pid);
  return true;
}

std::vector<HWND> otherTopLevels() {
  std::vector<int> slots;
  uint32_t mine;
  {
    Registration& r = reg();
    std::lock_guard lk(r.mu);
    plat::ProcessTable* t = tableOf(r);
    if (!t) return {};
    slots = t->used_slots();
    mine = r.tag;
  }
  std::vector<HWND> out;
  for (int s : slots) {
    uint32_t tag = uint32_t(s) + 1;
    if (tag == mine || tag >= kMaxTag) continue;
    Wire req, ans;
    req.kind = Req::tops;
    std::vector<uint32_t> hs;
    if (!exchange(tag, req, ans, &hs, nullptr, shortDeadline())) continue;  // ended, or never listened
    for (uint32_t h : hs)
      if (tagOf(h) == tag) out.push_back(HWND(h));
  }
  return out;
}

void answerRemote(int fd, LRESULT result, bool ok) {
  Wire out;
  out.kind = Req::answer;
  out.ok = ok ? 1 : 0;
  out.result = result;
  sendRecord(fd, out);  // the sender may have given up: then nobody reads it
  close(fd);
}

}  // namespace kalo::wl
