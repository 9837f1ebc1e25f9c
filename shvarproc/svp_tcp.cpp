// TCP/IP coupling: connections to the shared variable processors of other machines, their
// receive threads and proxies, the records sent for remote partners, and the hand-over of
// requests to the process that owns a connection. The local-only build keeps the entry
// points and does nothing in them.
#include "kalo/svptcp.h"

#include <cstdlib>
#include <cstring>

#include "svp_internal.h"
#include "svp_tcp.h"

#if !KALO_SVP_LOCAL
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "kalo/cdr.h"
#include "kalo/options.h"
#include "svpprofile.h"
#endif

namespace svp {

bool proxy_side(const SCB* s, int k) {
  const PCB* p = valid_pcb(s->side[k].pcb);
  return p && (p->flags & PCB_REMOTE);
}

}  // namespace svp

#if KALO_SVP_LOCAL

namespace svp {
int send_remote(int, SCB*, int) { return 0; }
void open_remote(SCB*, PCB*) {}
void tcp_close_connections() {}
void forget_socket(int) {}
void release_proxy_cipher(PCB*) {}
}  // namespace svp

extern "C" {
void NewXda(XdaArg* arg) { std::free(arg); }
int putsharex(void*, void*) { return 0; }
int putrefx(void*, void*) { return 0; }
int putspecx(void*, void*) { return 0; }
int putacvx(void*, void*) { return 0; }
int putretractx(void*, void*) { return 0; }
int pssend(const void*, int) { return 0; }
int getsysid(uint32_t* addr) {
  *addr = 0;
  return -3;
}
uint32_t getIPaddr(void) { return 0; }
int svphandover(void) { return 2; }
void svpxdaclose(void) {}
}

#else

namespace svp {
namespace {

using namespace xda;

constexpr int kConnectMs = 2000;  // connecting to a peer, under the machine-wide lock
constexpr int kQueryMs = 2000;    // the port server's answer
constexpr int kSendMs = 10000;    // one record, however large, by a connection's writer
// The owner of a connection only queues what we hand over; the wait, made holding the
// machine-wide lock, is bounded as every such wait is.
constexpr int kHandOverMs = kLockWaitMs;
constexpr int kCloseWaitMs = 3000;  // receive threads ending when the process closes them
constexpr uint32_t kNoSocket = 0xFFFFFFFFu;

// ---- connections of this process ----

using Clock = std::chrono::steady_clock;
int send_all(int fd, const void* buf, size_t n, Clock::time_point end);

// A connection's records go out in order through its writer thread, which sends them without
// any lock of the processor: a request only queues its record, so a partner that stops
// reading holds up no one. A record that cannot go out whole, or a queue beyond its bound,
// leaves the stream unusable: the connection is shut down and its receive thread closes it.
class Conn {
 public:
  explicit Conn(int fd) : fd_(fd), writer_([this] { write(); }) {}
  ~Conn() { halt(); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Queues one record; 0, or -1 with *err when the connection is broken or its queue full.
  int post(std::vector<uint8_t>&& rec, int* err) {
    std::lock_guard<std::mutex> lk(mu_);
    if (broken_ || stop_) {
      *err = EPIPE;
      return -1;
    }
    if (queued_ + rec.size() > bound()) {
      *err = ENOBUFS;
      break_locked();
      return -1;
    }
    queued_ += rec.size();
    out_.push_back(std::move(rec));
    cv_.notify_one();
    return 0;
  }
  // Sends what is queued (a bounded time) and ends the writer.
  void halt() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
  }

  std::atomic<bool> ident_sent{false};

 private:
  // Two of the largest records: a value can be queued while the one before still goes out.
  static uint64_t bound() { return 2 * max_record(static_cast<uint32_t>(AB() ? AB()->parms.maxsv : 0)) + kRecord; }
  void break_locked() {
    broken_ = true;
    out_.clear();
    queued_ = 0;
    shutdown(fd_, SHUT_RDWR);
  }
  void write() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return stop_ || !out_.empty(); });
      if (out_.empty()) return;
      std::vector<uint8_t> rec = std::move(out_.front());
      out_.pop_front();
      lk.unlock();
      int err = send_all(fd_, rec.data(), rec.size(), Clock::now() + std::chrono::milliseconds(kSendMs));
      lk.lock();
      queued_ -= std::min<uint64_t>(queued_, rec.size());
      if (err && !broken_) {
        break_locked();
        lk.unlock();
        qmsgf(2, "Local: Send error on socket %i, rc %d", fd_, err);
        lk.lock();
      }
    }
  }

  const int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t> > out_;
  uint64_t queued_ = 0;
  bool stop_ = false, broken_ = false;
  std::thread writer_;  // last: it starts at once
};

struct Registry {
  std::mutex mu;
  std::condition_variable cv;
  std::map<int, std::shared_ptr<Conn> > conns;
  int threads = 0;
  bool closing = false;
};

// Kept for the life of the process: detach at exit still closes through it.
Registry& reg() {
  static Registry& r = *new Registry;
  return r;
}

std::shared_ptr<Conn> conn_of(int fd, bool create = false) {
  std::lock_guard<std::mutex> lk(reg().mu);
  auto it = reg().conns.find(fd);
  if (it != reg().conns.end()) return it->second;
  if (!create) return nullptr;
  std::shared_ptr<Conn> c;
  try {
    c = std::make_shared<Conn>(fd);
  } catch (const std::system_error&) {
    return nullptr;  // no writer thread: the connection cannot be served
  }
  reg().conns[fd] = c;
  return c;
}

bool closing() {
  std::lock_guard<std::mutex> lk(reg().mu);
  return reg().closing;
}

