// Two "machines" on one host for the TCP/IP tests: each has its own kernel-object namespace
// and its own loopback address (127.a.b.n, a and b from the test's process id, so parallel
// runs never meet), its own profile, port server and TCP/IP server. Raw connections let a
// test speak the records itself.
#pragma once
#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>

#include "child.h"
#include "plat_paths.h"

namespace net {

using Bytes = std::vector<uint8_t>;
constexpr int kWaitMs = 15000;  // bound of every wait for something the other side does

using testproc::read_file;

// Polls pred until it holds or the bound passes.
inline bool eventually(const std::function<bool()>& pred, int ms = kWaitMs) { return testproc::wait_until(pred, ms); }

// The user id as the processor keeps it: the login name up to 8 characters.
inline std::string user_id() {
  const passwd* pw = getpwuid(getuid());
  std::string u = pw && pw->pw_name ? pw->pw_name : "";
  return u.substr(0, std::min<size_t>(8, u.find(' ')));
}
inline std::string user8() {
  std::string u = user_id();
  return u + std::string(8 - u.size(), ' ');
}

inline uint32_t addr_of(const std::string& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return ntohl(a.s_addr);
}

// Loopback addresses of this test process: host n (2 and up).
inline std::string host(int n) {
  int pid = getpid();
  return "127." + std::to_string((pid >> 8) & 255) + "." + std::to_string(pid & 255) + "." + std::to_string(n);
}

// A socket bound to `from` and connected to to:port; -1 on failure.
inline int connect_from(const std::string& from, const std::string& to, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in me{}, them{};
  me.sin_family = them.sin_family = AF_INET;
  me.sin_addr.s_addr = htonl(addr_of(from));
  them.sin_addr.s_addr = htonl(addr_of(to));
  them.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&them), sizeof them) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Binds a socket to addr:port (0: a port the system chooses) and lets it go again; the port it
// had, -1 when it could not have it.
inline int try_port(const std::string& addr, int port = 0) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in x{};
  x.sin_family = AF_INET;
  x.sin_addr.s_addr = htonl(addr_of(addr));
  x.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t l = sizeof x;
  bool ok = bind(s, reinterpret_cast<sockaddr*>(&x), sizeof x) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&x), &l) == 0;
  close(s);
  return ok ? ntohs(x.sin_port) : -1;
}

// A port no one listens on at addr.
inline int free_port(const std::string& addr) { return try_port(addr); }

// A port free on both addresses, for the two port servers.
inline int common_port(const std::string& a, const std::string& b) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int port = try_port(a);
    if (port > 0 && try_port(b, port) == port) return port;
  }
  return 0;
}

// A raw connection that speaks records itself.
class Raw {
 public:
  Raw(const std::string& from, const std::string& to, int port) : fd_(connect_from(from, to, port)) {}
  ~Raw() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void send(const Bytes& b) {
    ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  // Exactly n bytes; empty when the peer closed first or nothing came within the bound.
  Bytes recv(size_t n, int ms = kWaitMs) {
    Bytes b(n);
    size_t got = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got < n) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return {};
      ssize_t k = ::recv(fd_, b.data() + got, n - got, 0);
      if (k <= 0) return {};
      got += static_cast<size_t>(k);
    }
    return b;
  }
  int fd() const { return fd_; }
  // The peer closes the connection (whatever it sent before is skipped).
  bool closed_by_peer(int ms = kWaitMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    for (;;) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
      if (k == 0) return true;
      if (k < 0) return errno == ECONNRESET;
    }
  }

 private:
  int fd_;
};

// Records built here byte by byte, apart from the library's own builders.
inline void be32(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24);
  b[at + 1] = uint8_t(v >> 16);
  b[at + 2] = uint8_t(v >> 8);
  b[at + 3] = uint8_t(v);
}
inline uint32_t be32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
inline uint32_t le32(const Bytes& b, size_t at) {
  uint32_t v;
  memcpy(&v, b.data() + at, 4);
  return v;
}
inline Bytes head(size_t len, uint8_t kind, uint8_t type) {
  Bytes b(len, 0);
  memcpy(b.data(), "XDA ", 4);
  be32(b, 4, static_cast<uint32_t>(len));
  b[8] = kind;
  b[9] = type;
  return b;
}
struct Who {
  int proc, parent, pparent;
  std::string addr;
};
inline void put_ident(Bytes& b, size_t at, const Who& w) {
  be32(b, at, static_cast<uint32_t>(w.pparent));
  be32(b, at + 4, static_cast<uint32_t>(w.parent));
  be32(b, at + 8, static_cast<uint32_t>(w.proc));
  be32(b, at + 12, addr_of(w.addr));
  memcpy(b.data() + at + 24, user8().data(), 8);
}
inline Bytes ident(const Who& sender, const Who& target, bool nofailref = false) {
  Bytes b = head(600, 2, 10);
  put_ident(b, 32, sender);
  put_ident(b, 72, target);
  b[120] = nofailref ? 1 : 0;
  return b;
}
inline Bytes op(uint8_t type, uint32_t mytok, uint32_t theirtok, const std::string& name, uint8_t acv = 0) {
  Bytes b = head(600, 1, type);
  memcpy(b.data() + 28, &mytok, 4);
  memcpy(b.data() + 32, &theirtok, 4);
  be32(b, 48, static_cast<uint32_t>(name.size()));
  b[56] = acv;
  memcpy(b.data() + 88, name.data(), name.size());
  return b;
}
inline Bytes spec(uint32_t mytok, uint32_t theirtok, const std::string& name, const Bytes& value) {
  size_t padded = (name.size() + 3) / 4 * 4;
  Bytes b = head(88 + padded + value.size(), 1, 7);
  memcpy(b.data() + 28, &mytok, 4);
  memcpy(b.data() + 32, &theirtok, 4);
  be32(b, 48, static_cast<uint32_t>(name.size()));
  be32(b, 52, static_cast<uint32_t>(value.size()));
  memcpy(b.data() + 88, name.data(), name.size());
  memcpy(b.data() + 88 + padded, value.data(), value.size());
  return b;
}
inline Bytes psr(uint8_t command, uint16_t port = 0) {
  Bytes b(24, 0);
  memcpy(b.data(), "PSR ", 4);
  b[4] = command;
  b[6] = uint8_t(port >> 8);
  b[7] = uint8_t(port);
  memcpy(b.data() + 8, user8().data(), 8);
  return b;
}

