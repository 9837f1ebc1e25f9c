// svtcpsrv WORD PORT: the TCP/IP server of this machine's user. It listens on the port WORD
// (0: any free port), registers that port with the port server at PORT, runs a receive
// thread for every connection it accepts, and sends records on those connections for the
// other processes of the machine, which hand their requests over through the shared memory
// and one named event. Ends on SIGTERM or SIGINT, closing its connections first. Connections
// are capped in total and per peer address (settings SVPMAXCONN and SVPMAXADDRCONN), so no
// peer can make it hold more than that many receive threads.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/tcp.h>
#include <string>
#include <thread>

#include "kalo/options.h"
#include "kalo/shvarproc.h"
#include "kalo/svptcp.h"
#include "serve.h"

namespace {

int positive_setting(const char* name, int dflt) {
  char* v = GetSvpOpt(name);
  int n = v ? atoi(v) : 0;
  free(v);
  return n > 0 ? n : dflt;
}

// The connections being served, in total and by peer address.
class Admission {
 public:
  Admission() : total_max_(positive_setting("SVPMAXCONN", 128)), addr_max_(positive_setting("SVPMAXADDRCONN", 16)) {}
  bool enter(uint32_t addr) {
    std::lock_guard<std::mutex> lk(mu_);
    if (total_ >= total_max_ || by_addr_[addr] >= addr_max_) return false;
    ++total_;
    ++by_addr_[addr];
    return true;
  }
  void leave(uint32_t addr) {
    std::lock_guard<std::mutex> lk(mu_);
    --total_;
    if (--by_addr_[addr] == 0) by_addr_.erase(addr);
  }

 private:
  const int total_max_, addr_max_;
  std::mutex mu_;
  int total_ = 0;
  std::map<uint32_t, int> by_addr_;
};

unsigned char* psr(unsigned char* rec, int command, const char* user, uint16_t port) {
  std::memset(rec, 0, 24);
  std::memcpy(rec, "PSR ", 4);
  rec[4] = static_cast<unsigned char>(command);
  rec[6] = static_cast<unsigned char>(port >> 8);
  rec[7] = static_cast<unsigned char>(port);
  std::memcpy(rec + 8, user, 8);
  return rec;
}

}  // namespace

int main(int argc, char** argv) {
  const int listen_port = argc > 1 ? atoi(argv[1]) : 0;
  const int ps_port = argc > 2 ? atoi(argv[2]) : 31415;
  if (listen_port < 0 || listen_port > 65535 || ps_port <= 0 || ps_port > 65535) {
    fprintf(stderr, "svtcpsrv: usage: svtcpsrv LISTENPORT PORTSERVERPORT\n");
    return 2;
  }
  if (!svpattach()) return 1;
  uint32_t me = 0;
  char user[8];
  if (getsysid(&me) != 0 || getuser(user) != 0) {
    fprintf(stderr, "svtcpsrv: no address or user id for this machine\n");
    return 1;
  }
  serve::end_on_signals();
  uint16_t port = 0;
  int ls = serve::listen_at(me, listen_port, &port);
  if (ls < 0) {
    fprintf(stderr, "svtcpsrv: cannot listen: %s\n", strerror(errno));
    return 1;
  }

  // Every connection shares one event: whoever hands a request over sets it.
  char evname[20];
  snprintf(evname, sizeof evname, "SVPTCP%d", static_cast<int>(getpid()));
  uint32_t ev = 0;
  if (getesem(&ev, evname) != 0) {
    fprintf(stderr, "svtcpsrv: cannot create event %s\n", evname);
    return 1;
  }
  std::atomic<bool> serving{true};
  std::thread handover([&] {
    while (serving)
      if (reqsem(ev, 200) == 0) {
        resesem(ev);
        svphandover();
      }
  });

  // The port server is started just before us and may not listen yet.
  unsigned char rec[24];
  int rc = 0;
  for (int tries = 0; tries < 100 && !serve::stop; ++tries) {
    if ((rc = pssend(psr(rec, PSR_REGISTER, user, port), ps_port)) == 0) break;
    usleep(100 * 1000);
  }
  if (rc) fprintf(stderr, "svtcpsrv: port server at port %d not reached, rc %d\n", ps_port, rc);
  printf("svtcpsrv: listening on port %d\n", port);
  fflush(stdout);

  // Kept for the process's life: receive threads still running at the end leave it last.
  static Admission* const admission = new Admission;
  Admission& admitted = *admission;
  while (!serve::stop) {
    sockaddr_in peer{};
    int fd = serve::next_connection(ls, &peer);
    if (fd < 0) continue;
    const uint32_t from = ntohl(peer.sin_addr.s_addr);
    if (!admitted.enter(from)) {
      close(fd);
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto* arg = static_cast<XdaArg*>(calloc(1, sizeof(XdaArg)));
    uint32_t h = 0;
    if (!arg || openesem(&h, evname) != 0) {
      free(arg);
      close(fd);
      admitted.leave(from);
      continue;
    }
    arg->socket = fd;
    arg->event = h;
    snprintf(arg->evname, sizeof arg->evname, "%s", evname);
    try {
      std::thread([arg, from, &admitted] {
        NewXda(arg);
        admitted.leave(from);
      }).detach();
    } catch (const std::system_error&) {
      freeesem(h);
      free(arg);
      close(fd);
      admitted.leave(from);
    }
  }
  pssend(psr(rec, PSR_WITHDRAW, user, port), ps_port);
  close(ls);
  svpxdaclose();
  serving = false;
  handover.join();
  freeesem(ev);
  return 0;
}