// ---- sockets ----

uint32_t machine_addr() {
  if (AB()) return AB()->ipaddr;
  uint32_t a = 0;
  return getsysid(&a) == 0 ? a : 0;
}

sockaddr_in inet(uint32_t host_addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(host_addr);
  sa.sin_port = htons(port);
  return sa;
}

// A stream socket bound to this machine's address, so the peer sees the address that its
// profile names. *stage tells which step failed (0 socket, 1 bind).
int bound_socket(int* err, int* stage) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = errno;
    *stage = 0;
    return -1;
  }
  sockaddr_in me = inet(machine_addr(), 0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    *err = errno;
    *stage = 1;
    close(fd);
    return -1;
  }
  return fd;
}

int connect_within(int fd, uint32_t host_addr, uint16_t port, int ms) {
  sockaddr_in to = inet(host_addr, port);
  int fl = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ? 0 : errno;
  if (rc == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    while ((n = poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    if (n == 0) rc = ETIMEDOUT;
    else {
      socklen_t l = sizeof rc;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &rc, &l) != 0) rc = errno;
    }
  }
  fcntl(fd, F_SETFL, fl);
  return rc;
}

int ms_left(Clock::time_point end) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return d > 0 ? static_cast<int>(d) : 0;
}

// Sends all n bytes before the deadline. 0 or the error.
int send_all(int fd, const void* buf, size_t n, Clock::time_point end) {
  const char* p = static_cast<const char*>(buf);
  while (n) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k > 0) {
      p += k;
      n -= static_cast<size_t>(k);
      continue;
    }
    if (k < 0 && errno == EINTR) continue;
    if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    int left = ms_left(end);
    if (!left) return ETIMEDOUT;
    pollfd pf{fd, POLLOUT, 0};
    if (poll(&pf, 1, left) < 0 && errno != EINTR) return errno;
  }
  return 0;
}

// Receives exactly n bytes before the deadline. 0, ECONNRESET when the peer closed, or the error.
int recv_within(int fd, void* buf, size_t n, int ms) {
  char* p = static_cast<char*>(buf);
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (n) {
    pollfd pf{fd, POLLIN, 0};
    int r = poll(&pf, 1, ms_left(end));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return ETIMEDOUT;
    ssize_t k = recv(fd, p, n, MSG_DONTWAIT);
    if (k == 0) return ECONNRESET;
    if (k < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return 0;
}

// Sends the pieces of one record on a connection of this process. A record that could not go
// out whole leaves the stream unusable: the connection is shut down, and its receive thread
// closes it.
int send_record(int fd, std::initializer_list<std::pair<const void*, size_t> > parts, int* err) {
  auto c = conn_of(fd);
  if (!c) {
    *err = EBADF;
    return -1;
  }
  std::vector<uint8_t> rec;
  try {
    size_t n = 0;
    for (auto& part : parts) n += part.second;
    rec.reserve(n);
    for (auto& [p, k] : parts)
      rec.insert(rec.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + k);
  } catch (const std::bad_alloc&) {
    *err = ENOMEM;
    return -1;
  }
  return c->post(std::move(rec), err);
}

class SocketSource : public ByteSource {
 public:
  explicit SocketSource(int fd) : fd_(fd) {}
  // Reads end with ETIMEDOUT once `end` has passed (Clock::time_point::max(): never).
  void deadline(Clock::time_point end) { end_ = end; }
  int read_exact(uint8_t* buf, size_t n) override {
    while (n) {
      if (end_ != Clock::time_point::max()) {
        pollfd pf{fd_, POLLIN, 0};
        int r = poll(&pf, 1, ms_left(end_));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -errno;
        if (r == 0) return -ETIMEDOUT;
      }
      ssize_t k = recv(fd_, buf, n, 0);
      if (k == 0) return 0;
      if (k < 0) {
        if (errno == EINTR) continue;
        return -errno;
      }
      buf += k;
      n -= static_cast<size_t>(k);
    }
    return 1;
  }

 private:
  int fd_;
  Clock::time_point end_ = Clock::time_point::max();
};

// A setting in milliseconds or a count: a positive number, else the default.
int positive_setting(const char* name, int dflt) {
  char* v = GetSvpOpt(name);
  int n = v ? atoi(v) : 0;
  std::free(v);
  return n > 0 ? n : dflt;
}

// How long a connection may stay without an identification.
int ident_limit_ms() {
  static const int ms = positive_setting("SVPIDENTTIME", 10000);
  return ms;
}

std::string dotted(uint32_t host_addr) {
  char b[16];
  formatIP(b, host_addr);
  return b;
}

// ---- cipher routines of proxies ----

struct CipherObject : plat::KObject {
  SvpCipher rtn = nullptr;
  void* lib = nullptr;
  ~CipherObject() override { svpprof::release_cipher(lib); }
};

unsigned addr_word(SvpCipher f) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(f)); }

// ---- records for a remote partner ----

int side_index(const SCBSIDE* sd, const SCB* s) { return sd == &s->side[0] ? 0 : 1; }

// The remote processor a side stands for: its proxy, or the addressee before it signed on.
ProcId remote_id(const SCBSIDE* sd, const SCB* s) {
  if (const PCB* p = valid_pcb(sd->pcb)) return p->id;
  return s->offeredto;
}

bool usable(const SCBSIDE* sd, const SCB* s) {
  return s && sd && sd->pid == g.pid && sd->socket != kNoSocket && (sd == &s->side[0] || sd == &s->side[1]);
}

