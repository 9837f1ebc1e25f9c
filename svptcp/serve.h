// What the two companion programs do alike: listen on this machine's address, take the next
// connection while watching for the end, and end on SIGTERM or SIGINT (never on a hang-up).
#pragma once
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace serve {

inline volatile sig_atomic_t stop = 0;

inline void on_signal(int) { stop = 1; }

inline void end_on_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;  // no SA_RESTART: a wait returns at once
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // A server belongs to no terminal: the hang-up job control sends to a stopped member of a
  // process group left without a parent outside it is no reason to end.
  signal(SIGHUP, SIG_IGN);
}

// A listening socket at addr (host byte order) and port (0: any free one); -1 on failure.
// *bound gets the port.
inline int listen_at(uint32_t addr, int port, uint16_t* bound) {
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ls < 0) return -1;
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(addr);
  at.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t al = sizeof at;
  if (bind(ls, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(ls, SOMAXCONN) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr*>(&at), &al) != 0) {
    close(ls);
    return -1;
  }
  *bound = ntohs(at.sin_port);
  return ls;
}

// The next connection, or -1 after half a second without one (or on a signal).
inline int next_connection(int ls, sockaddr_in* peer) {
  pollfd pf{ls, POLLIN, 0};
  if (poll(&pf, 1, 500) <= 0) return -1;
  socklen_t pl = sizeof *peer;
  return accept4(ls, reinterpret_cast<sockaddr*>(peer), &pl, SOCK_CLOEXEC);
}

}  // namespace serve
