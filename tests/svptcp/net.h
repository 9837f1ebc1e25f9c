// Two "machines" on one host for the TCP/IP tests: each has its own kernel-object namespace
// and its own loopback address (127.a.b.n, a and b from the test's process id, so parallel
// runs never meet), its own profile, port server and TCP/IP server. Raw connections let a
// test speak the records itself.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "plat_paths.h"

extern char** environ;

namespace net {

using Bytes = std::vector<uint8_t>;
constexpr int kWaitMs = 15000;  // bound of every wait for something the other side does

// Polls pred until it holds or the bound passes.
inline bool eventually(const std::function<bool()>& pred, int ms = kWaitMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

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

// A port free on both addresses, for the two port servers.
inline int common_port(const std::string& a, const std::string& b) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int s1 = socket(AF_INET, SOCK_STREAM, 0), s2 = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in x{};
    x.sin_family = AF_INET;
    x.sin_addr.s_addr = htonl(addr_of(a));
    socklen_t l = sizeof x;
    bind(s1, reinterpret_cast<sockaddr*>(&x), sizeof x);
    getsockname(s1, reinterpret_cast<sockaddr*>(&x), &l);
    int port = ntohs(x.sin_port);
    x.sin_addr.s_addr = htonl(addr_of(b));
    bool ok = bind(s2, reinterpret_cast<sockaddr*>(&x), sizeof x) == 0;
    close(s1);
    close(s2);
    if (ok) return port;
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
inline std::string pair_profile(int svopid, const std::string& addr, const std::string& admitted, const std::string& crypt = "") {
  std::string p = "* processor 1001 of the other machine\n:svopid." + std::to_string(svopid) + "\n:address." + addr +
                  "\n:userid." + user_id() + "\n:processor.1001,0,0\n";
  if (!crypt.empty()) p += ":crypt." + crypt + "\n";
  return p + ":procauth.1001,0,0\n:rsvopid." + admitted + "\n";
}

// A child process with its own environment; stdout and stderr go to a file.
class Child {
 public:
  Child(const std::string& prog, const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& outfile, bool controlled)
      : outfile_(outfile) {
    int in[2] = {-1, -1}, back[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (controlled) {
      if (pipe2(in, O_CLOEXEC) || pipe2(back, O_CLOEXEC)) abort();
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
      posix_spawn_file_actions_adddup2(&fa, back[1], 3);
    }
    posix_spawn_file_actions_addopen(&fa, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::string path = plat::program_dir() + "/" + prog;
    std::vector<std::string> av{path};
    av.insert(av.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : av) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      bool replaced = false;
      for (auto& o : env) replaced = replaced || s.substr(0, s.find('=') + 1) == o.substr(0, o.find('=') + 1);
      if (!replaced) envs.push_back(s);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), envp.data())) abort();
    posix_spawn_file_actions_destroy(&fa);
    if (controlled) {
      close(in[0]);
      close(back[1]);
      to_ = fdopen(in[1], "w");
      from_ = fdopen(back[0], "r");
    }
  }
  ~Child() {
    if (to_) {
      fprintf(to_, "exit\n");
      fflush(to_);
    } else if (pid_ > 0) {
      kill(pid_, SIGTERM);
    }
    if (pid_ > 0) {
      int st = 0;
      bool ended = eventually([&] { return waitpid(pid_, &st, WNOHANG) == pid_; });
      if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
      }
      EXPECT_TRUE(ended && WIFEXITED(st) && WEXITSTATUS(st) == 0) << outfile_ << " ended badly: " << st << "\n"
                                                                  << output();
    }
    if (to_) fclose(to_);
    if (from_) fclose(from_);
  }
  std::string cmd(const std::string& c) {
    fprintf(to_, "%s\n", c.c_str());
    fflush(to_);
    char buf[65536];
    if (!fgets(buf, sizeof buf, from_)) return "<eof>";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  std::vector<long> nums(const std::string& c) {
    std::istringstream in(cmd(c));
    std::vector<long> v;
    long x;
    while (in >> x) v.push_back(x);
    return v;
  }
  // kill() only queues SIGSTOP: wait until every thread has really stopped, or a request made
  // next could still be served.
  void signal(int sig) {
    kill(pid_, sig);
    if (sig == SIGSTOP) {
      EXPECT_TRUE(eventually([&] { return allStopped(); })) << "the process did not stop";
    }
  }
  void kill9() {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }
  std::string output() const { return read_file(outfile_); }
  bool says(const std::string& text) const {
    return eventually([&] { return output().find(text) != std::string::npos; });
  }

 private:
  bool allStopped() const {
    std::string dir = "/proc/" + std::to_string(pid_) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool all = true;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string st = read_file(dir + "/" + e->d_name + "/stat");
      size_t p = st.rfind(')');
      if (p == std::string::npos || p + 2 >= st.size() || (st[p + 2] != 'T' && st[p + 2] != 't')) all = false;
    }
    closedir(d);
    return all;
  }
  std::string outfile_;
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// One machine: namespace, address, profile, files.
class Machine {
 public:
  Machine(const std::string& name, int hostnum) : name_(name), addr_(host(hostnum)) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ns_ = "t" + std::to_string(getpid()) + "_" + info->name() + "_" + name;
    char tmpl[] = "/tmp/kalo_tcp_XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream(dir_ + "/shvarproc.prm") << "PROCS=32\nVARS=128\n";
    profile("");
  }
  ~Machine() {
    stop_servers();
    std::string cmd = "rm -rf '" + dir_ + "' /dev/shm/kalo." + std::to_string(getuid()) + "." + ns_ + ".*";
    if (system(cmd.c_str())) {
    }
  }
  const std::string& addr() const { return addr_; }
  const std::string& dir() const { return dir_; }
  void profile(const std::string& text) { std::ofstream(dir_ + "/shvarproc.prf") << text; }
  std::vector<std::string> env() const {
    return {"KALO_SVP_NAMESPACE=" + ns_, "KALOSVPADDRESS=" + addr_, "KALOSVPPRF=" + dir_ + "/shvarproc.prf",
            "KALOSVPPARMS=" + dir_ + "/shvarproc.prm", "KALO_TEST_CIPHER_LOG=" + dir_ + "/cipher.log"};
  }
  std::unique_ptr<Child> peer(const std::string& who, const std::vector<std::string>& args = {},
                              const std::string& prog = "svptcp_peer") {
    return std::make_unique<Child>(prog, args, env(), dir_ + "/" + who + ".out", true);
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
                                       dir_ + "/svpeersrv.out", false);
    ASSERT_TRUE(eventually([&] { return query() >= 0; })) << peersrv_->output();
  }
  void start_tcp_server() {
    tcpsrv_ = std::make_unique<Child>("svtcpsrv", std::vector<std::string>{"0", std::to_string(psport_)}, env(),
                                      dir_ + "/svtcpsrv.out", false);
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
  std::string name_, addr_, ns_, dir_;
  int psport_ = 0;
  std::unique_ptr<Child> peersrv_, tcpsrv_;
};

}  // namespace net