int put_fixed(uint8_t type, SCBSIDE* sd, SCB* s, int* err) {
  if (!usable(sd, s)) {
    *err = EBADF;
    return -1;
  }
  uint8_t rec[kRecord];
  const SCBSIDE& mine = s->side[1 - side_index(sd, s)];
  build_op(rec, type, T(s), s->remotescb, s->name, static_cast<uint8_t>(mine.acv));
  return send_record(static_cast<int>(sd->socket), {{rec, sizeof rec}}, err);
}

int send_ident(int fd, const ProcId& sender, const ProcId& target, bool nofailref, int* err) {
  uint8_t rec[kRecord];
  build_ident(rec, T_IDENT, &sender, &target, nofailref);
  return send_record(fd, {{rec, sizeof rec}}, err);
}

// One of the fixed operation records, with its trace line.
int put_op(uint8_t type, void* side, void* scb) {
  auto* sd = static_cast<SCBSIDE*>(side);
  auto* s = static_cast<SCB*>(scb);
  int err = 0;
  const bool ok = put_fixed(type, sd, s, &err) == 0;
  const ProcId to = s ? remote_id(sd, s) : ProcId{};
  const char* name = s ? s->name : "";
  const int sock = sd ? static_cast<int>(sd->socket) : -1;
  switch (type) {
    case T_SHARE:
      if (ok) qmsgf(0, "\tLocal: Share of %s sent on socket %i", name, sock);
      else qmsgf(2, "Local: Share of %s send error on socket %i, rc %d", name, sock, err);
      break;
    case T_SETACV:
      if (ok)
        qmsgf(0, "\tLocal: Setacv of %s sent on socket %i to %d,%d,%d", name, sock, to.proc, to.parent, to.pparent);
      else
        qmsgf(2, "Local: Setacv of %s to %d.%d.%d send error on socket %i, rc %d", name, to.proc, to.parent, to.pparent,
              sock, err);
      break;
    case T_REF:
      if (ok) qmsgf(0, "\tLocal: Ref of %s sent to %d,%d,%d on socket %i", name, to.proc, to.parent, to.pparent, sock);
      else
        qmsgf(2, "Local: Ref of %s to %d.%d.%d send error on socket %i, rc %d", name, to.proc, to.parent, to.pparent,
              sock, err);
      break;
    case T_RETRACT:
      if (ok)
        qmsgf(0, "\tLocal: Retract of %s sent on socket %i to %d,%d,%d", name, sock, to.proc, to.parent, to.pparent);
      else
        qmsgf(2, "Local: Retract of %s to %d,%d,%d send error on socket %i, rc %d", name, to.proc, to.parent,
              to.pparent, sock, err);
      break;
  }
  return ok ? 0 : -1;
}

// ---- opening a connection ----

// Asks the port server on the machine of `to` for the port of its user's TCP/IP server.
uint16_t psquery(const ProcId& to) {
  int err = 0, stage = 0;
  int fd = bound_socket(&err, &stage);
  if (fd < 0) {
    if (stage == 0) qmsgf(2, "Local: psquery socket error, rc %d", err);
    else qmsgf(2, "Local: psquery bind error, rc %d", err);
    return 0;
  }
  qmsgf(0, "\tLocal: psquery socket %i obtained", fd);
  uint16_t port = 0;
  if ((err = connect_within(fd, to.addr, AB()->port, kConnectMs)) != 0) {
    qmsgf(2, "Local: psquery connect error, rc %d", err);
    if (AB()->peerpid <= 0)
      qmsgf(2, "Local: psquery can't contact port server on socket %i. Cross system sharing might not be started", fd);
  } else {
    qmsgf(0, "\tLocal: psquery connection open on socket %i", fd);
    uint8_t rec[kPsr];
    build_psr(rec, PSR_QUERY, to.userid, 0);
    if ((err = send_all(fd, rec, sizeof rec, Clock::now() + std::chrono::milliseconds(kQueryMs))) != 0) {
      qmsgf(2, "Local: psquery send error on socket %i, rc %d", fd, err);
    } else {
      qmsgf(0, "\tLocal: psquery for %i,%i,%i sent (port %d)", to.proc, to.parent, to.pparent, AB()->port);
      if ((err = recv_within(fd, rec, sizeof rec, kQueryMs)) != 0) qmsgf(2, "Local: psquery recv error, rc %d", err);
      else port = static_cast<uint16_t>(rec[6] << 8 | rec[7]);
    }
  }
  qmsgf(0, "\tLocal: psquery closing connection on socket %i", fd);
  close(fd);
  return port;
}

void start_thread(int fd, uint32_t event, const char* evname, bool* ok);

// Connects to the TCP/IP server at addr:port and starts the connection's receive thread.
int actvcon(uint32_t addr, uint16_t port) {
  int err = 0, stage = 0;
  int fd = bound_socket(&err, &stage);
  if (fd < 0) {
    if (stage == 0) qmsgf(2, "Local: actvcon socket error, rc %d", err);
    else qmsgf(2, "Local: actvcon bind error on socket %i, rc %d", -1, err);
    return -1;
  }
  qmsgf(0, "\tLocal: actvcon socket number %i obtained", fd);
  if ((err = connect_within(fd, addr, port, kConnectMs)) != 0) {
    qmsgf(2, "Local: actvcon connect error on socket %i, rc %d", fd, err);
    qmsgf(0, "\tLocal: Closing connection on socket %i", fd);
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  qmsgf(0, "\tLocal: actvcon connection opened on socket %i", fd);
  if (!conn_of(fd, true)) {
    qmsgf(2, "Local: Unable to create receive thread\n");
    qmsgf(0, "\tLocal: Closing connection on socket %i", fd);
    close(fd);
    return -1;
  }
  bool ok = false;
  start_thread(fd, 0, "", &ok);
  if (!ok) {
    qmsgf(0, "\tLocal: Closing connection on socket %i", fd);
    std::shared_ptr<Conn> c;
    {
      std::lock_guard<std::mutex> lk(reg().mu);
      c = reg().conns[fd];
      reg().conns.erase(fd);
    }
    if (c) c->halt();
    close(fd);
    return -1;
  }
  qmsgf(0, "\tLocal: Active connect on socket %i", fd);
  return fd;
}

}  // namespace

