// svpeersrv PORT [TEXT]: the port server of this machine. It tells a caller on which port the
// TCP/IP server of a user listens; each TCP/IP server registers its port here. One 24-byte
// "PSR " record a connection, answered by one record. Registering, withdrawing and the
// shutdown are taken only from this machine's own address, so no other machine can redirect
// a user's connections or stop the server.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "kalo/svptcp.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

constexpr int kRecordMs = 2000;

// Reads exactly n bytes within the time limit; false on time-out, close or error.
bool read_within(int fd, unsigned char* p, size_t n) {
  while (n) {
    pollfd pf{fd, POLLIN, 0};
    int r = poll(&pf, 1, kRecordMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t k = recv(fd, p, n, 0);
    if (k <= 0) {
      if (k < 0 && errno == EINTR) continue;
      return false;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

void answer(int fd, const unsigned char* rec, uint16_t port) {
  unsigned char out[24];
  std::memcpy(out, rec, 24);
  out[6] = static_cast<unsigned char>(port >> 8);
  out[7] = static_cast<unsigned char>(port);
  if (send(fd, out, sizeof out, MSG_NOSIGNAL) < 0) {
  }
}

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
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(me);
  at.sin_port = htons(static_cast<uint16_t>(port));
  if (ls < 0 || bind(ls, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(ls, 16) != 0) {
    fprintf(stderr, "svpeersrv: cannot listen on port %d: %s\n", port, strerror(errno));
    return 1;
  }
  char ip[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &at.sin_addr, ip, sizeof ip);
  printf("svpeersrv: listening on %s port %d\n", ip, port);
  fflush(stdout);

  std::map<std::string, uint16_t> ports;  // user id (8 characters) -> port of its TCP/IP server
  while (!g_stop) {
    pollfd pf{ls, POLLIN, 0};
    if (poll(&pf, 1, 500) <= 0) continue;
    sockaddr_in peer{};
    socklen_t pl = sizeof peer;
    int fd = accept4(ls, reinterpret_cast<sockaddr*>(&peer), &pl, SOCK_CLOEXEC);
    if (fd < 0) continue;
    unsigned char rec[24];
    if (read_within(fd, rec, sizeof rec) && std::memcmp(rec, "PSR ", 4) == 0) {
      const std::string user(reinterpret_cast<char*>(rec + 8), 8);
      const uint16_t given = static_cast<uint16_t>(rec[6] << 8 | rec[7]);
      const bool own = ntohl(peer.sin_addr.s_addr) == me;
      switch (rec[4]) {
        case PSR_QUERY: {
          auto it = ports.find(user);
          answer(fd, rec, it == ports.end() ? 0 : it->second);
          break;
        }
        case PSR_REGISTER:
          if (own && given) ports[user] = given;
          answer(fd, rec, own ? given : 0);
          break;
        case PSR_WITHDRAW:
          if (own && ports.count(user) && ports[user] == given) ports.erase(user);
          answer(fd, rec, 0);
          break;
        case PSR_SHUTDOWN:
          answer(fd, rec, 0);
          if (own) g_stop = 1;
          break;
        default: answer(fd, rec, 0);
      }
    }
    close(fd);
  }
  close(ls);
  return 0;
}