inline std::string hex(const Bytes& b) {
  std::string s;
  char x[3];
  for (uint8_t c : b) {
    snprintf(x, sizeof x, "%02x", c);
    s += x;
  }
  return s;
}

// A profile entry for processor 1001 of the machine at `addr`, known here as `svopid`, and the
// entries that may connect to our processor 1001.
inline std::string pair_profile(int svopid, const std::string& addr, const std::string& admitted,
                                const std::string& crypt = "") {
  std::string p = "* processor 1001 of the other machine\n:svopid." + std::to_string(svopid) + "\n:address." + addr +
                  "\n:userid." + user_id() + "\n:processor.1001,0,0\n";
  if (!crypt.empty()) p += ":crypt." + crypt + "\n";
  return p + ":procauth.1001,0,0\n:rsvopid." + admitted + "\n";
}

// A child process with its own environment; stdout and stderr go to a file.
class Child : public testproc::Proc {
 public:
  Child(const std::string& prog, const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& outfile, bool controlled)
      : Proc(words(prog, args), outfile, options(env, controlled)) {}

 private:
  static std::vector<std::string> words(const std::string& prog, const std::vector<std::string>& args) {
    std::vector<std::string> av{plat::program_dir() + "/" + prog};
    av.insert(av.end(), args.begin(), args.end());
    return av;
  }
  static testproc::ProcOptions options(const std::vector<std::string>& env, bool controlled) {
    testproc::ProcOptions o;
    o.controlled = controlled;
    o.stderr_too = true;
    o.env = env;
    o.wait_ms = kWaitMs;
    return o;
  }
};

// One machine: namespace, address, profile, files.
class Machine {
 public:
  Machine(const std::string& name, int hostnum)
      : name_(name), addr_(host(hostnum)), scratch_("t", "tcp", "PROCS=32\nVARS=128\n", name) {
    profile("");
  }
  ~Machine() { stop_servers(); }
  const std::string& addr() const { return addr_; }
  const std::string& dir() const { return scratch_.dir(); }
  void profile(const std::string& text) { std::ofstream(dir() + "/shvarproc.prf") << text; }
  // A setting NAME=value for the programs started from now on.
  void setting(const std::string& name_value) { settings_.push_back("KALO" + name_value); }
  std::vector<std::string> env() const {
    std::vector<std::string> e = {"KALO_SVP_NAMESPACE=" + scratch_.ns(), "KALOSVPADDRESS=" + addr_,
                                  "KALOSVPPRF=" + dir() + "/shvarproc.prf", "KALOSVPPARMS=" + scratch_.parms_path(),
                                  "KALO_TEST_CIPHER_LOG=" + dir() + "/cipher.log"};
    e.insert(e.end(), settings_.begin(), settings_.end());
    return e;
  }
  std::unique_ptr<Child> peer(const std::string& who, const std::vector<std::string>& args = {},
                              const std::string& prog = "svp_peer") {
    return std::make_unique<Child>(prog, args, env(), dir() + "/" + who + ".out", true);
  }
  // The port server, then the TCP/IP server, each running once it answers.
  void start_servers(int psport) {
    start_port_server(psport);
    start_tcp_server();
  }
  int port_server() const { return psport_; }
  // The port of a port server started by someone else.
  void use_port_server(int psport) { psport_ = psport; }
  void start_port_server(int psport) {
    psport_ = psport;
    peersrv_ = std::make_unique<Child>("svpeersrv", std::vector<std::string>{std::to_string(psport)}, env(),
                                       dir() + "/svpeersrv.out", false);
    ASSERT_TRUE(eventually([&] { return query() >= 0; })) << peersrv_->output();
  }
  void start_tcp_server() {
    tcpsrv_ = std::make_unique<Child>("svtcpsrv", std::vector<std::string>{"0", std::to_string(psport_)}, env(),
                                      dir() + "/svtcpsrv.out", false);
    ASSERT_TRUE(eventually([&] { return query() > 0; })) << tcpsrv_->output();
  }
  // The port the port server gives for our user: -1 when it does not answer.
  int query() const {
    Raw r(host(250), addr_, psport_);
    if (!r.ok()) return -1;
    r.send(psr(1));
    Bytes b = r.recv(24, 2000);
    if (b.size() != 24) return -1;
    return b[6] << 8 | b[7];
  }
  Child& tcpsrv() { return *tcpsrv_; }
  void kill_tcpsrv() { tcpsrv_->kill9(); }
  void stop_servers() {
    tcpsrv_.reset();
    peersrv_.reset();
  }

 private:
  std::string name_, addr_;
  testproc::Scratch scratch_;
  std::vector<std::string> settings_;
  int psport_ = 0;
  std::unique_ptr<Child> peersrv_, tcpsrv_;
};

}  // namespace net