void release_proxy_cipher(PCB* p) {
  if (p->cryptlib && p->pid == g.pid) plat::handle_close(p->cryptlib);
  p->crypt = 0;
  p->cryptlib = 0;
}

void open_remote(SCB* s, PCB* offerer) {
  if (!(AB()->flags & AB_TCPIP)) return;
  const ProcId to = s->offeredto;
  s->remoteaddr = to.addr;
  uint16_t port = psquery(to);
  if (!port) return;  // the offer waits unconnected
  s->remoteport = port;
  int fd = actvcon(to.addr, port);
  if (fd < 0) return;
  SCBSIDE& b = s->side[1];
  b.socket = static_cast<uint32_t>(fd);
  b.sockevent = 0;
  b.sockevname[0] = 0;
  b.pid = g.pid;
  s->side[0].flags |= SIDE_REMOTE | SIDE_OPENED;
  // The identification names the addressed processor by its numbers on its own machine.
  ProcId target = to;
  int n = to.proc;
  ProcId entry{};
  if (getxid(&n, &entry) == 0) {
    target.proc = entry.proc;
    target.parent = entry.parent;
    target.pparent = entry.pparent;
  }
  conn_of(fd, true)->ident_sent = true;
  int err = 0;
  if (send_ident(fd, offerer->id, target, offerer->evmask & SVE_FAILREF, &err) == 0) {
    qmsgf(0, "\tLocal: Ident sent for %i,%i,%i on socket %i", offerer->id.proc, offerer->id.parent, offerer->id.pparent,
          fd);
    s->flags |= SCB_IDSENT;
  } else {
    qmsgf(2, "Local: Ident send error on socket %i, rc %d", fd, err);
    return;
  }
  if (putsharex(&b, s) == 0) s->flags |= SCB_SHARESENT;
}

int send_remote(int kind, SCB* s, int k) {
  SCBSIDE& sd = s->side[k];
  if (sd.pid == g.pid) {
    switch (kind) {
      case RK_SHARE: return putsharex(&sd, s);
      case RK_ACV: return putacvx(&sd, s);
      case RK_REF: return putrefx(&sd, s);
      case RK_SPEC: return putspecx(&sd, s);
      case RK_RETRACT: return putretractx(&sd, s);
    }
    return -1;
  }
  // The connection belongs to another process (the TCP/IP server): hand the request over
  // through the anchor and wait, a bounded time, for its answer.
  static const char* const kReply[] = {
      "", "SVPputshareRET", "SVPputacvRET", "SVPputrefRET", "SVPputspecRET", "SVPputretractRET"};
  if (kind < RK_SHARE || kind > RK_RETRACT || !sd.sockevname[0] || !plat::process_alive(sd.pid)) return -1;
  char evname[21];
  snprintf(evname, sizeof evname, "%.20s", sd.sockevname);
  uint32_t conn = 0, reply = 0;
  if (openesem(&conn, evname)) return -1;
  SvpAnchor* a = AB();
  if (getesem(&reply, kReply[kind])) {
    freeesem(conn);
    return -1;
  }
  a->rq_kind = static_cast<uint32_t>(kind);
  a->rq_side = T(&sd);
  a->rq_scb = T(s);
  a->rq_result = 0;
  snprintf(a->rq_event, sizeof a->rq_event, "%s", kReply[kind]);
  int rc = -1;
  if (setesem(conn) == 0) {
    int w = reqsem(reply, kHandOverMs);
    if (w == 0) rc = static_cast<int>(a->rq_result);
    else qmsgf(2, "Local: No answer from the TCP/IP server for %s, rc %d", s->name, w);
  }
  a->rq_kind = 0;
  freeesem(reply);
  freeesem(conn);
  return rc;
}

void forget_socket(int fd) {
  if (!AB()) return;
  for (tok_t t = AB()->scbchain; t; t = P<SCB>(t)->next) {
    SCB* s = P<SCB>(t);
    for (auto& sd : s->side)
      if (sd.pid == g.pid && sd.socket == static_cast<uint32_t>(fd)) {
        sd.socket = kNoSocket;
        sd.sockevent = 0;
        sd.sockevname[0] = 0;
        // An offer whose connection never reached a proxy starts afresh on the next one.
        if (!sd.pcb) s->flags &= ~(SCB_SHARESENT | SCB_IDSENT);
      }
  }
  for (tok_t t = AB()->pcbchain; t; t = P<PCB>(t)->next) {
    PCB* p = P<PCB>(t);
    if ((p->flags & PCB_REMOTE) && p->pid == g.pid && p->socket == static_cast<uint32_t>(fd)) {
      p->socket = kNoSocket;
      p->sockevent = 0;
      p->sockevname[0] = 0;
    }
  }
}

void tcp_close_connections() {
  Registry& r = reg();
  std::unique_lock<std::mutex> lk(r.mu);
  r.closing = true;
  for (auto& [fd, c] : r.conns) shutdown(fd, SHUT_RDWR);
  r.cv.wait_for(lk, std::chrono::milliseconds(kCloseWaitMs), [&] { return r.threads == 0; });
  r.closing = false;
}

