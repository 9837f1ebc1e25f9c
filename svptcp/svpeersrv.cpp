// svpeersrv PORT [TEXT]: the port server of this machine. It tells a caller on which port the
// TCP/IP server of a user listens; each TCP/IP server registers its port here. One 24-byte
// "PSR " record a connection, answered by one record; clients are served side by side, each
// within a time limit for its whole request. Registering, withdrawing and the
// shutdown are taken only from this machine's own address, so no other machine can redirect
// a user's connections or stop the server.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kalo/svptcp.h"
#include "serve.h"

namespace {

constexpr int kRecordMs = 2000;  // a whole request, from the connection on
constexpr size_t kMaxClients = 64;

using Clock = std::chrono::steady_clock;

void answer(int fd, const unsigned char* rec, uint16_t port) {
  unsigned char out[24];
  std::memcpy(out, rec, 24);
  out[6] = static_cast<unsigned char>(port >> 8);
  out[7] = static_cast<unsigned char>(port);
  // 24 bytes on a fresh connection always fit its buffer: the answer never waits.
  if (send(fd, out, sizeof out, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
  }
}

// A connection whose request is still arriving.
struct Client {
  int fd;
  bool own;  // from this machine's own address
  Clock::time_point end;
  unsigned char rec[24];
  size_t got = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int port = argc > 1 ? atoi(argv[1]) : 31415;
  if (port <= 0 || port > 65535) {
    fprintf(stderr, "svpeersrv: invalid port %s\n", argc > 1 ? argv[1] : "");
    return 2;
  }
  uint32_t me = 0;
  if (int rc = getsysid(&me)) {
    fprintf(stderr, "svpeersrv: no address for this machine, rc %d\n", rc);
    return 1;
  }
  serve::end_on_signals();
  uint16_t bound = 0;
  int ls = serve::listen_at(me, port, &bound);
  if (ls < 0) {
    fprintf(stderr, "svpeersrv: cannot listen on port %d: %s\n", port, strerror(errno));
    return 1;
  }
  printf("svpeersrv: listening on port %d\n", port);
  fflush(stdout);

  std::map<std::string, uint16_t> ports;  // user id (8 characters) -> port of its TCP/IP server
  auto serve_request = [&](const Client& c) {
    const unsigned char* rec = c.rec;
    if (std::memcmp(rec, "PSR ", 4) != 0) return;
    const std::string user(reinterpret_cast<const char*>(rec + 8), 8);
    const uint16_t given = static_cast<uint16_t>(rec[6] << 8 | rec[7]);
    switch (rec[4]) {
      case PSR_QUERY: {
        auto it = ports.find(user);
        answer(c.fd, rec, it == ports.end() ? 0 : it->second);
        break;
      }
      case PSR_REGISTER:
        if (c.own && given) ports[user] = given;
        answer(c.fd, rec, c.own ? given : 0);
        break;
      case PSR_WITHDRAW:
        if (c.own && ports.count(user) && ports[user] == given) ports.erase(user);
        answer(c.fd, rec, 0);
        break;
      case PSR_SHUTDOWN:
        answer(c.fd, rec, 0);
        if (c.own) serve::stop = 1;
        break;
      default: answer(c.fd, rec, 0);
    }
  };

  // Every client is served as its bytes arrive, each within its own time limit, so a slow
  // one delays no other. When all places are taken, the oldest request gives way.
  std::vector<Client> clients;
  while (!serve::stop) {
    std::vector<pollfd> pf{{ls, POLLIN, 0}};
    int wait = 500;
    const auto now = Clock::now();
    for (const Client& c : clients) {
      pf.push_back({c.fd, POLLIN, 0});
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.end - now).count();
      wait = static_cast<int>(std::max<long long>(0, std::min<long long>(wait, left)));
    }
    int n = poll(pf.data(), pf.size(), wait);
    if (n < 0 && errno != EINTR) break;
    std::vector<Client> keep;
    for (size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      bool done = false;
      if (n > 0 && pf[i + 1].revents) {
        ssize_t k = recv(c.fd, c.rec + c.got, sizeof c.rec - c.got, MSG_DONTWAIT);
        if (k > 0) c.got += static_cast<size_t>(k);
        else if (k == 0 || (errno != EAGAIN && errno != EINTR)) done = true;
        if (c.got == sizeof c.rec) {
          serve_request(c);
          done = true;
        }
      }
      if (!done && Clock::now() >= c.end) done = true;
      if (done) close(c.fd);
      else keep.push_back(c);
    }
    clients.swap(keep);
    if (n > 0 && (pf[0].revents & POLLIN)) {
      sockaddr_in peer{};
      socklen_t pl = sizeof peer;
      int fd = accept4(ls, reinterpret_cast<sockaddr*>(&peer), &pl, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        if (clients.size() >= kMaxClients) {
          close(clients.front().fd);
          clients.erase(clients.begin());
        }
        Client c{};
        c.fd = fd;
        c.own = ntohl(peer.sin_addr.s_addr) == me;
        c.end = Clock::now() + std::chrono::milliseconds(kRecordMs);
        clients.push_back(c);
      }
    }
  }
  for (const Client& c : clients) close(c.fd);
  close(ls);
  return 0;
}
