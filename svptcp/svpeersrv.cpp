// svpeersrv PORT [TEXT]: the port server of this machine. It tells a caller on which port the
// TCP/IP server of a user listens; each TCP/IP server registers its port here. One 24-byte
// "PSR " record a connection, answered by one record. Registering, withdrawing and the
// shutdown are taken only from this machine's own address, so no other machine can redirect
// a user's connections or stop the server.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "kalo/svptcp.h"
#include "serve.h"

namespace {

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
  while (!serve::stop) {
    sockaddr_in peer{};
    int fd = serve::next_connection(ls, &peer);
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
          if (own) serve::stop = 1;
          break;
        default: answer(fd, rec, 0);
      }
    }
    close(fd);
  }
  close(ls);
  return 0;
}