namespace {

// ---- the receive thread ----

class Receiver {
 public:
  Receiver(int fd, uint32_t event, const char* evname) : fd_(fd), event_(event) {
    snprintf(evname_, sizeof evname_, "%.19s", evname);
    conn_ = conn_of(fd, true);
  }

  void run() {
    qmsgf(0, "NewXda thread started: socket %i, socksem %i", fd_, static_cast<int>(event_));
    if (!conn_) {
      qmsgf(2, "Local: Unable to create receive thread\n");
      finish();
      return;
    }
    SocketSource src(fd_);
    src.deadline(Clock::now() + std::chrono::milliseconds(ident_limit_ms()));
    std::vector<uint8_t> buf;
    for (;;) {
      const uint32_t maxsv = static_cast<uint32_t>(AB()->parms.maxsv);
      size_t len = 0;
      int err = 0;
      if (proxy_) src.deadline(Clock::time_point::max());
      Check c = read_record(src, buf, &len, maxsv, &err, proxy_ != 0);
      Record r;
      if (c == XR_OK) c = decode(buf.data(), len, maxsv, &r);
      if (c == XR_RECV && err == ETIMEDOUT && !proxy_) {
        qmsgf(2, "Remote: No identification within %d ms on socket %i", ident_limit_ms(), fd_);
        break;
      }
      if (c == XR_RECV) {
        qmsgf(2, "Remote: Error in Recv() on socket %i: %d", fd_, err);
        break;
      }
      if (c == XR_CLOSED) {
        qmsgf(0, "\rRemote: Connection on socket %i closed by remote processor %d", fd_, proxy_proc_);
        break;
      }
      if (c == XR_NOMEM) {
        qmsgf(2, "Remote: Error in malloc()");
        break;
      }
      if (c == XR_IGNORED) continue;
      if (c != XR_OK) {
        qmsgf(2, "Remote: Invalid xda received on socket %i", fd_);
        break;
      }
      if (!handle(r)) break;
    }
    finish();
  }

 private:
  Srb request(uint16_t code, uint32_t scb, const std::string& name) const {
    Srb q{};
    q.req = code;
    q.pcbtoken = static_cast<int32_t>(proxy_);
    q.scbtoken = scb;
    q.socket = static_cast<uint32_t>(fd_);
    q.sockevent = event_;
    snprintf(q.sockevname, sizeof q.sockevname, "%s", evname_);
    snprintf(q.name, sizeof q.name, "%s", name.c_str());
    return q;
  }

  // A request on behalf of the proxy. The proxy is found by its identification; when it
  // went (another connection of its processor ended), this connection signs it on again.
  int act(Srb& q) {
    t_proxy = &proxy_id_;
    q.pcbtoken = static_cast<int32_t>(proxy_);
    svps(&q);
    if (q.rc == 3 && !closing() && resign()) {
      q.pcbtoken = static_cast<int32_t>(proxy_);
      svps(&q);
    }
    if (q.rc != 3) proxy_ = static_cast<tok_t>(q.pcbtoken);
    t_proxy = nullptr;
    return q.rc;
  }

  // Repeats a request every 100 ms while the partner holds the value lock.
  void interlocked(Srb& q) {
    while (act(q) == -1 && q.reason == 122 && !closing()) svsleep(100);
  }

  // The sign-on block of this connection's proxy.
  Prb signon_block() const {
    Prb pr{};
    pr.func = 1;
    pr.id = proxy_id_;
    pr.evmask = nofailref_ ? SVE_FAILREF : 0;
    pr.socket = static_cast<uint32_t>(fd_);
    pr.sockevent = event_;
    snprintf(pr.sockevname, sizeof pr.sockevname, "%s", evname_);
    return pr;
  }

  bool resign() {
    Prb pr = signon_block();
    SvpLock lock;
    if (!lock.held()) return false;
    int rc = sign_on_locked(&pr);
    if (rc != 0 && rc != 4) return false;
    proxy_ = pr.pcbtoken;
    note_cipher(P<PCB>(proxy_));
    return true;
  }

  // A proxy this connection serves with a cipher routine enciphers what goes to its processor.
  void note_cipher(PCB* p) {
    if (rtn_ && p && !p->crypt) p->crypt = static_cast<uint32_t>(entry_);
  }

  // false: close the connection.
  bool handle(const Record& r) {
    if (r.kind == KIND_IDENT) return r.type == T_IDENT ? ident(r) : reject();
    if (!proxy_) return true;  // nothing is done for a peer that has not identified itself
    const char* name = r.name.c_str();
    switch (r.type) {
      case T_SHARE: {
        qmsgf(0, "\rRemote: Share of %s received on socket %i", name, fd_);
        Srb q = request(SVP_SHARE, r.receiver_tok, r.name);
        q.acv = r.acv;
        q.partner = target_;
        q.remotescb = r.sender_tok;
        act(q);
        return true;
      }
      case T_SETACV: {
        qmsgf(0, "\rRemote: Setacv of %s received on socket %i", name, fd_);
        Srb q = request(SVP_SETACV, r.receiver_tok, r.name);
        q.acv = r.acv;
        act(q);
        return true;
      }
      case T_REF: {
        qmsgf(0, "\rRemote: Ref of %s received on socket %i", name, fd_);
        Srb q = request(SVP_PREREF, r.receiver_tok, r.name);
        interlocked(q);
        if (q.rc == 0) {
          q.req = SVP_REFERENCE;
          act(q);
        }
        return true;
      }
      case T_SPEC: return spec(r);
      case T_RETRACT: {
        qmsgf(0, "\rRemote: Retract of %s received on socket %i", name, fd_);
        Srb q = request(SVP_RETRACT, r.receiver_tok, r.name);
        act(q);
        return proxy_has_variables();
      }
    }
    return true;
  }

  bool spec(const Record& r) {
    qmsgf(0, "\rRemote: Spec of %s received on socket %i", r.name.c_str(), fd_);
    const uint8_t* v = r.value;
    uint32_t n = r.vlen;
    std::vector<uint8_t> plain;
    if (rtn_) {
      qmsgf(0, "\rRemote: Decrypting data, routine address = %x", addr_word(rtn_));
      if (r.plain == 0) {
        qmsgf(2, "Data not encrypted as expected");
        return false;
      }
      try {
        plain.resize(r.plain);
      } catch (const std::bad_alloc&) {
        qmsgf(2, "Malloc failed for decryption buffer - %x bytes", r.plain);
        return false;
      }
      uint32_t out = r.plain;
      if (rtn_(0, v, n, plain.data(), &out) != 0 || out != r.plain) {
        qmsgf(2, "Decryption failed to restore data to original length - %x bytes", out);
        return false;
      }
      v = plain.data();
      n = r.plain;
    } else if (r.plain != 0) {
      // Enciphered for a routine this side does not have: the bytes mean nothing here.
      qmsgf(2, "Remote: Invalid xda received on socket %i", fd_);
      return false;
    }
    // A value from the wire is walked whole before anything reads it as a CDR.
    int rc = CdrValidate(v, n, nullptr);
    uint32_t need = 0;
    if (rc == CDR_OK) rc = aosxdcdr(CDR_FORM_HOST, v, n, nullptr, &need);
    if (rc == CDR_ALREADY) need = n;
    else if (rc != CDR_TOO_SMALL) {
      qmsgf(2, "Error from cdr conversion: %d", rc);
      return false;
    }
    Srb q = request(SVP_PRESPEC, r.receiver_tok, r.name);
    q.vlen = static_cast<int32_t>(need);
    q.flags = 0x01;
    interlocked(q);
    if (q.rc != 0) return true;  // the value is dropped
    if (rc == CDR_ALREADY) {
      std::memcpy(q.vaddr, v, n);
    } else {
      uint32_t cap = need;
      if (aosxdcdr(CDR_FORM_HOST, v, n, q.vaddr, &cap) != CDR_OK) {
        q.req = SVP_RELEASE;
        act(q);
        qmsgf(2, "Error from cdr conversion: %d", CDR_BAD_ITEM);
        return false;
      }
    }
    q.req = SVP_SPECIFY;
    act(q);
    return true;
  }

  bool reject() {
    qmsgf(0, "\rRemote: Ident Reject received on socket %i", fd_);
    return false;
  }

  bool ident(const Record& r) {
    ProcId snd = from_net_ident(r.sender), tgt = from_net_ident(r.target);
    if (proxy_) return true;  // a later identification changes nothing
    qmsgf(0, "\rRemote: Ident for %d,%d,%d received on socket %i", snd.proc, snd.parent, snd.pparent, fd_);
    // The processor addressed here is one of this machine's.
    ProcId target{};
    target.proc = tgt.proc;
    target.parent = tgt.parent;
    target.pparent = tgt.pparent;
    target.addr = AB()->ipaddr;
    std::memcpy(target.userid, AB()->userid, 8);
    // The peer is known by the address its connection really comes from; what it claims
    // about its address is never looked up.
    sockaddr_in peer{};
    socklen_t pl = sizeof peer;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) {
      qmsgf(2, "Remote: Error in getpeername() on socket %i: %d", fd_, errno);
      return false;
    }
    const uint32_t peer_addr = ntohl(peer.sin_addr.s_addr);
    int entry = 0;
    void* lib = nullptr;
    SvpCipher rtn = nullptr;
    int rc = getsvopid(&entry, &rtn, &lib, &target, r.sender, peer.sin_addr.s_addr);
    if (rc) {
      qmsgf(2, "Remote: Ident rejected. rc from getsvopid=%d", rc);
      if (rc == 207) {
        qmsgf(2, "Decryption routine could not be loaded");
      } else {
        qmsgf(2, "Looking for:");
        if (rc == 206) {
          qmsgf(2, "   :procauth.%d,%d,%d", target.proc, target.parent, target.pparent);
          qmsgf(2, "      :rsvopid.%d", entry);
        } else {
          qmsgf(2, "   :processor.%d,%d,%d", snd.proc, snd.parent, snd.pparent);
          qmsgf(2, "   :address.%s", dotted(peer_addr).c_str());
          qmsgf(2, "   :userid.%.8s", snd.userid);
        }
      }
      uint8_t rec[kRecord];
      build_ident(rec, T_REJECT, nullptr, nullptr, false);
      int err = 0;
      if (send_record(fd_, {{rec, sizeof rec}}, &err) == 0) qmsgf(0, "\tLocal: Ident Reject sent on socket %i", fd_);
      else qmsgf(2, "Remote: Error in Send() on socket %i: %d", fd_, err);
      return false;
    }
    rtn_ = rtn;
    lib_ = lib;
    if (!conn_->ident_sent) {
      bool nofailref = false;
      {
        SvpLock lock;
        if (lock.held())
          for (tok_t t = AB()->pcbchain; t; t = P<PCB>(t)->next)
            if (std::memcmp(&P<PCB>(t)->id, &target, sizeof target) == 0) nofailref = P<PCB>(t)->evmask & SVE_FAILREF;
      }
      ProcId back = snd;
      back.addr = peer_addr;
      int err = 0;
      if (send_ident(fd_, target, back, nofailref, &err) != 0) {
        qmsgf(2, "Remote: Error in Send() on socket %i: %d", fd_, err);
        return false;
      }
      conn_->ident_sent = true;
      qmsgf(0, "\tLocal: Ident sent on socket %i", fd_);
    }
    proxy_id_ = ProcId{};
    proxy_id_.proc = entry;
    proxy_id_.addr = peer_addr;
    std::memcpy(proxy_id_.userid, snd.userid, 8);
    nofailref_ = r.nofailref;
    entry_ = entry;
    if (rtn_) qmsgf(0, "\tLocal: Decryption routine loaded at: %x", addr_word(rtn_));
    Prb pr = signon_block();
    SvpLock lock;
    if (!lock.held()) return false;
    int src = sign_on_locked(&pr);
    if (src != 0 && src != 4) return false;
    PCB* p = P<PCB>(pr.pcbtoken);
    if (src == 4) {
      // The processor identified again on a new connection: the proxy is the newest
      // connection's from now on; what older connections carry stays theirs.
      if (p->pid == g.pid) release_proxy_cipher(p);
      p->crypt = p->cryptlib = 0;
      p->pid = g.pid;
      p->pidstamp = own_stamp();
      p->socket = static_cast<uint32_t>(fd_);
      p->sockevent = event_;
      snprintf(p->sockevname, sizeof p->sockevname, "%s", evname_);
      p->evmask = pr.evmask;
    }
    note_cipher(p);
    proxy_ = pr.pcbtoken;
    proxy_proc_ = entry;
    target_ = target;
    return true;
  }

  // Is the proxy still a side of a variable that is coupled or that it offers?
  bool proxy_has_variables() {
    SvpLock lock;
    if (!lock.held()) return true;
    bool any = false;
    if (PCB* p = proxy_by_id(proxy_id_))
      for (tok_t t = p->scbchain; t && !any;) {
        SCB* s = P<SCB>(t);
        int k = side_of(s, T(p));
        if (k < 0) break;
        any = s->coupling == 2 || std::memcmp(&s->offeredto, &p->id, sizeof(ProcId)) != 0;
        t = s->side[k].next;
      }
    return any;
  }

  void finish() {
    svpprof::release_cipher(lib_);
    if (event_) freeesem(event_);
    qmsgf(0, "\tLocal: Closing connection on socket %i", fd_);
    SvpLock lock;
    bool idle = false;
    if (lock.held()) {
      // What this connection carried goes, and the proxy with it when it was this
      // connection's and no other carries any of its variables.
      if (proxy_) release_connection(proxy_id_, g.pid, fd_);
      // No variable may keep naming the socket once its number can be reused.
      forget_socket(fd_);
      idle = proxy_ && AB()->nprocs == 0 && (AB()->flags & AB_COMPANIONS);
    }
    lock.leave();
    // What is still queued (an identification rejected, say) goes out before the close.
    if (conn_) conn_->halt();
    {
      std::lock_guard<std::mutex> lk(reg().mu);
      reg().conns.erase(fd_);
    }
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (idle) companions_on_idle();
    qmsgf(0, "NewXda thread terminating");
  }

  int fd_;
  uint32_t event_;
  char evname_[20];
  std::shared_ptr<Conn> conn_;
  tok_t proxy_ = 0;
  ProcId proxy_id_{};
  bool nofailref_ = false;
  int entry_ = 0;
  int proxy_proc_ = 0;
  ProcId target_{};
  SvpCipher rtn_ = nullptr;
  void* lib_ = nullptr;
};

void start_thread(int fd, uint32_t event, const char* evname, bool* ok) {
  *ok = false;
  auto* arg = static_cast<XdaArg*>(std::calloc(1, sizeof(XdaArg)));
  if (!arg) {
    qmsgf(2, "Local: Insufficient storage to allocate tcb block\n");
    return;
  }
  arg->socket = fd;
  arg->event = event;
  snprintf(arg->evname, sizeof arg->evname, "%s", evname);
  try {
    std::thread(NewXda, arg).detach();
    *ok = true;
  } catch (const std::system_error&) {
    std::free(arg);
    qmsgf(2, "Local: Unable to create receive thread\n");
  }
}

}  // namespace
}  // namespace svp

using namespace svp;
using namespace svp::xda;

extern "C" {

void NewXda(XdaArg* arg) {
  if (!arg) return;
  if (!svpattach()) {
    close(arg->socket);
    std::free(arg);
    return;
  }
  {
    std::lock_guard<std::mutex> lk(reg().mu);
    reg().threads++;
  }
  {
    Receiver r(arg->socket, arg->event, arg->evname);
    std::free(arg);
    r.run();
  }
  std::lock_guard<std::mutex> lk(reg().mu);
  reg().threads--;
  reg().cv.notify_all();
}

int putsharex(void* side, void* scb) { return put_op(T_SHARE, side, scb); }
int putacvx(void* side, void* scb) { return put_op(T_SETACV, side, scb); }
int putrefx(void* side, void* scb) { return put_op(T_REF, side, scb); }
int putretractx(void* side, void* scb) { return put_op(T_RETRACT, side, scb); }

int putspecx(void* side, void* scb) {
  auto* sd = static_cast<SCBSIDE*>(side);
  auto* s = static_cast<SCB*>(scb);
  if (!usable(sd, s)) return -1;
  const int k = side_index(sd, s);
  const int fd = static_cast<int>(sd->socket);
  const ProcId to = remote_id(sd, s);
  const auto* value = static_cast<const uint8_t*>(value_addr(s, k));
  uint32_t n = s->vlen;
  if (!value || !n) return -1;
  uint32_t plain = 0;
  std::vector<uint8_t> enc;
  PCB* px = valid_pcb(sd->pcb);
  if (px && px->crypt) {
    // crypt is the profile entry; cryptlib the routine loaded in the proxy's own process.
    // An older connection in another process loads it for the one value.
    const bool own = px->pid == g.pid;
    auto* co = own && px->cryptlib ? plat::handle_as<CipherObject>(px->cryptlib) : nullptr;
    std::unique_ptr<CipherObject> once;
    if (!co) {
      SvpCipher rtn = nullptr;
      void* lib = nullptr;
      int rc = getcrypt(static_cast<int>(px->crypt), &px->id, &rtn, &lib);
      if (rc || !rtn) {
        svpprof::release_cipher(lib);
        qmsgf(2, "Local: Encryption routine could not be loaded, rc = %i", rc ? rc : 207);
        return 1;
      }
      co = new CipherObject;
      co->rtn = rtn;
      co->lib = lib;
      if (own) px->cryptlib = plat::handle_add(co);
      else once.reset(co);
      qmsgf(0, "\tLocal: Encryption routine loaded at: %x", addr_word(rtn));
    }
    qmsgf(0, "\tLocal: Encrypting data, routine address = %x", addr_word(co->rtn));
    const uint64_t most = max_record(static_cast<uint32_t>(AB()->parms.maxsv)) - kOpHead - 256;
    uint32_t out = n;
    int rc;
    try {
      enc.resize(n);
      rc = co->rtn(1, value, n, enc.data(), &out);
      if (rc != 0 && out > n && out <= most) {
        // The routine asked for a larger buffer: once more with that size.
        enc.resize(out);
        rc = co->rtn(1, value, n, enc.data(), &out);
      }
    } catch (const std::bad_alloc&) {
      qmsgf(2, "Local: Malloc failed for encryption buffer, length = %x", out);
      return 1;
    }
    // A length beyond the buffer it was given is a failure too.
    if (rc != 0 || out == 0 || out > enc.size()) {
      qmsgf(2, "Local: Encryption routine failed, Return code = %i", rc);
      return 1;
    }
    enc.resize(out);
    plain = n;
    value = enc.data();
    n = out;
  }
  std::vector<uint8_t> headrec = build_spec_head(T(s), s->remotescb, s->name, n, plain);
  // Head and value go into the connection's queue as one record.
  int err = 0;
  if (send_record(fd, {{headrec.data(), headrec.size()}, {value, n}}, &err) != 0) {
    qmsgf(2, "Local: Spec of %s to %d,%d,%d send error (xda) on socket %i, rc %d", s->name, to.proc, to.parent,
          to.pparent, fd, err);
    return -1;
  }
  qmsgf(0, "\tLocal: Spec of %s sent on socket %i to %d,%d,%d", s->name, fd, to.proc, to.parent, to.pparent);
  return 0;
}

int pssend(const void* psr, int port) {
  int err = 0, stage = 0;
  int fd = bound_socket(&err, &stage);
  if (fd < 0) return err;
  err = connect_within(fd, machine_addr(), static_cast<uint16_t>(port), kConnectMs);
  if (!err) err = send_all(fd, psr, kPsr, Clock::now() + std::chrono::milliseconds(kQueryMs));
  if (!err) {
    // The server answers every record once it has acted on it.
    uint8_t back[kPsr];
    err = recv_within(fd, back, sizeof back, kQueryMs);
  }
  close(fd);
  return err;
}

int getsysid(uint32_t* addr) {
  *addr = 0;
  // A machine with several addresses (or several processors on one loopback) names the
  // one it answers as.
  if (char* v = GetSvpOpt("SVPADDRESS")) {
    uint32_t a = *v ? resolveaddr(v) : PRF_BADADDR;
    std::free(v);
    if (a == PRF_BADADDR) return -2;
    *addr = ntohl(a);
    return 0;
  }
  char host[256];
  if (gethostname(host, sizeof host) != 0) return errno;
  host[sizeof host - 1] = 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return -2;
  *addr = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  return 0;
}

uint32_t getIPaddr(void) {
  uint32_t a = 0;
  return getsysid(&a) == 0 ? htonl(a) : 0;
}

int svphandover(void) {
  SvpAnchor* a = AB();
  if (!a || !a->rq_kind) return 2;
  const uint32_t kind = a->rq_kind;
  char evname[21];
  snprintf(evname, sizeof evname, "%.20s", a->rq_event);
  SCB* s = valid_scb(a->rq_scb);
  SCBSIDE* sd = nullptr;
  if (s)
    for (auto& side : s->side)
      if (T(&side) == a->rq_side) sd = &side;
  int rc = -1;
  if (sd && usable(sd, s)) {
    switch (kind) {
      case RK_SHARE: rc = putsharex(sd, s); break;
      case RK_ACV: rc = putacvx(sd, s); break;
      case RK_REF: rc = putrefx(sd, s); break;
      case RK_SPEC: rc = putspecx(sd, s); break;
      case RK_RETRACT: rc = putretractx(sd, s); break;
    }
  }
  a->rq_result = static_cast<uint32_t>(rc);
  uint32_t h = 0;
  if (evname[0] && openesem(&h, evname) == 0) {
    setesem(h);
    freeesem(h);
  }
  return rc;
}

void svpxdaclose(void) { tcp_close_connections(); }

}  // extern "C"

#endif
